// Pixel formats as the copy code, the palette code and the bitmap samplers see them, and the
// small per-colour rules (premultiplication, channel widening, ordered dither) they share.
//
// Two numberings exist and are never mixed: SurfaceFormat numbers destination surfaces
// (the offscreen buffer and every renderer target); BitmapFormat numbers the pixel stores of
// bitmaps and fills (PixelBuffer).
#pragma once
#include <cstdint>

namespace tvx {

// Destination surfaces. 7 keeps a fourth byte that nobody reads; 8 is premultiplied ARGB
// (bytes blue, green, red, alpha). None marks a surface whose format is not chosen yet.
enum class SurfaceFormat : int32_t {
    Palette1 = 0,
    Palette2 = 1,
    Palette4 = 2,
    Palette8 = 3,
    Rgb555 = 4,
    Rgb565 = 5,
    Rgb24 = 6,
    Rgb32 = 7,
    Argb32 = 8,
    None = 9,
};
// Formats 0..8 have pixels.
constexpr int kSurfaceFormatCount = 9;

// Pixel stores of bitmaps and fills. Index formats read a colour table; Argb32 is
// premultiplied; External has no pixels of its own and asks a source per pixel.
enum class BitmapFormat : int32_t {
    Index1 = 0,
    Index2 = 1,
    Index4 = 2,
    Index8 = 3,
    Rgb555 = 4,
    Argb32 = 5,
    External = 6,
};
constexpr int kBitmapFormatCount = 7;

// Bits per pixel of a surface format: 1, 2, 4, 8, 16, 16, 24, 32, 32 (and 32 for None);
// 0 for a value that is no format.
int32_t GetFormatBitCount(SurfaceFormat format);
// Bytes per pixel for the formats that copies handle: 8-bit palette 1, 16-bit 2, 24-bit 3,
// 32-bit 4; 0 for every other format.
int32_t GetBytesPerPixel(SurfaceFormat format);

// Widens a 5-bit channel to 8 bits. 12 and 28 map to 95 and 223 (the values of 11 and 27),
// which is how stored images and dithered 16-bit targets were always read back.
extern const uint8_t kFiveBitExpansion[32];
inline uint32_t WidenFiveBits(uint32_t v) { return kFiveBitExpansion[v & 31]; }
// The 6-bit green of 5-6-5: (g << 2) | 3, and 0 stays 0.
inline uint32_t WidenSixBits(uint32_t g) { return g ? ((g & 63) << 2) | 3 : 0; }

// Ordered dither for 16-bit targets, indexed [row & 3][column & 3].
extern const uint8_t kOrderedDither4x4[4][4];
inline uint32_t DitherValue(int32_t row, int32_t column) { return kOrderedDither4x4[row & 3][column & 3]; }

// Scales all four bytes of a colour by alpha / 255, rounded to nearest;
// alpha 0 gives 0 and alpha 255 returns the colour unchanged.
uint32_t PremultiplyColor(uint32_t color, uint32_t alpha);
// Undoes the premultiplication of a 32-bit ARGB colour through the reciprocal table;
// alpha is kept, channels are limited to 255.
uint32_t UnpremultiplyColor(uint32_t color);
// Scales every 32-bit pixel of a row by the alpha byte of the matching pixel of a second row
// (byte x a >> 8; a = 0 clears the pixel, a = 255 keeps it).
void MultiplyRowByAlpha(uint8_t* destination, const uint8_t* alphaRow, int32_t count);

}  // namespace tvx
