// The pixel store of bitmap characters, bitmap data and bitmap fills, and the three fetches
// the bitmap painters read it through (point, bilinear on an 8 x 8 weight grid, smoothed).
#pragma once
#include <cstdint>

#include "render/PixelFormat.h"
#include "render/PixelLanes.h"

namespace tvx {

class OffscreenBuffer;
struct BitmapSampler;

// A colour table: a count (at most 256) and 256 entries of four bytes in the order blue,
// green, red, and alpha (bitmaps) or an unused byte (display palettes).
struct ColorTable {
    uint32_t count;
    uint8_t entries[256][4];
};

// Pixels that come from elsewhere (a video decoder) one at a time. Counted: the buffer holds
// one reference and deletes the source when it drops the last.
class ExternalPixelSource {
public:
    virtual ~ExternalPixelSource() = default;
    // The premultiplied ARGB pixel at (x, y), counted from 0.
    virtual void GetPixel32(int32_t x, int32_t y, uint32_t* out) = 0;

    int32_t refCount = 1;
};

struct PixelBuffer {
    // Bytes between rows for a format and width (0 for no format).
    static int32_t RowBytes(BitmapFormat format, int32_t width);

    // Every field cleared: no pixels, owned.
    void Init();
    // Index formats copy the colour table (count and entries, count limited to 256);
    // External allocates nothing. False when the size is 0, too large, or memory ran out;
    // the buffer is then without pixels. Pixel memory is not cleared.
    bool Create(BitmapFormat format, int32_t width, int32_t height, const ColorTable* colorTable, bool align16);
    // Counted publication of the pixels to the fetches (owned buffers only).
    void Lock();
    void Unlock();
    // Drops the external source's reference, frees the colour table and the owned pixels;
    // the buffer is left empty.
    void Release();
    // A not-owned Argb32 view of a 32-bit surface (width and height at most the surface's),
    // permanently locked. A surface without pixels, or not 32-bit, gives an empty buffer.
    void WrapSurface(OffscreenBuffer* surface, int32_t width, int32_t height);
    // Not owned, or owning pixel memory.
    bool HasPixels() const { return notOwned || bits != nullptr; }

    // Fetches: one colour in the pixel form (channels 0..255, premultiplied as stored).
    // Coordinates outside the buffer are clamped; an unlocked or empty buffer gives 0.
    void SamplePoint(int32_t x, int32_t y, PixelLanes* out) const;
    // x, y in 16.16 pixels; weights is the 8 x 8 grid of FillBilinearWeights.
    void SampleBilinear(int32_t x, int32_t y, PixelLanes* out, const int32_t (*weights)[4]) const;
    // x, y in 16.16 pixels: bilinear with 256 levels when a device pixel covers at most one
    // source pixel each way, else the average of the whole footprint. Meant for 8-bit index,
    // 5-5-5 and 32-bit buffers; the other index formats are read the same way through their
    // table, and an external source pixel by pixel.
    void SampleSmooth(int32_t x, int32_t y, PixelLanes* out, const BitmapSampler& sampler) const;
    // The same three fetches in SSE2 registers, giving the same bytes.
    void SamplePointVector(int32_t x, int32_t y, PixelLanes* out) const;
    void SampleBilinearVector(int32_t x, int32_t y, PixelLanes* out, const int32_t (*weights)[4]) const;
    void SampleSmoothVector(int32_t x, int32_t y, PixelLanes* out, const BitmapSampler& sampler) const;

    uint8_t* bits = nullptr;
    // Start of row 0 as the fetches see it; set while locked.
    uint8_t* lockedBits = nullptr;
    ColorTable* colorTable = nullptr;
    BitmapFormat format = BitmapFormat::Index1;
    int32_t width = 0;
    int32_t height = 0;
    // Negative for a bottom-up surface.
    int32_t rowBytes = 0;
    int32_t lockCount = 0;
    // Nonzero when some pixel may be transparent.
    int32_t hasAlpha = 0;
    ExternalPixelSource* externalSource = nullptr;
    // 1 while the buffer holds no picture to show (its owner sets it).
    uint8_t blank = 0;
    // 1 when the pixels belong to someone else: no lock counting, never freed.
    uint8_t notOwned = 0;

private:
    // The pixel at (x, y), both inside the buffer, in the pixel form.
    PixelLanes ReadPixel(int32_t x, int32_t y) const;
    // The same pixel as a packed word: bytes blue, green, red, alpha.
    uint32_t ReadWord(int32_t x, int32_t y) const;
    bool CanRead() const;
};

// Mode 4 swaps the bytes of each 16-bit value, mode 5 reverses each 32-bit value, in whole
// groups of four bytes (a trailing partial group is left alone); other modes do nothing.
void SwapPixelByteOrder(uint8_t* pixels, int32_t byteCount, int32_t mode);

}  // namespace tvx
