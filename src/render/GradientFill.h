// Gradient fills: preparation against the player's ramp cache, the per-row span computations
// for linear, radial and focal gradients with their spreads, the painters, and the per-pixel
// sampler the anti-aliasing resolvers use.
#pragma once
#include <cstdint>

#include "render/PixelLanes.h"

namespace tvx {

struct FillRecord;

// Takes one use of the shared ramp and picks the painters; false without a ramp (the fill
// then keeps the solid painters and is tried again at the next pass).
bool PrepareGradientFill(FillRecord* fill);
// Gives the ramp back.
void ReleaseGradientFill(FillRecord* fill);

// Colours of pixels x0..x1 (half-open) of the renderer's current row; nothing without a ramp.
void ComputeLinearGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);
void ComputeRadialGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);
void ComputeFocalGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);
// Their vector forms: the same colours, four indices at a time.
void ComputeLinearGradientSpanVector(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);
void ComputeRadialGradientSpanVector(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);
void ComputeFocalGradientSpanVector(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);
// The span by the fill's style, in the vector form when the renderer takes the vector paths.
void ComputeGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);

// One pixel of the current row, as the resolvers sample it: the vector form when the renderer
// takes the vector paths. Both forms give the same colour.
void SampleGradientFill(FillRecord* fill, int32_t x, PixelLanes* out);
void SampleGradientFillPlain(FillRecord* fill, int32_t x, PixelLanes* out);
void SampleGradientFillVector(FillRecord* fill, int32_t x, PixelLanes* out);
// What the one-pixel sampler gives pixels x0..x1-1 of the current row, a run at a time.
void SampleGradientFillRun(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);

// The spread rule applied to a raw ramp index: 0 pad (also 3), 1 reflect, 2 repeat.
inline int32_t ApplyGradientSpread(int32_t index, int32_t spread) {
    if (spread == 1) {
        if (index & 0x100) index ^= 0xff;
        return index & 0xff;
    }
    if (spread == 2) return index & 0xff;
    return index < 0 ? 0 : index > 256 ? 256 : index;
}

// Painters.
void GradientDirectPainter(FillRecord* fill, int32_t x0, int32_t x1);
void PlainGradientPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);
void BlendingGradientPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);
// The vector forms of the plain and blending painters.
void PaintGradientSpanMmx(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);
void BlendGradientSpanMmx(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);

}  // namespace tvx
