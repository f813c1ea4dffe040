// The page heap: 4 KB pages in regions of reserved address space below 2 GB, committed
// on demand, handed out as runs of consecutive pages.
//
// Every address this heap hands out fits a 32-bit word. Free runs sit on 30 lists by
// length; a free run merges with free committed neighbours; free committed pages that
// stay above 15 % of the committed pages for a second are partly decommitted.
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>

#include "core/SpinLock.h"
#include "core/SystemHeapObject.h"

namespace tvx {

class ClockSource;

constexpr size_t kPageSize = 4096;
constexpr uintptr_t kPageMask = kPageSize - 1;

// The descriptor of one page. Descriptors are indexed by page number (address / 4096),
// so that the page after a run is the descriptor after it.
struct PageRun {
    PageRun* prev;             // free-list links (a ring through the list's head)
    PageRun* next;
    uint32_t pages;            // on the first page of a run; 0 on the others
    uint32_t precedingLength;  // on the page directly after a run: that run's length
    uint8_t inUse;
    uint8_t committed;
    uint8_t usedSinceCommit;  // may hold old data; fresh pages read as zero
    uint8_t handed;           // the page belongs to the heap
    uint8_t guard;            // the page after the heap's last run: stops merges
};

// One reservation of address space.
struct PageRegion : SystemHeapObject {
    PageRegion* next = nullptr;
    uintptr_t base = 0;
    uintptr_t end = 0;      // end of the reservation
    uintptr_t usedEnd = 0;  // end of the part handed to the heap
};

class PageHeap : public SystemHeapObject {
public:
    static constexpr int kFreeLists = 30;
    // Bytes reserved at a time while the heap grows by small steps.
    static constexpr uint32_t kRegionPages = 4096;

    // Reserves the first 16 MB and commits 64 pages. Check IsValid() afterwards. The idle
    // delay runs on the given clock, the system's monotonic clock when none is given: a
    // test's hand-driven movie time must not decide when memory goes back.
    explicit PageHeap(ClockSource* clock = nullptr);
    // Releases every region.
    ~PageHeap() override;

    bool IsValid() const { return valid_; }
    // The address space the constructor reserves: the descriptors of the low 2 GB and the first region.
    static size_t StartingReservation();

    // First page of a run of the given length, or null. Zeroed on request (pages fresh
    // from the system are zero already and are not cleared again).
    void* AllocPages(uint32_t pages, bool growthAllowed, bool zero);
    // Address of a run's first page; anything else is ignored.
    void FreePages(void* address);
    // Adds at least the given number of pages to the heap without taking any.
    bool GrowLocked(uint32_t pages);
    // Page count of the run starting at address (0 when none starts there).
    uint32_t RunPages(void* address);
    // First page and page count of the run in use that holds address; false when none.
    bool RunHolding(const void* address, uintptr_t* first, uint32_t* pages);
    // Descriptor of the page holding address, or null when the heap does not own it.
    PageRun* FindRun(const void* address) const;
    // Whether the page holding address was handed to this heap. Cheap and lock free.
    bool OwnsAddress(const void* address) const { return OwnsAddressIn(granules_, address); }
    // The table behind OwnsAddress, fixed for the heap's life: a caller that keeps it tests
    // ownership without reaching the heap first.
    using OwnershipTable = const std::atomic<uint8_t>*;
    OwnershipTable Ownership() const { return granules_; }
    static bool OwnsAddressIn(OwnershipTable table, const void* address) {
        uintptr_t a = reinterpret_cast<uintptr_t>(address);
        return a < kDescriptorLimit && table[a / kGranule].load(std::memory_order_relaxed);
    }

    // Counts, read under the lock.
    struct Counts {
        uint32_t handedPages;       // every page handed to the heap
        uint32_t decommittedPages;  // free pages given back to the system
        uint32_t pagesInUse;
        uint32_t committedPages() const { return handedPages - decommittedPages; }
        uint32_t freeCommittedPages() const { return committedPages() - pagesInUse; }
    };
    Counts GetCounts();
    // Number of runs on one free list (tests look at the list structure).
    uint32_t FreeRunCount(int list);
    static int FreeListFor(uint32_t pages);

private:
    // One past the highest address a descriptor describes.
    static constexpr uintptr_t kDescriptorLimit = 0x80000000u;

    PageRun* RunAt(uintptr_t address) const { return &descriptors_[address >> 12]; }
    uintptr_t AddressOf(const PageRun* run) const { return uintptr_t(run - descriptors_) << 12; }

    bool Grow(uint32_t pages);
    PageRun* TakeFreeRun(uint32_t pages);
    void Link(PageRun* run);
    static void Unlink(PageRun* run);
    void DecommitIdle();
    void ClearDescriptor(PageRun* run);

    // Whether each 64 KB granule of the low 2 GB lies in one of this heap's reservations
    // (reservations are whole granules): a small table that free can test cheaply.
    static constexpr uintptr_t kGranule = 64 * 1024;
    std::atomic<uint8_t>* granules_ = nullptr;
    PageRegion* regions_ = nullptr;  // newest first
    PageRun* descriptors_ = nullptr;
    uint32_t handedPages_ = 0;
    uint32_t decommittedPages_ = 0;
    PageRun lists_[kFreeLists];
    uint32_t pagesInUse_ = 0;
    uint64_t overThresholdSince_ = 0;
    ClockSource* clock_ = nullptr;
    uint64_t decommitDelay_ = 0;
    bool valid_ = false;  // set once by the constructor
    SpinLock lock_;
};

}  // namespace tvx
