// Stroke outlines of line styles.
// Stand-in: hairline strokes only. Each segment becomes a band of the line's width (at least
// one device pixel) around its chord pieces; no joins, caps, miters or scaling flags yet.
#pragma once
#include <cstdint>

#include "render/EdgeBuilder.h"

namespace tvx {

struct FillRecord;
struct RasterEdge;

class StrokeBuilder {
public:
    // minWidth: the narrowest band drawn, in sub-pixels (one device pixel).
    StrokeBuilder(int32_t movieVersion, RasterEdge** list, int32_t minWidth)
        : edges_(movieVersion, list), minWidth_(minWidth) {}

    void SetWidth(uint16_t width, FillRecord* fill);
    void StrokeSegment(const CurveSegment& segment);
    // Ends the open path.
    void AddVertexShape() {}

    uint16_t flags = 0;
    uint16_t miterLimit = 0;
    int32_t EdgesMade() const { return edges_.edgesMade; }

private:
    void StrokeLine(double x0, double y0, double x1, double y1);

    EdgeBuilder edges_;
    int32_t minWidth_;
    int32_t width_ = 0;
};

}  // namespace tvx
