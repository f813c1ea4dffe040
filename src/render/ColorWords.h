// A colour as four 16-bit channel words, each normally 0..255: the form in which
// fills receive and keep their colour.
#pragma once
#include <cstdint>

namespace tvx {

struct ColorWords {
  uint16_t blue = 0;
  uint16_t green = 0;
  uint16_t red = 0;
  uint16_t alpha = 0;
};

// The colour of a 32-bit word holding red, green, blue and alpha bytes from the low byte up.
inline ColorWords UnpackRgba(uint32_t v) {
  ColorWords c;
  c.red = uint16_t(v & 0xff);
  c.green = uint16_t((v >> 8) & 0xff);
  c.blue = uint16_t((v >> 16) & 0xff);
  c.alpha = uint16_t(v >> 24);
  return c;
}

}  // namespace tvx
