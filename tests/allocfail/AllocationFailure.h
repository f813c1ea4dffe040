// Makes the library's AllocateMemory fail on demand (see Deps.cmake).
#pragma once
#include <cstdint>

namespace tvx {

// The next `succeed` allocations work, every later one fails until Reset.
void FailAllocationsAfter(int64_t succeed);
void StopFailingAllocations();

class AllocationFailureScope {
 public:
  explicit AllocationFailureScope(int64_t succeed) { FailAllocationsAfter(succeed); }
  ~AllocationFailureScope() { StopFailingAllocations(); }
};

}  // namespace tvx
