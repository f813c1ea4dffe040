// The cache view of a bitmap-cached instance. Least form until bitmap caching is built: the requests and
// filters that placement and the display-list merge set and compare.
#pragma once
#include <cstdint>

#include "bitmap/FilterList.h"
#include "render/RenderView.h"

namespace tvx {

class BitmapCacheView : public RenderView {
public:
    static constexpr uint32_t kCacheAsBitmap = 0x2;
    static constexpr uint32_t kFilters = 0x10;
    static constexpr uint32_t kCacheRequestBits = 0x1E;
    static constexpr uint32_t kFiltersChanged = 0x8;

    // A cache records nothing until it has a surface.
    BitmapCacheView(PlatformContext* host, DisplayRoot* root, CorePlayer* player) : RenderView(host, root, player) {
        active = 0;
    }
    ~BitmapCacheView() override;

    uint32_t requestedFlags = 0;
    uint32_t appliedFlags = 0;
    uint8_t redrawByte = 0;
    uint32_t changeFlags = 0;
    FilterList filters;
    Rect cacheArea;
};

}  // namespace tvx
