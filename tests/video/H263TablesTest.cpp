// The code tables: every list is a prefix code, and the lookup trees built from it read every code back.
#include <gtest/gtest.h>

#include "video/H263BitReader.h"
#include "video/H263Tables.h"

namespace tvx {
namespace {

TEST(H263Tables, ListsArePrefixCodesThatTheTreesReadBack) {
    const H263TreeEntry* const* trees = H263AcquireCodeTrees();
    ASSERT_NE(trees, nullptr);
    const int counts[] = {9, 21, 16, 64, 103};
    for (int t = 0; t < kH263TableCount; ++t) {
        SCOPED_TRACE(t);
        const H263CodeList& list = H263Codes(static_cast<H263Table>(t));
        EXPECT_EQ(list.count, counts[t]);
        double kraft = 0;
        for (int i = 0; i < list.count; ++i) {
            const H263Code a = list.codes[i];
            ASSERT_GE(a.length, 1);
            ASSERT_LE(a.length, 13);
            kraft += 1.0 / (1 << a.length);
            for (int j = 0; j < list.count; ++j) {
                if (i == j) continue;
                const H263Code b = list.codes[j];
                if (b.length < a.length) continue;
                EXPECT_NE(b.value >> (b.length - a.length), a.value) << "code " << i << " is a prefix of " << j;
            }
            // The code followed by ones (and by zeros) reads back as its symbol with its length.
            for (uint32_t fill : {0u, 0xffffffffu}) {
                const uint32_t word = (static_cast<uint32_t>(a.value) << (32 - a.length)) | (fill >> a.length);
                const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                          static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
                H263BitReader reader;
                ASSERT_TRUE(reader.Start(bytes, 4));
                EXPECT_EQ(reader.ReadCode(trees[t]), list.firstSymbol + i);
                EXPECT_EQ(reader.BitsLeft(), 32u - a.length);
                EXPECT_EQ(reader.Error(), 0);
            }
        }
        EXPECT_LE(kraft, 1.0);
        EXPECT_GT(kraft, 0.96);  // the recommendation leaves only a few codes unused
    }
    // A code cut short runs out; bits that start no code are invalid.
    const uint8_t zeros[4] = {0, 0, 0, 0};
    H263BitReader reader;
    ASSERT_TRUE(reader.Start(zeros, 4));
    EXPECT_EQ(reader.ReadCode(trees[kH263Cbpy]), -1);
    EXPECT_EQ(reader.Error(), 12);
    const uint8_t mvd[1] = {0x00};  // the 13-bit MVD codes start with eight zeros
    ASSERT_TRUE(reader.Start(mvd, 1));
    EXPECT_EQ(reader.ReadCode(trees[kH263Mvd]), -1);
    EXPECT_NE(reader.Error(), 0);
    H263ReleaseCodeTrees();
}

TEST(H263Tables, RunLevelInverseAndDequantisation) {
    for (int s = 0; s < kH263TcoefEscape; ++s) {
        const H263RunLevel& r = H263TcoefRunLevel(s);
        EXPECT_EQ(r.last, s >= kH263TcoefLastStart ? 1 : 0);
        EXPECT_EQ(H263TcoefSymbol(r.last, r.run, r.level), s);
    }
    EXPECT_EQ(H263TcoefSymbol(0, 0, 13), -1);
    EXPECT_EQ(H263TcoefSymbol(0, 27, 1), -1);
    EXPECT_EQ(H263TcoefSymbol(1, 0, 4), -1);
    EXPECT_EQ(H263TcoefSymbol(1, 41, 1), -1);
    struct Case {
        int q, level, value;
    };
    const Case cases[] = {{1, 0, 0}, {1, 1, 3}, {2, 1, 5}, {2, -1, -5}, {31, 1, 93}, {31, 40, 2047},
                          {31, -40, -2048}, {3, -1000, -2048}, {4, 1023, 2047}, {7, -3, -49}};
    for (const Case& c : cases) EXPECT_EQ(H263Dequantise(c.q, c.level), c.value) << c.q << " " << c.level;
}

}  // namespace
}  // namespace tvx
