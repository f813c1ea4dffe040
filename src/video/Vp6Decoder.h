// The VP6-style decoder's handle: one per stream of pictures (a second one decodes the alpha
// pictures of codec 5). A refused frame leaves the last good picture in the planes.
#pragma once
#include <cstdint>

#include "video/Vp6DecoderCore.h"
#include "video/YuvConverter.h"

namespace tvx {

class Vp6Decoder {
public:
    // Null when memory ran out or the core could not start.
    static Vp6Decoder* Create();
    static int Destroy(Vp6Decoder* handle);

    // Deblocking setting 1..5 fixes the level at setting - 1; any other value is automatic.
    int SetPostProcessing(int setting);
    // 0 with the coded size, or 5 when the header is refused.
    int GetFrameSize(const uint8_t* data, uint32_t length, int* width, int* height);
    // 0, or 7 when the frame is refused or smaller than width x height, or 6 when it could not be
    // converted into target (which may be null: the picture stays in the planes).
    int Decode(const uint8_t* data, uint32_t length, const VideoImageDescriptor* target, int width, int height);
    int Decode(const uint8_t* data, uint32_t length, int width, int height) {
        return Decode(data, length, nullptr, width, height);
    }
    // The alpha handle's luminance becomes the colour handle's alpha plane.
    static int AttachAlpha(Vp6Decoder* colour, Vp6Decoder* alpha);

    const Vp6OutputPlanes& Planes() const { return planes_; }
    int YStride() const { return yStride_; }
    int UvStride() const { return uvStride_; }
    int AStride() const { return aStride_; }
    int DisplayWidth() const { return displayWidth_; }
    int DisplayHeight() const { return displayHeight_; }
    int ConverterKind() const { return converterKind_; }
    // The last shown picture at the display size for the colour conversion (alpha plane included once
    // attached); null planes before the first picture.
    const YuvPlanes& ConversionPlanes();
    const YuvConverter* Converter() const { return converter_; }
    Vp6DecoderCore* Core() { return core_; }

private:
    Vp6Decoder() = default;
    // Forgets plane pointers of pictures the core has since reallocated.
    void DropStalePlanes();
    Vp6DecoderCore* core_ = nullptr;
    YuvConverter* converter_ = nullptr;
    uint32_t generation_ = 0;
    Vp6Decoder* alphaSource_ = nullptr;
    int alphaWidth_ = 0, alphaHeight_ = 0;
    uint32_t alphaGeneration_ = 0;
    YuvPlanes conversion_;
    int displayWidth_ = 0, displayHeight_ = 0;
    Vp6OutputPlanes planes_;
    int yStride_ = 0, uvStride_ = 0, aStride_ = 0;
    int converterKind_ = 1;
    int deblocking_ = 0;
};

}  // namespace tvx
