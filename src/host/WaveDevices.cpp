#include "host/WaveDevices.h"

#include <chrono>
#include <cstring>

#include "host/PlatformContext.h"
#include "sys/UserRegistry.h"
#include "script/ScriptValue.h"
#include "sound/SoundDescription.h"
#include "sound/SoundMixer.h"

namespace tvx {

namespace {

// Set on the mixer's timer thread: a close asked for from inside its own tick cannot wait for it.
thread_local bool tOnTimerThread = false;

}  // namespace

void WaveFormatFromCode(uint32_t code, WaveFormat* format) {
    *format = WaveFormat();
    format->channels = SoundIsStereo(code) ? 2 : 1;
    format->bitsPerSample = SoundIs16Bit(code) ? 16 : 8;
    uint32_t codec = SoundCodecOf(code);
    format->samplesPerSecond = codec == kCodecSpeech16k ? 16000
                               : codec == kCodecSpeech8k ? 8000
                                                         : static_cast<uint32_t>(SoundSampleRate(code));
    format->blockAlign = static_cast<uint16_t>(format->channels * format->bitsPerSample / 8);
    format->averageBytesPerSecond = format->blockAlign * format->samplesPerSecond;
}

uint32_t ChooseOutputFormat(uint32_t code, uint32_t capabilities) {
    uint32_t format = (code & 0xF0) | 0x0F;
    auto limitRate = [&](uint32_t index) {
        if (((format >> 2) & 3) > index) format = (format & ~kSoundRateMask) | (index << 2);
    };
    if (!(capabilities & kPlays44Mono16)) limitRate(2);
    if (!(capabilities & kPlays22Mono16)) limitRate(1);
    if (!(capabilities & kPlays22Stereo16)) format &= ~kSoundStereo;
    if (!(capabilities & kPlays22Mono16)) format &= ~kSound16Bit;
    return format;
}

// ---- the mixer's output ----

SystemMixerWaveOut::~SystemMixerWaveOut() {
    Close();
    JoinTimer();
}

bool SystemMixerWaveOut::Open(SoundMixer* mixer, uint32_t format, int32_t blockLength) {
    // A timer that closed the device from its own tick has ended by now, or is about to.
    JoinTimer();
    if (device_) return true;
    WaveFormat wave;
    WaveFormatFromCode(format, &wave);
    silence_ = wave.bitsPerSample == 8 ? 0x80 : 0;
    mixer_ = mixer;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        queueHead_ = queueCount_ = queueOffset_ = doneCount_ = 0;
    }
    AudioFormat audio;
    audio.rate = static_cast<int32_t>(wave.samplesPerSecond);
    audio.channels = wave.channels;
    audio.bits = wave.bitsPerSample;
    int32_t framesPerBuffer = blockLength >> SoundRateShift(format);
    device_ = AudioDevice::Open(false, -1, audio, framesPerBuffer / 2, AudioThread, this);
    if (!device_) return false;
    // Half a buffer's time: buffers are refilled well before the device runs dry.
    int32_t bufferMs = static_cast<int32_t>(static_cast<int64_t>(blockLength) * 1000 / 44100);
    periodMs_ = bufferMs / 2 > 0 ? bufferMs / 2 : 1;
    stopTimer_.store(false);
    if (!CreateSystemThread(TimerThread, this, 2, &timer_, &timerThreadId_)) {
        AudioDevice::Close(device_);
        device_ = nullptr;
        timer_ = 0;
        return false;
    }
    return true;
}

void SystemMixerWaveOut::JoinTimer() {
    if (!timer_ || tOnTimerThread) return;
    JoinSystemThread(timer_);
    timer_ = 0;
}

void SystemMixerWaveOut::Close() {
    {
        std::lock_guard<std::mutex> hold(timerLock_);
        stopTimer_.store(true);
    }
    timerWake_.notify_all();
    JoinTimer();
    if (device_) {
        // Waits for a callback in progress; none runs afterwards.
        AudioDevice::Close(device_);
        device_ = nullptr;
    }
    std::lock_guard<std::mutex> hold(queueLock_);
    queueHead_ = queueCount_ = queueOffset_ = doneCount_ = 0;
}

void SystemMixerWaveOut::Write(WaveBufferHeader* header) {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (queueCount_ >= 32) return;
    queue_[(queueHead_ + queueCount_) % 32] = header;
    ++queueCount_;
}

void SystemMixerWaveOut::VisitQueued(QueuedVisitor visit, void* context) {
    // The audio thread waits on the lock: what it has not copied yet may still change.
    std::lock_guard<std::mutex> hold(queueLock_);
    for (int32_t i = 0; i < queueCount_; ++i) visit(context, queue_[(queueHead_ + i) % 32], i == 0 ? queueOffset_ : 0);
}

void SystemMixerWaveOut::AudioThread(void* self, uint8_t* bytes, int32_t count) {
    static_cast<SystemMixerWaveOut*>(self)->OnWaveOutDone(bytes, count);
}

void SystemMixerWaveOut::OnWaveOutDone(uint8_t* bytes, int32_t count) {
    std::lock_guard<std::mutex> hold(queueLock_);
    while (count > 0) {
        if (queueCount_ == 0) {
            // The mixer fell behind: the device plays silence, and the next tick finds every buffer
            // played and adds one.
            std::memset(bytes, silence_, static_cast<size_t>(count));
            return;
        }
        WaveBufferHeader* h = queue_[queueHead_];
        int32_t n = h->bytes - queueOffset_;
        if (n > count) n = count;
        std::memcpy(bytes, h->data + queueOffset_, static_cast<size_t>(n));
        bytes += n;
        count -= n;
        queueOffset_ += n;
        if (queueOffset_ >= h->bytes) {
            if (doneCount_ < 32) done_[doneCount_++] = h->index;
            queueHead_ = (queueHead_ + 1) % 32;
            --queueCount_;
            queueOffset_ = 0;
        }
    }
}

void SystemMixerWaveOut::OnTimer() {
    std::recursive_mutex& soundLock = host_->soundLock;
    // The thread that closes the device may hold the sound lock while it waits for this one.
    while (!soundLock.try_lock()) {
        if (stopTimer_.load()) return;
        SleepMilliseconds(1);
    }
    int32_t done[32];
    int32_t n;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        n = doneCount_;
        for (int32_t i = 0; i < n; ++i) done[i] = done_[i];
        doneCount_ = 0;
    }
    // Played buffers are credited here, under the sound lock, rather than on the audio thread, so
    // that the list of sounds is only ever walked with the lock held.
    for (int32_t i = 0; i < n; ++i) mixer_->OnBufferDone(done[i]);
    if (!stopTimer_.load()) mixer_->FillBuffers();
    soundLock.unlock();
}

void SystemMixerWaveOut::TimerThread(void* self) {
    auto* out = static_cast<SystemMixerWaveOut*>(self);
    tOnTimerThread = true;
    auto period = std::chrono::milliseconds(out->periodMs_);
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> hold(out->timerLock_);
    while (!out->stopTimer_.load()) {
        // Absolute deadlines: the tick keeps its rate however long a fill takes.
        out->timerWake_.wait_until(hold, next, [out] { return out->stopTimer_.load(); });
        if (out->stopTimer_.load()) break;
        next += period;
        auto now = std::chrono::steady_clock::now();
        if (next < now) next = now + period;
        hold.unlock();
        out->OnTimer();
        hold.lock();
    }
}

int32_t SoundMapperPreference(bool input) {
    char preferred[256];
    if (!ReadUserRegistryText("Software\\Microsoft\\Multimedia\\Sound Mapper", input ? "Record" : "Playback",
                              preferred, sizeof preferred)) {
        return 0;
    }
    const int32_t count = AudioDevice::CountDevices(input);
    char name[256];
    for (int32_t i = 0; i < count; ++i) {
        if (AudioDevice::DeviceName(input, i, name, sizeof name) && std::strcmp(name, preferred) == 0) return i;
    }
    return 0;
}

int32_t GetPreferredRecordDevice() { return SoundMapperPreference(true); }

int32_t CountMicrophones() { return AudioDevice::CountDevices(true); }

void GetMicrophoneName(CorePlayer* player, int32_t index, ScriptValue* out) {
    char name[256];
    if (!AudioDevice::DeviceName(true, index, name, sizeof name)) std::strcpy(name, "Unknown Microphone");
    // Version 5: the text is taken as the system code page's, not as UTF-8.
    out->SetString(player, name, 5);
}

bool StartSoundOutput(PlatformContext* host) {
    if (host->soundMixer) return true;
    auto* out = new SystemMixerWaveOut(host);
    if (!out) return false;
    auto* mixer = new SoundMixer(host, out);
    if (!mixer) {
        delete out;
        return false;
    }
    host->soundMixer = mixer;
    return true;
}

void StopSoundOutput(PlatformContext* host) {
    SoundMixer* mixer = host->soundMixer;
    if (!mixer) return;
    // The fade the sound ended with as the program quit is heard before the device closes (bounded: a
    // device that stopped taking buffers is not waited for).
    for (int32_t waited = 0; waited < 500 && mixer->FadeOutPending(); waited += 5) SleepMilliseconds(5);
    mixer->Shutdown();
    {
        std::lock_guard<std::recursive_mutex> hold(host->soundLock);
        host->soundMixer = nullptr;
    }
    MixerWaveOut* out = mixer->WaveOut();
    delete mixer;
    delete out;
}

}  // namespace tvx
