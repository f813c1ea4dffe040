// How a sound is stored: the format byte and the five-field description that every event sound's
// character record and every stream's control record hold.
#pragma once
#include <cstdint>

namespace tvx {

// Format byte: bit 0 stereo, bit 1 16-bit, bits 2-3 rate index (5512, 11025, 22050, 44100 Hz),
// bits 4-7 codec.
enum SoundCodec : uint32_t {
    kCodecRawNative = 0x00,
    kCodecAdpcm = 0x10,
    kCodecMp3 = 0x20,
    kCodecRawLittle = 0x30,
    kCodecSpeech16k = 0x40,
    kCodecSpeech8k = 0x50,
    kCodecSpeech = 0x60,
};

constexpr uint32_t kSoundStereo = 0x01;
constexpr uint32_t kSound16Bit = 0x02;
constexpr uint32_t kSoundRateMask = 0x0C;

inline uint32_t SoundCodecOf(uint32_t format) { return format & 0xF0; }
inline int SoundRateIndex(uint32_t format) { return static_cast<int>((format >> 2) & 3); }
// A count of 44 kHz samples shifted right by this gives frames at the format's own rate.
inline int SoundRateShift(uint32_t format) { return 3 - SoundRateIndex(format); }
inline bool SoundIsStereo(uint32_t format) { return (format & kSoundStereo) != 0; }
inline bool SoundIs16Bit(uint32_t format) { return (format & kSound16Bit) != 0; }
inline int SoundBytesPerFrame(uint32_t format) { return (SoundIs16Bit(format) ? 2 : 1) * (SoundIsStereo(format) ? 2 : 1); }
inline int SoundSampleRate(uint32_t format) {
    static constexpr int kRates[4] = {5512, 11025, 22050, 44100};
    return kRates[SoundRateIndex(format)];
}

// True for the codecs a source exists for (raw, ADPCM, MP3, speech).
inline bool IsSupportedSoundFormat(uint32_t format) { return SoundCodecOf(format) <= kCodecSpeech; }

// Plain data: it lives in a union of the character record.
struct SoundDescription {
    uint32_t format;
    // Event sound: frames at the sound's rate; stream: frames per movie frame.
    uint32_t sampleCount;
    // First byte of the data (the current block of a stream); never owned.
    const uint8_t* data;
    uint32_t dataLength;
    // MP3: frames the encoder put before the sound; 0 otherwise.
    uint32_t seekSamples;

    void SetData(const uint8_t* pointer) { data = pointer; }

    // For a block of a live source: with reset, the description starts over on the format byte (without,
    // the stored byte stays); then sampleCount becomes the samples of one block of payloadLength bytes.
    void Set(uint32_t formatByte, int32_t payloadLength, bool reset);
    // Hz: the speech codecs' own rates, else the rate index's.
    int32_t SampleRate() const;
    // Milliseconds of one block.
    int32_t DurationMs() const;
};

// Frames of a format's rate that MP3 frames decoded at `rate` Hz make once converted to it (rounded); the
// same count when the rates agree or the rate is unknown (0).
uint32_t Mp3FramesAtFormatRate(uint64_t frames, int32_t rate, uint32_t format);

// The same for the blocks of one stream, counted on from block to block, so that the blocks' counts add up
// to the whole's as the source makes them.
class Mp3BlockCount {
public:
    uint32_t Next(uint32_t frames, int32_t rate, uint32_t format);
    void Reset() { decoded_ = given_ = 0; }

private:
    uint64_t decoded_ = 0, given_ = 0;
    int64_t from_ = 0;
};

}  // namespace tvx
