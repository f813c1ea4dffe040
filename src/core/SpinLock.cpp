#include "core/SpinLock.h"

#include "sys/SystemThread.h"

namespace tvx {

void SpinLock::AcquireSlow() {
    // A holder on another processor usually releases within a few hundred cycles: a short
    // bounded wait first, then every further attempt yields the processor.
    for (int i = 0; i < 64; ++i) {
        __builtin_ia32_pause();
        if (word_.load(std::memory_order_relaxed) == 0 && TryAcquire()) return;
    }
    for (;;) {
        YieldThread();
        // Test before the exchange so that waiters do not keep stealing the cache line.
        if (word_.load(std::memory_order_relaxed) == 0 && TryAcquire()) return;
    }
}

}  // namespace tvx
