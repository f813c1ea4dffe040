// JPEG data through the glue over libjpeg-turbo, as loaded files and bitmap tags reach it. Whatever the
// bytes, a failure comes back as a status (the process goes on), and a decoded image is opaque.
//
// Input: byte 0 bit 0 puts the data behind a tables datastream decoded first (the movie-wide tables
// and an image tag); the rest is the data, cut in two at byte 1's share when it is used.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "ImageLimits.h"
#include "bitmap/JpegDecoder.h"
#include "player/TagReader.h"
#include "render/PixelBuffer.h"

namespace {

void CheckImage(tvx::PixelBuffer& pixels, bool ok) {
    if (!ok) FUZZ_CHECK(!pixels.HasPixels());
    if (pixels.bits) {
        FUZZ_CHECK(pixels.lockCount == 0 && pixels.hasAlpha == 0);
        for (int32_t y = 0; y < pixels.height; ++y) {
            const uint32_t* p = reinterpret_cast<const uint32_t*>(pixels.bits + int64_t(y) * pixels.rowBytes);
            for (int32_t x = 0; x < pixels.width; ++x) FUZZ_CHECK((p[x] >> 24) == 255);
        }
    }
    pixels.Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x7FFFFFFF || fuzzlimits::AnyLargeJpegFrame(data, size)) return 0;
    const bool split = data[0] & 1;
    const size_t at = split ? (size - 2) * data[1] / 255 : 0;
    const uint8_t* body = data + 2;
    const int32_t length = int32_t(size - 2);
    tvx::PixelBuffer pixels;
    pixels.Init();
    if (!split) {
        tvx::TagReader r;
        r.Init(body, 0, 8, tvx::TagReader::kNoLimit, length);
        tvx::JpegDecoder jpeg;
        if (!jpeg.ReadHeader(&r)) return 0;
        CheckImage(pixels, jpeg.ReadImage(&pixels));
        return 0;
    }
    // Tables from the first part, then two images read from the second part with the same decoder.
    tvx::TagReader tables, image;
    tables.Init(body, 0, 8, tvx::TagReader::kNoLimit, int32_t(at));
    image.Init(body, int32_t(at), 8, tvx::TagReader::kNoLimit, length);
    tvx::JpegDecoder shared;
    if (!shared.ReadHeader(&tables)) return 0;
    for (int round = 0; round < 2; ++round) {
        image.position = int32_t(at);
        shared.SetStream(&image);
        CheckImage(pixels, shared.ReadImage(&pixels));
    }
    return 0;
}
