/*
 * Keeps a display object's rendered content in an offscreen surface so it can be reused, moved,
 * scrolled, filtered, masked and hit-tested without rendering it again. ComputeCacheRect must run
 * first: it sets the scale, the pixel sizes and the filter-grown output area that UpdateCache
 * relies on. UpdateCache then makes or drops the surfaces, compares the new state with what the
 * previous call stored, marks stale areas in this view and the parent view, and rewrites the
 * caller's matrix so that children draw relative to the cache. RedrawInvalidRects later carries
 * this view's stale areas over to another view, widened by the filters. Rectangles list xmin,
 * xmax, ymin, ymax; sizes are in pixels, while placements and invalid areas are in units of which
 * scale make one pixel.
 */
#include "bitmap/BitmapCacheView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "bitmap/BitmapData.h"
#include "bitmap/FilterSurface.h"
#include "host/OffscreenBuffer.h"
#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "render/EdgeBuilder.h"
#include "render/PixelFormat.h"
#include "render/RasterEdge.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"

namespace tvx {

namespace {

// Rounds towards minus infinity, where plain division would round towards zero: FloorDiv(-1, 20)
// is -1, not 0. Without this, content left of or above the origin would snap to the wrong pixel.
// The divisor must be positive.
int32_t FloorDiv(int64_t a, int32_t b) { return int32_t(a >= 0 ? a / b : -((-a + b - 1) / b)); }
// The upward counterpart of FloorDiv, with the same need for a positive divisor: CeilDiv(21, 20)
// is 2 and CeilDiv(-1, 20) is 0.
int32_t CeilDiv(int64_t a, int32_t b) { return int32_t(a >= 0 ? (a + b - 1) / b : -((-a) / b)); }

// Works on float copies, so matrices held in different modes can be compared, and tolerates
// differences below 0.00001. tx and ty are left out on purpose: UpdateCache judges movement
// separately, as a plain move need not redraw the cache.
bool SameLinear(const TransformMatrix& x, const TransformMatrix& y) {
    TransformMatrix a = x, b = y;
    a.ToFloatMode();
    b.ToFloatMode();
    return std::fabs(a.a.real - b.a.real) < 1e-5f && std::fabs(a.b.real - b.b.real) < 1e-5f &&
           std::fabs(a.c.real - b.c.real) < 1e-5f && std::fabs(a.d.real - b.d.real) < 1e-5f;
}

// A translation of the player's mode.
void SetTranslation(TransformMatrix* m, const CorePlayer* player, int32_t tx, int32_t ty) {
    m->SetIdentity(player);
    m->tx = tx;
    m->ty = ty;
}

// Returns a surface whose lock succeeded, owned by the caller, or null when locking fails.
// EnsureSurfaces stores that null, and UpdateCache treats it as a refusal.
OffscreenBuffer* NewLockedSurface(int32_t width, int32_t height, SurfaceFormat format) {
    auto* s = new OffscreenBuffer(nullptr, width, height, format, nullptr, 0);
    if (!s) return nullptr;
    if (!s->Lock()) {
        delete s;
        return nullptr;
    }
    return s;
}

}  // namespace

BitmapCacheView::BitmapCacheView(PlatformContext* host, DisplayRoot* root, CorePlayer* player)
    : RenderView(host, root, player) {
    active = 0;
    deviceToCache.SetIdentity(player);
    contentScroll.SetIdentity(player);
    storedMatrix.SetIdentity(player);
    storedColor.SetIdentity();
    quadPixels.Init();
    cacheRect = Rect{0, 0, 0, 0};
}

BitmapCacheView::~BitmapCacheView() {
    FreeScratch();
    delete filterSurface;
    filterSurface = nullptr;
    filters.Clear();
}

// A surface alone is not enough: EnsureSurfaces returns early on an empty cache rectangle and can
// leave an old target in place, so the sizes are tested too.
bool BitmapCacheView::HasUsableCache() const {
    return (requestedFlags & kCacheRequestBits) && target && cacheWidth > 0 && cacheHeight > 0;
}

FilterScale BitmapCacheView::StageFilterScale() const {
    FilterScale s;
    if (!displayRoot) return s;
    TransformMatrix m = displayRoot->stageMatrix;
    m.ToFloatMode();
    // Filter sizes follow the stage matrix and the pixel density: a scale of 20 gives a factor of
    // 1, a scale of 5 gives 4.
    const double k = 20.0 / (scale > 0 ? scale : 1);
    s.x = std::fabs(double(m.a.real)) * k;
    s.y = std::fabs(double(m.d.real)) * k;
    // Written as a negated comparison so that NaN as well as zero falls back to 1.
    if (!(s.x > 0)) s.x = 1;
    if (!(s.y > 0)) s.y = 1;
    return s;
}

// On entry bounds holds the content's area; on return it holds the area the cached output may
// touch, filter growth included, or is empty when there is nothing to cache. A non-positive scale
// counts as 1, which keeps the divisions valid.
void BitmapCacheView::ComputeCacheRect(const TransformMatrix& m, Rect* bounds, int32_t s) {
    scale = s > 0 ? s : 1;
    renderer.scale = scale;
    Rect r = *bounds;
    if (requestedFlags & kScrollRect) {
        // The scroll window replaces the content's bounds, so content outside it does not enlarge
        // the cache.
        m.TransformRect(Rect{0, scrollWidth, 0, scrollHeight}, &r);
        if (scrollWidth <= 0 || scrollHeight <= 0) r.SetEmpty();
    }
    if (r.IsEmpty()) {
        cacheRect = Rect{0, 0, 0, 0};
    } else {
        // The rectangle is kept relative to tx and ty and snapped outwards to whole pixels. With
        // scale 20, tx 30 and content from 35 to 95, xmin is 0 and xmax is 4 * 20 + 19 = 99,
        // giving 5 pixels. The spare column matters because UpdateCache rounds the origin down to
        // 20, leaving the content shifted by 10 inside the surface.
        cacheRect.xmin = FloorDiv(int64_t(r.xmin) - m.tx, scale) * scale;
        cacheRect.ymin = FloorDiv(int64_t(r.ymin) - m.ty, scale) * scale;
        cacheRect.xmax = CeilDiv(int64_t(r.xmax) - m.tx, scale) * scale + scale - 1;
        cacheRect.ymax = CeilDiv(int64_t(r.ymax) - m.ty, scale) * scale + scale - 1;
    }
    cacheWidth = CeilDiv(cacheRect.Width(), scale);
    cacheHeight = CeilDiv(cacheRect.Height(), scale);
    outputPixels = Rect{0, cacheWidth, 0, cacheHeight};
    if ((requestedFlags & kFilters) && cacheWidth > 0 && cacheHeight > 0) {
        const FilterScale fs = StageFilterScale();
        // Filters form a chain, so each one grows the result of the one before it. An empty result
        // is ignored and the previous area kept.
        for (BitmapFilter* f = filters.head; f; f = f->next) {
            Rect grown;
            f->GrowBounds(outputPixels, outputPixels, &grown, 1, fs);
            if (!grown.IsEmpty()) outputPixels = grown;
        }
    }
    outputWidth = outputPixels.Width();
    outputHeight = outputPixels.Height();
    if (cacheWidth <= 0 || cacheHeight <= 0) {
        bounds->SetEmpty();
        return;
    }
    const int32_t x = m.tx + cacheRect.xmin, y = m.ty + cacheRect.ymin;
    *bounds = Rect{x + outputPixels.xmin * scale, x + outputPixels.xmax * scale, y + outputPixels.ymin * scale,
                   y + outputPixels.ymax * scale};
}

// Returns true when it tried to make a surface, even if that failed and left a null, so the caller
// must inspect the surfaces afterwards. False means that the existing ones were kept or the cache
// is empty.
bool BitmapCacheView::EnsureSurfaces(RenderView* parentView, bool rotated) {
    if (cacheWidth <= 0 || cacheHeight <= 0) return false;
    const bool opaque = (requestedFlags & kOpaqueBackground) && !(requestedFlags & kFilters) && !rotated;
    const OffscreenBuffer* parentTarget = parentView ? parentView->target : nullptr;
    // Opaque unrotated caches take the display's 32-bit format, so they copy without conversion.
    const SurfaceFormat format = opaque && parentTarget && parentTarget->format == SurfaceFormat::Rgb32
                                     ? SurfaceFormat::Rgb32
                                     : SurfaceFormat::Argb32;
    bool made = false;
    auto ensure = [&](OffscreenBuffer* current, int32_t w, int32_t h, SurfaceFormat f, int32_t* capW, int32_t* capH,
                      OffscreenBuffer** out) {
        *out = current;
        // A surface counts as wasteful when its area exceeds four thirds of what is needed. A 200
        // by 100 surface is kept for 150 by 100 (60000 against 60000) but replaced for 150 by 90
        // (60000 against 54000). The products are 64-bit to avoid overflow.
        const bool wasteful = current && int64_t(3) * current->width * current->height > int64_t(4) * w * h;
        if (current && current->bits && current->width >= w && current->height >= h && !wasteful &&
            current->format == f)
            return;
        // Capacities otherwise only grow, so that a slowly growing object does not shrink in one
        // direction while it widens in the other. Resetting them here makes the replacement
        // exactly the requested size.
        if (wasteful) *capW = *capH = -1;
        *capW = std::max(*capW, w);
        *capH = std::max(*capH, h);
        *out = NewLockedSurface(*capW, *capH, f);
        made = true;
    };
    OffscreenBuffer* next = nullptr;
    ensure(target, cacheWidth, cacheHeight, format, &capacityWidth, &capacityHeight, &next);
    if (next != target) SetTarget(next, false);
    if (filters.count > 0 && (requestedFlags & kFilters)) {
        OffscreenBuffer* nextFilter = nullptr;
        ensure(filterSurface, outputWidth, outputHeight, SurfaceFormat::Argb32, &filterCapacityWidth,
               &filterCapacityHeight, &nextFilter);
        // The old filter surface is deleted here, after the lambda has finished reading it; the
        // lambda itself frees nothing.
        if (nextFilter != filterSurface) {
            delete filterSurface;
            filterSurface = nextFilter;
        }
    } else if (filterSurface) {
        delete filterSurface;
        filterSurface = nullptr;
        filterCapacityWidth = filterCapacityHeight = -1;
    }
    return made;
}

void BitmapCacheView::ReleaseSurfaces() {
    SetTarget(nullptr, false);
    delete filterSurface;
    filterSurface = nullptr;
    capacityWidth = capacityHeight = filterCapacityWidth = filterCapacityHeight = -1;
}

// Returns false when an active cache can keep its pixels, and true when the content changed or no
// cache is active. A scroll served by ScrollContent also gives false, although it has added
// uncovered strips to this view's invalid areas.
bool BitmapCacheView::UpdateCache(DisplayObject* instance, RenderState* state, RenderView* parentView) {
    const TransformMatrix m = state->matrix;
    const int32_t s = scale;
    CorePlayer* player = corePlayer;
    // Refusal: nothing asks for a surface, an earlier allocation failed, or the cache is too large.
    const bool wanted = (requestedFlags & (kCacheAsBitmap | kFilters)) && !(changeFlags & kRefused) &&
                        cacheWidth <= kMaxCacheSide && cacheHeight <= kMaxCacheSide && outputWidth <= kMaxCacheSide &&
                        outputHeight <= kMaxCacheSide;
    if (!wanted) {
        if (target) ReleaseSurfaces();
    } else if (EnsureSurfaces(parentView, m.IsRotatedOrSkewed())) {
        const bool filtersLack = (requestedFlags & kFilters) && filters.count > 0 && (!filterSurface || !filterSurface->bits);
        // Reached only after an attempt to make a surface. Recording the refusal stops later calls
        // from trying the same allocation again, and releasing both surfaces avoids a cache
        // without its filter surface.
        if ((cacheWidth > 0 && (!target || !target->bits)) || filtersLack) {
            changeFlags |= kRefused;
            ReleaseSurfaces();
        }
    }
    // Where the surface lands: whole pixels.
    const int32_t offsetX = FloorDiv(int64_t(m.tx) + cacheRect.xmin, s) * s;
    const int32_t offsetY = FloorDiv(int64_t(m.ty) + cacheRect.ymin, s) * s;
    const int32_t outX = offsetX + outputPixels.xmin * s, outY = offsetY + outputPixels.ymin * s;
    const Rect newPlacement{offsetX, offsetX + std::max(cacheWidth, 0) * s, offsetY, offsetY + std::max(cacheHeight, 0) * s};
    const Rect newOutput{outX, outX + std::max(outputWidth, 0) * s, outY, outY + std::max(outputHeight, 0) * s};
    // The content's move inside the scroll window, in the instance's twips and on the device.
    Point shift{0, 0};
    if (requestedFlags & kScrollRect) {
        SetTranslation(&contentScroll, player, -scrollX, -scrollY);
        m.TransformVector(Point{-scrollX, -scrollY}, &shift);
        // Scrolling moves the pixels by whole device pixels.
        shift.x = FloorDiv(shift.x, s) * s;
        // Rounding down keeps the shift a multiple of the scale, so the difference between two
        // shifts divides into whole pixels further on.
        shift.y = FloorDiv(shift.y, s) * s;
    } else {
        contentScroll.SetIdentity(player);
    }

    const bool wasActive = active != 0;
    const bool nowActive = target != nullptr;
    const Rect oldPlacement = placement, oldOutput = outputRect;
    // The old output is invalidated in the parent when caching ends, since the cached picture may
    // cover more than the content drawn directly, for example through filter margins.
    if (wasActive != nowActive) {
        // Geometry built for one renderer is built again for the other.
        instance->ReleaseRenderCacheTree();
        if (wasActive && !oldOutput.IsEmpty()) parentView->AddInvalidRect(oldOutput, true);
    }
    active = nowActive ? 1 : 0;
    extent = Rect{0, std::max(cacheWidth, 0) * s, 0, std::max(cacheHeight, 0) * s};

    bool changed = false;
    const bool opaque = (requestedFlags | appliedFlags) & kOpaqueBackground;
    const bool visible = (instance->flags & DisplayObject::kVisible) != 0;
    if (nowActive || opaque) {
        if (!Rect::NearlyEquals(newOutput, oldOutput, 0)) {
            if (!oldOutput.IsEmpty()) parentView->AddInvalidRect(oldOutput, true);
            parentView->AddInvalidRect(newOutput, true);
        }
        const bool sameSize = newPlacement.Width() == oldPlacement.Width() &&
                              newPlacement.Height() == oldPlacement.Height() && !oldPlacement.IsEmpty();
        const int32_t movedX = newPlacement.xmin - oldPlacement.xmin, movedY = newPlacement.ymin - oldPlacement.ymin;
        const int32_t translatedX = m.tx - storedMatrix.tx, translatedY = m.ty - storedMatrix.ty;
        // The placement's move must be explained by the matrix's move, within two pixels per axis.
        // With scale 20, a matrix moved by 30 may move the placement by 20 or 40; both differ by
        // 10, so dirty bounds alone do not force a redraw and dragging reuses the pixels.
        const bool withTranslation = (movedX == 0 || translatedX != 0) && (movedY == 0 || translatedY != 0) &&
                                     std::abs(movedX - translatedX) <= 2 * s && std::abs(movedY - translatedY) <= 2 * s;
        const bool boundsDirty = (instance->flags & DisplayObject::kBoundsDirty) != 0;
        if (!(sameSize && (!boundsDirty || withTranslation))) changed = true;
        if (!ColorTransformRecord::IsEqual(state->colorTransform, storedColor)) changed = true;
        if (((changeFlags & kHadFilters) != 0) != (filters.count > 0) && storedColor.flags) changed = true;
        if (!SameLinear(m, storedMatrix)) changed = true;
    }
    if (changeFlags & kContentChanged) {
        changed = true;
        changeFlags &= ~kContentChanged;
    }
    // The redraw flag only keeps the bounds from being reused; what changed is found above.
    redrawByte = 0;
    const uint8_t kind = instance->Kind();
    const bool clipLike = kind == kCharSprite || kind == kCharClipLoadTarget;
    // For sprites and clip load targets the changed flag alone does not force a redraw; the other
    // comparisons here decide for them.
    if ((instance->flags & DisplayObject::kChanged) && !clipLike) changed = true;
    if (requestedFlags != appliedFlags || std::memcmp(background, appliedBackground, 3) != 0) changed = true;
    // The window must have been in force last time as well. Turning it on or off has already set
    // changed through the flag comparison above.
    const bool scrolled = (requestedFlags & kScrollRect) && (appliedFlags & kScrollRect) &&
                          (scrollX != appliedScrollX || scrollY != appliedScrollY);
    if (scrolled) {
        // Scrolling an unchanged, unturned cache moves its pixels and re-renders only the strips uncovered.
        const int32_t dx = FloorDiv(shift.x - scrollShiftX, s), dy = FloorDiv(shift.y - scrollShiftY, s);
        // Moving pixels pays only if some stay inside the surface, hence the limits on dx and dy.
        // With an unscaled matrix and scale 20, raising scrollX by 60 lowers the shift by 60, so
        // dx is -3.
        if (!changed && nowActive && wasActive && !m.IsRotatedOrSkewed() && std::abs(dx) < cacheWidth &&
            std::abs(dy) < cacheHeight) {
            ScrollContent(instance, dx, dy);
            parentView->AddInvalidRect(newOutput, true);
        } else {
            changed = true;
        }
    }
    if (changed && (nowActive || opaque)) {
        // This view must redraw its whole extent, while the parent must repaint both where the
        // picture was and where it now lands.
        AddInvalidRect(extent, true);
        if (!oldPlacement.IsEmpty()) parentView->AddInvalidRect(oldPlacement, true);
        if (!oldOutput.IsEmpty()) parentView->AddInvalidRect(oldOutput, true);
        parentView->AddInvalidRect(newOutput, true);
    } else if (!nowActive && visible != ((changeFlags & kLastVisible) != 0)) {
        parentView->AddInvalidRect(newOutput, true);
    }
    if (changeFlags & kFiltersChanged) parentView->AddInvalidRect(newOutput, true);

    // The new state is stored only after every comparison is done; moving these assignments up
    // would make the object look unchanged.
    placement = newPlacement;
    outputRect = newOutput;
    pixelOffsetX = offsetX, pixelOffsetY = offsetY;
    outputOffsetX = outX, outputOffsetY = outY;
    changeFlags = (changeFlags & ~(kLastVisible | kHadFilters)) | (visible ? kLastVisible : 0) |
                  (filters.count > 0 ? kHadFilters : 0);
    storedMatrix = m;
    storedColor = state->colorTransform;
    appliedFlags = requestedFlags;
    std::memcpy(appliedBackground, background, 3);
    appliedScrollX = scrollX, appliedScrollY = scrollY;
    scrollShiftX = shift.x, scrollShiftY = shift.y;
    // The children draw into the cache (or, inactive, scrolled in the parent's view).
    if (nowActive) {
        // The children's matrix becomes relative to the surface, keeping the part of a pixel lost
        // in rounding: tx 30 with offsetX 20 and no scroll gives 10.
        SetTranslation(&deviceToCache, player, -offsetX, -offsetY);
        state->matrix.tx = m.tx + shift.x - offsetX;
        state->matrix.ty = m.ty + shift.y - offsetY;
    } else {
        SetTranslation(&deviceToCache, player, shift.x, shift.y);
        state->matrix.tx = m.tx + shift.x;
        state->matrix.ty = m.ty + shift.y;
    }
    return changed || !nowActive;
}

namespace {

// The subtree drawing into the view follows its content's move: bounds moved, geometry made again.
void ShiftCachedSubtree(DisplayObject* d, RenderView* view, int32_t dx, int32_t dy) {
    for (DisplayObject* c = d->firstChild; c; c = c->nextSibling) {
        // A child drawing into another view is skipped together with its subtree, because its
        // pixels are not in the surface being scrolled.
        if (c->view != view) continue;
        c->ReleaseRenderCache();
        if (!c->drawnBounds.IsEmpty()) c->drawnBounds.Offset(dx, dy);
        BitmapCacheView* nested = c->props->bitmapCache;
        if (nested && nested->active) {
            // A nested active cache moves as a block. Its descendants draw relative to that cache,
            // so the walk does not go down into them.
            nested->MoveBy(dx, dy);
            c->flags |= DisplayObject::kChanged;
            continue;
        }
        ShiftCachedSubtree(c, view, dx, dy);
    }
}

}  // namespace

void BitmapCacheView::ScrollContent(DisplayObject* instance, int32_t dx, int32_t dy) {
    ScrollSurfacePixels(target, dx, dy, cacheHeight, cacheWidth);
    // Areas already waiting for a redraw travel with the pixels they describe. This must come
    // before the uncovered strips are added, which are already in final coordinates.
    for (int32_t i = 0; i < invalid.count; ++i) invalid.rects[i].Offset(dx * scale, dy * scale);
    if (!invalidUnion.IsEmpty()) invalidUnion.Offset(dx * scale, dy * scale);
    instance->ReleaseRenderCache();
    if (!instance->drawnBounds.IsEmpty()) instance->drawnBounds.Offset(dx * scale, dy * scale);
    ShiftCachedSubtree(instance, this, dx * scale, dy * scale);
    // The strips the move uncovered.
    const int32_t w = cacheWidth * scale, h = cacheHeight * scale;
    // The uncovered side is opposite to the move. With scale 20, a width of 100 pixels and dx of
    // -3, the strip runs from 1940 to 2000.
    if (dx > 0) AddInvalidRect(Rect{0, dx * scale, 0, h}, false);
    if (dx < 0) AddInvalidRect(Rect{w + dx * scale, w, 0, h}, false);
    if (dy > 0) AddInvalidRect(Rect{0, w, 0, dy * scale}, false);
    if (dy < 0) AddInvalidRect(Rect{0, w, h + dy * scale, h}, false);
    // The filters read the moved pixels whole.
    changeFlags |= kFiltersChanged;
}

// Draws nothing itself: it translates this view's invalid areas into the coordinates of the other
// view and adds them there. The list is not emptied here.
void BitmapCacheView::RedrawInvalidRects(RenderView* other) {
    if (!active || invalid.count == 0) return;
    invalid.Optimize();
    const FilterScale fs = StageFilterScale();
    const Rect whole{0, cacheWidth, 0, cacheHeight};
    for (int32_t i = 0; i < invalid.count; ++i) {
        const Rect& r = invalid.rects[i];
        // Partly touched pixels count in full: with scale 20, 30 to 50 becomes pixels 1 to 3, and
        // with pixelOffsetX 200 it is placed at 220 to 260.
        Rect p{FloorDiv(r.xmin, scale), CeilDiv(r.xmax, scale), FloorDiv(r.ymin, scale), CeilDiv(r.ymax, scale)};
        if (requestedFlags & kFilters) {
            for (BitmapFilter* f = filters.head; f; f = f->next) {
                Rect grown;
                f->GrowBounds(whole, p, &grown, 1, fs);
                if (!grown.IsEmpty()) p = grown;
            }
        }
        Rect placed{pixelOffsetX + p.xmin * scale, pixelOffsetX + p.xmax * scale, pixelOffsetY + p.ymin * scale,
                    pixelOffsetY + p.ymax * scale};
        // Filter growth can reach past the output, so the area is cut back to what the cache
        // really shows.
        Rect::Intersect(placed, outputRect, &placed);
        if (!placed.IsEmpty() && placed.Width() > 0 && placed.Height() > 0) other->AddInvalidRect(placed, true);
    }
}

// Offsets and rectangles describe the same position twice, so they must move together; otherwise
// hit tests, masks and the next UpdateCache would disagree about where the cache lies.
void BitmapCacheView::MoveBy(int32_t dx, int32_t dy) {
    pixelOffsetX += dx, pixelOffsetY += dy;
    outputOffsetX += dx, outputOffsetY += dy;
    placement.Offset(dx, dy);
    outputRect.Offset(dx, dy);
}

// On success the point and matrix are changed in place into the space the children were drawn in;
// on failure both are left as they were. The flags are those applied by the last UpdateCache,
// matching the stored shift and offsets.
bool BitmapCacheView::HitTest(TransformMatrix* matrix, Point* point) const {
    if (appliedFlags & kScrollRect) {
        // The scroll window, turned as the instance is.
        TransformMatrix inverse;
        TransformMatrix::Invert(*matrix, &inverse, corePlayer);
        Point local;
        inverse.TransformPoint(*point, &local);
        if (local.x < 0 || local.y < 0 || local.x >= scrollWidth || local.y >= scrollHeight) return false;
    }
    if (active) {
        // The placement is tested rather than the output rectangle, so margins added by filters
        // are not hit. With pixelOffsetX 200, a point at 250 continues as 50.
        if (!placement.ContainsPoint(*point)) return false;
        point->x -= pixelOffsetX;
        point->y -= pixelOffsetY;
        matrix->tx += scrollShiftX - pixelOffsetX;
        matrix->ty += scrollShiftY - pixelOffsetY;
    } else {
        matrix->tx += scrollShiftX;
        matrix->ty += scrollShiftY;
    }
    return true;
}

// Falls back to the unfiltered target when filtering is off or its surface is missing; the result
// can be null.
OffscreenBuffer* BitmapCacheView::OutputSurface() const {
    const bool filtered = filterSurface && filterSurface->bits && filters.count > 0 && (requestedFlags & kFilters);
    return filtered ? filterSurface : target;
}

// Compares against what NoteMask recorded. The offsets are relative, so moving the mask and this
// cache by the same amount keeps the masked pixels valid. The remembered mask is compared by
// address and not read through, so it need not still exist.
bool BitmapCacheView::MaskedAsNow(const BitmapCacheView* mask) const {
    if (!mask) return appliedMask == nullptr;
    return appliedMask == mask && appliedMaskVersion == mask->pixelsVersion &&
           appliedMaskDx == mask->outputOffsetX - pixelOffsetX && appliedMaskDy == mask->outputOffsetY - pixelOffsetY;
}

void BitmapCacheView::NoteMask(const BitmapCacheView* mask) {
    appliedMask = mask;
    appliedMaskVersion = mask ? mask->pixelsVersion : 0;
    appliedMaskDx = mask ? mask->outputOffsetX - pixelOffsetX : 0;
    appliedMaskDy = mask ? mask->outputOffsetY - pixelOffsetY : 0;
}

// Multiplies the target by the mask's alpha in place, so running it twice over the same pixels
// fades them twice. A missing or unusable mask leaves the cover empty, and the whole area is then
// cleared.
void BitmapCacheView::ApplyBitmapMask(const BitmapCacheView* mask, const Rect& area) {
    if (!target || !target->bits) return;
    Rect own;
    Rect::Intersect(area, Rect{0, cacheWidth, 0, cacheHeight}, &own);
    if (own.IsEmpty() || own.Width() <= 0 || own.Height() <= 0) return;
    const OffscreenBuffer* pixels = mask && mask->HasUsableCache() ? mask->OutputSurface() : nullptr;
    // The mask's output in this surface's pixels.
    Rect cover{0, 0, 0, 0};
    if (pixels && pixels->bits && pixels->format == SurfaceFormat::Argb32) {
        const int32_t s = scale > 0 ? scale : 1;
        const int32_t x = FloorDiv(int64_t(mask->outputOffsetX) - pixelOffsetX, s);
        const int32_t y = FloorDiv(int64_t(mask->outputOffsetY) - pixelOffsetY, s);
        // Limits reading to the real surface, whose size can differ from the output's: it may be
        // larger through kept capacity, or be the smaller unfiltered target.
        const int32_t w = std::min(mask->outputWidth, pixels->width), h = std::min(mask->outputHeight, pixels->height);
        Rect::Intersect(Rect{x, x + w, y, y + h}, own, &cover);
        if (cover.IsEmpty() || cover.Width() <= 0 || cover.Height() <= 0) cover = Rect{0, 0, 0, 0};
        for (int32_t row = cover.ymin; row < cover.ymax; ++row) {
            auto* to = reinterpret_cast<uint32_t*>(target->Row(row));
            // Shifting the row pointer back by x lets the mask be indexed with this surface's
            // column.
            const auto* by = reinterpret_cast<const uint32_t*>(pixels->Row(row - y)) - x;
            for (int32_t col = cover.xmin; col < cover.xmax; ++col) {
                const uint32_t a = by[col] >> 24;
                // Full alpha must be skipped, because the shift by 8 would darken it: 255 * 255 >>
                // 8 is 254.
                if (a == 255) continue;
                const uint32_t p = to[col];
                // Each premultiplied channel scales alike, so the pixel stays premultiplied.
                to[col] = a == 0 ? 0
                                 : ((((p >> 24) * a) >> 8) << 24) | (((((p >> 16) & 255) * a) >> 8) << 16) |
                                       (((((p >> 8) & 255) * a) >> 8) << 8) | (((p & 255) * a) >> 8);
            }
        }
    }
    // Around what the mask covers nothing shows.
    const Rect sides[4] = {{own.xmin, own.xmax, own.ymin, cover.Height() > 0 ? cover.ymin : own.ymax},
                           {own.xmin, own.xmax, cover.Height() > 0 ? cover.ymax : own.ymax, own.ymax},
                           {own.xmin, cover.xmin, cover.ymin, cover.ymax},
                           {cover.xmax, own.xmax, cover.ymin, cover.ymax}};
    // Top and bottom take the full width, left and right only the cover's rows, so nothing is
    // cleared twice. With an empty cover the top strip spans the whole area and the other three
    // have no height.
    for (const Rect& r : sides) {
        if (r.Width() > 0 && r.Height() > 0) FillSurfaceRect(target, r, 0);
    }
}

// Gives 0 for a point outside the output and also when there is no usable surface with an alpha
// channel, so an opaque 32-bit cache reports 0 as well. The point is in the same coordinates as
// the output offsets.
uint32_t BitmapCacheView::OutputAlphaAt(const Point& point) const {
    const OffscreenBuffer* pixels = HasUsableCache() ? OutputSurface() : nullptr;
    if (!pixels || !pixels->bits || pixels->format != SurfaceFormat::Argb32) return 0;
    const int32_t s = scale > 0 ? scale : 1;
    const int32_t x = FloorDiv(int64_t(point.x) - outputOffsetX, s);
    const int32_t y = FloorDiv(int64_t(point.y) - outputOffsetY, s);
    const int32_t w = std::min(outputWidth, pixels->width), h = std::min(outputHeight, pixels->height);
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return reinterpret_cast<const uint32_t*>(pixels->Row(y))[x] >> 24;
}

void BitmapCacheView::FreeScratch() {
    FreeEdgeList(&scratchEdges);
    FreeFillList(&scratchFills);
    quadPixels.Init();
}

// Adds the outline of a four-cornered shape to the list and returns how many edges the builder
// made. The mask by 3 closes the outline, joining corner 3 to corner 0.
int32_t BuildQuadEdges(const Point corners[4], FillRecord* fill, RasterEdge** list) {
    EdgeBuilder builder(8, list);
    builder.fill0 = fill;
    builder.edgeKind = kEdgeRuleOneFill;
    for (int i = 0; i < 4; ++i) {
        Point a = corners[i], b = corners[(i + 1) & 3];
        // A horizontal side crosses no scanline, so it adds no edge; the others are turned to run
        // downwards.
        if (a.y == b.y) continue;
        if (a.y > b.y) std::swap(a, b);
        CurveSegment s;
        s.x0 = a.x, s.y0 = a.y, s.x1 = b.x, s.y1 = b.y;
        // The control point sits at the middle of the line, summed in 64 bits so that large
        // coordinates do not overflow.
        s.cx = int32_t((int64_t(a.x) + b.x) / 2), s.cy = int32_t((int64_t(a.y) + b.y) / 2);
        s.isLine = 1;
        builder.FlattenQuadCurve(s);
    }
    return builder.edgesMade;
}

void ApplyColorTransformToSurface(OffscreenBuffer* surface, const Rect& rect, const ColorTransformRecord& ct) {
    if (!ct.flags || !surface || !surface->bits) return;
    Rect r;
    Rect::Intersect(rect, Rect{0, surface->width, 0, surface->height}, &r);
    if (r.IsEmpty() || r.Width() <= 0 || r.Height() <= 0) return;
    const bool alphaOnly = ct.IsAlphaOnly() && ct.alphaAdder == 0;
    // 256 stands for unchanged alpha, and values outside 0 to 256 are clamped before the unsigned
    // arithmetic below.
    const int32_t k = std::clamp<int32_t>(ct.alphaMultiplier, 0, 256);
    for (int32_t y = r.ymin; y < r.ymax; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface->Row(y));
        for (int32_t x = r.xmin; x < r.xmax; ++x) {
            const uint32_t p = row[x];
            if (alphaOnly) {
                uint32_t out = 0;
                // With a pure alpha factor the premultiplied channels can be scaled directly: k of
                // 128 turns 0x80402000 into 0x40201000.
                for (int sh = 0; sh < 32; sh += 8) out |= ((((p >> sh) & 255) * uint32_t(k)) >> 8) << sh;
                row[x] = out;
                continue;
            }
            // Multipliers and adders apply to plain colour, so the pixel is unpremultiplied first
            // and premultiplied again with the transformed alpha; adding to premultiplied channels
            // would give wrong colours at partial alpha.
            const uint32_t c = UnpremultiplyColor(p);
            const uint32_t a = ColorTransformRecord::ApplyChannel(c >> 24, ct.alphaMultiplier, ct.alphaAdder);
            const uint32_t out = 0xFF000000u |
                                 uint32_t(ColorTransformRecord::ApplyChannel((c >> 16) & 255, ct.redMultiplier, ct.redAdder)) << 16 |
                                 uint32_t(ColorTransformRecord::ApplyChannel((c >> 8) & 255, ct.greenMultiplier, ct.greenAdder)) << 8 |
                                 ColorTransformRecord::ApplyChannel(c & 255, ct.blueMultiplier, ct.blueAdder);
            row[x] = PremultiplyColor(out, a);
        }
    }
}

}  // namespace tvx
