// Stand-in parts of the player that belong to the interpreter: calls of native
// functions only, the operand stack and the simplest conversions.
#include <cmath>
#include <cstdlib>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/ValueArray.h"
#include "player/CorePlayer.h"
#include "script/ClipRef.h"
#include "script/ScriptObject.h"

namespace tvx {

void CorePlayer::PushPendingValue(const ScriptValue& value) {
  // A stack that cannot grow drops the value; the matching pop then reads undefined.
  if (!operands_ || !operands_->Push(value)) return;
}

void CorePlayer::PopValue(ScriptValue* out) { *out = operands_ ? operands_->Pop() : ScriptValue(); }

int CorePlayer::OperandCount() const { return operands_ ? static_cast<int>(operands_->Count()) : 0; }

double CorePlayer::ValueToNumber(ScriptValue value, int) {
  int version = CurrentVersion();
  switch (value.GetType()) {
    case ScriptValue::kTagInteger:
    case ScriptValue::kTagDouble:
      return value.GetNumber();
    case ScriptValue::kBoolean:
      return value.GetBoolean() ? 1.0 : 0.0;
    case ScriptValue::kNull:
    case ScriptValue::kUndefined:
      return version >= 7 ? std::nan("") : 0.0;
    case ScriptValue::kTagString:
    case ScriptValue::kTagName: {
      char* text = value.Resolved().CopyUtf8Text();
      if (!text) return version >= 5 ? std::nan("") : 0.0;
      char* end = nullptr;
      double d = std::strtod(text, &end);
      bool whole = end && *end == 0 && end != text;
      FreeMemory(text);
      return whole ? d : std::nan("");
    }
    default:
      return std::nan("");
  }
}

ScriptObject* CorePlayer::ValueToObject(ScriptValue value) {
  uint32_t w = value.ResolvedWord();
  if ((w & 7) == ScriptValue::kTagObject) return static_cast<ScriptObject*>(WordToPointer(w & ~7u));
  if ((w & 7) == ScriptValue::kTagClip) return static_cast<ClipRef*>(WordToPointer(w & ~7u))->Resolve(false);
  return nullptr;
}

int CorePlayer::CallMethod(ScriptObject* object, void* target, ScriptValue methodName, int argc, int construct,
                           ScriptObject* function, int, int) {
  if (scriptAbort) return 0;
  ScriptObject* f = function;
  if (!f) {
    if (!methodName.IsNonEmptyName()) {
      f = object;
    } else if (object) {
      ScriptProperty* e = object->FindPropertyByRule(methodName);
      f = e ? ValueToObject(e->value) : nullptr;
    }
  }
  ScriptValue* args = argc > 0 ? static_cast<ScriptValue*>(AllocateMemory(argc * sizeof(ScriptValue))) : nullptr;
  for (int i = 0; i < argc; ++i) {
    ScriptValue v;
    PopValue(&v);
    if (args) args[i] = v;
  }
  ScriptValue result;
  if (f && f->Extension()->nativeDispatcher && (argc == 0 || args)) {
    NativeCall call{this, target, argc, args, construct, ScriptValue(), ScriptValue(),
                    static_cast<int32_t>(f->Extension()->nativeData.word)};
    if (object) call.thisValue.SetObject(object);
    ++nativeNesting;
    f->Extension()->nativeDispatcher(&call);
    --nativeNesting;
    result = construct ? call.thisValue : call.result;
  }
  FreeMemory(args);
  PushPendingValue(result);
  return 0;
}

}  // namespace tvx
