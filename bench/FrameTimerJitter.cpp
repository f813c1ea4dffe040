// How late the frame timer's ticks come: the tick of a movie at 12, 30 and 60 frames per second (a tenth
// of the frame period, as the player asks: 8, 3 and 1 ms), 600 ticks each; median and 99th percentile of
// each tick's lateness after its deadline, in milliseconds, the ticks dropped because the previous one was
// more than a period late, and the drift of the whole run from its schedule. The peer is SDL's own
// periodic timer on the same period in the same run, whose deadline is a period after its previous tick
// (so it drifts by its lateness). Goal: 99th percentile under 2 ms on an idle machine.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sys/FrameTimer.h"

namespace tvx {
namespace {

constexpr int kTicks = 600;
using Clock = std::chrono::steady_clock;

struct Ticks {
    std::vector<Clock::time_point> times;
    std::vector<double> lateness;
    std::atomic<int> count{0};
    FrameTimer* timer = nullptr;
    uint32_t lastDeadline = 0;
    int dropped = 0;
    int periodMs = 1;
    Ticks() {
        times.resize(kTicks);
        lateness.resize(kTicks);
    }
    void Record(double late) {
        int n = count.load();
        if (n >= kTicks) return;
        times[size_t(n)] = Clock::now();
        lateness[size_t(n)] = late;
        count.store(n + 1);
    }
    void WaitAll() const {
        while (count.load() < kTicks) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void Summarise(double* median, double* p99, double* driftMs) const {
        std::vector<double> sorted = lateness;
        std::sort(sorted.begin(), sorted.end());
        *median = sorted[kTicks / 2];
        *p99 = sorted[size_t(kTicks * 99 / 100)];
        *driftMs = std::chrono::duration<double, std::milli>(times.back() - times.front()).count() -
                   double(kTicks - 1 + dropped) * periodMs;
    }
};

void OurTick(void* p) {
    auto* ticks = static_cast<Ticks*>(p);
    uint32_t deadline = ticks->timer->FiredDeadline();
    if (ticks->count.load() > 0 && ticks->count.load() < kTicks) {
        ticks->dropped += int((deadline - ticks->lastDeadline) / uint32_t(ticks->periodMs)) - 1;
    }
    ticks->lastDeadline = deadline;
    ticks->Record(SystemTimerMillisecondsSince(deadline));
}

Uint32 SdlTick(Uint32 interval, void* p) {
    auto* ticks = static_cast<Ticks*>(p);
    int n = ticks->count.load();
    double late = 0;
    if (n > 0 && n < kTicks) {
        late = std::chrono::duration<double, std::milli>(Clock::now() - ticks->times[size_t(n - 1)]).count() - interval;
    }
    ticks->Record(late);
    return interval;
}

void JitterBench(benchmark::State& state) {
    const int fps = int(state.range(0));
    const int periodMs = std::max(1, 1000 / fps / 10);
    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        state.SkipWithError("no SDL timer");
        return;
    }
    double median = 0, p99 = 0, drift = 0, sdlMedian = 0, sdlP99 = 0, sdlDrift = 0;
    int dropped = 0;
    for (auto _ : state) {
        Ticks ours;
        FrameTimer timer;
        ours.timer = &timer;
        ours.periodMs = periodMs;
        timer.Start(uint32_t(periodMs), &OurTick, &ours);
        ours.WaitAll();
        timer.Stop();
        ours.Summarise(&median, &p99, &drift);
        dropped = ours.dropped;

        Ticks theirs;
        theirs.periodMs = periodMs;
        SDL_TimerID id = SDL_AddTimer(Uint32(periodMs), &SdlTick, &theirs);
        theirs.WaitAll();
        SDL_RemoveTimer(id);
        theirs.Summarise(&sdlMedian, &sdlP99, &sdlDrift);
    }
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    state.counters["tick_ms"] = periodMs;
    state.counters["median_late_ms"] = median;
    state.counters["p99_late_ms"] = p99;
    state.counters["dropped"] = dropped;
    state.counters["drift_ms"] = drift;
    state.counters["sdl_median_ms"] = sdlMedian;
    state.counters["sdl_p99_ms"] = sdlP99;
    state.counters["sdl_drift_ms"] = sdlDrift;
    if (sdlP99 > 0) state.counters["p99_ratio_to_sdl"] = p99 / sdlP99;
    state.SetLabel(p99 < 2.0 ? "goal met (p99 < 2 ms)" : "goal missed (p99 >= 2 ms)");
}

BENCHMARK(JitterBench)->Arg(12)->Arg(30)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
