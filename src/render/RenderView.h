// A drawing target of the renderer (the stage's offscreen buffer, or a bitmap cache's surface) with the
// bookkeeping of what on it must be redrawn: at most four invalid rectangles in the renderer's sub-pixels.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

class CorePlayer;
class DisplayRoot;
class OffscreenBuffer;
class PlatformContext;

// Up to four rectangles with their areas. Merging picks the pair whose union wastes the least area,
// never one bounding box of everything, so separate small changes stay small.
struct InvalidRectList {
    static constexpr int32_t kMaxRects = 4;

    int32_t count = 0;
    int32_t areas[kMaxRects] = {};
    Rect rects[kMaxRects];

    // Width x height with 32-bit wrap, as every area of the list is kept.
    static int32_t AreaOf(const Rect& r);
    // Merges the pair whose union costs least over their own areas. Without force only a pair whose union
    // is cheaper than the two apart merges; with force the cheapest pair merges whatever it costs.
    bool MergeCheapestPair(bool force);
    // Every worthwhile merge, then overlapping pairs re-cut so that no pixel is drawn twice.
    void Optimize();
    // Re-cuts two overlapping rectangles into two that do not overlap and cover both; a gets the upper piece.
    static void SplitOverlap(Rect* a, Rect* b);
    // Appends one rectangle, first forcing a merge when the list is full.
    void Append(const Rect& r);
    void Clear() { count = 0; }
};

class RenderView {
public:
    // A view without a surface records against 2000 x 2000 pixels.
    static constexpr int32_t kDefaultExtent = 2000;
    static constexpr int32_t kNoTargetFormat = 9;

    RenderView(PlatformContext* host, DisplayRoot* root, CorePlayer* player);
    virtual ~RenderView();
    RenderView(const RenderView&) = delete;
    RenderView& operator=(const RenderView&) = delete;

    // The drawable area: the target's pixels (or the default extent) times the anti-aliasing scale.
    void UpdateExtent();
    // Records a change; grow widens it by two device pixels each way for anti-aliased edges. Dropped while
    // inactive or capturing, and when it misses the extent.
    void AddInvalidRect(const Rect& rect, bool grow);
    // One merge over the list; the display list calls it after adding an instance's areas.
    void CompactInvalidRects(bool force) { invalid.MergeCheapestPair(force); }
    void ClearInvalidRects() {
        invalid.Clear();
        invalidUnion.SetEmpty();
    }
    // The target the view draws into; an owned one is released with the view.
    void SetTarget(OffscreenBuffer* buffer, bool borrowed);

    DisplayRoot* displayRoot;
    CorePlayer* corePlayer;
    ScanlineRenderer renderer;
    uint8_t targetBorrowed = 0;
    uint8_t active = 1;
    OffscreenBuffer* target = nullptr;
    int32_t targetFormat = kNoTargetFormat;
    Rect extent;
    Rect invalidUnion;
    InvalidRectList invalid;
    // Set when an instance drawn into the view changed; the bitmap caches read and clear it.
    uint8_t needsFullRedraw = 1;
    // While set nothing is recorded and the stage scale reads as 1 (the bitmap drawing code's own passes).
    uint8_t capturing = 0;
};

}  // namespace tvx
