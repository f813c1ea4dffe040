// Row converters between surface formats: the per-row work of surface copies, with
// source-over blending of premultiplied sources and 4 x 4 ordered dithering into 16-bit
// targets. One table, indexed destination format x 9 + source format, chosen once per copy.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/PixelFormat.h"

namespace tvx {

// One row of a copy. Row and column are the destination's, for the dither.
struct RowConverterJob {
    uint8_t* destination;
    const uint8_t* source;
    int32_t count;
    int32_t row;
    int32_t column;
    // Large copies move whole rows with non-temporal stores.
    bool fastCopy;
};
using RowConverter = void (*)(const RowConverterJob& job);

constexpr int kRowConverterCount = kSurfaceFormatCount * kSurfaceFormatCount;

// Plain forms, or with vector the vector forms of the blends onto 32-bit targets and of the
// dithered blends onto 16-bit targets (which give the same bytes). Pairs without a
// converter stay null.
void FillRowConverterTable(RowConverter table[kRowConverterCount], bool vector);
// Fills the process-wide table once, with the vector forms when gVectorFlag is set.
void InstallPixelConverters();
// From the process-wide table (installed on first use); null when the pair has none.
RowConverter GetRowConverter(SurfaceFormat destination, SurfaceFormat source);
// The plain 32-bit row copy, which a no-blend copy of premultiplied pixels uses.
void CopyRow32(const RowConverterJob& job);

// A plain byte copy; 64-byte blocks go through non-temporal stores so that large blits do not
// flush the cache.
void CopyBytesFast(void* destination, const void* source, size_t count);

}  // namespace tvx
