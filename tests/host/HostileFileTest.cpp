// Small hostile files through the real program: a stage of millions of pixels each way, a compressed body
// that inflates to a gigabyte of zeros, video files whose tags cannot be read. Each ends within moments in
// little memory, refused with one line or played within the screen; a huge stage is scaled to fit the
// screen as when the person sizes the window, while its scripts still see the size the movie says.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/WindowPlayer.h"
#include "sys/SystemWindow.h"
#include "support/HostileFiles.h"

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include "WindowRig.h"

using namespace windowrig;

namespace {

// What "ends within moments in little memory" means for each file here: processor time, which other work on
// the machine does not stretch as it does the time on the clock.
constexpr long kMostMs = 2000;
constexpr long kMostKb = 100L << 10;

using tvx::testing::HalvesMovie;
using tvx::testing::HugeStageMovie;
using tvx::testing::ZeroBombMovie;
using tvx::testing::DamagedVideoFile;
using tvx::testing::VideoDamage;
constexpr uint32_t kBackground = tvx::testing::kHalvesBackground, kFill = tvx::testing::kHalvesFill;

struct Outcome {
    int code = -1;
    long cpuMs = -1;
    long peakKb = -1;
    std::string errors;
    std::vector<std::string> lines;
};

Outcome RunPlayer(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    Outcome run;
    tvx::testing::Program player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    if (!player.Start(args, env, options)) return run;
    run.lines = player.Rest();
    run.code = player.Wait();
    run.cpuMs = player.CpuMs();
    run.peakKb = player.PeakKilobytes();
    run.errors = player.Errors();
    return run;
}

// What a failing picture test shows: the size and the probes at a quarter and three quarters across.
std::string Probes(const Screenshot& shot) {
    if (shot.pixels.empty()) return "no picture";
    char text[96];
    std::snprintf(text, sizeof text, "%dx%d: %06x %06x", shot.width, shot.height, shot.At(shot.width / 4, shot.height / 2),
                  shot.At(shot.width * 3 / 4, shot.height / 2));
    return text;
}

// A file's memory is what its run holds above the same run of a small good movie: a sanitizer build's own
// memory (shadow, quarantine: some 140 MB a run in a tree built with g++) is most of such a run, and judging
// the whole would judge the compiler. In the build that ships the whole is little too.
void ExpectQuickAndSmall(const Outcome& run, const Outcome& small, const std::string& what) {
    if (tvx::testing::kTimedExits) {
        EXPECT_LT(run.cpuMs, kMostMs) << what << ": ms of processor time";
    }
    EXPECT_GT(run.peakKb, 0) << what;
    EXPECT_LT(run.peakKb - small.peakKb, kMostKb / 2) << what << ": kB at the peak, against " << small.peakKb
                                                      << " kB for a small movie";
#if !defined(TVX_ASAN) && !defined(TVX_TSAN)
    EXPECT_LT(run.peakKb, kMostKb) << what << ": kB at the peak";
#endif
}

}  // namespace

// The window's size for a stage: the stage's own when it fits, else the largest of its shape that does.
TEST(StageFit, AStageLargerThanTheRoomKeepsItsShapeAndOneThatFitsItsSize) {
    struct Case {
        int32_t width, height, maxWidth, maxHeight;
        int32_t fitWidth, fitHeight;
    } cases[] = {
        {550, 400, 1280, 1024, 550, 400},
        {1280, 1024, 1280, 1024, 1280, 1024},
        {8000, 6000, 1280, 1024, 1280, 960},
        {6000, 8000, 1280, 1024, 768, 1024},
        {53687091, 53687091, 1280, 1024, 1024, 1024},
        {53687091, 1, 1280, 1024, 1280, 1},   // a side is never below a pixel
        {1, 53687091, 2880, 2880, 1, 2880},
        {3000, 2000, 2880, 2880, 2880, 1920},
        {0, 400, 1280, 1024, 0, 400},         // an empty stage sizes no window
        {-20, -20, 1280, 1024, -20, -20},
    };
    for (const Case& c : cases) {
        int32_t width = c.width, height = c.height;
        tvx::FitStageWithin(&width, &height, c.maxWidth, c.maxHeight);
        EXPECT_EQ(width, c.fitWidth) << c.width << "x" << c.height << " in " << c.maxWidth << "x" << c.maxHeight;
        EXPECT_EQ(height, c.fitHeight) << c.width << "x" << c.height << " in " << c.maxWidth << "x" << c.maxHeight;
    }
}

// Without a screen: the huge stage plays its frames, and each file that cannot play is refused with one
// line and exit code 1, all within moments in little memory, as is the summary of each.
TEST(HostileFiles, EachEndsWithinMomentsInLittleMemory) {
    const tvx::testing::PrivateHome home("tvx-hostile");
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
        const char* line;  // on stderr; null: none
    };
    const Case cases[] = {
        {"huge stage.tvx", HugeStageMovie(), 0, nullptr},
        {"zeros.tvx", ZeroBombMovie(), 1, "compressed movie too large"},
        {"every tag size all ones.tvv", DamagedVideoFile(VideoDamage::kEveryTagSizeAll), 1, "damaged video file"},
        {"video tags empty.tvv", DamagedVideoFile(VideoDamage::kEveryVideoTagEmpty), 1, "damaged video file"},
        {"header size all ones.tvv", DamagedVideoFile(VideoDamage::kHeaderSizeAll), 1, "damaged video file"},
        {"5005 for 5.tvv", DamagedVideoFile(VideoDamage::kFirstTagClaims5005For5), 1, "damaged video file"},
    };
    const std::vector<std::string> env = home.EnvWith({"SDL_AUDIODRIVER=dummy"});
    auto play = [&](const std::string& path) {
        return RunPlayer({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "3", path}, env);
    };
    // The program's own cost in this build, each way it is run below.
    const std::string small = dir.Write("small.tvx", HalvesMovie(320 * 20, 240 * 20, 0, 0x1800));
    const Outcome smallPlayed = play(small), smallSummary = RunPlayer({TVXPLAYER_PATH, "--summary", small}, env);
    ASSERT_EQ(smallPlayed.code, 0) << smallPlayed.errors;
    ASSERT_EQ(smallSummary.code, 0) << smallSummary.errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.bytes);
        const Outcome played = play(path);
        EXPECT_EQ(played.code, c.code) << played.errors;
        ExpectQuickAndSmall(played, smallPlayed, "played");
        if (c.line) {
            EXPECT_EQ(played.errors.rfind("tvxplayer: " + path + ": " + c.line, 0), 0u) << played.errors;
            EXPECT_EQ(played.errors.find('\n'), played.errors.size() - 1) << "one line: " << played.errors;
        } else {
            EXPECT_EQ(played.errors, "");
            // Its scripts see the stage the movie says.
            EXPECT_EQ(played.lines, (std::vector<std::string>{"53687091", "53687091"}));
        }
        const Outcome summary = RunPlayer({TVXPLAYER_PATH, "--summary", path}, env);
        EXPECT_EQ(summary.code, c.code) << summary.errors;
        ExpectQuickAndSmall(summary, smallSummary, "summary");
        if (!c.line) {
            ASSERT_EQ(summary.lines.size(), 1u);
            EXPECT_NE(summary.lines[0].find("stage 53687091x53687091"), std::string::npos) << summary.lines[0];
        }
    }
}

// Long work of the user-interface thread (a large inflate) looks between its steps whether the program
// is asked to end: a terminating signal is seen at once, and the close stays queued for the message loop.
TEST(EndRequest, ATerminatingSignalIsSeenBetweenStepsAndStaysForTheLoop) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (!tvx::StartWindowSystem(true)) _exit(3);
        tvx::SystemWindow window;
        if (!window.Create("end request", 64, 48)) _exit(4);
        if (tvx::EndOfProgramRequested()) _exit(5);
        raise(SIGTERM);
        // Asked twice: looking takes nothing away.
        if (!tvx::EndOfProgramRequested() || !tvx::EndOfProgramRequested()) _exit(6);
        tvx::HostEvent event;
        while (tvx::WaitHostEvent(&event, 2000) && event.kind != tvx::HostEvent::kClose) {
        }
        if (event.kind != tvx::HostEvent::kClose) _exit(7);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class HostileWindow : public PlayerWindow {
protected:
    // The client area of the player's window, and the screen's size.
    void Sizes(Window window, int* width, int* height, int* screenWidth, int* screenHeight) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        *width = attributes.width;
        *height = attributes.height;
        *screenWidth = DisplayWidth(display_, DefaultScreen(display_));
        *screenHeight = DisplayHeight(display_, DefaultScreen(display_));
    }
};

// A stage of 8000x6000 opens a window within the screen with the whole stage scaled into it, and plays:
// its right half filled, then its left. Its scripts see the stage as the movie says.
TEST_F(HostileWindow, ALargeStageOpensWithinTheScreenScaledToFitAndPlays) {
    const std::string movie = dir_.Write("large.tvx", HalvesMovie(8000 * 20, 6000 * 20));
    Child player;
    Child::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", "--trace", movie}, Env(), options));
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player.Errors();
    EXPECT_EQ(player.Line(), "8000");
    EXPECT_EQ(player.Line(), "6000");
    int width = 0, height = 0, screenWidth = 0, screenHeight = 0;
    Sizes(window, &width, &height, &screenWidth, &screenHeight);
    EXPECT_LE(width, screenWidth);
    EXPECT_LE(height, screenHeight);
    // The whole width of the screen, the stage's shape kept.
    EXPECT_EQ(width, screenWidth);
    EXPECT_EQ(height, screenWidth * 6000 / 8000);
    // Probes a little inside each half, away from the edge between them.
    auto halves = [&](uint32_t left, uint32_t right) {
        return [=](const Screenshot& s) {
            return s.width == width && s.At(s.width / 4, s.height / 2) == left &&
                   s.At(s.width * 3 / 4, s.height / 2) == right && s.At(s.width / 2 - 8, 8) == left &&
                   s.At(s.width / 2 + 8, s.height - 8) == right;
        };
    };
    // The first frames last a fixed time of the movie's clock, which a sanitizer build beside other work can
    // pass before the first look: first the stage fitted with either frame's picture, then the third frame's,
    // which only playing reaches.
    Screenshot shot;
    const auto first = halves(kBackground, kFill), third = halves(kFill, kBackground);
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot,
                               [&](const Screenshot& s) { return first(s) || third(s); }))
        << Probes(shot);
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, third)) << Probes(shot);
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
}

// The stage of 53687091 pixels each way made a window of 13107x13107 (the size cut to 16 bits by the window
// system) and a 687 MB picture: now the window holds the screen's height, and the movie's frames played end
// in moments and little memory.
TEST_F(HostileWindow, AStageOfMillionsOfPixelsGetsAWindowWithinTheScreen) {
    const std::string movie = dir_.Write("huge.tvx", HugeStageMovie());
    Child::Options options;
    options.captureOutput = true;
    // Three frames, then the same of a small movie: a sanitizer build's own memory (shadow, quarantine) is
    // most of what such a run holds, so there the bound stands on top of the small movie's peak.
    long peaks[2] = {};
    const std::string small = dir_.Write("small.tvx", HalvesMovie(320 * 20, 240 * 20, 0, 0x1800));
    for (int i = 0; i < 2; ++i) {
        Child player;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", "--frames", "3", i == 0 ? movie : small}, Env()));
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        if (tvx::testing::kTimedExits && i == 0) {
            EXPECT_LT(player.CpuMs(), kMostMs) << "ms of processor time";
        }
        peaks[i] = player.PeakKilobytes();
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }
    EXPECT_GT(peaks[0], 0);
#if defined(TVX_ASAN) || defined(TVX_TSAN)
    EXPECT_LT(peaks[0] - peaks[1], kMostKb / 2) << peaks[0] << " kB at the peak, " << peaks[1] << " for a small movie";
#else
    EXPECT_LT(peaks[0], kMostKb) << "kB at the peak";
#endif
    Child player;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", "--trace", movie}, Env(), options));
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player.Errors();
    EXPECT_EQ(player.Line(), "53687091");
    int width = 0, height = 0, screenWidth = 0, screenHeight = 0;
    Sizes(window, &width, &height, &screenWidth, &screenHeight);
    const int side = std::min(screenWidth, screenHeight);
    EXPECT_EQ(width, side);
    EXPECT_EQ(height, side);
    // The stage is drawn into the whole window. (Shapes placed a billion twips out are not drawn by the
    // renderer at all: only the background is looked for.)
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) {
        return s.width == width && s.height == height && s.At(2, 2) == kBackground &&
               s.At(s.width - 3, s.height - 3) == kBackground;
    })) << Probes(shot);
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
}
