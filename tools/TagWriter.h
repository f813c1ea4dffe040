// The body of one tag (or any little-endian record) for the movie builder: integers, strings, colours and
// the bit-packed records (rectangle, matrix, colour transform).
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "BitWriter.h"

namespace tvx::builder {

// Rectangle in twips, in the file's field order.
struct RectDesc {
    int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    // Field width of the four coordinates; -1 picks the smallest that fits.
    int bits = -1;
};

// Matrix: a = scaleX, b = rotateSkew0, c = rotateSkew1, d = scaleY (16.16), tx, ty twips.
// The scale and rotate parts are written only when their has- flag is set; -1 widths pick the smallest.
struct MatrixDesc {
    bool hasScale = false;
    int32_t scaleX = 0x10000, scaleY = 0x10000;
    bool hasRotate = false;
    int32_t rotateSkew0 = 0, rotateSkew1 = 0;
    int32_t tx = 0, ty = 0;
    int scaleBits = -1, rotateBits = -1, translateBits = -1;

    static MatrixDesc Translate(int32_t x, int32_t y) {
        MatrixDesc m;
        m.tx = x;
        m.ty = y;
        return m;
    }
};

// Colour transform: multipliers 8.8 (256 = 1.0), adders in channel units; order red, green, blue, alpha.
// The alpha terms are written only by the with-alpha form.
struct ColorTransformDesc {
    bool hasMultiply = false, hasAdd = false;
    int32_t redMul = 256, greenMul = 256, blueMul = 256, alphaMul = 256;
    int32_t redAdd = 0, greenAdd = 0, blueAdd = 0, alphaAdd = 0;
    int bits = -1;  // field width of the terms (4-bit count), -1 picks the smallest
};

// Little-endian writer over a growing byte vector. Bit records start on a byte boundary and end padded to
// the next one, as the reader expects.
class TagWriter {
public:
    TagWriter& U8(uint32_t v);
    TagWriter& U16(uint32_t v);
    TagWriter& S16(int32_t v) { return U16(static_cast<uint32_t>(v)); }
    TagWriter& U32(uint32_t v);
    TagWriter& Bytes(const void* data, size_t size);
    TagWriter& Bytes(const std::vector<uint8_t>& data) { return Bytes(data.data(), data.size()); }
    // Text followed by its terminating zero byte.
    TagWriter& String(std::string_view text);
    TagWriter& Rgb(uint8_t r, uint8_t g, uint8_t b) { return U8(r).U8(g).U8(b); }
    TagWriter& Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return U8(r).U8(g).U8(b).U8(a); }

    TagWriter& Rect(const RectDesc& r);
    TagWriter& Matrix(const MatrixDesc& m);
    TagWriter& ColorTransform(const ColorTransformDesc& cx, bool withAlpha);

    // Free-form bit fields: the writer is flushed to a byte boundary when it goes out of scope.
    BitWriter Bits() { return BitWriter(bytes_); }

    const std::vector<uint8_t>& Data() const { return bytes_; }
    std::vector<uint8_t>& Data() { return bytes_; }
    size_t Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace tvx::builder
