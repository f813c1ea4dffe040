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

}  // namespace tvx
