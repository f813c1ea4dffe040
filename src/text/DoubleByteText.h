// System-code-page text of old movies to and from 16-bit codes: a lead byte
// and its trail byte form one code lead << 8 | trail, other bytes keep their
// value.
#pragma once
#include <cstdint>

namespace tvx {

// count bytes from offset -> new 0-terminated codes (AllocateMemory), null
// when memory ran out.
uint16_t* WidenDoubleByteText(const char* bytes, int32_t offset, int32_t count);
// The same into codes, which has room for count + 1 units; returns the codes
// written before the terminating 0.
int32_t WidenDoubleByteTextInto(const char* bytes, int32_t count, uint16_t* codes);
// count codes from offset -> new 0-terminated bytes; codes above 0xFF give
// two bytes (high, low).
char* NarrowToDoubleByteText(const uint16_t* codes, int32_t offset, int32_t count);
// Units before the terminating 0.
int32_t WideStringLength(const uint16_t* text);

}  // namespace tvx
