// NetStream sound as a person hears it: tvxplayer plays a movie whose stream comes from the suite's
// chunk-stream server or from a TVV file beside the movie, under SDL's disk audio driver, and what the
// driver wrote is compared with an independent decoding of the same sound after the mixer's conversion
// (fade-in of the first block, rate doubling, mono to both channels). The movie traces its statuses and
// the stream's time, so that time can be set against the sound written at that moment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "Mp3Corpus.h"
#include "ScriptWords.h"
#include "SoundEncoder.h"
#include "ToneHeard.h"
#include "TvvWriter.h"
#include "player/TagTable.h"
#include "sound/SpeechCodec.h"
#include "support/ChunkTestServer.h"
#include "support/HeardSound.h"
#include "support/ProgramRig.h"

namespace tvx {
namespace {

using builder::ActionAssembler;

// A format byte's rate as a shift below 44.1 kHz, and its channels.
int ShiftOf(uint8_t format) { return 3 - ((format >> 2) & 3); }
int ChannelsOf(uint8_t format) { return (format & 1) ? 2 : 1; }

// One stream: audio messages (format byte and payload) of `frames` sample frames each, and what a
// decoder must make of each, in the message's own rate and channels.
struct StreamSound {
    uint8_t format = 0;  // what the mixer plays (speech: after conversion)
    int rate = 44100;    // of the messages' timestamps
    std::vector<std::vector<uint8_t>> messages;
    std::vector<int> frames;  // per message, at `rate`
    std::vector<int> decoded;
    std::vector<size_t> blocks;  // per message, the frames of `decoded` it plays (speech: after conversion)
    testing::StreamBlocks Blocks() const { return {decoded, ChannelsOf(format), blocks, 0}; }
};

// A TVV file of the sound, 400 ms of silence of the same format after it, and a data message calling
// onDone 250 ms into that silence (the movie closes its stream there: only silence is cut). cueMs, when
// set, places a call of onCue at that time.
std::vector<uint8_t> TvvOf(const StreamSound& s, const std::vector<uint8_t>& silence, int silenceFrames,
                           int64_t cueMs = -1) {
    builder::TvvWriter file(4);
    int64_t frame = 0;
    auto stamp = [&] { return static_cast<uint32_t>(frame * 1000 / s.rate); };
    for (size_t i = 0; i < s.messages.size(); ++i) {
        if (cueMs >= 0 && stamp() >= cueMs) {
            file.Data(static_cast<uint32_t>(cueMs), builder::DataCall("onCue", {}));
            cueMs = -1;
        }
        file.Audio(stamp(), s.messages[i]);
        frame += s.frames[i];
    }
    const int64_t end = frame;
    for (; frame < end + s.rate * 4 / 10; frame += silenceFrames) {
        if (frame - end >= s.rate / 4 && frame - end < s.rate / 4 + silenceFrames)
            file.Data(stamp(), builder::DataCall("onDone", {}));
        file.Audio(stamp(), silence);
    }
    return file.Bytes();
}

std::vector<uint8_t> PcmBytes(uint8_t format, const std::vector<int16_t>& samples, size_t from, size_t count) {
    std::vector<uint8_t> m{format};
    for (size_t i = from; i < from + count && i < samples.size(); ++i) {
        m.push_back(static_cast<uint8_t>(samples[i] & 0xFF));
        m.push_back(static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8));
    }
    return m;
}

StreamSound Pcm(uint8_t format, double seconds) {
    StreamSound s;
    s.format = format;
    s.rate = 44100 >> ShiftOf(format);
    const int channels = ChannelsOf(format);
    std::vector<int16_t> signal = testing::TestSignal(s.rate, channels, seconds);
    const size_t per = static_cast<size_t>(s.rate / 20) * static_cast<size_t>(channels);  // 50 ms
    for (size_t at = 0; at < signal.size(); at += per) {
        s.messages.push_back(PcmBytes(format, signal, at, per));
        s.frames.push_back(static_cast<int>(std::min(per, signal.size() - at)) / channels);
        s.blocks.push_back(size_t(s.frames.back()));
    }
    s.decoded.assign(signal.begin(), signal.end());
    return s;
}

StreamSound Adpcm(uint8_t format, int codeSize, double seconds) {
    StreamSound s;
    s.format = format;
    s.rate = 44100 >> ShiftOf(format);
    const int channels = ChannelsOf(format);
    std::vector<int16_t> signal = testing::TestSignal(s.rate, channels, seconds);
    // Each message is a whole ADPCM stream of one mixer block (2048 frames at 44.1 kHz, fewer at lower rates,
    // which is what a stream's ADPCM message holds); the encoder says what a decoder must give for it.
    const size_t per = static_cast<size_t>(2048 >> ShiftOf(format)) * static_cast<size_t>(channels);
    for (size_t at = 0; at < signal.size(); at += per) {
        std::vector<int16_t> part(signal.begin() + static_cast<long>(at),
                                  signal.begin() + static_cast<long>(std::min(at + per, signal.size())));
        std::vector<int16_t> out;
        std::vector<uint8_t> m{format};
        const std::vector<uint8_t> coded = builder::EncodeAdpcm(part, channels, codeSize, &out);
        m.insert(m.end(), coded.begin(), coded.end());
        s.messages.push_back(m);
        s.frames.push_back(static_cast<int>(part.size()) / channels);
        s.blocks.push_back(size_t(s.frames.back()));
        s.decoded.insert(s.decoded.end(), out.begin(), out.end());
    }
    return s;
}

// lame-made MP3 frames, one a message; libmpg123's decoding of the whole file is what must be heard.
StreamSound Mp3(double seconds) {
    StreamSound s;
    s.format = 0x2F;
    const std::vector<uint8_t> mp3 = testing::EncodeWithLame(testing::TestSignal(44100, 2, seconds), 44100, 2, "-b 160");
    if (mp3.empty()) return s;
    int perFrame = 0, channels = 0, rate = 0;
    for (const std::vector<uint8_t>& frame : builder::SplitMp3Frames(mp3, &perFrame)) {
        std::vector<uint8_t> m{s.format};
        m.insert(m.end(), frame.begin(), frame.end());
        s.messages.push_back(m);
        s.frames.push_back(perFrame);
        s.blocks.push_back(size_t(perFrame));
    }
    const std::vector<int16_t> reference = testing::DecodeWithMpg123(mp3, &channels, &rate);
    if (channels == 2 && rate == 44100) s.decoded.assign(reference.begin(), reference.end());
    return s;
}

// Speech frames of a signal, decoded again by the codec offline and stretched 256 to 352 samples per
// frame as the stream's conversion is documented to do.
StreamSound Speech(bool wide, int framesPerMessage, double seconds) {
    StreamSound s;
    s.rate = wide ? 16000 : 8000;
    s.format = wide ? 0x0A : 0x06;
    std::vector<int16_t> signal = testing::TestSignal(s.rate, 1, seconds);
    signal.resize(signal.size() / 256 * 256);
    SpeechHandle *encoder = nullptr, *decoder = nullptr;
    SpeechEncoder::Create(&encoder);
    SpeechDecoder::Create(&decoder);
    std::vector<uint8_t> message;
    std::vector<int16_t> block;
    for (size_t at = 0; at < signal.size(); at += 256) {
        if (message.empty()) message.push_back(wide ? 0x42 : 0x52);
        uint8_t frame[64] = {};
        SpeechRequest in{signal.data() + at, 256, frame, 64, 0, 0, 0, 0};
        SpeechEncoder::EncodeFrame(encoder, &in);
        message.insert(message.end(), frame, frame + 64);
        int16_t out[256] = {};
        SpeechRequest back{out, 0, frame, 64, 0, 0, 0, 0};
        SpeechDecoder::DecodeFrame(decoder, &back);
        block.insert(block.end(), out, out + 256);
        if (message.size() == 1 + 64 * static_cast<size_t>(framesPerMessage) || at + 256 >= signal.size()) {
            // n samples to N: the first two and the last kept, sample i read at i * n / N between its
            // neighbours.
            const int n = static_cast<int>(block.size()), N = n / 256 * 352;
            std::vector<int> stretched(static_cast<size_t>(N));
            for (int i = 0; i < N; ++i) {
                if (i < 2) {
                    stretched[size_t(i)] = block[size_t(i)];
                } else if (i == N - 1) {
                    stretched[size_t(i)] = block[size_t(n - 1)];
                } else {
                    const double p = static_cast<double>(i) * n / N;
                    const int j = static_cast<int>(p), k = std::min(j + 1, n - 1);
                    stretched[size_t(i)] = block[size_t(j)] + static_cast<int>((block[size_t(k)] - block[size_t(j)]) * (p - j));
                }
            }
            s.decoded.insert(s.decoded.end(), stretched.begin(), stretched.end());
            s.messages.push_back(message);
            s.frames.push_back(n);
            s.blocks.push_back(size_t(N));
            message.clear();
            block.clear();
        }
    }
    SpeechEncoder::Destroy(&encoder);
    SpeechDecoder::Destroy(&decoder);
    return s;
}

// What the mixer's device must be given for decoded samples of a format (16-bit): the fade-in over its
// first block (2048 frames at 44.1 kHz, in the sound's own rate), each doubling of the rate putting the
// frame at the odd place and the average of it and the one before at the even place, mono on both
// channels.
std::vector<int16_t> Expected(std::vector<int> s, int shift, int channels) {
    const int32_t span = 2048 >> shift, delta = static_cast<int32_t>((int64_t{32768} << 15) / span);
    int32_t level = 0;
    for (int32_t f = 0; f < span && size_t(f) * channels < s.size(); ++f, level += delta) {
        for (int c = 0; c < channels; ++c) {
            int& v = s[size_t(f) * channels + c];
            v = (v * (level >> 15)) >> 15;
        }
    }
    for (int d = 0; d < shift; ++d) {
        std::vector<int> doubled;
        std::vector<int> before(s.begin(), s.begin() + channels);
        for (size_t f = 0; f * channels < s.size(); ++f) {
            for (int c = 0; c < channels; ++c) doubled.push_back((before[c] + s[f * channels + c]) / 2);
            for (int c = 0; c < channels; ++c) doubled.push_back(before[c] = s[f * channels + c]);
        }
        s.swap(doubled);
    }
    std::vector<int16_t> out;
    for (size_t i = 0; i < s.size(); ++i) {
        out.push_back(static_cast<int16_t>(s[i]));
        if (channels == 1) out.push_back(static_cast<int16_t>(s[i]));
    }
    return out;
}

using testing::Heard;

// The output against the expected sound of a stream, as the device is given it (see Expected).
Heard Compare(const std::vector<int16_t>& out, const StreamSound& s, int tolerance) {
    const int shift = ShiftOf(s.format), channels = ChannelsOf(s.format);
    testing::HeardLimits limits;
    limits.tolerance = tolerance;
    return testing::CompareHeard(out, s.Blocks(),
                                 [&](const std::vector<int>& source) { return Expected(source, shift, channels); },
                                 limits);
}

std::vector<int16_t> ReadSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// ns.time as the movie traced it with the player's getTimer(), and the bytes the driver had written when
// the line was read (testMs on this process's clock).
struct TimeSample {
    double time;
    double playerMs;
    double testMs;
    long written;
    bool paused;  // traced between the movie's pause (P) and its resumption (R)
};

// The driver's file as a FIFO read by a thread of the test: the disk driver truncates its file each time
// the mixer opens its device again (after going idle), so a play whose device closes and reopens (a seek
// that empties the buffer) is kept whole here, each opening of the device one session.
class DeviceSessions {
public:
    explicit DeviceSessions(const std::string& path) : path_(path) {
        if (mkfifo(path.c_str(), 0600) != 0) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~DeviceSessions() { Stop(); }
    bool Valid() const { return thread_.joinable() || done_; }
    // What the program has written: what this thread took from the FIFO and what still waits in it. On a
    // busy machine the thread can lag the writer by buffers, and a count of what it took alone would make
    // the program look late.
    long Bytes() {
        std::lock_guard<std::mutex> hold(countLock_);
        int waiting = 0;
        if (fd_ < 0 || ioctl(fd_, FIONREAD, &waiting) != 0) waiting = 0;
        return bytes_ + waiting;
    }
    // Ends the thread once the program has closed the FIFO: an opening for writing wakes its wait.
    void Stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        testing::WaitUntil([&] {
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            return done_.load();
        });
        thread_.join();
    }
    std::vector<std::vector<int16_t>> Sessions() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::vector<int16_t>> out;
        for (const std::vector<uint8_t>& bytes : sessions_) {
            std::vector<int16_t> samples(bytes.size() / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
            out.push_back(std::move(samples));
        }
        return out;
    }

private:
    void Run() {
        while (!stop_) {
            const int fd = open(path_.c_str(), O_RDONLY);
            if (fd < 0) break;
            {
                std::lock_guard<std::mutex> hold(countLock_);
                fd_ = fd;
            }
            std::vector<uint8_t> session;
            uint8_t chunk[16384];
            // Bytes leave the FIFO and join the count under one lock, so that Bytes() never misses them;
            // the wait for them is outside it.
            for (;;) {
                pollfd ready{fd, POLLIN, 0};
                if (poll(&ready, 1, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                std::lock_guard<std::mutex> hold(countLock_);
                const ssize_t n = read(fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                session.insert(session.end(), chunk, chunk + n);
                bytes_ += n;
            }
            {
                std::lock_guard<std::mutex> hold(countLock_);
                fd_ = -1;
            }
            close(fd);
            if (session.empty()) continue;
            std::lock_guard<std::mutex> hold(lock_);
            sessions_.push_back(std::move(session));
        }
        done_ = true;
    }

    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, done_{false};
    std::mutex countLock_;  // guards fd_ and bytes_
    int fd_ = -1;
    long bytes_ = 0;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> sessions_;
};

struct Played {
    std::vector<int16_t> out;
    std::vector<std::vector<int16_t>> lives;  // with Play::pans: each clip's live output, in the order opened
    std::vector<std::vector<int16_t>> sessions;  // with Play::sessions: each opening of the device
    std::vector<std::string> statuses;  // S<code> and E (onDone) lines, in order
    std::vector<TimeSample> times;
    // Bytes the driver had written when the movie's pause (P) and resumption (R) were read: the output
    // is then at least that far, so what follows in it is at most what followed the pause itself.
    long pausedWritten = -1, resumedWritten = -1;
    // Bytes the driver had written when each status line (S<code>, K, E ...) was first read.
    std::map<std::string, long> writtenAt;
    int exitCode = -1;
};

enum class From { kServer, kFile };

struct Play {
    double bufferTime = 1.0;
    bool live = false;      // the sound is read from the stream's own live output
    int lead = 1500;        // ms the server sends ahead of real time
    int pauseFrames = 0;    // when set, onCue pauses the stream for that many frames
    bool muteOnCue = false; // onCue calls receiveAudio(false)
    double seekOnCue = -1;  // when set, onCue seeks there (seconds)
    bool closeOnCue = false; // onCue closes the stream (and traces E, as onDone does)
    bool sessions = false;  // the output is read through a FIFO, each opening of the device apart
    std::vector<int> pans;  // when set (live only), a clip per pan plays a stream of the file through a Sound at that pan
};

// The movie: a stream of the server (or of connect(null)) with the buffer time given, tracing its statuses,
// its time every frame and the call of onDone, where it closes the stream. With pauseFrames, onCue pauses
// the stream (P) and the frame that many frames later resumes it (R), each traced once done.
std::vector<uint8_t> StreamMovie(const std::string& url, const std::string& name, const Play& play) {
    ActionAssembler a;
    builder::EmitWords(a, "'nc' 0 'NetConnection' newf setvar " + url + " 1 $nc 'connect' call pop");
    builder::EmitWords(a, "'ns' $nc 1 'NetStream' newf setvar $ns 'onStatus'");
    builder::EmitFunction(a, {"info"}, "'S' $info .code + trace");
    builder::EmitWords(a, "set $ns 'onDone'");
    // Only the stream is closed: that alone must let the sound device go (the connection stays open).
    builder::EmitFunction(a, {}, "'E' trace 0 $ns 'close' call pop");
    builder::EmitWords(a, "set $ns 'onCue'");
    builder::EmitFunction(a, {}, play.pauseFrames > 0 ? "$ns 'held' 1 set true 1 $ns 'pause' call pop 'P' trace"
                                 : play.muteOnCue    ? "'M' trace false 1 $ns 'receiveAudio' call pop"
                                 : play.seekOnCue >= 0 ? std::to_string(play.seekOnCue) + " 1 $ns 'seek' call pop 'K' trace"
                                 : play.closeOnCue     ? "0 $ns 'close' call pop 'E' trace"
                                                     : std::string());
    builder::EmitWords(a, "set ^onEnterFrame");
    builder::EmitFunction(a, {}, "'T' $ns .time + '~' + getTime + trace $ns .held ! if:end $ns 'held' $ns .held 1 + set "
                                 "$ns .held " + std::to_string(play.pauseFrames + 1) + " < if:end "
                                 "$ns 'held' 0 set false 1 $ns 'pause' call pop 'R' trace L:end");
    builder::EmitWords(a, "set");
    // A clip plays one stream at a time: each pan gets a stream of its own ($ns the first), which closes at
    // its onDone as $ns does.
    for (size_t k = 0; k < play.pans.size(); ++k) {
        const std::string clip = "c" + std::to_string(k), sound = "s" + std::to_string(k);
        const std::string stream = k == 0 ? "ns" : "n" + std::to_string(k);
        if (k > 0) {
            builder::EmitWords(a, "'" + stream + "' $nc 1 'NetStream' newf setvar $" + stream + " 'onDone'");
            builder::EmitFunction(a, {}, "'E" + std::to_string(k) + "' trace 0 $" + stream + " 'close' call pop");
            builder::EmitWords(a, "set " + std::to_string(play.bufferTime) + " 1 $" + stream + " 'setBufferTime' call pop '" +
                                  name + "' 1 $" + stream + " 'play' call pop");
        }
        builder::EmitWords(a, "'" + clip + "' " + std::to_string(k + 1) + " '" + clip + "' 2 $_root 'createEmptyMovieClip' call setvar "
                              "$" + stream + " 1 $" + clip + " 'attachAudio' call pop '" + sound + "' $" + clip + " 1 'Sound' newf setvar " +
                              std::to_string(play.pans[k]) + " 1 $" + sound + " 'setPan' call pop");
    }
    builder::EmitWords(a, std::to_string(play.bufferTime) + " 1 $ns 'setBufferTime' call pop '" + name +
                              "' 1 $ns 'play' call pop stop");
    builder::MovieBuilder movie;
    movie.SetFrameRate(50 << 8);
    // Local with network: the movie may reach the test's server.
    movie.AddTag(kTagFileAttributes, builder::TagWriter().U32(1));
    movie.AddTag(kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Plays the TVV file through the program until its stream was closed and the output went idle (the
// driver's file closed). With live set the sound is read from the stream's own live output.
Played PlayStream(const std::vector<uint8_t>& tvv, From from, const Play& play = Play()) {
    Played run;
    testing::PrivateHome home("tvx-program-netstream");
    if (!home.Valid()) return run;
    // The server outlives the wait for the device to close: the end of the connection must not be what
    // lets the device go.
    test::ChunkTestServer server(2 * testing::kPatienceMs / 1000);
    std::string url = "null", name = "clip.tvv";
    if (from == From::kServer) {
        server.AddStreamFile("clip", tvv);
        server.SetStreamLead(play.lead);
        // A recorded stream cannot play unbuffered: the player gives it a buffer.
        server.SetStreamRecorded(play.bufferTime > 0);
        url = "'rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app'";
        name = "clip";
    } else {
        WriteFile(home.path + "/clip.tvv", tvv);
    }
    WriteFile(home.path + "/stream.tvx", StreamMovie(url, name, play));
    const std::string audio = home.path + "/out.raw", heard = play.live ? audio + ".live1" : audio;
    std::unique_ptr<DeviceSessions> fifo;
    if (play.sessions) {
        fifo = std::make_unique<DeviceSessions>(heard);
        if (!fifo->Valid()) return run;
    }
    auto written = [&] { return fifo ? fifo->Bytes() : testing::FileSize(heard); };
    testing::Program player;
    testing::Program::Options options;
    options.workingFolder = home.path;
    options.captureOutput = true;
    // The driver must keep real time: a delay another test of this process chose would not.
    unsetenv("SDL_DISKAUDIODELAY");
    if (!player.Start({TVXPLAYER_PATH, "--headless", "--trace", "stream.tvx"},
                      home.EnvWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio}), options))
        return run;
    std::string line;
    bool paused = false;
    size_t ends = 0;
    const auto until = testing::SteadyClock::now() + std::chrono::milliseconds(testing::kPatienceMs);
    while (player.ReadLine(&line, testing::MsLeft(until))) {
        if (line.rfind("T", 0) == 0) {
            const long bytes = written();
            const double now = std::chrono::duration<double, std::milli>(testing::SteadyClock::now().time_since_epoch()).count();
            const char* blank = std::strchr(line.c_str(), ' ');
            run.times.push_back({std::atof(line.c_str() + 1), blank ? std::atof(blank + 1) : 0, now, bytes, paused});
        } else if (line.rfind("S", 0) == 0 || line.rfind("E", 0) == 0 || line == "P" || line == "R" || line == "M" || line == "K") {
            if (line == "P" || line == "R") paused = line == "P";
            if (line == "P" && run.pausedWritten < 0) run.pausedWritten = written();
            if (line == "R" && run.resumedWritten < 0) run.resumedWritten = written();
            run.writtenAt.emplace(line, written());
            run.statuses.push_back(line);
            // Every stream played has reached its end (E, E1, E2 ...).
            if (line.rfind("E", 0) == 0 && ++ends >= std::max<size_t>(1, play.pans.size())) break;
        }
    }
    // The stream closed (the connection stays open): its output goes idle and lets its device go; so do
    // those of the clips that played it, each its own live file.
    std::vector<std::string> lives;
    for (size_t k = 1; k <= play.pans.size(); ++k) lives.push_back(audio + ".live" + std::to_string(k));
    if (lives.empty()) {
        EXPECT_TRUE(testing::WaitUntil([&] { return written() > 0 && !player.HasOpen(heard); }))
            << written() << " bytes written to " << heard;
    }
    for (const std::string& live : lives) {
        EXPECT_TRUE(testing::WaitUntil([&] { return testing::FileSize(live) > 0 && !player.HasOpen(live); }))
            << testing::FileSize(live) << " bytes written to " << live;
    }
    player.Signal(SIGTERM);
    run.exitCode = player.Wait();
    if (fifo) {
        fifo->Stop();
        run.sessions = fifo->Sessions();
        for (const std::vector<int16_t>& session : run.sessions) run.out.insert(run.out.end(), session.begin(), session.end());
    } else if (lives.empty()) {
        run.out = ReadSamples(heard);
    }
    for (const std::string& live : lives) run.lives.push_back(ReadSamples(live));
    return run;
}

std::string Statuses(const Played& run) {
    std::string text;
    for (const std::string& s : run.statuses) text += s + ";";
    return text;
}

struct SoundCase {
    const char* name;
    StreamSound sound;
    int tolerance;       // largest difference allowed, in LSB
    double minSnr;       // or, when set, the least signal-to-noise ratio of the whole, in dB
    bool checkTime;      // ns.time is set against the output too
};

// The silences the comparison passed over, those that touch merged.
struct SilenceRun {
    size_t from, to;
    bool starved;  // a stream's whole blocks among them
};

std::vector<SilenceRun> Silences(const Heard& heard) {
    std::vector<SilenceRun> runs;
    for (const testing::HeardSilence& g : heard.silences) {
        if (!runs.empty() && g.from <= runs.back().to) {
            runs.back().to = std::max(runs.back().to, g.to);
            runs.back().starved = runs.back().starved || g.starved;
        } else {
            runs.push_back({g.from, g.to, g.starved});
        }
    }
    return runs;
}

// Milliseconds of the stream's sound (44.1 kHz stereo out) before an index of the output.
double SoundMsBefore(const Heard& heard, size_t at) {
    if (at < heard.start) return 0;
    size_t silent = 0;
    for (const SilenceRun& g : Silences(heard)) {
        if (g.from >= at) break;
        silent += std::min(at, g.to) - g.from;
    }
    return double(at - heard.start - silent) / 2 / 44.1;
}

// ns.time against the sound the driver had written when the movie traced it, less the silences passed over
// (lines read late, on a busy machine, are left out: the output grew meanwhile). Between two writes of the
// driver time goes on by the wall, so a reading is the offset plus the time since the last write: readings
// spread over the driver's period, which stretches on a busy machine (it sleeps a block's time after each
// write and wakes late), moving the median with the pace. The low decile, readings just after a write, is
// the offset whatever the pace.
void ExpectTimeFollowsTheOutput(const Played& run, const Heard& heard, size_t soundMs) {
    double least = 1e300;
    for (const TimeSample& t : run.times) least = std::min(least, t.testMs - t.playerMs);
    std::vector<double> offsets;
    const std::vector<SilenceRun> silences = Silences(heard);
    for (const TimeSample& t : run.times) {
        const size_t at = static_cast<size_t>(t.written / 2);
        if (t.testMs - t.playerMs - least > 5 || at < heard.start) continue;
        // While the output is silent, and a little after, time runs by the wall by design: left out.
        bool nearSilence = false;
        for (const SilenceRun& g : silences) nearSilence = nearSilence || (at >= g.from && at < g.to + 4 * 2048);
        if (nearSilence) continue;
        const double written = SoundMsBefore(heard, at);
        if (t.time * 1000 < 100 || written > double(soundMs)) continue;
        offsets.push_back(t.time * 1000 - written);
    }
    ASSERT_GE(offsets.size(), 10u) << "readings of time while the sound played";
    std::sort(offsets.begin(), offsets.end());
    const double low = offsets[offsets.size() / 10];
    EXPECT_LE(std::fabs(low), 20.0) << "ms between time and the sound written (low decile), over " << offsets.size()
                                    << " readings from " << offsets.front() << " to " << offsets.back() << ", median "
                                    << offsets[offsets.size() / 2];
}

void ExpectHeard(const SoundCase& c, From from) {
    const StreamSound& s = c.sound;
    const int shift = ShiftOf(s.format), channels = ChannelsOf(s.format);
    std::vector<uint8_t> silence = PcmBytes(static_cast<uint8_t>(0x30 | (s.format & 0x0F)),
                                            std::vector<int16_t>(size_t(s.rate / 20) * channels, 0), 0,
                                            size_t(s.rate / 20) * channels);
    Played run = PlayStream(TvvOf(s, silence, s.rate / 20), from);
    EXPECT_EQ(run.exitCode, 0);
    const std::string statuses = Statuses(run);
    EXPECT_NE(statuses.find("SNetStream.Play.Start;"), std::string::npos) << statuses;
    EXPECT_NE(statuses.find("SNetStream.Buffer.Full;"), std::string::npos) << statuses;
    EXPECT_LT(statuses.find("SNetStream.Buffer.Full;"), statuses.find("E;")) << statuses;
    Heard heard = Compare(run.out, s, c.tolerance);
    const bool close = c.minSnr > 0 ? heard.largest <= c.tolerance || heard.Snr() >= c.minSnr : heard.differing == 0;
    if (!close || heard.compared != heard.expected)
        testing::KeepForInspection(std::string("netstream-") + c.name + (from == From::kFile ? "-file" : "-server"),
                                   run.out, Expected(s.decoded, shift, channels));
    ASSERT_TRUE(heard.aligned) << "the program wrote sound, in whole frames (" << run.out.size() << " samples)";
    EXPECT_EQ(heard.compared, heard.expected) << "the whole sound was heard";
    if (c.minSnr > 0) {
        EXPECT_TRUE(close) << "largest difference " << heard.largest << ", " << heard.Snr() << " dB";
    } else {
        EXPECT_EQ(heard.differing, 0u) << "first at sample " << heard.firstDiffering << " of " << heard.expected
                                       << ", largest " << heard.largest << ", " << heard.Snr() << " dB, "
                                       << heard.gaps << " gaps and " << heard.starvedBlocks << " starved blocks";
    }
    if (c.checkTime) ExpectTimeFollowsTheOutput(run, heard, s.decoded.size() / size_t(channels) * 1000 / size_t(s.rate));
}

class ProgramNetStream : public ::testing::TestWithParam<From> {};

// Raw 16-bit PCM at 44.1 and 11.025 kHz and ADPCM are heard exactly as decoded and converted, from the
// first sample; speech as the codec decodes it offline (its noise fill follows the clock: within the
// level of that noise).
TEST_P(ProgramNetStream, RawAndAdpcmSoundIsHeardSampleForSample) {
    const SoundCase cases[] = {
        {"raw stereo 44.1 kHz", Pcm(0x3F, 2.0), 0, 0, true},
        {"raw mono 11.025 kHz", Pcm(0x36, 2.0), 0, 0, false},
        {"ADPCM stereo 22.05 kHz, 4-bit codes", Adpcm(0x1B, 4, 2.0), 0, 0, false},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectHeard(c, GetParam());
    }
}

// MP3 within 1 LSB of libmpg123 or at 90 dB; speech against the codec run offline, whose noise fill
// follows the clock (what differs is that noise, some 37 dB below the sound here).
TEST_P(ProgramNetStream, Mp3AndSpeechAreHeardAsTheirDecodersMakeThem) {
    StreamSound mp3 = Mp3(2.0);
    if (mp3.decoded.empty()) GTEST_SKIP() << "lame is not installed (scripts/install-deps installs it)";
    const SoundCase cases[] = {
        {"MP3 stereo 44.1 kHz", std::move(mp3), 1, 90.0, false},
        {"speech 8 kHz", Speech(false, 4, 2.0), 1, 25.0, false},
        {"speech 16 kHz", Speech(true, 2, 2.0), 1, 25.0, false},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectHeard(c, GetParam());
    }
}

// Frames (16-bit stereo) of the output from where the driver had written `written` bytes to the sample index
// `at` (0 when at is before it).
size_t FramesAfter(size_t at, long written) {
    const size_t from = static_cast<size_t>(written) / 2;
    return at > from ? (at - from) / 2 : 0;
}

// A progressive stream paused by a cue and resumed half a second later: the output is the whole sound with
// one run of silence inserted, nothing lost or played twice across it, and time holds while paused. The
// sound stops within one device buffer (2048 frames) of the pause, not once the buffers mixed ahead have
// played, and goes on within one buffer of the resumption.
TEST(ProgramNetStreamPause, PauseSilencesWithinABufferHoldsTimeThenTheSoundGoesOnWhereItStopped) {
    const StreamSound s = Pcm(0x3F, 2.0);
    const std::vector<uint8_t> silence = PcmBytes(0x3F, std::vector<int16_t>(size_t(s.rate / 20) * 2, 0), 0, size_t(s.rate / 20) * 2);
    Play play;
    play.pauseFrames = 25;
    Played run = PlayStream(TvvOf(s, silence, s.rate / 20, 800), From::kFile, play);
    EXPECT_EQ(run.exitCode, 0);
    const std::string statuses = Statuses(run);
    ASSERT_NE(statuses.find("P;"), std::string::npos) << statuses;
    ASSERT_LT(statuses.find("P;"), statuses.find("R;")) << statuses;
    // The pause cuts the sound where the device is and the resumption puts it back there: one silence,
    // at whole writes of the driver, which the comparison passes over; so it does over what a busy
    // machine adds, which must not be taken for it.
    Heard heard = Compare(run.out, s, 0);
    ASSERT_TRUE(heard.aligned);
    EXPECT_EQ(heard.compared, heard.expected) << "the whole sound was heard";
    EXPECT_EQ(heard.differing, 0u) << "first at sample " << heard.firstDiffering << " of " << heard.expected;
    // 25 frames at 50 a second, after the cue.
    std::string silences;
    std::optional<SilenceRun> pause;
    for (const SilenceRun& g : Silences(heard)) {
        const double atMs = SoundMsBefore(heard, g.from), lengthMs = double(g.to - g.from) / 2 / 44.1;
        silences += " " + std::to_string(int(lengthMs)) + " ms at " + std::to_string(int(atMs)) + (g.starved ? " (stream)" : " (device)");
        // While the output is silent the stream's time runs on by the wall, so on a busy machine the cue may
        // come inside a silence that began before it: the sound stops no earlier than the cue, counting it.
        if (!pause && lengthMs >= 250 && atMs + lengthMs > 700) pause = g;
    }
    ASSERT_TRUE(pause.has_value()) << "a quarter of a second of silence at least, after the cue at 800 ms; silences:" << silences;
    ASSERT_GE(run.pausedWritten, 0);
    ASSERT_GE(run.resumedWritten, 0);
    // Frames of the stream after the pause was read, and of silence after the resumption was read.
    EXPECT_LE(FramesAfter(pause->from, run.pausedWritten), 2048u) << "the stream's frames heard after the pause;" << silences;
    EXPECT_LE(FramesAfter(pause->to, run.resumedWritten), 2048u) << "silent frames after the resumption;" << silences;
    // Time while paused holds: the frames traced between the pause and the resumption all read the same.
    std::vector<double> held;
    for (const TimeSample& t : run.times)
        if (t.paused) held.push_back(t.time);
    ASSERT_GE(held.size(), 20u) << "frames traced while paused";
    EXPECT_EQ(*std::min_element(held.begin(), held.end()), *std::max_element(held.begin(), held.end()));
    // Time never goes back, and after the resumption it goes on from where it stood.
    size_t backs = 0;
    std::string trace;
    bool wasPaused = false;
    double firstAfter = -1, resumedMs = 0, firstAfterMs = 0;
    for (size_t i = 0; i < run.times.size(); ++i) {
        const TimeSample& t = run.times[i];
        if (i > 0 && t.time < run.times[i - 1].time) {
            ++backs;
            trace += " " + std::to_string(run.times[i - 1].time) + "->" + std::to_string(t.time);
        }
        if (wasPaused && !t.paused && firstAfter < 0) {
            firstAfter = t.time;
            firstAfterMs = t.playerMs;
        }
        // The frame that resumes traces its time before it resumes.
        if (t.paused) resumedMs = t.playerMs;
        wasPaused = wasPaused || t.paused;
    }
    EXPECT_EQ(backs, 0u) << "steps back:" << trace;
    ASSERT_GE(firstAfter, 0.0) << "frames traced after the resumption";
    // Where it stood is where the sound stopped: the time held reads the cue's own timestamp, and on a busy
    // machine the frame that acted on the cue came later than that, the sound playing on until the pause.
    const double stood = std::max(held.front(), SoundMsBefore(heard, pause->from) / 1000);
    EXPECT_LE(firstAfter - stood, 0.1) << "held at " << held.front() << ", the sound stopped at " << stood << ", then "
                                       << firstAfter << ", " << firstAfterMs - resumedMs
                                       << " ms of the player's clock after the resumption";
}

// The last sound sample of the output, as an index past it (0 when all is silence).
size_t EndOfSound(const std::vector<int16_t>& out) {
    size_t end = out.size();
    while (end > 0 && out[end - 1] == 0) --end;
    return end;
}

// receiveAudio(false) from a cue at 500 ms of a server stream: what the server had sent before it heard
// the command is played exactly, then silence only; the stream's time runs on past the last sound, and the
// cue after the end of the sound still comes.
TEST(ProgramNetStreamMute, ReceiveAudioFalseLeavesWhatWasSentThenSilenceAndTimeRunsOn) {
    const StreamSound s = Pcm(0x3F, 4.0);
    const std::vector<uint8_t> silence = PcmBytes(0x3F, std::vector<int16_t>(size_t(s.rate / 20) * 2, 0), 0, size_t(s.rate / 20) * 2);
    Play play;
    play.muteOnCue = true;
    play.lead = 200;
    Played run = PlayStream(TvvOf(s, silence, s.rate / 20, 500), From::kServer, play);
    EXPECT_EQ(run.exitCode, 0);
    const std::string statuses = Statuses(run);
    ASSERT_NE(statuses.find("M;"), std::string::npos) << statuses;
    ASSERT_LT(statuses.find("M;"), statuses.find("E;")) << statuses;
    const size_t end = EndOfSound(run.out);
    const std::vector<int16_t> heardPart(run.out.begin(), run.out.begin() + static_cast<long>(end));
    Heard heard = Compare(heardPart, s, 0);
    ASSERT_TRUE(heard.aligned) << run.out.size() << " samples";
    EXPECT_EQ(heard.differing, 0u) << "first at sample " << heard.firstDiffering;
    EXPECT_EQ(heard.end, end) << "the sound heard is one piece of the stream, from its start";
    const double heardMs = double(heard.compared) / 2 / 44.1;
    EXPECT_GT(heardMs, 500) << "the sound sent before the cue was played";
    EXPECT_LT(heardMs, 3500) << "the sound after the command was not sent, nor heard";
    double latest = 0;
    for (const TimeSample& t : run.times) latest = std::max(latest, t.time);
    // The server's end then makes time jump ahead (the end cue may come before another frame is traced).
    EXPECT_GT(latest * 1000, heardMs + 500) << "time ran on past the last sound heard";
}

// A seek from a cue at 500 ms to 2.5 s: the sound up to the seek, silence while the buffer fills again (the
// mixer may close its device meanwhile), then the sound from 2.5 s exactly, faded in as a new sound; nothing
// buffered before the seek is heard after it, nor what was mixed ahead of it: the sound stops within one
// device buffer (2048 frames) of the seek (a server stream's, where the seek is asked; a file's, where the
// reader lands, until which what is buffered plays on).
TEST_P(ProgramNetStream, ASeekCutsToSilenceThenTheSoundFromTheNewPosition) {
    const From from = GetParam();
    const StreamSound s = Pcm(0x3F, 4.0);
    const std::vector<uint8_t> silence = PcmBytes(0x3F, std::vector<int16_t>(size_t(s.rate / 20) * 2, 0), 0, size_t(s.rate / 20) * 2);
    Play play;
    play.seekOnCue = 2.5;
    play.lead = 200;
    play.sessions = true;
    Played run = PlayStream(TvvOf(s, silence, s.rate / 20, 500), from, play);
    EXPECT_EQ(run.exitCode, 0);
    const std::string statuses = Statuses(run);
    const size_t seek = statuses.find("K;");
    ASSERT_NE(seek, std::string::npos) << statuses;
    EXPECT_NE(statuses.find(from == From::kServer ? "SNetStream.Seek.Notify;SNetStream.Play.Reset;SNetStream.Play.Start;SNetStream.Buffer.Full;"
                                                  : "SNetStream.Seek.Notify;SNetStream.Buffer.Full;",
                            seek),
              std::string::npos)
        << statuses;
    // The seek's silence is where the sound stops following the stream from its start (other silences a busy
    // machine makes are passed over by the comparison).
    const Heard whole = Compare(run.out, s, 0);
    ASSERT_TRUE(whole.aligned);
    ASSERT_LT(whole.firstDifferingOut, run.out.size()) << "the sound after the seek is not the stream from its start";
    std::pair<size_t, size_t> gap{whole.firstDifferingOut, whole.firstDifferingOut};
    while (gap.first > 0 && run.out[gap.first - 1] == 0) --gap.first;
    while (gap.second < run.out.size() && run.out[gap.second] == 0) ++gap.second;
    gap.first &= ~size_t{1};
    ASSERT_GT(gap.second, gap.first) << "silence between the two parts (" << run.sessions.size() << " device sessions)";
    const std::vector<int16_t> before(run.out.begin(), run.out.begin() + static_cast<long>(gap.first));
    Heard head = Compare(before, s, 0);
    ASSERT_TRUE(head.aligned);
    EXPECT_EQ(head.differing, 0u) << "first at sample " << head.firstDiffering;
    EXPECT_EQ(head.end, gap.first) << "before the seek: the stream from its start, and nothing else";
    const double headMs = double(head.compared) / 2 / 44.1;
    // The stream's time runs on by the wall while the program is starved (the disk driver, unlike a sound
    // card, does not keep real time, so no silence shows it): on a busy machine the cue may come early.
    EXPECT_GT(headMs, 100) << "the sound played up to the cue";
    const auto writtenMs = [&](const char* line) { return double(run.writtenAt[line]) / 4 / 44.1; };
    EXPECT_LT(headMs, 1000) << "what was buffered beyond the seek was not played (the seek read at " << writtenMs("K")
                            << " ms of output, its notice at " << writtenMs("SNetStream.Seek.Notify") << " ms)";
    const long cut = run.writtenAt[from == From::kServer ? "K" : "SNetStream.Seek.Notify"];
    EXPECT_LE(FramesAfter(gap.first, cut), 2048u) << "frames of the old position heard after the seek";
    // The messages from 2.5 s on (50 ms each: the seek lands on one's start).
    StreamSound tail = s;
    const size_t skipped = size_t(s.rate) * 5 / 2 / size_t(s.blocks.front());
    tail.decoded.erase(tail.decoded.begin(), tail.decoded.begin() + static_cast<long>(size_t(s.rate) * 5 / 2 * 2));
    tail.blocks.erase(tail.blocks.begin(), tail.blocks.begin() + static_cast<long>(skipped));
    const std::vector<int16_t> after(run.out.begin() + static_cast<long>(gap.first), run.out.end());
    Heard rest = Compare(after, tail, 0);
    ASSERT_TRUE(rest.aligned);
    EXPECT_EQ(rest.compared, rest.expected) << "the sound from 2.5 s to its end";
    EXPECT_EQ(rest.differing, 0u) << "first at sample " << rest.firstDiffering << " of " << rest.expected;
    // From where the seek landed on, the stream's time only goes forward.
    size_t landed = 0;
    while (landed < run.times.size() && run.times[landed].time < 2.5) ++landed;
    ASSERT_LT(landed, run.times.size()) << "time traced after the seek";
    std::string backs;
    for (size_t i = landed + 1; i < run.times.size(); ++i)
        if (run.times[i].time < run.times[i - 1].time)
            backs += " " + std::to_string(run.times[i - 1].time) + "->" + std::to_string(run.times[i].time);
    EXPECT_EQ(backs, "") << "steps back after the seek";
}

// A stream closed from a cue at 500 ms while its sound plays: the sound heard is the stream from its start,
// stopped within one device buffer (2048 frames) of the close, then silence, and the device is let go.
TEST(ProgramNetStreamClose, ClosingStopsTheSoundWithinABuffer) {
    const StreamSound s = Pcm(0x3F, 2.0);
    const std::vector<uint8_t> silence = PcmBytes(0x3F, std::vector<int16_t>(size_t(s.rate / 20) * 2, 0), 0, size_t(s.rate / 20) * 2);
    Play play;
    play.closeOnCue = true;
    play.lead = 200;
    for (From from : {From::kServer, From::kFile}) {
        SCOPED_TRACE(from == From::kServer ? "from the server" : "from a file");
        Played run = PlayStream(TvvOf(s, silence, s.rate / 20, 500), from, play);
        EXPECT_EQ(run.exitCode, 0);
        ASSERT_EQ(run.writtenAt.count("E"), 1u) << Statuses(run);
        const size_t end = EndOfSound(run.out);
        const std::vector<int16_t> heardPart(run.out.begin(), run.out.begin() + static_cast<long>(end));
        Heard heard = Compare(heardPart, s, 0);
        ASSERT_TRUE(heard.aligned) << run.out.size() << " samples";
        EXPECT_EQ(heard.differing, 0u) << "first at sample " << heard.firstDiffering;
        EXPECT_EQ(heard.end, end) << "the sound heard is one piece of the stream, from its start";
        EXPECT_GT(double(heard.compared) / 2 / 44.1, 100) << "the sound played up to the cue";
        EXPECT_LE(FramesAfter(end, run.writtenAt["E"]), 2048u) << "frames of the stream heard after the close";
    }
}

// A clip shorter than its buffer time never fills the buffer: once the server (or the file) says the stream
// ended, the buffer flushes and the clip plays, the whole sound heard and its cue after the sound called.
TEST(ProgramNetStreamShort, AClipShorterThanTheBufferTimePlaysOnceTheStreamEnds) {
    const StreamSound s = Pcm(0x3F, 0.5);
    const std::vector<uint8_t> silence = PcmBytes(0x3F, std::vector<int16_t>(size_t(s.rate / 20) * 2, 0), 0, size_t(s.rate / 20) * 2);
    Play play;
    play.bufferTime = 5.0;
    for (From from : {From::kServer, From::kFile}) {
        SCOPED_TRACE(from == From::kServer ? "from the server" : "from a file");
        Played run = PlayStream(TvvOf(s, silence, s.rate / 20), from, play);
        EXPECT_EQ(run.exitCode, 0);
        const std::string statuses = Statuses(run);
        EXPECT_NE(statuses.find("SNetStream.Buffer.Flush;"), std::string::npos) << statuses;
        ASSERT_NE(statuses.find("E;"), std::string::npos) << statuses;
        Heard heard = Compare(run.out, s, 0);
        ASSERT_TRUE(heard.aligned) << run.out.size() << " samples";
        EXPECT_EQ(heard.compared, heard.expected) << "the whole sound was heard";
        EXPECT_EQ(heard.differing, 0u) << "first at sample " << heard.firstDiffering;
    }
}

// With a buffer time of 0 the sound goes to the stream's own live output, heard in its ".live1" file: the
// stream's samples in order; behind its target the output drops single frames, and where it ran dry the
// device played silence. Nothing else may be heard.
// A live output's frames (16-bit stereo) walked against the stream's frames in order: frames equal to the
// next expected one, frames the output left out where it thinned its sound, silence where it ran dry, and
// frames that are none of these.
struct LiveWalk {
    size_t matched = 0, dropped = 0, silent = 0, stray = 0;
    bool toTheEnd = false;
};

LiveWalk WalkLive(const std::vector<int>& e, const std::vector<int16_t>& out) {
    auto expected = [&](size_t f, int c) { return e[f * 2 + size_t(c)]; };
    const size_t frames = e.size() / 2;
    LiveWalk w;
    size_t i = 0, j = 0;
    while (j + 1 < out.size() && out[j] == 0 && out[j + 1] == 0) j += 2;
    auto same = [&](size_t f, size_t oj) { return expected(f, 0) == out[oj] && expected(f, 1) == out[oj + 1]; };
    while (i < frames && j + 1 < out.size()) {
        if (same(i, j)) {
            ++w.matched, ++i, j += 2;
        } else if (i + 1 < frames && same(i + 1, j)) {
            ++w.dropped, ++i;
        } else if (out[j] == 0 && out[j + 1] == 0) {
            ++w.silent, j += 2;
        } else {
            ++w.stray, j += 2;
        }
    }
    w.toTheEnd = i == frames;
    return w;
}

// e: the stream's frames as the output must play them, 16-bit stereo.
void ExpectLiveHeard(const std::vector<int>& e, const std::vector<int16_t>& out) {
    const LiveWalk w = WalkLive(e, out);
    const size_t frames = e.size() / 2;
    EXPECT_EQ(w.stray, 0u) << "every frame heard is one of the stream's, in order";
    EXPECT_GE(w.matched, frames * 97 / 100) << w.dropped << " frames dropped, " << w.silent << " silent, of " << frames;
    EXPECT_TRUE(w.toTheEnd) << "the sound was heard to its end";
}

Play LivePlay() {
    Play play;
    play.bufferTime = 0;
    play.live = true;
    play.lead = 0;
    return play;
}

TEST(ProgramNetStreamLive, UnbufferedSoundIsHeardThroughItsOwnLiveOutput) {
    const StreamSound s = Pcm(0x3F, 2.0);
    const std::vector<uint8_t> silence = PcmBytes(0x3F, std::vector<int16_t>(size_t(s.rate / 20) * 2, 0), 0, size_t(s.rate / 20) * 2);
    Played run = PlayStream(TvvOf(s, silence, s.rate / 20), From::kServer, LivePlay());
    EXPECT_EQ(run.exitCode, 0);
    ExpectLiveHeard(s.decoded, run.out);
}

// A live stream paused from a cue at 800 ms: the server stops sending, and the live output stops within one
// device buffer (2048 frames) of the pause, as a buffered stream's sound does, not once the sound it holds
// queued toward its latency target (80 ms and more) has played. What it played before is the stream's.
TEST(ProgramNetStreamLive, AServersPauseSilencesTheLiveOutputWithinABuffer) {
    const StreamSound s = Pcm(0x3F, 2.0);
    const std::vector<uint8_t> silence = PcmBytes(0x3F, std::vector<int16_t>(size_t(s.rate / 20) * 2, 0), 0, size_t(s.rate / 20) * 2);
    Play play = LivePlay();
    play.pauseFrames = 25;
    Played run = PlayStream(TvvOf(s, silence, s.rate / 20, 800), From::kServer, play);
    EXPECT_EQ(run.exitCode, 0);
    const std::string statuses = Statuses(run);
    ASSERT_NE(statuses.find("P;"), std::string::npos) << statuses;
    ASSERT_LT(statuses.find("P;"), statuses.find("R;")) << statuses;
    ASSERT_GE(run.pausedWritten, 0);
    // The pause's silence: the first run of a quarter of a second of silent frames that ends after the pause was
    // read (one that began before it, where the output ran dry on a busy machine, counts from its start).
    const std::vector<int16_t>& out = run.out;
    const size_t pausedAt = static_cast<size_t>(run.pausedWritten) / 2, quarter = 44100 / 4 * 2;
    size_t from = 0, silent = 0;
    bool found = false;
    for (size_t j = 0; j + 1 < out.size() && !found; j += 2) {
        if (out[j] != 0 || out[j + 1] != 0) {
            silent = 0;
            continue;
        }
        if (silent == 0) from = j;
        silent += 2;
        found = silent >= quarter && j >= pausedAt;
    }
    ASSERT_TRUE(found) << "no quarter of a second of silence after the pause, in " << out.size() / 2 << " frames";
    EXPECT_LE(FramesAfter(from, run.pausedWritten), 2048u) << "the stream's frames heard after the pause";
    // Up to the pause, the stream's frames in order.
    const std::vector<int16_t> before(out.begin(), out.begin() + static_cast<long>(from));
    const LiveWalk w = WalkLive(s.decoded, before);
    EXPECT_EQ(w.stray, 0u) << "every frame heard before the pause is one of the stream's, in order";
    EXPECT_GT(w.matched, 44100u / 2) << "the sound played up to the cue";
}

// Three clips play a mono live stream each (three plays of one file), through Sound objects panned fully
// left, fully right and to the centre, each through a live output of its own: one output has the stream on the left channel and silence
// on the right, one the other way round, one the stream on both.
TEST(ProgramNetStreamLive, AClipsPanPlacesTheLiveSoundBetweenTheChannels) {
    const StreamSound s = Pcm(0x3E, 2.0);
    const std::vector<uint8_t> silence = PcmBytes(0x3E, std::vector<int16_t>(size_t(s.rate / 20), 0), 0, size_t(s.rate / 20));
    Play play = LivePlay();
    play.pans = {-100, 100, 0};
    Played run = PlayStream(TvvOf(s, silence, s.rate / 20), From::kServer, play);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lives.size(), 3u);
    // The outputs open in an order of the program's choosing: each is told apart by the channels it sounds on.
    int left = 0, right = 0, both = 0;
    for (size_t k = 0; k < run.lives.size(); ++k) {
        const std::vector<int16_t>& out = run.lives[k];
        size_t leftSounds = 0, rightSounds = 0;
        for (size_t j = 0; j + 1 < out.size(); j += 2) {
            leftSounds += out[j] != 0;
            rightSounds += out[j + 1] != 0;
        }
        SCOPED_TRACE("output " + std::to_string(k + 1) + ": " + std::to_string(leftSounds) + " frames sound on the left, " +
                     std::to_string(rightSounds) + " on the right");
        ASSERT_GT(leftSounds + rightSounds, 0u) << "the output sounds";
        // The mono stream as it must be on the two channels of this output.
        std::vector<int> e;
        for (int v : s.decoded) {
            e.push_back(rightSounds == 0 || leftSounds > 0 ? v : 0);
            e.push_back(leftSounds == 0 || rightSounds > 0 ? v : 0);
        }
        ExpectLiveHeard(e, out);
        (rightSounds == 0 ? left : leftSounds == 0 ? right : both) += 1;
    }
    EXPECT_EQ(left, 1) << "panned fully left: the left channel only";
    EXPECT_EQ(right, 1) << "panned fully right: the right channel only";
    EXPECT_EQ(both, 1) << "in the centre: both channels, the same";
}

// A 3 s, 1000 Hz tone in MP3 frames of 48, 24 or 8 kHz, one frame a message, described at 44.1 kHz as such
// streams are: heard at 1000 Hz for 3 s, to its end (the stream is closed in the silence after it).
TEST_P(ProgramNetStream, Mp3FramesOfAnyMpegRateAreHeardAtTheirOwnRate) {
    for (const int rate : {48000, 24000, 8000}) {
        char khz[32];
        std::snprintf(khz, sizeof khz, "%g", rate / 1000.0);
        const std::vector<uint8_t> mp3 = testing::EncodeWithLame(testing::Sine(rate, 1000, 3.0), rate, 1,
                                                                 std::string("-b 64 --resample ") + khz);
        ASSERT_GT(mp3.size(), 1000u) << "lame made the tone (scripts/install-deps installs it)";
        StreamSound s;
        s.format = 0x2E;
        s.rate = rate;
        int perFrame = 0;
        for (const std::vector<uint8_t>& frame : builder::SplitMp3Frames(mp3, &perFrame)) {
            std::vector<uint8_t> m{s.format};
            m.insert(m.end(), frame.begin(), frame.end());
            s.messages.push_back(m);
            s.frames.push_back(perFrame);
        }
        // 50 ms of silence a message at its own 44.1 kHz, as the timestamps step: shorter, the stream's time
        // would run ahead of what is heard (it reads each message's timestamp from when the mixer takes it)
        // and onDone would close the stream while the tone's end was still to be played.
        const std::vector<uint8_t> silence = PcmBytes(0x3E, std::vector<int16_t>(2205, 0), 0, 2205);
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        Played run = PlayStream(TvvOf(s, silence, rate / 20), GetParam());
        EXPECT_EQ(run.exitCode, 0);
        const testing::ToneHeard heard = testing::MeasureTone(run.out);
        std::printf("%s\n", heard.Describe().c_str());
        ASSERT_TRUE(heard.found) << heard.Describe();
        EXPECT_NEAR(heard.frequency, 1000.0, 5.0) << heard.Describe();
        // Within 5 ms: a close that cut the end off (by one device buffer or a part of one) shows.
        EXPECT_NEAR(heard.seconds, 3.0, 0.005) << heard.Describe();
    }
}

INSTANTIATE_TEST_SUITE_P(, ProgramNetStream, ::testing::Values(From::kServer, From::kFile),
                         [](const ::testing::TestParamInfo<From>& info) {
                             return std::string(info.param == From::kServer ? "FromTheServer" : "FromAFile");
                         });

}  // namespace
}  // namespace tvx
