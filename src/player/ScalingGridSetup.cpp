// When a scaling grid applies, and the nine region matrices of one drawing or hit-testing pass: the
// corners keep their size in the parent's space, the edges stretch one way and the centre both ways.
#include "core/FixedMath.h"
#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "bitmap/BitmapCacheView.h"
#include "render/RenderState.h"
#include "render/ScalingGrid.h"

namespace tvx {

namespace {

// The local content rectangle an instance offers to a grid: text offers none; a morph follows its ratio.
void AddLocalContent(const DisplayObject* instance, Rect* out) {
    const CharacterRecord* c = instance->character;
    if (!c || c->kind == kCharEditText || c->kind == kCharStaticText) return;
    Rect own;
    if (c->kind == kCharMorphShape) {
        Rect::Lerp(c->bounds, c->type.morph.endBounds, instance->props->ratio, &own);
    } else {
        instance->GetContentRect(false, &own);
    }
    Rect::Union(*out, own, out);
}

// The three inner edges of one axis: the margins keep their size unless the span cannot hold them both,
// when they shrink in proportion (16.16 products in 64 bits, rounded half up).
void DestinationEdges(int32_t from, int32_t to, int32_t before, int32_t after, int32_t out[4]) {
    out[0] = from;
    out[3] = to;
    out[1] = from + before;
    out[2] = to - after;
    if (out[2] < out[1] + 1) {
        const int64_t k = FixedDiv(to - from, before + after + 1);
        out[1] = from + int32_t((k * before + 0x8000) >> 16);
        out[2] = to - int32_t((k * after + 0x8000) >> 16);
    }
}

}  // namespace

bool SetupScalingGrid(ScalingGridTransform* record, const DisplayObject* instance, const ScalingGridTransform* /*inherited*/,
                      const Rect& grid) {
    record->inner = grid;
    if (grid.IsEmpty() || !(grid.xmin < grid.xmax && grid.ymin < grid.ymax)) return false;
    if (!instance->matrix.IsPositiveScaleOnly()) return false;
    Rect bounds;
    const uint8_t kind = instance->Kind();
    if (kind == kCharButton || instance->ActsAsButton()) {
        instance->ComputeBounds(&bounds, true);
    } else {
        AddLocalContent(instance, &bounds);
        for (const DisplayObject* c = instance->firstChild; c; c = c->nextSibling) AddLocalContent(c, &bounds);
    }
    if (bounds.IsEmpty()) return false;
    TransformMatrix m = instance->matrix;
    if (m.IsFloat()) {
        m.b.real = m.c.real = 0.0f;
    } else {
        m.b.fixed = m.c.fixed = 0;
    }
    // A cache or a scroll window moves the outer matrix instead (DisplayObject::PrepareCacheScalingGrid),
    // by whole device pixels as it moves the content: M keeps the instance's own scale and translation.
    const int32_t left = grid.xmin - bounds.xmin, right = bounds.xmax - grid.xmax;
    const int32_t top = grid.ymin - bounds.ymin, bottom = bounds.ymax - grid.ymax;
    if (left <= 0 || right <= 0 || top <= 0 || bottom <= 0) return false;
    Point p0, p1;
    m.TransformPoint(Point{bounds.xmin, bounds.ymin}, &p0);
    m.TransformPoint(Point{bounds.xmax, bounds.ymax}, &p1);
    int32_t dx[4], dy[4];
    DestinationEdges(p0.x, p1.x, left, right, dx);
    DestinationEdges(p0.y, p1.y, top, bottom, dy);
    const int32_t sx[4] = {bounds.xmin, grid.xmin, grid.xmax, bounds.xmax};
    const int32_t sy[4] = {bounds.ymin, grid.ymin, grid.ymax, bounds.ymax};
    const CorePlayer* player = instance->GetPlayer();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const Rect from{sx[c], sx[c + 1], sy[r], sy[r + 1]};
            const Rect to{dx[c], dx[c + 1], dy[r], dy[r + 1]};
            TransformMatrix::SetRectToRect(from, to, &record->regions[3 * r + c], player);
        }
    }
    return true;
}

const ScalingGridTransform* DisplayObject::PrepareScalingGrid(const RenderState& parentState, ScalingGridTransform* record,
                                                              const ScalingGridTransform* inherited) const {
    // A grid reaches the shapes directly inside its owner, not the content of nested clips, text or buttons.
    const uint8_t kind = Kind();
    if (!character || (kind != kCharShape && kind != kCharMorphShape)) inherited = nullptr;
    const Rect& grid = props->scalingGrid;
    if (!grid.IsEmpty()) {
        record->Init(GetPlayer(), parentState.matrix);
        if (SetupScalingGrid(record, this, inherited, grid)) return record;
        return inherited;
    }
    if (inherited) {
        *record = *inherited;
        TransformMatrix own = matrix, copied = inherited->innerMatrix;
        TransformMatrix::Concat(&own, &copied, &record->innerMatrix);
        return record;
    }
    return nullptr;
}

}  // namespace tvx
