// Frame execution: one frame of a timeline whose 1,000 instances all move every frame, and a backward
// seek over 1,000 frames (a replay from the start without actions, then the merge with the old list).
#include <benchmark/benchmark.h>

#include <vector>

#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace {

using tvx::builder::MatrixDesc;
using tvx::builder::MovieBuilder;
using tvx::builder::PlaceDesc;

// A player wired to one display and one root level. The player is declared first because the other
// two are constructed from its address. The constructor connects them before any movie data is
// pushed.
struct Stage {
    tvx::CorePlayer player;
    tvx::DisplayRoot display{&player};
    tvx::MovieStream level{&player};
    explicit Stage(const std::vector<uint8_t>& bytes) {
        player.display = &display;
        player.rootLevel = &level;
        level.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        level.Finish();
    }
};

// A move leaves the character unset and addresses the instance by its depth; a first placement
// names character 1, the shape MovingMovie defines.
PlaceDesc Place(int depth, bool move, const MatrixDesc& matrix) {
    PlaceDesc p;
    p.move = move;
    p.depth = static_cast<uint16_t>(depth);
    if (!move) p.character = 1;
    p.matrix = matrix;
    return p;
}

// `instances` shapes placed in frame 0; in each later frame `moved` of them move.
std::vector<uint8_t> MovingMovie(int instances, int moved, int frames) {
    MovieBuilder movie;
    tvx::builder::AddShape(movie, tvx::kTagShape, 1, {0, 200, 0, 200});
    for (int d = 1; d <= instances; ++d) {
        tvx::builder::AddPlace(movie, Place(d, false, MatrixDesc::Translate(d * 20, 0)));
    }
    movie.ShowFrame();
    for (int f = 1; f < frames; ++f) {
        for (int k = 0; k < moved; ++k) {
            // The moved instances form a run of neighbouring depths that shifts by 7 each frame
            // and wraps round. With 100 instances, frame 14 starts at depth 99, then takes 100, 1,
            // 2 and so on. No depth repeats within a frame while moved is at most instances.
            int d = 1 + (f * 7 + k) % instances;
            tvx::builder::AddPlace(movie, Place(d, true, MatrixDesc::Translate(d * 20, f * 20)));
        }
        movie.AddTag(tvx::kTagActions, tvx::builder::TagWriter().U8(0).U8(0));
        movie.ShowFrame();
    }
    return movie.Build();
}

void BM_AdvanceFrameThousandMoved(benchmark::State& state) {
    constexpr int kFrames = 200;
    // Static because the library may call this function several times while settling the iteration
    // count; the stage is made anew on each call.
    static const std::vector<uint8_t> bytes = MovingMovie(1000, 1000, kFrames);
    Stage stage(bytes);
    for (auto _ : state) {
        // On the last frame the movie is rewound with the clock stopped, so each timed step is a
        // plain advance.
        if (stage.level.currentFrame == kFrames - 1) {
            state.PauseTiming();
            stage.level.GotoFrame(0, true);
            stage.display.mainActions.Clear();
            state.ResumeTiming();
        }
        stage.display.AdvanceTimelines();
        // Keeps the action queue from growing through a long run.
        if (stage.display.mainActions.Count() > 4096) stage.display.mainActions.Clear();
    }
}
BENCHMARK(BM_AdvanceFrameThousandMoved)->Unit(benchmark::kMicrosecond);

void BM_BackwardSeekThousandFrames(benchmark::State& state) {
    constexpr int kFrames = 1001;
    static const std::vector<uint8_t> bytes = MovingMovie(100, 10, kFrames);
    Stage stage(bytes);
    // The loop expects to start on the last frame, so that the seek to the one before it goes
    // backward.
    stage.level.GotoFrame(kFrames - 1, false);
    for (auto _ : state) {
        stage.level.GotoFrame(kFrames - 2, true);  // replays 1,000 frames
        state.PauseTiming();
        // Returns untimed to the last frame, which sets up the next backward seek.
        stage.level.GotoFrame(kFrames - 1, false);
        stage.display.mainActions.Clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BackwardSeekThousandFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
