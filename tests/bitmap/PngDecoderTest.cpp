/*
 * Builds PNG files in memory, runs them through PngDecoder, and compares the resulting words with
 * libpng's reading of the same bytes or with values worked out by hand. Test files come from
 * WritePng, the builder's simple writer, or HandMade, which can place chunks in orders and with
 * contents an ordinary writer would not produce. DecodePng turns a file into a Decoded value, and
 * Oracle turns libpng's RGBA into the same premultiplied form, so the two compare word for word.
 * Tests of header checks call CheckSignature directly, without a target. Random inputs use fixed
 * seeds, so a failing case comes back on the next run.
 */
#include "bitmap/PngDecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ImageFiles.h"
#include "ImageWriter.h"
#include "core/MemoryHeap.h"

namespace tvx {
namespace {

using namespace testimages;

// Decoded pixels as 32-bit values, row by row; empty when the decode failed or made no pixels.
struct Decoded {
    // Kept apart because the two stages fail separately: a bad header leaves checked false, while
    // a bad later chunk gives checked true and decoded false.
    bool checked = false, decoded = false;
    // hasAlpha is copied from the buffer only when there are pixels, so it stays 0 after a
    // failure.
    int width = 0, height = 0, hasAlpha = 0;
    std::vector<uint32_t> pixels;
};

// Runs the calls in the order the decoder needs: CheckSignature first, and Decode only if it
// accepted the header. The pixels are copied out, so the result stays valid once the buffer is
// released.
Decoded DecodePng(const std::vector<uint8_t>& file) {
    Decoded d;
    PixelBuffer buffer;
    buffer.Init();
    {
        // The inner block ends the decoder's life before the buffer is examined, so the lock count
        // below is the one left after its destructor has run. The decoder gets a pointer to the
        // file's bytes, so the file has to outlive it.
        PngDecoder png(file.data(), int32_t(file.size()), &buffer);
        d.checked = png.CheckSignature();
        if (d.checked) d.decoded = png.Decode();
        d.width = png.GetWidth();
        d.height = png.GetHeight();
    }
    // Null bits mean no image was made, either after a failure or after a success without image
    // data; pixels then stays empty, and the tests rely on that.
    if (buffer.bits) {
        EXPECT_EQ(buffer.format, BitmapFormat::Argb32);
        EXPECT_EQ(buffer.lockCount, 0);
        d.hasAlpha = buffer.hasAlpha;
        for (int y = 0; y < buffer.height; ++y) {
            // Rows are found by rowBytes but only width words are taken, so any padding at the end
            // of a row stays out of the comparison.
            const uint32_t* row = reinterpret_cast<const uint32_t*>(buffer.bits + y * buffer.rowBytes);
            d.pixels.insert(d.pixels.end(), row, row + buffer.width);
        }
    }
    buffer.Release();
    return d;
}

// The gamma table the decoder is meant to use, computed here from its definition.
std::vector<int> GammaTable(uint32_t gama) {
    // The input is divided by 256, not 255, and the result is cut to an integer, so even an
    // exponent near 1 moves values down: for 45455, entry 255 is 255 x 255 / 256 = 254.004, giving
    // 254. The argument must not be 0, since the exponent divides by it.
    std::vector<int> t(256);
    const double e = 1.0 / (gama * 0.00001 * 2.2);
    for (int i = 0; i < 256; ++i) t[i] = int(255.0 * std::pow(i / 256.0, e));
    return t;
}

// libpng's decoding of the same file, put in the player's pixel form: gamma table on colour,
// then premultiplied.
std::vector<uint32_t> Oracle(const std::vector<uint8_t>& file, uint32_t gama) {
    // A gama of 0 stands for a file without gamma. GammaTable still needs a nonzero argument, so
    // it is given 1, and useTable then discards that table.
    int w = 0, h = 0;
    std::vector<uint8_t> rgba = ReadPngRgba(file, &w, &h);
    std::vector<int> table = GammaTable(gama ? gama : 1);
    // A table whose last entry is 0 would turn all colours black, so it is left unused; this
    // happens for small values, 32 being the largest.
    const bool useTable = gama && table[255] != 0;
    std::vector<uint32_t> out;
    // Takes whole RGBA groups only, so an empty result from ReadPngRgba gives an empty list rather
    // than a read past the end.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        uint8_t c[3] = {rgba[i], rgba[i + 1], rgba[i + 2]};
        if (useTable)
            for (uint8_t& v : c) v = uint8_t(table[v]);
        // The order matters: the table acts on the straight colour and premultiplying comes after.
        // Alpha itself does not go through the table.
        out.push_back(PremultipliedArgb(c[0], c[1], c[2], rgba[i + 3]));
    }
    return out;
}

// A colour type as numbered by the PNG standard (0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6
// RGBA) with its bits per sample.
struct Format {
    int colorType, depth;
};

// Crosses 15 formats with interlacing, optional chunks and six base sizes. The single generator is
// shared by all the cases, so adding, removing or reordering a draw changes the files of the cases
// that follow.
TEST(PngDecoderTest, EveryFormatMatchesLibpng) {
    const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    const int sizes[][2] = {{1, 1}, {3, 1}, {1, 5}, {13, 7}, {37, 29}, {64, 3}};
    std::mt19937 rng(7);
    int cases = 0;
    for (const Format& f : formats) {
        for (int interlace = 0; interlace < 2; ++interlace) {
            for (int extras = 0; extras < 2; ++extras) {
                for (const auto& size : sizes) {
                    PngPicture s;
                    // Adding 0, 2 or 4 keeps the base width odd or even, so the odd widths still
                    // end in a partly filled byte at depths 1, 2 and 4.
                    s.width = size[0] + int(rng() % 3) * 2;
                    s.height = size[1] + int(rng() % 2);
                    s.colorType = f.colorType;
                    s.depth = f.depth;
                    s.interlace = interlace;
                    // A limit of 64 to 575 bytes spreads the larger pictures over several IDAT
                    // chunks, so the compressed stream has to be joined across chunk borders.
                    s.idatSize = 64 + int(rng() % 512);
                    const int channels = PngChannels(f.colorType);
                    const uint32_t top = 1u << f.depth;
                    if (f.colorType == 3) {
                        // Between 2 and 256 entries, but no more than the depth can index: depth 1
                        // gives 2, depth 2 at most 4.
                        const uint32_t entries = std::min<uint32_t>(top, 2 + rng() % 255);
                        for (uint32_t i = 0; i < 3 * entries; ++i) s.palette.push_back(uint8_t(rng()));
                        s.samples = PhotoSamples(s.width, s.height, 1, f.depth, rng(), entries);
                        if (extras) {
                            // entries / 2 + 1 stays within the palette, as there are at least 2
                            // entries. From 3 entries up the list is shorter than the palette (256
                            // entries get 129 values), which covers entries without an alpha of
                            // their own; the PNG standard makes those opaque.
                            for (uint32_t i = 0; i < entries / 2 + 1; ++i) s.paletteAlpha.push_back(uint8_t(rng()));
                        }
                    } else {
                        s.samples = PhotoSamples(s.width, s.height, channels, f.depth, rng());
                        if (extras && (f.colorType == 0 || f.colorType == 2)) {
                            // The key is a sample that occurs; at 16 bits the player compares the
                            // high bytes only, so samples sharing the key's high bytes are made equal
                            // to it to keep libpng's exact comparison in step.
                            const size_t at = (rng() % (s.samples.size() / channels)) * channels;
                            // The key is copied out of the samples, so the loop below can
                            // overwrite samples without changing it.
                            s.key.assign(s.samples.begin() + at, s.samples.begin() + at + channels);
                            for (size_t i = 0; i < s.samples.size(); i += channels) {
                                bool high = true;
                                for (int c = 0; c < channels; ++c)
                                    high = high && (s.samples[i + c] >> 8) == (uint32_t(s.key[c]) >> 8);
                                // The depth test is needed: at 8 bits or fewer each sample shifted
                                // by 8 is 0, so high would be true for every pixel and the whole
                                // picture would become the key colour.
                                if (f.depth == 16 && high)
                                    for (int c = 0; c < channels; ++c) s.samples[i + c] = s.key[c];
                            }
                        }
                    }
                    // Values from 30000 to 69999 lie on both sides of 45455, where the exponent is
                    // 1, so some tables brighten and others darken.
                    if (extras && rng() % 2) s.gamma = 30000 + rng() % 40000;
                    const std::vector<uint8_t> file = WritePng(s);
                    ASSERT_FALSE(file.empty());
                    SCOPED_TRACE(testing::Message() << "type " << f.colorType << " depth " << f.depth << " interlace "
                                                    << interlace << " size " << s.width << "x" << s.height
                                                    << " tRNS " << (!s.key.empty() || !s.paletteAlpha.empty())
                                                    << " gAMA " << s.gamma);
                    const Decoded d = DecodePng(file);
                    ASSERT_TRUE(d.checked);
                    ASSERT_TRUE(d.decoded);
                    EXPECT_EQ(d.width, s.width);
                    EXPECT_EQ(d.height, s.height);
                    // The flag follows the format, not the pixels: an alpha channel or a tRNS
                    // chunk sets it even if every pixel turns out opaque.
                    const bool alpha = f.colorType == 4 || f.colorType == 6 || !s.key.empty() || !s.paletteAlpha.empty();
                    EXPECT_EQ(d.hasAlpha, alpha ? 1 : 0);
                    const std::vector<uint32_t> expected = Oracle(file, s.gamma);
                    // Must stop the test on a mismatch, because the loop below indexes both lists
                    // by the same count.
                    ASSERT_EQ(d.pixels.size(), expected.size());
                    for (size_t i = 0; i < expected.size(); ++i) {
                        ASSERT_EQ(d.pixels[i], expected[i]) << "pixel " << i % s.width << "," << i / s.width;
                    }
                    ++cases;
                }
            }
        }
    }
    // 360 cases in all; an added format or size has to be counted here too.
    EXPECT_EQ(cases, 15 * 2 * 2 * 6);
}

TEST(PngDecoderTest, EveryFilterTypeOnEveryFormat) {
    // The builder's writer puts filter types 0..4 on the rows in turn, where libpng's writer
    // chooses by heuristics; libpng reads both.
    const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    for (const Format& f : formats) {
        for (bool interlace : {false, true}) {
            const int channels = PngChannels(f.colorType);
            std::vector<std::vector<uint8_t>> chunks;
            // 3 << depth bytes is one RGB entry for each index the depth can hold: 6 bytes at
            // depth 1, 768 at depth 8. No sample can then point past the palette.
            if (f.colorType == 3) chunks.push_back(PngChunk("PLTE", std::vector<uint8_t>(3u << f.depth, 77)));
            const std::vector<uint8_t> file = builder::WriteSimplePng(
                23, 17, f.colorType, f.depth, interlace, PhotoSamples(23, 17, channels, f.depth, 99), chunks);
            // These files carry no gAMA chunk, hence the 0 passed to Oracle.
            const Decoded d = DecodePng(file);
            EXPECT_TRUE(d.decoded);
            EXPECT_EQ(d.pixels, Oracle(file, 0)) << f.colorType << "/" << f.depth << (interlace ? " interlaced" : "");
        }
    }
}

// Colour type and depth are left at PngPicture's defaults, which have to agree with the four 8-bit
// channels generated here.
std::vector<uint8_t> Rgba8(int width, int height, uint32_t seed, int idatSize = 8192) {
    PngPicture s;
    s.width = width;
    s.height = height;
    s.samples = PhotoSamples(width, height, 4, 8, seed);
    s.idatSize = idatSize;
    return WritePng(s);
}

// 2879 is the longest side accepted and 2880 the first refused, tried for width and height
// separately.
TEST(PngDecoderTest, SidesAboveTheLimitAreRefused) {
    for (int side : {2879, 2880}) {
        for (bool wide : {true, false}) {
            const std::vector<uint8_t> file = wide ? Rgba8(side, 1, 3) : Rgba8(1, side, 3);
            PngDecoder png(file.data(), int32_t(file.size()), nullptr);
            EXPECT_EQ(png.CheckSignature(), side == 2879) << side << (wide ? " wide" : " tall");
        }
    }
    // The header check alone would not show that a row of the greatest length decodes properly, so
    // one is decoded in full.
    const Decoded d = DecodePng(Rgba8(2879, 1, 4));
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, Oracle(Rgba8(2879, 1, 4), 0));
    // Sizes far past the limit, where a 32-bit product would wrap, and zero.
    for (uint32_t w : {0u, 65536u, 0x80000000u, 0xFFFFFFFFu}) {
        // With a height of 65536, a width of 65536 makes 2^32 pixels, which is 0 in 32 bits; a
        // size check made on such a product would let it through.
        const std::vector<uint8_t> file = PngFile({PngHeaderChunk(w, 65536, 8, 6, 0), PngChunk("IEND", {})});
        PngDecoder png(file.data(), int32_t(file.size()), nullptr);
        EXPECT_FALSE(png.CheckSignature()) << w;
    }
}

TEST(PngDecoderTest, HeadersThatAreRefused) {
    const std::vector<uint8_t> good = Rgba8(4, 4, 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> badSignature = good;
    // Byte 1 of the PNG signature is a capital P, so this differs only in letter case.
    badSignature[1] = 'p';
    std::vector<uint8_t> badHeaderCrc = good;
    // 8 signature bytes, 8 for the chunk's length and type, and 13 of data put the first CRC byte
    // at offset 29.
    badHeaderCrc[8 + 8 + 13] ^= 1;
    // The two cut files end at different points: 8 bytes leave just the signature, while 20 bytes
    // end after the width, inside the header's data.
    const Case cases[] = {
        {"signature", badSignature},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"header CRC", badHeaderCrc},
        {"first chunk not IHDR", PngFile({PngChunk("gAMA", {0, 0, 0, 1}), PngHeaderChunk(4, 4, 8, 6, 0)})},
        {"IHDR of 14 bytes", PngFile({PngChunk("IHDR", std::vector<uint8_t>(14, 1))})},
        {"RGB at depth 4", PngFile({PngHeaderChunk(4, 4, 4, 2, 0)})},
        {"palette at depth 16", PngFile({PngHeaderChunk(4, 4, 16, 3, 0)})},
        {"colour type 1", PngFile({PngHeaderChunk(4, 4, 8, 1, 0)})},
        {"interlace 2", PngFile({PngHeaderChunk(4, 4, 8, 6, 2)})},
        {"truncated IHDR", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
    };
    for (const Case& c : cases) {
        PngDecoder png(c.file.data(), int32_t(c.file.size()), nullptr);
        EXPECT_FALSE(png.CheckSignature()) << c.name;
    }
    // No data at all: both calls must return false, including Decode after a failed check.
    PngDecoder none(nullptr, 0, nullptr);
    EXPECT_FALSE(none.CheckSignature());
    EXPECT_FALSE(none.Decode());
}

// A hand-made image: the given rows (filter byte first) deflated into one IDAT, with chunks
// before and after it.
std::vector<uint8_t> HandMade(uint32_t w, uint32_t h, int depth, int colorType, const std::vector<uint8_t>& rows,
                              const std::vector<std::vector<uint8_t>>& before,
                              const std::vector<std::vector<uint8_t>>& after = {}) {
    // The rows must already be packed for the given depth and colour type, since nothing here
    // checks them against the header. compressBound gives the largest size the deflated data can
    // take.
    std::vector<uint8_t> z(compressBound(uLong(rows.size())));
    uLongf n = z.size();
    // n goes in as the room available and comes back as the length written; the resize then drops
    // the unused tail, which would otherwise end up inside the IDAT chunk.
    compress(z.data(), &n, rows.data(), uLong(rows.size()));
    z.resize(n);
    std::vector<std::vector<uint8_t>> chunks = {PngHeaderChunk(w, h, depth, colorType, 0)};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back(PngChunk("IDAT", z));
    chunks.insert(chunks.end(), after.begin(), after.end());
    chunks.push_back(PngChunk("IEND", {}));
    return PngFile(chunks);
}

// Success is expected here, with the second row's bytes taken as if its filter type were 0.
TEST(PngDecoderTest, UnknownFilterTypesLeaveTheRowAsItIs) {
    // Two RGBA rows of two pixels; the second row's filter types are not defined by the standard.
    for (uint8_t filter : {5, 7, 255}) {
        // Each row is one filter byte and two RGBA pixels. All alphas are 255, so premultiplying
        // changes nothing and the bytes can be read directly in the expected words: 1, 2, 3, 255
        // becomes 0xFF010203.
        const std::vector<uint8_t> rows = {0, 10, 20, 30, 255, 40, 50, 60, 255,
                                           filter, 1, 2, 3, 255, 4, 5, 6, 255};
        const Decoded d = DecodePng(HandMade(2, 2, 8, 6, rows, {}));
        ASSERT_TRUE(d.decoded) << int(filter);
        EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFF0A141E, 0xFF28323C, 0xFF010203, 0xFF040506})) << int(filter);
    }
}

TEST(PngDecoderTest, PaletteIndexesPastThePaletteAreTransparentBlack) {
    // Depth 2, a 3-entry palette: samples 0, 1, 2, 3 in one byte.
    const std::vector<uint8_t> plte = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // 0x1B is 00 01 10 11 in binary, which gives the four indexes from the high bits down; index 3
    // is one past the last entry.
    const Decoded d = DecodePng(HandMade(4, 1, 2, 3, {0, 0x1B}, {PngChunk("PLTE", plte)}));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0}));
    // The out-of-range pixel is transparent, yet the flag stays 0 because the file has no tRNS
    // chunk.
    EXPECT_EQ(d.hasAlpha, 0);
}

TEST(PngDecoderTest, SixteenBitKeysCompareHighBytes) {
    // RGB at 16 bits, key (0x1234, 0x5678, 0x9ABC): a pixel differing only in the low bytes is
    // transparent too; one differing in a high byte is not.
    const std::vector<uint8_t> trns = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    // After the filter byte come (1234, 5678, 9ABC), the key itself; (1200, 56FF, 9A01), equal in
    // its high bytes; and (1334, 5678, 9ABC), whose red differs in the high byte. The last keeps
    // its high bytes and comes out as 0xFF13569A.
    const std::vector<uint8_t> rows = {0,    0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0x00, 0x56,
                                       0xFF, 0x9A, 0x01, 0x13, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    const Decoded d = DecodePng(HandMade(3, 1, 16, 2, rows, {PngChunk("tRNS", trns)}));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0, 0, 0xFF13569A}));
    EXPECT_EQ(d.hasAlpha, 1);
}

TEST(PngDecoderTest, GammaTableEdges) {
    // Decodes three gray pixels, 255, 128 and 0, under a gAMA chunk holding the value as four
    // bytes, high byte first.
    auto gray = [](uint32_t gama) {
        std::vector<uint8_t> g = {uint8_t(gama >> 24), uint8_t(gama >> 16), uint8_t(gama >> 8), uint8_t(gama)};
        return DecodePng(HandMade(3, 1, 8, 0, {0, 255, 128, 0}, {PngChunk("gAMA", g)})).pixels;
    };
    // e nearest 1: the table never maps 255 to itself.
    EXPECT_EQ(gray(45455), (std::vector<uint32_t>{0xFFFEFEFE, 0xFF7F7F7F, 0xFF000000}));
    // 32 and below give table[255] = 0 and leave the table unused; 33 is the first that uses it.
    EXPECT_EQ(gray(32), (std::vector<uint32_t>{0xFFFFFFFF, 0xFF808080, 0xFF000000}));
    // A gAMA of 0 has no usable exponent, and the colours must come out unchanged, as they do
    // without the chunk.
    EXPECT_EQ(gray(0), (std::vector<uint32_t>{0xFFFFFFFF, 0xFF808080, 0xFF000000}));
    // The exponent is 1 / (33 x 0.000022), about 1377, and 255 x (255 / 256)^1377 is about 1.16,
    // which is cut to 1. With 32 the same sum gives about 0.98, cut to 0.
    EXPECT_EQ(gray(33), (std::vector<uint32_t>{0xFF010101, 0xFF000000, 0xFF000000}));
}

// The indexes can be turned into colours only after the later chunks are read. The one tRNS byte
// belongs to entry 0; entry 1 has none and stays opaque.
TEST(PngDecoderTest, ChunksAfterTheImageDataStillApply) {
    const std::vector<uint8_t> plte = {10, 20, 30, 40, 50, 60};
    const Decoded d =
        DecodePng(HandMade(2, 1, 8, 3, {0, 0, 1}, {}, {PngChunk("PLTE", plte), PngChunk("tRNS", {128})}));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{PremultipliedArgb(10, 20, 30, 128), 0xFF28323C}));
    EXPECT_EQ(d.hasAlpha, 1);
}

// Each header here is good, so CheckSignature must accept the file and the failure must come from
// Decode, with no pixels left in the target.
TEST(PngDecoderTest, ChunksOfTheWrongLengthFailAndLeaveTheTargetEmpty) {
    const std::vector<uint8_t> row = {0, 0, 1};
    const std::vector<uint8_t> plte = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> garbage = HandMade(2, 1, 8, 0, row, {});
    // With nothing placed before it, IDAT is chunk 1, after IHDR. Skipping 8 bytes of length and
    // type reaches the first byte of the compressed data.
    garbage[PngChunks(garbage)[1].offset + 8] ^= 0xFF;  // the zlib header
    // Recompute that chunk's CRC so that only inflate can notice.
    {
        const ChunkPlace idat = PngChunks(garbage)[1];
        // A chunk's CRC covers its type and data but not its length, so it starts 4 bytes in and
        // runs for 4 more than the data length.
        uLong crc = crc32(0, &garbage[idat.offset + 4], uInt(4 + idat.length));
        // Stores the CRC high byte first, as PNG does: shifts of 24, 16, 8 and 0.
        for (int s = 0; s < 4; ++s) garbage[idat.offset + 8 + idat.length + s] = uint8_t(crc >> (24 - 8 * s));
    }
    // The lengths miss what each chunk needs: PLTE a multiple of 3 up to 768 bytes, a palette's
    // tRNS at most 256, gray tRNS 2, RGB tRNS 6 and gAMA 4.
    const Case cases[] = {
        {"PLTE of 4 bytes", HandMade(2, 1, 8, 3, row, {PngChunk("PLTE", {1, 2, 3, 4})})},
        {"PLTE of 257 entries", HandMade(2, 1, 8, 3, row, {PngChunk("PLTE", std::vector<uint8_t>(771, 1))})},
        {"palette tRNS of 257", HandMade(2, 1, 8, 3, row, {PngChunk("PLTE", plte), PngChunk("tRNS", std::vector<uint8_t>(257, 1))})},
        {"gray tRNS of 3", HandMade(2, 1, 8, 0, row, {PngChunk("tRNS", {0, 1, 2})})},
        {"RGB tRNS of 2", HandMade(1, 1, 8, 2, {0, 1, 2, 3}, {PngChunk("tRNS", {0, 1})})},
        {"gAMA of 3", HandMade(2, 1, 8, 0, row, {PngChunk("gAMA", {0, 1, 2})})},
        {"palette without PLTE", HandMade(2, 1, 8, 3, row, {})},
        {"corrupt zlib data", garbage},
    };
    for (const Case& c : cases) {
        const Decoded d = DecodePng(c.file);
        EXPECT_TRUE(d.checked) << c.name;
        EXPECT_FALSE(d.decoded) << c.name;
        EXPECT_TRUE(d.pixels.empty()) << c.name;
    }
}

TEST(PngDecoderTest, BrokenChunksEndTheListAndUnreachedRowsAreZero) {
    const int w = 40, h = 40;
    // The small IDAT size splits the picture into several chunks, so that one can be damaged with
    // good ones before it.
    const std::vector<uint8_t> file = Rgba8(w, h, 11, 256);
    const std::vector<ChunkPlace> chunks = PngChunks(file);
    std::vector<size_t> idats;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == "IDAT") idats.push_back(i);
    // With at least four, the middle one chosen below has index 2 or more, so at least two whole
    // chunks of image data come before the damage.
    ASSERT_GE(idats.size(), 4u);
    const std::vector<uint32_t> expected = Oracle(file, 0);

    // A bad CRC on IEND changes nothing.
    std::vector<uint8_t> badEnd = file;
    // The file's last byte is the end of IEND's CRC.
    badEnd.back() ^= 1;
    EXPECT_EQ(DecodePng(badEnd).pixels, expected);

    // A bad CRC on the first image data chunk: no image data at all, so success without pixels.
    std::vector<uint8_t> badFirst = file;
    // Offset, 8 bytes of length and type, then the data length: this is the first byte of the
    // chunk's CRC.
    badFirst[chunks[idats[0]].offset + 8 + chunks[idats[0]].length] ^= 1;
    Decoded d = DecodePng(badFirst);
    EXPECT_TRUE(d.decoded);
    EXPECT_TRUE(d.pixels.empty());

    // A bad CRC on a later chunk, and a file cut inside one: the rows before come out as libpng's,
    // the last rows were never reached and are zero, whatever the memory held before.
    const ChunkPlace& mid = chunks[idats[idats.size() / 2]];
    std::vector<uint8_t> badMid = file;
    badMid[mid.offset + 8 + mid.length] ^= 1;
    // Keeps half of the middle chunk's data and drops its CRC and everything after.
    std::vector<uint8_t> cut(file.begin(), file.begin() + long(mid.offset + 8 + mid.length / 2));
    for (const auto& broken : {badMid, cut}) {
        // The two sizes are the unpacked rows with their filter bytes, 40 x 161 = 6440, and the
        // finished pixels, 40 x 160 = 6400. Dirtying blocks of these sizes before each decode
        // keeps zeros from appearing merely because the memory was fresh.
        DirtyTheHeap(size_t(h) * (4 * w + 1));
        DirtyTheHeap(size_t(h) * 4 * w);
        d = DecodePng(broken);
        ASSERT_TRUE(d.decoded);
        ASSERT_EQ(d.pixels.size(), size_t(w * h));
        // Only the first four rows are compared, and only the last row is required to be zero;
        // where the data runs out between them depends on the compression.
        EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.begin() + 4 * w, expected.begin()));
        EXPECT_TRUE(std::all_of(d.pixels.end() - w, d.pixels.end(), [](uint32_t p) { return p == 0; }));
        EXPECT_NE(d.pixels, expected);
    }
}

// Decode is expected to report success for a target that already has pixels, but to write nothing
// into it.
TEST(PngDecoderTest, AFilledOrBorrowedTargetIsLeftAlone) {
    const std::vector<uint8_t> file = Rgba8(3, 3, 5);
    PixelBuffer filled;
    filled.Init();
    ASSERT_TRUE(filled.Create(BitmapFormat::Argb32, 1, 1, nullptr, false));
    // A mark to find again: the file is 3 x 3, so a decoder that refilled the target would change
    // the width, and one that wrote into the old pixels could change this byte.
    filled.bits[0] = 77;
    PngDecoder png(file.data(), int32_t(file.size()), &filled);
    ASSERT_TRUE(png.CheckSignature());
    EXPECT_TRUE(png.Decode());
    EXPECT_EQ(filled.width, 1);
    EXPECT_EQ(filled.bits[0], 77);
    filled.Release();
}

}  // namespace
}  // namespace tvx
