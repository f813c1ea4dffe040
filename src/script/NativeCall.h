// The record every native dispatcher receives. Stand-in until native binding exists.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptObject;

struct NativeCall {
  CorePlayer* player;
  void* target;  // the clip in whose context the call runs; may be null
  int32_t argc;
  ScriptValue* args;
  int32_t construct;
  ScriptValue result;
  ScriptValue thisValue;
  int32_t methodIndex;
};

using NativeDispatcher = void (*)(NativeCall* call);
using NativeFinalizer = void (*)(ScriptObject* object, uint32_t nativeData);

}  // namespace tvx
