// Native class 2341: connections to local TCP services, with a peer served here on an ephemeral port.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "GlobalsFixture.h"
#include "ScriptWords.h"
#include "net/LocalTcpClient.h"
#include "support/LoopbackPeer.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::EmitWords;

// A one-connection peer: reads a zero-ended message, then answers as told, and holds the connection open
// until it goes.
class Peer {
public:
    enum Mode { kEcho, kSilent, kEndless };
    explicit Peer(Mode mode) : mode_(mode), port(peer_.Port()) {}
    ~Peer() { done_ = true; }

private:
    Mode mode_;
    std::atomic<bool> done_{false};
    // After the members its function uses: it goes (its thread joined) before them.
    testing::LoopbackPeer peer_{[this](int c) {
        std::string message;
        char ch;
        while (recv(c, &ch, 1, 0) == 1 && ch != 0) message += ch;
        if (mode_ == kEcho) {
            std::string reply = "re:" + message;
            send(c, reply.c_str(), reply.size() + 1, MSG_NOSIGNAL);
        } else if (mode_ == kEndless) {
            // Never blocked in send(): a client that stops reading must not hold the peer's end.
            std::string chunk(1000, 'z');
            while (!done_) {
                if (send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) continue;
                if (errno != EAGAIN) break;
                pollfd p{c, POLLOUT, 0};
                poll(&p, 1, 5);
            }
        }
        while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }};

public:
    int port = 0;
};

class LocalTcpTest : public GlobalsFixture {
public:
    // Runs words with the port in variable "port"; results in variables.
    void RunWords(int port, const std::string& words, SecurityContext* in = nullptr) {
        ActionAssembler a;
        EmitWords(a, "'port' " + std::to_string(port) + " setvar");
        EmitWords(a, "'open' 5 2341 2 'ASnative' callf setvar 'close' 1 2341 2 'ASnative' callf setvar");
        EmitWords(a, "'send' 19 2341 2 'ASnative' callf setvar");
        EmitWords(a, words);
        if (in != nullptr) {
            RunIn(a, in);
        } else {
            Run(a);
        }
    }
};

TEST_F(LocalTcpTest, OpenSendAndCloseByKey) {
    Boot(8);
    Peer peer(Peer::kEcho);
    RunWords(peer.port,
             "'low' 80 1 'open' callf setvar "
             "'first' $port 1 'open' callf setvar 'again' $port 1 'open' callf setvar "
             "'reply' 'hello' $port 2 'send' callf setvar "
             "'unknownSend' 'x' 1999 2 'send' callf setvar 'unknownClose' 1999 1 'close' callf setvar "
             "'closed' $port 1 'close' callf setvar 'closedAgain' $port 1 'close' callf setvar");
    EXPECT_EQ(Var("low"), "bool:false");
    EXPECT_EQ(Var("first"), "bool:true");
    EXPECT_EQ(Var("again"), "bool:false");
    EXPECT_EQ(Var("reply"), "string:re:hello");
    EXPECT_EQ(Var("unknownSend"), "string:");
    EXPECT_EQ(Var("unknownClose"), "bool:false");
    EXPECT_EQ(Var("closed"), "bool:true");
    EXPECT_EQ(Var("closedAgain"), "bool:false");
}

// The player's table by port, as the natives use it.
TEST_F(LocalTcpTest, ThePlayerKeepsOneConnectionPerPort) {
    Boot(8);
    Peer peer(Peer::kEcho);
    EXPECT_EQ(player.FindLocalSocket(peer.port), nullptr);
    EXPECT_TRUE(player.OpenLocalSocket(peer.port));
    LocalTcpClient* first = player.FindLocalSocket(peer.port);
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(player.OpenLocalSocket(peer.port));
    EXPECT_EQ(player.FindLocalSocket(peer.port), first);
    EXPECT_TRUE(player.CloseLocalSocket(peer.port));
    EXPECT_EQ(player.FindLocalSocket(peer.port), nullptr);
    EXPECT_FALSE(player.CloseLocalSocket(peer.port));
}

// A peer that never answers costs the time-out, not the player's thread for good; the connection goes.
TEST_F(LocalTcpTest, ASilentPeerEndsTheSendAtTheTimeOut) {
    Boot(8);
    Peer peer(Peer::kSilent);
    player.LocalTcp()->timeoutMs = 150;
    auto start = std::chrono::steady_clock::now();
    RunWords(peer.port, "'first' $port 1 'open' callf setvar 'reply' 'hello' $port 2 'send' callf setvar");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Var("first"), "bool:true");
    EXPECT_EQ(Var("reply"), "string:");
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(player.LocalTcp()->Count(), 0);
}

// A reply without its zero byte stops at the cap with what was read; the connection goes.
TEST_F(LocalTcpTest, AnEndlessReplyStopsAtTheCap) {
    Boot(8);
    Peer peer(Peer::kEndless);
    player.LocalTcp()->maxReply = 2500;
    RunWords(peer.port, "'first' $port 1 'open' callf setvar 'reply' 'hello' $port 2 'send' callf setvar");
    EXPECT_EQ(Var("first"), "bool:true");
    EXPECT_EQ(Var("reply"), "string:" + std::string(2500, 'z'));
    EXPECT_EQ(player.LocalTcp()->Count(), 0);
}

// Code of a movie from the network cannot open a connection to the machine it plays on.
TEST_F(LocalTcpTest, RemoteMoviesCannotOpenConnections) {
    Boot(8);
    Peer peer(Peer::kEcho);
    SecurityContext remote{SecurityContext::kRemote};
    // The remote code writes its finding into this level's variables: the sandbox's object access is not
    // what is tested.
    player.canAccessHook = [](const ScriptObject*, int) { return true; };
    RunWords(peer.port, "'first' $port 1 'open' callf setvar", &remote);
    EXPECT_EQ(Var("first"), "bool:false");
    remote.SetGlobalObject(nullptr);
}

}  // namespace
}  // namespace tvx
