// The rasterizer beside Cairo: solid fills, a frame of random anti-aliased triangles and a
// frame of curved shapes, each drawn into a 550 x 400 surface of the same format.
#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <random>

#include "CairoReference.h"
#include "EdgeListBuilder.h"
#include "host/PlatformContext.h"
#include "render/ScanlineRenderer.h"

namespace tvx {
namespace {

using testing::Contour;
using testing::EdgeListBuilder;
using testing::Point2;
using testing::Polygon;
using testing::TestSurface;

constexpr int kWidth = 550;
constexpr int kHeight = 400;

struct Shape {
    Contour contour;
    uint8_t red, green, blue, alpha;
};

std::vector<Shape> RandomTriangles(int count) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> ux(-20, kWidth + 20), uy(-20, kHeight + 20), size(-60, 60);
    std::uniform_int_distribution<int> channel(0, 255), alpha(60, 255);
    std::vector<Shape> shapes;
    for (int i = 0; i < count; ++i) {
        const double cx = ux(rng), cy = uy(rng);
        Contour c = Polygon({{cx + size(rng), cy + size(rng)}, {cx + size(rng), cy + size(rng)}, {cx + size(rng), cy + size(rng)}});
        shapes.push_back({c, uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(channel(rng)),
                          uint8_t(i % 2 ? 255 : alpha(rng))});
    }
    return shapes;
}

std::vector<Shape> CurvedShapes(int count) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> ux(0, kWidth), uy(0, kHeight), radius(8, 70), wobble(0.5, 1.7);
    std::uniform_int_distribution<int> channel(0, 255), alpha(60, 255), lobes(3, 7);
    std::vector<Shape> shapes;
    for (int i = 0; i < count; ++i) {
        const double cx = ux(rng), cy = uy(rng), r = radius(rng);
        const int n = 2 * lobes(rng);
        Contour c{{cx + r, cy}, {}};
        for (int k = 1; k <= n; ++k) {
            const double a = 2 * M_PI * k / n, am = 2 * M_PI * (k - 0.5) / n, rc = r * wobble(rng);
            c.segments.push_back({{cx + rc * std::cos(am), cy + rc * std::sin(am)}, {cx + r * std::cos(a), cy + r * std::sin(a)}, true});
        }
        shapes.push_back({c, uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(channel(rng)),
                          uint8_t(i % 2 ? 255 : alpha(rng))});
    }
    return shapes;
}

Contour ScaledContour(const Contour& c, double k) {
    Contour out{{c.start.x * k, c.start.y * k}, {}};
    for (const auto& s : c.segments)
        out.segments.push_back({{s.control.x * k, s.control.y * k}, {s.end.x * k, s.end.y * k}, s.hasControl});
    return out;
}

// Edges and fills made once, as a display object's cache keeps them between frames.
struct PreparedFrame {
    ScanlineRenderer renderer{&GetPlatformContext()};
    TestSurface surface{kWidth, kHeight, 8};
    std::deque<FillRecord> fills;
    std::deque<EdgeListBuilder> edges;
    int scale;

    PreparedFrame(const std::vector<Shape>& shapes, int s) : scale(s) {
        renderer.drawn = true;
        renderer.SetTarget(&surface.buffer, nullptr, scale);
        for (const Shape& shape : shapes) {
            FillRecord& f = fills.emplace_back();
            f.Init(&renderer);
            f.SetKind(kFillSolid);
            const uint32_t a = shape.alpha;
            f.color = MakePixelLanes(shape.blue * (a + 1) >> 8, shape.green * (a + 1) >> 8, shape.red * (a + 1) >> 8, a);
            if (a == 255) f.color = MakePixelLanes(shape.blue, shape.green, shape.red, 255);
            f.transparent = a < 255;
            edges.emplace_back().AddContour(ScaledContour(shape.contour, scale), &f, nullptr, kEdgeRuleOneFill);
        }
    }
    ~PreparedFrame() {
        for (FillRecord& f : fills) f.Release();
    }
    void Draw() {
        renderer.ResetEdgeTable();
        for (size_t i = 0; i < fills.size(); ++i) renderer.AddShape(edges[i].head, &fills[i], nullptr, nullptr);
        renderer.Flush();
    }
};

void DrawWithCairo(cairo_t* cr, const std::vector<Shape>& shapes) {
    for (const Shape& s : shapes) {
        cairo_set_source_rgba(cr, s.red / 255.0, s.green / 255.0, s.blue / 255.0, s.alpha / 255.0);
        testing::CairoAppendPath(cr, {s.contour}, 1);
        cairo_fill(cr);
    }
}

void RunOurs(benchmark::State& state, const std::vector<Shape>& shapes) {
    PreparedFrame frame(shapes, int(state.range(0)));
    for (auto _ : state) {
        frame.Draw();
        benchmark::DoNotOptimize(frame.surface.buffer.bits);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(shapes.size()));
}

void RunCairo(benchmark::State& state, const std::vector<Shape>& shapes) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, state.range(0) == 1 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    for (auto _ : state) {
        DrawWithCairo(cr, shapes);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(shapes.size()));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_Triangles_Rasterizer(benchmark::State& state) { RunOurs(state, RandomTriangles(1000)); }
void BM_Triangles_Cairo(benchmark::State& state) { RunCairo(state, RandomTriangles(1000)); }
void BM_CurvedShapes_Rasterizer(benchmark::State& state) { RunOurs(state, CurvedShapes(200)); }
void BM_CurvedShapes_Cairo(benchmark::State& state) { RunCairo(state, CurvedShapes(200)); }

// One opaque and one translucent rectangle over the whole frame, edges on fractional positions.
void BM_SolidFill_Rasterizer(benchmark::State& state) {
    const bool translucent = state.range(1) != 0;
    const std::vector<Shape> shapes = {
        {Polygon({{0.3, 0.6}, {kWidth - 0.4, 0.6}, {kWidth - 0.4, kHeight - 0.7}, {0.3, kHeight - 0.7}}), 200, 120, 40,
         uint8_t(translucent ? 128 : 255)}};
    PreparedFrame frame(shapes, int(state.range(0)));
    for (auto _ : state) {
        frame.Draw();
        benchmark::DoNotOptimize(frame.surface.buffer.bits);
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_SolidFill_Cairo(benchmark::State& state) {
    const bool translucent = state.range(1) != 0;
    const std::vector<Shape> shapes = {
        {Polygon({{0.3, 0.6}, {kWidth - 0.4, 0.6}, {kWidth - 0.4, kHeight - 0.7}, {0.3, kHeight - 0.7}}), 200, 120, 40,
         uint8_t(translucent ? 128 : 255)}};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        DrawWithCairo(cr, shapes);
        cairo_surface_flush(surface);
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

BENCHMARK(BM_SolidFill_Rasterizer)->ArgsProduct({{1, 2, 4}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolidFill_Cairo)->ArgsProduct({{4}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles_Rasterizer)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangles_Cairo)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurvedShapes_Rasterizer)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurvedShapes_Cairo)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
