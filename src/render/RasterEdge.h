// One straight or quadratic edge in device sub-pixels, as the geometry builders make it.
#pragma once
#include <cstdint>

namespace tvx {

struct FillRecord;

// Edge rules: which crossing handler the edge uses.
enum EdgeRule : uint8_t {
    kEdgeRuleTwoFills = 0,  // fill A and fill B toggle independently
    kEdgeRuleOneFill = 1,   // fill A toggles (even-odd)
    kEdgeRuleWinding = 2,   // fill A counted with the direction (non-zero winding)
};

// Sub-pixel coordinates must fit 16 bits; geometry beyond is clipped by ClipSegmentToEdgeRange.
constexpr int32_t kEdgeCoordMin = -32768;
constexpr int32_t kEdgeCoordMax = 32767;

struct RasterEdge {
    RasterEdge* next = nullptr;        // the object's edge list
    RasterEdge* bucketLink = nullptr;  // the scanline bucket; overwritten whenever the edge is added
    FillRecord* fillA = nullptr;
    FillRecord* fillB = nullptr;       // null for one-fill edges
    int16_t x0 = 0, y0 = 0;            // top (y0 < y1)
    int16_t cx = 0, cy = 0;            // control point of a curve
    int16_t x1 = 0, y1 = 0;            // bottom
    uint8_t lineFlag = 1;              // non-zero: straight
    uint8_t edgeRule = kEdgeRuleOneFill;
    int8_t direction = 1;              // y direction as drawn, before the ends were ordered
    uint16_t userValue = 0;            // the builders' own; never read here

    // Takes start, control and end (x, y each) of a segment and marks it straight when the
    // control point lies within about one unit of the chord's midpoint. Coordinates are
    // saturated, never wrapped, to 16 bits; callers clip first so that this never bites.
    void SetSegment(const int32_t segment[6]);
};

// Flatness of a quadratic: 0 or 1 when it may be drawn as a straight edge.
int32_t SegmentFlatness(const int32_t segment[6]);

// A piece of geometry ready for RasterEdge::SetSegment.
struct EdgePiece {
    int32_t coords[6];
    bool straight;
};

// Cuts a segment (start, control, end; straight or quadratic) whose coordinates may exceed the
// 16-bit sub-pixel range into pieces that fit. Parts beyond the left or right limit are moved
// onto that limit as vertical pieces, so they still count for the crossings of the shape; parts
// beyond the top or bottom limit lie outside every band and are dropped. Returns the number of
// pieces written to out (at most maxPieces; a curve that would need more is cut into straight
// pieces with fewer, never wrapped).
constexpr int kMaxEdgePieces = 48;  // enough for any segment
int ClipSegmentToEdgeRange(const int32_t segment[6], bool straight, EdgePiece* out, int maxPieces);

}  // namespace tvx
