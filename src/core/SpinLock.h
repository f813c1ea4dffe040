// A one-word lock for very short critical regions (allocator size classes, the page
// heap, the collector's root list).
#pragma once
#include <atomic>
#include <cstdint>

namespace tvx {

class SpinLock {
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Never spins hot: every failed attempt yields the processor, so that a holder
    // preempted on a busy machine gets to run and release the lock.
    void Acquire() {
        uint32_t expected = 0;
        if (word_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
        AcquireSlow();
    }
    bool TryAcquire() {
        uint32_t expected = 0;
        return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }
    // By the holder only; no owner check, no recursion.
    void Release() { word_.store(0, std::memory_order_release); }
    bool IsHeld() const { return word_.load(std::memory_order_relaxed) != 0; }

private:
    void AcquireSlow();

    std::atomic<uint32_t> word_{0};
};

// Holds a SpinLock for the lifetime of a scope.
class SpinLockHolder {
public:
    explicit SpinLockHolder(SpinLock& lock) : lock_(lock) { lock_.Acquire(); }
    ~SpinLockHolder() { lock_.Release(); }
    SpinLockHolder(const SpinLockHolder&) = delete;
    SpinLockHolder& operator=(const SpinLockHolder&) = delete;

private:
    SpinLock& lock_;
};

}  // namespace tvx
