// Gradient fills drawn through the rasterizer: ramp indexes by style and spread against an
// evaluation of the gradient done here in doubles, the span and per-pixel paths against each
// other, and the whole picture against Cairo's gradient of the same stops.
#include "render/GradientFill.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "PaintScene.h"
#include "render/GradientRamp.h"
#include "render/PixelBlend.h"
#include "render/RowResolver.h"

namespace tvx {
namespace {

using testing::PaintScene;

constexpr int kW = 64, kH = 48;

struct GradientCase {
    const char* name;
    uint32_t type;
    int spread;
    int16_t focal;
};

// A grey ramp from black at ratio 0 to white at 255: a pixel's grey is its ramp index (256 shows 255).
void GreyStops(GradientFillData* g) {
    g->stopCount = 2;
    g->ratios[0] = 0;
    g->ratios[1] = 255;
    g->colors[0] = 0xff000000u;
    g->colors[1] = 0xffffffffu;
}

// Device pixels (times 256) to gradient-square units (times 256): the square's 32768 units
// span `width` pixels, centred on (cx, cy), turned by `angle`.
TransformMatrix InverseFor(double cx, double cy, double width, double angle) {
    const double k = 32768.0 / width;
    const double ca = std::cos(angle), sa = std::sin(angle);
    TransformMatrix m;
    m.a.fixed = int32_t(std::lround(k * ca * 65536));
    m.b.fixed = int32_t(std::lround(-k * sa * 65536));
    m.c.fixed = int32_t(std::lround(k * sa * 65536));
    m.d.fixed = int32_t(std::lround(k * ca * 65536));
    m.tx = int32_t(std::lround(-(cx * ca + cy * sa) * k * 256));
    m.ty = int32_t(std::lround(-(-cx * sa + cy * ca) * k * 256));
    m.mode = 2;
    return m;
}

// The raw ramp position of a device pixel corner, in doubles.
double RawIndex(const TransformMatrix& m, const GradientCase& c, double x, double y) {
    const double gx = (m.a.fixed * x * 256 + m.c.fixed * y * 256) / 65536.0 + m.tx;
    const double gy = (m.b.fixed * x * 256 + m.d.fixed * y * 256) / 65536.0 + m.ty;
    if (c.type == 0x10) return gx / 32768.0 + 128;
    const double f = c.type == 0x13 ? c.focal / 256.0 : 0;
    const double X = gx / 4194304.0, Y = gy / 4194304.0;
    if (f == 0) return 256 * std::hypot(X, Y);
    // The ratio along the ray from the focal point (f, 0) to the unit circle.
    const double dx = X - f, dy = Y;
    const double a = dx * dx + dy * dy, b = 2 * (f * dx), cc = f * f - 1;
    const double t = (-b + std::sqrt(b * b - 4 * a * cc)) / (2 * a);
    return 256 / t;
}

// Whether a grey is the spread of an index within `slack` steps of the raw position.
bool GreyMatches(int grey, double raw, int spread, int slack) {
    for (int d = -slack; d <= slack; ++d) {
        int i = ApplyGradientSpread(int(std::floor(raw)) + d, spread);
        if (std::min(i, 255) == grey) return true;
    }
    return false;
}

const GradientCase kCases[] = {
    {"linear pad", 0x10, 0, 0},     {"linear reflect", 0x10, 1, 0}, {"linear repeat", 0x10, 2, 0},
    {"radial pad", 0x12, 0, 0},     {"radial reflect", 0x12, 1, 0}, {"radial repeat", 0x12, 2, 0},
    {"focal pad", 0x13, 0, 128},    {"focal reflect", 0x13, 1, -200}, {"focal repeat", 0x13, 2, 90},
};

// Every style and spread, drawn by spans at scale 1 and by the per-pixel sampler, lands within one
// ramp step of the gradient evaluated in doubles.
TEST(GradientFillTest, IndexesFollowTheGradientForEveryStyleAndSpread) {
    for (const GradientCase& c : kCases) {
        // Small enough that reflect and repeat show several periods.
        const TransformMatrix inverse = InverseFor(30.3, 21.7, 24, 0.4);
        PaintScene scene(kW, kH, 1);
        FillRecord* fill;
        GradientFillData* g = scene.NewGradient(&fill);
        GreyStops(g);
        g->type = c.type;
        g->spreadAndInterpolation = uint8_t(c.spread << 2);
        g->focalPoint = c.focal;
        g->inverseDeviceMatrix = inverse;
        scene.Add(fill);
        scene.Draw();
        int spanMisses = 0, sampleMisses = 0;
        ASSERT_TRUE(fill->prepared) << c.name;
        for (int y = 0; y < kH; ++y) {
            scene.renderer.SelectRow(y);
            for (int x = 0; x < kW; ++x) {
                const double raw = RawIndex(inverse, c, x, y);
                // Radial spans find the distance from coordinates cut to 1/64 of the square.
                if (!GreyMatches(int(scene.Pixel(x, y) & 0xff), raw, c.spread, c.type == 0x10 ? 1 : 2)) ++spanMisses;
                PixelLanes p = 0;
                SampleGradientFill(fill, x, &p);
                if (!GreyMatches(int(LaneRed(p)), raw, c.spread, 1)) ++sampleMisses;
            }
        }
        // Focal spans take two Newton steps from the last pixel's root between exact roots; beside
        // the focal point, where the root changes fastest, a pixel or two may land further off.
        const bool newton = c.type == 0x13 || c.spread != 0;
        EXPECT_LE(spanMisses, newton ? 4 : 0) << c.name;
        EXPECT_EQ(sampleMisses, 0) << c.name;
    }
}

// Cairo draws the same stops through the same geometry (sampled at pixel centres, so its gradient
// is moved by half a pixel); the mean channel difference stays small for every kind and spread.
TEST(GradientFillTest, PicturesMatchCairosGradients) {
    const uint8_t stops[3][5] = {{0, 200, 30, 10, 255}, {100, 20, 180, 90, 140}, {255, 250, 240, 20, 255}};
    const cairo_extend_t extends[3] = {CAIRO_EXTEND_PAD, CAIRO_EXTEND_REFLECT, CAIRO_EXTEND_REPEAT};
    for (const GradientCase& c : kCases) {
        // Off the pixel grid, so that no column samples a repeat seam exactly (a tie either side may take).
        const double cx = 31.3, cy = 23.2, width = 40;
        PaintScene scene(kW, kH, 4);
        FillRecord* fill;
        GradientFillData* g = scene.NewGradient(&fill);
        g->stopCount = 3;
        for (int i = 0; i < 3; ++i) {
            g->ratios[i] = stops[i][0];
            g->colors[i] = stops[i][1] | stops[i][2] << 8 | stops[i][3] << 16 | uint32_t(stops[i][4]) << 24;
        }
        g->type = c.type;
        g->spreadAndInterpolation = uint8_t(c.spread << 2);
        g->focalPoint = c.focal;
        g->inverseDeviceMatrix = InverseFor(cx, cy, width, 0);
        fill->transparent = 1;
        scene.Add(fill, {{3.25, 2.5}, {61, 4}, {58.5, 45}, {5, 41.75}});
        scene.Draw();

        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
        cairo_t* cr = cairo_create(surface);
        cairo_pattern_t* pattern;
        const double ox = cx + 0.5, oy = cy + 0.5, radius = width / 2;
        if (c.type == 0x10) pattern = cairo_pattern_create_linear(ox - radius, oy, ox + radius, oy);
        else pattern = cairo_pattern_create_radial(ox + radius * (c.type == 0x13 ? c.focal / 256.0 : 0), oy, 0, ox, oy, radius);
        // Ramp entry 256 sits at the square's edge: ratio r lies at r / 256 of the way.
        for (int i = 0; i < 3; ++i)
            cairo_pattern_add_color_stop_rgba(pattern, stops[i][0] / 256.0, stops[i][1] / 255.0, stops[i][2] / 255.0,
                                              stops[i][3] / 255.0, stops[i][4] / 255.0);
        cairo_pattern_set_extend(pattern, extends[c.spread]);
        cairo_set_source(cr, pattern);
        // The rasterizer samples each sub-pixel row at its top: the path moves down half a row.
        const double dy = 0.125;
        cairo_move_to(cr, 3.25, 2.5 + dy);
        cairo_line_to(cr, 61, 4 + dy);
        cairo_line_to(cr, 58.5, 45 + dy);
        cairo_line_to(cr, 5, 41.75 + dy);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        double total = 0;
        int worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int k = 0; k < 4; ++k) {
                    const int ours = int((scene.Pixel(x, y) >> (8 * k)) & 0xff);
                    const int theirs = data[y * stride + 4 * x + k];
                    total += std::abs(ours - theirs);
                    worst = std::max(worst, std::abs(ours - theirs));
                }
        const double mean = total / (kW * kH * 4);
        // Ramp entries step where Cairo interpolates continuously: about half an entry apart.
        EXPECT_LT(mean, 1.5) << c.name;
        // Repeat seams may fall either side in a pixel; elsewhere only edge coverage differs.
        if (c.spread != 2) {
            EXPECT_LT(worst, 40) << c.name;
        }
        cairo_pattern_destroy(pattern);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

// The worked examples: a linear gradient reflected at x = 16384 + 1280 reads entry 245; a radial
// gradient beyond its circle shows the last stop with pad and starts again with repeat.
TEST(GradientFillTest, SpreadExamples) {
    EXPECT_EQ(ApplyGradientSpread(((16384 + 1280) * 256 >> 15) + 128, 1), 245);
    EXPECT_EQ(ApplyGradientSpread(300, 0), 256);
    EXPECT_EQ(ApplyGradientSpread(-7, 0), 0);
    EXPECT_EQ(ApplyGradientSpread(300, 2), 300 - 256);
    EXPECT_EQ(ApplyGradientSpread(-1, 1), 0);
    EXPECT_EQ(ApplyGradientSpread(511, 1), 0);
}

// Stops sharing a ratio take effect one entry late, and a half-transparent stop is premultiplied by
// (alpha + 1) >> 8.
TEST(GradientFillTest, RampLagAndPremultiplication) {
    GradientRecord r;
    r.stopCount = 3;
    const uint8_t ratios[3] = {0, 0, 255};
    const uint8_t colors[3][4] = {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 128}};
    for (int i = 0; i < 3; ++i) {
        r.ratios[i] = ratios[i];
        for (int k = 0; k < 4; ++k) r.colors[i][k] = colors[i][k];
    }
    GradientRamp ramp;
    BuildGradientRamp(&ramp, r, 0);
    EXPECT_EQ(ramp.entries[0][2], 200);  // red at entry 0
    EXPECT_EQ(ramp.entries[1][2], 200);  // and still at entry 1: the second stop lags one entry
    EXPECT_EQ(ramp.entries[1][1], 0);
    EXPECT_EQ(ramp.entries[256][3], 128);
    EXPECT_EQ(ramp.entries[256][0], (200 * 129) >> 8);
}

// Focal spans and radial spans with reflect or repeat give the same bytes in the plain and the
// vector form: spans of one to 230 pixels (the painters' chunks, blocks of 16 from the span's
// end), focal points from -250 to 250, gradients small enough to wrap many times and large ones
// whose centre lies in the frame, where the root falls to 0.
TEST(GradientFillTest, FocalSpansAreTheSameInBothForms) {
    struct Form {
        uint32_t type;
        int32_t spread, focal;
        double width, angle;
    } forms[] = {{0x13, 0, 250, 60, 0.2},  {0x13, 1, -250, 9, 1.1},  {0x13, 2, 90, 33, 2.5},
                 {0x13, 0, 0, 400, 0.0},  {0x12, 1, 0, 25, 0.7},    {0x12, 2, 0, 7, -0.4}};
    constexpr int kWide = 230, kTall = 12;
    for (const Form& f : forms) {
        std::vector<uint8_t> frames[2];
        for (int vector = 0; vector < 2; ++vector) {
            PaintScene scene(kWide, kTall, 1, vector != 0);
            FillRecord* fill;
            GradientFillData* g = scene.NewGradient(&fill);
            GreyStops(g);
            g->type = f.type;
            g->spreadAndInterpolation = uint8_t(f.spread << 2);
            g->focalPoint = int16_t(f.focal);
            g->inverseDeviceMatrix = InverseFor(117.3, 5.6, f.width, f.angle);
            // Rows of many lengths up to the full width.
            scene.Add(fill, {{0, 0}, {1, 0}, {double(kWide), double(kTall)}, {0, double(kTall)}});
            scene.Draw();
            frames[vector] = scene.Bytes();
        }
        EXPECT_EQ(frames[0], frames[1]) << f.type << " spread " << f.spread << " focal " << f.focal;
    }
}

// Scenes of gradient shapes give the same bytes through the plain and the vector resolver.
TEST(GradientFillTest, PlainAndVectorResolversAgree) {
    std::vector<uint8_t> frames[2];
    for (int vector = 0; vector < 2; ++vector) {
        PaintScene scene(kW, kH, 4, vector != 0);
        for (int i = 0; i < 9; ++i) {
            const GradientCase& c = kCases[i];
            FillRecord* fill;
            GradientFillData* g = scene.NewGradient(&fill);
            GreyStops(g);
            g->colors[0] = 0x40102030u;
            g->type = c.type;
            g->spreadAndInterpolation = uint8_t(c.spread << 2);
            g->focalPoint = c.focal;
            g->inverseDeviceMatrix = InverseFor(10 + 5 * i, 30 - 2 * i, 20 + i, 0.3 * i);
            fill->transparent = 1;
            const double x = 3 + 6.3 * i, y = 2 + 3.7 * i;
            scene.Add(fill, {{x, y}, {x + 17.5, y + 3.25}, {x + 4.75, y + 19}});
        }
        scene.Draw();
        frames[vector] = scene.Bytes();
    }
    EXPECT_EQ(frames[0], frames[1]);
}

// The vector span computations, painters and per-pixel sampler against the plain ones, called
// directly over spans of every length up to a chunk and over pixels on and off the gradient, for
// every style and spread and matrices from gentle to ones whose sums wrap.
TEST(GradientFillTest, VectorFormsGiveThePlainColours) {
    struct Form {
        uint32_t type;
        int spread, focal;
        double width, angle;
    } forms[] = {{0x10, 0, 0, 90, 0.3},     {0x10, 1, 0, 13, 2.0},    {0x10, 2, 0, 0.4, -1.0},  {0x10, 0, 0, 1e5, 0.0},
                 {0x12, 0, 0, 70, 0.1},     {0x12, 0, 0, 3, 1.9},     {0x12, 0, 0, 900, -0.7},  {0x12, 1, 0, 40, 0.5},
                 {0x12, 2, 0, 9, 2.2},      {0x13, 0, 200, 80, 0.4},  {0x13, 1, -250, 11, 1.0}, {0x13, 2, 60, 0.7, 3.0},
                 {0x13, 0, 250, 2e4, -2.0}, {0x10, 1, 0, 0.01, 0.9}};
    // Transparent colours that differ at every ramp index.
    auto stops = [](GradientFillData* g) {
        g->stopCount = 3;
        g->ratios[0] = 0, g->ratios[1] = 130, g->ratios[2] = 255;
        g->colors[0] = 0x80ff2000u, g->colors[1] = 0xff10f080u, g->colors[2] = 0x400000ffu;
    };
    std::mt19937 rng(5);
    int checked = 0;
    for (const Form& f : forms) {
        PaintScene scene(300, 4, 1);
        FillRecord* fill;
        GradientFillData* g = scene.NewGradient(&fill);
        stops(g);
        g->type = f.type;
        g->spreadAndInterpolation = uint8_t(f.spread << 2);
        g->focalPoint = int16_t(f.focal);
        g->inverseDeviceMatrix = InverseFor(140.3, 20.6, f.width, f.angle);
        fill->transparent = 1;
        fill->Prepare();
        ASSERT_NE(g->ramp, nullptr);
        ScanlineRenderer& r = scene.renderer;
        using Span = void (*)(FillRecord*, int32_t, int32_t, PixelLanes*);
        const Span plain = f.type == 0x10 ? ComputeLinearGradientSpan : f.type == 0x12 ? ComputeRadialGradientSpan : ComputeFocalGradientSpan;
        const Span vector = f.type == 0x10   ? ComputeLinearGradientSpanVector
                            : f.type == 0x12 ? ComputeRadialGradientSpanVector
                                             : ComputeFocalGradientSpanVector;
        for (int32_t row : {-40, 0, 3, 77}) {
            r.pixelRow = row;
            for (int32_t length = 1; length <= kCompositeChunk; length += length < 20 ? 1 : 23) {
                const int32_t x0 = int32_t(rng() % 400) - 100;
                PixelLanes a[kCompositeChunk], b[kCompositeChunk];
                plain(fill, x0, x0 + length, a);
                vector(fill, x0, x0 + length, b);
                ASSERT_TRUE(std::equal(a, a + length, b)) << f.type << " spread " << f.spread << " width " << f.width
                                                            << " row " << row << " from " << x0 << " length " << length;
                // The painters: replacing and laying over a buffer.
                PixelLanes under[kCompositeChunk];
                for (int32_t i = 0; i < length; ++i) under[i] = MakePixelLanes(rng() & 0x7f, rng() & 0x7f, rng() & 0x7f, 0x80);
                std::copy(under, under + length, a);
                std::copy(under, under + length, b);
                BlendingGradientPainter(fill, x0, x0 + length, a);
                BlendGradientSpanMmx(fill, x0, x0 + length, b);
                ASSERT_TRUE(std::equal(a, a + length, b)) << "blend " << f.type << " length " << length;
                PlainGradientPainter(fill, x0, x0 + length, a);
                PaintGradientSpanMmx(fill, x0, x0 + length, b);
                ASSERT_TRUE(std::equal(a, a + length, b)) << "paint " << f.type << " length " << length;
                checked += length;
            }
            PixelLanes pixels[540];
            for (int32_t x = -120; x < 420; ++x) {
                PixelLanes a = 1, b = 2;
                SampleGradientFillPlain(fill, x, &a);
                SampleGradientFillVector(fill, x, &b);
                ASSERT_EQ(a, b) << f.type << " spread " << f.spread << " pixel " << x << " row " << row;
                pixels[x + 120] = a;
            }
            // The run sampler over stretches of every length up to 37 gives the same pixels.
            PixelLanes runs[540];
            for (int32_t x = -120; x < 420;) {
                const int32_t end = std::min<int32_t>(420, x + 1 + int32_t(rng() % 37));
                SampleGradientFillRun(fill, x, end, runs + (x + 120));
                x = end;
            }
            for (int32_t i = 0; i < 540; ++i)
                ASSERT_EQ(runs[i], pixels[i]) << f.type << " spread " << f.spread << " run pixel " << i - 120 << " row " << row;
        }
    }
    EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace tvx
