// Text that crosses between the desktop and a movie's field, as a person moves it: tvxplayer under the
// test's own Xvfb plays a movie whose input field traces its text on each change; xclip is the other
// program on the clipboard and the primary selection, xdotool types and clicks. A character beyond the
// basic plane goes in and comes out as the same UTF-8.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "player/TagTable.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"

using namespace windowrig;
using namespace tvx::builder;

namespace {

constexpr int kStageWidth = 300, kStageHeight = 200;
constexpr int kFieldX = 20, kFieldY = 20, kFieldWidth = 200, kFieldHeight = 30;

// U+1F600 in UTF-8 (its UTF-16 units are 55357 and 56832), and U+FFFD.
const std::string kFace = "\xF0\x9F\x98\x80";
const std::string kReplacement = "\xEF\xBF\xBD";

// "ready", then "text T N C1 C2" on each change of the field's text: the text, its length in UTF-16 units
// and the units at 1 and 2.
std::vector<uint8_t> FieldMovie() {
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
    ActionAssembler a;
    EmitWords(a, "stop $f 'onChanged'");
    EmitFunction(a, {}, "'text~' $f .text + '~' + $f .text .length + '~' + 1 1 $f .text 'charCodeAt' call + '~' + "
                        "2 1 $f .text 'charCodeAt' call + 1 'trace' callf pop");
    EmitWords(a, "set 'ready' 1 'trace' callf pop");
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
    std::string Selection(const std::string& name) {
        const std::string file = dir_.path + "/selection-out.txt";
        Child reader;
        if (!reader.Start({"/bin/sh", "-c", "/usr/bin/xclip -selection " + name + " -o > " + file},
                          {"DISPLAY=" + XServer::Get().name}) ||
            reader.Wait() != 0)
            return "<xclip failed>";
        std::vector<uint8_t> bytes = ReadFile(file.c_str());
        return std::string(bytes.begin(), bytes.end());
    }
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
        const std::string file = dir_.Write("selection-in.txt", std::vector<uint8_t>(text.begin(), text.end()));
        const Atom atom = XInternAtom(display_, name == "primary" ? "PRIMARY" : "CLIPBOARD", False);
        const Window before = XGetSelectionOwner(display_, atom);
        ASSERT_TRUE(owner->Start({"/usr/bin/xclip", "-quiet", "-selection", name, "-i", file},
                                 {"DISPLAY=" + XServer::Get().name}));
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            const Window now = XGetSelectionOwner(display_, atom);
            return now != 0 && now != before;
        })) << "xclip took the " << name;
    }
    // The next line that tells of the field's text.
    std::string NextText() {
        for (std::string line; (line = player_.Line()) != "";)
            if (line.rfind("text ", 0) == 0) return line;
        return "(no text line)";
    }

    Child player_;
    Window window_ = 0;
};

// A character beyond the basic plane pasted from the clipboard (Ctrl+V), pasted from the primary selection
// (the middle button) or typed (xdotool sends it whole; the field takes its two units as two characters
// typed, a change each) is one character of two UTF-16 units in the field, and the field's text copied
// (Ctrl+A, Ctrl+C) reaches the clipboard and the primary selection as the same bytes of UTF-8. The paste
// used to give U+FFFD, and the copy each surrogate encoded on its own.
TEST_F(DesktopTextWindow, ACharacterBeyondTheBasicPlaneCrossesWhole) {
    NoKeyRepeat noRepeat(display_);
    // Bound for good before the player starts (xdotool's own binding of the moment may be gone when the
    // player reads the key).
    ASSERT_TRUE(BindKeysym(display_, 0x1000000 + 0x1F600));
    Child::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--trace", "--mute", dir_.Write("field.tvx", FieldMovie())}, Env(),
                              options));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_.Errors();
    ASSERT_EQ(player_.Line(), "ready");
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
         {"text A 1 NaN NaN", "text A" + kReplacement + " 2 55357 NaN", "text A" + kFace + " 3 55357 56832",
          "text A" + kFace + "B 4 55357 56832"}},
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

}  // namespace
