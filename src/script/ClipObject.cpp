#include "script/ClipObject.h"

#include <new>

#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"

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
  if (pendingInitObject) {
    ReleaseObjectRef(pendingInitObject.get());
    pendingInitObject.setRaw(nullptr);
  }
}

DisplayObject* ClipObject::GetDisplayObject() const { return timeline ? timeline->owner : nullptr; }

}  // namespace tvx
