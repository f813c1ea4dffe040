// One playing sound: an event sound (a StartSound tag, a button, a Sound object) or a timeline's stream.
// Counted: its starter holds it while working with it, the mixer while it is listed, a timeline's
// control record for a stream.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/GarbageCollector.h"
#include "sound/SoundEnvelope.h"

namespace tvx {

class ClipRef;
class CorePlayer;
class SoundMixer;
class SoundSource;
class Timeline;
struct CharacterRecord;
struct SoundDescription;
struct SoundInfo;

// A Sound object's sample position (44 kHz samples), kept by the mixer for the sounds the object
// started. Counted: the object holds it, and every instance it started.
struct SoundPositionLink {
    std::atomic<int32_t> references{1};
    std::atomic<int32_t> position{0};
    void AddRef() { references.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

class SoundInstance;
// A stream's data callback: fetches the next movie frame of stream data; 0 when none could be had.
using SoundStreamCallback = int (*)(SoundInstance* instance);

class SoundInstance {
public:
    static constexpr int32_t kNoOutPoint = 0x7FFFFFFF;
    static constexpr int kMaxBuffers = 32;

    explicit SoundInstance(CorePlayer* player);
    // Takes the instance out of a mixer it is still in, deletes its source.
    virtual ~SoundInstance();
    SoundInstance(const SoundInstance&) = delete;
    SoundInstance& operator=(const SoundInstance&) = delete;

    void AddRef() { references.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the instance when no holder remains.
    void Release();

    // When listed: flags the instance and has its mixer remove it.
    void Stop();
    // The movie frame a stream sound is playing now; 0 when not listed.
    int32_t GetStreamFrame() const;
    // The sound-info record of a StartSound tag or button sound.
    void SetSoundInfo(const SoundInfo& info);

    bool IsListed() const { return mixer.load(std::memory_order_acquire) != nullptr; }
    bool IsStopped() const { return stop.load(std::memory_order_acquire) != 0; }
    bool IsStream() const { return streamCallback != nullptr; }

    CorePlayer* player;
    std::atomic<SoundMixer*> mixer{nullptr};
    SoundInstance* next = nullptr;
    std::atomic<int32_t> references{0};
    // Set: to be removed at the next removal pass. Stop requests set it without the lock.
    std::atomic<int32_t> stop{0};
    // The timeline or display root that started it.
    const void* owner = nullptr;
    // The timeline whose sound transform applies; null for none.
    Timeline* transformTarget = nullptr;
    // The sound's character (its linkage name is matched when stopping by name); null for streams.
    CharacterRecord* soundRecord = nullptr;
    const SoundDescription* sound = nullptr;
    SoundEnvelope envelope;
    int32_t syncFlags = 0;  // bit 0 no-multiple, bit 1 stop
    int32_t loops = 0;      // plays left; 0 and 1 both play once
    int32_t inPoint = 0;    // 44 kHz samples
    int32_t outPoint = kNoOutPoint;
    SoundStreamCallback streamCallback = nullptr;
    Timeline* streamTimeline = nullptr;
    // Frames written into each wave buffer and not yet played.
    int32_t bufferFrames[kMaxBuffers] = {};
    // Frames played (credited when a buffer finishes); read by the user-interface thread.
    std::atomic<int32_t> played{0};
    std::atomic<int32_t> lastDoneTime{0};  // 31-bit milliseconds
    int32_t available = 0;                 // stream: frames of the current block not yet decoded
    int32_t blockSeek = 0;                 // stream MP3: seek samples of the current block
    uint8_t seekPending = 0;
    uint8_t firstMix = 1;
    uint8_t silence = 0;
    // The stream callback found no data: silence is mixed and not counted as played.
    std::atomic<uint8_t> starved{0};
    int32_t movieVersion = 0;
    int32_t envelopePosition = 0;  // 44 kHz samples mixed so far
    int32_t position = 0;          // event: next frame to decode, at the sound's rate
    int32_t end = 0;               // event: frame at which playing ends
    int32_t previousFrameValid = 0;
    uint8_t previousFrame[4] = {};
    SoundSource* source = nullptr;
    // Queue a sound-complete notice when removed.
    int32_t notify = 0;
    // Stopped by a person's command (SoundFadeScope): its end in the buffers mixed ahead fades out.
    uint8_t fadeOnStop = 0;
    // The buffer it was last mixed into, -1 for none.
    int32_t lastBuffer = -1;
    // A sound the mixer can take back out of the buffers the device has not played yet (a NetStream's,
    // which pauses at once): what is taken back waits in the carry (device format, already shaped) and
    // plays first when mixing goes on. Every sound's part of each buffer is kept beside the buffer (its
    // lane). Under the sound lock.
    uint8_t holdable = 0;
    // Paused: not mixed, and its carry kept.
    uint8_t held = 0;
    uint8_t inBuffer[kMaxBuffers] = {};
    uint8_t* laneBlocks[kMaxBuffers] = {};
    uint8_t* carry = nullptr;
    int32_t carryBytes = 0;
    int32_t carryCapacity = 0;
    // The sound's own frames the carry stands for (credited as played when it is heard).
    int32_t carryFrames = 0;
    // The Sound script object's clip reference, or null.
    ClipRef* soundObject = nullptr;
    // Where the mixer reports the playing position to that object; held, or null.
    SoundPositionLink* positionLink = nullptr;

private:
    // Keeps the Sound object's reference reachable while the sound plays.
    CollectorRoot root_;
};

}  // namespace tvx
