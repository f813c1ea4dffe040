// Point-sampled bitmap fills written into 16-bit (5-6-5, dithered) and 8-bit palette (ordered
// dither) frames of 1920 x 1080: the direct converters beside the sampler and row-writer path they
// replace (the same fill with its converter taken away), timed alternately in the thread's
// processor time in the same run. "ratio" is direct / sampler path (below 1: direct is faster).
#include <benchmark/benchmark.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "PaintScene.h"
#include "PeerTiming.h"
#include "render/PixelBuffer.h"

namespace tvx {
namespace {

using testing::EdgeListBuilder;
using testing::PaintScene;

constexpr int kW = 1920, kH = 1080;

struct Frame {
    PaintScene scene;
    FillRecord* fill = nullptr;
    BitmapRunConverter converter = nullptr;  // the one preparation chose
    Frame(SurfaceFormat format, PixelBuffer* pixels) : scene(kW, kH, 4, true, int(format), 1) {
        scene.renderer.movieVersion = 8;
        fill = scene.NewFill(kFillBitmap);
        auto* b = new (AllocateMemory(sizeof(BitmapFillData))) BitmapFillData();
        b->type = 0x42;  // repeating, never smoothed
        b->pixels = pixels;
        b->inverseDeviceMatrix.a.fixed = b->inverseDeviceMatrix.d.fixed = 17712;  // 3.7 times the size
        b->inverseDeviceMatrix.mode = 2;
        fill->payload = b;
    }
    ~Frame() {
        fill->Release();
        scene.fills.clear();
    }
    void Draw(bool direct) {
        scene.renderer.ResetEdgeTable();
        EdgeListBuilder edges;
        edges.AddContour(testing::Polygon({{0, 0}, {4.0 * kW, 0}, {4.0 * kW, 4.0 * kH}, {0, 4.0 * kH}}), fill, nullptr,
                         kEdgeRuleOneFill);
        scene.renderer.AddShape(edges.head, fill, nullptr, nullptr);
        fill->Prepare();
        auto* b = static_cast<BitmapFillData*>(fill->payload);
        if (!converter) converter = b->convert;
        b->convert = direct ? converter : nullptr;
        scene.renderer.Flush();
    }
};

// range 0: the source, 0 32-bit, 1 8-bit indexed, 2 5-5-5; range 1: the target, 3 palette, 5 5-6-5.
void BM_BitmapNarrowRows(benchmark::State& state) {
    const int source = int(state.range(0));
    const auto target = SurfaceFormat(state.range(1));
    std::mt19937 rng(11);
    ColorTable table{};
    table.count = 256;
    for (auto& e : table.entries) e[0] = uint8_t(rng()), e[1] = uint8_t(rng()), e[2] = uint8_t(rng()), e[3] = 255;
    const BitmapFormat format = source == 1 ? BitmapFormat::Index8 : source == 2 ? BitmapFormat::Rgb555 : BitmapFormat::Argb32;
    PixelBuffer buffer;
    buffer.Init();
    buffer.Create(format, 256, 256, &table, false);
    for (int y = 0; y < 256; ++y) {
        uint8_t* row = buffer.bits + y * buffer.rowBytes;
        for (int x = 0; x < 256; ++x) {
            const uint32_t v = uint32_t(rng());
            if (source == 1) row[x] = uint8_t(v);
            else if (source == 2) std::memcpy(row + 2 * x, &v, 2), row[2 * x + 1] &= 0x7f;
            else std::memcpy(row + 4 * x, &v, 4), row[4 * x + 3] = 255;
        }
    }
    std::vector<double> direct, sampled;
    {
        Frame frame(target, &buffer);
        frame.Draw(true);
        if (!frame.converter) state.SkipWithError("no direct converter was chosen");
        for (auto _ : state) {
            double t0 = ThreadMs();
            frame.Draw(true);
            direct.push_back(ThreadMs() - t0);
            t0 = ThreadMs();
            frame.Draw(false);
            sampled.push_back(ThreadMs() - t0);
        }
    }
    buffer.Release();
    const double d = Median(direct), s = Median(sampled);
    state.counters["direct_Mpx_s"] = kW * kH / (d * 1e3);
    state.counters["sampler_Mpx_s"] = kW * kH / (s * 1e3);
    state.counters["ratio"] = d / s;
    state.SetLabel(std::string(source == 1 ? "indexed" : source == 2 ? "555" : "32-bit") +
                   (target == SurfaceFormat::Palette8 ? " into palette" : " into 565"));
}

BENCHMARK(BM_BitmapNarrowRows)
    ->Args({0, 3})
    ->Args({1, 3})
    ->Args({2, 3})
    ->Args({0, 5})
    ->Args({1, 5})
    ->Args({2, 5})
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx
BENCHMARK_MAIN();
