#include "video/CodecAlloc.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

namespace {
bool gAllocFails = false;
}  // namespace

void* CodecAlloc(size_t size) { return gAllocFails ? nullptr : AllocateMemory(size); }

void SetCodecAllocFailure(bool fail) { gAllocFails = fail; }

void CodecFree(void* block) { FreeMemory(block); }

void* CodecAllocFilled(size_t size, uint8_t fill) {
    void* block = CodecAlloc(size);
    if (block) std::memset(block, fill, size);
    return block;
}

void* CodecAllocAligned(size_t size, uint32_t alignment) {
    if (alignment == 0 || alignment % 4 != 0) return nullptr;
    // Room for the alignment step and, when the block start is already aligned more finely than 4 bytes
    // before an aligned address, the offset word in front of it.
    const size_t extra = size_t(alignment) + 4;
    if (size > SIZE_MAX - extra) return nullptr;
    auto* start = static_cast<uint8_t*>(CodecAlloc(size + extra));
    if (!start) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(start);
    uintptr_t aligned = (base / alignment + 1) * alignment;
    if (aligned - base < 4) aligned += alignment;
    const uint32_t offset = uint32_t(aligned - base - 4);
    std::memcpy(reinterpret_cast<uint8_t*>(aligned) - 4, &offset, 4);
    return reinterpret_cast<void*>(aligned);
}

void CodecFreeAligned(void* aligned) {
    if (!aligned) return;
    auto* p = static_cast<uint8_t*>(aligned);
    uint32_t offset = 0;
    std::memcpy(&offset, p - 4, 4);
    FreeMemory(p - 4 - offset);
}

}  // namespace tvx
