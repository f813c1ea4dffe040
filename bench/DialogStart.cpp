// A file chooser's start as a person waits for it: from RunFileDialog (an upload chooser of a movie of
// http://www.example.com/) to the chooser's window mapped on an X server of the benchmark's own (Xvfb),
// beside `zenity --file-selection` from its start to its window mapped, in the same run, alternately. Both
// open in the same folder with the same environment (private home, settings in memory). Times are
// wall-clock medians; "ratio" is ours / zenity's. Each dialog is closed by ending its process.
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
#include <thread>
#include <vector>

#include "PeerTiming.h"
#include "PrivateDesk.h"
#include "host/PlatformPlayer.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"
#include "sys/DialogChannel.h"

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include <X11/Xlib.h>

extern char** environ;

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPatienceMs = 60000;
// Both choosers carry the title RunFileDialog gives an upload chooser of www.example.com's movie.
constexpr const char* kTitle = "Select file to upload by www.example.com";

class BenchPlayer : public PlatformPlayer {
public:
    uint64_t parent = 0;
    uint64_t DialogParentWindow() override { return parent; }
};

// The benchmark's own X server, private home and environment; every dialog process inherits them.
struct Desk : bench::PrivateDesk {
    Display* display = nullptr;
    std::string folder;
    Window parent = 0;

    Desk() {
        if (!MakeHome("tvx-bench-dialog", {"/files"})) return;
        folder = home + "/files";
        for (int i = 0; i < 20; ++i)
            if (std::FILE* f = std::fopen((folder + "/file" + std::to_string(i) + ".txt").c_str(), "w")) std::fclose(f);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        // What the player gives its dialog child, given to zenity too.
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("TVXPLAYER_DIALOG_ANSWERS");
        unsetenv("TVXPLAYER_DIALOG_LOG");
        if (!StartXvfb(kPatienceMs)) return;
        display = XOpenDisplay(displayName.c_str());
        if (!display) {
            error = "Xvfb's display does not answer";
            return;
        }
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0xFFFFFF);
        XStoreName(display, parent, "dialog benchmark parent");
        XMapWindow(display, parent);
        // Every top-level window mapped on the server is reported to this connection.
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);
    }
    ~Desk() {
        if (display) XCloseDisplay(display);
    }
    // Drops what earlier dialogs left in the queue.
    void Drain() {
        XSync(display, False);
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
        }
    }
    // Waits for the chooser's top-level window (by its title) to be mapped; the time it was seen.
    bool AwaitMapped(Clock::time_point* at) {
        const auto until = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        const int fd = ConnectionNumber(display);
        while (Clock::now() < until) {
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type != MapNotify || e.xmap.override_redirect || e.xmap.window == parent) continue;
                const auto seen = Clock::now();
                char* name = nullptr;
                const bool chooser = XFetchName(display, e.xmap.window, &name) && name != nullptr &&
                                     std::string(name) == kTitle;
                if (name != nullptr) XFree(name);
                if (chooser) {
                    *at = seen;
                    return true;
                }
            }
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 50);
        }
        return false;
    }
};

Desk& TheDesk() {
    static Desk desk;
    return desk;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Ours: the chooser through the dialog child, as FileReference's worker runs it.
bool TimeOurChooser(Desk& desk, BenchPlayer& player, SecurityContext* context, double* ms) {
    desk.Drain();
    DialogCancel cancel;
    const auto t0 = Clock::now();
    if (!player.RunFileDialog(2, false, context, nullptr, desk.folder.c_str())) return false;
    std::thread worker([&] { player.OpenFilesDialog(&cancel); });
    Clock::time_point mapped;
    const bool seen = desk.AwaitMapped(&mapped);
    cancel.Cancel();
    worker.join();
    *ms = Ms(t0, mapped);
    return seen;
}

bool TimeZenity(Desk& desk, double* ms) {
    desk.Drain();
    const std::string start = "--filename=" + desk.folder + "/", title = std::string("--title=") + kTitle;
    const char* argv[] = {"zenity", "--file-selection", title.c_str(), start.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    Clock::time_point mapped;
    const bool seen = desk.AwaitMapped(&mapped);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    *ms = Ms(t0, mapped);
    return seen;
}

void BM_ChooserStartBesideZenity(benchmark::State& state) {
    Desk& desk = TheDesk();
    if (!desk.error.empty()) {
        state.SkipWithError(desk.error.c_str());
        return;
    }
    if (access(TVXPLAYER_PATH, X_OK) != 0) {
        state.SkipWithError("tvxplayer is not built");
        return;
    }
    SetDialogProgram(TVXPLAYER_PATH);
    SetDialogsHeadless(false);
    BenchPlayer player;
    player.parent = desk.parent;
    ParsedUrl url;
    url.SetText("http://www.example.com/movie.tvx");
    SecurityContext* context = player.securityManager.ContextForUrlAndType(url, 8, 1);
    double ms = 0;
    // One start of each untimed: the files the two programs load are in the page cache for both.
    if (!TimeOurChooser(desk, player, context, &ms) || !TimeZenity(desk, &ms)) {
        state.SkipWithError("a chooser never mapped its window (zenity installed? scripts/install-deps)");
        return;
    }
    std::vector<double> ours, zenity;
    for (auto _ : state) {
        if (!TimeOurChooser(desk, player, context, &ms)) {
            state.SkipWithError("our chooser never mapped its window");
            break;
        }
        ours.push_back(ms);
        if (!TimeZenity(desk, &ms)) {
            state.SkipWithError("zenity never mapped its window");
            break;
        }
        zenity.push_back(ms);
    }
    SetDialogProgram("");
    if (ours.empty() || zenity.empty()) return;
    state.counters["ours_ms"] = Median(ours);
    state.counters["zenity_ms"] = Median(zenity);
    state.counters["ratio_to_zenity"] = Median(ours) / Median(zenity);
}
BENCHMARK(BM_ChooserStartBesideZenity)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
