// The root script object of a timeline: the clip's variables live in its properties, and it leads back
// to the timeline it stands for.
#pragma once
#include "script/ScriptObject.h"

namespace tvx {

class Timeline;

class ClipObject : public ScriptObject {
 public:
  // A new root object for the timeline from the player's collector; null when memory ran out.
  static ClipObject* Create(Timeline* timeline, CorePlayer* player);
  ClipObject(Timeline* timeline, CorePlayer* player);
  // The timeline's link to this object goes first.
  ~ClipObject() override;

  Timeline* GetTimeline() const override { return timeline; }
  DisplayObject* GetDisplayObject() const override;
  bool MayStandForClip() const override { return true; }
  GcPointer<ClipObjectRef>* OwnObjectRef() override { return &objectRef; }
  // The timeline is going away: the object stays for whoever still holds it, standing for nothing.
  void ForgetTimeline() { timeline = nullptr; }

  // Timelines are native objects with an explicit life, so this is a full pointer.
  Timeline* timeline = nullptr;
  // The init object of a script placement, counted, until the clip is constructed and takes its members.
  GcPointer<ScriptObject> pendingInitObject;
  // The reference values naming the clip hold (GetObjectRef), made when first needed.
  GcPointer<ClipObjectRef> objectRef;
};

}  // namespace tvx
