/*
 * Appends values to one byte vector, low byte first, and returns the writer so that calls can be
 * chained. Wider integers are built from U8. The bit-packed records each open a BitWriter on the
 * same vector, and its flush at the end of the method puts the next write on a byte boundary.
 */
#include "TagWriter.h"

namespace tvx::builder {

// Keeps only the low 8 bits, which lets U16 and U32 pass shifted values without masking:
// U16(0x1234) appends 0x34, then 0x12.
TagWriter& TagWriter::U8(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
}

TagWriter& TagWriter::U16(uint32_t v) {
    return U8(v).U8(v >> 8);
}

TagWriter& TagWriter::U32(uint32_t v) {
    return U16(v).U16(v >> 16);
}

TagWriter& TagWriter::Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

TagWriter& TagWriter::String(std::string_view text) {
    Bytes(text.data(), text.size());
    return U8(0);
}

TagWriter& TagWriter::Rect(const RectDesc& r) {
    // One width serves all four coordinates, so the largest decides it. The width goes into 5 bits
    // and cannot exceed 31.
    int n = r.bits >= 0 ? r.bits : BitWriter::SBitsNeeded({r.xmin, r.xmax, r.ymin, r.ymax});
    BitWriter bits(bytes_);
    bits.WriteUBits(n, 5);
    bits.WriteSBits(r.xmin, n);
    bits.WriteSBits(r.xmax, n);
    bits.WriteSBits(r.ymin, n);
    bits.WriteSBits(r.ymax, n);
    return *this;
}

TagWriter& TagWriter::Matrix(const MatrixDesc& m) {
    // One BitWriter spans the scale, rotate and translate parts, so they follow each other without
    // padding.
    BitWriter bits(bytes_);
    bits.WriteBit(m.hasScale);
    if (m.hasScale) {
        int n = m.scaleBits >= 0 ? m.scaleBits : BitWriter::SBitsNeeded({m.scaleX, m.scaleY});
        bits.WriteUBits(n, 5);
        bits.WriteSBits(m.scaleX, n);
        bits.WriteSBits(m.scaleY, n);
    }
    bits.WriteBit(m.hasRotate);
    if (m.hasRotate) {
        int n = m.rotateBits >= 0 ? m.rotateBits : BitWriter::SBitsNeeded({m.rotateSkew0, m.rotateSkew1});
        bits.WriteUBits(n, 5);
        bits.WriteSBits(m.rotateSkew0, n);
        bits.WriteSBits(m.rotateSkew1, n);
    }
    int n = m.translateBits >= 0 ? m.translateBits : BitWriter::SBitsNeeded({m.tx, m.ty});
    bits.WriteUBits(n, 5);
    bits.WriteSBits(m.tx, n);
    bits.WriteSBits(m.ty, n);
    return *this;
}

TagWriter& TagWriter::ColorTransform(const ColorTransformDesc& cx, bool withAlpha) {
    int n = cx.bits;
    if (n < 0) {
        // Multipliers and adders share one width, the larger of the two needs. Alpha counts only
        // when it is written, and with neither part present the width is 0.
        n = 0;
        if (cx.hasMultiply) {
            int m = withAlpha ? BitWriter::SBitsNeeded({cx.redMul, cx.greenMul, cx.blueMul, cx.alphaMul})
                              : BitWriter::SBitsNeeded({cx.redMul, cx.greenMul, cx.blueMul});
            if (m > n) n = m;
        }
        if (cx.hasAdd) {
            int a = withAlpha ? BitWriter::SBitsNeeded({cx.redAdd, cx.greenAdd, cx.blueAdd, cx.alphaAdd})
                              : BitWriter::SBitsNeeded({cx.redAdd, cx.greenAdd, cx.blueAdd});
            if (a > n) n = a;
        }
    }
    BitWriter bits(bytes_);
    // The add flag comes before the multiply flag, but the multiply terms are written before the
    // add terms.
    bits.WriteBit(cx.hasAdd);
    bits.WriteBit(cx.hasMultiply);
    bits.WriteUBits(n, 4);
    if (cx.hasMultiply) {
        bits.WriteSBits(cx.redMul, n);
        bits.WriteSBits(cx.greenMul, n);
        bits.WriteSBits(cx.blueMul, n);
        if (withAlpha) bits.WriteSBits(cx.alphaMul, n);
    }
    if (cx.hasAdd) {
        bits.WriteSBits(cx.redAdd, n);
        bits.WriteSBits(cx.greenAdd, n);
        bits.WriteSBits(cx.blueAdd, n);
        if (withAlpha) bits.WriteSBits(cx.alphaAdd, n);
    }
    return *this;
}

}  // namespace tvx::builder
