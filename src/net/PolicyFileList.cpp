/*
 * Decides whether a load or socket connection to another host may go ahead, by fetching and
 * reading the cross-domain policies that hosts publish. Policies become records that wait in a
 * list; a periodic pass starts their loads, over HTTP or through a small socket loader, and each
 * finished load is parsed into allow entries. Requests are checked against the covering records
 * and parked on one that is still undecided. When that record finishes, its parked requests go
 * through the whole check again, so one request may wait on several policies in turn. The record's
 * state ties these steps together and must change before its requests are rechecked.
 */
#include "net/PolicyFileList.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "sys/SystemClock.h"
#include "net/DeferredLoadRequest.h"
#include "net/LoaderStream.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/UrlHelpers.h"
#include "net/XmlTokenizer.h"
#include "player/CorePlayer.h"
#include "player/UrlRequest.h"

namespace tvx {

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The loop stops at the end of the shorter text, so the final comparison is true only when both
// ended together: "a.com" does not equal "a.com.au".
bool EqualsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    return *a == *b;
}

bool EndsWithNoCase(const char* text, const char* suffix) {
    size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && EqualsNoCase(text + n - m, suffix);
}

const char* TextOf(const CharBuffer& b) { return b.Data() != nullptr ? b.Data() : ""; }

void FreeRanges(PolicyPortRange* r) {
    while (r != nullptr) {
        PolicyPortRange* next = r->next;
        delete r;
        r = next;
    }
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Digits from p (at least one), value saturated past the port range.
const char* ReadPort(const char* p, int32_t* out) {
    // Digits stop being added once the value reaches 100000, so an overlong number stays out of
    // range instead of wrapping: "4294967376" ends as 429496, not as port 80.
    int64_t v = 0;
    while (IsDigitChar(*p)) {
        if (v < 100000) v = v * 10 + (*p - '0');
        ++p;
    }
    *out = static_cast<int32_t>(v);
    return p;
}

bool IsHttpsUrl(const char* url) { return StartsWithNoCase(url, "https:"); }

}  // namespace

// ---- helpers ----

void DefaultPolicyUrl(const char* url, CharBuffer* out) {
    // A socket URL's port is dropped, so sockets to any port of a host share one default policy,
    // the one fetched over http.
    CharBuffer host;
    int32_t port = 0;
    if (ParseXmlSocketUrl(url, &host, &port)) {
        out->SetText("http://");
        out->AppendBuffer(host);
        out->AppendText("/crossdomain.xml");
        return;
    }
    // At the root of the authority, whatever path, query or fragment follows it.
    size_t pathStart = 0;
    if (!FindUrlPathStart(url, &pathStart)) {
        out->SetText(url);
        return;
    }
    out->SetTextPrefix(url, static_cast<int32_t>(pathStart));
    out->AppendText("/crossdomain.xml");
}

// Builds a list that the caller must free. Null means that nothing is granted: the text is missing
// or empty, an item does not start with a digit, or every range was dropped. A malformed item
// discards the ranges already read, while one merely out of range is skipped alone.
PolicyPortRange* ParsePortList(const char* text, const PolicyFileRecord* record) {
    if (text == nullptr) return nullptr;
    if (std::strcmp(text, "*") == 0) {
        PolicyPortRange* any = new PolicyPortRange();
        any->any = true;
        return any;
    }
    // Without a record no clamping takes place. With one on port 2000, "80,500-3000" drops 80 and
    // turns the second item into 1024-3000.
    const bool highPortServer = record != nullptr && record->port >= 1024;
    PolicyPortRange* head = nullptr;
    PolicyPortRange* tail = nullptr;
    for (const char* p = text; *p != 0;) {
        const char* end = std::strchr(p, ',');
        if (end == nullptr) end = p + std::strlen(p);
        int32_t low = 0, high = 0;
        if (!IsDigitChar(*p)) {
            FreeRanges(head);
            return nullptr;
        }
        const char* q = ReadPort(p, &low);
        high = low;
        if (*q == '-') {
            if (!IsDigitChar(q[1])) {
                FreeRanges(head);
                return nullptr;
            }
            q = ReadPort(q + 1, &high);
        }
        // Port 0 and reversed ranges such as "90-80" fail here, as do the saturated values from
        // ReadPort.
        bool keep = low >= 1 && high <= 65535 && low <= high;
        if (keep && highPortServer) {
            // A policy served from a high port cannot open the low ones.
            if (low < 1024 && high >= 1024) low = 1024;
            else if (low < 1024) keep = false;
        }
        if (keep) {
            PolicyPortRange* r = new PolicyPortRange();
            r->low = low;
            r->high = high;
            if (tail != nullptr) tail->next = r;
            else head = r;
            tail = r;
        }
        // Stepping past the comma may land on the closing zero byte, so a trailing comma as in
        // "80," ends the loop without an error.
        p = *end == ',' ? end + 1 : end;
    }
    return head;
}

bool PolicyDomainMatches(const char* entry, const char* domain) {
    if (std::strcmp(entry, "*") == 0) return true;
    // A requester given as "*" has no host of its own, so only an entry of "*" can admit it.
    if (std::strcmp(domain, "*") == 0) return false;
    if (entry[0] == '*' && entry[1] == '.') {
        const char* suffix = entry + 2;
        if (EqualsNoCase(domain, suffix)) return true;
        size_t n = std::strlen(domain), m = std::strlen(suffix);
        return n > m && domain[n - m - 1] == '.' && EndsWithNoCase(domain, suffix);
    }
    return EqualsNoCase(entry, domain);
}

// ---- records ----

PolicyFileRecord::PolicyFileRecord(CorePlayer* p, const char* text) : player(p), url(text) {}

PolicyFileRecord::~PolicyFileRecord() {
    // Waiting requests go without a report; the loader is let go of.
    while (waitHead != nullptr) {
        DeferredLoadRequest* r = waitHead;
        // The request is unlinked before it is deleted, so the list never points at a freed one.
        waitHead = r->waitNext;
        r->waitNext = nullptr;
        delete r;
    }
    waitTail = nullptr;
    if (loader != nullptr) {
        PolicyFileLoader* l = loader;
        // Gives up the reference that PolicyFileLoader::End would otherwise release; End clears
        // this field first, so only one of the two does it.
        loader = nullptr;
        l->Release();
    }
    DiscardEntries();
}

void PolicyFileRecord::DiscardEntries() {
    while (entries != nullptr) {
        PolicyAllowEntry* e = entries;
        entries = e->next;
        FreeRanges(e->ports);
        delete e;
    }
    entriesTail = nullptr;
}

// The wait list is linked through the request itself, so a request can wait on only one record at
// a time.
void PolicyFileRecord::AppendWaiting(DeferredLoadRequest* request) {
    request->waitNext = nullptr;
    if (waitTail != nullptr) waitTail->waitNext = request;
    else waitHead = request;
    waitTail = request;
}

// A policy is the default one when working out the default from its own URL gives the same URL. A
// socket record never qualifies, since its default is an http URL.
bool PolicyFileRecord::IsDefaultPolicy() const {
    CharBuffer own;
    DefaultPolicyUrl(TextOf(url), &own);
    return EqualsNoCase(TextOf(own), TextOf(url));
}

bool PolicyFileRecord::Covers(const char* target) const {
    CharBuffer targetHost;
    int32_t targetPort = 0;
    // A socket target can be covered by both kinds of record: a socket policy by host alone, and a
    // data policy as if the target were the root of that host over http.
    bool socketTarget = ParseXmlSocketUrl(target, &targetHost, &targetPort);
    if (socket) {
        // The host itself, not a text prefix of it: a policy of a.com speaks for no a.com.evil.net.
        return socketTarget && EqualsNoCase(TextOf(targetHost), TextOf(host));
    }
    // Declared outside the block because target points into its text until the unescaping below.
    CharBuffer asked;
    if (socketTarget) {
        asked.SetText("http://");
        asked.AppendBuffer(targetHost);
        target = TextOf(asked);
    }
    CharBuffer unescaped, normal;
    // Unescaping must come before normalising: "/data/%2e%2e/x" would otherwise keep its hidden
    // ".." and pass as lying under "/data/".
    UnescapeDotsAndSlashes(target, &unescaped);
    // The target's place is its authority and path, as a policy's folder is: a query or a fragment, right
    // after the host too, names none.
    size_t pathStart = 0;
    if (FindUrlPathStart(TextOf(unescaped), &pathStart)) {
        const char* text = TextOf(unescaped);
        unescaped.Truncate(static_cast<int32_t>(pathStart + std::strcspn(text + pathStart, "?#")));
    }
    // A path that climbs over its host or has too many segments is covered by no data policy.
    if (!NormalizeUrlPath(TextOf(unescaped), &normal)) return false;
    // The added slash lets a target that names the folder without its final slash, or only the
    // host, match a directory that ends in one.
    normal.AppendChar('/');
    return StartsWithNoCase(TextOf(normal), TextOf(directory));
}

void PolicyFileRecord::AddEntry(const char* domain, const char* secure, const char* toPorts) {
    if (domain == nullptr) return;
    PolicyPortRange* ports = nullptr;
    // Port lists count only for socket policies, where an entry without a usable one is dropped.
    // Entries of data policies keep a null list.
    if (socket) {
        ports = ParsePortList(toPorts, this);
        if (ports == nullptr) return;
    }
    bool valid = std::strcmp(domain, "*") == 0 ||
                 (domain[0] == '*' && domain[1] == '.' && IsValidDomainName(domain + 2, std::strlen(domain + 2))) ||
                 IsValidDomainName(domain, std::strlen(domain)) || IsDottedQuad(domain);
    if (!valid) {
        FreeRanges(ports);
        return;
    }
    PolicyAllowEntry* e = new PolicyAllowEntry();
    e->domain.SetText(domain);
    // An entry is secure unless it says "false" outright; a missing or misspelt attribute does not
    // open it to insecure requesters.
    e->insecure = secure != nullptr && EqualsNoCase(secure, "false");
    // The entry owns the ranges from here on, and DiscardEntries frees them with it.
    e->ports = ports;
    if (entriesTail != nullptr) entriesTail->next = e;
    else entries = e;
    entriesTail = e;
}

bool PolicyFileRecord::AllowsDomain(const char* domain, bool needInsecure) const {
    for (const PolicyAllowEntry* e = entries; e != nullptr; e = e->next) {
        // Set when an https target is asked for by a requester that is not https; only entries
        // marked secure="false" count then.
        if (needInsecure && !e->insecure) continue;
        if (PolicyDomainMatches(TextOf(e->domain), domain)) return true;
    }
    return false;
}

// A wanted port of 0 means that no port is asked about, so the ranges are passed over and only the
// domain decides.
bool PolicyFileRecord::AllowsSocket(const char* domain, bool needInsecure, int32_t wanted) const {
    if (wanted != 0 && !socket) return false;
    // Repeats the high-port rule because a to-ports of "*" skips the clamping in ParsePortList:
    // without this line, a policy served from port 2000 could open port 80.
    if (socket && port >= 1024 && wanted < 1024 && wanted != 0) return false;
    for (const PolicyAllowEntry* e = entries; e != nullptr; e = e->next) {
        if (needInsecure && !e->insecure) continue;
        bool portOk = wanted == 0;
        for (const PolicyPortRange* r = e->ports; r != nullptr && !portOk; r = r->next)
            portOk = r->any || (wanted >= r->low && wanted <= r->high);
        if (portOk && PolicyDomainMatches(TextOf(e->domain), domain)) return true;
    }
    return false;
}

// Returns whether a root element was seen, not whether the text was well formed. A broken document
// with a root counts as parsed but holds no entries, so it answers no to everyone; without a root,
// Finish marks the record as failed, which CheckRequest treats differently.
bool PolicyFileRecord::Parse(const char* text) {
    state = kParsed;
    DiscardEntries();
    XmlTokenizer8 tokenizer;
    tokenizer.Init(text, 8, false, false, 0);
    const XmlEntityTable* entities = GetPlatformContext().xmlEntities;
    XmlToken token;
    bool rootSeen = false, insideRoot = false, insideEntry = false, error = false;
    for (;;) {
        int32_t code = tokenizer.NextToken(&token, entities);
        if (code == kXmlEndOfText) break;
        if (code != kXmlTokenReady) {
            error = true;
            break;
        }
        if (token.type != kXmlTokenElement) continue;
        const char* name = token.text;
        if (std::strcmp(name, "cross-domain-policy") == 0) {
            rootSeen = true;
            // A root inside a root is an error, but a second one after the first has closed is
            // read like the first.
            if (insideRoot) {
                error = true;
                break;
            }
            if (!token.emptyElement) insideRoot = true;
        } else if (std::strcmp(name, "/cross-domain-policy") == 0) {
            insideRoot = false;
        } else if (std::strcmp(name, "allow-access-from") == 0) {
            if (insideEntry) {
                error = true;
                break;
            }
            if (!token.emptyElement) insideEntry = true;
            // Entries outside the root are tracked for nesting but add nothing.
            if (insideRoot)
                AddEntry(token.FindAttribute("domain"), token.FindAttribute("secure"), token.FindAttribute("to-ports"));
        } else if (std::strcmp(name, "/allow-access-from") == 0) {
            insideEntry = false;
        }
    }
    // Entries are added while reading, so text cut off before its closing tags must lose them all:
    // half a policy grants nothing.
    if (insideRoot || insideEntry || error) DiscardEntries();
    return rootSeen;
}

// Ends a load, whatever its outcome, and sends the waiting requests back through CheckRequest. The
// record stays in the list, so its URL is not fetched again.
void PolicyFileRecord::Finish(PolicyFileRecord* record, bool ok, const char* text) {
    if (!ok || text == nullptr || !record->Parse(text)) record->state = kFailed;
    // Gives back the slot taken in StartPendingLoads, so a later pass can start another queued
    // socket load.
    if (record->socket && record->list != nullptr && record->list->socketLoads > 0) --record->list->socketLoads;
    // The chain is detached first, because CheckRequest may park a request on another record and
    // overwrite its link. For the same reason the next link is read before the call.
    DeferredLoadRequest* waiting = record->waitHead;
    record->waitHead = record->waitTail = nullptr;
    PolicyFileList* list = record->list;
    while (waiting != nullptr) {
        DeferredLoadRequest* r = waiting;
        waiting = r->waitNext;
        r->waitNext = nullptr;
        if (list != nullptr) {
            list->CheckRequest(r);
        } else {
            r->Complete(false);
        }
    }
}

// ---- the socket loader ----

PolicyFileLoader::PolicyFileLoader(CorePlayer* player, PolicyFileList* list, PolicyFileRecord* record)
    : AsyncSocket(player), list_(list), record_(record) {}

PolicyFileLoader::~PolicyFileLoader() { FreeMemory(reply_); }

// Reports to the record once, however many of failure, timeout, zero byte and close arrive. Both
// pointers between loader and record are cut before Finish runs the waiting requests.
void PolicyFileLoader::End(bool ok) {
    if (finished_) return;
    finished_ = true;
    PolicyFileRecord* record = record_;
    record_ = nullptr;
    if (record != nullptr) {
        record->loader = nullptr;
        if (ok && !failed_) {
            PolicyFileRecord::Finish(record, true, reply_);
        } else {
            PolicyFileRecord::Finish(record, false, nullptr);
        }
    }
    // Must come last: this may drop the final reference, and the destructor frees the reply that
    // Finish has just read.
    Release();
}

void PolicyFileLoader::Fail() {
    failed_ = true;
    End(false);
}

void PolicyFileLoader::OnConnect(bool failedToConnect) {
    if (finished_) return;
    if (failedToConnect) {
        Fail();
        return;
    }
    static const char kRequest[] = "<policy-file-request/>";
    QueueBytes(reinterpret_cast<const uint8_t*>(kRequest), sizeof kRequest);  // with its zero byte
    Flush();
}

void PolicyFileLoader::OnReceive(bool, const uint8_t* data, int32_t count) {
    if (finished_ || count <= 0) return;
    // One byte beyond the data is reserved for the terminator. Growth goes in steps of 1000: with
    // 990 bytes held, 20 arriving and a capacity of 1000, 11 more are needed and the buffer grows
    // to 2000.
    if (length_ + count + 1 > capacity_) {
        if (capacity_ + count > kMaxReply) {
            Fail();
            return;
        }
        int32_t need = length_ + count + 1 - capacity_;
        int32_t grow = (need + 999) / 1000 * 1000;
        char* bigger = static_cast<char*>(AllocateMemory(static_cast<size_t>(capacity_ + grow)));
        if (bigger == nullptr) {
            Fail();
            return;
        }
        if (length_ > 0) std::memcpy(bigger, reply_, static_cast<size_t>(length_));
        FreeMemory(reply_);
        reply_ = bigger;
        capacity_ += grow;
    }
    std::memcpy(reply_ + length_, data, static_cast<size_t>(count));
    length_ += count;
    // Terminated after every piece, since the connection may close at any point and the reply is
    // then parsed as text.
    reply_[length_] = 0;
    // A zero byte marks the end of the reply, so the policy is used at once instead of waiting for
    // the server to hang up.
    if (std::memchr(data, 0, static_cast<size_t>(count)) != nullptr) {
        zeroSeen_ = true;
        Close();
        OnClose();
    }
}

void PolicyFileLoader::OnClose() {
    if (finished_) return;
    // A server that closes without the zero byte still counts as having answered, provided it sent
    // something.
    End(length_ > 0);
}

// ---- the list ----

PolicyFileList::~PolicyFileList() { Clear(); }

void PolicyFileList::Clear() {
    while (head_ != nullptr) {
        PolicyFileRecord* r = head_;
        head_ = r->next;
        delete r;
    }
    tail_ = nullptr;
    // Deleted records never pass through Finish, so their slots have to be reset here.
    socketLoads = 0;
}

void PolicyFileList::DropWaitingRequests() {
    // The qualified name is needed because this method hides the free function of the same name.
    for (PolicyFileRecord* r = head_; r != nullptr; r = r->next) tvx::DropWaitingRequests(&r->waitHead, &r->waitTail);
}

PolicyFileRecord* PolicyFileList::Find(const char* url) const {
    // Case is ignored over the whole URL, so two paths that differ only in case share one record.
    for (PolicyFileRecord* r = head_; r != nullptr; r = r->next)
        if (EqualsNoCase(TextOf(r->url), url)) return r;
    return nullptr;
}

void PolicyFileList::Append(PolicyFileRecord* record) {
    // The list now owns the record, and this back pointer is how Finish reaches CheckRequest.
    // Without it, waiting requests are simply refused.
    record->list = this;
    record->next = nullptr;
    if (tail_ != nullptr) tail_->next = record;
    else head_ = record;
    tail_ = record;
}

// Each call times out silent socket loads and starts queued ones. Finishing a record in the loop
// can append a default policy at the tail, which the same walk then reaches.
void PolicyFileList::StartPendingLoads() {
    if (player_ == nullptr || player_->destroying) return;
    uint32_t now = MillisecondClock();
    for (PolicyFileRecord* r = head_; r != nullptr; r = r->next) {
        if (r->state == PolicyFileRecord::kLoading && r->socket && r->loader != nullptr &&
            now - r->loadStartMs >= kSocketLoadTimeoutMs) {
            // A server that accepted and stays silent, or never answers the connection, ends as unreachable.
            r->loader->Fail();
            continue;
        }
        if (r->state != PolicyFileRecord::kQueued) continue;
        if (!r->socket) {
            // Set before the fetch starts, because OnHttpPolicyLoaded ignores a record in any
            // other state and the text may be delivered during the call.
            r->state = PolicyFileRecord::kLoading;
            // The text arrives when the load's stream closes (OnHttpPolicyLoaded); a load that could not
            // start fails at once.
            bool started;
            if (httpFetch != nullptr) {
                started = httpFetch(player_, TextOf(r->url));
            } else {
                LoaderStream* stream = player_->GetURL(TextOf(r->url), nullptr, nullptr, 0, nullptr, UrlRequest::kTextLoad,
                                                       nullptr, nullptr, nullptr, nullptr, true, 0);
                started = stream != nullptr && !stream->cancelled.load();
            }
            // The state is tested again since a delivery during the call may already have finished
            // the record; finishing it twice would overwrite its answer.
            if (!started && r->state == PolicyFileRecord::kLoading) PolicyFileRecord::Finish(r, false, nullptr);
            continue;
        }
        // Above the limit the record stays queued and is tried again on a later pass.
        if (socketLoads >= kMaxSocketLoads) continue;
        r->state = PolicyFileRecord::kLoading;
        r->loadStartMs = now;
        ++socketLoads;
        PolicyFileLoader* loader = new PolicyFileLoader(player_, this, r);
        // The slot, state and loader pointer are all set before connecting, because a refused
        // connection runs Fail, which undoes them through End and Finish.
        r->loader = loader;
        if (!loader->Connect(TextOf(r->host), r->port, false)) loader->Fail();
    }
}

// Takes charge of the request: it is completed, parked on a record, handed to the legacy question
// or, while the player is being destroyed, deleted. Finish calls this again for parked requests,
// so it must give a sound answer from any stage of loading.
void PolicyFileList::CheckRequest(DeferredLoadRequest* request) {
    if (request == nullptr) return;
    if (player_ != nullptr && player_->destroying) {
        delete request;
        return;
    }
    const char* requester = TextOf(request->requesterUrl);
    const char* target = TextOf(request->url);
    const bool needInsecure = IsHttpsUrl(target) && !IsHttpsUrl(requester);
    CharBuffer socketHost;
    int32_t port = 0;
    const bool socketRequest = ParseXmlSocketUrl(target, &socketHost, &port);
    // A default policy is a data policy, which cannot open ports below 1024, so fetching one for
    // such a socket would be pointless.
    const bool mayLoadDefault = !(socketRequest && port < 1024);

    CharBuffer domain;
    SecurityContext* context = request->context;
    if (context != nullptr && context->SandboxType() == SecurityContext::kLocalWithNetwork) {
        // Such a requester is matched as "*", so only policies open to everyone admit it.
        domain.SetText("*");
    } else {
        domain.SetText(requester);
        ExtractUrlHost(SchemeList::Network(), &domain, true);
    }

    PolicyFileRecord* remembered = nullptr;
    bool sawDefault = false, answeredNo = false;
    // One yes is enough, whatever the other records say. A no is only noted, because a covering
    // policy still loading may yet allow the request.
    for (PolicyFileRecord* r = head_; r != nullptr; r = r->next) {
        if (!r->Covers(target)) continue;
        if (r->IsDefaultPolicy()) sawDefault = true;
        if (r->state == PolicyFileRecord::kParsed) {
            bool allowed;
            if (socketRequest && r->socket) {
                allowed = r->AllowsSocket(TextOf(domain), needInsecure, port);
            } else {
                // A policy for data never opens the low ports of its host: only a socket policy can.
                allowed = !(socketRequest && port < 1024) && r->AllowsDomain(TextOf(domain), needInsecure);
            }
            if (allowed) {
                request->Complete(true);
                return;
            }
            answeredNo = true;
        } else if (r->state == PolicyFileRecord::kQueued || r->state == PolicyFileRecord::kLoading) {
            if (remembered == nullptr) remembered = r;
        }
    }
    if (remembered != nullptr) {
        // Waiting on the first undecided record suffices, since its end starts the whole check
        // afresh and finds the next one.
        remembered->AppendWaiting(request);
        return;
    }
    if (!sawDefault && mayLoadDefault) {
        CharBuffer defaultUrl;
        DefaultPolicyUrl(target, &defaultUrl);
        PolicyFileRecord* r = new PolicyFileRecord(player_, TextOf(defaultUrl));
        UrlDirectory(TextOf(defaultUrl), &r->directory);
        r->AppendWaiting(request);
        Append(r);
        return;
    }
    if (answeredNo || !mayLoadDefault) {
        request->Complete(false);
        return;
    }
    // Reached only when the default policy has been tried and no covering policy could be parsed.
    // A policy that was read and said no has already refused the request above.
    LoadRequest::AskLegacyDomainMatch(request);
}

// ---- the manager ----

void PolicyFileManager::Load(CorePlayer* player, const char* url, SecurityContext* context) {
    PolicyFileList* list = player != nullptr ? player->policyFiles : nullptr;
    // A URL already listed is ignored even when its load failed, so asking again does not retry
    // it.
    if (list == nullptr || url == nullptr || list->Find(url) != nullptr) return;
    PolicyFileRecord* record = new PolicyFileRecord(player, url);
    CharBuffer checked;
    CharBuffer host;
    int32_t port = 0;
    if (SchemeList::HasKnownPrefix(SchemeList::Network(), url)) {
        UrlDirectory(url, &record->directory);
        checked.SetText(url);
    } else if (ParseXmlSocketUrl(url, &host, &port)) {
        record->socket = true;
        record->host = host;
        record->port = port;
        record->directory.SetText("xmlsocket://");
        record->directory.AppendBuffer(host);
        // The permission check is made on an http URL of the same host, standing in for the socket
        // address.
        checked.SetText("http://");
        checked.AppendBuffer(host);
    } else {
        delete record;
        return;
    }
    // Until it is appended the record belongs to this method, so a refusal deletes it. Appending
    // only queues it; StartPendingLoads does the fetching.
    if (!IsUrlAllowed(TextOf(checked), context, player, nullptr)) {
        delete record;
        return;
    }
    list->Append(record);
}

void PolicyFileList::OnHttpPolicyLoaded(const char* url, bool ok, const char* text) {
    PolicyFileRecord* record = url != nullptr ? Find(url) : nullptr;
    // Late or repeated deliveries stop here, so a record's answer cannot be replaced once it is
    // finished.
    if (record == nullptr || record->socket || record->state != PolicyFileRecord::kLoading) return;
    PolicyFileRecord::Finish(record, ok, text);
}

void PolicyFileManager::Deliver(CorePlayer* player, const char* url, bool loaded, const char* text) {
    if (player != nullptr && player->policyFiles != nullptr) player->policyFiles->OnHttpPolicyLoaded(url, loaded, text);
}

void PolicyFileManager::Clear(CorePlayer* player) {
    // Empties the list but keeps it; requests still waiting are deleted along with their records,
    // without a report.
    if (player != nullptr && player->policyFiles != nullptr) player->policyFiles->Clear();
}

}  // namespace tvx
