/*
 * Wraps the standard math functions and settles the cases where NaN, infinities or out-of-range
 * values need a fixed answer. Classification works on the bits of the double, and the power
 * function builds on it, sending exponents that are 32-bit integers to repeated squaring and the
 * others to the library. Conversions to int use the SSE2 instruction where available and otherwise
 * an explicit range check that yields the same indefinite value. The integer helpers at the end
 * work in unsigned arithmetic so that wrapping is well defined.
 */
#include "core/FloatMath.h"

#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvx {
namespace {

constexpr uint64_t kExponentMask = 0x7FF0000000000000ull;
constexpr uint64_t kMantissaMask = 0x000FFFFFFFFFFFFFull;

// NaN fails both comparisons, so it counts as not fitting.
bool FitsInt32(double r) { return r >= -2147483648.0 && r <= 2147483647.0; }

// x^n for an integer n by repeated squaring; a negative exponent divides by the powers.
double IntegerPower(double x, int32_t n) {
  bool negative = n < 0;
  // Negating in unsigned arithmetic gives 2^31 for INT32_MIN, which a signed negation could not
  // hold. For 3^5 the bits 101 multiply the result by 3 and then by 81, giving 243.
  uint32_t bits = negative ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  double result = 1.0;
  double p = x;
  while (bits != 0) {
    if (bits & 1) result = negative ? result / p : result * p;
    bits >>= 1;
    if (bits != 0) p *= p;
  }
  return result;
}

}  // namespace

double GetNaN() { return std::bit_cast<double>(0x7FF8000000000000ull); }
double GetInfinity() { return std::bit_cast<double>(0x7FF0000000000000ull); }

int IsInfinite(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  // With the sign bit cleared, infinity is exactly the exponent mask; a NaN has mantissa bits left
  // and fails the comparison.
  if ((bits & ~(uint64_t{1} << 63)) != kExponentMask) return 0;
  return (bits >> 63) ? -1 : 1;
}

bool IsNaN(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  return (bits & kExponentMask) == kExponentMask && (bits & kMantissaMask) != 0;
}

bool DoublesEqual(double a, double b) {
  if (IsNaN(a) || IsNaN(b)) return false;
  if (IsInfinite(a) != IsInfinite(b)) return false;
  return a == b;
}

double ModuloOrNaN(double a, double b) {
  if (b == 0) return GetNaN();
  return std::fmod(a, b);
}

double TruncateDouble(double x) { return std::trunc(x); }
// Halves go toward positive infinity: 2.5 gives 3 and -2.5 gives -2, whereas RoundDoubleToInt
// takes 2.5 to 2 in the default rounding mode.
double RoundHalfUp(double x) { return std::floor(x + 0.5); }

int32_t RoundDoubleToInt(double x) {
#if defined(__SSE2__)
  // The processor's own conversion: current rounding mode, 0x80000000 when it cannot.
  return _mm_cvtsd_si32(_mm_set_sd(x));
#else
  double r = std::nearbyint(x);  // the default rounding mode: nearest, halves to even
  if (!FitsInt32(r)) return INT32_MIN;  // also NaN
  return static_cast<int32_t>(r);
#endif
}

int32_t RoundFloatToInt(float x) { return RoundDoubleToInt(static_cast<double>(x)); }

int32_t TruncateDoubleToInt(double x) {
#if defined(__SSE2__)
  return _mm_cvttsd_si32(_mm_set_sd(x));
#else
  double r = std::trunc(x);
  // The range is tested after truncation, so -2147483648.9 still converts. An out-of-range cast
  // would be undefined in C++.
  if (!FitsInt32(r)) return INT32_MIN;
  return static_cast<int32_t>(r);
#endif
}

double Floor(double x) { return std::floor(x); }
double Ceiling(double x) { return std::ceil(x); }
double AbsoluteValue(double x) { return std::fabs(x); }
double SquareRoot(double x) { return std::sqrt(x); }
double Cosine(double x) { return std::cos(x); }
double Sine(double x) { return std::sin(x); }
double Tangent(double x) { return std::tan(x); }
double ArcTangent(double y) { return std::atan(y); }
double ArcTangent2(double y, double x) { return std::atan2(y, x); }
double NaturalLog(double x) { return std::log(x); }
// Outside [-1, 1] the square root is NaN and so is the result, here and in ArcCosine.
double ArcSine(double x) { return std::atan2(x, std::sqrt(1 - x * x)); }
double ArcCosine(double x) { return std::atan2(std::sqrt(1 - x * x), x); }

double Exponential(double x) {
  int inf = IsInfinite(x);
  if (inf > 0) return GetInfinity();
  if (inf < 0) return 0.0;
  return std::exp(x);
}

double SplitExponent(double x, int32_t* exponent) {
  *exponent = 0;
  if (x == 0 || IsNaN(x) || IsInfinite(x) != 0) return x;
  int e = 0;
  double m = std::frexp(x, &e);
  *exponent = e;
  return m;
}

double Power(double x, double y) {
  // A NaN exponent is tested first, and a zero exponent then gives 1 even for a NaN base.
  if (IsNaN(y)) return GetNaN();
  if (y == 0) return 1.0;
  if (IsInfinite(y) == 0 && FitsInt32(y) && y == std::trunc(y)) {
    return IntegerPower(x, static_cast<int32_t>(y));
  }
  // A NaN base has no size to compare with 1; without this an infinite exponent
  // would turn it into infinity or 0.
  if (IsNaN(x)) return GetNaN();
  int s = IsInfinite(y);
  if (s != 0) {
    double magnitude = std::fabs(x);
    if (magnitude == 1) return GetNaN();
    // A base smaller than 1 shrinks as the exponent grows, so the direction flips: 0.5 to negative
    // infinity is infinity.
    if (magnitude < 1) s = -s;
    return s > 0 ? GetInfinity() : 0.0;
  }
  if (x < 0) {
    if (y != std::trunc(y)) return GetNaN();
    // Integer exponents reaching this point lie outside int32. The power is taken of the
    // magnitude, and an odd exponent restores the minus sign.
    double r = std::pow(-x, y);
    return std::fmod(y, 2.0) != 0 ? -r : r;
  }
  if (x == 0) return y < 0 ? GetInfinity() : 0.0;
  return std::pow(x, y);
}

int32_t HashNoiseInteger(int32_t x) {
  uint32_t ux = static_cast<uint32_t>(x);
  // The right shift uses the signed value so that the sign bit is copied down, while the rest
  // wraps as unsigned. Changing either type changes the noise; an input of 0 gives z = 1376312589.
  uint32_t y = (ux ^ (ux << 13)) - static_cast<uint32_t>(x >> 21);
  uint32_t inner = y * (y * y * 15731u + 789221u) - 771171059u;
  uint32_t z = y + (inner & 0x7fffffffu);
  int32_t sz = static_cast<int32_t>(z);
  return static_cast<int32_t>((z ^ (z << 13)) - static_cast<uint32_t>(sz >> 21));
}

uint32_t RoundUpToPowerOfTwo(uint32_t n) {
  if (n <= 2) return 2;
  // std::bit_ceil is undefined when the result does not fit, so this test must come first;
  // 0x80000000 itself passes and is returned as it is.
  if (n > 0x80000000u) return 0;
  return std::bit_ceil(n);
}

}  // namespace tvx
