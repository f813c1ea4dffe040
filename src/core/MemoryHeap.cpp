#include "core/MemoryHeap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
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

// The process heap's class by allocator number (-1: some other allocator), written
// before the heap is published.
int8_t gProcessClassOfNumber[8192];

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
    for (int c = 0; c < kSizeClasses; ++c) {
        classes_[c] = new LockedSizeClassAllocator(pageHeap, kClassSizes[c]);
        if (!classes_[c] || !classes_[c]->IsValid()) valid_ = false;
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
        std::memset(gProcessClassOfNumber, -1, sizeof gProcessClassOfNumber);
        for (int c = 0; c < MemoryHeap::kSizeClasses; ++c) {
            uint32_t number = heap->SizeClass(c)->Number();
            if (number < sizeof gProcessClassOfNumber) gProcessClassOfNumber[number] = int8_t(c);
        }
        gMemoryHeap.store(heap, std::memory_order_release);
    }
    return heap;
}

void DestroyMemoryHeap() {
    SpinLockHolder hold(gCreateLock);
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
// acquisition of the class's lock. A cached block counts as in use for its page.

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
    uint32_t count[MemoryHeap::kSizeClasses];
    void* blocks[MemoryHeap::kSizeClasses][kCacheDepth];
};

// 0 not yet used, 1 in use, 2 the thread is ending: blocks go straight to their class.
thread_local int tCacheState = 0;
thread_local ThreadCache tCache;

__attribute__((noinline)) void FlushClass(MemoryHeap* heap, int c, uint32_t keep) {
    LockedSizeClassAllocator* sizeClass = heap->SizeClass(c);
    uint32_t& n = tCache.count[c];
    sizeClass->Lock();
    while (n > keep) {
        void* block = tCache.blocks[c][--n];
        TVX_UNPOISON(block, MemoryHeap::ClassBlockSize(c));
        sizeClass->FreeBlock(block);
    }
    sizeClass->Unlock();
}

struct CacheFlusher {
    ~CacheFlusher() {
        MemoryHeap* heap = gMemoryHeap.load(std::memory_order_acquire);
        tCacheState = 2;
        if (!heap) return;
        for (int c = 0; c < MemoryHeap::kSizeClasses; ++c) {
            if (tCache.count[c]) FlushClass(heap, c, 0);
        }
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

__attribute__((noinline)) void* RefillCache(MemoryHeap* heap, int c) {
    uint32_t& n = tCache.count[c];
    LockedSizeClassAllocator* sizeClass = heap->SizeClass(c);
    sizeClass->Lock();
    void* block = sizeClass->AllocBlock();
    // Half the class's depth, leaving room for as many frees before the next flush.
    uint32_t batch = kCacheDepths.depth[c] / 2u;
    while (block && n < batch) {
        void* more = sizeClass->AllocBlock();
        if (!more) break;
        TVX_POISON(more, MemoryHeap::ClassBlockSize(c));
        tCache.blocks[c][n++] = more;
    }
    sizeClass->Unlock();
    return block;
}

inline void* AllocateCached(MemoryHeap* heap, int c) {
    uint32_t& n = tCache.count[c];
    if (!n) return RefillCache(heap, c);
    void* block = tCache.blocks[c][--n];
    TVX_UNPOISON(block, MemoryHeap::ClassBlockSize(c));
    return block;
}

}  // namespace

void* AllocateMemory(size_t size) {
    MemoryHeap* heap = Heap();
    if (!heap || !heap->IsValid()) return nullptr;
    if (size <= MemoryHeap::kLargestSmallBlock && CacheReady()) {
        return AllocateCached(heap, MemoryHeap::SizeClassFor(size));
    }
    return heap->Alloc(size);
}

void FreeMemory(void* block) {
    if (!block) return;
    MemoryHeap* heap = gMemoryHeap.load(std::memory_order_acquire);
    if (!heap || !heap->GetPageHeap()->OwnsAddress(block)) {
        std::free(block);
        return;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    if ((address & kPageMask) && CacheReady()) {
        uintptr_t page = address & ~kPageMask;
        uint32_t number = reinterpret_cast<const SmallBlockPage*>(page)->owner;
        int c = number < sizeof gProcessClassOfNumber ? gProcessClassOfNumber[number] : -1;
        // Only blocks of the process heap's own classes (not of a private pool).
        if (c >= 0) {
            uint32_t size = kClassSizes[c];
            uint32_t offset = uint32_t(address - page) - kSmallPageHeader;
            void* start = reinterpret_cast<void*>(page + kSmallPageHeader +
                                                  uint32_t((offset * kReciprocals.entry[c]) >> 32) * size);
#if defined(TVX_ASAN)
            if (TVX_IS_POISONED(start)) {
                // Freed already: this read makes AddressSanitizer report the double free.
                (void)*static_cast<volatile char*>(start);
                std::abort();
            }
#endif
            uint32_t& n = tCache.count[c];
            uint32_t depth = kCacheDepths.depth[c];
            if (n >= depth) FlushClass(heap, c, depth / 2u);
            TVX_POISON(start, size);
            tCache.blocks[c][n++] = start;
            return;
        }
    }
    heap->Free(block);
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
