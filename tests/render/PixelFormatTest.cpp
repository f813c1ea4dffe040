/*
 * Checks the packed-colour helpers and raster lookup tables against values the test works out
 * itself or fixed cases at the limits. Premultiplying rounds to nearest, while unpremultiplying
 * drops fractions, so the two don't undo each other exactly. The last test builds the tables into
 * a platform context and compares the weights with a separately filled copy.
 */
#include "render/PixelFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "host/PlatformContext.h"
#include "render/RasterTables.h"

namespace tvx {
namespace {

TEST(PixelFormat, BitCountsAndBytesPerPixel) {
    const int32_t bits[] = {1, 2, 4, 8, 16, 16, 24, 32, 32, 32};
    const int32_t bytes[] = {0, 0, 0, 1, 2, 2, 3, 4, 4, 0};
    for (int f = 0; f <= 9; ++f) {
        EXPECT_EQ(GetFormatBitCount(SurfaceFormat(f)), bits[f]) << f;
        EXPECT_EQ(GetBytesPerPixel(SurfaceFormat(f)), bytes[f]) << f;
    }
    EXPECT_EQ(GetBytesPerPixel(SurfaceFormat(12)), 0);
}

TEST(PixelFormat, ChannelWidening) {
    for (uint32_t v = 0; v < 32; ++v) {
        // 8v + 7, except that 0 is black and 12 and 28 read like 11 and 27.
        uint32_t expected = v == 0 ? 0 : 8 * v + 7;
        if (v == 12 || v == 28) expected = 8 * (v - 1) + 7;
        EXPECT_EQ(WidenFiveBits(v), expected) << v;
    }
    EXPECT_EQ(WidenFiveBits(12), 0x5Fu);
    EXPECT_EQ(WidenFiveBits(28), 0xDFu);
    EXPECT_EQ(WidenSixBits(0), 0u);
    for (uint32_t g = 1; g < 64; ++g) EXPECT_EQ(WidenSixBits(g), g * 4 + 3);
}

TEST(PixelFormat, PremultiplyRoundsToNearest) {
    EXPECT_EQ(PremultiplyColor(0xFF808080u, 128), 0x80404040u);
    EXPECT_EQ(PremultiplyColor(0x12345678u, 0), 0u);
    // Alpha 255 hands the colour back whole, top byte 0x12 included; for smaller alphas the top
    // byte becomes the alpha argument.
    EXPECT_EQ(PremultiplyColor(0x12345678u, 255), 0x12345678u);
    // Every byte is round(byte x alpha / 255).
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t c = 0; c < 256; ++c) {
            const uint32_t expected = uint32_t(std::floor(c * a / 255.0 + 0.5));
            // The top byte is 255 because alpha 255 leaves it as it was. The complement in the
            // second byte lets a carry out of that channel show up in the third.
            const uint32_t color = c | (255 - c) << 8 | c << 16 | 255u << 24;
            const uint32_t p = PremultiplyColor(color, a);
            ASSERT_EQ(p & 0xff, expected) << c << " " << a;
            ASSERT_EQ((p >> 16) & 0xff, expected);
            ASSERT_EQ(p >> 24, a);
        }
    }
}

TEST(PixelFormat, UnpremultiplyInvertsWithinOneStep) {
    // 64 x 255 / 128 is 127.5 and comes out as 127 (0x7F), so 0x80 premultiplied by 128 doesn't
    // return as 0x80.
    EXPECT_EQ(UnpremultiplyColor(0x80404040u), 0x807F7F7Fu);
    EXPECT_EQ(UnpremultiplyColor(0), 0u);
    EXPECT_EQ(UnpremultiplyColor(0xFF102030u), 0xFF102030u);
    // Alpha 0 with colour is no premultiplied colour: the table gives 0.
    EXPECT_EQ(UnpremultiplyColor(0x00102030u), 0u);
    for (uint32_t a = 1; a < 255; ++a) {
        for (uint32_t c = 0; c <= a; ++c) {
            const uint32_t u = UnpremultiplyColor(a << 24 | c << 8);
            ASSERT_EQ(u >> 24, a);
            ASSERT_NEAR(double((u >> 8) & 0xff), c * 255.0 / a, 1.3) << c << " " << a;
        }
    }
    // Colours above their alpha saturate instead of spilling into the next channel.
    EXPECT_EQ(UnpremultiplyColor(0x01FFFFFFu), 0x01FFFFFFu);
}

TEST(PixelFormat, MultiplyRowByAlpha) {
    uint8_t row[12] = {10, 20, 30, 40, 10, 20, 30, 40, 200, 100, 50, 255};
    const uint8_t alpha[12] = {0, 0, 0, 0, 9, 9, 9, 255, 0, 0, 0, 128};
    MultiplyRowByAlpha(row, alpha, 3);
    // Each pixel takes its alpha from its fourth byte, so the 9s have no effect. The last pixel
    // fits (byte x 128) >> 8: 255 gives 127, where the rounding of PremultiplyColor would give
    // 128. That formula would turn 10 into 9 at alpha 255, which instead has to leave the pixel
    // unchanged.
    const uint8_t expected[12] = {0, 0, 0, 0, 10, 20, 30, 40, 100, 50, 25, 127};
    EXPECT_EQ(std::memcmp(row, expected, 12), 0);
}

TEST(RasterTables, BilinearWeights) {
    int32_t w[64][4];
    FillBilinearWeights(w);
    struct Case {
        int o, k;
        int32_t w[4];
    } cases[] = {
        {0, 0, {8, 0, 0, 0}}, {4, 4, {2, 2, 2, 2}}, {2, 2, {3, 2, 2, 1}}, {1, 4, {2, 1, 4, 1}},
        {1, 0, {7, 1, 0, 0}}, {1, 1, {6, 1, 1, 0}}, {7, 7, {0, 1, 1, 6}},
    };
    // These cases fit one rule: round the last three weights, halves upward, and give the first
    // what is left of 8. For (1, 4) the exact weights 3.5, 0.5, 3.5, 0.5 become 2, 1, 4, 1.
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(w[8 * c.o + c.k][i], c.w[i]) << c.o << "," << c.k << " #" << i;
    }
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(w[i][0] + w[i][1] + w[i][2] + w[i][3], 8) << i;
        // Never further than 1.5 eighths from the exact bilinear weight.
        const double fx = (i / 8) / 8.0, fy = (i % 8) / 8.0;
        const double exact[4] = {(1 - fx) * (1 - fy) * 8, fx * (1 - fy) * 8, fy * (1 - fx) * 8, fx * fy * 8};
        for (int k = 0; k < 4; ++k) EXPECT_LE(std::fabs(w[i][k] - exact[k]), 1.5) << i;
    }
}

TEST(RasterTables, SquaresAndReciprocals) {
    uint16_t squares[258];
    FillSquares(squares);
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(squares[i], i * i);
    // 256 x 256 is 65536, one more than 16 bits hold, so the two entries past 255 saturate.
    EXPECT_EQ(squares[256], 65535);
    EXPECT_EQ(squares[257], 65535);
    // Entries are 0xFF00 / alpha, here 65280 / 128; alpha 0 gets 0 instead of a division by zero.
    EXPECT_EQ(kUnpremultiplyReciprocals[128], 510u);
    EXPECT_EQ(kUnpremultiplyReciprocals[0], 0u);
    EXPECT_EQ(kUnpremultiplyReciprocals[1], 0xFF00u);
}

TEST(RasterTables, BuildFillsTheContextAndTheProcessorFlags) {
    auto context = std::make_unique<PlatformContext>();
    // The flag and weights are cleared first, so the values checked below can only come from the
    // call.
    context->rasterTablesBuilt = 0;
    std::memset(context->bilinearWeights, 0, sizeof(context->bilinearWeights));
    BuildRasterTables(*context);
    EXPECT_EQ(context->rasterTablesBuilt, 1u);
    int32_t weights[64][4];
    FillBilinearWeights(weights);
    EXPECT_EQ(std::memcmp(weights, context->bilinearWeights, sizeof(weights)), 0);
    EXPECT_EQ(context->squares[255], 65025);
#if defined(__x86_64__)
    // Every x86-64 processor reports SSE and SSE2.
    EXPECT_EQ(gVectorFlag, 1u);
    EXPECT_EQ(gAlternateResolverFlag, 1);
#endif
    BuildRasterTables(*context);
    EXPECT_EQ(std::memcmp(weights, context->bilinearWeights, sizeof(weights)), 0);
}

}  // namespace
}  // namespace tvx
