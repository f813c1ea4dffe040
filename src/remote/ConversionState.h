// Speech-codec sound turned into plain 16-bit sound at a rate every output takes: each 64-byte frame of
// 256 samples (8 or 16 kHz) becomes 352 samples at 11 or 22 kHz, stretched by linear interpolation.
#pragma once
#include <cstdint>

#include "sound/SoundDescription.h"

namespace tvx {

class MessageBuffer;
class SoundSource;

class ConversionState {
public:
    static constexpr int32_t kFrameBytes = 64;
    static constexpr int32_t kFrameSamples = 256;
    static constexpr int32_t kConvertedSamples = 352;

    ConversionState();
    ~ConversionState() { Release(); }
    ConversionState(const ConversionState&) = delete;
    ConversionState& operator=(const ConversionState&) = delete;

    // Answers the message to play: a new one (format byte 0x06 or 0x0A, *converted true, the old one
    // freed) for speech at 8 or 16 kHz with at least one whole frame, otherwise the same message.
    MessageBuffer* ConvertSpeech(MessageBuffer* message, bool* converted);
    // Destroys the decoder.
    void Release();

private:
    SoundSource* decoder_ = nullptr;
    uint32_t decoderCodec_ = 0;
    SoundDescription description_{};
};

// Stretches n samples to N in place (N >= n >= 2): the first two and the last stay, the rest are
// interpolated between their neighbours.
void UpsampleLinear(int16_t* samples, int32_t countIn, int32_t countOut);

}  // namespace tvx
