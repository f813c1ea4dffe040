// Walking the glyphs of static text, its selection marks, hit testing, run information and extraction.
#include "text/StaticText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "render/ShapeBuilder.h"
#include "script/ScriptObject.h"
#include "sys/CodePageConverter.h"

namespace tvx {

namespace {

constexpr int32_t kShiftJisCodePage = 932;

// A reader over the character's definition from its text matrix on; nothing past it is read.
void StartReader(const CharacterRecord* c, TagReader* r) {
    // Without an owner movie the definition is read as version 8, the same fallback ExtractText
    // uses.
    const MovieStream* movie = c->ownerMovie;
    r->Init(c->DefinitionBytes(), 0, movie ? movie->GetVersion() : 8, 0x7FFFFFFF, int32_t(c->definitionLength));
}

// The id is cut to 16 bits. The result is null without a movie, for an unknown id and for a
// character that is not a font, so a non-null result can be used as font data.
const CharacterRecord* FontOf(const CharacterRecord* text, uint32_t id) {
    MovieStream* movie = text->ownerMovie;
    const CharacterRecord* found = movie ? movie->FindCharacter(uint16_t(id)) : nullptr;
    return found && found->kind == kCharFont ? found : nullptr;
}

// One text record as the walks see it.
struct TextRecordInfo {
    // One instance lives through a whole walk: a record whose flag bit is clear leaves the field
    // at the previous record's value. Bit 0x01 is x, 0x02 y, 0x04 the color, and 0x08 both font
    // and height.
    uint32_t flags;
    int32_t x, y, height;
    uint32_t glyphCount;
};

// Reads a record's header; false at the end of the records.
bool ReadRecordHeader(TagReader* r, const CharacterRecord* c, const CharacterRecord** font, uint32_t* color,
                      TextRecordInfo* info) {
    // The glyph entries before this header are bit-packed while the header starts on a whole byte.
    // The bit state must be dropped first, or the end test and the reads below would use the wrong
    // position.
    r->UnreadWholeBytes();
    r->ResetBits();
    if (r->position >= int32_t(c->definitionLength)) return false;
    info->flags = r->ReadU8();
    if (info->flags == 0) return false;
    // The reads must keep the stream's order: the font id comes first, but its height comes only
    // after the color and offsets, though one flag covers both. An id that is no font sets the
    // font to null instead of keeping the previous one.
    if (info->flags & 0x08) *font = FontOf(c, r->ReadU16());
    if (info->flags & 0x04) r->ReadPackedRgba(color, c->tag == kTagStaticText2);
    if (info->flags & 0x01) info->x = r->ReadS16();
    if (info->flags & 0x02) info->y = r->ReadS16();
    if (info->flags & 0x08) info->height = int32_t(r->ReadU16());
    info->glyphCount = r->ReadU8();
    r->ResetBits();
    return true;
}

// DefineFont3 shapes are twenty times finer than those of the earlier forms, hence 20 x 1024. A
// missing font counts as 1024, which keeps divisions by the result possible.
int32_t EmOf(const CharacterRecord* font) { return font && font->tag == kTagFont3 ? 20480 : 1024; }

// Extent of the points of a glyph's shape records, em units.
bool OutlineBox(const uint8_t* data, int32_t length, Rect* out) {
    TagReader r;
    r.Init(data, 0, 8, 0x7FFFFFFF, length);
    const int fillBits = int(r.ReadUBits(4)), lineBits = int(r.ReadUBits(4));
    int32_t x = 0, y = 0;
    bool any = false;
    Rect box;
    box.SetEmpty();
    auto add = [&](int32_t px, int32_t py) {
        if (!any) {
            // The first point replaces the box instead of being joined to it, so the origin counts
            // only if the outline really visits it.
            box = Rect{px, px, py, py};
            any = true;
        } else {
            box.xmin = std::min(box.xmin, px), box.xmax = std::max(box.xmax, px);
            box.ymin = std::min(box.ymin, py), box.ymax = std::max(box.ymax, py);
        }
    };
    // The walk ends at the end record, at the end of the data or after 1 << 20 records, whichever
    // comes first.
    for (int32_t guard = 0; guard < 1 << 20 && r.position < length; ++guard) {
        if (!r.ReadBit()) {
            const uint32_t f = r.ReadUBits(5);
            if (f == 0) break;
            if (f & 0x01) {
                const int n = int(r.ReadUBits(5));
                // A move is absolute from the glyph's origin, unlike the edges below, which add to
                // the current point.
                x = r.ReadSBits(n), y = r.ReadSBits(n);
                add(x, y);
            }
            // The style indexes do not matter for the extent, but their bits must be consumed or
            // every later record would be read out of step.
            if (f & 0x02) r.ReadUBits(fillBits);
            if (f & 0x04) r.ReadUBits(fillBits);
            if (f & 0x08) r.ReadUBits(lineBits);
            // Glyphs have no style tables; new styles end the outline.
            if (f & 0x10) break;
            continue;
        }
        const bool straight = r.ReadBit();
        // The width is stored less two: a stored 3 means that each delta takes 5 bits.
        const int n = int(r.ReadUBits(4)) + 2;
        if (straight) {
            if (r.ReadBit()) {
                x += r.ReadSBits(n), y += r.ReadSBits(n);
            } else if (r.ReadBit()) {
                y += r.ReadSBits(n);
            } else {
                x += r.ReadSBits(n);
            }
            add(x, y);
        } else {
            // The control point is added as well, so the box can be larger than the curve. From
            // (0, 0) over control (100, 200) to (200, 0) it reaches y = 200, though the curve
            // itself peaks at 100.
            x += r.ReadSBits(n), y += r.ReadSBits(n);
            add(x, y);
            x += r.ReadSBits(n), y += r.ReadSBits(n);
            add(x, y);
        }
    }
    if (!any) return false;
    *out = box;
    return true;
}

}  // namespace

namespace StaticText {

bool IsStaticText(const DisplayObject* instance) {
    return instance && instance->character && instance->character->kind == kCharStaticText &&
           instance->character->DefinitionBytes();
}

// Three sources are tried in turn: the bounds in the font's layout data, the boxes kept from
// earlier measurements, and the outline itself. False means the glyph has no usable box, and
// callers then pass over it or leave its box out.
bool GlyphBox(const CharacterRecord* font, uint32_t glyph, Rect* out) {
    if (!font) return false;
    const FontData& f = font->type.font;
    // Only the later font forms carry a glyph count; the first form's comes from its offset table, which
    // the outline lookup below bounds.
    if (font->tag != kTagFont && glyph >= f.glyphCount) return false;
    // An empty stored box is not taken as the answer; such a glyph goes on to be measured from its
    // outline.
    if (glyph < f.glyphCount && (f.fontFlags & FontData::kHasLayout) && f.glyphBounds && !f.glyphBounds[glyph].IsEmpty()) {
        *out = f.glyphBounds[glyph];
        return true;
    }
    auto measure = [&](Rect* box) {
        const uint8_t* outline = nullptr;
        int32_t length = 0;
        return FindGlyphOutline(font, glyph, &outline, &length) == GlyphOutlineKind::kOutline &&
               OutlineBox(outline, length, box);
    };
    if (f.outlineBoxes == nullptr) {
        // As many entries as the offset table can hold glyphs; a glyph past them is measured each time.
        const uint8_t* table = font->DefinitionBytes();
        // In the first font form the offset table begins the data, so its first entry is also the
        // table's size: a first offset of 20 means ten two-byte entries, hence ten glyphs.
        uint32_t glyphs = table == nullptr ? 0 : font->tag == kTagFont ? f.OffsetEntry(table, 0) / 2 : f.glyphCount;
        // An offset takes at least two bytes, so the data's length limits the count. A false count
        // in the font thus cannot ask for an array far beyond what the data could describe.
        glyphs = std::min(glyphs, f.dataLength / 2);
        if (glyphs > 0) {
            f.outlineBoxes = static_cast<GlyphOutlineBox*>(AllocateMemory(sizeof(GlyphOutlineBox) * glyphs));
            // If the allocation fails, the pointer stays null: glyphs are then measured directly,
            // and a later call tries the allocation again.
            if (f.outlineBoxes != nullptr) {
                for (uint32_t i = 0; i < glyphs; ++i) new (&f.outlineBoxes[i]) GlyphOutlineBox{};
                f.outlineBoxCount = glyphs;
            }
        }
    }
    if (glyph >= f.outlineBoxCount) return measure(out);
    GlyphOutlineBox& kept = f.outlineBoxes[glyph];
    // State 0 is not yet measured, 1 has a box and 2 has none. Keeping the failure too means that
    // an outline without points is parsed once, not at each hit test.
    if (kept.state == 0) kept.state = measure(&kept.box) ? 1 : 2;
    if (kept.state != 1) return false;
    *out = kept.box;
    return true;
}

// Calls back once per glyph in stream order, with the glyph's matrix into the caller's space.
// False means either that the instance is no static text or that the callback stopped the walk;
// true means the records were walked to their end.
bool ForEachGlyph(DisplayObject* instance, const TransformMatrix* matrix, StaticGlyphCallback callback,
                  void* context) {
    if (!IsStaticText(instance)) return false;
    const CharacterRecord* c = instance->character;
    CorePlayer* player = instance->GetPlayer();
    const bool floats = player && player->IsVersion8OrLater();
    TagReader r;
    StartReader(c, &r);
    // Without a matrix the instance's own is used, so glyphs come out in the coordinates of its
    // parent. The text's matrix is applied first and the outer one after it.
    TransformMatrix text, outer = matrix ? *matrix : instance->matrix, toCaller;
    r.ReadMatrix(&text);
    TransformMatrix::Concat(&text, &outer, &toCaller);
    const TextSelection* selection = instance->props->textSelection;
    const bool useMarks = selection && selection->selectedCount > 0 && selection->flags;
    const int glyphBits = int(r.ReadU8()), advanceBits = int(r.ReadU8());
    StaticGlyph g{};
    g.instance = instance;
    // Opaque black holds until a record brings a color; after that the last color read stays in
    // force for the records that have none.
    g.color = 0xFF000000u;
    TransformMatrix local;
    if (floats) local.SetFloatIdentity();
    else local.SetFixedIdentity();
    TextRecordInfo info{0, 0, 0, 0, 0};
    const CharacterRecord* font = nullptr;
    int32_t charIndex = 0;
    while (ReadRecordHeader(&r, c, &font, &g.color, &info)) {
        // An offset in the record places the pen absolutely. Without one, the text goes on from
        // where the previous record's advances left the pen.
        if (info.flags & 0x01) local.tx = info.x;
        if (info.flags & 0x02) local.ty = info.y;
        if ((info.flags & 0x08) && font) {
            // A new scale keeps the pen where it is.
            const int32_t em = EmOf(font), penX = local.tx, penY = local.ty;
            if (floats) {
                local.SetFloatIdentity();
                local.a.real = local.d.real = float(info.height) / float(em);
            } else {
                local.SetFixedIdentity();
                // The fixed scale is in 1/65536: with an em of 1024 and a height of 240 it is 64 x
                // 240 = 15360, that is 0.234375, the same as 240 / 1024 on the float path.
                local.a.fixed = local.d.fixed = (65536 / em) * info.height;
            }
            local.tx = penX, local.ty = penY;
        }
        g.font = font;
        g.height = info.height;
        for (uint32_t i = 0; i < info.glyphCount; ++i) {
            g.glyphIndex = r.ReadUBits(glyphBits);
            g.advance = r.ReadSBits(advanceBits);
            // The index is checked against the marks' own count, since they were made for a count
            // given by a caller and may be shorter than the text.
            g.selected = useMarks && uint32_t(charIndex) < selection->count && selection->flags[charIndex];
            g.charIndex = charIndex;
            g.indexInRecord = int32_t(i);
            // Concat works on copies, so local and toCaller reach the next glyph unchanged
            // whatever it does with its inputs.
            TransformMatrix placed = local, caller = toCaller;
            TransformMatrix::Concat(&placed, &caller, &g.matrix);
            if (!callback(g, context)) return false;
            // The advance is in text units, not em units, so it is added to the translation
            // without the record's scale. It comes after the callback because it places the next
            // glyph.
            local.tx += g.advance;
            ++charIndex;
        }
    }
    return true;
}

bool AddSelectedGlyphBounds(const StaticGlyph& glyph, void* context) {
    auto* ctx = static_cast<SelectedBoundsContext*>(context);
    Rect box;
    if (!glyph.selected || !GlyphBox(glyph.font, glyph.glyphIndex, &box)) return true;
    // The margin is added in the glyph's own units, before mapping, so it grows and shrinks with
    // the text.
    box.Inflate(kSelectionMargin);
    Rect mapped;
    glyph.matrix.TransformRect(box, &mapped);
    Rect::Union(ctx->bounds, mapped, &ctx->bounds);
    return true;
}

// The given matrix takes the place of the instance's own. The result is an empty rectangle without
// an instance, without marks or with nothing selected, and the glyph walk is then skipped.
Rect SelectedBounds(DisplayObject* instance, const TransformMatrix& matrix) {
    SelectedBoundsContext ctx;
    ctx.bounds.SetEmpty();
    const TextSelection* s = instance ? instance->props->textSelection : nullptr;
    if (s && s->selectedCount > 0) ForEachGlyph(instance, &matrix, AddSelectedGlyphBounds, &ctx);
    return ctx.bounds;
}

namespace {

struct HitContext {
    Point point;
    // Added to each index reported, so that a caller can number the characters of several texts in
    // one sequence.
    int32_t base;
    int32_t* nearest;
    // Read as well as written: it comes in with the best squared distance so far, so a caller can
    // carry it from one text to the next. When null, the search for the nearest glyph is skipped.
    int64_t* distance;
    int32_t found;
    bool floats;
};

// Returns false at the first glyph that contains the point, which ends the walk. Glyphs without a
// font or a box can be neither hit nor nearest.
bool HitGlyph(const StaticGlyph& glyph, void* context) {
    auto* ctx = static_cast<HitContext*>(context);
    Rect box;
    if (!glyph.font || !GlyphBox(glyph.font, glyph.glyphIndex, &box)) return true;
    if (ctx->distance) {
        Point centre{(box.xmin + box.xmax) / 2, (box.ymin + box.ymax) / 2}, mapped;
        glyph.matrix.TransformPoint(centre, &mapped);
        const int64_t dx = int64_t(mapped.x) - ctx->point.x, dy = int64_t(mapped.y) - ctx->point.y;
        // Glyphs whose centre is 32767 units or more away on either axis do not compete. The
        // largest possible sum is then 2 x 32766 x 32766 = 2147221512, still below 2^31.
        if (std::llabs(dx) < 32767 && std::llabs(dy) < 32767) {
            const int64_t d = dx * dx + dy * dy;
            // On equal distances the earlier glyph stays the nearest.
            if (d < *ctx->distance) {
                *ctx->distance = d;
                if (ctx->nearest) *ctx->nearest = ctx->base + glyph.charIndex;
            }
        }
    }
    // The point is taken back into the glyph's space instead of mapping the box out, so rotated or
    // skewed text is tested against its true shape and not against an upright rectangle around it.
    TransformMatrix inverse;
    TransformMatrix m = glyph.matrix;
    if (ctx->floats) m.ToFloatMode();
    TransformMatrix::Invert(m, &inverse, nullptr);
    Point local;
    inverse.TransformPoint(ctx->point, &local);
    if (local.x >= box.xmin && local.x <= box.xmax && local.y >= box.ymin && local.y <= box.ymax) {
        ctx->found = ctx->base + glyph.charIndex;
        return false;
    }
    return true;
}

}  // namespace

// The point is in the coordinates of the instance's parent, as no matrix is passed on. Returns
// base plus the character index, or -1 when no glyph contains the point; nearest and distance may
// still have been updated then.
int32_t HitTest(DisplayObject* instance, int32_t x, int32_t y, int32_t base, int32_t* nearest, int64_t* distance) {
    CorePlayer* player = instance ? instance->GetPlayer() : nullptr;
    HitContext ctx{Point{x, y}, base, nearest, distance, -1, player && player->IsVersion8OrLater()};
    ForEachGlyph(instance, nullptr, HitGlyph, &ctx);
    return ctx.found;
}

namespace {

// The members of one glyph's record, interned once per call rather than once per glyph.
const char* const kRunInfoNames[] = {"font",     "color",    "indexInRun", "height",   "matrix_a", "matrix_b",
                                     "matrix_c", "matrix_d", "matrix_tx",  "matrix_ty", "selected", "corner0x",
                                     "corner0y", "corner1x", "corner1y",   "corner2x", "corner2y", "corner3x",
                                     "corner3y"};
// The values index kRunInfoNames, so the two must keep the same order. The six matrix names run
// from kMatrixA = 4 to 9, which puts kSelected at 10 and the eight corner names from 11 on. The
// assertion below checks the number of names, not their order.
enum RunInfoName { kFont, kColor, kIndexInRun, kHeight, kMatrixA, kSelected = kMatrixA + 6, kCorner0x };
static_assert(kCorner0x + 8 == std::size(kRunInfoNames));

struct RunInfoContext {
    CorePlayer* player;
    ScriptObject* array;
    uint32_t from, to;
    int32_t version;
    ScriptValue names[std::size(kRunInfoNames)];  // on the caller's stack, where the collector looks
};

// The font's name as stored: DefineFont's from its info record, DefineFont2/3's from the definition.
void FontName(const CharacterRecord* font, char* out, size_t capacity) {
    out[0] = 0;
    if (!font) return;
    const FontData& f = font->type.font;
    const uint8_t* name = nullptr;
    uint32_t length = 0;
    if ((font->tag == kTagFont2 || font->tag == kTagFont3) && f.fontData && f.nameSpan >= 3) {
        // The span includes the three bytes in front of the name: a span of 8 is a name of 5 bytes
        // starting at offset 3.
        length = f.nameSpan - 3;
        name = f.fontData + 3;
    } else if (f.info) {
        length = f.info[0];
        name = f.info + 1;
    }
    if (!name) return;
    // A name too long for the buffer is cut, leaving one byte for the terminator.
    if (length >= capacity) length = uint32_t(capacity - 1);
    std::memcpy(out, name, length);
    out[length] = 0;
}

// Appends one object for each glyph from `from` to `to`, both included. It returns true in every
// case, so glyphs outside the range, or without memory for an object, are passed over and the walk
// goes on.
bool BuildTextRunInfo(const StaticGlyph& glyph, void* context) {
    auto* ctx = static_cast<RunInfoContext*>(context);
    const auto index = uint32_t(glyph.charIndex);
    if (index < ctx->from || index > ctx->to) return true;
    CorePlayer* player = ctx->player;
    ScriptValue holder;
    holder.ReplaceWithNewObject(player);
    ScriptObject* o = holder.GetObjectPointer();
    if (!o) return true;
    player->InheritFromClass(o, "Object", 0);
    char name[256];
    FontName(glyph.font, name, sizeof name);
    ScriptValue text;
    text.SetString(player, name, ctx->version);
    o->SetMember(ctx->names[kFont], text, 0);
    text.Clear();
    auto number = [&](int name, double x) {
        ScriptValue value;
        value.SetNumber(x, player);
        o->SetMember(ctx->names[name], value, 0);
    };
    const uint32_t c = glyph.color;
    // Red is in the low byte of the glyph's color and must move to bits 16 to 23, with blue going
    // the other way: 0xFF332211 becomes 0xFF112233.
    const uint32_t argb = (c >> 24) << 24 | (c & 0xFF) << 16 | ((c >> 8) & 0xFF) << 8 | ((c >> 16) & 0xFF);
    number(kColor, double(argb));
    number(kIndexInRun, glyph.indexInRecord);
    number(kHeight, glyph.height * 0.05);
    // Takes the text height back out of the matrix. With an em of 1024 and height 240, a glyph
    // scale of 0.234375 times 1024 / 240 gives 1 for text that is not otherwise scaled. A height
    // of 0 gives zeros instead of a division by zero.
    const double scale = glyph.height ? 1024.0 / glyph.height : 0.0;
    number(kMatrixA, glyph.matrix.GetA() * scale);
    number(kMatrixA + 1, glyph.matrix.GetB() * scale);
    number(kMatrixA + 2, glyph.matrix.GetC() * scale);
    number(kMatrixA + 3, glyph.matrix.GetD() * scale);
    number(kMatrixA + 4, glyph.matrix.tx * 0.05);
    number(kMatrixA + 5, glyph.matrix.ty * 0.05);
    ScriptValue selected;
    selected.SetBool(glyph.selected);
    o->SetMember(ctx->names[kSelected], selected, 0);
    Rect box;
    if (glyph.font && GlyphBox(glyph.font, glyph.glyphIndex, &box)) {
        // The corners go round the box from (xmin, ymax), and each is mapped by itself, so a
        // rotated glyph gives a rotated quadrilateral. A glyph without a box has no corner members
        // at all.
        const Point corners[4] = {{box.xmin, box.ymax}, {box.xmax, box.ymax}, {box.xmax, box.ymin}, {box.xmin, box.ymin}};
        for (int k = 0; k < 4; ++k) {
            Point p;
            glyph.matrix.TransformPoint(corners[k], &p);
            number(kCorner0x + 2 * k, p.x * 0.05);
            number(kCorner0x + 2 * k + 1, p.y * 0.05);
        }
    }
    ctx->array->PushElement(holder, 0);
    holder.Clear();
    return true;
}

}  // namespace

// The movie is required because its version decides how the font names become strings. True means
// that the walk was made, even when the range held no glyph and the array got nothing.
bool GetTextRunInfo(DisplayObject* instance, int32_t from, int32_t to, ScriptObject* array) {
    CorePlayer* player = instance ? instance->GetPlayer() : nullptr;
    if (!IsStaticText(instance) || !player || !array || !instance->character->ownerMovie) return false;
    RunInfoContext ctx{player, array, uint32_t(from), uint32_t(to), instance->character->ownerMovie->GetVersion(), {}};
    for (size_t i = 0; i < std::size(kRunInfoNames); ++i) player->InternName(&ctx.names[i], kRunInfoNames[i]);
    ForEachGlyph(instance, nullptr, BuildTextRunInfo, &ctx);
    return true;
}

// ---- extraction ----

namespace {

// How a font's glyphs become characters.
struct FontCodes {
    bool valid = false;
    bool wide = false;
    bool multiByte = false;
    const uint8_t* table = nullptr;  // the code table
    uint32_t tableLength = 0;        // bytes of it that exist
    uint32_t glyphCount = 0;

    // The glyph's code; false past the font's glyphs or data.
    bool Code(uint32_t glyph, uint32_t* code) const {
        if (!valid || glyph >= glyphCount) return false;
        const uint32_t width = wide ? 2 : 1;
        // The sum is done in 64 bits and asks for the whole code to be present: glyph 4 of a wide
        // table needs 10 bytes. The table may be shorter than the glyph count promises.
        if (uint64_t(glyph + 1) * width > tableLength) return false;
        const uint8_t* p = table + size_t(glyph) * width;
        *code = wide ? uint32_t(p[0] | p[1] << 8) : p[0];
        return true;
    }
};

// Finds the code table in either font form. On an early return valid is still false, and Code then
// refuses every glyph, so callers need no check of their own.
FontCodes CodesOf(const CharacterRecord* font, int32_t version) {
    FontCodes codes;
    if (!font) return codes;
    const FontData& f = font->type.font;
    codes.glyphCount = f.glyphCount;
    if (font->tag == kTagFont2 || font->tag == kTagFont3) {
        const uint8_t* offsets = font->DefinitionBytes();
        // The offset table has one entry more than there are glyphs, and that last one leads to
        // the code table, counted from the start of the offsets.
        const uint32_t at = f.OffsetEntry(offsets, f.glyphCount);
        if (!offsets || at > f.dataLength) return codes;
        codes.table = offsets + at;
        codes.tableLength = f.dataLength - at;
        codes.wide = (f.fontFlags & FontData::kWideCodes) != 0;
        codes.multiByte = (f.fontFlags & FontData::kShiftJis) != 0;
        codes.valid = true;
        return codes;
    }
    // DefineFont: the codes are in its info record, after the name and the flags (and the language). The
    // form has no count field: its offset table is as long as its first entry says.
    const uint8_t* offsets = font->DefinitionBytes();
    codes.glyphCount = offsets && f.dataLength >= 2 ? std::min<uint32_t>(f.OffsetEntry(offsets, 0) / 2, f.dataLength / 2) : 0;
    if (!f.info || f.infoLength < 2) return codes;
    // The info record starts with the name's length and the name. With a name of 5 bytes the flags
    // are at offset 6 and the codes at 7, or at 8 when the language byte tested for below is
    // present.
    uint32_t at = 1 + f.info[0];
    if (at >= f.infoLength) return codes;
    const uint8_t flags = f.info[at++];
    if (f.infoTag == 62 && version > 5) ++at;
    if (at > f.infoLength) return codes;
    codes.wide = (flags & 0x01) != 0;
    codes.multiByte = (flags & 0x20) != 0;
    codes.table = f.info + at;
    codes.tableLength = f.infoLength - at;
    codes.valid = true;
    return codes;
}

struct ExtractRun {
    const CharacterRecord* font;
    int32_t firstGlyph;  // running index of its first glyph
    uint32_t glyphCount;
    // A byte position despite its name: the second pass sets its reader to it and starts with
    // fresh bits.
    int32_t glyphBitPosition;  // where its glyph entries start
    bool newLine;
    StaticTextRun* record;  // its entry of the run list, when one is asked for
};

}  // namespace

// Frees a whole list with the arrays of each run; null is an empty list. NewRun also uses it for a
// half-made run, whose missing arrays are still null.
void FreeRuns(StaticTextRun* runs) {
    while (runs) {
        StaticTextRun* next = runs->next;
        FreeMemory(runs->text);
        FreeMemory(runs->glyphIndexes);
        FreeMemory(runs->advances);
        FreeMemory(runs);
        runs = next;
    }
}

namespace {

// A run record for the list: what the record and its font say; its arrays come with the second pass.
StaticTextRun* NewRun(const CharacterRecord* font, const FontCodes& codes, const TextRecordInfo& info, bool first,
                      uint32_t color, int32_t glyphEntries) {
    auto* run = static_cast<StaticTextRun*>(AllocateMemory(sizeof(StaticTextRun)));
    if (!run) return nullptr;
    *run = StaticTextRun{};
    run->wideCodes = codes.wide;
    run->multiByte = codes.multiByte;
    run->y = int16_t(info.y);
    // A record without an x of its own is marked -1, since it continues from the previous one. The
    // first record has nothing to continue and keeps its 0.
    run->x = (info.flags & 0x01) || first ? int16_t(info.x) : int16_t(-1);
    run->height = uint16_t(info.height);
    run->codeTable = codes.table;
    if (font && (font->tag == kTagFont2 || font->tag == kTagFont3)) {
        run->glyphShapes = font->DefinitionBytes();
        run->glyphShapesLength = uint32_t(codes.table - run->glyphShapes);
        run->language = font->type.font.language;
    }
    run->glyphCount = uint8_t(info.glyphCount);
    run->glyphEntries = glyphEntries;
    run->color = color;
    run->font = font;
    const size_t n = info.glyphCount;
    // The extra element keeps the request above zero bytes for a record without glyphs.
    run->glyphIndexes = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * (n + 1)));
    run->advances = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * (n + 1)));
    // A byte run converts to at most one unit per byte, two per glyph.
    run->text = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * (2 * n + 1)));
    if (!run->glyphIndexes || !run->advances || !run->text) {
        FreeRuns(run);
        return nullptr;
    }
    run->text[0] = 0;
    return run;
}

}  // namespace

bool ExtractText(DisplayObject* instance, int32_t from, int32_t to, const uint16_t* separator, uint16_t** out,
                 int32_t* length, bool* hadLineBreaks, StaticTextRun** runList) {
    *out = nullptr;
    *length = 0;
    if (hadLineBreaks) *hadLineBreaks = false;
    if (runList) *runList = nullptr;
    if (!IsStaticText(instance)) return false;
    const CharacterRecord* c = instance->character;
    const int32_t version = c->ownerMovie ? c->ownerMovie->GetVersion() : 8;
    // Without a separator the length is 0 and the test below finds no line breaks, so
    // hadLineBreaks stays false.
    int32_t separatorLength = 0;
    while (separator && separator[separatorLength]) ++separatorLength;
    TagReader r;
    StartReader(c, &r);
    TransformMatrix text;
    r.ReadMatrix(&text);
    const int glyphBits = int(r.ReadU8()), advanceBits = int(r.ReadU8());
    // First pass: the runs, their line breaks and the total.
    std::vector<ExtractRun> runs;
    TextRecordInfo info{0, 0, 0, 0, 0};
    const CharacterRecord* font = nullptr;
    uint32_t color = 0;
    int32_t glyphs = 0, total = 0, previousY = 0;
    while (ReadRecordHeader(&r, c, &font, &color, &info)) {
        // A record without a font of its own takes the one before; the first must name one.
        if (runs.empty() && !(info.flags & 0x08)) return false;
        ExtractRun run{font, glyphs, info.glyphCount, r.position, false, nullptr};
        // A new line starts when the record lies lower than the previous one by more than its own
        // height: after y = 400, a height of 240 breaks the line at 641 but not at 640.
        if (separator && !runs.empty() && info.y > previousY + info.height) {
            run.newLine = true;
            if (hadLineBreaks) *hadLineBreaks = true;
            total += separatorLength;
        }
        if (runList) {
            run.record = NewRun(font, CodesOf(font, version), info, runs.empty(), color, r.position);
            if (!run.record) {
                for (const ExtractRun& made : runs) FreeRuns(made.record);
                return false;
            }
            run.record->newLine = run.newLine;
            if (!runs.empty()) runs.back().record->next = run.record;
        }
        previousY = info.y;
        runs.push_back(run);
        glyphs += int32_t(info.glyphCount);
        total += int32_t(info.glyphCount);
        // The glyph entries are skipped here and read in the second pass. They fill whole bytes: 5
        // glyphs of 6 + 9 bits are 75 bits, so the next header is 10 bytes on.
        const int64_t bits = int64_t(info.glyphCount) * (glyphBits + advanceBits);
        r.position += int32_t((bits + 7) / 8);
    }
    StaticTextRun* head = runs.empty() ? nullptr : runs.front().record;
    if (total == 0) {
        FreeRuns(head);
        return false;
    }
    if (from > total - 1) from = total - 1;
    if (to > total - 1) to = total - 1;
    if (from < 0) from = 0;
    if (to < from) to = from;
    const int32_t capacity = (to - from + 1) + separatorLength * int32_t(runs.size() + 1) + 1;
    auto* text16 = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * size_t(capacity)));
    // Two bytes per glyph suffice, as a wide multi-byte code splits into at most two.
    auto* bytes = static_cast<char*>(AllocateMemory(size_t(2 * (to - from + 1) + 1)));
    if (!text16 || !bytes) {
        FreeMemory(text16);
        FreeMemory(bytes);
        FreeRuns(head);
        return false;
    }
    int32_t written = 0, separators = 0;
    bool ok = true;
    // A separator is counted even if the buffer cuts it short, so the length check at the end
    // would then fail.
    auto writeSeparator = [&] {
        for (int32_t k = 0; k < separatorLength && written < capacity - 1; ++k) text16[written++] = separator[k];
        ++separators;
    };
    for (size_t k = 0; k < runs.size() && ok; ++k) {
        const ExtractRun& run = runs[k];
        // The separator is written only when the break lies inside the range: a range that starts
        // with the line's first glyph does not begin with one.
        if (run.newLine && run.firstGlyph > from && run.firstGlyph <= to) writeSeparator();
        const FontCodes codes = CodesOf(run.font, version);
        TagReader g = r;
        g.position = run.glyphBitPosition;
        g.ResetBits();
        int32_t byteCount = 0;
        const int32_t runStart = written;
        for (uint32_t i = 0; i < run.glyphCount; ++i) {
            const uint32_t glyph = g.ReadUBits(glyphBits);
            const int32_t advance = g.ReadSBits(advanceBits);
            // The run's indexes and advances are stored for glyphs outside the range too; its text
            // holds only the characters within it.
            if (run.record) {
                run.record->glyphIndexes[i] = uint16_t(glyph);
                run.record->advances[i] = uint16_t(advance);
            }
            const int32_t index = run.firstGlyph + int32_t(i);
            if (index < from || index > to) continue;
            uint32_t code = 0;
            // A glyph without a code fails the whole extraction; the caller gets no partial text.
            if (!codes.Code(glyph, &code)) {
                ok = false;
                break;
            }
            // Wide codes are taken as UTF-16 units directly. Wide Shift-JIS codes are split with
            // the lead byte first, 0x82A0 into 0x82 and 0xA0, while 0x41 stays one byte; together
            // with one-byte codes they wait for the conversion after the loop.
            if (codes.wide && !codes.multiByte) {
                if (written < capacity - 1) text16[written++] = uint16_t(code);
            } else if (codes.wide) {
                if (code >> 8) bytes[byteCount++] = char(code >> 8);
                bytes[byteCount++] = char(code & 0xFF);
            } else {
                bytes[byteCount++] = char(code);
            }
        }
        if (ok && byteCount > 0) {
            const int codePage = codes.multiByte ? kShiftJisCodePage : SystemAnsiCodePage();
            const int n = CodePageToUtf16(codePage, bytes, byteCount, text16 + written, capacity - 1 - written);
            if (n > 0) written += n;
        }
        if (ok && run.record) {
            // The run's own copy of the characters it added (at most one unit per byte, two per glyph).
            const int32_t own = std::min(written - runStart, 2 * int32_t(run.glyphCount));
            std::memcpy(run.record->text, text16 + runStart, sizeof(uint16_t) * size_t(own));
            run.record->text[own] = 0;
            run.record->textLength = own;
        }
        // When the range ends with the last glyph before a line break, the break is included: for
        // glyphs 0 to 4 and to = 4, after is 5 and a separator follows. The next run then lies
        // outside the range and adds none of its own.
        const int32_t after = run.firstGlyph + int32_t(run.glyphCount);
        if (ok && k + 1 < runs.size() && runs[k + 1].newLine && after == to + 1 && after > from) writeSeparator();
    }
    FreeMemory(bytes);
    text16[written] = 0;
    // The result must hold exactly one unit per glyph in the range, plus the separators. Callers
    // can therefore relate text positions to glyph indexes; a conversion that gives more or fewer
    // units is a failure.
    if (!ok || written != (to - from + 1) + separators * separatorLength) {
        FreeMemory(text16);
        FreeRuns(head);
        return false;
    }
    *out = text16;
    *length = written;
    // The caller now owns the text and the run list, which FreeRuns releases. When no list was
    // asked for, no records were made and head is null.
    if (runList) *runList = head;
    return true;
}

// ---- selection marks ----

bool IsValidSelectionRange(const DisplayObject* instance, int32_t a, int32_t b) {
    const TextSelection* s = instance ? instance->props->textSelection : nullptr;
    // Both ends are included, and the sign is tested before the cast, which would turn a negative
    // index into a large one.
    return s && a >= 0 && uint32_t(a) < s->count && b >= 0 && uint32_t(b) < s->count && a <= b;
}

bool AnySelected(const DisplayObject* instance, int32_t a, int32_t b) {
    if (!IsStaticText(instance) || !IsValidSelectionRange(instance, a, b)) return false;
    const TextSelection* s = instance->props->textSelection;
    for (int32_t i = a; i <= b; ++i) {
        if (s->flags[i]) return true;
    }
    return false;
}

void Redraw(DisplayObject* instance) {
    instance->Invalidate();
    instance->InvalidateBounds();
}

// Takes the marks off the instance before freeing them, so that it does not keep a pointer to
// freed memory. The destructor is called by hand because the object was built in place in
// AllocateMemory's storage. Redrawing is left to the caller.
void DropSelection(DisplayObject* instance) {
    TextSelection* s = instance ? instance->props->textSelection : nullptr;
    if (!s) return;
    instance->SetTextSelection(nullptr);
    FreeMemory(s->flags);
    s->~TextSelection();
    FreeMemory(s);
}

void ClearSelection(DisplayObject* instance) {
    const TextSelection* s = instance ? instance->props->textSelection : nullptr;
    if (!s) return;
    // Read before the drop, which frees s. Marks with nothing selected go without a redraw.
    const bool shown = s->selectedCount > 0;
    DropSelection(instance);
    if (shown) Redraw(instance);
}

// On true the instance has marks for exactly count characters. Existing marks of that size are
// kept as they are; another size starts again with nothing selected, and only the color is carried
// over.
bool EnsureSelection(DisplayObject* instance, int32_t count) {
    if (!IsStaticText(instance) || count < 0) return false;
    uint32_t color = TextSelection::kDefaultColor;
    if (TextSelection* s = instance->props->textSelection) {
        if (s->count == uint32_t(count)) return true;
        color = s->color;
        ClearSelection(instance);
    }
    void* memory = AllocateMemory(sizeof(TextSelection));
    auto* flags = static_cast<uint8_t*>(AllocateMemory(size_t(count) + 1));
    if (!memory || !flags) {
        FreeMemory(memory);
        FreeMemory(flags);
        return false;
    }
    std::memset(flags, 0, size_t(count) + 1);
    auto* s = new (memory) TextSelection();
    s->color = color;
    s->count = uint32_t(count);
    s->flags = flags;
    instance->SetTextSelection(s);
    if (instance->props->textSelection != s) {
        // The instance could not take it (no memory for its own properties).
        FreeMemory(flags);
        FreeMemory(memory);
        return false;
    }
    return true;
}

// The marks are made or resized before the range is checked, so even a range that is then refused
// leaves the instance with marks for count characters. Both ends are included.
void SetSelectedRange(DisplayObject* instance, int32_t count, int32_t from, int32_t to, bool selected) {
    if (!EnsureSelection(instance, count)) return;
    if (from < 0 || from >= count || to >= count || from > to) return;
    TextSelection* s = instance->props->textSelection;
    bool changed = false;
    for (int32_t i = from; i <= to; ++i) {
        const uint8_t value = selected ? 1 : 0;
        if (s->flags[i] != value) s->flags[i] = value, changed = true;
    }
    if (!changed) return;
    // The count is summed anew from the flags, which works because each is 0 or 1. SelectedBounds
    // and ClearSelection rely on it to tell whether anything is selected, so it must be right
    // before the redraw.
    s->selectedCount = 0;
    for (uint32_t i = 0; i < s->count; ++i) s->selectedCount += s->flags[i];
    Redraw(instance);
}

}  // namespace StaticText

}  // namespace tvx
