// Tag bodies of the frame and definition tags that timelines read: placement records with clip actions,
// sprites, fonts with their glyph tables, and filter lists. Shapes stay opaque byte bodies.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "ShapeTags.h"
#include "TagWriter.h"

namespace tvx::builder {

// One clip-action record: the events it answers, the key code of a key-press record, its action bytes.
struct ClipActionDesc {
    uint32_t events = 0;
    uint8_t keyCode = 0;
    std::vector<uint8_t> actions;
};

// The clip actions of a place record: reserved word, all-events word, the records, the end word. The
// event words are 16 bits before version 6 and 32 bits from version 6.
std::vector<uint8_t> ClipActionsBytes(int version, const std::vector<ClipActionDesc>& records);

// A filter list of a place 3 record, written from already encoded filter records (type byte included).
std::vector<uint8_t> FilterListBytes(const std::vector<std::vector<uint8_t>>& filters);
// A blur filter record (type 1): blur sizes 16.16, passes.
std::vector<uint8_t> BlurFilterBytes(uint32_t blurX, uint32_t blurY, uint8_t passes);
// A drop shadow record (type 0): colour bytes R, G, B, A; blur sizes, angle (radians) and distance 16.16;
// strength 8.8; the flag byte (inner 0x80, knockout 0x40, composite source 0x20, passes in bits 4-0).
std::vector<uint8_t> DropShadowFilterBytes(const uint8_t rgba[4], uint32_t blurX, uint32_t blurY, int32_t angle,
                                           int32_t distance, uint16_t strength, uint8_t flags);
// A gradient glow (4) or gradient bevel (7) record with n stops.
std::vector<uint8_t> GradientFilterBytes(uint8_t type, int stops);

// place 2 (26) and place 3 (70): each field is written only when present, the flags follow from them.
struct PlaceDesc {
    bool move = false;
    uint16_t depth = 0;
    std::optional<uint16_t> character;
    std::optional<MatrixDesc> matrix;
    std::optional<ColorTransformDesc> colorTransform;
    std::optional<uint16_t> ratio;
    std::optional<std::string> name;
    std::optional<uint16_t> clipDepth;
    std::optional<std::vector<uint8_t>> filters;  // place 3: FilterListBytes
    std::optional<uint8_t> blendMode;             // place 3
    std::optional<uint8_t> cacheAsBitmap;         // place 3
    std::optional<std::vector<uint8_t>> clipActions;
};
TagWriter Place2Body(const PlaceDesc& place, bool place3);
// place (4): id, depth, matrix, and a colour transform without alpha when given.
TagWriter PlaceBody(uint16_t character, uint16_t depth, const MatrixDesc& matrix,
                    const std::optional<ColorTransformDesc>& colorTransform = std::nullopt);

// Appends place 2 or place 3 to a movie.
void AddPlace(MovieBuilder& movie, const PlaceDesc& place, bool place3 = false);
void AddRemove2(MovieBuilder& movie, uint16_t depth);
// A shape of a code (2, 22, 32, 67, 80, 83) with the given bounds; codes 67, 80 and 83 carry edge bounds,
// 83 a flags byte. The styles and records are opaque bytes.
void AddShape(MovieBuilder& movie, int code, uint16_t id, const RectDesc& bounds, const RectDesc& edgeBounds = {},
              uint8_t flags = 0, const std::vector<uint8_t>& body = {0, 0, 0});
// A sprite whose tags and frame count are those of `tags` (MovieBuilder::BuildSpriteBody).
void AddSprite(MovieBuilder& movie, uint16_t id, const MovieBuilder& tags);

// A video stream definition (60): frame count, size in pixels, flags byte and codec id. The frames
// would follow as video frame tags of their own.
struct VideoStreamDesc {
    uint16_t id = 0;
    uint16_t frames = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t flags = 0;
    uint8_t codec = 2;
};
void AddVideoStream(MovieBuilder& movie, const VideoStreamDesc& video);

// font 2 (48) / font 3 (75) with a glyph table.
struct FontDesc {
    int code = 48;
    uint16_t id = 0;
    uint8_t flags = 0;  // layout 0x80, ShiftJIS 0x40, small 0x20, ANSI 0x10, wide offsets 0x08, wide codes 0x04,
                        // italic 0x02, bold 0x01
    uint8_t language = 1;
    std::string name;
    std::vector<uint16_t> codes;                     // one per glyph
    std::vector<std::vector<uint8_t>> glyphShapes;   // one per glyph (opaque); empty shapes when missing
    int16_t ascent = 0, descent = 0, leading = 0;    // layout only
    std::vector<int16_t> advances;                   // layout only, one per glyph
    std::vector<RectDesc> bounds;                    // layout only, one per glyph
    struct Kerning {
        uint16_t code1, code2;
        int16_t adjustment;
    };
    std::vector<Kerning> kerning;  // layout only
};
TagWriter FontBody(const FontDesc& font);

// font (10): the offset table and the glyph shapes (opaque; empty shapes for missing entries).
TagWriter FirstFontBody(uint16_t id, const std::vector<std::vector<uint8_t>>& glyphShapes);

// font info (13) or font info 2 (62, with a language byte): the name, the flags byte (0x01 wide codes,
// 0x02 bold, 0x04 italic, high nibble language bits) and one code per glyph.
struct FontInfoDesc {
    int code = 13;
    uint16_t fontId = 0;
    std::string name;
    uint8_t flags = 0;
    uint8_t language = 1;  // font info 2 only
    std::vector<uint16_t> codes;
};
TagWriter FontInfoBody(const FontInfoDesc& info);

// static text (11) or static text 2 (33, colours with alpha): the text matrix, the index and advance
// widths, then the records, each writing only the fields it has.
struct StaticTextRecord {
    std::optional<uint16_t> font;  // with its height
    uint16_t height = 0;
    std::optional<Rgba> color;
    std::optional<int16_t> x, y;
    std::vector<std::pair<uint32_t, int32_t>> glyphs;  // glyph index, advance
};
struct StaticTextDesc {
    int code = 11;
    uint16_t id = 0;
    RectDesc bounds;
    MatrixDesc matrix;
    uint8_t glyphBits = 8, advanceBits = 16;
    std::vector<StaticTextRecord> records;
};
TagWriter StaticTextBody(const StaticTextDesc& text);

// edit text (37): the optional fields are written as the flag bits ask (font 0x0001, colour 0x0004,
// maximum length 0x0002, layout 0x2000, initial text 0x0080).
struct EditTextFields {
    uint16_t id = 0;
    RectDesc bounds;
    uint16_t flags = 0;
    uint16_t fontId = 0;
    uint16_t height = 240;
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    uint16_t maxLength = 0;
    uint8_t align = 0;
    uint16_t leftMargin = 0, rightMargin = 0;
    int16_t indent = 0, leading = 0;
    std::string variable;
    std::string text;
};
TagWriter EditTextBody(const EditTextFields& field);

// A font of same-width glyphs for layout tests: one glyph per code, every advance `advance` em units,
// the given ascent and descent, no outlines.
FontDesc FixedAdvanceFont(uint16_t id, std::string name, const std::vector<uint16_t>& codes, int16_t advance,
                          int16_t ascent, int16_t descent, int code = 48);

// font alignment zones (73): per glyph the zone data (u32 each) and the mask.
struct AlignZoneDesc {
    std::vector<uint32_t> zones;
    uint8_t mask = 0;
};
TagWriter FontAlignmentZonesBody(uint16_t fontId, uint8_t thicknessHint, const std::vector<AlignZoneDesc>& glyphs);

}  // namespace tvx::builder
