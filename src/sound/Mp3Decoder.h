// MPEG audio frame headers. The Layer III decoder joins this file when the sound subsystem is built; the
// header parser is needed earlier, to recognise MP3 data that is loaded as a sound.
#pragma once
#include <cstdint>

namespace tvx {

struct Mp3FrameInfo {
    int32_t frameLengthBits = 0;  // whole frame, header included
    int32_t samplesPerFrame = 0;
    int32_t version = 0;          // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int32_t sampleRateIndex = 0;  // 0..2
    int32_t sampleRate = 0;       // Hz
    int32_t channels = 0;         // 1 for single channel, else 2
    float durationMs = 0;
    int32_t layer = 0;    // 1..3
    int32_t bitRate = 0;  // bits per second
};

// 1 when the 4 bytes are a valid MPEG audio frame header (any layer), 0 otherwise. The record is cleared
// first and filled only for a valid header.
int ParseMp3FrameHeader(const uint8_t* bytes, Mp3FrameInfo* info);

}  // namespace tvx
