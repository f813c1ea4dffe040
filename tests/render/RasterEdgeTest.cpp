#include "render/RasterEdge.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

TEST(RasterEdgeTest, SegmentsNearTheChordAreStraight) {
    struct Case {
        int32_t s[6];
        uint8_t line;
    } cases[] = {
        {{0, 0, 50, 50, 100, 100}, 1},
        {{0, 0, 51, 50, 100, 100}, 1},
        {{0, 0, 52, 50, 100, 100}, 0},
        {{0, 0, 50, 40, 100, 100}, 0},
        {{-7, 3, -3, 5, 0, 8}, 1},
    };
    for (const Case& c : cases) {
        RasterEdge e;
        e.SetSegment(c.s);
        EXPECT_EQ(e.lineFlag, c.line) << c.s[2] << "," << c.s[3];
        EXPECT_EQ(e.x0, c.s[0]);
        EXPECT_EQ(e.cy, c.s[3]);
        EXPECT_EQ(e.y1, c.s[5]);
    }
}

TEST(RasterEdgeTest, OutOfRangeCoordinatesSaturateRatherThanWrap) {
    RasterEdge e;
    const int32_t s[6] = {70000, -40000, 0, 0, -70000, 40000};
    e.SetSegment(s);
    EXPECT_EQ(e.x0, 32767);
    EXPECT_EQ(e.y0, -32768);
    EXPECT_EQ(e.x1, -32768);
    EXPECT_EQ(e.y1, 32767);
}

bool InRange(const EdgePiece& p) {
    for (int32_t v : p.coords)
        if (v < kEdgeCoordMin || v > kEdgeCoordMax) return false;
    return true;
}

TEST(RasterEdgeTest, ClippingKeepsPiecesInRangeAndOnTheLimits) {
    EdgePiece pieces[kMaxEdgePieces];
    // Fits: handed on unchanged.
    const int32_t fits[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(ClipSegmentToEdgeRange(fits, false, pieces, kMaxEdgePieces), 1);
    EXPECT_FALSE(pieces[0].straight);
    EXPECT_EQ(pieces[0].coords[3], 4);

    // A line from far left to inside: a vertical piece on the left limit, then the rest,
    // which keeps the line's slope.
    const int32_t line[6] = {-100000, 0, 0, 0, 1000, 1100};
    const int n = ClipSegmentToEdgeRange(line, true, pieces, kMaxEdgePieces);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(InRange(pieces[i]));
    EXPECT_EQ(pieces[0].coords[0], kEdgeCoordMin);
    EXPECT_EQ(pieces[0].coords[4], kEdgeCoordMin);
    EXPECT_EQ(pieces[1].coords[4], 1000);
    EXPECT_EQ(pieces[1].coords[5], 1100);
    // The line crosses x = -32768 at y = 1100 x 67232 / 101000.
    EXPECT_NEAR(pieces[1].coords[1], 1100.0 * 67232 / 101000, 1.0);
    EXPECT_EQ(pieces[0].coords[5], pieces[1].coords[1]);

    // Wholly above the range: nothing.
    const int32_t above[6] = {0, -90000, 0, -80000, 10, -70000};
    EXPECT_EQ(ClipSegmentToEdgeRange(above, true, pieces, kMaxEdgePieces), 0);

    // A curve reaching beyond the right limit is cut into pieces that all fit.
    const int32_t curve[6] = {30000, 0, 60000, 200, 30000, 400};
    const int m = ClipSegmentToEdgeRange(curve, false, pieces, kMaxEdgePieces);
    ASSERT_GT(m, 1);
    for (int i = 0; i < m; ++i) EXPECT_TRUE(InRange(pieces[i]));
    EXPECT_EQ(pieces[0].coords[1], 0);
    EXPECT_EQ(pieces[m - 1].coords[5], 400);
}

}  // namespace
}  // namespace tvx
