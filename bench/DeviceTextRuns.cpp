// Static text of many runs drawn with a device font: each run through MeasureDeviceFont, which keeps
// its faces open between runs, beside the same runs each drawn with a face opened for the run alone
// (a fontconfig match and a file opened per run). Times are the thread's processor time, medians of
// the repetitions; "ratio" is kept faces / a face per run (below 1: keeping them is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "PeerTiming.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "sys/DeviceFonts.h"

namespace tvx {
namespace {

constexpr int kW = 640, kH = 480, kRuns = 120;

struct Text {
    std::vector<std::vector<uint8_t>> runs;
    std::vector<int32_t> advances = std::vector<int32_t>(126, 9);
    Text() {
        for (int r = 0; r < kRuns; ++r) {
            char line[64];
            std::snprintf(line, sizeof line, "Run %03d of the text, twenty", r);
            runs.emplace_back(line, line + std::strlen(line));
        }
    }
};

void DrawKept(const Text& text, const DeviceTextCanvas& canvas, const DeviceFontRequest& request) {
    for (int r = 0; r < kRuns; ++r)
        MeasureDeviceFont(canvas, request, 14, 0x10000, 4, 16 + (r % 28) * 16, 0x102030, text.runs[r].data(),
                          int32_t(text.runs[r].size()), false, text.advances.data());
}

// What each run cost before the faces were kept: open, draw, close.
void DrawOpenedPerRun(const Text& text, const DeviceTextCanvas& canvas, const DeviceFontRequest& request) {
    uint32_t codes[126];
    for (int r = 0; r < kRuns; ++r) {
        DeviceFont* font = DeviceFont::Open(request.name, false, false);
        if (!font) return;
        const auto& run = text.runs[r];
        for (size_t i = 0; i < run.size(); ++i) codes[i] = run[i];
        font->DrawRun(canvas, 4, 16 + (r % 28) * 16, 14, 1.0, 0x102030, codes, int32_t(run.size()),
                      text.advances.data());
        font->~DeviceFont();
        FreeMemory(font);
    }
}

void BM_DeviceTextRuns(benchmark::State& state) {
    Text text;
    OffscreenBuffer target(nullptr, kW, kH, SurfaceFormat::Argb32, nullptr, 0);
    DeviceTextCanvas canvas;
    canvas.pixels = target.DevicePixelsOf();
    canvas.right = kW, canvas.bottom = kH;
    DeviceFontRequest request;
    request.Build(14, "_sans", 5, 0, false);
    std::vector<double> kept, opened;
    for (auto _ : state) {
        double t0 = ThreadMs();
        DrawKept(text, canvas, request);
        kept.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        DrawOpenedPerRun(text, canvas, request);
        opened.push_back(ThreadMs() - t0);
    }
    const double k = Median(kept), o = Median(opened);
    state.counters["kept_us_per_run"] = k * 1e3 / kRuns;
    state.counters["opened_us_per_run"] = o * 1e3 / kRuns;
    state.counters["ratio"] = k / o;
    ReleaseDeviceFontCache();
}
BENCHMARK(BM_DeviceTextRuns)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
