// Stand-in of the call entry until function invocation is built: native functions
// are called at once, script functions are not run.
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

int CorePlayer::OperandCount() const { return operands_ ? static_cast<int>(operands_->Count()) : 0; }

int CorePlayer::CallMethod(ScriptObject* object, void* target, ScriptValue methodName, int argc, int construct,
                           ScriptObject* function, int, int) {
  if (scriptAbort) return 0;
  ScriptObject* f = function;
  if (!f) {
    if (!methodName.IsNonEmptyName()) {
      f = object;
    } else if (object) {
      // Methods are inherited: the first object along the prototype chain that has one supplies it.
      ScriptProperty* e = nullptr;
      int steps = 0;
      for (ScriptObject* o = object; o && !e && steps <= kMaxProtoSteps; o = o->GetProto(), ++steps)
        e = o->FindPropertyByRule(methodName);
      f = e ? ValueToObject(e->value) : nullptr;
    }
  }
  // The count comes from script: it takes no more values than the stack holds, and never fewer than 0.
  if (argc < 0) argc = 0;
  if (argc > OperandCount()) argc = OperandCount();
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
