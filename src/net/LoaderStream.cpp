#include "net/LoaderStream.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "sys/InternetRequest.h"
#include "sys/SystemThread.h"
#include "net/DeferredLoadRequest.h"
#include "net/SecurityContext.h"
#include "net/SecurityManager.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/UrlRequest.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

constexpr int32_t kCancelWaitMs = 2000;
constexpr int32_t kCancelPollMs = 20;
constexpr uint8_t kNativeXml = 10;
constexpr uint8_t kNativeLoadVars = 0x19;

// Real time even under a test's clock: the wait bounds a worker, which runs on real time.
int64_t ElapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

UrlStreamList& Streams(CorePlayer* player) {
    PlatformContext* host = player ? player->Host() : nullptr;
    return host ? host->urlStreams : GetPlatformContext().urlStreams;
}

char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(AllocateMemory(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

// ---- jobs and the list ----

UrlStreamJob::UrlStreamJob(CorePlayer* player) : owner(player) { Streams(player).Link(this); }

UrlStreamJob::~UrlStreamJob() { Streams(owner).Unlink(this); }

UrlStreamList::~UrlStreamList() { RemoveFinished(); }

void UrlStreamList::Link(UrlStreamJob* job) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    job->id = ++counter_;
    if (job->id == 0) job->id = ++counter_;
    job->next = head_;
    head_ = job;
}

void UrlStreamList::Unlink(UrlStreamJob* job) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (UrlStreamJob** link = &head_; *link; link = &(*link)->next) {
        if (*link == job) {
            *link = job->next;
            return;
        }
    }
}

UrlStreamJob* UrlStreamList::FindById(uint32_t id) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (UrlStreamJob* j = head_; j; j = j->next) {
        if (j->id == id) return j->cancelled.load() ? nullptr : j;
    }
    return nullptr;
}

int32_t UrlStreamList::Count() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int32_t n = 0;
    for (UrlStreamJob* j = head_; j; j = j->next) ++n;
    return n;
}

int32_t UrlStreamList::CountActive() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int32_t n = 0;
    for (UrlStreamJob* j = head_; j; j = j->next) n += j->cancelled.load() ? 0 : 1;
    return n;
}

void UrlStreamList::DropStreams(CorePlayer* owner, std::vector<MovieStream*>* orphans) {
    // The player's own loads (policy files, style sheets' texts) and those of objects with lives of their
    // own (sounds, video, remote calls) are left to end as they do.
    constexpr uint32_t kLeftAlone =
        UrlRequest::kTextLoad | UrlRequest::kSound | UrlRequest::kVideo | UrlRequest::kRemoteCall;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (UrlStreamJob* j = head_; j; j = j->next) {
        LoaderStream* s = j->AsLoaderStream();
        if (!s || j->owner != owner || s->cancelled.load() || s->bringsNextMovie || (s->kind & kLeftAlone))
            continue;
        MovieStream* receiver = s->receiver;
        if (receiver && receiver->detachedReceiver) {
            // A receiver held back for a permission is the permission's to end.
            if (receiver->closeDeferred) continue;
            // Nothing else holds a detached receiver: it goes with its load.
            orphans->push_back(receiver);
        }
        s->receiver = nullptr;
        s->ended = true;
        s->cancelled.store(true);
        s->Abort();
    }
}

void UrlStreamList::RemoveFinished() {
    for (;;) {
        UrlStreamJob* finished = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            for (UrlStreamJob** link = &head_; *link; link = &(*link)->next) {
                UrlStreamJob* j = *link;
                if (j->cancelled.load() && j->IsDone() && j->busy == 0) {
                    *link = j->next;
                    j->next = nullptr;
                    finished = j;
                    break;
                }
            }
        }
        if (!finished) return;
        // Unlinked already: its destructor finds nothing to unlink.
        delete finished;
    }
}

void UrlStreamList::CancelAndWait(CorePlayer* owner) {
    bool pending = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (UrlStreamJob* j = head_; j; j = j->next) {
            if (j->owner == owner && !j->IsDone()) {
                j->Abort();
                pending = true;
            }
        }
    }
    int64_t start = ElapsedMs();
    for (;;) {
        // Failing a stream runs player code that may open or end other jobs: one at a time, lock free.
        for (;;) {
            LoaderStream* stream = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(lock_);
                for (UrlStreamJob* j = head_; j; j = j->next) {
                    if (j->owner != owner || j->cancelled.load()) continue;
                    stream = j->AsLoaderStream();
                    j->cancelled.store(true);
                    if (stream) break;
                }
            }
            if (!stream) break;
            stream->cancelled.store(false);
            stream->OnFailed();
            stream->cancelled.store(true);
        }
        if (!pending) break;
        bool allDone = true;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            for (UrlStreamJob* j = head_; j; j = j->next) {
                if (j->owner == owner && !j->IsDone()) allDone = false;
            }
        }
        if (allDone || ElapsedMs() - start >= kCancelWaitMs) break;
        SleepMilliseconds(kCancelPollMs);
    }
    RemoveFinished();
    // Jobs whose transport still runs are left to it: it holds what it reads, and its records are
    // dropped. Their streams belong to a player that is going away, so they leave the list now.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (UrlStreamJob** link = &head_; *link;) {
        UrlStreamJob* j = *link;
        if (j->owner == owner) {
            *link = j->next;
            j->next = nullptr;
            j->owner = nullptr;
            delete j;
        } else {
            link = &j->next;
        }
    }
}

void UrlStreamList::FailStreamsForReceiver(MovieStream* movie) {
    for (;;) {
        LoaderStream* stream = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            for (UrlStreamJob* j = head_; j && !stream; j = j->next) {
                LoaderStream* s = j->AsLoaderStream();
                if (s && !s->cancelled.load() && s->receiver == movie) stream = s;
            }
        }
        if (!stream) return;
        stream->OnFailed();
    }
}

void UrlStreamList::DetachReceiver(MovieStream* movie) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (UrlStreamJob* j = head_; j; j = j->next) {
        LoaderStream* s = j->AsLoaderStream();
        if (!s || s->receiver != movie) continue;
        s->receiver = nullptr;
        s->ended = true;
        s->cancelled.store(true);
        s->Abort();
    }
}

void UrlStreamList::AbortStreamsForReceiver(MovieStream* movie) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (UrlStreamJob* j = head_; j; j = j->next) {
        LoaderStream* s = j->AsLoaderStream();
        if (s && s->receiver == movie && !s->cancelled.load()) s->Abort();
    }
}

void UrlStreamList::FailOrphans(CorePlayer* owner) {
    for (;;) {
        LoaderStream* stream = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            for (UrlStreamJob* j = head_; j && !stream; j = j->next) {
                LoaderStream* s = j->AsLoaderStream();
                if (s && s->owner == owner && !s->cancelled.load() && s->IsOrphaned()) stream = s;
            }
        }
        if (!stream) return;
        stream->OnFailed();
    }
}

// ---- the MovieClipLoader record ----

ClipLoadJob::ClipLoadJob(CorePlayer* player) : CollectorRoot(player ? player->GetCollector() : nullptr) {}

ClipLoadJob::~ClipLoadJob() { SetLoader(nullptr); }

void ClipLoadJob::SetLoader(ScriptObject* object) {
    if (object) AddObjectRef(object);
    if (loader_) ReleaseObjectRef(loader_);
    loader_ = object;
}

ScriptObject* ClipLoadJob::LoaderForPath(const char* text) const {
    if (!text) return nullptr;
    int32_t n = static_cast<int32_t>(std::strlen(text));
    if (n != path.Length() || (n > 0 && std::memcmp(text, path.Data(), static_cast<size_t>(n)) != 0)) return nullptr;
    return loader_;
}

// ---- the stream ----

LoaderStream::LoaderStream(CorePlayer* player)
    : CollectorRoot(player ? player->GetCollector() : nullptr), UrlStreamJob(player), player_(player) {}

LoaderStream::~LoaderStream() {
    delete listener;
    listener = nullptr;
    FreeMemory(reportUrl);
    reportUrl = nullptr;
    ReleaseRequestData();
    url.Clear();
}

void LoaderStream::Open(const ParsedUrl& requestUrl, const uint8_t* data, uint32_t length, const char* headerText,
                        ClipLoadJob* loader, ScriptValue targetValue, uint32_t kindFlags, uint32_t openWord,
                        SecurityContext* context, int32_t mode, bool strongReference, const char* report) {
    url.Assign(requestUrl);
    if (data) {
        if (length == 0) length = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(data)));
        postData = static_cast<uint8_t*>(AllocateMemory(length + 1));
        if (postData) {
            std::memcpy(postData, data, length);
            postData[length] = 0;
            postLength = length;
        }
    }
    headers = CopyText(headerText);
    reportUrl = CopyText(report);
    listener = loader;
    kind = kindFlags;
    word = openWord;
    jobContext = context;
    jobMode = mode;
    ScriptObject* object = targetValue.IsObject() ? targetValue.GetObjectPointer() : nullptr;
    if (object) {
        targetObject_ = object;
        strongReference_ = strongReference;
        if (strongReference) {
            AddObjectRef(object);
        } else {
            weakTarget_ = new CollectorWeakRef(player_->GetCollector(), object);
        }
        target = ScriptValue();
    } else {
        target.InitCopy(targetValue);
    }
}

ScriptValue LoaderStream::TargetValue() const {
    if (targetObject_) {
        if (strongReference_) return ScriptValue::Pointer(targetObject_, ScriptValue::kTagObject);
        void* alive = weakTarget_ ? weakTarget_->Target() : nullptr;
        return alive ? ScriptValue::Pointer(alive, ScriptValue::kTagObject) : ScriptValue();
    }
    return target;
}

void LoaderStream::ReleaseRequestData() {
    if (targetObject_ && strongReference_) ReleaseObjectRef(targetObject_);
    targetObject_ = nullptr;
    delete weakTarget_;
    weakTarget_ = nullptr;
    target.Clear();
    target = ScriptValue();
    FreeMemory(postData);
    postData = nullptr;
    postLength = 0;
    FreeMemory(headers);
    headers = nullptr;
    receiver = nullptr;
}

MovieStream* LoaderStream::TargetStream() {
    if (!receiver) CreateReceiver();
    return receiver;
}

void LoaderStream::CreateReceiver() {
    if (receiver || !player_) return;
    receiver = player_->CreateReceiverFor(this);
    if (!receiver) return;
    if (reportUrl) {
        ParsedUrl reported;
        player_->ResolveUrl(&reported, reportUrl);
        receiver->url.Assign(reported);
    } else {
        receiver->url.Assign(url);
    }
    receiver->requestKind = kind;
    // A load that runs under a sandbox of its own stamps it on what it loads.
    if (jobMode == 2 && jobContext) receiver->StampSecurityContext(jobContext);
    receiver->loaderJobId = id;
}

bool LoaderStream::CheckWithHost() {
    if (cancelled.load() || !player_) return false;
    return player_->OnStreamStart(this);
}

void LoaderStream::OnData(const uint8_t* bytes, int32_t count) {
    if (cancelled.load() || !player_) return;
    if (player_->CheckQuit()) return;
    bytesReceived += count;
    player_->OnStreamData(this, bytes, count);
    if (listener && !cancelled.load()) SendLoaderEvent(kEventProgress);
    // A video file's movie is made from its first pictures, and its NetStream reads the file again: the
    // load is complete here, and the rest of the transfer is not fetched twice.
    MovieStream* movie = cancelled.load() ? nullptr : TargetStream();
    if (movie && movie->VideoFileMade()) {
        OnComplete();
        Abort();
    }
}

void LoaderStream::OnLength(int64_t length) {
    if (cancelled.load() || !player_) return;
    // A movie or a loaded text stays below 2 GB: a longer one counts what arrives instead.
    announcedLength = length > INT32_MAX ? -1 : static_cast<int32_t>(length);
    if (MovieStream* movie = TargetStream()) {
        movie->SetExpectedLength(announcedLength);
        movie->SetBytesTotal(announcedLength);
    }
    if (listener && !listener->started && IsHttpStatusOk()) SendLoaderEvent(kEventStart);
}

void LoaderStream::OnComplete() {
    if (cancelled.load()) return;
    if (!listener) SendHttpStatusEvent();
    if (player_) player_->OnStreamComplete(this);
    if (listener) SendLoaderEvent(httpStatus == 404 ? kEventError : kEventComplete);
    cancelled.store(true);
    ReleaseRequestData();
}

void LoaderStream::OnFailed() {
    if (cancelled.load()) return;
    // Exactly one of the two ends acts: a second call finds the stream cancelled.
    cancelled.store(true);
    if (!listener) SendHttpStatusEvent();
    if (player_) player_->ReportCallFailure(this);
    if (listener) SendLoaderEvent(kEventError);
    ReleaseRequestData();
}

bool LoaderStream::OnFinalUrl(const char* text) {
    if (cancelled.load() || !text || !TargetStream()) return true;
    CharBuffer checked;
    checked.SetText(text);
    // The query the receiver was loaded with stays the one its movie sees.
    const char* baseQuery = receiver->url.Text() ? std::strchr(receiver->url.Text(), '?') : nullptr;
    if (baseQuery) {
        const char* own = std::strchr(text, '?');
        checked.SetTextPrefix(text, own ? static_cast<int32_t>(own - text) : static_cast<int32_t>(std::strlen(text)));
        checked.AppendText(baseQuery);
    }
    if (SkipPrefixIgnoreCase(checked.Data(), "mhtml:")) {
        const char* rest = checked.Data() + 6;
        const char* bang = std::strchr(rest, '!');
        CharBuffer inner;
        inner.SetTextPrefix(rest, bang ? static_cast<int32_t>(bang - rest) : static_cast<int32_t>(std::strlen(rest)));
        checked.Assign(inner);
    }
    if (reportUrl) checked.SetText(reportUrl);
    if (IsPathClimbingAboveRoot(checked.Data(), true)) {
        OnFailed();
        return false;
    }
    // A redirect leads only to the web, as the transport follows none elsewhere.
    if (redirected && !reportUrl && !SkipPrefixIgnoreCase(checked.Data(), "http://") &&
        !SkipPrefixIgnoreCase(checked.Data(), "https://")) {
        OnFailed();
        return false;
    }
    ParsedUrl finalUrl;
    finalUrl.SetText(checked.Data());
    receiver->securityUrl.Assign(finalUrl);
    if (jobMode == 1 && jobContext && player_) {
        // An accepted variables load still needs the permission of where it ended up: what arrives is held
        // back (its close deferred) until the decision.
        const char* requester = jobContext->Url().Text() ? jobContext->Url().Text() : "";
        auto* deferred = new DeferredLoadRequest(
            player_, jobContext, OnVariablesPermission, requester, checked.Data(), requester, checked.Data(),
            jobContext->UsesExactDomain() ? DeferredLoadRequest::kExact : DeferredLoadRequest::kExactAskLegacy);
        if (!deferred) {
            OnFailed();
            return false;
        }
        deferred->jobId = static_cast<int32_t>(id);
        deferred->user[0] = reinterpret_cast<uintptr_t>(receiver);
        deferred->holdsReceiver = true;
        receiver->DeferClose();
        LoadRequest::Authorize(deferred);
        return !cancelled.load();
    }
    if (jobMode == 2 && finalUrl.IsLocalFile() && jobContext && !jobContext->Url().IsLocalFile() &&
        !jobContext->IsPrivileged() && player_ && player_->securityManager.LocalSandboxFlag().value) {
        // A network movie may not read local files through a redirect.
        OnFailed();
        return false;
    }
    // A movie or image a redirect brought is of the place it came from: its sandbox, its storage, its
    // LocalConnection domain and the base of its relative URLs follow that URL, not the one that sent it.
    if (redirected && !reportUrl && !receiver->detachedReceiver && !cancelled.load()) {
        const char* now = receiver->url.Text();
        const char* came = finalUrl.Text() ? finalUrl.Text() : "";
        if (!now || std::strcmp(now, came) != 0) receiver->url.Assign(finalUrl);
    }
    return !cancelled.load();
}

void LoaderStream::OnVariablesPermission(DeferredLoadRequest* deferred, bool allowed) {
    CorePlayer* player = deferred->player;
    if (!player) return;
    UrlStreamList& list = Streams(player);
    uint32_t jobId = static_cast<uint32_t>(deferred->jobId);
    UrlStreamJob* job = list.FindById(jobId);
    LoaderStream* stream = job ? job->AsLoaderStream() : nullptr;
    // The receiver outlives the stream: this request's hold on it keeps it, never freed, until resumed here.
    auto* held = reinterpret_cast<MovieStream*>(deferred->user[0]);
    SecurityScope scope;
    scope.Enter(player, deferred->context);
    if (allowed) {
        if (held) held->ResumeDeferredClose(true);
    } else {
        // The failure closes the receiver the stream still holds; this answer's hold keeps it until it is
        // let go of here, after the stream has let go of it.
        if (stream) {
            stream->OnFailed();
            if (stream->receiver == held) stream->receiver = nullptr;
        }
        if (held) held->ResumeDeferredClose(false);
    }
    scope.Leave();
}

void LoaderStream::HandleMessage(uint32_t offset, StreamMessageRecord* record) {
    switch (offset) {
        case kStreamData:
            if (record->data && record->value > 0 && record->value <= kStreamPieceBytes)
                OnData(record->data, static_cast<int32_t>(record->value));
            break;
        case kStreamFailed:
            transportFailure.word = record->value;
            transportFailure.reason = record->data ? reinterpret_cast<const char*>(record->data) : "";
            OnFailed();
            cancelled.store(true);
            break;
        case kStreamOpened:
            transportOpened = true;
            if (!CheckWithHost()) {
                OnFailed();
                Abort();
            }
            break;
        case kStreamComplete:
            OnComplete();
            cancelled.store(true);
            break;
        case kStreamLength:
            transportFailure.announcedLength = record->value;
            OnLength(record->value);
            break;
        case kStreamStatus:
            httpStatus = static_cast<int32_t>(record->value);
            break;
        case kStreamFinalUrl:
            // Before the request opens, the transport names only the places redirects send it to.
            if (!transportOpened) redirected = true;
            if (record->data && !OnFinalUrl(reinterpret_cast<const char*>(record->data))) Abort();
            break;
        default:
            break;
    }
}

void LoaderStream::SendHttpStatusEvent() {
    if (!player_ || player_->CurrentVersion() <= 7 || listener || !(kind & UrlRequest::kVariables) ||
        url.IsLocalFile()) {
        return;
    }
    // The object of the request: a failure before any data may come before a receiver was made.
    ScriptObject* object = TargetValue().GetObjectPointer();
    if (!object || (object->nativeKind != kNativeXml && object->nativeKind != kNativeLoadVars)) return;
    ScriptValue status;
    status.SetNumber(static_cast<double>(static_cast<uint32_t>(httpStatus)), player_);
    player_->CallEventMethod(object, "onHTTPStatus", &status, 1);
    status.Clear();
}

void LoaderStream::SendLoaderEvent(int event) {
    if (!receiver || !player_ || player_->shuttingDown || player_->destroying || !listener) return;
    player_->RaiseClipLoaderEvent(this, event);
}

}  // namespace tvx
