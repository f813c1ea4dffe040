// The player's record of the data a Sound object is loading. Least form until the sound subsystem is
// built: the fields the movie stream writes.
#pragma once
#include <cstdint>

namespace tvx {

struct LoadedSoundRecord {
    const uint8_t* data = nullptr;  // bytes held by the loading stream (not owned here)
    int32_t bytesBuffered = 0;
    int32_t totalLength = -1;  // -1 unknown or failed
};

}  // namespace tvx
