/*
 * Turns H.263 pictures into planes and, where the surface offers a descriptor, into converted
 * pixels. DecodePacket and DecodeFrame both end in Decode, which reads the size from the header,
 * opens the surface, runs the codec, publishes the planes and closes the surface. The planes point
 * into the codec's own pictures, so they are valid only while that codec exists, and hasPicture_
 * guards them.
 */
#include "video/H263VideoDecoder.h"

#include <new>

#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "remote/MessageBuffer.h"
#include "video/CodecAlloc.h"

namespace tvx {

H263VideoDecoder::H263VideoDecoder() {
    codec_ = H263Decoder::Create(320, 240);
    converter_ = YuvConverter::Create();
}

H263VideoDecoder::~H263VideoDecoder() {
    H263Decoder::Destroy(codec_);
    YuvConverter::Destroy(converter_);
}

int32_t H263VideoDecoder::CodecIdAt(int32_t index) { return index == 0 ? kCodecH263 : -1; }

const YuvPlanes* H263VideoDecoder::YuvPlanesOf() { return hasPicture_ ? &planes_ : nullptr; }

bool H263VideoDecoder::Decode(DisplayObject* instance, const uint8_t* data, int32_t length, bool direct) {
    if (!converter_ || !data || length < 0) return false;
    H263DecoderOptions options;
    bool haveOptions = false;
    if (instance && instance->character && instance->character->kind == kCharVideo) {
        // Flags 0x0A give 5 here, which becomes option 2, as does every value above 1.
        const int level = (instance->character->type.video.flags >> 1) & 7;
        options.deblocking = level == 0 ? 0 : (level == 1 ? 1 : 2);
        haveOptions = true;
    }
    int type = 0, width = 0, height = 0;
    if (H263Decoder::ReadHeader(data, static_cast<size_t>(length), &type, &width, &height) != 0) return false;
    SurfaceTarget target;
    BeginSurfaceDecode(instance, width, height, direct, false, &target);
    // Starting from kSizeChanged sends a missing codec down the same path as a codec of the wrong
    // size.
    int status = H263Decoder::kSizeChanged;
    if (codec_) {
        if (haveOptions) codec_->SetOptions(&options);
        status = codec_->Decode(data, static_cast<size_t>(length));
    }
    if (status == H263Decoder::kSizeChanged) {
        // The shown planes belong to the codec that goes.
        hasPicture_ = false;
        H263Decoder::Destroy(codec_);
        codec_ = H263Decoder::Create(width, height);
        // Stands as the result when no codec can be made, so the surface is still closed, with a
        // failure.
        status = H263Decoder::kBadStream;
        if (codec_) {
            if (haveOptions) codec_->SetOptions(&options);
            status = codec_->Decode(data, static_cast<size_t>(length));
        }
    }
    const bool ok = status == 0;
    if (ok) {
        planes_.y = codec_->DisplayPlane(0);
        planes_.u = codec_->DisplayPlane(1);
        planes_.v = codec_->DisplayPlane(2);
        planes_.alpha = nullptr;
        planes_.yStride = static_cast<int32_t>(codec_->YStride());
        planes_.uvStride = static_cast<int32_t>(codec_->ChromaStride());
        planes_.alphaStride = 0;
        planes_.width = codec_->Width();
        planes_.height = codec_->Height();
        planes_.eightBit = 0;
        hasPicture_ = true;
        if (target.Descriptor()) converter_->ConvertFrame(&planes_, target.Descriptor());
    }
    // Once BeginSurfaceDecode has run, success and failure both leave through here.
    return EndSurfaceDecode(&target, ok);
}

bool H263VideoDecoder::DecodePacket(DisplayObject* instance, const MessageBuffer* message, bool direct) {
    if (!message || message->Length() < 1 || !message->Data()) return false;
    // The first byte is a header and not picture data: 0x12 passes with its upper half 1, while
    // 0x02 is refused.
    if ((message->Data()[0] >> 4) == 0) return false;
    return Decode(instance, message->Data() + 1, static_cast<int32_t>(message->Length() - 1), direct);
}

bool H263VideoDecoder::DecodeFrame(DisplayObject* instance, const uint8_t* data, int32_t length) {
    return Decode(instance, data, length, true);
}

bool H263VideoDecoder::IsKeyFrame(DisplayObject*, const uint8_t* data, int32_t length) {
    int type = -1;
    if (!data || length < 0) return false;
    // Only the header is read, so asking does not disturb the codec's state.
    return H263Decoder::ReadHeader(data, static_cast<size_t>(length), &type, nullptr, nullptr) == 0 && type == 0;
}

VideoDecoder* CreateH263VideoDecoder() {
    void* memory = CodecAlloc(sizeof(H263VideoDecoder));
    if (!memory) return nullptr;
    auto* decoder = new (memory) H263VideoDecoder();
    // The constructor cannot report failure; a codec or converter that could not be made shows
    // only as a null pointer.
    if (!decoder->IsValid()) {
        decoder->DropReference();
        return nullptr;
    }
    return decoder;
}

}  // namespace tvx
