// The decoders that turn stored sound data into PCM frames for the mixer, one class per codec family.
#pragma once
#include <cstdint>

#include "sound/Mp3Decoder.h"
#include "sound/SampleRateConverter.h"
#include "sound/SoundDescription.h"

namespace tvx {

struct SpeechHandle;

class SoundSource {
public:
    SoundSource() = default;
    SoundSource(const SoundSource&) = delete;
    SoundSource& operator=(const SoundSource&) = delete;

    // Back to the beginning of the description's data.
    virtual void Start(const SoundDescription* description, bool reset);
    // Writes PCM frames in the description's layout (codec removed); a null output skips them.
    // Answers the frames accounted for.
    virtual int32_t Decode(uint8_t* output, int32_t frames);
    virtual ~SoundSource() = default;
    virtual void Reset(const SoundDescription* description, bool reset);

protected:
    const uint8_t* data_ = nullptr;
    const SoundDescription* description_ = nullptr;
};

class RawSoundSource : public SoundSource {
public:
    int32_t Decode(uint8_t* output, int32_t frames) override;
    void Reset(const SoundDescription* description, bool reset) override;

private:
    int64_t position_ = 0;  // frames
    int32_t bytesPerFrame_ = 1;
};

class AdpcmSoundSource : public SoundSource {
public:
    int32_t Decode(uint8_t* output, int32_t frames) override;
    void Reset(const SoundDescription* description, bool reset) override;

    static constexpr int32_t kBlockFrames = 4096;

private:
    // Fewer than n bits left in the data: false, nothing consumed.
    bool ReadBits(int n, uint32_t* value);
    void SkipBits(int64_t n);
    // Decodes up to frames into output (16-bit samples); answers the frames made before the data ran out.
    int32_t DecodeFrames(int16_t* output, int32_t frames);
    int32_t DecodeCode(int channel, uint32_t code);

    bool stereo_ = false;
    int codeSize_ = 0;  // 0 until the stream's first field is read
    int32_t predictor_[2] = {0, 0};
    int32_t stepIndex_[2] = {0, 0};
    int64_t frameCounter_ = 0;
    uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;
    const uint8_t* dataEnd_ = nullptr;
};

// MP3 frames are heard at the rate their headers give: when that is not the description's rate (a 48 kHz
// file's sound is described at 44.1 kHz), the decoded frames are converted to it, and every count the
// source is given or answers (frames asked for, skips) is in frames of the description's rate; its seek
// samples stay frames as decoded. Frames at the description's own rate pass unchanged.
class Mp3SoundSource : public SoundSource {
public:
    Mp3SoundSource();
    ~Mp3SoundSource() override;
    // Keeps the decoder's bit reservoir across stream blocks unless reset is set. A block whose data holds a
    // frame header sets the rate converted from; one without (a block of silence) keeps the last.
    void Start(const SoundDescription* description, bool reset) override;
    int32_t Decode(uint8_t* output, int32_t frames) override;

    static constexpr int32_t kOutputBytes = 10240;
    bool HasDecoder() const { return decoder_.IsOpen(); }
    uint32_t ReadOffset() const { return readOffset_; }
    bool Converting() const { return converting_; }
    // Output frames lag the decoded ones by this many while converting.
    int32_t ConversionLag() const { return converting_ ? converter_.Lag() : 0; }

private:
    // Delivers frames (output null: decodes and drops them); answers the bytes delivered.
    int64_t DecodeCore(uint8_t* output, int64_t frames);
    // Passes whole frames by their headers while they lie inside the skip.
    void SkipWholeFrames();
    // Whether the frames of the data are converted, and from what rate.
    void ChooseRate();
    // Frames of the description's rate as frames decoded.
    int64_t DecodedFrames(int64_t frames) const;
    int32_t DecodeConverted(uint8_t* output, int32_t frames);

    Mp3Decoder decoder_;
    uint32_t readOffset_ = 0;
    int32_t waiting_ = 0;      // bytes of decoded output not yet delivered
    int64_t stillToSkip_ = 0;  // frames to decode and drop before delivering
    int64_t pendingSkip_ = 0;  // frames of skip requests not yet performed
    uint32_t seekSamples_ = 0;
    bool fresh_ = true;          // nothing pushed since the decoder was reset
    uint8_t* buffer_ = nullptr;  // kOutputBytes
    bool converting_ = false;
    int64_t from_ = 44100;  // the decoded rate in 44 kHz terms: rate << the description's rate shift
    SampleRateConverter converter_;
};

// The sample rate of the first MPEG audio frame of the data (a header followed by the next one's, or whose
// frame reaches the data's end), looked for in its first 8 KB; 0 when there is none.
int32_t FirstMp3FrameRate(const uint8_t* data, uint32_t length);

class SpeechSoundSource : public SoundSource {
public:
    SpeechSoundSource();
    ~SpeechSoundSource() override;
    int32_t Decode(uint8_t* output, int32_t frames) override;
    void Reset(const SoundDescription* description, bool reset) override;

    static constexpr int32_t kFrameBytes = 64;
    static constexpr int32_t kFrameSamples = 256;
    uint32_t Offset() const { return offset_; }
    // Frames actually decoded (not passed over) since the source was made.
    int32_t DecodedFrames() const { return decodedFrames_; }

private:
    SpeechHandle* decoder_ = nullptr;
    int16_t* frame_ = nullptr;  // kFrameSamples samples
    int32_t readIndex_ = kFrameSamples;
    uint32_t offset_ = 0;
    int32_t decodedFrames_ = 0;
};

// A new source for the codec of a format byte, or null for a codec without one.
SoundSource* CreateSoundSource(uint32_t codec);

// One ready source of each family, for players that switch codecs block by block.
class SoundSourceSet {
public:
    SoundSourceSet();
    ~SoundSourceSet();
    SoundSourceSet(const SoundSourceSet&) = delete;
    SoundSourceSet& operator=(const SoundSourceSet&) = delete;

    SoundSource* ForFormat(uint32_t codec) const;
    // A member must not be deleted by the one using it.
    bool Contains(const SoundSource* source) const;

private:
    SoundSource* raw_;
    SoundSource* adpcm_;
    SoundSource* mp3_;
    SoundSource* speech_;
};

}  // namespace tvx
