// The rasterizer beside Cairo at the finest quality (scale 4; Cairo anti-aliased), scene by
// scene, at the stage's usual size and at full HD. Each iteration draws the frame with both,
// timed apart in the thread's processor time, so that both see the same load; the counters
// give the median time of each and the ratio ours / Cairo's (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <deque>
#include <random>

#include "CairoReference.h"
#include "EdgeListBuilder.h"
#include "host/PlatformContext.h"
#include "render/ScanlineRenderer.h"
#include "PeerTiming.h"

namespace tvx {
namespace {

using testing::Contour;
using testing::EdgeListBuilder;
using testing::Point2;
using testing::Polygon;
using testing::TestSurface;

// Scenes are made in a 550 x 400 frame and stretched to the size drawn.
constexpr double kBaseWidth = 550, kBaseHeight = 400;
constexpr int kScale = 4;

struct Shape {
    Contour contour;
    uint8_t red, green, blue, alpha;
};
using Scene = std::vector<Shape>;

// Every other shape opaque, the rest of random alpha; all opaque or all translucent on request.
enum class Alpha { Mixed, Opaque, Translucent };

uint8_t PickAlpha(Alpha mode, int i, std::mt19937& rng) {
    std::uniform_int_distribution<int> alpha(60, 230);
    const int a = alpha(rng);
    if (mode == Alpha::Opaque) return 255;
    if (mode == Alpha::Translucent) return uint8_t(a);
    return uint8_t(i % 2 ? 255 : a);
}

Contour Blob(double cx, double cy, double r, int lobes, std::mt19937& rng) {
    std::uniform_real_distribution<double> wobble(0.5, 1.7);
    const int n = 2 * lobes;
    Contour c{{cx + r, cy}, {}};
    for (int k = 1; k <= n; ++k) {
        const double a = 2 * M_PI * k / n, am = 2 * M_PI * (k - 0.5) / n, rc = r * wobble(rng);
        c.segments.push_back({{cx + rc * std::cos(am), cy + rc * std::sin(am)}, {cx + r * std::cos(a), cy + r * std::sin(a)}, true});
    }
    return c;
}

Scene RandomTriangles(int count) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> ux(-20, kBaseWidth + 20), uy(-20, kBaseHeight + 20), size(-60, 60);
    std::uniform_int_distribution<int> channel(0, 255);
    Scene shapes;
    for (int i = 0; i < count; ++i) {
        const double cx = ux(rng), cy = uy(rng);
        Contour c = Polygon({{cx + size(rng), cy + size(rng)}, {cx + size(rng), cy + size(rng)}, {cx + size(rng), cy + size(rng)}});
        shapes.push_back({c, uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(channel(rng)), PickAlpha(Alpha::Mixed, i, rng)});
    }
    return shapes;
}

Scene CurvedShapes(int count) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> ux(0, kBaseWidth), uy(0, kBaseHeight), radius(8, 70);
    std::uniform_int_distribution<int> channel(0, 255), lobes(3, 7);
    Scene shapes;
    for (int i = 0; i < count; ++i) {
        const double cx = ux(rng), cy = uy(rng), r = radius(rng);
        shapes.push_back({Blob(cx, cy, r, lobes(rng), rng), uint8_t(channel(rng)), uint8_t(channel(rng)),
                          uint8_t(channel(rng)), PickAlpha(Alpha::Mixed, i, rng)});
    }
    return shapes;
}

// Fifty large shapes, as a typical frame of vector art has them: polygons and curved blobs
// of 30 to 160 pixels, overlapping.
Scene FiftyShapes(Alpha mode) {
    std::mt19937 rng(50);
    std::uniform_real_distribution<double> ux(0, kBaseWidth), uy(0, kBaseHeight), radius(30, 160), turn(0, 2 * M_PI);
    std::uniform_int_distribution<int> channel(0, 255), corners(3, 8), lobes(3, 6);
    Scene shapes;
    for (int i = 0; i < 50; ++i) {
        const double cx = ux(rng), cy = uy(rng), r = radius(rng) / 2;
        Contour c;
        if (i % 2) {
            c = Blob(cx, cy, r, lobes(rng), rng);
        } else {
            const int n = corners(rng);
            const double phase = turn(rng);
            std::vector<Point2> p;
            for (int k = 0; k < n; ++k) p.push_back({cx + r * std::cos(phase + 2 * M_PI * k / n), cy + r * std::sin(phase + 2 * M_PI * k / n)});
            c = Polygon(p);
        }
        shapes.push_back({c, uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(channel(rng)), PickAlpha(mode, i, rng)});
    }
    return shapes;
}

// The whole frame, its edges off the pixel grid.
Scene FullFrame(Alpha mode) {
    const Contour c = Polygon({{0.3, 0.6}, {kBaseWidth - 0.4, 0.6}, {kBaseWidth - 0.4, kBaseHeight - 0.7}, {0.3, kBaseHeight - 0.7}});
    return {{c, 200, 120, 40, uint8_t(mode == Alpha::Opaque ? 255 : 128)}};
}

Contour Stretched(const Contour& c, double kx, double ky) {
    Contour out{{c.start.x * kx, c.start.y * ky}, {}};
    for (const auto& s : c.segments)
        out.segments.push_back({{s.control.x * kx, s.control.y * ky}, {s.end.x * kx, s.end.y * ky}, s.hasControl});
    return out;
}

Scene StretchedScene(const Scene& scene, int width, int height) {
    Scene out = scene;
    for (Shape& s : out) s.contour = Stretched(s.contour, width / kBaseWidth, height / kBaseHeight);
    return out;
}

// Edges and fills made once, as a display object's cache keeps them between frames.
struct PreparedFrame {
    ScanlineRenderer renderer{&GetPlatformContext()};
    TestSurface surface;
    std::deque<FillRecord> fills;
    std::deque<EdgeListBuilder> edges;

    PreparedFrame(const Scene& shapes, int width, int height) : surface(width, height, 8) {
        renderer.drawn = true;
        renderer.SetTarget(&surface.buffer, nullptr, kScale);
        for (const Shape& shape : shapes) {
            FillRecord& f = fills.emplace_back();
            f.Init(&renderer);
            f.SetKind(kFillSolid);
            const uint32_t a = shape.alpha;
            f.color = MakePixelLanes(shape.blue * (a + 1) >> 8, shape.green * (a + 1) >> 8, shape.red * (a + 1) >> 8, a);
            if (a == 255) f.color = MakePixelLanes(shape.blue, shape.green, shape.red, 255);
            f.transparent = a < 255;
            edges.emplace_back().AddContour(Stretched(shape.contour, kScale, kScale), &f, nullptr, kEdgeRuleOneFill);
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

struct CairoFrame {
    cairo_surface_t* surface;
    cairo_t* cr;
    const Scene& shapes;

    CairoFrame(const Scene& scene, int width, int height) : shapes(scene) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    }
    ~CairoFrame() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void Draw() {
        for (const Shape& s : shapes) {
            cairo_set_source_rgba(cr, s.red / 255.0, s.green / 255.0, s.blue / 255.0, s.alpha / 255.0);
            testing::CairoAppendPath(cr, {s.contour}, 1);
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
    }
};

// The drawing thread's own processor time: on a shared machine wall time mostly measures
// the other processes.
template <class Frame>
double TimeOnce(Frame& frame) {
    const double t0 = ThreadMs();
    frame.Draw();
    return ThreadMs() - t0;
}

constexpr int kSizes[2][2] = {{550, 400}, {1920, 1080}};

void RunSideBySide(benchmark::State& state, const Scene& base) {
    const int width = kSizes[state.range(0)][0], height = kSizes[state.range(0)][1];
    const Scene scene = StretchedScene(base, width, height);
    PreparedFrame ours(scene, width, height);
    CairoFrame cairo(scene, width, height);
    ours.Draw();  // warm both: first-use allocations are not what is measured
    cairo.Draw();
    std::vector<double> oursMs, cairoMs;
    for (auto _ : state) {
        oursMs.push_back(TimeOnce(ours));
        cairoMs.push_back(TimeOnce(cairo));
        benchmark::DoNotOptimize(ours.surface.buffer.bits);
    }
    const double a = Median(oursMs), b = Median(cairoMs);
    state.counters["ours_ms"] = a;
    state.counters["cairo_ms"] = b;
    state.counters["ratio"] = a / b;
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

void BM_OpaqueFullFrame(benchmark::State& state) { RunSideBySide(state, FullFrame(Alpha::Opaque)); }
void BM_FiftyOpaqueShapes(benchmark::State& state) { RunSideBySide(state, FiftyShapes(Alpha::Opaque)); }
void BM_TranslucentFullFrame(benchmark::State& state) { RunSideBySide(state, FullFrame(Alpha::Translucent)); }
void BM_FiftyTranslucentShapes(benchmark::State& state) { RunSideBySide(state, FiftyShapes(Alpha::Translucent)); }
void BM_ThousandTriangles(benchmark::State& state) { RunSideBySide(state, RandomTriangles(1000)); }
void BM_CurvedShapes(benchmark::State& state) { RunSideBySide(state, CurvedShapes(200)); }

BENCHMARK(BM_OpaqueFullFrame)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiftyOpaqueShapes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslucentFullFrame)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiftyTranslucentShapes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandTriangles)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurvedShapes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
