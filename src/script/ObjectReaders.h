// Geometry taken out of script objects: points, rectangles and matrices that scripts pass to natives
// as plain objects with named members.
#pragma once

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
struct Point;
struct Rect;
struct TransformMatrix;

// Members x and y, truncated toward zero. False when the value is no object or a member is missing;
// the fields read before the missing member stay filled.
bool ReadPointObject(CorePlayer* player, ScriptValue value, Point* out);
// Members x, y, width and height; the size is added to the truncated corner before it is truncated.
bool ReadRectangleObject(CorePlayer* player, ScriptValue value, Rect* out);
// Members a, b, c and d in the matrix's mode; tx and ty are pixels, stored as twips.
bool ReadMatrixObject(CorePlayer* player, ScriptValue value, TransformMatrix* out);

}  // namespace tvx
