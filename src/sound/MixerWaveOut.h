// The device side of the sound mixer: where mixed buffers go and what runs the mixer's tick. The program's
// device plays through the system's audio output; tests capture the buffers instead.
#pragma once
#include <cstdint>

namespace tvx {

class SoundMixer;

// One of the mixer's wave buffers as the device sees it.
struct WaveBufferHeader {
    bool inUse = false;  // written to the device and not yet played
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    int32_t index = 0;
};

class MixerWaveOut {
public:
    virtual ~MixerWaveOut() = default;

    // Proposes the output format (a sound format byte: rate index, 16-bit and stereo bits) and the
    // buffers: 4 of 8192 bytes.
    virtual void QueryDevice(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes);
    // Opens the output for the format and starts calling the mixer's tick; blockLength is a buffer's
    // length in 44 kHz samples. False when no device opens.
    virtual bool Open(SoundMixer* mixer, uint32_t format, int32_t blockLength) = 0;
    // Stops the tick and the device; buffers not yet played are dropped.
    virtual void Close() = 0;
    virtual void ClearHeader(WaveBufferHeader* /*header*/) {}
    // Queues a mixed buffer; the device reports it played through SoundMixer::OnBufferDone.
    virtual void Write(WaveBufferHeader* header) = 0;
    // Shows the buffers written and not yet taken by the device, oldest first, each with the bytes of it
    // the device already took, so that the mixer may change what is still to play; the device takes
    // nothing while this runs. The default shows none (a device that keeps no queue of its own to change).
    using QueuedVisitor = void (*)(void* context, WaveBufferHeader* header, int32_t takenBytes);
    virtual void VisitQueued(QueuedVisitor /*visit*/, void* /*context*/) {}
    virtual void Unprepare(WaveBufferHeader* /*header*/) {}
    // The mixer is going away for good.
    virtual void EndPeriod() {}
};

// Headless output: accepts every buffer and never plays one, so the mixer fills each buffer once and
// then idles until the buffers are reported done by hand.
class NullWaveOut : public MixerWaveOut {
public:
    bool Open(SoundMixer* mixer, uint32_t format, int32_t blockLength) override;
    void Close() override;
    void Write(WaveBufferHeader* header) override;
};

}  // namespace tvx
