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
#include <random>
#include <string>
#include <vector>

#include "Mp3Corpus.h"
#include "SoundEncoder.h"
#include "support/ProgramRig.h"

namespace tvx {
namespace {

// Runs `tvxplayer --headless NAME` on the MP3 bytes in a folder of its own, under SDL's disk audio driver,
// and answers the samples it wrote. The program keeps its window until it is closed: it is ended once the
// sound was played and the mixer, idle, closed the device (the disk driver's file).
std::vector<int16_t> PlayMp3File(const std::string& name, const std::vector<uint8_t>& mp3) {
    testing::PrivateHome home("tvx-program-mp3");
    EXPECT_TRUE(home.Valid());
    const std::string folder = home.path;
    {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
    }
    const std::string audio = folder + "/out.raw";
    testing::Program player;
    testing::Program::Options options;
    options.workingFolder = folder;
    EXPECT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", name},
                             home.EnvWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio}), options));
    EXPECT_TRUE(testing::WaitUntil([&] { return testing::FileSize(audio) > 0 && !player.HasOpen(audio); }))
        << testing::FileSize(audio) << " bytes written";
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
    std::ifstream in(audio, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// The output against a stereo reference: a stretch from the middle of the reference is found in the
// output, and from the second MP3 frame (the stream's first block drops one frame of encoder delay) to the
// last (read together with the movie's End tag), the output at that alignment is the reference at 90 dB.
void ExpectHeardAsReference(const std::vector<int16_t>& out, const std::vector<int16_t>& reference) {
    ASSERT_GT(out.size(), reference.size() / 2) << "the program wrote sound";
    const size_t probe = reference.size() / 2 & ~size_t{1};
    size_t offset = std::string::npos;
    for (size_t at = 0; at + 64 < out.size() && offset == std::string::npos; at += 2) {
        bool same = true;
        for (size_t k = 0; k < 64 && same; ++k) same = std::abs(out[at + k] - reference[probe + k]) <= 1;
        if (same) offset = at;
    }
    ASSERT_NE(offset, std::string::npos) << "the file's sound is in the output";
    size_t first = 2 * 1152 + 4096, last = reference.size();
    double signalPower = 0, noisePower = 0;
    const int64_t shift = static_cast<int64_t>(offset) - static_cast<int64_t>(probe);
    ASSERT_GE(shift + static_cast<int64_t>(first), 0);
    ASSERT_LE(shift + static_cast<int64_t>(last), static_cast<int64_t>(out.size())) << "the whole sound was heard";
    for (size_t i = first; i < last; ++i) {
        double d = out[static_cast<size_t>(shift + static_cast<int64_t>(i))] - reference[i];
        signalPower += static_cast<double>(reference[i]) * reference[i];
        noisePower += d * d;
    }
    double snr = noisePower == 0 ? 1e9 : 10 * std::log10(signalPower / noisePower);
    EXPECT_GE(snr, 90.0);
}

TEST(ProgramMp3, HeadlessPlayerWritesTheFilesSound) {
    std::vector<int16_t> signal = testing::TestSignal(44100, 2, 1.0);
    std::vector<uint8_t> mp3 = testing::EncodeWithLame(signal, 44100, 2, "-b 160");
    ASSERT_FALSE(mp3.empty());
    const std::vector<int16_t> out = PlayMp3File("tone.mp3", mp3);
    int channels = 0, rate = 0;
    std::vector<int16_t> reference = testing::DecodeWithMpg123(mp3, &channels, &rate);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(rate, 44100);
    ExpectHeardAsReference(out, reference);
}

// Junk between frames (300 bytes after every third frame, none of them 0xFF, so that no frame header can
// begin in it) costs no frame: the movie has a frame for each of the file's (as many as libmpg123 finds in
// it), and what is heard is the frames decoded in a row, as libmpg123 decodes them without the junk. The
// frame before each junk block used to be dropped (54 of these 80 frames were heard).
TEST(ProgramMp3, JunkBetweenFramesCostsNoFrame) {
    const std::vector<uint8_t> clean = testing::EncodeWithLame(testing::TestSignal(44100, 2, 2.06), 44100, 2, "-b 160");
    if (clean.empty()) GTEST_SKIP() << "lame is not installed (scripts/install-deps installs it)";
    const std::vector<std::vector<uint8_t>> frames = builder::SplitMp3Frames(clean);
    std::mt19937 random(7);
    std::vector<uint8_t> mp3;
    for (size_t i = 0; i < frames.size(); ++i) {
        mp3.insert(mp3.end(), frames[i].begin(), frames[i].end());
        if (i % 3 == 2 && i + 1 < frames.size())
            for (int k = 0; k < 300; ++k) mp3.push_back(static_cast<uint8_t>(random() % 255));
    }
    int channels = 0, rate = 0;
    const std::vector<int16_t> reference = testing::DecodeWithMpg123(clean, &channels, &rate);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(reference.size(), frames.size() * 2 * 1152) << "libmpg123 decodes every frame";
    EXPECT_EQ(testing::DecodeWithMpg123(mp3, &channels, &rate).size(), reference.size())
        << "libmpg123 finds every frame past the junk";

    const std::string counted = std::to_string(frames.size()) + " frames (" + std::to_string(frames.size()) + " shown)";
    testing::PrivateHome home("tvx-program-mp3-junk");
    ASSERT_TRUE(home.Valid());
    const std::string path = home.path + "/junk.mp3";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(mp3.data()), std::streamsize(mp3.size()));
    testing::Program summary;
    testing::Program::Options capture;
    capture.captureOutput = true;
    ASSERT_TRUE(summary.Start({TVXPLAYER_PATH, "--summary", path}, home.EnvWith({}), capture));
    std::string line;
    EXPECT_TRUE(summary.ReadLine(&line)) << summary.Errors();
    EXPECT_NE(line.find(counted), std::string::npos) << line << " (" << counted << " expected)";
    EXPECT_EQ(summary.Wait(), 0) << summary.Errors();

    ExpectHeardAsReference(PlayMp3File("junk.mp3", mp3), reference);
}

}  // namespace
}  // namespace tvx
