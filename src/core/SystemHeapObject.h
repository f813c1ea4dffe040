// Base of the allocator's and the collector's own records: they live on the system
// heap, so that the program's allocator never allocates its own bookkeeping.
#pragma once
#include <cstddef>

namespace tvx {

class SystemHeapObject {
public:
    virtual ~SystemHeapObject() = default;

    // Null when the system heap is exhausted (the new-expression then yields null).
    static void* operator new(size_t size) noexcept;
    static void* operator new[](size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;
};

// The same heap for plain arrays of records (descriptors, tables).
void* AllocateSystemMemory(size_t size);
void FreeSystemMemory(void* p);

}  // namespace tvx
