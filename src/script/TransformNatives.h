// tavro.geom.ColorTransform (native class 1105) and tavro.geom.Transform (class 1106): colour
// transforms held in doubles, and the matrix, colour transform and bounds of a clip seen through them.
#pragma once
#include <cstdint>

#include "render/ColorTransformRecord.h"
#include "script/NativeCall.h"

namespace tvx {

class DisplayObject;

constexpr uint8_t kNativeKindColorTransform = 0x25;
constexpr uint8_t kNativeKindTransform = 0x26;

// The native data of a ColorTransform object: multiplier and offset per channel, in this order.
struct ColorTransformObjectData {
    double redMultiplier, redOffset;
    double greenMultiplier, greenOffset;
    double blueMultiplier, blueOffset;
    double alphaMultiplier, alphaOffset;

    void SetIdentity();
    // Multipliers times 256 and offsets, truncated toward zero through the one conversion and kept
    // to their low 16 bits as Color.setTransform keeps them; the flags recomputed.
    void ToRecord(ColorTransformRecord* out) const;
    void FromRecord(const ColorTransformRecord& record);
};

// The clip a Transform object refers to, or null (not a Transform, or the clip is gone).
DisplayObject* TransformObjectClip(ScriptValue value);

void NativeColorTransform(NativeCall* call);
void NativeTransform(NativeCall* call);

}  // namespace tvx
