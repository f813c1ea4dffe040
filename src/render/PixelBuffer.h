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

// Pixels that come from elsewhere (a video decoder), pulled while drawing. Counted: the buffer holds
// one reference and deletes the source when it drops the last.
//
// The span cache: a painter that wants a run of count pixels asks GetFrameBuffer for count x 4 bytes,
// then BeginFrame with key (x << 16 | y, whole pixels) and count; only when that answers true does it
// fill the buffer with GetSpan32. The source resets the key (ResetSpanCache) whenever its picture
// changes, so a new picture never shows an old span.
class ExternalPixelSource {
public:
    ExternalPixelSource() = default;
    virtual ~ExternalPixelSource();
    ExternalPixelSource(const ExternalPixelSource&) = delete;
    ExternalPixelSource& operator=(const ExternalPixelSource&) = delete;

    // count premultiplied ARGB pixels of row y from column x; x and y in 16.16 pixels, only their
    // integer parts count. The plain form asks GetPixel32 pixel by pixel.
    virtual bool GetSpan32(int32_t x, int32_t y, int32_t count, uint32_t* out);
    // The premultiplied ARGB pixel at whole-pixel (x, y), counted from 0.
    virtual bool GetPixel32(int32_t x, int32_t y, uint32_t* out) = 0;
    // 16-bit pixels: format flag 0 gives 5-5-5, nonzero 5-6-5. The plain forms have none.
    virtual bool GetSpan16(int32_t x, int32_t y, int32_t count, uint16_t* out, int32_t format);
    virtual bool GetPixel16(int32_t x, int32_t y, uint16_t* out, int32_t format);

    // A buffer of at least size bytes (a smaller one is replaced, which empties the cache); null
    // without memory.
    uint8_t* GetFrameBuffer(int32_t size);
    // False when the cached span already holds this key and at least count pixels.
    bool BeginFrame(int32_t key, int32_t count);
    void ResetSpanCache() { spanKey = -1; spanLength = 0; }

    void AddReference() { ++refCount; }
    // Deletes the source at the last reference.
    void DropReference() {
        if (--refCount <= 0) delete this;
    }

    uint8_t* spanBuffer = nullptr;
    int32_t spanCapacity = 0;
    int32_t spanKey = -1;
    int32_t spanLength = 0;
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
