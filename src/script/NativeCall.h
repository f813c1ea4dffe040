// The record every native dispatcher receives.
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
  // Holds a count of its own, taken by the ScriptValue set operations (Assign, ReplaceWith...); the
  // caller drops it once the value is pushed. this is the receiver as passed and holds none.
  ScriptValue result;
  ScriptValue thisValue;
  int32_t methodIndex;
  // Set by a call run in place on an array whose stores call no script: no watch on it, no accessor on
  // any object of its prototype chain, every one of them answered at once by the access test. A new
  // element can then be appended as such: SetMember's walk for an inherited setter would find none.
  bool thisStoresPlain = false;
};

using NativeDispatcher = void (*)(NativeCall* call);
using NativeFinalizer = void (*)(ScriptObject* object, uint32_t nativeData);

}  // namespace tvx
