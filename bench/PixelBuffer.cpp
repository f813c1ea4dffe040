// Bitmap fetch throughput: point, bilinear (8 x 8 weight grid) and smoothed fetches of a
// 256 x 256 premultiplied bitmap at scattered positions, in million samples per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "render/BitmapSampler.h"
#include "render/PixelBuffer.h"
#include "render/RasterTables.h"

namespace tvx {
namespace {

// Bitmap bytes and 4096 positions come from a seeded generator before the timed loop in Run, which
// then hands each position to the fetch its benchmark passes in. Positions are 16.16 fixed point,
// passed on whole or shifted down to pixel indices.
struct Fixture {
    PixelBuffer buffer;
    int32_t weights[64][4];
    std::vector<int32_t> xs, ys;
    Fixture() {
        buffer.Create(BitmapFormat::Argb32, 256, 256, nullptr, false);
        std::mt19937 rng(8);
        for (int i = 0; i < 256 * buffer.rowBytes; ++i) buffer.bits[i] = uint8_t(rng());
        // Full alpha keeps every random colour byte within its alpha, as premultiplied pixels
        // require.
        for (int i = 0; i < 256 * 256; ++i) buffer.bits[4 * i + 3] = 255;
        buffer.Lock();
        FillBilinearWeights(weights);
        for (int i = 0; i < 4096; ++i) {
            // Staying below 256 << 16 keeps x >> 16 within 0 to 255, inside the bitmap.
            xs.push_back(int32_t(rng() % (256u << 16)));
            ys.push_back(int32_t(rng() % (256u << 16)));
        }
    }
    ~Fixture() { buffer.Release(); }
};

template <typename Fetch>
void Run(benchmark::State& state, Fetch fetch) {
    // Each lambda type gets its own fixture, built on the first call and reused by later ones; the
    // fixed seed makes them alike.
    static Fixture f;
    PixelLanes sum = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < f.xs.size(); ++i) {
            PixelLanes p;
            fetch(f, f.xs[i], f.ys[i], &p);
            sum += p;
        }
    }
    // Using the sum stops the compiler from dropping the fetches.
    benchmark::DoNotOptimize(sum);
    // 1000 iterations in one second give 4.096.
    state.counters["Msamples/s"] =
        benchmark::Counter(double(state.iterations()) * double(f.xs.size()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_SamplePoint(benchmark::State& state) {
    Run(state, [](Fixture& f, int32_t x, int32_t y, PixelLanes* p) { f.buffer.SamplePoint(x >> 16, y >> 16, p); });
}
BENCHMARK(BM_SamplePoint);

void BM_SampleBilinear(benchmark::State& state) {
    Run(state, [](Fixture& f, int32_t x, int32_t y, PixelLanes* p) { f.buffer.SampleBilinear(x, y, p, f.weights); });
}
BENCHMARK(BM_SampleBilinear);

void BM_SampleSmoothEnlarged(benchmark::State& state) {
    BitmapSampler s;
    // 0x8000 / 0x10000 is half a source pixel per step, so twofold enlargement.
    s.xStep = 0x8000;
    s.d = 0x8000;
    Run(state, [&](Fixture& f, int32_t x, int32_t y, PixelLanes* p) { f.buffer.SampleSmooth(x, y, p, s); });
}
BENCHMARK(BM_SampleSmoothEnlarged);

void BM_SampleSmoothReducedByThree(benchmark::State& state) {
    BitmapSampler s;
    // 0x30000 / 0x10000 is three source pixels per step.
    s.xStep = 0x30000;
    s.d = 0x30000;
    Run(state, [&](Fixture& f, int32_t x, int32_t y, PixelLanes* p) { f.buffer.SampleSmooth(x, y, p, s); });
}
BENCHMARK(BM_SampleSmoothReducedByThree);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
