// A trace read through a pipe whose reader leaves (`tvxplayer --trace ... | head -n 1`), or a SIGPIPE sent
// to the player: the trace ends, the movie plays on to its ending, and what it stored is written. Both
// ended the program at once, status 141, and lost the movie's data. A window's player started with a
// standard stream closed (`>&-`) ends as one with all three open: the display's connection took the
// closed number, the trace and the lines told went into the window system's stream, and the player hung.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/ProgramRig.h"
#include "WindowRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::testing::Program;

// The count the movie stored in the home of `env`, as its next run reads it (the line it traces less one).
int StoredCount(const std::string& movie, const std::vector<std::string>& env) {
    Program next;
    Program::Options options;
    options.captureOutput = true;
    if (!next.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "1", movie}, env, options))
        return -1;
    const std::string line = next.Line();
    next.Wait();
    return line.empty() ? -1 : std::stoi(line) - 1;
}

// Two frames at 120 frames a second, each adding one to the count its shared object keeps and tracing the
// count; nothing flushes, so only the program's ending saves it.
std::vector<uint8_t> CountingMovie() {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(120 << 8).SetStageSize(100, 80);
    for (int frame = 0; frame < 2; ++frame) {
        ActionAssembler a;
        tvx::builder::EmitWords(a, "'counter' 1 $SharedObject 'getLocal' call .data >r1 "
                                   "r1 .n typeOf 'number' == if:counted r1 'n' 0 set L:counted "
                                   "r1 'n' r1 .n 1 + set r1 .n 1 'trace' callf pop");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
    }
    return movie.Build();
}

class ClosedOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        fs::create_directories(home_.path + "/movies");
        movie_ = home_.path + "/movies/counter.tvx";
        const std::vector<uint8_t> bytes = CountingMovie();
        std::ofstream(movie_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
    }
    bool Start(Program* player, int frames) {
        Program::Options options;
        options.captureOutput = true;
        return player->Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", std::to_string(frames),
                              movie_},
                             home_.EnvWith({"SDL_AUDIODRIVER=dummy"}), options);
    }
    // The count the movie stored, as its next run reads it (the line it traces less one).
    int StoredCount() { return ::StoredCount(movie_, home_.EnvWith({"SDL_AUDIODRIVER=dummy"})); }
    void Forget() { fs::remove_all(home_.DataHome() + "/tvxplayer"); }

    tvx::testing::PrivateHome home_{"tvx-closed"};
    std::string movie_;
};

TEST_F(ClosedOutput, ATraceNoOneReadsEndsAndTheMovieStillSaves) {
    // What forty frames count when the whole trace is read: the count the other runs must store.
    Program whole;
    ASSERT_TRUE(Start(&whole, 40));
    const std::vector<std::string> lines = whole.Rest();
    ASSERT_EQ(whole.Wait(), 0) << whole.Errors();
    ASSERT_GT(lines.size(), 2u);
    const int counted = std::stoi(lines.back());
    ASSERT_EQ(StoredCount(), counted);

    struct Case {
        const char* name;
        void (*after)(Program&);
    } cases[] = {
        {"the reader leaves after the first line", [](Program& p) { p.CloseOutput(); }},
        {"SIGPIPE is sent", [](Program& p) { p.Signal(SIGPIPE); }},
    };
    for (const Case& c : cases) {
        Forget();
        Program player;
        ASSERT_TRUE(Start(&player, 40));
        EXPECT_EQ(player.Line(), "1") << c.name;
        c.after(player);
        EXPECT_EQ(player.Wait(), 0) << c.name << ": " << player.Errors();
        EXPECT_FALSE(player.Signalled()) << c.name;
        EXPECT_EQ(player.Errors(), "") << c.name;
        EXPECT_EQ(StoredCount(), counted) << c.name;
    }
}

class ClosedStreamWindow : public windowrig::PlayerWindow {};

// Standard input, output or error closed as the window's player starts, its configuration folder under a
// plain file so that it tells on standard error that the recent list cannot be saved, and the trace on.
TEST_F(ClosedStreamWindow, AClosedStandardStreamLeavesThePlayerToEndAndSave) {
    fs::create_directories(home_.path + "/movies");
    const std::string movie = home_.path + "/movies/counter.tvx";
    const std::vector<uint8_t> bytes = CountingMovie();
    std::ofstream(movie, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 std::streamsize(bytes.size()));
    std::ofstream(home_.path + "/plain") << "a file, not a folder\n";
    std::vector<std::string> env = Env();
    env.insert(env.end(), {"SDL_AUDIODRIVER=dummy", "XDG_CONFIG_HOME=" + home_.path + "/plain/config"});
    const std::vector<std::string> args = {TVXPLAYER_PATH, "--mute", "--trace", "--frames", "24", movie};
    auto forget = [&] { fs::remove_all(home_.DataHome() + "/tvxplayer"); };

    // All three open: what the run says, and the count the others must store.
    Program whole;
    Program::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(whole.Start(args, env, options));
    const std::vector<std::string> lines = whole.Rest();
    ASSERT_EQ(whole.Wait(), 0) << whole.Errors();
    ASSERT_EQ(lines.size(), 24u);
    ASSERT_NE(whole.Errors(), "") << "nothing was told on standard error";
    const int counted = std::stoi(lines.back());
    ASSERT_EQ(StoredCount(movie, env), counted);

    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
        forget();
        ASSERT_TRUE(AwaitNoPlayerWindow());
        Program player;
        Program::Options closed;
        closed.captureOutput = fd != 1;
        closed.closed = {fd};
        ASSERT_TRUE(player.Start(args, env, closed));
        EXPECT_EQ(player.Wait(), 0) << "the player did not end by itself: " << player.Errors();
        EXPECT_FALSE(player.Signalled());
        EXPECT_EQ(StoredCount(movie, env), counted);
    }
}

}  // namespace
