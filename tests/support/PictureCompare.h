// What the drawing tests share: a curved blob to draw, and the largest channel difference between two
// pictures of one size.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "ShapeTags.h"

namespace tvx::testing {

// A closed shape of four quadratic curves through the middles of the sides of a square of side twips
// (its corners rounded off), filled with one colour: edges that anti-aliasing touches everywhere.
inline builder::ShapeDesc CurvedBlob(int32_t side, builder::Rgba color) {
    builder::ShapeDesc blob;
    blob.styles.fills = {builder::FillStyleDesc::Solid(color)};
    const int32_t h = side / 2;
    builder::ShapeRecord start = builder::ShapeRecord::Move(0, h);
    start.fill0 = 1;
    blob.records = {start, builder::ShapeRecord::Curve(0, -h, h, 0), builder::ShapeRecord::Curve(h, 0, 0, h),
                    builder::ShapeRecord::Curve(0, h, -h, 0), builder::ShapeRecord::Curve(-h, 0, 0, -h)};
    return blob;
}

// The largest difference of one byte between the pixels pixel(a, x, y) and pixel(b, x, y) over width x
// height, and through *differing the number of pixels that differ at all.
template <typename Picture, typename Pixel>
int WorstChannel(const Picture& a, const Picture& b, int width, int height, Pixel pixel, int* differing) {
    int worst = 0;
    *differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixel(a, x, y), q = pixel(b, x, y);
            int d = 0;
            for (int k = 0; k < 32; k += 8) d = std::max(d, std::abs(int((p >> k) & 255) - int((q >> k) & 255)));
            worst = std::max(worst, d);
            *differing += d > 0;
        }
    }
    return worst;
}

}  // namespace tvx::testing
