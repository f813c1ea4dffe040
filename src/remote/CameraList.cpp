/*
 * Turns frames from capture devices into pictures, encoded video and motion events for script
 * camera objects. A VideoCaptureState belongs to a device and can be shared by several Camera
 * records: OnSample copies a device frame into framePixels, and each camera's Service later finds
 * it by its time stamp, gives it to the streams, optionally runs it through an encoder and decoder
 * for loopback, and draws it into the attached videos. The recursive lock guards mode, settings
 * and the user count, while the separate busy flag guards the pixels. A mode change raises
 * modeGeneration, which makes capturing cameras register again with the new size.
 */
#include "remote/CameraList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "remote/CaptureNatives.h"
#include "remote/MessageBuffer.h"
#include "remote/SettingsStore.h"
#include "render/PixelBuffer.h"
#include "script/NativeCall.h"
#include "script/ScriptEvents.h"
#include "script/ScriptObject.h"
#include "sys/SystemClock.h"
#include "video/H263VideoEncoder.h"
#include "video/VideoDecoder.h"

namespace tvx {

namespace {


// The top bit is dropped so that times stay within the 31 bits that Since works with.
uint32_t WallMs() { return MillisecondClock() & 0x7fffffffu; }
// 31-bit times: how far a is after b.
int32_t Since(uint32_t a, uint32_t b) {
    // The difference is taken modulo 2^31 and its upper half read as negative, so a wrap of the
    // clock does no harm: a = 5 and b = 0x7ffffffe give 7, while a = 10 and b = 13 give -3.
    uint32_t d = (a - b) & 0x7fffffffu;
    return d >= 0x40000000u ? int32_t(d) - 0x80000000 : int32_t(d);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// ---- the capture state ----

VideoCaptureState::VideoCaptureState(const char* index) : deviceIndex(index != nullptr ? index : "") {}

VideoCaptureState::~VideoCaptureState() = default;

// Never waits for the holder: a caller that gets false gives up its work for now. The flag is not
// recursive, so a second attempt fails on the holder's own thread too.
bool VideoCaptureState::TryAcquireBusy() {
    std::lock_guard<std::mutex> hold(busyLock_);
    if (busy_) return false;
    busy_ = true;
    return true;
}

void VideoCaptureState::ReleaseBusy() {
    std::lock_guard<std::mutex> hold(busyLock_);
    busy_ = false;
}

bool CaptureBusyGuard::Acquire(VideoCaptureState* owner) {
    // Whatever the guard held goes first. owner_ is set only after success, so Release cannot
    // clear a flag that somebody else holds.
    Release();
    if (owner == nullptr || !owner->TryAcquireBusy()) return false;
    owner_ = owner;
    return true;
}

void CaptureBusyGuard::Release() {
    if (owner_ != nullptr) owner_->ReleaseBusy();
    owner_ = nullptr;
}

void VideoCaptureState::StopRunning() {
    // Recursive, because SetMode and AddUser call this with the lock already held. OnSample does
    // not take this lock itself, only the busy flag.
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!running) return;
    // The device's thread has ended when Stop returns: the frame is nobody's after it.
    if (source != nullptr) {
        source->Disconnect();
        source->Stop();
    }
    running = false;
    // Swapping with an empty vector gives the memory back, which clear() would not. The empty
    // buffer also tells OnSample and Service that there is no frame.
    std::vector<uint8_t>().swap(framePixels);
}

double VideoCaptureState::SizeScore(const FormatRecord& f, int32_t width, int32_t height, int32_t* fittedWidth,
                                    int32_t* fittedHeight) {
    // Fits the requested shape inside the format without enlarging it. For 160x120, a 176x144
    // format is narrower in shape (1.22 against 1.33), so the full width is kept and the height
    // becomes round(176 / 1.333) = 132.
    const double ratio = double(width) / height;
    double fw = f.width, fh = f.height;
    if (double(f.width) / f.height < ratio)
        fh = std::round(f.width / ratio);
    else
        fw = std::round(f.height * ratio);
    if (fittedWidth) *fittedWidth = static_cast<int32_t>(fw);
    if (fittedHeight) *fittedHeight = static_cast<int32_t>(fh);
    double area = double(width) * height;
    if (area == 0) area = 1;
    // The fitted area as a percentage of the requested one; the lowest score wins. For 160x120,
    // the 176x132 fit is 121 percent and scores 21, an exact 160x120 scores 0, 128x96 is 64
    // percent and scores 69, and 320x240 is 400 percent and scores 325.
    const double p = fw * fh / area * 100;
    if (p >= 100 && p <= 133) return p - 100;
    if (p >= 75 && p < 100) return p - 41;
    if (p <= 74) return 133 - p;
    return p - 75;
}

double VideoCaptureState::RateScore(const FormatRecord& f, double fps) {
    // The score is the percentage missing from the wanted rate: 10 fps for a wanted 15 scores
    // 33.3, and 15 or more scores 0. The lower bound of 1 keeps a request for 0 fps from dividing
    // by zero.
    const double r = f.fps / std::max(fps, 1.0) * 100;
    return r < 100 ? 100 - r : 0;
}

void VideoCaptureState::SetMode(int32_t w, int32_t h, double fps, bool favor) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Capture has to stop before the busy flag is taken and the size changes, since framePixels
    // was allocated for the old size. AddUser starts it again when the cameras re-register.
    StopRunning();
    // A capturing Camera compares this number in Service; on a difference it drops its use and
    // takes it again, which restarts the device and reloads its frame size.
    ++modeGeneration;
    CaptureBusyGuard guard;
    if (!guard.Acquire(this)) return;
    w = Clamp(w, 1, 10000);
    h = Clamp(h, 1, 10000);
    // Written as a negation so that NaN becomes 0 as well as negative rates.
    if (!(fps >= 0)) fps = 0;
    if (fps > 10000) fps = 10000;
    const double roundedFps = std::round(fps);
    if (source != nullptr) source->ReadStreamCaps();
    for (FormatRecord& f : formats) {
        f.eliminated = 0;
        f.score = 0;
    }
    FormatRecord* chosen = formats.empty() ? nullptr : &formats.front();
    // Narrows the formats in four passes that alternate between size and rate. Wanted 160x120 at
    // 15 fps with size favoured, from 160x120 at 10, 176x144 at 15 and 320x240 at 30: the size
    // pass drops the third (325), the rate pass drops the first (33.3), and 176x144 remains.
    for (int pass = 0; pass < 4 && !formats.empty(); ++pass) {
        // favorArea: size first, then rate, size, rate; without it the other way round.
        const bool bySize = (pass % 2 == 0) == favor;
        FormatRecord* best = nullptr;
        for (FormatRecord& f : formats) {
            if (f.eliminated) continue;
            f.score = bySize ? SizeScore(f, w, h, nullptr, nullptr) : RateScore(f, roundedFps);
            // The strict comparison lets the earlier format win a tie.
            if (best == nullptr || f.score < best->score) best = &f;
        }
        if (best == nullptr) break;
        chosen = best;
        if (pass == 3) break;
        double threshold = best->score;
        // The first two passes are tolerant, so that the favoured criterion does not decide alone:
        // 20 keeps rates from 80 percent of the wanted one, such as 12 for 15, and 58 keeps fitted
        // areas up to 133 percent. Later passes keep just the best score.
        if (pass < 2) threshold = std::max(threshold, bySize ? 58.0 : 20.0);
        for (FormatRecord& f : formats)
            if (!f.eliminated && f.score > threshold + 0.001) f.eliminated = 1;
    }
    favorArea = favor;
    if (chosen == nullptr) {
        // A device without formats: nothing to capture.
        hasConfig = false;
        // The requested values are kept so that the script properties still answer. With hasConfig
        // false, AddUser counts users but does not start the device.
        width = w;
        height = h;
        requestedFps = fps;
        currentFps = fps;
        pacing.Clear();
        return;
    }
    int32_t fittedWidth = 0, fittedHeight = 0;
    SizeScore(*chosen, w, h, &fittedWidth, &fittedHeight);
    // A fit larger than the request is cut down to the request, while a smaller one stays as it
    // is: 640x480 asked of a 352x288 format gives 352x264.
    if (fittedWidth > w) {
        fittedWidth = w;
        fittedHeight = h;
    }
    width = std::max(1, fittedWidth);
    height = std::max(1, fittedHeight);
    // The rate is capped at what the chosen format delivers; OnSample may lower currentFps below
    // this and climbs back towards it.
    requestedFps = std::min(fps, double(chosen->fps));
    currentFps = requestedFps;
    config = CaptureSource::MakeCaptureConfig(*chosen, width, height);
    hasConfig = true;
    pacing.Clear();
}

void VideoCaptureState::AddUser(int32_t delta) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Counted even without a configuration, so that the +1 and -1 of the cameras stay paired.
    users += delta;
    if (!hasConfig) return;
    if (users < 1) {
        StopRunning();
    } else if (!running) {
        // Three bytes per pixel, so 160x120 takes 57600 bytes. The buffer must exist before
        // StartCapture, because OnSample ignores samples while it is empty.
        framePixels.assign(size_t(width) * size_t(height) * 3, 0);
        pacing.Clear();
        // Zero means that no frame has arrived since the start; Service waits for another value
        // and OnSample takes the first sample whatever its time.
        lastFrameTime = 0;
        running = true;
        if (source != nullptr) source->StartCapture();
    }
}

void VideoCaptureState::OnSample(bool adapt) {
    CaptureBusyGuard guard;
    // While Service works on the pixels, or SetMode changes the mode, the sample is dropped
    // instead of waited for.
    if (!guard.Acquire(this)) return;
    const double fps = currentFps;
    if (framePixels.empty() || !(fps > 0) || source == nullptr) return;
    const uint32_t now = WallMs();
    const double interval = 1000.0 / fps;
    const double elapsed = lastFrameTime == 0 ? 1e12 : Since(now, lastFrameTime);
    const double spanBefore = pacing.TotalInterval();
    const int32_t counted = pacing.SampleCount();
    // A sample is taken when a full interval has passed, or when the average with it still reaches
    // the interval. At 15 fps (66.7 ms), a sample after 50 ms passes if the one recorded interval
    // was 100 ms, since (100 + 50) / 2 = 75; a late frame is thus made up for.
    if (elapsed >= interval || (spanBefore + elapsed) / (counted + 1) >= interval) {
        if (source->CopyFrameCentered(framePixels.data())) {
            // A clock reading of 0 is stored as 1, since 0 stands for no frame.
            lastFrameTime = now == 0 ? 1 : now;
            pacing.AddSample(static_cast<uint32_t>(framePixels.size()), fps);
            ++framesAccepted;
        }
    }
    if (!adapt) return;
    const int32_t load = source->ProcessLoad();
    double next = fps;
    // Above 80 the rate falls by half a frame per sample until it is 5 or less; below 70 it climbs
    // back to the requested rate. Between the two it stays, which keeps it from swinging around a
    // single limit.
    if (load > 80) {
        if (next > 5) next -= 0.5;
    } else if (load < 70) {
        if (next < requestedFps) next += 0.5;
    }
    currentFps = next;
}

// ---- camera records ----

struct Camera::VideoSink : public CollectorWeakRef {
    // A weak reference: the camera does not keep the video alive, and Video() gives null once it
    // has died. Service then removes the entry.
    VideoSink(GarbageCollector* collector, DisplayObject* video) : CollectorWeakRef(collector, video) {}
    DisplayObject* Video() const { return static_cast<DisplayObject*>(Target()); }
};

Camera::Camera(CorePlayer* p, VideoCaptureState* s, bool isDefaultCamera)
    : CollectorRoot(p->GetCollector()), player(p), isDefault(isDefaultCamera), state(s) {
    // Points into the shared state, so it has to be set again whenever the camera changes its
    // state, as ChangeDefault does.
    frameSpec.settings = &state->settings;
}

Camera::~Camera() {
    for (VideoSink* s : videoSinks) delete s;
    videoSinks.clear();
    streams.Clear();
    // Gives back the use that Service took, so that a shared device can stop with its last camera.
    if (capturing) {
        capturing = false;
        state->AddUser(-1);
    }
    // The decoder is reference counted, whereas the encoder belongs to this camera alone and is
    // deleted.
    if (loopbackDecoder != nullptr) loopbackDecoder->DropReference();
    delete ownEncoder;
}

void Camera::ApplyDefaultSettings(VideoCaptureState* s, CaptureSource* source) {
    // Held over the whole reset so that others who take the lock do not see half of it; SetMode
    // takes it a second time.
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    s->SetMode(160, 120, 15, true);
    s->settings.bandwidth = 16384;
    s->settings.quality = 0;
    s->motionLevel = 50;
    s->motionTimeOut = 2000;
    s->settings.keyFrameInterval = 15;
    s->loopback = false;
    if (source != nullptr) source->Stop();
}

void Camera::AddSink(void* sink, MediaSource** backPointer, bool) {
    auto* video = static_cast<DisplayObject*>(sink);
    for (VideoSink* s : videoSinks)
        if (s->Video() == video) return;
    // Adding a video does not start the device; the next Service sees that the camera is wanted
    // and does.
    videoSinks.push_back(new VideoSink(player->GetCollector(), video));
    if (backPointer) *backPointer = this;
}

void Camera::RemoveSink(void* sink) {
    for (auto it = videoSinks.begin(); it != videoSinks.end(); ++it) {
        if ((*it)->Video() != sink) continue;
        delete *it;
        videoSinks.erase(it);
        // Capture stops at once when that was the last user.
        Service();
        // Must return here: the erase invalidated the iterator, and Service may have removed
        // further sinks.
        return;
    }
}

void Camera::AddStream(CameraStreamSink* stream, MediaSource** backPointer) {
    streams.Add(stream, backPointer);
    if (backPointer) *backPointer = this;
}

void Camera::RemoveStream(CameraStreamSink* stream, bool service) {
    if (!streams.Contains(stream)) return;
    streams.Remove(stream);
    // Without service the device keeps running until the next Service finds the camera unused.
    if (service) Service();
}

void Camera::DetachAll() {
    for (VideoSink* s : videoSinks) delete s;
    videoSinks.clear();
    streams.Clear();
    // With no sinks or streams left, Service takes its unwanted path and stops the capture.
    Service();
}

bool Camera::Refused(bool ask) {
    SettingsStore* settings = player->settingsStore;
    // Missing settings, a player being destroyed or a camera without a script object count as a
    // refusal. Otherwise zero from CheckAvAccess means access; Service passes ask as true, the
    // muted property and the activity events pass false.
    if (settings == nullptr || player->destroying || object == nullptr) return true;
    return settings->CheckAvAccess(object->GetSecurityContext(), ask) != 0;
}

double Camera::CurrentFps() const {
    double fps = 0;
    meter.Compute(&fps, nullptr);
    // The meter keeps the last frames' intervals as they were, so a device that stops delivering (unplugged,
    // hung) would go on reporting its last rate. Once no frame was shown for several of its intervals, and
    // never less than kFramesGoneMs, the camera shows no frames and says so.
    if (fps > 0 && double(meter.SinceLastSample()) > std::max(double(kFramesGoneMs), 3 * 1000.0 / fps)) return 0;
    // Cut, not rounded, to one decimal: 14.98 is reported as 14.9.
    return std::trunc(fps * 10) / 10;
}

void Camera::StopCapture() {
    if (capturing) {
        capturing = false;
        state->AddUser(-1);
    }
    // AddUser(-1) may have freed framePixels, so the pointer into it must not survive.
    frameSpec.pixels = nullptr;
    activityLevel = -1;
    // With no last active time UpdateActivity treats the quiet as endless, so a camera that was
    // active reports its end now instead of after motionTimeOut.
    lastActiveTime = 0;
    UpdateActivity(false);
}

bool Camera::Service() {
    // Video objects that died have left.
    for (size_t i = 0; i < videoSinks.size();) {
        if (videoSinks[i]->Video() == nullptr) {
            delete videoSinks[i];
            videoSinks.erase(videoSinks.begin() + long(i));
        } else {
            ++i;
        }
    }
    // Access is asked about only while something uses the camera. After a refusal the sinks and
    // streams stay listed, so capture starts by itself once a later call finds access granted.
    const bool wanted = (!videoSinks.empty() || streams.Count() > 0) && !Refused(true);
    if (!wanted) {
        if (capturing) StopCapture();
        return false;
    }
    std::lock_guard<std::recursive_mutex> hold(state->lock);
    // Stopping here makes the block below register again and copy the new size and rate into
    // frameSpec, which would otherwise describe a buffer of the old size.
    if (state->modeGeneration != modeGeneration) {
        if (capturing) StopCapture();
        modeGeneration = state->modeGeneration;
    }
    if (!capturing) {
        capturing = true;
        state->AddUser(1);
        meter.Clear();
        frameSpec.settings = &state->settings;
        frameSpec.width = state->width;
        frameSpec.height = state->height;
        frameSpec.framesPerSecond = static_cast<float>(std::trunc(state->requestedFps));
    }
    CaptureBusyGuard guard;
    // Held while the frame is encoded and drawn, so that OnSample cannot overwrite it. If the flag
    // is taken, lastFrameTime has not moved yet and a later call can still pick the frame up.
    if (!guard.Acquire(state)) return false;
    const uint32_t newest = state->lastFrameTime;
    // Leaves when there is no frame, or when this camera has already handled the newest one.
    if (state->framePixels.empty() || newest == 0 || (lastFrameTime != 0 && Since(newest, lastFrameTime) <= 0))
        return false;
    lastFrameTime = newest;
    const bool encode = (!videoSinks.empty() && state->loopback) || streams.Count() > 0;
    // Motion is derived from the encoder's similarity, so a script handler can require encoding
    // even when nobody wants the video data. A motionLevel of 100 switches the measuring off.
    const bool measure = state->motionLevel != 100 && object != nullptr && HasScriptMethod(player, object, "onActivity");
    MessageBuffer* loopbackMessage = nullptr;
    bool isActive = false;
    if (encode || measure) {
        if (state->loopback) {
            if (loopbackDecoder == nullptr) {
                loopbackDecoder = CreateH263VideoDecoder();
                // A fresh decoder needs a key frame: the own encoder starts again.
                delete ownEncoder;
                ownEncoder = nullptr;
            }
        } else if (loopbackDecoder != nullptr) {
            loopbackDecoder->DropReference();
            loopbackDecoder = nullptr;
        }
        frameSpec.pixels = state->framePixels.data();
        int32_t similarity = 0;
        bool reported = false;
        for (const SinkList::Node* n = streams.Head(); n != nullptr; n = n->next) {
            int32_t s = 0;
            if (static_cast<CameraStreamSink*>(n->sink)->EncodeCameraFrame(frameSpec, &s)) {
                // With several streams the last one that encoded the frame sets the similarity.
                similarity = s;
                reported = true;
            }
        }
        // The camera's own encoder runs for loopback, or when no stream has measured the frame.
        // Without loopback its message is thrown away and just the similarity is used.
        if (state->loopback || !reported) {
            if (ownEncoder == nullptr) ownEncoder = new H263VideoEncoder;
            MessageBuffer* m = ownEncoder->Encode(frameSpec, &similarity);
            if (state->loopback)
                loopbackMessage = m;
            else
                delete m;
        }
        // A similarity of 100 gives 0, 70 gives 30 * 100 / 60 = 50, and 40 or less gives 100. At
        // the default motionLevel of 50 a similarity of 70 is just enough to count as active.
        activityLevel = Clamp((100 - similarity) * 100 / 60, 0, 100);
        if (state->motionLevel != 100) isActive = activityLevel >= state->motionLevel;
    }
    // Streams that took their snapshot let the camera go.
    for (const SinkList::Node* n = streams.Head(); n != nullptr;) {
        auto* stream = static_cast<CameraStreamSink*>(n->sink);
        // Moves on before Remove can take the current node out of the list.
        n = n->next;
        if (stream->SnapshotTaken()) streams.Remove(stream);
    }
    bool shown = false;
    // With loopback on, a frame the encoder gave no message for is skipped, so the videos do not
    // fall back to the raw picture.
    if (!(state->loopback && encode && loopbackMessage == nullptr)) {
        meter.AddSample(loopbackMessage != nullptr ? loopbackMessage->Length() : 1, state->requestedFps);
        shown = ShowFrame(loopbackMessage);
    }
    // Released before the event: a handler that calls setMode needs the busy flag in SetMode,
    // which would give up while this guard holds it.
    guard.Release();
    UpdateActivity(isActive);
    return shown;
}

// Takes ownership of the message and deletes it at the end, also when nothing was drawn. A null
// message means that the raw pixels are shown.
bool Camera::ShowFrame(MessageBuffer* message) {
    bool any = false;
    DisplayObject* first = nullptr;
    for (VideoSink* sink : videoSinks) {
        DisplayObject* d = sink->Video();
        if (d == nullptr) continue;
        const int32_t w = state->width, h = state->height;
        if (message == nullptr) {
            PrepareVideoSurface(d, w, h, false, false);
            state->source->CopyFrameToBitmap(d->props->videoFrame, state->framePixels.data());
        } else if (first == nullptr) {
            // The message is decoded into one video and copied from there to the others, because
            // H.263 frames build on the one before and a second decode would apply the changes
            // twice. If decoding fails, the next video is tried as the first.
            if (loopbackDecoder == nullptr || !loopbackDecoder->DecodePacket(d, message, false)) continue;
            first = d;
        } else {
            PixelBuffer* from = first->props->videoFrame;
            PrepareVideoSurface(d, from ? from->width : w, from ? from->height : h, false, false);
            PixelBuffer* to = d->props->videoFrame;
            // The bits are copied as one block, so both bitmaps need the same format, size and row
            // length; otherwise this video's bitmap is left as it was.
            if (from && to && from->bits && to->bits && from->format == to->format && from->width == to->width &&
                from->height == to->height && from->rowBytes == to->rowBytes)
                std::memcpy(to->bits, from->bits, size_t(std::abs(to->rowBytes)) * size_t(to->height));
        }
        if (d->props->videoFrame) d->props->videoFrame->blank = 0;
        d->ReleaseRenderCache();
        d->Invalidate();
        any = true;
    }
    delete message;
    if (any) ++framesShown;
    return any;
}

void Camera::UpdateActivity(bool isActive) {
    const uint32_t now = WallMs();
    if (isActive) {
        // Activity begins with the first active frame but ends only after motionTimeOut
        // milliseconds without one, and an event is raised just at these two changes. With 2000
        // and the last active frame at 10000, a frame at 11999 changes nothing and one at 12000
        // raises false.
        lastActiveTime = now;
        if (!active) {
            active = true;
            RaiseActivity(true);
        }
        return;
    }
    if (!active) return;
    // 2^40 ms is longer than any 31-bit time-out.
    const int64_t quiet = lastActiveTime == 0 ? int64_t(1) << 40 : Since(now, lastActiveTime);
    if (quiet < state->motionTimeOut) return;
    active = false;
    RaiseActivity(false);
}

void Camera::RaiseActivity(bool value) {
    // The caller has already changed active, so an event withheld here is not sent later.
    if (object == nullptr || player->destroying || Refused(false)) return;
    // The scope puts the handler call under the security context of the camera's object, not that
    // of whatever code was running, and must last until the call returns.
    SecurityScope scope;
    scope.EnterForObject(player, object);
    ScriptValue arg;
    arg.SetBool(value ? 1 : 0);
    player->CallEventMethod(object, "onActivity", &arg, 1);
}

// ---- the list ----

CameraList::~CameraList() { Clear(); }

void CameraList::Clear() {
    while (head_ != nullptr) {
        Camera* c = head_;
        // Unlinked before StopCapture, which can raise an event to script; a lookup from there no
        // longer finds this camera. The delete then finds capturing already false and does not
        // give the use back twice.
        head_ = c->next;
        c->StopCapture();
        delete c;
    }
}

Camera* CameraList::FindByScriptObject(const ScriptObject* object) const {
    // Without this test a camera whose object is null would match.
    if (object == nullptr) return nullptr;
    for (Camera* c = head_; c != nullptr; c = c->next)
        if (c->object == object) return c;
    return nullptr;
}

std::string CameraList::ChooseDefault() {
    CaptureDeviceManager* devices = SharedCaptureDevices();
    std::string setting;
    if (player_ != nullptr && player_->settingsStore != nullptr && !player_->destroying) {
        ScriptValue v;
        player_->settingsStore->GetSetting(&v, nullptr, "defaultcamera");
        if (v.Resolved().IsString()) {
            char* text = player_->ValueToString(v.Resolved());
            if (text != nullptr) setting = text;
            if (text != nullptr) FreeMemory(text);
        }
        v.Clear();
    }
    // Indices are tried upward from 0 until one has no device. A stored name accepts only that
    // device; without one, the first whose lower-cased name contains neither "vfw" nor "ati" is
    // taken and its name stored.
    for (int32_t i = 0; i < 9999; ++i) {
        VideoCaptureState* s = devices->AcquireDevice(std::to_string(i).c_str());
        if (s == nullptr || s->source == nullptr) break;
        const std::string& name = s->source->Name();
        if (!setting.empty()) {
            if (name == setting) return s->deviceIndex;
            continue;
        }
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (lower.find("vfw") != std::string::npos || lower.find("ati") != std::string::npos) continue;
        if (player_ != nullptr && player_->settingsStore != nullptr)
            player_->settingsStore->StoreSetting("defaultcamera", name.c_str());
        return s->deviceIndex;
    }
    // Also the answer when the stored camera is not attached. The setting is left alone, so that
    // camera is chosen again once it is back.
    return "0";
}

ScriptObject* CameraList::Get(const char* indexText) {
    if (player_ == nullptr) return nullptr;
    const bool isDefault = indexText == nullptr;
    std::string index;
    if (isDefault) {
        Camera* existing = nullptr;
        for (Camera* c = head_; c != nullptr && existing == nullptr; c = c->next)
            if (c->isDefault) existing = c;
        // An existing default camera keeps its device, so repeated calls do not choose anew.
        index = existing != nullptr ? existing->state->deviceIndex : ChooseDefault();
    } else {
        index = indexText;
    }
    VideoCaptureState* s = SharedCaptureDevices()->AcquireDevice(index.c_str());
    if (s == nullptr) return nullptr;
    // An object is reused only for the same device, the same default flag and code that may access
    // it. Otherwise a new Camera is made on the same shared state, so settings made through one
    // show in the other.
    for (Camera* c = head_; c != nullptr; c = c->next)
        if (c->state == s && c->isDefault == isDefault && player_->MayAccessObject(c->object, 0)) return c->object;
    // The order is fixed by NativeCamera: entry n is answered by its case 100 + n, from
    // nativeModes at 100 to index at 114. A change here must be made there too, and in the count
    // passed below.
    static const char* const kNames[] = {"nativeModes", "keyFrameInterval", "bandwidth", "motionLevel",
                                         "motionTimeOut", "quality", "loopback", "width", "height", "fps",
                                         "activityLevel", "muted", "currentFps", "name", "index"};
    ScriptValue v;
    ScriptObject* o = NewCaptureObject(player_, &v, "Camera", Camera::kNativeKind, kNames, 15, "nativeModes", &NativeCamera);
    if (o == nullptr) return nullptr;
    auto* camera = new Camera(player_, s, isDefault);
    camera->object = o;
    Camera** tail = &head_;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = camera;
    v.Clear();
    return o;
}

void CameraList::Names(ScriptValue* result) {
    CaptureDeviceManager* devices = SharedCaptureDevices();
    devices->OpenDevice(CaptureDeviceManager::kAllDevices);
    result->ReplaceWithNewArray(player_);
    ScriptObject* array = result->GetObjectPointer();
    if (array == nullptr) return;
    for (int32_t i = 0; i < devices->SourceCount(); ++i) {
        CaptureSource* s = devices->SourceAt(i);
        const std::string& index = s->State()->deviceIndex;
        // The parsed number must print back to the same text: "1" passes, while "01" gives 1 and
        // is skipped. Elements can therefore be missing from the array.
        const int32_t n = ParseInteger(index.c_str());
        // Only canonical numbers name an element.
        if (index.empty() || std::to_string(n) != index) continue;
        ScriptValue name;
        s->GetFriendlyName(player_, &name);
        array->SetElement(n, name);
        name.Clear();
    }
}

bool CameraList::ServiceAll() {
    bool any = false;
    // Runs through the whole list even after one camera has shown a frame, since the others need
    // their service too.
    for (Camera* c = head_; c != nullptr; c = c->next)
        if (c->Service()) any = true;
    return any;
}

void CameraList::NotifyPermission() {
    if (player_ == nullptr || player_->settingsStore == nullptr) return;
    for (Camera* c = head_; c != nullptr; c = c->next) player_->settingsStore->SendPrivacyStatus(c->object, "Camera");
}

void CameraList::ChangeDefault() {
    for (Camera* c = head_; c != nullptr; c = c->next) {
        if (!c->isDefault) continue;
        VideoCaptureState* next = SharedCaptureDevices()->AcquireDevice(ChooseDefault().c_str());
        if (next == nullptr || next == c->state) continue;
        VideoCaptureState* old = c->state;
        // Must come before the state changes, so that the use is given back to the old device and
        // not to the new one. The next Service registers with the new state.
        c->StopCapture();
        c->state = next;
        c->frameSpec.settings = &next->settings;
        // Mode and settings move along only if nobody is using the new device, whose own mode
        // would otherwise change under its users.
        if (next->users == 0 && !old->formats.empty()) {
            std::lock_guard<std::recursive_mutex> hold(next->lock);
            next->SetMode(old->width, old->height, old->requestedFps, old->favorArea);
            next->settings = old->settings;
            next->motionLevel = old->motionLevel;
            next->motionTimeOut = old->motionTimeOut;
            next->loopback = old->loopback;
        }
    }
}

bool AttachVideoToCamera(CorePlayer* player, DisplayObject* video, ScriptValue source) {
    CameraList* cameras = player->cameras;
    if (cameras == nullptr || video == nullptr) return false;
    // The video leaves its former camera first, so it shows one camera at most. A source that is
    // no camera therefore just detaches the video and gives false.
    for (Camera* c = cameras->First(); c != nullptr; c = c->next) c->RemoveSink(video);
    Camera* camera = cameras->FindByScriptObject(source.Resolved().GetObjectPointer());
    if (camera == nullptr) return false;
    camera->AddSink(video, nullptr, player->CurrentVersion() >= 8);
    return true;
}

// ---- natives ----

void NativeCamera(NativeCall* call) {
    CorePlayer* player = call->player;
    CameraList* cameras = player->cameras;
    Camera* c = CaptureRecordOfCall<Camera>(call, cameras, [&]() -> ScriptObject* {
        // No argument, null or undefined asks for the default camera; any other value is turned
        // into text and names a device index.
        if (call->argc < 1 || call->args[0].Resolved().IsNullOrUndefined()) return cameras->Get(nullptr);
        char* text = player->ValueToString(call->args[0].Resolved());
        ScriptObject* o = cameras->Get(text != nullptr ? text : "");
        if (text != nullptr) FreeMemory(text);
        return o;
    });
    if (c == nullptr) return;
    const int32_t index = call->methodIndex;
    VideoCaptureState* s = c->state;
    // Held for the whole call, so that a property or setting is not read or written in the middle
    // of another holder's change. SetMode takes it again.
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    auto integer = [&](int32_t i) { return MediaInteger(player, call->args[i]); };
    switch (index) {
        case 0:  // setMode
            if (call->argc < 3) return;
            // The mode belongs to the device, so it changes for every camera that shares this
            // state. A missing fourth argument favours size over rate.
            s->SetMode(integer(0), integer(1), MediaNumber(player, call->args[2]),
                       call->argc < 4 || player->ValueToBoolean(call->args[3]));
            return;
        case 1: {  // setQuality
            if (call->argc < 2) return;
            const int32_t bandwidth = std::max(0, integer(0));
            const int32_t quality = Clamp(integer(1), 0, 100);
            // Both values at zero leave the old settings in force; either one alone may be zero.
            if (bandwidth == 0 && quality == 0) return;
            s->settings.bandwidth = bandwidth;
            s->settings.quality = quality;
            return;
        }
        case 2:  // setKeyFrameInterval
            if (call->argc < 1) return;
            s->settings.keyFrameInterval = Clamp(integer(0), 1, 48);
            return;
        case 3: {  // setMotionLevel
            if (call->argc < 1) return;
            s->motionLevel = Clamp(integer(0), 0, 100);
            // The largest integer is no time-out either.
            const int32_t timeOut = CaptureTimeOut(call, 1);
            s->motionTimeOut = timeOut > 0x7FFFFFFE ? 0 : timeOut;
            return;
        }
        case 4:  // setLoopback
            s->loopback = call->argc > 0 && player->ValueToBoolean(call->args[0]);
            return;
        case 5:  // setCursor
            return;
        default:
            break;
    }
    double number = 0;
    switch (index) {
        case 100: return;  // nativeModes: undefined
        case 101: number = s->settings.keyFrameInterval; break;
        case 102: number = s->settings.bandwidth; break;
        case 103: number = s->motionLevel; break;
        case 104: number = s->motionTimeOut; break;
        case 105: number = s->settings.quality; break;
        case 106: call->result.ReplaceWithBool(s->loopback ? 1 : 0); return;
        case 107: number = s->width; break;
        case 108: number = s->height; break;
        // The requested rate as capped by SetMode, whereas case 112 gives the rate measured from
        // delivered frames.
        case 109: number = s->requestedFps; break;
        // This is -1 after a stop, until a frame has been measured.
        case 110: number = c->activityLevel; break;
        case 111: call->result.ReplaceWithBool(c->Refused(false) ? 1 : 0); return;
        case 112: number = c->CurrentFps(); break;
        case 113:
            if (s->source != nullptr) s->source->GetFriendlyName(player, &call->result);
            return;
        case 114: call->result.ReplaceWithString(player, s->deviceIndex.c_str(), player->CurrentVersion()); return;
        default: return;
    }
    call->result.ReplaceWithNumber(number, player);
}

}  // namespace tvx
