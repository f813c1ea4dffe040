/*
 * Turns key events and typed UTF-8 text into movie key records, keeping no state between calls.
 * KeyEventFromWindows tries the modifiers, the keypad and the named keys in that order, and leaves
 * the rest to CharFromVirtualKey, which applies Shift and Caps Lock. Typed text goes through
 * TypedCharacterCodes for its codes, and KeyEventFromCharacter makes a key-down record from one
 * code.
 */
#include "host/KeyboardInput.h"

#include <cstring>

#include "sys/CodePageConverter.h"

namespace tvx {

namespace {

constexpr int32_t kVkShift = 16, kVkControl = 17, kVkAlt = 18;
constexpr int32_t kVkNumpad0 = 96, kVkNumpad9 = 105, kVkMultiply = 106, kVkDivide = 111;

// One UTF-8 sequence as UTF-16 units (two for characters beyond the basic plane); bytes that form no
// character give U+FFFD. Returns the bytes used (at least 1) and the units in *count.
int32_t DecodeTypedCharacter(const uint8_t* p, uint16_t units[2], int32_t* count) {
    *count = 1;
    // Preset, so that each early return below already answers U+FFFD.
    units[0] = 0xFFFD;
    const uint8_t lead = p[0];
    int32_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0) return 1;
    // The shift leaves the lead byte's payload bits: for length 3 the mask is 0x0F, so E2 82 AC
    // gives 2, then 0x82, then 0x20AC.
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int32_t i = 1; i < length; ++i) {
        // The byte that broke the sequence is not consumed and starts the next character; a
        // terminating zero stops here too.
        if ((p[i] & 0xC0) != 0x80) return i;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c > 0x10FFFF) return length;
    if (c >= 0x10000) {
        // U+1F600 becomes 0xF600, giving the units 0xD83D and 0xDE00.
        c -= 0x10000;
        units[0] = static_cast<uint16_t>(0xD800 | (c >> 10));
        units[1] = static_cast<uint16_t>(0xDC00 | (c & 0x3FF));
        *count = 2;
    } else {
        units[0] = static_cast<uint16_t>(c);
    }
    return length;
}

}  // namespace

uint32_t ShiftCharacter(uint32_t c) {
    // The two strings pair up by position, so an entry added to one needs its partner at the same
    // index in the other.
    static constexpr char kPlain[] = "',-./0123456789;=[\\]`";
    static constexpr char kShifted[] = "\"<_>?)!@#$%^&*(:+{|}~";
    for (int i = 0; kPlain[i]; ++i) {
        if (static_cast<uint32_t>(kPlain[i]) == c) return static_cast<uint8_t>(kShifted[i]);
    }
    return c;
}

uint32_t CharFromVirtualKey(const HostEvent& event) {
    uint32_t c = event.character;
    // Leaves before the case rules: 0xE9 stays 0xE9 whatever Shift and Caps Lock say.
    if (c >= 128) return c & 0xFF;
    // The layout's own character, upper case for letters as the key is named.
    if (c >= 'a' && c <= 'z') c -= 32;
    const bool letter = c >= 'A' && c <= 'Z';
    if (!event.capsLock) {
        if (event.shift) return ShiftCharacter(c);
        return letter ? c + 32 : c;
    }
    // Shift undoes Caps Lock for letters only: with both, the A key gives 'a' but the 1 key still
    // gives '!'.
    if (event.shift) return letter ? c + 32 : ShiftCharacter(c);
    return c;
}

KeyEvent KeyEventFromWindows(const HostEvent& event) {
    KeyEvent key;
    key.synthetic = 1;
    key.shift = event.shift;
    key.control = event.ctrl && !event.alt;
    key.down = event.kind == HostEvent::kKeyDown;
    const int32_t vk = event.key;
    if (vk == kVkShift || vk == kVkControl) {
        key.isKeyCode = 1;
        // Shift (16) becomes 101 and Control (17) becomes 102.
        key.code = static_cast<uint32_t>(vk + 85);
        key.location = event.rightSide ? kLocationRight : kLocationLeft;
        return key;
    }
    if (vk == kVkAlt) {
        key.isKeyCode = 1;
        key.code = kKeyAlt;
        key.location = event.rightSide ? kLocationRight : kLocationLeft;
        return key;
    }
    if (vk >= kVkNumpad0 && vk <= kVkNumpad9) {
        key.code = static_cast<uint32_t>('0' + vk - kVkNumpad0);
        key.numpad = 1;
        key.location = kLocationNumpad;
        return key;
    }
    if (vk >= kVkMultiply && vk <= kVkDivide) {
        // Maps 106 to 111 onto ASCII '*' (42) to '/' (47).
        key.code = static_cast<uint32_t>(vk - 64);
        key.numpad = 1;
        key.location = kLocationNumpad;
        return key;
    }
    if (const uint32_t code = KeyCode::FromVirtualKey(vk)) {
        key.isKeyCode = 1;
        key.code = code;
        return key;
    }
    key.code = CharFromVirtualKey(event) & 0xFF;
    // Set only on this path, where code holds a character and no longer tells which key was
    // pressed.
    if (vk > 0) key.virtualKey = vk;
    return key;
}

KeyEvent KeyEventFromCharacter(uint32_t character, const HostEvent& lastKey) {
    KeyEvent key;
    key.synthetic = 1;
    key.code = character;
    key.shift = lastKey.shift;
    key.control = lastKey.ctrl && !lastKey.alt;
    key.down = 1;
    return key;
}

int32_t TypedCharacterCodes(const char* utf8, int32_t version, uint32_t* out, int32_t capacity) {
    int32_t n = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(utf8);
    while (*p && n < capacity) {
        uint16_t units[2];
        int32_t count = 0;
        p += DecodeTypedCharacter(p, units, &count);
        if (version >= 6) {
            // Capacity is tested for each unit, since one character may give two.
            for (int32_t i = 0; i < count && n < capacity; ++i) out[n++] = units[i];
            continue;
        }
        char bytes[8];
        // A surrogate pair is converted as a whole, and a character that takes two bytes in the
        // code page gives two codes.
        const int32_t length = Utf16ToCodePage(SystemAnsiCodePage(), units, count, bytes, sizeof bytes);
        // The cast keeps bytes from 0x80 up as 128 to 255 where char is signed.
        for (int32_t i = 0; i < length && n < capacity; ++i) out[n++] = static_cast<uint8_t>(bytes[i]);
    }
    return n;
}

}  // namespace tvx
