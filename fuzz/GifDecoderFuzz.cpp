// GIF files in memory through the player's own decoder. Every pixel of the screen-sized output is
// transparent or opaque, and transparent ones appear only when the file set a transparent index.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "ImageLimits.h"
#include "bitmap/GifDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    tvx::PixelBuffer pixels;
    pixels.Init();
    // The screen's size first: screens too large for a fuzzing process are decoded without pixels.
    bool withPixels;
    {
        tvx::GifDecoder probe(data, int32_t(size), nullptr);
        if (!probe.CheckSignature()) return 0;
        withPixels = int64_t(probe.GetWidth()) * probe.GetHeight() <= fuzzlimits::kMaxPixels;
    }
    tvx::GifDecoder gif(data, int32_t(size), withPixels ? &pixels : nullptr);
    FUZZ_CHECK(gif.CheckSignature());
    gif.Decode();
    if (pixels.bits) {
        FUZZ_CHECK(pixels.width == gif.GetWidth() && pixels.height == gif.GetHeight());
        FUZZ_CHECK(pixels.lockCount == 0);
        for (int32_t y = 0; y < pixels.height; ++y) {
            const uint32_t* p = reinterpret_cast<const uint32_t*>(pixels.bits + int64_t(y) * pixels.rowBytes);
            for (int32_t x = 0; x < pixels.width; ++x) {
                FUZZ_CHECK(p[x] == 0 || (p[x] >> 24) == 255);
                if (!pixels.hasAlpha) FUZZ_CHECK(p[x] != 0);
            }
        }
    }
    pixels.Release();
    return 0;
}
