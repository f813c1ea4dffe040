// The box blur against its rules: a direct reference of window sums, analytic cases, and the blur
// filter's coordinate handling on 64 x 64 fixtures.
#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "bitmap/BitmapFilter.h"
#include "bitmap/BoxBlur.h"

namespace tvx {
namespace {

using namespace filtertest;

// Rows of varied pixels: opaque, translucent and transparent runs, hard edges.
std::vector<uint32_t> TestRow(int32_t width, int32_t seed) {
    std::vector<uint32_t> row(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) {
        uint32_t a = uint32_t((x * 37 + seed * 11) % 300);
        a = a > 255 ? 0 : a;
        if ((x / 5 + seed) % 4 == 0) a = 255;
        row[size_t(x)] = Premul(a, uint32_t(x * 13 + seed) & 255, uint32_t(x * 7) & 255, uint32_t(255 - x) & 255);
    }
    return row;
}

// Under the thread sanitizer, whose checks make the reference loops slow, every fifth combination of case,
// passes and variant runs; as sixteen variants follow each other, the sample rotates over all of them.
#if defined(TVX_TSAN)
constexpr int32_t kBlurSampleEvery = 5;
#else
constexpr int32_t kBlurSampleEvery = 1;
#endif

TEST(BoxBlur, MatchesTheReferenceRowByRow) {
    struct Case {
        double radius;
        int32_t width;
    };
    const Case cases[] = {{0.5, 12}, {1, 12}, {1.5, 12}, {1.5, 16}, {3, 12},  {10, 12},
                          {4.75, 40}, {17.3, 90}, {300, 1000}, {129.5, 600}, {64, 300}, {9, 40}};
    int32_t combination = 0;
    for (const Case& c : cases) {
        for (int32_t passes = 0; passes <= 3; ++passes) {
            for (int32_t variant = 0; variant < 16; ++variant) {
                if (combination++ % kBlurSampleEvery != 0) continue;
                // Plain and vector forms (two or four rows at a time), pixels and alpha bytes, a few rows and
                // more than a group of them.
                const bool alpha = variant & 1;
                MmxFlag flag((variant & 2) != 0);
                Avx2Flag wide((variant & 8) != 0);
                const int32_t rows = variant & 4 ? 19 : 3;
                std::vector<std::vector<uint32_t>> input;
                for (int32_t r = 0; r < rows; ++r) input.push_back(TestRow(c.width, r));
                // Transposed output, prefilled so that unwritten bytes show.
                std::vector<uint8_t> source, out(size_t(c.width) * rows * (alpha ? 1 : 4), 0xAB);
                for (const auto& row : input)
                    for (uint32_t p : row)
                        for (int k = 0; k < (alpha ? 1 : 4); ++k) source.push_back(uint8_t(alpha ? p >> 24 : p >> (8 * k)));
                const int32_t unit = alpha ? 1 : 4;
                const bool ok = alpha ? BoxBlurAlpha(source.data(), c.width, out.data(), rows, c.width, rows, c.radius, passes)
                                      : BoxBlur(source.data(), c.width * 4, out.data(), rows * 4, c.width, rows, c.radius, passes);
                ASSERT_TRUE(ok);
                for (int32_t r = 0; r < rows; ++r) {
                    std::vector<uint32_t> values = input[size_t(r)];
                    if (alpha)
                        for (uint32_t& v : values) v >>= 24;
                    std::vector<uint32_t> expected = RefBlurRow(values, c.radius, passes, alpha);
                    // Without a blur the row is copied transposed whatever the passes; with one, passes 0
                    // writes nothing.
                    const bool writes = passes > 0 || !RefBoxOf(c.radius, c.width, alpha).blurs;
                    for (int32_t x = 0; x < c.width; ++x) {
                        uint32_t got = 0;
                        std::memcpy(&got, out.data() + size_t(r) * unit + size_t(x) * rows * unit, size_t(unit));
                        const uint32_t want = writes ? expected[size_t(x)] : (alpha ? 0xABu : 0xABABABABu);
                        ASSERT_EQ(got, want) << "radius " << c.radius << " width " << c.width << " passes " << passes
                                             << (alpha ? " alpha" : " argb") << " rows " << rows << " row " << r
                                             << " x " << x << " mmx " << filterMmxAvailable
                                             << " avx2 " << filterAvx2Available;
                    }
                }
            }
        }
    }
}

TEST(BoxBlur, AnalyticCases) {
    // A white pixel, radius 3, one pass: m 32, n 1, W 96, so it and its neighbours become 85.
    std::vector<uint32_t> row(16, 0);
    row[7] = 0xFFFFFFFF;
    std::vector<uint32_t> out(16, 1);
    ASSERT_TRUE(BoxBlur(reinterpret_cast<const uint8_t*>(row.data()), 64, reinterpret_cast<uint8_t*>(out.data()), 4,
                        16, 1, 3.0, 1));
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(out[size_t(x)], x >= 6 && x <= 8 ? 0x55555555u : 0u) << x;
    // A uniform row is unchanged by any radius and passes (the edges clamp).
    std::vector<uint32_t> uniform(40, 0x80402010u);
    for (double radius : {1.5, 3.0, 10.0, 20.0, 254.0}) {
        for (int32_t passes : {1, 3}) {
            std::vector<uint32_t> result(40, 0);
            BoxBlur(reinterpret_cast<const uint8_t*>(uniform.data()), 160, reinterpret_cast<uint8_t*>(result.data()),
                    4, 40, 1, radius, passes);
            EXPECT_EQ(result, uniform) << radius << " " << passes;
        }
    }
    // The shapes the rules name.
    RefBox b = RefBoxOf(1.5, 16, false);
    EXPECT_EQ(b.m, 64u);
    EXPECT_EQ(b.f, 16u);
    EXPECT_EQ(b.W, 96u);
    b = RefBoxOf(300, 1000, false);
    EXPECT_EQ(b.m, 1u);
    EXPECT_EQ(b.n, 126u);
    EXPECT_EQ(b.W, 253u);
    // A radius that is not a number copies.
    std::vector<uint32_t> copied(16, 0);
    BoxBlur(reinterpret_cast<const uint8_t*>(row.data()), 64, reinterpret_cast<uint8_t*>(copied.data()), 4, 16, 1,
            std::nan(""), 2);
    EXPECT_EQ(copied, row);
}

TEST(BoxBlur, SubtractRectPieces) {
    Rect pieces[4];
    EXPECT_EQ(SubtractRect(Rect{0, 10, 0, 10}, Rect{-2, 12, -3, 11}, pieces), 4);
    EXPECT_EQ(pieces[0].xmin, -2);
    EXPECT_EQ(pieces[0].xmax, 0);
    EXPECT_EQ(pieces[2].ymin, -3);
    EXPECT_EQ(pieces[2].ymax, 0);
    EXPECT_EQ(pieces[2].xmin, 0);
    EXPECT_EQ(pieces[2].xmax, 10);
    EXPECT_EQ(SubtractRect(Rect{0, 10, 0, 10}, Rect{2, 5, 2, 5}, pieces), 0);
    EXPECT_EQ(SubtractRect(Rect{0, 10, 0, 10}, Rect{20, 25, 2, 5}, pieces), 1);
    EXPECT_EQ(pieces[0].xmin, 20);
}

TEST(BlurFilter, GrowBoundsByQuality) {
    BlurFilter f;
    Rect out;
    f.GrowBounds(Rect{0, 64, 0, 64}, Rect{0, 64, 0, 64}, &out, 1, FilterScale());
    EXPECT_EQ(out.xmin, -2);  // (round(1 x 4 + 1)) >> 1
    f.quality = 3;
    f.GrowBounds(Rect{0, 64, 0, 64}, Rect{0, 64, 0, 64}, &out, 20, FilterScale());
    EXPECT_EQ(out.xmin, -120);  // (round(2.7 x 4 + 1)) >> 1 = 6, in twentieths
    EXPECT_EQ(out.ymax, 64 + 120);
}

// The filter as a cache calls it: the whole source, a destination made for the grown bounds.
std::vector<std::vector<uint32_t>> ExpectedBlur(const OffscreenBuffer& source, int32_t hx, int32_t hy, double ex,
                                                double ey, int32_t quality) {
    const int32_t w = source.width + 2 * hx, hh = source.height + 2 * hy;
    std::vector<std::vector<uint32_t>> grid(size_t(hh), std::vector<uint32_t>(size_t(w), 0));
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x) {
            uint32_t p = Px(source, x, y);
            grid[size_t(y + hy)][size_t(x + hx)] = source.format == SurfaceFormat::Rgb32 ? p | 0xFF000000u : p;
        }
    if (quality == 0 || (ex < 1.00001 && ey < 1.00001)) return grid;
    return RefBlur2D(grid, std::max(ex, 1.0), std::max(ey, 1.0), quality, false);
}

TEST(BlurFilter, ApplyMatchesTheReference) {
  for (bool mmx : {false, true}) {
    MmxFlag flag(mmx);
    struct Case {
        const char* fixture;
        SurfaceFormat format;
        double blurX, blurY;
        int32_t quality;
        double scale;
    };
    const Case cases[] = {
        {"square", SurfaceFormat::Argb32, 4, 4, 1, 1},      {"premultiplied", SurfaceFormat::Argb32, 6.5, 2, 2, 1},
        {"pixel", SurfaceFormat::Argb32, 9, 9, 3, 1},       {"opaque", SurfaceFormat::Rgb32, 3, 5, 1, 1},
        {"ramp", SurfaceFormat::Argb32, 4, 4, 0, 1},        {"square", SurfaceFormat::Argb32, 5, 5, 2, 2},
        {"square", SurfaceFormat::Argb32, 1, 1, 3, 1},
    };
    for (const Case& c : cases) {
        auto source = Fixture(c.fixture, c.format);
        BlurFilter f;
        f.blurX = c.blurX, f.blurY = c.blurY, f.quality = c.quality;
        const Rect whole{0, 64, 0, 64};
        const FilterScale scale{c.scale, c.scale};
        Rect grown;
        f.GrowBounds(whole, whole, &grown, 1, scale);
        auto destination = MakeSurface(grown.Width(), grown.Height(), SurfaceFormat::Argb32, 0x12345678);
        ASSERT_TRUE(f.Apply(source.get(), whole, destination.get(), grown, whole, scale));
        const double ex = (c.blurX - 1) * c.scale + 1, ey = (c.blurY - 1) * c.scale + 1;
        EXPECT_EQ(FirstDifference(*destination, ExpectedBlur(*source, -grown.xmin, -grown.ymin, ex, ey, c.quality)), "")
            << c.fixture << " blur " << c.blurX << "x" << c.blurY << " quality " << c.quality << " scale " << c.scale
            << " mmx " << mmx;
    }
  }
}

}  // namespace
}  // namespace tvx
