// The one mixer of the process: the list of playing sounds, decoded a device buffer at a time, converted
// to the device format, shaped by envelopes and the clips' sound transforms, summed with clipping and
// handed to the wave output.
#pragma once
#include <atomic>
#include <cstdint>

#include "sound/MixerWaveOut.h"
#include "sound/SampleConversion.h"

namespace tvx {

class CorePlayer;
class MovieStream;
class PlatformContext;
class SoundInstance;
class Timeline;
struct SoundDescription;

// The volume and pan a sound of the timeline gets: the Sound objects of the clip and of its parents,
// then the player's global transform (player may be null).
SoundTransform TimelineSoundTransform(const Timeline* target, const CorePlayer* player);

// While one lives on a thread, the sounds stopped, paused or resumed there end or start with a short fade,
// as long as the fade-in a stream starts with, instead of at whatever sample they reached: a person's
// commands (Play and Stop, Rewind, the steps, Close, opening another movie) use one. Sounds that end by
// themselves, and those scripts stop, end where they are.
class SoundFadeScope {
public:
    SoundFadeScope();
    ~SoundFadeScope();
    SoundFadeScope(const SoundFadeScope&) = delete;
    SoundFadeScope& operator=(const SoundFadeScope&) = delete;
    static bool Active();
};

class SoundMixer {
public:
    static constexpr int kMaxBuffers = 32;
    static constexpr int kMaxMixed = 32;
    static constexpr int32_t kAccumulatorSize = 1024;

    // Asks the wave output for the device format and buffer size; opens nothing yet.
    SoundMixer(PlatformContext* host, MixerWaveOut* waveOut);
    virtual ~SoundMixer();
    SoundMixer(const SoundMixer&) = delete;
    SoundMixer& operator=(const SoundMixer&) = delete;

    // The object that holds the device state.
    virtual MixerWaveOut* WaveOut() { return waveOut_; }

    // 1 admitted, 0 refused. The caller holds a reference during the call.
    int AddSound(SoundInstance* instance, int32_t movieVersion);
    void StopAll();
    // Every instance playing that description (its character is going away).
    void StopSound(const SoundDescription* sound);
    // Every instance of an owner; with a name only those whose linkage name matches, without case.
    void StopSoundsOf(const void* owner, const char* name);
    // Every instance a player started, without notices: the player is going away.
    void StopPlayer(CorePlayer* player);
    // Every instance playing a sound character of the movie (id -1: any of them), without notices: the
    // characters and the data their samples come from are going away.
    void StopCharacterSounds(const MovieStream* movie, int32_t id);
    bool IsSoundPlaying(const SoundDescription* sound);
    // Takes flagged instances out of the list and queues their notices. Asked for during a mix (from a
    // stream callback on the mixer thread), it waits for the next pass.
    void RemoveStopped();
    // Unlinks an instance that is being deleted, without touching its references.
    void Forget(SoundInstance* instance);
    // A timeline is being destroyed: sounds shaped by it follow its player's level 0 instead.
    void RetargetTimeline(Timeline* timeline);

    // A holdable sound paused or resumed. Held, its part of the buffers the device has not taken yet is
    // taken back out of them and kept, and it is not mixed; released, it goes on from the first sample
    // taken back, so nothing is lost or heard twice. Takes the sound lock.
    void HoldSound(SoundInstance* instance, bool hold);
    // A holdable sound's part of the buffers the device has not taken yet is taken back and forgotten:
    // the sound stops where the device is, not where the mixer is.
    void SilenceSound(SoundInstance* instance);

    // Every sound of the player ends now, where the device is, with the short fade, and the buffers mixed
    // ahead are silent after it (the program is quitting). FadeOutPending tells whether the device has not
    // yet played the fade.
    void FadeOutPlayer(CorePlayer* player);
    bool FadeOutPending();

    // The mixer tick: fills and writes every free buffer.
    void FillBuffers();
    // The device played a buffer.
    void OnBufferDone(int32_t index);
    // Removes every sound, closes the device and frees the buffers.
    void Shutdown();

    // Listed and not flagged (under the lock).
    int32_t Count();
    bool IsDeviceOpen() const { return deviceOpen_.load(std::memory_order_acquire); }
    int32_t BufferCount() const { return bufferCount_; }
    int32_t BlockLength() const { return blockLength_; }
    int32_t DeviceFrames() const { return deviceFrames_; }
    uint32_t DeviceFormat() const { return deviceFormat_; }
    const WaveBufferHeader& Header(int32_t index) const { return headers_[index]; }

private:
    bool PrepareSound(SoundInstance* instance);
    // Flags every instance of a description; without the lock, as stop requests are.
    void FlagInstancesOf(const SoundDescription* sound);
    void FlagAll();
    bool OpenDevice();
    void CloseDevice();
    bool SetupBuffers();
    void FreeBuffers();
    bool AddBuffer();
    uint8_t* GetScratchBuffer();
    void MixBuffer(int32_t index);
    // One buffer's worth of the instance, converted to the device format and shaped.
    void RenderInstance(SoundInstance* s, int32_t index, uint8_t* out);
    // A holdable instance with a carry: the carry first, fresh blocks behind it.
    void MixFromCarry(SoundInstance* s, int32_t index, uint8_t* out);
    // Keeps a holdable instance's part of the buffer beside it; false when there is no memory for it.
    bool KeepLane(SoundInstance* s, int32_t index, const uint8_t* part);
    // Renders blocks behind the carry until it holds need bytes; false without memory.
    bool FillCarry(SoundInstance* s, int32_t index, int32_t need);
    // Moves count bytes of the carry out (silence past its end); returns the sound's frames they hold.
    int32_t TakeCarry(SoundInstance* s, uint8_t* out, int32_t count);
    void TakeBack(SoundInstance* s, bool keep);
    // Frames of the fade (device frames).
    int32_t FadeFrames() const;
    // The end of a stopped sound's last lane fades out, where the device has not taken it yet.
    void FadeOutEnd(SoundInstance* s);
    static void FadeOutEndIn(void* context, WaveBufferHeader* header, int32_t takenBytes);
    static void FadeOutQueuedIn(void* context, WaveBufferHeader* header, int32_t takenBytes);
    static void TakeBackFrom(void* context, WaveBufferHeader* header, int32_t takenBytes);
    static void PutBackInto(void* context, WaveBufferHeader* header, int32_t takenBytes);
    // Sum, keeping the sums before clipping, so that a part may be taken out again; false without memory.
    bool SumKeeping(int32_t index, uint8_t* const* scratch, int32_t count);
    void MixStream(SoundInstance* s, int32_t index, uint8_t* out);
    void MixEvent(SoundInstance* s, uint8_t* out);
    SoundTransform TransformOf(const SoundInstance* s) const;
    void Sum(uint8_t* out, uint8_t* const* scratch, int32_t count);

    PlatformContext* host_;
    MixerWaveOut* waveOut_;
    SoundInstance* instances_ = nullptr;
    int32_t idleMixes_ = 0;
    int32_t blockLength_ = 0;
    int32_t bufferCount_ = 4;
    bool deviceStarting_ = false;
    bool firstTick_ = false;
    bool opening_ = false;
    // A mix is running: removals wait for it to end.
    bool mixing_ = false;
    std::atomic<bool> deviceOpen_{false};
    int32_t deviceFrames_ = 0;
    int32_t bufferBytes_ = 0;
    uint8_t* waveBuffers_[kMaxBuffers] = {};
    int32_t scratchBytes_ = 0;
    int32_t scratchUsed_ = 0;
    uint8_t* scratchBuffers_[kMaxMixed] = {};
    int32_t accumulator_[kAccumulatorSize] = {};
    // Per buffer, the sums before clipping, kept while a holdable sound has a part in it.
    int32_t* sums_[kMaxBuffers] = {};
    uint8_t* laneScratch_ = nullptr;
    WaveBufferHeader headers_[kMaxBuffers];
    uint32_t deviceFormat_ = 0;
    // FadeOutPlayer's fade in the device's queue: the bytes queued then, those up to its end, those written
    // since; watched until the device has taken it.
    bool fadeWatched_ = false;
    int64_t fadeQueued_ = 0, fadeEnd_ = 0, fadeWritten_ = 0;
};

}  // namespace tvx
