// Mixing one 2048-frame buffer (46 ms of 44.1 kHz stereo) with 1, 8 and 32 sounds of mixed formats, and
// ADPCM decoding, each beside zlib inflating the same number of PCM bytes. "cpu_per_audio_s" is the
// processor time per second of sound, the share of one core that mixing in real time takes; the goal
// for 32 sounds is under 2% (20 ms per second).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <vector>

#include "MovieBuilder.h"
#include "SoundEncoder.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "sound/SoundControl.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"
#include "sound/SoundSource.h"

namespace {

using tvx::SoundDescription;

std::vector<int16_t> Tone(int frames, int channels) {
    std::vector<int16_t> s;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            s.push_back(static_cast<int16_t>(8000 * std::sin(f * (0.031 + 0.007 * c)) + 3000 * std::sin(f * 0.21)));
        }
    }
    return s;
}

std::vector<uint8_t> Pcm(uint32_t format, int frames) {
    std::vector<int16_t> s = Tone(frames, tvx::SoundIsStereo(format) ? 2 : 1);
    std::vector<uint8_t> bytes;
    for (int16_t v : s) {
        if (tvx::SoundIs16Bit(format)) {
            bytes.push_back(static_cast<uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        } else {
            bytes.push_back(static_cast<uint8_t>((v >> 8) + 0x80));
        }
    }
    return bytes;
}

// One second of each of six formats: raw at every rate, depth and layout, and ADPCM mono and stereo.
struct SoundBank {
    SoundBank() {
        const uint32_t raw[] = {0x3F, 0x3A, 0x04, 0x31, 0x0E};
        for (uint32_t f : raw) Add(f, Pcm(f, 44100 >> tvx::SoundRateShift(f)));
        Add(0x1A, tvx::builder::EncodeAdpcm(Tone(22050, 1), 1, 4));
        Add(0x1F, tvx::builder::EncodeAdpcm(Tone(44100, 2), 2, 3));
    }
    void Add(uint32_t format, std::vector<uint8_t> bytes) {
        data.push_back(std::move(bytes));
        int frames = 44100 >> tvx::SoundRateShift(format);
        descriptions.push_back(SoundDescription{format, static_cast<uint32_t>(frames), nullptr, 0, 0});
    }
    void Bind() {
        for (size_t i = 0; i < data.size(); ++i) {
            descriptions[i].data = data[i].data();
            descriptions[i].dataLength = static_cast<uint32_t>(data[i].size());
        }
    }
    std::vector<std::vector<uint8_t>> data;
    std::vector<SoundDescription> descriptions;
};

void BM_MixBuffer(benchmark::State& state) {
    static SoundBank bank;
    bank.Bind();
    tvx::PlatformContext context;
    tvx::NullWaveOut out;
    tvx::SoundMixer mixer(&context, &out);
    tvx::CorePlayer player(&context);
    tvx::MovieStream clip(&player);
    tvx::SoundControl::Get(&clip)->transform = tvx::SoundTransform{80, 100, 30, 0, 70};
    int sounds = static_cast<int>(state.range(0));
    for (int i = 0; i < sounds; ++i) {
        auto* s = new tvx::SoundInstance(&player);
        s->AddRef();
        s->sound = &bank.descriptions[i % bank.descriptions.size()];
        s->loops = 30000;  // never ends while measured
        s->inPoint = 441 * i;
        if (i % 2) {
            s->envelope.count = 2;
            s->envelope.points[0] = {0, 0, 32768};
            s->envelope.points[1] = {44100, 32768, 0};
        }
        if (i % 3 == 0) s->transformTarget = &clip;
        if (!mixer.AddSound(s, 8)) state.SkipWithError("sound refused");
        s->Release();
    }
    mixer.FillBuffers();  // the first tick fills every buffer
    for (auto _ : state) {
        mixer.OnBufferDone(0);
        mixer.FillBuffers();
    }
    double audioSeconds = static_cast<double>(state.iterations()) * mixer.BlockLength() / 44100.0;
    state.counters["cpu_per_audio_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(state.iterations() * mixer.DeviceFrames() * 4);
    mixer.StopAll();
}
BENCHMARK(BM_MixBuffer)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// Inflates the deflated PCM again and again; answers the PCM bytes made.
int64_t InflateRepeatedly(benchmark::State& state, const std::vector<uint8_t>& pcm) {
    std::vector<uint8_t> packed = tvx::builder::ZlibCompress(pcm);
    std::vector<uint8_t> back(pcm.size());
    for (auto _ : state) {
        uLongf size = back.size();
        if (uncompress(back.data(), &size, packed.data(), packed.size()) != Z_OK) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(back.data());
    }
    return static_cast<int64_t>(pcm.size());
}

// The peer: zlib inflating one buffer's worth of PCM bytes (8192) from a compressed tone.
void BM_ZlibInflateBuffer(benchmark::State& state) {
    int64_t bytes = InflateRepeatedly(state, Pcm(0x3F, 2048));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ZlibInflateBuffer)->Unit(benchmark::kMicrosecond);

// ADPCM: ten seconds of 44.1 kHz mono at each code size; bytes processed are ADPCM input bytes.
void BM_AdpcmDecode(benchmark::State& state) {
    int size = static_cast<int>(state.range(0));
    const int frames = 441000;
    std::vector<uint8_t> data = tvx::builder::EncodeAdpcm(Tone(frames, 1), 1, size);
    SoundDescription d{0x1E, frames, data.data(), static_cast<uint32_t>(data.size()), 0};
    std::vector<int16_t> pcm(frames);
    tvx::AdpcmSoundSource source;
    for (auto _ : state) {
        source.Start(&d, true);
        for (int at = 0; at < frames; at += 2048) {
            int n = frames - at < 2048 ? frames - at : 2048;
            source.Decode(reinterpret_cast<uint8_t*>(pcm.data() + at), n);
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
    state.counters["pcm_MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames * 2 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdpcmDecode)->Arg(2)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

// The peer: zlib inflating the same ten seconds of PCM (882,000 bytes).
void BM_ZlibInflatePcm(benchmark::State& state) {
    int64_t bytes = InflateRepeatedly(state, Pcm(0x0E, 441000));
    state.counters["pcm_MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * bytes / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZlibInflatePcm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
