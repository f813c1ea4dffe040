/*
 * Runs a callback on a thread of its own at absolute millisecond deadlines. Start stores the
 * settings and launches the thread; Run then waits, fires and picks the next deadline until Stop
 * raises a flag under the lock, wakes the thread and joins it. Times are 32-bit counts that wrap,
 * so they are compared by signed difference.
 */
#include "sys/FrameTimer.h"

#include <chrono>

namespace tvx {

namespace {

class SteadyTimerClock : public FrameTimerClock {
public:
    using Steady = std::chrono::steady_clock;

    uint32_t Now() override {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - origin_).count());
    }

    void WaitUntil(uint32_t deadline, std::unique_lock<std::mutex>& lock, std::condition_variable& wake) override {
        // The deadline as an absolute time: the start of the current millisecond plus the wrap-safe
        // distance, so that the wait ends at the millisecond's edge rather than up to 1 ms late.
        auto sinceOrigin = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - origin_);
        // The signed difference survives the wrap: deadline 5 at count 4294967290 gives 11 ms
        // ahead.
        int32_t ahead = static_cast<int32_t>(deadline - static_cast<uint32_t>(sinceOrigin.count()));
        if (ahead <= 0) return;
        wake.wait_until(lock, origin_ + sinceOrigin + std::chrono::milliseconds(ahead));
    }

    double MillisecondsSince(uint32_t time) {
        auto sinceOrigin = std::chrono::duration<double, std::milli>(Steady::now() - origin_).count();
        // Whole milliseconds are subtracted wrap-safe and the fraction added back: at 1000.75, a
        // time of 998 gives 2.75.
        int32_t back = static_cast<int32_t>(static_cast<uint32_t>(int64_t(sinceOrigin)) - time);
        return back + (sinceOrigin - double(int64_t(sinceOrigin)));
    }

private:
    Steady::time_point origin_ = Steady::now();
};

SteadyTimerClock& TheSteadyClock() {
    static SteadyTimerClock clock;
    return clock;
}

}  // namespace

FrameTimerClock* SystemFrameTimerClock() { return &TheSteadyClock(); }

double SystemTimerMillisecondsSince(uint32_t time) { return TheSteadyClock().MillisecondsSince(time); }

uint32_t FrameTimer::NextDeadline(uint32_t fired, uint32_t period, uint32_t now) {
    uint32_t next = fired + period;
    int32_t behind = static_cast<int32_t>(now - next);
    // With fired 100, period 40 and now 225, next is 140 and behind 85, so the result is 140 + 3 *
    // 40 = 260. The period must not be zero, which Start ensures.
    if (behind < 0) return next;
    // A machine that slept or a callback that blocked: skip what was missed, keep the phase.
    return next + (static_cast<uint32_t>(behind) / period + 1) * period;
}

bool FrameTimer::Start(uint32_t periodMs, Callback fire, void* argument, FrameTimerClock* clock) {
    Stop();
    period_ = periodMs < 1 ? 1 : periodMs;
    fire_ = fire;
    argument_ = argument;
    clock_ = clock ? clock : SystemFrameTimerClock();
    // Set before the thread exists, since a flag left by an earlier Stop would end Run at once.
    stopRequested_ = false;
    SystemThreadHandle handle = 0;
    if (!CreateSystemThread(&FrameTimer::ThreadMain, this, 2, &handle, nullptr)) return false;
    thread_ = handle;
    return true;
}

void FrameTimer::Stop() {
    if (!thread_) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Changed under the lock, so the wake-up cannot fall between Run's check of the flag and
        // its wait.
        stopRequested_ = true;
    }
    wake_.notify_all();
    JoinSystemThread(thread_);
    thread_ = 0;
}

void FrameTimer::ThreadMain(void* self) { static_cast<FrameTimer*>(self)->Run(); }

void FrameTimer::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    uint32_t deadline = clock_->Now() + period_;
    for (;;) {
        while (!stopRequested_ && !DeadlineReached(clock_->Now(), deadline)) clock_->WaitUntil(deadline, lock, wake_);
        if (stopRequested_) return;
        firedDeadline_ = deadline;
        // Unlocked so that Stop can raise the flag during a callback.
        lock.unlock();
        fire_(argument_);
        lock.lock();
        deadline = NextDeadline(deadline, period_, clock_->Now());
    }
}

}  // namespace tvx
