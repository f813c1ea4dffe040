// The cache view of a bitmap-cached instance. Least form until bitmap caching is built: the requests and
// filters that placement and the display-list merge set and compare.
#pragma once
#include <cstdint>

#include "bitmap/FilterList.h"
#include "core/TransformMatrix.h"
#include "render/RenderView.h"

namespace tvx {

struct FillRecord;
struct RasterEdge;

// The edges of the quadrilateral p0..p3 (sub-pixels) filled with fill, pushed on the list; the count made.
// Sides with equal y at both ends make none.
int32_t BuildQuadEdges(const Point corners[4], FillRecord* fill, RasterEdge** list);

class BitmapCacheView : public RenderView {
public:
    static constexpr uint32_t kCacheAsBitmap = 0x2;
    static constexpr uint32_t kOpaqueBackground = 0x4;
    static constexpr uint32_t kScrollRect = 0x8;
    static constexpr uint32_t kFilters = 0x10;
    static constexpr uint32_t kCacheRequestBits = 0x1E;
    static constexpr uint32_t kFiltersChanged = 0x8;
    static constexpr uint32_t kContentChanged = 0x20;

    // A cache records nothing until it has a surface.
    BitmapCacheView(PlatformContext* host, DisplayRoot* root, CorePlayer* player) : RenderView(host, root, player) {
        active = 0;
        deviceToCache.SetIdentity(player);
    }
    ~BitmapCacheView() override;

    uint32_t requestedFlags = 0;
    uint32_t appliedFlags = 0;
    uint8_t redrawByte = 0;
    uint32_t changeFlags = 0;
    FilterList filters;
    // The opaque background (bytes R, G, B) and the scroll rectangle (twips) scripts set.
    uint8_t background[3] = {0, 0, 0};
    int32_t scrollX = 0, scrollY = 0, scrollWidth = 0, scrollHeight = 0;
    Rect cacheArea;
    // Device space to the cache surface (minus the pixel offset; the scroll matrix while the view has
    // no surface). Points and bounds between a cached clip and the root pass through it.
    TransformMatrix deviceToCache;
};

}  // namespace tvx
