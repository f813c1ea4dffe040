/*
 * Translates between movie key codes, characters and virtual-key numbers. KeyEventFromMovieCode
 * fills a record, and ToVirtualKey later derives its virtual key and stores it there. Named keys
 * go through one table in both directions, function keys through a fixed offset, and typed
 * characters through the US keyboard layout. Ascii reads the record's code directly and does not
 * depend on the virtual key.
 */
#include "player/KeyEvent.h"

namespace tvx {

namespace {

// Both columns are bytes, so a new row needs a code and a virtual key of at most 255.
struct KeyRow {
    uint8_t code;
    uint8_t virtualKey;
};

// The named keys and their virtual keys, read both ways; F1 to F15 are worked out (virtual key = code + 71).
constexpr KeyRow kKeyTable[] = {
    {kKeyLeft, 37},      {kKeyRight, 39},    {kKeyHome, 36},    {kKeyEnd, 35},       {kKeyInsert, 45},
    {kKeyDelete, 46},    {kKeyClear, 12},    {kKeyBackspace, 8}, {kKeyEnter, 13},    {kKeyUp, 38},
    {kKeyDown, 40},      {kKeyPageUp, 33},   {kKeyPageDown, 34}, {kKeyTab, 9},       {kKeyEscape, 27},
    {22, 19},            {23, 20},           {24, 144},          {25, 145},          {kKeySpace, 32},
    {56, 91},            {57, 92},           {58, 93},           {kKeyShift, 16},    {kKeyControl, 17},
    {kKeyAlt, 18},
};
constexpr int32_t kFunctionKeyOffset = 71;

// The US-keyboard key of the punctuation characters, by pairs of unshifted and shifted character.
struct PunctuationRow {
    char plain;
    char shifted;
    uint8_t virtualKey;
};
constexpr PunctuationRow kPunctuation[] = {
    {';', ':', 186}, {'=', '+', 187}, {',', '<', 188}, {'-', '_', 189}, {'.', '>', 190}, {'/', '?', 191},
    {'`', '~', 192}, {'[', '{', 219}, {'\\', '|', 220}, {']', '}', 221}, {'\'', '"', 222},
};
// The shifted digits 0 to 9 of the US keyboard.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

// Both characters of a key give the same number: 'a' and 'A' give 65, '!' and '1' give 49, '/' and
// '?' give 191. Characters outside 33 to 126 come back unchanged, so a space stays 32.
int32_t CharacterVirtualKey(uint32_t c) {
    if (c < 33 || c > 126) return static_cast<int32_t>(c);
    if (c >= 'a' && c <= 'z') return static_cast<int32_t>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<int32_t>(c);
    for (int i = 0; i < 10; ++i) {
        // The index in the string is the digit itself, which is why the string starts with the
        // shifted 0.
        if (static_cast<uint32_t>(kShiftedDigits[i]) == c) return '0' + i;
    }
    for (const PunctuationRow& row : kPunctuation) {
        if (static_cast<uint32_t>(row.plain) == c || static_cast<uint32_t>(row.shifted) == c) return row.virtualKey;
    }
    return static_cast<int32_t>(c);
}

}  // namespace

KeyEvent KeyEventFromMovieCode(uint32_t code, bool isKeyCode, bool shift, bool control, bool numpad, bool down,
                               bool synthetic, uint32_t location) {
    KeyEvent key;
    key.code = code;
    key.isKeyCode = isKeyCode;
    key.shift = shift;
    key.control = control;
    key.numpad = numpad;
    key.down = down;
    key.synthetic = synthetic;
    key.location = location;
    return key;
}

int32_t KeyCode::ToVirtualKey(KeyEvent* key) {
    // -1 doubles as the mark for not yet known, so a key without a virtual key is searched for
    // again on each call.
    if (key->virtualKey != -1) return key->virtualKey;
    int32_t vk = -1;
    const uint32_t code = key->code;
    if (key->isKeyCode) {
        if (code >= kKeyF1 && code <= kKeyF15) {
            // The function keys run from 41 + 71 = 112 to 55 + 71 = 126.
            vk = static_cast<int32_t>(code) + kFunctionKeyOffset;
        } else {
            for (const KeyRow& row : kKeyTable) {
                // Codes are unique in the table, so running on after a match cannot change the
                // result.
                if (row.code == code) vk = row.virtualKey;
            }
        }
    } else if (key->numpad) {
        // The keypad's digits and operators: VK_NUMPAD0 = '0' + 48, VK_MULTIPLY = '*' + 64.
        vk = code >= '0' && code <= '9' ? static_cast<int32_t>(code) + 48 : static_cast<int32_t>(code) + 64;
    } else {
        vk = CharacterVirtualKey(code);
    }
    key->virtualKey = vk;
    return vk;
}

uint32_t KeyCode::FromVirtualKey(int32_t virtualKey) {
    constexpr int32_t kFirstFunctionKey = int32_t(kKeyF1) + kFunctionKeyOffset;
    constexpr int32_t kLastFunctionKey = int32_t(kKeyF15) + kFunctionKeyOffset;
    // No table row has a virtual key from 112 to 126, so testing this range first hides none of
    // them.
    if (virtualKey >= kFirstFunctionKey && virtualKey <= kLastFunctionKey)
        return static_cast<uint32_t>(virtualKey - kFunctionKeyOffset);
    for (const KeyRow& row : kKeyTable) {
        if (row.virtualKey == virtualKey) return row.code;
    }
    return 0;
}

int32_t KeyCode::Ascii(const KeyEvent& key) {
    // A typed character keeps its case here: 'a' gives 97, although its virtual key is 65.
    if (!key.isKeyCode) return static_cast<int32_t>(key.code);
    switch (key.code) {
        case kKeyDelete: return 127;
        case kKeyBackspace: return 8;
        case kKeyEnter: return 13;
        case kKeyTab: return 9;
        case kKeyEscape: return 27;
        case kKeySpace: return 32;
        default: return 0;
    }
}

}  // namespace tvx
