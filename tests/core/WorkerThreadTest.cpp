#include "core/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/OsEvent.h"
#include "core/SpinLock.h"
#include "sys/SystemClock.h"

namespace tvx {
namespace {

TEST(SpinLockTest, GuardsACounterAcrossThreads) {
    SpinLock lock;
    long counter = 0;  // deliberately not atomic: the lock must order every update
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                SpinLockHolder hold(lock);
                ++counter;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_TRUE(lock.TryAcquire());
    EXPECT_FALSE(lock.TryAcquire());
    lock.Release();
}

TEST(WorkerThreadTest, StopOnANeverStartedRecordReturnsAtOnce) {
    WorkerThread worker;
    uint32_t start = MillisecondClock();
    EXPECT_TRUE(worker.StopAndWait(2000));
    EXPECT_LT(uint32_t(MillisecondClock() - start), 100u);
    EXPECT_TRUE(worker.IsStopRequested());
    EXPECT_FALSE(worker.IsRunning());
}

struct Polling {
    WorkerThread* worker;
    std::atomic<int> polls{0};
};

void PollUntilStopped(void* p) {
    auto* state = static_cast<Polling*>(p);
    while (!state->worker->IsStopRequested()) {
        state->polls.fetch_add(1);
        SleepMilliseconds(20);
    }
}

TEST(WorkerThreadTest, APollingWorkerStopsPromptlyAndCanRunAgain) {
    WorkerThread worker;
    Polling state{&worker};
    for (int round = 0; round < 2; ++round) {
        worker.Start(PollUntilStopped, &state, round + 1);
        EXPECT_TRUE(worker.IsRunning());
        while (state.polls.load() < 2 * (round + 1)) SleepMilliseconds(1);
        // Prompt in the worker's own terms: it ends at its next look at the request (at most one poll
        // more), however late a loaded machine lets it run.
        const int before = state.polls.load();
        EXPECT_TRUE(worker.StopAndWait(2000));
        EXPECT_LE(state.polls.load(), before + 1);
        // Both flags clear once the function returned.
        EXPECT_FALSE(worker.IsRunning());
        EXPECT_FALSE(worker.IsStopRequested());
    }
}

TEST(WorkerThreadTest, ARecordStoppedWhileIdleRunsItsNextJob) {
    WorkerThread worker;
    EXPECT_TRUE(worker.StopAndWait(100));  // idle: the request stays set
    Polling state{&worker};
    worker.Start(PollUntilStopped, &state, 0);
    // The job polls until asked to stop; a stale request would end it before its first poll.
    uint32_t start = MillisecondClock();
    while (state.polls.load() < 2 && uint32_t(MillisecondClock() - start) < 2000) SleepMilliseconds(1);
    EXPECT_GE(state.polls.load(), 2);
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_TRUE(worker.StopAndWait(2000));
}

struct Stubborn {
    std::atomic<bool> release{false};
};

void IgnoreStop(void* p) {
    auto* state = static_cast<Stubborn*>(p);
    while (!state->release.load()) SleepMilliseconds(5);
}

// Time that stands still, as a test's hand-driven clock does between its steps.
class StillClock : public ClockSource {
public:
    uint64_t Ticks() override { return 1000; }
    uint64_t TicksPerSecond() override { return 1000; }
};

// The wait is real time, also under an installed clock that stands still (it would never end on that
// clock's time). Its upper bound only tells a timeout from a hang: a loaded machine oversleeps.
TEST(WorkerThreadTest, AWorkerThatNeverPollsMakesTheWaitTimeOut) {
    for (bool stillClock : {false, true}) {
        SCOPED_TRACE(stillClock ? "under a clock that stands still" : "under the system clock");
        StillClock still;
        if (stillClock) SetClockSource(&still);
        Stubborn state;
        WorkerThread worker;
        worker.Start(IgnoreStop, &state, 0);
        ClockSource& real = SystemClockSource();
        const uint64_t start = real.Ticks();
        EXPECT_FALSE(worker.StopAndWait(300));
        const uint64_t waitedMs = (real.Ticks() - start) * 1000 / real.TicksPerSecond();
        SetClockSource(nullptr);
        EXPECT_GE(waitedMs, 300u);
        EXPECT_LT(waitedMs, 30000u);
        EXPECT_TRUE(worker.IsRunning());
        state.release = true;
        EXPECT_TRUE(worker.StopAndWait(2000));
    }
}

TEST(OsEventTest, AutoResetsAndTimesOut) {
    OsEvent event;
    EXPECT_EQ(event.Wait(10), OsEvent::kTimedOut);
    event.Signal();
    EXPECT_EQ(event.Wait(0), OsEvent::kSignaled);
    EXPECT_EQ(event.Wait(0), OsEvent::kTimedOut);  // reset by the successful wait
    std::thread signaller([&] {
        SleepMilliseconds(20);
        event.Signal();
    });
    EXPECT_EQ(event.Wait(OsEvent::kInfinite), OsEvent::kSignaled);
    signaller.join();
}

}  // namespace
}  // namespace tvx
