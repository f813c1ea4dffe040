// Bitmap filters beside OpenCV's imgproc on one thread, timed in turn in the thread's processor time in the
// same run (the median of each side): the box blur on 1024 x 1024 ARGB beside cv::blur with the same
// window (a window of 2r + 1 pixels; quality 3 is three passes on both sides), the colour matrix's fixed
// path beside cv::transform, the integer 3x3 convolution beside cv::filter2D (edges replicated), and the
// drop shadow on 512 x 512 premultiplied pixels alone. Counters: megapixels a second of each side and the
// ratio of times ours / OpenCV's (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>

#include "PeerTiming.h"
#include "bitmap/BitmapFilter.h"
#include "bitmap/BoxBlur.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"

namespace tvx {
namespace {

constexpr int kSide = 1024;

// Fills a square buffer from a linear congruential generator with a fixed seed, so two calls with
// the same side and format give the same pixels. Rgb32 pixels are opaque; Argb32 alternates opaque
// tiles with tiles of random alpha, 64 pixels a side.
std::unique_ptr<OffscreenBuffer> Pattern(int side, SurfaceFormat format) {
    std::unique_ptr<OffscreenBuffer> s(new OffscreenBuffer(nullptr, side, side, format, nullptr, 0));
    uint32_t seed = 12345;
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(s->Row(y));
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The parity of the tile decides: x = 70, y = 0 gives 1 + 0, odd, so 255; x = 0, y = 0
            // gives 0, so alpha is the generator's top byte.
            const uint32_t a = format == SurfaceFormat::Rgb32 ? 255 : ((x / 64 + y / 64) & 1 ? 255 : (seed >> 24));
            // The low bits of such a generator repeat after short periods, so the lowest eight are
            // dropped.
            const uint32_t c = seed >> 8;
            // Colours are multiplied by alpha, so no channel exceeds it: 200 at alpha 128 becomes
            // 200 * 128 / 255 = 100.
            row[x] = a << 24 | (((c >> 16) & 255) * a / 255) << 16 | (((c >> 8) & 255) * a / 255) << 8 |
                     ((c & 255) * a / 255);
        }
    }
    return s;
}

// Wraps the buffer's own pixels without copying them, so the buffer must outlive the Mat, and its
// stride must be positive for the cast.
cv::Mat MatOf(OffscreenBuffer& s) { return cv::Mat(s.height, s.width, CV_8UC4, s.bits, size_t(s.rowStride)); }

// 1024 x 1024 is 1.048576 megapixels, so 2 ms give about 524 megapixels a second.
double Mpx(double ms, int side) { return double(side) * side / 1e6 / (ms / 1e3); }

void BM_BoxBlur(benchmark::State& state) {
    cv::setNumThreads(1);
    const int r = int(state.range(0)), quality = int(state.range(1));
    auto source = Pattern(kSide, SurfaceFormat::Argb32);
    auto ours = Pattern(kSide, SurfaceFormat::Argb32);
    auto* scratch = static_cast<uint8_t*>(AllocateMemory(size_t(kSide) * kSide * 4));
    // The clones keep the passes of cv::blur away from the source pixels, which in shares with our
    // side.
    cv::Mat in = MatOf(*source), a = in.clone(), b = in.clone();
    const double window = 2 * r + 1;
    const std::vector<double> m = MedianDrawTimes(
        state, {[&] {
                    BoxBlur(source->bits, source->rowStride, scratch, kSide * 4, kSide, kSide, window, quality);
                    // Reads what the first call left in scratch, so the order of the two is fixed.
                    BoxBlur(scratch, kSide * 4, ours->bits, ours->rowStride, kSide, kSide, window, quality);
                },
                [&] {
                    cv::blur(in, a, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
                    // Each pass reads a, writes b and swaps the two headers, so the newest result
                    // is in a and no pixels are copied. Quality 3 runs this twice after the first
                    // blur.
                    for (int p = 1; p < quality; ++p) {
                        cv::blur(a, b, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
                        std::swap(a, b);
                    }
                }});
    FreeMemory(scratch);
    state.counters["ours_mpx_s"] = Mpx(m[0], kSide);
    state.counters["opencv_mpx_s"] = Mpx(m[1], kSide);
    state.counters["ratio"] = m[0] / m[1];
}
// Each pair is radius and quality; radii 4, 16 and 64 give windows of 9, 33 and 129 pixels.
BENCHMARK(BM_BoxBlur)->Args({4, 1})->Args({16, 1})->Args({64, 1})->Args({4, 3})->Args({16, 3})->Args({64, 3})
    ->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_ColorMatrixFixed(benchmark::State& state) {
    cv::setNumThreads(1);
    auto source = Pattern(kSide, SurfaceFormat::Rgb32);
    auto ours = Pattern(kSide, SurfaceFormat::Rgb32);
    // Four rows of five: the weights of R, G, B and A, then an offset in 8-bit units. Grey 100
    // becomes red 100 + 10 = 110, green 95 and blue 90 + 20 = 110.
    const float terms[20] = {0.3f, 0.59f, 0.11f, 0, 10, 0.2f, 0.7f, 0.1f, 0, -5, 0.1f, 0.2f, 0.6f, 0, 20, 0, 0, 0, 1, 0};
    ColorMatrixFilter f;
    std::memcpy(f.matrix, terms, sizeof terms);
    // Must follow the copy of the terms and come before fixedReady is read.
    f.PrepareMatrix();
    if (!f.fixedReady) state.SkipWithError("the matrix did not take the fixed path");
    // The same matrix for OpenCV's B, G, R, A channel order: rows and columns reordered.
    const int order[4] = {2, 1, 0, 3};
    cv::Mat matrix(4, 5, CV_32F);
    for (int row = 0; row < 4; ++row) {
        // Row 0, column 2 is red's weight in blue: terms[2 * 5 + 0] = 0.1. The fifth column is the
        // constant cv::transform adds.
        for (int col = 0; col < 4; ++col) matrix.at<float>(row, col) = terms[order[row] * 5 + order[col]];
        matrix.at<float>(row, 4) = terms[order[row] * 5 + 4];
    }
    cv::Mat in = MatOf(*source), out = in.clone();
    const Rect whole{0, kSide, 0, kSide};
    const std::vector<double> m =
        MedianDrawTimes(state, {[&] { f.Apply(source.get(), whole, ours.get(), whole, whole, FilterScale()); },
                                [&] { cv::transform(in, out, matrix); }});
    state.counters["ours_mpx_s"] = Mpx(m[0], kSide);
    state.counters["opencv_mpx_s"] = Mpx(m[1], kSide);
    state.counters["ratio"] = m[0] / m[1];
}
BENCHMARK(BM_ColorMatrixFixed)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_Convolution3x3(benchmark::State& state) {
    cv::setNumThreads(1);
    auto source = Pattern(kSide, SurfaceFormat::Rgb32);
    // Two pixels wider and higher to hold grown, which adds the one pixel a 3x3 kernel reaches
    // past each edge.
    auto ours = Pattern(kSide + 2, SurfaceFormat::Rgb32);
    ConvolutionFilter f;
    f.SetMatrixSize(3, 3);
    const float kernel[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    std::memcpy(f.matrix, kernel, sizeof kernel);
    f.divisor = 16;
    if (!f.CanUseFast3x3()) state.SkipWithError("the kernel did not take the 3x3 path");
    cv::Mat k(3, 3, CV_32F);
    // filter2D has no divisor, so the weights carry it: the centre is 4 / 16 = 0.25. It also does
    // not flip the kernel, which makes no difference to this symmetric one.
    for (int i = 0; i < 9; ++i) k.at<float>(i / 3, i % 3) = kernel[i] / 16.0f;
    cv::Mat in = MatOf(*source), out = in.clone();
    const Rect whole{0, kSide, 0, kSide};
    const Rect grown{-1, kSide + 1, -1, kSide + 1};
    const std::vector<double> m =
        MedianDrawTimes(state, {[&] { f.Apply(source.get(), whole, ours.get(), grown, whole, FilterScale()); },
                                [&] { cv::filter2D(in, out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE); }});
    state.counters["ours_mpx_s"] = Mpx(m[0], kSide);
    state.counters["opencv_mpx_s"] = Mpx(m[1], kSide);
    state.counters["ratio"] = m[0] / m[1];
}
BENCHMARK(BM_Convolution3x3)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_DropShadow512(benchmark::State& state) {
    auto source = Pattern(512, SurfaceFormat::Argb32);
    DropShadowFilter f;
    f.blurX = f.blurY = 8;
    f.quality = 2;
    const Rect whole{0, 512, 0, 512};
    Rect grown;
    // The output buffer takes its size from grown, so the bounds come first.
    f.GrowBounds(whole, whole, &grown, 1, FilterScale());
    std::unique_ptr<OffscreenBuffer> out(
        new OffscreenBuffer(nullptr, grown.Width(), grown.Height(), SurfaceFormat::Argb32, nullptr, 0));
    const std::vector<double> m =
        MedianDrawTimes(state, {[&] { f.Apply(source.get(), whole, out.get(), grown, whole, FilterScale()); }});
    state.counters["ms"] = m[0];
    state.counters["goal_ms"] = 4.0;
}
BENCHMARK(BM_DropShadow512)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
