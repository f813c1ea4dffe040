// Stand-in for a playing sound of the mixer: only what the frame routine reads of a streaming sound. The
// sound subsystem replaces it.
#pragma once
#include <cstdint>

namespace tvx {

class Timeline;

struct SoundInstance {
    // Rate codes 0..3: 5.5, 11, 22 and 44 kHz.
    uint8_t rateCode = 3;
    int32_t samplesPerFrame = 0;
    // The movie frame the sound has reached.
    int32_t streamFrame = 0;
    // Set by the mixer thread, read by the user-interface thread without the lock.
    volatile bool inMixer = false;
    volatile bool stopRequested = false;
    volatile bool starved = false;
    // The sound's read-ahead has reached its timeline's End tag.
    bool readAheadAtEnd = false;
    Timeline* owner = nullptr;

    int32_t GetStreamFrame() const { return streamFrame; }
    bool IsPlaying() const { return inMixer && !stopRequested && !starved; }
};

}  // namespace tvx
