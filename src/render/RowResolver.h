// Resolving an anti-aliased pixel row: every pixel gets the average of its scale x scale
// samples from the row's coverage runs, composited and written once. The plain resolver
// (ScanlineRenderer::ResolveRow) and the vector one give the same pixels.
#pragma once
#include <cstdint>

#include <emmintrin.h>

#include "render/PixelLanes.h"

namespace tvx {

class ScanlineRenderer;
struct CoverageRun;
struct FillRecord;
struct Point;
struct TransformMatrix;

// The pending partially covered pixel while a row is resolved.
struct PixelAccumulator {
    ScanlineRenderer* renderer;
    PixelLanes sums;
    int32_t x;  // -32000: no pixel
    int32_t row;
    // Writes the pixel (sums divided by scale squared) unless its alpha sum is 0.
    void Flush();
};

// The colour of one pixel of a run, summed over the run's recorded sub-rows.
PixelLanes CompositeRun(ScanlineRenderer* renderer, CoverageRun* run, int32_t px, int32_t prow);

// The vector resolver and its pieces.
void ResolveSupersampledRow(ScanlineRenderer* renderer);
void ResolvePixelColor(PixelLanes* out, CoverageRun* run, int32_t x, int32_t y, ScanlineRenderer* renderer);
// One pixel, laid over the destination unless it is opaque.
void StoreBlendedPixel(ScanlineRenderer* renderer, int32_t x, PixelLanes color);
void SampleSolidFill(FillRecord* fill, int32_t x, PixelLanes* out);
// Byte k of the packed colour (in memory order) becomes lane k.
void UnpackColor(uint32_t packed, PixelLanes* out);
// 16.16 transform with 64-bit products summed before one rounding.
void TransformPointFixedSimd(const TransformMatrix& matrix, const Point& point, Point* out);
// Its vector form, the same values: x' in lane 0 and y' in lane 1.
__m128i TransformPointFixedVector(const TransformMatrix& matrix, int32_t x, int32_t y);

}  // namespace tvx
