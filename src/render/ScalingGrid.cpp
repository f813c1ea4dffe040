/*
 * Sends a point through innerMatrix, one of nine region matrices and outer; after Init only outer
 * has an effect.
 */
#include "render/ScalingGrid.h"

namespace tvx {

void ScalingGridTransform::Init(const CorePlayer* player, const TransformMatrix& outerMatrix) {
    inner.SetEmpty();
    for (TransformMatrix& m : regions) m.SetIdentity(player);
    innerMatrix.SetIdentity(player);
    outer = outerMatrix;
}

int32_t ScalingGridTransform::GetRegion(Point p) const {
    // With an inner rectangle of 100..200 both ways, (150, 200) gives row 2, column 1: region 7.
    const int32_t row = p.y <= inner.ymin ? 0 : p.y < inner.ymax ? 1 : 2;
    const int32_t column = p.x <= inner.xmin ? 0 : p.x < inner.xmax ? 1 : 2;
    return 3 * row + column;
}

void ScalingGridTransform::MapPoint(Point p, Point* out) const {
    Point q, r;
    innerMatrix.TransformPoint(p, &q);
    // The region is picked by q, not p, as inner is in the owner's space.
    regions[GetRegion(q)].TransformPoint(q, &r);
    outer.TransformPoint(r, out);
}

int32_t ScalingGridTransform::MapDistance(int32_t distance) const {
    TransformMatrix first = innerMatrix, second = outer, both;
    // Joined first, so the distance is transformed once.
    TransformMatrix::Concat(&first, &second, &both);
    return both.TransformDistance(distance);
}

}  // namespace tvx
