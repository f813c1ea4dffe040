/*
 * Encodes 16-bit samples as ADPCM, cuts PCM, ADPCM and MP3 data into stream blocks, and lays out
 * sound tag bodies. EncodeAdpcm keeps a predictor and step index per channel and updates them as a
 * decoder would, so both sides stay in step. AdpcmStreamBlocks runs that encoder afresh for each
 * block. MP3 data is not encoded here: SplitMp3Frames finds whole frames by their headers and
 * Mp3StreamBlocks wraps each one.
 */
#include "SoundEncoder.h"

#include <cstdlib>

namespace tvx::builder {

namespace {

// The step table of IMA ADPCM.
const int kSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
                        25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
                        88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
                        307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
                        1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
                        3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
                        12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Small magnitudes shrink the step, large ones grow it. codeSize must be 2 to 5 and magnitude must
// come without its sign bit, since each table has exactly 1 << (codeSize - 1) entries.
int IndexAdjust(int codeSize, int magnitude) {
    static const int k2[] = {-1, 2}, k3[] = {-1, -1, 2, 4}, k4[] = {-1, -1, -1, -1, 2, 4, 6, 8},
                     k5[] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
    static const int* tables[] = {k2, k3, k4, k5};
    return tables[codeSize - 2][magnitude];
}

// predictor is the last decoded value, not the last input, so the error of one code is corrected
// by the next. index selects a kSteps entry and stays within 0 to 88.
struct Channel {
    int predictor = 0;
    int index = 0;
};

// Picks the magnitude bits greedily against the target, then applies exactly the decoder's update.
int EncodeOne(Channel& ch, int target, int codeSize) {
    int sign = 1 << (codeSize - 1);
    int step = kSteps[ch.index];
    int delta = target - ch.predictor;
    int code = 0;
    if (delta < 0) {
        code = sign;
        delta = -delta;
    }
    // Each bit is worth half the one before. With codeSize 4, index 0 (step 7), predictor 0 and
    // target 10, bit 4 takes 7, bit 2 takes 3 and bit 1 nothing: the code is 6, the predictor
    // becomes 10 and the index rises by 6.
    int diff = 0;
    for (int bit = sign >> 1; bit; bit >>= 1) {
        if (delta >= step) {
            code |= bit;
            delta -= step;
            diff += step;
        }
        step >>= 1;
    }
    // The remaining fraction of the step is added whatever the bits are, because an IMA decoder
    // adds it too; without it the predictors would drift apart.
    diff += step;
    int p = (code & sign) ? ch.predictor - diff : ch.predictor + diff;
    ch.predictor = p > 32767 ? 32767 : p < -32768 ? -32768 : p;
    int index = ch.index + IndexAdjust(codeSize, code & (sign - 1));
    ch.index = index < 0 ? 0 : index > 88 ? 88 : index;
    return code;
}

// A first step index suited to the start of a block: the smallest step at least a quarter of the
// distance to the next sample.
int StartIndex(int first, int second) {
    int distance = std::abs(second - first) / 4;
    // The search stops at 63 because the block header stores the index in 6 bits, though kSteps
    // runs to 88. Samples 0 and 1000 give distance 250 and index 37 (step 253).
    int index = 0;
    while (index < 63 && kSteps[index] < distance) ++index;
    return index;
}

}  // namespace

std::vector<uint8_t> EncodeAdpcm(const std::vector<int16_t>& samples, int channels, int codeSize,
                                 std::vector<int16_t>* decoded) {
    std::vector<uint8_t> out;
    BitWriter bits(out);
    bits.WriteUBits(static_cast<uint32_t>(codeSize - 2), 2);
    // Only whole frames are encoded; a trailing partial frame is dropped.
    size_t frames = samples.size() / static_cast<size_t>(channels);
    Channel state[2];
    if (decoded) decoded->clear();
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            int target = samples[f * channels + c];
            // A block opens with the raw sample and a new step index for each channel, so its
            // first frame is exact and no error carries over from the block before.
            if (f % 4096 == 0) {
                int next = f + 1 < frames ? samples[(f + 1) * channels + c] : target;
                state[c].predictor = target;
                state[c].index = StartIndex(target, next);
                bits.WriteSBits(target, 16);
                bits.WriteUBits(static_cast<uint32_t>(state[c].index), 6);
            } else {
                bits.WriteUBits(static_cast<uint32_t>(EncodeOne(state[c], target, codeSize)), codeSize);
            }
            if (decoded) decoded->push_back(static_cast<int16_t>(state[c].predictor));
        }
    }
    // Pads the last byte now: the destructor of bits runs only after the return value has been
    // formed.
    bits.Flush();
    return out;
}

TagWriter DefineSoundBody(uint16_t id, uint8_t format, uint32_t frames, const std::vector<uint8_t>& data,
                          uint16_t seekSamples) {
    TagWriter w;
    w.U16(id).U8(format).U32(frames);
    // The high nibble of the format byte is the codec, and 2 is MP3; for other codecs seekSamples
    // is ignored.
    if ((format & 0xF0) == 0x20) w.U16(seekSamples);
    w.Bytes(data);
    return w;
}

TagWriter StartSoundBody(uint16_t id, const SoundInfoDesc& info) {
    TagWriter w;
    w.U16(id);
    // Each flag uses the same test as its field below, so the two must change together. Zero
    // counts as present: inPoint 0 with loops 3 gives flags 5 and writes both fields.
    uint32_t flags = (info.inPoint >= 0 ? 1 : 0) | (info.outPoint >= 0 ? 2 : 0) | (info.loops >= 0 ? 4 : 0) |
                     (!info.envelope.empty() ? 8 : 0) | (info.noMultiple ? 0x10 : 0) | (info.stop ? 0x20 : 0);
    w.U8(flags);
    if (info.inPoint >= 0) w.U32(static_cast<uint32_t>(info.inPoint));
    if (info.outPoint >= 0) w.U32(static_cast<uint32_t>(info.outPoint));
    if (info.loops >= 0) w.U16(static_cast<uint32_t>(info.loops));
    if (!info.envelope.empty()) {
        // The count is a single byte, so an envelope can hold at most 255 points.
        w.U8(static_cast<uint32_t>(info.envelope.size()));
        for (const SoundInfoDesc::Point& p : info.envelope) w.U32(p.position).U16(p.left).U16(p.right);
    }
    return w;
}

TagWriter SoundStreamHeadBody(uint8_t streamFormat, uint16_t samplesPerFrame, uint16_t latencySeek,
                              uint8_t playbackFormat) {
    TagWriter w;
    w.U8(playbackFormat).U8(streamFormat).U16(samplesPerFrame);
    if ((streamFormat & 0xF0) == 0x20) w.U16(latencySeek);
    return w;
}

std::vector<TagWriter> PcmStreamBlocks(const std::vector<int16_t>& samples, int channels, int samplesPerFrame) {
    std::vector<TagWriter> blocks;
    // step counts samples over all channels and must be above zero for the loop to advance. With 2
    // channels and 1000 frames per block, 5000 samples split into 2000, 2000 and 1000.
    size_t step = static_cast<size_t>(samplesPerFrame) * static_cast<size_t>(channels);
    for (size_t at = 0; at < samples.size(); at += step) {
        TagWriter w;
        for (size_t i = at; i < at + step && i < samples.size(); ++i) w.S16(samples[i]);
        blocks.push_back(std::move(w));
    }
    return blocks;
}

std::vector<TagWriter> AdpcmStreamBlocks(const std::vector<int16_t>& samples, int channels, int codeSize,
                                         int samplesPerFrame, std::vector<int16_t>* decoded) {
    std::vector<TagWriter> blocks;
    if (decoded) decoded->clear();
    size_t step = static_cast<size_t>(samplesPerFrame) * static_cast<size_t>(channels);
    for (size_t at = 0; at < samples.size(); at += step) {
        size_t end = at + step < samples.size() ? at + step : samples.size();
        std::vector<int16_t> part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                  samples.begin() + static_cast<std::ptrdiff_t>(end));
        // A separate vector per block is needed because EncodeAdpcm clears the one it is given.
        std::vector<int16_t> out;
        TagWriter w;
        w.Bytes(EncodeAdpcm(part, channels, codeSize, &out));
        if (decoded) decoded->insert(decoded->end(), out.begin(), out.end());
        blocks.push_back(std::move(w));
    }
    return blocks;
}

namespace {

// Bytes of the Layer III frame whose header starts at p (0 when it is none) and its samples.
size_t Mp3FrameLength(const uint8_t* p, size_t left, int* samples) {
    if (left < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = (p[1] >> 1) & 3;    // 1 = Layer III
    int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
    // Rejects the reserved version, other layers, free-format and invalid bitrates and the
    // reserved sample rate. This also keeps the table lookups below in range.
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static const int kMpeg1Rates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kMpeg2Rates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kSampleRates[3] = {44100, 48000, 32000};
    int sampleRate = kSampleRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    int kbps = version == 3 ? kMpeg1Rates[bitrateIndex] : kMpeg2Rates[bitrateIndex];
    *samples = version == 3 ? 1152 : 576;
    // The division rounds down before the padding byte is added: MPEG-1 at 128 kbps and 44100 Hz
    // gives 417 bytes, or 418 with padding. Accepted headers always give a length above zero, so 0
    // can only mean no frame.
    return static_cast<size_t>((version == 3 ? 144 : 72) * kbps * 1000 / sampleRate + padding);
}

}  // namespace

std::vector<std::vector<uint8_t>> SplitMp3Frames(const std::vector<uint8_t>& mp3, int* samplesPerFrame) {
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at + 4 <= mp3.size()) {
        int samples = 0;
        size_t length = Mp3FrameLength(mp3.data() + at, mp3.size() - at, &samples);
        // Without a header here the scan moves on one byte, which skips leading tags and
        // resynchronises after stray data.
        if (length == 0) {
            ++at;
            continue;
        }
        // A last frame that is cut short is left out rather than stored incomplete.
        if (at + length > mp3.size()) break;
        frames.emplace_back(mp3.begin() + static_cast<std::ptrdiff_t>(at),
                            mp3.begin() + static_cast<std::ptrdiff_t>(at + length));
        if (samplesPerFrame) *samplesPerFrame = samples;
        at += length;
    }
    return frames;
}

TagWriter Mp3StreamBlockBody(uint16_t sampleCount, int16_t seekSamples, const std::vector<uint8_t>& frames) {
    TagWriter w;
    w.U16(sampleCount).S16(seekSamples).Bytes(frames);
    return w;
}

std::vector<TagWriter> Mp3StreamBlocks(const std::vector<uint8_t>& mp3, int16_t firstSeek, int* samplesPerFrame) {
    // Stays 1152 when no frame is found, as SplitMp3Frames writes it only on a match. Otherwise
    // the last frame's count is used for every block, so the stream should keep to one MPEG
    // version.
    int samples = 1152;
    std::vector<std::vector<uint8_t>> frames = SplitMp3Frames(mp3, &samples);
    if (samplesPerFrame) *samplesPerFrame = samples;
    std::vector<TagWriter> blocks;
    for (size_t i = 0; i < frames.size(); ++i) {
        blocks.push_back(Mp3StreamBlockBody(static_cast<uint16_t>(samples), i == 0 ? firstSeek : 0, frames[i]));
    }
    return blocks;
}

}  // namespace tvx::builder
