// The camera and the microphone as a person meets them: tvxplayer plays a movie that uses one; the player
// asks whether the movie may, and the person answers on the settings panel with a click or a key, through
// the X server. Camera (--synthetic-camera): allowed, the Video object shows the synthetic camera's
// pictures (its bars, its moving square on black and its frame counter, read back from the screenshot);
// refused, the camera stays muted and the movie hears Camera.Muted. Microphone (SDL's disk driver
// recording a file of known samples): a clip that attached it plays it through its own live output at
// the clip's volume and pan, as the speech codec run on the same samples gives them.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ButtonTags.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "SettingsMovies.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "support/HttpTestServer.h"
#include "support/SpeechClipSound.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace windowrig;
using namespace tvx::builder;

namespace {

constexpr int kW = 400, kH = 300;
constexpr uint32_t kBackground = 0x203040;
// The status mark at 340..390 x 250..290: grey before an answer, green once unmuted, red once muted.
constexpr int kMarkX = 340, kMarkY = 250;
constexpr uint32_t kWaiting = 0x808080, kUnmuted = 0x20C020, kMuted = 0xC02020;
// The synthetic camera's bars, left to right, over the left half of its picture.
constexpr uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

void AddBox(MovieBuilder& movie, uint16_t id, int w, int h, uint32_t color) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(Rgba{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 255})};
    s.records = PolygonRecords({{0, 0}, {w * 20, 0}, {w * 20, h * 20}, {0, h * 20}}, 1);
    movie.AddTag(32, ShapeBody(32, id, RectDesc{0, w * 20, 0, h * 20}, s));
}

// A version-8 movie of the test's stage size at 24 frames a second, on the background colour.
MovieBuilder Stage() {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(9, TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    return movie;
}

// The stage, the status mark (named "mark") and, in `a`, the object's onStatus: the mark turns green on
// <prefix>.Unmuted and red on <prefix>.Muted while the object's `muted` is true.
MovieBuilder CaptureMovieStage(ActionAssembler& a, const std::string& object, const std::string& prefix) {
    MovieBuilder movie = Stage();
    AddBox(movie, 2, 50, 40, kWaiting);
    AddBox(movie, 3, 50, 40, kUnmuted);
    AddBox(movie, 4, 50, 40, kMuted);
    MovieBuilder mark;
    mark.AddTag(12, ActionAssembler().Op("stop").Build());
    for (uint16_t k = 0; k < 3; ++k) {
        AddPlace(mark, {.move = k > 0, .depth = 1, .character = uint16_t(2 + k)});
        mark.ShowFrame();
    }
    AddSprite(movie, 5, mark);
    AddPlace(movie, {.depth = 2, .character = 5, .matrix = MatrixDesc::Translate(kMarkX * 20, kMarkY * 20), .name = "mark"});
    EmitWords(a, "$" + object + " 'onStatus'");
    ActionAssembler status;
    EmitWords(status, "$info .code '" + prefix + ".Unmuted' == if:on $info .code '" + prefix +
                          ".Muted' == ! if:done $_root ." + object + " .muted ! if:done "
                          "3 1 $_root .mark 'gotoAndStop' call pop jmp:done "
                          "L:on 2 1 $_root .mark 'gotoAndStop' call pop L:done");
    a.DefineFunction("", {"info"}, status).Op("setMember");
    return movie;
}

// A 320x240 Video object at the stage's origin showing camera 0 at 320x240; with loopback, the pictures
// as the camera's encoder compresses them.
std::vector<uint8_t> CameraMovie(bool loopback = false) {
    ActionAssembler a;
    EmitWords(a, "'c' 0 $Camera 'get' call setvar 15 240 320 3 $c 'setMode' call pop");
    if (loopback) EmitWords(a, "true 1 $c 'setLoopback' call pop");
    MovieBuilder movie = CaptureMovieStage(a, "c", "Camera");
    AddVideoStream(movie, {.id = 1, .frames = 1, .width = 320, .height = 240, .codec = 2});
    AddPlace(movie, {.depth = 1, .character = 1, .name = "v"});
    EmitWords(a, "$c 1 $v 'attachVideo' call pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// The root clip plays microphone 0 at half volume, panned fully left; with traceGain the movie traces
// the microphone's gain ("gain:50") at its start and at every key.
std::vector<uint8_t> MicrophoneMovie(bool traceGain = false) {
    ActionAssembler a;
    EmitWords(a, "'m' 0 $Microphone 'get' call setvar 's' $_root 1 'Sound' newf setvar 50 1 $s 'setVolume' call pop "
                 "-100 1 $s 'setPan' call pop");
    if (traceGain) {
        EmitWords(a, "'gain:' $m .gain + trace 'k' 0 makeObject setvar $k 'onKeyDown'");
        EmitFunction(a, {}, "'gain:' $m .gain + trace");
        EmitWords(a, "set $k 1 $Key 'addListener' call pop");
    }
    MovieBuilder movie = CaptureMovieStage(a, "m", "Microphone");
    EmitWords(a, "$m 1 $_root 'attachAudio' call pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// The frame number the synthetic camera writes in its top row: 16 blocks of 8 x 8, white for a 1 bit,
// most significant first; -1 when a block is neither white nor black.
int FrameNumber(const Screenshot& s) {
    int n = 0;
    for (int k = 0; k < 16; ++k) {
        const uint32_t p = s.At(k * 8 + 4, 4);
        if (p != 0xFFFFFF && p != 0) return -1;
        n = n << 1 | (p == 0xFFFFFF ? 1 : 0);
    }
    return n;
}

bool ShowsTheBars(const Screenshot& s) {
    for (int i = 0; i < 8; ++i)
        for (int y : {40, 120, 236})
            if (s.At(i * 20 + 10, y) != kBars[i]) return false;
    return true;
}

// The right half is the square on black: only white and black there.
bool RightHalfIsSquareOnBlack(const Screenshot& s) {
    for (int y = 10; y < 240; y += 7)
        for (int x = 160; x < 320; x += 5) {
            const uint32_t p = s.At(x, y);
            if (p != 0 && p != 0xFFFFFF) return false;
        }
    return true;
}

class CaptureWindow : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    // Starts the player and waits until the privacy question is on the window, its buttons where the
    // panel draws them, and the movie not told anything yet.
    void StartAndAwaitQuestion(const std::vector<std::string>& args, const std::vector<std::string>& moreEnv = {}) {
        player_ = std::make_unique<Child>();
        std::vector<std::string> env = Env();
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        ASSERT_TRUE(player_->Start(args, env));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_->Errors();
        ASSERT_TRUE(Await([&](const Screenshot& s) {
            return s.width == kW && s.At(Allow().first, Allow().second) == kAllowButtonColours.up &&
                   s.At(Deny().first, Deny().second) == kDenyButtonColours.up;
        })) << "the question never showed; " << std::hex << shot_.At(Allow().first, Allow().second) << " " << player_->Errors();
        EXPECT_EQ(shot_.At(kMarkX + 25, kMarkY + 20), kWaiting);
    }
    // A point of an answer button in the window, away from its label (the panel is centred on the stage,
    // unscaled); with centre, the middle of the button.
    static std::pair<int, int> At(const PanelBox& b, bool centre = false) {
        const int x = (kW - kPanelMovieWidth) / 2 + b.x, y = (kH - kPanelMovieHeight) / 2 + b.y;
        return centre ? std::pair<int, int>{x + b.width / 2, y + b.height / 2} : std::pair<int, int>{x + 4, y + 4};
    }
    static std::pair<int, int> Allow() { return At(kPrivacyAllowButton); }
    static std::pair<int, int> Deny() { return At(kPrivacyDenyButton); }
    // A click in the middle of a panel button; over, the colour it shows under the pointer (by default
    // Allow's or Deny's), waited for before the press as a person's hand waits; 0 for a button that shows
    // no over state.
    void Click(const PanelBox& button, uint32_t over = 1) {
        const std::pair<int, int> at = At(button, true), probe = At(button);
        MovePointer(at.first, at.second);
        // The button shows its over state before it is pressed, as under a person's hand.
        if (over != 0) {
            ASSERT_TRUE(Await([&](const Screenshot& s) {
                const uint32_t p = s.At(probe.first, probe.second);
                return over == 1 ? p == kAllowButtonColours.over || p == kDenyButtonColours.over : p == over;
            })) << std::hex << shot_.At(probe.first, probe.second);
        }
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XFlush(display_);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }
    // The pointer to a point of the window.
    void MovePointer(int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
        XFlush(display_);
    }
    void Key(const char* key) {
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
        ASSERT_TRUE(XdoTool({"key", key}));
    }
    bool Await(const std::function<bool(const Screenshot&)>& check) {
        return WaitForPicture(display_, window_, kPatienceMs, &shot_, check);
    }
    // The context menu opened over the stage's top-left corner, and its Settings item chosen by its letter.
    void ChooseSettingsFromTheMenu() {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 30, 30, &rx, &ry, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
        XTestFakeButtonEvent(display_, 3, True, CurrentTime);
        XTestFakeButtonEvent(display_, 3, False, CurrentTime);
        XFlush(display_);
        ASSERT_TRUE(tvx::testing::WaitUntil(
            [&] { return FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu") != 0; }))
            << "no context menu";
        const KeyCode s = XKeysymToKeycode(display_, XK_s);
        XTestFakeKeyEvent(display_, s, True, CurrentTime);
        XTestFakeKeyEvent(display_, s, False, CurrentTime);
        XFlush(display_);
        ASSERT_TRUE(tvx::testing::WaitUntil(
            [&] { return FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu") == 0; }))
            << "the menu stayed";
    }
    // The settings page is up on the tab: its mark under the tab and nowhere else.
    static bool OnTab(const Screenshot& s, int tab) {
        for (int k = 0; k < 4; ++k) {
            const PanelBox mark{kPanelTabs[k].x, kPanelTabMarkY, kPanelTabs[k].width, kPanelTabMarkHeight};
            const std::pair<int, int> p = At(mark, true);
            if ((s.At(p.first, p.second) == kPanelTabMarkColour) != (k == tab)) return false;
        }
        return true;
    }
    // A panel pixel's colour, the panel's x and y.
    static uint32_t PanelPixel(const Screenshot& s, int x, int y) {
        return s.At((kW - kPanelMovieWidth) / 2 + x, (kH - kPanelMovieHeight) / 2 + y);
    }

    std::unique_ptr<Child> player_;
    Window window_ = 0;
    Screenshot shot_;
};

class CameraWindow : public CaptureWindow {
protected:
    void StartAndAwaitQuestion(bool loopback = false) {
        CaptureWindow::StartAndAwaitQuestion(
            {TVXPLAYER_PATH, "--mute", "--synthetic-camera=320x240@15", dir_.Write("camera.tvx", CameraMovie(loopback))});
        EXPECT_FALSE(ShowsTheBars(shot_)) << "no picture before the answer";
    }
    // Allowed: the camera's live pictures, the panel gone, the movie told.
    void ExpectLivePictures() {
        ASSERT_TRUE(Await([](const Screenshot& s) { return ShowsTheBars(s) && s.At(kMarkX + 25, kMarkY + 20) == kUnmuted; }))
            << std::hex << "bar 0 " << shot_.At(10, 120) << ", mark " << shot_.At(kMarkX + 25, kMarkY + 20);
        EXPECT_TRUE(RightHalfIsSquareOnBlack(shot_));
        EXPECT_EQ(shot_.At(360, 150), kBackground) << "outside the video, the stage";
        const int first = FrameNumber(shot_);
        ASSERT_GE(first, 0);
        // The pictures keep coming: the counter in them moves on.
        EXPECT_TRUE(Await([&](const Screenshot& s) { return ShowsTheBars(s) && FrameNumber(s) > first; }))
            << "frame " << first << " then " << FrameNumber(shot_);
    }

    void ExpectMuted() {
        ASSERT_TRUE(Await([](const Screenshot& s) {
            return s.At(kMarkX + 25, kMarkY + 20) == kMuted && s.At(Allow().first, Allow().second) != kAllowButtonColours.up;
        })) << std::hex << shot_.At(kMarkX + 25, kMarkY + 20);
        EXPECT_FALSE(ShowsTheBars(shot_));
        EXPECT_EQ(shot_.At(10, 120), kBackground) << "nothing drawn where the video is";
    }
};

TEST_F(CameraWindow, AllowedByAClickTheVideoShowsTheCamera) {
    StartAndAwaitQuestion();
    Click(kPrivacyAllowButton);
    ExpectLivePictures();
}

TEST_F(CameraWindow, AllowedByTheKeyboardTheVideoShowsTheCamera) {
    StartAndAwaitQuestion();
    Key("a");
    ExpectLivePictures();
}

// With loopback the Video shows the camera's pictures after its encoder and decoder: the bars within the
// codec's loss, in the middle of each bar.
TEST_F(CameraWindow, WithLoopbackTheVideoShowsTheCompressedPictures) {
    StartAndAwaitQuestion(true);
    Key("a");
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 48) return false;
        return true;
    };
    ASSERT_TRUE(Await([&](const Screenshot& s) {
        if (s.At(kMarkX + 25, kMarkY + 20) != kUnmuted) return false;
        for (int i = 0; i < 8; ++i)
            for (int y : {40, 120, 200})
                if (!near(s.At(i * 20 + 10, y), kBars[i])) return false;
        return true;
    })) << std::hex << "bar 0 " << shot_.At(10, 120) << ", bar 5 " << shot_.At(110, 120) << ", mark " << shot_.At(kMarkX + 25, kMarkY + 20);
    EXPECT_EQ(shot_.At(360, 150), kBackground) << "outside the video, the stage";
}

// Refused: Camera.Muted, the panel gone, and the video shows nothing.
TEST_F(CameraWindow, DeniedByAClickTheCameraStaysMuted) {
    StartAndAwaitQuestion();
    Click(kPrivacyDenyButton);
    ExpectMuted();
}

TEST_F(CameraWindow, DeniedByEscapeTheCameraStaysMuted) {
    StartAndAwaitQuestion();
    Key("Escape");
    ExpectMuted();
}

// Refused on the question, the camera is allowed later on the settings page's privacy tab (the context
// menu's Settings opens it, the tab of the last question): the movie hears Camera.Unmuted while the page
// is still up, and once OK closes it the Video shows the camera. With Remember ticked, the answer holds
// in the next run: no question, the pictures at once.
TEST_F(CameraWindow, RefusedThenAllowedOnThePrivacyTabAndRemembered) {
    StartAndAwaitQuestion();
    Key("Escape");
    ExpectMuted();
    ChooseSettingsFromTheMenu();
    const std::pair<int, int> tick = At(kPanelRememberTick, true);
    ASSERT_TRUE(Await([&](const Screenshot& s) {
        return OnTab(s, 0) && s.At(At(kPanelPrivacyAllow).first, At(kPanelPrivacyAllow).second) == kAllowButtonColours.up;
    })) << "the privacy tab never showed";
    EXPECT_EQ(shot_.At(tick.first, tick.second), kPanelFieldColour) << "not remembered yet";
    EXPECT_EQ(shot_.At(kMarkX + 25, kMarkY + 20), kMuted);
    Click(kPanelPrivacyAllow);
    ASSERT_TRUE(Await([&](const Screenshot& s) {
        return s.At(kMarkX + 25, kMarkY + 20) == kUnmuted && OnTab(s, 0);
    })) << "not unmuted with the page up: mark " << std::hex << shot_.At(kMarkX + 25, kMarkY + 20);
    Click(kPanelRemember, 0);
    ASSERT_TRUE(Await([&](const Screenshot& s) { return s.At(tick.first, tick.second) == kPanelTickColour; }))
        << "Remember never ticked";
    Click(kPanelOkButton);
    ExpectLivePictures();
    player_.reset();
    ASSERT_TRUE(AwaitNoPlayerWindow());
    player_ = std::make_unique<Child>();
    ASSERT_TRUE(player_->Start({TVXPLAYER_PATH, "--mute", "--synthetic-camera=320x240@15", dir_.Write("camera.tvx", CameraMovie())}, Env()));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_->Errors();
    ExpectLivePictures();
}

// The microphone's samples at its default rate (8 kHz): a loud, changing wave, so that no block is quiet
// and speech frames differ from one another.
std::vector<int16_t> RecordedSamples(int seconds) {
    std::vector<int16_t> samples;
    for (int i = 0; i < 8000 * seconds; ++i)
        samples.push_back(int16_t(9000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31 + 1)));
    return samples;
}

class MicrophoneWindow : public CaptureWindow {};

// A movie that keeps a few bytes in the local shared object "little" and traces its flush's answer.
std::vector<uint8_t> LittleMovie() {
    MovieBuilder movie = Stage();
    ActionAssembler a;
    EmitWords(a, "'so' 'little' 1 $SharedObject 'getLocal' call setvar $so .data 'n' 1 set "
                 "'flush:' 0 $so 'flush' call + trace stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A movie that stores 200 KB in a local shared object, past the 100 KB a domain may keep unasked (its
// flush asking for `minimum` bytes at least): it traces the flush's answer, then the status the shared
// object reports, and every key it hears.
std::vector<uint8_t> StorageMovie(int minimum = 0) {
    MovieBuilder movie = Stage();
    ActionAssembler a;
    EmitWords(a, "'k' 0 makeObject setvar $k 'onKeyDown'");
    EmitFunction(a, {}, "'key:' 0 $Key 'getCode' call + trace");
    EmitWords(a, "set $k 1 $Key 'addListener' call pop");
    EmitWords(a, "'so' 'big' 1 $SharedObject 'getLocal' call setvar $so 'onStatus'");
    EmitFunction(a, {"info"}, "'status:' $info .code + trace");
    EmitWords(a, "set 't' '" + std::string(100, 'x') + "' setvar 'i' 0 setvar L:grow $i 11 < ! if:full "
                 "'t' $t $t + setvar 'i' $i 1 + setvar jmp:grow L:full $so .data 'text' $t set "
                 "'flush:' " + std::to_string(minimum) + " 1 $so 'flush' call + trace stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

class StorageWindow : public CaptureWindow {
protected:
    // Starts the player and waits for the storage question: its text above Allow and Deny, where the
    // camera's question has them.
    void StartAndAwaitStorageQuestion(int minimum = 0) {
        StartTracing("storage.tvx", StorageMovie(minimum));
        if (HasFatalFailure()) return;
        // The pointer away from the panel: where the last run's click left it, it would not move to Allow.
        MovePointer(5, 5);
        EXPECT_EQ(player_->Line(), "flush:pending");
        ASSERT_TRUE(Await([&](const Screenshot& s) {
            return s.At(Allow().first, Allow().second) == kAllowButtonColours.up &&
                   s.At(Deny().first, Deny().second) == kDenyButtonColours.up;
        })) << "the question never showed: " << std::hex << shot_.At(Allow().first, Allow().second);
    }
    // Starts the player on the movie, its trace lines read as they come.
    void StartTracing(const std::string& name, const std::vector<uint8_t>& movie) {
        StartTracingAt(dir_.Write(name, movie));
    }
    // The same for a movie at a path or URL.
    void StartTracingAt(const std::string& movie) {
        player_ = std::make_unique<Child>();
        Child::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player_->Start({TVXPLAYER_PATH, "--trace", "--mute", movie}, Env(), options));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_->Errors();
    }
    std::string StoredFile() const {
        return home_.DataHome() + "/tvxplayer/#SharedObjects";
    }
};

// A movie storing more than its domain may keep asks the person on the settings panel: allowed (a click),
// the data is written and the movie hears SharedObject.Flush.Success; refused (Escape), Failed and nothing
// written. Either way the panel goes and the movie has the keyboard again. A flush asking for nearly 2 GB
// at least is allowed as well: Allow lifts the limit rather than choosing one too small for the request.
// (Refused first: an allowed request raises the domain's limit for good.)
TEST_F(StorageWindow, AFlushPastTheLimitAsksAndTheAnswerDecides) {
    struct Case {
        const char* name;
        bool allow;
        int minimum;
    } cases[] = {{"refused", false, 0}, {"allowed", true, 0}, {"allowed, near 2 GB", true, 2147483000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAndAwaitStorageQuestion(c.minimum);
        if (c.allow) {
            Click(kPrivacyAllowButton);
        } else {
            Key("Escape");
        }
        EXPECT_EQ(player_->Line(), c.allow ? "status:SharedObject.Flush.Success" : "status:SharedObject.Flush.Failed");
        ASSERT_TRUE(Await([&](const Screenshot& s) { return s.At(Allow().first, Allow().second) == kBackground; }))
            << "the panel stayed";
        Key("x");
        // Escape, had the movie heard it, came first.
        std::string line = player_->Line();
        if (!c.allow && line == "key:27") line = player_->Line();
        EXPECT_EQ(line, "key:88") << "the movie does not have the keyboard back";
        bool stored = false;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(StoredFile(), ignored))
            if (entry.path().filename() == "big.sol" && entry.file_size() > 200000) stored = true;
        EXPECT_EQ(stored, c.allow);
        player_.reset();
        ASSERT_TRUE(AwaitNoPlayerWindow()) << "the player's window outlived it";
        std::filesystem::remove_all(StoredFile(), ignored);
    }
}

// A movie that opens the settings page on its storage tab as it starts; on the key S it stores 200 KB in
// the local shared object "kept" (past the 100 KB its domain may keep unasked) and traces the flush's
// answer, then the status the object reports.
std::vector<uint8_t> KeepingMovie() {
    MovieBuilder movie = Stage();
    ActionAssembler a;
    EmitWords(a, "'so' 'kept' 1 $SharedObject 'getLocal' call setvar $so 'onStatus'");
    EmitFunction(a, {"info"}, "'status:' $info .code + trace");
    EmitWords(a, "set 'k' 0 makeObject setvar $k 'onKeyDown'");
    EmitFunction(a, {}, "0 $Key 'getCode' call 83 == ! if:end 't' '" + std::string(100, 'x') + "' setvar 'i' 0 setvar "
                        "L:grow $i 11 < ! if:full 't' $t $t + setvar 'i' $i 1 + setvar jmp:grow "
                        "L:full $so .data 'text' $t set 'flush:' 0 $so 'flush' call + trace L:end");
    EmitWords(a, "set $k 1 $Key 'addListener' call pop 1 1 $System 'showSettings' call pop stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// The storage tab as a person uses it: the page's text (what the domain keeps), the limit's row below it
// with "<", and the question a lower limit asks.
class StorageTabWindow : public StorageWindow {
protected:
    static constexpr PanelBox kLower{kPanelPreviousDevice.x, kPanelPreviousDevice.y + kPanelLimitRowDrop,
                                     kPanelPreviousDevice.width, kPanelPreviousDevice.height};
    // The panel's pixels from row y0 up to row y1: the page's text alone ([22, 56)), or with the limit.
    static std::vector<uint32_t> Rows(const Screenshot& s, int y0, int y1) {
        std::vector<uint32_t> pixels;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < kPanelMovieWidth; ++x) pixels.push_back(PanelPixel(s, x, y));
        return pixels;
    }
    static std::vector<uint32_t> Text(const Screenshot& s) { return Rows(s, kPanelPageText.y + 1, kLower.y - 2); }
    static std::vector<uint32_t> TextAndLimit(const Screenshot& s) {
        return Rows(s, kPanelPageText.y + 1, kLower.y + kLower.height);
    }
    static bool Asking(const Screenshot& s) {
        return s.At(At(kPanelDeleteButton).first, At(kPanelDeleteButton).second) == kAllowButtonColours.up &&
               s.At(At(kPanelCancelButton).first, At(kPanelCancelButton).second) == kDenyButtonColours.up;
    }
    static bool NotAsking(const Screenshot& s) {
        return s.At(At(kPanelDeleteButton).first, At(kPanelDeleteButton).second) == kPanelBackgroundColour;
    }
    // Starts the keeping movie (from the file, or at the URL given) and waits for its storage tab, while
    // the movie's domain keeps nothing: the page as it then shows is returned.
    Screenshot StartOnAnEmptyStorageTab(const std::string& url = "") {
        if (url.empty()) {
            StartTracing("keeping.tvx", KeepingMovie());
        } else {
            StartTracingAt(url);
        }
        if (HasFatalFailure()) return Screenshot();
        // The pointer away from the panel, so that no button of it shows its over state.
        MovePointer(5, 5);
        const std::pair<int, int> ok = At(kPanelOkButton);
        EXPECT_TRUE(Await([&](const Screenshot& s) { return OnTab(s, 1) && s.At(ok.first, ok.second) == kAllowButtonColours.up; }))
            << "the storage tab never showed";
        return shot_;
    }
    // OK closes the page.
    void CloseThePage() {
        Click(kPanelOkButton);
        const std::pair<int, int> ok = At(kPanelOkButton);
        ASSERT_TRUE(Await([&](const Screenshot& s) { return s.At(ok.first, ok.second) == kBackground; })) << "the page stayed";
    }
    // "<" asks whether to delete what the domain keeps, and the files stay while it asks.
    void LowerAndAwaitTheQuestion(const std::vector<std::string>& files) {
        Click(kLower, kDenyButtonColours.over);
        ASSERT_TRUE(Await(Asking)) << "the page never asked before deleting; "
                                   << (std::filesystem::exists(files[0]) ? "" : files[0] + " is gone already");
        for (const std::string& f : files) EXPECT_TRUE(std::filesystem::exists(f)) << f << " went while asked";
    }
    static bool AllThere(const std::vector<std::string>& files) {
        for (const std::string& f : files)
            if (!std::filesystem::exists(f)) return false;
        return true;
    }
    static bool NoneThere(const std::vector<std::string>& files) {
        for (const std::string& f : files)
            if (std::filesystem::exists(f)) return false;
        return true;
    }
};

// A movie keeps 200 KB, allowed by the person. On the storage tab, "<" (from 1000 KB to 100 KB) would
// delete it: the page asks first and the file stays. Cancel keeps the file and the page as it was; asked
// again, Delete deletes the file, and the page then says what a page of a domain that never stored says
// (0 KB in use, and the limit of 100 KB).
TEST_F(StorageTabWindow, ASmallerLimitAsksBeforeItDeletesWhatTheMovieKept) {
    const Screenshot empty = StartOnAnEmptyStorageTab();
    ASSERT_FALSE(HasFatalFailure());
    CloseThePage();
    Key("s");
    EXPECT_EQ(player_->Line(), "flush:pending");
    ASSERT_TRUE(Await([&](const Screenshot& s) {
        return s.At(Allow().first, Allow().second) == kAllowButtonColours.up && !OnTab(s, 1);
    })) << "the storage question never showed";
    Click(kPrivacyAllowButton);
    EXPECT_EQ(player_->Line(), "status:SharedObject.Flush.Success");
    const std::string kept = tvx::testing::FindFile(StoredFile(), "kept.sol");
    ASSERT_NE(kept, "");
    const auto size = std::filesystem::file_size(kept);
    ASSERT_GT(size, 200000u);
    ChooseSettingsFromTheMenu();
    ASSERT_TRUE(Await([&](const Screenshot& s) { return OnTab(s, 1) && Text(s) != Text(empty); }))
        << "the storage tab never showed what the movie keeps";
    const std::vector<uint32_t> before = TextAndLimit(shot_);
    LowerAndAwaitTheQuestion({kept});
    Click(kPanelCancelButton, kDenyButtonColours.over);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return NotAsking(s) && TextAndLimit(s) == before; }))
        << "after Cancel the page is not as it was";
    EXPECT_TRUE(std::filesystem::exists(kept) && std::filesystem::file_size(kept) == size) << "Cancel lost the file";
    LowerAndAwaitTheQuestion({kept});
    Click(kPanelDeleteButton, kAllowButtonColours.over);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return NotAsking(s) && TextAndLimit(s) == TextAndLimit(empty) && !std::filesystem::exists(kept); }))
        << "after Delete: the file " << (std::filesystem::exists(kept) ? "stays" : "went")
        << ", the page " << (TextAndLimit(shot_) == TextAndLimit(empty) ? "says 0 KB at 100 KB" : "says otherwise");
}

// A site the person set to keep nothing (None, two steps below its 100 KB on the storage tab) keeps nothing
// however its URL is written: with a query or a fragment right after the host, or a user part, the movie
// is the site's and its settings are the site's. They were looked up under a domain holding the query
// ("127.0.0.1:port?v=1"), the fragment or the user, whose default of 100 KB let every such visit store.
TEST_F(StorageTabWindow, ASiteSetToKeepNothingKeepsNothingUnderAnyQuery) {
    const std::vector<uint8_t> keeping = KeepingMovie(), little = LittleMovie();
    std::atomic<bool> settingUp{true};
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        if (request.path != "/") return tvx::test::HttpReply::WithStatus(404);
        const std::vector<uint8_t>& movie = settingUp ? keeping : little;
        return tvx::test::HttpReply::Ok(std::string(movie.begin(), movie.end()));
    });
    ASSERT_TRUE(server.Start());
    const std::string site = "127.0.0.1:" + std::to_string(server.Port());
    StartOnAnEmptyStorageTab("http://" + site + "/");
    ASSERT_FALSE(HasFatalFailure());
    // "<" twice: 10 KB, then None; each shows before the next click.
    for (const char* limit : {"10 KB", "None"}) {
        SCOPED_TRACE(limit);
        const std::vector<uint32_t> before = TextAndLimit(shot_);
        Click(kLower, kDenyButtonColours.over);
        ASSERT_TRUE(Await([&](const Screenshot& s) { return TextAndLimit(s) != before && NotAsking(s); }))
            << "the limit stayed";
    }
    CloseThePage();
    // Nothing is asked: the site keeps nothing.
    Key("s");
    EXPECT_EQ(player_->Line(), "flush:false");
    player_.reset();
    ASSERT_TRUE(AwaitNoPlayerWindow());
    settingUp = false;
    std::vector<std::string> env = Env();
    env.insert(env.end(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    for (const std::string& visit : {"http://" + site + "/", "http://" + site + "?v=1", "http://" + site + "?v=2",
                                     "http://" + site + "#x", "http://someone:secret@" + site + "/"}) {
        SCOPED_TRACE(visit);
        Child player;
        Child::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "5", visit}, env,
                                 options));
        EXPECT_EQ(player.Rest(), std::vector<std::string>{"flush:false"});
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        EXPECT_EQ(tvx::testing::FindFile(StoredFile(), "little.sol"), "");
    }
}

// Three other movies of the local domain keep 5,000 and 39 bytes (a file counts as 1 KB at least) in its
// local-with-file folder and 5,000 in its local-with-network folder, which its one limit governs too: the
// storage tab counts them all (11,024 bytes), though the running movie keeps nothing. "<" (from 100 KB to
// 10 KB) asks first; Cancel keeps every file; Delete removes every file of the domain, in both folders,
// and the page says 0 KB in use again.
TEST_F(StorageTabWindow, TheStorageTabCountsAndDeletesWhatTheDomainKeepsOnDisk) {
    const std::string root = StoredFile() + "/ABCDEFGH";
    ASSERT_TRUE(std::filesystem::create_directories(root + "/localhost"));
    const Screenshot empty = StartOnAnEmptyStorageTab();
    ASSERT_FALSE(HasFatalFailure());
    CloseThePage();
    const std::vector<std::string> files = {root + "/localhost/movies/one.tvx/prefs.sol",
                                            root + "/localhost/movies/two.tvx/prefs.sol",
                                            root + "/#localWithNet/movies/three.tvx/prefs.sol"};
    for (const std::string& f : files) std::filesystem::create_directories(std::filesystem::path(f).parent_path());
    std::ofstream(files[0], std::ios::binary) << std::string(5000, 'o');
    std::ofstream(files[1], std::ios::binary) << std::string(39, 't');
    std::ofstream(files[2], std::ios::binary) << std::string(5000, 'n');
    ChooseSettingsFromTheMenu();
    ASSERT_TRUE(Await([&](const Screenshot& s) { return OnTab(s, 1) && Text(s) != Text(empty); }))
        << "the storage tab says the domain keeps nothing, with 11 KB of its files on disk";
    LowerAndAwaitTheQuestion(files);
    Click(kPanelCancelButton, kDenyButtonColours.over);
    EXPECT_TRUE(Await(NotAsking)) << "Cancel left the question up";
    EXPECT_TRUE(AllThere(files)) << "Cancel lost files";
    LowerAndAwaitTheQuestion(files);
    Click(kPanelDeleteButton, kAllowButtonColours.over);
    EXPECT_TRUE(Await([&](const Screenshot& s) { return NotAsking(s) && Text(s) == Text(empty) && NoneThere(files); }))
        << "after Delete: " << (NoneThere(files) ? "every file went" : AllThere(files) ? "every file stays" : "some file stays")
        << ", the page " << (Text(shot_) == Text(empty) ? "says 0 KB" : "says otherwise");
}

// Another player of the local domain, headless, has read the settings as it started and runs on while a
// person sets the domain's limit on the storage tab (">" from 100 KB to 1000 KB; or "<" twice, to None)
// and closes the page; then it ends. What the person chose stays: a next player's flush of 200 KB is
// kept unasked (with None, refused unasked). The other player wrote back the 100 KB it had read.
TEST_F(StorageTabWindow, ALimitSetOnTheStorageTabOutlivesAnotherPlayerEnding) {
    static constexpr PanelBox kHigher{kPanelNextDevice.x, kPanelNextDevice.y + kPanelLimitRowDrop,
                                      kPanelNextDevice.width, kPanelNextDevice.height};
    ActionAssembler a;
    EmitWords(a, "'so' 'mine' 1 $SharedObject 'getLocal' call setvar $so .data 'n' 1 set 'open' trace stop");
    MovieBuilder opening = Stage();
    opening.AddTag(12, a.Build());
    opening.ShowFrame();
    const std::string other = dir_.Write("other.tvx", opening.Build());
    const std::string flushing = dir_.Write("storage.tvx", StorageMovie());
    const std::vector<std::string> headless = home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"});
    Child::Options options;
    options.captureOutput = true;
    const struct {
        const char* what;
        int steps;  // clicks of ">" (above 0) or "<"
        const char* flush;
    } cases[] = {{"1000 KB", 1, "flush:true"}, {"None", -2, "flush:false"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home_.DataHome() + "/tvxplayer");
        std::filesystem::remove_all(home_.ConfigHome() + "/tvxplayer");
        Child running;
        ASSERT_TRUE(running.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", other}, headless, options));
        ASSERT_EQ(running.Line(), "open") << running.Errors();
        StartOnAnEmptyStorageTab();
        ASSERT_FALSE(HasFatalFailure());
        for (int k = 0; k < std::abs(c.steps); ++k) {
            const std::vector<uint32_t> before = TextAndLimit(shot_);
            Click(c.steps > 0 ? kHigher : kLower, kDenyButtonColours.over);
            ASSERT_TRUE(Await([&](const Screenshot& s) { return TextAndLimit(s) != before; })) << "the limit stayed";
        }
        CloseThePage();
        ASSERT_FALSE(HasFatalFailure());
        running.Signal(SIGTERM);
        EXPECT_EQ(running.Wait(), 0) << running.Errors();
        player_.reset();
        ASSERT_TRUE(AwaitNoPlayerWindow());
        Child next;
        ASSERT_TRUE(next.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "5", flushing}, headless,
                               options));
        EXPECT_EQ(next.Line(), c.flush);
        EXPECT_EQ(next.Wait(), 0) << next.Errors();
    }
}

// Allowed with the keyboard, the root clip plays the microphone through its own live output at its
// volume and pan, from the recording's first block on: nothing is lost on the way, the output may only
// leave single sample frames out where it thins its sound and play silence where it ran dry; panned fully
// left, the right channel stays silent.
TEST_F(MicrophoneWindow, AClipPlaysTheMicrophoneAtItsVolumeAndPan) {
    const std::vector<int16_t> samples = RecordedSamples(4);
    const std::string input = dir_.Write("recorded.raw", std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(samples.data()),
                                                                              reinterpret_cast<const uint8_t*>(samples.data() + samples.size())));
    const std::string output = home_.path + "/out.raw", live = output + ".live1";
    StartAndAwaitQuestion({TVXPLAYER_PATH, dir_.Write("microphone.tvx", MicrophoneMovie())},
                          {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILEIN=" + input, "SDL_DISKAUDIOFILE=" + output});
    EXPECT_LE(tvx::testing::FileSize(live), 0) << "nothing played before the answer";
    Key("a");
    ASSERT_TRUE(Await([](const Screenshot& s) { return s.At(kMarkX + 25, kMarkY + 20) == kUnmuted; }));
    const std::vector<int16_t> e = tvx::testing::ExpectedClipSound(samples, 50);
    ASSERT_GT(e.size(), 3u * 11025);
    // Two seconds of the recording heard, however long the output ran dry meanwhile (a loaded machine).
    // From the first block on, every sample heard is the next expected one, except where the output,
    // somewhat behind, left single sample frames out and where it ran dry (silence); no message is lost.
    const size_t wanted = 2 * 11025;
    tvx::testing::HeardSound h;
    size_t rightFrames = 0, rightHeard = 0;
    const bool heardEnough = tvx::testing::WaitUntil([&] {
        // 16-bit stereo frames: the left channel is compared, the right one must be silence.
        const std::vector<uint8_t> bytes = ReadFile(live.c_str());
        std::vector<int16_t> heard;
        rightFrames = rightHeard = 0;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            heard.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
            ++rightFrames;
            if (bytes[i + 2] != 0 || bytes[i + 3] != 0) ++rightHeard;
        }
        h = tvx::testing::CompareHeard(e, heard, wanted);
        return h.matched + h.leftOut + h.stray >= wanted || h.stray > wanted / 100;
    });
    const std::string account = std::to_string(h.matched) + " matched, " + std::to_string(h.leftOut) + " left out (" +
                                std::to_string(h.longestGap) + " at most in one place, " + std::to_string(h.firstGap) +
                                " before the first), " + std::to_string(h.silent) + " silent, " + std::to_string(h.stray) + " stray, " +
                                std::to_string(h.largestDifference) + " the largest difference";
    ASSERT_TRUE(heardEnough) << account << "; " << player_->Errors();
    // Now and then the decoder's noise differs by more than the tolerance in a sample or two.
    EXPECT_LE(h.stray, wanted / 200) << account;
    EXPECT_EQ(h.firstGap, 0u) << account;
    EXPECT_LE(h.longestGap, 1u) << account;
    EXPECT_GE(h.matched, wanted * 98 / 100) << account;
    EXPECT_EQ(rightHeard, 0u) << "of " << rightFrames << " frames, sound on the right channel";
}

// The microphone tab, reached from the context menu's Settings: while the movie plays the microphone its
// level shows in the meter, and the gain (50 at first, a pixel of its bar a unit) goes up by ten a click
// of "+". The movie's microphone takes the new gain, and the next run starts with it.
TEST_F(MicrophoneWindow, TheMicrophoneTabShowsTheLevelAndSetsTheGain) {
    const std::vector<int16_t> samples = RecordedSamples(30);
    const std::string input = dir_.Write("recorded.raw", std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(samples.data()),
                                                                              reinterpret_cast<const uint8_t*>(samples.data() + samples.size())));
    const std::vector<std::string> env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILEIN=" + input,
                                          "SDL_DISKAUDIOFILE=" + home_.path + "/out.raw"};
    const std::string movie = dir_.Write("microphone.tvx", MicrophoneMovie(true));
    player_ = std::make_unique<Child>();
    Child::Options options;
    options.captureOutput = true;
    std::vector<std::string> all = Env();
    all.insert(all.end(), env.begin(), env.end());
    ASSERT_TRUE(player_->Start({TVXPLAYER_PATH, "--trace", movie}, all, options));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_->Errors();
    EXPECT_EQ(player_->Line(), "gain:50");
    ASSERT_TRUE(Await([&](const Screenshot& s) { return s.At(Allow().first, Allow().second) == kAllowButtonColours.up; }))
        << "the question never showed";
    Key("a");
    ASSERT_TRUE(Await([](const Screenshot& s) { return s.At(kMarkX + 25, kMarkY + 20) == kUnmuted; }));
    ChooseSettingsFromTheMenu();
    ASSERT_TRUE(Await([&](const Screenshot& s) { return OnTab(s, 0); })) << "the page opens on the last question's tab";
    Click(kPanelTabs[2], kTabColours.over);
    // The gain's bar ends at 50; the meter shows the recording's level.
    auto gainEndsAt = [](const Screenshot& s, int gain) {
        return PanelPixel(s, kPanelGainBar.x + gain - 3, kPanelGainBar.y + 2) == kPanelGainColour &&
               PanelPixel(s, kPanelGainBar.x + gain + 3, kPanelGainBar.y + 2) == kPanelGainBackColour;
    };
    ASSERT_TRUE(Await([&](const Screenshot& s) {
        return OnTab(s, 2) && gainEndsAt(s, 50) && PanelPixel(s, kPanelMeter.x + 2, kPanelMeter.y + 2) == kPanelLevelColour;
    })) << std::hex << "gain " << PanelPixel(shot_, kPanelGainBar.x + 47, kPanelGainBar.y + 2) << ", meter "
        << PanelPixel(shot_, kPanelMeter.x + 2, kPanelMeter.y + 2);
    for (int gain : {60, 70}) {
        Click(kPanelGainUp, kDenyButtonColours.over);
        ASSERT_TRUE(Await([&](const Screenshot& s) { return gainEndsAt(s, gain); })) << "gain " << gain;
    }
    Click(kPanelOkButton);
    ASSERT_TRUE(Await([&](const Screenshot& s) { return !OnTab(s, 2); })) << "the page stayed";
    Key("g");
    // Keys the panel took may have reached the movie too; the first other gain is the one set.
    std::string line = player_->Line();
    while (line == "gain:50") line = player_->Line();
    EXPECT_EQ(line, "gain:70");
    player_.reset();
    ASSERT_TRUE(AwaitNoPlayerWindow());
    player_ = std::make_unique<Child>();
    ASSERT_TRUE(player_->Start({TVXPLAYER_PATH, "--trace", movie}, all, options));
    EXPECT_EQ(player_->Line(), "gain:70") << "the next run's gain";
}

// Two buttons on the stage, the keyboard's to walk with Tab; with settings the movie opens the settings
// page (its storage tab) at once.
std::vector<uint8_t> ButtonsMovie(bool settings) {
    MovieBuilder movie = Stage();
    AddBox(movie, 1, 60, 30, kWaiting);
    movie.AddTag(34, Button2Body(2, false, {{.states = 0x0F, .character = 1, .depth = 1}}, {}));
    AddPlace(movie, {.depth = 1, .character = 2, .matrix = MatrixDesc::Translate(20 * 20, 20 * 20), .name = "b1"});
    AddPlace(movie, {.depth = 2, .character = 2, .matrix = MatrixDesc::Translate(120 * 20, 20 * 20), .name = "b2"});
    ActionAssembler a;
    EmitWords(a, settings ? "1 1 $System 'showSettings' call pop stop" : "stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A movie closed (Ctrl+W) while its settings page is up takes the page's hold on the keyboard with it: in
// the movie opened next, Tab shows the focus on its first button. The held focus used to outlive the
// closed movie, so that Tab in every later movie looked for the panel's buttons only and did nothing.
TEST_F(CaptureWindow, AMovieClosedWithItsSettingsPageUpLeavesTheKeyboardToTheNext) {
    const std::string next = dir_.Write("next.tvx", ButtonsMovie(false));
    const std::string answers = dir_.path + "/answers";
    if (std::FILE* f = std::fopen(answers.c_str(), "w")) {
        std::fprintf(f, "text %s\n", next.c_str());
        std::fclose(f);
    }
    player_ = std::make_unique<Child>();
    std::vector<std::string> env = Env();
    env.push_back("TVXPLAYER_DIALOG_ANSWERS=" + answers);
    ASSERT_TRUE(player_->Start({TVXPLAYER_PATH, "--mute", dir_.Write("first.tvx", ButtonsMovie(true))}, env));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_->Errors();
    const std::pair<int, int> ok = At(kPanelOkButton);
    ASSERT_TRUE(Await([&](const Screenshot& s) { return s.At(ok.first, ok.second) == kAllowButtonColours.up; }))
        << "the settings page never showed";
    Key("ctrl+w");
    ASSERT_TRUE(Await([&](const Screenshot& s) { return s.At(ok.first, ok.second) == 0xFFFFFF; })) << "not closed";
    Key("ctrl+o");
    ASSERT_TRUE(Await([&](const Screenshot& s) {
        return s.At(30, 30) == kWaiting && s.At(ok.first, ok.second) == kBackground;
    })) << "the next movie never showed";
    Key("Tab");
    // The focus rectangle (yellow) on the first button's edge, and not on the second's.
    EXPECT_TRUE(Await([&](const Screenshot& s) { return s.At(20, 35) == 0xFFFF00 && s.At(120, 35) == kWaiting; }))
        << std::hex << shot_.At(20, 35) << " " << shot_.At(120, 35);
}

// The settings panel shown over the movie (its level 2130706430) is no movie's to print: a PrintJob's page
// of that level is refused and nothing is printed; it printed the panel. The movie prints once the panel
// is on the window, when a file of the test's appears.
TEST_F(CaptureWindow, AMoviePrintsNoSettingsPanel) {
    MovieBuilder movie = Stage();
    ActionAssembler show, load, wait, print;
    EmitWords(show, "1 1 $System 'showSettings' call pop");
    load.PushString("go.txt").PushString("_level0").GetUrlFromStack(0x80);
    EmitWords(wait, "$go 1 == if:print 2 1 $_root 'gotoAndPlay' call pop L:print");
    EmitWords(print, "stop 'pj' 0 'PrintJob' newf setvar 'start:' 0 $pj 'start' call + trace "
                     "'add:' 2130706430 1 $pj 'addPage' call + trace 0 $pj 'send' call pop");
    for (const ActionAssembler* a : {&show, &load, &wait, &print}) {
        movie.AddTag(12, a->Build());
        movie.ShowFrame();
    }
    const std::string pdf = dir_.path + "/panel.pdf";
    player_ = std::make_unique<Child>();
    Child::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(player_->Start({TVXPLAYER_PATH, "--mute", "--trace", "--print-to", pdf, dir_.Write("panel.tvx", movie.Build())},
                               Env(), options));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_->Errors();
    const std::pair<int, int> ok = At(kPanelOkButton);
    ASSERT_TRUE(Await([&](const Screenshot& s) { return s.At(ok.first, ok.second) == kAllowButtonColours.up; }))
        << "the settings page never showed";
    dir_.Write("go.txt", {'g', 'o', '=', '1'});
    EXPECT_EQ(player_->Line(), "start:true");
    EXPECT_EQ(player_->Line(), "add:false");
    player_->Signal(SIGTERM);
    EXPECT_EQ(player_->Wait(), 0) << player_->Errors();
    EXPECT_FALSE(std::filesystem::exists(pdf)) << "a page was printed";
}

}  // namespace
