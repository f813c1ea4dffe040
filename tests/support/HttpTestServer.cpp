/*
 * Runs a small HTTP or HTTPS server on the loopback address, so that tests can see what a client
 * sent and answer it with slow, cut, endless or wrongly measured replies. Start binds a port and
 * begins an accept thread, which gives each connection a thread of its own running Serve. Serve
 * reads a request, asks the handler for a reply, records the request and then sends the reply,
 * again and again while the connection is kept. The request list and the connection list are
 * shared under one mutex, while stop, release and the counters are atomics polled in short waits.
 * Helpers at the end make a certificate, try a TLS handshake and handle temporary folders.
 */
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tvx::test {

namespace {

// The steady clock keeps deadlines and delays right when the system's time is changed during a
// test.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A status not listed still gets a word, so the status line keeps its three parts: 418 is sent as
// "418 Status".
const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

// Gives the first value when a header was sent more than once, while count takes the number of all
// matches, so a test can catch duplicates. A missing header gives an empty string and a count of
// 0.
std::string HttpRecordedRequest::Header(const std::string& name, int* count) const {
    std::string value;
    int n = 0;
    for (const auto& [key, v] : headers) {
        if (!EqualNoCase(key, name)) continue;
        if (n++ == 0) value = v;
    }
    if (count) *count = n;
    return value;
}

// Goes by the count, since a header sent with an empty value gives the same string as a missing
// one.
bool HttpRecordedRequest::HasHeader(const std::string& name) const {
    int n = 0;
    Header(name, &n);
    return n > 0;
}

HttpReply HttpReply::Ok(std::string body, std::string contentType) {
    HttpReply reply;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", std::move(contentType));
    return reply;
}

// The reason serves as the body too: 404 gives "Not Found" and a newline.
HttpReply HttpReply::WithStatus(int status) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::string(Reason(status)) + "\n";
    return reply;
}

HttpReply HttpReply::Redirect(int status, std::string location) {
    HttpReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// One accepted connection: its socket, its TLS session when secure, and its thread.
struct HttpTestServer::Connection {
    int fd = -1;
    int number = 0;
    SSL* ssl = nullptr;
    std::thread thread;
    // Set by Serve as its last act; AcceptLoop then knows that joining the thread will not wait.
    std::atomic<bool> ended{false};

    // Bytes read, 0 at the end, -1 on error or when the server stops (polled in short waits).
    ssize_t Read(char* out, size_t n, const HttpTestServer* server) {
        // Waits at most 20 ms at a time, so that a stop or the deadline is noticed soon even when
        // the client sends nothing.
        for (;;) {
            if (server->Stopping()) return -1;
            // Bytes OpenSSL has already decrypted no longer show on the socket, so poll could wait
            // for them in vain.
            if (ssl && SSL_pending(ssl) > 0) break;
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, 20);
            if (r < 0) return -1;
            if (r > 0) break;
        }
        if (!ssl) return ::recv(fd, out, n, 0);
        int r = SSL_read(ssl, out, static_cast<int>(n));
        if (r > 0) return r;
        int e = SSL_get_error(ssl, r);
        // The socket was ready but held no whole TLS record, or the session has to write first: go
        // back to waiting.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return Read(out, n, server);
        return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    bool Write(const char* data, size_t n, const HttpTestServer* server) {
        // Sends all n bytes or fails; a partial send moves data and n on, and the rest is tried
        // after the next poll.
        while (n > 0) {
            if (server->Stopping()) return false;
            pollfd p{fd, POLLOUT, 0};
            int r = poll(&p, 1, 20);
            if (r < 0) return false;
            if (r == 0) continue;
            ssize_t w;
            if (ssl) {
                int k = SSL_write(ssl, data, static_cast<int>(n));
                if (k <= 0) {
                    int e = SSL_get_error(ssl, k);
                    // OpenSSL wants an interrupted write repeated with the same data and length,
                    // so both stay untouched here.
                    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
                    return false;
                }
                w = k;
            } else {
                w = ::send(fd, data, n, MSG_NOSIGNAL);
                if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (w <= 0) return false;
            }
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
};

HttpTestServer::HttpTestServer(Handler handler, HttpServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {}

HttpTestServer::~HttpTestServer() { Stop(); }

// True after Stop or once the time limit set by Start has passed. Each waiting loop asks this, so
// a hung client cannot keep a test running past the limit.
bool HttpTestServer::Stopping() const { return stop_.load() || NowMs() > deadlineMs_; }

bool HttpTestServer::Start() {
    // Plain sends pass MSG_NOSIGNAL, but OpenSSL writes to the socket itself, and a client gone by
    // then would end the whole test process. The setting holds for the process, not just for this
    // server.
    signal(SIGPIPE, SIG_IGN);
    // Set before any thread starts, since Stopping reads it without a lock.
    deadlineMs_ = NowMs() + static_cast<int64_t>(options_.limitSeconds) * 1000;
    // A certificate file makes this an HTTPS server; without one tls_ stays null and Serve skips
    // the handshake.
    if (!options_.certificateFile.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, options_.certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (ctx) SSL_CTX_free(ctx);
            return false;
        }
        tls_ = ctx;
    }
    int family = options_.ipv6 ? AF_INET6 : AF_INET;
    listenFd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port is left at zero, so the system picks a free one and tests running side by side do
    // not collide; getsockname below reads back which it was.
    sockaddr_storage address{};
    socklen_t length;
    if (options_.ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        length = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a4;
    }
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listenFd_, 256) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

// The order matters: the accept thread ends first, so no connection is added after the list is
// taken. Must not be called from the handler, which runs on one of the threads joined here. A
// second call, as from the destructor, finds nothing left to join or free.
void HttpTestServer::Stop() {
    stop_.store(true);
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<Connection*> connections;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The list is taken out under the lock but joined outside it, since a Serve thread may
        // still need the lock to record its request.
        connections.swap(connections_);
    }
    for (Connection* c : connections) {
        if (c->thread.joinable()) c->thread.join();
        delete c;
    }
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    // Freed after the joins, because the connection threads make their sessions from this context.
    if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
    tls_ = nullptr;
}

// Meaningful after Start, which sets the port and the TLS context that decides the scheme. An IPv6
// address needs brackets to keep its colons apart from the port's.
std::string HttpTestServer::Url(const std::string& path) const {
    std::string host = options_.ipv6 ? "[::1]" : "127.0.0.1";
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + path;
}

// Returns a copy, so the caller can go through it while connections add more.
std::vector<HttpRecordedRequest> HttpTestServer::Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

size_t HttpTestServer::RequestCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_.size();
}

// Returns at once if enough requests are already recorded, and false if the time runs out first. A
// request is recorded before its reply is sent, so the client may still be waiting for its answer
// when this returns.
bool HttpTestServer::WaitForRequests(size_t count, int milliseconds) {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                             [&] { return requests_.size() >= count; });
}

void HttpTestServer::AcceptLoop() {
    while (!Stopping()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        // Without this the small writes of a slow or trickled reply could be held back and merged
        // by the system.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Connection* c = new Connection();
        c->fd = fd;
        // Recorded with each request, so a test can tell which requests shared a connection.
        c->number = ++accepted_;
        std::lock_guard<std::mutex> guard(lock_);
        // Threads of ended connections are joined as new ones come, so that a busy test keeps few.
        for (size_t i = 0; i < connections_.size();) {
            if (connections_[i]->ended.load()) {
                // Joined while holding the lock, which works because a thread that has set ended
                // takes the lock no more.
                connections_[i]->thread.join();
                delete connections_[i];
                connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        connections_.push_back(c);
        c->thread = std::thread([this, c] { Serve(c); });
    }
    // Past its limit nothing is served: a client that comes now is refused rather than left waiting.
    shutdown(listenFd_, SHUT_RDWR);
}

// Runs on the connection's own thread until the client closes, a reply rules out reuse, or the
// server stops. It closes the socket itself, while the Connection object is deleted by whoever
// joins the thread.
void HttpTestServer::Serve(Connection* c) {
    if (tls_) {
        c->ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        SSL_set_fd(c->ssl, c->fd);
        // The handshake runs on the blocking socket, bounded by a receive timeout.
        timeval timeout{5, 0};
        setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (SSL_accept(c->ssl) != 1) {
            SSL_free(c->ssl);
            c->ssl = nullptr;
            close(c->fd);
            c->ended.store(true);
            return;
        }
    }
    // From here Read and Write poll before each call; a blocking socket could hold the thread
    // where it cannot see a stop.
    fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK);
    // Bytes received but not yet used. It lives across requests, as one read may bring the end of
    // one request and the start of the next.
    std::string data;
    char chunk[16384];
    bool again = true;
    while (again) {
        again = false;
        size_t headEnd = data.find("\r\n\r\n");
        while (headEnd == std::string::npos) {
            ssize_t n = c->Read(chunk, sizeof chunk, this);
            if (n <= 0) break;
            data.append(chunk, static_cast<size_t>(n));
            headEnd = data.find("\r\n\r\n");
            // More than 1 MiB without the blank line that ends the headers is given up, and the
            // connection closes.
            if (data.size() > (1u << 20)) break;
        }
        if (headEnd == std::string::npos) break;
        HttpRecordedRequest request;
        request.connection = c->number;
        std::string head = data.substr(0, headEnd);
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // Splits at the first and the last space, so a target that wrongly holds spaces is
        // recorded whole: "GET /a b HTTP/1.1" gives the target "/a b".
        size_t s1 = first.find(' '), s2 = first.rfind(' ');
        if (s1 != std::string::npos && s2 != std::string::npos && s2 > s1) {
            request.method = first.substr(0, s1);
            request.target = first.substr(s1 + 1, s2 - s1 - 1);
            request.version = first.substr(s2 + 1);
        }
        size_t q = request.target.find('?');
        request.path = request.target.substr(0, q);
        if (q != std::string::npos) request.query = request.target.substr(q + 1);
        size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (at < head.size()) {
            size_t end = head.find("\r\n", at);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(at, end - at);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') ++v;
                // Names keep the case they were sent in and repeats stay in order, so tests see
                // what the client really wrote; Header ignores case when it looks one up.
                request.headers.emplace_back(line.substr(0, colon), line.substr(v));
            }
            at = end + 2;
        }
        std::string body = data.substr(headEnd + 4);
        // Without a Content-Length the lookup gives an empty string, which converts to 0: no body
        // is awaited.
        size_t wanted = static_cast<size_t>(std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10));
        bool abandon = false;
        size_t discarded = 0;
        const int64_t stallAt = options_.stallBodyAfter;
        // A negative stall point means no stall, so it counts as done from the start.
        bool stallDone = stallAt < 0;
        while (body.size() < wanted) {
            if (!stallDone && static_cast<int64_t>(body.size() + discarded) >= stallAt) {
                stallDone = true;
                if (options_.closeAtStall) {
                    abandon = true;
                    break;
                }
                stalled_.fetch_add(1);
                // Nothing is read while held; the client's close is seen without reading.
                while (!released_.load() && !Stopping()) {
                    pollfd p{c->fd, POLLRDHUP, 0};
                    if (poll(&p, 1, 10) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                        stallClosed_.fetch_add(1);
                        abandon = true;
                        break;
                    }
                }
                if (abandon || Stopping()) break;
            }
            size_t room = sizeof chunk;
            // Reads are cut short to stop at the stall point: with stallAt 100000 and 98304 bytes
            // in, the next read takes at most 1696. The check above has already handled a count at
            // or past the point, so the subtraction cannot wrap.
            const size_t toStall = stallDone ? room : static_cast<size_t>(stallAt) - (body.size() + discarded);
            if (toStall < room) room = toStall;
            ssize_t n = c->Read(chunk, room, this);
            if (n <= 0) break;
            if (options_.discardBodies) {
                // Counted, not kept: the client waits for the reply before its next request.
                discarded += static_cast<size_t>(n);
                // The loop's own condition looks at body alone, which does not grow while bytes
                // are discarded, so the end is checked here.
                if (body.size() + discarded >= wanted) break;
                continue;
            }
            body.append(chunk, static_cast<size_t>(n));
        }
        if (abandon) {
            // A request given up at the stall is recorded with what had arrived, but the handler
            // is not called and no reply is sent.
            request.body = body;
            request.bodyBytes = static_cast<int64_t>(body.size() + discarded);
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
            arrived_.notify_all();
            break;
        }
        const size_t received = body.size() + discarded;
        // False when the client closed early or the server is stopping; the handler still sees the
        // partial request, but the connection is not kept.
        bool whole = received >= wanted;
        request.bodyBytes = static_cast<int64_t>(std::min(received, wanted));
        // A body only counted is not kept, nor anything read past it.
        request.body = discarded > 0 ? std::string() : body.substr(0, wanted);
        // What follows the body belongs to the next request on this connection.
        data = whole && discarded == 0 ? body.substr(wanted) : std::string();
        std::string connectionLine = request.Header("Connection");
        // HTTP/1.1 keeps a connection unless told to close it; other versions close unless asked
        // to keep it.
        bool keep = options_.keepAlive && whole &&
                    (request.version == "HTTP/1.1" ? !EqualNoCase(connectionLine, "close")
                                                   : EqualNoCase(connectionLine, "keep-alive"));
        HttpReply reply = handler_ ? handler_(request) : HttpReply::WithStatus(404);
        // After these replies the client cannot tell from the length where the body ends, or gets
        // less than was promised, so the connection cannot carry another.
        if (reply.endless || !reply.sendLength || reply.cutAfter >= 0 || reply.announcedLength >= 0) keep = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
        }
        arrived_.notify_all();
        // Waited out in short sleeps, so that a stop cuts the delay off.
        int64_t wakeAt = NowMs() + reply.delayMs;
        while (reply.delayMs > 0 && NowMs() < wakeAt && !Stopping()) usleep(5000);
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        if (reply.sendLength && (!reply.endless || reply.announcedLength >= 0)) {
            // An announced length replaces the true one, so a reply can promise more or less than
            // it sends.
            int64_t length = reply.announcedLength >= 0 ? reply.announcedLength : static_cast<int64_t>(reply.body.size());
            out += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        // The first slowStatusBytes of the status line and headers go out one by one with a pause
        // after each, the rest in one go.
        const size_t slow = std::min(reply.slowStatusBytes, out.size());
        bool ok = !Stopping();
        for (size_t at = 0; ok && at < slow; ++at) {
            ok = c->Write(out.data() + at, 1, this);
            const int64_t until = NowMs() + reply.slowStatusMs;
            while (ok && NowMs() < until && !Stopping()) usleep(2000);
        }
        ok = ok && !Stopping() && c->Write(out.data() + slow, out.size() - slow, this);
        int64_t sentBody = 0;
        size_t piece = reply.trickleBytes ? reply.trickleBytes : 65536;
        // An endless reply repeats its body until a write fails or the server stops. An empty body
        // ends at once, as repeating it would spin without sending.
        do {
            for (size_t at = 0; ok && at < reply.body.size(); at += piece) {
                size_t n = std::min(piece, reply.body.size() - at);
                // Sends up to the cut and then clears ok, which ends the reply and the connection.
                // With cutAfter 100000 and pieces of 65536, the second piece is cut to 34464
                // bytes.
                if (reply.cutAfter >= 0 && sentBody + static_cast<int64_t>(n) > reply.cutAfter) {
                    n = static_cast<size_t>(reply.cutAfter - sentBody);
                    ok = c->Write(reply.body.data() + at, n, this) && false;
                    break;
                }
                ok = c->Write(reply.body.data() + at, n, this);
                sentBody += static_cast<int64_t>(n);
                // True just for the piece that reaches the mark, so the reply is held once. The
                // whole piece has gone out by then: with holdAfter 70000 and pieces of 65536,
                // 131072 bytes are sent before the hold.
                if (ok && reply.holdAfter >= 0 && sentBody >= reply.holdAfter && sentBody - int64_t(n) < reply.holdAfter)
                    while (!released_.load() && !Stopping()) usleep(2000);
                if (ok && reply.trickleMs > 0) {
                    int64_t until = NowMs() + reply.trickleMs;
                    while (NowMs() < until && !Stopping()) usleep(2000);
                }
            }
        } while (ok && reply.endless && !reply.body.empty() && !Stopping());
        again = ok && keep && !Stopping();
    }
    if (c->ssl) {
        // Sends TLS's own closing message, so that the client can tell an end from a broken
        // connection.
        SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
        c->ssl = nullptr;
    }
    shutdown(c->fd, SHUT_RDWR);
    close(c->fd);
    finished_.fetch_add(1);
    // Must stay last: AcceptLoop joins an ended thread while holding the lock, so a step after
    // this that took the lock would hang both.
    c->ended.store(true);
}

// Needs the openssl command; false if it is missing or fails. The alternative names cover both
// addresses Url gives, and the key is written without a passphrase so that Start can load it
// unattended. The paths are set even on failure.
bool MakeSelfSignedCertificate(const std::string& folder, std::string* certificateFile, std::string* keyFile) {
    *certificateFile = folder + "/server.crt";
    *keyFile = folder + "/server.key";
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                          "-addext subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost -keyout '" +
                          *keyFile + "' -out '" + *certificateFile + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Tries a handshake with the server on this port, trusting OpenSSL's default certificate
// locations, and returns why it failed, or an empty string if it succeeded.
std::string TlsClientFailure(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no socket";
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    // Bounded: a server that never answers fails the handshake.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return "no connection";
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // The error queue belongs to the thread and gives its oldest entry first, so one left by
    // earlier work would be reported as this failure.
    ERR_clear_error();
    std::string why;
    if (SSL_connect(ssl) != 1) {
        const long verified = SSL_get_verify_result(ssl);
        // A rejected certificate has a clearer reason here than in the error queue, which serves
        // for the other failures.
        if (verified != X509_V_OK) {
            why = X509_verify_cert_error_string(verified);
        } else {
            char text[256] = {};
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            why = text;
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    return why;
}

std::string MakeTempFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) return {};
    return std::string(buffer.data());
}

void RemoveFolder(const std::string& folder) {
    std::error_code error;
    // An empty name, which MakeTempFolder gives on failure, is skipped. The error is taken but
    // ignored, so failed cleaning up does not throw in a test.
    if (!folder.empty()) std::filesystem::remove_all(folder, error);
}

}  // namespace tvx::test
