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

// Loads of 8 (or 4) samples as 16-bit lanes, limited to 0..255.
inline __m128i LoadY8(const YuvPlanes& p, int32_t x, int32_t y) {
    if (p.eightBit) {
        const uint8_t* row = static_cast<const uint8_t*>(p.y) + int64_t(y) * p.yStride + x;
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), _mm_setzero_si128());
    }
    const int16_t* row = static_cast<const int16_t*>(p.y) + int64_t(y) * p.yStride + x;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

inline __m128i LoadC4(const YuvPlanes& p, const void* plane, int32_t cx, int32_t y) {
    if (p.eightBit) {
        int32_t word;
        std::memcpy(&word, static_cast<const uint8_t*>(plane) + int64_t(y / 2) * p.uvStride + cx, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
    }
    const int16_t* row = static_cast<const int16_t*>(plane) + int64_t(y / 2) * p.uvStride + cx;
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// (a x k + bias) >> 16 for the low four 16-bit lanes of a (signed), exactly, in 32 bits; bias below 2^15
// is given in the madd pair, the rest added after.
inline __m128i MulShift4(__m128i a, int16_t k, int16_t bias, int32_t extra) {
    const __m128i pairs = _mm_unpacklo_epi16(a, _mm_set1_epi16(1));
    __m128i t = _mm_madd_epi16(pairs, _mm_set1_epi32(int32_t(uint16_t(k)) | int32_t(uint32_t(uint16_t(bias)) << 16)));
    if (extra) t = _mm_add_epi32(t, _mm_set1_epi32(extra));
    return _mm_srai_epi32(t, 16);
}

// The same for eight lanes, as eight 16-bit results.
inline __m128i MulShift8(__m128i a, int16_t k, int16_t bias, int32_t extra) {
    const __m128i lo = MulShift4(a, k, bias, extra);
    const __m128i hi = MulShift4(_mm_srli_si128(a, 8), k, bias, extra);
    return _mm_packs_epi32(lo, hi);
}

// Eight pixels of one row from column x (even): 8 luminance samples, 4 of each chroma plane.
inline void Convert8(const YuvPlanes& p, int32_t x, int32_t y, uint32_t* out) {
    __m128i luma = LoadY8(p, x, y);
    luma = _mm_sub_epi16(_mm_min_epi16(_mm_max_epi16(luma, _mm_set1_epi16(16)), _mm_set1_epi16(235)), _mm_set1_epi16(16));
    // L = y + ((y x 10770 + 768) >> 16), since 76306 = 65536 + 10770.
    const __m128i L = _mm_add_epi16(luma, MulShift8(luma, 10770, 768, 0));
    const __m128i limit = _mm_set1_epi16(112);
    auto chroma = [&](const void* plane) {
        const __m128i c = _mm_sub_epi16(LoadC4(p, plane, x / 2, y), _mm_set1_epi16(128));
        return _mm_min_epi16(_mm_max_epi16(c, _mm_sub_epi16(_mm_setzero_si128(), limit)), limit);
    };
    const __m128i u = chroma(p.u), v = chroma(p.v);
    // Red from V: c + ((c x 39053 + 32768) >> 16), 39053 given as the pair 32767 + 6286.
    const __m128i vv = _mm_unpacklo_epi16(v, v);
    const __m128i redV = _mm_add_epi16(
        v, _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(vv, _mm_set1_epi32(32767 | 6286 << 16)),
                                                        _mm_set1_epi32(32768)),
                                          16),
                           _mm_setzero_si128()));
    // Green from V: -c + ((c x 12250 + 33088) >> 16); green from U: (c x -25683 + 32768) >> 16.
    const __m128i greenV = _mm_sub_epi16(MulShift8(v, 12250, 32767, 321), v);
    const __m128i greenU = MulShift8(u, -25683, 32767, 1);
    // Blue from U: 2c + ((c x 1121 + 576) >> 16).
    const __m128i blueU = _mm_add_epi16(_mm_add_epi16(u, u), MulShift8(u, 1121, 576, 0));
    // Each chroma term serves two neighbouring pixels.
    const __m128i red = _mm_add_epi16(L, _mm_unpacklo_epi16(redV, redV));
    const __m128i gv = _mm_add_epi16(greenV, greenU);
    const __m128i green = _mm_add_epi16(L, _mm_unpacklo_epi16(gv, gv));
    const __m128i blue = _mm_add_epi16(L, _mm_unpacklo_epi16(blueU, blueU));
    __m128i r8 = _mm_packus_epi16(red, red), g8 = _mm_packus_epi16(green, green), b8 = _mm_packus_epi16(blue, blue);
    __m128i a8 = _mm_set1_epi8(char(0xff));
    if (p.alpha && p.eightBit) {
        a8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.alpha + int64_t(y) * p.alphaStride + x));
        // No channel above the alpha; an alpha of 0 leaves the whole pixel 0.
        r8 = _mm_min_epu8(r8, a8);
        g8 = _mm_min_epu8(g8, a8);
        b8 = _mm_min_epu8(b8, a8);
    }
    const __m128i bg = _mm_unpacklo_epi8(b8, g8), ra = _mm_unpacklo_epi8(r8, a8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(bg, ra));
}

void SpanSse2(const YuvPlanes& p, int32_t x, int32_t y, int32_t count, uint32_t* out, const YuvConverter& c) {
    int32_t i = 0;
    // The vector steps start on an even column, where a chroma pair starts.
    if (x & 1) out[i++] = TablePixel(p, c, x, y);
    for (; i + 8 <= count; i += 8) Convert8(p, x + i, y, out + i);
    for (; i < count; ++i) out[i] = TablePixel(p, c, x + i, y);
}

}  // namespace

bool YuvVectorHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void YuvVectorSpan(const YuvPlanes& planes, int32_t x, int32_t y, int32_t count, uint32_t* out,
                   const YuvConverter& converter, YuvConverter::Form form) {
    (void)form;
    SpanSse2(planes, x, y, count, out, converter);
}

}  // namespace tvx
