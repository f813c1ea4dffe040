// Network loads from servers gone silent, in the tvxplayer program: a load that receives nothing for the
// bound (30 s, or TVXPLAYER_NETWORK_TIMEOUT seconds) fails, named, whether the server never answered, sent
// only its header block or fell silent inside the body; a server still sending, however slowly, is waited
// for. A movie's own loads and uploads fail as loads fail. Each used to be waited for for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/FailedLoadServers.h"
#include "support/HttpTestServer.h"
#include "support/LoopbackPeer.h"
#include "support/ProgramRig.h"

namespace {

using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

// The bound the tests set, short enough to wait for a few times.
constexpr int kBoundSeconds = 2;
const std::string kBound = "TVXPLAYER_NETWORK_TIMEOUT=" + std::to_string(kBoundSeconds);

// A movie of 30 frames a second whose first frame runs the words, a filler tag of fillerBytes before its
// first frame ends, and frames - 1 empty frames after it.
std::vector<uint8_t> MovieRunning(const std::string& words, size_t fillerBytes = 0, int frames = 1) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(250, 250, 250));
    if (fillerBytes > 0) movie.AddTag(77, std::vector<uint8_t>(fillerBytes, 0x5A), true);
    ActionAssembler a;
    tvx::builder::EmitWords(a, words);
    movie.AddTag(12, a.Build());
    for (int i = 0; i < frames; ++i) movie.ShowFrame();
    return movie.Build();
}

struct Outcome {
    int code = -1;
    std::vector<std::string> out;
    std::string err;
    long ms = 0;  // from the start to the end
};

class NetworkSilence : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        dir_ = home_.path + "/work";
        std::filesystem::create_directories(dir_);
    }
    // The program, headless and tracing, on these arguments with these variables, until it ends.
    Outcome Start(const std::vector<std::string>& args, const std::vector<std::string>& more,
                  int timeoutMs = tvx::testing::kPatienceMs) {
        Run run;
        Begin(&run, args, more);
        return Finish(&run, timeoutMs);
    }
    // A run begun and finished apart, so that the runs of a table go side by side.
    struct Run {
        tvx::testing::Program player;
        tvx::testing::SteadyClock::time_point start;
        bool started = false;
    };
    void Begin(Run* run, const std::vector<std::string>& args, const std::vector<std::string>& more) {
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        options.workingFolder = dir_;
        std::vector<std::string> argv = {TVXPLAYER_PATH, "--headless", "--mute", "--trace"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env =
            home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy", "no_proxy=*", "NO_PROXY=*"});
        env.insert(env.end(), more.begin(), more.end());
        run->start = tvx::testing::SteadyClock::now();
        run->started = run->player.Start(argv, env, options);
    }
    Outcome Finish(Run* run, int timeoutMs = tvx::testing::kPatienceMs) {
        Outcome outcome;
        if (!run->started) return outcome;
        const auto until = run->start + std::chrono::milliseconds(timeoutMs);
        outcome.out = run->player.Rest(tvx::testing::MsLeft(until));
        outcome.code = run->player.Wait(tvx::testing::MsLeft(until));
        outcome.ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                              tvx::testing::SteadyClock::now() - run->start)
                              .count());
        outcome.err = run->player.Errors();
        return outcome;
    }
    tvx::testing::PrivateHome home_{"tvx-silence"};
    std::string dir_;
};

// A movie named by a URL whose server answers nothing, or only its header block, is given up on once the
// bound has passed, in one line, with status 1; one whose first frame came before its server fell silent
// plays on, the one line saying the rest did not arrive. A server sending a piece every 250 ms, for longer
// than the bound before the first frame is whole, is waited for.
TEST_F(NetworkSilence, AMovieNamedByItsUrlIsGivenUpOnOnceItsServerIsSilentForTheBound) {
    tvx::testing::SilentServers silent;
    for (const auto& c : silent.Cases(kBoundSeconds)) {
        SCOPED_TRACE(c.url);
        const Outcome run = Start({c.url}, {kBound});
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err, "tvxplayer: " + c.url + ": " + c.told + "\n");
        ASSERT_EQ(run.code, 1) << "not given up on";
        EXPECT_GE(run.ms, kBoundSeconds * 1000);
    }

    const std::string words = "'first' 1 'trace' callf pop stop";
    const std::vector<uint8_t> movie = MovieRunning(words, 0, 40);
    const size_t firstFrame = MovieRunning(words).size() - 2;
    // Slow: 16 pieces of it, the last of them holding the end of the first frame.
    const std::vector<uint8_t> slow = MovieRunning(words, 400);
    const size_t piece = (slow.size() - 2 + 15) / 16;
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        if (request.path == "/slow.tvx") {
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(slow.begin(), slow.end()));
            reply.trickleBytes = piece;
            reply.trickleMs = kBoundSeconds * 1000 / 8;
            return reply;
        }
        // The first frame, then nothing.
        tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(movie.begin(), movie.end()));
        reply.trickleBytes = firstFrame;
        reply.holdAfter = int64_t(firstFrame);
        return reply;
    });
    ASSERT_TRUE(server.Start());

    const Outcome slowRun = Start({"--frames", "2", server.Url("/slow.tvx")}, {kBound});
    EXPECT_EQ(slowRun.code, 0) << slowRun.err;
    EXPECT_EQ(slowRun.out, std::vector<std::string>{"first"});
    EXPECT_EQ(slowRun.err, "");
    EXPECT_GT(slowRun.ms, kBoundSeconds * 1000) << "the slow server sent it sooner than the test meant";

    const std::string url = server.Url("/held.tvx");
    tvx::testing::Program player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    options.workingFolder = dir_;
    ASSERT_TRUE(player.Start(
        {TVXPLAYER_PATH, "--headless", "--mute", "--trace", url},
        home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy", "no_proxy=*", "NO_PROXY=*", kBound}),
        options));
    ASSERT_EQ(player.Line(), "first") << player.Errors();
    const std::string line = "tvxplayer: " + url +
                             ": the rest of the movie did not arrive (the server sent nothing for " +
                             std::to_string(kBoundSeconds) + " s)\n";
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        return player.Errors().find('\n') != std::string::npos || player.Ended();
    })) << "no line came";
    EXPECT_EQ(player.Errors(), line);
    ASSERT_FALSE(player.Ended()) << "the movie taken went with its load";
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0);
}

// A server still sending is waited for, whatever its bytes belong to: a status line, a header line or a
// chunk's size line that comes a byte a second, each whole only after twice the bound, delivers the movie.
TEST_F(NetworkSilence, AServerSendingALineSlowlyIsWaitedFor) {
    const std::vector<uint8_t> movie = MovieRunning("'first' 1 'trace' callf pop stop");
    const std::string body(movie.begin(), movie.end());
    // The first chunk ends before the first frame does.
    const size_t half = body.size() / 2;
    auto hex = [](size_t n) {
        char text[16];
        std::snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(half) + "\r\n" +
                                body.substr(0, half) + "\r\n";
    struct Case {
        const char* name;
        std::string reply;
        size_t slowAt;  // where the bytes sent a second apart begin
    };
    const Case cases[] = {
        {"status line", head + "Connection: close\r\n\r\n" + body, 9},
        {"header line", head + "X-Slow: abcd\r\nConnection: close\r\n\r\n" + body, head.size() + 8},
        {"chunk size line",
         chunked + "0000" + hex(body.size() - half) + "\r\n" + body.substr(half) + "\r\n0\r\n\r\n",
         chunked.size()},
    };
    static constexpr size_t kSlowBytes = 3;
    static constexpr int kByteMs = 1000;
    static_assert((kSlowBytes + 1) * kByteMs >= 2 * kBoundSeconds * 1000, "a line must take twice the bound");
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<tvx::testing::LoopbackPeer>> servers;
    std::vector<std::unique_ptr<Run>> runs;
    for (const Case& c : cases) {
        servers.push_back(std::make_unique<tvx::testing::LoopbackPeer>([&c, &stop](int fd) {
            tvx::testing::ReadRequestHead(fd);
            size_t sent = c.slowAt;
            bool open = send(fd, c.reply.data(), sent, MSG_NOSIGNAL) == ssize_t(sent);
            for (size_t i = 0; open && i <= kSlowBytes && !stop.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kByteMs));
                const size_t n = i < kSlowBytes ? 1 : c.reply.size() - sent;
                open = send(fd, c.reply.data() + sent, n, MSG_NOSIGNAL) == ssize_t(n);
                sent += n;
            }
            tvx::testing::HoldUntilClosed(fd, stop);
        }));
        runs.push_back(std::make_unique<Run>());
        Begin(runs.back().get(),
              {"--frames", "2", "http://127.0.0.1:" + std::to_string(servers.back()->Port()) + "/slow.tvx"},
              {kBound});
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome run = Finish(runs[i].get());
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, std::vector<std::string>{"first"});
        EXPECT_GE(run.ms, long(kSlowBytes + 1) * kByteMs) << "the server sent it sooner than the test meant";
    }
    stop.store(true);
}

// Without TVXPLAYER_NETWORK_TIMEOUT the bound is 30 s: a server that takes the connection and answers
// nothing is given up on once that has passed, and not before.
TEST_F(NetworkSilence, TheBoundIsThirtySecondsUnlessTheVariableSetsIt) {
    tvx::testing::SilentServers silent;
    const tvx::testing::SilentServers::Case c = silent.Cases(30).front();
    const Outcome run = Start({c.url}, {}, 30000 + tvx::testing::kPatienceMs);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "tvxplayer: " + c.url + ": " + c.told + "\n");
    EXPECT_GE(run.ms, 30000);
}

// A movie's own loads from a server that takes each request and answers nothing fail once the bound has
// passed as failed loads do: MovieClipLoader's onLoadError, XML's onData with undefined, LoadVars's onLoad
// with false. The movie itself came whole from the same server.
TEST_F(NetworkSilence, AMoviesLoadsFromASilentServerFailAsLoadsFail) {
    ActionAssembler a;
    tvx::builder::EmitWords(a,
                            "'mcl' 0 'MovieClipLoader' newf setvar 'l' 0 makeObject setvar $l 'onLoadError'");
    tvx::builder::EmitFunction(a, {"t", "e"}, "'clip:' $e + 1 'trace' callf pop");
    tvx::builder::EmitWords(
        a,
        "set $l 1 $mcl 'addListener' call pop '_level5' 'silent/clip.tvx' 2 $mcl 'loadClip' call pop "
        "'x' 0 'XML' newf setvar $x 'onData'");
    tvx::builder::EmitFunction(a, {"s"}, "'xml:' $s typeOf + 1 'trace' callf pop");
    tvx::builder::EmitWords(
        a, "set 'silent/x.xml' 1 $x 'load' call pop 'lv' 0 'LoadVars' newf setvar $lv 'onLoad'");
    tvx::builder::EmitFunction(a, {"ok"}, "'vars:' $ok + 1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set 'silent/v.txt' 1 $lv 'load' call pop 'loading' 1 'trace' callf pop stop");
    MovieBuilder builder;
    builder.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80);
    builder.AddTag(12, a.Build());
    builder.ShowFrame();
    const std::vector<uint8_t> movie = builder.Build();
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        if (request.path == "/movie.tvx")
            return tvx::test::HttpReply::Ok(std::string(movie.begin(), movie.end()));
        // Silent until the server stops.
        tvx::test::HttpReply reply = tvx::test::HttpReply::WithStatus(404);
        reply.delayMs = tvx::test::kTestServerLimitSeconds * 1000;
        return reply;
    });
    ASSERT_TRUE(server.Start());
    tvx::testing::Program player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    options.workingFolder = dir_;
    const auto start = tvx::testing::SteadyClock::now();
    ASSERT_TRUE(player.Start(
        {TVXPLAYER_PATH, "--headless", "--mute", "--trace", server.Url("/movie.tvx")},
        home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy", "no_proxy=*", "NO_PROXY=*", kBound}),
        options));
    ASSERT_EQ(player.Line(), "loading") << player.Errors();
    std::vector<std::string> heard;
    for (int i = 0; i < 3; ++i) heard.push_back(player.Line());
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(tvx::testing::SteadyClock::now() - start);
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"clip:URLNotFound", "vars:false", "xml:undefined"}))
        << player.Errors();
    EXPECT_GE(spent.count(), kBoundSeconds * 1000);
    EXPECT_EQ(player.Errors(), "");
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0);
}

}  // namespace
