// The volume envelope of a playing sound, as the sound-info record gives it.
#pragma once
#include <cstdint>

namespace tvx {

struct SoundEnvelopePoint {
    uint32_t position = 0;  // 44 kHz samples
    uint16_t leftLevel = 0, rightLevel = 0;  // 32768 = full level
};

struct SoundEnvelope {
    static constexpr int kMaxPoints = 8;
    int32_t count = 0;
    SoundEnvelopePoint points[kMaxPoints];
};

}  // namespace tvx
