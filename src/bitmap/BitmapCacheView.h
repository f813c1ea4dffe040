// The bitmap cache of a display object: an offscreen surface its subtree is drawn into once and composited
// from frame after frame, re-rendered only where its own invalid list says.
//
// Contract:
// - Units: "sub-pixels" are device pixels times the stage renderer's scale s; cache sizes are whole pixels;
//   the scroll rectangle is in twips. The cache's invalid list holds sub-pixels of the cache surface.
// - Requests (requestedFlags) change at any time; UpdateCache, once a frame during the invalid-region walk,
//   brings the surfaces, offsets and applied flags up to date and tells the parent view what to redraw. A
//   pure move re-renders nothing: only the old and new output areas of the parent view are redrawn.
// - While active, the instance's children draw into the view (their `view` is the cache) in cache space:
//   the device matrix followed by deviceToCache. Inactive views still scroll and clip by scrollRect and
//   draw the opaque background.
// - Caches larger than 2880 pixels, or whose surface could not be made, draw without a surface.
#pragma once
#include <cstdint>

#include "bitmap/BitmapFilter.h"
#include "bitmap/FilterList.h"
#include "core/TransformMatrix.h"
#include "render/ColorTransformRecord.h"
#include "render/PixelBuffer.h"
#include "render/RenderView.h"

namespace tvx {

class DisplayObject;
class OffscreenBuffer;
struct FillRecord;
struct RasterEdge;
struct RenderState;
class ScanlineRenderer;

class BitmapCacheView : public RenderView {
public:
    // Requests (requested and applied flags).
    static constexpr uint32_t kCacheAsBitmap = 0x2;
    static constexpr uint32_t kOpaqueBackground = 0x4;
    static constexpr uint32_t kScrollRect = 0x8;
    static constexpr uint32_t kFilters = 0x10;
    static constexpr uint32_t kCacheRequestBits = 0x1E;
    // State flags (changeFlags).
    static constexpr uint32_t kRefused = 0x2;
    static constexpr uint32_t kLastVisible = 0x4;
    static constexpr uint32_t kFiltersChanged = 0x8;
    static constexpr uint32_t kHadFilters = 0x10;
    static constexpr uint32_t kContentChanged = 0x20;
    static constexpr int32_t kMaxCacheSide = 2880;

    BitmapCacheView(PlatformContext* host, DisplayRoot* root, CorePlayer* player);
    ~BitmapCacheView() override;

    // A surface to draw from: caching asked for, a target, a positive size.
    bool HasUsableCache() const;
    // The bounds pass's end for the device matrix m: the cache rectangle (relative to m's translation),
    // snapped outwards to whole pixels with one spare; bounds becomes the area the output covers.
    void ComputeCacheRect(const TransformMatrix& m, Rect* bounds, int32_t scale);
    // The per-frame update (render state: the instance's device matrix and colour transform; its matrix
    // becomes the children's, in cache space when active). True when the cache must be re-rendered whole.
    bool UpdateCache(DisplayObject* instance, RenderState* state, RenderView* parentView);
    // Makes or keeps the target and filter surfaces; true when either was made anew.
    bool EnsureSurfaces(RenderView* parentView, bool rotated);
    void ReleaseSurfaces();
    // The cache's own invalid rectangles, grown through the filters and placed, into another view's list.
    void RedrawInvalidRects(RenderView* other);
    // The content scrolled by (dx, dy) pixels: the surface's pixels move, the strips uncovered are redrawn.
    void ScrollContent(DisplayObject* instance, int32_t dx, int32_t dy);
    // Moves the whole cache by (dx, dy) sub-pixels.
    void MoveBy(int32_t dx, int32_t dy);
    // A device point (sub-pixels of the parent view) into the cache; false when it misses the cache or its
    // scroll window. The matrix becomes the cache-space one.
    bool HitTest(TransformMatrix* matrix, Point* point) const;
    // The edges and fills the last drawing queued, once the renderer that took them has flushed.
    void FreeScratch();
    // The filter pixels per device pixel.
    FilterScale StageFilterScale() const;
    // What is composited: the filtered output when there are filters, else the cache itself.
    OffscreenBuffer* OutputSurface() const;
    // Multiplies the cache pixels of `area` (pixels of the surface) by the alpha of the mask's output at
    // the same place on the view both draw into; what the mask does not cover becomes transparent.
    void ApplyBitmapMask(const BitmapCacheView* mask, const Rect& area);
    // The alpha (0 to 255) of the composited output at a point of the view it is drawn into (sub-pixels);
    // 0 outside the output or without a usable cache. What a bitmap mask lets the mouse through.
    uint32_t OutputAlphaAt(const Point& point) const;
    // Whether the cache was last masked by `mask` as it stands now; records it when it is going to be.
    bool MaskedAsNow(const BitmapCacheView* mask) const;
    void NoteMask(const BitmapCacheView* mask);

    uint32_t requestedFlags = 0;
    uint32_t appliedFlags = 0;
    uint8_t redrawByte = 0;
    uint32_t changeFlags = 0;
    FilterList filters;
    // The opaque background (bytes R, G, B) and the scroll rectangle (twips) scripts set, and the ones the
    // cache was last built with.
    uint8_t background[3] = {0, 0, 0};
    uint8_t appliedBackground[3] = {0, 0, 0};
    int32_t scrollX = 0, scrollY = 0, scrollWidth = 0, scrollHeight = 0;
    int32_t appliedScrollX = 0, appliedScrollY = 0;

    int32_t scale = 1;
    int32_t cacheWidth = -1, cacheHeight = -1;
    int32_t outputWidth = -1, outputHeight = -1;
    // Sub-pixels relative to the instance's device origin, whole-pixel aligned.
    Rect cacheRect;
    // The cache's pixels (0, 0, width, height) grown through every filter.
    Rect outputPixels;
    // Device sub-pixels of the surface's top-left pixel and of the filtered output's.
    int32_t pixelOffsetX = 0, pixelOffsetY = 0;
    int32_t outputOffsetX = 0, outputOffsetY = 0;
    // Where the surface and the output land on the parent view (sub-pixels).
    Rect placement;
    Rect outputRect;
    // The device matrix and colour transform the cached pixels were drawn with.
    TransformMatrix storedMatrix;
    ColorTransformRecord storedColor;
    // The parent view's sub-pixels to the cache surface's (a translation), or while inactive the scroll.
    TransformMatrix deviceToCache;
    // The device move of the content by the scroll window (whole pixels, sub-pixel units).
    int32_t scrollShiftX = 0, scrollShiftY = 0;
    // The content's own move inside its instance (twips of the instance): minus the scroll origin.
    TransformMatrix contentScroll;
    OffscreenBuffer* filterSurface = nullptr;
    int32_t filterCapacityWidth = -1, filterCapacityHeight = -1;
    int32_t capacityWidth = -1, capacityHeight = -1;
    // The scroll window's corners on the device, kept from the last drawing for hit testing.
    Point scrollClip[4];
    bool hasScrollClip = false;

    // Scratch of the last drawing: the compositing quad, the scroll clip and the background.
    FillRecord* scratchFills = nullptr;
    RasterEdge* scratchEdges = nullptr;
    PixelBuffer quadPixels;

    // Counts every change of the output pixels, so that a cache masked by this one knows when to follow.
    uint32_t pixelsVersion = 0;
    // The mask the cached pixels were multiplied by (compared, never followed), its version and its
    // output's place relative to this cache's surface (sub-pixels).
    const BitmapCacheView* appliedMask = nullptr;
    uint32_t appliedMaskVersion = 0;
    int32_t appliedMaskDx = 0, appliedMaskDy = 0;

    // What drawing did, for the tests and benchmarks that watch it.
    int64_t renderedPixels = 0;
    int64_t filteredPixels = 0;
    int32_t blits = 0;
    int32_t quads = 0;
};

// The edges of the quadrilateral p0..p3 (sub-pixels) filled with fill, pushed on the list; the count made.
// Sides with equal y at both ends make none.
int32_t BuildQuadEdges(const Point corners[4], FillRecord* fill, RasterEdge** list);
// The renderer's colour transform on premultiplied pixels of a rectangle of a 32-bit surface.
void ApplyColorTransformToSurface(OffscreenBuffer* surface, const Rect& rect, const ColorTransformRecord& ct);

}  // namespace tvx
