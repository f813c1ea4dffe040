// NetConnection against the suite's own chunk-stream server (tests/support/ChunkTestServer): the connect
// command as the server decoded it, the orders of status events for success, refusal, failures and
// closes, calls with and without responders, the server's calls by name and by path, the port fallback
// and the short address forms, and servers that misbehave.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "GlobalsFixture.h"
#include "core/MemoryHeap.h"
#include "core/PageHeap.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"
#include "remote/MessageBuffer.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "remote/ProxyDiscovery.h"
#include "support/ChunkTestServer.h"
#include "support/HttpTestServer.h"
#include "support/TunnelTestServer.h"
#include "sys/InternetRequest.h"
#include "sys/SystemClock.h"

namespace tvx {
namespace {

using test::AmfValue;
using test::CallAnswer;
using test::ChunkTestServer;
using test::ServerCommand;

// A loopback port nothing listens on: bound, then closed.
int RefusingPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    close(fd);
    return ntohs(at.sin_port);
}

class NetConnectionTest : public GlobalsFixture {
public:
    void SetUp() override {
        GlobalsFixture::SetUp();
        std::copy(std::begin(NetSession::fallbackPorts), std::end(NetSession::fallbackPorts), savedPorts_);
        savedDeadline_ = NetConnection::connectDeadlineMs;
        // The tunnel tried last by rtmp: without a port stays on a port of our own.
        savedTunnelPort_ = NetSession::fallbackTunnelPort;
        NetSession::fallbackTunnelPort = RefusingPort();
    }
    void TearDown() override {
        player.netConnections.CloseAll();
        if (player.netSessions) player.netSessions->DrainAll(true);
        std::copy(std::begin(savedPorts_), std::end(savedPorts_), NetSession::fallbackPorts);
        NetSession::fallbackTunnelPort = savedTunnelPort_;
        NetConnection::connectDeadlineMs = savedDeadline_;
        for (SecurityContext* m : movies_) m->SetGlobalObject(nullptr);
        GlobalsFixture::TearDown();
    }
    // A version-8 movie from the URL with a NetConnection nc whose onStatus logs S<code>;
    void StartMovie(const char* url = "http://127.0.0.1/m.tvx", int type = SecurityContext::kLocalWithFile) {
        if (movies_.empty()) Boot(8);
        ParsedUrl parsed;
        parsed.SetText(url);
        movie_ = player.securityManager.ContextForUrlAndType(parsed, 8, type);
        ASSERT_NE(movie_, nullptr);
        movies_.push_back(movie_);
        player.canAccessHook = [](const ScriptObject*, int) { return true; };
        Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar");
        DefineHandler("nc", "onStatus", "info", "'S' $info .code +");
    }
    void DefineHandler(const char* object, const char* name, const char* parameter, const char* text) {
        ActionAssembler a;
        builder::EmitWords(a, std::string("$") + object + " '" + name + "'");
        std::vector<std::string> params;
        if (*parameter) params.push_back(parameter);
        builder::EmitFunction(a, params, std::string("'log' $log ") + text + " + ';' + setvar");
        builder::EmitWords(a, "set");
        RunMovie(a);
    }
    void Words(const std::string& words) {
        ActionAssembler a;
        builder::EmitWords(a, words);
        RunMovie(a);
    }
    void RunMovie(const ActionAssembler& a) {
        SecurityContext* saved = player.currentContext;
        SecurityContext* savedSecond = player.currentSecondContext;
        player.SetSecurityContext(movie_);
        player.SetSecondSecurityContext(movie_);
        RunIn(a, movie_);
        player.SetSecurityContext(saved);
        player.SetSecondSecurityContext(savedSecond);
    }
    void Connect(const std::string& address, const std::string& extra = "") {
        Words("'r' " + extra + " '" + address + "' " + std::to_string(1 + Count(extra)) + " $nc 'connect' call setvar");
    }
    static int Count(const std::string& words) {
        int n = 0;
        bool in = false;
        for (char c : words) {
            if (c != ' ' && !in) ++n;
            in = c != ' ';
        }
        return n;
    }
    // Runs the connections' part of frames until the log holds the text or the time passes.
    bool PumpUntil(const std::string& text, int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            player.ServiceNetConnections();
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Log().find(text) != std::string::npos;
    }
    // Frames until the server holds a command of that name (and id, when given).
    bool PumpUntilCommand(ChunkTestServer& server, const std::string& name, double id = -1, int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            player.ServiceNetConnections();
            for (const ServerCommand& c : server.Commands())
                if (c.name == name && (id < 0 || c.id == id)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::string Log() {
        std::string v = Var("log");
        return v.rfind("string:", 0) == 0 ? v.substr(7) : v;
    }
    static const ServerCommand* Find(const std::vector<ServerCommand>& commands, const std::string& name, double id = -1) {
        for (const ServerCommand& c : commands)
            if (c.name == name && (id < 0 || c.id == id)) return &c;
        return nullptr;
    }

    SecurityContext* movie_ = nullptr;
    std::vector<SecurityContext*> movies_;
    int32_t savedPorts_[3] = {};
    int32_t savedTunnelPort_ = 0;
    uint32_t savedDeadline_ = 0;
};

const char kSuccess[] = "SNetConnection.Connect.Success;";
const char kFailed[] = "SNetConnection.Connect.Failed;";
const char kClosed[] = "SNetConnection.Connect.Closed;";

TEST_F(NetConnectionTest, ConnectCommandCarriesTheMoviesValuesAndTheExtraArguments) {
    ChunkTestServer server;
    server.SetConnectExtras({{"id", AmfValue::Number(42)}});
    StartMovie();
    const std::string address = "rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/chat/room1";
    Connect(address, "'extra' 5");  // pushed last first: connect(address, 5, 'extra')
    EXPECT_EQ(Var("r"), "bool:true");
    ASSERT_TRUE(PumpUntil(kSuccess));
    EXPECT_EQ(Log(), kSuccess);
    Words("'c' $nc .isConnected setvar");
    EXPECT_EQ(Var("c"), "bool:true");
    EXPECT_EQ(server.EchoesMatched(), 1);
    EXPECT_EQ(server.EchoesWrong(), 0);
    auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 1u);
    const ServerCommand& connect = commands[0];
    EXPECT_EQ(connect.name, "connect");
    EXPECT_EQ(connect.id, 1);
    ASSERT_EQ(connect.values.size(), 3u);
    const AmfValue& o = connect.values[0];
    std::vector<std::string> names;
    for (const auto& m : o.members) names.push_back(m.first);
    EXPECT_EQ(names, (std::vector<std::string>{"app", "tavroVer", "tvxUrl", "tcUrl", "kpad", "audioCodecs",
                                               "videoCodecs", "pageUrl"}));
    EXPECT_EQ(o.Member("app")->Describe(), "'chat/room1'");
    EXPECT_EQ(o.Member("tavroVer")->Describe(), "'WIN 8,0,22,0'");
    EXPECT_EQ(o.Member("tvxUrl")->Describe(), "'http://127.0.0.1/m.tvx'");
    EXPECT_EQ(o.Member("tcUrl")->Describe(), "'" + address + "'");
    EXPECT_EQ(o.Member("kpad")->Describe(), "false");
    EXPECT_EQ(o.Member("audioCodecs")->Describe(), "615");
    EXPECT_EQ(o.Member("videoCodecs")->Describe(), "76");
    EXPECT_EQ(o.Member("pageUrl")->Describe(), "undefined");
    // The further arguments of connect, in order.
    EXPECT_EQ(connect.values[1].Describe(), "5");
    EXPECT_EQ(connect.values[2].Describe(), "'extra'");
}

TEST_F(NetConnectionTest, CallsReachTheServerAndResultsTheirResponders) {
    ChunkTestServer server;
    server.SetCallAnswer("add", {CallAnswer::kValue, AmfValue::Number(7)});
    StartMovie();
    Words("'res' 0 'Object' newf setvar");
    DefineHandler("res", "onResult", "v", "'R' $v +");
    DefineHandler("res", "onStatus", "v", "'E' $v .code +");
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    // Made before the connect answer: it waits in the channel and goes after it.
    Words("4 3 $res 'add' 4 $nc 'call' call pop");
    ASSERT_TRUE(PumpUntil("R7;"));
    EXPECT_EQ(Log(), std::string(kSuccess) + "R7;");
    // A call without a responder has id 0; one the server lacks answers the responder's onStatus.
    Words("'x' null 'note' 3 $nc 'call' call pop $res 'nothing' 2 $nc 'call' call pop");
    ASSERT_TRUE(PumpUntil("ENetConnection.Call.Failed;"));
    auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].name, "connect");
    EXPECT_EQ(commands[1].name, "add");
    EXPECT_EQ(commands[1].id, 2);
    ASSERT_EQ(commands[1].values.size(), 3u);
    EXPECT_EQ(commands[1].values[0].Describe(), "null");
    EXPECT_EQ(commands[1].values[1].Describe(), "3");
    EXPECT_EQ(commands[1].values[2].Describe(), "4");
    EXPECT_EQ(commands[2].name, "note");
    EXPECT_EQ(commands[2].id, 0);
    EXPECT_EQ(commands[3].name, "nothing");
    EXPECT_EQ(commands[3].id, 3);
}

// A result object that only the connection holds (as NetStream's constructor makes for createStream)
// outlives a full collection while its answer is on the way.
TEST_F(NetConnectionTest, AResponderHeldOnlyByTheConnectionSurvivesACollection) {
    ChunkTestServer server;
    server.SetCallAnswer("add", {CallAnswer::kValue, AmfValue::Number(7)});
    StartMovie();
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    Words("'res' 0 'Object' newf setvar");
    DefineHandler("res", "onResult", "v", "'R' $v +");
    Words("4 3 $res 'add' 4 $nc 'call' call pop 'res' undefined setvar");
    ASSERT_TRUE(server.WaitFor([&] { return Find(server.Commands(), "add") != nullptr; }, 10000));
    // The answer is read only by the next frame's service: the collection runs before it.
    player.GetCollector()->Collect();
    ASSERT_TRUE(PumpUntil("R7;"));
}

// The session counts messages and payload bytes per direction and kind; the server's own reader, cutting
// the same bytes apart on both sides, is the measure. Chunk-stream control (channel 2) is not counted.
TEST_F(NetConnectionTest, TheSessionCountsTrafficPerDirectionAndKind) {
    ChunkTestServer server;
    server.SetCallAnswer("add", {CallAnswer::kValue, AmfValue::Number(7)});
    StartMovie();
    Words("'res' 0 'Object' newf setvar");
    DefineHandler("res", "onResult", "v", "'R' $v +");
    DefineHandler("nc", "greet", "a", "'G' $a +");
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    Words("4 3 $res 'add' 4 $nc 'call' call pop 'x' 1 $res 'add' 3 $nc 'call' call pop");
    ASSERT_TRUE(PumpUntil("R7;R7;"));
    // Sound and pictures for a stream nobody made are still counted as received, then the server's call:
    // once that ran, everything before it has been counted.
    for (size_t n : {10u, 33u}) server.PushStreamMessage(5, 8, 0, std::string(n, 'a'));
    for (size_t n : {100u, 250u, 7u}) server.PushStreamMessage(5, 9, 0, std::string(n, 'v'));
    server.CallClient("greet", 0, {AmfValue::String("done")});
    ASSERT_TRUE(PumpUntil("Gdone;"));
    ASSERT_NE(player.netConnections.head, nullptr);
    NetSession* session = player.netConnections.head->session;
    ASSERT_NE(session, nullptr);
    const TrafficCounts sent = session->Sent();
    const TrafficCounts received = session->Received();

    TrafficCounts serverIn, serverOut;
    for (const test::WireRecord& r : server.Traffic()) {
        if (r.channel == 2) continue;
        const int kind = r.type == 8 ? 0 : r.type == 9 ? 1 : 2;
        TrafficCounts& t = r.sent ? serverOut : serverIn;
        ++t.messages[kind];
        t.bytes[kind] += r.length;
    }
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(sent.messages[kind], serverIn.messages[kind]);
        EXPECT_EQ(sent.bytes[kind], serverIn.bytes[kind]);
        EXPECT_EQ(received.messages[kind], serverOut.messages[kind]);
        EXPECT_EQ(received.bytes[kind], serverOut.bytes[kind]);
    }
    // What the test made: connect and two calls out; the connect answer, two results and the call in.
    EXPECT_EQ(sent.messages[2], 3u);
    EXPECT_EQ(sent.messages[0] + sent.messages[1], 0u);
    EXPECT_EQ(received.messages[0], 2u);
    EXPECT_EQ(received.bytes[0], 43u);
    EXPECT_EQ(received.messages[1], 3u);
    EXPECT_EQ(received.bytes[1], 357u);
    EXPECT_EQ(received.messages[2], 4u);
}

TEST_F(NetConnectionTest, StatusOrdersOfRefusalFailureAndClose) {
    ChunkTestServer server;
    server.RefuseApp("closed");
    StartMovie();
    const std::string base = "rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/";
    // Refused: the server's Rejected, then Failed when the session ends.
    Connect(base + "closed");
    ASSERT_TRUE(PumpUntil(kFailed));
    EXPECT_EQ(Log(), std::string("SNetConnection.Connect.Rejected;") + kFailed);
    Words("'c' $nc .isConnected setvar");
    EXPECT_EQ(Var("c"), "bool:false");

    // Connected, then the server goes: Closed, once.
    Words("'log' '' setvar");
    Connect(base + "open");
    ASSERT_TRUE(PumpUntil(kSuccess));
    server.CloseAll();
    ASSERT_TRUE(PumpUntil(kClosed));
    for (int i = 0; i < 20; ++i) player.ServiceNetConnections();
    EXPECT_EQ(Log(), std::string(kSuccess) + kClosed);
    EXPECT_EQ(player.netConnections.head, nullptr);

    // close() reports Closed once and the record goes at the next frame.
    Words("'log' '' setvar");
    Connect(base + "open");
    ASSERT_TRUE(PumpUntil(kSuccess));
    Words("0 $nc 'close' call pop");
    EXPECT_EQ(Log(), std::string(kSuccess) + kClosed);
    for (int i = 0; i < 20; ++i) player.ServiceNetConnections();
    EXPECT_EQ(Log(), std::string(kSuccess) + kClosed);
    EXPECT_EQ(player.netConnections.head, nullptr);
    Words("'u' $nc .uri setvar");
    EXPECT_EQ(Var("u"), "undefined");
}

// A movie that connects again from the connection's own onStatus (the common way to come back after the
// server went, or to retry a failed connect) gets a new connection: it used to be refused without a word
// (connect answered false and no status ever came), so the movie stayed disconnected for good. The record
// whose event ran lets go of the object: after a replaced success, only the new connection reports.
TEST_F(NetConnectionTest, ConnectingAgainFromOwnStatusEventMakesANewConnection) {
    ChunkTestServer server;
    const std::string good = "rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app";
    const std::string refused = "rtmp://127.0.0.1:" + std::to_string(RefusingPort()) + "/app";
    NetSession::fallbackPorts[0] = NetSession::fallbackPorts[1] = NetSession::fallbackPorts[2] = RefusingPort();
    struct Case {
        const char* name;
        std::string first;        // the address connected first
        const char* retryOn;      // the status whose handler connects (once) to the server
        bool serverCloses;        // the server ends the first connection once it is up
        std::string expected;     // the log once the second connection is up
    } cases[] = {
        {"closed by the server", good, "NetConnection.Connect.Closed", true,
         std::string(kSuccess) + kClosed + "R:true;" + kSuccess},
        {"failed", refused, "NetConnection.Connect.Failed", false, std::string(kFailed) + "R:true;" + kSuccess},
        {"replaced on success", good, "NetConnection.Connect.Success", false, std::string(kSuccess) + "R:true;" + kSuccess},
    };
    StartMovie();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int acceptedBefore = server.Accepted();
        Words("'log' '' setvar 'tries' 0 setvar 'retryOn' '" + std::string(c.retryOn) + "' setvar 'url' '" + good +
              "' setvar $nc 'onStatus'");
        ActionAssembler handler;
        builder::EmitFunction(handler, {"info"},
                              "'log' $log 'S' + $info .code + ';' + setvar $info .code $retryOn == ! if:end "
                              "$tries 0 > if:end 'tries' $tries 1 + setvar "
                              "'log' $log 'R:' + $url 1 $nc 'connect' call + ';' + setvar L:end");
        RunMovie(handler);
        Words("set");
        Connect(c.first);
        if (c.serverCloses) {
            ASSERT_TRUE(PumpUntil(kSuccess));
            server.CloseAll();
        }
        ASSERT_TRUE(PumpUntil(c.expected)) << Log();
        EXPECT_EQ(Log(), c.expected);
        Words("'c' $nc .isConnected setvar");
        EXPECT_EQ(Var("c"), "bool:true");
        EXPECT_TRUE(server.WaitFor([&] { return server.Accepted() >= acceptedBefore + (c.serverCloses || c.first == good ? 2 : 1); }, 10000));
        // The connection made in the handler is the one that lives: the server ends it, Closed once.
        for (int i = 0; i < 20; ++i) player.ServiceNetConnections();
        Words("'log' '' setvar 'tries' 1 setvar");
        server.CloseAll();
        ASSERT_TRUE(PumpUntil(kClosed));
        for (int i = 0; i < 20; ++i) player.ServiceNetConnections();
        EXPECT_EQ(Log(), kClosed);
        EXPECT_EQ(player.netConnections.head, nullptr);
    }
}

TEST_F(NetConnectionTest, SessionsThatEndBeforeTheAnswerFail) {
    ChunkTestServer server;
    server.NeverAnswerConnect(true);
    StartMovie();
    const std::string address = "rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app";
    // The server goes before answering: Failed.
    Connect(address);
    ASSERT_TRUE(PumpUntilCommand(server, "connect"));
    server.CloseAll();
    ASSERT_TRUE(PumpUntil(kFailed));
    EXPECT_EQ(Log(), kFailed);
    // The server never answers: the connection fails at its deadline, the player running on.
    NetConnection::connectDeadlineMs = 300;
    Words("'log' '' setvar");
    Connect(address);
    ASSERT_TRUE(PumpUntil(kFailed));
    EXPECT_EQ(Log(), kFailed);
    EXPECT_EQ(player.netConnections.head, nullptr);
}

TEST_F(NetConnectionTest, NullEmptyAndMalformedAddresses) {
    StartMovie();
    // Null: the local mode, Success at once without a server.
    Words("'r' null 1 $nc 'connect' call setvar");
    EXPECT_EQ(Var("r"), "bool:true");
    EXPECT_EQ(Log(), kSuccess);
    const struct {
        const char* address;
    } failures[] = {{""}, {"rtmp:"}, {"rtmp://:1935/app"}, {"rtmp://host:99999/app"}, {"rtmp://host:12a/app"}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.address);
        // A fresh object each time: connecting the null-mode one again would first report its close.
        Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar");
        DefineHandler("nc", "onStatus", "info", "'S' $info .code +");
        Connect(f.address);
        EXPECT_EQ(Var("r"), "bool:false");
        EXPECT_EQ(Log(), kFailed);
    }
}

TEST_F(NetConnectionTest, PortsTriedAndShortAddressForms) {
    ChunkTestServer server;
    const int refused = RefusingPort();
    StartMovie();
    // A port that refuses fails at once: no other port is tried.
    NetSession::fallbackPorts[0] = server.Port();
    Connect("rtmp://127.0.0.1:" + std::to_string(refused) + "/app");
    ASSERT_TRUE(PumpUntil(kFailed));
    EXPECT_EQ(server.Accepted(), 0);
    // No port: the table's ports in order.
    NetSession::fallbackPorts[0] = refused;
    NetSession::fallbackPorts[1] = RefusingPort();
    NetSession::fallbackPorts[2] = server.Port();
    Words("'log' '' setvar");
    Connect("rtmp://127.0.0.1/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    ASSERT_NE(player.netConnections.head, nullptr);
    EXPECT_EQ(player.netConnections.head->session->ConnectedPort(), server.Port());
    // ":port" names the movie's host.
    Words("'log' '' setvar");
    Connect("rtmp::" + std::to_string(server.Port()) + "/short");
    ASSERT_TRUE(PumpUntil(kSuccess));
    const ServerCommand* c = Find(server.Commands(), "connect");
    ASSERT_NE(c, nullptr);
    auto commands = server.Commands();
    EXPECT_EQ(commands.back().values[0].Member("tcUrl")->Describe(),
              "'rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/short'");
}

TEST_F(NetConnectionTest, AFileMoviesShortFormReachesLocalhost) {
    ChunkTestServer server;
    NetSession::fallbackPorts[0] = server.Port();
    StartMovie("file:///tmp/movie.tvx", SecurityContext::kLocalWithNetwork);
    Connect("rtmp:/app");
    ASSERT_TRUE(PumpUntil(kSuccess)) << Log();
    auto commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0].values[0].Member("tcUrl")->Describe(), "'rtmp://localhost/app'");
    // Without the leading slash a file movie has no host to complete it with.
    Words("'log' '' setvar");
    Connect("rtmp:app");
    EXPECT_EQ(Log(), std::string(kClosed) + kFailed);
}

TEST_F(NetConnectionTest, ServerCallsByNameAndByPath) {
    ChunkTestServer server;
    StartMovie();
    DefineHandler("nc", "greet", "a", "'G' $a +");
    // greet logs and answers its argument plus one (the handler's own return is replaced below).
    ActionAssembler twice;
    builder::EmitWords(twice, "$nc 'twice'");
    builder::EmitFunction(twice, {"a"}, "$a $a + ret");
    builder::EmitWords(twice, "set");
    RunMovie(twice);
    // A clip path from level 0: /a/b/test.
    Words("1 'a' 2 $_root 'createEmptyMovieClip' call pop 1 'b' 2 $_root .a 'createEmptyMovieClip' call pop");
    ActionAssembler test;
    builder::EmitWords(test, "$_root .a .b 'test'");
    builder::EmitFunction(test, {"x"}, "'log' $log 'T' $x + + ';' + setvar 'ok' ret");
    builder::EmitWords(test, "set");
    RunMovie(test);
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));

    server.CallClient("greet", 0, {AmfValue::String("quiet")});  // id 0: no answer
    server.CallClient("twice", 5, {AmfValue::Number(21)});
    server.CallClient("missing", 6, {});
    server.CallClient("/a/b/test", 7, {AmfValue::String("p")});
    ASSERT_TRUE(PumpUntilCommand(server, "_result", 7));
    EXPECT_EQ(Log(), std::string(kSuccess) + "Gquiet;Tp;");
    auto commands = server.Commands();
    const ServerCommand* r5 = Find(commands, "_result", 5);
    ASSERT_NE(r5, nullptr);
    ASSERT_EQ(r5->values.size(), 2u);
    EXPECT_EQ(r5->values[1].Describe(), "42");
    const ServerCommand* e6 = Find(commands, "_error", 6);
    ASSERT_NE(e6, nullptr);
    ASSERT_EQ(e6->values.size(), 2u);
    EXPECT_EQ(e6->values[1].Member("code")->Describe(), "'NetConnection.Call.Failed'");
    EXPECT_EQ(e6->values[1].Member("level")->Describe(), "'error'");
    EXPECT_EQ(Find(commands, "_result", 7)->values[1].Describe(), "'ok'");
    EXPECT_EQ(Find(commands, "_result", 0), nullptr);
    EXPECT_EQ(Find(commands, "_error", 0), nullptr);

    // A clip the connection's movie may not script is out of the server's reach.
    player.canAccessHook = [](const ScriptObject*, int) { return false; };
    server.CallClient("/a/b/test", 8, {AmfValue::String("q")});
    ASSERT_TRUE(PumpUntilCommand(server, "_error", 8));
    player.canAccessHook = [](const ScriptObject*, int) { return true; };
    EXPECT_EQ(Log(), std::string(kSuccess) + "Gquiet;Tp;");
    // A second answer with id 1 is not the connect answer again.
    server.CallClient("_result", 1, {AmfValue::Object({{"code", AmfValue::String("again")}})});
    server.CallClient("greet", 9, {AmfValue::String("after")});
    ASSERT_TRUE(PumpUntilCommand(server, "_result", 9));
    EXPECT_EQ(Log(), std::string(kSuccess) + "Gquiet;Tp;Gafter;");
}

// Once the scripts are stopped for good (here by the recursion limit) a client method the server calls
// runs no more: the server hears an error, not its own argument handed back as the result.
TEST_F(NetConnectionTest, AServerCallUnderTheAbortIsAnsweredWithAnError) {
    ChunkTestServer server;
    StartMovie();
    DefineHandler("nc", "greet", "a", "'G' $a +");
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    ActionAssembler deep;
    builder::EmitWords(deep, "'deep'");
    builder::EmitFunction(deep, {}, "0 'deep' callf pop");
    builder::EmitWords(deep, "setvar 0 'deep' callf pop");
    RunMovie(deep);
    ASSERT_TRUE(player.scriptAbort);
    server.CallClient("greet", 5, {AmfValue::String("hi")});
    server.CallClient("missing", 6, {});
    ASSERT_TRUE(PumpUntilCommand(server, "_error", 6));
    auto commands = server.Commands();
    EXPECT_EQ(Find(commands, "_result", 5), nullptr);
    const ServerCommand* e5 = Find(commands, "_error", 5);
    ASSERT_NE(e5, nullptr);
    ASSERT_EQ(e5->values.size(), 2u);
    EXPECT_EQ(e5->values[1].Member("code")->Describe(), "'NetConnection.Call.Failed'");
    EXPECT_EQ(Log(), kSuccess);
    EXPECT_EQ(player.OperandCount(), 0);
}

TEST_F(NetConnectionTest, AnErrorWithoutOnStatusGoesToSystem) {
    ChunkTestServer server;
    server.RefuseApp("app");
    StartMovie();
    Words("$nc 'onStatus' deleteMember pop");
    DefineHandler("System", "onStatus", "info", "'Y' $info .code +");
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    ASSERT_TRUE(PumpUntil("YNetConnection.Connect.Failed;"));
    EXPECT_EQ(Log(), "YNetConnection.Connect.Rejected;YNetConnection.Connect.Failed;");
}

TEST_F(NetConnectionTest, HostileServerBytesCloseTheConnection) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"chunk size 0", test::WireControl(1, test::WireU32(0))},
        {"chunk size 2^31", test::WireControl(1, test::WireU32(0x80000000u))},
        {"chunk size 0xFFFFFFFF", test::WireControl(1, test::WireU32(0xFFFFFFFFu))},
        {"length 0xFFFFFF", test::WireHeader0(5, 0, 0xFFFFFF, 9, 1)},
        {"short control", test::WireControl(6, "ab")},
        {"cut ping", test::WireControl(4, std::string("\x00\x06\x01", 3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkTestServer server;
        StartMovie();
        Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
        ASSERT_TRUE(PumpUntil(kSuccess));
        server.SendRaw(c.bytes);
        ASSERT_TRUE(PumpUntil(kClosed));
        EXPECT_EQ(Log(), std::string(kSuccess) + kClosed);
        EXPECT_EQ(player.netConnections.head, nullptr);
    }
}

// Frames until the log holds the text, keeping the longest single frame: a server that is slow or
// stalled must never hold the player's frame.
bool PumpTimed(NetConnectionTest* t, const std::string& text, std::chrono::milliseconds* longest, int timeoutMs = 20000);

TEST_F(NetConnectionTest, AHandshakeTrickledByteByByteConnectsOrFailsAtTheDeadline) {
    const struct {
        const char* name;
        int microsecondsPerByte;
        uint32_t deadlineMs;
        const char* expected;
    } cases[] = {
        // About a second for the whole answer, well inside the deadline: the connection comes up.
        {"slow but steady", 300, 30000, kSuccess},
        // A minute for the answer against a deadline of 400 ms: Failed, at the deadline and not before.
        {"slower than the deadline", 20000, 400, kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkTestServer server;
        server.TrickleHandshake(c.microsecondsPerByte);
        NetConnection::connectDeadlineMs = c.deadlineMs;
        StartMovie();
        const auto start = std::chrono::steady_clock::now();
        Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
        std::chrono::milliseconds longest{0};
        ASSERT_TRUE(PumpTimed(this, c.expected, &longest)) << Log();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(Log(), c.expected);
        EXPECT_LT(longest, std::chrono::milliseconds(2000));
        if (std::string(c.expected) == kFailed) {
            EXPECT_GE(took, std::chrono::milliseconds(c.deadlineMs));
            EXPECT_EQ(player.netConnections.head, nullptr);
            EXPECT_EQ(server.EchoesMatched() + server.EchoesWrong(), 0);
        } else {
            EXPECT_EQ(server.EchoesMatched(), 1);
        }
        player.netConnections.CloseAll();
        player.netSessions->DrainAll(true);
        EXPECT_EQ(player.netSessions->Count(), 0);
    }
}

TEST_F(NetConnectionTest, AServerThatStopsReadingHoldsNeitherTheFrameNorTheClose) {
    ChunkTestServer server;
    // A hard limit far above the link, so that only the stalled server holds the output back.
    server.SetPeerBandwidth(0x7FFFFFFF, 0);
    StartMovie();
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    server.StallReading(true);
    const uint64_t before = server.BytesReceived();
    // 64 KB of text per call, 24 MB in all: more than the socket buffers of both ends hold.
    Words("'big' '" + std::string(4096, 'x') + "' setvar");
    for (int i = 0; i < 4; ++i) Words("'big' $big $big + setvar");
    std::chrono::milliseconds longest{0};
    for (int i = 0; i < 384; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Words("$big null 'sink' 3 $nc 'call' call pop");
        player.ServiceNetConnections();
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    }
    EXPECT_LT(longest, std::chrono::milliseconds(2000));
    ASSERT_NE(player.netConnections.head, nullptr);
    NetSession* session = player.netConnections.head->session;
    ASSERT_NE(session, nullptr);
    // The backlog waits in the session's queue: the link is really stuck.
    EXPECT_GT(session->Channel()->QueuedCount(), 0);
    // (The server may still take one read after the stall begins, but no more.)
    EXPECT_LT(server.BytesReceived() - before, 8u << 20);
    // close() returns at once and the session's threads end although the sender is stuck in the link.
    const auto start = std::chrono::steady_clock::now();
    Words("0 $nc 'close' call pop");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(Log(), std::string(kSuccess) + kClosed);
    player.ServiceNetConnections();
    EXPECT_EQ(player.netConnections.head, nullptr);
    player.netSessions->DrainAll(true);
    EXPECT_EQ(player.netSessions->Count(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
}

// Calls to a server that stopped reading wait in the connection's queue up to its bound; past it call()
// answers false and keeps no transaction, its responder told at the next frame (here through the
// connection's onStatus: the responder has none). What was accepted still arrives, in order, once the
// server reads.
TEST_F(NetConnectionTest, CallsToAServerThatStopsReadingAreRefusedPastTheQueuesBound) {
    ChunkTestServer server;
    server.SetPeerBandwidth(0x7FFFFFFF, 0);
    server.SetCallAnswer("add", {CallAnswer::kValue, AmfValue::Number(7)});
    StartMovie();
    Words("'res' 0 'Object' newf setvar");
    DefineHandler("res", "onResult", "v", "'R' $v +");
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    server.StallReading(true);
    Words("'big' '" + std::string(4096, 'x') + "' setvar");
    for (int i = 0; i < 4; ++i) Words("'big' $big $big + setvar");
    // 64 KB calls, numbered, until one is refused: the socket buffers of both ends fill first, then the queue.
    int accepted = 0;
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
        Words("'ok' $big " + std::to_string(i) + " null 'sink' 4 $nc 'call' call setvar");
        player.ServiceNetConnections();
        if (Var("ok") == "bool:true") {
            ++accepted;
        } else {
            ASSERT_EQ(Var("ok"), "bool:false");
            refused = true;
        }
    }
    ASSERT_TRUE(refused) << "2000 calls of 64 KB all queued";
    NetSession* session = player.netConnections.head->session;
    EXPECT_GE(session->Channel()->OutgoingBytes(), NetConnection::kMaxOutgoingBytes);
    EXPECT_LT(session->Channel()->OutgoingBytes(), NetConnection::kMaxOutgoingBytes + (80u << 10));
    // A call with a responder is refused too, and that responder hears it once, at the next frame.
    Words("'ok' 4 3 $res 'add' 4 $nc 'call' call setvar");
    EXPECT_EQ(Var("ok"), "bool:false");
    EXPECT_EQ(Log(), kSuccess);
    player.ServiceNetConnections();
    player.ServiceNetConnections();
    EXPECT_EQ(Log(), std::string(kSuccess) + "SNetConnection.Call.Failed;");

    server.StallReading(false);
    auto sinks = [&] {
        size_t n = 0;
        for (const ServerCommand& c : server.Commands()) n += c.name == "sink";
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sinks() < static_cast<size_t>(accepted) && std::chrono::steady_clock::now() < deadline) {
        player.ServiceNetConnections();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Words("'ok' 4 3 $res 'add' 4 $nc 'call' call setvar");
    EXPECT_EQ(Var("ok"), "bool:true");
    ASSERT_TRUE(PumpUntil("R7;"));
    EXPECT_EQ(Log(), std::string(kSuccess) + "SNetConnection.Call.Failed;R7;");
    // Every accepted call arrived once, in order; the refused ones never did.
    std::vector<double> numbers;
    for (const ServerCommand& c : server.Commands())
        if (c.name == "sink" && c.values.size() == 3) numbers.push_back(std::stod(c.values[1].Describe()));
    ASSERT_EQ(numbers.size(), static_cast<size_t>(accepted));
    for (int i = 0; i < accepted; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], i);
    EXPECT_EQ(Find(server.Commands(), "add")->id, 2) << "the refused call took no transaction id";
}

// Milliseconds that move only when the test moves them: thirty seconds of frames run in far less. The
// clock is made once and never destroyed: a session's thread may still read it while the test ends, after
// it was taken back as the program's clock.
class FrameClock : public ClockSource {
public:
    static FrameClock& Install() {
        static FrameClock* clock = new FrameClock;
        SetClockSource(clock);
        return *clock;
    }
    struct Uninstall {
        ~Uninstall() { SetClockSource(nullptr); }
    };
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> ms{100000};
};

uint64_t HeapBytesInUse() { return uint64_t{ProcessPageHeap()->GetCounts().pagesInUse} << 12; }

// Thirty seconds at 20 frames a second of a movie that calls the server with 64 KB and sends 64 KB of
// data on a publishing stream every frame, while the server reads nothing: the player's memory grows by
// the session's bound at most, and no more from the middle of the run to its end. Every call past the
// bound is answered once with Call.Failed (level error) through its responder, and the connection stays.
TEST_F(NetConnectionTest, ThirtySecondsOfCallsAndSendsToAServerThatStopsReadingKeepMemoryWithinTheBound) {
    FrameClock& clock = FrameClock::Install();
    const FrameClock::Uninstall uninstall;
    ChunkTestServer server;
    server.SetPeerBandwidth(0x7FFFFFFF, 0);
    StartMovie();
    Words("'res' 0 'Object' newf setvar");
    DefineHandler("res", "onStatus", "info", "'F' $info .code + ':' + $info .level +");
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    Words("'ns' $nc 1 'NetStream' newf setvar");
    DefineHandler("ns", "onStatus", "info", "$info .code");
    Words("'live' 1 $ns 'publish' call pop");
    ASSERT_TRUE(PumpUntil("NetStream.Publish.Start;")) << Log();
    Words("'log' '' setvar");
    server.StallReading(true);
    Words("'big' '" + std::string(4096, 'x') + "' setvar");
    for (int i = 0; i < 4; ++i) Words("'big' $big $big + setvar");
    const uint64_t before = HeapBytesInUse();
    uint64_t middle = 0;
    int refused = 0;
    constexpr int kFrames = 30 * 20;
    for (int frame = 0; frame < kFrames; ++frame) {
        clock.ms += 50;
        Words("'ok' $big $res 'sink' 3 $nc 'call' call setvar $big 'onText' 2 $ns 'send' call pop");
        refused += Var("ok") == "bool:false" ? 1 : 0;
        player.ServiceNetConnections();
        if (frame == kFrames / 2) middle = HeapBytesInUse();
    }
    player.ServiceNetConnections();
    const uint64_t after = HeapBytesInUse();
    // 75 MB were offered: past the sockets' buffers, the queues take the bound and refuse the rest. The
    // heap holds the bound in whole pages, the message the sender holds and what the movie's own scripts
    // left to the collector; then it stands.
    EXPECT_GT(refused, kFrames / 2);
    EXPECT_LT(after - std::min(after, before), NetConnection::kMaxOutgoingBytes + (4u << 20))
        << "grew from " << before << " to " << after << " bytes";
    EXPECT_LT(after - std::min(after, middle), 1u << 20) << "grew from " << middle << " to " << after << " bytes";
    // One answer for each refused call, and nothing else: no close, no other status.
    std::string failures;
    for (int i = 0; i < refused; ++i) failures += "FNetConnection.Call.Failed:error;";
    EXPECT_EQ(Log(), failures);
    EXPECT_EQ(Member(ObjectVar("nc"), "isConnected"), "bool:true");
    ASSERT_NE(player.netConnections.head, nullptr);
    ASSERT_NE(player.netConnections.head->session, nullptr);
    EXPECT_TRUE(player.netConnections.head->session->IsOpen());
    EXPECT_LT(player.netConnections.head->session->OutgoingBytes(), NetConnection::kMaxOutgoingBytes + (128u << 10));
}

TEST_F(NetConnectionTest, AServerThatClosesInsideAMessageEndsTheConnectionOnce) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        // A 1000-byte command of which 100 bytes came.
        {"inside the payload", test::WireHeader0(3, 0, 1000, 20, 0) + std::string(100, 'p')},
        // The header itself cut after its length.
        {"inside the header", test::WireHeader0(3, 0, 1000, 20, 0).substr(0, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkTestServer server;
        server.SetCallAnswer("slow", {CallAnswer::kSilent, AmfValue()});
        StartMovie();
        Words("'res' 0 'Object' newf setvar");
        DefineHandler("res", "onResult", "v", "'R' $v +");
        DefineHandler("res", "onStatus", "v", "'E' $v .code +");
        const int64_t buffers = MessageBuffer::Live();
        Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
        ASSERT_TRUE(PumpUntil(kSuccess));
        Words("$res 'slow' 2 $nc 'call' call pop");
        ASSERT_TRUE(PumpUntilCommand(server, "slow"));
        server.SendRaw(c.bytes);
        server.CloseAll();
        ASSERT_TRUE(PumpUntil(kClosed));
        // The pending call's responder hears nothing, and Closed comes once.
        for (int i = 0; i < 20; ++i) player.ServiceNetConnections();
        EXPECT_EQ(Log(), std::string(kSuccess) + kClosed);
        EXPECT_EQ(player.netConnections.head, nullptr);
        player.netSessions->DrainAll(true);
        EXPECT_EQ(player.netSessions->Count(), 0);
        // The half-received message went with the session.
        EXPECT_EQ(MessageBuffer::Live(), buffers);
    }
}

bool PumpTimed(NetConnectionTest* t, const std::string& text, std::chrono::milliseconds* longest, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto start = std::chrono::steady_clock::now();
        t->player.ServiceNetConnections();
        *longest = std::max(*longest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
        if (t->Log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}


// ---- the HTTP tunnel ----

using test::TunnelRecord;
using test::TunnelTestServer;

// The tunnel's requests after /open/1 follow the session's counter from 0 with no gap, and the first
// one sends. Idle and close requests carry one byte. A request in flight when the connection closes is
// cancelled, so its body may arrive cut short: only the close may follow such a request.
void ExpectCounterOrder(const std::vector<TunnelRecord>& records, const std::string& session) {
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].path, "/open/1");
    int expected = 0;
    for (size_t i = 1; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].path);
        EXPECT_EQ(records[i].session, session);
        EXPECT_EQ(records[i].counter, expected++);
        EXPECT_TRUE(records[i].command == "send" || records[i].command == "idle" || records[i].command == "close");
        const bool oneByte = records[i].announcedBytes == 1;
        EXPECT_EQ(oneByte && records[i].command != "send", records[i].command != "send");
        if (records[i].bodyBytes < records[i].announcedBytes) {
            for (size_t j = i + 1; j < records.size(); ++j) EXPECT_EQ(records[j].command, "close") << records[j].path;
        } else {
            EXPECT_EQ(records[i].bodyBytes, records[i].announcedBytes);
        }
    }
    ASSERT_GT(records.size(), 1u);
    EXPECT_EQ(records[1].command, "send");
}

TEST_F(NetConnectionTest, RtmptCarriesConnectAndCallsThroughTheTunnel) {
    const struct {
        const char* contentType;
        const char* sent;  // what the server must see
    } cases[] = {{"application/x-fcs", "application/x-fcs"}, {"text/x\r\nX-Added: 1", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        ChunkTestServer server;
        server.SetCallAnswer("add", {CallAnswer::kValue, AmfValue::Number(7)});
        TunnelTestServer tunnel(server.Port());
        ASSERT_TRUE(tunnel.Start());
        StartMovie();
        // The constructor leaves contentType read-only; a movie that wants its own unlocks it first.
        Words("7 0 'contentType' $nc 4 'ASSetPropFlags' callf pop");
        ActionAssembler set;
        set.PushString("nc").Op("getVariable").PushString("contentType").PushString(c.contentType).Op("setMember");
        RunMovie(set);
        Words("'res' 0 'Object' newf setvar");
        DefineHandler("res", "onResult", "v", "'R' $v +");
        Connect("rtmpt://127.0.0.1:" + std::to_string(tunnel.Port()) + "/app");
        // Made before the connect answer: it waits and goes after it.
        Words("4 3 $res 'add' 4 $nc 'call' call pop");
        ASSERT_TRUE(PumpUntil("R7;")) << Log();
        EXPECT_EQ(Log(), std::string(kSuccess) + "R7;");
        ASSERT_NE(player.netConnections.head, nullptr);
        EXPECT_TRUE(player.netConnections.head->session->Tunnelled());
        EXPECT_EQ(server.EchoesMatched(), 1);
        Words("0 $nc 'close' call pop");
        EXPECT_EQ(Log(), std::string(kSuccess) + "R7;" + kClosed);
        player.netSessions->DrainAll(true);
        EXPECT_EQ(player.netSessions->Count(), 0);
        // The goodbye reached the tunnel's server, and its backend connection ended.
        ASSERT_TRUE(tunnel.WaitFor([&] { return tunnel.OpenSessions() == 0; }, 10000));
        auto records = tunnel.Records();
        ExpectCounterOrder(records, "s1");
        EXPECT_EQ(records.back().command, "close");
        for (const TunnelRecord& r : records) EXPECT_EQ(r.contentType, c.sent) << r.path;
        auto commands = server.Commands();
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[1].name, "add");
    }
}

TEST_F(NetConnectionTest, TunnelSessionIdsThatWouldChangeTheRequestFail) {
    ChunkTestServer server;
    TunnelTestServer tunnel(server.Port());
    ASSERT_TRUE(tunnel.Start());
    StartMovie();
    const std::string ids[] = {"a/b", "a b", "a?b", std::string("a\rX-Added: 1"), "\r", "", std::string(32, 'x')};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        tunnel.SetNextSessionId(id);
        Words("'log' '' setvar");
        Connect("rtmpt://127.0.0.1:" + std::to_string(tunnel.Port()) + "/app");
        ASSERT_TRUE(PumpUntil(kFailed));
        EXPECT_EQ(Log(), kFailed);
    }
    // Only the open requests came: nothing was sent under a bad id.
    for (const TunnelRecord& r : tunnel.Records()) EXPECT_EQ(r.path, "/open/1");
    // The longest id that fits, and the id's characters, work.
    tunnel.SetNextSessionId("Az09-_." + std::string(24, 'q'));
    Words("'log' '' setvar");
    Connect("rtmpt://127.0.0.1:" + std::to_string(tunnel.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    EXPECT_EQ(tunnel.Records().back().session, "Az09-_." + std::string(24, 'q'));
}

TEST_F(NetConnectionTest, ThePollByteSetsTheIdleIntervalAndCanEndTheSession) {
    ChunkTestServer server;
    TunnelTestServer tunnel(server.Port());
    ASSERT_TRUE(tunnel.Start());
    StartMovie();
    Connect("rtmpt://127.0.0.1:" + std::to_string(tunnel.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    // 0x21: 16 steps of 32 ms between idle requests.
    tunnel.SetPollByte(0x21);
    size_t from = tunnel.Records().size();
    auto idles = [&] {
        std::vector<int64_t> at;
        auto records = tunnel.Records();
        for (size_t i = from; i < records.size(); ++i)
            if (records[i].command == "idle") at.push_back(records[i].atMs);
        return at;
    };
    ASSERT_TRUE(tunnel.WaitFor([&] { return idles().size() >= 5; }, 20000));
    auto at = idles();
    // The first gap may follow a reply of the old interval.
    for (size_t i = 2; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 500) << i;
    // 0x20 (bit 0 clear) ends the session.
    tunnel.SendPollByteOnce(0x20);
    ASSERT_TRUE(PumpUntil(kClosed, 20000));
    EXPECT_EQ(Log(), std::string(kSuccess) + kClosed);
}

TEST_F(NetConnectionTest, RtmpWithoutAPortFallsBackToTheTunnelLast) {
    ChunkTestServer server;
    TunnelTestServer tunnel(server.Port());
    ASSERT_TRUE(tunnel.Start());
    for (int32_t& p : NetSession::fallbackPorts) p = RefusingPort();
    NetSession::fallbackTunnelPort = tunnel.Port();
    StartMovie();
    Connect("rtmp://127.0.0.1/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    ASSERT_NE(player.netConnections.head, nullptr);
    EXPECT_TRUE(player.netConnections.head->session->Tunnelled());
    EXPECT_EQ(player.netConnections.head->session->ConnectedPort(), tunnel.Port());
    // An explicit port that refuses never falls back.
    Words("'log' '' setvar");
    Connect("rtmp://127.0.0.1:" + std::to_string(RefusingPort()) + "/app");
    ASSERT_TRUE(PumpUntil(kFailed));
    EXPECT_EQ(tunnel.Records().front().path, "/open/1");
    int opens = 0;
    for (const TunnelRecord& r : tunnel.Records()) opens += r.command == "open";
    EXPECT_EQ(opens, 1);
}

TEST_F(NetConnectionTest, RtmpsRunsTheTunnelOverVerifiedTls) {
    std::string folder = test::MakeTempFolder("tvx-rtmps");
    std::string cert, key;
    ASSERT_TRUE(test::MakeSelfSignedCertificate(folder, &cert, &key));
    SetInternetCaFile(cert.c_str());
    {
        ChunkTestServer server;
        server.SetCallAnswer("add", {CallAnswer::kValue, AmfValue::Number(9)});
        test::HttpServerOptions options;
        options.certificateFile = cert;
        options.keyFile = key;
        TunnelTestServer tunnel(server.Port(), options);
        ASSERT_TRUE(tunnel.Start());
        StartMovie();
        Words("'res' 0 'Object' newf setvar");
        DefineHandler("res", "onResult", "v", "'R' $v +");
        Connect("rtmps://127.0.0.1:" + std::to_string(tunnel.Port()) + "/app");
        Words("5 4 $res 'add' 4 $nc 'call' call pop");
        ASSERT_TRUE(PumpUntil("R9;")) << Log();
        EXPECT_EQ(Log(), std::string(kSuccess) + "R9;");
        // rtmpt: to the TLS port does not speak TLS: the open fails.
        Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar");
        DefineHandler("nc", "onStatus", "info", "'S' $info .code +");
        Connect("rtmpt://127.0.0.1:" + std::to_string(tunnel.Port()) + "/app");
        ASSERT_TRUE(PumpUntil(kFailed));
        player.netConnections.CloseAll();
        player.netSessions->DrainAll(true);
    }
    SetInternetCaFile(nullptr);
    test::RemoveFolder(folder);
}

TEST_F(NetConnectionTest, AnEndlessTunnelReplyStillClosesAtOnce) {
    ChunkTestServer server;
    TunnelTestServer tunnel(server.Port());
    ASSERT_TRUE(tunnel.Start());
    StartMovie();
    Connect("rtmpt://127.0.0.1:" + std::to_string(tunnel.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    tunnel.SetEndlessReplies(true);
    size_t from = tunnel.Records().size();
    // Wait until a reply that never ends is being read.
    ASSERT_TRUE(tunnel.WaitFor([&] { return tunnel.Records().size() > from; }, 10000));
    for (int i = 0; i < 5; ++i) player.ServiceNetConnections();
    Words("0 $nc 'close' call pop");
    auto started = std::chrono::steady_clock::now();
    player.netSessions->DrainAll(true);
    EXPECT_EQ(player.netSessions->Count(), 0);
    // The goodbye is bounded; everything else is woken at once.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(),
              4000);
    EXPECT_NE(Log().find(kClosed), std::string::npos);
}

// ---- proxy discovery ----

// A proxy's answer on loopback: replies to every request with the given vendor text (none: silent), and
// counts the requests.
struct DiscoveryResponder {
    int fd = -1;
    int port = 0;
    std::string vendor;
    std::atomic<int> requests{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit DiscoveryResponder(std::string text) : vendor(std::move(text)) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), n);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        timeval t{0, 20000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        thread = std::thread([this] {
            while (!stop.load()) {
                uint8_t b[1024];
                sockaddr_in from{};
                socklen_t n = sizeof from;
                ssize_t got = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &n);
                if (got < 241 || b[0] != 1) continue;
                ++requests;
                if (vendor.empty()) continue;
                std::vector<uint8_t> d(240, 0);
                d[0] = 2;
                d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
                const std::string id = "Brambletun Tavro Proxy Auto-Discovery";
                d.push_back(60);
                d.push_back(static_cast<uint8_t>(id.size()));
                d.insert(d.end(), id.begin(), id.end());
                d.insert(d.end(), {53, 1, 5, 43, static_cast<uint8_t>(vendor.size())});
                d.insert(d.end(), vendor.begin(), vendor.end());
                d.push_back(255);
                sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
            }
        });
    }
    ~DiscoveryResponder() {
        stop = true;
        thread.join();
        close(fd);
    }
};

TEST_F(NetConnectionTest, DiscoveryHandsTheConnectionToTheChosenProxy) {
    ChunkTestServer server;
    const char* saved = ProxyDiscovery::destination;
    ProxyDiscovery::destination = "127.0.0.1";
    DiscoveryResponder proxy("tag=kpadresp;proxyinfo=127.0.0.1:" + std::to_string(server.Port()) +
                             ";affinity=1;wait=0;region=west");
    DiscoveryResponder silent("");
    StartMovie();
    // Only through a proxy, to a host that is not the local one by name. The proxy asks for no wait, so
    // its reply is taken the moment it comes; the longest collection keeps a loaded machine's late reply
    // (past the default 250 ms) from failing the connection.
    Words("$nc 'kpadPort' " + std::to_string(proxy.port) + " set $nc 'kpadOnly' true set $nc 'kpadWait' 10000 set");
    Connect("rtmp://127.0.0.2:" + std::to_string(RefusingPort()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess)) << Log();
    EXPECT_EQ(proxy.requests.load(), 1);
    Words("'ip' $nc .kpadInfo .ip setvar 'p' $nc .kpadInfo .port setvar 'r' $nc .kpadInfo .region setvar");
    EXPECT_EQ(Var("ip"), "string:127.0.0.1");
    EXPECT_EQ(Var("p"), "number:" + std::to_string(server.Port()));
    EXPECT_EQ(Var("r"), "string:west");
    // Kept: Find points into the list it is given.
    const std::vector<ServerCommand> commands = server.Commands();
    const ServerCommand* c = Find(commands, "connect");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->values[0].Member("kpad")->Describe(), "true");
    // kpadOnly without a reply fails.
    Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar");
    DefineHandler("nc", "onStatus", "info", "'S' $info .code +");
    Words("$nc 'kpadPort' " + std::to_string(silent.port) + " set $nc 'kpadOnly' true set $nc 'kpadWait' 50 set");
    Connect("rtmp://127.0.0.2:" + std::to_string(server.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kFailed));
    // The failure comes at the collection's end, whenever the silent responder's thread reads the request.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         silent.requests.load() < 1 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(silent.requests.load(), 1);
    // The local host never broadcasts.
    Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar");
    DefineHandler("nc", "onStatus", "info", "'S' $info .code +");
    Words("$nc 'kpadPort' " + std::to_string(proxy.port) + " set");
    Connect("rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app");
    ASSERT_TRUE(PumpUntil(kSuccess));
    EXPECT_EQ(proxy.requests.load(), 1);
    ProxyDiscovery::destination = saved;
}

// A listener on 127.0.0.2 that never accepts: the kernel completes connections, nothing ever answers.
struct SilentListener {
    int fd = -1;
    int port = 0;
    SilentListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000002);
        socklen_t n = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), n);
        listen(fd, 8);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    // Whether anybody connected.
    bool Reached() {
        const int c = accept(fd, nullptr, nullptr);
        if (c >= 0) close(c);
        return c >= 0;
    }
    ~SilentListener() { close(fd); }
};

// rtmpt: to a server that takes the open request and never answers: once the proxy's answer has waited
// the time it names, the hanging attempt gives up and the connection goes through the proxy's tunnel.
TEST_F(NetConnectionTest, ADirectAttemptThatHangsGivesWayToTheProxy) {
    ChunkTestServer server;
    TunnelTestServer tunnel(server.Port());
    ASSERT_TRUE(tunnel.Start());
    SilentListener direct;
    const char* saved = ProxyDiscovery::destination;
    ProxyDiscovery::destination = "127.0.0.1";
    DiscoveryResponder proxy("tag=kpadresp;proxyinfo=127.0.0.1:" + std::to_string(tunnel.Port()) + ";affinity=1;wait=1000");
    StartMovie();
    // The movie waits briefly, so the direct attempt begins long before the proxy's wait has passed.
    Words("$nc 'kpadPort' " + std::to_string(proxy.port) + " set $nc 'kpadWait' 20 set");
    Connect("rtmpt://127.0.0.2:" + std::to_string(direct.port) + "/app");
    const bool connected = PumpUntil(kSuccess);
    ProxyDiscovery::destination = saved;
    ASSERT_TRUE(connected) << Log();
    EXPECT_TRUE(direct.Reached());
    ASSERT_NE(player.netConnections.head, nullptr);
    EXPECT_TRUE(player.netConnections.head->session->Tunnelled());
    Words("'p' $nc .kpadInfo .port setvar");
    EXPECT_EQ(Var("p"), "number:" + std::to_string(tunnel.Port()));
    const std::vector<ServerCommand> commands = server.Commands();
    const ServerCommand* c = Find(commands, "connect");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->values[0].Member("kpad")->Describe(), "true");
}

// A proxy that asks for no wait ends the collection at once: a movie's long wait is not waited, and the
// direct attempt, which the proxy would take over anyway, is not made.
TEST_F(NetConnectionTest, AProxyAskingNoWaitEndsTheWaitAtOnce) {
    ChunkTestServer server;
    SilentListener direct;
    const char* saved = ProxyDiscovery::destination;
    ProxyDiscovery::destination = "127.0.0.1";
    DiscoveryResponder proxy("tag=kpadresp;proxyinfo=127.0.0.1:" + std::to_string(server.Port()) + ";wait=0");
    StartMovie();
    for (const char* only : {"true", "false"}) {
        SCOPED_TRACE(only);
        Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar");
        DefineHandler("nc", "onStatus", "info", "'S' $info .code +");
        Words("$nc 'kpadPort' " + std::to_string(proxy.port) + " set $nc 'kpadOnly' " + only +
              " set $nc 'kpadWait' 10000 set");
        const auto started = std::chrono::steady_clock::now();
        Connect("rtmp://127.0.0.2:" + std::to_string(direct.port) + "/app");
        // Well inside the movie's wait of 10 s.
        EXPECT_TRUE(PumpUntil(kSuccess, 5000)) << Log();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));
        EXPECT_FALSE(direct.Reached());
    }
    ProxyDiscovery::destination = saved;
    EXPECT_EQ(proxy.requests.load(), 2);
}

}  // namespace
}  // namespace tvx
