/*
 * Turns VP6 packets and frames into pictures on a display object's surface, with one decoder for
 * colour and a second for alpha, both made on first need and kept for later frames. Stream packets
 * bring crops and take the display size from key frames, while frames of a video character take it
 * from the character's bounds; both paths meet in the five-argument DecodeFrame. There the alpha
 * frame is decoded first, and the surface is begun only after the size checks have passed.
 */
#include "video/Vp6VideoDecoder.h"

#include <new>

#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "remote/MessageBuffer.h"
#include "video/CodecAlloc.h"

namespace tvx {

namespace {
// Bits 1 to 3 of the video flags give a level of 0 to 7: flags 0x0B masked are 0x0A, shifted 5.
constexpr uint8_t kDeblockingMask = 0xE;
constexpr int kDeblockingShift = 1;
}  // namespace

VideoDecoder* CreateVp6VideoDecoder(int32_t codecId) {
    void* memory = CodecAlloc(sizeof(Vp6VideoDecoder));
    if (!memory) return nullptr;
    return new (memory) Vp6VideoDecoder(codecId);
}

Vp6VideoDecoder::Vp6VideoDecoder(int32_t codecId) : withAlpha_(codecId == kCodecVp6Alpha) {}

Vp6VideoDecoder::~Vp6VideoDecoder() {
    Vp6Decoder::Destroy(colour_);
    Vp6Decoder::Destroy(alpha_);
}

int32_t Vp6VideoDecoder::CodecIdAt(int32_t index) {
    return index == 0 ? kCodecVp6 : index == 1 ? kCodecVp6Alpha : -1;
}

int Vp6VideoDecoder::DeblockingOf(DisplayObject* instance) const {
    if (!instance || !instance->character || instance->character->kind != kCharVideo) return 0;
    return (instance->character->type.video.flags & kDeblockingMask) >> kDeblockingShift;
}

bool Vp6VideoDecoder::SizeFromKeyFrame(Vp6Decoder* handle, const uint8_t* frame, int32_t length) {
    // Both crops are negative on the character path, where the size from the bounds must stay.
    // Packet crops are 0 to 15: a key frame coded 320 x 240 with crops 0 and 8 gives 320 x 232.
    // The size fields change only after the checks, so a refusal here keeps the old size.
    if (cropX_ < 0 && cropY_ < 0) return true;
    if (length < 1 || (frame[0] & 0x80) != 0) return true;  // only key frames carry a size
    int width = 0, height = 0;
    if (handle->GetFrameSize(frame, static_cast<uint32_t>(length), &width, &height) != 0) return false;
    int32_t w = width - (cropX_ > 0 ? cropX_ : 0), h = height - (cropY_ > 0 ? cropY_ : 0);
    // Crops as large as the picture leave nothing to show.
    if (w <= 0 || h <= 0) return false;
    displayWidth_ = w;
    displayHeight_ = h;
    return true;
}

bool Vp6VideoDecoder::DecodeFrame(DisplayObject* instance, const uint8_t* data, int32_t length, bool alpha,
                                  bool direct) {
    if (!data || length <= 0) return false;
    const uint8_t* colourFrame = data;
    int32_t colourLength = length;
    int deblocking = DeblockingOf(instance);
    if (alpha) {
        if (length < 3) return false;
        // The offset is big-endian and counts from the byte after itself: in a packet of 500
        // bytes, 00 01 2C gives 300 colour bytes from 3 and 197 alpha bytes from 303.
        int32_t n = data[0] << 16 | data[1] << 8 | data[2];
        // The offset must leave the colour frame inside the packet.
        if (n > length - 3) return false;
        colourFrame = data + 3;
        colourLength = n;
        const uint8_t* alphaFrame = data + 3 + n;
        int32_t alphaLength = length - 3 - n;
        if (!alpha_ && !(alpha_ = Vp6Decoder::Create())) return false;
        alpha_->SetPostProcessing(deblocking);
        // Alpha is decoded before colour, so on a key frame the new size must come from the alpha
        // frame first. Beside a colour frame that is no key frame, the alpha frame may not change
        // the size.
        if (colourLength >= 1 && (colourFrame[0] & 0x80) == 0 && !SizeFromKeyFrame(alpha_, alphaFrame, alphaLength))
            return false;
        if (alpha_->Decode(alphaFrame, static_cast<uint32_t>(alphaLength), displayWidth_, displayHeight_) != 0) return false;
    }
    if (!colour_ && !(colour_ = Vp6Decoder::Create())) return false;
    colour_->SetPostProcessing(deblocking);
    if (!SizeFromKeyFrame(colour_, colourFrame, colourLength)) return false;
    // The colour frame may announce a larger picture than the alpha frame has: its alpha would be read
    // past the alpha plane, so the pair is refused.
    if (alpha && (alpha_->Core()->Width() < displayWidth_ || alpha_->Core()->Height() < displayHeight_)) return false;
    SurfaceTarget target;
    // There is no early return from here on: the target goes to EndSurfaceDecode whether or not
    // the colour decode succeeded.
    BeginSurfaceDecode(instance, displayWidth_, displayHeight_, direct, alpha, &target);
    if (alpha) Vp6Decoder::AttachAlpha(colour_, alpha_);
    bool ok = colour_->Decode(colourFrame, static_cast<uint32_t>(colourLength), target.Descriptor(), displayWidth_,
                              displayHeight_) == 0;
    return EndSurfaceDecode(&target, ok);
}

bool Vp6VideoDecoder::DecodePacket(DisplayObject* instance, const MessageBuffer* message, bool direct) {
    // The frame-type and codec byte, then the crops; the frame follows.
    const uint8_t* frame = nullptr;
    int32_t length = 0;
    if (!MessagePayload(message, 2, &frame, &length)) return false;
    const uint8_t* head = message->Data();
    if ((head[0] >> 4) == 0) return false;
    // Stored before DecodeFrame because SizeFromKeyFrame reads them there; a byte of 0x08 takes 8
    // rows off the height and nothing off the width.
    cropX_ = head[1] >> 4;
    cropY_ = head[1] & 0x0F;
    return DecodeFrame(instance, frame, length, (head[0] & 0x0F) == kCodecVp6Alpha, direct);
}

bool Vp6VideoDecoder::DecodeFrame(DisplayObject* instance, const uint8_t* data, int32_t length) {
    // The constructor's choice counts only when no video character names its codec.
    bool alpha = withAlpha_;
    if (instance && instance->character && instance->character->kind == kCharVideo) {
        const Rect& bounds = instance->character->bounds;
        displayWidth_ = bounds.xmax / 20;
        displayHeight_ = bounds.ymax / 20;
        alpha = instance->character->type.video.codec == kCodecVp6Alpha;
    }
    // Negative crops make SizeFromKeyFrame keep the size set above, whatever the frame announces.
    cropX_ = cropY_ = -1;
    return DecodeFrame(instance, data, length, alpha, true);
}

bool Vp6VideoDecoder::IsKeyFrame(DisplayObject* instance, const uint8_t* data, int32_t length) {
    bool alpha = withAlpha_;
    if (instance && instance->character && instance->character->kind == kCharVideo)
        alpha = instance->character->type.video.codec == kCodecVp6Alpha;
    // With alpha, the colour frame's first byte follows the 3-byte offset, so 3 bytes or fewer
    // cannot answer and give false.
    int32_t at = alpha ? 3 : 0;
    if (!data || length <= at) return false;
    return (data[at] & 0x80) == 0;
}

const YuvPlanes* Vp6VideoDecoder::YuvPlanesOf() { return colour_ ? &colour_->ConversionPlanes() : nullptr; }

const YuvConverter* Vp6VideoDecoder::ConverterOf() {
    // Makes the colour decoder if no frame has done so yet, so a converter can be had before the
    // first picture.
    if (!colour_ && !(colour_ = Vp6Decoder::Create())) return nullptr;
    return colour_->Converter();
}

}  // namespace tvx
