// LoadVars and XML talking to a loopback server (load, send, sendAndLoad, custom headers, the events a
// script sees), loadVariables into clips and levels, and print URLs reaching the print hook.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "LoadRig.h"
#include "ScriptWords.h"
#include "core/MemoryHeap.h"
#include "player/UrlRequest.h"
#include "script/ClipObject.h"
#include "script/RequestHeaders.h"
#include "script/ScriptObject.h"
#include "support/HttpTestServer.h"

namespace tvx::testing {
namespace {

using builder::EmitFunction;
using builder::EmitWords;
using test::HttpRecordedRequest;
using test::HttpReply;
using test::HttpTestServer;

constexpr const char* kRefused[] = {
    "Accept-Ranges", "Age",          "Allow",         "Allowed",       "Connection",         "Content-Length",
    "Content-Location", "Content-Range", "ETag",     "Host",          "Last-Modified",      "Location",
    "Max-Forwards",  "Proxy-Authenticate", "Proxy-Authorization", "Public", "Range",         "Retry-After",
    "Server",        "TE",           "Trailer",       "Transfer-Encoding", "Upgrade",       "URI",
    "Vary",          "Via",          "Warning",       "WWW-Authenticate",
};

// Alternating case, so that the comparison is seen to ignore it.
std::string MixedCase(const std::string& name) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i % 2 ? std::tolower(out[i]) : std::toupper(out[i]));
    return out;
}

// A string of any characters in words: '' followed by String.fromCharCode of each, joined.
std::string Chars(const std::string& text) {
    std::string words = "''";
    for (char c : text) words += " " + std::to_string(static_cast<uint8_t>(c)) + " 1 $String 'fromCharCode' call +";
    return words;
}

// A print and browser recording player.
class TransferPlayer : public RecordingPlayer {
public:
    int32_t OpenUrlInBrowser(const char* url, const char* window, const uint8_t* postData, int32_t postLength,
                             int32_t method) override {
        browser.push_back(std::string(url) + " | " + (window ? window : "") + " | " +
                          (postData ? std::string(reinterpret_cast<const char*>(postData), postLength) : "") + " | " +
                          std::to_string(method));
        return 1;
    }
    void PrintTarget(void* target, int32_t flags) override {
        printed.push_back({static_cast<Timeline*>(target), flags});
    }
    std::vector<std::string> browser;
    std::vector<std::pair<Timeline*, int32_t>> printed;
};

// _root.log += text, in words, for use inside handlers.
std::string Append(const std::string& words) { return "$_root 'log' $_root .log " + words + " + set"; }

// Defines obj.name = function(params) { body }.
void Handler(ActionAssembler& a, const std::string& object, const std::string& name,
             const std::vector<std::string>& params, const std::string& body) {
    EmitWords(a, "$" + object + " '" + name + "'");
    EmitFunction(a, params, body);
    a.Op("setMember");
}

class DataTransferTest : public ::testing::Test {
protected:
    // Starts the movie at an http URL of the server (so its loads are same-domain) running the code.
    void Start(const ActionAssembler& code, uint8_t version = 8) {
        player.rootLevel->url.SetText(server.Url("/host.tvx").c_str());
        ActionAssembler a;
        EmitWords(a, "'log' '' setvar");
        a.Raw(code.Build(false));
        Load(player, HostMovie(a, version));
        Tick(clock, player, 100);
    }
    std::string Log() { return Member(player, player.rootLevel->GetRootObject(), "log"); }
    bool PumpUntilLogHas(const std::string& text) {
        return PumpUntil(clock, player, [&] { return Log().find(text) != std::string::npos; });
    }
    std::string U(const std::string& path) { return server.Url(path); }

    ManualClock clock;
    std::vector<uint8_t> lateMovie = LoadedMovie(2);
    std::vector<uint8_t> nextMovie = [] {
        ActionAssembler b;
        EmitWords(b, "'log' 'B;' setvar");
        return HostMovie(b);
    }();
    HttpTestServer server{[this](const HttpRecordedRequest& r) { return Answer(r); }};
    TransferPlayer player;

private:
    HttpReply Answer(const HttpRecordedRequest& r) {
        if (r.path == "/vars.txt") return HttpReply::Ok("a=1&b=hello%20there&c=%C3%A9", "text/plain");
        if (r.path == "/doc.xml") return HttpReply::Ok("<root><item id=\"7\">x</item></root>", "text/xml");
        // No length announced: the end of the body is the end of the connection.
        if (r.path == "/unsized.txt") {
            HttpReply reply = HttpReply::Ok("a=1&b=hello%20there&c=%C3%A9", "text/plain");
            reply.sendLength = false;
            return reply;
        }
        // 40 bytes, held after the first 10 until the test releases the server.
        if (r.path == "/held.txt") {
            HttpReply reply = HttpReply::Ok("a=" + std::string(38, 'z'), "text/plain");
            reply.trickleBytes = 10;
            reply.holdAfter = 10;
            return reply;
        }
        // The same without a length: the total is known only when the connection ends.
        if (r.path == "/held-unsized.txt") {
            HttpReply reply = HttpReply::Ok("a=" + std::string(38, 'y'), "text/plain");
            reply.sendLength = false;
            reply.trickleBytes = 10;
            reply.holdAfter = 10;
            return reply;
        }
        // Loads a movie leaves behind when it is closed: held after their first bytes, or silent a while.
        if (r.path == "/held-object.txt" || r.path == "/held-level.txt") {
            HttpReply reply = HttpReply::Ok(r.path == "/held-object.txt" ? "a=1&b=" + std::string(30, 'x') : "leaked=yes&pad=" + std::string(30, 'x'), "text/plain");
            reply.trickleBytes = 10;
            reply.holdAfter = 10;
            return reply;
        }
        if (r.path == "/next.tvx") return HttpReply::Ok(std::string(nextMovie.begin(), nextMovie.end()));
        // The policy that lets the movies of 127.0.0.1 load from localhost, held after its first bytes.
        if (r.path == "/crossdomain.xml") {
            HttpReply reply = HttpReply::Ok(
                "<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/></cross-domain-policy>", "text/xml");
            reply.trickleBytes = 10;
            reply.holdAfter = 10;
            return reply;
        }
        if (r.path == "/late.tvx") {
            HttpReply reply = HttpReply::Ok(std::string(lateMovie.begin(), lateMovie.end()));
            reply.delayMs = 1500;
            return reply;
        }
        // The body (or the query) sent back, upper-cased, under one name.
        if (r.path == "/echo") {
            std::string text = r.method == "POST" ? r.body : r.query;
            for (char& c : text) c = static_cast<char>(std::toupper(c));
            std::string escaped;
            for (char c : text) escaped += c == '&' ? std::string("%26") : c == '=' ? std::string("%3D") : std::string(1, c);
            return HttpReply::Ok("echo=" + escaped + "&method=" + r.method, "text/plain");
        }
        return HttpReply::WithStatus(404);
    }
};

TEST_F(DataTransferTest, LoadFillsTheObjectAndReportsTheStatus) {
    ASSERT_TRUE(server.Start());
    ActionAssembler a;
    EmitWords(a, "'lv' 0 'LoadVars' newf setvar 'missing' 0 'LoadVars' newf setvar");
    Handler(a, "lv", "onLoad", {"ok"}, Append("'load:' $ok + '|' + @a + ',' + @b + ',' + @c .length + ';' +"));
    Handler(a, "missing", "onLoad", {"ok"}, Append("'missing:' $ok + ';' +"));
    Handler(a, "missing", "onHTTPStatus", {"s"}, Append("'status:' $s + ';' +"));
    EmitWords(a, "'" + U("/vars.txt") + "' 1 $lv 'load' call pop");
    EmitWords(a, "'" + U("/none.txt") + "' 1 $missing 'load' call pop");
    // Before anything is fetched the members are reset, and hidden.
    EmitWords(a, "'before' $lv .loaded ',' + $lv ._bytesTotal + setvar");
    EmitWords(a, "'keys' '' setvar $lv enumerateObject L:k dup null == if:d >r1 'keys' $keys r1 + setvar jmp:k L:d pop");
    Start(a);
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "before"), "false,undefined");
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "keys"), "onLoad") << "loaded and the counts are hidden";
    ASSERT_TRUE(PumpUntilLogHas("load:") && PumpUntilLogHas("missing:"));
    std::string log = Log();
    EXPECT_NE(log.find("load:true|1,hello there,1;"), std::string::npos) << log;
    EXPECT_NE(log.find("status:404;missing:false;"), std::string::npos) << log;
}

// A data load counts its bytes: the length the server announced is the total from the start (none
// announced counts as 0 until the body has ended, then its length), every delivery sets the bytes loaded,
// and both stay hidden and undeletable.
TEST_F(DataTransferTest, ADataLoadCountsItsBytesThroughTheLoadAndAfterIt) {
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* name;
        const char* kind;
        const char* path;
        std::string atLoad;  // bytes loaded, bytes total as onLoad reads them
    } cases[] = {
        {"vars", "LoadVars", "/vars.txt", "28,28"},
        {"doc", "XML", "/doc.xml", "34,34"},
        {"unsized", "LoadVars", "/unsized.txt", "28,28"},
        {"held", "LoadVars", "/held.txt", "40,40"},
        {"heldUnsized", "LoadVars", "/held-unsized.txt", "40,40"},
    };
    ActionAssembler a;
    for (const Case& c : cases) {
        EmitWords(a, std::string("'") + c.name + "' 0 '" + c.kind + "' newf setvar");
        Handler(a, c.name, "onLoad", {"ok"},
                Append(std::string("'") + c.name +
                       ":' 0 $this 'getBytesLoaded' call + ',' + 0 $this 'getBytesTotal' call + ';' +"));
        EmitWords(a, "'" + U(c.path) + "' 1 $" + c.name + " 'load' call pop");
    }
    Start(a);
    ScriptObject* root = player.rootLevel->GetRootObject();
    auto object = [&](const char* name) {
        ScriptProperty* p = root->GetMemberByName(name);
        return p ? p->value.GetObjectPointer() : nullptr;
    };
    ScriptObject* held = object("held");
    ASSERT_NE(held, nullptr);
    // Part way: the 10 bytes before the hold are counted, and the total is known already.
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return Member(player, held, "_bytesLoaded") == "10"; }, 20000))
        << Member(player, held, "_bytesLoaded");
    EXPECT_EQ(Member(player, held, "_bytesTotal"), "40");
    EXPECT_EQ(Log().find("held:"), std::string::npos);
    // Without a length the total reads 0 while the body arrives.
    ScriptObject* heldUnsized = object("heldUnsized");
    ASSERT_NE(heldUnsized, nullptr);
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return Member(player, heldUnsized, "_bytesLoaded") == "10"; }, 20000))
        << Member(player, heldUnsized, "_bytesLoaded");
    EXPECT_EQ(Member(player, heldUnsized, "_bytesTotal"), "0");
    EXPECT_EQ(Log().find("heldUnsized:"), std::string::npos);
    server.Release();
    for (const Case& c : cases) ASSERT_TRUE(PumpUntilLogHas(std::string(c.name) + ":")) << Log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(Log().find(std::string(c.name) + ":" + c.atLoad + ";"), std::string::npos) << Log();
        // After the load the counts stay, hidden from enumeration and safe from delete.
        ScriptObject* target = object(c.name);
        ASSERT_NE(target, nullptr);
        for (const char* member : {"_bytesLoaded", "_bytesTotal"}) {
            ScriptProperty* p = target->GetMemberByName(member);
            ASSERT_NE(p, nullptr) << member;
            EXPECT_EQ(p->GetFlags() & (kDontEnum | kDontDelete), uint32_t(kDontEnum | kDontDelete)) << member;
        }
        EXPECT_EQ(Member(player, target, "_bytesLoaded") + "," + Member(player, target, "_bytesTotal"), c.atLoad);
    }
}

// Three loads a movie leaves behind: an object's (onLoad adds to level 0's log), variables for level 0,
// a movie for level 1 (the last two held or silent before they deliver anything to a receiver).
ActionAssembler LoadsLeftBehind(const std::function<std::string(const std::string&)>& url) {
    ActionAssembler a;
    EmitWords(a, "'lv' 0 'LoadVars' newf setvar");
    Handler(a, "lv", "onLoad", {"ok"}, "$_level0 'log' $_level0 .log 'onLoad:' + $ok + ';' + set");
    EmitWords(a, "'" + url("/held-object.txt") + "' 1 $lv 'load' call pop");
    a.Push({S(url("/held-level.txt")), S("_level0")}).GetUrlFromStack(0x80);
    a.Push({S(url("/late.tvx")), S("_level1")}).GetUrlFromStack(0x00);
    return a;
}

// Opening another movie in a movie's place (as the menu, the recent list and a drop do; Close ends the
// same way) ends what it was loading: nothing it asked for reaches the next movie, neither an object's
// onLoad, nor variables for level 0, nor a movie for level 1.
TEST_F(DataTransferTest, TheLoadsOfAClosedMovieNeverReachTheNextOne) {
    ASSERT_TRUE(server.Start());
    Start(LoadsLeftBehind([&](const std::string& path) { return U(path); }));
    ScriptObject* root = player.rootLevel->GetRootObject();
    ScriptObject* lv = root->GetMemberByName("lv") ? root->GetMemberByName("lv")->value.GetObjectPointer() : nullptr;
    ASSERT_NE(lv, nullptr);
    // All three are under way: the two held ones have their first bytes.
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        return server.Requests().size() == 3 && Member(player, lv, "_bytesLoaded") == "10";
    })) << server.Requests().size();
    ASSERT_TRUE(player.OpenMovieUrl(U("/next.tvx").c_str(), false, nullptr));
    ASSERT_TRUE(PumpUntilLogHas("B;"));
    ASSERT_EQ(Log(), "B;");
    server.Release();
    // Until the server has sent all four replies (the next movie's too) and no load is left that could
    // still deliver.
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        return server.FinishedConnections() == 4 && player.Host()->urlStreams.CountActive() == 0;
    })) << server.FinishedConnections() << " " << player.Host()->urlStreams.CountActive();
    Tick(clock, player, 100);
    EXPECT_EQ(Log(), "B;") << "the closed movie's onLoad ran in the next one";
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "leaked"), "<missing>");
    EXPECT_EQ(player.FindDisplayedLevel(1), nullptr) << "the closed movie's level load arrived";
}

// The same loads from another host (localhost for a movie of 127.0.0.1): the data loads wait for that
// host's policy when the movie is closed. The policy allows them once it arrives, but by then the movie
// that asked is gone: neither load is made.
TEST_F(DataTransferTest, TheLoadsOfAClosedMovieWaitingForAPolicyAreNeverMade) {
    ASSERT_TRUE(server.Start());
    const std::string other = "http://localhost:" + std::to_string(server.Port());
    Start(LoadsLeftBehind([&](const std::string& path) { return other + path; }));
    auto asked = [&](const std::string& path) {
        int n = 0;
        for (const HttpRecordedRequest& r : server.Requests()) n += r.path == path;
        return n;
    };
    // The policy is on its way (held after its first bytes) and the level's movie, which needs none, too.
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return asked("/crossdomain.xml") == 1 && asked("/late.tvx") == 1; }))
        << server.Requests().size();
    ASSERT_EQ(asked("/held-object.txt") + asked("/held-level.txt"), 0) << "made before the policy arrived";
    ASSERT_TRUE(player.OpenMovieUrl(U("/next.tvx").c_str(), false, nullptr));
    ASSERT_TRUE(PumpUntilLogHas("B;"));
    server.Release();
    // Until the policy, the level's movie and the next movie (and whatever else was asked) have been sent
    // and no load can still deliver.
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        return server.FinishedConnections() >= 3 && size_t(server.FinishedConnections()) == server.RequestCount() &&
               player.Host()->urlStreams.CountActive() == 0;
    })) << server.FinishedConnections() << " " << player.Host()->urlStreams.CountActive();
    Tick(clock, player, 100);
    EXPECT_EQ(asked("/held-object.txt"), 0) << "the closed movie's LoadVars load was made";
    EXPECT_EQ(asked("/held-level.txt"), 0) << "the closed movie's variables load was made";
    EXPECT_EQ(Log(), "B;") << "the closed movie's onLoad ran in the next one";
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "leaked"), "<missing>");
}

TEST_F(DataTransferTest, SendAndLoadCarriesTheVariablesByGetAndPost) {
    ASSERT_TRUE(server.Start());
    ActionAssembler a;
    EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'a' 1 set $lv 'b' 2 set");
    for (const char* name : {"get", "post", "query"}) {
        EmitWords(a, std::string("'") + name + "' 0 'LoadVars' newf setvar");
        Handler(a, name, "onLoad", {"ok"},
                Append(std::string("'") + name + ":' $ok + '|' + @echo + '|' + @method + ';' +"));
    }
    EmitWords(a, "'r1' 'GET' $get '" + U("/echo") + "' 3 $lv 'sendAndLoad' call setvar");
    EmitWords(a, "'r2' $post '" + U("/echo") + "' 2 $lv 'sendAndLoad' call setvar");
    EmitWords(a, "'r3' 'get' $query '" + U("/echo?x=1") + "' 3 $lv 'sendAndLoad' call setvar");
    // A string where the target object belongs queues nothing.
    EmitWords(a, "'r4' 'notAnObject' '" + U("/echo") + "' 2 $lv 'sendAndLoad' call setvar");
    Start(a);
    ScriptObject* root = player.rootLevel->GetRootObject();
    EXPECT_EQ(Member(player, root, "r1"), "true");
    EXPECT_EQ(Member(player, root, "r4"), "false");
    ASSERT_TRUE(PumpUntilLogHas("get:") && PumpUntilLogHas("post:") && PumpUntilLogHas("query:"));
    EXPECT_NE(Log().find("get:true|A=1&B=2|GET;"), std::string::npos) << Log();
    EXPECT_NE(Log().find("post:true|A=1&B=2|POST;"), std::string::npos) << Log();
    std::vector<HttpRecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const HttpRecordedRequest& r : requests) {
        if (r.method == "POST") {
            EXPECT_EQ(r.body, "a=1&b=2");
            EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
        } else if (r.query.rfind("x=1", 0) == 0) {
            EXPECT_EQ(r.target, "/echo?x=1?a=1&b=2") << "a second ? after the query";
        } else {
            EXPECT_EQ(r.target, "/echo?a=1&b=2");
            EXPECT_TRUE(r.body.empty());
        }
    }
}

TEST_F(DataTransferTest, CustomHeadersArriveLaterNamesFirstAndRefusedOnesNever) {
    ASSERT_TRUE(server.Start());
    ActionAssembler a;
    EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'a' 1 set 'sink' 0 'LoadVars' newf setvar");
    EmitWords(a, "'one' 'X-First' 2 $lv 'addRequestHeader' call pop");
    EmitWords(a, "'X-Odd' 'three' 'X-Third' 'two' 'X-Second' 5 'Array' newf 1 $lv 'addRequestHeader' call pop");
    EmitWords(a, "'again' 'X-First' 2 $lv 'addRequestHeader' call pop");
    EmitWords(a, "'text/x-mine' 'CONTENT-TYPE' 2 $lv 'addRequestHeader' call pop");
    EmitWords(a, "'' 'X-Empty' 2 $lv 'addRequestHeader' call pop");
    for (const char* name : kRefused) EmitWords(a, "'bad' '" + MixedCase(name) + "' 2 $lv 'addRequestHeader' call pop");
    // Line breaks in a name or value would make lines (or a request) of their own.
    EmitWords(a, Chars("1\r\nHost: other") + " 'X-Inject' 2 $lv 'addRequestHeader' call pop");
    EmitWords(a, "'v' " + Chars("X-Name\r\nHost") + " 2 $lv 'addRequestHeader' call pop");
    Handler(a, "sink", "onLoad", {"ok"}, Append("'done;'"));
    EmitWords(a, "$sink '" + U("/echo") + "' 2 $lv 'sendAndLoad' call pop");
    Start(a);
    ASSERT_TRUE(PumpUntilLogHas("done;"));
    std::vector<HttpRecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRecordedRequest& r = requests[0];
    std::vector<std::string> custom;
    for (auto& [name, value] : r.headers)
        if (name.rfind("X-", 0) == 0) custom.push_back(name + ": " + value);
    EXPECT_EQ(custom, (std::vector<std::string>{"X-Third: three", "X-Second: two", "X-First: again"}));
    EXPECT_EQ(r.Header("Content-Type"), "text/x-mine");
    for (const char* name : kRefused) {
        int count = 0;
        std::string value = r.Header(name, &count);
        EXPECT_NE(value, "bad") << name;
    }
    int hosts = 0;
    r.Header("Host", &hosts);
    EXPECT_EQ(hosts, 1);
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(DataTransferTest, SendAndLoadRoundTripReportsTheStatusBeforeTheData) {
    ASSERT_TRUE(server.Start());
    ActionAssembler a;
    EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'a' 'x~y' set 'reply' 0 'LoadVars' newf setvar");
    Handler(a, "reply", "onHTTPStatus", {"s"}, Append("'status:' $s + ';' +"));
    Handler(a, "reply", "onData", {"src"}, Append("'data:' $src + ';' +") + " $src 1 $this 'decode' call pop " +
                                               Append("'echo:' @echo + ';' +"));
    EmitWords(a, "$reply '" + U("/echo") + "' 2 $lv 'sendAndLoad' call pop");
    Start(a);
    ASSERT_TRUE(PumpUntilLogHas("echo:"));
    EXPECT_EQ(Log(), "status:200;data:echo=A%3DX%20Y&method=POST;echo:A=X Y;");
}

TEST_F(DataTransferTest, StatusEventsAreForVersion8Only) {
    ASSERT_TRUE(server.Start());
    ActionAssembler a;
    EmitWords(a, "'lv' 0 'LoadVars' newf setvar");
    Handler(a, "lv", "onHTTPStatus", {"s"}, Append("'status:' $s + ';' +"));
    Handler(a, "lv", "onLoad", {"ok"}, Append("'load:' $ok + ';' +"));
    EmitWords(a, "'" + U("/none.txt") + "' 1 $lv 'load' call pop");
    Start(a, 7);
    ASSERT_TRUE(PumpUntilLogHas("load:"));
    EXPECT_EQ(Log(), "load:false;");
}

TEST_F(DataTransferTest, LoadVariablesAndXmlLoadFillTheirTargets) {
    ASSERT_TRUE(server.Start());
    ActionAssembler a;
    a.Push({S(U("/vars.txt")), S("holder")}).GetUrlFromStack(0xC0);
    a.Push({S(U("/vars.txt")), S("_level3")}).GetUrlFromStack(0x80);
    EmitWords(a, "'doc' 0 'XML' newf setvar");
    Handler(a, "doc", "onLoad", {"ok"},
            Append("'xml:' $ok + '|' + @firstChild .nodeName + '|' + @firstChild .firstChild .attributes .id + ';' +"));
    EmitWords(a, "'" + U("/doc.xml") + "' 1 $doc 'load' call pop");
    EmitWords(a, "'xmlLoaded' $doc .loaded setvar");
    Start(a);
    ASSERT_TRUE(PumpUntilLogHas("xml:"));
    EXPECT_EQ(Log(), "xml:true|root|7;");
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "xmlLoaded"), "false");
    Timeline* holder = nullptr;
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        holder = player.FindTarget(nullptr, "holder");
        MovieStream* three = player.FindDisplayedLevel(3);
        return holder && three && Member(player, holder->GetRootObject(), "b") != "<missing>" &&
               Member(player, three->GetRootObject(), "a") != "<missing>";
    }));
    EXPECT_EQ(Member(player, holder->GetRootObject(), "b"), "hello there");
    EXPECT_EQ(Member(player, player.FindDisplayedLevel(3)->GetRootObject(), "a"), "1");
}

TEST_F(DataTransferTest, SendHandsTheVariablesToTheBrowserWindow) {
    ASSERT_TRUE(server.Start());
    ActionAssembler a;
    EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'a' 1 set $lv 'b' 2 set");
    EmitWords(a, "'GeT' '_blank' '" + U("/page?p=1") + "' 3 $lv 'send' call pop");
    EmitWords(a, "'PUT' 'named' '" + U("/form") + "' 3 $lv 'send' call pop");
    // Without a window the request has nowhere to go.
    EmitWords(a, "'" + U("/nowhere") + "' 1 $lv 'send' call pop");
    Start(a);
    PumpUntil(clock, player, [&] { return player.browser.size() >= 2; }, 3000);
    EXPECT_EQ(player.browser, (std::vector<std::string>{U("/page?p=1?a=1&b=2") + " | _blank |  | 1",
                                                       U("/form") + " | named | a=1&b=2 | 2"}));
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(DataTransferTest, PrintUrlsReachThePrintHookWithTheirFlags) {
    enum Printed { kHolder, kRoot, kNone };
    struct Case {
        const char* url;
        const char* target;
        Printed clip;  // the holder clip, level 0's root, or null (which prints level 0)
        int32_t flags;
    } cases[] = {
        {"print:#bmax", "_level0.holder", kHolder, 0x09},
        {"PRINT:#BMAX", "holder", kHolder, 0x09},
        {"PrintAsBitmap:#bframe", "_level0.holder", kHolder, 0x31},
        {"Print:#p", "_level0.holder", kHolder, 0x01},
        {"printasbitmap:", "nothing.here", kNone, 0x21},
        {"Print:#bframe", "_level0", kRoot, 0x11},
    };
    ASSERT_TRUE(server.Start());
    ActionAssembler a;
    for (const Case& c : cases) a.GetUrl(c.url, c.target);
    Start(a);
    Tick(clock, player, 100);
    ASSERT_EQ(player.printed.size(), std::size(cases));
    Timeline* holder = player.FindTarget(nullptr, "holder");
    ASSERT_NE(holder, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(player.printed[i].second, cases[i].flags);
        Timeline* expected = cases[i].clip == kHolder ? holder : cases[i].clip == kRoot ? player.rootLevel : nullptr;
        EXPECT_EQ(player.printed[i].first, expected);
    }
    EXPECT_TRUE(player.browser.empty());
    EXPECT_EQ(server.RequestCount(), 0u);
}

// Whatever names and values a script passes, the request the server parses has one header a line: the
// player's own and the added ones a movie may set, never a refused one or a line the text smuggled in.
TEST_F(DataTransferTest, RandomHeaderTextsReachTheServerOneLineEach) {
    ASSERT_TRUE(server.Start());
    std::mt19937 random(390);
    const char alphabet[] = "aZ-:\r\n \t\x7f=;xYHost";
    auto text = [&](int most) {
        std::string s;
        int n = static_cast<int>(random() % (most + 1));
        for (int i = 0; i < n; ++i) s += alphabet[random() % (sizeof alphabet - 1)];
        return s;
    };
    ActionAssembler a;
    EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'a' 1 set 'sink' 0 'LoadVars' newf setvar");
    std::vector<std::pair<std::string, std::string>> sent;
    for (int i = 0; i < 60; ++i) {
        std::string name = text(6), value = text(6);
        sent.emplace_back(name, value);
        EmitWords(a, Chars(value) + " " + Chars(name) + " 2 $lv 'addRequestHeader' call pop");
    }
    EmitWords(a, "$lv 'contentType' " + Chars(text(8)) + " set");
    Handler(a, "sink", "onLoad", {"ok"}, Append("'done;'"));
    EmitWords(a, "$sink '" + U("/echo") + "' 2 $lv 'sendAndLoad' call pop");
    Start(a);
    ASSERT_TRUE(PumpUntilLogHas("done;"));
    std::vector<HttpRecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::set<std::string> own = {"host", "user-agent", "referer", "x-tavro-version", "content-type",
                                       "content-length"};
    std::map<std::string, int> lines;
    for (auto& [name, value] : requests[0].headers) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(c));
        ++lines[lower];
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
        if (own.count(lower)) continue;
        EXPECT_FALSE(IsRefusedRequestHeader(name.c_str())) << name;
        bool added = false;
        for (auto& [n, v] : sent) added = added || (n == name && v == value);
        EXPECT_TRUE(added) << name << ": " << value;
    }
    for (const char* name : {"host", "content-length", "content-type"}) EXPECT_EQ(lines[name], 1) << name;
    EXPECT_EQ(requests[0].body.rfind("a=1&contentType=", 0), 0u) << "the type set on the object is one of its pairs";
}

TEST_F(DataTransferTest, XmlPostsItsDocumentUnderItsContentType) {
    ASSERT_TRUE(server.Start());
    ActionAssembler a;
    EmitWords(a, "'doc' '<a~b=\"1\">t</a>' 1 'XML' newf setvar $doc 'contentType' 'text/xml' set "
                 "'reply' 0 'LoadVars' newf setvar");
    Handler(a, "reply", "onLoad", {"ok"}, Append("'reply:' $ok + '|' + @method + ';' +"));
    EmitWords(a, "$reply '" + U("/echo") + "' 2 $doc 'sendAndLoad' call pop");
    Start(a);
    ASSERT_TRUE(PumpUntilLogHas("reply:"));
    EXPECT_EQ(Log(), "reply:true|POST;");
    std::vector<HttpRecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "<a b=\"1\">t</a>");
    EXPECT_EQ(requests[0].Header("Content-Type"), "text/xml");
}

// ---- the header block on its own ----

class HeaderBlockTest : public DataTransferTest {
protected:
    // Runs words that fill lv (a LoadVars), then builds lv's block with the content type given.
    std::string Block(const std::string& words, const char* contentType = nullptr) {
        TransferPlayer player;
        ActionAssembler a;
        EmitWords(a, "'lv' 0 'LoadVars' newf setvar " + words);
        Load(player, HostMovie(a));
        Tick(clock, player, 100);
        ScriptObject* root = player.rootLevel->GetRootObject();
        ScriptProperty* lv = root->GetMemberByName("lv");
        ScriptObject* object = lv ? lv->value.Resolved().GetObjectPointer() : nullptr;
        ScriptProperty* headers = object ? object->GetMemberByName("_customHeaders") : nullptr;
        char* block = BuildRequestHeaders(contentType, headers ? headers->value.Resolved().GetObjectPointer() : nullptr);
        std::string out = block ? block : "<null>";
        FreeMemory(block);
        return out;
    }
};

TEST_F(HeaderBlockTest, EdgeCases) {
    EXPECT_EQ(Block(""), "application/x-www-form-urlencoded");
    EXPECT_EQ(Block("", ""), "application/x-www-form-urlencoded");
    EXPECT_EQ(Block("", "text/plain"), "text/plain");
    EXPECT_EQ(Block("", "text/plain\r\nHost: x"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Block("'1' 'A' 2 $lv 'addRequestHeader' call pop '2' 'B' 2 $lv 'addRequestHeader' call pop"),
              "application/x-www-form-urlencoded\r\nB: 2\r\nA: 1");
    EXPECT_EQ(Block("'5' 'content-length' 2 $lv 'addRequestHeader' call pop"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Block("'a/b' 'Content-Type' 2 $lv 'addRequestHeader' call pop", "c/d"), "a/b");
    EXPECT_EQ(Block("'1' 'A' 2 $lv 'addRequestHeader' call pop '2' 'B' 2 $lv 'addRequestHeader' call pop "
                    "'3' 'a' 2 $lv 'addRequestHeader' call pop"),
              "application/x-www-form-urlencoded\r\nB: 2\r\nA: 3")
        << "the second value keeps the first name's place and spelling";
    EXPECT_EQ(Block("'Y' '1' 'X' 3 'Array' newf 1 $lv 'addRequestHeader' call pop"),
              "application/x-www-form-urlencoded\r\nX: 1");
    EXPECT_EQ(Block("'X' 1 2 $lv 'addRequestHeader' call pop"), "application/x-www-form-urlencoded")
        << "a number is not a string";
    // Names with a colon or white space, names or values with CR or LF.
    for (std::string name : {"A:B", "A B", "A\tB", "X", "Y\r"}) {
        std::string value = name == "X" ? "x\ny" : name == "A:B" ? "1\n" : "1";
        EXPECT_EQ(Block(Chars(value) + " " + Chars(name) + " 2 $lv 'addRequestHeader' call pop"),
                  "application/x-www-form-urlencoded")
            << name;
    }
}

// Whatever texts a script passes, the block holds one header a line, each with a name the table allows.
TEST_F(HeaderBlockTest, RandomTextsNeverMakeExtraLines) {
    std::mt19937 random(39);
    const char alphabet[] = "aZ-:\r\n \t\x01\x7f=;xY";
    auto text = [&](int most) {
        std::string s;
        int n = static_cast<int>(random() % (most + 1));
        for (int i = 0; i < n; ++i) s += alphabet[random() % (sizeof alphabet - 1)];
        return s;
    };
    std::string words;
    for (int i = 0; i < 200; ++i) words += Chars(text(6)) + " " + Chars(text(6)) + " 2 $lv 'addRequestHeader' call pop ";
    std::string block = Block(words, text(8).c_str());
    size_t start = 0;
    bool first = true;
    while (start <= block.size()) {
        size_t end = block.find("\r\n", start);
        std::string line = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        if (!first) {
            size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            std::string name = line.substr(0, colon);
            EXPECT_FALSE(name.empty());
            EXPECT_EQ(name.find_first_of(": \t"), std::string::npos) << name;
            EXPECT_FALSE(IsRefusedRequestHeader(name.c_str())) << name;
        }
        first = false;
        if (end == std::string::npos) break;
        start = end + 2;
    }
}

}  // namespace
}  // namespace tvx::testing
