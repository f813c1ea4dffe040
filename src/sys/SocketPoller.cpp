/*
 * Watches non-blocking sockets from one background thread and turns readiness into posted
 * messages. Watch and Unwatch edit a list under a lock and wake the thread, which rebuilds its
 * poll set from that list on each round. When a socket is ready, Run clears the interest it
 * reports and posts the event with the owner's id, so the owner must call Watch again to hear
 * more. Host lookups run on threads of their own and post to the same queue.
 */
#include "sys/SocketPoller.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sys/PostedMessageQueue.h"

namespace tvx {

namespace {

// Atomic because lookup threads read it while SetResolver may replace it.
std::atomic<SocketPoller::Resolver> resolver{nullptr};

bool SystemResolve(const char* name, uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool ok = false;
    for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        *address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        ok = true;
    }
    freeaddrinfo(found);
    return ok;
}

}  // namespace

// The lock guards entries. The queue and wakeFd are set before the watcher thread starts and do
// not change afterwards, so they are read without it.
struct SocketPoller::State {
    struct Entry {
        int socket;
        int32_t id;
        uint32_t interest;
    };
    std::mutex lock;
    std::vector<Entry> entries;
    PostedMessageQueue* queue = nullptr;
    int wakeFd = -1;
};

// Only the first call's queue is used; later calls get the same watcher and their argument is
// ignored.
SocketPoller& SocketPoller::Get(PostedMessageQueue* queue) {
    // One watcher for the process; it is never destroyed, so the thread may outlive every owner.
    static SocketPoller* poller = [queue] {
        SocketPoller* p = new SocketPoller();
        p->state_ = new State();
        p->state_->queue = queue;
        p->state_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        std::thread([p] { p->Run(); }).detach();
        return p;
    }();
    return *poller;
}

int SocketPoller::CreateStreamSocket() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// The address is in network byte order, the port in host order. True does not mean connected: the
// outcome comes from watching the socket with kConnect.
bool SocketPoller::StartConnect(int s, uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
    return errno == EINPROGRESS || errno == EINTR;
}

int64_t SocketPoller::Send(int s, const uint8_t* data, size_t length) {
    ssize_t n = send(s, data, length, MSG_NOSIGNAL);
    if (n >= 0) return n;
    // 0 means try later, usually after a Watch with kWrite. A positive result may still be less
    // than length.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// The meaning of 0 differs from recv's: here it is "nothing yet", and a closed peer gives -1. The
// capacity must not be 0, since recv would then return 0 and look like a close.
int64_t SocketPoller::Receive(int s, uint8_t* buffer, size_t capacity) {
    ssize_t n = recv(s, buffer, capacity, 0);
    if (n > 0) return n;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
}

void SocketPoller::CloseSocket(int s) {
    if (s >= 0) close(s);
}

bool SocketPoller::ParseDottedAddress(const char* text, uint32_t* address) {
    in_addr a{};
    if (text == nullptr || inet_aton(text, &a) == 0) return false;
    // Only the four-part form: "10" or "1.2" are names here, as inet_addr's callers saw them.
    int dots = 0;
    for (const char* p = text; *p; ++p) dots += *p == '.';
    if (dots != 3) return false;
    *address = a.s_addr;
    return true;
}

bool SocketPoller::IsLocalNetworkAddress(uint32_t address) {
    uint32_t a = ntohl(address);
    return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 24) == 0 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 ||
           (a >> 16) == 0xA9FE;
}

// The eventfd adds up its writes, so several wakes before the thread reads become one. A write
// refused because the counter is full loses nothing, as the descriptor is readable already.
void SocketPoller::Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(state_->wakeFd, &one, sizeof one);
    (void)ignored;
}

// Keeps one entry per socket. The new interest replaces the old, so a caller still waiting to
// write must pass kWrite again when it re-arms kRead.
void SocketPoller::Watch(int s, int32_t id, uint32_t interest) {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        bool found = false;
        for (State::Entry& e : state_->entries) {
            if (e.socket != s) continue;
            e.id = id;
            e.interest = interest;
            found = true;
        }
        if (!found) state_->entries.push_back({s, id, interest});
    }
    // A poll under way still uses the old set; without this the change would wait for some other
    // event.
    Wake();
}

// Call it before CloseSocket. A closed descriptor left in the list with interest makes poll return
// at once on every round, and its number may be given to a new socket. Events already posted still
// arrive.
void SocketPoller::Unwatch(int s) {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        auto& v = state_->entries;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i].socket != s) continue;
            v[i] = v.back();
            v.pop_back();
            break;
        }
    }
    Wake();
}

void SocketPoller::LookUp(const char* name, int32_t id) {
    // Copied because the detached thread may run after the caller's text is gone.
    std::string host = name != nullptr ? name : "";
    PostedMessageQueue* queue = state_->queue;
    std::thread([host, id, queue] {
        uint32_t address = 0;
        Resolver r = resolver.load();
        bool ok = r != nullptr ? r(host.c_str(), &address) : SystemResolve(host.c_str(), &address);
        // Bit 32 lies above any IPv4 address, so a failure differs from a successful answer of
        // 0.0.0.0.
        uint64_t lParam = ok ? address : (uint64_t(1) << 32);
        queue->Post(PostedMessage{kHostLookupMessage, static_cast<uint64_t>(static_cast<uint32_t>(id)), lParam});
    }).detach();
}

void SocketPoller::SetResolver(Resolver r) { resolver.store(r); }

void SocketPoller::Run() {
    std::vector<pollfd> fds;
    std::vector<int32_t> ids;
    for (;;) {
        fds.clear();
        ids.clear();
        fds.push_back({state_->wakeFd, POLLIN, 0});
        ids.push_back(0);
        {
            std::lock_guard<std::mutex> hold(state_->lock);
            for (const State::Entry& e : state_->entries) {
                short events = 0;
                if (e.interest & kRead) events |= POLLIN;
                if (e.interest & (kWrite | kConnect)) events |= POLLOUT;
                // poll reports errors and hang-ups even when no events are asked for, so a
                // finished connection left in the set could make the loop spin.
                if (events == 0) continue;
                fds.push_back({e.socket, events, 0});
                ids.push_back(e.id);
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            // Resets the counter; otherwise the descriptor would stay readable and poll would
            // never wait again.
            ssize_t ignored = read(state_->wakeFd, &count, sizeof count);
            (void)ignored;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            short r = fds[i].revents;
            if (r == 0) continue;
            uint32_t event = 0;
            int32_t error = 0;
            {
                std::lock_guard<std::mutex> hold(state_->lock);
                // The entry may have gone or changed hands since the poll began: only its present owner hears.
                State::Entry* entry = nullptr;
                for (State::Entry& e : state_->entries)
                    if (e.socket == fds[i].fd && e.id == ids[i]) entry = &e;
                if (entry == nullptr) continue;
                if (entry->interest & kConnect) {
                    if (!(r & (POLLOUT | POLLERR | POLLHUP))) continue;
                    socklen_t length = sizeof error;
                    getsockopt(entry->socket, SOL_SOCKET, SO_ERROR, &error, &length);
                    // A hang-up without writability must not be posted as a success just because
                    // the system gave no error.
                    if (error == 0 && (r & (POLLERR | POLLHUP)) && !(r & POLLOUT)) error = ECONNREFUSED;
                    event = kConnect;
                    entry->interest = 0;
                } else if ((entry->interest & kRead) && (r & (POLLIN | POLLERR | POLLHUP))) {
                    // Errors and hang-ups are found by the reader, after the bytes before them.
                    event = kRead;
                    // Only this bit is cleared. If the socket is also writable, kWrite stays armed
                    // and is posted on a later round.
                    entry->interest &= ~kRead;
                } else if ((entry->interest & kWrite) && (r & (POLLOUT | POLLERR | POLLHUP))) {
                    event = kWrite;
                    entry->interest &= ~kWrite;
                }
            }
            if (event == 0) continue;
            // On Linux ECONNREFUSED is 111, so a refused connection gives 0x6F0010. The casts
            // through uint32_t keep a negative value from spreading into the upper half.
            uint64_t lParam = event | (static_cast<uint64_t>(static_cast<uint32_t>(error)) << 16);
            state_->queue->Post(PostedMessage{kSocketEventMessage, static_cast<uint64_t>(static_cast<uint32_t>(ids[i])), lParam});
        }
    }
}

}  // namespace tvx
