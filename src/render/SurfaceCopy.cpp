/*
 * Copies a rectangle of pixels between two surfaces, or within one, converting between formats and
 * optionally weighting the source by a mask surface. CopySurfacePixels first clips the rectangles
 * against the surfaces together, then picks a row converter, locks the surfaces and runs the
 * converter row by row. Pixel addresses are taken after the locks are held, and rows are stepped
 * by a signed stride, so top-down and bottom-up surfaces mix freely.
 */
#include "render/SurfaceCopy.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "render/PixelFormat.h"
#include "render/RowConverter.h"

namespace tvx {

namespace {

// Zero and negative extents both fail, so the row loop and the buffer sizes work with positive
// numbers.
bool HasArea(const Rect& r) { return !r.IsEmpty() && r.Width() > 0 && r.Height() > 0; }

Rect SurfaceBounds(const OffscreenBuffer& surface) {
    Rect r;
    r.xmin = 0;
    r.xmax = surface.width;
    r.ymin = 0;
    r.ymax = surface.height;
    return r;
}

Rect RectAt(const Point& point, int32_t width, int32_t height) {
    Rect r;
    r.xmin = point.x;
    r.xmax = point.x + width;
    r.ymin = point.y;
    r.ymax = point.y + height;
    return r;
}

// Locks the surfaces of a copy and unlocks them on every way out.
class SurfaceLocks {
public:
    // Null entries are skipped. In a copy within one surface the same pointer comes twice, and is
    // then locked and unlocked twice.
    SurfaceLocks(OffscreenBuffer* a, OffscreenBuffer* b, OffscreenBuffer* c) : surfaces_{a, b, c} {
        for (OffscreenBuffer* s : surfaces_)
            if (s && !s->Lock()) ok_ = false;
    }
    ~SurfaceLocks() {
        for (OffscreenBuffer* s : surfaces_)
            if (s) s->Unlock();
    }
    bool ok() const { return ok_; }

private:
    OffscreenBuffer* surfaces_[3];
    bool ok_ = true;
};

}  // namespace

int32_t GetBytesPerPixel(const OffscreenBuffer& surface) { return GetBytesPerPixel(surface.format); }

// In a bottom-up surface row 0 is stored last and the step is negative: with height 100, y = 0 is
// stored row 99. The caller can thus add the step to go down a row in either layout.
uint8_t* GetPixelAddress(const OffscreenBuffer& surface, const Point& point, int32_t* rowStep) {
    const int64_t x = int64_t(point.x) * GetBytesPerPixel(surface);
    if (surface.bottomUp) {
        if (rowStep) *rowStep = -surface.rowStride;
        return surface.bits + x + int64_t(surface.height - 1 - point.y) * surface.rowStride;
    }
    if (rowStep) *rowStep = surface.rowStride;
    return surface.bits + x + int64_t(point.y) * surface.rowStride;
}

// Clips one rectangle, makes the same cut in the other, then does it the other way round. With
// surfaces 100 and 6 wide, x ranges 90..110 and 0..20 become 90..100 and 0..10, then 90..96 and
// 0..6. On false the rectangles may be partly changed.
bool ClipCopyRects(const OffscreenBuffer& first, const OffscreenBuffer& second, Rect* firstRect, Rect* secondRect) {
    Rect clipped;
    Rect::Intersect(*firstRect, SurfaceBounds(first), &clipped);
    if (!HasArea(clipped)) return false;
    Rect::ApplyScaledDelta(*firstRect, clipped, secondRect);
    *firstRect = clipped;

    Rect::Intersect(*secondRect, SurfaceBounds(second), &clipped);
    if (!HasArea(clipped)) return false;
    Rect::ApplyScaledDelta(*secondRect, clipped, firstRect);
    *secondRect = clipped;
    return HasArea(*firstRect);
}

bool CopySurfacePixels(OffscreenBuffer& source, OffscreenBuffer& destination, const Rect& sourceRect,
                       const Point& destinationPoint, OffscreenBuffer* alphaSurface, const Point* alphaPoint,
                       bool noBlend, Rect* written) {
    if (written) written->SetEmpty();
    const bool masked = alphaSurface && alphaSurface->bits && alphaPoint;
    if (!HasArea(sourceRect)) return false;

    Rect src = sourceRect;
    Rect dst = RectAt(destinationPoint, src.Width(), src.Height());
    // The mask is laid out against the unclipped source, so the first clipping has to be replayed
    // on it from this copy.
    const Rect original = src;
    if (!ClipCopyRects(source, destination, &src, &dst)) return false;
    Rect mask;
    if (masked) {
        // The mask must be a 32-bit surface: its rows are read as 32-bit pixels.
        if (GetBytesPerPixel(*alphaSurface) != 4) return false;
        mask = RectAt(*alphaPoint, original.Width(), original.Height());
        Rect::ApplyScaledDelta(original, src, &mask);
        const Rect beforeMask = src;
        if (!ClipCopyRects(source, *alphaSurface, &src, &mask)) return false;
        // Clipping to the mask may have shrunk the source again, and the destination must take the
        // same cut to stay aligned.
        Rect::ApplyScaledDelta(beforeMask, src, &dst);
        if (!HasArea(dst)) return false;
    }
    // Set before the converter, the locks and the buffer are known to be available, so a false
    // result can still come with a filled rectangle.
    if (written) *written = dst;

    // With a mask the converter reads the staged 32-bit rows, so it is chosen for that format and
    // not for the source's own.
    const SurfaceFormat tableSource = masked ? SurfaceFormat::Argb32 : source.format;
    RowConverter convert = GetRowConverter(destination.format, tableSource);
    if (noBlend && destination.format == SurfaceFormat::Argb32 && tableSource == SurfaceFormat::Argb32)
        convert = CopyRow32;
    // With a mask the source is first brought to premultiplied 32-bit form.
    RowConverter toArgb = nullptr;
    if (masked) {
        toArgb = source.format == SurfaceFormat::Argb32 ? CopyRow32
                                                        : GetRowConverter(SurfaceFormat::Argb32, source.format);
        // A source that cannot be brought to 32 bits cannot be masked, so the copy is refused.
        if (!toArgb) convert = nullptr;
    }
    if (!convert) return false;

    SurfaceLocks locks(&destination, &source, masked ? alphaSurface : nullptr);
    if (!locks.ok()) return false;
    const int32_t width = src.Width(), height = src.Height();
    int32_t sourceBytes = GetBytesPerPixel(tableSource);
    if (sourceBytes < 4 && int(tableSource) < 4) sourceBytes = 4;
    // True from 65536 source bytes up, which 128 x 128 pixels of 4 bytes just reach. The product
    // is 64-bit so that large areas do not overflow.
    const bool fastCopy = int64_t(sourceBytes) * width * height >= 65536;

    int32_t sourceStep = 0, destinationStep = 0, maskStep = 0;
    const uint8_t* sourceRow = GetPixelAddress(source, Point{src.xmin, src.ymin}, &sourceStep);
    uint8_t* destinationRow = GetPixelAddress(destination, Point{dst.xmin, dst.ymin}, &destinationStep);
    const uint8_t* maskRow = masked ? GetPixelAddress(*alphaSurface, Point{mask.xmin, mask.ymin}, &maskStep) : nullptr;

    // A copy within one surface whose rectangles overlap reads every row before it is
    // written: rows run from the far end when the destination rows lie after the source rows
    // in the direction of travel, and each row passes through a row buffer.
    Rect shared;
    Rect::Intersect(src, dst, &shared);
    const bool overlapping = &source == &destination && HasArea(shared);
    int32_t firstRow = 0, rowDirection = 1;
    // Moving down 10 rows in a top-down surface gives a higher address and a positive step, so the
    // last row goes first. Bottom-up, both signs flip and the answer is the same.
    if (overlapping && (destinationRow > sourceRow) == (destinationStep > 0)) {
        firstRow = height - 1;
        rowDirection = -1;
    }
    const int32_t rowBufferBytes = (masked ? 4 : sourceBytes) * width;
    uint8_t* rowBuffer = nullptr;
    if (masked || overlapping) {
        rowBuffer = static_cast<uint8_t*>(AllocateMemory(size_t(masked ? 4 * width : rowBufferBytes)));
        // Without its row buffer the copy does not run (the rectangle is still reported).
        if (!rowBuffer) return false;
    }

    for (int32_t n = 0, y = firstRow; n < height; ++n, y += rowDirection) {
        const uint8_t* from = sourceRow + int64_t(y) * sourceStep;
        uint8_t* to = destinationRow + int64_t(y) * destinationStep;
        // The job gets the real destination row and column, which stay right when the rows run
        // backwards.
        RowConverterJob job{to, from, width, dst.ymin + y, dst.xmin, fastCopy};
        if (masked) {
            // Staging into the buffer also covers a mask copy within one surface.
            RowConverterJob toBuffer{rowBuffer, from, width, dst.ymin + y, dst.xmin, false};
            toArgb(toBuffer);
            // The mask weights the source before the final conversion, so a blend into the
            // destination sees the reduced alpha.
            MultiplyRowByAlpha(rowBuffer, maskRow + int64_t(y) * maskStep, width);
            job.source = rowBuffer;
        } else if (overlapping) {
            // Row order does not help when a row overlaps itself, as in a sideways shift. The
            // whole row is read here before the converter writes.
            std::memcpy(rowBuffer, from, size_t(rowBufferBytes));
            job.source = rowBuffer;
        }
        convert(job);
    }
    FreeMemory(rowBuffer);
    return true;
}

}  // namespace tvx
