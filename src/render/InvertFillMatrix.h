// The matrix with which a bitmap fill maps device pixels back into the bitmap.
#pragma once
#include <cstdint>

#include "core/TransformMatrix.h"

namespace tvx {

class CorePlayer;

// Inverse of (fill matrix then object matrix), scaled from sub-pixels of the anti-aliasing
// level (1, 2 or 4) to pixels. The output is fixed mode with 16.16 linear terms and 16.16
// translations. Version-8 players compute in floats (true is returned); others in fixed point.
bool InvertFillMatrix(const TransformMatrix& objectMatrix, const TransformMatrix& fillMatrix, int32_t level,
                      TransformMatrix* out, const CorePlayer* player);

}  // namespace tvx
