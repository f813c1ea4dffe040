// Surface copies and format conversions, in megapixels per second: each row converter in its
// plain and (where one exists) vector form over the rows of a 550 x 400 frame, and whole-frame
// copies through CopySurfacePixels.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "core/Rect.h"
#include "host/OffscreenBuffer.h"
#include "render/RowConverter.h"
#include "render/SurfaceCopy.h"

namespace tvx {
namespace {

constexpr int kWidth = 550;
constexpr int kHeight = 400;

// The seed fixes the bytes, so runs can be compared. Rows are packed without padding, and
// ConvertFrame steps through them on that basis.
std::vector<uint8_t> FrameBytes(SurfaceFormat format, bool premultiplied, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * size_t(GetBytesPerPixel(format)));
    if (!premultiplied) {
        for (auto& b : bytes) b = uint8_t(rng());
        return bytes;
    }
    // A mix of opaque, transparent and translucent pixels, as a frame of shapes has.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // Of eight equally likely kinds, 0 to 4 are opaque, 5 is transparent, and 6 and 7 draw a
        // random alpha, which may itself be 0 or 255.
        const uint32_t kind = rng() % 8;
        const uint32_t a = kind < 5 ? 255 : kind == 5 ? 0 : rng() % 256;
        // A premultiplied colour may not exceed its alpha. The remainder by a + 1 ensures that:
        // alpha 100 gives 0 to 100, and alpha 0 gives only 0.
        for (int k = 0; k < 3; ++k) bytes[i + size_t(k)] = uint8_t(rng() % (a + 1));
        bytes[i + 3] = uint8_t(a);
    }
    return bytes;
}

// Times one converter over a whole frame, row by row. The table is filled and both frames are made
// before the loop, so only the conversion is measured.
void ConvertFrame(benchmark::State& state, SurfaceFormat destination, SurfaceFormat source, bool vector) {
    RowConverter table[kRowConverterCount];
    FillRowConverterTable(table, vector);
    // The table is laid out by destination first and source second; swapping the two would pick
    // the opposite conversion.
    const RowConverter convert = table[int(destination) * kSurfaceFormatCount + int(source)];
    const auto from = FrameBytes(source, source == SurfaceFormat::Argb32, 1);
    // The destination is filled too, from another seed, because blending reads it. It is not
    // restored between iterations, so a blend then works on the result of the pass before.
    auto to = FrameBytes(destination, destination == SurfaceFormat::Argb32, 2);
    const int sourceRow = kWidth * GetBytesPerPixel(source), destinationRow = kWidth * GetBytesPerPixel(destination);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            convert(RowConverterJob{to.data() + size_t(y) * size_t(destinationRow), from.data() + size_t(y) * size_t(sourceRow),
                                    kWidth, y, 0, false});
        }
        // Makes the compiler treat the written pixels as observed, so the stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    // The total is in millions of pixels, and kIsRate divides it by the measured time. A frame is
    // 0.22 Mpx, so 1,000 iterations in 0.1 s report 2,200.
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

// The last BENCHMARK brings its own semicolon, so uses of the macro are written without one.
#define CONVERSION(name, dst, src)                                                                            \
    void BM_##name##_Plain(benchmark::State& s) { ConvertFrame(s, SurfaceFormat::dst, SurfaceFormat::src, false); } \
    BENCHMARK(BM_##name##_Plain);
// Registers the plain form as well, so that both appear side by side for the same pair of formats.
#define CONVERSION_WITH_VECTOR(name, dst, src)                                                                \
    CONVERSION(name, dst, src)                                                                                \
    void BM_##name##_Vector(benchmark::State& s) { ConvertFrame(s, SurfaceFormat::dst, SurfaceFormat::src, true); } \
    BENCHMARK(BM_##name##_Vector);

// The first argument only names the benchmark; the formats after it, destination then source,
// choose the converter.
CONVERSION_WITH_VECTOR(BlendArgb32OnArgb32, Argb32, Argb32)
CONVERSION_WITH_VECTOR(BlendArgb32OnRgb32, Rgb32, Argb32)
CONVERSION_WITH_VECTOR(BlendArgb32On555, Rgb555, Argb32)
CONVERSION_WITH_VECTOR(BlendArgb32On565, Rgb565, Argb32)
CONVERSION(BlendArgb32OnRgb24, Rgb24, Argb32)
CONVERSION(DitherRgb32To565, Rgb565, Rgb32)
CONVERSION(DitherRgb32To555, Rgb555, Rgb32)
CONVERSION(WidenRgb565ToArgb32, Argb32, Rgb565)
CONVERSION(OpaqueRgb32ToArgb32, Argb32, Rgb32)
CONVERSION(CopyRgb32, Rgb32, Rgb32)

// A whole frame through CopySurfacePixels: clipping, locking and the chosen converter.
void BM_CopySurfaceFrame(benchmark::State& state) {
    const auto destinationFormat = SurfaceFormat(state.range(0));
    auto source = std::make_unique<OffscreenBuffer>(nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 4);
    auto destination = std::make_unique<OffscreenBuffer>(nullptr, kWidth, kHeight, destinationFormat, nullptr, 4);
    const auto pixels = FrameBytes(SurfaceFormat::Argb32, true, 3);
    // Copied as one run of 880,000 bytes, which requires the source's rows to lie back to back at
    // 2,200 bytes each.
    std::copy(pixels.begin(), pixels.end(), source->bits);
    Rect all;
    all.SetFromCorners(0, 0, kWidth, kHeight);
    // Done once ahead of the loop, so its cost stays out of the timing.
    InstallPixelConverters();
    for (auto _ : state) {
        CopySurfacePixels(*source, *destination, all, Point{0, 0}, nullptr, nullptr, false, nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}
// The argument is the destination format; the source is Argb32 in all three.
BENCHMARK(BM_CopySurfaceFrame)->Arg(int(SurfaceFormat::Argb32))->Arg(int(SurfaceFormat::Rgb565))->Arg(int(SurfaceFormat::Rgb24));

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
