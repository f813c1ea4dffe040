// Block kernels of the H.263-style codec against analytic references, and their SSE2 forms against the
// plain forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "video/CodecHelperThread.h"
#include "video/H263Decoder.h"
#include "video/H263Kernels.h"

namespace tvx {
namespace {

// The orthonormal 8 x 8 DCT in double precision (its DC is 8 x the block mean), done separably with the
// basis c[u][x] = C(u) / 2 x cos((2x + 1) u pi / 16).
struct Basis {
    double c[8][8];
    // For u = 0 each factor is about 0.3536, and the product of two is 0.125. Summed over 64 equal
    // samples that gives 8 times the sample, the DC scale the kernels are held to.
    Basis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) c[u][x] = (u ? 1.0 : std::sqrt(0.5)) / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
    }
};
const Basis kBasis;

// Transforms the rows into tmp, then the columns of tmp into out. Input is fully read before out
// is written, so the two may be the same array.
void ReferenceForward(const double* in, double* out) {
    double tmp[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += kBasis.c[u][x] * in[y * 8 + x];
            tmp[y * 8 + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += kBasis.c[v][y] * tmp[y * 8 + u];
            out[v * 8 + u] = s;
        }
}

// Because the basis is orthonormal, the inverse uses the same table with the sum taken over
// frequencies instead of samples. No extra scale factor is needed.
void ReferenceInverse(const double* in, double* out) {
    double tmp[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += kBasis.c[u][x] * in[v * 8 + u];
            tmp[v * 8 + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += kBasis.c[v][y] * tmp[v * 8 + x];
            out[y * 8 + x] = s;
        }
}

// The accuracy test of IEEE 1180-1990, with its own random generator.
struct Ieee1180Random {
    long randx = 1;
    long Next(long low, long high) {
        // The mask keeps the state to 32 bits where long is wider. The product then stays below
        // about 4.8e18, which fits a 64-bit long.
        randx = (randx * 1103515245L + 12345L) & 0xffffffffL;
        const long i = randx & 0x7ffffffeL;
        // The mask above leaves i below 2147483647, so the fraction is less than 1 and the result
        // cannot pass 'high'. For -5..5 the factor is 11, x lies in 0 up to but not including 11,
        // and the result is -5 to 5.
        const double x = static_cast<double>(i) / 2147483647.0 * static_cast<double>(high - low + 1);
        return low + static_cast<long>(x);
    }
};

TEST(H263Kernels, InverseDctMeetsIeee1180) {
    struct Range {
        long low, high;
    };
    const Range ranges[] = {{-256, 255}, {-5, 5}, {-300, 300}};
    for (const Range& range : ranges) {
        for (int sign : {1, -1}) {
            SCOPED_TRACE(testing::Message() << "range " << range.low << ".." << range.high << " sign " << sign);
            // A fresh generator for each run starts from the same state, so the run with sign -1
            // sees exactly the negated blocks of the run with sign 1.
            Ieee1180Random rng;
            double sumError[64] = {}, sumSquared[64] = {};
            int peak = 0;
            const int kBlocks = 10000;
            for (int n = 0; n < kBlocks; ++n) {
                double block[64], freq[64];
                for (int i = 0; i < 64; ++i) block[i] = static_cast<double>(rng.Next(range.low, range.high) * sign);
                ReferenceForward(block, freq);
                int32_t coef[64];
                double coefD[64];
                for (int i = 0; i < 64; ++i) {
                    // Coefficients are rounded and limited to 12 bits before either inverse sees
                    // them. Both get the same integers, so rounding in the forward step does not
                    // count as an error of the kernel.
                    long c = std::lround(freq[i]);
                    c = c < -2048 ? -2048 : (c > 2047 ? 2047 : c);
                    coef[i] = static_cast<int32_t>(c);
                    coefD[i] = static_cast<double>(c);
                }
                double ref[64];
                ReferenceInverse(coefD, ref);
                int16_t out[64];
                H263InverseDctC(coef, out, 8, 0);
                for (int i = 0; i < 64; ++i) {
                    long r = std::lround(ref[i]);
                    // Reference and output are both limited to -256..255 before they are compared,
                    // so a difference beyond that range is not counted.
                    r = r < -256 ? -256 : (r > 255 ? 255 : r);
                    int o = out[i] < -256 ? -256 : (out[i] > 255 ? 255 : out[i]);
                    const int e = o - static_cast<int>(r);
                    peak = std::max(peak, std::abs(e));
                    sumError[i] += e;
                    sumSquared[i] += e * e;
                }
            }
            double totalError = 0, totalSquared = 0, worstMse = 0, worstMean = 0;
            // Errors are gathered for each of the 64 positions as well as overall, so that a bias
            // at one position cannot hide in the average.
            for (int i = 0; i < 64; ++i) {
                totalError += sumError[i];
                totalSquared += sumSquared[i];
                worstMse = std::max(worstMse, sumSquared[i] / kBlocks);
                worstMean = std::max(worstMean, std::fabs(sumError[i]) / kBlocks);
            }
            // With a peak error of 1, the squared sums simply count the samples that are off. The
            // limits then allow 600 wrong values in 10000 at one position, and 12800 in the 640000
            // of a whole run. The net error may reach 150 at a position and 960 overall.
            EXPECT_LE(peak, 1);
            EXPECT_LE(worstMse, 0.06);
            EXPECT_LE(totalSquared / (64.0 * kBlocks), 0.02);
            EXPECT_LE(worstMean, 0.015);
            EXPECT_LE(std::fabs(totalError) / (64.0 * kBlocks), 0.0015);
        }
    }
}

TEST(H263Kernels, ForwardDctIsWithinOneOfTheExactTransform) {
    std::mt19937 rng(5);
    int worst = 0;
    for (int n = 0; n < 4000; ++n) {
        // Samples 0..255 (intra blocks) and residuals -255..255 (inter blocks), some smooth, some sharp.
        const bool residual = n & 1;
        int16_t in[64];
        double inD[64], exact[64];
        for (int i = 0; i < 64; ++i) {
            // Over four cases n gives random samples, random residuals, a ramp, and a ramp less
            // random values. The ramp peaks at 7 * 30 + 7 * 3 = 231, so samples stay within 0..255
            // and residuals within -255..255.
            int v = (n % 4 < 2) ? static_cast<int>(rng() % 256) : (i % 8) * 30 + (i / 8) * 3;
            if (residual) v = v - static_cast<int>(rng() % 256);
            in[i] = static_cast<int16_t>(v);
            inD[i] = v;
        }
        ReferenceForward(inD, exact);
        int32_t coef[64];
        H263ForwardDctC(in, coef);
        for (int i = 0; i < 64; ++i) worst = std::max(worst, static_cast<int>(std::labs(coef[i] - std::lround(exact[i]))));
    }
    EXPECT_LE(worst, 1);
}

TEST(H263Kernels, InverseDctShortcutsMatchTheFullTransform) {
    // A DC-only block gives its level everywhere; the bias is added to every sample.
    int32_t coef[64] = {};
    // The DC is eight times the block mean, so 800 stands for 100 in each sample, and the bias of
    // 256 makes it 356.
    coef[0] = 100 * 8;
    int16_t out[64];
    H263InverseDctC(coef, out, 8, 256);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 356);
}

// Samples a, b, c and d lie in a line across the edge, which runs between b and c. The second four
// are the same places after filtering.
struct EdgeCase {
    int a, b, c, d, strength;
    int fa, fb, fc, fd;
};

TEST(H263Kernels, DeblockingSampleFilterExamples) {
    // The first case, by the formula in ModelDeblock: (0 - 0 + 40 - 10) / 8 = 3, below the
    // strength of 12, so b and c move by 3 to 3 and 7. The outer pair moves by at most 3 / 2 = 1,
    // to 1 and 9. At strength 1 the correction is 3 - 2 * (3 - 1), which is below 0, and nothing
    // changes.
    const EdgeCase cases[] = {
        {0, 0, 10, 10, 12, 1, 3, 7, 9},      // a step, smoothed
        {0, 0, 10, 10, 1, 0, 0, 10, 10},     // a real edge at a low strength
        {0, 0, 10, 10, 0, 0, 0, 10, 10},     // strength 0
        {77, 77, 77, 77, 12, 77, 77, 77, 77},  // flat
        {10, 10, 0, 0, 12, 9, 7, 3, 1},      // the mirror image
        {0, 0, 60, 60, 12, 1, 2, 58, 59},    // a large step: the ramp leaves a small correction
    };
    for (bool sse2 : {false, true}) {
        for (const EdgeCase& e : cases) {
            SCOPED_TRACE(testing::Message() << e.a << " " << e.b << " " << e.c << " " << e.d << " s" << e.strength
                                            << (sse2 ? " sse2" : " c"));
            // Eight positions across a horizontal edge (rows), then across a vertical one (columns).
            for (int vertical = 0; vertical < 2; ++vertical) {
                int16_t area[8 * 8];
                // 'across' steps over the edge and 'along' follows it, so swapping the two strides
                // turns a horizontal edge into a vertical one. The kernel takes a pointer to the
                // first sample past the edge, hence the offset of two.
                const ptrdiff_t across = vertical ? 1 : 8, along = vertical ? 8 : 1;
                int16_t* p = area + 2 * across;
                for (int i = 0; i < 8; ++i) {
                    p[i * along - 2 * across] = static_cast<int16_t>(e.a);
                    p[i * along - across] = static_cast<int16_t>(e.b);
                    p[i * along] = static_cast<int16_t>(e.c);
                    p[i * along + across] = static_cast<int16_t>(e.d);
                }
                if (sse2) H263DeblockEdgeSse2(p, across, along, e.strength);
                else H263DeblockEdgeC(p, across, along, e.strength);
                for (int i = 0; i < 8; ++i) {
                    EXPECT_EQ(p[i * along - 2 * across], e.fa);
                    EXPECT_EQ(p[i * along - across], e.fb);
                    EXPECT_EQ(p[i * along], e.fc);
                    EXPECT_EQ(p[i * along + across], e.fd);
                }
            }
        }
    }
}

TEST(H263Kernels, Sse2FormsGiveThePlainResults) {
    std::mt19937 rng(9);
    std::vector<uint8_t> a(64 * 64), b(64 * 64);
    for (int n = 0; n < 2000; ++n) {
        for (auto& v : a) v = static_cast<uint8_t>(rng());
        // The sum wraps modulo 256, so b is within 4 of a except near 0 and 255, where a few
        // differences become very large.
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(a[i] + (rng() % 9) - 4);
        const int ox = static_cast<int>(rng() % 40), oy = static_cast<int>(rng() % 40);
        // A 16 x 16 sum is at most 256 * 255 = 65280, so 0x20000 can never be reached. The other
        // limits lie below 4000, where sums can pass them, and the two forms must return equal
        // values there too.
        const uint32_t limit = (n % 3 == 0) ? 0x20000 : rng() % 4000;
        // The offsets keep both blocks inside the 64 x 64 arrays: pa starts at row 39 and column
        // 39 at most, pb at row 47 and column 40 at most, and each spans 16.
        const uint8_t* pa = a.data() + oy * 64 + ox;
        const uint8_t* pb = b.data() + (63 - oy - 16) * 64 + (40 - ox);
        EXPECT_EQ(H263Sad16Sse2(pa, 64, pb, 64, limit), H263Sad16C(pa, 64, pb, 64, limit));
        EXPECT_EQ(H263Sad8Sse2(pa, 64, pb, 64, limit), H263Sad8C(pa, 64, pb, 64, limit));
        EXPECT_EQ(H263BlockSum8Sse2(pa, 64), H263BlockSum8C(pa, 64));
    }
    for (int n = 0; n < 20000; ++n) {
        // Coefficients as decoders meet them (sparse, small), dense ones, and the extremes.
        int32_t coef[64] = {};
        // Kind 0 leaves about seven in eight coefficients zero, and kind 1 is dense over the same
        // -50..49. Kind 2 spans -300..299, and kind 3 the full -2048..2047.
        const int kind = n % 4;
        for (int i = 0; i < 64; ++i) {
            if (kind == 0 && rng() % 8) continue;
            const int span = kind == 3 ? 4096 : (kind == 2 ? 600 : 100);
            coef[i] = static_cast<int32_t>(rng() % span) - span / 2;
        }
        if (kind == 3 && n % 8 == 3)
            for (int i = 0; i < 64; ++i) coef[i] = (i % 3) ? 2047 : -2048;
        // A stride of 12 leaves four unused columns in each row. They are never set, so the
        // comparisons take 16 bytes, or eight samples, row by row.
        int16_t c[8 * 12], v[8 * 12];
        const int bias = (n & 1) ? 256 : 0;
        H263InverseDctC(coef, c, 12, bias);
        H263InverseDctSse2(coef, v, 12, bias);
        for (int r = 0; r < 8; ++r) ASSERT_EQ(std::memcmp(c + r * 12, v + r * 12, 16), 0) << "inverse, case " << n;
        // The SSE2 form does in one call what the plain code does in two, the inverse with a bias
        // of 256 and then the finishing step, so the reference has to run both.
        H263InverseDctC(coef, c, 12, 256);
        H263FinaliseArea(c, 12, 8, 8);
        H263InverseDctFinalSse2(coef, v, 12);
        for (int r = 0; r < 8; ++r) ASSERT_EQ(std::memcmp(c + r * 12, v + r * 12, 16), 0) << "finished, case " << n;
        int16_t samples[64];
        // Kind 3 feeds the forward transform the whole 16-bit range, far beyond real residuals, so
        // the two forms must agree on extreme values as well.
        for (int i = 0; i < 64; ++i)
            samples[i] = static_cast<int16_t>(kind == 3 ? static_cast<int>(rng() % 65536) - 32768
                                                        : static_cast<int>(rng() % 511) - 255);
        int32_t f1[64], f2[64];
        H263ForwardDctC(samples, f1);
        H263ForwardDctSse2(samples, f2);
        ASSERT_EQ(std::memcmp(f1, f2, sizeof(f1)), 0) << "forward, case " << n;
    }
    for (int n = 0; n < 4000; ++n) {
        int16_t area1[16 * 16], area2[16 * 16];
        const int base = static_cast<int>(rng() % 256);
        for (int i = 0; i < 256; ++i) {
            int v = base + static_cast<int>(rng() % 41) - 20;
            if (n % 5 == 0) v = static_cast<int>(rng() % 256);
            area1[i] = area2[i] = static_cast<int16_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        const int strength = static_cast<int>(rng() % 13);
        const bool vertical = n & 1;
        const ptrdiff_t across = vertical ? 1 : 16, along = vertical ? 16 : 1;
        // The whole area is compared afterwards, so a form that writes outside the four samples
        // across its edge is caught too.
        H263DeblockEdgeC(area1 + 4 * 16 + 4, across, along, strength);
        H263DeblockEdgeSse2(area2 + 4 * 16 + 4, across, along, strength);
        ASSERT_EQ(std::memcmp(area1, area2, sizeof(area1)), 0) << "case " << n;
    }
}

// A small model of the frame filter: each edge of the 8 x 8 grid filtered sample by sample, rows first.
void ModelDeblock(std::vector<int>& y, std::vector<int>& u, std::vector<int>& v, int w16, int h16,
                  const std::vector<int32_t>& q) {
    const int cols = w16 / 16;
    // The correction grows with the step up to the strength, then falls back to 0 at twice the
    // strength, which spares real edges. For 0, 0, 60, 60 at 12, dd is 180 / 8 = 22 and m is 22 -
    // 2 * (22 - 12) = 2, giving 1, 2, 58, 59. The outer samples need no clamp, since d2 moves them
    // towards each other by at most a quarter of their difference.
    auto filter = [](int* s0, int* s1, int* s2, int* s3, int strength) {
        if (!strength) return;
        const int a = *s0, b = *s1, c = *s2, d = *s3;
        const int dd = (a - 4 * b + 4 * c - d) / 8;
        const int m = std::max(0, std::abs(dd) - std::max(0, 2 * (std::abs(dd) - strength)));
        const int d1 = dd < 0 ? -m : m;
        const int d2 = std::clamp((a - d) / 4, -(m / 2), m / 2);
        *s0 = a - d2;
        *s1 = std::clamp(b + d1, 0, 255);
        *s2 = std::clamp(c - d1, 0, 255);
        *s3 = d + d2;
    };
    auto strength = [&](int mb) { return H263DeblockStrength(q[mb]); };
    // Across horizontal edges: an inner edge takes its macroblock's strength, a boundary the one below.
    for (int e = 8; e < h16; e += 8)
        for (int x = 0; x < w16; ++x) {
            const int mb = (e / 16) * cols + x / 16;  // inner edge: its own row; boundary: the row below
            int* s = &y[static_cast<size_t>(e) * w16 + x];
            filter(s - 2 * w16, s - w16, s, s + w16, strength(mb));
        }
    // A chroma macroblock is 8 x 8, so each edge on this grid is a macroblock boundary and takes
    // the strength of the one below. A picture one macroblock high has no such edge.
    for (int e = 8; e < h16 / 2; e += 8)
        for (int x = 0; x < w16 / 2; ++x) {
            const int mb = (e / 8) * cols + x / 8;
            for (auto* plane : {&u, &v}) {
                int* s = &(*plane)[static_cast<size_t>(e) * (w16 / 2) + x];
                filter(s - w16, s - w16 / 2, s, s + w16 / 2, strength(mb));
            }
        }
    // Vertical edges come second because they work on samples the first pass has already changed;
    // swapping the passes would give another picture. A boundary takes the strength of the
    // macroblock to its right.
    for (int e = 8; e < w16; e += 8)
        for (int r = 0; r < h16; ++r) {
            const int mb = (r / 16) * cols + e / 16;
            int* s = &y[static_cast<size_t>(r) * w16 + e];
            filter(s - 2, s - 1, s, s + 1, strength(mb));
        }
    for (int e = 8; e < w16 / 2; e += 8)
        for (int r = 0; r < h16 / 2; ++r) {
            const int mb = (r / 8) * cols + e / 8;
            for (auto* plane : {&u, &v}) {
                int* s = &(*plane)[static_cast<size_t>(r) * (w16 / 2) + e];
                filter(s - 2, s - 1, s, s + 1, strength(mb));
            }
        }
}

// Holds three planes, each with a border of 32 samples on every side. For 320 x 240 the luma
// stride is 384 with 304 rows. The frame points into the storage of 'block', so a copied TestFrame
// would still point at the samples of its source.
struct TestFrame {
    int w16, h16;
    ptrdiff_t ys, cs;
    std::vector<int16_t> block[3];
    H263Frame frame;
    TestFrame(int w, int h) : w16(w), h16(h), ys(w + 64), cs(w / 2 + 64) {
        for (int c = 0; c < 3; ++c) {
            const ptrdiff_t s = c ? cs : ys;
            block[c].assign(static_cast<size_t>(s) * ((c ? h / 2 : h) + 64), 0);
            frame.plane[c] = block[c].data() + 32 * s + 32;
        }
    }
    int16_t& At(int c, int x, int y) { return frame.plane[c][y * (c ? cs : ys) + x]; }
};

void FillBlocky(TestFrame& f, std::mt19937& rng) {
    for (int c = 0; c < 3; ++c) {
        const int w = c ? f.w16 / 2 : f.w16, h = c ? f.h16 / 2 : f.h16;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Flat 8 x 8 blocks with a little noise: every edge is a step the filter works on.
                const int base = ((x / 8) * 37 + (y / 8) * 91 + c * 13) % 200 + 20;
                // The base is 20 to 219 and the noise -3 to 3, so samples stay within 17..222 and
                // need no clamp.
                f.At(c, x, y) = static_cast<int16_t>(base + static_cast<int>(rng() % 7) - 3);
            }
    }
}

TEST(H263Kernels, FrameFilterFollowsTheModel) {
    std::mt19937 rng(3);
    struct Size {
        int w16, h16;
    };
    // 16x16 has inner luma edges and no chroma edge at all. 64x16 adds vertical boundaries without
    // horizontal ones, and the last two sizes have both.
    for (const Size size : {Size{16, 16}, Size{64, 16}, Size{48, 64}, Size{112, 64}}) {
        SCOPED_TRACE(testing::Message() << size.w16 << "x" << size.h16);
        TestFrame src(size.w16, size.h16), dst(size.w16, size.h16);
        FillBlocky(src, rng);
        const int mbs = (size.w16 / 16) * (size.h16 / 16);
        std::vector<int32_t> q(static_cast<size_t>(mbs));
        for (auto& v : q) v = static_cast<int32_t>(rng() % 32);
        q[0] = 0;  // a macroblock whose quantiser was never recorded is not filtered
        std::vector<int> model[3];
        for (int c = 0; c < 3; ++c) {
            const int w = c ? size.w16 / 2 : size.w16, h = c ? size.h16 / 2 : size.h16;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) model[c].push_back(src.At(c, x, y));
        }
        ModelDeblock(model[0], model[1], model[2], size.w16, size.h16, q);
        for (bool sse2 : {false, true}) {
            // The SSE2 switch is shared by the whole program, so it is put back after each call
            // for the sake of other tests.
            const bool saved = H263UseSse2();
            H263SetUseSse2(sse2);
            H263Decoder::DeblockFrame(src.frame, dst.frame, src.ys, src.cs, size.w16, size.h16, q.data());
            H263SetUseSse2(saved);
            for (int c = 0; c < 3; ++c) {
                const int w = c ? size.w16 / 2 : size.w16, h = c ? size.h16 / 2 : size.h16;
                int mismatches = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) mismatches += dst.At(c, x, y) != model[c][static_cast<size_t>(y) * w + x];
                EXPECT_EQ(mismatches, 0) << "plane " << c << (sse2 ? " sse2" : " c");
            }
        }
    }
}

TEST(H263Kernels, SingleMacroblockRowFiltersOnlyItsInnerEdge) {
    // Stripes that change only down the picture: vertical edges have nothing to do.
    TestFrame f(64, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) f.At(0, x, y) = static_cast<int16_t>(y < 8 ? 40 : 60);
    for (int c = 1; c < 3; ++c)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x) f.At(c, x, y) = static_cast<int16_t>(y < 4 ? 40 : 60);
    std::vector<int32_t> q(4, 31);
    // Source and target are the same frame here, so this also covers filtering in place.
    H263Decoder::DeblockFrame(f.frame, f.frame, f.ys, f.cs, 64, 16, q.data());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            const int before = y < 8 ? 40 : 60;
            // The edge at row 8 may change two rows on each side, 6 to 9. The step gives (40 - 160
            // + 240 - 60) / 8 = 7, so the strength for quantiser 31 must be at least 5 for the
            // outer rows to move as well.
            if (y < 6 || y > 9) EXPECT_EQ(f.At(0, x, y), before) << x << "," << y;
            else EXPECT_NE(f.At(0, x, y), before) << x << "," << y;
        }
    // The chroma step lies at row 4, off the 8-sample grid, and a plane of 8 rows has no
    // horizontal edge to filter, so nothing may change.
    for (int c = 1; c < 3; ++c)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x) EXPECT_EQ(f.At(c, x, y), y < 4 ? 40 : 60);
}

TEST(H263Kernels, HelperThreadSplitGivesTheSequentialPicture) {
    std::mt19937 rng(21);
    TestFrame src(320, 240);
    FillBlocky(src, rng);
    std::vector<int32_t> q(20 * 15);
    for (auto& v : q) v = static_cast<int32_t>(1 + rng() % 31);
    TestFrame one(320, 240);
    // One processor gives the reference picture; the runs with two must reproduce it sample for
    // sample.
    CodecHelperThread::SetProcessorCountForTesting(1);
    H263Decoder::DeblockFrame(src.frame, one.frame, src.ys, src.cs, 320, 240, q.data());
    // Two callers at once with the helper: each job stays with its caller.
    CodecHelperThread::SetProcessorCountForTesting(2);
    TestFrame two[4] = {TestFrame(320, 240), TestFrame(320, 240), TestFrame(320, 240), TestFrame(320, 240)};
    // This thread fills frames 0 and 1 while the caller fills 2 and 3. The source and the
    // quantisers are shared but only read, and no two calls write to the same frame.
    std::thread other([&] {
        for (int i = 0; i < 2; ++i) H263Decoder::DeblockFrame(src.frame, two[i].frame, src.ys, src.cs, 320, 240, q.data());
    });
    for (int i = 2; i < 4; ++i) H263Decoder::DeblockFrame(src.frame, two[i].frame, src.ys, src.cs, 320, 240, q.data());
    // The join must come before the processor count changes and before frames 0 and 1 are read.
    other.join();
    CodecHelperThread::SetProcessorCountForTesting(0);
    // The whole storage is compared, borders included, so a stray write around the picture shows
    // up as well.
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(two[i].block[c], one.block[c]) << "run " << i << " plane " << c;
}

}  // namespace
}  // namespace tvx
