#include "bitmap/BitmapCacheView.h"

#include <utility>

#include "render/EdgeBuilder.h"
#include "render/RasterEdge.h"

namespace tvx {

// Out of line, so that the view's virtual table lives with the library.
BitmapCacheView::~BitmapCacheView() = default;

}  // namespace tvx

namespace tvx {

int32_t BuildQuadEdges(const Point corners[4], FillRecord* fill, RasterEdge** list) {
    EdgeBuilder builder(8, list);
    builder.fill0 = fill;
    builder.edgeKind = kEdgeRuleOneFill;
    for (int i = 0; i < 4; ++i) {
        Point a = corners[i], b = corners[(i + 1) & 3];
        if (a.y == b.y) continue;
        if (a.y > b.y) std::swap(a, b);
        CurveSegment s;
        s.x0 = a.x, s.y0 = a.y, s.x1 = b.x, s.y1 = b.y;
        s.cx = int32_t((int64_t(a.x) + b.x) / 2), s.cy = int32_t((int64_t(a.y) + b.y) / 2);
        s.isLine = 1;
        builder.FlattenQuadCurve(s);
    }
    return builder.edgesMade;
}

}  // namespace tvx
