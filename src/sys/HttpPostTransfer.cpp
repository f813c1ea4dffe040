/*
 * Sends an HTTP POST in blocking steps over curl's multi interface, with the body given and the
 * reply read piece by piece. SetServer makes the handles; Begin, SendBody, WaitForReply, ReadBody
 * and EndTransfer then follow in that order, and later requests to the same server can reuse its
 * connection. The waiting steps run Drive until their goal holds; meanwhile curl calls OnRead,
 * OnWrite and OnHeader, which move bytes and set the flags that Drive tests. Cancel may come from
 * another thread, so its flag is atomic and the multi handle is replaced under a lock.
 */
#include "sys/HttpPostTransfer.h"

#include "sys/CurlFunctions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/InternetRequest.h"
#include "sys/SystemClock.h"

namespace tvx {

namespace {

constexpr char kUserAgent[] = "Duskmarro Tavro";
// Reply bytes held for the reader before the transfer waits for it.
constexpr size_t kReplyLimit = 256 * 1024;
// A rest of reply read to keep the connection, at most this long and for at most this time.
constexpr int64_t kDrainLimit = 65536;
constexpr uint32_t kDrainMs = 5000;
std::atomic<int> idleWaitMs{1000};

char* CopyText(const char* text, size_t n) {
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

// Lowers the text alone, so the prefix must be given in lower case. It looks at no byte past n,
// which suits the header text from curl that need not have a terminator.
bool StartsWithNoCase(const char* text, size_t n, const char* prefix) {
    size_t k = std::strlen(prefix);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

// curl gives null when it runs out of memory and leaves the old list as it was, so that list is
// returned and can still be freed. ok is never set to true here, so the caller can add several
// lines and test it once.
curl_slist* Append(curl_slist* list, const char* line, bool* ok) {
    curl_slist* grown = curl_slist_append(list, line);
    if (!grown) {
        *ok = false;
        return list;
    }
    return grown;
}

}  // namespace

HttpPostTransfer::HttpPostTransfer() = default;

HttpPostTransfer::~HttpPostTransfer() {
    FreeHandles();
    std::free(reply_);
    std::free(base_);
    std::free(host_);
}

bool HttpPostTransfer::MakeHandles() {
    if (!InitInternetLibrary()) return false;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        return false;
    }
    easy_ = easy;
    std::lock_guard<std::mutex> guard(lock_);
    multi_ = multi;
    return true;
}

// multi_ is cleared under the lock first, so a Cancel that comes later finds null and does not
// wake a handle being destroyed. The easy handle has to leave the multi handle before either is
// cleaned up, and the header list goes after the easy handle that refers to it.
void HttpPostTransfer::FreeHandles() {
    CURLM* multi;
    {
        std::lock_guard<std::mutex> guard(lock_);
        multi = static_cast<CURLM*>(multi_);
        multi_ = nullptr;
    }
    if (active_ && multi && easy_) curl_multi_remove_handle(multi, static_cast<CURL*>(easy_));
    active_ = false;
    if (multi) curl_multi_cleanup(multi);
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    easy_ = nullptr;
    // Header lines exist only once curl is open; before that its functions are not bound.
    if (headers_) curl_slist_free_all(static_cast<curl_slist*>(headers_));
    headers_ = nullptr;
}

bool HttpPostTransfer::SameServer(const char* host, int32_t port, bool secure) const {
    return easy_ && host_ && host && std::strcmp(host_, host) == 0 && port_ == port && secure_ == secure;
}

bool HttpPostTransfer::SetServer(const char* host, int32_t port, bool secure) {
    if (Cancelled() || !host || !*host || port <= 0 || port > 65535) return false;
    if (SameServer(host, port, secure)) return true;
    FreeHandles();
    std::free(host_);
    std::free(base_);
    host_ = CopyText(host, std::strlen(host));
    // The 32 spare bytes cover the longest scheme with its separator (8), two brackets, the colon,
    // five port digits and the terminator, 17 in all.
    size_t n = std::strlen(host) + 32;
    base_ = static_cast<char*>(std::malloc(n));
    if (!host_ || !base_) return false;
    // An IPv6 literal goes in brackets.
    bool literal6 = std::strchr(host, ':') != nullptr && host[0] != '[';
    std::snprintf(base_, n, "%s://%s%s%s:%d", secure ? "https" : "http", literal6 ? "[" : "", host,
                  literal6 ? "]" : "", static_cast<int>(port));
    port_ = port;
    secure_ = secure;
    return MakeHandles();
}

void HttpPostTransfer::SetIdleWaitMs(int ms) { idleWaitMs.store(ms, std::memory_order_relaxed); }

void HttpPostTransfer::Cancel() {
    // The lock keeps the handle alive during the wakeup. The flag is set before the wakeup, so the
    // loop that comes out of its poll sees it; a wakeup sent before the poll begins ends that poll
    // at once.
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_.store(true, std::memory_order_release);
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Starts a new request, ending one still open. With a body it returns once curl asks for the first
// piece or the server has already answered; with none it returns before anything is sent, and
// WaitForReply does the work.
bool HttpPostTransfer::Begin(const Request& request) {
    if (active_) EndTransfer();
    if (Cancelled() || !easy_ || !base_ || request.bodyLength < 0) return false;
    finished_ = false;
    result_ = 0;
    headersDone_ = false;
    status_ = 0;
    announcedLength_ = -1;
    discardBody_ = false;
    discarded_ = 0;
    silenceLimitMs_ = request.silenceLimitMs;
    pending_ = nullptr;
    pendingCount_ = 0;
    bodyWanted_ = false;
    readPaused_ = false;
    writePaused_ = false;
    replyStart_ = replyEnd_ = 0;

    const char* path = request.path && *request.path ? request.path : "/";
    size_t urlLength = std::strlen(base_) + std::strlen(path) + 2;
    char* url = static_cast<char*>(std::malloc(urlLength));
    if (!url) return false;
    std::snprintf(url, urlLength, "%s%s%s", base_, path[0] == '/' ? "" : "/", path);

    // The header lines: the caller's, then the removal of curl's own additions.
    if (headers_) curl_slist_free_all(static_cast<curl_slist*>(headers_));
    headers_ = nullptr;
    curl_slist* list = nullptr;
    bool ok = true;
    bool hasContentType = false;
    const char* text = request.headerText;
    size_t left = text ? request.headerLength : 0;
    // Each round takes one line: n first runs to the line end, then over the whole run of CR and
    // LF, so blank lines vanish. For "A: 1\r\nB: 2" n is 4, then 6, and the next round starts at
    // B.
    while (ok && left > 0) {
        size_t n = 0;
        while (n < left && text[n] != '\r' && text[n] != '\n') ++n;
        if (n > 0) {
            // A line without a name and colon would be sent as garbage; curl would also read "Name;" as an
            // empty header. Such lines are skipped.
            const char* colon = static_cast<const char*>(std::memchr(text, ':', n));
            if (colon && colon != text) {
                char* line = CopyText(text, n);
                if (!line) {
                    ok = false;
                    break;
                }
                if (StartsWithNoCase(line, n, "content-type:")) hasContentType = true;
                list = Append(list, line, &ok);
                std::free(line);
            }
        }
        while (n < left && (text[n] == '\r' || text[n] == '\n')) ++n;
        text += n;
        left -= n;
    }
    if (request.accept) {
        size_t n = std::strlen(request.accept) + 16;
        char* line = static_cast<char*>(std::malloc(n));
        if (line) {
            std::snprintf(line, n, "Accept: %s", request.accept);
            list = Append(list, line, &ok);
            std::free(line);
        } else {
            ok = false;
        }
    } else {
        // A name with nothing after the colon tells curl to leave that header out; the same holds
        // for the Expect and Content-Type lines below. Without the Expect line curl could hold the
        // body back for a while, waiting for a 100 response.
        list = Append(list, "Accept:", &ok);
    }
    list = Append(list, "Expect:", &ok);
    if (!hasContentType) list = Append(list, "Content-Type:", &ok);
    if (request.noCache) list = Append(list, "Pragma: no-cache", &ok);
    if (request.http10) list = Append(list, "Connection: Keep-Alive", &ok);
    // Stored even when a line failed, so that the part already built is freed by the next Begin or
    // by FreeHandles.
    headers_ = list;
    if (!ok) {
        std::free(url);
        return false;
    }

    CURL* easy = static_cast<CURL*>(easy_);
    curl_easy_setopt(easy, CURLOPT_URL, url);
    std::free(url);  // curl keeps its own copy
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     static_cast<long>(request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    UseInternetCaFile(easy);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeLimitMs));
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // With no fixed body curl asks OnRead for it. The length goes out ahead as Content-Length, so
    // the SendBody calls together have to supply that many bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodyLength));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    wire_.Watch(easy);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!multi_ || curl_multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) return false;
    }
    active_ = true;
    if (request.bodyLength == 0) return true;
    return Drive(Until::kBodyWanted);
}

// Lends the caller's bytes to OnRead without copying them first, so it stays until curl has taken
// them all or the transfer stops, then drops the pointer. Taken means handed to curl, not received
// by the server.
bool HttpPostTransfer::SendBody(const uint8_t* bytes, size_t count) {
    if (count == 0) return true;
    if (!active_ || Cancelled() || finished_ || !bytes) return false;
    pending_ = bytes;
    pendingCount_ = count;
    Unpause();
    Drive(Until::kBodyTaken);
    bool taken = pendingCount_ == 0;
    pending_ = nullptr;
    pendingCount_ = 0;
    return taken && !Cancelled();
}

bool HttpPostTransfer::WaitForReply() {
    if (!active_) return false;
    if (headersDone_) return true;
    Drive(Until::kReply);
    return headersDone_ && !Cancelled();
}

// Gives the number of bytes copied, 0 at the end of a complete reply, or -1 on failure, cancel or
// a reply cut short. Bytes already held are returned without touching the network.
int32_t HttpPostTransfer::ReadBody(uint8_t* buffer, int32_t capacity) {
    if (!active_ || Cancelled() || capacity <= 0) return -1;
    if (replyEnd_ == replyStart_) {
        if (writePaused_) Unpause();
        Drive(Until::kBodyBytes);
        if (Cancelled()) return -1;
    }
    size_t held = replyEnd_ - replyStart_;
    if (held == 0) return finished_ && result_ == CURLE_OK && headersDone_ ? 0 : -1;
    size_t n = held < static_cast<size_t>(capacity) ? held : static_cast<size_t>(capacity);
    std::memcpy(buffer, reply_ + replyStart_, n);
    replyStart_ += n;
    if (replyStart_ == replyEnd_) replyStart_ = replyEnd_ = 0;
    return static_cast<int32_t>(n);
}

void HttpPostTransfer::EndTransfer() {
    if (!active_) return;
    CURL* easy = static_cast<CURL*>(easy_);
    // A transfer with readPaused_ set still expects body bytes that will not come, so reading on
    // would wait in vain. A reply of unknown length (-1) is not read on either, and its connection
    // is given up if it has not ended.
    if (!finished_ && !Cancelled() && headersDone_ && announcedLength_ >= 0 && announcedLength_ <= kDrainLimit &&
        pendingCount_ == 0 && !readPaused_) {
        // Read the short rest so that the connection stays usable.
        discardBody_ = true;
        replyStart_ = replyEnd_ = 0;
        if (writePaused_) Unpause();
        Drive(Until::kDone, kDrainMs);
    }
    long connects = 0;
    if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) connections_ += connects;
    {
        // A transfer removed before its end closes its connection.
        std::lock_guard<std::mutex> guard(lock_);
        if (multi_) curl_multi_remove_handle(static_cast<CURLM*>(multi_), easy);
    }
    active_ = false;
    pending_ = nullptr;
    pendingCount_ = 0;
    replyStart_ = replyEnd_ = 0;
}

void HttpPostTransfer::Reset() {
    EndTransfer();
    FreeHandles();
    std::free(host_);
    host_ = nullptr;
}

void HttpPostTransfer::Unpause() {
    if (!easy_ || (!readPaused_ && !writePaused_)) return;
    readPaused_ = false;
    writePaused_ = false;
    // Unpausing may call the callbacks at once; they pause again as they need.
    curl_easy_pause(static_cast<CURL*>(easy_), CURLPAUSE_CONT);
}

bool HttpPostTransfer::Holds(Until until) const {
    switch (until) {
        // A server may answer before the body is sent, so finished headers end this wait too.
        case Until::kBodyWanted: return bodyWanted_ || headersDone_;
        case Until::kBodyTaken: return pendingCount_ == 0;
        case Until::kReply: return headersDone_;
        case Until::kBodyBytes: return replyEnd_ > replyStart_;
        case Until::kDone: return finished_;
    }
    return false;
}

void HttpPostTransfer::Collect() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(static_cast<CURLM*>(multi_), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
            finished_ = true;
            result_ = static_cast<int32_t>(message->data.result);
        }
    }
}

// True when the goal holds; false on cancel, on the end of the transfer or when time is up. The
// goal is tested before the end, so bytes that came with the last piece are still delivered. A
// limitMs of 0 means no limit, and running out of it leaves the transfer unfinished, while too
// long a silence ends it.
bool HttpPostTransfer::Drive(Until until, uint32_t limitMs) {
    CURLM* multi = static_cast<CURLM*>(multi_);
    if (!multi || !active_) return false;
    uint32_t start = MillisecondClock();
    // Only the time spent waiting here is the server's: the caller's own work between calls is not.
    heardAt_ = start;
    for (;;) {
        if (Cancelled()) return false;
        if (Holds(until)) return true;
        if (finished_) return false;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            finished_ = true;
            result_ = -1;
            return false;
        }
        Collect();
        // Any byte is the server heard, whatever line or piece it belongs to.
        if (wire_.Grew()) heardAt_ = MillisecondClock();
        if (Holds(until)) return true;
        if (finished_ || Cancelled()) return false;
        int wait = idleWaitMs.load(std::memory_order_relaxed);
        if (limitMs) {
            // Unsigned subtraction stays right when the clock wraps past zero. With a limit of
            // 5000, 4700 spent and a wait of 1000, the wait is cut to 300.
            uint32_t spent = MillisecondClock() - start;
            if (spent >= limitMs) return false;
            if (limitMs - spent < static_cast<uint32_t>(wait)) wait = static_cast<int>(limitMs - spent);
        }
        if (silenceLimitMs_) {
            const uint32_t silence = MillisecondClock() - heardAt_;
            if (silence >= silenceLimitMs_) {
                finished_ = true;
                result_ = kSilentResult;
                return false;
            }
            if (silenceLimitMs_ - silence < static_cast<uint32_t>(wait))
                wait = static_cast<int>(silenceLimitMs_ - silence);
        }
        curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    }
}

// A piece larger than curl's room is handed out over several calls. With nothing pending this
// pauses, since returning 0 would tell curl that the body has ended.
size_t HttpPostTransfer::OnRead(char* buffer, size_t size, size_t count, void* self) {
    HttpPostTransfer* t = static_cast<HttpPostTransfer*>(self);
    if (t->Cancelled()) return CURL_READFUNC_ABORT;
    size_t room = size * count;
    if (t->pendingCount_ == 0) {
        // Wait for the caller's next piece.
        t->bodyWanted_ = true;
        t->readPaused_ = true;
        return CURL_READFUNC_PAUSE;
    }
    size_t n = t->pendingCount_ < room ? t->pendingCount_ : room;
    t->heardAt_ = MillisecondClock();
    std::memcpy(buffer, t->pending_, n);
    t->pending_ += n;
    t->pendingCount_ -= n;
    return n;
}

// A return value other than n makes curl fail the transfer, which is how a cancel, too long a
// drain or lack of memory stops it. A pause takes nothing: curl keeps the piece and gives it again
// after Unpause.
size_t HttpPostTransfer::OnWrite(char* data, size_t size, size_t count, void* self) {
    HttpPostTransfer* t = static_cast<HttpPostTransfer*>(self);
    size_t n = size * count;
    if (t->Cancelled()) return 0;
    t->heardAt_ = MillisecondClock();
    if (t->discardBody_) {
        t->discarded_ += static_cast<int64_t>(n);
        return t->discarded_ > kDrainLimit ? 0 : n;
    }
    size_t held = t->replyEnd_ - t->replyStart_;
    if (held >= kReplyLimit) {
        t->writePaused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (t->replyStart_ > 0) {
        std::memmove(t->reply_, t->reply_ + t->replyStart_, held);
        t->replyStart_ = 0;
        t->replyEnd_ = held;
    }
    // Grows by doubling: 16000 held and 1000 new need 17000, so 16384 becomes 32768. realloc
    // leaves the old buffer alone when it fails, and reply_ still owns it.
    if (held + n > t->replyCapacity_) {
        size_t capacity = t->replyCapacity_ ? t->replyCapacity_ : 16384;
        while (capacity < held + n) capacity *= 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(t->reply_, capacity));
        if (!grown) return 0;
        t->reply_ = grown;
        t->replyCapacity_ = capacity;
    }
    std::memcpy(t->reply_ + t->replyEnd_, data, n);
    t->replyEnd_ += n;
    return n;
}

size_t HttpPostTransfer::OnHeader(char* text, size_t size, size_t count, void* self) {
    HttpPostTransfer* t = static_cast<HttpPostTransfer*>(self);
    size_t n = size * count;
    if (t->Cancelled()) return 0;
    t->heardAt_ = MillisecondClock();
    if (StartsWithNoCase(text, n, "http/")) {
        // A new response (after an interim one).
        t->headersDone_ = false;
        return n;
    }
    // Other lines than the blank one that closes a header block are passed over; status and length
    // are read from curl once the block is complete.
    if (!(n <= 2 && (n == 0 || text[0] == '\r' || text[0] == '\n'))) return n;
    CURL* easy = static_cast<CURL*>(t->easy_);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim response such as 100 also ends in a blank line but is not the answer, so the wait
    // goes on.
    if (status >= 100 && status < 200) return n;
    t->status_ = static_cast<int32_t>(status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    t->announcedLength_ = length;
    t->headersDone_ = true;
    return n;
}

}  // namespace tvx
