// SSE2 forms of the VP6-style pixel kernels. Each gives the plain form's results exactly on every
// input the decoder can hand it (8-bit pixels, 16-bit residuals): the sub-pixel filters sum their
// products in 32-bit lanes, so no saturation ever changes a result; the inverse transforms work in
// 32-bit lanes too, taking the low half of each product as the plain form's wrapping multiply does.
#include <emmintrin.h>

#include <utility>

#include "video/Vp6Kernels.h"
#include "video/Vp6Tables.h"

namespace tvx {

namespace {

// Reads exactly 8 bytes, with no alignment needed, and widens them to words, so that a sum with a
// signed residual can fall below 0 or rise above 255 before it is clamped.
inline __m128i Load8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i LoadResidual(const int16_t* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)); }
// The unsigned pack is the clamp: a signed word below 0 is stored as 0 and one above 255 as 255.
// Exactly 8 bytes are written.
inline void Store8(uint8_t* p, __m128i words) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}
// Words clamped to 0..255, kept as words.
inline __m128i ClampWords(__m128i w) {
    return _mm_unpacklo_epi8(_mm_packus_epi16(w, w), _mm_setzero_si128());
}

void ReconstructIntraSse2(uint8_t* destination, const int16_t* residual, int stride) {
    // With no reference block to add to, the midpoint 128 takes its place. The add has to
    // saturate: residual 32767 + 128 stays 32767 and stores 255, where a wrapping add would turn
    // negative and store 0.
    const __m128i bias = _mm_set1_epi16(128);
    for (int y = 0; y < 8; ++y, destination += stride, residual += 8)
        Store8(destination, _mm_adds_epi16(LoadResidual(residual), bias));
}

void ReconstructCopySse2(uint8_t* destination, const uint8_t* reference, const int16_t* residual, int stride) {
    // Reference and destination advance by the same stride, while the residual is packed, 8 words
    // to a row. A reference row is loaded before its destination row is stored, so the two
    // pointers may be equal.
    for (int y = 0; y < 8; ++y, destination += stride, reference += stride, residual += 8)
        Store8(destination, _mm_adds_epi16(LoadResidual(residual), Load8(reference)));
}

void ReconstructPredictedSse2(const int16_t* prediction, const int16_t* residual, uint8_t* destination, int stride) {
    // Prediction and residual are both packed 8x8 word blocks, the layout that
    // CopyBlockToPredictionSse2 and FilterPredictionSse2 write; the stride belongs to the
    // destination alone.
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
        // The last 4 bytes go through an int32 so that a row touches exactly 12 bytes; a second
        // 8-byte store would overwrite columns 12 to 15. memcpy keeps the unaligned access well
        // defined.
        int32_t tail;
        __builtin_memcpy(&tail, source + 8, 4);
        __builtin_memcpy(destination + 8, &tail, 4);
    }
}

// Four-tap sums of eight outputs: taps (t0, t1) on (a, b) and (t2, t3) on (c, d), in 32-bit lanes,
// then (sum + 64) >> 7 clamped to 0..255, as words.
inline __m128i FourTaps(__m128i a, __m128i b, __m128i c, __m128i d, __m128i t01, __m128i t23) {
    const __m128i round = _mm_set1_epi32(64);
    // Interleaving a with b puts the two inputs of an output in adjacent words, so one madd yields
    // a * t0 + b * t1 as a full 32-bit sum. The low halves give outputs 0..3, the high halves
    // 4..7.
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), t01), _mm_madd_epi16(_mm_unpacklo_epi16(c, d), t23));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), t01), _mm_madd_epi16(_mm_unpackhi_epi16(c, d), t23));
    // The shift is arithmetic because signed taps can make a sum negative, and such a lane must
    // stay negative until ClampWords turns it into 0.
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 7);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 7);
    return ClampWords(_mm_packs_epi32(lo, hi));
}

inline __m128i TapPair(int16_t first, int16_t second) {
    // The first tap sits in the low word, matching the unpack order in FourTaps. It goes through
    // uint16_t because sign extension would fill the high word: first = -1 would set all 32 bits
    // and wipe out the second tap.
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(first)) | static_cast<int32_t>(second) << 16);
}

// Two-tap bilinear of words: (a * t0 + b * t1 + 64) >> 7, exact in 16 bits since the taps sum to 128.
inline __m128i TwoTaps(__m128i a, __m128i b, __m128i t0, __m128i t1) {
    // The largest sum is 255 * 128 + 64 = 32704, which fits a word. With a = 100, b = 200 and fx =
    // 3 the taps are 80 and 48, giving 8000 + 9600 + 64 = 17664, and 17664 >> 7 = 138.
    __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, t0), _mm_mullo_epi16(b, t1)), _mm_set1_epi16(64));
    return _mm_srli_epi16(sum, 7);
}

// Bytes p[-1 .. 14] of a row as four word vectors starting at p - 1, p, p + 1, p + 2.
inline void RowWindows(const uint8_t* p, __m128i* w) {
    // One 16-byte load serves the four windows, which use its first 11 bytes; the row must still
    // be readable through p + 14.
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i zero = _mm_setzero_si128();
    w[0] = _mm_unpacklo_epi8(bytes, zero);
    w[1] = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 1), zero);
    w[2] = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 2), zero);
    w[3] = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 3), zero);
}

void FilterPredictionSse2(const uint8_t* source, const uint8_t* second, int16_t* prediction, int stride, int fx,
                          int fy, bool bicubic, int filterSet, int32_t* scratch) {
    // The distance between the two pointers picks the filter: 1 means horizontal, one stride means
    // vertical, and one stride plus or minus 1 means both. Their order doesn't matter, since base
    // takes the lower address. Any other distance returns with the prediction block untouched.
    std::ptrdiff_t d = second > source ? second - source : source - second;
    const uint8_t* base = second < source ? second : source;
    if (d != 1 && d != stride && d != stride - 1 && d != stride + 1) return;
    const int16_t* hx = kVp6BicubicTaps[filterSet][fx & 7];
    const int16_t* hy = kVp6BicubicTaps[filterSet][fy & 7];
    __m128i* out = reinterpret_cast<__m128i*>(prediction);
    if (d == 1 || d == stride - 1 || d == stride + 1) {
        // At stride - 1 the pointers are the top-right and bottom-left corners of a 2x2
        // neighbourhood. The lower address is the top-right one, so a step left reaches the
        // top-left pixel from which both passes count.
        if (d == stride - 1) base -= 1;
    }
    if (!bicubic) {
        // The bilinear weights are in 128ths, 16 for each eighth of a pixel. fx and fy are not
        // masked here as they are for the table lookups, so they must already lie in 0..7.
        const __m128i x0 = _mm_set1_epi16(static_cast<int16_t>(128 - 16 * fx)), x1 = _mm_set1_epi16(static_cast<int16_t>(16 * fx));
        const __m128i y0 = _mm_set1_epi16(static_cast<int16_t>(128 - 16 * fy)), y1 = _mm_set1_epi16(static_cast<int16_t>(16 * fy));
        if (d == 1) {
            for (int y = 0; y < 8; ++y, base += stride)
                _mm_storeu_si128(out + y, TwoTaps(Load8(base), Load8(base + 1), x0, x1));
            return;
        }
        if (d == stride) {
            // A source row is the lower input of one output row and the upper input of the next,
            // so carrying it over needs 9 loads for 8 rows.
            __m128i above = Load8(base);
            for (int y = 0; y < 8; ++y) {
                base += stride;
                __m128i below = Load8(base);
                _mm_storeu_si128(out + y, TwoTaps(above, below, y0, y1));
                above = below;
            }
            return;
        }
        // In two dimensions the rows are filtered and rounded horizontally before the vertical
        // taps apply. That intermediate rounding is part of the result, so merging or swapping the
        // passes would change pixels.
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
    // The caller's scratch goes unused in this form; the intermediate rows live in a local array
    // instead.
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
        // Eight outputs with four vertical taps need 11 rows. rows[k] is source row k - 1, so
        // output y combines source rows y - 1 to y + 2, and the block needs one readable row above
        // it and two below.
        __m128i rows[11];
        for (int k = 0; k < 11; ++k) rows[k] = Load8(base + (k - 1) * stride);
        for (int y = 0; y < 8; ++y) _mm_storeu_si128(out + y, FourTaps(rows[y], rows[y + 1], rows[y + 2], rows[y + 3], v01, v23));
        return;
    }
    __m128i rows[11];
    for (int k = 0; k < 11; ++k) {
        __m128i w[4];
        RowWindows(base + (k - 1) * stride, w);
        // FourTaps has already clamped these rows to 0..255, so the vertical pass gets input in
        // pixel range, as it does in the vertical-only case.
        rows[k] = FourTaps(w[0], w[1], w[2], w[3], h01, h23);
    }
    for (int y = 0; y < 8; ++y) _mm_storeu_si128(out + y, FourTaps(rows[y], rows[y + 1], rows[y + 2], rows[y + 3], v01, v23));
}

// (x * c) >> 16 of four 32-bit lanes, the product wrapped to 32 bits.
inline __m128i Mul(__m128i x, __m128i c) {
    // The SSE2 multiply takes lanes 0 and 2, so the odd lanes are shifted down for a second one.
    // It is unsigned, but the low 32 bits of a product are the same for signed operands. For x =
    // -2 and c = 46341 the product is -92682, and the arithmetic shift gives -2.
    __m128i even = _mm_mul_epu32(x, c);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), c);
    __m128i lo = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                    _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    return _mm_srai_epi32(lo, 16);
}

// One 8-point pass on four lanes at once: in[k] holds frequency k of four lines.
inline void Idct8x4(const __m128i* in, __m128i* out) {
    // ck is cos(k * pi / 16) scaled by 65536, so Mul by ck multiplies by that cosine and rounds
    // down; c4 = 46341 stands for 0.7071.
    const __m128i c1 = _mm_set1_epi32(64277), c2 = _mm_set1_epi32(60547), c3 = _mm_set1_epi32(54491),
                  c4 = _mm_set1_epi32(46341), c5 = _mm_set1_epi32(36410), c6 = _mm_set1_epi32(25080),
                  c7 = _mm_set1_epi32(12785);
    // The odd frequencies are combined first, the even ones from e to h. Mul rounds down, so
    // regrouping terms that are equal in exact arithmetic would change low bits. With in[0] alone
    // non-zero, the eight outputs all equal Mul(in[0], c4), which the DC shortcut relies on.
    __m128i a = _mm_add_epi32(Mul(in[1], c1), Mul(in[7], c7));
    __m128i b = _mm_sub_epi32(Mul(in[1], c7), Mul(in[7], c1));
    __m128i c = _mm_add_epi32(Mul(in[3], c3), Mul(in[5], c5));
    __m128i d = _mm_sub_epi32(Mul(in[5], c3), Mul(in[3], c5));
    __m128i ad = Mul(_mm_sub_epi32(a, c), c4);
    __m128i bd = Mul(_mm_sub_epi32(b, d), c4);
    __m128i cd = _mm_add_epi32(a, c);
    __m128i dd = _mm_add_epi32(b, d);
    __m128i e = Mul(_mm_add_epi32(in[0], in[4]), c4);
    __m128i f = Mul(_mm_sub_epi32(in[0], in[4]), c4);
    __m128i g = _mm_add_epi32(Mul(in[2], c2), Mul(in[6], c6));
    __m128i h = _mm_sub_epi32(Mul(in[2], c6), Mul(in[6], c2));
    __m128i ed = _mm_sub_epi32(e, g);
    __m128i gd = _mm_add_epi32(e, g);
    __m128i add = _mm_add_epi32(f, ad);
    __m128i bdd = _mm_sub_epi32(bd, h);
    __m128i fd = _mm_sub_epi32(f, ad);
    __m128i hd = _mm_add_epi32(bd, h);
    out[0] = _mm_add_epi32(gd, cd);
    out[7] = _mm_sub_epi32(gd, cd);
    out[1] = _mm_add_epi32(add, hd);
    out[2] = _mm_sub_epi32(add, hd);
    out[3] = _mm_add_epi32(ed, dd);
    out[4] = _mm_sub_epi32(ed, dd);
    out[5] = _mm_add_epi32(fd, bdd);
    out[6] = _mm_sub_epi32(fd, bdd);
}

inline void Transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
    __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

// m[r][h]: columns 4h..4h+3 of row r; transposed in place so that m[k][g] holds rows 4g..4g+3 of column k.
inline void Transpose8(__m128i m[8][2]) {
    for (int g = 0; g < 2; ++g)
        for (int h = 0; h < 2; ++h) Transpose4(m[4 * g][h], m[4 * g + 1][h], m[4 * g + 2][h], m[4 * g + 3][h]);
    // The quarters are each transposed in place by now; exchanging top right with bottom left
    // completes the 8x8 transpose.
    for (int k = 0; k < 4; ++k) std::swap(m[k][1], m[k + 4][0]);
}

// Takes the dequantised block in raster order. Idct8x4 wants one frequency per vector, so the
// block is transposed before the row pass and transposed back before the column pass.
void TransformRasterSse2(const int32_t* raster, int16_t* residual) {
    __m128i m[8][2];
    for (int r = 0; r < 8; ++r)
        for (int h = 0; h < 2; ++h) m[r][h] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raster + r * 8 + 4 * h));
    Transpose8(m);  // m[k][g]: frequency k of rows 4g..4g+3
    __m128i rows[8][2];
    for (int g = 0; g < 2; ++g) {
        __m128i in[8], out[8];
        for (int k = 0; k < 8; ++k) in[k] = m[k][g];
        Idct8x4(in, out);
        // The row pass keeps 16 bits.
        for (int k = 0; k < 8; ++k) rows[k][g] = _mm_srai_epi32(_mm_slli_epi32(out[k], 16), 16);
    }
    Transpose8(rows);  // rows[r][h]: row r's outputs of columns 4h..4h+3
    const __m128i round = _mm_set1_epi32(8);
    __m128i result[8][2];
    for (int h = 0; h < 2; ++h) {
        __m128i in[8], out[8];
        for (int r = 0; r < 8; ++r) in[r] = rows[r][h];
        Idct8x4(in, out);
        for (int r = 0; r < 8; ++r) result[r][h] = _mm_srai_epi32(_mm_add_epi32(out[r], round), 4);
    }
    for (int r = 0; r < 8; ++r) {
        // Truncate to 16 bits as the plain form stores them.
        __m128i lo = _mm_srai_epi32(_mm_slli_epi32(result[r][0], 16), 16);
        // Wrapping first matters because the pack saturates: a result of 40000 has to become
        // -25536, where the pack alone would give 32767.
        __m128i hi = _mm_srai_epi32(_mm_slli_epi32(result[r][1], 16), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + r * 8), _mm_packs_epi32(lo, hi));
    }
}

// A block whose only coefficient is the DC comes out of both passes as one value everywhere: the row
// pass gives M(C4, x) along the first row (kept to 16 bits), the column pass M(C4, that), then rounding.
inline bool OnlyDc(const int16_t* coefficients, int count) {
    // Starting at 1 means an all-zero block passes too, and comes out as zeros.
    for (int k = 1; k < count; ++k)
        if (coefficients[k]) return false;
    return true;
}

void FillDcThroughBothPasses(const int16_t* coefficients, const int16_t* dequant, int16_t* residual) {
    auto mul = [](int32_t x) {
        // The product is unsigned so that overflow wraps, where a signed one would be undefined;
        // the shift is then signed, as in Mul.
        return static_cast<int32_t>(static_cast<uint32_t>(x) * 46341u) >> 16;
    };
    // For coefficient 100 and step 10, x = 1000; the first pass gives 707, the second 499, and
    // (499 + 8) >> 4 = 31 fills the block.
    int32_t x = static_cast<int32_t>(coefficients[0]) * dequant[0];
    int32_t v = (mul(static_cast<int16_t>(mul(x))) + 8) >> 4;
    __m128i fill = _mm_set1_epi16(static_cast<int16_t>(v));
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * k), fill);
}

void InverseTransformFullSse2(const int16_t* coefficients, const int16_t* dequant, int16_t* residual) {
    if (OnlyDc(coefficients, 64)) return FillDcThroughBothPasses(coefficients, dequant, residual);
    alignas(16) int32_t raster[64];
    // The zigzag order visits all 64 positions, so raster needs no clearing here. The
    // ten-coefficient form fills just ten and has to start from zeros.
    for (int k = 0; k < 64; ++k)
        raster[kVp6Zigzag[k]] = static_cast<int32_t>(coefficients[k]) * static_cast<int32_t>(dequant[k]);
    TransformRasterSse2(raster, residual);
}

void InverseTransform10Sse2(const int16_t* coefficients, const int16_t* dequant, int16_t* residual) {
    if (OnlyDc(coefficients, 10)) return FillDcThroughBothPasses(coefficients, dequant, residual);
    alignas(16) int32_t raster[64] = {};
    for (int k = 0; k < 10; ++k)
        raster[kVp6Zigzag[k]] = static_cast<int32_t>(coefficients[k]) * static_cast<int32_t>(dequant[k]);
    TransformRasterSse2(raster, residual);
}

void InverseTransformDcSse2(const int16_t* coefficients, const int16_t* dequant, int16_t* residual) {
    // Rounds once, so it isn't interchangeable with FillDcThroughBothPasses: a product of 113
    // gives (113 + 15) >> 5 = 4 here, but 3 there (79, then 55, then 63 >> 4).
    __m128i v = _mm_set1_epi16(static_cast<int16_t>((static_cast<int32_t>(coefficients[0]) * dequant[0] + 15) >> 5));
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * k), v);
}

// The bounded correction of up to eight edges: words pm2, pm1, p0, p1 across each edge.
inline void FilterEdges(__m128i pm2, __m128i& pm1, __m128i& p0, __m128i p1, int threshold) {
    // For 100, 100 | 108, 108 and threshold 10, v = 24 - 8 = 16, and (16 + 4) >> 3 = 2 moves the
    // inner pair to 102 and 106. A step of 80 gives 20, where 2t - a reaches 0, so a strong edge
    // is left alone.
    __m128i diff = _mm_sub_epi16(p0, pm1);
    __m128i v = _mm_add_epi16(_mm_sub_epi16(pm2, p1), _mm_add_epi16(_mm_add_epi16(diff, diff), diff));
    v = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(4)), 3);
    __m128i sign = _mm_srai_epi16(v, 15);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    // |correction| = max(0, min(a, 2t - a)): a below t, 2t - a up to 2t, 0 beyond.
    __m128i m = _mm_max_epi16(_mm_setzero_si128(), _mm_min_epi16(a, _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(2 * threshold)), a)));
    __m128i c = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
    pm1 = ClampWords(_mm_add_epi16(pm1, c));
    p0 = ClampWords(_mm_sub_epi16(p0, c));
}

void LoopFilterHorizontalEdgeSse2(int quantiser, uint8_t* pixel, int stride) {
    int t = kVp6LoopFilterThreshold[quantiser & 63];
    for (int half = 0; half < 12; half += 8) {
        uint8_t* p = pixel + half;
        // The second round loads columns 8 to 15 although the edge is 12 long, so 16 columns must
        // be readable; the copies below write back just 4 of them.
        __m128i pm2 = Load8(p - 2 * stride), pm1 = Load8(p - stride), p0 = Load8(p), p1 = Load8(p + stride);
        FilterEdges(pm2, pm1, p0, p1, t);
        int count = half == 0 ? 8 : 4;
        alignas(16) uint8_t a[16], b[16];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(a), _mm_packus_epi16(pm1, pm1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_packus_epi16(p0, p0));
        __builtin_memcpy(p - stride, a, count);
        __builtin_memcpy(p, b, count);
    }
}

void LoopFilterVerticalEdgeSse2(int quantiser, uint8_t* pixel, int stride) {
    int t = kVp6LoopFilterThreshold[quantiser & 63];
    for (int half = 0; half < 12; half += 8) {
        int count = half == 0 ? 8 : 4;
        // In the second round four lanes stay zero. A zero lane gets a zero correction, and lanes
        // past count are not written back.
        alignas(16) int16_t w[4][8] = {};
        for (int r = 0; r < count; ++r) {
            const uint8_t* p = pixel + (half + r) * stride;
            for (int k = 0; k < 4; ++k) w[k][r] = p[k - 2];
        }
        __m128i pm2 = _mm_load_si128(reinterpret_cast<const __m128i*>(w[0])), pm1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w[1]));
        __m128i p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(w[2])), p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w[3]));
        FilterEdges(pm2, pm1, p0, p1, t);
        _mm_store_si128(reinterpret_cast<__m128i*>(w[1]), pm1);
        _mm_store_si128(reinterpret_cast<__m128i*>(w[2]), p0);
        for (int r = 0; r < count; ++r) {
            uint8_t* p = pixel + (half + r) * stride;
            p[-1] = static_cast<uint8_t>(w[1][r]);
            p[0] = static_cast<uint8_t>(w[2][r]);
        }
    }
}

}  // namespace

// Overwrites the slots that have a vector form and leaves resetProcessorState as the caller set
// it. Transform slot i suits a block whose non-zero coefficients lie within the first i: slots 0
// and 1 read one coefficient, 2 to 10 read ten, and the rest read 64.
void Vp6InstallVectorKernels(Vp6KernelSlots* slots) {
    slots->reconstructIntra = ReconstructIntraSse2;
    slots->reconstructCopy = ReconstructCopySse2;
    slots->reconstructPredicted = ReconstructPredictedSse2;
    slots->copyBlockToPrediction = CopyBlockToPredictionSse2;
    slots->copyBlock8 = CopyBlock8Sse2;
    slots->copyBlock12 = CopyBlock12Sse2;
    slots->filterPrediction = FilterPredictionSse2;
    slots->loopFilterVerticalEdge = LoopFilterVerticalEdgeSse2;
    slots->loopFilterHorizontalEdge = LoopFilterHorizontalEdgeSse2;
    for (int i = 0; i < 65; ++i)
        slots->transform[i] = i <= 1 ? InverseTransformDcSse2 : i <= 10 ? InverseTransform10Sse2 : InverseTransformFullSse2;
}

}  // namespace tvx
