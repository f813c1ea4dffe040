#include "core/GarbageCollector.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/MemoryHeap.h"
#include "core/Sanitizer.h"
#include "sys/SystemClock.h"
#include "sys/SystemThread.h"
#include "sys/VirtualMemory.h"

namespace tvx {

namespace {

constexpr uint16_t kObjectSizes[GarbageCollector::kSizeClasses] = {
    8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112, 120, 128, 144, 160, 168, 176,
    184, 192, 200, 216, 224, 240, 256, 280, 296, 328, 352, 392, 432, 488, 560, 656, 784, 984, 1312, 1968};

// Objects fill the end of a page; this much is left for the header at least.
constexpr uint32_t kObjectArea = 4052;

constexpr uint32_t kMarked = 1;
constexpr uint32_t kQueued = 2;
constexpr uint32_t kFinalize = 4;
constexpr uint32_t kHoldsPointers = 8;  // large objects only
constexpr uint32_t kInPieces = 16;      // large objects only: pieces of it wait on the mark stack

// Mark-stack entries: the first committed, the most the reservation holds (one per 8-byte object of
// the 2 GB the collector can cover), and those of one page.
constexpr uint32_t kFirstMarkCapacity = 1024;
constexpr uint32_t kMarkStackEntries = uint32_t(1) << 28;
// The first size tried when the whole is refused: 64 MB, a mark stack few movies fill.
constexpr uint32_t kLimitedMarkStackEntries = uint32_t(1) << 23;
constexpr uint32_t kEntriesPerPage = 4096 / 8;
// Two bits per 4 KB page of the 32-bit address space.
constexpr size_t kPageMapBytes = (size_t(1) << 32) / kPageSize / 4;
constexpr uint32_t kLargeHeader = 16;
// Bytes an incremental step scans between readings of the clock, and the piece of a large object
// scanned at a time.
constexpr uint32_t kMarkPiece = 16 * 1024;

}  // namespace

// The header of a page of small objects.
struct CollectorPage {
    GarbageCollector* collector;
    uint32_t bump;      // next never-used object; 0 once the page end is reached
    uint32_t freeList;  // each free object's first word links to the next
    uint32_t nextPage;  // the class's list of all pages
    uint32_t prevPage;
    uint32_t prevFree;  // the class's list of pages with free objects
    uint32_t nextFree;
    uint32_t bitmap;  // four bits per object: marked, queued, finalize
    uint32_t firstObject;
    uint16_t objectSize;
    uint8_t sweptEpoch;  // the collector's sweep epoch when this page was last swept
    uint8_t classIndex;  // 0-39 scanned, 40-79 unscanned
};
static_assert(sizeof(CollectorPage) <= kPageSize - kObjectArea / 8 * 8, "header must fit before the objects");

// The first 16 bytes of a large object's first page.
struct LargeObjectHeader {
    GarbageCollector* collector;
    uint32_t next;  // the large-object list, newest first
    uint32_t flagsAndPages;  // flags in the low 8 bits, page count above

    uint32_t Flags() const { return flagsAndPages & 0xff; }
    uint32_t Pages() const { return flagsAndPages >> 8; }
    void SetFlags(uint32_t f) { flagsAndPages = (flagsAndPages & ~0xffu) | f; }
};
static_assert(sizeof(LargeObjectHeader) == kLargeHeader, "large objects start 16 bytes into their page");

namespace {

inline CollectorPage* PageAt(uint32_t address) { return reinterpret_cast<CollectorPage*>(uintptr_t(address)); }
inline CollectorPage* PageOfObject(uintptr_t address) { return reinterpret_cast<CollectorPage*>(address & ~kPageMask); }
inline LargeObjectHeader* LargeHeaderOf(uintptr_t object) {
    return reinterpret_cast<LargeObjectHeader*>(object & ~kPageMask);
}
inline uint32_t Address32(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// Links and words inside free (poisoned) objects, and words of any range the marker scans.
TVX_NO_SANITIZE uint32_t LoadWord(uintptr_t address) { return *reinterpret_cast<const uint32_t*>(address); }
TVX_NO_SANITIZE void StoreWord(uintptr_t address, uint32_t value) { *reinterpret_cast<uint32_t*>(address) = value; }
TVX_NO_SANITIZE void ZeroBytes(uintptr_t address, size_t size) {
    for (size_t i = 0; i < size; i += 8) *reinterpret_cast<uint64_t*>(address + i) = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Size classes

class CollectorSizeClass : public SystemHeapObject {
public:
    CollectorSizeClass(GarbageCollector* collector, uint32_t size, bool scanned, uint8_t index)
        : collector_(collector),
          perPage_(kObjectArea / size),
          size_(size),
          bitmapSize_(((perPage_ + 1) / 2 + 3) & ~3u),
          reciprocal_((uint64_t(1) << 32) / size + 1),
          scanned_(scanned),
          index_(index) {}
    ~CollectorSizeClass() override;

    void* Alloc(uint32_t flags);
    void FreeObject(uintptr_t object);
    // Frees the unmarked objects of a page; true when the whole page went back.
    bool SweepPage(CollectorPage* page);
    bool SweepPending(const CollectorPage* page) const { return page->sweptEpoch != collector_->sweepEpoch_; }
    // A collection ended: every page now waits for its sweep, taken in page order from here.
    void StartLazySweep() { sweepCursor_ = firstPage_; }
    // Sweeps waiting pages in page order, at most *budget of them (counted down); true when none is left.
    bool SweepSome(uint32_t* budget);
    void ClearMarks();
    // Set once an object with a finalizer was allocated: the finalizer pass skips the other classes.
    bool MayFinalize() const { return mayFinalize_; }

    uint32_t IndexOf(const CollectorPage* page, uintptr_t object) const {
        return uint32_t(((object - page->firstObject) * reciprocal_) >> 32);
    }
    // Objects below the bump pointer: the ones ever handed out.
    uint32_t Limit(const CollectorPage* page) const {
        return page->bump ? IndexOf(page, page->bump) : perPage_;
    }
    static uint8_t* Bitmap(const CollectorPage* page) { return reinterpret_cast<uint8_t*>(uintptr_t(page->bitmap)); }
    static uint32_t Nibble(const CollectorPage* page, uint32_t index) {
        return (Bitmap(page)[index >> 1] >> ((index & 1) * 4)) & 0xf;
    }
    static void SetBits(const CollectorPage* page, uint32_t index, uint32_t bits) {
        Bitmap(page)[index >> 1] |= uint8_t(bits << ((index & 1) * 4));
    }
    static void ClearBits(const CollectorPage* page, uint32_t index, uint32_t bits) {
        Bitmap(page)[index >> 1] &= uint8_t(~(bits << ((index & 1) * 4)));
    }
    uint32_t Size() const { return size_; }
    bool Scanned() const { return scanned_; }
    uint32_t FirstPage() const { return firstPage_; }
    uint32_t Capacity() const { return capacity_; }

private:
    bool AddPage();
    uint32_t TakeBitmap();
    void ReleasePage(CollectorPage* page);
    bool OnFreeList(const CollectorPage* page) const { return page->prevFree || Address32(page) == firstFree_; }
    void PushFreePage(CollectorPage* page);
    void UnlinkFreePage(CollectorPage* page);

    GarbageCollector* collector_;
    uint32_t firstPage_ = 0;
    uint32_t lastPage_ = 0;
    uint32_t firstFree_ = 0;
    uint32_t perPage_;
    uint32_t size_;
    uint32_t bitmapSize_;
    uint32_t carve_ = 0;  // next bitmap in the current bitmap page
    uint32_t carveEnd_ = 0;
    uint32_t spareBitmaps_ = 0;  // bitmaps of released pages, linked through their first word
    uint32_t bitmapPages_ = 0;   // linked through their first word
    uint32_t capacity_ = 0;
    uint32_t sweepCursor_ = 0;
    uint64_t reciprocal_;
    bool scanned_;
    bool mayFinalize_ = false;
    uint8_t index_;
};

CollectorSizeClass::~CollectorSizeClass() {
    PageHeap* heap = collector_->pageHeap_;
    while (firstPage_) {
        CollectorPage* page = PageAt(firstPage_);
        firstPage_ = page->nextPage;
        collector_->FreeCollectorPages(page, 1);
    }
    while (bitmapPages_) {
        uint32_t next = LoadWord(bitmapPages_);
        heap->FreePages(reinterpret_cast<void*>(uintptr_t(bitmapPages_)));
        bitmapPages_ = next;
    }
}

uint32_t CollectorSizeClass::TakeBitmap() {
    if (spareBitmaps_) {
        uint32_t bitmap = spareBitmaps_;
        spareBitmaps_ = LoadWord(bitmap);
        std::memset(reinterpret_cast<void*>(uintptr_t(bitmap)), 0, bitmapSize_);
        return bitmap;
    }
    if (carve_ + bitmapSize_ > carveEnd_) {
        // Bitmap pages hold no objects (page code 0) and stay with the class.
        void* page = collector_->pageHeap_->AllocPages(1, true, true);
        if (!page) return 0;
        StoreWord(reinterpret_cast<uintptr_t>(page), bitmapPages_);
        bitmapPages_ = Address32(page);
        carve_ = Address32(page) + 8;
        carveEnd_ = Address32(page) + kPageSize;
    }
    uint32_t bitmap = carve_;
    carve_ += bitmapSize_;
    return bitmap;
}

void CollectorSizeClass::PushFreePage(CollectorPage* page) {
    page->prevFree = 0;
    page->nextFree = firstFree_;
    if (firstFree_) PageAt(firstFree_)->prevFree = Address32(page);
    firstFree_ = Address32(page);
}

void CollectorSizeClass::UnlinkFreePage(CollectorPage* page) {
    if (page->prevFree) {
        PageAt(page->prevFree)->nextFree = page->nextFree;
    } else {
        firstFree_ = page->nextFree;
    }
    if (page->nextFree) PageAt(page->nextFree)->prevFree = page->prevFree;
    page->prevFree = page->nextFree = 0;
}

bool CollectorSizeClass::AddPage() {
    // The page first: taking it may run a marking step or a whole sweep, which changes
    // this class's lists.
    void* memory = collector_->AllocPages(1, GarbageCollector::kSmallPage, true);
    if (!memory) return false;
    uint32_t bitmap = TakeBitmap();
    if (!bitmap) {
        collector_->FreeCollectorPages(memory, 1);
        return false;
    }
    auto* page = static_cast<CollectorPage*>(memory);
    page->collector = collector_;
    page->firstObject = Address32(page) + kPageSize - perPage_ * size_;
    page->bump = page->firstObject;
    page->freeList = 0;
    page->bitmap = bitmap;
    page->objectSize = uint16_t(size_);
    // Objects of a new page are all live or free: nothing to sweep before the next collection.
    page->sweptEpoch = collector_->sweepEpoch_;
    page->classIndex = index_;
    page->nextPage = 0;
    page->prevPage = lastPage_;
    if (lastPage_) {
        PageAt(lastPage_)->nextPage = Address32(page);
    } else {
        firstPage_ = Address32(page);
    }
    lastPage_ = Address32(page);
    PushFreePage(page);
    capacity_ += perPage_;
    TVX_POISON(reinterpret_cast<void*>(uintptr_t(page->firstObject)), perPage_ * size_);
    return true;
}

void* CollectorSizeClass::Alloc(uint32_t flags) {
    for (;;) {
        // Full pages left from the last collection may have room once swept.
        while (!firstFree_ && sweepCursor_) {
            uint32_t one = 1;
            SweepSome(&one);
        }
        if (!firstFree_ && !AddPage()) return nullptr;
        CollectorPage* page = PageAt(firstFree_);
        if (SweepPending(page) && SweepPage(page)) continue;
        if (!page->freeList && !page->bump) {
            // The lazy sweep found nothing to free here.
            UnlinkFreePage(page);
            continue;
        }
        uint32_t object = page->freeList;
        if (object) {
            page->freeList = LoadWord(object);
            StoreWord(object, 0);
        } else {
            object = page->bump;
            page->bump = object + size_ + size_ <= Address32(page) + kPageSize ? object + size_ : 0;
        }
        uint32_t index = IndexOf(page, object);
        ClearBits(page, index, 0xf);
        if (flags & kCollectFinalize) {
            SetBits(page, index, kFinalize);
            mayFinalize_ = true;
        }
        if (!page->freeList && !page->bump) UnlinkFreePage(page);
        TVX_UNPOISON(reinterpret_cast<void*>(uintptr_t(object)), size_);
        return reinterpret_cast<void*>(uintptr_t(object));
    }
}

void CollectorSizeClass::FreeObject(uintptr_t object) {
    CollectorPage* page = PageOfObject(object);
    ClearBits(page, IndexOf(page, object), 0xf);
    bool hadFree = page->freeList || page->bump;
    ZeroBytes(object, size_);
    StoreWord(object, page->freeList);
    page->freeList = uint32_t(object);
    TVX_POISON(reinterpret_cast<void*>(object), size_);
    if (!hadFree && !OnFreeList(page)) PushFreePage(page);
}

void CollectorSizeClass::ReleasePage(CollectorPage* page) {
    if (sweepCursor_ == Address32(page)) sweepCursor_ = page->nextPage;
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
    if (OnFreeList(page)) UnlinkFreePage(page);
    StoreWord(page->bitmap, spareBitmaps_);
    spareBitmaps_ = page->bitmap;
    capacity_ -= perPage_;
    collector_->FreeCollectorPages(page, 1);
}

bool CollectorSizeClass::SweepPage(CollectorPage* page) {
    uint32_t limit = Limit(page);
    bool anyMarked = false;
    for (uint32_t i = 0; i < limit && !anyMarked; ++i) anyMarked = Nibble(page, i) & kMarked;
    if (!anyMarked) {
        ReleasePage(page);
        return true;
    }
    // Free objects are marked first, so that they are not freed a second time.
    for (uint32_t f = page->freeList; f; f = LoadWord(f)) SetBits(page, IndexOf(page, f), kMarked);
    bool hadFree = page->freeList || page->bump;
    uint32_t object = page->firstObject;
    for (uint32_t i = 0; i < limit; ++i, object += size_) {
        if (Nibble(page, i) & kMarked) continue;
        ClearBits(page, i, 0xf);
        ZeroBytes(object, size_);
        StoreWord(object, page->freeList);
        page->freeList = object;
        TVX_POISON(reinterpret_cast<void*>(uintptr_t(object)), size_);
        collector_->stats_.bytesSwept += size_;
    }
    page->sweptEpoch = collector_->sweepEpoch_;
    if (!hadFree && page->freeList && !OnFreeList(page)) PushFreePage(page);
    return false;
}

bool CollectorSizeClass::SweepSome(uint32_t* budget) {
    while (sweepCursor_ && *budget) {
        CollectorPage* page = PageAt(sweepCursor_);
        sweepCursor_ = page->nextPage;
        if (!SweepPending(page)) continue;
        --*budget;
        SweepPage(page);
    }
    return sweepCursor_ == 0;
}

void CollectorSizeClass::ClearMarks() {
    uint32_t all = UINT32_MAX;
    SweepSome(&all);
    for (uint32_t p = firstPage_; p; p = PageAt(p)->nextPage) {
        uint8_t* bits = Bitmap(PageAt(p));
        for (uint32_t i = 0; i < bitmapSize_; ++i) bits[i] &= uint8_t(kFinalize | kFinalize << 4);
    }
}

// ---------------------------------------------------------------------------------------
// Large objects

class CollectorLargeAllocator : public SystemHeapObject {
public:
    explicit CollectorLargeAllocator(GarbageCollector* collector) : collector_(collector) {}
    ~CollectorLargeAllocator() override {
        while (first_) {
            auto* h = reinterpret_cast<LargeObjectHeader*>(uintptr_t(first_));
            first_ = h->next;
            collector_->FreeCollectorPages(h, h->Pages());
        }
    }

    void* Alloc(size_t size, uint32_t flags) {
        size_t pages = (size + kLargeHeader + kPageSize - 1) / kPageSize;
        if (pages >= (1u << 24)) return nullptr;
        void* memory = collector_->AllocPages(uint32_t(pages), GarbageCollector::kLargeHead, flags & kCollectZero);
        if (!memory) return nullptr;
        auto* h = static_cast<LargeObjectHeader*>(memory);
        h->collector = collector_;
        uint32_t f = 0;
        if (flags & kCollectPointers) f |= kHoldsPointers;
        if (flags & kCollectFinalize) f |= kFinalize;
        h->flagsAndPages = uint32_t(pages) << 8 | f;
        h->next = first_;
        first_ = Address32(h);
        return reinterpret_cast<char*>(h) + kLargeHeader;
    }

    void Free(LargeObjectHeader* h) {
        for (uint32_t* link = &first_; *link; link = &reinterpret_cast<LargeObjectHeader*>(uintptr_t(*link))->next) {
            if (*link == Address32(h)) {
                *link = h->next;
                break;
            }
        }
        Release(h);
    }

    void Release(LargeObjectHeader* h) {
        uint32_t pages = h->Pages();
        if (!collector_->collecting_) {
            collector_->pagesSinceCollection_ -= pages < collector_->pagesSinceCollection_ ? pages : collector_->pagesSinceCollection_;
        }
        collector_->FreeCollectorPages(h, pages);
    }

    uint32_t first_ = 0;

private:
    GarbageCollector* collector_;
};

// ---------------------------------------------------------------------------------------
// The collector

namespace {

// The live collectors, so that an address inside a large object's later pages finds its owner.
constexpr int kMaxLiveCollectors = 64;
std::atomic<GarbageCollector*> gLiveCollectors[kMaxLiveCollectors];
// Slots at and above this were never used: lookups stop there.
std::atomic<int> gLiveSlotsUsed{0};

// False when every slot is taken: a collector that cannot be found from its pages would miss write
// barriers, so it must not be used.
bool RegisterLiveCollector(GarbageCollector* collector, bool live) {
    for (int i = 0; i < kMaxLiveCollectors; ++i) {
        GarbageCollector* expected = live ? nullptr : collector;
        if (gLiveCollectors[i].compare_exchange_strong(expected, live ? collector : nullptr)) {
            int used = gLiveSlotsUsed.load();
            while (live && used < i + 1 && !gLiveSlotsUsed.compare_exchange_weak(used, i + 1)) {
            }
            return true;
        }
    }
    return false;
}

// The first word of an address's page: a collector header, or any other memory's bytes.
TVX_NO_SANITIZE GarbageCollector* PageHeaderWord(uintptr_t address) {
    return *reinterpret_cast<GarbageCollector* const*>(address & ~kPageMask);
}

bool IsLiveCollector(const GarbageCollector* collector) {
    for (int i = 0, n = gLiveSlotsUsed.load(std::memory_order_acquire); i < n; ++i) {
        if (gLiveCollectors[i].load(std::memory_order_acquire) == collector) return true;
    }
    return false;
}

}  // namespace

GarbageCollector* GarbageCollector::CollectorOfInterior(const void* address) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // The page header names the collector on small pages and on a large object's first page; elsewhere
    // the word there is object data, trusted only when it is a live collector that owns the page.
    GarbageCollector* head = PageHeaderWord(a);
    if (head != nullptr && IsLiveCollector(head) && head->PageCodeOf(a) != kNotCollected) return head;
    for (int i = 0, n = gLiveSlotsUsed.load(std::memory_order_acquire); i < n; ++i) {
        GarbageCollector* c = gLiveCollectors[i].load(std::memory_order_acquire);
        if (c != nullptr && c->PageCodeOf(a) != kNotCollected) return c;
    }
    return nullptr;
}

size_t GarbageCollector::LeastReservation() {
    return kPageMapBytes + size_t(kFirstMarkCapacity) * sizeof(MarkEntry) + 2 * kPageSize;
}

GarbageCollector::GarbageCollector(PageHeap* pageHeap) : pageHeap_(pageHeap) {
    for (int c = 0; c < kSizeClasses; ++c) {
        scanned_[c] = new CollectorSizeClass(this, kObjectSizes[c], true, uint8_t(c));
        unscanned_[c] = new CollectorSizeClass(this, kObjectSizes[c], false, uint8_t(kSizeClasses + c));
    }
    large_ = new CollectorLargeAllocator(this);
    for (uint32_t step = 0, c = 0; step <= kLargestSmallObject / 8; ++step) {
        while (kObjectSizes[c] < step * 8) ++c;
        classBySize_[step] = uint8_t(c);
    }
    void* map = ReserveAddressSpace(kPageMapBytes);
    if (map && !CommitPages(map, kPageMapBytes)) {
        ReleaseAddressSpace(map, kPageMapBytes);
        map = nullptr;
    }
    pageMap_ = static_cast<uint8_t*>(map);
    zeroCountTable_ = pageHeap && pageHeap->IsValid() ? static_cast<uint32_t*>(pageHeap->AllocPages(2, true, true)) : nullptr;
    // Under a limit of the address space (ulimit -v) the whole reservation is refused; a smaller stack
    // serves, its overflow rescanned, and leaves the page heap room to grow.
    for (uint32_t entries = kMarkStackEntries; entries >= kFirstMarkCapacity && !markStack_;
         entries = entries == kMarkStackEntries ? kLimitedMarkStackEntries : entries / 2) {
        markStack_ = static_cast<MarkEntry*>(ReserveAddressSpace(size_t(entries) * sizeof(MarkEntry)));
        if (markStack_) markReserved_ = entries;
    }
    if (markStack_ && !CommitPages(markStack_, size_t(kFirstMarkCapacity) * sizeof(MarkEntry))) {
        ReleaseAddressSpace(markStack_, size_t(markReserved_) * sizeof(MarkEntry));
        markStack_ = nullptr;
        markReserved_ = 0;
    }
    markCapacity_ = markCommitted_ = markStack_ ? kFirstMarkCapacity : 0;
    reapList_ = static_cast<uint32_t*>(AllocateMemory(kFirstMarkCapacity * sizeof(uint32_t)));
    reapCapacity_ = reapList_ ? kFirstMarkCapacity : 0;
    valid_ = pageMap_ && zeroCountTable_ && markStack_ && reapList_ && large_;
    for (int c = 0; c < kSizeClasses; ++c) valid_ = valid_ && scanned_[c] && unscanned_[c];
    if (valid_) valid_ = RegisterLiveCollector(this, true);
}

GarbageCollector::~GarbageCollector() {
    if (valid_) {
        // Everything dies: the sweep tells the weak references, runs every finalizer
        // and returns every page.
        SetMarking(false);
        markCount_ = 0;
        collecting_ = true;
        ClearMarks();
        Sweep(true, false);
        RegisterLiveCollector(this, false);
    }
    {
        SpinLockHolder hold(rootLock_);
        while (CollectorRoot* r = roots_) {
            roots_ = r->next_;
            r->next_ = r->prev_ = nullptr;
            r->collector_ = nullptr;
        }
    }
    while (CollectorObserver* o = observers_) {
        observers_ = o->next_;
        o->next_ = o->prev_ = nullptr;
        o->collector_ = nullptr;
    }
    while (CollectorWeakRef* w = weakRefs_) {
        weakRefs_ = w->next_;
        w->next_ = w->prev_ = nullptr;
        w->collector_ = nullptr;
    }
    for (int c = 0; c < kSizeClasses; ++c) {
        delete scanned_[c];
        delete unscanned_[c];
    }
    delete large_;
    if (zeroCountTable_) pageHeap_->FreePages(zeroCountTable_);
    if (markStack_) ReleaseAddressSpace(markStack_, size_t(markReserved_) * sizeof(MarkEntry));
    FreeMemory(reapList_);
    DropReadWords();
    if (pageMap_) ReleaseAddressSpace(pageMap_, kPageMapBytes);
}

void GarbageCollector::SetPageCode(uintptr_t address, uint8_t code) {
    uintptr_t page = address >> 12;
    uint8_t& byte = pageMap_[page >> 2];
    int shift = int(page & 3) * 2;
    byte = uint8_t((byte & ~(3 << shift)) | (code << shift));
    if (code) {
        if (!coveredLow_ || address < coveredLow_) coveredLow_ = address & ~kPageMask;
        if ((address & ~kPageMask) + kPageSize > coveredHigh_) coveredHigh_ = (address & ~kPageMask) + kPageSize;
    }
}

void* GarbageCollector::AllocPages(uint32_t pages, uint8_t code, bool zero) {
    if (!collecting_) {
        if (sweeping_) {
            SweepStep(kStepMilliseconds);
        } else if (!marking_) {
            PageHeap::Counts c = pageHeap_->GetCounts();
            // Marking starts once the pages taken since the last collection match those held before
            // (the heap doubled, as Lua paces its collector), and only when the page heap runs short.
            if (pagesSinceCollection_ >= pagesInUse_ / 2 &&
                uint64_t(c.committedPages() - c.pagesInUse) * 10 < c.committedPages()) {
                StartIncrementalMark();
            }
        } else {
            IncrementalMarkStep(kStepMilliseconds);
        }
    }
    void* first = pageHeap_->AllocPages(pages, false, zero);
    if (!first && !collecting_) {
        if (marking_) FinishCollection();
        first = pageHeap_->AllocPages(pages, false, zero);
    }
    if (!first) {
        uint32_t committed = pageHeap_->GetCounts().committedPages();
        uint32_t grow = committed / 4 + pages;
        if (pages >= 4096) {
            grow = pages;
        } else if (grow > 4096) {
            grow = 4096;
        }
        if (!pageHeap_->GrowLocked(grow)) return nullptr;
        first = pageHeap_->AllocPages(pages, false, zero);
        if (!first) return nullptr;
    }
    pagesSinceCollection_ += pages;
    pagesInUse_ += pages;
    uintptr_t base = reinterpret_cast<uintptr_t>(first);
    SetPageCode(base, code);
    if (code == kLargeHead) {
        for (uint32_t i = 1; i < pages; ++i) SetPageCode(base + i * kPageSize, kLargeTail);
    }
    return first;
}

void GarbageCollector::FreeCollectorPages(void* first, uint32_t pages) {
    uintptr_t base = reinterpret_cast<uintptr_t>(first);
    for (uint32_t i = 0; i < pages; ++i) SetPageCode(base + i * kPageSize, kNotCollected);
    pagesInUse_ -= pages < pagesInUse_ ? pages : pagesInUse_;
    pageHeap_->FreePages(first);
}

CollectorSizeClass* GarbageCollector::ClassFor(uint32_t size, uint32_t flags) {
    int c = size <= 128 ? int(size / 8) - 1 : classBySize_[size / 8];
    return (flags & (kCollectPointers | kCollectFinalize)) ? scanned_[c] : unscanned_[c];
}

void* GarbageCollector::Alloc(size_t size, uint32_t flags) {
    // Nothing larger fits below 2 GB; refusing it first also keeps the roundings below from wrapping.
    if (!valid_ || size > kLargestObject) return nullptr;
    if (collectEvery_ != 0 && !collecting_ && --allocationsToCollect_ == 0) [[unlikely]] {
        allocationsToCollect_ = collectEvery_;
        if (--collectionsLeft_ == 0) collectEvery_ = 0;
        // Marking starts at one such allocation and finishes at the next: the code between runs with
        // marking on, so that what only its barriers keep is checked as well as the roots.
        if (marking_) {
            FinishCollection();
        } else {
            StartIncrementalMark();
        }
    }
    size = size ? (size + 7) & ~size_t(7) : 8;
    if (size > kLargestSmallObject) {
        void* object = large_->Alloc(size, flags);
        if (object && collecting_) LargeHeaderOf(reinterpret_cast<uintptr_t>(object))->SetFlags(
            (LargeHeaderOf(reinterpret_cast<uintptr_t>(object))->Flags() | kMarked) & ~kQueued);
        return object;
    }
    CollectorSizeClass* sizeClass = ClassFor(uint32_t(size), flags);
    void* object = sizeClass->Alloc(flags);
    if (object && collecting_) {
        CollectorPage* page = PageOfObject(reinterpret_cast<uintptr_t>(object));
        CollectorSizeClass::SetBits(page, sizeClass->IndexOf(page, reinterpret_cast<uintptr_t>(object)), kMarked);
    }
    return object;
}

void* GarbageCollector::AllocObjectBeside(size_t size, const void* neighbour, size_t extra) {
    return CollectorOf(neighbour)->AllocObject(size, extra);
}

void GarbageCollector::Free(void* object) {
    if (!object) return;
    uintptr_t o = reinterpret_cast<uintptr_t>(object);
    uint8_t code = PageCodeOf(o);
    if (code == kSmallPage) {
        CollectorPage* page = PageOfObject(o);
        CollectorSizeClass* sizeClass = ClassOfPage(page);
        // The caller ran the destructor: never again, whatever happens to the memory.
        CollectorSizeClass::ClearBits(page, sizeClass->IndexOf(page, o), kFinalize);
        if (collecting_) return;
        if (marking_ && !IsMarked(object) && !IsWhite(object)) RemoveFromMarkStack(object);
        sizeClass->FreeObject(o);
    } else if (code == kLargeHead && (o & kPageMask) == kLargeHeader) {
        LargeObjectHeader* h = LargeHeaderOf(o);
        h->SetFlags(h->Flags() & ~kFinalize);
        if (collecting_) return;
        if (marking_ && (h->Flags() & kInPieces || (!IsMarked(object) && !IsWhite(object)))) RemoveFromMarkStack(object);
        large_->Free(h);
    }
}

void GarbageCollector::FreeObject(void* object) {
    if (object) CollectorOf(object)->Free(object);
}

void* GarbageCollector::FindObjectStart(const void* address) const {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    switch (PageCodeOf(a)) {
        case kSmallPage: {
            const CollectorPage* page = PageOfObject(a);
            if (a < page->firstObject) return const_cast<void*>(address);
            uint32_t index = uint32_t(((a - page->firstObject) * ((uint64_t(1) << 32) / page->objectSize + 1)) >> 32);
            return reinterpret_cast<void*>(uintptr_t(page->firstObject) + index * page->objectSize);
        }
        case kLargeTail: {
            uintptr_t page = a & ~kPageMask;
            while (PageCodeOf(page) == kLargeTail) page -= kPageSize;
            return reinterpret_cast<void*>(page + kLargeHeader);
        }
        case kLargeHead:
            return reinterpret_cast<void*>((a & ~kPageMask) + kLargeHeader);
        default:
            return const_cast<void*>(address);
    }
}

CollectorSizeClass* GarbageCollector::ClassOfPage(const CollectorPage* page) const {
    return page->classIndex < kSizeClasses ? scanned_[page->classIndex] : unscanned_[page->classIndex - kSizeClasses];
}

bool GarbageCollector::IsMarked(const void* object) const {
    uintptr_t o = reinterpret_cast<uintptr_t>(object);
    switch (PageCodeOf(o)) {
        case kSmallPage: {
            const CollectorPage* page = PageOfObject(o);
            if (o < page->firstObject) return false;
            const CollectorSizeClass* c = ClassOfPage(page);
            return CollectorSizeClass::Nibble(page, c->IndexOf(page, o)) & kMarked;
        }
        case kLargeHead:
            return LargeHeaderOf(o)->Flags() & kMarked;
        default:
            return false;
    }
}

bool GarbageCollector::IsWhite(const void* address) const {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    switch (PageCodeOf(a)) {
        case kSmallPage: {
            const CollectorPage* page = PageOfObject(a);
            if (a < page->firstObject) return false;
            const CollectorSizeClass* c = ClassOfPage(page);
            uint32_t index = c->IndexOf(page, a);
            return page->firstObject + index * c->Size() == a &&
                   !(CollectorSizeClass::Nibble(page, index) & (kMarked | kQueued));
        }
        case kLargeHead:
            return (a & kPageMask) == kLargeHeader && !(LargeHeaderOf(a)->Flags() & (kMarked | kQueued));
        default:
            return false;
    }
}

size_t GarbageCollector::ObjectSize(const void* object) const {
    uintptr_t o = reinterpret_cast<uintptr_t>(object);
    switch (PageCodeOf(o)) {
        case kSmallPage:
            return PageOfObject(o)->objectSize;
        case kLargeHead:
            return size_t(LargeHeaderOf(o)->Pages()) * kPageSize - kLargeHeader;
        default:
            return 0;
    }
}

// ---- reference counts ----

void RefCountedObject::Release() {
    if (countWord_ & kSticky) return;
    if ((countWord_ & kCountMask) == 0) return;  // unbalanced release: keep the object
    --countWord_;
    if ((countWord_ & kCountMask) == 0 && !(countWord_ & kInZeroCountTable)) {
        Collector()->AddToZeroCountTable(this);
    }
}

void GarbageCollector::AddToZeroCountTable(RefCountedObject* object) {
    if (collecting_ || !valid_) return;
    if (zeroCountTop_ == kZeroCountTableSize) {
        // A full table waits in the reap list for the safe point. Outside a reap, a full collection runs
        // only once what waits takes more than a quarter of the pages in use: scripts that drop thousands
        // of objects in one block (removing clips) would otherwise mark the whole heap every 2,048 of them.
        MoveZeroCountsToReapList();
        const uint64_t limit = waitingLimit_ ? waitingLimit_ : uint64_t(pagesInUse_) * kPageSize / 4;
        if (!reaping_ && (zeroCountTop_ != 0 || waitingBytes_ > limit)) {
            Collect();
            // Nothing reached the object itself: the collection has finalized it, and its memory is free.
            if (!IsMarked(object)) return;
        }
        // The reap list could not grow: the object is left to the mark and sweep.
        if (zeroCountTop_ == kZeroCountTableSize) return;
    }
    zeroCountTable_[zeroCountTop_++] = Address32(object);
    object->countWord_ |= RefCountedObject::kInZeroCountTable;
}

void GarbageCollector::MoveZeroCountsToReapList() {
    while (zeroCountTop_) {
        uint32_t entry = zeroCountTable_[zeroCountTop_ - 1];
        if (!entry) {
            --zeroCountTop_;
            continue;
        }
        auto* object = reinterpret_cast<RefCountedObject*>(uintptr_t(entry));
        if (object->RefCount() == 0) {
            if (reapCount_ == reapCapacity_) {
                auto* grown = static_cast<uint32_t*>(AllocateMemory(size_t(reapCapacity_) * 2 * sizeof(uint32_t)));
                // Without room the rest stays in the table for the next round.
                if (!grown) return;
                std::memcpy(grown, reapList_, reapCount_ * sizeof(uint32_t));
                FreeMemory(reapList_);
                reapList_ = grown;
                reapCapacity_ *= 2;
            }
            reapList_[reapCount_++] = entry;
            if (!reaping_) waitingBytes_ += ObjectSize(object);
        } else {
            object->countWord_ &= ~RefCountedObject::kInZeroCountTable;
        }
        zeroCountTable_[--zeroCountTop_] = 0;
    }
}

void GarbageCollector::ReapZeroCountTable() {
    if (reaping_ || !valid_) return;
    reaping_ = true;
    while (zeroCountTop_ || reapCount_) {
        MoveZeroCountsToReapList();
        while (reapCount_) {
            auto* object = reinterpret_cast<RefCountedObject*>(uintptr_t(reapList_[--reapCount_]));
            if (object->RefCount() != 0) {
                object->countWord_ &= ~RefCountedObject::kInZeroCountTable;
                continue;
            }
            for (CollectorObserver* o = observers_; o;) {
                CollectorObserver* next = o->next_;
                o->ObjectReaped(object);
                o = next;
            }
            // Destroyed once: the finalize bit goes before the destructor runs.
            uintptr_t address = reinterpret_cast<uintptr_t>(object);
            if (PageCodeOf(address) == kSmallPage) {
                CollectorPage* page = PageOfObject(address);
                CollectorSizeClass* c = scanned_[page->classIndex % kSizeClasses];
                CollectorSizeClass::ClearBits(page, c->IndexOf(page, address), kFinalize);
            } else if (PageCodeOf(address) == kLargeHead) {
                LargeHeaderOf(address)->SetFlags(LargeHeaderOf(address)->Flags() & ~kFinalize);
            }
            object->~RefCountedObject();
            if (!collecting_) Free(object);
        }
    }
    reaping_ = false;
    waitingBytes_ = 0;
}

// ---- roots, observers, weak references ----

CollectorRoot::CollectorRoot(GarbageCollector* collector) {
    MemoryHeap* heap = ProcessMemoryHeap();
    void* block;
    size_t size;
    if (heap && heap->BlockHolding(this, &block, &size)) {
        start_ = block;
        size_ = size;
    } else {
        // Not from the program's heap: the owner sets the range.
        start_ = this;
        size_ = 0;
    }
    Attach(collector);
}

CollectorRoot::CollectorRoot(GarbageCollector* collector, const void* start, size_t size) : start_(start), size_(size) {
    Attach(collector);
}

void CollectorRoot::Attach(GarbageCollector* collector) {
    collector_ = collector;
    if (!collector) return;
    SpinLockHolder hold(collector->rootLock_);
    next_ = collector->roots_;
    prev_ = nullptr;
    if (next_) next_->prev_ = this;
    collector->roots_ = this;
}

CollectorRoot::~CollectorRoot() { Detach(); }

void CollectorRoot::SetRange(const void* start, size_t size) {
    if (collector_) {
        SpinLockHolder hold(collector_->rootLock_);
        start_ = start;
        size_ = size;
    } else {
        start_ = start;
        size_ = size;
    }
}

void CollectorRoot::Detach() {
    GarbageCollector* collector = collector_;
    if (!collector) return;
    SpinLockHolder hold(collector->rootLock_);
    if (prev_) {
        prev_->next_ = next_;
    } else {
        collector->roots_ = next_;
    }
    if (next_) next_->prev_ = prev_;
    next_ = prev_ = nullptr;
    start_ = nullptr;
    size_ = 0;
    collector_ = nullptr;
}

CollectorObserver::CollectorObserver(GarbageCollector* collector) : collector_(collector) {
    if (!collector) return;
    next_ = collector->observers_;
    if (next_) next_->prev_ = this;
    collector->observers_ = this;
}

CollectorObserver::~CollectorObserver() { Detach(); }

void CollectorObserver::Detach() {
    if (!collector_) return;
    if (prev_) {
        prev_->next_ = next_;
    } else {
        collector_->observers_ = next_;
    }
    if (next_) next_->prev_ = prev_;
    next_ = prev_ = nullptr;
    collector_ = nullptr;
}

CollectorWeakRef::CollectorWeakRef(GarbageCollector* collector, void* target) : collector_(collector) {
    SetTarget(target);
    if (!collector) return;
    next_ = collector->weakRefs_;
    if (next_) next_->prev_ = this;
    collector->weakRefs_ = this;
}

CollectorWeakRef::~CollectorWeakRef() {
    if (!collector_) return;
    if (prev_) {
        prev_->next_ = next_;
    } else {
        collector_->weakRefs_ = next_;
    }
    if (next_) next_->prev_ = prev_;
}

// ---- collected objects ----

void* CollectedObject::operator new(size_t size, GarbageCollector* collector) noexcept {
    return collector ? collector->AllocObject(size, 0) : nullptr;
}
void* CollectedObject::operator new(size_t size, GarbageCollector* collector, size_t extra) noexcept {
    return collector ? collector->AllocObject(size, extra) : nullptr;
}
void* CollectedObject::operator new(size_t size, const void* neighbour, size_t extra) noexcept {
    return neighbour ? GarbageCollector::AllocObjectBeside(size, neighbour, extra) : nullptr;
}
void CollectedObject::operator delete(void* p, GarbageCollector*) noexcept { GarbageCollector::FreeObject(p); }
void CollectedObject::operator delete(void* p, GarbageCollector*, size_t) noexcept { GarbageCollector::FreeObject(p); }
void CollectedObject::operator delete(void* p, const void*, size_t) noexcept { GarbageCollector::FreeObject(p); }
void CollectedObject::operator delete(void* p) noexcept { GarbageCollector::FreeObject(p); }

GarbageCollector* CollectedObject::Collector() const { return GarbageCollector::CollectorOf(this); }

// ---------------------------------------------------------------------------------------
// Marking

void GarbageCollector::RecordPause(uint64_t ticks, int kind) {
    if (ticks > stats_.longestPauseTicks) {
        stats_.longestPauseTicks = ticks;
        stats_.longestPauseKind = kind;
    }
}

void GarbageCollector::SetMarkStackLimit(uint32_t entries) {
    markStackLimit_ = entries;
    if (entries && markCapacity_ > entries && markCount_ <= entries) markCapacity_ = entries;
}

bool GarbageCollector::Push(uint32_t address, uint32_t size) {
    if (markCount_ == markCapacity_) {
        uint32_t capacity = markCapacity_ ? markCapacity_ * 2 : kFirstMarkCapacity;
        if (capacity > markReserved_) capacity = markReserved_;
        if (markStackLimit_ && capacity > markStackLimit_) capacity = markStackLimit_;
        if (capacity <= markCapacity_) return false;
        if (capacity > markCommitted_) {
            // The stack grows in place inside its reservation: no copy, and the new pages are only
            // touched as entries reach them, so that no single step pays for the growth.
            uint32_t commit = (capacity + kEntriesPerPage - 1) / kEntriesPerPage * kEntriesPerPage;
            if (!CommitPages(markStack_ + markCommitted_, size_t(commit - markCommitted_) * sizeof(MarkEntry))) {
                return false;
            }
            markCommitted_ = commit;
        }
        markCapacity_ = capacity;
    }
    markStack_[markCount_++] = MarkEntry{address, size};
    return true;
}

void GarbageCollector::RemoveFromMarkStack(const void* object) {
    // A large object may wait as several pieces, each starting inside it.
    uint32_t a = Address32(object);
    uint32_t end = a + uint32_t(ObjectSize(object));
    for (uint32_t i = 0; i < markCount_; ++i) {
        if (markStack_[i].address >= a && markStack_[i].address < end) markStack_[i] = MarkEntry{0, 0};
    }
}

// A word of scanned memory: when it names an unmarked object's start (low three bits
// being a value tag), the object turns grey, or black at once when it holds no pointers.
void GarbageCollector::MarkWord(uint32_t word) {
    uintptr_t c = word & ~7u;
    switch (PageCodeOf(c)) {
        case kSmallPage: {
            CollectorPage* page = PageOfObject(c);
            if (c < page->firstObject) return;
            CollectorSizeClass* sizeClass = ClassOfPage(page);
            uint32_t index = sizeClass->IndexOf(page, c);
            if (page->firstObject + index * sizeClass->Size() != c) return;
            if (CollectorSizeClass::Nibble(page, index) & (kMarked | kQueued)) return;
            if (!sizeClass->Scanned()) {
                CollectorSizeClass::SetBits(page, index, kMarked);
            } else if (Push(uint32_t(c), sizeClass->Size())) {
                CollectorSizeClass::SetBits(page, index, kQueued);
            } else {
                // No room on the mark stack: black but unscanned; the overflow rescan
                // scans every black object again before anything is swept.
                CollectorSizeClass::SetBits(page, index, kMarked);
                markOverflow_ = true;
                ++stats_.markStackOverflows;
            }
            return;
        }
        case kLargeHead: {
            if ((c & kPageMask) != kLargeHeader) return;
            LargeObjectHeader* h = LargeHeaderOf(c);
            uint32_t f = h->Flags();
            if (f & (kMarked | kQueued)) return;
            if (!(f & kHoldsPointers)) {
                h->SetFlags(f | kMarked);
            } else if (Push(uint32_t(c), h->Pages() * uint32_t(kPageSize) - kLargeHeader)) {
                h->SetFlags(f | kQueued);
            } else {
                h->SetFlags(f | kMarked);
                markOverflow_ = true;
                ++stats_.markStackOverflows;
            }
            return;
        }
        default:
            return;
    }
}

// Reads every aligned word of a range: object memory, a root, or the stack (whose other
// frames the sanitizers would call off limits).
TVX_NO_SANITIZE void GarbageCollector::ScanWords(uintptr_t start, size_t size) {
    uintptr_t p = (start + 3) & ~uintptr_t(3);
    uintptr_t end = (start + size) & ~uintptr_t(3);
    uintptr_t low = coveredLow_;
    uintptr_t span = coveredHigh_ - coveredLow_;
#if defined(__SSE2__)
    // Most words name nothing the collector covers: test four at a time and visit only the groups that
    // hold a candidate, in address order as the plain loop does. The unsigned test word - low < span
    // becomes a signed one with both sides' top bits flipped (both bounds lie below 2 GB).
    const __m128i lowWords = _mm_set1_epi32(int32_t(uint32_t(low)));
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i spanWords = _mm_xor_si128(_mm_set1_epi32(int32_t(uint32_t(span))), flip);
    for (; p + 16 <= end; p += 16) {
        __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i offsets = _mm_xor_si128(_mm_sub_epi32(words, lowWords), flip);
        int hits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(offsets, spanWords)));
        while (hits) {
            int lane = __builtin_ctz(unsigned(hits));
            hits &= hits - 1;
            MarkWord(*reinterpret_cast<const uint32_t*>(p + 4 * lane));
        }
    }
#endif
    for (; p < end; p += 4) {
        uint32_t word = *reinterpret_cast<const uint32_t*>(p);
        if (uintptr_t(word) - low < span) MarkWord(word);
    }
}

void GarbageCollector::MarkRange(const void* start, size_t size) {
    stats_.bytesScanned += size;
    ++stats_.rangesScanned;
    uintptr_t s = reinterpret_cast<uintptr_t>(start);
    uint8_t code = PageCodeOf(s);
    // Roots and the stack are scanned again at the final pause, right before the check.
    if (verifyAfterMark_ && marking_ && code != kNotCollected) RecordReadWords(s, size);
    if (code == kSmallPage) {
        CollectorPage* page = PageOfObject(s);
        CollectorSizeClass* c = ClassOfPage(page);
        if (s >= page->firstObject) CollectorSizeClass::SetBits(page, c->IndexOf(page, s), kMarked);
    } else if (code == kLargeHead) {
        LargeObjectHeader* h = LargeHeaderOf(s);
        h->SetFlags((h->Flags() | kMarked) & ~kQueued);
    }
    ScanWords(s, size);
}

TVX_NO_SANITIZE void GarbageCollector::RecordReadWords(uintptr_t start, size_t size) {
    if (readWordsLost_) return;
    for (uintptr_t p = (start + 3) & ~uintptr_t(3); p + 4 <= start + size; p += 4) {
        uint32_t word = LoadWord(p);
        // Below a page, or above the 2 GB where collected objects live, a word names no object ever.
        if (word < kPageSize || word >= 0x80000000u) continue;
        if (readCount_ == readCapacity_) {
            uint32_t capacity = readCapacity_ ? readCapacity_ * 2 : 4096;
            auto* grown = static_cast<uint64_t*>(AllocateMemory(size_t(capacity) * sizeof(uint64_t)));
            if (grown == nullptr) {
                readWordsLost_ = true;
                return;
            }
            if (readCount_) std::memcpy(grown, readWords_, size_t(readCount_) * sizeof(uint64_t));
            FreeMemory(readWords_);
            readWords_ = grown;
            readCapacity_ = capacity;
        }
        readWords_[readCount_++] = uint64_t(p) << 32 | word;
    }
}

bool GarbageCollector::WasReadAs(uintptr_t address, uint32_t word) const {
    return !readWordsLost_ && std::binary_search(readWords_, readWords_ + readCount_, uint64_t(address) << 32 | word);
}

void GarbageCollector::DropReadWords() {
    FreeMemory(readWords_);
    readWords_ = nullptr;
    readCount_ = readCapacity_ = 0;
    readWordsLost_ = false;
}

void GarbageCollector::Drain() {
    while (markCount_) {
        MarkEntry e = markStack_[--markCount_];
        if (e.address) MarkRange(reinterpret_cast<void*>(uintptr_t(e.address)), e.size);
    }
}

void GarbageCollector::RescanAfterOverflow() {
    while (markOverflow_) {
        markOverflow_ = false;
        for (CollectorSizeClass* c : scanned_) {
            for (uint32_t p = c->FirstPage(); p; p = PageAt(p)->nextPage) {
                CollectorPage* page = PageAt(p);
                uint32_t limit = c->Limit(page);
                for (uint32_t i = 0; i < limit; ++i) {
                    if (CollectorSizeClass::Nibble(page, i) & kMarked) {
                        ScanWords(page->firstObject + i * c->Size(), c->Size());
                        Drain();
                    }
                }
            }
        }
        for (uint32_t o = large_->first_; o; o = reinterpret_cast<LargeObjectHeader*>(uintptr_t(o))->next) {
            auto* h = reinterpret_cast<LargeObjectHeader*>(uintptr_t(o));
            if ((h->Flags() & (kMarked | kHoldsPointers)) == (kMarked | kHoldsPointers)) {
                ScanWords(o + kLargeHeader, h->Pages() * kPageSize - kLargeHeader);
                Drain();
            }
        }
    }
}

void GarbageCollector::ScanRoots() {
    SpinLockHolder hold(rootLock_);
    for (CollectorRoot* r = roots_; r; r = r->next_) {
        if (size_t size = r->size_ != 0 ? r->ScannedSize() : 0) MarkRange(r->start_, size);
    }
}

void GarbageCollector::ScanStack() {
    if (!scanStack_) return;
    // Callee-saved registers may hold the only reference to an object: spill them into
    // this frame, which the scan covers.
    jmp_buf registers;
    setjmp(registers);
    __builtin_unwind_init();
    ScanStackFrom(reinterpret_cast<uintptr_t>(&registers));
    asm volatile("" : : "r"(&registers) : "memory");
    Drain();
}

TVX_NO_SANITIZE void GarbageCollector::ScanStackFrom(uintptr_t caller) {
    volatile uintptr_t here = caller;
    uintptr_t position = reinterpret_cast<uintptr_t>(&here) & ~uintptr_t(3);
    uintptr_t low, high;
    if (!CurrentStackBounds(&low, &high) || position < low || position >= high) return;
    if (!lowestStack_ || position < lowestStack_) lowestStack_ = position;
    MarkRange(reinterpret_cast<void*>(position), high - position);
}

void GarbageCollector::MarkRoots() {
    ScanRoots();
    ScanStack();
    Drain();
    RescanAfterOverflow();
}

void GarbageCollector::ClearMarks() {
    // Sweeping reads the marks of the last collection: it ends before they are cleared.
    FinishSweep();
    for (CollectorSizeClass* c : scanned_) c->ClearMarks();
    for (CollectorSizeClass* c : unscanned_) c->ClearMarks();
    for (uint32_t o = large_->first_; o; o = reinterpret_cast<LargeObjectHeader*>(uintptr_t(o))->next) {
        auto* h = reinterpret_cast<LargeObjectHeader*>(uintptr_t(o));
        h->SetFlags(h->Flags() & ~(kMarked | kQueued | kInPieces));
    }
}

void GarbageCollector::QueueForMarking(void* object) {
    uintptr_t o = reinterpret_cast<uintptr_t>(object);
    if (!IsWhite(object)) return;
    MarkWord(uint32_t(o));
}

void GarbageCollector::SetMarking(bool on) {
    if (on == marking_) return;
    marking_ = on;
    markingCollectors_.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
}

void GarbageCollector::WriteBarrierAtWhileMarking(const void* slot, const void* value) {
    GarbageCollector* gc = CollectorOfInterior(slot);
    if (gc && gc->marking_) gc->WriteBarrierWhileMarking(gc->FindObjectStart(slot), value);
}

void GarbageCollector::CheckNamedCollector(const void* slot, const GarbageCollector* named) {
    if (named == nullptr) return;
    GarbageCollector* found = CollectorOfInterior(slot);
    // A slot in native memory has no collector to disagree with.
    if (found == nullptr || found == named) return;
    std::fprintf(stderr, "collector: a barrier names collector %p for slot %p, which belongs to %p\n",
                 static_cast<const void*>(named), slot, static_cast<const void*>(found));
    std::abort();
}

// A page header read where no header is (a large object's later pages, or memory no collector owns)
// yields object data taken for a collector.
void GarbageCollector::CheckPageHeader(const void* object, const GarbageCollector* header) {
    GarbageCollector* found = CollectorOfInterior(object);
    if (found == header) return;
    std::fprintf(stderr, "collector: the page header of %p names %p, but the address belongs to %p\n", object,
                 static_cast<const void*>(header), static_cast<const void*>(found));
    std::abort();
}

void GarbageCollector::WriteBarrierWhileMarking(const void* container, const void* value) {
    uintptr_t v = reinterpret_cast<uintptr_t>(value) & ~uintptr_t(7);
    if (!v || v >= (uintptr_t(1) << 32)) return;
    if (IsMarked(container) && IsWhite(reinterpret_cast<void*>(v))) MarkWord(uint32_t(v));
}

void GarbageCollector::StartIncrementalMark() {
    if (!valid_ || marking_ || collecting_) return;
    uint64_t start = PerformanceCounter();
    stackWiped_ = false;
    DropReadWords();
    SetMarking(true);
    markOverflow_ = false;
    ClearMarks();
    ScanRoots();
    uint64_t elapsed = PerformanceCounter() - start;
    stats_.markingTicks += elapsed;
    RecordPause(elapsed, 0);
    // The first step gets what is left of the budget, so that starting stays one step.
    uint64_t budget = uint64_t(kStepMilliseconds) * PerformanceFrequency() / 1000;
    ++stats_.markingSteps;
    if (!markCount_) {
        FinishCollection();
        return;
    }
    MarkFor(elapsed < budget ? budget - elapsed : 0);
}

void GarbageCollector::IncrementalMarkStep(uint32_t milliseconds) {
    if (!marking_ || collecting_) return;
    ++stats_.markingSteps;
    if (!markCount_) {
        FinishCollection();
        return;
    }
    MarkFor(uint64_t(milliseconds) * PerformanceFrequency() / 1000);
    // Stores between steps refill the stack, so a step that drained it ends the cycle: waiting for a step
    // that begins empty could wait for ever while the program runs.
    if (!markCount_) FinishCollection();
}

void GarbageCollector::MarkFor(uint64_t ticks) {
    uint64_t start = PerformanceCounter();
    uint64_t deadline = start + ticks;
    uint64_t now = start;
    uint32_t taken = 0;
    bool limitReached = false;
    // The longest a piece has taken: the step ends when another one might not fit before the deadline.
    uint64_t piece = 0;
    do {
        // The clock is read after about every 16 KB scanned; a large object is scanned a piece at a
        // time, the rest going back on the stack, so that no step runs past its time.
        uint64_t pieceStart = now;
        size_t scanned = 0;
        while (scanned < kMarkPiece && markCount_ && !limitReached) {
            MarkEntry e = markStack_[--markCount_];
            if (!e.address) continue;
            uint32_t size = e.size;
            if (size > kMarkPiece) {
                // Only the first piece starts on the head page; the others start inside the object.
                if (PageCodeOf(e.address) == kLargeHead) {
                    LargeObjectHeader* h = LargeHeaderOf(e.address);
                    h->SetFlags(h->Flags() | kInPieces);
                }
                markStack_[markCount_++] = MarkEntry{e.address + kMarkPiece, size - kMarkPiece};
                size = kMarkPiece;
            }
            MarkRange(reinterpret_cast<void*>(uintptr_t(e.address)), size);
            scanned += size;
            limitReached = stepEntryLimit_ && ++taken >= stepEntryLimit_;
        }
        now = PerformanceCounter();
        if (now - pieceStart > piece) piece = now - pieceStart;
    } while (markCount_ && now + piece < deadline && !limitReached);
    stats_.markingTicks += now - start;
    RecordPause(now - start, 0);
}

void GarbageCollector::FinishCollection() {
    if (!marking_ || collecting_) return;
    uint64_t start = PerformanceCounter();
    ScanRoots();
    ScanStack();
    Drain();
    RescanAfterOverflow();
    if (verifyAfterMark_) VerifyMarks();
    DropReadWords();
    uint64_t marked = PerformanceCounter();
    stats_.markingTicks += marked - start;
    RecordPause(marked - start, 0);
    collecting_ = true;
    Sweep(false, true);
    collecting_ = false;
    SetMarking(false);
    uint64_t end = PerformanceCounter();
    stats_.sweepTicks += end - marked;
    stats_.lastFinalPauseTicks = end - start;
    RecordPause(end - marked, 1);
}

void GarbageCollector::Collect() {
    if (!valid_ || collecting_) return;
    uint64_t start = PerformanceCounter();
    if (marking_) {
        SetMarking(false);
        markCount_ = 0;
    }
    // A whole marking reads and checks in one pause: nothing is made between.
    DropReadWords();
    collecting_ = true;
    markOverflow_ = false;
    ClearMarks();
    MarkRoots();
    if (verifyAfterMark_) VerifyMarks();
    uint64_t marked = PerformanceCounter();
    stats_.markingTicks += marked - start;
    // Destructors that store into live objects pass the barrier as in an incremental sweep.
    SetMarking(true);
    Sweep(false, false);
    collecting_ = false;
    SetMarking(false);
    uint64_t end = PerformanceCounter();
    stats_.sweepTicks += end - marked;
    stats_.lastFinalPauseTicks = end - start;
    RecordPause(end - start, 1);
}

// The high halves of the process's own memory above 4 GB: its image (code, vtables), its native heap, the
// mapped region (large blocks, libraries) and the stack. Zero for memory below 4 GB.
static void NativeHighHalves(const void* heap, const void* mapped, uint32_t (&halves)[4]) {
    int onStack = 0;
    halves[0] = uint32_t(reinterpret_cast<uintptr_t>(&NativeHighHalves) >> 32);
    halves[1] = uint32_t(reinterpret_cast<uintptr_t>(heap) >> 32);
    halves[2] = uint32_t(reinterpret_cast<uintptr_t>(mapped) >> 32);
    halves[3] = uint32_t(reinterpret_cast<uintptr_t>(&onStack) >> 32);
}

// Every object a black object or a root refers to must be black once marking is done.
TVX_NO_SANITIZE void GarbageCollector::VerifyMarks() {
    uint32_t natives[4];
    NativeHighHalves(this, markStack_, natives);
    // A native 64-bit pointer kept in a scanned object (its vtable, a code or buffer pointer) has a low half
    // the marker reads as a word, and that may equal the address of an object that was free, or not yet
    // scanned, when the word was stored: it refers to nothing and passed no barrier. Such a word is 8-byte
    // aligned and followed by the high half of native memory (a region may span a few 4 GB steps).
    auto isNativeHalf = [&natives](uint32_t high) {
        for (uint32_t n : natives) {
            if (n != 0 && high != 0 && high + 1 >= n && high <= n + 1) return true;
        }
        return false;
    };
    if (readCount_) std::sort(readWords_, readWords_ + readCount_);
    auto check = [this, &isNativeHalf](uintptr_t from, uintptr_t start, size_t size) {
        for (uintptr_t p = (start + 3) & ~uintptr_t(3); p + 4 <= start + size; p += 4) {
            if ((p & 7) == 0 && p + 8 <= start + size && isNativeHalf(LoadWord(p + 4))) {
                p += 4;
                continue;
            }
            // Through LoadWord: a stale conservative word may have marked a freed, poisoned object.
            uintptr_t c = LoadWord(p) & ~7u;
            bool isObject = false;
            uint8_t code = PageCodeOf(c);
            if (code == kSmallPage) {
                CollectorPage* page = PageOfObject(c);
                if (c >= page->firstObject) {
                    uint32_t size = page->objectSize;
                    uint32_t index = uint32_t(((c - page->firstObject) * ((uint64_t(1) << 32) / size + 1)) >> 32);
                    isObject = page->firstObject + index * size == c;
                }
            } else if (code == kLargeHead) {
                isObject = (c & kPageMask) == kLargeHeader;
            }
            if (isObject && !IsMarked(reinterpret_cast<void*>(c)) && !WasReadAs(p, LoadWord(p))) {
                ++stats_.verifyFailures;
                std::fprintf(stderr, "collector: %#lx (word at %#lx) refers to unmarked object %#lx\n",
                             static_cast<unsigned long>(from), static_cast<unsigned long>(p),
                             static_cast<unsigned long>(c));
            }
        }
    };
    {
        SpinLockHolder hold(rootLock_);
        for (CollectorRoot* r = roots_; r; r = r->next_) {
            check(reinterpret_cast<uintptr_t>(r), reinterpret_cast<uintptr_t>(r->start_),
                  r->size_ != 0 ? r->ScannedSize() : 0);
        }
    }
    for (CollectorSizeClass* c : scanned_) {
        for (uint32_t p = c->FirstPage(); p; p = PageAt(p)->nextPage) {
            CollectorPage* page = PageAt(p);
            uint32_t limit = c->Limit(page);
            for (uint32_t i = 0; i < limit; ++i) {
                uintptr_t object = page->firstObject + i * c->Size();
                if (CollectorSizeClass::Nibble(page, i) & kMarked) check(object, object, c->Size());
            }
        }
    }
    for (uint32_t o = large_->first_; o; o = reinterpret_cast<LargeObjectHeader*>(uintptr_t(o))->next) {
        auto* h = reinterpret_cast<LargeObjectHeader*>(uintptr_t(o));
        if ((h->Flags() & (kMarked | kHoldsPointers)) == (kMarked | kHoldsPointers)) {
            check(o + kLargeHeader, o + kLargeHeader, h->Pages() * kPageSize - kLargeHeader);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Sweeping

void GarbageCollector::Sweep(bool final, bool lazy) {
    ++stats_.sweeps;
    for (uint32_t i = 0; i < zeroCountTop_; ++i) {
        if (zeroCountTable_[i]) {
            reinterpret_cast<RefCountedObject*>(uintptr_t(zeroCountTable_[i]))->countWord_ &=
                ~RefCountedObject::kInZeroCountTable;
            zeroCountTable_[i] = 0;
        }
    }
    zeroCountTop_ = 0;
    for (uint32_t i = 0; i < reapCount_; ++i) {
        reinterpret_cast<RefCountedObject*>(uintptr_t(reapList_[i]))->countWord_ &= ~RefCountedObject::kInZeroCountTable;
    }
    reapCount_ = 0;
    waitingBytes_ = 0;

    // Weak references hear of their dead targets before any finalizer runs.
    for (CollectorWeakRef* w = weakRefs_; w;) {
        CollectorWeakRef* next = w->next_;
        void* target = w->Target();
        if (target && !IsMarked(target)) {
            w->TargetDied();
            w->SetTarget(nullptr);
        }
        w = next;
    }
    for (CollectorObserver* o = observers_; o;) {
        CollectorObserver* next = o->next_;
        o->BeforeSweep();
        o = next;
    }

    // Finalizers. A destructor may allocate (born marked) or store into live objects.
    for (CollectorSizeClass* c : scanned_) {
        if (!c->MayFinalize()) continue;
        for (uint32_t p = c->FirstPage(); p; p = PageAt(p)->nextPage) {
            CollectorPage* page = PageAt(p);
            uint32_t limit = c->Limit(page);
            for (uint32_t i = 0; i < limit; ++i) {
                if ((CollectorSizeClass::Nibble(page, i) & (kFinalize | kMarked)) != kFinalize) continue;
                CollectorSizeClass::ClearBits(page, i, kFinalize);
                reinterpret_cast<CollectedObject*>(uintptr_t(page->firstObject + i * c->Size()))->~CollectedObject();
            }
        }
    }
    for (uint32_t o = large_->first_; o; o = reinterpret_cast<LargeObjectHeader*>(uintptr_t(o))->next) {
        auto* h = reinterpret_cast<LargeObjectHeader*>(uintptr_t(o));
        if ((h->Flags() & (kFinalize | kMarked)) != kFinalize) continue;
        h->SetFlags(h->Flags() & ~kFinalize);
        reinterpret_cast<CollectedObject*>(uintptr_t(o + kLargeHeader))->~CollectedObject();
    }
    if (!final) {
        Drain();
        RescanAfterOverflow();
    }

    // Every page now waits for its sweep: allocation sweeps the pages it reaches, SweepStep the
    // others, and the next marking cannot start before all are done.
    ++sweepEpoch_;
    for (CollectorSizeClass* c : scanned_) c->StartLazySweep();
    for (CollectorSizeClass* c : unscanned_) c->StartLazySweep();
    sweeping_ = true;
    sweepClass_ = 0;
    if (final || !lazy) FinishSweep();

    for (uint32_t* link = &large_->first_; *link;) {
        auto* h = reinterpret_cast<LargeObjectHeader*>(uintptr_t(*link));
        if (h->Flags() & kMarked) {
            link = &h->next;
            continue;
        }
        *link = h->next;
        stats_.bytesSwept += h->Pages() * kPageSize;
        large_->Release(h);
    }

    SetMarking(false);
    for (CollectorObserver* o = observers_; o;) {
        CollectorObserver* next = o->next_;
        o->AfterSweep();
        o = next;
    }
    pagesSinceCollection_ = 0;
}

void GarbageCollector::SweepStep(uint32_t milliseconds) {
    if (!sweeping_) return;
    uint64_t start = PerformanceCounter();
    uint64_t deadline = start + uint64_t(milliseconds) * PerformanceFrequency() / 1000;
    uint64_t now = start;
    uint64_t piece = 0;
    do {
        uint64_t pieceStart = now;
        CollectorSizeClass* c = sweepClass_ < kSizeClasses ? scanned_[sweepClass_] : unscanned_[sweepClass_ - kSizeClasses];
        uint32_t budget = 64;
        if (c->SweepSome(&budget) && ++sweepClass_ == 2 * kSizeClasses) sweeping_ = false;
        now = PerformanceCounter();
        if (now - pieceStart > piece) piece = now - pieceStart;
    } while (sweeping_ && now + piece < deadline);
    stats_.sweepTicks += now - start;
    RecordPause(now - start, 1);
}

void GarbageCollector::FinishSweep() {
    if (!sweeping_) return;
    for (; sweepClass_ < 2 * kSizeClasses; ++sweepClass_) {
        uint32_t all = UINT32_MAX;
        (sweepClass_ < kSizeClasses ? scanned_[sweepClass_] : unscanned_[sweepClass_ - kSizeClasses])->SweepSome(&all);
    }
    sweeping_ = false;
}

void GarbageCollector::ClearDeadStack() {
    if (stackWiped_ || !lowestStack_) return;
    stackWiped_ = true;
    WipeStack(lowestStack_);
}

TVX_NO_SANITIZE void GarbageCollector::WipeStack(uintptr_t lowest) {
    volatile char here = 0;
    uintptr_t current = reinterpret_cast<uintptr_t>(&here);
    if (lowest >= current || current - lowest > (size_t(64) << 20)) return;
    // The buffer lies in this frame, below every live frame, and reaches down to the
    // lowest address a scan saw; clearing starts at its low end, next to the stack
    // pointer, so that the stack grows page by page if it has to.
    size_t bytes = (current - lowest + 15) & ~size_t(15);
    auto* buffer = static_cast<volatile uint64_t*>(__builtin_alloca(bytes));
    for (size_t i = 0; i < bytes / 8; ++i) buffer[i] = 0;
}

}  // namespace tvx
