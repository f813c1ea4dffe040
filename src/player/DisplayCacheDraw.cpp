// Instances drawn through their bitmap caches: the bounds pass, the invalid-region update that keeps the
// cache in step, re-rendering the cache's dirty rectangles, its filters, and compositing the result into
// the view being drawn (a pixel copy where nothing lies between, else a quad filled with the pixels).
// Views without a surface still scroll and clip by scrollRect and draw the opaque background.
#include <algorithm>
#include <new>

#include "bitmap/BitmapCacheView.h"
#include "bitmap/BitmapFilter.h"
#include "bitmap/FilterSurface.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "render/ColorWords.h"
#include "render/DeviceText.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/InvertFillMatrix.h"
#include "render/RasterEdge.h"
#include "render/RenderState.h"
#include "render/ScalingGrid.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "render/SurfaceCopy.h"

namespace tvx {

namespace {

// Integer division in C++ truncates toward zero, which would move negative edges inward, so
// negatives are handled apart: FloorDiv(-5, 4) is -((5 + 3) / 4) = -2. The divisor must be
// positive.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// The mirror of FloorDiv: CeilDiv(5, 4) is 8 / 4 = 2 and CeilDiv(-5, 4) is -(5 / 4) = -1.
int32_t CeilDiv(int32_t a, int32_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// A rectangle of sub-pixels as the whole pixels it touches, within (0, 0, w, h).
Rect PixelsOf(const Rect& r, int32_t s, int32_t w, int32_t h) {
    // Rect's members run xmin, xmax, ymin, ymax. With s = 4 a span from -3 to 9 becomes pixels -1
    // to 3, and the intersection then cuts it to 0 to 3. Nothing may be left, so callers test the
    // result with HasArea.
    Rect p{FloorDiv(r.xmin, s), CeilDiv(r.xmax, s), FloorDiv(r.ymin, s), CeilDiv(r.ymax, s)};
    Rect::Intersect(p, Rect{0, w, 0, h}, &p);
    return p;
}

// The size tests also reject a rectangle of zero width or height, whatever IsEmpty says of it.
bool HasArea(const Rect& r) { return !r.IsEmpty() && r.Width() > 0 && r.Height() > 0; }

// The corners go round the outline in order, so that the four points handed to BuildQuadEdges form
// a quad whose sides do not cross, also when the matrix turns it.
void Corners(const TransformMatrix& m, const Rect& local, Point out[4]) {
    m.TransformPoint(Point{local.xmin, local.ymin}, &out[0]);
    m.TransformPoint(Point{local.xmax, local.ymin}, &out[1]);
    m.TransformPoint(Point{local.xmax, local.ymax}, &out[2]);
    m.TransformPoint(Point{local.xmin, local.ymax}, &out[3]);
}

// Puts a list on another, for freeing once the renderer that took both has flushed.
void SpliceEdges(RasterEdge* list, RasterEdge** onto) {
    // An empty list has no tail to link, and a shape that produced no edges passes one.
    if (!list) return;
    RasterEdge* tail = list;
    while (tail->next) tail = tail->next;
    // The whole list goes in front of what is already there, so the order within it is kept.
    tail->next = *onto;
    *onto = list;
}

// Returns a surface cleared to zero that the caller must delete, or null when a side is not
// positive, is longer than kMaxCacheSide, or the pixels could not be had.
OffscreenBuffer* NewClearSurface(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > BitmapCacheView::kMaxCacheSide || height > BitmapCacheView::kMaxCacheSide)
        return nullptr;
    auto* s = new OffscreenBuffer(nullptr, width, height, SurfaceFormat::Argb32, nullptr, 0);
    // The object can exist without its pixel memory, so both are tested before anything is
    // written.
    if (!s || !s->bits) {
        delete s;
        return nullptr;
    }
    FillSurfaceRect(s, Rect{0, width, 0, height}, 0);
    return s;
}

}  // namespace

// ---- the bounds pass ----

void DisplayObject::ComputeCachedBounds(const TransformMatrix& m, Rect* out) const {
    // Gathers the bounds of the instance and its subtree under m, children first, and hands the
    // sum to the instance's cache. The recursion runs ComputeCacheRect on nested caches before the
    // caches around them.
    GetOwnBounds(m, out, false);
    BitmapCacheView* cache = WantsBitmapCache() ? props->bitmapCache : nullptr;
    // Children of a scroll window are measured by the window, not by what they hold.
    if (!cache || !(cache->requestedFlags & BitmapCacheView::kScrollRect)) {
        for (const DisplayObject* c = firstChild; c; c = c->nextSibling) {
            // The child's own matrix comes first and the parent's second, so m must already hold
            // everything above the child.
            TransformMatrix first = c->matrix, second = m, childMatrix;
            TransformMatrix::Concat(&first, &second, &childMatrix);
            Rect part;
            c->ComputeCachedBounds(childMatrix, &part);
            if (part.IsEmpty()) continue;
            // The first part with an area replaces the empty rectangle instead of being united
            // with it, so the coordinates of an empty rectangle never enter the sum.
            if (out->IsEmpty()) {
                *out = part;
            } else {
                Rect::Union(*out, part, out);
            }
        }
    }
    if (cache) {
        // This has to follow the loop, since the cache is measured from the bounds gathered so
        // far. Without a root the scale falls back to 1.
        DisplayRoot* root = GetDisplayRoot();
        cache->ComputeCacheRect(m, out, root ? root->stageView.renderer.scale : 1);
    }
}

// ---- the invalid-region update of a cached instance ----

void DisplayObject::UpdateCachedInvalidRegion(RenderState& state, uint32_t passed) {
    // Brings the cache up to date and decides which view the instance and its children invalidate:
    // the cache while it is active, else the parent's view. UpdateInvalidRegion leaves the rest of
    // its work to this method, so the children are walked here too.
    BitmapCacheView* cache = props->bitmapCache;
    RenderView* parentView = view;
    Rect bounds;
    // The rectangle is not read afterwards. The call matters because it runs ComputeCacheRect on
    // this cache and those below it before UpdateCache.
    ComputeCachedBounds(state.matrix, &bounds);
    // Read ahead of UpdateCache, because the comparison with the state after it tells whether the
    // instance moved between its cache and its parent's view.
    const bool wasActive = cache->active != 0;
    // What the instance drew straight into its parent's view goes.
    if ((flags & kDrawn) && !wasActive && (passed & kChanged) && parentView) parentView->AddInvalidRect(drawnBounds, true);
    const bool changed = cache->UpdateCache(this, &state, parentView);
    const bool nowActive = cache->active != 0;
    RenderView* drawing = nowActive ? static_cast<RenderView*>(cache) : parentView;
    // The instance's own invisibility is handed down as a hidden ancestor, which keeps the whole
    // subtree from adding rectangles.
    if (!(flags & kVisible)) passed |= kHiddenAncestor;
    // An active cache stops a change from above: if it was active before and UpdateCache reports
    // no change, kChanged is removed and the children keep their geometry and pixels. A cache that
    // changed or has just become active sets the flag, so everything in it is drawn again.
    if (nowActive) passed = changed || !wasActive ? (passed | kChanged) : (passed & ~kChanged);
    // The second condition covers a cache that was switched off without any other change: the
    // bounds must then be recorded and invalidated in the parent's view.
    if ((passed & kChanged) || wasActive != nowActive) {
        ReleaseRenderCache();
        flags &= ~kDrawn;
        GetCharacterBounds(state, &drawnBounds);
        if (!(passed & kHiddenAncestor) && drawing) drawing->AddInvalidRect(drawnBounds, true);
    }
    flags &= ~(kChanged | kBoundsDirty | kRefreshCacheAreas);
    for (DisplayObject* c = firstChild; c; c = c->nextSibling) {
        // Set before the child's update, because the child adds its old and new areas to this
        // view.
        c->view = drawing;
        c->UpdateInvalidRegion(state, passed);
    }
    // Comes last, when the children have added their rectangles to the cache, so that the parent's
    // view hears of them all.
    if (nowActive && parentView && !(passed & kHiddenAncestor)) cache->RedrawInvalidRects(parentView);
}

// ---- the stage's rectangles inside caches ----

void DisplayObject::StageRectToDrawingView(Rect* rect) const {
    // Shifts a rectangle from stage coordinates into those of the view the instance draws into, by
    // taking off the offset of each active cache on the way up. With offsets of 300 and 50, an x
    // of 1000 becomes 650.
    if (rect->IsEmpty()) return;
    // Summed in 64 bits, as the offsets of deeply nested caches could overflow 32; the sum is
    // clamped before it is narrowed.
    int64_t dx = 0, dy = 0;
    for (const DisplayObject* d = this; d; d = d->parent) {
        const BitmapCacheView* cache = d->props->bitmapCache;
        // The instance's own cache counts when it is the view it draws into; every ancestor's counts.
        if (!cache || !cache->active || !d->WantsBitmapCache()) continue;
        dx += cache->pixelOffsetX, dy += cache->pixelOffsetY;
    }
    const int64_t limit = int64_t(1) << 30;
    rect->Offset(int32_t(std::clamp(-dx, -limit, limit)), int32_t(std::clamp(-dy, -limit, limit)));
}

// Takes a rectangle in stage coordinates and leaves the caller's copy as it was. The area is added
// to the drawing view, and the instance is marked as well, so that the next update walk reaches
// it.
void DisplayObject::InvalidateThroughCaches(const Rect& rect) {
    RenderView* drawing = GetDrawingView();
    // Without a view or an area the instance is not marked either.
    if (!drawing || rect.IsEmpty()) return;
    Rect r = rect;
    StageRectToDrawingView(&r);
    drawing->AddInvalidRect(r, true);
    Invalidate();
}

// ---- drawing ----

DisplayObject* DisplayObject::BitmapMaskPartner() const {
    // Returns the mask whose cached pixels can multiply this instance's own, or null. On null,
    // Draw clips by the mask's shape instead and PassesMask tests that shape, so drawing and mouse
    // agree on the kind of mask.
    DisplayObject* mask = props->maskPartner;
    // A mask gets no partner of its own here, which also keeps DrawThroughCache from going on to
    // further masks when it is called for one.
    if (!mask || (flags & kMaskOwner) || !WantsBitmapCache() || !mask->WantsBitmapCache()) return nullptr;
    const BitmapCacheView* own = props->bitmapCache;
    const BitmapCacheView* theirs = mask->props->bitmapCache;
    // Both caches need pixels, and both instances must draw into the same view for their pixels to
    // be matched by position.
    if (!own->active || !theirs->active || mask->view != view) return nullptr;
    if ((own->requestedFlags | theirs->requestedFlags) & BitmapCacheView::kOpaqueBackground) return nullptr;
    return mask;
}

// Returns true when the caller has nothing left to draw, which includes a cache with no pixels. On
// false the caller draws the content itself, using state and clipFill as they are now, since
// DrawWithoutSurface may have changed both. The order is fixed: mask, dirty rectangles, filters,
// compositing, each step reading the pixels of the one before.
bool DisplayObject::DrawThroughCache(ScanlineRenderer* renderer, RenderState& state, FillRecord** clipFill,
                                     const ScalingGridTransform* grid) {
    BitmapCacheView* cache = props->bitmapCache;
    // The edges and fills queued by an earlier draw stay on the scratch lists after it returns,
    // because the renderer still refers to them; they go at the start of the next draw.
    cache->FreeScratch();
    if (!cache->active) {
        DrawWithoutSurface(renderer, state, clipFill);
        return false;
    }
    if (!(cache->requestedFlags & (BitmapCacheView::kCacheAsBitmap | BitmapCacheView::kFilters))) return false;
    OffscreenBuffer* target = cache->target;
    if (cache->cacheWidth <= 0 || cache->cacheHeight <= 0 || !target || !target->bits) return true;
    const int32_t s = cache->scale;
    // If the filter surface is missing, the content is rendered as though there were no filters
    // and takes its colour transform directly.
    const bool hasFilters = (cache->requestedFlags & BitmapCacheView::kFilters) && cache->filters.count > 0 &&
                            cache->filterSurface && cache->filterSurface->bits;
    // A bitmap mask is brought up to date first; when it is not what the pixels were last multiplied by,
    // the whole cache is rendered again (its multiplied pixels cannot be undone).
    DisplayObject* maskOwner = BitmapMaskPartner();
    BitmapCacheView* maskView = maskOwner ? maskOwner->props->bitmapCache : nullptr;
    if (maskView) {
        RenderState maskState;
        // The mask is rendered with the matrix and colour stored in its own cache, since state
        // belongs to the masked instance.
        maskState.matrix = maskView->storedMatrix;
        maskState.colorTransform = maskView->storedColor;
        maskState.devicePass = state.devicePass;
        // DrawThroughCache reads through this pointer, so having no clip is passed as the address
        // of a null fill and not as null.
        FillRecord* noClip = nullptr;
        maskOwner->DrawThroughCache(renderer, maskState, &noClip, nullptr);
        maskState.layers.FreeCells();
    }
    if (!cache->MaskedAsNow(maskView)) {
        cache->AddInvalidRect(cache->extent, false);
        cache->NoteMask(maskView);
    }
    const bool hadInvalid = cache->invalid.count > 0;
    // Counted after the mask test, so that a change of mask alone also gives the pixels a new
    // version.
    if (hadInvalid || (cache->changeFlags & BitmapCacheView::kFiltersChanged)) ++cache->pixelsVersion;
    DisplayRoot* root = GetDisplayRoot();
    // hadInvalid was taken before this call and is what the filters are told later.
    cache->invalid.Optimize();
    if (hadInvalid && root) {
        // The content in cache space; its colour transform waits for the filters when there are any.
        RenderState content;
        content.matrix = state.matrix;
        // The matrix is moved into the cache's coordinates: with tx = 1000, a scroll shift of -40
        // and a cache offset of 900, the content is drawn at 60.
        content.matrix.tx = state.matrix.tx + cache->scrollShiftX - cache->pixelOffsetX;
        content.matrix.ty = state.matrix.ty + cache->scrollShiftY - cache->pixelOffsetY;
        // RunCacheFilters applies the transform to the filtered pixels, so applying it here too
        // would tint them twice.
        if (!hasFilters) content.colorTransform = state.colorTransform;
        content.devicePass = state.devicePass;
        ScalingGridTransform movedGrid;
        const ScalingGridTransform* contentGrid = PrepareCacheScalingGrid(grid, state.matrix, content.matrix, &movedGrid);
        const bool rotated = state.matrix.IsRotatedOrSkewed();
        const bool opaque = cache->appliedFlags & BitmapCacheView::kOpaqueBackground;
        // The word holds alpha, red, green and blue from the top byte down: 0x12, 0x34, 0x56 gives
        // 0xFF123456.
        const uint32_t backgroundWord = 0xFF000000u | uint32_t(cache->background[0]) << 16 |
                                        uint32_t(cache->background[1]) << 8 | cache->background[2];
        // While the content is rendered, code that asks the root for its renderer or text canvas
        // must get the cache's. Both are put back after the loop.
        ScanlineRenderer* previous = root->renderer;
        DeviceTextCanvas* previousCanvas = root->deviceTextCanvas;
        ScanlineRenderer* own = &cache->renderer;
        root->renderer = own;
        // Each dirty rectangle is a full pass over the content with the target clipped to it, so
        // all lists built in the loop are freed before the next pass.
        for (int32_t i = 0; i < cache->invalid.count; ++i) {
            const Rect p = PixelsOf(cache->invalid.rects[i], s, cache->cacheWidth, cache->cacheHeight);
            if (!HasArea(p)) continue;
            own->alphaTarget = target->format == SurfaceFormat::Argb32;
            own->qualityFlags = renderer->qualityFlags;
            own->SetTarget(target, &p, s);
            own->ResetEdgeTable();
            // The old pixels must go first, or translucent content would be blended over its
            // earlier self. An upright opaque cache is cleared to its background; a turned one is
            // cleared to zero and gets the background as a quad.
            FillSurfaceRect(target, p, opaque && !rotated ? backgroundWord : 0);
            FillRecord* clip = nullptr;
            FillRecord* clipList = nullptr;
            RasterEdge* clipEdges = nullptr;
            FillRecord background;
            background.Init(own);
            RasterEdge* backgroundEdges = nullptr;
            // A turned window or background: the instance's own rectangle through its matrix, in cache space.
            if (rotated && (cache->appliedFlags & (BitmapCacheView::kScrollRect | BitmapCacheView::kOpaqueBackground))) {
                // The scroll shift is left out, because the window and the background stay in
                // place while the content moves beneath them.
                TransformMatrix unscrolled = state.matrix;
                unscrolled.tx -= cache->pixelOffsetX;
                unscrolled.ty -= cache->pixelOffsetY;
                Rect local;
                // With a scroll window the background covers the window; without one it covers the
                // content's rectangle.
                if (cache->appliedFlags & BitmapCacheView::kScrollRect) {
                    local = Rect{0, cache->scrollWidth, 0, cache->scrollHeight};
                } else {
                    GetContentRect(true, &local);
                }
                Point corners[4];
                Corners(unscrolled, local, corners);
                if (opaque && !local.IsEmpty()) {
                    background.SetKind(kFillSolid);
                    ColorWords color;
                    color.red = cache->background[0], color.green = cache->background[1];
                    color.blue = cache->background[2], color.alpha = 255;
                    PremultiplyColor(&background, color);
                    background.Prepare();
                    if (BuildQuadEdges(corners, &background, &backgroundEdges) > 0)
                        own->AddShape(backgroundEdges, &background, nullptr, nullptr);
                }
                if (cache->appliedFlags & BitmapCacheView::kScrollRect) {
                    // The content refers to the mask fill as its clip. The chain ends there, as
                    // clips outside this cache are applied when it is composited.
                    clip = CreateMaskFill(own, &clipList);
                    if (clip && BuildQuadEdges(corners, clip, &clipEdges) > 0) {
                        own->AddEdges(clipEdges);
                        own->AddShape(nullptr, clipList, FillRecord::ClipChainEnd(), nullptr);
                    } else {
                        // Without edges for the window, the content is rendered with no clip.
                        clip = nullptr;
                    }
                }
            }
            DeviceTextCanvas canvas;
            canvas.pixels = target->DevicePixelsOf();
            canvas.left = p.xmin, canvas.right = p.xmax, canvas.top = p.ymin, canvas.bottom = p.ymax;
            // With no device pixels the root gets no canvas, and RenderContent then draws static
            // text from its outlines.
            root->deviceTextCanvas = canvas.pixels.firstRow ? &canvas : nullptr;
            RenderContent(own, content, clip, contentGrid);
            // The focus rectangle of an instance drawn into this cache is drawn with it.
            FillRecord focus;
            focus.Init(own);
            RasterEdge* focusEdges = root->DrawFocusRect(&focus, cache);
            // Everything queued points at the edges and fills freed below, so they may go only
            // after the flush. The mask also needs finished pixels to multiply.
            own->Flush();
            if (focusEdges) root->FreeFocusEdges(&focus, focusEdges);
            focus.Release();
            // Kept to the rectangle just rendered: pixels outside it were multiplied in an earlier
            // pass and would fade if multiplied again.
            if (maskView) cache->ApplyBitmapMask(maskView, p);
            FreeEdgeList(&clipEdges);
            FreeFillList(&clipList);
            FreeEdgeList(&backgroundEdges);
            background.Release();
            cache->renderedPixels += int64_t(p.Width()) * p.Height();
        }
        root->renderer = previous;
        // The canvas set in the loop is a local of its body, so the root must not keep pointing at
        // it.
        root->deviceTextCanvas = previousCanvas;
        content.layers.FreeCells();
    }
    if (hasFilters) RunCacheFilters(state, hadInvalid);
    // The rectangles are cleared after the filters, which read them to find the areas to filter
    // again.
    cache->ClearInvalidRects();
    cache->changeFlags &= ~BitmapCacheView::kFiltersChanged;
    CompositeCache(renderer, state, *clipFill);
    return true;
}

// Writes the filtered form of the target into the filter surface and leaves the target unfiltered,
// so later dirty rectangles can still be rendered into it. With neither new pixels nor changed
// filters the earlier output stands.
void DisplayObject::RunCacheFilters(const RenderState& state, bool hadInvalid) {
    BitmapCacheView* cache = props->bitmapCache;
    OffscreenBuffer* target = cache->target;
    OffscreenBuffer* output = cache->filterSurface;
    const FilterScale fs = cache->StageFilterScale();
    const Rect whole{0, cache->cacheWidth, 0, cache->cacheHeight};
    const Rect& grown = cache->outputPixels;
    const bool refilter = (cache->changeFlags & BitmapCacheView::kFiltersChanged) != 0;
    if (!refilter && !hadInvalid) return;
    // A chain of several filters takes the full path below, as does any change to the filters
    // themselves.
    if (!refilter && cache->filters.count == 1) {
        // One filter: only the areas the dirty rectangles reach are filtered again.
        BitmapFilter* f = cache->filters.head;
        for (int32_t i = 0; i < cache->invalid.count; ++i) {
            const Rect p = PixelsOf(cache->invalid.rects[i], cache->scale, cache->cacheWidth, cache->cacheHeight);
            if (!HasArea(p)) continue;
            Rect d;
            f->GrowBounds(whole, p, &d, 1, fs);
            if (!HasArea(d)) continue;
            Rect area = d;
            // GrowBounds works in the target's pixels, while the output surface starts at grown's
            // corner. If that corner is at -8, an area starting at 12 starts at 20 in the output.
            area.Offset(-grown.xmin, -grown.ymin);
            Rect::Intersect(area, Rect{0, cache->outputWidth, 0, cache->outputHeight}, &area);
            FillSurfaceRect(output, area, 0);
            f->Apply(target, p, output, d, whole, fs);
            // Only the area just cleared and filtered is tinted; the rest of the output carries
            // the transform from before.
            if (state.colorTransform.flags) ApplyColorTransformToSurface(output, area, state.colorTransform);
            cache->filteredPixels += int64_t(area.Width()) * area.Height();
        }
        return;
    }
    // The whole chain, each filter reading what the one before wrote.
    OffscreenBuffer* source = NewClearSurface(cache->cacheWidth, cache->cacheHeight);
    // Without memory for the working copy the output keeps its earlier pixels.
    if (!source) return;
    CopySurfacePixels(*target, *source, whole, Point{0, 0}, nullptr, nullptr, true, nullptr);
    // Each filter may enlarge the surface to the left and top, so the corner's place in target
    // pixels is summed along the chain: steps of -4 and -6 give -10, and if grown.xmin is also -10
    // the result is copied to 0.
    int32_t originX = 0, originY = 0;
    for (BitmapFilter* f = cache->filters.head; f; f = f->next) {
        const Rect all{0, source->width, 0, source->height};
        Rect d;
        f->GrowBounds(all, all, &d, 1, fs);
        if (!HasArea(d)) continue;
        OffscreenBuffer* next = NewClearSurface(d.Width(), d.Height());
        // A temporary surface that cannot be made ends the chain: what was filtered so far is shown.
        if (!next) break;
        // A filter that reports failure is passed over, and the next one reads the same source. In
        // either case one of the two surfaces is deleted, so a single one is owned after each
        // step.
        if (f->Apply(source, all, next, d, all, fs)) {
            originX += d.xmin, originY += d.ymin;
            delete source;
            source = next;
        } else {
            delete next;
        }
    }
    const Rect outputArea{0, cache->outputWidth, 0, cache->outputHeight};
    // The chain's result may cover less than the output, for instance after a filter was skipped,
    // so old pixels are cleared first.
    FillSurfaceRect(output, outputArea, 0);
    CopySurfacePixels(*source, *output, Rect{0, source->width, 0, source->height},
                      Point{originX - grown.xmin, originY - grown.ymin}, nullptr, nullptr, true, nullptr);
    delete source;
    if (state.colorTransform.flags) ApplyColorTransformToSurface(output, outputArea, state.colorTransform);
    cache->filteredPixels += int64_t(cache->outputWidth) * cache->outputHeight;
}

// Puts the finished pixels into the renderer's target, either by copying them or by queueing a
// bitmap quad. The copy ignores clip fills and layers, so it is chosen only when neither is
// present.
void DisplayObject::CompositeCache(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill) {
    // A mask shows nothing of itself: its pixels only multiply the instance it masks.
    if (flags & kMaskOwner) return;
    BitmapCacheView* cache = props->bitmapCache;
    OffscreenBuffer* pixels = cache->OutputSurface();
    // Size and placement must come from the same surface as the pixels, since filters can make the
    // output larger than the cache.
    const bool filtered = pixels != cache->target;
    const int32_t w = filtered ? cache->outputWidth : cache->cacheWidth;
    const int32_t h = filtered ? cache->outputHeight : cache->cacheHeight;
    const Rect placed = filtered ? cache->outputRect : cache->placement;
    const int32_t s = renderer->scale > 0 ? renderer->scale : 1;
    OffscreenBuffer* destination = renderer->target;
    if (!destination || !destination->bits || w <= 0 || h <= 0) return;
    const bool opaque = pixels->format != SurfaceFormat::Argb32;
    // The copy also needs one cached pixel per device pixel: at scale 4, 100 pixels must be placed
    // over exactly 400 sub-pixels. Pixels with alpha ask for a target of at least three bytes per
    // pixel, opaque ones for two.
    const bool blit = GetBytesPerPixel(*destination) >= 2 && (opaque || GetBytesPerPixel(*destination) >= 3) &&
                      !clipFill && state.layers.count == 0 && placed.Width() == w * s && placed.Height() == h * s &&
                      s == cache->scale;
    if (blit) {
        const Rect clip{renderer->pixelClipXmin, renderer->pixelClipXmax, renderer->pixelClipYmin, renderer->pixelClipYmax};
        const Rect at{placed.xmin / s, placed.xmin / s + w, placed.ymin / s, placed.ymin / s + h};
        Rect shown;
        Rect::Intersect(at, clip, &shown);
        if (!HasArea(shown)) return;
        if (opaque && Rect::ContainsRect(at, clip)) {
            // Nothing queued beneath an opaque cache that covers the area can show.
            renderer->ResetEdgeTable();
        } else {
            // Queued shapes lie beneath the cache, so they must reach the pixels before the copy;
            // flushed later, they would cover it.
            renderer->Flush();
        }
        Rect from = shown;
        // The visible part is moved from the target's pixels to the cache's own, whose corner is
        // at 0, 0.
        from.Offset(-at.xmin, -at.ymin);
        CopySurfacePixels(*pixels, *destination, from, Point{shown.xmin, shown.ymin}, nullptr, nullptr, false, nullptr);
        ++cache->blits;
        return;
    }
    // A quad filled with the cached pixels, so that blend groups, masks and clip layers apply.
    cache->quadPixels.WrapSurface(pixels, w, h);
    FillRecord* fill = NewFillOnList(renderer, &cache->scratchFills);
    if (!fill) return;
    fill->SetKind(kFillBitmap);
    auto* b = static_cast<BitmapFillData*>(AllocateMemory(sizeof(BitmapFillData)));
    if (!b) return;
    new (b) BitmapFillData();
    // One cached pixel per device pixel: never smoothed, so the quad gives the blit's pixels.
    b->type = 0x43;
    b->pixels = &cache->quadPixels;
    b->bitmapMatrix.SetScale(0x140000, 0x140000);
    TransformMatrix object;
    object.SetFloatIdentity();
    object.a.real = object.d.real = float(s / 20.0);
    object.tx = placed.xmin;
    object.ty = placed.ymin;
    InvertFillMatrix(object, b->bitmapMatrix, s, &b->inverseDeviceMatrix, GetPlayer());
    fill->payload = b;
    // An opaque surface is marked so that nothing beneath it needs blending.
    fill->transparent = opaque ? 0 : 1;
    fill->Prepare();
    Point corners[4];
    // The placement is already in the view's sub-pixels, so the corners take no further transform.
    Corners(TransformMatrix(), placed, corners);
    RasterEdge* edges = nullptr;
    if (BuildQuadEdges(corners, fill, &edges) > 0) {
        renderer->AddShape(edges, fill, clipFill, state.layers.count ? &state.layers : nullptr);
        ++cache->quads;
    }
    // The edges are kept until the next draw frees the scratch lists, since the renderer may not
    // have flushed yet.
    SpliceEdges(edges, &cache->scratchEdges);
}

// Moves the grid by the same distance as the content. The result is either grid itself, possibly
// null, or record, so record must live as long as the returned pointer is used.
const ScalingGridTransform* DisplayObject::PrepareCacheScalingGrid(const ScalingGridTransform* grid,
                                                                 const TransformMatrix& from, const TransformMatrix& to,
                                                                 ScalingGridTransform* record) {
    if (!grid || (from.tx == to.tx && from.ty == to.ty)) return grid;
    *record = *grid;
    // Only the translation is adjusted, so the two matrices may differ in nothing else: from 1000
    // to 60 moves the outer matrix by -940.
    record->outer.tx += to.tx - from.tx;
    record->outer.ty += to.ty - from.ty;
    return record;
}

void DisplayObject::DrawWithoutSurface(ScanlineRenderer* renderer, RenderState& state, FillRecord** clipFill) {
    // Stands in for the surface by changing what the caller draws with: the clip becomes the
    // scroll window and the matrix is scrolled. The window comes first, so that it also cuts the
    // background, and the scroll last, so that neither of them moves with the content.
    BitmapCacheView* cache = props->bitmapCache;
    const uint32_t applied = cache->appliedFlags;
    // Cleared on each draw, so that corners from an earlier window do not count once it is gone.
    cache->hasScrollClip = false;
    LayerStack* layers = state.layers.count ? &state.layers : nullptr;
    if (applied & BitmapCacheView::kScrollRect) {
        Point corners[4];
        Corners(state.matrix, Rect{0, cache->scrollWidth, 0, cache->scrollHeight}, corners);
        FillRecord* list = nullptr;
        FillRecord* mask = CreateMaskFill(renderer, &list);
        RasterEdge* edges = nullptr;
        if (mask && BuildQuadEdges(corners, mask, &edges) > 0) {
            renderer->AddEdges(edges);
            // The window's mask is itself clipped by the clip passed in, so what follows is cut by
            // both.
            renderer->AddShape(nullptr, list, *clipFill ? *clipFill : FillRecord::ClipChainEnd(), nullptr);
            *clipFill = mask;
            std::copy(corners, corners + 4, cache->scrollClip);
            cache->hasScrollClip = true;
        }
        SpliceEdges(edges, &cache->scratchEdges);
        if (list) {
            // The link is overwritten, so the list must hold a single fill.
            list->next = cache->scratchFills;
            cache->scratchFills = list;
        }
    }
    if (applied & BitmapCacheView::kOpaqueBackground) {
        Rect local;
        GetContentRect(true, &local);
        if (!local.IsEmpty()) {
            Point corners[4];
            Corners(state.matrix, local, corners);
            FillRecord* fill = NewFillOnList(renderer, &cache->scratchFills);
            if (fill) {
                fill->SetKind(kFillSolid);
                ColorWords color;
                color.red = cache->background[0], color.green = cache->background[1];
                color.blue = cache->background[2], color.alpha = 255;
                PremultiplyColor(fill, color);
                fill->Prepare();
                RasterEdge* edges = nullptr;
                // The new fill heads the scratch list, which may already hold the window's mask.
                // It is cut loose while the shape is added, so that the renderer gets this fill
                // alone, and linked again so that the others are still freed.
                FillRecord* single = fill->next;
                fill->next = nullptr;
                if (BuildQuadEdges(corners, fill, &edges) > 0) renderer->AddShape(edges, fill, *clipFill, layers);
                fill->next = single;
                SpliceEdges(edges, &cache->scratchEdges);
            }
        }
    }
    // What the caller draws next is scrolled.
    state.matrix.tx += cache->scrollShiftX;
    state.matrix.ty += cache->scrollShiftY;
}

}  // namespace tvx
