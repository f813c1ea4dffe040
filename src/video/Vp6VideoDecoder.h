// The VP6-style wrapper of the video decoder frame: codec 4, and codec 5 whose packets carry an alpha
// frame after the colour frame.
//
// A packet or frame the decoder refuses leaves the last picture in place (the surface is not touched
// after a failed decode). Lengths are checked before anything is read: a stream message shorter than
// its two header bytes, an alpha offset past the packet, and crops that would leave no picture are
// refused.
#pragma once
#include <cstdint>

#include "video/VideoDecoder.h"
#include "video/Vp6Decoder.h"

namespace tvx {

class Vp6VideoDecoder : public VideoDecoder {
public:
    explicit Vp6VideoDecoder(int32_t codecId);
    ~Vp6VideoDecoder() override;

    int32_t CodecIdAt(int32_t index) override;
    bool DecodePacket(DisplayObject* instance, const MessageBuffer* message, bool direct) override;
    bool DecodeFrame(DisplayObject* instance, const uint8_t* data, int32_t length) override;
    bool IsKeyFrame(DisplayObject* instance, const uint8_t* data, int32_t length) override;
    bool IsH263Type() override { return false; }

    // One frame (with alpha: the 24-bit offset, the colour frame, the alpha frame) into the instance's
    // surface, or into the planes only when instance is null.
    bool DecodeFrame(DisplayObject* instance, const uint8_t* data, int32_t length, bool alpha, bool direct);

    int32_t DisplayWidth() const { return displayWidth_; }
    int32_t DisplayHeight() const { return displayHeight_; }
    Vp6Decoder* ColourHandle() { return colour_; }
    Vp6Decoder* AlphaHandle() { return alpha_; }

protected:
    const YuvPlanes* YuvPlanesOf() override;
    const YuvConverter* ConverterOf() override;

private:
    // Display size from a key frame's coded size minus the crops; false when refused.
    bool SizeFromKeyFrame(Vp6Decoder* handle, const uint8_t* frame, int32_t length);
    int DeblockingOf(DisplayObject* instance) const;

    bool withAlpha_;
    Vp6Decoder* colour_ = nullptr;
    Vp6Decoder* alpha_ = nullptr;
    int32_t displayWidth_ = 0, displayHeight_ = 0;
    int32_t cropX_ = -1, cropY_ = -1;
};

}  // namespace tvx
