// The jitter buffer over arbitrary sequences of audio, video and data messages (lengths, format bytes,
// timestamps going back and wrapping), taken out by kind, with a mixer pulling its sound on a clock the
// input moves. Whatever the sequence, what the buffer holds stays within its bound and every message it
// gives back is one it was given (or the copy of a frame).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzCheck.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "remote/MessageBuffer.h"
#include "remote/PlaybackBuffer.h"
#include "sound/MixerWaveOut.h"
#include "sound/SoundMixer.h"
#include "sys/SystemClock.h"

namespace {

class SilentWaveOut : public tvx::MixerWaveOut {
public:
    bool Open(tvx::SoundMixer*, uint32_t, int32_t) override { return true; }
    void Close() override {}
    void Write(tvx::WaveBufferHeader* header) override { written = header->index; }
    int32_t written = -1;
};

class Owner : public tvx::PlaybackOwner {
public:
    void SendBufferStatus(const char*) override { ++events; }
    int events = 0;
};

class InputClock : public tvx::ClockSource {
public:
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    uint64_t ms = 100000;
};

struct Rig {
    Rig() : player(&host) {
        host.soundMixer = nullptr;
        out = std::make_unique<SilentWaveOut>();
        mixer = std::make_unique<tvx::SoundMixer>(&host, out.get());
        host.soundMixer = mixer.get();
    }
    ~Rig() { host.soundMixer = nullptr; }
    tvx::PlatformContext host;
    tvx::CorePlayer player;
    std::unique_ptr<SilentWaveOut> out;
    std::unique_ptr<tvx::SoundMixer> mixer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputClock clock;
    tvx::SetClockSource(&clock);
    static Rig* rig = new Rig;
    {
        Owner owner;
        tvx::PlaybackBuffer buffer(&owner, &rig->player);
        buffer.Reset(false);
        buffer.SetBufferTime(100 + (size ? data[0] : 0) * 10);
        uint32_t timestamp = 0;
        size_t at = 1;
        while (at + 3 <= size) {
            const uint8_t op = data[at];
            const uint8_t a = data[at + 1];
            const uint8_t b = data[at + 2];
            at += 3;
            switch (op % 8) {
                case 0:
                case 1:
                case 2: {
                    // A message: type by op, length from a, payload bytes from the input, timestamp moved by b
                    // (back by 2^31 when b is 0xFF).
                    const uint8_t type = op % 8 == 0 ? 8 : op % 8 == 1 ? 9 : 18;
                    size_t n = a % 64 == 63 ? 4096 + a : a;
                    timestamp += b == 0xFF ? 0x80000000u : static_cast<uint32_t>(b) * 4;
                    auto* m = new tvx::MessageBuffer(static_cast<uint32_t>(n));
                    for (size_t i = 0; i < n; ++i) m->Data()[i] = at + i < size ? data[at + i] : static_cast<uint8_t>(i);
                    m->SetType(type);
                    m->SetLength(static_cast<uint32_t>(n));
                    m->SetTimestamp(timestamp);
                    buffer.Enqueue(m);
                    break;
                }
                case 3:
                    delete buffer.Dequeue(a % 3);
                    break;
                case 4:
                    clock.ms += a;
                    buffer.ServiceSound();
                    rig->mixer->FillBuffers();
                    if (rig->out->written >= 0) rig->mixer->OnBufferDone(rig->out->written);
                    break;
                case 5:
                    buffer.ReportBufferStatus();
                    break;
                case 6:
                    if (a == 0) buffer.Reset(b & 1);
                    if (a == 1) buffer.MarkEnded();
                    if (a == 2) buffer.SetBufferTime(b * 20u);
                    break;
                default:
                    (void)buffer.Clock();
                    (void)buffer.BufferedSpan();
                    break;
            }
            FUZZ_CHECK(buffer.HeldBytes() <= tvx::PlaybackBuffer::kMaxHeldBytes + (1u << 16));
        }
        buffer.Reset(false);
    }
    rig->mixer->StopAll();
    tvx::SetClockSource(nullptr);
    return 0;
}
