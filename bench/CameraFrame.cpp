// The camera's frame path for 640 x 480 pictures of the synthetic camera: the centre copy out of the
// delivered frame (CopyFrameCentered, through the capture state's delivery) and the copy into a 32-bit
// picture with its rows turned (CopyFrameToBitmap), beside libyuv's RGB24ToARGB with a negative height (the
// same conversion and flip) on the same frames, timed alternately in the same run. The two pictures are
// compared byte for byte first. "ratio" is ours / libyuv's (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <vector>

#include "PeerTiming.h"
#include "host/CaptureDeviceManager.h"
#include "remote/CameraList.h"
#include "render/PixelBuffer.h"

namespace tvx {
namespace {

constexpr int kW = 640, kH = 480;

// A device that never runs: frames are delivered by hand.
class HandDevice : public CaptureDevice {
public:
    HandDevice() { name_ = "bench"; }
    void ListFormats(std::vector<CaptureFormat>* out) override { out->push_back({kW, kH, 30, true}); }
    bool Start(int32_t, int32_t, int32_t, CaptureFrameSink*) override { return true; }
    void Stop() override {}
    bool Capturing() const override { return false; }
};

void CameraFramePath(benchmark::State& state) {
    CaptureDeviceManager manager;
    auto* capture = new VideoCaptureState("0");
    CaptureSource source(&manager, new HandDevice, capture);
    {
        std::lock_guard<std::recursive_mutex> hold(capture->lock);
        capture->SetMode(kW, kH, 30, true);
        capture->AddUser(1);
    }
    std::vector<std::vector<uint8_t>> frames(8, std::vector<uint8_t>(kW * kH * 3));
    for (size_t i = 0; i < frames.size(); ++i) DrawSyntheticFrame(frames[i].data(), kW, kH, 30, uint32_t(i * 11));
    PixelBuffer ours;
    ours.Create(BitmapFormat::Argb32, kW, kH, nullptr, true);
    std::vector<uint8_t> peer(kW * kH * 4);
    size_t next = 0;
    auto run = [&] {
        const std::vector<uint8_t>& f = frames[next];
        // Each delivery is accepted: the pacing is set to let every frame through.
        capture->lastFrameTime = 0;
        source.OnCaptureFrame(f.data(), f.size(), kW, kH);
        source.CopyFrameToBitmap(&ours, capture->framePixels.data());
    };
    auto libyuv = [&] {
        const std::vector<uint8_t>& f = frames[next];
        // A negative height reads the bottom-up frame from its last row: the picture comes out top first.
        libyuv::RGB24ToARGB(f.data(), kW * 3, peer.data(), kW * 4, kW, -kH);
    };
    run();
    libyuv();
    for (int y = 0; y < kH; ++y) {
        if (std::memcmp(ours.bits + size_t(ours.rowBytes) * y, peer.data() + size_t(kW) * 4 * y, kW * 4) != 0) {
            state.SkipWithError("the pictures differ from libyuv's");
            break;
        }
    }
    std::vector<double> a, b;
    for (auto _ : state) {
        next = (next + 1) % frames.size();
        double t0 = ThreadMs();
        run();
        a.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        libyuv();
        b.push_back(ThreadMs() - t0);
    }
    const double ms = Median(a), peerMs = Median(b);
    state.counters["fps"] = 1000.0 / ms;
    state.counters["libyuv_fps"] = 1000.0 / peerMs;
    state.counters["ratio"] = ms / peerMs;
    ours.Release();
    std::lock_guard<std::recursive_mutex> hold(capture->lock);
    capture->AddUser(-1);
}
BENCHMARK(CameraFramePath)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
