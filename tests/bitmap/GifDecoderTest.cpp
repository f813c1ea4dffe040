#include "bitmap/GifDecoder.h"

#include <gtest/gtest.h>

#include <random>

#include "ImageFiles.h"

namespace tvx {
namespace {

using namespace testimages;

struct Decoded {
    bool checked = false, decoded = false;
    int width = 0, height = 0, hasAlpha = 0;
    std::vector<uint32_t> pixels;
};

Decoded DecodeGif(const std::vector<uint8_t>& file) {
    Decoded d;
    PixelBuffer buffer;
    buffer.Init();
    {
        GifDecoder gif(file.data(), int32_t(file.size()), &buffer);
        d.checked = gif.CheckSignature();
        if (d.checked) d.decoded = gif.Decode();
        d.width = gif.GetWidth();
        d.height = gif.GetHeight();
    }
    if (buffer.bits) {
        EXPECT_EQ(buffer.width, d.width);
        EXPECT_EQ(buffer.height, d.height);
        EXPECT_EQ(buffer.lockCount, 0);
        d.hasAlpha = buffer.hasAlpha;
        for (int y = 0; y < buffer.height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(buffer.bits + y * buffer.rowBytes);
            d.pixels.insert(d.pixels.end(), row, row + buffer.width);
        }
    }
    buffer.Release();
    return d;
}

std::vector<uint8_t> RandomTable(int entries, std::mt19937& rng) {
    std::vector<uint8_t> t(size_t(entries) * 3);
    for (auto& v : t) v = uint8_t(rng());
    return t;
}

// Indices with runs of one colour (which make codes that stand for strings not yet in the
// table) and stretches of noise (which fill the table up to its 4096 codes).
std::vector<uint8_t> Indices(int width, int height, int colors, std::mt19937& rng) {
    std::vector<uint8_t> v(size_t(width) * height);
    for (size_t i = 0; i < v.size();) {
        const size_t run = rng() % 3 == 0 ? 1 + rng() % 40 : 1;
        const uint8_t c = uint8_t(rng() % colors);
        for (size_t k = 0; k < run && i < v.size(); ++k) v[i++] = c;
    }
    return v;
}

TEST(GifDecoderTest, FirstImageMatchesGiflib) {
    std::mt19937 rng(21);
    int cases = 0;
    for (int interlace = 0; interlace < 2; ++interlace) {
        for (int local = 0; local < 2; ++local) {
            for (int transparency = 0; transparency < 2; ++transparency) {
                for (int shape = 0; shape < 5; ++shape) {
                    GifPicture s;
                    const int bits = 1 + int(rng() % 8);
                    const int colors = 1 << bits;
                    // 1x1; a full-screen image; one inside the screen; one running past its
                    // right and bottom edges; a large noisy one that fills the table many times.
                    const int sizes[5][2] = {{1, 1}, {17, 9}, {13, 21}, {30, 30}, {300, 200}};
                    GifFrame f;
                    f.width = sizes[shape][0];
                    f.height = sizes[shape][1];
                    s.screenWidth = f.width;
                    s.screenHeight = f.height;
                    if (shape == 2) {
                        s.screenWidth = f.width + 10;
                        s.screenHeight = f.height + 7;
                        f.left = 4;
                        f.top = 3;
                    } else if (shape == 3) {
                        s.screenWidth = 25;
                        s.screenHeight = 20;
                        f.left = 5;
                        f.top = 2;
                    }
                    f.interlace = interlace;
                    s.globalTable = RandomTable(colors, rng);
                    if (local) f.localTable = RandomTable(colors, rng);
                    f.indices = Indices(f.width, f.height, shape == 4 ? colors : std::min(colors, 5), rng);
                    s.background = int(rng() % colors);
                    if (transparency) f.transparentIndex = shape == 2 ? s.background : f.indices[f.indices.size() / 2];
                    s.frames.push_back(f);
                    // A second image, which is not drawn.
                    GifFrame second = f;
                    for (auto& i : second.indices) i = uint8_t((i + 1) % colors);
                    second.transparentIndex = -1;
                    s.frames.push_back(second);
                    s.gif89 = transparency || rng() % 2;

                    const std::vector<uint8_t> file = WriteGif(s);
                    ASSERT_FALSE(file.empty());
                    SCOPED_TRACE(testing::Message() << "interlace " << interlace << " local " << local
                                                    << " transparency " << transparency << " shape " << shape);
                    int w = 0, h = 0;
                    const std::vector<uint32_t> expected = ReadGifFirstImage(file, &w, &h);
                    ASSERT_FALSE(expected.empty());
                    const Decoded d = DecodeGif(file);
                    ASSERT_TRUE(d.checked);
                    ASSERT_TRUE(d.decoded);
                    EXPECT_EQ(d.width, w);
                    EXPECT_EQ(d.height, h);
                    EXPECT_EQ(d.hasAlpha, transparency);
                    ASSERT_EQ(d.pixels.size(), expected.size());
                    for (size_t i = 0; i < expected.size(); ++i)
                        ASSERT_EQ(d.pixels[i], expected[i]) << "pixel " << i % w << "," << i / w;
                    ++cases;
                }
            }
        }
    }
    EXPECT_EQ(cases, 40);
}

// The image data of a GIF written without compression: every pixel a literal code, with the
// code size kept in step with the table a reader builds. A clear code starts the data when asked,
// and again every clearEvery codes (0 for never).
std::vector<uint8_t> LiteralImageData(int minimum, const std::vector<uint8_t>& pixels, bool leadingClear,
                                      int clearEvery) {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int accBits = 0;
    const int clear = 1 << minimum;
    int size = minimum + 1, next = clear + 2;
    bool first = true;
    auto put = [&](int code) {
        acc |= uint32_t(code) << accBits;
        accBits += size;
        while (accBits >= 8) {
            bytes.push_back(uint8_t(acc));
            acc >>= 8;
            accBits -= 8;
        }
    };
    auto doClear = [&] {
        put(clear);
        size = minimum + 1;
        next = clear + 2;
        first = true;
    };
    if (leadingClear) doClear();
    int sinceClear = 0;
    for (uint8_t p : pixels) {
        if (clearEvery && sinceClear == clearEvery) {
            doClear();
            sinceClear = 0;
        }
        put(p);
        ++sinceClear;
        if (!first && next < 4096) {
            ++next;
            if (next >= (1 << size) && size < 12) ++size;
        }
        first = false;
    }
    put(clear + 1);
    if (accBits) bytes.push_back(uint8_t(acc));
    std::vector<uint8_t> out = {uint8_t(minimum)};
    for (size_t i = 0; i < bytes.size(); i += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

// A GIF89a of one image over a screen, with a global table and the given image data.
std::vector<uint8_t> HandMadeGif(int screenW, int screenH, const std::vector<uint8_t>& table, int left, int top,
                                 int w, int h, bool interlace, const std::vector<uint8_t>& imageData,
                                 const std::vector<uint8_t>& before = {}) {
    int tableBits = 0;
    while (size_t(6) << tableBits < table.size()) ++tableBits;
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', uint8_t(screenW), uint8_t(screenW >> 8), uint8_t(screenH),
                              uint8_t(screenH >> 8), uint8_t(0x80 | tableBits), 0, 0};
    f.insert(f.end(), table.begin(), table.end());
    f.insert(f.end(), before.begin(), before.end());
    const std::vector<uint8_t> desc = {0x2C, uint8_t(left), uint8_t(left >> 8), uint8_t(top), uint8_t(top >> 8),
                                       uint8_t(w),   uint8_t(w >> 8),   uint8_t(h),   uint8_t(h >> 8),
                                       uint8_t(interlace ? 0x40 : 0)};
    f.insert(f.end(), desc.begin(), desc.end());
    f.insert(f.end(), imageData.begin(), imageData.end());
    f.push_back(0x3B);
    return f;
}

const std::vector<uint8_t> kFourColors = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

TEST(GifDecoderTest, OutputStopsWhenEveryRowIsWritten) {
    // Image data for 4 rows of 2 pixels, but the descriptor says 1 row: the rows after it must
    // not land on the screen below the image, interlaced or not.
    const std::vector<uint8_t> data = LiteralImageData(2, {1, 1, 2, 2, 3, 3, 1, 2}, true, 0);
    for (bool interlace : {false, true}) {
        const Decoded d = DecodeGif(HandMadeGif(2, 8, kFourColors, 0, 0, 2, 1, interlace, data));
        ASSERT_TRUE(d.decoded) << interlace;
        std::vector<uint32_t> expected(16, kBlack);
        expected[0] = expected[1] = kRed;
        EXPECT_EQ(d.pixels, expected) << interlace;
    }
}

TEST(GifDecoderTest, InterlacedRowsGoInPassOrder) {
    // Ten rows, one pixel each, sent as 0..9: pass order puts them on rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    std::vector<uint8_t> table;
    for (int i = 0; i < 16; ++i) table.insert(table.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
    std::vector<uint8_t> sent = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Decoded d = DecodeGif(HandMadeGif(1, 10, table, 0, 0, 1, 10, true, LiteralImageData(4, sent, true, 0)));
    ASSERT_TRUE(d.decoded);
    const int rows[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(d.pixels[rows[i]], 0xFF000000u | i << 16 | (2 * i) << 8 | 3 * i) << i;
}

TEST(GifDecoderTest, TableLimitsAndCodes) {
    std::vector<uint8_t> pixels(5000);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 3);
    std::vector<uint32_t> colors(pixels.size());
    const uint32_t palette[3] = {kBlack, kRed, kGreen};
    for (size_t i = 0; i < pixels.size(); ++i) colors[i] = palette[pixels[i]];

    // Cleared in time, 5000 literals decode; never cleared, the table is full after 4093 of them
    // (entries 6..4095) and the next code fails, keeping what came before.
    Decoded d = DecodeGif(HandMadeGif(100, 50, kFourColors, 0, 0, 100, 50, false, LiteralImageData(2, pixels, true, 4000)));
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, colors);
    d = DecodeGif(HandMadeGif(100, 50, kFourColors, 0, 0, 100, 50, false, LiteralImageData(2, pixels, true, 0)));
    EXPECT_FALSE(d.decoded);
    ASSERT_EQ(d.pixels.size(), colors.size());
    EXPECT_TRUE(std::equal(colors.begin(), colors.begin() + 4091, d.pixels.begin()));
    EXPECT_EQ(d.pixels[4095], kBlack);  // the background: never written
    EXPECT_EQ(d.pixels[4999], kBlack);

    // Data that does not begin with a clear code decodes the same.
    d = DecodeGif(HandMadeGif(4, 1, kFourColors, 0, 0, 4, 1, false, LiteralImageData(2, {3, 2, 1, 3}, false, 0)));
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{kBlue, kGreen, kRed, kBlue}));

    // A two-entry table: indexes at or past it wrap (3 reads entry 1).
    const std::vector<uint8_t> two = {10, 10, 10, 200, 100, 50};
    d = DecodeGif(HandMadeGif(4, 1, two, 0, 0, 4, 1, false, LiteralImageData(2, {0, 1, 2, 3}, true, 0)));
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFF0A0A0A, 0xFFC86432, 0xFF0A0A0A, 0xFFC86432}));

    // A code past the next free one names entries never written: the decode fails there.
    d = DecodeGif(HandMadeGif(3, 1, kFourColors, 0, 0, 3, 1, false, {2, 2, 0xCC, 0x01, 0}));
    EXPECT_FALSE(d.decoded);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{kRed, kBlack, kBlack}));

    // A minimum code size of 12 leaves no room for the first entry; a first code that names a
    // string not in the table has no previous string to stand on.
    std::vector<uint8_t> twelve = LiteralImageData(2, {1}, true, 0);
    twelve[0] = 12;
    EXPECT_FALSE(DecodeGif(HandMadeGif(1, 1, kFourColors, 0, 0, 1, 1, false, twelve)).decoded);
    EXPECT_FALSE(DecodeGif(HandMadeGif(1, 1, kFourColors, 0, 0, 1, 1, false, {2, 1, 0x0E, 0})).decoded);
}

TEST(GifDecoderTest, DataEndingInsideTheImageKeepsWhatWasDecoded) {
    std::mt19937 rng(3);
    GifPicture s;
    s.screenWidth = 64;
    s.screenHeight = 64;
    s.globalTable = RandomTable(256, rng);
    GifFrame f;
    f.width = f.height = 64;
    f.indices = Indices(64, 64, 256, rng);
    s.frames.push_back(f);
    const std::vector<uint8_t> file = WriteGif(s);
    int w, h;
    const std::vector<uint32_t> full = ReadGifFirstImage(file, &w, &h);
    for (size_t cut : {file.size() / 2, file.size() / 2 + 1, file.size() - 3}) {
        const Decoded d = DecodeGif(std::vector<uint8_t>(file.begin(), file.begin() + long(cut)));
        EXPECT_TRUE(d.decoded) << cut;
        ASSERT_EQ(d.pixels.size(), full.size());
        // The first quarter was certainly decoded before the cut.
        EXPECT_TRUE(std::equal(full.begin(), full.begin() + long(full.size() / 4), d.pixels.begin())) << cut;
    }
}

TEST(GifDecoderTest, BlocksBeforeTheImage) {
    const std::vector<uint8_t> data = LiteralImageData(2, {1, 2}, true, 0);
    const std::vector<uint8_t> comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0};
    const std::vector<uint8_t> control = {0x21, 0xF9, 4, 1, 0, 0, 2, 0};
    // Other extensions are stepped over; a graphic control block sets the transparent index.
    Decoded d = DecodeGif(HandMadeGif(2, 1, kFourColors, 0, 0, 2, 1, false, data, comment));
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{kRed, kGreen}));
    EXPECT_EQ(d.hasAlpha, 0);
    std::vector<uint8_t> both = comment;
    both.insert(both.end(), control.begin(), control.end());
    d = DecodeGif(HandMadeGif(2, 1, kFourColors, 0, 0, 2, 1, false, data, both));
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels, (std::vector<uint32_t>{kRed, 0}));
    EXPECT_EQ(d.hasAlpha, 1);

    struct Case {
        const char* name;
        std::vector<uint8_t> before;
    };
    const Case failures[] = {
        {"trailer first", {0x3B}},
        {"unknown introducer", {0x00}},
        {"control block of 5 bytes", {0x21, 0xF9, 5, 1, 0, 0, 2, 0, 0}},
        {"extension running past the data", {0x21, 0xFE, 200, 'a'}},
    };
    for (const Case& c : failures) {
        std::vector<uint8_t> file = HandMadeGif(2, 1, kFourColors, 0, 0, 2, 1, false, data, c.before);
        if (c.before.size() == 4) file.resize(13 + kFourColors.size() + 4);
        d = DecodeGif(file);
        EXPECT_TRUE(d.checked) << c.name;
        EXPECT_FALSE(d.decoded) << c.name;
    }
    // Signatures are exact; a global table past the data fails the check.
    std::vector<uint8_t> file = HandMadeGif(2, 1, kFourColors, 0, 0, 2, 1, false, data);
    file[3] = '9';
    file[4] = '0';
    EXPECT_FALSE(DecodeGif(file).checked);
    file = HandMadeGif(2, 1, kFourColors, 0, 0, 2, 1, false, data);
    file[2] = 'f';
    EXPECT_FALSE(DecodeGif(file).checked);
    file.resize(18);
    file[2] = 'F';
    EXPECT_FALSE(DecodeGif(file).checked);
}

TEST(GifDecoderTest, AScreenTooLargeForMemoryIsDecodedWithoutPixels) {
    const std::vector<uint8_t> data = LiteralImageData(2, {1, 2}, true, 0);
    const Decoded d = DecodeGif(HandMadeGif(65535, 65535, kFourColors, 0, 0, 2, 1, false, data));
    EXPECT_TRUE(d.checked);
    EXPECT_TRUE(d.decoded);
    EXPECT_EQ(d.width, 65535);
    EXPECT_TRUE(d.pixels.empty());
}

}  // namespace
}  // namespace tvx
