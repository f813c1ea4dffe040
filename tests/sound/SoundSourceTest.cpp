// Sound sources: ADPCM against a test-side encoder, raw and speech bounds, skipping against decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "SoundEncoder.h"
#include "sys/SystemClock.h"
#include "sound/SoundSource.h"
#include "sound/SpeechCodec.h"

namespace tvx {
namespace {

std::vector<int16_t> Tones(int frames, int channels) {
    std::vector<int16_t> s;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            double t = f / 22050.0;
            double v = 9000 * std::sin(2 * M_PI * (440 + 110 * c) * t) + 4000 * std::sin(2 * M_PI * 1375 * t);
            s.push_back(static_cast<int16_t>(std::lround(v)));
        }
    }
    return s;
}

// A millisecond clock that stands still, so the speech decoder's noise signs repeat.
class FixedClock : public ClockSource {
public:
    uint64_t Ticks() override { return 123456; }
    uint64_t TicksPerSecond() override { return 1000; }
};

SoundDescription Describe(uint32_t format, uint32_t frames, const std::vector<uint8_t>& data) {
    return SoundDescription{format, frames, data.data(), static_cast<uint32_t>(data.size()), 0};
}

// Decodes in uneven pieces, so that piece boundaries fall inside blocks and on them.
std::vector<int16_t> DecodeAll(SoundSource& source, int frames, int channels) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
    static const int kPieces[] = {1, 1000, 3095, 4096, 777, 2048};
    int done = 0;
    for (int i = 0; done < frames; ++i) {
        int n = std::min(kPieces[i % 6], frames - done);
        EXPECT_EQ(source.Decode(reinterpret_cast<uint8_t*>(out.data() + done * channels), n), n);
        done += n;
    }
    return out;
}

TEST(AdpcmSoundSource, DecodesEveryCodeSizeAsTheEncoderReconstructs) {
    // Relative RMS error the format allows at each code size on this signal, loosest for 2 bits.
    const double kAllowed[] = {0.6, 0.25, 0.08, 0.04};
    for (int channels : {1, 2}) {
        for (int size = 2; size <= 5; ++size) {
            SCOPED_TRACE("code size " + std::to_string(size) + ", channels " + std::to_string(channels));
            const int frames = 9000;  // three blocks: headers at 0, 4096 and 8192
            std::vector<int16_t> signal = Tones(frames, channels), expected;
            std::vector<uint8_t> data = builder::EncodeAdpcm(signal, channels, size, &expected);
            SoundDescription d = Describe(0x16 | (channels == 2 ? 1 : 0), frames, data);
            AdpcmSoundSource source;
            source.Start(&d, true);
            std::vector<int16_t> got = DecodeAll(source, frames, channels);
            ASSERT_EQ(got, expected);
            double error = 0, power = 0;
            for (size_t i = 0; i < signal.size(); ++i) {
                error += std::pow(got[i] - signal[i], 2);
                power += std::pow(signal[i], 2);
            }
            EXPECT_LT(std::sqrt(error / power), kAllowed[size - 2]);
            // A block header carries the sample itself.
            for (int c = 0; c < channels; ++c)
                EXPECT_EQ(got[4096 * channels + c], signal[4096 * channels + c]);
        }
    }
}

TEST(AdpcmSoundSource, StereoHeaderIsLeftSampleLeftIndexRightSampleRightIndex) {
    // 2-bit codes (field 00); left 0x1234 index 5 (step 12), right -2 index 63 (step 3024), then one
    // code per channel: left 01 adds the step and half of it, right 10 (sign alone) takes half a step off.
    std::vector<uint8_t> data;
    {
        builder::BitWriter bits(data);
        bits.WriteUBits(0, 2);
        bits.WriteUBits(0x1234, 16);
        bits.WriteUBits(5, 6);
        bits.WriteSBits(-2, 16);
        bits.WriteUBits(63, 6);
        bits.WriteUBits(1, 2);
        bits.WriteUBits(2, 2);
    }
    SoundDescription d = Describe(0x17, 2, data);
    AdpcmSoundSource source;
    source.Start(&d, true);
    int16_t out[4];
    ASSERT_EQ(source.Decode(reinterpret_cast<uint8_t*>(out), 2), 2);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], -2);
    EXPECT_EQ(out[2], 0x1234 + 12 + 6);
    EXPECT_EQ(out[3], -2 - 1512);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(AdpcmSoundSource, SkippingEqualsDecodingAndDropping) {
    struct Case {
        int size, channels, frames, skip;
    } cases[] = {
        {3, 1, 12000, 10000},  // two whole blocks passed over by size, the last 1808 frames decoded
        {2, 2, 10000, 4096},   // exactly one block
        {5, 2, 9000, 5000},    // one block and 904 frames through the stereo scratch pieces
        {4, 1, 3000, 1500},    // less than a block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("skip " + std::to_string(c.skip));
        std::vector<uint8_t> data = builder::EncodeAdpcm(Tones(c.frames, c.channels), c.channels, c.size);
        SoundDescription d = Describe(0x1A | (c.channels == 2 ? 1 : 0), c.frames, data);
        AdpcmSoundSource whole, skipping;
        whole.Start(&d, true);
        skipping.Start(&d, true);
        std::vector<int16_t> all = DecodeAll(whole, c.frames, c.channels);
        ASSERT_EQ(skipping.Decode(nullptr, c.skip), c.skip);
        std::vector<int16_t> rest = DecodeAll(skipping, c.frames - c.skip, c.channels);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + c.skip * c.channels));
    }
}

TEST(AdpcmSoundSource, FramesPastTheDataEndAreSilence) {
    const int frames = 4000;
    std::vector<uint8_t> data = builder::EncodeAdpcm(Tones(frames, 1), 1, 4);
    SoundDescription full = Describe(0x12, frames, data);
    AdpcmSoundSource reference;
    reference.Start(&full, true);
    std::vector<int16_t> expected = DecodeAll(reference, frames, 1);
    data.resize(data.size() / 3);
    // 2 bits of code size and a 22-bit header, then 4 bits a frame: the frames the short data holds.
    const int whole = 1 + static_cast<int>(data.size() * 8 - 24) / 4;
    SoundDescription d = Describe(0x12, frames, data);
    for (int skip : {0, 1000, 3000}) {
        SCOPED_TRACE("after skipping " + std::to_string(skip));
        AdpcmSoundSource source;
        source.Start(&d, true);
        source.Decode(nullptr, skip);
        std::vector<int16_t> out(frames - skip, 0x5555);
        ASSERT_EQ(source.Decode(reinterpret_cast<uint8_t*>(out.data()), frames - skip), frames - skip);
        for (int i = skip; i < frames; ++i) {
            ASSERT_EQ(out[i - skip], i < whole ? expected[i] : 0) << "frame " << i;
        }
    }
}

TEST(RawSoundSource, CopiesWithinTheDataAndSilenceBeyond) {
    for (uint32_t format : {0x0Cu, 0x3Fu}) {  // 8-bit mono native order; 16-bit stereo little-endian
        int bpf = SoundBytesPerFrame(format);
        std::vector<uint8_t> data(10 * bpf);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
        SoundDescription d = Describe(format, 25, data);  // the count claims more than the data holds
        RawSoundSource source;
        source.Start(&d, true);
        ASSERT_EQ(source.Decode(nullptr, 4), 4);
        std::vector<uint8_t> out(21 * bpf, 0x55);
        ASSERT_EQ(source.Decode(out.data(), 21), 21);
        EXPECT_TRUE(std::equal(data.begin() + 4 * bpf, data.end(), out.begin()));
        uint8_t silence = (format & 2) ? 0 : 0x80;
        for (size_t i = 6 * bpf; i < out.size(); ++i) ASSERT_EQ(out[i], silence) << "byte " << i;
        // Restarting goes back to the first frame.
        source.Start(&d, true);
        ASSERT_EQ(source.Decode(out.data(), 1), 1);
        EXPECT_EQ(out[0], 1);
    }
}

TEST(SpeechSoundSource, SkipsWholeFramesAndStopsAtTheDataEnd) {
    std::vector<uint8_t> data(64 * 3 + 20, 7);
    SoundDescription d = Describe(0x62, 1000, data);
    SpeechSoundSource source;
    source.Start(&d, true);
    ASSERT_EQ(source.Decode(nullptr, 600), 600);
    EXPECT_EQ(source.DecodedFrames(), 1) << "two frames passed over, the third decoded";
    EXPECT_EQ(source.Offset(), 192u);
    std::vector<int16_t> out(700, 0x5555);
    ASSERT_EQ(source.Decode(reinterpret_cast<uint8_t*>(out.data()), 700), 700);
    EXPECT_EQ(source.DecodedFrames(), 1) << "the 20-byte tail is no frame";
    EXPECT_EQ(source.Offset(), data.size()) << "the offset never passes the data end";
    // The third frame as a fresh decoder makes it (the frames passed over left no state), from sample 88
    // on; silence after it.
    FixedClock clock;
    SetClockSource(&clock);
    SpeechSoundSource again;
    again.Start(&d, true);
    again.Decode(nullptr, 600);
    again.Decode(reinterpret_cast<uint8_t*>(out.data()), 700);
    SpeechHandle* decoder = nullptr;
    ASSERT_EQ(SpeechDecoder::Create(&decoder), 0);
    std::vector<int16_t> third(256);
    SpeechRequest request{third.data(), 0, data.data() + 128, 64, 0, 0, 0, 0};
    ASSERT_EQ(SpeechDecoder::DecodeFrame(decoder, &request), 0);
    SpeechDecoder::Destroy(&decoder);
    SetClockSource(nullptr);
    int loud = 0;
    for (int i = 0; i < 168; ++i) {
        ASSERT_EQ(out[static_cast<size_t>(i)], third[static_cast<size_t>(88 + i)]) << i;
        loud += third[static_cast<size_t>(88 + i)] != 0;
    }
    EXPECT_GT(loud, 0);
    for (size_t i = 168; i < out.size(); ++i) ASSERT_EQ(out[i], 0);
}

TEST(SoundSources, OneClassPerCodecAndNoneBeyondSpeech) {
    for (uint32_t codec = 0; codec < 0x100; codec += 0x10) {
        std::unique_ptr<SoundSource> made(CreateSoundSource(codec));
        SoundSourceSet set;
        EXPECT_EQ(made != nullptr, codec <= 0x60) << codec;
        EXPECT_EQ(set.ForFormat(codec) != nullptr, codec <= 0x60) << codec;
        EXPECT_EQ(IsSupportedSoundFormat(codec | 0x0F), codec <= 0x60) << codec;
        EXPECT_FALSE(set.Contains(made.get()));
        if (set.ForFormat(codec)) {
            EXPECT_TRUE(set.Contains(set.ForFormat(codec)));
        }
    }
    SoundSourceSet set;
    EXPECT_EQ(set.ForFormat(0x00), set.ForFormat(0x30));
    EXPECT_EQ(set.ForFormat(0x40), set.ForFormat(0x60));
    EXPECT_NE(set.ForFormat(0x10), set.ForFormat(0x20));
}

}  // namespace
}  // namespace tvx
