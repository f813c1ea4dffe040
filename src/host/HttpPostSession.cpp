/*
 * Runs one HttpPostTransfer through either of two call sequences. A one-shot caller uses Open,
 * then ReadAvailable until -1, then EndReply. A streamed caller uses Connect once, then
 * BeginRequest, Write for each piece and EndRequest for each request. Open clears streamed_ and
 * Connect sets it, so BeginRequest refuses a session last used for a one-shot post.
 */
#include "host/HttpPostSession.h"

#include <cstring>

#include "sys/InternetRequest.h"

namespace tvx {

// Either pointer may be null. The flag is raised only after the mutex is held, so a waiting thread
// does not mark the section busy.
HttpPostSession::Lock::Lock(std::mutex* section, std::atomic<uint8_t>* busy) : section_(section), busy_(busy) {
    if (section_) section_->lock();
    if (busy_) busy_->store(1, std::memory_order_release);
}

void HttpPostSession::Lock::Unlock() {
    // Cleared while the mutex is still held; afterwards it could wipe out the 1 stored by the next
    // holder.
    if (busy_) busy_->store(0, std::memory_order_release);
    if (section_) section_->unlock();
    // With both pointers null, the destructor's own Unlock after an explicit one does nothing.
    busy_ = nullptr;
    section_ = nullptr;
}

bool HttpPostSession::Open(const char* host, const char* path, int32_t port, const uint8_t* body, int32_t length,
                           bool secure, const char* headers) {
    streamed_ = false;
    status = 0;
    // A null body is accepted only with length 0.
    if (length < 0 || (length > 0 && !body)) return false;
    if (!transfer_.SetServer(host, port, secure)) return false;
    HttpPostTransfer::Request request;
    request.path = path;
    request.headerText = headers;
    request.headerLength = headers ? std::strlen(headers) : 0;
    request.bodyLength = length;
    request.noCache = true;
    request.timeLimitMs = timeLimitMs_;
    if (!transfer_.Begin(request) || !transfer_.SendBody(body, static_cast<size_t>(length)) ||
        !transfer_.WaitForReply()) {
        status = transfer_.Status();
        transfer_.EndTransfer();
        return false;
    }
    status = transfer_.Status();
    if (status == 401 || status == 407) {
        // No one to ask for credentials: the request fails.
        transfer_.EndTransfer();
        return false;
    }
    return true;
}

int32_t HttpPostSession::ReadAvailable(uint8_t* buffer, int32_t capacity) {
    if (!buffer || capacity <= 0) return -1;
    int32_t n = transfer_.ReadBody(buffer, capacity);
    // A read of 0 bytes becomes -1 too, so a caller looping on the result cannot spin on zero.
    return n > 0 ? n : -1;
}

void HttpPostSession::EndReply() { transfer_.EndTransfer(); }

bool HttpPostSession::Connect(const char* host, int32_t port, bool secure) {
    streamed_ = true;
    status = 0;
    if (transfer_.SetServer(host, port, secure)) return true;
    Close();
    return false;
}

bool HttpPostSession::BeginRequest(const char* path, const char* headers, int32_t headerLength, int64_t totalLength) {
    status = 0;
    if (!streamed_ || totalLength < 0 || headerLength < 0) return false;
    HttpPostTransfer::Request request;
    request.path = path;
    request.headerText = headers;
    request.headerLength = headers ? static_cast<size_t>(headerLength) : 0;
    request.bodyLength = totalLength;
    request.http10 = true;
    request.accept = "text/*";
    // An upload is a request as a load is: a server that neither takes its body nor answers is given up on.
    request.silenceLimitMs = uint32_t(InternetSilenceSeconds()) * 1000;
    return transfer_.Begin(request);
}

bool HttpPostSession::Write(const uint8_t* bytes, int32_t count) {
    if (count == 0) return true;
    if (count < 0 || !transfer_.SendBody(bytes, static_cast<size_t>(count))) {
        status = transfer_.Status();
        return false;
    }
    // A server may answer before the whole body is sent: a 404 stops the upload here, while a 302
    // lets it go on and is told by EndRequest.
    return CheckStatus() != kFailure;
}

int32_t HttpPostSession::EndRequest() {
    if (!transfer_.InRequest()) return kFailure;
    bool replied = transfer_.WaitForReply();
    // Judged before EndTransfer, because CheckStatus answers success when no request is open.
    int32_t answer = replied ? CheckStatus() : kFailure;
    // The next request (a send-again too) starts afresh on the kept connection.
    transfer_.EndTransfer();
    return answer;
}

int32_t HttpPostSession::CheckStatus() {
    // No reply yet counts as success, which lets Write continue in mid-body; status keeps its
    // value.
    if (!transfer_.InRequest() || !transfer_.HasReply()) return kSuccess;
    status = transfer_.Status();
    if (status == 401 || status == 407) return kFailure;
    if (status >= 300 && status <= 399) return kSendAgain;
    if (status >= 400) return kFailure;
    return kSuccess;
}

void HttpPostSession::Close() { transfer_.Reset(); }

}  // namespace tvx
