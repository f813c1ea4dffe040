// A session's output paced to the bandwidth limit the server sets: the pacer's arithmetic on its own, then
// a real session against the suite's chunk-stream server, which timestamps what it reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "remote/MessageBuffer.h"
#include "remote/NetSession.h"
#include "support/ChunkTestServer.h"
#include "support/TestAmf.h"
#include "support/TunnelTestServer.h"

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;

TEST(OutputPacer, TheBudgetFollowsTheLimitCarriesItsDebtAndIsCapped) {
    constexpr int64_t kLimit = 100000;  // bytes a second
    constexpr int64_t kBuffer = 4096;
    constexpr int64_t kCeiling = kLimit / 20 + kBuffer;
    OutputPacer pacer;
    pacer.Start(0, kLimit, kBuffer);
    // An idle link sends at once: the budget starts full, and a long quiet spell refills it no further.
    EXPECT_EQ(pacer.Advance(0, kLimit, kBuffer), kCeiling);
    EXPECT_EQ(pacer.WaitUs(kLimit), 0u);
    EXPECT_EQ(pacer.Advance(60000000, kLimit, kBuffer), kCeiling);
    // Spent beyond the budget: the debt must be earned back before anything goes.
    pacer.Spend(kCeiling + 10000);
    EXPECT_EQ(pacer.Advance(60000000, kLimit, kBuffer), -10000);
    // 10065 bytes at 100000 a second: 100.65 ms.
    EXPECT_EQ(pacer.WaitUs(kLimit), 100650u);
    // However often it is asked, the budget grows by the limit and nothing is lost in rounding.
    for (uint64_t t = 60000001; t <= 60100000; t += 7) pacer.Advance(t, kLimit, kBuffer);
    EXPECT_EQ(pacer.Advance(60100000, kLimit, kBuffer), 0);
    EXPECT_EQ(pacer.Advance(60100650, kLimit, kBuffer), 65);
    EXPECT_EQ(pacer.WaitUs(kLimit), 0u);
    // The largest limit a server may set, after the longest step: no overflow, just the ceiling.
    constexpr int64_t kMax = 0x7FFFFFFF;
    pacer.Start(0, kMax, kBuffer);
    pacer.Spend(kMax);
    EXPECT_EQ(pacer.Advance(uint64_t{1} << 62, kMax, kBuffer), kMax / 20 + kBuffer);
    // The clock never runs backwards for the pacer.
    EXPECT_EQ(pacer.Advance(5, kMax, kBuffer), kMax / 20 + kBuffer);
}

MessageBuffer* Message(uint8_t type, uint32_t streamId, const std::string& payload) {
    auto* m = new MessageBuffer(static_cast<uint32_t>(payload.size()));
    std::memcpy(m->Data(), payload.data(), payload.size());
    m->SetType(type);
    m->SetStreamId(streamId);
    m->SetLength(static_cast<uint32_t>(payload.size()));
    return m;
}

// What waits to be sent is bounded over all the session's channels: past the bound a command or data
// message is refused, a media channel drops its oldest for its newest, and a stream's last command goes
// through anyway. Control events the server or the movie repeats (pongs, buffer lengths) are replaced by
// their newest while they wait.
TEST(NetSessionBound, WhatWaitsToBeSentStaysWithinTheSessionsBound) {
    constexpr uint32_t kMessage = 64 * 1024;
    constexpr uint64_t kBound = NetSession::kMaxOutgoingBytes;
    const std::string payload(kMessage, 'p');
    NetSession session;  // never opened: nothing is taken out of its queues
    auto* audio = new MessageChannel(session.NextChannelId());
    auto* data = new MessageChannel(session.NextChannelId());
    audio->media = true;
    session.AddStreamChannel(audio, 1);
    session.AddStreamChannel(data, 1);
    // 16 MB offered to the connection's channel: half is taken, the rest refused and freed.
    int accepted = 0;
    for (int i = 0; i < 256; ++i) accepted += session.Channel()->Enqueue(Message(20, 0, payload)) ? 1 : 0;
    const uint64_t full = session.OutgoingBytes();
    EXPECT_GE(full, kBound);
    EXPECT_LT(full, kBound + kMessage + 64);
    EXPECT_EQ(accepted, session.Channel()->QueuedCount());
    EXPECT_LT(accepted, 256);
    // The stream's data channel shares the bound; its media channel keeps only its newest message.
    EXPECT_FALSE(data->Enqueue(Message(18, 1, payload)));
    EXPECT_EQ(data->QueuedCount(), 0);
    for (uint32_t t = 0; t < 100; ++t) {
        MessageBuffer* m = Message(8, 1, payload);
        m->SetTimestamp(t);
        EXPECT_TRUE(audio->Enqueue(m));
    }
    EXPECT_EQ(audio->QueuedCount(), 1);
    EXPECT_EQ(session.OutgoingBytes(), full + audio->OutgoingBytes());
    uint32_t streamId = 0, timestamp = 0;
    MessageBuffer* newest = MessageChannel::NextMessage(audio, nullptr, &streamId, &timestamp);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(timestamp, 99u);
    delete newest;
    EXPECT_EQ(session.OutgoingBytes(), full);
    // A going stream's last command passes the bound, and moving what it holds keeps the count.
    EXPECT_TRUE(data->Enqueue(Message(20, 1, "deleteStream"), true));
    const uint64_t withLast = session.OutgoingBytes();
    data->MoveOutgoingTo(session.Channel());
    EXPECT_EQ(data->QueuedCount(), 0);
    EXPECT_EQ(session.OutgoingBytes(), withLast);
    EXPECT_EQ(session.Channel()->QueuedCount(), accepted + 1);
    session.RetireChannel(data);
    session.RetireChannel(audio);
    // Taken for sending, the messages leave the count: there is room again.
    for (int i = 0; i < 4; ++i) delete MessageChannel::NextMessage(session.Channel(), nullptr, &streamId, &timestamp);
    EXPECT_TRUE(session.Channel()->Enqueue(Message(20, 0, payload)));

    const int32_t before = session.Sender().QueuedControlMessages();
    for (uint32_t i = 0; i < 1000; ++i) {
        // Set buffer length for streams 1 and 2, and pongs of the server's pings.
        for (uint8_t stream : {1, 2}) {
            const uint8_t length[10] = {0, 3, 0, 0, 0, stream, 0, 0, uint8_t(i >> 8), uint8_t(i)};
            session.Sender().QueueUserControl(length, 10);
        }
        const uint8_t pong[6] = {0, 7, 0, 0, uint8_t(i >> 8), uint8_t(i)};
        session.Sender().QueueUserControl(pong, 6);
    }
    EXPECT_EQ(session.Sender().QueuedControlMessages() - before, 3);
}

// A session whose connect the server answered, straight to it or through the tunnel server at the port.
std::unique_ptr<NetSession> OpenSession(test::ChunkTestServer& server, int tunnelPort = 0) {
    using test::AmfEncode;
    using test::AmfValue;
    auto session = std::make_unique<NetSession>();
    const std::string connect =
        AmfEncode(AmfValue::String("connect")) + AmfEncode(AmfValue::Number(1)) + AmfEncode(AmfValue::Null());
    const int port = tunnelPort ? tunnelPort : server.Port();
    const int32_t protocol = tunnelPort ? NetSession::kRtmpt : NetSession::kRtmp;
    if (!session->Open("127.0.0.1", port, protocol, false, Message(20, 0, connect))) return nullptr;
    MessageBuffer* answer = nullptr;
    server.WaitFor([&] { return (answer = session->Channel()->TakeReceived()) != nullptr; }, 20000);
    if (!answer) return nullptr;
    delete answer;
    session->Channel()->ConnectAnswered();
    return session;
}

// A hard limit from the server holds the rate, straight and through the tunnel (where each flush is a
// request): from the moment the data is queued to the moment the server has the last byte, no more went
// than the limit allows plus the pacer's ceiling and one buffer of overshoot. The lower bound only shows
// the pacing does not crawl.
TEST(NetSessionPacing, AServersHardLimitHoldsTheRate) {
    const struct {
        bool tunnel;
        uint32_t limit;
        size_t count;  // messages of 50000 bytes: two seconds or more at the limit
        int32_t buffer;
    } cases[] = {
        {false, 2000000, 80, NetSession::kOutputBuffer},
        // The tunnel moves some 400 KB/s on its own (a request per buffer): a limit well below that.
        {true, 100000, 5, NetSession::kTunnelOutputBuffer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tunnel ? "tunnel" : "direct");
        constexpr size_t kMessage = 50000;
        test::ChunkTestServer server(120);
        server.SetPeerBandwidth(c.limit, 0);
        server.SetTrafficRecorded(false);
        std::unique_ptr<test::TunnelTestServer> tunnel;
        if (c.tunnel) {
            tunnel = std::make_unique<test::TunnelTestServer>(server.Port());
            ASSERT_TRUE(tunnel->Start());
        }
        std::unique_ptr<NetSession> session = OpenSession(server, tunnel ? tunnel->Port() : 0);
        ASSERT_TRUE(session);
        ASSERT_TRUE(server.WaitFor([&] { return session->Sender().BandwidthLimit() == c.limit; }, 20000));

        const std::string payload(kMessage, 'v');
        const auto start = Clock::now();
        for (size_t i = 0; i < c.count; ++i) session->Channel()->Enqueue(Message(9, 1, payload));
        ASSERT_TRUE(server.WaitFor([&] { return server.PublishedMessages().size() == c.count; }, 60000));
        const std::vector<test::ChunkTestServer::Published> arrived = server.PublishedMessages();
        const double seconds = std::chrono::duration<double>(arrived.back().arrival - start).count();
        const double sent = static_cast<double>(c.count * kMessage);
        const double allowance = c.limit / 20 + 2.0 * c.buffer;
        EXPECT_LE(sent, c.limit * seconds + allowance) << "took " << seconds << " s";
        EXPECT_GE(sent / seconds, c.limit / 4.0) << "took " << seconds << " s";
        session.reset();
    }
}

// Without a limit that binds (the largest a server may set), the session is not held back: 32 times the
// data of the test above goes through far faster than any pacing near the default limit would allow.
TEST(NetSessionPacing, NoBindingLimitSendsAtFullSpeed) {
    constexpr size_t kMessage = 64 * 1024;
    constexpr size_t kTotal = 16u << 20;
    test::ChunkTestServer server(120);
    server.SetPeerBandwidth(0x7FFFFFFF, 0);
    server.SetTrafficRecorded(false);
    std::unique_ptr<NetSession> session = OpenSession(server);
    ASSERT_TRUE(session);
    ASSERT_TRUE(server.WaitFor([&] { return session->Sender().BandwidthLimit() == 0x7FFFFFFF; }, 20000));
    const std::string payload(kMessage, 'd');
    const uint64_t before = server.BytesReceived();
    const auto start = Clock::now();
    // Twice what the session holds unsent: each message waits for room, as a movie's call would be refused.
    for (size_t sent = 0; sent < kTotal; sent += kMessage) {
        ASSERT_TRUE(server.WaitFor([&] { return session->OutgoingBytes() < NetSession::kMaxOutgoingBytes; }, 60000));
        ASSERT_TRUE(session->Channel()->Enqueue(Message(18, 0, payload)));
    }
    ASSERT_TRUE(server.WaitFor([&] { return server.BytesReceived() - before >= kTotal; }, 60000));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // At the default 250000 bytes a second this would take 67 s; paced at all it would take seconds.
    EXPECT_GE(static_cast<double>(kTotal) / seconds, 8e6) << "took " << seconds << " s";
}

}  // namespace
}  // namespace tvx
