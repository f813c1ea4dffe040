// Remote shared objects between players attached to the suite's own chunk-stream server
// (tests/support/ChunkTestServer, whose shared-object side keeps members and versions as a server would):
// two players in one process see each other's changes, deletions and handler calls; the exchange's edge
// cases (one change for two sets, sets made after the send, deletions hidden until confirmed, rejects,
// events before the first synchronisation, pacing, forbidden handler names); address and persistence
// mismatches; the local copy on disk; a dropped connection; hostile messages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "GlobalsFixture.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "remote/SharedObjectData.h"
#include "remote/SharedObjectList.h"
#include "remote/SharedObjectStore.h"
#include "support/ChunkTestServer.h"
#include "support/TunnelTestServer.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;
using test::AmfValue;
using test::ChunkTestServer;
using test::SharedObjectEvent;
using test::TunnelRecord;
using test::TunnelTestServer;

// One player with a version-8 movie from http://127.0.0.1/m.tvx, driven as the frame routine drives its
// connections and shared objects.
class PlayerRig : public GlobalsFixture {
public:
    void TestBody() override {}

    void Begin() {
        Boot(8);
        ParsedUrl parsed;
        parsed.SetText("http://127.0.0.1/m.tvx");
        movie = player.securityManager.ContextForUrlAndType(parsed, 8, SecurityContext::kLocalWithFile);
        ASSERT_NE(movie, nullptr);
        player.canAccessHook = [](const ScriptObject*, int) { return true; };
        Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar 'syncs' 0 'Array' newf setvar");
        Handler("nc", "onStatus", "info", "'S' $info .code +");
    }
    void End() {
        player.netConnections.CloseAll();
        if (player.netSessions) player.netSessions->DrainAll(true);
        if (movie) movie->SetGlobalObject(nullptr);
        GlobalsFixture::TearDown();
    }
    void Words(const std::string& words) {
        ActionAssembler a;
        builder::EmitWords(a, words);
        SecurityContext* saved = player.currentContext;
        SecurityContext* savedSecond = player.currentSecondContext;
        player.SetSecurityContext(movie);
        player.SetSecondSecurityContext(movie);
        RunIn(a, movie);
        player.SetSecurityContext(saved);
        player.SetSecondSecurityContext(savedSecond);
    }
    // object.name = function(params) { body }.
    void Function(const std::string& object, const std::string& name, const std::vector<std::string>& params,
                  const std::string& body) {
        ActionAssembler a;
        builder::EmitWords(a, "$" + object + " '" + name + "'");
        builder::EmitFunction(a, params, body);
        builder::EmitWords(a, "set");
        SecurityContext* saved = player.currentContext;
        player.SetSecurityContext(movie);
        RunIn(a, movie);
        player.SetSecurityContext(saved);
    }
    // A handler that appends its text and ";" to the log.
    void Handler(const std::string& object, const std::string& name, const std::string& param, const std::string& text) {
        Function(object, name, param.empty() ? std::vector<std::string>{} : std::vector<std::string>{param},
                 "'log' $log " + text + " + ';' + setvar");
    }
    std::string Eval(const std::string& expression) {
        Words("'e' " + expression + " setvar");
        return Var("e");
    }
    std::string Log() {
        std::string v = Var("log");
        return v.rfind("string:", 0) == 0 ? v.substr(7) : v;
    }
    void Connect(int port, const std::string& app = "app") {
        ConnectUrl("rtmp://127.0.0.1:" + std::to_string(port) + "/" + app);
    }
    void ConnectUrl(const std::string& url) { Words("'r' '" + url + "' 1 $nc 'connect' call setvar"); }
    // so = SharedObject.getRemote(name, uri, persistence) with its onSync and onStatus recorded.
    void GetRemote(const std::string& variable, const std::string& name, const std::string& uri,
                   const std::string& persistence = "false") {
        Words("'" + variable + "' " + persistence + " '" + uri + "' '" + name + "' 3 $SharedObject 'getRemote' call setvar");
        Function(variable, "onSync", {"list"}, "$list 1 $syncs 'push' call pop");
        Handler(variable, "onStatus", "info", "'O' $info .code +");
    }
    // Every onSync list so far: [code:name(old),...] per call.
    std::string Syncs() {
        std::string out;
        ScriptObject* syncs = ObjectVar("syncs");
        for (int32_t i = 0; syncs != nullptr && i < syncs->GetLength(); ++i) {
            ScriptValue v;
            syncs->GetElement(i, &v);
            ScriptObject* list = v.Resolved().GetObjectPointer();
            out += "[";
            for (int32_t j = 0; list != nullptr && j < list->GetLength(); ++j) {
                ScriptValue w;
                list->GetElement(j, &w);
                ScriptObject* item = w.Resolved().GetObjectPointer();
                if (j) out += ",";
                out += Plain(Member(item, "code"));
                if (Member(item, "name") != "missing") out += ":" + Plain(Member(item, "name"));
                if (Member(item, "oldValue") != "missing") out += "(" + Plain(Member(item, "oldValue")) + ")";
            }
            out += "]";
        }
        return out;
    }
    static std::string Plain(const std::string& described) {
        const size_t colon = described.find(':');
        return colon == std::string::npos ? described : described.substr(colon + 1);
    }
    // What the frame routine does for connections and shared objects in one tick.
    void Frame() {
        player.ServiceNetConnections();
        if (player.sharedObjects) player.sharedObjects->SaveAll(0);
    }
    SharedObject* Record(const std::string& variable) {
        ScriptObject* o = ObjectVar(variable.c_str());
        for (SharedObject* s = player.sharedObjects->Head(); s != nullptr; s = s->next)
            if (s->Object() == o) return s;
        return nullptr;
    }
    // The cell flags of a member of a shared object's data, -1 when it has no such member.
    int Marks(const std::string& variable, const char* member) {
        SharedObject* s = Record(variable);
        ScriptObject* data = s != nullptr ? s->CurrentData() : nullptr;
        ScriptProperty* p = data != nullptr ? data->FindPropertyByRule(Name(member)) : nullptr;
        return p != nullptr ? p->GetCellFlags() : -1;
    }

    SecurityContext* movie = nullptr;
};

class RemoteSharedObjectTest : public ::testing::Test {
public:
    void SetUp() override {
        char pattern[] = "/tmp/tvx-remote-so-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old != nullptr ? old : "", old != nullptr});
        }
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        a.Begin();
        b.Begin();
    }
    void TearDown() override {
        a.End();
        b.End();
        for (const Saved& s : saved_) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
    // Ticks both players until the condition holds (false after the time passed).
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            a.Frame();
            b.Frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    std::string Uri(const ChunkTestServer& server, const std::string& app = "app") const {
        return "rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/" + app;
    }
    // Connects the rig's nc and a shared object so named, and waits for the first synchronisation.
    void Attach(PlayerRig& rig, const ChunkTestServer& server, const std::string& name = "chat",
                const std::string& extra = "") {
        rig.Connect(server.Port());
        ASSERT_TRUE(PumpUntil([&] { return Has(rig.Log(), "SNetConnection.Connect.Success;"); }));
        rig.GetRemote("so", name, Uri(server));
        rig.Words("'c' " + extra + " $nc " + (extra.empty() ? "1" : "2") + " $so 'connect' call setvar");
        ASSERT_EQ(rig.Var("c"), "bool:true");
    }
    static int CountEvents(const std::vector<SharedObjectEvent>& events, uint8_t type, const std::string& member = "") {
        int n = 0;
        for (const SharedObjectEvent& e : events) n += e.type == type && (member.empty() || e.member == member);
        return n;
    }
    // The last event of the type (a copy: the server's list is copied for each look), or none.
    static std::optional<SharedObjectEvent> LastEvent(const std::vector<SharedObjectEvent>& events, uint8_t type) {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->type == type) return *it;
        return std::nullopt;
    }

    PlayerRig a;
    PlayerRig b;

private:
    struct Saved {
        const char* name;
        std::string value;
        bool had;
    };
    std::string home_;
    std::vector<Saved> saved_;

protected:
    const std::string& Home() const { return home_; }
};

TEST_F(RemoteSharedObjectTest, TwoPlayersSeeEachOthersChangesDeletionsAndHandlerCalls) {
    ChunkTestServer server;
    Attach(a, server);
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    Attach(b, server);
    ASSERT_TRUE(PumpUntil([&] { return b.Syncs() == "[clear]"; }));
    EXPECT_EQ(server.SharedUsers("app", "chat"), 2);

    // A plain value and a nested object with an array: the other player gets both as changes.
    a.Words("$so .data 'x' 5 set $so .data 'o' 0 'Object' newf set $so .data .o 'list' 0 'Array' newf set "
            "1 1 $so .data .o .list 'push' call pop");
    ASSERT_TRUE(PumpUntil([&] { return b.Eval("$so .data .o .list .length") == "number:1"; }));
    EXPECT_EQ(b.Eval("$so .data .x"), "number:5");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "success:x"); }));
    EXPECT_TRUE(Has(a.Syncs(), "success:o")) << a.Syncs();
    EXPECT_TRUE(Has(b.Syncs(), "change:x")) << b.Syncs();
    EXPECT_EQ(a.Marks("so", "x"), 0);
    EXPECT_EQ(a.Marks("so", "o"), 0);

    // A change deep inside o marks o on the way up, so the whole of o goes again.
    a.Words("2 1 $so .data .o .list 'push' call pop");
    ASSERT_TRUE(PumpUntil([&] { return b.Eval("$so .data .o .list .length") == "number:2"; }));
    EXPECT_EQ(b.Eval("$so .data .o .list '1' getMember"), "number:2");
    // Rearranged in place by its methods, the array is still seen as changed.
    a.Words("0 $so .data .o .list 'reverse' call pop");
    ASSERT_TRUE(PumpUntil([&] { return b.Eval("$so .data .o .list '0' getMember") == "number:2"; }));
    a.Words("0 $so .data .o .list 'sort' call pop");
    ASSERT_TRUE(PumpUntil([&] { return b.Eval("$so .data .o .list '0' getMember") == "number:1"; }));

    // The other player deletes x: the first is told, and the server no longer holds it.
    b.Words("'d' $so .data 'x' deleteMember setvar");
    EXPECT_EQ(b.Var("d"), "bool:true");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "delete:x"); }));
    EXPECT_EQ(a.Eval("$so .data .x"), "undefined");
    AmfValue held;
    EXPECT_FALSE(server.SharedValue("app", "chat", "x", &held));
    ASSERT_TRUE(server.SharedValue("app", "chat", "o", &held));
    EXPECT_EQ(held.Describe(), "{list:[0:1,1:2]}");

    // send reaches the handler on every attached player, the sender's too.
    for (PlayerRig* rig : {&a, &b})
        rig->Function("so", "hello", {"n", "t"}, "'log' $log 'H' + $n + $t + ';' + setvar");
    b.Words("'two' 1 'hello' 3 $so 'send' call pop");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Log(), "H1two;") && Has(b.Log(), "H1two;"); }));
    const auto send = LastEvent(server.SharedObjectEvents(), 6);
    ASSERT_TRUE(send.has_value());
    ASSERT_EQ(send->values.size(), 3u);
    EXPECT_EQ(send->values[0].Describe(), "'hello'");
}

// The second player reaches the same application through the HTTP tunnel: every exchange of the shared
// object (use, changes both ways, deletion, handler calls, release) rides on /send and /idle requests.
TEST_F(RemoteSharedObjectTest, APlayerThroughTheTunnelStaysInStepWithADirectOne) {
    ChunkTestServer server;
    TunnelTestServer tunnel(server.Port());
    ASSERT_TRUE(tunnel.Start());
    Attach(a, server);
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    a.Words("$so .data 'x' 1 set");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "success:x"); }));

    const std::string uri = "rtmpt://127.0.0.1:" + std::to_string(tunnel.Port()) + "/app";
    b.ConnectUrl(uri);
    ASSERT_TRUE(PumpUntil([&] { return Has(b.Log(), "SNetConnection.Connect.Success;"); })) << b.Log();
    ASSERT_NE(b.player.netConnections.head, nullptr);
    ASSERT_TRUE(b.player.netConnections.head->session->Tunnelled());
    b.GetRemote("so", "chat", uri);
    b.Words("'c' $nc 1 $so 'connect' call setvar");
    ASSERT_EQ(b.Var("c"), "bool:true");
    // The first synchronisation brings what the direct player stored.
    ASSERT_TRUE(PumpUntil([&] { return b.Eval("$so .data .x") == "number:1"; })) << b.Syncs();
    EXPECT_EQ(server.SharedUsers("app", "chat"), 2);

    // Changes both ways, then a deletion from the tunnelled side.
    b.Words("$so .data 'y' 'viaTunnel' set");
    ASSERT_TRUE(PumpUntil([&] { return a.Eval("$so .data .y") == "string:viaTunnel"; }));
    ASSERT_TRUE(PumpUntil([&] { return Has(b.Syncs(), "success:y"); })) << b.Syncs();
    a.Words("$so .data 'x' 2 set");
    ASSERT_TRUE(PumpUntil([&] { return b.Eval("$so .data .x") == "number:2"; }));
    EXPECT_TRUE(Has(b.Syncs(), "change:x")) << b.Syncs();
    b.Words("'d' $so .data 'x' deleteMember setvar");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "delete:x"); }));
    AmfValue held;
    EXPECT_FALSE(server.SharedValue("app", "chat", "x", &held));

    // A handler call from the tunnelled player reaches both.
    for (PlayerRig* rig : {&a, &b}) rig->Function("so", "hello", {"n"}, "'log' $log 'H' + $n + ';' + setvar");
    b.Words("'t' 'hello' 2 $so 'send' call pop");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Log(), "Ht;") && Has(b.Log(), "Ht;"); }));

    // Closing detaches the tunnelled user.
    b.Words("0 $so 'close' call pop");
    ASSERT_TRUE(PumpUntil([&] { return server.SharedUsers("app", "chat") == 1; }));

    // All of it went through the tunnel, in counter order, with sends and idle polls.
    int sends = 0, idles = 0;
    for (const TunnelRecord& r : tunnel.Records()) {
        sends += r.command == "send";
        idles += r.command == "idle";
    }
    EXPECT_GT(sends, 3);
    EXPECT_GT(idles, 0);
}

TEST_F(RemoteSharedObjectTest, SetsBeforeTheAnswerAreOneChangeAndLaterSetsGoAgainAfterIt) {
    ChunkTestServer server;
    Attach(a, server, "chat", "12");
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    // The use message names the object with connect's extra argument.
    const auto use = LastEvent(server.SharedObjectEvents(), 1);
    ASSERT_TRUE(use.has_value());
    EXPECT_EQ(use->object, "chat?12");

    server.HoldSharedAnswers(true);
    a.Words("$so .data 'x' 1 set $so .data 'x' 2 set");
    EXPECT_EQ(a.Marks("so", "x"), 1);
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 3, "x") == 1; }));
    EXPECT_EQ(LastEvent(server.SharedObjectEvents(), 3)->values[0].Describe(), "2");
    EXPECT_EQ(a.Marks("so", "x"), 2);
    // Changed again while the answer is awaited: flags 3, nothing sent meanwhile.
    a.Words("$so .data 'x' 3 set");
    EXPECT_EQ(a.Marks("so", "x"), 3);
    server.HoldSharedAnswers(false);
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 3, "x") == 2; }));
    EXPECT_EQ(LastEvent(server.SharedObjectEvents(), 3)->values[0].Describe(), "3");
    ASSERT_TRUE(PumpUntil([&] { return a.Marks("so", "x") == 0; }));
    AmfValue held;
    ASSERT_TRUE(server.SharedValue("app", "chat", "x", &held));
    EXPECT_EQ(held.Describe(), "3");
    // The success for the first send found flags 3: no success item for it, only for the second.
    EXPECT_EQ(a.Syncs(), "[clear][][success:x]");
}

TEST_F(RemoteSharedObjectTest, DeletionsStayHiddenUntilConfirmedAndServerChangesRejectUnsentOnes) {
    ChunkTestServer server;
    Attach(a, server);
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    a.Words("$so .data 'y' 'keep' set");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "success:y"); }));

    server.HoldSharedAnswers(true);
    a.Words("'d1' $so .data 'y' deleteMember setvar 'd2' $so .data 'y' deleteMember setvar");
    EXPECT_EQ(a.Var("d1"), "bool:true");
    EXPECT_EQ(a.Var("d2"), "bool:false");
    EXPECT_EQ(a.Eval("$so .data .y"), "undefined");
    ActionAssembler count;
    GlobalsFixture::CountForIn(count, "so.data", "n");
    a.RunIn(count, a.movie);
    EXPECT_EQ(a.Var("n"), "number:0");
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 10, "y") == 1; }));
    EXPECT_EQ(a.Marks("so", "y"), 2);
    server.HoldSharedAnswers(false);
    ASSERT_TRUE(PumpUntil([&] { return a.Marks("so", "y") == -1; }));
    EXPECT_TRUE(Has(a.Syncs(), "success:y]")) << a.Syncs();

    // The server changes z while our own value of it waits for its answer: reject, with our value as old.
    server.HoldSharedAnswers(true);
    a.Words("$so .data 'z' 1 set");
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 3, "z") == 1; }));
    server.SetSharedValue("app", "chat", "z", AmfValue::Number(7));
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "reject:z(1)"); })) << a.Syncs();
    EXPECT_EQ(a.Eval("$so .data .z"), "number:7");
    EXPECT_EQ(a.Marks("so", "z"), 0);
    server.HoldSharedAnswers(false);
}

TEST_F(RemoteSharedObjectTest, AValueStoredOverAWaitingDeletionBringsTheMemberBack) {
    ChunkTestServer server;
    Attach(a, server);
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    a.Words("$so .data 'y' 'keep' set");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "success:y"); }));
    server.HoldSharedAnswers(true);
    a.Words("$so .data 'y' deleteMember pop");
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 10, "y") == 1; }));
    a.Words("$so .data 'y' 'back' set");
    EXPECT_EQ(a.Eval("$so .data .y"), "string:back");
    ActionAssembler count;
    GlobalsFixture::CountForIn(count, "so.data", "n");
    a.RunIn(count, a.movie);
    EXPECT_EQ(a.Var("n"), "number:1");
    EXPECT_EQ(a.Marks("so", "y"), 3);
    // The deletion's answer finds it changed again: it goes out once more, and the server keeps it.
    server.HoldSharedAnswers(false);
    AmfValue held;
    ASSERT_TRUE(PumpUntil([&] { return server.SharedValue("app", "chat", "y", &held) && a.Marks("so", "y") == 0; }));
    EXPECT_EQ(held.Describe(), "'back'");
    EXPECT_EQ(a.Eval("$so .data .y"), "string:back");
}

TEST_F(RemoteSharedObjectTest, OnlyTheEndOfTheFirstSynchronisationCountsBeforeIt) {
    ChunkTestServer server;
    server.HoldSharedAnswers(true);
    Attach(a, server);
    a.Handler("so", "hello", "", "'H'");
    a.Handler("so", "Connect", "", "'C'");
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 1) == 1; }));
    // A change and a handler call that come before the end of the first synchronisation are ignored.
    const std::string change = ChunkTestServer::SharedEvent(4, std::string("\0\1x", 3) + test::AmfEncode(AmfValue::Number(9)));
    const std::string hello = ChunkTestServer::SharedEvent(6, test::AmfEncode(AmfValue::String("hello")));
    server.SendRaw(ChunkTestServer::SharedMessage("chat", 1, 0, change + hello));
    server.SendRaw(ChunkTestServer::SharedMessage("chat", 1, 0, ChunkTestServer::SharedEvent(11, "")));
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[]"; })) << a.Syncs();
    EXPECT_EQ(a.Eval("$so .data .x"), "undefined");
    EXPECT_EQ(a.Log(), "SNetConnection.Connect.Success;");
    // Handler names of the object's own methods and events are refused, whatever their case.
    std::string calls;
    for (const char* name : {"Connect", "onSync", "data", "SETFPS"})
        calls += ChunkTestServer::SharedEvent(6, test::AmfEncode(AmfValue::String(name)));
    server.SendRaw(ChunkTestServer::SharedMessage("chat", 1, 0, calls + hello));
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Log(), "H;"); }));
    EXPECT_EQ(a.Log(), "SNetConnection.Connect.Success;H;");
    EXPECT_EQ(a.Syncs(), "[]");
    server.HoldSharedAnswers(false);
}

TEST_F(RemoteSharedObjectTest, SetFpsPacesTheSending) {
    ChunkTestServer server;
    Attach(a, server);
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    SharedObject* record = a.Record("so");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->minInterval, a.player.FramePeriod());
    a.Words("0 1 $so 'setFps' call pop $so .data 'x' 1 set");
    EXPECT_TRUE(std::isinf(record->minInterval));
    // Frames send nothing now; a handler call sent after them arrives after anything they sent.
    for (int i = 0; i < 5; ++i) a.Frame();
    a.Words("'mark' 1 $so 'send' call pop");
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 6) == 1; }));
    EXPECT_EQ(CountEvents(server.SharedObjectEvents(), 3), 0);
    EXPECT_EQ(a.Marks("so", "x"), 1);
    // setFps sends what waits at once; -1 paces by the frame period, 4 by 250 ms.
    a.Words("-1 1 $so 'setFps' call pop");
    EXPECT_EQ(record->minInterval, a.player.FramePeriod());
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 3, "x") == 1; }));
    a.Words("4 1 $so 'setFps' call pop");
    EXPECT_EQ(record->minInterval, 250.0);
}

TEST_F(RemoteSharedObjectTest, CloseAndClearLetGoOfTheServer) {
    ChunkTestServer server;
    Attach(a, server);
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    // close sends what waits, then the release.
    a.Words("$so .data 'x' 1 set 0 $so 'close' call pop");
    EXPECT_EQ(a.Record("so")->connection, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 2) == 1; }));
    EXPECT_EQ(CountEvents(server.SharedObjectEvents(), 3, "x"), 1);
    EXPECT_EQ(server.SharedUsers("app", "chat"), 0);
    // clear on an attached object closes it through its own close first, then empties data.
    a.Words("'c' $nc 1 $so 'connect' call setvar");
    ASSERT_TRUE(PumpUntil([&] { return server.SharedUsers("app", "chat") == 1; }));
    a.Words("0 $so 'clear' call pop");
    ASSERT_TRUE(PumpUntil([&] { return CountEvents(server.SharedObjectEvents(), 2) == 2; }));
    EXPECT_EQ(a.Record("so")->connection, nullptr);
    EXPECT_EQ(a.Record("so")->version, 0u);
    EXPECT_EQ(a.Eval("$so .data .x"), "undefined");
}

TEST_F(RemoteSharedObjectTest, AddressAndPersistenceMismatchesAreReported) {
    ChunkTestServer server;
    a.Connect(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Log(), "SNetConnection.Connect.Success;"); }));
    a.GetRemote("other", "chat", Uri(server, "elsewhere"));
    a.Words("'c' $nc 1 $other 'connect' call setvar");
    EXPECT_EQ(a.Var("c"), "bool:false");
    EXPECT_TRUE(Has(a.Log(), "OSharedObject.UriMismatch;")) << a.Log();
    // Not a connection at all.
    a.Words("'c' 0 'Object' newf 1 $other 'connect' call setvar");
    EXPECT_EQ(a.Var("c"), "bool:false");

    // Kept on the server and asked for again with a copy on disk: the same object, and an error said.
    a.GetRemote("p1", "room", Uri(server), "true");
    a.Words("'p2' '/' '" + Uri(server) + "' 'room' 3 $SharedObject 'getRemote' call setvar 'same' $p1 $p2 strictEquals setvar");
    EXPECT_EQ(a.Var("same"), "bool:true");
    EXPECT_TRUE(Has(a.Log(), "OSharedObject.BadPersistence;")) << a.Log();
    // The same name not kept on the server is another object.
    a.Words("'p3' false '" + Uri(server) + "' 'room' 3 $SharedObject 'getRemote' call setvar 'same' $p1 $p3 strictEquals setvar");
    EXPECT_EQ(a.Var("same"), "bool:false");
}

TEST_F(RemoteSharedObjectTest, ADroppedConnectionKeepsLocalChangesForTheNextConnect) {
    ChunkTestServer server;
    Attach(a, server);
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    // In step: a confirmed change gives a version the server shares with us.
    a.Words("$so .data 'w' 1 set");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "success:w"); }));
    // The server drops the session; a change made meanwhile waits.
    server.CloseAll();
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Log(), "SNetConnection.Connect.Closed;"); }));
    EXPECT_EQ(a.Record("so")->connection, nullptr);
    a.Words("$so .data 'v' 'late' set");
    EXPECT_EQ(a.Marks("so", "v"), 1);
    a.Words("'nc' 0 'NetConnection' newf setvar");
    a.Handler("nc", "onStatus", "info", "'T' $info .code +");
    a.Connect(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Log(), "TNetConnection.Connect.Success;"); }));
    a.Words("'c' $nc 1 $so 'connect' call setvar");
    ASSERT_EQ(a.Var("c"), "bool:true");
    AmfValue held;
    ASSERT_TRUE(PumpUntil([&] { return server.SharedValue("app", "chat", "v", &held); }));
    EXPECT_EQ(held.Describe(), "'late'");
    ASSERT_TRUE(PumpUntil([&] { return a.Marks("so", "v") == 0; }));
    EXPECT_EQ(a.Eval("$so .data .w"), "number:1");
    EXPECT_EQ(CountEvents(server.SharedObjectEvents(), 3, "w"), 1);
}

TEST_F(RemoteSharedObjectTest, TheLocalCopyKeepsVersionAndUnsentChangesForTheNextPlayer) {
    ChunkTestServer server;
    a.Connect(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Log(), "SNetConnection.Connect.Success;"); }));
    a.GetRemote("keep", "notes", Uri(server), "'/'");
    a.Words("'c' $nc 1 $keep 'connect' call setvar");
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    a.Words("$keep .data 'w' 1 set");
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "success:w"); }));
    server.CloseAll();
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Log(), "SNetConnection.Connect.Closed;"); }));
    // Changed while disconnected and written to disk with its mark.
    a.Words("$keep .data 'x' 5 set 'f' 0 $keep 'flush' call setvar");
    EXPECT_EQ(a.Var("f"), "bool:true");
    bool found = false;
    for (const auto& e : fs::recursive_directory_iterator(Home())) found = found || e.path().filename() == "notes.sor";
    EXPECT_TRUE(found);

    // The next player (a restart) reads the copy: the server's version, w in step, x still to be sent.
    b.Connect(server.Port());
    ASSERT_TRUE(PumpUntil([&] { return Has(b.Log(), "SNetConnection.Connect.Success;"); }));
    b.GetRemote("keep", "notes", Uri(server), "'/'");
    EXPECT_EQ(b.Record("keep")->version, server.SharedVersion("app", "notes"));
    EXPECT_EQ(b.Eval("$keep .data .x"), "number:5");
    EXPECT_EQ(b.Marks("keep", "x"), 1);
    EXPECT_EQ(b.Marks("keep", "w"), 0);
    b.Words("'c' $nc 1 $keep 'connect' call setvar");
    ASSERT_EQ(b.Var("c"), "bool:true");
    AmfValue held;
    ASSERT_TRUE(PumpUntil([&] { return server.SharedValue("app", "notes", "x", &held); }));
    EXPECT_EQ(held.Describe(), "5");
    EXPECT_EQ(CountEvents(server.SharedObjectEvents(), 3, "w"), 1);
    EXPECT_EQ(b.Eval("$keep .data .w"), "number:1");
}

// A change made while the connection holds all it may unsent (the server stopped reading, calls filled the
// bound) still goes once the server reads again: a shared object's own messages pass the bound, since
// one dropped would leave the object waiting for an answer for good.
TEST_F(RemoteSharedObjectTest, AChangeMadeWhileTheConnectionsQueueIsFullStillGoes) {
    ChunkTestServer server;
    server.SetPeerBandwidth(0x7FFFFFFF, 0);
    Attach(a, server);
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    Attach(b, server);
    ASSERT_TRUE(PumpUntil([&] { return b.Syncs() == "[clear]"; }));
    server.StallReading(true);
    a.Words("'big' '" + std::string(4096, 'x') + "' setvar");
    for (int i = 0; i < 4; ++i) a.Words("'big' $big $big + setvar");
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
        a.Words("'ok' $big null 'sink' 3 $nc 'call' call setvar");
        a.Frame();
        refused = a.Var("ok") == "bool:false";
    }
    ASSERT_TRUE(refused) << "2000 calls of 64 KB all queued";
    a.Words("$so .data 'x' 7 set");
    a.Frame();
    server.StallReading(false);
    ASSERT_TRUE(PumpUntil([&] { return b.Eval("$so .data .x") == "number:7"; }, 30000)) << b.Syncs();
    ASSERT_TRUE(PumpUntil([&] { return Has(a.Syncs(), "success:x"); })) << a.Syncs();
}

TEST_F(RemoteSharedObjectTest, HostileMessagesEndWithoutHarm) {
    ChunkTestServer server;
    Attach(a, server);
    ASSERT_TRUE(PumpUntil([&] { return a.Syncs() == "[clear]"; }));
    const std::string x9 = ChunkTestServer::SharedEvent(4, std::string("\0\1x", 3) + test::AmfEncode(AmfValue::Number(9)));
    // A body length far past the message's end: the rest of that message is dropped.
    std::string huge = std::string(1, '\4') + std::string("\xFF\xFF\xFF\xF0", 4) + "abc";
    server.SendRaw(ChunkTestServer::SharedMessage("chat", 1, 0, huge));
    // A change nested 100,000 deep: refused by the reader's depth bound.
    std::string deep = std::string("\0\1d", 3);
    for (int i = 0; i < 100000; ++i) deep += std::string("\3\0\1a", 4);
    server.SendRaw(ChunkTestServer::SharedMessage("chat", 1, 0, ChunkTestServer::SharedEvent(4, deep)));
    // A value that runs past its own event's body: the event ends the message.
    const std::string cut = ChunkTestServer::SharedEvent(4, std::string("\0\1q\0\x40", 5));
    server.SendRaw(ChunkTestServer::SharedMessage("chat", 1, 0, cut + x9));
    // A message for no object of ours, then a good one.
    server.SendRaw(ChunkTestServer::SharedMessage("other", 1, 0, x9));
    server.SendRaw(ChunkTestServer::SharedMessage("chat", 1, 0, x9));
    ASSERT_TRUE(PumpUntil([&] { return a.Eval("$so .data .x") == "number:9"; }));
    EXPECT_EQ(a.Eval("$so .data .d"), "undefined");
    EXPECT_EQ(a.Eval("$so .data .q"), "undefined");
    EXPECT_EQ(a.Syncs(), "[clear][change:x]");
}

TEST_F(RemoteSharedObjectTest, DeepDataIsLinkedMarkedAndUnlinkedWithoutRecursion) {
    ChunkTestServer server;
    a.GetRemote("so", "deep", Uri(server));
    SharedObject* record = a.Record("so");
    ASSERT_NE(record, nullptr);
    ScriptObject* data = record->CurrentData();
    ASSERT_NE(data, nullptr);
    // A chain 100,000 objects deep, built below a plain object, then stored into data at once.
    CorePlayer& p = a.player;
    ScriptValue top;
    top.ReplaceWithNewObject(&p);
    ScriptObject* at = top.GetObjectPointer();
    std::vector<ScriptObject*> chain{at};
    for (int i = 0; i < 100000; ++i) {
        ScriptValue next;
        next.ReplaceWithNewObject(&p);
        at->SetMember(a.Name("n"), next, 0);
        at = next.GetObjectPointer();
        chain.push_back(at);
        next.Clear();
    }
    data->SetMember(a.Name("chain"), top, 0);
    EXPECT_EQ(SharedObjectData::HolderCount(chain.back()), 1);
    // A store at the bottom reaches data's member.
    ScriptProperty* member = data->FindPropertyByRule(a.Name("chain"));
    ASSERT_NE(member, nullptr);
    member->SetCellFlags(0);
    record->remoteChanged = false;
    ScriptValue one;
    one.SetInt(1, &p);
    chain.back()->SetMember(a.Name("leaf"), one, 0);
    EXPECT_EQ(member->GetCellFlags(), 1);
    EXPECT_TRUE(record->remoteChanged);
    // Replacing the chain unlinks all of it.
    data->SetMember(a.Name("chain"), one, 0);
    EXPECT_EQ(SharedObjectData::HolderCount(chain.front()), 0);
    EXPECT_EQ(SharedObjectData::HolderCount(chain.back()), 0);
    top.Clear();
}

TEST(SharedObjectStoreTest, StripServerPrefixKeepsTheLastServerAddress) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"rtmp://host/app", "rtmp://host/app"},
        {"rtmp://host/app?x=1", "rtmp://host/app"},
        {"RTMPT://host/app/inst", "RTMPT://host/app/inst"},
        {"http://proxy/?rtmps://host/app?k=v", "rtmps://host/app"},
        {"rtmp://a/x?rtmp://b/y?rtmp://c/z", "rtmp://c/z"},
        {"rtmp://a/x?q=rtmp", "rtmp://a/x"},
        {"rtmpx://host/app", "rtmpx://host/app"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SharedObjectStore::StripServerPrefix(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tvx
