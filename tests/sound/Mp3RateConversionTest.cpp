// MP3 frames whose own rate is not their description's are converted to it by the source; frames at the
// description's rate pass as decoded. The conversion is measured against libsamplerate's best sinc
// converter (the independent oracle) on the same decoded samples.
#include <gtest/gtest.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "Mp3Corpus.h"
#include "SoundEncoder.h"
#include "sound/SoundSource.h"

namespace tvx {
namespace {

struct RateCase {
    int rate;      // the frames' own, Hz
    int rateCode;  // the description's: 44100 >> (3 - code) Hz
};

// lowpass: Hz, 0 for lame's own choice.
std::vector<uint8_t> Encoded(int rate, double lowpass = 0) {
    char options[96];
    std::snprintf(options, sizeof options, "-b 64 --resample %g", rate / 1000.0);
    std::string text = options;
    if (lowpass > 0) {
        std::snprintf(options, sizeof options, " --lowpass %g", lowpass / 1000.0);
        text += options;
    }
    return testing::EncodeWithLame(testing::TestSignal(rate, 2, 1.5), rate, 2, text);
}

// The source's output for the whole sound, asked for in pieces of changing size as the mixer's blocks
// and sounds' starts cut it.
std::vector<int16_t> FromSource(Mp3SoundSource& source, const SoundDescription& d) {
    std::vector<int16_t> out;
    const int32_t pieces[] = {2048, 1, 1000, 37, 4096, 512, 2047};
    std::vector<int16_t> block(2 * 4096);
    source.Start(&d, true);
    for (size_t k = 0; out.size() / 2 < d.sampleCount; ++k) {
        int32_t n = pieces[k % std::size(pieces)];
        if (n > int32_t(d.sampleCount - out.size() / 2)) n = int32_t(d.sampleCount - out.size() / 2);
        const int32_t made = source.Decode(reinterpret_cast<uint8_t*>(block.data()), n);
        EXPECT_EQ(made, n) << "at frame " << out.size() / 2 << " of " << d.sampleCount;
        out.insert(out.end(), block.begin(), block.begin() + 2 * n);
    }
    return out;
}

// libsamplerate's best converter on the same decoded samples (16-bit stereo).
std::vector<int16_t> Oracle(const std::vector<int16_t>& decoded, int from, double to) {
    std::vector<float> in(decoded.size()), out(static_cast<size_t>(double(decoded.size()) * to / from) + 64);
    src_short_to_float_array(decoded.data(), in.data(), int(in.size()));
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = long(in.size() / 2);
    data.data_out = out.data();
    data.output_frames = long(out.size() / 2);
    data.src_ratio = to / from;
    EXPECT_EQ(src_simple(&data, SRC_SINC_BEST_QUALITY, 2), 0);
    std::vector<int16_t> result(static_cast<size_t>(data.output_frames_gen) * 2);
    src_float_to_short_array(out.data(), result.data(), int(result.size()));
    return result;
}

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.rate << " Hz as " << (44100 >> (3 - c.rateCode)) << " Hz";
}

class Mp3RateConversion : public ::testing::TestWithParam<RateCase> {};

// The source's sound is the oracle's, delayed by the lag the source declares, at 85 dB or more. Both agree
// to some 90 dB at every rate (the rest is where their roundings to 16 bits part); a filter of a quarter
// the length gives 48 to 71 dB here, one whose stop band lies 60 dB down (Kaiser beta 6) 79 to 81 dB, and
// the lag off by a frame less than 17 dB.
TEST_P(Mp3RateConversion, TheSourceConvertsAsLibsamplerateDoes) {
    const RateCase c = GetParam();
    const double to = 44100.0 / (1 << (3 - c.rateCode));
    // The sound is kept below 0.85 of the lower rate's Nyquist frequency, where both converters pass it
    // unchanged: above it libsamplerate passes more (to 0.97) than ours (to 0.90), by design.
    const std::vector<uint8_t> mp3 = Encoded(c.rate, 0.85 * std::min<double>(c.rate, to) / 2);
    ASSERT_GT(mp3.size(), 1000u) << "lame made the file (scripts/install-deps installs it)";
    int channels = 0, rate = 0;
    const std::vector<int16_t> decoded = testing::DecodeWithOurs(mp3, &channels, &rate);
    ASSERT_EQ(rate, c.rate);
    ASSERT_EQ(channels, 2);
    const uint32_t format = kCodecMp3 | uint32_t(c.rateCode) << 2 | kSound16Bit | kSoundStereo;
    const uint32_t frames = Mp3FramesAtFormatRate(decoded.size() / 2, c.rate, format);
    EXPECT_NEAR(frames, decoded.size() / 2 * to / c.rate, 0.5);
    const SoundDescription d{format, frames, mp3.data(), uint32_t(mp3.size()), 0};
    Mp3SoundSource source;
    const std::vector<int16_t> ours = FromSource(source, d);
    ASSERT_TRUE(source.Converting());
    const std::vector<int16_t> oracle = Oracle(decoded, c.rate, to);
    ASSERT_NEAR(double(oracle.size()), double(ours.size()), 4);

    // Compared from a twentieth of a second in to as far from the end, clear of both converters' edges.
    const size_t edge = static_cast<size_t>(to / 20);
    auto snrAt = [&](long lag) {
        double signal = 0, noise = 0;
        for (size_t k = edge; k + edge < oracle.size() / 2; ++k) {
            const long at = long(k) + lag;
            if (at < 0 || size_t(at) >= ours.size() / 2) continue;
            for (int ch = 0; ch < 2; ++ch) {
                const double e = oracle[2 * k + ch], d = ours[2 * size_t(at) + ch] - e;
                signal += e * e;
                noise += d * d;
            }
        }
        return noise == 0 ? 1e9 : 10 * std::log10(signal / noise);
    };
    const long lag = source.ConversionLag();
    long best = lag;
    for (long l = lag - 4; l <= lag + 4; ++l)
        if (snrAt(l) > snrAt(best)) best = l;
    EXPECT_EQ(best, lag) << "the declared lag is where the sounds meet";
    const double snr = snrAt(lag);
    EXPECT_GE(snr, 85.0) << c.rate << " Hz to " << to << " Hz";
    RecordProperty("snr_db", std::to_string(snr));
    std::printf("%d Hz to %g Hz: %.1f dB against libsamplerate, lag %ld (a frame off: %.1f dB)\n", c.rate, to,
                snr, lag, std::max(snrAt(lag - 1), snrAt(lag + 1)));
}

INSTANTIATE_TEST_SUITE_P(EveryMpegRate, Mp3RateConversion,
                         ::testing::Values(RateCase{48000, 3}, RateCase{32000, 3}, RateCase{24000, 3},
                                           RateCase{16000, 3}, RateCase{12000, 2}, RateCase{8000, 3},
                                           RateCase{24000, 2}, RateCase{8000, 0}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             return std::to_string(info.param.rate) + "To" +
                                    std::to_string(44100 >> (3 - info.param.rateCode));
                         });

// Frames at the description's own rate pass exactly as decoded, whole and a stream block at a time.
TEST(Mp3RateConversion, FramesAtTheDescriptionsRatePassAsDecoded) {
    for (const RateCase c : {RateCase{44100, 3}, RateCase{22050, 2}, RateCase{11025, 1}}) {
        SCOPED_TRACE(c.rate);
        const std::vector<uint8_t> mp3 = Encoded(c.rate);
        ASSERT_GT(mp3.size(), 1000u);
        int channels = 0, rate = 0;
        const std::vector<int16_t> decoded = testing::DecodeWithOurs(mp3, &channels, &rate);
        ASSERT_EQ(rate, c.rate);
        const uint32_t format = kCodecMp3 | uint32_t(c.rateCode) << 2 | kSound16Bit | kSoundStereo;
        const SoundDescription whole{format, uint32_t(decoded.size() / 2), mp3.data(), uint32_t(mp3.size()),
                                     0};
        Mp3SoundSource source;
        EXPECT_EQ(FromSource(source, whole), decoded);
        EXPECT_FALSE(source.Converting());

        int perFrame = 0;
        const std::vector<std::vector<uint8_t>> frames = builder::SplitMp3Frames(mp3, &perFrame);
        std::vector<int16_t> streamed, block(2 * size_t(perFrame));
        Mp3BlockCount count;
        for (size_t k = 0; k < frames.size(); ++k) {
            const uint32_t n = count.Next(uint32_t(perFrame), c.rate, format);
            ASSERT_EQ(n, uint32_t(perFrame));
            const SoundDescription b{format, n, frames[k].data(), uint32_t(frames[k].size()), 0};
            source.Start(&b, k == 0);
            ASSERT_EQ(source.Decode(reinterpret_cast<uint8_t*>(block.data()), int32_t(n)), int32_t(n));
            streamed.insert(streamed.end(), block.begin(), block.end());
        }
        EXPECT_EQ(streamed, decoded);
    }
}

// A stream of frames of another rate, a block per frame, counted at the description's rate: every block's
// frames are made from the blocks given so far, and together they are the whole sound converted at once.
TEST(Mp3RateConversion, StreamBlocksMakeWhatTheirCountsSay) {
    const std::vector<uint8_t> mp3 = Encoded(48000);
    ASSERT_GT(mp3.size(), 1000u);
    const uint32_t format = kCodecMp3 | 3u << 2 | kSound16Bit | kSoundStereo;
    int perFrame = 0;
    const std::vector<std::vector<uint8_t>> frames = builder::SplitMp3Frames(mp3, &perFrame);
    ASSERT_EQ(perFrame, 1152);
    Mp3SoundSource streamSource;
    Mp3BlockCount count;
    std::vector<int16_t> streamed, block(2 * 2048);
    uint64_t total = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const uint32_t n = count.Next(1152, 48000, format);
        EXPECT_TRUE(n == 1058 || n == 1059) << n;
        total += n;
        const SoundDescription b{format, n, frames[k].data(), uint32_t(frames[k].size()), 0};
        streamSource.Start(&b, k == 0);
        ASSERT_EQ(streamSource.Decode(reinterpret_cast<uint8_t*>(block.data()), int32_t(n)), int32_t(n))
            << "block " << k;
        streamed.insert(streamed.end(), block.begin(), block.begin() + 2 * n);
    }
    EXPECT_EQ(total, Mp3FramesAtFormatRate(uint64_t{1152} * frames.size(), 48000, format));
    const SoundDescription whole{format, uint32_t(total), mp3.data(), uint32_t(mp3.size()), 0};
    Mp3SoundSource wholeSource;
    EXPECT_EQ(FromSource(wholeSource, whole), streamed);
}

}  // namespace
}  // namespace tvx
