// Makes the library's AllocateMemory fail on demand (see Deps.cmake).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

// The next `succeed` allocations work, every later one fails until Reset.
void FailAllocationsAfter(int64_t succeed);
void StopFailingAllocations();
// The largest request since the last reset (through AllocateMemory).
size_t LargestAllocationSince(bool reset);

class AllocationFailureScope {
 public:
  explicit AllocationFailureScope(int64_t succeed) { FailAllocationsAfter(succeed); }
  ~AllocationFailureScope() { StopFailingAllocations(); }
};

}  // namespace tvx
