// Pauses and rates of the collector on 100 and 200 MB live graphs, beside the worst pause of Lua 5.4's
// incremental collector on a graph of the same size and shape, measured in the same run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "sys/SystemClock.h"

namespace {

using tvx::GarbageCollector;

constexpr size_t kNodeSize = 128;
constexpr int kSlots = kNodeSize / 4;

// Processor time of this thread: pauses without the time other processes took the CPU.
double ThreadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double Milliseconds(uint64_t ticks) { return double(ticks) * 1000.0 / double(tvx::PerformanceFrequency()); }

// Builds `bytes` of nodes reachable from *head: a chain with random back edges, and as
// many unreachable nodes again, so that the sweep has work.
void BuildGraph(GarbageCollector* gc, uint32_t* head, size_t bytes, std::mt19937& random) {
    size_t count = bytes / kNodeSize;
    std::vector<uint32_t*> live;
    live.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto* node = static_cast<uint32_t*>(gc->Alloc(kNodeSize, tvx::kCollectPointers));
        node[0] = *head;  // no barrier needed: the node is new
        for (int k = 1; k < 4 && !live.empty(); ++k) node[k] = uint32_t(uintptr_t(live[random() % live.size()]));
        for (int k = 4; k < kSlots; ++k) node[k] = uint32_t(random() & 0x3ffffff) << 3 >> 3;  // plain data
        *head = uint32_t(uintptr_t(node));
        live.push_back(node);
        // Garbage beside it.
        gc->Alloc(kNodeSize, tvx::kCollectPointers);
    }
}

// Lua's longest single collector step (processor ms) through one incremental cycle over `mb` MB of
// 128-byte-class nodes in a chain with back edges, with as much garbage again; -1 when Lua cannot run.
double LuaWorstPauseMs(int mb) {
    const std::string script =
        "local N = math.floor(" + std::to_string(mb) + " * 1048576 / 128) "
        "collectgarbage(\"incremental\", 200, 100, 13) collectgarbage(\"stop\") "
        "local head, recent, random = false, {}, math.random "
        "for i = 1, N do local node = {head, recent[random(64)] or false, recent[random(64)] or false, random()} "
        "head = node recent[i % 64 + 1] = node local garbage = {false, false, false, random()} end "
        "collectgarbage(\"collect\") collectgarbage(\"stop\") "
        "for i = 1, N do local garbage = {false, false, false, i} end "
        "local longest = 0 repeat local s = os.clock() local done = collectgarbage(\"step\", 0) "
        "local e = os.clock() - s if e > longest then longest = e end until done "
        "print(longest * 1000)";
    std::FILE* pipe = popen(("lua5.4 -e '" + script + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return -1;
    double ms = -1;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    pclose(pipe);
    return ms;
}

void BM_CollectorPauses(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto* gc = new GarbageCollector(tvx::ProcessPageHeap());
        gc->SetScanStack(false);
        uint32_t head = 0;
        tvx::CollectorRoot root(gc, &head, sizeof head);
        std::mt19937 random(5);
        BuildGraph(gc, &head, size_t(state.range(0)) << 20, random);
        gc->Collect();  // leave the garbage to the measured cycle: rebuild some
        for (size_t i = 0; i < (size_t(state.range(0)) << 20) / kNodeSize; ++i) gc->Alloc(kNodeSize, tvx::kCollectPointers);
        GarbageCollector::Statistics before = gc->Stats();
        state.ResumeTiming();

        uint64_t longestStep = 0, finalPause = 0;
        double c0 = ThreadCpuMs();
        uint64_t t0 = tvx::PerformanceCounter();
        gc->StartIncrementalMark();
        uint64_t t1 = tvx::PerformanceCounter();
        double longestCpu = ThreadCpuMs() - c0, finalCpu = 0;
        uint64_t startPause = t1 - t0;
        longestStep = startPause;
        int steps = 1;
        while (gc->IsMarking()) {
            double cs = ThreadCpuMs();
            uint64_t s = tvx::PerformanceCounter();
            gc->IncrementalMarkStep(GarbageCollector::kStepMilliseconds);
            uint64_t e = tvx::PerformanceCounter();
            double cpu = ThreadCpuMs() - cs;
            if (gc->IsMarking()) {
                if (e - s > longestStep) longestStep = e - s;
                if (cpu > longestCpu) longestCpu = cpu;
                ++steps;
            } else {
                finalPause = e - s;
                finalCpu = cpu;
            }
        }

        // The dead are freed after the final pause, in steps of the same budget.
        double longestSweepCpu = 0;
        int sweepSteps = 0;
        while (gc->IsSweeping()) {
            double cs = ThreadCpuMs();
            gc->SweepStep(GarbageCollector::kStepMilliseconds);
            double cpu = ThreadCpuMs() - cs;
            if (cpu > longestSweepCpu) longestSweepCpu = cpu;
            ++sweepSteps;
        }

        state.PauseTiming();
        const GarbageCollector::Statistics& after = gc->Stats();
        double scannedMB = double(after.bytesScanned - before.bytesScanned) / (1 << 20);
        double markSeconds = double(after.markingTicks - before.markingTicks) / double(tvx::PerformanceFrequency());
        double sweptMB = double(after.bytesSwept - before.bytesSwept) / (1 << 20);
        double sweepSeconds = double(after.sweepTicks - before.sweepTicks) / double(tvx::PerformanceFrequency());
        state.counters["live_MB"] = double(state.range(0));
        state.counters["steps"] = steps;
        state.counters["start_ms"] = Milliseconds(startPause);
        state.counters["longest_step_ms"] = Milliseconds(longestStep);
        state.counters["final_pause_ms"] = Milliseconds(finalPause);
        state.counters["longest_step_cpu_ms"] = longestCpu;
        state.counters["final_pause_cpu_ms"] = finalCpu;
        state.counters["mark_MB_per_s"] = scannedMB / markSeconds;
        state.counters["sweep_MB_per_s"] = sweepSeconds > 0 ? sweptMB / sweepSeconds : 0;
        state.counters["sweep_steps"] = sweepSteps;
        state.counters["longest_sweep_cpu_ms"] = longestSweepCpu;
        double worst = longestCpu;
        if (finalCpu > worst) worst = finalCpu;
        if (longestSweepCpu > worst) worst = longestSweepCpu;
        state.counters["worst_pause_cpu_ms"] = worst;
        double lua = LuaWorstPauseMs(int(state.range(0)));
        state.counters["lua_worst_pause_ms"] = lua;
        if (lua > 0) state.counters["ratio_to_lua"] = worst / lua;
        root.Detach();
        delete gc;
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_CollectorPauses)->Arg(100)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
