// The chunk-stream engine as bytes on the wire: both halves checked against the test suite's own chunk
// reader and writer (tests/support/ChunkWire), byte tables for headers, control traffic and the
// handshake, flow control, the bounds that keep a hostile server from costing memory, and a seeded
// round trip through a socket pair with short reads and writes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "remote/ChunkReceiver.h"
#include "remote/ChunkSession.h"
#include "support/ChunkWire.h"
#include "sys/SystemClock.h"

namespace tvx {
namespace {

using test::ChunkWireReader;
using test::WireBasicHeader;
using test::WireControl;
using test::WireHeader0;
using test::WireMessage;
using test::WireMessageBytes;
using test::WireU32;

constexpr size_t kHandshakeBytes = 1 + 2 * kChunkHandshakeBlock;

class ManualClock : public ClockSource {
public:
    uint64_t Ticks() override { return now.load(); }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> now{1000};
};

struct ClockScope {
    explicit ClockScope(ClockSource* c) { SetClockSource(c); }
    ~ClockScope() { SetClockSource(nullptr); }
};

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
std::string Payload(const MessageBuffer& m) { return Bytes(m.Data(), m.Length()); }

std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

// ---- the sending half's rig: channels fed from queues, output collected as bytes ----

struct Sink {
    std::string bytes;
    size_t limit = SIZE_MAX;  // total bytes accepted before the sink refuses
    std::function<void(Sink&)> onWrite;
};

int32_t SinkWrite(void* context, const uint8_t* bytes, int32_t count) {
    auto* sink = static_cast<Sink*>(context);
    const size_t room = sink->limit > sink->bytes.size() ? sink->limit - sink->bytes.size() : 0;
    const int32_t n = static_cast<int32_t>(std::min<size_t>(room, static_cast<size_t>(count)));
    sink->bytes.append(reinterpret_cast<const char*>(bytes), n);
    if (sink->onWrite) sink->onWrite(*sink);
    return n;
}

using MessageQueue = std::deque<MessageBuffer*>;

MessageBuffer* QueueNext(void*, void* argument, uint32_t* streamId, uint32_t* timestamp) {
    auto* queue = static_cast<MessageQueue*>(argument);
    if (queue->empty()) return nullptr;
    MessageBuffer* m = queue->front();
    queue->pop_front();
    *streamId = m->StreamId();
    *timestamp = m->Timestamp();
    return m;
}

MessageBuffer* NewMessage(uint8_t type, const std::string& payload, uint32_t timestamp, uint32_t streamId) {
    auto* m = new MessageBuffer(static_cast<uint32_t>(payload.size()));
    std::memcpy(m->Data(), payload.data(), payload.size());
    m->SetType(type);
    m->SetLength(static_cast<uint32_t>(payload.size()));
    m->SetTimestamp(timestamp);
    m->SetStreamId(streamId);
    return m;
}

struct SessionRig {
    std::vector<std::unique_ptr<MessageQueue>> queues;
    Sink sink;
    ChunkSession session;

    explicit SessionRig(bool handshake = true) {
        session.SetWriteFunction(SinkWrite, &sink);
        if (handshake) Handshake();
    }
    ~SessionRig() {
        for (auto& q : queues)
            for (MessageBuffer* m : *q) delete m;
    }
    void Handshake() {
        bool progress = false;
        session.SendStep(&progress);
        uint8_t s1[kChunkHandshakeBlock] = {};
        ChunkEvent e;
        e.kind = ChunkEvent::kServerBlock;
        e.block = s1;
        EXPECT_TRUE(session.HandleReceiverEvent(e));
        session.SendStep(&progress);
        EXPECT_EQ(session.HandshakeState(), 3);
        EXPECT_EQ(sink.bytes.size(), kHandshakeBytes);
        sink.bytes.clear();
    }
    ChunkChannel* Channel(uint32_t id, int32_t weight = 1) {
        queues.push_back(std::make_unique<MessageQueue>());
        auto* c = new ChunkChannel;
        c->id = id;
        c->source = QueueNext;
        session.AddChannel(c, weight, queues.back().get());
        return c;
    }
    static void Queue(ChunkChannel* c, uint8_t type, const std::string& payload, uint32_t timestamp = 0,
                      uint32_t streamId = 1) {
        static_cast<MessageQueue*>(c->sourceArgument)->push_back(NewMessage(type, payload, timestamp, streamId));
    }
    // Steps until nothing moves; the messages sent whole, in order.
    std::vector<std::unique_ptr<MessageBuffer>> Pump() {
        std::vector<std::unique_ptr<MessageBuffer>> done;
        for (int i = 0; i < 1000000; ++i) {
            bool progress = false;
            MessageBuffer* m = session.SendStep(&progress);
            if (m) done.emplace_back(m);
            if (!m && !progress) break;
        }
        return done;
    }
    ChunkEvent Acknowledge(uint32_t count, MessageBuffer* holder) {
        holder->Resize(4);
        std::memcpy(holder->Data(), WireU32(count).data(), 4);
        ChunkEvent e;
        e.kind = ChunkEvent::kAcknowledgement;
        e.message = holder;
        return e;
    }
};

// ---- the receiving half's rig: bytes served from a string, events recorded ----

struct Source {
    std::string bytes;
    size_t at = 0;
    size_t maxRead = SIZE_MAX;
};

int32_t SourceRead(void* context, uint8_t* to, int32_t count) {
    auto* s = static_cast<Source*>(context);
    const size_t n = std::min({static_cast<size_t>(count), s->bytes.size() - s->at, s->maxRead});
    std::memcpy(to, s->bytes.data() + s->at, n);
    s->at += n;
    return static_cast<int32_t>(n);
}

struct SeenEvent {
    int32_t kind;
    uint32_t value;
    std::string payload;
};

struct ReceiverRig {
    Source source;
    ChunkReceiver receiver;
    std::vector<SeenEvent> events;
    ChunkSession* session = nullptr;  // gets the events, as a network session passes them on

    explicit ReceiverRig(bool handshake = true) {
        receiver.SetReadFunction(SourceRead, &source);
        receiver.SetEventFunction(OnEvent, this);
        if (handshake) {
            source.bytes.assign(kHandshakeBytes, '\0');
            source.bytes[0] = 3;
        }
    }
    static bool OnEvent(void* context, const ChunkEvent& e) {
        auto* rig = static_cast<ReceiverRig*>(context);
        SeenEvent seen{e.kind, e.value, e.message ? Payload(*e.message) : std::string()};
        rig->events.push_back(seen);
        bool accepted = true;
        if (rig->session) {
            accepted = rig->session->HandleReceiverEvent(e);
            if (!accepted) rig->receiver.SetError();
        } else if (e.kind == ChunkEvent::kSendAcknowledgement) {
            delete e.message;
        }
        return accepted;
    }
    std::vector<std::unique_ptr<MessageBuffer>> Drain() {
        std::vector<std::unique_ptr<MessageBuffer>> out;
        bool more = true;
        while (more) {
            MessageBuffer* m = receiver.Receive(&more);
            if (m) out.emplace_back(m);
        }
        return out;
    }
    std::vector<std::unique_ptr<MessageBuffer>> Feed(const std::string& bytes) {
        source.bytes.erase(0, source.at);
        source.at = 0;
        source.bytes += bytes;
        return Drain();
    }
    int Count(int32_t kind) const {
        int n = 0;
        for (const SeenEvent& e : events) n += e.kind == kind;
        return n;
    }
};

// ---- basic headers and header compression ----

TEST(ChunkStream, ChannelIdsTakeOneTwoOrThreeBytesBothWays) {
    const struct {
        uint32_t id;
        std::string basic;
    } cases[] = {
        {2, "\x02"}, {63, "\x3F"}, {64, std::string("\x00\x00", 2)}, {319, std::string("\x00\xFF", 2)},
        {320, std::string("\x01\x00\x01", 3)}, {65599, "\x01\xFF\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(WireBasicHeader(0, c.id), c.basic);
        // The engine's writer: the test server's reader finds the message on that channel.
        if (c.id != 2) {
            SessionRig rig;
            ChunkChannel* channel = rig.Channel(c.id);
            SessionRig::Queue(channel, 20, "abc", 7, 1);
            ASSERT_EQ(rig.Pump().size(), 1u);
            EXPECT_EQ(rig.sink.bytes.substr(0, c.basic.size()), c.basic);
            ChunkWireReader reader;
            reader.Feed(rig.sink.bytes);
            auto got = reader.Take();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].channel, c.id);
            EXPECT_EQ(got[0].payload, "abc");
            EXPECT_EQ(got[0].timestamp, 7u);
        }
        // The engine's reader: a message written by the test writer on that channel arrives whole, except
        // on the control channel, where a type-20 message is an error.
        ReceiverRig in;
        WireMessage m{c.id, 20, 5, 9, Pattern(300, c.id)};
        auto got = in.Feed(WireMessageBytes(m, 128));
        if (c.id == 2) {
            EXPECT_TRUE(in.receiver.Error());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Payload(*got[0]), m.payload);
        EXPECT_EQ(got[0]->StreamId(), 5u);
        EXPECT_EQ(got[0]->Timestamp(), 9u);
        EXPECT_EQ(got[0]->Type(), 20);
    }
}

TEST(ChunkStream, HeadersAreCompressedAgainstTheChannelsLastHeader) {
    // One channel's messages in order, and the header format each must get.
    const struct {
        uint32_t timestamp;
        size_t length;
        uint8_t type;
        uint32_t streamId;
        int format;
    } sequence[] = {
        {60, 10, 20, 1, 0},                // first message on the channel
        {100, 10, 20, 1, 2},               // same shape, delta 40 differs from the stored 60
        {140, 10, 20, 1, 3},               // delta 40 again: nothing but the basic header
        {150, 12, 20, 1, 1},               // new length
        {150, 12, 20, 1, 2},               // delta 0 after a stored 10
        {150, 12, 20, 1, 3},               // delta 0 again
        {150, 12, 18, 1, 1},               // new type
        {160, 12, 18, 2, 0},               // new stream id
        {100, 12, 18, 2, 0},               // the clock went back
        {0x1000100, 12, 18, 2, 2},         // a delta past 24 bits goes to the extended field
        {0x2000200 - 100, 12, 18, 2, 3},   // the same extended delta again
    };
    SessionRig rig;
    ChunkChannel* channel = rig.Channel(3);
    for (const auto& s : sequence) SessionRig::Queue(channel, s.type, Pattern(s.length, s.timestamp), s.timestamp, s.streamId);
    // A second channel whose first timestamp is 0: the next message is format 0 again.
    ChunkChannel* zero = rig.Channel(4);
    SessionRig::Queue(zero, 20, "x", 0, 1);
    SessionRig::Queue(zero, 20, "y", 50, 1);
    rig.Pump();

    ChunkWireReader reader;
    reader.Feed(rig.sink.bytes);
    ASSERT_FALSE(reader.Failed());
    auto got = reader.Take();
    ReceiverRig in;
    auto engine = in.Feed(rig.sink.bytes);
    ASSERT_EQ(got.size(), std::size(sequence) + 2);
    ASSERT_EQ(engine.size(), got.size());
    std::vector<int> formats3, formats4;
    for (const auto& c : reader.chunks) (c.channel == 3 ? formats3 : formats4).push_back(c.format);
    for (size_t i = 0; i < std::size(sequence); ++i) {
        SCOPED_TRACE(i);
        // Messages of channels 3 and 4 may interleave; channel 3's come in order.
        EXPECT_EQ(formats3[i], sequence[i].format);
    }
    EXPECT_EQ(formats4, (std::vector<int>{0, 0}));
    // Both readers rebuild every absolute timestamp.
    size_t k = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].timestamp, engine[i]->Timestamp());
        EXPECT_EQ(got[i].payload, Payload(*engine[i]));
        if (got[i].channel == 3) {
            EXPECT_EQ(got[i].timestamp, sequence[k].timestamp) << k;
            EXPECT_EQ(got[i].streamId, sequence[k].streamId) << k;
            ++k;
        }
    }
    // The bytes of the Part's case: delta 40 written as format 2, then a bare format-3 byte.
    const std::string wire = rig.sink.bytes;
    EXPECT_NE(wire.find(std::string("\x83\x00\x00\x28", 4) + Pattern(10, 100)), std::string::npos);
    EXPECT_NE(wire.find("\xC3" + Pattern(10, 140)), std::string::npos);
}

TEST(ChunkStream, ExtendedTimestampRidesOnEveryChunkOfTheMessage) {
    for (uint32_t stamp : {0xFFFFFFu, 0x01000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(stamp);
        SessionRig rig;
        SessionRig::Queue(rig.Channel(4), 9, Pattern(300, 1), stamp, 1);
        rig.Pump();
        WireMessage m{4, 9, 1, stamp, Pattern(300, 1)};
        // The test writer's independent layout: format 0 with the extended field, then format 3 and the
        // extended field again on each continuation.
        EXPECT_EQ(rig.sink.bytes, WireMessageBytes(m, 128));
        ReceiverRig in;
        auto got = in.Feed(rig.sink.bytes);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]->Timestamp(), stamp);
        EXPECT_EQ(Payload(*got[0]), m.payload);
    }
}

TEST(ChunkStream, CutAudioAsksForALargerChunkBeforeItsNextChunk) {
    SessionRig rig;
    const std::string sound = Pattern(300, 8);
    SessionRig::Queue(rig.Channel(4), 8, sound, 0, 1);
    auto sent = rig.Pump();
    ASSERT_EQ(sent.size(), 1u);
    const std::string expected = WireHeader0(4, 0, 300, 8, 1) + sound.substr(0, 128) +
                                 WireControl(1, WireU32(300)) + WireBasicHeader(3, 4) + sound.substr(128);
    EXPECT_EQ(rig.sink.bytes, expected);
    EXPECT_EQ(rig.session.SendChunkSize(), 300u);
    // A receiver honours the new size between chunks of the same message.
    ReceiverRig in;
    auto got = in.Feed(rig.sink.bytes);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Payload(*got[0]), sound);
    EXPECT_EQ(in.receiver.ChunkSize(), 300u);
    // Chunk sizes the player asks for stay within 1..0xFFFFFF.
    SessionRig bounds;
    bounds.session.SendSetChunkSize(0);
    bounds.session.SendSetChunkSize(0x80000000u);
    bounds.Pump();
    // The second request already goes out in chunks of the first's size, one byte.
    EXPECT_EQ(bounds.sink.bytes, WireControl(1, WireU32(1)) + WireMessageBytes({2, 1, 0, 0, WireU32(0xFFFFFF)}, 1));
}

TEST(ChunkStream, AbortDropsThePartlySentMessageOnBothSides) {
    // Sending: a channel removed in the middle of a message sends an abort naming it.
    SessionRig rig;
    ChunkChannel* video = rig.Channel(5);
    SessionRig::Queue(video, 9, Pattern(300, 2), 0, 1);
    rig.sink.limit = 12 + 128;  // the first chunk only
    EXPECT_TRUE(rig.Pump().empty());
    EXPECT_EQ(rig.sink.bytes, WireHeader0(5, 0, 300, 9, 1) + Pattern(300, 2).substr(0, 128));
    rig.session.MarkChannelForRemoval(video);
    rig.sink.bytes.clear();
    rig.sink.limit = SIZE_MAX;
    rig.Pump();
    EXPECT_EQ(rig.sink.bytes, WireControl(2, WireU32(5)));

    // Receiving: the abort forgets the partial message, and the channel starts afresh.
    ReceiverRig in;
    const std::string first = WireMessageBytes({5, 9, 1, 0, Pattern(300, 2)}, 128).substr(0, 12 + 128);
    EXPECT_TRUE(in.Feed(first).empty());
    EXPECT_EQ(in.receiver.PartialMessages(), 1);
    EXPECT_TRUE(in.Feed(WireControl(2, WireU32(5))).empty());
    EXPECT_EQ(in.receiver.PartialMessages(), 0);
    auto got = in.Feed(WireMessageBytes({5, 9, 1, 40, "fresh"}, 128));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Payload(*got[0]), "fresh");
    EXPECT_FALSE(in.receiver.Error());
}

// ---- acknowledgements and flow control ----

TEST(ChunkStream, AcknowledgementsGoOutAfterEachHalfWindowAndTheCountRestarts) {
    ReceiverRig in;
    in.Feed(WireControl(1, WireU32(0x10000)));
    const std::string payload = Pattern(10000, 3);
    std::vector<uint32_t> acks;
    uint32_t lastAckAt = 0;
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(in.Feed(WireMessageBytes({3, 20, 1, 0, payload}, 0x10000)).size(), 1u);
        const int before = in.Count(ChunkEvent::kSendAcknowledgement);
        in.receiver.SendAckIfDue(1);
        if (in.Count(ChunkEvent::kSendAcknowledgement) > before) {
            const std::string& p = in.events.back().payload;
            ASSERT_EQ(p.size(), 4u);
            const uint32_t value = uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 |
                                   uint32_t(uint8_t(p[2])) << 8 | uint8_t(p[3]);
            EXPECT_EQ(value, in.receiver.BytesReceived());
            EXPECT_GT(value - lastAckAt, 125000u);
            EXPECT_LE(value - lastAckAt, 125000u + 10012u);
            acks.push_back(value);
            lastAckAt = value;
        }
    }
    EXPECT_EQ(acks.size(), 4u);
    // A server-set window is used from then on.
    in.Feed(WireControl(5, WireU32(1000)));
    EXPECT_EQ(in.receiver.Window(), 1000u);
    EXPECT_EQ(in.events.back().kind, ChunkEvent::kSendAcknowledgement);  // due at once under the new window
    // Near 0xF0000000 both counts restart from their difference.
    in.receiver.SetByteCounts(0xF0000100u, 0xF0000100u - 130000);
    in.Feed(WireControl(5, WireU32(250000)));
    ASSERT_EQ(in.events.back().kind, ChunkEvent::kSendAcknowledgement);
    EXPECT_EQ(in.events.back().payload, WireU32(130000 + 16));  // the window message's own 16 bytes count
    EXPECT_EQ(in.receiver.BytesReceived(), 130016u);
}

TEST(ChunkStream, FlowGateClosesPastTenSecondsOfBandwidthUntilAnAcknowledgement) {
    SessionRig rig;
    ChunkChannel* video = rig.Channel(5);
    for (int i = 0; i < 40; ++i) SessionRig::Queue(video, 9, Pattern(100000, i), 0, 1);
    rig.Pump();
    const int64_t sent = rig.session.BytesSent();
    // Limit 250000 and bandwidth 250000: the gate shuts once more than 2750000 bytes are out.
    EXPECT_GT(sent, 2750000);
    EXPECT_LE(sent, 2750000 + 12 + 128);
    EXPECT_EQ(static_cast<int64_t>(rig.sink.bytes.size()), sent);
    EXPECT_TRUE(rig.Pump().empty());
    EXPECT_EQ(rig.session.BytesSent(), sent);
    // The server acknowledges everything: the limit moves on and sending resumes.
    MessageBuffer holder;
    EXPECT_TRUE(rig.session.HandleReceiverEvent(rig.Acknowledge(static_cast<uint32_t>(sent), &holder)));
    EXPECT_GE(rig.session.SendLimit(), sent + 250000 / 2);
    rig.Pump();
    EXPECT_GT(rig.session.BytesSent(), sent + 250000);
}

TEST(ChunkStream, FlowArithmeticHoldsForLongGapsAndLargeLimits) {
    ManualClock clock;
    ClockScope scope(&clock);
    SessionRig rig;
    ChunkChannel* video = rig.Channel(5);
    // A server's limit past 31 bits is capped, and ten times it still opens the gate.
    MessageBuffer bandwidth;
    bandwidth.Resize(5);
    std::memcpy(bandwidth.Data(), (WireU32(0xFFFFFFFFu) + std::string(1, '\0')).data(), 5);
    ChunkEvent e;
    e.kind = ChunkEvent::kPeerBandwidth;
    e.message = &bandwidth;
    EXPECT_TRUE(rig.session.HandleReceiverEvent(e));
    EXPECT_EQ(rig.session.BandwidthLimit(), 0x7FFFFFFF);
    for (int i = 0; i < 30; ++i) SessionRig::Queue(video, 9, Pattern(100000, i), 0, 1);
    EXPECT_EQ(rig.Pump().size(), 30u);
    // Ten seconds without an acknowledgement at that rate: the allowance is computed without wrapping,
    // so nothing sent counts as excess and the limit stays a full second ahead.
    clock.now += 10000;
    MessageBuffer holder;
    const int64_t sent = rig.session.BytesSent();
    rig.session.HandleReceiverEvent(rig.Acknowledge(static_cast<uint32_t>(sent), &holder));
    EXPECT_EQ(rig.session.SendLimit(), sent + 0x7FFFFFFF);
}

// Past 2^32 bytes the server's 32-bit count either wraps or, as ours does, restarts from the unacknowledged
// difference near 0xF0000000. Either way the room the gate leaves after each acknowledgement must stay
// what it was at the start: a count that drifts by a window per wrap ends in a gate that opens only
// grudgingly, then not at all. The clock stands still, so every acknowledgement sees the same arithmetic.
TEST(ChunkStream, ByteCountsAcrossTwoToTheThirtySecondNeitherDriftNorStall) {
    struct CountingSink {
        uint64_t count = 0;
    };
    auto countWrite = [](void* context, const uint8_t*, int32_t n) -> int32_t {
        static_cast<CountingSink*>(context)->count += static_cast<uint64_t>(n);
        return n;
    };
    // The same message goes out again and again: the source hands back what the last step returned.
    struct Repeat {
        MessageBuffer* message = nullptr;
    };
    auto repeatNext = [](void*, void* argument, uint32_t* streamId, uint32_t* timestamp) -> MessageBuffer* {
        auto* r = static_cast<Repeat*>(argument);
        MessageBuffer* m = r->message;
        r->message = nullptr;
        if (m) {
            *streamId = 1;
            *timestamp = 0;
        }
        return m;
    };
    for (const bool restarting : {false, true}) {
        SCOPED_TRACE(restarting ? "restarting count" : "wrapping count");
        ManualClock clock;
        ClockScope scope(&clock);
        SessionRig rig;
        CountingSink wire;
        rig.session.SetWriteFunction(countWrite, &wire);
        Repeat repeat;
        repeat.message = NewMessage(9, Pattern(50000, 1), 0, 1);
        auto* video = new ChunkChannel;
        video->id = 5;
        video->source = repeatNext;
        rig.session.AddChannel(video, 1, &repeat);
        rig.session.SendSetChunkSize(kChunkMaxChunkSize);

        // The server's side: acknowledge after each half window, as a receiver does.
        constexpr uint64_t kHalfWindow = 125000;
        uint64_t received = 0;       // what the server read in all
        uint32_t count = 0;          // the count it reports
        uint32_t countAtAck = 0;
        uint64_t receivedAtAck = 0;
        int wraps = 0;
        std::vector<int64_t> rooms;  // the gate's room after each acknowledgement
        MessageBuffer holder;
        bool stalled = false;
        while (received < (uint64_t{9} << 30) && !stalled) {
            bool progress = false;
            MessageBuffer* done = rig.session.SendStep(&progress);
            if (done) repeat.message = done;
            stalled = !done && !progress;
            const uint64_t got = wire.count - received;
            received = wire.count;
            const uint32_t before = count;
            count += static_cast<uint32_t>(got);
            if (count < before) ++wraps;
            if (received - receivedAtAck <= kHalfWindow) continue;
            if (restarting && count >= ChunkReceiver::kAckRestart) {
                count -= countAtAck;
                ++wraps;
            }
            countAtAck = count;
            receivedAtAck = received;
            ASSERT_TRUE(rig.session.HandleReceiverEvent(rig.Acknowledge(count, &holder)));
            rooms.push_back(rig.session.SendLimit() + 10 * rig.session.BandwidthLimit() - rig.session.BytesSent());
        }
        delete repeat.message;
        EXPECT_FALSE(stalled);
        EXPECT_GE(wraps, 2);
        ASSERT_GT(rooms.size(), 10u);
        // After the first few (the control messages go out with the first data), every acknowledgement
        // leaves the same room: half a window past what was acknowledged, and ten seconds' worth more.
        const int64_t steady = rooms[5];
        EXPECT_EQ(steady, 250000 / 2 + 1 + 10 * 250000);
        size_t differing = 0;
        for (size_t i = 5; i < rooms.size(); ++i) differing += rooms[i] != steady;
        EXPECT_EQ(differing, 0u) << "rooms: first " << rooms[5] << ", last " << rooms.back();
    }
}

TEST(ChunkStream, PeerBandwidthHardSoftAndDynamic) {
    SessionRig rig;
    const struct {
        uint32_t value;
        uint8_t type;
        int64_t limit;
        bool announced;  // a window-size message goes to the server when the limit changed
    } steps[] = {
        {500000, 0, 500000, true},  {400000, 1, 400000, true},  {600000, 1, 400000, false},
        {700000, 2, 400000, false},  // dynamic after soft: ignored
        {300000, 0, 300000, true},  {800000, 2, 800000, true},  // dynamic after hard applies
        {800000, 0, 800000, false}, {500, 0, 1000, true},       // raised to at least 1000
        {0, 0, 1000, false},                                    // zero changes nothing
        {0xFFFFFFFFu, 0, 0x7FFFFFFF, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.value);
        MessageBuffer m;
        m.Resize(5);
        std::memcpy(m.Data(), (WireU32(s.value) + std::string(1, static_cast<char>(s.type))).data(), 5);
        ChunkEvent e;
        e.kind = ChunkEvent::kPeerBandwidth;
        e.message = &m;
        rig.sink.bytes.clear();
        EXPECT_TRUE(rig.session.HandleReceiverEvent(e));
        EXPECT_EQ(rig.session.BandwidthLimit(), s.limit);
        rig.Pump();
        EXPECT_EQ(rig.sink.bytes, s.announced ? WireControl(5, WireU32(static_cast<uint32_t>(s.limit))) : "");
    }
    // What the player asks of the server goes out as a set-peer-bandwidth message.
    rig.sink.bytes.clear();
    rig.session.SetBandwidth(0, 64000, 2);
    rig.Pump();
    EXPECT_EQ(rig.sink.bytes, WireControl(6, WireU32(64000) + "\x02"));
}

// ---- handshake ----

TEST(ChunkStream, HelloCarriesTheClockAndTheGeneratorAndTheEchoTheElapsedTime) {
    ManualClock clock;
    clock.now = 0x92345678u;  // bit 31 is masked off
    ClockScope scope(&clock);
    ChunkSession session;
    Sink sink;
    session.SetWriteFunction(SinkWrite, &sink);
    bool progress = false;
    EXPECT_EQ(session.SendStep(&progress), nullptr);
    EXPECT_TRUE(progress);
    ASSERT_EQ(sink.bytes.size(), 1u + kChunkHandshakeBlock);
    EXPECT_EQ(sink.bytes[0], 3);
    const std::string c1 = sink.bytes.substr(1);
    EXPECT_EQ(c1.substr(0, 8), std::string("\x12\x34\x56\x78\x00\x00\x00\x00", 8));
    uint32_t value = 0x78;
    for (int i = 8; i < kChunkHandshakeBlock; ++i) {
        if (i % 2 == 0) {
            value = (value * 117 + 1) % 256;
            ASSERT_EQ(uint8_t(c1[i]), value) << i;
        } else {
            ASSERT_EQ(c1[i], 0) << i;
        }
    }
    // Nothing more until S1 has come.
    EXPECT_EQ(session.SendStep(&progress), nullptr);
    EXPECT_FALSE(progress);

    // S1 arrives in two pieces 37 ms apart, then S2 (the echo of C1).
    ReceiverRig in(false);
    in.session = &session;
    std::string s1 = Pattern(kChunkHandshakeBlock, 77);
    in.source.bytes = std::string(1, '\x03') + s1.substr(0, 700);
    EXPECT_TRUE(in.Drain().empty());
    clock.now += 37;
    in.source.bytes += s1.substr(700);
    EXPECT_TRUE(in.Drain().empty());
    ASSERT_EQ(in.Count(ChunkEvent::kServerBlock), 1);
    EXPECT_EQ(in.events.back().value, 37u);
    sink.bytes.clear();
    session.SendStep(&progress);
    std::string c2 = s1;
    c2.replace(4, 4, WireU32(37));
    EXPECT_EQ(sink.bytes, c2);
    EXPECT_EQ(session.HandshakeState(), 3);

    // S2: the link estimate from the echo (sent 100 ms ago, the server's field 20).
    std::string s2 = c1;
    s2.replace(0, 4, WireU32((uint32_t(clock.now) & 0x7FFFFFFF) - 100));
    s2.replace(4, 4, WireU32(20));
    in.source.bytes += s2;
    in.Drain();
    EXPECT_EQ(in.Count(ChunkEvent::kServerEcho), 1);
    EXPECT_TRUE(in.receiver.HandshakeDone());
    EXPECT_EQ(session.Latency(), 80);
    EXPECT_EQ(session.LinkBudget(), 76800 + 20 * 76);
}

TEST(ChunkStream, ServerVersionsOtherThanThreeEndTheSession) {
    // Version 2: no blocks are read, acknowledgements stop and the session rejects it.
    ChunkSession session;
    ReceiverRig old(false);
    old.session = &session;
    old.source.bytes = "\x02" + std::string(3072, '\x05');
    EXPECT_TRUE(old.Drain().empty());
    EXPECT_TRUE(old.receiver.Error());
    EXPECT_EQ(old.source.at, 1u);
    ASSERT_GE(old.events.size(), 1u);
    EXPECT_EQ(old.events[0].kind, ChunkEvent::kServerVersion);
    EXPECT_EQ(old.events[0].value, 2u);
    // Version 4: the receiver's own error.
    ReceiverRig next(false);
    next.source.bytes = "\x04" + std::string(3072, '\x05');
    EXPECT_TRUE(next.Drain().empty());
    EXPECT_TRUE(next.receiver.Error());
    EXPECT_EQ(next.Count(ChunkEvent::kServerBlock), 0);
}

// ---- what a hostile server may send ----

TEST(ChunkStream, MalformedControlAndOversizedMessagesEndTheSession) {
    const struct {
        const char* name;
        std::string bytes;
        bool error;
    } cases[] = {
        {"chunk size 0", WireControl(1, WireU32(0)), true},
        {"chunk size 2^31", WireControl(1, WireU32(0x80000000u)), true},
        {"chunk size 0xFFFFFFFF", WireControl(1, WireU32(0xFFFFFFFFu)), true},
        {"chunk size 0xFFFFFF", WireControl(1, WireU32(0xFFFFFF)), false},
        {"chunk size 1", WireControl(1, WireU32(1)), false},
        {"set chunk size of 2 bytes", WireControl(1, "\x00\x01"), true},
        {"abort of 0 bytes", WireControl(2, ""), true},
        {"acknowledgement of 3 bytes", WireControl(3, "abc"), true},
        {"user control of 1 byte", WireControl(4, "a"), true},
        {"window of 0 bytes", WireControl(5, ""), true},
        {"peer bandwidth without its type", WireControl(6, WireU32(1000)), true},
        {"unknown control type", WireControl(7, WireU32(1)), true},
        {"length 0xFFFFFF", WireHeader0(3, 0, 0xFFFFFF, 9, 1), true},
        {"length 10485761", WireHeader0(3, 0, 0xA00001, 9, 1), true},
        {"length 10485760", WireHeader0(3, 0, 0xA00000, 9, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverRig in;
        EXPECT_TRUE(in.Feed(c.bytes).empty());
        EXPECT_EQ(in.receiver.Error(), c.error);
        // An announced length costs nothing before its bytes come.
        EXPECT_LE(in.receiver.PartialBytes(), 1024u);
        // Once in error, nothing more is read.
        if (c.error) {
            in.Feed(WireMessageBytes({3, 20, 1, 0, "late"}, 128));
            EXPECT_EQ(in.source.at, 0u);
        }
    }
}

TEST(ChunkStream, PartlyReceivedMessagesAreBoundedInCountAndBytes) {
    // A 65535-byte message opened on one channel after another: at most 256 may be in progress.
    ReceiverRig in;
    for (uint32_t id = 3; id < 3 + 300 && !in.receiver.Error(); ++id)
        in.Feed(WireHeader0(id, 0, 65535, 9, 1) + std::string(128, 'v'));
    EXPECT_TRUE(in.receiver.Error());
    EXPECT_EQ(in.receiver.PartialMessages(), ChunkReceiver::kMaxPartialMessages);
    EXPECT_LE(in.receiver.PartialBytes(), uint64_t{ChunkReceiver::kMaxPartialMessages} * 1024);

    // Growth is charged as data comes: a few large messages fed chunk after chunk stop at 64 MB in all.
    ReceiverRig big;
    big.Feed(WireControl(1, WireU32(0x100000)));
    std::string chunk(0x100000, 'w');
    for (uint32_t id = 3; id < 3 + 8; ++id) {
        big.Feed(WireHeader0(id, 0, 0xA00000, 9, 1) + chunk);
        for (int i = 0; i < 8 && !big.receiver.Error(); ++i) big.Feed(WireBasicHeader(3, id) + chunk);
    }
    EXPECT_TRUE(big.receiver.Error());
    EXPECT_LE(big.receiver.PartialBytes(), ChunkReceiver::kMaxPartialBytes);

    // Whole messages on every chunk-stream id are fine: nothing stays in progress.
    ReceiverRig every;
    std::string all;
    for (uint32_t id = 3; id <= kChunkMaxChannelId; ++id) all += WireHeader0(id, 0, 0, 20, 1);
    EXPECT_EQ(every.Feed(all).size(), kChunkMaxChannelId - 2);
    EXPECT_FALSE(every.receiver.Error());
    EXPECT_EQ(every.receiver.PartialMessages(), 0);
}

int32_t GreedyRead(void*, uint8_t*, int32_t count) { return count + 1; }

TEST(ChunkStream, AReadFunctionAnsweringMoreThanAskedIsAnError) {
    ChunkReceiver receiver;
    receiver.SetReadFunction(GreedyRead, nullptr);
    bool more = true;
    EXPECT_EQ(receiver.Receive(&more), nullptr);
    EXPECT_FALSE(more);
    EXPECT_TRUE(receiver.Error());
}

// ---- round trips ----

struct PairRig {
    int fds[2] = {-1, -1};
    std::mt19937 random;
    std::string tee;  // every byte the session wrote, for the test reader
    explicit PairRig(uint32_t seed) : random(seed) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    }
    ~PairRig() {
        close(fds[0]);
        close(fds[1]);
    }
    static int32_t Write(void* context, const uint8_t* bytes, int32_t count) {
        auto* rig = static_cast<PairRig*>(context);
        // Short writes of random sizes, now and then none at all.
        int32_t want = static_cast<int32_t>(rig->random() % 3000);
        if (want > count) want = count;
        if (want == 0) return 0;
        const ssize_t n = send(rig->fds[0], bytes, static_cast<size_t>(want), MSG_NOSIGNAL);
        if (n <= 0) return 0;
        rig->tee.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
        return static_cast<int32_t>(n);
    }
    static int32_t Read(void* context, uint8_t* buffer, int32_t count) {
        auto* rig = static_cast<PairRig*>(context);
        int32_t want = 1 + static_cast<int32_t>(rig->random() % 2000);
        if (want > count) want = count;
        const ssize_t n = recv(rig->fds[1], buffer, static_cast<size_t>(want), 0);
        return n > 0 ? static_cast<int32_t>(n) : 0;
    }
};

struct Record {
    uint8_t type;
    uint32_t streamId;
    uint32_t timestamp;
    std::string payload;
    bool operator==(const Record&) const = default;
};

Record RecordOf(const MessageBuffer& m) { return {m.Type(), m.StreamId(), m.Timestamp(), Payload(m)}; }

TEST(ChunkStream, SeededRoundTripGivesEveryMessageWholeInItsChannelsOrder) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        PairRig pair(seed);
        std::mt19937& random = pair.random;
        SessionRig rig(false);
        rig.session.SetWriteFunction(PairRig::Write, &pair);
        rig.session.SetFlowControl(false);
        ReceiverRig in(false);
        in.session = &rig.session;
        in.receiver.SetReadFunction(PairRig::Read, &pair);

        const int channelCount = 1 + static_cast<int>(random() % 40);
        std::vector<ChunkChannel*> channels;
        std::vector<uint32_t> ids;
        for (int i = 0; i < channelCount; ++i) {
            uint32_t id;
            do {
                id = 3 + random() % (kChunkMaxChannelId - 2);
            } while (std::find(ids.begin(), ids.end(), id) != ids.end());
            ids.push_back(id);
            channels.push_back(rig.Channel(id, 1 + static_cast<int32_t>(random() % 20)));
        }
        std::map<uint32_t, std::vector<Record>> queued;
        const int total = 150;
        for (int i = 0; i < total; ++i) {
            const int c = static_cast<int>(random() % channels.size());
            const uint32_t r = random() % 100;
            const size_t length = r < 70 ? random() % 1000 : r < 95 ? random() % 20000 : random() % 300001;
            const uint32_t stamps[] = {static_cast<uint32_t>(random() % 100000), static_cast<uint32_t>(0xFFFFFF - random() % 3),
                                       static_cast<uint32_t>(0xFFFFFF + random() % 3), static_cast<uint32_t>(random()), 0};
            const uint32_t stamp = stamps[random() % 5];
            const uint8_t types[] = {8, 9, 18, 20, 15, 17, 22};
            const uint8_t type = types[random() % 7];
            const uint32_t streamId = random() % 4 == 0 ? 0 : random() % 0x1000000;
            std::string payload(length, '\0');
            for (char& ch : payload) ch = static_cast<char>(random());
            SessionRig::Queue(channels[c], type, payload, stamp, streamId);
            queued[ids[c]].push_back({type, streamId, stamp, payload});
        }
        std::vector<Record> sent, received;
        ChunkWireReader wire(kHandshakeBytes);
        std::vector<Record> wireOrder;
        std::map<uint32_t, std::vector<Record>> wireByChannel;
        for (int round = 0; round < 2000000 && received.size() < static_cast<size_t>(total); ++round) {
            bool progress = false;
            if (MessageBuffer* m = rig.session.SendStep(&progress)) {
                sent.push_back(RecordOf(*m));
                delete m;
            }
            bool more = true;
            while (more) {
                if (MessageBuffer* m = in.receiver.Receive(&more)) {
                    received.push_back(RecordOf(*m));
                    delete m;
                }
            }
            ASSERT_FALSE(in.receiver.Error());
        }
        wire.Feed(pair.tee);
        for (const WireMessage& m : wire.Take()) {
            if (m.channel == 2) continue;
            Record r{m.type, m.streamId, m.timestamp, m.payload};
            wireOrder.push_back(r);
            wireByChannel[m.channel].push_back(r);
        }
        ASSERT_EQ(received.size(), static_cast<size_t>(total));
        // The engine's reader and the test's reader see the messages in the order they were completed.
        EXPECT_TRUE(received == sent);
        EXPECT_TRUE(wireOrder == sent);
        // Each channel's messages are its queue's, in order and unchanged (stream ids keep 24 bits).
        for (auto& [id, records] : queued) EXPECT_TRUE(wireByChannel[id] == records) << "channel " << id;
    }
}

TEST(ChunkStream, ACommandOvertakesALongVideoMessageWithinAFewChunks) {
    SessionRig rig;
    rig.session.SetFlowControl(false);
    ChunkChannel* video = rig.Channel(6);
    ChunkChannel* commands = rig.Channel(3);
    SessionRig::Queue(video, 9, std::string(10 * 1024 * 1024, 'v'), 0, 1);
    size_t queuedAt = 0;
    rig.sink.onWrite = [&](Sink& sink) {
        if (!queuedAt && sink.bytes.size() > 1000000) {
            SessionRig::Queue(commands, 20, "call", 0, 0);
            queuedAt = sink.bytes.size();
        }
    };
    auto done = rig.Pump();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(Payload(*done[0]), "call");
    ChunkWireReader reader;
    reader.Feed(rig.sink.bytes);
    ASSERT_EQ(reader.Take().size(), 2u);
    int videoChunksBetween = 0;
    for (const auto& chunk : reader.chunks) {
        if (chunk.end <= queuedAt) continue;
        if (chunk.channel == 3) break;
        ++videoChunksBetween;
    }
    EXPECT_LE(videoChunksBetween, 2);
}

}  // namespace
}  // namespace tvx
