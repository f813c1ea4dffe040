#include "script/ClipObject.h"

#include <new>

#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"
#include "script/ClipRef.h"

namespace tvx {

ClipObject* ClipObject::Create(Timeline* timeline, CorePlayer* player) {
  GarbageCollector* gc = player ? player->GetCollector() : nullptr;
  ClipObject* o = gc ? new (gc) ClipObject(timeline, player) : nullptr;
  if (o && !o->Table()) {
    o->timeline = nullptr;
    delete o;
    return nullptr;
  }
  return o;
}

ClipObject::ClipObject(Timeline* owner, CorePlayer* player) : ScriptObject(player, 4), timeline(owner) {}

ClipObject::~ClipObject() {
  if (timeline) timeline->DropRootObject(this);
  timeline = nullptr;
  // As the extension's reference is let go of: inside a sweep it dies with the object (its weak handle was
  // cleared first) and may already be finalized.
  if (ClipObjectRef* r = objectRef.get()) {
    GarbageCollector* collector = CollectorOfObject(this);
    if (!(collector && collector->IsCollecting())) r->Detach();
    objectRef.setRaw(nullptr);
  }
  if (pendingInitObject) {
    ReleaseObjectRef(pendingInitObject.get());
    pendingInitObject.setRaw(nullptr);
  }
}

DisplayObject* ClipObject::GetDisplayObject() const { return timeline ? timeline->owner : nullptr; }

}  // namespace tvx
