// Fixed-size blocks carved from 4 KB pages of the page heap.
//
// Each page starts with a 32-byte header; the blocks follow back to back, so a block is
// never page-aligned. A SizeClassAllocator alone is a pool for one thread; the
// program-wide size classes are LockedSizeClassAllocators, each with its own lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/PageHeap.h"
#include "core/Sanitizer.h"
#include "core/SpinLock.h"
#include "core/SystemHeapObject.h"

namespace tvx {

// The header at the start of every page of a size class. Page links are 32-bit page
// addresses (the page heap lives below 2 GB).
struct SmallBlockPage {
    uint32_t freeList;  // most recently freed block; each free block's first word links on
    uint32_t bump;      // next never-used block, 0 once every block was handed out once
    uint32_t nextPage;  // the class's list of all its pages
    uint32_t prevPage;
    uint16_t inUse;
    uint16_t blockSize;
    uint32_t prevRoom;  // the class's list of pages that still have room
    uint32_t nextRoom;
    uint32_t owner;  // the owning allocator, by its number (SizeClassAllocator::FromNumber)
};
static_assert(sizeof(SmallBlockPage) == 32, "blocks start 32 bytes into their page");

// The link in the first word of a free block (a 32-bit address, so that 4-byte blocks hold
// one), read and written without the checks that free memory would trip.
TVX_LINK_ACCESS uint32_t LoadBlockLink(uint32_t block) { return *reinterpret_cast<const uint32_t*>(uintptr_t(block)); }
TVX_LINK_ACCESS void StoreBlockLink(uint32_t block, uint32_t next) {
    *reinterpret_cast<uint32_t*>(uintptr_t(block)) = next;
}

constexpr uint32_t kSmallPageHeader = 32;
constexpr uint32_t kSmallPageUsable = kPageSize - kSmallPageHeader;

class SizeClassAllocator : public SystemHeapObject {
public:
    // Unregistered, an allocator waits for RegisterRun and cannot hand out blocks before.
    SizeClassAllocator(PageHeap* pageHeap, uint32_t blockSize, bool registered = true);
    // Returns every page to the page heap.
    ~SizeClassAllocator() override;

    // Not zeroed; null when no page can be had.
    void* AllocBlock();
    // Any address inside a block of this allocator frees that block.
    void FreeBlock(void* block);

    uint32_t BlockSize() const { return blockSize_; }
    uint32_t BlocksPerPage() const { return blocksPerPage_; }
    // Blocks on all pages of the class, in use or not.
    uint32_t BlockCount() const { return blockCount_; }
    uint32_t PageCount() const;
    bool IsValid() const { return number_ != 0; }
    // The number page headers name this allocator by.
    uint32_t Number() const { return number_; }

    static SmallBlockPage* PageOf(const void* p) {
        return reinterpret_cast<SmallBlockPage*>(reinterpret_cast<uintptr_t>(p) & ~kPageMask);
    }
    static SizeClassAllocator* FromNumber(uint32_t number);
    // Gives unregistered allocators consecutive numbers, in order, so that a page's owner
    // number minus the first tells which of them owns it. False when no such run is free.
    static bool RegisterRun(SizeClassAllocator* const* allocators, uint32_t count);
    // Start of the block that holds an address inside a page of some size class.
    static void* BlockStart(const void* p);
    // The same for a block of this allocator, without a division.
    void* BlockStartOf(const void* p) const {
        uintptr_t page = reinterpret_cast<uintptr_t>(p) & ~kPageMask;
        uint32_t offset = uint32_t(reinterpret_cast<uintptr_t>(p) - page) - kSmallPageHeader;
        return reinterpret_cast<void*>(page + kSmallPageHeader + uint32_t((offset * reciprocal_) >> 32) * blockSize_);
    }

private:
    bool AddPage();
    void ReleasePage(SmallBlockPage* page);
    bool OnRoomList(const SmallBlockPage* page) const {
        return page->prevRoom != 0 || reinterpret_cast<uintptr_t>(page) == current_;
    }

    PageHeap* pageHeap_;
    uint32_t blocksPerPage_;
    uint32_t blockSize_;
    uint32_t firstPage_ = 0;
    uint32_t lastPage_ = 0;
    uint32_t current_ = 0;  // head of the pages with room
    uint32_t blockCount_ = 0;
    uint32_t number_ = 0;
    uint64_t reciprocal_;  // 2^32 / blockSize + 1: offset * reciprocal >> 32 == offset / blockSize
};

class LockedSizeClassAllocator : public SizeClassAllocator {
public:
    using SizeClassAllocator::SizeClassAllocator;

    void* Alloc() {
        SpinLockHolder hold(lock_);
        return AllocBlock();
    }
    void Free(void* block) {
        SpinLockHolder hold(lock_);
        FreeBlock(block);
    }
    // For batches of AllocBlock and FreeBlock under one acquisition.
    void Lock() { lock_.Acquire(); }
    void Unlock() { lock_.Release(); }

private:
    SpinLock lock_;
};

}  // namespace tvx
