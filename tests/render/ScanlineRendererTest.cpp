#include "render/ScanlineRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "CairoReference.h"
#include "EdgeListBuilder.h"
#include "TestPalette.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"

namespace tvx {
namespace {

using testing::CairoCoverage;
using testing::Contour;
using testing::EdgeListBuilder;
using testing::Point2;
using testing::Polygon;
using testing::TestSurface;

PixelLanes Opaque(uint32_t b, uint32_t g, uint32_t r) { return MakePixelLanes(b, g, r, 255); }

struct Fill {
    FillRecord record;
    Fill(ScanlineRenderer* r, PixelLanes color, uint16_t order = 0) {
        record.Init(r);
        record.SetKind(kFillSolid);
        record.color = color;
        record.transparent = LaneAlpha(color) < 255;
        record.sortKey = order;
    }
    ~Fill() { record.Release(); }
};

// Draws contours filled opaque white onto a fresh 32-bit surface and returns the alpha of
// each pixel: the coverage the rasterizer computed.
std::vector<uint8_t> RenderCoverage(const std::vector<Contour>& contours, int scale, int w, int h, uint8_t rule) {
    ScanlineRenderer renderer(&GetPlatformContext());
    TestSurface surface(w, h, 8);
    renderer.SetTarget(&surface.buffer, nullptr, scale);
    renderer.ResetEdgeTable();
    Fill fill(&renderer, Opaque(255, 255, 255));
    EdgeListBuilder edges;
    for (const Contour& c : contours) edges.AddContour(c, &fill.record, nullptr, rule);
    renderer.AddShape(edges.head, &fill.record, nullptr, nullptr);
    renderer.Flush();
    std::vector<uint8_t> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = uint8_t(surface.Pixel32(x, y) >> 24);
    return alpha;
}

double Overlap(double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); }

// Axis-aligned rectangles with corners on the sub-pixel grid: every pixel is exactly
// floor(255 x covered samples / scale^2), 255 when whole.
TEST(ScanlineRendererTest, AxisAlignedRectangleCoverageIsExactAtEveryScale) {
    for (int scale : {1, 2, 4}) {
        SCOPED_TRACE(scale);
        const int w = 12, h = 10;
        const double x0 = 1 * scale + (scale > 1 ? 1 : 0), x1 = 9 * scale - (scale > 1 ? 1 : 0);
        const double y0 = 2 * scale + (scale == 4 ? 3 : 0), y1 = 7 * scale + (scale > 1 ? 1 : 0);
        const std::vector<Contour> shape = {Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})};
        const auto alpha = RenderCoverage(shape, scale, w, h, kEdgeRuleOneFill);
        double sum = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int samples = int(Overlap(x * scale, (x + 1) * scale, x0, x1) *
                                        Overlap(y * scale, (y + 1) * scale, y0, y1));
                const int expected = samples == scale * scale ? 255 : 255 * samples / (scale * scale);
                EXPECT_EQ(alpha[y * w + x], expected) << x << "," << y;
                sum += alpha[y * w + x];
            }
        }
        const double area = (x1 - x0) * (y1 - y0) / (scale * scale);
        EXPECT_NEAR(sum / 255, area, 0.1 * area);
    }
}

// The area of a polygon by the shoelace formula, in pixels.
double PolygonArea(const std::vector<Point2>& p, int scale) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point2& u = p[i];
        const Point2& v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return std::fabs(a) / 2 / (scale * scale);
}

// Slanted polygons: the summed coverage is the polygon's area within the quantisation of the
// scale: at most half a sub-pixel per crossing of each sub-row, plus the flooring of each
// partial pixel to a 1/255 step.
TEST(ScanlineRendererTest, SlantedPolygonCoverageSumsToTheArea) {
    const std::vector<std::vector<Point2>> shapes = {
        {{3.2, 1.1}, {27.9, 6.4}, {9.3, 21.7}},
        {{2, 2}, {20, 4}, {28, 18}, {12, 23}, {4, 14}},
        {{15, 0.5}, {29.5, 12}, {15, 23.5}, {0.5, 12}},
    };
    for (int scale : {1, 2, 4}) {
        for (const auto& pixels : shapes) {
            std::vector<Point2> sub;
            for (Point2 p : pixels) sub.push_back({std::round(p.x * scale), std::round(p.y * scale)});
            const int w = 32, h = 26;
            const auto alpha = RenderCoverage({Polygon(sub)}, scale, w, h, kEdgeRuleOneFill);
            double sum = 0;
            int partial = 0;
            for (uint8_t a : alpha) {
                sum += a / 255.0;
                partial += a != 0 && a != 255;
            }
            const double area = PolygonArea(sub, scale);
            const double subRows = h * scale;
            const double bound = subRows * 2 * 0.5 / (scale * scale) + partial / 255.0;
            EXPECT_NEAR(sum, area, bound) << "scale " << scale;
            // The bound is meant to be tight enough to matter.
            EXPECT_LT(bound, 0.2 * area);
        }
    }
}

struct Comparison {
    double meanDifference;
    int maxInterior;  // largest difference where Cairo's 3x3 neighbourhood is uniform
    int maxAny;
};

Comparison Compare(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& cairo, int w, int h) {
    Comparison c{0, 0, 0};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int d = std::abs(int(ours[y * w + x]) - int(cairo[y * w + x]));
            c.meanDifference += d;
            c.maxAny = std::max(c.maxAny, d);
            bool uniform = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                    uniform = uniform && cairo[yy * w + xx] == cairo[y * w + x] &&
                              (cairo[y * w + x] == 0 || cairo[y * w + x] == 255);
                }
            if (uniform) c.maxInterior = std::max(c.maxInterior, d);
        }
    }
    c.meanDifference /= w * h;
    return c;
}

std::vector<Contour> RandomTriangles(std::mt19937& rng, int count, int w, int h, int scale) {
    std::uniform_real_distribution<double> ux(0, w * scale), uy(0, h * scale);
    std::vector<Contour> out;
    for (int i = 0; i < count; ++i) {
        std::vector<Point2> p;
        for (int k = 0; k < 3; ++k) p.push_back({std::round(ux(rng)), std::round(uy(rng))});
        out.push_back(Polygon(p));
    }
    return out;
}

Contour Blob(double cx, double cy, double radius, int lobes) {
    Contour c{{cx + radius, cy}, {}};
    const int n = 2 * lobes;
    for (int i = 1; i <= n; ++i) {
        const double a = 2 * M_PI * i / n, am = 2 * M_PI * (i - 0.5) / n;
        const double rc = radius * (i % 2 ? 1.6 : 0.7);
        c.segments.push_back({{std::round(cx + rc * std::cos(am)), std::round(cy + rc * std::sin(am))},
                              {std::round(cx + radius * std::cos(a)), std::round(cy + radius * std::sin(a))},
                              true});
    }
    return c;
}

// Against Cairo: both fill rules, straight and curved outlines, every scale. Away from edges
// the images agree exactly; at edges the difference stays within one sub-pixel's share of a
// pixel per sub-row plus rounding.
TEST(ScanlineRendererTest, CoverageMatchesCairo) {
    std::mt19937 rng(7);
    const int w = 64, h = 48;
    for (int scale : {1, 2, 4}) {
        std::vector<std::vector<Contour>> cases;
        cases.push_back(RandomTriangles(rng, 6, w, h, scale));
        cases.push_back({Blob(30 * scale, 24 * scale, 14 * scale, 5)});
        cases.push_back({Polygon({{2.0 * scale, 2.0 * scale}, {60.0 * scale, 40.0 * scale}, {60.0 * scale, 2.0 * scale},
                                  {2.0 * scale, 44.0 * scale}})});
        for (const auto& contours : cases) {
            for (uint8_t rule : {kEdgeRuleOneFill, kEdgeRuleWinding}) {
                const auto ours = RenderCoverage(contours, scale, w, h, rule);
                const auto cairo = CairoCoverage(contours, scale, w, h,
                                                 rule == kEdgeRuleOneFill ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
                const Comparison c = Compare(ours, cairo, w, h);
                SCOPED_TRACE(::testing::Message() << "scale " << scale << " rule " << int(rule));
                EXPECT_EQ(c.maxInterior, 0);
                EXPECT_LT(c.meanDifference, scale == 1 ? 12.0 : scale == 2 ? 5.0 : 3.0);
                EXPECT_LE(c.maxAny, scale == 1 ? 255 : 255 * 3 / (2 * scale) + 8);
            }
        }
    }
}

// A pentagram crosses itself: even-odd leaves the centre empty, non-zero fills it; Cairo
// agrees on both.
TEST(ScanlineRendererTest, SelfIntersectingStarUnderEachRule) {
    const int scale = 4, w = 40, h = 40;
    std::vector<Point2> star;
    for (int i = 0; i < 5; ++i) {
        const double a = -M_PI / 2 + i * 4 * M_PI / 5;
        star.push_back({std::round((20 + 18 * std::cos(a)) * scale), std::round((20 + 18 * std::sin(a)) * scale)});
    }
    const std::vector<Contour> shape = {Polygon(star)};
    const auto evenOdd = RenderCoverage(shape, scale, w, h, kEdgeRuleOneFill);
    const auto winding = RenderCoverage(shape, scale, w, h, kEdgeRuleWinding);
    EXPECT_EQ(evenOdd[20 * w + 20], 0);
    EXPECT_EQ(winding[20 * w + 20], 255);
    // A point inside one arm is covered under both rules.
    EXPECT_EQ(evenOdd[5 * w + 20], 255);
    EXPECT_EQ(winding[5 * w + 20], 255);
    EXPECT_EQ(Compare(evenOdd, CairoCoverage(shape, scale, w, h, CAIRO_FILL_RULE_EVEN_ODD), w, h).maxInterior, 0);
    EXPECT_EQ(Compare(winding, CairoCoverage(shape, scale, w, h, CAIRO_FILL_RULE_WINDING), w, h).maxInterior, 0);
}

// Two fills on the two sides of one edge (rule 0): the shared crossing leaves one fill and
// enters the other at the same x, so no background shows through along it.
TEST(ScanlineRendererTest, ShapesSharingAnEdgeLeaveNoSeam) {
    for (int scale : {1, 2, 4}) {
        SCOPED_TRACE(scale);
        const int w = 24, h = 24;
        ScanlineRenderer renderer(&GetPlatformContext());
        TestSurface surface(w, h, 8);
        surface.Fill32(0xff00ff00);  // opaque green background
        renderer.drawn = true;
        renderer.SetTarget(&surface.buffer, nullptr, scale);
        renderer.ResetEdgeTable();
        Fill red(&renderer, Opaque(0, 0, 255)), blue(&renderer, Opaque(255, 0, 0), 1);
        red.record.next = &blue.record;
        EdgeListBuilder edges;
        const double s = scale;
        const Point2 a{2 * s, 2 * s}, b{22 * s, 3 * s}, c{21 * s, 22 * s}, d{3 * s + 1, 21 * s};
        // Triangle a-b-c is red, a-c-d blue; a-c is the shared diagonal.
        edges.AddLine(a, b, &red.record, nullptr, kEdgeRuleTwoFills);
        edges.AddLine(b, c, &red.record, nullptr, kEdgeRuleTwoFills);
        edges.AddLine(c, d, &blue.record, nullptr, kEdgeRuleTwoFills);
        edges.AddLine(d, a, &blue.record, nullptr, kEdgeRuleTwoFills);
        edges.AddLine(a, c, &red.record, &blue.record, kEdgeRuleTwoFills);
        renderer.AddShape(edges.head, &red.record, nullptr, nullptr);
        renderer.Flush();
        int diagonalPixels = 0;
        for (int y = 4; y < 20; ++y) {
            for (int x = 4; x < 20; ++x) {
                // Pixels well inside the quadrilateral: no green may show.
                const uint32_t p = surface.Pixel32(x, y);
                EXPECT_EQ((p >> 8) & 0xff, 0u) << x << "," << y;
                EXPECT_EQ(p >> 24, 255u);
                const uint32_t r = (p >> 16) & 0xff, bl = p & 0xff;
                EXPECT_NEAR(double(r + bl), 255.0, 1.0) << x << "," << y;
                diagonalPixels += r != 0 && bl != 0;
            }
        }
        if (scale > 1) {
            EXPECT_GT(diagonalPixels, 10);  // the diagonal really is mixed
        }
    }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

struct Scene {
    ScanlineRenderer renderer{&GetPlatformContext()};
    TestSurface surface;
    std::deque<Fill> fills;
    std::deque<EdgeListBuilder> shapes;

    Scene(int w, int h, int scale, int format = 8, uint32_t background = 0, bool drawn = false)
        : surface(w, h, format) {
        if (background) surface.Fill32(background);
        renderer.drawn = drawn;
        renderer.SetTarget(&surface.buffer, nullptr, scale);
        renderer.ResetEdgeTable();
    }
    FillRecord* AddFill(PixelLanes color) { return &fills.emplace_back(&renderer, color).record; }
    // A rectangle in sub-pixels drawn as one object.
    void Rectangle(double x0, double y0, double x1, double y1, FillRecord* fill, FillRecord* clip = nullptr) {
        EdgeListBuilder& e = shapes.emplace_back();
        e.AddContour(Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}), fill, nullptr, kEdgeRuleOneFill);
        renderer.AddShape(e.head, fill, clip, nullptr);
    }
};

TEST(ScanlineRendererTest, WorkedExamplesOfAntiAliasedPixels) {
    // Scale 2: the left sub-column of a pixel covered in both sub-rows by opaque black over
    // opaque white: alpha 510 >> 2 = 127, laid over white: 255 x 129 >> 8 = 128.
    {
        Scene s(4, 2, 2, 8, 0xffffffff, true);
        s.Rectangle(2, 0, 3, 2, s.AddFill(Opaque(0, 0, 0)));
        s.renderer.Flush();
        EXPECT_EQ(s.surface.Pixel32(1, 0), 0xff808080u);
        EXPECT_EQ(s.surface.Pixel32(0, 0), 0xffffffffu);
    }
    // Scale 4, an opaque run over sub-columns 5..14 in every sub-row: pixel 1 has 3/4 of its
    // columns, pixel 2 is whole, pixel 3 has 2/4.
    {
        Scene s(5, 1, 4, 8, 0xffffffff, true);
        s.Rectangle(5, 0, 14, 4, s.AddFill(Opaque(0, 0, 0)));
        s.renderer.Flush();
        const uint32_t quarterWhite = 255 * (256 - (3 * 4 * 255 >> 4)) >> 8;
        const uint32_t halfWhite = 255 * (256 - (2 * 4 * 255 >> 4)) >> 8;
        EXPECT_EQ(s.surface.Pixel32(1, 0), 0xff000000u | quarterWhite * 0x010101u);
        EXPECT_EQ(s.surface.Pixel32(2, 0), 0xff000000u);
        EXPECT_EQ(s.surface.Pixel32(3, 0), 0xff000000u | halfWhite * 0x010101u);
        EXPECT_EQ(quarterWhite, 64u);
        EXPECT_EQ(halfWhite, 128u);
    }
    // Two runs ending and starting inside one pixel: half red, half blue, fully opaque.
    {
        Scene s(2, 1, 4, 8, 0xff00ff00, true);
        s.Rectangle(0, 0, 2, 4, s.AddFill(Opaque(0, 0, 255)));
        s.Rectangle(2, 0, 4, 4, s.AddFill(Opaque(255, 0, 0)));
        s.renderer.Flush();
        EXPECT_EQ(s.surface.Pixel32(0, 0), 0xff7f007fu);
    }
    // A partial pixel whose summed alpha is 0 is not written at all.
    {
        Scene s(4, 1, 4, 8, 0x12345678, true);
        FillRecord* clear = s.AddFill(MakePixelLanes(0, 0, 0, 0));
        FillRecord* visible = s.AddFill(Opaque(1, 2, 3));
        clear->next = visible;
        EdgeListBuilder& e = s.shapes.emplace_back();
        e.AddContour(Polygon({{1, 0}, {3, 0}, {3, 4}, {1, 4}}), clear, nullptr, kEdgeRuleOneFill);
        e.AddContour(Polygon({{8, 0}, {16, 0}, {16, 4}, {8, 4}}), visible, nullptr, kEdgeRuleOneFill);
        s.renderer.AddShape(e.head, clear, nullptr, nullptr);
        s.renderer.Flush();
        EXPECT_EQ(s.surface.Pixel32(0, 0), 0x12345678u);
        EXPECT_EQ(s.surface.Pixel32(2, 0), 0xff030201u);
    }
    // A whole opaque run at scale 4 is painted like at scale 1.
    {
        Scene a(8, 4, 4, 5), b(8, 4, 1, 5);
        a.Rectangle(4, 0, 28, 16, a.AddFill(Opaque(40, 90, 200)));
        b.Rectangle(1, 0, 7, 4, b.AddFill(Opaque(40, 90, 200)));
        a.renderer.Flush();
        b.renderer.Flush();
        EXPECT_EQ(a.surface.buffer.bits[0 + 2], b.surface.buffer.bits[0 + 2]);
        EXPECT_EQ(0, std::memcmp(a.surface.buffer.bits, b.surface.buffer.bits, size_t(a.surface.buffer.rowStride) * 4));
    }
}

TEST(ScanlineRendererTest, ObjectsOfInvisibleFillsAddNoEdges) {
    Scene s(8, 8, 1);
    s.Rectangle(0, 0, 8, 8, s.AddFill(MakePixelLanes(0, 0, 0, 0)));
    EXPECT_TRUE(s.renderer.tableEmpty);
    EXPECT_FALSE(s.renderer.edgesPending);
    EXPECT_EQ(s.renderer.layerCounter, 0u);
}

TEST(ScanlineRendererTest, EdgesAtTheBandLimits) {
    Scene s(8, 8, 1);
    const Rect clip{0, 8, 2, 6};
    s.renderer.SetTarget(&s.surface.buffer, &clip, 1);
    s.renderer.ResetEdgeTable();
    RasterEdge endsAtTop, startsAtBottom, inside;
    endsAtTop.y0 = 0;
    endsAtTop.y1 = 2;
    startsAtBottom.y0 = 6;
    startsAtBottom.y1 = 7;
    inside.y0 = 3;
    inside.y1 = 4;
    endsAtTop.next = &startsAtBottom;
    startsAtBottom.next = &inside;
    EXPECT_EQ(s.renderer.AddEdges(&endsAtTop), 2);
    EXPECT_EQ(s.renderer.AddEdges(nullptr), 0);
    EXPECT_TRUE(s.renderer.edgesPending);
}

// Rows inside a clip come out exactly as without the clip: edges that begin above the band
// start in its first bucket with x already moved to that row.
TEST(ScanlineRendererTest, ClippedBandMatchesTheUnclippedImage) {
    std::mt19937 rng(5);
    for (int scale : {1, 2, 4}) {
        const auto triangles = RandomTriangles(rng, 5, 40, 30, scale);
        std::vector<uint32_t> whole, clipped;
        for (bool useClip : {false, true}) {
            Scene s(40, 30, scale);
            const Rect clip{5, 33, 7, 21};
            if (useClip) {
                s.renderer.SetTarget(&s.surface.buffer, &clip, scale);
                s.renderer.ResetEdgeTable();
            }
            FillRecord* fill = s.AddFill(Opaque(200, 100, 50));
            EdgeListBuilder& e = s.shapes.emplace_back();
            for (const Contour& c : triangles) e.AddContour(c, fill, nullptr, kEdgeRuleWinding);
            s.renderer.AddShape(e.head, fill, nullptr, nullptr);
            s.renderer.Flush();
            auto& out = useClip ? clipped : whole;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) out.push_back(s.surface.Pixel32(x, y));
        }
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool in = x >= 5 && x < 33 && y >= 7 && y < 21;
                EXPECT_EQ(clipped[y * 40 + x], in ? whole[y * 40 + x] : 0u) << scale << ": " << x << "," << y;
            }
    }
}

// A frame drawn as clip bands of any height comes out byte for byte as drawn in one band:
// curves and lines that begin above a band meet its first row where they would have.
TEST(ScanlineRendererTest, ClipBandsJoinWithoutSeams) {
    std::mt19937 rng(31);
    const int w = 60, h = 44;
    for (int scale : {1, 2, 4}) {
        std::vector<Contour> contours = RandomTriangles(rng, 4, w, h, scale);
        for (int i = 0; i < 5; ++i)
            contours.push_back(Blob((8 + 11 * i) * scale, (10 + 6 * i) * scale, (6 + 2 * i) * scale, 3 + i));
        std::vector<uint32_t> frames[2];
        for (int banded = 0; banded < 2; ++banded) {
            Scene s(w, h, scale, 8, 0xff204060, true);
            std::vector<FillRecord*> fills;
            for (size_t i = 0; i < contours.size(); ++i) {
                const uint32_t a = i % 2 ? 255 : 150;
                fills.push_back(s.AddFill(MakePixelLanes(90 * (a + 1) >> 8, (40 * i % 256) * (a + 1) >> 8, 200 * (a + 1) >> 8, a)));
                s.shapes.emplace_back().AddContour(contours[i], fills.back(), nullptr, kEdgeRuleWinding);
            }
            // Bands of uneven heights, each a pass of its own.
            const int heights[] = {1, 3, 7, 2, 13, 5};
            for (int top = 0, k = 0; top < h; top += heights[k++ % 6]) {
                const Rect band{0, w, top, banded ? std::min(h, top + heights[k % 6]) : h};
                s.renderer.SetTarget(&s.surface.buffer, &band, scale);
                s.renderer.ResetEdgeTable();
                for (size_t i = 0; i < contours.size(); ++i) s.renderer.AddShape(s.shapes[i].head, fills[i], nullptr, nullptr);
                s.renderer.Flush();
                if (!banded) break;
            }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) frames[banded].push_back(s.surface.Pixel32(x, y));
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(frames[1][size_t(y) * w + x], frames[0][size_t(y) * w + x]) << scale << ": " << x << "," << y;
    }
}

// A curve whose control point lies on the chord crosses every scanline where the line does;
// at scale 1 the crossing is interpolated at the scanline itself.
TEST(ScanlineRendererTest, CurveWithControlOnTheChordMatchesTheLine) {
    for (int scale : {1, 4}) {
        std::vector<uint8_t> images[2];
        for (int curved = 0; curved < 2; ++curved) {
            const double s = scale;
            Contour c{{2 * s, 1 * s}, {}};
            const Point2 far{30 * s, 29 * s};
            if (curved) c.segments.push_back({{(2 * s + far.x) / 2, (1 * s + far.y) / 2}, far, true});
            else c.segments.push_back({{0, 0}, far, false});
            c.segments.push_back({{0, 0}, {2 * s, 29 * s}, false});
            c.segments.push_back({{0, 0}, {2 * s, 1 * s}, false});
            images[curved] = RenderCoverage({c}, scale, 32, 32, kEdgeRuleOneFill);
        }
        int worst = 0;
        for (size_t i = 0; i < images[0].size(); ++i) worst = std::max(worst, std::abs(images[0][i] - images[1][i]));
        EXPECT_LE(worst, scale == 1 ? 0 : 255 / 16 + 1) << "scale " << scale;
    }
}

// A renderer that never finished a pass reads an opaque destination as white and a
// premultiplied one as transparent.
TEST(ScanlineRendererTest, FirstPassReadsTheDestinationAsBlank) {
    const PixelLanes halfRed = MakePixelLanes(0, 0, 128, 128);
    for (int format : {7, 8}) {
        Scene s(4, 4, 1, format, 0xff0000ff, false);
        s.Rectangle(0, 0, 4, 4, s.AddFill(halfRed));
        s.renderer.Flush();
        const PixelLanes blank = format == 8 ? MakePixelLanes(0, 0, 0, 0) : MakePixelLanes(255, 255, 255, 0);
        const uint32_t first = PackLanesToPixel(LanesOver(halfRed, blank));
        EXPECT_EQ(s.surface.Pixel32(1, 1) & 0xffffff, first & 0xffffff) << format;
        if (format == 8) {
            EXPECT_EQ(s.surface.Pixel32(1, 1), PackLanesToPixel(halfRed));
        }
        EXPECT_TRUE(s.renderer.drawn);
        // The next pass reads what is there.
        s.renderer.ResetEdgeTable();
        s.Rectangle(0, 0, 4, 4, s.AddFill(halfRed));
        const uint32_t before = s.surface.Pixel32(1, 1);
        s.renderer.Flush();
        const PixelLanes under = UnpackPixelToLanes(format == 8 ? before : before | 0xff000000u);
        EXPECT_EQ(s.surface.Pixel32(1, 1) & 0xffffff, PackLanesToPixel(LanesOver(halfRed, under)) & 0xffffff) << format;
    }
}

// The first pass of a fresh renderer over a premultiplied target writes only valid pixels
// (no colour above alpha), through every path: direct spans, composited stacks and partially
// covered pixels.
TEST(ScanlineRendererTest, FirstPassWritesValidPremultipliedPixels) {
    std::mt19937 rng(12);
    for (int scale : {1, 2, 4}) {
        for (int vector = 0; vector < 2; ++vector) {
            const auto triangles = RandomTriangles(rng, 10, 40, 30, scale);
            Scene s(40, 30, scale, 8);
            s.renderer.useVectorPaths = s.renderer.useVectorResolver = vector != 0;
            s.renderer.SetTarget(&s.surface.buffer, nullptr, scale);
            for (size_t i = 0; i < triangles.size(); ++i) {
                const uint32_t a = i % 3 == 0 ? 255 : 40 + 20 * uint32_t(i);
                FillRecord* fill = s.AddFill(MakePixelLanes(255 * (a + 1) >> 8, 128 * (a + 1) >> 8, (20 * i) * (a + 1) >> 8, a));
                s.shapes.emplace_back().AddContour(triangles[i], fill, nullptr, kEdgeRuleOneFill);
                s.renderer.AddShape(s.shapes.back().head, fill, nullptr, nullptr);
            }
            s.renderer.Flush();
            int written = 0;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    const uint32_t p = s.surface.Pixel32(x, y), alpha = p >> 24;
                    written += p != 0;
                    for (int shift : {0, 8, 16})
                        EXPECT_LE((p >> shift) & 0xff, alpha) << "scale " << scale << " vector " << vector << " at " << x << "," << y;
                }
            EXPECT_GT(written, 200);
        }
    }
}

// A fill clipped by a mask shows only where the mask is inside; the mask itself never paints.
TEST(ScanlineRendererTest, MaskFillsClipWithoutPainting) {
    for (int scale : {1, 2}) {
        Scene s(10, 4, scale, 8, 0xff000000, true);
        FillRecord* mask = s.AddFill(Opaque(255, 255, 255));
        mask->SetKind(kFillMask);
        s.Rectangle(0, 0, 5 * scale, 4 * scale, mask, FillRecord::ClipChainEnd());
        FillRecord* content = s.AddFill(Opaque(0, 0, 255));
        s.Rectangle(2 * scale, 0, 8 * scale, 4 * scale, content, mask);
        s.renderer.Flush();
        for (int x = 0; x < 10; ++x) EXPECT_EQ(s.surface.Pixel32(x, 1), x >= 2 && x < 5 ? 0xffff0000u : 0xff000000u) << x;
    }
}

// Geometry far beyond the 16-bit sub-pixel range is clipped, not wrapped: the visible part
// still agrees with Cairo.
TEST(ScanlineRendererTest, GeometryBeyondTheEdgeRangeIsClipped) {
    const int scale = 4, w = 48, h = 40;
    const std::vector<Contour> shapes = {
        Polygon({{-100000, 8}, {40 * 4, 20}, {20 * 4, 39 * 4}}),
        Polygon({{10 * 4, -90000}, {47 * 4, 30 * 4}, {200000, 38 * 4}, {2 * 4, 36 * 4}}),
    };
    for (const auto& shape : shapes) {
        const auto ours = RenderCoverage({shape}, scale, w, h, kEdgeRuleWinding);
        const auto cairo = CairoCoverage({shape}, scale, w, h, CAIRO_FILL_RULE_WINDING);
        const Comparison c = Compare(ours, cairo, w, h);
        EXPECT_EQ(c.maxInterior, 0);
        EXPECT_LT(c.meanDifference, 3.0);
        int covered = 0;
        for (uint8_t a : ours) covered += a == 255;
        EXPECT_GT(covered, 100);
    }
}

// The vector row writers change no pixel of a rendered frame.
TEST(ScanlineRendererTest, VectorAndPlainWritersDrawTheSameFrame) {
    std::mt19937 rng(21);
    for (int format : {4, 5, 6, 7, 8}) {
        for (int scale : {1, 4}) {
            const auto triangles = RandomTriangles(rng, 12, 50, 40, scale);
            std::vector<uint8_t> frames[2];
            for (int vector = 0; vector < 2; ++vector) {
                Scene s(50, 40, scale, format);
                s.renderer.useVectorPaths = vector != 0;
                s.renderer.SetTarget(&s.surface.buffer, nullptr, scale);
                for (size_t i = 0; i < triangles.size(); ++i) {
                    const uint32_t a = i % 3 == 0 ? 255 : 70 + 15 * uint32_t(i);
                    FillRecord* fill = s.AddFill(MakePixelLanes((i * 40) % 256 * (a + 1) >> 8, 128 * (a + 1) >> 8,
                                                                (255 - i * 20) * (a + 1) >> 8, a));
                    EdgeListBuilder& e = s.shapes.emplace_back();
                    e.AddContour(triangles[i], fill, nullptr, kEdgeRuleOneFill);
                    s.renderer.AddShape(e.head, fill, nullptr, nullptr);
                }
                s.renderer.Flush();
                frames[vector].assign(s.surface.buffer.bits, s.surface.buffer.bits + size_t(s.surface.buffer.rowStride) * 40);
            }
            size_t firstDifference = 0;
            while (firstDifference < frames[0].size() && frames[0][firstDifference] == frames[1][firstDifference])
                ++firstDifference;
            EXPECT_EQ(firstDifference, frames[0].size()) << "format " << format << " scale " << scale << " plain "
                << int(frames[0][firstDifference]) << " vector " << int(frames[1][firstDifference]);
        }
    }
}

// Solid spans over 32-bit rows take one fused pass in the vector form; the plain form reads,
// composites and writes chunk by chunk. Over a drawn destination of random pixels, with deep
// translucent stacks (past what the fused pass holds at scale 1), opaque fills under
// translucent ones, lines and curves, every scale and both 32-bit formats, the bytes agree.
TEST(ScanlineRendererTest, FusedSolidSpansMatchThePlainForm) {
    struct Case {
        int format, scale, shapes, size;
    };
    const Case cases[] = {{8, 1, 40, 70}, {7, 1, 60, 90}, {8, 2, 40, 60}, {7, 2, 25, 40},
                          {8, 4, 50, 70}, {7, 4, 30, 50}, {8, 4, 12, 20}};
    constexpr int kW = 90, kH = 64;
    std::mt19937 rng(77);
    for (const Case& c : cases) {
        std::uniform_real_distribution<double> ux(-10, kW + 10), uy(-10, kH + 10), extent(-c.size, c.size);
        std::uniform_int_distribution<uint32_t> byte(0, 255);
        std::vector<Contour> contours;
        std::vector<PixelLanes> colors;
        for (int i = 0; i < c.shapes; ++i) {
            const double cx = ux(rng), cy = uy(rng);
            if (i % 4 == 3) {
                contours.push_back(Blob(cx * c.scale, cy * c.scale, (8 + std::abs(extent(rng)) / 2) * c.scale, 3 + i % 4));
            } else {
                std::vector<Point2> p;
                for (int k = 0; k < 3; ++k) p.push_back({std::round((cx + extent(rng)) * c.scale), std::round((cy + extent(rng)) * c.scale)});
                contours.push_back(Polygon(p));
            }
            const uint32_t a = i % 5 == 0 ? 255 : 20 + byte(rng) % 200;
            colors.push_back(MakePixelLanes(byte(rng) * (a + 1) >> 8, byte(rng) * (a + 1) >> 8, byte(rng) * (a + 1) >> 8, a));
        }
        std::vector<uint32_t> background(size_t(kW) * kH);
        for (uint32_t& v : background) v = byte(rng) | byte(rng) << 8 | byte(rng) << 16 | byte(rng) << 24;
        std::vector<uint8_t> frames[2];
        for (int vector = 0; vector < 2; ++vector) {
            Scene s(kW, kH, c.scale, c.format, 0, true);
            for (int y = 0; y < kH; ++y) std::memcpy(s.surface.Row(y), &background[size_t(y) * kW], 4 * size_t(kW));
            s.renderer.useVectorPaths = vector != 0;
            s.renderer.useVectorResolver = vector != 0;
            s.renderer.SetTarget(&s.surface.buffer, nullptr, c.scale);
            s.renderer.ResetEdgeTable();
            for (size_t i = 0; i < contours.size(); ++i) {
                FillRecord* fill = s.AddFill(colors[i]);
                EdgeListBuilder& e = s.shapes.emplace_back();
                e.AddContour(contours[i], fill, nullptr, i % 3 == 2 ? kEdgeRuleWinding : kEdgeRuleOneFill);
                s.renderer.AddShape(e.head, fill, nullptr, nullptr);
            }
            s.renderer.Flush();
            for (int y = 0; y < kH; ++y) frames[vector].insert(frames[vector].end(), s.surface.Row(y), s.surface.Row(y) + 4 * kW);
        }
        size_t at = 0;
        while (at < frames[0].size() && frames[0][at] == frames[1][at]) ++at;
        EXPECT_EQ(at, frames[0].size()) << "format " << c.format << " scale " << c.scale << " pixel " << at / 4 % kW
                                        << "," << at / 4 / kW;
        // The scene must reach the destination for the comparison to mean anything.
        std::vector<uint8_t> untouched(frames[0].size());
        std::memcpy(untouched.data(), background.data(), untouched.size());
        EXPECT_NE(frames[0], untouched);
    }
}

// A pass whose outlines are left open ends with fills still inside; the next pass over the
// same fills draws exactly as a fresh renderer would.
TEST(ScanlineRendererTest, FillsLeftInsideByAPassDoNotLeakIntoTheNext) {
    for (int scale : {1, 4}) {
        const double k = scale;
        Scene s(12, 8, scale, 8, 0xff000000, true);
        FillRecord* red = s.AddFill(Opaque(0, 0, 255));
        FillRecord* green = s.AddFill(Opaque(0, 255, 0));
        red->next = green;
        // One lone edge of each fill: both are entered on every scanline and never left.
        EdgeListBuilder& open = s.shapes.emplace_back();
        open.AddLine({1 * k, 0}, {1 * k, 8 * k}, red, nullptr, kEdgeRuleOneFill);
        open.AddLine({2 * k, 0}, {2 * k, 8 * k}, green, nullptr, kEdgeRuleOneFill);
        s.renderer.AddShape(open.head, red, nullptr, nullptr);
        s.renderer.Flush();
        std::vector<uint32_t> afterOpen;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) afterOpen.push_back(s.surface.Pixel32(x, y));
        // The next pass: two closed rectangles of the same fills.
        auto closed = [&](Scene& scene, FillRecord* a, FillRecord* b) {
            EdgeListBuilder& e = scene.shapes.emplace_back();
            e.AddContour(Polygon({{3 * k, 1 * k}, {9 * k, 1 * k}, {9 * k, 6 * k}, {3 * k, 6 * k}}), a, nullptr, kEdgeRuleOneFill);
            e.AddContour(Polygon({{6 * k, 3 * k}, {11 * k, 3 * k}, {11 * k, 7 * k}, {6 * k, 7 * k}}), b, nullptr, kEdgeRuleOneFill);
            scene.renderer.AddShape(e.head, a, nullptr, nullptr);
            scene.renderer.Flush();
        };
        s.renderer.ResetEdgeTable();
        closed(s, red, green);
        Scene fresh(12, 8, scale, 8, 0, true);
        for (int y = 0; y < 8; ++y) std::memcpy(fresh.surface.Row(y), &afterOpen[size_t(y) * 12], 4 * 12);
        FillRecord* freshRed = fresh.AddFill(Opaque(0, 0, 255));
        FillRecord* freshGreen = fresh.AddFill(Opaque(0, 255, 0));
        freshRed->next = freshGreen;
        closed(fresh, freshRed, freshGreen);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                EXPECT_EQ(s.surface.Pixel32(x, y), fresh.surface.Pixel32(x, y)) << scale << ": " << x << "," << y;
        EXPECT_EQ(fresh.surface.Pixel32(4, 1), 0xffff0000u);
    }
}

// Palette targets that bring no palette draw with a default one of their depth (the colour
// cube at 8 bits, black and white at 1 bit) through every conversion and dither setting.
TEST(ScanlineRendererTest, PaletteTargetsWithoutAPaletteDrawWithADefault) {
    for (int format : {3, 2, 1, 0}) {
        for (int selector = 0; selector < 3; ++selector) {
            for (int scale : {1, 4}) {
                SCOPED_TRACE(::testing::Message() << "format " << format << " selector " << selector << " scale " << scale);
                ScanlineRenderer renderer(&GetPlatformContext());
                renderer.conversionSelector = selector;
                // (Undithered solid fills on 1-bit targets take entry 0 whatever their colour.)
                renderer.solidDitherMode = format == 0 ? std::max(selector, 1) : selector;
                TestSurface surface(16, 4, format);
                renderer.SetTarget(&surface.buffer, nullptr, scale);
                renderer.ResetEdgeTable();
                // Opaque white over the left half; a translucent and a partial edge beside it.
                Fill white(&renderer, Opaque(255, 255, 255)), veil(&renderer, MakePixelLanes(0, 0, 64, 64), 1);
                white.record.next = &veil.record;
                EdgeListBuilder e;
                const double k = scale;
                e.AddContour(Polygon({{0, 0}, {8 * k, 0}, {8 * k, 4 * k}, {0, 4 * k}}), &white.record, nullptr, kEdgeRuleOneFill);
                e.AddContour(Polygon({{6 * k, 0}, {11 * k + 1, 0}, {10 * k + 1, 4 * k}, {6 * k, 4 * k}}), &veil.record,
                             nullptr, kEdgeRuleOneFill);
                renderer.AddShape(e.head, &white.record, nullptr, nullptr);
                renderer.Flush();
                // The left pixels read back as white through the target's own reader.
                renderer.SelectRow(1);
                const PixelLanes p = renderer.ReadPixel(2);
                EXPECT_EQ(LaneBlue(p) + LaneGreen(p) + LaneRed(p), 3u * 255);
            }
        }
    }
}

// A renderer moved from one palette target to another without a palette takes the default
// palette of the new depth, never the tables of the surface it drew before (which may be gone).
TEST(ScanlineRendererTest, RebindingToAPaletteTargetWithoutAPaletteTakesItsDepthsDefault) {
    ScanlineRenderer renderer(&GetPlatformContext());
    TestSurface wide(8, 2, 3);
    renderer.SetTarget(&wide.buffer, nullptr, 1);
    for (int format : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "format " << format);
        TestSurface narrow(16, 2, format);
        renderer.SetTarget(&narrow.buffer, nullptr, 1);
        renderer.ResetEdgeTable();
        Fill white(&renderer, Opaque(255, 255, 255));
        EdgeListBuilder e;
        e.AddContour(Polygon({{0, 0}, {16, 0}, {16, 2}, {0, 2}}), &white.record, nullptr, kEdgeRuleOneFill);
        renderer.AddShape(e.head, &white.record, nullptr, nullptr);
        renderer.Flush();
        // Every pixel holds the depth's white: all index bits set in the top-index defaults.
        const int bitsPerPixel = format == 0 ? 1 : format == 1 ? 2 : 4;
        EXPECT_EQ(narrow.Row(1)[0], 0xff) << bitsPerPixel;
        renderer.SelectRow(1);
        const PixelLanes p = renderer.ReadPixel(3);
        EXPECT_EQ(LaneBlue(p) + LaneGreen(p) + LaneRed(p), 3u * 255);
        // Back to the 8-bit target: its own default again.
        renderer.SetTarget(&wide.buffer, nullptr, 1);
    }
}

// An edge with no direction under the non-zero rule adds no crossing: the frame is the one
// drawn without it.
TEST(ScanlineRendererTest, WindingEdgeWithoutDirectionAddsNoCrossing) {
    for (int scale : {1, 4}) {
        std::vector<uint32_t> frames[2];
        for (int withFlat = 0; withFlat < 2; ++withFlat) {
            Scene s(12, 10, scale, 8, 0xff000000, true);
            FillRecord* fill = s.AddFill(Opaque(10, 200, 30));
            EdgeListBuilder& e = s.shapes.emplace_back();
            const double k = scale;
            e.AddContour(Polygon({{2 * k, 1 * k}, {10 * k, 1 * k}, {9 * k, 9 * k}, {1 * k, 8 * k}}), fill, nullptr, kEdgeRuleWinding);
            if (withFlat) {
                // Two undirected edges over the shape, one through its inside and one beside it.
                for (double x : {5 * k + 1, 11 * k}) {
                    e.AddLine({x, 0}, {x - k, 10 * k}, fill, nullptr, kEdgeRuleWinding);
                    e.head->direction = 0;
                }
            }
            s.renderer.AddShape(e.head, fill, nullptr, nullptr);
            s.renderer.Flush();
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 12; ++x) frames[withFlat].push_back(s.surface.Pixel32(x, y));
        }
        EXPECT_EQ(frames[1], frames[0]) << scale;
        EXPECT_EQ(frames[0][5 * 12 + 5], 0xff1ec80au);
    }
}

TEST(ScanlineRendererTest, BottomUpTargetsMirrorTheRows) {
    std::vector<uint32_t> images[2];
    for (int bottomUp = 0; bottomUp < 2; ++bottomUp) {
        ScanlineRenderer renderer(&GetPlatformContext());
        TestSurface surface(16, 12, 8, bottomUp != 0);
        renderer.SetTarget(&surface.buffer, nullptr, 2);
        renderer.ResetEdgeTable();
        Fill fill(&renderer, Opaque(10, 20, 30));
        EdgeListBuilder e;
        e.AddContour(Polygon({{3, 1}, {30, 7}, {9, 22}}), &fill.record, nullptr, kEdgeRuleOneFill);
        renderer.AddShape(e.head, &fill.record, nullptr, nullptr);
        renderer.Flush();
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) images[bottomUp].push_back(surface.Pixel32(x, y));
    }
    EXPECT_EQ(images[0], images[1]);
    EXPECT_NE(std::count(images[0].begin(), images[0].end(), 0u), 16 * 12);
}

TEST(ScanlineRendererTest, ScaleConversions) {
    ScanlineRenderer renderer(&GetPlatformContext());
    renderer.scale = 2;
    int32_t x = -3, y = 5;
    renderer.UnscalePoint(&x, &y);
    EXPECT_EQ(x, -2);
    EXPECT_EQ(y, 2);
    renderer.ScalePoint(&x, &y);
    EXPECT_EQ(x, -4);
    EXPECT_EQ(y, 4);
    Rect r{-7, 9, 1, 6};
    renderer.scale = 4;
    renderer.UnscaleRect(&r);
    EXPECT_EQ(r.xmin, -2);
    EXPECT_EQ(r.xmax, 2);
    EXPECT_EQ(r.ymin, 0);
    EXPECT_EQ(r.ymax, 1);
    renderer.ScaleRect(&r);
    EXPECT_EQ(r.xmin, -8);
    EXPECT_EQ(r.ymax, 4);

    TransformMatrix m;
    m.SetScale(3 << 16, 5 << 16);
    m.tx = 400;
    m.ty = -80;
    renderer.scale = 1;
    TransformMatrix out;
    renderer.ToDeviceMatrix(m, &out);
    EXPECT_TRUE(TransformMatrix::NearlyEquals(m, out, 0));
    renderer.UnscaleMatrix(&out);
    EXPECT_TRUE(TransformMatrix::NearlyEquals(m, out, 0));
    renderer.scale = 4;
    renderer.ToDeviceMatrix(m, &out);
    EXPECT_FALSE(out.IsFloat());
    EXPECT_EQ(out.a.fixed, (3 << 16) / 4);
    EXPECT_EQ(out.d.fixed, (5 << 16) / 4);
    EXPECT_EQ(out.tx, 100);
    EXPECT_EQ(out.ty, -20);
    // Version-8 players get a float matrix.
    CorePlayer player;
    ScanlineRenderer floatRenderer(&GetPlatformContext(), &player);
    floatRenderer.scale = 2;
    floatRenderer.ToDeviceMatrix(m, &out);
    EXPECT_TRUE(out.IsFloat());
    EXPECT_FLOAT_EQ(out.a.real, 1.5f);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Hand-made edges need not keep the builders' promises (short curves, control points within
// the edge's rows, coordinates near the band): anything in the 16-bit range is drawn without
// touching memory outside the surface (the sanitizer build guards its block) or pixels
// outside the clip.
TEST(ScanlineRendererTest, ArbitraryEdgesStayInsideTheSurface) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> wide(-32768, 32767), near(-40, 200), pick(0, 9);
    for (int round = 0; round < 24; ++round) {
        const int scale = round % 3 == 0 ? 1 : round % 3 == 1 ? 2 : 4;
        const int format = 3 + round % 6;
        ScanlineRenderer renderer(&GetPlatformContext());
        const testing::TestPalette cube = testing::TestPalette::Cube();
        renderer.inverseTable = cube.inverse.data();
        renderer.paletteEntries = cube.entries.data();
        renderer.conversionSelector = round % 3;
        TestSurface surface(37, 29, format);
        const Rect clip{3, 30, 2, 27};
        renderer.SetTarget(&surface.buffer, round % 2 ? &clip : nullptr, scale);
        renderer.ResetEdgeTable();
        std::deque<FillRecord> fills;
        for (int i = 0; i < 6; ++i) {
            FillRecord& f = fills.emplace_back();
            f.Init(&renderer);
            f.SetKind(kFillSolid);
            const uint32_t a = i % 2 ? 255 : 30 * i + 20;
            f.color = MakePixelLanes(200 * a / 255, 100 * a / 255, 50 * a / 255, a);
            f.transparent = a < 255;
            f.sortKey = uint32_t(i);
            if (i > 0) fills[i - 1].next = &f;
        }
        std::vector<RasterEdge> edges(300);
        for (size_t i = 0; i < edges.size(); ++i) {
            RasterEdge& e = edges[i];
            auto coord = [&] { return pick(rng) == 0 ? wide(rng) : near(rng) * scale; };
            int32_t s[6] = {coord(), coord(), coord(), coord(), coord(), coord()};
            if (s[1] > s[5]) {
                std::swap(s[0], s[4]);
                std::swap(s[1], s[5]);
            }
            e.SetSegment(s);
            e.lineFlag = uint8_t(pick(rng) < 5);
            e.edgeRule = uint8_t(pick(rng) % 3);
            e.fillA = &fills[pick(rng) % 6];
            e.fillB = pick(rng) < 5 ? &fills[pick(rng) % 6] : nullptr;
            e.direction = pick(rng) < 5 ? 1 : -1;
            e.next = i + 1 < edges.size() ? &edges[i + 1] : nullptr;
        }
        // A copy of the pixels before, to find writes outside the clip.
        const std::vector<uint8_t> before(surface.buffer.bits, surface.buffer.bits + surface.buffer.rowStride * 29);
        renderer.movieVersion = round % 4 == 0 ? 7 : 8;
        renderer.AddShape(&edges[0], &fills[0], nullptr, nullptr);
        renderer.Flush();
        if (round % 2 && format >= 6) {
            const int bytes = format == 6 ? 3 : 4;
            for (int y = 0; y < 29; ++y)
                for (int x = 0; x < 37; ++x) {
                    if (x >= 3 && x < 30 && y >= 2 && y < 27) continue;
                    const size_t at = size_t(y) * surface.buffer.rowStride + size_t(x) * bytes;
                    ASSERT_EQ(0, std::memcmp(surface.buffer.bits + at, before.data() + at, bytes)) << x << "," << y;
                }
        }
        for (FillRecord& f : fills) f.Release();
    }
}

}  // namespace
}  // namespace tvx
