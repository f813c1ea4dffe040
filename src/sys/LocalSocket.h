// A stream socket to the local machine (127.0.0.1) whose every wait is bounded: connecting, sending and
// reading give up after a time-out instead of holding the caller's thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

class LocalSocket {
public:
    LocalSocket() = default;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;
    ~LocalSocket() { Close(); }

    bool Connect(uint16_t port, int timeoutMs);
    // All bytes or false (error, peer gone or time-out).
    bool SendAll(const uint8_t* data, size_t size, int timeoutMs);
    // 1 with a byte, 0 when the peer closed, -1 on error or when nothing came within the time-out.
    int ReadByte(uint8_t* out, int timeoutMs);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    bool Wait(short events, int timeoutMs);
    int fd_ = -1;
};

}  // namespace tvx
