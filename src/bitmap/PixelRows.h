// Row loops over 32-bit stored words (premultiplied ARGB, or opaque words with alpha 255) that the
// BitmapData methods and the cache surfaces spend their time in. Each has a plain form, which defines the
// result, and an SSE2 form that gives the same words four pixels at a time; `vector` chooses (callers pass
// UseVectorRows()). Products are x * a / 255 rounded to nearest, as compositing libraries round them.
#pragma once
#include <cstdint>

namespace tvx {

// x * a / 255 rounded to nearest, per byte of a word, and premultiplied source over destination: the
// plain arithmetic every form follows.
inline uint32_t Mul255(uint32_t x, uint32_t a) {
    const uint32_t t = x * a + 0x80;
    return ((t >> 8) + t) >> 8;
}
inline uint32_t MulWord(uint32_t w, uint32_t a) {
    return Mul255(w >> 24, a) << 24 | Mul255((w >> 16) & 255, a) << 16 | Mul255((w >> 8) & 255, a) << 8 |
           Mul255(w & 255, a);
}
inline uint32_t Over(uint32_t s, uint32_t d) {
    const uint32_t k = 255 - (s >> 24);
    if (k == 0) return s;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t v = ((s >> shift) & 255) + Mul255((d >> shift) & 255, k);
        out |= (v > 255 ? 255 : v) << shift;
    }
    return out;
}

// Whether the processor runs the SSE2 forms (every x86-64 does); read once.
bool UseVectorRows();

// Every word of the row becomes value.
void FillWords(uint32_t* row, int32_t count, uint32_t value, bool vector);

// The words of one row into another that does not overlap it.
void CopyWords(const uint32_t* source, uint32_t* destination, int32_t count, bool vector);

// destination = source over destination. An opaque destination keeps alpha 255 (its words stay opaque).
void OverRow(const uint32_t* source, uint32_t* destination, int32_t count, bool opaqueDestination, bool vector);

// destination = source scaled by the alpha byte of the matching alphaWords word (an opaque source taken
// with alpha 255), then put over the destination when merge is set, else stored as it is (unpremultiplied
// with alpha 255 into an opaque destination).
void MaskRowByAlpha(const uint32_t* source, const uint32_t* alphaWords, uint32_t* destination, int32_t count,
                    bool opaqueSource, bool merge, bool opaqueDestination, bool vector);

// threshold over a row of words that need no conversion between the surfaces: where (source AND mask)
// passes the test against (threshold AND mask), the destination takes color, elsewhere the source word
// when copySource is set (else it keeps its own). Returns the number of words that passed. operation is
// one of ThresholdOperation.
uint32_t ThresholdRow(const uint32_t* source, uint32_t* destination, int32_t count, uint32_t threshold,
                      uint32_t mask, uint32_t color, int32_t operation, bool copySource, bool vector);

}  // namespace tvx
