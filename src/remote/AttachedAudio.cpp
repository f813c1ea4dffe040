/*
 * Decodes each live audio message, queues it to a wave-out device and keeps the amount queued near
 * a latency target. PlayMessage drops, converts or accepts a message and feeds its arrival to the
 * LatencyTracker; WriteBlock then decodes, thins and submits it, and OnBufferDone takes the
 * finished block off queued_. Both sides share queued_, waiting_ and the position fields, so
 * PlayMessage and WriteBlock touch them under the device lock and release it before Pause, Resume,
 * Open or Write. Stop must come before a change of format; the next accepted message then reopens
 * the device and makes a new decoder.
 */
#include "remote/AttachedAudio.h"
#include "remote/MicrophoneList.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "remote/MessageBuffer.h"
#include "sound/SoundSource.h"

namespace tvx {

namespace {

uint32_t Now() { return static_cast<uint32_t>(PlayerMilliseconds()); }

// Ordered from the oldest window to the current one. The weights sum to 4179, so the current
// window supplies 1597/4179, about 38 percent, of the mean.
constexpr int32_t kWeights[LatencyTracker::kWindows] = {1,  2,   3,   5,   8,   13,  21,  34,
                                                        55, 89, 144, 233, 377, 610, 987, 1597};

CaptureListener* MakeSystemDevice(WaveOutOwner* owner) { return new WaveOutDevice(owner); }

}  // namespace

// ---- latency tracker ----

void LatencyTracker::Reset() {
    // An infinite minimum marks a window without samples, which Update counts as kMinimumTarget.
    for (Window& w : windows_) w = {std::numeric_limits<double>::infinity(), 0};
    current_ = 0;
    fill_ = 0;
    target_ = kMinimumTarget;
}

void LatencyTracker::ResetWindow() {
    windows_[current_] = {std::numeric_limits<double>::infinity(), 0};
    fill_ = 0;
}

void LatencyTracker::AddSample(uint32_t timestamp, int32_t durationMs, uint32_t now) {
    // Only the spread inside a window matters to Update: delays of 5000 and 5120 ms give a jitter
    // of 120.
    const double delay = static_cast<double>(now) - static_cast<double>(timestamp);
    Window& w = windows_[current_];
    if (delay > w.maximum) w.maximum = delay;
    if (delay < w.minimum) w.minimum = delay;
    // Windows are measured in ms of sound, not in elapsed time. The message that takes fill_ past
    // 10000 still belongs to the old window; the oldest window is then cleared and becomes the
    // current one.
    fill_ += durationMs;
    if (fill_ > kWindowLength) {
        current_ = (current_ + 1) % kWindows;
        ResetWindow();
    }
}

// The target is the larger of the current window's jitter and the weighted mean, so it rises at
// once and falls slowly. With a spread of 500 in the current window and the rest empty, the mean
// is about 240 and the target 500. When the next window starts, the 500 carries weight 987, the
// mean is about 179, and that becomes the target.
int32_t LatencyTracker::Update() {
    auto jitter = [&](int32_t i) {
        const Window& w = windows_[i];
        if (w.minimum == std::numeric_limits<double>::infinity()) return static_cast<double>(kMinimumTarget);
        const double spread = w.maximum - w.minimum;
        return spread < kMinimumTarget ? static_cast<double>(kMinimumTarget) : spread;
    };
    const double c = jitter(current_);
    double sum = 0, weights = 0;
    for (int32_t k = 0; k < kWindows; ++k) {
        const int32_t index = (current_ + 1 + k) % kWindows;  // oldest first, the current one last
        sum += kWeights[k] * jitter(index);
        weights += kWeights[k];
    }
    const double m = sum / weights;
    const double best = c > m ? c : m;
    // Only the upper end needs a clamp: jitter() returns no less than kMinimumTarget, so neither
    // value can fall below it.
    target_ = best >= kMaximumTarget ? kMaximumTarget : static_cast<int32_t>(best);
    return target_;
}

// ---- the output ----

AttachedAudio::DeviceMaker AttachedAudio::makeDevice = &MakeSystemDevice;

AttachedAudio::AttachedAudio(CorePlayer* player) : player_(player) {
    format_.Set(0x52, 0, true);
    // The device must exist before AddOutput makes this output visible, since IsIdle and IsActive
    // take its lock.
    device_ = makeDevice(this);
    // Microphones with echo suppression listen for outputs that play.
    SharedAudioCapture()->AddOutput(this);
}

AttachedAudio::~AttachedAudio() {
    // Unregistering comes first, so that no microphone asks an output whose device is going away.
    // Stop then frees the buffers while the device still exists to unprepare them.
    SharedAudioCapture()->RemoveOutput(this);
    Stop();
    delete device_;
    conversion_.Release();
}

// Called with the device lock held, because it links the buffer into buffers_. Returns null when
// memory runs out. The new buffer has done false, so it cannot be picked for reuse before it has
// been played.
AttachedAudio::LiveBuffer* AttachedAudio::NewBuffer(int32_t bytes) {
    auto* b = new LiveBuffer;
    b->samples = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(bytes)));
    if (!b->samples) {
        delete b;
        return nullptr;
    }
    b->capacity = bytes;
    b->next = buffers_;
    buffers_ = b;
    device_->Prepare(b);
    return b;
}

void AttachedAudio::OnBufferDone(WaveOutBuffer* buffer) {
    auto* b = static_cast<LiveBuffer*>(buffer);
    b->done = true;
    // Takes off exactly the duration WriteBlock added for this buffer, so rounding in the
    // durations does not build up in queued_.
    queued_ -= b->duration;
    positionBase_ = lastPosition_ = b->endTime;
    completionTime_ = Now();
    // Zero means that no buffer has finished yet (see Position), so a clock reading of 0 is stored
    // as 1.
    if (completionTime_ == 0) completionTime_ = 1;
    if (queued_ <= 0) {
        // Everything played: the next sound is held until the target is queued again.
        waiting_ = true;
        positionBase_ = 0;
    }
}

void AttachedAudio::Stop() {
    // Reset makes the device give its buffers back, so the loop below does not free memory that is
    // still being played.
    device_->Reset();
    device_->Lock();
    while (LiveBuffer* b = buffers_) {
        buffers_ = b->next;
        device_->Unprepare(b);
        FreeMemory(b->samples);
        delete b;
    }
    device_->Unlock();
    device_->Close();
    // Without a decoder the next message counts as fresh and starts decoding with no state from
    // the old sound.
    delete decoder_;
    decoder_ = nullptr;
    device_->Lock();
    queued_ = 0;
    device_->Unlock();
}

void AttachedAudio::Flush() {
    // The device hands every buffer back unplayed: the queue empties and the output waits for its target.
    device_->Reset();
    device_->Lock();
    // A drop begun for the old backlog must not swallow messages that arrive after the flush.
    skip_ = 0;
    device_->Unlock();
}

int32_t AttachedAudio::QueuedMs() {
    device_->Lock();
    const int32_t q = queued_;
    device_->Unlock();
    return q;
}

// Extrapolates from the last finished buffer: if it ended at 5000 ms and finished 40 ms ago, the
// position is 5040. While the device is paused, before any buffer has finished, or when idle with
// nothing queued, the last value is returned unchanged.
uint32_t AttachedAudio::Position() {
    device_->Lock();
    uint32_t result = lastPosition_;
    if ((!idle_ || queued_ > 0) && !device_->IsPaused() && completionTime_ != 0) {
        lastPosition_ = positionBase_ + (Now() - completionTime_);
        result = lastPosition_;
    }
    device_->Unlock();
    return result;
}

bool AttachedAudio::IsActive() {
    device_->Lock();
    const bool active = !(idle_ && queued_ <= 0);
    device_->Unlock();
    return active;
}

bool AttachedAudio::IsIdle() {
    device_->Lock();
    const bool idle = idle_;
    device_->Unlock();
    return idle;
}

void AttachedAudio::PlayMessage(MessageBuffer* m, const SoundTransform* transform) {
    if (!m) return;
    device_->Lock();
    idle_ = m->Length() == 0;
    if (idle_) {
        skip_ = 0;
        tracker_.ResetWindow();
        // An empty message ends a stretch of sound. Whatever is still held is released even below
        // the target, since no more sound may come to fill the queue.
        const bool resume = waiting_ && queued_ > 0;
        if (resume) waiting_ = false;
        device_->Unlock();
        if (resume) device_->Resume();
        delete m;
        return;
    }
    SoundDescription d{};
    d.Set(m->Data()[0], static_cast<int32_t>(m->Length()) - 1, true);
    if (skip_ > 0) {
        skip_ -= d.DurationMs();
        ++droppedMessages;
        device_->Unlock();
        delete m;
        return;
    }
    // This message is still played; the ones after it are dropped until their durations use up
    // skip_. With a target of 200, reaching 3000 ms queued drops about the next 2800 ms.
    if (queued_ >= LatencyTracker::kMaximumTarget) skip_ = LatencyTracker::kMaximumTarget - tracker_.Target();
    device_->Unlock();
    // Speech is played converted; less than a whole frame is nothing to play.
    const uint32_t codec = SoundCodecOf(m->Data()[0]);
    if (codec == kCodecSpeech8k || codec == kCodecSpeech16k) {
        bool converted = false;
        m = conversion_.ConvertSpeech(m, &converted);
        if (!converted) {
            delete m;
            return;
        }
    }
    if (SoundCodecOf(m->Data()[0]) > kCodecSpeech) {
        delete m;
        return;
    }
    // Read only now, because ConvertSpeech may have put a message with another format byte and
    // length in m.
    const uint8_t formatByte = m->Data()[0];
    const int32_t payload = static_cast<int32_t>(m->Length()) - 1;
    // A new format stops the device before the start-up hold: the device's reset would clear the pause.
    if (formatByte != format_.format) {
        Stop();
        format_.Set(formatByte, payload, true);
    } else {
        format_.Set(formatByte, payload, false);
    }
    device_->Lock();
    const bool hold = waiting_ && queued_ <= 0;
    device_->Unlock();
    // The pause has to precede the first Write, or the block would sound before the target is
    // queued.
    if (hold) device_->Pause();
    tracker_.AddSample(m->Timestamp(), format_.DurationMs(), Now());
    if (!device_->Open()) {
        delete m;
        return;
    }
    // The decoder is kept across messages of one format; Start is told whether it is new.
    const bool fresh = decoder_ == nullptr;
    if (fresh) decoder_ = CreateSoundSource(SoundCodecOf(formatByte));
    format_.data = m->Data() + 1;
    format_.dataLength = static_cast<uint32_t>(payload);
    if (decoder_) {
        decoder_->Start(&format_, fresh);
        if (SoundCodecOf(formatByte) == kCodecMp3) {
            // An MP3 message can hold several frames, so blocks are written until the decoder
            // yields nothing more. Other codecs give one block per message.
            while (WriteBlock(m, transform) > 0) {
            }
        } else {
            WriteBlock(m, transform);
        }
    }
    // format_ only borrowed the message's bytes, which are about to be freed.
    format_.data = nullptr;
    delete m;
}

uint32_t AttachedAudio::SoundFormatCode() { return DeviceFormat(format_.format); }

int32_t AttachedAudio::WriteBlock(MessageBuffer* m, const SoundTransform* transform) {
    const uint32_t deviceFormat = DeviceFormat(format_.format);
    const int32_t frameBytes = SoundBytesPerFrame(deviceFormat);
    // Room for 16-bit stereo whatever the format byte claims: a decoder writes its own layout (an MP3
    // stream's channels, ADPCM's 16 bits), which a lying format byte must not turn into an overrun.
    const int32_t size = static_cast<int32_t>(format_.sampleCount) * 4;
    // A block that passes has at most 1 << 20 sample frames, which is 4 MB at four bytes each.
    if (size <= 0 || format_.sampleCount > (1u << 20)) return 0;
    LiveBuffer* b = nullptr;
    device_->Lock();
    for (LiveBuffer** link = &buffers_; *link; link = &(*link)->next) {
        LiveBuffer* candidate = *link;
        // Only the first finished buffer is considered. One of the right size is reused; one of
        // another size is freed and replaced, so after a change of block size old buffers leave
        // the list one per call.
        if (!candidate->done) continue;
        if (candidate->capacity == size) {
            candidate->done = false;
            b = candidate;
        } else {
            *link = candidate->next;
            device_->Unprepare(candidate);
            FreeMemory(candidate->samples);
            delete candidate;
        }
        break;
    }
    if (!b) b = NewBuffer(size);
    device_->Unlock();
    if (!b) return 0;
    const int32_t samples = decoder_->Decode(b->samples, static_cast<int32_t>(format_.sampleCount));
    if (samples <= 0) {
        b->done = true;
        return samples;
    }
    // Widened in place to the device's layout (same rate, so the conversion only widens and copies mono
    // to both channels); the buffer has room for 16-bit stereo.
    ConvertSampleFormat(b->samples, samples << SoundRateShift(format_.format), format_.format & 0x0F, deviceFormat,
                        nullptr);
    if (transform) ApplySoundTransform(reinterpret_cast<int16_t*>(b->samples), samples, deviceFormat, *transform);
    device_->Lock();
    const int32_t target = tracker_.Target();
    int32_t kept = samples;
    // Thinning starts at more than 20 percent over the target. With a target of 200 it starts
    // above 240; at 600 queued k is 64, so a block of 1152 frames loses 18 and keeps 1134.
    if (queued_ * 10 > target * 12) {
        // Behind: every k-th sample frame goes, counting from the block's first, which always goes.
        const int32_t k = queued_ > target + 1200 ? 16 : queued_ > target + 600 ? 32 : queued_ > target + 300 ? 64 : 128;
        kept = 0;
        for (int32_t i = 0; i < samples; ++i) {
            if (i % k == 0) continue;
            // kept never exceeds i, so moving a frame down cannot overwrite one that is still to
            // be read.
            if (kept != i) std::memmove(b->samples + kept * frameBytes, b->samples + i * frameBytes, static_cast<size_t>(frameBytes));
            ++kept;
        }
    }
    const int32_t duration = static_cast<int32_t>(static_cast<int64_t>(kept) * 1000 / format_.SampleRate());
    // Added before Write, because the device thread may finish the buffer and subtract its
    // duration as soon as it has it.
    queued_ += duration;
    b->filled = kept * frameBytes;
    b->duration = duration;
    b->endTime = m->Timestamp() + static_cast<uint32_t>(duration);
    device_->Unlock();
    device_->Write(b);
    device_->Lock();
    // Ends the start-up hold once the target is queued. waiting_ is cleared under the lock and
    // Resume called after its release.
    const bool resume = waiting_ && queued_ >= tracker_.Target();
    if (resume) waiting_ = false;
    device_->Unlock();
    if (resume) device_->Resume();
    return samples;
}

}  // namespace tvx
