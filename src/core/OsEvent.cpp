/*
 * Keeps a signal in a mutex-guarded flag until one Wait takes it; repeated signals before that
 * merge into one.
 */
#include "core/OsEvent.h"

#include <chrono>

namespace tvx {

void OsEvent::Signal() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        state_ = true;
    }
    signaled_.notify_one();
}

OsEvent::WaitResult OsEvent::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (ms == kInfinite) {
        signaled_.wait(hold, [this] { return state_; });
    } else if (!signaled_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return state_; })) {
        return kTimedOut;
    }
    // Reset while still holding the mutex, so one waiter takes the signal.
    state_ = false;
    return kSignaled;
}

}  // namespace tvx
