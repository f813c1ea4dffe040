// Shapes into pixels beside Cairo: building the geometry of a 10,000-edge shape (and of a morph at a
// new ratio) against Cairo building the same path with its curves flattened into lines (and, apart,
// filling it), and a 550 x 400 frame of a movie of 1,000 solid shapes at the finest quality against
// Cairo filling the same paths. Each iteration runs every side, timed apart in the thread's processor
// time; the counters give the median of each and the ratio ours / Cairo's (below 1: ours is faster).
#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstring>
#include <ctime>
#include <memory>
#include <random>

#include "ShapeScene.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "PeerTiming.h"

namespace tvx {
namespace {

using namespace testing;
using builder::FillStyleDesc;
using builder::MorphDesc;
using builder::ShapeDesc;

// Measures shape geometry and whole frames on two sides that work from the same Geometry values:
// ours receives them encoded as record bytes or a movie, Cairo receives them as paths. The
// benchmark loops wrap each side in TimeMs, which runs a callable once and returns the thread time
// it took in milliseconds. Each result joins a vector with one entry per iteration, and after the
// loop Report or ReportGeometry turns those vectors into counters. Encoding, surfaces and players
// are set up before the loops, so their cost stays out of the samples.
template <class F>
double TimeMs(F&& f) {
    const double t0 = ThreadMs();
    f();
    return ThreadMs() - t0;
}

// The samples arrive in milliseconds and factor converts them to the unit named in the counter:
// 1.0 keeps milliseconds, 1000 would give microseconds. The factor cancels out of the ratio.
void Report(benchmark::State& state, std::vector<double>& ours, std::vector<double>& cairo, const char* unit,
            double factor) {
    const double a = Median(ours) * factor, b = Median(cairo) * factor;
    state.counters[std::string("ours_") + unit] = a;
    state.counters[std::string("cairo_") + unit] = b;
    state.counters["ratio"] = a / b;
}

// The geometry benchmarks' report: ratio is to Cairo building the same path with its curves flattened
// into lines (the work of our edge list); Cairo filling it (rasterizing too, which ours does not do
// here) is given beside, with its own ratio.
void ReportGeometry(benchmark::State& state, std::vector<double>& ours, std::vector<double>& path,
                    std::vector<double>& fill) {
    // Milliseconds become microseconds here, so a median of 0.25 is shown as 250.
    const double a = Median(ours) * 1000, b = Median(path) * 1000, c = Median(fill) * 1000;
    state.counters["ours_us"] = a;
    state.counters["cairo_path_us"] = b;
    state.counters["cairo_fill_us"] = c;
    state.counters["ratio"] = a / b;
    state.counters["ratio_to_fill"] = a / c;
}

// A star of n edges around (r, r) twips: alternating radii, every third edge curved.
Geometry Star(int n, double r, double phase) {
    // The contour starts at angle 0 on the outer radius, whatever the phase is.
    ShapeContour c{2 * r, r, {}};
    for (int i = 1; i <= n; ++i) {
        const double a = 2 * M_PI * i / n + phase, am = 2 * M_PI * (i - 0.5) / n + phase;
        // Odd points lie at 0.8 r and even ones at r: with r = 30000 the distances from the centre
        // are 24000 and 30000.
        const double ri = i % 2 ? r * 0.8 : r;
        const double x = std::round(r + ri * std::cos(a)), y = std::round(r + ri * std::sin(a));
        // A curve's control point sits at the half-way angle and 1.1 r, outside both end points,
        // so the edge bulges outwards. Coordinates are rounded to whole twips.
        if (i % 3 == 0) c.segs.push_back({true, std::round(r + 1.1 * r * std::cos(am)), std::round(r + 1.1 * r * std::sin(am)), x, y});
        else c.segs.push_back({false, 0, 0, x, y});
    }
    // The last point is moved onto the start so that the contour closes exactly. With a phase of
    // 0.3 it would otherwise end 0.3 radians away from it.
    c.segs.back().x = c.x, c.segs.back().y = c.y;
    return {c};
}

// The renderer is given the address of target, so the two live together and a BoundRenderer should
// stay where it was made. The constructor body runs after both members exist.
struct BoundRenderer {
    OffscreenBuffer target{nullptr, 550, 400, SurfaceFormat::Argb32, nullptr, 0};
    ScanlineRenderer renderer{&GetPlatformContext()};
    BoundRenderer() { renderer.SetTarget(&target, nullptr, 4); }
};

TransformMatrix SubPixels() {
    TransformMatrix m;
    // The scale from twips to quarter pixels in 16.16 fixed point: 4 steps per pixel over 20 twips
    // per pixel is 0.2, stored as 262144 / 20 = 13107. A length of 400 twips becomes about 80
    // steps, or 20 pixels.
    m.a.fixed = m.d.fixed = (4 << 16) / 20;
    return m;
}

// Cairo building the path and flattening its curves into lines, as our builder makes its edges.
void CairoPath(cairo_t* cr, const Geometry& g) {
    const cairo_matrix_t stage = CairoStage(4);
    cairo_new_path(cr);
    CairoShapePath(cr, g, stage, {});
    // The flat copy belongs to the caller and must be destroyed. Making and freeing it both fall
    // inside the timed call, as building and freeing the edge list do on our side.
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    benchmark::DoNotOptimize(flat->num_data);
    cairo_path_destroy(flat);
}

// Cairo building the path and filling it onto the 550 x 400 surface.
void CairoFill(cairo_t* cr, const Geometry& g) {
    const cairo_matrix_t stage = CairoStage(4);
    // CairoPath leaves its path in the shared context, so it is cleared here before the fill.
    cairo_new_path(cr);
    CairoShapePath(cr, g, stage, {});
    cairo_fill(cr);
}

void BM_GeometryOf10000EdgeShape(benchmark::State& state) {
    const Geometry star = Star(10000, 30000, 0);
    ShapeDesc shape;
    shape.styles.fills = {FillStyleDesc::Solid({200, 40, 40})};
    shape.records = Records(star);
    const std::vector<uint8_t> bytes = builder::ShapeStylesAndRecords(32, shape);
    BoundRenderer bound;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 550, 400);
    cairo_t* cr = cairo_create(surface);
    int edges = 0;
    std::vector<double> ours, path, fill;
    for (auto _ : state) {
        ours.push_back(TimeMs([&] {
            RasterEdge* list = nullptr;
            FillRecord* fills = nullptr;
            {
                // The builder writes its results through the addresses of list and fills, so both
                // are declared outside this block. The block ends the builder's life before the
                // lists are walked and freed.
                ShapeBuilder b(nullptr, bytes.data(), 0, int32_t(bytes.size()), SubPixels());
                b.colorsHaveAlpha = true;
                b.renderer = &bound.renderer;
                b.edgeList = &list;
                b.fillList = &fills;
                b.BuildShapeGeometry(true, false);
            }
            // Counting the edges and freeing both lists are part of our measured time. The count
            // is reset each round, so the counter shows one build's edges and not a sum.
            edges = 0;
            for (RasterEdge* e = list; e; e = e->next) ++edges;
            FreeEdgeList(&list);
            FreeFillList(&fills);
        }));
        path.push_back(TimeMs([&] { CairoPath(cr, star); }));
        fill.push_back(TimeMs([&] { CairoFill(cr, star); }));
    }
    ReportGeometry(state, ours, path, fill);
    state.counters["edges"] = edges;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_MorphOf10000EdgesAtANewRatio(benchmark::State& state) {
    // Both stars need the same edge count. Edge i is then a curve in both or a line in both, which
    // lets the interpolation below pair segments by index.
    const Geometry start = Star(10000, 30000, 0), end = Star(10000, 20000, 0.3);
    MorphDesc morph;
    morph.styles.fills = {FillStyleDesc::Morph({200, 40, 40}, {40, 40, 200})};
    morph.startRecords = Records(start);
    morph.endRecords = Records(end);
    // Only the first end record loses its fill selection; the start records keep theirs.
    morph.endRecords[0].fill0.reset();
    const std::vector<uint8_t> bytes = builder::MorphStylesAndRecords(46, morph);
    BoundRenderer bound;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 550, 400);
    cairo_t* cr = cairo_create(surface);
    std::vector<double> ours, path, fill;
    int32_t ratio = 0;
    for (auto _ : state) {
        // The step is odd and the range is a power of two, so a ratio recurs only after 65536
        // rounds. The values run 7919, 15838 and so on to 63352, then wrap to 5735.
        ratio = (ratio + 7919) & 0xffff;
        ours.push_back(TimeMs([&] {
            RasterEdge* list = nullptr;
            FillRecord* fills = nullptr;
            {
                ShapeBuilder b(nullptr, bytes.data(), 0, int32_t(bytes.size()), SubPixels());
                b.colorsHaveAlpha = true;
                b.renderer = &bound.renderer;
                b.edgeList = &list;
                b.fillList = &fills;
                b.morphRatio = ratio;
                b.BuildMorphGeometry();
            }
            FreeEdgeList(&list);
            FreeFillList(&fills);
        }));
        // The same interpolation of every point, then the path, flattened or filled.
        auto mix = [&] {
            // The ratio is a fraction of 65536, so 32768 gives 0.5 and t stays below 1.
            const double t = ratio / 65536.0;
            // Works on a copy because start must stay unchanged for the next round. The copy and
            // the interpolation run inside both Cairo timings, since our builder also has to
            // interpolate.
            Geometry mixed = start;
            ShapeContour& c = mixed[0];
            // At t = 0.5 the starting point (60000, 30000) moves towards (40000, 20000) and lands
            // on (50000, 25000). The last segment of each star ends on its own start, so the mixed
            // contour closes too.
            c.x += (end[0].x - c.x) * t, c.y += (end[0].y - c.y) * t;
            for (size_t i = 0; i < c.segs.size(); ++i) {
                Seg& s = c.segs[i];
                const Seg& e = end[0].segs[i];
                s.cx += (e.cx - s.cx) * t, s.cy += (e.cy - s.cy) * t, s.x += (e.x - s.x) * t, s.y += (e.y - s.y) * t;
            }
            return mixed;
        };
        path.push_back(TimeMs([&] { CairoPath(cr, mix()); }));
        fill.push_back(TimeMs([&] { CairoFill(cr, mix()); }));
    }
    ReportGeometry(state, ours, path, fill);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// ---- a frame of 1,000 shapes ----

struct Placed {
    Geometry geometry;
    Affine matrix;
    builder::Rgba color;
};

std::vector<Placed> ThousandShapes() {
    // The fixed seed makes a given build produce the same scene in every run. Adding or reordering
    // draws from rng changes all the shapes that follow.
    std::mt19937 rng(99);
    // In twips, positions span the 550 x 400 pixel stage and sizes run from 15 to 70 pixels.
    std::uniform_real_distribution<double> x(0, 11000), y(0, 8000), size(300, 1400), angle(0, 360);
    std::uniform_int_distribution<int> channel(0, 255), kind(0, 2);
    std::vector<Placed> out;
    for (int i = 0; i < 1000; ++i) {
        Placed p;
        const double s = size(rng);
        switch (kind(rng)) {
            case 0: p.geometry = Rectangle(0, 0, int(s), int(s * 0.6)); break;
            case 1: p.geometry = Circle(std::round(s / 2)); break;
            default: p.geometry = Star(12, std::round(s / 2), 0); break;
        }
        // Moving everything 500 twips (25 pixels) left and up lets some shapes cross the left and
        // top borders.
        p.matrix = Affine::Place(angle(rng), 1.0, int32_t(x(rng)) - 500, int32_t(y(rng)) - 500);
        p.color = {uint8_t(channel(rng)), uint8_t(channel(rng)), uint8_t(channel(rng)), 255};
        out.push_back(p);
    }
    return out;
}

std::vector<uint8_t> ThousandShapeMovie(const std::vector<Placed>& shapes) {
    builder::MovieBuilder movie;
    movie.SetStageSize(550, 400);
    for (size_t i = 0; i < shapes.size(); ++i) {
        ShapeDesc s;
        s.styles.fills = {FillStyleDesc::Solid(shapes[i].color)};
        s.records = Records(shapes[i].geometry);
        // Ids and depths count from 1 and each shape is defined before it is placed. Depth rises
        // with the index, so later shapes cover earlier ones, as in Cairo's drawing order.
        movie.AddTag(32, builder::ShapeBody(32, uint16_t(i + 1), BoundsOf(shapes[i].geometry), s));
        builder::AddPlace(movie, builder::PlaceDesc{.depth = uint16_t(i + 1), .character = uint16_t(i + 1),
                                                    .matrix = shapes[i].matrix.Record()});
    }
    movie.ShowFrame();
    return movie.Build();
}

void BM_ThousandShapeFrame(benchmark::State& state) {
    const std::vector<Placed> shapes = ThousandShapes();
    const std::vector<uint8_t> bytes = ThousandShapeMovie(shapes);
    auto player = std::make_unique<CorePlayer>();
    player->rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player->rootLevel->Finish();
    OffscreenBuffer target(nullptr, 550, 400, SurfaceFormat::Argb32, nullptr, 0);
    RenderMovieFrame(player.get(), 0, &target, kRenderScaleBest);  // geometry is built once and kept

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 550, 400);
    cairo_t* cr = cairo_create(surface);
    const cairo_matrix_t stage = CairoStage(4);
    auto cairoFrame = [&] {
        // White covers the previous frame first, so every iteration starts from the same
        // background.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        for (const Placed& p : shapes) {
            cairo_new_path(cr);
            CairoShapePath(cr, p.geometry, stage, {p.matrix});
            // Cairo takes channels from 0 to 1, so 51 becomes 0.2. Alpha can be left out because
            // every shape is given 255.
            cairo_set_source_rgb(cr, p.color.r / 255.0, p.color.g / 255.0, p.color.b / 255.0);
            cairo_fill(cr);
        }
        // Flushing completes any pending drawing inside the timed call.
        cairo_surface_flush(surface);
    };
    // One unmeasured frame for Cairo, to match the one already rendered on our side.
    cairoFrame();
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        ours.push_back(TimeMs([&] { RenderMovieFrame(player.get(), -1, &target, kRenderScaleBest); }));
        theirs.push_back(TimeMs(cairoFrame));
        benchmark::DoNotOptimize(target.bits);
    }
    Report(state, ours, theirs, "ms", 1.0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

// The library's own time column covers all sides of an iteration together; the separate figures
// are in the counters. The fixed iteration count sets how many samples each median has.
BENCHMARK(BM_GeometryOf10000EdgeShape)->Unit(benchmark::kMicrosecond)->Iterations(40);
BENCHMARK(BM_MorphOf10000EdgesAtANewRatio)->Unit(benchmark::kMicrosecond)->Iterations(40);
BENCHMARK(BM_ThousandShapeFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace tvx

BENCHMARK_MAIN();
