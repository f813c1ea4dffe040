// Bitmap fills: preparation (sampler choice, colour table, pixel-centre offsets), the span walk
// that clamps clipped fills to their edge pixels and splits repeating fills where they wrap, the
// point, bilinear, version-8 bilinear and area-averaging samplers, the painters, and the
// per-pixel sampler of the anti-aliasing resolvers.
#pragma once
#include <cstdint>

#include "render/PixelLanes.h"

namespace tvx {

struct FillRecord;
struct BitmapSampler;
struct LookedUpRows;

// Picks the sampler and painters. A fill without usable pixels becomes a solid fill of its
// colour. True when the fill is ready.
bool PrepareBitmapFill(FillRecord* fill);
// Frees the colour table and the row slots, and unlocks the pixels.
void ReleaseBitmapFill(FillRecord* fill);

// Colours of pixels x0..x1 (half-open) of the renderer's current row.
void ComputeBitmapSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);
// One pixel of the current row, as the resolvers sample it: the vector form when the renderer
// takes the vector paths. Both forms give the same colour.
void SampleBitmapFill(FillRecord* fill, int32_t x, PixelLanes* out);
void SampleBitmapFillPlain(FillRecord* fill, int32_t x, PixelLanes* out);
void SampleBitmapFillVector(FillRecord* fill, int32_t x, PixelLanes* out);
// What the one-pixel sampler gives pixels x0..x1-1 of the current row, a run at a time.
void SampleBitmapFillRun(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);

void BitmapDirectPainter(FillRecord* fill, int32_t x0, int32_t x1);
void OpaqueBitmapPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);
void BlendingBitmapPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);

// The samplers on their own (each for every source format), for tests and benchmarks.
void SamplePointRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out);
void SampleBilinearRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out);
void SampleBilinear8Run(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out);
void SampleAreaAverageRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out);
// Row slots for BitmapSampler::rows of an indexed, 5-5-5 or narrower source up to 1024 wide;
// null when the memory is short. Freed with FreeMemory.
LookedUpRows* MakeLookedUpRows(int32_t width);

}  // namespace tvx
