// The publish queue over message sequences the input chooses: audio and video of every frame type, with
// timestamps that go back and wrap, takes between them, limits changed on the way. Each list hands its
// messages out in the order they were kept, of its own kind, and the queue never holds more than it was
// given; nothing in it faults or hangs whatever the timestamps.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "FuzzCheck.h"
#include "remote/MessageBuffer.h"
#include "remote/PublishQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto byte = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
    tvx::PublishQueue queue;
    queue.SetLimit(500 + byte() * 20);
    queue.SetStreamId(1 + byte());
    uint32_t timestamp = (byte() << 24) | (byte() << 16);
    uint32_t now = 0;
    uint32_t serial = 0;
    std::deque<uint32_t> taken[2];
    while (at < size) {
        const uint32_t op = byte();
        now += 3;
        if (op < 160) {
            // A jump forward or back (wrapping), then a message carrying its serial in its payload.
            timestamp += static_cast<uint32_t>(static_cast<int16_t>((byte() << 8) | byte())) * (op & 1 ? 64 : 1);
            auto* m = new tvx::MessageBuffer(8);
            m->SetType(op & 2 ? 9 : 8);
            m->SetTimestamp(timestamp);
            m->Resize(5);
            m->Data()[0] = static_cast<uint8_t>(((op >> 2) & 3) << 4 | 2);
            ++serial;
            for (int i = 0; i < 4; ++i) m->Data()[1 + i] = static_cast<uint8_t>(serial >> (8 * i));
            queue.Add(m, now);
        } else if (op < 230) {
            const int32_t kind = op & 1;
            tvx::MessageBuffer* m = queue.Take(kind, now);
            if (m != nullptr) {
                uint32_t s = 0;
                for (int i = 0; i < 4; ++i) s |= uint32_t(m->Data()[1 + i]) << (8 * i);
                // First in, first out within a kind.
                if (!taken[kind].empty()) FUZZ_CHECK(s > taken[kind].back());
                taken[kind].push_back(s);
                FUZZ_CHECK(m->MediaKind() == kind);
                delete m;
            }
        } else if (op < 250) {
            tvx::PublishQueue::Event events[2];
            const int32_t n = queue.ReportBufferStatus(now, events);
            FUZZ_CHECK(n >= 0 && n <= 2);
        } else {
            queue.SetLimit(op == 255 ? 0 : 500 + byte() * 20);
            taken[0].clear();
            taken[1].clear();
        }
        FUZZ_CHECK(queue.Count(0) + queue.Count(1) <= int32_t(serial));
        queue.Span();
    }
    return 0;
}
