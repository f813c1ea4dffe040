#include "sound/SpeechDecoder.h"

namespace tvx {

// Stand-in: no codec state yet; one shared object serves every source.
SpeechDecoder* SpeechDecoder::Create() {
    static SpeechDecoder shared;
    return &shared;
}

void SpeechDecoder::Destroy(SpeechDecoder*) {}

// Stand-in: the frame's bytes are not decoded; the samples are silence.
void SpeechDecoder::DecodeFrame(int16_t* samples, int32_t count, const uint8_t*, int32_t) {
    for (int32_t i = 0; i < count; ++i) samples[i] = 0;
}

}  // namespace tvx
