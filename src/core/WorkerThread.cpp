#include "core/WorkerThread.h"

#include "sys/SystemClock.h"

namespace tvx {

WorkerThread::~WorkerThread() {
    StopAndWait(2000);
    JoinSystemThread(handle_);
}

void WorkerThread::Start(Function function, void* argument, int priority) {
    SystemThreadHandle previous;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A stop asked of an idle record must not end the next run before it begins.
        stopRequested_ = false;
        running_ = true;
        function_ = function;
        argument_ = argument;
        previous = handle_;
        handle_ = 0;
    }
    // The previous run has returned (the record is started again only when idle);
    // collect its thread.
    JoinSystemThread(previous);
    SystemThreadHandle handle = 0;
    uint64_t id = 0;
    if (CreateSystemThread(&WorkerThread::ThreadMain, this, priority, &handle, &id)) {
        std::lock_guard<std::mutex> hold(lock_);
        handle_ = handle;
        threadId_ = id;
    }
}

void WorkerThread::ThreadMain(void* record) {
    auto* self = static_cast<WorkerThread*>(record);
    Function function;
    void* argument;
    {
        std::lock_guard<std::mutex> hold(self->lock_);
        function = self->function_;
        argument = self->argument_;
    }
    function(argument);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->running_ = false;
    self->stopRequested_ = false;
}

bool WorkerThread::IsStopRequested() {
    std::lock_guard<std::mutex> hold(lock_);
    return stopRequested_;
}

bool WorkerThread::IsRunning() {
    std::lock_guard<std::mutex> hold(lock_);
    return running_;
}

bool WorkerThread::StopAndWait(uint32_t timeoutMs) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopRequested_ = true;
    }
    // Real time: a clock a test holds still must not make the wait endless.
    ClockSource& clock = SystemClockSource();
    const uint64_t start = clock.Ticks();
    const uint64_t limit = uint64_t(timeoutMs) * clock.TicksPerSecond() / 1000;
    for (;;) {
        if (!IsRunning()) return true;
        if (clock.Ticks() - start >= limit) return false;
        SleepMilliseconds(20);
    }
}

}  // namespace tvx
