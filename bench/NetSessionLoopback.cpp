// A network session on the loopback beside plain TCP through the same socket layer, in the same run:
// - throughput: 64 MB as 64 KB data messages from a NetSession (peer bandwidth raised to 2^31 - 1) to the
//   test suite's chunk-stream server, beside the same bytes written to a plain TCP connection to a server
//   that reads them (MB/s of each and the ratio); and the same messages to the server and back, beside a
//   plain TCP echo of the same bytes;
// - latency: a call with a 100-byte argument answered at once by the server, from NetConnection.call in a
//   movie's script to the responder's onResult, beside a zero-ended message echoed by a plain TCP echo
//   server; median and 99th percentile of 1000 round trips each.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "support/LoopbackPeer.h"
#include "MovieBuilder.h"
#include "PeerTiming.h"
#include "ScriptWords.h"
#include "core/ScriptString.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/SecurityManager.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "remote/MessageBuffer.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"
#include "support/ChunkTestServer.h"
#include "support/TcpTestServer.h"
#include "sys/Socket.h"

namespace tvx {
namespace {

using Clock = std::chrono::steady_clock;

// The plain peers: a server that takes one connection and counts what it reads, and one that sends back
// everything it reads.
class CountingSink {
public:
    int Port() const { return peer_.Port(); }
    uint64_t Count() const { return count_.load(); }

private:
    std::atomic<uint64_t> count_{0};
    testing::LoopbackPeer peer_{[this](int fd) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            count_ += static_cast<uint64_t>(n);
        }
    }};
};

class EchoPeer {
public:
    int Port() const { return peer_.Port(); }

private:
    testing::LoopbackPeer peer_{[](int fd) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const ssize_t w = send(fd, buffer.data() + at, static_cast<size_t>(n - at), MSG_NOSIGNAL);
                if (w <= 0) break;
                at += w;
            }
        }
    }};
};

MessageBuffer* Message(uint8_t type, const std::string& payload) {
    auto* m = new MessageBuffer(static_cast<uint32_t>(payload.size()));
    std::memcpy(m->Data(), payload.data(), payload.size());
    m->SetType(type);
    m->SetLength(static_cast<uint32_t>(payload.size()));
    return m;
}

std::string Command(const std::string& name, double id, const std::string& argument) {
    using test::AmfEncode;
    using test::AmfValue;
    return AmfEncode(AmfValue::String(name)) + AmfEncode(AmfValue::Number(id)) + AmfEncode(AmfValue::Null()) +
           AmfEncode(AmfValue::String(argument));
}

// A session whose connect was answered; null when the server did not answer in time.
NetSession* OpenSession(int port) {
    auto* session = new NetSession;
    if (!session->Open("127.0.0.1", port, NetSession::kRtmp, false, Message(20, Command("connect", 1, "bench")))) {
        delete session;
        return nullptr;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (MessageBuffer* m = session->Channel()->TakeReceived()) {
            delete m;
            session->Channel()->ConnectAnswered();
            return session;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    delete session;
    return nullptr;
}

// The peer of one run: the same bytes written to a plain connection, read by a server that answers nothing
// (or, with echo, echoed and read back). Seconds, or -1 when the server did not answer.
double PlainSeconds(const std::string& payload, size_t total, bool echo) {
    const size_t size = payload.size();
    CountingSink sink;
    EchoPeer echoPeer;
    Socket socket(Socket::kStream);
    if (!socket.Connect("127.0.0.1", echo ? echoPeer.Port() : sink.Port(), false)) return -1;
    auto t1 = Clock::now();
    auto write = [&] {
        for (size_t sent = 0; sent < total; sent += size) {
            for (size_t at = 0; at < size;) {
                const int32_t n = socket.Send(payload.data() + at, static_cast<int32_t>(size - at));
                if (n <= 0) return;
                at += static_cast<size_t>(n);
            }
        }
    };
    if (!echo) {
        write();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (sink.Count() < total && Clock::now() < deadline) std::this_thread::yield();
    } else {
        std::thread writer(write);
        std::vector<char> buffer(1 << 16);
        size_t echoed = 0;
        while (echoed < total) {
            const int32_t n = socket.Receive(buffer.data(), static_cast<int32_t>(buffer.size()));
            if (n <= 0) break;
            echoed += static_cast<size_t>(n);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t1).count();
        writer.join();
        socket.Close();
        return seconds;
    }
    socket.Close();
    return std::chrono::duration<double>(Clock::now() - t1).count();
}

// 64 MB in 64 KB data messages through a session to the chunk-stream server, beside the plain peer; with
// echo:1 the server sends them back and the time runs until all came back through the session.
void BM_Throughput64MB(benchmark::State& state) {
    const bool echo = state.range(0) != 0;
    constexpr size_t kMessage = 64 * 1024;
    constexpr size_t kTotal = 64u << 20;
    const std::string payload(kMessage, 'd');
    double sessionSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        test::ChunkTestServer server(120);
        server.SetPeerBandwidth(0x7FFFFFFF, 0);
        server.SetTrafficRecorded(false);
        server.SetEchoData(echo);
        NetSession* session = OpenSession(server.Port());
        if (!session) {
            state.SkipWithError("the chunk-stream server did not answer");
            return;
        }
        // The messages are made before the clock starts, as the peer's bytes are: making them is the
        // sender's work, not the transport's.
        std::vector<MessageBuffer*> messages;
        for (size_t sent = 0; sent < kTotal; sent += kMessage) messages.push_back(Message(18, payload));
        const uint64_t before = server.BytesReceived();
        size_t back = 0;
        auto t0 = Clock::now();
        const auto deadline = t0 + std::chrono::seconds(60);
        // A session refuses what would pass its bound on unsent bytes, so the sender keeps the queue under
        // it as a movie feeding a slow link would: the next message goes when there is room for it.
        MessageChannel* channel = session->Channel();
        size_t next = 0;
        bool refused = false;
        auto feed = [&] {
            while (!refused && next < messages.size() &&
                   channel->OutgoingBytes() + messages[next]->Capacity() < NetSession::kMaxOutgoingBytes) {
                refused = !channel->Enqueue(messages[next++]);
            }
        };
        if (echo) {
            while (back < kTotal && !refused && Clock::now() < deadline) {
                feed();
                MessageBuffer* m = channel->TakeReceived();
                if (!m) {
                    std::this_thread::yield();
                    continue;
                }
                if (m->Type() == 18) back += m->Length();
                delete m;
            }
        } else {
            while (next < messages.size() && !refused && Clock::now() < deadline) {
                feed();
                std::this_thread::yield();
            }
            if (!refused) server.WaitFor([&] { return server.BytesReceived() - before >= kTotal; }, 60000);
        }
        sessionSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        for (; next < messages.size(); ++next) delete messages[next];
        delete session;
        if (refused) {
            state.SkipWithError("the session refused a message it had room for");
            return;
        }
        if (echo && back < kTotal) {
            state.SkipWithError("the data did not come back");
            return;
        }
        if (!echo && server.BytesReceived() - before < kTotal) {
            state.SkipWithError("the server did not get all the data");
            return;
        }
        const double plain = PlainSeconds(payload, kTotal, echo);
        if (plain < 0) {
            state.SkipWithError("the peer's server did not answer");
            return;
        }
        plainSeconds += plain;
    }
    const double mb = static_cast<double>(kTotal) / (1 << 20) * static_cast<double>(state.iterations());
    ReportRates(state, mb, sessionSeconds, plainSeconds, "session_MBps", "plain_MBps");
}
BENCHMARK(BM_Throughput64MB)->ArgName("echo")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A version-8 movie from http://127.0.0.1/ playing in a player of its own, with a NetConnection nc and a
// responder res whose onResult stores what it got in the level's variable got: the script side of a call.
class CallingMovie {
public:
    CallingMovie() {
        builder::MovieBuilder movie;
        movie.SetVersion(8);
        movie.ShowFrame();
        const std::vector<uint8_t> bytes = movie.Build();
        player_.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        player_.rootLevel->Finish();
        player_.movieStarted = true;
        SecurityContext* saved = player_.currentContext;
        player_.currentContext = &boot_;
        player_.GetGlobalObject(true);
        player_.currentContext = saved;
        ParsedUrl url;
        url.SetText("http://127.0.0.1/m.tvx");
        movie_ = player_.securityManager.ContextForUrlAndType(url, 8, SecurityContext::kLocalWithFile);
        // The level was loaded without a URL: the movie's scripts may use it all the same.
        player_.canAccessHook = [](const ScriptObject*, int) { return true; };
        Words("'nc' 0 'NetConnection' newf setvar 'res' 0 'Object' newf setvar 'got' '' setvar");
        builder::ActionAssembler a;
        builder::EmitWords(a, "$res 'onResult'");
        builder::EmitFunction(a, {"v"}, "'got' $v setvar");
        builder::EmitWords(a, "set");
        Run(a);
    }
    ~CallingMovie() {
        player_.netConnections.CloseAll();
        if (player_.netSessions) player_.netSessions->DrainAll(true);
        movie_->SetGlobalObject(nullptr);
        boot_.SetGlobalObject(nullptr);
    }
    void Words(const std::string& words) {
        builder::ActionAssembler a;
        builder::EmitWords(a, words);
        Run(a);
    }
    // The connections' part of frames until got holds a string of the length; false when time ran out.
    bool ServiceUntilAnswer(size_t length, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            player_.ServiceNetConnections();
            if (GotLength() == length) return true;
        }
        return false;
    }
    // The length of the string in got (0 for anything else).
    size_t GotLength() {
        ScriptValue name;
        player_.InternName(&name, "got");
        ScriptProperty* p = player_.rootLevel->GetRootObject()->FindPropertyByRule(name);
        if (!p) return 0;
        const ScriptValue v = p->value.Resolved();
        const bool text = v.GetType() == ScriptValue::kTagString || v.GetType() == ScriptValue::kTagName;
        return text ? static_cast<size_t>(v.GetStringPointer()->length) : 0;
    }

private:
    void Run(const builder::ActionAssembler& a) {
        code_.push_back(a.Build());
        const std::vector<uint8_t>& b = code_.back();
        SecurityContext* saved = player_.currentContext;
        SecurityContext* savedSecond = player_.currentSecondContext;
        player_.SetSecurityContext(movie_);
        player_.SetSecondSecurityContext(movie_);
        player_.MainList()->QueueActions(&player_, b.data(), static_cast<int32_t>(b.size()),
                                         reinterpret_cast<uintptr_t>(b.data()), player_.rootLevel, -1, movie_);
        player_.RunActions(1);
        player_.SetSecurityContext(saved);
        player_.SetSecondSecurityContext(savedSecond);
    }

    CorePlayer player_;
    SecurityContext boot_{SecurityContext::kLocalTrusted};
    SecurityContext* movie_ = nullptr;
    std::vector<std::vector<uint8_t>> code_;  // blocks point into it while they run
};

// From nc.call('echo', res, 100 bytes) in the movie's script to res.onResult having stored the answer,
// the frame routine's connection service run as often as the loop can; beside a plain TCP echo of the
// same 100 bytes (and a terminator) through the same socket layer.
void BM_CallRoundTrip(benchmark::State& state) {
    constexpr int kTrips = 1000;
    const std::string argument(100, 'a');
    std::vector<double> session, plain;
    for (auto _ : state) {
        test::ChunkTestServer server(120);
        server.SetCallAnswer("echo", {test::CallAnswer::kValue, test::AmfValue::String(argument)});
        server.SetTrafficRecorded(false);
        {
            CallingMovie movie;
            movie.Words("'r' 'rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/bench' 1 $nc 'connect' call setvar");
            // One call answered first: the connect answer came, and the session's first bytes are out.
            movie.Words("'" + argument + "' $res 'echo' 3 $nc 'call' call pop");
            if (!movie.ServiceUntilAnswer(argument.size(), 20)) {
                state.SkipWithError("the chunk-stream server did not answer");
                return;
            }
            for (int i = 0; i < kTrips; ++i) {
                movie.Words("'got' '' setvar");
                auto t0 = Clock::now();
                movie.Words("'" + argument + "' $res 'echo' 3 $nc 'call' call pop");
                if (!movie.ServiceUntilAnswer(argument.size(), 20)) {
                    state.SkipWithError("a call was not answered");
                    return;
                }
                session.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        }

        test::TcpTestServer echo(nullptr, 120);
        Socket socket(Socket::kStream);
        if (!socket.Connect("127.0.0.1", echo.Port(), false)) {
            state.SkipWithError("the echo server did not answer");
            return;
        }
        const std::string message = argument + std::string(1, '\0');
        char buffer[4096];
        for (int i = 0; i < kTrips; ++i) {
            auto t0 = Clock::now();
            socket.Send(message.data(), static_cast<int32_t>(message.size()));
            size_t got = 0;
            while (got < message.size()) {
                const int32_t n = socket.Receive(buffer, sizeof buffer);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    state.counters["session_median_ms"] = Percentile(session, 0.5);
    state.counters["session_p99_ms"] = Percentile(session, 0.99);
    state.counters["plain_median_ms"] = Percentile(plain, 0.5);
    state.counters["plain_p99_ms"] = Percentile(plain, 0.99);
    state.counters["median_ratio_to_peer"] = Percentile(session, 0.5) / Percentile(plain, 0.5);
    // The goals: the median within 1 ms of the echo's, the 99th percentile within 5 ms of it.
    state.counters["median_over_peer_ms"] = Percentile(session, 0.5) - Percentile(plain, 0.5);
    state.counters["p99_over_peer_ms"] = Percentile(session, 0.99) - Percentile(plain, 0.99);
}
BENCHMARK(BM_CallRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
