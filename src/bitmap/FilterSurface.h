// Small surface helpers the filters share.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "host/OffscreenBuffer.h"

namespace tvx {

// Filters work on the two 32-bit formats: 7 (opaque) and 8 (premultiplied alpha).
inline bool IsFilterSurface(const OffscreenBuffer& s) {
    return s.format == SurfaceFormat::Rgb32 || s.format == SurfaceFormat::Argb32;
}

// Fills a rectangle of a 32-bit surface with a pixel value, clipped to the surface.
void FillSurfaceRect(OffscreenBuffer* surface, const Rect& rect, uint32_t value);

// The source a filter reads: the surface itself, or a copy of its clip-sized area when the filter writes
// into the same surface; width and height are the clip's size, never beyond the surface read.
class FilterSource {
public:
    FilterSource(OffscreenBuffer* source, const OffscreenBuffer* destination, const Rect& clip);
    ~FilterSource() { delete copy_; }
    FilterSource(const FilterSource&) = delete;
    FilterSource& operator=(const FilterSource&) = delete;

    // False when the copy could not be made.
    bool ok = true;
    OffscreenBuffer* surface = nullptr;
    int32_t width = 0;
    int32_t height = 0;

private:
    OffscreenBuffer* copy_ = nullptr;
};

}  // namespace tvx
