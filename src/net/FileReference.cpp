// FileReference and FileReferenceList: records, choosers on worker threads, file facts and events.
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "host/FileDownloadStream.h"
#include "net/DeferredLoadRequest.h"
#include "net/FileDialogHost.h"
#include "net/ParsedUrl.h"
#include "net/UrlHelpers.h"
#include "net/FileReferenceManager.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "script/DateValue.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"
#include "sys/FileFacts.h"
#include "text/DialogTextMeasure.h"

namespace tvx {

namespace {

uint32_t ObjectWord(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The lock covers the list only. FileDialogHostOf returns a plain pointer after letting go of it,
// and a job keeps that pointer for its worker, so a host must outlive the choosers it runs.
std::mutex gHostsLock;
std::vector<std::pair<CorePlayer*, FileDialogHost*>> gHosts;

// Indices of class 2204.
enum : int32_t {
    // These numbers arrive as methodIndex in NativeFileReference. The first four act on the this
    // value, kConstruct takes the object as its first argument, and the kGet numbers are bound to
    // properties by AttachFileReference.
    kBrowse = 0, kUpload = 1, kDownload = 2, kCancel = 3, kConstruct = 200,
    kGetName = 300, kGetType = 301, kGetSize = 303, kGetModified = 304, kGetCreated = 305, kGetCreator = 307,
    // There is no case for this number in NativeFileReference, so a call with it falls to the
    // default branch and leaves the record alone.
    kNoSetter = 1000,
};

ScriptObject* ObjectOf(CorePlayer* player, ScriptValue value) {
    return value.GetType() == ScriptValue::kTagObject ? player->ValueToObject(value) : nullptr;
}

// A dotted path from the running global object ("Date.prototype"); null when a link is missing.
ScriptObject* FindGlobalPath(CorePlayer* player, const char* path) {
    // Each round takes one name off the front. "Date.prototype" first looks up Date on the global
    // object, then prototype on what it found. A link that is missing or is not an object ends the
    // walk with null.
    ScriptObject* at = player->GetGlobalObject();
    std::string rest = path;
    while (at != nullptr && !rest.empty()) {
        const size_t dot = rest.find('.');
        const std::string name = rest.substr(0, dot);
        rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
        ScriptProperty* p = at->GetMemberByName(name.c_str());
        at = p != nullptr ? ObjectOf(player, p->value) : nullptr;
    }
    return at;
}

void SetDateResult(NativeCall* call, double time) {
    CorePlayer* player = call->player;
    call->result.ReplaceWithNewObject(player);
    ScriptObject* date = call->result.GetObjectPointer();
    if (date == nullptr) return;
    // Without a Date prototype the object still gets its time, but no date methods from here.
    if (ScriptObject* proto = FindGlobalPath(player, "Date.prototype")) {
        ScriptValue p;
        p.ReplaceWithObject(proto);
        date->SetProto(p, 0);
        p.Clear();
    }
    SetDateTimeValue(date, time, player);
}

bool AdminRefusesAll(CorePlayer* player) {
    PlatformContext* host = player->Host();
    if (host == nullptr) return false;
    // Disabling only uploads or only downloads is not enough to refuse everything; the separate
    // calls check their own switch. A player without a host has no administrator's rules.
    return host->admin.localFileReadDisable == 1 || (host->admin.fileUploadDisable && host->admin.fileDownloadDisable);
}

bool UploadDisabled(CorePlayer* player) { return player->Host() != nullptr && player->Host()->admin.fileUploadDisable == 1; }

std::string MemberText(CorePlayer* player, ScriptObject* object, const char* name, bool* present) {
    // The flag tells a member that is missing or undefined from one whose text is empty; the
    // returned string is empty in both cases.
    ScriptProperty* p = object->GetMemberByName(name);
    *present = p != nullptr && !p->value.IsUndefined();
    if (!*present) return std::string();
    CharBuffer text;
    player->ValueToCharBuffer(p->value, &text);
    return text.Data() != nullptr ? std::string(text.Data()) : std::string();
}

// A typelist: every entry an object with a description and an extension; macType on all or none.
bool ReadFilterList(CorePlayer* player, ScriptValue value, std::vector<DialogFilter>* out) {
    ScriptObject* list = ObjectOf(player, value);
    if (list == nullptr) return false;
    // An empty list is accepted and yields no filters. On a refusal the entries read so far stay
    // in the vector, so callers must look at the result before they use it.
    const int32_t count = list->GetLength();
    int32_t withMacType = 0;
    for (int32_t i = 0; i < count; ++i) {
        ScriptValue element;
        list->GetElement(i, &element);
        ScriptObject* entry = ObjectOf(player, element);
        if (entry == nullptr) return false;
        bool hasDescription, hasExtension, hasMacType;
        DialogFilter filter;
        filter.description = MemberText(player, entry, "description", &hasDescription);
        filter.patterns = MemberText(player, entry, "extension", &hasExtension);
        MemberText(player, entry, "macType", &hasMacType);
        if (!hasDescription || !hasExtension || filter.description.empty() || filter.patterns.empty()) return false;
        withMacType += hasMacType ? 1 : 0;
        out->push_back(filter);
    }
    // With three entries, macType on none or on three is accepted, and on one or two is refused.
    return withMacType == 0 || withMacType == count;
}

bool StartTyped(NativeCall* call, bool* valid, std::vector<DialogFilter>* filters) {
    *valid = true;
    // A call without arguments is valid and merely untyped, which is why the return value and the
    // valid flag are separate. An argument that is no object, even undefined, makes the call
    // invalid.
    if (call->argc < 1) return false;
    *valid = ReadFilterList(call->player, call->args[0], filters);
    return true;
}

// The text of a path's last segment as UTF-8: bytes that are no UTF-8 become U+FFFD.
std::string NameOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string raw = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        uint32_t code = 0;
        const int32_t n = NextUtf8CodePoint(raw.c_str() + i, &code);
        // Stopping here keeps the loop from standing still, since the index moves on by n.
        if (n <= 0) break;
        // A U+FFFD counts as the mark of undecodable bytes unless the name really contains that
        // character, spelled EF BF BD. Both ways the output gets the same three bytes, so the
        // result is valid text.
        if (code == 0xFFFD && !(n == 3 && raw.compare(i, 3, "\xEF\xBF\xBD") == 0)) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(raw, i, static_cast<size_t>(n));
        }
        i += static_cast<size_t>(n);
    }
    return out;
}

// The open chooser, for one file or for a list. Prepare runs in StartDialog and Collect and Report
// run in Service, while RunDialog runs on the worker thread; it must therefore keep away from
// script objects and leave them to the other three.
class FileReferenceBrowseJob : public FileDialogJob {
public:
    FileReferenceBrowseJob(CorePlayer* player, ScriptObject* owner, bool list, std::vector<DialogFilter> filters)
        : FileDialogJob(player, owner), list_(list), filters_(std::move(filters)) {}

    bool Prepare(FileDialogHost* host) override {
        // The pointer leads to the job's own filters, which stay in place while the worker runs.
        // Null stands for no filter at all.
        return host->RunFileDialog(2, list_, context, filters_.empty() ? nullptr : &filters_, nullptr);
    }
    // kClosed is not a final state: it asks Service to call Collect, which fetches the files.
    // kCancelled skips that and goes straight to Report.
    void RunDialog(FileDialogHost* host) override { state = host->OpenFilesDialog(&cancel) ? kClosed : kCancelled; }
    void Collect(FileDialogHost* host) override {
        std::vector<std::string> files;
        host->CollectSelectedFiles(&files);
        // A single browse writes the chosen path into the record of the object that asked. If
        // nothing was chosen or the object has no record, the job ends as cancelled.
        if (!list_) {
            FileReferenceJob* record = FileReferenceJob::OfObject(owner);
            if (files.empty() || record == nullptr) {
                state = kCancelled;
                return;
            }
            record->SetPath(files[0]);
            state = kSelected;
            return;
        }
        // One new FileReference per chosen file, in the chooser's order, on the list's fileList.
        SecurityScope scope;
        scope.Enter(player, context);
        // NativeFileReferenceList put a new array here before the chooser opened, but the movie
        // could change the property since. If it no longer holds an object, no files are added,
        // and onSelect is still sent.
        ScriptProperty* slot = owner->GetMemberByName("fileList");
        ScriptObject* fileList = slot != nullptr ? ObjectOf(player, slot->value) : nullptr;
        ScriptObject* proto = FindGlobalPath(player, "tavro.net.FileReference.prototype");
        for (const std::string& file : files) {
            if (fileList == nullptr) break;
            ScriptValue made;
            made.ReplaceWithNewObject(player);
            ScriptObject* object = made.GetObjectPointer();
            if (object == nullptr) break;
            if (proto != nullptr) {
                ScriptValue p;
                p.ReplaceWithObject(proto);
                object->SetProto(p, 0);
                p.Clear();
            }
            // These objects do not come through the kConstruct call, so the prototype, the record
            // with its accessors and the listener array are each put in place here.
            FileReferenceJob* record = AttachFileReference(player, object);
            ScriptValue listeners;
            listeners.ReplaceWithNewArray(player);
            object->SetMemberByName("_listeners", listeners, 0);
            listeners.Clear();
            if (record != nullptr) {
                // The attach step took the context of the new object; the context of the browse
                // call replaces it, as later events and transfers use the one in the record.
                record->context = context;
                record->SetPath(file);
            }
            fileList->PushElement(made, 0);
            made.Clear();
        }
        state = kSelected;
    }
    // Broadcasts by itself instead of through ReportEvent, because a FileReferenceList object has
    // no record. Service passes 0 for a selection and 1 for a cancel.
    void Report(int32_t kind) override {
        SecurityScope scope;
        scope.EnterForObject(player, owner);
        ScriptValue self;
        self.ReplaceWithObject(owner);
        player->BroadcastMessageByName(owner, kind == 1 ? "onCancel" : "onSelect", &self, 1, false);
        self.Clear();
    }

    // Defines the accessors on a new FileReference object and gives it its record.
    static FileReferenceJob* AttachFileReference(CorePlayer* player, ScriptObject* object);

private:
    bool list_;
    std::vector<DialogFilter> filters_;
};

// FileReferenceList.browse: the same chooser, taking several files.
class FileReferenceListBrowseJob : public FileReferenceBrowseJob {
public:
    FileReferenceListBrowseJob(CorePlayer* player, ScriptObject* owner, std::vector<DialogFilter> filters)
        : FileReferenceBrowseJob(player, owner, true, std::move(filters)) {}
};

// The save chooser of a download.
class FileReferenceSaveJob : public FileDialogJob {
public:
    FileReferenceSaveJob(CorePlayer* player, ScriptObject* owner, std::string name) : FileDialogJob(player, owner), name_(std::move(name)) {}
    bool Prepare(FileDialogHost* host) override {
        // This call readies the save chooser with the proposed name, whatever its own name
        // suggests. It returns nothing to check, so Prepare succeeds.
        host->BrowseForOpenFiles(context, name_.c_str());
        return true;
    }
    void RunDialog(FileDialogHost* host) override { state = host->BrowseForSaveFile(&cancel) ? kClosed : kSaveCancelled; }
    void Collect(FileDialogHost* host) override {
        const std::string path = host->TakeDialogFileNames();
        FileReferenceJob* record = FileReferenceJob::OfObject(owner);
        // An empty path is how a chooser without a result shows here, and it is reported as a
        // cancel.
        if (path.empty() || record == nullptr) {
            state = kSaveCancelled;
            return;
        }
        record->SetPath(path);
        state = kChosen;
    }
    void Report(int32_t kind) override {
        FileReferenceJob* record = FileReferenceJob::OfObject(owner);
        if (record == nullptr) return;
        // The movie hears onSelect before the transfer begins, so that onOpen and the progress
        // events come after it.
        record->ReportEvent(kind);
        if (kind == 2) record->BeginDownload();
    }

private:
    std::string name_;
};

FileReferenceJob* FileReferenceBrowseJob::AttachFileReference(CorePlayer* player, ScriptObject* object) {
    // Constructing twice on the same object gives back the first record, which keeps one record to
    // an object.
    if (FileReferenceJob* old = FileReferenceJob::OfObject(object)) return old;
    const std::pair<const char*, int32_t> accessors[] = {{"name", kGetName},   {"type", kGetType},
                                                         {"size", kGetSize},   {"modificationDate", kGetModified},
                                                         {"creationDate", kGetCreated}, {"creator", kGetCreator}};
    for (const auto& [name, getter] : accessors) {
        ScriptValue key;
        player->InternName(&key, name);
        AddNativeAccessor(object, key, NativeFileReference, getter, kNoSetter, 0);
    }
    FileReferenceJob* record = new FileReferenceJob(player, object);
    if (record == nullptr) return nullptr;
    record->context = object->GetSecurityContext();
    // From here the manager owns the record. It deletes it in Service once the script object is
    // gone, or in its own destructor.
    FileReferenceManager::Of(player)->Link(record);
    return record;
}

}  // namespace

// ---- host registry ----

FileDialogHost* FileDialogHostOf(CorePlayer* player) {
    std::lock_guard<std::mutex> hold(gHostsLock);
    for (const auto& [p, host] : gHosts)
        if (p == player) return host;
    return nullptr;
}

void RegisterFileDialogHost(CorePlayer* player, FileDialogHost* host) {
    std::lock_guard<std::mutex> hold(gHostsLock);
    gHosts.emplace_back(player, host);
}

void UnregisterFileDialogHost(CorePlayer* player) {
    std::lock_guard<std::mutex> hold(gHostsLock);
    for (size_t i = 0; i < gHosts.size(); ++i) {
        if (gHosts[i].first == player) {
            gHosts.erase(gHosts.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// ---- records ----

FileReferenceJob::FileReferenceJob(CorePlayer* p, ScriptObject* o) : player(p), object(o) {
    // The kind marks the native word as a record pointer, and OfObject checks it before reading
    // the word. The finalizer is what tells the record that its object has gone.
    object->nativeKind = kNativeKindFileReference;
    object->SetNativeData(ObjectWord(this));
    object->SetNativeFinalizer(&FileReferenceJob::Finalize);
}

FileReferenceJob::~FileReferenceJob() {
    StopDownload();
    // The word is cleared only if it still leads to this record, so that later calls on the object
    // find none instead of a deleted one.
    if (object != nullptr && OfObject(object) == this) object->SetNativeData(0);
}

namespace {

FileDownloadStream* DownloadOf(CorePlayer* player, uint32_t id) {
    // A record remembers its download by id and not by pointer, because the stream can end on its
    // own; an id that is no longer known gives null.
    if (id == 0 || player->Host() == nullptr) return nullptr;
    UrlStreamJob* job = player->Host()->urlStreams.FindById(id);
    // Only downloads are kept by id in a record.
    return job != nullptr && job->AsLoaderStream() != nullptr ? static_cast<FileDownloadStream*>(job->AsLoaderStream())
                                                             : nullptr;
}

}  // namespace

void FileReferenceJob::StopDownload() {
    if (FileDownloadStream* stream = DownloadOf(player, downloadId)) stream->Cancel();
    downloadId = 0;
}

void FileReferenceJob::BeginDownload() {
    StopDownload();
    if (object == nullptr || player->Host() == nullptr) return;
    SecurityScope scope;
    scope.Enter(player, context);
    loaded = total = 0;
    // No real byte count equals -1, so the progress of a file of zero bytes still counts as
    // unreported.
    loadedReported = -1;
    progressPending = completePending = false;
    cancelled = false;
    FileDownloadStream* stream = new FileDownloadStream(player, this, path);
    if (stream == nullptr) return;
    ParsedUrl url;
    url.SetText(downloadUrl.c_str());
    stream->Open(url, nullptr, 0, nullptr, nullptr, ScriptValue(), 0, 0, context, 0, false, nullptr);
    downloadId = stream->id;
    // A stream that cannot begin leaves no id behind, and StopDownload then has nothing to look
    // up.
    if (!stream->Begin()) downloadId = 0;
}

bool FileReferenceJob::ProgressSentThisFrame() const {
    // Limits onProgress to one a frame. The flag is needed beside the frame number because a
    // record that has sent nothing yet has no meaningful frame to compare.
    return progressSent && progressFrame == player->framesAdvanced;
}

void FileReferenceJob::DownloadComplete() {
    // Bytes the movie has heard of already are not reported again.
    if (loaded == loadedReported) progressPending = false;
    // Suppose 800 bytes were reported in this frame and the download ends at 1000. onComplete is
    // then put off, and Service sends onProgress with 1000 and onComplete in a later frame. If
    // nothing went out in this frame, ReportEvent sends the pending progress itself, just before
    // onComplete.
    if (progressPending && ProgressSentThisFrame()) {
        completePending = true;
        return;
    }
    ReportEvent(5);
}

void FileReferenceJob::SendProgress() {
    if (object == nullptr) return;
    // The bookkeeping is done before the broadcast, so that a listener that leads back into this
    // record finds the frame already used.
    progressSent = true;
    progressFrame = player->framesAdvanced;
    loadedReported = loaded;
    SecurityScope scope;
    scope.Enter(player, context);
    ScriptValue args[3];
    args[0].ReplaceWithObject(object);
    args[1].SetNumber(static_cast<double>(loaded), player);
    args[2].SetNumber(static_cast<double>(total), player);
    player->BroadcastMessageByName(object, "onProgress", args, 3, false);
    for (ScriptValue& a : args) a.Clear();
}

bool FileReferenceJob::StartUpload(const char* url) {
    FileReferenceManager* manager = FileReferenceManager::Of(player);
    uploadUrl = url;
    context = object->GetSecurityContext();
    if (context == nullptr) return false;
    const char* requester = context->Url().Text() != nullptr ? context->Url().Text() : "";
    // With kExact a refusal by the policy files is final. With kExactAskLegacy it can still turn
    // into the question about superdomain matching.
    auto* deferred = new DeferredLoadRequest(
        player, context, OnUploadAuthorized, requester, url, requester, url,
        context->UsesExactDomain() ? DeferredLoadRequest::kExact : DeferredLoadRequest::kExactAskLegacy);
    if (deferred == nullptr) return false;
    // The verdict may come later (a policy file): it finds the record by this identifier, or nothing.
    requestId = manager->NextRequestId();
    deferred->user[0] = requestId;
    // The answer can come inside this call, for example for a privileged context, so the
    // identifier must be in both places before it. True from this method means that the request
    // was made, not that it was allowed.
    LoadRequest::Authorize(deferred);
    return true;
}

void FileReferenceJob::OnUploadAuthorized(DeferredLoadRequest* request, bool allowed) {
    CorePlayer* player = request->player;
    if (player == nullptr || player->fileReferences == nullptr) return;
    // The lookup finds nothing when the record was deleted, when cancel set its identifier to
    // zero, or when a newer upload took a new one. The late verdict is then ignored.
    FileReferenceJob* record = player->fileReferences->FindByRequest(static_cast<uint32_t>(request->user[0]));
    if (record == nullptr || record->object == nullptr) return;
    record->requestId = 0;
    if (!allowed) {
        record->ReportEvent(4, -6);
        return;
    }
    UploadJob::Target target;
    if (!UploadJob::SetServerFromUrl(record->uploadUrl.c_str(), &target)) {
        record->ReportEvent(7, -7);
        return;
    }
    target.file = record->path;
    target.name = record->name;
    record->cancelled = false;
    // Clears what an earlier upload may have left unreported, which would otherwise show up as
    // events of this one.
    record->uploadProgress = record->uploadEnded = false;
    record->upload.Start(target);
}

// Called for each record on every service. News that cannot be told yet is kept in the record,
// because the event structure lasts for one call only and the telling may have to wait for another
// frame.
void FileReferenceJob::PollUpload() {
    UploadJob::Events events;
    upload.Poll(&events);
    // A record whose object went reports nothing; its run still ends and is reaped here.
    if (object == nullptr) return;
    if (events.opened) ReportEvent(6);
    if (events.progress) {
        loaded = events.sent;
        total = events.total;
        uploadProgress = true;
    }
    if (events.done) {
        uploadEnded = true;
        uploadFailed = events.failed;
        uploadStatus = events.status;
    }
    // If the end arrives in a frame that already had its onProgress, the last progress stays
    // pending and the return below holds back the end. In the next frame onProgress goes out
    // first, and the closing event follows in the same call.
    if (uploadProgress && !ProgressSentThisFrame()) {
        uploadProgress = false;
        SendProgress();
    }
    if (!uploadEnded || uploadProgress) return;
    uploadEnded = false;
    if (!uploadFailed) {
        // A failed upload with a server status, such as 404, becomes onHTTPError carrying that
        // number. A failure with a status below 1 has no number to pass on and becomes onIOError.
        ReportEvent(8);
    } else if (uploadStatus >= 1) {
        SecurityScope scope;
        scope.Enter(player, context);
        ScriptValue args[2];
        args[0].ReplaceWithObject(object);
        args[1].SetNumber(uploadStatus, player);
        player->BroadcastMessageByName(object, "onHTTPError", args, 2, false);
        for (ScriptValue& a : args) a.Clear();
    } else {
        ReportEvent(7, -7);
    }
}

FileReferenceJob* FileReferenceJob::OfObject(ScriptObject* object) {
    // The native word means something else, or nothing, on other kinds of object, so the kind is
    // checked before the word is turned into a pointer.
    if (object == nullptr || object->nativeKind != kNativeKindFileReference) return nullptr;
    return static_cast<FileReferenceJob*>(WordToPointer(object->Extension()->nativeData.word));
}

void FileReferenceJob::Finalize(ScriptObject*, uint32_t nativeData) {
    // The object is going: its record is swept at the next service, without events.
    if (FileReferenceJob* record = static_cast<FileReferenceJob*>(WordToPointer(nativeData))) record->object = nullptr;
}

// The order matters: the name is cut from the path and the type is read from the name. The
// selected flag comes last and opens the getters and upload.
void FileReferenceJob::SetPath(const std::string& chosen) {
    path = chosen;
    name = NameOfPath(chosen);
    UploadJob::SetTypeFromName(name, &type, &hasType);
    selected = true;
}

bool FileReferenceJob::StartBrowse(const std::vector<DialogFilter>* filters) {
    FileReferenceManager* manager = FileReferenceManager::Of(player);
    // A player has one chooser at a time, shared by browse, download and the list. The check
    // stands first, so a refused call leaves the record unchanged.
    if (manager->DialogActive()) return false;
    context = object->GetSecurityContext();
    // The job gets its own copy of the filters, since the caller's vector ends with the native
    // call while the chooser stays open.
    FileReferenceBrowseJob* job = new FileReferenceBrowseJob(player, object, false, filters != nullptr ? *filters : std::vector<DialogFilter>());
    if (job == nullptr) return false;
    job->context = context;
    return manager->StartDialog(job);
}

bool FileReferenceJob::StartDownload(const char* text, const char* defaultName) {
    FileReferenceManager* manager = FileReferenceManager::Of(player);
    if (manager->DialogActive()) return false;
    context = object->GetSecurityContext();
    // The former selection is forgotten before the URL is checked. A download refused below
    // therefore leaves the object without a file, and upload answers false until another one is
    // chosen.
    path.clear();
    name.clear();
    type.clear();
    hasType = selected = false;
    ParsedUrl url;
    url.Resolve(text, context != nullptr ? &context->Url() : nullptr, true);
    const char* full = url.Text();
    // The scheme is compared by exact letters in two spellings, so http: and HTTP: pass and Http:
    // does not.
    if (full == nullptr || url.kind != ParsedUrl::kWeb ||
        !(std::strncmp(full, "http:", 5) == 0 || std::strncmp(full, "https:", 6) == 0 ||
          std::strncmp(full, "HTTP:", 5) == 0 || std::strncmp(full, "HTTPS:", 6) == 0))
        return false;
    const std::string proposed = defaultName != nullptr ? std::string(defaultName) : DownloadNameFromUrl(full);
    if (proposed.empty()) return false;
    // Kept in the record because BeginDownload needs it only after the save chooser has closed.
    downloadUrl = full;
    FileReferenceSaveJob* job = new FileReferenceSaveJob(player, object, proposed);
    if (job == nullptr) return false;
    job->context = context;
    return manager->StartDialog(job);
}

// Turns an event number into a broadcast to the object's listeners. Numbers 4 and 7 also need a
// code, -6 or -7, and send nothing without one; a record whose object has gone sends nothing at
// all.
void FileReferenceJob::ReportEvent(int32_t kind, int32_t code) {
    if (object == nullptr) return;
    const char* event = nullptr;
    switch (kind) {
        case 0: case 2: event = "onSelect"; break;
        case 1: event = "onCancel"; break;
        case 3: case 6: event = "onOpen"; break;
        case 5: case 8: event = "onComplete"; break;
        case 4: case 7: event = code == -6 ? "onSecurityError" : code == -7 ? "onIOError" : nullptr; break;
        default: break;
    }
    if (event == nullptr) return;
    SecurityScope scope;
    scope.Enter(player, context);
    ScriptValue args[2];
    args[0].ReplaceWithObject(object);
    int32_t count = 1;
    if (code == -6) {
        args[1].SetString(player, "securitySandboxError", player->CurrentVersion());
        count = 2;
    }
    // The last progress of a transfer comes before its end.
    if ((kind == 5 || kind == 8) && progressPending) {
        progressPending = false;
        SendProgress();
    }
    player->BroadcastMessageByName(object, event, args, count, false);
    for (ScriptValue& a : args) a.Clear();
}

// ---- dialog jobs ----

FileDialogJob::FileDialogJob(CorePlayer* p, ScriptObject* o) : player(p), owner(o) { AddObjectRef(owner); }

// The job holds a reference to its owner from construction to this point, which is why Collect and
// Report use the owner without a null check.
FileDialogJob::~FileDialogJob() {
    End();
    ReleaseObjectRef(owner);
}

void FileDialogJob::End() {
    // A chooser still open is ended (its child by the host) before the worker is waited for.
    cancel.Cancel();
    // A worker that was not started or was already joined is not joinable, so End may be called
    // again, as the destructor does after Service.
    if (worker_.joinable()) worker_.join();
}

bool FileDialogJob::Run() {
    host_ = FileDialogHostOf(player);
    if (host_ == nullptr || !Prepare(host_)) return false;
    // Set before the thread starts, because the worker writes the final state itself. In the other
    // order a chooser that ends quickly could have its result overwritten and stay open forever.
    state = kRunning;
    worker_ = std::thread([this] { RunDialog(host_); });
    return true;
}

// ---- manager ----

FileReferenceManager::FileReferenceManager(CorePlayer* player) : player_(player) {}

FileReferenceManager::~FileReferenceManager() {
    // The worker has to be joined while the whole job still exists. In the base destructor the
    // members of the derived job, such as its filters, are already destroyed.
    if (dialog_ != nullptr) dialog_->End();
    delete dialog_;
    dialog_ = nullptr;
    while (head_ != nullptr) {
        FileReferenceJob* next = head_->next;
        delete head_;
        head_ = next;
    }
}

FileReferenceManager* FileReferenceManager::Of(CorePlayer* player) {
    if (player->fileReferences == nullptr) player->fileReferences = new FileReferenceManager(player);
    return player->fileReferences;
}

FileReferenceJob* FileReferenceManager::FindByRequest(uint32_t id) const {
    // Zero means that no request is waiting, and many records can hold it at once, so it must not
    // match.
    if (id == 0) return nullptr;
    for (FileReferenceJob* record = head_; record != nullptr; record = record->next)
        if (record->requestId == id) return record;
    return nullptr;
}

void FileReferenceManager::Link(FileReferenceJob* job) {
    // New records go in at the head. One made by a listener while Service walks the records is
    // therefore not visited until the next service.
    job->next = head_;
    head_ = job;
}

// Takes over the job in either case: it is kept until Service or the destructor deletes it, or
// deleted here on a refusal. The caller must not use the pointer afterwards.
bool FileReferenceManager::StartDialog(FileDialogJob* job) {
    if (dialog_ != nullptr || !job->Run()) {
        delete job;
        return false;
    }
    dialog_ = job;
    return true;
}

// Delivers what has piled up since the last call. First a finished chooser is collected and
// reported, then each record gets its upload polled and its held-back download events sent. Script
// listeners run from here, so they can start new work in the middle of the walk.
void FileReferenceManager::Service() {
    if (FileDialogJob* job = dialog_) {
        if (job->state == FileDialogJob::kClosed) {
            FileDialogHost* host = FileDialogHostOf(player_);
            if (host != nullptr) {
                // Collect leaves one of the four final states on every path, so a closed chooser
                // is reported in this same call.
                job->Collect(host);
            } else {
                job->state = FileDialogJob::kCancelled;
            }
        }
        const int32_t state = job->state;
        if (state == FileDialogJob::kSelected || state == FileDialogJob::kCancelled ||
            state == FileDialogJob::kSaveCancelled || state == FileDialogJob::kChosen) {
            // The slot is free before the events, so that a listener may browse again.
            dialog_ = nullptr;
            // The report numbers are those of ReportEvent: 0 for chosen files to read, 2 for a
            // chosen place to save, 1 for a cancel of either chooser.
            job->Report(state == FileDialogJob::kSelected ? 0 : state == FileDialogJob::kChosen ? 2 : 1);
            // Joins the worker before the delete, while the derived part of the job is still
            // intact.
            job->End();
            delete job;
        }
    }
    // The walk holds the address of the link and not the record before it, so removing the first
    // record needs no special case.
    for (FileReferenceJob** link = &head_; *link != nullptr;) {
        FileReferenceJob* record = *link;
        if (record->object == nullptr) {
            *link = record->next;
            delete record;
            continue;
        }
        record->PollUpload();
        if (record->progressPending && !record->ProgressSentThisFrame()) {
            record->progressPending = false;
            record->SendProgress();
        }
        // This follows the progress step, so a completion that was put off goes out in the same
        // pass as the last onProgress, and after it.
        if (record->completePending && !record->progressPending) {
            record->completePending = false;
            if (!record->cancelled) record->ReportEvent(5);
        }
        link = &record->next;
    }
}

// ---- natives ----

void NativeFileReference(NativeCall* call) {
    CorePlayer* player = call->player;
    const int32_t index = call->methodIndex;
    ScriptObject* object = ObjectOf(player, index == kConstruct ? (call->argc > 0 ? call->args[0] : ScriptValue())
                                                                : call->thisValue);
    if (object == nullptr) return;
    FileReferenceJob* record = FileReferenceJob::OfObject(object);
    // A method called on an object without a record leaves the result untouched.
    if (index != kConstruct && record == nullptr) return;
    if (AdminRefusesAll(player)) {
        call->result.ReplaceWithBool(0);
        return;
    }
    switch (index) {
        case kConstruct:
            call->result.ReplaceWithBool(FileReferenceBrowseJob::AttachFileReference(player, object) != nullptr);
            return;
        case kBrowse: {
            if (UploadDisabled(player)) {
                call->result.ReplaceWithBool(0);
                return;
            }
            std::vector<DialogFilter> filters;
            bool valid = true;
            const bool typed = StartTyped(call, &valid, &filters);
            // A bad filter list answers false without opening a chooser. Without arguments a null
            // pointer is passed on, which offers files of all types.
            call->result.ReplaceWithBool(valid && record->StartBrowse(typed ? &filters : nullptr));
            return;
        }
        case kUpload: {
            // Misuse of the call, such as uploading before a file was chosen, answers false
            // without an event. A bad or forbidden URL also sends an event, which the listeners
            // hear before this method returns.
            if (UploadDisabled(player) || !record->selected || call->argc < 1 || !call->args[0].IsString()) {
                call->result.ReplaceWithBool(0);
                return;
            }
            CharBuffer text;
            player->ValueToCharBuffer(call->args[0], &text);
            // Set before the checks, because the relative URL is resolved against this context and
            // the error events are sent under it.
            record->context = object->GetSecurityContext();
            ParsedUrl url;
            if (text.Length() > 0) url.Resolve(text.Data(), record->context != nullptr ? &record->context->Url() : nullptr, true);
            if (text.Length() == 0 || url.Text() == nullptr || url.kind != ParsedUrl::kWeb ||
                !(StartsWithNoCase(url.Text(), "http://") || StartsWithNoCase(url.Text(), "https://"))) {
                record->ReportEvent(7, -7);
                call->result.ReplaceWithBool(0);
                return;
            }
            if (!IsUrlAllowed(url.Text(), record->context, player, nullptr)) {
                record->ReportEvent(4, -6);
                call->result.ReplaceWithBool(0);
                return;
            }
            call->result.ReplaceWithBool(record->StartUpload(url.Text()));
            return;
        }
        case kDownload: {
            CharBuffer url, name;
            const bool disabled = player->Host() != nullptr && player->Host()->admin.fileDownloadDisable == 1;
            if (disabled || call->argc < 1 || !call->args[0].IsString()) {
                call->result.ReplaceWithBool(0);
                return;
            }
            player->ValueToCharBuffer(call->args[0], &url);
            const bool named = call->argc > 1 && !call->args[1].IsUndefined();
            if (named) player->ValueToCharBuffer(call->args[1], &name);
            // An empty name counts as none: the name comes from the URL.
            const char* given = named && name.Length() > 0 ? name.Data() : nullptr;
            // A name with a forbidden character is refused and not repaired. Only names taken from
            // a URL have such characters replaced.
            if (url.Length() == 0 || (given != nullptr && !IsValidDownloadName(given))) {
                call->result.ReplaceWithBool(0);
                return;
            }
            if (!IsUrlAllowed(url.Data(), object->GetSecurityContext(), player, nullptr)) {
                // The event below is sent under the record's context, and StartDownload, which
                // otherwise sets it, is not reached on this path.
                record->context = object->GetSecurityContext();
                record->ReportEvent(4, -6);
                call->result.ReplaceWithBool(0);
                return;
            }
            call->result.ReplaceWithBool(record->StartDownload(url.Data(), given));
            return;
        }
        case kCancel:
            // The transfer stops now; a cancelled download reports nothing.
            record->cancelled = true;
            // These two flags stand for events put off to a later frame; once cleared, Service has
            // nothing left to send for the download.
            record->completePending = record->progressPending = false;
            record->StopDownload();
            // An upload still waiting for the sandbox never starts; a running one ends now (onIOError).
            record->requestId = 0;
            record->upload.Cancel();
            return;
        case kGetName:
            // Before a file is chosen the getters leave the result as they found it.
            if (record->selected) call->result.ReplaceWithString(player, record->name.c_str(), player->CurrentVersion());
            return;
        case kGetType:
            if (record->selected && record->hasType)
                call->result.ReplaceWithString(player, record->type.c_str(), player->CurrentVersion());
            return;
        case kGetSize: {
            // Size and dates are read from the file system at each access, so they follow changes
            // to the file. A file that cannot be read has size 0.
            if (!record->selected) return;
            FileFacts facts;
            // The whole size: a double holds every size a file system gives exactly.
            call->result.ReplaceWithNumber(ReadFileFacts(record->path.c_str(), &facts) ? double(facts.size) : 0.0,
                                           player);
            return;
        }
        case kGetModified: {
            if (!record->selected) return;
            FileFacts facts;
            // A file that cannot be read gives a Date object holding NaN, not a missing value.
            SetDateResult(call, ReadFileFacts(record->path.c_str(), &facts) ? facts.modified : std::numeric_limits<double>::quiet_NaN());
            return;
        }
        case kGetCreated: {
            FileFacts facts;
            // Not every file system records a birth time; without one the result is left
            // untouched, unlike the modification date.
            if (record->selected && ReadFileFacts(record->path.c_str(), &facts) && facts.hasBirth)
                SetDateResult(call, facts.birth);
            return;
        }
        // The creator property ends here: its number has an accessor but no case, so reading it
        // leaves the result untouched.
        default:
            return;
    }
}

void NativeFileReferenceList(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* object = ObjectOf(player, call->thisValue);
    if (object == nullptr || call->methodIndex != 0) return;
    PlatformContext* host = player->Host();
    // The upload switch alone is enough to refuse here, while the general check for FileReference
    // needs both switches or the read switch.
    if (host != nullptr && (host->admin.localFileReadDisable == 1 || host->admin.fileUploadDisable == 1)) {
        call->result.ReplaceWithBool(0);
        return;
    }
    std::vector<DialogFilter> filters;
    bool valid = true;
    // The return value is not needed: without arguments the vector stays empty, and the job then
    // passes null to the chooser.
    StartTyped(call, &valid, &filters);
    if (!valid) {
        call->result.ReplaceWithBool(0);
        return;
    }
    ScriptValue fileList;
    fileList.ReplaceWithNewArray(player);
    // Replaced before the chooser opens, so the movie finds an empty list after a cancel, and also
    // when the call fails because another chooser is open.
    object->SetMemberByName("fileList", fileList, 0);
    fileList.Clear();
    FileReferenceManager* manager = FileReferenceManager::Of(player);
    if (manager->DialogActive()) {
        call->result.ReplaceWithBool(0);
        return;
    }
    FileReferenceListBrowseJob* job = new FileReferenceListBrowseJob(player, object, filters);
    job->context = object->GetSecurityContext();
    call->result.ReplaceWithBool(manager->StartDialog(job));
}

// ---- download names ----

bool IsValidDownloadName(const char* name) {
    if (name == nullptr) return false;
    // Read as unsigned, so the bytes of UTF-8 characters count as 128 and above and are not taken
    // for control characters. An empty name passes.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        if (*p < 32 || std::strchr("/\\:*?\"<>%|", *p) != nullptr) return false;
    }
    return true;
}

std::string DownloadNameFromUrl(const char* url) {
    std::string text = url != nullptr ? url : "";
    const size_t query = text.find('?');
    if (query != std::string::npos) text.resize(query);
    const size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    // The segment is cut out before decoding, so an encoded slash does not count as a separator:
    // a%2Fb is decoded to a/b and ends as a_b.
    const size_t slash = text.find_last_of("/\\");
    if (slash != std::string::npos) text = text.substr(slash + 1);
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there: %41 becomes 4 * 16 + 1 = 65, the letter A, while a cut-off %4
        // keeps its percent sign, which the next loop turns into an underscore.
        if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    // Characters no file name may hold here, or that would name another place, become "_"; bytes that are
    // no UTF-8 too, so that the name is text.
    std::string out;
    // The length is checked on every path: a long run of bytes that are no UTF-8 once made names past 255.
    for (size_t i = 0; i < decoded.size() && out.size() < 255;) {
        uint32_t code = 0;
        const int32_t n = NextUtf8CodePoint(decoded.c_str() + i, &code);
        if (n <= 0) {
            out.push_back('_');  // a NUL decoded from %00, or a byte no UTF-8 sequence starts with
            ++i;
            continue;
        }
        // Control characters are replaced in both ranges, below 32 with 127, and 0x80 to 0x9F. The
        // index moves on by the whole sequence, so a bad character of several bytes gives one
        // underscore.
        const bool bad = (n == 1 && (code < 32 || code == 127 || std::strchr("/\\:*?\"<>%|", static_cast<int>(code)))) ||
                         (code == 0xFFFD && decoded.compare(i, 3, "\xEF\xBF\xBD") != 0) || (code >= 0x80 && code < 0xA0);
        if (bad) {
            out.push_back('_');
        } else {
            // A character is not split at the limit: with 254 bytes written, one of two bytes
            // would make 256, so the name ends at 254.
            if (out.size() + static_cast<size_t>(n) > 255) break;
            out.append(decoded, i, static_cast<size_t>(n));
        }
        i += static_cast<size_t>(n);
    }
    // These two name folders and not files, so they count as no name, and StartDownload refuses an
    // empty one.
    if (out == "." || out == "..") return std::string();
    return out;
}

}  // namespace tvx
