/*
 * Sound is played and recorded here through system audio devices whose callbacks share queues with
 * the calling threads. For output, the callback copies from a linked queue of written buffers and
 * returns each one through OnBufferDone, while a second queue collects what is written during a
 * pause. For input, buffer numbers circulate between a queue the callback fills and a queue the
 * reader empties. Each device guards its queues with one lock, which is not held while the system
 * device is being closed.
 */
#include "host/AttachedWaveDevices.h"

#include <algorithm>
#include <cstring>

#include "core/MemoryHeap.h"
#include "host/WaveDevices.h"
#include "sys/SystemThread.h"

namespace tvx {

namespace {

AudioFormat FormatOf(uint32_t code) {
    WaveFormat wave;
    WaveFormatFromCode(code, &wave);
    AudioFormat audio;
    audio.rate = static_cast<int32_t>(wave.samplesPerSecond);
    audio.channels = wave.channels;
    audio.bits = wave.bitsPerSample;
    return audio;
}

}  // namespace

// ---- attached-audio output ----

WaveOutDevice::~WaveOutDevice() { Close(); }

int32_t WaveOutDevice::CallbackFrames() const { return device_ ? device_->FramesPerCallback() : 0; }

bool WaveOutDevice::Open() {
    if (device_) return true;
    AudioFormat format = FormatOf(owner_->SoundFormatCode());
    // Eight-bit samples are unsigned with their midpoint at 0x80, so zero bytes would be a
    // full-scale level there, not silence.
    silence_ = format.bits == 8 ? 0x80 : 0;
    // About 20 ms a callback at every rate: a fixed 1024 frames took 93 ms at 11 kHz, more than the live
    // output's 80 ms target, so steady sound looked behind and ran dry between callbacks.
    device_ = AudioDevice::Open(false, -1, format, format.rate / 50, AudioThread, this, true);
    return device_ != nullptr;
}

void WaveOutDevice::Append(WaveOutBuffer** head, WaveOutBuffer* buffer) {
    // The buffer becomes the tail, so an old link must go first or the queue would run on into
    // another list.
    buffer->link = nullptr;
    while (*head) head = &(*head)->link;
    *head = buffer;
}

void WaveOutDevice::HandBack(WaveOutBuffer** head) {
    while (WaveOutBuffer* b = *head) {
        *head = b->link;
        b->link = nullptr;
        owner_->OnBufferDone(b);
    }
}

void WaveOutDevice::Reset() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!device_) return;
    HandBack(&heldBack_);
    paused_ = false;
    // As a device reset does: what was queued to play comes back unplayed.
    HandBack(&playing_);
    // The offset belongs to the first playing buffer; left over, it would skip the start of the
    // next one written.
    playOffset_ = 0;
}

void WaveOutDevice::Close() {
    if (!device_) return;
    // Reset has released the lock again when the device closes; holding it across the close would
    // deadlock with a callback waiting for it.
    Reset();
    // Waits for a callback in progress, which may be handing a buffer back under the lock.
    AudioDevice::Close(device_);
    device_ = nullptr;
}

void WaveOutDevice::Pause() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Only later writes are held back: buffers already in the playing queue still play to their
    // end.
    paused_ = true;
}

void WaveOutDevice::Resume() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Held buffers go behind whatever still plays, and the pause ends under the same lock, so no
    // Write can slip in ahead of them.
    while (WaveOutBuffer* b = heldBack_) {
        heldBack_ = b->link;
        Append(&playing_, b);
    }
    paused_ = false;
}

bool WaveOutDevice::IsPaused() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return paused_;
}

void WaveOutDevice::Prepare(WaveOutBuffer* buffer) { buffer->link = nullptr; }

void WaveOutDevice::Unprepare(WaveOutBuffer*) {}

void WaveOutDevice::Write(WaveOutBuffer* buffer) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (buffer->filled > buffer->capacity) buffer->filled = buffer->capacity;
    Append(paused_ ? &heldBack_ : &playing_, buffer);
}

void WaveOutDevice::AudioThread(void* self, uint8_t* bytes, int32_t count) {
    auto* device = static_cast<WaveOutDevice*>(self);
    std::lock_guard<std::recursive_mutex> hold(device->lock_);
    // One request may span several buffers. With 1000 bytes asked and 400 left in the first
    // buffer, that one is finished and handed back, the next gives 600, and silence fills whatever
    // the queue cannot supply.
    while (count > 0) {
        WaveOutBuffer* b = device->playing_;
        if (!b) {
            std::memset(bytes, device->silence_, static_cast<size_t>(count));
            return;
        }
        int32_t n = b->filled - device->playOffset_;
        if (n > count) n = count;
        if (n > 0) std::memcpy(bytes, b->samples + device->playOffset_, static_cast<size_t>(n));
        if (n < 0) n = 0;
        bytes += n;
        count -= n;
        device->playOffset_ += n;
        // An empty buffer gets here with nothing copied and is done at once, so it cannot stall
        // the loop.
        if (device->playOffset_ >= b->filled) {
            // The buffer is unlinked and the offset cleared before the owner hears of it, so
            // OnBufferDone may write the same buffer again; the recursive lock allows that on this
            // thread.
            device->playing_ = b->link;
            b->link = nullptr;
            device->playOffset_ = 0;
            device->owner_->OnBufferDone(b);
        }
    }
}

// ---- microphone input ----

WaveInDevice::~WaveInDevice() { Close(); }

bool WaveInDevice::Open(int32_t bufferSize) {
    // A second Open keeps the running device and its buffer size, whatever size is asked for.
    if (device_ || bufferSize <= 0) return device_ != nullptr;
    readyCount_ = 0;
    stoppedWhenFull_ = false;
    bufferSize_ = bufferSize;
    for (uint8_t*& b : buffers_) {
        b = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(bufferSize)));
        if (!b) {
            Close();
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (int i = 0; i < kBuffers; ++i) deviceQueue_[i] = i;
        deviceCount_ = kBuffers;
        deviceFill_ = 0;
    }
    // One buffer a callback: the reader gets each block as soon as it is recorded.
    const AudioFormat format = FormatOf(owner_->SoundFormatCode());
    // Sixteen-bit stereo makes 4 bytes a frame, so a 1024-byte buffer is 256 frames; the minimum
    // of 1 keeps the division below valid.
    const int32_t frameBytes = std::max(1, format.bits / 8 * format.channels);
    device_ = AudioDevice::Open(true, owner_->DeviceIndex(), format, bufferSize / frameBytes, AudioThread, this);
    if (!device_) {
        for (uint8_t*& b : buffers_) {
            FreeMemory(b);
            b = nullptr;
        }
        return false;
    }
    // Recording starts at the first read.
    std::lock_guard<std::mutex> hold(lock_);
    startPending_ = true;
    // Until this is cleared OnData drops whatever arrives, so no data is taken before the setup is
    // complete.
    closed_ = false;
    return true;
}

void WaveInDevice::AudioThread(void* self, uint8_t* bytes, int32_t count) {
    static_cast<WaveInDevice*>(self)->OnData(bytes, count);
}

void WaveInDevice::OnData(const uint8_t* bytes, int32_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return;
    while (count > 0 && deviceCount_ > 0) {
        int32_t index = deviceQueue_[0];
        // A block may straddle two buffers: with a size of 1000, 900 filled and 300 arriving, 100
        // complete this buffer and 200 start the next.
        int32_t n = bufferSize_ - deviceFill_;
        if (n > count) n = count;
        std::memcpy(buffers_[index] + deviceFill_, bytes, static_cast<size_t>(n));
        bytes += n;
        count -= n;
        deviceFill_ += n;
        if (deviceFill_ < bufferSize_) break;
        // A full buffer: the reader takes it in order.
        for (int32_t i = 1; i < deviceCount_; ++i) deviceQueue_[i - 1] = deviceQueue_[i];
        --deviceCount_;
        deviceFill_ = 0;
        ready_[readyCount_++] = index;
        // With all buffers full the device queue is empty, so the loop ends and the rest of this
        // block is dropped.
        if (readyCount_ == kBuffers) {
            // The reader fell behind: stop rather than lose the order; the next read restarts.
            device_->Pause(true);
            stoppedWhenFull_ = true;
        }
    }
}

bool WaveInDevice::ReadBuffer(uint8_t* destination, bool* got) {
    *got = false;
    if (owner_->StopRequested()) return false;
    bool restart = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!closed_ && readyCount_ > 0) {
            *got = true;
            int32_t index = ready_[0];
            std::memcpy(destination, buffers_[index], static_cast<size_t>(bufferSize_));
            for (int32_t i = 1; i < readyCount_; ++i) ready_[i - 1] = ready_[i];
            --readyCount_;
            // The copied buffer joins the end of the device's queue before any restart, so
            // recording has somewhere to go.
            deviceQueue_[deviceCount_++] = index;
            restart = stoppedWhenFull_;
            stoppedWhenFull_ = false;
        } else if (!closed_ && startPending_) {
            startPending_ = false;
            restart = true;
        }
    }
    if (restart) {
        device_->Pause(false);
        return true;
    }
    // The worker calls this in a loop; the short sleep keeps it from spinning while nothing is
    // ready.
    if (!*got) SleepMilliseconds(1);
    return true;
}

void WaveInDevice::Close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        readyCount_ = 0;
        // A callback arriving from now on returns at once. The buffers are freed only after the
        // device is closed, since a callback may still be copying into one.
        closed_ = true;
    }
    if (device_) {
        AudioDevice::Close(device_);
        device_ = nullptr;
    }
    for (uint8_t*& b : buffers_) {
        FreeMemory(b);
        b = nullptr;
    }
}

int32_t WaveInDevice::ReadyCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return readyCount_;
}

bool WaveInDevice::StoppedWhenFull() {
    std::lock_guard<std::mutex> hold(lock_);
    return stoppedWhenFull_;
}

}  // namespace tvx
