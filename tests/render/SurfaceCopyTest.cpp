/*
 * Copies rectangles between surfaces of different pixel formats and row orders, and checks the
 * result pixel by pixel. Clipping comes first: the source, the target and an optional mask each
 * shrink the rectangle, and the part written is reported back. The remaining pixels are then
 * converted, blended, dithered or moved as the formats and flags require. The helpers here compute
 * pixel addresses on their own, so an addressing error in the copy cannot hide itself. Several
 * tests also check that the surfaces end up unlocked.
 */
#include "render/SurfaceCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "host/OffscreenBuffer.h"
#include "render/PixelFormat.h"

namespace tvx {
namespace {

using F = SurfaceFormat;

// A final argument of 4 stores the bottom row first in memory, and 0 stores the top row first.
std::unique_ptr<OffscreenBuffer> MakeSurface(F format, int w, int h, bool bottomUp) {
    return std::make_unique<OffscreenBuffer>(nullptr, w, h, format, nullptr, bottomUp ? 4u : 0u);
}

// Pixel address computed here, not by the code under test.
uint8_t* At(OffscreenBuffer& s, int x, int y) {
    // In a bottom-up surface 4 rows high, image row 1 is stored as row 2.
    const int row = s.bottomUp ? s.height - 1 - y : y;
    return s.bits + row * s.rowStride + x * GetBytesPerPixel(s.format);
}
uint32_t Get32(OffscreenBuffer& s, int x, int y) {
    uint32_t v;
    // memcpy reads the pixel without any demand on alignment or pointer type.
    std::memcpy(&v, At(s, x, y), 4);
    return v;
}
void Set32(OffscreenBuffer& s, int x, int y, uint32_t v) { std::memcpy(At(s, x, y), &v, 4); }
// Joins two bytes with the low one first, whatever the byte order of the machine.
uint32_t Get16(OffscreenBuffer& s, int x, int y) { return At(s, x, y)[0] | At(s, x, y)[1] << 8; }

Rect MakeRect(int x0, int y0, int x1, int y1) {
    Rect r;
    r.SetFromCorners(x0, y0, x1, y1);
    return r;
}

void Fill(OffscreenBuffer& s, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            // At least half of the pixels are opaque on average. Each colour byte is drawn from 0
            // to a, so it never exceeds alpha and the pixel is valid premultiplied data.
            const uint32_t a = rng() % 2 ? 255 : rng() % 256;
            Set32(s, x, y, a << 24 | (rng() % (a + 1)) << 16 | (rng() % (a + 1)) << 8 | (rng() % (a + 1)));
        }
}

TEST(SurfaceCopy, PixelAddressCountsBottomUpRowsFromTheEnd) {
    auto top = MakeSurface(F::Rgb24, 5, 4, false);
    auto bottom = MakeSurface(F::Rgb24, 5, 4, true);
    int32_t step = 0;
    // Two pixels of 3 bytes make the 6. The step is what leads to the next image row down, so it
    // is negative for a bottom-up surface.
    EXPECT_EQ(GetPixelAddress(*top, Point{2, 1}, &step), top->bits + 6 + top->rowStride);
    EXPECT_EQ(step, top->rowStride);
    EXPECT_EQ(top->rowStride, 16);  // 15 bytes rounded up to a multiple of 4
    EXPECT_EQ(GetPixelAddress(*bottom, Point{2, 1}, &step), bottom->bits + 6 + 2 * bottom->rowStride);
    EXPECT_EQ(step, -bottom->rowStride);
    // The step may be left out by passing null.
    EXPECT_EQ(GetPixelAddress(*bottom, Point{0, 0}, nullptr), bottom->bits + 3 * bottom->rowStride);
}

TEST(SurfaceCopy, ClipCopyRectsMovesTheOtherRectangleInProportion) {
    auto a = MakeSurface(F::Argb32, 10, 10, false);
    auto b = MakeSurface(F::Argb32, 100, 100, false);
    // The first rectangle loses half its width to the surface: so does the second.
    Rect first = MakeRect(0, 0, 20, 10), second = MakeRect(40, 0, 50, 10);
    ASSERT_TRUE(ClipCopyRects(*a, *b, &first, &second));
    EXPECT_EQ(first.xmax, 10);
    EXPECT_EQ(second.xmin, 40);
    EXPECT_EQ(second.xmax, 45);
    // Clipping the second moves the first back.
    first = MakeRect(-5, 0, 5, 10);
    second = MakeRect(92, 0, 102, 10);
    ASSERT_TRUE(ClipCopyRects(*a, *b, &first, &second));
    EXPECT_EQ(first.xmin, 0);
    EXPECT_EQ(first.xmax, 3);
    EXPECT_EQ(second.xmin, 97);
    EXPECT_EQ(second.xmax, 100);
    // Nothing of the second left after the first's clip: false.
    first = MakeRect(-5, 0, 5, 10);
    // Dropping the left half of the first moves the second to start at 100, just past the last
    // column of its surface.
    second = MakeRect(95, 0, 105, 10);
    EXPECT_FALSE(ClipCopyRects(*a, *b, &first, &second));
}

TEST(SurfaceCopy, SourceRectangleStartingOutsideCopiesWhatExists) {
    auto src = MakeSurface(F::Argb32, 20, 20, true);
    auto dst = MakeSurface(F::Argb32, 30, 30, false);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) Set32(*src, x, y, 0xFF000000u | uint32_t(y) << 8 | uint32_t(x));
    Rect written;
    ASSERT_TRUE(CopySurfacePixels(*src, *dst, MakeRect(-5, -5, 5, 5), Point{10, 10}, nullptr, nullptr, false, &written));
    // The 5 rows and columns before the source's origin are skipped, and the target moves by the
    // same amount: 10 + 5 = 15.
    EXPECT_EQ(written.xmin, 15);
    EXPECT_EQ(written.ymin, 15);
    EXPECT_EQ(written.xmax, 20);
    EXPECT_EQ(written.ymax, 20);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool inside = x >= 15 && x < 20 && y >= 15 && y < 20;
            // Outside the written area the check expects 0, the value a new surface starts with.
            const uint32_t expected = inside ? 0xFF000000u | uint32_t(y - 15) << 8 | uint32_t(x - 15) : 0;
            ASSERT_EQ(Get32(*dst, x, y), expected) << x << "," << y;
        }
    // Nothing inside either surface: nothing copied, nothing reported.
    EXPECT_FALSE(CopySurfacePixels(*src, *dst, MakeRect(-10, -10, -1, -1), Point{0, 0}, nullptr, nullptr, false, &written));
    // The rectangle still held the earlier result, so a failed copy has to empty it.
    EXPECT_TRUE(written.IsEmpty());
    EXPECT_FALSE(CopySurfacePixels(*src, *dst, MakeRect(0, 0, 5, 5), Point{30, 0}, nullptr, nullptr, false, &written));
}

TEST(SurfaceCopy, PairsWithoutConverterCopyNothing) {
    auto src = MakeSurface(F::Rgb555, 4, 4, true);
    auto dst = MakeSurface(F::Palette8, 4, 4, true);
    std::memset(src->bits, 0x55, size_t(src->rowStride * 4));
    EXPECT_FALSE(CopySurfacePixels(*src, *dst, MakeRect(0, 0, 4, 4), Point{0, 0}, nullptr, nullptr, false, nullptr));
    for (int i = 0; i < dst->rowStride * 4; ++i) ASSERT_EQ(dst->bits[i], 0);
    // A refused copy must leave no surface locked.
    EXPECT_EQ(src->lockCount, 0);
    EXPECT_EQ(dst->lockCount, 0);
}

TEST(SurfaceCopy, OpaqueSourceOntoPremultipliedTargetIsOpaque) {
    auto src = MakeSurface(F::Rgb32, 6, 5, true);
    auto dst = MakeSurface(F::Argb32, 6, 5, true);
    // Fills the unused fourth byte with varied values too, so a copy that passed it on as alpha
    // would be caught.
    for (int i = 0; i < src->rowStride * 5; ++i) src->bits[i] = uint8_t(i * 7);
    ASSERT_TRUE(CopySurfacePixels(*src, *dst, MakeRect(0, 0, 6, 5), Point{0, 0}, nullptr, nullptr, false, nullptr));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(Get32(*dst, x, y), Get32(*src, x, y) | 0xFF000000u);
}

// Every destination format, written through a copy at an offset and read back: 16-bit
// targets carry the dither of their own rows and columns.
TEST(SurfaceCopy, EveryTargetFormatWithItsDither) {
    const uint32_t colour = 0xFF6A3C91u;  // r 0x6a, g 0x3c, b 0x91
    const int b = 0x91, g = 0x3c, r = 0x6a;
    for (F format : {F::Rgb555, F::Rgb565, F::Rgb24, F::Rgb32, F::Argb32}) {
        for (bool bottomUp : {false, true}) {
            // The source has the opposite row order to the target, so each pass also flips the
            // rows in memory.
            auto src = MakeSurface(F::Rgb32, 8, 8, !bottomUp);
            auto dst = MakeSurface(format, 12, 12, bottomUp);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) Set32(*src, x, y, colour);
            // The offset (3, 2) is not a multiple of 4 in either direction, so a dither taken from
            // source positions would be out of step with the target.
            ASSERT_TRUE(CopySurfacePixels(*src, *dst, MakeRect(0, 0, 8, 8), Point{3, 2}, nullptr, nullptr, false, nullptr));
            // Read back through a copy to 32 bits (24-bit has no converter back: read its bytes).
            auto back = MakeSurface(F::Argb32, 12, 12, false);
            if (format == F::Rgb24) {
                for (int y = 0; y < 12; ++y)
                    for (int x = 0; x < 12; ++x) {
                        const uint8_t* p = At(*dst, x, y);
                        Set32(*back, x, y, uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
                    }
            } else {
                // Passing true copies the pixels as they are instead of blending them.
                ASSERT_TRUE(CopySurfacePixels(*dst, *back, MakeRect(0, 0, 12, 12), Point{0, 0}, nullptr, nullptr, true, nullptr));
            }
            for (int y = 2; y < 10; ++y) {
                for (int x = 3; x < 11; ++x) {
                    // The pattern repeats every 4 pixels and is indexed by target row and column.
                    // In 565, green gets half the dither because it loses 2 bits where the other
                    // channels lose 3.
                    const int d = kOrderedDither4x4[y & 3][x & 3];
                    if (format == F::Rgb555) {
                        ASSERT_EQ(Get16(*dst, x, y), uint32_t(((r + d) >> 3) << 10 | ((g + d) >> 3) << 5 | (b + d) >> 3));
                    } else if (format == F::Rgb565) {
                        ASSERT_EQ(Get16(*dst, x, y), uint32_t(((r + d) >> 3) << 11 | ((g + d / 2) >> 2) << 5 | (b + d) >> 3));
                    }
                    const uint32_t read = Get32(*back, x, y);
                    // Converting to 5 or 6 bits after adding the dither moves a channel away from
                    // its original value, while the other formats keep all 8 bits.
                    const int tolerance = format == F::Rgb555 || format == F::Rgb565 ? 15 : 0;
                    EXPECT_NEAR(int(read & 0xff), b, tolerance);
                    EXPECT_NEAR(int((read >> 8) & 0xff), g, tolerance);
                    EXPECT_NEAR(int((read >> 16) & 0xff), r, tolerance);
                    // The 24-bit pixels were gathered by hand above with a zero top byte, so their
                    // alpha says nothing.
                    if (format != F::Rgb24) {
                        EXPECT_EQ(read >> 24, 255u);
                    }
                }
            }
        }
    }
}

TEST(SurfaceCopy, BlendsPremultipliedSourcesUnlessToldNotTo) {
    auto src = MakeSurface(F::Argb32, 16, 16, true);
    auto dst = MakeSurface(F::Argb32, 16, 16, true);
    Fill(*src, 1);
    Fill(*dst, 2);
    auto copy = MakeSurface(F::Argb32, 16, 16, true);
    // Blending overwrites the target, so its earlier pixels are kept here for computing the
    // expected result.
    auto snapshot = MakeSurface(F::Argb32, 16, 16, true);
    std::memcpy(copy->bits, dst->bits, size_t(dst->rowStride * 16));
    std::memcpy(snapshot->bits, dst->bits, size_t(dst->rowStride * 16));
    ASSERT_TRUE(CopySurfacePixels(*src, *dst, MakeRect(0, 0, 16, 16), Point{0, 0}, nullptr, nullptr, false, nullptr));
    ASSERT_TRUE(CopySurfacePixels(*src, *copy, MakeRect(0, 0, 16, 16), Point{0, 0}, nullptr, nullptr, true, nullptr));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(Get32(*copy, x, y), Get32(*src, x, y));
            const uint32_t s = Get32(*src, x, y), out = Get32(*dst, x, y), a = s >> 24;
            const uint32_t under = Get32(*snapshot, x, y);
            // A premultiplied pixel with zero alpha has zero colour as well, so it must leave the
            // target exactly as it was.
            if (a == 0) {
                EXPECT_EQ(out, under);
                continue;
            }
            // Within one step of the exact premultiplied over: s + d x (255 - a) / 255.
            for (int k = 0; k < 32; k += 8) {
                // The loop covers alpha as well as the colours. With a source byte of 100, alpha
                // 128 and 200 underneath, the exact value is 100 + 200 x 127 / 255, about 199.6.
                const double exact = ((s >> k) & 0xff) + ((under >> k) & 0xff) * (255.0 - a) / 255.0;
                EXPECT_NEAR(double((out >> k) & 0xff), exact, 1.0) << x << "," << y;
            }
        }
}

TEST(SurfaceCopy, AlphaMaskScalesTheSourceAndClipsTheCopy) {
    auto src = MakeSurface(F::Rgb32, 8, 8, true);
    auto dst = MakeSurface(F::Argb32, 8, 8, true);
    auto mask = MakeSurface(F::Argb32, 6, 6, true);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) Set32(*src, x, y, 0x00C08040u);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) Set32(*mask, x, y, uint32_t(x * 51) << 24);
    Rect written;
    // The mask starts at (2, 0): only 4 columns of it exist, so only 4 are copied.
    const Point maskPoint{2, 0};
    ASSERT_TRUE(CopySurfacePixels(*src, *dst, MakeRect(0, 0, 8, 8), Point{0, 0}, mask.get(), &maskPoint, false, &written));
    EXPECT_EQ(written.xmin, 0);
    EXPECT_EQ(written.xmax, 4);
    EXPECT_EQ(written.ymax, 6);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Copy column x reads mask column x + 2, so the alphas used are 102, 153, 204 and 255.
            // At 102 the red byte 0xC0 becomes 192 x 102 >> 8 = 76. Full alpha is kept apart
            // because 255 x 255 >> 8 would give only 254. The target starts at zero, so nothing is
            // added from underneath.
            const uint32_t a = x < 4 && y < 6 ? uint32_t((x + 2) * 51) : 0;
            // Every byte of the opaque source pixel times a >> 8, alpha included.
            const uint32_t expected = a == 0     ? 0
                                      : a == 255 ? 0xFFC08040u
                                                 : (255 * a >> 8) << 24 | (0xC0 * a >> 8) << 16 | (0x80 * a >> 8) << 8 |
                                                       (0x40 * a >> 8);
            ASSERT_EQ(Get32(*dst, x, y), expected) << x << "," << y;
        }
    EXPECT_EQ(mask->lockCount, 0);
    // A source with no way into 32-bit form cannot go through a mask.
    auto bgr = MakeSurface(F::Rgb24, 8, 8, true);
    EXPECT_FALSE(CopySurfacePixels(*bgr, *dst, MakeRect(0, 0, 8, 8), Point{0, 0}, mask.get(), &maskPoint, false, nullptr));
    // A mask that is not 32-bit cannot be read as one.
    auto narrow = MakeSurface(F::Rgb565, 8, 8, true);
    EXPECT_FALSE(CopySurfacePixels(*src, *dst, MakeRect(0, 0, 8, 8), Point{0, 0}, narrow.get(), &maskPoint, false, nullptr));
}

TEST(SurfaceCopy, OverlappingCopyWithinOneSurface) {
    for (bool bottomUp : {false, true}) {
        // The shifts go both ways in rows and columns. Where the areas overlap, the copy must read
        // pixels before it overwrites them, which takes a different order for each direction.
        for (auto [dx, dy] : {std::pair{2, 3}, std::pair{-3, -2}, std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, -1}}) {
            auto s = MakeSurface(F::Rgb32, 12, 10, bottomUp);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 12; ++x) Set32(*s, x, y, uint32_t(y * 100 + x));
            auto before = MakeSurface(F::Rgb32, 12, 10, bottomUp);
            std::memcpy(before->bits, s->bits, size_t(s->rowStride * 10));
            ASSERT_TRUE(CopySurfacePixels(*s, *s, MakeRect(3, 3, 9, 8), Point{3 + dx, 3 + dy}, nullptr, nullptr, false, nullptr));
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 12; ++x) {
                    const bool inside = x >= 3 + dx && x < 9 + dx && y >= 3 + dy && y < 8 + dy;
                    // Inside the moved area the pixel comes from the state before the copy, at the
                    // position shifted back. Everywhere else it is unchanged.
                    const uint32_t expected = inside ? Get32(*before, x - dx, y - dy) : Get32(*before, x, y);
                    ASSERT_EQ(Get32(*s, x, y), expected) << bottomUp << " " << dx << "," << dy << " at " << x << "," << y;
                }
        }
    }
}

TEST(SurfaceCopy, LargeCopiesTakeTheFastPath) {
    auto src = MakeSurface(F::Rgb565, 300, 120, true);
    auto dst = MakeSurface(F::Rgb565, 301, 121, true);
    std::mt19937 rng(4);
    for (int i = 0; i < src->rowStride * 120; ++i) src->bits[i] = uint8_t(rng());
    // The target is one pixel larger each way and is written from (1, 1), so its rows have a
    // different stride and start 2 bytes in.
    ASSERT_TRUE(CopySurfacePixels(*src, *dst, MakeRect(0, 0, 300, 120), Point{1, 1}, nullptr, nullptr, false, nullptr));
    // 300 pixels of 2 bytes make the 600 compared. Row padding is left out.
    for (int y = 0; y < 120; ++y) ASSERT_EQ(std::memcmp(At(*dst, 1, y + 1), At(*src, 0, y), 600), 0) << y;
}

TEST(SurfaceCopy, SurfaceWithoutPixelsIsLeftAlone) {
    auto src = MakeSurface(F::Argb32, 4, 4, true);
    // A surface of zero size has no pixels to write, so the copy must report false and leave the
    // source unlocked.
    OffscreenBuffer empty(nullptr, 0, 0, F::Argb32, nullptr, 4);
    EXPECT_FALSE(CopySurfacePixels(*src, empty, MakeRect(0, 0, 4, 4), Point{0, 0}, nullptr, nullptr, false, nullptr));
    EXPECT_EQ(src->lockCount, 0);
}

}  // namespace
}  // namespace tvx
