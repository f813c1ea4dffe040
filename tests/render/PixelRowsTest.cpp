/*
 * Sends runs of premultiplied four-lane pixels through the row writers into small surfaces and
 * reads them back through the row readers, comparing each format with the loss its depth, dither
 * or palette should cause. Most tests go through a helper that binds a surface to a renderer; a
 * row has to be selected before its writer or reader is called, since those take only a column
 * range. Other tests call the plain and vector routines on the same input and require identical
 * results.
 */
#include "render/PixelRows.h"

#include <gtest/gtest.h>

#include <random>

#include "EdgeListBuilder.h"
#include "TestPalette.h"
#include "host/PlatformContext.h"
#include "render/ScanlineRenderer.h"
#include "render/SharedPalette.h"

namespace tvx {
namespace {

using testing::TestPalette;
using testing::TestSurface;

// Arguments run blue, green, red, alpha, so P(0, 0, 255, 255) is opaque red.
PixelLanes P(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return MakePixelLanes(b, g, r, a); }

// The surface is declared before the renderer, so it is destroyed after the renderer that points
// to it. A palette is only borrowed through raw pointers and must outlive the target.
struct Target {
    TestSurface surface;
    ScanlineRenderer renderer{&GetPlatformContext()};
    Target(int format, int width, int selector = 1, const TestPalette* palette = nullptr) : surface(width, 8, format) {
        renderer.conversionSelector = selector;
        if (palette) {
            renderer.inverseTable = palette->inverse.data();
            renderer.paletteEntries = palette->entries.data();
        }
        // Selector and palette are set before this call, so whatever it works out from them sees
        // the final values.
        renderer.SetTarget(&surface.buffer, nullptr, 1);
    }
    void Write(int row, int x0, const std::vector<PixelLanes>& run) {
        renderer.SelectRow(row);
        // The column range is half-open: run[0] lands on x0 and the last pixel on x0 + size - 1.
        renderer.rowWriter(&renderer, x0, x0 + int(run.size()), run.data());
    }
    std::vector<PixelLanes> Read(int row, int x0, int x1) {
        std::vector<PixelLanes> out(size_t(x1 - x0));
        renderer.SelectRow(row);
        renderer.rowReader(&renderer, x0, x1, out.data());
        return out;
    }
};

std::vector<PixelLanes> RandomPremultiplied(std::mt19937& rng, int count) {
    std::uniform_int_distribution<int> u(0, 255);
    std::vector<PixelLanes> run;
    for (int i = 0; i < count; ++i) {
        const uint32_t a = u(rng) < 60 ? 255 : u(rng);
        // Scaling by a / 255 keeps each colour at or below its alpha, as premultiplied pixels
        // require: 200 at alpha 100 becomes 78. The order in which arguments draw from the
        // generator is up to the compiler, so no test may rely on particular values.
        run.push_back(P(u(rng) * a / 255, u(rng) * a / 255, u(rng) * a / 255, a));
    }
    return run;
}

TEST(PixelRowsTest, TrueColourFormatsRoundTrip) {
    std::mt19937 rng(3);
    const auto run = RandomPremultiplied(rng, 37);
    for (int format : {6, 7, 8}) {
        Target t(format, 40);
        t.Write(2, 3, run);
        const auto back = t.Read(2, 3, 40);
        for (size_t i = 0; i < run.size(); ++i) {
            // Only format 8 stores alpha. Formats 6 and 7 return the premultiplied colour
            // unchanged with alpha 255.
            const PixelLanes expected = format == 8 ? run[i] : WithOpaqueAlpha(run[i]);
            EXPECT_EQ(back[i], expected) << "format " << format << " pixel " << i;
        }
    }
}

TEST(PixelRowsTest, SixteenBitFormatsTruncateOrDither) {
    std::mt19937 rng(4);
    const auto run = RandomPremultiplied(rng, 32);
    for (int format : {4, 5}) {
        for (int selector : {0, 1}) {
            Target t(format, 32, selector);
            for (int row : {0, 1, 2, 3}) {
                t.Write(row, 0, run);
                const auto back = t.Read(row, 0, 32);
                for (int x = 0; x < 32; ++x) {
                    // The run starts at column 0, so x serves both as run index and as dither
                    // column; the pattern repeats every four pixels and rows.
                    const uint32_t d = selector ? kOrderedDither4x4[row & 3][x & 3] : 0;
                    const uint32_t b = LaneBlue(run[x]), g = LaneGreen(run[x]), r = LaneRed(run[x]);
                    uint32_t eb, eg, er;
                    if (format == 4) {
                        // The clamp is needed because 255 + 7 shifts down to 32, one past five
                        // bits. Blue 100 with dither 7 gives 107 >> 3 = 13, which reads back as
                        // 111; undithered it gives 12, which reads back as 95.
                        eb = WidenFiveBits(std::min(31u, (b + d) >> 3));
                        eg = WidenFiveBits(std::min(31u, (g + d) >> 3));
                        er = WidenFiveBits(std::min(31u, (r + d) >> 3));
                    } else {
                        eb = WidenFiveBits(b + d < 255 ? (b + d) >> 3 : 31);
                        // Green has six bits, so its steps are 4 wide instead of 8 and it takes
                        // half the dither.
                        eg = WidenSixBits(g + d / 2 < 255 ? (g + d / 2) >> 2 : 63);
                        er = WidenFiveBits(r + d < 255 ? (r + d) >> 3 : 31);
                    }
                    EXPECT_EQ(back[x], P(eb, eg, er, 255)) << format << "/" << selector << " row " << row << " x " << x;
                }
            }
        }
    }
    // White with dither 7 saturates every channel of 5-6-5.
    Target white(5, 4);
    white.Write(0, 0, {P(255, 255, 255, 255)});
    EXPECT_EQ(white.surface.Pixel16(0, 0), 0xffff);
}

TEST(PixelRowsTest, PaletteTargetsConvertPackAndReadBack) {
    const TestPalette cube = TestPalette::Cube();
    // Nearest: the cell of the colour's top four bits.
    {
        Target t(3, 16, 0, &cube);
        // These colours are entries of the cube, so the nearest match has to return them exactly.
        t.Write(0, 0, {P(0, 0, 255, 255), P(0x99, 0x99, 0x99, 255), P(0x33, 0x66, 0xcc, 255)});
        const auto back = t.Read(0, 0, 3);
        EXPECT_EQ(back[0], P(0, 0, 255, 255));
        EXPECT_EQ(back[1], P(0x99, 0x99, 0x99, 255));
        EXPECT_EQ(back[2], P(0x33, 0x66, 0xcc, 255));
    }
    // Ordered dither: a flat grey between two levels mixes them, and its average comes near it.
    for (int selector : {1, 2}) {
        Target t(3, 64, selector, &cube);
        const PixelLanes grey = P(120, 120, 120, 255);
        double sum = 0;
        int distinct = 0;
        uint32_t first = 0;
        for (int row = 0; row < 8; ++row) {
            t.Write(row, 0, std::vector<PixelLanes>(64, grey));
            const auto back = t.Read(row, 0, 64);
            for (int x = 0; x < 64; ++x) {
                sum += LaneRed(back[x]);
                if (row == 0 && x == 0) first = LaneRed(back[x]);
                distinct += LaneRed(back[x]) != first;
            }
        }
        // With neighbouring levels at 102 and 153, a flat result would miss 120 by 18 or 33, so a
        // tolerance of 8 passes only if both levels are mixed in about the right share.
        EXPECT_NEAR(sum / (64 * 8), 120.0, 8.0) << "selector " << selector;
        EXPECT_GT(distinct, 0) << "selector " << selector;
    }
    // Packed formats write only the pixels of the run.
    for (int format : {0, 1, 2}) {
        const TestPalette bw = TestPalette::BlackWhite(format == 0 ? 2 : 4);
        Target t(format, 40, 0, &bw);
        t.Write(0, 0, std::vector<PixelLanes>(40, P(255, 255, 255, 255)));
        // Pixels 5 to 13 start inside a byte in all three formats. At one bit per pixel they take
        // the last three pixels of the first byte and the first six of the second, so the white
        // neighbours in both must survive.
        t.Write(0, 5, std::vector<PixelLanes>(9, P(0, 0, 0, 255)));
        const auto back = t.Read(0, 0, 40);
        for (int x = 0; x < 40; ++x) {
            const uint32_t expected = x >= 5 && x < 14 ? 0 : 255;
            EXPECT_EQ(LaneRed(back[x]), expected) << "format " << format << " x " << x;
        }
    }
}

// A fresh opaque target is opaque white: white without alpha is no premultiplied pixel, and blend
// modes reading it would give lanes past 255.
TEST(PixelRowsTest, BlankReaderIsOpaqueWhite) {
    PixelLanes out[3];
    // The renderer is null, so this reader has to fill the run without using it.
    BlankRowReader(nullptr, 4, 7, out);
    for (PixelLanes p : out) EXPECT_EQ(p, P(255, 255, 255, 255));
}

// The vector writers give the same bytes as the plain ones.
TEST(PixelRowsTest, VectorWritersMatchPlainWriters) {
    std::mt19937 rng(11);
    PlatformContext& c = GetPlatformContext();
    for (int format : {4, 5, 6, 7, 8}) {
        for (int selector : {0, 1}) {
            for (int length : {1, 2, 3, 7, 8, 33}) {
                const auto run = RandomPremultiplied(rng, length);
                Target plain(format, 48, selector), vector(format, 48, selector);
                for (int row = 0; row < 4; ++row) {
                    plain.renderer.SelectRow(row);
                    vector.renderer.SelectRow(row);
                    // Taking both writers straight from the context's tables runs each one,
                    // whichever the renderer itself would choose.
                    c.rowWriters[format](&plain.renderer, 5, 5 + length, run.data());
                    c.vectorRowWriters[format](&vector.renderer, 5, 5 + length, run.data());
                }
                // Comparing all eight rows, not just the run, also catches a vector writer that
                // stores past either end.
                ASSERT_EQ(0, std::memcmp(plain.surface.buffer.bits, vector.surface.buffer.bits,
                                         size_t(plain.surface.buffer.rowStride) * 8))
                    << "format " << format << " selector " << selector << " length " << length;
            }
        }
    }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// A surface with a shared palette brings its colour cube and inverse table to the renderer.
TEST(PixelRowsTest, SurfacePaletteFeedsThePaletteTables) {
    SharedPalette palette;
    BuildColorCube(&palette.colorTable);
    // The inverse table is derived from the colour table, so the cube must be built first.
    BuildInverseColorTable(palette.colorTable, palette.inverseTable);
    OffscreenBuffer surface(nullptr, 8, 2, SurfaceFormat::Palette8, &palette, 0);
    ScanlineRenderer renderer(&GetPlatformContext());
    renderer.conversionSelector = 0;
    // No palette pointers are set by hand here: SetTarget has to take them from the surface.
    renderer.SetTarget(&surface, nullptr, 1);
    renderer.SelectRow(1);
    const PixelLanes red = MakePixelLanes(0, 0, 255, 255);
    renderer.rowWriter(&renderer, 2, 3, &red);
    EXPECT_EQ(surface.bits[surface.rowStride + 2], 5);  // the cube's pure red
    PixelLanes back;
    renderer.rowReader(&renderer, 2, 3, &back);
    // The mask leaves the top 16 bits, the alpha lane, out of the comparison.
    EXPECT_EQ(back & 0xffffffffffffull, red & 0xffffffffffffull);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(PixelRowsTest, VectorReadersMatchPlainReaders) {
    std::mt19937 rng(8);
    PlatformContext plain, vector;
    InstallRowAccess(plain, false);
    InstallRowAccess(vector, true);
    for (int format : {7, 8}) {
        TestSurface surface(41, 1, format);
        // Random bytes also fill the byte format 7 doesn't use for colour, so readers that treat
        // it differently would disagree.
        for (int i = 0; i < surface.buffer.rowStride; ++i) surface.buffer.bits[i] = uint8_t(rng());
        ScanlineRenderer renderer(&GetPlatformContext());
        renderer.SetTarget(&surface.buffer, nullptr, 1);
        renderer.SelectRow(0);
        for (int x0 : {0, 1, 6}) {
            // Both vectors start zeroed and keep zeros past 41 - x0 pixels, so comparing them
            // whole also reveals a reader that writes too far.
            std::vector<PixelLanes> a(41), b(41);
            plain.rowReaders[format](&renderer, x0, 41, a.data());
            vector.rowReaders[format](&renderer, x0, 41, b.data());
            EXPECT_EQ(a, b) << format << " from " << x0;
        }
    }
}

}  // namespace
}  // namespace tvx
