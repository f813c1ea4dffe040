#include "core/PageHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "sys/SystemClock.h"

namespace tvx {
namespace {

// Time driven by hand, in milliseconds, handed to the heap or installed for the process.
class ManualClock : public ClockSource {
public:
    uint64_t Ticks() override { return now; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> now{1000};
};

uintptr_t Address(void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(PageHeapTest, StartsWithSixtyFourCommittedPagesBelowTwoGigabytes) {
    PageHeap heap;
    ASSERT_TRUE(heap.IsValid());
    PageHeap::Counts c = heap.GetCounts();
    EXPECT_EQ(c.handedPages, 64u);
    EXPECT_EQ(c.pagesInUse, 0u);
    void* p = heap.AllocPages(64, false, false);
    ASSERT_NE(p, nullptr);
    EXPECT_LT(Address(p) + 64 * kPageSize, 0x80000000u);
    EXPECT_EQ(Address(p) & kPageMask, 0u);
    std::memset(p, 0xab, 64 * kPageSize);
    // Nothing left, and no growth allowed.
    EXPECT_EQ(heap.AllocPages(1, false, false), nullptr);
    heap.FreePages(p);
}

TEST(PageHeapTest, GrowthRoundsUpToThirtyTwoPagesAndContinuesTheRegion) {
    PageHeap heap;
    void* first = heap.AllocPages(64, false, false);
    ASSERT_NE(first, nullptr);
    // 33 pages when no run fits: the heap grows by 64.
    void* second = heap.AllocPages(33, true, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(heap.GetCounts().handedPages, 128u);
    EXPECT_EQ(Address(second), Address(first) + 64 * kPageSize);
    EXPECT_EQ(heap.RunPages(second), 33u);
    // The remainder of the growth is a free run of 31 pages.
    EXPECT_EQ(heap.FreeRunCount(PageHeap::FreeListFor(31)), 1u);
    // Freeing both merges everything back into one run of 128 pages.
    heap.FreePages(second);
    heap.FreePages(first);
    EXPECT_EQ(heap.RunPages(first), 128u);
    EXPECT_EQ(heap.FreeRunCount(29), 1u);
    EXPECT_EQ(heap.GetCounts().pagesInUse, 0u);
}

TEST(PageHeapTest, FreeListsByLength) {
    struct Case {
        uint32_t pages;
        int list;
    } cases[] = {{1, 0}, {15, 14}, {16, 15}, {23, 15}, {24, 16}, {31, 16}, {32, 17}, {120, 28}, {127, 28},
                 {128, 29}, {100000, 29}};
    for (const Case& c : cases) EXPECT_EQ(PageHeap::FreeListFor(c.pages), c.list) << c.pages;
}

TEST(PageHeapTest, FreedRunsMergeWithFreeNeighboursAndAreFoundAgain) {
    PageHeap heap;
    void* a = heap.AllocPages(2, false, false);
    void* b = heap.AllocPages(3, false, false);
    void* c = heap.AllocPages(4, false, false);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(Address(b), Address(a) + 2 * kPageSize);
    heap.FreePages(a);
    heap.FreePages(c);  // merges with the free rest of the heap on its right
    EXPECT_EQ(heap.RunPages(c), 64u - 5u);
    heap.FreePages(b);  // merges on both sides
    EXPECT_EQ(heap.RunPages(a), 64u);
    // Not a run start, not an owned page: ignored.
    heap.FreePages(static_cast<char*>(a) + kPageSize);
    int local;
    heap.FreePages(&local);
    EXPECT_EQ(heap.FindRun(&local), nullptr);
    EXPECT_EQ(heap.GetCounts().pagesInUse, 0u);
    // A freed run is handed out again.
    EXPECT_EQ(heap.AllocPages(64, false, false), a);
}

TEST(PageHeapTest, ZeroedOnRequestOnlyWhenUsedBefore) {
    PageHeap heap;
    auto* p = static_cast<unsigned char*>(heap.AllocPages(3, false, true));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < 3 * kPageSize; ++i) ASSERT_EQ(p[i], 0);
    std::memset(p, 0x5a, 3 * kPageSize);
    heap.FreePages(p);
    auto* q = static_cast<unsigned char*>(heap.AllocPages(3, false, true));
    ASSERT_EQ(q, p);
    for (size_t i = 0; i < 3 * kPageSize; ++i) ASSERT_EQ(q[i], 0) << i;
}

TEST(PageHeapTest, IdlePagesAreDecommittedAfterOneSecondAtMostAThirdAtATime) {
    ManualClock clock;
    PageHeap heap(&clock);
    void* x = heap.AllocPages(64, false, false);
    void* y = heap.AllocPages(200, true, false);  // grows by 224, right after x
    ASSERT_TRUE(x && y);
    EXPECT_EQ(heap.GetCounts().handedPages, 288u);
    heap.FreePages(x);  // 88 of 288 pages free: over 15 %, the clock starts
    EXPECT_EQ(heap.GetCounts().decommittedPages, 0u);
    void* z = heap.AllocPages(8, false, false);
    clock.now += 500;
    heap.FreePages(z);  // still under one second
    EXPECT_EQ(heap.GetCounts().decommittedPages, 0u);
    clock.now += 600;
    heap.FreePages(y);  // 288 free: a third is 96
    PageHeap::Counts c = heap.GetCounts();
    EXPECT_EQ(c.decommittedPages, 96u);
    EXPECT_EQ(c.committedPages(), 192u);
    // The committed rest is taken first; freed again, it does not merge with the
    // decommitted run beside it.
    void* rest = heap.AllocPages(192, false, false);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(heap.GetCounts().decommittedPages, 96u);
    heap.FreePages(rest);
    EXPECT_EQ(heap.RunPages(rest), 192u);
    // A decommitted run is committed again when taken, and reads as zero.
    auto* again = static_cast<unsigned char*>(heap.AllocPages(96, false, true));
    ASSERT_EQ(again, x);
    EXPECT_EQ(heap.GetCounts().decommittedPages, 0u);
    for (size_t i = 0; i < 96 * kPageSize; i += 509) ASSERT_EQ(again[i], 0);
    heap.FreePages(again);
}

TEST(PageHeapTest, NothingIsDecommittedWhenAThirdIsUnderThirtyTwoPages) {
    ManualClock clock;
    PageHeap heap(&clock);
    void* a = heap.AllocPages(32, false, false);
    void* b = heap.AllocPages(32, false, false);
    heap.FreePages(a);
    clock.now += 5000;
    heap.FreePages(b);  // 64 free, a third is 21
    EXPECT_EQ(heap.GetCounts().decommittedPages, 0u);
}

// The movie's clock, driven by a test or slowed by a debugger, is not the heap's: only real
// time decides when idle pages go back.
TEST(PageHeapTest, TheInstalledClockDoesNotDecideWhenPagesAreDecommitted) {
    ManualClock movieTime;
    SetClockSource(&movieTime);
    PageHeap heap;
    void* x = heap.AllocPages(64, false, false);
    void* y = heap.AllocPages(200, true, false);
    ASSERT_TRUE(x && y);
    heap.FreePages(x);  // over 15 % free: the idle delay starts
    movieTime.now += 60000;
    heap.FreePages(y);  // a minute later by the installed clock, not by the system's
    SetClockSource(nullptr);
    EXPECT_EQ(heap.GetCounts().decommittedPages, 0u);
}

TEST(PageHeapTest, GrowthSpansTwoReservations) {
    PageHeap heap;
    // More than one 16 MB region at once.
    void* big = heap.AllocPages(5000, true, false);
    ASSERT_NE(big, nullptr);
    EXPECT_LT(Address(big) + 5000 * kPageSize, 0x80000000u);
    static_cast<char*>(big)[5000 * kPageSize - 1] = 1;
    EXPECT_EQ(heap.RunPages(big), 5000u);
    EXPECT_NE(heap.FindRun(static_cast<char*>(big) + 4999 * kPageSize), nullptr);
    heap.FreePages(big);
    EXPECT_EQ(heap.GetCounts().pagesInUse, 0u);
}

}  // namespace
}  // namespace tvx
