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

// ---- stream sound ----

// Stream head body (tags 18 and 45): the playback format, the stream's format, samples per movie frame,
// and the latency seek for MP3 streams only.
TagWriter SoundStreamHeadBody(uint8_t streamFormat, uint16_t samplesPerFrame, uint16_t latencySeek = 0,
                              uint8_t playbackFormat = 0x0F);
// Blocks of 16-bit little-endian samples, samplesPerFrame frames each (the last one may be short).
std::vector<TagWriter> PcmStreamBlocks(const std::vector<int16_t>& samples, int channels, int samplesPerFrame);
// Blocks that each hold one movie frame's samples as a complete ADPCM stream. decoded receives what a
// decoder must output for all of them in order.
std::vector<TagWriter> AdpcmStreamBlocks(const std::vector<int16_t>& samples, int channels, int codeSize,
                                         int samplesPerFrame, std::vector<int16_t>* decoded = nullptr);
// The MPEG audio Layer III frames of a stream in order, from its first frame header; bytes that are no
// frame are dropped. samplesPerFrame receives 1152 (MPEG-1) or 576.
std::vector<std::vector<uint8_t>> SplitMp3Frames(const std::vector<uint8_t>& mp3, int* samplesPerFrame = nullptr);
// An MP3 stream block: the block's sample count, its seek samples, then the frames.
TagWriter Mp3StreamBlockBody(uint16_t sampleCount, int16_t seekSamples, const std::vector<uint8_t>& frames);
// One block per MP3 frame, each counting samplesPerFrame samples; the first block carries firstSeek.
std::vector<TagWriter> Mp3StreamBlocks(const std::vector<uint8_t>& mp3, int16_t firstSeek, int* samplesPerFrame);

}  // namespace tvx::builder
