// A loopback TCP server standing as the peer of a test or a benchmark: it listens on 127.0.0.1 at a port the
// system picks, takes one connection and serves it on its own thread with the function given, then closes
// it; the destructor stops listening and waits for the function to return (a function that waits for its
// owner must be told to stop before).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace tvx::testing {

// Serving functions of a peer standing as a web server that fails its client. Each reads what the client
// sends first (bounded in time), then: answers as a plain HTTP server answers bytes that are no request
// (a TLS greeting among them), or closes the connection without a word.
inline std::string ReadRequestHead(int fd) {
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 16)) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        head.append(chunk, size_t(n));
        // A TLS greeting is no text: a plain server answers what it has.
        if (static_cast<unsigned char>(head[0]) == 0x16) break;
    }
    return head;
}
inline void AnswerAsPlainHttp(int fd) {
    ReadRequestHead(fd);
    const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
}
inline void CloseWithoutAnswer(int fd) { ReadRequestHead(fd); }

class LoopbackPeer {
public:
    explicit LoopbackPeer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            serve_(fd);
            close(fd);
        });
    }
    ~LoopbackPeer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;
    int Port() const { return port_; }

private:
    std::function<void(int fd)> serve_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tvx::testing
