// 100,000 appends to a script string, then one flatten, next to std::string.
#include <benchmark/benchmark.h>

#include <string>

#include "core/GarbageCollector.h"
#include "core/ScriptString.h"
#include "player/CorePlayer.h"

namespace {

// Builds one long string by repeated appending, once through ScriptStringRef and once through
// std::u16string, with the same piece and append count, so that items per second compare directly.
// The script side drops and collects each chain with the timer paused, so its garbage is not
// charged to the appends.
constexpr int kAppends = 100000;

void ScriptStringAppendThenFlatten(benchmark::State& state) {
  tvx::CorePlayer player;
  tvx::GarbageCollector& collector = *player.GetCollector();
  tvx::ScriptStringRef piece(&player, "piece", 8);
  for (auto _ : state) {
    tvx::ScriptStringRef chain(&player, "<", 8);
    for (int i = 0; i < kAppends; ++i) chain = chain.Append(piece);
    benchmark::DoNotOptimize(chain.string->GetWideText());
    state.PauseTiming();
    // The reference goes before Collect runs; otherwise chain would still hold this round's string
    // during the collection.
    chain = tvx::ScriptStringRef();
    collector.Collect();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kAppends);
}

void StdStringAppend(benchmark::State& state) {
  const std::u16string piece = u"piece";
  for (auto _ : state) {
    std::u16string chain = u"<";
    for (int i = 0; i < kAppends; ++i) chain += piece;
    benchmark::DoNotOptimize(chain.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kAppends);
}

}  // namespace

BENCHMARK(ScriptStringAppendThenFlatten)->Unit(benchmark::kMillisecond);
BENCHMARK(StdStringAppend)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
