/*
 * Converts between byte strings holding one- and two-byte characters and 0-terminated 16-bit
 * codes. Both allocating converters reserve the worst case, one unit per byte one way and two
 * bytes per code the other, so the text can end before its buffer does.
 */
#include "text/DoubleByteText.h"

#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"

namespace tvx {

uint16_t* WidenDoubleByteText(const char* bytes, int32_t offset, int32_t count) {
  if (!bytes || count < 0) return nullptr;
  uint16_t* codes = static_cast<uint16_t*>(AllocateMemory((size_t(count) + 1) * 2));
  if (!codes) return nullptr;
  WidenDoubleByteTextInto(bytes + offset, count, codes);
  return codes;
}

int32_t WidenDoubleByteTextInto(const char* bytes, int32_t count, uint16_t* codes) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    // A lead byte without a trail byte inside the range stays a single code.
    if (IsLeadByte(p[i]) && i + 1 < count) {
      // The unsigned view of the bytes keeps high values positive: 0x82 0xA0 becomes 0x82A0.
      codes[n++] = uint16_t(p[i] << 8 | p[i + 1]);
      ++i;
    } else {
      codes[n++] = p[i];
    }
  }
  codes[n] = 0;
  return n;
}

char* NarrowToDoubleByteText(const uint16_t* codes, int32_t offset, int32_t count) {
  if (!codes || count < 0) return nullptr;
  char* bytes = static_cast<char*>(AllocateMemory(size_t(count) * 2 + 1));
  if (!bytes) return nullptr;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint16_t code = codes[offset + i];
    // High byte first, the reverse of widening: 0x82A0 gives 0x82 0xA0, 0x41 one byte.
    if (code > 0xFF) bytes[n++] = char(code >> 8);
    bytes[n++] = char(code);
  }
  bytes[n] = 0;
  return bytes;
}

int32_t WideStringLength(const uint16_t* text) {
  int32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace tvx
