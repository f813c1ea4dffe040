/*
 * Carries a byte stream both ways over numbered POST requests, with posting and reading meant for
 * different threads. A request moves from posting_ to outstanding_ once its reply header has come,
 * then to reading_ while ReadResponse takes the body, and finally to idleSessions_ or deletion.
 * These lists, the session id and the counter change under lock_, whereas posts and reads run
 * outside it so that Abort can get in and cancel them. Open must succeed before ReadResponse
 * delivers anything.
 */
#include "remote/HttpTunnel.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "host/HttpPostSession.h"
#include "sys/SystemClock.h"

namespace tvx {

namespace {

// Idle connections kept for later requests.
constexpr size_t kKeptSessions = 2;

bool IsIdCharacter(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// The tunnel's requests over HTTP.
class HttpTunnelRequest final : public TunnelRequest {
public:
    explicit HttpTunnelRequest(void* owner) : http_(owner) {}
    bool Post(const char* host, const char* path, int32_t port, const uint8_t* body, int32_t length, bool secure,
              const char* headers) override {
        return http_.Open(host, path, port, body, length, secure, headers) && http_.status == 200;
    }
    int32_t Read(uint8_t* buffer, int32_t capacity) override { return http_.ReadAvailable(buffer, capacity); }
    bool Failed() const override { return http_.ReplyFailed(); }
    void EndReply() override { http_.EndReply(); }
    void Cancel() override { http_.Cancel(); }
    bool Cancelled() const override { return http_.Cancelled(); }
    void SetTimeLimit(uint32_t milliseconds) override { http_.SetTimeLimit(milliseconds); }

private:
    HttpPostSession http_;
};

}  // namespace

HttpTunnel::HttpTunnel(IdleFunction idle, void* context) : idle_(idle), idleContext_(context) {}

// Requests in posting_ are not freed here, as they belong to Open or Request calls still running.
// Nothing waits for such calls, so the threads using the tunnel must have left it first.
HttpTunnel::~HttpTunnel() {
    Abort();
    for (TunnelRequest* h : outstanding_) delete h;
    for (TunnelRequest* h : idleSessions_) delete h;
    delete reading_;
    FreeMemory(host_);
    FreeMemory(contentType_);
}

bool HttpTunnel::SetContentType(const char* value) {
    FreeMemory(contentType_);
    contentType_ = nullptr;
    if (!value) return true;
    if (std::strchr(value, '\r') || std::strchr(value, '\n')) return false;
    // The fixed text takes 14 characters, CR LF two and the final zero one: 17, within the 20
    // added.
    size_t n = std::strlen(value) + 20;
    contentType_ = static_cast<char*>(AllocateMemory(n));
    if (!contentType_) return false;
    std::snprintf(contentType_, n, "Content-Type: %s\r\n", value);
    return true;
}

bool HttpTunnel::HasSession() {
    std::lock_guard<std::mutex> hold(lock_);
    return sessionId_[0] != 0;
}

int32_t HttpTunnel::Outstanding() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int32_t>(outstanding_.size()) + (reading_ ? 1 : 0);
}

void HttpTunnel::Abort() {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under lock_, so that a waiting call cannot test the flag too early and then sleep
    // through the notify. Nothing sets it back: a later Open fails.
    aborted_.store(true, std::memory_order_release);
    for (TunnelRequest* h : posting_) h->Cancel();
    for (TunnelRequest* h : outstanding_) h->Cancel();
    if (reading_) reading_->Cancel();
    changed_.notify_all();
}

void HttpTunnel::Interrupt() {
    std::lock_guard<std::mutex> hold(lock_);
    for (TunnelRequest* h : posting_) h->Cancel();
    changed_.notify_all();
}

void HttpTunnel::SetRequestMaker(RequestMaker maker, void* context) {
    std::lock_guard<std::mutex> hold(lock_);
    maker_ = maker;
    makerContext_ = context;
}

// TakeIdleSession calls this with lock_ held, so a maker must not call back into a method that
// takes the lock. What it returns becomes the tunnel's to delete.
TunnelRequest* HttpTunnel::NewRequest() {
    return maker_ ? maker_(makerContext_) : new HttpTunnelRequest(this);
}

TunnelRequest* HttpTunnel::TakeIdleSession() {
    std::lock_guard<std::mutex> hold(lock_);
    TunnelRequest* h = nullptr;
    if (!idleSessions_.empty()) {
        h = idleSessions_.front();
        idleSessions_.pop_front();
    } else {
        h = NewRequest();
    }
    if (h) posting_.push_back(h);
    return h;
}

// Under lock_: the request is no longer being posted.
void HttpTunnel::Forget(TunnelRequest* http) {
    for (auto it = posting_.begin(); it != posting_.end(); ++it) {
        if (*it == http) {
            posting_.erase(it);
            return;
        }
    }
}

void HttpTunnel::KeepIdleSession(TunnelRequest* http) {
    http->EndReply();
    std::lock_guard<std::mutex> hold(lock_);
    // A cancelled request stays cancelled and would fail the next post, so it is not kept. With
    // two already idle, a third is dropped as well.
    if (!http->Cancelled() && !http->Failed() && idleSessions_.size() < kKeptSessions) {
        idleSessions_.push_back(http);
    } else {
        delete http;
    }
}

bool HttpTunnel::Open(const char* host, int32_t port, bool secure) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        sessionId_[0] = 0;
        counter_ = 0;
        FreeMemory(host_);
        host_ = DuplicateString(host ? host : "");
        port_ = port;
        secure_ = secure;
        // At 0 the first idle request is due at once; the first poll byte then sets the real
        // interval.
        pollInterval_ = 0;
        if (!host_ || Aborted()) return false;
    }
    TunnelRequest* http = TakeIdleSession();
    if (!http) return false;
    const uint8_t zero = 0;
    bool ok = http->Post(host_, "/open/1", port_, &zero, 1, secure_, contentType_);
    // The id runs to the first LF: at most 31 characters and a CR, however the bytes are cut.
    char id[kMaxSessionId + 2] = {};
    int32_t have = 0;
    bool ended = false;
    while (ok && !ended) {
        uint8_t piece[kMaxSessionId + 2];
        // The size shrinks with what is already held but never reaches zero: have is at most 32,
        // which still leaves one byte to find the LF.
        const int32_t n = http->Read(piece, static_cast<int32_t>(sizeof piece) - have);
        if (n <= 0) break;
        for (int32_t i = 0; i < n && !ended && ok; ++i) {
            if (piece[i] == '\n') {
                ended = true;
            } else if (have < kMaxSessionId + 1) {
                id[have++] = static_cast<char>(piece[i]);
            } else {
                ok = false;
            }
        }
    }
    // A CR before the LF is the line's end, not part of the id.
    if (have > 0 && id[have - 1] == '\r') id[--have] = 0;
    // With a CR, an id of 31 characters fills 32 places and is cut back to 31; 32 characters
    // without a CR fail here.
    ok = ok && ended && have > 0 && have <= kMaxSessionId;
    for (int32_t i = 0; ok && i < have; ++i) ok = IsIdCharacter(static_cast<uint8_t>(id[i]));
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Taken off posting_ before KeepIdleSession may delete it; otherwise Abort could cancel a
        // freed request.
        Forget(http);
        if (ok && !Aborted()) {
            std::memcpy(sessionId_, id, static_cast<size_t>(have));
            sessionId_[have] = 0;
            lastResponse_ = MillisecondClock();
        } else {
            ok = false;
        }
    }
    KeepIdleSession(http);
    return ok;
}

int32_t HttpTunnel::Request(const char* command, const uint8_t* body, int32_t length) {
    char path[96];
    {
        std::unique_lock<std::mutex> hold(lock_);
        // The reply being read counts too: with one in reading_ and one queued, the next post
        // waits until ReadResponse has finished the first. A request still being posted is not
        // counted, so the limit relies on one thread posting at a time.
        while (!Aborted() && outstanding_.size() + (reading_ ? 1 : 0) >= kMaxOutstanding) {
            changed_.wait_for(hold, std::chrono::milliseconds(stepMs_));
        }
        if (Aborted() || !host_) return -1;
        if (sessionId_[0]) {
            // One counter serves all commands: after "/send/ID/0" an idle request is "/idle/ID/1".
            // The number is used up even when the post then fails.
            std::snprintf(path, sizeof path, "%s/%s/%u", command, sessionId_, counter_++);
        } else {
            std::snprintf(path, sizeof path, "%s", command);
        }
    }
    TunnelRequest* http = TakeIdleSession();
    if (!http) return -1;
    const bool ok = http->Post(host_, path, port_, body, length, secure_, contentType_);
    std::lock_guard<std::mutex> hold(lock_);
    Forget(http);
    if (!ok || Aborted()) {
        delete http;
        return -1;
    }
    outstanding_.push_back(http);
    changed_.notify_all();
    return length;
}

// Works through the oldest reply: first its poll byte, then stream bytes, returning as soon as
// some have come. Without a reply it keeps looping, asking for an idle request when one is due,
// until a reply arrives or the tunnel ends.
int32_t HttpTunnel::ReadResponse(uint8_t* buffer, int32_t capacity) {
    for (;;) {
        TunnelRequest* http = nullptr;
        bool first = false;
        bool wantIdle = false;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (!sessionId_[0] || Aborted()) return -1;
            if (!reading_ && !outstanding_.empty()) {
                reading_ = outstanding_.front();
                outstanding_.pop_front();
                firstByteRead_ = false;
            }
            if (reading_) {
                http = reading_;
                first = !firstByteRead_;
            } else {
                // Nothing to read and nothing on its way: ask for an idle request once the poll interval
                // has passed (a request being posted is the poll; asking again would send two).
                wantIdle = posting_.empty() && MillisecondClock() - lastResponse_ >= pollInterval_.load();
            }
        }
        if (!http) {
            // Outside the lock: the owner may post from the call.
            if (wantIdle && idle_) idle_(idleContext_);
            std::unique_lock<std::mutex> hold(lock_);
            if (outstanding_.empty()) {
                changed_.wait_for(hold, std::chrono::milliseconds(stepMs_),
                                  [this] { return Aborted() || !outstanding_.empty(); });
            }
            continue;
        }
        if (first) {
            // The poll byte: bit 0 set, bits 1-7 the next poll interval in 32 ms steps.
            uint8_t poll = 0;
            if (http->Read(&poll, 1) != 1 || (poll & 1) == 0) return -1;
            std::lock_guard<std::mutex> hold(lock_);
            firstByteRead_ = true;
            // A poll byte of 9 has bit 0 set and 4 above it, giving 128 ms; the largest, 255,
            // gives 4064 ms.
            pollInterval_ = static_cast<uint32_t>(poll >> 1) * 32;
            lastResponse_ = MillisecondClock();
            continue;
        }
        const int32_t n = http->Read(buffer, capacity);
        if (n > 0) return n;
        // No bytes means the reply is over, and Failed tells a broken one from a complete one.
        // After a broken reply part of the stream may be missing, so reading ends rather than
        // going on with the next.
        if (http->Failed()) return -1;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Cleared before KeepIdleSession may delete the request, so that Abort cannot reach it
            // afterwards. This also makes room for a Request call waiting at the limit.
            reading_ = nullptr;
            changed_.notify_all();
        }
        KeepIdleSession(http);
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(stepMs_), [this] { return Aborted(); });
    }
}

void HttpTunnel::Close() {
    std::deque<TunnelRequest*> dropped;
    bool hadSession;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Moved out under lock_, so that the reader cannot take up a request that is about to be
        // deleted.
        dropped.swap(outstanding_);
        hadSession = sessionId_[0] != 0 && host_;
        changed_.notify_all();
    }
    for (TunnelRequest* h : dropped) delete h;
    if (hadSession) {
        // A goodbye on a fresh connection: the others may be cancelled or busy.
        char path[96];
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The goodbye takes the next number, so its path must be built before the id and
            // counter are cleared below.
            std::snprintf(path, sizeof path, "/close/%s/%u", sessionId_, counter_++);
        }
        TunnelRequest* goodbye = NewRequest();
        if (goodbye) {
            // The goodbye is in none of the lists and aborted_ is not checked, so it goes out even
            // after Abort, which cannot cancel it. This limit, set before the post, is what bounds
            // it.
            goodbye->SetTimeLimit(kCloseLimitMs);
            const uint8_t zero = 0;
            if (goodbye->Post(host_, path, port_, &zero, 1, secure_, contentType_)) {
                uint8_t rest[64];
                while (goodbye->Read(rest, sizeof rest) > 0) {
                }
            }
            delete goodbye;
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    sessionId_[0] = 0;
    counter_ = 0;
    port_ = 0;
    secure_ = false;
}

}  // namespace tvx
