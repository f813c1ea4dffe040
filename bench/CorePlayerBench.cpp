// The frame routine: a tick on which no frame is due, and a due tick of a stage with 1,000 sprite
// timelines (each a two-frame sprite that loops).
#include <benchmark/benchmark.h>

#include <vector>

#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "host/WindowPlayer.h"
#include "sys/SystemClock.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace {

using tvx::builder::MovieBuilder;

class StillClock : public tvx::ClockSource {
public:
    StillClock() { tvx::SetClockSource(this); }
    ~StillClock() override { tvx::SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    uint64_t ms = 1000;
};

std::vector<uint8_t> SpriteStage(int sprites) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    MovieBuilder sprite;
    sprite.ShowFrame();
    sprite.ShowFrame();
    tvx::builder::AddSprite(movie, 10, sprite);
    for (int d = 1; d <= sprites; ++d) {
        tvx::builder::PlaceDesc p;
        p.depth = static_cast<uint16_t>(d);
        p.character = 10;
        tvx::builder::AddPlace(movie, p);
    }
    // One root frame: the level stops there while the sprites loop.
    movie.ShowFrame();
    return movie.Build();
}

void Load(tvx::CorePlayer& player, const std::vector<uint8_t>& bytes) {
    player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    player.rootLevel->Finish();
}

void BM_TickNoFrameDue(benchmark::State& state) {
    StillClock clock;
    tvx::WindowPlayer player;
    Load(player, SpriteStage(0));
    player.RunFrame(true);  // the first tick is due at once; the clock then stands still
    for (auto _ : state) player.RunFrame(true);
}
BENCHMARK(BM_TickNoFrameDue)->Unit(benchmark::kMicrosecond);

void BM_RunFrameThousandTimelines(benchmark::State& state) {
    StillClock clock;
    tvx::WindowPlayer player;
    Load(player, SpriteStage(1000));
    if (player.display->TimelineCount() < 1001) state.SkipWithError("the sprites did not load");
    for (auto _ : state) player.RunFrame(false);
    state.counters["timelines"] = player.display->TimelineCount();
}
BENCHMARK(BM_RunFrameThousandTimelines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
