/*
 * Hands out blocks of one size from single pages and gives a page back once it is empty. Freed
 * blocks form a last-in, first-out list threaded through the blocks themselves, one list per page.
 * Pages hang on two lists: one of all pages, and one of pages with room, whose head current_
 * serves every allocation. A global table turns the number in a page header back into its
 * allocator. Only changes that claim table slots take a lock here; an allocator shared by threads
 * needs locking around its calls.
 */
#include "core/SizeClassAllocator.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/Sanitizer.h"

namespace tvx {

namespace {

// Allocators by number, so that a 32-bit page header can name its owner. Number 0 is
// no allocator.
constexpr uint32_t kMaxAllocators = 8192;
// FromNumber reads this without the lock. Its acquire load pairs with the release store, so a
// reader that gets a pointer also sees what was written to the allocator before registration.
std::atomic<SizeClassAllocator*> gAllocators[kMaxAllocators];
SpinLock gAllocatorsLock;

// Returns 0 when the table is full; the allocator then stays invalid and AddPage refuses to work.
uint32_t RegisterAllocator(SizeClassAllocator* allocator) {
    SpinLockHolder hold(gAllocatorsLock);
    for (uint32_t i = 1; i < kMaxAllocators; ++i) {
        if (!gAllocators[i].load(std::memory_order_relaxed)) {
            gAllocators[i].store(allocator, std::memory_order_release);
            return i;
        }
    }
    return 0;
}

inline SmallBlockPage* PageAt(uint32_t address) { return reinterpret_cast<SmallBlockPage*>(uintptr_t(address)); }
inline uint32_t Address32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

SizeClassAllocator* SizeClassAllocator::FromNumber(uint32_t number) {
    return number < kMaxAllocators ? gAllocators[number].load(std::memory_order_acquire) : nullptr;
}

bool SizeClassAllocator::RegisterRun(SizeClassAllocator* const* allocators, uint32_t count) {
    SpinLockHolder hold(gAllocatorsLock);
    uint32_t run = 0;
    for (uint32_t i = 1; i < kMaxAllocators; ++i) {
        // Counts free slots in a row and restarts at a taken one. With count 3 and only slot 1
        // taken, the run reaches 3 at i = 4, so first is 4 + 1 - 3 = 2.
        run = gAllocators[i].load(std::memory_order_relaxed) ? 0 : run + 1;
        if (run < count) continue;
        uint32_t first = i + 1 - count;
        for (uint32_t k = 0; k < count; ++k) {
            // The number is set before the pointer is published, so whoever finds the allocator in
            // the table sees its number too.
            allocators[k]->number_ = first + k;
            gAllocators[first + k].store(allocators[k], std::memory_order_release);
        }
        return true;
    }
    return false;
}

// For 48-byte blocks a page holds 4064 / 48 = 84, with 32 bytes left over. The reciprocal is
// rounded up because a truncated one falls short at exact multiples: offset 48 x 89478485 stays
// below 2^32 and would give block 0 instead of 1.
SizeClassAllocator::SizeClassAllocator(PageHeap* pageHeap, uint32_t blockSize, bool registered)
    : pageHeap_(pageHeap),
      blocksPerPage_(kSmallPageUsable / blockSize),
      blockSize_(blockSize),
      reciprocal_((uint64_t(1) << 32) / blockSize + 1) {
    if (registered) number_ = RegisterAllocator(this);
}

SizeClassAllocator::~SizeClassAllocator() {
    while (firstPage_) {
        SmallBlockPage* page = PageAt(firstPage_);
        // The link lives in the page itself, so it must be read before the page goes back.
        firstPage_ = page->nextPage;
        pageHeap_->FreePages(page);
    }
    lastPage_ = current_ = 0;
    blockCount_ = 0;
    if (number_) gAllocators[number_].store(nullptr, std::memory_order_release);
}

uint32_t SizeClassAllocator::PageCount() const {
    uint32_t count = 0;
    for (uint32_t p = firstPage_; p; p = PageAt(p)->nextPage) ++count;
    return count;
}

// Works from the page header alone, so the owner need not be known. The address must lie past the
// header, or the offset wraps.
void* SizeClassAllocator::BlockStart(const void* p) {
    SmallBlockPage* page = PageOf(p);
    uint32_t size = page->blockSize;
    uint32_t offset = uint32_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(page)) - kSmallPageHeader;
    // offset / size by a reciprocal: exact for every offset inside a page.
    uint32_t index = uint32_t((uint64_t(offset) * ((uint64_t(1) << 32) / size + 1)) >> 32);
    return reinterpret_cast<char*>(page) + kSmallPageHeader + index * size;
}

bool SizeClassAllocator::AddPage() {
    if (!number_) return false;
    void* memory = pageHeap_->AllocPages(1, true, false);
    if (!memory) return false;
    auto* page = static_cast<SmallBlockPage*>(memory);
    uint32_t address = Address32(page);
    page->freeList = 0;
    // Blocks are first handed out by moving bump, so a new page needs no free list written through
    // it.
    page->bump = address + kSmallPageHeader;
    page->inUse = 0;
    page->blockSize = uint16_t(blockSize_);
    page->owner = number_;
    page->nextPage = 0;
    page->prevPage = lastPage_;
    if (lastPage_) {
        PageAt(lastPage_)->nextPage = address;
    } else {
        firstPage_ = address;
    }
    lastPage_ = address;
    page->prevRoom = 0;
    // The new page becomes the head of the room list, so the next allocation takes from it.
    page->nextRoom = current_;
    if (current_) PageAt(current_)->prevRoom = address;
    current_ = address;
    blockCount_ += blocksPerPage_;
    TVX_POISON(reinterpret_cast<char*>(page) + kSmallPageHeader, kSmallPageUsable);
    return true;
}

void* SizeClassAllocator::AllocBlock() {
    if (!current_ && !AddPage()) return nullptr;
    SmallBlockPage* page = PageAt(current_);
    // Counted first, because the tests below compare the total including this block.
    ++page->inUse;
    uint32_t block = page->freeList;
    if (block) {
        page->freeList = LoadBlockLink(block);
    } else {
        block = page->bump;
        // With an empty free list every block below bump is in use, so a full count means this was
        // the last fresh one and bump would run past the blocks.
        page->bump = page->inUse == blocksPerPage_ ? 0 : block + blockSize_;
    }
    if (page->inUse == blocksPerPage_) {
        // Full: off the list of pages with room. Its blocks come back only when the
        // whole page empties and returns to the page heap.
        current_ = page->nextRoom;
        if (current_) PageAt(current_)->prevRoom = 0;
        // OnRoomList reads a non-zero prevRoom, or being the head, as membership, so the links
        // must be cleared.
        page->nextRoom = page->prevRoom = 0;
        // The result can be ignored: the block is already in hand, and after a failure current_
        // stays 0 and the next call tries again.
        if (!current_) AddPage();
    }
    TVX_UNPOISON(reinterpret_cast<void*>(uintptr_t(block)), blockSize_);
    return reinterpret_cast<void*>(uintptr_t(block));
}

void SizeClassAllocator::FreeBlock(void* p) {
    SmallBlockPage* page = PageOf(p);
    uint32_t offset = Address32(p) - Address32(page) - kSmallPageHeader;
    // Rounds an inner address down to its block: with 48-byte blocks, offset 100 is in block 2,
    // which starts at offset 96.
    uint32_t block = Address32(page) + kSmallPageHeader + uint32_t((offset * reciprocal_) >> 32) * blockSize_;
    void* start = reinterpret_cast<void*>(uintptr_t(block));
#if defined(TVX_ASAN)
    if (TVX_IS_POISONED(start)) {
        // A free block: this read of it makes AddressSanitizer report the double free.
        std::fprintf(stderr, "tvx: block %p (size %u) freed twice\n", start, unsigned(blockSize_));
        (void)*static_cast<volatile char*>(start);
        std::abort();
    }
#endif
    TVX_POISON(start, blockSize_);
    // The link overwrites the block's first word. The block is already poisoned, hence the
    // unchecked store.
    StoreBlockLink(block, page->freeList);
    page->freeList = block;
    if (--page->inUse) return;
    // Keep the page when it is the only one with room: a class that allocates and
    // frees one block at a time would otherwise take and return a page on every pair.
    if (Address32(page) == current_ && !page->nextRoom) return;
    ReleasePage(page);
}

void SizeClassAllocator::ReleasePage(SmallBlockPage* page) {
    if (page->prevPage) {
        PageAt(page->prevPage)->nextPage = page->nextPage;
    } else {
        firstPage_ = page->nextPage;
    }
    if (page->nextPage) {
        PageAt(page->nextPage)->prevPage = page->prevPage;
    } else {
        lastPage_ = page->prevPage;
    }
    // A page that once filled up is on no room list and has zero links. Without this test,
    // releasing it would set current_ to 0 and lose the pages that still have room.
    if (OnRoomList(page)) {
        if (page->prevRoom) {
            PageAt(page->prevRoom)->nextRoom = page->nextRoom;
        } else {
            current_ = page->nextRoom;
        }
        if (page->nextRoom) PageAt(page->nextRoom)->prevRoom = page->prevRoom;
    }
    blockCount_ -= blocksPerPage_;
    // Comes last, because the links used above are stored in the page.
    pageHeap_->FreePages(page);
}

}  // namespace tvx
