/*
 * Performs the fixed-point block arithmetic of a block-based video codec: 8 x 8 transforms,
 * difference sums, half-sample prediction, edge smoothing, border replication and motion-vector
 * prediction. Inverse transform results are stored with a bias of 256 until either finalising or
 * compensation removes it and limits the samples to 0..255; a block gets one of the two, since
 * removing the bias twice would turn every sample into 0. Edge smoothing expects samples that are
 * already finished, and borders must be filled before a vector may reach outside a plane. The
 * dispatching functions choose between plain and SSE2 forms through one atomic flag, the only
 * mutable state held here.
 */
#include "video/H263Kernels.h"

#include <atomic>
#include <cstring>

#include "host/CpuFeatures.h"

namespace tvx {
namespace {

// 13-bit fixed-point constants of the accurate integer DCT.
constexpr int32_t k0298 = 2446, k0390 = 3196, k0541 = 4433, k0765 = 6270, k0899 = 7373, k1175 = 9633,
                  k1501 = 12299, k1847 = 15137, k1961 = 16069, k2053 = 16819, k2562 = 20995, k3072 = 25172;

// Adding half the divisor before the arithmetic shift rounds to nearest with ties upward: for n =
// 4, 24 gives 2 and -24 gives -1. n must be at least 1, because the rounding term shifts by n - 1.
inline int32_t Descale(int32_t x, int n) { return (x + (1 << (n - 1))) >> n; }

// One 8-point inverse pass; in[k * step] are the inputs, the results go to out[0..7] unscaled.
inline void InversePass(const int32_t* in, int step, int32_t* out, int shift) {
    // Inputs 2 and 6 share the product z1, so their rotation takes three multiplications instead
    // of four.
    int32_t z2 = in[2 * step], z3 = in[6 * step];
    int32_t z1 = (z2 + z3) * k0541;
    const int32_t tmp2e = z1 - z3 * k1847;
    const int32_t tmp3e = z1 + z2 * k0765;
    z2 = in[0];
    z3 = in[4 * step];
    // The factor 8192 is 2^13, which lifts these unmultiplied terms to the scale of the 13-bit
    // constants. A product is also defined for negative operands, which a left shift is not before
    // C++20.
    const int32_t tmp0e = (z2 + z3) * 8192;
    const int32_t tmp1e = (z2 - z3) * 8192;
    const int32_t tmp10 = tmp0e + tmp3e, tmp13 = tmp0e - tmp3e, tmp11 = tmp1e + tmp2e, tmp12 = tmp1e - tmp2e;

    int32_t t0 = in[7 * step], t1 = in[5 * step], t2 = in[3 * step], t3 = in[1 * step];
    z1 = t0 + t3;
    z2 = t1 + t2;
    z3 = t0 + t2;
    int32_t z4 = t1 + t3;
    const int32_t z5 = (z3 + z4) * k1175;
    t0 *= k0298;
    t1 *= k2053;
    t2 *= k3072;
    t3 *= k1501;
    z1 *= -k0899;
    z2 *= -k2562;
    z3 = z3 * -k1961 + z5;
    z4 = z4 * -k0390 + z5;
    t0 += z1 + z3;
    t1 += z2 + z4;
    t2 += z2 + z3;
    t3 += z1 + z4;
    // Each sum and difference of an even and an odd part gives a mirrored pair, out[k] and out[7 -
    // k]. All inputs have been read by this point.
    out[0] = Descale(tmp10 + t3, shift);
    out[7] = Descale(tmp10 - t3, shift);
    out[1] = Descale(tmp11 + t2, shift);
    out[6] = Descale(tmp11 - t2, shift);
    out[2] = Descale(tmp12 + t1, shift);
    out[5] = Descale(tmp12 - t1, shift);
    out[3] = Descale(tmp13 + t0, shift);
    out[4] = Descale(tmp13 - t0, shift);
}

// One 8-point forward pass over in[k * step]; the two terms without multiplication shift by evenShift
// (a left shift when negative), the others right by oddShift with rounding.
inline void ForwardPass(const int32_t* in, int step, int32_t* out, int evenShift, int oddShift) {
    const int32_t d0 = in[0], d1 = in[step], d2 = in[2 * step], d3 = in[3 * step], d4 = in[4 * step],
                  d5 = in[5 * step], d6 = in[6 * step], d7 = in[7 * step];
    // Sums of mirrored inputs feed the even outputs and their differences feed the odd ones, the
    // reverse of the flow in InversePass.
    const int32_t tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
    const int32_t tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
    const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    if (evenShift < 0) {
        // These two outputs carry no 13-bit constant, so they need their own shift to end at the
        // same scale as the other six.
        out[0] = (tmp10 + tmp11) * (1 << -evenShift);
        out[4] = (tmp10 - tmp11) * (1 << -evenShift);
    } else {
        out[0] = Descale(tmp10 + tmp11, evenShift);
        out[4] = Descale(tmp10 - tmp11, evenShift);
    }
    const int32_t z1 = (tmp12 + tmp13) * k0541;
    out[2] = Descale(z1 + tmp13 * k0765, oddShift);
    out[6] = Descale(z1 - tmp12 * k1847, oddShift);

    int32_t a1 = tmp4 + tmp7, a2 = tmp5 + tmp6, a3 = tmp4 + tmp6, a4 = tmp5 + tmp7;
    const int32_t z5 = (a3 + a4) * k1175;
    const int32_t b4 = tmp4 * k0298, b5 = tmp5 * k2053, b6 = tmp6 * k3072, b7 = tmp7 * k1501;
    a1 *= -k0899;
    a2 *= -k2562;
    a3 = a3 * -k1961 + z5;
    a4 = a4 * -k0390 + z5;
    out[7] = Descale(b4 + a1 + a3, oddShift);
    out[5] = Descale(b5 + a2 + a4, oddShift);
    out[3] = Descale(b6 + a2 + a3, oddShift);
    out[1] = Descale(b7 + a1 + a4, oddShift);
}

// -1 means not yet decided, 0 the plain forms, 1 the SSE2 forms.
std::atomic<int> gUseSse2{-1};

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

bool H263UseSse2() {
    // Relaxed order is enough because the flag publishes no other data.
    int v = gUseSse2.load(std::memory_order_relaxed);
    if (v < 0) {
        v = GetCpuFeatureWord() ? 1 : 0;
        gUseSse2.store(v, std::memory_order_relaxed);
    }
    return v != 0;
}

void H263SetUseSse2(bool on) { gUseSse2.store(on ? 1 : 0, std::memory_order_relaxed); }

void H263InverseDctC(const int32_t* coef, int16_t* out, ptrdiff_t stride, int bias) {
    int32_t work[64];
    for (int c = 0; c < 8; ++c) {
        const int32_t* col = coef + c;
        // With only the first input set, InversePass would give (x * 8192 + 1024) >> 11, which is
        // exactly x * 4, so the shortcut changes no result.
        if ((col[8] | col[16] | col[24] | col[32] | col[40] | col[48] | col[56]) == 0) {
            const int32_t dc = col[0] * 4;
            for (int r = 0; r < 8; ++r) work[r * 8 + c] = dc;
            continue;
        }
        int32_t res[8];
        // A shift of 11 instead of 13 leaves two extra fraction bits in work, which the row pass
        // removes.
        InversePass(col, 8, res, 11);
        for (int r = 0; r < 8; ++r) work[r * 8 + c] = res[r];
    }
    for (int r = 0; r < 8; ++r) {
        const int32_t* row = work + r * 8;
        int16_t* o = out + r * stride;
        if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
            // This equals the full pass, since (x * 8192 + 2^17) >> 18 is (x + 16) >> 5. A lone DC
            // coefficient of 800 becomes 3200 after the columns and (3200 + 16) >> 5 = 100 here,
            // before the bias.
            const int16_t v = static_cast<int16_t>(((row[0] + 16) >> 5) + bias);
            for (int i = 0; i < 8; ++i) o[i] = v;
            continue;
        }
        int32_t res[8];
        // The 18 bits are 13 for the constants, 2 for the extra fraction bits and 3 for the factor
        // of 8 gained over the two passes.
        InversePass(row, 1, res, 18);
        for (int i = 0; i < 8; ++i) o[i] = static_cast<int16_t>(res[i] + bias);
    }
}

void H263ForwardDctC(const int16_t* in, int32_t* coef) {
    int32_t work[64];
    for (int r = 0; r < 8; ++r) {
        int32_t row[8];
        for (int i = 0; i < 8; ++i) row[i] = in[r * 8 + i];
        // Rows go first and keep two extra fraction bits: the plain terms are multiplied by 4, the
        // others lose 11 of their 13 bits. A flat row of 100 gives 800 * 4 = 3200 in its first
        // place.
        ForwardPass(row, 1, work + r * 8, -2, 11);
    }
    for (int c = 0; c < 8; ++c) {
        int32_t res[8];
        // Removes the two extra bits and a factor of 8. For a flat block of 100 the column sum is
        // 25600, and (25600 + 16) >> 5 = 800, eight times the mean.
        ForwardPass(work + c, 8, res, 5, 18);
        for (int r = 0; r < 8; ++r) coef[r * 8 + c] = res[r];
    }
}

void H263InverseDct(const int32_t* coef, int16_t* out, ptrdiff_t stride, int bias) {
    if (H263UseSse2()) H263InverseDctSse2(coef, out, stride, bias);
    else H263InverseDctC(coef, out, stride, bias);
}

void H263InverseDctFinal(const int32_t* coef, int16_t* out, ptrdiff_t stride) {
    if (H263UseSse2()) {
        H263InverseDctFinalSse2(coef, out, stride);
        return;
    }
    // The biased samples are written to out first and then finalised in place: a result of -10 is
    // stored as 246 and ends as 0, a result of 300 is stored as 556 and ends as 255.
    H263InverseDctC(coef, out, stride, 256);
    H263FinaliseArea(out, stride, 8, 8);
}

void H263ForwardDct(const int16_t* in, int32_t* coef) {
    if (H263UseSse2()) H263ForwardDctSse2(in, coef);
    else H263ForwardDctC(in, coef);
}

uint32_t H263Sad16C(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit) {
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y, a += strideA, b += strideB) {
        for (int x = 0; x < 16; ++x) sum += static_cast<uint32_t>(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
        // A return value below limit is therefore the complete sum, while one at or above it may
        // cover only some rows. A full sum is at most 65280, so a larger limit never stops early.
        if (sum >= limit) return sum;
    }
    return sum;
}

uint32_t H263Sad8C(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit) {
    uint32_t sum = 0;
    for (int y = 0; y < 8; ++y, a += strideA, b += strideB) {
        for (int x = 0; x < 8; ++x) sum += static_cast<uint32_t>(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
        if (sum >= limit) return sum;
    }
    return sum;
}

uint32_t H263BlockSum8C(const uint8_t* a, ptrdiff_t stride) {
    uint32_t sum = 0;
    for (int y = 0; y < 8; ++y, a += stride)
        for (int x = 0; x < 8; ++x) sum += a[x];
    return sum;
}

int H263DeblockStrength(int quantiser) {
    static const uint8_t kStrength[32] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 7,
                                          7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12};
    // Values outside the table are limited to its ends, so the index stays within 0..31.
    if (quantiser < 0) quantiser = 0;
    if (quantiser > 31) quantiser = 31;
    return kStrength[quantiser];
}

void H263DeblockEdgeC(int16_t* p, ptrdiff_t across, ptrdiff_t along, int strength) {
    if (strength == 0) return;
    for (int i = 0; i < 8; ++i, p += along) {
        const int a = p[-2 * across], b = p[-across], c = p[0], d = p[across];
        // dd estimates the step across the edge and truncates toward zero. With a = b = 100 and c
        // = d = 108 it is 24 / 8 = 3.
        const int dd = (a - 4 * b + 4 * c - d) / 8;
        const int ad = dd < 0 ? -dd : dd;
        // The correction m grows with the step up to strength, then falls back to 0 at twice the
        // strength, so large steps, likely real picture detail, stay. For strength 5, a step of 3
        // gives 3, a step of 7 gives 7 - 4 = 3, and a step of 12 gives 0.
        int ramp = 2 * (ad - strength);
        if (ramp < 0) ramp = 0;
        int m = ad - ramp;
        if (m < 0) m = 0;
        const int d1 = dd < 0 ? -m : m;
        const int half = m / 2;
        int d2 = (a - d) / 4;
        if (d2 > half) d2 = half;
        if (d2 < -half) d2 = -half;
        // The outer samples need no limiting: d2 has the sign of a - d and at most a quarter of
        // its size, so both stay between a and d. The example above with strength 5 ends as 101,
        // 103, 105, 107.
        p[-2 * across] = static_cast<int16_t>(a - d2);
        p[-across] = static_cast<int16_t>(Clamp255(b + d1));
        p[0] = static_cast<int16_t>(Clamp255(c - d1));
        p[across] = static_cast<int16_t>(d + d2);
    }
}

void H263DeblockEdge(int16_t* p, ptrdiff_t across, ptrdiff_t along, int strength) {
    if (H263UseSse2()) H263DeblockEdgeSse2(p, across, along, strength);
    else H263DeblockEdgeC(p, across, along, strength);
}

void H263FinaliseArea(int16_t* p, ptrdiff_t stride, int width, int height) {
    for (int y = 0; y < height; ++y, p += stride)
        for (int x = 0; x < width; ++x) p[x] = static_cast<int16_t>(Clamp255(p[x] - 256));
}

void H263FillBlock(int16_t* p, ptrdiff_t stride, int size, int value) {
    for (int y = 0; y < size; ++y, p += stride)
        for (int x = 0; x < size; ++x) p[x] = static_cast<int16_t>(value);
}

void H263CopyArea(int16_t* dst, ptrdiff_t dstStride, const int16_t* src, ptrdiff_t srcStride, int width,
                  int height) {
    for (int y = 0; y < height; ++y, dst += dstStride, src += srcStride)
        std::memcpy(dst, src, sizeof(int16_t) * static_cast<size_t>(width));
}

void H263CompensateBlock(int16_t* dst, ptrdiff_t dstStride, const int16_t* ref, ptrdiff_t refStride, int size,
                         int vx, int vy) {
    // The arithmetic shift floors and the low bit keeps the half: vx = -3 gives column -2 plus a
    // half, which is -1.5. A half step also reads one column or row beyond the block.
    const int16_t* r = ref + (vy >> 1) * refStride + (vx >> 1);
    const int fx = vx & 1, fy = vy & 1;
    for (int y = 0; y < size; ++y, dst += dstStride, r += refStride) {
        for (int x = 0; x < size; ++x) {
            int pred;
            if (fx && fy) pred = (r[x] + r[x + 1] + r[x + refStride] + r[x + refStride + 1] + 2) >> 2;
            else if (fx) pred = (r[x] + r[x + 1] + 1) >> 1;
            else if (fy) pred = (r[x] + r[x + refStride] + 1) >> 1;
            else pred = r[x];
            // dst holds the residual plus 256 while ref holds finished samples, so one subtraction
            // removes the bias: residual -5 is stored as 251, and with a prediction of 100 the
            // result is 95.
            dst[x] = static_cast<int16_t>(Clamp255(dst[x] + pred - 256));
        }
    }
}

template <typename T>
static void FillBorder(T* plane, ptrdiff_t stride, int width, int height) {
    for (int y = 1; y <= 32; ++y) {
        std::memcpy(plane - y * stride, plane, sizeof(T) * static_cast<size_t>(width));
        std::memcpy(plane + (height - 1 + y) * stride, plane + (height - 1) * stride,
                    sizeof(T) * static_cast<size_t>(width));
    }
    // This loop must follow the one above: it also covers the 32 new rows at top and bottom, whose
    // end samples then fill the corners. The stride must be at least width + 64 to keep the side
    // borders of neighbouring rows apart.
    for (int y = -32; y < height + 32; ++y) {
        T* row = plane + y * stride;
        const T left = row[0], right = row[width - 1];
        for (int x = 1; x <= 32; ++x) {
            row[-x] = left;
            row[width - 1 + x] = right;
        }
    }
}

void H263FillBorder16(int16_t* plane, ptrdiff_t stride, int width, int height) {
    FillBorder(plane, stride, width, height);
}

void H263FillBorder8(uint8_t* plane, ptrdiff_t stride, int width, int height) {
    FillBorder(plane, stride, width, height);
}

void H263PredictBlock8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* ref, ptrdiff_t refStride, int size, int vx,
                       int vy) {
    const uint8_t* r = ref + (vy >> 1) * refStride + (vx >> 1);
    const int fx = vx & 1, fy = vy & 1;
    for (int y = 0; y < size; ++y, dst += dstStride, r += refStride) {
        for (int x = 0; x < size; ++x) {
            int pred;
            if (fx && fy) pred = (r[x] + r[x + 1] + r[x + refStride] + r[x + refStride + 1] + 2) >> 2;
            else if (fx) pred = (r[x] + r[x + 1] + 1) >> 1;
            else if (fy) pred = (r[x] + r[x + refStride] + 1) >> 1;
            else pred = r[x];
            dst[x] = static_cast<uint8_t>(pred);
        }
    }
}

void H263HalfPixelPhases(const uint8_t* src, uint8_t* right, uint8_t* down, uint8_t* diagonal, ptrdiff_t stride,
                         int width, int height, int margin) {
    // Each output reads one sample further right or down, so with a 32-sample border margin may be
    // at most 31. The rounding matches H263PredictBlock8, so a phase can stand in for its
    // prediction.
    for (int y = -margin; y < height + margin; ++y) {
        const uint8_t* s = src + y * stride;
        const ptrdiff_t o = y * stride;
        for (int x = -margin; x < width + margin; ++x) {
            right[o + x] = static_cast<uint8_t>((s[x] + s[x + 1] + 1) >> 1);
            down[o + x] = static_cast<uint8_t>((s[x] + s[x + stride] + 1) >> 1);
            // Averages the four whole samples directly, as averaging two rounded averages could
            // differ: 0, 1, 0, 0 gives 0 here but 1 in two steps.
            diagonal[o + x] = static_cast<uint8_t>((s[x] + s[x + 1] + s[x + stride] + s[x + stride + 1] + 2) >> 2);
        }
    }
}

void H263AddResidual(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                     const int16_t* residual) {
    for (int y = 0; y < 8; ++y, dst += dstStride, pred += predStride, residual += 8)
        for (int x = 0; x < 8; ++x) dst[x] = static_cast<uint8_t>(Clamp255(pred[x] + residual[x]));
}

static inline int Median3(int a, int b, int c) {
    if (a > b) {
        const int t = a;
        a = b;
        b = t;
    }
    // a and b are in order by now, so limiting c to the range a..b yields the median.
    if (c <= a) return a;
    if (c >= b) return b;
    return c;
}

void H263PredictVector(const int32_t* vectors, int cols, int mbx, int mby, int block, int* px, int* py) {
    // Left, above and above-right candidates as (column offset, row offset, block).
    static const int8_t kCandidates[4][3][3] = {
        {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},
        {{0, 0, 0}, {0, -1, 3}, {1, -1, 2}},
        {{-1, 0, 3}, {0, 0, 0}, {0, 0, 1}},
        {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    };
    // Blocks 0 and 1 form the upper row of a macroblock, 2 and 3 the lower. Blocks 1 to 3 use
    // vectors of their own macroblock, so those of the earlier blocks must be stored before this
    // call.
    int cx[3], cy[3];
    bool inside[3];
    for (int k = 0; k < 3; ++k) {
        const int x = mbx + kCandidates[block][k][0];
        const int y = mby + kCandidates[block][k][1];
        inside[k] = x >= 0 && x < cols && y >= 0;
        if (inside[k]) {
            // Each macroblock takes eight integers. With cols = 11, block 0 of macroblock (2, 1)
            // finds its upper candidate at 2 * 8 + 2 * 2 = 20.
            const int32_t* v = vectors + (static_cast<ptrdiff_t>(y) * cols + x) * 8 + kCandidates[block][k][2] * 2;
            cx[k] = v[0];
            cy[k] = v[1];
        } else {
            cx[k] = cy[k] = 0;
        }
    }
    // In the top row both upper candidates take the left one's value.
    if (!inside[1] && !inside[2]) {
        cx[1] = cx[2] = cx[0];
        cy[1] = cy[2] = cy[0];
    }
    *px = Median3(cx[0], cx[1], cx[2]);
    *py = Median3(cy[0], cy[1], cy[2]);
}

int H263ChromaVector(int v) {
    const int a = v < 0 ? -v : v;
    // Works on the magnitude so that opposite vectors give opposite results. Halves that are not
    // exact or not even become odd, a half-sample position: 4 gives 2, while 5, 6 and 7 give 3.
    const int c = (a % 4 == 0) ? a / 2 : ((a / 2) | 1);
    return v < 0 ? -c : c;
}

int H263ChromaVectorFromSum(int sum) {
    static const uint8_t kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    const int a = sum < 0 ? -sum : sum;
    // Sixteen units of the sum make one whole chrominance sample, or 2 in half-sample units, and
    // the table rounds the rest: 20 gives 1 + 2 = 3. Four equal vectors give the same result as
    // H263ChromaVector does for one.
    const int c = kRound[a % 16] + (a / 16) * 2;
    return sum < 0 ? -c : c;
}

}  // namespace tvx
