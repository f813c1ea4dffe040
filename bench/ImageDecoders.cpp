// The player's PNG and GIF decoders and its JPEG glue, each beside the reference library decoding the
// same file in the same iteration: libpng (to 8-bit RGBA rows), giflib (the first image over its
// screen) and libjpeg-turbo used directly (to RGB rows). Counters give the median processor time of
// each, the output rate of ours, and the ratio ours / theirs (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ImageFiles.h"
#include "bitmap/GifDecoder.h"
#include "bitmap/JpegDecoder.h"
#include "bitmap/PngDecoder.h"
#include "player/TagReader.h"
#include "render/PixelBuffer.h"
#include "PeerTiming.h"

namespace tvx {
namespace {

using namespace testimages;

constexpr int kSide = 2000;

template <class Ours, class Theirs>
void SideBySide(benchmark::State& state, Ours ours, Theirs theirs, double outputBytes, const char* peer) {
    ours();  // warm both: first-use allocations are not what is measured
    theirs();
    std::vector<double> a, b;
    for (auto _ : state) {
        double t0 = ThreadMs();
        ours();
        a.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        theirs();
        b.push_back(ThreadMs() - t0);
    }
    const double oursMs = Median(a), theirsMs = Median(b);
    state.counters["ours_ms"] = oursMs;
    state.counters[std::string(peer) + "_ms"] = theirsMs;
    state.counters["ours_MB/s"] = outputBytes / 1e6 / (oursMs / 1e3);
    state.counters[std::string(peer) + "_MB/s"] = outputBytes / 1e6 / (theirsMs / 1e3);
    state.counters["ratio"] = oursMs / theirsMs;
}

void DecodePng(const std::vector<uint8_t>& file) {
    PixelBuffer p;
    p.Init();
    PngDecoder png(file.data(), int32_t(file.size()), &p);
    if (png.CheckSignature()) png.Decode();
    benchmark::DoNotOptimize(p.bits);
    p.Release();
}

void PngSideBySide(benchmark::State& state, const std::vector<uint8_t>& file) {
    SideBySide(
        state, [&] { DecodePng(file); },
        [&] {
            int w, h;
            uint8_t* pixels = DecodePngWithLibpng(file, &w, &h);
            benchmark::DoNotOptimize(pixels);
            std::free(pixels);
        },
        double(kSide) * kSide * 4, "libpng");
}

void BM_PngPhotoRgba(benchmark::State& state) {
    PngPicture s;
    s.width = s.height = kSide;
    s.samples = PhotoSamples(kSide, kSide, 4, 8, 1);
    static const std::vector<uint8_t> file = WritePng(s);
    PngSideBySide(state, file);
}

void BM_PngPalette(benchmark::State& state) {
    PngPicture s;
    s.width = s.height = kSide;
    s.colorType = 3;
    std::mt19937 rng(2);
    for (int i = 0; i < 3 * 256; ++i) s.palette.push_back(uint8_t(rng()));
    s.samples = PhotoSamples(kSide, kSide, 1, 8, 2, 256);
    static const std::vector<uint8_t> file = WritePng(s);
    PngSideBySide(state, file);
}

void BM_Gif(benchmark::State& state) {
    GifPicture s;
    s.screenWidth = s.screenHeight = kSide;
    std::mt19937 rng(3);
    for (int i = 0; i < 3 * 256; ++i) s.globalTable.push_back(uint8_t(rng()));
    GifFrame f;
    f.width = f.height = kSide;
    std::vector<uint32_t> samples = PhotoSamples(kSide, kSide, 1, 8, 3, 256);
    f.indices.assign(samples.begin(), samples.end());
    s.frames.push_back(f);
    static const std::vector<uint8_t> file = WriteGif(s);
    SideBySide(
        state,
        [&] {
            PixelBuffer p;
            p.Init();
            GifDecoder gif(file.data(), int32_t(file.size()), &p);
            if (gif.CheckSignature()) gif.Decode();
            benchmark::DoNotOptimize(p.bits);
            p.Release();
        },
        [&] {
            int w, h;
            benchmark::DoNotOptimize(ReadGifFirstImage(file, &w, &h).data());
        },
        double(kSide) * kSide * 4, "giflib");
}

void BM_JpegGlue(benchmark::State& state) {
    static const std::vector<uint8_t> file = WriteJpeg(kSide, kSide, JpegKind::Rgb, 4, 85);
    SideBySide(
        state,
        [&] {
            TagReader r;
            r.Init(file.data(), 0, 8, TagReader::kNoLimit, int32_t(file.size()));
            PixelBuffer p;
            p.Init();
            JpegDecoder jpeg;
            if (jpeg.ReadHeader(&r)) jpeg.ReadImage(&p);
            benchmark::DoNotOptimize(p.bits);
            p.Release();
        },
        [&] {
            int w, h, n;
            std::vector<uint8_t> out;
            ReadJpeg(file, &w, &h, &n, &out);
            benchmark::DoNotOptimize(out.data());
        },
        double(kSide) * kSide * 4, "libjpeg");
}

BENCHMARK(BM_PngPhotoRgba)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_PngPalette)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_Gif)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_JpegGlue)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
