// Native class 667: Video, the script object of a placed video: its source, size, smoothing and
// deblocking.
#include <cstring>

#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"
#include "remote/CameraList.h"
#include "remote/NetStream.h"
#include "render/PixelBuffer.h"
#include "script/ClipObject.h"
#include "script/MovieClipNatives.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"
#include "video/ScreenVideoDecoder.h"

namespace tvx {

namespace {

constexpr uint8_t kNativeKindVideo = 0x11;
constexpr int32_t kAccessorBase = 32;
enum Method : int32_t {
    kConstructor = 0,
    kAttachVideo = 1,
    kClear = 2,
    kGetWidth = 32,
    kSetWidth = 33,
    kGetHeight = 34,
    kSetHeight = 35,
    kGetSmoothing = 36,
    kSetSmoothing = 37,
    kGetDeblocking = 38,
    kSetDeblocking = 39,
};
constexpr uint8_t kSmoothing = 0x1;
constexpr uint8_t kDeblockingMask = 0xE;
constexpr int kDeblockingShift = 1;

// The placed video this stands for, or null.
DisplayObject* VideoOfThis(NativeCall* call) {
    DisplayObject* d = call->thisValue.ToDisplayObject();
    if (d == nullptr || d->timeline == nullptr || d->character == nullptr || d->character->kind != kCharVideo)
        return nullptr;
    return d;
}

// The frame the instance shows, when one was decoded.
const PixelBuffer* FrameOf(const DisplayObject* d) {
    const PixelBuffer* frame = d->props->videoFrame;
    return frame != nullptr && frame->width > 0 && frame->height > 0 ? frame : nullptr;
}

// A screen-video picture of the second version becomes a 32-bit buffer drawn again from the decoder's
// blocks, since smoothed drawing needs pixels of its own.
void RedrawSmoothed(DisplayObject* d) {
    PixelBuffer* frame = d->props->videoFrame;
    VideoDecoder* source = d->props->videoSource;
    // Only the screen-video decoder handles the second version.
    if (!frame || !source || source->CodecIdAt(1) != VideoDecoder::kCodecScreen2) return;
    auto* decoder = static_cast<ScreenVideoDecoder*>(source);
    if (decoder->LastCodec() != VideoDecoder::kCodecScreen2) return;
    const int32_t width = decoder->Width(), height = decoder->Height();
    d->ReleaseRenderCache();
    frame->Release();
    frame->Init();
    if (!frame->Create(BitmapFormat::Argb32, width, height, nullptr, true)) return;
    frame->Lock();
    std::memset(frame->bits, 0, 4);
    decoder->ConvertFrame(frame);
    frame->Unlock();
}

// Video.attachVideo: a NetStream's pictures (a camera's come through the same interface); anything that
// is not an object lets the current source go and clears the picture.
void AttachVideo(NativeCall* call, DisplayObject* d) {
    if (call->argc < 1) return;
    Timeline* clip = d->timeline;
    if (call->args[0].IsObject()) {
        ScriptObject* object = call->args[0].GetObjectPointer();
        MediaSource* source = NetStream::OfObject(object);
        if (source == nullptr || source == clip->videoSource) return;
        if (clip->videoSource) clip->videoSource->RemoveSink(clip);
        clip->videoSource = source;
        source->AddSink(clip, &clip->videoSource, call->player->CurrentVersion() >= 8);
        return;
    }
    if (clip->videoSource) clip->videoSource->RemoveSink(clip);
    clip->videoSource = nullptr;
    if (PixelBuffer* frame = d->props->videoFrame) {
        frame->blank = 1;
        d->ReleaseRenderCache();
        d->Invalidate();
    }
}

}  // namespace

void NativeVideo(NativeCall* call) {
    DisplayObject* d = VideoOfThis(call);
    if (d == nullptr) return;
    ScriptObject* self = d->timeline->GetRootObject();
    if (self == nullptr) return;
    CorePlayer* player = call->player;
    if (call->methodIndex == kConstructor) {
        if (!call->construct) return;
        self->nativeKind = kNativeKindVideo;
        AddNativeAccessors(self, "width\0height\0smoothing\0deblocking\0", NativeVideo, kAccessorBase);
        return;
    }
    if (self->nativeKind != kNativeKindVideo) return;
    uint8_t& settings = d->character->type.video.flags;
    switch (call->methodIndex) {
        case kAttachVideo:
            // A camera (the Video leaves any camera it showed, whatever the argument); it takes the place
            // of a stream the Video showed.
            if (AttachVideoToCamera(player, d, call->argc > 0 ? call->args[0] : ScriptValue())) {
                Timeline* clip = d->timeline;
                if (clip->videoSource) clip->videoSource->RemoveSink(clip);
                clip->videoSource = nullptr;
                return;
            }
            AttachVideo(call, d);
            return;
        case kClear:
            if (d->props->videoFrame == nullptr) return;
            // No frame is shown until a new one is decoded.
            d->props->videoFrame->blank = 1;
            d->ReleaseRenderCache();
            d->Invalidate();
            return;
        case kGetWidth:
        case kGetHeight:
            if (const PixelBuffer* frame = FrameOf(d))
                call->result.ReplaceWithNumber(call->methodIndex == kGetWidth ? frame->width : frame->height, player);
            return;
        case kGetSmoothing:
            call->result.ReplaceWithBool((settings & kSmoothing) != 0);
            return;
        case kSetSmoothing:
            if (call->argc < 1) return;
            if (player->ValueToBoolean(call->args[0])) {
                RedrawSmoothed(d);
                settings |= kSmoothing;
            } else {
                settings &= static_cast<uint8_t>(~kSmoothing);
            }
            // The fill is made again with the new sampling.
            d->ReleaseRenderCache();
            d->Invalidate();
            return;
        case kGetDeblocking:
            call->result.ReplaceWithNumber((settings & kDeblockingMask) >> kDeblockingShift, player);
            return;
        case kSetDeblocking: {
            if (call->argc < 1) return;
            double n = ScriptValue::ToNumber(call->args[0], 0, player);
            // NaN counts as 0; the rest is clamped before it is truncated.
            int32_t level = !(n > 0) ? 0 : n >= 7 ? 7 : static_cast<int32_t>(n);
            settings = static_cast<uint8_t>((settings & ~kDeblockingMask) | (level << kDeblockingShift));
            return;
        }
        default:
            // The width and height setters do nothing.
            return;
    }
}

}  // namespace tvx
