#include "sys/VirtualMemory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace tvx {

namespace {

// Leave the lowest 64 MB to the program's image of non-PIE builds and to the kernel's
// own low mappings.
constexpr uintptr_t kLowSearchStart = 0x4000000;

// Where the next search for a free low range starts; every reservation moves it up.
std::atomic<uintptr_t> gLowSearchCursor{kLowSearchStart};

size_t RoundToGranule(size_t size) { return (size + kReserveGranule - 1) & ~(kReserveGranule - 1); }

void* TryReserveAt(uintptr_t address, size_t size) {
    void* p = mmap(reinterpret_cast<void*>(address), size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (reinterpret_cast<uintptr_t>(p) != address) {
        // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint only.
        munmap(p, size);
        return nullptr;
    }
    return p;
}

void* SearchLow(uintptr_t from, uintptr_t to, size_t size) {
    // Steps of 1 MB keep the search short while still finding gaps between mappings.
    constexpr uintptr_t kStep = 1024 * 1024;
    for (uintptr_t a = from; a + size <= to && a + size > a; a += kStep) {
        if (void* p = TryReserveAt(a, size)) return p;
    }
    return nullptr;
}

}  // namespace

void* ReserveLowAddressSpace(size_t size) {
    size = RoundToGranule(size);
    if (size == 0 || size > kLowMemoryLimit - kLowSearchStart) return nullptr;
    uintptr_t cursor = gLowSearchCursor.load(std::memory_order_relaxed);
    void* p = SearchLow(cursor, kLowMemoryLimit, size);
    // Released ranges below the cursor can be used again.
    if (!p) p = SearchLow(kLowSearchStart, cursor + size, size);
    if (!p) return nullptr;
    uintptr_t end = reinterpret_cast<uintptr_t>(p) + size;
    uintptr_t seen = gLowSearchCursor.load(std::memory_order_relaxed);
    while (seen < end && !gLowSearchCursor.compare_exchange_weak(seen, end, std::memory_order_relaxed)) {
    }
    return p;
}

bool ReserveAddressSpaceAt(void* address, size_t size) {
    size = RoundToGranule(size);
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (a + size < a) return false;
    return TryReserveAt(a, size) != nullptr;
}

void* ReserveAddressSpace(size_t size) {
    void* p = mmap(nullptr, RoundToGranule(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void ReleaseAddressSpace(void* address, size_t size) { munmap(address, RoundToGranule(size)); }

bool CommitPages(void* address, size_t size) {
    return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

bool DecommitPages(void* address, size_t size) {
    // Mapping fresh inaccessible pages over the range drops its memory at once.
    void* p = mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    return p != MAP_FAILED;
}

std::string DescribeRefusedReservation(size_t needed) {
    char text[200];
    const size_t mb = (needed + (1 << 20) - 1) >> 20;
    int n = std::snprintf(text, sizeof text, "cannot reserve %zu %s of address space for the program's memory: ",
                          mb > 1 ? mb : (needed + 1023) >> 10, mb > 1 ? "MB" : "kB");
    rlimit limit{};
    if (n > 0 && getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::snprintf(text + n, sizeof text - size_t(n), "the address space is limited to %llu kB (ulimit -v)",
                      static_cast<unsigned long long>(limit.rlim_cur / 1024));
    } else if (n > 0) {
        std::snprintf(text + n, sizeof text - size_t(n), "the system refused it");
    }
    return text;
}

void AdviseLargePages(void* address, size_t size) {
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    uintptr_t start = (reinterpret_cast<uintptr_t>(address) + kLarge - 1) & ~(kLarge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size) & ~(kLarge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace tvx
