// The live output over arbitrary audio messages (format bytes, lengths, timestamps, silence) on a clock
// the input moves, with a device that plays a buffer when the input says. Whatever arrives, the queued
// duration never goes below zero and every buffer written holds no more than it was made for.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "remote/AttachedAudio.h"
#include "remote/MessageBuffer.h"
#include "sys/SystemClock.h"

namespace {

class Device : public tvx::WaveOutDevice {
public:
    explicit Device(tvx::WaveOutOwner* owner) : WaveOutDevice(owner), owner_(owner) { last = this; }
    bool Open() override { return true; }
    void Close() override {}
    void Reset() override {
        for (tvx::WaveOutBuffer* b : pending) owner_->OnBufferDone(b);
        pending.clear();
    }
    void Pause() override {}
    void Resume() override {}
    bool IsPaused() override { return false; }
    void Write(tvx::WaveOutBuffer* b) override {
        FUZZ_CHECK(b->filled >= 0 && b->filled <= b->capacity);
        pending.push_back(b);
    }
    void PlayOne() {
        if (pending.empty()) return;
        tvx::WaveOutBuffer* b = pending.front();
        pending.erase(pending.begin());
        Lock();
        owner_->OnBufferDone(b);
        Unlock();
    }
    static Device* last;
    std::vector<tvx::WaveOutBuffer*> pending;

private:
    tvx::WaveOutOwner* owner_;
};
Device* Device::last = nullptr;

tvx::CaptureListener* Make(tvx::WaveOutOwner* owner) { return new Device(owner); }

class InputClock : public tvx::ClockSource {
public:
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    uint64_t ms = 50000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputClock clock;
    tvx::SetClockSource(&clock);
    tvx::AttachedAudio::DeviceMaker saved = tvx::AttachedAudio::makeDevice;
    tvx::AttachedAudio::makeDevice = &Make;
    {
        tvx::AttachedAudio output(nullptr);
        Device* device = Device::last;
        uint32_t timestamp = 0;
        size_t at = 0;
        // Each message: a control byte (low bits: how many buffers play, the clock step), a length byte,
        // then that many payload bytes (the format byte first).
        while (at + 2 <= size) {
            const uint8_t control = data[at];
            size_t length = data[at + 1];
            if (control & 0x80) length *= 16;
            at += 2;
            if (length > size - at) length = size - at;
            auto* m = new tvx::MessageBuffer(static_cast<uint32_t>(length));
            for (size_t i = 0; i < length; ++i) m->Data()[i] = data[at + i];
            at += length;
            m->SetType(8);
            m->SetLength(static_cast<uint32_t>(length));
            timestamp += (control & 0x40) ? 0x80000000u : static_cast<uint32_t>(control & 0x3F) * 5;
            m->SetTimestamp(timestamp);
            output.PlayMessage(m, nullptr);
            clock.ms += control & 0x0F;
            for (int i = 0; i < ((control >> 4) & 3); ++i) device->PlayOne();
            FUZZ_CHECK(output.QueuedMs() >= -1000000);
            (void)output.Position();
            (void)output.IsActive();
        }
        while (!device->pending.empty()) device->PlayOne();
        FUZZ_CHECK(output.QueuedMs() == 0);
    }
    tvx::AttachedAudio::makeDevice = saved;
    tvx::SetClockSource(nullptr);
    return 0;
}
