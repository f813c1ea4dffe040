/*
 * Carries a byte stream to a TCP backend inside HTTP POST requests. Handle splits the path, finds
 * the session's socket in sessions_, waits until the request's counter is due, writes the body
 * with WriteAll for a send, and answers with the poll byte and what Drain collects. The test's
 * settings, the records and the sessions share lock_, and changed_ wakes both WaitFor and requests
 * waiting for their turn.
 */
#include "support/TunnelTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace tvx::test {

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns a connected socket that the caller must close, or -1 with nothing left open. The connect
// itself blocks; only afterwards is the socket made non-blocking.
int ConnectBackend(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Drain relies on this: it reads until recv fails for lack of data, and on a blocking socket
    // that last recv would hang.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Gives up after about 5 seconds if the backend does not read. False may follow a partial write;
// an empty body succeeds at once.
bool WriteAll(int fd, const std::string& bytes) {
    size_t at = 0;
    int64_t deadline = NowMs() + 5000;
    while (at < bytes.size() && NowMs() < deadline) {
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 20);
            continue;
        }
        return false;
    }
    return at == bytes.size();
}

}  // namespace

TunnelTestServer::TunnelTestServer(int backendPort, HttpServerOptions options)
    : backendPort_(backendPort),
      http_([this](const HttpRecordedRequest& r) { return Handle(r); }, [&options] {
          options.keepAlive = true;
          return options;
      }()) {}

TunnelTestServer::~TunnelTestServer() { Stop(); }

bool TunnelTestServer::Start() { return http_.Start(); }

void TunnelTestServer::Stop() {
    // The HTTP server stops first, and without lock_ held, because Handle takes that lock and uses
    // the sockets closed below.
    http_.Stop();
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [id, s] : sessions_) {
        if (s.fd >= 0) close(s.fd);
    }
    // Clearing the map keeps a second Stop, such as the destructor's, from closing the same
    // descriptors again.
    sessions_.clear();
}

void TunnelTestServer::SetNextSessionId(std::string id) {
    std::lock_guard<std::mutex> hold(lock_);
    nextId_ = std::move(id);
    // A separate flag marks the id as set, so even an empty id can be given.
    haveNextId_ = true;
}

void TunnelTestServer::SetPollByte(uint8_t byte) {
    std::lock_guard<std::mutex> hold(lock_);
    pollByte_ = byte;
}

void TunnelTestServer::SendPollByteOnce(uint8_t byte) {
    std::lock_guard<std::mutex> hold(lock_);
    // onceByte_ is an int with -1 for none, which leaves all values from 0 to 255 usable. Replies
    // to an open and error replies do not use it up.
    onceByte_ = byte;
}

void TunnelTestServer::SetEndlessReplies(bool endless) {
    std::lock_guard<std::mutex> hold(lock_);
    endless_ = endless;
}

std::vector<TunnelRecord> TunnelTestServer::Records() {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
}

int TunnelTestServer::OpenSessions() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(sessions_.size());
}

// The predicate runs without lock_, so it may call Records or OpenSessions. A notification that
// comes between the test and the wait is missed, but costs at most about 10 ms.
bool TunnelTestServer::WaitFor(const std::function<bool()>& predicate, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(10));
    }
    return predicate();
}

std::string TunnelTestServer::Drain(int fd) {
    std::string out;
    char buffer[65536];
    // A short look for bytes the backend is about to send, then whatever is there.
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5);
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        // The limit of 1 MiB is tested after appending, so the result can exceed it by less than
        // one buffer; the rest stays in the socket for the next request.
        if (out.size() >= (1u << 20)) break;
    }
    return out;
}

HttpReply TunnelTestServer::Handle(const HttpRecordedRequest& request) {
    TunnelRecord record;
    record.path = request.path;
    record.contentType = request.Header("Content-Type");
    record.bodyBytes = request.body.size();
    record.announcedBytes = static_cast<size_t>(std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10));
    record.atMs = NowMs();
    // "/command/ID/N" or "/open/1".
    std::vector<std::string> parts;
    // For "/send/s1/3" the parts are "send", "s1" and "3". Because at may equal the size, a
    // trailing slash adds an empty part, which counts in the size checks below.
    for (size_t at = 1; at <= request.path.size();) {
        size_t end = request.path.find('/', at);
        if (end == std::string::npos) end = request.path.size();
        parts.push_back(request.path.substr(at, end - at));
        at = end + 1;
    }
    record.command = parts.empty() ? "" : parts[0];
    std::unique_lock<std::mutex> hold(lock_);
    // Must be called with lock_ held, since it reads and resets onceByte_. With a poll byte of 1
    // and a single 9 set, the next reply starts with 9 and the one after with 1.
    auto answer = [&](std::string body, bool keepEndless) {
        uint8_t poll = onceByte_ >= 0 ? static_cast<uint8_t>(onceByte_) : pollByte_;
        onceByte_ = -1;
        HttpReply reply = HttpReply::Ok(std::string(1, static_cast<char>(poll)) + body, "application/x-fcs");
        if (keepEndless && endless_) {
            reply.endless = true;
            reply.trickleBytes = 64;
            reply.trickleMs = 10;
        }
        return reply;
    };
    if (request.method != "POST") {
        records_.push_back(record);
        changed_.notify_all();
        return HttpReply::WithStatus(404);
    }
    if (record.command == "open" && parts.size() == 2 && parts[1] == "1") {
        records_.push_back(record);
        changed_.notify_all();
        // opened_ grows only for default ids: if the first open uses a given id, the second still
        // gets "s1".
        std::string id = haveNextId_ ? nextId_ : "s" + std::to_string(++opened_);
        haveNextId_ = false;
        // The lock is released while connecting so that other requests can go on. The id is
        // already chosen and the flag reset, so a second open cannot take the same given id.
        hold.unlock();
        int fd = ConnectBackend(backendPort_);
        hold.lock();
        if (fd < 0) return HttpReply::WithStatus(500);
        // A repeated id replaces its session: the old socket is closed first, and counting starts
        // again at 0.
        if (sessions_.count(id)) close(sessions_[id].fd);
        sessions_[id] = Session{fd, 0};
        return HttpReply::Ok(id + "\n", "text/plain");
    }
    if (parts.size() != 3) {
        records_.push_back(record);
        changed_.notify_all();
        return HttpReply::WithStatus(404);
    }
    record.session = parts[1];
    record.counter = std::atoi(parts[2].c_str());
    // A session's requests are taken in counter order, whichever connection brought them.
    int64_t deadline = NowMs() + 5000;
    // Counter 3 waits while 2 is expected; an equal or lower one passes at once. The session is
    // looked up anew each time, because the wait releases lock_ and a close may erase it. After 5
    // seconds the request is handled even if its turn has not come.
    while (sessions_.count(record.session) && sessions_[record.session].nextCounter < record.counter &&
           NowMs() < deadline) {
        changed_.wait_for(hold, std::chrono::milliseconds(10));
    }
    // The time is taken again so that the record shows when the request's turn came, not when it
    // arrived.
    record.atMs = NowMs();
    records_.push_back(record);
    changed_.notify_all();
    auto it = sessions_.find(record.session);
    if (it == sessions_.end()) return HttpReply::WithStatus(404);
    Session& s = it->second;
    // Waiting requests need lock_, which is held until this one returns, so a later body cannot
    // reach the backend before this one is written.
    s.nextCounter = record.counter + 1;
    int fd = s.fd;
    if (record.command == "close") {
        close(fd);
        sessions_.erase(it);
        // Backend bytes not yet drained are dropped with the socket, and false keeps this reply
        // finite even when endless replies are on.
        return answer("", false);
    }
    if (record.command == "send" && !WriteAll(fd, request.body)) return HttpReply::WithStatus(500);
    // An unknown command is refused only here, after it was recorded and its counter used up.
    if (record.command != "send" && record.command != "idle") return HttpReply::WithStatus(404);
    std::string bytes = Drain(fd);
    return answer(bytes, true);
}

}  // namespace tvx::test
