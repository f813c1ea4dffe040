// The loopback servers the network tests start: they serve while their test runs, and once past their
// limit or destroyed they refuse a client at once instead of leaving it waiting on a port nobody serves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/ChunkTestServer.h"
#include "support/HttpTestServer.h"
#include "support/ProgramRig.h"
#include "support/TcpTestServer.h"

namespace tvx {
namespace {

enum class Reach { kRefused, kAccepted, kLeftWaiting };

// Connects to 127.0.0.1:port (a bounded wait: a full backlog leaves a client waiting, not refused) and, when
// asked, sends a request line and waits (bounded) for the first byte of the answer.
Reach Knock(int port, bool expectAnswer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Reach::kLeftWaiting;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            socklen_t length = sizeof error;
            error = poll(&p, 1, 2000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error
                                                                                                        : ETIMEDOUT;
        }
    }
    if (error != 0) {
        close(fd);
        return error == ECONNREFUSED ? Reach::kRefused : Reach::kLeftWaiting;
    }
    Reach reach = Reach::kAccepted;
    if (expectAnswer) {
        const std::string request = "GET /knock HTTP/1.0\r\n\r\n";
        ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        (void)sent;
        pollfd p{fd, POLLIN, 0};
        char first = 0;
        reach = poll(&p, 1, testing::kPatienceMs) == 1 && recv(fd, &first, 1, 0) == 1 ? Reach::kAccepted
                                                                                      : Reach::kLeftWaiting;
    }
    close(fd);
    return reach;
}

struct Started {
    std::string name;
    std::function<int()> port;
    std::function<void()> destroy;
    bool answers;  // answers a request line (the HTTP server does)
};

// The three servers, each with the given limit.
std::vector<Started> StartAll(int limitSeconds, std::unique_ptr<test::HttpTestServer>* http,
                              std::unique_ptr<test::TcpTestServer>* tcp, std::unique_ptr<test::ChunkTestServer>* chunk) {
    test::HttpServerOptions options;
    options.limitSeconds = limitSeconds;
    *http = std::make_unique<test::HttpTestServer>([](const test::HttpRecordedRequest&) { return test::HttpReply::Ok("ok"); },
                                                   options);
    EXPECT_TRUE((*http)->Start());
    *tcp = std::make_unique<test::TcpTestServer>(nullptr, limitSeconds);
    *chunk = std::make_unique<test::ChunkTestServer>(limitSeconds);
    return {{"http", [http] { return (*http)->Port(); }, [http] { http->reset(); }, true},
            {"tcp", [tcp] { return (*tcp)->Port(); }, [tcp] { tcp->reset(); }, false},
            {"chunk", [chunk] { return (*chunk)->Port(); }, [chunk] { chunk->reset(); }, false}};
}

TEST(LoopbackServer, PastItsLimitAServerRefusesNewClients) {
    std::unique_ptr<test::HttpTestServer> http;
    std::unique_ptr<test::TcpTestServer> tcp;
    std::unique_ptr<test::ChunkTestServer> chunk;
    // (That they serve until then is the next test's part.)
    std::vector<Started> servers = StartAll(1, &http, &tcp, &chunk);
    for (const Started& s : servers) {
        SCOPED_TRACE(s.name);
        const int port = s.port();
        ASSERT_GT(port, 0);
        EXPECT_TRUE(testing::WaitUntil([&] { return Knock(port, false) == Reach::kRefused; }, 20000, 50))
            << "a client of a server past its limit is left waiting";
    }
}

// A server with the default limit serves as long as its test runs, and its end comes with the test's.
TEST(LoopbackServer, DestroyedAServerRefusesAtOnce) {
    std::unique_ptr<test::HttpTestServer> http;
    std::unique_ptr<test::TcpTestServer> tcp;
    std::unique_ptr<test::ChunkTestServer> chunk;
    std::vector<Started> servers = StartAll(test::kTestServerLimitSeconds, &http, &tcp, &chunk);
    for (const Started& s : servers) {
        SCOPED_TRACE(s.name);
        const int port = s.port();
        ASSERT_GT(port, 0);
        EXPECT_EQ(Knock(port, s.answers), Reach::kAccepted);
        const auto before = testing::SteadyClock::now();
        s.destroy();
        EXPECT_LT(testing::SteadyClock::now() - before, std::chrono::seconds(10)) << "the end waited for the limit";
        EXPECT_EQ(Knock(port, false), Reach::kRefused);
    }
}

// A client that asks and never reads: the server's reply stalls once the sockets' buffers are full. Its end
// must not wait for that client, so that a test failing with a stalled reply ends at once with its message
// instead of hanging until the test runner's timeout.
TEST(LoopbackServer, AStalledReplyDoesNotHoldTheServersEnd) {
    const std::string big(64 << 20, 'q');
    std::unique_ptr<test::TcpTestServer> tcp;
    std::unique_ptr<test::HttpTestServer> http;
    struct Case {
        const char* name;
        std::function<int()> start;  // the port
        std::function<void()> destroy;
        std::string request;
    };
    const Case cases[] = {
        {"tcp",
         [&] {
             tcp = std::make_unique<test::TcpTestServer>([&](const std::string&) { return test::TcpReply{big}; });
             return tcp->Port();
         },
         [&] { tcp.reset(); }, std::string("ask", 4)},
        {"http",
         [&] {
             http = std::make_unique<test::HttpTestServer>([&](const test::HttpRecordedRequest&) { return test::HttpReply::Ok(big); });
             EXPECT_TRUE(http->Start());
             return http->Port();
         },
         [&] { http.reset(); }, "GET /big HTTP/1.0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<uint16_t>(c.start()));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), ssize_t(c.request.size()));
        // The reply is on its way (its first bytes wait unread), and far more than the buffers hold is left.
        EXPECT_TRUE(testing::WaitUntil([&] {
            int queued = 0;
            return ioctl(fd, FIONREAD, &queued) == 0 && queued >= (32 << 10);
        }));
        std::atomic<bool> ended{false};
        std::thread end([&] {
            c.destroy();
            ended = true;
        });
        EXPECT_TRUE(testing::WaitUntil([&] { return ended.load(); }, 10000)) << "the server's end waited for its client";
        // Closing the client ends a stalled send in any case: the thread is joined either way.
        close(fd);
        end.join();
    }
}

}  // namespace
}  // namespace tvx
