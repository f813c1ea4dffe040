// A microphone's block processing over what the input chooses: sample blocks (full-scale square waves
// included), gains, rates, silence levels and time-outs, echo suppression, and a clock that jumps back
// and forth. Block times never step back, the level is never negative, samples stay in range, and every
// encoded message carries the format byte and 64 bytes per 256 samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "remote/MessageBuffer.h"
#include "remote/MicrophoneList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto byte = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
    tvx::AudioCaptureDevice device(0, 50, false);
    uint32_t now = 10000;
    uint32_t lastTime = 0;
    bool any = false;
    int32_t steps = 0;
    while (at < size && steps++ < 64) {
        switch (byte() % 6) {
            case 0:
                device.SetGain(static_cast<double>(byte()) - 20);
                break;
            case 1:
                device.SetRate(static_cast<int32_t>(byte()) - 10);
                device.ApplyPendingFormat();
                break;
            case 2:
                device.silenceLevel = byte() % 101;
                device.silenceTimeOut = static_cast<int32_t>(byte()) * 16;
                break;
            case 3:
                device.echoSuppression = byte() & 1;
                break;
            case 4:
                // The clock jumps, backwards too.
                now += static_cast<uint32_t>(static_cast<int8_t>(byte())) * 37;
                break;
            default: {
                const int32_t count = static_cast<int32_t>(device.format.sampleCount);
                FUZZ_CHECK(count > 0 && count <= 4096);
                std::vector<int16_t> samples(static_cast<size_t>(count));
                const uint32_t shape = byte();
                for (int32_t i = 0; i < count; ++i) {
                    if (shape & 0x80) {
                        samples[size_t(i)] = (i / (1 + (shape & 15))) % 2 ? 32767 : -32768;
                    } else {
                        samples[size_t(i)] = static_cast<int16_t>((byte() << 8) | byte());
                    }
                }
                const bool echoActive = shape & 0x40;
                const auto outcome = device.ProcessBlock(samples.data(), count, echoActive, now);
                FUZZ_CHECK(device.level.load() >= 0);
                // 31-bit times: a step back is a difference in the upper half of the circle.
                if (any) FUZZ_CHECK(((device.blockTime - lastTime) & 0x7fffffffu) < 0x40000000u);
                any = true;
                lastTime = device.blockTime;
                if (outcome == tvx::AudioCaptureDevice::kEncode) {
                    tvx::MessageBuffer* m = device.EncodeBlock(samples.data(), count);
                    FUZZ_CHECK(m != nullptr);
                    FUZZ_CHECK(m->Length() == uint32_t(count / 256) * 64 + 1);
                    FUZZ_CHECK(m->Data()[0] == device.SoundFormatCode());
                    delete m;
                }
                now += 7;
                break;
            }
        }
    }
    return 0;
}
