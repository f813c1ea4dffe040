// The publisher's outgoing queue and its clock.
//
// PublishQueue holds a publishing stream's audio and video messages until the session's sender takes them,
// and keeps the latency down by dropping instead of growing: above the limit disposable frames go, above
// one and a half times the limit the queued video (and video until a key frame), above twice the limit
// everything queued. PublishClock gives the stream's timestamps: the wall clock, or the sound's timestamps
// while a microphone feeds the stream.
//
// Contracts a caller relies on:
// - Both are locked inside: Add and Take run on different threads.
// - Spans are wrap-safe differences over the queued messages, whatever order their timestamps come in.
// - A stream's timestamps never step back: PublishClock::Now never answers less than it answered before.
// - Messages handed to Add belong to the queue; Take hands them on.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>

namespace tvx {

class MessageBuffer;

class PublishQueue {
public:
    static constexpr uint32_t kUnset = 0xFFFFFFFFu;
    enum Kind : int32_t { kAudio = 0, kVideo = 1 };
    // Buffer events owed, in the order they are to be sent.
    enum Event : int32_t { kNoEvent = 0, kEmpty = 1, kFull = 2 };

    PublishQueue() = default;
    ~PublishQueue() { Clear(); }
    PublishQueue(const PublishQueue&) = delete;
    PublishQueue& operator=(const PublishQueue&) = delete;

    // 0 turns the queue off; otherwise at least 500 ms (the caller's rule). Clears the queue.
    void SetLimit(uint32_t ms);
    uint32_t Limit();
    void SetStreamId(uint32_t id);
    uint32_t StreamId();
    // Called with the queue's lock free when a message was added (the sender's wake-up).
    void SetWake(void (*wake)(void*), void* user);
    void Add(MessageBuffer* message, uint32_t now);
    // The oldest message of the kind, or null.
    MessageBuffer* Take(int32_t kind, uint32_t now);
    // Newest minus oldest timestamp over both lists; 0 when empty.
    uint32_t Span();
    void Clear();
    // At most once a second: the owed events in order (up to two), and forgets them.
    int32_t ReportBufferStatus(uint32_t now, Event out[2]);
    int32_t Count(int32_t kind);
    bool WaitingForKeyFrame();

private:
    using List = std::deque<MessageBuffer*>;
    uint32_t SpanLocked() const;
    static void FreeList(List* list);

    std::mutex lock_;
    bool waitKeyFrame_ = true;
    uint32_t emptySince_ = kUnset;
    uint32_t fullSince_ = kUnset;
    uint32_t limit_ = 0;
    uint32_t lastReport_ = 0;
    bool reported_ = false;
    uint32_t streamId_ = 0;
    List lists_[2];
    void (*wake_)(void*) = nullptr;
    void* wakeUser_ = nullptr;
};

class PublishClock {
public:
    // The stream timestamp at wall time t (ms).
    uint32_t Now(uint32_t wall);
    // A sound block's timestamp (the clock follows it), or kUnset: the clock runs on from where it is.
    void Sync(uint32_t timestamp, uint32_t wall);
    void Reset();

private:
    uint32_t NowLocked(uint32_t wall);
    std::mutex lock_;
    uint32_t base_ = PublishQueue::kUnset;
    uint32_t baseWall_ = PublishQueue::kUnset;
    uint32_t originValue_ = PublishQueue::kUnset;
    uint32_t originWall_ = PublishQueue::kUnset;
    bool answered_ = false;
    uint32_t last_ = 0;
};

// The frame type of a video message (high nibble of its first byte; 0 for an empty message).
int32_t VideoFrameType(const MessageBuffer* message);

}  // namespace tvx
