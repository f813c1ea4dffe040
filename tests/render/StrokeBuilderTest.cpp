/*
 * Strokes paths made of lines and quadratic curves, and checks the outline pieces that come out.
 * Most tests go through a helper that feeds segments to the builder, finishes the path and then
 * inspects the recorded pieces by count, bounds and closure. Coordinates are in sub-pixels, with
 * the scale giving how many make a pixel. The last test renders the builder's edges through the
 * scanline renderer and compares the coverage with Cairo's for the same path.
 */
#include "render/StrokeBuilder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EdgeListBuilder.h"
#include "host/PlatformContext.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/ScanlineRenderer.h"

namespace tvx {
namespace {

// Join values use only bits of 0x30 and cap values only bits of 0x3c0, so one of each can be
// combined with OR. Both round styles are zero, so flags of 0 mean round joins and round caps.
constexpr uint16_t kJoinRound = 0x00, kJoinBevel = 0x10, kJoinMiter = 0x20, kJoinNone = 0x30;
constexpr uint16_t kCapsRound = 0x000, kCapsNone = 0x140, kCapsSquare = 0x280, kCapsOff = 0x3c0;

CurveSegment Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    CurveSegment s;
    // A line also carries a control point, at the midpoint of its ends. The shift rounds down, so
    // ends 0 and 5 give 2.
    s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1, s.cx = (x0 + x1) >> 1, s.cy = (y0 + y1) >> 1, s.isLine = 1;
    return s;
}

CurveSegment Curve(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1) {
    CurveSegment s;
    s.x0 = x0, s.y0 = y0, s.cx = cx, s.cy = cy, s.x1 = x1, s.y1 = y1, s.isLine = 0;
    return s;
}

// Strokes one path and keeps its outline pieces; the edges themselves are freed.
struct Stroke {
    // Declared before the builder, so it is already null when the builder's constructor receives
    // its address. The builder keeps working with this object's members, so a Stroke has to stay
    // where it was made.
    RasterEdge* head = nullptr;
    std::vector<CurveSegment> outline;
    StrokeBuilder builder;

    Stroke(int32_t scale, uint16_t flags, int32_t width, uint16_t miterLimit = 0x300)
        : builder(8, &head, scale, flags, miterLimit) {
        // The outline is attached before the width is set and before any segment arrives, so no
        // piece goes unrecorded.
        builder.outline = &outline;
        builder.SetWidth(width, nullptr);
    }
    ~Stroke() { FreeEdgeList(&head); }
    // FinishPath has to follow the last segment, because only then is it known whether the path
    // gets caps or a closing join. One call strokes one path.
    Stroke& Path(const std::vector<CurveSegment>& segments) {
        for (const CurveSegment& s : segments) builder.StrokeSegment(s);
        builder.FinishPath();
        return *this;
    }
    int Curves() const {
        return int(std::count_if(outline.begin(), outline.end(), [](const CurveSegment& s) { return !s.isLine; }));
    }
    // Uses end points only, since a control point can lie off the outline. An empty outline gives
    // an inverted rectangle, with each minimum above its maximum.
    Rect Bounds() const {
        Rect r{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
        for (const CurveSegment& s : outline) {
            r.xmin = std::min({r.xmin, s.x0, s.x1}), r.xmax = std::max({r.xmax, s.x0, s.x1});
            r.ymin = std::min({r.ymin, s.y0, s.y1}), r.ymax = std::max({r.ymax, s.y0, s.y1});
        }
        return r;
    }
    // The outline closes: every point where a piece ends is where another starts.
    bool Closed() const {
        // Sorting both lists compares them as multisets: a point that starts two pieces must also
        // end two. A piece of zero length adds the same point to both and keeps the balance.
        std::vector<std::pair<int32_t, int32_t>> starts, ends;
        for (const CurveSegment& s : outline) starts.push_back({s.x0, s.y0}), ends.push_back({s.x1, s.y1});
        std::sort(starts.begin(), starts.end());
        std::sort(ends.begin(), ends.end());
        return starts == ends;
    }
};

// A second segment from (10000, 0) turned by `degrees` from the first.
std::vector<CurveSegment> Turn(double degrees) {
    // 90 degrees gives a second segment from (10000, 0) to (10000, 5000), and 180 degrees one that
    // runs back to (5000, 0).
    const double a = degrees * M_PI / 180;
    // The second is shorter, so that a reversal does not end where the path began.
    return {Line(0, 0, 10000, 0),
            Line(10000, 0, 10000 + int32_t(std::lround(5000 * std::cos(a))), int32_t(std::lround(5000 * std::sin(a))))};
}

TEST(StrokeBuilderTest, RoundJoinArcPiecesFollowTheTurn) {
    // The outer side gets the arc; the inner side sweeps more than 180 degrees and is a straight edge,
    // except at a full reversal where both sides sweep 180.
    const struct {
        double turn;
        // One arc piece covers at most 45 degrees, so 45 needs one, 46 needs two and 136 needs
        // four. At 180 both sides contribute four, which makes eight. A turn of half a degree is
        // joined without an arc.
        int pieces;
    } cases[] = {{0.5, 0}, {45, 1}, {46, 2}, {90, 2}, {135, 3}, {136, 4}, {180, 8}};
    for (const auto& c : cases) {
        // With no round caps, the only curves in the outline are those of the join.
        Stroke s(1, kJoinRound | kCapsNone, 4000);
        s.Path(Turn(c.turn));
        EXPECT_EQ(s.Curves(), c.pieces) << c.turn;
        EXPECT_TRUE(s.Closed()) << c.turn;
    }
}

TEST(StrokeBuilderTest, CapsOfAnOpenLine) {
    const struct {
        uint16_t caps;
        // Each count starts from the two sides of the line. Round caps add four arc pieces per
        // end, kCapsNone adds one closing edge per end, square caps add three edges per end, and
        // kCapsOff adds nothing.
        int curves, edges;
        // The order is xmin, xmax, ymin, ymax. Half the width of 400 is 200, so round and square
        // caps reach from -200 to 4200 along the line, while the other two styles stop at its
        // ends.
        Rect bounds;
    } cases[] = {
        {kCapsRound, 8, 2 + 8, {-200, 4200, -200, 200}},
        {kCapsNone, 0, 4, {0, 4000, -200, 200}},
        {kCapsSquare, 0, 2 + 6, {-200, 4200, -200, 200}},
        {kCapsOff, 0, 2, {0, 4000, -200, 200}},
    };
    for (const auto& c : cases) {
        Stroke s(1, c.caps, 400);
        s.Path({Line(0, 0, 4000, 0)});
        EXPECT_EQ(s.Curves(), c.curves) << c.caps;
        EXPECT_EQ(int(s.outline.size()), c.edges) << c.caps;
        const Rect b = s.Bounds();
        // Arc pieces stay on the circle; their control points are not outline points.
        EXPECT_NEAR(b.xmin, c.bounds.xmin, 1) << c.caps;
        EXPECT_NEAR(b.xmax, c.bounds.xmax, 1) << c.caps;
        EXPECT_EQ(b.ymin, c.bounds.ymin) << c.caps;
        EXPECT_EQ(b.ymax, c.bounds.ymax) << c.caps;
        // With kCapsOff the two sides are left unconnected, so their starts and ends cannot pair
        // up.
        if (c.caps != kCapsOff) {
            EXPECT_TRUE(s.Closed()) << c.caps;
        }
    }
}

TEST(StrokeBuilderTest, ClosedPathJoinsAtItsStartUnlessNoClose) {
    // The last segment ends exactly where the first begins, which is what makes the path closed.
    const std::vector<CurveSegment> square = {Line(0, 0, 4000, 0), Line(4000, 0, 4000, 4000), Line(4000, 4000, 0, 4000),
                                              Line(0, 4000, 0, 0)};
    Stroke closed(1, kJoinRound | kCapsRound, 400);
    closed.Path(square);
    EXPECT_EQ(closed.Curves(), 4 * 2);  // four right-angle joins, no caps
    EXPECT_TRUE(closed.Closed());
    // With kNoClose the same square counts as an open path, so the corner at (0, 0) gets two caps
    // in place of a join.
    Stroke open(1, kJoinRound | kCapsRound | StrokeBuilder::kNoClose, 400);
    open.Path(square);
    EXPECT_EQ(open.Curves(), 3 * 2 + 2 * 4);  // three joins and two half-circle caps
    EXPECT_TRUE(open.Closed());
    // Without joins, and with no caps because the path is closed, four segments leave 4 x 2 side
    // edges.
    Stroke none(1, kJoinNone | kCapsNone, 400);
    none.Path(square);
    EXPECT_EQ(none.outline.size(), 8u);  // the two sides of each segment only
}

// The match is exact and looks at both ends of each piece, so it suits corners that fall on whole
// coordinates.
bool HasPoint(const Stroke& s, int32_t x, int32_t y) {
    return std::any_of(s.outline.begin(), s.outline.end(), [&](const CurveSegment& c) {
        return (c.x0 == x && c.y0 == y) || (c.x1 == x && c.y1 == y);
    });
}

TEST(StrokeBuilderTest, MiterJoinsFullCutAndStraight) {
    // A right angle's miter (2 x sqrt(2) x half width) is under 3 widths: the full corner.
    Stroke right(1, kJoinMiter | kCapsNone, 400, 0x300);
    right.Path({Line(0, 0, 4000, 0), Line(4000, 0, 4000, 4000)});
    // The outer sides are y = -200 for the first segment and x = 4200 for the second, and they
    // cross at this point.
    EXPECT_TRUE(HasPoint(right, 4200, -200));
    EXPECT_TRUE(right.Closed());

    // Meeting at 10 degrees the miter is cut where the limit's half lies from the vertex.
    const double a = 170 * M_PI / 180;
    // A turn of 170 degrees sends the second segment back to about (61, 695), almost on top of the
    // first.
    const int32_t ex = 4000 + int32_t(std::lround(4000 * std::cos(a))), ey = int32_t(std::lround(4000 * std::sin(a)));
    Stroke sharp(1, kJoinMiter | kCapsNone, 400, 0x300);
    sharp.Path({Line(0, 0, 4000, 0), Line(4000, 0, ex, ey)});
    // The sum of the first direction and the reversed second one points along the bisector, out
    // through the tip of the spike.
    const double ux = 1 + std::cos(10 * M_PI / 180), uy = -std::sin(10 * M_PI / 180);
    const double norm = std::hypot(ux, uy);
    double reach = 0;
    // Counts the end points lying on the cut. At least two are needed, one for each end of the
    // flat edge across the spike.
    int atCut = 0;
    for (const CurveSegment& c : sharp.outline)
        for (const Point p : {Point{c.x0, c.y0}, Point{c.x1, c.y1}}) {
            // Distance from the vertex (4000, 0) along the bisector. Uncut, the spike would reach
            // 200 / sin(5 degrees), about 2295. The limit of 3 widths is 1200, and half of it
            // gives the expected 600.
            const double along = ((p.x - 4000) * ux + p.y * uy) / norm;
            reach = std::max(reach, along);
            if (std::abs(along - 600) < 2) ++atCut;
        }
    EXPECT_NEAR(reach, 600, 2);
    EXPECT_GE(atCut, 2);
    EXPECT_TRUE(sharp.Closed());

    // Continuing straight the sides cannot meet: a bevel of zero length.
    Stroke straight(1, kJoinMiter | kCapsNone, 400, 0x300);
    straight.Path({Line(0, 0, 2000, 0), Line(2000, 0, 4000, 0)});
    EXPECT_TRUE(std::any_of(straight.outline.begin(), straight.outline.end(),
                            [](const CurveSegment& c) { return c.x0 == c.x1 && c.y0 == c.y1; }));
}

TEST(StrokeBuilderTest, ThinStrokesOffsetByWholeSubPixels) {
    const struct {
        // The offsets split the width into whole sub-pixels with the larger part on the high side:
        // 3 becomes -1 and +2, and 1 becomes 0 and +1. The distance between lo and hi is always
        // the full width.
        int32_t width, lo, hi;
    } cases[] = {{1, 0, 1}, {2, -1, 1}, {3, -1, 2}};
    for (const auto& c : cases) {
        Stroke flat(1, 0, c.width);
        EXPECT_FALSE(flat.builder.Thick());
        flat.Path({Line(0, 0, 100, 0), Line(100, 0, 200, 0)});
        EXPECT_EQ(flat.Bounds().ymin, c.lo) << c.width;
        EXPECT_EQ(flat.Bounds().ymax, c.hi) << c.width;
        EXPECT_TRUE(flat.Closed()) << c.width;
        // Steep lines move across in x; the direction of travel does not change the side.
        Stroke steep(1, 0, c.width);
        // Runs towards smaller y on purpose, so a side chosen by direction of travel would swap
        // the two offsets and fail for widths 1 and 3.
        steep.Path({Line(5, 300, 5, 0)});
        EXPECT_EQ(steep.Bounds().xmin, 5 + c.lo) << c.width;
        EXPECT_EQ(steep.Bounds().xmax, 5 + c.hi) << c.width;
    }
}

TEST(StrokeBuilderTest, WidthAtLeastTheScaleAndHintedToWholePixels) {
    // A width of 2 is under the scale of 4, so it is raised to one whole pixel.
    Stroke two(4, StrokeBuilder::kPixelHinting, 2);
    EXPECT_EQ(two.builder.Width(), 4);
    EXPECT_TRUE(two.builder.Thick());
    // Hinting rounds down to a multiple of the scale: 7 becomes 4, not 8. Without hinting, the 7
    // below is kept.
    Stroke seven(4, StrokeBuilder::kPixelHinting, 7);
    EXPECT_EQ(seven.builder.Width(), 4);
    Stroke unhinted(4, 0, 7);
    EXPECT_EQ(unhinted.builder.Width(), 7);
}

TEST(StrokeBuilderTest, OnePixelHorizontalLineMovesToThePixelCentre) {
    // Scale 4 and width 4 make a stroke one pixel thick. The line at y = 7 lies in the pixel row
    // from 4 to 8, whose centre is 6, so moving it there makes the stroke fill that row exactly.
    Stroke longLine(4, kCapsNone, 4);
    longLine.Path({Line(1, 7, 40, 7)});
    EXPECT_EQ(longLine.Bounds().ymin, 6 - 2);
    EXPECT_EQ(longLine.Bounds().ymax, 6 + 2);
    // This line is 12 sub-pixels long instead of 39 and is not moved, so its stroke runs from 5 to
    // 9 across two pixel rows.
    Stroke shortLine(4, kCapsNone, 4);
    shortLine.Path({Line(1, 7, 13, 7)});
    EXPECT_EQ(shortLine.Bounds().ymin, 7 - 2);
    EXPECT_EQ(shortLine.Bounds().ymax, 7 + 2);
}

TEST(StrokeBuilderTest, HintedSegmentShorterThanAPixelDrawsAsADot) {
    // Both ends snap to the pixel corner (8, 8); the round caps make a circle around it.
    Stroke dot(4, StrokeBuilder::kPixelHinting | kCapsRound, 8);
    dot.Path({Line(9, 9, 8, 8)});
    // Two half circles of four pieces each, as for the round caps of an ordinary line.
    EXPECT_EQ(dot.Curves(), 8);
    EXPECT_TRUE(dot.Closed());
    const Rect b = dot.Bounds();
    EXPECT_GE(b.xmin, 8 - 4);
    // Half the width of 8 is 4. The extra 1 leaves room for rounding in the arc points.
    EXPECT_LE(b.xmax, 8 + 4 + 1);
    EXPECT_GE(b.ymin, 8 - 4);
    EXPECT_LE(b.ymax, 8 + 4 + 1);
    Stroke square(4, StrokeBuilder::kPixelHinting | kCapsSquare, 8);
    square.Path({Line(9, 9, 8, 8)});
    // The square dot is recorded as two pieces, which lie between x = 4 and x = 12.
    EXPECT_EQ(square.outline.size(), 2u);
    EXPECT_EQ(square.Bounds().xmin, 8 - 4);
    EXPECT_EQ(square.Bounds().xmax, 8 + 4);
}

TEST(StrokeBuilderTest, ThinCurveSubdivisionIsBoundedAndDegenerateCurvesAreLines) {
    Stroke line(1, 0, 2), curve(1, 0, 2);
    line.Path({Line(0, 0, 300, 100)});
    // With its control point on its start, the curve never leaves the straight line between its
    // ends, so it must yield the very same pieces as the line.
    curve.Path({Curve(0, 0, 0, 0, 300, 100)});
    ASSERT_EQ(line.outline.size(), curve.outline.size());
    for (size_t i = 0; i < line.outline.size(); ++i) {
        EXPECT_EQ(line.outline[i].x0, curve.outline[i].x0);
        EXPECT_EQ(line.outline[i].y0, curve.outline[i].y0);
        EXPECT_EQ(line.outline[i].x1, curve.outline[i].x1);
        EXPECT_EQ(line.outline[i].y1, curve.outline[i].y1);
    }
    // A cusp with coordinates near the limits of the type still ends with a bounded outline.
    Stroke huge(1, 0, 1);
    // The control point lies 2^31 to the right of the start, one more than a 32-bit signed
    // difference can hold, and x then runs all the way back.
    huge.Path({Curve(-(1 << 30), 0, 1 << 30, 1 << 30, -(1 << 30), 1)});
    EXPECT_TRUE(huge.Closed());
    // Halving a curve kMaxThinDepth times gives at most 2^kMaxThinDepth parts, and the bound
    // allows four pieces for each. The cast makes the shift happen in size_t.
    EXPECT_LT(huge.outline.size(), size_t(4) << StrokeBuilder::kMaxThinDepth);
}

TEST(StrokeBuilderTest, FileWidthsAndMiterLimitsStayInsideTheEdgeRange) {
    // A path well inside the 16-bit range with the widest line and miter limit a file can give.
    const double a = 178 * M_PI / 180;
    // Half of 0xffff is 32767, which added to y = 20000 would give 52767. The builder therefore
    // has to limit the stroke for the bounds below to hold.
    Stroke s(4, kJoinMiter | kCapsSquare, 0xffff, 0xffff);
    s.Path({Line(12000, 20000, 16000, 20000),
            Line(16000, 20000, 16000 + int32_t(std::lround(4000 * std::cos(a))),
                 20000 + int32_t(std::lround(4000 * std::sin(a))))});
    const Rect b = s.Bounds();
    EXPECT_GE(b.xmin, -32768);
    EXPECT_LE(b.xmax, 32767);
    EXPECT_GE(b.ymin, -32768);
    EXPECT_LE(b.ymax, 32767);
    EXPECT_TRUE(s.Closed());
}

// ---- Coverage against Cairo stroking the same path ----

struct CairoCase {
    // Used only for the builder's side. The cap and join after it ask Cairo for the same style.
    uint16_t flags;
    cairo_line_cap_t cap;
    cairo_line_join_t join;
};

std::vector<uint8_t> OurCoverage(const std::vector<CurveSegment>& path, int scale, int32_t width, uint16_t flags,
                                 int w, int h) {
    // Strokes the path with solid white onto a 32-bit surface, so the alpha byte of a pixel is its
    // coverage. The result holds one byte per pixel, row by row.
    ScanlineRenderer renderer(&GetPlatformContext());
    testing::TestSurface surface(w, h, 8);
    renderer.SetTarget(&surface.buffer, nullptr, scale);
    renderer.ResetEdgeTable();
    FillRecord fill;
    fill.Init(&renderer);
    fill.SetKind(kFillSolid);
    fill.color = MakePixelLanes(255, 255, 255, 255);
    RasterEdge* head = nullptr;
    {
        // The limit 0x400 is 4.0, the same as the miter limit given to Cairo. The builder lives in
        // its own block, so it is gone before its edges are handed to the renderer.
        StrokeBuilder builder(8, &head, scale, flags, 0x400);
        builder.SetWidth(width, &fill);
        for (const CurveSegment& s : path) builder.StrokeSegment(s);
        builder.FinishPath();
    }
    renderer.AddShape(head, &fill, nullptr, nullptr);
    // Drawing has to be complete before the pixels are read, and the fill is released only after
    // that because the shape refers to it.
    renderer.Flush();
    std::vector<uint8_t> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = uint8_t(surface.Pixel32(x, y) >> 24);
    fill.Release();
    return alpha;
}

std::vector<uint8_t> CairoStroke(const std::vector<CurveSegment>& path, int scale, int32_t width, const CairoCase& c,
                                 int w, int h, double extents[4]) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    // k turns sub-pixels into pixels. dy moves the path down by half a sub-pixel, so at scale 4 a
    // y of 160 becomes 40.125.
    const double k = 1.0 / scale, dy = 0.5 / scale;
    cairo_move_to(cr, path[0].x0 * k, path[0].y0 * k + dy);
    for (const CurveSegment& s : path) {
        if (s.isLine) {
            cairo_line_to(cr, s.x1 * k, s.y1 * k + dy);
        } else {
            double x, y;
            // The start of the curve is the end of the previous piece, so it must be read before
            // the curve is added.
            cairo_get_current_point(cr, &x, &y);
            const double cx = s.cx * k, cy = s.cy * k + dy, ex = s.x1 * k, ey = s.y1 * k + dy;
            // Cairo takes cubic curves only. A quadratic becomes the same curve as a cubic whose
            // control points lie two thirds of the way from each end to the original control
            // point: from 0 towards 30 gives 20.
            cairo_curve_to(cr, x + 2.0 / 3 * (cx - x), y + 2.0 / 3 * (cy - y), ex + 2.0 / 3 * (cx - ex),
                           ey + 2.0 / 3 * (cy - ey), ex, ey);
        }
    }
    cairo_set_line_width(cr, double(width) / scale);
    cairo_set_line_cap(cr, c.cap);
    cairo_set_line_join(cr, c.join);
    cairo_set_miter_limit(cr, 4.0);
    // The extents must be asked for first, because cairo_stroke clears the current path.
    cairo_stroke_extents(cr, &extents[0], &extents[1], &extents[2], &extents[3]);
    cairo_stroke(cr);
    // Cairo requires a flush before the image data is read directly.
    cairo_surface_flush(surface);
    std::vector<uint8_t> alpha(size_t(w) * h);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Cairo keeps ARGB32 pixels as native 32-bit words, so on a little-endian machine alpha is
    // byte 3. Rows are stride bytes apart, which need not equal 4 * w.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = data[y * stride + 4 * x + 3];
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return alpha;
}

TEST(StrokeBuilderTest, CoverageMatchesCairoStrokingTheSamePath) {
    // The surface measures 384 by 320 sub-pixels. The widths tried below, 8, 20 and 48, are 2, 5
    // and 12 pixels.
    constexpr int scale = 4, w = 96, h = 80;
    // A zigzag with turns under the miter limit, and a path of curves.
    const std::vector<CurveSegment> zigzag = {Line(40, 60, 120, 250), Line(120, 250, 200, 70), Line(200, 70, 300, 260),
                                              Line(300, 260, 340, 80)};
    const std::vector<CurveSegment> curves = {Curve(40, 160, 120, 20, 200, 160), Curve(200, 160, 280, 300, 340, 160)};
    const CairoCase cases[] = {
        {kJoinRound | kCapsRound, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND},
        {kJoinBevel | kCapsNone, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_BEVEL},
        {kJoinMiter | kCapsSquare, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_JOIN_MITER},
    };
    for (const auto* path : {&zigzag, &curves})
        for (const CairoCase& c : cases)
            for (int32_t width : {8, 20, 48}) {
                const auto ours = OurCoverage(*path, scale, width, c.flags, w, h);
                double extents[4];
                const auto cairo = CairoStroke(*path, scale, width, c, w, h, extents);
                // The area tolerance shrinks as strokes get wider: 0.03 + 0.71 / 4 is about 0.21
                // for width 8, and about 0.06 for width 48. The mean difference also catches
                // strokes of the right area in the wrong place.
                double sum = 0, ourArea = 0, cairoArea = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const size_t i = size_t(y) * w + x;
                        sum += std::abs(int(ours[i]) - int(cairo[i]));
                        ourArea += ours[i], cairoArea += cairo[i];
                        // Pixel x covers x to x + 1. A margin of one pixel around Cairo's extents
                        // allows for rounding; beyond it the coverage must be exactly zero.
                        const bool outside =
                            x + 1 < extents[0] - 1 || x > extents[2] + 1 || y + 1 < extents[1] - 1 || y > extents[3] + 1;
                        if (outside) {
                            EXPECT_EQ(ours[i], 0) << x << "," << y << " flags " << c.flags << " w " << width;
                        }
                    }
                // Mean difference per pixel in coverage units of 255, and the painted area.
                EXPECT_LT(sum / (w * h), 3.0) << "flags " << c.flags << " width " << width;
                // Side offsets are whole sub-pixels, up to half of one off in each coordinate.
                EXPECT_NEAR(ourArea / cairoArea, 1.0, 0.03 + 0.71 / (width / 2)) << "flags " << c.flags << " width " << width;
            }
}

}  // namespace
}  // namespace tvx
