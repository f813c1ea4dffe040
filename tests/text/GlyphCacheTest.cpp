// The glyph cache's pieces on their own: the two hashes against transcriptions of their published
// algorithms, key words, origin snapping, the tables' budgets and least-recently-used eviction, the
// built-in tuning rows and the cutoffs that thickness and sharpness move.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/GlyphRunFill.h"
#include "text/GlyphCache.h"

namespace tvx {
namespace {

// Paul Hsieh's hash as published (its first version's final avalanche), bytes read unsigned.
uint32_t PublishedSuperFastHash(const char* data, int len) {
    auto get16 = [](const char* d) { return uint32_t(uint8_t(d[0])) + (uint32_t(uint8_t(d[1])) << 8); };
    uint32_t hash = uint32_t(len), tmp;
    if (len <= 0 || data == nullptr) return 0;
    int rem = len & 3;
    len >>= 2;
    for (; len > 0; len--) {
        hash += get16(data);
        tmp = (get16(data + 2) << 11) ^ hash;
        hash = (hash << 16) ^ tmp;
        data += 4;
        hash += hash >> 11;
    }
    switch (rem) {
        case 3:
            hash += get16(data);
            hash ^= hash << 16;
            hash ^= uint32_t(uint8_t(data[2])) << 18;
            hash += hash >> 11;
            break;
        case 2:
            hash += get16(data);
            hash ^= hash << 11;
            hash += hash >> 17;
            break;
        case 1:
            hash += uint8_t(*data);
            hash ^= hash << 10;
            hash += hash >> 1;
    }
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 2;
    hash += hash >> 15;
    hash ^= hash << 10;
    return hash;
}

// Bob Jenkins' 1996 hash2 (lookup2.c) for arrays of 32-bit words, as published.
#define mix(a, b, c)                 \
    {                                \
        a -= b; a -= c; a ^= (c >> 13); \
        b -= c; b -= a; b ^= (a << 8);  \
        c -= a; c -= b; c ^= (b >> 13); \
        a -= b; a -= c; a ^= (c >> 12); \
        b -= c; b -= a; b ^= (a << 16); \
        c -= a; c -= b; c ^= (b >> 5);  \
        a -= b; a -= c; a ^= (c >> 3);  \
        b -= c; b -= a; b ^= (a << 10); \
        c -= a; c -= b; c ^= (b >> 15); \
    }
uint32_t PublishedHash2(const uint32_t* k, uint32_t length, uint32_t initval) {
    uint32_t a, b, c, len;
    len = length;
    a = b = 0x9e3779b9;
    c = initval;
    while (len >= 3) {
        a += k[0];
        b += k[1];
        c += k[2];
        mix(a, b, c);
        k += 3;
        len -= 3;
    }
    c += length;
    switch (len) {
        case 2: b += k[1]; [[fallthrough]];
        case 1: a += k[0];
    }
    mix(a, b, c);
    return c;
}
#undef mix

TEST(GlyphCacheTest, HashesFollowTheirPublishedAlgorithms) {
    EXPECT_EQ(SuperFastHash(reinterpret_cast<const uint8_t*>("abc"), 3), 0x1D272C17u);
    const char* texts[] = {"a", "ab", "abcd", "abcde", "\xff\x80\x01\xfe\xee", "glyph cache key words!"};
    for (const char* t : texts) {
        const int n = int(std::strlen(t));
        EXPECT_EQ(SuperFastHash(reinterpret_cast<const uint8_t*>(t), size_t(n)), PublishedSuperFastHash(t, n)) << t;
    }
    EXPECT_EQ(SuperFastHash(nullptr, 0), 0u);
    const uint32_t words[7] = {0x12345678, 0, 0xffffffff, 7, 0x80000000, 42, 0xdeadbeef};
    for (uint32_t n = 0; n <= 7; ++n)
        for (uint32_t seed : {0u, 0x12311998u})
            EXPECT_EQ(HashWords(words, n, seed), PublishedHash2(words, n, seed)) << n;
}

TEST(GlyphCacheTest, KeyWordsRoundFixedValuesAndKeepOnlyTheFraction) {
    GlyphKey key;
    key.PushFixed(1.5f);
    key.PushFraction(10.25f);
    key.PushFraction(-0.25f);
    key.PushFixed(std::nanf(""));  // never converted: the indefinite word
    key.PushFixed(1e12f);
    const uint32_t expected[5] = {0x18000, 0x4000, 0xC000, 0x80000000u, 0x80000000u};
    ASSERT_EQ(key.count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(key.words[i], expected[i]) << i;
    for (int i = 0; i < 20; ++i) key.PushWord(1);
    EXPECT_EQ(key.count, GlyphKey::kCapacity);  // pushes beyond the capacity are dropped
    GlyphKey empty;
    EXPECT_EQ(empty.GetHash(), 0u);
}

TEST(GlyphCacheTest, OriginsSnapToTheGridOfTheirGridFit) {
    struct Case {
        float rotation;
        int32_t gridFit;
        float x, y, expectedX, expectedY;
    } cases[] = {
        {0, 1, 10.0f, 5.3f, 10.5f, 5.0f},      // pixel: x to eighths offset by a half, y whole
        {0, 1, 10.3f, 5.6f, 10.75f, 6.0f},
        {0, 0, 10.1f, 5.3f, 10.5f, 5.25f},     // none: quarters
        {0, 0, 10.3f, 5.1f, 10.75f, 5.0f},
        {0, 2, 10.1f, 5.3f, 10.5f, 5.0f},      // sub-pixel: x as none, y whole
        {1.5707964f, 1, 10.0f, 5.3f, 10.5f, 5.0f},  // a quarter turn still snaps
        {0.0005f, 0, 10.1f, 5.3f, 10.5f, 5.25f},    // rounds to 0 degrees
        {0.3f, 1, 10.1f, 5.3f, 10.1f, 5.3f},        // turned text keeps its origin
    };
    for (const Case& c : cases) {
        float x = c.x, y = c.y;
        GlyphRunRenderer::SnapOrigin(c.rotation, c.gridFit, &x, &y);
        EXPECT_FLOAT_EQ(x, c.expectedX) << c.x << " fit " << c.gridFit << " turn " << c.rotation;
        EXPECT_FLOAT_EQ(y, c.expectedY) << c.y << " fit " << c.gridFit << " turn " << c.rotation;
    }
}

// 1000 x 1000 grey images with the 11 placement words: 1,000,064 bytes each, 1,000,096 with the node.
GlyphImage* Megabyte() {
    GlyphImage* image = GlyphImage::Create(0, 1000, 1000, 11);
    image->AddRef();  // the table's reference
    return image;
}

TEST(GlyphCacheTest, OverfillingTheImageTableEvictsTheLeastRecentlyDrawnFirst) {
    GlyphImageTable* table = GlyphImageTable::Create(1, GlyphCache::kImageBudget);
    ASSERT_NE(table, nullptr);
    auto key = [](uint32_t i) { return std::vector<uint32_t>{7, 'a', i}; };
    for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(table->Insert(key(i).data(), Megabyte()), 0);
    EXPECT_EQ(table->used, 10u * 1000096u);
    bool found;
    table->Lookup(key(0).data(), true, &found);  // drawn again: now the newest
    ASSERT_TRUE(found);
    ASSERT_EQ(table->Insert(key(10).data(), Megabyte()), 0);
    auto present = [&](uint32_t i) {
        bool f;
        table->Lookup(key(i).data(), false, &f);
        return f;
    };
    EXPECT_TRUE(present(0));
    EXPECT_FALSE(present(1));
    ASSERT_EQ(table->Insert(key(11).data(), Megabyte()), 0);
    EXPECT_FALSE(present(2));
    EXPECT_TRUE(present(3));
    EXPECT_EQ(table->entries, 10u);
    EXPECT_LE(table->used, GlyphCache::kImageBudget);
    // An image that fits the budget only without its node is refused, and nothing is evicted for it.
    // 695 x 15079 pixels and 64 bytes of head: 9 bytes below the budget, 23 above it with the node.
    GlyphImage* huge = GlyphImage::Create(0, 695, 15079, 11);
    ASSERT_NE(huge, nullptr);
    ASSERT_LE(huge->BlockSize(), GlyphCache::kImageBudget);
    ASSERT_GT(huge->BlockSize() + GlyphImageTable::kNodeBytes, GlyphCache::kImageBudget);
    EXPECT_EQ(table->Insert(key(99).data(), huge), 1);
    EXPECT_EQ(table->entries, 10u);
    EXPECT_TRUE(present(3));
    huge->AddRef(), huge->Release();  // still ours
    table->Clear();
    EXPECT_EQ(table->used, 0u);
    GlyphImageTable::Destroy(table);
}

TEST(GlyphCacheTest, BuiltInRowsBracketTheSize) {
    GlyphCache cache(nullptr, 8);
    const AntiAliasTableRow *lower, *upper;
    // Arial (set C), dark: 9 points (12 pixels) 0.56 / -0.42; 6 points the smallest, 20 the largest.
    struct Case {
        float size;
        float inside, outside;
    } cases[] = {{12.0f, 0.56f, -0.42f}, {4.0f, 0.436f, -0.44f}, {40.0f, 0.61f, -0.47f}};
    TextRenderSettings settings;
    for (const Case& c : cases) {
        cache.FindBuiltInRows("Arial", 5, 0, c.size, 0, &lower, &upper);
        AntiAliasTableRow row;
        settings.ComputeCutoffs(c.size, &row, lower, upper);
        EXPECT_FLOAT_EQ(row.finalInsideCutoff, c.inside) << c.size;
        EXPECT_FLOAT_EQ(row.finalOutsideCutoff, c.outside) << c.size;
    }
    cache.FindBuiltInRows("Arial", 5, 0, 12.0f, 0, &lower, &upper);
    ASSERT_NE(lower, nullptr);
    EXPECT_FLOAT_EQ(lower->fontSize, 9 * 1.3333334f);
    // Italic Georgia's light rows at 6 points twice: below 8 pixels the first, from 8 the second.
    cache.FindBuiltInRows("Georgia", 7, 2, 7.9f, 1, &lower, &upper);
    EXPECT_EQ(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_FLOAT_EQ(upper->insideCutoff, 0.025f);
    cache.FindBuiltInRows("Georgia", 7, 2, 8.0f, 1, &lower, &upper);
    ASSERT_NE(lower, nullptr);
    EXPECT_FLOAT_EQ(lower->insideCutoff, 0.105f);
    EXPECT_EQ(cache.builtInTables.Count(), 49);
    // Between two rows the cutoffs are interpolated: halfway from 8 points (0.494 / -0.43) to 9 (0.56 / -0.42).
    const float half = 8.5f * 1.3333334f;
    cache.FindBuiltInRows("Arial", 5, 0, half, 0, &lower, &upper);
    AntiAliasTableRow row;
    settings.ComputeCutoffs(half, &row, lower, upper);
    EXPECT_NEAR(row.finalInsideCutoff, 0.527f, 1e-5f);
    EXPECT_NEAR(row.finalOutsideCutoff, -0.425f, 1e-5f);
}

TEST(GlyphCacheTest, ThicknessAndSharpnessAreClampedAndNaNCountsAsNothing) {
    AntiAliasTableRow base;
    base.insideCutoff = 0.5f, base.outsideCutoff = -0.5f;
    auto cutoffs = [&](float thickness, float sharpness) {
        TextRenderSettings s;
        s.thickness = thickness, s.sharpness = sharpness;
        AntiAliasTableRow out;
        s.ComputeCutoffs(20.0f, &out, &base, nullptr);
        return std::pair<float, float>{out.finalInsideCutoff, out.finalOutsideCutoff};
    };
    EXPECT_EQ(cutoffs(300, 0), cutoffs(200, 0));
    EXPECT_EQ(cutoffs(0, -500), cutoffs(0, -400));
    EXPECT_EQ(cutoffs(std::nanf(""), std::nanf("")), cutoffs(0, 0));
    EXPECT_EQ(cutoffs(INFINITY, 0), cutoffs(0, 0));
    // Thickness 200 lowers both cutoffs by 0.02 x 20 pixels; sharpness 400 narrows the band by 0.8.
    EXPECT_FLOAT_EQ(cutoffs(200, 0).first, 0.1f);
    EXPECT_FLOAT_EQ(cutoffs(200, 0).second, -0.9f);
    EXPECT_FLOAT_EQ(cutoffs(0, 400).first, 0.1f);
    EXPECT_FLOAT_EQ(cutoffs(0, 400).second, -0.1f);
}

TEST(GlyphCacheTest, TextColoursAreLightAboveLuminance200) {
    EXPECT_EQ(ColorTypeOf(255, 255, 255), 1);
    EXPECT_EQ(ColorTypeOf(200, 200, 200), 0);
    EXPECT_EQ(ColorTypeOf(0, 255, 255), 0);  // 178.5
    EXPECT_EQ(ColorTypeOf(0, 0, 0), 0);
}

// A 20-pixel square rendered with the cutoffs of several settings: thickness adds coverage, sharpness
// leaves fewer partly covered pixels.
TEST(GlyphCacheTest, ThicknessAddsCoverageAndSharpnessRemovesPartialPixels) {
    GlyphOutline* o = GlyphOutline::Create(5);
    const float pts[4][2] = {{0, 1000}, {1000, 1000}, {1000, 0}, {0, 0}};
    for (int i = 0; i <= 4; ++i) o->segments[o->segmentCount++] = OutlineSegment{i ? 1 : 0, pts[i % 4][0], pts[i % 4][1], 0, 0};
    o->xmin = o->ymin = 0, o->xmax = o->ymax = 1000;
    uint8_t* field = DistanceFieldRenderer::BuildField(0, o, FieldBuildSettings());
    ASSERT_NE(field, nullptr);
    struct Totals {
        int64_t coverage = 0;
        int partial = 0;
    };
    auto render = [&](float thickness, float sharpness) {
        TextRenderSettings s;
        s.thickness = thickness, s.sharpness = sharpness;
        AntiAliasTableRow row;
        s.ComputeCutoffs(20.0f, &row, &WorkingDefaultRow(), nullptr);
        GlyphRenderParams p;
        p.size = 20.48f;
        p.x = 0.3f, p.y = 0.6f;
        p.gridFit = 0;
        p.insideCutoff = row.finalInsideCutoff, p.outsideCutoff = row.finalOutsideCutoff;
        GlyphLayout layout;
        EXPECT_TRUE(DistanceFieldRenderer::Layout(0, field, p, &layout));
        GlyphImage* image = GlyphImage::Create(0, uint16_t(layout.width), uint16_t(layout.height), 0);
        DistanceFieldRenderer::RenderImage(0, field, layout, image);
        Totals t;
        for (int i = 0; i < layout.width * layout.height; ++i) {
            t.coverage += image->pixels[i];
            t.partial += image->pixels[i] != 0 && image->pixels[i] != 255;
        }
        image->AddRef(), image->Release();
        return t;
    };
    const Totals plain = render(0, 0), heavy = render(200, 0), sharp = render(0, 400);
    EXPECT_GT(heavy.coverage, plain.coverage + 255 * 20);  // at least a pixel more along the sides
    EXPECT_LT(sharp.partial, plain.partial);
    DistanceFieldRenderer::FreeIfNotNull(0, field);
    GlyphOutline::Destroy(o);
}

}  // namespace
}  // namespace tvx
