/*
 * Fetches one URL over HTTP, HTTPS or FTP on a detached worker thread and hands the outcome to its
 * owner as records in a message queue. Start copies the options and launches Run, and Fetch then
 * drives a curl multi handle whose callbacks turn headers and body into posts. Body bytes gather
 * in a piece that goes out when it is full, before the worker waits, or before another kind of
 * record. Two locks divide the shared state: lock_ covers the queue pointer and the multi handle,
 * flowLock_ the count of queued bytes. The request lives by a count that the worker and each
 * queued piece hold, so it may outlast Detach.
 */
#include "sys/InternetRequest.h"

#include "sys/CurlFunctions.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sys/PostedMessageQueue.h"

namespace tvx {

namespace {

constexpr char kUserAgent[] = "Duskmarro Tavro";
// A long because curl_easy_setopt is variadic and reads this option as a long.
constexpr long kMaxRedirects = 20;
constexpr int32_t kSilenceSeconds = 30;
// Also keeps the bound in milliseconds (at most 3,600,000) within the int32_t that Silent answers.
constexpr int32_t kMostSilenceSeconds = 3600;

std::once_flag globalInit;
std::mutex caLock;
char* caFile = nullptr;
// Set once the CA path is settled, by the environment or by SetInternetCaFile, so that a later
// InitInternetLibrary does not replace it.
bool caFileRead = false;

// Requests may start on several threads at once, and curl's global setup must run a single time.
void InitCurl() {
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Only text is lowered, so prefix must be given in lower case. A terminated text shorter than
// prefix stops at its zero; a text without one, such as a header line from curl, needs its length
// checked by the caller first.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char a = *text, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The header lines as curl takes them. curl adds Accept and, for a POST, "Expect: 100-continue" and its
// own Content-Type; empty values remove them, so that the server receives only the lines given.
curl_slist* HeaderList(const char* text, bool post) {
    // curl_slist_append copies the line and answers null on failure with the old list intact. Each
    // result is therefore tested before it replaces list, and line is freed right after.
    curl_slist* list = nullptr;
    bool hasContentType = false;
    while (text && *text) {
        const char* end = std::strstr(text, "\r\n");
        size_t n = end ? static_cast<size_t>(end - text) : std::strlen(text);
        // An empty line is skipped: for "A: 1", CR LF, CR LF, "B: 2" the middle pass has n = 0 and
        // only steps over its two end bytes.
        if (n > 0) {
            char* line = static_cast<char*>(std::malloc(n + 1));
            if (line) {
                std::memcpy(line, text, n);
                line[n] = 0;
                if (StartsWithNoCase(line, "content-type:")) hasContentType = true;
                curl_slist* grown = curl_slist_append(list, line);
                if (grown) list = grown;
                std::free(line);
            }
        }
        text = end ? end + 2 : text + n;
    }
    const char* removed[] = {"Accept:", "Expect:", post && !hasContentType ? "Content-Type:" : nullptr};
    for (const char* line : removed) {
        if (!line) continue;
        curl_slist* grown = curl_slist_append(list, line);
        if (grown) list = grown;
    }
    return list;
}

// The failures of TLS itself: the handshake, the ciphers, the certificate files and checks other than the
// peer's verification, which is told apart.
bool IsTlsFailure(CURLcode result) {
    switch (result) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

// The steady clock does not jump when the system time is set, which would otherwise end a request
// early or hold it too long.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Body bytes sent count as the server being heard: it is taking them.
struct InternetProgress {
    static int Tell(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        InternetRequest* r = static_cast<InternetRequest*>(self);
        // curl also calls this when nothing has moved, so only a grown count restarts the silence
        // clock. Returning 0 lets the transfer go on.
        if (uploaded > r->uploaded_) {
            r->uploaded_ = uploaded;
            r->Heard();
        }
        return 0;
    }
};

// The environment is read on the first call and the answer kept for the process. The whole text
// must be a number from 1 to 3600: "45" gives 45, while "45s", "0", "4000" or an unset variable
// give 30.
int32_t InternetSilenceSeconds() {
    static const int32_t seconds = [] {
        const char* text = std::getenv("TVXPLAYER_NETWORK_TIMEOUT");
        char* end = nullptr;
        const long value = text && *text ? std::strtol(text, &end, 10) : 0;
        return end && *end == 0 && value >= 1 && value <= kMostSilenceSeconds ? int32_t(value)
                                                                              : kSilenceSeconds;
    }();
    return seconds;
}

// Must succeed before any other curl call here. Calling it again is harmless: the global setup and
// the reading of the environment each happen once.
bool InitInternetLibrary() {
    if (!OpenCurl()) return false;
    InitCurl();
    std::lock_guard<std::mutex> guard(caLock);
    if (!caFileRead) {
        caFileRead = true;
        const char* path = std::getenv("TVXPLAYER_CA_FILE");
        if (path && *path) caFile = CopyText(path);
    }
    return true;
}

// With no CA file set the handle keeps curl's default certificates. The lock keeps
// SetInternetCaFile from freeing the path while curl reads it.
void UseInternetCaFile(void* easyHandle) {
    std::lock_guard<std::mutex> guard(caLock);
    if (caFile) curl_easy_setopt(static_cast<CURL*>(easyHandle), CURLOPT_CAINFO, caFile);
}

// Frees a record together with its data. Only a body piece has a source; its size and source are
// read before the record goes, and PieceFreed comes last because it may delete the request.
void FreeStreamMessageRecord(StreamMessageRecord* record) {
    if (!record) return;
    InternetRequest* source = record->source;
    const int64_t bytes = record->value;
    std::free(record->data);
    std::free(record);
    if (source) source->PieceFreed(bytes);
}

// A null path returns to curl's default certificates and still counts as a choice, so the
// environment is not consulted afterwards. Handles already set up are not changed.
void SetInternetCaFile(const char* path) {
    std::lock_guard<std::mutex> guard(caLock);
    std::free(caFile);
    caFile = CopyText(path);
    caFileRead = true;
}

InternetRequest* InternetRequest::Start(const InternetRequestOptions& options) {
    if (!InitInternetLibrary()) return nullptr;
    InternetRequest* r = new InternetRequest();
    if (!r) return nullptr;
    r->queue_ = options.queue;
    r->firstMessage_ = options.firstMessage;
    r->jobId_ = options.jobId;
    // A null URL becomes an empty one, which Fetch reports as opened and complete with length 0.
    r->url_ = CopyText(options.url ? options.url : "");
    r->post_ = options.post;
    r->headerText_ = CopyText(options.headerText);
    if (options.bodyLength > 0 && options.body) {
        r->body_ = static_cast<uint8_t*>(std::malloc(options.bodyLength));
        if (r->body_) {
            std::memcpy(r->body_, options.body, options.bodyLength);
            r->bodyLength_ = options.bodyLength;
        }
    }
    // A copy that failed, or a body length given without a body, yields no request. The worker
    // does not exist yet, so a plain delete is enough.
    if (!r->url_ || (options.headerText && !r->headerText_) || (options.bodyLength > 0 && !r->body_)) {
        delete r;
        return nullptr;
    }
    // Every field the worker reads is set before this point. Nobody joins the thread; the count it
    // drops at the end of Run keeps the object alive for it.
    std::thread worker(Run, r);
    worker.detach();
    return r;
}

InternetRequest::~InternetRequest() {
    std::free(piece_);
    std::free(url_);
    std::free(body_);
    std::free(headerText_);
    std::free(location_);
    std::free(loopUrl_);
}

void InternetRequest::Heard() {
    heardAt_ = SteadyMs();
}

// Answers whether the bound has passed and how long is left of it. With a bound of 30 s and the
// last byte 29,400 ms ago, leftMs is 600; at 30,000 ms or more it is 0 and the answer is true.
bool InternetRequest::Silent(int32_t* leftMs) const {
    const int64_t left = int64_t(InternetSilenceSeconds()) * 1000 - (SteadyMs() - heardAt_);
    *leftMs = left > 0 ? int32_t(left) : 0;
    return left <= 0;
}

// The acquire-release order makes every other holder's writes visible to the thread that deletes.
void InternetRequest::Release() {
    if (counts_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void InternetRequest::Cancel() {
    {
        // The lock keeps the worker from clearing multi_ and then destroying the handle while it
        // is being woken. The flag is set before the wakeup, so the woken loop sees it.
        std::lock_guard<std::mutex> guard(lock_);
        cancelled_.store(true, std::memory_order_release);
        if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
    }
    // A worker waiting for room in the queue wakes too (taking the lock orders this after its check).
    { std::lock_guard<std::mutex> flow(flowLock_); }
    flow_.notify_all();
}

void InternetRequest::Detach() {
    {
        // Post holds the same lock while it uses the queue, so once this is done no further record
        // enters it and the owner may let the queue go.
        std::lock_guard<std::mutex> guard(lock_);
        queue_ = nullptr;
        detached_.store(true, std::memory_order_release);
    }
    { std::lock_guard<std::mutex> flow(flowLock_); }
    flow_.notify_all();
}

void InternetRequest::PieceFreed(int64_t bytes) {
    {
        // Subtracting under the lock closes the gap between the worker's check and its sleep, in
        // which a notification would be lost.
        std::lock_guard<std::mutex> flow(flowLock_);
        queued_.fetch_sub(bytes, std::memory_order_relaxed);
    }
    flow_.notify_all();
    // Last, since it may delete the request: the piece can outlive both the owner and the worker.
    Release();
}

// Takes ownership of data whatever the outcome: it goes out with the record or is freed here.
// False means that memory ran out, the queue refused the record or the request is detached.
bool InternetRequest::Post(uint32_t offset, uint8_t* data, int64_t value) {
    // The gathered piece goes first, so that records keep the order in which things arrived.
    if (offset != kStreamData && !FlushPiece()) {
        std::free(data);
        return false;
    }
    StreamMessageRecord* record = static_cast<StreamMessageRecord*>(std::malloc(sizeof(StreamMessageRecord)));
    if (!record) {
        std::free(data);
        return false;
    }
    record->jobId = jobId_;
    record->data = data;
    record->value = value;
    record->source = nullptr;
    const bool piece = offset == kStreamData;
    if (piece) {
        // The piece holds a count of the request until it is freed, wherever that happens.
        counts_.fetch_add(1, std::memory_order_relaxed);
        // Counted before the record is queued, because the owner may free the piece on another
        // thread the moment it is there.
        queued_.fetch_add(value, std::memory_order_relaxed);
        record->source = this;
    }
    // Held across the queue's own Post, so that Detach cannot finish while a record is on its way
    // in.
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_ &&
        queue_->Post(PostedMessage{firstMessage_ + offset, 0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record))})) {
        return true;
    }
    if (piece) {
        // The count and the bytes are taken back by hand and source is cleared, so that freeing
        // the record does not return them a second time. The worker still holds its own count, so
        // this subtraction cannot reach zero.
        record->source = nullptr;
        queued_.fetch_sub(value, std::memory_order_relaxed);
        counts_.fetch_sub(1, std::memory_order_relaxed);
    }
    FreeStreamMessageRecord(record);
    return false;
}

// Posts the gathered bytes, waiting first while the owner has too many unread. True also when
// there was nothing to send or the request is cancelled; false when the post failed.
bool InternetRequest::FlushPiece() {
    if (pieceBytes_ == 0) return true;
    {
        std::unique_lock<std::mutex> flow(flowLock_);
        // Tested before this piece is added, so the queued bytes can pass the bound by less than
        // one piece. Cancel and Detach end the wait too; after Detach the Post below fails and
        // stops the worker.
        if (queued_.load(std::memory_order_relaxed) >= kStreamQueuedBytes) {
            flow_.wait(flow, [this] {
                return queued_.load(std::memory_order_relaxed) < kStreamQueuedBytes || Cancelled() ||
                       detached_.load(std::memory_order_acquire);
            });
            // The owner was slow, not the server: the wait is not the server's silence.
            Heard();
        }
    }
    uint8_t* data = piece_;
    const int32_t bytes = pieceBytes_;
    // Ownership leaves the request before Post, which frees the bytes itself on failure; otherwise
    // the destructor would free them again.
    piece_ = nullptr;
    pieceBytes_ = 0;
    // A cancelled request's last bytes are of no use to anyone.
    if (Cancelled()) {
        std::free(data);
        return true;
    }
    return Post(kStreamData, data, bytes);
}

// Posts the closing record; Post sends any gathered bytes ahead of it. text passes to Post as data
// does, and endPosted_ is set only when the queue took the record.
bool InternetRequest::PostEnd(uint32_t offset, int64_t value, char* text) {
    bool posted = Post(offset, reinterpret_cast<uint8_t*>(text), value);
    if (posted) endPosted_.store(true, std::memory_order_release);
    return posted;
}

void InternetRequest::Run(InternetRequest* request) {
    request->Fetch();
    // Set before Release, after which the object may be gone.
    request->done_.store(true, std::memory_order_release);
    request->Release();
}

// curl calls this once for each header line, those of redirects and interim replies included. Any
// return other than n makes curl end the transfer.
size_t InternetRequest::OnHeader(char* text, size_t size, size_t count, void* self) {
    InternetRequest* r = static_cast<InternetRequest*>(self);
    size_t n = size * count;
    if (r->Cancelled()) return 0;
    r->Heard();
    // The name takes 9 bytes and the text has no terminating zero, so the length is tested first.
    // For "Location: /a" with CR LF, n is 14, start moves to 10 and end to 12, leaving "/a".
    if (n > 9 && StartsWithNoCase(text, "location:")) {
        size_t start = 9, end = n;
        while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
        while (end > start && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
        std::free(r->location_);
        r->location_ = static_cast<char*>(std::malloc(end - start + 1));
        if (r->location_) {
            std::memcpy(r->location_, text + start, end - start);
            r->location_[end - start] = 0;
        }
        return n;
    }
    if (n > 5 && std::memcmp(text, "HTTP/", 5) == 0) {
        // A new response: a Location line of an earlier one no longer counts.
        std::free(r->location_);
        r->location_ = nullptr;
        return n;
    }
    // The empty line ends a response's header block.
    if (!(n <= 2 && (n == 0 || text[0] == '\r' || text[0] == '\n'))) return n;
    CURL* easy = static_cast<CURL*>(r->easy_);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim reply such as 100 Continue; the real one follows with its own status line.
    if (status >= 100 && status < 200) return n;
    // A redirect status without a Location line falls through to HeadersDone, which refuses it
    // like any status other than 200.
    if (status >= 300 && status < 400 && r->location_) {
        // The next URL (resolved against this one) goes to the owner before anything of its response.
        char* next = nullptr;
        char* effective = nullptr;
        // Setting a relative URL on a handle that already holds one resolves it: from path /x/y, a
        // Location of "z" gives /x/z. If any step fails the Location text is passed on as
        // received.
        CURLU* resolver = curl_url();
        if (resolver && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective &&
            curl_url_set(resolver, CURLUPART_URL, effective, 0) == CURLUE_OK &&
            curl_url_set(resolver, CURLUPART_URL, r->location_, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
            curl_url_get(resolver, CURLUPART_URL, &next, 0);
        }
        char* copy = CopyText(next ? next : r->location_);
        if (next) curl_free(next);
        if (resolver) curl_url_cleanup(resolver);
        // Remembers the first URL reached twice: for A to B to A it is A. The transfer is not
        // stopped here; the URL only explains the failure if the redirect limit is reached later.
        if (copy && !r->loopUrl_) {
            for (const std::string& visited : r->visited_) {
                if (visited != copy) continue;
                r->loopUrl_ = CopyText(copy);
                break;
            }
            r->visited_.emplace_back(copy);
        }
        // The value counts the terminating zero, and the copy now belongs to Post, even when it
        // fails.
        if (copy && !r->Post(kStreamFinalUrl, reinterpret_cast<uint8_t*>(copy), static_cast<int32_t>(std::strlen(copy) + 1))) {
            r->postFailed_ = true;
            return 0;
        }
        return n;
    }
    r->status_ = status;
    return r->HeadersDone() ? n : 0;
}

// Posts what the owner learns before the body, in a fixed order: status, opened, final URL,
// length. False makes OnHeader end the transfer, with refused_ or postFailed_ telling Fetch why.
bool InternetRequest::HeadersDone() {
    CURL* easy = static_cast<CURL*>(easy_);
    if (!Post(kStreamStatus, nullptr, static_cast<int32_t>(status_))) {
        postFailed_ = true;
        return false;
    }
    // Only 200 opens the stream; other successes, such as 204 or 206, are refused as well.
    if (status_ != 200) {
        refused_ = true;
        return false;
    }
    opened_ = true;
    if (!Post(kStreamOpened, nullptr, 0)) {
        postFailed_ = true;
        return false;
    }
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        char* copy = CopyText(effective);
        if (copy && !Post(kStreamFinalUrl, reinterpret_cast<uint8_t*>(copy), static_cast<int32_t>(std::strlen(copy) + 1))) {
            postFailed_ = true;
            return false;
        }
    }
    // A length the server did not announce is posted as -1, apart from a real 0.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) length = -1;
    if (!Post(kStreamLength, nullptr, length)) {
        postFailed_ = true;
        return false;
    }
    return true;
}

// Copies curl's bytes into pieces of fixed size. With 100 bytes of room left and 250 arriving, 100
// fill and send the piece, and the other 150 start a new one.
size_t InternetRequest::OnBody(char* data, size_t size, size_t count, void* self) {
    InternetRequest* r = static_cast<InternetRequest*>(self);
    size_t n = size * count;
    if (r->Cancelled()) return 0;
    r->Heard();
    if (!r->opened_) {
        // FTP has no header block: it opens with its first data.
        if (r->http_) return 0;
        r->opened_ = true;
        if (!r->Post(kStreamOpened, nullptr, 0) || !r->Post(kStreamLength, nullptr, 0)) {
            r->postFailed_ = true;
            return 0;
        }
    }
    size_t done = 0;
    while (done < n) {
        if (!r->piece_) {
            r->piece_ = static_cast<uint8_t*>(std::malloc(kStreamPieceBytes));
            if (!r->piece_) {
                r->postFailed_ = true;
                return 0;
            }
        }
        const size_t room = static_cast<size_t>(kStreamPieceBytes - r->pieceBytes_);
        const size_t take = n - done < room ? n - done : room;
        std::memcpy(r->piece_ + r->pieceBytes_, data + done, take);
        r->pieceBytes_ += static_cast<int32_t>(take);
        done += take;
        // A full piece goes now; a piece that could not be posted fails the job.
        if (r->pieceBytes_ == kStreamPieceBytes && !r->FlushPiece()) {
            r->postFailed_ = true;
            return 0;
        }
    }
    // Counted once the whole block is stored; Fetch reports the sum when a reply is cut short.
    r->received_.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
    return r->Cancelled() ? 0 : n;
}

void InternetRequest::Fetch() {
    http_ = StartsWithNoCase(url_, "http://") || StartsWithNoCase(url_, "https://");
    bool ftp = StartsWithNoCase(url_, "ftp://");
    // Cancelled before the worker began: the owner still gets its closing record.
    if (Cancelled()) {
        PostEnd(kStreamFailed);
        return;
    }
    if (!http_ && !ftp) {
        // Nothing to fetch: opened, no length, complete.
        if (Post(kStreamOpened, nullptr, 0) && Post(kStreamLength, nullptr, 0)) PostEnd(kStreamComplete);
        return;
    }
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    bool ok = false;
    int64_t failure = kTransferFailed;
    char* reason = nullptr;
    if (easy && multi) {
        easy_ = easy;
        curl_easy_setopt(easy, CURLOPT_URL, url_);
        // Keeps curl from using signals for its timeouts, which is unsafe with several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
        // An FTP URL may be asked for directly, but a redirect to one is refused.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kStreamPieceBytes));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        UseInternetCaFile(easy);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // curl writes here during the transfer; the reasons below are copied out of it.
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, InternetProgress::Tell);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        wire_.Watch(easy);
        if (http_) {
            headers = HeaderList(headerText_, post_);
            if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            if (post_) {
                curl_easy_setopt(easy, CURLOPT_POST, 1L);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength_));
                // curl keeps the pointer without copying, so body_ must last as long as the
                // transfer. The empty string stands for a missing body, because with null curl
                // would ask a read callback for the data.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_ ? reinterpret_cast<const char*>(body_) : "");
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            multi_ = multi;
        }
        // The first URL counts as visited, so a redirect back to it is recognised.
        visited_.emplace_back(url_);
        curl_multi_add_handle(multi, easy);
        int running = 1;
        bool silent = false;
        // Starts the silence clock; without it the first check would measure from an unset time.
        Heard();
        while (running && !Cancelled()) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            // Any byte is the server heard, whatever line or piece it belongs to.
            if (wire_.Grew()) Heard();
            // A finished transfer skips the flush; its last bytes go out ahead of the closing
            // record in PostEnd.
            if (!running || Cancelled()) break;
            // What has arrived goes to the owner before the worker waits for more.
            if (!FlushPiece()) {
                postFailed_ = true;
                break;
            }
            // Connecting, waiting for the answer or for more of the body: each waits as long as the bound.
            int32_t left = 0;
            silent = Silent(&left);
            if (silent) break;
            // The sleep ends with traffic or a wakeup, at the latest after a second, and sooner
            // when less of the silence bound is left, so that the bound is met on time.
            curl_multi_poll(multi, nullptr, 0, left < 1000 ? left : 1000, nullptr);
        }
        // Stays an error if the loop was left before curl reported an end, so an abandoned
        // transfer cannot pass for a complete one.
        CURLcode result = CURLE_FAILED_INIT;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        ok = !running && result == CURLE_OK && !Cancelled() && !refused_ && !postFailed_;
        // The request's own reasons are tested before curl's result: a callback that ends the
        // transfer appears to curl as a mere write error, which would hide the cause.
        if (refused_) {
            failure = TransferFailureWord(kTransferHttpStatus, status_);
        } else if (Cancelled() || postFailed_) {
            // The owner's own doing: nothing of the network to tell.
        } else if (silent) {
            failure = TransferFailureWord(kTransferSilent, InternetSilenceSeconds());
        } else if (result == CURLE_TOO_MANY_REDIRECTS) {
            failure = TransferFailureWord(kTransferTooManyRedirects, kMaxRedirects);
            // Null when no URL came up twice, so the reason names a loop only where one was seen.
            reason = CopyText(loopUrl_);
        } else if (result == CURLE_COULDNT_RESOLVE_HOST) {
            failure = kTransferHostNotFound;
        } else if (result == CURLE_COULDNT_CONNECT) {
            long error = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
            failure = TransferFailureWord(kTransferNoConnection, error);
        } else if (result == CURLE_PEER_FAILED_VERIFICATION) {
            failure = kTransferCertificateNotVerified;
            // curl puts its own words before the TLS library's reason.
            constexpr char kCurlWords[] = "SSL certificate problem: ";
            // The array size includes the terminating zero, hence the minus 1. "SSL certificate
            // problem: certificate has expired" becomes "certificate has expired"; a text that
            // begins otherwise is kept whole.
            const size_t skip = std::strncmp(errorText_, kCurlWords, sizeof kCurlWords - 1) == 0 ? sizeof kCurlWords - 1 : 0;
            reason = CopyText(errorText_ + skip);
        } else if (IsTlsFailure(result)) {
            failure = kTransferSecureConnectionFailed;
            reason = CopyText(errorText_);
        } else if (result == CURLE_GOT_NOTHING) {
            failure = kTransferNoAnswer;
        } else if (opened_ && (result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR)) {
            failure = TransferFailureWord(kTransferCut, received_.load(std::memory_order_relaxed));
        }
        if (ok && ftp && !opened_) {
            // An empty FTP file still opens.
            opened_ = true;
            ok = Post(kStreamOpened, nullptr, 0) && Post(kStreamLength, nullptr, 0);
        }
        if (ok && http_ && !opened_) ok = false;
        curl_multi_remove_handle(multi, easy);
        {
            // Cleared under the lock before the cleanup below, so that Cancel either wakes a
            // living handle or finds none.
            std::lock_guard<std::mutex> guard(lock_);
            multi_ = nullptr;
        }
    }
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    easy_ = nullptr;
    // The easy handle refers to this list without copying it, so the list is freed after the
    // handle.
    curl_slist_free_all(headers);
    if (ok) {
        std::free(reason);
        PostEnd(kStreamComplete);
    } else {
        // Also reached when a curl handle could not be made, with the general failure and no
        // reason. PostEnd takes over reason.
        PostEnd(kStreamFailed, failure, reason);
    }
}

}  // namespace tvx
