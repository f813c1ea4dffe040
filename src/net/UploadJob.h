// The transfer of FileReference.upload: a worker thread reads the chosen file in chunks and posts it as
// multipart/form-data (UploadFileReader) through a streamed HttpPostSession; the user-interface thread
// polls it once a frame and turns what happened into events.
//
// Contracts:
// - The worker writes only the atomics below; Poll (user-interface thread) takes them, so that onOpen,
//   onProgress (at most once a poll, the counts of the current request) and the end are seen in the
//   order they happened.
// - A file above kProbeThreshold bytes is first sent as a request announcing no body, so that the
//   server's answer (authentication, a redirect) comes before the large body; then the whole request.
//   A 3xx answer sends the request again, four requests in all; a run that still ends on a 3xx fails
//   with that status.
// - The body is exactly as long as announced: a file that shrinks or cannot be read ends the request
//   with a closed connection and the run fails without a status (onIOError).
// - Cancel wakes the transfer and returns at once; the session is freed only once the worker has ended
//   (in Poll, or in the destructor, which waits for the worker).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tvx {

class HttpPostSession;

class UploadJob {
public:
    // The server and file of one run, fixed when it starts.
    struct Target {
        std::string host;
        int32_t port = 80;
        bool secure = false;
        std::string path;  // path and query, as sent
        std::string file;  // the local path, bytes as the chooser gave them
        std::string name;  // the name the body carries (UTF-8)
    };
    // What a poll found since the last one.
    struct Events {
        bool opened = false;
        bool progress = false;
        bool done = false;
        bool failed = false;
        int64_t sent = 0;
        int64_t total = 0;
        int32_t status = 0;  // the last HTTP status (0 none)
    };
    static constexpr int32_t kPasses = 4;

    UploadJob() = default;
    ~UploadJob();
    UploadJob(const UploadJob&) = delete;
    UploadJob& operator=(const UploadJob&) = delete;

    // Starts a run on the worker thread; false while one runs (or its end has not been polled).
    bool Start(const Target& target);
    // User-interface thread: what happened since the last poll. At the end the worker is joined and the
    // session freed.
    void Poll(Events* out);
    // Any time: stops the run at once; its end (failed) is seen by the next poll.
    void Cancel();
    bool Running() const { return worker_.joinable(); }
    // Whether the worker has left Run (tests measure how soon that follows a cancel).
    bool WorkerEnded() const { return ended_.load(std::memory_order_acquire); }
    // Connections the last run's session opened (a kept connection counts once).
    int64_t ConnectionsOpened() const { return connections_.load(std::memory_order_acquire); }

    // The server, port and path of an http or https URL: the URL's port, else 443 for https and 80 for
    // http. False for anything else.
    static bool SetServerFromUrl(const char* url, Target* target);
    // The type of a name: the text from its last ".", none without a dot.
    static void SetTypeFromName(const std::string& name, std::string* type, bool* hasType);

private:
    void Run();

    Target target_;
    std::thread worker_;
    HttpPostSession* session_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> opened_{false};
    std::atomic<bool> progress_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> total_{0};
    std::atomic<int64_t> sent_{0};
    std::atomic<int32_t> status_{0};
    std::atomic<int64_t> connections_{0};
};

}  // namespace tvx
