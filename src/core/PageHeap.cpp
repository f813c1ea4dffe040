/*
 * Hands out runs of 4 KB pages below 2 GB, keeping one descriptor per page in a table indexed by
 * address. The first descriptor of a run holds its length, and the next run's holds that length
 * again as precedingLength, so neighbours are found by arithmetic. AllocPages takes a run from the
 * free lists, growing the heap if allowed when that fails; FreePages merges the run with free
 * neighbours, links it back and lets DecommitIdle return surplus memory to the system. Lists,
 * descriptors and counters share lock_, which Link, Unlink, TakeFreeRun, DecommitIdle, Grow and
 * FindRun expect their caller to hold.
 */
#include "core/PageHeap.h"

#include <cstring>
#include <new>

#include "core/Sanitizer.h"
#include "sys/SystemClock.h"
#include "sys/VirtualMemory.h"

namespace tvx {

namespace {
constexpr size_t kDescriptorTableBytes = (0x80000000u >> 12) * sizeof(PageRun);
}

size_t PageHeap::StartingReservation() { return kDescriptorTableBytes + size_t(kRegionPages) * kPageSize; }

PageHeap::PageHeap(ClockSource* clock) : clock_(clock ? clock : &SystemClockSource()) {
    for (PageRun& head : lists_) {
        std::memset(&head, 0, sizeof head);
        head.prev = head.next = &head;
    }
    // Descriptors for the whole low 2 GB; the system provides their memory as they are
    // first written, so only the descriptors of pages the heap owns cost anything.
    void* table = ReserveAddressSpace(kDescriptorTableBytes);
    if (!table || !CommitPages(table, kDescriptorTableBytes)) {
        if (table) ReleaseAddressSpace(table, kDescriptorTableBytes);
        return;
    }
    descriptors_ = static_cast<PageRun*>(table);
    granules_ = new (AllocateSystemMemory(kDescriptorLimit / kGranule)) std::atomic<uint8_t>[kDescriptorLimit / kGranule]();
    decommitDelay_ = clock_->TicksPerSecond();
    SpinLockHolder hold(lock_);
    valid_ = Grow(64);
}

PageHeap::~PageHeap() {
    while (PageRegion* r = regions_) {
        // The list moves on before the region is deleted. Whole regions are released, whether or
        // not their runs are still in use.
        regions_ = r->next;
        TVX_UNREGISTER_ROOT_REGION(reinterpret_cast<void*>(r->base), r->end - r->base);
        ReleaseAddressSpace(reinterpret_cast<void*>(r->base), r->end - r->base);
        delete r;
    }
    if (descriptors_) ReleaseAddressSpace(descriptors_, kDescriptorTableBytes);
    FreeSystemMemory(granules_);
}

// Lists 0 to 14 hold one length each (1 to 15 pages), list 15 holds 16 to 23, lists 16 to 28 hold
// bands of eight, and list 29 takes 128 pages and up. For 100 pages: 16 + 76 / 8 = 25.
int PageHeap::FreeListFor(uint32_t pages) {
    if (pages < 16) return int(pages) - 1;
    if (pages < 24) return 15;
    if (pages < 128) return 16 + int(pages - 24) / 8;
    return 29;
}

void PageHeap::Unlink(PageRun* run) {
    run->prev->next = run->next;
    run->next->prev = run->prev;
    run->prev = run->next = nullptr;
}

void PageHeap::Link(PageRun* run) {
    PageRun* head;
    PageRun* before;
    if (!run->committed) {
        // Decommitted runs all go on the last list, sorted among themselves by length.
        head = &lists_[29];
        before = head->next;
        while (before != head && (before->committed || before->pages < run->pages)) before = before->next;
    } else {
        head = &lists_[FreeListFor(run->pages)];
        before = head;
        // Shorter runs share a list with equals, so order does not matter and they go to the tail.
        // Longer ones go before the first run that is at least as long, which makes TakeFreeRun's
        // first fit a close one.
        if (run->pages >= 16) {
            before = head->next;
            while (before != head && before->pages < run->pages) before = before->next;
        }
    }
    run->next = before;
    run->prev = before->prev;
    before->prev->next = run;
    before->prev = run;
}

// Turns a descriptor into that of an interior page, recognised by its zero length. handed, guard
// and precedingLength are left as they were; RunHolding needs handed to walk back over such pages.
void PageHeap::ClearDescriptor(PageRun* run) {
    run->pages = 0;
    run->prev = run->next = nullptr;
    run->inUse = 0;
    run->committed = 0;
    run->usedSinceCommit = 0;
}

PageRun* PageHeap::TakeFreeRun(uint32_t pages) {
    for (int list = FreeListFor(pages); list < kFreeLists; ++list) {
        PageRun* head = &lists_[list];
        for (PageRun* run = head->next; run != head; run = run->next) {
            // Needed because bands mix lengths and list 29 also holds short decommitted runs.
            if (run->pages < pages) continue;
            uintptr_t base = AddressOf(run);
            if (!run->committed) {
                // The whole run is committed, not just the part asked for, because one flag covers
                // a run; a refusal ends the search.
                if (!CommitPages(reinterpret_cast<void*>(base), size_t(run->pages) * kPageSize)) return nullptr;
                run->committed = 1;
                run->usedSinceCommit = 0;
                decommittedPages_ -= run->pages;
            }
            Unlink(run);
            run->inUse = 1;
            pagesInUse_ += pages;
            // The front is handed out and the remainder becomes a free run: 10 pages out of 40
            // leave 30 at run + 10, with precedingLength 10. Its fields must be set before Link,
            // which picks the list by length and commit state.
            if (run->pages > pages) {
                PageRun* rest = run + pages;
                rest->pages = run->pages - pages;
                rest->precedingLength = pages;
                rest->committed = run->committed;
                rest->usedSinceCommit = run->usedSinceCommit;
                rest->inUse = 0;
                (rest + rest->pages)->precedingLength = rest->pages;
                run->pages = pages;
                Link(rest);
            }
            return run;
        }
    }
    return nullptr;
}

void* PageHeap::AllocPages(uint32_t pages, bool growthAllowed, bool zero) {
    if (pages == 0 || !IsValid()) return nullptr;
    PageRun* run;
    bool clear;
    {
        SpinLockHolder hold(lock_);
        run = TakeFreeRun(pages);
        if (!run && growthAllowed && Grow(pages)) run = TakeFreeRun(pages);
        if (!run) return nullptr;
        // Pages not used since their commit still hold the system's zeros and need no clearing.
        // The flag is read while the lock is held.
        clear = zero && run->usedSinceCommit;
    }
    void* address = reinterpret_cast<void*>(AddressOf(run));
    TVX_UNPOISON(address, size_t(pages) * kPageSize);
    // Outside the lock: clearing a large run takes a while.
    if (clear) std::memset(address, 0, size_t(pages) * kPageSize);
    return address;
}

void PageHeap::FreePages(void* address) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if ((a & kPageMask) || !IsValid()) return;
    SpinLockHolder hold(lock_);
    PageRun* run = FindRun(address);
    // Addresses outside the heap, interior pages (length 0) and runs already free are ignored.
    if (!run || !run->pages || !run->inUse) return;
    TVX_POISON(address, size_t(run->pages) * kPageSize);
    pagesInUse_ -= run->pages;
    if (run->precedingLength) {
        PageRun* left = run - run->precedingLength;
        // Merging needs equal commit state, as the flag describes the whole run. Free runs of 5
        // and 4 pages around a freed run of 3 become one of 12.
        if (!left->inUse && left->committed) {
            Unlink(left);
            left->pages += run->pages;
            ClearDescriptor(run);
            run = left;
        }
    }
    PageRun* right = run + run->pages;
    if (!right->guard && right->handed && !right->inUse && right->committed) {
        Unlink(right);
        run->pages += right->pages;
        ClearDescriptor(right);
    }
    (run + run->pages)->precedingLength = run->pages;
    run->inUse = 0;
    // Set for the merged run as a whole, so a later zeroed request clears what it takes from it.
    run->usedSinceCommit = 1;
    Link(run);
    DecommitIdle();
}

// Gives memory back once free pages have been at least 15% of the committed ones for
// decommitDelay_ ticks. FreePages calls it, so the end of the delay is noticed at a free, not by a
// timer.
void PageHeap::DecommitIdle() {
    uint32_t committed = handedPages_ - decommittedPages_;
    uint32_t free = committed - pagesInUse_;
    if (uint64_t(free) * 100 < uint64_t(committed) * 15) {
        overThresholdSince_ = 0;
        return;
    }
    uint64_t now = clock_->Ticks();
    if (overThresholdSince_ == 0) {
        // 0 means below the threshold, so a clock reading of 0 is stored as 1.
        overThresholdSince_ = now ? now : 1;
        return;
    }
    if (now - overThresholdSince_ < decommitDelay_) return;
    // At most a third goes per round: with 1000 pages committed and 700 in use, 300 are free and
    // the budget is 100.
    uint32_t budget = free / 3;
    // The start time is kept here, so the next free over the threshold tries again without a new
    // delay.
    if (budget < 32) return;
    for (int list = kFreeLists - 1; list >= 0 && budget; --list) {
        PageRun* head = &lists_[list];
        // Each pass decommits one run and relinks runs, so the walk restarts from the
        // tail; runs already decommitted are passed over.
        for (bool progress = true; progress && budget;) {
            progress = false;
            PageRun* run = head->prev;
            while (run != head && !run->committed) run = run->prev;
            if (run == head) break;
            Unlink(run);
            // Just the budgeted front is decommitted: a budget of 100 splits a 180-page run into
            // those 100 and 80 that stay committed.
            if (run->pages > budget) {
                PageRun* rest = run + budget;
                rest->pages = run->pages - budget;
                rest->precedingLength = budget;
                rest->committed = 1;
                rest->usedSinceCommit = run->usedSinceCommit;
                rest->inUse = 0;
                (rest + rest->pages)->precedingLength = rest->pages;
                run->pages = budget;
                Link(rest);
            }
            if (!DecommitPages(reinterpret_cast<void*>(AddressOf(run)), size_t(run->pages) * kPageSize)) {
                // Refused: the run stays committed.
                Link(run);
                return;
            }
            run->committed = 0;
            run->usedSinceCommit = 0;
            decommittedPages_ += run->pages;
            // Subtracted before the merges below, which add pages that were already decommitted to
            // run->pages.
            budget -= run->pages;
            if (run->precedingLength) {
                PageRun* left = run - run->precedingLength;
                if (!left->inUse && !left->committed) {
                    Unlink(left);
                    left->pages += run->pages;
                    ClearDescriptor(run);
                    run = left;
                }
            }
            PageRun* right = run + run->pages;
            if (!right->guard && right->handed && !right->inUse && !right->committed) {
                Unlink(right);
                run->pages += right->pages;
                ClearDescriptor(right);
            }
            (run + run->pages)->precedingLength = run->pages;
            Link(run);
            progress = true;
        }
    }
    overThresholdSince_ = 0;
}

// Adds the requested pages, rounded up to a multiple of 32, as one free run. It tries the rest of
// the newest region first, then a new region directly behind it so that the run can span both, and
// last a region elsewhere in low memory.
bool PageHeap::Grow(uint32_t pages) {
    if (pages > UINT32_MAX - 31) return false;  // the rounding below would wrap
    uint32_t n = pages < 32 ? 32 : (pages + 31) & ~31u;
    uintptr_t start = 0;
    PageRegion* added = nullptr;
    PageRegion* newest = regions_;
    if (newest) {
        uint32_t available = uint32_t((newest->end - newest->usedEnd) >> 12);
        if (available >= n) {
            if (!CommitPages(reinterpret_cast<void*>(newest->usedEnd), size_t(n) * kPageSize)) return false;
            start = newest->usedEnd;
            newest->usedEnd += size_t(n) * kPageSize;
        } else {
            // With 96 pages wanted and 32 left, the new region supplies 64 and the run covers both
            // parts.
            uint32_t missing = n - available;
            size_t reserve = size_t(missing < kRegionPages ? kRegionPages : missing) * kPageSize;
            auto reserveAtEnd = [&](size_t size) {
                return newest->end + size <= kLowMemoryLimit &&
                       ReserveAddressSpaceAt(reinterpret_cast<void*>(newest->end), size);
            };
            bool reserved = reserveAtEnd(reserve);
            if (!reserved && reserve != size_t(missing) * kPageSize) {
                reserve = size_t(missing) * kPageSize;
                reserved = reserveAtEnd(reserve);
            }
            if (reserved) {
                reserve = (reserve + kReserveGranule - 1) & ~(kReserveGranule - 1);
                if (!CommitPages(reinterpret_cast<void*>(newest->usedEnd), size_t(n) * kPageSize)) {
                    DecommitPages(reinterpret_cast<void*>(newest->usedEnd), size_t(n) * kPageSize);
                    ReleaseAddressSpace(reinterpret_cast<void*>(newest->end), reserve);
                    return false;
                }
                added = new PageRegion;
                if (!added) {
                    DecommitPages(reinterpret_cast<void*>(newest->usedEnd), size_t(n) * kPageSize);
                    ReleaseAddressSpace(reinterpret_cast<void*>(newest->end), reserve);
                    return false;
                }
                start = newest->usedEnd;
                added->base = newest->end;
                added->end = newest->end + reserve;
                added->usedEnd = added->base + size_t(missing) * kPageSize;
                newest->usedEnd = newest->end;
            }
        }
    }
    if (!start) {
        size_t reserve = size_t(n < kRegionPages ? kRegionPages : n) * kPageSize;
        void* base = ReserveLowAddressSpace(reserve);
        if (!base && reserve != size_t(n) * kPageSize) {
            reserve = size_t(n) * kPageSize;
            base = ReserveLowAddressSpace(reserve);
        }
        if (!base) return false;
        reserve = (reserve + kReserveGranule - 1) & ~(kReserveGranule - 1);
        if (!CommitPages(base, size_t(n) * kPageSize) || !(added = new PageRegion)) {
            ReleaseAddressSpace(base, reserve);
            return false;
        }
        start = reinterpret_cast<uintptr_t>(base);
        added->base = start;
        added->end = start + reserve;
        added->usedEnd = start + size_t(n) * kPageSize;
    }
    if (added) {
        added->next = regions_;
        regions_ = added;
        for (uintptr_t g = added->base / kGranule; g < added->end / kGranule; ++g) {
            granules_[g].store(1, std::memory_order_relaxed);
        }
        TVX_REGISTER_ROOT_REGION(reinterpret_cast<void*>(added->base), added->end - added->base);
    }
    // The run continues the heap's last run when it starts on that run's end guard.
    PageRun* run = RunAt(start);
    // Read before the loop resets it. Keeping the guard's precedingLength lets a later free merge
    // across the old end; 0 means no left neighbour.
    uint32_t preceding = run->guard ? run->precedingLength : 0;
    for (uint32_t i = 0; i < n; ++i) {
        ClearDescriptor(run + i);
        run[i].precedingLength = 0;
        run[i].guard = 0;
        run[i].handed = 1;
    }
    run->pages = n;
    run->precedingLength = preceding;
    run->committed = 1;
    PageRun* guard = run + n;
    // If the page behind already belongs to the heap, it keeps its descriptor and just learns the
    // new preceding length.
    if (!guard->handed) {
        // A guard, marked in use, so that no merge runs past the heap's end.
        ClearDescriptor(guard);
        guard->guard = 1;
        guard->inUse = 1;
    }
    guard->precedingLength = n;
    handedPages_ += n;
    TVX_POISON(reinterpret_cast<void*>(start), size_t(n) * kPageSize);
    Link(run);
    return true;
}

bool PageHeap::GrowLocked(uint32_t pages) {
    if (!descriptors_) return false;
    SpinLockHolder hold(lock_);
    return Grow(pages);
}

uint32_t PageHeap::RunPages(void* address) {
    SpinLockHolder hold(lock_);
    PageRun* run = FindRun(address);
    return run ? run->pages : 0;
}

bool PageHeap::RunHolding(const void* address, uintptr_t* first, uint32_t* pages) {
    SpinLockHolder hold(lock_);
    PageRun* run = FindRun(address);
    // Interior pages of a run have no length of their own.
    while (run && !run->pages && run > descriptors_ && run[-1].handed) --run;
    // An address on a run's fifth page has stepped back four descriptors by now; free runs are
    // refused.
    if (!run || !run->pages || !run->inUse) return false;
    *first = AddressOf(run);
    *pages = run->pages;
    return reinterpret_cast<uintptr_t>(address) < *first + size_t(*pages) * kPageSize;
}

PageRun* PageHeap::FindRun(const void* address) const {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // Checked before RunAt, so the index stays inside the table.
    if (!descriptors_ || a >= kDescriptorLimit) return nullptr;
    PageRun* run = RunAt(a);
    return run->handed ? run : nullptr;
}

PageHeap::Counts PageHeap::GetCounts() {
    SpinLockHolder hold(lock_);
    // All three are read under one lock, so the numbers belong to the same moment.
    return Counts{handedPages_, decommittedPages_, pagesInUse_};
}

uint32_t PageHeap::FreeRunCount(int list) {
    SpinLockHolder hold(lock_);
    uint32_t count = 0;
    for (PageRun* run = lists_[list].next; run != &lists_[list]; run = run->next) ++count;
    return count;
}

}  // namespace tvx
