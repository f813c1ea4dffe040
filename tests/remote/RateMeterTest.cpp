// The rate meter against a clock driven by hand.
#include <gtest/gtest.h>

#include "remote/RateMeter.h"
#include "sys/SystemClock.h"

namespace tvx {
namespace {

class HandClock : public ClockSource {
public:
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    uint64_t ms = 0x7fffff00;  // near the 31-bit wrap
};

struct ClockScope {
    explicit ClockScope(ClockSource* c) { SetClockSource(c); }
    ~ClockScope() { SetClockSource(nullptr); }
};

TEST(RateMeter, FramesAndBytesPerSecond) {
    HandClock clock;
    ClockScope scope(&clock);
    RateMeter meter;
    double fps = -1, bps = -1;
    meter.AddSample(500, 10);  // only starts the meter
    meter.Compute(&fps, &bps);
    EXPECT_EQ(meter.SampleCount(), 0);
    EXPECT_EQ(fps, 0);
    EXPECT_EQ(bps, 0);
    for (int i = 0; i < 5; ++i) {
        clock.ms += 100;  // crosses 2^31 on the way: intervals stay 100
        meter.AddSample(1000, 10);
    }
    meter.Compute(&fps, &bps);
    EXPECT_DOUBLE_EQ(fps, 10.0);
    EXPECT_DOUBLE_EQ(bps, 10000.0);
    // A dropped frame (0 bytes) adds time but no frame.
    clock.ms += 500;
    meter.AddSample(0, 10);
    meter.Compute(&fps, &bps);
    EXPECT_DOUBLE_EQ(fps, 5.0);
    EXPECT_DOUBLE_EQ(bps, 5000.0);
    meter.Compute(nullptr, nullptr);
}

TEST(RateMeter, TrimsToTheLimitWhateverTheBytes) {
    HandClock clock;
    ClockScope scope(&clock);
    RateMeter meter;
    meter.AddSample(0, 3);
    for (int i = 0; i < 6; ++i) {
        clock.ms += 10;
        meter.AddSample(0, 3);
    }
    // No frame yet: nothing is reported, and the list still stops at the limit.
    EXPECT_EQ(meter.SampleCount(), 3);
    double fps = -1, bps = -1;
    meter.Compute(&fps, &bps);
    EXPECT_EQ(fps, 0);
    EXPECT_EQ(bps, 0);
    clock.ms += 10;
    meter.AddSample(7, 3);
    EXPECT_EQ(meter.SampleCount(), 3);
    for (int i = 0; i < 4; ++i) {
        clock.ms += 40;
        meter.AddSample(40, 3);
    }
    EXPECT_EQ(meter.SampleCount(), 3);
    meter.Compute(&fps, &bps);
    EXPECT_DOUBLE_EQ(fps, 25.0);
    EXPECT_DOUBLE_EQ(bps, 1000.0);
    meter.Clear();
    EXPECT_EQ(meter.SampleCount(), 0);
    meter.AddSample(5, 3);
    EXPECT_EQ(meter.SampleCount(), 0);
}

}  // namespace
}  // namespace tvx
