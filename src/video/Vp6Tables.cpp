// Entries marked "not given" are not known to this program; each takes the neutral value named
// beside its table. Everything else is the format's own value.
#include "video/Vp6Tables.h"

namespace tvx {

// Known: quantisers 0..5 and 60..63. Not given: 6..59, linearly interpolated between 43 (q 5)
// and 3 (q 60), rounded half up.
const uint8_t kVp6DcDequant[64] = {
    47, 47, 47, 47, 45, 43,
    /* not given */ 42, 42, 41, 40, 39, 39, 38, 37, 36, 36, 35, 34, 34, 33, 32, 31, 31, 30, 29, 28, 28,
    27, 26, 26, 25, 24, 23, 23, 22, 21, 20, 20, 19, 18, 18, 17, 16, 15, 15, 14, 13, 12, 12, 11, 10,
    10, 9, 8, 7, 7, 6, 5, 4, 4,
    3, 3, 2, 2};

// Known: quantisers 0..5 and 61..63. Not given: 6..60, linearly interpolated between 82 (q 5)
// and 3 (q 61), rounded half up.
const uint8_t kVp6AcDequant[64] = {
    94, 92, 90, 88, 86, 82,
    /* not given */ 81, 79, 78, 76, 75, 74, 72, 71, 69, 68, 66, 65, 64, 62, 61, 59, 58, 57, 55, 54, 52,
    51, 50, 48, 47, 45, 44, 43, 41, 40, 38, 37, 35, 34, 33, 31, 30, 28, 27, 26, 24, 23, 21, 20, 19,
    17, 16, 14, 13, 11, 10, 9, 7, 6, 4,
    3, 2, 1};

const uint8_t kVp6ModeStatsDefault[3][10][2] = {
    {{69, 42}, {1, 2}, {1, 7}, {44, 42}, {6, 22}, {1, 3}, {0, 2}, {1, 5}, {0, 1}, {0, 0}},
    {{229, 8}, {1, 1}, {0, 8}, {0, 0}, {0, 0}, {1, 2}, {0, 1}, {0, 0}, {1, 1}, {0, 0}},
    {{122, 35}, {1, 1}, {1, 6}, {46, 34}, {0, 0}, {1, 2}, {0, 1}, {0, 1}, {1, 1}, {0, 0}},
};

#define VP6_EQUAL_WEIGHTS {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}
// Known: entry 0. Not given: entries 1..47, each neutral: every pair (1, 1), equal weights for
// repeating and for every mode.
const uint8_t kVp6ModeStatsPresets[48][10][2] = {
    {{9, 15}, {32, 25}, {7, 19}, {9, 21}, {1, 12}, {14, 12}, {3, 18}, {14, 23}, {3, 10}, {0, 4}},
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
    VP6_EQUAL_WEIGHTS, VP6_EQUAL_WEIGHTS,
};
#undef VP6_EQUAL_WEIGHTS

const Vp6VectorModel kVp6VectorDefaults[2] = {
    {162, 128, {225, 146, 172, 147, 214, 39, 156}, {247, 210, 135, 68, 138, 220, 239, 246}},
    {164, 128, {204, 170, 119, 235, 140, 230, 228}, {244, 184, 201, 44, 173, 221, 239, 253}},
};

const Vp6VectorModel kVp6VectorUpdateProbs[2] = {
    {237, 246, {253, 253, 254, 254, 254, 254, 254}, {254, 254, 254, 254, 254, 250, 250, 252}},
    {231, 243, {245, 253, 254, 254, 254, 254, 254}, {254, 254, 254, 254, 254, 251, 251, 254}},
};

// Known: the first plane's row. Not given: the second row, neutral 128.
const uint8_t kVp6DcUpdateProbs[2][11] = {
    {146, 255, 181, 207, 232, 243, 238, 251, 244, 250, 249},
    /* not given */ {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
};

// Known: the first eleven values (code type 0, plane 0, band 0). Not given: the other 385,
// neutral 128.
#define VP6_NEUTRAL11 {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128}
#define VP6_NEUTRAL_BANDS {VP6_NEUTRAL11, VP6_NEUTRAL11, VP6_NEUTRAL11, VP6_NEUTRAL11, VP6_NEUTRAL11, VP6_NEUTRAL11}
const uint8_t kVp6AcUpdateProbs[3][2][6][11] = {
    {{{227, 246, 230, 247, 244, 255, 255, 255, 255, 255, 255},
      /* not given */ VP6_NEUTRAL11, VP6_NEUTRAL11, VP6_NEUTRAL11, VP6_NEUTRAL11, VP6_NEUTRAL11},
     VP6_NEUTRAL_BANDS},
    {VP6_NEUTRAL_BANDS, VP6_NEUTRAL_BANDS},
    {VP6_NEUTRAL_BANDS, VP6_NEUTRAL_BANDS},
};
#undef VP6_NEUTRAL_BANDS
#undef VP6_NEUTRAL11

// Not given at all: neutral 128.
const uint8_t kVp6RunDefaults[2][14] = {
    {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
    {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
};

// Known: the first row. Not given: the second, neutral 128.
const uint8_t kVp6RunUpdateProbs[2][14] = {
    {219, 246, 238, 249, 232, 239, 249, 255, 248, 253, 239, 244, 241, 248},
    /* not given */ {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
};

// Known: positions 1..4. Not given: 5..63, neutral 128. Position 0 is never read.
const uint8_t kVp6ReorderUpdateProbs[64] = {
    0, 132, 132, 159, 153,
    /* not given */ 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128};

const uint8_t kVp6DefaultReorder[64] = {
    0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 7, 7, 7, 7, 7, 8, 8, 9, 9, 9,
    9, 9, 9, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15};

const int16_t kVp6DcContextLinear[5][3][2] = {
    {{122, 133}, {133, 51}, {142, -16}},
    {{0, 1}, {0, 1}, {0, 1}},
    {{78, 171}, {169, 71}, {221, -30}},
    {{139, 117}, {214, 44}, {246, -3}},
    {{168, 79}, {210, 38}, {203, 17}},
};

const uint8_t kVp6TokenExtraBits[11] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 11};
const int kVp6TokenBase[11] = {0, 1, 2, 3, 4, 5, 7, 11, 19, 35, 67};
const uint8_t kVp6TokenExtraProbs[11][11] = {
    {}, {}, {}, {}, {},
    {159},
    {165, 145},
    {173, 148, 140},
    {176, 155, 140, 135},
    {180, 157, 141, 134, 130},
    {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129},
};

const uint8_t kVp6Zigzag[64] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Known: sets 0 and 16. Not given: sets 1..15; the outer taps are interpolated linearly between
// set 0 and set 16 (rounded half up) and the second tap makes the quadruple sum to 128.
const int16_t kVp6BicubicTaps[17][8][4] = {
    {{0, 128, 0, 0}, {-3, 122, 9, 0}, {-4, 109, 24, -1}, {-5, 91, 45, -3}, {-4, 68, 68, -4}, {-3, 45, 91, -5}, {-1, 24, 109, -4}, {0, 9, 122, -3}},
    /* not given: sets 1..15 */
    {{0, 128, 0, 0}, {-3, 122, 9, 0}, {-4, 108, 25, -1}, {-5, 90, 46, -3}, {-4, 68, 68, -4}, {-3, 45, 91, -5}, {-1, 24, 109, -4}, {0, 9, 122, -3}},
    {{0, 128, 0, 0}, {-3, 121, 10, 0}, {-4, 108, 25, -1}, {-5, 90, 46, -3}, {-4, 67, 69, -4}, {-3, 45, 91, -5}, {-1, 24, 109, -4}, {0, 9, 122, -3}},
    {{0, 128, 0, 0}, {-3, 121, 10, 0}, {-5, 109, 26, -2}, {-6, 91, 47, -4}, {-5, 69, 69, -5}, {-4, 47, 91, -6}, {-2, 27, 108, -5}, {0, 10, 121, -3}},
    {{0, 128, 0, 0}, {-3, 120, 11, 0}, {-5, 108, 27, -2}, {-6, 91, 47, -4}, {-5, 69, 69, -5}, {-4, 47, 91, -6}, {-2, 27, 108, -5}, {0, 10, 121, -3}},
    {{0, 128, 0, 0}, {-3, 121, 11, -1}, {-5, 108, 27, -2}, {-6, 90, 48, -4}, {-5, 69, 69, -5}, {-4, 47, 91, -6}, {-2, 27, 108, -5}, {-1, 11, 121, -3}},
    {{0, 128, 0, 0}, {-3, 120, 12, -1}, {-5, 107, 28, -2}, {-6, 90, 48, -4}, {-5, 68, 70, -5}, {-4, 47, 91, -6}, {-2, 27, 108, -5}, {-1, 11, 121, -3}},
    {{0, 128, 0, 0}, {-3, 120, 12, -1}, {-5, 108, 28, -3}, {-6, 90, 49, -5}, {-6, 70, 70, -6}, {-5, 48, 91, -6}, {-3, 28, 108, -5}, {-1, 12, 120, -3}},
    {{0, 128, 0, 0}, {-3, 119, 13, -1}, {-5, 107, 29, -3}, {-6, 90, 49, -5}, {-6, 70, 70, -6}, {-5, 48, 91, -6}, {-3, 28, 108, -5}, {-1, 12, 120, -3}},
    {{0, 128, 0, 0}, {-4, 120, 13, -1}, {-6, 107, 30, -3}, {-7, 90, 50, -5}, {-6, 70, 70, -6}, {-5, 50, 90, -7}, {-3, 30, 107, -6}, {-1, 13, 120, -4}},
    {{0, 128, 0, 0}, {-4, 120, 13, -1}, {-6, 107, 30, -3}, {-7, 90, 50, -5}, {-6, 69, 71, -6}, {-5, 50, 90, -7}, {-3, 30, 107, -6}, {-1, 13, 120, -4}},
    {{0, 128, 0, 0}, {-4, 119, 14, -1}, {-6, 107, 31, -4}, {-7, 90, 51, -6}, {-7, 71, 71, -7}, {-6, 51, 90, -7}, {-4, 31, 107, -6}, {-1, 14, 119, -4}},
    {{0, 128, 0, 0}, {-4, 119, 14, -1}, {-6, 106, 32, -4}, {-7, 90, 51, -6}, {-7, 71, 71, -7}, {-6, 51, 90, -7}, {-4, 31, 107, -6}, {-1, 14, 119, -4}},
    {{0, 128, 0, 0}, {-4, 119, 15, -2}, {-6, 106, 32, -4}, {-7, 89, 52, -6}, {-7, 71, 71, -7}, {-6, 51, 90, -7}, {-4, 31, 107, -6}, {-2, 15, 119, -4}},
    {{0, 128, 0, 0}, {-4, 119, 15, -2}, {-7, 106, 33, -4}, {-8, 90, 52, -6}, {-7, 70, 72, -7}, {-6, 52, 90, -8}, {-4, 33, 106, -7}, {-2, 15, 119, -4}},
    {{0, 128, 0, 0}, {-4, 118, 16, -2}, {-7, 107, 33, -5}, {-8, 90, 53, -7}, {-8, 72, 72, -8}, {-7, 53, 90, -8}, {-5, 34, 106, -7}, {-2, 16, 118, -4}},
    /* known */
    {{0, 128, 0, 0}, {-4, 118, 16, -2}, {-7, 106, 34, -5}, {-8, 90, 53, -7}, {-8, 72, 72, -8}, {-7, 53, 90, -8}, {-5, 34, 106, -7}, {-2, 16, 118, -4}},
};

// Written with an ellipsis where it is known; the 64 entries add up only with 8 for quantisers
// 10 to 35, which is how it is read here.
const uint8_t kVp6LoopFilterThreshold[64] = {
    14, 14, 13, 13, 12, 12, 10, 10, 10, 10,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 2};

const uint8_t kVp6PostCorrectionThreshold[64] = {
    15, 15, 15, 15, 10, 10, 10, 10, 10, 10, 10, 10, 10, 9, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7,
    6, 6, 6, 6, 5, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 0, 0, 0};

const uint8_t kVp6DeringValue[64] = {
    9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7, 7,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    5, 5, 5, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 0, 0, 0, 0, 0};

const int8_t kVp6DeringNegative[64] = {
    -12, -11, -10, -10, -9, -9, -9, -9, -6, -6, -6, -6, -6, -6, -6, -6,
    -4, -4, -4, -4, -4, -4, -4, -4, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int Vp6FlatnessValue(int quantiser) { return kVp6DcDequant[quantiser & 63] / 2 + 2; }

}  // namespace tvx
