// FileReference and FileReferenceList: the native record behind each FileReference object, the dialog jobs
// that run the host's choosers, and the player-wide manager that moves them on once a frame.
//
// Contracts:
// - At most one dialog job runs in the player. Its chooser runs on the job's worker thread, so the movie
//   plays on; that thread writes only the job's state word, which the user-interface thread reads in
//   Service, where every event is raised.
// - A record lives as long as its object: the object's finalizer marks it gone, and the next Service
//   unlinks and deletes it, without events. A dialog job holds a counted reference to its object, so
//   the object of a running chooser stays.
// - Destroying the manager ends every chooser still open (their children are ended by the host) and
//   waits for their workers.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "net/UploadJob.h"
#include "sys/DialogChannel.h"

namespace tvx {

class CorePlayer;
class DeferredLoadRequest;
class FileDialogHost;
class ScriptObject;
class SecurityContext;
struct NativeCall;

// Native kind of a FileReference object.
constexpr uint8_t kNativeKindFileReference = 41;

class FileReferenceJob {
public:
    FileReferenceJob(CorePlayer* player, ScriptObject* object);
    ~FileReferenceJob();
    FileReferenceJob(const FileReferenceJob&) = delete;
    FileReferenceJob& operator=(const FileReferenceJob&) = delete;

    // The record of a FileReference object, or null.
    static FileReferenceJob* OfObject(ScriptObject* object);
    static void Finalize(ScriptObject* object, uint32_t nativeData);
    // Takes a chosen path: its name (last segment, as UTF-8) and type (last extension).
    void SetPath(const std::string& chosen);
    bool StartBrowse(const std::vector<DialogFilter>* filters);
    // Checks the URL and the name, then asks where to save; false when refused at once.
    bool StartDownload(const char* url, const char* defaultName);
    // The chosen path: the transfer starts (user-interface thread).
    void BeginDownload();
    // Stops a running download without a word (cancel, or the object went).
    void StopDownload();
    // Raises an event on the object: 0 and 2 onSelect, 1 onCancel, 3 and 6 onOpen, 5 and 8 onComplete, 4
    // and 7 onSecurityError (code -6) or onIOError (code -7).
    void ReportEvent(int32_t kind, int32_t code = 0);
    // onProgress with the bytes so far and the total (noted as this frame's progress).
    void SendProgress();
    // Whether onProgress has gone out in the current frame already.
    bool ProgressSentThisFrame() const;
    // The download's transfer is whole and in place: onComplete now, after the last onProgress, or in
    // a later frame when that progress has to wait for one.
    void DownloadComplete();
    // The sandbox is asked about the upload's URL (resolved, http or https); its verdict starts the
    // transfer or raises onSecurityError. False when nothing could be asked.
    bool StartUpload(const char* url);
    static void OnUploadAuthorized(DeferredLoadRequest* request, bool allowed);
    // Once a frame: the upload's events (onOpen, onProgress, then onComplete, onHTTPError or onIOError).
    void PollUpload();

    CorePlayer* player;
    ScriptObject* object;
    SecurityContext* context = nullptr;
    std::string path;
    std::string name;
    std::string type;
    bool hasType = false;
    bool selected = false;
    bool cancelled = false;
    // The download: its URL, its stream's job id (0 none), and the counts onProgress reports. A movie
    // hears onProgress at most once a frame, each with more bytes than the one before; the end of a
    // download whose last progress must wait for the next frame waits with it (completePending).
    std::string downloadUrl;
    uint32_t downloadId = 0;
    int64_t loaded = 0;
    int64_t total = 0;
    int64_t loadedReported = -1;
    bool progressPending = false;
    bool completePending = false;
    // The upload: its URL, the identifier of the sandbox question it waits for (0 none), its transfer.
    std::string uploadUrl;
    uint32_t requestId = 0;
    UploadJob upload;
    // What the upload's last polls found and the frame has not reported yet: onProgress goes out at
    // most once a frame (the player services transfers more often), and the end waits for the last one.
    bool uploadProgress = false;
    bool uploadEnded = false;
    bool uploadFailed = false;
    int32_t uploadStatus = 0;
    uint32_t progressFrame = 0;
    bool progressSent = false;
    FileReferenceJob* next = nullptr;
};

// A chooser run for a FileReference or a FileReferenceList. State: 1 running, 2 closed with a choice, 3
// selected, 4 cancelled (browse), 5 chosen (download), 6 cancelled (download).
class FileDialogJob {
public:
    enum State : int32_t { kRunning = 1, kClosed = 2, kSelected = 3, kCancelled = 4, kChosen = 5, kSaveCancelled = 6 };
    FileDialogJob(CorePlayer* player, ScriptObject* owner);
    virtual ~FileDialogJob();
    FileDialogJob(const FileDialogJob&) = delete;
    FileDialogJob& operator=(const FileDialogJob&) = delete;

    // Prepares (user-interface thread) and runs the chooser on the worker thread.
    bool Run();
    // Ends the chooser and waits for the worker. Called before the job is deleted: the worker calls the
    // job's own operations, which must not meet a job half destroyed.
    void End();
    virtual bool Prepare(FileDialogHost* host) = 0;
    virtual void RunDialog(FileDialogHost* host) = 0;
    virtual void Collect(FileDialogHost* host) = 0;
    // 0 selection, 1 cancel, 2 selection of a download path.
    virtual void Report(int32_t kind) = 0;

    std::atomic<int32_t> state{kRunning};
    // Ends the chooser when the job goes first.
    DialogCancel cancel;
    CorePlayer* player;
    ScriptObject* owner;
    SecurityContext* context = nullptr;

protected:
    FileDialogHost* host_ = nullptr;
    std::thread worker_;
};

class FileReferenceManager {
public:
    explicit FileReferenceManager(CorePlayer* player = nullptr);
    virtual ~FileReferenceManager();
    FileReferenceManager(const FileReferenceManager&) = delete;
    FileReferenceManager& operator=(const FileReferenceManager&) = delete;

    // The player's manager, made on first use.
    static FileReferenceManager* Of(CorePlayer* player);
    // Moves the dialog job and the records on (once per tick): reports what a chooser gave, sweeps records
    // whose objects are gone.
    virtual void Service();
    bool DialogActive() const { return dialog_ != nullptr; }
    // Makes the job current and runs it; false (the job deleted) when another is active or it fails.
    bool StartDialog(FileDialogJob* job);
    void Link(FileReferenceJob* job);
    // The record waiting for the sandbox's answer of that identifier, or null when it is gone.
    FileReferenceJob* FindByRequest(uint32_t id) const;
    uint32_t NextRequestId() { return ++lastRequestId_; }

private:
    CorePlayer* player_;
    uint32_t lastRequestId_ = 0;
    FileDialogJob* dialog_ = nullptr;
    FileReferenceJob* head_ = nullptr;
};

// Native classes 2204 (FileReference: browse, upload, download, cancel; 200 the constructor step; 300-307
// the accessors) and 2205 (FileReferenceList: browse).
void NativeFileReference(NativeCall* call);
void NativeFileReferenceList(NativeCall* call);

// The default name of a download from its URL text: the part after the last "/" or "\", cut before "?",
// %XX decoded, / \ : * ? " < > % | and control characters replaced with "_"; "" when nothing usable is
// left ("." and ".." included). At most 255 bytes, never split inside a UTF-8 character.
std::string DownloadNameFromUrl(const char* url);
// Whether a name the movie gives is usable: no character below 32 nor any of / \ : * ? " < > % |.
bool IsValidDownloadName(const char* name);

}  // namespace tvx
