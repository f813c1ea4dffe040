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

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include "WindowRig.h"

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
