// Curves crossing the sample rows where the true quadratic does, at every anti-aliasing scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "CairoReference.h"
#include "EdgeListBuilder.h"
#include "host/PlatformContext.h"
#include "render/ScanlineRenderer.h"

namespace tvx {
namespace {

using testing::Contour;
using testing::EdgeListBuilder;
using testing::Point2;
using testing::TestSurface;

// A y-monotone quadratic piece in sub-pixels, as a flattener hands it over.
struct Piece {
    double x0, y0, cx, cy, x1, y1;
};

// The x where the piece crosses row y, by bisection on its parameter (independent of how
// the renderer solves it).
double TrueCrossing(const Piece& p, double y) {
    auto at = [](double a, double c, double b, double t) { return (1 - t) * (1 - t) * a + 2 * t * (1 - t) * c + t * t * b; };
    double lo = 0, hi = 1;
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        (at(p.y0, p.cy, p.y1, mid) < y ? lo : hi) = mid;
    }
    return at(p.x0, p.cx, p.x1, (lo + hi) / 2);
}

void InitFill(FillRecord& fill, ScanlineRenderer* renderer, uint8_t kind, uint32_t order) {
    fill.Init(renderer);
    fill.SetKind(kind);
    fill.color = MakePixelLanes(255, 255, 255, 255);
    fill.sortKey = order;
}

// Samples (0..scale) of one sub-row that a pixel of opaque white over nothing holds.
int SamplesOf(uint32_t pixel, int scale) {
    const int alpha = int(pixel >> 24), squared = scale * scale;
    return (alpha * squared + 254) / 255;
}

// Renders the region between the piece and a vertical line at xRight, seen only through a
// mask of one sub-row per pixel row, and returns the crossing of each sub-row (xRight minus
// the samples covered in that row), or -1 where nothing was covered.
std::vector<int> ObservedCrossings(const Piece& p, int scale, int subRow, int width, int height, int xRight) {
    ScanlineRenderer renderer(&GetPlatformContext());
    TestSurface surface(width, height, 8);
    renderer.SetTarget(&surface.buffer, nullptr, scale);
    renderer.ResetEdgeTable();
    FillRecord mask, content;
    InitFill(mask, &renderer, kFillMask, 0);
    InitFill(content, &renderer, kFillSolid, 1);
    EdgeListBuilder strips, region;
    for (int row = 0; row < height; ++row) {
        const double y = row * scale + subRow;
        strips.AddContour(testing::Polygon({{0, y}, {double(width * scale), y}, {double(width * scale), y + 1}, {0, y + 1}}),
                          &mask, nullptr, kEdgeRuleOneFill);
    }
    Contour c{{p.x0, p.y0}, {}};
    c.segments.push_back({{p.cx, p.cy}, {p.x1, p.y1}, true});
    c.segments.push_back({{0, 0}, {double(xRight), p.y1}, false});
    c.segments.push_back({{0, 0}, {double(xRight), p.y0}, false});
    c.segments.push_back({{0, 0}, {p.x0, p.y0}, false});
    region.AddContour(c, &content, nullptr, kEdgeRuleOneFill);
    renderer.AddShape(strips.head, &mask, FillRecord::ClipChainEnd(), nullptr);
    renderer.AddShape(region.head, &content, &mask, nullptr);
    renderer.Flush();
    std::vector<int> crossings(size_t(height), -1);
    for (int row = 0; row < height; ++row) {
        int samples = 0;
        for (int x = 0; x < width; ++x) samples += SamplesOf(surface.Pixel32(x, row), scale);
        if (samples) crossings[size_t(row)] = xRight - samples;
    }
    mask.Release();
    content.Release();
    return crossings;
}

// Every sample row of every scale: the crossing is the true x rounded, give or take a
// quarter of a sub-pixel of error where the true x lies near a rounding boundary.
TEST(CurveCrossingTest, CrossingsFollowTheQuadraticAtEverySampleRow) {
    const Piece pieces[] = {
        {0, 0, 256, 0, 256, 8},      // flat at its top: the widest legal piece over 8 rows
        {0, 0, 0, 8, 256, 8},        // flat at its bottom
        {256, 0, 0, 0, 0, 8},        // the first, mirrored
        {0, 0, 240, 128, 10, 256},   // 256 rows tall, bulging far out
        {0, 0, 100, 3, 7, 200},      // turns sharply near its top
        {3, 0, 40, 50, 60, 101},     // nearly straight
        {0, 0, 255, 1, 255, 2},      // two rows only
    };
    for (int scale : {1, 2, 4}) {
        for (const Piece& base : pieces) {
            // Off the pixel grid, so that pieces start inside pixel rows.
            Piece p = base;
            const double ox = 2 * scale + 1, oy = scale + 1;
            p.x0 += ox, p.cx += ox, p.x1 += ox, p.y0 += oy, p.cy += oy, p.y1 += oy;
            const int xRight = int(std::max({p.x0, p.cx, p.x1})) + 2 * scale;
            const int width = xRight / scale + 2, height = int(p.y1) / scale + 2;
            for (int subRow = 0; subRow < scale; ++subRow) {
                const std::vector<int> seen = ObservedCrossings(p, scale, subRow, width, height, xRight);
                for (int row = 0; row < height; ++row) {
                    const int y = row * scale + subRow;
                    SCOPED_TRACE(::testing::Message() << "scale " << scale << " piece " << &base - pieces << " y " << y);
                    if (y < p.y0 || y >= p.y1) {
                        EXPECT_EQ(seen[size_t(row)], -1);
                        continue;
                    }
                    const double truth = TrueCrossing(p, y);
                    EXPECT_LT(std::fabs(seen[size_t(row)] - truth), 0.75) << "true x " << truth;
                }
            }
        }
    }
}

// Flat curved outlines at scale 4 paint no pixel farther than one pixel from what Cairo
// covers of the same outline.
TEST(CurveCrossingTest, FlatCurvesPaintNothingOutsideTheirOutline) {
    const int scale = 4, w = 80, h = 24;
    const std::vector<Contour> shapes = {
        // A thin lens, 64 px wide and 4 px tall, of two flat arcs.
        {{8, 40}, {{{136, 24}, {264, 40}, true}, {{136, 56}, {8, 40}, true}}},
        // A flat cap over a straight base.
        {{12, 60}, {{{60, 20}, {300, 22}, true}, {{0, 0}, {300, 60}, false}, {{0, 0}, {12, 60}, false}}},
        // Shallow S-shaped sides.
        {{20, 8}, {{{200, 8}, {200, 14}, true}, {{200, 20}, {30, 20}, true}, {{0, 0}, {20, 8}, false}}},
    };
    for (const Contour& shape : shapes) {
        ScanlineRenderer renderer(&GetPlatformContext());
        TestSurface surface(w, h, 8);
        renderer.SetTarget(&surface.buffer, nullptr, scale);
        renderer.ResetEdgeTable();
        FillRecord fill;
        InitFill(fill, &renderer, kFillSolid, 0);
        EdgeListBuilder edges;
        edges.AddContour(shape, &fill, nullptr, kEdgeRuleOneFill);
        renderer.AddShape(edges.head, &fill, nullptr, nullptr);
        renderer.Flush();
        const auto cairo = testing::CairoCoverage({shape}, scale, w, h, CAIRO_FILL_RULE_EVEN_ODD);
        int painted = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if ((surface.Pixel32(x, y) >> 24) == 0) continue;
                ++painted;
                bool near = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        near = near || (xx >= 0 && xx < w && yy >= 0 && yy < h && cairo[size_t(yy) * w + xx] != 0);
                    }
                EXPECT_TRUE(near) << "shape " << &shape - shapes.data() << " pixel " << x << "," << y;
            }
        EXPECT_GT(painted, 20);
        fill.Release();
    }
}

}  // namespace
}  // namespace tvx
