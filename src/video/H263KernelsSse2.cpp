// SSE2 forms of the H.263-style kernels; each gives its plain form's results.
#include <emmintrin.h>

#include "video/H263Kernels.h"

namespace tvx {

uint32_t H263Sad16Sse2(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit) {
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y, a += strideA, b += strideB) {
        const __m128i d = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        sum += static_cast<uint32_t>(_mm_cvtsi128_si32(d) + _mm_cvtsi128_si32(_mm_srli_si128(d, 8)));
        if (sum >= limit) return sum;
    }
    return sum;
}

uint32_t H263Sad8Sse2(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit) {
    uint32_t sum = 0;
    for (int y = 0; y < 8; ++y, a += strideA, b += strideB) {
        const __m128i d = _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        sum += static_cast<uint32_t>(_mm_cvtsi128_si32(d));
        if (sum >= limit) return sum;
    }
    return sum;
}

uint32_t H263BlockSum8Sse2(const uint8_t* a, ptrdiff_t stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int y = 0; y < 8; ++y, a += stride)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), zero));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

namespace {

// Division toward zero by 2^n of signed 16-bit lanes.
template <int n>
inline __m128i DivPow2(__m128i x) {
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i bias = _mm_and_si128(sign, _mm_set1_epi16((1 << n) - 1));
    return _mm_srai_epi16(_mm_add_epi16(x, bias), n);
}

inline __m128i Abs16(__m128i x) {
    const __m128i sign = _mm_srai_epi16(x, 15);
    return _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
}

}  // namespace

// Eight positions at once: the lanes are the positions along the edge, gathered when they are not adjacent.
void H263DeblockEdgeSse2(int16_t* p, ptrdiff_t across, ptrdiff_t along, int strength) {
    if (strength == 0) return;
    alignas(16) int16_t rows[4][8];
    const bool packed = along == 1;
    __m128i a, b, c, d;
    if (packed) {
        a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2 * across));
        b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - across));
        c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + across));
    } else {
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k) rows[k][i] = p[i * along + (k - 2) * across];
        a = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[0]));
        b = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[1]));
        c = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[2]));
        d = _mm_load_si128(reinterpret_cast<const __m128i*>(rows[3]));
    }
    // Samples are 0..255 here, so every intermediate fits 16 bits.
    const __m128i s = _mm_set1_epi16(static_cast<int16_t>(strength));
    const __m128i zero = _mm_setzero_si128();
    const __m128i diff = _mm_sub_epi16(_mm_add_epi16(_mm_sub_epi16(a, d), _mm_slli_epi16(c, 2)), _mm_slli_epi16(b, 2));
    const __m128i dd = DivPow2<3>(diff);
    const __m128i ad = Abs16(dd);
    const __m128i ramp = _mm_max_epi16(zero, _mm_slli_epi16(_mm_sub_epi16(ad, s), 1));
    const __m128i m = _mm_max_epi16(zero, _mm_sub_epi16(ad, ramp));
    const __m128i sign = _mm_srai_epi16(dd, 15);
    const __m128i d1 = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
    const __m128i half = _mm_srai_epi16(m, 1);
    __m128i d2 = DivPow2<2>(_mm_sub_epi16(a, d));
    d2 = _mm_min_epi16(d2, half);
    d2 = _mm_max_epi16(d2, _mm_sub_epi16(zero, half));
    const __m128i max255 = _mm_set1_epi16(255);
    a = _mm_sub_epi16(a, d2);
    b = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(b, d1), zero), max255);
    c = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(c, d1), zero), max255);
    d = _mm_add_epi16(d, d2);
    if (packed) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p - 2 * across), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p - across), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + across), d);
    } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(rows[0]), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(rows[1]), b);
        _mm_store_si128(reinterpret_cast<__m128i*>(rows[2]), c);
        _mm_store_si128(reinterpret_cast<__m128i*>(rows[3]), d);
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k) p[i * along + (k - 2) * across] = rows[k][i];
    }
}

}  // namespace tvx
