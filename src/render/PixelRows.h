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

// Dither tables of palette targets: ordered 8x8, and the noise of error diffusion.
extern const uint8_t kDitherPalette[8][8];
extern const uint8_t kDiffusionNoise[8][8];

}  // namespace tvx
