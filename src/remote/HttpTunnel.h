// The HTTP tunnel of a network session: the chunk stream carried in POST requests. The server opens a
// session ("/open/1" answers an id and LF); the output thread posts its bytes to "/send/ID/N" and, when
// the server's poll interval says so, an empty "/idle/ID/N"; the input thread reads the replies, whose
// first byte (the poll byte) gives the next poll interval and whose rest is the server's stream.
//
// Contracts a caller relies on:
// - At most two requests are outstanding; requests are numbered in the order they are posted and their
//   replies are read in that order.
// - The session id the server gives is accepted only as letters, digits, "-", "_" and "." (up to 31):
//   anything else would change the request lines.
// - Abort, from any thread, wakes every wait of the tunnel (a request being posted or read, the open
//   request) at once; the waiting calls then fail. Close then says goodbye to the server in a bounded time.
// - Connections to the server are kept between requests when it allows them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tvx {

class HttpPostSession;

class HttpTunnel {
public:
    // Called on the input thread when the poll interval passed without a request outstanding: the
    // output thread should post "/idle".
    using IdleFunction = void (*)(void* context);
    static constexpr int32_t kMaxSessionId = 31;
    static constexpr int32_t kMaxOutstanding = 2;
    // The goodbye to the server ("/close") waits at most this long.
    static constexpr uint32_t kCloseLimitMs = 2000;

    HttpTunnel(IdleFunction idle, void* context);
    ~HttpTunnel();
    HttpTunnel(const HttpTunnel&) = delete;
    HttpTunnel& operator=(const HttpTunnel&) = delete;

    // The Content-Type value of every request (null for none); refused (false) when it holds CR or LF.
    bool SetContentType(const char* value);
    // Opens a tunnel session; false when the server gave no valid id.
    bool Open(const char* host, int32_t port, bool secure);
    // Posts "command/ID/N" (the command alone without a session); the bytes posted, or -1.
    int32_t Request(const char* command, const uint8_t* body, int32_t length);
    // The server's stream bytes (at most capacity); -1 when the tunnel ended, failed or was aborted.
    int32_t ReadResponse(uint8_t* buffer, int32_t capacity);
    // Ends the tunnel session: drops the outstanding requests and posts "/close" when a session is open.
    void Close();
    // Any thread: wakes and fails every wait.
    void Abort();

    bool HasSession();
    int32_t Outstanding();
    uint32_t PollIntervalMs() const { return pollInterval_.load(); }
    const char* SessionId() const { return sessionId_; }

private:
    HttpPostSession* TakeIdleSession();
    void KeepIdleSession(HttpPostSession* http);
    bool Aborted() const { return aborted_.load(std::memory_order_acquire); }

    IdleFunction idle_;
    void* idleContext_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<bool> aborted_{false};
    char* host_ = nullptr;
    int32_t port_ = 0;
    bool secure_ = false;
    char* contentType_ = nullptr;  // the whole header line, CR LF ended
    char sessionId_[kMaxSessionId + 1] = {};
    uint32_t counter_ = 0;
    // Requests posted whose replies are not read yet, oldest first; `reading_` is the one the input
    // thread is reading (out of the list, so that Close never frees it under the reader).
    std::deque<HttpPostSession*> outstanding_;
    HttpPostSession* reading_ = nullptr;
    bool firstByteRead_ = false;
    // Requests being posted (the open request among them), for Abort.
    std::deque<HttpPostSession*> posting_;
    // Finished requests whose connections may serve the next ones.
    std::deque<HttpPostSession*> idleSessions_;
    std::atomic<uint32_t> pollInterval_{0};
    uint32_t lastResponse_ = 0;
};

}  // namespace tvx
