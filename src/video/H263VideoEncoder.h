// The camera's H.263-style encoder: key frames at the camera's interval, a byte budget per picture from
// its bandwidth (or its quality), a meter that drops pictures while the stream runs above the bandwidth,
// and each picture wrapped into a video message (first byte: 0x12 key, 0x22 inter, 0x32 disposable).
#pragma once
#include <cstdint>

#include "remote/RateMeter.h"
#include "video/H263Encoder.h"
#include "video/VideoEncoder.h"

namespace tvx {

class H263VideoEncoder : public VideoEncoder {
public:
    H263VideoEncoder() = default;
    ~H263VideoEncoder() override;

    int32_t CodecId() override { return 2; }
    MessageBuffer* Encode(const CameraFrameSpec& frame, int32_t* similarity) override;

    const H263Encoder* Codec() const { return encoder_; }

private:
    int32_t width_ = -1;
    int32_t height_ = -1;
    H263Encoder* encoder_ = nullptr;
    VideoImageDescriptor input_;
    uint8_t* output_ = nullptr;
    uint32_t outputCapacity_ = 0;
    int32_t frameCounter_ = 0;
    int32_t lastBandwidth_ = -1;
    int32_t lastQuality_ = -1;
    int32_t budget_ = 0;
    int32_t quality_ = 0;
    int32_t similarity_ = 0;
    RateMeter meter_;
};

}  // namespace tvx
