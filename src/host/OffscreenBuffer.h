// The pixel surface that drawing ends in: the stage, bitmap caches, bitmap data.
// Least form until the host's window and blit code exist: plain memory, no window copy.
#pragma once
#include <cstdint>

#include "render/PixelFormat.h"

namespace tvx {

class CorePlayer;
class SharedPalette;

class OffscreenBuffer {
public:
    // Bit 2 (value 4) of flags asks for a bottom-up surface (row 0 last in memory). A buffer
    // may come out without pixels; Lock tells.
    OffscreenBuffer(CorePlayer* owner, int32_t width, int32_t height, SurfaceFormat format,
                    SharedPalette* palette, uint32_t flags);
    ~OffscreenBuffer();
    OffscreenBuffer(const OffscreenBuffer&) = delete;
    OffscreenBuffer& operator=(const OffscreenBuffer&) = delete;

    // Raises the lock count (always) and answers whether the buffer has pixels.
    bool Lock();
    void Unlock();
    // Frees the pixels; only the record remains.
    void Release();

    SurfaceFormat format = SurfaceFormat::None;
    // The palette of palette formats; this form does not count its uses.
    SharedPalette* palette = nullptr;
    CorePlayer* owner = nullptr;
    int32_t bottomUp = 0;
    uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t lockCount = 0;
    // Bytes per row, a multiple of 4.
    int32_t rowStride = 0;
};

}  // namespace tvx
