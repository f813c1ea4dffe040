// The attached-audio output with pause and resume, and the sixteen-buffer microphone input, over the
// system's audio devices.
#pragma once
#include <cstdint>
#include <mutex>

#include "sys/AudioDevice.h"

namespace tvx {

// A buffer of attached audio; its owner fills it and gets it back when played.
struct WaveOutBuffer {
    WaveOutBuffer* link = nullptr;  // the held-back or playing queue
    int32_t capacity = 0;
    int32_t filled = 0;  // bytes to play
    uint8_t* samples = nullptr;
};

class WaveOutOwner {
public:
    virtual ~WaveOutOwner() = default;
    virtual uint32_t SoundFormatCode() = 0;
    // A buffer is played (or dropped by a reset); called with the device locked, on any thread.
    virtual void OnBufferDone(WaveOutBuffer* buffer) = 0;
};

// The base of the live output's device: it holds the owner, and every operation does nothing (Open and
// IsPaused answer false), so a listener that is not a device plays nothing and holds nothing back.
class CaptureListener {
public:
    explicit CaptureListener(WaveOutOwner* owner) : owner_(owner) {}
    virtual ~CaptureListener() = default;
    CaptureListener(const CaptureListener&) = delete;
    CaptureListener& operator=(const CaptureListener&) = delete;

    virtual bool Open() { return false; }
    virtual void Reset() {}
    virtual void Close() {}
    virtual void Pause() {}
    virtual void Resume() {}
    virtual bool IsPaused() { return false; }
    virtual void Write(WaveOutBuffer*) {}
    virtual void Prepare(WaveOutBuffer*) {}
    virtual void Unprepare(WaveOutBuffer*) {}
    virtual void Lock() {}
    virtual void Unlock() {}

    WaveOutOwner* Owner() const { return owner_; }

protected:
    WaveOutOwner* owner_;
};

class WaveOutDevice : public CaptureListener {
public:
    explicit WaveOutDevice(WaveOutOwner* owner) : CaptureListener(owner) {}
    ~WaveOutDevice() override;

    // Opens the default output for the owner's format; answers whether a device is open.
    bool Open() override;
    // Hands every buffer not yet played back to the owner and clears the pause.
    void Reset() override;
    void Close() override;
    // While paused, written buffers are held back; resuming plays them in order.
    void Pause() override;
    void Resume() override;
    bool IsPaused() override;
    void Write(WaveOutBuffer* buffer) override;
    void Prepare(WaveOutBuffer* buffer) override;
    void Unprepare(WaveOutBuffer* buffer) override;
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }

    bool IsOpen() const { return device_ != nullptr; }
    // Frames the system asks of the device at a time (0 when closed).
    int32_t CallbackFrames() const;

private:
    static void AudioThread(void* self, uint8_t* bytes, int32_t count);
    void Append(WaveOutBuffer** head, WaveOutBuffer* buffer);
    void HandBack(WaveOutBuffer** head);

    AudioDevice* device_ = nullptr;
    WaveOutBuffer* heldBack_ = nullptr;
    WaveOutBuffer* playing_ = nullptr;
    int32_t playOffset_ = 0;
    bool paused_ = false;
    uint8_t silence_ = 0;
    std::recursive_mutex lock_;
};

class WaveInOwner {
public:
    virtual ~WaveInOwner() = default;
    virtual uint32_t SoundFormatCode() = 0;
    // The input to record from (-1 the default).
    virtual int32_t DeviceIndex() = 0;
    // The worker that reads has been asked to stop.
    virtual bool StopRequested() = 0;
};

class WaveInDevice {
public:
    static constexpr int kBuffers = 16;

    explicit WaveInDevice(WaveInOwner* owner) : owner_(owner) {}
    ~WaveInDevice();
    WaveInDevice(const WaveInDevice&) = delete;
    WaveInDevice& operator=(const WaveInDevice&) = delete;

    // Sixteen buffers of bufferSize bytes; recording starts at the first read.
    bool Open(int32_t bufferSize);
    // Copies the oldest full buffer (got set) or starts a pending recording; false once the owner
    // is asked to stop. Called in a loop by the reading worker.
    bool ReadBuffer(uint8_t* destination, bool* got);
    void Close();

    int32_t ReadyCount();
    bool StoppedWhenFull();

private:
    static void AudioThread(void* self, uint8_t* bytes, int32_t count);
    void OnData(const uint8_t* bytes, int32_t count);

    WaveInOwner* owner_;
    AudioDevice* device_ = nullptr;
    uint8_t* buffers_[kBuffers] = {};
    int32_t bufferSize_ = 0;
    // Buffers the device fills, in order, and how far the first one is filled.
    int32_t deviceQueue_[kBuffers] = {};
    int32_t deviceCount_ = 0;
    int32_t deviceFill_ = 0;
    // Full buffers, oldest first.
    int32_t ready_[kBuffers] = {};
    int32_t readyCount_ = 0;
    std::mutex lock_;
    bool stoppedWhenFull_ = false;
    bool startPending_ = false;
    bool closed_ = true;
};

}  // namespace tvx
