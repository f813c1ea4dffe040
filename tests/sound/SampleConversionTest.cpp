// Conversion to the device format, envelopes and sound transforms, against values worked out by hand
// and the straight lines an envelope describes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sound/SampleConversion.h"
#include "sound/SoundDescription.h"

namespace tvx {
namespace {

constexpr int32_t kBlock = 2048;  // 44 kHz samples per mixer block

// A scratch buffer as the mixer has it: one block of 16-bit stereo at 44100 Hz.
struct Scratch {
    std::vector<int16_t> words = std::vector<int16_t>(kBlock * 2, 0x5555);
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
};

TEST(ConvertSampleFormat, DoublingPutsInputsAtOddPlacesAndAveragesBetween) {
    // Mono 22050 Hz 16-bit to mono 44100 Hz: 1024 frames in, 2048 out.
    Scratch s;
    for (int i = 0; i < 1024; ++i) s.words[i] = static_cast<int16_t>(i * 37 - 19000 + (i % 3));
    std::vector<int16_t> in(s.words.begin(), s.words.begin() + 1024);
    const int16_t previous = -7;
    uint8_t prev[4] = {static_cast<uint8_t>(previous & 0xFF), static_cast<uint8_t>((previous >> 8) & 0xFF)};
    ConvertSampleFormat(s.bytes(), kBlock, 0x0A, 0x0E, prev);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(s.words[2 * i + 1], in[i]) << i;
        int before = i ? in[i - 1] : previous;
        ASSERT_EQ(s.words[2 * i], static_cast<int16_t>((before + in[i]) / 2)) << i;
    }
}

TEST(ConvertSampleFormat, HalvingAveragesStereoAndPicksMono) {
    Scratch s;
    // 44100 Hz stereo to 22050 Hz stereo: pairs of frames average, rounding toward zero.
    int16_t frames[] = {10, -3, 21, -4, 7, 100, 8, 101};
    std::memcpy(s.bytes(), frames, sizeof frames);
    ConvertSampleFormat(s.bytes(), kBlock, 0x0F, 0x0B, nullptr);
    EXPECT_EQ(s.words[0], 15);
    EXPECT_EQ(s.words[1], -3);  // -7 / 2
    EXPECT_EQ(s.words[2], 7);
    EXPECT_EQ(s.words[3], 100);
    // Mono 8-bit: every other sample.
    Scratch m;
    uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(m.bytes(), bytes, sizeof bytes);
    ConvertSampleFormat(m.bytes(), kBlock, 0x0C, 0x08, nullptr);
    EXPECT_EQ(m.bytes()[0], 1);
    EXPECT_EQ(m.bytes()[1], 3);
    EXPECT_EQ(m.bytes()[2], 5);
}

TEST(ConvertSampleFormat, DepthAndChannelsChangeAfterTheRate) {
    // 5512 Hz 8-bit mono (256 frames) to 44100 Hz 16-bit stereo: three doublings each starting from the
    // same previous frame, widening, then the channel duplicated.
    Scratch s;
    std::vector<int> in(256);
    for (int i = 0; i < 256; ++i) in[i] = (i * 7) & 0xFF;
    for (int i = 0; i < 256; ++i) s.bytes()[i] = static_cast<uint8_t>(in[i]);
    const int previous = 0x90;
    uint8_t prev[4] = {previous};
    ConvertSampleFormat(s.bytes(), kBlock, 0x00, 0x0F, prev);
    std::vector<int> expected = in;
    for (int round = 0; round < 3; ++round) {
        std::vector<int> doubled;
        for (size_t i = 0; i < expected.size(); ++i) {
            doubled.push_back(((i ? expected[i - 1] : previous) + expected[i]) / 2);
            doubled.push_back(expected[i]);
        }
        expected = doubled;
    }
    ASSERT_EQ(expected.size(), 2048u);
    for (int i = 0; i < 2048; ++i) {
        int16_t wide = static_cast<int16_t>((expected[i] - 0x80) * 256);
        ASSERT_EQ(s.words[2 * i], wide) << i;
        ASSERT_EQ(s.words[2 * i + 1], wide) << i;
    }
}

TEST(ConvertSampleFormat, NarrowingAndMixingDown) {
    struct Case {
        uint32_t from, to;
        std::vector<uint8_t> in, out;
    } cases[] = {
        // 16-bit to 8-bit keeps the high byte, moved to unsigned.
        {0x0E, 0x0C, {0x00, 0x7F, 0x00, 0x80, 0xFF, 0xFF}, {0xFF, 0x00, 0x7F}},
        // 8-bit stereo to mono averages (0x10 + 0x21) / 2.
        {0x0D, 0x0C, {0x10, 0x21, 0xFF, 0x01}, {0x18, 0x80}},
        // 16-bit stereo to mono rounds toward zero: (-3 + 0) / 2 = -1.
        {0x0F, 0x0E, {0xFD, 0xFF, 0x00, 0x00}, {0xFF, 0xFF}},
        // 8-bit mono to 16-bit stereo.
        {0x0C, 0x0F, {0x81, 0x7F}, {0x00, 0x01, 0x00, 0x01, 0x00, 0xFF, 0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        Scratch s;
        std::memcpy(s.bytes(), c.in.data(), c.in.size());
        ConvertSampleFormat(s.bytes(), kBlock, c.from, c.to, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(s.bytes(), s.bytes() + c.out.size()), c.out) << c.from << " to " << c.to;
    }
}

// The sample an envelope level ramp gives a constant input at 44 kHz sample t of a block that starts at
// blockStart. A block that starts before the first point keeps the first point's level throughout.
double IdealRamp(double t, double blockStart, const std::vector<std::pair<double, double>>& points,
                 double input) {
    if (t <= points.front().first || blockStart < points.front().first) return input * points.front().second / 32768;
    for (size_t i = 1; i < points.size(); ++i) {
        if (t < points[i].first) {
            auto [p0, l0] = points[i - 1];
            auto [p1, l1] = points[i];
            return input * (l0 + (l1 - l0) * (t - p0) / (p1 - p0)) / 32768;
        }
    }
    return input * points.back().second / 32768;
}

TEST(ApplyEnvelope, RampsFollowTheLinesAcrossBlocksAndInsideThem) {
    struct Case {
        uint32_t format;
        std::vector<std::pair<double, double>> points;  // position, level (both channels)
    } cases[] = {
        {0x0F, {{0, 0}, {44100, 32768}}},                       // one second rising, 44100 Hz stereo
        {0x0B, {{0, 32768}, {3000, 0}, {7000, 16384}}},         // a point inside a block, 22050 Hz stereo
        {0x0E, {{1000, 8192}, {5000, 32768}}},                   // mono, constant before the first point
    };
    for (const Case& c : cases) {
        SoundEnvelope e;
        for (auto [position, level] : c.points) {
            e.points[e.count++] = {static_cast<uint32_t>(position), static_cast<uint16_t>(level),
                                   static_cast<uint16_t>(level)};
        }
        int shift = SoundRateShift(c.format), channels = SoundIsStereo(c.format) ? 2 : 1;
        for (int32_t position = 0; position < 50000; position += kBlock) {
            Scratch s;
            int frames = kBlock >> shift;
            for (int i = 0; i < frames * channels; ++i) s.words[i] = 20000;
            ApplyEnvelope(c.format, s.bytes(), kBlock, position, e);
            for (int f = 0; f < frames; ++f) {
                double ideal = IdealRamp(position + (f << shift), position, c.points, 20000);
                for (int ch = 0; ch < channels; ++ch) {
                    ASSERT_NEAR(s.words[f * channels + ch], ideal, 2.5) << "sample " << position + (f << shift);
                }
            }
        }
    }
}

TEST(ApplyEnvelope, LevelOneIsNearlySilentAndLeftAndRightRampApart) {
    SoundEnvelope e;
    e.count = 1;
    e.points[0] = {0, 1, 1};
    Scratch s;
    for (int i = 0; i < kBlock * 2; ++i) s.words[i] = 32767;
    ApplyEnvelope(0x0F, s.bytes(), kBlock, 0, e);
    for (int i = 0; i < kBlock * 2; ++i) ASSERT_LE(s.words[i], 1);
    // 8-bit stereo: left fades in over the block, right is full throughout.
    e.count = 2;
    e.points[0] = {0, 0, 32768};
    e.points[1] = {kBlock, 32768, 32768};
    Scratch b;
    for (int i = 0; i < kBlock * 2; ++i) b.bytes()[i] = 0x80 + 100;
    ApplyEnvelope(0x0D, b.bytes(), kBlock, 0, e);
    EXPECT_EQ(b.bytes()[0], 0x80);
    for (int f = 0; f < kBlock; ++f) {
        ASSERT_NEAR(b.bytes()[2 * f] - 0x80, 100.0 * f / kBlock, 1.0) << f;
        ASSERT_EQ(b.bytes()[2 * f + 1], 0x80 + 100) << f;
    }
    // Mono takes the average of the two ramps.
    Scratch m;
    for (int i = 0; i < kBlock; ++i) m.words[i] = 16000;
    ApplyEnvelope(0x0E, m.bytes(), kBlock, 0, e);
    EXPECT_NEAR(m.words[0], 8000, 1);
    EXPECT_NEAR(m.words[kBlock - 1], 16000 * (1 + 2047.0 / 2048) / 2, 2);
}

TEST(SoundTransform, ConcatenationAppliesTheFirstThenTheSecond) {
    SoundTransform half{50, 100, 0, 0, 100}, swap{100, 0, 100, 100, 0}, out;
    ConcatSoundTransform(&out, half, swap);
    EXPECT_EQ(out.volume, 50);
    EXPECT_EQ(out.ll, 0);
    EXPECT_EQ(out.lr, 100);
    EXPECT_EQ(out.rl, 100);
    EXPECT_EQ(out.rr, 0);
    // Pan fully left on a clip, volume 50 on its parent: left = L x 50 / 100, right silent.
    SoundTransform panLeft{100, 100, 0, 0, 0}, volume{50, 100, 0, 0, 100}, t;
    ConcatSoundTransform(&t, SoundTransform{}, panLeft);
    ConcatSoundTransform(&t, t, volume);
    ConcatSoundTransform(&t, t, SoundTransform{});
    int16_t samples[] = {1000, 3000, -2001, 7};
    ApplySoundTransform(samples, 2, 0x0F, t);
    EXPECT_EQ(samples[0], 500);
    EXPECT_EQ(samples[1], 0);
    EXPECT_EQ(samples[2], -1000);  // rounds toward zero
    EXPECT_EQ(samples[3], 0);
}

TEST(SoundTransform, IdentitySkipsEightBitIsUntouchedLoudSaturates) {
    int16_t words[] = {-32768, 32767, 5, -5};
    int16_t kept[4];
    std::memcpy(kept, words, sizeof words);
    ApplySoundTransform(words, 2, 0x0F, SoundTransform{});
    EXPECT_EQ(0, std::memcmp(words, kept, sizeof words));
    ApplySoundTransform(words, 2, 0x0D, SoundTransform{10, 0, 0, 0, 0});  // 8-bit stereo
    EXPECT_EQ(0, std::memcmp(words, kept, sizeof words));
    // Both channels into the left at double volume, mono at triple.
    ApplySoundTransform(words, 2, 0x0F, SoundTransform{200, 100, 100, 0, 100});
    EXPECT_EQ(words[0], 32767 * 0 - 2);       // (-32768 + 32767) x 2
    EXPECT_EQ(words[1], 32767);               // saturated
    EXPECT_EQ(words[2], 0);
    EXPECT_EQ(words[3], -10);
    int16_t mono[] = {20000, -20000, 3};
    ApplySoundTransform(mono, 3, 0x0E, SoundTransform{300, 100, 0, 0, 100});
    EXPECT_EQ(mono[0], 32767);
    EXPECT_EQ(mono[1], -32768);
    EXPECT_EQ(mono[2], 9);
}

}  // namespace
}  // namespace tvx
