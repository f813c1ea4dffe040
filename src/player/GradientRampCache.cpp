/*
 * Hands out shared gradient colour ramps and builds one only when no entry matches the stops and
 * mode. Get searches with a temporary key; on a miss it allocates an entry holding the ramp, a
 * copy of the record and a key into that copy. Hash and KeysEqual decide which gradients count as
 * the same. Pair each successful Get with one Release, since the last use removes the entry.
 */
#include "player/GradientRampCache.h"

#include <new>

#include "core/MemoryHeap.h"

namespace tvx {

namespace {

uint32_t ColorWord(const uint8_t* c) {
    return c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<uint32_t>(c[3]) << 24);
}

int StopsOf(const GradientRecord& r) {
    return r.stopCount > GradientRecord::kMaxStops ? GradientRecord::kMaxStops : r.stopCount;
}

}  // namespace

// Only the end colours, the stop count and the mode enter the hash, so gradients that differ in
// ratios or inner colours can collide and KeysEqual separates them. Mode 1 with two stops
// contributes (16 + 2) << 26 = 0x48000000.
uint32_t GradientRampCache::Hash(Key key) const {
    const KeyView* k = reinterpret_cast<const KeyView*>(key);
    int n = StopsOf(*k->record);
    uint32_t first = n ? ColorWord(k->record->colors[0]) : 0;
    uint32_t last = n ? ColorWord(k->record->colors[n - 1]) : 0;
    // Only the mode bits that equality compares: equal keys must share a bucket, so that one entry per
    // key exists and releasing a ramp removes its own entry.
    return ((last ^ first) & 0x3fffffff) | ((static_cast<uint32_t>(k->mode & 3) * 16 + static_cast<uint32_t>(n)) << 26);
}

bool GradientRampCache::KeysEqual(Key key1, Key key2) const {
    const KeyView* a = reinterpret_cast<const KeyView*>(key1);
    const KeyView* b = reinterpret_cast<const KeyView*>(key2);
    if ((a->mode & 3) != (b->mode & 3) || StopsOf(*a->record) != StopsOf(*b->record)) return false;
    for (int i = 0; i < StopsOf(*a->record); ++i) {
        if (a->record->ratios[i] != b->record->ratios[i]) return false;
        if (ColorWord(a->record->colors[i]) != ColorWord(b->record->colors[i])) return false;
    }
    return true;
}

void GradientRampCache::ReleaseEntry(Key, Value value) {
    auto* entry = reinterpret_cast<Entry*>(value);
    entry->~Entry();
    FreeMemory(entry);
}

GradientRamp* GradientRampCache::Get(const GradientRecord& record, uint8_t mode) {
    KeyView probe{&record, mode};
    Value found;
    if (Lookup(reinterpret_cast<Key>(&probe), &found)) {
        auto* entry = reinterpret_cast<Entry*>(found);
        ++entry->uses;
        return &entry->ramp;
    }
    void* block = AllocateMemory(sizeof(Entry));
    if (!block) return nullptr;
    auto* entry = new (block) Entry;
    entry->record = record;
    // The stored key must point at the entry's own copy: the caller's record may be gone when a
    // later lookup compares keys.
    entry->key = KeyView{&entry->record, mode};
    entry->uses = 1;
    BuildGradientRamp(&entry->ramp, record, mode);
    if (!Insert(reinterpret_cast<Key>(&entry->key), reinterpret_cast<Value>(entry))) {
        entry->~Entry();
        FreeMemory(entry);
        return nullptr;
    }
    return &entry->ramp;
}

void GradientRampCache::Release(GradientRamp* ramp) {
    if (!ramp) return;
    auto* entry = reinterpret_cast<Entry*>(ramp);
    if (--entry->uses > 0) return;
    Remove(reinterpret_cast<Key>(&entry->key));
}

}  // namespace tvx
