// Threads, sleeps and the bounds of a thread's stack.
#pragma once
#include <cstdint>

namespace tvx {

using SystemThreadFunction = void (*)(void* argument);

// An opaque, joinable thread. Zero is no thread.
using SystemThreadHandle = uint64_t;

// Priority: 1 below normal, 2 above normal, anything else the default. Raising the
// priority may be refused by the system; the thread then runs at the default.
// False when no thread could be made.
bool CreateSystemThread(SystemThreadFunction function, void* argument, int priority,
                        SystemThreadHandle* handle, uint64_t* threadId);
void JoinSystemThread(SystemThreadHandle handle);

// Names the calling thread for debuggers and the process's task list (at most 15 characters kept).
void NameCurrentThread(const char* name);

// A sleep of 0 yields the rest of the time slice.
void SleepMilliseconds(uint32_t milliseconds);
void YieldThread();

// Lowest and one-past-highest address of the calling thread's stack.
bool CurrentStackBounds(uintptr_t* low, uintptr_t* high);

}  // namespace tvx
