/*
 * Builds, combines, inverts, compares and applies 2D matrices whose four linear terms are either
 * 16.16 integers or single-precision floats, while the offsets are integers in both modes. A point
 * maps to x' = a*x + c*y + tx and y' = b*x + d*y + ty. The mode tells which form the terms hold,
 * so it has to be settled before a term is read or written. Functions that take a player choose
 * the mode of a new result by its version. Concat, Lerp and NearlyEqualsLinear may convert their
 * arguments in place, and matrix results are built in a local first, so out may be one of the
 * inputs.
 */
#include "core/TransformMatrix.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "core/FixedMath.h"
#include "core/FloatMath.h"
#include "core/Interpolation.h"
#include "player/CorePlayer.h"

namespace tvx {
namespace {

// Without a player the fixed form is chosen.
bool UsesFloat(const CorePlayer* player) { return player && player->IsVersion8OrLater(); }

// Products are formed in doubles and stored once to single precision, as the
// 53-bit floating-point unit of the original arithmetic did.
float ToFloat(double v) { return static_cast<float>(v); }

float FixedToFloat(int32_t v) { return ToFloat(v / 65536.0); }

// Stored term as a 16.16 value, float terms rounded to the nearest.
int32_t TermAsFixed(const TransformMatrix& m, MatrixTerm t) {
  return m.IsFloat() ? RoundDoubleToInt(static_cast<double>(t.real) * 65536.0) : t.fixed;
}

bool WithinInt(int32_t p, int32_t q, int64_t tolerance) {
  // The difference is taken in 64 bits, because two 32-bit values of opposite sign can lie further
  // apart than an int holds.
  return std::llabs(static_cast<int64_t>(p) - q) <= tolerance;
}

// Shift of a 64-bit product, rounded by the last bit shifted out.
int64_t RoundShift(int64_t p, int k) { return k > 0 ? (p >> k) + ((p >> (k - 1)) & 1) : p; }

// FixedDiv for a 64-bit divisor: the determinant of large matrices needs 33 bits.
int32_t FixedDiv64(int32_t a, int64_t b) {
  // A divisor that fits 32 bits goes to FixedDiv. Invert rules out a zero determinant before it
  // calls.
  if (b >= INT32_MIN && b <= INT32_MAX) return FixedDiv(a, static_cast<int32_t>(b));
  bool negative = (a < 0) != (b < 0);
  uint64_t n = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(a))) << 16;
  uint64_t divisor = static_cast<uint64_t>(b < 0 ? -b : b);
  uint64_t q = n / divisor;
  // Rounds to the nearest, with an exact half going up. The sign is put back afterwards, so halves
  // move away from zero.
  if (2 * (n % divisor) >= divisor) ++q;
  int32_t r = static_cast<int32_t>(q);  // |a| < 2^31 and |b| >= 2^31: q <= 2^16
  return negative ? -r : r;
}

// A negative shift moves right and drops the low bits without rounding.
int32_t ShiftTerm(int32_t v, int shift) { return shift >= 0 ? v << shift : v >> -shift; }

// Applies m1 first, then m2. Both must already be in float mode, since only the real members are
// read.
void ConcatFloat(const TransformMatrix& m1, const TransformMatrix& m2, TransformMatrix* out) {
  double a1 = m1.a.real, b1 = m1.b.real, c1 = m1.c.real, d1 = m1.d.real;
  double a2 = m2.a.real, b2 = m2.b.real, c2 = m2.c.real, d2 = m2.d.real;
  TransformMatrix r;
  r.mode = TransformMatrix::kFloatMode;
  r.a.real = ToFloat(a1 * a2 + b1 * c2);
  r.b.real = ToFloat(a1 * b2 + b1 * d2);
  r.c.real = ToFloat(c1 * a2 + d1 * c2);
  r.d.real = ToFloat(c1 * b2 + d1 * d2);
  // The offset of m1 goes through the linear part of m2 and is rounded before m2's own is added:
  // 10 under a scale of 1.5 with an offset of 3 gives 18.
  r.tx = RoundFloatToInt(ToFloat(m1.tx * a2 + m1.ty * c2)) + m2.tx;
  r.ty = RoundFloatToInt(ToFloat(m1.tx * b2 + m1.ty * d2)) + m2.ty;
  *out = r;
}

}  // namespace

void TransformMatrix::SetTerm(MatrixTerm* term, double v) {
  if (IsFloat()) {
    term->real = ToFloat(v);
  } else {
    term->fixed = RoundFloatToInt(ToFloat(v * 65536.0));
  }
}

void TransformMatrix::SetFixedIdentity() { *this = TransformMatrix{}; }

void TransformMatrix::SetFloatIdentity() {
  a.real = 1.0f;
  b.real = 0.0f;
  c.real = 0.0f;
  d.real = 1.0f;
  tx = ty = 0;
  mode = kFloatMode;
}

void TransformMatrix::SetIdentity(const CorePlayer* player) {
  if (UsesFloat(player)) {
    SetFloatIdentity();
  } else {
    SetFixedIdentity();
  }
}

// Keeps the current mode and converts the values to it, so the mode must be chosen before the
// call.
void TransformMatrix::Set(double va, double vb, double vc, double vd, int32_t x, int32_t y) {
  MatrixTerm* terms[4] = {&a, &b, &c, &d};
  double values[4] = {va, vb, vc, vd};
  for (int i = 0; i < 4; ++i) {
    if (IsFloat()) {
      terms[i]->real = ToFloat(values[i]);
    } else {
      // Truncates where SetTerm rounds: 0.00001 is about 0.655 in 16.16 units and becomes 0 here
      // but 1 there.
      terms[i]->fixed = TruncateDoubleToInt(values[i] * 65536.0);
    }
  }
  tx = x;
  ty = y;
}

// A float holds 24 significant bits, so a large term may not survive the way there and back:
// 0x1000001 returns as 0x1000000. The offsets are the same in both modes and stay untouched.
void TransformMatrix::ToFloatMode() {
  if (IsFloat()) return;
  for (MatrixTerm* t : {&a, &b, &c, &d}) t->real = FixedToFloat(t->fixed);
  mode = kFloatMode;
}

void TransformMatrix::ToFixedMode() {
  if (!IsFloat()) return;
  for (MatrixTerm* t : {&a, &b, &c, &d}) t->fixed = RoundDoubleToInt(static_cast<double>(t->real) * 65536.0);
  // Set last, after all four terms are converted; until then the mode still describes the old
  // form.
  mode = kFixedMode;
}

// The reset also clears the offset and brings a float matrix back to fixed mode, so the two fixed
// members can be stored directly.
void TransformMatrix::SetScale(int32_t sx, int32_t sy) {
  *this = TransformMatrix{};
  a.fixed = sx;
  d.fixed = sy;
}

void TransformMatrix::SetScaleFloat(float sx, float sy) {
  SetFloatIdentity();
  a.real = sx;
  d.real = sy;
}

void TransformMatrix::SetRotation(int32_t angle) {
  *this = TransformMatrix{};
  a.fixed = d.fixed = FixedCos(angle, 16, 16);
  b.fixed = FixedSin(angle, 16, 16);
  // With c = -b the x axis goes to (cos, sin) and the y axis to (-sin, cos), a turn that keeps
  // lengths.
  c.fixed = -b.fixed;
}

void TransformMatrix::SetRotationFloat(double degrees) {
  // This constant, not pi / 180, is the one rotations have always been computed with.
  double radians = degrees * 0.017453292522222223;
  SetFloatIdentity();
  a.real = d.real = ToFloat(std::cos(radians));
  b.real = ToFloat(std::sin(radians));
  c.real = -b.real;
}

bool TransformMatrix::IsPositiveScaleOnly() const {
  if (IsFloat()) {
    // The same tolerance as in fixed mode, where 16 of 65536 units are 1/4096.
    const float eps = 1.0f / 4096;
    return std::fabs(b.real) <= eps && std::fabs(c.real) <= eps && a.real > 0 && d.real > 0;
  }
  return std::abs(b.fixed) <= 16 && std::abs(c.fixed) <= 16 && a.fixed > 0 && d.fixed > 0;
}

bool TransformMatrix::IsNearlyIdentity() const {
  if (IsFloat()) {
    const float eps = 1.0f / 4096;
    return std::fabs(a.real - 1) <= eps && std::fabs(d.real - 1) <= eps &&
           std::fabs(b.real) <= eps && std::fabs(c.real) <= eps;
  }
  return WithinInt(a.fixed, 0x10000, 16) && WithinInt(d.fixed, 0x10000, 16) &&
         WithinInt(b.fixed, 0, 16) && WithinInt(c.fixed, 0, 16);
}

bool TransformMatrix::IsRotatedOrSkewed() const {
  if (IsFloat()) {
    if (b.real == 0 && c.real == 0) return false;
    // With a and d both 0 the matrix swaps the axes, as a quarter turn does. Upright rectangles
    // stay upright, so this does not count as rotated.
    return !(a.real == 0 && d.real == 0);
  }
  if (b.fixed == 0 && c.fixed == 0) return false;
  return !(a.fixed == 0 && d.fixed == 0);
}

// Reads the fixed members without asking for the mode, so both matrices must be in fixed mode. The
// tolerance has two meanings: 4096 is 1/16 for a linear term but 4096 whole units for an offset.
bool TransformMatrix::NearlyEquals(const TransformMatrix& m1, const TransformMatrix& m2,
                                   int32_t tolerance) {
  return WithinInt(m1.a.fixed, m2.a.fixed, tolerance) && WithinInt(m1.b.fixed, m2.b.fixed, tolerance) &&
         WithinInt(m1.c.fixed, m2.c.fixed, tolerance) && WithinInt(m1.d.fixed, m2.d.fixed, tolerance) &&
         WithinInt(m1.tx, m2.tx, tolerance) && WithinInt(m1.ty, m2.ty, tolerance);
}

bool TransformMatrix::NearlyEqualsFloat(const TransformMatrix& m1, const TransformMatrix& m2,
                                        float tolerance) {
  auto near = [tolerance](double p, double q) { return std::fabs(p - q) <= tolerance; };
  return near(m1.GetA(), m2.GetA()) && near(m1.GetB(), m2.GetB()) && near(m1.GetC(), m2.GetC()) &&
         near(m1.GetD(), m2.GetD()) && near(m1.tx, m2.tx) && near(m1.ty, m2.ty);
}

// Leaves the offsets out of the comparison. Both matrices are converted to the player's mode and
// stay that way after the call.
bool TransformMatrix::NearlyEqualsLinear(TransformMatrix* m1, TransformMatrix* m2, int32_t tolerance,
                                         const CorePlayer* player) {
  if (UsesFloat(player)) {
    m1->ToFloatMode();
    m2->ToFloatMode();
    auto near = [tolerance](float p, float q) { return std::fabs(static_cast<double>(p) - q) <= tolerance; };
    return near(m1->a.real, m2->a.real) && near(m1->b.real, m2->b.real) &&
           near(m1->c.real, m2->c.real) && near(m1->d.real, m2->d.real);
  }
  m1->ToFixedMode();
  m2->ToFixedMode();
  return WithinInt(m1->a.fixed, m2->a.fixed, tolerance) && WithinInt(m1->b.fixed, m2->b.fixed, tolerance) &&
         WithinInt(m1->c.fixed, m2->c.fixed, tolerance) && WithinInt(m1->d.fixed, m2->d.fixed, tolerance);
}

// For a quarter turn with a = d = 0, b = 1, c = -1 and an offset of (5, 0), the point (100, 20)
// goes to (-15, 100).
void TransformMatrix::TransformPoint(const Point& point, Point* out) const {
  double x = point.x, y = point.y;
  int32_t rx, ry;
  if (IsFloat()) {
    if (b.fixed == 0 && c.fixed == 0) {  // bit patterns: -0.0 takes the full path
      rx = RoundFloatToInt(ToFloat(x * a.real));
      ry = RoundFloatToInt(ToFloat(y * d.real));
    } else {
      rx = RoundFloatToInt(ToFloat(x * a.real + y * c.real));
      ry = RoundFloatToInt(ToFloat(x * b.real + y * d.real));
    }
  } else {
    // Each product becomes an integer on its own before the sum, while the float path adds first
    // and rounds once. The two modes can therefore differ by a unit.
    rx = FixedMul(a.fixed, point.x);
    ry = FixedMul(d.fixed, point.y);
    if (b.fixed != 0 || c.fixed != 0) {
      rx += FixedMul(c.fixed, point.y);
      ry += FixedMul(b.fixed, point.x);
    }
  }
  // The input is no longer needed at this point, so out may be the point itself, as TransformRect
  // has it.
  out->x = rx + tx;
  out->y = ry + ty;
}

// Applies the linear part only, which suits differences between points: moving both ends by the
// same offset does not change them.
void TransformMatrix::TransformVector(const Point& vector, Point* out) const {
  double x = vector.x, y = vector.y;
  int32_t rx, ry;
  if (IsFloat()) {
    double sx = x * a.real, sy = y * d.real;
    if (c.real != 0) sx += y * c.real;
    if (b.real != 0) sy += x * b.real;
    rx = RoundFloatToInt(ToFloat(sx));
    ry = RoundFloatToInt(ToFloat(sy));
  } else {
    rx = FixedMul(a.fixed, vector.x);
    ry = FixedMul(d.fixed, vector.y);
    if (b.fixed != 0 || c.fixed != 0) {
      rx += FixedMul(c.fixed, vector.y);
      ry += FixedMul(b.fixed, vector.x);
    }
  }
  out->x = rx;
  out->y = ry;
}

void TransformMatrix::TransformRect(const Rect& rect, Rect* out) const {
  // An empty rectangle has to stay empty; its corner values are not points to build a box from.
  if (rect.IsEmpty()) {
    out->SetEmpty();
    return;
  }
  Rect r;
  // Rotation or mirroring can make any corner the outermost one, so all four are taken. The result
  // is the upright box around them, which for a turned rectangle is larger than the shape itself.
  for (int corner = 0; corner < 4; ++corner) {
    Point p;
    rect.GetAnchorPoint(corner, &p);
    TransformPoint(p, &p);
    r.IncludePoint(p);
  }
  *out = r;
}

int32_t TransformMatrix::TransformDistance(int32_t distance) const {
  Point v;
  TransformVector({distance, distance}, &v);
  // The vector (distance, distance) is longer than distance by the square root of 2, and this
  // factor takes that out again. Under a scale of 2, 100 becomes (200, 200) with a length of about
  // 283, and the result is 200.
  int32_t r = FixedMul(VectorLength(v), 46341);  // 65536 / sqrt 2
  // A positive distance does not shrink below 1, however small the scale.
  return distance > 0 && r < 1 ? 1 : r;
}

// The result applies first and then second. One float operand is enough for a float result, and a
// fixed partner is then left converted to float.
void TransformMatrix::Concat(TransformMatrix* first, TransformMatrix* second, TransformMatrix* out) {
  if (first->IsFloat() || second->IsFloat()) {
    first->ToFloatMode();
    second->ToFloatMode();
    ConcatFloat(*first, *second, out);
    return;
  }
  const TransformMatrix& m1 = *first;
  const TransformMatrix& m2 = *second;
  TransformMatrix r;
  // Without rotation or skew on either side the products left out here are all zero, so the short
  // form gives the same terms with fewer multiplications.
  if (m1.b.fixed == 0 && m1.c.fixed == 0 && m2.b.fixed == 0 && m2.c.fixed == 0) {
    r.a.fixed = FixedMul(m1.a.fixed, m2.a.fixed);
    r.d.fixed = FixedMul(m1.d.fixed, m2.d.fixed);
    r.b.fixed = r.c.fixed = 0;
    r.tx = FixedMul(m1.tx, m2.a.fixed) + m2.tx;
    r.ty = FixedMul(m1.ty, m2.d.fixed) + m2.ty;
  } else {
    r.a.fixed = FixedMul(m1.a.fixed, m2.a.fixed) + FixedMul(m1.b.fixed, m2.c.fixed);
    r.b.fixed = FixedMul(m1.a.fixed, m2.b.fixed) + FixedMul(m1.b.fixed, m2.d.fixed);
    r.c.fixed = FixedMul(m1.c.fixed, m2.a.fixed) + FixedMul(m1.d.fixed, m2.c.fixed);
    r.d.fixed = FixedMul(m1.c.fixed, m2.b.fixed) + FixedMul(m1.d.fixed, m2.d.fixed);
    // If first moves by 10 and second scales by 2 and moves by 3, tx is 10 * 2 + 3 = 23.
    r.tx = FixedMul(m1.tx, m2.a.fixed) + FixedMul(m1.ty, m2.c.fixed) + m2.tx;
    r.ty = FixedMul(m1.tx, m2.b.fixed) + FixedMul(m1.ty, m2.d.fixed) + m2.ty;
  }
  r.mode = kFixedMode;
  *out = r;
}

void TransformMatrix::ConcatToFloat(const TransformMatrix& first, const TransformMatrix& second,
                                    TransformMatrix* out) {
  // The conversion is done on copies, so unlike Concat this leaves the caller's matrices in their
  // mode.
  TransformMatrix m1 = first, m2 = second;
  m1.ToFloatMode();
  m2.ToFloatMode();
  ConcatFloat(m1, m2, out);
}

// The offset of the inverse is the old offset taken through the inverse terms and negated: x' = 2x
// + 10 becomes x = 0.5x' - 5. A matrix that cannot be inverted gives the identity in the player's
// mode, which need not be the mode of m.
void TransformMatrix::Invert(const TransformMatrix& m, TransformMatrix* out, const CorePlayer* player) {
  TransformMatrix r;
  if (m.IsFloat()) {
    double a = m.a.real, b = m.b.real, c = m.c.real, d = m.d.real;
    r.mode = kFloatMode;
    if (b == 0 && c == 0) {
      // A zero scale is singular too; its reciprocal would put infinities in the matrix.
      if (a == 0 || d == 0) {
        out->SetIdentity(player);
        return;
      }
      r.a.real = ToFloat(1 / a);
      r.d.real = ToFloat(1 / d);
      r.b.real = r.c.real = 0;
      // Uses the term as stored in single precision, so that the offset agrees with the matrix it
      // belongs to.
      r.tx = -RoundDoubleToInt(m.tx * static_cast<double>(r.a.real));
      r.ty = -RoundDoubleToInt(m.ty * static_cast<double>(r.d.real));
    } else {
      // Cut to single precision before the test, so a determinant too small for a float also
      // counts as zero.
      double det = ToFloat(d * a - c * b);
      if (det == 0) {
        out->SetIdentity(player);
        return;
      }
      r.a.real = ToFloat(d / det);
      r.b.real = ToFloat(-b / det);
      r.c.real = ToFloat(-c / det);
      r.d.real = ToFloat(a / det);
      double ia = r.a.real, ib = r.b.real, ic = r.c.real, id = r.d.real;
      r.tx = -RoundDoubleToInt(m.tx * ia + m.ty * ic);
      r.ty = -RoundDoubleToInt(m.tx * ib + m.ty * id);
    }
    *out = r;
    return;
  }

  int32_t a = m.a.fixed, b = m.b.fixed, c = m.c.fixed, d = m.d.fixed;
  r.mode = kFixedMode;
  if (b == 0 && c == 0) {
    if (a == 0 || d == 0) {
      out->SetIdentity(player);
      return;
    }
    // Both operands are 16.16, so a scale of 0x20000 gives 0x8000, one half.
    r.a.fixed = FixedDiv(0x10000, a);
    r.d.fixed = FixedDiv(0x10000, d);
    r.b.fixed = r.c.fixed = 0;
    r.tx = -FixedMul(r.a.fixed, m.tx);
    r.ty = -FixedMul(r.d.fixed, m.ty);
    *out = r;
    return;
  }
  // Scale the determinant so that it keeps as many bits as the 64-bit products allow.
  auto magnitude = [](int32_t v) { return static_cast<uint32_t>(v < 0 ? 0u - static_cast<uint32_t>(v) : v); };
  // The combined bits have the same top bit as the largest term, which is all the loops below look
  // at. They cannot be 0 here, since b or c is nonzero, and so the loops end.
  uint32_t bits = magnitude(a) | magnitude(b) | magnitude(c) | magnitude(d);
  int s = 0;
  while ((bits & 0xFF000000u) == 0) {
    bits <<= 6;
    s += 6;
  }
  while ((bits & 0xE0000000u) == 0) {
    bits <<= 1;
    s += 1;
  }
  // k is the number of low bits dropped from each product. For a quarter turn with b = 0x10000 and
  // c = -0x10000 the loops give s = 13, so k is 6 and det is 2^32 >> 6 = 2^26.
  int k = 2 * (16 - s);
  int64_t det;
  if (k <= 0) {
    k = 0;  // small terms: the plain product is exact, in units of 2^-32
    det = static_cast<int64_t>(d) * a - static_cast<int64_t>(c) * b;
  } else {
    det = RoundShift(static_cast<int64_t>(a) * d, k) - RoundShift(static_cast<int64_t>(b) * c, k);
  }
  if (det == 0) {
    out->SetIdentity(player);
    return;
  }
  // The determinant has 32 - k fraction bits, and this shift brings a 16-bit-fraction term to the
  // same scale, so the quotient is plain 16.16. In the quarter turn the shift is 10: b becomes
  // 2^26, and the inverse b is -0x10000.
  int shift = 16 - k;
  r.a.fixed = FixedDiv64(ShiftTerm(d, shift), det);
  r.b.fixed = -FixedDiv64(ShiftTerm(b, shift), det);
  r.c.fixed = -FixedDiv64(ShiftTerm(c, shift), det);
  r.d.fixed = FixedDiv64(ShiftTerm(a, shift), det);
  Point t;
  // Works on r itself, so the mode and all four inverse terms must be in place by now.
  r.TransformVector({m.tx, m.ty}, &t);
  r.tx = -t.x;
  r.ty = -t.y;
  *out = r;
}

void TransformMatrix::SetRectToRect(const Rect& from, const Rect& to, TransformMatrix* out,
                                    const CorePlayer* player) {
  // Sizes below 1 count as 1, which keeps the divisions below from dividing by zero.
  int32_t fw = from.Width() > 1 ? from.Width() : 1;
  int32_t fh = from.Height() > 1 ? from.Height() : 1;
  TransformMatrix r;
  if (UsesFloat(player)) {
    r.mode = kFloatMode;
    r.a.real = ToFloat(static_cast<double>(to.Width()) / fw);
    r.d.real = ToFloat(static_cast<double>(to.Height()) / fh);
    r.b.real = r.c.real = 0;
    // The offsets are fitted at xmin and ymax, so rounding in the scale shows at the opposite
    // sides. From x 20..220 to 100..200 the scale is 0.5 and tx is 100 - 10 = 90.
    r.tx = RoundFloatToInt(ToFloat(to.xmin - from.xmin * static_cast<double>(r.a.real)));
    r.ty = RoundFloatToInt(ToFloat(to.ymax - from.ymax * static_cast<double>(r.d.real)));
  } else {
    r.a.fixed = FixedDiv(to.Width(), fw);
    r.d.fixed = FixedDiv(to.Height(), fh);
    r.tx = to.xmin - FixedMul(from.xmin, r.a.fixed);
    r.ty = to.ymax - FixedMul(from.ymax, r.d.fixed);
  }
  *out = r;
}

// The scales are the lengths of the two transformed axes and carry no sign. A matrix mirrored in
// x, with a = -1 and d = 1, therefore gives scales of 1 and a half turn, and is reported as skewed
// because the rebuilt d is -1.
void TransformMatrix::GetScaleAndRotation(const TransformMatrix& m, Point* scales, int32_t* rotation,
                                          bool* skewed) {
  int32_t a = TermAsFixed(m, m.a), b = TermAsFixed(m, m.b);
  int32_t c = TermAsFixed(m, m.c), d = TermAsFixed(m, m.d);
  scales->x = VectorLength({a, b});
  scales->y = VectorLength({c, d});
  *rotation = FixedAtan2(b, a, 16, 16);
  if (!skewed) return;
  TransformMatrix linear;
  linear.a.fixed = a;
  linear.b.fixed = b;
  linear.c.fixed = c;
  linear.d.fixed = d;
  // Rebuilds a matrix from the scales and the angle alone. Neither it nor linear has an offset, so
  // the comparison is about the four terms, each allowed to be off by 4096 / 65536 = 1/16.
  TransformMatrix scale, rotate, expected;
  scale.SetScale(scales->x, scales->y);
  rotate.SetRotation(*rotation);
  Concat(&scale, &rotate, &expected);
  *skewed = !NearlyEquals(linear, expected, 4096);
}

// t runs from 0 at start to 0x10000 at end. Each term is blended by itself, so the shape can
// shrink on the way: halfway between no turn and a half turn all four terms are 0. Both ends are
// left in the player's mode.
void TransformMatrix::Lerp(TransformMatrix* start, TransformMatrix* end, int32_t t, TransformMatrix* out,
                           const CorePlayer* player) {
  TransformMatrix r;
  if (UsesFloat(player)) {
    start->ToFloatMode();
    end->ToFloatMode();
    const float ratio = static_cast<float>(t);
    // With s = 1, e = 3 and t = 0x8000 this is 1 + 2 * 32768 / 65536 = 2.
    auto lerp = [ratio](float s, float e) { return s + (e - s) * ratio * (1.0f / 65536.0f); };
    r.a.real = lerp(start->a.real, end->a.real);
    r.b.real = lerp(start->b.real, end->b.real);
    r.c.real = lerp(start->c.real, end->c.real);
    r.d.real = lerp(start->d.real, end->d.real);
    r.mode = kFloatMode;
  } else {
    start->ToFixedMode();
    end->ToFixedMode();
    r.a.fixed = LerpField32(start->a.fixed, end->a.fixed, t);
    r.b.fixed = LerpField32(start->b.fixed, end->b.fixed, t);
    r.c.fixed = LerpField32(start->c.fixed, end->c.fixed, t);
    r.d.fixed = LerpField32(start->d.fixed, end->d.fixed, t);
    r.mode = kFixedMode;
  }
  // The offsets are integers in both modes, so both branches share this step.
  r.tx = LerpField32(start->tx, end->tx, t);
  r.ty = LerpField32(start->ty, end->ty, t);
  *out = r;
}

FloatMatrix FloatMatrix::FromMatrix(const TransformMatrix& m) {
  FloatMatrix f;
  if (m.IsFloat()) {
    f.a = m.a.real;
    f.b = m.b.real;
    f.c = m.c.real;
    f.d = m.d.real;
  } else {
    f.a = FixedToFloat(m.a.fixed);
    f.b = FixedToFloat(m.b.fixed);
    f.c = FixedToFloat(m.c.fixed);
    f.d = FixedToFloat(m.d.fixed);
  }
  // Offsets beyond 2^24 lose their lowest bits in a float.
  f.tx = static_cast<float>(m.tx);
  f.ty = static_cast<float>(m.ty);
  return f;
}

void FloatMatrix::TransformPoint(const FloatPoint& point, FloatPoint* out) const {
  // Both results are formed before either is stored, so out may be the point itself.
  float x = a * point.x + c * point.y + tx;
  float y = b * point.x + d * point.y + ty;
  out->x = x;
  out->y = y;
}

}  // namespace tvx
