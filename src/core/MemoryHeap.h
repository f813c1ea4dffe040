// Program-wide allocation entry points and the heap behind them.
//
// Blocks up to 2032 bytes come from 41 size classes (each a LockedSizeClassAllocator
// carving 4 KB pages); larger requests take whole pages from the PageHeap. Every block
// lies below 2 GB, so its address fits a 32-bit word. Global operator new and delete
// route here too; the heaps are created on first use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/PageHeap.h"
#include "core/SizeClassAllocator.h"
#include "core/SystemHeapObject.h"

namespace tvx {

// Not zeroed; no size header; null when memory ran out.
void* AllocateMemory(size_t size);
// Null is ignored. A pointer the heap did not hand out goes to the system heap.
void FreeMemory(void* block);

class MemoryHeap : public SystemHeapObject {
public:
    static constexpr int kSizeClasses = 41;
    static constexpr uint32_t kLargestSmallBlock = 2032;

    explicit MemoryHeap(PageHeap* pageHeap);
    // Deletes the size classes, each returning all its pages.
    ~MemoryHeap() override;

    bool IsValid() const { return valid_; }
    void* Alloc(size_t size);
    // Page-aligned pointers are large blocks; anything else names its size class in its
    // page's header.
    void Free(void* block);

    static int SizeClassFor(size_t size);
    static uint32_t ClassBlockSize(int sizeClass);
    LockedSizeClassAllocator* SizeClass(int sizeClass) { return classes_[sizeClass]; }
    // The classes' allocator numbers are consecutive, in table order, from this one.
    uint32_t FirstClassNumber() const { return firstClassNumber_; }
    PageHeap* GetPageHeap() const { return pageHeap_; }
    // Bytes from a block pointer to the end of its block (a large block: its whole run).
    size_t UsableSize(const void* block) const;
    // The block that holds any address inside it; false for memory the heap did not give.
    bool BlockHolding(const void* address, void** start, size_t* size) const;

private:
    PageHeap* pageHeap_;
    LockedSizeClassAllocator* classes_[kSizeClasses] = {};
    uint32_t firstClassNumber_ = 0;
    bool valid_ = false;
};

// The process-wide heaps: created on first use, never destroyed while the process runs
// (the C++ runtime frees memory after every destructor of the program has run).
PageHeap* CreatePageHeap();
MemoryHeap* CreateMemoryHeap();
void DestroyMemoryHeap();
void DestroyPageHeap();
PageHeap* ProcessPageHeap();
MemoryHeap* ProcessMemoryHeap();

// Alignment of blocks from AllocateAligned (operator new's guarantee on x86-64).
constexpr size_t kNewAlignment = 16;
// A 16-byte aligned block, as operator new needs; freed with FreeMemory. Falls back to
// the system heap when the page heap is exhausted.
void* AllocateAligned(size_t size);

}  // namespace tvx
