// Start-up as a person waits for it. From the program's start to its first picture on the screen: the
// player on the showcase movie beside a minimal SDL program (bench/peers/MinimalSdlWindow.cpp) that opens
// a window and presents one frame, both on an X server of the benchmark's own, each saying when its picture
// was presented on a descriptor the benchmark reads. And `tvxplayer --summary` from start to exit beside
// the same SDL program starting and ending. The two run alternately; times are wall-clock medians and
// "ratio" is ours / the peer's. TVX_STARTUP_BEFORE may name another build of the player (an older one), timed
// alternately with the two as "before_ms"; for the first frame it must report it on the descriptor as this
// build does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ExampleMovies.h"
#include "PeerTiming.h"
#include "PrivateDesk.h"

extern char** environ;

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPatienceMs = 60000;
// The descriptor the child reports on; the benchmark's end of the pipe is moved above 10, so the copy made
// for the child is always a new descriptor (one that survives its exec).
constexpr int kReportFd = 3;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// A private home, the showcase movie in it, and an X server of the benchmark's own.
struct Desk : bench::PrivateDesk {
    std::string movie;

    Desk() {
        if (!MakeHome("tvx-bench-startup")) return;
        setenv("TVXPLAYER_NAMESPACE", ("b" + home.substr(home.size() - 6)).c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("TVXPLAYER_FIRST_FRAME_FD", std::to_string(kReportFd).c_str(), 1);
        movie = home + "/showcase.tvx";
        const std::vector<uint8_t> bytes = builder::BuildShowcaseMovie();
        std::FILE* f = std::fopen(movie.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) error = "movie not written";
        if (f != nullptr) std::fclose(f);
        if (error.empty()) StartXvfb(kPatienceMs);
    }
};

Desk& TheDesk() {
    static Desk desk;
    return desk;
}

pid_t Spawn(const std::vector<std::string>& args, int reportFd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (reportFd >= 0) posix_spawn_file_actions_adddup2(&actions, reportFd, kReportFd);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Milliseconds from the start of the program to its "first frame shown" line; -1 when it never came.
// The program is ended once it has said so.
double StartToFirstFrame(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    const auto t0 = Clock::now();
    const pid_t pid = Spawn(args, writeEnd);
    close(writeEnd);
    double ms = -1;
    if (pid > 0) {
        std::string line;
        for (char c = 0; c != '\n';) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, kPatienceMs) <= 0 || read(fds[0], &c, 1) != 1) break;
            line += c;
        }
        if (line == "first frame shown\n") ms = Ms(t0, Clock::now());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return ms;
}

// Milliseconds from start to exit; -1 when the program failed.
double StartToExit(const std::vector<std::string>& args) {
    const auto t0 = Clock::now();
    const pid_t pid = Spawn(args, -1);
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = Ms(t0, Clock::now());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void Report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& peer,
            const std::vector<double>& before, const char* peerName) {
    if (ours.empty() || peer.empty()) return;
    const double a = Median(ours), b = Median(peer);
    state.counters["ours_ms"] = a;
    state.counters[peerName] = b;
    state.counters["ratio"] = a / b;
    if (!before.empty()) state.counters["before_ms"] = Median(before);
}

const char* BeforePlayer() {
    const char* path = std::getenv("TVX_STARTUP_BEFORE");
    return path != nullptr && *path != 0 ? path : nullptr;
}

void BM_StartToFirstFrameShown(benchmark::State& state) {
    Desk& desk = TheDesk();
    if (!desk.error.empty()) {
        state.SkipWithError(desk.error.c_str());
        return;
    }
    std::vector<double> ours, peer, before;
    for (auto _ : state) {
        const double a = StartToFirstFrame({TVXPLAYER_PATH, desk.movie});
        const double b = StartToFirstFrame({SDL_PEER_PATH});
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "the player showed no frame" : "the SDL program showed no frame");
            return;
        }
        ours.push_back(a);
        peer.push_back(b);
        if (BeforePlayer() != nullptr) before.push_back(StartToFirstFrame({BeforePlayer(), desk.movie}));
    }
    Report(state, ours, peer, before, "sdl_ms");
    state.SetLabel("goal: ratio <= 1.5");
}

void BM_SummaryStartToExit(benchmark::State& state) {
    Desk& desk = TheDesk();
    if (!desk.error.empty()) {
        state.SkipWithError(desk.error.c_str());
        return;
    }
    std::vector<double> ours, peer, before;
    for (auto _ : state) {
        const double a = StartToExit({TVXPLAYER_PATH, "--summary", desk.movie});
        const double b = StartToExit({SDL_PEER_PATH, "--exit"});
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "the player's summary failed" : "the SDL program failed");
            return;
        }
        ours.push_back(a);
        peer.push_back(b);
        if (BeforePlayer() != nullptr) before.push_back(StartToExit({BeforePlayer(), "--summary", desk.movie}));
    }
    Report(state, ours, peer, before, "sdl_exit_ms");
    state.SetLabel("goal: ours_ms <= 30");
}

BENCHMARK(BM_StartToFirstFrameShown)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();
BENCHMARK(BM_SummaryStartToExit)->Unit(benchmark::kMillisecond)->Iterations(31)->UseRealTime();

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
