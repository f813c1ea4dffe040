/*
 * Decides which publisher messages are kept by how far the queued timestamps spread, and turns
 * wall time into stream timestamps. Add measures the span under the lock, frees what the
 * thresholds call for, judges the incoming message and wakes the sender; Take hands over the front
 * of one list. Both leave marks of when the queue ran full or empty, which ReportBufferStatus
 * turns into ordered events. The clock counts wall time from an anchor, either its own start or
 * the last sound block.
 */
#include "remote/PublishQueue.h"

#include "remote/MessageBuffer.h"

namespace tvx {

namespace {

// How far a is after b, for 32-bit timestamps that may wrap.
int64_t After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

// A first byte of 0x17 gives 1, the type that ends Add's wait for a key frame, and 0x27 gives 2.
// The 0 of an empty message is not 1, so such a message is dropped while that wait lasts.
int32_t VideoFrameType(const MessageBuffer* message) {
    if (message == nullptr || message->Length() == 0 || message->Data() == nullptr) return 0;
    return message->Data()[0] >> 4;
}

void PublishQueue::FreeList(List* list) {
    for (MessageBuffer* m : *list) delete m;
    list->clear();
}

void PublishQueue::SetLimit(uint32_t ms) {
    // Clear takes the same non-recursive mutex, so it has to finish before the guard below is
    // taken.
    Clear();
    std::lock_guard<std::mutex> hold(lock_);
    limit_ = ms;
}

uint32_t PublishQueue::Limit() {
    std::lock_guard<std::mutex> hold(lock_);
    return limit_;
}

void PublishQueue::SetStreamId(uint32_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    streamId_ = id;
}

uint32_t PublishQueue::StreamId() {
    std::lock_guard<std::mutex> hold(lock_);
    return streamId_;
}

void PublishQueue::SetWake(void (*wake)(void*), void* user) {
    std::lock_guard<std::mutex> hold(lock_);
    wake_ = wake;
    wakeUser_ = user;
}

uint32_t PublishQueue::SpanLocked() const {
    // Differences from one queued timestamp, so that neither a wrap nor an order that steps back reads
    // as a span of nearly 2^32.
    bool any = false;
    uint32_t reference = 0;
    int64_t low = 0, high = 0;
    for (const List& list : lists_) {
        for (const MessageBuffer* m : list) {
            const uint32_t t = m->Timestamp();
            if (!any) {
                any = true;
                reference = t;
                continue;
            }
            // Timestamps 0xFFFFFFF0 and then 0x10 differ by 32 here, so the span is 32 although
            // the second number is smaller.
            const int64_t d = After(t, reference);
            if (d < low) low = d;
            if (d > high) high = d;
        }
    }
    const int64_t span = high - low;
    return span > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(span);
}

uint32_t PublishQueue::Span() {
    std::lock_guard<std::mutex> hold(lock_);
    return SpanLocked();
}

void PublishQueue::Add(MessageBuffer* message, uint32_t now) {
    if (message == nullptr) return;
    void (*wake)(void*) = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (limit_ == 0 || streamId_ == 0) {
            delete message;
            return;
        }
        // Measured before the new message joins, so its own timestamp counts from the next Add on.
        const uint32_t span = SpanLocked();
        const uint64_t limit = limit_;
        bool dropDisposable = false;
        // With a limit of 1000 ms, a span of 1001 to 1500 only marks the queue full and drops type
        // 3 frames, 1501 to 2000 frees the video, and above 2000 the audio goes too. The limit is
        // held in 64 bits so that doubling it cannot wrap.
        if (span > 2 * limit) {
            FreeList(&lists_[kAudio]);
            FreeList(&lists_[kVideo]);
            waitKeyFrame_ = true;
            fullSince_ = now;
        } else if (span > limit + limit / 2) {
            FreeList(&lists_[kVideo]);
            waitKeyFrame_ = true;
            fullSince_ = now;
        } else if (span > limit) {
            fullSince_ = now;
            dropDisposable = true;
        }
        const bool video = message->MediaKind() == 1;
        if (video) {
            const int32_t type = VideoFrameType(message);
            // A key frame that arrives in the very call that emptied the video list passes this
            // test and starts the list anew.
            if ((type == 3 && dropDisposable) || (waitKeyFrame_ && type != 1)) {
                delete message;
                return;
            }
            waitKeyFrame_ = false;
        }
        message->SetStreamId(streamId_);
        lists_[video ? kVideo : kAudio].push_back(message);
        wake = wake_;
        user = wakeUser_;
    }
    // The callback was copied under the lock and runs after its release, so it may call Take
    // without deadlocking.
    if (wake != nullptr) wake(user);
}

MessageBuffer* PublishQueue::Take(int32_t kind, uint32_t now) {
    std::lock_guard<std::mutex> hold(lock_);
    if (limit_ == 0 || kind < 0 || kind > 1 || lists_[kind].empty()) return nullptr;
    MessageBuffer* m = lists_[kind].front();
    lists_[kind].pop_front();
    // Marked by the Take that removes the last message; polling an empty queue returns earlier and
    // leaves the mark alone.
    if (lists_[kAudio].empty() && lists_[kVideo].empty()) emptySince_ = now;
    return m;
}

void PublishQueue::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    FreeList(&lists_[kAudio]);
    FreeList(&lists_[kVideo]);
    emptySince_ = kUnset;
    fullSince_ = kUnset;
    waitKeyFrame_ = true;
}

int32_t PublishQueue::ReportBufferStatus(uint32_t now, Event out[2]) {
    std::lock_guard<std::mutex> hold(lock_);
    // Returning before the marks are reset keeps them owed until the second is over.
    if (reported_ && After(now, lastReport_) < 1000) return 0;
    int32_t n = 0;
    const bool empty = emptySince_ != kUnset, full = fullSince_ != kUnset;
    // The earlier mark goes first, so the latest state is sent last: emptied at 500 and full at
    // 700 gives kEmpty, then kFull. Equal times give kFull first.
    if (empty && (!full || After(emptySince_, fullSince_) < 0)) {
        out[n++] = kEmpty;
        if (full) out[n++] = kFull;
    } else {
        if (full) out[n++] = kFull;
        if (empty) out[n++] = kEmpty;
    }
    emptySince_ = kUnset;
    fullSince_ = kUnset;
    if (n > 0) {
        lastReport_ = now;
        reported_ = true;
    }
    return n;
}

int32_t PublishQueue::Count(int32_t kind) {
    std::lock_guard<std::mutex> hold(lock_);
    return kind == kAudio || kind == kVideo ? static_cast<int32_t>(lists_[kind].size()) : 0;
}

bool PublishQueue::WaitingForKeyFrame() {
    std::lock_guard<std::mutex> hold(lock_);
    return waitKeyFrame_;
}

// ---- the clock ----

uint32_t PublishClock::NowLocked(uint32_t wall) {
    uint32_t t;
    if (base_ == PublishQueue::kUnset) {
        if (originWall_ == PublishQueue::kUnset) originWall_ = wall;
        if (originValue_ == PublishQueue::kUnset) originValue_ = wall;
        t = wall - originWall_ + originValue_;
    } else {
        // A sound timestamp of 200 synced at wall time 5000 makes wall time 5040 answer 240,
        // unless a later time was already answered.
        t = wall - baseWall_ + base_;
    }
    // A sound block's time lags the wall clock by the capture's delay: following it must not take the
    // stream back in time.
    if (answered_ && After(t, last_) < 0) t = last_;
    answered_ = true;
    last_ = t;
    return t;
}

uint32_t PublishClock::Now(uint32_t wall) {
    std::lock_guard<std::mutex> hold(lock_);
    return NowLocked(wall);
}

void PublishClock::Sync(uint32_t timestamp, uint32_t wall) {
    std::lock_guard<std::mutex> hold(lock_);
    if (timestamp == PublishQueue::kUnset) {
        // The value is taken while the old anchor still stands. The wall origin stays unset until
        // the next Now: stopped at 900, the clock answers 900 at wall time 7000 and 910 at 7010.
        originValue_ = NowLocked(wall);
        originWall_ = PublishQueue::kUnset;
        base_ = PublishQueue::kUnset;
        baseWall_ = PublishQueue::kUnset;
        return;
    }
    base_ = timestamp;
    baseWall_ = wall;
}

void PublishClock::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    base_ = baseWall_ = originValue_ = originWall_ = PublishQueue::kUnset;
    // Without an earlier answer to hold to, the next stream may start at a lower time.
    answered_ = false;
    last_ = 0;
}

}  // namespace tvx
