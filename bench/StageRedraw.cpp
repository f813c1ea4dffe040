// The redraw of invalid rectangles against a full redraw: a 1920 x 1080 stage covered by 2,000 solid
// shapes at the finest quality, where one 20 x 20 pixel square moves by a pixel between redraws. Each
// iteration redraws after the move (only the invalid area) and redraws the whole stage, timed apart in
// the thread's processor time; the counters give the median of each and the ratio full / partial
// (the goal is at least 50).
#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "ShapeScene.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "PeerTiming.h"

namespace tvx {
namespace {

using namespace testing;
using builder::FillStyleDesc;
using builder::ShapeDesc;

constexpr int kWidth = 1920, kHeight = 1080, kShapes = 2000;
constexpr uint16_t kSquareDepth = kShapes + 1;

void AddSolid(builder::MovieBuilder& movie, uint16_t id, const Geometry& g, builder::Rgba color) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(color)};
    s.records = Records(g);
    movie.AddTag(32, builder::ShapeBody(32, id, BoundsOf(g), s));
}

std::vector<uint8_t> CoveredStage() {
    builder::MovieBuilder movie;
    movie.SetStageSize(kWidth, kHeight);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> x(-600, kWidth * 20), y(-600, kHeight * 20), size(400, 3000), channel(0, 255);
    for (uint16_t i = 1; i <= kShapes; ++i) {
        const int s = size(rng);
        const Geometry g = i % 2 ? Rectangle(0, 0, s, s * 2 / 3) : Circle(s / 2);
        AddSolid(movie, i, g, {uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(channel(rng)), 255});
        builder::AddPlace(movie, {.depth = i, .character = i, .matrix = builder::MatrixDesc::Translate(x(rng), y(rng))});
    }
    AddSolid(movie, kSquareDepth, Rectangle(0, 0, 400, 400), {250, 20, 20, 255});
    builder::AddPlace(movie, {.depth = kSquareDepth, .character = kSquareDepth,
                              .matrix = builder::MatrixDesc::Translate(kWidth * 10, kHeight * 10)});
    movie.ShowFrame();
    return movie.Build();
}

void BM_RedrawOfA20PixelChangeAgainstTheWholeStage(benchmark::State& state) {
    const std::vector<uint8_t> bytes = CoveredStage();
    auto player = std::make_unique<CorePlayer>();
    player->rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player->rootLevel->Finish();
    OffscreenBuffer target(nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0);
    // Attaches the buffer, maps one movie pixel to one device pixel and builds every shape's geometry.
    RenderMovieFrame(player.get(), 0, &target, kRenderScaleBest);
    DisplayRoot* display = player->display;
    DisplayObject* square = nullptr;
    for (DisplayObject* c = player->rootLevel->owner->firstChild; c; c = c->nextSibling) {
        if (c->depth == kSquareDepth) square = c;
    }
    if (!square) {
        state.SkipWithError("the square was not placed");
        return;
    }
    std::vector<double> partial, full;
    int32_t step = 20;
    int64_t pixels = 0;
    for (auto _ : state) {
        partial.push_back([&] {
            const double t0 = ThreadMs();
            square->matrix.tx += step;  // one pixel to the side, back and forth
            square->Invalidate();
            display->DrawInvalidRects();
            return ThreadMs() - t0;
        }());
        Rect out[InvalidRectList::kMaxRects];
        const int32_t n = display->TakeScreenRects(out);
        for (int32_t i = 0; i < n; ++i) pixels += int64_t(out[i].Width()) * out[i].Height();
        display->ClearScreenRects();
        step = -step;
        full.push_back([&] {
            const double t0 = ThreadMs();
            display->InvalidateStage();
            display->DrawInvalidRects();
            return ThreadMs() - t0;
        }());
        display->ClearScreenRects();
        benchmark::DoNotOptimize(target.bits);
    }
    const double p = Median(partial), f = Median(full);
    state.counters["partial_ms"] = p;
    state.counters["full_ms"] = f;
    state.counters["ratio"] = f / p;
    state.counters["partial_px"] = double(pixels) / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_RedrawOfA20PixelChangeAgainstTheWholeStage)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace tvx

BENCHMARK_MAIN();
