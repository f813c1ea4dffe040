// The video decoder of codec 2: H263Decoder behind the VideoDecoder interface.
//
// The codec is made for 320 x 240 at construction and re-made whenever a picture of another size arrives
// (the same picture is then decoded again). A re-make that fails leaves no codec: frames are refused until
// one can be made. The deblocking option comes from the stream character's flags (bits 1..3: 0 follow
// each picture, 1 never, others always).
#pragma once
#include "video/H263Decoder.h"
#include "video/VideoDecoder.h"

namespace tvx {

class H263VideoDecoder : public VideoDecoder {
public:
    H263VideoDecoder();
    ~H263VideoDecoder() override;
    // False when the codec or the converter could not be made.
    bool IsValid() const { return codec_ && converter_; }

    int32_t CodecIdAt(int32_t index) override;
    bool DecodePacket(DisplayObject* instance, const MessageBuffer* message, bool direct) override;
    bool DecodeFrame(DisplayObject* instance, const uint8_t* data, int32_t length) override;
    bool IsKeyFrame(DisplayObject* instance, const uint8_t* data, int32_t length) override;
    bool IsH263Type() override { return true; }

    // One picture: the instance's surface gets the picture's size and, unless pulled directly, the picture.
    bool Decode(DisplayObject* instance, const uint8_t* data, int32_t length, bool direct);

    const H263Decoder* Codec() const { return codec_; }

protected:
    const YuvPlanes* YuvPlanesOf() override;
    const YuvConverter* ConverterOf() override { return converter_; }

private:
    H263Decoder* codec_ = nullptr;
    YuvConverter* converter_ = nullptr;
    YuvPlanes planes_;
    bool hasPicture_ = false;
};

}  // namespace tvx
