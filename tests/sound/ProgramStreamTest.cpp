// Stream sound as a person hears it: the program itself plays built movies whose stream blocks carry
// stereo sound with two different channels, under SDL's disk audio driver, and what it writes is compared
// sample by sample with the blocks after the player's conversion.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "SoundEncoder.h"
#include "player/TagTable.h"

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

// What the device must be given for a stream's stereo source frames (`source`, in the sound's own format)
// when the stream played a whole block of silence before each of the blocks listed in `starvedBefore`.
using ExpectedFor = std::function<std::vector<int16_t>(const std::vector<size_t>& starvedBefore)>;

// The output against the expected samples, aligned at their first sound. Two ways the program may fall
// behind on a busy machine are passed over, and nothing else:
// - the mixer fell behind the device: the device played silence and the rest came later, a run of zeros
//   ending where one of the disk driver's writes (1024 frames) ends, up to eight writes long (an overloaded
//   machine keeps the mixer from the device for more than one write);
// - the player was late with a stream's next block: the mixer played one whole block of silence where that
//   block should start and the stream resumed after it. The comparison then goes on against the expected
//   sound with that block of silence inserted, so the rate converter's edges around it are checked too, and
//   a block lost, repeated or silenced in place still differs.
struct Heard {
    bool aligned = false;
    size_t compared = 0, expected = 0, differing = 0, firstDiffering = 0, gaps = 0, starvedBlocks = 0, end = 0;
    int largest = 0;
    double signalPower = 0, noisePower = 0;
    double Snr() const { return noisePower == 0 ? 1e9 : 10 * std::log10(signalPower / noisePower); }
};

// `blockFrames`: a stream block's length in device frames; `edgeFrames`: how many device frames at the
// start of a starved block the rate converter still fills from the block before.
Heard Compare(const std::vector<int16_t>& out, const ExpectedFor& expectedFor, size_t blockFrames, size_t edgeFrames,
              int tolerance) {
    constexpr size_t kWrite = 2 * 1024, kLongestGap = 8 * kWrite;
    const size_t block = 2 * blockFrames, edge = 2 * edgeFrames;
    std::vector<size_t> starved;
    std::vector<int16_t> expected = expectedFor(starved);
    Heard h;
    size_t firstExpected = 0, firstOut = 0;
    while (firstExpected < expected.size() && expected[firstExpected] == 0) ++firstExpected;
    while (firstOut < out.size() && out[firstOut] == 0) ++firstOut;
    if (firstOut >= out.size() || firstOut < firstExpected || (firstOut - firstExpected) % 2 != 0) return h;
    h.aligned = true;
    size_t i = 0, j = firstOut - firstExpected;
    while (i < expected.size() && j < out.size()) {
        int d = out[j] - expected[i];
        if (std::abs(d) > tolerance && out[j] == 0) {
            size_t from = j, to = j;
            while (from > 0 && from > j - std::min(j, i) && out[from - 1] == 0) --from;
            while (to < out.size() && out[to] == 0) ++to;
            if (to % kWrite == 0 && to - from <= kLongestGap && (j - from) <= i) {
                i -= j - from;
                j = to;
                ++h.gaps;
                continue;
            }
        }
        if (std::abs(d) > tolerance) {
            // A starved block starts on a block boundary of the sound heard so far, and shows within the
            // converter's edge; from there the device was given silence for the whole block.
            const size_t start = i / block * block, startOut = j - (i - start);
            // Each block starves once: a second pass over the same boundary means the silence explains nothing.
            bool silent = start > 0 && (starved.empty() || start / block > starved.back()) && i - start <= edge + 2 &&
                          startOut + block <= out.size();
            for (size_t k = startOut + edge; silent && k < startOut + block; ++k) silent = out[k] == 0;
            if (silent) {
                starved.push_back(start / block);
                expected = expectedFor(starved);
                ++h.starvedBlocks;
                i = start;
                j = startOut;
                continue;
            }
        }
        if (std::abs(d) > tolerance && h.differing++ == 0) h.firstDiffering = i;
        h.largest = std::max(h.largest, std::abs(d));
        h.signalPower += double(expected[i]) * expected[i];
        h.noisePower += double(d) * d;
        ++i;
        ++j;
    }
    h.compared = i;
    h.expected = expected.size();
    h.end = j;
    return h;
}

// Stereo source frames with a block of `silence` (perFrame frames) inserted before each listed block, in
// the order they were found (each counted in the sound as it stands after the ones before).
std::vector<int> WithStarvedBlocks(std::vector<int> s, const std::vector<size_t>& starvedBefore, int perFrame,
                                   int silence) {
    for (size_t b : starvedBefore) {
        size_t at = std::min(s.size(), b * 2 * size_t(perFrame));
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), 2 * size_t(perFrame), silence);
    }
    return s;
}

// The comparison itself: a starved block (the stream resumed after a whole block of silence) is passed over
// at any rate, while a block silenced in place, lost, or starved for half a block still differs.
TEST(ProgramStream, TheComparisonForgivesOnlyWholeStarvedBlocks) {
    const int perFrame = 882;
    for (int shift : {0, 2}) {
        SCOPED_TRACE(::testing::Message() << "rate shift " << shift);
        const std::vector<int> samples = Chirps(6 * perFrame, 44100 >> shift, false);
        auto expectedFor = [&](const std::vector<size_t>& starved) {
            return Expected(WithStarvedBlocks(samples, starved, perFrame, 0), shift, false);
        };
        const size_t block = 2 * (size_t(perFrame) << shift);
        std::vector<int16_t> lead(4096, 0);
        auto heard = [&](std::vector<int16_t> sound) {
            sound.insert(sound.begin(), lead.begin(), lead.end());
            return Compare(sound, expectedFor, size_t(perFrame) << shift, (size_t(1) << shift) - 1, 0);
        };
        Heard starvedTwice = heard(expectedFor({2, 3}));
        EXPECT_EQ(starvedTwice.differing, 0u);
        EXPECT_EQ(starvedTwice.starvedBlocks, 2u);
        EXPECT_EQ(starvedTwice.compared, starvedTwice.expected);

        // The device given silence for three writes, the sound going on after it where it stopped.
        std::vector<int16_t> behind = expectedFor({});
        const size_t at = 2 * block + 100, length = 3 * 2048 - (at + lead.size()) % 2048;
        behind.insert(behind.begin() + static_cast<std::ptrdiff_t>(at), length, 0);
        const Heard late = heard(behind);
        EXPECT_EQ(late.differing, 0u);
        EXPECT_EQ(late.gaps, 1u);
        EXPECT_EQ(late.compared, late.expected);

        std::vector<int16_t> silencedInPlace = expectedFor({}), lost = silencedInPlace, halfStarved = silencedInPlace;
        std::fill(silencedInPlace.begin() + 2 * block, silencedInPlace.begin() + 3 * block, 0);
        lost.erase(lost.begin() + 2 * block, lost.begin() + 3 * block);
        halfStarved.insert(halfStarved.begin() + 2 * block, block / 2, 0);
        for (const auto& wrong : {silencedInPlace, lost, halfStarved}) EXPECT_GT(heard(wrong).differing, 0u);
    }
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
        auto expectedFor = [&](const std::vector<size_t>& starved) {
            return Expected(WithStarvedBlocks(played, starved, c.perFrame, eightBit ? 0x80 : 0), shift, eightBit);
        };
        Heard heard = Compare(out, expectedFor, size_t(c.perFrame) << shift, (size_t(1) << shift) - 1, 0);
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
    auto expectedFor = [&](const std::vector<size_t>& starved) {
        return Expected(WithStarvedBlocks(decoded, starved, perFrame, 0), 0, false);
    };
    Heard heard = Compare(out, expectedFor, size_t(perFrame), 0, 1);
    ASSERT_TRUE(heard.aligned) << "the program wrote sound, in whole frames";
    EXPECT_EQ(heard.compared, heard.expected) << "every frame was heard";
    EXPECT_TRUE(heard.largest <= 1 || heard.Snr() >= 90.0)
        << "largest difference " << heard.largest << ", " << heard.Snr() << " dB, first beyond 1 LSB at sample "
        << heard.firstDiffering;
}

}  // namespace
}  // namespace tvx
