/*
 * Encodes camera frames into video messages. Encode rebuilds the encoder and its output buffer
 * when the frame size changes, derives a bit budget or a fixed quality from the settings, decides
 * whether a key frame is due, and wraps the result in a message with one leading type byte. The
 * frame counter, the last similarity and the bandwidth meter persist between calls, so frames have
 * to arrive in order. A null result can mean a failure or just a picture that is not sent.
 */
#include "video/H263VideoEncoder.h"

#include <new>

#include "core/MemoryHeap.h"
#include "remote/MessageBuffer.h"
#include "sys/SystemClock.h"

namespace tvx {

H263VideoEncoder::~H263VideoEncoder() {
    H263Encoder::Destroy(encoder_);
    FreeMemory(output_);
}

MessageBuffer* H263VideoEncoder::Encode(const CameraFrameSpec& frame, int32_t* similarity) {
    *similarity = similarity_;
    if (!frame.settings || !frame.pixels || frame.width < 1 || frame.height < 1) return nullptr;
    if (frame.width != width_ || frame.height != height_) {
        H263Encoder::Destroy(encoder_);
        FreeMemory(output_);
        output_ = nullptr;
        outputCapacity_ = 0;
        width_ = frame.width;
        height_ = frame.height;
        encoder_ = H263Encoder::Create(frame.width, frame.height);
        if (encoder_) {
            H263EncoderSettings s;
            H263Encoder::GetSettings(encoder_, &s);
            s.disposableCount = 1;
            s.frameDropping = 0;
            s.minimumQuality = 0;
            s.fastMode = 1;
            s.deblocking = 0;
            s.keyFrameQuantiser = 1;
            H263Encoder::SetSettings(encoder_, &s);
            // Sides are rounded up to whole macroblocks: 100 x 50 counts as 112 x 64, giving 7168
            // x 4 + 1024 = 29696 bytes.
            const uint64_t capacity = static_cast<uint64_t>((frame.width + 15) & ~15) *
                                          static_cast<uint64_t>((frame.height + 15) & ~15) * 4 + 1024;
            output_ = static_cast<uint8_t*>(AllocateMemory(capacity));
            if (output_) outputCapacity_ = static_cast<uint32_t>(capacity);
        }
        frameCounter_ = 0;
        input_.kind = VideoImageDescriptor::kRgb24;
        input_.width = frame.width;
        input_.height = frame.height;
        input_.bottomUp = 1;
        input_.rowBytes = frame.width * 3;
    }
    if (!encoder_ || !output_) {
        *similarity = 0;
        return nullptr;
    }
    // Set on every call, unlike the size fields, because each frame brings its own pixel pointer.
    input_.bits = const_cast<uint8_t*>(frame.pixels);
    // A camera that reports no rate counts as one picture a second.
    const float fps = frame.framesPerSecond > 0 ? frame.framesPerSecond : 1.0f;
    const CameraEncodingSettings& settings = *frame.settings;
    if (settings.bandwidth != lastBandwidth_ || settings.quality != lastQuality_) {
        lastBandwidth_ = settings.bandwidth;
        lastQuality_ = settings.quality;
        // A quality of 1 or more selects constant quality with budget 0; otherwise bandwidth 16384
        // at 15 pictures a second gives a budget of 1092.
        if (settings.quality >= 1) {
            budget_ = 0;
            quality_ = settings.quality;
        } else {
            budget_ = static_cast<int32_t>(settings.bandwidth / fps + 0.5f);
            quality_ = 0;
        }
    }
    const bool key = frameCounter_ == 0;
    const int32_t interval = settings.keyFrameInterval < 1 ? 1 : settings.keyFrameInterval;
    // Interval 3 counts 0, 1, 2, 0, with a key frame at each 0; interval 1 makes every picture a
    // key frame.
    frameCounter_ = (frameCounter_ + 1) % interval;

    uint32_t length = outputCapacity_;
    int measured = 0, type = 0;
    const int status = encoder_->Encode(&input_, key, budget_, quality_, fps, output_, &length, &measured, &type);
    if (status != 0) return nullptr;
    // Length 0 means the encoder produced no picture, so the previous similarity stays in force.
    if (length > 0) similarity_ = measured;
    *similarity = similarity_;
    if (length == 0) return nullptr;

    // With a quality set there is no bit budget to hold the size down, so the bandwidth is kept by
    // withholding pictures.
    if (settings.bandwidth > 0 && settings.quality > 0) {
        double bytesPerSecond = 0;
        meter_.Compute(nullptr, &bytesPerSecond);
        if (bytesPerSecond <= settings.bandwidth) {
            meter_.AddSample(length, fps);
        } else {
            // Above the bandwidth: this picture goes, and the next one must stand alone.
            meter_.AddSample(0, fps);
            frameCounter_ = 0;
            return nullptr;
        }
    } else {
        meter_.Clear();
    }

    void* memory = AllocateMemory(sizeof(MessageBuffer));
    if (!memory) return nullptr;
    auto* message = new (memory) MessageBuffer(length + 1);
    // Together with the 2 below, type 0 gives 0x12, type 2 gives 0x32 and others 0x22.
    const uint8_t frameType = type == 0 ? 0x10 : (type == 2 ? 0x30 : 0x20);
    const uint8_t first = static_cast<uint8_t>(frameType | 2);
    if (!message->Resize(0) || !message->Append(&first, 1) || !message->Append(output_, length)) {
        delete message;
        return nullptr;
    }
    message->SetType(9);
    // The mask keeps 31 bits, so the timestamp wraps to 0 after about 24.8 days.
    message->SetTimestamp(MillisecondClock() & 0x7fffffffu);
    return message;
}

}  // namespace tvx
