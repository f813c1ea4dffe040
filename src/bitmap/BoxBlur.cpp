/*
 * Blurs 32-bit pixel rectangles with a box filter that slides a weighted running sum along a row.
 * One core routine handles rows of pixels and a sibling handles rows of bytes; both settle the box
 * weights first, then use vector code on groups of rows where the processor allows it and plain
 * code for the rest. Output is written with a caller-given step between pixels, so a row can land
 * as a column. The blur filter relies on that: it blurs horizontally into a transposed scratch
 * image, then runs the same routine over the scratch to blur vertically and turn the picture back.
 * Around this sit the margin arithmetic and the copying and clearing that prepare the source area.
 */
#include "bitmap/BoxBlur.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "bitmap/BitmapFilter.h"
#include "bitmap/FilterSurface.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "render/SurfaceCopy.h"

namespace tvx {

namespace {

// The box of one call: unit weight m, end weight f, n whole pixels each side of the centre, K = n + 1,
// total weight W.
struct BoxShape {
    // Pixels x - n to x + n weigh m, and the two at x - K and x + K weigh f, so W = m(2n + 1) +
    // 2f. For a radius of 4 on pixels: m = 16, n = 1, K = 2, f = 8 and W = 48 + 16 = 64.
    uint32_t m = 1, f = 0, n = 0, K = 1, W = 1;
    uint32_t shift = 0;       // log2(W) when W is a power of two
    bool powerOfTwo = false;
    uint64_t reciprocal = 0;  // 1 + floor(2^24 / W)
};

// False when the clamped radius is at most 1 (the row is copied). topBits is 7 for pixels, 8 for bytes.
bool MakeBoxShape(double radius, int32_t width, int topBits, BoxShape* s) {
    // NaN has to go first: it would fail each comparison below and reach the conversions to
    // integer.
    double r = IsNaN(radius) ? 0.0 : radius;
    if (r > 254.0) r = 254.0;
    // Limiting the box to half the row keeps K below the width, so the loops that build the first
    // sum from in[0] to in[K - 1] stay inside the row. Rows shorter than 4 pixels end up with r at
    // most 1 and are copied.
    const double half = static_cast<double>(static_cast<uint32_t>(width) / 2);
    if (r > half) r = half;
    if (r <= 1.0) return false;
    uint32_t m = 1;
    // Picks the smallest k with r < 2^k, so m x r stays below 2^topBits while m is as large as
    // that allows; a larger m gives f finer steps. A radius of 5 on pixels gives k = 3 and m = 16.
    // From 128 up m stays 1 and the clamp to 254 bounds the weight instead.
    if (r < 128.0) {
        int k = 1;
        while (k < 7 && !(r < static_cast<double>(1 << k))) ++k;
        m = 1u << (topBits - k);
    }
    const double halfWidth = (r - 1.0) / 2.0;
    const uint32_t n = static_cast<uint32_t>(halfWidth);
    s->m = m;
    s->n = n;
    s->K = n + 1;
    // Truncation makes the box slightly narrower than asked, never wider: a radius of 2.3 on
    // pixels has m = 32 and a half width of 0.65, so f = 20 (from 20.8) and W = 72 rather than
    // 73.6.
    s->f = static_cast<uint32_t>(m * (halfWidth - n));
    s->W = m * (2 * n + 1) + 2 * s->f;
    s->powerOfTwo = (s->W & (s->W - 1)) == 0;
    s->shift = 0;
    while ((1u << s->shift) < s->W) ++s->shift;
    s->reciprocal = 1 + (uint64_t(1) << 24) / s->W;
    return true;
}

// The reciprocal is too large by at most 1 part in 2^24, so for sums of 16 bits the error stays
// under 1/256. W is below 256, hence the error can't carry a quotient over the next integer and
// the result is the exact floor. The product needs the 64-bit type of the reciprocal.
inline uint32_t Divide(const BoxShape& s, uint32_t sum) {
    return s.powerOfTwo ? sum >> s.shift : static_cast<uint32_t>((sum * s.reciprocal) >> 24);
}

// One pass over a row of 32-bit pixels; output pixel x goes to out + x * step (bytes).
void BlurPixelRow(const BoxShape& s, const uint32_t* in, int32_t width, uint8_t* out, int32_t step) {
    // Between steps the base sum holds pixels x - K to x + K - 1, all at weight m. Taking lead = m
    // - f off the leaving pixel leaves it at weight f, and adding the entering one at f completes
    // the box, so the cost per pixel doesn't depend on the radius.
    const uint32_t m = s.m, f = s.f, lead = m - f;
    const int32_t K = static_cast<int32_t>(s.K);
    // Channels two per word: (blue, red) and (green, alpha).
    auto low = [](uint32_t p) { return p & 0x00FF00FFu; };
    auto high = [](uint32_t p) { return (p >> 8) & 0x00FF00FFu; };
    // The K positions before the row count as copies of pixel 0; the loop then adds the first K
    // real pixels.
    uint32_t bLow = m * K * low(in[0]), bHigh = m * K * high(in[0]);
    for (int32_t j = 0; j < K; ++j) {
        bLow += m * low(in[j]);
        bHigh += m * high(in[j]);
    }
    for (int32_t x = 0; x < width; ++x) {
        // Past either end the edge pixel is repeated, so the total weight is W at each position
        // and the borders don't darken.
        const uint32_t entering = in[x + K < width ? x + K : width - 1];
        const uint32_t leaving = in[x - K > 0 ? x - K : 0];
        const uint32_t sLow = bLow - lead * low(leaving) + f * low(entering);
        const uint32_t sHigh = bHigh - lead * high(leaving) + f * high(entering);
        uint32_t pixel = 0;
        // The upper half of sHigh is the alpha sum. When it is 0 the whole pixel is written as 0,
        // whatever the colour sums hold.
        if ((sHigh >> 16) != 0) {
            pixel = Divide(s, sHigh >> 16) << 24 | Divide(s, sLow >> 16) << 16 | Divide(s, sHigh & 0xFFFF) << 8 |
                    Divide(s, sLow & 0xFFFF);
        }
        std::memcpy(out + int64_t(x) * step, &pixel, 4);
        // The difference may borrow across the two halves or wrap as a whole, but unsigned
        // arithmetic is exact modulo 2^32 and the finished sum of each half fits 16 bits again, so
        // nothing leaks between channels.
        bLow += m * low(entering) - m * low(leaving);
        bHigh += m * high(entering) - m * high(leaving);
    }
}

// The same sliding sum as BlurPixelRow with one channel per word. It divides by the reciprocal
// alone, which is exact for powers of two as well.
void BlurByteRow(const BoxShape& s, const uint8_t* in, int32_t width, uint8_t* out, int32_t step) {
    const uint32_t m = s.m, f = s.f, lead = m - f;
    const int32_t K = static_cast<int32_t>(s.K);
    uint32_t b = m * K * in[0];
    for (int32_t j = 0; j < K; ++j) b += m * in[j];
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t entering = in[x + K < width ? x + K : width - 1];
        const uint32_t leaving = in[x - K > 0 ? x - K : 0];
        const uint32_t sum = b - lead * leaving + f * entering;
        out[int64_t(x) * step] = sum ? static_cast<uint8_t>((sum * s.reciprocal) >> 24) : 0;
        b += m * entering - m * leaving;
    }
}

// The passes of every row through two scratch rows; Unit is uint32_t for pixels, uint8_t for bytes.
template <typename Unit, typename RowBlur>
bool BlurRows(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t pixelStep, int32_t width,
              int32_t rows, int32_t passes, const BoxShape& s, RowBlur blurRow) {
    // With no passes nothing is written, not even a copy, and the result still counts as success.
    if (passes <= 0 || width <= 0 || rows <= 0) return true;
    // Two rows are needed because a pass reads up to K pixels behind and ahead of the one it
    // writes, so it can't run in place.
    auto* a = static_cast<Unit*>(AllocateMemory(sizeof(Unit) * size_t(width)));
    auto* b = static_cast<Unit*>(AllocateMemory(sizeof(Unit) * size_t(width)));
    if (!a || !b) {
        FreeMemory(a);
        FreeMemory(b);
        return false;
    }
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* row = source + int64_t(r) * sourceStride;
        for (int32_t p = 0; p < passes; ++p) {
            // Even passes write a and odd ones write b, each reading what the pass before wrote.
            // Three passes go source to a, a to b, b to destination; a single pass goes straight
            // from source to destination.
            const Unit* in = p == 0 ? reinterpret_cast<const Unit*>(row) : (p & 1 ? a : b);
            if (p == passes - 1) {
                // Only the last pass uses the caller's step. Row r starts r units into the
                // destination, so a pixelStep of one output line stores the rows as columns.
                blurRow(s, in, width, destination + int64_t(r) * int32_t(sizeof(Unit)), pixelStep);
            } else {
                blurRow(s, in, width, reinterpret_cast<uint8_t*>(p & 1 ? b : a), int32_t(sizeof(Unit)));
            }
        }
    }
    FreeMemory(a);
    FreeMemory(b);
    return true;
}

}  // namespace

#if defined(__SSE2__)

// The vector form: rows in pairs, each pair's pixels in eight 16-bit lanes (blue, green, red, alpha of the
// first row, then of the second), a few pairs side by side. Every channel sum fits 16 bits (the clamps
// keep it at most 255 x 254), and the quotient comes from a 16-bit reciprocal, corrected once: the same
// floor as the plain form.
namespace {

// Row pairs blurred side by side. Eight rows at a time measured fastest on 1024-pixel rows: more source
// rows read at once (12, 16, 32) ran up to twice as slow, fewer left the vector units idle.
constexpr int32_t kMaxPairs = 4;

// The two pointers are independent for source rows. In an interleaved scratch image second is
// first + 4 and the load reads both pixels through first.
struct PairStream {
    const uint8_t* first = nullptr;   // row 2j's pixel 0
    const uint8_t* second = nullptr;  // row 2j + 1's pixel 0
    int64_t step = 4;                 // bytes from one pixel to the next
};

// The lane constants of one pass. A box of whole pixels (f = 0) weighs every pixel alike: its sums leave
// out the unit weight m and are divided by the pixel count 2n + 1, which floors to the same quotient.
struct LaneBox {
    uint16_t m, f, lead, reciprocal, w;
    int32_t K;
};

// n > 0 matters: a box with n = 0 and f = 0 would have a pixel count of 1, whose reciprocal 65536
// doesn't fit 16 bits. Such a box keeps its unit weight, so w stays well above 1.
inline bool WholeBox(const BoxShape& s) { return s.f == 0 && s.n > 0; }

LaneBox LanesOf(const BoxShape& s) {
    const bool whole = WholeBox(s);
    // For a radius of 5, W = 80 and m = 16, so the lanes divide by 5 and weigh pixels by 1.
    const uint32_t w = whole ? s.W / s.m : s.W;
    return {uint16_t(whole ? 1 : s.m), uint16_t(s.f), uint16_t(s.m - s.f), uint16_t(65536u / w), uint16_t(w),
            int32_t(s.K)};
}

// Interleaved streams hold a pair's two pixels side by side: one load.
template <bool Interleaved>
inline __m128i LoadPair(const PairStream& s, int64_t x) {
    // Widening with zeros puts each byte in a 16-bit lane of its own, ready for the weighted sums.
    if (Interleaved)
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.first + x * s.step)),
                                 _mm_setzero_si128());
    uint32_t a, b;
    std::memcpy(&a, s.first + x * s.step, 4);
    std::memcpy(&b, s.second + x * s.step, 4);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(a)), _mm_cvtsi32_si128(int(b))),
                             _mm_setzero_si128());
}

// floor(sum / W) per lane, sums below 65536.
inline __m128i DivideLanes(__m128i sum, __m128i reciprocal, __m128i w, __m128i wMinusOne) {
    // The reciprocal is rounded down, so q is the true floor or one less. If the rest still
    // reaches w, the comparison yields -1 and subtracting it adds the missing 1. With w = 5 and
    // sum = 25: 25 x 13107 >> 16 = 4, the rest is 5, and q becomes 5.
    __m128i q = _mm_mulhi_epu16(sum, reciprocal);
    const __m128i rest = _mm_sub_epi16(sum, _mm_mullo_epi16(q, w));
    return _mm_sub_epi16(q, _mm_cmpgt_epi16(rest, wMinusOne));
}

// One pass over `pairs` row pairs of width pixels: output pixel x of pair j goes to out[j] + x * outStep
// (8 bytes, the pair's two pixels side by side).
template <bool Whole, bool Interleaved>
void BlurPairsPass(const LaneBox& box, const PairStream* in, int32_t pairs, int32_t width, uint8_t* const* out,
                   int64_t outStep) {
    const __m128i m = _mm_set1_epi16(int16_t(box.m)), f = _mm_set1_epi16(int16_t(box.f));
    const __m128i lead = _mm_set1_epi16(int16_t(box.lead));
    const __m128i reciprocal = _mm_set1_epi16(int16_t(box.reciprocal));
    const __m128i w = _mm_set1_epi16(int16_t(box.w)), wMinusOne = _mm_set1_epi16(int16_t(box.w - 1));
    const int32_t K = box.K;
    __m128i base[kMaxPairs];
    for (int32_t j = 0; j < pairs; ++j) {
        // K copies of pixel 0 stand in for the positions before the row, as in BlurPixelRow. Lanes
        // wrap modulo 65536, which is harmless because the base and the box sum both fit 16 bits
        // once complete.
        __m128i b = _mm_mullo_epi16(_mm_mullo_epi16(m, _mm_set1_epi16(int16_t(K))), LoadPair<Interleaved>(in[j], 0));
        for (int32_t k = 0; k < K; ++k) b = _mm_add_epi16(b, _mm_mullo_epi16(m, LoadPair<Interleaved>(in[j], k)));
        base[j] = b;
    }
    for (int32_t x = 0; x < width; ++x) {
        const int64_t entering = x + K < width ? x + K : width - 1;
        const int64_t leaving = x - K > 0 ? x - K : 0;
        for (int32_t j = 0; j < pairs; ++j) {
            const __m128i pin = LoadPair<Interleaved>(in[j], entering), pout = LoadPair<Interleaved>(in[j], leaving);
            // With f = 0 the leaving pixel drops out entirely and the entering one adds nothing
            // yet, so one subtraction gives the sum and no multiplication is needed.
            const __m128i sum = Whole ? _mm_sub_epi16(base[j], pout)
                                      : _mm_add_epi16(_mm_sub_epi16(base[j], _mm_mullo_epi16(lead, pout)),
                                                      _mm_mullo_epi16(f, pin));
            __m128i q = DivideLanes(sum, reciprocal, w, wMinusOne);
            // A pixel whose alpha sum is 0 is written as 0.
            __m128i empty = _mm_cmpeq_epi16(sum, _mm_setzero_si128());
            // Selector 0xFF copies lane 3, the alpha lane, over all four lanes of its pixel, so
            // the mask clears whole pixels and not single channels.
            empty = _mm_shufflehi_epi16(_mm_shufflelo_epi16(empty, 0xFF), 0xFF);
            q = _mm_andnot_si128(empty, q);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out[j] + x * outStep), _mm_packus_epi16(q, q));
            // In the whole form sum has already lost pout, so only pin is missing for the next
            // base. The weighted form starts from base again, since its sum has pout and pin at
            // partial weights.
            base[j] = Whole ? _mm_add_epi16(sum, pin) : _mm_add_epi16(base[j], _mm_mullo_epi16(m, _mm_sub_epi16(pin, pout)));
        }
    }
}

// The same four rows at a time: pairs j and j + 1 in the two halves of one register. Their outputs lie
// side by side (out[j + 1] = out[j] + 8), so one store writes both.
#if defined(__GNUC__)
#define TVX_AVX2 __attribute__((target("avx2")))
#else
#define TVX_AVX2
#endif

template <bool Interleaved>
TVX_AVX2 inline __m256i LoadQuad(const PairStream& a, const PairStream& b, int64_t x) {
    // One load of 16 bytes covers both pairs, which works because b's pixels lie directly after
    // a's in the scratch image. Widening then puts pair a in the lower half and pair b in the
    // upper.
    if (Interleaved)
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.first + x * a.step)));
    uint32_t p0, p1, p2, p3;
    std::memcpy(&p0, a.first + x * a.step, 4);
    std::memcpy(&p1, a.second + x * a.step, 4);
    std::memcpy(&p2, b.first + x * b.step, 4);
    std::memcpy(&p3, b.second + x * b.step, 4);
    return _mm256_cvtepu8_epi16(_mm_setr_epi32(int(p0), int(p1), int(p2), int(p3)));
}

template <bool Whole, bool Interleaved>
TVX_AVX2 void BlurQuadsPass(const LaneBox& box, const PairStream* in, int32_t pairs, int32_t width, uint8_t* const* out,
                            int64_t outStep) {
    const __m256i m = _mm256_set1_epi16(int16_t(box.m)), f = _mm256_set1_epi16(int16_t(box.f));
    const __m256i lead = _mm256_set1_epi16(int16_t(box.lead));
    const __m256i reciprocal = _mm256_set1_epi16(int16_t(box.reciprocal));
    const __m256i w = _mm256_set1_epi16(int16_t(box.w)), wMinusOne = _mm256_set1_epi16(int16_t(box.w - 1));
    const __m256i zero = _mm256_setzero_si256();
    // Two pairs go into one register, so the caller must pass an even number of pairs; an odd one
    // would be left out.
    const int32_t K = box.K, quads = pairs / 2;
    __m256i base[kMaxPairs / 2];
    for (int32_t j = 0; j < quads; ++j) {
        const PairStream &a = in[2 * j], &b = in[2 * j + 1];
        __m256i sum = _mm256_mullo_epi16(_mm256_mullo_epi16(m, _mm256_set1_epi16(int16_t(K))), LoadQuad<Interleaved>(a, b, 0));
        for (int32_t k = 0; k < K; ++k) sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(m, LoadQuad<Interleaved>(a, b, k)));
        base[j] = sum;
    }
    for (int32_t x = 0; x < width; ++x) {
        const int64_t entering = x + K < width ? x + K : width - 1;
        const int64_t leaving = x - K > 0 ? x - K : 0;
        for (int32_t j = 0; j < quads; ++j) {
            const PairStream &a = in[2 * j], &b = in[2 * j + 1];
            const __m256i pin = LoadQuad<Interleaved>(a, b, entering), pout = LoadQuad<Interleaved>(a, b, leaving);
            const __m256i sum = Whole ? _mm256_sub_epi16(base[j], pout)
                                      : _mm256_add_epi16(_mm256_sub_epi16(base[j], _mm256_mullo_epi16(lead, pout)),
                                                         _mm256_mullo_epi16(f, pin));
            // The same one-step correction as DivideLanes, sixteen lanes at a time.
            __m256i q = _mm256_mulhi_epu16(sum, reciprocal);
            const __m256i rest = _mm256_sub_epi16(sum, _mm256_mullo_epi16(q, w));
            q = _mm256_sub_epi16(q, _mm256_cmpgt_epi16(rest, wMinusOne));
            __m256i empty = _mm256_cmpeq_epi16(sum, zero);
            empty = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(empty, 0xFF), 0xFF);
            q = _mm256_andnot_si256(empty, q);
            // Packing works within each 128-bit half, giving quarters A A B B. Selector 0x08
            // brings quarters 0 and 2 together, so the low half holds A B, the 16 bytes to store.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(q, q), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2 * j] + x * outStep), _mm256_castsi256_si128(packed));
            base[j] = Whole ? _mm256_add_epi16(sum, pin)
                            : _mm256_add_epi16(base[j], _mm256_mullo_epi16(m, _mm256_sub_epi16(pin, pout)));
        }
    }
}

template <bool Interleaved>
void BlurPass(const LaneBox& box, bool whole, const PairStream* in, int32_t pairs, int32_t width, uint8_t* const* out,
              int64_t outStep) {
    // Three pairs, for instance, take the SSE2 form, as the wider one consumes pairs two at a
    // time.
    if (filterAvx2Available && pairs % 2 == 0) {
        if (whole) BlurQuadsPass<true, Interleaved>(box, in, pairs, width, out, outStep);
        else BlurQuadsPass<false, Interleaved>(box, in, pairs, width, out, outStep);
    } else if (whole) {
        BlurPairsPass<true, Interleaved>(box, in, pairs, width, out, outStep);
    } else {
        BlurPairsPass<false, Interleaved>(box, in, pairs, width, out, outStep);
    }
}

}  // namespace

// Rows first .. first + 2 x pairs - 1 of a BoxBlur call through the vector form; scratch holds two
// interleaved images of pairs x 2 x width pixels.
static void BoxBlurPairs(const BoxShape& s, const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                  int32_t pixelStep, int32_t width, int32_t first, int32_t pairs, int32_t passes, uint8_t* scratchA,
                  uint8_t* scratchB) {
    // A scratch image keeps one column of all the rows together: 8 bytes per pair, so 32 bytes
    // from one x to the next with four pairs.
    const int64_t interleavedStep = int64_t(pairs) * 8;
    PairStream fromSource[kMaxPairs], fromA[kMaxPairs], fromB[kMaxPairs];
    uint8_t* toA[kMaxPairs];
    uint8_t* toB[kMaxPairs];
    uint8_t* toDestination[kMaxPairs];
    for (int32_t j = 0; j < pairs; ++j) {
        const int32_t r = first + 2 * j;
        fromSource[j] = {source + int64_t(r) * sourceStride, source + int64_t(r + 1) * sourceStride, 4};
        fromA[j] = {scratchA + 8 * j, scratchA + 8 * j + 4, interleavedStep};
        fromB[j] = {scratchB + 8 * j, scratchB + 8 * j + 4, interleavedStep};
        toA[j] = scratchA + 8 * j;
        toB[j] = scratchB + 8 * j;
        // Rows r and r + 1 land 4 bytes apart, as do their pixels in a pair's 8-byte store, so one
        // store serves both rows and the next pair starts 8 bytes further on.
        toDestination[j] = destination + int64_t(r) * 4;
    }
    const LaneBox box = LanesOf(s);
    const bool whole = WholeBox(s);
    for (int32_t p = 0; p < passes; ++p) {
        // Buffers alternate as in BlurRows: pass 0 reads the source rows and writes A, odd passes
        // read A, later even ones read B, and the last pass writes to the destination with the
        // caller's step.
        uint8_t* const* out = p == passes - 1 ? toDestination : (p & 1 ? toB : toA);
        const int64_t outStep = p == passes - 1 ? pixelStep : interleavedStep;
        if (p == 0) {
            BlurPass<false>(box, whole, fromSource, pairs, width, out, outStep);
        } else {
            BlurPass<true>(box, whole, p & 1 ? fromA : fromB, pairs, width, out, outStep);
        }
    }
}

#endif

#if defined(__SSE2__)

// Alpha planes: eight rows side by side in the 16-bit lanes of one register, so that a column's eight
// transposed bytes are one store.
namespace {

// Source rows need eight separate pointers. After the first pass the eight bytes of a column are
// adjacent, so rows[0] and a step of 8 are enough and the other pointers aren't read.
struct OctetStream {
    const uint8_t* rows[8] = {};  // pixel 0 of each row (interleaved: one base, rows 1 byte apart)
    int64_t step = 1;
    bool interleaved = false;
};

inline __m128i LoadOctet(const OctetStream& s, int64_t x) {
    if (s.interleaved) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.rows[0] + x * s.step)),
                                 _mm_setzero_si128());
    }
    return _mm_setr_epi16(s.rows[0][x], s.rows[1][x], s.rows[2][x], s.rows[3][x], s.rows[4][x], s.rows[5][x],
                          s.rows[6][x], s.rows[7][x]);
}

// The same sliding sum as BlurByteRow for eight rows at once. With topBits of 8 the base weighs at
// most 256, and 255 x 256 = 65280 still fits an unsigned lane. No test for empty sums is needed,
// as a sum of 0 divides to 0.
void BlurOctetPass(const BoxShape& s, const OctetStream& in, int32_t width, uint8_t* out, int64_t outStep) {
    const __m128i m = _mm_set1_epi16(int16_t(s.m)), f = _mm_set1_epi16(int16_t(s.f));
    const __m128i lead = _mm_set1_epi16(int16_t(s.m - s.f));
    const __m128i reciprocal = _mm_set1_epi16(int16_t(uint16_t(65536u / s.W)));
    const __m128i w = _mm_set1_epi16(int16_t(s.W)), wMinusOne = _mm_set1_epi16(int16_t(s.W - 1));
    const int32_t K = int32_t(s.K);
    __m128i base = _mm_mullo_epi16(_mm_mullo_epi16(m, _mm_set1_epi16(int16_t(K))), LoadOctet(in, 0));
    for (int32_t k = 0; k < K; ++k) base = _mm_add_epi16(base, _mm_mullo_epi16(m, LoadOctet(in, k)));
    for (int32_t x = 0; x < width; ++x) {
        const __m128i pin = LoadOctet(in, x + K < width ? x + K : width - 1);
        const __m128i pout = LoadOctet(in, x - K > 0 ? x - K : 0);
        const __m128i sum = _mm_add_epi16(_mm_sub_epi16(base, _mm_mullo_epi16(lead, pout)), _mm_mullo_epi16(f, pin));
        const __m128i q = DivideLanes(sum, reciprocal, w, wMinusOne);
        // The eight quotients are at most 255, so packing doesn't clip them, and they are stored
        // as the neighbouring bytes of one output column.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * outStep), _mm_packus_epi16(q, q));
        base = _mm_add_epi16(base, _mm_mullo_epi16(m, _mm_sub_epi16(pin, pout)));
    }
}

}  // namespace

static void BoxBlurAlphaOctet(const BoxShape& s, const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                       int32_t pixelStep, int32_t width, int32_t first, int32_t passes, uint8_t* scratchA,
                       uint8_t* scratchB) {
    // Passes alternate between the two scratch images as in BlurRows. Each needs width x 8 bytes;
    // the final output starts at destination + first because a row takes one byte in the
    // transposed layout.
    OctetStream fromSource, fromA, fromB;
    for (int k = 0; k < 8; ++k) fromSource.rows[k] = source + int64_t(first + k) * sourceStride;
    fromA.rows[0] = scratchA, fromA.step = 8, fromA.interleaved = true;
    fromB.rows[0] = scratchB, fromB.step = 8, fromB.interleaved = true;
    for (int32_t p = 0; p < passes; ++p) {
        const OctetStream& in = p == 0 ? fromSource : (p & 1 ? fromA : fromB);
        if (p == passes - 1) BlurOctetPass(s, in, width, destination + first, pixelStep);
        else BlurOctetPass(s, in, width, p & 1 ? scratchB : scratchA, 8);
    }
}

#endif

// Pixel x of row r goes to destination + 4r + x * pixelStep, on the copying path as well as on the
// blurred ones, so callers get the same layout for any radius. False means that memory for the
// scratch rows ran out.
bool BoxBlur(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t pixelStep, int32_t width,
             int32_t rows, double radius, int32_t passes) {
    BoxShape s;
    if (!MakeBoxShape(radius, width, 7, &s)) {
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* row = source + int64_t(r) * sourceStride;
            for (int32_t x = 0; x < width; ++x) std::memcpy(destination + int64_t(r) * 4 + int64_t(x) * pixelStep, row + 4 * x, 4);
        }
        return true;
    }
#if defined(__SSE2__)
    if (filterMmxAvailable && passes > 0 && rows >= 2) {
        // Room for two images of kMaxPairs x 2 rows at 4 bytes a pixel. If the allocation fails,
        // control drops to the plain form below, which needs just two rows.
        if (auto* scratch = static_cast<uint8_t*>(AllocateMemory(size_t(width) * 16 * kMaxPairs))) {
            int32_t r = 0;
            for (; rows - r >= 2;) {
                // Takes up to eight rows a turn, then what is left in pairs. With 15 rows that is
                // four pairs, then three, and row 14 goes to the plain form.
                const int32_t pairs = (rows - r) / 2 < kMaxPairs ? (rows - r) / 2 : kMaxPairs;
                BoxBlurPairs(s, source, sourceStride, destination, pixelStep, width, r, pairs, passes, scratch,
                             scratch + size_t(width) * 8 * kMaxPairs);
                r += 2 * pairs;
            }
            FreeMemory(scratch);
            if (r == rows) return true;
            return BlurRows<uint32_t>(source + int64_t(r) * sourceStride, sourceStride, destination + int64_t(r) * 4,
                                      pixelStep, width, rows - r, passes, s, BlurPixelRow);
        }
    }
#endif
    return BlurRows<uint32_t>(source, sourceStride, destination, pixelStep, width, rows, passes, s, BlurPixelRow);
}

// Byte counterpart of BoxBlur: the value at x of row r goes to destination + r + x * pixelStep. A
// topBits of 8 allows twice the unit weight used for pixels at radii below 128.
bool BoxBlurAlpha(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t pixelStep,
                  int32_t width, int32_t rows, double radius, int32_t passes) {
    BoxShape s;
    if (!MakeBoxShape(radius, width, 8, &s)) {
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* row = source + int64_t(r) * sourceStride;
            for (int32_t x = 0; x < width; ++x) destination[int64_t(r) + int64_t(x) * pixelStep] = row[x];
        }
        return true;
    }
#if defined(__SSE2__)
    if (filterMmxAvailable && passes > 0 && rows >= 8) {
        if (auto* scratch = static_cast<uint8_t*>(AllocateMemory(size_t(width) * 16))) {
            int32_t r = 0;
            // Full groups of eight go through the vector form and the remainder through BlurRows:
            // 21 rows make two groups and 5 plain rows.
            for (; rows - r >= 8; r += 8)
                BoxBlurAlphaOctet(s, source, sourceStride, destination, pixelStep, width, r, passes, scratch,
                                  scratch + size_t(width) * 8);
            FreeMemory(scratch);
            if (r == rows) return true;
            return BlurRows<uint8_t>(source + int64_t(r) * sourceStride, sourceStride, destination + r, pixelStep,
                                     width, rows - r, passes, s, BlurByteRow);
        }
    }
#endif
    return BlurRows<uint8_t>(source, sourceStride, destination, pixelStep, width, rows, passes, s, BlurByteRow);
}

// Yields the parts of rect outside clip as at most four pieces that don't overlap. An empty rect
// gives none; a clip that is empty or misses rect gives rect itself.
int32_t SubtractRect(const Rect& clip, const Rect& rect, Rect pieces[4]) {
    if (rect.IsEmpty()) return 0;
    if (clip.IsEmpty() || !Rect::Overlaps(clip, rect)) {
        pieces[0] = rect;
        return 1;
    }
    int32_t n = 0;
    auto add = [&](int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
        if (xmin < xmax && ymin < ymax) pieces[n++] = Rect{xmin, xmax, ymin, ymax};
    };
    // The left and right pieces take the full height, so the two below are limited to the columns
    // shared with clip. Rect 0..10 by 0..10 with clip 2..8 by 2..8 gives areas 20, 20, 12 and 12,
    // which is 100 - 36.
    add(rect.xmin, clip.xmin, rect.ymin, rect.ymax);
    add(clip.xmax, rect.xmax, rect.ymin, rect.ymax);
    const int32_t left = rect.xmin > clip.xmin ? rect.xmin : clip.xmin;
    const int32_t right = rect.xmax < clip.xmax ? rect.xmax : clip.xmax;
    add(left, right, rect.ymin, clip.ymin);
    add(left, right, clip.ymax, rect.ymax);
    return n;
}

// ---- the blur filter ----

namespace {

// The effective box width along one axis in device pixels; a blur that is not a number blurs nothing.
double EffectiveBlur(double blur, double scale) { return ((IsNaN(blur) ? 0.0 : blur) - 1.0) * scale + 1.0; }

int32_t BlurHalfSize(int32_t quality, double e) {
    const double q = BlurQualityFactor(quality);
    int32_t h = RoundDoubleToInt(q * (e > 1.0 ? e : 1.0) + 1.0);
    // A rounded value of 0x80000000 is treated as no margin; shifting it would give a huge
    // negative one.
    return h == int32_t(0x80000000) ? 0 : h >> 1;
}

}  // namespace

void BlurFilter::GrowBounds(const Rect&, const Rect& source, Rect* out, int32_t unitsPerPixel,
                            const FilterScale& scale) {
    // Half sizes are in pixels; unitsPerPixel converts them to the units of the rectangles. The
    // margins match those that Apply uses, apart from this factor.
    const int32_t hx = BlurHalfSize(quality, EffectiveBlur(blurX, scale.x)) * unitsPerPixel;
    const int32_t hy = BlurHalfSize(quality, EffectiveBlur(blurY, scale.y)) * unitsPerPixel;
    *out = source;
    if (source.IsEmpty()) return;
    out->xmin -= hx, out->xmax += hx;
    out->ymin -= hy, out->ymax += hy;
}

// Source and destination may be the same buffer, even with overlapping areas, because the
// horizontal pass has put its whole result in scratch before the vertical one writes a pixel.
void BlurFilter::BlurRect(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
                          const Point& at, const FilterScale& scale) {
    const double ex = EffectiveBlur(blurX, scale.x), ey = EffectiveBlur(blurY, scale.y);
    Rect src = sourceRect;
    Rect dst{at.x, at.x + src.Width(), at.y, at.y + src.Height()};
    if (!ClipCopyRects(*source, *destination, &src, &dst) || !IsFilterSurface(*destination)) return;
    // With nothing to blur this becomes a plain copy, skipped when the pixels are already in
    // place.
    if (quality == 0 || (ex < 1.00001 && ey < 1.00001)) {
        if (source != destination || src.xmin != dst.xmin || src.ymin != dst.ymin)
            CopySurfacePixels(*source, *destination, src, Point{dst.xmin, dst.ymin}, nullptr, nullptr, true, nullptr);
        return;
    }
    const int32_t w = src.Width(), h = src.Height();
    OffscreenBuffer* temporary = nullptr;
    // The box passes move raw pixels without converting them, so a source of another format is
    // first copied into a temporary of the destination's format, and src is rebased to its origin.
    if (source->format != destination->format) {
        temporary = new OffscreenBuffer(nullptr, w, h, destination->format, nullptr, 0);
        if (!temporary || !temporary->bits ||
            !CopySurfacePixels(*source, *temporary, src, Point{0, 0}, nullptr, nullptr, true, nullptr)) {
            delete temporary;
            return;
        }
        source = temporary;
        src = Rect{0, w, 0, h};
    }
    // When both names refer to one buffer it is locked twice here and unlocked twice below; the
    // calls must stay balanced.
    source->Lock();
    destination->Lock();
    auto* scratch = static_cast<uint8_t*>(AllocateMemory(size_t(w) * size_t(h) * 4));
    if (scratch && source->bits && destination->bits) {
        int32_t sourceStep = 0, destinationStep = 0;
        const uint8_t* from = GetPixelAddress(*source, Point{src.xmin, src.ymin}, &sourceStep);
        uint8_t* to = GetPixelAddress(*destination, Point{dst.xmin, dst.ymin}, &destinationStep);
        // The first call stores w lines of h pixels, the second reads those lines and steps a full
        // destination row per pixel, which undoes the transposition. An axis without blur passes
        // radius 1, so BoxBlur just copies it, still transposing. If the first call fails, the
        // destination stays as it was.
        if (BoxBlur(from, sourceStep, scratch, h * 4, w, h, ex > 1.0 ? ex : 1.0, quality))
            BoxBlur(scratch, h * 4, to, destinationStep, h, w, ey > 1.0 ? ey : 1.0, quality);
    }
    FreeMemory(scratch);
    destination->Unlock();
    source->Unlock();
    delete temporary;
}

bool BlurFilter::Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
                       const Rect& destinationRect, const Rect& clip, const FilterScale& scale) {
    if (destinationRect.IsEmpty() || sourceRect.IsEmpty()) return true;
    const int32_t hx = BlurHalfSize(quality, EffectiveBlur(blurX, scale.x));
    const int32_t hy = BlurHalfSize(quality, EffectiveBlur(blurY, scale.y));
    // The target rectangle moves by the half sizes, and area is the source region of equal size
    // that starts as far before sourceRect. With hx = 3, a destination of 0..20 and a source
    // starting at 10, work is 3..23 and area is 7..27.
    Rect work = destinationRect;
    work.Offset(hx, hy);
    const Rect destBounds{0, destination->width, 0, destination->height};
    const Rect area{sourceRect.xmin - hx, sourceRect.xmin - hx + work.Width(), sourceRect.ymin - hy,
                    sourceRect.ymin - hy + work.Height()};
    Rect covered;
    Rect::Intersect(work, destBounds, &covered);
    Rect pieces[4];
    // When work covers the whole destination, the picture is assembled there and blurred in place,
    // with no temporary surface from this function.
    if (covered.xmin == destBounds.xmin && covered.xmax == destBounds.xmax && covered.ymin == destBounds.ymin &&
        covered.ymax == destBounds.ymax) {
        // Translates pieces from source to destination coordinates. Clearing comes before the
        // copy, so that copied pixels win wherever the two meet.
        const int32_t dx = work.xmin - area.xmin, dy = work.ymin - area.ymin;
        destination->Lock();
        for (int32_t i = 0, n = SubtractRect(clip, area, pieces); i < n; ++i) {
            pieces[i].Offset(dx, dy);
            FillSurfaceRect(destination, pieces[i], 0);
        }
        destination->Unlock();
        CopySurfacePixels(*source, *destination, area, Point{work.xmin, work.ymin}, nullptr, nullptr, true, nullptr);
        BlurRect(destination, work, destination, Point{work.xmin, work.ymin}, scale);
        return true;
    }
    // The area grows by the half sizes again so that the blur near its borders reads real
    // neighbours rather than repeated edge pixels; this extra rim is cut off by the final copy.
    const Rect tmpRect{area.xmin - hx, area.xmax + hx, area.ymin - hy, area.ymax + hy};
    auto* temporary = new OffscreenBuffer(nullptr, tmpRect.Width(), tmpRect.Height(), destination->format, nullptr, 0);
    // Without the temporary nothing is drawn, yet the result is true.
    if (!temporary || !temporary->bits) {
        delete temporary;
        return true;
    }
    temporary->Lock();
    // If the clip holds the enlarged region, the blur can read the source directly. Otherwise the
    // temporary is put together first, zero outside the clip and source pixels inside, and then
    // blurred in place, so that pixels beyond the clip count as zero.
    if (Rect::ContainsRect(clip, tmpRect)) {
        BlurRect(source, tmpRect, temporary, Point{0, 0}, scale);
    } else {
        for (int32_t i = 0, n = SubtractRect(clip, tmpRect, pieces); i < n; ++i) {
            pieces[i].Offset(-tmpRect.xmin, -tmpRect.ymin);
            FillSurfaceRect(temporary, pieces[i], 0);
        }
        Rect inside;
        Rect::Intersect(tmpRect, clip, &inside);
        if (!inside.IsEmpty() && inside.xmin < inside.xmax && inside.ymin < inside.ymax)
            CopySurfacePixels(*source, *temporary, inside, Point{inside.xmin - tmpRect.xmin, inside.ymin - tmpRect.ymin},
                              nullptr, nullptr, true, nullptr);
        BlurRect(temporary, Rect{0, temporary->width, 0, temporary->height}, temporary, Point{0, 0}, scale);
    }
    // Position (hx, hy) in the temporary is the corner of area, so this takes the blurred middle
    // without the rim.
    CopySurfacePixels(*temporary, *destination, Rect{hx, hx + area.Width(), hy, hy + area.Height()},
                      Point{work.xmin, work.ymin}, nullptr, nullptr, true, nullptr);
    temporary->Unlock();
    delete temporary;
    return true;
}

}  // namespace tvx
