// The screen-video decoder against the movie builder's encoder: every stream decodes to exactly the
// encoder's input pictures, and hostile packets are refused without touching anything outside the block.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ScreenVideoEncoder.h"
#include "remote/MessageBuffer.h"
#include "video/CodecAlloc.h"
#include "video/ScreenVideoDecoder.h"

namespace tvx {
namespace {

using builder::ScreenPicture;
using builder::ScreenVideoEncoder;

// A decoder owned by the test.
struct DecoderHolder {
    ScreenVideoDecoder* d = static_cast<ScreenVideoDecoder*>(CreateStreamVideoDecoder(3));
    ~DecoderHolder() {
        if (d) d->DropReference();
    }
    ScreenVideoDecoder* operator->() { return d; }
};

// What the decoder shows: its blocks drawn into a 32-bit buffer, as 0xRRGGBB words.
ScreenPicture Shown(ScreenVideoDecoder* d) {
    ScreenPicture p{d->Width(), d->Height(), {}};
    PixelBuffer b;
    b.Init();
    if (!b.Create(BitmapFormat::Argb32, p.width, p.height, nullptr, true)) return p;
    std::memset(b.bits, 0x11, size_t(b.rowBytes) * p.height);
    if (!d->ConvertFrame(&b)) {
        b.Release();
        return p;
    }
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint32_t w;
            std::memcpy(&w, b.bits + size_t(y) * b.rowBytes + 4 * x, 4);
            EXPECT_EQ(w >> 24, 0xffu);
            p.pixels.push_back(w & 0xffffff);
        }
    b.Release();
    return p;
}

// Pictures of desktop-like content: flat areas, a few lines of text-like noise, colours that the colour
// codes carry exactly (palette entries and 15-bit colours).
ScreenPicture Desktop(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    ScreenPicture p{w, h, std::vector<uint32_t>(size_t(w) * h)};
    const uint32_t background = ScreenVideoEncoder::kDefaultPalette[rng() % 128];
    for (auto& px : p.pixels) px = background;
    for (int n = 0; n < 6; ++n) {
        const int x0 = int(rng() % w), y0 = int(rng() % h), x1 = std::min(w, x0 + 1 + int(rng() % 40)),
                  y1 = std::min(h, y0 + 1 + int(rng() % 20));
        const uint32_t colour = (rng() & 0xf8f8f8);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) p.pixels[size_t(y) * w + x] = (rng() % 4) ? colour : 0;
    }
    return p;
}

void Paint(ScreenPicture& p, int x0, int y0, int x1, int y1, uint32_t colour) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) p.pixels[size_t(y) * p.width + x] = colour;
}

struct StreamCase {
    const char* name;
    int version, blockWidth, blockHeight, width, height;
    std::function<void(ScreenVideoEncoder::Options&)> options;
    uint8_t formatBits;  // block format bits the stream must use at least once
};

// The union of the format bytes of a version-2 packet's blocks (both sets), and whether a second set
// is flagged.
uint8_t FormatBitsOf(const std::vector<uint8_t>& packet, int cells) {
    if ((packet[0] & 15) != 6) return 0;
    size_t at = 6;
    if (packet[5] & 1) at += 2 + (packet[6] << 8 | packet[7]);
    uint8_t bits = 0;
    for (int set = 0; set < ((packet[5] & 2) ? 2 : 1); ++set)
        for (int i = 0; i < cells && at + 2 <= packet.size(); ++i) {
            const size_t n = packet[at] << 8 | packet[at + 1];
            if (n) bits |= packet[at + 2];
            at += 2 + n;
        }
    return bits;
}

TEST(ScreenVideoDecoder, StreamsDecodeToTheirPictures) {
    const StreamCase cases[] = {
        {"v1 100x70", 1, 64, 64, 100, 70, [](auto&) {}, 0},
        {"v1 small blocks", 1, 16, 32, 75, 41, [](auto&) {}, 0},
        {"v2 plain", 2, 64, 64, 100, 70, [](auto&) {}, 0},
        {"v2 prime", 2, 64, 64, 100, 70, [](auto& o) { o.prime = true; }, 0x01},
        {"v2 band", 2, 64, 64, 100, 70, [](auto& o) { o.band = true; }, 0x04},
        {"v2 prime band", 2, 32, 48, 100, 70, [](auto& o) { o.prime = o.band = true; }, 0x05},
        {"v2 codes", 2, 64, 64, 100, 70, [](auto& o) { o.colourCodes = true; }, 0x10},
        {"v2 codes prime band", 2, 64, 64, 100, 70, [](auto& o) { o.colourCodes = o.prime = o.band = true; }, 0x15},
        {"v2 not kept", 2, 64, 64, 100, 70, [](auto& o) { o.prime = o.notKept = true; }, 0x03},
        {"v2 second set", 2, 48, 16, 100, 70, [](auto& o) { o.secondSet = o.band = true; }, 0x04},
        {"v2 256 blocks primed", 2, 256, 256, 300, 260, [](auto& o) { o.prime = true; }, 0x01},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenVideoEncoder enc(c.version, c.blockWidth, c.blockHeight);
        c.options(enc.options);
        DecoderHolder d;
        ScreenPicture picture = Desktop(c.width, c.height, 5);
        const int cells = ((c.width + c.blockWidth - 1) / c.blockWidth) * ((c.height + c.blockHeight - 1) / c.blockHeight);
        uint8_t used = 0;
        for (int frame = 0; frame < 6; ++frame) {
            if (frame > 0) {
                // Changes of several kinds: a band of rows inside one block, a whole block, a new colour.
                Paint(picture, 3, 10 + frame, c.width / 2, 12 + frame, (0xf80000 >> frame) & 0xf8f8f8);
                if (frame % 2) Paint(picture, 0, 0, c.width, c.height / 3, 0x333366);
                if (frame == 5) Paint(picture, c.width - 2, c.height - 2, c.width, c.height, 0x00f800);
            }
            const std::vector<uint8_t> packet = enc.Encode(picture, frame == 0);
            used |= FormatBitsOf(packet, cells);
            ASSERT_TRUE(d->DecodeFrame(nullptr, packet.data(), int32_t(packet.size()))) << frame;
            ScreenPicture shown = Shown(d.d);
            ASSERT_EQ(shown.pixels, picture.pixels) << "frame " << frame;
        }
        EXPECT_EQ(d->framesDecoded, 6u);
        EXPECT_EQ(used & 0x1f, c.formatBits);
    }
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A packet built by hand: header, then one entry per cell.
std::vector<uint8_t> Header(int type, int codec, int blockCode, int width, int height) {
    return {uint8_t(type << 4 | codec), uint8_t(blockCode << 4 | width >> 8), uint8_t(width),
            uint8_t(blockCode << 4 | height >> 8), uint8_t(height)};
}

void Entry(std::vector<uint8_t>& packet, const std::vector<uint8_t>& body) {
    packet.push_back(uint8_t(body.size() >> 8));
    packet.push_back(uint8_t(body.size()));
    packet.insert(packet.end(), body.begin(), body.end());
}

std::vector<uint8_t> Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> px;
    for (int i = 0; i < w * h; ++i) px.insert(px.end(), {b, g, r});
    return px;
}

TEST(ScreenVideoDecoder, GridOfShortEdgeCells) {
    DecoderHolder d;
    // 100 x 70 in 64 x 64 blocks: cells are 64 and 36 wide, 64 and 6 high; the top band comes second.
    std::vector<uint8_t> p = Header(1, 3, 3, 100, 70);
    Entry(p, builder::DeflateZlib(Solid(64, 64, 1, 2, 3)));
    Entry(p, builder::DeflateZlib(Solid(36, 64, 4, 5, 6)));
    Entry(p, builder::DeflateZlib(Solid(64, 6, 7, 8, 9)));
    Entry(p, {});
    ASSERT_TRUE(d->DecodeFrame(nullptr, p.data(), int32_t(p.size())));
    ASSERT_EQ(d->Columns(), 2);
    ASSERT_EQ(d->Rows(), 2);
    EXPECT_EQ(d->BlockAt(1, 0)->width, 36);
    EXPECT_EQ(d->BlockAt(0, 1)->height, 6);
    ScreenPicture shown = Shown(d.d);
    EXPECT_EQ(shown.At(0, 0), 0x090807u);      // top band, left
    EXPECT_EQ(shown.At(63, 5), 0x090807u);
    EXPECT_EQ(shown.At(64, 0), 0x000000u);     // top band, right: never sent
    EXPECT_EQ(shown.At(0, 6), 0x030201u);      // bottom band
    EXPECT_EQ(shown.At(99, 69), 0x060504u);
}

TEST(ScreenVideoDecoder, PacketsThatAreRefused) {
    ScreenVideoEncoder enc(2, 64, 64);
    ScreenPicture picture = Desktop(100, 70, 9);
    const std::vector<uint8_t> key = enc.Encode(picture, true);
    std::vector<uint8_t> sixBytes = Header(1, 3, 3, 1, 1);
    sixBytes.push_back(0);
    std::vector<uint8_t> pastEnd = Header(1, 3, 3, 1, 1);
    pastEnd.insert(pastEnd.end(), {0, 10, 1, 2, 3});
    std::vector<uint8_t> primeFirst = Header(2, 6, 3, 1, 1);
    primeFirst.push_back(0);
    Entry(primeFirst, {0x01, 0x03, 0x00});
    std::vector<uint8_t> bandTooShort = Header(2, 6, 3, 1, 1);
    bandTooShort.push_back(0);
    Entry(bandTooShort, {0x04, 0x00});
    std::vector<uint8_t> noFormatByte = Header(2, 6, 0, 16, 16);
    noFormatByte.push_back(0);
    noFormatByte.insert(noFormatByte.end(), {0, 0});  // v2 needs at least the set
    const struct {
        const char* name;
        std::vector<uint8_t> packet;
    } refused[] = {
        {"six bytes", sixBytes},
        {"zero width", Header(1, 3, 3, 0, 5) + std::vector<uint8_t>{0, 0}},
        {"zero height", Header(1, 3, 3, 5, 0) + std::vector<uint8_t>{0, 0}},
        {"block past the packet", pastEnd},
        {"prime before any plain decode", primeFirst},
        {"band bytes missing", bandTooShort},
        {"unknown codec nibble", Header(1, 2, 3, 1, 1) + std::vector<uint8_t>{0, 0}},
        {"version 2 without flags and a set", Header(1, 6, 3, 1, 1) + std::vector<uint8_t>{0, 0}},
    };
    for (const auto& r : refused) {
        DecoderHolder d;
        EXPECT_FALSE(d->DecodeFrame(nullptr, r.packet.data(), int32_t(r.packet.size()))) << r.name;
    }
    for (int codec = 0; codec < 16; ++codec) {
        DecoderHolder d;
        std::vector<uint8_t> p = key;
        p[0] = uint8_t(codec);  // frame type 0
        EXPECT_FALSE(d->DecodeFrame(nullptr, p.data(), int32_t(p.size()))) << codec;
        EXPECT_FALSE(d->IsKeyFrame(nullptr, p.data(), int32_t(p.size())));
    }
    DecoderHolder d;
    EXPECT_TRUE(d->IsKeyFrame(nullptr, key.data(), 5));
    EXPECT_FALSE(d->IsKeyFrame(nullptr, key.data(), 4));
    // A single cell whose size is 0: accepted, and nothing changes.
    std::vector<uint8_t> seven = Header(1, 3, 3, 1, 1);
    seven.insert(seven.end(), {0, 0});
    ASSERT_EQ(seven.size(), 7u);
    EXPECT_TRUE(d->DecodeFrame(nullptr, seven.data(), 7));
    EXPECT_EQ(d->BlockAt(0, 0)->length, 0);
    EXPECT_EQ(Shown(d.d).pixels, std::vector<uint32_t>{0});
}

TEST(ScreenVideoDecoder, BlockSizeChangeRebuildsTheGrid) {
    DecoderHolder d;
    ScreenVideoEncoder enc(1, 64, 64);
    ScreenPicture picture = Desktop(100, 70, 2);
    Paint(picture, 0, 0, 100, 70, 0x123456);
    std::vector<uint8_t> key = enc.Encode(picture, true);
    ASSERT_TRUE(d->DecodeFrame(nullptr, key.data(), int32_t(key.size())));
    EXPECT_EQ(Shown(d.d).At(50, 50), 0x123456u);
    // Same picture size, 32 x 32 blocks, every cell unchanged: the old pixels are gone.
    std::vector<uint8_t> p = Header(2, 3, 1, 100, 70);
    for (int i = 0; i < 4 * 3; ++i) p.insert(p.end(), {0, 0});
    ASSERT_TRUE(d->DecodeFrame(nullptr, p.data(), int32_t(p.size())));
    EXPECT_EQ(d->Columns(), 4);
    EXPECT_EQ(d->Rows(), 3);
    for (uint32_t px : Shown(d.d).pixels) ASSERT_EQ(px, 0u);
}

// A version-2 decoder holding one plain 16 x 16 block of a colour, for the block-level cases below.
struct OneBlock {
    DecoderHolder d;
    std::vector<uint8_t> before;
    OneBlock() {
        std::vector<uint8_t> p = Header(1, 6, 0, 16, 16);
        p.push_back(0);
        std::vector<uint8_t> body{0x00};
        const std::vector<uint8_t> z = builder::DeflateZlib(Solid(16, 16, 10, 20, 30));
        body.insert(body.end(), z.begin(), z.end());
        Entry(p, body);
        EXPECT_TRUE(d->DecodeFrame(nullptr, p.data(), int32_t(p.size())));
        before = Bytes();
    }
    std::vector<uint8_t> Bytes() {
        ScreenVideoBlock* b = d->BlockAt(0, 0);
        return std::vector<uint8_t>(b->pixels, b->pixels + b->length);
    }
    // Decodes one block entry body (format byte first) in an inter packet.
    bool Send(const std::vector<uint8_t>& body, uint8_t flags = 0, const std::vector<uint8_t>& palette = {}) {
        std::vector<uint8_t> p = Header(2, 6, 0, 16, 16);
        p.push_back(flags);
        if (flags & 1) Entry(p, palette);
        Entry(p, body);
        return d->DecodeFrame(nullptr, p.data(), int32_t(p.size()));
    }
};

TEST(ScreenVideoDecoder, HostileBlocksKeepThePicture) {
    {
        OneBlock o;  // a band whose start plus height pass the block
        EXPECT_FALSE(o.Send(std::vector<uint8_t>{0x04, 10, 7} + builder::DeflateZlib(Solid(16, 7, 1, 1, 1))));
        EXPECT_EQ(o.Bytes(), o.before);
        EXPECT_FALSE(o.Send(std::vector<uint8_t>{0x04, 255, 255} + builder::DeflateZlib(Solid(16, 1, 1, 1, 1))));
        EXPECT_EQ(o.Bytes(), o.before);
    }
    {
        OneBlock o;  // colour codes for more pixels than the block has: the block keeps its pixels
        std::vector<uint8_t> codes(16 * 16 + 1, 5);
        EXPECT_TRUE(o.Send(std::vector<uint8_t>{0x10} + builder::DeflateZlib(codes)));
        EXPECT_EQ(o.Bytes(), o.before);
        std::vector<uint8_t> twoByte(2 * 16 * 16 + 2, 0x81);
        EXPECT_TRUE(o.Send(std::vector<uint8_t>{0x10} + builder::DeflateZlib(twoByte)));
        EXPECT_EQ(o.Bytes(), o.before);
        // A two-byte code cut off by the end of the data.
        std::vector<uint8_t> cut{1, 2, 0x85};
        EXPECT_TRUE(o.Send(std::vector<uint8_t>{0x10} + builder::DeflateZlib(cut)));
        EXPECT_EQ(o.Bytes(), o.before);
        // The same codes, but exactly the block: accepted.
        std::vector<uint8_t> exact(16 * 16, 5);
        EXPECT_TRUE(o.Send(std::vector<uint8_t>{0x10} + builder::DeflateZlib(exact)));
        EXPECT_EQ(o.Bytes(), Solid(16, 16, 0xff, 0xff, 0xff));
    }
    {
        OneBlock o;  // colour codes through a band: only the band's rows change
        std::vector<uint8_t> codes(16 * 2, 10);  // two rows of red
        EXPECT_TRUE(o.Send(std::vector<uint8_t>{0x14, 3, 2} + builder::DeflateZlib(codes)));
        std::vector<uint8_t> want = o.before;
        for (int i = 3 * 48; i < 5 * 48; i += 3) want[i] = 0, want[i + 1] = 0, want[i + 2] = 0xff;
        EXPECT_EQ(o.Bytes(), want);
        // Codes that would run past the block from the band's start.
        std::vector<uint8_t> tooMany(16 * 14, 10);
        EXPECT_TRUE(o.Send(std::vector<uint8_t>{0x14, 3, 2} + builder::DeflateZlib(tooMany)));
        EXPECT_EQ(o.Bytes(), want);
    }
    {
        OneBlock o;  // a corrupt 24-bit band turns the band black and keeps the rest
        std::vector<uint8_t> junk{0x78, 0x9c, 0xff, 0xff, 0xff, 0xff};
        EXPECT_TRUE(o.Send(std::vector<uint8_t>{0x04, 2, 3} + junk));
        std::vector<uint8_t> want = o.before;
        std::fill(want.begin() + 2 * 48, want.begin() + 5 * 48, 0);
        EXPECT_EQ(o.Bytes(), want);
    }
    {
        // A palette block that inflates to 64 MB (about the most a 16-bit size of deflate data holds) is
        // ignored without inflating it all.
        OneBlock o;
        std::vector<uint8_t> huge(64 << 20, 7);
        const std::vector<uint8_t> bomb = builder::DeflateZlib(huge);
        ASSERT_LT(bomb.size(), 65535u);
        EXPECT_TRUE(o.Send(std::vector<uint8_t>{0x10} + builder::DeflateZlib(std::vector<uint8_t>(256, 5)), 1, bomb));
        EXPECT_EQ(std::vector<uint32_t>(o.d->Palette(), o.d->Palette() + 128),
                  std::vector<uint32_t>(ScreenVideoDecoder::kDefaultPalette, ScreenVideoDecoder::kDefaultPalette + 128));
        // And a block that inflates past its buffer refuses the packet.
        EXPECT_FALSE(o.Send(std::vector<uint8_t>{0x00} + bomb));
        EXPECT_EQ(o.Bytes(), Solid(16, 16, 0xff, 0xff, 0xff));
    }
}

TEST(ScreenVideoDecoder, PaletteBlocksOfExactlyOnePalette) {
    for (int size : {384, 383, 385}) {
        OneBlock o;
        std::vector<uint8_t> rgb(size);
        for (int i = 0; i < size; ++i) rgb[i] = uint8_t(i * 7);
        std::vector<uint8_t> codes(256, 1);
        ASSERT_TRUE(o.Send(std::vector<uint8_t>{0x10} + builder::DeflateZlib(codes), 1, builder::DeflateZlib(rgb)));
        const uint32_t entry1 = size == 384 ? uint32_t(21) << 16 | 28 << 8 | 35 : ScreenVideoDecoder::kDefaultPalette[1];
        EXPECT_EQ(o.d->Palette()[1], entry1) << size;
        EXPECT_EQ(o.Bytes()[0], uint8_t(entry1)) << size;
    }
    // A palette size larger than the rest of the packet counts as two bytes, and the blocks follow.
    OneBlock o;
    std::vector<uint8_t> p = Header(2, 6, 0, 16, 16);
    p.insert(p.end(), {1, 0x7f, 0xff});
    Entry(p, std::vector<uint8_t>{0x00} + builder::DeflateZlib(Solid(16, 16, 1, 2, 3)));
    EXPECT_TRUE(o.d->DecodeFrame(nullptr, p.data(), int32_t(p.size())));
    EXPECT_EQ(o.Bytes(), Solid(16, 16, 1, 2, 3));
}

TEST(ScreenVideoDecoder, HugePictureOfSmallBlocksStaysBounded) {
    DecoderHolder d;
    std::vector<uint8_t> p = Header(1, 3, 0, 4095, 4095);
    const int cells = 256 * 256;
    p.resize(p.size() + 2 * (cells - 1), 0);
    Entry(p, builder::DeflateZlib(Solid(15, 15, 9, 9, 9)));  // the top right cell, 15 x 15
    ASSERT_TRUE(d->DecodeFrame(nullptr, p.data(), int32_t(p.size())));
    EXPECT_EQ(d->Columns(), 256);
    EXPECT_EQ(d->Rows(), 256);
    const ScreenVideoBlock* corner = d->BlockAt(255, 255);
    EXPECT_EQ(corner->width, 15);
    EXPECT_EQ(corner->length, 15 * 15 * 3);
    // Buffers are sized by the block, and only cells with data get them.
    EXPECT_LE(corner->capacity, 1024);
    EXPECT_EQ(d->BlockAt(0, 0)->pixels, nullptr);
}

TEST(ScreenVideoDecoder, StreamMessagesThroughTheFactory) {
    for (int codec : {3, 6}) {
        VideoDecoder* decoder = CreateStreamVideoDecoder(codec);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->CodecIdAt(0), 3);
        EXPECT_EQ(decoder->CodecIdAt(1), 6);
        EXPECT_EQ(decoder->CodecIdAt(2), -1);
        EXPECT_FALSE(decoder->IsH263Type());
        ScreenVideoEncoder enc(codec == 3 ? 1 : 2, 32, 32);
        ScreenPicture picture = Desktop(40, 30, 4);
        const std::vector<uint8_t> packet = enc.Encode(picture, true);
        MessageBuffer message(uint32_t(packet.size()));
        message.SetType(9);
        ASSERT_TRUE(message.Append(packet.data(), uint32_t(packet.size())));
        message.SetLength(uint32_t(packet.size()));
        EXPECT_TRUE(decoder->DecodePacket(nullptr, &message, true));
        EXPECT_EQ(Shown(static_cast<ScreenVideoDecoder*>(decoder)).pixels, picture.pixels);
        // A length beyond what the message holds is refused.
        message.SetLength(message.Capacity() + 1);
        EXPECT_FALSE(decoder->DecodePacket(nullptr, &message, true));
        EXPECT_FALSE(decoder->DecodePacket(nullptr, nullptr, true));
        decoder->DropReference();
    }
    SetCodecAllocFailure(true);
    EXPECT_EQ(CreateStreamVideoDecoder(3), nullptr);
    SetCodecAllocFailure(false);
}

}  // namespace
}  // namespace tvx
