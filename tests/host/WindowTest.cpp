// tvxplayer as a person sees it: under an X server (the one in DISPLAY, else an Xvfb the test starts), the
// window's title and size, its pixels read back from the server for the first frame and a later one, and
// the program's exit when the window is closed or the movie quits. Projectors (the program with a movie
// and a trailer appended) play with no argument. Runs without a screen use the dummy video driver.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "ActionAssembler.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "bitmap/ShadowMovie.h"
#include "SoundEncoder.h"
#include "host/Clipboard.h"
#include "host/OffscreenBuffer.h"
#include "host/StandaloneApp.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "sys/CodePageConverter.h"
#include "sys/SystemWindow.h"
#include "bitmap/ImageFiles.h"
#include "sound/Mp3Corpus.h"
#include "support/HttpTestServer.h"
#include "support/PictureCompare.h"

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include "WindowRig.h"
#include <X11/XKBlib.h>
#include <X11/keysym.h>

using namespace windowrig;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::builder::TagWriter;

namespace {

// Frames 1 and 2 show a filled rectangle on the background; frame 3 moves it and stops the movie. Half a
// frame per second: the first picture stays two seconds (the first frame advances at the first tick),
// long enough to be seen even on a slow, sanitised build.
constexpr int kStageWidth = 320, kStageHeight = 240;
constexpr uint32_t kBackground = 0xC03020, kFill = 0x2050E0;

std::vector<uint8_t> TwoFrameMovie() {
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetStageSize(kStageWidth, kStageHeight).SetFrameRate(0x0080);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ShapeDesc shape;
    shape.styles.fills = {FillStyleDesc::Solid({kFill >> 16, (kFill >> 8) & 0xFF, kFill & 0xFF})};
    // Pixels 40..140 across, 40..120 down, in twips.
    shape.records = PolygonRecords({{800, 800}, {2800, 800}, {2800, 2400}, {800, 2400}}, 1);
    movie.AddTag(32, ShapeBody(32, 1, {800, 2800, 800, 2400}, shape));
    PlaceDesc place;
    place.depth = 1;
    place.character = 1;
    place.matrix = MatrixDesc();
    AddPlace(movie, place);
    movie.ShowFrame();
    movie.ShowFrame();
    // 100 pixels right and 50 down: 140..240 across, 90..170 down.
    MatrixDesc moved;
    moved.tx = 2000;
    moved.ty = 1000;
    PlaceDesc move;
    move.move = true;
    move.depth = 1;
    move.matrix = moved;
    AddPlace(movie, move);
    movie.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    movie.ShowFrame();
    return movie.Build();
}

// What the renderer draws for a frame of a movie into a screen-format buffer, as 0xRRGGBB.
Screenshot RenderedFrame(const std::vector<uint8_t>& bytes, int frame) {
    Screenshot out;
    tvx::CorePlayer player;
    player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player.rootLevel->Finish();
    tvx::OffscreenBuffer target(nullptr, kStageWidth, kStageHeight, tvx::SurfaceFormat::Rgb32, nullptr, 4);
    if (!tvx::RenderMovieFrame(&player, frame, &target, 4)) return out;
    out.width = kStageWidth;
    out.height = kStageHeight;
    for (int y = 0; y < kStageHeight; ++y) {
        const uint8_t* row = target.Row(y);
        for (int x = 0; x < kStageWidth; ++x) {
            out.pixels.push_back(uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 1]) << 8 | row[4 * x]);
        }
    }
    return out;
}

// A movie whose second frame asks the player to quit (TVCommand:quit). An event sound may be defined and
// started on the first frame, and empty frames may come before the quit.
std::vector<uint8_t> QuittingMovie(const std::vector<uint8_t>* sound = nullptr, uint32_t soundFrames = 0,
                                   int emptyFrames = 0) {
    MovieBuilder movie;
    movie.SetStageSize(200, 100).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(10, 20, 30));
    if (sound) {
        // 44100 Hz, 16-bit stereo, uncompressed little-endian.
        movie.AddTag(tvx::kTagSoundDefinition, tvx::builder::DefineSoundBody(2, 0x3F, soundFrames, *sound));
        movie.AddTag(tvx::kTagStartSound, tvx::builder::StartSoundBody(2));
    }
    movie.ShowFrame();
    for (int i = 0; i < emptyFrames; ++i) movie.ShowFrame();
    movie.AddTag(tvx::kTagActions, tvx::builder::ActionAssembler().GetUrl("TVCommand:quit", "").Build());
    movie.ShowFrame();
    return movie.Build();
}

void AppendTrailer(std::vector<uint8_t>* file, uint32_t length) {
    for (uint32_t word : {tvx::kProjectorMagic, length}) {
        for (int i = 0; i < 4; ++i) file->push_back(uint8_t(word >> (8 * i)));
    }
}

// The window is found by its title; screenshots show the first frame, then the second, at the stage's size:
// each exactly as the renderer draws that frame, with the background and the rectangle where they belong.
TEST_F(PlayerWindow, ShowsTheFirstFrameThenALaterOneAndClosesWithZero) {
    const std::vector<uint8_t> bytes = TwoFrameMovie();
    const Screenshot first = RenderedFrame(bytes, 0), second = RenderedFrame(bytes, 2);
    ASSERT_EQ(first.pixels.size(), size_t(kStageWidth * kStageHeight));
    ASSERT_EQ(second.pixels.size(), size_t(kStageWidth * kStageHeight));
    // The renderer's frames themselves, against the geometry.
    EXPECT_EQ(first.At(5, 5), kBackground);
    EXPECT_EQ(first.At(90, 80), kFill);
    EXPECT_EQ(first.At(190, 130), kBackground);
    EXPECT_EQ(second.At(90, 80), kBackground);
    EXPECT_EQ(second.At(190, 130), kFill);

    std::string movie = dir_.Write("frames.tvx", bytes);
    Child player;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, movie}, Env()));
    Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player.Errors();

    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot,
                               [&](const Screenshot& s) { return DifferingPixels(s, first) == 0; }))
        << "first frame: " << DifferingPixels(shot, first) << " pixels differ";
    EXPECT_EQ(shot.width, kStageWidth);
    EXPECT_EQ(shot.height, kStageHeight);
    if (!shot.pixels.empty()) {
        EXPECT_EQ(shot.At(5, 5), kBackground);
        EXPECT_EQ(shot.At(90, 80), kFill);
    }
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot,
                               [&](const Screenshot& s) { return DifferingPixels(s, second) == 0; }))
        << "later frame: " << DifferingPixels(shot, second) << " pixels differ";
    if (!shot.pixels.empty()) {
        EXPECT_EQ(shot.At(190, 130), kFill);
        EXPECT_EQ(shot.At(90, 80), kBackground);
    }

    // Closing the window (what a window manager sends) ends the program normally.
    Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    Atom close = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(close);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
    EXPECT_EQ(player.Errors(), "");
}

// SDL wakes its waiting event loop by a message sent to its window over a second X connection; when the
// window is destroyed first (the user closed it while a timer posted a frame tick), the server answers
// that message with BadWindow, which ended the player with code 1 as it closed. The child here orders
// the two exactly so: a message queued on a second connection, the window destroyed and gone, then the
// message sent. It survives that error; any other X error still ends it the default way (here a request
// naming its gone window as a pixmap: only requests on a window of its own that is gone are survived).
int LostWakeupChild(bool otherError) {
    const pid_t pid = fork();
    if (pid == 0) {
        // As Xlib's default handler, an error ends the process with code 1, but without running this test
        // program's exit handlers (one of them stops the X server). The test program itself ignores them.
        // The watcher's own look-ups may meet the window as it goes (a BadWindow of a tree walk): those are
        // the test's, not the player's, and end nothing.
        static Display* watcher = nullptr;
        XSetErrorHandler([](Display* display, XErrorEvent*) -> int {
            if (display == watcher) return 0;
            _exit(1);
        });
        const std::string name = XServer::Get().name;
        setenv("DISPLAY", name.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (!tvx::StartWindowSystem(false)) _exit(3);
        watcher = XOpenDisplay(name.c_str());
        Display* sender = XOpenDisplay(name.c_str());
        if (!watcher || !sender) _exit(4);
        tvx::SystemWindow window;
        if (!window.Create("lost wake-up", 64, 48)) _exit(5);
        Window id = 0;
        tvx::testing::WaitUntil([&] { return (id = FindWindowTitled(watcher, DefaultRootWindow(watcher), "lost wake-up")) != 0; });
        if (!id) _exit(6);
        XEvent wake{};
        wake.xclient.type = ClientMessage;
        wake.xclient.window = id;
        wake.xclient.message_type = XInternAtom(sender, "WAKE", False);
        wake.xclient.format = 8;
        XSendEvent(sender, id, False, NoEventMask, &wake);  // still in the sender's buffer
        window.Destroy();
        if (!tvx::testing::WaitUntil([&] { return !FindWindowTitled(watcher, DefaultRootWindow(watcher), "lost wake-up"); }))
            _exit(7);
        XSync(sender, False);
        if (otherError) {
            XFreePixmap(sender, id);
            XSync(sender, False);
        }
        tvx::StopWindowSystem();
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PlayerWindow, AWakeUpForADestroyedWindowDoesNotEndThePlayer) {
    EXPECT_EQ(LostWakeupChild(false), 0);
    EXPECT_EQ(LostWakeupChild(true), 1);
}

// A square placed with a drop shadow in its filter list: the window shows the square unchanged and the
// shadow of the filter's rules (offset 2, 2 with fractions of 212/256), over the stage's background, within
// one step per channel.
TEST_F(PlayerWindow, ShowsAPlacedDropShadow) {
    using namespace tvx::filtertest;
    const std::vector<uint32_t> expected = ExpectedShadowStage();
    std::string movie = dir_.Write("shadow.tvx", ShadowMovie());
    Child player;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, movie}, Env()));
    Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player.Errors();
    auto worst = [&](const Screenshot& s) {
        if (s.width != kShadowStageWidth || s.height != kShadowStageHeight) return 256;
        int d = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            for (int k = 0; k < 24; k += 8)
                d = std::max(d, std::abs(int((s.pixels[i] >> k) & 255) - int((expected[i] >> k) & 255)));
        return d;
    };
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) { return worst(s) <= 1; }))
        << "largest channel difference " << worst(shot);
    if (shot.width == kShadowStageWidth && shot.height == kShadowStageHeight) {
        EXPECT_EQ(shot.At(70, 60), 0xFF0000u);  // the square
        EXPECT_EQ(shot.At(20, 20), kShadowBackground);
        EXPECT_LT(shot.At(101, 91) & 0xFF, 0xF0u);  // its shadow, beyond its corner
    }
    kill(player.pid, SIGTERM);
    player.Wait();
}

// A sprite holding a curved blob, cached (and with a green glow when asked), placed at pixel x0 on a white
// stage and moved 3 pixels right in each of `moves` later frames, the last of which stops the movie.
std::vector<uint8_t> MovingClipMovie(bool glow, bool cached, int x0, int moves) {
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kStageWidth, kStageHeight).SetFrameRate(0x0C00);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(255, 255, 255));
    movie.AddTag(32, ShapeBody(32, 1, {0, 1200, 0, 1200}, tvx::testing::CurvedBlob(1200, {200, 30, 40})));
    MovieBuilder sprite;
    PlaceDesc inner;
    inner.depth = 1, inner.character = 1;
    AddPlace(sprite, inner);
    sprite.ShowFrame();
    AddSprite(movie, 2, sprite);
    PlaceDesc place;
    place.depth = 1, place.character = 2;
    place.matrix = MatrixDesc::Translate(x0 * 20, 1000);
    if (cached) place.cacheAsBitmap = 1;
    if (glow) {
        const uint8_t green[4] = {0, 255, 0, 255};
        place.filters = FilterListBytes({DropShadowFilterBytes(green, 6 << 16, 6 << 16, 0, 0, 0x100, 0x20 | 1)});
    }
    AddPlace(movie, place, true);
    for (int k = 1; k <= moves; ++k) {
        movie.ShowFrame();
        PlaceDesc move;
        move.move = true, move.depth = 1;
        move.matrix = MatrixDesc::Translate((x0 + 3 * k) * 20, 1000);
        AddPlace(movie, move);
    }
    movie.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    movie.ShowFrame();
    return movie.Build();
}

// A cached clip moved 3 pixels a frame shows, once it stops, what a cache made afresh at its last place
// shows with the glow, and what drawing it uncached there shows without (anti-aliased edges within one
// step per channel).
TEST_F(PlayerWindow, AMovingCachedClipShowsWhatDrawingItAfreshShows) {
    for (bool glow : {true, false}) {
        SCOPED_TRACE(glow ? "glow" : "plain");
        const Screenshot expected = RenderedFrame(MovingClipMovie(glow, glow, 52, 0), 0);
        ASSERT_EQ(expected.width, kStageWidth);
        std::string movie = dir_.Write(glow ? "glow.tvx" : "plain.tvx", MovingClipMovie(glow, true, 40, 4));
        Child player;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, movie}, Env()));
        Window window = WaitForWindow();
        ASSERT_NE(window, 0u) << player.Errors();
        auto worst = [&](const Screenshot& s) {
            if (s.width != expected.width || s.height != expected.height) return 256;
            int differing = 0;
            return tvx::testing::WorstChannel(s, expected, s.width, s.height,
                                              [](const Screenshot& p, int x, int y) { return p.At(x, y); }, &differing);
        };
        Screenshot shot;
        EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) { return worst(s) <= 1; }))
            << "largest channel difference " << worst(shot);
        if (shot.width == kStageWidth) {
            EXPECT_EQ(shot.At(52 + 30, 50 + 30), 0xC81E28u) << "the blob at its last place";
            EXPECT_EQ(shot.At(52 - 1, 50 + 30) == 0xFFFFFFu, !glow) << "the glow just left of it";
            EXPECT_EQ(shot.At(40 + 1, 50 + 30), 0xFFFFFFu) << "nothing left where it started";
        }
        kill(player.pid, SIGTERM);
        player.Wait();
    }
}

// An image file plays as a one-frame movie of its own size showing the picture: every pixel of the window
// is what the reference library decodes from the same file (JPEG within the rounding of its decoder's
// colour conversion).
TEST_F(PlayerWindow, ShowsPicturesAsTheirReferenceDecodersSeeThem) {
    using namespace tvx::testimages;
    constexpr int kWidth = 96, kHeight = 64;
    PngPicture png;
    png.width = kWidth;
    png.height = kHeight;
    png.colorType = 2;
    png.samples = PhotoSamples(kWidth, kHeight, 3, 8, 7);
    GifPicture gif;
    gif.screenWidth = kWidth;
    gif.screenHeight = kHeight;
    for (int i = 0; i < 256; ++i) {
        gif.globalTable.insert(gif.globalTable.end(), {uint8_t(i), uint8_t(255 - i), uint8_t((i * 7) & 255)});
    }
    GifFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    for (int i = 0; i < kWidth * kHeight; ++i) frame.indices.push_back(uint8_t((i * 13 + i / kWidth) & 255));
    gif.frames.push_back(frame);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int tolerance;
    } cases[] = {
        {"picture.png", WritePng(png), 0},
        {"picture.gif", WriteGif(gif), 0},
        {"picture.jpg", WriteJpeg(kWidth, kHeight, JpegKind::Rgb, 11, 90), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        int w = 0, h = 0;
        std::vector<uint32_t> expected;
        const std::string name = c.name;
        if (name.ends_with(".png")) {
            std::vector<uint8_t> rgba = ReadPngRgba(c.file, &w, &h);
            for (size_t i = 0; i + 3 < rgba.size(); i += 4)
                expected.push_back(uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);
        } else if (name.ends_with(".gif")) {
            for (uint32_t argb : ReadGifFirstImage(c.file, &w, &h)) expected.push_back(argb & 0xFFFFFF);
        } else {
            for (uint32_t argb : ReadJpegArgb(c.file)) expected.push_back(argb & 0xFFFFFF);
            w = kWidth;
            h = kHeight;
        }
        ASSERT_EQ(expected.size(), size_t(kWidth * kHeight));
        std::string path = dir_.Write(c.name, c.file);
        Child player;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", path}, Env()));
        Window window = WaitForWindow();
        ASSERT_NE(window, 0u) << player.Errors();
        Screenshot shot;
        // A window narrower than the menu bar's titles is widened by an even number of pixels: the
        // picture stands in its middle on whole pixels.
        auto differing = [&](const Screenshot& s) {
            if (s.width < kWidth || (s.width - kWidth) % 2 != 0 || s.height != kHeight) return -1;
            const int left = (s.width - kWidth) / 2;
            int n = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                const uint32_t shown = s.At(left + int(i) % kWidth, int(i) / kWidth);
                for (int shift : {0, 8, 16}) {
                    int a = int(shown >> shift & 0xFF), b = int(expected[i] >> shift & 0xFF);
                    if (std::abs(a - b) > c.tolerance) {
                        ++n;
                        break;
                    }
                }
            }
            return n;
        };
        EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) { return differing(s) == 0; }))
            << differing(shot) << " pixels differ, window " << shot.width << "x" << shot.height;
        kill(player.pid, SIGTERM);
        player.Wait();
    }
}

// A movie named by its http URL is fetched from the server and played: its first frame is what the renderer
// draws of the same bytes.
TEST_F(PlayerWindow, PlaysAMovieFromItsHttpUrl) {
    const std::vector<uint8_t> bytes = TwoFrameMovie();
    const Screenshot first = RenderedFrame(bytes, 0);
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& r) {
        return r.path == "/movie.tvx" ? tvx::test::HttpReply::Ok(std::string(bytes.begin(), bytes.end()))
                                      : tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    Child player;
    std::vector<std::string> env = Env();
    env.push_back("no_proxy=127.0.0.1,localhost,::1");
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", server.Url("/movie.tvx")}, env));
    Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player.Errors();
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot,
                               [&](const Screenshot& s) { return DifferingPixels(s, first) == 0; }))
        << DifferingPixels(shot, first) << " pixels differ";
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "Duskmarro Tavro");
    kill(player.pid, SIGTERM);
    player.Wait();
}

// A script of the first frame that never ends, past the movie's own time limit (one second): the player's
// window shows, with what the stage holds so far (its background and the square placed before the script),
// before the question whether to abort the script, which stands over it as the program's other dialogs do;
// Yes stops the script and the player runs on. The question came alone, the window still unmapped.
TEST_F(PlayerWindow, TheLongScriptQuestionStandsOverTheShownWindow) {
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetStageSize(640, 480).SetFrameRate(20 << 8);
    movie.AddTag(tvx::kTagScriptLimits, TagWriter().U16(256).U16(1));
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ShapeDesc shape;
    shape.styles.fills = {FillStyleDesc::Solid({kFill >> 16, (kFill >> 8) & 0xFF, kFill & 0xFF})};
    // Pixels 0..40 each way, in twips.
    shape.records = PolygonRecords({{0, 0}, {800, 0}, {800, 800}, {0, 800}}, 1);
    movie.AddTag(32, ShapeBody(32, 1, {0, 800, 0, 800}, shape));
    PlaceDesc place;
    place.depth = 1;
    place.character = 1;
    AddPlace(movie, place);
    ActionAssembler stuck;
    stuck.PushString("start").Op("trace").Label("again").Jump("again");
    movie.AddTag(tvx::kTagActions, stuck.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    Child player;
    Child::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", "--trace", dir_.Write("stuck.tvx", movie.Build())}, Env(), options));
    EXPECT_EQ(player.Line(), "start") << player.Errors();
    // The question: a window of the program's title that names its owner (the player's names the root).
    Window question = 0, owner = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && question == 0; ++i) {
                XWindowAttributes attributes{};
                if (WindowTitle(display_, children[i]) == "Brambletun Tavro Player 8" &&
                    XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
                    XGetTransientForHint(display_, children[i], &owner) && owner != 0 &&
                    owner != DefaultRootWindow(display_))
                    question = children[i];
            }
            if (children) XFree(children);
        }
        return question != 0 || player.Ended();
    })) << "no question showed; " << player.Errors();
    ASSERT_NE(question, 0u) << player.Errors();
    XWindowAttributes ownerAttributes{};
    ASSERT_TRUE(XGetWindowAttributes(display_, owner, &ownerAttributes));
    EXPECT_EQ(ownerAttributes.map_state, IsViewable) << "the question showed before the player's window";
    EXPECT_EQ(WindowTitle(display_, owner), "Brambletun Tavro Player 8");
    // The stage as it stands, beside the question centred over it.
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, owner, kPatienceMs, &shot, [&](const Screenshot& s) {
        return s.width == 640 && s.At(10, 10) == kFill && s.At(60, 10) == kBackground;
    })) << "the window does not show the stage: " << shot.width << "x" << shot.height;
    // Yes, the default, stops the script: the question goes and the player runs on.
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(question)}));
    ASSERT_TRUE(XdoTool({"key", "Return"}));
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        XWindowAttributes attributes{};
        return !XGetWindowAttributes(display_, question, &attributes) || attributes.map_state != IsViewable;
    })) << "the question stayed";
    EXPECT_FALSE(player.Ended()) << player.Errors();
    kill(player.pid, SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
}

// Both ways a movie ends the program without a person: its quit request, and a projector's appended
// movie doing the same. No screen is needed.
TEST(PlayerExit, AQuitRequestEndsWithZeroAlsoFromAProjector) {
    TempDir dir;
    tvx::testing::PrivateHome home;
    std::vector<std::string> env = home.EnvWith({"SDL_VIDEODRIVER=dummy"});
    std::string movie = dir.Write("quit.tvx", QuittingMovie());
    {
        Child player;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", movie}, env));
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        EXPECT_EQ(player.Errors(), "");
    }
    std::vector<uint8_t> projector = ReadFile(TVXPLAYER_PATH);
    ASSERT_FALSE(projector.empty());
    std::vector<uint8_t> bytes = QuittingMovie();
    projector.insert(projector.end(), bytes.begin(), bytes.end());
    AppendTrailer(&projector, uint32_t(bytes.size()));
    std::string path = dir.Write("projector", projector);
    chmod(path.c_str(), 0755);
    {
        Child player;
        ASSERT_TRUE(player.Start({path, "--headless"}, env));
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
    }
}

// The program plays a movie's sounds through the audio device: with SDL's disk driver, the event sound of
// the first frame arrives in the driver's file sample for sample. Muted, or with no usable audio driver,
// the movie still plays to its end.
TEST(PlayerSound, AnEventSoundReachesTheDeviceUnlessMuted) {
    TempDir dir;
    const uint32_t frames = 4410;  // a tenth of a second
    std::vector<int16_t> samples;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < frames; ++i) {
        for (int16_t s : {int16_t(700 + i), int16_t(-700 - int(i))}) {
            samples.push_back(s);
            data.push_back(uint8_t(s & 0xFF));
            data.push_back(uint8_t((s >> 8) & 0xFF));
        }
    }
    // At 24 frames a second, the quit comes about a second after the sound began.
    std::string movie = dir.Write("sound.tvx", QuittingMovie(&data, frames, 24));
    std::string audio = dir.Write("audio.raw", {});
    tvx::testing::PrivateHome home;
    auto run = [&](const std::vector<std::string>& args, const std::string& driver) {
        std::remove(audio.c_str());
        Child player;
        std::vector<std::string> argv = {TVXPLAYER_PATH, "--headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(movie);
        EXPECT_TRUE(player.Start(argv, home.EnvWith({"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=" + driver,
                                                      "SDL_DISKAUDIOFILE=" + audio})));
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        return ReadFile(audio.c_str());
    };

    std::vector<uint8_t> written = run({}, "disk");
    ASSERT_GE(written.size(), samples.size() * 2);
    const auto* out = reinterpret_cast<const int16_t*>(written.data());
    const size_t total = written.size() / 2;
    size_t start = 0;
    while (start < total && out[start] == 0) ++start;
    ASSERT_LE(start + samples.size(), total) << "the whole sound was played";
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(out[start + i], samples[i]) << "sample " << i;

    EXPECT_TRUE(run({"--mute"}, "disk").empty()) << "muted, the audio device is never opened";
    run({}, "no-such-driver");
}

// The trailer's length is checked against the file: one that claims more than the file holds is refused
// with a clear line instead of reading from before the file's start.
// An MP3 file plays as the streaming-sound movie of a streamed load: its sound reaches the device.
TEST(PlayerSound, AnMp3FilePlaysAsItsMovie) {
    TempDir dir;
    std::vector<int16_t> signal = tvx::testing::TestSignal(44100, 2, 1.0);
    std::vector<uint8_t> mp3 = tvx::testing::EncodeWithLame(signal, 44100, 2, "-b 128");
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed (scripts/install-deps installs it)";
    int channels = 0, rate = 0;
    std::vector<int16_t> reference = tvx::testing::DecodeWithMpg123(mp3, &channels, &rate);
    ASSERT_FALSE(reference.empty());
    std::string song = dir.Write("song.mp3", mp3);
    std::string audio = dir.Write("audio.raw", {});
    std::remove(audio.c_str());
    Child player;
    tvx::testing::PrivateHome home;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", song},
                             home.EnvWith({"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio})));
    // The sound was played once the mixer, idle, closed the device (the disk driver's file), however slowly
    // the machine got there.
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return tvx::testing::FileSize(audio) > 0 && !player.HasOpen(audio); }))
        << tvx::testing::FileSize(audio) << " bytes written";
    kill(player.pid, SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
    std::vector<uint8_t> written = ReadFile(audio.c_str());
    const auto* out = reinterpret_cast<const int16_t*>(written.data());
    size_t loud = 0;
    int peak = 0, referencePeak = 0;
    for (size_t i = 0; i < written.size() / 2; ++i) {
        loud += std::abs(int(out[i])) > 64;
        peak = std::max(peak, std::abs(int(out[i])));
    }
    for (int16_t s : reference) referencePeak = std::max(referencePeak, std::abs(int(s)));
    // Most of the second of sound was heard, about as loud as the reference decoder hears it.
    EXPECT_GT(loud, reference.size() / 2) << written.size() << " bytes written";
    EXPECT_GT(peak, referencePeak / 2);
}

TEST(PlayerExit, AProjectorTrailerLongerThanItsFileIsRefused) {
    TempDir dir;
    std::vector<uint8_t> projector = ReadFile(TVXPLAYER_PATH);
    ASSERT_FALSE(projector.empty());
    AppendTrailer(&projector, uint32_t(projector.size()) + 1000);
    std::string path = dir.Write("projector", projector);
    chmod(path.c_str(), 0755);
    Child player;
    tvx::testing::PrivateHome home;
    ASSERT_TRUE(player.Start({path, "--headless"}, home.EnvWith({"SDL_VIDEODRIVER=dummy"})));
    EXPECT_EQ(player.Wait(), 1);
    std::string errors = player.Errors();
    EXPECT_NE(errors.find("claims"), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
}

TEST(ProjectorTrailer, ReadsItsLengthAndRefusesOneThatDoesNotFit) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        tvx::ProjectorTrailer expected;
        int64_t start;
        uint32_t length;
    };
    std::vector<uint8_t> program(100, 0x90);
    auto with = [&](uint32_t magic, uint32_t length, size_t movieBytes) {
        std::vector<uint8_t> f = program;
        f.insert(f.end(), movieBytes, 0x46);
        for (uint32_t word : {magic, length}) {
            for (int i = 0; i < 4; ++i) f.push_back(uint8_t(word >> (8 * i)));
        }
        return f;
    };
    const Case cases[] = {
        {"a movie", with(tvx::kProjectorMagic, 30, 30), tvx::ProjectorTrailer::kMovie, 100, 30},
        {"an empty movie", with(tvx::kProjectorMagic, 0, 0), tvx::ProjectorTrailer::kMovie, 100, 0},
        {"the whole file", with(tvx::kProjectorMagic, 130, 30), tvx::ProjectorTrailer::kMovie, 0, 130},
        {"one byte too long", with(tvx::kProjectorMagic, 131, 30), tvx::ProjectorTrailer::kTooLong, 0, 131},
        {"past 2 GB", with(tvx::kProjectorMagic, 0xFFFFFFFF, 30), tvx::ProjectorTrailer::kTooLong, 0, 0xFFFFFFFF},
        {"another magic", with(0xFA123457, 30, 30), tvx::ProjectorTrailer::kNone, 0, 0},
        {"shorter than a trailer", std::vector<uint8_t>(7, 0x56), tvx::ProjectorTrailer::kNone, 0, 0},
    };
    for (const Case& c : cases) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(c.file.data(), 1, c.file.size(), f);
        int64_t start = -1;
        uint32_t length = 1;
        EXPECT_EQ(tvx::ReadProjectorTrailer(f, int64_t(c.file.size()), &start, &length), c.expected) << c.name;
        if (c.expected == tvx::ProjectorTrailer::kMovie) {
            EXPECT_EQ(start, c.start) << c.name;
        }
        if (c.expected != tvx::ProjectorTrailer::kNone) {
            EXPECT_EQ(length, c.length) << c.name;
        }
        std::fclose(f);
    }
}


// ---- keys ----

// Tag descriptions name only the fields a tag has.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The key movies' start: the stage and sprite 2, a white square of 40 pixels to place as a probe.
MovieBuilder KeyMovieStart(uint8_t version) {
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetVersion(version).SetStageSize(kStageWidth, kStageHeight).SetFrameRate(0x0C00);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ShapeDesc shape;
    shape.styles.fills = {FillStyleDesc::Solid({255, 255, 255})};
    shape.records = PolygonRecords({{0, 0}, {800, 0}, {800, 800}, {0, 800}}, 1);
    movie.AddTag(32, ShapeBody(32, 1, {0, 800, 0, 800}, shape));
    MovieBuilder sprite;
    AddPlace(sprite, {.depth = 1, .character = 1});
    sprite.ShowFrame();
    AddSprite(movie, 2, sprite);
    return movie;
}

// A key-down listener's words that colour the probe "down" with code, ascii and the count of key downs.
constexpr const char* kPaintDown = "$_root 'downs' $_root .downs 1 + set "
                                   "0 $Key 'getCode' call 65536 * 0 $Key 'getAscii' call 256 * + $_root .downs + "
                                   "1 $_root .down 1 'Color' newf 'setRGB' call pop";

// A Key listener colours two probes: "down" (0..40 pixels) gets code, ascii and the count of key downs as
// red, green and blue; "up" (60..100) the code and the count of key ups. White before any key.
std::vector<uint8_t> KeyProbeMovie(uint8_t version) {
    using namespace tvx::builder;
    MovieBuilder movie = KeyMovieStart(version);
    AddPlace(movie, {.depth = 1, .character = 2, .name = "down"});
    AddPlace(movie, {.depth = 2, .character = 2, .matrix = MatrixDesc::Translate(1200, 0), .name = "up"});
    ActionAssembler a;
    EmitWords(a, "stop $_root 'downs' 0 set $_root 'ups' 0 set 'k' 0 makeObject setvar $k 'onKeyDown'");
    EmitFunction(a, {}, kPaintDown);
    EmitWords(a, "set $k 'onKeyUp'");
    EmitFunction(a, {}, "$_root 'ups' $_root .ups 1 + set "
                        "0 $Key 'getCode' call 65536 * $_root .ups + 1 $_root .up 1 'Color' newf 'setRGB' call pop");
    EmitWords(a, "set $k 1 $Key 'addListener' call pop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

class PlayerKeys : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    // Starts the player on the movie and gives its window the keyboard.
    void Open(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, dir_.Write("keys.tvx", bytes)}, Env()));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) { return s.At(20, 20) == 0xFFFFFF; }));
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    }
    // Types keys (xdotool's names) and waits until a probe shows the colour.
    ::testing::AssertionResult Keys(const std::vector<std::string>& keys, int x, uint32_t expected) {
        return Keys(keys, x, [&](uint32_t shown) { return shown == expected; }, expected);
    }
    // The same for a key whose own count xdotool may raise by pressing modifiers of its own: code and
    // ascii must match, and at least one more key down must have come; the count seen becomes n.
    ::testing::AssertionResult KeyDown(const std::vector<std::string>& keys, uint32_t code, uint32_t ascii,
                                       uint32_t* n) {
        const uint32_t before = *n;
        auto result = Keys(
            keys, 20,
            [&](uint32_t shown) {
                if ((shown >> 8) != (code << 8 | ascii) || (shown & 0xFF) <= before) return false;
                *n = shown & 0xFF;
                return true;
            },
            Down(code, ascii, before + 1));
        return result;
    }
    ::testing::AssertionResult Keys(const std::vector<std::string>& keys, int x,
                                    const std::function<bool(uint32_t)>& check, uint32_t expected) {
        if (!keys.empty() && !XdoTool(keys)) return ::testing::AssertionFailure() << "xdotool failed";
        Screenshot shot;
        if (WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) { return check(s.At(x, 20)); }))
            return ::testing::AssertionSuccess();
        char text[96];
        std::snprintf(text, sizeof text, "probe shows %06x, expected %06x", shot.pixels.empty() ? 0 : shot.At(x, 20), expected);
        return ::testing::AssertionFailure() << text;
    }
    // Waits until the probe at x shows the colour.
    ::testing::AssertionResult Shows(int x, uint32_t expected) { return Keys({}, x, expected); }
    static uint32_t Down(uint32_t code, uint32_t ascii, uint32_t count) { return code << 16 | ascii << 8 | count; }

    Child player_;
    Window window_ = 0;
};

// The table of keys a person presses, as Key.getCode and Key.getAscii report them.
TEST_F(PlayerKeys, KeysReachKeyListenersWithTheirCodes) {
    Open(KeyProbeMovie(8));
    uint32_t n = 0;
    EXPECT_TRUE(KeyDown({"key", "a"}, 65, 97, &n));
    EXPECT_TRUE(KeyDown({"key", "shift+a"}, 65, 65, &n));
    EXPECT_TRUE(KeyDown({"key", "Left"}, 37, 0, &n));
    EXPECT_TRUE(KeyDown({"key", "Delete"}, 46, 127, &n));
    EXPECT_TRUE(KeyDown({"key", "Escape"}, 27, 27, &n));
    EXPECT_TRUE(KeyDown({"key", "F5"}, 116, 0, &n));
    EXPECT_TRUE(KeyDown({"key", "Shift_R"}, 16, 0, &n));
    // Keypad 5 is Clear without Num Lock, the digit with it.
    EXPECT_TRUE(KeyDown({"key", "KP_Begin"}, 12, 0, &n));
    EXPECT_TRUE(KeyDown({"key", "Num_Lock"}, 144, 0, &n));
    EXPECT_TRUE(KeyDown({"key", "KP_Begin"}, 101, 53, &n));
    EXPECT_TRUE(KeyDown({"key", "Num_Lock"}, 144, 0, &n));
    EXPECT_TRUE(KeyDown({"key", "KP_Begin"}, 12, 0, &n));
    // One key, one call: the count went up by exactly one for a plain key.
    const uint32_t before = n;
    EXPECT_TRUE(KeyDown({"key", "b"}, 66, 98, &n));
    EXPECT_EQ(n, before + 1);
}

// A key released while another one went down after it: version 8 hears only the later key's release,
// version 7 both.
TEST_F(PlayerKeys, ALoneKeyUpIsDroppedForVersion8) {
    Open(KeyProbeMovie(8));
    EXPECT_TRUE(Keys({"keydown", "a", "keydown", "b", "keyup", "a", "keyup", "b"}, 80, (66u << 16) | 1));
}

TEST_F(PlayerKeys, ALoneKeyUpIsDeliveredForVersion7) {
    Open(KeyProbeMovie(7));
    EXPECT_TRUE(Keys({"keydown", "a", "keydown", "b", "keyup", "a", "keyup", "b"}, 80, (66u << 16) | 2));
}

// A key of the keyboard map given a third level while this lives, as keyboards with AltGr have (the
// server's own map has none on its letters); the key's former types and symbols come back at the end.
class ThirdLevelSymbol {
public:
    ThirdLevelSymbol(Display* display, KeySym base, KeySym third) : display_(display) {
        key_ = XKeysymToKeycode(display, base);
        // Changing a key's type resizes its actions too, which needs the server part of the map.
        xkb_ = XkbGetMap(display, XkbAllClientInfoMask | XkbAllServerInfoMask, XkbUseCoreKbd);
        if (!key_ || !xkb_ || XkbGetNames(display, XkbKeyTypeNamesMask, xkb_) != Success) return;
        int fourLevel = -1;
        for (int i = 0; i < xkb_->map->num_types; ++i) {
            char* name = XGetAtomName(display, xkb_->map->types[i].name);
            if (name && std::strcmp(name, "FOUR_LEVEL") == 0) fourLevel = i;
            XFree(name);
        }
        if (fourLevel < 0) return;
        groups_ = XkbKeyNumGroups(xkb_, key_);
        for (int g = 0; g < groups_ && g < XkbNumKbdGroups; ++g) types_[g] = XkbKeyKeyTypeIndex(xkb_, key_, g);
        const int width = XkbKeyGroupsWidth(xkb_, key_);
        syms_.assign(XkbKeySymsPtr(xkb_, key_), XkbKeySymsPtr(xkb_, key_) + groups_ * width);
        const KeySym shifted = XkbKeycodeToKeysym(display, key_, 0, 1);
        ok_ = Change(1, &fourLevel, {base, shifted, third, third}) &&
              XkbKeycodeToKeysym(display, key_, 0, 2) == third;
    }
    ~ThirdLevelSymbol() {
        if (ok_) Change(groups_, types_, syms_);
        if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    }
    bool ok() const { return ok_; }

private:
    bool Change(int groups, int* types, const std::vector<KeySym>& syms) {
        XkbMapChangesRec changes{};
        if (XkbChangeTypesOfKey(xkb_, key_, groups, (1u << groups) - 1, types, &changes) != Success) return false;
        const size_t n = std::min<size_t>(syms.size(), size_t(XkbKeyNumSyms(xkb_, key_)));
        std::copy(syms.begin(), syms.begin() + long(n), XkbKeySymsPtr(xkb_, key_));
        changes.changed |= XkbKeySymsMask;
        changes.first_key_sym = key_;
        changes.num_key_syms = 1;
        const bool sent = XkbChangeMap(display_, xkb_, &changes);
        XSync(display_, False);
        return sent;
    }
    Display* display_;
    XkbDescPtr xkb_ = nullptr;
    KeyCode key_ = 0;
    int groups_ = 0;
    int types_[XkbNumKbdGroups] = {};
    std::vector<KeySym> syms_;
    bool ok_ = false;
};

// An input field bound to "typed", which a key down focuses when nothing has the focus (the window taking
// the keyboard takes the focus from fields). A Key listener paints "down" as in the probe movie, and
// on each key up paints "text" (120..160) with the text's length, its last character and whether Key
// reports Control down (255) or not (0).
std::vector<uint8_t> TypingMovie() {
    using namespace tvx::builder;
    MovieBuilder movie = KeyMovieStart(8);
    EditTextFields field;
    field.id = 3;
    field.bounds = {0, 2000, 0, 400};
    field.variable = "typed";
    movie.AddTag(tvx::kTagEditText, EditTextBody(field));
    AddPlace(movie, {.depth = 1, .character = 2, .name = "down"});
    AddPlace(movie, {.depth = 2, .character = 2, .matrix = MatrixDesc::Translate(2400, 0), .name = "text"});
    AddPlace(movie, {.depth = 3, .character = 3, .matrix = MatrixDesc::Translate(0, 2000), .name = "field"});
    ActionAssembler a;
    EmitWords(a, "stop $_root 'downs' 0 set $_root 'typed' '' set 'k' 0 makeObject setvar $k 'onKeyDown'");
    EmitFunction(a, {}, std::string("0 $Selection 'getFocus' call if:focused 'field' 1 $Selection 'setFocus' call pop L:focused ") + kPaintDown);
    EmitWords(a, "set $k 'onKeyUp'");
    EmitFunction(a, {}, "$_root .typed .length 65536 * "
                        "$_root .typed .length 1 - 1 $_root .typed 'charCodeAt' call 256 * + "
                        "17 1 $Key 'isDown' call if:ctrl 0 jmp:paint L:ctrl 255 L:paint + "
                        "1 $_root .text 1 'Color' newf 'setRGB' call pop");
    EmitWords(a, "set $k 1 $Key 'addListener' call pop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// AltGr with a letter types the letter's third level into the focused field; Key hears the letter's own
// key and character, as the window system's key-down reports it, and nothing of it reads as Control.
TEST_F(PlayerKeys, AnAltGrCharacterIsTypedWithoutControl) {
    ThirdLevelSymbol at(display_, XK_q, XK_at);
    ASSERT_TRUE(at.ok()) << "the X server's keyboard map could not be given a third level";
    Open(TypingMovie());
    uint32_t n = 0;
    EXPECT_TRUE(KeyDown({"key", "ISO_Level3_Shift+q"}, 81, 113, &n));
    EXPECT_TRUE(Shows(140, (1u << 16) | ('@' << 8)));
    // The same key without AltGr types the plain letter.
    EXPECT_TRUE(KeyDown({"key", "q"}, 81, 113, &n));
    EXPECT_TRUE(Shows(140, (2u << 16) | ('q' << 8)));
}

// ---- the clipboard, against xclip as the other program ----

// A program the clipboard child runs: its output (stdout) and whether it ended. While it runs, the
// window system's events are handled, so that the child can answer xclip's requests for its clipboard.
struct ClipTool {
    pid_t pid = -1;
    int out = -1;
    int in = -1;

    bool Start(const std::vector<std::string>& args) {
        int outPipe[2], inPipe[2];
        if (pipe(outPipe) != 0 || pipe(inPipe) != 0) return false;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, outPipe[0]);
        posix_spawn_file_actions_addclose(&actions, inPipe[1]);
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(inPipe[0]);
        out = outPipe[0];
        in = inPipe[1];
        return rc == 0;
    }
    void Write(const std::string& text) {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(in, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(in);
        in = -1;
    }
    // Reads what the program writes until it closes its output, handling window events meanwhile.
    std::string ReadAll(int timeoutMs) {
        std::string text;
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < until) {
            tvx::HostEvent event;
            tvx::WaitHostEvent(&event, 5);
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out, chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, size_t(n));
        }
        return text;
    }
    void Stop() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        in = out = -1;
    }
    ~ClipTool() { Stop(); }
};

// Runs the steps in a child process connected to the test's X server (the window system of the test
// program itself stays untouched); returns what the steps reported, one line each.
std::string InClipboardChild(const std::function<std::string()>& steps) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("DISPLAY", XServer::Get().name.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        std::string out = tvx::StartWindowSystem(false) ? steps() : std::string("no window system: ") + tvx::WindowSystemError();
        if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
        // The child's exit skips the leak check: the window system's libraries are not ours to free.
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// xclip owns the clipboard with the text until stopped; true once it has taken it (the owner changed).
bool OfferWithXclip(ClipTool* tool, const std::string& text) {
    Display* watcher = XOpenDisplay(XServer::Get().name.c_str());
    if (!watcher) return false;
    const Atom clipboard = XInternAtom(watcher, "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(watcher, clipboard);
    bool taken = tool->Start({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i"});
    if (taken) {
        tool->Write(text);
        taken = tvx::testing::WaitUntil([&] {
            const Window owner = XGetSelectionOwner(watcher, clipboard);
            return owner != 0 && owner != before;
        });
    }
    XCloseDisplay(watcher);
    return taken;
}

std::string Paste(tvx::Clipboard& clipboard, int32_t version) {
    const char* text = clipboard.PasteTextFromClipboard(version);
    return text ? Hex(text) : "null";
}

TEST(PlayerClipboard, CopiesAndPastesPlainTextWithXclip) {
    XServer& server = XServer::Get();
    if (!server.display) GTEST_SKIP() << "clipboard tests skipped: " << server.whyNot;
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed (scripts/install-deps)";
    const std::string report = InClipboardChild([] {
        std::string lines;
        tvx::SetSystemAnsiCodePage(1252);
        tvx::Clipboard clipboard;
        // A version-8 copy of e acute, CR LF, x, a movie's own CR and y reads back as that UTF-8 text with
        // Linux line ends (both used to keep their CR). The clipboard is the player's once the copy returns,
        // before its events are pumped again: another program asking at once finds it there.
        clipboard.CopyTextToClipboard("\xC3\xA9\r\nx\ry", 8);
        if (Display* watcher = XOpenDisplay(XServer::Get().name.c_str())) {
            const Atom selection = XInternAtom(watcher, "CLIPBOARD", False);
            if (!tvx::testing::WaitUntil([&] { return XGetSelectionOwner(watcher, selection) != 0; }, 3000))
                lines += "no owner after the copy\n";
            XCloseDisplay(watcher);
        }
        {
            ClipTool reader;
            reader.Start({"/usr/bin/xclip", "-selection", "clipboard", "-o"});
            lines += "copy8 " + Hex(reader.ReadAll(kPatienceMs)) + "\n";
        }
        // A version-5 copy is the system code page's bytes: 0xE9 is the same letter; its line end too
        // becomes a line feed.
        clipboard.CopyTextToClipboard("\xE9\r\n!", 5);
        {
            ClipTool reader;
            reader.Start({"/usr/bin/xclip", "-selection", "clipboard", "-o"});
            lines += "copy5 " + Hex(reader.ReadAll(kPatienceMs)) + "\n";
        }
        // Another program's text with CR LF and LF line ends pastes with LF only; for version 5 in the code
        // page, a character it lacks (a Cyrillic letter) as "?".
        {
            ClipTool owner;
            if (!OfferWithXclip(&owner, "a\r\n\xC3\xA9\n\xD0\xB6")) lines += "xclip took no clipboard\n";
            lines += "paste8 " + Paste(clipboard, 8) + "\n";
            lines += "paste5 " + Paste(clipboard, 5) + "\n";
        }
        // With no owner left the clipboard is empty: null, the previous paste freed.
        lines += "empty " + Paste(clipboard, 8) + "\n";
        // Ten megabytes paste whole or are refused, in bounded time.
        {
            ClipTool owner;
            if (!OfferWithXclip(&owner, std::string(10u << 20, 'q'))) lines += "xclip took no clipboard\n";
            const auto start = Clock::now();
            const char* big = clipboard.PasteTextFromClipboard(8);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            const bool whole = big && std::strlen(big) == (10u << 20);
            lines += std::string("big ") + (big == nullptr || whole ? "ok" : "cut") + (ms < 10000 ? " bounded" : " slow") +
                     (whole ? " (pasted)" : " (refused)") + "\n";
        }
        return lines;
    });
    EXPECT_EQ(report.find("no owner after the copy"), std::string::npos) << report;
    EXPECT_NE(report.find("copy8 c3a90a780a79\n"), std::string::npos) << report;
    EXPECT_NE(report.find("copy5 c3a90a21\n"), std::string::npos) << report;
    EXPECT_NE(report.find("paste8 610ac3a90ad0b6\n"), std::string::npos) << report;
    EXPECT_NE(report.find("paste5 610ae90a3f\n"), std::string::npos) << report;
    EXPECT_NE(report.find("empty null\n"), std::string::npos) << report;
    EXPECT_NE(report.find("big ok bounded"), std::string::npos) << report;
}

// A black stage with three bars side by side, 50 pixels wide from x 50: grey 128, red and white.
std::vector<uint8_t> ColourBarsMovie() {
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetStageSize(250, 60).SetFrameRate(20 << 8);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0, 0, 0));
    const Rgba bars[] = {{128, 128, 128, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}};
    for (int i = 0; i < 3; ++i) {
        const int left = (50 + 50 * i) * 20, right = left + 50 * 20;
        ShapeDesc bar;
        bar.styles.fills = {FillStyleDesc::Solid(bars[i])};
        bar.records = PolygonRecords({{left, 0}, {right, 0}, {right, 1200}, {left, 1200}}, 1);
        movie.AddTag(32, ShapeBody(32, uint16_t(1 + i), {left, right, 0, 1200}, bar));
        PlaceDesc place;
        place.depth = uint16_t(1 + i);
        place.character = uint16_t(1 + i);
        AddPlace(movie, place);
    }
    movie.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    movie.ShowFrame();
    return movie.Build();
}

// On a screen of 16 bits the stage shows each colour as the screen's bits give it, read back through the
// window's own colour map: the window takes a TrueColor visual, as the screen's root has. It took a
// DirectColor one, whose colour ramp was one step off: black showed as (8,0,8), grey 128 as (138,130,138),
// red as (255,0,8).
TEST(SixteenBitScreen, TheStageShowsItsColoursAsTheScreensBitsGiveThem) {
    XServer server(16);
    if (server.display == nullptr) GTEST_SKIP() << "window tests skipped: " << server.whyNot;
    Display* display = server.display;
    ASSERT_EQ(DefaultDepth(display, DefaultScreen(display)), 16);
    tvx::testing::PrivateHome home("tvx-window16");
    TempDir dir;
    std::vector<std::string> env = home.Env();
    env.insert(env.end(), {"DISPLAY=" + server.name, "SDL_VIDEODRIVER=x11",
                           std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS});
    Child player;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", dir.Write("bars.tvx", ColourBarsMovie())}, env));
    Window window = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        return (window = FindWindowTitled(display, DefaultRootWindow(display), "Brambletun Tavro Player 8")) != 0;
    })) << player.Errors();
    struct Probe {
        const char* name;
        int x;
        uint8_t rgb[3];
    };
    const Probe probes[] = {{"black", 25, {0, 0, 0}},
                            {"grey 128", 75, {128, 128, 128}},
                            {"red", 125, {255, 0, 0}},
                            {"white", 175, {255, 255, 255}}};
    // Drawn once the four show four pixel values.
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display, window, kPatienceMs, &shot, [&](const Screenshot& s) {
        if (s.width < 250 || s.height < 60) return false;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (s.At(probes[i].x, 30) == s.At(probes[j].x, 30)) return false;
        return true;
    })) << "the bars were never drawn";
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    EXPECT_EQ(attributes.visual->c_class, TrueColor) << "the window's visual";
    // A channel of n bits shows an 8-bit value v as its top n bits scaled to full range (the values
    // probed keep those bits alike whether they are rounded or cut).
    const Visual* root = DefaultVisual(display, DefaultScreen(display));
    const unsigned long masks[3] = {root->red_mask, root->green_mask, root->blue_mask};
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        XColor shown{};
        shown.pixel = shot.At(p.x, 30);
        XQueryColor(display, attributes.colormap, &shown);
        const unsigned short channels[3] = {shown.red, shown.green, shown.blue};
        for (int c = 0; c < 3; ++c) {
            const int bits = __builtin_popcountl(masks[c]);
            const int top = p.rgb[c] >> (8 - bits);
            const double expected = top * 255.0 / ((1 << bits) - 1);
            EXPECT_NEAR(channels[c] / 257.0, expected, 1.0) << "channel " << c << " of " << bits << " bits";
        }
    }
    RequestWindowClose(display, window);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
}

}  // namespace
