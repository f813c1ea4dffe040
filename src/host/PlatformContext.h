// The process-wide host record. For now it holds only what the rasterizer needs: its
// dispatch tables, filled once when the context is built, and the shared raster tables.
#pragma once
#include <cstdint>

#include "render/RasterDispatch.h"

namespace tvx {

class SharedPaletteList;

class PlatformContext {
public:
    PlatformContext();
    PlatformContext(const PlatformContext&) = delete;
    PlatformContext& operator=(const PlatformContext&) = delete;

    // Display dispatch tables, by conversion selector, destination format or edge rule.
    PixelConverter pixelConverters[3] = {};
    RowWriter rowWriters[kDestinationFormatCount] = {};
    RowWriter vectorRowWriters[kDestinationFormatCount] = {};
    SpanPainter solidSpanWriters[kDestinationFormatCount] = {};
    RowReader rowReaders[kDestinationFormatCount] = {};
    CrossingHandler crossingHandlers[kEdgeRuleCount] = {};

    // Raster tables shared by every renderer, built by the first one constructed.
    uint32_t rasterTablesBuilt = 0;
    int32_t bilinearWeights[64][4] = {};
    uint16_t squares[258] = {};

    // Display palettes shared by every 8-bit surface (GetSharedPaletteList makes it).
    SharedPaletteList* sharedPaletteList = nullptr;
};

// The context of this process, made on first use.
PlatformContext& GetPlatformContext();

}  // namespace tvx
