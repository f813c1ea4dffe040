// Distance fields of small outlines: signs and magnitudes against geometry worked out here, winding of
// overlapping and nested contours, corner cells, reconstruction against the exact distance, and the
// renderer's coverage, grid-fit shifts and sub-pixel skip counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/MemoryHeap.h"
#include "render/GlyphRunFill.h"
#include "text/DistanceField.h"

namespace tvx {
namespace {

struct Outline {
    GlyphOutline* o;
    explicit Outline(const std::vector<std::vector<std::pair<float, float>>>& contours) {
        int32_t n = 0;
        for (const auto& c : contours) n += int32_t(c.size()) + 1;
        o = GlyphOutline::Create(n);
        o->xmin = o->ymin = 1e9f, o->xmax = o->ymax = -1e9f;
        for (const auto& c : contours) {
            for (size_t i = 0; i <= c.size(); ++i) {
                const auto& p = c[i % c.size()];
                o->segments[o->segmentCount++] = OutlineSegment{i == 0 ? 0 : 1, p.first, p.second, 0, 0};
                o->xmin = std::min(o->xmin, p.first), o->xmax = std::max(o->xmax, p.first);
                o->ymin = std::min(o->ymin, p.second), o->ymax = std::max(o->ymax, p.second);
            }
            ++o->contourCount;
        }
    }
    ~Outline() { GlyphOutline::Destroy(o); }
};

struct Field {
    uint8_t* f;
    Field(const GlyphOutline* o, int level) {
        FieldBuildSettings s;
        s.level = level;
        f = DistanceFieldRenderer::BuildField(DistanceFieldRenderer::kMagic, o, s);
    }
    ~Field() { DistanceFieldRenderer::FreeIfNotNull(0, f); }
};

// Field-space position of an outline point.
void ToField(const GlyphOutline* o, float x, float y, float* fx, float* fy) {
    float scale, xo, yo;
    DistanceFieldRenderer::NormalizeOutline(o->xmin, o->ymin, o->xmax, o->ymax, &scale, &xo, &yo);
    *fx = x * scale + xo;
    *fy = y * scale + yo;
}

const std::vector<std::pair<float, float>> kSquareCw = {{0, 1000}, {1000, 1000}, {1000, 0}, {0, 0}};
const std::vector<std::pair<float, float>> kSquareCcw = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};

// A 1000-unit square spans 1/1.4 of the field, centred: its edges lie at 0.142857 and 0.857143.
TEST(DistanceFieldTest, SquareDistancesAreZeroOnEdgesPositiveInsideNegativeOutside) {
    for (const auto& contour : {kSquareCw, kSquareCcw}) {
        Outline sq({contour});
        Field field(sq.o, 4);
        ASSERT_NE(field.f, nullptr);
        const float lo = 0.2f / 1.4f, hi = 1.2f / 1.4f;
        struct Case {
            float x, y, expected;
        } cases[] = {
            {0.5f, 0.5f, 0.5f - lo},       // centre: distance to every side
            {lo, 0.5f, 0.0f},              // on the left edge
            {0.3f, 0.5f, 0.3f - lo},       // inside near the left edge
            {0.05f, 0.5f, -(lo - 0.05f)},  // outside left
            {0.5f, 0.95f, -(0.95f - hi)},  // outside above
            {0.05f, 0.05f, -std::sqrt(2.0f) * (lo - 0.05f)},  // diagonally off a corner: the corner's distance
        };
        for (const Case& c : cases)
            EXPECT_NEAR(DistanceFieldRenderer::SampleField(field.f, c.x, c.y), c.expected, 0.0006f) << c.x << "," << c.y;
    }
}

// Two squares running the same way overlap (winding 2: inside); a square running the other way inside
// another is a hole (winding 0: outside).
TEST(DistanceFieldTest, WindingOfOverlapsAndHoles) {
    const std::vector<std::pair<float, float>> right = {{500, 1000}, {1500, 1000}, {1500, 0}, {500, 0}};
    Outline overlap({kSquareCw, right});
    const std::vector<std::pair<float, float>> hole = {{300, 300}, {700, 300}, {700, 700}, {300, 700}};
    Outline nested({kSquareCw, hole});
    float xy[2], exact;
    // The middle of the overlap, 250 units from the nearest edges of both squares.
    ToField(overlap.o, 750, 500, &xy[0], &xy[1]);
    ASSERT_TRUE(DistanceFieldRenderer::ExactDistance(overlap.o, xy, 1, &exact));
    EXPECT_GT(exact, 0);
    Field of(overlap.o, 4);
    EXPECT_GT(DistanceFieldRenderer::SampleField(of.f, xy[0], xy[1]), 0);
    // The hole's centre is outside, 200 units from the hole's edges.
    ToField(nested.o, 500, 500, &xy[0], &xy[1]);
    ASSERT_TRUE(DistanceFieldRenderer::ExactDistance(nested.o, xy, 1, &exact));
    const float unit = 1.0f / (1000 * 1.4f);
    EXPECT_NEAR(exact, -200 * unit, 1e-5f);
    Field nf(nested.o, 4);
    EXPECT_NEAR(DistanceFieldRenderer::SampleField(nf.f, xy[0], xy[1]), -200 * unit, 0.0006f);
    // Between the hole and the outside edge: inside.
    ToField(nested.o, 150, 500, &xy[0], &xy[1]);
    EXPECT_NEAR(DistanceFieldRenderer::SampleField(nf.f, xy[0], xy[1]), 150 * unit, 0.0006f);
}

// The field reproduces the exact distance wherever its cells were refined to the tolerance: near the
// outline of a glyph-like shape with curves, at random points.
TEST(DistanceFieldTest, ReconstructionStaysWithinToleranceNearTheOutline) {
    // An "O"-like ring of quadratic curves with a hole.
    GlyphOutline* o = GlyphOutline::Create(20);
    auto ring = [&](float cx, float cy, float r, bool reverse) {
        const float k = r * 1.41421356f;
        float pts[4][2] = {{cx + r, cy}, {cx, cy + r}, {cx - r, cy}, {cx, cy - r}};
        float ctl[4][2] = {{cx + r, cy + r}, {cx - r, cy + r}, {cx - r, cy - r}, {cx + r, cy - r}};
        (void)k;
        o->segments[o->segmentCount++] = OutlineSegment{0, pts[0][0], pts[0][1], 0, 0};
        for (int i = 0; i < 4; ++i) {
            const int at = reverse ? (4 - i) % 4 : i;
            const int to = reverse ? (3 - i + 4) % 4 : (i + 1) % 4;
            const int c = reverse ? to : at;
            o->segments[o->segmentCount++] = OutlineSegment{2, pts[to][0], pts[to][1], ctl[c][0], ctl[c][1]};
        }
    };
    ring(500, 500, 500, true);
    ring(500, 500, 300, false);
    o->xmin = o->ymin = 0, o->xmax = o->ymax = 1000;
    FieldBuildSettings settings;
    settings.level = 7;
    uint8_t* field = DistanceFieldRenderer::BuildField(0, o, settings);
    ASSERT_NE(field, nullptr);
    std::mt19937 random(45);
    std::uniform_real_distribution<float> coordinate(0.05f, 0.95f);
    std::vector<float> xy;
    while (xy.size() < 2 * 400) {
        const float x = coordinate(random), y = std::round(coordinate(random) * 65536.0f) / 65536.0f;
        xy.push_back(x), xy.push_back(y);
    }
    std::vector<float> exact(400);
    ASSERT_TRUE(DistanceFieldRenderer::ExactDistance(o, xy.data(), 400, exact.data()));
    int near = 0;
    for (int i = 0; i < 400; ++i) {
        // Cells far from the outline stop refining (their distance cannot reach the glyph's edge).
        if (std::fabs(exact[i]) > 0.02f) continue;
        ++near;
        EXPECT_NEAR(DistanceFieldRenderer::SampleField(field, xy[2 * i], xy[2 * i + 1]), exact[i], 0.0004f)
            << xy[2 * i] << "," << xy[2 * i + 1];
    }
    EXPECT_GT(near, 20);
    DistanceFieldRenderer::FreeIfNotNull(0, field);
    GlyphOutline::Destroy(o);
}

TEST(DistanceFieldTest, CoverageRampsBetweenTheCutoffs) {
    CoverageState s;
    s.inside = 0.5f, s.outside = -0.5f;
    EXPECT_EQ(DistanceFieldRenderer::CoverageOf(s, 0.0f), 128);  // 127.5 rounds to even
    EXPECT_EQ(DistanceFieldRenderer::CoverageOf(s, 0.5f), 255);
    EXPECT_EQ(DistanceFieldRenderer::CoverageOf(s, -0.5f), 0);
    EXPECT_EQ(DistanceFieldRenderer::CoverageOf(s, 0.25f), 191);  // 191.25
    EXPECT_EQ(DistanceFieldRenderer::CoverageOf(s, std::nanf("")), 0);
    s.rampExponent = 2.0f;
    EXPECT_EQ(DistanceFieldRenderer::CoverageOf(s, 0.0f), 64);  // 255 / 4 = 63.75
}

TEST(DistanceFieldTest, ZoneShiftsPutZoneEdgesOnPixelCentres) {
    const struct {
        float p, expected;
    } cases[] = {{10.3f, 10.495f}, {10.9f, 10.495f}, {10.996f, 11.495f}, {10.495f, 10.495f}};
    for (const auto& c : cases) EXPECT_NEAR(c.p + DistanceFieldRenderer::ZoneShift(c.p, false, nullptr), c.expected, 1e-4f) << c.p;
    int32_t phase = -1;
    // With thirds a shift beyond a sixth of a pixel moves a third the other way.
    EXPECT_NEAR(DistanceFieldRenderer::ZoneShift(10.0f, true, &phase), 0.495f - 1.0f / 3.0f, 1e-5f);
    EXPECT_EQ(phase, 0);
}

TEST(DistanceFieldTest, ZoneValuesDecodeWithoutALeadingOne) {
    EXPECT_FLOAT_EQ(DistanceFieldRenderer::DecodeZoneValue(26u << 10 | 700), 700.0f);
    EXPECT_FLOAT_EQ(DistanceFieldRenderer::DecodeZoneValue(0x8000u | 16u << 10 | 512), -0.5f);
    EXPECT_FLOAT_EQ(DistanceFieldRenderer::DecodeZoneValue(0), 0.0f);
}

GlyphImage* Render(const uint8_t* field, const GlyphRenderParams& p, GlyphLayout* layout, int16_t kind) {
    if (!DistanceFieldRenderer::Layout(0, field, p, layout)) return nullptr;
    GlyphImage* image = GlyphImage::Create(kind, uint16_t(layout->width), uint16_t(layout->height), 0);
    DistanceFieldRenderer::RenderImage(0, field, *layout, image);
    return image;
}

// A square rendered grey has full coverage inside and none outside; rendered per channel, rows outside
// the ink are all 0xFF000000 and runs of empty pixels count down to the row's end.
TEST(DistanceFieldTest, GreyAndSubpixelImagesOfASquare) {
    Outline sq({kSquareCw});
    Field field(sq.o, 4);
    GlyphRenderParams p;
    p.size = 20.48f;  // the 1000-unit square is 20 pixels
    p.gridFit = 0;
    p.x = 0.5f;  // the left edge through the centres of column 0
    GlyphLayout layout;
    GlyphImage* grey = Render(field.f, p, &layout, 0);
    ASSERT_NE(grey, nullptr);
    // The square spans x, y in [0, 20] pixels from the origin; the image starts at originX.
    auto at = [&](int px, int py) { return grey->pixels[size_t(py - layout.placement.originY) * grey->width + (px - layout.placement.originX)]; };
    EXPECT_EQ(at(10, 10), 255);
    EXPECT_NEAR(at(0, 10), 128, 2);
    EXPECT_EQ(at(-2, 10), 0);
    GlyphImage* lcd = Render(field.f, [&] { GlyphRenderParams q = p; q.lcd = 1; return q; }(), &layout, 1);
    ASSERT_NE(lcd, nullptr);
    const uint32_t* words = reinterpret_cast<const uint32_t*>(lcd->pixels);
    EXPECT_EQ(words[0], 0xFF000000u);  // the lowest row lies below the ink
    const int row = 10 - layout.placement.originY;
    const uint32_t* r = words + size_t(row) * lcd->width;
    const int w = lcd->width;
    EXPECT_EQ(r[w - 1] >> 24, 1u);
    EXPECT_EQ(r[w - 2] >> 24, 2u);
    EXPECT_EQ(r[w - 3] >> 24, 3u);
    const int inked = 19 - layout.placement.originX;  // well inside
    EXPECT_EQ(r[inked] >> 24, 0u);
    EXPECT_NE(r[inked] & 0xffffff, 0u);
    grey->AddRef(), grey->Release();
    lcd->AddRef(), lcd->Release();
}

// A random glyph-like outline: a few closed contours of lines and quadratic curves around a centre.
GlyphOutline* RandomOutline(std::mt19937& random) {
    std::uniform_int_distribution<int> contours(1, 3), points(3, 9), kind(1, 2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    GlyphOutline* o = GlyphOutline::Create(3 * 2 * 10);
    o->xmin = o->ymin = 1e9f, o->xmax = o->ymax = -1e9f;
    auto grow = [o](float x, float y) {
        o->xmin = std::min(o->xmin, x), o->xmax = std::max(o->xmax, x);
        o->ymin = std::min(o->ymin, y), o->ymax = std::max(o->ymax, y);
    };
    for (int c = contours(random); c > 0; --c) {
        const float cx = 200 + 600 * unit(random), cy = 200 + 600 * unit(random), r = 80 + 300 * unit(random);
        const int n = points(random);
        float first[2] = {0, 0};
        for (int k = 0; k <= n; ++k) {
            const float angle = 6.2831853f * float(k % n) / float(n), radius = r * (0.5f + 0.5f * unit(random));
            float x = cx + radius * std::cos(angle), y = cy + radius * std::sin(angle);
            if (k == n) x = first[0], y = first[1];
            if (k == 0) {
                first[0] = x, first[1] = y;
                o->segments[o->segmentCount++] = OutlineSegment{0, x, y, 0, 0};
            } else if (kind(random) == 1) {
                o->segments[o->segmentCount++] = OutlineSegment{1, x, y, 0, 0};
            } else {
                const float mx = cx + r * 1.2f * std::cos(angle - 3.14159265f / float(n)),
                            my = cy + r * 1.2f * std::sin(angle - 3.14159265f / float(n));
                o->segments[o->segmentCount++] = OutlineSegment{2, x, y, mx, my};
                grow(mx, my);
            }
            grow(x, y);
        }
        ++o->contourCount;
    }
    return o;
}

// Grey images of unrotated glyphs are filled leaf by leaf; every byte must be the plain walk's, over
// sizes, phases, scales, grid fits and cutoffs (a steeper ramp, crossed cutoffs), and over fields whose
// node words were damaged, where both walks must give up on the same cells.
TEST(DistanceFieldTest, LeafWalkGivesThePlainWalksBytes) {
    std::mt19937 random(4545);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int compared = 0, inked = 0, wide = 0;
    for (int shape = 0; shape < 24; ++shape) {
        GlyphOutline* o = RandomOutline(random);
        FieldBuildSettings settings;
        settings.level = shape % 3 == 0 ? 7 : shape % 3 == 1 ? 4 : 3;
        uint8_t* field = DistanceFieldRenderer::BuildField(0, o, settings);
        ASSERT_NE(field, nullptr);
        const uint32_t bytes = DistanceFieldRenderer::FieldSize(0, field);
        for (int trial = 0; trial < 12; ++trial) {
            if (trial >= 9) {
                // Damage a node or leaf word (not the header): offsets, types and depths go wrong.
                const uint32_t at = DistanceFieldRenderer::kRootOffset + 4 * uint32_t(random() % ((bytes - 72) / 4));
                field[at + random() % 4] ^= uint8_t(1u << (random() % 8));
            }
            GlyphRenderParams p;
            p.size = 4.0f + 90.0f * unit(random) * unit(random);
            p.x = 100 * unit(random), p.y = 100 * unit(random);
            p.scaleX = 0.5f + 1.5f * unit(random), p.scaleY = trial % 2 ? p.scaleX : 0.5f + 1.5f * unit(random);
            // Now and then an image wider than the renderer's stack room for its coordinates.
            if (trial == 5 && shape % 8 == 0) p.size = 900.0f, p.scaleX = 1.5f;
            p.gridFit = trial % 3;
            p.insideCutoff = 1.5f * unit(random) - 0.3f, p.outsideCutoff = -1.5f * unit(random) + 0.3f;
            p.rampExponent = trial == 4 ? 2.2f : 1.0f;
            GlyphLayout layout;
            if (!DistanceFieldRenderer::Layout(0, field, p, &layout)) continue;
            GlyphImage* fast = GlyphImage::Create(0, uint16_t(layout.width), uint16_t(layout.height), 0);
            GlyphImage* plain = GlyphImage::Create(0, uint16_t(layout.width), uint16_t(layout.height), 0);
            ASSERT_TRUE(fast && plain);
            std::memset(fast->pixels, 0x5a, size_t(fast->width) * fast->height);  // every byte must be written
            DistanceFieldRenderer::RenderImage(0, field, layout, fast);
            DistanceFieldRenderer::RenderImagePlain(0, field, layout, plain);
            const size_t n = size_t(fast->width) * fast->height;
            size_t differ = 0, first = n;
            for (size_t k = 0; k < n; ++k)
                if (fast->pixels[k] != plain->pixels[k]) first = std::min(first, k), ++differ;
            EXPECT_EQ(differ, 0u) << "shape " << shape << " trial " << trial << " size " << p.size << " first at " << first;
            for (size_t k = 0; k < n; ++k) inked += plain->pixels[k] > 0 && plain->pixels[k] < 255;
            ++compared;
            wide += fast->width > 512;
            fast->AddRef(), fast->Release();
            plain->AddRef(), plain->Release();
        }
        DistanceFieldRenderer::FreeIfNotNull(0, field);
        GlyphOutline::Destroy(o);
    }
    EXPECT_GT(compared, 200);
    EXPECT_GE(wide, 2);
    EXPECT_GT(inked, 10000);  // the images hold edges, not only empty or full pixels
}

}  // namespace
}  // namespace tvx
