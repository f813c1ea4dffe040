#include "core/Point.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>

#include "core/FixedMath.h"
#include "core/FloatMath.h"

namespace tvx {
namespace {

int64_t Abs64(int32_t v) { return std::llabs(static_cast<int64_t>(v)); }

int32_t Saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// round(2^20 x sqrt(1 + (i/64)^2)) = round(sqrt(2^28 x (4096 + i^2))), computed exactly.
constexpr int64_t RoundedRoot(int64_t n) {
  int64_t s = 0;
  for (int64_t bit = int64_t{1} << 30; bit != 0; bit >>= 1) {
    if ((s + bit) * (s + bit) <= n) s += bit;
  }
  return n - s * s > s ? s + 1 : s;  // sqrt(n) is never exactly s + 0.5
}

struct LengthTable {
  int64_t t[66];
  constexpr LengthTable() : t() {
    for (int i = 0; i <= 64; ++i) t[i] = RoundedRoot((int64_t{4096} + i * i) << 28);
    t[65] = t[64];
  }
};
constexpr LengthTable kLength;
static_assert(kLength.t[0] == 1048576 && kLength.t[64] == 1482910);

}  // namespace

bool NearlyEqual(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

void ScalePoint(const Point& point, int32_t scale, Point* out) {
  out->x = FixedMul(point.x, scale);
  out->y = FixedMul(point.y, scale);
}

void LerpPoint(const Point& p, const Point& q, int32_t t, Point* out) {
  int32_t x = q.x + FixedMul(p.x - q.x, t);
  int32_t y = q.y + FixedMul(p.y - q.y, t);
  out->x = x;
  out->y = y;
}

int32_t PointLengthEstimate(const Point& v) {
  int64_t ax = Abs64(v.x), ay = Abs64(v.y);
  return Saturate(ax + ay - ((ax < ay ? ax : ay) >> 1));
}

int32_t PointDistanceEstimate(const Point& p, const Point& q) {
  return PointLengthEstimate({p.x - q.x, p.y - q.y});
}

int32_t VectorLength(const Point& v) {
  int64_t ax = v.x == INT32_MIN ? INT32_MAX : Abs64(v.x);
  int64_t ay = v.y == INT32_MIN ? INT32_MAX : Abs64(v.y);
  int64_t m = ax > ay ? ax : ay;
  if (m == 0) return 0;
  int64_t r = FixedDiv(static_cast<int32_t>(ax > ay ? ay : ax), static_cast<int32_t>(m));
  int64_t i = r >> 10, w = r & 1023;
  int64_t f = ((1024 - w) * kLength.t[i] + w * kLength.t[i + 1]) >> 14;
  // The fixed multiply, kept in 64 bits: the length of a long diagonal exceeds 2^31.
  int64_t p = m * f;
  return Saturate((p >> 16) + ((p >> 15) & 1));
}

void VectorLengths(const int32_t* xs, const int32_t* ys, int32_t count, int32_t* out) {
  for (int32_t k = 0; k < count; k += 2) {
    const int32_t n = count - k < 2 ? count - k : 2;
    int64_t big[2] = {1, 1}, small[2] = {0, 0};
    for (int32_t q = 0; q < n; ++q) {
      const int64_t ax = xs[k + q] == INT32_MIN ? INT32_MAX : Abs64(xs[k + q]);
      const int64_t ay = ys[k + q] == INT32_MIN ? INT32_MAX : Abs64(ys[k + q]);
      big[q] = ax > ay ? ax : ay;
      small[q] = ax > ay ? ay : ax;
    }
    // The quotient FixedDiv rounds half up, from a double division of two at once: for these
    // integers (below 2^47 and 2^31) the double is within 2^-37 of the true quotient, nearer
    // than any rounding boundary, which lies at least 1 / (2 x divisor) away unless it is hit.
    alignas(16) double quotient[2];
    _mm_store_pd(quotient, _mm_div_pd(_mm_set_pd(double(small[1] << 16), double(small[0] << 16)),
                                      _mm_set_pd(double(big[1] | (big[1] == 0)), double(big[0] | (big[0] == 0)))));
    for (int32_t q = 0; q < n; ++q) {
      const int64_t m = big[q];
      if (m == 0) {
        out[k + q] = 0;
        continue;
      }
      const int64_t r = static_cast<int64_t>(quotient[q] + 0.5);
      const int64_t i = r >> 10, w = r & 1023;
      const int64_t f = ((1024 - w) * kLength.t[i] + w * kLength.t[i + 1]) >> 14;
      const int64_t p = m * f;
      out[k + q] = Saturate((p >> 16) + ((p >> 15) & 1));
    }
  }
}

int32_t PointDistance(const Point& p, const Point& q) { return VectorLength({p.x - q.x, p.y - q.y}); }

float FloatVectorLength(const FloatPoint& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

int32_t PointAngle(const Point& p, const Point* origin) {
  int32_t x = p.x, y = p.y;
  if (origin) {
    x -= origin->x;
    y -= origin->y;
  }
  return FixedAtan2(y, x, 16, 16);
}

void PolarToPoint(int32_t length, int32_t angle, const Point* origin, Point* out) {
  int32_t x = FixedMul(length, FixedCos(angle, 16, 16));
  int32_t y = FixedMul(length, FixedSin(angle, 16, 16));
  if (origin) {
    x += origin->x;
    y += origin->y;
  }
  out->x = x;
  out->y = y;
}

void NormalizeVector(Point* v, int32_t length) {
  if (v->x == 0 && v->y == 0) return;
  // The squared length in double: in 32 bits it wraps for components beyond 46340,
  // and the root of a nonzero vector is then always finite and positive.
  double x = v->x, y = v->y;
  double root = std::sqrt(x * x + y * y);
  v->x = RoundFloatToInt(static_cast<float>(x * length / root));
  v->y = RoundFloatToInt(static_cast<float>(y * length / root));
}

}  // namespace tvx
