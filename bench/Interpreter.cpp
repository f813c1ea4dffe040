// The byte-code interpreter on loops, next to Lua 5.4 running the same loops in the same benchmark
// run: a counting loop of 10,000,000 iterations with its test at the top and at the bottom, and
// 100,000 one-unit joins by the typed add and by the concatenate action. Each side reports the median of
// several runs in one process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "PeerTiming.h"
#include "ScriptBench.h"
#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/ValueArray.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/ActionList.h"

namespace {

using tvx::builder::ActionAssembler;
using tvx::builder::PushItem;

constexpr int kCountTo = 10000000;
constexpr int kStringSteps = 100000;
// Runs of each loop per repetition, ours and Lua's alike (fewer for the joins, whose Lua side is
// quadratic and takes seconds).
constexpr int kRuns = 5;
constexpr int kStringRuns = 3;

// while (r0 < n) r0 = r0 + 1; then r0 is left on the stack to be checked
std::vector<uint8_t> CountingLoop(int n) {
    ActionAssembler a;
    a.PushInt(0).StoreRegister(0).Op("pop");
    a.Label("loop").Push({PushItem::Register(0), PushItem::Int(n)}).Op("less").Op("not").If("end");
    a.Push({PushItem::Register(0), PushItem::Int(1)}).Op("add").StoreRegister(0).Op("pop");
    a.Jump("loop").Label("end").Push({PushItem::Register(0)});
    return a.Build();
}

// do { r0 = r0 + 1 } while (r0 < n), as  push r0; increment; store register r0; push n; less; if
std::vector<uint8_t> BottomTestedLoop(int n) {
    ActionAssembler a;
    a.PushInt(0).StoreRegister(0).Op("pop");
    a.Label("loop").Push({PushItem::Register(0)}).Op("increment").StoreRegister(0);
    a.Push({PushItem::Int(n)}).Op("less").If("loop");
    a.Push({PushItem::Register(0)});
    return a.Build();
}

// r1 = ""; while (r0 < n) { r1 = r1 + "x"; r0 = r0 + 1 }, joined by add or by concatenate
std::vector<uint8_t> StringLoop(int n, const char* join) {
    ActionAssembler a;
    a.PushInt(0).StoreRegister(0).Op("pop").PushString("").StoreRegister(1).Op("pop");
    a.Label("loop").Push({PushItem::Register(0), PushItem::Int(n)}).Op("less").Op("not").If("end");
    a.Push({PushItem::Register(1), PushItem::String("x")}).Op(join).StoreRegister(1).Op("pop");
    a.Push({PushItem::Register(0), PushItem::Int(1)}).Op("add").StoreRegister(0).Op("pop");
    a.Jump("loop").Label("end");
    // Read the finished text once, as the Lua loop's result is a finished string: its length is
    // left on the stack to be checked.
    a.Push({PushItem::Register(1)}).Op("stringLength");
    return a.Build();
}

// Ours and Lua's runs of one loop in the same benchmark run: each side runs it as many times as the
// benchmark's iterations in one process (Lua's later runs are warm, as ours are) and reports the median.
void RunBesideLua(benchmark::State& state, const std::vector<uint8_t>& code, double expected, double actions,
                  const char* failure, const std::string& lua) {
    Interpreter interpreter;
    std::vector<double> luaRuns = LuaRunSeconds(lua, int(state.max_iterations));
    std::vector<double> ours;
    for (auto _ : state) {
        double result = 0;
        double seconds = interpreter.Run(code, &result);
        if (result != expected) {
            state.SkipWithError(failure);
            return;
        }
        state.SetIterationTime(seconds);
        ours.push_back(seconds);
    }
    double seconds = tvx::Median(ours);
    state.counters["actions_per_s"] = actions / seconds;
    double luaSeconds = luaRuns.empty() ? -1 : tvx::Median(luaRuns);
    state.counters["lua_s"] = luaSeconds;
    if (luaSeconds > 0) state.counters["ratio_to_lua"] = seconds / luaSeconds;
}

void CountingLoopBench(benchmark::State& state) {
    // 3 set-up actions, then 6 per iteration, the final test and the push of the count.
    RunBesideLua(state, CountingLoop(kCountTo), kCountTo, 3.0 + 6.0 * kCountTo + 3.0,
                 "the counting loop stopped at the wrong count",
                 "local i = 0 while i < " + std::to_string(kCountTo) + " do i = i + 1 end");
}
BENCHMARK(CountingLoopBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void BottomTestedLoopBench(benchmark::State& state) {
    // 3 set-up actions, then 7 per iteration and the push of the count.
    RunBesideLua(state, BottomTestedLoop(kCountTo), kCountTo, 3.0 + 7.0 * kCountTo + 2.0,
                 "the loop stopped at the wrong count",
                 "local i = 0 repeat i = i + 1 until not (i < " + std::to_string(kCountTo) + ")");
}
BENCHMARK(BottomTestedLoopBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void StringLoopBench(benchmark::State& state, const char* join) {
    RunBesideLua(state, StringLoop(kStringSteps, join), kStringSteps, 6.0 + 10.0 * kStringSteps + 4.0,
                 "the string loop built a string of the wrong length",
                 "local s, i = \"\", 0 while i < " + std::to_string(kStringSteps) + " do s = s .. \"x\" i = i + 1 end");
}
BENCHMARK_CAPTURE(StringLoopBench, add, "add")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kStringRuns);
BENCHMARK_CAPTURE(StringLoopBench, concatenate, "concatenate")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kStringRuns);

}  // namespace

BENCHMARK_MAIN();
