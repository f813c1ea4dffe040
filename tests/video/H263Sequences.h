// Seeded camera-like picture sequences for the H.263-style codec tests, as Y, U, V planes of w16 x h16.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "video/H263Encoder.h"

namespace tvx::test {

// The round trip test uses these values as indexes into its list of names, so the order matters
// there.
enum class Scene { kGradient, kTexture, kText, kNoise };

struct YuvPicture {
    int w16 = 0, h16 = 0;
    std::vector<uint8_t> plane[3];
    // Returns pointers into this picture's vectors, so the picture must outlive the use of the
    // result and its planes must not be resized meanwhile.
    H263InputPlanes Input() const {
        H263InputPlanes in;
        for (int i = 0; i < 3; ++i) {
            in.plane[i] = plane[i].data();
            in.stride[i] = i == 0 ? w16 : w16 / 2;
        }
        return in;
    }
};

// Picture number t of a scene at width x height (padded to multiples of 16 by repeating the edge).
inline YuvPicture MakeScenePicture(Scene scene, int width, int height, int t, uint32_t seed) {
    YuvPicture p;
    // Rounds up to a multiple of 16: 100 becomes 112, while 176 stays 176.
    p.w16 = (width + 15) & ~15;
    p.h16 = (height + 15) & ~15;
    p.plane[0].resize(static_cast<size_t>(p.w16) * p.h16);
    p.plane[1].resize(static_cast<size_t>(p.w16 / 2) * (p.h16 / 2));
    p.plane[2].resize(p.plane[1].size());
    // Seeded from both seed and t, so any picture can be made on its own and comes out the same
    // each time, while the noise differs from one picture to the next.
    std::mt19937 noise(seed * 7919u + static_cast<uint32_t>(t));
    auto texture = [&](int x, int y) {
        // A fixed pseudo-random texture, smooth enough to be camera-like.
        const double v = 128 + 60 * std::sin(x * 0.21 + seed) * std::cos(y * 0.17) + 30 * std::sin((x + 2 * y) * 0.05);
        return static_cast<int>(v);
    };
    for (int y = 0; y < p.h16; ++y)
        for (int x = 0; x < p.w16; ++x) {
            // Positions in the padding take the coordinates of the last visible column or row. In
            // kNoise that fixes only the slope; the random part is still drawn for each sample.
            const int sx = x < width ? x : width - 1, sy = y < height ? y : height - 1;
            int v = 0;
            switch (scene) {
                case Scene::kGradient:
                    // Stays within 16 to 235 and jumps back to 16 where the sum wraps, which gives
                    // a sharp edge that moves with t.
                    v = (sx * 2 + sy + t * 3) % 220 + 16;
                    break;
                case Scene::kTexture:
                    // Pure motion: each picture is the previous one shifted two samples left and
                    // one up.
                    v = texture(sx + t * 2, sy + t);
                    break;
                case Scene::kText: {
                    // Cells are 6 x 10 samples, and one in five along a line holds a dark 4 x 7
                    // mark. With seed 3 and t 0, x = 12 and y = 0 give (2 + 0 + 3) % 5 = 0, so a
                    // mark covers x 12 to 15 and y 0 to 6.
                    const int cell = ((sx + t) / 6 + (sy / 10) * 7 + static_cast<int>(seed)) % 5;
                    v = (cell == 0 && (sy % 10) < 7 && ((sx + t) % 6) < 4) ? 20 : 230;
                    break;
                }
                case Scene::kNoise:
                    v = 128 + static_cast<int>(noise() % 61) - 30 + (sx + sy) / 8;
                    break;
            }
            p.plane[0][static_cast<size_t>(y) * p.w16 + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    for (int y = 0; y < p.h16 / 2; ++y)
        for (int x = 0; x < p.w16 / 2; ++x) {
            const size_t i = static_cast<size_t>(y) * (p.w16 / 2) + x;
            // The swing of 40, plus at most 10 of noise, keeps the values between 78 and 178, so
            // they need no clamping.
            int u = 128 + static_cast<int>(40 * std::sin((x + t) * 0.1));
            int v = 128 + static_cast<int>(40 * std::cos((y - t) * 0.08));
            if (scene == Scene::kNoise) u += static_cast<int>(noise() % 21) - 10;
            p.plane[1][i] = static_cast<uint8_t>(u);
            p.plane[2][i] = static_cast<uint8_t>(v);
        }
    return p;
}

// PSNR of the visible width x height luminance and chrominance of a reconstruction against the source.
template <typename Sample>
double Psnr(const YuvPicture& source, const Sample* const* planes, const ptrdiff_t* strides, int width, int height) {
    // Error and count are pooled over the three planes, so luminance weighs most: 100 x 50 gives
    // 5000 luminance and 2 * 1250 chrominance samples.
    double error = 0;
    double count = 0;
    for (int c = 0; c < 3; ++c) {
        // Odd sizes round up, so a width of 33 has 17 chrominance columns.
        const int w = c ? (width + 1) / 2 : width, h = c ? (height + 1) / 2 : height;
        const int sw = c ? source.w16 / 2 : source.w16;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = static_cast<double>(source.plane[c][static_cast<size_t>(y) * sw + x]) -
                                 static_cast<double>(planes[c][y * strides[c] + x]);
                error += d * d;
                count += 1;
            }
    }
    // Equal pictures would divide by zero; 99 stands for a perfect match.
    if (error == 0) return 99.0;
    // A mean squared error of 1 gives about 48 dB, and 36 dB corresponds to about 16.
    return 10.0 * std::log10(255.0 * 255.0 * count / error);
}

}  // namespace tvx::test
