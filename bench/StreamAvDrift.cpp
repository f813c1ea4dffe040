// Picture against sound of a NetStream: a 60 s stream (TVX_AVDRIFT_SECONDS to change it) of 44.1 kHz stereo
// sound and 30 video frames a second comes from the suite's chunk-stream server on loopback (progressive:0)
// or from a TVV file through a connection to null (progressive:1), played with a
// buffer time of 1 s on the real clock, its sound through SDL's disk audio driver (which keeps real time).
// The frame routine runs at the movie's 60 frames a second; on each tick that showed a frame, the frame's
// timestamp (the stream's time after it was shown) minus the stream clock (PlaybackBuffer::Clock, which
// follows the samples played) is sampled, in ms. Reported: mean, maximum (absolute) and trend
// (least-squares slope, ms per minute), and the peer: the frame period, which the goal says the maximum
// never exceeds ("max_per_period" <= 1), with no growth over the run ("trend_ms_per_min" near 0). Ticks that
// came more than a frame period late (this thread stalled on a busy machine) are counted, and the maximum
// is also given outside the ticks that catch up after them ("max_on_time_ms").
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DriftStatistics.h"
#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TvvWriter.h"
#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "remote/NetConnection.h"
#include "remote/NetStream.h"
#include "remote/PlaybackBuffer.h"
#include "support/ChunkTestServer.h"

namespace {

int Seconds() {
    const char* text = std::getenv("TVX_AVDRIFT_SECONDS");
    const int s = text ? std::atoi(text) : 0;
    return s > 0 ? s : 60;
}

// 1470 stereo frames of a tone (1/30 s) and a small key frame, every 1/30 s.
std::vector<uint8_t> StreamFile(int seconds) {
    tvx::builder::TvvWriter file(5);
    std::vector<uint8_t> audio{0x3F};
    for (int i = 0; i < 1470; ++i) {
        const int16_t v = static_cast<int16_t>(6000 * std::sin(i * 0.0627));
        for (int c = 0; c < 2; ++c) {
            audio.push_back(static_cast<uint8_t>(v & 0xFF));
            audio.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    }
    const std::vector<uint8_t> video{0x13, 0, 0, 0, 0};
    for (int n = 0; n < seconds * 30; ++n) {
        const uint32_t t = static_cast<uint32_t>(n * 1000 / 30);
        file.Audio(t, audio);
        file.Video(t, video);
    }
    return file.Bytes();
}

// url: the server's, or null for a progressive play of the file name.
std::vector<uint8_t> Movie(const std::string& url, const std::string& name) {
    tvx::builder::ActionAssembler a;
    tvx::builder::EmitWords(a, "'nc' 0 'NetConnection' newf setvar " + url + " 1 $nc 'connect' call pop 'ns' $nc 1 "
                                   "'NetStream' newf setvar 1 1 $ns 'setBufferTime' call pop '" + name +
                                   "' 1 $ns 'play' call pop stop");
    tvx::builder::MovieBuilder movie;
    movie.SetFrameRate(60 << 8);
    movie.AddTag(tvx::kTagFileAttributes, tvx::builder::TagWriter().U32(1));
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

tvx::NetStream* FirstStream(tvx::CorePlayer& player) {
    for (tvx::NetConnection* c = player.netConnections.head; c; c = c->next)
        if (c->streams) return c->streams;
    return nullptr;
}

void StreamAvDrift(benchmark::State& state) {
    const bool progressive = state.range(0) != 0;
    const int seconds = Seconds();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    unsetenv("SDL_DISKAUDIODELAY");
    const double period = 1000.0 / 30;
    std::vector<double> at, drift;
    int64_t stalls = 0;
    double longestStall = 0, worstOnTime = 0;
    for (auto _ : state) {
        tvx::test::ChunkTestServer server;
        const std::vector<uint8_t> file = StreamFile(seconds);
        std::string path;
        // The file goes however this round ends (a skipped round returns early).
        struct Removed {
            const std::string& path;
            ~Removed() {
                std::error_code ignored;
                if (!path.empty()) std::filesystem::remove(path, ignored);
            }
        } removed{path};
        std::vector<uint8_t> bytes;
        if (progressive) {
            path = (std::filesystem::temp_directory_path() / "tvx-bench-avdrift-XXXXXX").string();
            const int fd = mkstemp(path.data());
            if (fd < 0) path.clear();
            if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
                if (fd >= 0) close(fd);
                state.SkipWithError("the file could not be written");
                return;
            }
            close(fd);
            bytes = Movie("null", path);
        } else {
            server.AddStreamFile("clip", file);
            server.SetStreamLead(1500);
            bytes = Movie("'rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app'", "clip");
        }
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
            const auto tick = std::chrono::microseconds(1000000 / 60);
            const auto start = std::chrono::steady_clock::now();
            auto next = start;
            uint32_t shown = 0;
            bool played = false;
            int64_t ticks = 0, catchUpUntil = -1;
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds + 15)) {
                next += tick;
                std::this_thread::sleep_until(next);
                // A tick more than a frame late: this thread lost the processor. At most 21 frames are
                // decoded a tick, so the ticks after a stall catch up 21 periods each.
                const double late = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - next).count();
                ++ticks;
                if (late > period) {
                    ++stalls;
                    longestStall = std::max(longestStall, late);
                    catchUpUntil = ticks + static_cast<int64_t>(late / (21 * period));
                }
                player.RunFrame(true);
                tvx::NetStream* stream = FirstStream(player);
                if (!stream) continue;
                tvx::PlaybackBuffer& buffer = stream->Buffer();
                if (buffer.HasSound()) played = true;
                if (played && !buffer.HasQueued() && buffer.Ended()) break;
                if (stream->decodedFrames == shown) continue;
                shown = stream->decodedFrames;
                uint32_t clock = 0;
                if (!buffer.SoundClock(&clock)) continue;
                at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                drift.push_back(stream->Time() * 1000 - clock);
                if (ticks > catchUpUntil) worstOnTime = std::max(worstOnTime, std::fabs(drift.back()));
            }
            player.frameTimerRunning = false;
            player.netConnections.CloseAll();
        }
        tvx::StopSoundOutput(&context);
    }
    if (drift.empty()) {
        state.SkipWithError("no frame was shown while the sound played");
        return;
    }
    tvx::ReportDrift(state, at, drift, period);
    // Apart: the ticks that stalled and the worst drift outside their catch-up.
    state.counters["stalled_ticks"] = static_cast<double>(stalls);
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["max_on_time_ms"] = worstOnTime;
    state.counters["max_on_time_per_period"] = worstOnTime / period;
}

BENCHMARK(StreamAvDrift)->Arg(0)->Arg(1)->ArgName("progressive")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
