#include "video/YuvConverterVector.h"

#include <immintrin.h>

#include <cstring>

namespace tvx {

namespace {

// One pixel by the tables, with the alpha rule of an alpha plane.
inline uint32_t TablePixel(const YuvPlanes& p, const YuvConverter& c, int32_t x, int32_t y) {
    uint32_t out;
    c.GetPixel32(&p, x, y, &out);
    return out;
}

// The split of each integer form into a whole multiple of c and a 16-bit factor k with a rounding bias:
// (c x K + b) >> 16 = m c + ((c x k + b) >> 16) with K = 65536 m + k.
constexpr int16_t kLuma = 10770;       // 76306 = 65536 + 10770, bias 768
constexpr int16_t kRedV = -26483;      // 104589 = 131072 - 26483, bias 32768
constexpr int16_t kGreenV = 12250;     // -53286 = -65536 + 12250, bias 33088
constexpr int16_t kGreenU = -25683;    // bias 32768
constexpr int16_t kBlueU = 1121;       // 132193 = 131072 + 1121, bias 576

// (a x k + bias) >> 16 in each signed 16-bit lane, exactly: the high half of the product, plus the carry
// the bias brings from the low half (low half > 65535 - bias, compared unsigned by flipping the top bit).
inline __m128i MulHi(__m128i a, int16_t k, uint16_t bias) {
    const __m128i factor = _mm_set1_epi16(k);
    const __m128i low = _mm_xor_si128(_mm_mullo_epi16(a, factor), _mm_set1_epi16(-32768));
    const __m128i carry = _mm_cmpgt_epi16(low, _mm_set1_epi16(int16_t((65535 - bias) ^ 0x8000)));
    return _mm_sub_epi16(_mm_mulhi_epi16(a, factor), carry);
}

inline __m128i Limit(__m128i v, int16_t lo, int16_t hi) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(lo)), _mm_set1_epi16(hi));
}

// Eight chroma samples (16-bit lanes) from column cx of the chroma row of picture row y.
inline __m128i Chroma8(const YuvPlanes& p, const void* plane, int32_t cx, int32_t y) {
    __m128i s;
    if (p.eightBit) {
        s = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(plane) + int64_t(y / 2) * p.uvStride + cx)),
            _mm_setzero_si128());
    } else {
        s = Limit(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const int16_t*>(plane) + int64_t(y / 2) * p.uvStride + cx)),
                  0, 255);
    }
    return Limit(_mm_sub_epi16(s, _mm_set1_epi16(128)), -112, 112);
}

// Sixteen pixels of one row from column x (even).
inline void Convert16(const YuvPlanes& p, int32_t x, int32_t y, uint32_t* out) {
    __m128i y0, y1;
    if (p.eightBit) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(p.y) + int64_t(y) * p.yStride + x));
        y0 = _mm_unpacklo_epi8(s, _mm_setzero_si128());
        y1 = _mm_unpackhi_epi8(s, _mm_setzero_si128());
    } else {
        const int16_t* row = static_cast<const int16_t*>(p.y) + int64_t(y) * p.yStride + x;
        y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8));
    }
    y0 = _mm_sub_epi16(Limit(y0, 16, 235), _mm_set1_epi16(16));
    y1 = _mm_sub_epi16(Limit(y1, 16, 235), _mm_set1_epi16(16));
    const __m128i l0 = _mm_add_epi16(y0, MulHi(y0, kLuma, 768)), l1 = _mm_add_epi16(y1, MulHi(y1, kLuma, 768));
    const __m128i u = Chroma8(p, p.u, x / 2, y), v = Chroma8(p, p.v, x / 2, y);
    const __m128i red = _mm_add_epi16(_mm_add_epi16(v, v), MulHi(v, kRedV, 32768));
    const __m128i green = _mm_add_epi16(_mm_sub_epi16(MulHi(v, kGreenV, 33088), v), MulHi(u, kGreenU, 32768));
    const __m128i blue = _mm_add_epi16(_mm_add_epi16(u, u), MulHi(u, kBlueU, 576));
    // Each chroma term serves two neighbouring pixels; packing limits every channel to 0..255.
    auto channel = [&](__m128i c) {
        return _mm_packus_epi16(_mm_add_epi16(l0, _mm_unpacklo_epi16(c, c)), _mm_add_epi16(l1, _mm_unpackhi_epi16(c, c)));
    };
    __m128i r8 = channel(red), g8 = channel(green), b8 = channel(blue), a8 = _mm_set1_epi8(char(0xff));
    if (p.alpha && p.eightBit) {
        // No channel above the alpha; an alpha of 0 leaves the whole pixel 0.
        a8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.alpha + int64_t(y) * p.alphaStride + x));
        r8 = _mm_min_epu8(r8, a8);
        g8 = _mm_min_epu8(g8, a8);
        b8 = _mm_min_epu8(b8, a8);
    }
    const __m128i bgLo = _mm_unpacklo_epi8(b8, g8), bgHi = _mm_unpackhi_epi8(b8, g8);
    const __m128i raLo = _mm_unpacklo_epi8(r8, a8), raHi = _mm_unpackhi_epi8(r8, a8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(bgHi, raHi));
}

void SpanSse2(const YuvPlanes& p, int32_t x, int32_t y, int32_t count, uint32_t* out, const YuvConverter& c) {
    int32_t i = 0;
    // The vector steps start on an even column, where a chroma pair starts.
    if (x & 1) out[i++] = TablePixel(p, c, x, y);
    for (; i + 16 <= count; i += 16) Convert16(p, x + i, y, out + i);
    for (; i < count; ++i) out[i] = TablePixel(p, c, x + i, y);
}

// ---- the same arithmetic in 256-bit registers, 32 pixels a step ----

#define TVX_AVX2 __attribute__((target("avx2")))

TVX_AVX2 inline __m256i MulHi256(__m256i a, int16_t k, uint16_t bias) {
    const __m256i factor = _mm256_set1_epi16(k);
    const __m256i low = _mm256_xor_si256(_mm256_mullo_epi16(a, factor), _mm256_set1_epi16(-32768));
    const __m256i carry = _mm256_cmpgt_epi16(low, _mm256_set1_epi16(int16_t((65535 - bias) ^ 0x8000)));
    return _mm256_sub_epi16(_mm256_mulhi_epi16(a, factor), carry);
}

TVX_AVX2 inline __m256i Limit256(__m256i v, int16_t lo, int16_t hi) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(lo)), _mm256_set1_epi16(hi));
}

TVX_AVX2 inline __m256i Chroma16(const YuvPlanes& p, const void* plane, int32_t cx, int32_t y) {
    __m256i s;
    if (p.eightBit) {
        s = _mm256_cvtepu8_epi16(_mm_loadu_si128(
            reinterpret_cast<const __m128i*>(static_cast<const uint8_t*>(plane) + int64_t(y / 2) * p.uvStride + cx)));
    } else {
        s = Limit256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const int16_t*>(plane) +
                                                                         int64_t(y / 2) * p.uvStride + cx)),
                     0, 255);
    }
    return Limit256(_mm256_sub_epi16(s, _mm256_set1_epi16(128)), -112, 112);
}

// Thirty-two pixels from column x (even). The 128-bit halves of the registers work apart: luminance is
// arranged as pixels 0-7 | 16-23 and 8-15 | 24-31, which is how the chroma terms double up, and the
// halves are put back in order when stored.
TVX_AVX2 void Convert32(const YuvPlanes& p, int32_t x, int32_t y, uint32_t* out) {
    __m256i y0, y1;
    if (p.eightBit) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint8_t*>(p.y) + int64_t(y) * p.yStride + x));
        y0 = _mm256_unpacklo_epi8(s, _mm256_setzero_si256());
        y1 = _mm256_unpackhi_epi8(s, _mm256_setzero_si256());
    } else {
        const int16_t* row = static_cast<const int16_t*>(p.y) + int64_t(y) * p.yStride + x;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16));
        y0 = _mm256_permute2x128_si256(a, b, 0x20);
        y1 = _mm256_permute2x128_si256(a, b, 0x31);
    }
    y0 = _mm256_sub_epi16(Limit256(y0, 16, 235), _mm256_set1_epi16(16));
    y1 = _mm256_sub_epi16(Limit256(y1, 16, 235), _mm256_set1_epi16(16));
    const __m256i l0 = _mm256_add_epi16(y0, MulHi256(y0, kLuma, 768));
    const __m256i l1 = _mm256_add_epi16(y1, MulHi256(y1, kLuma, 768));
    const __m256i u = Chroma16(p, p.u, x / 2, y), v = Chroma16(p, p.v, x / 2, y);
    const __m256i red = _mm256_add_epi16(_mm256_add_epi16(v, v), MulHi256(v, kRedV, 32768));
    const __m256i green = _mm256_add_epi16(_mm256_sub_epi16(MulHi256(v, kGreenV, 33088), v), MulHi256(u, kGreenU, 32768));
    const __m256i blue = _mm256_add_epi16(_mm256_add_epi16(u, u), MulHi256(u, kBlueU, 576));
    auto channel = [&](__m256i c) TVX_AVX2 {
        return _mm256_packus_epi16(_mm256_add_epi16(l0, _mm256_unpacklo_epi16(c, c)),
                                   _mm256_add_epi16(l1, _mm256_unpackhi_epi16(c, c)));
    };
    __m256i r8 = channel(red), g8 = channel(green), b8 = channel(blue), a8 = _mm256_set1_epi8(char(0xff));
    if (p.alpha && p.eightBit) {
        a8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.alpha + int64_t(y) * p.alphaStride + x));
        r8 = _mm256_min_epu8(r8, a8);
        g8 = _mm256_min_epu8(g8, a8);
        b8 = _mm256_min_epu8(b8, a8);
    }
    const __m256i bgLo = _mm256_unpacklo_epi8(b8, g8), bgHi = _mm256_unpackhi_epi8(b8, g8);
    const __m256i raLo = _mm256_unpacklo_epi8(r8, a8), raHi = _mm256_unpackhi_epi8(r8, a8);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo), p1 = _mm256_unpackhi_epi16(bgLo, raLo);
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi), p3 = _mm256_unpackhi_epi16(bgHi, raHi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 24), _mm256_permute2x128_si256(p2, p3, 0x31));
}

void SpanAvx2(const YuvPlanes& p, int32_t x, int32_t y, int32_t count, uint32_t* out, const YuvConverter& c) {
    int32_t i = 0;
    if (x & 1) out[i++] = TablePixel(p, c, x, y);
    for (; i + 32 <= count; i += 32) Convert32(p, x + i, y, out + i);
    for (; i + 16 <= count; i += 16) Convert16(p, x + i, y, out + i);
    for (; i < count; ++i) out[i] = TablePixel(p, c, x + i, y);
}

}  // namespace

bool YuvVectorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void YuvVectorSpan(const YuvPlanes& planes, int32_t x, int32_t y, int32_t count, uint32_t* out,
                   const YuvConverter& converter, YuvConverter::Form form) {
    if (form == YuvConverter::kAvx2Form && YuvVectorHasAvx2()) SpanAvx2(planes, x, y, count, out, converter);
    else SpanSse2(planes, x, y, count, out, converter);
}

}  // namespace tvx
