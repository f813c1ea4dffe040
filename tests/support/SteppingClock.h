#pragma once
// The script time check under a test's control: a clock whose milliseconds move by a step at every
// reading (none while the step is 0), and a player that counts the time-out questions and answers "stop".
#include <atomic>
#include <cstdint>
#include "player/CorePlayer.h"
#include "sys/SystemClock.h"

namespace tvx::testing {

class SteppingClock : public ClockSource {
public:
    explicit SteppingClock(uint64_t startMs) : ms(startMs) { SetClockSource(this); }
    ~SteppingClock() override { SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms += step; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> ms;
    std::atomic<uint64_t> step{0};
};

class AnsweringPlayer : public CorePlayer {
public:
    bool AskAbortScript() override {
        ++questions;
        return true;
    }
    int questions = 0;
};

}  // namespace tvx::testing
