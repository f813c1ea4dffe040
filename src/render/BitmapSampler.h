// The sampling state a bitmap fill hands to its samplers and to the clamped fetches of the
// pixel buffer: the buffer, the terms of the inverse fill matrix and the sampling choices.
#pragma once
#include <cstdint>

namespace tvx {

struct PixelBuffer;
struct LookedUpRows;
class ScanlineRenderer;

struct BitmapSampler {
    // The fill's transparent byte: when set, fully transparent pixels count in averages.
    uint8_t transparent = 0;
    // Bit 0 smoothed, bit 1 pixel-centre offsets (version 8), bit 2 area averaging allowed.
    uint8_t samplingFlags = 0;
    uint8_t clipped = 0;  // footprints clamp to the edge pixels instead of wrapping
    uint8_t vector = 0;   // the vector forms of the samplers that have one
    // Inverse mapping, 16.16 source pixels per device pixel: u steps by a along x and c
    // along y, v by b along x and d along y.
    int32_t xStep = 0x10000;  // a
    int32_t yStep = 0;        // b
    int32_t c = 0;
    int32_t d = 0x10000;
    const PixelBuffer* buffer = nullptr;
    const int32_t (*weights)[4] = nullptr;  // the 8 x 8 bilinear grid
    // Rows of looked-up sources already made 32-bit words, kept across the fill's runs; null:
    // each run looks up its own.
    LookedUpRows* rows = nullptr;
    // The destination of the direct converters of 16-bit and palette rows: its dither phase and
    // its inverse palette.
    ScanlineRenderer* target = nullptr;
};

}  // namespace tvx
