/*
 * Lets 8-bit targets share palettes by content. Acquire walks a linked list for a palette with
 * equal colours and raises its use count, or builds, realizes and links a new one with its inverse
 * table; Release undoes this when the count falls to zero. The list hangs off the platform context
 * and is built on first request. No method here locks the list, so calls on one list must not
 * overlap.
 */
#include "render/SharedPalette.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"

namespace tvx {

namespace {

// Caps a walk over the entries at 256, which also keeps an entry index within the uint8_t cells of
// the inverse table.
uint32_t EntryCount(const ColorTable& table) { return table.count > 256 ? 256 : table.count; }

// Pairs with the placement new in Acquire: the block comes from AllocateMemory, so the destructor
// is run by hand before the block goes back.
void DestroyPalette(SharedPalette* palette) {
    palette->~SharedPalette();
    FreeMemory(palette);
}

}  // namespace

bool ColorTablesEqual(const ColorTable& a, const ColorTable& b) {
    if (a.count != b.count) return false;
    for (uint32_t i = 0; i < EntryCount(a); ++i)
        if (std::memcmp(a.entries[i], b.entries[i], 3) != 0) return false;
    return true;
}

void BuildColorCube(ColorTable* table) {
    static const uint8_t kLevels[6] = {0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF};
    // The index is blue x 36 + green x 6 + red, with levels 0 to 5. Entry 100 splits into 2, 4 and
    // 4: blue 0x66, green 0xCC, red 0xCC.
    for (uint32_t i = 0; i < 216; ++i) {
        table->entries[i][0] = kLevels[i / 36];
        table->entries[i][1] = kLevels[(i / 6) % 6];
        table->entries[i][2] = kLevels[i % 6];
    }
    table->count = 216;
}

void BuildInverseColorTable(const ColorTable& table, uint8_t inverse[4096]) {
    // Distance of each cell to its current entry; 0xFF marks a cell not reached yet.
    uint8_t* distances = static_cast<uint8_t*>(AllocateMemory(4096));
    if (!distances) return;
    std::memset(distances, 0xFF, 4096);
    int32_t unset = 4096;
    const uint32_t count = EntryCount(table);
    // A cell coordinate c stands for the value c x 16, the top one for 255.
    auto cellValue = [](int32_t c) { return c == 15 ? 255 : c * 16; };
    // At radius 15 the cube spans the whole table from wherever it starts, so a single entry is
    // enough to set every cell. An empty table touches no cell and leaves inverse unchanged.
    for (int32_t radius = 3; radius <= 15 && unset > 0; ++radius) {
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t blue = table.entries[i][0], green = table.entries[i][1], red = table.entries[i][2];
            const int32_t cr = red >> 4, cg = green >> 4, cb = blue >> 4;
            const int32_t r0 = cr - radius < 0 ? 0 : cr - radius, r1 = cr + radius > 15 ? 15 : cr + radius;
            const int32_t g0 = cg - radius < 0 ? 0 : cg - radius, g1 = cg + radius > 15 ? 15 : cg + radius;
            const int32_t b0 = cb - radius < 0 ? 0 : cb - radius, b1 = cb + radius > 15 ? 15 : cb + radius;
            for (int32_t r = r0; r <= r1; ++r) {
                const int32_t dr = std::abs(cellValue(r) - red);
                for (int32_t g = g0; g <= g1; ++g) {
                    const int32_t drg = dr + std::abs(cellValue(g) - green);
                    for (int32_t b = b0; b <= b1; ++b) {
                        int32_t distance = drg + std::abs(cellValue(b) - blue);
                        // Summed distances can reach 765. The cap keeps them below the 0xFF mark,
                        // so unset drops once per cell and can end the search early.
                        if (distance > 254) distance = 254;
                        const int32_t cell = r << 8 | g << 4 | b;
                        if (distance < distances[cell]) {
                            if (distances[cell] == 0xFF) --unset;
                            distances[cell] = uint8_t(distance);
                            inverse[cell] = uint8_t(i);
                        }
                    }
                }
            }
        }
    }
    FreeMemory(distances);
}

// Destroys the palettes whatever their use counts, so pointers from Acquire must not outlive the
// list.
SharedPaletteList::~SharedPaletteList() {
    while (head) {
        SharedPalette* palette = head;
        head = palette->next;
        palette->Unrealize();
        DestroyPalette(palette);
    }
}

SharedPalette* SharedPaletteList::Acquire(const ColorTable& table, bool forceNew) {
    if (!forceNew) {
        for (SharedPalette* p = head; p; p = p->next) {
            if (ColorTablesEqual(p->colorTable, table)) {
                ++p->useCount;
                return p;
            }
        }
    }
    void* memory = AllocateMemory(sizeof(SharedPalette));
    if (!memory) return nullptr;
    SharedPalette* palette = new (memory) SharedPalette();
    palette->next = head;
    head = palette;
    palette->useCount = 1;
    palette->colorTable = table;
    palette->colorTable.count = EntryCount(table);
    palette->Realize();
    BuildInverseColorTable(palette->colorTable, palette->inverseTable);
    ++count;
    return palette;
}

void SharedPaletteList::Release(SharedPalette* palette) {
    if (!palette || palette->useCount == 0 || --palette->useCount > 0) return;
    SharedPalette** link = &head;
    while (*link && *link != palette) link = &(*link)->next;
    // A palette that is not on this list is not destroyed, though its count has already dropped.
    if (!*link) return;
    *link = palette->next;
    palette->Unrealize();
    // Cleared before the palette is destroyed, so that current does not dangle.
    if (current == palette) current = nullptr;
    --count;
    DestroyPalette(palette);
}

SharedPaletteList* GetSharedPaletteList(PlatformContext& context) {
    if (!context.sharedPaletteList) {
        void* memory = AllocateMemory(sizeof(SharedPaletteList));
        if (memory) context.sharedPaletteList = new (memory) SharedPaletteList();
    }
    return context.sharedPaletteList;
}

}  // namespace tvx
