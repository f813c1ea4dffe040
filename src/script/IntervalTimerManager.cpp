#include "script/IntervalTimerManager.h"

#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"

namespace tvx {

IntervalTimerManager::~IntervalTimerManager() { RemoveAll(); }

int32_t IntervalTimerManager::Add(int32_t intervalMs, bool repeat, Callback callback, void* data, int32_t now) {
    if (count_ == capacity_) {
        int32_t capacity = capacity_ ? capacity_ * 2 : 8;
        auto* grown = static_cast<Timer*>(AllocateMemory(sizeof(Timer) * static_cast<size_t>(capacity)));
        if (!grown) return 0;
        for (int32_t i = 0; i < count_; ++i) grown[i] = timers_[i];
        FreeMemory(timers_);
        timers_ = grown;
        capacity_ = capacity;
    }
    if (intervalMs < 1) intervalMs = 1;
    int32_t id = nextId_++;
    timers_[count_++] = Timer{id, intervalMs, static_cast<int32_t>((now + intervalMs) & 0x7fffffff), repeat, false,
                              callback, data};
    return id;
}

void IntervalTimerManager::Cancel(int32_t id) {
    for (int32_t i = 0; i < count_; ++i) {
        if (timers_[i].id == id) timers_[i].cancelled = true;
    }
}

void IntervalTimerManager::Tick(int32_t now, int32_t fastBelowMs) {
    // Timers added by a callback wait for the next tick.
    int32_t n = count_;
    for (int32_t i = 0; i < n && i < count_; ++i) {
        Timer& t = timers_[i];
        if (t.cancelled || (fastBelowMs > 0 && t.interval >= fastBelowMs)) continue;
        if (MillisecondsBetween(now, t.due) < 0) continue;
        t.due = static_cast<int32_t>((now + t.interval) & 0x7fffffff);
        if (!t.repeat) t.cancelled = true;
        Callback callback = t.callback;
        void* data = t.data;
        callback(data);
    }
}

void IntervalTimerManager::Purge() {
    int32_t kept = 0;
    for (int32_t i = 0; i < count_; ++i) {
        if (!timers_[i].cancelled) timers_[kept++] = timers_[i];
    }
    count_ = kept;
}

void IntervalTimerManager::RemoveAll() {
    FreeMemory(timers_);
    timers_ = nullptr;
    count_ = capacity_ = 0;
}

}  // namespace tvx
