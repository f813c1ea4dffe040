// Member assignment with all its rules, and the plain reads native code uses.
#include <climits>
#include <cmath>

#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "core/ScriptString.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "remote/SharedObjectData.h"
#include "script/ClipRef.h"
#include "script/NameTable.h"
#include "script/ScriptObject.h"
#include "script/WatchRecord.h"

namespace tvx {

namespace {

bool SameName(ScriptValue a, ScriptValue b, bool caseSensitive) {
  return caseSensitive ? (a.ResolvedWord() & ~7u) == (b.ResolvedWord() & ~7u) : NamesEqual(a, b);
}

const int32_t* IntegerOfName(ScriptValue name) {
  ScriptString* s = name.GetStringPointer();
  return s ? s->auxBlock : nullptr;
}

}  // namespace

ScriptProperty* ScriptObject::LookupForSet(ScriptValue name, bool cs) {
  return cs ? FindPropertyExact(name) : FindProperty(name, false);
}

ScriptProperty* ScriptObject::SetMember(ScriptValue name, ScriptValue value, uint32_t flags) {
  if (!name.IsNonEmptyName()) return nullptr;
  CorePlayer* player = Player();
  if (player && !player->MayAccessObject(this, 1)) return nullptr;
  int v = player ? player->CurrentVersion() : 8;
  bool cs = player ? player->IsLookupCaseSensitive() : true;
  name = ScriptValue(name.ResolvedWord());
  const uint16_t* text = name.GetWideText();

  // Native arrays keep `length` above their highest element.
  if (nativeKind == kNativeKindArray && player) {
    const StandardNames& sn = player->Names().Standard();
    if (const int32_t* n = IntegerOfName(name)) {
      // length cannot go past the largest integer: such a name is a plain member.
      if (*n != INT_MAX && GetLength() <= *n) SetLength(*n + 1, true);
    } else if (SameName(name, sn.length, cs)) {
      SetLength(ScriptValue::ToInteger(value), false);
    } else if (v < 7) {
      int32_t n2;
      if (ParseIntegerRadixWide(text, &n2, 10, false) && n2 != INT_MAX && GetLength() <= n2) SetLength(n2 + 1, true);
    }
  }

  ScriptProperty* e = LookupForSet(name, cs);
  bool created = false;
  bool inherited = false;
  WatchRecord* record = nullptr;
  if (e) {
    if ((e->GetFlags() & kReadOnly) && !(flags & kAssignReadOnly)) return nullptr;
  } else {
    flags &= ~kAssignReadOnly;
    if (!(flags & kNoInheritedSetter)) {
      int steps = 0;
      for (ScriptObject* p = GetProto(); p; p = p->GetProto()) {
        if (++steps > kMaxProtoSteps) {
          if (player) player->scriptAbort = true;
          break;
        }
        if (!(p->flags & kObjectHasAccessors)) continue;
        ScriptProperty* pe = p->LookupForSet(name, cs);
        WatchRecord* pr = p->FindWatch(name);
        if (pe && pr && !pr->getter.IsUndefined() && (!(pe->GetFlags() & kVisibleFrom8) || v >= 8)) {
          e = pe;
          record = pr;
          inherited = true;
          break;
        }
      }
    }
    if (!e) {
      e = AddEntry(name, flags, cs);
      if (!e) return nullptr;
      if (WatchTable* wt = Extension()->watchTable.get()) {
        record = wt->Find(name, cs);
        if (record) e->SetFlags(kWatched);
      }
      created = true;
    }
  }

  if (e->GetFlags() & kWatched) {
    if (!record) {
      if (WatchTable* wt = Extension()->watchTable.get()) record = wt->Find(name, cs);
    }
    int frameVersion = player ? player->RunningFrameVersion() : 8;
    if ((e->GetFlags() & kVisibleFrom8) && frameVersion < 8) {
      // Accessors hidden from older code are dropped when older code assigns.
      if (record) {
        record->getter.Clear();
        record->setter.Clear();
      }
      e->ClearFlags(kWatched);
      if (inherited) {
        // The prototype's entry is not ours to write: the store makes an own property.
        inherited = false;
        record = nullptr;
        e = AddEntry(name, flags, cs);
        if (!e) return nullptr;
        created = true;
      }
    }
    WatchRecord* callbackRecord = record;
    if (inherited) {
      WatchTable* wt = Extension()->watchTable.get();
      callbackRecord = wt ? wt->Find(name, cs) : nullptr;
    }
    ClipObjectRef* clip = GetDisplayObject() ? GetObjectRef() : nullptr;
    ScriptProperty* savedTable = table.get();
    bool own = OwnsEntry(e);
    uint32_t savedNameWord = e->nameWord;
    if (callbackRecord && !callbackRecord->callback.IsUndefined()) {
      CallWatcher(callbackRecord, e, &value, created);
      if (clip && !clip->Resolve(true)) return nullptr;
    }
    if (record && player && !player->scriptAbort && record->MayEnter() && player->ValueToObject(record->setter)) {
      ScriptObject* setter = player->ValueToObject(record->setter);
      player->PushPendingValue(value);
      record->Enter(v);
      player->CallMethodAndRun(this, nullptr, ScriptValue(), 1, 0, setter, 0, 0);
      ScriptValue dropped;  // operand-stack words are not counted
      player->PopValue(&dropped);
      record->Leave(v);
      if (clip && !clip->Resolve(true)) return nullptr;
    }
    if (own && (table.get() != savedTable || e->nameWord != savedNameWord)) {
      e = LookupForSet(name, cs);
      if (!e) return nullptr;
    }
  }

  // Version marks: older code that assigns a member makes it visible to itself.
  if (v < 6) {
    if (!(flags & kVisibleFrom6)) e->ClearFlags(kVisibleFrom6);
    if (!(flags & kVisibleFrom7)) e->ClearFlags(kVisibleFrom7);
  }
  if (v < 8 && !(flags & kVisibleFrom8)) e->ClearFlags(kVisibleFrom8);

  if (!inherited) {
    // Stores below a shared object's data are tracked so that they reach the server.
    const bool tracked = SharedObjectData::IsTracked(this);
    const ScriptValue old(tracked ? e->value.ResolvedWord() : ScriptValue::kUndefined);
    SetSlotValue(e, value);
    e->ClearFlags(kVisibleBelow6);
    if (tracked) SharedObjectData::OnPropertySet(this, e, old);
  }

  if (player && text) {
    if (text[0] == 'o' && text[1] == 'n') {
      int i = player->ClipEventIndexOfName(name);
      if (i >= 0) {
        player->handlerMasksDirty = true;
        if (!(handlerMask & (1u << i))) NoteHandlerChainChange();
        handlerMask |= 1u << i;
      }
    } else if (text[0] == '_' && !inherited) {
      const StandardNames& sn = player->Names().Standard();
      if (SameName(name, sn.proto, cs)) {
        NoteProtoStored(player, e);
      } else if (NamesEqual(name, sn.proto)) {
        // Another case of __proto__: what a prototype lookup under the other rule finds.
        NoteHandlerChainChange();
      } else if (SameName(name, sn.resolve, cs) && e->value.IsObject()) {
        this->flags |= kObjectHasResolve;
      }
    }
  }
  if (player && player->hasVariableBindings && !inherited) NoteBoundVariable(player, e, name, cs);
  return e;
}

void ScriptObject::NoteProtoStored(CorePlayer* player, ScriptProperty* e) {
  Reshape();
  ScriptObject* p = e->value.GetObjectPointer();
  if (p) {
    StoreCountedRefIfChanged(&protoLink, p);
    if (!player->handlerMasksDirty) {
      int steps = 0;
      for (ScriptObject* q = protoLink.get(); q && steps < kMaxProtoSteps; q = q->protoLink.get(), ++steps) {
        if (q->handlerMask) {
          player->handlerMasksDirty = true;
          break;
        }
      }
    }
  } else if (protoLink) {
    ReleaseObjectRef(protoLink.get());
    protoLink.setRaw(nullptr);
  }
}

ScriptProperty* ScriptObject::AppendMember(ScriptValue name, ScriptValue value, uint32_t flags) {
  if (!name.IsNonEmptyName()) return nullptr;
  CorePlayer* player = Player();
  if (!player || GetTimeline() || Extension()->watchTable.get() || SharedObjectData::IsTracked(this))
    return SetMember(name, value, flags);
  if (!player->MayAccessObject(this, 1)) return nullptr;
  const bool cs = player->IsLookupCaseSensitive();
  name = ScriptValue(name.ResolvedWord());
  const StandardNames& sn = player->Names().Standard();
  bool proto = false;
  if (const uint16_t* text = name.GetWideText()) {
    // Handler names set the object's event mask, and of the "_" names the player watches __proto__
    // (kept below) and __resolve.
    if (text[0] == 'o' && text[1] == 'n') return SetMember(name, value, flags);
    if (text[0] == '_') {
      proto = SameName(name, sn.proto, cs);
      if (!proto) return SetMember(name, value, flags);
    }
  }
  if (nativeKind == kNativeKindArray) {
    // Length follows element names as SetMember has it; length itself, and the decimal texts older
    // movies read as indices, go through SetMember.
    if (const int32_t* n = IntegerOfName(name)) {
      if (*n == INT_MAX) return SetMember(name, value, flags);
      // An array made here holds its length first: found there without a lookup when names are exact.
      ScriptProperty* t = table.get();
      ScriptProperty* length = cs && used > 0 && t[0].NamePointer() == (sn.length.ResolvedWord() & ~7u)
                                   ? Settled(&t[0])
                                   : FindProperty(sn.length, cs);
      if ((length ? ScriptValue::ToInteger(length->value) : 0) <= *n) {
        if (length && !length->IsWatched()) {
          // What SetLength does for a length that only grows and has no watcher.
          ScriptValue grown;
          grown.SetInt(*n + 1, player);
          SetSlotValue(length, grown);
        } else {
          SetLength(*n + 1, true);
        }
      }
    } else if (SameName(name, sn.length, cs) || player->CurrentVersion() < 7) {
      return SetMember(name, value, flags);
    }
  }
  // A name met again (a duplicate in the input) takes every rule of an assignment.
  if (LookupForSet(name, cs)) return SetMember(name, value, flags);
  if (!(flags & kNoInheritedSetter)) {
    // A prototype with accessors may hold a setter that takes the store: SetMember decides. The
    // links are followed without their lookups; __proto__ entries are stored only through here and
    // SetMember, which keep the links.
    int steps = 0;
    for (const ScriptObject* p = protoLink.get(); p; p = p->protoLink.get())
      if ((p->flags & kObjectHasAccessors) || ++steps > kMaxProtoSteps) return SetMember(name, value, flags);
  }
  ScriptProperty* e = AddEntry(name, flags & ~kAssignReadOnly, cs);
  if (!e) return nullptr;
  // The entry's visibility marks are the flags given, so SetMember's version rules leave them as they are.
  StoreNewEntryValue(player, e, value);
  if (flags & kVisibleBelow6) e->ClearFlags(kVisibleBelow6);
  if (proto) NoteProtoStored(player, e);
  return e;
}

void ScriptObject::StoreNewEntryValue(CorePlayer* player, ScriptProperty* e, ScriptValue value) {
  // An object value of the running sandbox or of another of its domain (or with none running and no
  // hook), which the access check lets through unasked, is stored as SetSlotValue would store it into an
  // entry just added (no cell, undefined before); anything else takes SetSlotValue.
  const ScriptValue plain(value.ResolvedWord());
  ScriptObject* o = plain.Tag() == ScriptValue::kTagObject ? plain.GetObjectPointer() : nullptr;
  SecurityContext* running = player->currentContext;
  SecurityContext* owner = o != nullptr ? o->GetSecurityContext() : nullptr;
  const bool sameDomain =
      owner != nullptr && running != nullptr && owner->DomainRecord() == running->DomainRecord();
  const bool open = running != nullptr ? owner == running || sameDomain : player->canAccessHook == nullptr;
  if (o == nullptr || !open || o->GetDisplayObject() != nullptr || e->value.word != ScriptValue::kUndefined) {
    SetSlotValue(e, plain);
    return;
  }
  AddObjectRef(o);
  e->value.word = PointerToWord(o) | ScriptValue::kTagObject;
  BarrierForContainer(table.get(), e->value.word);
}

bool ScriptObject::StoreClassOfNew(CorePlayer* player, ScriptValue cls, ScriptValue proto, uint32_t protoFlags) {
  // The two stores AppendMember would make, when nothing it looks for can be there: an object no
  // script has seen holds at most its length, no prototype (so no setter above it), no watch, no
  // tracking, and belongs to the running sandbox. Anything else takes AppendMember's way.
  if (used > 1 || protoLink || HasPrivateExtension() || SharedObjectData::IsTracked(this)) return false;
  SecurityContext* running = player->currentContext;
  if (running ? GetSecurityContext() != running : player->canAccessHook != nullptr) return false;
  // A clip's members may be shown by text fields bound to them, which SetMember tells; with no binding
  // anywhere a new clip's object is as plain as any.
  if (GetTimeline() && player->hasVariableBindings) return false;
  const StandardNames& sn = player->Names().Standard();
  const bool cs = player->IsLookupCaseSensitive();
  if (used == 1) {
    const ScriptValue held = table.get()[0].Name();
    if (!table.get()[0].IsLive() || SameName(held, sn.constructor, cs) || SameName(held, sn.proto, cs))
      return false;
  }
  // Older movies store array members through SetMember: kept on that way.
  if (nativeKind == kNativeKindArray && player->CurrentVersion() < 7) return false;
  if (ScriptProperty* e = AddEntry(sn.constructor, kDontEnum | kDontDelete, cs))
    StoreNewEntryValue(player, e, cls);
  if (ScriptProperty* e = AddEntry(sn.proto, protoFlags & ~kAssignReadOnly, cs)) {
    StoreNewEntryValue(player, e, proto);
    if (protoFlags & kVisibleBelow6) e->ClearFlags(kVisibleBelow6);
    NoteProtoStored(player, e);
  }
  return true;
}

bool ScriptObject::StoreProtoOfNew(CorePlayer* player, ScriptValue proto, uint32_t protoFlags) {
  // SetMember's walk for an empty table: no entry, no prototype to search for a setter, no watch, no
  // tracking, the running sandbox's own, no clip; SetProto's attributes and version marks as it gives
  // them (the visibility bits it passes stay, below version 8 only kVisibleFrom8 would be cleared).
  if (used != 0 || protoLink || Extension()->watchTable.get() || SharedObjectData::IsTracked(this) || GetTimeline())
    return false;
  SecurityContext* running = player->currentContext;
  if (running ? GetSecurityContext() != running : player->canAccessHook != nullptr) return false;
  const uint32_t attributes = (protoFlags & 0xFF) | kDontEnum | kDontDelete;
  ScriptProperty* e = AddEntry(player->Names().Standard().proto, attributes, player->IsLookupCaseSensitive());
  if (e == nullptr) return false;
  StoreNewEntryValue(player, e, proto);
  NoteProtoStored(player, e);
  return true;
}

void ScriptObject::NoteBoundVariable(CorePlayer* player, ScriptProperty* entry, ScriptValue name, bool cs) {
  Timeline* clip = GetTimeline();
  if (!clip || !player->boundVariables) return;
  // A clip member may be shown by text fields: its cell carries the variable's path, and the change waits
  // in the bound-variable table until the fields are refreshed.
  ScriptValue bound;
  entry->value.GetCellName(&bound);
  if (bound.Tag() != ScriptValue::kTagName) {
    char* path = player->MakeVariablePathOfName(clip, name);
    if (!path) return;
    player->InternName(&bound, path);
    FreeMemory(path);
    if (bound.Tag() != ScriptValue::kTagName) return;
    entry->value.BindToCellWithBarrier(player, bound);
  }
  if (ValueCell* cell = entry->value.GetCell()) player->boundVariables->Insert(bound, PointerToWord(cell), cs);
}

ScriptProperty* ScriptObject::SetMemberByName(const char* text, ScriptValue value, uint32_t f) {
  CorePlayer* player = Player();
  if (!player) return nullptr;
  ScriptValue name;
  player->InternName(&name, text);
  return SetMember(name, value, f);
}

bool ScriptObject::SetNumberMember(const char* text, double x) {
  CorePlayer* player = Player();
  if (!player) return false;
  ScriptValue value;
  value.SetNumber(x, player);
  return SetMemberByName(text, value, 0) != nullptr;
}

bool ScriptObject::SetBoolMember(const char* text, int flag) {
  ScriptValue value;
  value.SetBool(flag);
  return SetMemberByName(text, value, 0) != nullptr;
}

bool ScriptObject::SetStringMember(ScriptValue name, const char* text) {
  CorePlayer* player = Player();
  if (!player) return false;
  ScriptValue value;
  value.SetString(player, text, player->CurrentVersion());
  return SetMember(name, value, 0) != nullptr;
}

bool ScriptObject::SetStringMemberByName(const char* name, const char* text) {
  CorePlayer* player = Player();
  if (!player) return false;
  ScriptValue n;
  player->InternName(&n, name);
  return SetStringMember(n, text);
}

bool ScriptObject::SetProto(ScriptValue value, uint32_t f) {
  CorePlayer* player = Player();
  if (!player) return false;
  return SetMember(player->Names().Standard().proto, value, (f & 0xFF) | kDontEnum | kDontDelete) != nullptr;
}

void ScriptObject::SetSlotValue(ScriptProperty* entry, const ScriptValue& value) {
  ScriptValue boundName;
  entry->value.GetCellName(&boundName);
  // A cell is never shared between slots: the plain value is what gets stored.
  ScriptValue plain(value.ResolvedWord());
  entry->value.Assign(&plain);
  BarrierForContainer(table.get(), entry->value.word);
  if (boundName.Tag() == ScriptValue::kTagName) {
    CorePlayer* player = Player();
    if (player) entry->value.BindToCellWithBarrier(player, boundName);
  }
}

int32_t ScriptObject::GetLength() const {
  CorePlayer* player = Player();
  if (!player) return 0;
  ScriptProperty* e = FindPropertyByRule(player->Names().Standard().length);
  return e ? ScriptValue::ToInteger(e->value) : 0;
}

void ScriptObject::GetElement(int32_t n, ScriptValue* out) const {
  CorePlayer* player = Player();
  if (!player || n < 0 || n >= GetLength()) return;
  ScriptValue name;
  player->IntToName(&name, n);
  ScriptProperty* e = FindPropertyByRule(name);
  if (!e) return;
  ScriptValue plain(e->value.ResolvedWord());
  out->Assign(&plain);
}

namespace {

// While the masks may be stale every clip event asks for a whole prototype chain, which costs a
// __proto__ lookup an object. What a chain gave is kept with the shapes of its objects: a name added
// or deleted, a prototype or the properties replaced give an object a new shape (never given twice).
// The rest its lookups hang on is kept beside: the version, the case rule, the entries' marks, and an
// epoch that moves for the changes no shape shows (a handler bit set on an entry already there).
constexpr int kChainObjects = 4;
struct ChainMask {
  const ScriptObject* objects[kChainObjects];  // the object, then its prototypes in order
  uint64_t shapes[kChainObjects];
  uint64_t attributes;
  uint32_t epoch;
  uint32_t rule;  // the version, and 0x100 for exact names
  uint32_t mask;  // the handler bits of them all
  uint32_t count;
};
constexpr uint32_t kChainMasks = 64;
thread_local ChainMask chainMasks[kChainMasks];
thread_local uint32_t handlerChainEpoch = 1;

ChainMask& ChainMaskSlot(const ScriptObject* o) {
  const uintptr_t h = reinterpret_cast<uintptr_t>(o) >> 4;
  return chainMasks[(h ^ (h >> 6)) % kChainMasks];
}

const ChainMask* KnownChainMask(const ScriptObject* o, uint32_t rule, uint64_t attributes) {
  const ChainMask& m = ChainMaskSlot(o);
  if (m.count == 0 || m.objects[0] != o || m.epoch != handlerChainEpoch || m.rule != rule ||
      m.attributes != attributes)
    return nullptr;
  // Each object is read only once the one before it is known unchanged, and so still holds it.
  for (uint32_t i = 0; i < m.count; ++i) {
    if (m.objects[i]->shape != m.shapes[i]) return nullptr;
  }
  return &m;
}

}  // namespace

void NoteHandlerChainChange() {
  if (++handlerChainEpoch == 0) {
    // After a wrap an old record could carry a live epoch again.
    for (ChainMask& m : chainMasks) m.count = 0;
    handlerChainEpoch = 1;
  }
}

uint32_t ScriptObject::ComputeHandlerMask() const {
  CorePlayer* player = Player();
  if (!player) return handlerMask;
  const uint32_t rule =
      static_cast<uint32_t>(player->CurrentVersion()) | (player->IsLookupCaseSensitive() ? 0x100u : 0u);
  const uint64_t attributes = PropertyAttributeEpoch();
  if (const ChainMask* known = KnownChainMask(this, rule, attributes)) return known->mask;
  ChainMask traced;
  traced.objects[0] = this;
  traced.shapes[0] = shape;
  traced.count = 1;
  uint32_t mask = handlerMask;
  int steps = 0;
  bool restKnown = false;  // the prototype's chain is kept already
  for (ScriptObject* p = GetProto(); p; p = p->GetProto()) {
    if (++steps > kMaxProtoSteps) {
      // A loop of prototypes: nothing is kept, so that every asking meets it again.
      player->scriptAbort = true;
      return mask;
    }
    if (const ChainMask* known = KnownChainMask(p, rule, attributes)) {
      mask |= known->mask;
      // The rest of the chain is the known one's.
      if (traced.count + known->count > kChainObjects) return mask;
      restKnown = traced.count == 1;
      for (uint32_t i = 0; i < known->count; ++i) {
        traced.objects[traced.count] = known->objects[i];
        traced.shapes[traced.count] = known->shapes[i];
        ++traced.count;
      }
      break;
    }
    mask |= p->handlerMask;
    if (traced.count == kChainObjects) {
      // Too long to keep: walked to its end as before.
      for (p = p->GetProto(); p; p = p->GetProto()) {
        if (++steps > kMaxProtoSteps) {
          player->scriptAbort = true;
          break;
        }
        mask |= p->handlerMask;
      }
      return mask;
    }
    traced.objects[traced.count] = p;
    traced.shapes[traced.count] = p->shape;
    ++traced.count;
  }
  traced.attributes = attributes;
  traced.epoch = handlerChainEpoch;
  traced.rule = rule;
  traced.mask = mask;
  // The object's chain, and its prototype's (which the next new instance of a class meets).
  ChainMaskSlot(this) = traced;
  if (traced.count > 1 && !restKnown) {
    ChainMask& rest = ChainMaskSlot(traced.objects[1]);
    rest = traced;
    rest.count = traced.count - 1;
    rest.mask = 0;
    for (uint32_t i = 0; i < rest.count; ++i) {
      rest.objects[i] = traced.objects[i + 1];
      rest.shapes[i] = traced.shapes[i + 1];
      rest.mask |= rest.objects[i]->handlerMask;
    }
  }
  return mask;
}

uint32_t ScriptObject::GetHandlerMask() const {
  CorePlayer* player = Player();
  if (player && player->handlerMasksDirty) return ComputeHandlerMask();
  return handlerMask;
}

void ScriptObject::UpdateHandlerMask() { handlerMask = ComputeHandlerMask(); }

}  // namespace tvx
