// The mouse over a busy stage. A 550 x 400 stage holds 1,000 instances (shapes, clips holding a shape,
// buttons with hit-state records) and the pointer follows a path over it: the time of one OnMouseMove,
// tracking and button transitions included (goal under 50 us). Beside it, the content test of one shape
// against cairo_in_fill on the same path at the same points (goal: ours / Cairo at most 1). And a move
// that rolls a button over until the over state is in the window's pixels, at 550 x 400 and 1920 x 1080,
// on the headless window player (SDL's dummy video driver; the blit goes to its offscreen surface): goal
// under 16 ms, with only the button's area redrawn.
#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <memory>
#include <random>
#include <vector>

#include "ButtonTags.h"
#include "PeerTiming.h"
#include "ShapeScene.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "host/WindowPlayer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "render/RenderState.h"

namespace tvx {
namespace {

using namespace testing;
using builder::ButtonRecordDesc;
using builder::FillStyleDesc;
using builder::MatrixDesc;
using builder::ShapeDesc;

constexpr int kWidth = 550, kHeight = 400;

void AddSolid(builder::MovieBuilder& movie, uint16_t id, const Geometry& g, builder::Rgba color) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(color)};
    s.records = Records(g);
    movie.AddTag(32, builder::ShapeBody(32, id, BoundsOf(g), s));
}

// 400 shapes, 300 clips of a shape, 300 buttons, at random places of a stage of the given size.
std::vector<uint8_t> BusyStage(int width, int height) {
    builder::MovieBuilder movie;
    movie.SetStageSize(width, height);
    AddSolid(movie, 1, Circle(300), {200, 40, 40, 255});
    AddSolid(movie, 2, Rectangle(0, 0, 700, 400), {40, 200, 40, 255});
    AddSolid(movie, 3, Rectangle(0, 0, 700, 400), {40, 40, 200, 255});
    builder::MovieBuilder inner;
    builder::AddPlace(inner, {.depth = 1, .character = 1});
    inner.ShowFrame();
    builder::AddSprite(movie, 4, inner);
    movie.AddTag(kTagButton2, builder::Button2Body(5, false,
                                                   {{.states = 1, .character = 2, .depth = 1},
                                                    {.states = 2, .character = 3, .depth = 2},
                                                    {.states = 4, .character = 3, .depth = 3},
                                                    {.states = 8, .character = 2, .depth = 4}},
                                                   {}));
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> x(0, width * 20 - 700), y(0, height * 20 - 600);
    for (int i = 1; i <= 1000; ++i) {
        const uint16_t character = i <= 400 ? 1 : i <= 700 ? 4 : 5;
        builder::AddPlace(movie, {.depth = uint16_t(i), .character = character,
                                  .matrix = MatrixDesc::Translate(x(rng), y(rng))});
    }
    movie.ShowFrame();
    return movie.Build();
}

class Player : public CorePlayer {
public:
    void GetViewRect(Rect* out) override { *out = Rect{0, kWidth, 0, kHeight}; }
};

std::vector<Point> PointerPath(int width, int height, int count) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1);
    std::vector<Point> path;
    for (int i = 0; i < count; ++i) path.push_back(Point{x(rng), y(rng)});
    return path;
}

void BM_MouseMoveOverAThousandInstances(benchmark::State& state) {
    const std::vector<uint8_t> bytes = BusyStage(kWidth, kHeight);
    auto player = std::make_unique<Player>();
    player->rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player->rootLevel->Finish();
    OffscreenBuffer target(nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0);
    RenderMovieFrame(player.get(), 0, &target, kRenderScaleBest);
    player->RunActions(0);
    const std::vector<Point> path = PointerPath(kWidth, kHeight, 256);
    size_t i = 0;
    int64_t moves = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const double t0 = ThreadMs();
        for (int k = 0; k < 64; ++k, ++i) player->OnMouseMove(path[i % path.size()].x, path[i % path.size()].y, false);
        times.push_back((ThreadMs() - t0) * 1000.0 / 64);
        moves += 64;
    }
    state.counters["us_per_move"] = Median(times);
    state.counters["moves"] = double(moves);
    // What the pointer finds along the path, buttons and any clip alike: the same before and after a
    // change made for speed.
    uint32_t hash = 2166136261u;
    for (const Point& p : path) {
        for (bool anyClip : {false, true}) {
            const DisplayObject* d = player->display->FindMouseTargetAt(p, anyClip);
            hash = (hash ^ uint32_t(d ? d->depth + 1 : 0)) * 16777619u;
        }
    }
    state.counters["targets_hash"] = double(hash);
}
BENCHMARK(BM_MouseMoveOverAThousandInstances)->Iterations(40)->Unit(benchmark::kMillisecond);

// One circle and one self-crossing contour of curves: the point test of the shape's own edges (through
// the stage's hit test of that one instance) against Cairo's in-fill test of the same path.
void BM_ContentTestAgainstCairoInFill(benchmark::State& state) {
    Geometry star = {{1200, 200, {}}};
    for (int k = 1; k <= 10; ++k) {
        const double a = k * 4 * M_PI / 10 - M_PI / 2 + M_PI / 2, r = 1000;
        star[0].segs.push_back({true, 1200 + 1.3 * r * std::cos(a - 0.3), 1200 + 1.3 * r * std::sin(a - 0.3),
                                1200 + r * std::cos(a), 1200 + r * std::sin(a)});
    }
    star[0].segs.back().x = 1200, star[0].segs.back().y = 200;
    builder::MovieBuilder movie;
    movie.SetStageSize(kWidth, kHeight);
    AddSolid(movie, 1, star, {200, 40, 40, 255});
    builder::AddPlace(movie, {.depth = 1, .character = 1});
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();
    auto player = std::make_unique<CorePlayer>();
    player->rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player->rootLevel->Finish();
    OffscreenBuffer target(nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0);
    RenderMovieFrame(player.get(), 0, &target, kRenderScaleBest);
    DisplayObject* shape = player->rootLevel->owner->firstChild;
    RenderState stage;
    player->display->GetStageState(&stage);
    RenderState own = stage;
    TransformMatrix m = shape->matrix;
    own.Concatenate(&m, &shape->props->colorTransform);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    CairoShapePath(cr, star, CairoStage(4), {});
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    const std::vector<Point> path = PointerPath(130, 130, 4096);
    size_t i = 0, j = 0;
    int hits = 0;
    MeasureBesidePeer<1024>(
        state,
        [&] {
            const Point& p = path[i++ % path.size()];
            hits += shape->HitTestContent(own, Point{4 * p.x, 4 * p.y}, false);
        },
        [&] {
            const Point& p = path[j++ % path.size()];
            hits += cairo_in_fill(cr, p.x + 0.125, p.y + 0.125);
        });
    benchmark::DoNotOptimize(hits);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_ContentTestAgainstCairoInFill)->Iterations(200);

// The window player, noting the device pixels of the invalid rectangles each redraw draws.
class MeasuredWindowPlayer : public WindowPlayer {
public:
    MeasuredWindowPlayer() : WindowPlayer(nullptr) {}
    void UpdateDisplay() override {
        if (display) {
            display->UpdateInvalidRegions();
            const InvalidRectList& list = display->stageView.invalid;
            for (int32_t i = 0; i < list.count; ++i) redrawnArea += double(list.rects[i].Width()) * list.rects[i].Height();
        }
        WindowPlayer::UpdateDisplay();
    }
    double redrawnArea = 0;
};

// A move onto a button until its over state is in the window: the headless window player's own
// OnMouseMove redraws at once and copies the changed rectangles into its window.
void BM_MoveToRedraw(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    builder::MovieBuilder movie;
    movie.SetStageSize(width, height);
    AddSolid(movie, 2, Rectangle(0, 0, 2000, 1000), {40, 200, 40, 255});
    AddSolid(movie, 3, Rectangle(0, 0, 2000, 1000), {40, 40, 200, 255});
    AddSolid(movie, 1, Circle(width * 4), {180, 180, 60, 255});
    movie.AddTag(kTagButton2, builder::Button2Body(5, false,
                                                   {{.states = 1, .character = 2, .depth = 1},
                                                    {.states = 2, .character = 3, .depth = 2},
                                                    {.states = 8, .character = 2, .depth = 4}},
                                                   {}));
    builder::AddPlace(movie, {.depth = 1, .character = 1});
    builder::AddPlace(movie, {.depth = 2, .character = 5, .matrix = MatrixDesc::Translate(2000, 2000)});
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();
    if (!StartWindowSystem(true)) {
        state.SkipWithError("no window system");
        return;
    }
    auto player = std::make_unique<MeasuredWindowPlayer>();
    SystemWindow window;
    window.Create("bench", width, height);
    player->AttachWindow(&window);
    player->rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player->rootLevel->Finish();
    player->RunFrame(false);
    player->UpdateDisplay();
    std::vector<double> times;
    double redrawn = 0;
    for (auto _ : state) {
        player->OnMouseMove(10, 10, false);
        player->redrawnArea = 0;
        const double t0 = ThreadMs();
        player->OnMouseMove(150, 125, false);
        times.push_back(ThreadMs() - t0);
        redrawn = player->redrawnArea;
    }
    // The button is 100 x 50 pixels; the redraw covers its area (grown for anti-aliasing), in sub-pixels
    // of the stage view.
    state.counters["ms_move_to_redraw"] = Median(times);
    state.counters["redrawn_subpixels"] = redrawn;
    state.counters["stage_subpixels"] = double(width) * height * 16;
    state.counters["button_tracked"] = player->display->trackedButton ? 1 : 0;
    player->AttachWindow(nullptr);
}
BENCHMARK(BM_MoveToRedraw)->Args({550, 400})->Args({1920, 1080})->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
