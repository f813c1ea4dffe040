/*
 * Checks palettes that map reduced colours back to entries, and the reference-counted list that
 * shares them. An inverse table has 4096 cells, one for each 12-bit colour, and is compared with a
 * brute-force search over the palette. Table comparison and sharing come next, where the fourth
 * byte of an entry must not matter. The list test works on the platform's own list, so it measures
 * changes from a starting count and releases what it acquires.
 */
#include "render/SharedPalette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "host/PlatformContext.h"

namespace tvx {
namespace {

// Widens a 4-bit channel to 8 bits. Plain multiplication would stop at 240, so 15 is mapped to
// 255, which lets cell 0xFFF match pure white exactly.
int32_t CellValue(int32_t c) { return c == 15 ? 255 : c * 16; }

// A cell packs red in its top 4 bits, then green, then blue, while entries store blue first, hence
// the crossed indices. The cap at 254 makes farther entries tie, so in a sparse palette a cell may
// hold any of them.
int32_t Distance(const ColorTable& t, int index, int32_t cell) {
    const int32_t d = std::abs(CellValue(cell >> 8) - t.entries[index][2]) +
                      std::abs(CellValue((cell >> 4) & 15) - t.entries[index][1]) +
                      std::abs(CellValue(cell & 15) - t.entries[index][0]);
    return std::min(d, 254);
}

// Every cell holds an entry at the smallest summed distance over the whole palette.
void ExpectNearestEverywhere(const ColorTable& t, const uint8_t inverse[4096]) {
    for (int32_t cell = 0; cell < 4096; ++cell) {
        int32_t best = 1 << 30;
        for (uint32_t i = 0; i < t.count; ++i) best = std::min(best, Distance(t, int(i), cell));
        ASSERT_LT(inverse[cell], t.count) << cell;
        ASSERT_EQ(Distance(t, inverse[cell], cell), best) << "cell " << cell;
    }
}

TEST(SharedPalette, ColourCube) {
    ColorTable cube{};
    // A marker set before the build, so that a builder writing the fourth byte would be noticed.
    cube.entries[7][3] = 0x5A;
    BuildColorCube(&cube);
    EXPECT_EQ(cube.count, 216u);
    auto bgr = [&](int i) {
        return uint32_t(cube.entries[i][0]) << 16 | uint32_t(cube.entries[i][1]) << 8 | cube.entries[i][2];
    };
    EXPECT_EQ(bgr(0), 0x000000u);
    EXPECT_EQ(bgr(5), 0x0000FFu);    // pure red
    EXPECT_EQ(bgr(30), 0x00FF00u);   // pure green
    EXPECT_EQ(bgr(180), 0xFF0000u);  // pure blue
    EXPECT_EQ(bgr(215), 0xFFFFFFu);
    EXPECT_EQ(cube.entries[7][3], 0x5A);  // the fourth byte is left alone

    uint8_t inverse[4096];
    BuildInverseColorTable(cube, inverse);
    ExpectNearestEverywhere(cube, inverse);
    // (0x80, 0x80, 0x80) goes to the 0x99 grey (distance 25 per channel against 26 for 0x66).
    const uint8_t grey = inverse[8 << 8 | 8 << 4 | 8];
    EXPECT_EQ(cube.entries[grey][0], 0x99);
    EXPECT_EQ(cube.entries[grey][1], 0x99);
    EXPECT_EQ(cube.entries[grey][2], 0x99);
    EXPECT_EQ(inverse[15 << 8], 5);  // (0xF0..0xFF, 0, 0) is pure red
}

TEST(SharedPalette, SparsePaletteSearchesFurther) {
    ColorTable t{};
    t.count = 2;
    t.entries[1][0] = t.entries[1][1] = t.entries[1][2] = 255;
    uint8_t inverse[4096];
    // 77 is not a valid index in a palette of two, so a cell left unwritten fails the range check.
    std::fill(inverse, inverse + 4096, 77);
    BuildInverseColorTable(t, inverse);
    ExpectNearestEverywhere(t, inverse);
    EXPECT_EQ(inverse[0], 0);
    EXPECT_EQ(inverse[4095], 1);
}

TEST(SharedPalette, TablesCompareByColourOnly) {
    ColorTable a{}, b{};
    BuildColorCube(&a);
    BuildColorCube(&b);
    for (int i = 0; i < 256; ++i) b.entries[i][3] = uint8_t(i);
    EXPECT_TRUE(ColorTablesEqual(a, b));
    b.entries[215][2] = 0xFE;
    EXPECT_FALSE(ColorTablesEqual(a, b));
    b.entries[215][2] = 0xFF;
    // The colours match again here, so the count alone makes the tables differ.
    b.count = 215;
    EXPECT_FALSE(ColorTablesEqual(a, b));
    a.count = 215;
    EXPECT_TRUE(ColorTablesEqual(a, b));
}

TEST(SharedPalette, ListSharesAndCountsUses) {
    SharedPaletteList* list = GetSharedPaletteList(GetPlatformContext());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetSharedPaletteList(GetPlatformContext()), list);
    // The list belongs to the platform context and may already hold palettes, so later checks are
    // relative to this count.
    const uint32_t before = list->count;

    ColorTable cube{};
    BuildColorCube(&cube);
    SharedPalette* first = list->Acquire(cube, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->useCount, 1u);
    EXPECT_EQ(first->inverseTable[15 << 8], 5);
    ColorTable sameColours = cube;
    sameColours.entries[0][3] = 0x44;
    SharedPalette* second = list->Acquire(sameColours, false);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->useCount, 2u);
    SharedPalette* forced = list->Acquire(cube, true);
    ASSERT_NE(forced, nullptr);
    EXPECT_NE(forced, first);
    EXPECT_EQ(list->count, before + 2);

    // Makes the palette current, to show that a release with uses remaining keeps it so and the
    // last one clears it.
    list->current = first;
    list->Release(first);
    EXPECT_EQ(list->count, before + 2);
    EXPECT_EQ(list->current, first);
    list->Release(first);
    EXPECT_EQ(list->count, before + 1);
    EXPECT_EQ(list->current, nullptr);
    // After its last release the pointer is only compared, not followed.
    for (SharedPalette* p = list->head; p; p = p->next) EXPECT_NE(p, first);
    list->Release(forced);
    EXPECT_EQ(list->count, before);
}

}  // namespace
}  // namespace tvx
