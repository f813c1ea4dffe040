// Picture against sound in a played stream: 60 s (TVX_AVDRIFT_SECONDS to change it) of 44.1 kHz sound in
// 20 ms messages and 30 frames a second of video go through a stream's playback buffer with a buffer time
// of 1 s, on the real clock, its sound mixed to SDL's dummy audio driver, which takes samples at the
// device's rate. A sender thread hands the messages over 1.5 s ahead of their time, as a server sending a
// recording does; the user-interface side runs every 10 ms, as the program's timer ticks, taking the due
// frames. Each tick that shows a frame samples its timestamp minus the stream clock
// (PlaybackBuffer::Clock), in ms. Reported: mean, maximum (absolute) and trend (least-squares slope, ms per
// minute), and the peer: the frame period, which the goal says the maximum never exceeds
// ("max_per_period" <= 1), with no growth over the run ("trend_ms_per_min" near 0).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "DriftStatistics.h"
#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "player/CorePlayer.h"
#include "remote/MessageBuffer.h"
#include "remote/PlaybackBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

int Seconds() {
    const char* text = std::getenv("TVX_AVDRIFT_SECONDS");
    const int s = text ? std::atoi(text) : 0;
    return s > 0 ? s : 60;
}

class QuietOwner : public tvx::PlaybackOwner {
public:
    void SendBufferStatus(const char*) override {}
};

tvx::MessageBuffer* Message(uint8_t type, uint32_t timestamp, const std::vector<uint8_t>& payload) {
    auto* m = new tvx::MessageBuffer(static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), m->Data());
    m->SetType(type);
    m->SetLength(static_cast<uint32_t>(payload.size()));
    m->SetTimestamp(timestamp);
    return m;
}

// 20 ms of a tone, 16-bit mono raw at 44.1 kHz (format byte 0x3E).
tvx::MessageBuffer* Sound(uint32_t timestamp) {
    std::vector<uint8_t> payload{0x3E};
    for (int i = 0; i < 882; ++i) {
        const auto v = static_cast<uint16_t>(static_cast<int16_t>(6000 * std::sin((timestamp * 44.1 + i) * 0.0627)));
        payload.push_back(static_cast<uint8_t>(v));
        payload.push_back(static_cast<uint8_t>(v >> 8));
    }
    return Message(8, timestamp, payload);
}

void StreamBufferDrift(benchmark::State& state) {
    constexpr int kFps = 30, kLeadMs = 1500;
    const int seconds = Seconds();
    const double period = 1000.0 / kFps;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<double> at, drift;
    for (auto _ : state) {
        tvx::PlatformContext context;
        if (!tvx::StartSoundOutput(&context)) {
            state.SkipWithError("no audio output");
            return;
        }
        {
            tvx::CorePlayer player(&context);
            QuietOwner owner;
            tvx::PlaybackBuffer buffer(&owner, &player);
            buffer.Reset(false);
            buffer.SetRecorded(true);
            buffer.SetBufferTime(1000);
            const uint32_t endMs = static_cast<uint32_t>(seconds) * 1000;
            const auto start = Clock::now();
            std::atomic<bool> stop{false}, sent{false};
            std::thread sender([&] {
                uint32_t sound = 0;
                int frame = 0;
                while (!stop && (sound < endMs || frame * period < endMs)) {
                    const auto ahead = static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() + kLeadMs);
                    // Sound and pictures in timestamp order, as one recording interleaves them.
                    while (sound < endMs && sound <= ahead) {
                        const auto frameAt = static_cast<uint32_t>(std::lround(frame * period));
                        if (frame * period < endMs && frameAt <= sound) {
                            buffer.Enqueue(Message(9, frameAt, {static_cast<uint8_t>(frame == 0 ? 0x12 : 0x22), 0}));
                            ++frame;
                            continue;
                        }
                        buffer.Enqueue(Sound(sound));
                        sound += 20;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                buffer.MarkEnded();
                sent = true;
            });
            auto next = start;
            while (Clock::now() - start < std::chrono::seconds(seconds + 5)) {
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
                buffer.ReportBufferStatus();
                buffer.ServiceSound();
                tvx::MessageBuffer* shown = nullptr;
                for (int i = 0; i < 21; ++i) {
                    tvx::MessageBuffer* m = buffer.Dequeue(tvx::PlaybackBuffer::kVideo);
                    if (!m) break;
                    delete shown;
                    shown = m;
                }
                if (!shown) {
                    // Everything sent has played.
                    if (sent && buffer.BufferedSpan() == 0 && !drift.empty()) break;
                    continue;
                }
                const uint32_t timestamp = shown->Timestamp();
                delete shown;
                // Only while the sound drives the clock: while the buffer fills it shows its first frame. A
                // stream no longer than the buffer time never fills it: it plays once ended, still buffering.
                if (!buffer.HasSound() || (buffer.Buffering() && !buffer.Ended())) continue;
                at.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                drift.push_back(static_cast<double>(static_cast<int32_t>(timestamp - buffer.Clock())));
                if (timestamp + period >= endMs) break;
            }
            stop = true;
            sender.join();
            buffer.Reset(false);
        }
        tvx::StopSoundOutput(&context);
    }
    if (drift.empty()) {
        state.SkipWithError("the stream never played");
        return;
    }
    tvx::ReportDrift(state, at, drift, period);
}

BENCHMARK(StreamBufferDrift)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
