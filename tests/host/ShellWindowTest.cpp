// The application's accelerators as a person uses them: keys typed into the player's window (xdotool
// under the test's own Xvfb) run their commands, and a movie that traps all keys hears them instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "DamagedImages.h"
#include "MovieBuilder.h"
#include "ScreenVideoEncoder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "TvvWriter.h"
#include "host/MenuBarStrip.h"
#include "host/MenuView.h"
#include "host/WindowRig.h"
#include "host/XdndSource.h"
#include "player/TagTable.h"
#include "sound/Mp3Corpus.h"
#include "support/DamagedMovies.h"
#include "support/HostileFiles.h"
#include "support/HttpTestServer.h"
#include "support/FailedLoadServers.h"
#include "support/LoopbackPeer.h"

using namespace windowrig;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::testing::Damage;
using tvx::testing::DamagedMovie;

namespace {

constexpr int kStageWidth = 200, kStageHeight = 150;
constexpr uint32_t kBackground = 0xC03020;

// A red stage whose Key listener traces each key's code; "ready" once it listens. Trapping all keys first
// when asked. Its first frame stops it; more frames only add bytes.
std::vector<uint8_t> KeyTracingMovie(bool trap, const char* ready = "ready", int frames = 1) {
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
    tvx::builder::EmitWords(a, "set $k 1 $Key 'addListener' call pop");
    a.PushString(ready);
    tvx::builder::EmitWords(a, "1 'trace' callf pop");
    movie.AddTag(12, a.Build());
    for (int i = 0; i < frames; ++i) movie.ShowFrame();
    return movie.Build();
}

// A red stage that takes the window over: the menu bar off, no scaling, the pointer hidden, all keys
// trapped when asked; "ready" then.
std::vector<uint8_t> WindowTakingMovie(bool trap) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ActionAssembler a;
    for (const char* command : {"trapallkeys", "showmenu", "allowscale"}) {
        const bool trapping = std::string(command) == "trapallkeys";
        if (trapping && !trap) continue;
        a.PushString(std::string("TVCommand:") + command).PushString(trapping ? "true" : "false");
        a.GetUrlFromStack(0);
    }
    tvx::builder::EmitWords(a, "stop 0 $Mouse 'hide' call pop 'ready' 1 'trace' callf pop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A red stage that fills the screen by its own command; "ready" then.
std::vector<uint8_t> FullScreenMovie() {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ActionAssembler a;
    a.PushString("TVCommand:fullscreen").PushString("true");
    a.GetUrlFromStack(0);
    tvx::builder::EmitWords(a, "stop 'ready' 1 'trace' callf pop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A red stage tracing the player's settings a movie may change: quality, the sound buffer, focus
// rectangles and the volume of all sounds; then changing them all when given a quality.
std::vector<uint8_t> PlayerSettingsMovie(const char* name, const char* quality = nullptr) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ActionAssembler a;
    tvx::builder::EmitWords(a, std::string("'") + name +
                                   ":' $_quality + ',' + $_soundbuftime + ',' + $_focusrect + ',' + "
                                   "0 0 'Sound' newf 'getVolume' call + 1 'trace' callf pop");
    if (quality)
        tvx::builder::EmitWords(a, std::string("'_quality' '") + quality +
                                       "' setvar '_soundbuftime' 1 setvar '_focusrect' false setvar "
                                       "0 1 0 'Sound' newf 'setVolume' call pop");
    tvx::builder::EmitWords(a, "stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A red stage tracing how it finds the window's scaling and context menu.
std::vector<uint8_t> WindowSettingsTracingMovie() {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ActionAssembler a;
    tvx::builder::EmitWords(a, "stop 'next:' $Stage .scaleMode + ',' + $Stage .showMenu + 1 'trace' callf pop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// The lines of a file written so far (the dialogs' log: each dialog asked for, each message shown).
std::vector<std::string> LinesOf(const std::string& path) {
    std::vector<std::string> lines;
    const std::vector<uint8_t> bytes = ReadFile(path.c_str());
    const std::string text(bytes.begin(), bytes.end());
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

class ShellKeys : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    // Starts the player on the movie, waits for its picture and gives its window the keyboard.
    void Open(const std::vector<uint8_t>& bytes, const std::vector<std::string>& more = {}) {
        Child::Options options;
        options.captureOutput = true;
        std::vector<std::string> env = Env();
        env.insert(env.end(), more.begin(), more.end());
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--trace", dir_.Write("keys.tvx", bytes)}, env, options));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        ASSERT_EQ(player_.Line(), "ready");
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                                   [](const Screenshot& s) { return s.At(20, 20) == kBackground; }));
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    }
    // Where the player logs each dialog it asked for and each message it showed (see DialogAnswers).
    std::string DialogLog() const { return dir_.path + "/dialogs.log"; }
    // Writes the answers the dialogs give in turn; returns the environment that hands them to the player and
    // has it log its dialogs in DialogLog().
    std::vector<std::string> DialogAnswers(const std::string& answers) {
        const std::string path = dir_.path + "/answers";
        if (std::FILE* f = std::fopen(path.c_str(), "w")) {
            std::fputs(answers.c_str(), f);
            std::fclose(f);
        }
        return {"TVXPLAYER_DIALOG_ANSWERS=" + path, "TVXPLAYER_DIALOG_LOG=" + DialogLog()};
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

// The window a closed movie leaves: white under the menu bar, which shows all the time without a movie.
bool ClosedWindow(const Screenshot& s) {
    for (int y = tvx::MenuBarStrip::kHeight; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.At(x, y) != 0xFFFFFF) return false;
    return ShowsBar(s);
}

// The white of a closed movie's window holds when the window is drawn again at another size: it used to
// come back in the closed movie's background colour.
TEST_F(ShellKeys, AClosedMoviesWindowStaysWhiteWhenResized) {
    Open(KeyTracingMovie(false));
    ASSERT_TRUE(XdoTool({"key", "ctrl+w"}));
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ClosedWindow));
    ASSERT_TRUE(XdoTool({"windowsize", "--sync", std::to_string(window_), "260", "190"}));
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
        return s.width == 260 && s.height == 190 && ClosedWindow(s);
    })) << shot.width << "x" << shot.height << std::hex << " " << shot.At(20, 30) << " " << shot.At(250, 180);
}

// What a movie did to the window ends with it. Closed (Ctrl+W), it leaves the bar over the white window;
// the next movie the person opens in its place (dropped here) starts with the window's own settings
// (scaled, the full context menu, keys free), so Ctrl+W closes that one.
TEST_F(ShellKeys, AClosedMovieGivesTheWindowBackAndTheNextStartsWithItsOwnSettings) {
    Open(WindowTakingMovie(false));
    ASSERT_TRUE(XdoTool({"key", "ctrl+w"}));
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ClosedWindow))
        << "the bar is not back over the closed movie's window: " << std::hex << shot.At(shot.width - 5, 5);
    ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
    EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
    // The ended player's window may outlive it a moment: the next start must not be taken for it.
    ASSERT_TRUE(AwaitNoPlayerWindow()) << "the player's window outlived it";

    const std::string next = dir_.Write("next.tvx", WindowSettingsTracingMovie());
    Open(WindowTakingMovie(true));
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 50, 50, &x, &y, &child);
    ASSERT_TRUE(DropFileOn(XServer::Get().name.c_str(), window_, x, y, "file://" + next, kPatienceMs));
    EXPECT_EQ(player_.Line(), "next:showAll,true");
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    ASSERT_TRUE(XdoTool({"key", "ctrl+w"}));
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ClosedWindow))
        << "Ctrl+W did not close the movie opened in place of one that trapped the keys: " << std::hex
        << shot.At(20, 30);
}

// Full screen a movie asked for ends with it: closed (Ctrl+W) or replaced by a movie the person opens, the
// window comes back at its size, with the bar a window without a movie shows. It used to stay full screen,
// white and without the bar.
TEST_F(ShellKeys, FullScreenAMovieAskedForEndsWhenItIsClosedOrReplaced) {
    const std::string next = dir_.Write("next.tvx", KeyTracingMovie(false, "next"));
    const Screen* screen = DefaultScreenOfDisplay(display_);
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a dropped movie" : "closed by Ctrl+W");
        Open(FullScreenMovie());
        int width = 0, height = 0;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            return Size(&width, &height) && width == WidthOfScreen(screen) && height == HeightOfScreen(screen);
        })) << width << "x" << height;
        Screenshot shot;
        if (replaced) {
            int x = 0, y = 0;
            Window child;
            XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 50, 50, &x, &y, &child);
            ASSERT_TRUE(DropFileOn(XServer::Get().name.c_str(), window_, x, y, "file://" + next, kPatienceMs));
            EXPECT_EQ(player_.Line(), "next");
            EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
                return !s.pixels.empty() && s.width == kStageWidth && s.height == kStageHeight &&
                       StageBelowBar(s) && s.At(s.width - 5, 5) == kBackground;
            })) << "the next movie is not in a window of its stage's size: " << shot.width << "x" << shot.height;
        } else {
            ASSERT_TRUE(XdoTool({"key", "ctrl+w"}));
            EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
                return s.width == kStageWidth && s.height == kStageHeight && ClosedWindow(s);
            })) << "the closed movie's window is not back, white under the bar: " << shot.width << "x" << shot.height
                << std::hex << " " << shot.At(shot.width - 5, 5) << " " << shot.At(20, 30) << " "
                << shot.At(kStageWidth / 2, kStageHeight - 10);
        }
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
        ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
        EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        ASSERT_TRUE(AwaitNoPlayerWindow()) << "the player's window outlived it";
    }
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

// A movie file dropped on the window opens and is remembered; a projector takes no drops (its window is
// no drop target).
TEST_F(ShellKeys, ADroppedMovieOpensAndAProjectorTakesNoDrop) {
    const std::string dropped = dir_.Write("dropped movie.tvx", KeyTracingMovie(false, "dropped"));
    const std::string uri = "file://" + dir_.path + "/dropped%20movie.tvx";
    Open(KeyTracingMovie(false));
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 50, 50, &x, &y, &child);
    ASSERT_TRUE(DropFileOn(XServer::Get().name.c_str(), window_, x, y, uri, kPatienceMs));
    EXPECT_EQ(player_.Line(), "dropped");
    // Remembered as it opens (the movie may trace before the list is written).
    const std::string registry = home_.ConfigHome() + "/tvxplayer/registry";
    const std::string top = "Software\\Brambletun\\TavroPlayer\\RecentMovie1=" + dropped + "\n";
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        const std::vector<uint8_t> bytes = ReadFile(registry.c_str());
        return std::string(bytes.begin(), bytes.end()).find(top) != std::string::npos;
    }));
    ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
    EXPECT_EQ(player_.Wait(), 0);

    // The same movie as a projector: the drop is taken, and nothing opens.
    std::vector<uint8_t> projector = ReadFile(TVXPLAYER_PATH);
    const std::vector<uint8_t> movie = KeyTracingMovie(false, "projected");
    projector.insert(projector.end(), movie.begin(), movie.end());
    for (uint32_t word : {0xFA123456u, uint32_t(movie.size())})
        for (int i = 0; i < 4; ++i) projector.push_back(uint8_t(word >> (8 * i)));
    const std::string path = dir_.Write("projector", projector);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    Child::Options options;
    options.captureOutput = true;
    Child own;
    ASSERT_TRUE(own.Start({path, "--trace"}, Env(), options));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u);
    EXPECT_EQ(own.Line(), "projected");
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 50, 50, &x, &y, &child);
    const DropAnswer answer = DropOn(XServer::Get().name.c_str(), window_, x, y, uri, kPatienceMs);
    EXPECT_EQ(answer, DropAnswer::kNotAware);
    // A key the movie hears after the drop: nothing else came before it.
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    ASSERT_TRUE(XdoTool({"key", "x"}));
    EXPECT_EQ(own.Line(), "key:88");
}

// A dropped location opens as File > Open opens it, and its source learns whether it was taken: an http URL
// (no request was made), a file URL of "localhost" or of this machine's name (nothing happened) open; a file
// that is no movie is refused, and told as Open tells it, the movie playing playing on. Each was answered as
// taken.
TEST_F(ShellKeys, DroppedUrlsOpenAndWhatCannotOpenIsRefused) {
    const std::vector<uint8_t> served = KeyTracingMovie(false, "http");
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        if (request.path != "/small.tvx") return tvx::test::HttpReply::WithStatus(404);
        return tvx::test::HttpReply::Ok(std::string(served.begin(), served.end()));
    });
    ASSERT_TRUE(server.Start());
    char machine[256] = {};
    ASSERT_EQ(gethostname(machine, sizeof machine - 1), 0);
    dir_.Write("local.tvx", KeyTracingMovie(false, "localhost"));
    dir_.Write("named.tvx", KeyTracingMovie(false, "named"));
    const std::string notes = dir_.Write("notes.txt", {'n', 'o', ' ', 'm', 'o', 'v', 'i', 'e', '\n'});
    struct Case {
        std::string location;
        const char* traced;  // the dropped movie's first line; null: refused
    };
    const Case cases[] = {
        {server.Url("/small.tvx"), "http"},
        {"file://localhost" + dir_.path + "/local.tvx", "localhost"},
        {"file://" + std::string(machine) + dir_.path + "/named.tvx", "named"},
        {"file://" + notes, nullptr},
    };
    std::vector<std::string> env = DialogAnswers("button 1\n");
    env.insert(env.end(), {"no_proxy=*", "NO_PROXY=*"});
    Open(KeyTracingMovie(false), env);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 50, 50, &x, &y, &child);
        const DropAnswer answer = DropOn(XServer::Get().name.c_str(), window_, x, y, c.location, kPatienceMs);
        const DropAnswer wanted = c.traced != nullptr ? DropAnswer::kTaken : DropAnswer::kRefused;
        EXPECT_EQ(answer, wanted);
        if (c.traced != nullptr) {
            if (answer == wanted) {
                EXPECT_EQ(player_.Line(), c.traced) << player_.Errors();
            }
            continue;
        }
        std::vector<std::string> lines;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return !(lines = LinesOf(DialogLog())).empty() || player_.Ended(); }))
            << "the refusal is told";
        ASSERT_FALSE(player_.Ended()) << player_.Errors();
        EXPECT_NE(lines[0].find("The movie could not be opened."), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(notes + ": "), std::string::npos) << lines[0];
        // The movie playing plays on and hears the next key.
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
        ASSERT_TRUE(XdoTool({"key", "x"}));
        EXPECT_EQ(player_.Line(), "key:88") << player_.Errors();
    }
}

// A drop is opened or refused alike whether its source sends its messages to the window's proxy or to the
// window itself, ignoring the proxy: a movie's file URL opens and is taken; a file that is not there and a
// URL of a scheme the player does not load are refused, and told.
TEST_F(ShellKeys, ADropOnTheWindowItselfOpensOrIsRefusedAsOneThroughItsProxy) {
    struct Case {
        DropRoad road;
        std::string location;
        const char* traced;  // the dropped movie's first line; null: refused
        const char* told;    // why a refused one did not open
    };
    std::vector<Case> cases;
    for (const DropRoad road : {DropRoad::kWindow, DropRoad::kProxy}) {
        const char* traced = road == DropRoad::kWindow ? "window" : "proxy";
        dir_.Write(std::string(traced) + ".tvx", KeyTracingMovie(false, traced));
        cases.push_back({road, "file:///does/not/exist", nullptr, "/does/not/exist: No such file or directory"});
        cases.push_back({road, "gopher://x/y", nullptr, "gopher://x/y: the player does not load gopher URLs"});
        cases.push_back({road, "file://" + dir_.path + "/" + traced + ".tvx", traced, nullptr});
    }
    std::string answers;
    for (const Case& c : cases)
        if (c.traced == nullptr) answers += "button 1\n";
    Open(KeyTracingMovie(false), DialogAnswers(answers));
    size_t told = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location +
                     (c.road == DropRoad::kWindow ? " on the window itself" : " through the proxy"));
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 50, 50, &x, &y, &child);
        const DropAnswer answer =
            DropOn(XServer::Get().name.c_str(), window_, x, y, c.location, kPatienceMs, c.road);
        const DropAnswer wanted = c.traced != nullptr ? DropAnswer::kTaken : DropAnswer::kRefused;
        EXPECT_EQ(answer, wanted);
        if (answer != wanted) continue;
        if (c.traced != nullptr) {
            EXPECT_EQ(player_.Line(), c.traced) << player_.Errors();
            continue;
        }
        std::vector<std::string> lines;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            return (lines = LinesOf(DialogLog())).size() > told || player_.Ended();
        })) << "the refusal is told";
        ASSERT_FALSE(player_.Ended()) << player_.Errors();
        EXPECT_NE(lines[told].find("The movie could not be opened."), std::string::npos) << lines[told];
        EXPECT_NE(lines[told].find(c.told), std::string::npos) << lines[told];
        told = lines.size();
    }
}

// File > Create Projector... (by its keys) asks where, in the movie's folder under the movie's name, and
// the projector written there plays the movie by itself; Ctrl+O opens the location typed into Open.
TEST_F(ShellKeys, TheMenusDialogsCreateAProjectorAndOpenALocation) {
    const std::string made = dir_.path + "/made projector";
    const std::string other = dir_.Write("other.tvx", KeyTracingMovie(false, "other"));
    const std::string log = DialogLog();
    const std::vector<std::string> dialogs = DialogAnswers("choose " + made + "\ntext " + other + "\n");
    Open(KeyTracingMovie(false), dialogs);
    ASSERT_TRUE(XdoTool({"key", "F10"}));
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ShowsBar));
    ASSERT_TRUE(XdoTool({"key", "r"}));
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return access(made.c_str(), X_OK) == 0; })) << player_.Errors();
    std::string request;
    if (std::FILE* f = std::fopen(log.c_str(), "r")) {
        char line[4096];
        if (std::fgets(line, sizeof line, f)) request = line;
        std::fclose(f);
    }
    EXPECT_NE(request.find("\"Create Projector\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"keys\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"" + dir_.path + "\""), std::string::npos) << request;

    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    // Control reaches the movie as a key of its own; O is the accelerator's.
    EXPECT_EQ(player_.Line(), "key:17");
    EXPECT_EQ(player_.Line(), "other");

    Child projector;
    Child::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(projector.Start({made, "--headless", "--mute", "--trace", "--frames", "2"}, Env(), options));
    EXPECT_EQ(projector.Line(), "ready");
    EXPECT_EQ(projector.Wait(), 0) << projector.Errors();
}

// A location typed into Open that names no file of this machine (a file URL with another host) is told
// in the message a missing file gets; it used to be dropped without a word. The movie plays on.
TEST_F(ShellKeys, AFileUrlOfAnotherMachineIsTold) {
    const std::string location = "file://elsewhere/movies/m.tvx";
    const std::string log = DialogLog();
    const std::vector<std::string> dialogs = DialogAnswers("text " + location + "\nbutton 1\n");
    Open(KeyTracingMovie(false), dialogs);
    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    std::vector<std::string> lines;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        lines = LinesOf(log);
        return lines.size() >= 2;
    })) << "no message; " << player_.Errors();
    EXPECT_NE(lines[1].find("\"kind\":\"message\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("The movie could not be opened."), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(location + ": not a file URL of this machine"), std::string::npos) << lines[1];
    // Control reached the movie as a key of its own; the movie plays on and hears keys.
    EXPECT_EQ(player_.Line(), "key:17");
    ASSERT_TRUE(XdoTool({"key", "x"}));
    EXPECT_EQ(player_.Line(), "key:88");
}

// A message's long word wraps inside the word: the could-not-open message of a URL without spaces typed into
// File > Open (a file that is not there) lies whole on the screen, headline and OK button too, and shows the
// whole URL. Of 150 characters it was 1,298 pixels wide on a screen of 1,280; of 3,027, 23,599 pixels.
TEST_F(ShellKeys, AMessagesLongWordWrapsWithinTheScreen) {
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed (scripts/install-deps)";
    const std::string dump = dir_.path + "/widgets";
    dir_.files.push_back(dump);
    Open(KeyTracingMovie(false), WidgetDumpEnv(dump));
    if (HasFatalFailure()) return;
    NoKeyRepeat noRepeat(display_);
    const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
    const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
    auto focus = [&] {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused;
    };
    // The message: a shown window of the player's title other than the player's own.
    auto message = [&] {
        Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes a{};
            if (children[i] != window_ && WindowTitle(display_, children[i]) == "Brambletun Tavro Player 8" &&
                XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
        }
        if (children != nullptr) XFree(children);
        return found;
    };
    auto shows = [&](const std::string& type, const std::string& part) {
        for (const std::vector<std::string>& f : ShownWidgets(dump))
            if (f.size() == 2 && f[0] == type && f[1].find(part) != std::string::npos) return true;
        return false;
    };
    for (const size_t length : {size_t(150), size_t(3027)}) {
        SCOPED_TRACE(std::to_string(length) + " characters");
        std::string url = "file://" + dir_.path + "/";
        const std::string name(length - url.size(), 'm');
        url += name;
        // Pasted: typed, 3,027 keys would take a while.
        Child owner;
        ASSERT_TRUE(OfferSelection(&owner, &dir_, url)) << "xclip took the clipboard";
        std::remove(dump.c_str());
        ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
        Window open = 0;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            open = FindWindowTitled(display_, DefaultRootWindow(display_), "Open");
            return open != 0 && focus() == open && shows("GtkEntry", "");
        })) << "Ctrl+O opens the Open dialog, which takes the keyboard";
        ASSERT_TRUE(XdoTool({"key", "ctrl+v"}));
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return shows("GtkEntry", url); })) << "the URL pasted";
        ASSERT_TRUE(XdoTool({"key", "Return"}));
        Window told = 0;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            return (told = message()) != 0 && shows("GtkLabel", "The movie could not be opened.") &&
                   shows("GtkLabel", name);
        })) << "the message shows the whole URL";
        int x = 0, y = 0;
        Window child = 0;
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(display_, told, &a));
        XTranslateCoordinates(display_, told, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        EXPECT_TRUE(x >= 0 && y >= 0 && x + a.width <= screenWidth && y + a.height <= screenHeight)
            << a.width << "x" << a.height << " at " << x << "," << y << " on a screen of " << screenWidth << "x"
            << screenHeight;
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(told)}));
        ASSERT_TRUE(XdoTool({"key", "Return"}));
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return message() == 0; })) << "OK closes the message";
        // The next owner may get the window number this one had: it goes from the server first.
        owner.Signal(SIGTERM);
        owner.Wait();
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return ClipboardOwner() == 0; })) << "xclip let the clipboard go";
    }
}

// A projector that cannot be written where the person chose (a folder that is not there, a folder's own
// name, the playing movie's file, a file its mode lets no one write) is told in a message naming the file
// and why, and nothing is written: it used to go to standard error only, so that the person saw nothing at
// all, and the read-only file was replaced by the projector (made executable). The player plays on.
TEST_F(ShellKeys, AProjectorThatCannotBeWrittenIsTold) {
    const std::string movie = dir_.path + "/keys.tvx";
    mkdir((dir_.path + "/folder").c_str(), 0700);
    const std::string readOnly = dir_.Write("read-only", {'o', 'l', 'd'});
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    struct Case {
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {dir_.path + "/gone/made", "No such file or directory"},
        {dir_.path + "/folder", "Is a directory"},
        {movie, "is the program or the movie itself"},
        {readOnly, "Permission denied"},
    };
    std::string answers;
    for (const Case& c : cases) answers += "choose " + c.path + "\nbutton 1\n";
    const std::string log = DialogLog();
    const std::vector<std::string> dialogs = DialogAnswers(answers);
    const std::vector<uint8_t> bytes = KeyTracingMovie(false);
    Open(bytes, dialogs);
    ASSERT_EQ(ReadFile(movie.c_str()), bytes) << "the movie played is " << movie;
    auto logLines = [&] { return LinesOf(log); };
    size_t expected = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(XdoTool({"key", "F10"}));
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ShowsBar));
        ASSERT_TRUE(XdoTool({"key", "r"}));
        expected += 2;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return logLines().size() >= expected; }))
            << c.path << ": " << player_.Errors();
        const std::string message = logLines()[expected - 1];
        EXPECT_NE(message.find("\"kind\":\"message\""), std::string::npos) << message;
        EXPECT_NE(message.find("The projector could not be written."), std::string::npos) << message;
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
        EXPECT_FALSE(player_.Ended()) << player_.Errors();
    }
    EXPECT_NE(access((dir_.path + "/gone").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(movie.c_str()), bytes) << "the movie is as it was";
    EXPECT_EQ(ReadFile(readOnly.c_str()), (std::vector<uint8_t>{'o', 'l', 'd'})) << "the read-only file is as it was";
    struct stat st {};
    EXPECT_TRUE(stat(readOnly.c_str(), &st) == 0 && (st.st_mode & 07777) == 0444) << std::oct << st.st_mode;
    // Nothing was left beside the chosen names (the writer's temporary file is the name and a suffix).
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path + "/folder"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path + "/folder"));
    for (const auto& e : std::filesystem::directory_iterator(dir_.path)) {
        const std::string name = e.path().filename().string();
        EXPECT_NE(name.rfind("folder.", 0), 0u) << name;
        EXPECT_NE(name.rfind("keys.tvx.", 0), 0u) << name;
        EXPECT_NE(name.rfind(".read-only.", 0), 0u) << name;
    }
    // The movie still plays and hears keys.
    ASSERT_TRUE(XdoTool({"key", "x"}));
    EXPECT_EQ(player_.Line(), "key:88");
}

// A projector written over a file keeps the file's permission bits: a projector kept private (0700)
// stays private, and still plays its movie. It became 0755, readable and runnable by everyone.
TEST_F(ShellKeys, AProjectorOverAFileKeepsItsPermissions) {
    const std::string made = dir_.Write("private projector", {'o', 'l', 'd'});
    ASSERT_EQ(chmod(made.c_str(), 0700), 0);
    Open(KeyTracingMovie(false), DialogAnswers("choose " + made + "\n"));
    ASSERT_TRUE(XdoTool({"key", "F10"}));
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ShowsBar));
    ASSERT_TRUE(XdoTool({"key", "r"}));
    // Whole once the program's bytes and the movie's are there, with the trailer.
    const uintmax_t whole = std::filesystem::file_size(TVXPLAYER_PATH) + std::filesystem::file_size(dir_.path + "/keys.tvx") + 8;
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        std::error_code error;
        return std::filesystem::file_size(made, error) == whole;
    })) << player_.Errors();
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << st.st_mode;
    Child projector;
    Child::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(projector.Start({made, "--headless", "--mute", "--trace", "--frames", "2"}, Env(), options));
    EXPECT_EQ(projector.Line(), "ready");
    EXPECT_EQ(projector.Wait(), 0) << projector.Errors();
}

// A movie of 1,350 bytes of a 400x300 stage whose first frame ends near its end, served by half (as a server
// serves a file cut short): plain, or compressed.
std::vector<uint8_t> HalfServedMovie(bool packed) {
    auto build = [](size_t filler, bool compressed) {
        MovieBuilder movie;
        movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(400, 300).SetCompressed(compressed);
        std::vector<uint8_t> bytes(filler);
        std::mt19937 random(77);
        for (uint8_t& b : bytes) b = uint8_t(random());
        movie.AddTag(77, bytes, true);
        movie.ShowFrame();
        return movie.Build();
    };
    std::vector<uint8_t> whole = build(1350 - build(0, false).size(), packed);
    whole.resize(whole.size() / 2);
    return whole;
}

// A file or location the person opens that cannot be played is told in a message (which one, and why), and
// the movie playing plays on at its size, hearing its keys: it used to be closed for it first, the window
// left white and empty (what was typed into the movie gone, File > Close grey), and a truncated movie had
// the window take its stage's size. A file is refused as the command line refuses it; a location by its
// response: an HTTP error, a body that is no movie, a connection cut before the first byte, a movie that
// ends (or whose declared length ends) before its first frame is whole, an image that cannot be decoded
// whole. None of them goes into the recent list. A movie served in pieces of 4 bytes (its header in two)
// still takes the window's place.
TEST_F(ShellKeys, AMovieThatCannotBeOpenedIsToldAndTheMoviePlayingPlaysOn) {
    // Plain, and compressed, whose first frame is judged on what its half inflates to (zlib's own count).
    const std::vector<uint8_t> half = HalfServedMovie(false);
    ASSERT_EQ(half.size(), 675u);
    ASSERT_EQ(half[4] | half[5] << 8, 1350);
    const std::vector<uint8_t> packedHalf = HalfServedMovie(true);
    ASSERT_EQ(packedHalf[4] | packedHalf[5] << 8, 1350);
    uint8_t inflated[1350];
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(packedHalf.data() + 8);
    z.avail_in = uInt(packedHalf.size() - 8);
    z.next_out = inflated;
    z.avail_out = sizeof inflated - 8;
    inflate(&z, Z_NO_FLUSH);
    const std::string packedWhy = "truncated movie: " + std::to_string(8 + z.total_out) + " of 1350 bytes";
    inflateEnd(&z);
    std::vector<uint8_t> cut = KeyTracingMovie(false);
    cut.resize(cut.size() - 8);
    // A truncated movie of another stage size: refused before it sizes the window.
    MovieBuilder large;
    large.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(400, 300);
    for (int i = 0; i < 4; ++i) large.ShowFrame();
    std::vector<uint8_t> largeCut = large.Build();
    largeCut.resize(largeCut.size() - 3);
    const std::vector<uint8_t> other = KeyTracingMovie(false, "other");
    // A first tag header that cannot be read: the first frame never comes (the command line's words for the
    // file: its header is corrupt).
    MovieBuilder badTagMovie;
    badTagMovie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(400, 300);
    badTagMovie.AddRaw({0x3F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    badTagMovie.ShowFrame();
    const std::vector<uint8_t> badTag = badTagMovie.Build();
    const std::vector<tvx::testing::DamagedImage> images = tvx::testing::DamagedImages();
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        for (const tvx::testing::DamagedImage& image : images)
            if (request.path == "/" + image.name)
                return tvx::test::HttpReply::Ok(std::string(image.cut.begin(), image.cut.end()));
        if (request.path == "/half.tvx" || request.path == "/held.tvx") {
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(half.begin(), half.end()));
            // The rest is never sent: the length it declares tells already that the first frame cannot come.
            if (request.path == "/held.tvx") reply.trickleBytes = reply.holdAfter = 100;
            return reply;
        }
        if (request.path == "/badtag.tvx")
            return tvx::test::HttpReply::Ok(std::string(badTag.begin(), badTag.end()));
        if (request.path == "/packed.tvx")
            return tvx::test::HttpReply::Ok(std::string(packedHalf.begin(), packedHalf.end()));
        if (request.path == "/notes.tvx")
            return tvx::test::HttpReply::Ok("<html>no movie here</html>", "text/html");
        if (request.path == "/cut.tvx") {
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(other.begin(), other.end()));
            reply.cutAfter = 0;
            return reply;
        }
        if (request.path == "/other.tvx") {
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(other.begin(), other.end()));
            reply.trickleBytes = 4;
            return reply;
        }
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    struct Case {
        std::string path;
        std::string why;
    };
    const std::string unknownHost(64, 'a');
    std::vector<Case> cases = {
        {dir_.path + "/gone.tvx", "No such file or directory"},
        {dir_.path + "/folder.tvx", "Is a directory"},
        {dir_.Write("notes.tvx", {'h', 'e', 'l', 'l', 'o', '!', '\n', '\n'}), "not a TVX movie"},
        {dir_.Write("short.tvx", {'X', 'V', 'T', 8}), "truncated file header"},
        // Told as the command line tells it.
        {dir_.Write("empty.tvx", std::vector<uint8_t>()), "empty file"},
        {dir_.Write("cut.tvx", cut), "truncated movie"},
        {dir_.Write("large cut.tvx", largeCut), "truncated movie"},
        // A video file whose tags cannot be read: its movie would be a blank stage.
        {dir_.Write("blank.tvv", tvx::testing::DamagedVideoFile(tvx::testing::VideoDamage::kEveryTagSizeAll)),
         "damaged video file: no picture or sound can be reached"},
        // A program (the player itself) named as a sound: stretches of it pass the loader's test for one.
        {dir_.Write("program.mp3", ReadFile(TVXPLAYER_PATH)), "not a TVX movie"},
        {server.Url("/gone.tvx"), "HTTP status 404"},
        {server.Url("/notes.tvx"), "not a TVX movie"},
        {server.Url("/cut.tvx"), "the connection ended after 0 of " + std::to_string(other.size()) + " bytes"},
        // One label of 64 letters, more than a name server query carries: refused without asking one.
        {"http://" + unknownHost + "/m.tvx", "host '" + unknownHost + "' not found"},
        // Cut short before its first frame is whole: told as the command line tells it, the window as it was.
        {server.Url("/half.tvx"), "truncated movie: 675 of 1350 bytes"},
        {server.Url("/held.tvx"), "truncated movie: 675 of 1350 bytes"},
        {server.Url("/packed.tvx"), packedWhy},
        {server.Url("/badtag.tvx"), "corrupt movie header"},
    };
    // An image that cannot be decoded whole, by its path and by its URL.
    for (const tvx::testing::DamagedImage& image : images) {
        ASSERT_TRUE(image.decodes(image.whole)) << image.name;
        ASSERT_FALSE(image.decodes(image.cut)) << image.name;
        const std::string why =
            std::string("damaged ") + image.kind + " image: its picture cannot be decoded whole";
        cases.push_back({dir_.Write(image.name, image.cut), why});
        cases.push_back({server.Url("/" + image.name), why});
    }
    ASSERT_EQ(mkdir((dir_.path + "/folder.tvx").c_str(), 0700), 0);
    dir_.files.push_back(dir_.path + "/folder.tvx");  // removed as the files are
    std::string answers;
    for (const Case& c : cases) answers += "text " + c.path + "\nbutton 1\n";
    const std::string log = DialogLog();
    std::vector<std::string> env = DialogAnswers(answers + "text " + server.Url("/other.tvx") + "\n");
    env.insert(env.end(), {"no_proxy=*", "NO_PROXY=*"});
    Open(KeyTracingMovie(false), env);
    int width = 0, height = 0;
    ASSERT_TRUE(Size(&width, &height));
    auto logLines = [&] { return LinesOf(log); };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
        // Control reaches the movie as a key of its own; O is the accelerator's.
        EXPECT_EQ(player_.Line(), "key:17") << player_.Errors();
        expected += 2;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return logLines().size() >= expected || player_.Ended(); }))
            << player_.Errors();
        ASSERT_FALSE(player_.Ended()) << player_.Errors();
        // The chooser offers video files beside movies.
        EXPECT_NE(logLines()[expected - 2].find("[\"Brambletun Tavro video\",\"*.tvv\"]"), std::string::npos)
            << logLines()[expected - 2];
        const std::string message = logLines()[expected - 1];
        EXPECT_NE(message.find("\"kind\":\"message\""), std::string::npos) << message;
        EXPECT_NE(message.find("The movie could not be opened."), std::string::npos) << message;
        EXPECT_NE(message.find(c.path + ": " + c.why), std::string::npos) << message;
        // The movie plays on at its size and hears the next key.
        ASSERT_TRUE(XdoTool({"key", "x"}));
        EXPECT_EQ(player_.Line(), "key:88") << player_.Errors();
        Screenshot shot;
        EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                                   [&](const Screenshot& s) {
                                       return s.width == width && s.height == height &&
                                              s.At(kStageWidth / 2, kStageHeight - 10) == kBackground;
                                   }))
            << shot.width << "x" << shot.height << std::hex << " 0x"
            << (shot.pixels.empty() ? 0 : shot.At(kStageWidth / 2, kStageHeight - 10));
    }
    // A movie that can be opened still takes the window.
    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    EXPECT_EQ(player_.Line(), "key:17") << player_.Errors();
    EXPECT_EQ(player_.Line(), "other") << player_.Errors();
    ASSERT_TRUE(XdoTool({"key", "x"}));
    EXPECT_EQ(player_.Line(), "key:88") << player_.Errors();
    // It alone went into the recent list.
    const std::string registry = home_.ConfigHome() + "/tvxplayer/registry";
    auto listed = [&] {
        const std::vector<uint8_t> bytes = ReadFile(registry.c_str());
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        return listed().find("RecentMovie1=" + server.Url("/other.tvx") + "\n") != std::string::npos;
    })) << listed();
    for (const Case& c : cases) EXPECT_EQ(listed().find(c.path + "\n"), std::string::npos) << c.path;
}

// A red stage with an input field across it below its top, tracing "text:T" on each change of the field's
// text; "ready" then.
constexpr int kFieldTop = 60, kFieldHeight = 30;

std::vector<uint8_t> TypingMovie() {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    tvx::builder::EditTextFields field;
    field.id = 1;
    field.bounds = {0, (kStageWidth - 20) * 20, 0, kFieldHeight * 20};
    field.flags = 0x0800;  // a border, to be seen
    movie.AddTag(tvx::kTagEditText, tvx::builder::EditTextBody(field));
    tvx::builder::PlaceDesc place;
    place.depth = 1;
    place.character = 1;
    place.matrix = tvx::builder::MatrixDesc::Translate(10 * 20, kFieldTop * 20);
    place.name = "f";
    tvx::builder::AddPlace(movie, place);
    ActionAssembler a;
    tvx::builder::EmitWords(a, "stop $f 'onChanged'");
    tvx::builder::EmitFunction(a, {}, "'text:' $f .text + 1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set 'ready' 1 'trace' callf pop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A movie cut short over HTTP before its first frame, opened by its URL with File > Open or from the recent
// list (an entry whose file was cut short since), is told and leaves the movie playing as it was: the window
// at its size, and what was typed into its field still there. It used to replace the movie: the window left
// white at the broken movie's stage size, what was typed gone.
TEST_F(ShellKeys, AMovieCutShortOverHttpLeavesWhatWasTypedInPlace) {
    const std::vector<uint8_t> half = HalfServedMovie(false);
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        if (request.path != "/half.tvx") return tvx::test::HttpReply::WithStatus(404);
        return tvx::test::HttpReply::Ok(std::string(half.begin(), half.end()));
    });
    ASSERT_TRUE(server.Start());
    const std::string url = server.Url("/half.tvx");
    const std::string folder = home_.ConfigHome() + "/tvxplayer";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (std::FILE* f = std::fopen((folder + "/registry").c_str(), "w")) {
        std::fprintf(f, "Software\\Brambletun\\TavroPlayer\\RecentMovie1=%s\n", url.c_str());
        std::fclose(f);
    }
    const std::string log = DialogLog();
    // Open's dialog is given the URL; each message is answered.
    std::vector<std::string> env = DialogAnswers("text " + url + "\nbutton 1\nbutton 1\n");
    env.insert(env.end(), {"no_proxy=*", "NO_PROXY=*"});
    Open(TypingMovie(), env);
    int width = 0, height = 0;
    ASSERT_TRUE(Size(&width, &height));
    // A click in the field gives it the keyboard.
    ASSERT_TRUE(XdoTool({"mousemove", "--window", std::to_string(window_), "50", std::to_string(kFieldTop + 15),
                         "click", "1"}));
    ASSERT_TRUE(XdoTool({"type", "ab"}));
    EXPECT_EQ(player_.Line(), "text:a") << player_.Errors();
    EXPECT_EQ(player_.Line(), "text:ab") << player_.Errors();
    std::string typed = "ab";
    size_t expected = 0;
    for (const bool recent : {false, true}) {
        SCOPED_TRACE(recent ? "the recent list" : "File > Open");
        if (recent) {
            // The File menu, then the URL's entry by its number: second, after the movie playing.
            const std::string second = "Software\\Brambletun\\TavroPlayer\\RecentMovie2=" + url + "\n";
            ASSERT_TRUE(tvx::testing::WaitUntil([&] {
                const std::vector<uint8_t> bytes = ReadFile((folder + "/registry").c_str());
                return std::string(bytes.begin(), bytes.end()).find(second) != std::string::npos;
            }));
            ASSERT_TRUE(XdoTool({"key", "F10"}));
            Screenshot shot;
            ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                                       [](const Screenshot& s) { return s.At(4, 3) == tvx::MenuView::kHighlight; }));
            ASSERT_TRUE(XdoTool({"key", "2"}));
            expected += 1;
        } else {
            ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
            expected += 2;  // the chooser, then the message
        }
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return LinesOf(log).size() >= expected || player_.Ended(); }))
            << player_.Errors();
        ASSERT_FALSE(player_.Ended()) << player_.Errors();
        const std::string message = LinesOf(log)[expected - 1];
        EXPECT_NE(message.find("The movie could not be opened."), std::string::npos) << message;
        EXPECT_NE(message.find(url + ": truncated movie: 675 of 1350 bytes"), std::string::npos) << message;
        // The window as it was, the stage drawn in it.
        Screenshot shot;
        EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                                   [&](const Screenshot& s) {
                                       return s.width == width && s.height == height &&
                                              s.At(kStageWidth / 2, kStageHeight - 10) == kBackground;
                                   }))
            << shot.width << "x" << shot.height << std::hex << " 0x"
            << (shot.pixels.empty() ? 0 : shot.At(kStageWidth / 2, kStageHeight - 10));
        // The field still has the keyboard and its text: a letter typed goes after what was typed before.
        const std::string letter = recent ? "d" : "c";
        ASSERT_TRUE(XdoTool({"type", letter}));
        typed += letter;
        EXPECT_EQ(player_.Line(), "text:" + typed) << player_.Errors();
    }
}

// A URL opened from the menu whose load fails on the way is told as the command line tells it, naming what
// happened (each was told "the movie could not be loaded"), and the movie playing plays on: an https://
// URL of a plain HTTP server and an untrusted certificate (the test's own, self-signed), with the TLS
// library's reason as OpenSSL's own client finds it; a server that closes the connection without an answer;
// one that dies inside the movie's first bytes; redirects that go round in a loop, and more than 20 of them.
TEST_F(ShellKeys, AFailedLoadOpenedFromTheMenuNamesWhatHappened) {
    tvx::testing::FailedLoadServers servers(KeyTracingMovie(false, "other"), 4);
    ASSERT_TRUE(servers.Start());
    const auto& cases = servers.Cases();
    std::string answers;
    for (const auto& c : cases) answers += "text " + c.url + "\nbutton 1\n";
    std::vector<std::string> env = DialogAnswers(answers);
    env.insert(env.end(), {"no_proxy=*", "NO_PROXY=*"});
    Open(KeyTracingMovie(false), env);
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
        EXPECT_EQ(player_.Line(), "key:17") << player_.Errors();
        expected += 2;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return LinesOf(DialogLog()).size() >= expected || player_.Ended(); }))
            << player_.Errors();
        ASSERT_FALSE(player_.Ended()) << player_.Errors();
        const std::string message = LinesOf(DialogLog())[expected - 1];
        EXPECT_NE(message.find("The movie could not be opened."), std::string::npos) << message;
        const size_t told = message.find(c.url + ": " + c.told);
        EXPECT_NE(told, std::string::npos) << message;
        if (!c.reason.empty()) {
            // The library's name and the reason end the text.
            EXPECT_NE(message.find(c.reason + "\"", told), std::string::npos) << message;
        }
        // The movie plays on and hears the next key.
        ASSERT_TRUE(XdoTool({"key", "x"}));
        EXPECT_EQ(player_.Line(), "key:88") << player_.Errors();
    }
}

// The dialog log's lines that are messages.
size_t MessagesIn(const std::vector<std::string>& lines) {
    return size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("\"kind\":\"message\"") != std::string::npos;
    }));
}

// A URL opened from the menu whose first frame came is taken, and stays: one whose own header says it came
// whole plays without a word, whatever length its server declared; one whose later frames never came (the
// connection ended, or the response was shorter than the movie) plays what did, in the window, hearing its
// keys, and a message says the rest did not arrive. Each goes into the recent list. Each used to be told
// "The movie could not be opened" once it had replaced the movie playing, and the window was left white.
TEST_F(ShellKeys, AMovieTakenOverHttpStaysWhenItsTransferFails) {
    const std::vector<uint8_t> movie = KeyTracingMovie(false, "taken", 40);
    // Cut inside the later frames.
    tvx::testing::LateFailureServer server(movie, KeyTracingMovie(false, "taken").size() - 2 + 20);
    ASSERT_TRUE(server.Start());
    const auto cases = server.Cases();
    std::string answers;
    for (const auto& c : cases) answers += "text " + c.url + "\n" + (c.told.empty() ? "" : "button 1\n");
    std::vector<std::string> env = DialogAnswers(answers);
    env.insert(env.end(), {"no_proxy=*", "NO_PROXY=*"});
    Open(KeyTracingMovie(false), env);
    const std::string registry = home_.ConfigHome() + "/tvxplayer/registry";
    size_t expected = 0, messages = 0;
    for (const auto& c : cases) {
        const std::string& url = c.url;
        SCOPED_TRACE(url);
        ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
        ASSERT_EQ(player_.Line(), "key:17") << player_.Errors();
        ASSERT_EQ(player_.Line(), "taken") << player_.Errors();
        expected += 1;
        if (!c.told.empty()) {
            expected += 1;
            ASSERT_TRUE(tvx::testing::WaitUntil([&] {
                return LinesOf(DialogLog()).size() >= expected || player_.Ended();
            })) << player_.Errors();
            const std::string message = LinesOf(DialogLog())[expected - 1];
            EXPECT_NE(message.find("The rest of the movie did not arrive."), std::string::npos) << message;
            EXPECT_NE(message.find(url + ": " + c.told), std::string::npos) << message;
        }
        // The movie taken is in the window, its stage drawn, and hears the next key.
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(
            display_, window_, kPatienceMs, &shot,
            [&](const Screenshot& s) { return s.At(kStageWidth / 2, kStageHeight - 10) == kBackground; }))
            << std::hex << "0x" << (shot.pixels.empty() ? 0 : shot.At(kStageWidth / 2, kStageHeight - 10));
        ASSERT_TRUE(XdoTool({"key", "x"}));
        ASSERT_EQ(player_.Line(), "key:88") << player_.Errors();
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            const std::vector<uint8_t> bytes = ReadFile(registry.c_str());
            return std::string(bytes.begin(), bytes.end()).find("RecentMovie1=" + url + "\n") !=
                   std::string::npos;
        }));
        // No message but those told: none for the whole movie.
        messages += c.told.empty() ? 0 : 1;
        EXPECT_EQ(MessagesIn(LinesOf(DialogLog())), messages);
    }
}

// A URL opened from the menu whose server falls silent is given up on once it has sent nothing for the bound
// (TVXPLAYER_NETWORK_TIMEOUT, 2 s here): one that answers nothing, or only its header block, is told in the
// message and the movie playing plays on; a movie whose first frame came before its server fell silent stays,
// and the message says the rest did not arrive. No message ever came: each load was waited for for good.
TEST_F(ShellKeys, ASilentServerOpenedFromTheMenuIsGivenUpOn) {
    tvx::testing::SilentServers silent;
    const std::vector<uint8_t> movie = KeyTracingMovie(false, "taken", 40);
    const size_t firstFrame = KeyTracingMovie(false, "taken").size() - 2;
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest&) {
        tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(movie.begin(), movie.end()));
        reply.trickleBytes = firstFrame;
        reply.holdAfter = int64_t(firstFrame);
        return reply;
    });
    ASSERT_TRUE(server.Start());
    const std::string told = "the server sent nothing for 2 s";
    std::vector<tvx::testing::SilentServers::Case> cases = silent.Cases(2);
    cases.push_back({server.Url("/held.tvx"), told});
    std::string answers;
    for (const auto& c : cases) answers += "text " + c.url + "\nbutton 1\n";
    std::vector<std::string> env = DialogAnswers(answers);
    env.insert(env.end(), {"no_proxy=*", "NO_PROXY=*", "TVXPLAYER_NETWORK_TIMEOUT=2"});
    Open(KeyTracingMovie(false), env);
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const bool taken = &c == &cases.back();
        ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
        ASSERT_EQ(player_.Line(), "key:17") << player_.Errors();
        if (taken) {
            ASSERT_EQ(player_.Line(), "taken") << player_.Errors();
        }
        expected += 2;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            return LinesOf(DialogLog()).size() >= expected || player_.Ended();
        })) << player_.Errors();
        ASSERT_FALSE(player_.Ended()) << player_.Errors();
        const std::string message = LinesOf(DialogLog())[expected - 1];
        EXPECT_NE(
            message.find(taken ? "The rest of the movie did not arrive." : "The movie could not be opened."),
            std::string::npos)
            << message;
        EXPECT_NE(message.find(c.url + ": " + c.told), std::string::npos) << message;
        // The movie in the window (the one playing, or the one taken) hears the next key.
        ASSERT_TRUE(XdoTool({"key", "x"}));
        ASSERT_EQ(player_.Line(), "key:88") << player_.Errors();
    }
}

// The most resident memory the process has had, in kB (-1 when unknown).
long PeakResidentKb(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// A huge file that is no movie is refused by its first bytes: told at once, without the player reading it
// into memory (256 MB of zeros used to grow it by some 600 MB), and not put in the recent list; a movie
// opened after it plays and is listed.
TEST_F(ShellKeys, AHugeFileThatIsNoMovieIsToldWithoutBeingReadIntoMemoryNorRemembered) {
    const std::string huge = dir_.path + "/huge.tvx";
    {
        std::FILE* f = std::fopen(huge.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    dir_.files.push_back(huge);  // removed as the files are
    // Sparse: no disk is used for its zeros.
    std::filesystem::resize_file(huge, 256u << 20);
    const std::string other = dir_.Write("other.tvx", KeyTracingMovie(false, "other"));
    const std::string log = DialogLog();
    const std::vector<std::string> dialogs = DialogAnswers("text " + huge + "\nbutton 1\ntext " + other + "\n");
    Open(WindowTakingMovie(false), dialogs);
    const long peakBefore = PeakResidentKb(player_.pid);
    ASSERT_GT(peakBefore, 0);
    auto logText = [&] {
        const std::vector<uint8_t> bytes = ReadFile(log.c_str());
        return std::string(bytes.begin(), bytes.end());
    };
    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return logText().find("\"kind\":\"message\"") != std::string::npos; }))
        << player_.Errors();
    EXPECT_NE(logText().find(huge + ": not a TVX movie"), std::string::npos) << logText();
    const long peakAfter = PeakResidentKb(player_.pid);
    EXPECT_LT(peakAfter - peakBefore, 32L << 10) << peakBefore << " kB before, " << peakAfter << " kB after";
    EXPECT_FALSE(player_.Ended()) << player_.Errors();

    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    EXPECT_EQ(player_.Line(), "other") << player_.Errors();
    const std::string registry = home_.ConfigHome() + "/tvxplayer/registry";
    const std::string top = "Software\\Brambletun\\TavroPlayer\\RecentMovie1=" + other + "\n";
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        const std::vector<uint8_t> bytes = ReadFile(registry.c_str());
        return std::string(bytes.begin(), bytes.end()).find(top) != std::string::npos;
    }));
    const std::vector<uint8_t> bytes = ReadFile(registry.c_str());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(huge), std::string::npos);
}

// A damaged movie the person opens (its header passes, its second frame does not) is closed and told like
// any movie that cannot be played, the player staying for the next: it used to end the whole program.
TEST_F(ShellKeys, ADamagedMovieThePersonOpensIsClosedAndToldThePlayerStays) {
    struct Case {
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {dir_.Write("cut sprite.tvx", DamagedMovie(Damage::kCutSprite, kBackground, kStageWidth, kStageHeight)),
         "corrupt tag stream"},
        {dir_.Write("bad clip events.tvx",
                    DamagedMovie(Damage::kBadClipEvents, kBackground, kStageWidth, kStageHeight)),
         "corrupt tag stream"},
    };
    const std::string other = dir_.Write("other.tvx", KeyTracingMovie(false, "other"));
    std::string answers;
    for (const Case& c : cases) answers += "text " + c.path + "\nbutton 1\n";
    const std::string log = DialogLog();
    const std::vector<std::string> dialogs = DialogAnswers(answers + "text " + other + "\n");
    Open(KeyTracingMovie(false), dialogs);
    auto logLines = [&] { return LinesOf(log); };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
        ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
        // It played its first frame (a movie playing before heard Control go down).
        std::string line = player_.Line();
        if (line == "key:17") line = player_.Line();
        EXPECT_EQ(line, "bad") << player_.Errors();
        expected += 2;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return logLines().size() >= expected || player_.Ended(); }))
            << player_.Errors();
        ASSERT_FALSE(player_.Ended()) << "the program ended: " << player_.Errors();
        const std::string message = logLines()[expected - 1];
        EXPECT_NE(message.find("\"kind\":\"message\""), std::string::npos) << message;
        EXPECT_NE(message.find(c.path + ": " + c.why), std::string::npos) << message;
        Screenshot shot;
        EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ClosedWindow)) << std::hex << shot.At(20, 30);
    }
    // The next movie opens in the same window and plays.
    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    EXPECT_EQ(player_.Line(), "other") << player_.Errors();
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
        return !s.pixels.empty() && s.At(kStageWidth / 2, kStageHeight - 10) == kBackground;
    }));
    EXPECT_FALSE(player_.Ended()) << player_.Errors();
}

// What a movie set for the whole player (quality, the sound buffer, focus rectangles, the volume of all
// sounds) ends with it: the movie the person opens next starts with the player's own settings, the quality
// the person chose from the menu included. The next movie used to play silent and in low quality.
TEST_F(ShellKeys, AMovieThePersonOpensStartsWithThePlayersOwnSettings) {
    const std::string answers = dir_.path + "/answers";
    const std::string next = dir_.Write("next.tvx", PlayerSettingsMovie("next", "LOW"));
    const std::string again = dir_.Write("again.tvx", PlayerSettingsMovie("again"));
    const std::string last = dir_.Write("last.tvx", PlayerSettingsMovie("last"));
    if (std::FILE* f = std::fopen(answers.c_str(), "w")) {
        std::fprintf(f, "text %s\ntext %s\ntext %s\n", next.c_str(), again.c_str(), last.c_str());
        std::fclose(f);
    }
    Child::Options options;
    options.captureOutput = true;
    std::vector<std::string> env = Env();
    env.push_back("TVXPLAYER_DIALOG_ANSWERS=" + answers);
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--trace", "--mute", dir_.Write("first.tvx", PlayerSettingsMovie("first", "BEST"))},
                              env, options));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_.Errors();
    EXPECT_EQ(player_.Line(), "first:HIGH,5,true,100");
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    // BEST is the high quality the player starts with, done better: it goes too.
    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    EXPECT_EQ(player_.Line(), "next:HIGH,5,true,100") << "the changed settings outlived their movie";
    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    EXPECT_EQ(player_.Line(), "again:HIGH,5,true,100") << "the changed settings outlived their movie";
    // The person's own choice of quality (the context menu's Quality, Medium) stays for the next movie.
    auto menuShown = [&] { return FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu") != 0; };
    ASSERT_TRUE(XdoTool({"mousemove", "--window", std::to_string(window_), "60", "60", "click", "3"}));
    ASSERT_TRUE(tvx::testing::WaitUntil(menuShown)) << "no context menu";
    ASSERT_TRUE(XdoTool({"key", "q", "m"}));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return !menuShown(); })) << "the menu stayed";
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    EXPECT_EQ(player_.Line(), "last:MEDIUM,5,true,100");
}

// A location pasted into Open with blanks and a line break around it opens its movie (it was taken as a
// file of that name in the working folder: "No such file"); a file whose own name ends in a blank is
// still opened as typed.
TEST_F(ShellKeys, ALocationTypedWithBlanksAroundItOpensItsMovie) {
    const std::string pasted = dir_.Write("pasted.tvx", KeyTracingMovie(false, "pasted"));
    const std::string blank = dir_.Write("blank.tvx ", KeyTracingMovie(false, "blank"));
    const std::string answers = dir_.path + "/answers";
    if (std::FILE* f = std::fopen(answers.c_str(), "w")) {
        std::fprintf(f, "text  \t%s \r\ntext %s\n", pasted.c_str(), blank.c_str());
        std::fclose(f);
    }
    Open(KeyTracingMovie(false), {"TVXPLAYER_DIALOG_ANSWERS=" + answers});
    for (const char* expected : {"pasted", "blank"}) {
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
        ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
        // The movie playing heard Control go down.
        EXPECT_EQ(player_.Line(), "key:17");
        EXPECT_EQ(player_.Line(), expected) << player_.Errors();
    }
}

// A video file plays in a movie that holds only the file's name: Create Projector is grayed for it (a
// projector of it would show nothing once the file is elsewhere). Its entry does nothing: no chooser,
// no file.
TEST_F(ShellKeys, AVideoFilesMovieMakesNoProjector) {
    tvx::builder::ScreenVideoEncoder encoder(1, 32, 32);
    tvx::builder::TvvWriter video(1);
    for (int f = 0; f < 2; ++f) {
        tvx::builder::ScreenPicture p{kStageWidth, kStageHeight,
                                      std::vector<uint32_t>(kStageWidth * kStageHeight, kBackground)};
        video.Video(uint32_t(100 * f), encoder.Encode(p, f == 0));
    }
    const std::string made = dir_.path + "/made projector";
    const std::string answers = dir_.path + "/answers", log = dir_.path + "/dialogs.log";
    if (std::FILE* f = std::fopen(answers.c_str(), "w")) {
        std::fprintf(f, "choose %s\n", made.c_str());
        std::fclose(f);
    }
    std::vector<std::string> env = Env();
    env.push_back("TVXPLAYER_DIALOG_ANSWERS=" + answers);
    env.push_back("TVXPLAYER_DIALOG_LOG=" + log);
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("clip.tvv", video.Bytes())}, env));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_.Errors();
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                               [](const Screenshot& s) { return s.At(20, 60) == kBackground; }));
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    ASSERT_TRUE(XdoTool({"key", "F10"}));
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, ShowsBar));
    ASSERT_TRUE(XdoTool({"key", "r"}));
    // Escape closes the menu; the bar going shows the keys were taken, the "r" before them included.
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                               [](const Screenshot& s) { return !ShowsBar(s); }));
    EXPECT_FALSE(player_.Ended()) << player_.Errors();
    EXPECT_TRUE(ReadFile(log.c_str()).empty());
    EXPECT_NE(access(made.c_str(), F_OK), 0);
}

// An MP3 file plays in a movie made of it, one frame per MPEG audio frame, and its header says as many (it
// said 1000 whatever the file held, and the movie never counted as read whole: Close stayed gray and
// Ctrl+W did nothing). Once it is read, File > Close and Ctrl+W close it: the window is left without a
// movie, the bar shown for good.
TEST_F(ShellKeys, AnMp3FileCountsItsFramesAndCloses) {
    const std::vector<uint8_t> mp3 =
        tvx::testing::EncodeWithLame(tvx::testing::TestSignal(44100, 1, 3.0), 44100, 1, "-b 64");
    ASSERT_FALSE(mp3.empty()) << "lame made no MP3 file (scripts/install-deps installs it)";
    const std::string file = dir_.Write("tone.mp3", mp3);
    // libmpg123 decodes the frames: 1152 samples each at this rate.
    int channels = 0, rate = 0;
    const size_t samples = tvx::testing::DecodeWithMpg123(mp3, &channels, &rate).size();
    ASSERT_EQ(channels, 1);
    ASSERT_EQ(samples % 1152, 0u);
    const std::string frames = std::to_string(samples / 1152);
    {
        Child summary;
        Child::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(summary.Start({TVXPLAYER_PATH, "--summary", file}, home_.Env(), options));
        const std::string line = summary.Line();
        EXPECT_NE(line.find(", " + frames + " frames (" + frames + " shown)"), std::string::npos) << line;
        EXPECT_EQ(summary.Wait(), 0) << summary.Errors();
    }
    auto menuOpen = [this] {
        return FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu") != 0;
    };
    const std::pair<const char*, std::vector<const char*>> closings[] = {{"File > Close", {"F10", "c"}},
                                                                         {"Ctrl+W", {"ctrl+w"}}};
    for (const auto& [name, keys] : closings) {
        SCOPED_TRACE(name);
        Child player;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", file}, Env()));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player.Errors();
        // The file is read before the window shows the movie; the bar is hidden while a movie plays.
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                                   [](const Screenshot& s) { return !s.pixels.empty() && !ShowsBar(s); }));
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
        for (const char* key : keys) {
            ASSERT_TRUE(XdoTool({"key", key}));
            if (std::string(key) == "F10") {
                ASSERT_TRUE(tvx::testing::WaitUntil(menuOpen));
            }
        }
        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
            return !menuOpen() && TakeScreenshot(display_, window_, &shot) && ShowsBar(shot);
        })) << "the movie was not closed";
        EXPECT_FALSE(player.Ended()) << player.Errors();
        ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }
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
    const std::string top = "Software\\Brambletun\\TavroPlayer\\RecentMovie1=" + first + "\n";
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        const std::vector<uint8_t> bytes = ReadFile((folder + "/registry").c_str());
        return std::string(bytes.begin(), bytes.end()).find(top) != std::string::npos;
    }));
}

}  // namespace
