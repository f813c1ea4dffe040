// The program itself plays an MP3 file: `tvxplayer --headless tone.mp3` under SDL's disk audio driver
// writes the sound that libmpg123 decodes from the same lame-made file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Mp3Corpus.h"
#include "support/ProgramRig.h"

namespace tvx {
namespace {

TEST(ProgramMp3, HeadlessPlayerWritesTheFilesSound) {
    testing::PrivateHome home("tvx-program-mp3");
    ASSERT_TRUE(home.Valid());
    const std::string folder = home.path;
    std::vector<int16_t> signal = testing::TestSignal(44100, 2, 1.0);
    std::vector<uint8_t> mp3 = testing::EncodeWithLame(signal, 44100, 2, "-b 160");
    ASSERT_FALSE(mp3.empty());
    {
        std::ofstream out(folder + "/tone.mp3", std::ios::binary);
        out.write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
    }
    // The program keeps its window until it is closed: it is ended once the sound was played and the mixer,
    // idle, closed the device (the disk driver's file).
    const std::string audio = folder + "/out.raw";
    testing::Program player;
    testing::Program::Options options;
    options.workingFolder = folder;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "tone.mp3"},
                             home.EnvWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio}), options));
    EXPECT_TRUE(testing::WaitUntil([&] { return testing::FileSize(audio) > 0 && !player.HasOpen(audio); }))
        << testing::FileSize(audio) << " bytes written";
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
    std::ifstream in(audio, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);

    int channels = 0, rate = 0;
    std::vector<int16_t> reference = testing::DecodeWithMpg123(mp3, &channels, &rate);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(rate, 44100);
    ASSERT_GT(out.size(), reference.size() / 2) << "the program wrote sound";
    // Find where a stretch of the reference from the middle of the file lies in the output.
    const size_t probe = reference.size() / 2 & ~size_t{1};
    size_t offset = std::string::npos;
    for (size_t at = 0; at + 64 < out.size() && offset == std::string::npos; at += 2) {
        bool same = true;
        for (size_t k = 0; k < 64 && same; ++k) same = std::abs(out[at + k] - reference[probe + k]) <= 1;
        if (same) offset = at;
    }
    ASSERT_NE(offset, std::string::npos) << "the file's sound is in the output";
    // From the second MP3 frame (the stream's first block drops one frame of encoder delay) to the last
    // (read together with the movie's End tag), the output is the reference.
    size_t first = 2 * 1152 + 4096, last = reference.size();
    double signalPower = 0, noisePower = 0;
    const int64_t shift = static_cast<int64_t>(offset) - static_cast<int64_t>(probe);
    ASSERT_GE(shift + static_cast<int64_t>(first), 0);
    for (size_t i = first; i < last; ++i) {
        int64_t at = shift + static_cast<int64_t>(i);
        ASSERT_LT(at, static_cast<int64_t>(out.size()));
        double d = out[static_cast<size_t>(at)] - reference[i];
        signalPower += static_cast<double>(reference[i]) * reference[i];
        noisePower += d * d;
    }
    double snr = noisePower == 0 ? 1e9 : 10 * std::log10(signalPower / noisePower);
    EXPECT_GE(snr, 90.0);
}

}  // namespace
}  // namespace tvx
