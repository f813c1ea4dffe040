// LocalConnection: the shared block's list, the lock across processes, and two players calling each other
// through the script class.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "../player/TimelineFixture.h"
#include "MovieBuilder.h"
#include "StorageFixture.h"
#include "net/LocalConnectionManager.h"
#include "sys/SharedMailbox.h"
#include "sys/SystemClock.h"

namespace tvx {
namespace {

namespace LB = LocalConnectionBlock;

TEST(LocalConnectionBlockTest, TheListFillsExactlyToTheBlocksEndAndKeepsLaterEntriesWhole) {
    std::vector<uint8_t> block(LB::kSize, 0xEE);
    LB::Initialise(block.data(), block.size());
    EXPECT_EQ(LB::Word(block.data(), LB::kMarkerAt), 1u);
    EXPECT_EQ(block[LB::kListAt], 0);
    // One entry that ends exactly at offset 64527: name, zero, "::3", zero, then the terminator.
    size_t room = LB::kSize - LB::kListAt - 1 - 4 - 1;
    std::string exact(room, 'n');
    std::string tooLong(room + 1, 'n');
    EXPECT_FALSE(LB::AddName(block.data(), tooLong.c_str()));
    EXPECT_TRUE(LB::AddName(block.data(), exact.c_str()));
    EXPECT_EQ(block[LB::kSize - 1], 0);
    EXPECT_EQ(LB::FindName(block.data(), exact.c_str()), 3);
    EXPECT_FALSE(LB::AddName(block.data(), "x"));

    LB::Initialise(block.data(), block.size());
    ASSERT_TRUE(LB::AddName(block.data(), "localhost:first"));
    ASSERT_TRUE(LB::AddName(block.data(), "_second"));
    EXPECT_EQ(LB::FindName(block.data(), "LOCALHOST:First"), 3);
    EXPECT_TRUE(LB::RemoveName(block.data(), "localhost:first"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data() + LB::kListAt)), "_second");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data() + LB::kListAt + 8)), "::3");
    EXPECT_EQ(LB::FindName(block.data(), "localhost:first"), 0);
    // A name written by an older player, without a suffix, is protocol 1.
    LB::Initialise(block.data(), block.size());
    std::memcpy(block.data() + LB::kListAt, "old\0\0", 5);
    EXPECT_EQ(LB::FindName(block.data(), "old"), 1);
    // A list that runs unended to the block's end is walked no further.
    std::memset(block.data() + LB::kListAt, 'z', LB::kSize - LB::kListAt);
    EXPECT_EQ(LB::FindName(block.data(), "z"), 0);
    EXPECT_FALSE(LB::AddName(block.data(), "z"));
}

class MailboxTest : public StorageFixture {};

TEST_F(MailboxTest, ALockHolderKilledBySigkillLeavesTheLockUsable) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SharedMailbox box;
        bool ok = box.Open("TestBox", "TestLock", 4096, nullptr) && box.Lock(1000);
        char c = ok ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        for (;;) pause();
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // While the child holds the lock, a bounded wait fails.
    SharedMailbox probe;
    EXPECT_FALSE(probe.Open("TestBox", "TestLock", 4096, nullptr, 50));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    SharedMailbox mine;
    ASSERT_TRUE(mine.Open("TestBox", "TestLock", 4096, nullptr, 50));
    EXPECT_TRUE(mine.Lock(50));
    mine.Unlock();
    close(ready[0]);
    close(ready[1]);
}

// Players of two namespaces never share a block or a lock, however their connections are named; a
// namespace that could name a path or another user's object is not taken and the default holds.
TEST_F(MailboxTest, ANamespaceKeepsItsPlayersApartFromEveryOtherPlayer) {
    const char* given = std::getenv("TVXPLAYER_NAMESPACE");
    const std::string saved = given ? given : "";
    auto open = [&](SharedMailbox& box, const char* ns) {
        if (ns)
            setenv("TVXPLAYER_NAMESPACE", ns, 1);
        else
            unsetenv("TVXPLAYER_NAMESPACE");
        const bool ok = box.Open("TestBox", "TestLock", 4096, nullptr, 50);
        if (given)
            setenv("TVXPLAYER_NAMESPACE", saved.c_str(), 1);
        else
            unsetenv("TVXPLAYER_NAMESPACE");
        return ok;
    };
    SharedMailbox plain, first, second, sameAsFirst, climbing, tooLong;
    ASSERT_TRUE(open(plain, nullptr));
    ASSERT_TRUE(open(first, "alpha"));
    ASSERT_TRUE(open(second, "beta_2-x"));
    ASSERT_TRUE(open(sameAsFirst, "alpha"));
    ASSERT_TRUE(open(climbing, "../alpha"));
    ASSERT_TRUE(open(tooLong, std::string(65, 'a').c_str()));
    plain.Block()[0] = 1;
    first.Block()[0] = 2;
    second.Block()[0] = 3;
    EXPECT_EQ(sameAsFirst.Block()[0], 2);
    EXPECT_EQ(climbing.Block()[0], 1) << "an unusable namespace falls back to the default";
    EXPECT_EQ(tooLong.Block()[0], 1);
    // The lock is the namespace's own too: held in one, it does not stop another.
    ASSERT_TRUE(first.Lock(50));
    EXPECT_TRUE(second.Lock(50));
    EXPECT_TRUE(plain.Lock(50));
    second.Unlock();
    plain.Unlock();
    first.Unlock();
}

// A clock the test moves by hand.
class HandClock : public ClockSource {
public:
    HandClock() { SetClockSource(this); }
    ~HandClock() override { SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> ms{100000};
};

// A second player with a movie of its own and a booted _global, beside the fixture's.
struct OtherPlayer {
    testing::Stage stage;
    CorePlayer& player = stage.player;
    SecurityContext context{SecurityContext::kLocalTrusted};
    // The sandbox its code runs in: the trusted context, unless a test gives it a movie URL.
    SecurityContext* running = &context;
    std::vector<std::vector<uint8_t>> code;
    OtherPlayer() {
        builder::MovieBuilder movie;
        movie.SetVersion(8);
        movie.ShowFrame();
        player.SetGlobalObject(player.CreateScriptObject(4));
        stage.Load(movie.Build());
        player.movieStarted = true;
        player.SetGlobalObject(nullptr);
        player.currentContext = &context;
        player.GetGlobalObject(true);
        player.currentContext = nullptr;
    }
    ~OtherPlayer() {
        delete player.localConnections;
        player.localConnections = nullptr;
        context.SetGlobalObject(nullptr);
        player.SetGlobalObject(nullptr);
    }
    void Words(const std::string& words) {
        builder::ActionAssembler a;
        builder::EmitWords(a, words);
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                        reinterpret_cast<uintptr_t>(b.data()), &stage.level, -1, running);
        player.RunActions(1);
    }
    // Runs the other player's code as a movie of this URL.
    void RunAs(const char* url) {
        ParsedUrl parsed;
        parsed.SetText(url);
        running = player.securityManager.ContextForUrlAndVersion(parsed, 8);
        stage.level.GetRootObject()->SetSecurityContext(running);
        player.currentContext = running;
        player.GetGlobalObject(true);
        player.currentContext = nullptr;
    }
    std::string Var(const char* name) {
        ScriptValue n;
        player.InternName(&n, name);
        ScriptProperty* p = stage.level.GetRootObject()->FindPropertyByRule(n);
        return p != nullptr ? DescribeValue(p->value.Resolved()) : "missing";
    }
};

class LocalConnectionTest : public StorageFixture {
public:
    void SetUp() override {
        StorageFixture::SetUp();
        other = new OtherPlayer;
    }
    void TearDown() override {
        delete other;
        StorageFixture::TearDown();
    }
    // The receiver: lc in this player, listening as "_x", recording what arrives in "got".
    void Listen(const std::string& allowWords = "true", SecurityContext* in = nullptr) {
        ActionAssembler a;
        builder::EmitWords(a, "'lc' 0 'LocalConnection' newf setvar 'got' '' setvar $lc 'show'");
        builder::EmitFunction(a, {"a", "b", "c"},
                              "'got' $a '|' + $b + '|' + $c .k + setvar");
        a.Op("setMember");
        builder::EmitWords(a, "$lc 'allowDomain'");
        builder::EmitFunction(a, {"d"}, "'asked' $d setvar " + allowWords + " ret");
        a.Op("setMember");
        builder::EmitWords(a, "'ok' '_x' 1 $lc 'connect' call setvar");
        RunIn(a, in != nullptr ? in : &context);
        ASSERT_EQ(Var("ok"), "bool:true");
    }
    // The sender in the other player: sent records send's answer, status the onStatus level.
    void Send(const std::string& target, const std::string& method) {
        other->Words("'s' 0 'LocalConnection' newf setvar 'status' 'none' setvar");
        ActionAssembler a;
        builder::EmitWords(a, "$s 'onStatus'");
        builder::EmitFunction(a, {"info"}, "'status' $info .level setvar");
        a.Op("setMember");
        other->code.push_back(a.Build());
        const std::vector<uint8_t>& b = other->code.back();
        other->player.MainList()->QueueActions(&other->player, b.data(), static_cast<int32_t>(b.size()),
                                               reinterpret_cast<uintptr_t>(b.data()), &other->stage.level, -1,
                                               other->running);
        other->player.RunActions(1);
        other->Words("'sent' 'k' 3 1 makeObject 'two' 1 '" + method + "' '" + target + "' 5 $s 'send' call setvar");
    }
    void Exchange() {
        other->player.localConnections->DeliverPending();
        if (player.localConnections != nullptr) player.localConnections->DeliverPending();
    }
    OtherPlayer* other = nullptr;
};

TEST_F(LocalConnectionTest, ArgumentsArriveInOrderAndTheSenderHearsStatus) {
    Listen();
    other->Words("'second' 0 'LocalConnection' newf setvar 'ok2' '_x' 1 $second 'connect' call setvar");
    EXPECT_EQ(other->Var("ok2"), "bool:false");
    Send("_x", "show");
    EXPECT_EQ(other->Var("sent"), "bool:true");
    Exchange();
    EXPECT_EQ(other->Var("status"), "string:status");
    EXPECT_EQ(Var("got"), "string:1|two|3");
    EXPECT_EQ(Var("asked"), "string:localhost");
    // Closed, the name is free for the other player.
    Words("'closed' 0 $lc 'close' call setvar", &context);
    EXPECT_EQ(Var("closed"), "bool:true");
    other->Words("'ok3' '_x' 1 $second 'connect' call setvar");
    EXPECT_EQ(other->Var("ok3"), "bool:true");
}

TEST_F(LocalConnectionTest, UnknownNamesRefusalsAndReservedMethods) {
    Listen("false");
    Send("_nobody", "show");
    EXPECT_EQ(other->Var("sent"), "bool:true");
    Exchange();
    EXPECT_EQ(other->Var("status"), "string:error");
    // The receiver's allowDomain says no: nothing is delivered, and the message is gone.
    Send("_x", "show");
    Exchange();
    EXPECT_EQ(other->Var("status"), "string:status");
    EXPECT_EQ(Var("asked"), "string:localhost");
    EXPECT_EQ(Var("got"), "string:");
    EXPECT_EQ(LB::Word(player.localConnections->View(), LB::kLengthAt), 0u);
    for (const char* reserved : {"onStatus", "ONSTATUS", "connect", "allowDomain"}) {
        Send("_x", reserved);
        EXPECT_EQ(other->Var("sent"), "bool:false") << reserved;
    }
}

// A local movie that may only read files and a remote movie: whichever sends, the message the receiver's
// allowDomain accepted is dropped, and the receiving player asks whether to trust the local movie (once a
// run, so one case per test).
void ExpectKeptApartWithATrustRequest(LocalConnectionTest& t, const char* receiverUrl, const char* senderUrl,
                                      int32_t receiverSandbox) {
    SecurityContext* receiver = t.ContextFor(receiverUrl);
    ASSERT_EQ(receiver->SandboxType(), receiverSandbox);
    t.stage.level.GetRootObject()->SetSecurityContext(receiver);
    t.Listen("true", receiver);
    t.other->RunAs(senderUrl);
    const int32_t before = t.player.securityManager.trustRequests;
    t.Send("_x", "show");
    EXPECT_EQ(t.other->Var("sent"), "bool:true");
    t.Exchange();
    EXPECT_NE(t.Var("asked"), "missing") << "allowDomain was asked";
    EXPECT_EQ(t.Var("got"), "string:");
    EXPECT_EQ(t.player.securityManager.trustRequests, before + 1);
}

TEST_F(LocalConnectionTest, ARemoteSenderIsKeptFromALocalFileReceiverWithATrustRequest) {
    ExpectKeptApartWithATrustRequest(*this, "file:///m/receiver.tvx", "http://sender.example/s.tvx",
                                     SecurityContext::kLocalWithFile);
}

TEST_F(LocalConnectionTest, ALocalFileSenderIsKeptFromARemoteReceiverWithATrustRequest) {
    ExpectKeptApartWithATrustRequest(*this, "http://receiver.example/r.tvx", "file:///m/sender.tvx",
                                     SecurityContext::kRemote);
}

// Stops every script of the player for good, as the recursion limit does: without a question.
void AbortScripts(LocalConnectionTest& t, SecurityContext* in) {
    ActionAssembler a;
    builder::EmitWords(a, "'deep'");
    builder::EmitFunction(a, {}, "0 'deep' callf pop");
    builder::EmitWords(a, "setvar 0 'deep' callf pop");
    t.RunIn(a, in);
    ASSERT_TRUE(t.player.scriptAbort);
}

// Under the abort allowDomain cannot run: its answer is no answer, and a receiver that would refuse is
// not taken as trusting the sender (no trust request, nothing delivered).
TEST_F(LocalConnectionTest, UnderTheAbortARefusingReceiverLeadsToNoTrustRequest) {
    SecurityContext* receiver = ContextFor("file:///m/receiver.tvx");
    ASSERT_EQ(receiver->SandboxType(), SecurityContext::kLocalWithFile);
    stage.level.GetRootObject()->SetSecurityContext(receiver);
    Listen("false", receiver);
    other->RunAs("http://sender.example/s.tvx");
    AbortScripts(*this, receiver);
    const int32_t before = player.securityManager.trustRequests;
    Send("_x", "show");
    EXPECT_EQ(other->Var("sent"), "bool:true");
    Exchange();
    EXPECT_EQ(player.securityManager.trustRequests, before);
    EXPECT_EQ(Var("got"), "string:");
    EXPECT_EQ(player.OperandCount(), 0);
}

// The receiver's Date class runs into the recursion limit while the message's arguments are read: the
// call that would deliver them runs nothing and takes them all off the operand stack.
TEST_F(LocalConnectionTest, AnAbortWhileTheArgumentsAreReadLeavesNoneOfThemOnTheStack) {
    Listen();
    ActionAssembler a;
    builder::EmitWords(a, "'deep'");
    builder::EmitFunction(a, {}, "0 'deep' callf pop");
    builder::EmitWords(a, "setvar $_global 'Date' $deep set");
    RunIn(a, &context);
    other->Words("'s' 0 'LocalConnection' newf setvar "
                 "'sent' 'three' 'two' 0 'Date' newf 'show' '_x' 5 $s 'send' call setvar");
    EXPECT_EQ(other->Var("sent"), "bool:true");
    Exchange();
    EXPECT_TRUE(player.scriptAbort);
    EXPECT_EQ(Var("got"), "string:");
    EXPECT_EQ(player.OperandCount(), 0);
}

TEST_F(LocalConnectionTest, ADeadReceiversMessageAndNameGoAfterFiveSeconds) {
    HandClock clock;
    Listen();
    Send("_x", "show");
    other->player.localConnections->DeliverPending();
    EXPECT_EQ(other->Var("status"), "string:status");
    // The receiver never polls: after 4999 ms the message stays, after 5001 ms the sender's next poll
    // removes it and the name.
    other->Words("'again' 0 'LocalConnection' newf setvar");
    clock.ms += 4999;
    other->player.localConnections->DeliverPending();
    EXPECT_NE(LB::Word(other->player.localConnections->View(), LB::kLengthAt), 0u);
    clock.ms += 2;
    other->Words("'keep' 0 'LocalConnection' newf setvar 'k' '_keep' 1 $keep 'connect' call setvar");
    other->player.localConnections->DeliverPending();
    uint8_t* view = other->player.localConnections->View();
    EXPECT_EQ(LB::Word(view, LB::kLengthAt), 0u);
    EXPECT_EQ(LB::FindName(view, "_x"), 0);
    EXPECT_EQ(LB::FindName(view, "_keep"), 3);
}

TEST_F(LocalConnectionTest, AForeignBlockTurnsLocalConnectionOff) {
    Listen();
    uint8_t* view = player.localConnections->View();
    LB::SetWord(view, LB::kMarkerAt, 2);
    Send("_x", "show");
    EXPECT_EQ(other->Var("sent"), "bool:true");
    Exchange();
    EXPECT_EQ(other->Var("status"), "string:none");
    other->Words("'c' 0 'LocalConnection' newf setvar 'okc' '_y' 1 $c 'connect' call setvar");
    EXPECT_EQ(other->Var("okc"), "bool:false");
    LB::SetWord(view, LB::kMarkerAt, 1);
}

TEST_F(LocalConnectionTest, ACorruptLengthIsFreedNotTrusted) {
    Listen();
    uint8_t* view = player.localConnections->View();
    LB::SetWord(view, LB::kLengthAt, 0xFFFFFFF0u);
    LB::SetWord(view, LB::kTimeAt, 1);
    player.localConnections->DeliverPending();
    EXPECT_EQ(LB::Word(view, LB::kLengthAt), 0u);
    EXPECT_EQ(Var("got"), "string:");
}

}  // namespace
}  // namespace tvx
