// Picture against sound: a movie of one PCM stream plays for 60 s (TVX_AVDRIFT_SECONDS to change it) at 12
// and at 30 frames a second on the real clock, its sound through SDL's dummy audio driver, which takes
// samples at the device's rate. The frame routine runs ten times a frame, as the program's timer ticks;
// after each run the difference between the frame the stream plays (SoundInstance::GetStreamFrame) and
// the timeline's frame is sampled, in ms. Reported: mean, maximum (absolute) and trend (least-squares slope,
// ms per minute), and the peer: the frame period, which the goal says the maximum never exceeds
// ("max_per_period" <= 1), with no growth over the run ("trend_ms_per_min" near 0).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "DriftStatistics.h"
#include "MovieBuilder.h"
#include "SoundEncoder.h"
#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "sound/SoundControl.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"

namespace {

int Seconds() {
    const char* text = std::getenv("TVX_AVDRIFT_SECONDS");
    const int s = text ? std::atoi(text) : 0;
    return s > 0 ? s : 60;
}

// 44.1 kHz mono 16-bit: a block of 44100 / fps samples per frame, a tone so that the data is not silence.
std::vector<uint8_t> StreamMovie(int fps, int seconds) {
    const int perFrame = 44100 / fps;
    std::vector<int16_t> samples(static_cast<size_t>(perFrame) * fps * seconds);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(6000 * std::sin(i * 0.0627));
    tvx::builder::MovieBuilder movie;
    movie.SetFrameRate(static_cast<uint16_t>(fps << 8));
    movie.AddTag(tvx::kTagStreamSoundHead2, tvx::builder::SoundStreamHeadBody(0x3E, static_cast<uint16_t>(perFrame)));
    for (const tvx::builder::TagWriter& block : tvx::builder::PcmStreamBlocks(samples, 1, perFrame)) {
        movie.AddTag(tvx::kTagStreamSoundBlock, block, true);
        movie.ShowFrame();
    }
    return movie.Build();
}

void AvDrift(benchmark::State& state) {
    const int fps = static_cast<int>(state.range(0));
    const int seconds = Seconds();
    const std::vector<uint8_t> bytes = StreamMovie(fps, seconds);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const double period = 1000.0 / fps;
    std::vector<double> at, drift;
    for (auto _ : state) {
        tvx::PlatformContext context;
        if (!tvx::StartSoundOutput(&context)) {
            state.SkipWithError("no audio output");
            return;
        }
        {
            tvx::CorePlayer player(&context);
            player.frameTimerRunning = true;
            player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
            player.rootLevel->Finish();
            tvx::MovieStream* root = player.rootLevel;
            const auto tick = std::chrono::microseconds(static_cast<int64_t>(period * 100));
            const auto start = std::chrono::steady_clock::now();
            auto next = start;
            while (root->currentFrame < root->frameCount - 1 &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds + 10)) {
                next += tick;
                std::this_thread::sleep_until(next);
                player.RunFrame(true);
                tvx::SoundControl* control = root->soundControl;
                const tvx::SoundInstance* sound = control ? control->streamingInstance : nullptr;
                // Once the stream has ended or stopped it has no frame to compare.
                if (!sound || !sound->IsListed() || sound->IsStopped()) continue;
                at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                drift.push_back((sound->GetStreamFrame() - root->currentFrame) * period);
            }
            player.frameTimerRunning = false;
        }
        tvx::StopSoundOutput(&context);
    }
    if (drift.empty()) {
        state.SkipWithError("the stream never played");
        return;
    }
    tvx::ReportDrift(state, at, drift, period);
}

BENCHMARK(AvDrift)->Arg(12)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
