#include "host/OffscreenBuffer.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

OffscreenBuffer::OffscreenBuffer(CorePlayer* owner_, int32_t width_, int32_t height_, SurfaceFormat format_,
                                 SharedPalette* palette_, uint32_t flags)
    : format(format_), palette(palette_), owner(owner_), bottomUp((flags & 4) ? 1 : 0) {
    const int64_t bitCount = GetFormatBitCount(format_);
    if (width_ <= 0 || height_ <= 0 || bitCount == 0 || format_ == SurfaceFormat::None) return;
    const int64_t stride = ((int64_t(width_) * bitCount + 31) / 32) * 4;
    const int64_t size = stride * height_;
    if (stride > 0x7fffffff || size > 0x7fffffff) return;
    bits = static_cast<uint8_t*>(AllocateMemory(size_t(size)));
    if (!bits) return;
    // Fresh surfaces read as zero, as the system's bitmaps do.
    std::memset(bits, 0, size_t(size));
    width = width_;
    height = height_;
    rowStride = int32_t(stride);
}

OffscreenBuffer::~OffscreenBuffer() { Release(); }

bool OffscreenBuffer::Lock() {
    ++lockCount;
    return bits != nullptr;
}

void OffscreenBuffer::Unlock() { --lockCount; }

void OffscreenBuffer::Release() {
    FreeMemory(bits);
    bits = nullptr;
    palette = nullptr;
}

}  // namespace tvx
