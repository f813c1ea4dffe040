#include "AllocationFailure.h"

#include <cstddef>

// Mangled name of tvx::AllocateMemory(size_t); the linker routes the library's calls here.
extern "C" void* __real__ZN3tvx14AllocateMemoryEm(size_t size);

namespace {
int64_t allowed = -1;  // -1: never fail
size_t largest = 0;
}

extern "C" void* __wrap__ZN3tvx14AllocateMemoryEm(size_t size) {
  if (size > largest) largest = size;
  if (allowed == 0) return nullptr;
  if (allowed > 0) --allowed;
  return __real__ZN3tvx14AllocateMemoryEm(size);
}

namespace tvx {
void FailAllocationsAfter(int64_t succeed) { allowed = succeed; }
void StopFailingAllocations() { allowed = -1; }
size_t LargestAllocationSince(bool reset) {
  size_t n = largest;
  if (reset) largest = 0;
  return n;
}
}  // namespace tvx
