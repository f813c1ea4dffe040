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

// Class numbers above 128 bytes, indexed by 4064 / (size rounded up to 8): each entry is
// the smallest class that holds every size giving that index.
struct LargeClassTable {
    uint8_t entry[30] = {};
    constexpr LargeClassTable() {
        for (uint32_t index = 2; index < 30; ++index) {
            // The largest size s (a multiple of 8 where one gives this index) with
            // 4064 / s == index.
            uint32_t largest = 4064 / index & ~7u;
            if (largest <= 4064 / (index + 1)) largest = 4064 / index;
            int c = 17;
            while (kClassSizes[c] < largest) ++c;
            entry[index] = uint8_t(c);
        }
    }
};
constexpr LargeClassTable kLargeClasses;

std::atomic<PageHeap*> gPageHeap{nullptr};
std::atomic<MemoryHeap*> gMemoryHeap{nullptr};
SpinLock gCreateLock;

MemoryHeap* Heap() {
    MemoryHeap* heap = gMemoryHeap.load(std::memory_order_acquire);
    return heap ? heap : CreateMemoryHeap();
}

}  // namespace

int MemoryHeap::SizeClassFor(size_t size) {
    if (size <= 4) return 0;
    if (size <= 128) return int((size + 7) / 8);
    uint32_t rounded = uint32_t(size + 7) & ~7u;
    return kLargeClasses.entry[4064 / rounded];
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

void* AllocateMemory(size_t size) {
    MemoryHeap* heap = Heap();
    return heap && heap->IsValid() ? heap->Alloc(size) : nullptr;
}

void FreeMemory(void* block) {
    if (!block) return;
    MemoryHeap* heap = gMemoryHeap.load(std::memory_order_acquire);
    if (!heap || !heap->GetPageHeap()->OwnsAddress(block)) {
        std::free(block);
        return;
    }
    heap->Free(block);
}

void* AllocateAligned(size_t size) {
    void* p = nullptr;
    if (size <= 8 || size > MemoryHeap::kLargestSmallBlock ||
        MemoryHeap::ClassBlockSize(MemoryHeap::SizeClassFor(size)) % kNewAlignment == 0) {
        // Blocks of at most 8 bytes hold nothing aligned beyond 8; classes whose size is
        // a multiple of 16 and whole pages are 16-byte aligned throughout.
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
