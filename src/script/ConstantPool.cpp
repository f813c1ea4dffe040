/*
 * Parses the names of an action 0x88 record into a collector array and remembers the parsed arrays
 * by record offset. StoredCountOf measures the payload, Create makes room for that many names and
 * one more, and Load fills them in; Get then answers every index below the declared count, sharing
 * the extra entry among those without a name. The cache makes its table at the first Add and keeps
 * it alive through a collector root.
 */
#include "script/ConstantPool.h"

#include <cstddef>
#include <cstring>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "script/NameTable.h"

namespace tvx {

ConstantPool* ConstantPool::Create(GarbageCollector* collector, uint32_t stored) {
    // Load writes up to stored + 1 entries without asking how many there is room for, so stored
    // must be at least StoredCountOf of the payload to be loaded.
    uint32_t room = stored + 1;
    size_t bytes = offsetof(ConstantPool, entries) + sizeof(ScriptValue) * room;
    auto* pool = static_cast<ConstantPool*>(collector->Alloc(bytes, kCollectZero | kCollectPointers));
    if (pool == nullptr) return nullptr;
    pool->count = 0;
    pool->stored = 0;
    for (uint32_t i = 0; i < room; ++i) pool->entries[i] = ScriptValue();
    return pool;
}

uint32_t ConstantPool::CountOf(const uint8_t* data, int32_t length) {
    if (length >= 0 && length < 2) return 0;
    // Low byte first: the bytes 0x2C 0x01 declare 300 names. A negative length passes the test
    // above, so the caller must have two readable bytes there.
    return static_cast<uint32_t>(data[0] | (data[1] << 8));
}

uint32_t ConstantPool::StoredCountOf(const uint8_t* data, int32_t length) {
    uint32_t n = CountOf(data, length);
    if (length < 0) return n;
    const uint8_t* limit = data + length;
    const uint8_t* p = data + 2;
    uint32_t stored = 0;
    // With a declared count of 3 and only "a" and "b" in the payload, p reaches the limit after
    // two rounds and 2 is returned. Load then puts the empty name in entries[2], which index 2
    // reads.
    for (; stored < n && p < limit; ++stored) {
        while (p < limit && *p != 0) ++p;
        if (p < limit) ++p;  // past the terminating zero; a name cut by the payload's end is the last
    }
    return stored;
}

void ConstantPool::Load(const uint8_t* data, int32_t length, int version, CorePlayer* player) {
    entries[0] = ScriptValue();
    uint32_t n = CountOf(data, length);
    uint32_t names = StoredCountOf(data, length);
    const uint8_t* limit = length >= 0 ? data + length : nullptr;
    const uint8_t* p = data + 2;
    char* scratch = nullptr;
    // The names present, then the one empty name the later indexes share.
    for (uint32_t i = 0; i <= names && i < n; ++i) {
        const char* text = nullptr;
        if (limit == nullptr || p < limit) {
            const uint8_t* start = p;
            while ((limit == nullptr || p < limit) && *p != 0) ++p;
            if (limit != nullptr && p >= limit) {
                // The name runs into the end of the payload: cut it there.
                size_t len = static_cast<size_t>(p - start);
                FreeMemory(scratch);
                // A cut name has no terminating zero inside the payload, so it needs a copy with
                // one. If that allocation fails, the name becomes the empty name.
                scratch = static_cast<char*>(AllocateMemory(len + 1));
                if (scratch != nullptr) {
                    std::memcpy(scratch, start, len);
                    scratch[len] = 0;
                }
                text = scratch;
            } else {
                text = reinterpret_cast<const char*>(start);
                ++p;  // past the terminating zero
            }
        }
        ScriptValue name;
        player->InternCString(&name, text != nullptr ? text : "", version);
        BarrierForField(&entries[i], name.word);
        entries[i] = name;
    }
    FreeMemory(scratch);
    // The counts are set last: until then Get on a new pool finds count 0 and hands out no
    // half-filled entry.
    stored = names;
    count = n;
}

bool ConstantPool::Get(uint32_t index, ScriptValue* out) const {
    if (index >= count) {
        *out = ScriptValue();
        return false;
    }
    *out = entries[index < stored ? index : stored];
    return true;
}

// ---- the per-movie cache ----

ConstantPoolCache::~ConstantPoolCache() {
    delete root_;  // the table is no longer kept alive; the collector takes it
    root_ = nullptr;
    table_ = nullptr;
}

ConstantPool* ConstantPoolCache::Find(int32_t offset) {
    if (table_ == nullptr) return nullptr;
    ScriptValue key;
    player_->IntToName(&key, offset);
    uint32_t word = 0;
    // An offset that was not added gives null, just as a missing table does. The key must be made
    // exactly as Add makes it.
    return table_->Lookup(key, &word, true) ? static_cast<ConstantPool*>(WordToPointer(word)) : nullptr;
}

void ConstantPoolCache::Add(int32_t offset, ConstantPool* pool) {
    if (pool == nullptr) return;
    if (table_ == nullptr) {
        GarbageCollector* collector = player_->GetCollector();
        table_ = NameTable::Create(collector, 8);
        if (table_ == nullptr) return;
        // The root covers the table_ field itself, not the table, so the cache must stay at its
        // address while the root exists.
        root_ = new CollectorRoot(collector, &table_, sizeof(table_));
        if (root_ == nullptr) {
            // A table without a root could be collected between calls, so the pointer is dropped
            // and the next Add starts over.
            table_ = nullptr;
            return;
        }
    }
    ScriptValue key;
    player_->IntToName(&key, offset);
    table_->Insert(key, PointerToWord(pool), true);
}

}  // namespace tvx
