// Array operations on script objects: elements are properties named by decimal
// integers, and `length` is an ordinary property.
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "core/ScriptString.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "remote/SharedObjectData.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// x86 conversion of a double to int: NaN and out-of-range give the integer indefinite.
int32_t TruncateToInt32(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT_MIN;
  return static_cast<int32_t>(d);
}

// The index a property names when its name is the canonical decimal text of an integer.
bool ElementIndexOf(const ScriptProperty& e, int64_t* out) {
  ScriptString* s = e.NameString();
  if (!s || !s->auxBlock) return false;
  int32_t n = *s->auxBlock;
  uint16_t digits[34];
  IntegerToStringWide(n, digits, 10);
  const uint16_t* text = s->GetWideText();
  int len = 0;
  for (; digits[len]; ++len)
    if (text[len] != digits[len]) return false;
  if (len != s->length) return false;
  *out = n;
  return true;
}

// Elements in [lo, hi) that exist, with their values, gathered from the table in one
// pass. The block is collector memory so that the values stay reachable from the stack.
struct ElementSnapshot {
  struct Item {
    int32_t index;
    ScriptValue value;
  };
  Item* items = nullptr;
  uint32_t count = 0;
};

ElementSnapshot TakeElements(ScriptObject* o, int64_t lo, int64_t hi) {
  ElementSnapshot snap;
  GarbageCollector* gc = CollectorOfObject(o);
  if (!gc || o->used == 0) return snap;
  snap.items = static_cast<ElementSnapshot::Item*>(gc->Alloc(o->used * sizeof(ElementSnapshot::Item), 3));
  if (!snap.items) return snap;
  ScriptProperty* t = o->Table();
  for (uint32_t i = 0; i < o->used; ++i) {
    int64_t k;
    if (!t[i].NamePointer() || !ElementIndexOf(t[i], &k) || k < lo || k >= hi) continue;
    ElementSnapshot::Item& it = snap.items[snap.count++];
    it.index = static_cast<int32_t>(k);
    it.value.word = ScriptValue::kUndefined;
    it.value.InitCopy(ScriptValue(t[i].value.ResolvedWord()));
  }
  return snap;
}

void ReleaseSnapshot(ElementSnapshot* snap) {
  for (uint32_t i = 0; i < snap->count; ++i) snap->items[i].value.Clear();
  if (snap->items) {
    GarbageCollector* gc = CollectorOfObject(snap->items);
    if (gc) gc->Free(snap->items);
  }
  snap->items = nullptr;
  snap->count = 0;
}

// The length an entry holds as SetLength reads it: an integer, a double truncated, else 0.
int32_t LengthOf(const ScriptProperty* e) {
  if (e->value.IsInteger()) return e->value.GetIntValue();
  if (e->value.GetType() == ScriptValue::kTagDouble) return TruncateToInt32(e->value.GetNumber());
  return 0;
}

}  // namespace

int32_t* ScriptObject::ExistingElementIndices(int64_t lo, int64_t hi, uint32_t* count) const {
  *count = 0;
  if (used == 0) return nullptr;
  auto* out = static_cast<int32_t*>(AllocateMemory(used * sizeof(int32_t)));
  if (!out) return nullptr;
  ScriptProperty* t = table.get();
  uint32_t n = 0;
  for (uint32_t i = 0; i < used; ++i) {
    int64_t k;
    if (t[i].NamePointer() && ElementIndexOf(t[i], &k) && k >= lo && k < hi) out[n++] = static_cast<int32_t>(k);
  }
  if (n == 0) {
    FreeMemory(out);
    return nullptr;
  }
  std::sort(out, out + n);
  *count = n;
  return out;
}

void ScriptObject::DeleteElementsFrom(int32_t first, int32_t end) {
  CorePlayer* player = Player();
  if (!player || first >= end) return;
  // A length change can span billions of indices while the table holds a few
  // entries: walk whichever is smaller.
  if (static_cast<int64_t>(end) - first > static_cast<int64_t>(used)) {
    ScriptProperty* t = table.get();
    for (uint32_t i = 0; i < used; ++i) {
      int64_t k;
      if (!t[i].NamePointer() || !ElementIndexOf(t[i], &k) || k < first || k >= end) continue;
      DeleteProperty(t[i].Name());
      t = table.get();
    }
    return;
  }
  for (int32_t i = first; i < end; ++i) {
    ScriptValue name;
    player->IntToName(&name, i);
    DeleteProperty(name);
  }
}

namespace {

// Whether the access test lets the running code reach o at once, reporting nothing: its first answers
// (CorePlayer::MayAccessObject), asked without the test itself.
bool AccessAnsweredQuietly(const CorePlayer* player, const ScriptObject* o) {
  SecurityContext* running = player->currentContext;
  if (running == nullptr) return player->canAccessHook == nullptr;
  SecurityContext* owner = o->GetSecurityContext();
  return owner == running || (owner != nullptr && owner->DomainRecord() == running->DomainRecord());
}

// A native array whose push and pop are its table's two stores and nothing else: fast paths on, reached
// quietly, exact names, no clip, no watch (so no callback), no tracking, no pending arguments entry, and
// its `length` a small integer of its own with no watch. Null (take the general way) otherwise.
ScriptProperty* PlainArrayLength(ScriptObject* o, CorePlayer* player) {
  if (!player->scriptFastPaths || o->nativeKind != kNativeKindArray || o->GetTimeline() != nullptr ||
      (o->flags & (kObjectArgumentsPending | kObjectHasAccessors)) || !AccessAnsweredQuietly(player, o) ||
      !player->IsLookupCaseSensitive() || o->Extension()->watchTable.get() != nullptr ||
      SharedObjectData::IsTracked(o))
    return nullptr;
  // An array made here holds its length among its first entries (after its class's).
  const ScriptValue lengthName = player->Names().Standard().length;
  const uint32_t lengthPointer = lengthName.ResolvedWord() & ~7u;
  ScriptProperty* t = o->Table();
  ScriptProperty* length = nullptr;
  for (uint32_t i = 0; i < o->used && i < 4; ++i) {
    if (t[i].NamePointer() == lengthPointer) {
      length = &t[i];
      break;
    }
  }
  if (length == nullptr) length = o->FindPropertyExact(lengthName);
  if (length == nullptr || length->IsWatched() || (length->value.word & 7) != ScriptValue::kTagInteger) return nullptr;
  return length;
}

// Whether a store of a new element could meet no setter up o's prototype chain (a chain too long to
// walk is taken as one that could).
bool ChainHoldsNoAccessors(const ScriptObject* o) {
  int steps = 0;
  for (const ScriptObject* p = o->protoLink.get(); p; p = p->protoLink.get())
    if ((p->flags & kObjectHasAccessors) || ++steps > kMaxProtoSteps) return false;
  return true;
}

// Stores n into a length entry PlainArrayLength gave (a small integer in place, no cell): as SetSlotValue
// stores it.
void StoreLength(ScriptObject* o, ScriptProperty* length, int32_t n, CorePlayer* player) {
  if (n >= ScriptValue::kIntMin && n <= ScriptValue::kIntMax) {
    length->value.word = static_cast<uint32_t>(n) << 3;
    // The collector is told of the word as SetSlotValue tells it (while marking it may take it for a pointer).
    BarrierForContainer(o->Table(), length->value.word);
    return;
  }
  ScriptValue v;
  v.SetInt(n, player);
  o->SetSlotValue(length, v);
}

// DeleteProperty's work for an element of an array PlainArrayLength answered for (no special name, no
// watch, no binding, no tracking): false, with nothing done, when the element is permanent.
bool DeletePlainElement(ScriptObject* o, ScriptProperty* e, ScriptValue name) {
  if (e->IsPermanent()) return false;
  o->Reshape();
  if (PropertyIndex* ix = o->index.get()) ix->Remove(o->Table(), name, true);
  e->Clear();
  return true;
}

}  // namespace

void ScriptObject::SetLength(int32_t n, bool create) {
  CorePlayer* player = Player();
  if (!player) return;
  if (SetPlainLength(player, n)) return;
  ScriptValue lengthName = player->Names().Standard().length;
  ScriptProperty* e = FindPropertyByRule(lengthName);
  if (!e) {
    if (!create) return;
    ScriptValue nv;
    nv.SetInt(n, player);
    if (!SetMember(lengthName, nv, kDontEnum | kDontDelete)) return;
    e = FindPropertyByRule(lengthName);
    if (!e) return;
  }
  int32_t old = LengthOf(e);

  if (e->IsWatched()) {
    if (WatchRecord* r = FindWatch(lengthName)) {
      ScriptValue nv;
      nv.SetInt(n, player);
      // The requested length is stored, not the callback's answer.
      CallWatcher(r, e, &nv, false);
      e = FindPropertyByRule(lengthName);
      if (!e) return;
    }
  }
  if (n == old) return;
  if (nativeKind == kNativeKindArray && n < old) {
    DeleteElementsFrom(n > 0 ? n : 0, old);
    e = FindPropertyByRule(lengthName);
    if (!e) return;
  }
  ScriptValue nv;
  nv.SetInt(n, player);
  SetSlotValue(e, nv);
}


namespace {

// SetPlainLength's work once PlainArrayLength gave the length entry: false, with nothing done, for a cut
// too long to walk index by index.
bool StorePlainLength(ScriptObject* o, ScriptProperty* length, CorePlayer* player, int32_t n) {
  const int32_t old = length->value.GetIntValue();
  if (n == old) return true;
  if (n < old) {
    // The elements past the new length go one by one while they are few; a long cut takes the general
    // walk (DeleteElementsFrom), which looks at whichever is smaller, the range or the table.
    const int32_t first = n > 0 ? n : 0;
    if (static_cast<int64_t>(old) - first > 8) return false;
    for (int32_t i = first; i < old; ++i) {
      ScriptValue name;
      player->IntToName(&name, i);
      if (ScriptProperty* e = o->FindPropertyExact(name)) DeletePlainElement(o, e, name);
    }
    // Deleting moves no entry: the length entry is where it was.
  }
  StoreLength(o, length, n, player);
  return true;
}

}  // namespace

bool ScriptObject::SetPlainLength(CorePlayer* player, int32_t n) {
  ScriptProperty* length = PlainArrayLength(this, player);
  return length != nullptr && StorePlainLength(this, length, player, n);
}

namespace {

// SetPlainElement's work once PlainArrayLength gave the length entry.
bool StorePlainElement(ScriptObject* o, ScriptProperty* length, CorePlayer* player, int32_t i, ScriptValue value,
                       int32_t* lengthAfter) {
  if (i < 0 || i == INT_MAX) return false;
  ScriptValue name;
  player->IntToName(&name, i);
  if (!ChainHoldsNoAccessors(o)) return false;
  // An element there is deleted first and stored afresh (a permanent one stays: the general way's).
  if (ScriptProperty* e = o->FindPropertyExact(name)) {
    if (!DeletePlainElement(o, e, name)) return false;
  }
  // AppendMember's order: the length grows first, then the element is added.
  const int32_t len = length->value.GetIntValue();
  if (len <= i) StoreLength(o, length, i + 1, player);
  *lengthAfter = len <= i ? i + 1 : len;
  if (ScriptProperty* e = o->AddEntry(name, 0, true)) o->StoreNewEntryValue(player, e, value);
  return true;
}

}  // namespace

bool ScriptObject::SetPlainElement(CorePlayer* player, int32_t i, ScriptValue value, int32_t* lengthAfter) {
  ScriptProperty* length = PlainArrayLength(this, player);
  return length != nullptr && StorePlainElement(this, length, player, i, value, lengthAfter);
}

bool ScriptObject::PushPlainElement(CorePlayer* player, ScriptValue value, int32_t* lengthAfter) {
  ScriptProperty* length = PlainArrayLength(this, player);
  if (length == nullptr) return false;
  const int32_t len = length->value.GetIntValue();
  if (len < 0 || len == INT_MAX) return false;
  ScriptValue name;
  player->IntToName(&name, len);
  // An element already there (kept by its attributes past a shorter length) takes an assignment's rules.
  if (FindPropertyExact(name) != nullptr) return false;
  if (!ChainHoldsNoAccessors(this)) return false;
  // AppendMember's order: the length grows first, then the element is added.
  StoreLength(this, length, len + 1, player);
  *lengthAfter = len + 1;
  if (ScriptProperty* e = AddEntry(name, 0, true)) StoreNewEntryValue(player, e, value);
  return true;
}

bool ScriptObject::PopPlainElement(CorePlayer* player, ScriptValue* out) {
  ScriptProperty* length = PlainArrayLength(this, player);
  if (length == nullptr) return false;
  const int32_t len = length->value.GetIntValue();
  if (len <= 0) return false;
  ScriptValue name;
  player->IntToName(&name, len - 1);
  // The last element pushed is the table's last entry: a name is held once, so that entry is the one the
  // lookup would find.
  ScriptProperty* last = used > 0 ? &Table()[used - 1] : nullptr;
  ScriptProperty* found = last != nullptr && last->NamePointer() == (name.ResolvedWord() & ~7u) ? last : nullptr;
  if (ScriptProperty* e = found != nullptr ? found : FindPropertyExact(name)) {
    // A permanent element stays: the general way copies it and leaves it.
    if (e->IsPermanent()) return false;
    ScriptValue plain(e->value.ResolvedWord());
    out->Assign(&plain);
    DeletePlainElement(this, e, name);
  }
  StoreLength(this, length, len - 1, player);
  return true;
}

namespace {

// PushElement's general way, once the in-place store declined.
void PushElementAsMember(ScriptObject* o, CorePlayer* player, ScriptValue value, uint32_t f, bool plainChain) {
  int32_t len = o->GetLength();
  ScriptValue name;
  player->IntToName(&name, len);
  if (plainChain && o->nativeKind == kNativeKindArray) {
    o->AppendMember(name, value, f);
    return;
  }
  o->SetMember(name, value, f);
  if (o->nativeKind != kNativeKindArray) o->SetLength(len == INT_MAX ? len : len + 1, true);
}

// SetElement's general way, likewise.
void SetElementAsMember(ScriptObject* o, CorePlayer* player, int32_t i, ScriptValue value, bool plainChain) {
  ScriptValue name;
  player->IntToName(&name, i);
  o->DeleteProperty(name);
  if (plainChain && o->nativeKind == kNativeKindArray) {
    o->AppendMember(name, value, 0);
    return;
  }
  o->SetMember(name, value, 0);
}

}  // namespace

void ScriptObject::PushElement(ScriptValue value, uint32_t f, bool plainChain) {
  CorePlayer* player = Player();
  if (!player) return;
  int32_t unused;
  if (plainChain && f == 0 && PushPlainElement(player, value, &unused)) return;
  PushElementAsMember(this, player, value, f, plainChain);
}

int32_t ScriptObject::PushElements(const ScriptValue* values, int32_t count, bool plainChain) {
  CorePlayer* player = Player();
  if (!player) return 0;
  // After a store in place nothing runs before the length is read: the store knows it.
  bool known = false;
  int32_t length = 0;
  for (int32_t i = 0; i < count; ++i) {
    known = plainChain && PushPlainElement(player, values[i], &length);
    if (!known) PushElementAsMember(this, player, values[i], 0, plainChain);
  }
  return known ? length : GetLength();
}

int32_t ScriptObject::UnshiftElements(const ScriptValue* values, int32_t count, bool plainChain) {
  CorePlayer* player = Player();
  if (!player) return 0;
  if (count <= 0) return GetLength();
  // An empty plain array has nothing to move: the general walk would read its length and stop.
  ScriptProperty* length = PlainArrayLength(this, player);
  const bool empty = length != nullptr && length->value.GetIntValue() == 0;
  if (!empty) MoveArrayElements(count);
  bool known = false;
  int32_t after = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The first store meets the entry found above (nothing ran since); later ones, a table grown.
    known = plainChain && (i == 0 && empty ? StorePlainElement(this, length, player, 0, values[0], &after)
                                           : SetPlainElement(player, i, values[i], &after));
    if (!known) SetElementAsMember(this, player, i, values[i], plainChain);
  }
  return known ? after : GetLength();
}

void ScriptObject::ShiftElement(ScriptValue* out) {
  CorePlayer* player = Player();
  if (!player) return;
  if (ShiftPlainElement(player, out)) return;
  GetElement(0, out);
  MoveArrayElements(-1);
}

bool ScriptObject::ShiftPlainElement(CorePlayer* player, ScriptValue* out) {
  ScriptProperty* length = PlainArrayLength(this, player);
  if (length == nullptr) return false;
  const int32_t len = length->value.GetIntValue();
  // MoveArrayElements' choices: an empty array moves nothing, and more moves than entries take the
  // sparse walk; those go the general way.
  if (len <= 0 || static_cast<int64_t>(len) - 1 > static_cast<int64_t>(used)) return false;
  ScriptValue name;
  player->IntToName(&name, 0);
  if (ScriptProperty* e = FindPropertyExact(name)) {
    ScriptValue plain(e->value.ResolvedWord());
    out->Assign(&plain);
  }
  // A single element: the cut below deletes it, on the entry found above (nothing ran since).
  if (len == 1 && StorePlainLength(this, length, player, 0)) return true;
  for (int32_t i = 1; i < len; ++i) MoveElement(i, i - 1);
  if (nativeKind == kNativeKindArray) SetLength(len - 1, true);
  return true;
}

void ScriptObject::PopElement(ScriptValue* out) {
  CorePlayer* player = Player();
  if (!player) return;
  if (PopPlainElement(player, out)) return;
  ScriptProperty* e = FindPropertyByRule(player->Names().Standard().length);
  if (!e) return;
  int32_t len = ScriptValue::ToInteger(e->value);
  if (len == 0) return;
  ScriptValue name;
  player->IntToName(&name, len - 1);
  if (ScriptProperty* el = FindPropertyByRule(name)) {
    ScriptValue plain(el->value.ResolvedWord());
    out->Assign(&plain);
  }
  DeleteProperty(name);
  if (nativeKind != kNativeKindArray) return;
  // SetLength(len - 1) would delete the elements from len - 1 up to the old length: when that is len and
  // no watcher of length runs first, only the element just deleted (or left, being permanent) is there.
  ScriptProperty* length = FindPropertyByRule(player->Names().Standard().length);
  if (length != nullptr && len >= 1 && !length->IsWatched() && LengthOf(length) == len) {
    ScriptValue nv;
    nv.SetInt(len - 1, player);
    SetSlotValue(length, nv);
    return;
  }
  SetLength(len - 1, true);
}

bool ScriptObject::CopiesPlainlyFrom(CorePlayer* player, ScriptObject* source, int32_t* sourceLength) {
  const ScriptProperty* length = source != this ? PlainArrayLength(source, player) : nullptr;
  if (length == nullptr || PlainArrayLength(this, player) == nullptr) return false;
  *sourceLength = length->value.GetIntValue();
  // SetMember's walk for an inherited setter would ask the access test of each object it meets: along
  // the links (which AppendMember follows in its place, kept by every __proto__ store) each must answer
  // at once and hold no accessor.
  int steps = 0;
  for (const ScriptObject* p = protoLink.get(); p != nullptr; p = p->protoLink.get()) {
    if ((p->flags & kObjectHasAccessors) || ++steps > kMaxProtoSteps || !AccessAnsweredQuietly(player, p))
      return false;
  }
  return true;
}

ScriptValue ScriptObject::ElementInPlace(CorePlayer* player, int32_t i, int32_t length) {
  if (i < 0 || i >= length) return ScriptValue();
  ScriptValue name;
  player->IntToName(&name, i);
  const ScriptProperty* e = FindPropertyExact(name);
  return e != nullptr ? ScriptValue(e->value.ResolvedWord()) : ScriptValue();
}

void ScriptObject::SetElement(int32_t i, ScriptValue value, bool plainChain) {
  CorePlayer* player = Player();
  if (!player) return;
  int32_t unused;
  if (plainChain && SetPlainElement(player, i, value, &unused)) return;
  SetElementAsMember(this, player, i, value, plainChain);
}

void ScriptObject::MoveElement(int32_t from, int32_t to) {
  CorePlayer* player = Player();
  if (!player) return;
  ScriptValue fromName, toName;
  player->IntToName(&fromName, from);
  player->IntToName(&toName, to);
  ScriptValue v;
  if (ScriptProperty* e = FindPropertyExact(fromName)) v.InitCopy(ScriptValue(e->value.ResolvedWord()));

  PropertyIndex* ix = index.get();
  if (ix && used < capacity && !GetDisplayObject()) {
    ScriptProperty* t = table.get();
    uint32_t pos = ix->Find(t, toName.word & ~7u, true);
    int32_t slot = ix->Entries()[pos];
    if (slot < 0 || t[slot].IsPermanent()) {
      SetMember(toName, v, 0);
    } else {
      if (t[slot].IsWatched()) DropWatchOnDelete(toName);
      // Append a fresh entry and repoint the index instead of rebuilding it.
      Reshape();
      ScriptProperty* fresh = &t[used];
      fresh->value.ReleaseObject();
      fresh->value.word = ScriptValue::kUndefined;
      fresh->SetName(toName);
      SetSlotValue(fresh, v);
      ix->Entries()[pos] = static_cast<int32_t>(used);
      ++used;
      // A store past the member hooks: below a shared object's data it is tracked as one.
      const bool tracked = SharedObjectData::IsTracked(this);
      const ScriptValue old(tracked ? t[slot].value.ResolvedWord() : ScriptValue::kUndefined);
      t[slot].Clear();
      if (tracked) SharedObjectData::OnPropertySet(this, fresh, old);
    }
  } else {
    DeleteProperty(toName);
    SetMember(toName, v, 0);
  }
  v.Clear();
}

void ScriptObject::MoveArrayElements(int32_t k) {
  CorePlayer* player = Player();
  if (!player || !player->MayAccessObject(this, 1)) return;
  ScriptProperty* e = FindPropertyByRule(player->Names().Standard().length);
  if (!e) return;
  int32_t len = ScriptValue::ToInteger(e->value);
  if (len == 0 || k == 0) return;
  int64_t newLength = static_cast<int64_t>(len) + k;
  if (newLength > INT_MAX) newLength = INT_MAX;  // never wrap to a negative length

  int64_t moves = k > 0 ? len : static_cast<int64_t>(len) + k;
  if (moves > static_cast<int64_t>(used)) {
    // Sparse: move only the elements that exist; the destinations of missing ones
    // end up missing instead of being created one by one.
    int64_t srcLo = k > 0 ? 0 : -static_cast<int64_t>(k);
    ElementSnapshot snap = TakeElements(this, srcLo, len);
    if (used && !snap.items) return;
    int64_t dstLo = k > 0 ? k : 0;
    int64_t dstHi = k > 0 ? static_cast<int64_t>(len) + k : static_cast<int64_t>(len) + k;
    ScriptProperty* t = table.get();
    for (uint32_t i = 0; i < used; ++i) {
      int64_t idx;
      if (!t[i].NamePointer() || !ElementIndexOf(t[i], &idx) || idx < dstLo || idx >= dstHi) continue;
      DeleteProperty(t[i].Name());
      t = table.get();
    }
    for (uint32_t i = 0; i < snap.count; ++i) {
      int64_t to = static_cast<int64_t>(snap.items[i].index) + k;
      if (to < INT_MIN || to > INT_MAX) continue;
      ScriptValue name;
      player->IntToName(&name, static_cast<int32_t>(to));
      SetMember(name, snap.items[i].value, 0);
    }
    ReleaseSnapshot(&snap);
  } else if (k > 0) {
    for (int32_t i = len - 1; i >= 0; --i) MoveElement(i, static_cast<int32_t>(i + static_cast<int64_t>(k)));
  } else {
    for (int32_t i = -k; i < len; ++i) MoveElement(i, i + k);
  }

  if (k > 0) {
    ScriptValue undefinedValue;
    for (int32_t i = 0; i < k; ++i) {
      ScriptValue name;
      player->IntToName(&name, i);
      DeleteProperty(name);
      SetMember(name, undefinedValue, 0);
    }
  }
  if (nativeKind == kNativeKindArray) SetLength(newLength > 0 ? static_cast<int32_t>(newLength) : 0, true);
}

}  // namespace tvx
