// MPEG audio frame headers against libmpg123 reading the same frames, and against the frame-length
// formulas of the MPEG audio standards.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <vector>

#include "sound/Mp3Decoder.h"

using tvx::Mp3FrameInfo;
using tvx::ParseMp3FrameHeader;

namespace {

// Builds four-byte MPEG audio headers field by field and checks what the parser reads from them in
// three ways: against libmpg123, against lengths worked by hand, and with fields it must refuse.
// The arguments are raw bit codes, not units: (3, 1, 9, 0, 0, 1) gives FF FB 90 40. In the library
// comparison the parser's own frame length spaces the frames of the stream fed to mpg123, whose
// answers are then set against the parser's. The low bit of the second byte is set, which means no
// checksum follows the header.
std::vector<uint8_t> Header(int versionBits, int layerBits, int bitRateIndex, int rateIndex, int padding,
                            int mode) {
    return {0xFF, static_cast<uint8_t>(0xE0 | (versionBits << 3) | (layerBits << 1) | 1),
            static_cast<uint8_t>((bitRateIndex << 4) | (rateIndex << 2) | (padding << 1)),
            static_cast<uint8_t>(mode << 6)};
}

// What libmpg123 makes of a stream of identical frames with this header: its frame size in bytes (header
// included), samples per frame, rate, channels, MPEG version and layer.
struct Mpg123View {
    // Stays false when no handle could be made or no frame was accepted; the other fields then
    // hold zeros and must not be compared.
    bool ok = false;
    long frameBytes = 0, samples = 0, rate = 0;
    int channels = 0, version = 0, layer = 0;
};

// The header must hold four bytes and frameBytes must be at least 4, since the header is copied
// over the start of each zero-filled frame.
Mpg123View AskMpg123(const std::vector<uint8_t>& header, int frameBytes) {
    Mpg123View view;
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (!mh) return view;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_open_feed(mh);
    std::vector<uint8_t> stream;
    // Several frames in a row let mpg123 find a following header where the first one says it
    // should be, which it may want before it accepts a stream.
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> frame(static_cast<size_t>(frameBytes), 0);
        for (int k = 0; k < 4; ++k) frame[static_cast<size_t>(k)] = header[static_cast<size_t>(k)];
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    mpg123_feed(mh, stream.data(), stream.size());
    off_t num;
    unsigned char* audio;
    size_t bytes;
    for (int tries = 0; tries < 4 && !view.ok; ++tries) {
        int rc = mpg123_decode_frame(mh, &num, &audio, &bytes);
        // The first successful call normally reports a new format rather than decoded audio; the
        // header's properties can be read by then, so both results count.
        if (rc == MPG123_NEW_FORMAT || rc == MPG123_OK) {
            mpg123_frameinfo fi;
            if (mpg123_info(mh, &fi) == MPG123_OK) {
                view.ok = true;
                view.frameBytes = fi.framesize;  // header included
                view.rate = fi.rate;
                view.channels = fi.mode == MPG123_M_MONO ? 1 : 2;
                view.version = fi.version;  // MPG123_1_0, MPG123_2_0, MPG123_2_5
                view.layer = fi.layer;
                view.samples = mpg123_spf(mh);
            }
        } else if (rc != MPG123_NEED_MORE) {
            // Another error may concern one frame only, so the next is tried, within the four
            // tries; when more input is wanted the loop ends, as nothing else will be fed.
            continue;
        } else {
            break;
        }
    }
    mpg123_delete(mh);
    return view;
}

}  // namespace

TEST(Mp3FrameHeader, AgreesWithMpg123) {
    ASSERT_EQ(mpg123_init(), MPG123_OK);
    int checked = 0;
    // Codes 3, 2 and 0 are MPEG-1, 2 and 2.5; code 1 is reserved and belongs to the refusal test.
    // Likewise layer codes 1, 2 and 3 mean layers III, II and I.
    for (int versionBits : {3, 2, 0}) {
        for (int layerBits : {1, 2, 3}) {
            for (int rateIndex = 0; rateIndex < 3; ++rateIndex) {
                for (int bitRateIndex : {1, 5, 9, 14}) {
                    for (int padding : {0, 1}) {
                        for (int mode : {0, 3}) {
                            std::vector<uint8_t> h =
                                Header(versionBits, layerBits, bitRateIndex, rateIndex, padding, mode);
                            Mp3FrameInfo info;
                            ASSERT_EQ(ParseMp3FrameHeader(h.data(), &info), 1);
                            // Checked before the division by 8 below, which would otherwise hide a
                            // length that is not whole bytes.
                            ASSERT_EQ(info.frameLengthBits % 8, 0);
                            // Layer II forbids some rate/mode pairs, which mpg123 refuses; skip those.
                            Mpg123View view = AskMpg123(h, info.frameLengthBits / 8);
                            if (!view.ok) continue;
                            SCOPED_TRACE(::testing::Message()
                                         << "version bits " << versionBits << " layer " << info.layer
                                         << " rate " << rateIndex << " bit rate " << bitRateIndex << " pad "
                                         << padding);
                            EXPECT_EQ(info.frameLengthBits / 8, view.frameBytes);
                            EXPECT_EQ(info.sampleRate, view.rate);
                            EXPECT_EQ(info.channels, view.channels);
                            EXPECT_EQ(info.samplesPerFrame, view.samples);
                            EXPECT_EQ(info.layer, view.layer);
                            EXPECT_EQ(info.version, view.version == MPG123_1_0   ? 0
                                                    : view.version == MPG123_2_0 ? 1
                                                                                 : 2);
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    // The loops make 3 x 3 x 3 x 4 x 2 x 2 = 432 combinations. Skipped ones fail nothing by
    // themselves, so this floor keeps the test from passing with few comparisons made.
    EXPECT_GT(checked, 300);  // nearly every combination was confirmed by the library
}

TEST(Mp3FrameHeader, FrameLengthsFromTheStandardsFormulas) {
    Mp3FrameInfo info;
    // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 144 x 128000 / 44100 = 417 bytes, 418 with padding.
    std::vector<uint8_t> h = Header(3, 1, 9, 0, 0, 1);
    ASSERT_EQ(ParseMp3FrameHeader(h.data(), &info), 1);
    EXPECT_EQ(info.frameLengthBits, 417 * 8);
    EXPECT_EQ(info.samplesPerFrame, 1152);
    EXPECT_FLOAT_EQ(info.durationMs, 1152.0f * 1000.0f / 44100.0f);
    EXPECT_EQ(info.channels, 2);
    // Mode 3 is mono: the channel count drops to 1 while the length changes only by the padding
    // byte.
    h = Header(3, 1, 9, 0, 1, 3);
    ParseMp3FrameHeader(h.data(), &info);
    EXPECT_EQ(info.frameLengthBits, 418 * 8);
    EXPECT_EQ(info.channels, 1);
    // MPEG-2.5 layer III at 8000 Hz, 8 kbit/s: 72 x 8000 / 8000 = 72 bytes, 576 samples.
    h = Header(0, 1, 1, 2, 0, 0);
    ASSERT_EQ(ParseMp3FrameHeader(h.data(), &info), 1);
    EXPECT_EQ(info.sampleRate, 8000);
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.frameLengthBits, 72 * 8);
    EXPECT_EQ(info.samplesPerFrame, 576);
    // Layer I, MPEG-1, 32 kbit/s, 48 kHz: (12 x 32000 / 48000) x 4 = 32 bytes, 384 samples.
    h = Header(3, 3, 1, 1, 0, 0);
    ASSERT_EQ(ParseMp3FrameHeader(h.data(), &info), 1);
    EXPECT_EQ(info.frameLengthBits, 32 * 8);
    EXPECT_EQ(info.samplesPerFrame, 384);
    // Layer II, MPEG-2 at 22.05 kHz: 1152 samples.
    h = Header(2, 2, 8, 0, 0, 0);
    ASSERT_EQ(ParseMp3FrameHeader(h.data(), &info), 1);
    EXPECT_EQ(info.samplesPerFrame, 1152);
    EXPECT_EQ(info.sampleRate, 22050);
    // The division must truncate to whole bytes before the conversion to bits: 9216000 / 22050
    // gives 417, so 3336 bits; multiplying by 8 first would give 3343.
    EXPECT_EQ(info.frameLengthBits, (144 * 64000 / 22050) * 8);
}

TEST(Mp3FrameHeader, InvalidHeadersAreRefusedAndClearTheRecord) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> good = Header(3, 1, 9, 0, 0, 0);
    // Each case spoils one field of the good header, FF FB 90 00; 0xDB, for instance, is 0xFB with
    // one sync bit cleared.
    std::vector<Case> cases = {
        {"no sync byte", {0xFE, good[1], good[2], good[3]}},
        {"sync bits of byte 1", {0xFF, 0xDB, good[2], good[3]}},
        {"reserved version", Header(1, 1, 9, 0, 0, 0)},
        {"reserved layer", Header(3, 0, 9, 0, 0, 0)},
        {"free format", Header(3, 1, 0, 0, 0, 0)},
        {"bit-rate index 15", Header(3, 1, 15, 0, 0, 0)},
        {"sample-rate index 3", Header(3, 1, 9, 3, 0, 0)},
    };
    for (const Case& c : cases) {
        Mp3FrameInfo info;
        // Nonzero values are planted so that the zeros expected below can only come from the
        // parser clearing them on refusal.
        info.sampleRate = 123;
        info.frameLengthBits = 456;
        EXPECT_EQ(ParseMp3FrameHeader(c.bytes.data(), &info), 0) << c.name;
        EXPECT_EQ(info.sampleRate, 0) << c.name;
        EXPECT_EQ(info.frameLengthBits, 0) << c.name;
    }
}
