// Which way a field's glyphs are drawn: outlines through the vector rasterizer, or the advanced
// anti-aliasing renderer.
#include <algorithm>
#include <cstdint>

#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "render/ScanlineRenderer.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

constexpr int32_t kLargestAdvancedLine = 5120;

bool HasRotationOrSkew(const TransformMatrix& m) {
    if (m.mode == TransformMatrix::kFloatMode) return m.b.real != 0.0f || m.c.real != 0.0f;
    return m.b.fixed != 0 || m.c.fixed != 0;
}

}  // namespace

// Stand-in: per-instance render settings (TextRenderSettings, with the TextField properties that change
// them and the movie-wide override) are not built; the character's settings tag decides, and without one
// the default of its movie's version (advanced from version 8, grid fitted to pixels).
int32_t TextFieldEngine::RenderAntiAliasType() const {
    const uint8_t* settings = character ? character->type.text.renderSettings : nullptr;
    if (settings) return settings[0] >> 6;
    int32_t version = movie ? movie->GetOwnVersion() : 8;
    return version > 7 ? 1 : 0;
}

int32_t TextFieldEngine::RenderGridFitType() const {
    const uint8_t* settings = character ? character->type.text.renderSettings : nullptr;
    int32_t type = settings ? (settings[0] >> 3) & 7 : 7;
    return type == 7 ? 1 : type;
}

int32_t TextFieldEngine::LargestVisibleLineHeight() {
    if (lineHeightCache >= 0) return lineHeightCache;
    double yScale = matrix.IsFloat() ? double(matrix.d.real) : matrix.d.fixed / 65536.0;
    ScanlineRenderer* rasterizer = instance ? instance->GetRenderer() : nullptr;
    int32_t scale = rasterizer && rasterizer->scale > 0 ? rasterizer->scale : 1;
    int32_t largest = 0;
    int32_t room = view.IsEmpty() ? INT32_MAX : ToDeviceUnits(view.ymax - view.ymin, true);
    int32_t below = 0;
    for (int32_t i = scroll < 0 ? 0 : scroll; i < lineCount && below <= room; ++i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        largest = std::max(largest, static_cast<int32_t>(m.height * yScale * 20 / scale));
        below += m.height;
    }
    lineHeightCache = largest;
    return largest;
}

void TextFieldEngine::PrepareAdvancedText() {
    advancedText = false;
    if (!(flags & kFieldEmbedFonts) || Version() < 8 || !instance || RenderAntiAliasType() != 1) return;
    if (HasRotationOrSkew(matrix)) return;
    for (const DisplayObject* d = instance; d; d = d->parent) {
        if (d->props->bitmapCache || d->props->maskPartner || (d->flags & DisplayObject::kMaskOwner)) return;
        if (HasRotationOrSkew(d->matrix)) return;
    }
    if (LargestVisibleLineHeight() > kLargestAdvancedLine) return;
    advancedText = true;
    // Stand-in: the glyph run renderer (distance-field glyphs from the glyph cache) is not built, so none
    // is made here; the field keeps the advanced path's layout rules and draws its glyphs as outlines.
}

}  // namespace tvx
