// Stroked 10-segment polylines with round joins and caps, 200 to a 550x400 frame at scale 4,
// outlines built and filled, beside Cairo stroking the same polylines anti-aliased. Both are
// timed apart in the thread's processor time each iteration; the counters give the medians and
// the ratio ours / Cairo's (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <vector>

#include "EdgeListBuilder.h"
#include "host/PlatformContext.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/ScanlineRenderer.h"
#include "render/StrokeBuilder.h"
#include "PeerTiming.h"

namespace tvx {
namespace {

// Points are held in quarter pixels, so the frame spans 2200 x 1600 units. Both sides have to
// apply the same factor: ours through the scale given to the renderer and builder, Cairo's by
// dividing each coordinate.
constexpr int kW = 550, kH = 400, kScale = 4, kLines = 200, kSegments = 10;

// The fixed seed gives each stroke width the same polylines. Ten segments need eleven points,
// hence the inclusive bound below.
std::vector<std::vector<Point>> Polylines() {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> x(0, kW * kScale - 1), y(0, kH * kScale - 1);
    std::vector<std::vector<Point>> lines(kLines);
    for (auto& line : lines)
        for (int i = 0; i <= kSegments; ++i) line.push_back({x(rng), y(rng)});
    return lines;
}

void BM_RoundJoinPolylines(benchmark::State& state) {
    const int32_t widthPx = int32_t(state.range(0));
    const auto lines = Polylines();
    ScanlineRenderer renderer(&GetPlatformContext());
    testing::TestSurface surface(kW, kH, 8);
    cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    // One run covers the target and edge table set-up, the outlines, the fill and the release of
    // the edge lists, so all of that counts as our time.
    auto ours = [&] {
        renderer.SetTarget(&surface.buffer, nullptr, kScale);
        renderer.ResetEdgeTable();
        FillRecord fill;
        fill.Init(&renderer);
        fill.SetKind(kFillSolid);
        fill.color = MakePixelLanes(40, 80, 160, 255);
        // One list head per polyline, sized up front because each builder is given the address of
        // its element; a vector that grew in the loop would move them.
        std::vector<RasterEdge*> heads(lines.size(), nullptr);
        for (size_t k = 0; k < lines.size(); ++k) {
            StrokeBuilder builder(8, &heads[k], kScale, 0, 0x300);
            // The width is scaled like the points: 5 pixels become 20 units.
            builder.SetWidth(widthPx * kScale, &fill);
            for (int i = 0; i < kSegments; ++i) {
                CurveSegment s;
                s.x0 = lines[k][i].x, s.y0 = lines[k][i].y, s.x1 = lines[k][i + 1].x, s.y1 = lines[k][i + 1].y;
                // The third point is the midpoint of the ends, which keeps the segment straight to
                // within rounding; the shift rounds down, so ends 3 and 8 give 5.
                s.cx = (s.x0 + s.x1) >> 1, s.cy = (s.y0 + s.y1) >> 1;
                builder.StrokeSegment(s);
            }
            builder.FinishPath();
            renderer.AddShape(heads[k], &fill, nullptr, nullptr);
        }
        // Flush has to come before the two releases below, since AddShape was given pointers to
        // the edge lists and to the fill.
        renderer.Flush();
        for (RasterEdge*& h : heads) FreeEdgeList(&h);
        fill.Release();
    };
    auto cairo = [&] {
        cairo_t* cr = cairo_create(cs);
        cairo_set_source_rgba(cr, 0.6, 0.3, 0.15, 1);
        cairo_set_line_width(cr, widthPx);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        for (const auto& line : lines) {
            // Dividing as double keeps the quarter pixels: 2199 becomes 549.75, where integer
            // division would give 549.
            cairo_move_to(cr, line[0].x / double(kScale), line[0].y / double(kScale));
            for (int i = 1; i <= kSegments; ++i) cairo_line_to(cr, line[i].x / double(kScale), line[i].y / double(kScale));
            // Stroking also clears the current path, so the next polyline starts afresh.
            cairo_stroke(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(cs);
    };
    // One untimed run of each side keeps first-use costs out of the medians.
    ours();
    cairo();
    std::vector<double> oursMs, cairoMs;
    for (auto _ : state) {
        double t0 = ThreadMs();
        ours();
        oursMs.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        cairo();
        cairoMs.push_back(ThreadMs() - t0);
        benchmark::DoNotOptimize(surface.buffer.bits);
    }
    cairo_surface_destroy(cs);
    const double a = Median(oursMs), b = Median(cairoMs);
    state.counters["ours_ms"] = a;
    state.counters["cairo_ms"] = b;
    state.counters["ratio"] = a / b;
}

// Line widths in pixels, which are 4, 20 and 80 units on our side.
BENCHMARK(BM_RoundJoinPolylines)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
