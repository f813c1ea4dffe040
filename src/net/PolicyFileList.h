// Cross-domain policy files: the records a player keeps of the policies movies asked for or that a
// decision needed, their loading over HTTP or from a socket server, their grammar, and the decision of
// deferred requests against them.
//
// A record goes queued -> loading -> parsed or failed, never back, and lives as long as the player.
// A request waits on at most one record at a time and is checked again whenever that record finishes, so
// it may wait on several loads in turn. At most two socket loads run at once; a socket reply holds at
// most 20480 bytes, and a socket load that has not finished after ten seconds fails as an unreachable
// server would, so a silent server cannot hold a load slot.
#pragma once
#include <cstdint>

#include "core/CharBuffer.h"
#include "host/AsyncSocket.h"

namespace tvx {

class CorePlayer;
class DeferredLoadRequest;
class PolicyFileList;
class PolicyFileLoader;
class SecurityContext;

struct PolicyPortRange {
    bool any = false;
    int32_t low = 0;
    int32_t high = 0;
    PolicyPortRange* next = nullptr;
};

struct PolicyAllowEntry {
    CharBuffer domain;
    // The entry's secure attribute was "false": it also admits requesters without https.
    bool insecure = false;
    PolicyPortRange* ports = nullptr;
    PolicyAllowEntry* next = nullptr;
};

class PolicyFileRecord {
public:
    static constexpr int32_t kQueued = 0;
    static constexpr int32_t kLoading = 1;
    static constexpr int32_t kFailed = 2;
    static constexpr int32_t kParsed = 3;

    PolicyFileRecord(CorePlayer* player, const char* url);
    ~PolicyFileRecord();
    PolicyFileRecord(const PolicyFileRecord&) = delete;
    PolicyFileRecord& operator=(const PolicyFileRecord&) = delete;

    // Parses the text when ok (a text without a policy root counts as failed), then checks every
    // waiting request again, in order.
    static void Finish(PolicyFileRecord* record, bool ok, const char* text);
    // Reads the policy; true when the text has the policy root. Entries of a policy whose root or an
    // entry is left open, or that nests entries, are discarded.
    bool Parse(const char* text);
    bool Covers(const char* url) const;
    void AddEntry(const char* domain, const char* secure, const char* toPorts);
    bool AllowsSocket(const char* domain, bool needInsecure, int32_t port) const;
    // Whether some entry admits the domain by name alone (HTTP decisions).
    bool AllowsDomain(const char* domain, bool needInsecure) const;
    // The record's URL is the default policy of its own location.
    bool IsDefaultPolicy() const;
    void AppendWaiting(DeferredLoadRequest* request);

    CorePlayer* player;
    // What the record covers: the policy URL's directory, or for a socket policy its host.
    CharBuffer directory;
    CharBuffer url;
    bool socket = false;
    CharBuffer host;
    int32_t port = 0;
    PolicyFileLoader* loader = nullptr;
    int32_t state = kQueued;
    // When a socket load started (millisecond clock), for its time limit.
    uint32_t loadStartMs = 0;
    DeferredLoadRequest* waitHead = nullptr;
    DeferredLoadRequest* waitTail = nullptr;
    PolicyAllowEntry* entries = nullptr;
    PolicyAllowEntry* entriesTail = nullptr;
    PolicyFileRecord* next = nullptr;
    PolicyFileList* list = nullptr;

private:
    void DiscardEntries();
};

// The socket exchange of a socket policy: "<policy-file-request/>" and a zero byte out, a reply ended by
// a zero byte or the server's close back.
class PolicyFileLoader : public AsyncSocket {
public:
    static constexpr int32_t kMaxReply = 20480;

    PolicyFileLoader(CorePlayer* player, PolicyFileList* list, PolicyFileRecord* record);
    ~PolicyFileLoader() override;

    void OnClose() override;
    void OnConnect(bool failed) override;
    void OnReceive(bool error, const uint8_t* data, int32_t count) override;
    // Ends the load as failed (the time limit, or a reply past its limit).
    void Fail();

private:
    // Finishes the record once, then lets go of the socket.
    void End(bool ok);

    PolicyFileList* list_;
    PolicyFileRecord* record_;
    bool failed_ = false;
    bool finished_ = false;
    char* reply_ = nullptr;
    int32_t capacity_ = 0;
    int32_t length_ = 0;
    bool zeroSeen_ = false;
};

class PolicyFileList {
public:
    static constexpr int32_t kMaxSocketLoads = 2;
    static constexpr uint32_t kSocketLoadTimeoutMs = 10000;
    // Fetches an HTTP policy for the player in place of CorePlayer::GetURL (a test's own server); its text
    // arrives later through PolicyFileManager::Deliver. False when the fetch could not be started.
    using HttpFetch = bool (*)(CorePlayer* player, const char* url);

    explicit PolicyFileList(CorePlayer* player = nullptr) : player_(player) {}
    virtual ~PolicyFileList();
    PolicyFileList(const PolicyFileList&) = delete;
    PolicyFileList& operator=(const PolicyFileList&) = delete;

    // Once per frame after the load queue: starts queued loads and fails socket loads past their time.
    virtual void StartPendingLoads();
    virtual void Clear();
    // Decides the request against the loaded policies, queues it on one being loaded, or loads the
    // default policy of its target.
    virtual void CheckRequest(DeferredLoadRequest* request);
    // The end of an HTTP policy load (its receiver closed): the text when ok, else none. It reaches the
    // loading record with that URL (compared without case).
    virtual void OnHttpPolicyLoaded(const char* url, bool ok, const char* text);

    // The requests of a movie that is going, waiting on any record (see DropWaitingRequests); the
    // records stay, loaded or loading, for the next movie's requests.
    void DropWaitingRequests();
    PolicyFileRecord* Find(const char* url) const;
    void Append(PolicyFileRecord* record);
    PolicyFileRecord* Head() const { return head_; }
    CorePlayer* Player() const { return player_; }
    void SetPlayer(CorePlayer* player) { player_ = player; }

    int32_t socketLoads = 0;
    HttpFetch httpFetch = nullptr;

private:
    CorePlayer* player_;
    PolicyFileRecord* head_ = nullptr;
    PolicyFileRecord* tail_ = nullptr;
};

// "http://host/crossdomain.xml" for a URL (for an xmlsocket address, its host over http); a text without
// "://" is its own.
void DefaultPolicyUrl(const char* url, CharBuffer* out);
// The port ranges of a to-ports text ("*", or numbers and low-high pairs apart by commas); null when it
// gives none or is unusable. Ports below 1024 are kept only for records served from a port below 1024.
PolicyPortRange* ParsePortList(const char* text, const PolicyFileRecord* record);
// Entry domain against requester domain: "*", "*.suffix" (the suffix itself too), or equal; no case.
bool PolicyDomainMatches(const char* entry, const char* domain);

namespace PolicyFileManager {
// A record for the URL unless one exists (compared without case): an xmlsocket URL makes a socket record,
// a URL of a network scheme an HTTP one; the scheme policy of the requesting context must allow it.
void Load(CorePlayer* player, const char* url, SecurityContext* context);
// The text of an HTTP policy load reaches the record with its URL.
void Deliver(CorePlayer* player, const char* url, bool loaded, const char* text);
void Clear(CorePlayer* player);
}  // namespace PolicyFileManager

}  // namespace tvx
