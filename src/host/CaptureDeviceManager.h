// The machine's video-input devices as the camera layer sees them: one CaptureSource per usable device
// (V4L2 nodes in name order, then the synthetic camera when it is enabled), its list of formats, the
// capture configuration made for a chosen format, start and stop, and the copy of each delivered frame
// into the device's capture state.
//
// Contracts a caller relies on:
// - Device indexes are consecutive among the devices that open: a node that does not open gets none.
//   Until one source exists every OpenDevice enumerates afresh (a camera plugged in later is found); once
//   one exists the enumeration is kept.
// - AcquireDevice compares index texts byte for byte: "01" and " 1" find nothing.
// - A frame is copied only when it holds the whole configured picture; a short or smaller frame is dropped.
// - The manager is shared by every player of the process; its sources live until ResetCaptureDevices.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sys/CaptureDevices.h"

namespace tvx {

class CaptureDeviceManager;
class CorePlayer;
struct PixelBuffer;
struct ScriptValue;
class VideoCaptureState;

// w pixels of 3 bytes from s into 4-byte pixels at d, each byte kept in place and an opaque fourth.
void Rgb24RowToArgb(const uint8_t* s, uint8_t* d, int32_t w);

// One device format; the same record serves as a capture configuration.
struct FormatRecord {
    int32_t width = -1;
    int32_t height = -1;
    int32_t fps = -1;
    // Used by the mode choice: its score and whether it was eliminated.
    double score = 0;
    uint32_t eliminated = 0;
    bool rgb24 = false;
    // The device scales: the range of output sizes and their steps (all 0 otherwise).
    int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
    int32_t stepX = 0, stepY = 0;
    // A configuration whose size differs from its format's.
    bool sizeAdjusted = false;
};

class CaptureSource : public CaptureFrameSink {
public:
    // Takes the device.
    CaptureSource(CaptureDeviceManager* manager, CaptureDevice* device, VideoCaptureState* state);
    ~CaptureSource() override;
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    const std::string& Name() const { return device_->Name(); }
    // The device's name as a script string (movie version 5).
    void GetFriendlyName(CorePlayer* player, ScriptValue* result);
    // Fills the capture state's formats when the list is empty.
    void ReadStreamCaps();
    // Adds one format to a list (newest first): only RGB24 beats another type of equal size and rate.
    static void CollectFormat(std::vector<FormatRecord>* list, const CaptureFormat& format);
    // The configuration for a chosen format and requested size: a scaling device gets the smallest size of
    // the format's aspect ratio that covers the request, within its range and steps.
    static FormatRecord MakeCaptureConfig(const FormatRecord& format, int32_t width, int32_t height);
    void StartCapture();
    void Disconnect();
    void Stop();
    // During a delivery: the centre of the frame into the state's frame buffer; false when the frame is
    // short or smaller than the capture size (nothing copied).
    bool CopyFrameCentered(uint8_t* target);
    // The frame into a 32-bit buffer, rows turned, alpha 0xFF; other formats are left unchanged.
    void CopyFrameToBitmap(PixelBuffer* buffer, const uint8_t* bits);
    int32_t ProcessLoad();
    bool Capturing() const { return device_->Capturing(); }
    VideoCaptureState* State() const { return state_; }

    // The device's thread.
    void OnCaptureFrame(const uint8_t* bits, size_t length, int32_t width, int32_t height) override;

private:
    std::recursive_mutex lock_;
    CaptureDeviceManager* manager_;
    CaptureDevice* device_;
    VideoCaptureState* state_;
    // Set for the duration of one delivery.
    const uint8_t* sampleBits_ = nullptr;
    size_t sampleLength_ = 0;
    int32_t sampleWidth_ = 0, sampleHeight_ = 0;
};

class CaptureDeviceManager {
public:
    static constexpr const char* kAllDevices = "999999";
    CaptureDeviceManager() = default;
    ~CaptureDeviceManager();
    CaptureDeviceManager(const CaptureDeviceManager&) = delete;
    CaptureDeviceManager& operator=(const CaptureDeviceManager&) = delete;

    // Makes sources up to the device index ("999999": every device).
    void OpenDevice(const char* indexText);
    VideoCaptureState* AcquireDevice(const char* indexText);
    // The process's processor load in percent of one processor, averaged over the last four samples.
    int32_t ProcessLoad();
    int32_t SourceCount();
    CaptureSource* SourceAt(int32_t index);

private:
    std::recursive_mutex lock_;
    // The enumeration: the V4L2 nodes, then "" for the synthetic camera.
    std::vector<std::string> nodes_;
    int32_t deviceCount_ = -1;
    int32_t nextPosition_ = 0;
    std::vector<CaptureSource*> sources_;
    uint32_t lastTick_ = 0;
    uint64_t lastProcessTime_ = 0;
    int32_t loadRing_[4] = {};
    uint32_t loadCounter_ = 0;
};

// The process's manager, made on first use.
CaptureDeviceManager* SharedCaptureDevices();
// Destroys the manager (stopping every capture); the next use enumerates the devices again. For tests
// and the end of the program, with no player using a camera.
void ResetCaptureDevices();

}  // namespace tvx
