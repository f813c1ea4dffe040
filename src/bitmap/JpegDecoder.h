// The JPEG decoder of bitmap definitions. Least form until image decoding is built: it recognises a
// tables stream or image header and remembers where it is.
#pragma once
#include <cstdint>

namespace tvx {

class JpegDecoder {
public:
    // True when the data starts a JPEG stream (start-of-image marker, possibly after an empty one).
    bool ReadHeader(const uint8_t* data, int32_t length) {
        if (!data || length < 2) return false;
        int32_t at = 0;
        // Some writers put an empty end/start pair in front of the tables.
        if (length >= 4 && data[0] == 0xFF && data[1] == 0xD9 && data[2] == 0xFF && data[3] == 0xD8) at = 2;
        if (data[at] != 0xFF || data[at + 1] != 0xD8) return false;
        tables = data;
        tablesLength = length;
        return true;
    }
    const uint8_t* tables = nullptr;
    int32_t tablesLength = 0;
};

}  // namespace tvx
