// Microphones, native class 2104: one capture object per recording device (a thread reading the device
// through WaveInDevice, gain and echo suppression, the level, silence detection, the speech encoder), the
// microphone records of the player that pass the sound on to publishing streams, and the privacy checks.
//
// Contracts a caller relies on:
// - The capture thread runs while some record of the device has users (publishing streams or clips) and
//   the user allowed access; it is started and stopped on the user-interface thread only.
// - Messages handed to a stream sink or a clip sink belong to the receiver.
// - Capture objects are shared by the players of the process (AudioCaptureManager) and live until
//   ResetAudioCapture; records leave them when the player clears its list.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/GarbageCollector.h"
#include "host/AttachedWaveDevices.h"
#include "remote/MediaSource.h"
#include "sound/SoundDescription.h"
#include "sys/SystemThread.h"

namespace tvx {

class AttachedAudio;
class CorePlayer;
class MessageBuffer;
class Microphone;
class ScriptObject;
struct NativeCall;
struct SpeechHandle;

class AudioCaptureDevice : public WaveInOwner {
public:
    // What one block leads to.
    enum BlockOutcome : int32_t { kNothing = 0, kEncode = 1, kSendEmpty = 2 };
    static constexpr int32_t kDefaultFormat = 0x52;

    AudioCaptureDevice(int32_t deviceIndex, double gain, bool echoSuppression);
    ~AudioCaptureDevice() override;
    AudioCaptureDevice(const AudioCaptureDevice&) = delete;
    AudioCaptureDevice& operator=(const AudioCaptureDevice&) = delete;

    // kHz as the movie asks: the format byte the thread switches to.
    static int32_t FormatForRate(int32_t kHz, int32_t* rate);
    void SetRate(int32_t kHz);
    void SetGain(double gain);
    // Starts or stops the thread by the records' users; removing: called just before a sink goes.
    void UpdateThread(bool removing);
    void Stop();
    // One block: gain and echo, level, block time, silence. The samples are changed in place.
    BlockOutcome ProcessBlock(int16_t* samples, int32_t count, bool echoActive, uint32_t now);
    // The block as an audio message (format byte and speech frames), or null.
    MessageBuffer* EncodeBlock(const int16_t* samples, int32_t count);
    void Deliver(MessageBuffer* message);
    void AddRecord(Microphone* record);
    void RemoveRecord(Microphone* record);
    bool Running() const { return thread_ != 0 && !ended_; }
    // Applies a pending format to the description (the thread's first step, shown to tests).
    bool ApplyPendingFormat();

    // WaveInOwner.
    uint32_t SoundFormatCode() override { return static_cast<uint32_t>(currentFormat_); }
    int32_t DeviceIndex() override { return deviceIndex; }
    bool StopRequested() override { return stop_; }

    const int32_t deviceIndex;
    std::atomic<bool> silent{true};
    double silenceLevel = 10;
    int32_t silenceTimeOut = 2000;
    std::atomic<int32_t> rateKhz{8};
    double gain = 50;
    float gainFactor = 1.0f;
    bool echoSuppression = false;
    bool followsSetting = true;
    // Mean absolute sample of the last block before halving; -1 while not capturing.
    std::atomic<float> level{-1.0f};
    uint32_t blockTime = 0;
    SoundDescription format{};
    // Whether the mixer's device is open (tests put their own answer here).
    static bool (*mixerDeviceOpen)();

private:
    void Run();
    bool OpenInput();

    std::mutex recordLock_;
    std::vector<Microphone*> records_;
    // Above normal priority where the system allows it: a late read loses sound.
    SystemThreadHandle thread_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::mutex encoderLock_;
    SpeechHandle* encoder_ = nullptr;
    std::mutex formatLock_;
    int32_t pendingFormat_ = -1;
    int32_t currentFormat_ = kDefaultFormat;
    std::vector<uint8_t> block_;
    uint32_t timeBase_ = 0;
    uint32_t samplesSinceBase_ = 0;
    bool quietStarted_ = false;
    uint32_t quietSince_ = 0;
    WaveInDevice waveIn_{this};
};

// The process's capture objects and the live audio outputs whose sound echo suppression listens for.
class AudioCaptureManager {
public:
    AudioCaptureDevice* DeviceFor(int32_t index, double gain, bool echoSuppression);
    void AddOutput(AttachedAudio* output);
    void RemoveOutput(AttachedAudio* output);
    // Every live output is silent (its last message had no sound).
    bool AllOutputsIdle();
    ~AudioCaptureManager();

private:
    std::mutex lock_;
    std::vector<AttachedAudio*> outputs_;
    std::vector<AudioCaptureDevice*> devices_;
};
AudioCaptureManager* SharedAudioCapture();
// Stops and destroys every capture object (tests and the end of the program, no microphone in use).
void ResetAudioCapture();

// Clips hear a microphone through their live outputs, which belong to the user-interface thread: the
// capture thread leaves the clips' sound in a short queue that the per-frame service plays.
class Microphone : public CollectorRoot, public MediaSource {
public:
    static constexpr uint8_t kNativeKind = 0x0D;
    // The clips' queue holds this many messages (about 1.5 s of sound); older ones go first.
    static constexpr size_t kClipQueueLimit = 48;
    Microphone(CorePlayer* player, AudioCaptureDevice* capture, bool isDefault);
    ~Microphone() override;

    // backPointer: the stream's field naming this microphone, cleared when the microphone lets it go.
    void AddStream(MicrophoneStreamSink* stream, Microphone** backPointer);
    void RemoveStream(MicrophoneStreamSink* stream);
    // MediaSource: clips play the microphone (MovieClip.attachAudio); it has no pictures. A clip sink is
    // never exclusive.
    void AddSink(void*, MediaSource**, bool) override {}
    void RemoveSink(void*) override {}
    int32_t SourceKind() const override { return kMicrophone; }
    void AddAudioSink(void* clip, MediaSource** backPointer, bool exclusive) override;
    void RemoveAudioSink(void* clip) override;
    int32_t ClipCount();
    // Users: 1 for a publishing stream (2 for more), the same for clips; 0 while the privacy check refuses.
    int32_t UserCount(bool ask);
    // The same by the last privacy answer seen, without asking anything.
    int32_t CachedUserCount();
    // On the capture thread: the message to every publishing stream, and queued for the clips. Takes the
    // message.
    void Deliver(MessageBuffer* message);
    // Per frame: the clips play the queued sound, then onActivity when the activity changed.
    void Service();
    bool Refused(bool ask);

    Microphone* next = nullptr;
    CorePlayer* player;
    ScriptObject* object = nullptr;
    AudioCaptureDevice* capture;
    std::atomic<bool> activityChanged{false};
    bool isDefault;
    std::atomic<bool> listening{false};
    // The privacy answer as last seen on the user-interface thread (the capture thread reads it).
    std::atomic<bool> allowed{false};

private:
    std::mutex sinkLock_;
    std::vector<MicrophoneStreamSink*> streams_;
    std::vector<Microphone**> backPointers_;
    SinkList clips_;
    std::vector<MessageBuffer*> forClips_;
};

class MicrophoneList {
public:
    explicit MicrophoneList(CorePlayer* player = nullptr) : player_(player) {}
    virtual ~MicrophoneList();
    MicrophoneList(const MicrophoneList&) = delete;
    MicrophoneList& operator=(const MicrophoneList&) = delete;

    // -1: the default device.
    ScriptObject* Get(int32_t index);
    int32_t DefaultDevice();
    void Names(ScriptValue* result);
    // Every microphone moves its captured sound on (once per tick).
    virtual void ServiceAll();
    virtual void Clear();
    // The user answered the privacy question: every microphone object hears "Microphone.Muted" or
    // "Microphone.Unmuted" and its capture is reconsidered.
    virtual void NotifyPermission();
    // The user chose another default microphone in the settings panel.
    virtual void ChangeDefault();
    // The settings panel changed "gain" or "echosuppression".
    virtual void ApplySettings();
    // Set around a change of the privacy state, so that microphones in use keep receiving meanwhile.
    virtual void SetListening(bool listening);
    // 0..100 for the default microphone while it captures, else -1.
    virtual int32_t DefaultActivityLevel();
    Microphone* FindByScriptObject(const ScriptObject* object) const;
    Microphone* First() const { return head_; }

private:
    double GainSetting();
    bool EchoSetting();
    CorePlayer* player_;
    Microphone* head_ = nullptr;
    int32_t deviceCount_ = -1;
};

// activityLevel of a capture: -1 while not capturing, else min(100, level x 100 / 4096).
int32_t ActivityOfLevel(float level);
// Native class 2104.
void NativeMicrophone(NativeCall* call);

}  // namespace tvx
