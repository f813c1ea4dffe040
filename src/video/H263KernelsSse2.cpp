// SSE2 forms of the H.263-style kernels; each gives its plain form's results.
#include <emmintrin.h>

#include "video/H263Kernels.h"

namespace tvx {

// Tests the limit after each row just as H263Sad16C does, so even a sum cut short is the same in
// both forms.
uint32_t H263Sad16Sse2(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit) {
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y, a += strideA, b += strideB) {
        const __m128i d = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        // The instruction leaves one sum for the lower eight bytes and one for the upper eight,
        // each in its own 64-bit half, so the two must be added.
        sum += static_cast<uint32_t>(_mm_cvtsi128_si32(d) + _mm_cvtsi128_si32(_mm_srli_si128(d, 8)));
        if (sum >= limit) return sum;
    }
    return sum;
}

uint32_t H263Sad8Sse2(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit) {
    uint32_t sum = 0;
    for (int y = 0; y < 8; ++y, a += strideA, b += strideB) {
        // Loads exactly eight bytes, so nothing past the end of the row is read; the upper halves
        // are zero and add nothing.
        const __m128i d = _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        sum += static_cast<uint32_t>(_mm_cvtsi128_si32(d));
        if (sum >= limit) return sum;
    }
    return sum;
}

// The absolute difference from zero is the sample itself, so the same instruction sums each row.
// The total is at most 64 * 255 = 16320, which fits the 32 bits taken at the end.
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
    // An arithmetic shift alone rounds down, whereas the plain form's division truncates. Adding
    // 2^n - 1 to negative lanes makes them agree: for n = 3, -9 becomes -2 and then -1, where the
    // bare shift would give -2.
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i bias = _mm_and_si128(sign, _mm_set1_epi16((1 << n) - 1));
    return _mm_srai_epi16(_mm_add_epi16(x, bias), n);
}

inline __m128i Abs16(__m128i x) {
    // The mask is 0 or -1 per lane; the exclusive or with -1 inverts the bits and subtracting -1
    // adds one, which negates only the negative lanes.
    const __m128i sign = _mm_srai_epi16(x, 15);
    return _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
}

}  // namespace

// Eight positions at once: the lanes are the positions along the edge, gathered when they are not adjacent.
void H263DeblockEdgeSse2(int16_t* p, ptrdiff_t across, ptrdiff_t along, int strength) {
    // Strength 0 would give a correction of 0 in each lane anyway, so nothing needs loading.
    if (strength == 0) return;
    alignas(16) int16_t rows[4][8];
    // Adjacent positions let each of the four sample rows load straight from the picture.
    // Otherwise rows serves as a transposed copy, filled before the filter and scattered back
    // after it.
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
    // Computes a - d + 4 * (c - b), whose size is at most 255 + 4 * 255 = 1275.
    const __m128i diff = _mm_sub_epi16(_mm_add_epi16(_mm_sub_epi16(a, d), _mm_slli_epi16(c, 2)), _mm_slli_epi16(b, 2));
    const __m128i dd = DivPow2<3>(diff);
    const __m128i ad = Abs16(dd);
    // Same rise and fall as in H263DeblockEdgeC: below the strength ramp is 0 and m equals ad, and
    // from twice the strength on m is 0.
    const __m128i ramp = _mm_max_epi16(zero, _mm_slli_epi16(_mm_sub_epi16(ad, s), 1));
    const __m128i m = _mm_max_epi16(zero, _mm_sub_epi16(ad, ramp));
    const __m128i sign = _mm_srai_epi16(dd, 15);
    // Gives m the sign of dd by the same invert-and-subtract step that Abs16 uses.
    const __m128i d1 = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
    const __m128i half = _mm_srai_epi16(m, 1);
    __m128i d2 = DivPow2<2>(_mm_sub_epi16(a, d));
    // half is never negative, so the two limits cannot cross and their order does not matter.
    d2 = _mm_min_epi16(d2, half);
    d2 = _mm_max_epi16(d2, _mm_sub_epi16(zero, half));
    const __m128i max255 = _mm_set1_epi16(255);
    // As in the plain form, the outer samples move toward each other by at most a quarter of their
    // difference, so only b and c need limiting.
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

namespace tvx {
namespace {

// Low 32 bits of the lane products, as the plain form's wrapping multiplication gives them.
inline __m128i Mul32(__m128i a, __m128i b) {
    // SSE2 multiplies only lanes 0 and 2, as unsigned values with 64-bit products. The low 32 bits
    // are the same for signed operands, so -3 times 5 still yields -15.
    const __m128i even = _mm_mul_epu32(a, b);
    // Shifting by four bytes moves lanes 1 and 3 into the places that are multiplied. The shuffles
    // then pick the low half of each product, and the unpack restores the lane order 0, 1, 2, 3.
    const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i MulC(__m128i a, int32_t c) { return Mul32(a, _mm_set1_epi32(c)); }

// Adds the same rounding term as the plain form and shifts arithmetically, so negative ties also
// round upward.
inline __m128i Descale(__m128i x, int n) { return _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(1 << (n - 1))), n); }

constexpr int32_t k0298 = 2446, k0390 = 3196, k0541 = 4433, k0765 = 6270, k0899 = 7373, k1175 = 9633,
                  k1501 = 12299, k1847 = 15137, k1961 = 16069, k2053 = 16819, k2562 = 20995, k3072 = 25172;

// Four 8-point inverse transforms at once, lane by lane.
void InversePass4(const __m128i* in, __m128i* out, int shift) {
    // in[k] holds input k of four independent transforms, one per lane. The steps and constants
    // follow InversePass exactly, because any regrouping of the rounding would break equality with
    // the plain form.
    __m128i z2 = in[2], z3 = in[6];
    __m128i z1 = MulC(_mm_add_epi32(z2, z3), k0541);
    const __m128i tmp2e = _mm_sub_epi32(z1, MulC(z3, k1847));
    const __m128i tmp3e = _mm_add_epi32(z1, MulC(z2, k0765));
    // Shifting left by 13 equals the plain form's factor of 8192, and for vector lanes it is
    // defined for negative values too.
    const __m128i tmp0e = _mm_slli_epi32(_mm_add_epi32(in[0], in[4]), 13);
    const __m128i tmp1e = _mm_slli_epi32(_mm_sub_epi32(in[0], in[4]), 13);
    const __m128i tmp10 = _mm_add_epi32(tmp0e, tmp3e), tmp13 = _mm_sub_epi32(tmp0e, tmp3e);
    const __m128i tmp11 = _mm_add_epi32(tmp1e, tmp2e), tmp12 = _mm_sub_epi32(tmp1e, tmp2e);

    __m128i t0 = in[7], t1 = in[5], t2 = in[3], t3 = in[1];
    z1 = _mm_add_epi32(t0, t3);
    z2 = _mm_add_epi32(t1, t2);
    z3 = _mm_add_epi32(t0, t2);
    __m128i z4 = _mm_add_epi32(t1, t3);
    const __m128i z5 = MulC(_mm_add_epi32(z3, z4), k1175);
    t0 = MulC(t0, k0298);
    t1 = MulC(t1, k2053);
    t2 = MulC(t2, k3072);
    t3 = MulC(t3, k1501);
    z1 = MulC(z1, -k0899);
    z2 = MulC(z2, -k2562);
    z3 = _mm_add_epi32(MulC(z3, -k1961), z5);
    z4 = _mm_add_epi32(MulC(z4, -k0390), z5);
    t0 = _mm_add_epi32(t0, _mm_add_epi32(z1, z3));
    t1 = _mm_add_epi32(t1, _mm_add_epi32(z2, z4));
    t2 = _mm_add_epi32(t2, _mm_add_epi32(z2, z3));
    t3 = _mm_add_epi32(t3, _mm_add_epi32(z1, z4));
    // The plain form's shortcut for zero inputs has no counterpart here; it is exact, so running
    // the full pass gives the same values.
    out[0] = Descale(_mm_add_epi32(tmp10, t3), shift);
    out[7] = Descale(_mm_sub_epi32(tmp10, t3), shift);
    out[1] = Descale(_mm_add_epi32(tmp11, t2), shift);
    out[6] = Descale(_mm_sub_epi32(tmp11, t2), shift);
    out[2] = Descale(_mm_add_epi32(tmp12, t1), shift);
    out[5] = Descale(_mm_sub_epi32(tmp12, t1), shift);
    out[3] = Descale(_mm_add_epi32(tmp13, t0), shift);
    out[4] = Descale(_mm_sub_epi32(tmp13, t0), shift);
}

// Four 8-point forward transforms; evenShift < 0 shifts the two plain terms left instead.
void ForwardPass4(const __m128i* in, __m128i* out, int evenShift, int oddShift) {
    // Same layout as InversePass4: one vector per input index, one transform per lane, with the
    // flow of ForwardPass.
    const __m128i tmp0 = _mm_add_epi32(in[0], in[7]), tmp7 = _mm_sub_epi32(in[0], in[7]);
    const __m128i tmp1 = _mm_add_epi32(in[1], in[6]), tmp6 = _mm_sub_epi32(in[1], in[6]);
    const __m128i tmp2 = _mm_add_epi32(in[2], in[5]), tmp5 = _mm_sub_epi32(in[2], in[5]);
    const __m128i tmp3 = _mm_add_epi32(in[3], in[4]), tmp4 = _mm_sub_epi32(in[3], in[4]);
    const __m128i tmp10 = _mm_add_epi32(tmp0, tmp3), tmp13 = _mm_sub_epi32(tmp0, tmp3);
    const __m128i tmp11 = _mm_add_epi32(tmp1, tmp2), tmp12 = _mm_sub_epi32(tmp1, tmp2);
    if (evenShift < 0) {
        // The intrinsic needs a non-negative count, hence the negated shift; -2 multiplies by 4.
        out[0] = _mm_slli_epi32(_mm_add_epi32(tmp10, tmp11), -evenShift);
        out[4] = _mm_slli_epi32(_mm_sub_epi32(tmp10, tmp11), -evenShift);
    } else {
        out[0] = Descale(_mm_add_epi32(tmp10, tmp11), evenShift);
        out[4] = Descale(_mm_sub_epi32(tmp10, tmp11), evenShift);
    }
    const __m128i z1 = MulC(_mm_add_epi32(tmp12, tmp13), k0541);
    out[2] = Descale(_mm_add_epi32(z1, MulC(tmp13, k0765)), oddShift);
    out[6] = Descale(_mm_sub_epi32(z1, MulC(tmp12, k1847)), oddShift);

    __m128i a1 = _mm_add_epi32(tmp4, tmp7), a2 = _mm_add_epi32(tmp5, tmp6);
    __m128i a3 = _mm_add_epi32(tmp4, tmp6), a4 = _mm_add_epi32(tmp5, tmp7);
    const __m128i z5 = MulC(_mm_add_epi32(a3, a4), k1175);
    const __m128i b4 = MulC(tmp4, k0298), b5 = MulC(tmp5, k2053), b6 = MulC(tmp6, k3072), b7 = MulC(tmp7, k1501);
    a1 = MulC(a1, -k0899);
    a2 = MulC(a2, -k2562);
    a3 = _mm_add_epi32(MulC(a3, -k1961), z5);
    a4 = _mm_add_epi32(MulC(a4, -k0390), z5);
    out[7] = Descale(_mm_add_epi32(b4, _mm_add_epi32(a1, a3)), oddShift);
    out[5] = Descale(_mm_add_epi32(b5, _mm_add_epi32(a2, a4)), oddShift);
    out[3] = Descale(_mm_add_epi32(b6, _mm_add_epi32(a2, a3)), oddShift);
    out[1] = Descale(_mm_add_epi32(b7, _mm_add_epi32(a1, a4)), oddShift);
}

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    // Interleaving pairs first gives a0 b0 a1 b1 and c0 d0 c1 d1; joining their lower halves gives
    // a0 b0 c0 d0, the first column as a row.
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// An 8 x 8 matrix as m[row][half] (columns 0..3 and 4..7); returns its transpose in place.
void Transpose8(__m128i m[8][2]) {
    // The two quadrants on the diagonal, upper left for h = 0 and lower right for h = 1, are
    // transposed where they stand.
    for (int h = 0; h < 2; ++h) Transpose4(m[4 * h][h], m[4 * h + 1][h], m[4 * h + 2][h], m[4 * h + 3][h]);
    // The other two quadrants must also change places, so both are copied out before either is
    // overwritten. The element at row 1, column 6 travels through upper[2] to row 6, column 1.
    __m128i upper[4] = {m[0][1], m[1][1], m[2][1], m[3][1]};
    __m128i lower[4] = {m[4][0], m[5][0], m[6][0], m[7][0]};
    Transpose4(upper[0], upper[1], upper[2], upper[3]);
    Transpose4(lower[0], lower[1], lower[2], lower[3]);
    for (int i = 0; i < 4; ++i) {
        m[i][1] = lower[i];
        m[4 + i][0] = upper[i];
    }
}

}  // namespace

namespace {

// Both passes; m receives the results as rows.
void InverseRows(const int32_t* coef, __m128i m[8][2]) {
    // Columns come first, as in H263InverseDctC: each pass rounds, so the other order could give
    // different samples. Each half handles four columns, whose rows of coefficients already lie in
    // the lanes as the pass needs them.
    for (int h = 0; h < 2; ++h) {
        __m128i in[8], res[8];
        for (int k = 0; k < 8; ++k) in[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + k * 8 + h * 4));
        InversePass4(in, res, 11);
        for (int r = 0; r < 8; ++r) m[r][h] = res[r];
    }
    // Turns the rows into vectors by index, so that the second pass can work on four rows at once.
    Transpose8(m);
    for (int h = 0; h < 2; ++h) {
        __m128i in[8], res[8];
        for (int k = 0; k < 8; ++k) in[k] = m[k][h];
        InversePass4(in, res, 18);
        for (int i = 0; i < 8; ++i) m[i][h] = res[i];
    }
    // The second pass leaves sample i of four rows in each vector; this transpose brings them back
    // to raster order for storing.
    Transpose8(m);
}

}  // namespace

void H263InverseDctSse2(const int32_t* coef, int16_t* out, ptrdiff_t stride, int bias) {
    __m128i m[8][2];
    InverseRows(coef, m);
    const __m128i b = _mm_set1_epi32(bias);
    for (int r = 0; r < 8; ++r) {
        // Keep the low 16 bits of each lane, as the plain form's narrowing does, before packing.
        const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(m[r][0], b), 16), 16);
        const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(m[r][1], b), 16), 16);
        // Packing saturates, but the lanes already fit 16 bits, so it copies them unchanged. A sum
        // of 40000 arrives as -25536, as the cast in the plain form gives on the usual two's
        // complement targets, and not as 32767.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * stride), _mm_packs_epi32(lo, hi));
    }
}

void H263InverseDctFinalSse2(const int32_t* coef, int16_t* out, ptrdiff_t stride) {
    __m128i m[8][2];
    InverseRows(coef, m);
    const __m128i b = _mm_set1_epi32(256);
    const __m128i b16 = _mm_set1_epi16(256), zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    for (int r = 0; r < 8; ++r) {
        const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(m[r][0], b), 16), 16);
        const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(m[r][1], b), 16), 16);
        // The biased 16-bit sample minus 256 can leave 16 bits only downward; saturation keeps it below 0.
        const __m128i v = _mm_subs_epi16(_mm_packs_epi32(lo, hi), b16);
        // Limits to 0..255 in the same step that stores, so no second walk over the block is
        // needed: a result of 300 is 556 with the bias, 300 again in v, and 255 when stored.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * stride), _mm_min_epi16(_mm_max_epi16(v, zero), top));
    }
}

void H263ForwardDctSse2(const int16_t* in, int32_t* coef) {
    __m128i m[8][2];
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r * 8));
        // Pairing each sample with itself puts it in the upper half of a 32-bit lane, and the
        // arithmetic shift brings it down with its sign extended.
        m[r][0] = _mm_srai_epi32(_mm_unpacklo_epi16(row, row), 16);
        m[r][1] = _mm_srai_epi32(_mm_unpackhi_epi16(row, row), 16);
    }
    // The plain form transforms rows first, so the block is transposed to let each vector hold one
    // sample index of four rows.
    Transpose8(m);
    for (int h = 0; h < 2; ++h) {
        __m128i x[8], res[8];
        for (int k = 0; k < 8; ++k) x[k] = m[k][h];
        ForwardPass4(x, res, -2, 11);
        for (int u = 0; u < 8; ++u) m[u][h] = res[u];
    }
    // Brings the row results back to raster order, which is what the column pass needs: each
    // vector holds four neighbouring columns of one row.
    Transpose8(m);
    for (int h = 0; h < 2; ++h) {
        __m128i x[8], res[8];
        for (int k = 0; k < 8; ++k) x[k] = m[k][h];
        ForwardPass4(x, res, 5, 18);
        // The lanes are still columns, so each result is already a piece of an output row and
        // needs no final transpose. The shifts 5 and 18 remove the two extra bits kept by the
        // first pass.
        for (int v = 0; v < 8; ++v) _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + v * 8 + h * 4), res[v]);
    }
}

}  // namespace tvx
