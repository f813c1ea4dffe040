// Paint sources beside Cairo at 1920 x 1080: a full-frame rectangle (or thin stripes, which the
// resolver samples pixel by pixel) filled with each gradient kind and with a bitmap pattern of each
// source format and sampler (and a large picture shrunk with area averaging), timed apart in the thread's processor time in the same run; the
// counters give megapixels per second of each, the ratio of times ours / Cairo's (below 1: ours is
// faster), and ours in the vector forms / ours in the plain ones. Also blend groups of thin stripes
// over a background, and the replay of 10,000 drawing commands into geometry.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "PaintScene.h"
#include "render/DrawnShape.h"
#include "render/LayerStack.h"
#include "render/PixelBlend.h"
#include "render/PixelBuffer.h"
#include "render/PixelFormat.h"
#include "render/RenderState.h"
#include "PeerTiming.h"

namespace tvx {
namespace {

using testing::EdgeListBuilder;
using testing::PaintScene;

constexpr int kW = 1920, kH = 1080;

// Thin slanted stripes over the frame, in pixels: most pixels are partly covered, so the
// resolver samples the fill pixel by pixel.
std::vector<std::vector<testing::Point2>> Stripes() {
    std::vector<std::vector<testing::Point2>> out;
    for (double y = -40; y < kH; y += 1.5) out.push_back({{0, y}, {double(kW), y + 37.3}, {double(kW), y + 38.0}, {0, y + 0.7}});
    return out;
}

struct Ours {
    PaintScene scene{kW, kH, 4};
    FillRecord* fill = nullptr;
    bool stripes = false;
    // Plain samplers and painters (the row writers and the resolver stay as they are).
    explicit Ours(bool vector = true) { scene.renderer.useVectorPaths = vector; }
    void Draw() {
        scene.renderer.ResetEdgeTable();
        EdgeListBuilder edges;
        if (stripes) {
            for (auto& stripe : Stripes()) {
                for (auto& p : stripe) p = {4 * p.x, 4 * p.y};
                edges.AddContour(testing::Polygon(stripe), fill, nullptr, kEdgeRuleOneFill);
            }
        } else {
            edges.AddContour(testing::Polygon({{0, 0}, {4.0 * kW, 0}, {4.0 * kW, 4.0 * kH}, {0, 4.0 * kH}}), fill, nullptr,
                             kEdgeRuleOneFill);
        }
        scene.renderer.AddShape(edges.head, fill, nullptr, nullptr);
        scene.renderer.Flush();
    }
};

struct Cairo {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* pattern = nullptr;
    bool stripes = false;
    ~Cairo() {
        cairo_pattern_destroy(pattern);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void Draw() {
        cairo_set_source(cr, pattern);
        if (stripes) {
            for (const auto& stripe : Stripes()) {
                cairo_move_to(cr, stripe[0].x, stripe[0].y);
                for (size_t i = 1; i < stripe.size(); ++i) cairo_line_to(cr, stripe[i].x, stripe[i].y);
                cairo_close_path(cr);
            }
        } else {
            cairo_rectangle(cr, 0, 0, kW, kH);
        }
        cairo_fill(cr);
        cairo_surface_flush(surface);
    }
};

// Megapixels a second of a frame drawn in ms milliseconds.
double FrameMpxPerSecond(double ms) { return double(kW) * kH / 1e6 / (ms / 1e3); }

// With a second scene of ours in the plain forms, also the ratio vector / plain.
void SideBySide(benchmark::State& state, Ours& ours, Cairo& cairo, Ours* plain = nullptr) {
    std::vector<std::function<void()>> draws = {[&] { ours.Draw(); }, [&] { cairo.Draw(); }};
    if (plain) draws.push_back([plain] { plain->Draw(); });
    const std::vector<double> m = MedianDrawTimes(state, std::move(draws));
    state.counters["ours_mpx_s"] = FrameMpxPerSecond(m[0]);
    state.counters["cairo_mpx_s"] = FrameMpxPerSecond(m[1]);
    state.counters["ratio"] = m[0] / m[1];
    if (plain) state.counters["vector_to_plain"] = m[0] / m[2];
}

// Type 0x10, 0x12 or 0x13 with reflect spread (range 1: 0) or pad (1) over a 900-pixel square centred
// on the frame; range 2: 1 fills thin stripes instead of the whole frame, sampled pixel by pixel.
void SetUpGradient(Ours& ours, uint32_t type, int spread) {
    GradientFillData* g = ours.scene.NewGradient(&ours.fill);
    const uint8_t stops[3][4] = {{200, 30, 10, 255}, {20, 180, 90, 255}, {250, 240, 20, 255}};
    const uint8_t ratios[3] = {0, 100, 255};
    g->stopCount = 3;
    for (int i = 0; i < 3; ++i) {
        g->ratios[i] = ratios[i];
        g->colors[i] = stops[i][0] | stops[i][1] << 8 | stops[i][2] << 16 | uint32_t(stops[i][3]) << 24;
    }
    g->type = type;
    g->spreadAndInterpolation = uint8_t(spread << 2);
    g->focalPoint = type == 0x13 ? 100 : 0;
    // Turned by 30 degrees, so that no row repeats the one above.
    const double cx = kW / 2.0, cy = kH / 2.0, radius = 450, k = 16384.0 / radius;
    const double ca = std::cos(M_PI / 6), sa = std::sin(M_PI / 6);
    TransformMatrix& m = g->inverseDeviceMatrix;
    m.a.fixed = int32_t(std::lround(k * ca * 65536));
    m.b.fixed = int32_t(std::lround(-k * sa * 65536));
    m.c.fixed = int32_t(std::lround(k * sa * 65536));
    m.d.fixed = m.a.fixed;
    m.tx = int32_t(std::lround(-(cx * ca + cy * sa) * k * 256));
    m.ty = int32_t(std::lround(-(-cx * sa + cy * ca) * k * 256));
    m.mode = 2;
}

void BM_Gradient(benchmark::State& state) {
    const uint32_t type = uint32_t(state.range(0));
    const int spread = state.range(1) ? 0 : 1;
    const bool stripes = state.range(2) != 0;
    Ours ours, plain(false);
    SetUpGradient(ours, type, spread);
    SetUpGradient(plain, type, spread);
    ours.stripes = plain.stripes = stripes;
    Cairo cairo;
    cairo.stripes = stripes;
    const double cx = kW / 2.0, cy = kH / 2.0, radius = 450;
    const uint8_t stops[3][4] = {{200, 30, 10, 255}, {20, 180, 90, 255}, {250, 240, 20, 255}};
    const uint8_t ratios[3] = {0, 100, 255};
    const double ox = cx + 0.5, oy = cy + 0.5;
    if (type == 0x10) cairo.pattern = cairo_pattern_create_linear(ox - radius, oy, ox + radius, oy);
    else cairo.pattern = cairo_pattern_create_radial(ox + radius * (type == 0x13 ? 100 / 256.0 : 0), oy, 0, ox, oy, radius);
    cairo_matrix_t turn;
    cairo_matrix_init_translate(&turn, ox, oy);
    cairo_matrix_rotate(&turn, -M_PI / 6);
    cairo_matrix_translate(&turn, -ox, -oy);
    cairo_pattern_set_matrix(cairo.pattern, &turn);
    for (int i = 0; i < 3; ++i)
        cairo_pattern_add_color_stop_rgba(cairo.pattern, ratios[i] / 256.0, stops[i][0] / 255.0, stops[i][1] / 255.0,
                                          stops[i][2] / 255.0, 1);
    cairo_pattern_set_extend(cairo.pattern, spread == 1 ? CAIRO_EXTEND_REFLECT : CAIRO_EXTEND_PAD);
    SideBySide(state, ours, cairo, &plain);
    state.SetLabel(std::string(type == 0x10 ? "linear" : type == 0x12 ? "radial" : "focal") + (spread ? " reflect" : " pad") +
                   (stripes ? " stripes" : ""));
}

// A side x side picture of random opaque texels: source 0 32-bit, 1 8-bit indexed through a table
// of 256 random colours, 2 5-5-5; pixels receives the same colours as 32-bit words, for Cairo.
void MakeSource(int source, int side, std::mt19937& rng, PixelBuffer* buffer, std::vector<uint32_t>* pixels) {
    ColorTable table{};
    table.count = 256;
    for (auto& e : table.entries) e[0] = uint8_t(rng()), e[1] = uint8_t(rng()), e[2] = uint8_t(rng()), e[3] = 255;
    const BitmapFormat format = source == 1 ? BitmapFormat::Index8 : source == 2 ? BitmapFormat::Rgb555 : BitmapFormat::Argb32;
    buffer->Init();
    buffer->Create(format, side, side, &table, false);
    pixels->assign(size_t(side) * side, 0);
    for (int y = 0; y < side; ++y) {
        uint8_t* row = buffer->bits + int64_t(y) * buffer->rowBytes;
        for (int x = 0; x < side; ++x) {
            uint32_t& p = (*pixels)[size_t(y) * side + x];
            if (source == 1) {
                row[x] = uint8_t(rng());
                std::memcpy(&p, table.entries[row[x]], 4);
            } else if (source == 2) {
                const uint16_t v = uint16_t(rng() & 0x7fff);
                std::memcpy(row + 2 * x, &v, 2);
                p = 0xff000000u | WidenFiveBits(v >> 10) << 16 | WidenFiveBits(v >> 5) << 8 | WidenFiveBits(v);
            } else {
                p = 0xff000000u | (rng() & 0xffffff);
                std::memcpy(row + 4 * x, &p, 4);
            }
        }
    }
}

// A 256 x 256 picture repeated at 3.7 times its size; range 0: 0 nearest, 1 bilinear; range 1: the
// source, 0 32-bit, 1 8-bit indexed, 2 5-5-5; range 2: the movie version (7 smooths on the 8 x 8
// grid); range 3: 1 fills thin stripes, sampled pixel by pixel. Cairo repeats the same colours as
// a 32-bit image.
void BM_BitmapPattern(benchmark::State& state) {
    const bool smooth = state.range(0) != 0;
    const int source = int(state.range(1));
    const int version = int(state.range(2));
    const bool stripes = state.range(3) != 0;
    std::mt19937 rng(7);
    PixelBuffer buffer;
    std::vector<uint32_t> pixels;
    MakeSource(source, 256, rng, &buffer, &pixels);
    Ours ours, plain(false);
    for (Ours* o : {&ours, &plain}) {
        o->scene.renderer.qualityFlags = smooth ? 1 : 0;
        o->scene.renderer.movieVersion = version;
        o->stripes = stripes;
        o->fill = o->scene.NewFill(kFillBitmap);
        auto* b = new (AllocateMemory(sizeof(BitmapFillData))) BitmapFillData();
        b->type = 0x40;
        b->pixels = &buffer;
        const double scale = 3.7;
        b->inverseDeviceMatrix.a.fixed = b->inverseDeviceMatrix.d.fixed = int32_t(std::lround(65536 / scale));
        b->inverseDeviceMatrix.mode = 2;
        o->fill->payload = b;
    }
    cairo_surface_t* image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                 CAIRO_FORMAT_ARGB32, 256, 256, 1024);
    {
        Cairo cairo;
        cairo.stripes = stripes;
        cairo.pattern = cairo_pattern_create_for_surface(image);
        cairo_matrix_t pm;
        cairo_matrix_init_scale(&pm, 1 / 3.7, 1 / 3.7);
        cairo_pattern_set_matrix(cairo.pattern, &pm);
        cairo_pattern_set_extend(cairo.pattern, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(cairo.pattern, smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
        SideBySide(state, ours, cairo, &plain);
    }
    // The fills unlock their pixels before they go, and are released before the scenes let go of them.
    for (Ours* o : {&ours, &plain}) {
        o->fill->Release();
        o->scene.fills.clear();
    }
    cairo_surface_destroy(image);
    buffer.Release();
    state.SetLabel(std::string(smooth ? "bilinear" : "nearest") + (source == 1 ? " indexed" : source == 2 ? " 555" : " 32-bit") +
                   " v" + std::to_string(version) + (stripes ? " stripes" : ""));
}

// A large picture (range 0: its side, 2048 or 4096; range 1: the source, 0 32-bit, 1 8-bit indexed,
// 2 5-5-5) shrunk once onto the whole frame with smoothing and area averaging on (movie version 8):
// each pixel averages the texels its footprint covers. Cairo fills the same colours as a 32-bit
// pattern with its box-like reduction (good filter) and, for what its filters cost, bilinear; ratio
// is ours / good, ratio_bilinear ours / bilinear, vector_to_plain ours in both forms.
void BM_BitmapReduced(benchmark::State& state) {
    const int side = int(state.range(0));
    const int source = int(state.range(1));
    std::mt19937 rng(11);
    PixelBuffer buffer;
    std::vector<uint32_t> pixels;
    MakeSource(source, side, rng, &buffer, &pixels);
    const double scaleX = double(side) / kW, scaleY = double(side) / kH;
    Ours ours, plain(false);
    for (Ours* o : {&ours, &plain}) {
        o->scene.renderer.qualityFlags = 1 | 4;
        o->scene.renderer.movieVersion = 8;
        o->fill = o->scene.NewFill(kFillBitmap);
        auto* b = new (AllocateMemory(sizeof(BitmapFillData))) BitmapFillData();
        b->type = 0x40;
        b->pixels = &buffer;
        b->inverseDeviceMatrix.a.fixed = int32_t(std::lround(65536 * scaleX));
        b->inverseDeviceMatrix.d.fixed = int32_t(std::lround(65536 * scaleY));
        b->inverseDeviceMatrix.mode = 2;
        o->fill->payload = b;
    }
    cairo_surface_t* image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                 CAIRO_FORMAT_ARGB32, side, side, 4 * side);
    {
        Cairo good, bilinear;
        for (Cairo* c : {&good, &bilinear}) {
            c->pattern = cairo_pattern_create_for_surface(image);
            cairo_matrix_t pm;
            cairo_matrix_init_scale(&pm, scaleX, scaleY);
            cairo_pattern_set_matrix(c->pattern, &pm);
            cairo_pattern_set_extend(c->pattern, CAIRO_EXTEND_REPEAT);
        }
        cairo_pattern_set_filter(good.pattern, CAIRO_FILTER_GOOD);
        cairo_pattern_set_filter(bilinear.pattern, CAIRO_FILTER_BILINEAR);
        const std::vector<double> m = MedianDrawTimes(
            state, {[&] { ours.Draw(); }, [&] { plain.Draw(); }, [&] { good.Draw(); }, [&] { bilinear.Draw(); }});
        state.counters["ours_mpx_s"] = FrameMpxPerSecond(m[0]);
        state.counters["cairo_mpx_s"] = FrameMpxPerSecond(m[2]);
        state.counters["cairo_bilinear_mpx_s"] = FrameMpxPerSecond(m[3]);
        state.counters["ratio"] = m[0] / m[2];
        state.counters["ratio_bilinear"] = m[0] / m[3];
        state.counters["vector_to_plain"] = m[0] / m[1];
    }
    for (Ours* o : {&ours, &plain}) {
        o->fill->Release();
        o->scene.fills.clear();
    }
    cairo_surface_destroy(image);
    buffer.Release();
    state.SetLabel("area average " + std::to_string(side) + " x " + std::to_string(side) +
                   (source == 1 ? " indexed" : source == 2 ? " 555" : " 32-bit"));
}

// An opaque background and, over it, a blend group of thin slanted stripes in two colours: a
// multiply group, or a layer group faded to 60 %. Most pixels are partly covered by the group, so
// the resolver composites the group pixel by pixel. Cairo fills the stripes into a pushed group
// and paints it with the multiply operator, or with alpha.
struct OursGroup {
    PaintScene scene{kW, kH, 4};
    FillRecord* background = scene.NewFill(kFillSolid);
    FillRecord* stripes[2] = {scene.NewFill(kFillSolid), scene.NewFill(kFillSolid)};
    uint8_t mode;
    OursGroup(uint8_t blendMode, bool vector) : mode(blendMode) {
        scene.renderer.useVectorPaths = scene.renderer.useVectorResolver = vector;
        background->color = MakePixelLanes(120, 200, 230, 255);
        stripes[0]->color = MakePixelLanes(40, 30, 220, 255);
        stripes[1]->color = MakePixelLanes(100, 50, 10, 128);
        stripes[1]->transparent = 1;
    }
    void Draw() {
        scene.renderer.ResetEdgeTable();
        EdgeListBuilder back;
        back.AddContour(testing::Polygon({{0, 0}, {4.0 * kW, 0}, {4.0 * kW, 4.0 * kH}, {0, 4.0 * kH}}), background, nullptr,
                        kEdgeRuleOneFill);
        scene.renderer.AddShape(back.head, background, nullptr, nullptr);
        LayerStack group;
        group.count = 1;
        group.states[0] = mode;
        if (mode == kBlendLayer) {
            ColorTransformRecord fade;
            fade.alphaMultiplier = 154;
            fade.UpdateFlags();
            group.SetCell(0, &fade);
        }
        scene.renderer.NextLayer(&group);
        EdgeListBuilder edges[2];
        int k = 0;
        for (auto& stripe : Stripes()) {
            for (auto& p : stripe) p = {4 * p.x, 4 * p.y};
            edges[k].AddContour(testing::Polygon(stripe), stripes[k], nullptr, kEdgeRuleOneFill);
            k ^= 1;
        }
        for (int i = 0; i < 2; ++i) {
            LayerStack member;
            member.Assign(group);
            member.states[1] = kBlendNormal;
            member.cells[1] = nullptr;
            member.count = 2;
            scene.renderer.AddShape(edges[i].head, stripes[i], nullptr, &member);
            member.FreeCells();
        }
        scene.renderer.Flush();
        group.FreeCells();
    }
};

struct CairoGroup {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surface);
    uint8_t mode;
    explicit CairoGroup(uint8_t blendMode) : mode(blendMode) {}
    ~CairoGroup() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void Draw() {
        cairo_set_source_rgb(cr, 230 / 255.0, 200 / 255.0, 120 / 255.0);
        cairo_paint(cr);
        cairo_push_group(cr);
        int k = 0;
        for (const auto& stripe : Stripes()) {
            if (k) cairo_set_source_rgba(cr, 10 / 128.0, 50 / 128.0, 100 / 128.0, 128 / 255.0);
            else cairo_set_source_rgb(cr, 220 / 255.0, 30 / 255.0, 40 / 255.0);
            cairo_move_to(cr, stripe[0].x, stripe[0].y);
            for (size_t i = 1; i < stripe.size(); ++i) cairo_line_to(cr, stripe[i].x, stripe[i].y);
            cairo_close_path(cr);
            cairo_fill(cr);
            k ^= 1;
        }
        cairo_pop_group_to_source(cr);
        if (mode == kBlendMultiply) {
            cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        } else {
            cairo_paint_with_alpha(cr, 154 / 256.0);
        }
        cairo_surface_flush(surface);
    }
};

void BM_BlendGroup(benchmark::State& state) {
    const uint8_t mode = uint8_t(state.range(0));
    OursGroup ours(mode, true), plain(mode, false);
    CairoGroup cairo(mode);
    const std::vector<double> m =
        MedianDrawTimes(state, {[&] { ours.Draw(); }, [&] { cairo.Draw(); }, [&] { plain.Draw(); }});
    state.counters["ours_mpx_s"] = FrameMpxPerSecond(m[0]);
    state.counters["cairo_mpx_s"] = FrameMpxPerSecond(m[1]);
    state.counters["ratio"] = m[0] / m[1];
    state.counters["vector_to_plain"] = m[0] / m[2];
    state.SetLabel(mode == kBlendMultiply ? "multiply group" : "faded layer group");
}

// 10,000 commands: a filled and stroked path of lines and curves, replayed into edges and fills.
void BM_DrawnShapeReplay(benchmark::State& state) {
    DrawnShape shape(nullptr);
    std::mt19937 rng(3);
    // A random walk of short steps, as drawing code makes them.
    std::uniform_int_distribution<int32_t> step(-300, 300);
    int32_t x = 10000, y = 10000;
    auto next = [&](int32_t* px, int32_t* py) {
        x = std::clamp(x + step(rng), 0, 20000), y = std::clamp(y + step(rng), 0, 20000);
        *px = x, *py = y;
    };
    shape.LineStyle(2, 0x102030, 100, false, 0, 0);
    shape.BeginFill(0x808080, 100, false);
    shape.MoveTo(x, y);
    while (shape.count < 10000) {
        int32_t ax, ay, cx, cy;
        next(&ax, &ay);
        if (shape.count % 3) {
            shape.LineTo(ax, ay);
        } else {
            next(&cx, &cy);
            shape.CurveTo(ax, ay, cx, cy);
        }
    }
    PaintScene scene(1000, 1000, 4);
    RenderState rs;
    rs.matrix.a.fixed = rs.matrix.d.fixed = 65536 * 4 / 20;
    std::vector<double> times;
    for (auto _ : state) {
        RasterEdge* edges = nullptr;
        FillRecord* fills = nullptr;
        const double t0 = ThreadMs();
        shape.BuildInto(rs, false, &scene.renderer, &edges, &fills, false);
        times.push_back(ThreadMs() - t0);
        FreeEdgeList(&edges);
        FreeFillList(&fills);
    }
    state.counters["replay_us"] = Median(times) * 1e3;
}

BENCHMARK(BM_Gradient)
    ->Args({0x10, 0, 0})
    ->Args({0x12, 0, 0})
    ->Args({0x13, 0, 0})
    ->Args({0x12, 1, 0})
    ->Args({0x10, 0, 1})
    ->Args({0x12, 1, 1})
    ->Args({0x13, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapPattern)
    ->Args({0, 0, 8, 0})
    ->Args({1, 0, 8, 0})
    ->Args({1, 1, 8, 0})
    ->Args({1, 2, 8, 0})
    ->Args({1, 0, 7, 0})
    ->Args({1, 1, 7, 0})
    ->Args({1, 0, 8, 1})
    ->Args({1, 0, 7, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapReduced)->Args({2048, 0})->Args({4096, 0})->Args({2048, 1})->Args({2048, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendGroup)->Arg(kBlendMultiply)->Arg(kBlendLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawnShapeReplay)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx
BENCHMARK_MAIN();
