// The Boolean decoder against the test-side encoder, and the Huffman trees.
#include <gtest/gtest.h>

#include <random>

#include "support/Vp6Writer.h"
#include "video/BoolDecoder.h"
#include "video/Vp6Huffman.h"

namespace tvx::testing {
namespace {

TEST(Vp6BoolDecoder, RoundTripOfRandomDecisionsOfBothKinds) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial) {
        struct Decision {
            int kind, probability, bit;
        };
        std::vector<Decision> decisions;
        std::uniform_int_distribution<int> prob(1, 255);
        for (int i = 0; i < 3000; ++i) {
            int kind = rng() % 3;  // 0 DecodeBool, 1 DecodeBool128, 2 DecodeBool with an extreme probability
            int p = kind == 2 ? (rng() % 2 ? 1 : 255) : prob(rng);
            // Skewed bits follow their probability most of the time, as real streams do.
            int bit = static_cast<int>(rng() % 256) >= p ? 1 : 0;
            if (rng() % 8 == 0) bit ^= 1;
            decisions.push_back({kind, p, bit});
        }
        BoolEncoder e;
        for (const Decision& d : decisions) d.kind == 1 ? e.EncodeBool128(d.bit) : e.EncodeBool(d.bit, d.probability);
        std::vector<uint8_t> bytes = e.Finish();
        BoolDecoder dec;
        dec.Init(bytes.data(), static_cast<uint32_t>(bytes.size()));
        for (size_t i = 0; i < decisions.size(); ++i) {
            const Decision& d = decisions[i];
            int got = d.kind == 1 ? dec.DecodeBool128() : dec.DecodeBool(d.probability);
            ASSERT_EQ(got, d.bit) << "trial " << trial << " decision " << i;
        }
    }
}

TEST(Vp6BoolDecoder, EquiprobableDecisionsReachRange256) {
    // From the starting range 255 an equiprobable 0 leaves 256, and it stays there.
    BoolEncoder e;
    e.EncodeBool128(0);
    EXPECT_EQ(e.Range(), 256u);
    e.EncodeBool128(1);
    EXPECT_EQ(e.Range(), 256u);
    e.EncodeBool(1, 200);  // the weighted decision then starts from 256
    e.WriteBits(0x5a, 8);
    std::vector<uint8_t> bytes = e.Finish();
    BoolDecoder d;
    d.Init(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(d.DecodeBool128(), 0);
    EXPECT_EQ(d.range, 256u);
    EXPECT_EQ(d.DecodeBool128(), 1);
    EXPECT_EQ(d.range, 256u);
    EXPECT_EQ(d.DecodeBool(200), 1);
    EXPECT_EQ(d.ReadBits(8), 0x5au);
}

TEST(Vp6BoolDecoder, BytesPastTheEndReadAsZero) {
    const uint8_t one[1] = {0xff};
    BoolDecoder d;
    d.Init(one, 1);
    EXPECT_EQ(d.value, 0xff000000u);
    for (int i = 0; i < 200; ++i) d.DecodeBool128();
    EXPECT_EQ(d.value & 0xff, 0u);
}

TEST(Vp6Huffman, TreesGiveAPrefixCodeWithShortCodesForFrequentSymbols) {
    // Node probabilities that make end of block the most frequent symbol.
    const uint8_t p[11] = {250, 250, 128, 128, 128, 128, 128, 128, 128, 128, 128};
    uint32_t f[12];
    Vp6TokenFrequencies(p, f);
    EXPECT_EQ(f[11], (250u * 250u) >> 8);
    EXPECT_EQ(f[0], (250u * 5u) >> 8);
    uint16_t tree[24];
    Vp6BuildHuffmanTree(f, 12, tree);
    // Walk every path: each symbol is reached exactly once.
    int reached[12] = {}, depth[12] = {};
    struct Item {
        int node, d;
    } stack[24];
    int top = 0;
    stack[top++] = {0, 0};
    while (top) {
        Item it = stack[--top];
        for (int b = 0; b < 2; ++b) {
            uint16_t c = tree[it.node * 2 + b];
            if (c & kVp6HuffmanLeaf) {
                ++reached[c & 0xff];
                depth[c & 0xff] = it.d + 1;
            } else {
                stack[top++] = {c, it.d + 1};
            }
        }
    }
    for (int s = 0; s < 12; ++s) EXPECT_EQ(reached[s], 1) << s;
    for (int s = 0; s < 11; ++s) EXPECT_LE(depth[11], depth[s]) << s;
    // Zero products count as one.
    const uint8_t certain[11] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    Vp6TokenFrequencies(certain, f);
    for (int s = 1; s < 11; ++s) EXPECT_EQ(f[s], 1u) << s;
}

}  // namespace
}  // namespace tvx::testing
