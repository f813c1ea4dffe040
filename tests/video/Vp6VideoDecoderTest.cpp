// The VP6-style wrapper: stream messages of codecs 4 and 5 with their crops and alpha offsets, refusals
// that keep the last picture, and the conversion of the planes to pixels.
#include <gtest/gtest.h>

#include <random>

#include "Vp6Support.h"
#include "remote/MessageBuffer.h"
#include "video/CodecAlloc.h"
#include "video/Vp6VideoDecoder.h"

namespace tvx::testing {
namespace {

struct Decoder {
    VideoDecoder* d;
    explicit Decoder(int codec) : d(CreateStreamVideoDecoder(codec)) {}
    ~Decoder() {
        if (d) d->DropReference();
    }
    Vp6VideoDecoder* Vp6() { return static_cast<Vp6VideoDecoder*>(d); }
};

bool Send(VideoDecoder* d, uint8_t first, uint8_t crops, const std::vector<uint8_t>& frame) {
    MessageBuffer m;
    uint8_t head[2] = {first, crops};
    m.Append(head, 2);
    if (!frame.empty()) m.Append(frame.data(), static_cast<uint32_t>(frame.size()));
    return d->DecodePacket(nullptr, &m, true);
}

std::vector<uint8_t> Pair(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& alpha) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(colour.size() >> 16), static_cast<uint8_t>(colour.size() >> 8),
                                static_cast<uint8_t>(colour.size())};
    out.insert(out.end(), colour.begin(), colour.end());
    out.insert(out.end(), alpha.begin(), alpha.end());
    return out;
}

// What the converter's tables make of the shown planes at (x, y), with the alpha rule.
uint32_t ExpectedPixel(const YuvConverter* c, const YuvPlanes& planes, int x, int y) {
    auto sample = [](const void* plane, int stride, int px, int py) {
        return static_cast<const uint8_t*>(plane)[py * stride + px];
    };
    uint32_t p = c->PixelFromTables(sample(planes.y, planes.yStride, x, y), sample(planes.u, planes.uvStride, x / 2, y / 2),
                                    sample(planes.v, planes.uvStride, x / 2, y / 2));
    if (!planes.alpha) return p;
    uint32_t a = planes.alpha[y * planes.alphaStride + x];
    if (a == 0) return 0;
    uint32_t r = std::min((p >> 16) & 0xff, a), g = std::min((p >> 8) & 0xff, a), b = std::min(p & 0xff, a);
    return a << 24 | r << 16 | g << 8 | b;
}

// Pixels pulled from the decoder against the shown planes; the decoded planes are compared with the
// writer's model separately.
int PixelMismatches(Vp6VideoDecoder* d, int w, int h) {
    const YuvPlanes& planes = d->ColourHandle()->ConversionPlanes();
    const YuvConverter* c = d->ColourHandle()->Converter();
    if (!planes.y || planes.width != w || planes.height != h) return -2;
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t got = 0;
            if (!d->GetPixel32(x, y, &got)) return -1;
            bad += got != ExpectedPixel(c, planes, x, y);
        }
    return bad;
}

TEST(Vp6VideoDecoder, FactoriesAndCodecIds) {
    for (int codec : {4, 5}) {
        Decoder dec(codec);
        ASSERT_NE(dec.d, nullptr);
        EXPECT_EQ(dec.d->CodecIdAt(0), 4);
        EXPECT_EQ(dec.d->CodecIdAt(1), 5);
        EXPECT_EQ(dec.d->CodecIdAt(2), -1);
        EXPECT_FALSE(dec.d->IsH263Type());
    }
    SetCodecAllocFailure(true);
    EXPECT_EQ(CreateStreamVideoDecoder(4), nullptr);
    EXPECT_EQ(Vp6Decoder::Create(), nullptr);
    SetCodecAllocFailure(false);
}

TEST(Vp6VideoDecoder, StreamMessagesWithCropsSizeChangesAndRefusals) {
    std::mt19937 rng(71);
    Decoder dec(4);
    Vp6StreamWriter writer;
    struct Step {
        bool key;
        int rows, cols;
        uint8_t crops;
        int width, height;
    } steps[] = {{true, 2, 3, 0x00, 48, 32}, {false, 2, 3, 0x00, 48, 32}, {true, 3, 1, 0x35, 13, 43},
                 {false, 3, 1, 0x00, 13, 43}, {true, 1, 1, 0xff, 1, 1}};
    for (const Step& s : steps) {
        Vp6WriterFrame f = RandomFrame(rng, s.key, s.rows, s.cols, 5);
        for (size_t i = 0; i < f.macroblocks.size(); ++i) {
            f.macroblocks[i].mode = static_cast<int>(i % 10);
            f.macroblocks[i].delta = {3, -6};
        }
        ASSERT_TRUE(Send(dec.d, s.key ? 0x14 : 0x24, s.crops, writer.WriteFrame(f)));
        EXPECT_EQ(dec.Vp6()->DisplayWidth(), s.width);
        EXPECT_EQ(dec.Vp6()->DisplayHeight(), s.height);
        // A stream without a Video object post-processes at the automatic level.
        EXPECT_EQ(PlaneDifferences(dec.Vp6()->ColourHandle()->Core()->DecodedFrame(), writer.Expected()), 0);
        EXPECT_EQ(PixelMismatches(dec.Vp6(), s.width, s.height), 0);
    }
    Vp6WriterFrame f = RandomFrame(rng, true, 2, 2, 5);
    ASSERT_TRUE(Send(dec.d, 0x14, 0x21, writer.WriteFrame(f)));
    EXPECT_EQ(PixelMismatches(dec.Vp6(), 30, 31), 0);
    std::vector<uint8_t> shown(dec.Vp6()->ColourHandle()->Planes().y, dec.Vp6()->ColourHandle()->Planes().y + 31 * dec.Vp6()->ColourHandle()->YStride());
    EXPECT_EQ(dec.d->framesDecoded, 6u);

    // Refusals keep the picture.
    std::vector<uint8_t> bad = writer.WriteFrame(RandomFrame(rng, true, 2, 2, 5));
    bad[1] = static_cast<uint8_t>((9 << 3) | (bad[1] & 7));
    EXPECT_FALSE(Send(dec.d, 0x14, 0x21, bad));
    EXPECT_FALSE(Send(dec.d, 0x04, 0x00, bad));  // frame type 0
    EXPECT_FALSE(Send(dec.d, 0x14, 0x00, {}));    // a 2-byte message
    MessageBuffer one;
    uint8_t b = 0x14;
    one.Append(&b, 1);
    EXPECT_FALSE(dec.d->DecodePacket(nullptr, &one, true));
    MessageBuffer liar(8);
    uint8_t head[2] = {0x14, 0};
    liar.Append(head, 2);
    liar.SetLength(5000);  // a header claiming more than the buffer holds
    EXPECT_FALSE(dec.d->DecodePacket(nullptr, &liar, true));
    EXPECT_EQ(PixelMismatches(dec.Vp6(), 30, 31), 0);
    EXPECT_EQ(std::vector<uint8_t>(dec.Vp6()->ColourHandle()->Planes().y, dec.Vp6()->ColourHandle()->Planes().y + 31 * dec.Vp6()->ColourHandle()->YStride()), shown);
    EXPECT_EQ(dec.d->framesDecoded, 6u);
}

TEST(Vp6VideoDecoder, AlphaPairsAndTheirOffsets) {
    std::mt19937 rng(72);
    Decoder dec(5);
    Vp6StreamWriter colourWriter, alphaWriter;
    for (int frame = 0; frame < 3; ++frame) {
        bool key = frame != 1;
        Vp6WriterFrame c = RandomFrame(rng, key, 2, 2, 5), a = RandomFrame(rng, key, 2, 2, 5);
        if (!key)
            for (auto* f : {&c, &a})
                for (auto& mb : f->macroblocks) mb.mode = GoldenNoVector;
        std::vector<uint8_t> packet = Pair(colourWriter.WriteFrame(c), alphaWriter.WriteFrame(a));
        ASSERT_TRUE(Send(dec.d, key ? 0x15 : 0x25, 0x12, packet)) << frame;
        EXPECT_EQ(dec.Vp6()->DisplayWidth(), 31);
        EXPECT_EQ(dec.Vp6()->DisplayHeight(), 30);
        EXPECT_EQ(PlaneDifferences(dec.Vp6()->ColourHandle()->Core()->DecodedFrame(), colourWriter.Expected()), 0);
        EXPECT_EQ(PlaneDifferences(dec.Vp6()->AlphaHandle()->Core()->DecodedFrame(), alphaWriter.Expected(), false), 0);
        EXPECT_EQ(dec.Vp6()->ColourHandle()->ConversionPlanes().alpha, dec.Vp6()->AlphaHandle()->Planes().y);
        EXPECT_EQ(PixelMismatches(dec.Vp6(), 31, 30), 0);
        // An alpha value of 0 shows nothing; a value of A limits every channel to A.
        uint32_t p;
        ASSERT_TRUE(dec.d->GetPixel32(5, 5, &p));
        EXPECT_LE(p & 0xff, p >> 24);
    }
    // Offsets past the packet, and packets too short for the offset, are refused.
    std::vector<uint8_t> colour = colourWriter.WriteFrame(RandomFrame(rng, true, 2, 2, 5));
    std::vector<uint8_t> alpha = alphaWriter.WriteFrame(RandomFrame(rng, true, 2, 2, 5));
    std::vector<uint8_t> packet = Pair(colour, alpha);
    packet[0] = 0x7f;
    EXPECT_FALSE(Send(dec.d, 0x15, 0, packet));
    packet = Pair(colour, alpha);
    size_t n = colour.size() + alpha.size() + 1;
    packet[0] = static_cast<uint8_t>(n >> 16), packet[1] = static_cast<uint8_t>(n >> 8), packet[2] = static_cast<uint8_t>(n);
    EXPECT_FALSE(Send(dec.d, 0x15, 0, packet));
    EXPECT_FALSE(Send(dec.d, 0x15, 0, {0, 0}));
    // The key-frame test reads byte 3 of an alpha packet, and only when it is there.
    EXPECT_FALSE(dec.d->IsKeyFrame(nullptr, packet.data(), 3));
    EXPECT_TRUE(dec.d->IsKeyFrame(nullptr, Pair(colour, alpha).data(), 4));
    std::vector<uint8_t> inter = {0, 0, 1, 0x80};
    EXPECT_FALSE(dec.d->IsKeyFrame(nullptr, inter.data(), 4));
    Decoder plain(4);
    EXPECT_FALSE(plain.d->IsKeyFrame(nullptr, nullptr, 0));
    EXPECT_TRUE(plain.d->IsKeyFrame(nullptr, colour.data(), 1));
}

TEST(Vp6VideoDecoder, AlphaPictureSmallerThanTheColourOneIsRefused) {
    // The colour key frame announces 64 x 64, the alpha one 16 x 16: the alpha plane would be read past
    // its end, so the pair is refused and the last picture stays.
    std::mt19937 rng(74);
    Decoder dec(5);
    Vp6StreamWriter colourWriter, alphaWriter, bigColour, smallAlpha;
    ASSERT_TRUE(Send(dec.d, 0x15, 0, Pair(colourWriter.WriteFrame(RandomFrame(rng, true, 1, 1, 4)),
                                          alphaWriter.WriteFrame(RandomFrame(rng, true, 1, 1, 4)))));
    EXPECT_FALSE(Send(dec.d, 0x15, 0, Pair(bigColour.WriteFrame(RandomFrame(rng, true, 4, 4, 4)),
                                           smallAlpha.WriteFrame(RandomFrame(rng, true, 1, 1, 4)))));
    uint32_t p = 0;
    for (int y = 0; y < dec.Vp6()->DisplayHeight(); ++y)
        for (int x = 0; x < dec.Vp6()->DisplayWidth(); ++x) ASSERT_TRUE(dec.d->GetPixel32(x, y, &p));
    EXPECT_EQ(dec.Vp6()->ColourHandle()->ConversionPlanes().alpha == nullptr ||
                  dec.Vp6()->ColourHandle()->ConversionPlanes().width <= dec.Vp6()->AlphaHandle()->Core()->Width(),
              true);
}

TEST(Vp6VideoDecoder, BeforeTheFirstPictureAndAfterAnAlphaSizeChange) {
    Decoder dec(5);
    uint32_t p = 1;
    ASSERT_TRUE(dec.d->GetPixel32(0, 0, &p));
    EXPECT_EQ(p, 0xff000000u);  // opaque black before any picture
    std::mt19937 rng(73);
    Vp6StreamWriter colourWriter, alphaWriter, bigAlpha;
    std::vector<uint8_t> packet = Pair(colourWriter.WriteFrame(RandomFrame(rng, true, 1, 1, 4)),
                                       alphaWriter.WriteFrame(RandomFrame(rng, true, 1, 1, 4)));
    ASSERT_TRUE(Send(dec.d, 0x15, 0, packet));
    // An alpha key frame of another size whose colour frame is refused: the alpha picture is reallocated,
    // and the colour picture must no longer point at the old alpha plane.
    std::vector<uint8_t> refused = colourWriter.WriteFrame(RandomFrame(rng, true, 1, 1, 4));
    refused[1] |= 1;  // interlaced
    Vp6WriterFrame big = RandomFrame(rng, true, 4, 4, 4);
    EXPECT_FALSE(Send(dec.d, 0x15, 0, Pair(refused, bigAlpha.WriteFrame(big))));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_TRUE(dec.d->GetPixel32(x, y, &p));
}

}  // namespace
}  // namespace tvx::testing
