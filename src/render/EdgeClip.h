// Edge lists of closed outlines reshaped without opening them: turned to one sense, so that outlines
// laid over one another add up under the winding rule, and cut to a parallelogram window.
#pragma once
#include <cstdint>

#include "core/Point.h"

namespace tvx {

struct RasterEdge;

// The signed area the edges from first up to stop (excluded) enclose, in square sub-pixels: positive
// for outlines that turn clockwise on the screen (y growing downwards).
double EnclosedArea(const RasterEdge* first, const RasterEdge* stop);
// Reverses the edges from first up to stop (excluded) when they enclose a negative area.
void TurnClockwise(RasterEdge* first, const RasterEdge* stop);

// Cuts the edges of closed outlines to the parallelogram origin + s * side1 + t * side2 (0 <= s, t <= 1):
// what lies beyond a side is moved onto it along the other pair of sides, so that every point inside
// keeps its winding and every point outside has none. Curves that cross a side become straight pieces;
// the others are kept. Edges keep their fills, rule and sense. A flat window removes every edge.
void ClipEdgesToParallelogram(RasterEdge** list, const Point& origin, const Point& side1, const Point& side2,
                              int32_t version);

}  // namespace tvx
