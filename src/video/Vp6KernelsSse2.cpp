// SSE2 forms of the VP6-style pixel kernels. Each gives the plain form's results exactly on every
// input the decoder can hand it (8-bit pixels, 16-bit residuals): the sub-pixel filters sum their
// products in 32-bit lanes, so no saturation ever changes a result. The inverse transforms keep their
// plain forms (their 32-bit intermediates have no exact 16-bit vector form).
#include <emmintrin.h>

#include "video/Vp6Kernels.h"
#include "video/Vp6Tables.h"

namespace tvx {

namespace {

inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i LoadResidual(const int16_t* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)); }
inline void Store8(uint8_t* p, __m128i words) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}
// Words clamped to 0..255, kept as words.
inline __m128i ClampWords(__m128i w) {
    return _mm_unpacklo_epi8(_mm_packus_epi16(w, w), _mm_setzero_si128());
}

void ReconstructIntraSse2(uint8_t* destination, const int16_t* residual, int stride) {
    const __m128i bias = _mm_set1_epi16(128);
    for (int y = 0; y < 8; ++y, destination += stride, residual += 8)
        Store8(destination, _mm_adds_epi16(LoadResidual(residual), bias));
}

void ReconstructCopySse2(uint8_t* destination, const uint8_t* reference, const int16_t* residual, int stride) {
    for (int y = 0; y < 8; ++y, destination += stride, reference += stride, residual += 8)
        Store8(destination, _mm_adds_epi16(LoadResidual(residual), Load8(reference)));
}

void ReconstructPredictedSse2(const int16_t* prediction, const int16_t* residual, uint8_t* destination, int stride) {
    for (int y = 0; y < 8; ++y, destination += stride, residual += 8, prediction += 8)
        Store8(destination, _mm_adds_epi16(LoadResidual(residual), LoadResidual(prediction)));
}

void CopyBlockToPredictionSse2(const uint8_t* source, int16_t* prediction, int stride) {
    for (int y = 0; y < 8; ++y, source += stride, prediction += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prediction), Load8(source));
}

void CopyBlock8Sse2(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride) {
    for (int y = 0; y < 8; ++y, source += sourceStride, destination += destinationStride)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source)));
}

void CopyBlock12Sse2(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride) {
    for (int y = 0; y < 12; ++y, source += sourceStride, destination += destinationStride) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source)));
        int32_t tail;
        __builtin_memcpy(&tail, source + 8, 4);
        __builtin_memcpy(destination + 8, &tail, 4);
    }
}

// Four-tap sums of eight outputs: taps (t0, t1) on (a, b) and (t2, t3) on (c, d), in 32-bit lanes,
// then (sum + 64) >> 7 clamped to 0..255, as words.
inline __m128i FourTaps(__m128i a, __m128i b, __m128i c, __m128i d, __m128i t01, __m128i t23) {
    const __m128i round = _mm_set1_epi32(64);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), t01), _mm_madd_epi16(_mm_unpacklo_epi16(c, d), t23));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), t01), _mm_madd_epi16(_mm_unpackhi_epi16(c, d), t23));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 7);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 7);
    return ClampWords(_mm_packs_epi32(lo, hi));
}

inline __m128i TapPair(int16_t first, int16_t second) {
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(first)) | static_cast<int32_t>(second) << 16);
}

// Two-tap bilinear of words: (a * t0 + b * t1 + 64) >> 7, exact in 16 bits since the taps sum to 128.
inline __m128i TwoTaps(__m128i a, __m128i b, __m128i t0, __m128i t1) {
    __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, t0), _mm_mullo_epi16(b, t1)), _mm_set1_epi16(64));
    return _mm_srli_epi16(sum, 7);
}

// Bytes p[-1 .. 14] of a row as four word vectors starting at p - 1, p, p + 1, p + 2.
inline void RowWindows(const uint8_t* p, __m128i* w) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i zero = _mm_setzero_si128();
    w[0] = _mm_unpacklo_epi8(bytes, zero);
    w[1] = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 1), zero);
    w[2] = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 2), zero);
    w[3] = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 3), zero);
}

void FilterPredictionSse2(const uint8_t* source, const uint8_t* second, int16_t* prediction, int stride, int fx,
                          int fy, bool bicubic, int filterSet, int32_t* scratch) {
    std::ptrdiff_t d = second > source ? second - source : source - second;
    const uint8_t* base = second < source ? second : source;
    if (d != 1 && d != stride && d != stride - 1 && d != stride + 1) return;
    const int16_t* hx = kVp6BicubicTaps[filterSet][fx & 7];
    const int16_t* hy = kVp6BicubicTaps[filterSet][fy & 7];
    __m128i* out = reinterpret_cast<__m128i*>(prediction);
    if (d == 1 || d == stride - 1 || d == stride + 1) {
        if (d == stride - 1) base -= 1;
    }
    if (!bicubic) {
        const __m128i x0 = _mm_set1_epi16(static_cast<int16_t>(128 - 16 * fx)), x1 = _mm_set1_epi16(static_cast<int16_t>(16 * fx));
        const __m128i y0 = _mm_set1_epi16(static_cast<int16_t>(128 - 16 * fy)), y1 = _mm_set1_epi16(static_cast<int16_t>(16 * fy));
        if (d == 1) {
            for (int y = 0; y < 8; ++y, base += stride)
                _mm_storeu_si128(out + y, TwoTaps(Load8(base), Load8(base + 1), x0, x1));
            return;
        }
        if (d == stride) {
            __m128i above = Load8(base);
            for (int y = 0; y < 8; ++y) {
                base += stride;
                __m128i below = Load8(base);
                _mm_storeu_si128(out + y, TwoTaps(above, below, y0, y1));
                above = below;
            }
            return;
        }
        __m128i above = TwoTaps(Load8(base), Load8(base + 1), x0, x1);
        for (int y = 0; y < 8; ++y) {
            base += stride;
            __m128i below = TwoTaps(Load8(base), Load8(base + 1), x0, x1);
            _mm_storeu_si128(out + y, TwoTaps(above, below, y0, y1));
            above = below;
        }
        return;
    }
    (void)scratch;
    const __m128i h01 = TapPair(hx[0], hx[1]), h23 = TapPair(hx[2], hx[3]);
    const __m128i v01 = TapPair(hy[0], hy[1]), v23 = TapPair(hy[2], hy[3]);
    if (d == 1) {
        for (int y = 0; y < 8; ++y, base += stride) {
            __m128i w[4];
            RowWindows(base, w);
            _mm_storeu_si128(out + y, FourTaps(w[0], w[1], w[2], w[3], h01, h23));
        }
        return;
    }
    if (d == stride) {
        __m128i rows[11];
        for (int k = 0; k < 11; ++k) rows[k] = Load8(base + (k - 1) * stride);
        for (int y = 0; y < 8; ++y) _mm_storeu_si128(out + y, FourTaps(rows[y], rows[y + 1], rows[y + 2], rows[y + 3], v01, v23));
        return;
    }
    __m128i rows[11];
    for (int k = 0; k < 11; ++k) {
        __m128i w[4];
        RowWindows(base + (k - 1) * stride, w);
        rows[k] = FourTaps(w[0], w[1], w[2], w[3], h01, h23);
    }
    for (int y = 0; y < 8; ++y) _mm_storeu_si128(out + y, FourTaps(rows[y], rows[y + 1], rows[y + 2], rows[y + 3], v01, v23));
}

}  // namespace

void Vp6InstallVectorKernels(Vp6KernelSlots* slots) {
    slots->reconstructIntra = ReconstructIntraSse2;
    slots->reconstructCopy = ReconstructCopySse2;
    slots->reconstructPredicted = ReconstructPredictedSse2;
    slots->copyBlockToPrediction = CopyBlockToPredictionSse2;
    slots->copyBlock8 = CopyBlock8Sse2;
    slots->copyBlock12 = CopyBlock12Sse2;
    slots->filterPrediction = FilterPredictionSse2;
}

}  // namespace tvx
