// Sound output for tests: a wave output that keeps every buffer the mixer writes, and sounds made in
// memory.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "host/PlatformContext.h"
#include "sound/MixerWaveOut.h"
#include "sound/SoundDescription.h"
#include "sound/SoundInstance.h"

namespace tvx::testing {

// Keeps each written buffer; the test reports buffers played with SoundMixer::OnBufferDone.
class CaptureWaveOut : public MixerWaveOut {
public:
    struct Written {
        int32_t index;
        std::vector<uint8_t> bytes;
    };

    void QueryDevice(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes) override {
        MixerWaveOut::QueryDevice(format, bufferCount, bufferBytes);
        if (deviceFormat >= 0) *format = static_cast<uint32_t>(deviceFormat);
        if (buffers > 0) *bufferCount = buffers;
    }
    bool Open(SoundMixer*, uint32_t, int32_t) override {
        if (refuseOpen) return false;
        ++opens;
        isOpen = true;
        return true;
    }
    void Close() override {
        ++closes;
        isOpen = false;
    }
    void Write(WaveBufferHeader* header) override {
        written.push_back({header->index, std::vector<uint8_t>(header->data, header->data + header->bytes)});
    }
    // The written buffers from `played` on wait in the device: the mixer may change them (its copies here).
    void VisitQueued(QueuedVisitor visit, void* context) override {
        if (beforeVisit) std::exchange(beforeVisit, nullptr)();
        for (size_t i = played; i < written.size(); ++i) {
            WaveBufferHeader h{true, written[i].bytes.data(), static_cast<int32_t>(written[i].bytes.size()), written[i].index};
            visit(context, &h, 0);
        }
    }

    // Set before the mixer is made: the device format byte and buffer count it proposes.
    int32_t deviceFormat = -1;
    int32_t buffers = 0;
    bool refuseOpen = false;
    // Called once, the next time the mixer visits the queued buffers (it holds the sound lock then).
    std::function<void()> beforeVisit;
    bool isOpen = false;
    // Written buffers the test has had the device play, oldest first.
    size_t played = 0;
    int opens = 0, closes = 0;
    std::vector<Written> written;
};

// A raw sound held in memory.
struct MemorySound {
    MemorySound(uint32_t format, std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        description = SoundDescription{format, static_cast<uint32_t>(data.size() / SoundBytesPerFrame(format)),
                                        data.data(), static_cast<uint32_t>(data.size()), 0};
    }
    // The description points into the data: moving keeps the bytes where they are, a copy would not.
    MemorySound(const MemorySound&) = delete;
    MemorySound& operator=(const MemorySound&) = delete;
    MemorySound(MemorySound&&) = default;
    MemorySound& operator=(MemorySound&&) = default;
    // frames of one constant 8-bit value.
    static MemorySound Constant8(uint32_t format, uint8_t value, int frames) {
        return MemorySound(format, std::vector<uint8_t>(static_cast<size_t>(frames) * SoundBytesPerFrame(format), value));
    }
    std::vector<uint8_t> data;
    SoundDescription description;
};

// A new event instance of a sound, held once by the caller (release it after AddSound).
inline SoundInstance* NewSound(CorePlayer* player, const SoundDescription* sound) {
    auto* s = new SoundInstance(player);
    s->AddRef();
    s->sound = sound;
    return s;
}

// What the mixer does when a sound ends: it is flagged, with a notice to send.
inline void FinishSound(PlatformContext& host, SoundInstance* s) {
    std::lock_guard<std::recursive_mutex> hold(host.soundLock);
    s->notify = 1;
    s->stop.store(1);
}

}  // namespace tvx::testing
