// The blocking POST client against the loopback HTTP server: the request heads and bodies the server
// receives, the status classes, the kept connection, TLS verification, and cancelling a wait.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/HttpPostSession.h"
#include "support/HttpTestServer.h"
#include "sys/InternetRequest.h"

namespace tvx {
namespace {

using test::HttpRecordedRequest;
using test::HttpReply;
using test::HttpServerOptions;
using test::HttpTestServer;

// Keeps repeated names, so the size of the result shows an extra or doubled header line that a
// lookup by name could miss.
std::vector<std::string> HeaderNames(const HttpRecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) names.push_back(name);
    return names;
}

// Repeatable bytes for bodies: the same length and seed give the same string. The seed steps by a
// linear congruential formula that wraps at 32 bits, and the top byte is taken because the low
// bits of such a generator repeat after short periods. Seed 7 first becomes 3429651764, which
// gives the byte 0xCC. Zero bytes can occur, so the strings must be handled by length.
std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

// A listening socket that never accepts: connections complete in the backlog, and nothing is read.
struct DeafListener {
    int fd = -1;
    // Stays 0 when bind, listen or getsockname fails, so a user of the port can check that it is
    // above 0.
    int port = 0;
    DeafListener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // sin_port is still zero here, which lets the system pick a free port; getsockname then
        // writes the chosen number back into the same structure.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            port = ntohs(a.sin_port);
        }
    }
    ~DeafListener() { close(fd); }
};

// A port nothing listens on (bound, then closed).
int RefusingPort() {
    // The return value is copied before the destructor closes the socket, so the caller gets the
    // number of a port whose listener is already gone.
    DeafListener l;
    return l.port;
}

// Shows the order of a streamed request: Connect, BeginRequest with the body's length announced,
// Write until that many bytes are given, then EndRequest for the result.
TEST(HttpPostSession, StreamedRequestCarriesOnlyItsHeaderLinesAndTheWholeBody) {
    HttpTestServer server([](const HttpRecordedRequest&) { return HttpReply::Ok("thanks", "text/plain"); });
    ASSERT_TRUE(server.Start());
    const std::string body = Pattern(100000, 7);
    const std::string headers = "Content-Type: multipart/form-data; boundary=abc\r\n";
    HttpPostSession session(nullptr);
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), false));
    ASSERT_TRUE(session.BeginRequest("/up/load?x=1", headers.data(), static_cast<int32_t>(headers.size()),
                                     static_cast<int64_t>(body.size())));
    // Pieces of uneven sizes, as a file is read.
    size_t at = 0;
    // These pieces add up to 72774 bytes, from a single byte to more than 32 KB at once, so the
    // body must not depend on how it is cut.
    for (size_t piece : {1u, 32768u, 5u, 40000u}) {
        ASSERT_TRUE(session.Write(reinterpret_cast<const uint8_t*>(body.data() + at), static_cast<int32_t>(piece)));
        at += piece;
    }
    // The remaining 27226 bytes, which bring the total to the announced 100000.
    ASSERT_TRUE(session.Write(reinterpret_cast<const uint8_t*>(body.data() + at),
                              static_cast<int32_t>(body.size() - at)));
    // An empty write with a null pointer succeeds and adds nothing, even when the body is already
    // complete.
    EXPECT_TRUE(session.Write(nullptr, 0));
    EXPECT_EQ(session.EndRequest(), HttpPostSession::kSuccess);
    EXPECT_EQ(session.status, 200);
    session.Close();

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/up/load?x=1");
    // HTTP/1.0 closes a connection after the reply unless asked otherwise, which is why the
    // Keep-Alive header checked below matters.
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(r.Header("User-Agent"), "Duskmarro Tavro");
    EXPECT_EQ(r.Header("Accept"), "text/*");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(r.Header("Content-Type"), "multipart/form-data; boundary=abc");
    EXPECT_EQ(r.Header("Connection"), "Keep-Alive");
    // Nothing else: no Expect, no second Accept, no form content type of the library's own.
    auto names = HeaderNames(r);
    // The six are those checked above: Host, User-Agent, Accept, Content-Length, Content-Type and
    // Connection.
    EXPECT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
    int count = 0;
    // The second argument receives how often the header occurs, which the returned value alone
    // does not tell.
    r.Header("Accept", &count);
    EXPECT_EQ(count, 1);
    r.Header("Content-Type", &count);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(r.HasHeader("Expect"));
}

// Two requests on one session after a single Connect. The caller does the same whether or not the
// server keeps the connection; only the number of connections differs.
TEST(HttpPostSession, ProbeAndFullRequestShareOneConnectionWhenTheServerKeepsIt) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "server keeps connections" : "server closes");
        HttpServerOptions options;
        options.keepAlive = keep;
        HttpTestServer server([](const HttpRecordedRequest&) { return HttpReply::Ok("ok"); }, options);
        ASSERT_TRUE(server.Start());
        const std::string headers = "Content-Type: multipart/form-data; boundary=b\r\n";
        const std::string body = Pattern(10241, 3);
        HttpPostSession session(nullptr);
        ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), false));
        // The probe: the header line, Content-Length 0, no body.
        ASSERT_TRUE(session.BeginRequest("/u", headers.data(), static_cast<int32_t>(headers.size()), 0));
        EXPECT_EQ(session.EndRequest(), HttpPostSession::kSuccess);
        ASSERT_TRUE(session.BeginRequest("/u", headers.data(), static_cast<int32_t>(headers.size()),
                                         static_cast<int64_t>(body.size())));
        ASSERT_TRUE(session.Write(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size())));
        EXPECT_EQ(session.EndRequest(), HttpPostSession::kSuccess);
        // When the server closes after the probe, the session opens a second connection by itself
        // during the next request.
        EXPECT_EQ(session.ConnectionsOpened(), keep ? 1 : 2);
        session.Close();
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].Header("Content-Length"), "0");
        EXPECT_EQ(requests[0].body, "");
        EXPECT_EQ(requests[0].Header("Content-Type"), "multipart/form-data; boundary=b");
        EXPECT_EQ(requests[1].body, body);
        // The server's own numbering of connections confirms the count the session reports.
        if (keep) {
            EXPECT_EQ(requests[0].connection, requests[1].connection);
        } else {
            EXPECT_NE(requests[0].connection, requests[1].connection);
        }
    }
}

TEST(HttpPostSession, StatusClassesOfTheReply) {
    struct Case {
        int status;
        // In these cases 0 goes with 2xx, 2 with 3xx, and 1 with 4xx and 5xx.
        int32_t streamed;  // EndRequest's class
        // False only for 401 and 407. Other errors such as 404 and 500 still open, so the caller
        // has to look at status as well.
        bool opened;       // one-shot Open's answer
    };
    const Case cases[] = {{200, 0, true}, {204, 0, true}, {302, 2, true}, {303, 2, true}, {400, 1, true},
                          {401, 1, false}, {404, 1, true}, {407, 1, false}, {500, 1, true}};
    HttpTestServer server([](const HttpRecordedRequest& r) {
        // The path names the status wanted: "/404" skips the slash and yields 404.
        int status = std::atoi(r.path.c_str() + 1);
        HttpReply reply = HttpReply::WithStatus(status);
        // Gives a client that follows redirects somewhere to go; without it the check for
        // /elsewhere at the end would prove nothing.
        if (status >= 300 && status < 400) reply.headers.emplace_back("Location", "/elsewhere");
        // A 204 reply carries no body in HTTP.
        if (status == 204) reply.body.clear();
        return reply;
    });
    ASSERT_TRUE(server.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::string path = "/" + std::to_string(c.status);
        HttpPostSession streamed(nullptr);
        ASSERT_TRUE(streamed.Connect("127.0.0.1", server.Port(), false));
        // No extra header lines: null with length 0 is accepted. The announced length 3 matches
        // the "abc" written next.
        ASSERT_TRUE(streamed.BeginRequest(path.c_str(), nullptr, 0, 3));
        EXPECT_TRUE(streamed.Write(reinterpret_cast<const uint8_t*>("abc"), 3));
        EXPECT_EQ(streamed.EndRequest(), c.streamed);
        EXPECT_EQ(streamed.status, c.status);

        HttpPostSession once(nullptr);
        EXPECT_EQ(once.Open("127.0.0.1", path.c_str(), server.Port(), reinterpret_cast<const uint8_t*>("x"), 1,
                            false, nullptr),
                  c.opened);
        // The status is kept even when Open answers false, so a caller can tell a 401 from a
        // failure to connect.
        EXPECT_EQ(once.status, c.status);
    }
    // No redirect was followed.
    for (const auto& r : server.Requests()) EXPECT_NE(r.path, "/elsewhere");
}

TEST(HttpPostSession, OneShotPostReadsTheWholeReplyAndKeepsTheConnection) {
    const std::string reply = Pattern(300000, 11);
    HttpServerOptions options;
    options.keepAlive = true;
    HttpTestServer server(
        [&](const HttpRecordedRequest& r) {
            // The echo puts a byte 1 before the body, so the second reply can't be mistaken for
            // the request's own bytes or for what is left of the first reply.
            HttpReply out = HttpReply::Ok(r.path == "/big" ? reply : std::string("\x01", 1) + r.body);
            // The big reply comes in pieces, the first after a pause: reads wait for it.
            if (r.path == "/big") {
                // 300000 bytes in pieces of 70000 make four full pieces and one of 20000, so a
                // reader has to carry on across several arrivals.
                out.trickleBytes = 70000;
                out.trickleMs = 5;
                out.delayMs = 50;
            }
            return out;
        },
        options);
    ASSERT_TRUE(server.Start());
    HttpPostSession session(nullptr);
    const char* type = "Content-Type: application/x-fcs\r\n";
    const uint8_t zero = 0;
    ASSERT_TRUE(session.Open("127.0.0.1", "/big", server.Port(), &zero, 1, false, type));
    EXPECT_EQ(session.status, 200);
    std::string got;
    uint8_t buffer[4096];
    // ReadAvailable gives between 1 and the buffer's size, and -1 at the end. At 4096 bytes a
    // call, this reply takes at least 74 calls. The check against 0 also keeps the loop from
    // spinning without progress.
    for (int n; (n = session.ReadAvailable(buffer, sizeof buffer)) != -1;) {
        ASSERT_GT(n, 0);
        ASSERT_LE(n, 4096);
        got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, reply);
    // Finishes the first exchange before Open is called again on the same session; the equal
    // connection numbers below show that the connection survives it.
    session.EndReply();
    ASSERT_TRUE(session.Open("127.0.0.1", "/echo", server.Port(), reinterpret_cast<const uint8_t*>("hello"), 5,
                             false, type));
    got.clear();
    for (int n; (n = session.ReadAvailable(buffer, sizeof buffer)) != -1;) got.append(reinterpret_cast<char*>(buffer), n);
    // The explicit length 6 counts the leading byte 1 and the five letters.
    EXPECT_EQ(got, std::string("\x01hello", 6));
    session.Close();

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    const auto& r = requests[1];
    // The one-shot request speaks HTTP/1.1, unlike the streamed one, which is sent as HTTP/1.0 and
    // with a different set of headers.
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-fcs");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("User-Agent"), "Duskmarro Tavro");
    EXPECT_FALSE(r.HasHeader("Accept"));
    EXPECT_FALSE(r.HasHeader("Expect"));
    // The count catches header lines that the checks by name would not notice.
    EXPECT_EQ(HeaderNames(r).size(), 5u) << ::testing::PrintToString(HeaderNames(r));
}

TEST(HttpPostSession, FailuresWithoutAReply) {
    const uint8_t zero = 0;
    int port = RefusingPort();
    HttpPostSession once(nullptr);
    EXPECT_FALSE(once.Open("127.0.0.1", "/open/1", port, &zero, 1, false, nullptr));
    uint8_t one[1];
    // Reading after a failed Open is allowed and gives the same -1 as the end of a reply.
    EXPECT_EQ(once.ReadAvailable(one, 1), -1);

    HttpPostSession streamed(nullptr);
    // Connect succeeds even though nothing listens on the port, so its answer does not prove that
    // the server can be reached. The refusal shows in the later calls.
    ASSERT_TRUE(streamed.Connect("127.0.0.1", port, false));
    // Either answer is accepted here, but once BeginRequest has succeeded the write must fail.
    bool begun = streamed.BeginRequest("/u", nullptr, 0, 1);
    if (begun) {
        EXPECT_FALSE(streamed.Write(&zero, 1));
    }
    // EndRequest may be called after an earlier step failed. The status stays 0 because no status
    // line ever came.
    EXPECT_EQ(streamed.EndRequest(), HttpPostSession::kFailure);
    EXPECT_EQ(streamed.status, 0);

    // A server that closes during the body.
    HttpTestServer server([](const HttpRecordedRequest&) {
        HttpReply r = HttpReply::Ok(std::string(1000, 'x'));
        r.cutAfter = 10;
        return r;
    });
    ASSERT_TRUE(server.Start());
    HttpPostSession reader(nullptr);
    ASSERT_TRUE(reader.Open("127.0.0.1", "/", server.Port(), &zero, 1, false, nullptr));
    int64_t total = 0;
    uint8_t buffer[512];
    for (int n; (n = reader.ReadAvailable(buffer, sizeof buffer)) != -1;) total += n;
    // The ten bytes that arrived are delivered, then -1 follows as it does after a complete reply.
    // ReadAvailable alone does not tell a cut reply from a whole one.
    EXPECT_EQ(total, 10);
}

TEST(HttpPostSession, AnEndlessReplyEndsTheRequestAfterItsStatus) {
    HttpTestServer server([](const HttpRecordedRequest&) {
        HttpReply r = HttpReply::WithStatus(500);
        r.body = std::string(1000, 'z');
        // The body goes on in pieces of 100 bytes, 20 ms apart, and never finishes, so EndRequest
        // must return without waiting for its end.
        r.endless = true;
        r.trickleBytes = 100;
        r.trickleMs = 20;
        return r;
    });
    ASSERT_TRUE(server.Start());
    HttpPostSession session(nullptr);
    ASSERT_TRUE(session.Connect("127.0.0.1", server.Port(), false));
    ASSERT_TRUE(session.BeginRequest("/u", nullptr, 0, 2));
    ASSERT_TRUE(session.Write(reinterpret_cast<const uint8_t*>("ab"), 2));
    EXPECT_EQ(session.EndRequest(), HttpPostSession::kFailure);
    // The status line came before the endless body, so its code is kept although the request
    // counts as failed.
    EXPECT_EQ(session.status, 500);
}

TEST(HttpPostSession, CancelWakesAWriteToAServerThatStoppedReading) {
    DeafListener deaf;
    ASSERT_GT(deaf.port, 0);
    HttpPostSession session(nullptr);
    ASSERT_TRUE(session.Connect("127.0.0.1", deaf.port, false));
    // One piece is 1 MiB, so the 256 rounds below match the announced length of 268435456 bytes.
    const std::string piece(1 << 20, 'p');
    // The two atomics are polled while the worker runs. lastWrite is a plain bool because the test
    // reads it only after join, which orders the worker's writes before that read.
    std::atomic<int> written{0};
    std::atomic<bool> ended{false};
    bool lastWrite = true;
    std::thread worker([&] {
        if (session.BeginRequest("/u", nullptr, 0, int64_t{256} << 20)) {
            // 256 MB never fit in the socket buffers of a peer that reads nothing.
            for (int i = 0; i < 256 && lastWrite; ++i) {
                lastWrite = session.Write(reinterpret_cast<const uint8_t*>(piece.data()), 1 << 20);
                // Counts every Write that returns, the failed one included.
                written.fetch_add(1);
            }
        }
        ended.store(true);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until one piece has gone through, so that the cancel meets a transfer under way. The
    // deadline keeps a stuck worker from holding this loop for ever.
    while (written.load() == 0 && !ended.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(ended.load());
    auto cancelled = std::chrono::steady_clock::now();
    // Called from the test's thread while the worker may be inside Write; the blocked call must
    // return false for the join below to finish.
    session.Cancel();
    worker.join();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled);
    EXPECT_FALSE(lastWrite);
    EXPECT_LT(written.load(), 256);
    // Woken, not timed out: the wait in the transfer is a second long.
    EXPECT_LT(took.count(), 500);
    // Cancelling is lasting: the request ends as a failure, and the same session refuses a new
    // Connect.
    EXPECT_EQ(session.EndRequest(), HttpPostSession::kFailure);
    EXPECT_FALSE(session.Connect("127.0.0.1", deaf.port, false));
}

TEST(HttpPostSession, TlsIsVerifiedAgainstTheTrustedCertificate) {
    // Two unrelated self-signed certificates: the server presents the first, and the second serves
    // as a well-formed CA file that does not vouch for it.
    std::string folder = test::MakeTempFolder("tvx-post-tls");
    std::string other = test::MakeTempFolder("tvx-post-tls-other");
    std::string cert, key, otherCert, otherKey;
    ASSERT_TRUE(test::MakeSelfSignedCertificate(folder, &cert, &key));
    ASSERT_TRUE(test::MakeSelfSignedCertificate(other, &otherCert, &otherKey));
    HttpServerOptions options;
    options.certificateFile = cert;
    options.keyFile = key;
    options.keepAlive = true;
    HttpTestServer server([](const HttpRecordedRequest& r) { return HttpReply::Ok("secure:" + r.body); }, options);
    ASSERT_TRUE(server.Start());
    const uint8_t body[] = {'o', 'k'};
    uint8_t buffer[64];

    // Set before the sessions are made, so they verify the server against the wrong certificate.
    SetInternetCaFile(otherCert.c_str());
    HttpPostSession untrusted(nullptr);
    EXPECT_FALSE(untrusted.Open("127.0.0.1", "/", server.Port(), body, 2, true, nullptr));
    HttpPostSession untrustedStream(nullptr);
    // Connect answers true here too; the failed verification comes out at EndRequest at the
    // latest, whether or not BeginRequest succeeds.
    ASSERT_TRUE(untrustedStream.Connect("127.0.0.1", server.Port(), true));
    if (untrustedStream.BeginRequest("/", nullptr, 0, 2)) untrustedStream.Write(body, 2);
    EXPECT_EQ(untrustedStream.EndRequest(), HttpPostSession::kFailure);

    SetInternetCaFile(cert.c_str());
    HttpPostSession once(nullptr);
    ASSERT_TRUE(once.Open("127.0.0.1", "/", server.Port(), body, 2, true, nullptr));
    int n = once.ReadAvailable(buffer, sizeof buffer);
    // A result of -1 becomes an empty string; passed on as a length it would turn into a huge
    // size.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n > 0 ? n : 0), "secure:ok");
    HttpPostSession streamed(nullptr);
    ASSERT_TRUE(streamed.Connect("127.0.0.1", server.Port(), true));
    ASSERT_TRUE(streamed.BeginRequest("/", nullptr, 0, 2));
    ASSERT_TRUE(streamed.Write(body, 2));
    EXPECT_EQ(streamed.EndRequest(), HttpPostSession::kSuccess);
    // Only the trusted sessions reached the server.
    EXPECT_EQ(server.RequestCount(), 2u);
    // This setting lives outside the sessions and would otherwise carry over to later tests in the
    // same process, pointing at a file that is about to be deleted.
    SetInternetCaFile(nullptr);
    // Stopped before the folder with its certificate and key is removed.
    server.Stop();
    test::RemoveFolder(folder);
    test::RemoveFolder(other);
}

}  // namespace
}  // namespace tvx
