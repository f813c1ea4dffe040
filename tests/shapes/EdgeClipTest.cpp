// Closed outlines turned and cut as edge lists: winding numbers counted on the edges after the cut
// against winding numbers worked out on the outline itself, and areas against the analytic ones.
#include "render/EdgeClip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "render/EdgeBuilder.h"
#include "render/RasterEdge.h"

namespace tvx {
namespace {

struct Edges {
    RasterEdge* head = nullptr;
    ~Edges() { FreeEdgeList(&head); }
};

struct P {
    double x, y;
};

// Edges of closed polygons (every point a vertex) counted by non-zero winding.
void AddPolygon(const std::vector<P>& polygon, RasterEdge** list) {
    EdgeBuilder builder(8, list);
    builder.edgeKind = kEdgeRuleWinding;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const P& a = polygon[i];
        const P& b = polygon[(i + 1) % polygon.size()];
        CurveSegment s{int32_t(a.x), int32_t(a.y), 0, 0, int32_t(b.x), int32_t(b.y), 1};
        s.cx = (s.x0 + s.x1) / 2, s.cy = (s.y0 + s.y1) / 2;
        builder.FlattenQuadCurve(s);
    }
}

// The winding the edges give a point: the senses of the edges crossing its row left of it.
int EdgeWinding(const RasterEdge* list, double x, double y) {
    int winding = 0;
    for (const RasterEdge* e = list; e; e = e->next) {
        if (!(e->y0 <= y && y < e->y1)) continue;
        double ex;
        if (e->lineFlag) {
            ex = e->x0 + (e->x1 - e->x0) * (y - e->y0) / double(e->y1 - e->y0);
        } else {
            // y(t) = (1 - t)^2 y0 + 2 t (1 - t) cy + t^2 y1 is monotonic on an edge: bisect for t.
            double lo = 0, hi = 1;
            for (int k = 0; k < 60; ++k) {
                const double t = (lo + hi) / 2, u = 1 - t;
                (u * u * e->y0 + 2 * t * u * e->cy + t * t * e->y1 < y ? lo : hi) = t;
            }
            const double t = lo, u = 1 - t;
            ex = u * u * e->x0 + 2 * t * u * e->cx + t * t * e->x1;
        }
        if (ex < x) winding += e->direction;
    }
    return winding;
}

// The winding the polygon itself gives a point (crossings of its row, upwards minus downwards).
int PolygonWinding(const std::vector<P>& polygon, double x, double y) {
    int winding = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const P& a = polygon[i];
        const P& b = polygon[(i + 1) % polygon.size()];
        if ((a.y <= y) == (b.y <= y)) continue;
        const double ex = a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
        if (ex < x) winding += b.y > a.y ? 1 : -1;
    }
    return winding;
}

double DistanceToSegment(const P& p, const P& a, const P& b) {
    const double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
    const double t = l > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l, 0.0, 1.0) : 0;
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

double DistanceToOutline(const std::vector<P>& polygon, const P& p) {
    double d = 1e300;
    for (size_t i = 0; i < polygon.size(); ++i) d = std::min(d, DistanceToSegment(p, polygon[i], polygon[(i + 1) % polygon.size()]));
    return d;
}

// Random self-crossing polygons, cut to upright, turned and skewed windows: inside the window every
// point keeps the polygon's winding, outside it has none (points within two units of an outline or a
// window side, where rounding to whole units may move a crossing, are left out).
TEST(EdgeClip, CutOutlinesKeepTheirWindingInsideAndHaveNoneOutside) {
    struct Case {
        const char* name;
        Point origin, side1, side2;
    } cases[] = {
        {"upright", {800, 600}, {2400, 0}, {0, 1500}},
        {"turned", {1500, 200}, {1800, 900}, {-700, 1400}},
        {"skewed and mirrored", {3600, 500}, {-2600, 300}, {600, 1700}},
    };
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> coordinate(-600, 4600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<P> window = {{double(c.origin.x), double(c.origin.y)},
                                       {double(c.origin.x + c.side1.x), double(c.origin.y + c.side1.y)},
                                       {double(c.origin.x + c.side1.x + c.side2.x), double(c.origin.y + c.side1.y + c.side2.y)},
                                       {double(c.origin.x + c.side2.x), double(c.origin.y + c.side2.y)}};
        int inside = 0, outside = 0, windingInside = 0;
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<P> polygon;
            for (int k = 0; k < 9; ++k) polygon.push_back({double(coordinate(random)), double(coordinate(random))});
            Edges edges;
            AddPolygon(polygon, &edges.head);
            ClipEdgesToParallelogram(&edges.head, c.origin, c.side1, c.side2, 8);
            for (double y = -500.5; y < 4600; y += 97) {
                for (double x = -500.25; x < 4600; x += 89) {
                    const P p{x, y};
                    if (DistanceToOutline(polygon, p) < 2 || DistanceToOutline(window, p) < 2) continue;
                    const bool in = PolygonWinding(window, x, y) != 0;
                    const int want = in ? PolygonWinding(polygon, x, y) : 0;
                    ASSERT_EQ(EdgeWinding(edges.head, x, y), want) << x << "," << y << " trial " << trial;
                    ++(in ? inside : outside);
                    windingInside += in && want != 0;
                }
            }
            for (const RasterEdge* e = edges.head; e; e = e->next) ASSERT_LT(e->y0, e->y1);
        }
        EXPECT_GT(inside, 1000);
        EXPECT_GT(outside, 1000);
        EXPECT_GT(windingInside, 500);
    }
}

// A disc of eight quadratic arcs cut by a window across it: curves wholly inside stay curves, points
// of the disc inside the window are covered once, points outside either are not.
TEST(EdgeClip, CurvesInsideStayCurvesAndCrossingOnesAreCut) {
    const double r = 1000, cx = 2000, cy = 2000;
    Edges edges;
    EdgeBuilder builder(7, &edges.head);
    builder.edgeKind = kEdgeRuleWinding;
    const double control = r / std::cos(M_PI / 8);
    for (int i = 0; i < 8; ++i) {
        const double a0 = i * M_PI / 4, am = (i + 0.5) * M_PI / 4, a1 = (i + 1) * M_PI / 4;
        CurveSegment s{int32_t(std::lround(cx + r * std::cos(a0))), int32_t(std::lround(cy + r * std::sin(a0))),
                       int32_t(std::lround(cx + control * std::cos(am))), int32_t(std::lround(cy + control * std::sin(am))),
                       int32_t(std::lround(cx + r * std::cos(a1))), int32_t(std::lround(cy + r * std::sin(a1))), 0};
        builder.FlattenQuadCurve(s);
    }
    // Cuts the disc's left part off; its right half lies wholly inside.
    ClipEdgesToParallelogram(&edges.head, Point{1400, 500}, Point{2000, 0}, Point{0, 3000}, 7);
    int curves = 0;
    for (const RasterEdge* e = edges.head; e; e = e->next) curves += !e->lineFlag;
    EXPECT_GT(curves, 4);
    int covered = 0;
    for (double y = cy - 1200.5; y < cy + 1200; y += 23) {
        for (double x = cx - 1200.25; x < cx + 1200; x += 29) {
            const double d = std::hypot(x - cx, y - cy);
            if (std::abs(d - r) < 8 || std::abs(x - 1400) < 2) continue;
            const int want = d < r && x > 1400 ? 1 : 0;
            ASSERT_EQ(std::abs(EdgeWinding(edges.head, x, y)), want) << x << "," << y;
            covered += want;
        }
    }
    EXPECT_GT(covered, 3000);
}

// Areas: a rectangle's exactly, a disc of arcs within a thousandth of pi r squared; the sense is that
// of the drawing (clockwise on the screen positive), and turning makes every outline clockwise.
TEST(EdgeClip, EnclosedAreaAndTurningClockwise) {
    Edges rectangle;
    AddPolygon({{100, 100}, {700, 100}, {700, 500}, {100, 500}}, &rectangle.head);
    EXPECT_EQ(EnclosedArea(rectangle.head, nullptr), 600.0 * 400.0);
    Edges reversed;
    AddPolygon({{100, 100}, {100, 500}, {700, 500}, {700, 100}}, &reversed.head);
    EXPECT_EQ(EnclosedArea(reversed.head, nullptr), -600.0 * 400.0);

    Edges disc;
    EdgeBuilder builder(8, &disc.head);
    const double r = 4000;
    for (int i = 0; i < 16; ++i) {
        // Counter-clockwise on the screen: y grows downwards, the angle runs the other way.
        const double a0 = -i * M_PI / 8, am = -(i + 0.5) * M_PI / 8, a1 = -(i + 1) * M_PI / 8;
        const double control = r / std::cos(M_PI / 16);
        CurveSegment s{int32_t(std::lround(r * std::cos(a0))), int32_t(std::lround(r * std::sin(a0))),
                       int32_t(std::lround(control * std::cos(am))), int32_t(std::lround(control * std::sin(am))),
                       int32_t(std::lround(r * std::cos(a1))), int32_t(std::lround(r * std::sin(a1))), 0};
        builder.FlattenQuadCurve(s);
    }
    EXPECT_NEAR(EnclosedArea(disc.head, nullptr), -M_PI * r * r, M_PI * r * r * 1e-3);

    // Only the part before the stop edge is measured and turned: the rectangle ahead of the disc.
    RasterEdge* firstDisc = disc.head;
    RasterEdge* last = reversed.head;
    while (last->next) last = last->next;
    last->next = firstDisc;
    TurnClockwise(reversed.head, firstDisc);
    EXPECT_EQ(EnclosedArea(reversed.head, firstDisc), 600.0 * 400.0);
    EXPECT_NEAR(EnclosedArea(firstDisc, nullptr), -M_PI * r * r, M_PI * r * r * 1e-3);
    TurnClockwise(firstDisc, nullptr);
    EXPECT_NEAR(EnclosedArea(firstDisc, nullptr), M_PI * r * r, M_PI * r * r * 1e-3);
    TurnClockwise(reversed.head, firstDisc);
    EXPECT_EQ(EnclosedArea(reversed.head, firstDisc), 600.0 * 400.0);
    last->next = nullptr;
}

}  // namespace
}  // namespace tvx
