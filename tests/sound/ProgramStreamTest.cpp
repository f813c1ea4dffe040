// Stream sound as a person hears it: the program itself plays built movies whose stream blocks carry
// stereo sound with two different channels, under SDL's disk audio driver, and what it writes is compared
// sample by sample with the blocks after the player's conversion.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "Mp3Corpus.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "SoundEncoder.h"
#include "player/TagTable.h"
#include "support/HeardSound.h"

extern char** environ;

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::MovieBuilder;
using builder::TagWriter;

// A folder of the test's own, holding the movie, the driver's file and the program's HOME and XDG
// folders; removed with all it holds.
struct OwnFolder {
    OwnFolder() {
        char pattern[] = "/tmp/tvx-program-stream-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
        std::error_code ignored;
        std::filesystem::create_directories(path + "/home", ignored);
    }
    ~OwnFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// Runs `tvxplayer --headless movie` with the disk audio driver until the movie quits by itself (bounded),
// and answers the 16-bit samples the driver wrote.
std::vector<int16_t> PlayInProgram(const std::vector<uint8_t>& movie, int* exitCode) {
    OwnFolder folder;
    const std::string moviePath = folder.path + "/stream.tvx", audio = folder.path + "/audio.raw";
    {
        std::ofstream out(moviePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(movie.data()), static_cast<std::streamsize>(movie.size()));
    }
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio,
                                    "HOME=" + folder.path + "/home"};
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        env.push_back(std::string(name) + "=" + folder.path + "/home");
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool own = false;
        for (const std::string& o : env) own = own || entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
        if (!own) env.push_back(entry);
    }
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TVXPLAYER_PATH, headless = "--headless", path = moviePath;
    argv = {program.data(), headless.data(), path.data(), nullptr};
    pid_t pid = -1;
    *exitCode = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return {};
    // The movie quits by itself; the bound only guards against a hang.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(audio, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// A movie of one stream: the head, a block and a frame per block, some frames without a block, and a
// last frame that quits the program.
std::vector<uint8_t> StreamMovie(const TagWriter& head, const std::vector<TagWriter>& blocks, uint16_t rate88,
                                 int silentFrames) {
    MovieBuilder movie;
    movie.SetFrameRate(rate88);
    movie.AddTag(kTagStreamSoundHead2, head);
    for (const TagWriter& b : blocks) {
        movie.AddTag(kTagStreamSoundBlock, b, true);
        movie.ShowFrame();
    }
    for (int i = 0; i < silentFrames; ++i) movie.ShowFrame();
    movie.AddTag(kTagActions, ActionAssembler().GetUrl("TVCommand:quit", "").Build());
    movie.ShowFrame();
    return movie.Build();
}

// Two chirps: left rising from 200 Hz, right falling from 3000 Hz, at about -10 dB; 8-bit samples are
// the unsigned high bytes.
std::vector<int> Chirps(int frames, int rate, bool eightBit) {
    std::vector<int> s;
    const double seconds = double(frames) / rate, amplitude = 32767 * std::pow(10.0, -10.0 / 20);
    double left = 0, right = 0;
    for (int f = 0; f < frames; ++f) {
        double t = double(f) / rate;
        for (double phase : {left, right}) {
            int v = static_cast<int>(std::lround(amplitude * std::sin(phase)));
            s.push_back(eightBit ? ((v >> 8) + 0x80) & 0xFF : v);
        }
        left += 2 * M_PI * (200 + 2800 * t / seconds) / rate;
        right += 2 * M_PI * (3000 - 2800 * t / seconds) / rate;
    }
    return s;
}

// What the device must be given for stereo samples of a stream at 44100 >> shift Hz: the fade-in of the
// first mixer block (2048 frames at 44.1 kHz, in the sound's own rate and depth), each doubling of the
// rate putting the frame at the odd place and the average of it and the one before at the even place,
// then 8-bit samples widened.
std::vector<int16_t> Expected(std::vector<int> s, int shift, bool eightBit) {
    const int32_t span = 2048 >> shift, delta = static_cast<int32_t>((int64_t{32768} << 15) / span);
    int32_t level = 0;
    for (int32_t f = 0; f < span && 2 * size_t(f) < s.size(); ++f, level += delta) {
        for (int c = 0; c < 2; ++c) {
            int& v = s[2 * size_t(f) + c];
            v = eightBit ? ((((v - 0x80) * (level >> 15)) >> 15) + 0x80) & 0xFF : ((v * (level >> 15)) >> 15);
        }
    }
    for (int d = 0; d < shift; ++d) {
        std::vector<int> doubled;
        int before[2] = {s[0], s[1]};
        for (size_t f = 0; 2 * f < s.size(); ++f) {
            for (int c = 0; c < 2; ++c) doubled.push_back((before[c] + s[2 * f + c]) / 2);
            for (int c = 0; c < 2; ++c) doubled.push_back(before[c] = s[2 * f + c]);
        }
        s.swap(doubled);
    }
    std::vector<int16_t> out;
    for (int v : s) out.push_back(static_cast<int16_t>(eightBit ? (v - 0x80) * 256 : v));
    return out;
}

std::vector<TagWriter> Blocks(const std::vector<int>& s, bool eightBit, int perFrame) {
    std::vector<TagWriter> blocks;
    for (size_t at = 0; at < s.size(); at += 2 * size_t(perFrame)) {
        TagWriter w;
        for (size_t i = at; i < at + 2 * size_t(perFrame) && i < s.size(); ++i) {
            if (eightBit) {
                w.U8(static_cast<uint8_t>(s[i]));
            } else {
                w.S16(static_cast<int16_t>(s[i]));
            }
        }
        blocks.push_back(std::move(w));
    }
    return blocks;
}

using testing::Heard;

// A stream of stereo source samples cut in blocks of perFrame frames (the last may be shorter), as the
// mixer is given them.
testing::StreamBlocks BlocksOf(const std::vector<int>& samples, int perFrame, int silence) {
    testing::StreamBlocks stream{samples, 2, {}, silence};
    for (size_t at = 0; at < samples.size(); at += 2 * size_t(perFrame))
        stream.frames.push_back(std::min(size_t(perFrame), (samples.size() - at) / 2));
    return stream;
}

Heard Compare(const std::vector<int16_t>& out, const testing::StreamBlocks& stream, int shift, bool eightBit,
              int tolerance) {
    testing::HeardLimits limits;
    limits.tolerance = tolerance;
    return testing::CompareHeard(out, stream, [&](const std::vector<int>& source) { return Expected(source, shift, eightBit); },
                                 limits);
}

// Raw little-endian PCM streams whose two channels differ, one block per movie frame, then silent frames:
// what the program writes is, from the first sound on, exactly the samples after conversion (a block lost,
// repeated or cut, or channels swapped or mixed, all show), and silence before and after them.
TEST(ProgramStream, RawStereoStreamsAreHeardSampleForSample) {
    struct Case {
        uint8_t format;  // raw little-endian stereo: rate index in bits 2-3, 16-bit in bit 1
        int perFrame;
        uint16_t rate88;
        double seconds;
        int silentFrames;
    } cases[] = {
        {0x3F, 4410, 0x0A00, 3.0, 6},   // 44.1 kHz 16-bit at 10 fps: the device's own format
        {0x3B, 2205, 0x0A00, 1.5, 3},   // 22.05 kHz 16-bit: doubled
        {0x35, 882, 0x0C80, 1.5, 3},    // 11.025 kHz 8-bit at 12.5 fps: doubled twice and widened
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format 0x" << std::hex << int(c.format));
        const int shift = 3 - ((c.format >> 2) & 3);
        const bool eightBit = !(c.format & 2);
        std::vector<int> samples = Chirps(static_cast<int>(c.seconds * (44100 >> shift)), 44100 >> shift, eightBit);
        std::vector<uint8_t> movie = StreamMovie(builder::SoundStreamHeadBody(c.format, static_cast<uint16_t>(c.perFrame)),
                                                 Blocks(samples, eightBit, c.perFrame), c.rate88, c.silentFrames);
        int code = -1;
        std::vector<int16_t> out = PlayInProgram(movie, &code);
        EXPECT_EQ(code, 0) << "the movie quits the program at its end";
        // A block of silence after the sound: rate doubling carries the last frame into it.
        std::vector<int> played = samples;
        played.insert(played.end(), 2 * size_t(c.perFrame), eightBit ? 0x80 : 0);
        Heard heard = Compare(out, BlocksOf(played, c.perFrame, eightBit ? 0x80 : 0), shift, eightBit, 0);
        ASSERT_TRUE(heard.aligned) << "the program wrote sound, in whole frames";
        EXPECT_EQ(heard.compared, heard.expected) << "the whole stream was heard";
        EXPECT_EQ(heard.differing, 0u) << "first at sample " << heard.firstDiffering << " of " << heard.expected
                                       << " (" << heard.starvedBlocks << " starved blocks passed over)";
        size_t after = 0;
        for (size_t i = heard.end; i < out.size(); ++i) after += out[i] != 0;
        EXPECT_EQ(after, 0u) << "nothing is heard after the stream";
    }
}

// An MP3 stream of lame-made frames, one MPEG frame per block at 44,100 / 1,152 frames a second: from its
// first frame to its last, what the program writes is libmpg123's decoding of the same frames (after the
// fade-in of the first mixer block), within 1 LSB or at 90 dB.
TEST(ProgramStream, AnMp3StreamIsHeardAsLibmpg123DecodesIt) {
    std::vector<int16_t> signal = testing::TestSignal(44100, 2, 3.1);
    std::vector<uint8_t> mp3 = testing::EncodeWithLame(signal, 44100, 2, "-b 160");
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed (scripts/install-deps installs it)";
    int channels = 0, rate = 0;
    std::vector<int16_t> reference = testing::DecodeWithMpg123(mp3, &channels, &rate);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(rate, 44100);
    int perFrame = 0;
    auto blocks = builder::Mp3StreamBlocks(mp3, 0, &perFrame);
    ASSERT_EQ(perFrame, 1152);
    ASSERT_EQ(reference.size(), 2 * 1152 * blocks.size()) << "libmpg123 decodes every frame";
    int code = -1;
    std::vector<int16_t> out = PlayInProgram(
        StreamMovie(builder::SoundStreamHeadBody(0x2F, 1152), blocks, 9800 /* 38.28125 fps */, 4), &code);
    EXPECT_EQ(code, 0) << "the movie quits the program at its end";
    std::vector<int> decoded(reference.begin(), reference.end());
    Heard heard = Compare(out, BlocksOf(decoded, perFrame, 0), 0, false, 1);
    ASSERT_TRUE(heard.aligned) << "the program wrote sound, in whole frames";
    EXPECT_EQ(heard.compared, heard.expected) << "every frame was heard";
    EXPECT_TRUE(heard.largest <= 1 || heard.Snr() >= 90.0)
        << "largest difference " << heard.largest << ", " << heard.Snr() << " dB, first beyond 1 LSB at sample "
        << heard.firstDiffering;
}

// A sound a script stops ends where the mixer had got to, as it always has: a looping sound of a held level
// (12000 on the left, -12000 on the right) stopped by stopAllSounds, or by a Sound object's stop(), half a
// second in is heard at its full level to its last sample and then not at all. Only a person's commands
// end a sound with a fade.
TEST(ProgramStream, ASoundAScriptStopsEndsWhereItIs) {
    const std::vector<std::pair<const char*, std::string>> stops = {{"stopAllSounds", "stopSounds"},
                                                                    {"Sound.stop()", "0 0 'Sound' newf 'stop' call pop"}};
    for (const auto& [name, words] : stops) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> level;
        for (int i = 0; i < 4410; ++i)
            for (const int v : {12000, -12000}) {
                level.push_back(static_cast<uint8_t>(v & 0xFF));
                level.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            }
        MovieBuilder movie;
        movie.SetFrameRate(10 << 8);
        movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(1, 0x3F, 4410, level));
        builder::SoundInfoDesc loops;
        loops.loops = 100;
        movie.AddTag(kTagStartSound, builder::StartSoundBody(1, loops));
        for (int f = 0; f < 5; ++f) movie.ShowFrame();
        ActionAssembler stop;
        builder::EmitWords(stop, words);
        movie.AddTag(kTagActions, stop.Build());
        for (int f = 0; f < 10; ++f) movie.ShowFrame();
        movie.AddTag(kTagActions, ActionAssembler().GetUrl("TVCommand:quit", "").Build());
        movie.ShowFrame();
        int code = -1;
        const std::vector<int16_t> out = PlayInProgram(movie.Build(), &code);
        EXPECT_EQ(code, 0);
        size_t first = 0, end = out.size();
        while (first < out.size() && out[first] == 0) ++first;
        while (end > first && out[end - 1] == 0) --end;
        ASSERT_GT(end - first, size_t(2 * 44100 / 4)) << "a quarter of a second of the sound at least";
        // Past the start (event sounds start at once, without a fade), every sample is the level.
        size_t off = 0;
        for (size_t i = first; i < end; ++i) off += out[i] != (i % 2 == 0 ? 12000 : -12000);
        EXPECT_EQ(off, 0u) << "samples not at the level before the stop, of " << end - first;
    }
}

}  // namespace
}  // namespace tvx
