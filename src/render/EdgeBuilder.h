// Turns straight and quadratic segments in device sub-pixels into rasterizer edges: pieces
// monotonic in y, at most 256 sub-pixels tall (from version 8 also wide), oriented downwards
// and kept inside the 16-bit range of the edge record.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "core/TransformMatrix.h"

namespace tvx {

struct FillRecord;
struct RasterEdge;

// One segment: start, control, end. A straight segment carries its chord's midpoint as control.
struct CurveSegment {
    int32_t x0 = 0, y0 = 0;
    int32_t cx = 0, cy = 0;
    int32_t x1 = 0, y1 = 0;
    int32_t isLine = 1;
};

// de Casteljau halves and cuts at a 16.16 parameter, rounded to whole units.
void SplitCurveHalf(const CurveSegment& s, CurveSegment* first, CurveSegment* second);
void SplitCurveAt(const CurveSegment& s, int32_t t, CurveSegment* first, CurveSegment* second);
// The three points' bounds; they enclose the curve too.
void CurveControlBounds(const CurveSegment& s, Rect* out);
// The curve's true extent (the bounds merged into fill bounds).
void CurveBounds(const CurveSegment& s, Rect* out);

struct EdgeBuilder {
    static constexpr uint32_t kBoundsOnly = 0x1;
    static constexpr uint32_t kWidenSecondBounds = 0x2;
    static constexpr uint32_t kWidenFirstBounds = 0x4;
    static constexpr int kMaxDepth = 16;

    EdgeBuilder(int32_t movieVersion, RasterEdge** list) : version(movieVersion), listHead(list) {}

    int32_t version;
    uint32_t flags = 0;
    TransformMatrix matrix;  // applied for bounds only
    bool hasMatrix = false;
    bool printMode = false;  // curves handed on whole
    FillRecord* fill0 = nullptr;
    FillRecord* fill1 = nullptr;
    int32_t edgeKind = 0;  // low byte: the edge rule
    uint16_t edgeWidth = 0;
    RasterEdge** listHead;
    int32_t depth = 0;
    int32_t edgesMade = 0;

    // Appends zero or more edges at the head of the list (reverse order of emission).
    void FlattenQuadCurve(const CurveSegment& s);

private:
    void SplitPair(const CurveSegment& first, const CurveSegment& second);
    void WidenFillBounds(const CurveSegment& piece);
    void Emit(const CurveSegment& piece, int32_t shift, int8_t direction);
};

// Edges of the builders come one at a time from the allocator; a list goes back with this.
RasterEdge* NewRasterEdge();
void FreeEdgeList(RasterEdge** head);

// The four sides of a rectangle under m, as edges filled by fill on their right (a filled box).
void AddRectangleEdges(const TransformMatrix& m, const Rect& r, FillRecord* fill, int32_t version, RasterEdge** edges);

}  // namespace tvx
