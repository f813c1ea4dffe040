#include "render/StrokeBuilder.h"

#include <algorithm>
#include <cmath>

#include "render/RasterEdge.h"

namespace tvx {

namespace {

int32_t ToCoordinate(double v) {
    return int32_t(std::clamp(std::lround(v), -(1L << 30), 1L << 30));
}

}  // namespace

void StrokeBuilder::SetWidth(uint16_t width, FillRecord* fill) {
    width_ = std::max<int32_t>(width, minWidth_);
    edges_.fill0 = fill;
    edges_.fill1 = nullptr;
    // Bands overlap at their ends; the winding rule keeps the overlap painted once.
    edges_.edgeKind = kEdgeRuleWinding;
}

void StrokeBuilder::StrokeSegment(const CurveSegment& s) {
    if (!edges_.fill0) return;
    if (s.isLine) {
        StrokeLine(s.x0, s.y0, s.x1, s.y1);
        return;
    }
    // A curve as a few chords, enough for a hairline.
    constexpr int kPieces = 8;
    double px = s.x0, py = s.y0;
    for (int i = 1; i <= kPieces; ++i) {
        const double t = double(i) / kPieces, u = 1 - t;
        const double x = u * u * s.x0 + 2 * u * t * s.cx + t * t * s.x1;
        const double y = u * u * s.y0 + 2 * u * t * s.cy + t * t * s.y1;
        StrokeLine(px, py, x, y);
        px = x, py = y;
    }
}

void StrokeBuilder::StrokeLine(double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) return;
    const double h = width_ / 2.0;
    const double nx = -dy / length * h, ny = dx / length * h;
    // The band runs a half width past each end, so that consecutive chords meet.
    const double ex = dx / length * h, ey = dy / length * h;
    const double corners[4][2] = {{x0 - ex + nx, y0 - ey + ny},
                                  {x1 + ex + nx, y1 + ey + ny},
                                  {x1 + ex - nx, y1 + ey - ny},
                                  {x0 - ex - nx, y0 - ey - ny}};
    for (int i = 0; i < 4; ++i) {
        const double* a = corners[i];
        const double* b = corners[(i + 1) & 3];
        CurveSegment side;
        side.x0 = ToCoordinate(a[0]), side.y0 = ToCoordinate(a[1]);
        side.x1 = ToCoordinate(b[0]), side.y1 = ToCoordinate(b[1]);
        side.cx = (side.x0 + side.x1) >> 1, side.cy = (side.y0 + side.y1) >> 1;
        side.isLine = 1;
        edges_.FlattenQuadCurve(side);
    }
}

}  // namespace tvx
