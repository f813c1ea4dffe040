#include "host/FileDownloadStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/PlatformContext.h"
#include "net/DeferredLoadRequest.h"
#include "net/FileReferenceManager.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"

namespace tvx {

FileDownloadStream::FileDownloadStream(CorePlayer* player, FileReferenceJob* record, const std::string& destination)
    : WinInetStream(player), record_(record), destination_(destination) {}

FileDownloadStream::~FileDownloadStream() { file_.Discard(); }

void FileDownloadStream::Report(int32_t kind, int32_t code) {
    if (record_ == nullptr || player_ == nullptr || player_->shuttingDown || record_->cancelled) return;
    record_->ReportEvent(kind, code);
}

bool FileDownloadStream::Ask(const char* text, bool starting) {
    SecurityContext* context = record_ != nullptr ? record_->context : nullptr;
    if (context == nullptr) return false;
    const char* requester = context->Url().Text() != nullptr ? context->Url().Text() : "";
    auto* deferred = new DeferredLoadRequest(
        player_, context, OnPermission, requester, text, requester, text,
        context->UsesExactDomain() ? DeferredLoadRequest::kExact : DeferredLoadRequest::kExactAskLegacy);
    if (deferred == nullptr) return false;
    deferred->jobId = static_cast<int32_t>(id);
    deferred->user[0] = starting ? 1 : 0;
    waiting_ = true;
    LoadRequest::Authorize(deferred);
    return true;
}

bool FileDownloadStream::Begin() {
    const char* text = url.Text();
    if (text == nullptr || !Ask(text, true)) {
        Report(4, -7);
        cancelled.store(true);
        return false;
    }
    return true;
}

void FileDownloadStream::OnPermission(DeferredLoadRequest* request, bool allowed) {
    CorePlayer* player = request->player;
    if (player == nullptr || player->Host() == nullptr) return;
    UrlStreamList& list = player->Host()->urlStreams;
    UrlStreamJob* job = list.FindById(static_cast<uint32_t>(request->jobId));
    LoaderStream* loader = job != nullptr ? job->AsLoaderStream() : nullptr;
    if (loader == nullptr) return;
    // Only downloads ask with this callback.
    FileDownloadStream* self = static_cast<FileDownloadStream*>(loader);
    self->waiting_ = false;
    if (!allowed) {
        self->Report(4, -6);
        self->Detach();
        self->OnFailed();
        self->Abort();
        self->cancelled.store(true);
        return;
    }
    if (request->user[0] == 1) {
        // The first answer starts the transfer into a new temporary file beside the destination (a FIFO
        // or device chosen takes the body as it comes).
        self->started_ = true;
        if (!self->file_.CreateNamed(self->destination_, [player] { return player->EndingRequested(); }) ||
            !self->Start()) {
            self->file_.Discard();
            self->Report(4, -7);
            self->Detach();
            self->cancelled.store(true);
        }
        return;
    }
    if (self->dataDone_) self->Finish();
}

bool FileDownloadStream::CheckWithHost() {
    if (cancelled.load()) return false;
    Report(3, 0);
    return true;
}

void FileDownloadStream::OnData(const uint8_t* bytes, int32_t count) {
    if (cancelled.load() || finished_ || count <= 0) return;
    if (!writeFailed_ && !file_.Write(bytes, static_cast<size_t>(count))) {
        writeFailed_ = true;
        // Given up on a stream's reader as the program ends: the person learns where the body stopped.
        if (file_.Error() == ECANCELED)
            std::fprintf(stderr, "tvxplayer: could not download to %s: %s\n", destination_.c_str(),
                         std::strerror(ECANCELED));
    }
    bytesReceived += count;
    if (record_ != nullptr) {
        record_->loaded = bytesReceived;
        if (record_->total < record_->loaded) record_->total = record_->loaded;
        record_->progressPending = true;
    }
    // A full disk or a removed folder ends the transfer now rather than after the last byte.
    if (writeFailed_) {
        OnFailed();
        Abort();
        cancelled.store(true);
    }
}

void FileDownloadStream::OnLength(int64_t length) {
    if (record_ != nullptr && length > 0 && record_->total == 0) record_->total = length;
}

bool FileDownloadStream::OnFinalUrl(const char* text) {
    if (cancelled.load() || text == nullptr) return true;
    // The start of the request is what was allowed; any other place (a redirect) is asked about again,
    // and the file keeps growing only as a temporary file meanwhile.
    if (url.Text() != nullptr && std::strcmp(text, url.Text()) == 0) return true;
    if (!Ask(text, false)) {
        OnFailed();
        return false;
    }
    return true;
}

void FileDownloadStream::OnComplete() {
    if (cancelled.load() || finished_) return;
    dataDone_ = true;
    if (!waiting_) Finish();
}

void FileDownloadStream::Finish() {
    if (finished_) return;
    finished_ = true;
    // Only a whole body answered with 200 takes the destination's place.
    const bool ok = !writeFailed_ && httpStatus == 200 && file_.Commit();
    if (!ok) file_.Discard();
    if (!ok) {
        Report(4, -7);
    } else if (record_ != nullptr && player_ != nullptr && !player_->shuttingDown && !record_->cancelled) {
        // The last progress (the whole body) is heard before the completion.
        record_->loaded = bytesReceived;
        record_->progressPending = true;
        record_->DownloadComplete();
    }
    Detach();
    cancelled.store(true);
    ReleaseRequestData();
}

void FileDownloadStream::OnFailed() {
    file_.Discard();
    if (finished_) return;
    finished_ = true;
    Report(4, -7);
    Detach();
    ReleaseRequestData();
}

void FileDownloadStream::Cancel() {
    Detach();
    if (!finished_) {
        finished_ = true;
        file_.Discard();
        ReleaseRequestData();
    }
    Abort();
    cancelled.store(true);
}

}  // namespace tvx
