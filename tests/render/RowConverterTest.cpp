/*
 * Checks the functions that convert a row of pixels from one surface format to another, and the
 * byte copy beside them. A scalar model, built from Read and Expect, computes what a destination
 * pixel must hold; converters taken from the table run on random rows and are compared with it.
 * The vector table is also compared byte for byte with the plain one, and a few results are fixed
 * by hand. Tables are indexed by destination times 9 plus source. The generators have fixed seeds,
 * so a failure repeats with the same bytes.
 */
#include "render/RowConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace tvx {
namespace {

using F = SurfaceFormat;

// Added to a channel before its low bits are dropped, and indexed by the low two bits of row and
// column, so the pattern repeats every 4 pixels both ways. Values run from 0 to 7, less than one
// 5-bit step of 8.
const int kDither[4][4] = {{7, 0, 5, 1}, {2, 6, 4, 3}, {4, 3, 7, 2}, {0, 6, 1, 5}};

// Independent reading of the 16-bit formats: each field to 8 bits.
int Expand5(int v) { return v == 0 ? 0 : v == 12 ? 95 : v == 28 ? 223 : v * 8 + 7; }
int Expand6(int v) { return v == 0 ? 0 : v * 4 + 3; }

// Fields follow the byte order in memory, blue first, because Read and Expect fill them by
// position.
struct Rgba {
    int b, g, r, a;
};
// Formats without alpha report 255, and the fourth byte of an Rgb32 pixel is ignored. The 16-bit
// formats are read low byte first.
Rgba Read(F format, const uint8_t* p) {
    switch (format) {
        case F::Rgb555: {
            const int v = p[0] | p[1] << 8;
            return {Expand5(v & 31), Expand5((v >> 5) & 31), Expand5((v >> 10) & 31), 255};
        }
        case F::Rgb565: {
            const int v = p[0] | p[1] << 8;
            return {Expand5(v & 31), Expand6((v >> 5) & 63), Expand5(v >> 11), 255};
        }
        case F::Rgb24:
        case F::Rgb32: return {p[0], p[1], p[2], 255};
        default: return {p[0], p[1], p[2], p[3]};
    }
}

// Expected destination pixel of every converter, written out from the rules for each pair.
void Expect(F dst, F src, const uint8_t* s, const uint8_t* before, const uint8_t* after, int row, int column,
            const char* where) {
    // The column is that of the pixel itself, so a caller must add the pixel's index to the column
    // where the row starts.
    const int d = kDither[row & 3][column & 3];
    const int bytes = GetBytesPerPixel(dst);
    Rgba in = Read(src, s);
    const bool blend = src == F::Argb32;
    // This must come before the blend: the destination has to keep its exact bytes, whereas
    // reading and repacking a 16-bit pixel would dither it again.
    if (blend && in.a == 0) {
        ASSERT_EQ(std::memcmp(after, before, size_t(bytes)), 0) << where << " transparent keeps destination";
        return;
    }
    // Equal formats are compared as raw bytes, so no dither applies and even unused bits, such as
    // the top bit of Rgb555, must survive. Argb32 onto Argb32 is not a copy but a blend.
    if (dst == src && !blend) {
        ASSERT_EQ(std::memcmp(after, s, size_t(bytes)), 0) << where << " copy";
        return;
    }
    Rgba out = in;
    if (blend) {
        const Rgba under = Read(dst, before);
        // The source is premultiplied, so it is added unscaled. With alpha 128 over 255 the
        // destination gives 255 * 128 / 256 = 127; with alpha 255 it gives 255 / 256 = 0. The cap
        // matters when a source colour exceeds its alpha.
        auto over = [&](int sc, int dc) { return std::min(255, sc + dc * (256 - in.a) / 256); };
        out = {over(in.b, under.b), over(in.g, under.g), over(in.r, under.r), over(in.a, under.a)};
    }
    switch (dst) {
        case F::Rgb555: {
            const int v = after[0] | after[1] << 8;
            // The cap is needed near white: (255 + 7) / 8 is 32, which would overflow the 5-bit
            // field into its neighbour.
            ASSERT_EQ(v & 31, std::min(31, (out.b + d) / 8)) << where;
            ASSERT_EQ((v >> 5) & 31, std::min(31, (out.g + d) / 8)) << where;
            ASSERT_EQ((v >> 10) & 31, std::min(31, (out.r + d) / 8)) << where;
            ASSERT_EQ(v >> 15, 0) << where;
            break;
        }
        case F::Rgb565: {
            const int v = after[0] | after[1] << 8;
            ASSERT_EQ(v & 31, std::min(31, (out.b + d) / 8)) << where;
            // Six-bit green has steps of 4, so the dither is halved to 0 to 3 to stay below one
            // step.
            ASSERT_EQ((v >> 5) & 63, std::min(63, (out.g + d / 2) / 4)) << where;
            ASSERT_EQ(v >> 11, std::min(31, (out.r + d) / 8)) << where;
            break;
        }
        case F::Rgb24:
            ASSERT_EQ(after[0], out.b) << where;
            ASSERT_EQ(after[1], out.g) << where;
            ASSERT_EQ(after[2], out.r) << where;
            break;
        default: {
            ASSERT_EQ(after[0], out.b) << where;
            ASSERT_EQ(after[1], out.g) << where;
            ASSERT_EQ(after[2], out.r) << where;
            // The fourth byte of a format-7 target is never read: a blend may leave anything there.
            if (dst == F::Argb32 || !blend) {
                ASSERT_EQ(after[3], out.a) << where;
            }
        }
    }
}

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Premultiplied 32-bit pixels with many opaque and transparent ones.
std::vector<uint8_t> RandomPremultiplied(int count, std::mt19937& rng) {
    std::vector<uint8_t> v(size_t(count) * 4);
    for (int i = 0; i < count; ++i) {
        const int kind = int(rng() % 4);
        const int a = kind == 0 ? 0 : kind == 1 ? 255 : int(rng() % 256);
        // The modulus keeps colour at or below alpha, which premultiplied pixels require; alpha 0
        // therefore forces all three colours to 0.
        for (int k = 0; k < 3; ++k) v[4 * i + k] = uint8_t(rng() % (a + 1));
        v[4 * i + 3] = uint8_t(a);
    }
    return v;
}

TEST(RowConverter, TableHoldsExactlyTheSupportedPairs) {
    RowConverter table[kRowConverterCount];
    FillRowConverterTable(table, false);
    const std::pair<F, F> pairs[] = {{F::Rgb555, F::Rgb555}, {F::Rgb565, F::Rgb565}, {F::Rgb555, F::Rgb32},
                                     {F::Rgb555, F::Argb32}, {F::Rgb565, F::Rgb32},  {F::Rgb565, F::Argb32},
                                     {F::Rgb24, F::Rgb32},   {F::Rgb24, F::Argb32},  {F::Rgb32, F::Rgb555},
                                     {F::Rgb32, F::Rgb565},  {F::Rgb32, F::Rgb32},   {F::Rgb32, F::Argb32},
                                     {F::Argb32, F::Rgb555}, {F::Argb32, F::Rgb565}, {F::Argb32, F::Rgb32},
                                     {F::Argb32, F::Argb32}};
    int present = 0;
    // Sixteen filled slots, together with the sixteen distinct pairs found below, prove that no
    // other slot is filled. This relies on FillRowConverterTable setting unsupported slots to null
    // as well.
    for (int i = 0; i < kRowConverterCount; ++i) present += table[i] != nullptr;
    EXPECT_EQ(present, 16);
    for (auto [dst, src] : pairs) EXPECT_NE(table[int(dst) * 9 + int(src)], nullptr) << int(dst) << "<-" << int(src);
    EXPECT_EQ(GetRowConverter(F::Palette8, F::Rgb555), nullptr);
    EXPECT_EQ(GetRowConverter(F::Rgb24, F::Rgb24), nullptr);
    EXPECT_EQ(GetRowConverter(F::None, F::Argb32), nullptr);
}

TEST(RowConverter, EveryPairWritesWhatItsRulesSay) {
    std::mt19937 rng(11);
    for (bool vector : {false, true}) {
        RowConverter table[kRowConverterCount];
        FillRowConverterTable(table, vector);
        for (int dst = 0; dst < kSurfaceFormatCount; ++dst) {
            for (int src = 0; src < kSurfaceFormatCount; ++src) {
                const RowConverter convert = table[dst * 9 + src];
                if (!convert) continue;
                // Not a multiple of 2, 4, 8 or 16, so a converter working in blocks of such a size
                // also has leftover pixels to handle.
                const int count = 23;
                const int sb = GetBytesPerPixel(F(src)), db = GetBytesPerPixel(F(dst));
                // Four rows and 23 columns reach every entry of the dither table.
                for (int row = 0; row < 4; ++row) {
                    auto source = src == int(F::Argb32) ? RandomPremultiplied(count, rng) : RandomBytes(size_t(count * sb), rng);
                    const auto before = RandomBytes(size_t(count * db), rng);
                    // The output starts as a copy of the old destination because blends read it;
                    // the untouched original stays available to Expect.
                    auto after = before;
                    const int column = int(rng() % 9);
                    // The last field is true for row 3 only, and the expected pixels do not depend
                    // on it.
                    convert(RowConverterJob{after.data(), source.data(), count, row, column, row == 3});
                    for (int i = 0; i < count; ++i) {
                        const std::string where = std::to_string(dst) + "<-" + std::to_string(src) + " row " +
                                                  std::to_string(row) + " px " + std::to_string(i) +
                                                  (vector ? " vector" : " plain");
                        // A failed assertion inside Expect leaves only that function, so the loop
                        // goes on and reports later pixels too.
                        Expect(F(dst), F(src), &source[size_t(i * sb)], &before[size_t(i * db)], &after[size_t(i * db)],
                               row, column + i, where.c_str());
                    }
                }
            }
        }
    }
}

// Written into a 16-bit target and read back, a colour stays within the dither's reach.
TEST(RowConverter, SixteenBitTargetsReadBackCloseToTheSource) {
    RowConverter table[kRowConverterCount];
    FillRowConverterTable(table, false);
    std::mt19937 rng(3);
    for (F dst : {F::Rgb555, F::Rgb565}) {
        const int count = 64;
        auto source = RandomBytes(size_t(count) * 4, rng);
        std::vector<uint8_t> packed(size_t(count) * 2), back(size_t(count) * 4);
        table[int(dst) * 9 + int(F::Rgb32)](RowConverterJob{packed.data(), source.data(), count, 1, 0, false});
        // The 8-bit channels of this target take no dither, so the row and column given here do
        // not affect the result.
        table[int(F::Argb32) * 9 + int(dst)](RowConverterJob{back.data(), packed.data(), count, 1, 0, false});
        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k) {
                // Packing adds at most 7 and expansion fills the low bits, so a 5-bit channel ends
                // at most 14 too high: 2 with dither 6 packs to 1 and reads back as 15. Green adds
                // at most 3 and then 3, giving 6.
                const int bound = dst == F::Rgb565 && k == 1 ? 7 : 15;
                EXPECT_NEAR(back[size_t(4 * i + k)], source[size_t(4 * i + k)], bound) << i << " #" << k;
            }
            EXPECT_EQ(back[size_t(4 * i + 3)], 255);
        }
    }
}

TEST(RowConverter, WorkedValues) {
    // The same colour at columns 0 and 1 of row 0 (dither 7 and 0) packs differently.
    const uint8_t grey[8] = {1, 1, 1, 0, 1, 1, 1, 0};
    uint8_t out[4];
    GetRowConverter(F::Rgb555, F::Rgb32)(RowConverterJob{out, grey, 2, 0, 0, false});
    // At column 0, (1 + 7) / 8 is 1 in each channel; at column 1, (1 + 0) / 8 is 0.
    EXPECT_EQ(out[0] | out[1] << 8, 1 << 10 | 1 << 5 | 1);
    EXPECT_EQ(out[2] | out[3] << 8, 0);
    // White with dither 7 saturates every 5-6-5 channel.
    const uint8_t white[4] = {255, 255, 255, 255};
    GetRowConverter(F::Rgb565, F::Rgb32)(RowConverterJob{out, white, 1, 0, 0, false});
    EXPECT_EQ(out[0] | out[1] << 8, 0xFFFF);
    // (r, g, b) = (0x80, 0x40, 0x20) without dither (row 0, column 1).
    const uint8_t colour[4] = {0x20, 0x40, 0x80, 0};
    GetRowConverter(F::Rgb565, F::Rgb32)(RowConverterJob{out, colour, 1, 0, 1, false});
    // Red is 128 / 8 = 16, green 64 / 4 = 16 and blue 32 / 8 = 4. In 5-5-5 below, green becomes 64
    // / 8 = 8.
    EXPECT_EQ(out[0] | out[1] << 8, 16 << 11 | 16 << 5 | 4);
    GetRowConverter(F::Rgb555, F::Rgb32)(RowConverterJob{out, colour, 1, 0, 1, false});
    EXPECT_EQ(out[0] | out[1] << 8, 16 << 10 | 8 << 5 | 4);
    // An opaque 32-bit source onto a premultiplied target becomes opaque.
    const uint8_t noAlpha[4] = {9, 8, 7, 0};
    uint8_t argb[4] = {0, 0, 0, 0};
    GetRowConverter(F::Argb32, F::Rgb32)(RowConverterJob{argb, noAlpha, 1, 0, 0, false});
    EXPECT_EQ(argb[3], 255);
    EXPECT_EQ(argb[0], 9);
    // Half-transparent red over opaque blue.
    const uint8_t red[4] = {0, 0, 128, 128};
    uint8_t blue[4] = {255, 0, 0, 255};
    GetRowConverter(F::Argb32, F::Argb32)(RowConverterJob{blue, red, 1, 0, 0, false});
    // Blue keeps 255 * 128 / 256 = 127. Alpha follows the same formula, 128 + 127 = 255, so an
    // opaque destination stays opaque.
    EXPECT_EQ(blue[0], 127);
    EXPECT_EQ(blue[2], 128);
    EXPECT_EQ(blue[3], 255);
}

TEST(RowConverter, VectorFormsGiveThePlainBytes) {
    RowConverter plain[kRowConverterCount], vector[kRowConverterCount];
    FillRowConverterTable(plain, false);
    FillRowConverterTable(vector, true);
    std::mt19937 rng(99);
    for (int i = 0; i < kRowConverterCount; ++i) {
        if (!plain[i]) continue;
        // Undoes the table index: destination times 9 plus source.
        const int dst = i / 9, src = i % 9;
        const int sb = GetBytesPerPixel(F(src)), db = GetBytesPerPixel(F(dst));
        // Starts with an empty row and covers every remainder for blocks of up to 32 pixels.
        for (int count = 0; count < 40; ++count) {
            for (bool premultiplied : {true, false}) {
                // Not only premultiplied sources: whatever arrives, both forms agree.
                auto source = premultiplied && src == int(F::Argb32) ? RandomPremultiplied(count, rng)
                                                                     : RandomBytes(size_t(count * sb), rng);
                const auto before = RandomBytes(size_t(count * db), rng);
                auto a = before, b = before;
                const int row = int(rng() % 8), column = int(rng() % 8);
                plain[i](RowConverterJob{a.data(), source.data(), count, row, column, false});
                vector[i](RowConverterJob{b.data(), source.data(), count, row, column, false});
                // Stricter than Expect: whole rows are compared, including the fourth byte that a
                // blend onto Rgb32 may set freely, so both forms must leave the same value there.
                ASSERT_EQ(a, b) << dst << "<-" << src << " count " << count;
            }
        }
    }
}

TEST(RowConverter, CopyBytesFastCopiesEveryByte) {
    std::mt19937 rng(1);
    const auto source = RandomBytes(70000, rng);
    // Sizes lie on both sides of 64 and go up to a large block; the source holds 70000 bytes,
    // enough for 69000 read from offset 1.
    for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(1000), size_t(69000)}) {
        for (size_t offset : {0, 1, 3, 5}) {
            // The 16 spare bytes leave at least 11 guard bytes behind the copy even at offset 5,
            // so a write outside the range on either side shows as a changed 0xAA.
            std::vector<uint8_t> out(size + 16, 0xAA);
            CopyBytesFast(out.data() + offset, source.data() + 1, size);
            ASSERT_EQ(std::memcmp(out.data() + offset, source.data() + 1, size), 0) << size << "+" << offset;
            for (size_t k = 0; k < offset; ++k) ASSERT_EQ(out[k], 0xAA);
            for (size_t k = offset + size; k < out.size(); ++k) ASSERT_EQ(out[k], 0xAA);
        }
    }
}

}  // namespace
}  // namespace tvx
