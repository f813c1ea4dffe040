// The player's one source of script random numbers: a shift register seeded from
// the millisecond clock, its state mixed through the integer noise function.
// Secure random bytes come from the operating system instead.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

struct RandomGenerator {
  uint32_t state = 0;  // 0 until first use
  uint32_t taps = 0x48000000;
  uint32_t mask = 0x7fffffff;

  // 31-bit value; seeds itself from the clock on first use.
  int32_t Next();
  // 0 for n <= 0 (without drawing), else Next() modulo n.
  int32_t NextBelow(int32_t n);
  // Seeds the register (0 would lock it at 0 and is replaced by 1).
  void Seed(uint32_t seed);
};

// Fills the buffer from the system's cryptographic source; false, with the buffer as
// it was, when none is available.
bool SecureRandomBytes(void* buffer, size_t count);

}  // namespace tvx
