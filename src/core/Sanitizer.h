// Hooks for the sanitizer builds: poisoning of free memory inside the program's own
// heaps, and scans that must stay out of instrumentation.
#pragma once
#include <cstddef>

#if defined(TVX_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define TVX_POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define TVX_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#define TVX_IS_POISONED(address) (__asan_address_is_poisoned(address) != 0)
// Memory the leak checker scans for pointers to system-heap blocks.
#define TVX_REGISTER_ROOT_REGION(address, size) __lsan_register_root_region((address), (size))
#define TVX_UNREGISTER_ROOT_REGION(address, size) __lsan_unregister_root_region((address), (size))
#else
#define TVX_POISON(address, size) ((void)(address), (void)(size))
#define TVX_UNPOISON(address, size) ((void)(address), (void)(size))
#define TVX_IS_POISONED(address) ((void)(address), false)
#define TVX_REGISTER_ROOT_REGION(address, size) ((void)(address), (void)(size))
#define TVX_UNREGISTER_ROOT_REGION(address, size) ((void)(address), (void)(size))
#endif

// Functions that read or write memory the sanitizers consider off limits (free-list
// links inside poisoned blocks, other frames of the stack during a conservative scan).
#define TVX_NO_SANITIZE __attribute__((no_sanitize_address, no_sanitize_thread, noinline))

// Reads and writes of free-list links inside free blocks: unchecked and out of line in the
// sanitizer builds (the blocks are poisoned), plain inline accesses otherwise.
#if defined(TVX_ASAN) || defined(TVX_TSAN)
#define TVX_LINK_ACCESS TVX_NO_SANITIZE inline
#else
#define TVX_LINK_ACCESS inline
#endif
