// Inputs whose images a fuzzing process cannot hold (the decoders would take and touch gigabytes, which is
// allowed) are recognised before decoding and left out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzlimits {

constexpr int64_t kMaxPixels = 4 << 20;

// Any byte pair that could be a JPEG frame header announcing a larger image.
inline bool AnyLargeJpegFrame(const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 9 <= n; ++i) {
        if (p[i] != 0xFF || (p[i + 1] & 0xF0) != 0xC0 || p[i + 1] == 0xC4 || p[i + 1] == 0xC8 || p[i + 1] == 0xCC)
            continue;
        const int64_t h = p[i + 5] << 8 | p[i + 6], w = p[i + 7] << 8 | p[i + 8];
        if (w * h > kMaxPixels) return true;
    }
    return false;
}

// A GIF whose logical screen is larger.
inline bool LargeGifScreen(const uint8_t* p, size_t n) {
    if (n < 10 || std::memcmp(p, "GIF8", 4) != 0) return false;
    return int64_t(p[6] | p[7] << 8) * (p[8] | p[9] << 8) > kMaxPixels;
}

}  // namespace fuzzlimits
