/*
 * Blends colours channel by channel in integer arithmetic and converts between packed pixels and
 * channel words.
 */
#include "core/Interpolation.h"

namespace tvx {

// t is not clamped here: a ratio outside 0..0x10000 extrapolates, and the result wraps to 16 bits.
void LerpColorWords(const uint16_t start[4], const uint16_t end[4], int32_t t, uint16_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint16_t>(LerpField32(start[i], end[i], t));
}

uint32_t LerpRgba(uint32_t start, uint32_t end, int32_t t) {
  if (t < 1) return start;
  if (t > 0xffff) return end;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int32_t s = (start >> shift) & 0xff, e = (end >> shift) & 0xff;
    int32_t p = t * (e - s);  // fits 32 bits: |e - s| < 256 and t < 2^16
    // Adding bit 15 rounds to nearest: from 0 to 255 at t = 0x8000, p is 0x7f8000, giving 127 + 1
    // = 128.
    uint32_t v = static_cast<uint32_t>(s + (p >> 16) + ((p >> 15) & 1)) & 0xff;
    out |= v << shift;
  }
  return out;
}

uint32_t PackWordsToPixel(const uint16_t words[4]) {
  return static_cast<uint32_t>(words[0] & 0xff) | static_cast<uint32_t>(words[1] & 0xff) << 8 |
         static_cast<uint32_t>(words[2] & 0xff) << 16 | static_cast<uint32_t>(words[3] & 0xff) << 24;
}

void UnpackPixelToWords(uint32_t pixel, uint16_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint16_t>((pixel >> (8 * i)) & 0xff);
}

uint32_t CompositePixelOver(uint32_t destination, uint32_t source, uint32_t alpha) {
  // Two channels per multiply: bytes 0 and 2, then bytes 1 and 3.
  uint32_t inverse = 256 - alpha;
  // Each product is at most 255 * 256 = 0xff00, so it stays within its 16-bit lane.
  uint32_t even = ((destination & 0x00ff00ffu) * inverse >> 8) & 0x00ff00ffu;
  // These bytes were moved down before multiplying, so each product's high byte already sits in
  // its final place and needs no shift.
  uint32_t odd = (((destination >> 8) & 0x00ff00ffu) * inverse) & 0xff00ff00u;
  // The source must leave room in each byte, since a sum above 255 carries into the next channel.
  return (even | odd) + source;
}

void CompositePixelOverInPlace(uint32_t* destination, const uint32_t* source, uint32_t alpha) {
  *destination = CompositePixelOver(*destination, *source, alpha);
}

}  // namespace tvx
