// Reading destination rows into the pixel form and writing the form back, per destination
// format, with the dithering of 16-bit and palette targets.
#pragma once
#include <algorithm>
#include <cstdint>

#include "render/PixelLanes.h"
#include "render/RasterDispatch.h"

namespace tvx {

class PlatformContext;

// Fills the row readers (the 32-bit ones in their vector form when asked), the row writers
// (plain and vector) and the palette conversions.
void InstallRowAccess(PlatformContext& context, bool vectorReaders);

// Before a renderer's first finished pass every destination pixel of an opaque target reads as
// opaque white (a valid premultiplied pixel, so that blend modes read it as the white it shows).
void BlankRowReader(ScanlineRenderer* renderer, int32_t x0, int32_t x1, PixelLanes* out);
// The same for premultiplied targets, where nothing drawn is no colour and no alpha.
void TransparentRowReader(ScanlineRenderer* renderer, int32_t x0, int32_t x1, PixelLanes* out);

// Fused forms for 32-bit targets whose row access is the vector reader and writer: one pass
// over the row gives the bytes that reading it, compositing and writing it back would.
// Each returns false, touching nothing, when the target's row access is not that pair.
// Solid colours laid over pixels x0..x1 of the current row in turn, colors[0] first.
constexpr int32_t kMaxFusedSolids = 32;
bool LaySolidsOverRow32(ScanlineRenderer* renderer, int32_t x0, int32_t x1, const PixelLanes* colors, int32_t count);
// Each pixel's own colour laid over it, a colour of alpha 0 leaving its pixel as it is; false
// when the target's row access is not the vector 32-bit pair.
bool LayColorRunOver32(ScanlineRenderer* renderer, int32_t x0, int32_t x1, const PixelLanes* colors);
// One colour written over pixels x0..x1 of the current row, as the row writer stores it.
bool StoreColorRow32(ScanlineRenderer* renderer, int32_t x0, int32_t x1, PixelLanes color);

// Dither tables of palette targets: ordered 8x8, and the noise of error diffusion.
extern const uint8_t kDitherPalette[8][8];
extern const uint8_t kDiffusionNoise[8][8];

// One colour channel of a pixel in the form (blue 0, green 1, red 2, alpha 3).
inline uint32_t Lane8(PixelLanes p, int lane) { return uint32_t(p >> (16 * lane)) & 0xff; }

// 16-bit packings with the ordered dither value d (0 when not dithering), as the row writers store
// them: each channel plus d (green plus half of it in 5-6-5), saturated, then cut.
inline uint16_t Pack555Dithered(uint32_t red, uint32_t green, uint32_t blue, uint32_t d) {
    auto k = [d](uint32_t c) { return std::min<uint32_t>(31, (c + d) >> 3); };
    return uint16_t((k(red) << 10) | (k(green) << 5) | k(blue));
}
inline uint16_t Pack565Dithered(uint32_t red, uint32_t green, uint32_t blue, uint32_t d) {
    const uint32_t rr = red + d, gg = green + d / 2, bb = blue + d;
    const uint32_t r = rr < 255 ? (rr & 0xf8) << 8 : 0xf800;
    const uint32_t g = gg < 255 ? (gg & 0xfc) << 3 : 0x7e0;
    const uint32_t b = bb < 255 ? bb >> 3 : 0x1f;
    return uint16_t(r | g | b);
}

// Palette indexes through a target's inverse table: the nearest cell, and the cell of the ordered
// dither value d (0..15).
inline uint8_t NearestPaletteIndex(const uint8_t* inverse, uint32_t red, uint32_t green, uint32_t blue) {
    return inverse[((red & 0xf0) << 4) | (green & 0xf0) | (blue >> 4)];
}
inline uint8_t OrderedPaletteIndex(const uint8_t* inverse, uint32_t red, uint32_t green, uint32_t blue, uint32_t d) {
    auto level = [d](uint32_t c) { return std::min<uint32_t>(15, (c + d) >> 4); };
    return inverse[(level(red) << 8) | (level(green) << 4) | level(blue)];
}

}  // namespace tvx
