// The application's accelerators as a person uses them: keys typed into the player's window (xdotool
// under the test's own Xvfb) run their commands, and a movie that traps all keys hears them instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "host/MenuBarStrip.h"
#include "host/MenuView.h"
#include "host/WindowRig.h"

using namespace windowrig;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

namespace {

constexpr int kStageWidth = 200, kStageHeight = 150;
constexpr uint32_t kBackground = 0xC03020;

// A red stage whose Key listener traces each key's code; "ready" once it listens. Trapping all keys first
// when asked.
std::vector<uint8_t> KeyTracingMovie(bool trap) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ActionAssembler a;
    if (trap) {
        a.PushString("TVCommand:trapallkeys").PushString("true");
        a.GetUrlFromStack(0);
    }
    tvx::builder::EmitWords(a, "stop 'k' 0 makeObject setvar $k 'onKeyDown'");
    tvx::builder::EmitFunction(a, {}, "'key:' 0 $Key 'getCode' call + 1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set $k 1 $Key 'addListener' call pop 'ready' 1 'trace' callf pop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

class ShellKeys : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    // Starts the player on the movie, waits for its picture and gives its window the keyboard.
    void Open(const std::vector<uint8_t>& bytes) {
        Child::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--trace", dir_.Write("keys.tvx", bytes)}, Env(), options));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        ASSERT_EQ(player_.Line(), "ready");
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                                   [](const Screenshot& s) { return s.At(20, 20) == kBackground; }));
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    }
    bool Size(int* width, int* height) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window_, &attributes)) return false;
        *width = attributes.width;
        *height = attributes.height;
        return true;
    }
    Child player_;
    Window window_ = 0;
};

TEST_F(ShellKeys, CtrlWPaintsWhiteAndCtrlQExitsWithZero) {
    Open(KeyTracingMovie(false));
    ASSERT_TRUE(XdoTool({"key", "ctrl+w"}));
    // White under the menu bar, which a window without a movie shows all the time.
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
        for (int y = tvx::MenuBarStrip::kHeight; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                if (s.At(x, y) != 0xFFFFFF) return false;
        return !s.pixels.empty() && s.At(s.width - 5, 5) == tvx::MenuBarStrip::kBackground &&
               s.At(s.width - 5, tvx::MenuBarStrip::kHeight - 1) == tvx::MenuBarStrip::kLine;
    })) << "the closed movie's window is not white under the bar";
    EXPECT_EQ(shot.width, kStageWidth);
    EXPECT_EQ(shot.height, kStageHeight);
    ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
    EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
}

TEST_F(ShellKeys, CtrlFFillsTheScreenAndEscapeGivesTheWindowBack) {
    Open(KeyTracingMovie(false));
    const Screen* screen = DefaultScreenOfDisplay(display_);
    ASSERT_TRUE(XdoTool({"key", "ctrl+f"}));
    // The movie hears Control go down, not the accelerator's letter.
    EXPECT_EQ(player_.Line(), "key:17");
    int width = 0, height = 0;
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        return Size(&width, &height) && width == WidthOfScreen(screen) && height == HeightOfScreen(screen);
    })) << width << "x" << height;
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Size(&width, &height) && width == kStageWidth && height == kStageHeight; }))
        << width << "x" << height;
    // Escape in a window is the movie's: it hears it, and nothing else happens.
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    EXPECT_EQ(player_.Line(), "key:27");
    EXPECT_TRUE(Size(&width, &height) && width == kStageWidth && height == kStageHeight);
}

TEST_F(ShellKeys, TrappedKeysReachTheMovieInstead) {
    Open(KeyTracingMovie(true));
    // Control first (17), then the letter: the movie hears both, and the program neither closes nor ends.
    ASSERT_TRUE(XdoTool({"key", "ctrl+w"}));
    EXPECT_EQ(player_.Line(), "key:17");
    EXPECT_EQ(player_.Line(), "key:87");
    ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
    EXPECT_EQ(player_.Line(), "key:17");
    EXPECT_EQ(player_.Line(), "key:81");
    Screenshot shot;
    ASSERT_TRUE(TakeScreenshot(display_, window_, &shot));
    EXPECT_EQ(shot.At(20, 20), kBackground);
    EXPECT_FALSE(player_.Ended());
}

// The strip of the menu bar over the stage: its background right of the titles and its bottom line.
bool ShowsBar(const Screenshot& s) {
    return !s.pixels.empty() && s.At(s.width - 5, 5) == tvx::MenuBarStrip::kBackground &&
           s.At(s.width - 5, tvx::MenuBarStrip::kHeight - 1) == tvx::MenuBarStrip::kLine;
}

// Rows of the stage below the strip, as the movie drew them.
bool StageBelowBar(const Screenshot& s) {
    for (int y = tvx::MenuBarStrip::kHeight; y < s.height; y += 7)
        for (int x = 0; x < s.width; x += 7)
            if (s.At(x, y) != kBackground) return false;
    return !s.pixels.empty();
}

TEST_F(ShellKeys, F10AndAltFShowTheBarOverTheStageAndEscapeRemovesIt) {
    Open(KeyTracingMovie(false));
    for (const char* key : {"F10", "alt+f"}) {
        ASSERT_TRUE(XdoTool({"key", key}));
        Screenshot shot;
        // The menu's popup covers the stage below the strip; the strip itself is the window's.
        EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ShowsBar))
            << key << std::hex << " " << shot.At(shot.width - 5, 5) << " " << shot.At(shot.width - 5, 19) << " "
            << shot.At(4, 3);
        // The window keeps the stage's size: the bar lies over the stage.
        EXPECT_EQ(shot.width, kStageWidth) << key;
        EXPECT_EQ(shot.height, kStageHeight) << key;
        // The lit title "File" at the left.
        EXPECT_EQ(shot.At(4, 3), tvx::MenuView::kHighlight) << key;
        ASSERT_TRUE(XdoTool({"key", "Escape"}));
        EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
            for (int x = 0; x < s.width; x += 5)
                if (s.At(x, 5) != kBackground) return false;
            return StageBelowBar(s);
        })) << key;
    }
    // F10, F and the Escapes did not reach the movie (Alt itself did, as a key of its own); Escape
    // closed the menus only.
    EXPECT_EQ(player_.Line(), "key:18");
    ASSERT_TRUE(XdoTool({"key", "x"}));
    EXPECT_EQ(player_.Line(), "key:88");
    EXPECT_FALSE(player_.Ended());
}

TEST_F(ShellKeys, WithoutAMovieTheBarStaysAndItsRecentEntryOpensTheMovie) {
    // Two remembered movies; the player started with none.
    const std::string first = dir_.Write("first.tvx", KeyTracingMovie(false));
    const std::string second = dir_.Write("second.tvx", KeyTracingMovie(true));
    const std::string folder = home_.ConfigHome() + "/tvxplayer";
    mkdir(folder.c_str(), 0700);
    if (std::FILE* f = std::fopen((folder + "/registry").c_str(), "w")) {
        std::fprintf(f, "Software\\Brambletun\\TavroPlayer\\RecentMovie1=%s\n", second.c_str());
        std::fprintf(f, "Software\\Brambletun\\TavroPlayer\\RecentMovie2=%s\n", first.c_str());
        std::fclose(f);
    }
    Child::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--trace"}, Env(), options));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_.Errors();
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ShowsBar));
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    // A click on "File", then the entry's number.
    ASSERT_TRUE(XdoTool({"mousemove", "--window", std::to_string(window_), "12", "10", "click", "1"}));
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                               [](const Screenshot& s) { return s.At(4, 3) == tvx::MenuView::kHighlight; }));
    ASSERT_TRUE(XdoTool({"key", "2"}));
    EXPECT_EQ(player_.Line(), "ready");
    // The movie plays where the bar was: it shows only while in use now.
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
        return !s.pixels.empty() && s.At(s.width - 5, 5) == kBackground && StageBelowBar(s);
    }));
    // The opened movie is the most recent one now.
    std::FILE* f = std::fopen((folder + "/registry").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[4096];
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_EQ(std::string(line), "Software\\Brambletun\\TavroPlayer\\RecentMovie1=" + first + "\n");
}

}  // namespace
