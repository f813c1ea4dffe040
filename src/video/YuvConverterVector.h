// The vector forms of the picture conversion (SSE2, and AVX2 where the processor has it). They compute
// the table form's bytes exactly, with the integer forms of its tables: luminance
// ((Y' - 16) x 76306 + 768) >> 16 with Y' limited to 16..235, and with c = sample - 128 limited to
// -112..112 the chroma terms (c x 104589 + 32768) >> 16 (red from V), (c x -53286 + 33088) >> 16 (green
// from V), (c x -25683 + 32768) >> 16 (green from U) and (c x 132193 + 576) >> 16 (blue from U); each
// channel is the sum limited to 0..255.
#pragma once
#include <cstdint>

#include "video/YuvConverter.h"

namespace tvx {

bool YuvVectorHasAvx2();
// count ARGB pixels of row y from column x of the picture, by the given vector form; pixels the vector
// steps do not cover come from the tables.
void YuvVectorSpan(const YuvPlanes& planes, int32_t x, int32_t y, int32_t count, uint32_t* out,
                   const YuvConverter& converter, YuvConverter::Form form);

}  // namespace tvx
