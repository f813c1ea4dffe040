/*
 * Serialises shape and morph-shape descriptions into Flash tag bodies. The tag code travels down
 * through the helpers and decides the colour size, the line style layout and the extra header
 * fields. Style arrays go out as whole bytes through TagWriter, edges and style changes as a bit
 * stream through BitWriter. The two meet in the fill and line index widths: the stream is readable
 * only if it uses the widths stored in the byte before it. A style change may carry new tables, so
 * Records calls back into StyleArrayBytes in the middle of a stream.
 */
#include "ShapeTags.h"

#include <algorithm>

namespace tvx::builder {

namespace {

bool IsMorph(int code) {
    return code == 46 || code == 68 || code == 81 || code == 84;
}
bool HasAlpha(int code) {
    return code != 2 && code != 22;
}
// Picks the line style layout: 0 is width and colour alone, 1 adds a one-byte flag field, 2 a
// two-byte one.
int LineMode(int code) {
    if (code == 67 || code == 68) return 1;
    if (code == 80 || code == 83 || code == 81 || code == 84) return 2;
    return 0;
}

void Color(TagWriter& w, const Rgba& c, bool alpha) {
    w.Rgb(c.r, c.g, c.b);
    if (alpha) w.U8(c.a);
}

// A first byte of 0xff announces a u16 count, so 255 itself needs the long form: 254 is one byte,
// 255 is 0xff and then the u16.
void Count(TagWriter& w, size_t n, bool extended) {
    if (extended || n >= 0xff) {
        w.U8(0xff).U16(static_cast<uint32_t>(n));
    } else {
        w.U8(static_cast<uint32_t>(n));
    }
}

void FillStyle(TagWriter& w, const FillStyleDesc& f, int code) {
    const bool morph = IsMorph(code), alpha = HasAlpha(code);
    w.U8(f.type);
    if (f.type & 0x10) {
        w.Matrix(f.matrix);
        if (morph) w.Matrix(f.endMatrix);
        // The stop count shares its byte with spread and interpolation and has four bits, so stops
        // after the fifteenth are dropped. Spread 1, interpolation 0 and three stops give 0x43.
        const size_t n = std::min<size_t>(f.stops.size(), 15);
        w.U8(static_cast<uint32_t>((f.spread & 3) << 6 | (f.interpolation & 3) << 4 | n));
        for (size_t i = 0; i < n; ++i) {
            w.U8(f.stops[i].ratio);
            Color(w, f.stops[i].color, alpha);
            if (morph) {
                // One count covers both ends of a morph, so a missing end stop is filled with its
                // start stop to keep the pairs complete.
                const GradientStop& e = i < f.endStops.size() ? f.endStops[i] : f.stops[i];
                w.U8(e.ratio);
                Color(w, e.color, true);
            }
        }
        if (f.type == 0x13) {
            w.S16(f.focalPoint);
            if (morph) w.S16(f.endFocalPoint);
        }
    } else if (f.type & 0x40) {
        w.U16(f.bitmapId);
        w.Matrix(f.matrix);
        if (morph) w.Matrix(f.endMatrix);
    } else {
        Color(w, f.color, alpha);
        if (morph) Color(w, f.endColor, true);
    }
}

void LineStyle(TagWriter& w, const LineStyleDesc& l, int code) {
    const bool morph = IsMorph(code), alpha = HasAlpha(code);
    const int mode = LineMode(code);
    w.U16(l.width);
    if (morph) w.U16(l.endWidth);
    if (mode == 0) {
        Color(w, l.color, alpha);
        if (morph) Color(w, l.endColor, true);
        return;
    }
    if (mode == 1) w.U8(l.flags & 0xff);
    else w.U16(l.flags);
    // The join style sits in bits 4-5, and only value 2 (miter) is followed by a limit. These bits
    // are in the low byte, so the test suits both flag sizes.
    if ((l.flags & 0x30) == 0x20) w.U16(l.miterLimit);
    if ((l.flags & 0x08) && l.fill) {
        FillStyle(w, *l.fill, code);
    } else {
        Color(w, l.color, alpha);
        if (morph) Color(w, l.endColor, true);
    }
}

// Indices start at 1 and 0 means no style, so the width must hold the count itself: three styles
// fit in 2 bits, four need 3.
int UBits(size_t n) {
    return BitWriter::UBitsNeeded({static_cast<uint32_t>(n)});
}

void Records(std::vector<uint8_t>& out, int code, const std::vector<ShapeRecord>& records, int fillBits,
             int lineBits, bool endRecord, bool padWithOnes = false) {
    BitWriter bits(out);
    for (const ShapeRecord& r : records) {
        switch (r.kind) {
            case ShapeRecord::kStyle: {
                // A style change is a 0 bit and five flags. With nothing set it is the same six
                // zero bits as an end record, so a reader would stop there.
                bits.WriteBit(false);
                const uint32_t flags = (r.newStyles ? 0x10 : 0) | (r.line ? 0x08 : 0) | (r.fill1 ? 0x04 : 0) |
                                       (r.fill0 ? 0x02 : 0) | (r.moveTo ? 0x01 : 0);
                bits.WriteUBits(flags, 5);
                if (r.moveTo) {
                    const int n = r.bits >= 0 ? r.bits : BitWriter::SBitsNeeded({r.moveTo->first, r.moveTo->second});
                    bits.WriteUBits(static_cast<uint32_t>(n), 5);
                    bits.WriteSBits(r.moveTo->first, n);
                    bits.WriteSBits(r.moveTo->second, n);
                }
                // The indices use the widths in force before this record; new tables change the
                // widths only for the records after it.
                if (r.fill0) bits.WriteUBits(*r.fill0, fillBits);
                if (r.fill1) bits.WriteUBits(*r.fill1, fillBits);
                if (r.line) bits.WriteUBits(*r.line, lineBits);
                if (r.newStyles) {
                    // The nested arrays are appended straight to the output, so the pending bits
                    // must be written out first to stay ahead of them.
                    bits.Flush();
                    const std::vector<uint8_t> arrays = StyleArrayBytes(code, *r.newStyles);
                    out.insert(out.end(), arrays.begin(), arrays.end());
                    // StyleArrayBytes puts the widths in its last byte, fill in the high half:
                    // 0x21 means 2 fill bits and 1 line bit from here on.
                    fillBits = arrays.back() >> 4;
                    lineBits = arrays.back() & 0xf;
                }
                break;
            }
            case ShapeRecord::kLine: {
                bits.WriteBit(true);
                bits.WriteBit(true);
                // The width is stored as n - 2 in four bits, so it runs from 2 to 17 and a delta
                // must lie within -65536..65535.
                int n = r.bits >= 0 ? r.bits : std::max(2, BitWriter::SBitsNeeded({r.dx, r.dy}));
                bits.WriteUBits(static_cast<uint32_t>(n - 2), 4);
                if (r.dx != 0 && r.dy != 0) {
                    bits.WriteBit(true);
                    bits.WriteSBits(r.dx, n);
                    bits.WriteSBits(r.dy, n);
                } else {
                    // A horizontal or vertical edge stores one delta after a direction bit: (0,
                    // 40) writes 1 and then 40, (40, 0) writes 0 and then 40.
                    bits.WriteBit(false);
                    bits.WriteBit(r.dx == 0);
                    bits.WriteSBits(r.dx == 0 ? r.dy : r.dx, n);
                }
                break;
            }
            case ShapeRecord::kCurve: {
                bits.WriteBit(true);
                bits.WriteBit(false);
                int n = r.bits >= 0 ? r.bits : std::max(2, BitWriter::SBitsNeeded({r.cdx, r.cdy, r.dx, r.dy}));
                bits.WriteUBits(static_cast<uint32_t>(n - 2), 4);
                bits.WriteSBits(r.cdx, n);
                bits.WriteSBits(r.cdy, n);
                bits.WriteSBits(r.dx, n);
                bits.WriteSBits(r.dy, n);
                break;
            }
            // An explicit end does not stop the loop: later records are still written, and
            // endRecord adds another end.
            case ShapeRecord::kEnd:
                bits.WriteBit(false);
                bits.WriteUBits(0, 5);
                break;
        }
    }
    if (endRecord) {
        bits.WriteBit(false);
        bits.WriteUBits(0, 5);
    }
    // With 3 bits pending this adds five ones; an aligned stream is left alone, as it would
    // otherwise gain a whole byte.
    if (padWithOnes && bits.PendingBits()) bits.WriteUBits(0xff, 8 - bits.PendingBits());
}

// Leaves out the width byte, because a shape has it after the arrays while a morph repeats it
// before each record stream.
void WriteArrays(TagWriter& w, int code, const StyleTables& styles) {
    Count(w, styles.fills.size(), styles.extendedFillCount);
    for (const FillStyleDesc& f : styles.fills) FillStyle(w, f, code);
    Count(w, styles.lines.size(), styles.extendedLineCount);
    for (const LineStyleDesc& l : styles.lines) LineStyle(w, l, code);
}

int FillBitsOf(const StyleTables& s) {
    return s.fillBits >= 0 ? s.fillBits : UBits(s.fills.size());
}
int LineBitsOf(const StyleTables& s) {
    return s.lineBits >= 0 ? s.lineBits : UBits(s.lines.size());
}

}  // namespace

std::vector<ShapeRecord> PolygonRecords(const std::vector<std::pair<int32_t, int32_t>>& points, uint32_t fill0,
                                        uint32_t line) {
    std::vector<ShapeRecord> out;
    if (points.empty()) return out;
    ShapeRecord move = ShapeRecord::Move(points[0].first, points[0].second);
    move.fill0 = fill0;
    if (line) move.line = line;
    out.push_back(move);
    // The last pass wraps round to the first point and closes the outline. Equal neighbours give
    // no edge, so repeating the first point at the end changes nothing.
    for (size_t i = 1; i <= points.size(); ++i) {
        const auto& a = points[i - 1];
        const auto& b = points[i % points.size()];
        if (a != b) out.push_back(ShapeRecord::Line(b.first - a.first, b.second - a.second));
    }
    return out;
}

std::vector<uint8_t> StyleArrayBytes(int code, const StyleTables& styles) {
    TagWriter w;
    WriteArrays(w, code, styles);
    w.U8(static_cast<uint32_t>((FillBitsOf(styles) & 0xf) << 4 | (LineBitsOf(styles) & 0xf)));
    return w.Data();
}

std::vector<uint8_t> ShapeRecordBytes(int code, const std::vector<ShapeRecord>& records, int fillBits, int lineBits,
                                      bool endRecord, bool padWithOnes) {
    std::vector<uint8_t> out;
    Records(out, code, records, fillBits, lineBits, endRecord, padWithOnes);
    return out;
}

std::vector<uint8_t> ShapeStylesAndRecords(int code, const ShapeDesc& shape) {
    std::vector<uint8_t> out = StyleArrayBytes(code, shape.styles);
    Records(out, code, shape.records, FillBitsOf(shape.styles), LineBitsOf(shape.styles), shape.endRecord,
            shape.padWithOnes);
    return out;
}

TagWriter ShapeBody(int code, uint16_t id, const RectDesc& bounds, const ShapeDesc& shape, const RectDesc& edgeBounds,
                    uint8_t flags) {
    TagWriter w;
    w.U16(id).Rect(bounds);
    if (code == 67 || code == 80 || code == 83) w.Rect(edgeBounds);
    if (code == 83) w.U8(flags);
    w.Bytes(ShapeStylesAndRecords(code, shape));
    return w;
}

std::vector<uint8_t> MorphStylesAndRecords(int code, const MorphDesc& morph) {
    TagWriter arrays;
    WriteArrays(arrays, code, morph.styles);
    const int fillBits = FillBitsOf(morph.styles), lineBits = LineBitsOf(morph.styles);
    std::vector<uint8_t> start;
    start.push_back(static_cast<uint8_t>((fillBits & 0xf) << 4 | (lineBits & 0xf)));
    Records(start, code, morph.startRecords, fillBits, lineBits, true);
    std::vector<uint8_t> end;
    end.push_back(static_cast<uint8_t>((fillBits & 0xf) << 4 | (lineBits & 0xf)));
    Records(end, code, morph.endRecords, fillBits, lineBits, true);

    TagWriter w;
    // The offset counts from the byte after this u32 to the end records' width byte: 20 bytes of
    // arrays and 12 of start records give 32.
    w.U32(morph.offsetOverride ? *morph.offsetOverride
                               : static_cast<uint32_t>(arrays.Size() + start.size()));
    w.Bytes(arrays.Data()).Bytes(start).Bytes(end);
    return w.Data();
}

TagWriter MorphBody(int code, uint16_t id, const RectDesc& startBounds, const RectDesc& endBounds,
                    const MorphDesc& morph, uint8_t flags) {
    TagWriter w;
    w.U16(id).Rect(startBounds).Rect(endBounds);
    if (code == 68 || code == 81 || code == 84) w.Rect(startBounds).Rect(endBounds);
    if (code == 84) w.U8(flags);
    w.Bytes(MorphStylesAndRecords(code, morph));
    return w;
}

}  // namespace tvx::builder
