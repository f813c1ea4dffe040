// Image files that cannot be decoded whole, made whole by the reference libraries' writers and then cut:
// a PNG with its signature and header but no image data, one missing its last 20 bytes, a GIF and a JPEG
// cut in half. Each comes with the reference library's verdict on the whole file and on the cut one, so
// that a test sees the fixture is what it claims.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/ImageFiles.h"

namespace tvx::testing {

struct DamagedImage {
    std::string name;  // a file name of the image's kind
    std::vector<uint8_t> whole;
    std::vector<uint8_t> cut;
    const char* kind;  // "PNG", "GIF", "JPEG"
    // The reference library decodes the file whole.
    bool (*decodes)(const std::vector<uint8_t>&);
};

inline bool PngDecodesWhole(const std::vector<uint8_t>& file) {
    int width = 0, height = 0;
    return !tvx::testimages::ReadPngRgba(file, &width, &height).empty();
}

inline bool GifDecodesWhole(const std::vector<uint8_t>& file) {
    int width = 0, height = 0;
    return !tvx::testimages::ReadGifFirstImage(file, &width, &height).empty();
}

// 64x48 pictures.
inline std::vector<DamagedImage> DamagedImages() {
    using namespace tvx::testimages;
    constexpr int kWidth = 64, kHeight = 48;
    PngPicture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.colorType = 2;
    picture.samples = PhotoSamples(kWidth, kHeight, 3, 8, 7);
    const std::vector<uint8_t> png = WritePng(picture);
    // The signature and the header chunk: what comes before the first chunk after IHDR.
    std::vector<uint8_t> header = png;
    for (const ChunkPlace& chunk : PngChunks(png))
        if (chunk.type != "IHDR") {
            header.resize(chunk.offset);
            break;
        }
    GifPicture gif;
    gif.screenWidth = kWidth;
    gif.screenHeight = kHeight;
    for (int i = 0; i < 256; ++i)
        gif.globalTable.insert(gif.globalTable.end(), {uint8_t(i), uint8_t(255 - i), 0x80});
    GifFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    for (uint32_t s : PhotoSamples(kWidth, kHeight, 1, 8, 11)) frame.indices.push_back(uint8_t(s));
    gif.frames.push_back(frame);
    const std::vector<uint8_t> gifFile = WriteGif(gif);
    const std::vector<uint8_t> jpeg = WriteJpeg(kWidth, kHeight, JpegKind::Rgb, 5);
    auto first = [](const std::vector<uint8_t>& bytes, size_t n) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    };
    return {
        {"nodata.png", png, header, "PNG", PngDecodesWhole},
        {"cut.png", png, first(png, png.size() - 20), "PNG", PngDecodesWhole},
        {"cut.gif", gifFile, first(gifFile, gifFile.size() / 2), "GIF", GifDecodesWhole},
        {"cut.jpg", jpeg, first(jpeg, jpeg.size() / 2), "JPEG", JpegReadsWithoutWarning},
    };
}

}  // namespace tvx::testing
