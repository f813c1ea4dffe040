// PNG files in memory through the player's own decoder. A file either fails, or succeeds without
// pixels, or gives a premultiplied 32-bit buffer of the size its header announced.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "bitmap/PngDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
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
