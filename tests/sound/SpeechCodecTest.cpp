// The speech codec: status codes, the bit allocation, the transform against its formula, and spoken audio
// (made by espeak-ng in the test) through encoder and decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sys/SystemClock.h"
#include "sound/SpeechCodec.h"

namespace tvx {
namespace {

// Ticks answers ms_ and a second has 1000 ticks, so ms_ is a time in milliseconds. Time moves on
// only if a test stores a new value.
class StillClock : public ClockSource {
public:
    explicit StillClock(uint64_t ms) : ms_(ms) {}
    uint64_t Ticks() override { return ms_; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> ms_;
};

// Installs a clock for the test's length.
struct ClockScope {
    // The scope keeps no pointer of its own, so declare it after the clock it installs: locals are
    // destroyed in reverse order, and the null is then set while the clock still exists.
    explicit ClockScope(ClockSource* c) { SetClockSource(c); }
    ~ClockScope() { SetClockSource(nullptr); }
};

// Spoken audio at 22050 Hz, 16-bit mono, from espeak-ng.
std::vector<int16_t> Speech() {
    // The lambda runs once, on the first call, and later calls copy the stored samples. A failure
    // is stored too: if espeak-ng did not run, the vector stays empty for the whole process, which
    // is why the callers assert its size first.
    static const std::vector<int16_t> samples = [] {
        std::vector<int16_t> out;
        char path[] = "/tmp/tvx-speech-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return out;
        std::string command =
            std::string("espeak-ng -w ") + path + " \"The quick brown fox jumps over the dog\"";
        if (std::system(command.c_str()) == 0) {
            std::ifstream f(path, std::ios::binary);
            std::vector<uint8_t> wav((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // A WAV file starts with 12 bytes (RIFF, a size, WAVE), then come chunks of a 4-byte
            // name, a 4-byte little-endian size and the body. The condition keeps the 8 header
            // bytes inside the file before they are read.
            for (size_t at = 12; at + 8 <= wav.size();) {
                uint32_t size = wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 |
                                static_cast<uint32_t>(wav[at + 7]) << 24;
                if (std::string(wav.begin() + static_cast<long>(at),
                                wav.begin() + static_cast<long>(at) + 4) == "data") {
                    // The loop is bounded by the chunk's stated size and by the real file length,
                    // since the header may claim more than was read. Testing i + 1 drops an odd
                    // last byte.
                    for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < wav.size(); i += 2) {
                        out.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8));
                    }
                    break;
                }
                // Chunk bodies are padded to an even length that the size leaves out: a body of 5
                // bytes moves on by 8 + 5 + 1 = 14.
                at += 8 + size + (size & 1);
            }
        }
        std::remove(path);
        return out;
    }();
    return samples;
}

TEST(SpeechCodec, StatusCodesInTheirOrder) {
    SpeechHandle* encoder = nullptr;
    SpeechHandle* decoder = nullptr;
    ASSERT_EQ(SpeechEncoder::Create(&encoder), kSpeechDone);
    ASSERT_EQ(SpeechDecoder::Create(&decoder), kSpeechDone);
    int16_t samples[256] = {};
    uint8_t buffer[64] = {};
    // Each call builds a fresh request that is valid for both directions, so a case's status comes
    // from its own change alone.
    auto request = [&]() { return SpeechRequest{samples, 0, buffer, 64, 0, 0, 0, 0}; };
    struct Case {
        const char* name;
        void (*change)(SpeechRequest&);
        uint16_t status;
    } cases[] = {
        {"read bit 8", [](SpeechRequest& r) { r.readBit = 8; }, kSpeechBadReadBit},
        {"write bit 8", [](SpeechRequest& r) { r.writeBit = 8; }, kSpeechBadWriteBit},
        {"read byte at the size", [](SpeechRequest& r) { r.readByte = 64; }, kSpeechBadReadByte},
        {"write byte at the size", [](SpeechRequest& r) { r.writeByte = 64; }, kSpeechBadWriteByte},
        {"bytes checked before bits", [](SpeechRequest& r) { r.writeByte = 64, r.readBit = 9; },
         kSpeechBadWriteByte},
        {"no samples", [](SpeechRequest& r) { r.samples = nullptr; }, kSpeechNoSamples},
        {"no buffer", [](SpeechRequest& r) { r.buffer = nullptr, r.samples = nullptr; }, kSpeechNoBuffer},
        {"an empty buffer", [](SpeechRequest& r) { r.bufferSize = 0; }, kSpeechBadReadByte},
    };
    // Encoder and decoder must report the same status for the same bad request. Where two things
    // are wrong, the row fixes which check comes first: a missing buffer wins over missing
    // samples, and with size 0 both positions 0 are out of range, yet the read byte is the one
    // reported.
    for (const Case& c : cases) {
        SpeechRequest r = request();
        c.change(r);
        EXPECT_EQ(SpeechEncoder::EncodeFrame(encoder, &r), c.status) << c.name;
        EXPECT_EQ(SpeechDecoder::DecodeFrame(decoder, &r), c.status) << c.name;
    }
    SpeechRequest r = request();
    EXPECT_EQ(SpeechEncoder::EncodeFrame(encoder, nullptr), kSpeechNoRequest);
    EXPECT_EQ(SpeechEncoder::EncodeFrame(nullptr, &r), kSpeechBadHandle);
    EXPECT_EQ(SpeechEncoder::EncodeFrame(decoder, &r), kSpeechNotEncoder);
    EXPECT_EQ(SpeechDecoder::DecodeFrame(encoder, &r), kSpeechNotDecoder);
    // A refused Destroy must leave the slot and the handle alone, since the next line still
    // destroys the same decoder.
    EXPECT_EQ(SpeechEncoder::Destroy(&decoder), kSpeechNotEncoder);
    EXPECT_EQ(SpeechDecoder::Destroy(&decoder), kSpeechDone);
    EXPECT_EQ(decoder, nullptr);
    EXPECT_EQ(SpeechDecoder::Destroy(&decoder), kSpeechNoRequest) << "the slot was emptied";
    EXPECT_EQ(SpeechEncoder::Destroy(&encoder), kSpeechDone);
    // The switch belongs to no handle, so it is turned off again at once; left on, it would make
    // later Create calls fail as well.
    SetCodecAllocFailure(true);
    EXPECT_EQ(SpeechDecoder::Create(&decoder), kSpeechNoMemory);
    SetCodecAllocFailure(false);
    EXPECT_EQ(decoder, nullptr);
}

// A handle used after it was destroyed is refused without its freed memory being read (AddressSanitizer
// would report the read).
TEST(SpeechCodec, ADestroyedHandleIsRefusedWithoutReadingIt) {
    SpeechHandle* decoder = nullptr;
    ASSERT_EQ(SpeechDecoder::Create(&decoder), kSpeechDone);
    // Destroy empties the variable it is given, so the old address has to be copied beforehand. An
    // emptied slot would give kSpeechNoRequest instead and not reach the check meant here.
    SpeechHandle* stale = decoder;
    ASSERT_EQ(SpeechDecoder::Destroy(&decoder), kSpeechDone);
    int16_t samples[256];
    uint8_t buffer[64] = {};
    SpeechRequest r{samples, 0, buffer, 64, 0, 0, 0, 0};
    EXPECT_EQ(SpeechDecoder::DecodeFrame(stale, &r), kSpeechBadHandle);
    EXPECT_EQ(SpeechDecoder::Destroy(&stale), kSpeechBadHandle);
}

TEST(SpeechCodec, SilenceSendsTheSmallestLevel) {
    // The logarithm of 1 is 0, and 0, which has no logarithm, must give the same lowest level.
    EXPECT_EQ(speech::BandLevel(0.0f), 0);
    EXPECT_EQ(speech::BandLevel(1.0f), 0);
    EXPECT_EQ(speech::BandLevel(2.0f), 1024);  // levels are 1/1024 of a base-2 logarithm
    SpeechHandle* encoder = nullptr;
    ASSERT_EQ(SpeechEncoder::Create(&encoder), kSpeechDone);
    int16_t samples[256] = {};
    uint8_t buffer[64];
    // With every bit set beforehand, zeros in the first byte can only have been written by the
    // encoder.
    std::memset(buffer, 0xFF, sizeof(buffer));
    SpeechRequest r{samples, 0, buffer, 64, 0, 0, 0, 0};
    ASSERT_EQ(SpeechEncoder::EncodeFrame(encoder, &r), kSpeechDone);
    EXPECT_EQ(buffer[0] & 0x3F, 0) << "band 0 index 0 (level 3134)";
    SpeechEncoder::Destroy(&encoder);
}

TEST(SpeechCodec, TheAllocationSpendsTheBudgetInBitsOfZeroToSix) {
    struct Shape {
        const char* name;
        float (*level)(int i);
    } shapes[] = {
        {"flat", [](int) { return 3134.0f; }},
        {"falling", [](int i) { return 26000.0f - 150.0f * i; }},
        {"one loud band", [](int i) { return i < 8 ? 30000.0f : 3134.0f; }},
        {"negative", [](int i) { return -2000.0f - 10.0f * i; }},
        {"zero", [](int) { return 0.0f; }},
    };
    for (const Shape& shape : shapes) {
        float levels[124];
        for (int i = 0; i < 124; ++i) levels[i] = shape.level(i);
        int bits[124];
        // The 124 lines share 198 bits, and the return value is what could not be spent. Equal
        // levels need not use up the budget: 1 bit each takes 124, 2 each would take 248. So the
        // general checks ask only that bits and remainder add up to 198.
        int spare = speech::AllocateBits(levels, 124, 198, bits);
        int total = 0;
        for (int b : bits) {
            ASSERT_GE(b, 0) << shape.name;
            ASSERT_LE(b, 6) << shape.name;
            total += b;
        }
        EXPECT_GE(spare, 0) << shape.name;
        EXPECT_EQ(total + spare, 198) << shape.name;
        if (std::string(shape.name) == "falling") {
            EXPECT_EQ(spare, 0);
            EXPECT_GE(bits[0], bits[123]) << "louder lines get more bits";
        }
    }
}

TEST(SpeechCodec, TheTransformIsTheOrthonormalMdct) {
    float block[256];
    uint32_t noise = 5;
    for (float& v : block) {
        // A linear congruential generator with a fixed seed gives the same block on each run. The
        // shift keeps the top 16 bits with their sign, so values span the range of 16-bit samples.
        noise = noise * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(noise) >> 16);
    }
    float fast[128];
    speech::TransformBlock(block, fast);
    const double pi = 3.14159265358979323846;
    double worst = 0, scale = 0;
    // The reference is the plain double sum: a sine window over 256 inputs times the cosine of
    // each of 128 outputs, where 64 is the phase shift of half the output count.
    for (int k = 0; k < 128; ++k) {
        double sum = 0;
        for (int n = 0; n < 256; ++n) {
            sum +=
                std::sin(pi * (n + 0.5) / 256) * block[n] * std::cos(pi / 128 * (n + 0.5 + 64) * (k + 0.5));
        }
        // The orthonormal factor is sqrt(2 / 128) = 1/8.
        sum /= 8;
        worst = std::fmax(worst, std::fabs(sum - fast[k]));
        scale = std::fmax(scale, std::fabs(sum));
    }
    // The bound is relative to the largest coefficient, because float rounding grows with the size
    // of the input.
    EXPECT_LT(worst, scale * 1e-5);
}

struct RoundTrip {
    std::vector<int16_t> decoded;
    std::vector<int> frameBits;
};

RoundTrip EncodeAndDecode(const std::vector<int16_t>& input) {
    RoundTrip result;
    SpeechHandle* encoder = nullptr;
    SpeechHandle* decoder = nullptr;
    SpeechEncoder::Create(&encoder);
    SpeechDecoder::Create(&decoder);
    // One encoder and one decoder serve the whole input, as both carry state from frame to frame.
    // A tail shorter than 256 samples is dropped.
    for (size_t at = 0; at + 256 <= input.size(); at += 256) {
        std::vector<int16_t> frame(input.begin() + static_cast<long>(at),
                                   input.begin() + static_cast<long>(at) + 256);
        uint8_t bytes[64] = {};
        SpeechRequest e{frame.data(), 0, bytes, 64, 0, 0, 0, 0};
        EXPECT_EQ(SpeechEncoder::EncodeFrame(encoder, &e), kSpeechDone);
        // The final write position gives the length: byte 39, bit 2 is 39 * 8 + 2 = 314 bits. The
        // decoder's position wraps the same way, hence the remainder by 512 below.
        int bits = e.writeByte * 8 + e.writeBit;
        result.frameBits.push_back(bits == 0 ? 512 : bits);  // a full frame wraps to position 0
        int16_t out[256];
        SpeechRequest d{out, 0, bytes, 64, 0, 0, 0, 0};
        EXPECT_EQ(SpeechDecoder::DecodeFrame(decoder, &d), kSpeechDone);
        EXPECT_EQ(d.sampleCount, 256);
        EXPECT_EQ(d.readByte * 8 + d.readBit, result.frameBits.back() % 512)
            << "the decoder reads what was written";
        result.decoded.insert(result.decoded.end(), out, out + 256);
    }
    SpeechEncoder::Destroy(&encoder);
    SpeechDecoder::Destroy(&decoder);
    return result;
}

// Spoken audio keeps a signal-to-noise ratio of at least 20 dB (25 dB when written), measured against the
// input 128 samples earlier (the transform's delay).
TEST(SpeechCodec, SpokenAudioSurvivesTheRoundTrip) {
    std::vector<int16_t> input = Speech();
    ASSERT_GT(input.size(), 20000u) << "espeak-ng did not run (scripts/install-deps installs it)";
    StillClock clock(777);
    ClockScope scope(&clock);
    RoundTrip trip = EncodeAndDecode(input);
    for (int bits : trip.frameBits) {
        // The upper bound is the 64-byte buffer, 64 * 8 bits. The lower one, 314, also shows that
        // position 0 can only mean a full frame.
        ASSERT_GE(bits, 116 + 198);
        ASSERT_LE(bits, 512);
    }
    double signal = 0, noise = 0;
    // The first 128 decoded samples have no input to compare with, so decoded sample 128 is
    // measured against input sample 0.
    for (size_t i = 128; i < trip.decoded.size(); ++i) {
        double ref = input[i - 128];
        double d = trip.decoded[i] - ref;
        signal += ref * ref;
        noise += d * d;
    }
    // 20 dB means the noise holds at most a hundredth of the signal's power.
    double snr = 10 * std::log10(signal / noise);
    EXPECT_GE(snr, 20.0);
    // The noise source is the injected clock: a second run is the same sample for sample.
    EXPECT_EQ(EncodeAndDecode(input).decoded, trip.decoded);
    std::fprintf(stderr, "speech round trip: %.1f dB\n", snr);
}

TEST(SpeechCodec, TheSameFrameTwiceDecodesDifferentlyAsTheOverlapAdvances) {
    std::vector<int16_t> input = Speech();
    ASSERT_GT(input.size(), 5000u);
    StillClock clock(1);
    ClockScope scope(&clock);
    SpeechHandle* encoder = nullptr;
    SpeechHandle* decoder = nullptr;
    SpeechEncoder::Create(&encoder);
    SpeechDecoder::Create(&decoder);
    uint8_t bytes[64] = {};
    // Samples 4096 to 4351 are encoded, which the size check above covers.
    SpeechRequest e{input.data() + 4096, 0, bytes, 64, 0, 0, 0, 0};
    ASSERT_EQ(SpeechEncoder::EncodeFrame(encoder, &e), kSpeechDone);
    int16_t first[256], second[256];
    // Both requests start at position 0 of the same bytes, and the clock stands still, so the
    // difference has to come from what the decoder kept of the first call.
    SpeechRequest d1{first, 0, bytes, 64, 0, 0, 0, 0}, d2{second, 0, bytes, 64, 0, 0, 0, 0};
    SpeechDecoder::DecodeFrame(decoder, &d1);
    SpeechDecoder::DecodeFrame(decoder, &d2);
    EXPECT_NE(std::vector<int16_t>(first, first + 256), std::vector<int16_t>(second, second + 256));
    SpeechEncoder::Destroy(&encoder);
    SpeechDecoder::Destroy(&decoder);
}

}  // namespace
}  // namespace tvx
