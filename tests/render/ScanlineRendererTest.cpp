#include "render/ScanlineRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "CairoReference.h"
#include "EdgeListBuilder.h"
#include "host/PlatformContext.h"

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
