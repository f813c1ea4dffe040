// The fills that text drawing makes for an instance: a solid fill for a glyph run, and the
// glyph-coverage fills of pre-rendered text.
#include "core/MemoryHeap.h"
#include "player/DisplayObject.h"
#include "render/ColorWords.h"
#include "render/FillRecord.h"
#include "render/GlyphRunFill.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"

namespace tvx {

FillRecord* DisplayObject::AddSolidFill(uint32_t packedRgba, const RenderState* state, int32_t* counter) {
    ScanlineRenderer* renderer = GetRenderer();
    // Without a target the fill stays unbound, to be made again once there is one.
    if (renderer && !renderer->target) renderer = nullptr;
    FillRecord* f = NewFillOnList(renderer, &cachedFills);
    if (!f) return nullptr;
    f->SetKind(kFillSolid);
    f->sortKey = uint32_t(*counter) & 0xffff;
    ColorWords c;
    c.red = uint16_t(packedRgba & 0xff);
    c.green = uint16_t((packedRgba >> 8) & 0xff);
    c.blue = uint16_t((packedRgba >> 16) & 0xff);
    c.alpha = uint16_t(packedRgba >> 24);
    if (state && state->colorTransform.flags) state->colorTransform.ApplyToColorWords(&c, 1);
    f->transparent = PremultiplyColor(f, c);
    if (renderer && renderer->target) f->Prepare();
    ++*counter;
    return f;
}

FillRecord* DisplayObject::AddGlyphRunFill(int32_t* counter, bool perChannel) {
    FillRecord* f = NewFillOnList(GetRenderer(), &cachedFills);
    if (!f) return nullptr;
    f->SetKind(perChannel ? kFillGlyphTransform : kFillGlyph);
    if (!GlyphRunOf(f)) {
        cachedFills = f->next;
        f->Release();
        FreeMemory(f);
        return nullptr;
    }
    f->color = MakePixelLanes(0, 255, 0, 255);
    f->transparent = 1;
    f->sortKey = uint32_t(*counter) & 0xffff;
    ++*counter;
    return f;
}

}  // namespace tvx
