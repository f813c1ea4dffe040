/*
 * Feeds single line and curve segments to EdgeBuilder::FlattenQuadCurve and checks the raster
 * edges or fill bounds that result. Each builder is given the address of a list head and links its
 * edges in there; the list owner frees them when the test ends, and the tests mostly read them
 * back in order of emission. The cases cover splitting and size limits, direction, coordinates far
 * out of range, and a mode that only measures bounds.
 */
#include "render/EdgeBuilder.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/FillRecord.h"
#include "render/RasterEdge.h"

namespace tvx {
namespace {

struct Edges {
    RasterEdge* head = nullptr;
    ~Edges() { FreeEdgeList(&head); }
    // In order of emission (the list holds them newest first).
    std::vector<RasterEdge*> InOrder() const {
        // Inserting each edge at the front undoes the newest-first order. The pointers are
        // borrowed from the list, so they are valid only while this object lives.
        std::vector<RasterEdge*> out;
        for (RasterEdge* e = head; e; e = e->next) out.insert(out.begin(), e);
        return out;
    }
};

CurveSegment Curve(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1) {
    return CurveSegment{x0, y0, cx, cy, x1, y1, 0};
}
// The control point is the midpoint, rounded down by the shift: (0, 0) to (30, 600) gives (15,
// 300). The final 1 marks the segment as a line.
CurveSegment Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return CurveSegment{x0, y0, (x0 + x1) >> 1, (y0 + y1) >> 1, x1, y1, 1};
}

TEST(EdgeBuilderTest, SplitsCurvesIntoMonotonicPiecesOfBoundedSize) {
    // Expected counts follow from halving: a curve 600 tall becomes two of 300, still over 256,
    // then four of 150. A line of that height stays whole. The curve 1000 wide is quartered only
    // from version 8, where width is limited too.
    struct Case {
        const char* what;
        CurveSegment segment;
        int32_t version;
        bool print;
        size_t edges;
    } cases[] = {
        {"horizontal line", Line(0, 10, 500, 10), 8, false, 0},
        {"horizontal line in print mode", Line(0, 10, 500, 10), 8, true, 1},
        {"control 2 above: clamped flat", Curve(0, 0, 50, -2, 100, 0), 8, false, 0},
        {"control 40 above: split at the top", Curve(0, 0, 50, -40, 100, 0), 8, false, 2},
        {"600 tall line", Line(0, 0, 30, 600), 8, false, 1},
        {"600 tall curve", Curve(0, 0, 40, 300, 0, 600), 8, false, 4},
        {"wide curve, version 7", Curve(0, 0, 500, 5, 1000, 10), 7, false, 1},
        {"wide curve, version 8", Curve(0, 0, 500, 5, 1000, 10), 8, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Edges list;
        EdgeBuilder builder(c.version, &list.head);
        builder.printMode = c.print;
        builder.FlattenQuadCurve(c.segment);
        const auto edges = list.InOrder();
        ASSERT_EQ(edges.size(), c.edges);
        // Print mode keeps the horizontal line as an edge, so its ends share one y and the strict
        // order below would not hold.
        if (c.print) continue;
        for (const RasterEdge* e : edges) {
            EXPECT_LT(e->y0, e->y1);
            EXPECT_GE(e->cy, e->y0);
            EXPECT_LE(e->cy, e->y1);
            if (!e->lineFlag) {
                EXPECT_LE(e->y1 - e->y0, 256);
                if (c.version >= 8) {
                    EXPECT_LE(std::abs(e->x1 - e->x0), 256);
                }
            }
        }
    }
}

TEST(EdgeBuilderTest, PiecesKeepTheirDirectionAndOrder) {
    Edges list;
    EdgeBuilder builder(8, &list.head);
    builder.FlattenQuadCurve(Curve(0, 0, 50, -40, 100, 0));
    const auto edges = list.InOrder();
    ASSERT_EQ(edges.size(), 2u);
    // The first half rises, so its ends were exchanged.
    EXPECT_EQ(edges[0]->direction, -1);
    // The split is at t = 1/2: x = 50/2 + 100/4 = 50, y = -40/2 = -20. That upper point comes
    // first after the exchange.
    EXPECT_EQ(edges[0]->x0, 50);
    EXPECT_EQ(edges[0]->y0, -20);
    EXPECT_EQ(edges[0]->x1, 0);
    EXPECT_EQ(edges[0]->y1, 0);
    EXPECT_EQ(edges[1]->direction, 1);
    EXPECT_EQ(edges[1]->x0, 50);
    EXPECT_EQ(edges[1]->x1, 100);
    // The list itself is newest first.
    EXPECT_EQ(list.head, edges[1]);
}

TEST(EdgeBuilderTest, GeometryFarOutsideBecomesClampedVerticalEdges) {
    Edges list;
    EdgeBuilder builder(8, &list.head);
    // Both ends lie left of the range, so the slope is dropped and only the clamped height
    // remains.
    builder.FlattenQuadCurve(Line(-40000, -30000, -20000, 30000));
    const auto edges = list.InOrder();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0]->x0, -16320);
    EXPECT_EQ(edges[0]->x1, -16320);
    EXPECT_EQ(edges[0]->y0, -16320);
    EXPECT_EQ(edges[0]->y1, 16319);

    // A piece that crosses the range is cut until its parts fit or lie outside.
    Edges crossing;
    EdgeBuilder b2(8, &crossing.head);
    b2.FlattenQuadCurve(Line(-30000, 0, 30000, 1000));
    ASSERT_FALSE(crossing.InOrder().empty());
    // This line descends to the right, so x0 is the left end of each piece and one limit per end
    // is enough.
    for (const RasterEdge* e : crossing.InOrder()) {
        EXPECT_GE(e->x0, -16384);
        EXPECT_LE(e->x1, 16383);
    }
}

TEST(EdgeBuilderTest, BoundsOnlyBuilderWidensGradientFillBoundsAndMakesNoEdges) {
    FillRecord gradient, solid;
    gradient.Init(nullptr);
    gradient.SetKind(kFillGradient);
    solid.Init(nullptr);
    solid.SetKind(kFillSolid);
    Edges list;
    EdgeBuilder builder(8, &list.head);
    builder.flags = EdgeBuilder::kBoundsOnly | EdgeBuilder::kWidenFirstBounds;
    builder.fill0 = &gradient;
    builder.fill1 = &solid;
    builder.FlattenQuadCurve(Curve(0, 0, 100, 50, 0, 100));
    EXPECT_EQ(list.head, nullptr);
    ASSERT_NE(gradient.edgeBounds, nullptr);
    const Rect& b = gradient.edgeBounds[0];
    // The curve's extent reaches x = 50 at t = 1/2, short of its control point.
    EXPECT_EQ(b.xmin, 0);
    EXPECT_EQ(b.xmax, 50);
    EXPECT_EQ(b.ymin, 0);
    EXPECT_EQ(b.ymax, 100);
    // Only the first rectangle is widened under these flags; the second stays empty, and the solid
    // fill gets no rectangles.
    EXPECT_TRUE(gradient.edgeBounds[1].IsEmpty());
    EXPECT_EQ(solid.edgeBounds, nullptr);
    gradient.Release();
    solid.Release();
}

}  // namespace
}  // namespace tvx
