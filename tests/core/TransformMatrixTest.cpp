/*
 * Compares TransformMatrix, which keeps its linear terms either as 16.16 fixed point or as floats,
 * with the same arithmetic done in doubles. Matrices come from hand-picked cases and from a seeded
 * generator, and each tolerance is derived from the rounding of the mode under test. Mode matters
 * throughout: some operations switch their inputs in place, and the identity they fall back to
 * depends on the player's version, so reference values are read before such a call.
 */
#include "core/TransformMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "player/CorePlayer.h"

namespace tvx {
namespace {

// Double-precision reference of a matrix, whatever its mode.
struct Ref {
  double a, b, c, d, tx, ty;
};

// Reads the terms after they were stored, so the reference already contains their quantisation and
// the tests measure only the error of the operation.
Ref ToRef(const TransformMatrix& m) { return {m.GetA(), m.GetB(), m.GetC(), m.GetD(), double(m.tx), double(m.ty)}; }

Ref RefConcat(const Ref& p, const Ref& q) {
  // Points are row vectors: x' = a x + c y + tx and y' = b x + d y + ty. The product therefore
  // applies p first and q second, and p's translation passes through q's linear part.
  return {p.a * q.a + p.b * q.c, p.a * q.b + p.b * q.d, p.c * q.a + p.d * q.c,
          p.c * q.b + p.d * q.d, p.tx * q.a + p.ty * q.c + q.tx, p.tx * q.b + p.ty * q.d + q.ty};
}

Ref RefInvert(const Ref& m) {
  double det = m.a * m.d - m.b * m.c;
  Ref r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  // The translation is undone with the inverted terms, so r.a to r.d must be ready first. The
  // determinant must not be zero; callers pick their matrices accordingly.
  r.tx = -(m.tx * r.a + m.ty * r.c);
  r.ty = -(m.tx * r.b + m.ty * r.d);
  return r;
}

TransformMatrix Fixed(double a, double b, double c, double d, int32_t tx, int32_t ty) {
  TransformMatrix m;
  m.Set(a, b, c, d, tx, ty);
  return m;
}

TransformMatrix Float(double a, double b, double c, double d, int32_t tx, int32_t ty) {
  TransformMatrix m;
  // Set stores in the mode the matrix is in, and a new matrix is in fixed mode, so the switch to
  // float has to come first.
  m.SetFloatIdentity();
  m.Set(a, b, c, d, tx, ty);
  return m;
}

// The fixed seed makes the sequence repeatable. Terms stay within 4 in size, which the tolerances
// and the coordinate ranges of the tests rely on.
struct Gen {
  std::mt19937 rng{12345};
  double Term() { return std::uniform_real_distribution<double>(-4, 4)(rng); }
  int32_t Coord(int32_t range) { return std::uniform_int_distribution<int32_t>(-range, range)(rng); }
  TransformMatrix Matrix(bool isFloat) {
    double a = Term(), b = Term(), c = Term(), d = Term();
    return isFloat ? Float(a, b, c, d, Coord(100000), Coord(100000))
                   : Fixed(a, b, c, d, Coord(100000), Coord(100000));
  }
};

// Linear terms and translations get separate tolerances, because the first are fractions and the
// second whole units.
void ExpectTerms(const TransformMatrix& m, const Ref& r, double tol, double transTol) {
  EXPECT_NEAR(m.GetA(), r.a, tol);
  EXPECT_NEAR(m.GetB(), r.b, tol);
  EXPECT_NEAR(m.GetC(), r.c, tol);
  EXPECT_NEAR(m.GetD(), r.d, tol);
  EXPECT_NEAR(m.tx, r.tx, transTol);
  EXPECT_NEAR(m.ty, r.ty, transTol);
}

TEST(TransformMatrixTest, TransformPointMatchesDoubleReferenceInBothModes) {
  Gen g;
  for (bool isFloat : {false, true}) {
    for (int i = 0; i < 2000; ++i) {
      TransformMatrix m = g.Matrix(isFloat);
      Ref r = ToRef(m);
      // With terms up to 4 the sum stays below 2 * 4 * 2^20 + 100000, about 8.5 million, and so
      // under the 2^24 limit named below.
      Point p{g.Coord(1 << 20), g.Coord(1 << 20)};
      Point out;
      m.TransformPoint(p, &out);
      // Fixed: two products each rounded to the nearest unit. Float: the sum rounded
      // to single precision (below 2^24 that is within one unit) and then to integer.
      double tol = isFloat ? 1.5 : 1.0;
      ASSERT_NEAR(out.x, r.a * p.x + r.c * p.y + r.tx, tol) << isFloat << " " << i;
      ASSERT_NEAR(out.y, r.b * p.x + r.d * p.y + r.ty, tol) << isFloat << " " << i;
      Point v;
      m.TransformVector(p, &v);
      // No tolerance here: leaving out the translation must not change how the products are
      // rounded.
      EXPECT_EQ(v.x, out.x - m.tx);
      EXPECT_EQ(v.y, out.y - m.ty);
    }
  }
}

TEST(TransformMatrixTest, FixedModeRoundsHalvesTowardPositiveInfinity) {
  TransformMatrix m;
  m.SetScale(0x8000, 0x8000);  // 0.5
  Point out;
  // Halves go up, so 1.5 gives 2 and -1.5 gives -1; rounding away from zero would give -2.
  m.TransformPoint({3, -3}, &out);  // 1.5 and -1.5
  EXPECT_EQ(out.x, 2);
  EXPECT_EQ(out.y, -1);
}

TEST(TransformMatrixTest, ConcatMatchesDoubleReferenceAndAppliesFirstThenSecond) {
  Gen g;
  for (int mode = 0; mode < 3; ++mode) {  // fixed x fixed, fixed x float, float x float
    for (int i = 0; i < 500; ++i) {
      TransformMatrix m1 = g.Matrix(mode == 2), m2 = g.Matrix(mode >= 1);
      // Taken before Concat, which may switch m1 to float mode.
      Ref expected = RefConcat(ToRef(m1), ToRef(m2));
      TransformMatrix out;
      TransformMatrix::Concat(&m1, &m2, &out);
      EXPECT_EQ(out.mode, mode == 0 ? TransformMatrix::kFixedMode : TransformMatrix::kFloatMode);
      // Fixed terms: two products rounded to 2^-17 each; translations add the
      // rounding of the products of 100000-twip offsets.
      double tol = mode == 0 ? 2.0 / 65536 : 1e-5;
      ExpectTerms(out, expected, tol, mode == 0 ? 2.0 : 1.0);
      // The product maps a point as the two matrices one after the other.
      Point p{g.Coord(10000), g.Coord(10000)}, viaBoth, step, viaProduct;
      m1.TransformPoint(p, &step);
      m2.TransformPoint(step, &viaBoth);
      out.TransformPoint(p, &viaProduct);
      // The rounding of step is multiplied by m2's terms, up to 4 each, so the two routes can
      // differ by several units.
      EXPECT_NEAR(viaProduct.x, viaBoth.x, 6);
      EXPECT_NEAR(viaProduct.y, viaBoth.y, 6);
    }
  }
}

TEST(TransformMatrixTest, ConcatWithFloatConvertsFixedInputInPlace) {
  TransformMatrix fixed = Fixed(2, 0, 0, 2, 10, 20);
  TransformMatrix flt = Float(0.5, 0, 0, 0.5, 0, 0);
  TransformMatrix out;
  // The first matrix is an input, yet it comes back in float mode, so a caller that needs it fixed
  // must pass a copy. The translation is scaled by the second matrix: 10 * 0.5 = 5 and 20 * 0.5 =
  // 10.
  TransformMatrix::Concat(&fixed, &flt, &out);
  EXPECT_EQ(fixed.mode, TransformMatrix::kFloatMode);
  EXPECT_EQ(fixed.a.real, 2.0f);
  EXPECT_EQ(out.mode, TransformMatrix::kFloatMode);
  EXPECT_EQ(out.a.real, 1.0f);
  EXPECT_EQ(out.tx, 5);
  EXPECT_EQ(out.ty, 10);

  // ConcatToFloat leaves its inputs alone and may write over one of them.
  TransformMatrix f1 = Fixed(2, 0, 0, 2, 10, 20), f2 = Fixed(3, 0, 0, 3, 1, 1);
  // f1 is both input and output, so its old terms must be read before they are overwritten: a = 2
  // * 3 = 6 and tx = 10 * 3 + 1 = 31.
  TransformMatrix::ConcatToFloat(f1, f2, &f1);
  EXPECT_EQ(f2.mode, TransformMatrix::kFixedMode);
  EXPECT_EQ(f1.mode, TransformMatrix::kFloatMode);
  EXPECT_EQ(f1.a.real, 6.0f);
  EXPECT_EQ(f1.tx, 31);
}

TEST(TransformMatrixTest, InvertMatchesDoubleReferenceAndUndoesTheMatrix) {
  Gen g;
  for (bool isFloat : {false, true}) {
    int tested = 0;
    // Only matrices that pass the determinant check are counted, so each mode gets its full 500.
    while (tested < 500) {
      TransformMatrix m = g.Matrix(isFloat);
      Ref r = ToRef(m);
      double det = r.a * r.d - r.b * r.c;
      if (std::fabs(det) < 0.5) continue;  // keep the inverse well conditioned
      ++tested;
      TransformMatrix inv;
      TransformMatrix::Invert(m, &inv, nullptr);
      EXPECT_EQ(inv.mode, m.mode);
      Ref expected = RefInvert(r);
      // Inverse terms are at most |8 / 0.5|: fixed quantisation plus the
      // determinant's scaling stays within a few units of 2^-16.
      ExpectTerms(inv, expected, isFloat ? 1e-5 : 4.0 / 65536, isFloat ? 1.0 : 8.0);
      // Mapping a point back: against the exact inverse applied to the (rounded) image.
      Point p{g.Coord(100000), g.Coord(100000)}, q, back;
      m.TransformPoint(p, &q);
      inv.TransformPoint(q, &back);
      // In fixed mode an error of up to 4 / 65536 in a term grows with the coordinate it
      // multiplies; the 9 covers the translation's tolerance of 8 and a unit of rounding.
      double tol = isFloat ? 1.5 : (std::fabs(q.x) + std::fabs(q.y)) * 4 / 65536 + 9;
      EXPECT_NEAR(back.x, expected.a * q.x + expected.c * q.y + expected.tx, tol);
      EXPECT_NEAR(back.y, expected.b * q.x + expected.d * q.y + expected.ty, tol);
    }
  }
}

TEST(TransformMatrixTest, InvertEdgeCases) {
  // Diagonal fixed matrix: exact halves and the negated scaled translation.
  TransformMatrix inv;
  // The inverse scale is 1/2, or 0x8000 in 16.16, and the translation is -100 / 2 = -50 and 40 / 2
  // = 20.
  TransformMatrix::Invert(Fixed(2, 0, 0, 2, 100, -40), &inv, nullptr);
  EXPECT_EQ(inv.mode, TransformMatrix::kFixedMode);
  EXPECT_EQ(inv.a.fixed, 0x8000);
  EXPECT_EQ(inv.d.fixed, 0x8000);
  EXPECT_EQ(inv.tx, -50);
  EXPECT_EQ(inv.ty, 20);

  // Very small and very large terms take the other scalings of the determinant.
  struct Case {
    double a, b, c, d;
  } cases[] = {{0.1, 0.01, -0.02, 0.1}, {0.001, 0.0005, 0.0002, 0.002}, {3000, 100, -200, 2500},
               {30000, 1, 1, 30000}};
  for (const Case& k : cases) {
    TransformMatrix m = Fixed(k.a, k.b, k.c, k.d, 0, 0);
    TransformMatrix::Invert(m, &inv, nullptr);
    Ref expected = RefInvert(ToRef(m));
    double scale = std::max({std::fabs(expected.a), std::fabs(expected.b), std::fabs(expected.c),
                             std::fabs(expected.d)});
    // The tolerance follows the largest inverse term, since small inputs give large inverses: a
    // scale near 0.001 inverts to about 1000. The second part covers inverses so small that the
    // 2^-16 step dominates.
    double tol = scale * 2e-4 + 2.0 / 65536;
    ExpectTerms(inv, expected, tol, 0);
  }

  // Singular matrices invert to the identity of the player's mode.
  CorePlayer v8, v7;
  v7.SetCurrentVersion(7);
  // The determinant is 1 * 4 - 2 * 2 = 0. The fallback also drops the translation of 5.
  TransformMatrix singular = Fixed(1, 2, 2, 4, 5, 5);
  TransformMatrix::Invert(singular, &inv, &v8);
  EXPECT_EQ(inv.mode, TransformMatrix::kFloatMode);
  EXPECT_EQ(inv.a.real, 1.0f);
  TransformMatrix::Invert(singular, &inv, &v7);
  EXPECT_EQ(inv.mode, TransformMatrix::kFixedMode);
  EXPECT_EQ(inv.a.fixed, 0x10000);
  EXPECT_EQ(inv.tx, 0);
  // With no player the fallback is the fixed identity, even though the input is in float mode.
  TransformMatrix::Invert(Float(1, 2, 2, 4, 5, 5), &inv, nullptr);
  EXPECT_EQ(inv.mode, TransformMatrix::kFixedMode);
  EXPECT_EQ(inv.a.fixed, 0x10000);
  // A zero scale without rotation is singular too: no infinities, no saturated terms.
  for (TransformMatrix zero : {Fixed(0, 0, 0, 2, 7, 7), Float(2, 0, 0, 0, 7, 7)}) {
    TransformMatrix::Invert(zero, &inv, &v8);
    EXPECT_EQ(inv.mode, TransformMatrix::kFloatMode);
    EXPECT_EQ(inv.a.real, 1.0f);
    EXPECT_EQ(inv.d.real, 1.0f);
  }
}

TEST(TransformMatrixTest, SetTruncatesAndSetTermRounds) {
  TransformMatrix m;
  // 0.99999999 * 65536 is about 65535.999. Set cuts it to 65535, and to -65535 for the negative
  // term, while SetA rounds to 65536, exactly 1.0.
  m.Set(0.99999999, -0.99999999, 0, 1, 0, 0);
  EXPECT_EQ(m.a.fixed, 65535);
  EXPECT_EQ(m.b.fixed, -65535);
  m.SetA(0.99999999);
  EXPECT_EQ(m.a.fixed, 65536);
  EXPECT_DOUBLE_EQ(m.GetA(), 1.0);
  m.ToFloatMode();
  m.SetB(0.25);
  EXPECT_EQ(m.b.real, 0.25f);
  // 1.0 and 0.25 are exact in both forms, so the change of mode loses nothing: 0.25 * 65536 =
  // 0x4000.
  m.ToFixedMode();
  EXPECT_EQ(m.b.fixed, 0x4000);
  EXPECT_EQ(m.a.fixed, 0x10000);
}

TEST(TransformMatrixTest, IdentityFollowsThePlayerVersion) {
  CorePlayer player;
  TransformMatrix m;
  m.SetIdentity(&player);
  EXPECT_EQ(m.mode, TransformMatrix::kFloatMode);
  EXPECT_EQ(m.d.real, 1.0f);
  player.SetCurrentVersion(7);
  m.SetIdentity(&player);
  EXPECT_EQ(m.mode, TransformMatrix::kFixedMode);
  EXPECT_EQ(m.d.fixed, 0x10000);
  // Float mode is set first so that the next check proves SetIdentity(nullptr) changes the mode
  // instead of leaving it.
  m.SetFloatIdentity();
  m.SetIdentity(nullptr);
  EXPECT_EQ(m.mode, TransformMatrix::kFixedMode);
}

TEST(TransformMatrixTest, TransformRectBoundsTheCorners) {
  TransformMatrix m;
  Rect out;
  // Angles are degrees in 16.16, hence the shift.
  m.SetRotation(90 << 16);
  m.tx = 1000;
  // Rect lists xmin, xmax, ymin, ymax, so y runs from 0 to 50 and becomes x from 950 to 1000.
  m.TransformRect(Rect{0, 100, 0, 50}, &out);
  // (x, y) -> (-y + 1000, x)
  EXPECT_EQ(out.xmin, 950);
  EXPECT_EQ(out.xmax, 1000);
  EXPECT_EQ(out.ymin, 0);
  EXPECT_EQ(out.ymax, 100);
  // An empty rectangle stays empty instead of becoming a point moved by 1000.
  m.TransformRect(Rect{}, &out);
  EXPECT_TRUE(out.IsEmpty());
}

TEST(TransformMatrixTest, Predicates) {
  // The first two predicates allow a small off-diagonal term: 15 / 65536 passes and 17 / 65536
  // does not, and 0.0002 passes in float mode. IsRotatedOrSkewed has no such allowance, so a
  // matrix can be nearly the identity and still count as rotated. Translation affects none of
  // them, as the 500, 500 row shows.
  struct Case {
    TransformMatrix m;
    bool positiveScaleOnly, nearlyIdentity, rotatedOrSkewed;
  } cases[] = {
      {Fixed(1, 0, 0, 1, 500, 500), true, true, false},
      {Fixed(1, 15.0 / 65536, 0, 1, 0, 0), true, true, true},
      {Fixed(1, 17.0 / 65536, 0, 1, 0, 0), false, false, true},
      {Fixed(2, 0, 0, 3, 0, 0), true, false, false},
      {Fixed(-1, 0, 0, 1, 0, 0), false, false, false},
      {Fixed(0, 1, -1, 0, 0, 0), false, false, false},  // a = d = 0: a quarter turn is not "rotated"
      {Float(1, 0.0002f, 0, 1, 0, 0), true, true, true},
      {Float(1.001, 0, 0, 1, 0, 0), true, false, false},
      {Float(0.5, 0.5, -0.5, 0.5, 0, 0), false, false, true},
  };
  int i = 0;
  for (const Case& k : cases) {
    EXPECT_EQ(k.m.IsPositiveScaleOnly(), k.positiveScaleOnly) << i;
    EXPECT_EQ(k.m.IsNearlyIdentity(), k.nearlyIdentity) << i;
    EXPECT_EQ(k.m.IsRotatedOrSkewed(), k.rotatedOrSkewed) << i;
    ++i;
  }
}

TEST(TransformMatrixTest, Comparisons) {
  TransformMatrix m1 = Fixed(1, 0, 0, 1, 10, 10), m2 = Fixed(1, 0, 0, 1, 12, 10);
  // The limit is inclusive: tx differs by 2, which passes with 2 and fails with 1.
  EXPECT_TRUE(TransformMatrix::NearlyEquals(m1, m2, 2));
  EXPECT_FALSE(TransformMatrix::NearlyEquals(m1, m2, 1));
  TransformMatrix f = Float(1, 0, 0, 1, 10, 10);
  EXPECT_TRUE(TransformMatrix::NearlyEqualsFloat(m1, f, 0));
  EXPECT_FALSE(TransformMatrix::NearlyEqualsFloat(f, Float(1.001, 0, 0, 1, 10, 10), 0.0005f));
  // The linear comparison converts both to the player's mode and ignores translation.
  CorePlayer v8;
  TransformMatrix x = Fixed(0.5, 0, 0, 2, 0, 0), y = Float(0.5, 0, 0, 2, 99, 99);
  EXPECT_TRUE(TransformMatrix::NearlyEqualsLinear(&x, &y, 0, &v8));
  EXPECT_EQ(x.mode, TransformMatrix::kFloatMode);
  // After the call above both matrices are float; with no player they are now both turned to
  // fixed. The terms 0.5 and 2 are exact in either form, so a tolerance of 0 still holds.
  EXPECT_TRUE(TransformMatrix::NearlyEqualsLinear(&x, &y, 0, nullptr));
  EXPECT_EQ(y.mode, TransformMatrix::kFixedMode);
}

TEST(TransformMatrixTest, ScaleAndRotationDecomposition) {
  struct Case {
    double sx, sy;
    int degrees;
  } cases[] = {{2, 3, 30}, {1, 1, 0}, {0.5, 4, -120}, {1, 1, 180}};
  for (bool isFloat : {false, true}) {
    for (const Case& k : cases) {
      double r = k.degrees * M_PI / 180;
      // scale then rotate: rows (sx cos, sx sin) and (-sy sin, sy cos)
      TransformMatrix m = isFloat ? Float(k.sx * cos(r), k.sx * sin(r), -k.sy * sin(r), k.sy * cos(r), 0, 0)
                                  : Fixed(k.sx * cos(r), k.sx * sin(r), -k.sy * sin(r), k.sy * cos(r), 0, 0);
      Point scales;
      int32_t rotation;
      // Set to the opposite of the expected answer, so a call that doesn't write it fails.
      bool skewed = true;
      TransformMatrix::GetScaleAndRotation(m, &scales, &rotation, &skewed);
      // Scales are returned in 16.16, so 2 comes back as 131072.
      EXPECT_NEAR(scales.x, k.sx * 65536, 4);
      EXPECT_NEAR(scales.y, k.sy * 65536, 4);
      // Terms quantised to 2^-16 move the angle by about 2^-16 / scale radians.
      EXPECT_NEAR(rotation, k.degrees * 65536.0, 8 + 57.3 / std::min(k.sx, k.sy));
      EXPECT_FALSE(skewed) << k.degrees;
    }
  }
  // The axes map to (1, 0) and (1, 1), which are not perpendicular, so no scale and rotation alone
  // can produce this matrix.
  TransformMatrix shear = Fixed(1, 0, 1, 1, 0, 0);
  Point scales;
  int32_t rotation;
  bool skewed = false;
  TransformMatrix::GetScaleAndRotation(shear, &scales, &rotation, &skewed);
  EXPECT_TRUE(skewed);
}

TEST(TransformMatrixTest, RectToRectMapsFromXminAndYmaxEdges) {
  Rect from{100, 300, 0, 100}, to{0, 400, 50, 100};
  CorePlayer v8;
  // The casts give both list elements one type, which the braced loop needs. Widths 200 to 400
  // give a = 2 and heights 100 to 50 give d = 0.5; the translation is then 0 - 100 * 2 = -200 and
  // 100 - 100 * 0.5 = 50.
  for (const CorePlayer* player : {static_cast<const CorePlayer*>(nullptr), static_cast<const CorePlayer*>(&v8)}) {
    TransformMatrix m;
    TransformMatrix::SetRectToRect(from, to, &m, player);
    EXPECT_EQ(m.IsFloat(), player != nullptr);
    EXPECT_DOUBLE_EQ(m.GetA(), 2.0);
    EXPECT_DOUBLE_EQ(m.GetD(), 0.5);
    Rect out;
    m.TransformRect(from, &out);
    EXPECT_TRUE(Rect::NearlyEquals(out, to, 0));
  }
}

TEST(TransformMatrixTest, TransformDistanceAndFloatMatrix) {
  TransformMatrix m;
  EXPECT_EQ(m.TransformDistance(100), 100);
  m.SetScale(0x20000, 0x20000);
  EXPECT_EQ(m.TransformDistance(100), 200);
  m.SetScale(16, 16);  // 1/4096
  // 100 / 4096 is about 0.02 and would round to 0, but a distance that isn't zero comes back as at
  // least 1 here; zero itself stays 0.
  EXPECT_EQ(m.TransformDistance(100), 1);
  EXPECT_EQ(m.TransformDistance(0), 0);

  Gen g;
  for (bool isFloat : {false, true}) {
    TransformMatrix t = g.Matrix(isFloat);
    Ref r = ToRef(t);
    FloatMatrix f = FloatMatrix::FromMatrix(t);
    FloatPoint out;
    // FloatMatrix keeps fractions instead of rounding to whole units. Near 100000 a float moves in
    // steps of 1/128, which the tolerance of 0.05 leaves room for.
    f.TransformPoint({1000.5f, -250.25f}, &out);
    EXPECT_NEAR(out.x, r.a * 1000.5 + r.c * -250.25 + r.tx, 0.05);
    EXPECT_NEAR(out.y, r.b * 1000.5 + r.d * -250.25 + r.ty, 0.05);
  }
}

TEST(TransformMatrixTest, RotationMatrices) {
  TransformMatrix fixed, flt;
  fixed.SetRotation(30 << 16);
  // The float version takes plain degrees, not the 16.16 value passed above.
  flt.SetRotationFloat(30);
  EXPECT_NEAR(fixed.GetA(), std::cos(M_PI / 6), 2.0 / 65536);
  EXPECT_NEAR(fixed.GetB(), 0.5, 1.0 / 65536);
  // Compared exactly, because b and c must be the same sine with opposite signs for the matrix to
  // be a rotation without skew.
  EXPECT_EQ(fixed.c.fixed, -fixed.b.fixed);
  EXPECT_NEAR(flt.GetA(), std::cos(M_PI / 6), 1e-7);
  EXPECT_NEAR(flt.GetB(), 0.5, 1e-7);
  EXPECT_EQ(flt.c.real, -flt.b.real);
}

}  // namespace
}  // namespace tvx
