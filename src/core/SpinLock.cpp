#include "core/SpinLock.h"

#include "host/sys/SystemThread.h"

namespace tvx {

void SpinLock::AcquireSlow() {
    for (;;) {
        YieldThread();
        // Test before the exchange so that waiters do not keep stealing the cache line.
        if (word_.load(std::memory_order_relaxed) == 0 && TryAcquire()) return;
    }
}

}  // namespace tvx
