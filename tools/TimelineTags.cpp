/*
 * Builds the bodies of placement, shape, sprite, video, text and font tags from plain
 * descriptions. Most functions fill a TagWriter in the order the format fixes, with flags deciding
 * which optional fields appear. The Add functions also append the result to a MovieBuilder.
 * ClipActionsBytes and FilterListBytes produce byte runs that are put into a PlaceDesc and copied
 * unchanged by Place2Body.
 */
#include "TimelineTags.h"

namespace tvx::builder {

std::vector<uint8_t> ClipActionsBytes(int version, const std::vector<ClipActionDesc>& records) {
    TagWriter w;
    // Writes each event word at the version's width, so the summary, the records and the end word
    // always agree.
    auto events = [&](uint32_t v) {
        if (version >= 6) {
            w.U32(v);
        } else {
            w.U16(v);
        }
    };
    uint32_t all = 0;
    for (const ClipActionDesc& r : records) all |= r.events;
    w.U16(0);
    events(all);
    for (const ClipActionDesc& r : records) {
        events(r.events);
        bool key = (r.events & 0x20000) != 0;
        // The size covers the key code byte as well as the actions: 10 action bytes with a key
        // code are stored as 11.
        w.U32(static_cast<uint32_t>(r.actions.size() + (key ? 1 : 0)));
        if (key) w.U8(r.keyCode);
        w.Bytes(r.actions);
    }
    // A zero event word ends the list, so a record must have at least one event set or it would
    // read as the end.
    events(0);
    return w.Data();
}

std::vector<uint8_t> FilterListBytes(const std::vector<std::vector<uint8_t>>& filters) {
    TagWriter w;
    w.U8(static_cast<uint32_t>(filters.size()));
    for (const auto& f : filters) w.Bytes(f);
    return w.Data();
}

std::vector<uint8_t> BlurFilterBytes(uint32_t blurX, uint32_t blurY, uint8_t passes) {
    TagWriter w;
    // The pass count sits in the upper five bits, so 2 passes become 0x10 and 31 is the highest
    // count that fits.
    w.U8(1).U32(blurX).U32(blurY).U8(static_cast<uint32_t>(passes) << 3);
    return w.Data();
}

std::vector<uint8_t> DropShadowFilterBytes(const uint8_t rgba[4], uint32_t blurX, uint32_t blurY, int32_t angle,
                                           int32_t distance, uint16_t strength, uint8_t flags) {
    TagWriter w;
    w.U8(0).Rgba(rgba[0], rgba[1], rgba[2], rgba[3]).U32(blurX).U32(blurY);
    w.U32(static_cast<uint32_t>(angle)).U32(static_cast<uint32_t>(distance)).U16(strength).U8(flags);
    return w.Data();
}

std::vector<uint8_t> GradientFilterBytes(uint8_t type, int stops) {
    TagWriter w;
    w.U8(type).U8(static_cast<uint32_t>(stops));
    for (int i = 0; i < stops; ++i) w.Rgba(static_cast<uint8_t>(i), 0, 0, 255);
    // Spreads the ratios evenly from 0 to 255, so 3 stops give 0, 127 and 255. A single stop
    // divides by 1 instead of 0 and gets ratio 0. All colours come before all ratios.
    for (int i = 0; i < stops; ++i) w.U8(static_cast<uint32_t>(i * 255 / (stops > 1 ? stops - 1 : 1)));
    w.U32(0x40000).U32(0x40000).U32(0).U32(0).U16(0x100).U8(0x21);
    return w.Data();
}

TagWriter Place2Body(const PlaceDesc& p, bool place3) {
    // Each bit mirrors whether the field is present, and the fields below follow the format's own
    // order. A move with only a matrix gives flags 0x05.
    uint32_t flags = (p.move ? 0x01 : 0) | (p.character ? 0x02 : 0) | (p.matrix ? 0x04 : 0) |
                     (p.colorTransform ? 0x08 : 0) | (p.ratio ? 0x10 : 0) | (p.name ? 0x20 : 0) |
                     (p.clipDepth ? 0x40 : 0) | (p.clipActions ? 0x80 : 0);
    uint32_t flags2 = (p.filters ? 0x01 : 0) | (p.blendMode ? 0x02 : 0) | (p.cacheAsBitmap ? 0x04 : 0);
    TagWriter w;
    w.U8(flags);
    // The second flag byte exists only in place 3; for place 2 the filters, blend mode and bitmap
    // cache are left out even when set.
    if (place3) w.U8(flags2);
    w.U16(p.depth);
    if (p.character) w.U16(*p.character);
    if (p.matrix) w.Matrix(*p.matrix);
    if (p.colorTransform) w.ColorTransform(*p.colorTransform, true);
    if (p.ratio) w.U16(*p.ratio);
    if (p.name) w.String(*p.name);
    if (p.clipDepth) w.U16(*p.clipDepth);
    if (place3 && p.filters) w.Bytes(*p.filters);
    if (place3 && p.blendMode) w.U8(*p.blendMode);
    if (place3 && p.cacheAsBitmap) w.U8(*p.cacheAsBitmap);
    // Clip actions come last and are copied as they are, so they must already be encoded for the
    // movie's version.
    if (p.clipActions) w.Bytes(*p.clipActions);
    return w;
}

TagWriter PlaceBody(uint16_t character, uint16_t depth, const MatrixDesc& matrix,
                    const std::optional<ColorTransformDesc>& colorTransform) {
    TagWriter w;
    // There is no flag byte, so nothing in the body announces the optional colour transform that
    // may follow.
    w.U16(character).U16(depth).Matrix(matrix);
    if (colorTransform) w.ColorTransform(*colorTransform, false);
    return w;
}

void AddPlace(MovieBuilder& movie, const PlaceDesc& place, bool place3) {
    movie.AddTag(place3 ? tvx::kTagPlace3 : tvx::kTagPlace2, Place2Body(place, place3));
}

void AddRemove2(MovieBuilder& movie, uint16_t depth) {
    // The temporary writer lives until the end of the full expression, so the reference returned
    // by U16 stays valid during the call.
    movie.AddTag(tvx::kTagRemove2, TagWriter().U16(depth));
}

void AddShape(MovieBuilder& movie, int code, uint16_t id, const RectDesc& bounds, const RectDesc& edgeBounds,
              uint8_t flags, const std::vector<uint8_t>& body) {
    TagWriter w;
    w.U16(id).Rect(bounds);
    // For the other codes edgeBounds is ignored, and so is flags for every code but 83.
    if (code == 67 || code == 80 || code == 83) w.Rect(edgeBounds);
    if (code == 83) w.U8(flags);
    w.Bytes(body);
    movie.AddTag(code, w);
}

void AddSprite(MovieBuilder& movie, uint16_t id, const MovieBuilder& tags) {
    movie.AddTag(tvx::kTagSpriteDefinition, tags.BuildSpriteBody(id));
}

void AddVideoStream(MovieBuilder& movie, const VideoStreamDesc& video) {
    TagWriter w;
    w.U16(video.id).U16(video.frames).U16(video.width).U16(video.height).U8(video.flags).U8(video.codec);
    movie.AddTag(tvx::kTagVideoStreamDefinition, w.Data());
}

TagWriter EditTextBody(const EditTextFields& e) {
    TagWriter w;
    w.U16(e.id).Rect(e.bounds).U16(e.flags);
    // The caller's flags alone decide what is written; filling in a field without its bit has no
    // effect. The fields do not follow bit order: colour (0x0004) comes before maximum length
    // (0x0002).
    if (e.flags & 0x0001) w.U16(e.fontId).U16(e.height);
    if (e.flags & 0x0004) w.Rgba(e.red, e.green, e.blue, e.alpha);
    if (e.flags & 0x0002) w.U16(e.maxLength);
    if (e.flags & 0x2000) w.U8(e.align).U16(e.leftMargin).U16(e.rightMargin).S16(e.indent).S16(e.leading);
    // Always written, so an empty variable name still takes its terminating zero byte.
    w.String(e.variable);
    if (e.flags & 0x0080) w.String(e.text);
    return w;
}

FontDesc FixedAdvanceFont(uint16_t id, std::string name, const std::vector<uint16_t>& codes, int16_t advance,
                          int16_t ascent, int16_t descent, int code) {
    FontDesc f;
    f.code = code;
    f.id = id;
    f.flags = 0x80 | 0x04;  // layout, 16-bit codes
    f.name = std::move(name);
    f.codes = codes;
    f.ascent = ascent;
    f.descent = descent;
    f.advances.assign(codes.size(), advance);
    // y grows downwards, so the ascent is negated: ascent 800 and descent 200 give a box from -800
    // to 200. glyphShapes stays empty and FontBody fills in blank shapes.
    f.bounds.assign(codes.size(), RectDesc{0, advance, -ascent, descent});
    return f;
}

TagWriter FirstFontBody(uint16_t id, const std::vector<std::vector<uint8_t>>& glyphShapes) {
    TagWriter w;
    w.U16(id);
    // Offsets count from the start of the table, which takes 2 bytes per glyph. An empty shape
    // followed by a 5-byte one gives offsets 4 and 6. The 2 added for an empty shape must match
    // the filler bytes written below.
    size_t at = 2 * glyphShapes.size();
    for (const auto& shape : glyphShapes) {
        w.U16(static_cast<uint32_t>(at));
        at += shape.empty() ? 2 : shape.size();
    }
    for (const auto& shape : glyphShapes) w.Bytes(shape.empty() ? std::vector<uint8_t>{0x10, 0x00} : shape);
    return w;
}

TagWriter FontInfoBody(const FontInfoDesc& info) {
    TagWriter w;
    // The name is stored with a one-byte length and no terminator, so it can be at most 255 bytes
    // long.
    w.U16(info.fontId).U8(static_cast<uint32_t>(info.name.size()));
    w.Bytes(info.name.data(), info.name.size());
    w.U8(info.flags);
    if (info.code == 62) w.U8(info.language);
    for (uint16_t c : info.codes) {
        if (info.flags & 0x01) {
            w.U16(c);
        } else {
            w.U8(c);
        }
    }
    return w;
}

TagWriter StaticTextBody(const StaticTextDesc& t) {
    TagWriter w;
    w.U16(t.id).Rect(t.bounds).Matrix(t.matrix);
    w.U8(t.glyphBits).U8(t.advanceBits);
    for (const StaticTextRecord& r : t.records) {
        // Bit 0x80 is set in every record, which keeps a record from being mistaken for the zero
        // byte that ends the list.
        const uint32_t flags = 0x80 | (r.font ? 0x08 : 0) | (r.color ? 0x04 : 0) | (r.x ? 0x01 : 0) | (r.y ? 0x02 : 0);
        w.U8(flags);
        if (r.font) w.U16(*r.font);
        if (r.color) {
            w.U8(r.color->r).U8(r.color->g).U8(r.color->b);
            if (t.code == 33) w.U8(r.color->a);
        }
        if (r.x) w.S16(*r.x);
        if (r.y) w.S16(*r.y);
        // The height belongs to the font but is written after the colour and offsets, so it cannot
        // move up beside the font id.
        if (r.font) w.U16(r.height);
        w.U8(static_cast<uint32_t>(r.glyphs.size()));
        // Declared inside the loop so that it is flushed after each record; the next flags byte
        // must start on a byte boundary. Glyphs within a record are packed without padding.
        BitWriter bits = w.Bits();
        for (auto [index, advance] : r.glyphs) {
            bits.WriteUBits(index, t.glyphBits);
            bits.WriteSBits(advance, t.advanceBits);
        }
    }
    w.U8(0);
    return w;
}

TagWriter FontBody(const FontDesc& f) {
    const bool wideOffsets = (f.flags & 0x08) != 0;
    const bool wideCodes = (f.flags & 0x04) != 0;
    const size_t glyphs = f.codes.size();
    TagWriter w;
    w.U16(f.id).U8(f.flags).U8(f.language).U8(static_cast<uint32_t>(f.name.size()));
    w.Bytes(f.name.data(), f.name.size());
    w.U16(static_cast<uint32_t>(glyphs));
    // Offset table (glyph offsets then the code-table offset), measured from the table's start.
    const size_t entry = wideOffsets ? 4 : 2;
    std::vector<size_t> offsets;
    // The table has one entry more than there are glyphs. Two glyphs with 16-bit offsets and
    // 2-byte shapes give 6, 8 and 10, where 10 is the start of the code table.
    size_t at = entry * (glyphs + 1);
    TagWriter shapes;
    for (size_t i = 0; i < glyphs; ++i) {
        offsets.push_back(at);
        // codes sets the glyph count: glyphs past the end of glyphShapes get a blank shape, and
        // surplus shapes are ignored.
        std::vector<uint8_t> shape = i < f.glyphShapes.size() ? f.glyphShapes[i] : std::vector<uint8_t>{0x10, 0x00};
        shapes.Bytes(shape);
        at += shape.size();
    }
    offsets.push_back(at);
    for (size_t o : offsets) {
        if (wideOffsets) {
            w.U32(static_cast<uint32_t>(o));
        } else {
            w.U16(static_cast<uint32_t>(o));
        }
    }
    w.Bytes(shapes.Data());
    for (uint16_t c : f.codes) {
        if (wideCodes) {
            w.U16(c);
        } else {
            w.U8(c);
        }
    }
    if (f.flags & 0x80) {
        w.S16(f.ascent).S16(f.descent).S16(f.leading);
        // Short advance or bounds lists are filled up with zeros, because the reader expects one
        // entry of each per glyph.
        for (size_t i = 0; i < glyphs; ++i) w.S16(i < f.advances.size() ? f.advances[i] : 0);
        for (size_t i = 0; i < glyphs; ++i) w.Rect(i < f.bounds.size() ? f.bounds[i] : RectDesc{});
        w.U16(static_cast<uint32_t>(f.kerning.size()));
        for (const auto& k : f.kerning) {
            // Kerning pairs use the same code width as the code table.
            if (wideCodes) {
                w.U16(k.code1).U16(k.code2);
            } else {
                w.U8(k.code1).U8(k.code2);
            }
            w.S16(k.adjustment);
        }
    }
    return w;
}

TagWriter FontAlignmentZonesBody(uint16_t fontId, uint8_t thicknessHint, const std::vector<AlignZoneDesc>& glyphs) {
    TagWriter w;
    // The hint fills the top two bits, so it ranges from 0 to 3, and 1 is stored as 0x40. No glyph
    // count is written, so the entries must follow the font's glyphs one for one.
    w.U16(fontId).U8(static_cast<uint32_t>(thicknessHint) << 6);
    for (const AlignZoneDesc& g : glyphs) {
        w.U8(static_cast<uint32_t>(g.zones.size()));
        for (uint32_t z : g.zones) w.U32(z);
        w.U8(g.mask);
    }
    return w;
}

}  // namespace tvx::builder
