// The publisher's queue (its drop rules at 1, 1.5 and 2 times the limit, buffer events, wrap-safe spans)
// and its clock (the wall clock, the sound's timestamps, never stepping back).
#include <gtest/gtest.h>

#include "remote/MessageBuffer.h"
#include "remote/PublishQueue.h"

namespace tvx {
namespace {

MessageBuffer* Message(uint8_t type, uint32_t timestamp, uint8_t first = 0x12) {
    auto* m = new MessageBuffer(16);
    m->SetType(type);
    m->SetTimestamp(timestamp);
    m->Resize(1);
    m->Data()[0] = first;
    return m;
}
MessageBuffer* Audio(uint32_t t) { return Message(8, t, 0x52); }
MessageBuffer* Key(uint32_t t) { return Message(9, t, 0x12); }
MessageBuffer* Inter(uint32_t t) { return Message(9, t, 0x22); }
MessageBuffer* Disposable(uint32_t t) { return Message(9, t, 0x32); }

// A 2-second buffer gives a 2000 ms limit: above it disposable frames go and Buffer.Full is owed, above
// 3000 ms the queued video goes and video waits for a key frame, above 4000 ms everything queued goes.
TEST(PublishQueue, DropRulesAtTheLimits) {
    struct Case {
        uint32_t span;
        MessageBuffer* (*add)(uint32_t);
        int32_t audio, video;  // counts after the add
        bool full;
    } cases[] = {
        {1500, Disposable, 2, 2, false}, {2000, Disposable, 2, 2, false}, {2500, Disposable, 2, 1, true},
        {2500, Inter, 2, 2, true},       {3500, Inter, 2, 0, true},      {3500, Key, 2, 1, true},
        {4500, Key, 0, 1, true},         {4500, Audio, 1, 0, true},
    };
    for (const Case& c : cases) {
        PublishQueue q;
        q.SetLimit(2000);
        q.SetStreamId(7);
        q.Add(Audio(10000), 1);
        q.Add(Key(10000), 1);
        q.Add(Audio(10000 + c.span), 1);
        ASSERT_EQ(q.Span(), c.span);
        q.Add(c.add(10000 + c.span), 50);
        EXPECT_EQ(q.Count(PublishQueue::kAudio), c.audio) << c.span;
        EXPECT_EQ(q.Count(PublishQueue::kVideo), c.video) << c.span;
        PublishQueue::Event events[2];
        const int32_t n = q.ReportBufferStatus(2000, events);
        EXPECT_EQ(n == 1 && events[0] == PublishQueue::kFull, c.full) << c.span;
    }
}

TEST(PublishQueue, OffWithoutALimitOrAStreamIdAndFirstInFirstOut) {
    PublishQueue q;
    q.SetStreamId(3);
    q.Add(Key(5), 0);
    EXPECT_EQ(q.Count(PublishQueue::kVideo), 0) << "limit 0: no queue";
    EXPECT_EQ(q.Take(PublishQueue::kVideo, 0), nullptr);
    q.SetLimit(500);
    q.SetStreamId(0);
    q.Add(Key(5), 0);
    EXPECT_EQ(q.Count(PublishQueue::kVideo), 0) << "no stream id yet";
    q.SetStreamId(3);
    // Video waits for a key frame at first.
    q.Add(Inter(5), 0);
    q.Add(Key(6), 0);
    q.Add(Inter(7), 0);
    q.Add(Audio(8), 0);
    EXPECT_EQ(q.Count(PublishQueue::kVideo), 2);
    MessageBuffer* first = q.Take(PublishQueue::kVideo, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Timestamp(), 6u);
    EXPECT_EQ(first->StreamId(), 3u);
    delete first;
    delete q.Take(PublishQueue::kVideo, 0);
    delete q.Take(PublishQueue::kAudio, 900);
    PublishQueue::Event events[2];
    ASSERT_EQ(q.ReportBufferStatus(1000, events), 1);
    EXPECT_EQ(events[0], PublishQueue::kEmpty);
    // Once a second at most.
    q.Add(Key(9), 0);
    delete q.Take(PublishQueue::kVideo, 1100);
    EXPECT_EQ(q.ReportBufferStatus(1500, events), 0);
    EXPECT_EQ(q.ReportBufferStatus(2000, events), 1);
}

// Spans of timestamps that wrap or come out of order stay small.
TEST(PublishQueue, SpansAreWrapSafe) {
    struct Case {
        std::vector<uint32_t> audio, video;
        uint32_t span;
    } cases[] = {
        {{}, {}, 0},
        {{0xFFFFFF00u}, {0x100}, 0x200},
        {{1000, 500}, {}, 500},
        {{0x7FFFFFF0u, 0x80000010u}, {0x80000000u}, 0x20},
        {{5, 5, 5}, {}, 0},
    };
    for (const Case& c : cases) {
        PublishQueue q;
        q.SetLimit(100000);
        q.SetStreamId(1);
        for (uint32_t t : c.audio) q.Add(Audio(t), 0);
        for (uint32_t t : c.video) q.Add(Key(t), 0);
        EXPECT_EQ(q.Span(), c.span);
    }
}

// Without sound the clock is the wall clock; synced to sound blocks it follows their timestamps; the
// sound lagging the wall clock never takes the stream back; unsynced it runs on from where it was.
TEST(PublishClock, FollowsTheSoundAndNeverStepsBack) {
    PublishClock clock;
    EXPECT_EQ(clock.Now(1000), 1000u);
    EXPECT_EQ(clock.Now(1250), 1250u);
    clock.Sync(1300, 1300);
    EXPECT_EQ(clock.Now(1340), 1340u);
    // A block 200 ms behind the wall clock: its time, but not below what was sent.
    clock.Sync(1200, 1400);
    EXPECT_EQ(clock.Now(1400), 1340u);
    EXPECT_EQ(clock.Now(1450), 1340u);
    EXPECT_EQ(clock.Now(1550), 1350u);
    clock.Sync(PublishQueue::kUnset, 1600);
    EXPECT_EQ(clock.Now(1600), 1400u) << "runs on from where it was";
    EXPECT_EQ(clock.Now(1700), 1500u);
    // Across the 32-bit wrap.
    PublishClock wrapping;
    EXPECT_EQ(wrapping.Now(0xFFFFFFF0u), 0xFFFFFFF0u);
    EXPECT_EQ(wrapping.Now(0x10), 0x10u);
    wrapping.Sync(0x5, 0x20);
    EXPECT_EQ(wrapping.Now(0x20), 0x10u) << "never back";
}

}  // namespace
}  // namespace tvx
