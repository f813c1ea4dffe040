// Encoders of camera pictures for publishing, and the camera's description of one picture.
#pragma once
#include <cstdint>

namespace tvx {

class MessageBuffer;

// The camera's settings as the encoder reads them.
struct CameraEncodingSettings {
    int32_t keyFrameInterval = 15;
    int32_t bandwidth = 16384;  // bytes per second; 0: the quality alone decides
    int32_t quality = 0;        // 0..100; 0: the bandwidth decides
};

// One picture from the camera: 24-bit pixels, rows bottom-up.
struct CameraFrameSpec {
    const CameraEncodingSettings* settings = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    float framesPerSecond = 15.0f;
    const uint8_t* pixels = nullptr;
};

class VideoEncoder {
public:
    VideoEncoder() = default;
    virtual ~VideoEncoder() = default;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    virtual int32_t CodecId() { return 0; }
    // A video message of the picture (the caller owns it), or null when nothing is sent for it. similarity
    // receives 0..100 (100: an unchanged picture).
    virtual MessageBuffer* Encode(const CameraFrameSpec& /*frame*/, int32_t* similarity) {
        *similarity = 0;
        return nullptr;
    }
    virtual bool IsReady() { return true; }

    int32_t count = 1;
};

}  // namespace tvx
