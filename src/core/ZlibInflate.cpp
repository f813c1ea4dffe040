/*
 * Starts a zlib inflate stream on the program's heap by installing two allocation callbacks before
 * inflateInit, which already uses them.
 */
#include "core/ZlibInflate.h"

#include <cstdint>
#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

namespace {

voidpf InflateAlloc(voidpf /*opaque*/, uInt items, uInt size) {
    // Dividing tests for size_t overflow without overflowing itself.
    if (size && items > SIZE_MAX / size) return Z_NULL;
    return AllocateMemory(static_cast<size_t>(items) * size);
}

void InflateFree(voidpf /*opaque*/, voidpf block) {
    FreeMemory(block);
}

}  // namespace

int StartInflate(z_stream* stream) {
    std::memset(stream, 0, sizeof(*stream));
    stream->zalloc = InflateAlloc;
    stream->zfree = InflateFree;
    return inflateInit(stream);
}

}  // namespace tvx
