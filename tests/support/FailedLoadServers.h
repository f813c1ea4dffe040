#pragma once
// Loopback servers that each fail a movie's load its own way, and the words the program tells for each:
// an https:// URL of a plain HTTP server, a server whose certificate nobody trusts (self-signed), a server
// that closes the connection without an answer, one that dies inside the movie's body, one whose redirects
// go round in a loop and one whose redirects go on past 20. Beside them, a server of a movie whose transfer
// fails once its first frame has come, and servers gone silent, which the program gives up on.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/HttpTestServer.h"
#include "support/LoopbackPeer.h"

namespace tvx::testing {

class FailedLoadServers {
public:
    struct Case {
        std::string url;
        std::string told;  // what the program says after "URL: "
        // The TLS library's reason, which ends the line after the library's own name ("" for none).
        std::string reason;
    };

    // The cut server serves `movie` at /cut.tvx and dies after its first `cutAfter` bytes.
    FailedLoadServers(std::vector<uint8_t> movie, size_t cutAfter)
        : movie_(std::move(movie)),
          cutAfter_(cutAfter),
          folder_(tvx::test::MakeTempFolder("tvx-failed-loads")),
          cut_([this](const tvx::test::HttpRecordedRequest& request) {
              // Two locations that send the client to each other.
              if (request.path == "/loop/a.tvx") return tvx::test::HttpReply::Redirect(302, "/loop/b.tvx");
              if (request.path == "/loop/b.tvx") return tvx::test::HttpReply::Redirect(302, "a.tvx");
              // A chain of locations, each sending the client to the next.
              if (request.path.rfind("/chain/", 0) == 0)
                  return tvx::test::HttpReply::Redirect(
                      302, std::to_string(std::stoi(request.path.substr(7)) + 1));
              tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(movie_.begin(), movie_.end()));
              reply.cutAfter = int64_t(cutAfter_);
              return reply;
          }),
          plain_(AnswerAsPlainHttp),
          plainAsked_(AnswerAsPlainHttp),
          silent_(CloseWithoutAnswer) {}
    ~FailedLoadServers() { tvx::test::RemoveFolder(folder_); }
    FailedLoadServers(const FailedLoadServers&) = delete;
    FailedLoadServers& operator=(const FailedLoadServers&) = delete;

    // Starts the servers and asks OpenSSL's own client for its reasons; false when any of it failed.
    bool Start() {
        std::string certificate, key;
        if (!tvx::test::MakeSelfSignedCertificate(folder_, &certificate, &key)) return false;
        tvx::test::HttpServerOptions secure;
        secure.certificateFile = certificate;
        secure.keyFile = key;
        untrusted_ = std::make_unique<tvx::test::HttpTestServer>(
            [](const tvx::test::HttpRecordedRequest&) { return tvx::test::HttpReply::WithStatus(404); }, secure);
        if (!cut_.Start() || !untrusted_->Start()) return false;
        const std::string plainReason = tvx::test::TlsClientFailure(plainAsked_.Port());
        const std::string certificateReason = tvx::test::TlsClientFailure(untrusted_->Port());
        if (plainReason.empty() || certificateReason.empty()) return false;
        cases_ = {
            {"https://127.0.0.1:" + std::to_string(plain_.Port()) + "/m.tvx", "the secure connection failed: ",
             plainReason},
            {untrusted_->Url("/m.tvx"),
             "the server's certificate could not be verified: " + certificateReason +
                 " (to trust it, set TVXPLAYER_CA_FILE to a file of the certificates to trust)",
             ""},
            {"http://127.0.0.1:" + std::to_string(silent_.Port()) + "/m.tvx",
             "the server closed the connection without an answer", ""},
            {cut_.Url("/cut.tvx"),
             "the connection ended after " + std::to_string(cutAfter_) + " of " + std::to_string(movie_.size()) +
                 " bytes",
             ""},
            {cut_.Url("/loop/a.tvx"), "the server redirects in a loop, back to " + cut_.Url("/loop/a.tvx"),
             ""},
            {cut_.Url("/chain/1"), "the server redirected more than 20 times", ""},
        };
        return true;
    }
    const std::vector<Case>& Cases() const { return cases_; }

private:
    const std::vector<uint8_t> movie_;
    const size_t cutAfter_;
    const std::string folder_;
    tvx::test::HttpTestServer cut_;
    std::unique_ptr<tvx::test::HttpTestServer> untrusted_;
    // The plain server asked for the URL, and another one that OpenSSL's client asks for its reason.
    LoopbackPeer plain_, plainAsked_, silent_;
    std::vector<Case> cases_;
};

// A server of a movie whose transfer fails once its first frame has come, each URL its own way: /whole.tvx
// sends all of it under a declared length of 10^12 bytes, /cut.tvx ends the connection after `cut` bytes,
// /short.tvx answers only those bytes, as a whole response. Each with what the program says is why the rest
// did not arrive ("" for the whole movie, of which it says nothing).
class LateFailureServer {
public:
    struct Case {
        std::string url;
        std::string told;
    };
    LateFailureServer(std::vector<uint8_t> movie, size_t cut)
        : movie_(std::move(movie)), cut_(cut), server_([this](const tvx::test::HttpRecordedRequest& request) {
              const size_t sent = request.path == "/short.tvx" ? cut_ : movie_.size();
              tvx::test::HttpReply reply =
                  tvx::test::HttpReply::Ok(std::string(movie_.begin(), movie_.begin() + long(sent)));
              if (request.path == "/whole.tvx") reply.announcedLength = 1000000000000;
              if (request.path == "/cut.tvx") reply.cutAfter = int64_t(cut_);
              return reply;
          }) {}
    bool Start() { return server_.Start(); }
    std::vector<Case> Cases() const {
        const std::string of = std::to_string(cut_) + " of " + std::to_string(movie_.size()) + " bytes";
        return {{server_.Url("/whole.tvx"), ""},
                {server_.Url("/cut.tvx"), "the connection ended after " + of},
                {server_.Url("/short.tvx"), "truncated movie: " + of}};
    }

private:
    const std::vector<uint8_t> movie_;
    const size_t cut_;
    tvx::test::HttpTestServer server_;
};

// Holds a connection, reading what comes and answering nothing, until the client closes it, the owner says
// stop, or a test server's time is up.
inline void HoldUntilClosed(int fd, const std::atomic<bool>& stop) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(tvx::test::kTestServerLimitSeconds);
    char chunk[4096];
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 20) < 0) return;
        if (wait.revents == 0) continue;
        if (recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) <= 0) return;
    }
}

// Web servers gone silent, each for one request: one takes the connection and the request and answers
// nothing; another sends the header block of a 200 answer of 612 bytes, and none of them. A load from either
// is given up on once the program's bound of silence has passed, in these words.
class SilentServers {
public:
    struct Case {
        std::string url;
        std::string told;  // after "URL: "
    };
    SilentServers()
        : nothing_([this](int fd) {
              ReadRequestHead(fd);
              HoldUntilClosed(fd, stop_);
          }),
          headers_([this](int fd) {
              ReadRequestHead(fd);
              const char head[] = "HTTP/1.1 200 OK\r\nContent-Length: 612\r\nConnection: close\r\n\r\n";
              send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
              HoldUntilClosed(fd, stop_);
          }) {}
    // The connections held go before the servers, whose client may outlive them.
    ~SilentServers() { stop_.store(true); }
    SilentServers(const SilentServers&) = delete;
    SilentServers& operator=(const SilentServers&) = delete;
    std::vector<Case> Cases(int seconds) const {
        const std::string told = "the server sent nothing for " + std::to_string(seconds) + " s";
        return {{"http://127.0.0.1:" + std::to_string(nothing_.Port()) + "/nothing.tvx", told},
                {"http://127.0.0.1:" + std::to_string(headers_.Port()) + "/headers.tvx", told}};
    }

private:
    std::atomic<bool> stop_{false};
    LoopbackPeer nothing_, headers_;
};

}  // namespace tvx::testing
