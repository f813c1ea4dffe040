/*
 * Checks floating-point helpers, integer helpers and random sources against fixed expectations.
 * Many cases sit in local tables that a loop feeds to the function under test, streaming the input
 * into the failure message. The rows favour edge values such as NaN, infinities, ties and numbers
 * outside the int32_t range. The generator checks depend on call order, since a draw moves the
 * state that the next one starts from.
 */
#include "core/FloatMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/RandomGenerator.h"

namespace tvx {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// NaN compares unequal even to itself, so == alone would reject a correct NaN result. Zeros of
// either sign still count as the same.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A base of 1 or -1 with an infinite exponent must give NaN here, where std::pow returns 1.
TEST(FloatMathTest, Power) {
  struct Case {
    double x, y, expected;
  } cases[] = {
      {-8, 1.0 / 3, kNaN},
      {2, -1, 0.5},
      {1, kInf, kNaN},
      {-1, -kInf, kNaN},
      {0.5, kInf, 0},
      {0.5, -kInf, kInf},
      {2, kInf, kInf},
      {2, -kInf, 0},
      {kNaN, 0, 1},
      {kNaN, 2, kNaN},
      {kNaN, kInf, kNaN},  // a NaN base stays NaN even for an infinite exponent
      {2, kNaN, kNaN},
      {-2, 3, -8},
      {-2, 1e10, std::pow(2.0, 1e10)},       // an even integer beyond 32 bits
      {-0.5, 1e10 + 1, -std::pow(0.5, 1e10 + 1)},  // odd
      {0, -2.5, kInf},
      {0, 2.5, 0},
      {0, -1, kInf},
      {2, 10, 1024},
      {3, -2, 1.0 / 9},
      {10, 0.5, std::sqrt(10.0)},
      {2, 0.5, std::sqrt(2.0)},
  };
  for (const Case& k : cases) {
    EXPECT_TRUE(Same(Power(k.x, k.y), k.expected)) << k.x << "^" << k.y << " = " << Power(k.x, k.y);
  }
  // The result is about 2.49, where neighbouring doubles lie 4.4e-16 apart, so the tolerance
  // allows about two steps.
  EXPECT_NEAR(Power(1.5, 2.25), std::exp(2.25 * std::log(1.5)), 1e-15);
}

TEST(FloatMathTest, Rounding) {
  struct Case {
    double x;
    // Ties go to the even integer in nearest (2.5 to 2, 3.5 to 4), while truncated drops the
    // fraction.
    int32_t nearest, truncated;
    // Stays a double, so the int32_t range does not bound it: -2147483648.6 + 0.5 has the floor
    // -2147483649.
    double halfUp;
  } cases[] = {
      {2.5, 2, 2, 3},
      {3.5, 4, 3, 4},
      {-2.5, -2, -2, -2},
      {-2.6, -3, -2, -3},
      {0.49999999999999994, 0, 0, 1},  // x + 0.5 rounds up to 1 before the floor
      {2147483647.4, 2147483647, 2147483647, 2147483647},
      {2147483648.0, INT32_MIN, INT32_MIN, 2147483648.0},  // out of range: integer indefinite
      {-2147483648.6, INT32_MIN, -2147483648, -2147483649.0},
      {kNaN, INT32_MIN, INT32_MIN, kNaN},
      {-kInf, INT32_MIN, INT32_MIN, -kInf},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(RoundDoubleToInt(k.x), k.nearest) << k.x;
    EXPECT_EQ(TruncateDoubleToInt(k.x), k.truncated) << k.x;
    EXPECT_TRUE(Same(RoundHalfUp(k.x), k.halfUp)) << k.x;
  }
  EXPECT_EQ(RoundFloatToInt(0.5f), 0);
  EXPECT_EQ(RoundFloatToInt(1.5f), 2);
  EXPECT_EQ(TruncateDouble(-3.9), -3);
}

TEST(FloatMathTest, ClassesAndComparisons) {
  // Compared as bits, because a NaN would fail any == test.
  EXPECT_EQ(std::bit_cast<uint64_t>(GetNaN()), 0x7FF8000000000000ull);
  EXPECT_EQ(GetInfinity(), kInf);
  EXPECT_EQ(IsInfinite(kInf), 1);
  EXPECT_EQ(IsInfinite(-kInf), -1);
  EXPECT_EQ(IsInfinite(kNaN), 0);
  EXPECT_EQ(IsInfinite(1e308), 0);
  EXPECT_TRUE(IsNaN(kNaN));
  // All exponent bits set with a nonzero fraction is a NaN, here with the sign set and the quiet
  // bit clear.
  EXPECT_TRUE(IsNaN(std::bit_cast<double>(0xFFF0000000000001ull)));
  EXPECT_FALSE(IsNaN(kInf));
  EXPECT_TRUE(DoublesEqual(0.0, -0.0));
  EXPECT_FALSE(DoublesEqual(kNaN, kNaN));
  EXPECT_TRUE(DoublesEqual(kInf, kInf));
  EXPECT_FALSE(DoublesEqual(kInf, -kInf));
  EXPECT_TRUE(std::isnan(ModuloOrNaN(5, 0)));
  // The remainder takes the sign of the dividend: -7 = -2 * 3 - 1.
  EXPECT_EQ(ModuloOrNaN(-7, 3), -1);
  EXPECT_EQ(ModuloOrNaN(7, -3), 1);
  EXPECT_EQ(Exponential(-kInf), 0);
  EXPECT_EQ(Exponential(kInf), kInf);
  EXPECT_NEAR(Exponential(1), M_E, 1e-15);
  EXPECT_NEAR(ArcSine(0.5), M_PI / 6, 1e-15);
  EXPECT_NEAR(ArcCosine(0.5), M_PI / 3, 1e-15);
  EXPECT_TRUE(std::isnan(ArcSine(2)));
  int32_t e = 99;
  // The fraction lies in [0.5, 1), so 8 splits into 0.5 * 2^4.
  EXPECT_EQ(SplitExponent(8, &e), 0.5);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(SplitExponent(std::ldexp(0.75, -1060), &e), 0.75);  // subnormal
  EXPECT_EQ(e, -1060);
  // Infinity comes back unchanged, and the exponent left by the previous call must be overwritten
  // with 0.
  EXPECT_EQ(SplitExponent(-kInf, &e), -kInf);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(SplitExponent(0, &e), 0);
  EXPECT_EQ(e, 0);
}

TEST(FloatMathTest, IntegerHelpers) {
  // Values from an independent implementation of the same wrapping formula.
  struct Case {
    int32_t x, expected;
  } cases[] = {{0, 1235843709},        {1, -288242957},          {-1, -524010894},
               {12345, -104729739},    {INT32_MAX, -1550080524}, {INT32_MIN, 1284888316}};
  for (const Case& k : cases) EXPECT_EQ(HashNoiseInteger(k.x), k.expected) << k.x;

  // The smallest result is 2, powers of two from there on stay as they are, and 0x80000001 would
  // need 2^32, which wraps to 0.
  struct Pow2 {
    uint32_t n, expected;
  } pows[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}, {0x80000000u, 0x80000000u},
              {0x80000001u, 0}};
  for (const Pow2& k : pows) EXPECT_EQ(RoundUpToPowerOfTwo(k.n), k.expected) << k.n;
}

TEST(RandomGeneratorTest, ShiftRegisterSequence) {
  RandomGenerator g;
  g.Seed(1);
  // The register stepped by hand from state 1, mixed by the noise function.
  int32_t expected[] = {1745237431, 762975995, 499981080, 1083712695, 983291576};
  for (int32_t v : expected) EXPECT_EQ(g.Next(), v);

  RandomGenerator fresh;
  uint32_t before = fresh.state;
  EXPECT_EQ(fresh.NextBelow(0), 0);
  EXPECT_EQ(fresh.NextBelow(-5), 0);
  EXPECT_EQ(fresh.state, before);  // nothing drawn
  for (int i = 0; i < 1000; ++i) {
    int32_t v = fresh.NextBelow(10);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 10);
  }
  EXPECT_NE(fresh.state, 0u);
  // A shift register in state 0 would stay there for good, so a seed of 0 must be replaced.
  g.Seed(0);
  EXPECT_NE(g.state, 0u);
}

TEST(RandomGeneratorTest, SecureBytesFillTheBuffer) {
  uint8_t a[64] = {}, b[64] = {};
  ASSERT_TRUE(SecureRandomBytes(a, sizeof a));
  ASSERT_TRUE(SecureRandomBytes(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // Random data holds 64 / 256 = 0.25 zero bytes on average. The buffer started zeroed, so 16
  // bytes left unfilled would fail the check.
  int zeros = 0;
  for (uint8_t v : a) zeros += v == 0;
  EXPECT_LT(zeros, 16);
  EXPECT_TRUE(SecureRandomBytes(a, 0));
}

}  // namespace
}  // namespace tvx
