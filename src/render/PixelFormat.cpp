/*
 * Holds the per-format sizes, the widening and dither tables, and the colour scaling that the
 * pixel code shares. PremultiplyColor and UnpremultiplyColor work on one packed colour,
 * MultiplyRowByAlpha on a row of four-byte pixels in place. None of them keeps state, so calls may
 * come in any order.
 */
#include "render/PixelFormat.h"

#include <cstring>

#include "render/RasterTables.h"

namespace tvx {

// Apart from 0, 12 and 28, entry v is 8v + 7: 13 gives 111.
const uint8_t kFiveBitExpansion[32] = {
    0,   15,  23,  31,  39,  47,  55,  63,  71,  79,  87,  95,  95,  111, 119, 127,
    135, 143, 151, 159, 167, 175, 183, 191, 199, 207, 215, 223, 223, 239, 247, 255,
};

const uint8_t kOrderedDither4x4[4][4] = {
    {7, 0, 5, 1},
    {2, 6, 4, 3},
    {4, 3, 7, 2},
    {0, 6, 1, 5},
};

int32_t GetFormatBitCount(SurfaceFormat format) {
    switch (format) {
        case SurfaceFormat::Palette1: return 1;
        case SurfaceFormat::Palette2: return 2;
        case SurfaceFormat::Palette4: return 4;
        case SurfaceFormat::Palette8: return 8;
        case SurfaceFormat::Rgb555:
        case SurfaceFormat::Rgb565: return 16;
        case SurfaceFormat::Rgb24: return 24;
        case SurfaceFormat::Rgb32:
        case SurfaceFormat::Argb32:
        case SurfaceFormat::None: return 32;
    }
    return 0;
}

int32_t GetBytesPerPixel(SurfaceFormat format) {
    switch (format) {
        case SurfaceFormat::Palette8: return 1;
        case SurfaceFormat::Rgb555:
        case SurfaceFormat::Rgb565: return 2;
        case SurfaceFormat::Rgb24: return 3;
        case SurfaceFormat::Rgb32:
        case SurfaceFormat::Argb32: return 4;
        default: return 0;
    }
}

uint32_t PremultiplyColor(uint32_t color, uint32_t alpha) {
    if (alpha == 0) return 0;
    if (alpha >= 255) return color;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Adding t >> 8 makes the shift by 8 stand in for a division by 255: byte 255 with alpha
        // 128 gives t = 32767, then 32895 >> 8 = 128. The largest result is 254, so no byte spills
        // into its neighbour.
        const uint32_t t = ((color >> shift) & 0xff) * alpha + 127;
        result |= ((t + (t >> 8) + 1) >> 8) << shift;
    }
    return result;
}

uint32_t UnpremultiplyColor(uint32_t color) {
    if (color == 0) return 0;
    const uint32_t alpha = color >> 24;
    if (alpha >= 255) return color;
    const uint32_t r = kUnpremultiplyReciprocals[alpha];
    uint32_t result = alpha << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t c = (((color >> shift) & 0xff) * r + 127) >> 8;
        // A colour above its alpha is no premultiplied colour; keep it from spilling
        // into the next channel.
        if (c > 255) c = 255;
        result |= c << shift;
    }
    return result;
}

void MultiplyRowByAlpha(uint8_t* destination, const uint8_t* alphaRow, int32_t count) {
    for (int32_t i = 0; i < count; ++i, destination += 4, alphaRow += 4) {
        const uint32_t a = alphaRow[3];
        // This skip is needed for the result, not only for speed: 255 x 255 >> 8 is 254, so an
        // opaque alpha would darken the pixel.
        if (a == 255) continue;
        if (a == 0) {
            std::memset(destination, 0, 4);
            continue;
        }
        for (int k = 0; k < 4; ++k) destination[k] = uint8_t((destination[k] * a) >> 8);
    }
}

}  // namespace tvx
