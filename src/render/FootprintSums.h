// Box averages of a reduced bitmap's footprint in SSE2 registers: the vector form shared by the
// area-averaging sampler and the clamped smooth fetch. Texels come as packed 32-bit words (bytes
// blue, green, red, alpha); two rows and four columns are weighed per step.
#pragma once
#include <cstdint>

#include <emmintrin.h>

#include "render/PixelLanes.h"

namespace tvx {

// Footprints of more texels than this fall back to the plain form: below it the 32-bit lanes hold
// every channel sum (255 x 256 x 65535 < 2^32).
constexpr int64_t kFootprintTexelsMax = 65535;
// Widest footprint row the vector forms gather into their own buffers.
constexpr int32_t kFootprintColumnsMax = 256;

struct FootprintSums {
    __m128i channels = _mm_setzero_si128();  // blue, green, red and alpha sums
    __m128i weights = _mm_setzero_si128();   // weight sums, to be added across the lanes
};

// The weights of footprint columns k..k+3 counted from the first one (last: the index of the last
// footprint column, walked: the index of the last column walked, at most last): the first column
// weighs first (also when it is the last), the last one last, those between 256, those not walked 0.
[[gnu::always_inline]] inline __m128i FootprintColumnWeights(int32_t k, int32_t walked, int32_t last, uint32_t first, uint32_t lastWeight) {
    const __m128i index = _mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i inside = _mm_cmplt_epi32(index, _mm_set1_epi32(walked + 1));
    const __m128i isLast = _mm_cmpeq_epi32(index, _mm_set1_epi32(last));
    const __m128i isFirst = _mm_cmpeq_epi32(index, _mm_setzero_si128());
    __m128i w = _mm_or_si128(_mm_and_si128(isLast, _mm_set1_epi32(int32_t(lastWeight))), _mm_andnot_si128(isLast, _mm_set1_epi32(256)));
    w = _mm_or_si128(_mm_and_si128(isFirst, _mm_set1_epi32(int32_t(first))), _mm_andnot_si128(isFirst, w));
    return _mm_and_si128(w, inside);
}

// Four texels of one row (top) and of another (bottom), weighed (column weight x row weight) >> 8.
// Texels of alpha 0 add neither colour nor weight unless countClear. The rows are interleaved
// channel by channel so that one multiply-add weighs a column of both.
[[gnu::always_inline]] inline void AddFootprintQuad(FootprintSums& sums, __m128i top, __m128i bottom, __m128i columns, uint32_t rowTop, uint32_t rowBottom,
                             bool countClear) {
    const __m128i zero = _mm_setzero_si128();
    // Weights up to 256 each: the 16-bit multiply-add of (weight, 0) pairs gives the 32-bit product.
    __m128i wt = _mm_srli_epi32(_mm_madd_epi16(columns, _mm_set1_epi32(int32_t(rowTop))), 8);
    __m128i wb = _mm_srli_epi32(_mm_madd_epi16(columns, _mm_set1_epi32(int32_t(rowBottom))), 8);
    if (!countClear) {
        wt = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_srli_epi32(top, 24), zero), wt);
        wb = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_srli_epi32(bottom, 24), zero), wb);
    }
    sums.weights = _mm_add_epi32(sums.weights, _mm_add_epi32(wt, wb));
    const __m128i pairs = _mm_or_si128(wt, _mm_slli_epi32(wb, 16));
    const __m128i low = _mm_unpacklo_epi8(top, bottom), high = _mm_unpackhi_epi8(top, bottom);
    __m128i sum = _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), _mm_shuffle_epi32(pairs, 0x00));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), _mm_shuffle_epi32(pairs, 0x55)));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), _mm_shuffle_epi32(pairs, 0xaa)));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), _mm_shuffle_epi32(pairs, 0xff)));
    sums.channels = _mm_add_epi32(sums.channels, sum);
}

// Rows 0..rows - 1 of a footprint walked two at a time: rowAt(j, slot) gives the texels of row j,
// columns 0..columns - 1 as packed words readable in fours up to the next multiple of four (slot 0
// or 1: a buffer the row may be gathered into), rowWeight(j) its weight; columnWeights holds the
// weights of each four columns.
template <class RowAt, class RowWeight>
inline void AddFootprintRows(FootprintSums& sums, int32_t rows, int32_t columns, const __m128i* columnWeights, RowAt&& rowAt,
                             RowWeight&& rowWeight, bool countClear) {
    for (int32_t j = 0; j < rows; j += 2) {
        const uint32_t* top = rowAt(j, 0);
        const uint32_t* bottom = top;
        uint32_t topWeight = rowWeight(j), bottomWeight = 0;
        if (j + 1 < rows) bottom = rowAt(j + 1, 1), bottomWeight = rowWeight(j + 1);
        for (int32_t k = 0; k < columns; k += 4)
            AddFootprintQuad(sums, _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k)), columnWeights[k >> 2], topWeight,
                             bottomWeight, countClear);
    }
}

// A footprint of at most four columns (weights) and m rows, the first at row and each next stride
// bytes on, every row readable four words from its first column.
inline void AddNarrowFootprint(FootprintSums& sums, const uint8_t* row, int64_t stride, int32_t m, __m128i weights, uint32_t firstRow,
                               uint32_t lastRow, bool countClear) {
    auto rowWeight = [&](int32_t j) { return j == 0 ? firstRow : j == m - 1 ? lastRow : 256u; };
    int32_t j = 0;
    for (; j + 1 < m; j += 2, row += 2 * stride)
        AddFootprintQuad(sums, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + stride)), weights, rowWeight(j), rowWeight(j + 1),
                         countClear);
    if (j < m) {
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        AddFootprintQuad(sums, last, last, weights, rowWeight(j), 0, countClear);
    }
}

inline uint32_t FootprintAlphaSum(const FootprintSums& sums) { return uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(sums.channels, 0xff))); }

inline uint32_t FootprintWeightSum(const FootprintSums& sums) {
    const __m128i w = _mm_add_epi32(sums.weights, _mm_shuffle_epi32(sums.weights, 0x4e));
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(w, _mm_shuffle_epi32(w, 0xb1))));
}

// Each channel sum over the weight total (not 0): below 0x10000 by the reciprocal 2^24 / total
// rounded up, so that a flat colour comes out as it went in, else by division.
[[gnu::always_inline]] inline PixelLanes FootprintAverage(const FootprintSums& sums, uint32_t total) {
    if (total < 0x10000) {
        const __m128i r = _mm_set1_epi32(int32_t((0x1000000u + total - 1) / total));
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(sums.channels, r), 24);
        const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(sums.channels, 32), r), 24);
        // Blue and red (even lanes) and green and alpha (odd), each at most 255: blue | green << 16
        // in the low 64 bits, red | alpha << 16 in the high ones, then side by side.
        const __m128i lanes = _mm_or_si128(even, _mm_slli_epi64(odd, 16));
        return PixelLanes(_mm_cvtsi128_si64(_mm_shuffle_epi32(lanes, 0x88)));
    }
    alignas(16) uint32_t s[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sums.channels);
    return MakePixelLanes(s[0] / total, s[1] / total, s[2] / total, s[3] / total);
}

}  // namespace tvx
