// The speech codec's decoder handle, as the speech sound source uses it.
#pragma once
#include <cstdint>

namespace tvx {

// Stand-in: the speech codec is not built; every frame decodes to silence.
class SpeechDecoder {
public:
    static SpeechDecoder* Create();
    static void Destroy(SpeechDecoder* decoder);
    // Decodes one 64-byte frame into count samples.
    void DecodeFrame(int16_t* samples, int32_t count, const uint8_t* bytes, int32_t size);
};

}  // namespace tvx
