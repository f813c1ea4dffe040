// The codec-2 wrappers: stream messages from the camera's encoder through CreateStreamVideoDecoder(2).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "remote/MessageBuffer.h"
#include "sys/SystemClock.h"
#include "video/H263VideoDecoder.h"
#include "video/H263VideoEncoder.h"

namespace tvx {
namespace {

// A clock that moves only when a test changes ms. One tick is one millisecond.
class HandClock : public ClockSource {
public:
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    uint64_t ms = 1000;
};

// Installs a clock without owning it and removes it on exit. Declare it after the clock, so that
// it is destroyed first and no pointer to a dead clock stays installed.
struct ClockScope {
    explicit ClockScope(ClockSource* c) { SetClockSource(c); }
    ~ClockScope() { SetClockSource(nullptr); }
};

// A camera picture: 24-bit, rows bottom-up, a moving gradient with a bright square.
std::vector<uint8_t> CameraPicture(int w, int h, int t) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The top row y = 0 goes to the last row of the buffer, row 143 for a height of 144.
            // Rows are packed at w * 3 bytes with no padding.
            uint8_t* p = &px[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
            // The square moves one pixel right per picture. Pictures of 20 columns or fewer, or 10
            // rows or fewer, contain none of it.
            const bool square = x >= 20 + t && x < 50 + t && y >= 10 && y < 40;
            // The modulo and offset keep each moving or sloping channel inside a byte, here 20 to
            // 219.
            p[0] = static_cast<uint8_t>(square ? 240 : (x * 2 + t * 3) % 200 + 20);
            p[1] = static_cast<uint8_t>(square ? 230 : (y * 3) % 180 + 30);
            p[2] = static_cast<uint8_t>(square ? 40 : (x + y) % 150 + 50);
        }
    return px;
}

// Holds one reference and drops it on exit, also when an ASSERT leaves the test early. It must not
// be copied, or the reference would be dropped twice.
struct DecoderRef {
    VideoDecoder* d;
    explicit DecoderRef(VideoDecoder* decoder) : d(decoder) {}
    ~DecoderRef() {
        if (d) d->DropReference();
    }
    // An unchecked cast, valid only for a decoder created for codec 2.
    H263VideoDecoder* H263() { return static_cast<H263VideoDecoder*>(d); }
};

// The decoded picture equals the encoder's reconstruction (the camera writes no deblocking flag).
bool SameAsReconstruction(const H263Decoder* dec, const H263Encoder* enc) {
    // Covers the coded size, padding included. Both sample types are promoted to int, so a decoded
    // -1 does not pass for 255.
    for (int c = 0; c < 3; ++c) {
        const int w = c ? enc->CodedWidth() / 2 : enc->CodedWidth(), h = c ? enc->CodedHeight() / 2 : enc->CodedHeight();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (dec->DisplayPlane(c)[y * (c ? dec->ChromaStride() : dec->YStride()) + x] !=
                    enc->Reconstruction(c)[y * enc->ReconstructionStride(c) + x])
                    return false;
    }
    return true;
}

TEST(H263Video, StreamMessagesDecodeToTheEncodersPictures) {
    DecoderRef decoder(CreateStreamVideoDecoder(2));
    ASSERT_NE(decoder.d, nullptr);
    EXPECT_EQ(decoder.d->CodecIdAt(0), 2);
    // Index 0 is the only codec listed; the next index gives -1.
    EXPECT_EQ(decoder.d->CodecIdAt(1), -1);
    EXPECT_TRUE(decoder.d->IsH263Type());
    uint32_t pixel = 0;
    ASSERT_TRUE(decoder.d->GetPixel32(0, 0, &pixel));
    EXPECT_EQ(pixel, 0xff000000u);  // no picture yet

    H263VideoEncoder encoder;
    EXPECT_EQ(encoder.CodecId(), 2);
    CameraEncodingSettings settings;
    settings.keyFrameInterval = 5;
    settings.bandwidth = 0;  // quality alone: no picture is dropped
    settings.quality = 80;
    std::vector<uint8_t> firstBytes;
    // 176 x 144 pictures, then the camera changes to 320 x 240: the decoder follows.
    for (int t = 0; t < 12; ++t) {
        // Picture 7 is the first at the new size, and encoder and decoder are both kept across the
        // change.
        const int w = t < 7 ? 176 : 320, h = t < 7 ? 144 : 240;
        const std::vector<uint8_t> px = CameraPicture(w, h, t);
        CameraFrameSpec frame{&settings, w, h, 15.0f, px.data()};
        // Starts outside the accepted range, so the check below also proves that Encode wrote a
        // value.
        int32_t similarity = -1;
        // The test owns the returned message; DecodePacket gets only a raw pointer, and the
        // message is freed at the end of each turn.
        std::unique_ptr<MessageBuffer> message(encoder.Encode(frame, &similarity));
        ASSERT_NE(message, nullptr) << t;
        EXPECT_GE(similarity, 0);
        EXPECT_LE(similarity, 100);
        EXPECT_EQ(message->Type(), 9);
        firstBytes.push_back(message->Data()[0]);
        ASSERT_TRUE(decoder.d->DecodePacket(nullptr, message.get(), true)) << t;
        EXPECT_EQ(decoder.H263()->Codec()->Width(), w);
        EXPECT_TRUE(SameAsReconstruction(decoder.H263()->Codec(), encoder.Codec())) << t;
    }
    // The low four bits are the codec, 2, and the high four the frame type: 1 key, 2 inter, 3
    // disposable. Key frames fall at 0 and 5 by the interval and at 7 because the size changed;
    // after each, disposable and inter pictures alternate, beginning with a disposable one.
    EXPECT_EQ(firstBytes, (std::vector<uint8_t>{0x12, 0x32, 0x22, 0x32, 0x22, 0x12, 0x32, 0x12, 0x32, 0x22, 0x32, 0x22}));
    EXPECT_EQ(decoder.d->framesDecoded, 12u);
    ASSERT_TRUE(decoder.d->GetPixel32(30, 20, &pixel));
    EXPECT_EQ(pixel >> 24, 0xffu);

    // Frame type 0 is not a picture; a refused packet leaves the decoder as it was.
    MessageBuffer zero;
    // The first byte 0x02 has codec 2 but frame type 0.
    const uint8_t bytes[] = {0x02, 0x00, 0x00, 0x84, 0x00};
    zero.Append(bytes, sizeof(bytes));
    EXPECT_FALSE(decoder.d->DecodePacket(nullptr, &zero, true));
    MessageBuffer cut;
    // 0x22 announces an inter picture, but only two bytes follow it.
    const uint8_t cutBytes[] = {0x22, 0x00, 0x00};
    cut.Append(cutBytes, sizeof(cutBytes));
    EXPECT_FALSE(decoder.d->DecodePacket(nullptr, &cut, true));
    // Neither refused packet was counted.
    EXPECT_EQ(decoder.d->framesDecoded, 12u);
}

TEST(H263Video, OddCameraSizesRoundTrip) {
    DecoderRef decoder(CreateStreamVideoDecoder(2));
    ASSERT_NE(decoder.d, nullptr);
    H263VideoEncoder encoder;
    CameraEncodingSettings settings;
    settings.bandwidth = 0;
    settings.quality = 60;
    // One encoder and one decoder go through all the sizes, so each row is also a size change in
    // mid-stream. 255 is the largest width that fits in a byte and 256 the first that does not.
    const int sizes[][2] = {{1, 1}, {17, 9}, {255, 3}, {256, 20}, {33, 47}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        for (int t = 0; t < 3; ++t) {
            const std::vector<uint8_t> px = CameraPicture(size[0], size[1], t);
            CameraFrameSpec frame{&settings, size[0], size[1], 10.0f, px.data()};
            int32_t similarity = 0;
            std::unique_ptr<MessageBuffer> message(encoder.Encode(frame, &similarity));
            ASSERT_NE(message, nullptr);
            ASSERT_TRUE(decoder.d->DecodePacket(nullptr, message.get(), true));
            // The codec reports the camera's size, not the size padded for coding.
            EXPECT_EQ(decoder.H263()->Codec()->Width(), size[0]);
            EXPECT_EQ(decoder.H263()->Codec()->Height(), size[1]);
            EXPECT_TRUE(SameAsReconstruction(decoder.H263()->Codec(), encoder.Codec()));
        }
    }
}

TEST(H263Video, EncoderSurvivesNoRateAndNoInterval) {
    H263VideoEncoder encoder;
    CameraEncodingSettings settings;
    settings.keyFrameInterval = 0;
    settings.bandwidth = 20000;
    settings.quality = 0;  // the bandwidth decides: bytes per picture = bandwidth / rate
    const std::vector<uint8_t> px = CameraPicture(64, 48, 0);
    for (int t = 0; t < 3; ++t) {
        // With a rate of 0 the division bandwidth / rate has no usable result, yet Encode must
        // still return a message.
        CameraFrameSpec frame{&settings, 64, 48, 0.0f, px.data()};
        int32_t similarity = 0;
        std::unique_ptr<MessageBuffer> message(encoder.Encode(frame, &similarity));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->Data()[0], 0x12);  // an interval below 1 counts as 1: every picture is a key frame
    }
}

TEST(H263Video, PicturesAboveTheBandwidthAreDroppedAndAKeyFrameFollows) {
    // The clock is declared before the scope and the encoder, so it outlives both.
    HandClock clock;
    ClockScope scope(&clock);
    H263VideoEncoder encoder;
    CameraEncodingSettings settings;
    settings.keyFrameInterval = 100;
    settings.bandwidth = 1000;  // far below what quality 90 needs
    settings.quality = 90;
    std::vector<int> kinds;  // first byte, or 0 when dropped
    for (int t = 0; t < 6; ++t) {
        // Steps of 66 ms match about 15 pictures a second. The clock moves before Encode, so the
        // first picture is stamped 1066.
        clock.ms += 66;
        const std::vector<uint8_t> px = CameraPicture(96, 64, t);
        CameraFrameSpec frame{&settings, 96, 64, 15.0f, px.data()};
        int32_t similarity = 0;
        std::unique_ptr<MessageBuffer> message(encoder.Encode(frame, &similarity));
        // Encode returns null for a dropped picture, which is recorded as 0; a sent message cannot
        // be mistaken for it, since its first byte carries the codec in the low bits.
        kinds.push_back(message ? message->Data()[0] : 0);
        if (message) {
            // The timestamp keeps the low 31 bits of the clock's milliseconds.
            EXPECT_EQ(message->Timestamp(), static_cast<uint32_t>(clock.ms & 0x7fffffff));
        }
    }
    // The meter starts with the first picture and measures from the second on: the third is above the
    // bandwidth and goes, and the picture after a dropped one is a key frame.
    ASSERT_EQ(kinds[0], 0x12);
    ASSERT_EQ(kinds[1], 0x32);
    ASSERT_EQ(kinds[2], 0);
    // Only pictures that follow a dropped one are constrained here: they must be a key frame or be
    // dropped as well. An inter picture would predict from one that the receiver never got.
    for (size_t i = 3; i < kinds.size(); ++i) {
        if (kinds[i - 1] == 0) {
            EXPECT_TRUE(kinds[i] == 0x12 || kinds[i] == 0) << i;
        }
    }
}

}  // namespace
}  // namespace tvx
