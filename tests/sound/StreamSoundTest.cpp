// Streaming sound of built movies: heard through SDL's disk audio driver (16-bit PCM at two rates,
// ADPCM of every code size, MP3 against libmpg123), and read ahead by the mixer tick by tick (event
// sounds in streamed frames, buffering while data is missing, heads that cannot start a stream).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Mp3Corpus.h"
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
#include "support/SoundRigs.h"

namespace tvx {
namespace {

using builder::MovieBuilder;
using builder::TagWriter;

// SDL's disk audio driver for this process, writing to a fresh file.
struct DiskAudio {
    DiskAudio() {
        char name[] = "/tmp/tvx-stream-audio-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        // The file is compared sample for sample: the device takes a block every 100 ms (about twice a block's
        // 46 ms of sound), so a mixer thread kept waiting on a loaded machine, or under ThreadSanitizer,
        // still fills each block before the device asks. At the real-time pace it wrote blocks of silence.
        setenv("SDL_DISKAUDIODELAY", "100", 1);
    }
    ~DiskAudio() {
        unsetenv("SDL_DISKAUDIODELAY");
        unlink(path.c_str());
    }
    std::vector<int16_t> Read() const {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<int16_t> out(bytes.size() / 2);
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        return out;
    }
    std::string path;
};

// A movie of one stream: the head, then a block and a frame per block.
std::vector<uint8_t> StreamMovie(const TagWriter& head, const std::vector<TagWriter>& blocks, uint16_t rate88 = 0x0C00) {
    MovieBuilder movie;
    movie.SetFrameRate(rate88);
    movie.AddTag(kTagStreamSoundHead2, head);
    for (const TagWriter& b : blocks) {
        movie.AddTag(kTagStreamSoundBlock, b, true);
        movie.ShowFrame();
    }
    return movie.Build();
}

// Plays a movie on a player whose frame timer runs and answers what the device was given.
std::vector<int16_t> PlayThroughDisk(const std::vector<uint8_t>& bytes) {
    DiskAudio disk;
    PlatformContext context;
    EXPECT_TRUE(StartSoundOutput(&context));
    {
        CorePlayer player(&context);
        player.frameTimerRunning = true;
        player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        player.rootLevel->Finish();
        EXPECT_EQ(context.soundMixer->Count(), 1) << "frame 0's block started the stream";
        // The stream reads ahead to the End tag by itself; the device closes once it went idle.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (context.soundMixer->IsDeviceOpen() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(context.soundMixer->IsDeviceOpen());
        player.frameTimerRunning = false;
    }
    StopSoundOutput(&context);
    return disk.Read();
}

// The mixer's first block of a stream fades in: levels rise from 0 to full over min(block, 11025)
// samples at 44.1 kHz, in the sound's own rate, before conversion.
void FadeIn(std::vector<int16_t>* samples, int channels, int rateShift, int blockLength) {
    int32_t span = (blockLength < 11025 ? blockLength : 11025) >> rateShift;
    int32_t delta = static_cast<int32_t>((static_cast<int64_t>(32768) << 15) / span);
    int32_t frames = blockLength >> rateShift;
    int32_t level = 0;
    for (int32_t f = 0; f < frames && f * channels < static_cast<int32_t>(samples->size()); ++f) {
        int32_t factor = f < span ? level >> 15 : 32768;
        for (int c = 0; c < channels; ++c) {
            int16_t& s = (*samples)[static_cast<size_t>(f * channels + c)];
            s = static_cast<int16_t>((s * factor) >> 15);
        }
        if (f < span) level += delta;
    }
}

// Mono at a lower rate to the device's 44.1 kHz stereo: each doubling puts the input frame at the odd
// place and the average of it and the one before at the even place (the first takes the first frame as
// the one before); then the channel is duplicated.
std::vector<int16_t> ToDevice(const std::vector<int16_t>& mono, int doublings) {
    std::vector<int16_t> cur = mono;
    for (int d = 0; d < doublings; ++d) {
        std::vector<int16_t> next;
        int16_t before = cur.empty() ? 0 : cur[0];
        for (int16_t s : cur) {
            next.push_back(static_cast<int16_t>((before + s) / 2));
            next.push_back(s);
            before = s;
        }
        cur.swap(next);
    }
    std::vector<int16_t> stereo;
    for (int16_t s : cur) stereo.insert(stereo.end(), {s, s});
    return stereo;
}

// The output holds the expected samples from a frame boundary on, and silence after them.
void ExpectHeard(const std::vector<int16_t>& out, const std::vector<int16_t>& expected) {
    size_t firstExpected = 0;
    while (firstExpected < expected.size() && expected[firstExpected] == 0) ++firstExpected;
    ASSERT_LT(firstExpected, expected.size());
    size_t firstOut = 0;
    while (firstOut < out.size() && out[firstOut] == 0) ++firstOut;
    ASSERT_GE(firstOut, firstExpected);
    size_t start = firstOut - firstExpected;
    EXPECT_EQ(start % 2, 0u) << "frames stay whole";
    ASSERT_LE(start + expected.size(), out.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[start + i], expected[i]) << "sample " << i;
}

std::vector<int16_t> Tone(int frames, int channels, double hz, int rate, int amplitude) {
    std::vector<int16_t> s;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c)
            s.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * (c + 1) * f / rate))));
    }
    return s;
}

TEST(StreamSoundHeard, SixteenBitPcmAtTwoRates) {
    const int kBlock = 2048;  // the mixer's block: 8192-byte buffers of 44.1 kHz 16-bit stereo
    {
        // 44.1 kHz stereo, 3675 frames per movie frame (12 fps): the device's own format.
        std::vector<int16_t> s = Tone(3675 * 5, 2, 440, 44100, 12000);
        std::vector<int16_t> out =
            PlayThroughDisk(StreamMovie(builder::SoundStreamHeadBody(0x3F, 3675), builder::PcmStreamBlocks(s, 2, 3675)));
        std::vector<int16_t> expected = s;
        FadeIn(&expected, 2, 0, kBlock);
        ExpectHeard(out, expected);
    }
    {
        // 11025 Hz mono, 918 frames per movie frame: doubled twice and widened to stereo.
        std::vector<int16_t> s = Tone(918 * 5, 1, 300, 11025, 15000);
        std::vector<int16_t> out =
            PlayThroughDisk(StreamMovie(builder::SoundStreamHeadBody(0x36, 918), builder::PcmStreamBlocks(s, 1, 918)));
        std::vector<int16_t> faded = s;
        FadeIn(&faded, 1, 2, kBlock);
        ExpectHeard(out, ToDevice(faded, 2));
    }
}

TEST(StreamSoundHeard, AdpcmOfEveryCodeSize) {
    for (int codeSize = 2; codeSize <= 5; ++codeSize) {
        SCOPED_TRACE(codeSize);
        int channels = codeSize % 2 ? 2 : 1;
        std::vector<int16_t> s = Tone(3675 * 4, channels, 523, 44100, 9000);
        std::vector<int16_t> decoded;
        auto blocks = builder::AdpcmStreamBlocks(s, channels, codeSize, 3675, &decoded);
        uint8_t format = static_cast<uint8_t>(0x1E | (channels == 2 ? 1 : 0));
        std::vector<int16_t> out = PlayThroughDisk(StreamMovie(builder::SoundStreamHeadBody(format, 3675), blocks));
        FadeIn(&decoded, channels, 0, 2048);
        ExpectHeard(out, channels == 2 ? decoded : ToDevice(decoded, 0));
    }
}

TEST(StreamSoundHeard, Mp3MatchesLibmpg123AfterTheSeekSamples) {
    const int kRate = 44100;
    std::vector<int16_t> signal = testing::TestSignal(kRate, 2, 0.5);
    std::vector<uint8_t> mp3 = testing::EncodeWithLame(signal, kRate, 2, "-b 128");
    ASSERT_FALSE(mp3.empty());
    int channels = 0, rate = 0;
    std::vector<int16_t> reference = testing::DecodeWithMpg123(mp3, &channels, &rate);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(rate, kRate);
    const int16_t kSeek = 1105;
    int perFrame = 0;
    auto blocks = builder::Mp3StreamBlocks(mp3, kSeek, &perFrame);
    ASSERT_EQ(perFrame, 1152);
    std::vector<int16_t> out =
        PlayThroughDisk(StreamMovie(builder::SoundStreamHeadBody(0x2F, static_cast<uint16_t>(perFrame)), blocks,
                                    0x2600));  // 38 fps
    // Past the fade-in, the sound is the reference from its seek samples on, frame-aligned.
    std::vector<int16_t> expected(reference.begin() + 2 * kSeek, reference.end());
    ASSERT_GT(expected.size(), 8192u);
    // Find the reference's place in the output by a window after the fade-in.
    const size_t probe = 4096 + 2 * 1000;
    size_t start = std::string::npos;
    for (size_t at = 0; at + expected.size() <= out.size() + 2 * 2048 && at + probe + 64 < out.size(); at += 2) {
        bool same = true;
        for (size_t k = 0; k < 64 && same; ++k) same = std::abs(out[at + probe + k] - expected[probe + k]) <= 1;
        if (same) {
            start = at;
            break;
        }
    }
    ASSERT_NE(start, std::string::npos) << "the reference appears in the output";
    // The last MP3 frame stays in the decoder, which waits for a header after it.
    size_t end = expected.size() - 2 * static_cast<size_t>(perFrame);
    double signalPower = 0, noisePower = 0;
    size_t n = 0;
    for (size_t i = 4096; i < end && start + i < out.size(); ++i, ++n) {
        double d = out[start + i] - expected[i];
        signalPower += static_cast<double>(expected[i]) * expected[i];
        noisePower += d * d;
    }
    ASSERT_EQ(n, end - 4096);
    double snr = noisePower == 0 ? 1e9 : 10 * std::log10(signalPower / noisePower);
    EXPECT_GE(snr, 90.0);
    // Before it, only the fade-in of the same samples and silence.
    for (size_t i = 0; i < start; ++i) ASSERT_EQ(out[i], 0) << "silence before the stream, sample " << i;
}

}  // namespace
}  // namespace tvx
