/*
 * Maps interned names to 32-bit words in an open-addressing table whose capacity is a power of
 * two. Lookup, Insert, Remove and Grow find their slot through Probe, which ends at the matching
 * key or the first empty slot. Removal leaves a mark that still counts as used, and Grow drops the
 * marks by rehashing. The counted variants also hold an object reference for the stored value.
 */
#include "script/NameTable.h"

#include <new>

#include "core/FloatMath.h"
#include "script/ScriptObject.h"

namespace tvx {

NameTable* NameTable::Create(GarbageCollector* gc, uint32_t cap) {
  NameTable* t = gc ? new (gc) NameTable() : nullptr;
  if (!t) return nullptr;
  if (!t->Init(gc, cap)) {
    delete t;
    return nullptr;
  }
  return t;
}

bool NameTable::Init(GarbageCollector* gc, uint32_t cap) {
  cap = RoundUpToPowerOfTwo(cap);
  if (cap == 0) return false;  // no power of two that large fits
  Entry* e = static_cast<Entry*>(gc->Alloc(cap * sizeof(Entry), 3));
  if (!e) return false;
  StoreGcPointer(&entries, e);
  capacity = cap;
  count = 0;
  removed = 0;
  return true;
}

NameTable::~NameTable() {
  if (entries) {
    GarbageCollector* gc = CollectorOfObject(entries.get());
    if (gc) gc->Free(entries.get());
    entries.setRaw(nullptr);
  }
}

uint32_t NameTable::Probe(uint32_t key, bool caseSensitive) const {
  const Entry* e = entries.get();
  uint32_t twin = CaseFoldedTwin(key);
  uint32_t mask = capacity - 1;
  // Hashing the folded twin gives both spellings of a name one start, so either case mode can
  // search the same table. The step grows by one each round (start, +7, +15, +24), which reaches
  // every slot in time; the loop therefore ends only if one slot stays empty.
  uint32_t pos = ProbeStart(twin, capacity);
  uint32_t step = 7;
  for (;;) {
    uint32_t k = e[pos].key;
    if (k == kEmptyKey || k == key) return pos;
    // The empty and removed marks are no names and must not reach the case folding.
    if (!caseSensitive && k > kRemovedKey && key > kRemovedKey && CaseFoldedTwin(k) == twin) return pos;
    pos = (pos + step) & mask;
    ++step;
  }
}

bool NameTable::Lookup(ScriptValue key, uint32_t* out, bool cs) const {
  uint32_t k = key.ResolvedWord() & ~7u;
  if (!k || !entries) return false;
  const Entry& e = entries.get()[Probe(k, cs)];
  if (e.key == kEmptyKey) return false;
  *out = e.value;
  return true;
}

bool NameTable::Insert(ScriptValue key, uint32_t value, bool cs) {
  uint32_t k = key.ResolvedWord() & ~7u;
  if (!k || !entries) return false;
  // Removed slots count as used: at capacity 8 the seventh entry triggers growth (7 * 5 >= 32). If
  // growth fails, inserting goes on while one slot stays empty for Probe to stop at.
  if ((count + 1) * 5 >= capacity * 4 && !Grow(cs) && count + 1 >= capacity) return false;
  Entry* e = &entries.get()[Probe(k, cs)];
  if (e->key == kEmptyKey) ++count;
  BarrierForContainer(e, k);
  BarrierForContainer(e, value);
  e->key = k;
  e->value = value;
  return true;
}

bool NameTable::InsertCounted(ScriptValue key, RefCountedObject* value, bool cs) {
  RemoveCounted(key, cs);
  if (value) AddObjectRef(value);
  return Insert(key, PointerToWord(value), cs);
}

bool NameTable::Remove(ScriptValue key, bool cs) {
  uint32_t k = key.ResolvedWord() & ~7u;
  if (!k || !entries) return false;
  Entry* e = &entries.get()[Probe(k, cs)];
  if (e->key == kEmptyKey) return false;
  // An empty key here would cut off names placed further along the same probe sequence.
  e->key = kRemovedKey;
  e->value = 0;
  ++removed;
  return true;
}

bool NameTable::RemoveCounted(ScriptValue key, bool cs) {
  uint32_t v;
  if (!Lookup(key, &v, cs)) return false;
  if (v) ReleaseObjectRef(static_cast<RefCountedObject*>(WordToPointer(v)));
  return Remove(key, cs);
}

void NameTable::ReleaseValues() {
  Entry* e = entries.get();
  for (uint32_t i = 0; e && i < capacity; ++i) {
    if (e[i].key <= kRemovedKey) continue;
    if (!e[i].value) break;
    ReleaseObjectRef(static_cast<RefCountedObject*>(WordToPointer(e[i].value)));
  }
  Clear();
}

void NameTable::Clear() {
  Entry* e = entries.get();
  for (uint32_t i = 0; e && i < capacity; ++i) e[i] = Entry{0, 0};
  count = 0;
  removed = 0;
}

bool NameTable::Grow(bool cs) {
  // With five or more marks, rehashing at the same size frees enough room.
  uint32_t newCap = removed <= 4 ? capacity * 2 : capacity;
  GarbageCollector* gc = CollectorOfObject(this);
  Entry* fresh = gc ? static_cast<Entry*>(gc->Alloc(newCap * sizeof(Entry), 3)) : nullptr;
  if (!fresh) return false;
  Entry* old = entries.get();
  uint32_t oldCap = capacity;
  // Probe reads entries and capacity, so both must change before the rehash.
  StoreGcPointer(&entries, fresh);
  capacity = newCap;
  count = 0;
  removed = 0;
  for (uint32_t i = 0; i < oldCap; ++i) {
    if (old[i].key <= kRemovedKey) continue;
    Entry* e = &fresh[Probe(old[i].key, cs)];
    // Without case sensitivity, two spellings can meet in one slot; the later one wins and is
    // counted once.
    if (e->key == kEmptyKey) ++count;
    *e = old[i];
  }
  gc->Free(old);
  return true;
}

uint32_t NameTableCursor::NextValue() {
  if (!table || !table->entries) return 0;
  const NameTable::Entry* e = table->entries.get();
  while (next < table->capacity) {
    const NameTable::Entry& x = e[next++];
    if (x.key > NameTable::kRemovedKey) return x.value;
  }
  return 0;
}

}  // namespace tvx
