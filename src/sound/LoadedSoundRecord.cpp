/*
 * Switches the record between borrowed, owned and failed bytes; each change first frees what the
 * record owned, and borrowed bytes are never freed here.
 */
#include "sound/LoadedSoundRecord.h"

#include "core/MemoryHeap.h"

namespace tvx {

void LoadedSoundRecord::Release() {
    FreeMemory(owned_);
    owned_ = nullptr;
}

void LoadedSoundRecord::Point(const uint8_t* bytes, int32_t count) {
    Release();
    data = bytes;
    bytesBuffered = count;
}

void LoadedSoundRecord::Adopt(uint8_t* bytes, int32_t count) {
    Release();
    owned_ = bytes;
    data = bytes;
    bytesBuffered = count;
    // A larger total set earlier stays.
    if (totalLength < count) totalLength = count;
}

void LoadedSoundRecord::Fail() {
    Release();
    data = nullptr;
    bytesBuffered = -1;
    totalLength = -1;
}

}  // namespace tvx
