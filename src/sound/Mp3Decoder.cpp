#include "sound/Mp3Decoder.h"

namespace tvx {

namespace {

// Bit rates in kbit/s by bit-rate index 1..14 (index 0 and 15 are refused before the lookup).
constexpr int16_t kBitRatesMpeg1[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
};
constexpr int16_t kBitRatesMpeg2[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // layers II and III
};
constexpr int32_t kSampleRates[3] = {44100, 48000, 32000};

}  // namespace

int ParseMp3FrameHeader(const uint8_t* bytes, Mp3FrameInfo* info) {
    *info = Mp3FrameInfo();
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return 0;
    int versionBits = (bytes[1] >> 3) & 3;
    int layerBits = (bytes[1] >> 1) & 3;
    int bitRateIndex = bytes[2] >> 4;
    int rateIndex = (bytes[2] >> 2) & 3;
    int padding = (bytes[2] >> 1) & 1;
    int mode = bytes[3] >> 6;
    if (versionBits == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    int version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    int layer = 4 - layerBits;
    int32_t sampleRate = kSampleRates[rateIndex] >> version;  // halved for MPEG-2, quartered for 2.5
    int32_t bitRate = 1000 * (version == 0 ? kBitRatesMpeg1[layer - 1][bitRateIndex]
                                           : kBitRatesMpeg2[layer == 1 ? 0 : 1][bitRateIndex]);
    int32_t lengthBits;
    int32_t samples;
    if (layer == 1) {
        lengthBits = (12 * bitRate / sampleRate + padding) * 32;
        samples = 384;
    } else {
        int32_t c = (layer == 3 && version != 0) ? 72 : 144;
        lengthBits = (c * bitRate / sampleRate + padding) * 8;
        samples = (layer == 3 && version != 0) ? 576 : 1152;
    }
    info->frameLengthBits = lengthBits;
    info->samplesPerFrame = samples;
    info->version = version;
    info->sampleRateIndex = rateIndex;
    info->sampleRate = sampleRate;
    info->channels = mode == 3 ? 1 : 2;
    info->durationMs = static_cast<float>(samples) * 1000.0f / static_cast<float>(sampleRate);
    info->layer = layer;
    info->bitRate = bitRate;
    return 1;
}

}  // namespace tvx
