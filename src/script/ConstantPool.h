// The names an action block defines once (action 0x88) and its push items refer to by index.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CollectorRoot;
class CorePlayer;
class GarbageCollector;
class NameTable;

// A collector array: the declared count, the names the record holds, then those names and the empty
// name that every declared index beyond them reads. A record of a few bytes may declare 65,535 names: they
// cost one entry, not 65,535 interned empty names each time the record runs.
struct ConstantPool {
    uint32_t count;
    uint32_t stored;
    ScriptValue entries[1];

    // Room for stored + 1 entries, all undefined; null when memory ran out.
    static ConstantPool* Create(GarbageCollector* collector, uint32_t stored);
    // The u16 count at the start of data (0 when length is below 2).
    static uint32_t CountOf(const uint8_t* data, int32_t length);
    // The names that start inside the payload, at most the declared count (all of them when unbounded).
    static uint32_t StoredCountOf(const uint8_t* data, int32_t length);
    // Fills the pool from the payload of action 0x88: the names in order, each cut at the end of the
    // payload; a name starting beyond it is the empty name. A negative length is unbounded.
    void Load(const uint8_t* data, int32_t length, int version, CorePlayer* player);
    // The entry at index; undefined and false at or beyond the count.
    bool Get(uint32_t index, ScriptValue* out) const;
};

// The pools of one movie's code, parsed once per record: keyed by the record's offset in the movie's
// data, which stays the same when the buffer grows. Native; the table it keeps is a collector root.
class ConstantPoolCache {
public:
    explicit ConstantPoolCache(CorePlayer* player) : player_(player) {}
    ~ConstantPoolCache();
    ConstantPoolCache(const ConstantPoolCache&) = delete;
    ConstantPoolCache& operator=(const ConstantPoolCache&) = delete;

    // The pool of the record at the offset, or null.
    ConstantPool* Find(int32_t offset);
    // Remembers the pool; nothing when memory runs out (the record is parsed again next time).
    void Add(int32_t offset, ConstantPool* pool);

private:
    CorePlayer* player_;
    NameTable* table_ = nullptr;
    CollectorRoot* root_ = nullptr;
};

}  // namespace tvx
