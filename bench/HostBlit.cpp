// The stage buffer's copy to the window: a 1920 x 1080 32-bit buffer blitted with 1 and 4 dirty
// rectangles of 200 x 200 and with the whole frame, in milliseconds per frame (the copy into the window's
// texture and the present). The peer is memcpy of the same rectangles' rows into plain memory in the same
// run: the least any copy of those pixels can cost. The window is on the X server of DISPLAY, else on the
// dummy video driver (the "driver" label says which).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/OffscreenBuffer.h"
#include "host/WindowPlayer.h"
#include "sys/SystemWindow.h"

namespace tvx {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
using Clock = std::chrono::steady_clock;

struct Stage {
    bool ok = false;
    SystemWindow window;
    std::unique_ptr<WindowPlayer> player;
    std::unique_ptr<OffscreenBuffer> buffer;
    std::vector<uint8_t> plain;
    const char* driver = "";

    Stage() {
        const char* display = std::getenv("DISPLAY");
        if (!StartWindowSystem(!(display && *display))) return;
        driver = WindowSystemHeadless() ? "dummy" : "x11";
        if (!window.Create("blit", kWidth, kHeight)) return;
        player = std::make_unique<WindowPlayer>();
        player->AttachWindow(&window);
        buffer.reset(OffscreenBuffer::Create(player.get(), kWidth, kHeight));
        if (!buffer || !buffer->Lock()) return;
        for (int y = 0; y < kHeight; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(buffer->Row(y));
            for (int x = 0; x < kWidth; ++x) row[x] = uint32_t(x * 2654435761u ^ y * 40503u) | 0xFF000000u;
        }
        plain.resize(size_t(kWidth) * kHeight * 4);
        ok = true;
    }
    ~Stage() {
        if (buffer) buffer->Unlock();
        buffer.reset();
        if (player) player->AttachWindow(nullptr);
        player.reset();
        window.Destroy();
        StopWindowSystem();
    }
};

Stage& TheStage() {
    static Stage stage;
    return stage;
}

void BlitBench(benchmark::State& state) {
    Stage& stage = TheStage();
    if (!stage.ok) {
        state.SkipWithError(WindowSystemError());
        return;
    }
    const int count = int(state.range(0));
    std::vector<Rect> rects;
    if (count == 0) {
        Rect all;
        all.SetFromCorners(0, 0, kWidth, kHeight);
        rects.push_back(all);
    } else {
        for (int i = 0; i < count; ++i) {
            Rect r;
            r.SetFromCorners(100 + 400 * i, 100 + 200 * i, 300 + 400 * i, 300 + 200 * i);
            rects.push_back(r);
        }
    }
    double blitSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        stage.player->AcquireDC();
        for (const Rect& r : rects) stage.buffer->Blit(r.xmin, r.ymin, r.Width(), r.Height());
        stage.player->ReleaseDC();
        auto middle = Clock::now();
        for (const Rect& r : rects) {
            for (int y = r.ymin; y < r.ymax; ++y) {
                std::memcpy(stage.plain.data() + (size_t(y) * kWidth + r.xmin) * 4, stage.buffer->Row(y) + r.xmin * 4,
                            size_t(r.Width()) * 4);
            }
        }
        benchmark::ClobberMemory();
        auto end = Clock::now();
        double blit = std::chrono::duration<double>(middle - start).count();
        blitSeconds += blit;
        copySeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(blit);
    }
    double frames = double(state.iterations());
    state.counters["ms_per_frame"] = blitSeconds * 1e3 / frames;
    state.counters["memcpy_ms"] = copySeconds * 1e3 / frames;
    if (copySeconds > 0) state.counters["ratio_to_memcpy"] = blitSeconds / copySeconds;
    state.SetLabel(std::string("driver ") + stage.driver + (count == 0 ? ", whole frame" : ""));
}

BENCHMARK(BlitBench)->Arg(1)->Arg(4)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
