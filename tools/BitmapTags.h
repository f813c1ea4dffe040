// Lossless bitmap tags for the movie builder: format 3 (8-bit indexes into a colour table),
// 4 (16-bit 5-5-5) and 5 (32-bit), with or without alpha, the pixel data deflated.
//
//   LosslessBitmap bmp{.id = 2, .format = 5, .width = 4, .height = 3, .withAlpha = true};
//   bmp.pixels = ...;   // one 32-bit 0xAARRGGBB per pixel (format 5), premultiplied with alpha
//   movie.AddTag(bmp.TagCode(), bmp.Body(), true);
#pragma once
#include <cstdint>
#include <vector>

#include "TagWriter.h"

namespace tvx::builder {

struct LosslessBitmap {
    uint16_t id = 1;
    int format = 5;  // 3 indexed, 4 5-5-5, 5 32-bit
    int width = 0, height = 0;
    bool withAlpha = false;
    // Format 3: the colours as 0xAARRGGBB (alpha dropped without withAlpha) and one index per
    // pixel; format 4: one 5-5-5 value per pixel; format 5: one 0xAARRGGBB per pixel.
    std::vector<uint32_t> colorTable;
    std::vector<uint32_t> pixels;

    int TagCode() const { return withAlpha ? 36 : 20; }
    // The tag body, rows padded to four bytes as the format stores them.
    TagWriter Body() const;
};

}  // namespace tvx::builder
