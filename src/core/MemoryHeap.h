// Program-wide allocation entry points.
#pragma once
#include <cstddef>

namespace tvx {

// Not zeroed; no size header; null when memory ran out.
void* AllocateMemory(size_t size);
// Null is ignored.
void FreeMemory(void* block);

}  // namespace tvx
