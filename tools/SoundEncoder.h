// Sound data for built movies: an ADPCM encoder and the bodies of the sound tags.
#pragma once
#include <cstdint>
#include <vector>

#include "TagWriter.h"

namespace tvx::builder {

// Encodes interleaved 16-bit samples (channels 1 or 2) as an ADPCM stream with codes of codeSize bits
// (2..5), blocks of 4096 frames. When decoded is given it receives exactly what a decoder must output.
std::vector<uint8_t> EncodeAdpcm(const std::vector<int16_t>& samples, int channels, int codeSize,
                                 std::vector<int16_t>* decoded = nullptr);

// DefineSound body: id, format byte, frame count, the seek field for MP3 only, then the data.
TagWriter DefineSoundBody(uint16_t id, uint8_t format, uint32_t frames, const std::vector<uint8_t>& data,
                          uint16_t seekSamples = 0);

// The sound-info record of StartSound and button sounds; the flags follow from what is set.
struct SoundInfoDesc {
    bool noMultiple = false, stop = false;
    int64_t inPoint = -1, outPoint = -1;  // -1: absent
    int32_t loops = -1;                   // -1: absent
    struct Point {
        uint32_t position;
        uint16_t left, right;
    };
    std::vector<Point> envelope;  // empty: absent
};
TagWriter StartSoundBody(uint16_t id, const SoundInfoDesc& info = {});

}  // namespace tvx::builder
