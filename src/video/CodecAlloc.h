// The allocation hooks of the codecs (video and speech). The codecs allocate only through these, so that every
// block they hold comes from the program's allocator.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

// A block from the program's allocator (not cleared); null when memory ran out. Null is ignored by
// CodecFree.
void* CodecAlloc(size_t size);
void CodecFree(void* block);
// Makes every codec allocation fail (or succeed again), for tests of the failure paths.
void SetCodecAllocFailure(bool fail);
// A block with every byte set to fill (codec handles start zeroed this way).
void* CodecAllocFilled(size_t size, uint8_t fill);
// A block of size bytes at an address that is a multiple of alignment, which must be a positive
// multiple of 4 (else null). The four bytes before the returned address hold, as a 32-bit offset,
// how far the returned address lies from the start of the underlying block, minus 4; a pointer is
// never stored, so the scheme does not depend on pointer size. Freed with CodecFreeAligned only.
void* CodecAllocAligned(size_t size, uint32_t alignment);
void CodecFreeAligned(void* aligned);

}  // namespace tvx
