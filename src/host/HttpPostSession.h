// A small blocking HTTP POST client for worker threads: the HTTP tunnel of server connections posts each
// batch as one request and reads the reply (the one-shot half), and the file upload streams a large body
// in pieces (the streamed half). Replies are judged by status class: 0 success (or no status), 1
// failure, 2 send again.
//
// Contracts a caller relies on:
// - A session is used by one thread at a time; Cancel may come from any thread, wakes a waiting call at
//   once and fails every later call (the owner frees the session once its thread has left it).
// - The one-shot POST is HTTP/1.1 with "Pragma: no-cache" and the caller's header lines; the streamed POST
//   is HTTP/1.0 with "Accept: text/*", asking for the connection to be kept. Nothing else is added but
//   Host, User-Agent ("Duskmarro Tavro") and Content-Length: no Expect line, no default Content-Type.
// - The connection is kept between requests while the server allows it (a one-shot session reopened for
//   the same server, or the next streamed request).
// - There is no credential dialog: 401 and 407 are failures. TLS is always verified.
// - A streamed request fails once the server has neither taken a byte nor sent one for the bound of the
//   network loads (InternetSilenceSeconds); the one-shot requests of a tunnel keep their own time limit.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "sys/HttpPostTransfer.h"

namespace tvx {

class HttpPostSession {
public:
    enum StatusClass : int32_t { kSuccess = 0, kFailure = 1, kSendAgain = 2 };

    // The guard a tunnel wraps its requests in: enters the section and marks it busy until Unlock (or
    // the end of the guard).
    class Lock {
    public:
        Lock(std::mutex* section, std::atomic<uint8_t>* busy);
        ~Lock() { Unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void Unlock();

    private:
        std::mutex* section_;
        std::atomic<uint8_t>* busy_;
    };

    explicit HttpPostSession(void* owner) : owner(owner) {}
    ~HttpPostSession() { Close(); }
    HttpPostSession(const HttpPostSession&) = delete;
    HttpPostSession& operator=(const HttpPostSession&) = delete;

    // One-shot: posts the body and waits for the reply's header block. False when no reply came, or it
    // asked for credentials. The reply's status is in `status`.
    bool Open(const char* host, const char* path, int32_t port, const uint8_t* body, int32_t length, bool secure,
              const char* headers);
    // Reply bytes: waits for the first, then answers what has arrived, at most capacity; -1 at the end
    // of the reply (or on failure).
    int32_t ReadAvailable(uint8_t* buffer, int32_t capacity);
    // Ends the current request but keeps the connection for the next Open to the same server.
    void EndReply();
    // Whether the reply ended broken (cut, refused, timed out) or was cancelled.
    bool ReplyFailed() const { return transfer_.Failed(); }
    // Later one-shot requests fail when they take longer than this (0: no limit).
    void SetTimeLimit(uint32_t milliseconds) { timeLimitMs_ = milliseconds; }

    // Streamed: the server of the requests (nothing is sent yet).
    bool Connect(const char* host, int32_t port, bool secure);
    // Starts a request of totalLength body bytes, sending the header lines given.
    bool BeginRequest(const char* path, const char* headers, int32_t headerLength, int64_t totalLength);
    // Sends body bytes; false when they could not be sent or the server already answered a failure.
    bool Write(const uint8_t* bytes, int32_t count);
    // Waits for the reply and answers its status class (1 when none came).
    int32_t EndRequest();

    // The status class of the reply at hand (0 without one).
    int32_t CheckStatus();
    // Closes the request and the connection.
    void Close();
    // Any thread: wakes and fails whatever waits; final.
    void Cancel() { transfer_.Cancel(); }
    bool Cancelled() const { return transfer_.Cancelled(); }
    // Connections opened so far (a kept connection is counted once).
    int64_t ConnectionsOpened() const { return transfer_.ConnectionsOpened(); }

    void* owner;
    // The last HTTP status read (0 before a reply).
    int32_t status = 0;

private:
    HttpPostTransfer transfer_;
    bool streamed_ = false;
    uint32_t timeLimitMs_ = 0;
};

}  // namespace tvx
