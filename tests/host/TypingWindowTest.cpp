// Typing into a field as a person does, with the keyboard's chords and layouts: tvxplayer under the test's
// own Xvfb plays a movie whose input field traces its text on each change and whose Key listener traces
// each key it hears; the keys are real key events of the X server (XTest, xdotool).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "player/TagTable.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace windowrig;
using namespace tvx::builder;

namespace {

constexpr int kStageWidth = 300, kStageHeight = 200;
// The field, in stage pixels.
constexpr int kFieldX = 20, kFieldY = 20, kFieldWidth = 200, kFieldHeight = 30;

// "ready", then "text T" for each change of the field's text and "down N ctrl" / "up N ctrl" for each key
// the Key listener hears (Key.getCode(), then what Key.isDown(17) says); telling the focus, "focus F" for
// each change of Selection's focus (F the new focus, "null" for none).
std::vector<uint8_t> FieldMovie(bool tellsFocus = false) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0xF0, 0xF0, 0xE0));
    EditTextFields field;
    field.id = 1;
    field.bounds = {0, kFieldWidth * 20, 0, kFieldHeight * 20};
    field.flags = 0x0800;  // a border, to be seen
    movie.AddTag(tvx::kTagEditText, EditTextBody(field));
    AddPlace(movie, {.depth = 1, .character = 1, .matrix = MatrixDesc::Translate(kFieldX * 20, kFieldY * 20),
                     .name = "f"});
    const std::string key = "0 $Key 'getCode' call + '~' + 17 1 $Key 'isDown' call + 1 'trace' callf pop";
    ActionAssembler a;
    EmitWords(a, "stop $f 'onChanged'");
    EmitFunction(a, {}, "'text~' $f .text + 1 'trace' callf pop");
    EmitWords(a, "set 'k' 0 makeObject setvar $k 'onKeyDown'");
    EmitFunction(a, {}, "'down~' " + key);
    EmitWords(a, "set $k 'onKeyUp'");
    EmitFunction(a, {}, "'up~' " + key);
    EmitWords(a, "set $k 1 $Key 'addListener' call pop");
    if (tellsFocus) {
        EmitWords(a, "'l' 0 makeObject setvar $l 'onSetFocus'");
        EmitFunction(a, {"was", "now"}, "'focus~' $now + 1 'trace' callf pop");
        EmitWords(a, "set $l 1 $Selection 'addListener' call pop");
    }
    EmitWords(a, "'ready' 1 'trace' callf pop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// The keycode the server's keyboard map gives the keysym at its first level, 0 for none. Read from the
// server: this connection's copy of the map is older than a layout set since.
KeyCode KeycodeOf(Display* display, KeySym sym) {
    int low = 0, high = 0, perCode = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perCode);
    KeyCode found = 0;
    for (int code = low; map != nullptr && code <= high && found == 0; ++code) {
        if (map[(code - low) * perCode] == sym) found = static_cast<KeyCode>(code);
    }
    if (map != nullptr) XFree(map);
    return found;
}

// The keysym of a keycode's first level, as the server has it.
KeySym FirstKeysym(Display* display, KeyCode code) {
    int perCode = 0;
    KeySym* map = code != 0 ? XGetKeyboardMapping(display, code, 1, &perCode) : nullptr;
    const KeySym sym = map != nullptr && perCode > 0 ? map[0] : NoSymbol;
    if (map != nullptr) XFree(map);
    return sym;
}

// The keycode of the key the keyboard names `name` ("RALT": the right Alt key), 0 for none.
KeyCode KeyNamed(Display* display, const char* name) {
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    KeyCode found = 0;
    if (xkb != nullptr && XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names != nullptr) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code && found == 0; ++code) {
            if (std::strncmp(xkb->names->keys[code].name, name, XkbKeyNameLength) == 0)
                found = static_cast<KeyCode>(code);
        }
    }
    if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
    return found;
}

class TypingWindow : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0)
            GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    void TearDown() override {
        if (player_.pid > 0 && !player_.Ended()) {
            XdoTool({"windowfocus", "--sync", std::to_string(window_)});
            XdoTool({"key", "ctrl+q"});
            EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        }
    }
    // Starts the player on the field movie, gives its window the keyboard and its field the focus.
    void Start(bool tellsFocus = false) {
        Child::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player_.Start(
            {TVXPLAYER_PATH, "--trace", "--mute", dir_.Write("field.tvx", FieldMovie(tellsFocus))}, Env(), options));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        ASSERT_EQ(player_.Line(), "ready");
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
        ASSERT_TRUE(XdoTool({"mousemove", "--window", std::to_string(window_), std::to_string(kFieldX + 10),
                             std::to_string(kFieldY + kFieldHeight / 2), "click", "1"}));
    }
    // Keys pressed in turn and released the other way round, sent as one batch.
    void Chord(const std::vector<KeyCode>& keys) {
        for (KeyCode k : keys) XTestFakeKeyEvent(display_, k, True, CurrentTime);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            XTestFakeKeyEvent(display_, *k, False, CurrentTime);
        XFlush(display_);
    }
    // The lines the movie traces until the field's text next ends with K (typed as a marker), or with
    // `end`; the text then in *text.
    std::vector<std::string> LinesUntilK(std::string* text, const std::string& end = "k") {
        std::vector<std::string> lines;
        for (std::string line; (line = player_.Line()) != "";) {
            lines.push_back(line);
            if (line.rfind("text ", 0) == 0 && line.size() >= 5 + end.size() &&
                line.compare(line.size() - end.size(), end.size(), end) == 0) {
                *text = line.substr(5);
                return lines;
            }
        }
        lines.push_back("(no text ending with " + end + ")");
        return lines;
    }
    static std::vector<std::string> Texts(const std::vector<std::string>& lines) {
        std::vector<std::string> texts;
        for (const std::string& l : lines)
            if (l.rfind("text ", 0) == 0 || l.rfind("(no ", 0) == 0) texts.push_back(l);
        return texts;
    }

    // Under a keyboard layout of another script (ru: Russian, gr: Greek, ru,fr: Russian beside French),
    // the keys of Latin A, C, V, X, F and Q as the keymap names them, and the letters of the keys of a US
    // keyboard's K and J, which mark the field's text.
    struct Script {
        const char* layout;
        const char *a, *c, *v, *x, *f, *q;
        const char *k, *j;
    };
    void ShortcutsGoByLatinLetters(const Script& script);

    Child player_;
    Window window_ = 0;
};

// The server's keyboard has the layout while this lives (ok tells whether it took it), the US one after:
// a test program run whole shares one server among its tests.
class KeyboardLayout {
public:
    explicit KeyboardLayout(const char* layout) : ok(Set(layout, &errors)) {}
    ~KeyboardLayout() { Set("us", nullptr); }
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;
    static bool Installed() { return access("/usr/bin/setxkbmap", X_OK) == 0; }
    // What setxkbmap said; before ok, which is made with it.
    std::string errors;
    const bool ok;

private:
    static bool Set(const char* layout, std::string* errors) {
        Child tool;
        if (!tool.Start({"/usr/bin/setxkbmap", "-display", XServer::Get().name, layout}, {})) return false;
        const bool done = tool.Wait() == 0;
        if (errors != nullptr) *errors = tool.Errors();
        return done;
    }
};

// A chord with Alt or the Super key gives the field no text, as on the desktop's own fields, while the movie
// hears its key; AltGr, the right Alt key of a German keyboard, still types its characters. Each chord
// used to type its letter, and AltGr+F's "đ" opened the File menu as Alt+F does. The test's server is given
// the German layout for the test.
TEST_F(TypingWindow, AltAndSuperChordsTypeNothingAndAltGrTypes) {
    if (!KeyboardLayout::Installed()) GTEST_SKIP() << "setxkbmap is not installed (scripts/install-deps)";
    KeyboardLayout layout("de");
    ASSERT_TRUE(layout.ok) << layout.errors;
    NoKeyRepeat noRepeat(display_);
    const KeyCode altGr = KeyNamed(display_, "RALT");
    ASSERT_EQ(FirstKeysym(display_, altGr), KeySym(XK_ISO_Level3_Shift))
        << "the German layout makes the right Alt key AltGr";
    const KeyCode alt = KeycodeOf(display_, XK_Alt_L), super = KeycodeOf(display_, XK_Super_L);
    const KeyCode z = KeycodeOf(display_, XK_z), q = KeycodeOf(display_, XK_q),
                  one = KeycodeOf(display_, XK_1);
    const KeyCode e = KeycodeOf(display_, XK_e), f = KeycodeOf(display_, XK_f), k = KeycodeOf(display_, XK_k);
    for (KeyCode c : {alt, super, z, q, one, e, f, k}) ASSERT_NE(c, 0);
    Start();
    if (HasFatalFailure()) return;
    std::string text;
    Chord({k});
    ASSERT_EQ(Texts(LinesUntilK(&text)), std::vector<std::string>{"text k"});
    struct Case {
        const char* name;
        std::vector<KeyCode> keys;
        const char* typed;
        int code;  // what the Key listener hears go down last
    };
    const Case cases[] = {
        {"Alt+Z", {alt, z}, "", 90},
        {"Alt+Q", {alt, q}, "", 81},
        {"Alt+1", {alt, one}, "", 49},
        {"Super+Z", {super, z}, "", 90},
        {"AltGr+Q", {altGr, q}, "@", 81},
        {"AltGr+E", {altGr, e}, "\xE2\x82\xAC", 69},
        {"AltGr+F", {altGr, f}, "\xC4\x91", 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chord(c.keys);
        // K after it marks the end of what the chord gave.
        Chord({k});
        std::vector<std::string> expected;
        if (*c.typed) expected.push_back("text " + text + c.typed);
        expected.push_back("text " + text + c.typed + "k");
        const std::vector<std::string> lines = LinesUntilK(&text);
        EXPECT_EQ(Texts(lines), expected);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "down " + std::to_string(c.code) + " false"),
                  lines.end())
            << "the movie hears the chord's key";
    }
}

// Under a layout without Latin letters, a Ctrl or Alt chord is the shortcut of the Latin letter the same key
// gives in the keymap's first Latin group, or at its place on a US keyboard where no group has Latin letters:
// in the field Ctrl+A, C, V and X select all, copy, paste and cut and type nothing, Alt+F opens File and
// Ctrl+Q quits. Each did nothing and typed its own letter (Ctrl+O, C and Q typed "щсй"). Beside French the
// letters are French ones: the key of a US keyboard's A is French Q.
void TypingWindow::ShortcutsGoByLatinLetters(const Script& script) {
    if (!KeyboardLayout::Installed()) GTEST_SKIP() << "setxkbmap is not installed (scripts/install-deps)";
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed (scripts/install-deps)";
    KeyboardLayout layout(script.layout);
    ASSERT_TRUE(layout.ok) << layout.errors;
    NoKeyRepeat noRepeat(display_);
    const KeyCode ctrl = KeycodeOf(display_, XK_Control_L), alt = KeycodeOf(display_, XK_Alt_L),
                  escape = KeycodeOf(display_, XK_Escape);
    const KeyCode a = KeyNamed(display_, script.a), c = KeyNamed(display_, script.c), v = KeyNamed(display_, script.v),
                  x = KeyNamed(display_, script.x), f = KeyNamed(display_, script.f), q = KeyNamed(display_, script.q),
                  k = KeyNamed(display_, "AC08"), j = KeyNamed(display_, "AC07");
    for (KeyCode code : {ctrl, alt, escape, a, c, v, x, f, q, k, j}) ASSERT_NE(code, 0);
    Start();
    if (HasFatalFailure()) return;
    const std::string kText = script.k, jText = script.j;
    std::string text;
    Chord({k});
    ASSERT_EQ(Texts(LinesUntilK(&text, kText)), std::vector<std::string>{"text " + kText});
    // J replaces what Ctrl+A selected, once Ctrl+C has copied it.
    Chord({ctrl, a});
    Chord({ctrl, c});
    Chord({j});
    ASSERT_EQ(Texts(LinesUntilK(&text, jText)), std::vector<std::string>{"text " + jText}) << "Ctrl+A, Ctrl+C, J";
    std::string clipboard;
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return (clipboard = SelectionText(dir_.path)) == kText; }))
        << "Ctrl+C copied \"" << clipboard << "\"";
    Chord({ctrl, v});
    Chord({ctrl, a});
    Chord({ctrl, x});
    Chord({j});
    ASSERT_EQ(Texts(LinesUntilK(&text, jText)),
              (std::vector<std::string>{"text " + jText + kText, "text ", "text " + jText}))
        << "Ctrl+V, Ctrl+A, Ctrl+X, J";
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return (clipboard = SelectionText(dir_.path)) == jText + kText; }))
        << "Ctrl+X cut \"" << clipboard << "\"";
    auto menu = [&] { return FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu"); };
    Chord({alt, f});
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return menu() != 0; })) << "Alt+F opens File";
    Chord({escape});
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return menu() == 0; })) << "Escape closes File";
    // Ctrl+Q: the program ends, having typed nothing.
    Chord({ctrl, q});
    std::vector<std::string> lines;
    for (std::string line; (line = player_.Line()) != "";) {
        lines.push_back(line);
        if (line.rfind("text ", 0) == 0) break;
    }
    EXPECT_EQ(Texts(lines), std::vector<std::string>{}) << "Ctrl+Q typed";
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return player_.Ended(); })) << "Ctrl+Q did not quit";
}

TEST_F(TypingWindow, RussianShortcutsGoByLatinLetters) {
    ShortcutsGoByLatinLetters({"ru", "AC01", "AB03", "AB04", "AB02", "AC04", "AD01", "\xD0\xBB", "\xD0\xBE"});
}

// Greek's key of Latin Q gives ";", a key of the US keyboard's own.
TEST_F(TypingWindow, GreekShortcutsGoByLatinLetters) {
    ShortcutsGoByLatinLetters({"gr", "AC01", "AB03", "AB04", "AB02", "AC04", "AD01", "\xCE\xBA", "\xCE\xBE"});
}

TEST_F(TypingWindow, RussianShortcutsBesideFrenchGoByFrenchLetters) {
    ShortcutsGoByLatinLetters({"ru,fr", "AD01", "AB03", "AB04", "AB02", "AC04", "AC01", "\xD0\xBB", "\xD0\xBE"});
}

// After a dialog a key opened (Ctrl+O's Open) has gone, text with no key down of its own (an input method's,
// an on-screen keyboard's: xdotool types a character the layout lacks so) reaches the field. The first such
// text used to be lost: the dialog's wait took the release of the key it opened with, and with it what told
// that the key's text had gone by.
TEST_F(TypingWindow, TextWithoutAKeyOfItsOwnArrivesAfterADialogAKeyOpened) {
    NoKeyRepeat noRepeat(display_);
    // Bound for good before the player starts: xdotool's own binding of the moment may be gone when the
    // player reads the key.
    ASSERT_TRUE(BindKeysym(display_, XK_eacute));
    Start();
    if (HasFatalFailure()) return;
    std::string text;
    ASSERT_TRUE(XdoTool({"key", "k"}));
    ASSERT_EQ(Texts(LinesUntilK(&text)), std::vector<std::string>{"text k"});
    auto focus = [&] {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused;
    };
    auto dialog = [&] { return FindWindowTitled(display_, DefaultRootWindow(display_), "Open"); };
    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    Window shown = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return (shown = dialog()) != 0 && focus() == shown; }))
        << "Ctrl+O opens the Open dialog, which takes the keyboard";
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return dialog() == 0 && focus() == window_; }))
        << "Escape closes the dialog and the player's window has the keyboard again";
    ASSERT_TRUE(XdoTool({"type", "\xC3\xA9"}));
    ASSERT_TRUE(XdoTool({"key", "k"}));
    EXPECT_EQ(Texts(LinesUntilK(&text)), (std::vector<std::string>{"text k\xC3\xA9", "text k\xC3\xA9k"}));
}

// Under a window manager a field keeps the keyboard across the program's own dialogs: ten times over, a click
// on the field, Ctrl+O, Escape and x add x to the field, and so do About's Alt+/ and Escape. The dialog's window
// took the keyboard, and when the player's window heard of its loss only after the dialog's wait had ended, the
// loss dropped the field's focus: x reached the movie's Key listener and no field (in up to 6 of 8 runs).
// Another program's window taking the keyboard still drops it.
TEST_F(TypingWindow, UnderAWindowManagerAFieldKeepsTheKeyboardAcrossTheProgramsDialogs) {
    if (!WindowManager::Installed()) GTEST_SKIP() << "openbox is not installed (scripts/install-deps installs it)";
    tvx::testing::PrivateHome managerHome("tvx-openbox");
    WindowManager manager;
    ASSERT_TRUE(manager.Start(managerHome)) << manager.whyNot;
    NoKeyRepeat noRepeat(display_);
    Start(true);
    if (HasFatalFailure()) return;
    ASSERT_EQ(player_.Line(), "focus _level0.f");
    auto focus = [&] {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused;
    };
    // The keyboard is in the window: on it or on a window inside it (the toolkit's own, under a manager).
    auto holds = [&](Window w) {
        for (Window at = focus(); at != 0 && at != DefaultRootWindow(display_);) {
            if (at == w) return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, at, &root, &parent, &children, &count)) return false;
            if (children != nullptr) XFree(children);
            at = parent;
        }
        return false;
    };
    // What the movie hears until x goes up.
    auto typeX = [&] {
        EXPECT_TRUE(XdoTool({"key", "x"}));
        std::vector<std::string> lines;
        for (std::string line; (line = player_.Line()) != "";) {
            lines.push_back(line);
            if (line.rfind("up 88", 0) == 0) break;
        }
        return lines;
    };
    struct Case {
        const char* keys;
        const char* title;
        int runs;
    };
    const Case cases[] = {{"ctrl+o", "Open", 10}, {"alt+slash", "About Brambletun Tavro Player 8", 4}};
    std::string text;
    // Two presses at one point within the double-click time select the word (all the x's, which x then
    // replaced): each click lands a pixel beside the one before, past the text's end either way.
    int clicks = 0;
    for (const Case& c : cases) {
        for (int run = 1; run <= c.runs; ++run) {
            SCOPED_TRACE(std::string(c.keys) + ", run " + std::to_string(run));
            auto dialog = [&] { return FindWindowTitled(display_, DefaultRootWindow(display_), c.title); };
            // At the field's right end, after its text: the caret goes to the end.
            ASSERT_TRUE(XdoTool({"mousemove", "--window", std::to_string(window_),
                                 std::to_string(kFieldX + kFieldWidth - 4 - clicks++ % 2),
                                 std::to_string(kFieldY + kFieldHeight / 2), "click", "1"}));
            ASSERT_TRUE(XdoTool({"key", c.keys}));
            Window shown = 0;
            ASSERT_TRUE(tvx::testing::WaitUntil([&] { return (shown = dialog()) != 0 && holds(shown); }))
                << "the keys open the dialog, which takes the keyboard";
            ASSERT_TRUE(XdoTool({"key", "Escape"}));
            ASSERT_TRUE(tvx::testing::WaitUntil([&] { return dialog() == 0 && holds(window_); }))
                << "Escape closes the dialog and the player's window has the keyboard again";
            // The manager too has seen the dialog go and handed the keyboard on: a key typed before could
            // reach nobody.
            ASSERT_TRUE(manager.Settle());
            ASSERT_TRUE(holds(window_));
            const std::vector<std::string> lines = typeX();
            ASSERT_EQ(Texts(lines), std::vector<std::string>{"text " + text + "x"})
                << "what the movie heard: " << ::testing::PrintToString(lines);
            text += "x";
        }
    }
    // A window of another program, which the manager gives the keyboard as it shows; then the player's again.
    const Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 400, 400, 100, 100, 0, 0, 0);
    XStoreName(display_, other, "another program");
    XMapWindow(display_, other);
    XFlush(display_);
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return holds(other); })) << "the other window has the keyboard";
    ASSERT_EQ(player_.Line(), "focus null") << "leaving for another program drops the field's focus";
    ASSERT_TRUE(XdoTool({"windowactivate", "--sync", std::to_string(window_)}));
    ASSERT_TRUE(manager.Settle());
    const std::vector<std::string> lines = typeX();
    EXPECT_EQ(Texts(lines), std::vector<std::string>{}) << "back, no field has the keyboard";
    XDestroyWindow(display_, other);
    XFlush(display_);
}

// Key.isDown answers as of the key the movie is hearing, not as the keyboard is by the time the program gets
// to it: Ctrl held over C, all of it queued before the program reads the first key (held still meanwhile, as
// a program busy in a long frame is), has Ctrl down for C's down and up. Asked of the keyboard's latest state,
// Ctrl was up already.
TEST_F(TypingWindow, KeyIsDownAnswersAsOfTheKeyHeard) {
    NoKeyRepeat noRepeat(display_);
    const KeyCode ctrl = KeycodeOf(display_, XK_Control_L), c = KeycodeOf(display_, XK_c);
    ASSERT_NE(ctrl, 0);
    ASSERT_NE(c, 0);
    Start();
    if (HasFatalFailure()) return;
    // Stopped once its state reads so ("T"): it reads no event until it goes on.
    auto state = [&] {
        std::vector<uint8_t> stat = ReadFile(("/proc/" + std::to_string(player_.pid) + "/stat").c_str());
        const std::string text(stat.begin(), stat.end());
        const size_t end = text.rfind(") ");
        return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
    };
    ASSERT_TRUE(player_.Signal(SIGSTOP));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return state() == 'T'; })) << "the player stopped";
    Chord({ctrl, c});
    // The server has taken the whole chord, and sent it on, before the player reads any of it.
    XSync(display_, False);
    ASSERT_TRUE(player_.Signal(SIGCONT));
    std::vector<std::string> lines;
    for (std::string line; (line = player_.Line()) != "";) {
        lines.push_back(line);
        if (line.rfind("up 67", 0) == 0) break;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"down 17 true", "down 67 true", "up 67 true"}));
}

}  // namespace
