// Which way a field's glyphs are drawn: outlines through the vector rasterizer, or the advanced
// anti-aliasing renderer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "render/ScanlineRenderer.h"
#include "render/FillRecord.h"
#include "text/FieldTextRenderer.h"
#include "text/GlyphCache.h"
#include "text/TextFieldEngine.h"
#include "text/TextRenderSettings.h"

namespace tvx {

namespace {

// Decides which of two drawing paths a text field's glyphs take, and draws the runs that go to the
// advanced one. PrepareAdvancedText sets advancedText from the field's flags, settings, matrices
// and line heights; AdvanceFitScale and SwitchPixelGridFit read that flag, so it has to be settled
// before they are asked. DrawAdvancedRun feeds glyphs to one glyphRun, built at the first run and
// kept for later ones. Renderer and grid-fit queries go to the placed instance's settings first,
// else to the character's tag.
constexpr int32_t kLargestAdvancedLine = 5120;

bool HasRotationOrSkew(const TransformMatrix& m) {
    if (m.mode == TransformMatrix::kFloatMode) return m.b.real != 0.0f || m.c.real != 0.0f;
    return m.b.fixed != 0 || m.c.fixed != 0;
}

}  // namespace

int32_t TextFieldEngine::RenderAntiAliasType() const {
    if (instance) {
        // The settings may belong to a character shown earlier, so they are brought up to date
        // before they are read.
        TextRenderSettings::Refresh(instance);
        if (const TextRenderSettings* s = instance->GetTextRenderSettings()) return s->GetAntiAliasType();
    }
    // An engine not placed (measuring only) follows its character's tag and movie.
    if (movie && movie->advancedAntiAliasOverride != TextRenderSettings::kOverrideDefault)
        return movie->advancedAntiAliasOverride;
    const uint8_t* settings = character ? character->type.text.renderSettings : nullptr;
    // The renderer sits in the top two bits: a first byte of 0x48 gives 1, the advanced one.
    if (settings) return settings[0] >> 6;
    int32_t version = movie ? movie->GetOwnVersion() : 8;
    return version > 7 ? 1 : 0;
}

int32_t TextFieldEngine::RenderGridFitType() const {
    if (instance) {
        TextRenderSettings::Refresh(instance);
        if (const TextRenderSettings* s = instance->GetTextRenderSettings()) return s->GetGridFitType();
    }
    const uint8_t* settings = character ? character->type.text.renderSettings : nullptr;
    // Bits 3 to 5 hold the grid fit, so 0x48 gives 1; no tag counts as 7, which reads as 1 as
    // well.
    int32_t type = settings ? (settings[0] >> 3) & 7 : 7;
    return type == 7 ? 1 : type;
}

// Measures from the scrolled line down until the summed heights pass the room; a line cut by the
// bottom edge still counts. With room 1000 and lines of 400, three are measured. The cached result
// holds only while scroll, view, matrix and lines stay the same.
int32_t TextFieldEngine::LargestVisibleLineHeight() {
    if (lineHeightCache >= 0) return lineHeightCache;
    // The field's matrix maps twips to device pixels (the rasterizer's scale already divided out); a
    // stage-scaled field's line heights are device units already.
    const double yScale = stageScaled ? 1.0 : std::fabs(matrix.IsFloat() ? double(matrix.d.real) : matrix.d.fixed / 65536.0);
    int32_t largest = 0;
    int32_t room = view.IsEmpty() ? INT32_MAX : ToDeviceUnits(view.ymax - view.ymin, true);
    int32_t below = 0;
    for (int32_t i = scroll < 0 ? 0 : scroll; i < lineCount && below <= room; ++i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        largest = std::max(largest, static_cast<int32_t>(std::min(m.height * yScale, 1e9)));
        below += m.height;
    }
    lineHeightCache = largest;
    return largest;
}

void TextFieldEngine::PrepareAdvancedText() {
    // Cleared first, so each early return leaves the field on the ordinary path.
    advancedText = false;
    if (!(flags & kFieldEmbedFonts) || Version() < 8 || !instance || RenderAntiAliasType() != 1) return;
    if (HasRotationOrSkew(matrix)) return;
    // The walk starts at the instance itself: a turned, bitmap-cached or mask-linked object
    // anywhere up the chain refuses the path.
    for (const DisplayObject* d = instance; d; d = d->parent) {
        if (d->props->bitmapCache || d->props->maskPartner || (d->flags & DisplayObject::kMaskOwner)) return;
        if (HasRotationOrSkew(d->matrix)) return;
    }
    if (LargestVisibleLineHeight() > kLargestAdvancedLine) return;
    advancedText = true;
}

void FieldTextRenderer::DrawAdvancedRun(const CharEntry* entries, int32_t count, int32_t x, int32_t y, uint32_t color) {
    const CharacterRecord* font = currentFont;
    const uint16_t* map = font ? GlyphMap(font) : nullptr;
    DisplayObject* instance = engine->instance;
    if (!map || !target || !target->renderer || !instance || !current) return;
    if (!glyphRun) {
        GlyphCache* cache = GlyphCache::ForPlayer(instance->GetPlayer());
        if (!cache) return;
        glyphRun = new (std::nothrow) GlyphRunRenderer(cache, instance, target->matrix, target->renderer,
                                                       &engine->glyphFills[1], &engine->glyphEdges[1], currentVersion);
        if (!glyphRun) return;
        // The run covers the field's frame and a margin for glyphs that reach past it.
        Rect area = engine->autoSizeRect.IsEmpty() ? engine->view : engine->autoSizeRect;
        area.Inflate(60);
        int32_t counter = 0;
        for (FillRecord* f = engine->glyphFills[1]; f; f = f->next) counter = std::max<int32_t>(counter, int32_t(f->sortKey & 0xFFFF));
        // New fills are numbered above the ones already in the list: low halves of 3 and 7 make
        // the counter start at 8.
        ++counter;
        if (!glyphRun->PrepareRun(area, target->matrix, false, &counter)) {
            delete glyphRun;
            // Cleared after the delete so that the next run tries again instead of using a freed
            // object.
            glyphRun = nullptr;
            return;
        }
    }
    uint32_t argb = DeviceColor(color);
    const uint32_t a = argb >> 24;
    if (a < 255) {
        // Colour channels are multiplied by alpha: with a = 128, a channel of 255 becomes 255 *
        // 129 >> 8 = 128.
        const uint32_t r = (((argb >> 16) & 0xFF) * (a + 1)) >> 8, g = (((argb >> 8) & 0xFF) * (a + 1)) >> 8,
                       b = ((argb & 0xFF) * (a + 1)) >> 8;
        argb = a << 24 | r << 16 | g << 8 | b;
    }
    const int32_t size = current->size < 0 ? -current->size : current->size;
    const OutlineAdvances advance = AdvancesFor(font, map);
    // The pen moves in floats; under pixel grid fitting every glyph but a space by eighths of a pixel.
    const float fit = engine->AdvanceFitScale();
    double pen = x;
    for (int32_t i = 0; i < count; ++i) {
        // A code without a glyph is skipped without advancing.
        if (map[entries[i].code] == kNoGlyph) continue;
        glyphRun->DrawGlyph(const_cast<CharacterRecord*>(font), entries[i].code, argb, size, float(pen), float(y));
        const double twips = advance.Exact(entries, i, count);
        pen += fit > 0 && entries[i].code != ' ' ? GlyphRunRenderer::GridFitAdvance(twips, fit) : twips;
    }
}

float TextFieldEngine::AdvanceFitScale() const {
    if (!advancedText || RenderGridFitType() != 1) return 0.0f;
    // The field's matrix maps twips to device pixels (the rasterizer's scale divided out).
    float scaleX, scaleY;
    GlyphRunRenderer::ScalesOf(matrix, 1, &scaleX, &scaleY);
    return scaleX;
}

// Puts subpixel fitting in place of pixel fitting for a while and returns the stored value for
// RestoreGridFit, or -1 when nothing changed. The field is written directly, so nothing is redrawn
// or laid out again here.
int32_t TextFieldEngine::SwitchPixelGridFit(bool when) {
    if (!when || !advancedText || !instance) return -1;
    TextRenderSettings::Refresh(instance);
    TextRenderSettings* settings = instance->GetTextRenderSettings();
    if (!settings || settings->GetGridFitType() != 1) return -1;
    // The raw value is kept: an unset 7 reads as pixel but must go back as 7.
    const int32_t saved = settings->gridFitType;
    settings->gridFitType = 2;
    return saved;
}

void TextFieldEngine::RestoreGridFit(int32_t saved) {
    if (saved < 0 || !instance) return;
    if (TextRenderSettings* settings = instance->GetTextRenderSettings()) settings->gridFitType = saved;
}

}  // namespace tvx
