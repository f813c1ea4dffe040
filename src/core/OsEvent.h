// An auto-reset event: one Signal releases one Wait.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tvx {

class OsEvent {
public:
    static constexpr uint32_t kInfinite = 0xffffffffu;
    enum WaitResult : uint32_t { kSignaled = 0, kTimedOut = 258 };

    OsEvent() = default;
    OsEvent(const OsEvent&) = delete;
    OsEvent& operator=(const OsEvent&) = delete;

    void Signal();
    // Waits up to ms milliseconds (kInfinite: for ever); a successful wait resets the event.
    WaitResult Wait(uint32_t ms);

private:
    std::mutex mutex_;
    std::condition_variable signaled_;
    bool state_ = false;
};

}  // namespace tvx
