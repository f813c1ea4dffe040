// One HTTP or HTTPS connection that posts request bodies and reads replies on the calling thread, over
// libcurl. A request is begun, its body given in pieces, its reply's status and body read; the connection
// stays open for the next request when the server allows it (the transfer keeps its curl handles).
//
// Contracts a caller relies on:
// - Every wait happens in a curl multi handle: Cancel, from any thread, wakes it at once, and from then
//   on every operation fails without waiting. Cancel is final for the object.
// - Only the header lines given go out beside the ones HTTP needs (Host, User-Agent, Content-Length, and
//   the Accept, Pragma and Connection lines the request asks for): curl's own Accept, Expect and
//   form Content-Type lines are removed.
// - Redirects are not followed; the reply's status is the caller's to judge. TLS peers are always
//   verified (against the CA file of the internet requests when one is set); proxies come from the
//   environment, as curl reads them.
// - Reply bytes are buffered up to a bound: past it the transfer waits until the caller reads.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sys/ConnectionBytes.h"

namespace tvx {

class HttpPostTransfer {
public:
    struct Request {
        const char* path = "/";
        // Header lines separated by CR LF (the last may lack its end); null or empty for none.
        const char* headerText = nullptr;
        size_t headerLength = 0;
        int64_t bodyLength = 0;
        // HTTP/1.0 asking for the connection to be kept (Connection: Keep-Alive), else HTTP/1.1.
        bool http10 = false;
        // The Accept line's value, or null for none.
        const char* accept = nullptr;
        // Sends "Pragma: no-cache".
        bool noCache = false;
        // The whole request fails after this long (0: no limit).
        uint32_t timeLimitMs = 0;
        // The request fails once nothing has been received or sent for this long while it waits on the
        // connection (0: no limit): a server still taking the body or sending the reply is waited for.
        uint32_t silenceLimitMs = 0;
    };

    HttpPostTransfer();
    ~HttpPostTransfer();
    HttpPostTransfer(const HttpPostTransfer&) = delete;
    HttpPostTransfer& operator=(const HttpPostTransfer&) = delete;

    // The server of the next requests. A different server drops the kept connection. False when the
    // curl handles could not be made or the object was cancelled.
    bool SetServer(const char* host, int32_t port, bool secure);
    bool SameServer(const char* host, int32_t port, bool secure) const;

    // Starts a POST whose body follows through SendBody (a body of 0 bytes needs none). Returns once curl
    // asks for the body, or at once for an empty body; false when the transfer failed or was cancelled
    // before that.
    bool Begin(const Request& request);
    // Hands body bytes to the transfer and waits until they are taken; false when the transfer ended,
    // failed or was cancelled before taking them all.
    bool SendBody(const uint8_t* bytes, size_t count);
    // Waits for the reply's status line and header block; false when the transfer ended without one.
    bool WaitForReply();
    // Reply body bytes: waits for the first, then answers what is buffered (at most capacity); 0 at the
    // end of the body, -1 when the transfer failed or was cancelled.
    int32_t ReadBody(uint8_t* buffer, int32_t capacity);
    // Ends the current request. A short rest of the reply (a length announced up to 64 KB) is read so
    // that the connection can serve the next request; otherwise the connection is closed.
    void EndTransfer();
    // Closes the connection and frees the curl handles (SetServer makes them again).
    void Reset();

    // The reply's HTTP status (0 before one).
    int32_t Status() const { return status_; }
    bool InRequest() const { return active_; }
    // Whether the reply's header block has arrived.
    bool HasReply() const { return headersDone_; }
    // Whether the request ended in an error (cut, refused, timed out, silent) or was cancelled.
    bool Failed() const { return Cancelled() || (finished_ && result_ != 0); }
    // Connections the transfer has opened so far (a kept connection is not counted again).
    int64_t ConnectionsOpened() const { return connections_; }

    void Cancel();
    bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // How long a transfer waiting on its connection sleeps before it looks at the cancel flag again, when
    // nothing wakes it (1 s). Tests lengthen it to tell a cancel that wakes the wait from one that is seen
    // at the next look.
    static void SetIdleWaitMs(int ms);

private:
    // The result of a request given up for the server's silence (curl's own results are not negative).
    static constexpr int32_t kSilentResult = -2;
    static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
    static size_t OnWrite(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* text, size_t size, size_t count, void* self);
    enum class Until { kBodyWanted, kBodyTaken, kReply, kBodyBytes, kDone };
    // Runs the transfer until the condition holds (true), or until it ended, failed or was cancelled.
    bool Drive(Until until, uint32_t limitMs = 0);
    bool Holds(Until until) const;
    void Unpause();
    void Collect();
    bool MakeHandles();
    void FreeHandles();

    std::mutex lock_;  // guards multi_ against Cancel from another thread
    std::atomic<bool> cancelled_{false};
    void* multi_ = nullptr;
    void* easy_ = nullptr;
    void* headers_ = nullptr;
    char* base_ = nullptr;  // scheme://host:port
    char* host_ = nullptr;
    int32_t port_ = 0;
    bool secure_ = false;

    bool active_ = false;
    bool finished_ = false;
    int32_t result_ = 0;
    bool headersDone_ = false;
    int32_t status_ = 0;
    int64_t announcedLength_ = -1;
    int64_t connections_ = 0;
    bool discardBody_ = false;
    int64_t discarded_ = 0;
    uint32_t silenceLimitMs_ = 0;
    // When a byte last went either way (MillisecondClock), while Drive waits.
    uint32_t heardAt_ = 0;
    // Raw bytes from the server, lines curl has not yet read whole included.
    ConnectionBytes wire_;

    const uint8_t* pending_ = nullptr;
    size_t pendingCount_ = 0;
    bool bodyWanted_ = false;
    bool readPaused_ = false;
    bool writePaused_ = false;

    uint8_t* reply_ = nullptr;
    size_t replyCapacity_ = 0;
    size_t replyStart_ = 0;
    size_t replyEnd_ = 0;
};

}  // namespace tvx
