/*
 * Gives video codecs their shared base: defaults that refuse every operation, pixel reads that go
 * through a codec's converter, and the steps that wrap a decode into a display object's surface. A
 * codec overrides what it supports; one that supplies planes and a converter gets the span, pixel
 * and frame reads from here. BeginSurfaceDecode and EndSurfaceDecode form a pair around the
 * decoding, with the surface lock held between them. The factory functions choose a decoder by
 * codec id, and PrepareVideoSurface decides whether a frame gets its own 32-bit pixels or is read
 * from the decoder.
 */
#include "video/VideoDecoder.h"

#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "remote/MessageBuffer.h"

namespace tvx {

namespace {

// Bit of the video character's flags; when set, PrepareVideoSurface creates a pixel surface
// instead of an external one.
constexpr uint8_t kStreamSmoothing = 0x1;

// A transform that maps pixel rows to pixel rows: no rotation or skew term.
bool IsAxisAligned(const TransformMatrix& m) {
    // The matrix stores its terms either as floats or as fixed-point numbers, so the test has to
    // read the form in use. It is exact: the smallest skew counts as not aligned.
    if (m.IsFloat()) return m.b.real == 0.0f && m.c.real == 0.0f;
    return m.b.fixed == 0 && m.c.fixed == 0;
}

}  // namespace

// With -1 for every index, the base class claims no codec.
int32_t VideoDecoder::CodecIdAt(int32_t) { return -1; }

bool VideoDecoder::DecodePacket(DisplayObject*, const MessageBuffer*, bool) { return false; }

bool VideoDecoder::DecodeFrame(DisplayObject*, const uint8_t*, int32_t) { return false; }

bool VideoDecoder::IsKeyFrame(DisplayObject*, const uint8_t*, int32_t) { return false; }

bool VideoDecoder::IsH263Type() { return false; }

const YuvPlanes* VideoDecoder::YuvPlanesOf() { return nullptr; }

// Null here makes the reads below return false, so a codec without planes need not override each
// of them.
const YuvConverter* VideoDecoder::ConverterOf() { return nullptr; }

bool VideoDecoder::ConvertFrame(PixelBuffer* buffer) {
    const YuvConverter* converter = ConverterOf();
    if (!converter || !buffer) return false;
    VideoImageDescriptor target;
    target.kind = VideoImageDescriptor::kRgb32;
    target.width = buffer->width;
    target.height = buffer->height;
    target.rowBytes = buffer->rowBytes;
    target.bits = buffer->bits;
    // A buffer without pixels is left alone but still counts as converted; false is kept for a
    // missing converter or buffer.
    if (target.bits) converter->ConvertFrame(YuvPlanesOf(), &target);
    return true;
}

bool VideoDecoder::GetSpan32(int32_t x, int32_t y, int32_t count, uint32_t* out) {
    const YuvConverter* converter = ConverterOf();
    if (!converter) return false;
    converter->GetSpan32(YuvPlanesOf(), x, y, count, out);
    return true;
}

bool VideoDecoder::GetPixel32(int32_t x, int32_t y, uint32_t* out) {
    const YuvConverter* converter = ConverterOf();
    if (!converter) return false;
    converter->GetPixel32(YuvPlanesOf(), x, y, out);
    return true;
}

bool VideoDecoder::GetSpan16(int32_t x, int32_t y, int32_t count, uint16_t* out, int32_t format) {
    const YuvConverter* converter = ConverterOf();
    if (!converter) return false;
    // The flag is turned into the converter's own format number: 4 for zero and 5 for anything
    // else. GetPixel16 must use the same mapping so that single pixels match spans.
    converter->GetSpan16(YuvPlanesOf(), x, y, count, out, format ? 5 : 4);
    return true;
}

bool VideoDecoder::GetPixel16(int32_t x, int32_t y, uint16_t* out, int32_t format) {
    const YuvConverter* converter = ConverterOf();
    if (!converter) return false;
    converter->GetPixel16(YuvPlanesOf(), x, y, out, format ? 5 : 4);
    return true;
}

bool VideoDecoder::MessagePayload(const MessageBuffer* message, int32_t headerBytes, const uint8_t** data,
                                  int32_t* length) {
    // The length is checked against the header before subtracting, so the result cannot be
    // negative; a message of just the header gives a length of 0. On failure the outputs stay
    // untouched. The returned pointer leads into the message, which must outlive its use.
    if (!message || !message->Data() || message->Length() > message->Capacity() ||
        message->Length() < uint32_t(headerBytes))
        return false;
    *data = message->Data() + headerBytes;
    *length = int32_t(message->Length()) - headerBytes;
    return true;
}

void VideoDecoder::BeginSurfaceDecode(DisplayObject* instance, int32_t width, int32_t height, bool direct,
                                      bool force32, SurfaceTarget* target) {
    *target = SurfaceTarget();
    if (!instance) return;
    PrepareVideoSurface(instance, width, height, direct, force32);
    PixelBuffer* surface = instance->props->videoFrame;
    if (!surface) return;
    target->surface = surface;
    if (surface->format == BitmapFormat::External) {
        // An external surface holds a reference to its decoder. It is taken only when the source
        // changes; taking it on each frame would pile up references.
        if (surface->externalSource != this) {
            if (surface->externalSource) surface->externalSource->DropReference();
            surface->externalSource = this;
            AddReference();
        }
        return;
    }
    // The target then has a surface but no descriptor bits and no lock.
    if (!surface->bits) return;
    // The lock stays held after this returns, and EndSurfaceDecode releases it.
    surface->Lock();
    target->locked = true;
    target->descriptor.kind = VideoImageDescriptor::kRgb32;
    target->descriptor.width = surface->width;
    target->descriptor.height = surface->height;
    target->descriptor.bottomUp = 0;
    target->descriptor.rowBytes = surface->rowBytes;
    target->descriptor.bits = surface->bits;
}

bool VideoDecoder::EndSurfaceDecode(SurfaceTarget* target, bool ok) {
    // Unlocking comes before the result is looked at, so a failed decode does not leave the
    // surface locked. Clearing the flag keeps a second call from unlocking twice.
    if (target->locked) target->surface->Unlock();
    target->locked = false;
    if (!ok) return false;
    ++framesDecoded;
    // Cached spans belong to the previous picture; a failed decode returns earlier and keeps them.
    ResetSpanCache();
    return true;
}

VideoDecoder* CreateStreamVideoDecoder(int32_t codecId) {
    // Only the low eight bits of the id count, as a signed value, so 258 selects the same decoder
    // as 2.
    switch (int8_t(codecId)) {
        case VideoDecoder::kCodecH263: return CreateH263VideoDecoder();
        case VideoDecoder::kCodecScreen:
        case VideoDecoder::kCodecScreen2: return CreateScreenVideoDecoder();
        case VideoDecoder::kCodecVp6:
        case VideoDecoder::kCodecVp6Alpha: return CreateVp6VideoDecoder(int8_t(codecId));
        default: return nullptr;
    }
}

void CreateVideoDecoder(DisplayObject* instance) {
    // Only instances of a video character carry the codec field read next.
    if (!instance || !instance->character || instance->character->kind != kCharVideo) return;
    const int32_t codec = instance->character->type.video.codec;
    VideoDecoder* decoder = nullptr;
    switch (codec) {
        case VideoDecoder::kCodecH263: decoder = CreateH263VideoDecoder(); break;
        case VideoDecoder::kCodecScreen: decoder = CreateScreenVideoDecoder(); break;
        case VideoDecoder::kCodecVp6:
        case VideoDecoder::kCodecVp6Alpha: decoder = CreateVp6VideoDecoder(codec); break;
        default: return;
    }
    instance->SetVideoSource(decoder);
}

void PrepareVideoSurface(DisplayObject* instance, int32_t width, int32_t height, bool direct, bool force32) {
    if (!instance) return;
    PixelBuffer* surface = instance->props->videoFrame;
    if (!surface) return;
    // A surface of the right size is kept if it has pixels, or if it is external and the caller
    // does not insist on 32-bit pixels. In the usual case of an unchanged size, nothing is
    // allocated per frame.
    if (surface->width == width && surface->height == height &&
        ((surface->format == BitmapFormat::External && !force32) || surface->HasPixels()))
        return;
    instance->ReleaseRenderCache();
    // Saved because the surface is released and initialised anew, while this setting has to carry
    // over to the new one.
    const uint8_t blank = surface->blank;
    surface->Release();
    surface->Init();
    surface->blank = blank;
    const bool smoothing = instance->character && instance->character->kind == kCharVideo &&
                           (instance->character->type.video.flags & kStreamSmoothing) != 0;
    // An external surface needs all four conditions: the caller allows it, rows map to rows, no
    // smoothing is asked for and 32-bit pixels are not forced. Failing one of them, the surface
    // gets its own pixels.
    if (IsAxisAligned(instance->matrix) && direct && !smoothing && !force32) {
        surface->Create(BitmapFormat::External, width, height, nullptr, false);
    } else {
        surface->Create(BitmapFormat::Argb32, width, height, nullptr, true);
    }
    surface->hasAlpha = force32;
}

}  // namespace tvx
