// The streaming-sound state of a timeline. Least form until the sound subsystem is built: the record
// with its defaults, made on first use.
#pragma once
#include <cstdint>

namespace tvx {

class Timeline;

struct SoundControl {
    uint32_t reserved[2] = {0, 0};
    uint32_t playbackFormat = 0x0B;  // rate index 2, 16-bit, stereo
    uint32_t state[5] = {0, 0, 0, 0, 0};
    uint8_t enabled = 1;
    uint8_t flags[2] = {0, 0};
    void* streamingInstance = nullptr;
    uint32_t blockState[2] = {0, 0};
    int32_t volume = 100;
    int32_t pan[4] = {100, 0, 0, 100};  // left-to-left, left-to-right, right-to-left, right-to-right

    // The timeline's record, made on first use; null when memory ran out.
    static SoundControl* Get(Timeline* timeline);
};

}  // namespace tvx
