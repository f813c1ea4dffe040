// The live output of unbuffered sound (a NetStream played with a buffer time of 0): each audio message is
// decoded into one buffer of a wave-out device of its own, and the sound waiting in the device is kept
// near a latency target learned from the messages' arrival jitter: the output is held until the target is
// queued, sample frames are thinned when somewhat behind, and whole messages dropped when far behind.
//
// Contracts a caller relies on:
// - PlayMessage, Position and IsActive run on the user-interface thread; the device gives buffers back on
//   its own thread through OnBufferDone, under the device lock, which guards queued, waiting, the
//   position fields and the buffers' done flags.
// - A speech message with no whole frame is dropped before conversion (nothing to interpolate).
// - Speech plays converted to 11 or 22 kHz: the device's format code cannot name 8 or 16 kHz.
// - The device plays 16-bit stereo at the sound's rate (DeviceFormat), the sound widened to it before the
//   transform, so a clip's volume and pan act on every format as they do in the mixer.
#pragma once
#include <cstdint>
#include <limits>

#include "host/AttachedWaveDevices.h"
#include "remote/ConversionState.h"
#include "sound/SampleConversion.h"
#include "sound/SoundDescription.h"

namespace tvx {

class CorePlayer;
class MessageBuffer;
class SoundSource;

// Learns the latency target from the spread of arrival delays over windows of 10 s of sound.
class LatencyTracker {
public:
    static constexpr int32_t kWindows = 16;
    static constexpr int32_t kWindowLength = 10000;
    static constexpr int32_t kMinimumTarget = 80;
    static constexpr int32_t kMaximumTarget = 3000;

    LatencyTracker() { Reset(); }
    void Reset();
    void ResetWindow();
    // timestamp: the message's; duration: ms of sound it holds. now: the wall clock (ms, top bit clear).
    void AddSample(uint32_t timestamp, int32_t durationMs, uint32_t now);
    int32_t Update();
    static int32_t MaxTarget() { return kMaximumTarget; }
    int32_t Target() { return Update(); }

private:
    struct Window {
        double minimum;
        double maximum;
    };
    int32_t current_ = 0;
    int32_t fill_ = 0;
    int32_t target_ = kMinimumTarget;
    Window windows_[kWindows];
};

class AttachedAudio : public WaveOutOwner {
public:
    // The device of each output (tests put a recording one here).
    using DeviceMaker = CaptureListener* (*)(WaveOutOwner* owner);
    static DeviceMaker makeDevice;

    explicit AttachedAudio(CorePlayer* player);
    ~AttachedAudio() override;
    AttachedAudio(const AttachedAudio&) = delete;
    AttachedAudio& operator=(const AttachedAudio&) = delete;

    // Plays one audio message (format byte and data) and frees it. transform: applied to the samples.
    void PlayMessage(MessageBuffer* message, const SoundTransform* transform);
    // The sound's position, ms.
    uint32_t Position();
    // False only when silent and nothing is queued.
    bool IsActive();
    // The last message had no sound (read by a microphone's echo suppression, under the device lock).
    bool IsIdle();
    void Stop();
    // Drops the sound queued in the device, keeping the device open: the next message is held until the
    // target is queued again, as at the start.
    void Flush();
    int32_t QueuedMs();
    int32_t Target() { return tracker_.Target(); }

    // WaveOutOwner.
    uint32_t SoundFormatCode() override;
    // What the device plays for a sound format: 16-bit stereo at the sound's rate, so that a clip's pan
    // has two channels to act on whatever the sound's own layout.
    static uint32_t DeviceFormat(uint32_t format) { return (format & 0x0C) | kSound16Bit | kSoundStereo; }
    void OnBufferDone(WaveOutBuffer* buffer) override;

    int32_t droppedMessages = 0;

private:
    struct LiveBuffer : WaveOutBuffer {
        LiveBuffer* next = nullptr;
        bool done = false;
        uint32_t endTime = 0;
        int32_t duration = 0;
    };
    int32_t WriteBlock(MessageBuffer* message, const SoundTransform* transform);
    LiveBuffer* NewBuffer(int32_t bytes);

    CorePlayer* player_;
    CaptureListener* device_;
    int32_t queued_ = 0;
    bool waiting_ = true;
    bool idle_ = true;
    LiveBuffer* buffers_ = nullptr;
    LatencyTracker tracker_;
    uint32_t positionBase_ = 0;
    uint32_t lastPosition_ = 0;
    uint32_t completionTime_ = 0;
    SoundDescription format_{};
    SoundSource* decoder_ = nullptr;
    int32_t skip_ = 0;
    ConversionState conversion_;
};

}  // namespace tvx
