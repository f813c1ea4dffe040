// Open-addressing table keyed by interned names (watch tables, bound variables).
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ScriptValue.h"

namespace tvx {

class NameTable : public CollectedObject {
 public:
  struct Entry {
    uint32_t key;    // name pointer; 0 empty, 1 removed
    uint32_t value;  // collector pointer
  };
  static constexpr uint32_t kEmptyKey = 0;
  static constexpr uint32_t kRemovedKey = 1;

  static NameTable* Create(GarbageCollector* collector, uint32_t capacity);
  ~NameTable() override;

  uint32_t Probe(uint32_t key, bool caseSensitive) const;
  bool Lookup(ScriptValue key, uint32_t* out, bool caseSensitive) const;
  bool Insert(ScriptValue key, uint32_t value, bool caseSensitive);
  bool InsertCounted(ScriptValue key, RefCountedObject* value, bool caseSensitive);
  bool Remove(ScriptValue key, bool caseSensitive);
  bool RemoveCounted(ScriptValue key, bool caseSensitive);
  void ReleaseValues();
  bool Grow(bool caseSensitive);
  void Clear();

  Entry* Entries() const { return entries.get(); }

  GcPointer<Entry> entries;
  uint32_t capacity = 0;
  uint32_t count = 0;  // used entries, removed ones included
  uint32_t removed = 0;

 protected:
  bool Init(GarbageCollector* collector, uint32_t capacity);
};

// Walks the live entries of a name table.
struct NameTableCursor {
  uint32_t next = 0;
  const NameTable* table = nullptr;
  uint32_t NextValue();
};

// The first position of a probe sequence and its rule, shared by the index and the tables.
inline uint32_t ProbeStart(uint32_t foldedTwin, uint32_t capacity) { return (foldedTwin >> 3) & (capacity - 1); }

}  // namespace tvx
