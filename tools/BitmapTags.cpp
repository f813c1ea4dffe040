/*
 * Serialises a bitmap into a tag body: a plain header, then the colour table and pixel rows,
 * gathered in one buffer and compressed together.
 */
#include "BitmapTags.h"

#include "MovieBuilder.h"

namespace tvx::builder {

TagWriter LosslessBitmap::Body() const {
    TagWriter t;
    t.U16(id).U8(uint32_t(format)).U16(uint32_t(width)).U16(uint32_t(height));
    std::vector<uint8_t> data;
    if (format == 3) {
        // Stored as the count less one, so 256 colours fit the byte as 255; format 3 needs at
        // least one colour.
        t.U8(uint32_t(colorTable.size() - 1));
        for (uint32_t c : colorTable) {
            data.push_back(uint8_t(c >> 16));
            data.push_back(uint8_t(c >> 8));
            data.push_back(uint8_t(c));
            if (withAlpha) data.push_back(uint8_t(c >> 24));
        }
    }
    for (int y = 0; y < height; ++y) {
        // Padding counts from the row's start because a colour table of three-byte entries can
        // leave data unaligned. A row of 5 indexes gets 3 zeros.
        size_t rowStart = data.size();
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y) * width + x];
            if (format == 3) {
                data.push_back(uint8_t(p));
            } else if (format == 4) {
                data.push_back(uint8_t(p >> 8));
                data.push_back(uint8_t(p));
            } else {
                data.push_back(uint8_t(p >> 24));
                data.push_back(uint8_t(p >> 16));
                data.push_back(uint8_t(p >> 8));
                data.push_back(uint8_t(p));
            }
        }
        while ((data.size() - rowStart) % 4) data.push_back(0);
    }
    return t.Bytes(ZlibCompress(data));
}

}  // namespace tvx::builder
