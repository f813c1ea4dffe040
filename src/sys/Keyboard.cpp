#include "sys/Keyboard.h"

#include "sys/SdlFunctions.h"

#include <cstring>

#include "sys/SystemWindow.h"
#include "sys/XlibFunctions.h"

#include <X11/keysym.h>

namespace tvx {

namespace {

constexpr int32_t kShift = 16, kControl = 17, kAlt = 18;
// Keys held and the toggle state of the others, by virtual key.
bool gDown[256];
bool gToggled[256];
// Shift, Control and Alt as the last key event taken from the queue had them. The window system's own state
// is that of the last event it read, which can be ahead of the one handled: Ctrl+C typed quickly had Ctrl
// up already when C's down and up were handled.
uint16_t gModifiers = 0;
// The server held Alt (not AltGr) or the Super key, or AltGr, for the key press it told of last.
bool gShortcutPress = false;
bool gAltGrPress = false;
// For that press, when a chord: the letter key its key gives in the keymap's first Latin group (0: none
// there), or -1 when the keymap has no Latin group.
int32_t gLatinLetter = -1;

// The US keyboard's punctuation keys (VK_OEM_*) by their unshifted character.
int32_t PunctuationKey(SDL_Keycode key) {
    switch (key) {
        case ';': return 186;
        case '=': return 187;
        case ',': return 188;
        case '-': return 189;
        case '.': return 190;
        case '/': return 191;
        case '`': return 192;
        case '[': return 219;
        case '\\': return 220;
        case ']': return 221;
        case '\'': return 222;
        default: return 0;
    }
}

// The keypad by scancode: digits and the point follow Num Lock as Windows has them (without it they are
// the navigation keys printed beside the digits).
int32_t KeypadKey(SDL_Scancode code, bool numLock, bool* keypad) {
    static constexpr int32_t kNavigation[10] = {45, 35, 40, 34, 37, 12, 39, 36, 38, 33};
    *keypad = true;
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_0) {
        const int digit = code == SDL_SCANCODE_KP_0 ? 0 : code - SDL_SCANCODE_KP_1 + 1;
        if (numLock) return 96 + digit;
        *keypad = false;
        return kNavigation[digit];
    }
    switch (code) {
        case SDL_SCANCODE_KP_PERIOD:
            if (numLock) return 110;
            *keypad = false;
            return 46;
        case SDL_SCANCODE_KP_MULTIPLY: return 106;
        case SDL_SCANCODE_KP_PLUS: return 107;
        case SDL_SCANCODE_KP_MINUS: return 109;
        case SDL_SCANCODE_KP_DIVIDE: return 111;
        case SDL_SCANCODE_KP_ENTER: *keypad = false; return 13;
        default: *keypad = false; return -1;
    }
}

int32_t VirtualKey(const SDL_Keysym& keysym, bool numLock, bool* keypad) {
    *keypad = false;
    const int32_t pad = KeypadKey(keysym.scancode, numLock, keypad);
    if (pad >= 0) return pad;
    const SDL_Keycode key = keysym.sym;
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + (key - SDLK_F1);
    if (key >= SDLK_F13 && key <= SDLK_F15) return 0x7C + (key - SDLK_F13);
    if (const int32_t punctuation = PunctuationKey(key)) return punctuation;
    switch (key) {
        case SDLK_BACKSPACE: return 8;
        case SDLK_TAB: return 9;
        case SDLK_CLEAR: return 12;
        case SDLK_RETURN: return 13;
        case SDLK_LSHIFT: case SDLK_RSHIFT: return kShift;
        case SDLK_LCTRL: case SDLK_RCTRL: return kControl;
        case SDLK_LALT: case SDLK_RALT: case SDLK_MODE: return kAlt;
        case SDLK_PAUSE: return 19;
        case SDLK_CAPSLOCK: return 20;
        case SDLK_ESCAPE: return 27;
        case SDLK_SPACE: return 32;
        case SDLK_PAGEUP: return 33;
        case SDLK_PAGEDOWN: return 34;
        case SDLK_END: return 35;
        case SDLK_HOME: return 36;
        case SDLK_LEFT: return 37;
        case SDLK_UP: return 38;
        case SDLK_RIGHT: return 39;
        case SDLK_DOWN: return 40;
        case SDLK_PRINTSCREEN: return 44;
        case SDLK_INSERT: return 45;
        case SDLK_DELETE: return 46;
        case SDLK_LGUI: return 91;
        case SDLK_RGUI: return 92;
        case SDLK_APPLICATION: return 93;
        case SDLK_NUMLOCKCLEAR: return 144;
        case SDLK_SCROLLLOCK: return 145;
        default: return 0;
    }
}

int32_t LetterKey(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return 'A' + int32_t(sym - XK_a);
    if (sym >= XK_A && sym <= XK_Z) return 'A' + int32_t(sym - XK_A);
    return 0;
}

// The first group of the keymap in which any key gives a Latin letter is the one shortcuts are read in:
// the key's letter there (0 when it gives none), -1 when no group has Latin letters.
int32_t LatinGroupLetter(Display* display, unsigned keycode) {
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
        bool latin = false;
        for (int code = 8; code < 256 && !latin; ++code)
            latin = LetterKey(XkbKeycodeToKeysym(display, KeyCode(code), group, 0)) != 0;
        if (latin) return LetterKey(XkbKeycodeToKeysym(display, KeyCode(keycode), group, 0));
    }
    return -1;
}

// The letter printed on the key at that place of a US keyboard, 0 for none.
int32_t UsPlaceLetter(SDL_Scancode code) {
    return code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z ? 'A' + (code - SDL_SCANCODE_A) : 0;
}

}  // namespace

void NoteWindowSystemEvent(const void* xEvent) {
    const XEvent& e = *static_cast<const XEvent*>(xEvent);
    gShortcutPress = gAltGrPress = false;
    gLatinLetter = -1;
    if (e.type != KeyPress || !OpenXlib()) return;
    // SDL reports AltGr as the right Alt, which is Alt on other layouts: the layout says which of the
    // server's modifiers is which.
    const auto mods = [&](KeySym sym) { return XkbKeysymToModifiers(e.xkey.display, sym); };
    unsigned altGr = mods(XK_ISO_Level3_Shift) | mods(XK_Mode_switch);
    const unsigned alt = mods(XK_Alt_L) | mods(XK_Alt_R) | mods(XK_Meta_L) | mods(XK_Meta_R);
    const unsigned chord = alt | mods(XK_Super_L) | mods(XK_Super_R);
    // A key that is Alt in one group and AltGr in another (the right Alt of Russian beside French) gives
    // both their modifiers: AltGr is told by the one Alt lacks, and the left Alt stays Alt.
    const unsigned ownAltGr = altGr & ~alt;
    const bool shared = ownAltGr != 0 && ownAltGr != altGr;
    if (shared) altGr = ownAltGr;
    gAltGrPress = (e.xkey.state & altGr) != 0;
    gShortcutPress = (e.xkey.state & chord & ~altGr) != 0 && !(shared && gAltGrPress);
    if ((e.xkey.state & (ControlMask | chord)) != 0 && !gAltGrPress)
        gLatinLetter = LatinGroupLetter(e.xkey.display, e.xkey.keycode);
}

namespace {

// A key down or up as the program's event, without touching the keyboard's state; what the server told of
// the press (a shortcut's modifier, AltGr, the letter of the keymap's Latin group, -1 when unknown) is given.
void DescribeKey(const SDL_Event& e, bool shortcutPress, bool altGrPress, int32_t latinLetter,
                 HostEvent* out) {
    const SDL_Keysym& keysym = e.key.keysym;
    const uint16_t mod = keysym.mod;
    out->kind = e.type == SDL_KEYDOWN ? HostEvent::kKeyDown : HostEvent::kKeyUp;
    out->numLock = (mod & KMOD_NUM) != 0;
    out->capsLock = (mod & KMOD_CAPS) != 0;
    out->key = VirtualKey(keysym, out->numLock, &out->keypad);
    out->ctrl = (mod & KMOD_CTRL) != 0;
    out->shift = (mod & KMOD_SHIFT) != 0;
    // AltGr comes as the right Alt or as the mode switch, depending on the keyboard map.
    out->alt = (mod & (KMOD_ALT | KMOD_MODE)) != 0 || keysym.sym == SDLK_MODE;
    out->rightSide = keysym.scancode == SDL_SCANCODE_RSHIFT || keysym.scancode == SDL_SCANCODE_RCTRL ||
                     keysym.scancode == SDL_SCANCODE_RALT || keysym.scancode == SDL_SCANCODE_RGUI;
    out->repeat = e.key.repeat != 0;
    out->shortcut = e.type == SDL_KEYDOWN && shortcutPress;
    out->altGr = e.type == SDL_KEYDOWN && altGrPress;
    // A chord on a key of another script (Cyrillic, Greek) is a shortcut of a Latin letter's.
    const bool chord = e.type == SDL_KEYDOWN && (out->ctrl || out->alt) && !out->altGr;
    if (chord && !(keysym.sym >= SDLK_a && keysym.sym <= SDLK_z))
        out->latinKey = latinLetter >= 0 ? latinLetter : UsPlaceLetter(keysym.scancode);
    // The key's own character as the layout prints it, without Shift.
    out->character =
        keysym.sym >= 32 && keysym.sym < 256 && keysym.sym != 127 ? static_cast<uint32_t>(keysym.sym) : 0;
}

}  // namespace

bool DescribeQueuedKeyDown(const void* systemEvent, HostEvent* out) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(systemEvent);
    if (e.type != SDL_KEYDOWN) return false;
    *out = HostEvent();
    // The server's record of the press is not at hand: SDL's modifiers and the key's place tell it.
    DescribeKey(e, false, false, -1, out);
    return true;
}

bool TranslateKeyboardEvent(const void* systemEvent, HostEvent* out) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(systemEvent);
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            gModifiers = e.key.keysym.mod;
            // The press the server told of just before is this key's.
            DescribeKey(e, gShortcutPress, gAltGrPress, gLatinLetter, out);
            gShortcutPress = gAltGrPress = false;
            gLatinLetter = -1;
            if (out->key > 0 && out->key < 256) {
                const bool down = e.type == SDL_KEYDOWN;
                if (down && !out->repeat && !gDown[out->key]) gToggled[out->key] = !gToggled[out->key];
                gDown[out->key] = down;
            }
            return true;
        }
        case SDL_TEXTINPUT:
            out->kind = HostEvent::kTextInput;
            std::memcpy(out->text, e.text.text, sizeof out->text - 1);
            return true;
        case SDL_TEXTEDITING:
            out->kind = HostEvent::kTextEditing;
            std::memcpy(out->text, e.edit.text, sizeof out->text - 1);
            out->x = e.edit.start;
            out->y = e.edit.length;
            return true;
        default:
            return false;
    }
}

// SDL is open whenever a window is; these may be asked before any (a movie's script run without one), and
// then answer as a keyboard with nothing pressed and no clipboard would.
namespace {
SDL_Keymod Modifiers() { return OpenSdl() ? SDL_GetModState() : KMOD_NONE; }
}  // namespace

bool IsVirtualKeyDown(int32_t virtualKey) {
    const uint16_t mod = gModifiers;
    switch (virtualKey) {
        case kShift: return (mod & KMOD_SHIFT) != 0;
        case kControl: return (mod & KMOD_CTRL) != 0;
        case kAlt: return (mod & (KMOD_ALT | KMOD_MODE)) != 0;
        default: return virtualKey > 0 && virtualKey < 256 && gDown[virtualKey];
    }
}

void SetModifiersAsOf(const HostEvent& event) {
    gModifiers = uint16_t((event.shift ? KMOD_LSHIFT : 0) | (event.ctrl ? KMOD_LCTRL : 0) |
                          (event.alt ? KMOD_LALT : 0));
}

bool IsVirtualKeyToggled(int32_t virtualKey) {
    const SDL_Keymod mod = Modifiers();
    switch (virtualKey) {
        case 20: return (mod & KMOD_CAPS) != 0;
        case 144: return (mod & KMOD_NUM) != 0;
        case 145: return (mod & KMOD_SCROLL) != 0;
        default: return virtualKey > 0 && virtualKey < 256 && gToggled[virtualKey];
    }
}

void ReleaseAllKeys() {
    std::memset(gDown, 0, sizeof gDown);
    gModifiers = 0;
}

void SetTextInputEnabled(bool on) {
    if (!OpenSdl()) return;
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}

bool TextInputEnabled() { return OpenSdl() && SDL_IsTextInputActive() == SDL_TRUE; }

void SetTextInputRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    SDL_Rect rect{x, y, width, height};
    if (OpenSdl()) SDL_SetTextInputRect(&rect);
}

bool SetClipboardText(const char* utf8) {
    if (!OpenSdl() || SDL_SetClipboardText(utf8 ? utf8 : "") != 0) return false;
    // The window system hears of the new owner only when the connection is flushed: a program pasting
    // right after the copy would otherwise find the clipboard without one (or still another's).
    SDL_PumpEvents();
    return true;
}

namespace {

// SDL's text (freed here) as a new[] copy; null for none or an empty one.
char* TakeSdlText(char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = n > 0 ? new char[n + 1] : nullptr;
    if (copy) std::memcpy(copy, text, n + 1);
    SDL_free(text);
    return copy;
}

}  // namespace

char* TakeClipboardText() { return ClipboardHasText() ? TakeSdlText(SDL_GetClipboardText()) : nullptr; }

bool ClipboardHasText() { return OpenSdl() && SDL_HasClipboardText() == SDL_TRUE; }

bool SetPrimarySelectionText(const char* utf8) {
    if (!OpenSdl() || SDL_SetPrimarySelectionText(utf8 ? utf8 : "") != 0) return false;
    // As for the clipboard: the new owner is known once the connection is flushed.
    SDL_PumpEvents();
    return true;
}

char* TakePrimarySelectionText() {
    if (!OpenSdl() || SDL_HasPrimarySelectionText() != SDL_TRUE) return nullptr;
    return TakeSdlText(SDL_GetPrimarySelectionText());
}

}  // namespace tvx
