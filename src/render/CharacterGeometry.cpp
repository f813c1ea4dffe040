// One entry that turns any placed character into the rasterizer's edge and fill lists, kept in the
// instance until its cache is dropped.
#include <algorithm>
#include <new>

#include "core/MemoryHeap.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/DrawnShape.h"
#include "render/ScalingGrid.h"
#include "render/ShapeBuilder.h"
#include "text/GlyphCache.h"
#include "text/StaticText.h"
#include "text/TextFieldEngine.h"
#include "text/TextRenderSettings.h"

namespace tvx {

void DisplayObject::ReleaseRenderCache() {
    FreeEdgeList(&cachedEdges);
    FreeFillList(&cachedFills);
}

void DisplayObject::ReleaseRenderCacheTree() {
    ReleaseRenderCache();
    for (DisplayObject* c = firstChild; c; c = c->nextSibling) c->ReleaseRenderCacheTree();
}

void DisplayRoot::ReleaseRenderCaches() {
    if (rootInstance) rootInstance->ReleaseRenderCacheTree();
}

ScanlineRenderer* DisplayObject::GetRenderer() const {
    DisplayRoot* root = GetDisplayRoot();
    return root ? root->renderer : nullptr;
}

GlyphOutlineKind FindGlyphOutline(const CharacterRecord* font, uint32_t index, const uint8_t** data, int32_t* length) {
    const FontData& f = font->type.font;
    const uint8_t* table = font->DefinitionBytes();
    if (!table) return GlyphOutlineKind::kMissing;
    // The first font form has no count field: its offset table is as long as its first entry says.
    const uint32_t glyphs = font->tag == kTagFont ? f.OffsetEntry(table, 0) / 2 : f.glyphCount;
    if (glyphs == 0 || index >= glyphs) return GlyphOutlineKind::kMissing;
    const uint32_t start = f.OffsetEntry(table, index);
    const uint32_t end = index + 1 < glyphs ? f.OffsetEntry(table, index + 1)
                         : font->tag == kTagFont ? f.dataLength
                                                 : f.OffsetEntry(table, glyphs);
    if (start >= end || end > f.dataLength) return GlyphOutlineKind::kUnreadable;
    *data = table + start;
    *length = int32_t(end - start);
    return GlyphOutlineKind::kOutline;
}

// Static text: each glyph's outline is built as a one-fill shape under the glyph's matrix, or drawn from
// the glyph cache on the advanced path.
namespace {

// Glyphs at this many scaled twips and more are drawn as outlines even on the advanced path.
constexpr double kLargestCachedGlyph = 5120.0;

// A clip layer or a masked instance, itself or above.
bool IsUnderMask(const DisplayObject* instance) {
    for (const DisplayObject* d = instance; d; d = d->parent) {
        if (d->props->clipDepth || ((d->flags & DisplayObject::kMaskOwner) && d->props->maskPartner)) return true;
    }
    return false;
}

// The run colour of glyph images: through the colour transform, premultiplied when translucent.
uint32_t GlyphColor(ColorWords c, const ColorTransformRecord& transform) {
    if (transform.flags) transform.ApplyToColorWords(&c, 1);
    uint32_t a = std::min<uint32_t>(c.alpha, 255), r = std::min<uint32_t>(c.red, 255), g = std::min<uint32_t>(c.green, 255),
             b = std::min<uint32_t>(c.blue, 255);
    if (a < 255) r = (r * (a + 1)) >> 8, g = (g * (a + 1)) >> 8, b = (b * (a + 1)) >> 8;
    return a << 24 | r << 16 | g << 8 | b;
}


}  // namespace

void DisplayObject::BuildStaticText(const RenderState& state, ScanlineRenderer* renderer, bool asMask) {
    const CharacterRecord* c = character;
    MovieStream* movie = c->ownerMovie;
    CorePlayer* player = GetPlayer();
    TagReader r;
    r.Init(c->DefinitionBytes(), 0, movie ? movie->GetVersion() : 8, 0x7FFFFFFF, int32_t(c->definitionLength));
    TransformMatrix text, device = state.matrix, m;
    r.ReadMatrix(&text);
    TransformMatrix::Concat(&text, &device, &m);
    const int glyphBits = int(r.ReadU8()), advanceBits = int(r.ReadU8());
    const bool mask = props->clipDepth != 0;
    FillRecord* fill = mask ? CreateMaskFill(renderer, &cachedFills) : nullptr;
    const CharacterRecord* font = nullptr;
    int32_t em = 1024, x = 0, y = 0, height = 0;
    int32_t counter = 1;
    const bool floats = player && player->IsVersion8OrLater();
    // Selected glyphs stand on boxes of the selection's colour, made first so that the text covers them.
    const TextSelection* selection = props->textSelection;
    FillRecord* highlight = nullptr;
    const uint8_t* marks = nullptr;
    uint32_t marksLeft = 0;
    if (selection && selection->selectedCount > 0 && selection->flags && !mask) {
        highlight = AddSolidFill(selection->color, &state, &counter);
        marks = selection->flags;
        marksLeft = selection->count;
    }
    // Glyphs of unmasked, unskewed text go through the advanced renderer's glyph cache.
    GlyphRunRenderer* run = nullptr;
    uint32_t runColor = 0;
    if (renderer && !mask && !asMask && !state.devicePass && movie && movie->GetOwnVersion() > 5 &&
        !IsUnderMask(this) && UsesAdvancedAntiAliasing(this)) {
        Point scales;
        int32_t rotation;
        bool skewed;
        TransformMatrix::GetScaleAndRotation(m, &scales, &rotation, &skewed);
        GlyphCache* cache = GlyphCache::ForPlayer(player);
        if (cache && scales.x > 0 && scales.y > 0 && !skewed) {
            run = new (std::nothrow) GlyphRunRenderer(cache, this, m, renderer, &cachedFills, &cachedEdges,
                                                      movie->GetVersion());
            Rect area = c->bounds;
            area.Inflate(60);
            if (run && !run->PrepareRun(area, state.matrix, false, &counter)) {
                delete run;
                run = nullptr;
            }
        }
    }
    for (;;) {
        r.UnreadWholeBytes();
        r.ResetBits();
        if (r.position >= int32_t(c->definitionLength)) break;
        const uint32_t flags = r.ReadU8();
        if (flags == 0) break;
        if (flags & 0x08) {
            const CharacterRecord* found = movie ? movie->FindCharacter(uint16_t(r.ReadU16())) : nullptr;
            font = found && found->kind == kCharFont ? found : nullptr;
            em = font && font->tag == kTagFont3 ? 20480 : 1024;
        }
        if (flags & 0x04) {
            ColorWords color;
            r.ReadRgb(&color, c->tag == kTagStaticText2);
            if (!mask) {
                const uint32_t packed = uint32_t(color.red) | uint32_t(color.green) << 8 | uint32_t(color.blue) << 16 |
                                        uint32_t(color.alpha) << 24;
                if (run) runColor = GlyphColor(color, state.colorTransform);
                fill = AddSolidFill(packed, &state, &counter);
                if (!fill) {
                    delete run;
                    return;
                }
            }
        }
        if (flags & 0x01) x = r.ReadS16();
        if (flags & 0x02) y = r.ReadS16();
        if (flags & 0x08) height = int32_t(r.ReadU16());
        const uint32_t count = r.ReadU8();
        r.ResetBits();
        if (count == 0) break;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t index = r.ReadUBits(glyphBits);
            int32_t advance = r.ReadSBits(advanceBits);
            const uint8_t* outline = nullptr;
            int32_t length = 0;
            const GlyphOutlineKind glyphKind =
                font ? FindGlyphOutline(font, index, &outline, &length) : GlyphOutlineKind::kUnreadable;
            const bool marked = font && glyphKind != GlyphOutlineKind::kMissing && marksLeft > 0 && (--marksLeft, *marks++);
            if (glyphKind == GlyphOutlineKind::kMissing) {
                // A glyph the font does not have is skipped and does not move the pen.
                advance = 0;
            } else if ((glyphKind == GlyphOutlineKind::kOutline && fill) || (marked && highlight)) {
                TransformMatrix glyph;
                if (floats) {
                    glyph.SetFloatIdentity();
                    glyph.a.real = glyph.d.real = float(height) * (1.0f / float(em));
                } else {
                    glyph.a.fixed = glyph.d.fixed = (65536 / em) * height;
                }
                glyph.tx = x, glyph.ty = y;
                TransformMatrix placed, outer = m;
                TransformMatrix::Concat(&glyph, &outer, &placed);
                Rect box;
                if (marked && highlight && StaticText::GlyphBox(font, index, &box)) {
                    box.Inflate(StaticText::kSelectionMargin);
                    AddRectangleEdges(placed, box, highlight, movie ? movie->GetVersion() : 8, &cachedEdges);
                }
                if (glyphKind != GlyphOutlineKind::kOutline || !fill) {
                    x += advance;
                    continue;
                }
                if (run && double(height) * run->scaleY < kLargestCachedGlyph) {
                    const uint32_t code = font->type.font.GlyphCode(font->DefinitionBytes(), index);
                    run->DrawGlyph(const_cast<CharacterRecord*>(font), code, runColor, height, x, y);
                    x += advance;
                    continue;
                }
                ShapeBuilder builder(movie, outline, 0, length, placed);
                builder.renderer = renderer;
                builder.edgeList = &cachedEdges;
                builder.fillList = &cachedFills;
                builder.fillStyles[1] = fill;
                builder.fillStyleCount = 1;
                builder.glyph = true;
                const DisplayRoot* root = renderer == nullptr ? GetDisplayRoot() : nullptr;
                builder.printMode = root != nullptr && root->vectorPrinting;
                builder.BuildShapeGeometry(false, asMask);
            }
            x += advance;
        }
    }
    delete run;
}

namespace {

bool IsDegenerate(const TransformMatrix& m) {
    const double a = m.GetA(), b = m.GetB(), c = m.GetC(), d = m.GetD();
    return (a == 0 && b == 0) || (c == 0 && d == 0);
}

}  // namespace

void DisplayObject::BuildCharacterGeometry(const RenderState& state, bool asMask, const ScalingGridTransform* grid) {
    ScanlineRenderer* renderer = GetRenderer();
    // Fills bound to another renderer (or to none while there is one now) are made again.
    if (cachedFills && cachedFills->renderer != renderer && renderer) ReleaseRenderCache();
    if (cachedEdges || cachedFills) return;
    if (!character) {
        if (props->drawnShape && renderer && renderer->target) props->drawnShape->BuildDrawnGeometry(state, asMask, grid);
        return;
    }
    MovieStream* movie = character->ownerMovie;
    if (movie && movie->StatusWord() != 0) return;
    // A field masks with what it draws (it draws itself otherwise); hit tests of masks build it without
    // a drawing target, in the same sub-pixels.
    if (character->kind == kCharEditText) {
        if ((asMask || props->clipDepth) && props->textField && renderer)
            props->textField->BuildMask(renderer, state.matrix, &cachedEdges, &cachedFills);
        return;
    }
    // A matrix that flattens the shape to a line draws nothing; older movies' scripted clips still build.
    if (IsDegenerate(state.matrix) && !(timeline && GetVersion() < 8)) return;
    if (!renderer || !renderer->target) renderer = nullptr;

    const CharacterRecord* c = character;
    if (c->kind == kCharAttachedBitmap) {
        BuildAttachedBitmapGeometry(state, renderer);
        return;
    }
    if (c->kind == kCharVideo) {
        BuildVideoGeometry(state, renderer, asMask || props->clipDepth != 0);
        return;
    }
    const uint8_t* data = c->DefinitionBytes();
    // Without definition bytes (the empty clip scripts create) only the drawing below is built.
    switch (data != nullptr ? c->kind : uint8_t(kCharSprite)) {
        case kCharShape:
        case kCharMorphShape: {
            ShapeBuilder builder(movie, data, 0, int32_t(c->definitionLength), state.matrix);
            const ShapeTagOptions options = ShapeTagOptions::ForTag(c->tag);
            builder.colorsHaveAlpha = options.colorsHaveAlpha;
            builder.lineStyleMode = options.lineStyleMode;
            builder.colorTransform = state.colorTransform;
            builder.renderer = renderer;
            builder.edgeList = &cachedEdges;
            builder.fillList = &cachedFills;
            builder.asMask = props->clipDepth != 0;
            // Under a grid each point maps through the region it lies in.
            builder.grid = grid;
            if (c->kind == kCharShape) {
                if (grid) grid->MapPoint(Point{0, 0}, &builder.transformedPen);
                builder.BuildShapeGeometry(true, asMask);
            } else {
                builder.morphRatio = props->ratio;
                builder.BuildMorphGeometry();
            }
            break;
        }
        case kCharStaticText:
            BuildStaticText(state, renderer, asMask);
            break;
        default:
            break;
    }
    if (props->drawnShape && renderer) props->drawnShape->BuildDrawnGeometry(state, asMask, grid);
}

}  // namespace tvx
