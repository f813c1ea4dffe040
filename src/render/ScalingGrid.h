// The 9-slice mapping of a scaling grid: every point of the grid owner's shapes goes through the
// inner matrix into the owner's space, then through the matrix of the one of nine regions it falls
// in, then through the outer matrix to the stage. Corners keep their size, edges stretch one way.
#pragma once
#include <cstdint>

#include "core/Point.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"

namespace tvx {

class CorePlayer;

struct ScalingGridTransform {
    Rect inner;                   // the grid rectangle in the owner's space; empty until set up
    TransformMatrix regions[9];   // row-major from the top-left: rows top, middle, bottom
    TransformMatrix outer;        // the owner's parent space to the stage
    TransformMatrix innerMatrix;  // a shape's own space into the owner's space

    // An empty grid, identity regions and inner matrix (fixed or float as the player runs).
    void Init(const CorePlayer* player, const TransformMatrix& outerMatrix);
    // 0..8: row 0 at or above ymin, 2 at or below ymax, 1 between; columns likewise.
    int32_t GetRegion(Point p) const;
    void MapPoint(Point p, Point* out) const;
    // Stroke widths scale with the inner and outer matrices only, not with the regions.
    int32_t MapDistance(int32_t distance) const;
};

}  // namespace tvx
