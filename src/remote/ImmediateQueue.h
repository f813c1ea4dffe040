// The unbuffered path of a stream (buffer time 0): what the session's input thread received waits here
// for the user-interface thread's next service. Sound and video share one list so that they play in the
// order they arrived; data waits in its own, for its time.
//
// Contracts a caller relies on:
// - Every operation takes the queue's lock; any thread may call any of them.
// - The queue owns what it holds: Clear and the destructor delete it, Take hands it over.
// - The immediate mode is on once anything other than sound came this way (or was moved here), and stays
//   on until the owner turns it off: with it on, video and data are taken from here, not the buffer.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>

namespace tvx {

class MessageBuffer;

class ImmediateQueue {
public:
    enum List : int32_t { kMedia = 0, kData = 1 };

    ImmediateQueue() = default;
    ~ImmediateQueue() { Clear(); }
    ImmediateQueue(const ImmediateQueue&) = delete;
    ImmediateQueue& operator=(const ImmediateQueue&) = delete;

    // Sound and video to the media list, data (type 18) to the data list.
    void Queue(MessageBuffer* message);
    // Messages leaving the playback buffer for this path; the mode comes on when there are any.
    void Adopt(std::deque<MessageBuffer*>& data, std::deque<MessageBuffer*>& video);
    // Both lists, data first, leaving the queue empty (its mode unchanged).
    void TakeAll(std::deque<MessageBuffer*> out[2]);
    // The oldest message of a list; with limitToAudio none later than the sound's position. A disposable
    // video frame with a later one already due is passed over unseen.
    MessageBuffer* Take(int32_t list, bool limitToAudio, uint32_t audioPosition);
    // Every sound message of the media list, in order, leaving the video.
    std::deque<MessageBuffer*> TakeSound();
    void Clear();

    bool Mode();
    void SetMode(bool on);
    // Bytes held (capacities), for the session's back-pressure.
    uint64_t HeldBytes();
    // Milliseconds between the oldest and newest media message.
    int32_t MediaSpanMs();

private:
    std::mutex lock_;
    std::deque<MessageBuffer*> lists_[2];
    bool mode_ = false;
};

}  // namespace tvx
