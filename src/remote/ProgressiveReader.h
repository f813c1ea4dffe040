// The reader thread of a progressive play: it parses a TVV file from the download cache (or a local file)
// into the message buffers a server would send, 31 at most waiting in a ring for the user-interface
// thread, keeps an index of the tags it read for seeking, and owes the status events the user-interface
// thread then sends.
//
// Contracts a caller relies on:
// - The reader never believes a size before the bytes exist: a tag's buffer is made only once the whole
//   tag is in the cache, and a header size below 9, or past the end of a complete download, fails the
//   play (kOwesFailed), as does a file whose first bytes are not a TVV header.
// - Stop (and the destructor) end the thread within the wait given; the ring and the cache go with it.
// - The ring lock and the cache lock are never held together by the reader.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/WorkerThread.h"

namespace tvx {

class MediaByteStream;
class MessageBuffer;

class ProgressiveReader {
public:
    enum Flags : uint32_t {
        kWaitingForData = 0x01,
        kStop = 0x02,
        kSeekPending = 0x04,
        kOwesStart = 0x08,
        kEndReached = 0x10,
        kOwesNotFound = 0x20,
        kOwesInvalidSeek = 0x40,
        kOwesSeekDone = 0x80,
        kOwesFailed = 0x100,
    };
    static constexpr int32_t kRingSize = 32;
    static constexpr uint32_t kPollMs = 20;

    // A local path is read directly; otherwise the cache comes from the download (SetCache).
    ProgressiveReader(const std::string& localPath, bool local, bool useFileCache, int32_t movieVersion);
    ~ProgressiveReader();
    ProgressiveReader(const ProgressiveReader&) = delete;
    ProgressiveReader& operator=(const ProgressiveReader&) = delete;

    void Start();
    // Stops the thread (waiting up to timeoutMs) and frees the ring and the cache.
    bool Stop(uint32_t timeoutMs);

    // The download side: the cache is made at the first bytes.
    bool AppendDownload(const uint8_t* data, int32_t count);
    void DownloadEnded();
    // Owed flags (start, not found, invalid seek, seek done, failed, end) taken and cleared.
    uint32_t TakeOwed(uint32_t mask);
    bool Has(uint32_t flag) const { return (flags_.load() & flag) != 0; }
    void ClearFlag(uint32_t flag) { flags_.fetch_and(~flag); }
    // The oldest message of the ring, or null.
    MessageBuffer* TakeMessage();
    void ClearRing();
    void RequestSeek(uint32_t targetMs);
    // A step from the picture whose timestamp is given: to the first key picture after it (forward) or
    // the last one before it. It ends as a seek does (kOwesSeekDone); where there is none, it ends
    // without owing anything, and the play stays where it is.
    void RequestStep(uint32_t fromMs, bool forward);

    // One step of the thread's work (tests and the fuzz target run it without a thread): false when it
    // had nothing to do and would wait.
    bool Step();

    std::atomic<int64_t> bytesTotal{-1};
    std::atomic<int64_t> bytesLoaded{0};
    std::atomic<bool> complete{false};
    std::atomic<bool> showNextFrame{false};
    std::atomic<uint32_t> lastKeyFrameTime{0};
    std::atomic<int64_t> pauseOrigin{0};
    bool cacheFailed = false;
    // The temporary file of a file cache (empty for memory or a local file).
    std::string CachePath();

private:
    struct IndexEntry {
        uint32_t timestamp;
        int64_t position;
        bool key;
    };
    static void ThreadMain(void* argument);
    // Waits up to a poll for something to do; Wake ends the wait.
    void Idle();
    void Wake();
    bool OpenLocal();
    bool ParseHeader();
    // Reads the tag at position_: 1 read, 0 not all there yet, -1 past the end of a complete file.
    int ReadTag(bool toRing);
    void DoSeek();
    void DoStep(uint32_t from, bool forward);
    // Reads on from the end of the index, recording tags, until enough() holds: 1 once it does, 0 when the
    // data that would tell has not arrived yet, -1 when the data ended first. The position is kept.
    int IndexUntil(const std::function<bool()>& enough);
    // The first index entry of the moment (the timestamp) of entry k.
    size_t FirstOfMoment(size_t k) const;
    // The reader goes on from index entry k: the ring is emptied and the seek's outcome owed.
    void LandAt(size_t k);
    int32_t RingCount();
    void Push(MessageBuffer* m);

    std::string path_;
    bool local_;
    bool useFileCache_;
    int32_t movieVersion_;
    WorkerThread thread_;
    std::atomic<uint32_t> flags_{kWaitingForData};
    std::atomic<uint32_t> seekTarget_{0};
    // 0 for a seek to the target; 1 or -1 for a step forward or back from it.
    std::atomic<int32_t> stepDirection_{0};

    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool woken_ = false;

    std::mutex ringLock_;
    MessageBuffer* ring_[kRingSize] = {};
    int32_t writeIndex_ = 0;
    int32_t readIndex_ = 0;

    std::mutex cacheLock_;
    MediaByteStream* cache_ = nullptr;

    bool headerParsed_ = false;
    bool hasVideo_ = false;
    bool endSeen_ = false;
    int64_t position_ = 0;
    int64_t completeSize_ = -1;
    int64_t firstTag_ = 0;
    std::vector<IndexEntry> index_;
};

}  // namespace tvx
