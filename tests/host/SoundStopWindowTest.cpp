// Sound a person stops, as it is heard: tvxplayer plays a sound under the test's own X server with SDL's
// disk audio driver writing what it plays, the person stops it (Play, Rewind, Close, opening another movie,
// quitting), and the samples where the sound ends fall to silence over the short fade a stream starts with:
// no step between neighbouring samples there is larger than the signal's own steps and the fade's share of
// its level allow (they ended at whatever value they had, a click: -12472 to 0 in one sample).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "SoundEncoder.h"
#include "TvvWriter.h"
#include "player/TagTable.h"
#include "sound/Mp3Corpus.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"

using namespace windowrig;

namespace {

constexpr int kRate = 44100;
// Frames of the fade: as long as the fade-in of a stream's first mixer block (2048 frames at 44.1 kHz).
constexpr int kFade = 2048;
// The level of the plain sounds: the left channel holds it, the right one its negative.
constexpr int kLevel = 12000;

// Raw 16-bit stereo at 44.1 kHz, ten seconds of the level, one block a frame at 12 frames a second.
std::vector<uint8_t> LevelMovie() {
    constexpr int kPerFrame = kRate / 12;
    tvx::builder::MovieBuilder movie;
    movie.SetFrameRate(12 << 8).SetStageSize(200, 150);
    movie.AddTag(tvx::kTagStreamSoundHead2, tvx::builder::SoundStreamHeadBody(0x3F, kPerFrame));
    for (int f = 0; f < 120; ++f) {
        tvx::builder::TagWriter block;
        for (int i = 0; i < kPerFrame; ++i) block.S16(kLevel).S16(-kLevel);
        movie.AddTag(tvx::kTagStreamSoundBlock, block, true);
        movie.ShowFrame();
    }
    return movie.Build();
}

// A TVV file of the same sound (opened as the movie, it plays in a Video's stream).
std::vector<uint8_t> LevelVideo() {
    tvx::builder::TvvWriter file(4);
    for (int m = 0; m < 100; ++m) {
        std::vector<uint8_t> sound{0x3F};
        for (int i = 0; i < kRate / 10; ++i)
            for (const int v : {kLevel, -kLevel}) {
                sound.push_back(static_cast<uint8_t>(v & 0xFF));
                sound.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            }
        file.Audio(uint32_t(m * 100), sound);
    }
    return file.Bytes();
}

// A still movie without sound.
std::vector<uint8_t> SilentMovie() {
    tvx::builder::MovieBuilder movie;
    movie.SetFrameRate(12 << 8).SetStageSize(200, 150);
    movie.ShowFrame();
    return movie.Build();
}

// Ten seconds of a 60 Hz tone in MP3 (mono), and its largest neighbouring step and largest value as
// libmpg123 decodes it.
struct Tone {
    std::vector<uint8_t> mp3;
    int step = 0, peak = 0;
};
Tone Mp3Tone() {
    std::vector<int16_t> signal(size_t(kRate) * 10);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = int16_t(std::lround(kLevel * std::sin(2 * M_PI * 60 * double(i) / kRate)));
    Tone tone;
    tone.mp3 = tvx::testing::EncodeWithLame(signal, kRate, 1, "-b 128");
    int channels = 0, rate = 0;
    const std::vector<int16_t> decoded = tvx::testing::DecodeWithMpg123(tone.mp3, &channels, &rate);
    for (size_t i = 0; i < decoded.size(); ++i) {
        tone.peak = std::max(tone.peak, std::abs(int(decoded[i])));
        if (i > 0) tone.step = std::max(tone.step, std::abs(decoded[i] - decoded[i - 1]));
    }
    return tone;
}

std::vector<int16_t> Samples(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path.c_str());
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

bool Silent(const std::vector<int16_t>& s, size_t frame) { return s[2 * frame] == 0 && s[2 * frame + 1] == 0; }

// Frames of silence after the last sound, -1 when there was no sound.
long SilenceAtTheEnd(const std::vector<int16_t>& s) {
    size_t end = s.size() / 2;
    while (end > 0 && Silent(s, end - 1)) --end;
    return end == 0 ? -1 : long(s.size() / 2 - end);
}

// The largest step between neighbouring samples of a channel over the sound's last `frames` frames and
// into the silence after it (the end of the output counting as silence). Silences within them that the
// sound comes back after are passed over: a device that ran dry, which loses nothing.
int LargestStepAtTheEnd(const std::vector<int16_t>& s, size_t frames, size_t* where) {
    size_t end = s.size() / 2;
    while (end > 0 && Silent(s, end - 1)) --end;
    const size_t from = end > frames ? end - frames : 0;
    int largest = 0;
    for (size_t f = from; f < end; ++f) {
        if (Silent(s, f)) continue;
        // The frame after it: the next frame, or silence at the end.
        const bool last = f + 1 >= end;
        if (!last && Silent(s, f + 1)) continue;
        for (int c = 0; c < 2; ++c) {
            const int next = last ? 0 : s[2 * (f + 1) + c];
            const int step = std::abs(next - s[2 * f + c]);
            if (step > largest) {
                largest = step;
                *where = f;
            }
        }
    }
    return largest;
}

class SoundStopWindow : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    std::string Heard() const { return dir_.path + "/heard.raw"; }

    Child player_;
};

// Each way a person stops a sound, while it plays: its end falls to silence over the fade. The bound is
// the signal's own largest step plus its largest value spread over the fade's frames, and two for the
// rounding of the fade's levels and of the decoders.
TEST_F(SoundStopWindow, ASoundAPersonStopsEndsWithAShortFade) {
    const Tone tone = Mp3Tone();
    ASSERT_FALSE(tone.mp3.empty()) << "lame made no MP3 file (scripts/install-deps installs it)";
    const std::string silent = dir_.Write("silent.tvx", SilentMovie());
    const std::string answers = dir_.path + "/answers";
    if (std::FILE* f = std::fopen(answers.c_str(), "w")) {
        std::fprintf(f, "text %s\n", silent.c_str());
        std::fclose(f);
    }
    struct Case {
        const char* name;
        std::string file;
        std::vector<const char*> keys;
        int step, peak;  // of the signal
    } cases[] = {
        {"Play of an MP3 file", dir_.Write("tone.mp3", tone.mp3), {"ctrl+Return"}, tone.step + 2, tone.peak},
        {"Rewind of a movie's stream", dir_.Write("level.tvx", LevelMovie()), {"ctrl+r"}, 0, kLevel},
        {"Play of a video file", dir_.Write("level.tvv", LevelVideo()), {"ctrl+Return"}, 0, kLevel},
        {"Close", dir_.path + "/level.tvx", {"ctrl+w"}, 0, kLevel},
        {"opening another movie", dir_.path + "/level.tvx", {"ctrl+o"}, 0, kLevel},
        {"quitting", dir_.path + "/level.tvx", {"ctrl+q"}, 0, kLevel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(Heard().c_str());
        std::vector<std::string> env = Env();
        env.insert(env.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + Heard(), "TVXPLAYER_DIALOG_ANSWERS=" + answers});
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, c.file}, env));
        const Window window = WaitForWindow();
        ASSERT_NE(window, 0u) << player_.Errors();
        // Half a second of sound written, past the fade-in.
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            const std::vector<int16_t> s = Samples(Heard());
            size_t sounding = 0;
            for (size_t f = 0; f < s.size() / 2; ++f) sounding += !Silent(s, f);
            return sounding > size_t(kRate) / 2;
        })) << "the sound plays";
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window)}));
        for (const char* key : c.keys) ASSERT_TRUE(XdoTool({"key", key}));
        if (std::string(c.keys.back()) != "ctrl+q") {
            // Stopped: silence after the sound, and the device let go of its file or went on in silence.
            ASSERT_TRUE(tvx::testing::WaitUntil([&] {
                const long silence = SilenceAtTheEnd(Samples(Heard()));
                return silence > 4 * kFade || (silence > 0 && !player_.HasOpen(Heard()));
            })) << "the sound stops";
            ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
        }
        EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        ASSERT_TRUE(AwaitNoPlayerWindow());
        const std::vector<int16_t> heard = Samples(Heard());
        size_t where = 0;
        const int largest = LargestStepAtTheEnd(heard, 2 * kFade, &where);
        const int bound = c.step + c.peak / kFade + 2;
        EXPECT_LE(largest, bound) << "at frame " << where << " of " << heard.size() / 2 << ": " << heard[2 * where] << " to "
                                  << (where + 1 < heard.size() / 2 ? heard[2 * where + 2] : 0);
    }
}

}  // namespace
