// PNG files in memory through the player's own decoder. A file either fails, or succeeds without
// pixels, or gives a premultiplied 32-bit buffer of the size its header announced.
//
// A mutated chunk almost never keeps a matching CRC, and the decoder refuses a chunk whose CRC is wrong,
// so most inputs would stop at their first changed chunk: the harness writes each chunk's CRC anew before
// decoding, except for inputs whose length is 7 modulo 8, which keep the CRCs they carry.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "bitmap/PngDecoder.h"

namespace {

// Walks the chunks after the signature while whole ones remain and stores the CRC of each one's type and
// data in its last four bytes; a chunk that runs past the end is left as it is.
void FixChunkCrcs(std::vector<uint8_t>& file) {
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint8_t* p = file.data() + at;
        const uint64_t length = uint64_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        if (length > file.size() - at - 12) return;
        const uint32_t crc = uint32_t(crc32(0, p + 4, uInt(length + 4)));
        uint8_t* out = file.data() + at + 8 + length;
        out[0] = uint8_t(crc >> 24);
        out[1] = uint8_t(crc >> 16);
        out[2] = uint8_t(crc >> 8);
        out[3] = uint8_t(crc);
        at += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    std::vector<uint8_t> file(input, input + size);
    if (size % 8 != 7) FixChunkCrcs(file);
    const uint8_t* data = file.data();
    tvx::PixelBuffer pixels;
    pixels.Init();
    tvx::PngDecoder png(data, int32_t(size), &pixels);
    if (!png.CheckSignature()) {
        FUZZ_CHECK(!pixels.HasPixels());
        return 0;
    }
    FUZZ_CHECK(png.GetWidth() >= 1 && png.GetWidth() <= tvx::PngDecoder::kMaxSide);
    FUZZ_CHECK(png.GetHeight() >= 1 && png.GetHeight() <= tvx::PngDecoder::kMaxSide);
    const bool ok = png.Decode();
    if (!ok) FUZZ_CHECK(!pixels.HasPixels());
    if (pixels.bits) {
        FUZZ_CHECK(pixels.format == tvx::BitmapFormat::Argb32);
        FUZZ_CHECK(pixels.width == png.GetWidth() && pixels.height == png.GetHeight());
        FUZZ_CHECK(pixels.lockCount == 0);
        for (int32_t y = 0; y < pixels.height; ++y) {
            const uint8_t* p = pixels.bits + int64_t(y) * pixels.rowBytes;
            for (int32_t x = 0; x < pixels.width; ++x, p += 4) {
                FUZZ_CHECK(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]);
                // Without alpha every pixel is opaque, except palette indexes past the palette, which
                // read as transparent black.
                if (!pixels.hasAlpha) FUZZ_CHECK(p[3] == 255 || (png.GetColorType() == 3 && p[3] == 0 && p[0] == 0));
            }
        }
    }
    pixels.Release();
    return 0;
}
