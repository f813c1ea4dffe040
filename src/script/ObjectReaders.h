// Geometry taken out of script objects: points, rectangles and matrices that scripts pass to natives
// as plain objects with named members; and native geometry made into instances of the script classes.
#pragma once

#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
struct Point;
struct Rect;
struct TransformMatrix;
struct NativeCall;

// Members x and y, truncated toward zero. False when the value is no object or a member is missing;
// the fields read before the missing member stay filled.
bool ReadPointObject(CorePlayer* player, ScriptValue value, Point* out);
// Members x, y, width and height; the size is added to the truncated corner before it is truncated.
bool ReadRectangleObject(CorePlayer* player, ScriptValue value, Rect* out);
// Members a, b, c and d in the matrix's mode; tx and ty are pixels, stored as twips.
bool ReadMatrixObject(CorePlayer* player, ScriptValue value, TransformMatrix* out);
// ReadMatrixObject, then a, b, c and d times scale / 20 and the translation times scale / 20 in whole
// twips (truncated toward zero): a scale of 20 gives the matrix unchanged.
bool ValueToScaledMatrix(CorePlayer* player, ScriptValue value, TransformMatrix* out, int32_t scale);

// New tavro.geom.Rectangle (pixels) and tavro.geom.Point objects in the call's result, made by the
// classes as the calling code finds them; the result stays undefined when the class is gone.
void MakeRectangle(NativeCall* call, int32_t x, int32_t y, int32_t width, int32_t height);
void MakePoint(NativeCall* call, int32_t x, int32_t y);
// Constructs the class found at the dotted path from the calling code's target with the arguments,
// the new object going into the call's result. The class is looked up at every call, so a movie that
// replaced or removed it gets its own class's object, or none.
void ConstructClassByPath(NativeCall* call, const char* path, const ScriptValue* args, int count);

}  // namespace tvx
