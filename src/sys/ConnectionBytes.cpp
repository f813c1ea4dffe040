#include "sys/ConnectionBytes.h"

#include "sys/CurlFunctions.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace tvx {

// The sockets of a watched transfer, opened and closed here so that each is known while it lives.
struct ConnectionSockets {
    static curl_socket_t Open(void* self, curlsocktype, curl_sockaddr* address) {
        const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        static_cast<ConnectionBytes*>(self)->sockets_.push_back(fd);
        return fd;
    }
    static int Close(void* self, curl_socket_t fd) {
        ConnectionBytes* bytes = static_cast<ConnectionBytes*>(self);
        for (size_t i = 0; i < bytes->sockets_.size(); ++i) {
            if (bytes->sockets_[i] != fd) continue;
            bytes->closed_ += Received(fd);
            bytes->sockets_.erase(bytes->sockets_.begin() + long(i));
            break;
        }
        return close(fd);
    }
    // The bytes the system received on the socket (0 for one it does not count, or a kernel too old to).
    static int64_t Received(int fd) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            return 0;
        return int64_t(info.tcpi_bytes_received);
    }
};

void ConnectionBytes::Watch(void* easyHandle) {
    CURL* easy = static_cast<CURL*>(easyHandle);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, ConnectionSockets::Open);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, ConnectionSockets::Close);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

int64_t ConnectionBytes::Total() const {
    int64_t total = closed_;
    for (const int fd : sockets_) total += ConnectionSockets::Received(fd);
    return total;
}

bool ConnectionBytes::Grew() {
    const int64_t total = Total();
    if (total == seen_) return false;
    seen_ = total;
    return true;
}

}  // namespace tvx
