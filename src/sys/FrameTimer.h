// A periodic timer on its own thread that sleeps to absolute deadlines: deadline n is the start plus n
// periods, so a late wake-up delays one tick and never the ones after it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sys/SystemThread.h"

namespace tvx {

// True once now has reached deadline; both are millisecond counts that wrap at 2^32.
inline bool DeadlineReached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

// The timer's notion of time, replaceable in tests.
class FrameTimerClock {
public:
    virtual ~FrameTimerClock() = default;
    // Monotonic milliseconds, wrapping at 2^32.
    virtual uint32_t Now() = 0;
    // Blocks (lock held on entry and exit) until deadline or until wake is notified; may return early.
    virtual void WaitUntil(uint32_t deadline, std::unique_lock<std::mutex>& lock, std::condition_variable& wake) = 0;
};

// The system's monotonic clock, waiting with sub-millisecond precision.
FrameTimerClock* SystemFrameTimerClock();
// Milliseconds (with fractions) from a time of the system timer clock to now; how late a tick is.
double SystemTimerMillisecondsSince(uint32_t time);

class FrameTimer {
public:
    using Callback = void (*)(void* argument);

    FrameTimer() = default;
    ~FrameTimer() { Stop(); }
    FrameTimer(const FrameTimer&) = delete;
    FrameTimer& operator=(const FrameTimer&) = delete;

    // Calls fire(argument) on the timer's thread every period milliseconds (at least 1) until Stop. A
    // running timer is stopped first. Null clock: the system's. False when no thread could be made.
    bool Start(uint32_t periodMs, Callback fire, void* argument, FrameTimerClock* clock = nullptr);
    // Returns once the thread has ended; a callback in progress finishes first. Not from the callback.
    void Stop();
    bool Running() const { return thread_ != 0; }
    uint32_t PeriodMs() const { return period_; }
    // The deadline of the tick being fired (read from the callback).
    uint32_t FiredDeadline() const { return firedDeadline_; }

    // The deadline after one that has just fired: one period on, unless the clock has already passed
    // that, in which case the missed ticks are dropped and the schedule keeps its phase.
    static uint32_t NextDeadline(uint32_t fired, uint32_t period, uint32_t now);

private:
    static void ThreadMain(void* self);
    void Run();

    std::mutex lock_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    SystemThreadHandle thread_ = 0;
    uint32_t period_ = 0;
    Callback fire_ = nullptr;
    void* argument_ = nullptr;
    FrameTimerClock* clock_ = nullptr;
    uint32_t firedDeadline_ = 0;
};

}  // namespace tvx
