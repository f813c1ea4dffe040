// Shape and morph-shape tag bodies for the movie builder: fill and line style arrays, style
// changes with new style tables, straight and curved edges.
//
//   ShapeDesc shape;
//   shape.fills = {FillStyleDesc::Solid({255, 0, 0})};
//   shape.records = Polygon({{0, 0}, {2000, 0}, {2000, 1000}}, 1);  // twips, fill style 1 on the left
//   movie.AddTag(kTagShape3, ShapeBody(32, 1, bounds, shape));
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "MovieBuilder.h"
#include "TagWriter.h"

namespace tvx::builder {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct GradientStop {
    uint8_t ratio = 0;
    Rgba color;
};

// One fill style. For morphs the end* members give the end shape's values.
struct FillStyleDesc {
    uint8_t type = 0x00;  // 0 solid, 0x10/0x12/0x13 gradients, 0x40..0x43 bitmaps
    Rgba color;
    MatrixDesc matrix;      // gradient or bitmap
    uint8_t spread = 0;     // bits 7-6 of the gradient header
    uint8_t interpolation = 0;  // bits 5-4
    std::vector<GradientStop> stops;
    int16_t focalPoint = 0;
    uint16_t bitmapId = 0;
    Rgba endColor;
    MatrixDesc endMatrix;
    std::vector<GradientStop> endStops;
    int16_t endFocalPoint = 0;

    static FillStyleDesc Solid(Rgba c) {
        FillStyleDesc f;
        f.color = c;
        f.endColor = c;
        return f;
    }
    // A gradient: type 0x10 linear, 0x12 radial, 0x13 focal; the matrix maps the square
    // -16384..16384 onto the shape (twips).
    static FillStyleDesc Gradient(uint8_t type, const MatrixDesc& m, std::vector<GradientStop> stops,
                                  uint8_t spread = 0, int16_t focal = 0) {
        FillStyleDesc f;
        f.type = type;
        f.matrix = m;
        f.endMatrix = m;
        f.stops = stops;
        f.endStops = stops;
        f.spread = spread;
        f.focalPoint = focal;
        f.endFocalPoint = focal;
        return f;
    }
    // A bitmap: type 0x40 repeating, 0x41 clipped, 0x42 and 0x43 the same never smoothed; the
    // matrix maps bitmap pixels to twips (scale 20 draws one pixel per pixel).
    static FillStyleDesc Bitmap(uint8_t type, uint16_t id, const MatrixDesc& m) {
        FillStyleDesc f;
        f.type = type;
        f.bitmapId = id;
        f.matrix = m;
        f.endMatrix = m;
        return f;
    }
    static FillStyleDesc Morph(Rgba start, Rgba end) {
        FillStyleDesc f;
        f.color = start;
        f.endColor = end;
        return f;
    }
};

struct LineStyleDesc {
    uint16_t width = 20;
    uint16_t endWidth = 20;  // morphs
    Rgba color;
    Rgba endColor;           // morphs
    uint16_t flags = 0;      // extended forms: the flag word (one-byte form: low byte)
    uint16_t miterLimit = 0x300;  // written for miter joins
    std::optional<FillStyleDesc> fill;  // extended forms with the has-fill flag
};

struct StyleTables {
    std::vector<FillStyleDesc> fills;
    std::vector<LineStyleDesc> lines;
    // Written as 0xff and a u16 even when the count is small.
    bool extendedFillCount = false;
    bool extendedLineCount = false;
    int fillBits = -1, lineBits = -1;  // -1: the smallest that holds the counts
};

// One shape record. Edges are relative to the pen (twips); style changes name what they set.
struct ShapeRecord {
    enum Kind : uint8_t { kStyle, kLine, kCurve, kEnd } kind = kEnd;
    std::optional<std::pair<int32_t, int32_t>> moveTo;
    std::optional<uint32_t> fill0, fill1, line;
    std::optional<StyleTables> newStyles;
    int32_t dx = 0, dy = 0;    // line: the delta; curve: the anchor delta
    int32_t cdx = 0, cdy = 0;  // curve: the control delta
    int bits = -1;  // field width override (edge: n + 2; move: n)

    static ShapeRecord Move(int32_t x, int32_t y) {
        ShapeRecord r;
        r.kind = kStyle;
        r.moveTo = {x, y};
        return r;
    }
    static ShapeRecord Line(int32_t dx, int32_t dy) {
        ShapeRecord r;
        r.kind = kLine;
        r.dx = dx, r.dy = dy;
        return r;
    }
    static ShapeRecord Curve(int32_t cdx, int32_t cdy, int32_t adx, int32_t ady) {
        ShapeRecord r;
        r.kind = kCurve;
        r.cdx = cdx, r.cdy = cdy, r.dx = adx, r.dy = ady;
        return r;
    }
    static ShapeRecord Styles(std::optional<uint32_t> fill0, std::optional<uint32_t> fill1,
                              std::optional<uint32_t> line = std::nullopt) {
        ShapeRecord r;
        r.kind = kStyle;
        r.fill0 = fill0, r.fill1 = fill1, r.line = line;
        return r;
    }
    static ShapeRecord End() { return ShapeRecord(); }
};

struct ShapeDesc {
    StyleTables styles;
    std::vector<ShapeRecord> records;  // an end record is added unless endRecord is false
    bool endRecord = true;
    // Pads the last byte with one bits, so that the padding cannot read as an end record.
    bool padWithOnes = false;
};

// A closed polygon of absolute twip points: a move to the first (selecting fill0, and line when not 0),
// then straight edges back to it.
std::vector<ShapeRecord> PolygonRecords(const std::vector<std::pair<int32_t, int32_t>>& points, uint32_t fill0,
                                        uint32_t line = 0);

// The style arrays (FILLSTYLEARRAY, LINESTYLEARRAY) and the bit-width byte of a shape tag code.
std::vector<uint8_t> StyleArrayBytes(int code, const StyleTables& styles);
// The record bit stream (byte-padded at its end).
std::vector<uint8_t> ShapeRecordBytes(int code, const std::vector<ShapeRecord>& records, int fillBits, int lineBits,
                                      bool endRecord = true, bool padWithOnes = false);
// Styles and records of a shape, as they follow the tag's header.
std::vector<uint8_t> ShapeStylesAndRecords(int code, const ShapeDesc& shape);
// A whole shape tag body of a code (2, 22, 32, 67, 80, 83).
TagWriter ShapeBody(int code, uint16_t id, const RectDesc& bounds, const ShapeDesc& shape,
                    const RectDesc& edgeBounds = {}, uint8_t flags = 0);

// A morph shape (codes 46, 68, 81, 84): start styles with end values, start and end records.
struct MorphDesc {
    StyleTables styles;
    std::vector<ShapeRecord> startRecords;
    std::vector<ShapeRecord> endRecords;
    std::optional<uint32_t> offsetOverride;  // the u32 to the end records, for broken fixtures
};
// The part after the header: offset, morph style arrays, start records, end records.
std::vector<uint8_t> MorphStylesAndRecords(int code, const MorphDesc& morph);
TagWriter MorphBody(int code, uint16_t id, const RectDesc& startBounds, const RectDesc& endBounds,
                    const MorphDesc& morph, uint8_t flags = 0);

}  // namespace tvx::builder
