// Loader streams: the native object behind every load the player starts. A stream holds the request
// (URL, body, headers, target, kind), makes the movie stream that receives the bytes, passes data,
// length, status and final URL from its transport to the player, checks the final URL of a redirect,
// and raises the MovieClipLoader events (onLoadStart, onLoadProgress, onLoadComplete, onLoadError) and
// onHTTPStatus.
//
// Every stream is also a job of the process's UrlStreamList, through which the window routes the
// transport's posted records (by job id) and the player cancels everything at shutdown. A stream ends
// with exactly one of OnComplete and OnFailed, after which it is cancelled: nothing more reaches it, and
// the list deletes it once its transport is done too. Everything but the list's lock runs on the
// user-interface thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/CharBuffer.h"
#include "core/GarbageCollector.h"
#include "net/ParsedUrl.h"
#include "script/ScriptValue.h"
#include "sys/InternetRequest.h"

namespace tvx {

class CorePlayer;
class DeferredLoadRequest;
class LoaderStream;
class MovieStream;
class ScriptObject;
class SecurityContext;
struct StreamMessageRecord;

// The job record by which the window finds a stream and the player cancels it.
class UrlStreamJob {
public:
    explicit UrlStreamJob(CorePlayer* owner);
    virtual ~UrlStreamJob();
    UrlStreamJob(const UrlStreamJob&) = delete;
    UrlStreamJob& operator=(const UrlStreamJob&) = delete;

    virtual LoaderStream* AsLoaderStream() { return nullptr; }
    virtual void* AsSocketJob() { return nullptr; }
    // Asks a running transport to stop.
    virtual void Abort() {}
    // Whether the transport has finished; a job without one is always done.
    virtual bool IsDone() const { return true; }

    std::atomic<bool> cancelled{false};
    // Set while the user-interface thread is inside the job's callbacks: the job is not deleted then.
    int32_t busy = 0;
    uint32_t id = 0;
    UrlStreamJob* next = nullptr;
    CorePlayer* owner = nullptr;
};

// The process's open jobs, under one lock (a member of the platform context).
class UrlStreamList {
public:
    UrlStreamList() = default;
    ~UrlStreamList();
    UrlStreamList(const UrlStreamList&) = delete;
    UrlStreamList& operator=(const UrlStreamList&) = delete;

    // The job with the id unless it is cancelled.
    UrlStreamJob* FindById(uint32_t id);
    // Deletes every job that is done and cancelled.
    void RemoveFinished();
    // Aborts the owner's running jobs, fails and cancels every one, and waits up to 2000 ms for their
    // transports; those still running then are left to end on their own.
    void CancelAndWait(CorePlayer* owner);
    // Fails (once) every stream whose receiving movie is the one given, outside the lock.
    void FailStreamsForReceiver(MovieStream* movie);
    // Fails every stream of the owner whose transport ended without a final record (it could not be
    // posted), so that no load waits for ever.
    void FailOrphans(CorePlayer* owner);
    // A receiving movie goes away: the streams that deliver to it stop, without events.
    void DetachReceiver(MovieStream* movie);
    // Nothing wants what the streams deliver to the movie any more: their transfers are cancelled and end
    // as failed loads do, the movie with them.
    void AbortStreamsForReceiver(MovieStream* movie);
    // The person closed the owner's movie or opened another: the movie's loads stop, without events, so
    // that nothing it asked for reaches the next one. The detached receivers they leave (data loads into
    // objects and variables) are added to orphans, for the caller to discard.
    void DropStreams(CorePlayer* owner, std::vector<MovieStream*>* orphans);
    int32_t Count();
    // Jobs not yet cancelled: those that may still deliver something.
    int32_t CountActive();

    // For the job constructor and destructor.
    void Link(UrlStreamJob* job);
    void Unlink(UrlStreamJob* job);

private:
    std::recursive_mutex lock_;
    UrlStreamJob* head_ = nullptr;
    uint32_t counter_ = 0;
};

// The MovieClipLoader side of a clip load (the request's, then the stream's, then the loaded movie's):
// the loader object that receives the events and the target it names.
class ClipLoadJob : public CollectorRoot {
public:
    explicit ClipLoadJob(CorePlayer* player);
    ~ClipLoadJob() override;

    // Takes a counted reference.
    void SetLoader(ScriptObject* object);
    ScriptObject* Loader() const { return loader_; }
    // A copy of the target path; the caller frees the buffer.
    void GetPath(CharBuffer* out) const { out->Assign(path); }
    // The loader object when the path equals the one given, byte for byte; else null.
    ScriptObject* LoaderForPath(const char* text) const;

    CharBuffer path;
    int32_t level = 0;
    bool started = false;
    bool completed = false;

private:
    ScriptObject* loader_ = nullptr;
};

class LoaderStream : public CollectorRoot, public UrlStreamJob {
public:
    // The MovieClipLoader events.
    enum LoaderEvent { kEventStart = 0, kEventComplete = 1, kEventProgress = 2, kEventError = 3 };

    explicit LoaderStream(CorePlayer* player);
    ~LoaderStream() override;

    LoaderStream* AsLoaderStream() override { return this; }

    // Keeps the request: the URL, a copy of the body (postLength bytes; 0 takes the text's length),
    // headers, the loader record (taken over), the target (an object target gets a counted reference
    // when strong, else a weak one), kind, the word, the job's sandbox and mode, and a URL to report in
    // place of the final URL.
    void Open(const ParsedUrl& url, const uint8_t* postData, uint32_t postLength, const char* headers,
              ClipLoadJob* listener, ScriptValue target, uint32_t kind, uint32_t word,
              SecurityContext* jobContext, int32_t jobMode, bool strongReference, const char* reportUrl);
    // Starts the transport; the base has none.
    virtual bool Start() { return false; }
    // Whether the transport ended without its final record reaching the stream.
    virtual bool IsOrphaned() const { return false; }

    // The receiving movie, made on first use; null when none could be made.
    MovieStream* TargetStream();
    void CreateReceiver();
    // The transport's callbacks; a download into a file (FileDownloadStream) takes them over.
    // The transport says the request is open; false refuses it.
    virtual bool CheckWithHost();
    virtual void OnData(const uint8_t* bytes, int32_t count);
    virtual void OnLength(int64_t length);
    virtual void OnComplete();
    virtual void OnFailed();
    // False when the URL is refused (the stream has then failed).
    virtual bool OnFinalUrl(const char* text);
    bool IsHttpStatusOk() const { return httpStatus == 0 || (httpStatus >= 200 && httpStatus <= 299); }
    // The target as a script value: the referenced object while it lives, else the stored value.
    ScriptValue TargetValue() const;
    // Routes one posted record of the transport (offset from the first stream message).
    void HandleMessage(uint32_t offset, StreamMessageRecord* record);

    // Raises a MovieClipLoader event through the listener record.
    void SendLoaderEvent(int event);

    MovieStream* receiver = nullptr;
    ParsedUrl url;
    uint8_t* postData = nullptr;
    uint32_t postLength = 0;
    char* headers = nullptr;
    ScriptValue target;
    uint32_t kind = 0;
    uint32_t word = 0;
    int32_t httpStatus = 0;
    // Why the transport failed, as it told (its word 0 when it did not say).
    TransferFailureReport transportFailure;
    // The sandbox the load runs under and the mode of its job (1 accepted variables load, 2 otherwise).
    SecurityContext* jobContext = nullptr;
    int32_t jobMode = 0;
    ClipLoadJob* listener = nullptr;
    char* reportUrl = nullptr;
    // Received body bytes (64-bit: a body may pass 2 GB).
    int64_t bytesReceived = 0;
    int32_t announcedLength = -1;
    // Set when the player's end-of-data or failure hook has run for this stream.
    bool ended = false;
    bool failedToStart = false;
    // The transport has opened the request; a redirect was followed on the way there.
    bool transportOpened = false;
    bool redirected = false;
    // The load that brings the next movie into level 0, while the movie before is reset to make room for
    // it: the reset leaves it running.
    bool bringsNextMovie = false;

protected:
    CorePlayer* player_;
    // Drops the request data: the target reference, the body, the headers, the receiver link, the root.
    void ReleaseRequestData();

private:
    void SendHttpStatusEvent();
    // The decision on a held-back variables load: allowed releases what the receiver holds, refused fails
    // the stream (or, when it has ended, closes the receiver as failed).
    static void OnVariablesPermission(DeferredLoadRequest* deferred, bool allowed);
    ScriptObject* targetObject_ = nullptr;
    bool strongReference_ = false;
    CollectorWeakRef* weakTarget_ = nullptr;
};

}  // namespace tvx
