// The drawing of an embedded video: the frames from the nearest usable start up to the one the
// instance's ratio selects go through its decoder, then the decoded picture fills the character's
// rectangle as a bitmap.
#include <new>

#include "bitmap/BitmapCacheView.h"
#include "core/MemoryHeap.h"
#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"
#include "render/FillRecord.h"
#include "render/InvertFillMatrix.h"
#include "render/PixelBuffer.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "video/VideoDecoder.h"

namespace tvx {

namespace {

constexpr uint16_t kNoFrame = 0xFFFF;
constexpr uint8_t kStreamSmoothing = 0x1;

bool HasFrameData(const VideoData& v, int32_t i) { return v.frameData[i] != nullptr && v.frameLengths[i] > 0; }

}  // namespace

void DisplayObject::DecodeVideoFrames() {
    // A stream attached to the Video decodes into it as its frames come.
    if (timeline && timeline->videoSource) return;
    const VideoData& v = character->type.video;
    VideoDecoder* decoder = props->videoSource;
    PixelBuffer* frame = props->videoFrame;
    if (!frame || !decoder || v.codec < 2 || v.codec > 5 || v.frameCount == 0 || !v.frameData || !v.frameLengths)
        return;
    int32_t wanted = (v.fixedFrame != kNoFrame ? v.fixedFrame : props->ratio) % v.frameCount;
    // A frame without data shows the nearest earlier one.
    while (wanted >= 0 && !HasFrameData(v, wanted)) --wanted;
    if (wanted < 0) return;
    const int32_t last = props->videoFrameNumber;
    if (wanted == last) return;
    // Go on from the last decoded frame when no key frame lies between it and the wanted one; otherwise
    // start at the nearest key frame at or before the wanted one.
    int32_t start = -1;
    for (int32_t i = wanted; i >= 0; --i) {
        if (last != kNoFrame && last >= i - 1 && last < wanted) {
            for (int32_t j = last + 1; j < v.frameCount; ++j)
                if (HasFrameData(v, j)) {
                    start = j;
                    break;
                }
            break;
        }
        if (HasFrameData(v, i) && decoder->IsKeyFrame(this, v.frameData[i], int32_t(v.frameLengths[i]))) {
            start = i;
            break;
        }
    }
    if (start < 0) return;
    for (int32_t i = start; i <= wanted; ++i)
        if (HasFrameData(v, i)) decoder->DecodeFrame(this, v.frameData[i], int32_t(v.frameLengths[i]));
    // The number lives in the instance, so that instances of one stream decode independently.
    SetVideoFrameNumber(uint16_t(wanted));
    frame->blank = 0;
}

void DisplayObject::BuildVideoGeometry(const RenderState& state, ScanlineRenderer* renderer, bool asMask) {
    PixelBuffer* frame = props->videoFrame;
    if (!frame) return;
    DecodeVideoFrames();
    const bool pulled = frame->format == BitmapFormat::External && frame->externalSource != nullptr;
    if (frame->blank == 1 || frame->width <= 0 || frame->height <= 0 || !(pulled || frame->bits)) return;
    FillRecord* fill = nullptr;
    if (asMask) {
        fill = CreateMaskFill(renderer, &cachedFills);
        if (!fill) return;
    } else {
        if (!renderer) return;
        fill = NewFillOnList(renderer, &cachedFills);
        if (!fill) return;
        fill->SetKind(kFillBitmap);
        auto* b = static_cast<BitmapFillData*>(AllocateMemory(sizeof(BitmapFillData)));
        if (!b) return;
        new (b) BitmapFillData();
        b->type = (character->type.video.flags & kStreamSmoothing) ? 0x41 : 0x43;
        b->pixels = frame;
        b->colorTransform = state.colorTransform;
        TransformMatrix::SetRectToRect(Rect{0, frame->width, 0, frame->height}, character->bounds, &b->bitmapMatrix,
                                       GetPlayer());
        InvertFillMatrix(state.matrix, b->bitmapMatrix, renderer->scale, &b->inverseDeviceMatrix, GetPlayer());
        fill->payload = b;
        fill->transparent = frame->hasAlpha || state.colorTransform.MayReduceAlpha() ? 1 : 0;
        fill->Prepare();
    }
    Point corners[4];
    const Rect& r = character->bounds;
    state.matrix.TransformPoint(Point{r.xmin, r.ymin}, &corners[0]);
    state.matrix.TransformPoint(Point{r.xmax, r.ymin}, &corners[1]);
    state.matrix.TransformPoint(Point{r.xmax, r.ymax}, &corners[2]);
    state.matrix.TransformPoint(Point{r.xmin, r.ymax}, &corners[3]);
    BuildQuadEdges(corners, fill, &cachedEdges);
}

}  // namespace tvx
