// References to script objects that survive the object: a weak handle and,
// for clips, the target path that re-finds whatever clip stands there now.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ScriptValue.h"

namespace tvx {

class ScriptObject;

class ClipRef : public CollectedObject {
 public:
  static ClipRef* Create(ScriptObject* object);
  ~ClipRef() override;
  // The object, or null when it is gone or the running code may not touch it.
  ScriptObject* Resolve(bool skipAccessCheck) const;
  // The object's destructor cuts the reference loose.
  virtual void Detach();
  const char* Path() const { return path; }

  CollectorWeakRef* weak = nullptr;  // native record from the program's allocator
  char* path = nullptr;

 protected:
  bool Init(ScriptObject* object);
};

class ClipObjectRef : public ClipRef {
 public:
  static ClipObjectRef* Create(ScriptObject* object);
  ~ClipObjectRef() override;
  void Detach() override;
  ScriptObject* Strong() const { return strong.get(); }

  GcPointer<ScriptObject> strong;
};

}  // namespace tvx
