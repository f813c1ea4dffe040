#include "core/MemoryHeap.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/Sanitizer.h"

namespace tvx {

namespace {

constexpr uint16_t kClassSizes[MemoryHeap::kSizeClasses] = {
    4,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112, 120, 128, 144, 160, 176, 184,
    192, 200, 208, 224, 232, 248, 264, 288, 312, 336, 368, 400, 448, 504, 576, 672, 808, 1016, 1352, 2032};

// Class numbers by (size + 7) / 8 for every small size: the smallest class that holds
// the size (above 128 bytes, the size rounded up to 8).
struct ClassTable {
    uint8_t entry[MemoryHeap::kLargestSmallBlock / 8 + 1] = {};
    constexpr ClassTable() {
        int c = 1;
        for (uint32_t step = 1; step <= MemoryHeap::kLargestSmallBlock / 8; ++step) {
            while (kClassSizes[c] < step * 8) ++c;
            entry[step] = uint8_t(c);
        }
    }
};
constexpr ClassTable kClassTable;

// 2^32 / size + 1 per class: offset * reciprocal >> 32 == offset / size within a page.
struct ReciprocalTable {
    uint64_t entry[MemoryHeap::kSizeClasses] = {};
    constexpr ReciprocalTable() {
        for (int c = 0; c < MemoryHeap::kSizeClasses; ++c) entry[c] = (uint64_t(1) << 32) / kClassSizes[c] + 1;
    }
};
constexpr ReciprocalTable kReciprocals;

// The process heap's ownership table and first class number, for the free path: both are
// written before the table is published and stay fixed while the heap lives.
std::atomic<PageHeap::OwnershipTable> gOwnership{nullptr};
uint32_t gFirstClassNumber = 0;

std::atomic<PageHeap*> gPageHeap{nullptr};
std::atomic<MemoryHeap*> gMemoryHeap{nullptr};
SpinLock gCreateLock;

MemoryHeap* Heap() {
    MemoryHeap* heap = gMemoryHeap.load(std::memory_order_acquire);
    return heap ? heap : CreateMemoryHeap();
}

}  // namespace

int MemoryHeap::SizeClassFor(size_t size) {
#if defined(TVX_ASAN)
    // Two 4-byte blocks share one 8-byte granule of AddressSanitizer's shadow, which
    // cannot mark half of it free: the smallest blocks take 8 bytes in that build.
    if (size <= 4) return 1;
#else
    if (size <= 4) return 0;
#endif
    return kClassTable.entry[(size + 7) / 8];
}

uint32_t MemoryHeap::ClassBlockSize(int sizeClass) { return kClassSizes[sizeClass]; }

MemoryHeap::MemoryHeap(PageHeap* pageHeap) : pageHeap_(pageHeap) {
    valid_ = pageHeap && pageHeap->IsValid();
    SizeClassAllocator* all[kSizeClasses];
    for (int c = 0; c < kSizeClasses; ++c) {
        classes_[c] = new LockedSizeClassAllocator(pageHeap, kClassSizes[c], false);
        if (!classes_[c]) valid_ = false;
        all[c] = classes_[c];
    }
    // Consecutive numbers let a page name its class by a subtraction.
    if (valid_ && SizeClassAllocator::RegisterRun(all, kSizeClasses)) {
        firstClassNumber_ = classes_[0]->Number();
    } else {
        valid_ = false;
    }
}

MemoryHeap::~MemoryHeap() {
    for (LockedSizeClassAllocator*& c : classes_) {
        delete c;
        c = nullptr;
    }
}

void* MemoryHeap::Alloc(size_t size) {
    if (size <= kLargestSmallBlock) return classes_[SizeClassFor(size)]->Alloc();
    if (size > size_t(0x80000000u)) return nullptr;
    return pageHeap_->AllocPages(uint32_t((size + kPageSize - 1) / kPageSize), true, false);
}

void MemoryHeap::Free(void* block) {
    if (!block) return;
    if ((reinterpret_cast<uintptr_t>(block) & kPageMask) == 0) {
        pageHeap_->FreePages(block);
        return;
    }
    SizeClassAllocator* owner = SizeClassAllocator::FromNumber(SizeClassAllocator::PageOf(block)->owner);
    if (owner) static_cast<LockedSizeClassAllocator*>(owner)->Free(block);
}

size_t MemoryHeap::UsableSize(const void* block) const {
    uintptr_t p = reinterpret_cast<uintptr_t>(block);
    if ((p & kPageMask) == 0) return size_t(pageHeap_->RunPages(const_cast<void*>(block))) * kPageSize;
    uintptr_t start = reinterpret_cast<uintptr_t>(SizeClassAllocator::BlockStart(block));
    return start + SizeClassAllocator::PageOf(block)->blockSize - p;
}

bool MemoryHeap::BlockHolding(const void* address, void** start, size_t* size) const {
    if (!pageHeap_->OwnsAddress(address)) return false;
    uintptr_t first;
    uint32_t pages;
    if (!pageHeap_->RunHolding(address, &first, &pages)) return false;
    if (pages == 1 && (reinterpret_cast<uintptr_t>(address) & kPageMask)) {
        // A page of a size class names its owner; a one-page large block holds user data
        // there, which names no class of this heap with a matching block size.
        const SmallBlockPage* page = SizeClassAllocator::PageOf(address);
        SizeClassAllocator* owner = SizeClassAllocator::FromNumber(page->owner);
        if (owner && owner->BlockSize() == page->blockSize && page->blockSize) {
            *start = SizeClassAllocator::BlockStart(address);
            *size = page->blockSize;
            return true;
        }
    }
    *start = reinterpret_cast<void*>(first);
    *size = size_t(pages) * kPageSize;
    return true;
}

PageHeap* CreatePageHeap() {
    SpinLockHolder hold(gCreateLock);
    PageHeap* heap = gPageHeap.load(std::memory_order_acquire);
    if (!heap) {
        heap = new PageHeap;
        gPageHeap.store(heap, std::memory_order_release);
    }
    return heap;
}

MemoryHeap* CreateMemoryHeap() {
    PageHeap* pageHeap = CreatePageHeap();
    SpinLockHolder hold(gCreateLock);
    MemoryHeap* heap = gMemoryHeap.load(std::memory_order_acquire);
    if (!heap && pageHeap) {
        heap = new MemoryHeap(pageHeap);
        if (heap && heap->IsValid()) {
            gFirstClassNumber = heap->FirstClassNumber();
            gOwnership.store(pageHeap->Ownership(), std::memory_order_release);
        }
        gMemoryHeap.store(heap, std::memory_order_release);
    }
    return heap;
}

void DestroyMemoryHeap() {
    SpinLockHolder hold(gCreateLock);
    gOwnership.store(nullptr, std::memory_order_release);
    delete gMemoryHeap.exchange(nullptr);
}

void DestroyPageHeap() {
    SpinLockHolder hold(gCreateLock);
    delete gPageHeap.exchange(nullptr);
}

PageHeap* ProcessPageHeap() {
    PageHeap* heap = gPageHeap.load(std::memory_order_acquire);
    return heap ? heap : CreatePageHeap();
}

MemoryHeap* ProcessMemoryHeap() { return Heap(); }

// ---- per-thread caches in front of the process heap ----
//
// Each thread keeps a few free blocks of every size class, so that most allocations and
// frees take no lock; blocks move between a cache and its class in batches, under one
// acquisition of the class's lock. A cached block counts as in use for its page. The
// cached blocks of a class form a list linked through their first words, most recently
// freed first.

namespace {

// A class's cache holds up to about 32 KB of blocks (between 32 and 256 of them), so that a thread working
// through a few hundred small blocks at a time seldom takes the class's lock, while large blocks stay few.
constexpr uint32_t kCacheDepth = 256;
constexpr uint32_t kCacheBytes = 32768;

constexpr uint32_t CacheDepthOf(uint32_t blockSize) {
    uint32_t depth = kCacheBytes / blockSize;
    return depth < 32 ? 32 : depth > kCacheDepth ? kCacheDepth : depth;
}

struct CacheDepths {
    uint16_t depth[MemoryHeap::kSizeClasses];
    constexpr CacheDepths() : depth() {
        for (int c = 0; c < MemoryHeap::kSizeClasses; ++c) depth[c] = uint16_t(CacheDepthOf(kClassSizes[c]));
    }
};
constexpr CacheDepths kCacheDepths;

struct ThreadCache {
    uint32_t head[MemoryHeap::kSizeClasses];  // 0: none cached
    uint32_t count[MemoryHeap::kSizeClasses];
};

// 0 not yet used, 1 in use, 2 the thread is ending: blocks go straight to their class.
thread_local int tCacheState = 0;
thread_local ThreadCache tCache;

inline void* BlockAt(uint32_t address) { return reinterpret_cast<void*>(uintptr_t(address)); }

// Returns all but the first keep blocks of a class's cache (the most recently freed stay).
__attribute__((noinline)) void FlushClass(MemoryHeap* heap, int c, uint32_t keep) {
    uint32_t& n = tCache.count[c];
    if (n <= keep) return;
    uint32_t rest;
    if (keep) {
        uint32_t last = tCache.head[c];
        for (uint32_t i = 1; i < keep; ++i) last = LoadBlockLink(last);
        rest = LoadBlockLink(last);
        StoreBlockLink(last, 0);
    } else {
        rest = tCache.head[c];
        tCache.head[c] = 0;
    }
    n = keep;
    LockedSizeClassAllocator* sizeClass = heap->SizeClass(c);
    sizeClass->Lock();
    while (rest) {
        uint32_t block = rest;
        rest = LoadBlockLink(block);
        TVX_UNPOISON(BlockAt(block), MemoryHeap::ClassBlockSize(c));
        sizeClass->FreeBlock(BlockAt(block));
    }
    sizeClass->Unlock();
}

struct CacheFlusher {
    ~CacheFlusher() {
        MemoryHeap* heap = gMemoryHeap.load(std::memory_order_acquire);
        tCacheState = 2;
        if (!heap) return;
        for (int c = 0; c < MemoryHeap::kSizeClasses; ++c) FlushClass(heap, c, 0);
    }
};
thread_local CacheFlusher tCacheFlusher;

__attribute__((noinline)) bool StartCache() {
    if (tCacheState == 2) return false;
    // Touching the flusher registers its destructor for this thread's end.
    CacheFlusher* volatile flusher = &tCacheFlusher;
    (void)flusher;
    tCacheState = 1;
    return true;
}

inline bool CacheReady() { return tCacheState == 1 || StartCache(); }

// Called with the class's cache empty: one block for the caller, and half the class's depth
// cached, leaving room for as many frees before the next flush.
void* RefillCache(MemoryHeap* heap, int c) {
    LockedSizeClassAllocator* sizeClass = heap->SizeClass(c);
    uint32_t size = MemoryHeap::ClassBlockSize(c);
    uint32_t batch = kCacheDepths.depth[c] / 2u;
    uint32_t head = 0, n = 0;
    sizeClass->Lock();
    void* block = sizeClass->AllocBlock();
    while (block && n < batch) {
        void* more = sizeClass->AllocBlock();
        if (!more) break;
        TVX_POISON(more, size);
        uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(more));
        StoreBlockLink(address, head);
        head = address;
        ++n;
    }
    sizeClass->Unlock();
    tCache.head[c] = head;
    tCache.count[c] = n;
    return block;
}

__attribute__((noinline)) void* AllocateSlow(size_t size) {
    MemoryHeap* heap = Heap();
    if (!heap || !heap->IsValid()) return nullptr;
    if (size <= MemoryHeap::kLargestSmallBlock && CacheReady()) {
        int c = MemoryHeap::SizeClassFor(size);
        // A cache that became ready just now may already hold blocks of the class.
        if (!tCache.head[c]) return RefillCache(heap, c);
        return AllocateMemory(size);
    }
    return heap->Alloc(size);
}

// Caches the block at start when the cache is full (half its blocks go back to the class
// first) or when the address freed lay inside the block.
__attribute__((noinline)) void CacheBlockAt(uint32_t c, uint32_t start) {
    if (tCache.count[c] >= kCacheDepths.depth[c]) {
        FlushClass(gMemoryHeap.load(std::memory_order_relaxed), int(c), kCacheDepths.depth[c] / 2u);
    }
    TVX_POISON(BlockAt(start), kClassSizes[c]);
    StoreBlockLink(start, tCache.head[c]);
    tCache.head[c] = start;
    ++tCache.count[c];
}

// Caches a block of the process heap's classes (any address inside the block); false for
// blocks of other allocators, which share the pages' header layout.
inline bool CacheFree(uintptr_t address) {
    const auto* page = reinterpret_cast<const SmallBlockPage*>(address & ~kPageMask);
    uint32_t c = page->owner - gFirstClassNumber;
    if (c >= uint32_t(MemoryHeap::kSizeClasses)) return false;
    uint32_t size = page->blockSize;
    uint32_t offset = uint32_t(address & kPageMask) - kSmallPageHeader;
    uint32_t start = uint32_t(address & ~kPageMask) + kSmallPageHeader +
                     uint32_t((offset * kReciprocals.entry[c]) >> 32) * size;
#if defined(TVX_ASAN)
    if (TVX_IS_POISONED(BlockAt(start))) {
        // Freed already: this read makes AddressSanitizer report the double free.
        (void)*static_cast<volatile char*>(BlockAt(start));
        std::abort();
    }
#endif
    uint32_t n = tCache.count[c];
    if (start != uint32_t(address) || n >= kCacheDepths.depth[c]) {
        CacheBlockAt(c, start);
        return true;
    }
    // The address itself is cached, not the computed start: the next allocation then waits
    // only for the comparison's prediction, not for the arithmetic.
    TVX_POISON(BlockAt(uint32_t(address)), size);
    StoreBlockLink(uint32_t(address), tCache.head[c]);
    tCache.head[c] = uint32_t(address);
    tCache.count[c] = n + 1;
    return true;
}

__attribute__((noinline)) void FreeSlow(void* block) {
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    if ((address & kPageMask) && CacheReady() && CacheFree(address)) return;
    gMemoryHeap.load(std::memory_order_acquire)->Free(block);
}

}  // namespace

void* AllocateMemory(size_t size) {
    if (size <= MemoryHeap::kLargestSmallBlock) {
        int c = MemoryHeap::SizeClassFor(size);
        uint32_t head = tCache.head[c];
        if (head) {
            tCache.head[c] = LoadBlockLink(head);
            --tCache.count[c];
            TVX_UNPOISON(BlockAt(head), kClassSizes[c]);
            return BlockAt(head);
        }
    }
    return AllocateSlow(size);
}

void FreeMemory(void* block) {
    PageHeap::OwnershipTable ownership = gOwnership.load(std::memory_order_acquire);
    if (!ownership || !PageHeap::OwnsAddressIn(ownership, block)) {
        std::free(block);
        return;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    if ((address & kPageMask) && tCacheState == 1 && CacheFree(address)) return;
    FreeSlow(block);
}

namespace {
constexpr size_t kLargestRequest = size_t(PTRDIFF_MAX);
}  // namespace

void* AllocateAligned(size_t size) {
    // No heap gives more than half the address space (the system heap refuses it too), and refusing it
    // first keeps the roundings below from wrapping.
    if (size > kLargestRequest) return nullptr;
    // The smallest classes are only 4- or 8-byte aligned; the 16-byte class is aligned throughout.
    if (size < kNewAlignment) size = kNewAlignment;
    void* p = nullptr;
    if (size > MemoryHeap::kLargestSmallBlock ||
        MemoryHeap::ClassBlockSize(MemoryHeap::SizeClassFor(size)) % kNewAlignment == 0) {
        // Classes whose size is a multiple of 16 and whole pages are 16-byte aligned throughout.
        p = AllocateMemory(size);
    } else if ((p = AllocateMemory(size + 8))) {
        // Every other block of such a class is off by 8; the block is large enough to
        // start 8 bytes in, and FreeMemory finds the block from any address inside it.
        if (reinterpret_cast<uintptr_t>(p) & 8) p = static_cast<char*>(p) + 8;
    }
    if (!p) p = std::aligned_alloc(kNewAlignment, (size + kNewAlignment - 1) & ~(kNewAlignment - 1));
    return p;
}

}  // namespace tvx

// ---- the global allocation operators ----

namespace {

void* NewOrFail(size_t size) {
    void* p = tvx::AllocateAligned(size);
    if (!p) std::__throw_bad_alloc();
    return p;
}

void* NewAligned(size_t size, std::align_val_t alignment) {
    size_t a = size_t(alignment);
    if (a <= tvx::kNewAlignment) return tvx::AllocateAligned(size);
    if (size > tvx::kLargestRequest || a - 1 > SIZE_MAX - size) return nullptr;
    // Rare over-aligned types come from the system heap; FreeMemory recognises them.
    return std::aligned_alloc(a, (size + a - 1) & ~(a - 1));
}

}  // namespace

void* operator new(size_t size) { return NewOrFail(size); }
void* operator new[](size_t size) { return NewOrFail(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return tvx::AllocateAligned(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return tvx::AllocateAligned(size); }
void* operator new(size_t size, std::align_val_t alignment) {
    void* p = NewAligned(size, alignment);
    if (!p) std::__throw_bad_alloc();
    return p;
}
void* operator new[](size_t size, std::align_val_t alignment) {
    void* p = NewAligned(size, alignment);
    if (!p) std::__throw_bad_alloc();
    return p;
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return NewAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return NewAligned(size, alignment);
}
void operator delete(void* p) noexcept { tvx::FreeMemory(p); }
void operator delete[](void* p) noexcept { tvx::FreeMemory(p); }
void operator delete(void* p, size_t) noexcept { tvx::FreeMemory(p); }
void operator delete[](void* p, size_t) noexcept { tvx::FreeMemory(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { tvx::FreeMemory(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { tvx::FreeMemory(p); }
void operator delete(void* p, std::align_val_t) noexcept { tvx::FreeMemory(p); }
void operator delete[](void* p, std::align_val_t) noexcept { tvx::FreeMemory(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { tvx::FreeMemory(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { tvx::FreeMemory(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { tvx::FreeMemory(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { tvx::FreeMemory(p); }
