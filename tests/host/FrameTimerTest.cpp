// The frame timer: deadlines on an absolute schedule (no drift, wrap-safe), missed ticks dropped, and a
// window player that never has more than one tick queued however slow its frame routine is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "core_player/PlayerRig.h"
#include "sys/FrameTimer.h"
#include "sys/PostedMessageQueue.h"

namespace tvx {
namespace {

// Time moves only when the timer waits: each wait ends a given number of milliseconds after its deadline.
class LateClock : public FrameTimerClock {
public:
    explicit LateClock(uint32_t start) : now(start) {}
    uint32_t Now() override { return now; }
    void WaitUntil(uint32_t deadline, std::unique_lock<std::mutex>&, std::condition_variable&) override {
        uint32_t late = lateness.empty() ? 0 : lateness[waits % lateness.size()];
        ++waits;
        now = deadline + late;
    }
    std::atomic<uint32_t> now;
    std::vector<uint32_t> lateness;
    size_t waits = 0;
};

struct FireLog {
    LateClock* clock;
    std::vector<uint32_t> times;
    std::atomic<int> count{0};
    int wanted = 0;
};

void RecordFire(void* p) {
    auto* log = static_cast<FireLog*>(p);
    if (log->count.load() >= log->wanted) return;
    log->times.push_back(log->clock->now.load());
    log->count.fetch_add(1);
}

void WaitForCount(const FireLog& log, int wanted) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.count.load() < wanted && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Late wake-ups of up to most of a period never push the later ticks back: tick n fires at start + n
// periods plus only its own lateness, over 300 ticks and across the wrap of the millisecond counter.
TEST(FrameTimer, LatenessDoesNotAccumulateAcrossTheWrap) {
    constexpr uint32_t kPeriod = 8;
    const uint32_t start = 0xFFFFFFFFu - 1000;  // the counter wraps after about 125 ticks
    LateClock clock(start);
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) clock.lateness.push_back(random() % kPeriod);
    FireLog log{&clock, {}, {}, 300};
    FrameTimer timer;
    ASSERT_TRUE(timer.Start(kPeriod, &RecordFire, &log, &clock));
    WaitForCount(log, 300);
    timer.Stop();
    ASSERT_EQ(log.count.load(), 300);
    for (uint32_t n = 0; n < 300; ++n) {
        uint32_t expected = start + (n + 1) * kPeriod + clock.lateness[n];
        ASSERT_EQ(log.times[n], expected) << "tick " << n;
    }
}

TEST(FrameTimer, NextDeadlineKeepsThePhaseAndDropsMissedTicks) {
    struct Case {
        uint32_t fired, period, now, next;
    };
    const Case cases[] = {
        {1000, 10, 1003, 1010},                     // on schedule
        {1000, 10, 1009, 1010},                     // late, but the next deadline is still ahead
        {1000, 10, 1010, 1020},                     // exactly at the next deadline: that one is missed
        {1000, 10, 1047, 1050},                     // four missed: the next one on the old phase
        {0xFFFFFFFA, 10, 0xFFFFFFFE, 4},            // the next deadline wraps
        {0xFFFFFFFA, 10, 25, 34},                   // missed ticks across the wrap
        {0x7FFFFFFA, 10, 0x80000001, 0x80000004},   // the sign bit changes: still a small step
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameTimer::NextDeadline(c.fired, c.period, c.now), c.next)
            << c.fired << " + " << c.period << " at " << c.now;
    }
    EXPECT_TRUE(DeadlineReached(5, 0xFFFFFFF0u));
    EXPECT_FALSE(DeadlineReached(0xFFFFFFF0u, 5));
}

// A wake-up after several periods fires once, not once per missed period.
TEST(FrameTimer, AStalledClockFiresOnceThenResumesOnPhase) {
    LateClock clock(0);
    clock.lateness = {0, 35, 0, 0};
    FireLog log{&clock, {}, {}, 4};
    FrameTimer timer;
    ASSERT_TRUE(timer.Start(10, &RecordFire, &log, &clock));
    WaitForCount(log, 4);
    timer.Stop();
    ASSERT_EQ(log.times.size(), 4u);
    EXPECT_EQ(log.times, (std::vector<uint32_t>{10, 55, 60, 70}));
}

TEST(FrameTimer, StopEndsAWaitAtOnce) {
    FireLog log{nullptr, {}, {}, 0};
    FrameTimer timer;
    ASSERT_TRUE(timer.Start(60000, [](void*) {}, &log));
    auto before = std::chrono::steady_clock::now();
    timer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(timer.Running());
}

TEST(PostedMessages, FirstInFirstOutWithDiscardAndWake) {
    PostedMessageQueue queue;
    int wakes = 0;
    queue.SetWake([](void* p) { ++*static_cast<int*>(p); }, &wakes);
    for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(queue.Post(PostedMessage{i % 2 ? 7u : 9u, i, 0}));
    EXPECT_EQ(wakes, 5);
    queue.Discard(7);
    EXPECT_EQ(queue.Count(), 3);
    ASSERT_TRUE(queue.Post(PostedMessage{9, 5, 0}));  // the tail is right after a discard
    std::vector<uint64_t> order;
    PostedMessage m;
    while (queue.Take(&m)) order.push_back(m.wParam);
    EXPECT_EQ(order, (std::vector<uint64_t>{0, 2, 4, 5}));
    EXPECT_EQ(queue.Count(), 0);
}

// A real timer ticking every millisecond against a frame routine that takes 15 ms: the queue never holds
// more than one tick, and each round runs one frame routine.
TEST(FrameTimer, ASlowFrameRoutineNeverQueuesMoreThanOneTick) {
    testing::RecordingPlayer player;
    testing::Load(player, testing::EmptyFrames(50, 0x6400));
    ASSERT_TRUE(player.TimersRunning());
    player.onDisplay = [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
    FrameTimer timer;
    ASSERT_TRUE(timer.Start(1, [](void* p) { static_cast<WindowPlayer*>(p)->OnFrameTimer(); }, &player));
    int most = 0;
    int rounds = 0;
    for (int i = 0; i < 10; ++i) {
        // Time for the timer to fire many times over (a loaded machine may need more).
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (player.Messages().Count() == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        most = std::max(most, player.Messages().Count());
        uint32_t before = player.ticksHandled;
        if (player.ProcessMessages()) ++rounds;
        EXPECT_LE(player.ticksHandled - before, 1u);
        most = std::max(most, player.Messages().Count());
    }
    timer.Stop();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(rounds, 10);
    EXPECT_LE(player.Messages().Count(), 1);
}

}  // namespace
}  // namespace tvx
