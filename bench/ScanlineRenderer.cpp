// The rasterizer beside Cairo at the finest quality (scale 4; Cairo anti-aliased), scene by
// scene, at the stage's usual size and at full HD. Most scenes draw geometry made once, as a display
// object's cache keeps it; the moving scene builds every shape's geometry again each frame from its
// records, as the player does for shapes whose matrix changed, while Cairo makes its paths each frame. Each iteration draws the frame with both,
// timed apart in the thread's processor time, so that both see the same load; the counters
// give the median time of each and the ratio ours / Cairo's (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>

#include "CairoReference.h"
#include "EdgeListBuilder.h"
#include "ShapeScene.h"
#include "host/PlatformContext.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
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

// An ellipse of eight quadratic arcs around (cx, cy), turned by an angle.
Contour Ellipse(double cx, double cy, double rx, double ry, double turn) {
    auto at = [&](double a, double k) {
        const double x = rx * k * std::cos(a), y = ry * k * std::sin(a);
        return Point2{cx + x * std::cos(turn) - y * std::sin(turn), cy + x * std::sin(turn) + y * std::cos(turn)};
    };
    Contour c{at(0, 1), {}};
    for (int k = 1; k <= 8; ++k)
        c.segments.push_back({at((k - 0.5) * M_PI / 4, 1 / std::cos(M_PI / 8)), at(k * M_PI / 4, 1), true});
    return c;
}

// Many overlapping translucent shapes, as vector art with soft layers has them: ellipses of quadratic
// arcs and polygons of 40 to 220 pixels, alphas of 40 to 200, stacked a dozen deep in places, so that
// rows hold many short spans of deep translucent stacks.
Scene TranslucentCurvedStack() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ux(0, kBaseWidth), uy(0, kBaseHeight), radius(20, 110), squash(0.4, 1.0),
        turn(0, M_PI);
    std::uniform_int_distribution<int> channel(0, 255), corners(3, 9), alpha(40, 200);
    Scene shapes;
    for (int i = 0; i < 150; ++i) {
        const double cx = ux(rng), cy = uy(rng), r = radius(rng), phase = turn(rng);
        Contour c;
        if (i % 3 != 2) {
            c = Ellipse(cx, cy, r, r * squash(rng), phase);
        } else {
            const int n = corners(rng);
            std::vector<Point2> p;
            for (int k = 0; k < n; ++k) p.push_back({cx + r * std::cos(phase + 2 * M_PI * k / n), cy + r * std::sin(phase + 2 * M_PI * k / n)});
            c = Polygon(p);
        }
        shapes.push_back({c, uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(alpha(rng))});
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

// The bytes of our frame, hashed (FNV-1a) into the label: a change made for speed must leave every
// frame's hash as it was.
std::string FrameHash(const TestSurface& s, uint64_t h = 14695981039346656037ull) {
    for (int32_t y = 0; y < s.buffer.height; ++y) {
        const uint8_t* row = s.Row(y);
        for (int32_t i = 0; i < 4 * s.buffer.width; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

void RunSideBySide(benchmark::State& state, const Scene& base) {
    const int width = kSizes[state.range(0)][0], height = kSizes[state.range(0)][1];
    const Scene scene = StretchedScene(base, width, height);
    PreparedFrame ours(scene, width, height);
    CairoFrame cairo(scene, width, height);
    ours.Draw();  // warm both: first-use allocations are not what is measured
    cairo.Draw();
    // The first frame on a blank target, then the second over it.
    std::string hash = FrameHash(ours.surface);
    ours.Draw();
    hash = FrameHash(ours.surface, std::stoull(hash, nullptr, 16));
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
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " frames " + hash);
}

// ---- shapes that move every frame ----

// A shape as a movie holds it: its records in twips around its own origin, with its colour.
struct DefinedShape {
    std::vector<uint8_t> records;
    double x, y;  // where it sits in the first frame, in pixels
};

std::vector<DefinedShape> DefinedShapes(const Scene& scene) {
    std::vector<DefinedShape> out;
    for (const Shape& s : scene) {
        const double x = s.contour.start.x, y = s.contour.start.y;
        testing::ShapeContour c{0, 0, {}};
        for (const auto& seg : s.contour.segments) {
            c.segs.push_back({seg.hasControl, std::round((seg.control.x - x) * 20), std::round((seg.control.y - y) * 20),
                              std::round((seg.end.x - x) * 20), std::round((seg.end.y - y) * 20)});
        }
        c.segs.back().x = 0, c.segs.back().y = 0;
        builder::ShapeDesc shape;
        shape.styles.fills = {builder::FillStyleDesc::Solid({s.red, s.green, s.blue, s.alpha})};
        shape.records = testing::Records({c});
        out.push_back({builder::ShapeStylesAndRecords(32, shape), x, y});
    }
    return out;
}

// Where shape i is in frame n, in pixels: every shape drifts on its own line.
Point2 MovedTo(const DefinedShape& s, size_t i, int frame) {
    return {s.x + 0.37 * frame * double(i % 7 + 1), s.y + 0.23 * frame * double(i % 5 + 1)};
}

// The player's way with a shape whose matrix changed: its geometry is built again from its records (curves
// split into edges, fills made) before the frame is drawn, and dropped when it moves again.
struct MovingFrame {
    ScanlineRenderer renderer{&GetPlatformContext()};
    TestSurface surface;
    std::vector<DefinedShape> shapes;
    double kx, ky;
    int frame = 0;

    MovingFrame(const Scene& base, int width, int height)
        : surface(width, height, 8), shapes(DefinedShapes(base)), kx(width / kBaseWidth), ky(height / kBaseHeight) {
        renderer.drawn = true;
        renderer.SetTarget(&surface.buffer, nullptr, kScale);
    }
    void Draw() {
        ++frame;
        std::vector<RasterEdge*> edges(shapes.size(), nullptr);
        std::vector<FillRecord*> fills(shapes.size(), nullptr);
        renderer.ResetEdgeTable();
        for (size_t i = 0; i < shapes.size(); ++i) {
            const Point2 at = MovedTo(shapes[i], i, frame);
            TransformMatrix m;  // twips to sub-pixels, stretched to the size drawn, then placed
            m.a.fixed = int32_t(std::lround(kx * kScale / 20 * 65536));
            m.d.fixed = int32_t(std::lround(ky * kScale / 20 * 65536));
            m.tx = int32_t(std::lround(at.x * kx * kScale));
            m.ty = int32_t(std::lround(at.y * ky * kScale));
            const std::vector<uint8_t>& bytes = shapes[i].records;
            ShapeBuilder b(nullptr, bytes.data(), 0, int32_t(bytes.size()), m);
            b.colorsHaveAlpha = true;
            b.renderer = &renderer;
            b.edgeList = &edges[i];
            b.fillList = &fills[i];
            b.BuildShapeGeometry(true, false);
            renderer.AddShape(edges[i], fills[i], nullptr, nullptr);
        }
        renderer.Flush();
        for (size_t i = 0; i < shapes.size(); ++i) {
            FreeEdgeList(&edges[i]);
            FreeFillList(&fills[i]);
        }
    }
};

// Cairo drawing the same shapes at the same places, its paths made again each frame as always.
struct MovingCairoFrame {
    cairo_surface_t* surface;
    cairo_t* cr;
    Scene scene;
    std::vector<DefinedShape> shapes;
    double kx, ky;
    int frame = 0;

    MovingCairoFrame(const Scene& base, int width, int height)
        : scene(base), shapes(DefinedShapes(base)), kx(width / kBaseWidth), ky(height / kBaseHeight) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cr = cairo_create(surface);
    }
    ~MovingCairoFrame() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void Draw() {
        ++frame;
        for (size_t i = 0; i < scene.size(); ++i) {
            const Shape& s = scene[i];
            const Point2 at = MovedTo(shapes[i], i, frame);
            Contour moved{{at.x, at.y}, {}};
            for (const auto& seg : s.contour.segments) {
                moved.segments.push_back({{seg.control.x - shapes[i].x + at.x, seg.control.y - shapes[i].y + at.y},
                                          {seg.end.x - shapes[i].x + at.x, seg.end.y - shapes[i].y + at.y}, seg.hasControl});
            }
            cairo_set_source_rgba(cr, s.red / 255.0, s.green / 255.0, s.blue / 255.0, s.alpha / 255.0);
            testing::CairoAppendPath(cr, {Stretched(moved, kx, ky)}, 1);
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
    }
};

void BM_MovingTranslucentShapes(benchmark::State& state) {
    const int width = kSizes[state.range(0)][0], height = kSizes[state.range(0)][1];
    const Scene scene = FiftyShapes(Alpha::Translucent);
    std::string hash;
    {
        // The same frame from both on clear surfaces: as many pixels painted, give or take the edges.
        MovingFrame a(scene, width, height);
        MovingCairoFrame b(scene, width, height);
        a.Draw();
        b.Draw();
        hash = FrameHash(a.surface);
        const unsigned char* cairoBits = cairo_image_surface_get_data(b.surface);
        const int cairoStride = cairo_image_surface_get_stride(b.surface);
        long ourPixels = 0, cairoPixels = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                ourPixels += a.surface.Pixel32(x, y) != 0;
                uint32_t v;
                std::memcpy(&v, cairoBits + size_t(y) * size_t(cairoStride) + 4 * size_t(x), 4);
                cairoPixels += v != 0;
            }
        }
        if (cairoPixels == 0 || std::abs(ourPixels - cairoPixels) > cairoPixels / 50) {
            state.SkipWithError("ours and Cairo paint different areas");
            return;
        }
    }
    MovingFrame ours(scene, width, height);
    MovingCairoFrame cairo(scene, width, height);
    const std::vector<double> ms = MedianDrawTimes(state, {[&] { ours.Draw(); }, [&] { cairo.Draw(); }});
    state.counters["ours_ms"] = ms[0];
    state.counters["cairo_ms"] = ms[1];
    state.counters["ratio"] = ms[0] / ms[1];
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " frame " + hash);
}

void BM_OpaqueFullFrame(benchmark::State& state) { RunSideBySide(state, FullFrame(Alpha::Opaque)); }
void BM_FiftyOpaqueShapes(benchmark::State& state) { RunSideBySide(state, FiftyShapes(Alpha::Opaque)); }
void BM_TranslucentFullFrame(benchmark::State& state) { RunSideBySide(state, FullFrame(Alpha::Translucent)); }
void BM_FiftyTranslucentShapes(benchmark::State& state) { RunSideBySide(state, FiftyShapes(Alpha::Translucent)); }
void BM_ThousandTriangles(benchmark::State& state) { RunSideBySide(state, RandomTriangles(1000)); }
void BM_CurvedShapes(benchmark::State& state) { RunSideBySide(state, CurvedShapes(200)); }
void BM_TranslucentCurvedStack(benchmark::State& state) { RunSideBySide(state, TranslucentCurvedStack()); }

BENCHMARK(BM_OpaqueFullFrame)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiftyOpaqueShapes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslucentFullFrame)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiftyTranslucentShapes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandTriangles)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurvedShapes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslucentCurvedStack)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovingTranslucentShapes)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
