// Text that crosses between the desktop and a movie's field, as a person moves it: tvxplayer under the
// test's own Xvfb plays a movie whose input field traces its text on each change; xclip is the other
// program on the clipboard and the primary selection, xdotool types and clicks. A character beyond the
// basic plane goes in and comes out as the same UTF-8, is edited as one character and drawn as one glyph
// (FreeType drawing DejaVu Sans is the oracle of where its ink lies).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "player/TagTable.h"
#include "support/DejaVuFont.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"
#include "InputMethodBus.h"

using namespace windowrig;
using namespace tvx::builder;

namespace {

constexpr int kStageWidth = 300, kStageHeight = 200;
constexpr int kFieldX = 20, kFieldY = 20, kFieldWidth = 200, kFieldHeight = 30;
constexpr int kPairStageWidth = 400, kPairStageHeight = 300, kPairFieldWidth = 360, kPairFieldHeight = 60;
constexpr int kShownY = 110;
// The wrapping field: "a" and U+1F600 at 40 pixels are wider than its text.
constexpr int kWrapY = 180, kWrapWidth = 64, kWrapHeight = 110;
// Where the text of a field starts: two pixels inside its frame.
constexpr int kTextX = kFieldX + 2;

// U+1F600 in UTF-8 (its UTF-16 units are 55357 and 56832), and U+FFFD.
const std::string kFace = "\xF0\x9F\x98\x80";
const std::string kReplacement = "\xEF\xBF\xBD";

// "ready", then "text T N C1 C2" on each change of the field's text: the text, its length in UTF-16 units
// and the units at 1 and 2. With pairs the stage is kPairStage: the field `f`, multiline, types DejaVu Sans
// at 40 pixels; below it, in the same face, the read-only field `g` shows "a" U+1F600 "b" U+10348 "c" (a
// character no font of the machine has) and `w`, which wraps, "a" U+1F600; F2 puts the caret of `f` at 2,
// between the halves of the pair in "a" kFace "b", F3 selects from 0 to there, F4 selects the pair's first
// half alone (1 to 2) and F5 its second (2 to 3).
std::vector<uint8_t> FieldMovie(bool pairs = false) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8);
    if (pairs) {
        movie.SetStageSize(kPairStageWidth, kPairStageHeight);
        movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0xFF, 0xFF, 0xFF));
    } else {
        movie.SetStageSize(kStageWidth, kStageHeight);
        movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0xF0, 0xF0, 0xE0));
    }
    const int width = pairs ? kPairFieldWidth : kFieldWidth, height = pairs ? kPairFieldHeight : kFieldHeight;
    EditTextFields field;
    field.id = 1;
    field.bounds = {0, width * 20, 0, height * 20};
    field.flags = pairs ? 0x0800 | 0x0020 : 0x0800;  // a border, to be seen; multiline
    movie.AddTag(tvx::kTagEditText, EditTextBody(field));
    AddPlace(movie, {.depth = 1, .character = 1, .matrix = MatrixDesc::Translate(kFieldX * 20, kFieldY * 20),
                     .name = "f"});
    if (pairs) {
        EditTextFields shown;
        shown.id = 2;
        shown.bounds = {0, width * 20, 0, height * 20};
        shown.flags = 0x0008;  // read-only
        movie.AddTag(tvx::kTagEditText, EditTextBody(shown));
        AddPlace(movie, {.depth = 2,
                         .character = 2,
                         .matrix = MatrixDesc::Translate(kFieldX * 20, kShownY * 20),
                         .name = "g"});
        EditTextFields wrapping;
        wrapping.id = 3;
        wrapping.bounds = {0, kWrapWidth * 20, 0, kWrapHeight * 20};
        wrapping.flags = 0x0008 | 0x0020 | 0x0040;  // read-only, multiline, word wrap
        movie.AddTag(tvx::kTagEditText, EditTextBody(wrapping));
        AddPlace(movie, {.depth = 3,
                         .character = 3,
                         .matrix = MatrixDesc::Translate(kFieldX * 20, kWrapY * 20),
                         .name = "w"});
    }
    ActionAssembler a;
    EmitWords(a, "stop $f 'onChanged'");
    EmitFunction(a, {}, "'text~' $f .text + '~' + $f .text .length + '~' + 1 1 $f .text 'charCodeAt' call + '~' + "
                        "2 1 $f .text 'charCodeAt' call + 1 'trace' callf pop");
    a.Op("setMember");
    if (pairs) {
        // The shown text as a script writes it: the pairs' units, each as three bytes.
        EmitWords(a,
                  "'t' 40 'DejaVu~Sans' 2 'TextFormat' newf setvar $t 1 $f 'setNewTextFormat' call pop "
                  "$t 1 $g 'setNewTextFormat' call pop $t 1 $w 'setNewTextFormat' call pop "
                  "$g 'text' 'a\xED\xA0\xBD\xED\xB8\x80"
                  "b\xED\xA0\x80\xED\xBD\x88"
                  "c' set "
                  "$w 'text' 'a\xED\xA0\xBD\xED\xB8\x80' set "
                  "'o' 0 'Object' newf setvar $o 'onKeyDown'");
        EmitFunction(
            a, {},
            "0 $Key 'getCode' call 113 == ! if:f3 2 2 2 $Selection 'setSelection' call pop L:f3 "
            "0 $Key 'getCode' call 114 == ! if:f4 2 0 2 $Selection 'setSelection' call pop L:f4 "
            "0 $Key 'getCode' call 115 == ! if:f5 2 1 2 $Selection 'setSelection' call pop L:f5 "
            "0 $Key 'getCode' call 116 == ! if:done 3 2 2 $Selection 'setSelection' call pop L:done");
        EmitWords(a, "set $o 1 $Key 'addListener' call pop");
    }
    EmitWords(a, "'ready' 1 'trace' callf pop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

class DesktopTextWindow : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xclip"}) {
            if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
        }
    }
    void TearDown() override {
        if (player_.pid > 0 && !player_.Ended()) {
            XdoTool({"windowfocus", "--sync", std::to_string(window_)});
            XdoTool({"key", "ctrl+q"});
            EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        }
    }
    std::string Selection(const std::string& name) { return SelectionText(dir_.path, name); }
    // Waits until the selection ("clipboard" or "primary") holds the text, byte for byte.
    ::testing::AssertionResult AwaitSelection(const std::string& name, const std::string& text) {
        std::string last;
        if (tvx::testing::WaitUntil([&] { return (last = Selection(name)) == text; }))
            return ::testing::AssertionSuccess();
        std::string hex;
        for (unsigned char c : last) {
            char b[4];
            std::snprintf(b, sizeof b, "%02X ", c);
            hex += b;
        }
        return ::testing::AssertionFailure() << "the " << name << " holds " << hex;
    }
    // xclip owns the selection ("clipboard" or "primary") with the text until it is stopped.
    void Offer(Child* owner, const std::string& text, const std::string& name) {
        ASSERT_TRUE(OfferSelection(owner, &dir_, text, name)) << "xclip took the " << name;
    }
    // The player playing FieldMovie(pairs), its window found and its movie ready.
    void StartField(bool pairs) { StartMovie(FieldMovie(pairs)); }
    void StartMovie(const std::vector<uint8_t>& movie, const std::vector<std::string>& moreEnv = {}) {
        Child::Options options;
        options.captureOutput = true;
        std::vector<std::string> env = Env();
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--trace", "--mute", dir_.Write("field.tvx", movie)}, env,
                                  options));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        ASSERT_EQ(player_.Line(), "ready");
    }
    // The next line that tells of the field's text.
    std::string NextText() {
        for (std::string line; (line = player_.Line()) != "";)
            if (line.rfind("text ", 0) == 0) return line;
        return "(no text line)";
    }
    // The lines that tell of the field's text up to the one expected; else the last one seen.
    std::string AwaitText(const std::string& expected) {
        std::string last = "(no text line)";
        for (std::string line; (line = NextText()) != "(no text line)";) {
            if (line == expected) return line;
            last = line;
        }
        return last;
    }

    Child player_;
    Window window_ = 0;
};

// A character beyond the basic plane pasted from the clipboard (Ctrl+V), pasted from the primary selection
// (the middle button) or typed (xdotool sends it whole; the field hears its two units as two keys and
// takes them as one change) is one character of two UTF-16 units in the field, and the field's text copied
// (Ctrl+A, Ctrl+C) reaches the clipboard and the primary selection as the same bytes of UTF-8. The paste
// used to give U+FFFD, and the copy each surrogate encoded on its own.
TEST_F(DesktopTextWindow, ACharacterBeyondTheBasicPlaneCrossesWhole) {
    NoKeyRepeat noRepeat(display_);
    // Bound for good before the player starts (xdotool's own binding of the moment may be gone when the
    // player reads the key).
    ASSERT_TRUE(BindKeysym(display_, 0x1000000 + 0x1F600));
    StartField(false);
    if (HasFatalFailure()) return;
    const std::string window = std::to_string(window_);
    const std::string x = std::to_string(kFieldX + 10), y = std::to_string(kFieldY + kFieldHeight / 2);
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(XdoTool({"mousemove", "--window", window, x, y, "click", "1"}));
    struct Case {
        const char* name;
        std::string text;
        const char* selection;  // offered there, then pasted; none: typed
        std::vector<std::string> changes;
    };
    const Case cases[] = {
        {"pasted from the clipboard", "x" + kFace + "y", "clipboard", {"text x" + kFace + "y 4 55357 56832"}},
        {"pasted from the primary selection", "p" + kFace + "q", "primary", {"text p" + kFace + "q 4 55357 56832"}},
        {"typed", "A" + kFace + "B", nullptr,
         {"text A 1 NaN NaN", "text A" + kFace + " 3 55357 56832", "text A" + kFace + "B 4 55357 56832"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Child owner;
            if (c.selection == nullptr) {
                ASSERT_TRUE(XdoTool({"type", "--delay", "60", c.text}));
            } else {
                Offer(&owner, c.text, c.selection);
                if (std::string(c.selection) == "clipboard") {
                    ASSERT_TRUE(XdoTool({"key", "ctrl+v"}));
                } else {
                    ASSERT_TRUE(XdoTool({"mousemove", "--window", window, x, y, "click", "2"}));
                }
            }
            std::vector<std::string> changes;
            for (size_t i = 0; i < c.changes.size(); ++i) changes.push_back(NextText());
            EXPECT_EQ(changes, c.changes);
        }
        // Both selections held by another program with other text, then the field's copied.
        Child clipboardOwner, primaryOwner;
        Offer(&clipboardOwner, "other", "clipboard");
        Offer(&primaryOwner, "other", "primary");
        ASSERT_TRUE(XdoTool({"key", "--delay", "60", "ctrl+a", "ctrl+c"}));
        EXPECT_TRUE(AwaitSelection("clipboard", c.text));
        EXPECT_TRUE(AwaitSelection("primary", c.text));
        ASSERT_TRUE(XdoTool({"key", "BackSpace"}));
        EXPECT_EQ(NextText(), "text  0 NaN NaN");
    }
}

// Four fields, one under another, each tracing "now", its text escaped and its length in UTF-16 units on a
// key of its own (F2 to F5): `f` and the password field `p` take three characters at most, `r` only small
// letters and high surrogates (its restrict value), and `e` only x and one high surrogate, the glyphs of
// its embedded font.
constexpr int kRowY[] = {20, 60, 100, 140};
const char* const kRowName[] = {"f", "p", "r", "e"};
const char* const kRowKey[] = {"F2", "F3", "F4", "F5"};
std::vector<uint8_t> EntryMovie() {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0xF0, 0xF0, 0xE0));
    movie.AddTag(48, FontBody(FixedAdvanceFont(9, "Halves", {'x', 0xD83D}, 1024, 800, 200)));
    std::string traces;
    for (uint16_t id = 1; id <= 4; ++id) {
        const std::string name = kRowName[id - 1];
        EditTextFields field;
        field.id = id;
        field.bounds = {0, kFieldWidth * 20, 0, kFieldHeight * 20};
        field.flags = 0x0800;  // a border
        if (id <= 2) {
            field.flags |= 0x0002;  // a maximum length
            field.maxLength = 3;
        }
        if (id == 2) field.flags |= 0x0010;  // password
        if (id == 4) {
            field.flags |= 0x0001 | 0x0100;  // a font, embedded
            field.fontId = 9;
            field.height = 400;
        }
        movie.AddTag(tvx::kTagEditText, EditTextBody(field));
        AddPlace(movie, {.depth = id,
                         .character = id,
                         .matrix = MatrixDesc::Translate(kFieldX * 20, kRowY[id - 1] * 20),
                         .name = name});
        traces += "0 $Key 'getCode' call " + std::to_string(112 + id) + " == ! if:" + name + " 'now~' $" + name +
                  " .text 1 'escape' callf + '~' + $" + name + " .text .length + 1 'trace' callf pop L:" + name +
                  " ";
    }
    ActionAssembler a;
    EmitWords(a, "stop $r 'restrict' 'a-z\xED\xA0\x80-\xED\xAF\xBF' set 'o' 0 'Object' newf setvar $o 'onKeyDown'");
    EmitFunction(a, {}, traces);
    EmitWords(a, "set $o 1 $Key 'addListener' call pop 'ready' 1 'trace' callf pop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// What a field lets in takes a character beyond the basic plane whole or not at all. Its limit: with room
// for one more UTF-16 unit, the character typed or pasted leaves the field as it was, as any character that
// does not fit does, in a password field too, and a paste that fills the field stops before it. Its
// restrict value and its embedded font's glyphs, which name UTF-16 units: the character goes in only when
// both its units pass. Each used to leave the high half in the field ("ab%ED%A0%BD").
TEST_F(DesktopTextWindow, WhatAFieldLetsInTakesACharacterBeyondTheBasicPlaneWholeOrNot) {
    NoKeyRepeat noRepeat(display_);
    ASSERT_TRUE(BindKeysym(display_, 0x1000000 + 0x1F600));
    StartMovie(EntryMovie());
    if (HasFatalFailure()) return;
    const std::string window = std::to_string(window_);
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", window}));
    struct Case {
        int row;
        const char* start;    // typed over the whole text first
        std::string typed;    // else pasted
        std::string pasted;
        const char* expected;
    };
    const Case cases[] = {
        {0, "ab", kFace, "", "now ab 2"},
        {0, "ab", "", kFace, "now ab 2"},
        {0, "ab", "c", "", "now abc 3"},
        {0, "", "", "xy" + kFace + "z", "now xy 2"},
        {0, "a", kFace, "", "now a%ED%A0%BD%ED%B8%80 3"},
        {1, "ab", kFace, "", "now ab 2"},
        {1, "ab", "", kFace, "now ab 2"},
        {2, "x", kFace, "", "now x 1"},
        {2, "", "", "x" + kFace, "now x 1"},
        {3, "x", kFace, "", "now x 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kRowName[c.row]) + " from \"" + c.start + "\" " +
                     (c.typed.empty() ? "pasted " + c.pasted : "typed " + c.typed));
        const std::string y = std::to_string(kRowY[c.row] + kFieldHeight / 2);
        ASSERT_TRUE(XdoTool({"mousemove", "--window", window, std::to_string(kFieldX + 10), y, "click", "1"}));
        ASSERT_TRUE(XdoTool({"key", "--delay", "60", "ctrl+a", "BackSpace"}));
        if (*c.start) {
            ASSERT_TRUE(XdoTool({"type", "--delay", "60", c.start}));
        }
        Child owner;
        if (!c.typed.empty()) {
            ASSERT_TRUE(XdoTool({"type", "--delay", "60", c.typed}));
        } else {
            Offer(&owner, c.pasted, "clipboard");
            ASSERT_TRUE(XdoTool({"key", "ctrl+v"}));
        }
        ASSERT_TRUE(XdoTool({"key", kRowKey[c.row]}));
        std::string line;
        while ((line = player_.Line()) != "" && line.rfind("now ", 0) != 0) {
        }
        EXPECT_EQ(line, c.expected);
    }
}

// The line the field traces for a text given as UTF-8: its length in UTF-16 units and the units at 1 and 2.
std::string ChangeLine(const std::string& text) {
    std::vector<uint32_t> units;
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) c = c << 6 | (uint8_t(text[i + k]) & 0x3F);
        if (c >= 0x10000) {
            units.push_back(0xD800 | ((c - 0x10000) >> 10));
            units.push_back(0xDC00 | ((c - 0x10000) & 0x3FF));
        } else {
            units.push_back(c);
        }
        i += size_t(length);
    }
    auto at = [&](size_t k) { return k < units.size() ? std::to_string(units[k]) : std::string("NaN"); };
    return "text " + text + " " + std::to_string(units.size()) + " " + at(1) + " " + at(2);
}

// The field's menu is up: its window is mapped.
bool AwaitFieldMenu(Display* display, bool shown) {
    return tvx::testing::WaitUntil(
        [&] { return (FindWindowTitled(display, DefaultRootWindow(display), "tvxplayer menu") != 0) == shown; });
}

// An input method's composition beyond the basic plane, as a person's input method sends it: each
// composition takes the place of the last and the committed text takes the place of the last one, taken
// back by its own extent. Taken back with a BackSpace per UTF-16 unit, the pair went with the first and
// the "a" typed before it with the second.
TEST_F(DesktopTextWindow, AnInputMethodsCompositionBeyondTheBasicPlaneIsTakenBackWhole) {
    if (!InputMethodBus::MachineHasId()) GTEST_SKIP() << "this machine has no id to name an input method's address by";
    const std::string config = dir_.path + "/config";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    InputMethodBus bus;
    ASSERT_TRUE(bus.Start(dir_.path, config, XServer::Get().name)) << bus.WhyNot();
    StartMovie(FieldMovie(), {"XDG_CONFIG_HOME=" + config, "IBUS_ADDRESS=", "XDG_SESSION_TYPE=x11",
                              "SDL_IM_MODULE=ibus", "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(bus.AwaitFocus(kPatienceMs)) << "the player's window system connects to the input method";
    const std::string window = std::to_string(window_);
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(XdoTool({"mousemove", "--window", window, std::to_string(kFieldX + 10),
                         std::to_string(kFieldY + kFieldHeight / 2), "click", "1"}));
    struct Step {
        const char* name;
        std::function<void()> send;
        std::vector<std::string> texts;  // the field's text after each change
    };
    const Step steps[] = {
        {"committed", [&] { bus.Commit("a"); }, {"a"}},
        {"composed", [&] { bus.Preedit(kFace); }, {"a" + kFace}},
        {"composed again", [&] { bus.Preedit("x" + kFace); }, {"a", "ax", "ax" + kFace}},
        {"committed over it", [&] { bus.Commit("b"); bus.HidePreedit(); }, {"a", "ab"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.send();
        std::vector<std::string> seen, expected;
        for (const std::string& text : step.texts) {
            seen.push_back(NextText());
            expected.push_back(ChangeLine(text));
        }
        EXPECT_EQ(seen, expected);
    }
}

// Editing by keys and by the pointer next to a character beyond the basic plane takes it whole: the caret
// moves over it in one step, BackSpace and Delete remove it whole, Shift with an arrow selects it whole,
// a character typed over it in overwrite mode takes its place whole, and a drag that ends past its middle
// takes it in. The keys used to stop between its two UTF-16 units, leaving a lone half in the field ("a"
// U+FFFD "b" copied out).
TEST_F(DesktopTextWindow, EditingBesideACharacterBeyondTheBasicPlaneTakesItWhole) {
    NoKeyRepeat noRepeat(display_);
    ASSERT_TRUE(BindKeysym(display_, 0x1000000 + 0x1F600));
    StartField(true);
    if (HasFatalFailure()) return;
    const std::string window = std::to_string(window_);
    const std::string y = std::to_string(kFieldY + kPairFieldHeight / 2);
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(XdoTool({"mousemove", "--window", window, std::to_string(kTextX + 100), y, "click", "1"}));
    const std::string start = "a" + kFace + "b";
    // The field holds "a" kFace "b", pasted over whatever it held.
    auto paste = [&] {
        Child owner;
        Offer(&owner, start, "clipboard");
        ASSERT_TRUE(XdoTool({"key", "--delay", "60", "ctrl+a", "ctrl+v"}));
        ASSERT_EQ(AwaitText(ChangeLine(start)), ChangeLine(start));
    };
    struct Case {
        std::vector<std::string> keys;
        std::string text;
        std::string clipboard;  // what the keys put there; empty: nothing
        std::string copied;     // the whole text copied; empty: the text
        std::string offered;    // on the clipboard while the keys go; empty: nothing
    };
    const Case cases[] = {
        {{"End", "Left", "BackSpace"}, "ab", ""},
        {{"Home", "Right", "Delete"}, "ab", ""},
        {{"Home", "Right", "shift+Right", "ctrl+x"}, "ab", kFace},
        {{"End", "Left", "shift+Left", "ctrl+c", "Delete"}, "ab", kFace},
        {{"End", "Left", "Left", "z"}, "az" + kFace + "b", ""},
        {{"Home", "Right", "Right", "z"}, "a" + kFace + "zb", ""},
        {{"End", "ctrl+Left", "ctrl+Left", "z"}, "az" + kFace + "b", ""},
        {{"Home", "ctrl+Right", "ctrl+Right", "z"}, "a" + kFace + "zb", ""},
        // Down from the end of "xy" lands at the same offset of the next line, which splits the pair; so does
        // Page Up (the field shows one line) from the end of "xy" below.
        {{"Home", "x", "y", "Return", "Up", "End", "Down", "z"},
         "xy\raz" + kFace + "b",
         "",
         "xy\naz" + kFace + "b"},
        {{"End", "Return", "x", "y", "Page_Up", "z"}, "az" + kFace + "b\rxy", "", "az" + kFace + "b\nxy"},
        // The caret a script put between the halves: BackSpace and Delete take the character it splits, as
        // Cut and BackSpace take it with a selection that ends there.
        {{"F2", "BackSpace"}, "ab", ""},
        {{"F2", "Delete"}, "ab", ""},
        {{"F3", "ctrl+x"}, "b", "a" + kFace},
        {{"F3", "BackSpace"}, "b", ""},
        // What a person types or pastes there takes the character whole too.
        {{"F3", "z"}, "zb", ""},
        {{"F3", "ctrl+v"}, "qb", "", "", "q"},
        {{"F2", "z"}, "az" + kFace + "b", ""},
        // Overwriting (Insert) takes the place of one whole character, whichever of them is a pair.
        {{"Home", "Right", "Insert", "z", "Insert"}, "azb", ""},
        {{"Home", "Insert", "U1F600", "Insert"}, kFace + kFace + "b", ""},
    };
    for (const Case& c : cases) {
        std::string keys;
        for (const std::string& k : c.keys) keys += k + " ";
        SCOPED_TRACE(keys);
        paste();
        if (HasFatalFailure()) return;
        Child owner;
        if (!c.offered.empty()) Offer(&owner, c.offered, "clipboard");
        std::vector<std::string> args = {"key", "--delay", "60"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        ASSERT_TRUE(XdoTool(args));
        // Typing changes the text once a character: the last change is the one that counts.
        EXPECT_EQ(AwaitText(ChangeLine(c.text)), ChangeLine(c.text));
        if (!c.clipboard.empty()) {
            EXPECT_TRUE(AwaitSelection("clipboard", c.clipboard));
        }
        // The text copied out is valid UTF-8, the character whole.
        ASSERT_TRUE(XdoTool({"key", "--delay", "60", "ctrl+a", "ctrl+c"}));
        EXPECT_TRUE(AwaitSelection("clipboard", c.copied.empty() ? c.text : c.copied));
    }
    // A drag from the field's start to three quarters across the character selects it with "a": the drag's
    // end is nearer the character's end than its start. The selection is the primary one.
    paste();
    if (HasFatalFailure()) return;
    tvx::testing::DejaVu font;
    ASSERT_NE(font.face, nullptr);
    FT_Set_Pixel_Sizes(font.face, 40, 40);
    auto advance = [&](uint32_t code) {
        return FT_Load_Char(font.face, code, FT_LOAD_DEFAULT) == 0
                   ? int((font.face->glyph->advance.x + 32) >> 6)
                   : 0;
    };
    const int end = kTextX + advance('a') + advance(0x1F600) * 3 / 4;
    ASSERT_TRUE(XdoTool({"mousemove", "--window", window, std::to_string(kTextX - 1), y, "mousedown", "1"}));
    ASSERT_TRUE(XdoTool({"mousemove", "--window", window, std::to_string(end), y, "mouseup", "1"}));
    EXPECT_TRUE(AwaitSelection("primary", "a" + kFace));
}

// The field's menu's Delete takes a character beyond the basic plane whole, as Cut, BackSpace and the Delete
// key do, when a script's selection holds one half of it: the first half alone or the second alone, or "a"
// and the first half. The menu is opened as a person opens it: a right-click on a selected character, or
// Shift+F10 where no character is wholly selected to click on. Delete took only the half selected and left
// the other in the field ("a" 56832 "b").
TEST_F(DesktopTextWindow, TheMenusDeleteTakesACharacterBeyondTheBasicPlaneWhole) {
    StartField(true);
    if (HasFatalFailure()) return;
    const std::string window = std::to_string(window_);
    const std::string y = std::to_string(kFieldY + kPairFieldHeight / 2);
    tvx::testing::DejaVu font;
    ASSERT_NE(font.face, nullptr);
    FT_Set_Pixel_Sizes(font.face, 40, 40);
    auto advance = [&](uint32_t code) {
        return FT_Load_Char(font.face, code, FT_LOAD_DEFAULT) == 0 ? int((font.face->glyph->advance.x + 32) >> 6) : 0;
    };
    const int overA = kTextX + advance('a') / 2, overFace = kTextX + advance('a') + advance(0x1F600) / 2;
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(XdoTool({"mousemove", "--window", window, std::to_string(kTextX + 300), y, "click", "1"}));
    const std::string start = "a" + kFace + "b";
    struct Case {
        const char* select;
        int rightClickAt;  // 0: Shift+F10 opens the menu
        std::string text;
    };
    const Case cases[] = {
        {"F4", overFace, "ab"},
        {"F5", 0, "ab"},
        {"F3", overA, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        {
            Child owner;
            Offer(&owner, start, "clipboard");
            ASSERT_TRUE(XdoTool({"key", "--delay", "60", "ctrl+a", "ctrl+v"}));
            ASSERT_EQ(AwaitText(ChangeLine(start)), ChangeLine(start));
        }
        ASSERT_TRUE(XdoTool({"key", c.select}));
        if (c.rightClickAt != 0) {
            ASSERT_TRUE(XdoTool({"mousemove", "--window", window, std::to_string(c.rightClickAt), y, "click", "3"}));
        } else {
            ASSERT_TRUE(XdoTool({"key", "shift+F10"}));
        }
        ASSERT_TRUE(AwaitFieldMenu(display_, true)) << "the field's menu";
        ASSERT_TRUE(XdoTool({"key", "d"}));
        ASSERT_TRUE(AwaitFieldMenu(display_, false)) << "Delete is there to choose";
        EXPECT_EQ(AwaitText(ChangeLine(c.text)), ChangeLine(c.text));
    }
}

// A character beyond the basic plane is drawn as one glyph: U+1F600 as DejaVu Sans draws it, U+10348,
// which no font has, as one box, each as far on as its own advance; and a line that wraps breaks before
// such a character, never between its halves. A field's ink falls in bands of rows, one per line, and
// within a band in runs of columns, one per character, where FreeType puts that character's ink at the
// same size. Each half of a pair used to be drawn as a box of its own, and a line could end between them.
TEST_F(DesktopTextWindow, ACharacterBeyondTheBasicPlaneDrawsAsOneGlyph) {
    tvx::testing::DejaVu font;
    ASSERT_NE(font.face, nullptr);
    ASSERT_EQ(FT_Set_Pixel_Sizes(font.face, 40, 40), 0);
    // Ink is a pixel darker than 160 of black text on white: coverage above 95.
    constexpr int kInk = 160;
    using Runs = std::vector<std::pair<int, int>>;  // first column, width
    // The ink of a line of characters from the field's text start, as FreeType draws them.
    auto line = [&](const std::vector<uint32_t>& codes) {
        Runs runs;
        int pen = kTextX;
        for (uint32_t code : codes) {
            if (FT_Load_Char(font.face, code, FT_LOAD_RENDER) != 0) return Runs{};
            const FT_GlyphSlot g = font.face->glyph;
            int first = -1, last = -1;
            for (unsigned x = 0; x < g->bitmap.width; ++x)
                for (unsigned y = 0; y < g->bitmap.rows; ++y)
                    if (g->bitmap.buffer[y * unsigned(g->bitmap.pitch) + x] > 255 - kInk) {
                        if (first < 0) first = int(x);
                        last = int(x);
                        break;
                    }
            if (first >= 0) runs.push_back({pen + g->bitmap_left + first, last - first + 1});
            pen += int((g->advance.x + 32) >> 6);
        }
        return runs;
    };
    const std::vector<Runs> shown = {line({'a', 0x1F600, 'b', 0x10348, 'c'})};
    const std::vector<Runs> wrapped = {line({'a'}), line({0x1F600})};
    ASSERT_EQ(shown[0].size(), 5u);
    // The bands of a field's ink (rows with ink next to one another), and the runs of columns with ink in
    // each.
    auto ink = [&](const Screenshot& s, int top, int width, int height) {
        std::vector<Runs> bands;
        std::vector<bool> columns;  // of the band under way
        auto close = [&] {
            if (columns.empty()) return;
            Runs runs;
            for (int c = 0; c < width; ++c) {
                if (!columns[size_t(c)]) continue;
                if (!runs.empty() && runs.back().first + runs.back().second == kFieldX + c) {
                    ++runs.back().second;
                } else {
                    runs.push_back({kFieldX + c, 1});
                }
            }
            bands.push_back(runs);
            columns.clear();
        };
        for (int y = top; y < top + height && y < s.height; ++y) {
            std::vector<bool> row(size_t(width), false);
            bool any = false;
            for (int c = 0; c < width && kFieldX + c < s.width; ++c) {
                const uint32_t p = s.At(kFieldX + c, y);
                row[size_t(c)] = std::min({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}) < uint32_t(kInk);
                any = any || row[size_t(c)];
            }
            if (!any) {
                close();
            } else if (columns.empty()) {
                columns = row;
            } else {
                for (size_t c = 0; c < row.size(); ++c) columns[c] = columns[c] || row[c];
            }
        }
        close();
        return bands;
    };
    StartField(true);
    if (HasFatalFailure()) return;
    Screenshot shot;
    const bool drawn = WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
        return s.height >= kPairStageHeight && ink(s, kShownY, kPairFieldWidth, kPairFieldHeight) == shown &&
               ink(s, kWrapY, kWrapWidth, kWrapHeight) == wrapped;
    });
    EXPECT_TRUE(drawn) << player_.Errors();
    if (shot.height >= kPairStageHeight) {
        EXPECT_EQ(ink(shot, kShownY, kPairFieldWidth, kPairFieldHeight), shown);
        EXPECT_EQ(ink(shot, kWrapY, kWrapWidth, kWrapHeight), wrapped);
    }
}

}  // namespace
