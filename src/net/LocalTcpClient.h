// Connections a movie opens to TCP services of the local machine, by key (the port): open, close, and a
// send that waits for a reply ended by a zero byte. The wait is bounded in time and the reply in length,
// so a silent or endless peer cannot hold the player's thread or its memory.
#pragma once
#include <cstdint>

#include "core/CharBuffer.h"
#include "sys/LocalSocket.h"

namespace tvx {

class LocalTcpClient {
public:
    static constexpr int kFirstPort = 1024;
    static constexpr int kLastPort = 65535;
    // Ports outside 1024..65535 are refused.
    bool Connect(int32_t port, int timeoutMs);
    // Sends the text with its zero byte and reads the reply up to a zero byte. False when sending or
    // reading fails, the peer stays silent past the time-out or the reply passes maxReply bytes; out then
    // holds what was read.
    bool SendAndReceive(const char* text, CharBuffer* out, int timeoutMs, int32_t maxReply);

private:
    LocalSocket socket_;
};

class LocalTcpConnections {
public:
    static constexpr int kDefaultTimeoutMs = 5000;
    static constexpr int32_t kDefaultMaxReply = 1 << 20;

    ~LocalTcpConnections();
    bool Open(int32_t key);
    bool Close(int32_t key);
    // A failed exchange closes the connection; out holds what was read before.
    void Send(int32_t key, const char* text, CharBuffer* out);
    int32_t Count() const { return count_; }
    // The connection of a key, or null.
    LocalTcpClient* Client(int32_t key) const {
        int32_t i = Find(key);
        return i >= 0 ? entries_[i].client : nullptr;
    }

    int timeoutMs = kDefaultTimeoutMs;
    int32_t maxReply = kDefaultMaxReply;

private:
    struct Entry {
        int32_t key;
        LocalTcpClient* client;
    };
    int32_t Find(int32_t key) const;
    Entry* entries_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

}  // namespace tvx
