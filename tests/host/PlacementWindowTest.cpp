// Where the window stands and how big it is, as a person meets it with a window manager (openbox, started
// by the test on its own Xvfb) and without one: full screen and back gives back the place, size and
// maximized state; the window is mapped once, at its stage's size, placed by the window manager (two
// players side by side, a large stage's frame on the screen) or centred on the work area without one;
// closing the movie in full screen gives the window back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/HttpTestServer.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"

using namespace windowrig;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

namespace {

constexpr const char* kTitle = "Brambletun Tavro Player 8";
constexpr uint32_t kBackground = 0x3060A0;

// A stage of the given size that traces "ready" at its first frame and keeps playing.
std::vector<uint8_t> StageMovie(int width, int height) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(width, height);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ActionAssembler first;
    tvx::builder::EmitWords(first, "'ready' 1 'trace' callf pop");
    movie.AddTag(12, first.Build());
    for (int i = 0; i < 40; ++i) movie.ShowFrame();
    return movie.Build();
}

void AllWindowsTitled(Display* display, Window under, std::vector<Window>* out) {
    if (WindowTitle(display, under) == kTitle) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, under, &attributes) && attributes.map_state == IsViewable) out->push_back(under);
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) AllWindowsTitled(display, children[i], out);
        if (children) XFree(children);
    }
}

// The client area's place on the screen and its size.
struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Place& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};
std::string Text(const Place& p) {
    return std::to_string(p.width) + "x" + std::to_string(p.height) + " at " + std::to_string(p.x) + "," + std::to_string(p.y);
}

std::vector<long> CardinalProperty(Display* display, Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const long* words = reinterpret_cast<const long*>(data);
        values.assign(words, words + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

class Placement : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    void TearDown() override {
        for (Child* player : {&player_, &second_}) {
            if (player->pid > 0 && !player->Ended()) {
                player->Signal(SIGTERM);
                player->Wait();
            }
        }
        AwaitNoPlayerWindow();
        if (workAreaSet_) {
            XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_WORKAREA", False));
            XSync(display_, False);
        }
        manager_.Stop();
    }
    // Runs openbox for the rest of the test; skips the test when it cannot.
    void RunWindowManager() {
        if (!WindowManager::Installed()) GTEST_SKIP() << "openbox is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(manager_.Start(managerHome_)) << manager_.whyNot;
    }
    bool Managed() const { return WindowManagerCheck(display_) != 0; }
    // Starts a player on a movie of the given stage and waits for its window (the first player's, or the
    // one that is not `other`), its first frame traced, and, under a window manager, its frame.
    Window Start(Child* player, const tvx::testing::PrivateHome& home, int width, int height, Window other = 0) {
        const std::string file = dir_.Write("stage" + std::to_string(width) + "x" + std::to_string(height) + ".tvx",
                                            StageMovie(width, height));
        return StartOn(player, home, file, true, other);
    }
    // The same for a movie named by its path or URL; its first frame is awaited when asked.
    Window StartOn(Child* player, const tvx::testing::PrivateHome& home, const std::string& movie,
                   bool awaitReady, Window other = 0, const std::vector<std::string>& more = {}) {
        std::vector<std::string> env = home.Env();
        env.insert(env.end(), {"DISPLAY=" + XServer::Get().name, "SDL_VIDEODRIVER=x11",
                               std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS});
        env.insert(env.end(), more.begin(), more.end());
        Child::Options options;
        options.captureOutput = true;
        EXPECT_TRUE(player->Start({TVXPLAYER_PATH, "--trace", "--mute", movie}, env, options));
        Window window = 0;
        tvx::testing::WaitUntil([&] {
            std::vector<Window> all;
            AllWindowsTitled(display_, DefaultRootWindow(display_), &all);
            for (Window w : all)
                if (w != other) window = w;
            return window != 0 || player->Ended();
        });
        EXPECT_NE(window, 0u) << player->Errors();
        if (awaitReady) {
            EXPECT_EQ(player->Line(), "ready") << player->Errors();
        }
        if (window != 0 && Managed()) {
            EXPECT_TRUE(tvx::testing::WaitUntil([&] {
                return CardinalProperty(display_, window, "_NET_FRAME_EXTENTS").size() == 4 && Parent(window) != DefaultRootWindow(display_);
            })) << "the window manager never framed the window";
        }
        return window;
    }
    Window Parent(Window w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        return parent;
    }
    Place PlaceOf(Window w) {
        Place p;
        Window child;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, w, &attributes)) {
            p.width = attributes.width;
            p.height = attributes.height;
        }
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &p.x, &p.y, &child);
        return p;
    }
    // The frame's place: the client area's widened by _NET_FRAME_EXTENTS (left, right, top, bottom).
    Place FrameOf(Window w) {
        Place p = PlaceOf(w);
        const std::vector<long> e = CardinalProperty(display_, w, "_NET_FRAME_EXTENTS");
        if (e.size() == 4) p = {p.x - int(e[0]), p.y - int(e[2]), p.width + int(e[0] + e[1]), p.height + int(e[2] + e[3])};
        return p;
    }
    Place Screen() {
        return {0, 0, DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
    }
    Place WorkArea() {
        const std::vector<long> area = CardinalProperty(display_, DefaultRootWindow(display_), "_NET_WORKAREA");
        if (area.size() < 4) return Screen();
        return {int(area[0]), int(area[1]), int(area[2]), int(area[3])};
    }
    bool HasState(Window w, const char* name) {
        const Atom wanted = XInternAtom(display_, name, False);
        for (long a : CardinalProperty(display_, w, "_NET_WM_STATE"))
            if (Atom(a) == wanted) return true;
        return false;
    }
    bool Key(Window w, const char* keys) {
        return XdoTool({"windowfocus", "--sync", std::to_string(w)}) && XdoTool({"key", keys});
    }
    // Ctrl+F, until the window covers the screen.
    ::testing::AssertionResult EnterFullScreen(Window w) {
        if (!Key(w, "ctrl+f")) return ::testing::AssertionFailure() << "xdotool failed";
        const Place screen = Screen();
        if (tvx::testing::WaitUntil([&] { return PlaceOf(w) == screen; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "full screen: " << Text(PlaceOf(w));
    }
    // Waits until the window stands at `place` (and stays there a moment, for the window manager's last
    // moves of a window that drifts).
    ::testing::AssertionResult AwaitPlace(Window w, const Place& place) {
        if (tvx::testing::WaitUntil([&] { return PlaceOf(w) == place; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected " << Text(place) << ", got " << Text(PlaceOf(w));
    }

    tvx::testing::PrivateHome managerHome_{"tvx-openbox"};
    tvx::testing::PrivateHome secondHome_{"tvx-window"};
    WindowManager manager_;
    Child player_, second_;
    bool workAreaSet_ = false;
};

// Five rounds of Ctrl+F and Escape leave the window at its place and size, without a window manager and
// under one (where each round used to move it by the frame: +1,+20 under openbox), and a maximized window
// comes back maximized (it came back unmaximized, partly off the screen).
TEST_F(Placement, FullScreenAndBackGivesBackThePlaceSizeAndState) {
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        if (managed) {
            RunWindowManager();
            if (IsSkipped() || HasFatalFailure()) return;
        }
        const Window w = Start(&player_, home_, 300, 200);
        ASSERT_NE(w, 0u);
        if (!managed) {
            XMoveWindow(display_, w, 130, 90);
            XFlush(display_);
            ASSERT_TRUE(AwaitPlace(w, {130, 90, 300, 200}));
        }
        const Place before = PlaceOf(w);
        ASSERT_EQ(before.width, 300);
        ASSERT_EQ(before.height, 200);
        for (int round = 1; round <= 5; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_TRUE(EnterFullScreen(w));
            ASSERT_TRUE(Key(w, "Escape"));
            ASSERT_TRUE(AwaitPlace(w, before));
        }
        if (managed) {
            // Maximized as by the frame's button: the window manager is asked through the root window.
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = 1;  // add
            e.xclient.data.l[1] = long(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
            e.xclient.data.l[2] = long(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
            e.xclient.data.l[3] = 1;
            XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
            XFlush(display_);
            // The manager sizes the frame and moves it in steps, and the state comes before the last of them:
            // a place counts once the window lies within the screen and two readings agree.
            const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
            const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
            Place maximized;
            ASSERT_TRUE(tvx::testing::WaitUntil([&] {
                maximized = PlaceOf(w);
                return HasState(w, "_NET_WM_STATE_MAXIMIZED_HORZ") && maximized.width > 1000 && maximized.x >= 0 &&
                       maximized.y >= 0 && maximized.x + maximized.width <= screenWidth &&
                       maximized.y + maximized.height <= screenHeight && PlaceOf(w) == maximized;
            })) << Text(PlaceOf(w));
            ASSERT_TRUE(EnterFullScreen(w));
            ASSERT_TRUE(Key(w, "Escape"));
            EXPECT_TRUE(AwaitPlace(w, maximized));
            EXPECT_TRUE(HasState(w, "_NET_WM_STATE_MAXIMIZED_VERT") && HasState(w, "_NET_WM_STATE_MAXIMIZED_HORZ"))
                << "the window came back unmaximized";
            EXPECT_FALSE(HasState(w, "_NET_WM_STATE_FULLSCREEN"));
        }
        player_.Signal(SIGTERM);
        EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }
}

// Without a window manager the window is mapped once, at its stage's size (it was mapped at 550x400 and
// resized a moment later), centred on the screen's work area.
TEST_F(Placement, TheWindowIsMappedOnceAtItsSizeCentredOnTheWorkArea) {
    // A panel's share of the screen, as a desktop without a window manager may announce.
    const long area[4] = {100, 50, 1000, 900};
    XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_WORKAREA", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
    workAreaSet_ = true;
    // The test's own connection hears every top-level window made, sized and mapped, from before the start.
    Display* watcher = XOpenDisplay(XServer::Get().name.c_str());
    ASSERT_NE(watcher, nullptr);
    XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
    XSync(watcher, False);
    const Window w = Start(&player_, home_, 320, 240);
    ASSERT_NE(w, 0u);
    XSync(watcher, False);
    std::vector<std::string> seen;
    int width = -1, height = -1, maps = 0, resizedAfterMap = 0;
    Place mapped;
    while (XPending(watcher) > 0) {
        XEvent e;
        XNextEvent(watcher, &e);
        if (e.type == CreateNotify && e.xcreatewindow.window == w) {
            width = e.xcreatewindow.width;
            height = e.xcreatewindow.height;
            seen.push_back("made " + std::to_string(width) + "x" + std::to_string(height));
        } else if (e.type == ConfigureNotify && e.xconfigure.window == w) {
            resizedAfterMap += maps > 0 && (e.xconfigure.width != width || e.xconfigure.height != height);
            width = e.xconfigure.width;
            height = e.xconfigure.height;
            seen.push_back("sized " + std::to_string(width) + "x" + std::to_string(height));
        } else if (e.type == MapNotify && e.xmap.window == w) {
            ++maps;
            if (maps == 1) mapped = {0, 0, width, height};
            seen.push_back("mapped");
        }
    }
    XCloseDisplay(watcher);
    std::string story;
    for (const std::string& s : seen) story += s + "; ";
    EXPECT_EQ(maps, 1) << story;
    EXPECT_EQ(mapped.width, 320) << story;
    EXPECT_EQ(mapped.height, 240) << story;
    EXPECT_EQ(resizedAfterMap, 0) << story;
    EXPECT_TRUE(AwaitPlace(w, {100 + (1000 - 320) / 2, 50 + (900 - 240) / 2, 320, 240}));
}

// Under a window manager the window is placed by it: a small window centred on the work area, a second
// player beside the first, not on it (both asked for one "user specified" place), and a stage larger than
// the screen sized so that its frame lies on the screen (it ended 2 pixels past it).
TEST_F(Placement, TheWindowManagerPlacesTheWindow) {
    RunWindowManager();
    if (IsSkipped() || HasFatalFailure()) return;
    const Place area = WorkArea();
    const Window first = Start(&player_, home_, 320, 240);
    ASSERT_NE(first, 0u);
    const Place frame = FrameOf(first);
    EXPECT_EQ(PlaceOf(first).width, 320);
    EXPECT_EQ(PlaceOf(first).height, 240);
    // Centred as the window manager centres: the frame, to a pixel of rounding.
    EXPECT_LE(std::abs(2 * frame.x + frame.width - (2 * area.x + area.width)), 2) << Text(frame) << " in " << Text(area);
    EXPECT_LE(std::abs(2 * frame.y + frame.height - (2 * area.y + area.height)), 2) << Text(frame) << " in " << Text(area);
    const Window second = Start(&second_, secondHome_, 320, 240, first);
    ASSERT_NE(second, 0u);
    const Place a = PlaceOf(first), b = PlaceOf(second);
    EXPECT_FALSE(a.x == b.x && a.y == b.y) << "both players at " << Text(a);
    second_.Signal(SIGTERM);
    EXPECT_EQ(second_.Wait(), 0) << second_.Errors();
    player_.Signal(SIGTERM);
    EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
    ASSERT_TRUE(AwaitNoPlayerWindow());

    const Window large = Start(&player_, home_, 2000, 1500);
    ASSERT_NE(large, 0u);
    const Place big = FrameOf(large);
    EXPECT_GE(big.x, area.x) << Text(big);
    EXPECT_GE(big.y, area.y) << Text(big);
    EXPECT_LE(big.x + big.width, area.x + area.width) << Text(big) << " in " << Text(area);
    EXPECT_LE(big.y + big.height, area.y + area.height) << Text(big) << " in " << Text(area);
    // The stage keeps its shape as it shrinks to fit.
    const Place client = PlaceOf(large);
    EXPECT_LE(std::abs(client.width * 1500 - client.height * 2000), 2000) << Text(client);
}

// A network movie's window, shown at the player's own size until the movie's header arrives, then goes
// where the same movie's file opens its window: centred on the work area without a window manager, about
// the centre the manager gave it under one (it was resized where it stood: a 320x240 stage ended at
// +365+312 against the file's +480+392, a huge one 32 pixels lower). Moved by the person meanwhile, its
// centre stays where they put it, as every movie opened into a shown window keeps the window's centre.
TEST_F(Placement, ANetworkMoviesWindowGoesWhereTheFilesWindowGoes) {
    struct Case {
        int width, height;
        bool moved;
    };
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        if (managed) {
            RunWindowManager();
            if (IsSkipped() || HasFatalFailure()) return;
        }
        for (const Case c : {Case{320, 240, false}, Case{2000, 1500, false}, Case{320, 240, true}}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.moved ? ", moved" : ""));
            const Window file = Start(&player_, home_, c.width, c.height);
            ASSERT_NE(file, 0u);
            const Place filePlace = PlaceOf(file);
            player_.Signal(SIGTERM);
            EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
            ASSERT_TRUE(AwaitNoPlayerWindow());

            // The movie's header waits until the window is up: its first 4 bytes (the signature and the
            // version) come, the rest once released.
            const std::vector<uint8_t> bytes = StageMovie(c.width, c.height);
            tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
                if (request.path != "/stage.tvx") return tvx::test::HttpReply::WithStatus(404);
                tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(bytes.begin(), bytes.end()));
                reply.trickleBytes = 4;
                reply.holdAfter = 4;
                return reply;
            });
            ASSERT_TRUE(server.Start());
            const Window w = StartOn(&player_, home_, server.Url("/stage.tvx"), false);
            ASSERT_NE(w, 0u);
            ASSERT_TRUE(server.WaitForRequests(1, kPatienceMs));
            Place expected = filePlace;
            if (c.moved) {
                // Moved up and left, as a person drags it.
                const Place shown = PlaceOf(w);
                XMoveWindow(display_, w, shown.x - 40, shown.y - 40);
                XFlush(display_);
                ASSERT_TRUE(tvx::testing::WaitUntil([&] { return PlaceOf(w).x != shown.x; })) << Text(PlaceOf(w));
                const Place dragged = PlaceOf(w);
                expected = {dragged.x + (dragged.width - filePlace.width) / 2,
                            dragged.y + (dragged.height - filePlace.height) / 2, filePlace.width,
                            filePlace.height};
            }
            server.Release();
            EXPECT_EQ(player_.Line(), "ready") << player_.Errors();
            EXPECT_TRUE(AwaitPlace(w, expected));
            player_.Signal(SIGTERM);
            EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
            ASSERT_TRUE(AwaitNoPlayerWindow());
        }
    }
}

// A movie opened into the shown window (File > Open) resizes it about its centre, the first one opened as
// every later one, and the window then lies whole on the screen. The first Open re-centred the window
// (320x240 at +480+392, then 400x300 at +440+362) and every later one kept its corner (320x240 again at
// +440+362). Without a window manager and under one, where the manager's centre stays.
TEST_F(Placement, AMovieOpenedIntoTheWindowKeepsItsCentre) {
    const std::string small = dir_.Write("small.tvx", StageMovie(320, 240));
    const std::string large = dir_.Write("large.tvx", StageMovie(400, 300));
    const std::string answers = dir_.Write("answers", {});
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        if (managed) {
            RunWindowManager();
            if (IsSkipped() || HasFatalFailure()) return;
        }
        if (std::FILE* f = std::fopen(answers.c_str(), "w")) {
            for (const std::string& movie : {large, small, large, small})
                std::fprintf(f, "text %s\n", movie.c_str());
            std::fclose(f);
        }
        const Window w = StartOn(&player_, home_, small, true, 0, {"TVXPLAYER_DIALOG_ANSWERS=" + answers});
        ASSERT_NE(w, 0u);
        const Place first = PlaceOf(w);
        if (!managed) {
            EXPECT_EQ(Text(first), Text({480, 392, 320, 240}));
        }
        // Twice the centre's coordinates, which whole pixels hold exactly.
        const int centreX = 2 * first.x + first.width, centreY = 2 * first.y + first.height;
        auto centredAsFirst = [&](int width, int height) -> ::testing::AssertionResult {
            Place now;
            const bool there = tvx::testing::WaitUntil([&] {
                now = PlaceOf(w);
                return now.width == width && now.height == height &&
                       std::abs(2 * now.x + now.width - centreX) <= 1 &&
                       std::abs(2 * now.y + now.height - centreY) <= 1 && PlaceOf(w) == now;
            });
            if (there) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << Text(now) << ", centred as " << Text(first) << " is";
        };
        for (const auto& [width, height] : {std::pair{400, 300}, std::pair{320, 240}, std::pair{400, 300}}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            ASSERT_TRUE(Key(w, "ctrl+o"));
            EXPECT_EQ(player_.Line(), "ready") << player_.Errors();
            EXPECT_TRUE(centredAsFirst(width, height));
        }
        if (!managed) {
            EXPECT_TRUE(AwaitPlace(w, {440, 362, 400, 300}));
            // Moved by the person past the screen's corner: its centre stays too, as far as the screen allows.
            XMoveWindow(display_, w, 1000, 800);
            XFlush(display_);
            ASSERT_TRUE(AwaitPlace(w, {1000, 800, 400, 300}));
            ASSERT_TRUE(Key(w, "ctrl+o"));
            EXPECT_EQ(player_.Line(), "ready") << player_.Errors();
            EXPECT_TRUE(AwaitPlace(w, {960, 784, 320, 240}));
        }
        player_.Signal(SIGTERM);
        EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }
}

// A movie opened in full screen (Ctrl+O) sizes the window it leaves full screen to: Escape gives the window
// back at the new movie's size about the old window's centre, then whole on the screen, without a window
// manager and under one. It came back with the old window's corner (250x200 at +440+369 for a 400x300
// window centred on the screen).
TEST_F(Placement, LeavingFullScreenAfterAnOpenKeepsTheCentre) {
    const std::string small = dir_.Write("small.tvx", StageMovie(250, 200));
    const std::string large = dir_.Write("large.tvx", StageMovie(400, 300));
    const std::string answers = dir_.Write("answers", {});
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        if (managed) {
            RunWindowManager();
            if (IsSkipped() || HasFatalFailure()) return;
        }
        if (std::FILE* f = std::fopen(answers.c_str(), "w")) {
            std::fprintf(f, "text %s\ntext %s\n", small.c_str(), large.c_str());
            std::fclose(f);
        }
        const Window w = StartOn(&player_, home_, large, true, 0, {"TVXPLAYER_DIALOG_ANSWERS=" + answers});
        ASSERT_NE(w, 0u);
        // Where a client area of the size about the centre (twice its coordinates) lies once it is moved, as
        // little as it must, to have its frame whole on the work area.
        auto placeAbout = [&](int centreX, int centreY, int width, int height) {
            const Place area = WorkArea();
            std::vector<long> e = CardinalProperty(display_, w, "_NET_FRAME_EXTENTS");
            if (e.size() != 4) e = {0, 0, 0, 0};
            const int x = std::clamp((centreX - width) / 2, area.x + int(e[0]), area.x + area.width - int(e[1]) - width);
            const int y = std::clamp((centreY - height) / 2, area.y + int(e[2]), area.y + area.height - int(e[3]) - height);
            return Place{x, y, width, height};
        };
        // Full screen, the movie opened there, and back; the window then stands still where expected.
        auto openInFullScreen = [&](int width, int height) -> ::testing::AssertionResult {
            const Place old = PlaceOf(w);
            const Place expected = placeAbout(2 * old.x + old.width, 2 * old.y + old.height, width, height);
            if (!EnterFullScreen(w)) return ::testing::AssertionFailure() << "no full screen";
            if (!Key(w, "ctrl+o")) return ::testing::AssertionFailure() << "xdotool failed";
            const std::string line = player_.Line();
            if (line != "ready") return ::testing::AssertionFailure() << "traced " << line << "; " << player_.Errors();
            if (!Key(w, "Escape")) return ::testing::AssertionFailure() << "xdotool failed";
            Place now;
            if (tvx::testing::WaitUntil([&] {
                    now = PlaceOf(w);
                    return now == expected && PlaceOf(w) == now;
                }))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "expected " << Text(expected) << " about the centre of " << Text(old)
                                                 << ", got " << Text(now);
        };
        EXPECT_TRUE(openInFullScreen(250, 200));
        // Moved by the person to the screen's corner, where the next movie's window would reach past it.
        const Place area = WorkArea();
        XMoveWindow(display_, w, area.x + area.width - 260, area.y + area.height - 210);
        XFlush(display_);
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return PlaceOf(w).x > area.x + area.width / 2; })) << Text(PlaceOf(w));
        EXPECT_TRUE(openInFullScreen(400, 300));
        player_.Signal(SIGTERM);
        EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }
}

// Ctrl+W in full screen leaves full screen: the window comes back where it was and the bar answers F10
// (the screen stayed white, with no bar, and only Escape or Ctrl+F got out).
TEST_F(Placement, ClosingTheMovieInFullScreenGivesTheWindowBack) {
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        if (managed) {
            RunWindowManager();
            if (IsSkipped() || HasFatalFailure()) return;
        }
        const Window w = Start(&player_, home_, 300, 200);
        ASSERT_NE(w, 0u);
        const Place before = PlaceOf(w);
        ASSERT_TRUE(EnterFullScreen(w));
        ASSERT_TRUE(Key(w, "ctrl+w"));
        EXPECT_TRUE(AwaitPlace(w, before));
        ASSERT_TRUE(Key(w, "F10"));
        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
            return FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu") != 0;
        })) << "F10 opened no menu";
        ASSERT_TRUE(Key(w, "Escape"));
        player_.Signal(SIGTERM);
        EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }
}

}  // namespace
