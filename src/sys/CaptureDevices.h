// Video-input devices: the V4L2 nodes of the machine (through libv4l2, whose conversion gives RGB24 from
// whatever a camera sends) and the program's own synthetic camera, for machines and tests without one.
//
// Contracts a caller relies on:
// - Every V4L2 call goes through one table (V4l2Calls); tests install a scripted device in its place.
// - A device delivers frames on a thread of its own, RGB24 with rows bottom-up and no padding, to the sink
//   given to Start. The length passed is what the device filled: it may be shorter than width x height x 3,
//   and the sink must check it.
// - Stop returns once the device's thread has ended; no frame is delivered after it. A device that fails
//   while capturing (unplugged) ends its thread by itself and delivers nothing more.
// - Enumerations are bounded (kMaxFormats), whatever a driver reports.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tvx {

// The calls a V4L2 device is driven through. poll answers kPollReadable, kPollFailed (error or hang-up),
// 0 on a time-out, or -1.
struct V4l2Functions {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* start, size_t length, int prot, int flags, int fd, int64_t offset);
    int (*munmap)(void* start, size_t length);
    int (*poll)(int fd, int timeoutMs);
    // The candidate device nodes in name order (/dev/video*).
    void (*listNodes)(std::vector<std::string>* out);
};
constexpr int kPollReadable = 1;
constexpr int kPollFailed = 2;

const V4l2Functions& V4l2Calls();
// Null restores the libv4l2 calls.
void SetV4l2Functions(const V4l2Functions* table);

// One format a device offers. rgb24: the device gives RGB24 itself (the type capture prefers). A device that
// scales reports the range of its output sizes and their steps; all 0 otherwise.
struct CaptureFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    bool rgb24 = false;
    int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
    int32_t stepX = 0, stepY = 0;
};

class CaptureFrameSink {
public:
    virtual ~CaptureFrameSink() = default;
    // On the device's thread: one frame of width x height (the size the device delivers), bottom-up RGB24.
    virtual void OnCaptureFrame(const uint8_t* bits, size_t length, int32_t width, int32_t height) = 0;
};

class CaptureDevice {
public:
    static constexpr int32_t kMaxFormats = 4096;
    virtual ~CaptureDevice() = default;
    const std::string& Name() const { return name_; }
    // The device's formats in the order it lists them (at most kMaxFormats).
    virtual void ListFormats(std::vector<CaptureFormat>* out) = 0;
    // Starts delivering frames of the size and rate; false when the device cannot.
    virtual bool Start(int32_t width, int32_t height, int32_t fps, CaptureFrameSink* sink) = 0;
    virtual void Stop() = 0;
    // The thread delivers (false once stopped, or after the device failed).
    virtual bool Capturing() const = 0;

protected:
    std::string name_;
};

// The V4L2 node as a device: null when it does not open or cannot capture video. The name is the card name.
CaptureDevice* OpenV4l2Device(const std::string& node);
// The candidate nodes (through the table).
std::vector<std::string> ListCaptureNodes();

// The synthetic camera: listed after the V4L2 devices when enabled. Its default formats are 160x120@15,
// 320x240@30 and 640x480@30; text "WxH@FPS,..." replaces them. False (and nothing changes) for text that
// does not parse.
bool EnableSyntheticCamera(const char* formats);
void DisableSyntheticCamera();
bool SyntheticCameraEnabled();
CaptureDevice* MakeSyntheticCamera();
constexpr const char kSyntheticCameraName[] = "Tavro Synthetic Camera";
// The synthetic picture of frame number n at the size, bottom-up RGB24 (width x height x 3 bytes): eight
// bars over the left half, on the right half a white square of side height/4 that moves during the first
// 3 s of every 6 s (at the rate fps), the frame number in 16 blocks of 8 x 8 along the top row.
void DrawSyntheticFrame(uint8_t* bits, int32_t width, int32_t height, int32_t fps, uint32_t frameNumber);
// The frame number the picture carries (top-down reading of the blocks of a bottom-up RGB24 frame).
uint32_t ReadSyntheticFrameNumber(const uint8_t* bits, int32_t width, int32_t height);

// The processor time the process has used (100 ns units) and the monotonic time (ms).
struct ProcessTimes {
    uint64_t processTime;
    uint32_t tickMs;
};
ProcessTimes ReadProcessTimes();
// Tests inject the load: null restores the clocks.
void SetProcessTimesSource(ProcessTimes (*source)());

}  // namespace tvx
