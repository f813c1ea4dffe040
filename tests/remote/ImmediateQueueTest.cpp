// The unbuffered path's queue: what a take gives against the sound's position, the disposable frames it
// passes over, and the mode that routes video and data to it.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "remote/ImmediateQueue.h"
#include "remote/MessageBuffer.h"

namespace tvx::testing {
namespace {

MessageBuffer* Message(uint8_t type, uint32_t timestamp, uint8_t first) {
    auto* m = new MessageBuffer(1);
    m->SetType(type);
    m->SetTimestamp(timestamp);
    m->Data()[0] = first;
    m->SetLength(1);
    return m;
}
MessageBuffer* Key(uint32_t t) { return Message(9, t, 0x12); }
MessageBuffer* Disposable(uint32_t t) { return Message(9, t, 0x32); }
MessageBuffer* Sound(uint32_t t) { return Message(8, t, 0x3E); }
MessageBuffer* Data(uint32_t t) { return Message(18, t, 0x02); }

// Timestamps of what Take gives until it gives nothing.
std::string Drain(ImmediateQueue& q, int32_t list, bool limit, uint32_t position) {
    std::string out;
    while (MessageBuffer* m = q.Take(list, limit, position)) {
        out += std::to_string(m->Timestamp()) + ";";
        delete m;
    }
    return out;
}

TEST(ImmediateQueue, TakesInOrderUpToTheSoundAndPassesOverDisposableFramesAlreadyDue) {
    ImmediateQueue q;
    q.Queue(Sound(0));
    EXPECT_FALSE(q.Mode()) << "sound alone keeps the buffered way";
    for (MessageBuffer* m : {Key(0), Disposable(40), Disposable(80), Key(120), Disposable(160), Disposable(200)})
        q.Queue(m);
    q.Queue(Data(50));
    q.Queue(Data(300));
    EXPECT_TRUE(q.Mode());
    EXPECT_EQ(q.MediaSpanMs(), 200);

    std::deque<MessageBuffer*> sound = q.TakeSound();
    ASSERT_EQ(sound.size(), 1u);
    delete sound.front();

    // Up to 100 ms of sound: 40 is passed over (80 is due), 80 is the last due and shown.
    EXPECT_EQ(Drain(q, ImmediateQueue::kMedia, true, 100), "0;80;");
    EXPECT_EQ(Drain(q, ImmediateQueue::kData, true, 100), "50;");
    // Without sound everything goes; a disposable frame with nothing after it is still shown.
    EXPECT_EQ(Drain(q, ImmediateQueue::kMedia, false, 0), "120;200;");
    EXPECT_EQ(Drain(q, ImmediateQueue::kData, true, 299), "");
    EXPECT_EQ(Drain(q, ImmediateQueue::kData, true, 300), "300;");
    // A sound position that wrapped past 2^32 is later than a message just before the wrap.
    q.Queue(Data(0xFFFFFFF0u));
    EXPECT_EQ(Drain(q, ImmediateQueue::kData, true, 0x10), "4294967280;");
}

TEST(ImmediateQueue, AdoptTakeAllAndClearKeepEveryMessageOnce) {
    const int64_t before = MessageBuffer::Live();
    {
        ImmediateQueue q;
        std::deque<MessageBuffer*> data{Data(10)}, video{Key(20)};
        q.Adopt(data, video);
        EXPECT_TRUE(data.empty() && video.empty());
        EXPECT_TRUE(q.Mode());
        q.Queue(Data(30));
        std::deque<MessageBuffer*> out[2];
        q.TakeAll(out);
        ASSERT_EQ(out[0].size(), 2u);
        ASSERT_EQ(out[1].size(), 1u);
        EXPECT_EQ(out[0][1]->Timestamp(), 30u);
        EXPECT_EQ(q.HeldBytes(), 0u);
        for (auto& list : out)
            for (MessageBuffer* m : list) q.Queue(m);
        EXPECT_GT(q.HeldBytes(), 0u);
        q.SetMode(false);
        EXPECT_FALSE(q.Mode());
        q.Queue(Sound(40));
    }
    EXPECT_EQ(MessageBuffer::Live(), before) << "the queue deletes what it still holds";
}

}  // namespace
}  // namespace tvx::testing
