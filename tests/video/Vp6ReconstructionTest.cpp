// Inverse transforms, sub-pixel prediction and the reference loop filter, against analytic values and a
// floating-point inverse transform.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Vp6Support.h"
#include "video/Vp6Kernels.h"
#include "video/Vp6Tables.h"

namespace tvx::testing {
namespace {

// Pits the video kernels against results worked out here, then runs whole streams through a writer
// and a decoder. The transform tests fill their factor table with Dequant, which stores four times
// the DC or AC factor, and compare kernels with fixed-point formulas, a cosine sum or one another.
// The prediction and edge tests build small pixel arrays and repeat the arithmetic per pixel. The
// stream tests build pairs of frames from fixed seeds and hand them to DecodePair, which checks
// both pictures against their models and then one stream against the other.
void Dequant(int q, int16_t* table) {
    for (int k = 0; k < 64; ++k) table[k] = static_cast<int16_t>(4 * (k ? kVp6AcDequant[q] : kVp6DcDequant[q]));
}

// Both kernels get the same coefficient array one after the other, so the comparison relies on the
// first call leaving it unchanged. With a lone DC value the residual is flat, which is why one
// expected number serves for all 64 positions.
TEST(Vp6Transform, DcOnlyAgainstTheFullTransform) {
    int differing = 0;
    for (int q = 0; q < 64; ++q)
        for (int c = -2000; c <= 2000; ++c) {
            if (std::abs(c * 4 * kVp6DcDequant[q]) > 32767) continue;  // dequantised values within 16 bits
            int16_t table[64], coefficients[64] = {}, dcOnly[64], full[64];
            Dequant(q, table);
            coefficients[0] = static_cast<int16_t>(c);
            InverseTransformDc(coefficients, table, dcOnly);
            InverseTransformFull(coefficients, table, full);
            int64_t x = static_cast<int64_t>(c) * table[0];
            // 46341 / 65536 is about 0.7071, one over the square root of two, applied once per
            // pass with the fraction dropped each time. The DC shortcut rounds a single time
            // instead. For x = 22288, once is 15760 and twice is 11144, so the full path gives
            // 11152 >> 4 = 697, while the shortcut gives 22303 >> 5 = 696.
            int64_t once = static_cast<int16_t>((x * 46341) >> 16);
            int64_t twice = (once * 46341) >> 16;
            int expectedFull = static_cast<int>((twice + 8) >> 4);
            int expectedDc = static_cast<int>((x + 15) >> 5);
            for (int k = 0; k < 64; ++k) {
                ASSERT_EQ(full[k], expectedFull) << q << " " << c;
                ASSERT_EQ(dcOnly[k], expectedDc) << q << " " << c;
            }
            EXPECT_LE(std::abs(expectedFull - expectedDc), 1);
            differing += expectedFull != expectedDc;
        }
    EXPECT_GT(differing, 0);  // the two do differ by one for some inputs
}

// Random sparse blocks go through the integer transform and through a direct double-precision
// cosine sum. The integer passes drop fractions, so the largest error over the trials is bounded
// rather than required to be zero.
TEST(Vp6Transform, FullTransformFollowsTheCosineTransform) {
    std::mt19937 rng(31);
    const double pi = std::acos(-1.0);
    double worst = 0;
    for (int trial = 0; trial < 200; ++trial) {
        int16_t table[64], coefficients[64] = {}, residual[64];
        Dequant(static_cast<int>(rng() % 64), table);
        // Roughly a quarter of the positions get a value from -30 to 30, so DC, low and high
        // frequencies are mixed within a block.
        for (int k = 0; k < 64; ++k)
            if (rng() % 4 == 0) coefficients[k] = static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
        InverseTransformFull(coefficients, table, residual);
        double f[64] = {};
        // Coefficients and factors are indexed in coding order, and the zigzag table moves their
        // product to row v, column u of the block.
        for (int k = 0; k < 64; ++k) f[kVp6Zigzag[k]] = static_cast<double>(coefficients[k]) * table[k];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                        sum += cu * cv * f[v * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
                    }
                // The usual 8 x 8 inverse has a scale of 1/4. The table already holds four times
                // the factors, so a further 1/4 takes that out again and the sum is divided by 16.
                worst = std::max(worst, std::fabs(sum / 16 - residual[y * 8 + x]));
            }
    }
    EXPECT_LT(worst, 2.0);
}

// Only the first ten coefficients in coding order may be nonzero for the reduced transform to
// apply. It has to match the full one exactly, not within a tolerance, so either may be chosen for
// such a block without changing the picture.
TEST(Vp6Transform, ReducedTransformEqualsTheFullOneOnItsCoefficients) {
    std::mt19937 rng(32);
    for (int trial = 0; trial < 300; ++trial) {
        int16_t table[64], coefficients[64] = {}, reduced[64], full[64];
        Dequant(static_cast<int>(rng() % 64), table);
        for (int k = 0; k < 10; ++k) coefficients[k] = static_cast<int16_t>(static_cast<int>(rng() % 81) - 40);
        InverseTransform10(coefficients, table, reduced);
        InverseTransformFull(coefficients, table, full);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(reduced[k], full[k]) << trial;
    }
}

// A 32 x 32 picture with a border of 8, for the prediction kernels.
struct Canvas {
    // 32 picture columns plus 8 border columns on both sides.
    static constexpr int kStride = 48;
    uint8_t pixels[48 * 48];
    // Coordinates run from -8 to 39 in both directions: At(-8, -8) is pixels[0] and At(39, 39) is
    // pixels[2303], the last element.
    uint8_t* At(int x, int y) { return pixels + (y + 8) * kStride + x + 8; }
};

TEST(Vp6Prediction, VectorMinusOneTakesThreeQuartersOfTheCurrentPixel) {
    Canvas c;
    std::mt19937 rng(33);
    for (uint8_t& p : c.pixels) p = static_cast<uint8_t>(rng());
    // Luminance vector (-1, 0): integer part 0, fraction 3 of 4, eighth 6, towards the pixel to the left.
    int16_t prediction[64];
    int32_t scratch[88];
    uint8_t* source = c.At(8, 8);
    // The flag is false here and true in the bicubic test, so the set number 16 has no bearing on
    // the expected value, a plain two-pixel blend.
    FilterPrediction(source, source - 1, prediction, Canvas::kStride, 6, 0, false, 16, scratch);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int left = source[y * Canvas::kStride + x - 1], current = source[y * Canvas::kStride + x];
            // The weights add up to 128 and the 64 rounds to nearest. With left = 100 and current
            // = 200 the sum is 3200 + 19200 + 64 = 22464, and the shift gives 175.
            EXPECT_EQ(prediction[y * 8 + x], (left * 32 + current * 96 + 64) >> 7);
        }
}

TEST(Vp6Prediction, BicubicClampsInEachPass) {
    Canvas c;
    // A bright square on black: strong edges in both directions.
    for (int y = -8; y < 40; ++y)
        for (int x = -8; x < 40; ++x) *c.At(x, y) = (x >= 12 && y >= 12) ? 255 : 0;
    int16_t prediction[64];
    int32_t scratch[88];
    uint8_t* source = c.At(8, 8);
    // Equal fractions in x and y let the expected value use one row of taps, h, for both passes.
    const int set = 16, fx = 4, fy = 4;
    FilterPrediction(source, source + Canvas::kStride + 1, prediction, Canvas::kStride, fx, fy, true, set, scratch);
    const int16_t* h = kVp6BicubicTaps[set][fx];
    bool firstPassLeavesRange = false;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int column[4];
            for (int k = 0; k < 4; ++k) {
                // Four source rows feed an output row, from one above to two below, so r runs from
                // -1 to 9 over the block. All these reads stay inside the canvas.
                int r = y - 1 + k, sum = 64;
                for (int t = 0; t < 4; ++t) sum += *c.At(8 + x - 1 + t, 8 + r) * h[t];
                firstPassLeavesRange |= (sum >> 7) > 255 || (sum >> 7) < 0;
                // The horizontal result is rounded and clamped before the vertical pass sees it.
                // Clamping just once at the end would let overshoot beside the edge leak into the
                // column sum and change the output.
                column[k] = std::clamp(sum >> 7, 0, 255);
            }
            int sum = 64;
            for (int t = 0; t < 4; ++t) sum += column[t] * h[t];
            EXPECT_EQ(prediction[y * 8 + x], std::clamp(sum >> 7, 0, 255)) << x << "," << y;
        }
    // Guards the test itself: if no intermediate value left 0 to 255, a kernel without the first
    // clamp would pass as well.
    EXPECT_TRUE(firstPassLeavesRange);
}

TEST(Vp6LoopFilter, CorrectionByEdgeStep) {
    // q = 0: threshold 14. A step of 4t gives v = t, 8t - 4 gives 2t - 1, 8t gives 2t.
    struct Case {
        int step, correction;
    };
    const int t = kVp6LoopFilterThreshold[0];
    // With t = 14 the steps are 56, 108, 112, -56 and 0. A step of 56 turns 120 | 176 into 134 |
    // 162, a step of 108 turns 120 | 228 into 121 | 227, and 112 is left alone as a real edge.
    // From a base of 120 the values stay between 64 and 232, so the cast to 8 bits never wraps.
    for (Case c : {Case{4 * t, t}, Case{8 * t - 4, 1}, Case{8 * t, 0}, Case{-4 * t, -t}, Case{0, 0}}) {
        uint8_t block[16 * 12];
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) block[y * 16 + x] = static_cast<uint8_t>(x < 4 ? 120 : 120 + c.step);
        // The pointer names the first pixel after the edge; the filter also changes the one before
        // it. The horizontal case below does the same with rows, passing the start of row 4.
        LoopFilterVerticalEdge(0, block + 4, 16);
        for (int y = 0; y < 12; ++y) {
            EXPECT_EQ(block[y * 16 + 3], 120 + c.correction) << c.step;
            EXPECT_EQ(block[y * 16 + 4], 120 + c.step - c.correction) << c.step;
            EXPECT_EQ(block[y * 16 + 2], 120);
        }
        uint8_t rows[12 * 16];
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) rows[y * 16 + x] = static_cast<uint8_t>(y < 4 ? 120 : 120 + c.step);
        LoopFilterHorizontalEdge(0, rows + 4 * 16, 16);
        for (int x = 0; x < 12; ++x) EXPECT_EQ(rows[3 * 16 + x], 120 + c.correction) << c.step;
    }
}

// Two streams of identical content that differ in one header field.
void DecodePair(Vp6WriterFrame a, Vp6WriterFrame b, bool expectEqual, const char* what) {
    // Writers and decoders carry state from frame to frame, so both streams need their own pair
    // and a key frame before the frame under test. The key content is shared, which leaves the
    // header fields as the source of any difference.
    std::mt19937 rng(34);
    Vp6StreamWriter wa, wb;
    Vp6DecoderCore* ca = Vp6DecoderCore::Create();
    Vp6DecoderCore* cb = Vp6DecoderCore::Create();
    Vp6WriterFrame key = RandomFrame(rng, true, 3, 3, 10);
    key.profile = 3;
    key.filterMode = a.filterMode;
    Vp6WriterFrame keyB = key;
    keyB.filterMode = b.filterMode;
    // The tuples hold pointers, so the threshold and exponent are written into the real key frames
    // before these are encoded.
    for (auto [w, c, k] : {std::tuple{&wa, ca, &key}, std::tuple{&wb, cb, &keyB}}) {
        k->varianceThreshold = w == &wa ? a.varianceThreshold : b.varianceThreshold;
        k->maxVectorExponent = w == &wa ? a.maxVectorExponent : b.maxVectorExponent;
        std::vector<uint8_t> bytes = w->WriteFrame(*k);
        ASSERT_EQ(c->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    std::vector<uint8_t> ba = wa.WriteFrame(a), bb = wb.WriteFrame(b);
    ASSERT_EQ(ca->DecodeFrame(ba.data(), static_cast<uint32_t>(ba.size())), 0);
    ASSERT_EQ(cb->DecodeFrame(bb.data(), static_cast<uint32_t>(bb.size())), 0);
    EXPECT_PLANES_EQUAL(ca->DecodedFrame(), wa.Expected());
    EXPECT_PLANES_EQUAL(cb->DecodedFrame(), wb.Expected());
    // Each decoder has just been compared with its own writer, so this cross comparison tells
    // whether the two streams differ. Expecting a difference proves that the field has an effect;
    // expecting none proves that it is ignored.
    EXPECT_EQ(PlaneDifferences(ca->DecodedFrame(), wb.Expected()) == 0, expectEqual) << what;
    Vp6DecoderCore::Destroy(ca);
    Vp6DecoderCore::Destroy(cb);
}

Vp6WriterFrame MovingFrame(int deltaScale) {
    // The seed is fixed, so repeated calls with the same scale return identical frames and callers
    // can vary a single field.
    std::mt19937 rng(35);
    Vp6WriterFrame f = RandomFrame(rng, false, 3, 3, 2);
    for (size_t i = 0; i < f.macroblocks.size(); ++i) {
        f.macroblocks[i].mode = GoldenDelta;
        // With a scale of 60 the x deltas are -59, 1 and 61 and the y deltas -57, 3 and 63. As 60
        // is a multiple of 4, the added 1 and 3 keep them all off whole pixels.
        f.macroblocks[i].delta = {static_cast<int16_t>(deltaScale * (static_cast<int>(i % 3) - 1) + 1),
                                  static_cast<int16_t>(deltaScale * (static_cast<int>(i / 3) - 1) + 3)};
    }
    return f;
}

TEST(Vp6Prediction, AdaptiveFilterChoice) {
    // Exponent 0 never forces bilinear: mode 2 without a threshold predicts exactly as mode 1.
    Vp6WriterFrame bicubic = MovingFrame(60), adaptive = MovingFrame(60);
    bicubic.filterMode = 1;
    adaptive.filterMode = 2;
    DecodePair(adaptive, bicubic, true, "exponent 0");
    // Exponent 1: vectors longer than 4 quarter pixels fall back to bilinear, and the picture changes.
    Vp6WriterFrame limited = MovingFrame(60);
    limited.filterMode = 2;
    // Most deltas here have components near 60, far beyond that limit, while the centre macroblock
    // has (1, 3).
    limited.maxVectorExponent = 1;
    DecodePair(limited, bicubic, false, "exponent 1");
}

TEST(Vp6Prediction, VarianceAndLengthBothDecide) {
    std::mt19937 rng(36);
    // Exponent 0 takes vector length out of the choice; exponent 2 brings it in beside the
    // variance.
    for (int exponent : {0, 2}) {
        Vp6StreamWriter writer;
        Vp6DecoderCore* core = Vp6DecoderCore::Create();
        // Smooth areas beside busy ones, so that the variance falls on both sides of the threshold.
        Vp6WriterFrame key = RandomFrame(rng, true, 4, 4, 0);
        // With four columns the odd indices are columns 1 and 3, so busy and smooth macroblocks
        // form vertical stripes.
        for (size_t i = 0; i < key.macroblocks.size(); ++i)
            if (i % 2)
                for (auto& b : key.macroblocks[i].coefficients) FillRandomBlock(rng, b, 20, 60);
        key.profile = 3;
        key.version = 7;
        key.filterMode = 2;
        key.varianceThreshold = 3;  // 96 once shifted below version 8
        key.maxVectorExponent = exponent;
        std::vector<uint8_t> bytes = writer.WriteFrame(key);
        ASSERT_EQ(core->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        Vp6WriterFrame f = RandomFrame(rng, false, 4, 4, 1);
        // A checkerboard of moving and still macroblocks: the moving ones have no delta base, so their
        // vectors are their deltas, some short and some long.
        for (int i = 0; i < 16; ++i) {
            bool moving = (i / 4 + i % 4) % 2 == 0;
            f.macroblocks[i].mode = moving ? GoldenDelta : GoldenNoVector;
            f.macroblocks[i].delta = {static_cast<int16_t>(i % 3 == 0 ? 21 : 1), static_cast<int16_t>(i % 4 ? 2 : -1)};
        }
        bytes = writer.WriteFrame(f);
        ASSERT_EQ(core->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        EXPECT_PLANES_EQUAL(core->DecodedFrame(), writer.Expected());
        // Matching pictures would prove little if all blocks had gone through one filter, so both
        // kinds must have occurred.
        EXPECT_GT(writer.Trace().bicubicBlocks, 0) << exponent;
        EXPECT_GT(writer.Trace().bilinearBlocks, 0) << exponent;
        Vp6DecoderCore::Destroy(core);
    }
}

TEST(Vp6LoopFilter, WholePixelMultiplesOfEightFilterNothing) {
    // Only the middle macroblock moves; chroma halves the integer part, so 16 luminance pixels it is.
    auto frame = [](int loopFilter, int16_t step) {
        // Seeding inside the lambda makes both frames of a pair alike except for loopFilter.
        std::mt19937 rng(37);
        Vp6WriterFrame f = RandomFrame(rng, false, 3, 3, 2);
        for (auto& mb : f.macroblocks) mb.mode = GoldenNoVector;
        f.macroblocks[4].mode = GoldenDelta;
        f.macroblocks[4].delta = {step, static_cast<int16_t>(-step)};
        f.loopFilter = loopFilter;
        return f;
    };
    // 64 quarter pixels are 16 luminance and 8 chroma pixels, so block edges in the reference fall
    // on block edges of the prediction in every plane. With 32, luminance still lines up but
    // chroma moves by 4, and the filter shows.
    DecodePair(frame(2, 64), frame(0, 64), true, "vector (16, -16) pixels");
    DecodePair(frame(2, 32), frame(0, 32), false, "vector (8, -8) pixels, chroma (4, -4)");
    DecodePair(frame(2, 12), frame(0, 12), false, "vector (3, -3) pixels");
}

}  // namespace
}  // namespace tvx::testing
