// The monotonic clocks: a high-resolution counter and a millisecond clock.
#pragma once
#include <cstdint>

namespace tvx {

// Replaces the system clock, so that tests can drive time by hand. Worker and server
// threads read the clock as well as the user-interface thread, so Ticks() must be safe to
// call from any thread while another moves the time (keep the time in an atomic).
class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Monotonic ticks, TicksPerSecond() per second.
    virtual uint64_t Ticks() = 0;
    virtual uint64_t TicksPerSecond() = 0;
};

// Ticks of the high-resolution monotonic counter and their rate.
uint64_t PerformanceCounter();
uint64_t PerformanceFrequency();
// Monotonic milliseconds (wraps at 2^32; compare with wrap-safe differences).
uint32_t MillisecondClock();

// Milliseconds since 1970-01-01 UTC by the wall clock (not monotonic: the user may set it).
double UtcMilliseconds();

// Installs a source in place of the system clock; null restores the system clock.
// Not meant to be switched while other threads read the clock.
void SetClockSource(ClockSource* source);

// The system's monotonic clock in nanoseconds, whatever source is installed: for
// housekeeping that wants real time (the page heap's idle delay), not the movie's time.
ClockSource& SystemClockSource();

}  // namespace tvx
