// Object.watch and addProperty: one record per name in the object's watch table.
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"
#include "script/WatchRecord.h"

namespace tvx {

namespace {

// Lets scripts react to assignments by member name, and lets script or native code supply getters
// and setters. Both uses share a record in a table made on first need, and mark the matching
// property with kWatched. Watch fills in the record's callback and user data, and AddProperty its
// accessors through AttachAccessors; CallWatcher runs the callback and takes its result as the
// value. The native helpers wrap a dispatcher in two objects and go through AddProperty.
bool IsFunctionValue(CorePlayer* player, ScriptValue v) {
  ScriptObject* o = player->ValueToObject(v);
  return o && o->IsFunction();
}

// Most watched objects watch one or two names: the table starts small and grows.
WatchTable* EnsureWatchTable(ScriptObject* o, uint32_t slots = 4) {
  if (WatchTable* t = o->Extension()->watchTable.get()) return t;
  GarbageCollector* gc = CollectorOfObject(o);
  WatchTable* t = gc ? WatchTable::Create(gc, slots) : nullptr;
  if (t) o->SetWatchTable(t);
  return o->Extension()->watchTable.get();
}

}  // namespace

WatchRecord* ScriptObject::FindWatch(ScriptValue name) const {
  WatchTable* t = Extension()->watchTable.get();
  return t ? t->Find(name, IsCaseSensitive()) : nullptr;
}

// Fails on an empty name or a callback that is not a function, before anything is changed. A name
// with no property can still be watched: the record alone is enough for success.
bool ScriptObject::Watch(ScriptValue name, ScriptValue callback, ScriptValue userData, bool cs) {
  CorePlayer* player = Player();
  if (!player || !name.IsNonEmptyName() || !IsFunctionValue(player, callback)) return false;
  SettleArguments();
  WatchTable* t = EnsureWatchTable(this);
  if (!t) return false;
  // Watching a name again, or one that has accessors, reuses its record: callback and user data
  // are replaced, the getter and setter stay.
  if (WatchRecord* r = t->Find(name, cs)) {
    r->callback.AssignWithBarrier(&callback);
    r->userData.AssignWithBarrier(&userData);
  } else {
    r = WatchRecord::Create(CollectorOfObject(this), callback, userData);
    t->Insert(name, PointerToWord(r), cs);
    if (!r) return false;
  }
  if (ScriptProperty* e = FindPropertyByRule(name)) e->SetFlags(kWatched);
  return true;
}

bool ScriptObject::Unwatch(ScriptValue name) {
  WatchTable* t = Extension()->watchTable.get();
  if (!t || !name.IsNonEmptyName()) return false;
  bool cs = IsCaseSensitive();
  WatchRecord* r = t->Find(name, cs);
  // A record with a getter is also in use by AddProperty, so it is refused here and nothing
  // changes.
  if (!r || !r->getter.IsUndefined()) return false;
  if (ScriptProperty* e = FindPropertyByRule(name)) e->ClearFlags(kWatched);
  r->ReleaseValues();
  t->Remove(name, cs);
  return true;
}

bool ScriptObject::AddProperty(ScriptValue name, ScriptValue getter, ScriptValue setter, uint32_t attributes) {
  CorePlayer* player = Player();
  if (!player || !name.IsNonEmptyName() || !IsFunctionValue(player, getter)) return false;
  // A null setter is allowed; any other setter must be a function.
  if (!setter.IsNull() && !IsFunctionValue(player, setter)) return false;
  SettleArguments();
  ScriptProperty* e = FindPropertyByRule(name);
  bool added = false;
  if (!e) {
    // SetMember reports only success, so a changed shape is what tells that the property is new.
    uint64_t before = shape;
    if (!SetMember(name, ScriptValue(), kNoInheritedSetter)) return false;
    e = FindPropertyByRule(name);
    if (!e) return false;
    added = shape != before;
  }
  return AttachAccessors(e, added, name, getter, setter, attributes, 4);
}

bool ScriptObject::AttachAccessors(ScriptProperty* e, bool added, ScriptValue name, ScriptValue getter,
                                   ScriptValue setter, uint32_t attributes, uint32_t tableSlots) {
  e->SetFlags(attributes | kWatched, added);
  WatchTable* t = EnsureWatchTable(this, tableSlots);
  if (!t) return false;
  bool cs = IsCaseSensitive();
  // A record that Watch made for the name is reused; otherwise a new one starts without a
  // callback.
  WatchRecord* r = t->Find(name, cs);
  if (!r) {
    r = WatchRecord::Create(CollectorOfObject(this), ScriptValue(), ScriptValue());
    t->Insert(name, PointerToWord(r), cs);
    if (!r) return false;
  }
  r->SetAccessors(getter, setter);
  flags |= kObjectHasAccessors;
  return true;
}

// Runs the watch callback for an assignment and replaces *value with its result. MayEnter is asked
// before anything is pushed, and Enter and Leave must bracket the call as a pair.
void ScriptObject::CallWatcher(WatchRecord* record, ScriptProperty* entry, ScriptValue* value, bool created) {
  CorePlayer* player = Player();
  // Aborted scripts call nothing: the assignment keeps its value.
  if (!player || player->scriptAbort || !record || !record->MayEnter()) return;
  ScriptObject* callback = player->ValueToObject(record->callback);
  if (!callback) return;
  ScriptValue name = entry->Name();
  ScriptValue oldValue(entry->value.ResolvedWord());
  // A property just created has no old value of its own, so the callback is given the nearest one
  // up the prototype chain, if there is one.
  if (created && oldValue.IsUndefined()) {
    int steps = 0;
    for (ScriptObject* p = GetProto(); p; p = p->GetProto()) {
      // The step limit ends the walk on a cyclic or very long chain and aborts the script.
      if (++steps > kMaxProtoSteps) {
        player->scriptAbort = true;
        break;
      }
      if (ScriptProperty* pe = p->FindPropertyByRule(name)) {
        oldValue = ScriptValue(pe->value.ResolvedWord());
        break;
      }
    }
  }
  if (player->scriptAbort) return;  // the walk above ran too long
  // Last argument first: the callback sees (name, old, new, user data).
  const int base = player->OperandCount();
  player->PushPendingValue(record->userData);
  player->PushPendingValue(ScriptValue(value->ResolvedWord()));
  player->PushPendingValue(oldValue);
  player->PushPendingValue(name);
  // Read once, so Leave gets the same version as Enter even if the call changes the current one.
  int version = player->CurrentVersion();
  record->Enter(version);
  player->CallMethodAndRun(this, nullptr, ScriptValue(), 4, 0, callback, 0, 0);
  record->Leave(version);
  // A call the abort stopped or cut short leaves no result of the callback's: the value stays as assigned
  // and the stack goes back to where it was.
  if (!player->scriptAbort && player->OperandCount() > base) player->PopValue(value);
  while (player->OperandCount() > base) player->DropValue();
}

void ScriptObject::DropWatchOnDelete(ScriptValue name) {
  WatchTable* t = Extension()->watchTable.get();
  if (!t) return;
  bool cs = IsCaseSensitive();
  WatchRecord* r = t->Find(name, cs);
  if (!r || !r->ClearAccessors()) return;
  if (ScriptProperty* e = FindPropertyByRule(name)) e->ClearFlags(kWatched);
  r->ReleaseValues();
  t->Remove(name, cs);
}

bool AddNativeAccessor(ScriptObject* object, ScriptValue name, NativeDispatcher dispatcher, int32_t getter,
                       int32_t setter, uint32_t attributes) {
  CorePlayer* player = object->Player();
  if (!player) return false;
  ScriptObject* g = player->CreateScriptObject(0);
  ScriptObject* s = player->CreateScriptObject(0);
  if (!g || !s) return false;
  g->SetNativeHandler(dispatcher);
  // One dispatcher serves both directions; the number stored in each object is what tells them
  // apart.
  g->SetNativeData(static_cast<uint32_t>(getter));
  s->SetNativeHandler(dispatcher);
  s->SetNativeData(static_cast<uint32_t>(setter));
  return object->AddProperty(name, ScriptValue::Pointer(g, ScriptValue::kTagObject),
                             ScriptValue::Pointer(s, ScriptValue::kTagObject), attributes);
}

bool ScriptObject::DefineNativeAccessor(const char* text, NativeDispatcher dispatcher, int32_t getter,
                                        int32_t setter, uint32_t attributes) {
  CorePlayer* player = Player();
  if (!player) return false;
  ScriptValue name;
  player->InternName(&name, text);
  return AddNativeAccessor(this, name, dispatcher, getter, setter, attributes);
}

// Binds accessors on the object's prototype, once: the flag makes later calls return false. names
// holds zero-terminated strings one after another, ended by an empty one. The name at position k
// gets base + 2k and base + 2k + 1, so with base 10 the third name has getter 14 and setter 15.
bool AddNativeAccessors(ScriptObject* object, const char* names, NativeDispatcher dispatcher, int32_t base) {
  ScriptObject* p = object->GetProto();
  if (!p || (p->flags & kObjectNativeAccessorsBound)) return false;
  CorePlayer* player = p->Player();
  if (!player) return false;
  int32_t k = 0;
  for (const char* n = names; *n; ++k) {
    ScriptValue name;
    player->InternName(&name, n);
    AddNativeAccessor(p, name, dispatcher, base + 2 * k, base + 2 * k + 1, 0);
    while (*n) ++n;
    ++n;
  }
  p->flags |= kObjectNativeAccessorsBound;
  return true;
}

}  // namespace tvx
