// One network fetch (HTTP, HTTPS, FTP) on a worker thread of its own, over libcurl. The worker reports
// what happens as stream message records posted to a message queue, in these orders:
//   HTTP 200:           status(200), opened, [final URL], length, data..., complete
//   HTTP other status:  status, failed
//   FTP:                opened, length(0), data..., complete
//   any earlier error:  failed (its value a TransferFailure word, its data the TLS library's reason)
//   cut or cancelled while data flows: the pieces posted so far, then failed
// A request that receives nothing for InternetSilenceSeconds() (connecting included; time spent waiting for
// the owner to take pieces does not count) fails as silent: a server still sending, however slowly, is
// waited for, every byte counting (ConnectionBytes), those of a line not yet whole too.
// A redirect posts the URL it goes to (a final-URL record) before anything of the next response, so the
// owner can refuse it before any data. A cancel wakes the worker at once, even while a server is silent.
//
// The record state is shared by the owner and the worker and counted: a worker that outlives its owner
// (the owner gave up waiting) keeps what it reads alive, and once the owner has detached, the worker's
// late records are dropped instead of posted.
//
// Data is gathered into pieces of up to kStreamPieceBytes (a piece is posted when full, or when the
// worker is about to wait for the network), and the worker holds back while kStreamQueuedBytes of its
// pieces wait unfreed in the queue: a network faster than the user-interface thread cannot fill memory.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sys/ConnectionBytes.h"

namespace tvx {

class InternetRequest;
class PostedMessageQueue;

// The payload of a posted stream message (its lParam); freed with FreeStreamMessageRecord.
struct StreamMessageRecord {
    uint32_t jobId;
    uint8_t* data;  // a piece, or the NUL-ended final URL; null for the other messages
    // A piece's byte count, the status, the announced length (64 bits: a download may pass 4 GB; -1
    // unknown), or the final URL's size.
    int64_t value;
    // The request that posted a piece (holding a count of it): freeing the piece lets it read on.
    InternetRequest* source;
};

// The messages, as offsets from the queue owner's first stream message.
enum StreamMessageOffset : uint32_t {
    kStreamData = 0,      // +2 in the window's numbering
    kStreamFailed = 1,    // +3
    kStreamOpened = 2,    // +4
    kStreamComplete = 3,  // +5
    kStreamLength = 4,    // +6
    kStreamStatus = 5,    // +7
    kStreamFinalUrl = 6,  // +8
};

// Why a request failed, the value of its failed record: the kind in the low byte and, above it, the
// system's error number of a connection that could not be made, the status of a refusing HTTP answer or
// the body bytes received before the connection ended. Where the TLS library said why, the record's data
// is its reason, a NUL-ended text.
enum TransferFailure : int64_t {
    kTransferFailed = 0,  // anything else: cancelled, refused by its owner, other failures
    kTransferHostNotFound = 1,
    kTransferNoConnection = 2,
    kTransferHttpStatus = 3,
    kTransferSecureConnectionFailed = 4,
    kTransferCertificateNotVerified = 5,
    kTransferNoAnswer = 6,  // the server closed the connection without a response
    kTransferCut = 7,       // the connection ended inside the body
    kTransferSilent = 8,    // nothing arrived for the bound in seconds, the detail
    // More redirects than a request follows; its reason is the URL that came back when they went round in
    // a loop.
    kTransferTooManyRedirects = 9,
};
constexpr int64_t TransferFailureWord(TransferFailure kind, int64_t detail = 0) {
    return kind | (detail << 8);
}

// A failed load as its owner keeps it: the failed record's word and reason, and the length the response
// announced before (-1 none), which a connection cut inside the body fell short of.
struct TransferFailureReport {
    int64_t word = kTransferFailed;
    int64_t announcedLength = -1;
    std::string reason;
};

// Pieces of data are at most this long.
constexpr int32_t kStreamPieceBytes = 65536;
// A request stops reading while this many bytes of its pieces are posted and not yet freed.
constexpr int64_t kStreamQueuedBytes = int64_t(4) << 20;

void FreeStreamMessageRecord(StreamMessageRecord* record);

// The CA file that HTTPS peers are checked against, in place of the system's; read from the environment
// variable TVXPLAYER_CA_FILE on first use, or set before the first request.
void SetInternetCaFile(const char* path);

// How long a request may receive nothing before it fails: TVXPLAYER_NETWORK_TIMEOUT seconds when that is
// a whole number from 1 to 3600, else 30 (a desktop program's patience, not a minute more). Read once.
int32_t InternetSilenceSeconds();

// For the other curl users of this layer: curl opened and started (once; false when it is missing), and
// pointing an easy handle at the CA file above (it verifies against the system's store when none is set).
bool InitInternetLibrary();
void UseInternetCaFile(void* easyHandle);

struct InternetRequestOptions {
    const char* url = nullptr;
    // "GET" or "POST"; a POST sends the body (possibly empty).
    bool post = false;
    const uint8_t* body = nullptr;
    uint32_t bodyLength = 0;
    // Header lines separated by CR LF, sent as they are; the last line may lack its line end.
    const char* headerText = nullptr;
    // Posted as messages firstMessage + offset, with the record as lParam.
    PostedMessageQueue* queue = nullptr;
    uint32_t firstMessage = 0;
    uint32_t jobId = 0;
};

class InternetRequest {
public:
    // Copies what it needs and starts the worker; null when no thread could be made. The caller holds
    // one count of the result.
    static InternetRequest* Start(const InternetRequestOptions& options);

    // Asks the worker to stop; it posts "failed" unless it was already done. Any thread.
    void Cancel();
    // Whether the worker has finished (it posts nothing more after this).
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // Whether "complete" or "failed" was posted (false after a post that could not be made).
    bool EndPosted() const { return endPosted_.load(std::memory_order_acquire); }
    // No more records reach the queue; those the worker still makes are dropped.
    void Detach();
    // Drops the caller's count.
    void Release();

    // Bytes of body the worker has received (for progress and benchmarks).
    int64_t BytesReceived() const { return received_.load(std::memory_order_relaxed); }
    // Bytes of posted pieces not yet freed.
    int64_t QueuedBytes() const { return queued_.load(std::memory_order_relaxed); }
    // A posted piece of this request was freed (FreeStreamMessageRecord); drops the piece's count.
    void PieceFreed(int64_t bytes);

private:
    InternetRequest() = default;
    ~InternetRequest();
    InternetRequest(const InternetRequest&) = delete;
    InternetRequest& operator=(const InternetRequest&) = delete;

    static void Run(InternetRequest* request);
    void Fetch();
    bool Post(uint32_t offset, uint8_t* data, int64_t value);
    // The end record; text (malloc'd, or null) goes with it.
    bool PostEnd(uint32_t offset, int64_t value = 0, char* text = nullptr);
    // Posts the gathered piece, first waiting while too much is queued; false when it could not.
    bool FlushPiece();
    // The curl callbacks.
    static size_t OnHeader(char* text, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    // curl's progress callback, which tells of body bytes sent.
    friend struct InternetProgress;
    // Something arrived (or went out): the silence starts again.
    void Heard();
    // Whether nothing has been heard for the bound; the milliseconds left of it otherwise.
    bool Silent(int32_t* leftMs) const;
    bool HeadersDone();
    bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    std::atomic<int32_t> counts_{2};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> endPosted_{false};
    std::atomic<int64_t> received_{0};
    std::atomic<int64_t> queued_{0};
    std::atomic<bool> detached_{false};
    // The worker waits here for queued pieces to be freed (or for a cancel or detach).
    std::mutex flowLock_;
    std::condition_variable flow_;
    // Guards the queue pointer and the wake-up handle against Detach and Cancel from the owner.
    std::mutex lock_;
    PostedMessageQueue* queue_ = nullptr;
    void* multi_ = nullptr;
    uint32_t firstMessage_ = 0;
    uint32_t jobId_ = 0;
    char* url_ = nullptr;
    bool post_ = false;
    uint8_t* body_ = nullptr;
    uint32_t bodyLength_ = 0;
    char* headerText_ = nullptr;
    // Worker-only state of the transfer.
    void* easy_ = nullptr;
    bool http_ = false;
    bool opened_ = false;
    bool refused_ = false;
    bool postFailed_ = false;
    long status_ = 0;
    // libcurl's words for a failure.
    char errorText_[256] = {};
    // The piece being gathered.
    uint8_t* piece_ = nullptr;
    int32_t pieceBytes_ = 0;
    // The Location line of the response being read, for a redirect's final-URL record.
    char* location_ = nullptr;
    // When the server was last heard (steady milliseconds), and the body bytes sent by then.
    int64_t heardAt_ = 0;
    int64_t uploaded_ = 0;
    // Raw bytes from the server, lines curl has not yet read whole included.
    ConnectionBytes wire_;
    // The URLs requested so far, the first and each redirect's, and the one that came back again (null
    // while none did): a redirect loop is told by it.
    std::vector<std::string> visited_;
    char* loopUrl_ = nullptr;
};

}  // namespace tvx
