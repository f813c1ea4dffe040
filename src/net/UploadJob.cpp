#include "net/UploadJob.h"

#include <algorithm>

#include "host/HttpPostSession.h"
#include "net/ParsedUrl.h"
#include "net/UploadFileReader.h"
#include "net/UrlHelpers.h"

namespace tvx {

UploadJob::~UploadJob() {
    Cancel();
    if (worker_.joinable()) worker_.join();
    delete session_;
}

void UploadJob::SetTypeFromName(const std::string& name, std::string* type, bool* hasType) {
    const size_t dot = name.rfind('.');
    *hasType = dot != std::string::npos;
    *type = *hasType ? name.substr(dot) : std::string();
}

bool UploadJob::SetServerFromUrl(const char* text, Target* target) {
    if (text == nullptr || !(StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://"))) return false;
    ParsedUrl url;
    if (!url.SetText(text) || url.kind != ParsedUrl::kWeb || url.host.Data() == nullptr || url.host.Data()[0] == 0)
        return false;
    target->host = url.host.Data();
    // The parsed port is already 443 for https without one.
    target->port = url.port;
    target->secure = StartsWithNoCase(text, "https:");
    // The request names the path and the query, never the fragment; a query right after the host asks
    // the root for it.
    std::string path = url.path.Data() != nullptr ? url.path.Data() : "";
    path.resize(std::min(path.size(), path.find('#')));
    target->path = path.empty() || path[0] != '/' ? "/" + path : path;
    return true;
}

bool UploadJob::Start(const Target& target) {
    if (worker_.joinable()) return false;
    // A session left by an earlier run goes now; the new run gets its own.
    delete session_;
    session_ = new HttpPostSession(this);
    if (session_ == nullptr) return false;
    target_ = target;
    stop_ = false;
    ended_ = false;
    opened_ = progress_ = done_ = failed_ = false;
    total_ = sent_ = 0;
    status_ = 0;
    connections_ = 0;
    worker_ = std::thread([this] { Run(); });
    return true;
}

void UploadJob::Cancel() {
    if (!worker_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    // Wakes whatever the worker waits for in the transfer; the session stays until the worker is gone.
    if (session_ != nullptr) session_->Cancel();
}

void UploadJob::Poll(Events* out) {
    *out = Events();
    // The end is read first: everything the worker did before it is then seen in this same poll.
    const bool done = done_.load(std::memory_order_acquire);
    out->opened = opened_.exchange(false);
    out->progress = progress_.exchange(false);
    out->sent = sent_.load();
    out->total = total_.load();
    out->status = status_.load();
    if (!done) return;
    done_ = false;
    out->done = true;
    out->failed = failed_.load();
    if (worker_.joinable()) worker_.join();
    delete session_;
    session_ = nullptr;
}

void UploadJob::Run() {
    HttpPostSession* session = session_;
    UploadFileReader reader;
    const Target& t = target_;
    int32_t status = HttpPostSession::kSendAgain;
    bool ok = reader.Open(t.file.c_str());
    const int64_t size = ok ? reader.FileSize() : 0;
    total_ = size;
    // An empty file fails here, before any request.
    ok = ok && reader.SetChunkSize(size) && reader.MakeBoundary();
    reader.probe = size > UploadFileReader::kProbeThreshold;
    std::string header = reader.ContentTypeHeader();
    std::string prefix = reader.BodyPrefix(t.name);
    std::string suffix = reader.BodySuffix();
    ok = ok && session->Connect(t.host.c_str(), t.port, t.secure);
    if (ok) opened_ = true;
    for (int32_t pass = 0; ok && pass < kPasses && status == HttpPostSession::kSendAgain && !stop_; ++pass) {
        const bool probing = reader.probe;
        int64_t left = probing ? 0 : size;
        sent_ = 0;
        // Each request has its own answer: a status heard by an earlier one is no longer the run's.
        status_ = 0;
        ok = session->BeginRequest(t.path.c_str(), header.c_str(), static_cast<int32_t>(header.size()),
                                   left + static_cast<int64_t>(prefix.size() + suffix.size()));
        if (ok && !probing) {
            // A pass sent again reads the file from its start.
            ok = (pass == 0 || reader.Rewind()) &&
                 session->Write(reinterpret_cast<const uint8_t*>(prefix.data()), static_cast<int32_t>(prefix.size()));
            while (ok && left > 0 && !stop_) {
                progress_ = true;
                const int32_t want = left < UploadFileReader::kChunkLimit ? static_cast<int32_t>(left)
                                                                          : UploadFileReader::kChunkLimit;
                const int32_t n = reader.Available(want);
                // A file that shrank or failed to read: the body would be short, so the request is
                // abandoned (its connection closed) rather than finished.
                if (n <= 0) {
                    ok = false;
                    break;
                }
                ok = session->Write(reader.Data(), n);
                if (!ok) break;
                reader.Consume(n);
                left -= n;
                sent_ = size - left;
            }
            progress_ = true;
        }
        if (stop_) break;
        if (ok && !probing) {
            ok = session->Write(reinterpret_cast<const uint8_t*>(suffix.data()), static_cast<int32_t>(suffix.size()));
        }
        if (ok) status = session->EndRequest();
        status_ = session->status;
        if (ok && probing) {
            // Whatever the probe heard, the whole request follows, with the same boundary.
            reader.probe = false;
            prefix = reader.BodyPrefix(t.name);
            suffix = reader.BodySuffix();
            status = HttpPostSession::kSendAgain;
        } else if (!ok) {
            status = HttpPostSession::kFailure;
        }
    }
    // Four answers of "send again" mean the server never took the file: a failure with that status.
    failed_ = !ok || stop_ || status != HttpPostSession::kSuccess;
    session->Close();
    connections_ = session->ConnectionsOpened();
    reader.Close();
    done_.store(true, std::memory_order_release);
    ended_.store(true, std::memory_order_release);
}

}  // namespace tvx
