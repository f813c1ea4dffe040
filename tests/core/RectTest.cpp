/*
 * Checks integer rectangle and vector arithmetic, largely with tables of worked cases run by one
 * loop. Rectangles are written xmin, xmax, ymin, ymax and include their edges, so touching counts
 * as meeting and zero width is not empty. Vector lengths are also held against floating-point
 * results, and the batch form against the one-at-a-time form on the same input. The generators
 * have fixed seeds, so a failure comes back on the next run.
 */
#include "core/Rect.h"
#include "core/Point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tvx {
namespace {

constexpr Rect kEmpty{};

// Compares the edges exactly, so an operation that ends up empty must leave the same four values
// as a default-made rectangle, not merely inverted edges.
bool Same(const Rect& a, const Rect& b) {
  return a.xmin == b.xmin && a.xmax == b.xmax && a.ymin == b.ymin && a.ymax == b.ymax;
}

// Each axis runs from the larger minimum to the smaller maximum: 0..10 and 5..20 give 5..10. Once
// a minimum passes its maximum on either axis, as 11 does with 10, the whole result is empty.
TEST(RectTest, Intersect) {
  struct Case {
    Rect a, b, expected;
  } cases[] = {
      {{0, 10, 0, 10}, {10, 20, 0, 10}, {10, 10, 0, 10}},  // touching: zero width, not empty
      {{0, 10, 0, 10}, {11, 20, 0, 10}, kEmpty},
      {{0, 10, 0, 10}, {5, 20, -5, 5}, {5, 10, 0, 5}},
      {{0, 10, 0, 10}, kEmpty, kEmpty},
      {kEmpty, {0, 10, 0, 10}, kEmpty},
      {{0, 10, 0, 10}, {2, 3, 20, 30}, kEmpty},
  };
  for (const Case& k : cases) {
    Rect out;
    Rect::Intersect(k.a, k.b, &out);
    EXPECT_TRUE(Same(out, k.expected)) << k.b.xmin << " " << out.xmin << " " << out.xmax;
  }
}

TEST(RectTest, OverlapsAndContains) {
  Rect a{0, 10, 0, 10};
  struct Case {
    Rect b;
    bool overlaps, contains;
  } cases[] = {
      {{10, 20, 10, 20}, true, false},  // touching corner overlaps
      {{11, 20, 0, 10}, false, false},
      {{2, 8, 2, 8}, true, true},
      {{0, 10, 0, 10}, true, true},
      {{-5, 15, -5, 15}, true, false},
      {kEmpty, false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Rect::Overlaps(a, k.b), k.overlaps) << k.b.xmin;
    EXPECT_EQ(Rect::ContainsRect(a, k.b), k.contains) << k.b.xmin;
  }
  EXPECT_FALSE(Rect::Overlaps(kEmpty, a));
  EXPECT_TRUE(a.ContainsPoint({10, 0}));
  EXPECT_FALSE(a.ContainsPoint({11, 0}));
  // The empty marker is a real coordinate; an empty rectangle still contains nothing.
  EXPECT_FALSE(kEmpty.ContainsPoint({Rect::kEmpty, Rect::kEmpty}));
}

TEST(RectTest, InsetInflateScale) {
  struct Case {
    Rect r;
    int op;  // 0 inset, 1 inflate, 2 scale
    int32_t n;
    Rect expected;
  } cases[] = {
      {{0, 10, 0, 20}, 0, 6, kEmpty},  // 10 wide inset by 6 inverts
      {{0, 10, 0, 20}, 0, 5, {5, 5, 5, 15}},
      {{0, 10, 0, 20}, 1, 3, {-3, 13, -3, 23}},
      {{0, 10, 0, 20}, 1, -6, kEmpty},
      {kEmpty, 1, 100, kEmpty},
      {{1, 2, 3, 4}, 2, 20, {20, 40, 60, 80}},
      {{1, 2, 3, 4}, 2, -1, kEmpty},
      {kEmpty, 2, 20, kEmpty},
  };
  // Inset by 6 turns 0..10 into 6..4, and scaling by -1 turns 1..2 into -1..-2: inverted edges
  // make the whole rectangle empty, while 5..5 is kept. An empty rectangle stays empty even when
  // inflated by 100.
  for (const Case& k : cases) {
    Rect r = k.r;
    if (k.op == 0) r.Inset(k.n);
    if (k.op == 1) r.Inflate(k.n);
    if (k.op == 2) r.Scale(k.n);
    EXPECT_TRUE(Same(r, k.expected)) << k.op << " " << k.n << ": " << r.xmin << "," << r.xmax;
  }
}

TEST(RectTest, BuildingAndAnchors) {
  Rect r;
  r.SetFromCorners(10, 40, -10, 20);
  EXPECT_TRUE(Same(r, {-10, 10, 20, 40}));
  r.SetFromPoints({5, 5}, {1, 9});
  EXPECT_TRUE(Same(r, {1, 5, 5, 9}));
  // The huge rectangle spans -2^22 to 2^22 - 1 on both axes.
  r.SetHuge();
  EXPECT_TRUE(Same(r, {-4194304, 4194303, -4194304, 4194303}));

  // The first point replaces the empty marker instead of widening the rectangle from it.
  Rect u;
  u.IncludePoint({3, 4});
  EXPECT_TRUE(Same(u, {3, 3, 4, 4}));
  u.IncludePoint({-1, 10});
  EXPECT_TRUE(Same(u, {-1, 3, 4, 10}));
  u.Offset(1, -1);
  EXPECT_TRUE(Same(u, {0, 4, 3, 9}));
  Rect e;
  e.Offset(5, 5);
  EXPECT_TRUE(e.IsEmpty());

  Rect a{0, 10, 0, 21};
  // Anchors 0 to 3 are the corners, starting at xmin, ymax; 4 to 7 are the middles of the sides
  // and 8 is the centre. Halves are cut: the middle of 0..21 is 10.
  Point expected[] = {{0, 21}, {10, 21}, {10, 0}, {0, 0}, {5, 21}, {10, 10}, {5, 0}, {0, 10}, {5, 10}};
  for (int i = 0; i < 9; ++i) {
    Point p;
    a.GetAnchorPoint(i, &p);
    EXPECT_EQ(p.x, expected[i].x) << i;
    EXPECT_EQ(p.y, expected[i].y) << i;
  }
}

TEST(RectTest, UnionDistanceNearlyEquals) {
  Rect a{0, 10, 0, 10}, b{20, 30, 40, 50}, out;
  Rect::Union(a, b, &out);
  EXPECT_TRUE(Same(out, {0, 30, 0, 50}));
  Rect::Union(kEmpty, b, &out);
  EXPECT_TRUE(Same(out, b));
  Rect::Union(a, kEmpty, &out);
  EXPECT_TRUE(Same(out, a));

  // Gap (30, 40): 3-4-5 triangle scaled by 10, within a unit.
  EXPECT_NEAR(Rect::Distance(a, Rect{40, 50, 50, 60}), 50, 1);
  EXPECT_EQ(Rect::Distance(a, Rect{5, 50, 30, 40}), 20);  // overlap in x
  EXPECT_EQ(Rect::Distance(a, Rect{5, 6, 5, 6}), 0);
  EXPECT_NEAR((Rect{0, 30, 0, 40}.DiagonalLength()), 50, 1);

  // The tolerance holds for each edge by itself: 1, 9, -1, 11 are each one away from 0, 10, 0, 10,
  // and a single edge two away fails. An empty rectangle is near another empty one, but not near a
  // real one even at 1000.
  EXPECT_TRUE(Rect::NearlyEquals(kEmpty, kEmpty, 0));
  EXPECT_FALSE(Rect::NearlyEquals(kEmpty, a, 1000));
  EXPECT_TRUE(Rect::NearlyEquals(a, Rect{1, 9, -1, 11}, 1));
  EXPECT_FALSE(Rect::NearlyEquals(a, Rect{2, 9, -1, 11}, 1));
}

TEST(RectTest, ApplyScaledDelta) {
  Rect reference{0, 100, 0, 200}, moved{10, 120, -20, 200};
  Rect target{0, 50, 0, 50};
  Rect::ApplyScaledDelta(reference, moved, &target);
  // x edges move by 10 x 50 / 100 and 20 x 50 / 100; y edges by -20 x 50 / 200 (truncated).
  EXPECT_TRUE(Same(target, {5, 60, -5, 50}));
  // A zero-size reference counts as 1; a -1 reference must not trap.
  Rect flat{0, 0, 0, -1}, target2{0, 10, 0, 10};
  // In x the size 0 counts as 1, so xmin moves by 1 x 10 / 1 to 10. In y the size is -1 and ymax
  // goes from -1 to 0, which moves the target by 1 x 10 / -1 = -10.
  Rect::ApplyScaledDelta(flat, Rect{1, 0, 0, 0}, &target2);
  EXPECT_EQ(target2.xmin, 10);
  EXPECT_EQ(target2.ymax, 10 - 10);
}

TEST(PointTest, VectorLength) {
  struct Case {
    int32_t x, y;
    double expected;
    double tolerance;
  } cases[] = {
      {3 << 16, 4 << 16, 5 << 16, 1},
      {0, 0, 0, 0},
      {INT32_MIN, 0, 2147483647, 0},
      {0, -7, 7, 0},
      {INT32_MAX, INT32_MAX, 2147483647, 0},  // saturates instead of wrapping negative
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(VectorLength({k.x, k.y}), k.expected, k.tolerance) << k.x << "," << k.y;
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> coord(-(1 << 28), 1 << 28);
  // With coordinates up to 2^28 the longest vector is about 3.8e8, far below the 32-bit limit, so
  // saturation plays no part in this comparison.
  for (int i = 0; i < 5000; ++i) {
    int32_t x = coord(rng), y = coord(rng);
    double exact = std::hypot(double(x), double(y));
    // Linear interpolation in a 1/64 table of sqrt(1 + r^2): the chord lies at most
    // (1/64)^2 / 8 = 3e-5 above the curve.
    ASSERT_NEAR(VectorLength({x, y}), exact, exact * 3.2e-5 + 1) << x << "," << y;
    double estimate = PointLengthEstimate({x, y});
    ASSERT_GE(estimate, exact * 0.89);
    ASSERT_LE(estimate, exact * 1.12);
  }
}

// The batch form against one point at a time: random magnitudes of every size, extremes, and
// quotients that fall exactly half-way (the rounding FixedDiv takes up).
TEST(PointTest, VectorLengthsMatchOneByOne) {
  std::mt19937 rng(13);
  std::vector<int32_t> xs, ys;
  const int32_t extremes[] = {0, 1, -1, 2, 3, INT32_MIN, INT32_MAX, INT32_MIN + 1, 1 << 17, -(1 << 30), 65535};
  for (int32_t a : extremes)
    for (int32_t b : extremes) xs.push_back(a), ys.push_back(b);
  for (int k = 0; k < 2000; ++k) {
    // max 2^17 c and min (2j + 1) c: the quotient 2^16 min / max is j + 1/2.
    const int32_t c = 1 << (k % 14), j = int32_t(rng() % 65536);
    xs.push_back((k & 1 ? -1 : 1) * (c << 17)), ys.push_back((2 * j + 1) * c);
  }
  for (int i = 0; i < 20000; ++i) {
    xs.push_back(int32_t(rng()) >> (rng() % 31));
    ys.push_back(int32_t(rng()) >> (rng() % 31));
  }
  std::vector<int32_t> out(xs.size());
  // Counts odd and even, so that every lane position ends a call.
  for (size_t at = 0; at < xs.size();) {
    const int32_t n = std::min<int32_t>(int32_t(xs.size() - at), 1 + int32_t(rng() % 5));
    VectorLengths(xs.data() + at, ys.data() + at, n, out.data() + at);
    at += size_t(n);
  }
  for (size_t i = 0; i < xs.size(); ++i) ASSERT_EQ(out[i], VectorLength({xs[i], ys[i]})) << xs[i] << "," << ys[i];
}

TEST(PointTest, NormalizeVectorBeyondTheSquareOf32Bits) {
  struct Case {
    int32_t x, y, length, ex, ey;
  } cases[] = {
      {3, 4, 50, 30, 40},
      {50000, 50000, 1000, 707, 707},  // x x + y y wraps in 32 bits
      {-2000000000, 0, 20, -20, 0},
      {100000, -100000, 1 << 20, 741455, -741455},
      {0, 0, 100, 0, 0},
  };
  // Each component becomes itself times the wanted length over the vector's own length: 3 x 50 / 5
  // = 30. The zero vector has no direction and stays zero.
  for (const Case& k : cases) {
    Point v{k.x, k.y};
    NormalizeVector(&v, k.length);
    EXPECT_EQ(v.x, k.ex) << k.x;
    EXPECT_EQ(v.y, k.ey) << k.x;
  }
}

TEST(PointTest, PointOperations) {
  Point out;
  ScalePoint({100, -3}, 0x8000, &out);
  EXPECT_EQ(out.x, 50);
  EXPECT_EQ(out.y, -1);  // -1.5 rounds up
  // The weight belongs to the first point: 0 gives the second one, 0x10000 the first, and 0x4000 a
  // quarter of the way, 100 / 4 = 25.
  LerpPoint({100, 200}, {0, 0}, 0, &out);
  EXPECT_EQ(out.x, 0);
  LerpPoint({100, 200}, {0, 0}, 0x10000, &out);
  EXPECT_EQ(out.y, 200);
  LerpPoint({100, 200}, {0, 0}, 0x4000, &out);
  EXPECT_EQ(out.x, 25);
  EXPECT_EQ(PointDistanceEstimate({0, 0}, {10, 10}), 15);
  EXPECT_NEAR(PointDistance({1, 1}, {4, 5}), 5, 0);
  EXPECT_FLOAT_EQ(FloatVectorLength({3, 4}), 5);
  Point origin{10, 10};
  // Angles are degrees times 65536, seen from the given origin: (20, 20) lies at (10, 10) from it,
  // hence 45. A null origin measures from (0, 0).
  EXPECT_NEAR(PointAngle({20, 20}, &origin), 45 << 16, 8);
  EXPECT_NEAR(PointAngle({-1, 0}, nullptr), 180 << 16, 0);
  PolarToPoint(100 << 16, 90 << 16, &origin, &out);
  EXPECT_EQ(out.x, 10);
  EXPECT_EQ(out.y, (100 << 16) + 10);
  EXPECT_TRUE(NearlyEqual(1.0, 1.25, 0.25));
  EXPECT_FALSE(NearlyEqual(1.0, 1.26, 0.25));
}

}  // namespace
}  // namespace tvx
