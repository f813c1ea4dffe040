/*
 * Keeps player settings by calling script functions in a hidden built-in movie, and queues the
 * questions that need a person's answer. Reads and writes push arguments on the player's operand
 * stack and go through CallSettingsFunction, which creates the movie on first need. Checks on
 * storage, camera or another domain's data settle from stored values where they can and otherwise
 * append a request. Service shows the panel for the head of that queue; an answer is applied at
 * once, but a later Service call commits and removes the request. Trusted folders are read once
 * and matched by prefix.
 */
#include "remote/SettingsStore.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "host/PlatformPlayer.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "remote/BuiltinMovies.h"
#include "remote/CameraList.h"
#include "remote/MicrophoneList.h"
#include "remote/SharedObjectList.h"
#include "remote/SharedObjectStore.h"
#include "script/ClipObject.h"
#include "script/GlobalObject.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// For kBool the number is read as zero or not zero. For kText and kObject it is ignored: those
// settings start as an empty string and a new object.
struct DefaultSetting {
    const char* key;
    enum { kNumber, kBool, kText, kObject } type;
    double number;
};

// Global settings and the values they start with; written without overriding what is stored.
constexpr DefaultSetting kDefaults[] = {
    {"gain", DefaultSetting::kNumber, 50},
    {"echosuppression", DefaultSetting::kBool, 0},
    {"defaultmicrophone", DefaultSetting::kText, 0},
    {"defaultcamera", DefaultSetting::kText, 0},
    {"defaultklimit", DefaultSetting::kNumber, 100},
    {"defaultalways", DefaultSetting::kBool, 0},
    {"windowlessDisable", DefaultSetting::kBool, 0},
    {"crossdomainAllow", DefaultSetting::kBool, 0},
    {"crossdomainAlways", DefaultSetting::kBool, 0},
    {"allowThirdPartyLSOAccess", DefaultSetting::kBool, 1},
    {"trustedPaths", DefaultSetting::kObject, 0},
};

// The limit Allow gives on the storage question, in KB: the first of 10, 100, 1000 and 10000 that holds
// the request, else none (the panel's Answer chooses alike).
double AllowedKilobytes(int64_t requestedBytes) {
    // Rounded up to whole KB, so 10240 bytes need 10 and are given 10, while 10241 bytes need 11
    // and are given 100.
    const int64_t wanted = (requestedBytes + 1023) / 1024;
    for (int64_t k = 10; k <= 10000; k *= 10)
        if (k >= wanted) return static_cast<double>(k);
    return static_cast<double>(SettingsStore::kNoLimit);
}

// The settings panel's root carries AlertResponse: reading gives nothing, assigning answers.
void NativeAlertResponse(NativeCall* call) {
    // Method index 1 is the assignment, as ShowHead registers the accessor with 0 for reading and
    // 1 for writing. A read returns here and leaves the result as it was.
    if (call->methodIndex != 1 || call->argc < 1) return;
    if (SettingsStore* settings = call->player->settingsStore) settings->Answer(call->args[0]);
}

// A file path with forward slashes and no "." segments; false when a ".." segment climbs anywhere, so a
// path can never reach a trusted folder by going up from elsewhere or leave one by going up.
bool NormalisedPath(const char* fileUrl, std::string* out) {
    CharBuffer path;
    if (fileUrl == nullptr || !FileUrlToPath(fileUrl, &path, true) || path.Data() == nullptr) {
        // A URL that begins with "file:" but cannot be converted is refused; other text is taken
        // as a plain path already.
        if (fileUrl == nullptr || std::strncmp(fileUrl, "file:", 5) == 0) return false;
        path.SetText(fileUrl);
    }
    std::string text = path.Data();
    std::string result;
    std::string segment;
    for (size_t i = 0; i <= text.size(); ++i) {
        // The loop runs one step past the end with a made-up slash, so the last segment is handled
        // like the others. The text "C:\movies\.\a.swf" becomes "/C:/movies/a.swf".
        char c = i < text.size() ? text[i] : '/';
        if (c == '\\') c = '/';
        if (c != '/') {
            segment.push_back(c);
            continue;
        }
        // Only a whole segment of two dots is refused; a name such as "a..b" passes.
        if (segment == "..") return false;
        if (!segment.empty() && segment != ".") result += "/" + segment;
        segment.clear();
    }
    *out = result.empty() ? "/" : result;
    return true;
}

// The settings movie's runs are the player's own work, not the movie's: whatever the interpreter state
// was before one (the running version, the movies that govern names and hold the code, the hook that
// follows a movie's scripts) is what it is after.
class PrivateRun {
public:
    explicit PrivateRun(CorePlayer* player)
        : player_(player),
          version_(player->runningVersion),
          lookup_(player->lookupMovie),
          code_(player->codeMovie),
          hook_(player->endOfScriptHook),
          started_(player->movieStarted) {
        // With the hook cleared, what follows the playing movie's scripts is not set off by the
        // settings movie's.
        player->endOfScriptHook = nullptr;
        // The interpreter runs nothing before a movie has started; the settings are read before that too
        // (a local movie's sandbox is decided while it loads).
        player->movieStarted = true;
    }
    // Restoring in the destructor covers every early return of the functions that hold a
    // PrivateRun.
    ~PrivateRun() {
        player_->movieStarted = started_;
        player_->endOfScriptHook = hook_;
        player_->codeMovie = code_;
        player_->lookupMovie = lookup_;
        player_->runningVersion = version_;
    }
    PrivateRun(const PrivateRun&) = delete;
    PrivateRun& operator=(const PrivateRun&) = delete;

private:
    CorePlayer* player_;
    uint8_t version_;
    MovieStream* lookup_;
    MovieStream* code_;
    void (*hook_)(CorePlayer*, int32_t);
    bool started_;
};

}  // namespace

SettingsStore::SettingsStore(CorePlayer* player) : player_(player) {}

SettingsStore::~SettingsStore() {
    ClearTrustedPaths();
    while (PanelRequest* r = head_) {
        head_ = r->next;
        delete r;
    }
    if (settingsMovie_ != nullptr) {
        // Pending actions of the movie are cancelled first, while the pointer still names a live
        // object; the delete comes last.
        player_->CancelClipActions(settingsMovie_);
        settingsMovie_->RemoveOwnInstance();
        settingsMovie_->Teardown();
        delete settingsMovie_;
    }
}

// ---- settings access ----

bool SettingsStore::EnsureSettingsMovie() {
    // The movie is made on first use and then kept. A failure up to the inflating leaves
    // settingsMovie_ null, so a later call tries again.
    if (settingsMovie_ != nullptr) return true;
    if (player_->destroying) return false;
    SecurityContext* privileged = player_->securityManager.PrivilegedContext();
    if (privileged == nullptr) return false;
    MovieStream* level = new MovieStream(player_);
    level->levelNumber = kSettingsLevel;
    // Never displayed nor advanced: its functions are all that is used of it.
    level->InitAsLevel(player_);
    const char* base = player_->securityManager.SettingsBase();
    level->url.SetText(base != nullptr ? base : "");
    std::vector<uint8_t> movie(kBuiltinSettingsMovieInflatedSize);
    if (!InflateBuiltinMovie(kBuiltinSettingsMovie, kBuiltinSettingsMovieSize, movie.data(), movie.size())) {
        level->Teardown();
        delete level;
        return false;
    }
    // Stored before its scripts run, so a settings call made from within that run finds this movie
    // and does not build a second one.
    settingsMovie_ = level;
    PrivateRun run(player_);
    ScriptCallScope scope;
    if (!scope.Open(player_)) return true;
    // The privileged context is put on the root before any data is pushed, and so before the
    // movie's own actions run below.
    if (ClipObject* root = level->GetRootObject()) root->SetSecurityContext(privileged);
    level->PushData(movie.data(), static_cast<int32_t>(movie.size()));
    level->Finish();
    player_->GetGlobalObject(true);
    RunMovieActionsNow(player_, level, movie.data(), static_cast<uint32_t>(movie.size()));
    return true;
}

// The caller has already pushed argc arguments, and they are gone from the stack on return whether
// or not the call was made. The result is true when the call left a value, which is copied to out
// if out is given.
bool SettingsStore::CallSettingsFunction(const char* function, int32_t argc, ScriptValue* out) {
    // This is the stack's height below the arguments. With 5 values on the stack, 2 of them
    // arguments, depth is 3: the result is read at index 3, and the stack is cut back to 3 at the
    // end.
    int32_t depth = player_->OperandCount() - argc;
    bool ok = false;
    PrivateRun run(player_);
    ScriptCallScope scope;
    // The order matters: the movie has to exist before its root is asked for, and the scope is
    // opened last, once nothing else stands in the way of the call.
    if (EnsureSettingsMovie() && settingsMovie_->GetRootObject() != nullptr && !player_->scriptAbort &&
        scope.Open(player_)) {
        ScriptValue name;
        player_->InternName(&name, function);
        player_->CallMethodAndRun(settingsMovie_->GetRootObject(), settingsMovie_, name, argc, 0, nullptr, 0, 0);
        ok = player_->OperandCount() > depth;
        // Copied out before the loop below drops the value from the stack.
        if (ok && out != nullptr) out->InitCopy(player_->OperandStack()->Data()[depth]);
    }
    while (player_->OperandCount() > depth && player_->OperandCount() > 0) player_->DropValue();
    return ok;
}

// Pushes exactly one value in either case, since the callers count it among their arguments. A
// null context pushes null, which is how global settings are addressed, as opposed to those of a
// domain.
void SettingsStore::PushDomain(SecurityContext* context) {
    ScriptValue domain;
    domain.SetNull();
    if (context != nullptr) {
        CharBuffer name;
        context->Url().SecurityDomainName(&name, false, context);
        domain.SetString(player_, name.Data() != nullptr ? name.Data() : "", 8);
    }
    player_->PushValue(domain);
}

void SettingsStore::GetSetting(ScriptValue* out, SecurityContext* context, const char* key) {
    // Cleared before the call, so a failed call cannot leave the caller's earlier value looking
    // like the setting.
    out->Clear();
    ScriptValue k;
    k.SetString(player_, key, 8);
    player_->PushValue(k);
    PushDomain(context);
    CallSettingsFunction("GetSetting", 2, out);
}

SharedObject* SettingsStore::SettingsObject() {
    ScriptValue object;
    CallSettingsFunction("GetSO", 0, &object);
    ScriptObject* o = object.Resolved().GetObjectPointer();
    // The native word is read as a list id only when the object is of the shared object kind. Any
    // other answer, or a player without a list, gives null, and SetSetting then leaves out its
    // note of defaults.
    SharedObject* record = o != nullptr && o->nativeKind == SharedObject::kNativeKindSharedObject &&
                                   player_->sharedObjects != nullptr
                               ? player_->sharedObjects->ById(static_cast<int32_t>(o->Extension()->nativeData.word))
                               : nullptr;
    object.Clear();
    return record;
}

// With override false this fills a gap: a setting that already has a value is left alone. With
// override true it writes without reading first. Neither way commits; the callers do that, at once
// or later.
void SettingsStore::SetSetting(SecurityContext* context, const char* key, ScriptValue value, bool override) {
    // A value filled in where a setting has none is no one's choice: it is saved only where the file has
    // none either, never over what another player stored meanwhile.
    SharedObject* filling = nullptr;
    DataLeaves before;
    if (!override) {
        ScriptValue current;
        GetSetting(&current, context, key);
        const bool has = !current.Resolved().IsUndefined();
        current.Clear();
        if (has) return;
        filling = SettingsObject();
        // The leaves are collected before the write and handed to NoteDefaults after it, so the
        // record can tell the filled-in value from what it held already.
        if (filling != nullptr) filling->CollectLeaves(&before);
    }
    // The settings function gets its four arguments by position: the override flag, the value, the
    // key, and the domain on top. Changing the order or the count here would break the call.
    ScriptValue flag;
    flag.SetBool(override);
    player_->PushValue(flag);
    player_->PushValue(value);
    ScriptValue k;
    k.SetString(player_, key, 8);
    player_->PushValue(k);
    PushDomain(context);
    CallSettingsFunction("SetSetting", 4, nullptr);
    if (filling != nullptr) filling->NoteDefaults(before);
}

void SettingsStore::Commit(SecurityContext* context) {
    PushDomain(context);
    CallSettingsFunction("Commit", 1, nullptr);
}

// Writes a global setting and commits it at once, where SetBoolSetting leaves the commit to
// someone else. The result is false when there is no settings movie; it does not tell how the
// write or the commit went.
bool SettingsStore::StoreSetting(const char* name, const char* text) {
    if (!EnsureSettingsMovie()) return false;
    ScriptValue v;
    v.SetString(player_, text != nullptr ? text : "", 5);
    SetSetting(nullptr, name, v, true);
    Commit(nullptr);
    return true;
}

bool SettingsStore::StoreNumberSetting(const char* name, double value) {
    if (!EnsureSettingsMovie()) return false;
    ScriptValue v;
    v.SetNumber(value, player_);
    SetSetting(nullptr, name, v, true);
    v.Clear();
    Commit(nullptr);
    return true;
}

void SettingsStore::WriteDefaults() {
    // Values are only ever overridden, never removed, so once a run is enough.
    if (defaultsWritten_ || !EnsureSettingsMovie()) return;
    defaultsWritten_ = true;
    for (const DefaultSetting& d : kDefaults) {
        ScriptValue v;
        switch (d.type) {
            case DefaultSetting::kNumber: v.SetNumber(d.number, player_); break;
            case DefaultSetting::kBool: v.SetBool(d.number != 0); break;
            case DefaultSetting::kText: v.SetString(player_, "", 8); break;
            case DefaultSetting::kObject: v.ReplaceWithNewObject(player_); break;
        }
        // Written without override, so a gain of 70 already stored stays 70 and only a missing one
        // becomes 50.
        SetSetting(nullptr, d.key, v, false);
        v.Clear();
    }
}

void SettingsStore::SetBoolSetting(const char* key, bool value) {
    ScriptValue v;
    v.SetBool(value);
    SetSetting(nullptr, key, v, true);
}

bool SettingsStore::GetBoolSetting(const char* key) {
    // Defaults go in first, so a read on a fresh store finds the starting value:
    // "allowThirdPartyLSOAccess" reads as true, not as a missing value.
    WriteDefaults();
    ScriptValue v;
    GetSetting(&v, nullptr, key);
    bool result = v.IsBoolean() ? v.GetBoolean() != 0 : player_->ValueToBoolean(v) != 0;
    v.Clear();
    return result;
}

int32_t SettingsStore::GetIntSetting(const char* key) {
    WriteDefaults();
    ScriptValue v;
    GetSetting(&v, nullptr, key);
    double x = v.IsNumber() ? v.GetNumber() : 0;
    v.Clear();
    // The range is tested before the cast, because casting a double that does not fit is
    // undefined. A NaN fails both comparisons and gives 0; 99.9 gives 99.
    return x >= -2147483648.0 && x <= 2147483647.0 ? static_cast<int32_t>(x) : 0;
}

// Makes sure the domain has its own "allow", "always" and "klimit" before they are read. It can be
// called again and again: the values are filled in without override, so a domain's own choices
// stay.
void SettingsStore::PrepareDomain(SecurityContext* context) {
    if (context == nullptr) return;
    SecurityContext* rootContext = player_->rootLevel != nullptr ? player_->rootLevel->GetSecurityContext() : nullptr;
    // The check of the root movie's domain runs once until Reset. While there is no root context
    // the flag stays false, and a later call does it.
    if (!domainsPrepared_ && rootContext != nullptr) {
        domainsPrepared_ = true;
        ScriptValue allow, always;
        GetSetting(&allow, rootContext, "allow");
        GetSetting(&always, rootContext, "always");
        // An allow that was never meant to be remembered is stale in a new run.
        if (player_->ValueToBoolean(allow) && !player_->ValueToBoolean(always)) {
            ScriptValue no;
            no.SetBool(0);
            SetSetting(rootContext, "allow", no, true);
        }
        allow.Clear();
        always.Clear();
    }
    ScriptValue v;
    v.SetBool(0);
    SetSetting(context, "allow", v, false);
    // A new domain starts from the global defaults, so a "defaultklimit" of 100 gives it 100 KB
    // until someone chooses otherwise.
    v.SetBool(GetBoolSetting("defaultalways"));
    SetSetting(context, "always", v, false);
    v.SetNumber(GetIntSetting("defaultklimit"), player_);
    SetSetting(context, "klimit", v, false);
    v.Clear();
}

// ---- limits ----

int64_t SettingsStore::AdminStorageLimit() const {
    // A missing host and a negative administrator value both mean that the administrator sets no
    // limit.
    PlatformContext* host = player_->Host();
    int64_t bytes = host != nullptr ? host->admin.LocalStorageLimitBytes() : -1;
    return bytes < 0 ? kNoLimit : bytes;
}

int64_t SettingsStore::DomainStorageLimit(SecurityContext* context) {
    int64_t admin = AdminStorageLimit();
    // For a privileged context the person's choice is not consulted, and an administrator's limit
    // of 0 does not bind it.
    if (context != nullptr && context->IsPrivileged()) return admin == 0 ? kNoLimit : admin;
    int64_t bytes = ChosenStorageLimit(context);
    // The administrator's limit is a ceiling. With 50 KB set there, a chosen 100 KB or no limit at
    // all becomes 51200 bytes, while a chosen 10 KB stays 10240.
    if (admin != kNoLimit && (bytes <= kNoLimit || bytes >= admin)) bytes = admin;
    return bytes;
}

int64_t SettingsStore::ChosenStorageLimit(SecurityContext* context) {
    PrepareDomain(context);
    ScriptValue v;
    GetSetting(&v, context, "klimit");
    double kilobytes = v.IsNumber() ? v.GetNumber() : 100;
    v.Clear();
    // Positive values are KB and become bytes, so 100 gives 102400. Capping at 2e12 KB keeps the
    // product within 64 bits. Zero and negative values are not scaled: they pass as markers, with
    // anything below -2 raised to -2.
    return kilobytes > 0 ? static_cast<int64_t>(kilobytes > 2e12 ? 2e12 : kilobytes) * 1024
                         : static_cast<int64_t>(kilobytes < -2 ? -2 : kilobytes);
}

// Besides the sum, the caller gets the list of folders that were counted. HandleAnswer relies on
// this to delete in the same folders it measured.
int64_t SettingsStore::DomainBytesStored(SecurityContext* context, std::vector<std::string>* domainFolders) {
    int64_t bytes = 0;
    if (player_->sharedObjects == nullptr || !SharedObjectStore::DomainFolderPaths(context, domainFolders)) return 0;
    for (const std::string& folder : *domainFolders) {
        int64_t kept = 0;
        player_->sharedObjects->StoredBytes(folder, &kept);
        bytes += kept;
    }
    return bytes;
}

int32_t SettingsStore::DomainKilobytesUsed(SecurityContext* context) {
    std::vector<std::string> folders;
    // Rounded up, so a single stored byte shows as 1 KB, and capped so that the cast to 32 bits
    // cannot overflow.
    const int64_t kilobytes = (DomainBytesStored(context, &folders) + 1023) / 1024;
    return static_cast<int32_t>(std::min<int64_t>(kilobytes, INT32_MAX));
}

// Either asks the person for more room or completes the flush now; the size is in bytes. In both
// cases CompletePendingFlush decides by the limit in force when it is called.
void SettingsStore::RequestStorage(SharedObject* object, int64_t size) {
    int64_t admin = AdminStorageLimit();
    // A question makes sense only where the person can grant it. With a domain limit of 100 KB and
    // an administrator's limit of 120 KB, a request for 110 KB is asked about, while one for 150
    // KB goes straight to the flush.
    if (DomainStorageLimit(object->context) < size && (admin == kNoLimit || size <= admin)) {
        PanelRequest* r = new PanelRequest;
        r->kind = PanelRequest::kStorage;
        r->context = object->context;
        // The request holds the object's id and not a pointer, and the flush is later looked up by
        // that id.
        r->sharedObjectId = object->id;
        r->requestedSize = size;
        Append(r, false);
    } else if (object->id != -1 && player_->sharedObjects != nullptr) {
        player_->sharedObjects->CompletePendingFlush(object->id, size);
    }
}

void SettingsStore::CheckCrossDomainPermission(SecurityDomain* record, const char* accessing, const char* providing) {
    // A remembered answer settles the record's waiting requests here, without a panel. Otherwise
    // they wait until HandleAnswer completes them.
    if (GetBoolSetting("crossdomainAlways")) {
        if (record != nullptr) record->CompleteDeferredRequests(GetBoolSetting("crossdomainAllow"));
        return;
    }
    PanelRequest* r = new PanelRequest;
    r->kind = PanelRequest::kCrossDomain;
    // The request borrows this pointer and does not own it, so the record has to live until the
    // question is answered or Reset has told it to forget the question.
    r->waitingRecord = record;
    r->accessingDomain.SetText(accessing != nullptr ? accessing : "");
    r->providingDomain.SetText(providing != nullptr ? providing : "");
    Append(r, false);
}

// ---- trust ----

// ---- camera and microphone privacy ----

bool SettingsStore::DomainBool(SecurityContext* context, const char* key) {
    // Reads the setting as it stands and fills nothing in. Callers that need the domain's defaults
    // in place run PrepareDomain first, as CheckAvAccess does.
    ScriptValue v;
    GetSetting(&v, context, key);
    const bool on = player_->ValueToBoolean(v) != 0;
    v.Clear();
    return on;
}

// Returns 0 when camera and microphone may be used and 1 when not. privacyState_ is 0 while
// undecided, 1 once a question is queued, 2 when denied and 3 when allowed. A check that has to
// ask returns 1 at once; the answer reaches the objects later through SetPrivacyState.
int32_t SettingsStore::CheckAvAccess(SecurityContext* running, bool ask) {
    // Tested ahead of the privileged case, so the administrator's switch binds privileged contexts
    // too.
    if (player_->Host() != nullptr && player_->Host()->admin.avHardwareDisable) return 1;
    if (running != nullptr && running->IsPrivileged()) return 0;
    SecurityContext* root = player_->rootLevel != nullptr ? player_->rootLevel->GetSecurityContext() : nullptr;
    // Consent is given to the root movie's domain, so a script whose context cannot access the
    // root is refused and cannot put the question.
    if (running == nullptr || root == nullptr || !running->CanAccess(root, false)) return 1;
    if (privacyState_ == 3) return 0;
    if (privacyState_ != 0) return 1;
    PrepareDomain(root);
    if (DomainBool(root, "always")) {
        // A remembered answer becomes the state for this run, so later checks return above without
        // reading the settings again.
        SetPrivacyState(DomainBool(root, "allow") ? 3 : 2);
        return privacyState_ == 3 ? 0 : 1;
    }
    if (!ask) return 1;
    // Set before the queue is searched, so further checks return 1 early while the question is
    // open. The search keeps a question already queued for this root from being added twice.
    privacyState_ = 1;
    for (PanelRequest* r = head_; r != nullptr; r = r->next)
        if (r->kind == PanelRequest::kPrivacy && r->context == root) return 1;
    auto* r = new PanelRequest();
    r->kind = PanelRequest::kPrivacy;
    r->context = root;
    Append(r, false);
    return 1;
}

void SettingsStore::SetPrivacyState(int32_t state) {
    // Microphones in use keep receiving while their objects are told of the change.
    MicrophoneList* microphones = player_->microphones;
    if (microphones != nullptr) microphones->SetListening(true);
    // Changed before the lists are notified, so a status sent from those notifications reports the
    // new answer.
    privacyState_ = state;
    if (player_->cameras != nullptr) player_->cameras->NotifyPermission();
    if (microphones != nullptr) {
        microphones->NotifyPermission();
        microphones->SetListening(false);
    }
}

bool SettingsStore::ReaskPrivacy(SecurityContext* running) {
    if (privacyState_ != 2) return false;
    // Back to undecided, since CheckAvAccess would otherwise return on the denied state before it
    // got as far as asking.
    privacyState_ = 0;
    const int32_t before = QueueLength();
    CheckAvAccess(running);
    // True only if a question was really added. When the domain has a remembered answer,
    // CheckAvAccess settles on it again, the queue does not grow and the caller gets false.
    return QueueLength() > before;
}

void SettingsStore::SendPrivacyStatus(ScriptObject* object, const char* codePrefix) {
    if (object == nullptr) return;
    SecurityContext* running = object->GetSecurityContext();
    CharBuffer code(codePrefix != nullptr ? codePrefix : "");
    // This check may itself queue the question, in which case the object first hears ".Muted" and
    // is told again once the answer is in. A prefix of "Camera" gives "Camera.Muted" or
    // "Camera.Unmuted".
    code.AppendText(CheckAvAccess(running) == 0 ? ".Unmuted" : ".Muted");
    SecurityScope scope;
    scope.EnterForObject(player_, object);
    ScriptValue info;
    info.ReplaceWithNewObject(player_);
    if (ScriptObject* o = info.GetObjectPointer()) {
        player_->AttachClassByName(o, "Object", false);
        ScriptValue text;
        text.SetString(player_, code.Data() != nullptr ? code.Data() : "", 8);
        o->SetMemberByName("code", text, 0);
        text.SetString(player_, "status", 8);
        o->SetMemberByName("level", text, 0);
        text.Clear();
        player_->CallEventMethod(object, "onStatus", &info, 1);
    }
    info.Clear();
}

void SettingsStore::ClearTrustedPaths() {
    for (int32_t i = 0; i < trustedCount_; ++i) FreeMemory(trustedPaths_[i]);
    FreeMemory(trustedPaths_);
    trustedPaths_ = nullptr;
    trustedCount_ = 0;
    // Lets the next trust question read the settings afresh instead of using the emptied list.
    trustRead_ = false;
}

void SettingsStore::ReadTrustSettings() {
    if (trustRead_ || player_->destroying) return;
    // Set before the reads below, so a nested call returns at once and does not start a second
    // read.
    trustRead_ = true;
    WriteDefaults();
    ScriptValue paths;
    GetSetting(&paths, nullptr, "trustedPaths");
    std::vector<std::string> kept;
    if (ScriptObject* o = paths.GetObjectPointer()) {
        PropertyIterator it;
        it.Start(o, false);
        // The folders are the names of the object's properties, not their values. Names that
        // cannot be normalised, such as those with a ".." segment, are left out.
        while (ScriptProperty* p = it.Next()) {
            if (p->GetFlags() & kDontEnum) continue;
            const char* name = player_->NameText(p->Name());
            std::string path;
            if (name != nullptr && NormalisedPath(name, &path)) kept.push_back(path);
        }
    }
    paths.Clear();
    // One slot more than needed, so the size asked for is not zero when no path was kept.
    trustedPaths_ = static_cast<char**>(AllocateMemory(sizeof(char*) * (kept.size() + 1)));
    if (trustedPaths_ != nullptr) {
        for (const std::string& k : kept) {
            char* copy = static_cast<char*>(AllocateMemory(k.size() + 1));
            // A path that cannot be copied is skipped. The count rises only with stored pointers,
            // so the entries below it are all valid for the lookup and for ClearTrustedPaths.
            if (copy == nullptr) continue;
            std::memcpy(copy, k.c_str(), k.size() + 1);
            trustedPaths_[trustedCount_++] = copy;
        }
    }
    bool always = GetBoolSetting("crossdomainAlways");
    bool allow = GetBoolSetting("crossdomainAllow");
    // 3 is a remembered allow, 2 a remembered refusal, and 0 means nothing was remembered, even if
    // "crossdomainAllow" happens to be set.
    localPlaybackTrust_ = always ? (allow ? 3 : 2) : 0;
}

// Answers 3 for a trusted path and 0 for everything else, including one that cannot be normalised.
// Both sides have been through NormalisedPath, so they can be compared byte by byte, and upper and
// lower case count as different.
int32_t SettingsStore::TrustedPathLevel(const char* fileUrl) {
    ReadTrustSettings();
    std::string path;
    if (!NormalisedPath(fileUrl, &path)) return 0;
    for (int32_t i = 0; i < trustedCount_; ++i) {
        std::string trusted = trustedPaths_[i];
        if (path == trusted) return 3;
        // The slash after the prefix keeps the match to whole folder names: with "/C:/movies"
        // trusted, "/C:/movies/a.swf" matches and "/C:/movies2/a.swf" does not. The root "/" needs
        // its own case, as it already ends in the slash.
        if (trusted == "/" || (path.size() > trusted.size() && path.compare(0, trusted.size(), trusted) == 0 &&
                               path[trusted.size()] == '/'))
            return 3;
    }
    return 0;
}

int32_t SettingsStore::LocalPlaybackTrust() {
    ReadTrustSettings();
    return localPlaybackTrust_;
}

// ---- the panel ----

int32_t SettingsStore::QueueLength() const {
    int32_t n = 0;
    for (PanelRequest* r = head_; r != nullptr; r = r->next) ++n;
    return n;
}

// Hands the request to the queue, which deletes it later in Service, Reset or the destructor.
void SettingsStore::Append(PanelRequest* request, bool atHead) {
    if (atHead) {
        // Only one panel can be up. A shown request that is overtaken is marked here, and Service
        // takes its panel down and lets it wait again behind the new head.
        if (head_ != nullptr && head_->state == PanelRequest::kShown) head_->state = PanelRequest::kPutBack;
        request->next = head_;
        head_ = request;
        return;
    }
    PanelRequest** link = &head_;
    while (*link != nullptr) link = &(*link)->next;
    *link = request;
}

// Panels 0 to 3 pick the tab to open on, -1 leaves the tab last stored, and 4 opens a web page and
// queues nothing.
void SettingsStore::ShowPanel(int32_t panel) {
    if (panel == 4) {
        CharBuffer page(player_->Host() != nullptr ? player_->Host()->MakerWebAddress() : "");
        page.AppendText("/go/player_settings_");
        page.AppendText(GetUiLanguageCode());
        if (page.Data() != nullptr) player_->OpenInBrowser(page.Data(), "_blank", nullptr, 0, 0);
        return;
    }
    if (panel != -1) {
        ScriptValue v;
        v.SetNumber(panel, player_);
        SetSetting(nullptr, "panel", v, true);
        v.Clear();
    }
    // A settings page already at the head is not queued twice; the tab was stored above in any
    // case.
    if (head_ != nullptr && (head_->kind == PanelRequest::kPanel || head_->kind == PanelRequest::kProduct)) return;
    PanelRequest* r = new PanelRequest;
    r->kind = PanelRequest::kPanel;
    // Opened from the context menu no script runs: the page is the playing movie's.
    r->context = player_->currentContext;
    if (r->context == nullptr && player_->rootLevel != nullptr) r->context = player_->rootLevel->GetSecurityContext();
    // Placed at the head, so the page the person asked for comes before questions that are
    // waiting.
    Append(r, true);
}

void SettingsStore::StageSize(int32_t* width, int32_t* height) const {
    Rect view;
    player_->GetViewRect(&view);
    *width = view.IsEmpty() ? player_->stageWidth : view.xmax - view.xmin;
    *height = view.IsEmpty() ? player_->stageHeight : view.ymax - view.ymin;
    if (view.IsEmpty() && player_->rootLevel != nullptr) {
        // Without a window the panel is drawn on the movie's own stage.
        int32_t w = 0, h = 0;
        if (player_->rootLevel->GetMovieSize(&w, &h)) *width = w, *height = h;
    }
}

bool SettingsStore::StageFitsPanel() {
    int32_t width = 0, height = 0;
    StageSize(&width, &height);
    // A kProduct request at the head counts as not fitting whatever the size, so Service answers
    // it without opening a panel.
    return width >= kPanelWidth && height >= kPanelHeight &&
           !(head_ != nullptr && head_->kind == PanelRequest::kProduct);
}

void SettingsStore::UnloadPanel() {
    if (panelLevel_ == nullptr) return;
    // Cleared before the level is unloaded, so a nested call finds nothing left to do. With no
    // panel open the function returns above, which lets Service and Reset call it freely.
    panelLevel_ = nullptr;
    player_->UnloadLevel(kPanelLevel);
    player_->settingsPanelOpen = false;
}

// Fills the object that the panel movie reads as "inputState". The mode tells it which question to
// show, and the sizes are in KB.
void SettingsStore::FillInfo(PanelRequest* request, ScriptObject* info) {
    CharBuffer domain;
    if (request->context != nullptr) request->context->Url().SecurityDomainName(&domain, false, request->context);
    int version = 8;
    ScriptValue text;
    text.SetString(player_, domain.Data() != nullptr ? domain.Data() : "", version);
    info->SetMemberByName("domain", text, 0);
    switch (request->kind) {
        case PanelRequest::kPanel:
            info->SetNumberMember("kcurrent", DomainKilobytesUsed(request->context));
            info->SetNumberMember("mode", 0);
            break;
        case PanelRequest::kStorage:
            info->SetNumberMember("kcurrent", DomainKilobytesUsed(request->context));
            // Rounded up like the used space, so a request for 1025 bytes is shown as 2 KB.
            info->SetNumberMember("krequest", static_cast<double>((request->requestedSize + 1023) / 1024));
            info->SetNumberMember("mode", 1);
            break;
        case PanelRequest::kCrossDomain:
            info->SetNumberMember("mode", 5);
            text.SetString(player_, request->accessingDomain.Data() != nullptr ? request->accessingDomain.Data() : "",
                           version);
            // Replaces the domain set above: in this question the page is about the domain that
            // wants access, not the one of the request's context.
            info->SetMemberByName("domain", text, 0);
            info->SetMemberByName("accessorDomain", text, 0);
            text.SetString(player_, request->providingDomain.Data() != nullptr ? request->providingDomain.Data() : "",
                           version);
            info->SetMemberByName("providerDomain", text, 0);
            break;
        default:
            info->SetNumberMember("mode", request->kind);
            break;
    }
}

// Expects a waiting request at the head; Service checks that before calling.
void SettingsStore::ShowHead() {
    PanelRequest* r = head_;
    WriteDefaults();
    PrepareDomain(r->context);
    // Set before the panel's scripts can run, because Answer ignores a head that is not in the
    // shown state.
    r->state = PanelRequest::kShown;
    MovieStream* level = player_->OpenLevel(kPanelLevel, false, true);
    if (level == nullptr) {
        // Without a level no one can answer, so the request is settled with an empty value. That
        // leaves a storage limit as it was and refuses another domain's access, and whoever waits
        // is released.
        HandleAnswer(r, ScriptValue());
        r->state = PanelRequest::kAnswered;
        return;
    }
    panelLevel_ = level;
    const char* base = player_->securityManager.SettingsBase();
    level->url.SetText(base != nullptr ? base : "");
    std::vector<uint8_t> movie(kBuiltinPanelMovieInflatedSize);
    if (!InflateBuiltinMovie(kBuiltinPanelMovie, kBuiltinPanelMovieSize, movie.data(), movie.size())) return;
    SecurityScope scope;
    scope.Enter(player_, player_->securityManager.PrivilegedContext());
    // The panel is the player's own movie: its scripts run privileged, so that its answers (the
    // assignments to AlertResponse) are heard.
    level->StampSecurityContext(player_->securityManager.PrivilegedContext());
    if (ClipObject* root = level->GetRootObject()) {
        // The accessor and "inputState" are put on the root before the movie data is pushed, so
        // the panel's first scripts already find both.
        root->DefineNativeAccessor("AlertResponse", NativeAlertResponse, 0, 1, 0);
        ScriptValue info;
        info.ReplaceWithNewObject(player_);
        if (ScriptObject* o = info.GetObjectPointer()) {
            player_->AttachClassByName(o, "Object", false);
            FillInfo(r, o);
            root->SetMemberByName("inputState", info, 0);
        }
        info.Clear();
    }
    level->PushData(movie.data(), static_cast<int32_t>(movie.size()));
    level->Finish();
    player_->settingsPanelOpen = true;
    // The movie's keyboard focus waits while the panel asks; it comes back when the queue is empty.
    if (r->next == nullptr) player_->SaveFocus();
    // The settings page then opens on the tab that belongs to the question: 0 for privacy, 1 for
    // storage.
    if (r->kind == PanelRequest::kPrivacy || r->kind == PanelRequest::kStorage) {
        ScriptValue v;
        v.SetNumber(r->kind == PanelRequest::kPrivacy ? 0 : 1, player_);
        SetSetting(nullptr, "panel", v, true);
    }
    player_->UpdateCursor();
}

void SettingsStore::PlacePanel() {
    DisplayObject* panel = panelLevel_ != nullptr ? panelLevel_->owner : nullptr;
    if (panel == nullptr || player_->display == nullptr) return;
    int32_t width = 0, height = 0;
    StageSize(&width, &height);
    // Panel twips to view pixels: 20 to a pixel, the panel centred. Composed with the stage's inverse,
    // the panel keeps its size in pixels however the stage is scaled.
    TransformMatrix toView;
    if (player_->IsVersion8OrLater()) toView.SetFloatIdentity();
    // Dividing by 20 puts a panel point at 200 twips 10 pixels from the panel's left edge. Where
    // the stage is smaller than the panel the offset turns negative, but Service does not show a
    // panel there.
    toView.Set(1.0 / 20, 0, 0, 1.0 / 20, (width - kPanelWidth) / 2, (height - kPanelHeight) / 2);
    TransformMatrix screen, fromView, placed;
    player_->display->GetScreenMatrix(&screen);
    TransformMatrix::Invert(screen, &fromView, player_);
    TransformMatrix::Concat(&toView, &fromView, &placed);
    panel->matrix = placed;
    panel->UpdateScaleAndRotation();
    panel->flags |= DisplayObject::kTransformByScript;
    panel->Invalidate();
}

// Called from the panel's own script through the AlertResponse accessor. It therefore only marks
// the request as answered; the level whose script is still running is unloaded by the next Service
// call.
void SettingsStore::Answer(ScriptValue value) {
    PanelRequest* r = head_;
    if (r == nullptr || r->state != PanelRequest::kShown) return;
    if (value.IsString()) {
        char* text = value.Resolved().CopyText();
        // "layout" asks to be placed on the stage and answers nothing, so the request stays shown.
        bool layout = text != nullptr && std::strcmp(text, "layout") == 0;
        if (text != nullptr) FreeMemory(text);
        if (layout) {
            PlacePanel();
            return;
        }
    }
    if (HandleAnswer(r, value)) r->state = PanelRequest::kAnswered;
}

// Applies the answer and returns true when the request is finished, false when the panel is to
// stay open. It is also called without a panel, with the answer made up by Service or ShowHead, so
// it must not count on panelLevel_ being set.
bool SettingsStore::HandleAnswer(PanelRequest* r, ScriptValue value) {
    SharedObjectList* objects = player_->sharedObjects;
    switch (r->kind) {
        case PanelRequest::kPanel: {
            if (ScriptObject* query = value.Resolved().GetObjectPointer()) {
                // The panel's level meter asks, and keeps asking while it is shown: not an answer.
                ScriptValue asked;
                if (player_->GetMemberByName(query, "query", &asked, 0, nullptr) && asked.Resolved().IsString()) {
                    char* text = asked.Resolved().CopyText();
                    const bool microphone = text != nullptr && std::strcmp(text, "defaultmicrophone") == 0;
                    const bool stored = text != nullptr && std::strcmp(text, "kcurrent") == 0;
                    if (text != nullptr) FreeMemory(text);
                    if (microphone) {
                        const int32_t level =
                            player_->microphones != nullptr ? player_->microphones->DefaultActivityLevel() : -1;
                        // The reply goes back on the query object itself, where the panel's script
                        // reads it. A level of -1 stands for a player without a microphone list.
                        query->SetNumberMember("response", level);
                        return false;
                    }
                    // The storage tab asks what the domain keeps before it offers a lower limit.
                    if (stored) {
                        query->SetNumberMember("response", DomainKilobytesUsed(r->context));
                        return false;
                    }
                }
                return true;
            }
            if (!value.IsString()) return true;
            char* text = value.Resolved().CopyText();
            std::string setting = text != nullptr ? text : "";
            if (text != nullptr) FreeMemory(text);
            // The user changed the domain's camera and microphone answer on the settings page.
            if (setting == "allow" && r->context != nullptr) SetPrivacyState(DomainBool(r->context, "allow") ? 3 : 2);
            if (setting == "defaultcamera" && player_->cameras != nullptr) player_->cameras->ChangeDefault();
            if (setting == "defaultmicrophone" && player_->microphones != nullptr) player_->microphones->ChangeDefault();
            if ((setting == "gain" || setting == "echosuppression") && player_->microphones != nullptr)
                player_->microphones->ApplySettings();
            if (setting == "klimit" && r->context != nullptr && objects != nullptr) {
                // The limit the person chose, not the administrator's: the page asked before choosing a
                // limit below what the domain keeps, and nothing is deleted unasked.
                const int64_t limit = ChosenStorageLimit(r->context);
                std::vector<std::string> folders;
                const int64_t used = DomainBytesStored(r->context, &folders);
                // A limit of 10 KB with 10241 bytes stored is exceeded, and so is 0 or a negative
                // marker with any byte stored. No limit at all deletes nothing.
                if (limit != kNoLimit && used > (limit < 0 ? 0 : limit)) {
                    // The domain may keep less than it stores: all it stores goes, the files of its other
                    // movies too, in every folder its limit governs, and the page shows what is left.
                    for (const std::string& folder : folders) objects->DeleteDomain(folder);
                    ClipObject* root = panelLevel_ != nullptr ? panelLevel_->GetRootObject() : nullptr;
                    ScriptValue state;
                    if (root != nullptr && player_->GetMemberByName(root, "inputState", &state, 0, nullptr))
                        if (ScriptObject* info = state.Resolved().GetObjectPointer())
                            info->SetNumberMember("kcurrent", DomainKilobytesUsed(r->context));
                }
            }
            // A changed setting keeps the page open (a person sets the gain in steps, tries another
            // camera); "ok", or anything else, closes it.
            return !(setting == "allow" || setting == "defaultcamera" || setting == "defaultmicrophone" ||
                     setting == "gain" || setting == "echosuppression" || setting == "klimit");
        }
        case PanelRequest::kPrivacy: {
            // Only the number 1 allows; every other answer counts as a refusal.
            const bool allowed = ScriptValue::ToInteger(value) == 1;
            SetPrivacyState(allowed ? 3 : 2);
            ScriptValue v;
            v.SetBool(allowed ? 1 : 0);
            // "always" is not touched here, so an allow given on this panel alone is turned back
            // by PrepareDomain in the next run.
            SetSetting(r->context, "allow", v, true);
            return true;
        }
        case PanelRequest::kStorage:
            // Allowed, the panel answers the domain's new limit in KB (-2: none); denied, "ok" keeps the
            // old one. The flush is decided by the limit as it then stands.
            if (value.Resolved().IsNumber() && r->context != nullptr) SetSetting(r->context, "klimit", value.Resolved(), true);
            if (objects != nullptr) objects->CompletePendingFlush(r->sharedObjectId, r->requestedSize);
            return true;
        case PanelRequest::kCrossDomain: {
            std::string text;
            if (value.IsString()) {
                char* t = value.Resolved().CopyText();
                text = t != nullptr ? t : "";
                if (t != nullptr) FreeMemory(t);
            }
            // "always_allow" is remembered and allows, "always_deny" is remembered and refuses,
            // and a plain "allow" holds for this one question. The compare copes with text shorter
            // than seven characters, so "deny" or an empty answer is simply a refusal.
            bool always = text.compare(0, 7, "always_") == 0;
            bool allow = (always ? text.substr(7) : text) == "allow";
            if (always) {
                SetBoolSetting("crossdomainAlways", true);
                SetBoolSetting("crossdomainAllow", allow);
                // Updated by hand because ReadTrustSettings does not read the settings again once
                // it has run.
                localPlaybackTrust_ = allow ? 3 : 2;
            }
            if (r->waitingRecord != nullptr) r->waitingRecord->CompleteDeferredRequests(allow);
            return true;
        }
        default:
            return true;
    }
}

// Moves the queue on by one step per call: clear away an answered or overtaken panel, drop a head
// that no longer needs asking, then answer or show the head. Nothing happens while the head is
// shown and unanswered.
void SettingsStore::Service() {
    // Remembered so that the focus is given back only when this call empties the queue, not each
    // time it finds it empty.
    bool hadRequests = head_ != nullptr;
    for (PanelRequest** link = &head_; *link != nullptr;) {
        PanelRequest* r = *link;
        if (r->state == PanelRequest::kAnswered) {
            UnloadPanel();
            // Answers may have changed both the domain's settings and the global ones, so both are
            // committed. This reads the context from the request and has to come before its
            // delete.
            Commit(r->context);
            Commit(nullptr);
            *link = r->next;
            delete r;
            break;
        }
        if (r->state == PanelRequest::kPutBack) {
            // The overtaken panel is taken down before a new one is shown further below, as both
            // use the same level.
            UnloadPanel();
            Commit(r->context);
            r->state = PanelRequest::kWaiting;
        }
        link = &r->next;
    }
    if (hadRequests && head_ == nullptr) {
        player_->RestoreFocus();
        player_->UpdateCursor();
    }
    PanelRequest* r = head_;
    if (r == nullptr || r->state != PanelRequest::kWaiting) return;
    // The question may have been settled since it was queued, by the settings page or by a
    // remembered refusal. It is then dropped without an answer, and the next request has its turn
    // on the next call.
    if (r->kind == PanelRequest::kPrivacy &&
        (privacyState_ == 3 || (DomainBool(r->context, "always") && !DomainBool(r->context, "allow")))) {
        head_ = r->next;
        delete r;
        return;
    }
    if (r->kind == PanelRequest::kStorage) {
        // Looked up again because an earlier answer may have raised the limit: two requests of 150
        // KB queued under 100 KB need one question if the first is given 1000 KB. The flush is
        // still completed, as it has been waiting since RequestStorage.
        int64_t limit = DomainStorageLimit(r->context);
        if (limit == kNoLimit || limit == kNeverStore || limit >= r->requestedSize) {
            head_ = r->next;
            if (player_->sharedObjects != nullptr)
                player_->sharedObjects->CompletePendingFlush(r->sharedObjectId, r->requestedSize);
            delete r;
            return;
        }
    }
    if (player_->PanelGoesUnseen()) {
        // No one would see the panel: each request is answered at once, as one of its buttons answers it.
        // More storage is allowed; the camera and microphone and another domain's data are refused, no
        // one being there to consent; the settings page closes as its OK closes it.
        ScriptValue answer;
        switch (r->kind) {
            case PanelRequest::kStorage: answer.SetNumber(AllowedKilobytes(r->requestedSize), player_); break;
            case PanelRequest::kPrivacy: answer.SetNumber(0, player_); break;
            case PanelRequest::kCrossDomain: answer.SetString(player_, "deny", 8); break;
            default: answer.SetString(player_, "ok", 8); break;
        }
        HandleAnswer(r, answer);
        answer.Clear();
        // Marked rather than deleted here, so the next call commits and removes it the same way as
        // an answer from a real panel.
        r->state = PanelRequest::kAnswered;
        return;
    }
    if (!StageFitsPanel()) {
        // On a stage too small for the panel the empty value decides: not being a number it leaves
        // the storage limit alone, and not being "allow" it refuses another domain's access.
        HandleAnswer(r, ScriptValue());
        r->state = PanelRequest::kAnswered;
        return;
    }
    ShowHead();
}

void SettingsStore::Reset() {
    // The keyboard focus held while the panel asked goes with the movie it was taken from; held on, the
    // next movie's Tab would look for the panel's buttons only.
    player_->DropSavedFocus();
    UnloadPanel();
    while (PanelRequest* r = head_) {
        head_ = r->next;
        // A cross-domain question cut off here is asked again when the domain next needs the answer.
        if (r->kind == PanelRequest::kCrossDomain && r->waitingRecord != nullptr) r->waitingRecord->ForgetQuestion();
        delete r;
    }
    if (settingsMovie_ != nullptr) {
        player_->CancelClipActions(settingsMovie_);
        settingsMovie_->RemoveOwnInstance();
        settingsMovie_->Teardown();
        delete settingsMovie_;
        // Must be null again: EnsureSettingsMovie then builds a fresh movie for the next use, and
        // the destructor does not delete this one twice.
        settingsMovie_ = nullptr;
    }
    // The next movie gets its own check of an unremembered allow, its own defaults and an
    // undecided camera and microphone state. The trusted paths are not cleared here.
    domainsPrepared_ = false;
    defaultsWritten_ = false;
    privacyState_ = 0;
}

// ---- System.showSettings and exactSettings ----

void NativeSystemSettings(NativeCall* call) {
    // One native serves several script functions, told apart by the method index: 0 shows the
    // settings, 1 reads and 2 sets exactSettings, and 99 opens a help page.
    CorePlayer* player = call->player;
    SettingsStore* settings = player->settingsStore;
    switch (call->methodIndex) {
        case 0: {
            if (settings == nullptr) return;
            int32_t panel = -1;
            if (call->argc > 0) {
                double x = player->ValueToNumber(call->args[0], 0);
                // -2 asks the camera and microphone question again after a denial. It is the one
                // value that returns a result; the others just open a panel.
                if (x == -2) {
                    call->result.ReplaceWithBool(settings->ReaskPrivacy(player->currentContext) ? 1 : 0);
                    return;
                }
                // The range is tested before the cast, which would be undefined for a NaN or a
                // huge number. 2 gives panel 2, 7 gives -1, and 2.5 casts to 2, differs from it
                // and becomes -1 on the next line.
                panel = x >= 0 && x <= 4 ? static_cast<int32_t>(x) : -1;
                if (x >= 0 && x <= 4 && x != panel) panel = -1;
            }
            settings->ShowPanel(panel);
            return;
        }
        case 1:
            // Without a second context there is nothing to read, and the result is left as it was.
            if (SecurityContext* c = player->currentSecondContext) call->result.ReplaceWithBool(c->ExactSettings());
            return;
        case 2:
            if (SecurityContext* c = player->currentSecondContext; c != nullptr && call->argc > 0)
                c->SetExactSettings(player->ValueToBoolean(call->args[0]) != 0);
            return;
        case 99: {
            if (call->argc < 2 || player->Host() == nullptr) return;
            char* panel = player->ValueToString(call->args[0]);
            char* language = player->ValueToString(call->args[1]);
            CharBuffer page(player->Host()->MakerWebAddress());
            page.AppendText("/bin/tavrohelp.cgi?panel=");
            page.AppendText(panel != nullptr ? panel : "");
            page.AppendText("&lang=");
            page.AppendText(language != nullptr ? language : "");
            // Both strings belong to this function once ValueToString returns them, and are freed
            // after their text has been appended to the address.
            FreeMemory(panel);
            FreeMemory(language);
            if (page.Data() != nullptr) player->OpenInBrowser(page.Data(), "_blank", nullptr, 0, 0);
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
