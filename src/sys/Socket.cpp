/*
 * Wraps one blocking IPv4 socket behind calls that check their arguments and restart when a signal
 * interrupts them. A stream goes through Connect, which opens the socket if needed, resolves the
 * host and connects; a datagram socket is made by the constructor and can be bound to loopback.
 * The atomic handle is what the methods share: -1 means closed, and Close swaps it out.
 */
#include "sys/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tvx {

namespace {

// The IPv4 address of a host; false when it has none.
bool LookUp(const char* host, uint32_t* address) {
    // These names skip the resolver. The match is exact, so "LOCALHOST" goes to getaddrinfo. The
    // result is in network byte order on each path.
    if (!host || !*host || std::strcmp(host, "localhost") == 0) {
        *address = htonl(INADDR_LOOPBACK);
        return true;
    }
    in_addr parsed;
    if (inet_pton(AF_INET, host, &parsed) == 1) {
        *address = parsed.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

Socket::Socket(int32_t type) : type_(type) { Open(); }

// Does nothing when a socket is already held. Connect calls it for streams only, so a stream can
// be used again after Close while a datagram record stays closed.
bool Socket::Open() {
    if (handle_ >= 0) return true;
    handle_ = socket(AF_INET, (type_ == kDatagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    return handle_ >= 0;
}

bool Socket::Connect(const char* host, int32_t port, bool keepDelay) {
    if (type_ == kStream && !Open()) return false;
    if (handle_ < 0 || port < 0 || port > 65535) return false;
    uint32_t address = 0;
    if (!LookUp(host, &address)) return false;
    // Kept only once the host has resolved; ConnectToAddress reads it here and in later direct
    // calls.
    port_ = port;
    if (!ConnectToAddress(address)) return false;
    if (!keepDelay) {
        int on = 1;
        setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return true;
}

bool Socket::ConnectToAddress(uint32_t address) {
    if (handle_ < 0 || port_ < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = address;
    int result;
    do {
        result = connect(handle_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Makes one successful send at most, so the result may be less than length and the caller sends
// the rest.
int32_t Socket::Send(const void* bytes, int32_t length) {
    if (handle_ < 0 || !bytes || length < 0) return -1;
    ssize_t n;
    do {
        n = send(handle_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int32_t>(n);
}

int32_t Socket::Receive(void* buffer, int32_t capacity) {
    if (handle_ < 0 || !buffer || capacity <= 0) return -1;
    ssize_t n;
    do {
        n = recv(handle_, buffer, static_cast<size_t>(capacity), 0);
    } while (n < 0 && errno == EINTR);
    // recv gives 0 when a stream's peer has closed; that becomes -1, so a result above 0 always
    // means data. An empty datagram also gives -1.
    return n > 0 ? static_cast<int32_t>(n) : -1;
}

// The address and port stay in network byte order, the form SendDatagram takes, so a reply can
// pass them on unchanged.
int32_t Socket::ReceiveFrom(void* buffer, int32_t capacity, uint32_t* address, uint16_t* port) {
    if (type_ != kDatagram || handle_ < 0 || !buffer || capacity <= 0) return -1;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n;
    do {
        n = recvfrom(handle_, buffer, static_cast<size_t>(capacity), 0, reinterpret_cast<sockaddr*>(&from), &length);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    if (address) *address = from.sin_addr.s_addr;
    if (port) *port = from.sin_port;
    return static_cast<int32_t>(n);
}

int32_t Socket::SendDatagram(const void* bytes, int32_t length, uint32_t address, uint16_t port, bool broadcast) {
    if (type_ != kDatagram || handle_ < 0 || !bytes || length < 0) return 0;
    int flag = broadcast ? 1 : 0;
    // Set on each send, so an earlier call's choice does not carry over. Without the option the
    // system refuses a broadcast address.
    if (setsockopt(handle_, SOL_SOCKET, SO_BROADCAST, &flag, sizeof flag) != 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = address;
    ssize_t n = sendto(handle_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
    return static_cast<int32_t>(n);
}

int32_t Socket::SendDatagramTo(const void* bytes, int32_t length, const char* dottedAddress, int32_t port,
                               bool broadcast) {
    in_addr parsed;
    if (!dottedAddress || inet_pton(AF_INET, dottedAddress, &parsed) != 1 || port < 0 || port > 65535) return 0;
    return SendDatagram(bytes, length, parsed.s_addr, htons(static_cast<uint16_t>(port)), broadcast);
}

int32_t Socket::BindLoopback(uint16_t port) {
    if (type_ != kDatagram || handle_ < 0) return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // getsockname overwrites the address with the real one, so a request for port 0 returns the
    // port the system picked.
    if (bind(handle_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(handle_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        return -1;
    }
    return ntohs(at.sin_port);
}

// Leaves the handle in place: the owner must still call Close to release the descriptor.
void Socket::Shutdown() {
    const int32_t handle = handle_.load();
    if (handle >= 0) shutdown(handle, SHUT_RDWR);
}

bool Socket::Close() {
    // The exchange gives the descriptor to one caller only, so two calls cannot close the same
    // number twice.
    const int32_t handle = handle_.exchange(-1);
    if (handle < 0) return true;
    int result = close(handle);
    return result == 0;
}

}  // namespace tvx
