// The player's PNG and GIF decoders and its JPEG glue, each beside the reference library decoding the
// same file in the same iteration: libpng (to 8-bit RGBA rows), giflib (DGifSlurp, then the first
// image's indices expanded to 32-bit colours as tightly as ours does it; and DGifSlurp alone, which
// leaves the indices unexpanded) and libjpeg-turbo used directly (to RGB rows). Counters give the median
// processor time of each, the output rate of ours, and the ratio ours / theirs (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <time.h>

#include <gif_lib.h>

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

struct GifMemory {
    const uint8_t* data;
    size_t size, position;
};

int ReadGifMemory(GifFileType* gif, GifByteType* data, int size) {
    auto* m = static_cast<GifMemory*>(gif->UserData);
    const size_t n = std::min(size_t(size), m->size - m->position);
    std::memcpy(data, m->data + m->position, n);
    m->position += n;
    return int(n);
}

// giflib's whole decode; with `out`, the first image's indices become 32-bit colours through a table of
// 256 made once per image, one lookup per pixel, as our decoder writes them (the image fills its screen).
void DecodeGifWithGiflib(const std::vector<uint8_t>& file, std::vector<uint32_t>* out) {
    GifMemory m{file.data(), file.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&m, ReadGifMemory, &error);
    if (!gif) return;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && out) {
        const SavedImage& image = gif->SavedImages[0];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        uint32_t table[256] = {};
        for (int i = 0; map && i < map->ColorCount && i < 256; ++i) {
            const GifColorType& c = map->Colors[i];
            table[i] = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
        }
        const size_t count = size_t(image.ImageDesc.Width) * size_t(image.ImageDesc.Height);
        out->resize(count);
        uint32_t* to = out->data();
        const GifByteType* from = image.RasterBits;
        for (size_t i = 0; i < count; ++i) to[i] = table[from[i]];
        benchmark::DoNotOptimize(to);
    }
    DGifCloseFile(gif, &error);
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
    auto ours = [&] {
        PixelBuffer p;
        p.Init();
        GifDecoder gif(file.data(), int32_t(file.size()), &p);
        if (gif.CheckSignature()) gif.Decode();
        benchmark::DoNotOptimize(p.bits);
        p.Release();
    };
    // A fresh buffer each time, as ours takes one per decode.
    auto expanded = [&] {
        std::vector<uint32_t> pixels;
        DecodeGifWithGiflib(file, &pixels);
    };
    auto slurp = [&] { DecodeGifWithGiflib(file, nullptr); };
    // The three in turn, each warmed once, as SideBySide does for two.
    const std::vector<double> ms = MedianDrawTimes(state, {ours, expanded, slurp});
    const double outputBytes = double(kSide) * kSide * 4;
    state.counters["ours_ms"] = ms[0];
    state.counters["giflib_ms"] = ms[1];
    state.counters["giflib_slurp_ms"] = ms[2];
    state.counters["ours_MB/s"] = outputBytes / 1e6 / (ms[0] / 1e3);
    state.counters["giflib_MB/s"] = outputBytes / 1e6 / (ms[1] / 1e3);
    state.counters["ratio"] = ms[0] / ms[1];
    state.counters["ratio_to_slurp"] = ms[0] / ms[2];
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
BENCHMARK(BM_Gif)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_JpegGlue)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
