#include "remote/ProgressiveReader.h"

#include <chrono>

#include "remote/MediaByteStream.h"
#include "remote/MessageBuffer.h"
#include "sys/FileSystem.h"

namespace tvx {

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint32_t U24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

}  // namespace

ProgressiveReader::ProgressiveReader(const std::string& localPath, bool local, bool useFileCache, int32_t movieVersion)
    : path_(localPath), local_(local), useFileCache_(useFileCache), movieVersion_(movieVersion) {}

ProgressiveReader::~ProgressiveReader() { Stop(10000); }

void ProgressiveReader::Start() { thread_.Start(&ProgressiveReader::ThreadMain, this, 0); }

bool ProgressiveReader::Stop(uint32_t timeoutMs) {
    flags_.fetch_or(kStop);
    Wake();
    const bool ended = !thread_.IsRunning() || thread_.StopAndWait(timeoutMs);
    ClearRing();
    std::lock_guard<std::mutex> hold(cacheLock_);
    if (cache_) {
        cache_->Close();
        delete cache_;
        cache_ = nullptr;
    }
    return ended;
}

void ProgressiveReader::ThreadMain(void* argument) {
    auto* self = static_cast<ProgressiveReader*>(argument);
    while (!self->thread_.IsStopRequested() && !(self->flags_.load() & kStop)) {
        if (!self->Step()) self->Idle();
    }
}

void ProgressiveReader::Idle() {
    // A full ring waited out a whole poll after the user-interface side had emptied it, which held
    // reading to 31 tags per 20 ms; a take (or new bytes, a seek, a stop) now ends the wait early.
    std::unique_lock<std::mutex> hold(wakeLock_);
    wake_.wait_for(hold, std::chrono::milliseconds(kPollMs), [this] { return woken_; });
    woken_ = false;
}

void ProgressiveReader::Wake() {
    {
        std::lock_guard<std::mutex> hold(wakeLock_);
        woken_ = true;
    }
    wake_.notify_one();
}

std::string ProgressiveReader::CachePath() {
    std::lock_guard<std::mutex> hold(cacheLock_);
    auto* file = useFileCache_ && !local_ ? static_cast<FileByteStream*>(cache_) : nullptr;
    return file ? file->Path() : std::string();
}

// ---- the download side ----

bool ProgressiveReader::AppendDownload(const uint8_t* data, int32_t count) {
    std::lock_guard<std::mutex> hold(cacheLock_);
    if (cacheFailed) return false;
    if (!cache_) {
        MediaByteStream* made = nullptr;
        std::string temp;
        if (useFileCache_ && MakeTempFile(&temp, 0)) {
            made = new FileByteStream(temp, true, 0);
            if (!made->Open()) {
                delete made;
                made = nullptr;
                RemoveFile(temp.c_str(), 0);
            }
        }
        if (!made) {
            made = new MemoryByteStream;
            if (!made->Open()) {
                delete made;
                made = nullptr;
            }
        }
        if (!made) {
            cacheFailed = true;
            return false;
        }
        cache_ = made;
    }
    if (!cache_->Append(data, count)) {
        cacheFailed = true;
        return false;
    }
    bytesLoaded = cache_->LockedSize();
    Wake();
    return true;
}

void ProgressiveReader::DownloadEnded() {
    std::lock_guard<std::mutex> hold(cacheLock_);
    if (cache_) bytesTotal = cache_->LockedSize();
    complete = true;
    Wake();
}

// ---- ring ----

int32_t ProgressiveReader::RingCount() {
    std::lock_guard<std::mutex> hold(ringLock_);
    return (writeIndex_ - readIndex_ + kRingSize) % kRingSize;
}

void ProgressiveReader::Push(MessageBuffer* m) {
    std::lock_guard<std::mutex> hold(ringLock_);
    ring_[writeIndex_] = m;
    writeIndex_ = (writeIndex_ + 1) % kRingSize;
}

MessageBuffer* ProgressiveReader::TakeMessage() {
    MessageBuffer* m = nullptr;
    int32_t left = 0;
    {
        std::lock_guard<std::mutex> hold(ringLock_);
        if (readIndex_ == writeIndex_) return nullptr;
        m = ring_[readIndex_];
        ring_[readIndex_] = nullptr;
        readIndex_ = (readIndex_ + 1) % kRingSize;
        left = (writeIndex_ - readIndex_ + kRingSize) % kRingSize;
    }
    // A reader idle at a full ring goes on once half of it was taken: woken for every take, it would
    // trade a wake-up for each tag.
    if (left == kRingSize / 2) Wake();
    return m;
}

void ProgressiveReader::ClearRing() {
    std::lock_guard<std::mutex> hold(ringLock_);
    for (MessageBuffer*& m : ring_) {
        delete m;
        m = nullptr;
    }
    readIndex_ = writeIndex_ = 0;
}

uint32_t ProgressiveReader::TakeOwed(uint32_t mask) { return flags_.fetch_and(~mask) & mask; }

void ProgressiveReader::RequestSeek(uint32_t targetMs) {
    stepDirection_ = 0;
    seekTarget_ = targetMs;
    flags_.fetch_or(kSeekPending);
    Wake();
}

void ProgressiveReader::RequestStep(uint32_t fromMs, bool forward) {
    stepDirection_ = forward ? 1 : -1;
    seekTarget_ = fromMs;
    flags_.fetch_or(kSeekPending);
    Wake();
}

// ---- the thread's work ----

bool ProgressiveReader::OpenLocal() {
    auto* file = new FileByteStream(path_, false, movieVersion_);
    if (!file->Open()) {
        delete file;
        return false;
    }
    std::lock_guard<std::mutex> hold(cacheLock_);
    cache_ = file;
    const int64_t size = file->LockedSize();
    bytesTotal = size;
    bytesLoaded = size;
    complete = true;
    return true;
}

bool ProgressiveReader::ParseHeader() {
    std::lock_guard<std::mutex> hold(cacheLock_);
    uint8_t head[9];
    if (!cache_ || cache_->ReadAt(0, head, 9) < 9) {
        if (complete) flags_.fetch_or(kOwesFailed);
        return false;
    }
    const uint32_t size = U32(head + 5);
    if (head[0] != 'T' || head[1] != 'V' || head[2] != 'V' || size < 9) {
        flags_.fetch_or(kOwesFailed);
        return false;
    }
    uint8_t previous[4];
    if (cache_->ReadAt(size, previous, 4) < 4) {
        if (complete) flags_.fetch_or(kOwesFailed);
        return false;
    }
    if (U32(previous) != 0) {
        flags_.fetch_or(kOwesFailed);
        return false;
    }
    firstTag_ = position_ = static_cast<int64_t>(size) + 4;
    headerParsed_ = true;
    flags_.fetch_or(kOwesStart);
    return true;
}

int ProgressiveReader::ReadTag(bool toRing) {
    uint8_t header[11];
    MessageBuffer* m = nullptr;
    uint32_t length = 0;
    uint8_t frameByte = 0;
    {
        std::lock_guard<std::mutex> hold(cacheLock_);
        if (!cache_) return 0;
        // A complete file's size no longer changes: asked once, not once a tag.
        if (completeSize_ < 0 && complete) completeSize_ = cache_->LockedSize();
        const int64_t available = (completeSize_ >= 0 ? completeSize_ : cache_->LockedSize()) - position_;
        if (available < 11 || cache_->ReadAt(position_, header, 11) < 11) return complete ? -1 : 0;
        length = U24(header + 1);
        // The payload is read only once the cache holds all of it and the size that follows.
        if (available < 11 + static_cast<int64_t>(length) + 4) return complete ? -1 : 0;
        if (toRing) {
            m = new MessageBuffer(length);
            if (!m->Data() || cache_->ReadAt(position_ + 11, m->Data(), length) < static_cast<int64_t>(length)) {
                // Out of memory: the tag is tried again later.
                delete m;
                return 0;
            }
            if (length > 0) frameByte = m->Data()[0];
        } else if (header[0] == 9 && length > 0 && cache_->ReadAt(position_ + 11, &frameByte, 1) < 1) {
            return 0;
        }
    }
    const uint32_t timestamp = U24(header + 4) | uint32_t{header[7]} << 24;
    const bool video = header[0] == 9;
    // A seek's scan indexes tags without making messages: the frame byte was read by itself, or the
    // tags it scanned would all count as inter frames and seeks would land on an older key frame.
    const bool key = video && length > 0 && (frameByte >> 4) == 1;
    if (video) hasVideo_ = true;
    if (m) {
        m->SetType(header[0]);
        m->SetLength(length);
        m->SetTimestamp(timestamp);
        m->SetStreamId(U24(header + 8));
    }
    if (index_.empty() || index_.back().position < position_) {
        index_.push_back({timestamp, position_, key});
        if (key) lastKeyFrameTime = timestamp;
    }
    position_ += 11 + static_cast<int64_t>(length) + 4;
    if (m) Push(m);
    return 1;
}

int ProgressiveReader::IndexUntil(const std::function<bool()>& enough) {
    if (enough()) return 1;
    const int64_t saved = position_;
    position_ = index_.empty() ? firstTag_ : index_.back().position;
    if (!index_.empty()) {
        // Step past the last indexed tag.
        uint8_t header[11];
        std::lock_guard<std::mutex> hold(cacheLock_);
        if (cache_ && cache_->ReadAt(position_, header, 11) == 11) position_ += 11 + U24(header + 1) + 4;
    }
    int result = 1;
    while (!enough()) {
        const int r = ReadTag(false);
        if (r == 1) continue;
        result = r == 0 && !complete ? 0 : -1;
        break;
    }
    position_ = saved;
    return result;
}

void ProgressiveReader::LandAt(size_t k) {
    ClearRing();
    position_ = index_[k].position;
    // An end the reader met before the seek is not the end of the play from here: left set, the
    // user-interface thread would find the buffer it just emptied and stop the play at once.
    endSeen_ = false;
    flags_.fetch_and(~kEndReached);
    flags_.fetch_or(kOwesSeekDone);
    flags_.fetch_and(~kSeekPending);
}

size_t ProgressiveReader::FirstOfMoment(size_t k) const {
    // The sound of the same moment, written before the picture, plays with it.
    while (k > 0 && index_[k - 1].timestamp == index_[k].timestamp) --k;
    return k;
}

void ProgressiveReader::DoStep(uint32_t from, bool forward) {
    size_t k = index_.size();
    // Forward, entries already looked at are not looked at again as the index grows.
    size_t next = 0;
    auto found = [&] {
        if (forward) {
            for (; next < index_.size(); ++next)
                if (index_[next].key && index_[next].timestamp > from) {
                    k = next;
                    return true;
                }
            return false;
        }
        for (size_t i = index_.size(); i > 0; --i)
            if (index_[i - 1].key && index_[i - 1].timestamp < from) {
                k = i - 1;
                return true;
            }
        return false;
    };
    // Forward, the key picture may lie past what was read so far; back, it was read before the one shown.
    const int r = forward ? IndexUntil(found) : found() ? 1 : -1;
    if (r == 0) return;  // the data that would tell has not arrived yet: the step waits for it
    if (r < 0 || k >= index_.size()) {
        flags_.fetch_and(~kSeekPending);
        return;
    }
    LandAt(FirstOfMoment(k));
}

void ProgressiveReader::DoSeek() {
    const int32_t step = stepDirection_.load();
    if (step != 0) {
        DoStep(seekTarget_.load(), step > 0);
        return;
    }
    // The ring keeps what follows the play until the seek is known to land: a seek refused leaves the
    // play going on where it was, with nothing lost.
    const uint32_t target = seekTarget_.load();
    const bool toKeyFrame = movieVersion_ > 7;
    auto passed = [&] { return !index_.empty() && index_.back().timestamp >= target; };
    // The index must reach past the target, and in a stream with video also hold the key frame after it:
    // otherwise where a seek lands would depend on how far the reader thread happened to have read.
    auto covered = [&] { return passed() && (!toKeyFrame || !hasVideo_ || lastKeyFrameTime.load() >= target); };
    // Past the target with no key frame after it in the data there is, the one before it is used.
    const int r = IndexUntil(covered);
    if (r != 1 && !passed()) {
        // Not there yet: the seek waits for more data.
        if (r == 0) return;
        // Owed before the seek ends, so that the user-interface thread, which looks at the pending seek
        // first, never finds it ended without its outcome.
        flags_.fetch_or(kOwesInvalidSeek);
        flags_.fetch_and(~kSeekPending);
        return;
    }
    // The last moment at or before the target. A moment's tags share its timestamp, its sound written
    // before its picture or after it: the seek lands on the first of them, not past its picture.
    size_t lo = 0, hi = index_.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (index_[mid].timestamp <= target) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    size_t chosen = FirstOfMoment(lo > 0 ? lo - 1 : 0);
    if (toKeyFrame && hasVideo_) {
        size_t k = chosen;
        while (k < index_.size() && !index_[k].key) ++k;
        if (k < index_.size()) {
            chosen = k;
        } else {
            while (chosen > 0 && !index_[chosen].key) --chosen;
        }
        chosen = FirstOfMoment(chosen);
    }
    LandAt(chosen);
}

bool ProgressiveReader::Step() {
    const uint32_t flags = flags_.load();
    if (flags & kStop) return false;
    if (flags & kWaitingForData) {
        if (local_) {
            flags_.fetch_and(~kWaitingForData);
            if (!OpenLocal()) flags_.fetch_or(kOwesNotFound | kStop);
            return true;
        }
        std::lock_guard<std::mutex> hold(cacheLock_);
        if (!cache_) return false;
        flags_.fetch_and(~kWaitingForData);
        return true;
    }
    if (!headerParsed_) {
        if (flags & (kOwesFailed)) return false;
        if (ParseHeader()) return true;
        if (flags_.load() & kOwesFailed) flags_.fetch_or(kStop);
        return false;
    }
    if (flags & kSeekPending) {
        DoSeek();
        return !(flags_.load() & kSeekPending);
    }
    if (RingCount() >= kRingSize - 1) return false;
    const int r = ReadTag(true);
    if (r < 0) {
        // Owed once: the end stays reached until a seek moves the position back.
        if (!endSeen_) {
            endSeen_ = true;
            flags_.fetch_or(kEndReached);
        }
        return false;
    }
    return r > 0;
}

}  // namespace tvx
