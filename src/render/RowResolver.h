// Resolving an anti-aliased pixel row: every pixel gets the average of its scale x scale
// samples from the row's coverage runs, composited and written once. The plain resolver
// (ScanlineRenderer::ResolveRow) and the vector one give the same pixels.
#pragma once
#include <cstdint>

#include <emmintrin.h>

#include "core/TransformMatrix.h"
#include "render/PixelLanes.h"

namespace tvx {

class ScanlineRenderer;
struct CoverageRun;
struct FillRecord;
struct Point;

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

// Its vector form, the same values: x' in lane 0 and y' in lane 1. Inline: the per-pixel samplers
// call it for every pixel.
inline __m128i TransformPointFixedVector(const TransformMatrix& m, int32_t x, int32_t y) {
    // Signed 64-bit products from the unsigned multiply: a negative factor adds the other one
    // times 2^32, which the high word gives back.
    auto product = [](__m128i s, __m128i t) {
        const __m128i excess =
            _mm_add_epi32(_mm_and_si128(_mm_srai_epi32(s, 31), t), _mm_and_si128(_mm_srai_epi32(t, 31), s));
        return _mm_sub_epi64(_mm_mul_epu32(s, t), _mm_slli_epi64(excess, 32));
    };
    const __m128i ab = _mm_set_epi32(0, m.b.fixed, 0, m.a.fixed), cd = _mm_set_epi32(0, m.d.fixed, 0, m.c.fixed);
    const __m128i sum = _mm_add_epi64(_mm_add_epi64(product(ab, _mm_set_epi32(0, x, 0, x)), product(cd, _mm_set_epi32(0, y, 0, y))),
                                      _mm_set1_epi64x(0x8000));
    // Bits 16..47 of each sum are the 32-bit results.
    const __m128i shifted = _mm_shuffle_epi32(_mm_srli_epi64(sum, 16), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_add_epi32(shifted, _mm_set_epi32(0, 0, m.ty, m.tx));
}

}  // namespace tvx
