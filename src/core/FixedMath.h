// Fixed-point arithmetic and trigonometry. Results are bit-exact on every machine,
// which is why geometry, rotation properties and matrix decomposition use them.
#pragma once
#include <cstdint>

namespace tvx {

constexpr int32_t kFixedOne = 0x10000;  // 1.0 in 16.16

// Product of two 16.16 values: the 64-bit product shifted right by 16, rounded to
// nearest with halves toward positive infinity (bit 15 of the product is added).
inline int32_t FixedMul(int32_t a, int32_t b) {
  int64_t p = static_cast<int64_t>(a) * b;
  return static_cast<int32_t>(static_cast<uint32_t>((p >> 16) + ((p >> 15) & 1)));
}

// a / b in 16.16, rounded half up; saturates to 0x7fffffff or 0x80000000 (by the
// sign of the operands) when b is 0 or the quotient does not fit.
int32_t FixedDiv(int32_t a, int32_t b);
// The same with `bits` fraction bits (0..30).
int32_t FixedDivBits(int32_t a, int32_t b, int bits);

// Angles are degrees with `angleBits` fraction bits; results have `resultBits`
// fraction bits. Every angle is accepted (it is reduced into [0, 360)).
int32_t FixedSin(int32_t angle, int angleBits, int resultBits);
int32_t FixedCos(int32_t angle, int angleBits, int resultBits);
// Arctangent in degrees with `resultBits` fraction bits, of a value with `valueBits`.
int32_t FixedAtan(int32_t value, int valueBits, int resultBits);
// Angle of (x, y) in (-180, 180]; x = 0 gives +90 (also for y = 0) or -90.
int32_t FixedAtan2(int32_t y, int32_t x, int valueBits, int resultBits);

}  // namespace tvx
