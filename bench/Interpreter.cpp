// The byte-code interpreter on loops, next to Lua 5.4 running the same loops in the same benchmark
// run: a counting loop of 10,000,000 iterations with its test at the top and at the bottom, and
// 100,000 one-unit joins by the typed add and by the concatenate action.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ActionAssembler.h"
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

void CountingLoopBench(benchmark::State& state) {
    Interpreter interpreter;
    std::vector<uint8_t> code = CountingLoop(kCountTo);
    double lua = LuaSeconds("local i = 0 while i < " + std::to_string(kCountTo) + " do i = i + 1 end");
    for (auto _ : state) {
        double result = 0;
        double seconds = interpreter.Run(code, &result);
        if (result != kCountTo) {
            state.SkipWithError("the counting loop stopped at the wrong count");
            break;
        }
        // 3 set-up actions, then 6 per iteration, the final test and the push of the count.
        Report(state, seconds, 3.0 + 6.0 * kCountTo + 3.0, lua);
    }
}
BENCHMARK(CountingLoopBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BottomTestedLoopBench(benchmark::State& state) {
    Interpreter interpreter;
    std::vector<uint8_t> code = BottomTestedLoop(kCountTo);
    double lua = LuaSeconds("local i = 0 repeat i = i + 1 until not (i < " + std::to_string(kCountTo) + ")");
    for (auto _ : state) {
        double result = 0;
        double seconds = interpreter.Run(code, &result);
        if (result != kCountTo) {
            state.SkipWithError("the loop stopped at the wrong count");
            break;
        }
        // 3 set-up actions, then 7 per iteration and the push of the count.
        Report(state, seconds, 3.0 + 7.0 * kCountTo + 2.0, lua);
    }
}
BENCHMARK(BottomTestedLoopBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void StringLoopBench(benchmark::State& state, const char* join) {
    Interpreter interpreter;
    std::vector<uint8_t> code = StringLoop(kStringSteps, join);
    double lua = LuaSeconds("local s, i = \"\", 0 while i < " + std::to_string(kStringSteps) +
                            " do s = s .. \"x\" i = i + 1 end");
    for (auto _ : state) {
        double result = 0;
        double seconds = interpreter.Run(code, &result);
        if (result != kStringSteps) {
            state.SkipWithError("the string loop built a string of the wrong length");
            break;
        }
        Report(state, seconds, 6.0 + 10.0 * kStringSteps + 4.0, lua);
    }
}
BENCHMARK_CAPTURE(StringLoopBench, add, "add")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(StringLoopBench, concatenate, "concatenate")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
