// The SSE2 row forms give the plain forms' words exactly: random premultiplied rows of every length up to
// 37 (so each tail is met), with runs of opaque and empty words, into transparent and opaque destinations.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bitmap/BitmapData.h"
#include "bitmap/PixelRows.h"
#include "render/PixelFormat.h"

namespace tvx {
namespace {

struct Random {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
};

// A premultiplied word; every fourth run of eight is all opaque or all empty.
std::vector<uint32_t> Row(Random& r, int32_t n, bool opaque) {
    std::vector<uint32_t> row(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = r.Next();
        const int32_t run = (i / 8) % 4;
        uint32_t a = v >> 24;
        if (run == 1) a = 255;
        if (run == 3) a = 0;
        if (opaque) a = 255;
        row[size_t(i)] = PremultiplyColor(v | 0xFF000000u, a);
    }
    return row;
}

TEST(PixelRows, VectorFormsEqualThePlainForms) {
    Random r{7};
    for (int32_t n = 0; n <= 37; ++n) {
        for (int pass = 0; pass < 20; ++pass) {
            SCOPED_TRACE(::testing::Message() << n << " words, pass " << pass);
            const uint32_t value = r.Next();
            std::vector<uint32_t> a(size_t(n), 1), b(size_t(n), 1);
            FillWords(a.data(), n, value, false);
            FillWords(b.data(), n, value, true);
            ASSERT_EQ(a, b);
            const std::vector<uint32_t> words = Row(r, n, false);
            std::vector<uint32_t> copied(size_t(n), 0), plain(size_t(n), 0);
            CopyWords(words.data(), copied.data(), n, true);
            CopyWords(words.data(), plain.data(), n, false);
            ASSERT_EQ(copied, words);
            ASSERT_EQ(plain, words);
            for (bool opaqueDestination : {false, true}) {
                const std::vector<uint32_t> source = Row(r, n, false), under = Row(r, n, opaqueDestination);
                a = under, b = under;
                OverRow(source.data(), a.data(), n, opaqueDestination, false);
                OverRow(source.data(), b.data(), n, opaqueDestination, true);
                ASSERT_EQ(a, b) << "over, opaque destination " << opaqueDestination;
                for (bool opaqueSource : {false, true}) {
                    for (bool merge : {false, true}) {
                        const std::vector<uint32_t> words = Row(r, n, opaqueSource), alpha = Row(r, n, false);
                        a = under, b = under;
                        MaskRowByAlpha(words.data(), alpha.data(), a.data(), n, opaqueSource, merge, opaqueDestination, false);
                        MaskRowByAlpha(words.data(), alpha.data(), b.data(), n, opaqueSource, merge, opaqueDestination, true);
                        ASSERT_EQ(a, b) << "mask, opaque source " << opaqueSource << " merge " << merge
                                        << " opaque destination " << opaqueDestination;
                    }
                }
            }
            // Thresholds on both sides of the words, and words equal to it.
            const std::vector<uint32_t> source = Row(r, n, false), under = Row(r, n, false);
            const uint32_t mask = pass % 3 == 0 ? 0xFFFFFFFFu : pass % 3 == 1 ? 0xFF000000u : 0x00FF00FFu;
            const uint32_t threshold = n > 0 && pass % 2 ? source[size_t(r.Next() % uint32_t(n))] : r.Next();
            for (int32_t op = kThresholdLess; op <= kThresholdGreaterEqual; ++op) {
                for (bool copySource : {false, true}) {
                    a = under, b = under;
                    const uint32_t plain = ThresholdRow(source.data(), a.data(), n, threshold, mask, value, op, copySource, false);
                    const uint32_t vector = ThresholdRow(source.data(), b.data(), n, threshold, mask, value, op, copySource, true);
                    ASSERT_EQ(plain, vector) << "threshold " << op << " copy " << copySource;
                    ASSERT_EQ(a, b) << "threshold " << op << " copy " << copySource;
                }
            }
        }
    }
}

// Long rows (the string store) fill exactly their words, from any start.
TEST(PixelRows, LongFillsStayInTheirRow) {
    for (int32_t start : {0, 1, 3}) {
        for (int32_t n : {1023, 1024, 1500}) {
            std::vector<uint32_t> a(2048, 7), b(2048, 7);
            FillWords(a.data() + start, n, 0x80FF0000u, true);
            FillWords(b.data() + start, n, 0x80FF0000u, false);
            ASSERT_EQ(a, b) << start << " " << n;
            EXPECT_EQ(a[size_t(start + n)], 7u);
            EXPECT_EQ(a[size_t(start + n - 1)], 0x80FF0000u);
        }
    }
}

// Every product of two bytes rounds alike in both forms (the vector one takes the high half of t * 257).
TEST(PixelRows, EveryByteProductRoundsAlike) {
    std::vector<uint32_t> words, alphas;
    for (uint32_t x = 0; x < 256; ++x)
        for (uint32_t a = 0; a < 256; ++a) words.push_back(x * 0x01010101u), alphas.push_back(a << 24);
    const int32_t n = int32_t(words.size());
    std::vector<uint32_t> plain(words.size()), vector(words.size());
    MaskRowByAlpha(words.data(), alphas.data(), plain.data(), n, false, false, false, false);
    MaskRowByAlpha(words.data(), alphas.data(), vector.data(), n, false, false, false, true);
    ASSERT_EQ(plain, vector);
    // x * a / 255 to nearest: 255 x a gives a, 128 x 128 gives 64.
    EXPECT_EQ(plain[255 * 256 + 77], 77u * 0x01010101u);
    EXPECT_EQ(plain[128 * 256 + 128], 64u * 0x01010101u);
}

// The plain forms against values worked out by hand: half-transparent red over opaque white, scaled by
// an alpha of 128, and a threshold count.
TEST(PixelRows, PlainFormsGiveTheRoundedProducts) {
    const uint32_t red = 0x80800000u, white = 0xFFFFFFFFu;
    for (bool vector : {false, true}) {
        std::vector<uint32_t> d(5, white);
        const std::vector<uint32_t> s(5, red);
        OverRow(s.data(), d.data(), 5, false, vector);
        // red: 128 + 255 x 127 / 255 = 255; green, blue: 127; alpha 255.
        EXPECT_EQ(d[4], 0xFFFF7F7Fu);
        EXPECT_EQ(d[0], 0xFFFF7F7Fu);
        std::vector<uint32_t> out(5, white);
        const std::vector<uint32_t> half(5, 0x80000000u);
        MaskRowByAlpha(s.data(), half.data(), out.data(), 5, false, false, false, vector);
        // 128 x 128 / 255 rounds to 64.
        EXPECT_EQ(out[0], 0x40400000u);
        EXPECT_EQ(out[4], 0x40400000u);
        const std::vector<uint32_t> words{1, 2, 3, 4, 5, 6, 7};
        std::vector<uint32_t> marks(7, 0);
        EXPECT_EQ(ThresholdRow(words.data(), marks.data(), 7, 4, ~0u, 9, kThresholdGreaterEqual, false, vector), 4u);
        EXPECT_EQ(marks, (std::vector<uint32_t>{0, 0, 0, 9, 9, 9, 9}));
    }
}

}  // namespace
}  // namespace tvx
