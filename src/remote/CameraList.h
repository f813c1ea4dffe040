// Cameras, native class 2102: the capture state shared by every camera object of a device (mode, settings,
// pacing, users), the camera records of the player and their per-frame service (showing frames in Video
// objects, encoding for loopback and publishing streams, measuring motion), and the privacy checks.
//
// Contracts a caller relies on:
// - OnSample runs on the device's thread; everything else on the user-interface thread. The busy guard
//   keeps the two off the frame buffer at once: whoever finds it taken skips its work.
// - A camera captures only while it is wanted (Video sinks or streams) and the user allowed access;
//   without an answer `muted` is true and `activityLevel` -1.
// - A camera record keeps its script object alive until the list is cleared (player reset).
// - Video sinks are held weakly: a Video object that dies leaves the camera's list by itself.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/GarbageCollector.h"
#include "host/CaptureDeviceManager.h"
#include "remote/MediaSource.h"
#include "remote/RateMeter.h"
#include "video/VideoEncoder.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
class MessageBuffer;
class ScriptObject;
class VideoDecoder;
struct NativeCall;

class VideoCaptureState {
public:
    explicit VideoCaptureState(const char* deviceIndex);
    ~VideoCaptureState();
    VideoCaptureState(const VideoCaptureState&) = delete;
    VideoCaptureState& operator=(const VideoCaptureState&) = delete;

    // Chooses the device's format for the request and builds its capture configuration.
    void SetMode(int32_t width, int32_t height, double fps, bool favorArea);
    // Capture users come and go; the device runs while there is one.
    void AddUser(int32_t delta);
    // A frame from the device (its thread): paced to the current rate, copied, the rate adapted to the
    // process's load.
    void OnSample(bool adapt);
    // Stops a running capture and frees the frame.
    void StopRunning();
    // The size score and rate score of a format for a request (lower is better).
    static double SizeScore(const FormatRecord& f, int32_t width, int32_t height, int32_t* fittedWidth,
                            int32_t* fittedHeight);
    static double RateScore(const FormatRecord& f, double fps);
    // The busy guard: the frame buffer belongs to whoever holds it.
    bool TryAcquireBusy();
    void ReleaseBusy();

    std::recursive_mutex lock;
    std::string deviceIndex;
    bool running = false;
    CameraEncodingSettings settings;
    int32_t motionLevel = 50;
    int32_t motionTimeOut = 2000;
    bool loopback = false;
    int32_t users = 0;
    uint32_t modeGeneration = 0;
    // Newest first, as the device listed them.
    std::vector<FormatRecord> formats;
    bool hasConfig = false;
    FormatRecord config;
    int32_t width = -1;
    int32_t height = -1;
    double requestedFps = -1;
    bool favorArea = false;
    std::atomic<double> currentFps{0};
    RateMeter pacing;
    std::atomic<uint32_t> lastFrameTime{0};
    std::atomic<uint32_t> framesAccepted{0};
    std::vector<uint8_t> framePixels;
    CaptureSource* source = nullptr;

private:
    std::mutex busyLock_;
    bool busy_ = false;
};

// A held busy guard, released when it goes.
class CaptureBusyGuard {
public:
    CaptureBusyGuard() = default;
    ~CaptureBusyGuard() { Release(); }
    CaptureBusyGuard(const CaptureBusyGuard&) = delete;
    CaptureBusyGuard& operator=(const CaptureBusyGuard&) = delete;
    bool Acquire(VideoCaptureState* owner);
    void Release();
    bool Acquired() const { return owner_ != nullptr; }

private:
    VideoCaptureState* owner_ = nullptr;
};

class Camera : public MediaSource, public CollectorRoot {
public:
    static constexpr uint8_t kNativeKind = 0x0C;
    Camera(CorePlayer* player, VideoCaptureState* state, bool isDefault);
    ~Camera() override;

    // MediaSource: Video display objects showing this camera (the exclusive flag is ignored).
    void AddSink(void* sink, MediaSource** backPointer, bool exclusive) override;
    void RemoveSink(void* sink) override;
    int32_t SourceKind() const override { return kCamera; }
    void AddStream(CameraStreamSink* stream, MediaSource** backPointer);
    // service: stop capturing at once when that was the last user (not from a finalizer: the next frame's
    // service does it then).
    void RemoveStream(CameraStreamSink* stream, bool service = true);
    // Per frame: true when a frame was shown. The activity result goes to UpdateActivity.
    bool Service();
    bool ShowFrame(MessageBuffer* loopbackMessage);
    void UpdateActivity(bool active);
    void StopCapture();
    void DetachAll();
    static void ApplyDefaultSettings(VideoCaptureState* state, CaptureSource* source);
    // Whether the privacy check refuses the camera; asks the user when undecided and ask is set.
    bool Refused(bool ask);
    // Shown frames per second, truncated to a tenth; 0 once frames stopped coming (see kFramesGoneMs).
    double CurrentFps() const;
    // The shortest silence after which a camera that showed frames reports none (as a stream's rate).
    static constexpr uint32_t kFramesGoneMs = 4000;

    Camera* next = nullptr;
    CorePlayer* player;
    ScriptObject* object = nullptr;
    bool capturing = false;
    bool active = false;
    uint32_t lastActiveTime = 0;
    uint32_t lastFrameTime = 0;
    int32_t activityLevel = -1;
    RateMeter meter;
    bool isDefault;
    uint32_t modeGeneration = 0;
    CameraFrameSpec frameSpec;
    VideoDecoder* loopbackDecoder = nullptr;
    VideoEncoder* ownEncoder = nullptr;
    // Video display objects (held weakly) and publishing streams.
    struct VideoSink;
    std::vector<VideoSink*> videoSinks;
    SinkList streams;
    VideoCaptureState* state;
    // Frames shown since the camera was made (tests and the frame routine).
    uint32_t framesShown = 0;

private:
    void RaiseActivity(bool value);
};

class CameraList {
public:
    explicit CameraList(CorePlayer* player = nullptr) : player_(player) {}
    virtual ~CameraList();
    CameraList(const CameraList&) = delete;
    CameraList& operator=(const CameraList&) = delete;

    // The camera object for an index text (null: the default camera); null when no device answers.
    ScriptObject* Get(const char* indexText);
    // A new array of the devices' names by index.
    void Names(ScriptValue* result);
    // The default device's index text.
    std::string ChooseDefault();
    // Every camera delivers its frame (once per tick); true when any video changed.
    virtual bool ServiceAll();
    virtual void Clear();
    // The user answered the privacy question: every camera object hears "Camera.Muted" or "Camera.Unmuted".
    virtual void NotifyPermission();
    // The user chose another default camera in the settings panel.
    virtual void ChangeDefault();
    Camera* FindByScriptObject(const ScriptObject* object) const;
    Camera* First() const { return head_; }

private:
    CorePlayer* player_;
    Camera* head_ = nullptr;
};

// Native class 2102.
void NativeCamera(NativeCall* call);
// Video.attachVideo: the Video object leaves every camera, then joins the camera the value names; true
// when the value was a camera.
bool AttachVideoToCamera(CorePlayer* player, DisplayObject* video, ScriptValue source);

}  // namespace tvx
