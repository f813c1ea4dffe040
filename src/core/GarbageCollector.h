// The garbage collector: the heap of every object that movie scripts can reach.
//
// How to use it
// -------------
// * A collected type derives from CollectedObject (finalized, not counted) or from
//   RefCountedObject (counted and finalized), keeping that base first, and is made with
//       auto* s = new (collector) MyObject(...);
//   which allocates with AllocObject (zeroed, scanned, finalized). Plain data that holds
//   no pointers and needs no destructor can use collector->Alloc(size, 0).
// * References. The marker is conservative: it scans every 32-bit word of an object
//   allocated with kCollectPointers (AllocObject always sets it), of every root range and
//   of the collector thread's stack. A word keeps an object alive when, with its low three
//   bits cleared, it is the object's start address, so tagged 32-bit values (address | tag)
//   and ordinary pointers (whose high half is zero: every collected object lies below
//   2 GB) are both seen. A pointer into the middle of an object keeps nothing alive. A
//   type therefore "reports" its references by holding them in its own memory; references
//   held in native memory (AllocateMemory blocks, containers) need a CollectorRoot over
//   that memory.
// * Finalizers. An object allocated with kCollectFinalize (AllocObject) has its
//   destructor run exactly once: when the sweep finds it unreachable, when its count falls
//   to zero and the safe point reaps it, or when the collector is destroyed. The
//   destructor runs without freeing; the collector reclaims the memory. `delete obj`
//   destroys and frees at once.
// * Write barrier. While an incremental collection is marking, every store of a pointer
//   to a collected object into a collected object must pass WriteBarrierAt (the slot's
//   address, anywhere in the object) or go through CollectorStore(), which does both.
//   Without it a scanned object could hide an unscanned one from the sweep. The barrier
//   finds the collector and the object from the slot by the interior lookup, never from
//   the slot's page header (a large object's later pages have none).
// * Reference counts. RefCountedObject::AddRef when a counted reference is stored,
//   Release when it is dropped. References on the native stack are not counted: a count
//   that reaches zero only queues the object in the zero-count table, and the object is
//   destroyed at the next safe point, ReapZeroCountTable(), which the interpreter calls
//   when its frame stack is empty.
// * Roots, observers, weak references: CollectorRoot (a native range the marker scans),
//   CollectorObserver (told before and after each sweep and of every reaped object),
//   CollectorWeakRef (cleared and told when its target dies, before any finalizer of that
//   collection runs).
//
// Every collector page starts with the address of its collector, so any collected object
// finds its collector (and through Owner() the player that owns it) from its address.
// All collection work happens on one thread (the user-interface thread); only the root
// list may be changed from other threads.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/PageHeap.h"
#include "core/SpinLock.h"
#include "core/SystemHeapObject.h"

namespace tvx {

class GarbageCollector;
class CollectorSizeClass;
class CollectorLargeAllocator;

// Allocation flags.
enum : uint32_t {
    kCollectZero = 1,      // clear the memory (small objects are always clear)
    kCollectPointers = 2,  // the object holds pointers: it is scanned
    kCollectFinalize = 4,  // run the destructor when the object dies
};

// Base of finalized collected objects that are not counted.
class CollectedObject {
public:
    virtual ~CollectedObject() = default;

    // new (collector) T(...): zeroed, scanned, finalized memory from the collector.
    // Null (and no constructor call) when the collector has no memory left.
    static void* operator new(size_t size, GarbageCollector* collector) noexcept;
    // new (collector, extra) T(...): with extra bytes after the object.
    static void* operator new(size_t size, GarbageCollector* collector, size_t extra) noexcept;
    // new (beside, 0) T(...): from the collector of another collected object.
    static void* operator new(size_t size, const void* neighbour, size_t extra) noexcept;
    static void operator delete(void* p, GarbageCollector*) noexcept;
    static void operator delete(void* p, GarbageCollector*, size_t) noexcept;
    static void operator delete(void* p, const void*, size_t) noexcept;
    // `delete obj`: the destructor has run; the memory goes back to the collector.
    static void operator delete(void* p) noexcept;

    // The collector that holds this object.
    GarbageCollector* Collector() const;
};

// Base of counted collected objects (script objects).
class RefCountedObject : public CollectedObject {
public:
    static constexpr uint32_t kCountMask = 0xffff;
    static constexpr uint32_t kSticky = 1u << 30;
    static constexpr uint32_t kInZeroCountTable = 1u << 31;

    // One more stored reference. At 65535 the count sticks and is no longer kept.
    void AddRef() {
        if (countWord_ & kSticky) return;
        if ((countWord_ & kCountMask) == kCountMask) {
            countWord_ |= kSticky;
        } else {
            ++countWord_;
        }
    }
    // One stored reference fewer; at zero the object waits in the zero-count table for
    // the next safe point.
    void Release();

    uint32_t RefCount() const { return countWord_ & kCountMask; }
    bool IsSticky() const { return countWord_ & kSticky; }
    bool IsInZeroCountTable() const { return countWord_ & kInZeroCountTable; }

private:
    friend class GarbageCollector;
    uint32_t countWord_ = 0;
};

// A native range that the marker scans: the collector finds every collected object that
// the range refers to. Roots may be made and destroyed on any thread.
class CollectorRoot {
public:
    // Over the root object itself: the whole memory block that holds it. The object must
    // come from `new`; elsewhere (stack, static) the range stays empty until SetRange.
    explicit CollectorRoot(GarbageCollector* collector);
    // Over any range.
    CollectorRoot(GarbageCollector* collector, const void* start, size_t size);
    virtual ~CollectorRoot();
    CollectorRoot(const CollectorRoot&) = delete;
    CollectorRoot& operator=(const CollectorRoot&) = delete;

    void SetRange(const void* start, size_t size);
    // Unlinks the root and forgets the collector.
    void Detach();
    const void* RangeStart() const { return start_; }
    size_t RangeSize() const { return size_; }

protected:
    // The part of the range a scan reads, asked at each scan: a root whose live part moves at every
    // step (a stack) tells it here rather than setting its range each time.
    virtual size_t ScannedSize() const { return size_; }

private:
    friend class GarbageCollector;
    void Attach(GarbageCollector* collector);

    GarbageCollector* collector_ = nullptr;
    CollectorRoot* next_ = nullptr;
    CollectorRoot* prev_ = nullptr;
    const void* start_ = nullptr;
    size_t size_ = 0;
};

// Told about collections; all calls come on the collector's thread.
class CollectorObserver {
public:
    explicit CollectorObserver(GarbageCollector* collector);
    virtual ~CollectorObserver();
    CollectorObserver(const CollectorObserver&) = delete;
    CollectorObserver& operator=(const CollectorObserver&) = delete;

    virtual void BeforeSweep() {}
    virtual void AfterSweep() {}
    // A counted object is about to be destroyed at the safe point.
    virtual void ObjectReaped(RefCountedObject* object) { (void)object; }
    void Detach();

private:
    friend class GarbageCollector;
    GarbageCollector* collector_;
    CollectorObserver* next_ = nullptr;
    CollectorObserver* prev_ = nullptr;
};

// A reference that does not keep its target alive. When a collection finds the target
// unreachable, TargetDied() is called and the target becomes null, before any finalizer
// of that collection runs.
class CollectorWeakRef {
public:
    CollectorWeakRef(GarbageCollector* collector, void* target);
    virtual ~CollectorWeakRef();
    CollectorWeakRef(const CollectorWeakRef&) = delete;
    CollectorWeakRef& operator=(const CollectorWeakRef&) = delete;

    virtual void TargetDied() {}
    void SetTarget(void* object) { hiddenTarget_ = ~reinterpret_cast<uintptr_t>(object); }
    void* Target() const { return reinterpret_cast<void*>(~hiddenTarget_); }

private:
    friend class GarbageCollector;
    // Kept inverted, so that a weak reference inside scanned memory never looks like a
    // pointer to the conservative scan.
    uintptr_t hiddenTarget_;
    GarbageCollector* collector_;
    CollectorWeakRef* next_ = nullptr;
    CollectorWeakRef* prev_ = nullptr;
};

class GarbageCollector : public SystemHeapObject {
public:
    static constexpr int kSizeClasses = 40;
    static constexpr uint32_t kLargestSmallObject = 1968;
    // The largest request Alloc can meet: every collected object lies below 2 GB.
    static constexpr size_t kLargestObject = size_t(1) << 31;
    static constexpr uint32_t kZeroCountTableSize = 2048;
    static constexpr uint32_t kStepMilliseconds = 25;

    // Page-map codes.
    enum PageCode : uint8_t { kNotCollected = 0, kSmallPage = 1, kLargeTail = 2, kLargeHead = 3 };

    explicit GarbageCollector(PageHeap* pageHeap);
    // Every object still alive dies: weak references are told, every finalizer runs and
    // every page goes back to the page heap. Roots, observers and weak references still
    // attached are detached.
    ~GarbageCollector() override;
    bool IsValid() const { return valid_; }
    // The address space a collector cannot be made without: its page map, the smallest mark stack and
    // the zero-count table's pages.
    static size_t LeastReservation();

    // The player (or whatever owns the collector): opaque here.
    void SetOwner(void* owner) { owner_ = owner; }
    void* Owner() const { return owner_; }
    PageHeap* GetPageHeap() const { return pageHeap_; }

    // ---- allocation ----
    void* Alloc(size_t size, uint32_t flags);
    void* AllocObject(size_t size, size_t extra) {
        if (extra > kLargestObject) return nullptr;  // size + extra must not wrap
        return Alloc(size + extra, kCollectZero | kCollectPointers | kCollectFinalize);
    }
    static void* AllocObjectBeside(size_t size, const void* neighbour, size_t extra);
    // Releases memory only (the caller ran the destructor). Ignored while collecting.
    void Free(void* object);
    static void FreeObject(void* object);
    // The collector of a collected object, from its start (or any address on the object's first
    // page). Write barriers use CollectorOfInterior instead.
    static GarbageCollector* CollectorOf(const void* object) {
        GarbageCollector* header =
            *reinterpret_cast<GarbageCollector* const*>(reinterpret_cast<uintptr_t>(object) & ~kPageMask);
#if defined(TVX_ASAN)
        CheckPageHeader(object, header);
#endif
        return header;
    }
    // The collector that owns an address anywhere inside one of its objects, or null. Unlike CollectorOf
    // it holds for the later pages of a large object, which carry no collector header.
    static GarbageCollector* CollectorOfInterior(const void* address);

    // ---- queries ----
    bool IsCollectorPage(const void* address) const { return PageCodeOf(reinterpret_cast<uintptr_t>(address)) != 0; }
    // Start of the object holding an interior address (unchanged for non-collector pages).
    void* FindObjectStart(const void* address) const;
    bool IsMarked(const void* object) const;
    bool IsWhite(const void* address) const;
    bool IsMarking() const { return marking_; }
    bool IsCollecting() const { return collecting_; }
    // After an incremental collection the dead objects are freed page by page, as allocation
    // reaches their pages and in steps paced by allocation, rather than all in the final pause.
    bool IsSweeping() const { return sweeping_; }
    // Bytes usable in an object (its size class, or the large object's pages).
    size_t ObjectSize(const void* object) const;

    // ---- reference counts and the safe point ----
    void AddToZeroCountTable(RefCountedObject* object);
    // Destroys every counted object whose count is still zero. Call it only where no
    // native frame holds an uncounted reference that it will use again (the interpreter
    // calls it when it pops its last frame).
    void ReapZeroCountTable();
    // Counted objects waiting for the safe point: the table and what a full table moved on.
    uint32_t ZeroCountEntries() const { return zeroCountTop_ + (reaping_ ? 0 : reapCount_); }
    // Bytes of the objects a full table moved to the reap list outside a reap (see AddToZeroCountTable).
    uint64_t WaitingBytes() const { return waitingBytes_; }

    // ---- collection ----
    void StartIncrementalMark();
    void IncrementalMarkStep(uint32_t milliseconds);
    void FinishCollection();
    // Sweeps pages left from the last collection until none is left or the time is spent.
    void SweepStep(uint32_t milliseconds);
    // Sweeps every page left from the last collection.
    void FinishSweep();
    // A full stop-the-world collection. Never call it from inside a collection.
    void Collect();
    // Keeps a black object from hiding a white one while marking (see above): value has just
    // been stored at slot. A slot outside collected memory needs nothing. A caller that
    // knows its collector names it, and sanitizer builds stop when it is not the slot's.
    static void WriteBarrierAt(const void* slot, const void* value, const GarbageCollector* named = nullptr) {
#if defined(TVX_ASAN)
        CheckNamedCollector(slot, named);
#else
        (void)named;
#endif
        if (value && markingCollectors_.load(std::memory_order_relaxed) != 0) WriteBarrierAtWhileMarking(slot, value);
    }
    void QueueForMarking(void* object);
    // Zeroes the dead part of the stack below the current frame once per collection
    // cycle, so that stale pointers there keep nothing alive. First thing in every frame.
    void ClearDeadStack();

    // ---- statistics ----
    struct Statistics {
        uint64_t bytesScanned = 0;
        uint64_t markingTicks = 0;  // performance-counter ticks
        uint32_t markingSteps = 0;
        uint64_t rangesScanned = 0;
        uint32_t sweeps = 0;
        uint64_t longestPauseTicks = 0;
        int longestPauseKind = 0;  // 0 marking, 1 sweeping
        uint64_t lastFinalPauseTicks = 0;
        uint64_t sweepTicks = 0;
        uint64_t bytesSwept = 0;
        uint32_t markStackOverflows = 0;
        uint32_t verifyFailures = 0;
    };
    const Statistics& Stats() const { return stats_; }
    uint32_t PagesInUse() const { return pagesInUse_; }
    uint32_t PagesSinceLastCollection() const { return pagesSinceCollection_; }

    // ---- checks and knobs for tests and tools ----
    // After marking, check that no marked object refers to an unmarked one; failures are
    // counted in Stats().verifyFailures and printed. After an incremental marking only words
    // changed since the marker read them count: a store that missed the barrier.
    void SetVerifyAfterMark(bool on) { verifyAfterMark_ = on; }
    // Before every n-th allocation (0: never), at most `collections` times, a marking starts, or the
    // one under way finishes and sweeps: tests meet a collection at every point where memory is taken,
    // with marking on between two of them; with SetVerifyAfterMark each finish checks its marks.
    void SetCollectEvery(uint32_t allocations, uint32_t collections = UINT32_MAX) {
        collectEvery_ = collections != 0 ? allocations : 0;
        allocationsToCollect_ = allocations;
        collectionsLeft_ = collections;
    }
    // Caps the mark stack's capacity (0: no cap), to exercise overflow handling.
    void SetMarkStackLimit(uint32_t entries);
    // Caps how many mark-stack entries one incremental step takes (0: only the time
    // budget counts), so that tests can interleave single small steps with mutations.
    void SetStepEntryLimit(uint32_t entries) { stepEntryLimit_ = entries; }
    // Caps the bytes that may wait for the safe point before a full zero-count table runs a full
    // collection (0: a quarter of the pages in use), so that tests can have collections cut in.
    void SetWaitingLimit(uint64_t bytes) { waitingLimit_ = bytes; }
    // Whether conservative scanning of the native stack is done (tests that need exact
    // reachability turn it off).
    void SetScanStack(bool on) { scanStack_ = on; }

private:
    friend class CollectorSizeClass;
    friend class CollectorLargeAllocator;
    friend class CollectorRoot;
    friend class CollectorObserver;
    friend class CollectorWeakRef;

    struct MarkEntry {
        uint32_t address;
        uint32_t size;
    };

    uint8_t PageCodeOf(uintptr_t address) const {
        if (address < coveredLow_ || address >= coveredHigh_) return 0;
        uintptr_t page = address >> 12;
        return (pageMap_[page >> 2] >> ((page & 3) * 2)) & 3;
    }
    void SetPageCode(uintptr_t address, uint8_t code);

    void* AllocPages(uint32_t pages, uint8_t code, bool zero);
    void FreeCollectorPages(void* first, uint32_t pages);
    void WriteBarrierWhileMarking(const void* container, const void* value);
    static void WriteBarrierAtWhileMarking(const void* slot, const void* value);
    static void CheckNamedCollector(const void* slot, const GarbageCollector* named);
    static void CheckPageHeader(const void* object, const GarbageCollector* header);
    void SetMarking(bool on);
    // Collectors now marking, in the whole process: barriers cost one load while none is.
    static inline std::atomic<int> markingCollectors_{0};
    bool Push(uint32_t address, uint32_t size);
    void RemoveFromMarkStack(const void* object);
    // Scans grey objects until none is left or the ticks are spent.
    void MarkFor(uint64_t ticks);
    void MarkRange(const void* start, size_t size);
    void ScanWords(uintptr_t start, size_t size);
    void MarkWord(uint32_t word);
    void Drain();
    void RescanAfterOverflow();
    void ScanRoots();
    void ScanStack();
    void ScanStackFrom(uintptr_t caller);
    void WipeStack(uintptr_t lowest);
    void MarkRoots();
    void ClearMarks();
    // Finalizers run and weak references hear of the dead at once; the pages are swept now only when
    // final (everything dies) or not lazy.
    void Sweep(bool final, bool lazy);
    void VerifyMarks();
    // The words of collected objects as an incremental marking read them, kept while it verifies.
    void RecordReadWords(uintptr_t start, size_t size);
    bool WasReadAs(uintptr_t address, uint32_t word) const;
    void DropReadWords();
    void MoveZeroCountsToReapList();
    void RecordPause(uint64_t ticks, int kind);
    CollectorSizeClass* ClassFor(uint32_t size, uint32_t flags);

    void* owner_ = nullptr;
    Statistics stats_;
    bool stackWiped_ = true;
    uintptr_t lowestStack_ = 0;
    bool marking_ = false;
    bool collecting_ = false;
    bool valid_ = false;
    // Pages whose sweep epoch differs from this one still hold the dead of the last collection.
    uint8_t sweepEpoch_ = 0;
    bool sweeping_ = false;
    int sweepClass_ = 0;  // where SweepStep goes on: scanned classes, then unscanned ones

    MarkEntry* markStack_ = nullptr;
    uint32_t markCount_ = 0;
    uint32_t markCapacity_ = 0;
    uint32_t markCommitted_ = 0;
    uint32_t markReserved_ = 0;  // entries the stack's reservation holds
    bool markOverflow_ = false;

    uint8_t* pageMap_ = nullptr;
    uintptr_t coveredLow_ = 0;
    uintptr_t coveredHigh_ = 0;
    uint32_t pagesInUse_ = 0;

    CollectorSizeClass* scanned_[kSizeClasses] = {};
    CollectorSizeClass* unscanned_[kSizeClasses] = {};
    // The size class a small-object page belongs to: scanned classes first, then unscanned ones.
    CollectorSizeClass* ClassOfPage(const struct CollectorPage* page) const;
    CollectorLargeAllocator* large_ = nullptr;
    uint8_t classBySize_[kLargestSmallObject / 8 + 1] = {};

    PageHeap* pageHeap_;
    uint32_t pagesSinceCollection_ = 0;

    CollectorRoot* roots_ = nullptr;
    SpinLock rootLock_;
    CollectorObserver* observers_ = nullptr;
    CollectorWeakRef* weakRefs_ = nullptr;

    uint32_t* zeroCountTable_ = nullptr;
    uint32_t zeroCountTop_ = 0;
    bool reaping_ = false;
    uint32_t* reapList_ = nullptr;
    uint32_t reapCount_ = 0;
    uint32_t reapCapacity_ = 0;
    uint64_t waitingBytes_ = 0;

    bool verifyAfterMark_ = false;
    // With the verification on, every word of a collected object an incremental marking scanned, as
    // (address << 32 | word), sorted before the check. A word unchanged since the marker read it hides
    // nothing: whatever lives where it points now was made after that read (packed bytes, say, equal to
    // the address of an object made later). When memory for the record ran out, nothing is excused.
    uint64_t* readWords_ = nullptr;
    uint32_t readCount_ = 0;
    uint32_t readCapacity_ = 0;
    bool readWordsLost_ = false;
    uint32_t collectEvery_ = 0;
    uint32_t allocationsToCollect_ = 0;
    uint32_t collectionsLeft_ = 0;
    uint32_t markStackLimit_ = 0;
    uint32_t stepEntryLimit_ = 0;
    uint64_t waitingLimit_ = 0;
    bool scanStack_ = true;
};

// Stores a pointer to a collected object into a slot of a collected object, passing the
// write barrier. container is the start of the object that holds the slot.
template <class T>
inline void CollectorStore(const void* container, T*& slot, T* value) {
    (void)container;
    slot = value;
    GarbageCollector::WriteBarrierAt(&slot, value);
}

}  // namespace tvx
