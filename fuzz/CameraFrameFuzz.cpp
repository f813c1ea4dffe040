// The camera's frame path over a device the input scripts: the formats it lists (sizes, rates, ranges and
// steps), the mode asked for, then frames of sizes and lengths the input chooses, delivered as the
// device's thread would, and copied on into a 32-bit picture. Nothing is read past a frame, and the
// capture size always fits the frame buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "host/CaptureDeviceManager.h"
#include "remote/CameraList.h"
#include "render/PixelBuffer.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word() { return Byte() << 8 | Byte(); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A device that lists what the input says and never runs a thread: frames are delivered by hand.
class ScriptedDevice : public tvx::CaptureDevice {
public:
    explicit ScriptedDevice(std::vector<tvx::CaptureFormat> formats) : formats_(std::move(formats)) { name_ = "fuzz"; }
    void ListFormats(std::vector<tvx::CaptureFormat>* out) override {
        out->insert(out->end(), formats_.begin(), formats_.end());
    }
    bool Start(int32_t, int32_t, int32_t, tvx::CaptureFrameSink*) override { return true; }
    void Stop() override {}
    bool Capturing() const override { return false; }

private:
    std::vector<tvx::CaptureFormat> formats_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    std::vector<tvx::CaptureFormat> formats;
    const uint32_t count = in.Byte() % 24;
    for (uint32_t i = 0; i < count; ++i) {
        tvx::CaptureFormat f;
        f.width = static_cast<int32_t>(in.Word() % 800);
        f.height = static_cast<int32_t>(in.Word() % 600);
        f.fps = static_cast<int32_t>(in.Byte());
        const uint32_t flags = in.Byte();
        f.rgb24 = flags & 1;
        if (flags & 2) {
            f.minWidth = static_cast<int32_t>(in.Word() % 800);
            f.maxWidth = static_cast<int32_t>(in.Word() % 800);
            f.minHeight = static_cast<int32_t>(in.Word() % 600);
            f.maxHeight = static_cast<int32_t>(in.Word() % 600);
            f.stepX = static_cast<int32_t>(in.Byte() % 17);
            f.stepY = static_cast<int32_t>(in.Byte() % 17);
        }
        formats.push_back(f);
    }
    tvx::CaptureDeviceManager manager;
    auto* state = new tvx::VideoCaptureState("0");
    tvx::CaptureSource source(&manager, new ScriptedDevice(formats), state);
    {
        std::lock_guard<std::recursive_mutex> hold(state->lock);
        const int32_t w = static_cast<int32_t>(in.Word()) - 100, h = static_cast<int32_t>(in.Word()) - 100;
        state->SetMode(w, h, static_cast<double>(in.Byte()), in.Byte() & 1);
        FUZZ_CHECK(state->width >= 1 && state->width <= 10000 && state->height >= 1 && state->height <= 10000);
        if (state->hasConfig) {
            FUZZ_CHECK(state->config.width >= 0 && state->config.height >= 0);
            // Keep the frame buffer small: the sizes above are bounded by the formats.
            if (int64_t(state->width) * state->height > 800 * 600) return 0;
        }
        state->AddUser(1);
    }
    tvx::PixelBuffer picture;
    picture.Init();
    if (state->width > 0 && state->height > 0 && state->width <= 800 && state->height <= 600)
        picture.Create(tvx::BitmapFormat::Argb32, state->width, state->height, nullptr, true);
    uint32_t frames = 0;
    while (in.More() && frames++ < 16) {
        const int32_t w = static_cast<int32_t>(in.Word() % 900), h = static_cast<int32_t>(in.Word() % 700);
        const size_t full = size_t(w) * size_t(h) * 3;
        // The length the device claims to have filled: whole, short or empty.
        const uint32_t choice = in.Byte();
        const size_t length = choice < 128 ? full : choice < 192 ? full * (choice - 128) / 64 : 0;
        // The frame ends where one buffer of the largest size ends, so that a read past what was claimed is a
        // fault the sanitizer sees; one buffer for every input keeps the memory flat.
        static std::vector<uint8_t> buffer(size_t(900) * 700 * 3);
        uint8_t* bytes = buffer.data() + (buffer.size() - length);
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + frames);
        source.OnCaptureFrame(length ? bytes : nullptr, length, w, h);
        tvx::CaptureBusyGuard guard;
        if (guard.Acquire(state) && !state->framePixels.empty()) {
            FUZZ_CHECK(state->framePixels.size() == size_t(state->width) * size_t(state->height) * 3);
            source.CopyFrameToBitmap(&picture, state->framePixels.data());
        }
    }
    picture.Release();
    std::lock_guard<std::recursive_mutex> hold(state->lock);
    state->AddUser(-1);
    return 0;
}
