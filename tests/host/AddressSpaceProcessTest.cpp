// The player under a limit of its address space (ulimit -v), which the heaps' reservations meet first:
// where a smaller reservation serves, the movie plays; where none does, the program says so in one line
// and ends with 1. Under 2.1 GB it did nothing, said nothing and ended with 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::testing::Program;

struct Outcome {
    int code = -1;
    std::vector<std::string> lines;
    std::string errors;
};

class AddressSpace : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(TVX_ASAN) || defined(TVX_TSAN)
        GTEST_SKIP() << "the sanitizers' shadow memory takes terabytes of address space";
#endif
        ASSERT_TRUE(home_.Valid());
        movie_ = home_.path + "/played.tvx";
        MovieBuilder movie;
        movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(100, 80);
        ActionAssembler a;
        // Objects enough that the collector runs and its mark stack is used.
        tvx::builder::EmitWords(a, "0 >r1 L:more r1 1 + >r1 'o' r1 + 0 makeObject setvar r1 20000 < if:more "
                                   "'played' 1 'trace' callf pop");
        a.Op("stop");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
        const std::vector<uint8_t> bytes = movie.Build();
        std::ofstream(movie_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
    }
    // The program run with its address space limited to `kilobytes` (prlimit sets the limit, then runs it).
    Outcome Limited(long kilobytes, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"/usr/bin/prlimit", "--as=" + std::to_string(kilobytes * 1024), "--",
                                        TVXPLAYER_PATH};
        all.insert(all.end(), args.begin(), args.end());
        Program program;
        Program::Options options;
        options.captureOutput = true;
        Outcome run;
        if (!program.Start(all, home_.EnvWith({"SDL_AUDIODRIVER=dummy"}), options)) return run;
        run.lines = program.Rest();
        run.code = program.Wait();
        run.errors = program.Errors();
        return run;
    }

    tvx::testing::PrivateHome home_{"tvx-limit"};
    std::string movie_;
};

TEST_F(AddressSpace, ASmallerReservationPlaysAndNoneIsToldInOneLine) {
    for (long kilobytes : {2000000L, 1000000L}) {
        const Outcome run = Limited(kilobytes, {"--headless", "--mute", "--trace", "--frames", "3", movie_});
        EXPECT_EQ(run.lines, std::vector<std::string>{"played"}) << kilobytes << " kB: " << run.errors;
        EXPECT_EQ(run.code, 0) << kilobytes << " kB";
        EXPECT_EQ(run.errors, "") << kilobytes << " kB";
    }
    // The least address space the program starts in at all, its heaps refused: it still tells its version.
    long low = 1024, high = 256 * 1024;
    ASSERT_EQ(Limited(high, {"--version"}).code, 0);
    while (high - low > 512) {
        const long middle = (low + high) / 2;
        const Outcome run = Limited(middle, {"--version"});
        (run.code == 0 && run.lines.size() == 1 ? high : low) = middle;
    }
    // A few megabytes more are still far from what the heaps reserve as they start.
    const long kilobytes = high + 4096;
    const Outcome run = Limited(kilobytes, {"--headless", "--mute", "--trace", "--frames", "3", movie_});
    EXPECT_EQ(run.code, 1) << kilobytes << " kB: " << run.errors;
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    const std::string told = "tvxplayer: cannot reserve ";
    EXPECT_EQ(run.errors.rfind(told, 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find("address space is limited to " + std::to_string(kilobytes) + " kB (ulimit -v)"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
}

}  // namespace
