/*
 * Tells the time. The performance counter, its frequency and the millisecond clock each load one
 * shared atomic pointer and use the installed source, or CLOCK_MONOTONIC in nanoseconds while it
 * is null. The wall clock and the system source bypass that pointer.
 */
#include "sys/SystemClock.h"

#include <time.h>

#include <atomic>
#include <new>

namespace tvx {

namespace {

std::atomic<ClockSource*> gClockSource{nullptr};

uint64_t MonotonicNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

class MonotonicClock final : public ClockSource {
public:
    uint64_t Ticks() override { return MonotonicNanoseconds(); }
    uint64_t TicksPerSecond() override { return 1000000000u; }
};

}  // namespace

ClockSource& SystemClockSource() {
    // Never destroyed: the page heap reads it until the process ends.
    alignas(MonotonicClock) static unsigned char storage[sizeof(MonotonicClock)];
    // Placement new into static storage registers no destructor to run at exit, and the static
    // pointer makes threads that arrive together construct the object once.
    static ClockSource* clock = new (storage) MonotonicClock;
    return *clock;
}

uint64_t PerformanceCounter() {
    if (ClockSource* s = gClockSource.load(std::memory_order_acquire)) return s->Ticks();
    return MonotonicNanoseconds();
}

uint64_t PerformanceFrequency() {
    if (ClockSource* s = gClockSource.load(std::memory_order_acquire)) return s->TicksPerSecond();
    return 1000000000u;
}

uint32_t MillisecondClock() {
    if (ClockSource* s = gClockSource.load(std::memory_order_acquire)) {
        return uint32_t(s->Ticks() * 1000 / s->TicksPerSecond());
    }
    // The cast keeps the low 32 bits, so 4294967296 ms (about 49.7 days) reads as 0 again.
    return uint32_t(MonotonicNanoseconds() / 1000000u);
}

double UtcMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec / 1000000);
}

void SetClockSource(ClockSource* source) { gClockSource.store(source, std::memory_order_release); }

}  // namespace tvx
