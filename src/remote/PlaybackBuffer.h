// The jitter buffer of a playing NetStream: audio, video and data messages wait in three queues until the
// buffered span reaches the buffer time, then leave at their timestamps against the stream clock, which
// follows the sound's played samples (or the wall clock when there is no sound).
//
// Contracts a caller relies on:
// - Every operation takes the buffer's own lock, so the network's receive thread (Enqueue), the mixer's
//   thread (FeedSound, under the host's sound lock, which is always taken before this one) and the
//   user-interface thread (everything else) may call at the same time. Messages move between queues,
//   never copied, except the first frame shown while buffering.
// - What it holds is bounded: past kMaxHeldBytes, or kMaxAheadMs beyond the buffer time, Saturated()
//   says so and the session stops reading until the stream drains; nothing is dropped.
// - Status events leave through the owner, outside the lock, so a handler may call back into the stream.
// - Timestamps are compared as wrap-safe differences: a stream's time may go back or wrap.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "remote/ConversionState.h"
#include "sound/SoundDescription.h"

namespace tvx {

class CorePlayer;
class MessageBuffer;
class SoundInstance;
class Timeline;

// What the buffer asks of its stream.
class PlaybackOwner {
public:
    virtual ~PlaybackOwner() = default;
    // A progressive stream that is paused (its sound is fed silence and the clock holds).
    virtual bool PausedProgressive() { return false; }
    virtual void SendBufferStatus(const char* code) = 0;
    virtual void SetTimeResync() {}
    virtual void SetAudioCodec(uint32_t) {}
};

class PlaybackBuffer {
public:
    enum Kind : int32_t { kAudio = 0, kVideo = 1, kData = 2 };
    static constexpr uint64_t kMaxHeldBytes = 64ull << 20;
    static constexpr int32_t kMaxAheadMs = 60000;
    static constexpr int32_t kReportIntervalMs = 1000;

    PlaybackBuffer(PlaybackOwner* owner, CorePlayer* player);
    ~PlaybackBuffer();
    PlaybackBuffer(const PlaybackBuffer&) = delete;
    PlaybackBuffer& operator=(const PlaybackBuffer&) = delete;

    // Takes the message: queued, or freed when it cannot play.
    void Enqueue(MessageBuffer* message);
    // The next message of a kind that is due (the caller owns it), or null.
    MessageBuffer* Dequeue(int32_t kind);
    // The oldest message of a kind whatever its time, or null.
    MessageBuffer* TakeOldest(int32_t kind);
    // Newest queued timestamp minus the oldest, over the three queues; 0 when empty.
    int32_t BufferedSpan();
    // The stream clock, ms.
    uint32_t Clock();
    // A progressive stream resumed after a pause of ms: the wall clock of a stream without sound goes on
    // from where it stood, instead of having run on through the pause.
    void ShiftWallClock(uint32_t ms);
    // A progressive stream paused or resumed (the owner's PausedProgressive already says so). Paused, the
    // clock stands where the picture stopped and the sound stops where the device is: the mixer takes the
    // stream's part of the buffers the device has not taken back out. Resumed, the sound goes on from the
    // first sample taken back and the clock from the picture, with the sound once that is heard.
    void SetPaused(bool paused);
    // The sound mixed ahead and not yet taken by the device is taken back out and dropped (a server
    // stream paused: what comes after the resume is the server's).
    void SilenceSound();
    // SilenceSound then Reset under one hold of the sound lock: a mixer tick between the two would mix
    // the old queue's sound into the buffers the device freed meanwhile, heard after the cut.
    void SilenceAndReset(bool ignoreInput);
    // The clock when the stream's sound sets it (a sound plays and has taken a message): false otherwise.
    bool SoundClock(uint32_t* ms);
    // The mixer's stream callback (its instance's owner is the buffer).
    static int FeedSoundCallback(SoundInstance* instance);
    bool FeedSound(SoundInstance* instance);
    // Stops the sound and frees everything queued; back to buffering.
    void Reset(bool ignoreInput);
    // The clip whose Sound objects shape the stream's sound (MovieClip.attachAudio), or null; it holds
    // for the sound playing now and the sounds made later.
    void SetSoundTarget(Timeline* clip);
    // The server or the file has no more data.
    void MarkEnded();
    // Sends the owed Buffer.Empty / Buffer.Full / Buffer.Flush events, at most once a second.
    void ReportBufferStatus();
    // User-interface thread: frees played audio, and starts the sound once audio is queued and the
    // buffer is full (or the data ended).
    void ServiceSound();
    // Milliseconds of sound the mixer may take at once: every buffer of the device, which it fills
    // together after a late tick.
    int32_t MixerLeadMs();
    // The sound (playing, or queued to start) wants more queued: its queue spans less than the buffer time
    // beyond aheadMs.
    bool WantsAudio(int32_t aheadMs);
    // The sound plays (a sound instance exists).
    bool HasSound();
    // Any message waits in a queue.
    bool HasQueued();

    void SetBufferTime(uint32_t ms);
    uint32_t BufferTime();
    void SetRecorded(bool recorded);
    bool Recorded();
    bool Buffering();
    bool Ended();
    void SetWaitKeyFrame(bool wait);
    // Takes every message of a queue, oldest first.
    std::deque<MessageBuffer*> TakeQueue(int32_t kind);
    // Appends a message as it stands (no checks): moves from the unbuffered queue.
    void Append(MessageBuffer* message);
    int64_t LastShownTimestamp();
    bool DataWhilePaused();
    void SetDataWhilePaused(bool value);
    // Past the bounds: the session stops reading until this drains.
    bool Saturated() const { return saturated_.load(std::memory_order_relaxed); }
    uint64_t HeldBytes();

private:
    MessageBuffer* DequeueLocked(int32_t kind, uint32_t now);
    int32_t SpanLocked() const;
    // The oldest timestamp at the head of a queue (0 when all are empty).
    uint32_t OldestHeadLocked() const;
    uint32_t ClockLocked(uint32_t now);
    uint32_t SoundClockLocked(uint32_t now, bool paused);
    // Milliseconds of one of the mixer's device buffers (0 without a mixer).
    int32_t DeviceBufferMs() const;
    int32_t QueuedAudioMsLocked() const;
    void Push(int32_t kind, MessageBuffer* message);
    MessageBuffer* Pop(int32_t kind);
    void UpdateSaturation();
    void FreeQueuesLocked();
    void StopSound();
    void TakeFormat(uint8_t formatByte, uint32_t payloadLength);

    PlaybackOwner* owner_;
    CorePlayer* player_;
    std::recursive_mutex lock_;

    uint8_t recorded_ = 0;
    uint8_t buffering_ = 1;
    uint8_t ended_ = 0;
    uint8_t flushPending_ = 0;
    uint8_t dataWhilePaused_ = 0;
    uint8_t ignoreInput_ = 0;
    uint8_t showFirstFrame_ = 1;
    uint8_t waitKeyFrame_ = 1;
    uint8_t audioStarved_ = 0;
    double clockAdjustment_ = 0;
    uint32_t samplesFed_ = 0;
    int64_t emptySince_ = -1;
    int64_t fullSince_ = -1;
    uint32_t bufferTime_ = 0;
    int64_t lastReport_ = -1;
    int64_t startWallTime_ = -1;
    uint32_t startTimestamp_ = 0;
    int64_t lastShown_ = -1;
    // The sound's played count when the clock last saw it move, and the mixer's time of that.
    int64_t lastPlayed_ = -1;
    int64_t advancedAt_ = -1;
    // Paused: the clock where the picture stopped (-1 when not paused with a sound clock).
    int64_t frozenClock_ = -1;
    // The clock reads no less than this (-1: no floor), so that it never steps back when its base changes.
    int64_t clockFloor_ = -1;
    // The fed count the sound must be played to before the floor lets go (-1: none).
    int64_t settleUntil_ = -1;
    std::deque<MessageBuffer*> queues_[3];
    uint64_t heldBytes_ = 0;
    std::atomic<bool> saturated_{false};

    SoundInstance* sound_ = nullptr;
    Timeline* soundTarget_ = nullptr;
    SoundDescription format_{};
    // The MP3 messages' frames at the format's rate, counted on from message to message.
    Mp3BlockCount mp3Frames_;
    int64_t firstAudioTimestamp_ = -1;
    std::vector<MessageBuffer*> consumed_;
    MessageBuffer* current_ = nullptr;
    uint8_t soundPending_ = 0;
    ConversionState conversion_;
};

}  // namespace tvx
