/*
 * Stores a script object's properties and the rarer data attached to it. Entries sit in a table in
 * the order they were added; larger tables also get a hash index that maps names to slot numbers,
 * and a one-entry cache serves repeated exact lookups. Deleting leaves a hole in the table, which
 * RebuildTable squeezes out when the table is full, renumbering the slots and refilling the index.
 * Rare fields live in an extension record that is shared and read-only until a setter first needs
 * to change something. Code that moves or clears entries has to keep the table, index, cache and
 * flag bits in step.
 */
#include "script/ScriptObject.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "player/CorePlayer.h"
#include "remote/SharedObjectData.h"
#include "script/ClipRef.h"
#include "script/WatchRecord.h"

namespace tvx {

// ---- shapes ----

namespace {

std::atomic<uint64_t> shapeBlocks{0};
constexpr uint64_t kShapeBlock = 1u << 16;

// Lookup-visible marks: a change of these on any property moves the attribute epoch.
constexpr uint32_t kLookupMarks = kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8 | kVisibleBelow6 | kWatched;

}  // namespace

// Gives out values that are unique across threads. The first block yields 1 to 65535 and the
// second 65537 to 131071, before inversion.
uint64_t NextObjectShape() {
  // Each thread takes its values in blocks, so that making objects costs no shared write.
  thread_local uint64_t next = 0;
  thread_local uint64_t limit = 0;
  // Both start at 0, so a thread's first call takes a block as well.
  if (next == limit) {
    // Relaxed order is enough, because only the uniqueness of the block number matters and no
    // other data is published with it.
    next = shapeBlocks.fetch_add(1, std::memory_order_relaxed) * kShapeBlock + 1;
    limit = next + kShapeBlock - 1;
  }
  // Kept inverted: the low word lies above every collected address, so the conservative scan
  // never takes a shape for a pointer.
  return ~next++;
}

// Moves when a lookup-visible mark is set on or cleared from an existing entry, a change that does
// not go through Reshape.
std::atomic<uint64_t> propertyAttributeEpoch{0};

// ---- names ----

uint32_t CaseFoldedTwin(uint32_t namePointer) {
  // 0 and 1 are not string addresses and must not be followed. A string without a folded form
  // stands for itself.
  if (namePointer <= 1) return namePointer;
  const ScriptString* s = static_cast<const ScriptString*>(WordToPointer(namePointer));
  return s->caseFolded ? static_cast<uint32_t>(s->caseFolded) : namePointer;
}

// Compares without regard to case. Identical pointers settle it at once; otherwise the two names
// are equal when they share a folded twin.
bool NamesEqual(ScriptValue a, ScriptValue b) {
  uint32_t pa = a.ResolvedWord(), pb = b.ResolvedWord();
  if ((pa & 7) != ScriptValue::kTagName || (pb & 7) != ScriptValue::kTagName) return false;
  pa &= ~7u;
  pb &= ~7u;
  if (pa == pb) return true;
  if (!pa || !pb) return false;
  return CaseFoldedTwin(pa) == CaseFoldedTwin(pb);
}

// ---- property entries ----

void ScriptProperty::GetName(ScriptValue* out) const { *out = Name(); }

// The two lowest flags live in the name word itself; the others exist only once the entry has a
// cell.
uint16_t ScriptProperty::GetFlags() const {
  uint16_t f = nameWord & 3;
  if (HasCell()) f |= Cell()->attributes;
  return f;
}

// Moves the name into a separate cell to make room for more flags. A name word of 0x1003 with a
// cell at 0x2000 becomes 0x2007: the cell's address, bit 4 to mark it, and the two low flags kept.
bool ScriptProperty::MakeExtensionCell() {
  if (HasCell()) return true;
  // An entry of a large table may lie on a page without the collector's header.
  GarbageCollector* gc = GarbageCollector::CollectorOfInterior(this);
  PropertyAttributeCell* cell =
      gc ? static_cast<PropertyAttributeCell*>(gc->Alloc(sizeof(PropertyAttributeCell), 3)) : nullptr;
  if (!cell) return false;
  cell->name = nameWord & ~7u;
  cell->mark = 0;
  cell->attributes = 0;
  BarrierForContainer(cell, cell->name);
  uint32_t w = PointerToWord(cell) | 4 | (nameWord & 3);
  BarrierForField(this, w);
  nameWord = w;
  return true;
}

void ScriptProperty::SetFlags(uint32_t bits, bool entryJustAdded) {
  if (!bits) return;
  nameWord |= bits & 3;
  uint32_t high = bits & ~3u & 0xFFFF;
  if (high && MakeExtensionCell()) {
    // Only a mark that was not yet set moves the epoch, so setting the same flag twice costs
    // nothing the second time.
    if (!entryJustAdded && (high & kLookupMarks & ~Cell()->attributes)) propertyAttributeEpoch.fetch_add(1, std::memory_order_relaxed);
    Cell()->attributes |= static_cast<uint16_t>(high);
  }
}

// The cell stays even when its last attribute goes, because it now holds the entry's name.
void ScriptProperty::ClearFlags(uint32_t bits) {
  nameWord &= ~(bits & 3);
  if (HasCell()) {
    if (bits & kLookupMarks & Cell()->attributes) propertyAttributeEpoch.fetch_add(1, std::memory_order_relaxed);
    Cell()->attributes &= static_cast<uint16_t>(~bits);
  }
}

void ScriptProperty::SetCellFlags(uint8_t mark) {
  // An entry without a cell already counts as having mark 0, so no cell is allocated just to store
  // it.
  if (!HasCell() && mark == 0) return;
  if (MakeExtensionCell()) Cell()->mark = mark;
}

void ScriptProperty::SetCellFlagBit0() {
  if (MakeExtensionCell()) Cell()->mark |= 1;
}

void ScriptProperty::SetName(ScriptValue name) {
  uint32_t p = name.ResolvedWord() & ~7u;
  BarrierForField(this, p);
  nameWord = p;
}

void ScriptProperty::SetNameFromValue(ScriptValue name) { nameWord = name.ResolvedWord() & ~7u; }

// Turns the entry into a hole with no name. The cell has to be freed before nameWord is zeroed,
// since nameWord is the only way to reach it.
void ScriptProperty::Clear() {
  value.Clear();
  if (HasCell()) {
    GarbageCollector* gc = CollectorOfObject(Cell());
    if (gc) gc->Free(Cell());
  }
  nameWord = 0;
}

namespace {

// Whether an entry's name may be __proto__ under either case rule: any name beginning "__" counts,
// and so does one whose text cannot be read.
bool MayNameProto(const ScriptProperty* e) {
  // Errs towards true: a wrong yes costs GetProto one lookup, while a wrong no would hide a real
  // __proto__. Two underscores suffice for both case rules, as an underscore has no case.
  ScriptString* s = e->NameString();
  if (s == nullptr) return true;
  if (s->length < 2) return false;
  const uint16_t* t = s->GetWideText();
  return t == nullptr || (t[0] == '_' && t[1] == '_');
}

}  // namespace

// ---- property index ----

PropertyIndex* PropertyIndex::Create(GarbageCollector* gc, uint32_t cap) {
  // cap must be a power of two, because probing wraps with the mask capacity - 1.
  if (cap == 0) return nullptr;  // no power of two that large fits
  PropertyIndex* index = gc ? new (gc) PropertyIndex() : nullptr;
  if (!index) return nullptr;
  int32_t* entries = static_cast<int32_t*>(gc->Alloc(cap * sizeof(int32_t), 0));
  if (!entries) {
    delete index;
    return nullptr;
  }
  // Filling with 0xFF bytes makes each slot -1, the value Find has to recognise as kEmpty.
  std::memset(entries, 0xFF, cap * sizeof(int32_t));
  index->entries.setRaw(entries);
  BarrierForContainer(index, index->entries.word);
  index->capacity = cap;
  return index;
}

PropertyIndex::~PropertyIndex() {
  // The entries are null when Create gives up on an index whose slot array could not be allocated.
  if (entries) {
    GarbageCollector* gc = CollectorOfObject(entries.get());
    if (gc) gc->Free(entries.get());
    entries.setRaw(nullptr);
  }
}

namespace {

// Names interned one after another (an array's element names above all) lie a few words apart in order:
// their address bits taken as they are would start the probes of such a run on every fourth slot or so,
// and the runs collide. Mixed, they spread over the whole index.
inline uint32_t IndexProbeStart(uint32_t foldedTwin, uint32_t capacity) {
  // The folded twin is hashed, not the name, so spellings that differ only in case start at the
  // same slot and a lookup that ignores case can meet them. The high half is folded down because
  // the mask keeps only low bits.
  const uint32_t h = foldedTwin * 0x9E3779B1u;
  return (h ^ h >> 16) & (capacity - 1);
}

}  // namespace

// Returns the position of the matching slot or of the first empty one, so callers must test what
// the slot holds. The loop ends without a match only because Insert keeps at least one slot empty.
uint32_t PropertyIndex::Find(const ScriptProperty* table, uint32_t name, bool caseSensitive) const {
  const int32_t* e = entries.get();
  uint32_t twin = CaseFoldedTwin(name);
  uint32_t mask = capacity - 1;
  uint32_t pos = IndexProbeStart(twin, capacity);
  // The step grows by one per probe: with capacity 16 and start 3 the positions are 3, 10, 2, 11,
  // 5.
  uint32_t step = 7;
  for (;;) {
    int32_t slot = e[pos];
    if (slot == kEmpty) return pos;
    // A removed slot is passed over, not taken as the end, because names entered later may lie
    // beyond it.
    if (slot != kRemoved) {
      uint32_t n = table[slot].NamePointer();
      if (n == name) return pos;
      if (!caseSensitive && n > 1 && name > 1 && CaseFoldedTwin(n) == twin) return pos;
    }
    pos = (pos + step) & mask;
    ++step;
  }
}

bool PropertyIndex::Lookup(const ScriptProperty* table, ScriptValue name, int32_t* out, bool cs) const {
  int32_t slot = entries.get()[Find(table, name.ResolvedWord() & ~7u, cs)];
  // A negative slot means the name is absent.
  if (slot < 0) return false;
  *out = slot;
  return true;
}

bool PropertyIndex::Insert(ScriptProperty* table, int32_t entry, bool) {
  // Growth is tried at four fifths full: with 16 slots, on the thirteenth insertion, as 13 * 5 =
  // 65 reaches 64. If memory is short, the index goes on filling until one empty slot is left.
  if ((count + 1) * 5 >= capacity * 4 && !Grow(table)) {
    if (count + 1 >= capacity) return false;  // no room left at all
  }
  // Entered by identity whatever the caller's case rule: two names that differ
  // only in case are two properties and both must stay reachable.
  uint32_t pos = Find(table, table[entry].NamePointer(), true);
  // count also covers removed slots, since Remove does not lower it; they lengthen probes just as
  // live ones do.
  if (entries.get()[pos] == kEmpty) ++count;
  entries.get()[pos] = entry;
  return true;
}

// The entry must still have its name when this runs, as Find compares against the table. The slot
// becomes kRemoved because kEmpty would cut off names further along the same probe path.
bool PropertyIndex::Remove(ScriptProperty* table, ScriptValue name, bool cs) {
  uint32_t pos = Find(table, name.ResolvedWord() & ~7u, cs);
  if (entries.get()[pos] < 0) return false;
  entries.get()[pos] = kRemoved;
  ++removed;
  return true;
}

bool PropertyIndex::Grow(ScriptProperty* table) {
  // With more than four removed slots, rebuilding at the same size wins back room; otherwise the
  // capacity doubles.
  uint32_t newCap = removed <= 4 ? capacity * 2 : capacity;
  GarbageCollector* gc = CollectorOfObject(this);
  int32_t* fresh = gc ? static_cast<int32_t*>(gc->Alloc(newCap * sizeof(int32_t), 0)) : nullptr;
  if (!fresh) return false;
  std::memset(fresh, 0xFF, newCap * sizeof(int32_t));
  int32_t* old = entries.get();
  uint32_t oldCap = capacity;
  // The new array and capacity must be in place before the loop, because Find works on the index's
  // own fields.
  entries.setRaw(fresh);
  BarrierForContainer(this, entries.word);
  capacity = newCap;
  count = 0;
  removed = 0;
  for (uint32_t i = 0; i < oldCap; ++i) {
    if (old[i] < 0) continue;
    uint32_t pos = Find(table, table[old[i]].NamePointer(), true);
    fresh[pos] = old[i];
    ++count;
  }
  // The old array is read throughout the loop, so it is freed last. A failed allocation returns
  // earlier with the old index untouched.
  gc->Free(old);
  return true;
}

void PropertyIndex::Reset() {
  std::memset(entries.get(), 0xFF, capacity * sizeof(int32_t));
  count = 0;
}

// ---- iteration ----

void PropertyIterator::Start(const ScriptObject* object, bool backwards) {
  // index equal to end means nothing is left, so Next returns null at once for a null object.
  index = -1;
  end = -1;
  table = nullptr;
  step = backwards ? -1 : 1;
  if (!object) return;
  // The iterator holds on to this table and to the capacity read below, so it must not be used
  // across an addition that moves the entries.
  table = object->table.get();
  if (backwards) {
    index = static_cast<int32_t>(object->capacity) - 1;
    end = -1;
  } else {
    index = 0;
    end = static_cast<int32_t>(object->capacity);
  }
}

ScriptProperty* PropertyIterator::Next() {
  while (index != end) {
    ScriptProperty* e = &table[index];
    // Advanced before returning, so the caller may clear the entry it was given and carry on.
    // Holes have no name and are skipped.
    index += step;
    if (e->NamePointer()) return e;
  }
  return nullptr;
}

// ---- interface lists ----

ScriptValueList* ScriptValueList::Create(GarbageCollector* gc, const ScriptValue* values, uint32_t n) {
  // One spare word after the values.
  ScriptValueList* list = static_cast<ScriptValueList*>(gc->Alloc(4 + 4 * (n + 1), 3));
  if (!list) return nullptr;
  list->count = n;
  // The loop includes the spare word. Each word is a valid value before Assign writes over it or
  // the collector reads it.
  for (uint32_t i = 0; i <= n; ++i) list->values[i].word = ScriptValue::kUndefined;
  for (uint32_t i = 0; i < n; ++i) {
    list->values[i].Assign(&values[i]);
    BarrierForContainer(list, list->values[i].word);
  }
  return list;
}

// ---- extension record ----

void ScriptObjectExtension::FillDefaults() {
  // These values match what the setters compare against, so storing a default into an object that
  // has no record of its own allocates nothing.
  serialIndex = -1;
  soundLink = nullptr;
  watchTable.setRaw(nullptr);
  boundName.word = ScriptValue::kUndefined;
  objectRef.setRaw(nullptr);
  clipRef.setRaw(nullptr);
  text = nullptr;
  nativeDispatcher = nullptr;
  nativeFinalizer = nullptr;
  nativeData.word = 0;
  sharedObjectLinks = nullptr;
  interfaces.setRaw(nullptr);
}

// Stands in for the record of an object that has set nothing, so getters can read through
// Extension() without a test for null.
ScriptObjectExtension* ScriptObjectExtension::SharedDefault() {
  // Made once and kept for the life of the process; never written.
  static ScriptObjectExtension* shared = [] {
    ScriptObjectExtension* e = static_cast<ScriptObjectExtension*>(AllocateMemory(sizeof(ScriptObjectExtension)));
    if (e) e->FillDefaults();
    return e;
  }();
  return shared;
}

// Setters call this before writing, as the shared record must stay unchanged. Nothing is copied
// from it, because it holds only defaults. On null the object keeps the shared record and the
// setter stores nothing.
ScriptObjectExtension* ScriptObject::MakeExtensionPrivate() {
  if (HasPrivateExtension()) return extension;
  GarbageCollector* gc = CollectorOfObject(this);
  ScriptObjectExtension* e =
      gc ? static_cast<ScriptObjectExtension*>(gc->Alloc(sizeof(ScriptObjectExtension), 3)) : nullptr;
  if (!e) return nullptr;
  e->FillDefaults();
  BarrierForContainer(this, PointerToWord(e));
  extension = e;
  return e;
}

void ScriptObject::SetSerialIndex(int32_t i) {
  if (Extension()->serialIndex == i) return;
  if (ScriptObjectExtension* e = MakeExtensionPrivate()) e->serialIndex = i;
}

void ScriptObject::SetSoundLink(void* link) {
  // Objects of another native kind ignore the call.
  if (nativeKind != kNativeKindSound || Extension()->soundLink == link) return;
  if (ScriptObjectExtension* e = MakeExtensionPrivate()) e->soundLink = link;
}

void ScriptObject::SetWatchTable(WatchTable* t) {
  if (Extension()->watchTable.get() == t) return;
  if (ScriptObjectExtension* e = MakeExtensionPrivate()) StoreGcPointer(&e->watchTable, t);
}

void ScriptObject::SetBoundName(ScriptValue name) {
  if (Extension()->boundName.ResolvedWord() == name.ResolvedWord()) return;
  if (ScriptObjectExtension* e = MakeExtensionPrivate()) {
    BarrierForContainer(e, name.word);
    e->boundName.word = name.word;
  }
}

void ScriptObject::SetObjectRef(ClipObjectRef* ref) {
  if (Extension()->objectRef.get() == ref) return;
  if (ScriptObjectExtension* e = MakeExtensionPrivate()) StoreGcPointer(&e->objectRef, ref);
}

void ScriptObject::StoreClipRef(ClipRef* ref) {
  if (Extension()->clipRef.get() == ref) return;
  if (ScriptObjectExtension* e = MakeExtensionPrivate()) StoreGcPointer(&e->clipRef, ref);
}

// The record owns its own copy of the text. The copy is made before the old text is freed, so
// running out of memory leaves the old text in place; null removes it.
void ScriptObject::SetExtensionText(const char* text) {
  const char* old = Extension()->text;
  if (old == text || (!old && !text)) return;
  ScriptObjectExtension* e = MakeExtensionPrivate();
  if (!e) return;
  char* copy = nullptr;
  if (text) {
    size_t n = std::strlen(text) + 1;
    copy = static_cast<char*>(AllocateMemory(n));
    if (!copy) return;
    std::memcpy(copy, text, n);
  }
  FreeMemory(e->text);
  e->text = copy;
}

void ScriptObject::SetNativeHandler(NativeDispatcher dispatcher) {
  if (Extension()->nativeDispatcher == dispatcher) return;
  if (ScriptObjectExtension* e = MakeExtensionPrivate()) e->nativeDispatcher = dispatcher;
}

void ScriptObject::SetNativeFinalizer(NativeFinalizer finalizer) {
  if (Extension()->nativeFinalizer == finalizer) return;
  if (ScriptObjectExtension* e = MakeExtensionPrivate()) e->nativeFinalizer = finalizer;
}

void ScriptObject::SetNativeData(uint32_t data) {
  if (Extension()->nativeData.word == data) return;
  if (ScriptObjectExtension* e = MakeExtensionPrivate()) {
    // The word may be a reference to a collected object, so the collector is told before it is
    // stored.
    BarrierForContainer(e, data);
    e->nativeData.word = data;
  }
}

// Makes the record private even if the caller only reads, since the address returned may be
// written through.
void** ScriptObject::GetExtensionLinks() {
  ScriptObjectExtension* e = MakeExtensionPrivate();
  return e ? &e->sharedObjectLinks : nullptr;
}

void ScriptObject::SetInterfaces(const ScriptValue* values, uint32_t n) {
  // The list is set once: later calls change nothing until ClearProperties has dropped it.
  if (Extension()->interfaces || n == 0) return;
  ScriptObjectExtension* e = MakeExtensionPrivate();
  GarbageCollector* gc = CollectorOfObject(this);
  if (!e || !gc) return;
  ScriptValueList* list = ScriptValueList::Create(gc, values, n);
  if (list) StoreGcPointer(&e->interfaces, list);
}

ScriptObject* ScriptObject::GetInterface(uint32_t i) const {
  ScriptValueList* list = Extension()->interfaces.get();
  if (!list || i >= list->count) return nullptr;
  return list->values[i].GetObjectPointer();
}

uint32_t ScriptObject::GetInterfaceCount() const {
  ScriptValueList* list = Extension()->interfaces.get();
  return list ? list->count : 0;
}

ClipObjectRef* ScriptObject::GetObjectRef() {
  // Some objects have a field of their own for this reference, and it takes precedence over the
  // extension record.
  if (GcPointer<ClipObjectRef>* own = OwnObjectRef()) {
    if (ClipObjectRef* r = own->get()) return r;
    if (ClipObjectRef* r = ClipObjectRef::Create(this)) StoreGcPointer(own, r);
    return own->get();
  }
  if (ClipObjectRef* r = Extension()->objectRef.get()) return r;
  ClipObjectRef* r = ClipObjectRef::Create(this);
  if (r) SetObjectRef(r);
  // Read back instead of returning r: if no private record could be made, the reference was not
  // stored and the caller gets null.
  return Extension()->objectRef.get();
}

ClipRef* ScriptObject::GetClipRef() {
  if (ClipRef* r = Extension()->clipRef.get()) return r;
  ClipRef* r = ClipRef::Create(this);
  if (r) StoreClipRef(r);
  return Extension()->clipRef.get();
}

// ---- life ----

ScriptObject::ScriptObject(CorePlayer* player, uint32_t cap) {
  // First, so that the destructor finds a record whatever happens below.
  extension = ScriptObjectExtension::SharedDefault();
  innerValue.word = ScriptValue::kUndefined;
  if (cap < 4) cap = 4;
  // Without a player, the collector is found from the memory the object itself lies in.
  GarbageCollector* gc = player ? player->GetCollector() : CollectorOfObject(this);
  ScriptProperty* t = gc ? static_cast<ScriptProperty*>(gc->Alloc(cap * sizeof(ScriptProperty), 3)) : nullptr;
  if (t) {
    StoreGcPointer(&table, t);
    capacity = cap;
  }
  // Points at the first entry, still unnamed. It cannot match, because lookups accept a cache hit
  // only for a nonzero name.
  cache.setRaw(t);
  // Small tables are scanned directly. An index is made up front from 8 entries on, or later by
  // AddEntry.
  if (t && cap >= 8) {
    PropertyIndex* ix = PropertyIndex::Create(gc, RoundUpToPowerOfTwo(cap));
    if (ix) StoreGcPointer(&index, ix);
  }
}

ScriptObject::~ScriptObject() {
  ScriptObjectExtension* e = Extension();
  // The finalizer runs first, while the properties and the record are still intact, and under the
  // object's own security context; the player's context is put back afterwards.
  if (e->nativeFinalizer) {
    CorePlayer* player = Player();
    SecurityContext* saved = player ? player->currentContext : nullptr;
    if (player) player->currentContext = securityContext;
    NativeFinalizer f = e->nativeFinalizer;
    // Cleared before the call, so the finalizer cannot run a second time for this object.
    e->nativeFinalizer = nullptr;
    f(this, e->nativeData.word);
    if (player) player->currentContext = saved;
  }
  GarbageCollector* collector = CollectorOfObject(this);
  // Inside a sweep the references die with the object (their weak handles were cleared
  // first) and may already be finalized: only a reap or an explicit delete detaches them.
  bool sweeping = collector && collector->IsCollecting();
  if (HasPrivateExtension() && !sweeping) {
    if (ClipObjectRef* r = e->objectRef.get()) {
      r->Detach();
      e->objectRef.setRaw(nullptr);
    }
    if (ClipRef* r = e->clipRef.get()) {
      r->Detach();
      e->clipRef.setRaw(nullptr);
    }
  }
  if (HasPrivateExtension()) {
    // The text comes from the plain heap, which no sweep reclaims, so it is freed in either case.
    FreeMemory(e->text);
    e->text = nullptr;
    // Holders are let go of, unless a sweep may have finalized them already.
    if (!sweeping) SharedObjectData::DropLinks(this);
    e->sharedObjectLinks = nullptr;
  }
  securityContext = nullptr;
  secondSecurityContext = nullptr;
  if (ScriptProperty* t = table.get()) {
    for (uint32_t i = 0; i < used; ++i) t[i].Clear();
    GarbageCollector* gc = CollectorOfObject(t);
    if (gc) gc->Free(t);
    table.setRaw(nullptr);
  }
  if (protoLink) {
    ReleaseObjectRef(protoLink.get());
    protoLink.setRaw(nullptr);
  }
  innerValue.Clear();
}

// Empties the object but keeps its table, index and capacity. used is left as it is: the cleared
// slots are holes that the next RebuildTable removes.
void ScriptObject::ClearProperties() {
  // What was stored below a shared object's data stops counting this object as its holder; the object's
  // own holders still hold it.
  if (SharedObjectData::IsTracked(this)) SharedObjectData::UnlinkMembers(this);
  Reshape();
  flags &= ~kObjectArgumentsPending;
  if (PropertyIndex* ix = index.get()) ix->Reset();
  ScriptProperty* t = table.get();
  for (uint32_t i = 0; t && i < capacity; ++i) {
    // An entry can have a cell without a name, and that cell needs freeing too.
    if (t[i].NamePointer() || t[i].HasCell()) t[i].Clear();
    t[i].value.word = ScriptValue::kUndefined;
  }
  if (protoLink) {
    ReleaseObjectRef(protoLink.get());
    protoLink.setRaw(nullptr);
  }
  innerValue.Clear();
  if (HasPrivateExtension()) {
    ScriptObjectExtension* e = Extension();
    // Dropping the list lets SetInterfaces store a new one.
    if (ScriptValueList* list = e->interfaces.get()) {
      for (uint32_t i = 0; i < list->count; ++i) list->values[i].Clear();
      GarbageCollector* gc = CollectorOfObject(list);
      if (gc) gc->Free(list);
      e->interfaces.setRaw(nullptr);
    }
    if (WatchTable* w = e->watchTable.get()) {
      // Unlinked before the delete, so the record never points at a destroyed table.
      e->watchTable.setRaw(nullptr);
      delete w;
    }
  }
  // The bits stand for "on..." handlers among the properties, which are all gone now.
  handlerMask = 0;
}

void ScriptObject::SetSecurityContext(SecurityContext* c) {
  if (securityContext != c) Reshape();
  securityContext = c;
}
void ScriptObject::SetSecondSecurityContext(SecurityContext* c) {
  if (secondSecurityContext != c) Reshape();
  secondSecurityContext = c;
}

// ---- lookups ----

bool ScriptObject::IsCaseSensitive() const {
  CorePlayer* player = Player();
  return player ? player->IsLookupCaseSensitive() : true;
}

[[gnu::always_inline]] inline ScriptProperty* ScriptObject::FindPropertyUnsettled(ScriptValue name,
                                                                                   bool caseSensitive) const {
  CorePlayer* player = Player();
  // The access check comes before the cache, so a cached entry cannot get past it.
  if (player && !player->MayAccessObject(this, 1)) return nullptr;
  uint32_t n = name.ResolvedWord() & ~7u;
  ScriptProperty* c = cache.get();
  // An identical name is a match under both case rules. The zero test keeps an unnamed cached
  // entry from matching.
  if (c && n && c->NamePointer() == n) return c;
  ScriptProperty* t = table.get();
  if (!t) return nullptr;
  if (PropertyIndex* ix = index.get()) {
    int32_t slot;
    return ix->Lookup(t, name, &slot, caseSensitive) ? &t[slot] : nullptr;
  }
  if (caseSensitive) {
    for (uint32_t i = 0; i < used; ++i)
      if (t[i].NamePointer() == n && n) return &t[i];
    return nullptr;
  }
  ScriptValue nameValue(name.ResolvedWord());
  for (uint32_t i = 0; i < used; ++i) {
    // Holes are skipped before comparing, as two empty names would count as equal.
    if (t[i].NamePointer() && NamesEqual(t[i].Name(), nameValue)) return &t[i];
  }
  return nullptr;
}

// Makes no access check, unlike the lookup above, and is the one that moves the cache to what it
// finds.
[[gnu::always_inline]] inline ScriptProperty* ScriptObject::FindPropertyExactUnsettled(ScriptValue name) {
  uint32_t n = name.ResolvedWord() & ~7u;
  if (!n) return nullptr;
  ScriptProperty* c = cache.get();
  if (c && c->NamePointer() == n) return c;
  ScriptProperty* t = table.get();
  if (!t) return nullptr;
  ScriptProperty* found = nullptr;
  if (PropertyIndex* ix = index.get()) {
    int32_t slot;
    if (ix->Lookup(t, name, &slot, true)) found = &t[slot];
  } else {
    for (uint32_t i = 0; i < used; ++i) {
      if (t[i].NamePointer() == n) {
        found = &t[i];
        break;
      }
    }
  }
  if (found) cache.setRaw(found);
  return found;
}

ScriptProperty* ScriptObject::FindProperty(ScriptValue name, bool caseSensitive) const {
  return Settled(FindPropertyUnsettled(name, caseSensitive));
}

ScriptProperty* ScriptObject::FindPropertyExact(ScriptValue name) {
  return Settled(FindPropertyExactUnsettled(name));
}

ScriptProperty* ScriptObject::FindPropertyByRule(ScriptValue name) const {
  return FindProperty(name, IsCaseSensitive());
}

// Ignores case whatever rule the running code follows, while GetMemberByName applies the player's
// rule.
ScriptProperty* ScriptObject::FindPropertyNoCase(const char* text) const {
  CorePlayer* player = Player();
  if (!player) return nullptr;
  ScriptValue name;
  player->InternName(&name, text);
  return FindProperty(name, false);
}

ScriptProperty* ScriptObject::GetMemberByName(const char* text) const {
  CorePlayer* player = Player();
  if (!player) return nullptr;
  ScriptValue name;
  player->InternName(&name, text);
  return FindProperty(name, player->IsLookupCaseSensitive());
}

ScriptProperty* ScriptObject::FindResolve() const {
  CorePlayer* player = Player();
  return player ? FindPropertyByRule(player->Names().Standard().resolve) : nullptr;
}

ScriptObject* ScriptObject::GetInnerObject() const {
  switch (innerValue.GetType()) {
    case ScriptValue::kTagObject:
      return innerValue.GetObjectPointer();
    case ScriptValue::kTagClip:
      // A clip is held through its ClipRef, so it is resolved anew on each call.
      return static_cast<ClipRef*>(innerValue.UntaggedPointer())->Resolve(false);
    default:
      return nullptr;
  }
}

ScriptObject* ScriptObject::GetProto() const {
  CorePlayer* player = Player();
  if (!player) return nullptr;
  // No name that could be __proto__ was ever added: of the lookup only its access check is left, which
  // may report a violation.
  if (!(flags & kObjectMayHaveProto)) {
    player->MayAccessObject(this, 1);
    return nullptr;
  }
  ScriptProperty* e = FindPropertyByRule(player->Names().Standard().proto);
  if (!e) return nullptr;
  ScriptObject* p = e->value.GetObjectPointer();
  if (!p) return nullptr;
  uint16_t f = e->GetFlags();
  // An entry without version marks is visible to all code. With a mark, code of version 8 or later
  // sees it and code below version 6 does not.
  if (!(f & (kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8))) return p;
  int v = player->CurrentVersion();
  if (v >= 8) return p;
  if (v == 7) return (f & kVisibleFrom8) ? nullptr : p;
  if (v == 6) return (f & kVisibleFrom7) ? nullptr : p;
  return nullptr;
}

// ---- adding and removing entries ----

bool ScriptObject::RebuildTable(bool caseSensitive) {
  GarbageCollector* gc = CollectorOfObject(this);
  if (!gc) return false;
  ScriptProperty* old = table.get();
  uint32_t live = 0;
  for (uint32_t i = 0; i < used; ++i)
    if (old && old[i].NamePointer()) ++live;
  ScriptProperty* t = old;
  uint32_t newCap = capacity;
  // Grows when at least three quarters are live: with capacity 8, 6 live entries move to 16 slots,
  // while 5 are packed together in place.
  if (!old || live * 4 >= capacity * 3) {
    newCap = capacity ? capacity * 2 : 4;
    t = static_cast<ScriptProperty*>(gc->Alloc(newCap * sizeof(ScriptProperty), 3));
    if (!t) return false;
  }
  bool dropped = live != used;
  // Without holes the slot numbers stay the same, so a plain copy will do and the index remains
  // valid.
  if (t != old && !dropped) {
    if (used) std::memcpy(t, old, used * sizeof(ScriptProperty));
  } else {
    // Live entries move to the front in order; holes are already {undefined, 0}.
    uint32_t to = 0;
    for (uint32_t i = 0; i < used; ++i) {
      if (!old[i].NamePointer()) continue;
      if (t != old || to != i) {
        // The value and cell link move as they are. to never passes i, so packing in place
        // overwrites no entry still to be read.
        t[to] = old[i];
        if (t == old) {
          // The source must become a hole, or the same value and cell would belong to two entries.
          old[i].value.word = ScriptValue::kUndefined;
          old[i].nameWord = 0;
        }
      }
      ++to;
    }
  }
  used = live;
  if (t != old) {
    StoreGcPointer(&table, t);
    if (old) gc->Free(old);
  }
  capacity = newCap;
  // The cache may point into the table just freed or at an entry that has moved.
  cache.setRaw(t);
  if (PropertyIndex* ix = index.get()) {
    if (dropped) {
      // Packing changed the slot numbers, so the index is filled again from the new positions.
      ix->Reset();
      for (uint32_t i = 0; i < used; ++i) ix->Insert(t, static_cast<int32_t>(i), caseSensitive);
    }
  }
  return true;
}

// Appends without looking for an entry of the same name, so the caller must have searched first.
// Null means the table could not be enlarged.
ScriptProperty* ScriptObject::AddEntry(ScriptValue name, uint32_t attributes, bool caseSensitive) {
  if (used >= capacity && !RebuildTable(caseSensitive)) return nullptr;
  Reshape();
  ScriptProperty* t = table.get();
  ScriptProperty* e = &t[used];
  e->value.ReleaseObject();
  e->value.word = ScriptValue::kUndefined;
  uint32_t n = name.ResolvedWord() & ~7u;
  BarrierForContainer(t, n);
  // Bits 0 and 1 go straight into the name word; SetFlags below gets the rest, less
  // kAssignReadOnly, which is not stored.
  e->nameWord = n | (attributes & 3);
  // Must be set here, because GetProto skips its lookup while the flag is clear.
  if (!(flags & kObjectMayHaveProto) && MayNameProto(e)) flags |= kObjectMayHaveProto;
  e->SetFlags(attributes & ~(3u | kAssignReadOnly));
  if (PropertyIndex* ix = index.get()) {
    ix->Insert(t, static_cast<int32_t>(used), caseSensitive);
  } else if (used >= 8) {
    // Reached with the ninth entry when no index exists yet. If none can be made, lookups go on
    // scanning the table.
    GarbageCollector* gc = CollectorOfObject(this);
    PropertyIndex* ix2 = gc ? PropertyIndex::Create(gc, 16) : nullptr;
    if (ix2) {
      StoreGcPointer(&index, ix2);
      // Runs up to and including used, because the new entry is not counted until afterwards.
      for (uint32_t i = 0; i <= used; ++i)
        if (t[i].NamePointer()) ix2->Insert(t, static_cast<int32_t>(i), caseSensitive);
    }
  }
  ++used;
  return e;
}

bool ScriptObject::DeleteProperty(ScriptValue name) {
  CorePlayer* player = Player();
  bool cs = IsCaseSensitive();
  ScriptProperty* e = FindProperty(name, cs);
  if (!e || e->IsPermanent()) return false;
  // The entry's own spelling is kept: it may differ in case from the name asked for, and it is
  // needed after Clear has wiped the entry.
  ScriptValue entryName = e->Name();
  // A deleted __proto__ ends the chain here.
  Reshape();
  // Comes before Clear, since the index finds its slot by reading the name in the table.
  if (PropertyIndex* ix = index.get()) ix->Remove(table.get(), entryName, true);
  // Removals below a shared object's data are tracked like stores; the old value outlives Clear until
  // the next safe point.
  const bool tracked = SharedObjectData::IsTracked(this);
  const ScriptValue old(tracked ? e->value.ResolvedWord() : ScriptValue::kUndefined);
  if (player) {
    const StandardNames& sn = player->Names().Standard();
    // The flag and protoLink mirror these two properties, so they have to go with them.
    if (entryName == sn.resolve && e->value.IsObject()) flags &= ~kObjectHasResolve;
    if (entryName == sn.proto && protoLink) {
      ReleaseObjectRef(protoLink.get());
      protoLink.setRaw(nullptr);
    }
  }
  e->Clear();
  if (player) {
    const uint16_t* text = entryName.GetWideText();
    if (text && text[0] == 'o' && text[1] == 'n') {
      int i = player->ClipEventIndexOfName(entryName);
      // For an event index of 3 this clears bit 0x8, so the mask no longer reports a handler that
      // has been deleted.
      if (i >= 0) handlerMask &= ~(1u << i);
    }
    // Fields that show a deleted clip variable go blank.
    if (player->variableBindings && GetTimeline()) player->ClearBoundFields(GetTimeline(), entryName);
  }
  DropWatchOnDelete(entryName);
  // Reported last, with the value saved before Clear, once the object no longer holds it.
  if (tracked) SharedObjectData::OnPropertyRemoved(this, old);
  return true;
}

}  // namespace tvx
