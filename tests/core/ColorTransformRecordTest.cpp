/*
 * Checks the fixed-point colour transform, where a multiplier of 256 means one and each channel
 * becomes (c * m >> 8) + a, clamped to 0..255. The same terms run over packed colours, ColorWords
 * and gradient stops, and the packed results are also compared with a separate floating-point
 * reference. The flags word decides which terms take part, so tests either call UpdateFlags after
 * setting terms or set flags by hand to force a mismatch.
 */
#include "render/ColorTransformRecord.h"

#include <gtest/gtest.h>

#include <random>

namespace tvx {
namespace {

// UpdateFlags has to follow the assignments, because with flags left at 0 the transform would be
// skipped.
ColorTransformRecord Make(int16_t m, int16_t a) {
  ColorTransformRecord t;
  t.alphaMultiplier = t.redMultiplier = t.greenMultiplier = t.blueMultiplier = m;
  t.alphaAdder = t.redAdder = t.greenAdder = t.blueAdder = a;
  t.UpdateFlags();
  return t;
}

uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | b << 16 | g << 8 | r; }

// Independent reference of one channel: floor division and clamping.
int Channel(int c, int m, int a) {
  // floor matches the arithmetic shift for negative products, where a plain integer division would
  // round toward zero: -1 / 256 must give -1, not 0.
  int v = static_cast<int>(std::floor(c * m / 256.0)) + a;
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

TEST(ColorTransformRecordTest, ChannelArithmetic) {
  struct Case {
    int16_t m, a;
    uint32_t c, expected;
  } cases[] = {
      {0, 255, 17, 255},            // multiplier 0, adder 255: every value 255
      {-256, 255, 40, 215},         // 255 - c
      {-256, 255, 0, 255},
      {-32768, -32768, 255, 0},     // extreme terms clamp low
      {32767, 32767, 1, 255},       // and high
      {128, 0, 255, 127},           // the shift truncates
      {-1, 0, 1, 0},                // (1 x -1) >> 8 is -1: toward negative infinity, clamped
      {256, -10, 5, 0},
      {300, 0, 200, 234},
  };
  // The 300 row gives 200 * 300 = 60000, and 60000 >> 8 = 234. In the lowest row -32640 - 32768 =
  // -65408, so the sum needs more than 16 bits before it is clamped.
  for (const Case& k : cases) {
    ColorTransformRecord t = Make(k.m, k.a);
    uint32_t out;
    t.TransformColor(&out, Pack(k.c, k.c, k.c, k.c));
    EXPECT_EQ(out, Pack(k.expected, k.expected, k.expected, k.expected)) << k.m << " " << k.a << " " << k.c;
    ColorWords w{uint16_t(k.c), uint16_t(k.c), uint16_t(k.c), uint16_t(k.c)};
    t.ApplyToColorWords(&w, 1);
    EXPECT_EQ(w.red, k.expected);
    EXPECT_EQ(w.alpha, k.expected);
    EXPECT_EQ(int(k.expected), Channel(k.c, k.m, k.a));
  }
}

TEST(ColorTransformRecordTest, FlagsDecideWhetherTheTransformRuns) {
  // Identity terms with a non-zero flags word still run the arithmetic: nothing changes.
  ColorTransformRecord t;
  t.flags = ColorTransformRecord::kHasMultiply;
  uint32_t out;
  t.TransformColor(&out, Pack(1, 2, 3, 4));
  EXPECT_EQ(out, Pack(1, 2, 3, 4));
  // Non-identity terms with flags 0 are skipped.
  t.redMultiplier = 0;
  t.alphaAdder = -100;
  t.flags = 0;
  t.TransformColor(&out, Pack(100, 2, 3, 200));
  EXPECT_EQ(out, Pack(100, 2, 3, 200));
  ColorWords w{1, 2, 3, 4};
  t.ApplyToColorWords(&w, 1);
  EXPECT_EQ(w.red, 3);
  EXPECT_FALSE(t.MayReduceAlpha());
  // With flags 0 even the stop count is left alone, so 20 stays 20 here although an active
  // transform cuts it to 16.
  uint8_t gradient[1 + 16 + 64] = {20};
  t.ApplyToGradient(gradient);
  EXPECT_EQ(gradient[0], 20);

  // Only the add flag: adders applied, multipliers (stale, not 256) ignored.
  ColorTransformRecord add;
  add.redMultiplier = 0;
  add.redAdder = 10;
  add.flags = ColorTransformRecord::kHasAdd;
  ColorWords run[2] = {{250, 0, 100, 255}, {0, 0, 250, 0}};
  add.ApplyToColorWords(run, 2);
  EXPECT_EQ(run[0].red, 110);
  EXPECT_EQ(run[1].red, 255);
  EXPECT_EQ(run[0].blue, 250);

  ColorTransformRecord u;
  u.redAdder = 1;
  u.UpdateFlags();
  EXPECT_EQ(u.flags, ColorTransformRecord::kHasAdd);
  u.greenMultiplier = 255;
  u.UpdateFlags();
  // Both bits are set: the adder from before is still 1, and 255 is no longer the neutral 256.
  EXPECT_EQ(u.flags, 3u);
  u.SetIdentity();
  EXPECT_EQ(u.flags, 0u);
  EXPECT_TRUE(ColorTransformRecord::IsEqual(u, ColorTransformRecord{}));
}

TEST(ColorTransformRecordTest, GradientStopCountIsClampedAndStopsTransformed) {
  // The stops begin at byte 17, four bytes each in the order red, green, blue, alpha. There is
  // room for 16, so looping over the stated 20 would run 16 bytes past the array.
  uint8_t gradient[1 + 16 + 16 * 4] = {};
  gradient[0] = 20;
  for (int i = 0; i < 16 * 4; ++i) gradient[17 + i] = 200;
  ColorTransformRecord t;
  t.alphaMultiplier = 128;
  t.redAdder = 100;
  t.UpdateFlags();
  t.ApplyToGradient(gradient);
  EXPECT_EQ(gradient[0], 16);
  for (int s = 0; s < 16; ++s) {
    EXPECT_EQ(gradient[17 + 4 * s + 0], 255);  // red 200 + 100 clamps
    EXPECT_EQ(gradient[17 + 4 * s + 1], 200);
    EXPECT_EQ(gradient[17 + 4 * s + 2], 200);
    EXPECT_EQ(gradient[17 + 4 * s + 3], 100);  // alpha halved
  }
}

// Alpha-only needs an alpha multiplier within 0..256, no alpha adder and neutral colour terms.
// Alpha may be reduced when its multiplier is below 256 or its adder is negative.
TEST(ColorTransformRecordTest, Predicates) {
  struct Case {
    int16_t alphaMultiplier, alphaAdder, redMultiplier;
    bool alphaOnly, mayReduce;
  } cases[] = {
      {256, 0, 256, true, false},
      {257, 0, 256, false, false},
      {-1, 0, 256, false, true},
      {0, 0, 256, true, true},
      {128, 0, 255, false, true},
      {256, -1, 256, false, true},
      {300, 10, 256, false, false},
  };
  for (const Case& k : cases) {
    ColorTransformRecord t;
    t.alphaMultiplier = k.alphaMultiplier;
    t.alphaAdder = k.alphaAdder;
    t.redMultiplier = k.redMultiplier;
    t.UpdateFlags();
    EXPECT_EQ(t.IsAlphaOnly(), k.alphaOnly) << k.alphaMultiplier;
    EXPECT_EQ(t.MayReduceAlpha(), k.mayReduce) << k.alphaMultiplier << " " << k.alphaAdder;
  }
}

TEST(ColorTransformRecordTest, Concatenate) {
  ColorTransformRecord identity, half = Make(128, 0), shift = Make(200, -30);
  ColorTransformRecord x = identity;
  x.Concatenate(shift);
  EXPECT_TRUE(ColorTransformRecord::IsEqual(x, shift));
  x = shift;
  x.Concatenate(identity);
  EXPECT_TRUE(ColorTransformRecord::IsEqual(x, shift));
  x = half;
  x.Concatenate(half);
  EXPECT_EQ(x.redMultiplier, 64);
  // Concatenate must refresh the flags itself, since nothing here calls UpdateFlags after it.
  EXPECT_EQ(x.flags, ColorTransformRecord::kHasMultiply);

  // Applying the composition equals applying other and then this, up to the
  // truncation of the shifts, wherever the intermediate value is not clamped.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> mul(0, 512), add(-128, 128), channel(0, 255);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    ColorTransformRecord outer = Make(int16_t(mul(rng)), int16_t(add(rng)));
    ColorTransformRecord inner = Make(int16_t(mul(rng)), int16_t(add(rng)));
    int c = channel(rng);
    int mid = ((c * inner.redMultiplier) >> 8) + inner.redAdder;
    // Two separate passes would clamp this value, whereas the combined terms carry it on
    // unclamped, so the results could rightly differ.
    if (mid < 0 || mid > 255) continue;
    ++compared;
    ColorTransformRecord both = outer;
    both.Concatenate(inner);
    uint32_t out;
    both.TransformColor(&out, Pack(c, 0, 0, 0));
    int expected = Channel(mid, outer.redMultiplier, outer.redAdder);
    // The tolerance covers the fractions lost in the shifts; an outer multiplier of up to 512 can
    // double the one lost in mid.
    ASSERT_NEAR(int(out & 0xff), expected, 3) << c;
  }
  // Guards against the skip above leaving too few samples for the loop to mean anything.
  EXPECT_GT(compared, 5000);

  // Terms wrap to 16 bits without clamping.
  ColorTransformRecord big = Make(32767, 0);
  // 32767 * 512 >> 8 is 65534, which is stored as -2.
  big.Concatenate(Make(512, 0));
  EXPECT_EQ(big.redMultiplier, int16_t(65534));
}

}  // namespace
}  // namespace tvx
