/*
 * Keeps hold of script objects without keeping them alive, and finds a clip again by its place
 * once its object is gone. Init sets up a weak handle and, for an object with a timeline, a copy
 * of its target path; both Create functions delete the new reference when that fails. Resolve
 * tries the handle first and the path second. ClipObjectRef adds a direct pointer to the object,
 * which Detach drops together with the weak target.
 */
#include "script/ClipRef.h"

#include <new>

#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"

namespace tvx {

bool ClipRef::Init(ScriptObject* object) {
  GarbageCollector* gc = CollectorOfObject(object);
  void* mem = AllocateMemory(sizeof(CollectorWeakRef));
  if (!mem) return false;
  weak = new (mem) CollectorWeakRef(gc, object);
  // Plain objects have no target path; a clip's re-finds whatever clip stands there later.
  path = nullptr;
  Timeline* timeline = object->GetTimeline();
  CorePlayer* player = PlayerOfObject(object);
  if (timeline && player) path = player->CopyDotTargetPath(static_cast<MovieStream*>(timeline));
  return true;
}

ClipRef* ClipRef::Create(ScriptObject* object) {
  ClipRef* r = CollectorOfObject(object) ? new (CollectorOfObject(object)) ClipRef() : nullptr;
  if (!r) return nullptr;
  if (!r->Init(object)) {
    delete r;
    return nullptr;
  }
  return r;
}

ClipRef::~ClipRef() {
  FreeMemory(path);
  path = nullptr;
  if (weak) {
    // The handle was built by placement new in memory from AllocateMemory, so it is destroyed by
    // hand and freed there; delete would use the wrong allocator.
    weak->~CollectorWeakRef();
    FreeMemory(weak);
    weak = nullptr;
  }
}

ScriptObject* ClipRef::Resolve(bool skipAccessCheck) const {
  ScriptObject* target = weak ? static_cast<ScriptObject*>(weak->Target()) : nullptr;
  if (!target) {
    // The clip is gone: whatever clip stands at its path now (children only, never variables).
    CorePlayer* player = path ? PlayerOfObject(this) : nullptr;
    MovieStream* level0 = player ? player->FindDisplayedLevel(0) : nullptr;
    ScriptObject* root = level0 && level0->owner ? level0->GetRootObject() : nullptr;
    return root ? player->ResolveTarget(root, path, 2) : nullptr;
  }
  if (!skipAccessCheck) {
    CorePlayer* player = PlayerOfObject(target);
    if (player && !player->MayAccessObject(target, 0)) return nullptr;
  }
  return target;
}

void ClipRef::Detach() {
  // The path stays, so a detached clip reference can still resolve to a clip standing there; one
  // without a path gives null from now on.
  if (weak) weak->SetTarget(nullptr);
}

ClipObjectRef* ClipObjectRef::Create(ScriptObject* object) {
  ClipObjectRef* r = new (CollectorOfObject(object)) ClipObjectRef();
  if (!r) return nullptr;
  if (!r->Init(object)) {
    delete r;
    return nullptr;
  }
  StoreGcPointer(&r->strong, object);
  return r;
}

ClipObjectRef::~ClipObjectRef() { strong.setRaw(nullptr); }

void ClipObjectRef::Detach() {
  ClipRef::Detach();
  strong.setRaw(nullptr);
}

}  // namespace tvx
