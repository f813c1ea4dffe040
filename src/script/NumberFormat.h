// Text of script numbers: the 15-significant-digit formatter every script conversion uses.
#pragma once
#include <cstdint>

namespace tvx {

// A new heap text (free with FreeMemory); null only when memory ran out.
char* NumberToString(double value);

// The same number written as 16-bit units into buffer (at least 64 units), zero-terminated.
// The digits are generated with the rounding mode set toward zero, so the last digit can
// differ from NumberToString. mode is 0 and digits 15 for every caller of this program.
void NumberToWideString(double value, uint16_t* buffer, int mode = 0, int digits = 15);

}  // namespace tvx
