// Microphone to server: 60 s (TVX_CAPTURE_SECONDS to change it) of 8 kHz sound reach the default microphone
// through SDL's disk driver reading a named pipe, and a movie publishes it to the suite's chunk-stream server
// on loopback. A writer thread puts one block (256 samples, 32 ms) into the pipe at each absolute 32 ms
// deadline, so a block's end is the moment its samples were written: the device cannot have had it
// earlier. Each block's latency is its message's arrival at the server minus that moment. Every message is
// matched to its block by content (the speech encoder run offline on the written samples from the first
// block), so a lost or reordered block fails the run instead of shifting the figures. Reported: median,
// 99th percentile and maximum in ms, beside the block's own duration (the peer): "median_per_block" is
// meant to stay under 1 and "p99_per_block" under 3.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "remote/MicrophoneList.h"
#include "remote/NetConnection.h"
#include "remote/SettingsStore.h"
#include "script/ScriptObject.h"
#include "sound/SpeechCodec.h"
#include "support/ChunkTestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlockSamples = tvx::kSpeechFrameSamples;  // one speech frame: 32 ms at 8 kHz
constexpr auto kBlock = std::chrono::milliseconds(32);

int Seconds() {
    const char* text = std::getenv("TVX_CAPTURE_SECONDS");
    const int s = text ? std::atoi(text) : 0;
    return s > 0 ? s : 60;
}

// A loud tone whose pitch wanders, so that no stretch of blocks encodes alike.
std::vector<int16_t> Sound(int blocks) {
    std::vector<int16_t> out(size_t(blocks) * kBlockSamples);
    double phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        phase += 0.05 + 0.03 * std::sin(double(i) * 0.0007);
        out[i] = int16_t(9000 * std::sin(phase));
    }
    return out;
}

// The published payload of every block: the format byte and the block's speech frame.
std::vector<std::string> Encoded(const std::vector<int16_t>& sound) {
    std::vector<std::string> out;
    tvx::SpeechHandle* encoder = nullptr;
    if (tvx::SpeechEncoder::Create(&encoder) != tvx::kSpeechDone) return out;
    for (size_t at = 0; at + kBlockSamples <= sound.size(); at += kBlockSamples) {
        int16_t frame[kBlockSamples];
        std::memcpy(frame, sound.data() + at, sizeof frame);
        // Bytes a frame leaves over are zeros.
        std::string payload(1 + tvx::kSpeechFrameBytes, '\0');
        payload[0] = '\x52';
        tvx::SpeechRequest r{frame, kBlockSamples, reinterpret_cast<uint8_t*>(payload.data()) + 1,
                             tvx::kSpeechFrameBytes, 0, 0, 0, 0};
        if (tvx::SpeechEncoder::EncodeFrame(encoder, &r) != tvx::kSpeechDone) break;
        out.push_back(payload);
    }
    tvx::SpeechEncoder::Destroy(&encoder);
    return out;
}

// Frame 1 connects; frame 2, once the user allowed the domain, publishes the default microphone.
std::vector<uint8_t> Movie(int port) {
    tvx::builder::ActionAssembler first, second;
    tvx::builder::EmitWords(first, "'nc' 0 'NetConnection' newf setvar 'rtmp://127.0.0.1:" + std::to_string(port) +
                                       "/app' 1 $nc 'connect' call pop 'ns' $nc 1 'NetStream' newf setvar");
    tvx::builder::EmitWords(second, "'m' 0 $Microphone 'get' call setvar 'bench' 1 $ns 'publish' call pop "
                                    "$m 1 $ns 'attachAudio' call pop stop");
    tvx::builder::MovieBuilder movie;
    movie.SetFrameRate(30 << 8);
    movie.AddTag(tvx::kTagFileAttributes, tvx::builder::TagWriter().U32(1));
    movie.AddTag(tvx::kTagActions, first.Build());
    movie.ShowFrame();
    movie.AddTag(tvx::kTagActions, second.Build());
    movie.ShowFrame();
    return movie.Build();
}

// Writes the sound into the pipe one block per deadline, once the device opened the pipe; ends[n] is when
// block n was complete in it.
class PacedWriter {
public:
    PacedWriter(std::string path, const std::vector<int16_t>& sound) : path_(std::move(path)), sound_(sound) {
        ends_.resize(sound.size() / kBlockSamples);
        thread_ = std::thread([this] { Run(); });
    }
    ~PacedWriter() {
        stop_ = true;
        thread_.join();
    }
    int Written() const { return written_.load(); }
    const std::vector<Clock::time_point>& Ends() const { return ends_; }

private:
    void Run() {
        // Opening for writing without blocking fails until a reader has the pipe open.
        int fd = -1;
        while (!stop_ && (fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd < 0) return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        auto next = Clock::now();
        for (size_t n = 0; n < ends_.size() && !stop_; ++n) {
            next += kBlock;
            std::this_thread::sleep_until(next);
            // Taken before the write: the reader may have the block before this thread runs again, and a
            // latency from here is never less than the true one.
            const auto end = Clock::now();
            const char* p = reinterpret_cast<const char*>(sound_.data() + n * kBlockSamples);
            size_t left = kBlockSamples * 2;
            while (left > 0) {
                const ssize_t w = write(fd, p, left);
                if (w <= 0) break;
                p += w;
                left -= size_t(w);
            }
            if (left > 0) break;
            ends_[n] = end;
            written_ = int(n + 1);
        }
        close(fd);
    }

    std::string path_;
    const std::vector<int16_t>& sound_;
    std::vector<Clock::time_point> ends_;
    std::atomic<int> written_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::ceil(p * double(v.size()))) - 1);
    return v[i];
}

void CaptureToServer(benchmark::State& state) {
    const int blocks = Seconds() * 1000 / 32;
    const std::vector<int16_t> sound = Sound(blocks);
    const std::vector<std::string> expected = Encoded(sound);
    if (int(expected.size()) != blocks) {
        state.SkipWithError("the offline encoder failed");
        return;
    }
    std::vector<double> latency;
    // A reader that closes the pipe early must fail the run with a message, not end the program.
    signal(SIGPIPE, SIG_IGN);
    for (auto _ : state) {
        // A private home: the settings store writes the domain's answer there.
        char pattern[] = "/tmp/tvx-bench-capture-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            state.SkipWithError("no temporary folder");
            return;
        }
        const std::string home = pattern;
        struct Removed {
            const std::string& path;
            ~Removed() {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        } removed{home};
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            setenv(name, home.c_str(), 1);
        const std::string pipe = home + "/microphone";
        if (mkfifo(pipe.c_str(), 0600) != 0) {
            state.SkipWithError("no named pipe");
            return;
        }
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        setenv("SDL_DISKAUDIOFILEIN", pipe.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");
        tvx::PlatformContext context;
        // The output keeps real time as a sound card would; it is opened before the delay below applies.
        if (!tvx::StartSoundOutput(&context)) {
            state.SkipWithError("no audio output");
            return;
        }
        // The input's pace is the writer's: the driver reads as soon as a block is in the pipe.
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        // The server's own bound outlasts the run and its set-up.
        tvx::test::ChunkTestServer server(Seconds() + 30);
        server.SetTrafficRecorded(false);
        std::vector<tvx::test::ChunkTestServer::Published> audio;
        {
            PacedWriter writer(pipe, sound);
            tvx::CorePlayer player(&context);
            const std::vector<uint8_t> bytes = Movie(server.Port());
            player.frameTimerRunning = true;
            player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
            player.rootLevel->Finish();
            // The user allowed this movie's domain the microphone for good.
            tvx::SecurityContext* root = player.rootLevel->GetSecurityContext();
            if (root == nullptr) {
                state.SkipWithError("the movie has no security context");
                return;
            }
            if (!player.settingsStore->EnsureSettingsMovie()) {
                state.SkipWithError("no settings movie");
                return;
            }
            tvx::ScriptValue yes;
            yes.SetBool(1);
            player.settingsStore->PrepareDomain(root);
            player.settingsStore->SetSetting(root, "allow", yes, true);
            player.settingsStore->SetSetting(root, "always", yes, true);
            const auto tick = std::chrono::microseconds(1000000 / 30);
            const auto start = Clock::now();
            auto next = start;
            int frames = 0;
            while (Clock::now() - start < std::chrono::seconds(Seconds() + 15)) {
                next += tick;
                std::this_thread::sleep_until(next);
                player.RunFrame(true);
                if (++frames % 30 == 0 && writer.Written() == blocks) {
                    int got = 0;
                    for (const auto& p : server.PublishedMessages()) got += p.type == 8 && !p.payload.empty();
                    if (got >= blocks) break;
                }
            }
            for (const auto& p : server.PublishedMessages())
                if (p.type == 8 && !p.payload.empty()) audio.push_back(p);
            if (player.microphones) player.microphones->Clear();
            player.frameTimerRunning = false;
            player.netConnections.CloseAll();
            // Blocks recorded before the server named the stream are not sent: the first message says
            // which block the publishing began with.
            size_t first = 0;
            while (!audio.empty() && first < expected.size() && expected[first] != audio[0].payload) ++first;
            const size_t wanted = size_t(blocks) - std::min(first, size_t(blocks));
            // After the last block the pipe ends and the device reads quiet blocks: those are not measured.
            if (audio.size() > wanted) audio.resize(wanted);
            if (first > 50 || audio.size() != wanted) {
                state.SkipWithError(("the server got " + std::to_string(audio.size()) + " of " + std::to_string(wanted) +
                                     " blocks from block " + std::to_string(first) + "; " +
                                     std::to_string(writer.Written()) + " written")
                                        .c_str());
                return;
            }
            for (size_t n = 0; n < audio.size(); ++n) {
                if (audio[n].payload != expected[first + n]) {
                    state.SkipWithError(("message " + std::to_string(n) + " is not block " + std::to_string(first + n)).c_str());
                    return;
                }
                latency.push_back(
                    std::chrono::duration<double, std::milli>(audio[n].arrival - writer.Ends()[first + n]).count());
            }
            state.counters["skipped_blocks"] = double(first);
        }
        tvx::ResetAudioCapture();
        tvx::StopSoundOutput(&context);
    }
    if (latency.empty()) return;
    const double block = 32.0;
    const double median = Percentile(latency, 0.5), p99 = Percentile(latency, 0.99);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = *std::max_element(latency.begin(), latency.end());
    state.counters["min_ms"] = *std::min_element(latency.begin(), latency.end());
    state.counters["block_ms"] = block;
    state.counters["median_per_block"] = median / block;
    state.counters["p99_per_block"] = p99 / block;
    state.counters["blocks"] = double(latency.size());
    // A reader that falls behind shows as a rising latency: the mean of the last tenth minus the first.
    const size_t tenth = std::max<size_t>(1, latency.size() / 10);
    double head = 0, tail = 0;
    for (size_t i = 0; i < tenth; ++i) {
        head += latency[i];
        tail += latency[latency.size() - 1 - i];
    }
    state.counters["rise_ms"] = (tail - head) / double(tenth);
}

BENCHMARK(CaptureToServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
