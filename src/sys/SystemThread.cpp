#include "sys/SystemThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace tvx {

namespace {

struct ThreadStart {
    SystemThreadFunction function;
    void* argument;
    int priority;
};

void* ThreadTrampoline(void* p) {
    ThreadStart start = *static_cast<ThreadStart*>(p);
    std::free(p);
    // Linux keeps a nice value per thread: below normal is a positive nice value,
    // above normal a negative one (refused without privilege, which is harmless).
    if (start.priority == 1) setpriority(PRIO_PROCESS, gettid(), 5);
    if (start.priority == 2) setpriority(PRIO_PROCESS, gettid(), -5);
    start.function(start.argument);
    return nullptr;
}

}  // namespace

bool CreateSystemThread(SystemThreadFunction function, void* argument, int priority,
                        SystemThreadHandle* handle, uint64_t* threadId) {
    // The system heap, not the program's: the start record crosses threads before the
    // new thread has done anything.
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (!start) return false;
    *start = {function, argument, priority};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadTrampoline, start) != 0) {
        std::free(start);
        return false;
    }
    *handle = uint64_t(thread);
    if (threadId) *threadId = uint64_t(thread);
    return true;
}

void JoinSystemThread(SystemThreadHandle handle) {
    if (handle) pthread_join(pthread_t(handle), nullptr);
}

void SleepMilliseconds(uint32_t milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void YieldThread() { sched_yield(); }

void NameCurrentThread(const char* name) {
    char shortName[16] = {};
    for (size_t i = 0; i < sizeof shortName - 1 && name[i] != 0; ++i) shortName[i] = name[i];
    pthread_setname_np(pthread_self(), shortName);
}

bool CurrentStackBounds(uintptr_t* low, uintptr_t* high) {
    // Reading the attributes of the main thread parses the process's mappings, so
    // the answer is kept per thread.
    thread_local uintptr_t cachedLow = 0, cachedHigh = 0;
    if (!cachedHigh) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
        void* address = nullptr;
        size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &address, &size);
        pthread_attr_destroy(&attr);
        if (rc != 0) return false;
        cachedLow = reinterpret_cast<uintptr_t>(address);
        cachedHigh = cachedLow + size;
    }
    *low = cachedLow;
    *high = cachedHigh;
    return true;
}

}  // namespace tvx
