#include "core/FixedMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tvx {
namespace {

constexpr int32_t kDeg = 1 << 16;

TEST(FixedMathTest, FixedDiv) {
  struct Case {
    int32_t a, b, expected;
  } cases[] = {
      {1 << 16, 0, 0x7fffffff},
      {-(1 << 16), 0, INT32_MIN},
      {40000, 1, 0x7fffffff},  // quotient 40000 does not fit 16.16
      {-40000, 1, INT32_MIN},
      {40000, -1, INT32_MIN},
      {1 << 16, 2 << 16, 0x8000},
      {-(1 << 16), 2 << 16, -0x8000},
      {1, 3, 21845},           // 65536 / 3 = 21845.33
      {2, 3, 43691},           // 43690.67 rounds up
      {1, 131072, 1},          // exactly a half rounds up
      {-1, 131072, -1},        // sign applied after rounding the magnitudes
      {INT32_MIN, 1 << 16, -0x7fffffff},  // -2^31 counts as -(2^31 - 1)
      {32767 << 16, 1 << 16, 32767 << 16},
  };
  for (const Case& k : cases) EXPECT_EQ(FixedDiv(k.a, k.b), k.expected) << k.a << "/" << k.b;
  EXPECT_EQ(FixedDivBits(1, 4, 2), 1);
  EXPECT_EQ(FixedDivBits(1 << 20, 1, 12), 0x7fffffff);  // 2^32 does not fit
}

TEST(FixedMathTest, SineAndCosineEdgeCases) {
  EXPECT_NEAR(FixedSin(30 * kDeg, 16, 16), 32768, 1);
  EXPECT_EQ(FixedSin(-90 * kDeg, 16, 16), -65536);
  EXPECT_EQ(FixedCos(360 * kDeg, 16, 16), 65536);
  EXPECT_EQ(FixedSin(90 * kDeg, 16, 16), 65536);
  EXPECT_EQ(FixedCos(180 * kDeg, 16, 16), -65536);
  EXPECT_EQ(FixedCos(90 * kDeg, 16, 16), 0);
  EXPECT_EQ(FixedSin(0, 16, 16), 0);
  EXPECT_EQ(FixedSin(720 * kDeg + 30 * kDeg, 16, 16), FixedSin(30 * kDeg, 16, 16));
  EXPECT_EQ(FixedSin(-330 * kDeg, 16, 16), FixedSin(30 * kDeg, 16, 16));
  EXPECT_EQ(FixedSin(INT32_MIN, 16, 16), FixedSin(INT32_MIN % (360 * kDeg) + 360 * kDeg, 16, 16));
}

TEST(FixedMathTest, SineAndCosineFollowTheFunctionEverywhere) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> angle(-2000 * kDeg, 2000 * kDeg);
  for (int i = 0; i < 20000; ++i) {
    int32_t a = i < 1440 ? i * (kDeg / 4) : angle(rng);
    double radians = a / 65536.0 * M_PI / 180;
    ASSERT_NEAR(FixedSin(a, 16, 16), std::sin(radians) * 65536, 1.01) << a;
    ASSERT_NEAR(FixedCos(a, 16, 16), std::cos(radians) * 65536, 1.01) << a;
  }
  // Other precisions: 20-bit angles, 30-bit results.
  for (int d = -400; d <= 400; d += 7) {
    double radians = d * M_PI / 180;
    ASSERT_NEAR(FixedSin(d << 20, 20, 30), std::sin(radians) * (1 << 30), 64) << d;
    ASSERT_NEAR(FixedCos(d << 20, 20, 30), std::cos(radians) * (1 << 30), 64) << d;
  }
}

TEST(FixedMathTest, ArcTangent) {
  struct Case {
    int32_t y, x;
    double degrees;
    int tolerance;
  } cases[] = {
      {0, -(1 << 16), 180, 0},
      {-(1 << 16), -(1 << 16), -135, 4},
      {0, 0, 90, 0},
      {-5, 0, -90, 0},
      {1 << 16, 1 << 16, 45, 4},
      {0, 1 << 16, 0, 0},
      {-(1 << 16), 1 << 16, -45, 4},
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(FixedAtan2(k.y, k.x, 16, 16), k.degrees * 65536, k.tolerance) << k.y << "," << k.x;
  }
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> coord(-(1 << 24), 1 << 24);
  for (int i = 0; i < 20000; ++i) {
    int32_t y = coord(rng), x = coord(rng);
    if (x == 0) continue;
    double expected = std::atan2(double(y), double(x)) * 180 / M_PI * 65536;
    int32_t got = FixedAtan2(y, x, 16, 16);
    // The ratio y / x (and beyond 1 its reciprocal) is rounded to 2^-16, which moves
    // the angle by up to half a unit times 180 / pi; it saturates beyond 32768.
    double ratio = std::fabs(double(y) / x);
    ASSERT_NEAR(got, expected, 45 + (ratio > 30000 ? 200 : 0)) << y << "," << x;
    ASSERT_GT(got, -180 * 65536);
    ASSERT_LE(got, 180 * 65536);
  }
  EXPECT_NEAR(FixedAtan(1 << 16, 16, 16), 45 * 65536, 4);
  // 1/3 is rounded to 21845 / 65536 before the polynomial: 17 units of angle.
  EXPECT_NEAR(FixedAtan(-(3 << 16), 16, 16), -std::atan(3.0) * 180 / M_PI * 65536, 20);
  // With 24-bit inputs the polynomial itself shows: it is good to 0.0002 degrees.
  for (int32_t v = 0; v <= (1 << 24); v += 4099) {
    double expected = std::atan(v / double(1 << 24)) * 180 / M_PI * 65536;
    ASSERT_NEAR(FixedAtan(v, 24, 16), expected, 14) << v;
  }
  EXPECT_NEAR(FixedAtan(INT32_MIN, 16, 16), -std::atan(32768.0) * 180 / M_PI * 65536, 8);
}

// An axis along +x has the angle 0 exactly at every length (placements take it without the arc tangent),
// and along -x 180 degrees.
TEST(FixedMathTest, TheArcTangentOfAnAxisAlongXIsExact) {
  for (int64_t x = 1; x <= INT32_MAX; x = x * 3 + 1) {
    ASSERT_EQ(FixedAtan2(0, static_cast<int32_t>(x), 16, 16), 0) << x;
    ASSERT_EQ(FixedAtan2(0, static_cast<int32_t>(-x), 16, 16), 180 * 65536) << x;
  }
  ASSERT_EQ(FixedAtan2(0, INT32_MAX, 16, 16), 0);
  ASSERT_EQ(FixedAtan2(0, 65536, 16, 16), 0);
}

TEST(FixedMathTest, FixedMulRounding) {
  struct Case {
    int32_t a, b, expected;
  } cases[] = {
      {0x10000, 0x10000, 0x10000},
      {3, 0x8000, 2},     // 1.5 up
      {-3, 0x8000, -1},   // -1.5 toward positive infinity
      {-1, 0x8000, 0},    // -0.5 up
      {0x7fffffff, 0x10000, 0x7fffffff},
      {0x20000, 0x18000, 0x30000},
  };
  for (const Case& k : cases) EXPECT_EQ(FixedMul(k.a, k.b), k.expected) << k.a << "*" << k.b;
}

}  // namespace
}  // namespace tvx
