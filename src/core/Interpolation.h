// Interpolation by a 16.16 ratio (0 the start, 0x10000 the end), and the small
// conversions between 32-bit pixels and four 16-bit channel words.
#pragma once
#include <cstdint>

namespace tvx {

// start + (end - start) x t, the 64-bit product shifted right by 16 plus its bit 15.
inline int32_t LerpField32(int32_t start, int32_t end, int32_t t) {
  int64_t p = static_cast<int64_t>(t) * static_cast<int32_t>(static_cast<uint32_t>(end) -
                                                            static_cast<uint32_t>(start));
  return static_cast<int32_t>(static_cast<uint32_t>(start) +
                              static_cast<uint32_t>((p >> 16) + ((p >> 15) & 1)));
}

// Four 16-bit words, each interpolated and kept to 16 bits.
void LerpColorWords(const uint16_t start[4], const uint16_t end[4], int32_t t, uint16_t out[4]);
// t below 1 copies start, above 0xffff copies end; otherwise each byte interpolated.
uint32_t LerpRgba(uint32_t start, uint32_t end, int32_t t);
// Byte k of the pixel is word k.
uint32_t PackWordsToPixel(const uint16_t words[4]);
void UnpackPixelToWords(uint32_t pixel, uint16_t out[4]);
// Premultiplied over-blend: destination byte x (256 - alpha) >> 8 plus the source
// byte, alpha 0..256, no clamping.
uint32_t CompositePixelOver(uint32_t destination, uint32_t source, uint32_t alpha);
void CompositePixelOverInPlace(uint32_t* destination, const uint32_t* source, uint32_t alpha);

}  // namespace tvx
