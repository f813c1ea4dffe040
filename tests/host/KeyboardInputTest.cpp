// The window's keys as key records: named keys, sides and the keypad by Num Lock, characters under Shift
// and Caps Lock, Control without AltGr, the virtual keys Key.getCode reports, and typed text as UTF-16
// units or code-page bytes.
#include <gtest/gtest.h>

#include <string>

#include "host/KeyboardInput.h"
#include "player/KeyEvent.h"
#include "sys/CodePageConverter.h"

namespace tvx {
namespace {

HostEvent Key(int32_t vk, uint32_t character = 0, bool shift = false) {
    HostEvent e;
    e.kind = HostEvent::kKeyDown;
    e.key = vk;
    e.character = character;
    e.shift = shift;
    return e;
}

TEST(KeyboardInput, KeysBecomeRecordsWithTheirCodesLocationsAndVirtualKeys) {
    struct Row {
        const char* what;
        HostEvent event;
        uint32_t code;
        bool isKeyCode;
        uint32_t location;
        int32_t getCode;
        int32_t getAscii;
    };
    HostEvent rightShift = Key(16, 0, true);
    rightShift.rightSide = true;
    HostEvent caps = Key('A', 'a');
    caps.capsLock = true;
    HostEvent capsShift = Key('A', 'a', true);
    capsShift.capsLock = true;
    HostEvent rightControl = Key(17);
    rightControl.ctrl = true;
    rightControl.rightSide = true;
    const Row rows[] = {
        {"a", Key('A', 'a'), 'a', false, 0, 65, 97},
        {"Shift+a", Key('A', 'a', true), 'A', false, 0, 65, 65},
        {"Caps a", caps, 'A', false, 0, 65, 65},
        {"Caps Shift+a", capsShift, 'a', false, 0, 65, 97},
        {"Shift+1", Key('1', '1', true), '!', false, 0, 49, 33},
        {"Shift+;", Key(186, ';', true), ':', false, 0, 186, 58},
        {"Left", Key(37), kKeyLeft, true, 0, 37, 0},
        {"Delete", Key(46), kKeyDelete, true, 0, 46, 127},
        {"Escape", Key(27), kKeyEscape, true, 0, 27, 27},
        {"Enter", Key(13), kKeyEnter, true, 0, 13, 13},
        {"Tab", Key(9), kKeyTab, true, 0, 9, 9},
        {"F5", Key(116), 45, true, 0, 116, 0},
        {"F15", Key(126), kKeyF15, true, 0, 126, 0},
        {"keypad 5, Num Lock on", Key(101), '5', false, kLocationNumpad, 101, 53},
        {"keypad 5, Num Lock off", Key(12), kKeyClear, true, 0, 12, 0},
        {"keypad *", Key(106), '*', false, kLocationNumpad, 106, 42},
        {"left Shift", Key(16, 0, true), kKeyShift, true, kLocationLeft, 16, 0},
        {"right Shift", rightShift, kKeyShift, true, kLocationRight, 16, 0},
        {"right Control", rightControl, kKeyControl, true, kLocationRight, 17, 0},
    };
    for (const Row& row : rows) {
        KeyEvent key = KeyEventFromWindows(row.event);
        EXPECT_EQ(key.code, row.code) << row.what;
        EXPECT_EQ(key.isKeyCode != 0, row.isKeyCode) << row.what;
        EXPECT_EQ(key.location, row.location) << row.what;
        EXPECT_EQ(key.down, 1) << row.what;
        EXPECT_EQ(KeyCode::ToVirtualKey(&key), row.getCode) << row.what;
        EXPECT_EQ(KeyCode::Ascii(key), row.getAscii) << row.what;
    }
}

TEST(KeyboardInput, ControlCountsOnlyWithoutAltAndAltGr) {
    HostEvent e = Key('Z', 'z');
    e.ctrl = true;
    EXPECT_EQ(KeyEventFromWindows(e).control, 1);
    // AltGr arrives as Control with Alt on some maps: a character, not a command.
    e.alt = true;
    EXPECT_EQ(KeyEventFromWindows(e).control, 0);
    EXPECT_EQ(KeyEventFromCharacter(0x20AC, e).control, 0);
}

TEST(KeyboardInput, CharacterRecordsAskTheVirtualKeyOfTheKeyThatTypesThem) {
    // "a" and "A" ask the same key; shifted digits and punctuation their unshifted key.
    const std::pair<uint32_t, int32_t> rows[] = {{'a', 65}, {'A', 65}, {'!', 49}, {'@', 50}, {'(', 57},
                                                  {':', 186}, {'+', 187}, {'<', 188}, {'_', 189}, {'?', 191},
                                                  {'~', 192}, {'{', 219}, {'|', 220}, {'}', 221}, {'"', 222},
                                                  {' ', 32}, {19, 19}, {0xE9, 0xE9}};
    for (auto [c, vk] : rows) {
        KeyEvent key = KeyEventFromMovieCode(c, false);
        EXPECT_EQ(KeyCode::ToVirtualKey(&key), vk) << c;
        EXPECT_EQ(key.virtualKey, vk) << "cached";
    }
    // Command codes without a key.
    for (uint32_t code : {uint32_t(kKeyCut), uint32_t(kKeyPaste), uint32_t(kKeyUndo)}) {
        KeyEvent key = KeyEventFromMovieCode(code, true);
        EXPECT_EQ(KeyCode::ToVirtualKey(&key), -1) << code;
    }
    // Every named key maps back to its own code.
    for (uint32_t code = 1; code <= 104; ++code) {
        KeyEvent key = KeyEventFromMovieCode(code, true);
        const int32_t vk = KeyCode::ToVirtualKey(&key);
        if (vk != -1) {
            EXPECT_EQ(KeyCode::FromVirtualKey(vk), code) << code;
        }
    }
}

TEST(KeyboardInput, TypedTextIsUnicodeFromVersionSixAndCodePageBytesBefore) {
    SetSystemAnsiCodePage(1252);
    uint32_t codes[16];
    // e acute, a character beyond the basic plane (a surrogate pair, never split), the euro sign.
    const char* text = "\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC";
    ASSERT_EQ(TypedCharacterCodes(text, 8, codes, 16), 4);
    EXPECT_EQ(codes[0], 0xE9u);
    EXPECT_EQ(codes[1], 0xD83Du);
    EXPECT_EQ(codes[2], 0xDE00u);
    EXPECT_EQ(codes[3], 0x20ACu);
    // Code page 1252 has e acute and the euro sign (0x80); the rest becomes "?".
    const int32_t n = TypedCharacterCodes(text, 5, codes, 16);
    ASSERT_GE(n, 3);
    EXPECT_EQ(codes[0], 0xE9u);
    EXPECT_EQ(codes[n - 1], 0x80u);
    for (int32_t i = 1; i < n - 1; ++i) EXPECT_EQ(codes[i], uint32_t('?'));
    // A cut sequence gives one replacement and goes on.
    ASSERT_EQ(TypedCharacterCodes("\xE2\x82x", 8, codes, 16), 2);
    EXPECT_EQ(codes[0], 0xFFFDu);
    EXPECT_EQ(codes[1], uint32_t('x'));
    EXPECT_EQ(TypedCharacterCodes("abc", 8, codes, 2), 2);
    SetSystemAnsiCodePage(0);
}

}  // namespace
}  // namespace tvx
