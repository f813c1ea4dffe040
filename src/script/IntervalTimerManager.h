// Stand-in for the setInterval/setTimeout timers: timers that call a native function when due. The
// script engine's timers replace it (they call script functions).
#pragma once
#include <cstdint>

namespace tvx {

class IntervalTimerManager {
public:
    using Callback = void (*)(void* data);

    IntervalTimerManager() = default;
    ~IntervalTimerManager();
    IntervalTimerManager(const IntervalTimerManager&) = delete;
    IntervalTimerManager& operator=(const IntervalTimerManager&) = delete;

    // A timer first due interval milliseconds after now; its id (above 0), or 0 when none was made.
    int32_t Add(int32_t intervalMs, bool repeat, Callback callback, void* data, int32_t now);
    // Cancelled timers stay until the next purge.
    void Cancel(int32_t id);
    // Fires every due timer; with fastBelowMs above 0 only those whose interval is shorter than it.
    void Tick(int32_t now, int32_t fastBelowMs);
    void Purge();
    void RemoveAll();
    int32_t Count() const { return count_; }

private:
    struct Timer {
        int32_t id;
        int32_t interval;
        int32_t due;
        bool repeat;
        bool cancelled;
        Callback callback;
        void* data;
    };
    Timer* timers_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t nextId_ = 1;
};

}  // namespace tvx
