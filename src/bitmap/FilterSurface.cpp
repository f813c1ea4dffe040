/*
 * Fills clipped rectangles of 32-bit pixels row by row, and gives a filter a source to read,
 * copied only when it is also the destination.
 */
#include "bitmap/FilterSurface.h"

#include <algorithm>

#include "bitmap/PixelRows.h"
#include "render/SurfaceCopy.h"

namespace tvx {

void FillSurfaceRect(OffscreenBuffer* surface, const Rect& rect, uint32_t value) {
    Rect r;
    Rect::Intersect(rect, Rect{0, surface->width, 0, surface->height}, &r);
    if (!surface->bits || r.IsEmpty() || r.xmin >= r.xmax || r.ymin >= r.ymax) return;
    const bool vector = UseVectorRows();
    // The lower and right edges are exclusive: ymin 2 and ymax 5 fill rows 2, 3 and 4.
    for (int32_t y = r.ymin; y < r.ymax; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface->Row(y));
        FillWords(row + r.xmin, r.Width(), value, vector);
    }
}

FilterSource::FilterSource(OffscreenBuffer* source, const OffscreenBuffer* destination, const Rect& clip)
    : surface(source) {
    width = clip.Width() < source->width ? clip.Width() : source->width;
    height = clip.Height() < source->height ? clip.Height() : source->height;
    if (source != destination) return;
    // An empty clip still gets a 1 x 1 copy, while width and height keep their value.
    const int32_t w = width > 0 ? width : 1, h = height > 0 ? height : 1;
    copy_ = new OffscreenBuffer(nullptr, w, h, source->format, nullptr, 0);
    if (!copy_ || !copy_->bits ||
        !CopySurfacePixels(*source, *copy_, Rect{0, w, 0, h}, Point{0, 0}, nullptr, nullptr, true, nullptr)) {
        delete copy_;
        copy_ = nullptr;
        // Here surface still points at the original, which is also the destination, so ok must be
        // checked first.
        ok = false;
        return;
    }
    surface = copy_;
}

}  // namespace tvx
