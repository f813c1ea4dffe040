/*
 * Derives block sizes, rates and durations from a sound's format byte, and converts counts of
 * decoded MP3 frames to the format's rate. Set decides by the stored format, so a call without
 * reset depends on an earlier one having filled it. Mp3BlockCount carries its totals from call to
 * call, so blocks must be passed in stream order.
 */
#include "sound/SoundDescription.h"

namespace tvx {

void SoundDescription::Set(uint32_t formatByte, int32_t payloadLength, bool reset) {
    if (reset) {
        format = formatByte & 0xFF;
        sampleCount = 0;
        data = nullptr;
        dataLength = 0;
        seekSamples = 0;
    }
    const uint32_t codec = SoundCodecOf(format);
    const int shift = SoundRateShift(format);
    const int32_t length = payloadLength;
    switch (codec) {
        case kCodecRawNative:
        case kCodecRawLittle:
            // A trailing partial frame is dropped. With no payload the block is 1024 samples at 44
            // kHz scaled down, so 256 frames at 11025 Hz.
            sampleCount = length > 0 ? static_cast<uint32_t>(length / SoundBytesPerFrame(format))
                                     : static_cast<uint32_t>(1024 >> shift);
            break;
        case kCodecAdpcm:
            sampleCount = static_cast<uint32_t>(2048 >> shift);
            break;
        case kCodecMp3:
            sampleCount = 1152;
            break;
        case kCodecSpeech16k:
        case kCodecSpeech8k:
        case kCodecSpeech:
            if (length > 0) {
                // Whole 64-byte units count, 256 samples each: 200 bytes give 768.
                sampleCount = static_cast<uint32_t>((length / 64) * 256);
            } else if (codec == kCodecSpeech16k) {
                sampleCount = 768;
            } else if (codec == kCodecSpeech8k) {
                sampleCount = 256;
            } else {
                const int rate = SoundSampleRate(format);
                uint32_t n = 256;
                if (rate > 11000) n *= 2;
                if (rate > 20000) n *= 2;
                if (rate > 40000) n *= 2;
                sampleCount = n;
            }
            break;
        default:
            sampleCount = 1024;
            break;
    }
}

int32_t SoundDescription::SampleRate() const {
    const uint32_t codec = SoundCodecOf(format);
    if (codec == kCodecSpeech8k) return 8000;
    if (codec == kCodecSpeech16k) return 16000;
    return SoundSampleRate(format);
}

int32_t SoundDescription::DurationMs() const {
    // Widened first, since the product can pass 32 bits; 1152 frames at 44100 Hz give 26 ms.
    return static_cast<int32_t>(static_cast<int64_t>(sampleCount) * 1000 / SampleRate());
}

uint32_t Mp3FramesAtFormatRate(uint64_t frames, int32_t rate, uint32_t format) {
    // Scaling the decoded rate by the format's shift allows comparison with 44100: 24000 Hz in a
    // 22050 Hz format becomes 48000, and 1152 frames make 1058.
    const int64_t from = int64_t{rate} << SoundRateShift(format);
    if (rate <= 0 || from == 44100) return static_cast<uint32_t>(frames);
    return static_cast<uint32_t>((frames * 44100 + static_cast<uint64_t>(from) / 2) /
                                 static_cast<uint64_t>(from));
}

uint32_t Mp3BlockCount::Next(uint32_t frames, int32_t rate, uint32_t format) {
    const int64_t from = int64_t{rate} << SoundRateShift(format);
    if (rate <= 0 || from == 44100) return frames;
    if (from != from_) {
        from_ = from;
        Reset();
    }
    decoded_ += frames;
    // Rounding the running total keeps errors from adding up: at that ratio successive blocks of
    // 1152 give 1058, 1059, 1058.
    const uint64_t total = (decoded_ * 44100 + static_cast<uint64_t>(from) / 2) / static_cast<uint64_t>(from);
    const auto count = static_cast<uint32_t>(total - given_);
    given_ = total;
    return count;
}

}  // namespace tvx
