/*
 * A single background thread runs a poll loop over the listening socket, an eventfd and the open
 * connections. Received bytes are cut at zero bytes, HandleMessage picks the reply, and Send
 * queues it for Flush, which keeps what the socket refuses until poll reports room. Calls from the
 * test do no socket work on connections: they leave an order under lock_ and write to the eventfd
 * to wake the loop. The lock is released during poll but held while a round is handled, so a
 * handler runs with it held and must not call methods that take it.
 */
#include "TcpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tvx::test {

namespace {

constexpr char kPolicyRequest[] = "<policy-file-request/>";

}  // namespace

// If a socket step fails, the constructor returns with port_ still 0 and no thread running; the
// destructor copes with that by testing each descriptor and joinable().
TcpTestServer::TcpTestServer(Handler handler, int limitSeconds)
    : handler_(std::move(handler)), limitSeconds_(limitSeconds) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // The port in the address is zero, so bind lets the system choose one, and getsockname then
    // overwrites the address with the port really taken.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return;
    port_ = ntohs(at.sin_port);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

TcpTestServer::~TcpTestServer() {
    // The flag is set before the wake-up, so the woken loop sees it at once instead of after its
    // poll timeout.
    stop_ = true;
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(wakeFd_, &one, sizeof one);
        (void)ignored;
    }
    // The thread must end before the descriptors are closed, since it polls and reads them; after
    // the join no lock is needed here.
    if (thread_.joinable()) thread_.join();
    for (Connection& c : connections_) close(c.fd);
    if (listener_ >= 0) close(listener_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void TcpTestServer::SetPolicy(std::string text, PolicyMode mode) {
    std::lock_guard<std::mutex> hold(lock_);
    policy_ = std::move(text);
    policyMode_ = mode;
}

// Returns before anything is sent. The loop empties the outbox before it accepts, so a client
// still waiting to be accepted in that round does not get these bytes.
void TcpTestServer::SendToAll(const std::string& bytes) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        outbox_.push_back(bytes);
    }
    // An eventfd adds up its writes, so several calls before the loop wakes cost one wake-up and
    // one read.
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

// Bytes queued by an earlier SendToAll get one sending attempt first, because the loop handles the
// outbox before this flag.
void TcpTestServer::CloseAll() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closeAll_ = true;
    }
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

int TcpTestServer::Accepted() {
    std::lock_guard<std::mutex> hold(lock_);
    return accepted_;
}

int TcpTestServer::PolicyRequests() {
    std::lock_guard<std::mutex> hold(lock_);
    return policyRequests_;
}

// Closed connections come first, in the order they closed, followed by the open ones in accept
// order.
std::vector<std::string> TcpTestServer::Received() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out = closedReceived_;
    for (const Connection& c : connections_) out.push_back(c.all);
    return out;
}

// The predicate runs without lock_, so it may call Accepted or Received. It is tried once more
// after the deadline, so a timeout of 0 still tests it once.
bool TcpTestServer::WaitFor(const std::function<bool()>& predicate, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return predicate();
}

// The caller holds lock_. Erasing moves later connections down one place, so the same index then
// names the next connection, and references into connections_ no longer hold.
void TcpTestServer::CloseConnection(size_t index) {
    close(connections_[index].fd);
    closedReceived_.push_back(connections_[index].all);
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
    changed_.notify_all();
}

void TcpTestServer::HandleMessage(Connection& c, const std::string& message) {
    if (message == kPolicyRequest) {
        ++policyRequests_;
        switch (policyMode_) {
            case PolicyMode::kAnswer: Send(c, policy_ + std::string(1, '\0')); break;
            case PolicyMode::kSilent: break;
            case PolicyMode::kEndless: c.endless = true; break;
            case PolicyMode::kNoZero:
                // Set before Send, because Send may write everything at once and Flush does the
                // shutdown in that same call. SHUT_WR ends only the sending side, so the client
                // sees the end after the policy text.
                c.shutAfter = SHUT_WR;
                Send(c, policy_);
                break;
        }
        return;
    }
    // The zero byte was removed when the message was cut, so the echo puts it back.
    TcpReply reply = handler_ ? handler_(message) : TcpReply{message + std::string(1, '\0'), false};
    if (reply.close) c.shutAfter = SHUT_RDWR;
    Send(c, reply.bytes);
}

void TcpTestServer::Send(Connection& c, const std::string& bytes) {
    c.outgoing += bytes;
    Flush(c);
}

// True also covers a full socket with bytes left over. If 4000 of 10000 bytes are taken, sent is
// 4000 and the next call goes on from there; replies added meanwhile queue behind them.
bool TcpTestServer::Flush(Connection& c) {
    while (c.sent < c.outgoing.size()) {
        const ssize_t n = send(c.fd, c.outgoing.data() + c.sent, c.outgoing.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket: the rest goes when the client reads.
        if (n < 0 && errno == EAGAIN) return true;
        break;
    }
    const bool whole = c.sent == c.outgoing.size();
    c.outgoing.clear();
    c.sent = 0;
    if (!whole) return false;
    // This is reached with nothing to send as well, so an empty reply that asks for a close still
    // shuts the socket.
    if (c.shutAfter >= 0) {
        shutdown(c.fd, c.shutAfter);
        c.shutAfter = -1;
    }
    return true;
}

void TcpTestServer::Run() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds_);
    std::vector<pollfd> fds;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        fds.clear();
        fds.push_back({listener_, POLLIN, 0});
        fds.push_back({wakeFd_, POLLIN, 0});
        bool endless = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (const Connection& c : connections_) {
                // POLLOUT is requested only when there is something to write; an idle socket is
                // nearly always writable and would make poll return at once, over and over.
                fds.push_back({c.fd, static_cast<short>(POLLIN | (c.endless || !c.outgoing.empty() ? POLLOUT : 0)), 0});
                endless = endless || c.endless;
            }
        }
        // The timeout also bounds how late stop_ or the deadline is noticed. No lock is needed
        // across the wait to keep fds matching, because only this thread changes connections_.
        if (poll(fds.data(), fds.size(), endless ? 5 : 50) < 0) continue;
        std::lock_guard<std::mutex> hold(lock_);
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t ignored = read(wakeFd_, &count, sizeof count);
            (void)ignored;
        }
        for (const std::string& bytes : outbox_)
            for (Connection& c : connections_) Send(c, bytes);
        outbox_.clear();
        if (closeAll_) {
            while (!connections_.empty()) CloseConnection(connections_.size() - 1);
            closeAll_ = false;
            // The polled entries now describe closed sockets, so the round ends here; a waiting
            // client is reported again by the next poll.
            continue;
        }
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                Connection c;
                c.fd = fd;
                connections_.push_back(std::move(c));
                ++accepted_;
                changed_.notify_all();
            }
        }
        // Connections polled are the first ones of the list (new ones wait for the next round).
        for (size_t i = 2, k = 0; i < fds.size() && k < connections_.size(); ++i) {
            // After a close, i moves on but k stays, since the next connection has slid into place
            // k. Closing the first of three leaves k at 0, now the second connection, matched with
            // the entry at i = 3.
            size_t index = k;
            Connection& c = connections_[index];
            if (c.fd != fds[i].fd) {
                ++k;
                continue;
            }
            if (!c.outgoing.empty() && (fds[i].revents & POLLOUT) && !Flush(c)) {
                CloseConnection(index);
                continue;
            }
            // Endless bytes wait until queued replies are out. A partly sent chunk needs no
            // bookkeeping, as its bytes are all the same.
            if (c.endless && c.outgoing.empty() && (fds[i].revents & POLLOUT)) {
                static const std::string chunk(4096, 'p');
                if (send(c.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
                    CloseConnection(index);
                    continue;
                }
            }
            // Hang-ups and errors also go through recv, whose result of 0 or an error closes the
            // connection, while data that came before the end is still read.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    CloseConnection(index);
                    continue;
                }
                for (ssize_t j = 0; j < n; ++j) {
                    c.all.push_back(buffer[j]);
                    if (buffer[j] != 0) {
                        c.pending.push_back(buffer[j]);
                        continue;
                    }
                    std::string message;
                    // pending outlives a single recv: "ab" followed by "c" and a zero byte gives
                    // "abc". The swap leaves it empty for the next message, and a lone zero byte
                    // gives an empty message.
                    message.swap(c.pending);
                    HandleMessage(c, message);
                }
            }
            ++k;
        }
    }
    // Past its limit nothing is served: a client that comes now is refused, and those connected see the end.
    std::lock_guard<std::mutex> hold(lock_);
    // The sockets are shut down but not closed: the destructor closes them after the join, and
    // connections_ stays filled for Received.
    shutdown(listener_, SHUT_RDWR);
    for (const Connection& c : connections_) shutdown(c.fd, SHUT_RDWR);
}

}  // namespace tvx::test
