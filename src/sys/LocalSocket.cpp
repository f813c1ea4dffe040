/*
 * Drives a non-blocking IPv4 socket: each operation first tries its system call and sleeps in Wait
 * only when the kernel would block, then tries again. The time-out is counted per wait, so a send
 * in several pieces can last longer than one time-out.
 */
#include "sys/LocalSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvx {

bool LocalSocket::Wait(short events, int timeoutMs) {
    pollfd p{fd_, events, 0};
    for (;;) {
        int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // Hang-up and error count as ready, so that the caller's next call on the socket reports
        // what happened.
        return n == 1 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

bool LocalSocket::Connect(uint16_t port, int timeoutMs) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        // A socket also turns writable when its connection fails; SO_ERROR tells the outcome. Port
        // closed, for instance: error is ECONNREFUSED.
        if (errno != EINPROGRESS || !Wait(POLLOUT, timeoutMs) ||
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            Close();
            return false;
        }
    }
    return true;
}

bool LocalSocket::SendAll(const uint8_t* data, size_t size, int timeoutMs) {
    while (fd_ >= 0 && size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; otherwise SIGPIPE could end the
        // process.
        ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!Wait(POLLOUT, timeoutMs)) return false;
        } else {
            return false;
        }
    }
    return fd_ >= 0;
}

int LocalSocket::ReadByte(uint8_t* out, int timeoutMs) {
    while (fd_ >= 0) {
        ssize_t n = recv(fd_, out, 1, 0);
        if (n == 1) return 1;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLIN, timeoutMs)) return -1;
    }
    return -1;
}

void LocalSocket::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace tvx
