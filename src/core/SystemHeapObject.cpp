/*
 * Sends new and delete of derived records to malloc and free, the same heap the two plain
 * functions use.
 */
#include "core/SystemHeapObject.h"

#include <cstdlib>

namespace tvx {

// A zero size asks for one byte, so null means failure only.
void* AllocateSystemMemory(size_t size) { return std::malloc(size ? size : 1); }
void FreeSystemMemory(void* p) { std::free(p); }

void* SystemHeapObject::operator new(size_t size) noexcept { return AllocateSystemMemory(size); }
void* SystemHeapObject::operator new[](size_t size) noexcept { return AllocateSystemMemory(size); }
void SystemHeapObject::operator delete(void* p) noexcept { FreeSystemMemory(p); }
void SystemHeapObject::operator delete[](void* p) noexcept { FreeSystemMemory(p); }

}  // namespace tvx
