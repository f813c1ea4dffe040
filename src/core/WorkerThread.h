// A worker thread record with a cooperative stop request.
//
// The worker function polls IsStopRequested() (every 20 ms or so) and returns when it
// is set; the owner calls StopAndWait() to ask and wait.
#pragma once
#include <cstdint>
#include <mutex>

#include "sys/SystemThread.h"

namespace tvx {

class WorkerThread {
public:
    using Function = void (*)(void* argument);

    WorkerThread() = default;
    // Stops the worker, waiting up to 2000 ms; a worker that still runs after that is
    // joined, so that it never outlives the record it reads its flags from.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Priority 1 below normal, 2 above normal, else the default. A failed thread
    // creation leaves the record running with no thread behind it, so that
    // StopAndWait() times out, as the owner expects of a hung worker.
    void Start(Function function, void* argument, int priority);
    bool IsStopRequested();
    bool IsRunning();
    // Requests the stop and polls every 20 ms until the worker has returned (true) or
    // timeoutMs has passed (false). Stop requested stays set on an idle record until the next Start.
    bool StopAndWait(uint32_t timeoutMs);

    uint64_t ThreadId() {
        std::lock_guard<std::mutex> hold(lock_);
        return threadId_;
    }

private:
    static void ThreadMain(void* record);

    bool stopRequested_ = false;
    std::mutex lock_;
    bool running_ = false;
    Function function_ = nullptr;
    void* argument_ = nullptr;
    uint64_t threadId_ = 0;
    SystemThreadHandle handle_ = 0;
};

}  // namespace tvx
