#include "bitmap/PixelRows.h"

#include <emmintrin.h>

#include "bitmap/BitmapData.h"
#include "host/CpuFeatures.h"
#include "render/PixelFormat.h"

namespace tvx {

namespace {

inline bool Passes(uint32_t v, uint32_t t, int32_t operation) {
    switch (operation) {
        case kThresholdLess: return v < t;
        case kThresholdGreater: return v > t;
        case kThresholdEqual: return v == t;
        case kThresholdNotEqual: return v != t;
        case kThresholdLessEqual: return v <= t;
        default: return v >= t;
    }
}

// ---- SSE2 helpers: four words at a time ----

inline __m128i Load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline int Lanes(__m128i mask) { return _mm_movemask_ps(_mm_castsi128_ps(mask)); }

// Each 16-bit lane x * k / 255 rounded as Mul255 rounds it: t = x * k + 128 fits 16 bits, and
// (t + (t >> 8)) >> 8 is the high half of t * 257.
inline __m128i Mul255Lanes(__m128i x, __m128i k) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, k), _mm_set1_epi16(0x80));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(0x0101));
}

// Each byte of the four words times the byte a of its word (a in the low byte of each 32-bit lane).
inline __m128i MulBytes(__m128i words, __m128i a) {
    __m128i spread = _mm_or_si128(a, _mm_slli_epi32(a, 8));
    spread = _mm_or_si128(spread, _mm_slli_epi32(spread, 16));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = Mul255Lanes(_mm_unpacklo_epi8(words, zero), _mm_unpacklo_epi8(spread, zero));
    const __m128i hi = Mul255Lanes(_mm_unpackhi_epi8(words, zero), _mm_unpackhi_epi8(spread, zero));
    return _mm_packus_epi16(lo, hi);
}

inline __m128i OverLanes(__m128i s, __m128i d) {
    const __m128i k = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(s, 24));
    return _mm_adds_epu8(s, MulBytes(d, k));
}

}  // namespace

bool UseVectorRows() {
    static const bool vector = GetCpuFeatureWord() != 0;
    return vector;
}

void FillWords(uint32_t* row, int32_t count, uint32_t value, bool vector) {
    int32_t i = 0;
    if (vector && count >= 1024) {
        // Long rows go to the processor's string store, which writes whole lines without reading them first.
        void* at = row;
        size_t n = size_t(count);
        asm volatile("rep stosl" : "+D"(at), "+c"(n) : "a"(value) : "memory");
        return;
    }
    if (vector) {
        const __m128i v = _mm_set1_epi32(int32_t(value));
        // Up to a 16-byte boundary one word at a time (words are 4-byte aligned), then aligned stores.
        for (; i < count && (reinterpret_cast<uintptr_t>(row + i) & 15) != 0; ++i) row[i] = value;
        for (; i + 32 <= count; i += 32) {
            for (int32_t k = 0; k < 32; k += 4) _mm_store_si128(reinterpret_cast<__m128i*>(row + i + k), v);
        }
        for (; i + 4 <= count; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(row + i), v);
    }
    for (; i < count; ++i) row[i] = value;
}

void CopyWords(const uint32_t* source, uint32_t* destination, int32_t count, bool vector) {
    int32_t i = 0;
    if (vector) {
        // Four loads ahead of their stores keep the copy from waiting on its own writes.
        for (; i + 16 <= count; i += 16) {
            const __m128i a = Load(source + i), b = Load(source + i + 4), c = Load(source + i + 8),
                          d = Load(source + i + 12);
            Store(destination + i, a);
            Store(destination + i + 4, b);
            Store(destination + i + 8, c);
            Store(destination + i + 12, d);
        }
        for (; i + 4 <= count; i += 4) Store(destination + i, Load(source + i));
    }
    for (; i < count; ++i) destination[i] = source[i];
}

void OverRow(const uint32_t* source, uint32_t* destination, int32_t count, bool opaqueDestination, bool vector) {
    int32_t i = 0;
    if (vector) {
        const __m128i alphaBits = _mm_set1_epi32(int32_t(0xFF000000u));
        const __m128i forced = opaqueDestination ? alphaBits : _mm_setzero_si128();
        for (; i + 4 <= count; i += 4) {
            const __m128i s = Load(source + i);
            // Opaque sources replace, empty ones leave the destination: the usual runs of a picture.
            if (Lanes(_mm_cmpeq_epi32(_mm_and_si128(s, alphaBits), alphaBits)) == 0xF) {
                Store(destination + i, s);
                continue;
            }
            if (Lanes(_mm_cmpeq_epi32(s, _mm_setzero_si128())) == 0xF) continue;
            Store(destination + i, _mm_or_si128(OverLanes(s, Load(destination + i)), forced));
        }
    }
    for (; i < count; ++i) {
        const uint32_t v = Over(source[i], destination[i]);
        // Over an opaque word the result is opaque: unpremultiplying leaves it as it is.
        destination[i] = opaqueDestination ? (UnpremultiplyColor(v) | 0xFF000000u) : v;
    }
}

void MaskRowByAlpha(const uint32_t* source, const uint32_t* alphaWords, uint32_t* destination, int32_t count,
                    bool opaqueSource, bool merge, bool opaqueDestination, bool vector) {
    int32_t i = 0;
    // An opaque destination without merging unpremultiplies each word: the plain form does it.
    if (vector && (merge || !opaqueDestination)) {
        const __m128i sourceAlpha = opaqueSource ? _mm_set1_epi32(int32_t(0xFF000000u)) : _mm_setzero_si128();
        const __m128i forced = opaqueDestination ? _mm_set1_epi32(int32_t(0xFF000000u)) : _mm_setzero_si128();
        for (; i + 4 <= count; i += 4) {
            const __m128i masked =
                MulBytes(_mm_or_si128(Load(source + i), sourceAlpha), _mm_srli_epi32(Load(alphaWords + i), 24));
            if (merge) {
                Store(destination + i, _mm_or_si128(OverLanes(masked, Load(destination + i)), forced));
            } else {
                Store(destination + i, masked);
            }
        }
    }
    for (; i < count; ++i) {
        const uint32_t masked = MulWord(opaqueSource ? (source[i] | 0xFF000000u) : source[i], alphaWords[i] >> 24);
        const uint32_t v = merge ? Over(masked, destination[i]) : masked;
        destination[i] = opaqueDestination ? (UnpremultiplyColor(v) | 0xFF000000u) : v;
    }
}

namespace {

// The tests as masks of the lanes that hold (<, >, ==) or fail (>=, <=, !=, each the opposite of one of
// them); one instance per operation keeps the choice out of the loop. Lanes are counted in a vector of
// four counters (a held lane is -1).
template <int32_t kOperation, bool kCopySource>
uint32_t ThresholdLanes(const uint32_t* source, uint32_t* destination, int32_t count, uint32_t t, uint32_t mask,
                        uint32_t color) {
    constexpr bool kInverted = kOperation == kThresholdGreaterEqual || kOperation == kThresholdLessEqual ||
                               kOperation == kThresholdNotEqual;
    // Unsigned order through the signed compares: both sides with the top bit flipped.
    const __m128i flip = _mm_set1_epi32(int32_t(0x80000000u));
    const __m128i ts = _mm_xor_si128(_mm_set1_epi32(int32_t(t)), flip);
    const __m128i m = _mm_set1_epi32(int32_t(mask)), c = _mm_set1_epi32(int32_t(color));
    __m128i held = _mm_setzero_si128();
    auto four = [&](int32_t i) {
        const __m128i s = Load(source + i);
        const __m128i vs = _mm_xor_si128(_mm_and_si128(s, m), flip);
        __m128i test;
        if constexpr (kOperation == kThresholdLess || kOperation == kThresholdGreaterEqual) {
            test = _mm_cmpgt_epi32(ts, vs);
        } else if constexpr (kOperation == kThresholdGreater || kOperation == kThresholdLessEqual) {
            test = _mm_cmpgt_epi32(vs, ts);
        } else {
            test = _mm_cmpeq_epi32(vs, ts);
        }
        held = _mm_sub_epi32(held, test);
        const __m128i otherwise = kCopySource ? s : Load(destination + i);
        const __m128i out = kInverted ? _mm_or_si128(_mm_and_si128(test, otherwise), _mm_andnot_si128(test, c))
                                      : _mm_or_si128(_mm_and_si128(test, c), _mm_andnot_si128(test, otherwise));
        Store(destination + i, out);
    };
    const int32_t n = count & ~3;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        four(i);
        four(i + 4);
        four(i + 8);
        four(i + 12);
    }
    for (; i < n; i += 4) four(i);
    held = _mm_add_epi32(held, _mm_shuffle_epi32(held, 0x4E));
    held = _mm_add_epi32(held, _mm_shuffle_epi32(held, 0xB1));
    const uint32_t counted = uint32_t(_mm_cvtsi128_si32(held));
    return kInverted ? uint32_t(n) - counted : counted;
}

template <int32_t kOperation>
uint32_t ThresholdLanes(const uint32_t* source, uint32_t* destination, int32_t count, uint32_t t, uint32_t mask,
                        uint32_t color, bool copySource) {
    return copySource ? ThresholdLanes<kOperation, true>(source, destination, count, t, mask, color)
                      : ThresholdLanes<kOperation, false>(source, destination, count, t, mask, color);
}

}  // namespace

uint32_t ThresholdRow(const uint32_t* source, uint32_t* destination, int32_t count, uint32_t threshold,
                      uint32_t mask, uint32_t color, int32_t operation, bool copySource, bool vector) {
    const uint32_t t = threshold & mask;
    uint32_t passed = 0;
    int32_t i = 0;
    if (vector && count >= 4) {
        switch (operation) {
            case kThresholdLess:
                passed = ThresholdLanes<kThresholdLess>(source, destination, count, t, mask, color, copySource);
                break;
            case kThresholdGreater:
                passed = ThresholdLanes<kThresholdGreater>(source, destination, count, t, mask, color, copySource);
                break;
            case kThresholdEqual:
                passed = ThresholdLanes<kThresholdEqual>(source, destination, count, t, mask, color, copySource);
                break;
            case kThresholdNotEqual:
                passed = ThresholdLanes<kThresholdNotEqual>(source, destination, count, t, mask, color, copySource);
                break;
            case kThresholdLessEqual:
                passed = ThresholdLanes<kThresholdLessEqual>(source, destination, count, t, mask, color, copySource);
                break;
            default:
                passed = ThresholdLanes<kThresholdGreaterEqual>(source, destination, count, t, mask, color, copySource);
                break;
        }
        i = count & ~3;
    }
    for (; i < count; ++i) {
        if (Passes(source[i] & mask, t, operation)) {
            destination[i] = color;
            ++passed;
        } else if (copySource) {
            destination[i] = source[i];
        }
    }
    return passed;
}

}  // namespace tvx
