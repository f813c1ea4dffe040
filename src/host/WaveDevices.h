// The player's sound to and from the system's audio devices: the mixer's output with the timer that runs
// its tick, the pausable output of attached audio, and the sixteen-buffer microphone input.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sys/AudioDevice.h"
#include "sys/SystemThread.h"
#include "sound/MixerWaveOut.h"

namespace tvx {

class PlatformContext;

// The PCM layout a sound format code plays as.
struct WaveFormat {
    uint16_t formatTag = 1;  // PCM
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};
// Rate from the rate index, except the speech codes: 0x40 plays at 16000 Hz, 0x50 at 8000 Hz.
void WaveFormatFromCode(uint32_t code, WaveFormat* format);

// What an output device can play, as flags: 44.1 kHz mono 16-bit, 22.05 kHz mono 16-bit, 22.05 kHz
// stereo 16-bit.
enum WaveOutCapability : uint32_t { kPlays44Mono16 = 1, kPlays22Mono16 = 2, kPlays22Stereo16 = 4 };
// The output format for a code's compression bits: 44100 Hz 16-bit stereo, narrowed step by step to what
// the device plays.
uint32_t ChooseOutputFormat(uint32_t code, uint32_t capabilities);

// The mixer's output through the system's default audio device, and the periodic timer (half a buffer's
// time) that runs the mixer's tick under the sound lock.
class SystemMixerWaveOut : public MixerWaveOut {
public:
    explicit SystemMixerWaveOut(PlatformContext* host) : host_(host) {}
    ~SystemMixerWaveOut() override;

    bool Open(SoundMixer* mixer, uint32_t format, int32_t blockLength) override;
    void Close() override;
    void Write(WaveBufferHeader* header) override;
    void VisitQueued(QueuedVisitor visit, void* context) override;

    // One timer tick: credits the buffers the device finished, then fills the free ones.
    void OnTimer();
    // The audio thread wants bytes: the oldest written buffers, silence when none is waiting.
    void OnWaveOutDone(uint8_t* bytes, int32_t count);
    int32_t TimerPeriod() const { return periodMs_; }

private:
    static void TimerThread(void* self);
    static void AudioThread(void* self, uint8_t* bytes, int32_t count);
    void JoinTimer();

    PlatformContext* host_;
    SoundMixer* mixer_ = nullptr;
    AudioDevice* device_ = nullptr;
    uint8_t silence_ = 0;
    int32_t periodMs_ = 0;

    // The queue of written buffers and the buffers played, between the mixer and the audio thread.
    std::mutex queueLock_;
    WaveBufferHeader* queue_[32] = {};
    int32_t queueHead_ = 0, queueCount_ = 0, queueOffset_ = 0;
    int32_t done_[32] = {};
    int32_t doneCount_ = 0;

    std::mutex timerLock_;
    std::condition_variable timerWake_;
    std::atomic<bool> stopTimer_{false};
    SystemThreadHandle timer_ = 0;
    uint64_t timerThreadId_ = 0;
};

class CorePlayer;
struct ScriptValue;

// The device index the user prefers for input (or output): the user registry's "Record" (or
// "Playback") value under "Software\Microsoft\Multimedia\Sound Mapper", compared case-sensitively
// with every device's name in index order. 0 without a value, devices or a match.
int32_t SoundMapperPreference(bool input);
int32_t GetPreferredRecordDevice();
int32_t CountMicrophones();
// The input's name, or "Unknown Microphone", stored into out as a string of the system code page.
void GetMicrophoneName(CorePlayer* player, int32_t index, ScriptValue* out);

// Makes the process's mixer over the default audio device; false when sound output cannot be had.
bool StartSoundOutput(PlatformContext* host);
void StopSoundOutput(PlatformContext* host);

}  // namespace tvx
