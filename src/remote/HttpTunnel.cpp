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
// The pause after a finished reply and between looks for the next one.
constexpr uint32_t kStepMs = 20;

bool IsIdCharacter(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

HttpTunnel::HttpTunnel(IdleFunction idle, void* context) : idle_(idle), idleContext_(context) {}

HttpTunnel::~HttpTunnel() {
    Abort();
    for (HttpPostSession* h : outstanding_) delete h;
    for (HttpPostSession* h : idleSessions_) delete h;
    delete reading_;
    FreeMemory(host_);
    FreeMemory(contentType_);
}

bool HttpTunnel::SetContentType(const char* value) {
    FreeMemory(contentType_);
    contentType_ = nullptr;
    if (!value) return true;
    if (std::strchr(value, '\r') || std::strchr(value, '\n')) return false;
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
    aborted_.store(true, std::memory_order_release);
    for (HttpPostSession* h : posting_) h->Cancel();
    for (HttpPostSession* h : outstanding_) h->Cancel();
    if (reading_) reading_->Cancel();
    changed_.notify_all();
}

HttpPostSession* HttpTunnel::TakeIdleSession() {
    std::lock_guard<std::mutex> hold(lock_);
    HttpPostSession* h = nullptr;
    if (!idleSessions_.empty()) {
        h = idleSessions_.front();
        idleSessions_.pop_front();
    } else {
        h = new HttpPostSession(this);
    }
    if (h) posting_.push_back(h);
    return h;
}

void HttpTunnel::KeepIdleSession(HttpPostSession* http) {
    http->EndReply();
    std::lock_guard<std::mutex> hold(lock_);
    if (!http->Cancelled() && idleSessions_.size() < kKeptSessions) {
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
        pollInterval_ = 0;
        if (!host_ || Aborted()) return false;
    }
    HttpPostSession* http = TakeIdleSession();
    if (!http) return false;
    const uint8_t zero = 0;
    bool ok = http->Open(host_, "/open/1", port_, &zero, 1, secure_, contentType_) && http->status == 200;
    // The id runs to the first LF, within 32 bytes.
    char id[kMaxSessionId + 2] = {};
    int32_t have = 0;
    bool ended = false;
    while (ok && !ended) {
        uint8_t piece[kMaxSessionId + 1];
        int32_t n = http->ReadAvailable(piece, static_cast<int32_t>(sizeof piece) - have);
        if (n <= 0) break;
        for (int32_t i = 0; i < n && !ended; ++i) {
            if (piece[i] == '\n') {
                ended = true;
            } else if (have <= kMaxSessionId) {
                id[have++] = static_cast<char>(piece[i]);
            }
        }
        if (have > kMaxSessionId) break;
    }
    // A CR before the LF is the line's end, not part of the id.
    if (have > 0 && id[have - 1] == '\r') id[--have] = 0;
    ok = ok && ended && have > 0 && have <= kMaxSessionId;
    for (int32_t i = 0; ok && i < have; ++i) ok = IsIdCharacter(static_cast<uint8_t>(id[i]));
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = posting_.begin(); it != posting_.end(); ++it) {
            if (*it == http) {
                posting_.erase(it);
                break;
            }
        }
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
        while (!Aborted() && outstanding_.size() + (reading_ ? 1 : 0) >= kMaxOutstanding) {
            changed_.wait_for(hold, std::chrono::milliseconds(kStepMs));
        }
        if (Aborted() || !host_) return -1;
        if (sessionId_[0]) {
            std::snprintf(path, sizeof path, "%s/%s/%u", command, sessionId_, counter_++);
        } else {
            std::snprintf(path, sizeof path, "%s", command);
        }
    }
    HttpPostSession* http = TakeIdleSession();
    if (!http) return -1;
    bool ok = http->Open(host_, path, port_, body, length, secure_, contentType_) && http->status == 200;
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = posting_.begin(); it != posting_.end(); ++it) {
        if (*it == http) {
            posting_.erase(it);
            break;
        }
    }
    if (!ok || Aborted()) {
        delete http;
        return -1;
    }
    outstanding_.push_back(http);
    changed_.notify_all();
    return length;
}

int32_t HttpTunnel::ReadResponse(uint8_t* buffer, int32_t capacity) {
    for (;;) {
        HttpPostSession* http = nullptr;
        bool first = false;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (!sessionId_[0] || Aborted()) return -1;
            if (!reading_ && !outstanding_.empty()) {
                reading_ = outstanding_.front();
                outstanding_.pop_front();
                firstByteRead_ = false;
            }
            if (!reading_) {
                // Nothing to read: ask for an idle request once the poll interval has passed.
                if (MillisecondClock() - lastResponse_ >= pollInterval_.load() && idle_) idle_(idleContext_);
                changed_.wait_for(hold, std::chrono::milliseconds(kStepMs));
                continue;
            }
            http = reading_;
            first = !firstByteRead_;
        }
        if (first) {
            // The poll byte: bit 0 set, bits 1-7 the next poll interval in 32 ms steps.
            uint8_t poll = 0;
            if (http->ReadAvailable(&poll, 1) != 1 || (poll & 1) == 0) return -1;
            std::lock_guard<std::mutex> hold(lock_);
            firstByteRead_ = true;
            pollInterval_ = static_cast<uint32_t>(poll >> 1) * 32;
            lastResponse_ = MillisecondClock();
            continue;
        }
        int32_t n = http->ReadAvailable(buffer, capacity);
        if (n > 0) return n;
        if (http->ReplyFailed()) return -1;
        {
            std::lock_guard<std::mutex> hold(lock_);
            reading_ = nullptr;
            changed_.notify_all();
        }
        KeepIdleSession(http);
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(kStepMs), [this] { return Aborted(); });
    }
}

void HttpTunnel::Close() {
    std::deque<HttpPostSession*> dropped;
    bool hadSession;
    {
        std::lock_guard<std::mutex> hold(lock_);
        dropped.swap(outstanding_);
        hadSession = sessionId_[0] != 0 && host_;
        changed_.notify_all();
    }
    for (HttpPostSession* h : dropped) delete h;
    if (hadSession) {
        // A goodbye on a fresh connection: the others may be cancelled or busy.
        char path[96];
        {
            std::lock_guard<std::mutex> hold(lock_);
            std::snprintf(path, sizeof path, "/close/%s/%u", sessionId_, counter_++);
        }
        HttpPostSession goodbye(this);
        goodbye.SetTimeLimit(kCloseLimitMs);
        const uint8_t zero = 0;
        if (goodbye.Open(host_, path, port_, &zero, 1, secure_, contentType_)) {
            uint8_t rest[64];
            while (goodbye.ReadAvailable(rest, sizeof rest) > 0) {
            }
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    sessionId_[0] = 0;
    counter_ = 0;
    port_ = 0;
    secure_ = false;
}

}  // namespace tvx
