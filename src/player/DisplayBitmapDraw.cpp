// BitmapData.draw of a clip: the clip's subtree rendered through a renderer of its own into the bitmap's
// surface, the instances' stage bookkeeping saved around it and put back afterwards.
#include <cmath>
#include <new>

#include "bitmap/BitmapCacheView.h"
#include "bitmap/BitmapData.h"
#include "player/CharacterRecord.h"
#include "render/FillRecord.h"
#include "render/InvertFillMatrix.h"
#include "render/ShapeBuilder.h"
#include "render/SurfaceCopy.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/Timeline.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "script/ClipObject.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// The number of instances of the subtree, or -1 when one belongs to a movie the running code may not access.
int32_t CountDrawableObjects(CorePlayer* player, const DisplayObject* d) {
    // The check is made for each instance with a timeline, at any depth, but only while a script
    // context is current.
    if (d->timeline && player->currentContext) {
        const ScriptObject* root = d->timeline->GetRootObject();
        SecurityContext* owner = root ? root->GetSecurityContext() : nullptr;
        if (owner && !player->currentContext->CanAccess(owner, false)) return -1;
    }
    int32_t n = 1;
    for (const DisplayObject* c = d->firstChild; c; c = c->nextSibling) {
        const int32_t k = CountDrawableObjects(player, c);
        // One refusal anywhere refuses the whole subtree, so the -1 is passed up instead of being
        // added.
        if (k < 0) return -1;
        n += k;
    }
    return n;
}

// The stage bounds and drawn flags of every instance, in pre-order; nothing culls against the stage while
// the subtree draws into the bitmap.
struct SavedState {
    Rect drawnBounds;
    uint32_t flags;
};
// The cursor is shared by the whole recursion and moves one entry per instance. State is copied
// before the bounds are widened and the cache released, since the restore needs the values from
// before.
void SaveSubtreeRenderState(DisplayObject* d, SavedState** next) {
    (*next)->drawnBounds = d->drawnBounds;
    (*next)->flags = d->flags;
    ++*next;
    d->drawnBounds.SetHuge();
    d->ReleaseRenderCache();
    for (DisplayObject* c = d->firstChild; c; c = c->nextSibling) SaveSubtreeRenderState(c, next);
}
// Walks in the same order as the save, so entries match instances by position alone; the subtree
// must not change shape between the two.
void RestoreSubtreeRenderState(DisplayObject* d, const SavedState** next) {
    d->drawnBounds = (*next)->drawnBounds;
    d->flags = (*next)->flags;
    ++*next;
    // Geometry bound to the bitmap's renderer is made again for the stage's.
    d->ReleaseRenderCache();
    for (DisplayObject* c = d->firstChild; c; c = c->nextSibling) RestoreSubtreeRenderState(c, next);
}

}  // namespace

int32_t BitmapData::DrawDisplayObject(DisplayObject* source, const TransformMatrix& matrix,
                                      const ColorTransformRecord* ct, const Rect& clip, NativeCall* call) {
    CorePlayer* owner = call->player;
    // This comes before any change: a refused source is left untouched, and the count gives the
    // exact size of the saved array.
    const int32_t count = CountDrawableObjects(owner, source);
    if (count < 0) return kBitmapNotAFilter;
    DisplayRoot* root = source->GetDisplayRoot();
    if (!IsValid() || !root) return kBitmapDone;
    Rect pixelClip;
    Rect::Intersect(clip, Rect{0, Width(), 0, Height()}, &pixelClip);
    if (pixelClip.IsEmpty() || pixelClip.Width() <= 0 || pixelClip.Height() <= 0) return kBitmapDone;
    // Allocated while nothing has been altered yet, so a failure can simply return.
    auto* saved = static_cast<SavedState*>(AllocateMemory(sizeof(SavedState) * size_t(count)));
    if (!saved) return kBitmapDone;

    // The source draws as itself alone: no matrix, colour transform or blend of its own.
    const TransformMatrix ownMatrix = source->matrix;
    const ColorTransformRecord ownColor = source->props->colorTransform;
    const uint8_t ownBlend = source->props->blendMode;
    source->matrix.SetIdentity(owner);
    source->SetColorTransform(ColorTransformRecord());
    source->SetBlendMode(1);

    // Four sub-pixels per bitmap pixel each way; the matrix below has to use the same factor as
    // the target.
    constexpr int32_t kScale = 4;
    ScanlineRenderer own(&GetPlatformContext(), owner);
    own.SetTarget(surface, &pixelClip, kScale);
    own.ResetEdgeTable();
    ScanlineRenderer* stageRenderer = root->renderer;
    DeviceTextCanvas* canvas = root->deviceTextCanvas;
    // The cursor moves on during the save, while saved keeps the start for the restore and the
    // release.
    SavedState* cursor = saved;
    SaveSubtreeRenderState(source, &cursor);
    // The root points at the local renderer only for this drawing; both pointers must be put back
    // before the renderer goes out of scope.
    root->renderer = &own;
    root->deviceTextCanvas = nullptr;
    {
        RenderState state;
        // Local twips to the bitmap's sub-pixels.
        TransformMatrix m = matrix;
        m.ToFloatMode();
        state.matrix = m;
        // Twenty twips make a pixel and a pixel has four sub-pixels, so a scale of 1 becomes 0.2:
        // 100 twips land on sub-pixel 20, which is pixel 5.
        state.matrix.a.real = float(m.a.real * kScale / 20.0);
        state.matrix.b.real = float(m.b.real * kScale / 20.0);
        state.matrix.c.real = float(m.c.real * kScale / 20.0);
        state.matrix.d.real = float(m.d.real * kScale / 20.0);
        // The translation is already in pixels, so it takes the factor 4 without the division by
        // 20.
        state.matrix.tx = m.tx * kScale;
        state.matrix.ty = m.ty * kScale;
        state.colorTransform.SetIdentity();
        if (ct) state.colorTransform = *ct;
        source->RenderContent(&own, state, nullptr);
        // Queued drawing has to reach the surface now, because the restore below releases the
        // geometry it was built from.
        own.Flush();
        state.layers.FreeCells();
    }
    root->renderer = stageRenderer;
    root->deviceTextCanvas = canvas;
    const SavedState* back = saved;
    // Runs while the local renderer still exists, as the caches being released were built for it.
    RestoreSubtreeRenderState(source, &back);
    FreeMemory(saved);

    // The source's own settings follow the restored flags, so that what Invalidate marks
    // afterwards is not overwritten by the old flags.
    source->matrix = ownMatrix;
    source->SetColorTransform(ownColor);
    source->SetBlendMode(ownBlend);
    source->Invalidate();
    InvalidateUsers(pixelClip);
    return kBitmapDone;
}

// Builds the bitmap as a four-cornered shape with a bitmap fill, which also covers rotation,
// scaling and colour changes. Fill and edges go onto this object's cached lists.
void DisplayObject::BuildAttachedBitmapGeometry(const RenderState& state, ScanlineRenderer* renderer) {
    BitmapDataLink* link = character->type.attached.link;
    PixelBuffer* pixels = link ? link->Pixels() : nullptr;
    if (!pixels || !renderer) return;
    FillRecord* fill = NewFillOnList(renderer, &cachedFills);
    if (!fill) return;
    fill->SetKind(kFillBitmap);
    auto* b = static_cast<BitmapFillData*>(AllocateMemory(sizeof(BitmapFillData)));
    if (!b) return;
    new (b) BitmapFillData();
    b->type = link->smoothing ? 0x41 : 0x43;
    b->pixels = pixels;
    b->colorTransform = state.colorTransform;
    // 0x140000 is 20 in 16.16 fixed point: one bitmap pixel covers 20 twips of the object's space.
    b->bitmapMatrix.SetScale(0x140000, 0x140000);
    InvertFillMatrix(state.matrix, b->bitmapMatrix, renderer->scale, &b->inverseDeviceMatrix, GetPlayer());
    fill->payload = b;
    // Either pixels with alpha or a colour transform that can lower it makes the fill transparent.
    fill->transparent = pixels->hasAlpha || state.colorTransform.MayReduceAlpha() ? 1 : 0;
    Point corners[4];
    const Rect& r = character->bounds;
    // The corners go round the rectangle in order, so the edges stay a closed outline when the
    // matrix turns it.
    state.matrix.TransformPoint(Point{r.xmin, r.ymin}, &corners[0]);
    state.matrix.TransformPoint(Point{r.xmax, r.ymin}, &corners[1]);
    state.matrix.TransformPoint(Point{r.xmax, r.ymax}, &corners[2]);
    state.matrix.TransformPoint(Point{r.xmin, r.ymax}, &corners[3]);
    BuildQuadEdges(corners, fill, &cachedEdges);
}

BitmapDataLink* DisplayObject::AttachedBitmapLink() const {
    // The kind is tested first because the attached data is only meaningful for this kind of
    // character.
    return character && character->kind == kCharAttachedBitmap ? character->type.attached.link : nullptr;
}

// True means nothing is left to do, either because the pixels were copied or because there is
// nothing to show; false means a plain copy will not do and the bitmap must be drawn another way.
bool DisplayObject::DrawAttachedBitmapDirect(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill) {
    if (!character || character->kind != kCharAttachedBitmap) return true;
    BitmapDataLink* link = character->type.attached.link;
    BitmapData* bitmap = link ? link->bitmap : nullptr;
    OffscreenBuffer* pixels = bitmap ? bitmap->surface : nullptr;
    if (!pixels || !pixels->bits || !link->Pixels()) return true;
    const int32_t p = renderer->scale > 0 ? renderer->scale : 1;
    TransformMatrix& m = state.matrix;
    // One bitmap pixel per device pixel: a and d are p twentieths (twips to sub-pixels).
    const double unit = p * 0.05, tolerance = 1.0 / 65536.0;
    const bool unscaled = m.IsPositiveScaleOnly() && std::fabs(m.GetA() - unit) <= tolerance &&
                          std::fabs(m.GetD() - unit) <= tolerance;
    if (p > 1 && (link->pixelSnapping == 1 || (link->pixelSnapping == 2 && unscaled))) {
        // Rounds to a whole pixel: with p at 4, 6 becomes 8 and 5 becomes 4. The mask needs p to
        // be a power of two. The caller's state is changed, so the snapped position holds even
        // when false is returned.
        m.tx = int32_t((int64_t(m.tx) + p / 2) & ~int64_t(p - 1));
        m.ty = int32_t((int64_t(m.ty) + p / 2) & ~int64_t(p - 1));
    }
    // A plain copy cannot place sub-pixels, change colours, or honour clip fills, layers and
    // masks, so any of these rules it out.
    if (!unscaled || m.tx % p != 0 || m.ty % p != 0 || state.colorTransform.flags || clipFill ||
        state.layers.count || state.devicePass || (flags & kMaskOwner))
        return false;
    OffscreenBuffer* destination = renderer->target;
    if (!destination || !destination->bits) return false;
    // The remainders were checked above, so these divisions are exact, for negative positions too.
    const int32_t x = m.tx / p, y = m.ty / p;
    const Rect at{x, x + pixels->width, y, y + pixels->height};
    const Rect clip{renderer->pixelClipXmin, renderer->pixelClipXmax, renderer->pixelClipYmin, renderer->pixelClipYmax};
    Rect shown;
    Rect::Intersect(at, clip, &shown);
    if (shown.IsEmpty() || shown.Width() <= 0 || shown.Height() <= 0) return true;
    if (pixels->format != SurfaceFormat::Argb32 && Rect::ContainsRect(at, clip)) {
        // Nothing queued beneath an opaque bitmap that covers the area can show.
        renderer->ResetEdgeTable();
    } else {
        // The copy writes straight to the target, so what is queued beneath must be drawn first or
        // it would later land on top.
        renderer->Flush();
    }
    Rect from = shown;
    // Back to the bitmap's own coordinates: placed at x 10 and visible from 15, the copy starts at
    // its column 5.
    from.Offset(-x, -y);
    CopySurfacePixels(*pixels, *destination, from, Point{shown.xmin, shown.ymin}, nullptr, nullptr, false, nullptr);
    return true;
}

}  // namespace tvx
