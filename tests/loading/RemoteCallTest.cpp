// NetConnection as an HTTP gateway against a loopback server that decodes each AMF packet with the
// suite's own codec and answers with reply packets the test scripts: batching per frame, response URIs,
// headers, the reply's deliveries and its failures.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "LoadRig.h"
#include "ScriptWords.h"
#include "remote/NetConnection.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"
#include "support/HttpTestServer.h"
#include "support/TestAmf.h"

namespace tvx::testing {
namespace {

using builder::EmitFunction;
using builder::EmitWords;
using test::AmfValue;
using test::HttpRecordedRequest;
using test::HttpReply;
using test::HttpTestServer;

// Serves both lists of a Packet: a header leaves `uri` empty, a body leaves `mustUnderstand` at 0.
struct PacketEntry {
    std::string name;  // header name, or body target
    std::string uri;   // body response URI
    uint8_t mustUnderstand = 0;
    // The length as the sender declared it, not as counted here; ParsePacket accepts the entry
    // only when the two agree, so a test can compare it with a size worked out by hand.
    uint32_t length = 0;
    AmfValue value;
};

struct Packet {
    // Turns true only at the very end of ParsePacket. A packet that breaks off keeps the entries
    // read up to that point, so check this before trusting the lists.
    bool ok = false;
    uint16_t version = 0;
    std::vector<PacketEntry> headers;
    std::vector<PacketEntry> bodies;
};

// Reads `n` bytes, highest first, with no bounds check of its own: the caller must know that they
// exist, and `n` may be at most 4. The cast to uint8_t keeps bytes from 0x80 up from being
// sign-extended into the higher bits. The two bytes 01 2C give 1 << 8 | 0x2C = 300.
uint32_t Be(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// The request packet as the suite's codec reads it; each value must fill exactly its length field.
Packet ParsePacket(const std::string& b) {
    Packet p;
    size_t at = 0;
    // A 16-bit length and then that many characters. Both are checked against the end before they
    // are read; after a failure `at` may stand past the length, which is harmless because the
    // callers give up at once.
    auto text = [&](std::string* out) {
        if (at + 2 > b.size()) return false;
        size_t n = Be(b, at, 2);
        at += 2;
        if (at + n > b.size()) return false;
        *out = b.substr(at, n);
        at += n;
        return true;
    };
    auto value = [&](PacketEntry* e) {
        if (at + 4 > b.size()) return false;
        e->length = Be(b, at, 4);
        at += 4;
        size_t start = at;
        // The decoder moves `at` past what it consumed, so the difference is the value's real
        // size. A length field that is too long or too short fails the packet even when the value
        // itself decodes.
        return test::AmfDecode(b, &at, &e->value) && at - start == e->length;
    };
    // Version, header count and body count take two bytes each, so an empty packet is six bytes
    // long. Anything shorter returns with `ok` false.
    if (b.size() < 6) return p;
    p.version = static_cast<uint16_t>(Be(b, 0, 2));
    uint32_t headers = Be(b, 2, 2);
    at = 4;
    for (uint32_t i = 0; i < headers; ++i) {
        PacketEntry e;
        // The name may end exactly at the end of the packet, so the position is checked again
        // before the single mustUnderstand byte is taken.
        if (!text(&e.name) || at >= b.size()) return p;
        e.mustUnderstand = static_cast<uint8_t>(b[at++]);
        if (!value(&e)) return p;
        p.headers.push_back(e);
    }
    if (at + 2 > b.size()) return p;
    uint32_t bodies = Be(b, at, 2);
    at += 2;
    for (uint32_t i = 0; i < bodies; ++i) {
        PacketEntry e;
        if (!text(&e.name) || !text(&e.uri) || !value(&e)) return p;
        p.bodies.push_back(e);
    }
    // Bytes left over after the last announced body also make the packet bad, so a body count that
    // is too low does not go unnoticed.
    p.ok = at == b.size();
    return p;
}

// Big-endian like Be, its inverse: 300 becomes 01 2C. Each cast keeps only the low eight bits, so
// a value above 65535 would silently lose its upper part.
std::string U16(size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string U32(size_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// `mustUnderstand` comes last so that a body, or a header that may be ignored, can be written as
// just {name, value}; ReplyPacket writes the flag for headers only.
struct ReplyEntry {
    std::string name;
    AmfValue value;
    uint8_t mustUnderstand = 0;
};

// Builds the layout that ParsePacket reads. Each value is encoded before its entry is written,
// because its length goes in front of it. A body's second string is the fixed four characters
// "null", as a reply expects no answer. With no bodies and no headers the result is six zero
// bytes.
std::string ReplyPacket(const std::vector<ReplyEntry>& bodies, const std::vector<ReplyEntry>& headers = {},
                        uint16_t version = 0) {
    std::string out = U16(version) + U16(headers.size());
    for (const ReplyEntry& h : headers) {
        std::string v = test::AmfEncode(h.value);
        out += U16(h.name.size()) + h.name + std::string(1, static_cast<char>(h.mustUnderstand)) + U32(v.size()) + v;
    }
    out += U16(bodies.size());
    for (const ReplyEntry& b : bodies) {
        std::string v = test::AmfEncode(b.value);
        out += U16(b.name.size()) + b.name + U16(4) + "null" + U32(v.size()) + v;
    }
    return out;
}

// Carries no description on purpose of the logs: a handler that prints one shows "undefined", as
// in "SOops|undefined;", which tells a server's status from those the player makes itself.
AmfValue StatusObject(const std::string& code, const std::string& level) {
    return AmfValue::Object({{"code", AmfValue::String(code)}, {"level", AmfValue::String(level)}});
}

// A loopback port nothing listens on (bound, then closed).
int RefusingPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    // The port was left at 0 for bind, which lets the system choose a free one; only getsockname
    // tells which. It comes back in network order, hence the ntohs.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// Joins a scripted movie, its player and a loopback gateway. A test queues answers with Reply,
// runs script through Start, Run or RunCode, pumps the clock until the effect shows, and then
// reads the movie's `log` and the packets the server recorded. Replies have to be queued before
// the call that fetches them goes out.
class RemoteCallTest : public ::testing::Test {
protected:
    // The movie at the server's URL (same domain as the gateway) with nc connected to /gw and its
    // onStatus logging "S<code>|<description>;".
    void Start(const std::string& words) {
        ASSERT_TRUE(server.Start());
        // Set before the movie loads and connects, so that the gateway counts as the movie's own
        // host and no policy file is needed.
        player.rootLevel->url.SetText(server.Url("/host.tvx").c_str());
        ActionAssembler a;
        EmitWords(a, "'log' '' setvar 'nc' 0 'NetConnection' newf setvar");
        Handler(a, "nc", "onStatus", "i", "'S' $i .code + '|' + $i .description +");
        EmitWords(a, "'" + server.Url("/gw") + "' 1 $nc 'connect' call pop");
        EmitWords(a, words);
        Load(player, HostMovie(a));
        Tick(clock, player, 100);
    }
    // obj.name = function(p) { log += text + ";" }
    static void Handler(ActionAssembler& a, const std::string& object, const std::string& name, const std::string& p,
                        const std::string& text) {
        // Leaves the object and the member name on the stack; EmitFunction adds the function as
        // the value, and setMember takes all three, so this order matters.
        EmitWords(a, "$" + object + " '" + name + "'");
        // `text` runs with the old log already on the stack and must leave exactly one value above
        // it, which the appended words join on. "'R:' $v +" with v = 5 adds "R:5;" to the log.
        EmitFunction(a, {p}, "$_root 'log' $_root .log " + text + " + ';' + set");
        a.Op("setMember");
    }
    std::string Log() { return Member(player, player.rootLevel->GetRootObject(), "log"); }
    bool PumpUntilLogHas(const std::string& text) {
        // Matches anywhere in the log, so text from an earlier step counts too; a test that waits
        // for the same words again has to empty the log first.
        return PumpUntil(clock, player, [&] { return Log().find(text) != std::string::npos; });
    }
    void Run(const std::string& words) {
        ActionAssembler a;
        EmitWords(a, words);
        RunCode(a);
    }
    void RunCode(const ActionAssembler& a) {
        std::vector<uint8_t> code = a.Build();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, code.data(), static_cast<int32_t>(code.size()),
                                                    reinterpret_cast<uintptr_t>(code.data()), player.rootLevel, -1,
                                                    nullptr));
        player.RunActions(1);
        // Moving the vector keeps its buffer where it is, so the addresses handed to the player
        // above stay valid for the rest of the test, while handlers defined by this code may still
        // be called.
        kept_.push_back(std::move(code));
    }
    // Takes the gateway's requests alone and keeps those that failed to parse, so callers check
    // `ok` themselves.
    std::vector<Packet> Packets() {
        std::vector<Packet> out;
        for (const HttpRecordedRequest& r : server.Requests())
            if (r.path == "/gw") out.push_back(ParsePacket(r.body));
        return out;
    }
    void Reply(HttpReply reply) {
        std::lock_guard<std::mutex> hold(lock_);
        replies_.push_back(std::move(reply));
    }

    ManualClock clock;
    HttpTestServer server{[this](const HttpRecordedRequest& r) {
        std::lock_guard<std::mutex> hold(lock_);
        // Answers are used up in the order they were queued, one for each gateway request; a
        // request beyond them gets 404 instead of waiting for one. The lock is held because the
        // queue is shared with the test body.
        if (r.path != "/gw" || replies_.empty()) return HttpReply::WithStatus(404);
        HttpReply reply = replies_.front();
        replies_.erase(replies_.begin());
        return reply;
    }};
    RecordingPlayer player;

private:
    std::mutex lock_;
    std::vector<HttpReply> replies_;
    std::vector<std::vector<uint8_t>> kept_;
};

// Three calls made by one piece of code must come out as one request. The two with a responder are
// numbered /1 and /2, while the one with null as responder gets a bare "/" and takes no number.
TEST_F(RemoteCallTest, CallsOfOneFrameTravelInOnePacketAndRepliesReachTheirResponders) {
    Reply(HttpReply::Ok(ReplyPacket({{"/1/onResult", AmfValue::Number(3)},
                                     {"/2/onResult", AmfValue::String("X")},
                                     {"/2/onResult", AmfValue::String("again")}}),
                        "application/x-amf"));
    // 292 characters make a strict array of one string 300 bytes long.
    const std::string big(292, 'b');
    ActionAssembler a;
    EmitWords(a, "'r1' 0 'Object' newf setvar 'r2' 0 'Object' newf setvar");
    Handler(a, "r1", "onResult", "v", "'R1:' $v +");
    Handler(a, "r2", "onResult", "v", "'R2:' $v +");
    // Arguments are pushed last one first, then their count, the object and the method: this is
    // nc.call('svc.add', r1, 1, 2). The method name and the responder are not part of the body's
    // value, which is therefore [1,2].
    EmitWords(a, "2 1 $r1 'svc.add' 4 $nc 'call' call pop");
    EmitWords(a, "'x' $r2 'svc.echo' 3 $nc 'call' call pop");
    // The 300 bytes are 1 for the array's marker, 4 for its count, 1 for the string's marker, 2
    // for its length and 292 characters. That is past 255, so the length field needs two non-zero
    // bytes and a wrong byte order would show.
    EmitWords(a, "'" + big + "' null 'svc.note' 3 $nc 'call' call pop");
    Start("");
    RunCode(a);
    ASSERT_TRUE(PumpUntilLogHas("R2:X;"));
    EXPECT_EQ(Log(), "R1:3;R2:X;") << "a second reply to a finished call reaches nothing";
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-amf");
    Packet p = ParsePacket(requests[0].body);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.version, 0);
    EXPECT_TRUE(p.headers.empty());
    ASSERT_EQ(p.bodies.size(), 3u);
    EXPECT_EQ(p.bodies[0].name, "svc.add");
    EXPECT_EQ(p.bodies[0].uri, "/1");
    EXPECT_EQ(p.bodies[0].value.Describe(), "[1,2]");
    EXPECT_EQ(p.bodies[1].uri, "/2");
    EXPECT_EQ(p.bodies[1].value.Describe(), "['x']");
    EXPECT_EQ(p.bodies[2].uri, "/");
    EXPECT_EQ(p.bodies[2].length, 300u);
    // The length field on the wire: 00 00 01 2C.
    EXPECT_NE(requests[0].body.find(std::string("/\x00\x00\x01\x2C", 5)), std::string::npos);
}

TEST_F(RemoteCallTest, HeadersAreReplacedRemovedAndSentWithEveryBatch) {
    Reply(HttpReply::Ok(ReplyPacket({}), "application/x-amf"));
    Reply(HttpReply::Ok(ReplyPacket({}), "application/x-amf"));
    Start("");
    // In order: addHeader('auth', true, 'a'), then addHeader('AUTH', false, 'b'), which replaces
    // the first since names match regardless of case, then 'gone' added and, by a call with the
    // name alone, removed. One header is left, AUTH with 'b' and flag 0.
    Run("'a' true 'auth' 3 $nc 'addHeader' call pop 'b' false 'AUTH' 3 $nc 'addHeader' call pop "
        "1 false 'gone' 3 $nc 'addHeader' call pop 'gone' 1 $nc 'addHeader' call pop "
        "null 'm1' 2 $nc 'call' call pop");
    // The first batch has to be on its way before the second call is made; otherwise m1 and m2
    // could share one packet and nothing would show that the header is sent again.
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return server.RequestCount() >= 1; }));
    Run("null 'm2' 2 $nc 'call' call pop");
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return server.RequestCount() >= 2; }));
    auto packets = Packets();
    ASSERT_EQ(packets.size(), 2u);
    for (const Packet& p : packets) {
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.headers.size(), 1u);
        EXPECT_EQ(p.headers[0].name, "AUTH");
        EXPECT_EQ(p.headers[0].mustUnderstand, 0);
        EXPECT_EQ(p.headers[0].value.Describe(), "'b'");
        ASSERT_EQ(p.bodies.size(), 1u);
    }
    EXPECT_EQ(packets[0].bodies[0].name, "m1");
    EXPECT_EQ(packets[1].bodies[0].name, "m2");
}

TEST_F(RemoteCallTest, RepliesReachResponderConnectionOrSystemAndFailuresReport) {
    struct Case {
        const char* name;
        // A function rather than a finished reply, because the transaction number in the target
        // depends on the case's place in the list.
        std::function<HttpReply(const std::string& id)> reply;  // id: the probe call's transaction
        const char* expected;                                   // the log after the reply
    };
    auto ok = [](std::string body) { return HttpReply::Ok(std::move(body), "application/x-amf"); };
    const Case cases[] = {
        {"an error status without the responder's handler goes to the connection",
         [&](const std::string& id) { return ok(ReplyPacket({{"/" + id + "/onStatus", StatusObject("Oops", "error")}})); },
         "SOops|undefined;"},
        {"a status of another level reaches nobody",
         [&](const std::string& id) { return ok(ReplyPacket({{"/" + id + "/onStatus", StatusObject("Fine", "status")}})); },
         ""},
        {"a reply of a later version",
         [&](const std::string& id) { return ok(ReplyPacket({{"/" + id + "/onResult", AmfValue::Number(1)}}, {}, 3)); },
         "SNetConnection.Call.BadVersion|;"},
        {"a header nobody understands stops the reply",
         [&](const std::string& id) {
             // The flag 1 marks the header as one that must be understood. Its name becomes the
             // description of the report, and the body's result 1 must not appear in the log.
             return ok(ReplyPacket({{"/" + id + "/onResult", AmfValue::Number(1)}}, {{"Credentials", AmfValue::Number(5), 1}}));
         },
         "SClient.Header.MustUnderstand|Credentials;"},
        {"a header that may be ignored",
         [&](const std::string& id) {
             return ok(ReplyPacket({{"/" + id + "/onResult", AmfValue::Number(4)}}, {{"Hint", AmfValue::Number(5), 0}}));
         },
         "R:4;"},
        {"a plain call on the connection",
         [&](const std::string&) { return ok(ReplyPacket({{"hello", AmfValue::Null()}})); }, "H:undefined;"},
        {"an unknown transaction and transaction 0 reach nobody",
         [&](const std::string&) {
             // The cases use the numbers 1 to 10, so neither 999 nor 0 belongs to a call that was
             // made.
             return ok(ReplyPacket({{"/999/onResult", AmfValue::Number(1)}, {"/0/onResult", AmfValue::Number(1)}}));
         },
         ""},
        {"HTTP 500", [](const std::string&) { return HttpReply::WithStatus(500); },
         "SNetConnection.Call.Failed|HTTP: Status 500;"},
        {"a reply of 20 MB", [&](const std::string&) { return ok(std::string(20 << 20, 'z')); },
         "SNetConnection.Call.Failed|HTTP: Failed;"},
        {"65535 bodies announced in 7 bytes",
         [&](const std::string&) { return ok(std::string("\x00\x00\x00\x00\xFF\xFF\x00", 7)); }, ""},
    };
    Start("'res' 0 'Object' newf setvar");
    Run("$nc 'hello' 0 'Object' newf set");
    ActionAssembler h;
    Handler(h, "res", "onResult", "v", "'R:' $v +");
    // A target without a transaction, plain "hello", is a method of the connection itself. The
    // null sent as its value arrives as no argument, so `v` logs as undefined.
    Handler(h, "nc", "hello", "v", "'H:' $v +");
    RunCode(h);
    // Keeps step with the connection's own numbering: each case makes exactly one call with a
    // responder, so the third is answered at "/3/...". A further such call inside the loop would
    // shift the targets of the cases after it.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The connection's calls are numbered from 1.
        Reply(c.reply(std::to_string(round + 1)));
        Run("'log' '' setvar $res 'probe' 2 $nc 'call' call pop");
        ++round;
        // The server counts requests over the whole test, so the third case waits for three.
        ASSERT_TRUE(PumpUntil(clock, player, [&] { return server.RequestCount() >= static_cast<size_t>(round); }));
        // The reply has been handled once the gateway has no batch waiting.
        ASSERT_TRUE(PumpUntil(clock, player, [&] {
            // Three cases expect an empty log and so offer no text to wait for. The connection's
            // state is watched instead: no call waiting to be sent and no batch still unanswered.
            NetConnection* nc = player.netConnections.head;
            return nc && nc->pendingCalls && nc->pendingCalls->BodyCount() == 0 && !nc->HasPostedBatches();
        }));
        EXPECT_EQ(Log(), c.expected);
    }
}

TEST_F(RemoteCallTest, AnErrorNobodyHandlesGoesToSystemAndARefusedGatewayFails) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/gw";
    Reply(HttpReply::Ok(ReplyPacket({{"/1/onStatus", StatusObject("Lost", "error")}})));
    Start("");
    ActionAssembler a;
    // With the connection's own onStatus deleted, and `res` never given one, the error has only
    // System.onStatus left to go to.
    EmitWords(a, "$nc 'onStatus' deleteMember pop 'res' 0 'Object' newf setvar");
    Handler(a, "System", "onStatus", "i", "'Y' $i .code + '|' + $i .description +");
    EmitWords(a, "$res 'probe' 2 $nc 'call' call pop");
    RunCode(a);
    ASSERT_TRUE(PumpUntilLogHas("YLost|undefined;"));
    // A gateway that refuses the connection.
    ActionAssembler b;
    EmitWords(b, "'log' '' setvar 'nc' 0 'NetConnection' newf setvar '" + refused + "' 1 $nc 'connect' call pop");
    // Logs `details` as well, which is expected to hold the address of the gateway that could not
    // be reached.
    Handler(b, "nc", "onStatus", "i", "'S' $i .code + '|' + $i .description + '|' + $i .details +");
    EmitWords(b, "null 'probe' 2 $nc 'call' call pop");
    RunCode(b);
    ASSERT_TRUE(PumpUntilLogHas("SNetConnection.Call.Failed|HTTP: Failed|" + refused + ";")) << Log();
}

// A gateway on another host (the movie comes from 127.0.0.1, the gateway is localhost) is posted to only
// when that host's policy file names the movie's; otherwise the connection hears that the call was
// prohibited and nothing reaches the gateway.
TEST_F(RemoteCallTest, AnotherHostsGatewayNeedsItsPolicyFile) {
    struct Case {
        const char* name;
        bool allow;
        const char* expected;
    } cases[] = {{"allowed by the policy", true, "R:5;"}, {"no policy", false, "SNetConnection.Call.Prohibited|;"}};
    Start("'res' 0 'Object' newf setvar");
    ActionAssembler h;
    Handler(h, "res", "onResult", "v", "'R:' $v +");
    RunCode(h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so its record of requests, and with it the check for a post
        // to /gw, covers that case alone.
        HttpTestServer gateway([&](const HttpRecordedRequest& r) {
            if (r.path == "/crossdomain.xml") {
                return c.allow ? HttpReply::Ok("<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/>"
                                               "</cross-domain-policy>",
                                               "text/xml")
                               : HttpReply::WithStatus(404);
            }
            // Both cases can be answered at /1 because each makes a new NetConnection, whose calls
            // start from 1 again.
            if (r.path == "/gw") return HttpReply::Ok(ReplyPacket({{"/1/onResult", AmfValue::Number(5)}}), "application/x-amf");
            return HttpReply::WithStatus(404);
        });
        ASSERT_TRUE(gateway.Start());
        ActionAssembler a;
        EmitWords(a, "'log' '' setvar 'far' 0 'NetConnection' newf setvar");
        Handler(a, "far", "onStatus", "i", "'S' $i .code + '|' + $i .description +");
        EmitWords(a, "'http://localhost:" + std::to_string(gateway.Port()) + "/gw' 1 $far 'connect' call pop");
        EmitWords(a, "$res 'probe' 2 $far 'call' call pop");
        RunCode(a);
        ASSERT_TRUE(PumpUntilLogHas(c.expected)) << Log();
        EXPECT_EQ(Log(), c.expected);
        bool posted = false;
        for (const HttpRecordedRequest& r : gateway.Requests()) posted = posted || r.path == "/gw";
        // A request for the policy file alone does not count: what must follow the policy is
        // whether /gw was reached.
        EXPECT_EQ(posted, c.allow);
        // The refused batch is finished with: the connection waits for nothing.
        NetConnection* far = nullptr;
        for (NetConnection* n = player.netConnections.head; n; n = n->next)
            if (n->url.Data() && std::string(n->url.Data()).find("localhost") != std::string::npos) far = n;
        ASSERT_NE(far, nullptr);
        EXPECT_FALSE(far->HasPostedBatches());
        // Ends this case's connection before the next one searches the list for the same host
        // name.
        Run("0 $far 'close' call pop");
    }
}

// A reply may name clips by path from the connection object, but only clips the connection's movie may
// script: a method of another host's movie in level 1 is not called; level 0's is, and so is that of
// another host's movie in level 2 that allows the connection's host.
TEST_F(RemoteCallTest, ARepliesPathReachesOnlyClipsTheMovieMayScript) {
    // The movie's `hello` stores its argument in the movie's own `called` and does not touch level
    // 0's log, so a call can be told from none by reading that variable.
    auto movie = [](bool allow) {
        ActionAssembler a;
        if (allow) EmitWords(a, "'127.0.0.1' 1 $System .security 'allowDomain' call pop");
        EmitWords(a, "$_root 'hello'");
        EmitFunction(a, {"v"}, "'called' $v setvar");
        a.Op("setMember");
        return HostMovie(a);
    };
    const std::vector<uint8_t> closed = movie(false), open = movie(true);
    HttpTestServer otherHost([&](const HttpRecordedRequest& r) {
        const std::vector<uint8_t>& m = r.path == "/open.tvx" ? open : closed;
        return HttpReply::Ok(std::string(m.begin(), m.end()), "application/octet-stream");
    });
    ASSERT_TRUE(otherHost.Start());
    // The items of a strict array become the arguments of the called method, so hello gets the
    // text itself.
    auto arguments = [](const char* text) {
        AmfValue list;
        list.kind = AmfValue::kStrictArray;
        list.items.push_back(AmfValue::String(text));
        return list;
    };
    // The allowed call to level 0 comes last: bodies are handled in packet order, so once its mark
    // is in the log the other two have had their turn, and a missing `called` means refused rather
    // than not yet.
    Reply(HttpReply::Ok(ReplyPacket({{"far/hello", arguments("far")},
                                     {"open/hello", arguments("open")},
                                     {"near/hello", arguments("near")}}),
                        "application/x-amf"));
    Start("");
    ActionAssembler load;
    const std::string other = "http://localhost:" + std::to_string(otherHost.Port());
    load.GetUrl(other + "/closed.tvx", "_level1");
    load.GetUrl(other + "/open.tvx", "_level2");
    Handler(load, "_root", "hello", "v", "'H:' $v +");
    RunCode(load);
    // Looked up afresh on each use, since a level does not exist until its movie arrives; null
    // until then, which the wait below checks before reading a member.
    auto root = [&](int level) {
        MovieStream* m = player.FindDisplayedLevel(level);
        return m ? m->GetRootObject() : nullptr;
    };
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        return root(1) && Member(player, root(1), "hello") != "<missing>" && root(2) &&
               Member(player, root(2), "hello") != "<missing>";
    }));
    // Gives the connection a property for each level, so that a target such as "far/hello" leads
    // through nc.far to the method in level 1.
    Run("$nc 'far' $_level1 set $nc 'open' $_level2 set $nc 'near' $_level0 set null 'probe' 2 $nc 'call' call pop");
    ASSERT_TRUE(PumpUntilLogHas("H:near;")) << Log();
    EXPECT_EQ(Log(), "H:near;");
    EXPECT_EQ(Member(player, root(1), "called"), "<missing>");
    EXPECT_EQ(Member(player, root(2), "called"), "open");
}

TEST_F(RemoteCallTest, CloseFlushesTheBatchAndReports) {
    Reply(HttpReply::Ok(ReplyPacket({{"/1/onResult", AmfValue::Number(8)}})));
    Start("'res' 0 'Object' newf setvar");
    ActionAssembler a;
    Handler(a, "res", "onResult", "v", "'R:' $v +");
    // Call and close run in the same piece of code, so the call is still unsent when the
    // connection closes; the close has to post it instead of dropping it.
    EmitWords(a, "$res 'last' 2 $nc 'call' call pop 0 $nc 'close' call pop");
    RunCode(a);
    // The close's own report comes at once, before the posted batch's reply.
    EXPECT_EQ(Log(), "S|;");
    // The responder still gets its answer although the connection was closed in the meantime.
    ASSERT_TRUE(PumpUntilLogHas("R:8;"));
    auto packets = Packets();
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(packets[0].bodies.size(), 1u);
    EXPECT_EQ(packets[0].bodies[0].name, "last");
    // Answered and closed, the record goes; later calls send nothing.
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return player.netConnections.head == nullptr; }));
    Run("null 'after' 2 $nc 'call' call pop");
    // Gives a batch several frames in which it could have been sent; the count staying at 1 then
    // means that the call after the close was dropped.
    for (int i = 0; i < 5; ++i) Tick(clock, player, 100);
    EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
}  // namespace tvx::testing
