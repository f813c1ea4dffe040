// The player's security state: one context per movie URL, the domain records they share, and the
// one-time question that lets the user trust a local movie.
#pragma once
#include <cstdint>

#include "net/SecurityContext.h"

namespace tvx {

class CorePlayer;
class PlatformContext;

// A setting that can be frozen: once locked, Set changes nothing.
struct LockableFlag {
    bool value = false;
    bool set = false;
    bool locked = false;
    void Set(bool v) {
        set = true;
        if (!locked) value = v;
    }
};

class SecurityManager {
public:
    enum PromptState : int32_t { kNeverAsked = 0, kAsking = 1, kAsked = 2 };

    SecurityManager() = default;
    ~SecurityManager() { ClearAll(); }
    SecurityManager(const SecurityManager&) = delete;
    SecurityManager& operator=(const SecurityManager&) = delete;

    void Attach(CorePlayer* player, PlatformContext* host) {
        player_ = player;
        host_ = host;
    }
    CorePlayer* Player() const { return player_; }

    // The context of a URL: an existing one, or (when version and type are both given) a new one.
    // Provisional contexts are made for a URL before its movie was seen.
    SecurityContext* ContextForUrl(const ParsedUrl& url, int32_t version, bool provisional, int32_t requestedType);
    // The context of the settings server's built-in movies, made on first use.
    SecurityContext* PrivilegedContext();
    SecurityContext* ContextForUrlWithFlag(const ParsedUrl& url);
    SecurityContext* ContextForUrlOrSettings(const ParsedUrl& url);
    // Wrapped images and sounds: an existing context, else a content context of the given version.
    SecurityContext* ContextForUrlAndVersion(const ParsedUrl& url, int32_t version);
    // Movies: the movie header and the load queue ask with the movie's version and wanted sandbox.
    SecurityContext* ContextForUrlAndType(const ParsedUrl& url, int32_t version, int32_t requestedType);
    // A copy of the template for the built-in code that builds its domain's _global.
    SecurityContext* MakeContext(SecurityContext* source);
    SecurityDomain* FindOrCreateDomain(const ParsedUrl& url, int32_t type, bool exact);

    // Tells the user that a local movie met the network (or the other way round), once per run.
    void ReportViolation(SecurityContext* accessing, SecurityContext* target);
    // A local movie was refused an access: asks the user, at most once per run, whether to trust it. Old
    // movies are asked about unless the user chose never; from version 8 only an author is asked.
    void RequestLocalTrust(const char* url, const char* other, bool otherIsLocal, int32_t version,
                           int32_t otherVersion);
    // Keeps the path the user chose to trust and opens the settings manager's page about it.
    void StoreLocalTrust(const char* path);
    int32_t PromptState() const { return promptState_; }
    // Requests that found the question not yet asked and prompts allowed (whether or not it was asked).
    int32_t trustRequests = 0;

    // Whether a file URL lies at a location an installed trust file names, or (when the administrator
    // lets users trust) one the user's settings trust.
    bool IsTrustedLocation(const ParsedUrl& url) const;
    // The trust of old local movies: 3 always, 2 never (and never ask), else ask. The administrator's
    // choice when made, else the user's.
    int32_t LocalPlaybackTrust() const;
    // Local-file sandboxing is in force unless the host turned it off before the first context.
    LockableFlag& LocalSandboxFlag();

    // The _global objects of the records that have one, in list order; their number (at most max).
    int GlobalObjects(ScriptObject** out, int max) const;
    void DropClassRegistries();
    // Every record's _global and class registry are forgotten (the player's roots held them).
    void ForgetGlobals();
    void DropDeferredRequests();
    // The requests of a movie that is going, waiting on any record (see DropWaitingRequests).
    void DropWaitingRequests();
    // Detaches and deletes every context and record.
    void ClearAll();
    const char* SettingsBase() const;
    // The maker's web address ("http://host", no path), or null without a host.
    const char* MakerWebAddress() const;

    int ContextCount() const;
    int DomainCount() const;

private:
    void Link(SecurityContext* context);
    void Link(SecurityDomain* domain);

    CorePlayer* player_ = nullptr;
    PlatformContext* host_ = nullptr;
    SecurityContext* privileged_ = nullptr;
    SecurityDomain* domainHead_ = nullptr;
    SecurityDomain* domainTail_ = nullptr;
    SecurityContext* contextHead_ = nullptr;
    SecurityContext* contextTail_ = nullptr;
    int32_t promptState_ = kNeverAsked;
    LockableFlag ownSandboxFlag_{true, false, false};
};

}  // namespace tvx
