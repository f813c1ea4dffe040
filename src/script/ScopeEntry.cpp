#include "script/ScopeEntry.h"

#include <new>

#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "script/ClipRef.h"
#include "script/ScriptObject.h"

namespace tvx {

ScopeEntry* ScopeEntry::Create(ScriptObject* object, ScopeEntry* nextEntry, uint32_t start, uint32_t end) {
  GarbageCollector* gc = CollectorOfObject(object);
  ScopeEntry* e = gc ? new (gc) ScopeEntry() : nullptr;
  if (!e) return nullptr;
  ClipObjectRef* ref = object->GetObjectRef();
  if (ref) StoreGcPointer(&e->objectRef, ref);
  // The entry keeps its scope object alive: one more reference (sticky at 65535).
  AddObjectRef(object);
  StoreCountedRef(&e->next, nextEntry);
  e->rangeStart = start;
  e->rangeEnd = end;
  // The entry's object and link never change, so neither does this.
  e->clipFree = !object->MayStandForClip() && (ref == nullptr || ref->Path() == nullptr) &&
                (nextEntry == nullptr || nextEntry->clipFree);
  return e;
}

void ScopeEntry::DropObjectReference() {
  ClipObjectRef* ref = objectRef.get();
  GarbageCollector* gc = CollectorOfObject(this);
  // Inside a sweep a dead reference may be finalized already; a live one is intact.
  if (ref && gc && gc->IsCollecting() && !gc->IsMarked(ref)) return;
  if (ref && ref->Strong()) ReleaseObjectRef(ref->Strong());
}

ScopeEntry::~ScopeEntry() {
  // A with block gives its reference back when it is trimmed; one destroyed
  // before that still holds it.
  bool trimmed = rangeEnd != 0 && rangeStart == 0;
  if (!trimmed) DropObjectReference();
  objectRef.setRaw(nullptr);
  if (next) {
    ReleaseObjectRef(next.get());
    next.setRaw(nullptr);
  }
}

ScriptObject* ScopeEntry::GetObject() const {
  ClipObjectRef* ref = objectRef.get();
  return ref ? ref->Resolve(false) : nullptr;
}

ScopeEntry* ScopeEntry::TrimToPosition(uint32_t p) {
  ScopeEntry* e = this;
  while (e && e->rangeStart != 0 && (p < e->rangeStart || p > e->rangeEnd)) {
    e->rangeStart = 0;
    e->DropObjectReference();
    e = e->next.get();
  }
  return e;
}

ScriptObject* ScopeEntry::FindTargetClip() const {
  for (const ScopeEntry* e = this; e && !e->clipFree; e = e->Next()) {
    // A live object that stands for no clip is passed by at once; the access check GetObject makes
    // (it leaves out objects the running code may not touch) could only leave it out too.
    ClipObjectRef* ref = e->objectRef.get();
    const ScriptObject* held = ref && ref->weak ? static_cast<const ScriptObject*>(ref->weak->Target()) : nullptr;
    if (held && !held->GetDisplayObject()) continue;
    ScriptObject* object = e->GetObject();
    DisplayObject* instance = object ? object->GetDisplayObject() : nullptr;
    Timeline* timeline = instance ? instance->timeline : nullptr;
    if (!timeline) continue;
    bool classMovieRoot = timeline == timeline->rootMovie && timeline->levelNumber == CorePlayer::kClassMovieLevel;
    if (!classMovieRoot) return object;
  }
  return nullptr;
}

}  // namespace tvx
