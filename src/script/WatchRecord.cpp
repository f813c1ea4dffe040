/*
 * Keeps the callback, user data and accessor pair of a watched name, and limits how deep its
 * callback may nest. Records come from gc->Alloc as raw blocks, so the references in their four
 * values last until a clearing method drops them. The table's destructor does this through
 * ReleaseValues. MayEnter is asked before Enter, and Leave must get the same version as Enter.
 */
#include "script/WatchRecord.h"

#include <new>

#include "script/ScriptObject.h"

namespace tvx {

WatchRecord* WatchRecord::Create(GarbageCollector* gc, ScriptValue callback, ScriptValue userData) {
  WatchRecord* r = static_cast<WatchRecord*>(gc->Alloc(sizeof(WatchRecord), 3));
  if (!r) return nullptr;
  // Alloc runs no constructors, so every value gets a valid word before AssignWithBarrier works on
  // it.
  r->callback.word = ScriptValue::kUndefined;
  r->userData.word = ScriptValue::kUndefined;
  r->getter.word = ScriptValue::kUndefined;
  r->setter.word = ScriptValue::kUndefined;
  r->callback.AssignWithBarrier(&callback);
  r->userData.AssignWithBarrier(&userData);
  r->nesting = 0;
  r->busy = 0;
  return r;
}

void WatchRecord::SetAccessors(ScriptValue g, ScriptValue s) {
  getter.AssignWithBarrier(&g);
  setter.AssignWithBarrier(&s);
}

bool WatchRecord::ClearAccessors() {
  getter.Clear();
  setter.Clear();
  return callback.IsUndefined();
}

void WatchRecord::ReleaseValues() {
  callback.Clear();
  userData.Clear();
  getter.Clear();
  setter.Clear();
}

void WatchRecord::Enter(int version) {
  if (version >= 7)
    ++nesting;
  else
    busy = 1;
}

void WatchRecord::Leave(int version) {
  if (version >= 7) {
    // Below zero the uint8_t would wrap to 255, and MayEnter would refuse every later call.
    if (nesting) --nesting;
  } else {
    busy = 0;
  }
}

WatchTable* WatchTable::Create(GarbageCollector* gc, uint32_t slots) {
  WatchTable* t = gc ? new (gc) WatchTable() : nullptr;
  if (!t) return nullptr;
  if (!t->Init(gc, slots)) {
    delete t;
    return nullptr;
  }
  return t;
}

WatchTable::~WatchTable() {
  // Records are plain blocks: the references their values hold go with the table.
  NameTableCursor c{0, this};
  while (uint32_t v = c.NextValue()) static_cast<WatchRecord*>(WordToPointer(v))->ReleaseValues();
}

WatchRecord* WatchTable::Find(ScriptValue name, bool cs) const {
  uint32_t v;
  return Lookup(name, &v, cs) ? static_cast<WatchRecord*>(WordToPointer(v)) : nullptr;
}

}  // namespace tvx
