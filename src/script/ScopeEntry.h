// One link of a scope chain: the object variables are looked up in, and for a
// with block the code range it holds for.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ScriptValue.h"

namespace tvx {

class ClipObjectRef;
class ScriptObject;

class ScopeEntry : public RefCountedObject {
 public:
  static ScopeEntry* Create(ScriptObject* object, ScopeEntry* next, uint32_t rangeStart, uint32_t rangeEnd);
  ~ScopeEntry() override;
  ScriptObject* GetObject() const;
  ScopeEntry* TrimToPosition(uint32_t position);
  ScopeEntry* Next() const { return next.get(); }
  // From this entry outwards, the first object that stands for a placed clip other than the root of the
  // built-in class movie; null when none.
  ScriptObject* FindTargetClip() const;

  GcPointer<ClipObjectRef> objectRef;
  GcPointer<ScopeEntry> next;
  uint32_t rangeStart = 0;
  uint32_t rangeEnd = 0;
  // No entry from here outwards can ever stand for a clip: objects that are no clip objects, held
  // without a target path, so that FindTargetClip need not walk the chain on every call.
  uint8_t clipFree = 0;

 private:
  void DropObjectReference();
};

}  // namespace tvx
