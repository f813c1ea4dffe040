#include "render/RowResolver.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

#include "EdgeListBuilder.h"
#include "PaintScene.h"
#include "TestPalette.h"
#include "core/Point.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "host/PlatformContext.h"
#include "render/PixelBuffer.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"

namespace tvx {
namespace {

using testing::Contour;
using testing::EdgeListBuilder;
using testing::PaintScene;
using testing::Point2;
using testing::Polygon;
using testing::TestPalette;
using testing::TestSurface;

// The same coverage runs through both resolvers give the same bytes, for every destination
// format, opaque and translucent fills, overlapping shapes and both anti-aliasing scales.
TEST(RowResolverTest, VectorResolverMatchesThePlainOne) {
    const TestPalette cube = TestPalette::Cube();
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> coordinate(-10, 70);
    for (int format = 3; format <= 8; ++format) {
        for (int scale : {2, 4}) {
            std::vector<Contour> shapes;
            for (int i = 0; i < 14; ++i) {
                std::vector<Point2> p;
                for (int k = 0; k < 3 + i % 3; ++k) p.push_back({std::round(coordinate(rng) * scale), std::round(coordinate(rng) * scale * 0.8)});
                shapes.push_back(Polygon(p));
            }
            std::vector<uint8_t> frames[2];
            for (int vector = 0; vector < 2; ++vector) {
                ScanlineRenderer renderer(&GetPlatformContext());
                renderer.useVectorResolver = vector != 0;
                renderer.inverseTable = cube.inverse.data();
                renderer.paletteEntries = cube.entries.data();
                TestSurface surface(60, 48, format);
                renderer.SetTarget(&surface.buffer, nullptr, scale);
                // Two frames: the second reads the first as its destination.
                for (int pass = 0; pass < 2; ++pass) {
                    renderer.ResetEdgeTable();
                    std::deque<FillRecord> fills;
                    std::deque<EdgeListBuilder> edges;
                    for (size_t i = 0; i < shapes.size(); ++i) {
                        FillRecord& f = fills.emplace_back();
                        f.Init(&renderer);
                        f.SetKind(kFillSolid);
                        const uint32_t a = (i + pass) % 3 == 0 ? 255 : 40 + 13 * uint32_t(i);
                        f.color = MakePixelLanes((i * 53) % 256 * (a + 1) >> 8, (i * 97 + 30) % 256 * (a + 1) >> 8,
                                                 (200 - 9 * i) * (a + 1) >> 8, a);
                        if (a == 255) f.color = WithOpaqueAlpha(f.color);
                        f.transparent = a < 255;
                        edges.emplace_back().AddContour(shapes[i], &f, nullptr, i % 2 ? kEdgeRuleWinding : kEdgeRuleOneFill);
                        renderer.AddShape(edges.back().head, &f, nullptr, nullptr);
                    }
                    renderer.Flush();
                    for (FillRecord& f : fills) f.Release();
                }
                frames[vector].assign(surface.buffer.bits, surface.buffer.bits + size_t(surface.buffer.rowStride) * 48);
            }
            EXPECT_EQ(frames[0], frames[1]) << "format " << format << " scale " << scale;
        }
    }
}

// Rows whose only non-solid stack is one opaque gradient or bitmap fill, resolved by the vector
// resolver from the sub-rows' samples, against the plain resolver's runs: thin slanted stripes
// (sub-rows differ at most pixels), a part of whole pixels whose spans meet at pixel sides,
// opaque solid boxes beside and over it, and a translucent
// box that sends its rows back to the runs; two passes (the second clipped), both 32-bit targets,
// both scales.
TEST(RowResolverTest, SampledFillRowsMatchThePlainResolver) {
    constexpr int kW = 150, kH = 40;
    ColorTable table{};
    table.count = 250;
    std::mt19937 rng(23);
    for (auto& e : table.entries) e[0] = uint8_t(rng()), e[1] = uint8_t(rng()), e[2] = uint8_t(rng()), e[3] = 255;
    PixelBuffer sources[2];
    const BitmapFormat formats[2] = {BitmapFormat::Argb32, BitmapFormat::Index8};
    for (int k = 0; k < 2; ++k) {
        sources[k].Init();
        sources[k].Create(formats[k], 13, 9, &table, false);
        for (int i = 0; i < sources[k].rowBytes * 9; ++i) sources[k].bits[i] = uint8_t(rng());
    }
    // The 32-bit source keeps random alpha: an opaque fill shows its samples opaque.
    // Fill kinds: 0-2 linear reflect, radial pad, focal repeat; 3 a smoothed 32-bit pattern
    // (version 8); 4 a clipped indexed bitmap sampled at points; 5 a clipped 32-bit bitmap smoothed on
    // the older grid (clamped pixel by pixel); 6 a linear gradient through a translucent colour, whose
    // runs the resolver samples a stretch at a time.
    int distinct = 0;
    for (int kind = 0; kind < 7; ++kind) {
        for (int format : {8, 7}) {
            for (int scale : {4, 2}) {
                std::vector<uint8_t> frames[2];
                for (int vector = 0; vector < 2; ++vector) {
                    PaintScene scene(kW, kH, scale, true, format);
                    scene.renderer.useVectorResolver = vector != 0;
                    scene.renderer.movieVersion = kind == 5 ? 7 : 8;
                    scene.renderer.qualityFlags = kind == 4 ? 0 : 1;
                    FillRecord* back = scene.NewFill(kFillSolid);
                    back->color = MakePixelLanes(120, 200, 230, 255);
                    FillRecord* fill;
                    if (kind < 3 || kind == 6) {
                        GradientFillData* g = scene.NewGradient(&fill);
                        g->stopCount = 3;
                        g->ratios[0] = 0, g->ratios[1] = 120, g->ratios[2] = 255;
                        g->colors[0] = 0xff2010c0u, g->colors[1] = 0xff10f080u, g->colors[2] = 0xffc0a010u;
                        if (kind == 6) g->colors[1] = 0x6010f080u, fill->transparent = 1;
                        g->type = kind == 0 ? 0x10 : kind == 1 ? 0x12 : 0x13;
                        g->spreadAndInterpolation = uint8_t((kind == 0 ? 1 : kind == 1 ? 0 : 2) << 2);
                        g->focalPoint = kind == 2 ? 140 : 0;
                        const double k = 16384.0 / 23, ca = std::cos(0.5), sa = std::sin(0.5);
                        TransformMatrix& m = g->inverseDeviceMatrix;
                        m.a.fixed = m.d.fixed = int32_t(std::lround(k * ca * 65536));
                        m.b.fixed = int32_t(std::lround(-k * sa * 65536)), m.c.fixed = -m.b.fixed;
                        m.tx = int32_t(std::lround(-70.2 * k * 256)), m.ty = int32_t(std::lround(-19.6 * k * 256));
                        m.mode = 2;
                        if (kind == 1) {
                            // One ramp index a pixel, the centre at (75, 20): row 20 meets the radii at
                            // whole indices, where a span's first pixel and the walk after it round apart.
                            m.a.fixed = m.d.fixed = 64 * 65536, m.b.fixed = m.c.fixed = 0;
                            m.tx = -75 * 16384, m.ty = -20 * 16384;
                        }
                    } else {
                        fill = scene.NewFill(kFillBitmap);
                        auto* b = new (AllocateMemory(sizeof(BitmapFillData))) BitmapFillData();
                        b->type = kind == 3 ? 0x40 : 0x41;
                        b->pixels = &sources[kind == 4 ? 1 : 0];
                        TransformMatrix& m = b->inverseDeviceMatrix;
                        m.a.fixed = m.d.fixed = int32_t(65536 / 2.7), m.b.fixed = 9000, m.c.fixed = -9000;
                        m.tx = -20 * 65536, m.ty = 3 * 65536 + 7000;
                        m.mode = 2;
                        fill->payload = b;
                    }
                    FillRecord* box = scene.NewFill(kFillSolid);
                    box->color = MakePixelLanes(30, 60, 200, 255);
                    FillRecord* veil = scene.NewFill(kFillSolid);
                    veil->color = MakePixelLanes(20, 10, 50, 90);
                    veil->transparent = 1;
                    // Shapes in pixels, stacked by their keys.
                    auto add = [&](FillRecord* f, uint32_t key, std::vector<std::vector<Point2>> shapes) {
                        EdgeListBuilder& e = scene.edges.emplace_back();
                        for (auto& shape : shapes) {
                            for (Point2& p : shape) p = {p.x * scale, p.y * scale};
                            e.AddContour(Polygon(shape), f, nullptr, kEdgeRuleOneFill);
                        }
                        f->sortKey = key;
                        scene.renderer.AddShape(e.head, f, nullptr, nullptr);
                    };
                    for (int pass = 0; pass < 2; ++pass) {
                        if (pass == 1) {
                            // The second pass inside a clip that cuts the stripes and the boxes.
                            const Rect clip{3, kW - 7, 2, kH - 5};
                            scene.renderer.SetTarget(&scene.surface.buffer, &clip, scale);
                        }
                        scene.renderer.ResetEdgeTable();
                        scene.edges.clear();
                        // Under part of the stripes: elsewhere nothing lies under the fill.
                        add(back, 1, {{{0, 0}, {45, 0}, {45, kH}, {0, kH}}});
                        std::vector<std::vector<Point2>> shapes;
                        for (double y = -12 + 0.3 * pass; y < kH; y += 1.5)
                            shapes.push_back({{0, y}, {90, y + 7.3}, {90, y + 8.0}, {0, y + 0.7}});
                        // Boxes meeting at whole pixels: the fill's spans there end where the next begins.
                        const double sides[] = {96.3, 100, 110, 120, kW - 2.0};
                        for (int i = 0; i < 4; ++i)
                            shapes.push_back({{sides[i], 2}, {sides[i + 1], 2}, {sides[i + 1], kH - 3.0}, {sides[i], kH - 3.0}});
                        add(fill, 2, shapes);
                        add(box, 3, {{{30.4, 5.1}, {55.8, 6.3}, {50.2, 18.7}}});
                        if (pass == 1) add(veil, 4, {{{10, 24.5}, {140, 26}, {140, 33.2}}});
                        scene.Draw();
                    }
                    frames[vector] = scene.Bytes();
                    fill->Release();
                    if (vector) {
                        std::set<uint32_t> seen;
                        for (int y = 0; y < kH; ++y)
                            for (int x = 0; x < kW; ++x) seen.insert(scene.Pixel(x, y));
                        distinct += int(seen.size());
                    }
                }
                EXPECT_EQ(frames[0], frames[1]) << "kind " << kind << " format " << format << " scale " << scale;
            }
        }
    }
    EXPECT_GT(distinct, 28 * 300);
    for (PixelBuffer& b : sources) b.Release();
}

TEST(RowResolverTest, OpaquePixelStores) {
    // Red 255, green 128, blue 0 packs to 0xfc00 in 5-6-5 and to 0x7e00 in 5-5-5.
    for (int format : {4, 5}) {
        ScanlineRenderer renderer(&GetPlatformContext());
        TestSurface surface(4, 1, format);
        renderer.SetTarget(&surface.buffer, nullptr, 2);
        renderer.SelectRow(0);
        StoreBlendedPixel(&renderer, 2, MakePixelLanes(0, 128, 255, 255));
        EXPECT_EQ(surface.Pixel16(2, 0), format == 5 ? 0xfc00 : 0x7e00);
        EXPECT_EQ(surface.Pixel16(1, 0), 0);
    }
    // A translucent pixel is laid over what is there.
    ScanlineRenderer renderer(&GetPlatformContext());
    TestSurface surface(2, 1, 8);
    surface.Fill32(0xffffffff);
    renderer.SetTarget(&surface.buffer, nullptr, 2);
    renderer.SelectRow(0);
    StoreBlendedPixel(&renderer, 1, MakePixelLanes(0, 0, 0, 127));
    EXPECT_EQ(surface.Pixel32(1, 0), 0xff808080u);
}

TEST(RowResolverTest, ColourUnpackingAndFixedTransform) {
    PixelLanes p;
    UnpackColor(0x80402010u, &p);
    EXPECT_EQ(p, MakePixelLanes(0x10, 0x20, 0x40, 0x80));
    // Products are summed before one rounding: 0.5 + 0.5 rounds once to 1.
    TransformMatrix m;
    m.SetFixedIdentity();
    m.a.fixed = 0x8000;
    m.c.fixed = 0x8000;
    m.b.fixed = 0;
    m.d.fixed = 0x10000;
    m.tx = 10;
    m.ty = -3;
    Point out;
    TransformPointFixedSimd(m, Point{1, 1}, &out);
    EXPECT_EQ(out.x, 11);
    EXPECT_EQ(out.y, -2);
    TransformPointFixedSimd(m, Point{-3, 0}, &out);
    EXPECT_EQ(out.x, 10 + ((-3 * 0x8000 + 0x8000) >> 16));
}

// The vector transform against the plain one, over signs, extremes and sums that pass 2^47.
TEST(RowResolverTest, VectorTransformMatchesThePlainOne) {
    std::mt19937 rng(11);
    const int32_t extremes[] = {0, 1, -1, 0x7fff, 0x8000, -0x8000, 0x10000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    auto pick = [&](int k) {
        if (k % 3 == 0) return extremes[rng() % std::size(extremes)];
        return int32_t(rng()) >> (rng() % 24);
    };
    int mismatches = 0;
    for (int k = 0; k < 20000; ++k) {
        TransformMatrix m;
        m.a.fixed = pick(k), m.b.fixed = pick(k + 1), m.c.fixed = pick(k + 2), m.d.fixed = pick(k);
        m.tx = pick(k + 1), m.ty = pick(k + 2);
        const Point p{pick(k), pick(k + 1)};
        Point plain;
        TransformPointFixedSimd(m, p, &plain);
        const __m128i v = TransformPointFixedVector(m, p.x, p.y);
        if (_mm_cvtsi128_si32(v) != plain.x || _mm_cvtsi128_si32(_mm_srli_si128(v, 4)) != plain.y) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tvx
