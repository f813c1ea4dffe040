// MP3 sound at every MPEG rate as a person hears it: a 3 s, 1000 Hz tone encoded by lame at 8 to 48 kHz,
// opened by tvxplayer itself or loaded by a movie's Sound object (streaming, or whole and started), is
// recorded by SDL's disk audio driver at 44.1 kHz and must last 3 s at 1000 Hz.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "Mp3Corpus.h"
#include "ScriptWords.h"
#include "SoundEncoder.h"
#include "ToneHeard.h"
#include "player/TagTable.h"
#include "sound/Mp3Decoder.h"
#include "support/ProgramRig.h"

namespace tvx {
namespace {

enum class Way { kOpened, kStreamingLoad, kEventLoad };

struct RateCase {
    int rate;
    Way way;
};

const char* WayName(Way way) {
    return way == Way::kOpened ? "Opened" : way == Way::kStreamingLoad ? "StreamingLoad" : "EventLoad";
}

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.rate << " Hz, " << WayName(c.way);
}

std::string NameOf(const ::testing::TestParamInfo<RateCase>& info) {
    return std::string(WayName(info.param.way)) + std::to_string(info.param.rate);
}

// The tone at the rate: lame is told the output rate, so that it keeps the input's.
const std::vector<uint8_t>& ToneMp3(int rate) {
    static std::vector<std::pair<int, std::vector<uint8_t>>> made;
    for (const auto& [r, bytes] : made)
        if (r == rate) return bytes;
    char khz[32];
    std::snprintf(khz, sizeof khz, "%g", rate / 1000.0);
    made.emplace_back(rate, testing::EncodeWithLame(testing::Sine(rate, 1000, 3.0), rate, 1,
                                                    std::string("-b 64 --resample ") + khz));
    return made.back().second;
}

// A movie whose Sound object loads the file, streaming or whole; a whole one is started once loaded.
std::vector<uint8_t> LoadingMovie(const std::string& file, bool streaming) {
    builder::ActionAssembler a;
    builder::EmitWords(a, "'s' 0 'Sound' newf setvar $s 'onLoad'");
    builder::EmitFunction(a, {"ok"}, streaming ? "" : "0 $s 'start' call pop");
    a.Op("setMember");
    builder::EmitWords(
        a, (streaming ? "true '" + file + "' 2" : "'" + file + "' 1") + " $s 'loadSound' call pop stop");
    builder::MovieBuilder movie;
    movie.AddTag(kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ProgramMp3Rate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ProgramMp3Rate, AToneIsHeardAtItsPitchForItsLength) {
    const RateCase c = GetParam();
    const std::vector<uint8_t>& mp3 = ToneMp3(c.rate);
    ASSERT_GT(mp3.size(), 1000u) << "lame made the tone (scripts/install-deps installs it)";
    Mp3FrameInfo info;
    ASSERT_TRUE(ParseMp3FrameHeader(mp3.data(), &info));
    ASSERT_EQ(info.sampleRate, c.rate) << "the frames' own rate";

    testing::PrivateHome home("tvx-mp3-rate");
    ASSERT_TRUE(home.Valid());
    WriteFile(home.path + "/tone.mp3", mp3);
    std::string opened = "tone.mp3";
    if (c.way != Way::kOpened) {
        opened = "load.tvx";
        WriteFile(home.path + "/" + opened, LoadingMovie("tone.mp3", c.way == Way::kStreamingLoad));
    }
    // The program plays on until ended: it is, once the sound was played and the mixer, idle, closed the
    // device (the driver's file).
    const std::string audio = home.path + "/out.raw";
    testing::Program player;
    testing::Program::Options options;
    options.workingFolder = home.path;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", opened},
                             home.EnvWith({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio}), options));
    EXPECT_TRUE(testing::WaitUntil([&] { return testing::FileSize(audio) > 0 && !player.HasOpen(audio); }))
        << testing::FileSize(audio) << " bytes written";
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();

    const testing::ToneHeard heard = testing::MeasureTone(testing::ReadRecording(audio));
    std::printf("%s\n", heard.Describe().c_str());
    ASSERT_TRUE(heard.found) << heard.Describe();
    EXPECT_NEAR(heard.frequency, 1000.0, 5.0) << heard.Describe();
    EXPECT_NEAR(heard.seconds, 3.0, 0.03) << heard.Describe();
}

std::vector<RateCase> Cases() {
    std::vector<RateCase> cases;
    // Every MPEG rate: those of the three rate codes above 5.5 kHz (44.1, 22.05, 11.025) and the others.
    for (int rate : {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000})
        for (Way way : {Way::kOpened, Way::kStreamingLoad, Way::kEventLoad}) cases.push_back({rate, way});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMpegRate, ProgramMp3Rate, ::testing::ValuesIn(Cases()), NameOf);

}  // namespace
}  // namespace tvx
