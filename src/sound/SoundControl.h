// The streaming-sound state of a timeline. Least form until stream sound is built: the record with its
// defaults, made on first use, and the fields the mixer reads.
#pragma once
#include <cstdint>

#include "sound/SampleConversion.h"
#include "sound/SoundDescription.h"

namespace tvx {

class Timeline;
class SoundInstance;

struct SoundControl {
    int32_t preBuffer = 0;
    // The stream reached its End tag: the mixer stops the stream instance.
    int32_t streamEnded = 0;
    uint32_t playbackFormat = 0x0B;  // rate index 2, 16-bit, stereo
    SoundDescription streamDescription = {};
    uint8_t enabled = 1;
    uint8_t flags[2] = {0, 0};
    SoundInstance* streamingInstance = nullptr;
    int32_t streamFrame = 0;
    int32_t streamPosition = 0;
    // The volume and pan of the sounds this timeline plays.
    SoundTransform transform;

    // The timeline's record, made on first use; null when memory ran out.
    static SoundControl* Get(Timeline* timeline);
};

}  // namespace tvx
