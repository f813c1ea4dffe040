// The pixel surface that drawing ends in: the stage, bitmap caches, bitmap data. Pixels live in plain
// memory; the stage's buffer is copied to the player's window rectangle by rectangle.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "render/PixelFormat.h"
#include "sys/DeviceFonts.h"

namespace tvx {

class CorePlayer;
class SharedPalette;
struct ColorTable;

// A window rectangle: edges, right and bottom exclusive.
struct WindowRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Normalised: a rectangle given right-to-left or bottom-to-top comes out ordered.
void RectFromWindowRect(const WindowRect& in, Rect* out);
// An empty Rect gives the zero rectangle.
void WindowRectFromRect(const Rect& in, WindowRect* out);

// The format of screen buffers; None until the first one is made.
extern SurfaceFormat ScreenPixelFormat;
// The window takes 32-bit pixels whatever the display's depth, so every depth gets format 7; the format
// of a depth is still what older code asks for (1 -> 0, 2 -> 1, 4 -> 2, 16 -> 4, 24 -> 6, 32 -> 7, else 3).
SurfaceFormat FormatOfDisplayDepth(int32_t depth);
SurfaceFormat ChooseScreenFormat(int32_t depth);

// The colour table a palette format gets when none is given: 1 bit black and white, 4 bits sixteen
// greys (16 x i, the last 255), any other format the 6 x 6 x 6 cube.
void BuildDefaultColorTable(int32_t bitCount, ColorTable* table);

class OffscreenBuffer {
public:
    // Bit 2 (value 4) of flags asks for a bottom-up surface (row 0 last in memory). A buffer may come out
    // without pixels; Lock tells. With an owner, the palette is a counted use from its host's palette
    // list (a default one when none is given); without one, the given palette is only pointed at.
    OffscreenBuffer(CorePlayer* owner, int32_t width, int32_t height, SurfaceFormat format,
                    SharedPalette* palette, uint32_t flags);
    OffscreenBuffer() = default;
    ~OffscreenBuffer();
    OffscreenBuffer(const OffscreenBuffer&) = delete;
    OffscreenBuffer& operator=(const OffscreenBuffer&) = delete;

    // A screen buffer for the owner's window: the screen format, bottom-up. Null only when memory for
    // the record ran out; the buffer may still lack pixels.
    static OffscreenBuffer* Create(CorePlayer* owner, int32_t width, int32_t height);

    // Raises the lock count (always) and answers whether the buffer has pixels.
    bool Lock();
    void Unlock();
    // Frees the pixels and drops the palette; only the record remains.
    void Release();

    // Copies that rectangle of the buffer to the same place of the owner's window (clipped to both).
    // False when nothing could be copied: no pixels, no window, or a format the window cannot take.
    bool Blit(int32_t x, int32_t y, int32_t width, int32_t height);

    // The first byte of a row, counting rows from the top whatever the memory order.
    uint8_t* Row(int32_t y) const {
        return bits + int64_t(bottomUp ? height - 1 - y : y) * rowStride;
    }

    // The pixels as device text draws into them: none unless the buffer has 32-bit pixels.
    DevicePixels DevicePixelsOf() const {
        DevicePixels p;
        if (!bits || GetFormatBitCount(format) != 32) return p;
        p.firstRow = Row(0);
        p.rowStep = bottomUp ? -int64_t(rowStride) : int64_t(rowStride);
        p.width = width;
        p.height = height;
        return p;
    }

    SurfaceFormat format = SurfaceFormat::None;
    SharedPalette* palette = nullptr;
    CorePlayer* owner = nullptr;
    int32_t bottomUp = 0;
    uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t lockCount = 0;
    // Bytes per row, a multiple of 4.
    int32_t rowStride = 0;

private:
    bool CreateSurface(SurfaceFormat format, SharedPalette* palette, int32_t width, int32_t height, bool bottomUp);
    bool CreateScreenSurface(int32_t width, int32_t height);
    // The palette came counted from the owner's host list.
    bool paletteCounted_ = false;
};

}  // namespace tvx
