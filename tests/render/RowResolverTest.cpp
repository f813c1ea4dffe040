#include "render/RowResolver.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "EdgeListBuilder.h"
#include "TestPalette.h"
#include "core/Point.h"
#include "core/TransformMatrix.h"
#include "host/PlatformContext.h"
#include "render/ScanlineRenderer.h"

namespace tvx {
namespace {

using testing::Contour;
using testing::EdgeListBuilder;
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
