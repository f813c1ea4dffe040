// The player's record of the data a Sound-object stream (request kind 0x2000) is loading: while the load
// runs it points into the stream's held bytes; at the end the stream hands them over with their length,
// and the record owns them until the next load's or the player's end. A failed load leaves no data and
// both lengths -1.
#pragma once
#include <cstdint>

namespace tvx {

struct LoadedSoundRecord {
    const uint8_t* data = nullptr;
    int32_t bytesBuffered = 0;
    int32_t totalLength = -1;  // -1 unknown or failed

    LoadedSoundRecord() = default;
    ~LoadedSoundRecord() { Release(); }
    LoadedSoundRecord(const LoadedSoundRecord&) = delete;
    LoadedSoundRecord& operator=(const LoadedSoundRecord&) = delete;

    // Bytes still held by the loading stream (not owned here).
    void Point(const uint8_t* bytes, int32_t count);
    // The stream's bytes, ownership included (allocated with AllocateMemory).
    void Adopt(uint8_t* bytes, int32_t count);
    void Fail();

private:
    void Release();
    uint8_t* owned_ = nullptr;
};

}  // namespace tvx
