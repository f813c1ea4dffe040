#include "render/BitmapFill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>
#include <tmmintrin.h>

#include "core/MemoryHeap.h"
#include "core/Point.h"
#include "host/PlatformContext.h"
#include "render/FillRecord.h"
#include "render/FootprintSums.h"
#include "render/PixelBlend.h"
#include "render/PixelBuffer.h"
#include "render/PixelFormat.h"
#include "render/PixelRows.h"
#include "render/RasterTables.h"
#include "render/RowResolver.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"

namespace tvx {

namespace {

BitmapFillData* DataOf(FillRecord* fill) { return static_cast<BitmapFillData*>(fill->payload); }

// Indexes at or past the colour count read the table's padding: transparent black.
inline PixelLanes TableColor(const ColorTable* table, uint32_t index) {
    if (!table || index >= table->count) return 0;
    const uint8_t* e = table->entries[index];
    return MakePixelLanes(e[0], e[1], e[2], e[3]);
}

template <BitmapFormat F>
inline PixelLanes Fetch(const PixelBuffer& p, int32_t x, int32_t y) {
    if constexpr (F == BitmapFormat::External) {
        uint32_t pixel = 0;
        p.externalSource->GetPixel32(x, y, &pixel);
        return UnpackPixelToLanes(pixel);
    } else {
        const uint8_t* row = p.lockedBits + int64_t(p.rowBytes) * y;
        if constexpr (F == BitmapFormat::Index1) return TableColor(p.colorTable, (row[x >> 3] >> (7 - (x & 7))) & 1);
        if constexpr (F == BitmapFormat::Index2) return TableColor(p.colorTable, (row[x >> 2] >> (6 - 2 * (x & 3))) & 3);
        if constexpr (F == BitmapFormat::Index4) return TableColor(p.colorTable, (row[x >> 1] >> (4 - 4 * (x & 1))) & 15);
        if constexpr (F == BitmapFormat::Index8) return TableColor(p.colorTable, row[x]);
        if constexpr (F == BitmapFormat::Rgb555) {
            const uint32_t v = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
            return MakePixelLanes(WidenFiveBits(v), WidenFiveBits(v >> 5), WidenFiveBits(v >> 10), 255);
        }
        if constexpr (F == BitmapFormat::Argb32) {
            uint32_t v;
            std::memcpy(&v, row + 4 * x, 4);
            return UnpackPixelToLanes(v);
        }
    }
    return 0;
}

// A pixel as a packed 32-bit word, bytes blue, green, red, alpha: what the 32-bit row writer
// makes of the lanes, fetched without them where the format allows.
template <BitmapFormat F>
inline uint32_t Fetch32(const PixelBuffer& p, int32_t x, int32_t y) {
    if constexpr (F == BitmapFormat::Argb32) {
        uint32_t v;
        std::memcpy(&v, p.lockedBits + int64_t(p.rowBytes) * y + 4 * x, 4);
        return v;
    } else if constexpr (F == BitmapFormat::Index8) {
        const uint32_t index = p.lockedBits[int64_t(p.rowBytes) * y + x];
        uint32_t v = 0;
        if (index < p.colorTable->count) std::memcpy(&v, p.colorTable->entries[index], 4);
        return v;
    } else if constexpr (F == BitmapFormat::Rgb555) {
        const uint8_t* row = p.lockedBits + int64_t(p.rowBytes) * y;
        const uint32_t v = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
        return WidenFiveBits(v) | WidenFiveBits(v >> 5) << 8 | WidenFiveBits(v >> 10) << 16 | 0xff000000u;
    } else {
        return PackLanesToPixel(Fetch<F>(p, x, y));
    }
}

// Columns first..last of row y of an external source, pulled as one span through its span cache (a run
// drawn again, or a row shared by several device rows, is not converted twice); null without memory.
const uint32_t* ExternalSpan(const PixelBuffer& p, int32_t y, int32_t first, int32_t last) {
    ExternalPixelSource* source = p.externalSource;
    const int32_t n = last - first + 1;
    auto* span = reinterpret_cast<uint32_t*>(source->GetFrameBuffer(n * 4));
    if (!span) return nullptr;
    if (source->BeginFrame(first << 16 | y, n) && !source->GetSpan32(first << 16, y << 16, n, span)) {
        source->ResetSpanCache();
        return nullptr;
    }
    return span;
}

// The pixels of a point-sampled run along one source row of an external source, as packed words, or
// false when the source cannot give them as a span.
bool ExternalRowRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, uint8_t* out) {
    const PixelBuffer& p = *s.buffer;
    if (s.yStep != 0 || count <= 0 || p.width <= 0 || p.height <= 0) return false;
    const int64_t end = u + int64_t(count - 1) * s.xStep;
    const int32_t first = std::clamp(int32_t(std::min(u, end) >> 16), 0, p.width - 1);
    const int32_t last = std::clamp(int32_t(std::max(u, end) >> 16), 0, p.width - 1);
    const int32_t y = std::clamp(int32_t(v >> 16), 0, p.height - 1);
    const uint32_t* span = ExternalSpan(p, y, first, last);
    if (!span) return false;
    if (s.xStep == 0x10000 && int32_t(u >> 16) == first && last - first + 1 == count) {
        // One source pixel per device pixel: the span is the run.
        std::memcpy(out, span, size_t(count) * 4);
        return true;
    }
    for (int32_t i = 0; i < count; ++i, u += s.xStep)
        std::memcpy(out + 4 * i, &span[std::clamp(int32_t(u >> 16), first, last) - first], 4);
    return true;
}

// The four texels of a bilinear sample as packed words in one register: the pixel, its right
// neighbour, its lower neighbour and the lower-right one.
// Four 5-5-5 words (in 32-bit lanes) as packed 32-bit words: each 5-bit field lands in its byte
// as 8k + 7, then 0 goes to 0, and 12 and 28 to 95 and 223, one step below the rule.
inline __m128i Widen555(__m128i v) {
    const __m128i spread = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x1f)), 3), _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x3e0)), 6)),
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x7c00)), 9), _mm_set1_epi32(0x070707)));
    __m128i bytes = _mm_andnot_si128(_mm_cmpeq_epi8(spread, _mm_set1_epi8(0x07)), spread);
    const __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x67)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(0xe7))));
    bytes = _mm_sub_epi8(bytes, _mm_and_si128(odd, _mm_set1_epi8(8)));
    return _mm_or_si128(bytes, _mm_set1_epi32(int32_t(0xff000000u)));
}

// Bitmaps up to this width have the texels of a row pair looked up into 32-bit words on the stack.
constexpr int32_t kRowPairColumns = 1024;

// Columns first..first + count - 1 of row y as packed 32-bit words at out[0..count - 1].
template <BitmapFormat F>
inline void LookUpSpan(const PixelBuffer& p, int32_t y, int32_t first, int32_t count, uint32_t* out) {
    int32_t k = 0;
    if constexpr (F == BitmapFormat::Rgb555) {
        const uint8_t* row = p.lockedBits + int64_t(p.rowBytes) * y + 2 * int64_t(first);
        for (; k + 4 <= count; k += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                             Widen555(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 * k)), _mm_setzero_si128())));
    }
    for (; k < count; ++k) out[k] = Fetch32<F>(p, first + k, y);
}

// Columns first..last of row y as packed 32-bit words at out[first..last].
template <BitmapFormat F>
inline void LookUpColumns(const PixelBuffer& p, int32_t y, int32_t first, int32_t last, uint32_t* out) {
    if (last >= first) LookUpSpan<F>(p, y, first, last - first + 1, out + first);
}

}  // namespace

// Slots of rows looked up into 32-bit words: enlarged fills sample each source row on several
// device rows, and a row pair's lower row is the next pair's upper one.
struct LookedUpRows {
    static constexpr int32_t kSlots = 3;
    int32_t row[kSlots];
    int32_t first[kSlots], last[kSlots];  // the columns held
    uint8_t zero[kSlots];                 // column 0 is held too
    int32_t next;
    uint32_t* words;  // kSlots rows of the bitmap's width
};

LookedUpRows* MakeLookedUpRows(int32_t width) {
    auto* c = static_cast<LookedUpRows*>(AllocateMemory(sizeof(LookedUpRows) + sizeof(uint32_t) * LookedUpRows::kSlots * width));
    if (!c) return nullptr;
    for (int32_t k = 0; k < LookedUpRows::kSlots; ++k) c->row[k] = -1;
    c->next = 0;
    c->words = reinterpret_cast<uint32_t*>(c + 1);
    return c;
}

namespace {

// Rows y0 and y1 as 32-bit words holding columns first..last, last + 1 and, past the last column,
// column 0 (the right neighbour of the last column is the first one): from the fill's slots when
// it has them, otherwise looked up into pair (2 x width words).
template <BitmapFormat F>
void LookUpRowPair(const BitmapSampler& s, int32_t y0, int32_t y1, int32_t first, int32_t last, uint32_t* pair,
                   const uint32_t** top, const uint32_t** bottom) {
    const PixelBuffer& p = *s.buffer;
    const int32_t w = p.width;
    const int32_t end = std::min(last + 1, w - 1);
    const bool zero = last + 1 >= w;
    LookedUpRows* c = s.rows;
    if (!c) {
        LookUpColumns<F>(p, y0, first, end, pair);
        LookUpColumns<F>(p, y1, first, end, pair + w);
        if (zero) pair[0] = Fetch32<F>(p, 0, y0), pair[w] = Fetch32<F>(p, 0, y1);
        *top = pair, *bottom = pair + w;
        return;
    }
    int32_t kept = -1;
    auto slot = [&](int32_t y) {
        int32_t k = 0;
        while (k < LookedUpRows::kSlots && c->row[k] != y) ++k;
        if (k == LookedUpRows::kSlots) {
            k = c->next == kept ? (c->next + 1) % LookedUpRows::kSlots : c->next;
            c->next = (k + 1) % LookedUpRows::kSlots;
            c->row[k] = y, c->first[k] = w, c->last[k] = -2, c->zero[k] = 0;
        }
        uint32_t* words = c->words + int64_t(k) * w;
        if (first < c->first[k] || end > c->last[k]) {
            LookUpColumns<F>(p, y, first, end, words);
            // Held columns stay valid; the range grows when the two touch.
            if (end + 1 >= c->first[k] && first <= c->last[k] + 1) {
                c->first[k] = std::min(first, c->first[k]), c->last[k] = std::max(end, c->last[k]);
            } else {
                c->first[k] = first, c->last[k] = end;
            }
        }
        if (zero && !c->zero[k]) words[0] = Fetch32<F>(p, 0, y), c->zero[k] = 1;
        kept = k;
        return words;
    };
    *top = slot(y0);
    *bottom = slot(y1);
}

template <BitmapFormat F>
inline __m128i TexelQuad(const PixelBuffer& p, int32_t x, int32_t x1, int32_t y, int32_t y1) {
    if constexpr (F == BitmapFormat::Rgb555) {
        const uint8_t* top = p.lockedBits + int64_t(p.rowBytes) * y;
        const uint8_t* bottom = p.lockedBits + int64_t(p.rowBytes) * y1;
        uint16_t q[4];
        std::memcpy(&q[0], top + 2 * x, 2);
        std::memcpy(&q[1], top + 2 * x1, 2);
        std::memcpy(&q[2], bottom + 2 * x, 2);
        std::memcpy(&q[3], bottom + 2 * x1, 2);
        return Widen555(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), _mm_setzero_si128()));
    } else {
        return _mm_set_epi32(int32_t(Fetch32<F>(p, x1, y1)), int32_t(Fetch32<F>(p, x, y1)), int32_t(Fetch32<F>(p, x1, y)),
                             int32_t(Fetch32<F>(p, x, y)));
    }
}

// Calls body.template operator()<F>() for the buffer's format.
template <class Body>
void ForFormat(BitmapFormat format, Body&& body) {
    switch (format) {
        case BitmapFormat::Index1: body.template operator()<BitmapFormat::Index1>(); break;
        case BitmapFormat::Index2: body.template operator()<BitmapFormat::Index2>(); break;
        case BitmapFormat::Index4: body.template operator()<BitmapFormat::Index4>(); break;
        case BitmapFormat::Index8: body.template operator()<BitmapFormat::Index8>(); break;
        case BitmapFormat::Rgb555: body.template operator()<BitmapFormat::Rgb555>(); break;
        case BitmapFormat::Argb32: body.template operator()<BitmapFormat::Argb32>(); break;
        case BitmapFormat::External: body.template operator()<BitmapFormat::External>(); break;
    }
}

template <BitmapFormat F>
void PointRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out) {
    const PixelBuffer& p = *s.buffer;
    if constexpr (F == BitmapFormat::External) {
        // The run's words land in the front of the lane buffer and widen from the back, in place.
        static_assert(sizeof(PixelLanes) >= sizeof(uint32_t));
        auto* words = reinterpret_cast<uint8_t*>(out);
        if (ExternalRowRun(s, u, v, count, words)) {
            for (int32_t i = count - 1; i >= 0; --i) {
                uint32_t word;
                std::memcpy(&word, words + 4 * i, 4);
                out[i] = UnpackPixelToLanes(word);
            }
            return;
        }
    }
    if (s.yStep == 0) {
        // One source row: the row address is found once.
        const int32_t y = int32_t(v >> 16);
        for (int32_t i = 0; i < count; ++i, u += s.xStep) out[i] = Fetch<F>(p, int32_t(u >> 16), y);
        return;
    }
    for (int32_t i = 0; i < count; ++i, u += s.xStep, v += s.yStep) out[i] = Fetch<F>(p, int32_t(u >> 16), int32_t(v >> 16));
}

// The texel pairs of column x in the row pair.
inline void LoadTexels(const uint8_t* top, const uint8_t* bottom, int32_t x, int32_t w, __m128i* upper, __m128i* lower) {
    if (x + 1 < w) [[likely]] {
        *upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + 4 * x));
        *lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + 4 * x));
    } else {
        // The right neighbour of the last column is the first one.
        uint32_t q[4];
        std::memcpy(&q[0], top + 4 * x, 4);
        std::memcpy(&q[1], top, 4);
        std::memcpy(&q[2], bottom + 4 * x, 4);
        std::memcpy(&q[3], bottom, 4);
        *upper = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(q[0])), _mm_cvtsi32_si128(int32_t(q[1])));
        *lower = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(q[2])), _mm_cvtsi32_si128(int32_t(q[3])));
    }
}

// Eighths on packed channels: red << 21 | green << 10 | blue >> 1, so blue loses its lowest bit.
inline uint32_t Packed(PixelLanes c) { return LaneRed(c) << 21 | LaneGreen(c) << 10 | LaneBlue(c) >> 1; }

template <BitmapFormat F, bool Packed = false>
void BilinearRunVector(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, void* destination);

template <BitmapFormat F>
void BilinearRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out) {
    if (s.vector) {
        BilinearRunVector<F>(s, u, v, count, out);
        return;
    }
    const PixelBuffer& p = *s.buffer;
    const int32_t w = p.width, h = p.height;
    for (int32_t i = 0; i < count; ++i, u += s.xStep, v += s.yStep) {
        const int32_t x = int32_t(u >> 16), y = int32_t(v >> 16);
        // The neighbours of the last column and row are the first ones: the repeat wrap.
        const int32_t x1 = x + 1 >= w ? 0 : x + 1, y1 = y + 1 >= h ? 0 : y + 1;
        const int32_t* wt = s.weights[((u >> 13) & 7) * 8 + ((v >> 13) & 7)];
        const PixelLanes p00 = Fetch<F>(p, x, y), p10 = Fetch<F>(p, x1, y);
        const PixelLanes p01 = Fetch<F>(p, x, y1), p11 = Fetch<F>(p, x1, y1);
        const uint32_t sum = Packed(p00) * wt[0] + Packed(p10) * wt[1] + Packed(p01) * wt[2] + Packed(p11) * wt[3];
        const uint32_t red = (sum >> 24) & 0xff, green = (sum >> 13) & 0xff, blue = ((sum >> 3) & 0x7f) << 1;
        uint32_t alpha = 255;
        if (s.transparent)
            alpha = (LaneAlpha(p00) * wt[0] + LaneAlpha(p10) * wt[1] + LaneAlpha(p01) * wt[2] + LaneAlpha(p11) * wt[3]) >> 3;
        out[i] = MakePixelLanes(blue, green, red, alpha);
    }
}

// Four pixels' lanes (two in each of first and second) stored as 32-bit destination pixels when
// Packed, otherwise as lanes.
template <bool Packed>
inline void PutFour(void* destination, int32_t i, __m128i first, __m128i second) {
    if constexpr (Packed) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<uint8_t*>(destination) + 4 * i), _mm_packus_epi16(first, second));
    } else {
        PixelLanes* out = static_cast<PixelLanes*>(destination) + i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), second);
    }
}

// Two pixels' colours from the sums of their upper and lower texel pairs (the second may be a copy
// of the first): eighths added, shifted down, masked and given the opaque alpha.
inline __m128i FinishGridPair(__m128i first, __m128i second, __m128i kept, __m128i alpha) {
    const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(sum, 3), kept), alpha);
}

// One pixel of a finished pair stored at i.
template <bool Packed>
inline void PutOne(void* destination, int32_t i, __m128i c) {
    if constexpr (Packed) {
        const int32_t q = _mm_cvtsi128_si32(_mm_packus_epi16(c, c));
        std::memcpy(static_cast<uint8_t*>(destination) + 4 * i, &q, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<PixelLanes*>(destination) + i), c);
    }
}

// The columns an enlarged run's chunk of n pixels from u reads: first and last.
inline void ChunkColumns(int64_t u, int32_t a, int32_t n, int32_t* first, int32_t* last) {
    const int32_t xa = int32_t(u >> 16), xb = int32_t((u + int64_t(a) * (n - 1)) >> 16);
    *first = std::min(xa, xb);
    *last = std::max(xa, xb);
}

// Enlarged older-grid samples along one row pair: neighbouring pixels share columns, so each
// column's texel pairs are widened (blue without its lowest bit) once for a chunk of pixels. Kept
// apart from the sampler so that every source format runs the same code. Aligned to a cache line
// so that its loops keep their place in the lines whatever code comes before it: shifted so that the
// four-pixel loop's closing branch crossed a line, the run took a quarter longer.
template <bool Packed>
[[gnu::noinline, gnu::aligned(64)]] void EnlargedGridRun(const uint8_t* top, const uint8_t* bottom, int32_t w, int64_t u, int32_t a, int32_t count,
                                       const __m128i* upper, const __m128i* lower, __m128i kept, __m128i alpha, void* destination) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i evenBlue = _mm_set_epi16(-1, -1, -1, -2, -1, -1, -1, -2);
    struct Column {
        __m128i upper, lower;
    };
    constexpr int32_t kChunk = 64;
    alignas(16) Column columns[kChunk + 1];
    int32_t i = 0;
    while (i < count) {
        const int32_t n = std::min(kChunk, count - i);
        int32_t first, last;
        ChunkColumns(u, a, n, &first, &last);
        for (int32_t x = first; x <= last; ++x) {
            __m128i top2, bottom2;
            LoadTexels(top, bottom, x, w, &top2, &bottom2);
            columns[x - first] = {_mm_and_si128(_mm_unpacklo_epi8(top2, zero), evenBlue),
                                  _mm_and_si128(_mm_unpacklo_epi8(bottom2, zero), evenBlue)};
        }
        // Positions taken from the chunk's first column fit in 32 bits unsigned (at most 65 columns):
        // each pixel's column and fraction come from one register, with no widening.
        auto at = [&](uint32_t position) {
            const Column& c = columns[position >> 16];
            const uint32_t f = (position >> 13) & 7;
            return _mm_add_epi16(_mm_mullo_epi16(c.upper, upper[f]), _mm_mullo_epi16(c.lower, lower[f]));
        };
        const uint32_t step = uint32_t(a);
        uint32_t position = uint32_t(u - (int64_t(first) << 16));
        u += int64_t(a) * n;
        const int32_t end = i + n;
        for (; i + 4 <= end; i += 4, position += 4 * step) {
            PutFour<Packed>(destination, i, FinishGridPair(at(position), at(position + step), kept, alpha),
                            FinishGridPair(at(position + 2 * step), at(position + 3 * step), kept, alpha));
        }
        for (; i < end; ++i, position += step) {
            const __m128i one = at(position);
            PutOne<Packed>(destination, i, FinishGridPair(one, one, kept, alpha));
        }
    }
}

// The sums of the upper and lower texel pairs of the pixel at position (from the chunk's first
// column): the column's interleaved bytes times its fraction's weight byte pairs.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i WeighColumn(const __m128i* columns, const __m128i* pairs, uint32_t position) {
    return _mm_maddubs_epi16(columns[position >> 16], pairs[(position >> 13) & 7]);
}

// The same run where the processor multiplies bytes (SSSE3): each column keeps its upper and lower
// texels' bytes interleaved, and one multiply-add of the (upper, lower) weight byte pairs gives the
// sums the form above makes with two multiplies and an add. Weights add up to 8, so a sum stays
// below 2048 and never saturates.
template <bool Packed>
[[gnu::noinline, gnu::aligned(64), gnu::target("ssse3")]] void EnlargedGridRunBytes(
    const uint8_t* top, const uint8_t* bottom, int32_t w, int64_t u, int32_t a, int32_t count, const __m128i* upper,
    const __m128i* lower, __m128i kept, __m128i alpha, void* destination) {
    const __m128i evenBlue = _mm_set_epi8(-1, -1, -1, -1, -1, -1, -2, -2, -1, -1, -1, -1, -1, -1, -2, -2);
    __m128i pairs[8];
    for (int32_t k = 0; k < 8; ++k) pairs[k] = _mm_or_si128(upper[k], _mm_slli_epi16(lower[k], 8));
    constexpr int32_t kChunk = 64;
    alignas(16) __m128i columns[kChunk + 1];
    int32_t i = 0;
    while (i < count) {
        const int32_t n = std::min(kChunk, count - i);
        int32_t first, last;
        ChunkColumns(u, a, n, &first, &last);
        for (int32_t x = first; x <= last; ++x) {
            __m128i top2, bottom2;
            LoadTexels(top, bottom, x, w, &top2, &bottom2);
            columns[x - first] = _mm_and_si128(_mm_unpacklo_epi8(top2, bottom2), evenBlue);
        }
        const uint32_t step = uint32_t(a);
        uint32_t position = uint32_t(u - (int64_t(first) << 16));
        u += int64_t(a) * n;
        const int32_t end = i + n;
        for (; i + 4 <= end; i += 4, position += 4 * step) {
            PutFour<Packed>(destination, i,
                            FinishGridPair(WeighColumn(columns, pairs, position), WeighColumn(columns, pairs, position + step), kept, alpha),
                            FinishGridPair(WeighColumn(columns, pairs, position + 2 * step),
                                           WeighColumn(columns, pairs, position + 3 * step), kept, alpha));
        }
        for (; i < end; ++i, position += step) {
            const __m128i one = WeighColumn(columns, pairs, position);
            PutOne<Packed>(destination, i, FinishGridPair(one, one, kept, alpha));
        }
    }
}

// The eighths in vector lanes, each channel in its own 16-bit lane; the products stay below 2048.
// Blue is weighed without its lowest bit and comes out with it clear, as in the packed form.
// Packed: 32-bit destination pixels (what the 32-bit row writer makes of the lanes); otherwise lanes.
template <BitmapFormat F, bool Packed>
void BilinearRunVector(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, void* destination) {
    const PixelBuffer& p = *s.buffer;
    const int32_t w = p.width, h = p.height;
    const int32_t a = s.xStep;
    const __m128i zero = _mm_setzero_si128();
    const __m128i evenBlue = _mm_set_epi16(-1, -1, -1, -2, -1, -1, -1, -2);
    // Opaque fills: alpha 255 in place of the weighed one.
    const __m128i keep = s.transparent ? _mm_set1_epi16(-1) : _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i alpha = s.transparent ? zero : _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const __m128i kept = _mm_and_si128(evenBlue, keep);
    // w0 w1 w2 w3 of a grid entry, each four times: the upper pair's and the lower pair's.
    auto weights = [zero](const int32_t* wt, __m128i* upper, __m128i* lower) {
        const __m128i once = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wt)), zero);
        const __m128i twice = _mm_unpacklo_epi16(once, once);
        *upper = _mm_unpacklo_epi32(twice, twice);
        *lower = _mm_unpackhi_epi32(twice, twice);
    };
    // quad: p00 p10 p01 p11 as packed words. The sums of the upper and the lower pair side by side.
    auto weigh = [&](__m128i quad, __m128i upper, __m128i lower) {
        return _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_unpacklo_epi8(quad, zero), evenBlue), upper),
                             _mm_mullo_epi16(_mm_and_si128(_mm_unpackhi_epi8(quad, zero), evenBlue), lower));
    };
    // Two pixels' colours from their sums (the second may be a copy of the first).
    auto finish = [&](__m128i first, __m128i second) {
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
        return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(sum, 3), kept), alpha);
    };
    auto put = [destination](int32_t i, __m128i c, int32_t n) {
        if constexpr (Packed) {
            const __m128i packed = _mm_packus_epi16(c, c);
            if (n == 2) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<uint8_t*>(destination) + 4 * i), packed);
            } else {
                const int32_t q = _mm_cvtsi128_si32(packed);
                std::memcpy(static_cast<uint8_t*>(destination) + 4 * i, &q, 4);
            }
        } else {
            PixelLanes* out = static_cast<PixelLanes*>(destination) + i;
            if (n == 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c);
            else _mm_storel_epi64(reinterpret_cast<__m128i*>(out), c);
        }
    };
    if (s.yStep == 0 && count >= 8 && (F == BitmapFormat::Argb32 || w <= kRowPairColumns)) {
        // One source row pair of 32-bit words (looked up once per column for other sources), and
        // one row fraction: the grid entries of the eight column fractions are laid out once.
        const int32_t y0 = int32_t(v >> 16), y1 = y0 + 1 >= h ? 0 : y0 + 1;
        const uint8_t* top;
        const uint8_t* bottom;
        alignas(16) uint32_t pair[F == BitmapFormat::Argb32 ? 1 : 2 * kRowPairColumns];
        if constexpr (F == BitmapFormat::Argb32) {
            top = p.lockedBits + int64_t(p.rowBytes) * y0;
            bottom = p.lockedBits + int64_t(p.rowBytes) * y1;
        } else {
            const int32_t xa = int32_t(u >> 16), xb = int32_t((u + int64_t(a) * (count - 1)) >> 16);
            const uint32_t* words[2];
            LookUpRowPair<F>(s, y0, y1, std::min(xa, xb), std::max(xa, xb), pair, &words[0], &words[1]);
            top = reinterpret_cast<const uint8_t*>(words[0]);
            bottom = reinterpret_cast<const uint8_t*>(words[1]);
        }
        __m128i upper[8], lower[8];
        const int32_t row = int32_t(v >> 13) & 7;
        for (int32_t k = 0; k < 8; ++k) weights(s.weights[k * 8 + row], &upper[k], &lower[k]);
        if (a > -0x10000 && a < 0x10000) {
            if (gByteMultiplyFlag) EnlargedGridRunBytes<Packed>(top, bottom, w, u, a, count, upper, lower, kept, alpha, destination);
            else EnlargedGridRun<Packed>(top, bottom, w, u, a, count, upper, lower, kept, alpha, destination);
            return;
        }
        auto at = [&](int64_t position) {
            __m128i top2, bottom2;
            LoadTexels(top, bottom, int32_t(position >> 16), w, &top2, &bottom2);
            return weigh(_mm_unpacklo_epi64(top2, bottom2), upper[int32_t(position >> 13) & 7], lower[int32_t(position >> 13) & 7]);
        };
        int32_t i = 0;
        for (; i + 2 <= count; i += 2, u += 2 * int64_t(a)) put(i, finish(at(u), at(u + a)), 2);
        if (i < count) {
            const __m128i last = at(u);
            put(i, finish(last, last), 1);
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i, u += a, v += s.yStep) {
        const int32_t x = int32_t(u >> 16), y = int32_t(v >> 16);
        const int32_t x1 = x + 1 >= w ? 0 : x + 1, y1 = y + 1 >= h ? 0 : y + 1;
        __m128i upper, lower;
        weights(s.weights[((u >> 13) & 7) * 8 + ((v >> 13) & 7)], &upper, &lower);
        const __m128i sum = weigh(TexelQuad<F>(p, x, x1, y, y1), upper, lower);
        put(i, finish(sum, sum), 1);
    }
}

// A footprint column or row: wrapped into [0, size) for repeating fills, clamped into it for
// clipped ones. Only footprints reaching past the bitmap's edge pay for the division.
inline int64_t FootprintIndex(int64_t i, int32_t size, bool clipped) {
    if (clipped) return std::clamp<int64_t>(i, 0, size - 1);
    if (i >= 0 && i < size) return i;
    const int64_t r = i % size;
    return r < 0 ? r + size : r;
}

// The next column or row of the walk, whose unwrapped index is next.
inline int64_t NextFootprintIndex(int64_t current, int64_t next, int32_t size, bool clipped) {
    if (clipped) return std::clamp<int64_t>(next, 0, size - 1);
    return current + 1 == size ? 0 : current + 1;
}

template <BitmapFormat F>
PixelLanes AreaAverage(const BitmapSampler& s, int64_t u, int64_t v, bool clipped) {
    const PixelBuffer& p = *s.buffer;
    const int64_t su = std::max(std::llabs(s.xStep), std::llabs(s.c));
    const int64_t sv = std::max(std::llabs(s.yStep), std::llabs(s.d));
    const int64_t x0 = u >> 16, x1 = (u + su) >> 16, y0 = v >> 16, y1 = (v + sv) >> 16;
    const uint32_t firstColumn = 255 - uint32_t((u >> 8) & 0xff), lastColumn = uint32_t(((u + su) >> 8) & 0xff);
    const uint32_t firstRow = 255 - uint32_t((v >> 8) & 0xff), lastRow = uint32_t(((v + sv) >> 8) & 0xff);
    const int32_t w = p.width, h = p.height;
    uint64_t sums[4] = {0, 0, 0, 0}, weightSum = 0;
    int64_t sy = FootprintIndex(y0, h, clipped);
    for (int64_t y = y0; y <= y1; ++y, sy = NextFootprintIndex(sy, y, h, clipped)) {
        const uint32_t rw = y == y0 ? firstRow : y == y1 ? lastRow : 256;
        int64_t sx = FootprintIndex(x0, w, clipped);
        for (int64_t x = x0; x <= x1; ++x, sx = NextFootprintIndex(sx, x, w, clipped)) {
            const uint32_t cw = x == x0 ? firstColumn : x == x1 ? lastColumn : 256;
            const PixelLanes c = Fetch<F>(p, int32_t(sx), int32_t(sy));
            if (LaneAlpha(c) == 0 && !s.transparent) continue;
            const uint32_t wgt = (cw * rw) >> 8;
            sums[0] += uint64_t(LaneBlue(c)) * wgt;
            sums[1] += uint64_t(LaneGreen(c)) * wgt;
            sums[2] += uint64_t(LaneRed(c)) * wgt;
            sums[3] += uint64_t(LaneAlpha(c)) * wgt;
            weightSum += wgt;
        }
    }
    if (sums[3] == 0) {
        if (weightSum != 0 && s.transparent) return 0;
        return Fetch<F>(p, int32_t(std::clamp<int64_t>(x0, 0, w - 1)), int32_t(std::clamp<int64_t>(y0, 0, h - 1)));
    }
    uint32_t ch[4];
    if (weightSum < 0x10000) {
        // Rounded up: rounded down, a flat colour would come out a step darker, and an opaque
        // picture no longer opaque.
        const uint64_t r = (0x1000000u + weightSum - 1) / weightSum;
        for (int k = 0; k < 4; ++k) ch[k] = uint32_t((r * sums[k]) >> 24);
    } else {
        for (int k = 0; k < 4; ++k) ch[k] = uint32_t(sums[k] / weightSum);
    }
    return MakePixelLanes(std::min(ch[0], 255u), std::min(ch[1], 255u), std::min(ch[2], 255u), std::min(ch[3], 255u));
}

bool WantsAreaAverage(const BitmapSampler& s) {
    return (s.samplingFlags & 4) &&
           (std::max(std::abs(s.xStep), std::abs(s.c)) > 0x10000 || std::max(std::abs(s.yStep), std::abs(s.d)) > 0x10000);
}

// The average of a footprint's sums; without alpha, transparent black for a transparent fill that
// met texels, else the texel at the footprint's first corner, clamped into the bitmap.
template <BitmapFormat F>
inline PixelLanes FinishFootprint(const FootprintSums& sums, const PixelBuffer& p, int64_t x0, int64_t y0, bool countClear) {
    if (FootprintAlphaSum(sums) != 0) return FootprintAverage(sums, FootprintWeightSum(sums));
    if (countClear && FootprintWeightSum(sums) != 0) return 0;
    return Fetch<F>(p, int32_t(std::clamp<int64_t>(x0, 0, p.width - 1)), int32_t(std::clamp<int64_t>(y0, 0, p.height - 1)));
}

// Looked-up sources along one row (y step 0) with footprints of at most this many rows: the
// texels of a chunk of pixels are looked up once into 32-bit rows of this many columns.
constexpr int32_t kLookedUpFootprintRows = 8;
constexpr int32_t kLookedUpFootprintColumns = 512;

template <BitmapFormat F>
void AreaAverageLookedUpRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out, bool clipped, int64_t su,
                            int64_t sv) {
    const PixelBuffer& p = *s.buffer;
    const int32_t w = p.width, h = p.height;
    const bool countClear = s.transparent != 0;
    const int64_t a = s.xStep;
    const int64_t y0 = v >> 16, y1 = (v + sv) >> 16;
    const int32_t m = int32_t(y1 - y0) + 1;
    const uint32_t firstRow = 255 - uint32_t((v >> 8) & 0xff), lastRow = uint32_t(((v + sv) >> 8) & 0xff);
    int32_t rows[kLookedUpFootprintRows];
    int64_t sy = FootprintIndex(y0, h, clipped);
    for (int32_t j = 0; j < m; ++j, sy = NextFootprintIndex(sy, y0 + j, h, clipped)) rows[j] = int32_t(sy);
    // Each row with room for the four-word reads of its last columns.
    constexpr int32_t kStride = kLookedUpFootprintColumns + 8;
    alignas(16) uint32_t words[kLookedUpFootprintRows][kStride];
    __m128i columnWeights[kFootprintColumnsMax / 4];
    for (int32_t i = 0; i < count;) {
        // As many pixels as keep the columns they read within a chunk.
        int32_t k = std::min(count - i, 64);
        int64_t lo, hi;
        for (;; k = (k + 1) / 2) {
            const int64_t ua = u, ub = u + a * (k - 1);
            lo = std::min(ua, ub) >> 16, hi = (std::max(ua, ub) + su) >> 16;
            if (hi - lo < kLookedUpFootprintColumns || k == 1) break;
        }
        const int32_t span = int32_t(hi - lo) + 1;
        for (int32_t j = 0; j < m; ++j) {
            if (lo >= 0 && hi < w) {
                LookUpSpan<F>(p, rows[j], int32_t(lo), span, words[j]);
            } else {
                int64_t sx = FootprintIndex(lo, w, clipped);
                for (int32_t c = 0; c < span; ++c, sx = NextFootprintIndex(sx, lo + c, w, clipped)) words[j][c] = Fetch32<F>(p, int32_t(sx), rows[j]);
            }
            // Read by the last column group, with weight 0.
            std::memset(words[j] + span, 0, 4 * sizeof(uint32_t));
        }
        for (const int32_t end = i + k; i < end; ++i, u += a) {
            const int64_t x0 = u >> 16, x1 = (u + su) >> 16;
            const int32_t n = int32_t(x1 - x0) + 1, offset = int32_t(x0 - lo);
            const uint32_t firstColumn = 255 - uint32_t((u >> 8) & 0xff), lastColumn = uint32_t(((u + su) >> 8) & 0xff);
            FootprintSums sums;
            if (n <= 4) {
                AddNarrowFootprint(sums, reinterpret_cast<const uint8_t*>(words[0] + offset), sizeof(words[0]), m,
                                   FootprintColumnWeights(0, n - 1, n - 1, firstColumn, lastColumn), firstRow, lastRow, countClear);
            } else {
                for (int32_t c = 0; c < n; c += 4) columnWeights[c >> 2] = FootprintColumnWeights(c, n - 1, n - 1, firstColumn, lastColumn);
                AddFootprintRows(
                    sums, m, n, columnWeights, [&](int32_t j, int) -> const uint32_t* { return words[j] + offset; },
                    [&](int32_t j) { return j == 0 ? firstRow : j == m - 1 ? lastRow : 256u; }, countClear);
            }
            out[i] = FinishFootprint<F>(sums, p, x0, y0, countClear);
        }
    }
}

// The vector form: two footprint rows and four columns a step (FootprintSums.h). 32-bit rows are
// read in place where the footprint's columns need no wrap or clamp; other rows are gathered, and
// looked-up sources along one row are looked up once per chunk of pixels.
template <BitmapFormat F>
void AreaAverageRunVector(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out, bool clipped) {
    const PixelBuffer& p = *s.buffer;
    const int64_t su = std::max(std::llabs(s.xStep), std::llabs(s.c));
    const int64_t sv = std::max(std::llabs(s.yStep), std::llabs(s.d));
    const int64_t widest = (su >> 16) + 2, tallest = (sv >> 16) + 2;
    if (widest > kFootprintColumnsMax || widest * tallest > kFootprintTexelsMax) {
        for (int32_t i = 0; i < count; ++i, u += s.xStep, v += s.yStep) out[i] = AreaAverage<F>(s, u, v, clipped);
        return;
    }
    if constexpr (F != BitmapFormat::Argb32) {
        if (s.yStep == 0 && tallest <= kLookedUpFootprintRows && widest + 4 <= kLookedUpFootprintColumns) {
            AreaAverageLookedUpRun<F>(s, u, v, count, out, clipped, su, sv);
            return;
        }
    }
    const int32_t w = p.width, h = p.height;
    const bool countClear = s.transparent != 0;
    alignas(16) uint32_t gathered[2][kFootprintColumnsMax + 4];
    bool cleared = false;
    int32_t columns[kFootprintColumnsMax];
    __m128i columnWeights[kFootprintColumnsMax / 4];
    for (int32_t i = 0; i < count; ++i, u += s.xStep, v += s.yStep) {
        const int64_t x0 = u >> 16, x1 = (u + su) >> 16, y0 = v >> 16, y1 = (v + sv) >> 16;
        const int32_t n = int32_t(x1 - x0) + 1, m = int32_t(y1 - y0) + 1;
        const uint32_t firstColumn = 255 - uint32_t((u >> 8) & 0xff), lastColumn = uint32_t(((u + su) >> 8) & 0xff);
        const uint32_t firstRow = 255 - uint32_t((v >> 8) & 0xff), lastRow = uint32_t(((v + sv) >> 8) & 0xff);
        FootprintSums sums;
        if (F == BitmapFormat::Argb32 && n <= 4 && x0 >= 0 && x0 + 4 <= w && y0 >= 0 && y1 < h) {
            // The usual footprint of a modest reduction: one group of columns, rows read in place.
            AddNarrowFootprint(sums, p.lockedBits + int64_t(p.rowBytes) * y0 + 4 * x0, p.rowBytes, m,
                               FootprintColumnWeights(0, n - 1, n - 1, firstColumn, lastColumn), firstRow, lastRow, countClear);
        } else {
            for (int32_t k = 0; k < n; k += 4) columnWeights[k >> 2] = FootprintColumnWeights(k, n - 1, n - 1, firstColumn, lastColumn);
            const bool inPlace = F == BitmapFormat::Argb32 && x0 >= 0 && x1 < w;
            // Reading four words from the last column group must stay inside the row.
            const bool tailInside = x0 + ((n + 3) & ~3) <= w;
            if (!inPlace || !tailInside) {
                if (!cleared) std::memset(gathered, 0, sizeof(gathered)), cleared = true;
                int64_t sx = FootprintIndex(x0, w, clipped);
                for (int32_t j = 0; j < n; ++j) {
                    columns[j] = int32_t(sx);
                    sx = NextFootprintIndex(sx, x0 + j + 1, w, clipped);
                }
            }
            int64_t sy = FootprintIndex(y0, h, clipped);
            auto rowAt = [&](int32_t j, int slot) -> const uint32_t* {
                // Rows come in order: row j is the one after row j - 1.
                if (j > 0) sy = NextFootprintIndex(sy, y0 + j, h, clipped);
                if (inPlace && tailInside) return reinterpret_cast<const uint32_t*>(p.lockedBits + int64_t(p.rowBytes) * sy) + x0;
                uint32_t* t = gathered[slot];
                for (int32_t k = 0; k < n; ++k) t[k] = Fetch32<F>(p, columns[k], int32_t(sy));
                return t;
            };
            auto rowWeight = [&](int32_t j) { return j == 0 ? firstRow : j == m - 1 ? lastRow : 256u; };
            AddFootprintRows(sums, m, n, columnWeights, rowAt, rowWeight, countClear);
        }
        out[i] = FinishFootprint<F>(sums, p, x0, y0, countClear);
    }
}

template <BitmapFormat F>
void AreaAverageRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out, bool clipped) {
    if (s.vector) {
        AreaAverageRunVector<F>(s, u, v, count, out, clipped);
        return;
    }
    for (int32_t i = 0; i < count; ++i, u += s.xStep, v += s.yStep) out[i] = AreaAverage<F>(s, u, v, clipped);
}

// The version-8 weights of 32-bit sources, one pixel per register: the top and bottom texels are
// interleaved channel by channel so that one multiply-add takes w00 p00 + w01 p01 (and w10 p10 +
// w11 p11) into 32-bit lanes, which hold the plain sums exactly. The weights of four pixels are found
// at once from p = fx x fy, exactly as the plain products truncate: w00 = 256 - fx - fy + (p >> 8),
// w10 = fx - ((p + 255) >> 8), w01 = fy - ((p + 255) >> 8), w11 = 2 ((p + 255) >> 8) - (p >> 8).
// upper: p00 p10, lower: p01 p11; low: p00 and p01 channel by channel, high: p10 and p11.
inline void WidenTexels(__m128i upper, __m128i lower, __m128i* low, __m128i* high) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i mixed = _mm_unpacklo_epi8(upper, lower);
    *low = _mm_unpacklo_epi8(mixed, zero);
    *high = _mm_unpackhi_epi8(mixed, zero);
}

inline __m128i WeighTexels(__m128i low, __m128i high, __m128i left, __m128i right) {
    return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(low, left), _mm_madd_epi16(high, right)), 8);
}

inline __m128i MixTexels(__m128i upper, __m128i lower, __m128i left, __m128i right) {
    __m128i low, high;
    WidenTexels(upper, lower, &low, &high);
    return WeighTexels(low, high, left, right);
}

template <bool Wrap = true>
inline __m128i BlendTexels(const uint8_t* top, const uint8_t* bottom, int32_t x, int32_t w, __m128i left, __m128i right) {
    __m128i upper, lower;
    if constexpr (Wrap) {
        LoadTexels(top, bottom, x, w, &upper, &lower);
    } else {
        upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + 4 * x));
        lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + 4 * x));
    }
    return MixTexels(upper, lower, left, right);
}

// Four pixels, each from its own row pair; the columns are checked for the wrap once when none
// of them is the last.
template <bool Wrap>
inline void BlendFour(const uint8_t* const* rows, const int32_t* xs, int32_t w, __m128i left, __m128i right,
                      __m128i* first, __m128i* second) {
    const __m128i c0 = BlendTexels<Wrap>(rows[0], rows[1], xs[0], w, _mm_shuffle_epi32(left, 0x00), _mm_shuffle_epi32(right, 0x00));
    const __m128i c1 = BlendTexels<Wrap>(rows[2], rows[3], xs[1], w, _mm_shuffle_epi32(left, 0x55), _mm_shuffle_epi32(right, 0x55));
    const __m128i c2 = BlendTexels<Wrap>(rows[4], rows[5], xs[2], w, _mm_shuffle_epi32(left, 0xaa), _mm_shuffle_epi32(right, 0xaa));
    const __m128i c3 = BlendTexels<Wrap>(rows[6], rows[7], xs[3], w, _mm_shuffle_epi32(left, 0xff), _mm_shuffle_epi32(right, 0xff));
    *first = _mm_packs_epi32(c0, c1);
    *second = _mm_packs_epi32(c2, c3);
}

// The weight pair of a pixel in every 32-bit lane: w00 | w01 << 16 (left), w10 | w11 << 16 (right).
inline __m128i WeightPair(uint32_t first, uint32_t second) { return _mm_set1_epi32(int32_t(first | second << 16)); }

// Four pixels of one row pair, none of them in the last column; offsets are in bytes.
inline void BlendFourInside(const uint8_t* top, const uint8_t* bottom, const uint32_t* offsets, __m128i left,
                            __m128i right, __m128i* first, __m128i* second) {
    auto at = [&]<int K>() {
        return MixTexels(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + offsets[K])),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + offsets[K])),
                         _mm_shuffle_epi32(left, K * 0x55), _mm_shuffle_epi32(right, K * 0x55));
    };
    const __m128i c0 = at.template operator()<0>(), c1 = at.template operator()<1>();
    const __m128i c2 = at.template operator()<2>(), c3 = at.template operator()<3>();
    *first = _mm_packs_epi32(c0, c1);
    *second = _mm_packs_epi32(c2, c3);
}

// The weight pairs of four pixels at positions U and V (16.16 in 32-bit lanes): left holds
// w00 | w01 << 16 of each pixel, right w10 | w11 << 16.
inline void Bilinear8Weights(__m128i U, __m128i V, __m128i* left, __m128i* right) {
    const __m128i byteMask = _mm_set1_epi32(0xff), k256 = _mm_set1_epi16(256), k255 = _mm_set1_epi16(255);
    const __m128i f = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(U, 8), byteMask), _mm_and_si128(_mm_srli_epi32(V, 8), byteMask));
    const __m128i fy = _mm_srli_si128(f, 8);
    const __m128i prod = _mm_mullo_epi16(f, fy);
    const __m128i q = _mm_srli_epi16(prod, 8), r = _mm_srli_epi16(_mm_add_epi16(prod, k255), 8);
    const __m128i w00 = _mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(k256, f), fy), q);
    const __m128i w10 = _mm_sub_epi16(f, r), w01 = _mm_sub_epi16(fy, r);
    const __m128i w11 = _mm_sub_epi16(_mm_add_epi16(r, r), q);
    *left = _mm_unpacklo_epi16(w00, w01);
    *right = _mm_unpacklo_epi16(w10, w11);
}

// Version-8 samples of sources whose texels are looked up (indexed, 5-5-5): each texel becomes a
// packed 32-bit word and is weighed as the 32-bit sources are.
template <bool Packed>
void Bilinear8Vector32(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, void* destination);

template <BitmapFormat F, bool Packed = false>
void Bilinear8VectorLookup(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, void* destination) {
    if (s.yStep == 0 && count >= 8 && s.buffer->width <= kRowPairColumns) {
        // One source row pair: each column the run touches is looked up once into a 32-bit row
        // pair, which the 32-bit sampler then weighs as it weighs its own.
        const PixelBuffer& p = *s.buffer;
        const int32_t w = p.width;
        alignas(16) uint32_t pair[2 * kRowPairColumns];
        const int32_t y0 = int32_t(v >> 16), y1 = y0 + 1 >= p.height ? 0 : y0 + 1;
        const int32_t xa = int32_t(u >> 16), xb = int32_t((u + int64_t(s.xStep) * (count - 1)) >> 16);
        const uint32_t* top;
        const uint32_t* bottom;
        LookUpRowPair<F>(s, y0, y1, std::min(xa, xb), std::max(xa, xb), pair, &top, &bottom);
        PixelBuffer rows;
        rows.format = BitmapFormat::Argb32;
        rows.width = w;
        rows.height = 2;
        rows.rowBytes = int32_t(4 * (bottom - top));
        rows.lockedBits = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(top));
        BitmapSampler looked = s;
        looked.buffer = &rows;
        Bilinear8Vector32<Packed>(looked, u, v & 0xffff, count, destination);
        return;
    }
    auto put = [destination](int32_t i, __m128i first, __m128i second) { PutFour<Packed>(destination, i, first, second); };
    const PixelBuffer& p = *s.buffer;
    const int32_t w = p.width, h = p.height;
    const int32_t a = s.xStep, b = s.yStep;
    auto mix = [&](int64_t uk, int64_t vk, __m128i left, __m128i right) {
        const int32_t x = int32_t(uk >> 16), y = int32_t(vk >> 16);
        const int32_t x1 = x + 1 >= w ? 0 : x + 1, y1 = y + 1 >= h ? 0 : y + 1;
        const __m128i quad = TexelQuad<F>(p, x, x1, y, y1);
        return MixTexels(quad, _mm_srli_si128(quad, 8), left, right);
    };
    __m128i U = _mm_add_epi32(_mm_set1_epi32(int32_t(u)), _mm_set_epi32(3 * a, 2 * a, a, 0));
    __m128i V = _mm_add_epi32(_mm_set1_epi32(int32_t(v)), _mm_set_epi32(3 * b, 2 * b, b, 0));
    const __m128i stepU = _mm_set1_epi32(4 * a), stepV = _mm_set1_epi32(4 * b);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4, u += 4 * int64_t(a), v += 4 * int64_t(b)) {
        __m128i left, right;
        Bilinear8Weights(U, V, &left, &right);
        const __m128i c0 = mix(u, v, _mm_shuffle_epi32(left, 0x00), _mm_shuffle_epi32(right, 0x00));
        const __m128i c1 = mix(u + a, v + b, _mm_shuffle_epi32(left, 0x55), _mm_shuffle_epi32(right, 0x55));
        const __m128i c2 = mix(u + 2 * int64_t(a), v + 2 * int64_t(b), _mm_shuffle_epi32(left, 0xaa), _mm_shuffle_epi32(right, 0xaa));
        const __m128i c3 = mix(u + 3 * int64_t(a), v + 3 * int64_t(b), _mm_shuffle_epi32(left, 0xff), _mm_shuffle_epi32(right, 0xff));
        put(i, _mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
        U = _mm_add_epi32(U, stepU), V = _mm_add_epi32(V, stepV);
    }
    for (; i < count; ++i, u += a, v += b) {
        __m128i left, right;
        Bilinear8Weights(_mm_cvtsi32_si128(int32_t(u)), _mm_cvtsi32_si128(int32_t(v)), &left, &right);
        const __m128i c = _mm_packs_epi32(mix(u, v, _mm_shuffle_epi32(left, 0x00), _mm_shuffle_epi32(right, 0x00)), _mm_setzero_si128());
        if constexpr (Packed) {
            const int32_t q = _mm_cvtsi128_si32(_mm_packus_epi16(c, c));
            std::memcpy(static_cast<uint8_t*>(destination) + 4 * i, &q, 4);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(static_cast<PixelLanes*>(destination) + i), c);
        }
    }
}

// Eight pixels of one row pair: fy is the same for all of them, so one set of products gives the
// weights of eight. Returns how many pixels were done.
template <bool Packed>
int32_t Bilinear8RowPair32(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, void* destination) {
    const PixelBuffer& p = *s.buffer;
    const int32_t w = p.width, h = p.height;
    const int32_t y0 = int32_t(v >> 16);
    const uint8_t* top = p.lockedBits + int64_t(p.rowBytes) * y0;
    const uint8_t* bottom = p.lockedBits + int64_t(p.rowBytes) * (y0 + 1 >= h ? 0 : y0 + 1);
    const int32_t a = s.xStep;
    __m128i U = _mm_add_epi32(_mm_set1_epi32(int32_t(u)), _mm_set_epi32(3 * a, 2 * a, a, 0));
    const __m128i stepU = _mm_set1_epi32(4 * a);
    const __m128i byteMask = _mm_set1_epi32(0xff), k255 = _mm_set1_epi16(255);
    const __m128i fy = _mm_set1_epi16(int16_t((v >> 8) & 0xff));
    const __m128i base = _mm_sub_epi16(_mm_set1_epi16(256), fy);
    const uint32_t lastOffset = 4 * uint32_t(w);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i U1 = _mm_add_epi32(U, stepU);
        const __m128i f = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(U, 8), byteMask),
                                          _mm_and_si128(_mm_srli_epi32(U1, 8), byteMask));
        const __m128i prod = _mm_mullo_epi16(f, fy);
        const __m128i q = _mm_srli_epi16(prod, 8), r = _mm_srli_epi16(_mm_add_epi16(prod, k255), 8);
        const __m128i w00 = _mm_add_epi16(_mm_sub_epi16(base, f), q);
        const __m128i w10 = _mm_sub_epi16(f, r), w01 = _mm_sub_epi16(fy, r);
        const __m128i w11 = _mm_sub_epi16(_mm_add_epi16(r, r), q);
        alignas(16) uint32_t offsets[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(offsets), _mm_slli_epi32(_mm_srli_epi32(U, 16), 2));
        _mm_store_si128(reinterpret_cast<__m128i*>(offsets + 4), _mm_slli_epi32(_mm_srli_epi32(U1, 16), 2));
        const __m128i left0 = _mm_unpacklo_epi16(w00, w01), right0 = _mm_unpacklo_epi16(w10, w11);
        const __m128i left1 = _mm_unpackhi_epi16(w00, w01), right1 = _mm_unpackhi_epi16(w10, w11);
        __m128i c[4];
        // Columns move one way along a run, so the first and last are the extremes.
        if (std::max(offsets[0], offsets[7]) + 4 < lastOffset) [[likely]] {
            BlendFourInside(top, bottom, offsets, left0, right0, &c[0], &c[1]);
            BlendFourInside(top, bottom, offsets + 4, left1, right1, &c[2], &c[3]);
        } else {
            const uint8_t* rows[8] = {top, bottom, top, bottom, top, bottom, top, bottom};
            const int32_t xs[8] = {int32_t(offsets[0] / 4), int32_t(offsets[1] / 4), int32_t(offsets[2] / 4),
                                   int32_t(offsets[3] / 4), int32_t(offsets[4] / 4), int32_t(offsets[5] / 4),
                                   int32_t(offsets[6] / 4), int32_t(offsets[7] / 4)};
            BlendFour<true>(rows, xs, w, left0, right0, &c[0], &c[1]);
            BlendFour<true>(rows, xs + 4, w, left1, right1, &c[2], &c[3]);
        }
        if constexpr (Packed) {
            uint8_t* out = static_cast<uint8_t*>(destination) + 4 * i;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(c[0], c[1]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_packus_epi16(c[2], c[3]));
        } else {
            PixelLanes* out = static_cast<PixelLanes*>(destination) + i;
            for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), c[k]);
        }
        U = _mm_add_epi32(U1, stepU);
    }
    return i;
}

// Long runs of one row pair: fy is fixed, so the broadcast weight pairs of all 256 column
// fractions are laid out once and each pixel reads its own. Returns how many pixels were done.
constexpr int32_t kWeightTableRun = 384;

struct WeightPairs {
    __m128i left, right;
};

// The table of the last row fraction asked for: it depends on nothing else, and the runs of a row
// (split where the pattern repeats) share it.
struct WeightPairTable {
    int32_t fy = -1;
    WeightPairs pairs[256];
};
thread_local WeightPairTable t_weightPairs;

template <bool Packed>
int32_t Bilinear8RowPairTable32(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, void* destination) {
    if (count < kWeightTableRun) return 0;
    using Pairs = WeightPairs;
    WeightPairTable& cached = t_weightPairs;
    Pairs* const table = cached.pairs;
    const int32_t rowFraction = int32_t((v >> 8) & 0xff);
    const __m128i fy = _mm_set1_epi16(int16_t(rowFraction));
    const __m128i base = _mm_sub_epi16(_mm_set1_epi16(256), fy), k255 = _mm_set1_epi16(255);
    __m128i f = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
    for (int32_t k = cached.fy == rowFraction ? 256 : 0; k < 256; k += 8, f = _mm_add_epi16(f, _mm_set1_epi16(8))) {
        const __m128i prod = _mm_mullo_epi16(f, fy);
        const __m128i q = _mm_srli_epi16(prod, 8), r = _mm_srli_epi16(_mm_add_epi16(prod, k255), 8);
        const __m128i w00 = _mm_add_epi16(_mm_sub_epi16(base, f), q);
        const __m128i w10 = _mm_sub_epi16(f, r), w01 = _mm_sub_epi16(fy, r);
        const __m128i w11 = _mm_sub_epi16(_mm_add_epi16(r, r), q);
        const __m128i left[2] = {_mm_unpacklo_epi16(w00, w01), _mm_unpackhi_epi16(w00, w01)};
        const __m128i right[2] = {_mm_unpacklo_epi16(w10, w11), _mm_unpackhi_epi16(w10, w11)};
        for (int32_t half = 0; half < 2; ++half) {
            Pairs* t = table + k + 4 * half;
            t[0] = {_mm_shuffle_epi32(left[half], 0x00), _mm_shuffle_epi32(right[half], 0x00)};
            t[1] = {_mm_shuffle_epi32(left[half], 0x55), _mm_shuffle_epi32(right[half], 0x55)};
            t[2] = {_mm_shuffle_epi32(left[half], 0xaa), _mm_shuffle_epi32(right[half], 0xaa)};
            t[3] = {_mm_shuffle_epi32(left[half], 0xff), _mm_shuffle_epi32(right[half], 0xff)};
        }
    }
    cached.fy = rowFraction;
    const PixelBuffer& p = *s.buffer;
    const int32_t w = p.width, h = p.height;
    const int32_t y0 = int32_t(v >> 16);
    const uint8_t* top = p.lockedBits + int64_t(p.rowBytes) * y0;
    const uint8_t* bottom = p.lockedBits + int64_t(p.rowBytes) * (y0 + 1 >= h ? 0 : y0 + 1);
    // Positions of a run stay inside the bitmap, so 32 bits hold them; a negative step wraps and comes back.
    uint32_t ux = uint32_t(u);
    const uint32_t a = uint32_t(s.xStep);
    auto put = [destination](int32_t i, __m128i first, __m128i second) { PutFour<Packed>(destination, i, first, second); };
    int32_t i = 0;
    if (s.xStep > -0x10000 && s.xStep < 0x10000) {
        // Enlarged: neighbouring pixels share columns, so each column's texels are widened once
        // for a chunk of pixels.
        constexpr int32_t kChunk = 64;
        struct Column {
            __m128i low, high;
        };
        alignas(16) Column columns[kChunk + 1];
        while (i + 4 <= count) {
            const int32_t n = std::min(kChunk, (count - i) & ~3);
            const int32_t xa = int32_t(ux >> 16), xb = int32_t((ux + uint32_t(n - 1) * a) >> 16);
            const int32_t first = std::min(xa, xb), last = std::max(xa, xb);
            for (int32_t x = first; x <= last; ++x) {
                __m128i upper, lower;
                LoadTexels(top, bottom, x, w, &upper, &lower);
                WidenTexels(upper, lower, &columns[x - first].low, &columns[x - first].high);
            }
            auto at = [&](uint32_t x) {
                const Pairs& t = table[(x >> 8) & 0xff];
                const Column& c = columns[(x >> 16) - uint32_t(first)];
                return WeighTexels(c.low, c.high, t.left, t.right);
            };
            for (const int32_t end = i + n; i < end; i += 4, ux += 4 * a)
                put(i, _mm_packs_epi32(at(ux), at(ux + a)), _mm_packs_epi32(at(ux + 2 * a), at(ux + 3 * a)));
        }
        return i;
    }
    auto blend = [&](uint32_t x) {
        const Pairs& t = table[(x >> 8) & 0xff];
        return MixTexels(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + 4 * (x >> 16))),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + 4 * (x >> 16))), t.left, t.right);
    };
    for (; i + 4 <= count; i += 4, ux += 4 * a) {
        const uint32_t x1 = ux + a, x2 = ux + 2 * a, x3 = ux + 3 * a;
        __m128i first, second;
        // Columns move one way along a run, so the first and last are the extremes.
        if (int32_t(std::max(ux, x3) >> 16) + 1 < w) [[likely]] {
            first = _mm_packs_epi32(blend(ux), blend(x1));
            second = _mm_packs_epi32(blend(x2), blend(x3));
        } else {
            auto wrapped = [&](uint32_t x) {
                const Pairs& t = table[(x >> 8) & 0xff];
                return BlendTexels<true>(top, bottom, int32_t(x >> 16), w, t.left, t.right);
            };
            first = _mm_packs_epi32(wrapped(ux), wrapped(x1));
            second = _mm_packs_epi32(wrapped(x2), wrapped(x3));
        }
        put(i, first, second);
    }
    return i;
}

// One version-8 sample of a 32-bit source: its lanes in the low half, repeated in the high half.
inline __m128i Bilinear8Pixel32(const PixelBuffer& p, int64_t u, int64_t v) {
    const int32_t x = int32_t(u >> 16), y = int32_t(v >> 16);
    const int32_t y1 = y + 1 >= p.height ? 0 : y + 1;
    const uint32_t fx = uint32_t(u >> 8) & 0xff, fy = uint32_t(v >> 8) & 0xff;
    const uint32_t w00 = ((256 - fx) * (256 - fy)) >> 8, w10 = (fx * (256 - fy)) >> 8;
    const uint32_t w01 = ((256 - fx) * fy) >> 8, w11 = 256 - w00 - w10 - w01;
    const int64_t stride = p.rowBytes;
    const __m128i c = BlendTexels(p.lockedBits + stride * y, p.lockedBits + stride * y1, x, p.width, WeightPair(w00, w01),
                                  WeightPair(w10, w11));
    return _mm_packs_epi32(c, c);
}

// Packed: 32-bit destination pixels (what the 32-bit row writer makes of the lanes); otherwise lanes.
template <bool Packed>
void Bilinear8Vector32(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, void* destination) {
    const PixelBuffer& p = *s.buffer;
    const int32_t w = p.width, h = p.height;
    const int64_t stride = p.rowBytes;
    const uint8_t* bits = p.lockedBits;
    const int32_t a = s.xStep, b = s.yStep;
    PixelLanes* lanes = static_cast<PixelLanes*>(destination);
    uint8_t* pixels = static_cast<uint8_t*>(destination);
    if (b == 0 && count >= 8) {
        int32_t done = Bilinear8RowPairTable32<Packed>(s, u, v, count, destination);
        if (!done) done = Bilinear8RowPair32<Packed>(s, u, v, count, destination);
        u += int64_t(a) * done, count -= done;
        lanes += done, pixels += 4 * done;
    }
    // Positions of a run stay inside the bitmap, so their 32-bit lanes keep the fraction bits.
    __m128i U = _mm_add_epi32(_mm_set1_epi32(int32_t(u)), _mm_set_epi32(3 * a, 2 * a, a, 0));
    __m128i V = _mm_add_epi32(_mm_set1_epi32(int32_t(v)), _mm_set_epi32(3 * b, 2 * b, b, 0));
    const __m128i stepU = _mm_set1_epi32(4 * a), stepV = _mm_set1_epi32(4 * b);
    const int32_t y0 = int32_t(v >> 16);
    const uint8_t* top = bits + stride * y0;
    const uint8_t* bottom = bits + stride * (y0 + 1 >= h ? 0 : y0 + 1);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i left, right;
        Bilinear8Weights(U, V, &left, &right);
        const uint8_t* rows[8];
        alignas(16) int32_t xs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), _mm_srli_epi32(U, 16));
        if (b == 0) {
            // One source row pair for the whole run.
            rows[0] = rows[2] = rows[4] = rows[6] = top;
            rows[1] = rows[3] = rows[5] = rows[7] = bottom;
        } else {
            int64_t vk = v;
            for (int k = 0; k < 4; ++k, vk += b) {
                const int32_t y = int32_t(vk >> 16);
                rows[2 * k] = bits + stride * y;
                rows[2 * k + 1] = bits + stride * (y + 1 >= h ? 0 : y + 1);
            }
        }
        // Columns move one way along a run, so the first and last are the extremes.
        __m128i first, second;
        if (std::max(xs[0], xs[3]) + 1 < w) BlendFour<false>(rows, xs, w, left, right, &first, &second);
        else BlendFour<true>(rows, xs, w, left, right, &first, &second);
        if constexpr (Packed) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 4 * i), _mm_packus_epi16(first, second));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + i), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + i + 2), second);
        }
        u += 4 * int64_t(a), v += 4 * int64_t(b);
        U = _mm_add_epi32(U, stepU), V = _mm_add_epi32(V, stepV);
    }
    for (; i < count; ++i, u += a, v += b) {
        const __m128i packed = Bilinear8Pixel32(p, u, v);
        if constexpr (Packed) {
            const int32_t q = _mm_cvtsi128_si32(_mm_packus_epi16(packed, packed));
            std::memcpy(pixels + 4 * i, &q, 4);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(lanes + i), packed);
        }
    }
}

void Bilinear8RunVector32(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out) {
    Bilinear8Vector32<false>(s, u, v, count, out);
}

template <BitmapFormat F>
void Bilinear8Run(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out) {
    const PixelBuffer& p = *s.buffer;
    if (WantsAreaAverage(s)) {
        // The footprint wraps or clamps as the fill does.
        AreaAverageRun<F>(s, u, v, count, out, s.clipped != 0);
        return;
    }
    if (s.vector) {
        // External sources are looked up pixel by pixel through their interface, as the others
        // through their tables.
        if constexpr (F == BitmapFormat::Argb32) Bilinear8RunVector32(s, u, v, count, out);
        else Bilinear8VectorLookup<F>(s, u, v, count, out);
        return;
    }
    const int32_t w = p.width, h = p.height;
    for (int32_t i = 0; i < count; ++i, u += s.xStep, v += s.yStep) {
        const int32_t x = int32_t(u >> 16), y = int32_t(v >> 16);
        const int32_t x1 = x + 1 >= w ? 0 : x + 1, y1 = y + 1 >= h ? 0 : y + 1;
        const uint32_t fx = uint32_t(u >> 8) & 0xff, fy = uint32_t(v >> 8) & 0xff;
        const uint32_t w00 = ((256 - fx) * (256 - fy)) >> 8, w10 = (fx * (256 - fy)) >> 8;
        const uint32_t w01 = ((256 - fx) * fy) >> 8, w11 = 256 - w00 - w10 - w01;
        const PixelLanes p00 = Fetch<F>(p, x, y), p10 = Fetch<F>(p, x1, y);
        const PixelLanes p01 = Fetch<F>(p, x, y1), p11 = Fetch<F>(p, x1, y1);
        // Two lanes per 32-bit word: every product stays below 65536.
        const uint64_t lo = (p00 & 0x0000ffff0000ffffull) * w00 + (p10 & 0x0000ffff0000ffffull) * w10 +
                            (p01 & 0x0000ffff0000ffffull) * w01 + (p11 & 0x0000ffff0000ffffull) * w11;
        const uint64_t hi = ((p00 >> 16) & 0x0000ffff0000ffffull) * w00 + ((p10 >> 16) & 0x0000ffff0000ffffull) * w10 +
                            ((p01 >> 16) & 0x0000ffff0000ffffull) * w01 + ((p11 >> 16) & 0x0000ffff0000ffffull) * w11;
        out[i] = ((lo >> 8) & 0x000000ff000000ffull) | (((hi >> 8) & 0x000000ff000000ffull) << 16);
    }
}

template <BitmapFormat F>
void ConvertPointRun32(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, uint8_t* out) {
    const PixelBuffer& p = *s.buffer;
    if constexpr (F == BitmapFormat::External) {
        if (ExternalRowRun(s, u, v, count, out)) return;
    }
    if constexpr (F == BitmapFormat::Argb32) {
        if (s.yStep == 0) {
            // Positions of a run stay inside the bitmap, so 32 bits hold them; a negative step wraps
            // and comes back.
            const uint8_t* row = p.lockedBits + int64_t(p.rowBytes) * int32_t(v >> 16);
            uint32_t x = uint32_t(u);
            const uint32_t a = uint32_t(s.xStep);
            int32_t i = 0;
            for (; i + 4 <= count; i += 4) {
                uint32_t q[4];
                std::memcpy(&q[0], row + 4 * (x >> 16), 4);
                std::memcpy(&q[1], row + 4 * ((x + a) >> 16), 4);
                std::memcpy(&q[2], row + 4 * ((x + 2 * a) >> 16), 4);
                std::memcpy(&q[3], row + 4 * ((x + 3 * a) >> 16), 4);
                std::memcpy(out + 4 * i, q, 16);
                x += 4 * a;
            }
            for (; i < count; ++i, x += a) std::memcpy(out + 4 * i, row + 4 * (x >> 16), 4);
            return;
        }
    }
    if (s.yStep == 0) {
        const int32_t y = int32_t(v >> 16);
        const int64_t a = s.xStep;
        int32_t i = 0;
        for (; i + 4 <= count; i += 4, u += 4 * a) {
            const uint32_t q[4] = {Fetch32<F>(p, int32_t(u >> 16), y), Fetch32<F>(p, int32_t((u + a) >> 16), y),
                                   Fetch32<F>(p, int32_t((u + 2 * a) >> 16), y),
                                   Fetch32<F>(p, int32_t((u + 3 * a) >> 16), y)};
            std::memcpy(out + 4 * i, q, 16);
        }
        for (; i < count; ++i, u += a) {
            const uint32_t q = Fetch32<F>(p, int32_t(u >> 16), y);
            std::memcpy(out + 4 * i, &q, 4);
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i, u += s.xStep, v += s.yStep) {
        const uint32_t q = Fetch32<F>(p, int32_t(u >> 16), int32_t(v >> 16));
        std::memcpy(out + 4 * i, &q, 4);
    }
}

// Point samples of a run as red, green and blue, read straight from the source rows: emit(i, r, g, b).
template <BitmapFormat F, class Emit>
inline void WalkRgb(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, Emit&& emit) {
    const PixelBuffer& p = *s.buffer;
    static const uint8_t kPadding[4] = {};
    const ColorTable* table = p.colorTable;
    const uint32_t entries = table ? table->count : 0;
    auto read = [&](const uint8_t* row, int32_t x, int32_t i) {
        if constexpr (F == BitmapFormat::Index8) {
            const uint32_t k = row[x];
            const uint8_t* e = k < entries ? table->entries[k] : kPadding;
            emit(i, uint32_t(e[2]), uint32_t(e[1]), uint32_t(e[0]));
        } else if constexpr (F == BitmapFormat::Rgb555) {
            const uint32_t q = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
            emit(i, WidenFiveBits(q >> 10), WidenFiveBits(q >> 5), WidenFiveBits(q));
        } else {
            const uint8_t* e = row + 4 * x;
            emit(i, uint32_t(e[2]), uint32_t(e[1]), uint32_t(e[0]));
        }
    };
    if (s.yStep == 0) {
        const uint8_t* row = p.lockedBits + int64_t(p.rowBytes) * int32_t(v >> 16);
        for (int32_t i = 0; i < count; ++i, u += s.xStep) read(row, int32_t(u >> 16), i);
        return;
    }
    for (int32_t i = 0; i < count; ++i, u += s.xStep, v += s.yStep)
        read(p.lockedBits + int64_t(p.rowBytes) * int32_t(v >> 16), int32_t(u >> 16), i);
}

// Point samples written as 16-bit or 8-bit palette pixels, packed and dithered as the row writers
// pack and dither the sampled colours. The dither patterns follow the pixel's column, which the
// destination address gives.
template <BitmapFormat F, SurfaceFormat T>
void ConvertPointRunNarrow(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, uint8_t* out) {
    ScanlineRenderer* r = s.target;
    constexpr int32_t kBytes = T == SurfaceFormat::Palette8 ? 1 : 2;
    const int32_t x0 = int32_t((out - r->rowAddress) / kBytes) - r->xOrigin;
    const bool dithered = r->conversionSelector != 0;
    if constexpr (T == SurfaceFormat::Palette8) {
        if (r->conversionSelector == 2) {
            // Error diffusion carries state from pixel to pixel: the palette conversion does it.
            PixelLanes lanes[kCompositeChunk];
            for (int32_t c0 = 0; c0 < count; c0 += kCompositeChunk) {
                const int32_t n = std::min(count - c0, int32_t(kCompositeChunk));
                PointRun<F>(s, u + int64_t(s.xStep) * c0, v + int64_t(s.yStep) * c0, n, lanes);
                r->pixelConverter(r, x0 + c0, x0 + c0 + n, lanes, out + c0);
            }
            return;
        }
        const uint8_t* inverse = r->inverseTable;
        if (!dithered) {
            WalkRgb<F>(s, u, v, count, [&](int32_t i, uint32_t red, uint32_t green, uint32_t blue) {
                out[i] = NearestPaletteIndex(inverse, red, green, blue);
            });
            return;
        }
        // The dither values of the run's columns, from its first pixel on.
        uint8_t d[8];
        for (int k = 0; k < 8; ++k) d[k] = kDitherPalette[r->pixelRow & 7][(x0 + k) & 7];
        WalkRgb<F>(s, u, v, count, [&](int32_t i, uint32_t red, uint32_t green, uint32_t blue) {
            out[i] = OrderedPaletteIndex(inverse, red, green, blue, d[i & 7]);
        });
    } else {
        uint8_t d[4] = {};
        if (dithered)
            for (int k = 0; k < 4; ++k) d[k] = kOrderedDither4x4[r->pixelRow & 3][(x0 + k) & 3];
        WalkRgb<F>(s, u, v, count, [&](int32_t i, uint32_t red, uint32_t green, uint32_t blue) {
            const uint16_t q = T == SurfaceFormat::Rgb565 ? Pack565Dithered(red, green, blue, d[i & 3])
                                                          : Pack555Dithered(red, green, blue, d[i & 3]);
            std::memcpy(out + 2 * i, &q, 2);
        });
    }
}

template <SurfaceFormat T>
BitmapRunConverter NarrowConverter(BitmapFormat source) {
    switch (source) {
        case BitmapFormat::Index8: return ConvertPointRunNarrow<BitmapFormat::Index8, T>;
        case BitmapFormat::Rgb555: return ConvertPointRunNarrow<BitmapFormat::Rgb555, T>;
        case BitmapFormat::Argb32: return ConvertPointRunNarrow<BitmapFormat::Argb32, T>;
        default: return nullptr;
    }
}

// The other smoothed samples of the vector forms written as 32-bit destination pixels: the older
// grid of every format but the external one, and version-8 samples of looked-up sources.
BitmapRunConverter SmoothConverter32(BitmapFormat format, bool version8) {
    BitmapRunConverter out = nullptr;
    ForFormat(format, [&]<BitmapFormat F>() {
        if constexpr (F != BitmapFormat::External) {
            auto convert = [](const BitmapSampler& s, int64_t u, int64_t v, int32_t count, uint8_t* row) {
                if constexpr (F == BitmapFormat::Argb32) Bilinear8Vector32<true>(s, u, v, count, row);
                else Bilinear8VectorLookup<F, true>(s, u, v, count, row);
            };
            auto convertOlder = [](const BitmapSampler& s, int64_t u, int64_t v, int32_t count, uint8_t* row) {
                BilinearRunVector<F, true>(s, u, v, count, row);
            };
            out = version8 ? BitmapRunConverter(convert) : BitmapRunConverter(convertOlder);
        }
    });
    return out;
}

BitmapRunConverter DirectConverter(SurfaceFormat destination, BitmapFormat source) {
    switch (destination) {
        case SurfaceFormat::Palette8: return NarrowConverter<SurfaceFormat::Palette8>(source);
        case SurfaceFormat::Rgb555: return NarrowConverter<SurfaceFormat::Rgb555>(source);
        case SurfaceFormat::Rgb565: return NarrowConverter<SurfaceFormat::Rgb565>(source);
        case SurfaceFormat::Rgb32:
        case SurfaceFormat::Argb32: break;
        default: return nullptr;
    }
    switch (source) {
        case BitmapFormat::Index8: return ConvertPointRun32<BitmapFormat::Index8>;
        case BitmapFormat::Rgb555: return ConvertPointRun32<BitmapFormat::Rgb555>;
        case BitmapFormat::Argb32: return ConvertPointRun32<BitmapFormat::Argb32>;
        case BitmapFormat::External: return ConvertPointRun32<BitmapFormat::External>;
        default: return nullptr;
    }
}

void ApplyTable(const BitmapFillData* b, PixelLanes* run, int32_t count) {
    if (b->table) TransformPixelRow(*b->table, run, count);
}

// Whether a pixel lies outside the part of a clipped bitmap the run samplers may read.
struct ClipArea {
    int64_t x0, y0, x1, y1;  // in 16.16
    bool Outside(int64_t u, int64_t v) const { return u < x0 || u >= x1 || v < y0 || v >= y1; }
};

// The part of a clipped fill's bitmap that the run samplers may read: smoothed samples take the
// next column and row too, and the version-8 ones start from pixel centres.
ClipArea SamplerArea(const BitmapFillData* b) {
    const int64_t periodU = int64_t(b->pixels->width) << 16, periodV = int64_t(b->pixels->height) << 16;
    if (b->samplingFlags & 2) return {0x10000, 0x10000, periodU - 0x10000, periodV - 0x10000};
    if (b->samplingFlags & 1) return {0, 0, periodU - 0x10000, periodV - 0x10000};
    return {0, 0, periodU, periodV};
}

// Inside the samplers' area the clamped fetches of point and version-8 samples are the run
// samplers' arithmetic, unless a footprint spans more than a pixel; elsewhere, and for the older
// smoothing, a clipped fill's pixels come from the clamped fetch.
bool RunSamplersServeClipped(const BitmapFillData* b) {
    const BitmapSampler& s = b->sampler;
    const uint8_t flags = b->samplingFlags & 3;
    const bool footprintInPixel = std::max(std::llabs(s.xStep), std::llabs(s.c)) <= 0x10000 &&
                                  std::max(std::llabs(s.yStep), std::llabs(s.d)) <= 0x10000;
    return flags == 0 || (flags == 3 && footprintInPixel);
}

// A pixel of a clipped fill read with the clamped fetches.
PixelLanes ClampedRead(const BitmapFillData* b, int64_t u, int64_t v) {
    const PixelBuffer& p = *b->pixels;
    const int32_t cu = int32_t(std::clamp<int64_t>(u, INT32_MIN, INT32_MAX));
    const int32_t cv = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    PixelLanes out = 0;
    const uint8_t flags = b->samplingFlags;
    if (b->sampler.vector) {
        if ((flags & 3) == 3) p.SampleSmoothVector(cu, cv, &out, b->sampler);
        else if (flags & 1) p.SampleBilinearVector(cu, cv, &out, b->sampler.weights);
        else p.SamplePointVector(cu >> 16, cv >> 16, &out);
        return out;
    }
    if ((flags & 3) == 3) p.SampleSmooth(cu, cv, &out, b->sampler);
    else if (flags & 1) p.SampleBilinear(cu, cv, &out, b->sampler.weights);
    else p.SamplePoint(cu >> 16, cv >> 16, &out);
    return out;
}

int64_t FloorMod(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// How many steps from coordinate c (inside [0, period)) stay inside before it wraps.
int32_t StepsInside(int64_t c, int64_t step, int64_t period, int32_t n) {
    if (step > 0) {
        if (step > 0x20000 || c + step * (n - 1) >= period) n = int32_t(std::min<int64_t>(n, (period - c + step - 1) / step));
    } else if (step < 0) {
        if (-step > 0x20000 || c + step * (n - 1) < 0) n = int32_t(std::min<int64_t>(n, c / -step + 1));
    }
    return n;
}

}  // namespace

void SamplePointRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out) {
    ForFormat(s.buffer->format, [&]<BitmapFormat F>() { PointRun<F>(s, u, v, count, out); });
}

void SampleBilinearRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out) {
    ForFormat(s.buffer->format, [&]<BitmapFormat F>() { BilinearRun<F>(s, u, v, count, out); });
}

void SampleBilinear8Run(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out) {
    ForFormat(s.buffer->format, [&]<BitmapFormat F>() { Bilinear8Run<F>(s, u, v, count, out); });
}

void SampleAreaAverageRun(const BitmapSampler& s, int64_t u, int64_t v, int32_t count, PixelLanes* out) {
    ForFormat(s.buffer->format, [&]<BitmapFormat F>() { AreaAverageRun<F>(s, u, v, count, out, s.clipped != 0); });
}

bool PrepareBitmapFill(FillRecord* fill) {
    BitmapFillData* b = DataOf(fill);
    ScanlineRenderer* r = fill->renderer;
    PixelBuffer* p = b ? b->pixels : nullptr;
    const bool usable = p && p->width > 0 && p->height > 0 &&
                        (p->format == BitmapFormat::External ? p->externalSource != nullptr
                                                              : p->HasPixels() &&
                                                                    // A wrapped surface has no bits of its own.
                                                                    (p->bits != nullptr || (p->notOwned && p->lockedBits)) &&
                                                                    (p->format > BitmapFormat::Index8 || p->colorTable));
    if (!usable) {
        // Without pixels the fill shows its colour.
        const PixelLanes color = fill->color;
        fill->SetKind(kFillSolid);
        fill->color = color;
        fill->directPainter = GenericSolidPainter;
        fill->compositingPainter = SolidCompositingPainter;
        return true;
    }
    fill->directPainter = BitmapDirectPainter;
    fill->compositingPainter = fill->transparent || fill->layers ? BlendingBitmapPainter : OpaqueBitmapPainter;
    if (!b->locked) {
        p->Lock();
        b->locked = 1;
    }
    const TransformMatrix& m = b->inverseDeviceMatrix;
    BitmapSampler& s = b->sampler;
    s = BitmapSampler();
    s.buffer = p;
    s.xStep = m.a.fixed;
    s.yStep = m.b.fixed;
    s.c = m.c.fixed;
    s.d = m.d.fixed;
    s.transparent = fill->transparent;
    s.clipped = b->type & 1;
    s.weights = r->displayTables->bilinearWeights;
    s.vector = r->useVectorPaths;
    s.target = r;
    b->convert = nullptr;
    FreeMemory(b->rows);
    b->rows = nullptr;

    // Colour table.
    FreeMemory(b->table);
    b->table = nullptr;
    const ColorTransformRecord& ct = b->colorTransform;
    const int32_t version = r->movieVersion;
    const bool alphaOnly = ct.IsAlphaOnly();
    if (ct.flags != 0 && !(version >= 7 && alphaOnly && ct.alphaMultiplier == 256)) {
        auto* t = static_cast<ColorTransformTable*>(AllocateMemory(sizeof(ColorTransformTable)));
        if (t) {
            std::memset(t, 0, sizeof(*t));
            t->mode = ct.alphaMultiplier < 256 || ct.alphaAdder < 0 || fill->transparent ? 1 : 0;
            if (version < 7 || !alphaOnly) {
                const int16_t terms[8] = {ct.blueMultiplier, ct.greenMultiplier, ct.redMultiplier, ct.alphaMultiplier,
                                          ct.blueAdder,      ct.greenAdder,      ct.redAdder,      ct.alphaAdder};
                std::memcpy(t->terms, terms, sizeof(terms));
                BuildChannelTable(ct.redMultiplier, ct.redAdder, t->red);
                BuildChannelTable(ct.greenMultiplier, ct.greenAdder, t->green);
                BuildChannelTable(ct.blueMultiplier, ct.blueAdder, t->blue);
                BuildChannelTable(ct.alphaMultiplier, ct.alphaAdder, t->alpha);
                t->alpha[0] = 0;
            } else {
                t->mode = 3;
                t->terms[3] = ct.alphaMultiplier;
            }
            b->table = t;
        }
    }

    // Sampling flags and origin offsets.
    uint8_t flags = 0;
    if (version >= 8) {
        flags |= 2;
        if (r->qualityFlags & 4) flags |= 4;
    }
    b->offsetX = std::min(m.a.fixed, m.c.fixed) < 0 ? std::min(m.a.fixed, m.c.fixed) : 0;
    b->offsetY = std::min(m.b.fixed, m.d.fixed) < 0 ? std::min(m.b.fixed, m.d.fixed) : 0;
    const bool oneToOne = ((std::abs(m.a.fixed) + 15) & ~31) == 0x10000 && ((std::abs(m.b.fixed) + 15) & ~31) == 0 &&
                          m.b.fixed == 0 && m.c.fixed == 0;
    const bool fractional = version >= 8 && ((m.tx | m.ty) & 0xffff) != 0;
    const double lengthU = std::hypot(double(m.a.fixed), double(m.c.fixed));
    const double lengthV = std::hypot(double(m.b.fixed), double(m.d.fixed));
    if (p->format != BitmapFormat::External && (r->qualityFlags & 1) && !(b->type & 2) && (!oneToOne || fractional)) {
        flags |= 1;
        if (version >= 8) {
            b->sample = SampleBilinear8Run;
            b->offsetX -= int32_t(std::lround((65536 - lengthU) / 2));
            b->offsetY -= int32_t(std::lround((65536 - lengthV) / 2));
        } else {
            b->sample = SampleBilinearRun;
        }
    } else {
        b->sample = SamplePointRun;
        // Error diffusion into a palette goes pixel by pixel through the palette conversion.
        if (!b->table && !(r->pixelFormat == SurfaceFormat::Palette8 && r->conversionSelector == 2))
            b->convert = DirectConverter(r->pixelFormat, p->format);
        if (version >= 8) {
            b->offsetX += int32_t(std::lround(lengthU / 2));
            b->offsetY += int32_t(std::lround(lengthV / 2));
        }
    }
    b->samplingFlags = flags;
    s.samplingFlags = flags;
    if ((flags & 1) && s.vector && !b->table && !((flags & 2) && WantsAreaAverage(s)) &&
        (r->pixelFormat == SurfaceFormat::Rgb32 || r->pixelFormat == SurfaceFormat::Argb32))
        b->convert = SmoothConverter32(p->format, (flags & 2) != 0);
    if ((flags & 1) && s.vector && s.yStep == 0 && p->format != BitmapFormat::Argb32 &&
        p->format != BitmapFormat::External && p->width <= kRowPairColumns) {
        // Without the memory each run looks up its own rows.
        b->rows = MakeLookedUpRows(p->width);
        s.rows = b->rows;
    }
    return true;
}

void ReleaseBitmapFill(FillRecord* fill) {
    BitmapFillData* b = DataOf(fill);
    if (!b) return;
    FreeMemory(b->table);
    b->table = nullptr;
    FreeMemory(b->rows);
    b->rows = nullptr;
    b->sampler.rows = nullptr;
    if (b->locked && b->pixels) b->pixels->Unlock();
    b->locked = 0;
}

namespace {

// The span walk of pixels x0..x1 of the current row: edge(i, colour) takes the clamped pixels of
// clipped fills one by one, run(i, u, v, n) the n pixels from i on that the run samplers may read.
template <class Edge, class Run>
void WalkBitmapSpan(FillRecord* fill, int32_t x0, int32_t x1, Edge&& edge, Run&& run) {
    BitmapFillData* b = DataOf(fill);
    const PixelBuffer& p = *b->pixels;
    const BitmapSampler& s = b->sampler;
    Point start;
    TransformPointFixedSimd(b->inverseDeviceMatrix, Point{x0 * 65536, fill->renderer->pixelRow * 65536}, &start);
    int64_t u = start.x, v = start.y;
    if (b->samplingFlags & 2) u += b->offsetX, v += b->offsetY;
    const int64_t a = s.xStep, bs = s.yStep;
    const int64_t periodU = int64_t(p.width) << 16, periodV = int64_t(p.height) << 16;
    int32_t i = 0, j = x1 - x0 - 1;
    if (b->type & 1) {
        // Clipped: pixels that fall outside the part the samplers may read repeat the edge
        // pixels, from both ends of the span inward.
        const ClipArea area = SamplerArea(b);
        while (i <= j && area.Outside(u, v)) {
            edge(i++, ClampedRead(b, u, v));
            u += a, v += bs;
        }
        int64_t ue = u + a * (j - i), ve = v + bs * (j - i);
        while (j >= i && area.Outside(ue, ve)) {
            edge(j--, ClampedRead(b, ue, ve));
            ue -= a, ve -= bs;
        }
        if (i <= j) run(i, u, v, j - i + 1);
    } else {
        u = FloorMod(u, periodU);
        v = FloorMod(v, periodV);
        while (i <= j) {
            int32_t n = j - i + 1;
            if (a > 0) while (u >= periodU) u -= periodU;
            else if (a < 0) while (u < 0) u += periodU;
            if (bs > 0) while (v >= periodV) v -= periodV;
            else if (bs < 0) while (v < 0) v += periodV;
            n = StepsInside(u, a, periodU, n);
            n = StepsInside(v, bs, periodV, n);
            if (n <= 0) break;
            run(i, u, v, n);
            i += n;
            u += a * n, v += bs * n;
        }
    }
}

}  // namespace

void ComputeBitmapSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    BitmapFillData* b = DataOf(fill);
    WalkBitmapSpan(
        fill, x0, x1, [&](int32_t i, PixelLanes c) { out[i] = c; },
        [&](int32_t i, int64_t u, int64_t v, int32_t n) { b->sample(b->sampler, u, v, n, out + i); });
    ApplyTable(b, out, x1 - x0);
}

void SampleBitmapFillPlain(FillRecord* fill, int32_t x, PixelLanes* out) {
    BitmapFillData* b = DataOf(fill);
    if (!b || !b->pixels || !b->sample) return;
    Point q;
    TransformPointFixedSimd(b->inverseDeviceMatrix, Point{x * 65536, fill->renderer->pixelRow * 65536}, &q);
    int64_t u = q.x, v = q.y;
    if (b->samplingFlags & 2) u += b->offsetX, v += b->offsetY;
    PixelLanes c;
    if (b->type & 1) {
        c = ClampedRead(b, u, v);
    } else {
        u = FloorMod(u, int64_t(b->pixels->width) << 16);
        v = FloorMod(v, int64_t(b->pixels->height) << 16);
        b->sample(b->sampler, u, v, 1, &c);
    }
    ApplyTable(b, &c, 1);
    *out = c;
}

void SampleBitmapFillVector(FillRecord* fill, int32_t x, PixelLanes* out) {
    BitmapFillData* b = DataOf(fill);
    if (!b || !b->pixels || !b->sample) return;
    const __m128i q = TransformPointFixedVector(b->inverseDeviceMatrix, x * 65536, fill->renderer->pixelRow * 65536);
    int64_t u = _mm_cvtsi128_si32(q), v = _mm_cvtsi128_si32(_mm_srli_si128(q, 4));
    if (b->samplingFlags & 2) u += b->offsetX, v += b->offsetY;
    PixelLanes c;
    // Version-8 smoothing of 32-bit sources is worked out here, without the run sampler's set-up.
    const BitmapSampler& s = b->sampler;
    const bool direct32 = (b->samplingFlags & 3) == 3 && s.vector && b->pixels->format == BitmapFormat::Argb32 && !WantsAreaAverage(s);
    auto sample = [&](int64_t su, int64_t sv) {
        if (direct32) c = PixelLanes(_mm_cvtsi128_si64(Bilinear8Pixel32(*b->pixels, su, sv)));
        else b->sample(s, su, sv, 1, &c);
    };
    if (b->type & 1) {
        if (RunSamplersServeClipped(b) && !SamplerArea(b).Outside(u, v)) sample(u, v);
        else c = ClampedRead(b, u, v);
    } else {
        // Most positions already lie inside the first period: no division for them.
        const int64_t periodU = int64_t(b->pixels->width) << 16, periodV = int64_t(b->pixels->height) << 16;
        if (u < 0 || u >= periodU) u = FloorMod(u, periodU);
        if (v < 0 || v >= periodV) v = FloorMod(v, periodV);
        sample(u, v);
    }
    ApplyTable(b, &c, 1);
    *out = c;
}

void SampleBitmapFillRun(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    BitmapFillData* b = DataOf(fill);
    bool asSpan = fill->renderer->useVectorPaths && b && b->pixels && b->sample;
    if (asSpan) {
        // The span walk steps in 64 bits where the one-pixel transform wraps in 32: the same
        // positions only while no pixel's position wraps.
        const TransformMatrix& m = b->inverseDeviceMatrix;
        const int64_t y = fill->renderer->pixelRow, last = x1 - 1;
        auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
        asSpan = fits(m.a.fixed * int64_t(x0) + m.c.fixed * y + m.tx) && fits(m.a.fixed * last + m.c.fixed * y + m.tx) &&
                 fits(m.b.fixed * int64_t(x0) + m.d.fixed * y + m.ty) && fits(m.b.fixed * last + m.d.fixed * y + m.ty);
        // Clipped fills read as the span does only where the run samplers serve them.
        if (b->type & 1) asSpan = asSpan && RunSamplersServeClipped(b);
    }
    if (asSpan) {
        ComputeBitmapSpan(fill, x0, x1, out);
        return;
    }
    for (int32_t x = x0; x < x1; ++x) {
        PixelLanes c = fill->color;
        SampleBitmapFill(fill, x, &c);
        out[x - x0] = c;
    }
}

void SampleBitmapFill(FillRecord* fill, int32_t x, PixelLanes* out) {
    if (fill->renderer->useVectorPaths) SampleBitmapFillVector(fill, x, out);
    else SampleBitmapFillPlain(fill, x, out);
}

void BitmapDirectPainter(FillRecord* fill, int32_t x0, int32_t x1) {
    ScanlineRenderer* r = fill->renderer;
    BitmapFillData* b = DataOf(fill);
    if (b->convert) {
        const int64_t bytes = GetBytesPerPixel(r->pixelFormat);
        WalkBitmapSpan(
            fill, x0, x1, [&](int32_t i, PixelLanes c) { r->rowWriter(r, x0 + i, x0 + i + 1, &c); },
            [&](int32_t i, int64_t u, int64_t v, int32_t n) {
                b->convert(b->sampler, u, v, n, r->rowAddress + int64_t(x0 + i + r->xOrigin) * bytes);
            });
        return;
    }
    PixelLanes buffer[kCompositeChunk];
    for (int32_t c0 = x0; c0 < x1; c0 += kCompositeChunk) {
        const int32_t c1 = std::min(x1, c0 + kCompositeChunk);
        ComputeBitmapSpan(fill, c0, c1, buffer);
        r->rowWriter(r, c0, c1, buffer);
    }
}

void OpaqueBitmapPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    ComputeBitmapSpan(fill, x0, x1, buffer);
}

void BlendingBitmapPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    PixelLanes local[kCompositeChunk];
    ComputeBitmapSpan(fill, x0, x1, local);
    BlendFillRun(fill, local, buffer, x1 - x0);
}

}  // namespace tvx
