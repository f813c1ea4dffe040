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
#include <string>
#include <thread>
#include <vector>

#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "ActionAssembler.h"
#include "ShapeTags.h"
#include "SoundEncoder.h"
#include "host/OffscreenBuffer.h"
#include "host/StandaloneApp.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "bitmap/ImageFiles.h"
#include "support/HttpTestServer.h"

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::builder::TagWriter;

namespace {

using Clock = std::chrono::steady_clock;

// A child process with a few variables of the environment replaced.
struct Child {
    pid_t pid = -1;
    std::string errorFile;

    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const std::string& own : env) {
                if (entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0) replaced = true;
            }
            if (!replaced) environment.push_back(entry);
        }
        for (const std::string& own : env) environment.push_back(own);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char pattern[] = "/tmp/tvxplayer-stderr-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) return false;
        errorFile = pattern;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fd);
        return rc == 0;
    }
    // The exit code, or -1 when it did not end in time (it is then killed) or died of a signal.
    int Wait(int timeoutMs) {
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (Clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const {
        std::string text;
        if (std::FILE* f = std::fopen(errorFile.c_str(), "rb")) {
            char chunk[256];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
            std::fclose(f);
        }
        return text;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!errorFile.empty()) std::remove(errorFile.c_str());
    }
};

// The X server of the tests: DISPLAY when it answers, else an Xvfb started for this program.
class XServer {
public:
    static XServer& Get() {
        static XServer server;
        return server;
    }
    Display* display = nullptr;
    std::string name;
    std::string whyNot;

private:
    XServer() {
        // Windows come and go while the tree is walked: a request on a gone one is no reason to stop.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const char* existing = std::getenv("DISPLAY");
        if (existing && *existing && (display = XOpenDisplay(existing))) {
            name = existing;
            return;
        }
        StartXvfb();
    }
    ~XServer() {
        if (display) XCloseDisplay(display);
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }
    void StartXvfb() {
        std::string path;
        for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
            if (access(candidate, X_OK) == 0) path = candidate;
        }
        if (path.empty()) {
            whyNot = "no X server: DISPLAY is not set and Xvfb is not installed (scripts/install-deps installs it)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {path.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawn(&xvfb_, path.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            whyNot = "Xvfb could not be started";
            return;
        }
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            whyNot = "Xvfb started but gave no display";
            return;
        }
        name = ":" + number;
        display = XOpenDisplay(name.c_str());
        if (!display) whyNot = "Xvfb's display " + name + " does not answer";
    }
    pid_t xvfb_ = -1;
};

Window FindWindowTitled(Display* display, Window under, const char* title) {
    char* name = nullptr;
    if (XFetchName(display, under, &name) && name) {
        bool same = std::strcmp(name, title) == 0;
        XFree(name);
        XWindowAttributes attributes;
        if (same && XGetWindowAttributes(display, under, &attributes) && attributes.map_state == IsViewable) {
            return under;
        }
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = FindWindowTitled(display, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

// The pixels of a shown window as 0xRRGGBB.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

bool TakeScreenshot(Display* display, Window window, Screenshot* out) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    out->width = attributes.width;
    out->height = attributes.height;
    out->pixels.resize(size_t(out->width) * out->height);
    for (int y = 0; y < out->height; ++y) {
        for (int x = 0; x < out->width; ++x) out->pixels[size_t(y) * out->width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    }
    XDestroyImage(image);
    return true;
}

// Polls until check passes on a screenshot of the window or the time runs out; the last screenshot stays.
bool WaitForPicture(Display* display, Window window, int timeoutMs, Screenshot* shot,
                    const std::function<bool(const Screenshot&)>& check) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (TakeScreenshot(display, window, shot) && check(*shot)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return false;
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/tvxplayer-window-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        for (const std::string& f : files) std::remove(f.c_str());
        rmdir(path.c_str());
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string file = path + "/" + name;
        if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files.push_back(file);
        return file;
    }
    std::string path;
    std::vector<std::string> files;
};

std::vector<uint8_t> ReadFile(const char* path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path, "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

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

int DifferingPixels(const Screenshot& a, const Screenshot& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
    return differing;
}

// A movie whose second frame asks the player to quit. Until scripts can send host commands, the way a
// movie does that is damage the player cannot read past: clip events whose first header is cut short.
// An event sound may be defined and started on the first frame, and empty frames may come before the quit.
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
    MovieBuilder sprite;
    sprite.ShowFrame();
    tvx::builder::AddSprite(movie, 1, sprite);
    movie.ShowFrame();
    for (int i = 0; i < emptyFrames; ++i) movie.ShowFrame();
    tvx::builder::PlaceDesc place;
    place.depth = 1;
    place.character = 1;
    place.clipActions = std::vector<uint8_t>{0x7F, 0x00};
    tvx::builder::AddPlace(movie, place);
    movie.ShowFrame();
    return movie.Build();
}

void AppendTrailer(std::vector<uint8_t>* file, uint32_t length) {
    for (uint32_t word : {tvx::kProjectorMagic, length}) {
        for (int i = 0; i < 4; ++i) file->push_back(uint8_t(word >> (8 * i)));
    }
}

class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        XServer& server = XServer::Get();
        if (!server.display) GTEST_SKIP() << "window tests skipped: " << server.whyNot;
        display_ = server.display;
    }
    Window WaitForWindow(int timeoutMs) {
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            Window w = FindWindowTitled(display_, DefaultRootWindow(display_), "Brambletun Tavro Player 8");
            if (w) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < until);
        return 0;
    }
    // Under the address sanitizer, leaks of the system's bus library are not the program's.
    std::vector<std::string> Env() const {
        return {"DISPLAY=" + XServer::Get().name, "SDL_VIDEODRIVER=x11",
                std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS};
    }
    Display* display_ = nullptr;
    TempDir dir_;
};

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
    Window window = WaitForWindow(5000);
    ASSERT_NE(window, 0u) << player.Errors();

    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window, 3000, &shot,
                               [&](const Screenshot& s) { return DifferingPixels(s, first) == 0; }))
        << "first frame: " << DifferingPixels(shot, first) << " pixels differ";
    EXPECT_EQ(shot.width, kStageWidth);
    EXPECT_EQ(shot.height, kStageHeight);
    if (!shot.pixels.empty()) {
        EXPECT_EQ(shot.At(5, 5), kBackground);
        EXPECT_EQ(shot.At(90, 80), kFill);
    }
    EXPECT_TRUE(WaitForPicture(display_, window, 6000, &shot,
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
    EXPECT_EQ(player.Wait(10000), 0) << player.Errors();
    EXPECT_EQ(player.Errors(), "");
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
        Window window = WaitForWindow(5000);
        ASSERT_NE(window, 0u) << player.Errors();
        Screenshot shot;
        auto differing = [&](const Screenshot& s) {
            if (s.width != kWidth || s.height != kHeight) return -1;
            int n = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                for (int shift : {0, 8, 16}) {
                    int a = int(s.pixels[i] >> shift & 0xFF), b = int(expected[i] >> shift & 0xFF);
                    if (std::abs(a - b) > c.tolerance) {
                        ++n;
                        break;
                    }
                }
            }
            return n;
        };
        EXPECT_TRUE(WaitForPicture(display_, window, 5000, &shot, [&](const Screenshot& s) { return differing(s) == 0; }))
            << differing(shot) << " pixels differ, window " << shot.width << "x" << shot.height;
        kill(player.pid, SIGTERM);
        player.Wait(5000);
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
    Window window = WaitForWindow(5000);
    ASSERT_NE(window, 0u) << player.Errors();
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window, 5000, &shot,
                               [&](const Screenshot& s) { return DifferingPixels(s, first) == 0; }))
        << DifferingPixels(shot, first) << " pixels differ";
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "Duskmarro Tavro");
    kill(player.pid, SIGTERM);
    player.Wait(5000);
}

// Both ways a movie ends the program without a person: its quit request, and a projector's appended
// movie doing the same. No screen is needed.
TEST(PlayerExit, AQuitRequestEndsWithZeroAlsoFromAProjector) {
    TempDir dir;
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy"};
    std::string movie = dir.Write("quit.tvx", QuittingMovie());
    {
        Child player;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", movie}, env));
        EXPECT_EQ(player.Wait(20000), 0) << player.Errors();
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
        EXPECT_EQ(player.Wait(20000), 0) << player.Errors();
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
    auto run = [&](const std::vector<std::string>& args, const std::string& driver) {
        std::remove(audio.c_str());
        Child player;
        std::vector<std::string> argv = {TVXPLAYER_PATH, "--headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(movie);
        EXPECT_TRUE(player.Start(argv, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=" + driver, "SDL_DISKAUDIOFILE=" + audio}));
        EXPECT_EQ(player.Wait(30000), 0) << player.Errors();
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
TEST(PlayerExit, AProjectorTrailerLongerThanItsFileIsRefused) {
    TempDir dir;
    std::vector<uint8_t> projector = ReadFile(TVXPLAYER_PATH);
    ASSERT_FALSE(projector.empty());
    AppendTrailer(&projector, uint32_t(projector.size()) + 1000);
    std::string path = dir.Write("projector", projector);
    chmod(path.c_str(), 0755);
    Child player;
    ASSERT_TRUE(player.Start({path, "--headless"}, {"SDL_VIDEODRIVER=dummy"}));
    EXPECT_EQ(player.Wait(20000), 1);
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

}  // namespace
