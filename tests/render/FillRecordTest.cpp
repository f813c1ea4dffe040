/*
 * Checks the pixels a solid fill leaves on surfaces from 1 to 32 bits deep, and when its prepared
 * payload is made and dropped. Most tests build a SolidTarget, which ties a surface, a renderer
 * and one fill together, paint a span on each row and read the pixels back. The fill must be
 * prepared and a row selected before a painter runs. Other tests call the pattern builder and the
 * span writers directly, to check bit layout and to compare the plain and vector versions.
 */
#include "render/FillRecord.h"

#include <gtest/gtest.h>

#include "EdgeListBuilder.h"
#include "TestPalette.h"
#include "core/Rect.h"
#include "host/PlatformContext.h"
#include "render/PixelRows.h"
#include "render/ScanlineRenderer.h"

namespace tvx {
namespace {

using testing::TestPalette;
using testing::TestSurface;

// The fill is declared last and holds a pointer to the renderer, so it is released and destroyed
// while the renderer and surface still exist.
struct SolidTarget {
    TestSurface surface;
    ScanlineRenderer renderer{&GetPlatformContext()};
    FillRecord fill;
    SolidTarget(int format, int width, int height, PixelLanes color, const TestPalette* palette = nullptr,
                int ditherMode = 1)
        : surface(width, height, format) {
        // These are borrowed pointers, so the palette must outlive this object. Targets that store
        // packed colours pass none.
        if (palette) {
            renderer.inverseTable = palette->inverse.data();
            renderer.paletteEntries = palette->entries.data();
        }
        renderer.solidDitherMode = ditherMode;
        renderer.SetTarget(&surface.buffer, nullptr, 1);
        fill.Init(&renderer);
        fill.SetKind(kFillSolid);
        fill.color = color;
    }
    ~SolidTarget() { fill.Release(); }
    // The span is half-open: x0 is painted and x1 is not. Calling Prepare again keeps a payload
    // already made, so a colour changed in between has no effect until ReleasePaint.
    void PaintRows(int x0, int x1) {
        fill.Prepare();
        for (int y = 0; y < surface.buffer.height; ++y) {
            renderer.SelectRow(y);
            fill.directPainter(&fill, x0, x1);
        }
    }
    // Returns the red level of the colour read back, not the stored palette index; on the black
    // and white palette that is 0 or 255.
    uint32_t Index(int x, int y) {
        PixelLanes p;
        renderer.SelectRow(y);
        renderer.rowReader(&renderer, x, x + 1, &p);
        return LaneRed(p);
    }
};

// Mid grey on a 1-bit target: level (384 + 3) / 48 = 8, the checkerboard 0x5a5a.
TEST(FillRecordTest, MidGreyOnOneBitTargetIsACheckerboard) {
    const TestPalette bw = TestPalette::BlackWhite();
    // The span from 3 to 35 starts and ends inside a byte, so the writer must keep the
    // neighbouring bits at both ends.
    SolidTarget t(0, 37, 4, MakePixelLanes(128, 128, 128, 255), &bw);
    t.PaintRows(3, 35);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 37; ++x) {
            const bool inside = x >= 3 && x < 35;
            // 0x5a5a: rows 0101, 1010, 0101, 1010; a set bit is black.
            const bool black = ((0x5a5a >> (15 - 4 * y - (x & 3))) & 1) != 0;
            // At (3, 0) the shift is 12 and the low bit of 0x5 is set, so the pixel is black; at
            // (4, 0) the shift is 15 and it is white. Untouched pixels also read 0, so only the
            // white ones show where painting reached.
            EXPECT_EQ(t.Index(x, y), inside ? (black ? 0u : 255u) : 0u) << x << "," << y;
        }
    }
}

TEST(FillRecordTest, PaletteSolidsDitherOnlyWhenNeeded) {
    const TestPalette cube = TestPalette::Cube();
    // An entry of the palette is written as it is.
    {
        SolidTarget t(3, 16, 4, MakePixelLanes(0x33, 0x99, 0xcc, 255), &cube);
        t.PaintRows(0, 16);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x) EXPECT_EQ(t.surface.Row(y)[x], t.surface.Row(0)[0]);
        // MakePixelLanes takes blue first, so 0xcc is red, which is the third byte of a four-byte
        // palette entry.
        EXPECT_EQ(cube.entries[4 * t.surface.Row(0)[0] + 2], 0xcc);
    }
    // Between two levels the pattern mixes the nearest entry and its mirror image, and the
    // average lands near the colour. 4-bit and 8-bit targets agree on the pattern.
    const TestPalette greys = TestPalette::GreyRamp(16);
    for (int format : {2, 3}) {
        SolidTarget t(format, 16, 4, MakePixelLanes(0x80, 0x80, 0x80, 255), format == 2 ? &greys : &cube);
        t.PaintRows(0, 16);
        double sum = 0;
        int distinct = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x) {
                sum += t.Index(x, y);
                // Counts pixels that differ from the first. Without it, a flat fill with a level
                // within 20 of 128 would pass the average check over the 64 pixels.
                distinct += t.Index(x, y) != t.Index(0, 0);
            }
        EXPECT_GT(distinct, 0);
        EXPECT_NEAR(sum / 64, 128.0, 20.0) << format;
    }
    // Dither mode 0: one index for the whole span.
    SolidTarget flat(3, 8, 2, MakePixelLanes(0x80, 0x80, 0x80, 255), &cube, 0);
    flat.PaintRows(0, 8);
    // Row 1 is compared with the first pixel of row 0, so a change by row or by column would fail.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(flat.surface.Row(1)[x], flat.surface.Row(0)[0]);
}

TEST(FillRecordTest, PackedSolidsForSixteenToThirtyTwoBits) {
    // The three channels differ, so a swapped order shows up in the packed value.
    const PixelLanes c = MakePixelLanes(0x1f, 0x7c, 0xe3, 255);
    {
        SolidTarget t(4, 9, 2, c);
        t.PaintRows(1, 8);
        // Five bits a channel: 0x7000 for red, 0x1e0 for green and 3 for blue make 0x71e3. Pixels
        // 0 and 8 lie outside the span and stay 0.
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(t.surface.Pixel16(x, 1), x >= 1 && x < 8 ? ((0xe3 & 0xf8) << 7) | ((0x7c & 0xf8) << 2) | (0x1f >> 3) : 0);
    }
    {
        SolidTarget t(5, 9, 2, c);
        t.PaintRows(0, 9);
        // Green keeps six bits here: 0xe000, 0x3e0 and 3 make 0xe3e3.
        EXPECT_EQ(t.surface.Pixel16(4, 0), ((0xe3 & 0xf8) << 8) | ((0x7c & 0xfc) << 3) | (0x1f >> 3));
    }
    {
        SolidTarget t(6, 5, 1, c);
        t.PaintRows(1, 4);
        // Three bytes a pixel, blue first. Bytes 3 to 5 are pixel 1, byte 9 starts pixel 3, and
        // byte 12 starts pixel 4, just past the span.
        const uint8_t* row = t.surface.Row(0);
        EXPECT_EQ(row[3], 0x1f);
        EXPECT_EQ(row[4], 0x7c);
        EXPECT_EQ(row[5], 0xe3);
        EXPECT_EQ(row[9], 0x1f);
        EXPECT_EQ(row[12], 0);
    }
    {
        SolidTarget t(8, 5, 1, c);
        t.PaintRows(0, 5);
        EXPECT_EQ(t.surface.Pixel32(4, 0), 0xffe37c1fu);
    }
}

// Dither mode 2 goes through the row writer, which dithers 16-bit targets pixel by pixel.
TEST(FillRecordTest, DitherModeTwoPaintsThroughTheRowWriter) {
    SolidTarget t(5, 8, 4, MakePixelLanes(100, 100, 100, 255), nullptr, 2);
    t.PaintRows(0, 8);
    // This mode makes no payload, yet directPainter still has to paint.
    EXPECT_EQ(t.fill.prepared, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint32_t d = kOrderedDither4x4[y & 3][x & 3];
            // The mask takes the blue bits. 100 is 12 x 8 + 4, so a threshold below 4 gives level
            // 12 and one from 4 to 11 gives 13.
            EXPECT_EQ(t.surface.Pixel16(x, y) & 0x1f, (100 + d) >> 3) << x << "," << y;
        }
}

TEST(FillRecordTest, PreparedOnceUntilReleased) {
    SolidTarget t(8, 4, 1, MakePixelLanes(1, 2, 3, 255));
    t.fill.Prepare();
    EXPECT_EQ(t.fill.prepared, 1);
    EXPECT_EQ(t.fill.cachedKey, kNoCachedPixel);
    // The payload already holds the first colour, so this change must not show in the next paint.
    t.fill.color = MakePixelLanes(9, 9, 9, 255);
    t.PaintRows(0, 4);
    EXPECT_EQ(t.surface.Pixel32(0, 0), 0xff030201u);  // the payload made first
    // Dropping the payload makes the next Prepare build one from the current colour.
    t.fill.ReleasePaint();
    t.PaintRows(0, 4);
    EXPECT_EQ(t.surface.Pixel32(0, 0), 0xff090909u);
}

TEST(FillRecordTest, WithoutATargetNothingIsPrepared) {
    ScanlineRenderer renderer(&GetPlatformContext());
    FillRecord fill;
    fill.Init(&renderer);
    fill.SetKind(kFillSolid);
    fill.Prepare();
    EXPECT_EQ(fill.prepared, 0);
    fill.directPainter(&fill, 0, 10);  // does nothing, safely
    Rect* bounds = fill.GetEdgeBounds();
    ASSERT_NE(bounds, nullptr);
    EXPECT_TRUE(bounds[0].IsEmpty());
    EXPECT_TRUE(bounds[1].IsEmpty());
    // A second call returns the same array, not a new one.
    EXPECT_EQ(fill.GetEdgeBounds(), bounds);
    fill.Release();
}

TEST(FillRecordTest, SolidPatternRotatesWithTheOrigin) {
    uint8_t payload[64];
    // Row 0 of 0x8000 has only column 0 set; origin 1 moves it to column 3.
    BuildSolidPattern(payload, 0x8000, 1, 7, 2, SurfaceFormat::Palette8);
    EXPECT_EQ(payload[0], 2);
    EXPECT_EQ(payload[3], 7);
    EXPECT_EQ(payload[7], 7);
    EXPECT_EQ(payload[16], 2);
    BuildSolidPattern(payload, 0x8000, 0, 1, 0, SurfaceFormat::Palette1);
    // Row 0 is 1000 in bits; two repeats fill the byte as 10001000.
    EXPECT_EQ(payload[0], 0x88);
    BuildSolidPattern(payload, 0xa000, 0, 0xc, 0x3, SurfaceFormat::Palette4);
    // Row 0 is 1010, so 0xc and 0x3 alternate, with the left pixel in the high half of the byte.
    EXPECT_EQ(payload[0], 0xc3);
    EXPECT_EQ(payload[1], 0xc3);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(FillRecordTest, VectorSolidSpanWriterMatchesPlain) {
    SpanPainter plain[kDestinationFormatCount], vector[kDestinationFormatCount];
    InstallSolidSpanWriters(plain, false);
    InstallSolidSpanWriters(vector, true);
    for (int format : {7, 8}) {
        for (int x0 : {0, 3}) {
            for (int x1 : {3, 4, 11, 37}) {
                // Skips the empty span 3..3, which has no last pixel to check.
                if (x1 <= x0) continue;
                SolidTarget a(format, 40, 1, MakePixelLanes(9, 99, 199, 255)), b(format, 40, 1, MakePixelLanes(9, 99, 199, 255));
                // The writers are called directly here, without PaintRows, so the payload and the
                // row must be set up by hand.
                a.fill.Prepare();
                b.fill.Prepare();
                a.renderer.SelectRow(0);
                b.renderer.SelectRow(0);
                plain[format](&a.fill, x0, x1);
                vector[format](&b.fill, x0, x1);
                // 160 bytes is the whole row of 40 four-byte pixels, so a stray write outside the
                // span is caught too.
                EXPECT_EQ(0, std::memcmp(a.surface.buffer.bits, b.surface.buffer.bits, 160)) << x0 << ".." << x1;
                EXPECT_EQ(a.surface.Pixel32(x1 - 1, 0), 0xffc76309u);
                // The first pixel after the span must still be 0. The guard on 40 keeps the read
                // inside the row.
                EXPECT_EQ(a.surface.Pixel32(x1 < 40 ? x1 : 0, 0), x1 < 40 ? 0u : (x0 == 0 ? 0xffc76309u : 0u));
            }
        }
    }
}

}  // namespace
}  // namespace tvx
