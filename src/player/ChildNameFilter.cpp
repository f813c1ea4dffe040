/*
 * Answers whether a clip with many children may have a child of a given name, from an
 * open-addressed table of 32-bit name keys. MayHaveChildNamed builds the table on the first search
 * that counts enough children, and NoteChildName adds later names to it. Keys are not taken out
 * one by one, so a yes may be stale, while a no spares the walk. When Add refuses a key the whole
 * table is dropped, and a later search builds it from the current children.
 */
#include "player/ChildNameFilter.h"

#include <new>

#include "core/MemoryHeap.h"
#include "player/ChildListEpoch.h"
#include "player/DisplayObject.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// A clip with fewer children than this is walked: the set would cost more than it saves.
constexpr int kFilteredChildren = 32;

// Zero stands for a name without a key and also marks an empty slot, so it must not be inserted.
uint32_t KeyOf(ScriptValue name) {
    return name.IsInternedString() ? CaseFoldedTwin(name.ResolvedWord() & ~7u) : 0;
}

uint32_t Mix(uint32_t key) {
    key ^= key >> 16;
    key *= 0x7feb352dU;
    key ^= key >> 15;
    return key;
}

}  // namespace

ChildNameFilter::~ChildNameFilter() { FreeMemory(slots_); }

ChildNameFilter* ChildNameFilter::Build(const DisplayObject* parent) {
    auto* filter = new ChildNameFilter();
    if (filter == nullptr) return nullptr;
    uint32_t children = 0;
    for (const DisplayObject* c = parent->firstChild; c != nullptr; c = c->nextSibling) {
        ++children;
        const uint32_t key = KeyOf(c->name);
        // A partly filled set would say no for a child it lacks, so a failed insert gives up the
        // whole set.
        if (key != 0 && !filter->Insert(key)) {
            delete filter;
            return nullptr;
        }
    }
    // With 40 children the limit is 144 keys, which leaves room for stale names between rebuilds.
    filter->rebuildAt_ = 2 * children + 64;
    return filter;
}

bool ChildNameFilter::Add(uint32_t key) {
    if (key == 0 || MayHold(key)) return true;
    if (count_ >= rebuildAt_) return false;
    return Insert(key);
}

bool ChildNameFilter::MayHold(uint32_t key) const {
    if (capacity_ == 0) return false;
    // The probe ends because Insert keeps at least half the slots empty.
    for (uint32_t i = Mix(key) & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i] == key) return true;
        if (slots_[i] == 0) return false;
    }
}

bool ChildNameFilter::Insert(uint32_t key) {
    // With 64 slots, the 33rd key gives 66 > 64 and doubles the table first.
    if (2 * (count_ + 1) > capacity_ && !Grow()) return false;
    uint32_t i = Mix(key) & (capacity_ - 1);
    while (slots_[i] != 0 && slots_[i] != key) i = (i + 1) & (capacity_ - 1);
    if (slots_[i] == 0) {
        slots_[i] = key;
        ++count_;
    }
    return true;
}

bool ChildNameFilter::Grow() {
    const uint32_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
    auto* fresh = static_cast<uint32_t*>(AllocateMemory(sizeof(uint32_t) * grown));
    if (fresh == nullptr) return false;
    for (uint32_t i = 0; i < grown; ++i) fresh[i] = 0;
    uint32_t* old = slots_;
    const uint32_t oldCapacity = capacity_;
    slots_ = fresh;
    capacity_ = grown;
    // Insert counts the moved keys again.
    count_ = 0;
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i] != 0) Insert(old[i]);
    FreeMemory(old);
    return true;
}

// ---- the instance's side ----

bool DisplayObject::MayHaveChildNamed(ScriptValue name) {
    const uint32_t key = KeyOf(name);
    if (key == 0) return true;
    if (childNames_ == nullptr) {
        int n = 0;
        for (const DisplayObject* c = firstChild; c != nullptr && n < kFilteredChildren; c = c->nextSibling) ++n;
        if (n < kFilteredChildren) return true;
        childNames_ = ChildNameFilter::Build(this);
        if (childNames_ == nullptr) return true;
    }
    return childNames_->MayHold(key);
}

void DisplayObject::NoteChildName(DisplayObject* child) {
    NoteChildListChange();
    if (childNames_ == nullptr || childNames_->Add(KeyOf(child->name))) return;
    // Too many stale names: the next search builds the set again from the children.
    ForgetChildNames();
}

void DisplayObject::ForgetChildNames() {
    delete childNames_;
    childNames_ = nullptr;
}

}  // namespace tvx
