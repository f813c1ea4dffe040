/*
 * Holds bitmap pixels in index, 5-5-5, 32-bit or externally supplied form, and fetches them as
 * four 16-bit channel lanes. Create allocates the memory, but the fetches read only lockedBits, so
 * an owned buffer must be locked first, while WrapSurface publishes a surface's pixels itself.
 * Each fetch asks CanRead, places the coordinate inside the buffer, then goes through ReadPixel
 * (plain) or ReadWord (vector). Both forms share PlaceOnGrid and PlaceSmooth for the weights, and
 * the two smooth fetches repeat the same footprint arithmetic, which has to stay in step for their
 * results to agree. External pixels are pulled from the source one at a time.
 */
#include "render/PixelBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <emmintrin.h>

#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "render/BitmapSampler.h"
#include "render/FootprintSums.h"

namespace tvx {

ExternalPixelSource::~ExternalPixelSource() { FreeMemory(spanBuffer); }

// Stops at the first pixel the source refuses: the pixels before it are already in out, the rest
// are untouched. A count of 0 or less writes nothing and answers true.
bool ExternalPixelSource::GetSpan32(int32_t x, int32_t y, int32_t count, uint32_t* out) {
    const int32_t px = x >> 16, py = y >> 16;
    for (int32_t i = 0; i < count; ++i)
        if (!GetPixel32(px + i, py, out + i)) return false;
    return true;
}

// A source that does not override the 16-bit forms refuses them and leaves out untouched.
bool ExternalPixelSource::GetSpan16(int32_t, int32_t, int32_t, uint16_t*, int32_t) { return false; }

bool ExternalPixelSource::GetPixel16(int32_t, int32_t, uint16_t*, int32_t) { return false; }

// A negative size answers null and leaves the present buffer and its cache alone. Growing frees
// the old block without copying it, so pointers from earlier calls are then dead.
uint8_t* ExternalPixelSource::GetFrameBuffer(int32_t size) {
    if (size < 0) return nullptr;
    if (!spanBuffer || spanCapacity < size) {
        FreeMemory(spanBuffer);
        // Size 0 still asks for one byte, so that null from here means only that memory ran out.
        spanBuffer = static_cast<uint8_t*>(AllocateMemory(size_t(size > 0 ? size : 1)));
        spanCapacity = spanBuffer ? size : 0;
        // The new block holds no pixels yet. With the old key kept, BeginFrame could answer false
        // and the painter would draw unfilled memory.
        ResetSpanCache();
    }
    return spanBuffer;
}

// The key and length are recorded before the caller fills the buffer, so a true answer obliges it
// to do so: the next request with this key is taken as already cached.
bool ExternalPixelSource::BeginFrame(int32_t key, int32_t count) {
    // With 100 pixels cached under a key, a request for 60 is served from the cache, while one for
    // 120 is refilled and recorded as 120. Key -1 marks an empty cache and so never counts as a
    // hit.
    if (key == spanKey && key != -1 && count <= spanLength) return false;
    spanKey = key;
    spanLength = count;
    return true;
}

namespace {

// Two channels per 32-bit word: the low word holds blue and green, the high word red and
// alpha, each channel in 16 bits.
inline uint32_t LowWord(PixelLanes p) { return uint32_t(p); }
inline uint32_t HighWord(PixelLanes p) { return uint32_t(p >> 32); }
inline PixelLanes FromWords(uint32_t low, uint32_t high) { return PixelLanes(low) | (PixelLanes(high) << 32); }

// Blue sits in the low five bits, green above it and red above that. The format has no alpha
// channel to use, so the pixel is opaque.
inline PixelLanes Unpack555(uint32_t v) {
    return MakePixelLanes(WidenFiveBits(v), WidenFiveBits(v >> 5), WidenFiveBits(v >> 10), 255);
}

// Indexes at or past the colour count read as transparent black, whatever the table's
// unused entries hold.
inline PixelLanes TableEntry(const ColorTable* table, uint32_t index) {
    if (index >= table->count) return 0;
    const uint8_t* e = table->entries[index];
    return MakePixelLanes(e[0], e[1], e[2], e[3]);
}

// Needs a size of at least 1, which CanRead ensures: for size 0 the result would be -1.
inline int32_t Clamp(int32_t v, int32_t size) {
    if (v < 0) v = 0;
    if (v >= size) v = size - 1;
    return v;
}

// The bilinear fetch's pixel and weights: at an edge the weight of the missing neighbours moves
// onto the pixels that exist.
struct GridSample {
    // The first digit of a weight is the column offset and the second the row offset, so w10
    // belongs to the right neighbour and w01 to the lower one. The weights are in eighths.
    int32_t x, y, w00, w10, w01, w11;
};

// The top three fraction bits of each coordinate choose one of 64 entries, x first. For x =
// 0x2c000 and y = 0x4000 the fractions are 6 and 2, so the entry is 6 x 8 + 2 = 50, and the pixel
// is (2, 0).
GridSample PlaceOnGrid(int32_t x, int32_t y, int32_t width, int32_t height, const int32_t (*weights)[4]) {
    const int32_t* entry = weights[(((x & 0xffff) >> 13) * 8) + ((y & 0xffff) >> 13)];
    GridSample g{x >> 16, y >> 16, entry[0], entry[1], entry[2], entry[3]};
    // Left of the buffer, or with a single column, column 0 takes both weights, and the zeros tell
    // SampleBilinear not to read column 1.
    if (g.x < 0 || width == 1) {
        g.x = 0;
        g.w00 += g.w10;
        g.w01 += g.w11;
        g.w10 = g.w11 = 0;
    } else if (g.x >= width - 1) {
        // Steps back one column and gives the right neighbour all the weight, so that x + 1 is
        // still inside. With width 10 and x at 9.5, x becomes 8 and w10 and w11 carry everything,
        // which is column 9.
        g.x = width - 2;
        g.w10 += g.w00;
        g.w11 += g.w01;
        g.w00 = g.w01 = 0;
    }
    // Rows are folded after columns and work on the weights already moved, so at a corner one
    // weight ends up with the whole sum.
    if (g.y < 0 || height == 1) {
        g.y = 0;
        g.w00 += g.w01;
        g.w10 += g.w11;
        g.w01 = g.w11 = 0;
    } else if (g.y >= height - 1) {
        g.y = height - 2;
        g.w01 += g.w00;
        g.w11 += g.w10;
        g.w00 = g.w10 = 0;
    }
    return g;
}

// The smooth fetch within one pixel: the pixel clamped into the buffer, the step to its right and
// lower neighbours (0 at and past the last column or row), and the weights in 256ths.
struct SmoothSample {
    int32_t x, y, stepX, stepY;
    uint32_t w00, w10, w01, w11;
};

// Unlike PlaceOnGrid, this leaves the weights alone at an edge: a step of 0 makes the neighbour
// the same pixel, so its share returns to that pixel.
SmoothSample PlaceSmooth(int32_t x, int32_t y, int32_t width, int32_t height) {
    const uint32_t fx = (x >> 8) & 0xff;
    const uint32_t fy = (y >> 8) & 0xff;
    SmoothSample q{x >> 16, y >> 16, 1, 1, 0, 0, 0, 0};
    if (q.x < 0 || q.x >= width - 1) {
        q.x = q.x < 0 ? 0 : width - 1;
        q.stepX = 0;
    }
    if (q.y < 0 || q.y >= height - 1) {
        q.y = q.y < 0 ? 0 : height - 1;
        q.stepY = 0;
    }
    q.w01 = ((256 - fx) * fy) >> 8;
    q.w10 = (fx * (256 - fy)) >> 8;
    q.w00 = ((256 - fx) * (256 - fy)) >> 8;
    // Taking the remainder keeps the sum at exactly 256 although the other three are cut down.
    // With fx = fy = 1 they are 0, 0 and 254, so w11 is 2. Were the lost parts dropped, flat white
    // would come out darker.
    q.w11 = 256 - q.w00 - q.w10 - q.w01;
    return q;
}

}  // namespace

// Rows are padded to a multiple of four bytes. A 33-pixel Index1 row gives (33 + 31) >> 3 = 8
// bytes, and a 3-pixel Rgb555 row gives 9 & ~3 = 8.
int32_t PixelBuffer::RowBytes(BitmapFormat format, int32_t width) {
    switch (format) {
        case BitmapFormat::Index1: return ((width + 31) >> 3) & ~3;
        case BitmapFormat::Index2: return ((width + 15) >> 2) & ~3;
        case BitmapFormat::Index4: return ((width + 7) >> 1) & ~3;
        case BitmapFormat::Index8: return (width + 3) & ~3;
        case BitmapFormat::Rgb555: return (2 * width + 3) & ~3;
        case BitmapFormat::Argb32:
        case BitmapFormat::External: return 4 * width;
    }
    return 0;
}

// Only overwrites the fields and frees nothing, so a buffer that owns memory or a source reference
// needs Release first.
void PixelBuffer::Init() { *this = PixelBuffer(); }

// Earlier pointers are overwritten, not freed, so a used buffer must go through Release first.
// After a failure the colour table may already be allocated, and Release frees it.
bool PixelBuffer::Create(BitmapFormat format_, int32_t width_, int32_t height_, const ColorTable* table,
                         bool align16) {
    bits = nullptr;
    lockedBits = nullptr;
    colorTable = nullptr;
    lockCount = 0;
    hasAlpha = 0;
    uint32_t count = 0;
    if (table) {
        count = table->count > 256 ? 256 : table->count;
        for (uint32_t i = 0; i < count; ++i)
            if (table->entries[i][3] < 255) hasAlpha = 1;
    }
    format = format_;
    width = width_;
    height = height_;
    // A negative or huge size is refused, not wrapped.
    if (width_ < 0 || height_ < 0 || width_ > 0x1fffffff) {
        // At the width limit four bytes per pixel make 0x7ffffffc, which RowBytes can still return
        // in 32 bits.
        rowBytes = 0;
        return false;
    }
    rowBytes = RowBytes(format_, width_);
    if (align16) rowBytes = (rowBytes + 15) & ~15;
    // The pixels will come from the source, so success here says nothing about memory, and a size
    // of 0 is accepted too.
    if (format_ == BitmapFormat::External) return true;

    if (format_ == BitmapFormat::Index1 || format_ == BitmapFormat::Index2 || format_ == BitmapFormat::Index4 ||
        format_ == BitmapFormat::Index8) {
        // Index formats get a table even when the caller passes none: CanRead requires one, and
        // with a count of 0 each index reads as transparent black.
        colorTable = static_cast<ColorTable*>(AllocateMemory(sizeof(ColorTable)));
        if (!colorTable) return false;
        // Entries past the count read as transparent black, never as leftover memory.
        std::memset(colorTable, 0, sizeof(ColorTable));
        colorTable->count = count;
        if (count) std::memcpy(colorTable->entries, table->entries, count * 4);
    }
    // The product is formed in 64 bits so that a large height cannot wrap into a small, acceptable
    // size.
    const int64_t size = int64_t(rowBytes) * height_;
    if (size <= 0 || size > 0x7fffffff) return false;
    bits = static_cast<uint8_t*>(AllocateMemory(size_t(size)));
    return bits != nullptr;
}

// Locks nest: only the first publishes bits, and only the matching last Unlock withdraws them. If
// Create failed, bits is null and the fetches still give 0.
void PixelBuffer::Lock() {
    if (notOwned || format == BitmapFormat::External) return;
    if (lockCount++ == 0) lockedBits = bits;
}

void PixelBuffer::Unlock() {
    // A surplus Unlock is ignored, so the count cannot go negative and spoil the next Lock.
    if (notOwned || format == BitmapFormat::External || lockCount <= 0) return;
    if (--lockCount == 0) lockedBits = nullptr;
}

// Dropping the reference may delete the source. Width, height and format keep their values; it is
// the cleared pointers that make CanRead answer false afterwards.
void PixelBuffer::Release() {
    if (externalSource) externalSource->DropReference();
    externalSource = nullptr;
    FreeMemory(colorTable);
    colorTable = nullptr;
    if (!notOwned) FreeMemory(bits);
    bits = nullptr;
    lockedBits = nullptr;
    lockCount = 0;
}

// The view keeps a bare pointer into the surface, so the surface's pixels must outlive it. Init
// discards the old fields without freeing them.
void PixelBuffer::WrapSurface(OffscreenBuffer* surface, int32_t width_, int32_t height_) {
    Init();
    if (!surface || !surface->bits || GetBytesPerPixel(surface->format) != 4) return;
    // A view larger than its surface would read past it.
    width = width_ < surface->width ? width_ : surface->width;
    height = height_ < surface->height ? height_ : surface->height;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    format = BitmapFormat::Argb32;
    hasAlpha = surface->format == SurfaceFormat::Argb32 ? 1 : 0;
    // With notOwned set, Lock and Unlock return early, so this count and lockedBits stay as set
    // here. bits remains null because there is nothing to free.
    lockCount = 1;
    notOwned = 1;
    rowBytes = surface->rowStride;
    lockedBits = surface->bits;
    if (surface->bottomUp) {
        // Row 0 of the picture is the last row in memory. With height 100 and stride 400 it starts
        // at byte 39600, and the negative rowBytes puts row 1 at 39200. The surface's full height
        // is used, not the view's, so a shorter view shows the top rows.
        lockedBits = surface->bits + int64_t(surface->height - 1) * surface->rowStride;
        rowBytes = -rowBytes;
    }
}

// The gate before each read. The comparisons rely on BitmapFormat listing the index formats first,
// up to Index8, with the direct formats after them.
bool PixelBuffer::CanRead() const {
    if (width <= 0 || height <= 0) return false;
    if (format == BitmapFormat::External) return externalSource != nullptr;
    if (!lockedBits) return false;
    return format >= BitmapFormat::Index1 && format <= BitmapFormat::Argb32 &&
           (format > BitmapFormat::Index8 || colorTable != nullptr);
}

// Makes no checks: the caller must have passed CanRead and brought x and y inside the buffer.
PixelLanes PixelBuffer::ReadPixel(int32_t x, int32_t y) const {
    const uint8_t* row = lockedBits + int64_t(rowBytes) * y;
    switch (format) {
        // The leftmost pixel is in a byte's highest bits. For x = 10 that is byte 1, shifted right
        // by 7 - 2 = 5; the 2-bit and 4-bit forms follow the same order.
        case BitmapFormat::Index1: return TableEntry(colorTable, row[x >> 3] >> (7 - (x & 7)) & 1);
        case BitmapFormat::Index2: return TableEntry(colorTable, row[x >> 2] >> (6 - 2 * (x & 3)) & 3);
        case BitmapFormat::Index4: return TableEntry(colorTable, row[x >> 1] >> (4 - 4 * (x & 1)) & 15);
        case BitmapFormat::Index8: return TableEntry(colorTable, row[x]);
        case BitmapFormat::Rgb555: return Unpack555(uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8);
        case BitmapFormat::Argb32: {
            const uint8_t* p = row + 4 * x;
            return MakePixelLanes(p[0], p[1], p[2], p[3]);
        }
        case BitmapFormat::External: {
            // The source's answer is not looked at; starting from 0 gives transparent black when
            // it refuses without writing.
            uint32_t pixel = 0;
            externalSource->GetPixel32(x, y, &pixel);
            return UnpackPixelToLanes(pixel);
        }
    }
    return 0;
}

// Here x and y are whole pixels, not 16.16 as in the other two fetches.
void PixelBuffer::SamplePoint(int32_t x, int32_t y, PixelLanes* out) const {
    *out = CanRead() ? ReadPixel(Clamp(x, width), Clamp(y, height)) : 0;
}

void PixelBuffer::SampleBilinear(int32_t x, int32_t y, PixelLanes* out, const int32_t (*weights)[4]) const {
    if (!CanRead()) {
        *out = 0;
        return;
    }
    const GridSample g = PlaceOnGrid(x, y, width, height, weights);
    const int32_t ix = g.x, iy = g.y, w00 = g.w00, w10 = g.w10, w01 = g.w01, w11 = g.w11;
    if (format == BitmapFormat::External) {
        *out = ReadPixel(ix, iy);
        return;
    }
    const PixelLanes p00 = ReadPixel(ix, iy);
    // One multiplication weighs two channels. The weights add up to 8, so a channel reaches at
    // most 255 x 8 = 2040 and cannot carry into its neighbour. The final mask removes the upper
    // channel's low bits, which the shift by 3 moves down.
    uint32_t low = LowWord(p00) * uint32_t(w00);
    uint32_t high = HighWord(p00) * uint32_t(w00);
    // The test is more than a saving: in a buffer one pixel wide or high the neighbour does not
    // exist, and PlaceOnGrid has set its weight to 0.
    if (w10) {
        const PixelLanes p = ReadPixel(ix + 1, iy);
        low += LowWord(p) * uint32_t(w10);
        high += HighWord(p) * uint32_t(w10);
    }
    if (w01) {
        const PixelLanes p = ReadPixel(ix, iy + 1);
        low += LowWord(p) * uint32_t(w01);
        high += HighWord(p) * uint32_t(w01);
    }
    if (w11) {
        const PixelLanes p = ReadPixel(ix + 1, iy + 1);
        low += LowWord(p) * uint32_t(w11);
        high += HighWord(p) * uint32_t(w11);
    }
    *out = FromWords((low >> 3) & 0x00ff00ff, (high >> 3) & 0x00ff00ff);
}

void PixelBuffer::SampleSmooth(int32_t x, int32_t y, PixelLanes* out, const BitmapSampler& sampler) const {
    if (!CanRead()) {
        *out = 0;
        return;
    }
    // ex and ey are the footprint's width and height in 16.16 source pixels, each the larger of
    // two step magnitudes, so the sign of a step does not matter.
    const int64_t ex = std::max(std::llabs(sampler.xStep), std::llabs(sampler.c));
    const int64_t ey = std::max(std::llabs(sampler.yStep), std::llabs(sampler.d));

    if (ex <= 0x10000 && ey <= 0x10000) {
        // Footprint within one source pixel: bilinear with 256 levels.
        const SmoothSample q = PlaceSmooth(x, y, width, height);
        const int32_t ix = q.x, iy = q.y, stepX = q.stepX, stepY = q.stepY;
        const uint32_t w00 = q.w00, w10 = q.w10, w01 = q.w01, w11 = q.w11;
        const PixelLanes p00 = ReadPixel(ix, iy), p10 = ReadPixel(ix + stepX, iy);
        const PixelLanes p01 = ReadPixel(ix, iy + stepY), p11 = ReadPixel(ix + stepX, iy + stepY);
        // The largest channel sum is 255 x 256 = 65280, which still fits its 16 bits, so the two
        // channels in a word stay apart.
        const uint32_t low = LowWord(p00) * w00 + LowWord(p10) * w10 + LowWord(p01) * w01 + LowWord(p11) * w11;
        const uint32_t high =
            HighWord(p00) * w00 + HighWord(p10) * w10 + HighWord(p01) * w01 + HighWord(p11) * w11;
        *out = FromWords((low >> 8) & 0x00ff00ff, (high >> 8) & 0x00ff00ff);
        return;
    }

    // Reduced drawing: average the whole footprint of the destination pixel. Positions and
    // sums are kept in 64 bits so that a very small scale cannot wrap them.
    const int64_t x0 = int64_t(x) >> 16, x1 = (int64_t(x) + ex) >> 16;
    const int64_t y0 = int64_t(y) >> 16, y1 = (int64_t(y) + ey) >> 16;
    // Edge columns count by the part covered, in 256ths. For x = 0x4000 and ex = 0x28000 the
    // footprint ends at 0x2c000: columns 0, 1 and 2 weigh 191, 256 and 192.
    const uint32_t firstColumn = 255 - ((x >> 8) & 0xff), lastColumn = uint32_t((int64_t(x) + ex) >> 8) & 0xff;
    const uint32_t firstRow = 255 - ((y >> 8) & 0xff), lastRow = uint32_t((int64_t(y) + ey) >> 8) & 0xff;
    // Pixels outside the buffer are skipped, so only the part inside is walked.
    const int64_t cx0 = std::max<int64_t>(x0, 0), cx1 = std::min<int64_t>(x1, width - 1);
    const int64_t cy0 = std::max<int64_t>(y0, 0), cy1 = std::min<int64_t>(y1, height - 1);
    uint64_t sum[4] = {0, 0, 0, 0};
    uint64_t total = 0;
    for (int64_t row = cy0; row <= cy1; ++row) {
        // When the footprint lies within a single row, y0 equals y1 and the first weight is the
        // one used.
        const uint32_t rowWeight = row == y0 ? firstRow : row == y1 ? lastRow : 256;
        for (int64_t column = cx0; column <= cx1; ++column) {
            const uint32_t columnWeight = column == x0 ? firstColumn : column == x1 ? lastColumn : 256;
            const PixelLanes p = ReadPixel(int32_t(column), int32_t(row));
            // Unless the sampler is marked transparent, clear pixels add neither colour nor
            // weight, so they do not thin out the visible ones.
            if (LaneAlpha(p) == 0 && !sampler.transparent) continue;
            const uint32_t w = (columnWeight * rowWeight) >> 8;
            sum[0] += uint64_t(LaneBlue(p)) * w;
            sum[1] += uint64_t(LaneGreen(p)) * w;
            sum[2] += uint64_t(LaneRed(p)) * w;
            sum[3] += uint64_t(LaneAlpha(p)) * w;
            total += w;
        }
    }
    // A nonzero alpha sum implies a nonzero total, so the division is defined. Otherwise a
    // transparent sampler with some weight gives 0, and the remaining cases, such as a footprint
    // wholly outside the buffer, take the nearest pixel.
    if (sum[3] != 0) {
        // The reciprocal is rounded up: rounded down, a flat colour (opaque white included)
        // would come out one step darker and no longer opaque.
        const uint64_t reciprocal = (0x1000000u + total - 1) / total;
        uint32_t channel[4];
        for (int k = 0; k < 4; ++k) {
            // From a total of 0x10000 the reciprocal would be 256 or less, too coarse to scale by,
            // so those sums are divided directly.
            channel[k] = total < 0x10000 ? uint32_t((sum[k] * reciprocal) >> 24) : uint32_t(sum[k] / total);
        }
        *out = MakePixelLanes(channel[0], channel[1], channel[2], channel[3]);
    } else if (total != 0 && sampler.transparent) {
        *out = 0;
    } else {
        *out = ReadPixel(Clamp(x >> 16, width), Clamp(y >> 16, height));
    }
}

// Has the same preconditions as ReadPixel and must yield the same colour, since the vector fetches
// are built on it. Formats without a case of their own go through ReadPixel and are packed again.
uint32_t PixelBuffer::ReadWord(int32_t x, int32_t y) const {
    const uint8_t* row = lockedBits + int64_t(rowBytes) * y;
    switch (format) {
        case BitmapFormat::Argb32: {
            uint32_t word;
            std::memcpy(&word, row + 4 * x, 4);
            return word;
        }
        case BitmapFormat::Index8: {
            uint32_t word = 0;
            // An index past the count leaves the word 0, matching TableEntry.
            if (row[x] < colorTable->count) std::memcpy(&word, colorTable->entries[row[x]], 4);
            return word;
        }
        case BitmapFormat::External: {
            uint32_t word = 0;
            externalSource->GetPixel32(x, y, &word);
            return word;
        }
        default: return PackLanesToPixel(ReadPixel(x, y));
    }
}

namespace {

// Interleaving with zero bytes widens each channel to 16 bits: 0x80ff4020 becomes
// 0x008000ff00400020.
inline PixelLanes WordToLanes(uint32_t word) {
    return PixelLanes(_mm_cvtsi128_si64(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(word)), _mm_setzero_si128())));
}

// Four pixels weighed: p00 and p10 in the low half of the words' lanes, p01 and p11 in the high
// half; every product and the sum stay below 65536, so 16-bit lanes hold them exactly.
inline PixelLanes WeighFour(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t w00, uint32_t w10, uint32_t w01,
                            uint32_t w11, int shift) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i texels = _mm_setr_epi32(int32_t(p00), int32_t(p10), int32_t(p01), int32_t(p11));
    const __m128i top = _mm_mullo_epi16(_mm_unpacklo_epi8(texels, zero),
                                        _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(w00)), _mm_set1_epi16(int16_t(w10))));
    const __m128i bottom = _mm_mullo_epi16(_mm_unpackhi_epi8(texels, zero),
                                           _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(w01)), _mm_set1_epi16(int16_t(w11))));
    const __m128i pairs = _mm_add_epi16(top, bottom);
    // Adds the upper two lanes groups onto the lower ones, so the low 64 bits hold all four
    // pixels' sum; the high half is then ignored.
    const __m128i sum = _mm_add_epi16(pairs, _mm_srli_si128(pairs, 8));
    // The shift must be the logical one: a sum such as 65280 has its top bit set and would count
    // as negative in an arithmetic shift. It is 3 for weights in eighths and 8 for 256ths.
    return PixelLanes(_mm_cvtsi128_si64(_mm_srl_epi16(sum, _mm_cvtsi32_si128(shift))));
}

}  // namespace

void PixelBuffer::SamplePointVector(int32_t x, int32_t y, PixelLanes* out) const {
    *out = CanRead() ? WordToLanes(ReadWord(Clamp(x, width), Clamp(y, height))) : 0;
}

void PixelBuffer::SampleBilinearVector(int32_t x, int32_t y, PixelLanes* out, const int32_t (*weights)[4]) const {
    if (!CanRead()) {
        *out = 0;
        return;
    }
    const GridSample g = PlaceOnGrid(x, y, width, height, weights);
    const int32_t ix = g.x, iy = g.y, w00 = g.w00, w10 = g.w10, w01 = g.w01, w11 = g.w11;
    if (format == BitmapFormat::External) {
        *out = WordToLanes(ReadWord(ix, iy));
        return;
    }
    // A neighbour past a one-pixel edge has weight 0: its own pixel stands in for it.
    const int32_t nx = ix + 1 < width ? ix + 1 : ix, ny = iy + 1 < height ? iy + 1 : iy;
    *out = WeighFour(ReadWord(ix, iy), ReadWord(nx, iy), ReadWord(ix, ny), ReadWord(nx, ny), uint32_t(w00), uint32_t(w10),
                     uint32_t(w01), uint32_t(w11), 3);
}

// Repeats the extents, edge weights and clipping of SampleSmooth, and hands large footprints over
// to it, so a change to either must be made in both.
void PixelBuffer::SampleSmoothVector(int32_t x, int32_t y, PixelLanes* out, const BitmapSampler& sampler) const {
    if (!CanRead()) {
        *out = 0;
        return;
    }
    const int64_t ex = std::max(std::llabs(sampler.xStep), std::llabs(sampler.c));
    const int64_t ey = std::max(std::llabs(sampler.yStep), std::llabs(sampler.d));
    if (ex <= 0x10000 && ey <= 0x10000) {
        const SmoothSample q = PlaceSmooth(x, y, width, height);
        *out = WeighFour(ReadWord(q.x, q.y), ReadWord(q.x + q.stepX, q.y), ReadWord(q.x, q.y + q.stepY),
                         ReadWord(q.x + q.stepX, q.y + q.stepY), q.w00, q.w10, q.w01, q.w11, 8);
        return;
    }
    const int64_t x0 = int64_t(x) >> 16, x1 = (int64_t(x) + ex) >> 16;
    const int64_t y0 = int64_t(y) >> 16, y1 = (int64_t(y) + ey) >> 16;
    const int64_t cx0 = std::max<int64_t>(x0, 0), cx1 = std::min<int64_t>(x1, width - 1);
    const int64_t cy0 = std::max<int64_t>(y0, 0), cy1 = std::min<int64_t>(y1, height - 1);
    // A footprint wholly outside the buffer has its end before its start; the count is then held
    // at 0 instead of going negative.
    const int64_t columns = std::max<int64_t>(cx1 - cx0 + 1, 0), rows = std::max<int64_t>(cy1 - cy0 + 1, 0);
    // columnWeights and the gathered rows are fixed arrays sized by kFootprintColumnsMax, so a
    // wider footprint would overrun them. SampleSmooth has no such limit.
    if (columns > kFootprintColumnsMax || columns * rows > kFootprintTexelsMax) {
        SampleSmooth(x, y, out, sampler);
        return;
    }
    const uint32_t firstColumn = 255 - ((x >> 8) & 0xff), lastColumn = uint32_t((int64_t(x) + ex) >> 8) & 0xff;
    const uint32_t firstRow = 255 - ((y >> 8) & 0xff), lastRow = uint32_t((int64_t(y) + ey) >> 8) & 0xff;
    const int32_t n = int32_t(columns), m = int32_t(rows);
    // Column weights by the column's place in the whole footprint, of which only the part inside
    // the buffer is walked.
    const int32_t skipped = int32_t(cx0 - x0), walked = int32_t(cx1 - x0), last = int32_t(x1 - x0);
    __m128i columnWeights[kFootprintColumnsMax / 4];
    for (int32_t k = 0; k < n; k += 4) columnWeights[k >> 2] = FootprintColumnWeights(skipped + k, walked, last, firstColumn, lastColumn);
    // Each slot keeps its row until rowAt gathers into that slot again. The four spare entries
    // leave room for padding to a whole group.
    alignas(16) uint32_t gathered[2][kFootprintColumnsMax + 4];
    // Rows are taken in groups of four, so reading in place is allowed only if the rounded-up
    // count ends inside the row. With width 10 and five columns, a start at 2 ends at 10 and
    // qualifies; a start at 5 would reach 13, so the row is copied.
    const bool inPlace = format == BitmapFormat::Argb32 && cx0 + ((n + 3) & ~3) <= width;
    auto rowAt = [&](int32_t j, int slot) -> const uint32_t* {
        const int32_t row = int32_t(cy0) + j;
        if (inPlace) return reinterpret_cast<const uint32_t*>(lockedBits + int64_t(rowBytes) * row) + cx0;
        uint32_t* t = gathered[slot];
        int32_t k = 0;
        for (; k < n; ++k) t[k] = ReadWord(int32_t(cx0) + k, row);
        // Fills the last group with zeros, so that no leftover stack contents are taken for
        // pixels: for n = 5, entries 5 to 7.
        for (; k & 3; ++k) t[k] = 0;
        return t;
    };
    auto rowWeight = [&](int32_t j) {
        const int64_t row = cy0 + j;
        return row == y0 ? firstRow : row == y1 ? lastRow : 256u;
    };
    FootprintSums sums;
    AddFootprintRows(sums, m, n, columnWeights, rowAt, rowWeight, sampler.transparent != 0);
    const uint32_t total = FootprintWeightSum(sums);
    // The same three outcomes as in SampleSmooth: the average, transparent black, or the nearest
    // pixel.
    if (FootprintAlphaSum(sums) != 0) *out = FootprintAverage(sums, total);
    else if (total != 0 && sampler.transparent) *out = 0;
    else *out = WordToLanes(ReadWord(Clamp(x >> 16, width), Clamp(y >> 16, height)));
}

// Works in place. Bytes 1 2 3 4 become 2 1 4 3 in mode 4 and 4 3 2 1 in mode 5. With a byteCount
// of 10, two groups are swapped and the last two bytes stay.
void SwapPixelByteOrder(uint8_t* pixels, int32_t byteCount, int32_t mode) {
    if (mode != 4 && mode != 5) return;
    for (int32_t group = 0; group < byteCount / 4; ++group, pixels += 4) {
        if (mode == 4) {
            std::swap(pixels[0], pixels[1]);
            std::swap(pixels[2], pixels[3]);
        } else {
            std::swap(pixels[0], pixels[3]);
            std::swap(pixels[1], pixels[2]);
        }
    }
}

}  // namespace tvx
