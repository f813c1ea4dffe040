// The sampling state a bitmap painter hands to the bitmap fetches. Least form: the terms of
// the inverse fill matrix and the fill's transparency, which is all the smoothed fetch reads.
#pragma once
#include <cstdint>

namespace tvx {

struct BitmapSampler {
    // The fill's transparent byte: when set, fully transparent pixels count in averages.
    uint8_t transparent = 0;
    // Inverse mapping, 16.16 source pixels per device pixel: u steps by a along x and c
    // along y, v by b along x and d along y.
    int32_t xStep = 0x10000;  // a
    int32_t yStep = 0;        // b
    int32_t c = 0;
    int32_t d = 0x10000;
};

}  // namespace tvx
