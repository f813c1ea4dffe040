/*
 * Steps a 31-bit shift register once per draw and hashes its state into the number returned.
 */
#include "core/RandomGenerator.h"

#include "core/FloatMath.h"
#include "sys/SystemClock.h"
#include "sys/SystemRandom.h"

namespace tvx {

void RandomGenerator::Seed(uint32_t seed) {
  state = seed & 0x7fffffff;
  if (state == 0) state = 1;  // a zero register never leaves zero
  taps = 0x48000000;
  mask = 0x7fffffff;
}

int32_t RandomGenerator::Next() {
  if (state == 0) Seed(MillisecondClock());
  bool out = state & 1;
  state >>= 1;
  // The default taps set bits 30 and 27, so state 1 becomes 0x48000000 instead of 0 and a nonzero
  // register stays nonzero.
  if (out) state ^= taps;
  return HashNoiseInteger(static_cast<int32_t>(state * 71u)) & static_cast<int32_t>(mask);
}

int32_t RandomGenerator::NextBelow(int32_t n) {
  if (n <= 0) return 0;
  return Next() % n;
}

bool SecureRandomBytes(void* buffer, size_t count) { return SystemRandomBytes(buffer, count); }

}  // namespace tvx
