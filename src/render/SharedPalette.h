// Display palettes of 8-bit targets: the colour table, the 16 x 16 x 16 inverse table that maps
// any colour to the nearest palette entry, and the counted list that shares palettes of equal
// colours across the process.
#pragma once
#include <cstdint>

#include "render/PixelBuffer.h"

namespace tvx {

class PlatformContext;

class SharedPalette {
public:
    SharedPalette() = default;
    SharedPalette(const SharedPalette&) = delete;
    SharedPalette& operator=(const SharedPalette&) = delete;
    virtual ~SharedPalette() = default;
    // Make and drop the platform's own palette object. Nothing here draws through one (the
    // window is fed from our pixels), so there is none to make.
    virtual void Realize() {}
    virtual void Unrealize() {}

    // Fourth bytes of the entries are not used.
    ColorTable colorTable{};
    // Indexed by (red >> 4) << 8 | (green >> 4) << 4 | (blue >> 4).
    uint8_t inverseTable[4096] = {};
    SharedPalette* next = nullptr;
    uint32_t useCount = 0;
    void* platformPalette = nullptr;
};

class SharedPaletteList {
public:
    SharedPaletteList() = default;
    SharedPaletteList(const SharedPaletteList&) = delete;
    SharedPaletteList& operator=(const SharedPaletteList&) = delete;
    ~SharedPaletteList();

    // A palette of these colours with its use count raised (unless forceNew), or a new one
    // (realized, with its inverse table); null when memory ran out.
    SharedPalette* Acquire(const ColorTable& table, bool forceNew);
    // Drops one use; the last one unlinks and destroys the palette.
    void Release(SharedPalette* palette);

    SharedPalette* head = nullptr;
    SharedPalette* current = nullptr;
    uint32_t count = 0;
};

// The context's list, made on first use; null when it cannot be made (tried again next time).
SharedPaletteList* GetSharedPaletteList(PlatformContext& context);

// Equal counts and equal blue, green and red bytes in every entry of the count.
bool ColorTablesEqual(const ColorTable& a, const ColorTable& b);
// The 6 x 6 x 6 cube of the levels 0x00, 0x33 .. 0xFF: 216 entries, blue varying slowest.
void BuildColorCube(ColorTable* table);
// Fills all 4096 cells with the nearest entry by summed channel distance, searching out from
// each entry's own cell in growing cubes until every cell is set; ties keep the lower index.
// Left as it was when the working memory cannot be had.
void BuildInverseColorTable(const ColorTable& table, uint8_t inverse[4096]);

}  // namespace tvx
