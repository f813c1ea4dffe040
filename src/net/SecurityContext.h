// Whom a movie's code may script and what it may load. Every movie runs under a SecurityContext (its URL
// and version); the context refers to domain records (SecurityDomain): an exact one (whole host, http and
// https apart) and, for movies before version 7, a superdomain one. The record that counts carries the
// sandbox type, the domain's _global and the list of domains its movies allowed.
#pragma once
#include <cstdint>

#include "net/ParsedUrl.h"

namespace tvx {

class DeferredLoadRequest;
class ScriptObject;
class SecurityManager;

// The hosts a URL gives domain matching, whole and reduced to the superdomain. Records and allow entries
// keep theirs reduced once, since every cross-movie access compares them.
struct UrlHostKey {
    void Set(const char* url);
    const CharBuffer& Host(bool exact) const { return exact ? exactHost : superHost; }

    // The URL begins with one of the network schemes; only such URLs have hosts to compare.
    bool network = false;
    CharBuffer exactHost;
    CharBuffer superHost;
};

// One domain a movie allowed: any domain ("*"), or the domain of a URL. Insecure entries let http content
// script https content.
struct AllowEntry {
    bool any = false;
    ParsedUrl url;
    UrlHostKey hosts;
    bool insecure = false;
    AllowEntry* next = nullptr;
};

// A singly linked list of allow entries kept in order of addition.
struct AllowList {
    AllowList() = default;
    ~AllowList() { Clear(); }
    AllowList(const AllowList&) = delete;
    AllowList& operator=(const AllowList&) = delete;

    // Appends at the tail; false when memory ran out.
    bool Add(const char* url, bool any, bool insecure);
    void Clear();

    AllowEntry* head = nullptr;
    AllowEntry* tail = nullptr;
};

class SecurityDomain {
public:
    enum PolicyState : int32_t { kPolicyNone = 0, kPolicyWaiting = 1, kPolicyRefused = 2, kPolicyAllowed = 3 };

    SecurityDomain(SecurityManager* manager, int32_t sandboxType, const ParsedUrl& url, bool exact);
    virtual ~SecurityDomain();
    SecurityDomain(const SecurityDomain&) = delete;
    SecurityDomain& operator=(const SecurityDomain&) = delete;

    int32_t SandboxType() const { return sandboxType_; }
    const ParsedUrl& Url() const { return url_; }
    bool IsExact() const { return exact_; }
    bool IsPrivileged() const { return privileged_; }
    void SetPrivileged(bool privileged) { privileged_ = privileged; }

    // Whether a URL belongs to this domain: the settings base only to the privileged record; any file URL
    // to a record of a file URL; otherwise the same host (whole when exact, else the superdomain).
    bool MatchesUrl(const char* url, bool exact) const;
    // The same for a URL already parsed and reduced.
    bool MatchesUrl(const ParsedUrl& url, const UrlHostKey& hosts, bool exact) const;
    // Whether this record may script target under the given allow lists.
    bool IsAllowedBy(const SecurityDomain* target, const AllowList* const* lists, int count) const;
    bool AddAllowEntry(const char* url, bool insecure) { return allowList_.Add(url, false, insecure); }
    const AllowList& Allowed() const { return allowList_; }

    ScriptObject* GlobalObject() const { return globalObject_; }
    void SetGlobalObject(ScriptObject* global) { globalObject_ = global; }
    ScriptObject* ClassRegistry() const { return classRegistry_; }
    void SetClassRegistry(ScriptObject* registry) { classRegistry_ = registry; }

    int32_t PolicyState() const { return policyState_; }
    // Waits on this record's answer: the request joins the wait list and the state becomes waiting.
    void QueueDeferredRequest(DeferredLoadRequest* request);
    // The answer arrived: every waiting request is completed in order and the list emptied.
    void CompleteDeferredRequests(bool allowed);
    // Deletes the waiting requests without a decision (player reset).
    void DropDeferredRequests();
    // Deletes those of a movie that is going (DropWaitingRequests).
    void DropWaitingRequests();
    // The question whose answer the record waited for went unanswered (the player reset): the next
    // request asks again. Requests still waiting (those holding a receiver) are decided by that answer.
    void ForgetQuestion() {
        if (policyState_ == kPolicyWaiting) policyState_ = kPolicyNone;
    }

    bool exactSettings;
    bool exactSettingsLocked = false;

private:
    friend class SecurityManager;
    int32_t sandboxType_;
    ParsedUrl url_;
    UrlHostKey hosts_;
    bool exact_;
    bool privileged_ = false;
    SecurityManager* manager_;
    ScriptObject* globalObject_ = nullptr;
    ScriptObject* classRegistry_ = nullptr;
    AllowList allowList_;
    int32_t policyState_ = kPolicyNone;
    DeferredLoadRequest* waitHead_ = nullptr;
    DeferredLoadRequest* waitTail_ = nullptr;
    SecurityDomain* prev_ = nullptr;
    SecurityDomain* next_ = nullptr;
};

class SecurityContext {
public:
    enum SandboxType : int { kRemote = 0, kLocalWithFile = 1, kLocalWithNetwork = 2, kLocalTrusted = 3 };
    enum RecordKind : int { kEffective = 0, kSuperdomain = 1, kExact = 2 };

    // A context outside any manager, of version 8, with an exact record of its own of the given sandbox
    // type: for code that runs before or without a movie (tests, the benchmarks).
    explicit SecurityContext(int sandboxType);
    // A context of the manager over the given records (the superdomain one may be null).
    SecurityContext(SecurityManager* manager, const ParsedUrl& url, int32_t version, SecurityDomain* exact,
                    SecurityDomain* superdomain);
    virtual ~SecurityContext();
    SecurityContext(const SecurityContext&) = delete;
    SecurityContext& operator=(const SecurityContext&) = delete;

    const ParsedUrl& Url() const { return url_; }
    int32_t Version() const { return version_; }
    // Stores the version; from 8 exactSettings starts true. A privileged context keeps its version
    // against one below 7.
    void SetVersion(int32_t version);

    // kExact, kSuperdomain, or the effective record: the exact one for privileged contexts and from
    // version 7, the superdomain one before.
    SecurityDomain* DomainRecord(int kind = kEffective) const;
    int SandboxType() const {
        const SecurityDomain* d = DomainRecord();
        return d != nullptr ? d->SandboxType() : kRemote;
    }
    bool IsPrivileged() const { return exact_ != nullptr && exact_->IsPrivileged(); }
    // Marks the exact record as the player's own (the settings context).
    void SetPrivileged(bool privileged) {
        if (exact_ != nullptr) exact_->SetPrivileged(privileged);
    }
    bool UsesExactDomain() const { return IsPrivileged() || version_ >= 7; }
    ScriptObject* GlobalObject() const {
        const SecurityDomain* d = DomainRecord();
        return d != nullptr ? d->GlobalObject() : nullptr;
    }
    void SetGlobalObject(ScriptObject* global) {
        if (SecurityDomain* d = DomainRecord()) d->SetGlobalObject(global);
    }
    ScriptObject* ClassRegistry() const {
        const SecurityDomain* d = DomainRecord();
        return d != nullptr ? d->ClassRegistry() : nullptr;
    }
    void SetClassRegistry(ScriptObject* registry) {
        if (SecurityDomain* d = DomainRecord()) d->SetClassRegistry(registry);
    }

    bool ExactSettings() const;
    void SetExactSettings(bool value);
    void LockExactSettings();

    // Whether code of this context may script code of other. The content flag lets wrapped images and
    // sounds be read by anyone who loaded them.
    bool CanAccess(SecurityContext* other, bool content);
    bool AddAllowEntry(const char* url, bool insecure) { return allowList_.Add(url, false, insecure); }
    bool AddAllowAll(bool insecure) { return allowList_.Add(nullptr, true, insecure); }
    const AllowList& Allowed() const { return allowList_; }

    bool IsContent() const { return content_; }
    void SetContent(bool content) { content_ = content; }
    // A copy made while _global is built: built-in code of the template's domain.
    bool IsCopy() const { return copy_; }
    bool IsProvisional() const { return provisional_; }
    SecurityContext* Source() const { return source_; }
    SecurityManager* Manager() const { return manager_; }

private:
    friend class SecurityManager;
    ParsedUrl url_;
    bool content_ = false;
    bool copy_ = false;
    bool provisional_ = false;
    int32_t version_ = 8;
    SecurityContext* source_ = this;
    SecurityDomain* exact_ = nullptr;
    SecurityDomain* superdomain_ = nullptr;
    // The record a context outside any manager owns.
    SecurityDomain* ownRecord_ = nullptr;
    SecurityManager* manager_ = nullptr;
    AllowList allowList_;
    bool exactSettings_ = true;
    bool exactSettingsLocked_ = false;
    SecurityContext* prev_ = nullptr;
    SecurityContext* next_ = nullptr;
};

}  // namespace tvx
