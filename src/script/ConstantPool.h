// The names an action block defines once (action 0x88) and its push items refer to by index.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class GarbageCollector;

// A collector array: the count, then count interned names (room for one when empty).
struct ConstantPool {
    uint32_t count;
    ScriptValue entries[1];

    // Room for max(n, 1) entries, all undefined; null when memory ran out.
    static ConstantPool* Create(GarbageCollector* collector, uint32_t n);
    // The u16 count at the start of data (0 when length is below 2).
    static uint32_t CountOf(const uint8_t* data, int32_t length);
    // Fills the pool from the payload of action 0x88: the names in order, each cut at the end of the
    // payload; a name starting beyond it is the empty name. A negative length is unbounded.
    void Load(const uint8_t* data, int32_t length, int version, CorePlayer* player);
    // The entry at index; undefined and false at or beyond the count.
    bool Get(uint32_t index, ScriptValue* out) const;
};

}  // namespace tvx
