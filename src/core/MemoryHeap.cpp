// Stand-in until the size-class and page heaps exist: the system heap.
#include "core/MemoryHeap.h"

#include <cstdlib>

namespace tvx {

void* AllocateMemory(size_t size) { return std::malloc(size ? size : 1); }

void FreeMemory(void* block) { std::free(block); }

}  // namespace tvx
