// Reading destination rows into the pixel form and writing the form back, per destination
// format, with the dithering of 16-bit and palette targets.
#pragma once
#include <cstdint>

#include "render/PixelLanes.h"
#include "render/RasterDispatch.h"

namespace tvx {

class PlatformContext;

// Fills the row readers (the 32-bit ones in their vector form when asked), the row writers
// (plain and vector) and the palette conversions.
void InstallRowAccess(PlatformContext& context, bool vectorReaders);

// Before a renderer's first finished pass every destination pixel reads as white, alpha 0.
void BlankRowReader(ScanlineRenderer* renderer, int32_t x0, int32_t x1, PixelLanes* out);
// The same for premultiplied targets, where nothing drawn is no colour and no alpha.
void TransparentRowReader(ScanlineRenderer* renderer, int32_t x0, int32_t x1, PixelLanes* out);

// Fused forms for 32-bit targets whose row access is the vector reader and writer: one pass
// over the row gives the bytes that reading it, compositing and writing it back would.
// Each returns false, touching nothing, when the target's row access is not that pair.
// Solid colours laid over pixels x0..x1 of the current row in turn, colors[0] first.
constexpr int32_t kMaxFusedSolids = 32;
bool LaySolidsOverRow32(ScanlineRenderer* renderer, int32_t x0, int32_t x1, const PixelLanes* colors, int32_t count);
// One colour written over pixels x0..x1 of the current row, as the row writer stores it.
bool StoreColorRow32(ScanlineRenderer* renderer, int32_t x0, int32_t x1, PixelLanes color);

// Dither tables of palette targets: ordered 8x8, and the noise of error diffusion.
extern const uint8_t kDitherPalette[8][8];
extern const uint8_t kDiffusionNoise[8][8];

}  // namespace tvx
