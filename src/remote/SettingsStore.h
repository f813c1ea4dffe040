// The user's player settings and the settings panel's question queue.
//
// Settings live in a shared object of the built-in settings movie, which runs under the privileged
// settings context in a level of its own and defines GetSetting(domain, key), SetSetting(domain, key,
// value, override), Commit(domain) and LogDomain(domain); native code reaches them only through those
// functions, so the file format of the settings is the settings movie's business. A domain value of
// null names a global setting. The movie is loaded on first use and kept until the player resets. The
// values native code fills in where a setting has none (the defaults, a domain's first values) are told
// to the settings' shared object as such: its save, a merge with the file as other players left it, never
// writes them over a value another player stored.
//
// Questions (the settings panel, more storage for a domain, cross-domain access) wait in a queue; only
// its head is shown, in the built-in panel movie at level 0x7efffffe, whose root carries the info object
// "inputState" and the native property AlertResponse. Assigning "layout" to AlertResponse places the
// panel; any other value answers the head request, which the next frame's service removes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/CharBuffer.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class MovieStream;
class ScriptObject;
class SecurityContext;
class SecurityDomain;
class SharedObject;

struct PanelRequest {
    enum Kind : int32_t { kPanel = 0, kStorage = 1, kPrivacy = 2, kProduct = 3, kCrossDomain = 5 };
    enum State : int32_t { kWaiting = 0, kShown = 1, kAnswered = 2, kPutBack = 3 };
    PanelRequest* next = nullptr;
    int32_t state = kWaiting;
    int32_t kind = kPanel;
    SecurityContext* context = nullptr;
    int32_t sharedObjectId = -1;
    int64_t requestedSize = 0;  // with what the domain keeps already, it may pass 2 GB
    SecurityDomain* waitingRecord = nullptr;
    CharBuffer accessingDomain;
    CharBuffer providingDomain;
};

class SettingsStore {
public:
    // Storage limits other than a number of bytes.
    static constexpr int64_t kNeverStore = -1;
    static constexpr int64_t kNoLimit = -2;
    static constexpr int32_t kSettingsLevel = 0x7effffff;
    static constexpr int32_t kPanelLevel = 0x7efffffe;
    static constexpr int32_t kPanelWidth = 215;
    static constexpr int32_t kPanelHeight = 138;

    explicit SettingsStore(CorePlayer* player);
    virtual ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // ---- settings access ----
    bool EnsureSettingsMovie();
    // The setting's value (a counted value in out; undefined when missing). A null context reads a
    // global setting.
    void GetSetting(ScriptValue* out, SecurityContext* context, const char* key);
    void SetSetting(SecurityContext* context, const char* key, ScriptValue value, bool override);
    void Commit(SecurityContext* context);
    // Global settings, each committed at once.
    virtual bool StoreSetting(const char* name, const char* text);
    virtual bool StoreNumberSetting(const char* name, double value);
    void SetBoolSetting(const char* key, bool value);
    bool GetBoolSetting(const char* key);
    int32_t GetIntSetting(const char* key);
    // Writes the defaults of the global settings that are missing.
    void WriteDefaults();
    // Gives a domain its defaults (and, once a run, drops the stale allow of level 0's domain).
    void PrepareDomain(SecurityContext* context);

    // ---- limits and permissions ----
    int64_t AdminStorageLimit() const;
    int64_t DomainStorageLimit(SecurityContext* context);
    void RequestStorage(SharedObject* object, int64_t size);
    virtual void CheckCrossDomainPermission(SecurityDomain* record, const char* accessing, const char* providing);
    // Camera and microphone access for the running context: 0 allowed, 1 not (yet) allowed; may queue
    // the privacy question for level 0's domain (unless ask is false: the properties only look).
    int32_t CheckAvAccess(SecurityContext* running, bool ask = true);
    // 0 never asked, 1 asking, 2 refused, 3 allowed (for this run).
    void SetPrivacyState(int32_t state);
    int32_t PrivacyState() const { return privacyState_; }
    // onStatus of the object: the prefix with ".Unmuted" when access is allowed, else ".Muted".
    void SendPrivacyStatus(ScriptObject* object, const char* codePrefix);
    // showSettings(-2): a refused question is asked again; true when one was queued.
    bool ReaskPrivacy(SecurityContext* running);
    // 3 when the file URL lies at or below one of the user's trusted paths, else 0.
    virtual int32_t TrustedPathLevel(const char* fileUrl);
    virtual int32_t LocalPlaybackTrust();
    virtual void ClearTrustedPaths();

    // ---- the panel ----
    void ShowPanel(int32_t panel);
    bool StageFitsPanel();
    // The stage in pixels: the view, else the movie's own size.
    void StageSize(int32_t* width, int32_t* height) const;
    // Once per frame: removes answered requests and shows the next one.
    virtual void Service();
    virtual void PlacePanel();
    virtual void Reset();
    // AlertResponse was assigned on the panel's root.
    void Answer(ScriptValue value);
    PanelRequest* Head() const { return head_; }
    int32_t QueueLength() const;
    MovieStream* PanelLevel() const { return panelLevel_; }

private:
    // Calls a function of the settings movie with argc values already pushed; out, when given,
    // receives the result (counted). The operand stack is cut back to its depth before the pushes.
    bool CallSettingsFunction(const char* function, int32_t argc, ScriptValue* out);
    // The record of the settings movie's shared object (null when it could not be had).
    SharedObject* SettingsObject();
    void PushDomain(SecurityContext* context);
    void Append(PanelRequest* request, bool atHead);
    void ShowHead();
    void UnloadPanel();
    void FillInfo(PanelRequest* request, ScriptObject* info);
    bool HandleAnswer(PanelRequest* request, ScriptValue value);
    void ReadTrustSettings();
    // The domain's limit in bytes as the person chose it (-1 never store, -2 no limit), before the
    // administrator's limit.
    int64_t ChosenStorageLimit(SecurityContext* context);
    // Bytes the domain keeps, on disk and not yet flushed, and the folders it keeps them in (none without).
    int64_t DomainBytesStored(SecurityContext* context, std::vector<std::string>* domainFolders);
    // The same in KB, rounded up.
    int32_t DomainKilobytesUsed(SecurityContext* context);
    bool DomainBool(SecurityContext* context, const char* key);

    CorePlayer* player_;
    MovieStream* settingsMovie_ = nullptr;
    MovieStream* panelLevel_ = nullptr;
    PanelRequest* head_ = nullptr;
    bool domainsPrepared_ = false;
    bool defaultsWritten_ = false;
    bool trustRead_ = false;
    int32_t localPlaybackTrust_ = 0;
    int32_t privacyState_ = 0;
    char** trustedPaths_ = nullptr;
    int32_t trustedCount_ = 0;
};

}  // namespace tvx
