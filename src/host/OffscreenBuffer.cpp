/*
 * Keeps a surface's pixels in heap memory and copies rectangles of them to the owner's window. The
 * constructor with arguments and Create both end in CreateSurface, which works out the row size,
 * takes a palette use and allocates the pixels; Release gives both back, and serves the
 * destructor, a failed allocation and the remaking of a screen buffer alike. Creation can fail
 * quietly, so users go by what Lock answers, as Blit does before it touches a pixel. The screen
 * format is one global shared by all screen buffers, chosen when the first is made.
 */
#include "host/OffscreenBuffer.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "host/WindowPlayer.h"
#include "player/CorePlayer.h"
#include "render/SharedPalette.h"

namespace tvx {

SurfaceFormat ScreenPixelFormat = SurfaceFormat::None;

// Each pair of edges is ordered on its own: left 30 and right 10 come out as xmin 10 and xmax 30,
// whatever top and bottom are.
void RectFromWindowRect(const WindowRect& in, Rect* out) {
    out->xmin = in.left < in.right ? in.left : in.right;
    out->xmax = in.left < in.right ? in.right : in.left;
    out->ymin = in.top < in.bottom ? in.top : in.bottom;
    out->ymax = in.top < in.bottom ? in.bottom : in.top;
}

void WindowRectFromRect(const Rect& in, WindowRect* out) {
    // An empty Rect's edges carry no usable position, so they are not copied; the zero rectangle
    // stands for it.
    if (in.IsEmpty()) {
        *out = WindowRect();
        return;
    }
    out->left = in.xmin;
    out->top = in.ymin;
    out->right = in.xmax;
    out->bottom = in.ymax;
}

SurfaceFormat FormatOfDisplayDepth(int32_t depth) {
    switch (depth) {
        case 1: return SurfaceFormat::Palette1;
        case 2: return SurfaceFormat::Palette2;
        case 4: return SurfaceFormat::Palette4;
        case 16: return SurfaceFormat::Rgb555;
        case 24: return SurfaceFormat::Rgb24;
        case 32: return SurfaceFormat::Rgb32;
        default: return SurfaceFormat::Palette8;
    }
}

SurfaceFormat ChooseScreenFormat(int32_t /*depth*/) {
    // The window's texture is 32-bit and the window system converts it to whatever the display has, so
    // there is no cheaper format to find by timing.
    ScreenPixelFormat = SurfaceFormat::Rgb32;
    return ScreenPixelFormat;
}

void BuildDefaultColorTable(int32_t bitCount, ColorTable* table) {
    // Clearing first makes entry 0 black in both short tables, so the 1-bit case has just the
    // white entry left to write.
    std::memset(table, 0, sizeof *table);
    if (bitCount == 1) {
        table->count = 2;
        std::memset(table->entries[1], 255, 3);
    } else if (bitCount == 4) {
        table->count = 16;
        for (int i = 0; i < 16; ++i) {
            // The last entry is set apart because 16 x 15 is 240, which would leave the table
            // without a true white; entry 14 stays at 224.
            uint8_t grey = static_cast<uint8_t>(i == 15 ? 255 : 16 * i);
            std::memset(table->entries[i], grey, 3);
        }
    } else {
        BuildColorCube(table);
    }
}

OffscreenBuffer::OffscreenBuffer(CorePlayer* owner_, int32_t width_, int32_t height_, SurfaceFormat format_,
                                 SharedPalette* palette_, uint32_t flags)
    : owner(owner_) {
    CreateSurface(format_, palette_, width_, height_, (flags & 4) != 0);
}

OffscreenBuffer* OffscreenBuffer::Create(CorePlayer* owner, int32_t width, int32_t height) {
    OffscreenBuffer* buffer = new OffscreenBuffer();
    if (!buffer) return nullptr;
    buffer->owner = owner;
    buffer->CreateScreenSurface(width, height);
    return buffer;
}

OffscreenBuffer::~OffscreenBuffer() { Release(); }

bool OffscreenBuffer::CreateSurface(SurfaceFormat format_, SharedPalette* palette_, int32_t width_,
                                    int32_t height_, bool bottomUp_) {
    // Format and row order are recorded before the checks, so a refused surface still has them,
    // with bits left null.
    format = format_;
    bottomUp = bottomUp_ ? 1 : 0;
    const int64_t bitCount = GetFormatBitCount(format_);
    if (width_ <= 0 || height_ <= 0 || bitCount == 0 || format_ == SurfaceFormat::None) return false;
    // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // gives 4 words, so the stride is 16 bytes rather than 15.
    const int64_t stride = ((int64_t(width_) * bitCount + 31) / 32) * 4;
    const int64_t size = stride * height_;
    // rowStride is an int32_t, so a longer row could not be recorded; the whole surface is held to
    // the same limit.
    if (stride > 0x7fffffff || size > 0x7fffffff) return false;

    PlatformContext* host = owner ? owner->Host() : nullptr;
    if (host) {
        SharedPaletteList* list = GetSharedPaletteList(*host);
        if (!list) return false;
        if (palette_) {
            // A given palette gains one use for this buffer, just as Acquire hands out a counted
            // one, so Release can treat both alike.
            ++palette_->useCount;
        } else {
            ColorTable table;
            BuildDefaultColorTable(int32_t(bitCount), &table);
            palette_ = list->Acquire(table, false);
            if (!palette_) return false;
        }
        paletteCounted_ = true;
    }
    // Set before the allocation, so that Release on the failure path finds the palette and gives
    // its use back.
    palette = palette_;

    bits = static_cast<uint8_t*>(AllocateMemory(size_t(size)));
    if (!bits) {
        Release();
        return false;
    }
    // Fresh surfaces read as zero, as the system's bitmaps do.
    std::memset(bits, 0, size_t(size));
    width = width_;
    height = height_;
    rowStride = int32_t(stride);
    return true;
}

bool OffscreenBuffer::CreateScreenSurface(int32_t width_, int32_t height_) {
    Release();
    if (ScreenPixelFormat == SurfaceFormat::None) ChooseScreenFormat(32);
    return CreateSurface(ScreenPixelFormat, nullptr, width_, height_, true);
}

bool OffscreenBuffer::Lock() {
    ++lockCount;
    return bits != nullptr;
}

void OffscreenBuffer::Unlock() { --lockCount; }

void OffscreenBuffer::Release() {
    FreeMemory(bits);
    bits = nullptr;
    // Without a host the palette was merely pointed at and no use was taken, so none is returned.
    // Clearing both fields afterwards makes a second Release harmless.
    if (palette && paletteCounted_ && owner && owner->Host()) {
        if (SharedPaletteList* list = GetSharedPaletteList(*owner->Host())) list->Release(palette);
    }
    palette = nullptr;
    paletteCounted_ = false;
}

bool OffscreenBuffer::Blit(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Lock raises the count even when there are no pixels, so each return below, early ones
    // included, must be matched by an Unlock; the destructor sees to that.
    struct LockScope {
        OffscreenBuffer* buffer;
        bool has;
        explicit LockScope(OffscreenBuffer* b) : buffer(b), has(b->Lock()) {}
        ~LockScope() { buffer->Unlock(); }
    } lock(this);
    if (!lock.has) return false;
    if (format != SurfaceFormat::Rgb32 && format != SurfaceFormat::Argb32) return false;
    WindowPlayer* window = owner ? owner->GetHostWindow() : nullptr;
    if (!window) return false;
    // Clipped to the buffer here; the window clips to its own picture.
    if (x < 0) {
        // The part cut off on the left also shortens the width: x -10 with w 50 becomes x 0 with w
        // 40.
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (x + w > width) w = width - x;
    if (y + h > height) h = height - y;
    // A rectangle wholly outside the buffer is no failure: there was nothing to copy.
    if (w <= 0 || h <= 0) return true;
    // Row(y) already finds the right place in memory, and the step must then walk the same way:
    // bottom-up with height 100, picture row 10 is memory row 89 and the next one down is 88.
    int32_t rowStep = bottomUp ? -rowStride : rowStride;
    SystemWindow* target = window->AcquireDC();
    bool copied = target && target->UpdateRect(Row(y) + int64_t(x) * 4, rowStep, x, y, w, h);
    window->ReleaseDC();
    return copied;
}

}  // namespace tvx
