#include "bitmap/JpegDecoder.h"

#include <gtest/gtest.h>

#include "ImageFiles.h"
#include "player/TagReader.h"
#include "render/PixelBuffer.h"

namespace tvx {
namespace {

using namespace testimages;

struct Decoded {
    bool header = false, image = false;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// The glue reading a whole file through a reader with no limit, as loaded files are read.
Decoded DecodeJpeg(const std::vector<uint8_t>& file) {
    Decoded d;
    TagReader r;
    r.Init(file.data(), 0, 8, TagReader::kNoLimit, int32_t(file.size()));
    PixelBuffer buffer;
    buffer.Init();
    {
        JpegDecoder jpeg;
        d.header = jpeg.ReadHeader(&r);
        if (d.header) d.image = jpeg.ReadImage(&buffer);
        d.width = jpeg.GetWidth();
        d.height = jpeg.GetHeight();
    }
    if (buffer.bits) {
        EXPECT_EQ(buffer.hasAlpha, 0);
        EXPECT_EQ(buffer.lockCount, 0);
        for (int y = 0; y < buffer.height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(buffer.bits + y * buffer.rowBytes);
            d.pixels.insert(d.pixels.end(), row, row + buffer.width);
        }
    }
    buffer.Release();
    return d;
}

std::vector<uint32_t> Oracle(const std::vector<uint8_t>& file) { return ReadJpegArgb(file); }

TEST(JpegDecoderTest, PixelsMatchLibjpegTurbo) {
    const int sizes[][2] = {{1, 1}, {17, 9}, {33, 65}, {200, 120}};
    int cases = 0;
    for (JpegKind kind : {JpegKind::Rgb, JpegKind::Gray, JpegKind::Cmyk, JpegKind::Progressive}) {
        for (const auto& size : sizes) {
            const std::vector<uint8_t> file = WriteJpeg(size[0], size[1], kind, uint32_t(size[0] * 7 + int(kind)));
            ASSERT_FALSE(file.empty());
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " size " << size[0] << "x" << size[1]);
            const Decoded d = DecodeJpeg(file);
            ASSERT_TRUE(d.header);
            ASSERT_TRUE(d.image);
            EXPECT_EQ(d.width, size[0]);
            EXPECT_EQ(d.height, size[1]);
            const std::vector<uint32_t> expected = Oracle(file);
            ASSERT_EQ(d.pixels.size(), expected.size());
            EXPECT_TRUE(d.pixels == expected);
            ++cases;
        }
    }
    EXPECT_EQ(cases, 16);
}

// Offsets of the markers of a datastream up to its first scan, and the scan's own.
std::vector<size_t> MarkersToScan(const std::vector<uint8_t>& f) {
    std::vector<size_t> at;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        at.push_back(i);
        if (f[i + 1] == 0xDA) break;
        i += 2 + (size_t(f[i + 2]) << 8 | f[i + 3]);
    }
    return at;
}

TEST(JpegDecoderTest, MarkerOrdersTheLibraryIsGivenAsRequired) {
    const std::vector<uint8_t> file = WriteJpeg(40, 24, JpegKind::Rgb, 5);
    const std::vector<uint32_t> expected = Oracle(file);
    ASSERT_FALSE(expected.empty());

    // An end-of-image marker before the image's own start.
    std::vector<uint8_t> prefixed = {0xFF, 0xD9};
    prefixed.insert(prefixed.end(), file.begin(), file.end());
    // A second start-of-image marker right after the first, and one after the tables.
    std::vector<uint8_t> twice = {0xFF, 0xD8};
    twice.insert(twice.end(), file.begin(), file.end());
    const std::vector<size_t> markers = MarkersToScan(file);
    std::vector<uint8_t> restarted(file.begin(), file.begin() + long(markers.back()));
    restarted.insert(restarted.end(), file.begin(), file.end());
    for (const auto& [name, data] : {std::pair{"FF D9 FF D8", prefixed}, std::pair{"SOI SOI", twice},
                                     std::pair{"tables, then the whole file", restarted}}) {
        const Decoded d = DecodeJpeg(data);
        EXPECT_TRUE(d.header && d.image) << name;
        EXPECT_TRUE(d.pixels == expected) << name;
    }
}

TEST(JpegDecoderTest, BrokenStreamsGiveAStatus) {
    // Cut short inside the scan, the data reads as ended: the picture is there, the top as
    // libjpeg-turbo decodes it.
    const std::vector<uint8_t> baseline = WriteJpeg(160, 160, JpegKind::Rgb, 4);
    const Decoded cut = DecodeJpeg(std::vector<uint8_t>(baseline.begin(), baseline.begin() + long(baseline.size() * 3 / 4)));
    EXPECT_TRUE(cut.header && cut.image);
    ASSERT_EQ(cut.pixels.size(), 160u * 160u);
    const std::vector<uint32_t> full = Oracle(baseline);
    EXPECT_TRUE(std::equal(full.begin(), full.begin() + 160 * 16, cut.pixels.begin()));
    const Decoded header = DecodeJpeg(std::vector<uint8_t>(baseline.begin(), baseline.begin() + 100));
    EXPECT_FALSE(header.image);
    // A progressive stream cut anywhere gives an image or a failure, nothing worse.
    const std::vector<uint8_t> file = WriteJpeg(64, 64, JpegKind::Progressive, 9);
    for (size_t at = 0; at < file.size(); at += 37) DecodeJpeg(std::vector<uint8_t>(file.begin(), file.begin() + long(at)));

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> zeroSize = WriteJpeg(8, 8, JpegKind::Rgb, 1);
    for (size_t at : MarkersToScan(zeroSize)) {
        if (zeroSize[at + 1] == 0xC0) zeroSize[at + 5] = zeroSize[at + 6] = 0;  // height 0
    }
    // A bad table segment after the last scan fails the finish: no half-kept pixels either.
    std::vector<uint8_t> badTail(baseline.begin(), baseline.end() - 2);
    badTail.insert(badTail.end(), {0xFF, 0xC4, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xD9});
    const Case cases[] = {
        {"bad segment after the scan", badTail},
        {"not a JPEG", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"empty", {}},
        {"tables only", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"zero height", zeroSize},
    };
    for (const Case& c : cases) {
        const Decoded d = DecodeJpeg(c.data);
        EXPECT_FALSE(d.image) << c.name;
        EXPECT_TRUE(d.pixels.empty()) << c.name;
    }
    // Corrupt entropy data anywhere never ends the process: decode with one byte spoilt at a time.
    for (size_t at = file.size() / 2; at < file.size(); at += 97) {
        std::vector<uint8_t> spoilt = file;
        spoilt[at] ^= 0x5A;
        DecodeJpeg(spoilt);
    }
}

TEST(JpegDecoderTest, ImageSizeFromTheHeaderAlone) {
    const std::vector<uint8_t> file = WriteJpeg(123, 45, JpegKind::Rgb, 2);
    TagReader r;
    r.Init(file.data(), 0, 8, TagReader::kNoLimit, int32_t(file.size()));
    JpegDecoder jpeg;
    ASSERT_TRUE(jpeg.ReadHeader(&r));
    EXPECT_EQ(jpeg.GetWidth(), 123);
    EXPECT_EQ(jpeg.GetHeight(), 45);
}

}  // namespace
}  // namespace tvx
