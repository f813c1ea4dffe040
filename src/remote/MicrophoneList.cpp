/*
 * Records sound on one thread per device, scales and times each block, encodes it and hands the
 * message to the microphones of that device. A Microphone passes it straight to its streams on the
 * capture thread, but queues it for its clips until Service runs. Adding or removing a sink calls
 * UpdateThread, which starts or stops the recording by the number of permitted users. The device's
 * list lock is taken before a microphone's sink lock, and neither may be held while a capture
 * thread is joined, since that thread takes both.
 */
#include "remote/MicrophoneList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "remote/AttachedAudio.h"
#include "remote/CaptureNatives.h"
#include "remote/MessageBuffer.h"
#include "remote/SettingsStore.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "sound/SoundMixer.h"
#include "sound/SpeechCodec.h"
#include "sys/SystemClock.h"

namespace tvx {

namespace {


// The top bit is dropped because Since works modulo 2^31.
uint32_t WallMs() { return MillisecondClock() & 0x7fffffffu; }
// 31-bit times: how far a is after b.
int32_t Since(uint32_t a, uint32_t b) {
    // Differences from 2^30 up count as negative: a = 5 and b = 0x7FFFFFFB give 10, while a = 5
    // and b = 10 give -5.
    uint32_t d = (a - b) & 0x7fffffffu;
    return d >= 0x40000000u ? int32_t(d) - 0x80000000 : int32_t(d);
}

bool DefaultMixerOpen() {
    SoundMixer* mixer = GetPlatformContext().soundMixer;
    return mixer != nullptr && mixer->IsDeviceOpen();
}

std::mutex g_managerLock;
AudioCaptureManager* g_manager = nullptr;

}  // namespace

// Run asks through this pointer on the capture thread, so whatever it points to must be callable
// from there.
bool (*AudioCaptureDevice::mixerDeviceOpen)() = DefaultMixerOpen;

int32_t ActivityOfLevel(float level) {
    if (level < 0) return -1;
    // A mean amplitude of 4096 is already full activity: 1024 gives 25, and anything above 4096
    // stays at 100. A negative level, which Run leaves behind when it ends, passes through as -1.
    return std::min(100, static_cast<int32_t>(level * 100.0f / 4096.0f));
}

// ---- capture objects ----

AudioCaptureDevice::AudioCaptureDevice(int32_t index, double gainValue, bool echo)
    : deviceIndex(index), echoSuppression(echo) {
    SetGain(gainValue);
    SetRate(11);
    // The later request replaces the pending one, so a new device starts with format 0x52 at 8
    // kHz.
    SetRate(8);
    ApplyPendingFormat();
}

AudioCaptureDevice::~AudioCaptureDevice() {
    // The capture thread must be joined before the encoder it uses is destroyed.
    Stop();
    std::lock_guard<std::mutex> hold(encoderLock_);
    if (encoder_ != nullptr) SpeechEncoder::Destroy(&encoder_);
}

int32_t AudioCaptureDevice::FormatForRate(int32_t kHz, int32_t* rate) {
    struct Step {
        int32_t limit, rate, format;
    };
    static const Step kSteps[] = {{5, 5, 0x62}, {8, 8, 0x52}, {11, 11, 0x66}, {16, 16, 0x42}, {22, 22, 0x6A}};
    // The first step that reaches the wanted rate is taken, so rates round up: 9 gives 11 with
    // format 0x66, 0 or less gives 5, and anything above 22 falls through to 44.
    for (const Step& s : kSteps) {
        if (kHz <= s.limit) {
            if (rate) *rate = s.rate;
            return s.format;
        }
    }
    if (rate) *rate = 44;
    return 0x6E;
}

void AudioCaptureDevice::SetRate(int32_t kHz) {
    const int32_t f = FormatForRate(kHz, nullptr);
    {
        // The encoder's state belongs to the old rate.
        std::lock_guard<std::mutex> hold(encoderLock_);
        if (encoder_ != nullptr) SpeechEncoder::Destroy(&encoder_);
    }
    std::lock_guard<std::mutex> hold(formatLock_);
    // Only noted here. ApplyPendingFormat makes it current, on the capture thread while that runs,
    // so a block is never processed with half-changed format fields. A second request before then
    // replaces the first.
    pendingFormat_ = f;
}

void AudioCaptureDevice::SetGain(double value) {
    // Written as a negated comparison so that NaN also ends as 0. Zero needs its own branch
    // because the formula below would give a factor of 0.1, not silence.
    if (!(value >= 0.001)) {
        gain = 0;
        gainFactor = 0;
        return;
    }
    gain = value > 100 ? 100 : value;
    // Each 50 steps multiply the amplitude by ten: a gain of 50 gives a factor of 1 and 100 gives
    // 10.
    gainFactor = static_cast<float>(std::pow(10.0, gain * 0.02 - 1));
}

bool AudioCaptureDevice::ApplyPendingFormat() {
    int32_t f;
    {
        std::lock_guard<std::mutex> hold(formatLock_);
        f = pendingFormat_;
        // -1 means that nothing is pending; taking the value clears it, so each request is applied
        // once.
        pendingFormat_ = -1;
    }
    if (f < 0) return false;
    currentFormat_ = f;
    format.Set(static_cast<uint32_t>(f), 0, true);
    const int32_t codec = f >> 4;
    rateKhz = codec == 5 ? 8 : codec == 4 ? 16 : format.SampleRate() / 1000;
    // Two bytes for each 16-bit sample. OpenInput takes its buffer size from this block, so the
    // format has to be applied before the device is opened.
    block_.assign(size_t(format.sampleCount) * 2, 0);
    return true;
}

bool AudioCaptureDevice::OpenInput() {
    waveIn_.Close();
    return waveIn_.Open(static_cast<int32_t>(block_.size()));
}

// Scales the samples in place, sets level and blockTime, and decides whether the block is encoded,
// answered with one empty message or dropped. Run calls it for each block before EncodeBlock,
// which reads both the scaled samples and blockTime.
AudioCaptureDevice::BlockOutcome AudioCaptureDevice::ProcessBlock(int16_t* samples, int32_t count, bool echoActive,
                                                                  uint32_t now) {
    if (count <= 0) return kNothing;
    // While other sound may be playing, echo suppression halves the input.
    const float k = echoSuppression && echoActive ? 0.5f : 1.0f;
    const float factor = gainFactor * k;
    double sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        float v = std::trunc(samples[i] * factor);
        // Clamped before the cast: a sample of 20000 with a factor of 2 would otherwise not fit in
        // 16 bits.
        v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
        samples[i] = static_cast<int16_t>(v);
        sum += std::fabs(v);
    }
    const double mean = sum / count;
    // Dividing by k takes the echo halving out of the reported level, while the silence test below
    // uses the halved mean.
    level = static_cast<float>(mean / k);
    // Times are 31-bit milliseconds, compared with wrap-safe differences.
    now &= 0x7fffffffu;
    // Block times run on with the samples while the device keeps up, and never step back.
    uint32_t t = blockTime == 0 || Since(now, blockTime) > 0 ? now : blockTime;
    const int32_t rate = std::max(1, format.SampleRate());
    if (timeBase_ != 0) {
        // The samples counted since the base predict the time: base 1000 and 1600 samples at 8000
        // Hz give 1200. With the clock at 1190 the block is stamped 1200; with the clock at 1230
        // it is stamped 1230 and the base restarts there. The product is 64 bits wide because 32
        // bits would overflow after about nine minutes at that rate.
        const uint32_t expected = (timeBase_ + uint32_t(uint64_t(samplesSinceBase_) * 1000 / rate)) & 0x7fffffffu;
        if (Since(expected, t) > 0) {
            t = expected;
        } else {
            timeBase_ = t;
            samplesSinceBase_ = 0;
        }
    } else {
        timeBase_ = t == 0 ? 1 : t;
        samplesSinceBase_ = 0;
    }
    samplesSinceBase_ += uint32_t(count);
    // Zero stands for no time yet, so a real time of 0 is stored as 1.
    blockTime = t == 0 ? 1 : t;
    BlockOutcome outcome = kNothing;
    // The factor 40.96 puts silenceLevel on the scale of ActivityOfLevel: level 10 is a mean of
    // 409.6.
    if (mean >= silenceLevel * 40.96) {
        if (silent) {
            silent = false;
            std::lock_guard<std::mutex> hold(recordLock_);
            for (Microphone* m : records_) m->activityChanged = true;
        }
        quietStarted_ = false;
    } else if (!silent) {
        if (!quietStarted_) {
            quietStarted_ = true;
            quietSince_ = blockTime;
        } else if (Since(blockTime, quietSince_) >= silenceTimeOut) {
            silent = true;
            quietStarted_ = false;
            std::lock_guard<std::mutex> hold(recordLock_);
            for (Microphone* m : records_) m->activityChanged = true;
            // Returned only for the block that turns silent; later silent blocks give kNothing.
            outcome = kSendEmpty;
        }
    }
    if (!silent) return kEncode;
    // Silent blocks drop the base, so timing after a pause starts again from the clock instead of
    // the sample count.
    timeBase_ = 0;
    return outcome;
}

// Builds one audio message with a format byte followed by the encoded frames. The caller owns the
// result; null means that memory or the encoder failed, and Deliver ignores it.
MessageBuffer* AudioCaptureDevice::EncodeBlock(const int16_t* samples, int32_t count) {
    const int32_t codec = currentFormat_ >> 4;
    auto* m = new MessageBuffer(1024);
    if (m->Data() == nullptr) {
        delete m;
        return nullptr;
    }
    m->SetType(8);
    m->SetTimestamp(blockTime);
    // Other codecs get a message without payload.
    if (codec < 4 || codec > 6) {
        m->SetLength(0);
        return m;
    }
    // Only whole frames are encoded; samples left over at the end of the block are dropped.
    const int32_t frames = count / kSpeechFrameSamples;
    const uint32_t length = uint32_t(frames) * kSpeechFrameBytes + 1;
    if (!m->Resize(length)) {
        delete m;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(encoderLock_);
    // Created on first use and again after SetRate has destroyed it. The lock is kept through the
    // whole loop so that SetRate cannot free the encoder between frames.
    if (encoder_ == nullptr && SpeechEncoder::Create(&encoder_) != kSpeechDone) {
        delete m;
        return nullptr;
    }
    uint8_t* out = m->Data();
    // A frame with bits over leaves the end of its 64 bytes unwritten: they must not carry old memory out.
    std::memset(out, 0, length);
    out[0] = static_cast<uint8_t>(currentFormat_);
    int16_t frame[kSpeechFrameSamples];
    for (int32_t f = 0; f < frames; ++f) {
        std::memcpy(frame, samples + f * kSpeechFrameSamples, sizeof frame);
        SpeechRequest r{frame, kSpeechFrameSamples, out + 1 + f * kSpeechFrameBytes, kSpeechFrameBytes, 0, 0, 0, 0};
        if (SpeechEncoder::EncodeFrame(encoder_, &r) != kSpeechDone) {
            delete m;
            return nullptr;
        }
    }
    m->SetLength(length);
    return m;
}

// Takes ownership of the message. The list lock is held through the deliveries, so RemoveRecord
// cannot return, and its microphone cannot be deleted, while one is under way.
void AudioCaptureDevice::Deliver(MessageBuffer* message) {
    if (message == nullptr) return;
    std::lock_guard<std::mutex> hold(recordLock_);
    std::vector<Microphone*> receivers;
    for (Microphone* m : records_)
        if (m->listening || m->allowed) receivers.push_back(m);
    for (size_t i = 0; i < receivers.size(); ++i) {
        // A copy for every receiver but the last.
        MessageBuffer* copy = i + 1 < receivers.size() ? message->Clone() : message;
        if (copy != nullptr) receivers[i]->Deliver(copy);
    }
    if (receivers.empty()) delete message;
}

void AudioCaptureDevice::AddRecord(Microphone* record) {
    std::lock_guard<std::mutex> hold(recordLock_);
    records_.push_back(record);
}

void AudioCaptureDevice::RemoveRecord(Microphone* record) {
    {
        std::lock_guard<std::mutex> hold(recordLock_);
        records_.erase(std::remove(records_.begin(), records_.end(), record), records_.end());
    }
    // Called after the lock is released, because UpdateThread takes it too and may join a capture
    // thread that is waiting for it.
    UpdateThread(false);
}

void AudioCaptureDevice::UpdateThread(bool removing) {
    std::vector<Microphone*> records;
    {
        std::lock_guard<std::mutex> hold(recordLock_);
        records = records_;
    }
    // Asking the privacy question may tell every microphone of the answer, which comes back here: the
    // list lock is not held meanwhile. Removing runs from a stream's destruction too, where no script may
    // run: the last answer counts then.
    int32_t users = 0;
    for (Microphone* m : records) users += removing ? m->CachedUserCount() : m->UserCount(true);
    // On removal the leaving sink is still counted, so more than one user must be found for the
    // thread to go on. One stream and one clip count 2 and keep it running; a single stream counts
    // 1 and stops it.
    const bool wanted = removing ? users > 1 : users > 0;
    if (wanted && !Running()) {
        // A thread that returned by itself, for instance because the device did not open, leaves
        // thread_ set and still has to be joined before a new one starts.
        Stop();
        stop_ = false;
        ended_ = false;
        if (!CreateSystemThread([](void* self) { static_cast<AudioCaptureDevice*>(self)->Run(); }, this, 2, &thread_,
                                nullptr))
            thread_ = 0;
    } else if (!wanted && thread_ != 0) {
        Stop();
    }
}

// Blocks until the capture thread has returned. Callers must hold neither the list lock nor a sink
// lock, and the capture thread itself must not call this.
void AudioCaptureDevice::Stop() {
    if (thread_ == 0) return;
    stop_ = true;
    JoinSystemThread(thread_);
    thread_ = 0;
}

// Body of the capture thread: it opens the input, then reads, processes and delivers blocks until
// a read fails or no format will open.
void AudioCaptureDevice::Run() {
    NameCurrentThread("tvx-microphone");
    ApplyPendingFormat();
    if (!OpenInput()) {
        AudioDevice::ReleaseThreadData();
        ended_ = true;
        return;
    }
    // Starting silent means that nothing is encoded until a block reaches the silence level, and
    // that this first block reports activity.
    silent = true;
    quietStarted_ = false;
    timeBase_ = 0;
    std::vector<uint8_t> bytes(block_.size());
    for (;;) {
        bool got = false;
        if (!waveIn_.ReadBuffer(bytes.data(), &got)) break;
        if (!got) continue;
        const int32_t previous = currentFormat_;
        if (ApplyPendingFormat()) {
            // A new rate: the device opens again, or in the old format when the new one is refused.
            if (!OpenInput()) {
                currentFormat_ = previous;
                format.Set(static_cast<uint32_t>(previous), 0, true);
                block_.assign(size_t(format.sampleCount) * 2, 0);
                if (!OpenInput()) break;
            }
            // ReadBuffer is given no size, so the buffer must match the block the device was
            // opened with. The block just read was recorded at the old rate and is thrown away.
            bytes.assign(block_.size(), 0);
            continue;
        }
        const int32_t count = static_cast<int32_t>(bytes.size() / 2);
        std::vector<int16_t> samples(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            samples[size_t(i)] = static_cast<int16_t>(bytes[size_t(i) * 2] | (bytes[size_t(i) * 2 + 1] << 8));
        bool echoActive = false;
        if (echoSuppression) {
            // Suppression applies when the mixer's device is open or when an attached output is
            // busy.
            echoActive = mixerDeviceOpen() || !SharedAudioCapture()->AllOutputsIdle();
        }
        const BlockOutcome outcome = ProcessBlock(samples.data(), count, echoActive, WallMs());
        if (outcome == kEncode) {
            Deliver(EncodeBlock(samples.data(), count));
        } else if (outcome == kSendEmpty) {
            auto* m = new MessageBuffer(16);
            m->SetType(8);
            m->SetTimestamp(blockTime);
            m->SetLength(0);
            Deliver(m);
        }
    }
    waveIn_.Close();
    // Makes the activity read as -1 once recording has ended.
    level = -1.0f;
    // SDL keeps data for every thread that called it; this one ends here.
    AudioDevice::ReleaseThreadData();
    ended_ = true;
}

// ---- the manager ----

AudioCaptureManager::~AudioCaptureManager() {
    // Deleting a device joins its thread.
    for (AudioCaptureDevice* d : devices_) delete d;
}

AudioCaptureDevice* AudioCaptureManager::DeviceFor(int32_t index, double gain, bool echo) {
    std::lock_guard<std::mutex> hold(lock_);
    // Microphones with the same index share one device. Gain and echo count only for the first
    // request, and the device then stays until the manager goes.
    for (AudioCaptureDevice* d : devices_)
        if (d->deviceIndex == index) return d;
    auto* d = new AudioCaptureDevice(index, gain, echo);
    devices_.push_back(d);
    return d;
}

void AudioCaptureManager::AddOutput(AttachedAudio* output) {
    std::lock_guard<std::mutex> hold(lock_);
    outputs_.push_back(output);
}

void AudioCaptureManager::RemoveOutput(AttachedAudio* output) {
    std::lock_guard<std::mutex> hold(lock_);
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

bool AudioCaptureManager::AllOutputsIdle() {
    // Capture threads call this; the lock keeps an output from being removed while it is asked.
    std::lock_guard<std::mutex> hold(lock_);
    for (AttachedAudio* o : outputs_)
        if (!o->IsIdle()) return false;
    return true;
}

AudioCaptureManager* SharedAudioCapture() {
    std::lock_guard<std::mutex> hold(g_managerLock);
    if (g_manager == nullptr) g_manager = new AudioCaptureManager;
    return g_manager;
}

// Microphones hold plain pointers to the manager's devices, so every microphone list must be
// cleared before this is called.
void ResetAudioCapture() {
    std::lock_guard<std::mutex> hold(g_managerLock);
    delete g_manager;
    g_manager = nullptr;
}

// ---- records ----

Microphone::Microphone(CorePlayer* p, AudioCaptureDevice* c, bool isDefaultMicrophone)
    : CollectorRoot(p->GetCollector()), player(p), capture(c), isDefault(isDefaultMicrophone) {}

Microphone::~Microphone() {
    // The streams and clips forget a microphone that goes.
    std::lock_guard<std::mutex> hold(sinkLock_);
    for (Microphone** back : backPointers_)
        if (back) *back = nullptr;
    clips_.Clear();
    for (MessageBuffer* m : forClips_) delete m;
    forClips_.clear();
}

void Microphone::AddAudioSink(void* clip, MediaSource** backPointer, bool) {
    {
        std::lock_guard<std::mutex> hold(sinkLock_);
        clips_.Add(clip, backPointer);
    }
    if (backPointer) *backPointer = this;
    // The clip has to be listed first, because the user count comes from the lists, and the sink
    // lock must be free again, because UserCount takes it.
    capture->UpdateThread(false);
}

void Microphone::RemoveAudioSink(void* clip) {
    // Runs while the clip is still listed, as UpdateThread(true) expects, and before the lock,
    // since a capture thread being joined may be waiting for it in Deliver.
    capture->UpdateThread(true);
    std::lock_guard<std::mutex> hold(sinkLock_);
    clips_.Remove(clip);
    // With no clip left nobody would take the waiting sound, so it is deleted here.
    if (clips_.Count() == 0) {
        for (MessageBuffer* m : forClips_) delete m;
        forClips_.clear();
    }
}

int32_t Microphone::ClipCount() {
    std::lock_guard<std::mutex> hold(sinkLock_);
    return clips_.Count();
}

void Microphone::AddStream(MicrophoneStreamSink* stream, Microphone** backPointer) {
    {
        std::lock_guard<std::mutex> hold(sinkLock_);
        if (std::find(streams_.begin(), streams_.end(), stream) == streams_.end()) {
            streams_.push_back(stream);
            // The two vectors run in parallel: a stream and its back pointer share an index and
            // are added and erased together.
            backPointers_.push_back(backPointer);
        }
    }
    if (backPointer) *backPointer = this;
    capture->UpdateThread(false);
}

void Microphone::RemoveStream(MicrophoneStreamSink* stream) {
    capture->UpdateThread(true);
    std::lock_guard<std::mutex> hold(sinkLock_);
    for (size_t i = 0; i < streams_.size(); ++i) {
        if (streams_[i] != stream) continue;
        if (backPointers_[i]) *backPointers_[i] = nullptr;
        streams_.erase(streams_.begin() + long(i));
        backPointers_.erase(backPointers_.begin() + long(i));
        break;
    }
}

bool Microphone::Refused(bool ask) {
    SettingsStore* settings = player->settingsStore;
    // Without settings, during the player's destruction or before the script object is set, access
    // counts as refused and nobody is asked.
    if (settings == nullptr || player->destroying || object == nullptr) return true;
    return settings->CheckAvAccess(object->GetSecurityContext(), ask) != 0;
}

namespace {

// 1 for one sink of a kind, 2 for more.
int32_t UsersOf(int32_t sinks) { return sinks > 1 ? 2 : sinks; }

}  // namespace

int32_t Microphone::UserCount(bool ask) {
    int32_t streams, clips;
    {
        std::lock_guard<std::mutex> hold(sinkLock_);
        streams = static_cast<int32_t>(streams_.size());
        clips = clips_.Count();
    }
    // A microphone without sinks returns before the privacy question, and its last answer stays as
    // it was.
    if (streams == 0 && clips == 0) return 0;
    allowed = !Refused(ask);
    if (!allowed) return 0;
    // Three streams and one clip give 2 + 1 = 3. UpdateThread only needs to tell none, one and
    // more apart.
    return UsersOf(streams) + UsersOf(clips);
}

int32_t Microphone::CachedUserCount() {
    std::lock_guard<std::mutex> hold(sinkLock_);
    // Uses the answer stored by the last UserCount, so no question is asked and no script can run.
    if (!allowed) return 0;
    return UsersOf(static_cast<int32_t>(streams_.size())) + UsersOf(clips_.Count());
}

void Microphone::Deliver(MessageBuffer* message) {
    std::lock_guard<std::mutex> hold(sinkLock_);
    const bool clips = clips_.Count() > 0;
    for (size_t i = 0; i < streams_.size(); ++i) {
        // Every taker but the last gets a clone. When there are clips, all streams get clones and
        // the original is queued for Service.
        MessageBuffer* copy = i + 1 < streams_.size() || clips ? message->Clone() : message;
        if (copy != nullptr) streams_[i]->DeliverMicrophoneAudio(copy);
    }
    if (!clips) {
        if (streams_.empty()) delete message;
        return;
    }
    // A user-interface thread that stalls loses the oldest sound, not its memory.
    if (forClips_.size() >= kClipQueueLimit) {
        delete forClips_.front();
        forClips_.erase(forClips_.begin());
    }
    forClips_.push_back(message);
}

void Microphone::Service() {
    std::vector<MessageBuffer*> sound;
    std::vector<void*> clips;
    {
        std::lock_guard<std::mutex> hold(sinkLock_);
        // The queue is emptied under the lock but played without it, so the capture thread is not
        // held up by the clips.
        sound.swap(forClips_);
        for (const SinkList::Node* n = clips_.Head(); n != nullptr; n = n->next) clips.push_back(n->sink);
    }
    // Sinks change only on this thread, so the clips listed stay alive while they play.
    for (MessageBuffer* m : sound) {
        for (size_t i = 0; i < clips.size(); ++i) {
            MessageBuffer* piece = i + 1 < clips.size() ? m->Clone() : m;
            // The sink travels as a void pointer, so it must have been added as a Timeline pointer
            // for this cast to be valid.
            if (piece != nullptr) static_cast<MovieStream*>(static_cast<Timeline*>(clips[i]))->GetAudioStream(piece, this);
        }
        if (clips.empty()) delete m;
    }
    // While access is refused the flag stays set, so the change is reported once access is
    // granted.
    if (!activityChanged || Refused(false)) return;
    // Cleared before the script runs, so that a change arriving during the handler is kept for the
    // next service.
    activityChanged = false;
    SecurityScope scope;
    scope.EnterForObject(player, object);
    ScriptValue arg;
    arg.SetBool(capture->silent ? 0 : 1);
    player->CallEventMethod(object, "onActivity", &arg, 1);
}

// ---- the list ----

MicrophoneList::~MicrophoneList() { Clear(); }

void MicrophoneList::Clear() {
    while (head_ != nullptr) {
        Microphone* m = head_;
        head_ = m->next;
        // Taking the record off its device first ensures that the capture thread no longer
        // delivers to it when it is deleted.
        m->capture->RemoveRecord(m);
        delete m;
    }
}

Microphone* MicrophoneList::FindByScriptObject(const ScriptObject* object) const {
    // A null object must not match a record whose own object is null.
    if (object == nullptr) return nullptr;
    for (Microphone* m = head_; m != nullptr; m = m->next)
        if (m->object == object) return m;
    return nullptr;
}

double MicrophoneList::GainSetting() {
    // 50 is the neutral gain, a factor of 1 in SetGain.
    if (player_ == nullptr || player_->settingsStore == nullptr || player_->destroying) return 50;
    ScriptValue v;
    player_->settingsStore->GetSetting(&v, nullptr, "gain");
    const double gain = v.Resolved().IsNullOrUndefined() ? 50 : MediaNumber(player_, v.Resolved());
    v.Clear();
    return gain;
}

bool MicrophoneList::EchoSetting() {
    if (player_ == nullptr || player_->settingsStore == nullptr || player_->destroying) return false;
    return player_->settingsStore->GetBoolSetting("echosuppression");
}

int32_t MicrophoneList::DefaultDevice() {
    if (player_ != nullptr && player_->settingsStore != nullptr && !player_->destroying) {
        ScriptValue v;
        player_->settingsStore->GetSetting(&v, nullptr, "defaultmicrophone");
        std::string setting;
        if (v.Resolved().IsString()) {
            char* text = player_->ValueToString(v.Resolved());
            if (text != nullptr) setting = text;
            if (text != nullptr) FreeMemory(text);
        }
        v.Clear();
        if (!setting.empty()) {
            const int32_t count = CountMicrophones();
            for (int32_t i = 0; i < count; ++i) {
                char name[256];
                // The stored setting is a device name and must match exactly; when no present
                // device bears it, the preferred device is used.
                if (AudioDevice::DeviceName(true, i, name, sizeof name) && setting == name) return i;
            }
        }
    }
    return GetPreferredRecordDevice();
}

// Index -1 asks for the default microphone. An existing object is returned if the calling script
// may access it; otherwise a new record is made. An index out of range gives null.
ScriptObject* MicrophoneList::Get(int32_t index) {
    if (player_ == nullptr) return nullptr;
    const bool isDefault = index == -1;
    if (isDefault) index = DefaultDevice();
    // The default flag must match as well, so the default microphone and the same device asked for
    // by number are two objects that share one capture device.
    for (Microphone* m = head_; m != nullptr; m = m->next)
        if (m->capture->deviceIndex == index && m->isDefault == isDefault && player_->MayAccessObject(m->object, 0))
            return m->object;
    if (deviceCount_ < 0) deviceCount_ = CountMicrophones();
    if (index < 0 || index >= deviceCount_) return nullptr;
    AudioCaptureDevice* capture = SharedAudioCapture()->DeviceFor(index, GainSetting(), EchoSetting());
    // The order matches the property cases 100 to 108 in NativeMicrophone; both must change
    // together.
    static const char* const kNames[] = {"index", "activityLevel", "name", "silenceLevel", "silenceTimeOut",
                                         "rate", "gain", "useEchoSuppression", "muted"};
    ScriptValue v;
    ScriptObject* o =
        NewCaptureObject(player_, &v, "Microphone", Microphone::kNativeKind, kNames, 9, "silenceTimeOut", &NativeMicrophone);
    if (o == nullptr) return nullptr;
    auto* m = new Microphone(player_, capture, isDefault);
    m->object = o;
    m->next = head_;
    head_ = m;
    // Done last, because from here on the capture thread can reach the record.
    capture->AddRecord(m);
    v.Clear();
    return o;
}

void MicrophoneList::Names(ScriptValue* result) {
    result->ReplaceWithNewArray(player_);
    ScriptObject* array = result->GetObjectPointer();
    if (array == nullptr) return;
    const int32_t count = CountMicrophones();
    for (int32_t i = 0; i < count; ++i) {
        ScriptValue name;
        GetMicrophoneName(player_, i, &name);
        array->SetElement(i, name);
        name.Clear();
    }
}

void MicrophoneList::ServiceAll() {
    for (Microphone* m = head_; m != nullptr; m = m->next) m->Service();
}

void MicrophoneList::NotifyPermission() {
    if (player_ == nullptr || player_->settingsStore == nullptr) return;
    for (Microphone* m = head_; m != nullptr; m = m->next) {
        player_->settingsStore->SendPrivacyStatus(m->object, "Microphone");
        // Asks for permission again and starts or stops the recording by the answer.
        m->capture->UpdateThread(false);
    }
}

void MicrophoneList::ChangeDefault() {
    const int32_t index = DefaultDevice();
    for (Microphone* m = head_; m != nullptr; m = m->next) {
        if (!m->isDefault || m->capture->deviceIndex == index) continue;
        AudioCaptureDevice* old = m->capture;
        AudioCaptureDevice* next = SharedAudioCapture()->DeviceFor(index, GainSetting(), EchoSetting());
        // The record leaves the old device before its capture pointer changes, and that device
        // stops if nobody else uses it. Sinks already attached count on the new device at once, so
        // its thread may start without a new call from script.
        old->RemoveRecord(m);
        m->capture = next;
        next->AddRecord(m);
        next->UpdateThread(false);
    }
}

void MicrophoneList::ApplySettings() {
    const double gain = GainSetting();
    const bool echo = EchoSetting();
    for (Microphone* m = head_; m != nullptr; m = m->next) {
        // Echo suppression set by script is kept, because setUseEchoSuppression clears
        // followsSetting. The gain has no such flag and is overwritten.
        if (m->capture->followsSetting) m->capture->echoSuppression = echo;
        m->capture->SetGain(gain);
    }
}

void MicrophoneList::SetListening(bool on) {
    // Called while the privacy state changes: the users by the answer held so far, without asking again.
    for (Microphone* m = head_; m != nullptr; m = m->next) m->listening = on && m->CachedUserCount() > 0;
}

int32_t MicrophoneList::DefaultActivityLevel() {
    for (Microphone* m = head_; m != nullptr; m = m->next)
        if (m->isDefault) return m->capture->Running() ? ActivityOfLevel(m->capture->level) : -1;
    return -1;
}

// ---- natives ----

void NativeMicrophone(NativeCall* call) {
    CorePlayer* player = call->player;
    MicrophoneList* microphones = player->microphones;
    Microphone* m = CaptureRecordOfCall<Microphone>(call, microphones, [&] {
        // A missing or undefined first argument selects the default microphone.
        const bool given = call->argc > 0 && !call->args[0].Resolved().IsUndefined();
        return microphones->Get(given ? MediaInteger(player, call->args[0]) : -1);
    });
    if (m == nullptr) return;
    const int32_t index = call->methodIndex;
    // The setters change the shared device, so every microphone object on the same device sees the
    // new values.
    AudioCaptureDevice* c = m->capture;
    switch (index) {
        case 0: {  // setSilenceLevel
            if (call->argc < 1) return;
            double level = MediaNumber(player, call->args[0]);
            c->silenceLevel = level < 0 ? 0 : level > 100 ? 100 : level;
            c->silenceTimeOut = CaptureTimeOut(call, 1);
            return;
        }
        case 1:  // setRate
            if (call->argc < 1) return;
            c->SetRate(MediaInteger(player, call->args[0]));
            // Without a thread the property follows at once; a running thread switches at its next block.
            if (!c->Running()) c->ApplyPendingFormat();
            return;
        case 2:  // setGain
            if (call->argc < 1) return;
            c->SetGain(MediaNumber(player, call->args[0]));
            return;
        case 3:  // setUseEchoSuppression
            if (call->argc < 1) return;
            c->echoSuppression = player->ValueToBoolean(call->args[0]);
            c->followsSetting = false;
            return;
        default:
            break;
    }
    switch (index) {
        case 100: call->result.ReplaceWithNumber(c->deviceIndex, player); return;
        case 101:
            // Activity reads -1 while access is refused or nothing is being recorded.
            call->result.ReplaceWithNumber(m->Refused(false) || !c->Running() ? -1 : ActivityOfLevel(c->level), player);
            return;
        case 102: GetMicrophoneName(player, c->deviceIndex, &call->result); return;
        case 103: call->result.ReplaceWithNumber(c->silenceLevel, player); return;
        case 104: call->result.ReplaceWithNumber(c->silenceTimeOut, player); return;
        case 105: call->result.ReplaceWithNumber(c->rateKhz, player); return;
        case 106: call->result.ReplaceWithNumber(c->gain, player); return;
        case 107: call->result.ReplaceWithNumber(c->echoSuppression ? 1 : 0, player); return;
        case 108: call->result.ReplaceWithBool(m->Refused(false) ? 1 : 0); return;
        default: return;
    }
}

}  // namespace tvx
