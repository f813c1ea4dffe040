// Convolution, colour matrix and displacement map against slow references written from their rules,
// the integer 3x3 and fixed-point paths beside the plain ones, and the analytic cases.
#include <gtest/gtest.h>

#include <cmath>

#include "FilterTestSupport.h"
#include "bitmap/BitmapData.h"
#include "bitmap/BitmapFilter.h"
#include "core/FloatMath.h"

namespace tvx {
namespace {

using namespace filtertest;
using Grid = std::vector<std::vector<uint32_t>>;


// NaN is tested first because converting it to an integer is undefined. Values between the limits
// round to nearest with ties to even under the default rounding mode, so 2.5 gives 2 and 3.5 gives
// 4.
uint32_t FloatByte(float v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 255) return 255;
    return uint32_t(std::nearbyint(v));
}

// Works backwards from each output pixel to the source pixels under the kernel. The grid is larger
// than the source by half the kernel on each side, so a 3x3 kernel on 64 x 64 gives 66 x 66 and
// output (0, 0) stands for source (-1, -1). Comparing it with a filter's output needs a
// destination of that same size and origin.
Grid ExpectedConvolution(const ConvolutionFilter& f, const OffscreenBuffer& src, bool destinationAlpha) {
    const int32_t hX = f.matrixX / 2, hY = f.matrixY / 2;
    const int32_t W = src.width + 2 * hX, H = src.height + 2 * hY;
    Grid out(static_cast<size_t>(H), std::vector<uint32_t>(static_cast<size_t>(W)));
    // A divisor of 0 counts as 1, which the 5x3 kernel of the test relies on. A NaN divisor is not
    // equal to 0, so it passes into d and makes each channel NaN.
    const float d = f.divisor == 0 ? 1.0f : 1.0f / f.divisor;
    // Taking 0.499 off before rounding to nearest amounts to dropping the fraction: 7.0 becomes
    // 6.501 and rounds to 7, and 7.9 becomes 7.401 and also gives 7.
    const float b = f.bias - 0.499f;
    // The kernel works on unpremultiplied colours. Outside the source, clamp repeats the nearest
    // edge pixel; otherwise f.color is returned as it stands, already taken as unpremultiplied.
    auto sample = [&](int32_t x, int32_t y) -> uint32_t {
        if (f.clamp) {
            x = std::clamp(x, 0, src.width - 1), y = std::clamp(y, 0, src.height - 1);
        } else if (x < 0 || y < 0 || x >= src.width || y >= src.height) {
            return f.color;
        }
        const uint32_t p = Px(src, x, y);
        return src.format == SurfaceFormat::Argb32 ? UnpremultiplyColor(p) : p;
    };
    for (int32_t i = 0; i < H; ++i)
        for (int32_t j = 0; j < W; ++j) {
            // Output indices start at the grown corner, so the half kernel comes off to reach
            // source coordinates, which are negative in the left and top margins.
            const int32_t sx = j - hX, sy = i - hY;
            float sum[4] = {0, 0, 0, 0};
            for (int32_t r = 0; r < f.matrixY; ++r)
                for (int32_t c = 0; c < f.matrixX; ++c) {
                    const float m = f.matrix[r * f.matrixX + c];
                    if (m == 0) continue;
                    // The kernel's centre is its size halved and rounded down, so an even size
                    // leans left and up: 2 columns read x - 1 and x, 4 rows read y - 2 to y + 1.
                    const uint32_t p = sample(sx + c - f.matrixX / 2, sy + r - f.matrixY / 2);
                    // Channel k sits at bit 8 * k: 0 is blue, 1 green, 2 red and 3 alpha, which is
                    // why sum[2] goes to the red byte below.
                    for (int k = 0; k < 4; ++k) sum[k] += float((p >> (8 * k)) & 255) * m;
                }
            uint32_t pixel = 0xFF000000u | FloatByte(b + d * sum[2]) << 16 | FloatByte(b + d * sum[1]) << 8 |
                             FloatByte(b + d * sum[0]);
            // The colour is built opaque and multiplied by its alpha only here. With preserveAlpha
            // the alpha comes from the source pixel under the centre, which in the margins means
            // the alpha of the edge pixel or of f.color. An alpha of 255 needs no premultiplying.
            if (destinationAlpha) {
                const uint32_t a = f.preserveAlpha ? sample(sx, sy) >> 24 : FloatByte(b + d * sum[3]);
                if (a < 255) pixel = PremultiplyColor(pixel, a);
            }
            out[size_t(i)][size_t(j)] = pixel;
        }
    return out;
}

// The size has to be set before the coefficients are stored, and m must hold x * y values row by
// row. A failed assertion returns from this helper only, so the calling test goes on.
void SetKernel(ConvolutionFilter* f, int32_t x, int32_t y, std::vector<float> m, float divisor, float bias) {
    ASSERT_TRUE(f->SetMatrixSize(x, y));
    for (size_t i = 0; i < m.size(); ++i) f->matrix[i] = m[i];
    f->divisor = divisor, f->bias = bias;
}

// Runs each kernel with and without the 3x3 integer path against the one reference, so both paths
// have to agree with it to the bit. The fast member of a kernel says whether the integer path is
// expected to accept it once MMX is on.
TEST(ConvolutionFilter, GeneralAnd3x3PathsMatchTheReference) {
    struct Kernel {
        int32_t x, y;
        std::vector<float> m;
        float divisor, bias;
        bool fast;
    };
    const Kernel kernels[] = {
        {3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, 0, true},
        {3, 3, {-1, -1, -1, -1, 9, -1, -1, -1, -1}, 3, 2, true},
        {3, 3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1, 0, false},  // a divisor below 2.0001 with negatives
        {3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 2.5f, -3, true},
        {5, 3, {0.5f, 0, 1, 0, 0.25f, 0, -2, 3, 0, 0, 1, 0, 0, 0, 1}, 0, 7.5f, false},
        {2, 4, {1, -1, 2, 0, 0, 3, 1, 1}, 5, 0, false},
    };
    int32_t fastCount = 0;
    for (const Kernel& k : kernels) {
        for (const char* fixture : {"premultiplied", "square", "pixel", "opaque"}) {
            const SurfaceFormat format = std::string(fixture) == "opaque" ? SurfaceFormat::Rgb32 : SurfaceFormat::Argb32;
            // Bit 0 of flags is clamp and bit 1 is preserveAlpha, so the four values cover each
            // combination. Only flags 1 uses the odd width.
            for (int32_t flags = 0; flags < 4; ++flags) {
                ConvolutionFilter f;
                SetKernel(&f, k.x, k.y, k.m, k.divisor, k.bias);
                f.clamp = flags & 1, f.preserveAlpha = flags & 2, f.color = 0x80402010u;
                // An odd width too, so that the fast path's results come in pairs and one alone.
                const int32_t width = flags == 1 ? 63 : 64;
                // The fixture is copied pixel by pixel because the source may be narrower; at
                // width 63 its last column is left out.
                auto full = Fixture(fixture, format);
                auto source = MakeSurface(width, 64, format);
                for (int32_t y = 0; y < 64; ++y)
                    for (int32_t x = 0; x < width; ++x) Px(source.get(), x, y) = Px(*full, x, y);
                // Rect takes its values as xmin, xmax, ymin, ymax.
                const Rect whole{0, width, 0, 64};
                Rect grown;
                // The destination gets its size from the grown bounds, so this comes before it is
                // made. The result must match the reference's own margins, or the two grids would
                // not line up.
                f.GrowBounds(whole, whole, &grown, 1, FilterScale());
                for (bool mmx : {false, true}) {
                    MmxFlag flag(mmx);
                    EXPECT_EQ(f.CanUseFast3x3(), mmx && k.fast);
                    fastCount += f.CanUseFast3x3();
                    // The filler value makes a pixel that Apply failed to write stand out against
                    // the reference.
                    auto destination = MakeSurface(grown.Width(), grown.Height(), SurfaceFormat::Argb32, 0x55555555);
                    ASSERT_TRUE(f.Apply(source.get(), whole, destination.get(), grown, whole, FilterScale()));
                    ASSERT_EQ(FirstDifference(*destination, ExpectedConvolution(f, *source, true)), "")
                        << k.x << "x" << k.y << " " << fixture << " flags " << flags << " mmx " << mmx;
                }
            }
        }
    }
    // Three kernels qualify, each with four fixtures and four flag values and only with MMX on, so
    // a run as expected counts 48. A count of 0 would mean that the integer path was not compared
    // at all.
    EXPECT_GT(fastCount, 0);
}

// Expected values here come from simple arithmetic or from a second run of the filter, not from
// ExpectedConvolution, so a mistake shared by the reference and the filter could still show.
TEST(ConvolutionFilter, AnalyticCases) {
    auto source = Fixture("opaque", SurfaceFormat::Rgb32);
    const Rect whole{0, 64, 0, 64};
    // A 1 x 1 kernel [2] doubles every channel, clamped.
    ConvolutionFilter doubling;
    SetKernel(&doubling, 1, 1, {2}, 1, 0);
    auto out = MakeSurface(64, 64, SurfaceFormat::Rgb32);
    ASSERT_TRUE(doubling.Apply(source.get(), whole, out.get(), whole, whole, FilterScale()));
    for (int32_t x : {0, 20, 40, 63}) {
        const uint32_t p = Px(*source, x, 7), q = Px(*out, x, 7);
        // The loop stops at bit 24, so only blue, green and red are compared.
        for (int k = 0; k < 24; k += 8) EXPECT_EQ((q >> k) & 255, std::min(255u, 2 * ((p >> k) & 255))) << x;
    }
    // A 0 x 0 kernel copies the source.
    ConvolutionFilter none;
    auto copy = MakeSurface(64, 64);
    ASSERT_TRUE(none.Apply(source.get(), whole, copy.get(), whole, whole, FilterScale()));
    EXPECT_EQ(Px(*copy, 30, 30), Px(*source, 30, 30));
    // In place, reading from a copy of the source.
    ConvolutionFilter blur;
    SetKernel(&blur, 3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0);
    auto inPlace = Fixture("square");
    auto separate = MakeSurface(64, 64);
    auto original = Fixture("square");
    // The destination rectangle begins at -1, so its pixel (16, 20) holds the result for source
    // (15, 19), which needs source columns 14 to 16 and rows 18 to 20. A top-down pass in place
    // would already have overwritten most of those, so the two runs agree only if the source is
    // read from a copy.
    ASSERT_TRUE(blur.Apply(original.get(), whole, separate.get(), Rect{-1, 63, -1, 63}, whole, FilterScale()));
    ASSERT_TRUE(blur.Apply(inPlace.get(), whole, inPlace.get(), Rect{-1, 63, -1, 63}, whole, FilterScale()));
    EXPECT_EQ(Px(*inPlace, 16, 20), Px(*separate, 16, 20));
    EXPECT_EQ(Px(*inPlace, 15, 20), Px(*separate, 15, 20));
    // A NaN divisor gives colour bytes of 0, never undefined conversions (the alpha is kept).
    ConvolutionFilter bad;
    SetKernel(&bad, 3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, std::nanf(""), 0);
    auto nanOut = MakeSurface(66, 66);
    ASSERT_TRUE(bad.Apply(source.get(), whole, nanOut.get(), Rect{-1, 65, -1, 65}, whole, FilterScale()));
    EXPECT_EQ(Px(*nanOut, 10, 10), 0xFF000000u);
}

// ---- colour matrix ----

uint32_t ExpectedColorMatrix(const ColorMatrixFilter& f, uint32_t p, bool sourceAlpha, bool destinationAlpha,
                             bool mmx) {
    // Four rows of five floats produce red, green, blue and alpha. The first four of a row
    // multiply the input r, g, b, a, and the fifth (index 4, 9, 14 or 19) is an offset in byte
    // units.
    const float* t = f.matrix;
    auto byteOf = [](double v) -> uint32_t {
        if (std::isnan(v) || v <= 0) return 0;
        return v >= 255 ? 255 : uint32_t(std::nearbyint(v));
    };
    // Entry 18, alpha from alpha, is left out of the comparison, since a matrix that differs from
    // identity only there takes the path below.
    bool identity = true;
    for (int i = 0; i < 20; ++i)
        if (i != 18 && t[i] != ((i == 0 || i == 6 || i == 12) ? 1.0f : 0.0f)) identity = false;
    // A plain alpha scale works on the premultiplied bytes directly, whatever the MMX flag and the
    // destination format. With 0.5 the factor is 128 and a byte of 200 gives 100; with 1 it is 256
    // and the pixel is unchanged.
    if (identity && t[18] >= 0 && t[18] <= 1) {
        const uint32_t m = uint32_t(std::trunc(double(t[18]) * 256));
        uint32_t out = 0;
        for (int k = 0; k < 32; k += 8) out |= ((((p >> k) & 255) * m) >> 8) << k;
        return out;
    }
    // A pixel of 0 contributes nothing to the sums, so the result depends on the offsets alone and
    // is the same for the fixed-point and float paths.
    const uint32_t transparentRgb = 0xFF000000u | byteOf(t[4]) << 16 | byteOf(t[9]) << 8 | byteOf(t[14]);
    const uint32_t transparent = destinationAlpha ? PremultiplyColor(transparentRgb, byteOf(t[19])) : transparentRgb;
    if (p == 0) return transparent;
    // Fixed point needs each coefficient times 2048 to fit a signed 16-bit value, so its size
    // stays just under 16, and offsets of at most 8000. A coefficient of 20 gives 40960 and goes
    // to floats. NaN fails the comparisons and goes there too.
    bool fixed = mmx;
    for (int r = 0; r < 4; ++r) {
        for (int j = 0; j < 4; ++j) fixed = fixed && std::fabs(double(t[r * 5 + j]) * 2048) <= 32767;
        fixed = fixed && std::fabs(double(t[r * 5 + 4])) <= 8000;
    }
    const double in[4] = {double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255), double(p >> 24)};
    if (fixed) {
        if (sourceAlpha && (p >> 24) < 255) p = UnpremultiplyColor(p);
        const double u[4] = {double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255), double(p >> 24)};
        uint32_t out[4];
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            // Coefficients are rounded to 1/2048 and the result is truncated, so the paths can
            // differ by design. The grey row 0.3, 0.59, 0.11 becomes 614, 1208 and 225, together
            // 2047, and opaque white gives 254 here but 255 in floats.
            for (int j = 0; j < 4; ++j) sum += u[j] * std::nearbyint(double(t[r * 5 + j]) * 2048);
            const double v = std::trunc(sum / 2048 + std::nearbyint(t[r * 5 + 4]));
            out[r] = uint32_t(std::clamp(v, 0.0, 255.0));
        }
        const uint32_t a = destinationAlpha ? out[3] : 255;
        // An integer form of x * a / 255 without a division: 255 at alpha 128 gives (32640 + 127 +
        // 1) >> 8 = 128. The rounding is part of the expected result, so it cannot be swapped for
        // PremultiplyColor without checking that both agree.
        auto scale = [a](uint32_t x) { return a < 255 ? (x * a + ((x * a) >> 8) + 1) >> 8 : x; };
        return a << 24 | scale(out[0]) << 16 | scale(out[1]) << 8 | scale(out[2]);
    }
    (void)in;
    if (sourceAlpha) p = UnpremultiplyColor(p);
    const double u[4] = {double((p >> 16) & 255), double((p >> 8) & 255), double(p & 255), double(p >> 24)};
    uint32_t out[4];
    // The float path keeps the exact coefficients and rounds to nearest, where the fixed one
    // truncates.
    for (int r = 0; r < 4; ++r)
        out[r] = byteOf(t[r * 5] * u[0] + t[r * 5 + 1] * u[1] + t[r * 5 + 2] * u[2] + t[r * 5 + 3] * u[3] + t[r * 5 + 4]);
    const uint32_t opaque = 0xFF000000u | out[0] << 16 | out[1] << 8 | out[2];
    return out[3] < 255 && destinationAlpha ? PremultiplyColor(opaque, out[3]) : opaque;
}

// The first matrix takes the alpha-only path, the next two use fixed point when MMX is on and
// floats otherwise, and the last two stay on floats either way. The reference receives the flag
// because the expected bytes depend on it.
TEST(ColorMatrixFilter, AllThreePathsMatchTheReference) {
    const std::vector<std::vector<float>> matrices = {
        {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0},                       // alpha only
        {0.3f, 0.59f, 0.11f, 0, 0, 0.3f, 0.59f, 0.11f, 0, 0, 0.3f, 0.59f, 0.11f, 0, 0, 0, 0, 0, 1, 0},  // grey
        {1.5f, -0.2f, 0.1f, 0.3f, 12.7f, 0, 0.8f, 0.4f, 0, -30, -1, 0.5f, 2, 0, 100.5f, 0.1f, 0.2f, 0.3f, 0.7f, 9.5f},
        {1, 0, 0, 0, 9000, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},  // an offset too large for fixed point
        {1, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},    // a coefficient too large
    };
    for (size_t m = 0; m < matrices.size(); ++m) {
        ColorMatrixFilter f;
        // Copies the full size of f.matrix, so each list above must hold at least that many
        // floats. PrepareMatrix follows because it has to see the final values.
        std::memcpy(f.matrix, matrices[m].data(), sizeof f.matrix);
        f.PrepareMatrix();
        for (const char* fixture : {"premultiplied", "square", "opaque", "ramp"}) {
            for (SurfaceFormat in : {SurfaceFormat::Argb32, SurfaceFormat::Rgb32}) {
                for (SurfaceFormat outFormat : {SurfaceFormat::Argb32, SurfaceFormat::Rgb32}) {
                    for (bool mmx : {false, true}) {
                        MmxFlag flag(mmx);
                        auto source = Fixture(fixture, in);
                        auto destination = MakeSurface(64, 64, outFormat, 0x11111111);
                        const Rect whole{0, 64, 0, 64};
                        ASSERT_TRUE(f.Apply(source.get(), whole, destination.get(), whole, whole, FilterScale()));
                        // Compares every third row, 22 of the 64, each over its full width.
                        for (int32_t y = 0; y < 64; y += 3)
                            for (int32_t x = 0; x < 64; ++x)
                                ASSERT_EQ(Px(*destination, x, y),
                                          ExpectedColorMatrix(f, Px(*source, x, y), in == SurfaceFormat::Argb32,
                                                              outFormat == SurfaceFormat::Argb32, mmx))
                                    << "matrix " << m << " " << fixture << " " << x << "," << y << " mmx " << mmx;
                    }
                }
            }
        }
    }
}

TEST(ColorMatrixFilter, AnalyticCases) {
    ColorMatrixFilter f;
    // The source pixels are transparent, so only the offsets count: 10, 20, 30 are 0A, 14, 1E, and
    // an alpha offset of 255 makes the result opaque.
    f.matrix[4] = 10, f.matrix[9] = 20, f.matrix[14] = 30, f.matrix[19] = 255;
    f.PrepareMatrix();
    auto source = MakeSurface(2, 1);
    auto destination = MakeSurface(2, 1);
    const Rect r{0, 2, 0, 1};
    for (bool mmx : {false, true}) {
        MmxFlag flag(mmx);
        ASSERT_TRUE(f.Apply(source.get(), r, destination.get(), r, r, FilterScale()));
        EXPECT_EQ(Px(*destination, 0, 0), 0xFF0A141Eu) << mmx;  // transparent becomes opaque (10, 20, 30)
    }
    // Identity with alpha 0.5 halves every premultiplied channel.
    ColorMatrixFilter half;
    half.matrix[18] = 0.5f;
    half.PrepareMatrix();
    Px(source.get(), 0, 0) = 0xC8643210u;
    ASSERT_TRUE(half.Apply(source.get(), r, destination.get(), r, r, FilterScale()));
    // Each byte is multiplied by 128 and shifted down by 8: C8 gives 64, 64 gives 32, 32 gives 19
    // and 10 gives 08.
    EXPECT_EQ(Px(*destination, 0, 0), 0x64321908u);
    // A NaN term keeps the float path, whose NaN bytes are 0.
    ColorMatrixFilter bad;
    bad.matrix[0] = std::nanf("");
    bad.PrepareMatrix();
    EXPECT_FALSE(bad.fixedReady);
    Px(source.get(), 0, 0) = 0xFF808080u;
    ASSERT_TRUE(bad.Apply(source.get(), r, destination.get(), r, r, FilterScale()));
    // Only the red row holds the NaN, so red becomes 0 while green, blue and alpha pass through.
    EXPECT_EQ(Px(*destination, 0, 0), 0xFF008080u);
}

// ---- displacement map ----

BitmapData* MakeMap(int32_t w, int32_t h, bool alpha, uint32_t (*pixel)(int32_t, int32_t)) {
    // The caller owns the returned map and gives it up with Release, which the tests do after the
    // filters using it have gone out of scope. The pixel argument is a plain function pointer, so
    // a lambda passed here cannot capture anything.
    auto* map = new BitmapData(nullptr, w, h, alpha, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) map->SetPixel32(x, y, pixel(x, y));
    return map;
}

// For each output pixel, finds the source position it reads from and blends the four pixels there.
// The source is taken to be 64 x 64. The map reach must be the one the filter worked out in
// GrowBounds, as it fixes the size of the grid in colour mode.
Grid ExpectedDisplacement(const DisplacementMapFilter& f, const OffscreenBuffer& src, const OffscreenBuffer& map,
                          int32_t mapReachX, int32_t mapReachY) {
    const bool color = f.mode == DisplacementMapFilter::kColor;
    // Only colour mode grows the output, since displaced pixels can then show outside the source.
    // A reach of 128 at scale 40 gives 128 * 40 / 256 = 20 pixels on each side.
    const int32_t gx = color ? std::abs(int32_t(std::trunc(mapReachX * f.scaleX / 256.0))) : 0;
    const int32_t gy = color ? std::abs(int32_t(std::trunc(mapReachY * f.scaleY / 256.0))) : 0;
    const int32_t W = 64 + 2 * gx, H = 64 + 2 * gy;
    const uint32_t pc = PremultiplyColor(f.color | 0xFF000000u, f.color >> 24);
    Grid out(static_cast<size_t>(H), std::vector<uint32_t>(static_cast<size_t>(W)));
    // Selectors are single bits: 1 red, 2 green, 4 blue, 8 alpha. Anything else gives -1, which
    // leaves that axis undisplaced.
    auto channel = [](uint32_t p, int32_t s) -> int32_t {
        switch (s) {
            case 1: return (p >> 16) & 255;
            case 2: return (p >> 8) & 255;
            case 4: return p & 255;
            case 8: return p >> 24;
            default: return -1;
        }
    };
    // Applies the edge rule to each of the four neighbours on its own, so a blend at the border
    // can mix source pixels with the fill colour. The double remainder keeps wrapped values
    // positive: -1 becomes 63. Ignore mode shares the clamping default, which matters for the
    // neighbour at 64.
    auto fetch = [&](int64_t x, int64_t y) -> uint32_t {
        switch (f.mode) {
            case DisplacementMapFilter::kWrap: x = ((x % 64) + 64) % 64, y = ((y % 64) + 64) % 64; break;
            case DisplacementMapFilter::kColor:
                if (x < 0 || y < 0 || x > 63 || y > 63) return pc;
                break;
            default: x = std::clamp<int64_t>(x, 0, 63), y = std::clamp<int64_t>(y, 0, 63);
        }
        return Px(src, int32_t(x), int32_t(y));
    };
    const int64_t SX = int64_t(std::trunc(double(f.scaleX) * 256)), SY = int64_t(std::trunc(double(f.scaleY) * 256));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const int32_t sx = x - gx, sy = y - gy;  // the undisplaced source position
            const bool inClip = sx >= 0 && sy >= 0 && sx < 64 && sy < 64;
            const int32_t mx = sx - f.mapPointX, my = sy - f.mapPointY;
            const bool inMap = mx >= 0 && my >= 0 && mx < map.width && my < map.height;
            uint32_t& d = out[size_t(y)][size_t(x)];
            // Where the map does not reach, the pixel is copied undisplaced, or is the fill colour
            // in the margins that colour mode adds.
            if (!inMap) {
                d = inClip ? Px(src, sx, sy) : pc;
                continue;
            }
            uint32_t m = Px(map, mx, my);
            if (map.format == SurfaceFormat::Argb32) m = UnpremultiplyColor(m);
            const int32_t cx = channel(m, f.componentX), cy = channel(m, f.componentY);
            // Displacement in 1/256 pixel, with 128 as the neutral value: 192 at scale 40 gives
            // (64 * 10240) >> 8 = 2560, exactly 10 pixels. Shifting rounds down, so -384 splits
            // into -2 whole pixels and a fraction of 128, together -1.5.
            const int64_t vx = cx < 0 ? 0 : ((cx - 128) * SX) >> 8, vy = cy < 0 ? 0 : ((cy - 128) * SY) >> 8;
            int64_t px = sx + (vx >> 8), py = sy + (vy >> 8);
            // Each axis falls back separately, so a pixel can keep its column and still move
            // vertically. The fractions below still come from the original displacement.
            if (f.mode == DisplacementMapFilter::kIgnore) {
                if (px < 0 || px > 63) px = sx;
                if (py < 0 || py > 63) py = sy;
            }
            const int32_t fx = int32_t(vx & 255), fy = int32_t(vy & 255);
            const uint32_t q[4] = {fetch(px, py), fetch(px + 1, py), fetch(px, py + 1), fetch(px + 1, py + 1)};
            if (fx == 0 && fy == 0) {
                d = q[0];
                continue;
            }
            // Each weight is truncated, so they may add up to less than 256. With both fractions 1
            // they are 254, 0, 0 and 0, and a byte of 255 comes out as 253. The filter has to lose
            // the same amount to match.
            const uint32_t w[4] = {uint32_t(((256 - fy) * (256 - fx)) >> 8), uint32_t(((256 - fy) * fx) >> 8),
                                   uint32_t(((256 - fx) * fy) >> 8), uint32_t((fx * fy) >> 8)};
            d = 0;
            for (int k = 0; k < 32; k += 8) {
                uint32_t s = 0;
                for (int i = 0; i < 4; ++i) s += ((q[i] >> k) & 255) * w[i];
                d |= (s >> 8) << k;
            }
        }
    return out;
}

// The 40 x 30 map placed at (12, -5) covers source columns 12 to 51 and rows up to 24, so one run
// checks displaced pixels as well as those beyond the map. The scales give fractional and negative
// displacements.
TEST(DisplacementMapFilter, EveryModeMatchesTheReference) {
    for (bool mapAlpha : {false, true}) {
        BitmapData* map = MakeMap(40, 30, mapAlpha, [](int32_t x, int32_t y) {
            return uint32_t((200 + x * 3) & 255) << 24 | uint32_t((x * 9 + y) & 255) << 16 | uint32_t((y * 11) & 255) << 8 |
                   uint32_t(x * y & 255);
        });
        for (int32_t mode = 0; mode < 4; ++mode) {
            for (const char* fixture : {"premultiplied", "square"}) {
                DisplacementMapFilter f;
                f.SetMapBitmap(map);
                f.mapPointX = 12, f.mapPointY = -5;
                f.componentX = 1, f.componentY = 2;
                f.scaleX = 37.5f, f.scaleY = -21;
                f.mode = mode;
                f.color = 0x8000FF00u;
                auto source = Fixture(fixture);
                const Rect whole{0, 64, 0, 64};
                Rect grown;
                f.GrowBounds(whole, whole, &grown, 1, FilterScale());
                // The reference uses the reach only in colour mode, so it has to be valid there
                // once GrowBounds has run.
                ASSERT_TRUE(f.mapReachValid || mode != DisplacementMapFilter::kColor);
                auto destination = MakeSurface(grown.Width(), grown.Height(), SurfaceFormat::Argb32, 0x33333333);
                ASSERT_TRUE(f.Apply(source.get(), whole, destination.get(), grown, whole, FilterScale()));
                ASSERT_EQ(FirstDifference(*destination,
                                          ExpectedDisplacement(f, *source, *map->surface, f.mapReachX, f.mapReachY)),
                          "")
                    << "mode " << mode << " " << fixture << " map alpha " << mapAlpha;
            }
        }
        map->Release();
    }
}

TEST(DisplacementMapFilter, AnalyticCases) {
    auto source = Fixture("premultiplied");
    const Rect whole{0, 64, 0, 64};
    // A map of 128 everywhere is the identity in every mode.
    BitmapData* flat = MakeMap(64, 64, false, [](int32_t, int32_t) { return 0xFF808080u; });
    for (int32_t mode = 0; mode < 4; ++mode) {
        DisplacementMapFilter f;
        f.SetMapBitmap(flat);
        // The large scales must have no effect, because 128 gives a displacement of 0 before
        // scaling. In colour mode they still enlarge the bounds, which is why the comparison
        // subtracts the grown corner.
        f.componentX = 1, f.componentY = 4, f.scaleX = 500, f.scaleY = -500, f.mode = mode;
        Rect grown;
        f.GrowBounds(whole, whole, &grown, 1, FilterScale());
        auto out = MakeSurface(grown.Width(), grown.Height());
        ASSERT_TRUE(f.Apply(source.get(), whole, out.get(), grown, whole, FilterScale()));
        for (int32_t y = 0; y < 64; y += 7)
            for (int32_t x = 0; x < 64; ++x)
                ASSERT_EQ(Px(*out, x - grown.xmin, y - grown.ymin), Px(*source, x, y)) << mode << " " << x << "," << y;
    }
    flat->Release();
    // Past the right edge (red 192 at scale 40: exactly 10 pixels): wrap fetches from the left edge, color
    // gives the colour, ignore keeps the pixel's column.
    BitmapData* right = MakeMap(64, 64, false, [](int32_t, int32_t) { return 0xFFC08080u; });
    // Pixel (60, 5) moves to column 70: wrap reads 70 - 64 = 6, colour mode gives the
    // premultiplied fill, and ignore falls back to column 60.
    const uint32_t expected[3] = {Px(*source, 6, 5), PremultiplyColor(0xFF0000FFu, 0x80), Px(*source, 60, 5)};
    const int32_t modes[3] = {DisplacementMapFilter::kWrap, DisplacementMapFilter::kColor, DisplacementMapFilter::kIgnore};
    for (int i = 0; i < 3; ++i) {
        DisplacementMapFilter f;
        f.SetMapBitmap(right);
        f.componentX = 1, f.scaleX = 40, f.mode = modes[i], f.color = 0x800000FFu;
        Rect grown;
        f.GrowBounds(whole, whole, &grown, 1, FilterScale());
        auto out = MakeSurface(grown.Width(), grown.Height());
        ASSERT_TRUE(f.Apply(source.get(), whole, out.get(), grown, whole, FilterScale()));
        EXPECT_EQ(Px(*out, 60 - grown.xmin, 5 - grown.ymin), expected[i]) << i;
    }
    right->Release();
    // Wrap over an empty clip never divides by zero.
    DisplacementMapFilter f;
    // The only pixel is 7, so the expected 0 shows that the result was not read from it. The quad
    // starts uninitialised, so FetchQuad has to write it.
    uint32_t quad[4];
    const uint32_t pixel = 7;
    f.FetchQuad(reinterpret_cast<const uint8_t*>(&pixel), 4, 3, 3, 0, 0, quad);
    EXPECT_EQ(quad[0], 0u);
}

}  // namespace
}  // namespace tvx
