// The live output of unbuffered stream sound under arrival jitter: 60 s (TVX_LIVEDELAY_SECONDS to change it)
// of 32 ms speech messages at 8 kHz arrive with a delay drawn from 0 to `jitter` ms (0, 20, 40; 200 shows
// the target following a wide spread), on a clock the benchmark moves, into a device that plays its buffers
// in real time on that clock. Every millisecond the duration queued in the output is sampled. Reported: the
// mean queued duration beside the peer, the tracker's target at the end ("mean_per_target", goal <= 1.5),
// and the messages dropped whole (goal 0).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "remote/AttachedAudio.h"
#include "remote/MessageBuffer.h"
#include "sys/SystemClock.h"

namespace {

class MovedClock : public tvx::ClockSource {
public:
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    uint64_t ms = 100000;
};

// Plays written buffers one after the other at their duration on the moved clock; idle when it runs dry.
class TimedDevice : public tvx::WaveOutDevice {
public:
    TimedDevice(tvx::WaveOutOwner* owner, MovedClock* clock) : WaveOutDevice(owner), owner_(owner), clock_(clock) {}
    bool Open() override { return true; }
    void Close() override {}
    void Reset() override {
        for (Playing& p : queue_) owner_->OnBufferDone(p.buffer);
        queue_.clear();
        paused_ = false;
    }
    void Pause() override { paused_ = true; }
    void Resume() override {
        paused_ = false;
        startedAt_ = clock_->ms;
    }
    bool IsPaused() override { return paused_; }
    void Write(tvx::WaveOutBuffer* b) override {
        // 16-bit stereo at 11,025 Hz: what speech at 8 kHz plays as.
        const double ms = (b->filled / 4) * 1000.0 / 11025;
        if (queue_.empty()) startedAt_ = clock_->ms;
        queue_.push_back({b, ms});
    }
    void Prepare(tvx::WaveOutBuffer*) override {}
    void Unprepare(tvx::WaveOutBuffer*) override {}
    // Gives back the buffers played by now.
    void Advance() {
        while (!paused_ && !queue_.empty() && static_cast<double>(clock_->ms - startedAt_) >= queue_.front().ms) {
            startedAt_ += static_cast<uint64_t>(queue_.front().ms + 0.5);
            tvx::WaveOutBuffer* b = queue_.front().buffer;
            queue_.pop_front();
            Lock();
            owner_->OnBufferDone(b);
            Unlock();
        }
    }

private:
    struct Playing {
        tvx::WaveOutBuffer* buffer;
        double ms;
    };
    tvx::WaveOutOwner* owner_;
    MovedClock* clock_;
    std::deque<Playing> queue_;
    uint64_t startedAt_ = 0;
    bool paused_ = false;
};

MovedClock* gClock = nullptr;
TimedDevice* gDevice = nullptr;
tvx::CaptureListener* MakeTimed(tvx::WaveOutOwner* owner) { return gDevice = new TimedDevice(owner, gClock); }

int Seconds() {
    const char* text = std::getenv("TVX_LIVEDELAY_SECONDS");
    const int s = text ? std::atoi(text) : 0;
    return s > 0 ? s : 60;
}

tvx::MessageBuffer* SpeechMessage(uint32_t timestamp, std::mt19937& random) {
    auto* m = new tvx::MessageBuffer(65);
    m->Data()[0] = 0x52;
    for (int i = 1; i < 65; ++i) m->Data()[i] = static_cast<uint8_t>(random());
    m->SetType(8);
    m->SetLength(65);
    m->SetTimestamp(timestamp);
    return m;
}

void LiveOutputDelay(benchmark::State& state) {
    const int jitter = static_cast<int>(state.range(0));
    const int seconds = Seconds();
    double queuedSum = 0, samples = 0, target = 0, dropped = 0;
    for (auto _ : state) {
        MovedClock clock;
        gClock = &clock;
        tvx::SetClockSource(&clock);
        auto saved = tvx::AttachedAudio::makeDevice;
        tvx::AttachedAudio::makeDevice = &MakeTimed;
        {
            tvx::AttachedAudio output(nullptr);
            std::mt19937 random(17);
            std::uniform_int_distribution<int> delay(0, jitter);
            // Arrival times: the message of timestamp t arrives at start + t + delay, in order of arrival.
            const uint64_t start = clock.ms;
            const int messages = seconds * 1000 / 32;
            std::vector<std::pair<uint64_t, uint32_t>> arrivals;
            for (int i = 0; i < messages; ++i) {
                const uint32_t t = static_cast<uint32_t>(i * 32);
                arrivals.push_back({start + t + static_cast<uint64_t>(delay(random)), t});
            }
            // A message cannot overtake the one before it on one connection.
            for (size_t i = 1; i < arrivals.size(); ++i)
                if (arrivals[i].first < arrivals[i - 1].first) arrivals[i].first = arrivals[i - 1].first;
            size_t next = 0;
            const uint64_t end = start + static_cast<uint64_t>(seconds) * 1000;
            for (; clock.ms < end; ++clock.ms) {
                gDevice->Advance();
                while (next < arrivals.size() && arrivals[next].first <= clock.ms) {
                    output.PlayMessage(SpeechMessage(arrivals[next].second, random), nullptr);
                    ++next;
                }
                // The first seconds learn the jitter: measured from the second window of sound on.
                if (clock.ms - start >= 10000) {
                    queuedSum += output.QueuedMs();
                    samples += 1;
                }
            }
            target = output.Target();
            dropped = output.droppedMessages;
            output.Stop();
        }
        tvx::AttachedAudio::makeDevice = saved;
        tvx::SetClockSource(nullptr);
        gDevice = nullptr;
        gClock = nullptr;
    }
    const double mean = samples > 0 ? queuedSum / samples : 0;
    state.counters["mean_queued_ms"] = mean;
    state.counters["target_ms"] = target;
    state.counters["mean_per_target"] = target > 0 ? mean / target : 0;
    state.counters["dropped_whole"] = dropped;
}

BENCHMARK(LiveOutputDelay)->Arg(0)->Arg(20)->Arg(40)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
