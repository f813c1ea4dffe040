// The names a clip's children may carry, so that a member read or path step on a clip with many children
// need not walk them all to learn that none has the name. The set only ever says "maybe" or "no":
// children that leave, or take another name, leave their old names behind, and the set is rebuilt from
// the list once the stale names outnumber the children.
#pragma once
#include <cstdint>

namespace tvx {

class DisplayObject;

class ChildNameFilter {
public:
    ~ChildNameFilter();
    // The set of the children's names, or null when memory ran out.
    static ChildNameFilter* Build(const DisplayObject* parent);
    // Adds a name key (the case-folded twin of an interned name); false when the set must be rebuilt.
    bool Add(uint32_t key);
    bool MayHold(uint32_t key) const;

private:
    bool Insert(uint32_t key);
    bool Grow();
    uint32_t* slots_ = nullptr;
    uint32_t capacity_ = 0;  // a power of two
    uint32_t count_ = 0;
    // Past this many keys the stale ones are dropped by a rebuild.
    uint32_t rebuildAt_ = 0;
};

}  // namespace tvx
