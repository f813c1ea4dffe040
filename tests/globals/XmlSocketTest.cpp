// XMLSocket against a loopback echo and policy server: direct and deferred connections, messages both
// ways, the events and their order, socket policies, and servers that misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "GlobalsFixture.h"
#include "support/TcpTestServer.h"
#include "host/AsyncSocket.h"
#include "sys/SocketPoller.h"
#include "sys/SystemClock.h"
#include "net/ParsedUrl.h"
#include "net/PolicyFileList.h"
#include "net/SecurityManager.h"

namespace tvx {
namespace {

using test::TcpReply;
using test::TcpTestServer;

// Names answered here, so that no lookup leaves the machine: "localhost" and "evil.test" are this
// machine; every other name is unknown.
bool TestResolver(const char* name, uint32_t* address) {
    if (std::strcmp(name, "localhost") == 0 || std::strcmp(name, "evil.test") == 0) {
        *address = htonl(0x7F000001);
        return true;
    }
    return false;
}

// Milliseconds that move only when the test says so (for the policy loads' time limit).
class StepClock : public ClockSource {
public:
    StepClock() { SetClockSource(this); }
    ~StepClock() override { SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> ms{100000};
};

// Handlers that write every event into the variable log: C<ok>; D<text>; K; X<first node name>;
const char* const kHandlers =
    "'s' 0 'XMLSocket' newf setvar 'log' '' setvar ";

class XmlSocketTest : public GlobalsFixture {
public:
    void SetUp() override {
        GlobalsFixture::SetUp();
        SocketPoller::SetResolver(TestResolver);
    }
    void TearDown() override {
        for (SecurityContext* m : movies_) m->SetGlobalObject(nullptr);
        SocketPoller::SetResolver(nullptr);
        GlobalsFixture::TearDown();
    }
    // A version-8 movie from the URL: its code runs in its own remote context.
    void StartMovie(const char* url = "http://127.0.0.1/m.tvx") {
        if (movies_.empty()) Boot(8);
        ParsedUrl parsed;
        parsed.SetText(url);
        // A type must be named for a context to be made; an http URL's is remote whatever it names.
        movie_ = player.securityManager.ContextForUrlAndType(parsed, 8, SecurityContext::kLocalWithFile);
        ASSERT_NE(movie_, nullptr);
        ASSERT_EQ(movie_->SandboxType(), SecurityContext::kRemote);
        movies_.push_back(movie_);
        // The movie's code keeps its findings in this level's variables; object access is not what is tested.
        player.canAccessHook = [](const ScriptObject*, int) { return true; };
        Words(kHandlers);
        DefineHandler("onConnect", "ok", "'C' $ok +");
        DefineHandler("onClose", "", "'K'");
    }
    void DefineHandler(const char* name, const char* parameter, const char* text) {
        ActionAssembler a;
        builder::EmitWords(a, std::string("$s '") + name + "'");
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
    // As the movie's own code: both current contexts are the movie's, so what it makes is its own.
    void RunMovie(const ActionAssembler& a) {
        SecurityContext* saved = player.currentContext;
        SecurityContext* savedSecond = player.currentSecondContext;
        player.SetSecurityContext(movie_);
        player.SetSecondSecurityContext(movie_);
        RunIn(a, movie_);
        player.SetSecurityContext(saved);
        player.SetSecondSecurityContext(savedSecond);
    }
    // Delivers socket events and runs the policy loads until the log holds text or the time passes.
    bool PumpUntil(const std::string& text, int timeoutMs = 60000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            AsyncSocket::DispatchMessages();
            player.policyFiles->StartPendingLoads();
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Log().find(text) != std::string::npos;
    }
    // Delivers socket events and runs the policy loads until done() holds or the time passes.
    template <class Done>
    bool PumpUntilDone(Done done, int timeoutMs = 60000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            AsyncSocket::DispatchMessages();
            player.policyFiles->StartPendingLoads();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Keeps delivering for a while (to see that nothing more comes).
    void PumpFor(int ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            AsyncSocket::DispatchMessages();
            player.policyFiles->StartPendingLoads();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::string Log() {
        std::string v = Var("log");
        return v.rfind("string:", 0) == 0 ? v.substr(7) : v;
    }
    std::string Policy(const char* domain, const std::string& ports) {
        return std::string("<cross-domain-policy><allow-access-from domain=\"") + domain + "\" to-ports=\"" + ports +
               "\"/></cross-domain-policy>";
    }

    void LoadPolicy(const std::string& port) {
        Words("'xmlsocket://localhost:" + port + "' 1 $System .security 'loadPolicyFile' call pop");
    }

    SecurityContext* movie_ = nullptr;
    std::vector<SecurityContext*> movies_;
};

TEST_F(XmlSocketTest, DirectConnectionExchangesMessagesAndReportsTheClose) {
    TcpTestServer server([](const std::string& m) { return TcpReply{m == "a1b" ? std::string("x\0y\0", 4) : ""}; });
    StartMovie();
    DefineHandler("onData", "text", "'D' $text +");
    Words("'r' " + std::to_string(server.Port()) + " null 2 $s 'connect' call setvar");
    EXPECT_EQ(Var("r"), "bool:true");
    ASSERT_TRUE(PumpUntil("C"));
    EXPECT_EQ(Log(), "Ctrue;");
    Words("'b' 1 'a' 3 $s 'send' call pop");
    ASSERT_TRUE(PumpUntil("Dy;"));
    EXPECT_EQ(Log(), "Ctrue;Dx;Dy;");
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(server.Received()[0], std::string("a1b\0", 4));
    // A burst of data and the close: the data first, onClose once.
    server.SendToAll(std::string("z\0partial", 9));
    ASSERT_TRUE(PumpUntil("Dz;"));
    server.CloseAll();
    ASSERT_TRUE(PumpUntil("K;"));
    PumpFor(50);
    EXPECT_EQ(Log(), "Ctrue;Dx;Dy;Dz;K;");
}

// Bytes queued before the connection is made go once it is; a message marked as UTF-16 little-endian
// arrives decoded, without its mark.
TEST_F(XmlSocketTest, EarlyBytesAndWideMessages) {
    TcpTestServer server([](const std::string& m) {
        return TcpReply{m == "early" ? std::string("\xFF\xFE\x25\x01\x31\x01", 6) + std::string(1, '\0') : ""};
    });
    StartMovie();
    DefineHandler("onData", "text", "'D' $text .length + ':' + 0 1 $text 'charCodeAt' call +");
    Words(std::to_string(server.Port()) + " null 2 $s 'connect' call pop 'early' 1 $s 'send' call pop");
    ASSERT_TRUE(PumpUntil("D"));
    EXPECT_EQ(Log(), "Ctrue;D2:293;");
}

TEST_F(XmlSocketTest, TheDefaultOnDataParsesXml) {
    TcpTestServer server;
    StartMovie();
    DefineHandler("onXML", "xml", "'X' $xml .firstChild .nodeName +");
    Words(std::to_string(server.Port()) + " null 2 $s 'connect' call pop");
    ASSERT_TRUE(PumpUntil("Ctrue;"));
    Words("'<greeting~to=\"you\"/>' 1 $s 'send' call pop");
    ASSERT_TRUE(PumpUntil("X"));
    EXPECT_EQ(Log(), "Ctrue;Xgreeting;");
}

TEST_F(XmlSocketTest, ClosingQuietlyAndFailures) {
    TcpTestServer server;
    StartMovie();
    std::string port = std::to_string(server.Port());
    // Closed while the connection is being made: onConnect(false) at once, and nothing later.
    Words(port + " null 2 $s 'connect' call pop 0 $s 'close' call pop");
    EXPECT_EQ(Log(), "Cfalse;");
    PumpFor(100);
    EXPECT_EQ(Log(), "Cfalse;");
    // An established connection closes without onClose.
    Words("'log' '' setvar " + port + " null 2 $s 'connect' call pop");
    ASSERT_TRUE(PumpUntil("Ctrue;"));
    Words("0 $s 'close' call pop");
    PumpFor(100);
    EXPECT_EQ(Log(), "Ctrue;");
    // A port past 65535 answers false and raises nothing; a wrong count of arguments answers nothing.
    Words("'log' '' setvar 'big' 70000 null 2 $s 'connect' call setvar 'one' null 1 $s 'connect' call setvar");
    EXPECT_EQ(Var("big"), "bool:false");
    EXPECT_EQ(Var("one"), "undefined");
    PumpFor(50);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(AsyncSocket::LiveCount(), 0);
}

// Closing the movie (the Close command, or another movie opened in its place) closes its sockets at once,
// and what the server sends after that reaches no handler of the old movie.
TEST_F(XmlSocketTest, AClosedMovieHearsNothingMoreFromItsSocket) {
    TcpTestServer server;
    StartMovie();
    DefineHandler("onData", "text", "'D' $text +");
    Words(std::to_string(server.Port()) + " null 2 $s 'connect' call pop");
    ASSERT_TRUE(PumpUntil("Ctrue;"));
    // The movie hears of its connection before the server's thread may have taken it in.
    ASSERT_TRUE(server.WaitFor([&server] { return server.Accepted() == 1; }, 30000));
    server.SendToAll(std::string("early\0", 6));
    ASSERT_TRUE(PumpUntil("Dearly;"));
    // What the Close command does (opening another movie does the same before it opens).
    player.EndMovieActivity();
    player.Reset();
    // The next movie plays (this fixture starts its movies so).
    player.movieStarted = true;
    EXPECT_EQ(AsyncSocket::LiveCount(), 0) << "the closed movie's socket is still open";
    server.SendToAll(std::string("late\0", 5));
    PumpFor(200);
    EXPECT_EQ(Log().find("Dlate"), std::string::npos) << Log();
}

TEST_F(XmlSocketTest, UnknownHostsAndRebindingNamesFail) {
    TcpTestServer server;
    std::string port = std::to_string(server.Port());
    StartMovie("http://nowhere.test/m.tvx");
    Words(port + " null 2 $s 'connect' call pop");
    ASSERT_TRUE(PumpUntil("C"));
    EXPECT_EQ(Log(), "Cfalse;");
    // A movie's own name that resolves to this machine is refused: the movie came from elsewhere.
    StartMovie("http://evil.test/m.tvx");
    Words(port + " null 2 $s 'connect' call pop");
    ASSERT_TRUE(PumpUntil("C"));
    EXPECT_EQ(Log(), "Cfalse;");
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(XmlSocketTest, NamedHostsWaitForASocketPolicy) {
    TcpTestServer server;
    std::string port = std::to_string(server.Port());
    server.SetPolicy(Policy("127.0.0.1", port));
    StartMovie();
    LoadPolicy(port);
    Words("'r' " + port + " 'localhost' 2 $s 'connect' call setvar");
    EXPECT_EQ(Var("r"), "bool:true");
    ASSERT_TRUE(PumpUntil("C"));
    EXPECT_EQ(Log(), "Ctrue;");
    EXPECT_EQ(server.PolicyRequests(), 1);
}

TEST_F(XmlSocketTest, PoliciesForOtherDomainsOrPortsRefuse) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        TcpTestServer server;
        std::string port = std::to_string(server.Port());
        server.SetPolicy(variant == 0 ? Policy("other.example.com", port) : Policy("127.0.0.1", "2000"));
        StartMovie();
        LoadPolicy(port);
        Words(port + " 'localhost' 2 $s 'connect' call pop");
        ASSERT_TRUE(PumpUntil("C"));
        EXPECT_EQ(Log(), "Cfalse;");
        EXPECT_EQ(server.Accepted(), 1) << "only the policy connection";
    }
}

// Two socket policy loads at a time; a server that accepts and stays silent fails after ten seconds, and
// the third load starts then.
TEST_F(XmlSocketTest, SilentPolicyServersTimeOutAndFreeTheirSlots) {
    StepClock clock;
    TcpTestServer silent1, silent2, third;
    silent1.SetPolicy("", TcpTestServer::PolicyMode::kSilent);
    silent2.SetPolicy("", TcpTestServer::PolicyMode::kSilent);
    std::string port = std::to_string(third.Port());
    third.SetPolicy(Policy("127.0.0.1", port));
    StartMovie();
    for (TcpTestServer* s : {&silent1, &silent2, &third}) LoadPolicy(std::to_string(s->Port()));
    Words(port + " 'localhost' 2 $s 'connect' call pop");
    // The two silent servers take the two slots: wait for their requests (a loaded machine may take a
    // while to connect), then the third must still wait, whatever time passes on the wall.
    ASSERT_TRUE(PumpUntilDone([&] { return silent1.PolicyRequests() + silent2.PolicyRequests() == 2; }))
        << silent1.PolicyRequests() + silent2.PolicyRequests() << " policy requests";
    PumpFor(50);
    EXPECT_EQ(third.Accepted(), 0);
    EXPECT_EQ(Log(), "");
    clock.ms += 9999;
    PumpFor(50);
    EXPECT_EQ(third.Accepted(), 0);
    clock.ms += 1;
    ASSERT_TRUE(PumpUntil("C"));
    EXPECT_EQ(Log(), "Ctrue;");
    EXPECT_EQ(third.PolicyRequests(), 1);
}

TEST_F(XmlSocketTest, BadPolicyRepliesFail) {
    struct Case {
        TcpTestServer::PolicyMode mode;
        const char* log;
    } cases[] = {
        {TcpTestServer::PolicyMode::kEndless, "Cfalse;"},  // past 20480 bytes
        {TcpTestServer::PolicyMode::kNoZero, "Ctrue;"},    // the close ends the reply
    };
    for (const Case& c : cases) {
        TcpTestServer server;
        std::string port = std::to_string(server.Port());
        server.SetPolicy(Policy("127.0.0.1", port), c.mode);
        StartMovie();
        LoadPolicy(port);
        Words(port + " 'localhost' 2 $s 'connect' call pop");
        ASSERT_TRUE(PumpUntil("C"));
        EXPECT_EQ(Log(), c.log);
    }
}

// A peer that never ends its message is closed at 16 MB, with onClose; nothing is delivered.
TEST_F(XmlSocketTest, EndlessMessagesStopAtTheCap) {
    TcpTestServer server([](const std::string&) { return TcpReply{std::string(1 << 20, 'q')}; });
    StartMovie();
    DefineHandler("onData", "text", "'D'");
    Words(std::to_string(server.Port()) + " null 2 $s 'connect' call pop");
    ASSERT_TRUE(PumpUntil("Ctrue;"));
    for (int i = 0; i < 17; ++i) Words("'more' 1 $s 'send' call pop");
    // 16 MB through the socket: a thread-checked build beside other work takes more than a third of a minute.
    ASSERT_TRUE(PumpUntil("K;"));
    EXPECT_EQ(Log(), "Ctrue;K;");
}

}  // namespace
}  // namespace tvx
