/*
 * Decides whether one movie's code may script another's. CanAccess picks a record for each side,
 * settles what identity, version, privilege and sandbox type can settle, and leaves the rest to
 * IsAllowedBy, which searches the target's allow lists for an entry that admits the requester.
 * Host comparisons use keys that UrlHostKey::Set reduces beforehand. A domain record is shared
 * state: it also holds the settings flags of movies below version 8 and a wait list of deferred
 * requests.
 */
#include "net/SecurityContext.h"

#include <cstring>

#include "core/CString.h"

#include "net/DeferredLoadRequest.h"
#include "net/SecurityManager.h"
#include "net/UrlHelpers.h"

namespace tvx {

namespace {

bool IsHttps(const ParsedUrl& url) { return StartsWithNoCase(url.Text(), "https:"); }

}  // namespace

// ---- allow lists ----

bool AllowList::Add(const char* url, bool any, bool insecure) {
    AllowEntry* entry = new AllowEntry;
    if (entry == nullptr) return false;
    entry->any = any;
    entry->insecure = insecure;
    // An entry for any domain passes null and keeps an empty URL and host key; IsAllowedBy tests
    // the any flag before it compares hosts.
    if (url != nullptr) {
        entry->url.SetText(url);
        entry->hosts.Set(url);
    }
    if (tail != nullptr) {
        tail->next = entry;
    } else {
        head = entry;
    }
    tail = entry;
    return true;
}

void AllowList::Clear() {
    while (head != nullptr) {
        AllowEntry* next = head->next;
        delete head;
        head = next;
    }
    // Add appends through tail, so a tail left on a deleted entry would be written to by the next
    // Add.
    tail = nullptr;
}

void UrlHostKey::Set(const char* url) {
    const SchemeList& schemes = SchemeList::Network();
    network = SchemeList::HasKnownPrefix(schemes, url);
    // ExtractUrlHost reduces the text in place, so each key starts from the full URL; a URL
    // without a network scheme clears both.
    exactHost.SetText(network ? url : "");
    superHost.SetText(network ? url : "");
    if (!network) return;
    ExtractUrlHost(schemes, &exactHost, true);
    ExtractUrlHost(schemes, &superHost, false);
}

// ---- domain records ----

SecurityDomain::SecurityDomain(SecurityManager* manager, int32_t sandboxType, const ParsedUrl& url, bool exact)
    : exactSettings(exact), sandboxType_(sandboxType), url_(url), exact_(exact), manager_(manager) {
    hosts_.Set(url_.Text());
}

SecurityDomain::~SecurityDomain() { DropDeferredRequests(); }

bool SecurityDomain::MatchesUrl(const char* url, bool exact) const {
    if (url == nullptr) return false;
    ParsedUrl parsed;
    parsed.SetText(url);
    UrlHostKey hosts;
    hosts.Set(url);
    return MatchesUrl(parsed, hosts, exact);
}

bool SecurityDomain::MatchesUrl(const ParsedUrl& url, const UrlHostKey& hosts, bool exact) const {
    const char* text = url.Text() != nullptr ? url.Text() : "";
    const char* base = manager_ != nullptr ? manager_->SettingsBase() : nullptr;
    bool settings = base != nullptr && *base != 0 && std::strncmp(text, base, std::strlen(base)) == 0;
    // If either side belongs to the settings, both must: a privileged record matches nothing but
    // settings URLs, and other records never match one.
    if (privileged_ || settings) return privileged_ && settings;
    // Every local file shares one domain per sandbox.
    if (url_.kind == ParsedUrl::kFile) return url.kind == ParsedUrl::kFile;
    // Without this test two URLs that have no host would compare equal by their empty keys.
    if (!hosts.network || !hosts_.network) return false;
    const char* a = hosts.Host(exact).Data();
    const char* b = hosts_.Host(exact).Data();
    return a != nullptr && b != nullptr && EqualsIgnoreCase(a, b);
}

bool SecurityDomain::IsAllowedBy(const SecurityDomain* target, const AllowList* const* lists, int count) const {
    if (target == this) return true;
    if (target == nullptr) return false;
    if (privileged_) return true;
    if (target->privileged_) return false;
    bool secureSelf = IsHttps(url_);
    // Https code reaches a record of its own host without an entry. Http code gets no such pass
    // and goes on to the lists.
    if (exact_ && secureSelf && MatchesUrl(target->url_, target->hosts_, exact_)) return true;
    // Plain http code reaches https content only through entries that say so.
    bool downgrade = exact_ && IsHttps(target->url_) && !secureSelf;
    for (int i = 0; i < count; ++i) {
        for (const AllowEntry* e = lists[i] != nullptr ? lists[i]->head : nullptr; e != nullptr; e = e->next) {
            if (downgrade && !e->insecure) continue;
            if (e->any) return true;
            // The entry has to name the requester, so its URL is matched against this record and
            // not the target. Local requesters are admitted only by an any entry.
            if (sandboxType_ == SecurityContext::kRemote && MatchesUrl(e->url, e->hosts, exact_)) return true;
        }
    }
    return false;
}

void SecurityDomain::QueueDeferredRequest(DeferredLoadRequest* request) {
    if (request == nullptr) return;
    request->waitNext = nullptr;
    if (waitTail_ != nullptr) {
        waitTail_->waitNext = request;
    } else {
        waitHead_ = request;
    }
    waitTail_ = request;
    policyState_ = kPolicyWaiting;
}

void SecurityDomain::CompleteDeferredRequests(bool allowed) {
    // Set before the loop: a completion that queues a new request turns the state back to waiting,
    // and a later assignment would overwrite that.
    policyState_ = allowed ? kPolicyAllowed : kPolicyRefused;
    // A completion may queue new requests on this record; those wait for the next answer.
    DeferredLoadRequest* request = waitHead_;
    waitHead_ = waitTail_ = nullptr;
    while (request != nullptr) {
        // Read first, because Complete may requeue the request, which rewrites its link.
        DeferredLoadRequest* next = request->waitNext;
        request->waitNext = nullptr;
        request->Complete(allowed);
        request = next;
    }
}

// The record owns the requests waiting on it. The policy state is left as it is; ForgetQuestion
// resets it.
void SecurityDomain::DropDeferredRequests() {
    DeferredLoadRequest* request = waitHead_;
    waitHead_ = waitTail_ = nullptr;
    while (request != nullptr) {
        DeferredLoadRequest* next = request->waitNext;
        delete request;
        request = next;
    }
}

// The qualifier is needed because the member's name hides the free function.
void SecurityDomain::DropWaitingRequests() { tvx::DropWaitingRequests(&waitHead_, &waitTail_); }

// ---- contexts ----

SecurityContext::SecurityContext(int sandboxType) {
    ownRecord_ = new SecurityDomain(nullptr, sandboxType, url_, true);
    exact_ = ownRecord_;
}

SecurityContext::SecurityContext(SecurityManager* manager, const ParsedUrl& url, int32_t version,
                                 SecurityDomain* exact, SecurityDomain* superdomain)
    : url_(url), exact_(exact), superdomain_(superdomain), manager_(manager) {
    // Runs after the initializers because it reads exact_ to learn about privilege. A privileged
    // context given version 6 stays at the default 8.
    SetVersion(version);
}

SecurityContext::~SecurityContext() {
    source_ = nullptr;
    exact_ = superdomain_ = nullptr;
    // Null for a context made over a manager's records, which are not deleted here.
    delete ownRecord_;
}

void SecurityContext::SetVersion(int32_t version) {
    if (IsPrivileged() && version < 7) return;
    version_ = version;
    exactSettings_ = version >= 8;
}

SecurityDomain* SecurityContext::DomainRecord(int kind) const {
    if (kind == kExact) return exact_;
    if (kind == kSuperdomain) return superdomain_;
    // A version 6 context without a superdomain record falls back to the exact one.
    return UsesExactDomain() || superdomain_ == nullptr ? exact_ : superdomain_;
}

bool SecurityContext::ExactSettings() const {
    // Below version 8 the setting lives on the effective record, so a change by one movie shows in
    // every such movie sharing it.
    if (version_ >= 8) return exactSettings_;
    const SecurityDomain* d = DomainRecord();
    return d != nullptr && d->exactSettings;
}

void SecurityContext::SetExactSettings(bool value) {
    if (version_ >= 8) {
        if (!exactSettingsLocked_) exactSettings_ = value;
    } else if (SecurityDomain* d = DomainRecord()) {
        if (!d->exactSettingsLocked) d->exactSettings = value;
    }
}

void SecurityContext::LockExactSettings() {
    if (version_ >= 8) {
        exactSettingsLocked_ = true;
    } else if (SecurityDomain* d = DomainRecord()) {
        d->exactSettingsLocked = true;
    }
}

bool SecurityContext::CanAccess(SecurityContext* other, bool content) {
    SecurityContext* a = this;
    SecurityContext* b = other;
    if (a == b) return true;
    if (b == nullptr) return false;
    // One side using exact domains forces exact records on both: versions 6 and 8 compare exactly,
    // 6 and 6 by superdomain. A missing superdomain record then refuses access, with no fallback.
    bool exact = a->UsesExactDomain() || b->UsesExactDomain();
    SecurityDomain* da = a->DomainRecord(exact ? kExact : kSuperdomain);
    SecurityDomain* db = b->DomainRecord(exact ? kExact : kSuperdomain);
    if (da == nullptr || db == nullptr) return false;
    if (da == db) {
        if (da->SandboxType() == kLocalWithFile && a->provisional_) {
            if (a->manager_ != nullptr) a->manager_->ReportViolation(a, b);
            return false;
        }
        return true;
    }
    // Versions 4 and 5 may script each other across domains; 5 and 6 go on to the checks below.
    if (a->version_ != 0 && a->version_ < 6 && b->version_ < 6) return true;
    if (a->IsPrivileged()) return true;
    if (b->IsPrivileged()) return false;
    if (b->content_ && content) return true;

    int ta = a->SandboxType();
    int tb = b->SandboxType();
    if (ta == kLocalTrusted) return true;
    if (ta == kLocalWithFile) {
        if (tb == kRemote) {
            if (a->manager_ != nullptr) a->manager_->ReportViolation(a, b);
            return false;
        }
        if (tb == kLocalWithNetwork) return false;
    } else if (ta == kLocalWithNetwork) {
        if (tb == kLocalWithFile) return false;
    }
    const AllowList* lists[2] = {&b->allowList_, &db->Allowed()};
    // A target of version 7 or lower also honours entries stored on its domain record; from
    // version 8 only the context's own list counts.
    bool allowed = da->IsAllowedBy(db, lists, b->version_ <= 7 ? 2 : 1);
    if (ta == kRemote && tb == kLocalWithFile && allowed) {
        // A local movie's permission never opens it to the network.
        if (a->manager_ != nullptr) a->manager_->ReportViolation(b, a);
        return false;
    }
    return allowed;
}

}  // namespace tvx
