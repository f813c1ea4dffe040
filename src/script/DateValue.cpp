#include "script/DateValue.h"

#include "script/ScriptObject.h"

namespace tvx {

bool GetDateTimeValue(const ScriptObject* object, double* out) {
    if (object == nullptr || object->nativeKind != kNativeKindDate) return false;
    ScriptValue v = ScriptValue::FromWord(object->Extension()->nativeData.word);
    *out = v.IsNumber() ? v.GetNumber() : 0.0;
    return true;
}

void SetDateTimeValue(ScriptObject* object, double timeValue, CorePlayer* player) {
    ScriptValue v;
    v.SetNumber(timeValue, player);
    object->SetNativeData(v.word);
    object->nativeKind = kNativeKindDate;
}

}  // namespace tvx
