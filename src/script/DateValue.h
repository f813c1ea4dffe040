// Where a Date object keeps its time value: native kind 8, the milliseconds since 1970 UTC as a number
// word in the object's native data (a collected word, never a native pointer), as Number keeps its value.
#pragma once

namespace tvx {

class CorePlayer;
class ScriptObject;

constexpr unsigned char kNativeKindDate = 8;

// False when the object is not a Date.
bool GetDateTimeValue(const ScriptObject* object, double* out);
// Makes the object a Date holding the time value.
void SetDateTimeValue(ScriptObject* object, double timeValue, CorePlayer* player);

}  // namespace tvx
