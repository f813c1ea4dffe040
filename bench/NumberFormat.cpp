// NumberToString: ns per call for integers (the shortcut), short decimals and full 15-digit values.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/MemoryHeap.h"
#include "script/NumberFormat.h"

namespace {

// The fixed seed repeats the same inputs from run to run.
std::vector<double> Values(int kind) {
    std::mt19937_64 rng(42);
    std::vector<double> values(4096);
    for (double& d : values) {
        switch (kind) {
            // The subtraction wraps in unsigned 64 bits and the cast restores the sign: a
            // remainder of 5 gives -999995.
            case 0: d = static_cast<double>(static_cast<int32_t>(rng() % 2000000) - 1000000); break;
            case 1: d = static_cast<double>(rng() % 100000) / 100.0; break;
            // A 53-bit integer times 2^-153 to 2^46, so results stay below 2^99.
            default: d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 153); break;
        }
    }
    return values;
}

void NumberToStringBench(benchmark::State& state) {
    std::vector<double> values = Values(static_cast<int>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        // The mask cycles through the values and must stay one less than their count, a power of
        // two.
        char* text = tvx::NumberToString(values[i++ & 4095]);
        benchmark::DoNotOptimize(text);
        // Freed on each pass, so the time includes the release.
        tvx::FreeMemory(text);
    }
}
BENCHMARK(NumberToStringBench)->Arg(0)->Arg(1)->Arg(2)->ArgName("kind");  // 0 integers, 1 two decimals, 2 full digits

void NumberToWideStringBench(benchmark::State& state) {
    std::vector<double> values = Values(2);
    uint16_t buffer[64];
    size_t i = 0;
    for (auto _ : state) {
        // Every call reuses one stack buffer, so no release is timed here.
        tvx::NumberToWideString(values[i++ & 4095], buffer, 0, 15);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(NumberToWideStringBench);

}  // namespace

BENCHMARK_MAIN();
