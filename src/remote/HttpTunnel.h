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

// One POST of the tunnel and its reply. The tunnel's own requests go over HTTP (HttpPostSession); tests
// and the fuzz target hand it scripted ones.
class TunnelRequest {
public:
    virtual ~TunnelRequest() = default;
    // Posts the body and waits for the reply's header block; true when it came with status 200.
    virtual bool Post(const char* host, const char* path, int32_t port, const uint8_t* body, int32_t length,
                      bool secure, const char* headers) = 0;
    // Reply bytes: waits for the first, then answers what has come (at most capacity); -1 at the end.
    virtual int32_t Read(uint8_t* buffer, int32_t capacity) = 0;
    // The reply ended broken (cut, refused, timed out) or was cancelled.
    virtual bool Failed() const = 0;
    // Ends the reply but keeps the connection for the next post.
    virtual void EndReply() = 0;
    // Any thread: wakes and fails whatever waits; final.
    virtual void Cancel() = 0;
    virtual bool Cancelled() const = 0;
    // Later posts fail when they take longer (0: no limit).
    virtual void SetTimeLimit(uint32_t milliseconds) = 0;
};

class HttpTunnel {
public:
    using RequestMaker = TunnelRequest* (*)(void* context);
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
    // Any thread: wakes and fails every wait; final.
    void Abort();
    // Any thread: fails the posts under way (an open that hangs), leaving the tunnel usable.
    void Interrupt();
    // Where the requests come from (before Open; null: HTTP), and the pause between looks for a reply
    // (20 ms unless a test drives time itself).
    void SetRequestMaker(RequestMaker maker, void* context);
    void SetStepMs(uint32_t ms) { stepMs_ = ms; }

    bool HasSession();
    int32_t Outstanding();
    uint32_t PollIntervalMs() const { return pollInterval_.load(); }
    const char* SessionId() const { return sessionId_; }

private:
    TunnelRequest* NewRequest();
    TunnelRequest* TakeIdleSession();
    void KeepIdleSession(TunnelRequest* http);
    void Forget(TunnelRequest* http);
    bool Aborted() const { return aborted_.load(std::memory_order_acquire); }

    RequestMaker maker_ = nullptr;
    void* makerContext_ = nullptr;
    uint32_t stepMs_ = 20;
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
    std::deque<TunnelRequest*> outstanding_;
    TunnelRequest* reading_ = nullptr;
    bool firstByteRead_ = false;
    // Requests being posted (the open request among them), for Abort.
    std::deque<TunnelRequest*> posting_;
    // Finished requests whose connections may serve the next ones.
    std::deque<TunnelRequest*> idleSessions_;
    std::atomic<uint32_t> pollInterval_{0};
    uint32_t lastResponse_ = 0;
};

}  // namespace tvx
