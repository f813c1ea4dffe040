/*
 * Finds or makes a security context for each URL asked about, along with the domain records that
 * contexts share, and keeps both in linked lists owned here until ClearAll. The wrappers around
 * ContextForUrl first send settings URLs to the one privileged context, then supply the version
 * and sandbox that ContextForUrl searches by or creates with. A context gets an exact record and,
 * below version 7, a superdomain record too, both from FindOrCreateDomain. The trust question runs
 * apart from this: ReportViolation words the refusal, RequestLocalTrust decides whether to ask,
 * and StoreLocalTrust acts on a yes. promptState_ keeps that to one question.
 */
#include "net/SecurityManager.h"

#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "host/PlatformPlayer.h"
#include "sys/SystemClock.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "remote/SettingsStore.h"

namespace tvx {

const char* SecurityManager::SettingsBase() const { return host_ != nullptr ? host_->SettingsBaseUrl() : nullptr; }
const char* SecurityManager::MakerWebAddress() const { return host_ != nullptr ? host_->MakerWebAddress() : nullptr; }

// A missing or empty base must match nothing: comparing zero characters succeeds, so every URL
// would otherwise get the privileged context.
static bool IsSettingsUrl(const char* base, const ParsedUrl& url) {
    const char* text = url.Text();
    return base != nullptr && *base != 0 && text != nullptr && std::strncmp(text, base, std::strlen(base)) == 0;
}

// Appends at the tail, so the list keeps creation order and a search from the head meets the
// oldest context first.
void SecurityManager::Link(SecurityContext* context) {
    context->prev_ = contextTail_;
    if (contextTail_ != nullptr) {
        contextTail_->next_ = context;
    } else {
        contextHead_ = context;
    }
    contextTail_ = context;
}

// Same appending as for contexts; GlobalObjects reports in this order.
void SecurityManager::Link(SecurityDomain* domain) {
    domain->prev_ = domainTail_;
    if (domainTail_ != nullptr) {
        domainTail_->next_ = domain;
    } else {
        domainHead_ = domain;
    }
    domainTail_ = domain;
}

LockableFlag& SecurityManager::LocalSandboxFlag() { return ownSandboxFlag_; }

// Zero means "no choice made" at both levels: the administrator's zero falls through to the user's
// setting, and without a player or store the result stays zero, which RequestLocalTrust treats as
// permission to ask.
int32_t SecurityManager::LocalPlaybackTrust() const {
    int32_t admin = host_ != nullptr ? host_->admin.localFileLegacyAction : 0;
    if (admin != 0) return admin;
    return player_ != nullptr && player_->settingsStore != nullptr ? player_->settingsStore->LocalPlaybackTrust() : 0;
}

// Only level 3 counts as trusted in either source. The host's answer is enough alone; the user's
// list is read only when the administrator permits it, and not while the player is being
// destroyed.
bool SecurityManager::IsTrustedLocation(const ParsedUrl& url) const {
    if (host_ != nullptr && host_->TrustFileLevel(url.Text()) == 3) return true;
    if (host_ == nullptr || host_->admin.allowUserLocalTrust == 0) return false;
    if (player_ == nullptr || player_->destroying || player_->settingsStore == nullptr) return false;
    return player_->settingsStore->TrustedPathLevel(url.Text()) == 3;
}

// The sandbox type is part of the key, so one file URL can have separate records for localWithFile
// and localWithNetwork. Exact and superdomain records are also never interchanged, even when their
// URLs are equal.
SecurityDomain* SecurityManager::FindOrCreateDomain(const ParsedUrl& url, int32_t type, bool exact) {
    const char* text = url.Text() != nullptr ? url.Text() : "";
    bool secure = StartsWithNoCase(text, "https:");
    UrlHostKey hosts;
    hosts.Set(text);
    for (SecurityDomain* d = domainHead_; d != nullptr; d = d->next_) {
        if (d->sandboxType_ != type || d->exact_ != exact || !d->MatchesUrl(url, hosts, exact)) continue;
        // Exact records keep http and https apart.
        if (exact && StartsWithNoCase(d->url_.Text(), "https:") != secure) continue;
        return d;
    }
    SecurityDomain* d = new SecurityDomain(this, type, url, exact);
    if (d == nullptr) return nullptr;
    Link(d);
    return d;
}

// With version or requestedType zero this is a pure lookup. Null therefore has two meanings:
// nothing exists for the URL, or what exists conflicts with the version or sandbox asked for. The
// stages below depend on their order, since settling a provisional context must come before the
// version comparison.
SecurityContext* SecurityManager::ContextForUrl(const ParsedUrl& url, int32_t version, bool provisional,
                                                int32_t requestedType) {
    bool mayMake = version != 0 && requestedType != 0;
    const char* text = url.Text() != nullptr ? url.Text() : "";
    SecurityContext* found = nullptr;
    for (SecurityContext* c = contextHead_; c != nullptr; c = c->next_) {
        // Copies from MakeContext carry their source's URL, so they are skipped here; otherwise a
        // copy could be handed out as the movie's own context.
        if (!c->copy_ && std::strcmp(c->url_.Text() != nullptr ? c->url_.Text() : "", text) == 0) {
            found = c;
            break;
        }
    }
    bool file = url.kind == ParsedUrl::kFile;
    if (found != nullptr) {
        // A provisional request takes a settled context whatever its version. Asking provisionally
        // with version 5 for a URL settled at version 9 returns that context, where the comparison
        // further down would return null.
        if (provisional && !found->provisional_) return found;
        if (mayMake && !provisional && found->provisional_) {
            // The movie arrived: the provisional context takes its version and, when asked, the network.
            found->SetVersion(version);
            found->provisional_ = false;
            // Only localWithFile is moved to the network sandbox; a trusted or remote context
            // keeps its type. The old record is replaced rather than changed, because other
            // contexts may share it.
            if (found->SandboxType() == SecurityContext::kLocalWithFile &&
                requestedType == SecurityContext::kLocalWithNetwork) {
                found->exact_ = FindOrCreateDomain(url, SecurityContext::kLocalWithNetwork, true);
                found->superdomain_ =
                    version < 7 ? FindOrCreateDomain(url, SecurityContext::kLocalWithNetwork, false) : nullptr;
            }
            return found;
        }
        // Version zero accepts any version. Otherwise a context settled at 6 and asked for with 8
        // gives null instead of a second context for the same URL.
        if (version != 0 && version != found->version_) return nullptr;
        // Reading files and using the network exclude each other, so a local context of one kind
        // can't answer a request for the other. A trusted context passes this test for both.
        if (file && requestedType != 0) {
            int type = found->SandboxType();
            if ((requestedType == SecurityContext::kLocalWithFile && type == SecurityContext::kLocalWithNetwork) ||
                (requestedType == SecurityContext::kLocalWithNetwork && type == SecurityContext::kLocalWithFile)) {
                return nullptr;
            }
        }
        return found;
    }
    if (!mayMake) return nullptr;

    // Once a context exists, the host can no longer switch local sandboxing off.
    LockableFlag& sandbox = LocalSandboxFlag();
    // The fields are written directly so that value keeps what the host chose; after this,
    // LockableFlag::Set no longer alters it.
    sandbox.set = true;
    sandbox.locked = true;
    int32_t type;
    // The order sets the priority. A trusted location wins over a request for the network, and
    // that request wins over the legacy setting. With kLegacyAllow, a version 7 file asking for
    // localWithFile becomes localTrusted, while a version 8 file with the same request stays
    // localWithFile.
    if (!file) {
        type = SecurityContext::kRemote;
    } else if (!sandbox.value || IsTrustedLocation(url)) {
        type = SecurityContext::kLocalTrusted;
    } else if (requestedType == SecurityContext::kLocalWithNetwork) {
        type = SecurityContext::kLocalWithNetwork;
    } else if (version < 8 && LocalPlaybackTrust() == AdminSettings::kLegacyAllow) {
        type = SecurityContext::kLocalTrusted;
    } else {
        type = SecurityContext::kLocalWithFile;
    }
    SecurityDomain* exact = FindOrCreateDomain(url, type, true);
    // From version 7 on, contexts have no superdomain record, so null is an error only for older
    // versions, as the next test checks.
    SecurityDomain* superdomain = version < 7 ? FindOrCreateDomain(url, type, false) : nullptr;
    if (exact == nullptr || (version < 7 && superdomain == nullptr)) return nullptr;
    SecurityContext* context = new SecurityContext(this, url, version, exact, superdomain);
    if (context == nullptr) return nullptr;
    context->provisional_ = provisional;
    Link(context);
    return context;
}

// The result is cached only on success, so a failed attempt is repeated at the next call. Version
// 7 means no superdomain record; the privilege is set on the exact record, which is where
// IsPrivilegedCaller looks for it.
SecurityContext* SecurityManager::PrivilegedContext() {
    if (privileged_ != nullptr) return privileged_;
    ParsedUrl base;
    base.SetText(SettingsBase() != nullptr ? SettingsBase() : "");
    SecurityContext* context = ContextForUrl(base, 7, false, SecurityContext::kLocalWithFile);
    if (context == nullptr) return nullptr;
    if (SecurityDomain* exact = context->DomainRecord(SecurityContext::kExact)) exact->SetPrivileged(true);
    privileged_ = context;
    return context;
}

// Version 5 only holds the place until the movie is seen. A later settling request, such as one
// through ContextForUrlAndType, replaces it with the real version.
SecurityContext* SecurityManager::ContextForUrlWithFlag(const ParsedUrl& url) {
    if (IsSettingsUrl(SettingsBase(), url)) return PrivilegedContext();
    return ContextForUrl(url, 5, true, SecurityContext::kLocalWithFile);
}

// Settles the context at version 5 at once, so a URL already settled at another version gives null
// here.
SecurityContext* SecurityManager::ContextForUrlOrSettings(const ParsedUrl& url) {
    if (IsSettingsUrl(SettingsBase(), url)) return PrivilegedContext();
    return ContextForUrl(url, 5, false, SecurityContext::kLocalWithFile);
}

SecurityContext* SecurityManager::ContextForUrlAndVersion(const ParsedUrl& url, int32_t version) {
    if (IsSettingsUrl(SettingsBase(), url)) return PrivilegedContext();
    // The zeros make this a lookup that ignores version and leaves a provisional context
    // provisional. Only a context made below is marked as content, never a movie's existing one.
    if (SecurityContext* existing = ContextForUrl(url, 0, false, 0)) return existing;
    SecurityContext* context = ContextForUrl(url, version != 0 ? version : 5, false, SecurityContext::kLocalWithFile);
    if (context != nullptr) context->content_ = true;
    return context;
}

// A zero version or type is passed on as it is, which turns the call into a lookup.
SecurityContext* SecurityManager::ContextForUrlAndType(const ParsedUrl& url, int32_t version, int32_t requestedType) {
    if (IsSettingsUrl(SettingsBase(), url)) return PrivilegedContext();
    return ContextForUrl(url, version, false, requestedType);
}

// Each call makes a new context that shares the source's domain records. copy_ hides it from URL
// searches and lets SecurityScope recognise it as built-in code.
SecurityContext* SecurityManager::MakeContext(SecurityContext* source) {
    if (source == nullptr) return nullptr;
    SecurityContext* copy =
        new SecurityContext(this, source->url_, source->version_, source->exact_, source->superdomain_);
    if (copy == nullptr) return nullptr;
    copy->provisional_ = source->provisional_;
    copy->content_ = source->content_;
    copy->copy_ = true;
    copy->source_ = source;
    Link(copy);
    return copy;
}

// A remote target is named by its host, a local one by its path, and otherIsLocal tells
// RequestLocalTrust which of the two it was given.
void SecurityManager::ReportViolation(SecurityContext* p, SecurityContext* q) {
    if (p == nullptr || q == nullptr) return;
    bool remote = q->SandboxType() == SecurityContext::kRemote;
    const char* other = remote ? q->Url().HostName().Data() : q->Url().path.Data();
    RequestLocalTrust(p->Url().Text(), other != nullptr ? other : "", !remote, p->Version(), q->Version());
}

void SecurityManager::RequestLocalTrust(const char* url, const char* other, bool otherIsLocal, int32_t version,
                                        int32_t otherVersion) {
    if (promptState_ != kNeverAsked || player_ == nullptr || player_->promptsAllowed == 0) return;
    ++trustRequests;
    // Both movies must be older than version 8 to count as legacy. Versions 7 and 8 together need
    // authoring mode; without it the call returns with promptState_ unchanged, so a later pair of
    // 6 and 7 can still be asked about.
    if (version < 8 && otherVersion < 8) {
        if (LocalPlaybackTrust() == AdminSettings::kLegacyDeny) {
            // A stored "never" uses up the question without showing it.
            promptState_ = kAsked;
            return;
        }
    } else if (host_ == nullptr || !host_->IsAuthoringMode()) {
        // Newer movies were made for the sandbox: only their author is told why they were refused.
        return;
    }
    CharBuffer path;
    // A URL that can't be turned into a path is shown as it came, so the dialog still names the
    // movie.
    if (!FileUrlToPath(url, &path, false)) path.SetText(url != nullptr ? url : "");
    CharBuffer shown;
    const char* otherText = other != nullptr ? other : "";
    // This marker is no address, so it skips both path conversion and escaping.
    if (EqualsIgnoreCase(otherText, "<unknown>")) {
        shown.SetText(otherText);
    } else if (otherIsLocal) {
        if (!FileUrlToPath(otherText, &shown, false)) shown.SetText(otherText);
    } else {
        // A remote party is named escaped, so that no text of the movie's can pose as part of the question.
        CharBuffer raw(otherText);
        char* escaped = raw.EscapeText(true);
        shown.SetText(escaped != nullptr ? escaped : "");
        FreeMemory(escaped);
    }
    // Set before the dialog opens, so a request arriving while it is up fails the first test
    // instead of opening another.
    promptState_ = kAsking;
    player_->modalDialogOpen = true;
    int32_t answer = player_->ShowSecurityDialog(path.Data() != nullptr ? path.Data() : "",
                                                 shown.Data() != nullptr ? shown.Data() : "", otherIsLocal ? 1 : 0);
    player_->modalDialogOpen = false;
    // Only answer 2 leads to storing; every answer ends in kAsked.
    if (answer == 2) StoreLocalTrust(path.Data() != nullptr ? path.Data() : "");
    promptState_ = kAsked;
}

// The page opens even without a settings store. With language code "en" and no authoring mode, the
// path added to the maker's address is /go/settmgr_locsecy_en_user.
void SecurityManager::StoreLocalTrust(const char* path) {
    if (player_ == nullptr) return;
    if (SettingsStore* settings = player_->settingsStore) {
        settings->StoreSetting("localSecPath", path != nullptr ? path : "");
        settings->StoreNumberSetting("localSecPathTime", UtcMilliseconds());
    }
    CharBuffer page(host_ != nullptr ? host_->MakerWebAddress() : "");
    page.AppendText("/go/settmgr_locsecy_");
    page.AppendText(GetUiLanguageCode());
    page.AppendText(host_ != nullptr && host_->IsAuthoringMode() ? "_author" : "_user");
    if (page.Data() != nullptr) player_->OpenInBrowser(page.Data(), "_blank", nullptr, 0, 0);
}

// The caller's array needs room for max entries. A result equal to max may mean that more objects
// exist.
int SecurityManager::GlobalObjects(ScriptObject** out, int max) const {
    int n = 0;
    for (const SecurityDomain* d = domainHead_; d != nullptr && n < max; d = d->next_) {
        if (d->GlobalObject() != nullptr) out[n++] = d->GlobalObject();
    }
    return n;
}

// Unlike ForgetGlobals, this leaves each record's _global in place.
void SecurityManager::DropClassRegistries() {
    for (SecurityDomain* d = domainHead_; d != nullptr; d = d->next_) d->SetClassRegistry(nullptr);
}

void SecurityManager::ForgetGlobals() {
    for (SecurityDomain* d = domainHead_; d != nullptr; d = d->next_) {
        d->SetGlobalObject(nullptr);
        d->SetClassRegistry(nullptr);
    }
}

void SecurityManager::DropDeferredRequests() {
    for (SecurityDomain* d = domainHead_; d != nullptr; d = d->next_) d->DropDeferredRequests();
}

void SecurityManager::DropWaitingRequests() {
    for (SecurityDomain* d = domainHead_; d != nullptr; d = d->next_) d->DropWaitingRequests();
}

// Contexts go before records because they point at them, and privileged_ is cleared first because
// it points into the context list. Heads and tails end up null, so new contexts can be linked
// afterwards; promptState_ and the sandbox lock are not reset.
void SecurityManager::ClearAll() {
    privileged_ = nullptr;
    while (contextHead_ != nullptr) {
        SecurityContext* next = contextHead_->next_;
        delete contextHead_;
        contextHead_ = next;
    }
    contextTail_ = nullptr;
    while (domainHead_ != nullptr) {
        SecurityDomain* next = domainHead_->next_;
        delete domainHead_;
        domainHead_ = next;
    }
    domainTail_ = nullptr;
}

// Includes the copies, so it can exceed the number of distinct URLs.
int SecurityManager::ContextCount() const {
    int n = 0;
    for (const SecurityContext* c = contextHead_; c != nullptr; c = c->next_) ++n;
    return n;
}

int SecurityManager::DomainCount() const {
    int n = 0;
    for (const SecurityDomain* d = domainHead_; d != nullptr; d = d->next_) ++n;
    return n;
}

}  // namespace tvx
