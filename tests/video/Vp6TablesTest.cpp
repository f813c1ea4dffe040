// The format's tables: the entries that are known, and the shapes and properties the decoder needs.
#include <gtest/gtest.h>

#include "video/Vp6Tables.h"

namespace tvx {
namespace {

// Both ends of each table are pinned to exact values; the entries between are held just by the
// rule that a higher index never has a larger factor.
TEST(Vp6Tables, DequantisationFactorsKeepTheirKnownEntriesAndFall) {
    const uint8_t dcHead[6] = {47, 47, 47, 47, 45, 43}, dcTail[4] = {3, 3, 2, 2};
    const uint8_t acHead[6] = {94, 92, 90, 88, 86, 82}, acTail[3] = {3, 2, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(kVp6DcDequant[i], dcHead[i]);
        EXPECT_EQ(kVp6AcDequant[i], acHead[i]);
    }
    // The tails are matched from the end: indices 60 to 63 for DC and 61 to 63 for AC.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kVp6DcDequant[60 + i], dcTail[i]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kVp6AcDequant[61 + i], acTail[i]);
    for (int q = 1; q < 64; ++q) {
        EXPECT_LE(kVp6DcDequant[q], kVp6DcDequant[q - 1]) << q;
        EXPECT_LE(kVp6AcDequant[q], kVp6AcDequant[q - 1]) << q;
    }
    // Flatness runs from 25 down to 3.
    EXPECT_EQ(Vp6FlatnessValue(0), 25);
    EXPECT_EQ(Vp6FlatnessValue(63), 3);
}

TEST(Vp6Tables, BicubicQuadruplesSumTo128AndKnownSetsAreExact) {
    for (int set = 0; set < 17; ++set)
        for (int f = 0; f < 8; ++f) {
            // A sum of 128 keeps flat areas unchanged once the result is divided by 128: four
            // samples of 100 give 12800, and 12800 / 128 is 100.
            const int16_t* t = kVp6BicubicTaps[set][f];
            EXPECT_EQ(t[0] + t[1] + t[2] + t[3], 128) << set << "," << f;
        }
    // Row f is row 8 - f reversed, as {-3, 122, 9, 0} in row 1 and {0, 9, 122, -3} in row 7. Row 0
    // puts the whole weight on the second sample. Set 16 below has the same symmetry.
    const int16_t set0[8][4] = {{0, 128, 0, 0},  {-3, 122, 9, 0},  {-4, 109, 24, -1}, {-5, 91, 45, -3},
                                {-4, 68, 68, -4}, {-3, 45, 91, -5}, {-1, 24, 109, -4}, {0, 9, 122, -3}};
    const int16_t set16[8][4] = {{0, 128, 0, 0},  {-4, 118, 16, -2}, {-7, 106, 34, -5}, {-8, 90, 53, -7},
                                 {-8, 72, 72, -8}, {-7, 53, 90, -8},  {-5, 34, 106, -7}, {-2, 16, 118, -4}};
    for (int f = 0; f < 8; ++f)
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(kVp6BicubicTaps[0][f][k], set0[f][k]);
            EXPECT_EQ(kVp6BicubicTaps[16][f][k], set16[f][k]);
        }
}

TEST(Vp6Tables, LoopFilterThresholdsAddUpToSixtyFour) {
    const uint8_t head[10] = {14, 14, 13, 13, 12, 12, 10, 10, 10, 10};
    for (int q = 0; q < 10; ++q) EXPECT_EQ(kVp6LoopFilterThreshold[q], head[q]);
    // The head covers 0 to 9, this run 10 to 35 and the tail 36 to 63, so all 64 thresholds are
    // compared exactly.
    for (int q = 10; q <= 35; ++q) EXPECT_EQ(kVp6LoopFilterThreshold[q], 8) << q;
    const uint8_t tail[28] = {7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 2};
    for (int i = 0; i < 28; ++i) EXPECT_EQ(kVp6LoopFilterThreshold[36 + i], tail[i]);
}

TEST(Vp6Tables, KnownModelValues) {
    EXPECT_EQ(kVp6ModeStatsDefault[0][0][0], 69);
    EXPECT_EQ(kVp6ModeStatsDefault[1][0][0], 229);
    EXPECT_EQ(kVp6ModeStatsDefault[2][3][1], 34);
    const uint8_t preset0[10][2] = {{9, 15}, {32, 25}, {7, 19}, {9, 21}, {1, 12}, {14, 12}, {3, 18}, {14, 23}, {3, 10}, {0, 4}};
    for (int m = 0; m < 10; ++m)
        for (int k = 0; k < 2; ++k) EXPECT_EQ(kVp6ModeStatsPresets[0][m][k], preset0[m][k]);
    EXPECT_EQ(kVp6VectorDefaults[0].dct, 162);
    EXPECT_EQ(kVp6VectorDefaults[1].dct, 164);
    EXPECT_EQ(kVp6VectorDefaults[1].longBits[7], 253);
    EXPECT_EQ(kVp6VectorUpdateProbs[0].longBits[7], 252);
    EXPECT_EQ(kVp6DcUpdateProbs[0][0], 146);
    EXPECT_EQ(kVp6DcUpdateProbs[0][10], 249);
    // The leading 0 only fills the slot, so that the array index equals the table index; the loop
    // starts at 1 and entry 0 is not compared.
    const uint8_t reorderHead[5] = {0, 132, 132, 159, 153};
    for (int i = 1; i < 5; ++i) EXPECT_EQ(kVp6ReorderUpdateProbs[i], reorderHead[i]);
    EXPECT_EQ(kVp6RunUpdateProbs[0][0], 219);
    EXPECT_EQ(kVp6RunUpdateProbs[0][13], 248);
    const uint8_t acHead[11] = {227, 246, 230, 247, 244, 255, 255, 255, 255, 255, 255};
    for (int n = 0; n < 11; ++n) EXPECT_EQ(kVp6AcUpdateProbs[0][0][0][n], acHead[n]);
    // The default reorder puts every position in one of the sixteen bands, in order.
    EXPECT_EQ(kVp6DefaultReorder[63], 15);
    // Starting at 2 leaves entry 0 out of the ordering. With entry 63 equal to 15, the rising
    // order also keeps entries 1 to 62 from exceeding 15.
    for (int i = 2; i < 64; ++i) EXPECT_GE(kVp6DefaultReorder[i], kVp6DefaultReorder[i - 1]);
    EXPECT_EQ(kVp6DcContextLinear[0][2][1], -16);
    EXPECT_EQ(kVp6DcContextLinear[4][1][0], 210);
    EXPECT_EQ(kVp6TokenExtraProbs[10][10], 129);
    // The zigzag visits every raster position once.
    int seen[64] = {};
    // Counting 64 steps over 64 slots shows a permutation: a position visited twice would leave
    // another one with a count of 0.
    for (int k = 0; k < 64; ++k) ++seen[kVp6Zigzag[k]];
    for (int k = 0; k < 64; ++k) EXPECT_EQ(seen[k], 1);
}

TEST(Vp6Tables, PostProcessingTables) {
    EXPECT_EQ(kVp6PostCorrectionThreshold[0], 15);
    EXPECT_EQ(kVp6PostCorrectionThreshold[60], 1);
    // The threshold reaches 0 right after index 60, where it is still 1, so the two checks
    // together fix the place of the change.
    for (int q = 61; q < 64; ++q) EXPECT_EQ(kVp6PostCorrectionThreshold[q], 0);
    EXPECT_EQ(kVp6DeringValue[15], 7);
    for (int q = 16; q <= 41; ++q) EXPECT_EQ(kVp6DeringValue[q], 6);
    for (int q = 59; q < 64; ++q) EXPECT_EQ(kVp6DeringValue[q], 0);
    // Entries 39 and 40 pin the step from negative values to 0.
    EXPECT_EQ(kVp6DeringNegative[0], -12);
    EXPECT_EQ(kVp6DeringNegative[39], -2);
    EXPECT_EQ(kVp6DeringNegative[40], 0);
}

}  // namespace
}  // namespace tvx
