/*
 * Runs codec work on a single detached worker thread. Start puts a job in the one pending slot and
 * wakes the worker, which runs the routine and marks the job done; Wait blocks on that mark. The
 * slot, the busy flag and each job's done flag are guarded by the helper's mutex, and a second job
 * is refused, not queued.
 */
#include "video/CodecHelperThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "core/MemoryHeap.h"

namespace tvx {
namespace {

std::atomic<int> gForcedCount{0};

struct Helper {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    CodecHelperJob* pending = nullptr;
    bool busy = false;

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return pending != nullptr; });
            CodecHelperJob* job = pending;
            pending = nullptr;
            // The lock is dropped while the routine runs, so another caller's Start can see busy
            // and return false at once.
            lock.unlock();
            job->routine(*job, job->begin, job->end);
            lock.lock();
            job->done = true;
            busy = false;
            // Once busy is clear a new job may be accepted before the previous caller wakes, so
            // several callers can be waiting here; each rechecks its own job.
            finished.notify_all();
        }
    }
};

// Created on first need and never ended: it lives as long as the process, so it is never destroyed under
// the waiting thread.
Helper* gHelper = nullptr;
std::once_flag gHelperOnce;

void StartHelper() {
    void* block = AllocateMemory(sizeof(Helper));
    // call_once does not run again after this return, so every later Start returns false.
    if (!block) return;
    Helper* helper = new (block) Helper();
    std::thread thread([helper] { helper->Loop(); });
    thread.detach();
    gHelper = helper;
}

}  // namespace

int CodecHelperThread::ProcessorCount() {
    const int forced = gForcedCount.load(std::memory_order_relaxed);
    if (forced > 0) return forced;
    static const int count = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : static_cast<int>(n);
    }();
    return count;
}

void CodecHelperThread::SetProcessorCountForTesting(int count) {
    gForcedCount.store(count, std::memory_order_relaxed);
}

bool CodecHelperThread::Start(CodecHelperJob* job) {
    std::call_once(gHelperOnce, StartHelper);
    Helper* helper = gHelper;
    if (!helper) return false;
    std::lock_guard<std::mutex> lock(helper->mutex);
    if (helper->busy) return false;
    helper->busy = true;
    job->done = false;
    helper->pending = job;
    helper->wake.notify_one();
    return true;
}

// Valid only after Start returned true for this job, which also guarantees that gHelper is set.
void CodecHelperThread::Wait(CodecHelperJob* job) {
    Helper* helper = gHelper;
    std::unique_lock<std::mutex> lock(helper->mutex);
    helper->finished.wait(lock, [job] { return job->done; });
}

}  // namespace tvx
