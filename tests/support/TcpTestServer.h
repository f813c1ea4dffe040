// A loopback TCP server for tests of message sockets: listens on 127.0.0.1 at a port the system picks,
// cuts what each connection sends into messages ended by a zero byte, answers "<policy-file-request/>"
// with a policy (or as the test scripts a bad policy server: silent, oversized, cut), and passes every
// other message to a handler whose answer it sends. The test can also push bytes to every connection or
// close them all. Everything is bounded: the server stops by itself after its time limit, and the
// destructor closes every connection and joins its thread.
#pragma once
#include "support/TestServerLimit.h"
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvx::test {

struct TcpReply {
    std::string bytes;   // sent as they are (include the zero bytes the protocol wants)
    bool close = false;  // close the connection after sending
};

class TcpTestServer {
public:
    enum class PolicyMode {
        kAnswer,   // the policy text and a zero byte
        kSilent,   // accept, read, say nothing
        kEndless,  // bytes without a zero byte until the client goes
        kNoZero,   // the policy text, then close without a zero byte
    };
    using Handler = std::function<TcpReply(const std::string& message)>;

    // Echoes each message with its zero byte unless a handler is given.
    explicit TcpTestServer(Handler handler = nullptr, int limitSeconds = kTestServerLimitSeconds);
    ~TcpTestServer();
    TcpTestServer(const TcpTestServer&) = delete;
    TcpTestServer& operator=(const TcpTestServer&) = delete;

    int Port() const { return port_; }
    // Set before clients connect.
    void SetPolicy(std::string text, PolicyMode mode = PolicyMode::kAnswer);

    // Sends bytes to every open connection; closes them all.
    void SendToAll(const std::string& bytes);
    void CloseAll();

    // Connections accepted so far, policy requests answered, and every byte received (per connection,
    // in accept order).
    int Accepted();
    int PolicyRequests();
    std::vector<std::string> Received();
    // Waits until the predicate holds or the time passes; true when it held.
    bool WaitFor(const std::function<bool()>& predicate, int timeoutMs);

private:
    struct Connection {
        int fd = -1;
        std::string pending;   // bytes of the message being received
        std::string all;       // every byte received
        std::string outgoing;  // bytes the socket has not taken yet, sent as the client reads
        size_t sent = 0;       // of outgoing
        int shutAfter = -1;    // shutdown() once outgoing is sent (SHUT_WR, SHUT_RDWR): set before Send
        bool endless = false;
    };
    void Run();
    void HandleMessage(Connection& c, const std::string& message);
    // The sockets never block: what a client does not read waits in the connection, so a stalled reply holds
    // neither the server's lock nor its end. Flush is false when the client is gone.
    void Send(Connection& c, const std::string& bytes);
    bool Flush(Connection& c);
    void CloseConnection(size_t index);

    Handler handler_;
    int listener_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    int limitSeconds_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Connection> connections_;
    std::vector<std::string> closedReceived_;
    std::string policy_;
    PolicyMode policyMode_ = PolicyMode::kAnswer;
    int accepted_ = 0;
    int policyRequests_ = 0;
    std::vector<std::string> outbox_;
    bool closeAll_ = false;
    std::thread thread_;
};

}  // namespace tvx::test
