/*
 * Portable scalar kernels for the pixel work of a block codec: inverse transforms, adding
 * residuals to a prediction, sub-pixel interpolation, block copies and edge smoothing, plus the
 * tables of function pointers that select them. A block's coefficients are dequantised into raster
 * order, transformed into an 8x8 residual, and added with clamping to mid-grey, to reference
 * pixels or to a prediction built by copying or filtering. The kernels keep no state of their own;
 * filtering borrows scratch memory from its caller. The tables are filled once, on first access
 * through any of the getters.
 */
#include "video/Vp6Kernels.h"

#include <cstdlib>
#include <mutex>

#include "video/Vp6Tables.h"

namespace tvx {

namespace {

// kCn is cos(n * pi / 16) scaled by 65536, so Mul's shift by 16 takes the scale out again; kC4 =
// 46341 is 0.7071.
constexpr int32_t kC1 = 64277, kC2 = 60547, kC3 = 54491, kC4 = 46341, kC5 = 36410, kC6 = 25080, kC7 = 12785;

// (x * c) >> 16 on a 32-bit product, wrapping as the reference arithmetic does.
inline int32_t Mul(int32_t c, int32_t x) {
    // Multiplying as unsigned makes overflow wrap instead of being undefined. The shift comes
    // after the cast back to signed, so it rounds down: Mul(kC4, -1) is -1, not 0.
    return static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(c)) >> 16;
}

// One 8-point pass; in[k * step] are the frequencies, out[k * step] the samples.
inline void Idct8(const int32_t* in, int32_t* out, int step) {
    // The whole input is loaded before the first write. With only x0 = 64 set, e and f are both 45
    // and so are the eight outputs.
    int32_t x0 = in[0], x1 = in[step], x2 = in[2 * step], x3 = in[3 * step];
    int32_t x4 = in[4 * step], x5 = in[5 * step], x6 = in[6 * step], x7 = in[7 * step];
    int32_t a = Mul(kC1, x1) + Mul(kC7, x7);
    int32_t b = Mul(kC7, x1) - Mul(kC1, x7);
    int32_t c = Mul(kC3, x3) + Mul(kC5, x5);
    int32_t d = Mul(kC3, x5) - Mul(kC5, x3);
    // The differences are taken before scaling. Because Mul drops the fraction, scaling each term
    // first could change the low bit of the result.
    int32_t ad = Mul(kC4, a - c);
    int32_t bd = Mul(kC4, b - d);
    int32_t cd = a + c;
    int32_t dd = b + d;
    int32_t e = Mul(kC4, x0 + x4);
    int32_t f = Mul(kC4, x0 - x4);
    int32_t g = Mul(kC2, x2) + Mul(kC6, x6);
    int32_t h = Mul(kC6, x2) - Mul(kC2, x6);
    int32_t ed = e - g;
    int32_t gd = e + g;
    int32_t add = f + ad;
    int32_t bdd = bd - h;
    int32_t fd = f - ad;
    int32_t hd = bd + h;
    out[0] = gd + cd;
    out[7 * step] = gd - cd;
    out[step] = add + hd;
    out[2 * step] = add - hd;
    out[3 * step] = ed + dd;
    out[4 * step] = ed - dd;
    out[5 * step] = fd + bdd;
    out[6 * step] = fd - bdd;
}

// Rows first, then columns, over coefficients that are already dequantised and in raster order.
// Skipping an all-zero row or column only saves time, since the full pass would also give zeros.
void TransformRaster(const int32_t* raster, int16_t* residual) {
    int32_t rows[64];
    for (int r = 0; r < 8; ++r) {
        const int32_t* in = raster + r * 8;
        int32_t* out = rows + r * 8;
        bool zero = true;
        for (int k = 0; k < 8; ++k) zero = zero && in[k] == 0;
        if (zero) {
            for (int k = 0; k < 8; ++k) out[k] = 0;
            continue;
        }
        Idct8(in, out, 1);
        // Row results wrap to 16 bits before the columns read them; keeping the wider values would
        // change the output for extreme coefficients.
        for (int k = 0; k < 8; ++k) out[k] = static_cast<int16_t>(out[k]);
    }
    for (int col = 0; col < 8; ++col) {
        bool zero = true;
        for (int k = 0; k < 8; ++k) zero = zero && rows[k * 8 + col] == 0;
        if (zero) {
            for (int k = 0; k < 8; ++k) residual[k * 8 + col] = 0;
            continue;
        }
        int32_t out[64];
        Idct8(rows + col, out + col, 8);
        // The column pass takes out the remaining scale of 16, and adding 8 first rounds to
        // nearest.
        for (int k = 0; k < 8; ++k) residual[k * 8 + col] = static_cast<int16_t>((out[k * 8 + col] + 8) >> 4);
    }
}

Vp6KernelSlots MakePlain() {
    Vp6KernelSlots s{};
    // Entry i suits a block whose nonzero coefficients all lie in the first i zigzag positions:
    // entries 0 and 1 read one coefficient, 2 to 10 read ten, and 11 to 64 read the whole block.
    for (int i = 0; i < 65; ++i)
        s.transform[i] = i <= 1 ? InverseTransformDc : i <= 10 ? InverseTransform10 : InverseTransformFull;
    s.reconstructIntra = ReconstructIntra;
    s.reconstructCopy = ReconstructCopy;
    s.reconstructPredicted = ReconstructPredicted;
    s.copyBlockToPrediction = CopyBlockToPrediction;
    s.copyBlock8 = CopyBlock8;
    s.copyBlock12 = CopyBlock12;
    s.filterPrediction = FilterPrediction;
    s.loopFilterVerticalEdge = LoopFilterVerticalEdge;
    s.loopFilterHorizontalEdge = LoopFilterHorizontalEdge;
    // An empty function rather than null, so the slot can be called without a test.
    s.resetProcessorState = [] {};
    return s;
}

Vp6KernelSlots g_plain;
Vp6KernelSlots g_vector;
Vp6KernelSlots g_slots;
std::once_flag g_installed;

}  // namespace

void Vp6InstallVectorKernels(Vp6KernelSlots* slots);

void Vp6InstallKernels() {
    // Threads that arrive during the first call wait until the three tables are complete.
    std::call_once(g_installed, [] {
        g_plain = MakePlain();
        // Starting from the plain table leaves a working kernel in each slot that the vector
        // installer does not replace.
        g_vector = g_plain;
        // Every x86-64 processor has SSE2.
        Vp6InstallVectorKernels(&g_vector);
        g_slots = g_vector;
    });
}

// Each getter installs first, so callers need no set-up call, and the returned reference stays
// valid for the life of the program.
const Vp6KernelSlots& Vp6Kernels() {
    Vp6InstallKernels();
    return g_slots;
}
const Vp6KernelSlots& Vp6PlainKernels() {
    Vp6InstallKernels();
    return g_plain;
}
const Vp6KernelSlots& Vp6VectorKernels() {
    Vp6InstallKernels();
    return g_vector;
}

uint8_t Vp6Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Coefficients and dequant factors are both indexed by zigzag position; the table maps that
// position to its raster place.
void InverseTransformFull(const int16_t* coefficients, const int16_t* dequant, int16_t* residual) {
    int32_t raster[64];
    for (int k = 0; k < 64; ++k)
        raster[kVp6Zigzag[k]] = static_cast<int32_t>(coefficients[k]) * static_cast<int32_t>(dequant[k]);
    TransformRaster(raster, residual);
}

void InverseTransform10(const int16_t* coefficients, const int16_t* dequant, int16_t* residual) {
    // Cleared because only ten places are written below; coefficients from position 10 on are
    // ignored.
    int32_t raster[64] = {};
    for (int k = 0; k < 10; ++k)
        raster[kVp6Zigzag[k]] = static_cast<int32_t>(coefficients[k]) * static_cast<int32_t>(dequant[k]);
    TransformRaster(raster, residual);
}

// A lone DC value gives a flat block, so one rounded value fills it: a product of 100 gives (100 +
// 15) >> 5 = 3.
void InverseTransformDc(const int16_t* coefficients, const int16_t* dequant, int16_t* residual) {
    int16_t v = static_cast<int16_t>((static_cast<int32_t>(coefficients[0]) * dequant[0] + 15) >> 5);
    for (int k = 0; k < 64; ++k) residual[k] = v;
}

// Without a reference the residual is centred on 128: 0 becomes 128, and -200 clamps to 0.
void ReconstructIntra(uint8_t* destination, const int16_t* residual, int stride) {
    for (int y = 0; y < 8; ++y, destination += stride, residual += 8)
        for (int x = 0; x < 8; ++x) destination[x] = Vp6Clamp255(residual[x] + 128);
}

// Reference and destination share one stride, while the residual is packed eight to a row.
void ReconstructCopy(uint8_t* destination, const uint8_t* reference, const int16_t* residual, int stride) {
    for (int y = 0; y < 8; ++y, destination += stride, reference += stride, residual += 8)
        for (int x = 0; x < 8; ++x) destination[x] = Vp6Clamp255(reference[x] + residual[x]);
}

void ReconstructPredicted(const int16_t* prediction, const int16_t* residual, uint8_t* destination, int stride) {
    for (int y = 0; y < 8; ++y, destination += stride, residual += 8, prediction += 8)
        for (int x = 0; x < 8; ++x) destination[x] = Vp6Clamp255(prediction[x] + residual[x]);
}

void CopyBlockToPrediction(const uint8_t* source, int16_t* prediction, int stride) {
    for (int y = 0; y < 8; ++y, source += stride, prediction += 8)
        for (int x = 0; x < 8; ++x) prediction[x] = source[x];
}

void CopyBlock8(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride) {
    for (int y = 0; y < 8; ++y, source += sourceStride, destination += destinationStride)
        for (int x = 0; x < 8; ++x) destination[x] = source[x];
}

void CopyBlock12(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride) {
    for (int y = 0; y < 12; ++y, source += sourceStride, destination += destinationStride)
        for (int x = 0; x < 12; ++x) destination[x] = source[x];
}

// The distance between the two pointers selects the filter: 1 is horizontal, stride is vertical,
// and stride - 1 or stride + 1 is both. Bicubic reads one pixel before and two after the block
// along each filtered axis, so the source needs that margin. Scratch is used only in the two-axis
// case and must hold 88 values for bicubic, 72 for bilinear.
void FilterPrediction(const uint8_t* source, const uint8_t* second, int16_t* prediction, int stride, int fx, int fy,
                      bool bicubic, int filterSet, int32_t* scratch) {
    std::ptrdiff_t d = second > source ? second - source : source - second;
    const uint8_t* base = second < source ? second : source;
    const int16_t* hx = kVp6BicubicTaps[filterSet][fx & 7];
    const int16_t* hy = kVp6BicubicTaps[filterSet][fy & 7];
    // fx and fy count eighths of a pixel and the weights sum to 128. With fx = 2 they are 96 and
    // 32, so pixels 100 and 120 give 105.
    int bx0 = 128 - 16 * fx, bx1 = 16 * fx, by0 = 128 - 16 * fy, by1 = 16 * fy;
    if (d == 1) {
        for (int y = 0; y < 8; ++y, base += stride, prediction += 8)
            for (int x = 0; x < 8; ++x) {
                if (bicubic)
                    prediction[x] = Vp6Clamp255((base[x - 1] * hx[0] + base[x] * hx[1] + base[x + 1] * hx[2] +
                                                 base[x + 2] * hx[3] + 64) >> 7);
                else
                    prediction[x] = static_cast<int16_t>((base[x] * bx0 + base[x + 1] * bx1 + 64) >> 7);
            }
        return;
    }
    if (d == stride) {
        for (int y = 0; y < 8; ++y, base += stride, prediction += 8)
            for (int x = 0; x < 8; ++x) {
                if (bicubic)
                    prediction[x] = Vp6Clamp255((base[x - stride] * hy[0] + base[x] * hy[1] + base[x + stride] * hy[2] +
                                                 base[x + 2 * stride] * hy[3] + 64) >> 7);
                else
                    prediction[x] = static_cast<int16_t>((base[x] * by0 + base[x + stride] * by1 + 64) >> 7);
            }
        return;
    }
    // Any other distance, including equal pointers, leaves the prediction unwritten.
    if (d != stride - 1 && d != stride + 1) return;
    // Here the pointers are the top-right and bottom-left corners of a 2x2 group, so the top-left
    // lies one pixel before the lower address. At stride + 1 the lower address is already the
    // top-left.
    if (d == stride - 1) base -= 1;
    if (!bicubic) {
        // Nine rows, because the vertical pass blends each row with the one below.
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint8_t* p = base + y * stride + x;
                scratch[y * 8 + x] = (p[0] * bx0 + p[1] * bx1 + 64) >> 7;
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                prediction[y * 8 + x] =
                    static_cast<int16_t>((scratch[y * 8 + x] * by0 + scratch[(y + 1) * 8 + x] * by1 + 64) >> 7);
        return;
    }
    // Eleven rows, from one above the block to two below it. They are rounded and clamped to 8
    // bits before the vertical pass, which affects the final pixels.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = base + (y - 1) * stride + x;
            scratch[y * 8 + x] = Vp6Clamp255((p[-1] * hx[0] + p[0] * hx[1] + p[1] * hx[2] + p[2] * hx[3] + 64) >> 7);
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Scratch row 0 is the row above the block, hence y + 1; at y = 7, t[16] reaches row
            // 10, the last one.
            const int32_t* t = scratch + (y + 1) * 8 + x;
            prediction[y * 8 + x] = Vp6Clamp255((t[-8] * hy[0] + t[0] * hy[1] + t[8] * hy[2] + t[16] * hy[3] + 64) >> 7);
        }
}

// Small corrections pass unchanged, larger ones fade out, and those of 2t or more vanish, so
// strong picture edges survive. With t = 10, 6 stays 6, 14 becomes 6, -14 becomes -6 and 25
// becomes 0. A threshold of 0 turns the filter off.
int Vp6BoundedCorrection(int v, int t) {
    int a = std::abs(v);
    if (a >= 2 * t) return 0;
    if (a <= t) return v;
    return v < 0 ? -(2 * t - a) : 2 * t - a;
}

namespace {
// p is the first pixel past the edge and step crosses it. Pixels 100, 100 | 108, 108 give v = 20
// >> 3 = 2, so with t = 4 the middle pair becomes 102 and 106. The outer two are only read.
inline void FilterAcross(uint8_t* p, std::ptrdiff_t step, int t) {
    int v = (p[-2 * step] - p[step] + 3 * (p[0] - p[-step]) + 4) >> 3;
    int c = Vp6BoundedCorrection(v, t);
    p[-step] = Vp6Clamp255(p[-step] + c);
    p[0] = Vp6Clamp255(p[0] - c);
}
}  // namespace

// pixel is the top pixel just right of the edge; two pixels to its left and one to its right must
// be readable on each of the 12 rows.
void LoopFilterVerticalEdge(int quantiser, uint8_t* pixel, int stride) {
    int t = kVp6LoopFilterThreshold[quantiser & 63];
    for (int y = 0; y < 12; ++y, pixel += stride) FilterAcross(pixel, 1, t);
}

// The same filter turned: stepping by stride crosses the edge, with pixel in the first row below
// it.
void LoopFilterHorizontalEdge(int quantiser, uint8_t* pixel, int stride) {
    int t = kVp6LoopFilterThreshold[quantiser & 63];
    for (int x = 0; x < 12; ++x) FilterAcross(pixel + x, stride, t);
}

}  // namespace tvx
