// One key as movies see it: the record the window makes of a key or a typed character, the last one the
// player keeps for the Key object, and the table between the movie format's key codes and the
// virtual-key numbers scripts compare Key.getCode and Key.isDown with.
#pragma once
#include <cstdint>

namespace tvx {

class SecurityContext;

// Movie key codes of the named keys (codes 41 to 55 are F1 to F15).
enum MovieKeyCode : uint32_t {
    kKeyLeft = 1,
    kKeyRight = 2,
    kKeyHome = 3,
    kKeyEnd = 4,
    kKeyInsert = 5,
    kKeyDelete = 6,
    kKeyClear = 7,
    kKeyBackspace = 8,
    kKeyCut = 9,
    kKeyCopy = 10,
    kKeyPaste = 11,
    kKeySelectAll = 12,
    kKeyEnter = 13,
    kKeyUp = 14,
    kKeyDown = 15,
    kKeyPageUp = 16,
    kKeyPageDown = 17,
    kKeyTab = 18,
    kKeyEscape = 19,
    kKeyUndo = 20,
    kKeySpace = 32,
    kKeyF1 = 41,
    kKeyF15 = 55,
    kKeyShift = 101,
    kKeyControl = 102,
    kKeyAlt = 104,
};

// Where on the keyboard a key sits.
enum KeyLocation : uint32_t { kLocationStandard = 0, kLocationLeft = 1, kLocationRight = 2, kLocationNumpad = 3 };

struct KeyEvent {
    // A movie key code when isKeyCode is set, else a character code (a UTF-16 unit from version 6, a
    // code-page byte before).
    uint32_t code = 0;
    // The virtual key, worked out once (KeyCode::ToVirtualKey); -1 until known.
    int32_t virtualKey = -1;
    uint8_t isKeyCode = 0;
    uint8_t shift = 0;
    // Ctrl without Alt: AltGr combinations are characters, not commands.
    uint8_t control = 0;
    uint8_t numpad = 0;
    // 1 from the key-down entry until the key-up entry.
    uint8_t down = 0;
    // Made by the window from a key or a typed character, or a command key of a menu.
    uint8_t synthetic = 0;
    uint32_t location = kLocationStandard;
    // The sandbox of the focused text field's script object while the player keeps the record, for the
    // Key natives.
    SecurityContext* fieldContext = nullptr;

    bool Is(uint32_t keyCode) const { return isKeyCode && code == keyCode; }
};

// A record filled field by field; the virtual key starts unknown.
KeyEvent KeyEventFromMovieCode(uint32_t code, bool isKeyCode, bool shift = false, bool control = false,
                               bool numpad = false, bool down = false, bool synthetic = true,
                               uint32_t location = kLocationStandard);

struct KeyCode {
    // The virtual key of the record, cached in it: the table's for named keys, the keypad's for keypad
    // characters, the US-keyboard key that types a printable character; -1 for codes without one.
    static int32_t ToVirtualKey(KeyEvent* key);
    // The movie code of a virtual key of the table (F1 to F15 included), 0 for any other.
    static uint32_t FromVirtualKey(int32_t virtualKey);
    // Key.getAscii: the character of a character record, the few named keys that type one (Delete 127,
    // Backspace 8, Enter 13, Tab 9, Escape 27, Space 32), else 0.
    static int32_t Ascii(const KeyEvent& key);
};

}  // namespace tvx
