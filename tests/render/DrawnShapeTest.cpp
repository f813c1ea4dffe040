// Drawn shapes: the recorder's growth, clamps, placeholders and bounds, and the replay into edges
// and fills (closing open paths, rebuilding alike, strokes) against Cairo drawing the same path.
#include "render/DrawnShape.h"

#include <gtest/gtest.h>

#include "CairoReference.h"
#include "bitmap/BitmapData.h"
#include "host/OffscreenBuffer.h"
#include "PaintScene.h"
#include "render/PixelBuffer.h"
#include "render/RenderState.h"
#include "render/ScalingGrid.h"
#include "render/ShapeBuilder.h"

namespace tvx {
namespace {

using testing::PaintScene;

TEST(DrawnShapeTest, GrowthByFiftyThenByHalf) {
    DrawnShape shape(nullptr);
    for (int i = 0; i < 50; ++i) shape.AddCommand(DrawCommand::kClosePending);
    EXPECT_EQ(shape.capacity, 50u);
    shape.AddCommand(DrawCommand::kClosePending);
    EXPECT_EQ(shape.capacity, 100u);
    while (shape.count < 1000) shape.AddCommand(DrawCommand::kClosePending);
    EXPECT_EQ(shape.capacity, 1000u);
    shape.AddCommand(DrawCommand::kClosePending);
    EXPECT_EQ(shape.capacity, 1500u);
    shape.Clear();
    EXPECT_EQ(shape.count, 0u);
    EXPECT_EQ(shape.capacity, 0u);
    EXPECT_EQ(shape.commands, nullptr);
}

TEST(DrawnShapeTest, ArgumentsAreClampedAsRecorded) {
    DrawnShape shape(nullptr);
    struct LineCase {
        double thickness;
        uint32_t flags;
        int32_t miter;
        int32_t width, recordedMiter;
    };
    const LineCase lines[] = {{300, 0, 0, 5100, 0}, {-5, 0, 0, 0, 0},          {2.5, 0x20, 100, 50, 256},
                              {1, 0x20, 70000, 20, 65535}, {1, 0, 900, 20, 0}};
    for (const LineCase& c : lines) {
        shape.LineStyle(c.thickness, 0x123456, 100, false, c.flags, c.miter);
        const DrawCommand& d = shape.commands[shape.count - 1];
        EXPECT_EQ(d.code, DrawCommand::kLineStyle);
        EXPECT_EQ(d.a[0], c.width) << c.thickness;
        EXPECT_EQ(d.a[5], c.recordedMiter) << c.miter;
    }
    EXPECT_EQ(shape.widestMiter, 70000);
    const std::pair<double, int32_t> alphas[] = {{150, 25500}, {-1, 0}, {50.5, 12877}, {100, 25500}};
    for (auto [alpha, recorded] : alphas) {
        shape.BeginFill(0xff8800, alpha, false);
        EXPECT_EQ(shape.commands[shape.count - 1].a[2], recorded) << alpha;
        EXPECT_EQ(shape.commands[shape.count - 2].code, DrawCommand::kClosePending);
    }
    // A ratio outside 0..255 records nothing at all; alphas are clamped in the caller's array.
    const uint32_t count = shape.count;
    const uint32_t colors[2] = {0xff0000, 0x0000ff};
    double a[2] = {150, -3};
    const int32_t badRatios[2] = {0, 256};
    EXPECT_FALSE(shape.BeginGradientFill(true, 2, colors, a, badRatios, TransformMatrix(), false, 0, false));
    EXPECT_EQ(shape.count, count);
    EXPECT_EQ(a[0], 100);
    EXPECT_EQ(a[1], 0);
}

TEST(DrawnShapeTest, PlaceholdersPrecedeWhatMayStartOrEndAFill) {
    DrawnShape shape(nullptr);
    const uint32_t colors[1] = {0};
    double alphas[1] = {100};
    const int32_t ratios[1] = {0};
    shape.MoveTo(0, 0);
    shape.BeginFill(0, 100, false);
    shape.LineTo(10, 0);
    shape.CurveTo(10, 10, 0, 10);
    shape.BeginGradientFill(false, 1, colors, alphas, ratios, TransformMatrix(), false, 0, false);
    shape.BeginBitmapFill(nullptr, nullptr, false, true);
    shape.EndFill();
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < shape.count; ++i) codes.push_back(shape.commands[i].code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{8, 2, 8, 0, 3, 4, 8, 1, 8, 7, 8, 6}));
}

// Version-8 bounds: the path bounds reach a curve's real extreme, not its control point; the
// stroke bounds add half the line width, or the miter allowance when that is larger.
TEST(DrawnShapeTest, PathAndStrokeBounds) {
    DrawnShape shape(nullptr);
    shape.LineStyle(10, 0, 100, false, 0, 0);  // 200 twips
    shape.MoveTo(0, 0);
    shape.CurveTo(500, 2000, 1000, 0);  // the curve's lowest point is y = 1000
    EXPECT_EQ(shape.GetBounds(false).ymax, 1000);
    EXPECT_EQ(shape.GetBounds(false).xmin, 0);
    EXPECT_EQ(shape.GetBounds(true).ymax, 1000 + 100);
    EXPECT_EQ(shape.GetBounds(true).xmin, -100);
    // Miter 3 recorded directly, so that no exact measuring follows: (768 + 256) x 200 / 512 = 400.
    shape.AddCommand(DrawCommand::kLineStyle, 200, 0, 25500, 0, 0x20, 768);
    shape.LineTo(1000, 500);
    EXPECT_EQ(shape.GetBounds(true).xmax, 1000 + 400);
    EXPECT_EQ(shape.GetBounds(false).xmax, 1000);
}

// Once a line style with a miter join is recorded, the stroke bounds are measured on the outline
// itself: they match Cairo's extents of the same stroke (mitred corners, butt caps), where the
// allowance alone would have reached far past them. The path bounds stay those of the path.
TEST(DrawnShapeTest, MiterJoinsAreMeasuredExactly) {
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> points;
        double widthPx;
    };
    const Case cases[] = {{{{0, 0}, {1000, 0}, {1000, 1000}}, 10},           // a right angle
                          {{{0, 0}, {2000, 0}, {1000, 1732}, {3000, 1732}}, 6},  // two 60-degree turns
                          {{{500, 500}, {1500, 800}}, 8}};                     // no corner at all
    for (const Case& c : cases) {
        DrawnShape shape(nullptr);
        shape.LineStyle(c.widthPx, 0, 100, false, 0x20 | 0x40 | 0x100, 768);
        shape.MoveTo(c.points[0].first, c.points[0].second);
        for (size_t i = 1; i < c.points.size(); ++i) shape.LineTo(c.points[i].first, c.points[i].second);

        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* cr = cairo_create(surface);
        cairo_set_line_width(cr, c.widthPx * 20);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, 3);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_move_to(cr, c.points[0].first, c.points[0].second);
        for (size_t i = 1; i < c.points.size(); ++i) cairo_line_to(cr, c.points[i].first, c.points[i].second);
        double x0, y0, x1, y1;
        cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);

        const Rect& b = shape.GetBounds(true);
        EXPECT_NEAR(b.xmin, x0, 3) << c.widthPx;
        EXPECT_NEAR(b.xmax, x1, 3) << c.widthPx;
        EXPECT_NEAR(b.ymin, y0, 3) << c.widthPx;
        EXPECT_NEAR(b.ymax, y1, 3) << c.widthPx;
        Rect path;
        path.SetEmpty();
        for (auto [x, y] : c.points) {
            Rect p{x, x, y, y};
            Rect::Union(path, p, &path);
        }
        const Rect& pb = shape.GetBounds(false);
        EXPECT_TRUE(pb.xmin == path.xmin && pb.xmax == path.xmax && pb.ymin == path.ymin && pb.ymax == path.ymax);

        // A duplicate is measured as exactly as the original.
        DrawnShape* copy = shape.Duplicate(nullptr);
        ASSERT_NE(copy, nullptr);
        const Rect& cb = copy->GetBounds(true);
        EXPECT_NEAR(cb.xmin, x0, 3) << "copy " << c.widthPx;
        EXPECT_NEAR(cb.xmax, x1, 3) << "copy " << c.widthPx;
        EXPECT_NEAR(cb.ymin, y0, 3) << "copy " << c.widthPx;
        EXPECT_NEAR(cb.ymax, y1, 3) << "copy " << c.widthPx;
        copy->~DrawnShape();
        FreeMemory(copy);
    }
}

RenderState StateAtScale(int scale) {
    RenderState state;
    state.matrix.a.fixed = state.matrix.d.fixed = 65536 * scale / 20;
    return state;
}

// Draws a shape's replay at scale 4 and returns the alpha of every pixel.
std::vector<uint8_t> Replay(DrawnShape& shape, int width, int height, RasterEdge** edgesOut = nullptr) {
    PaintScene scene(width, height, 4);
    RasterEdge* edges = nullptr;
    FillRecord* fills = nullptr;
    shape.BuildInto(StateAtScale(4), false, &scene.renderer, &edges, &fills, false);
    scene.renderer.AddShape(edges, fills, nullptr, nullptr);
    scene.renderer.Flush();
    std::vector<uint8_t> alpha;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) alpha.push_back(uint8_t(scene.Pixel(x, y) >> 24));
    if (edgesOut) *edgesOut = edges;
    else FreeEdgeList(&edges);
    FreeFillList(&fills);
    return alpha;
}

// A triangle left open is closed back to its start: the placeholder before the end becomes a
// line, the picture is Cairo's closed triangle, and a second replay gives the same edges.
TEST(DrawnShapeTest, AnOpenTriangleIsClosedAndRebuildsAlike) {
    DrawnShape shape(nullptr);
    shape.MoveTo(100, 100);
    shape.BeginFill(0x3366cc, 100, false);
    shape.LineTo(700, 130);
    shape.LineTo(520, 580);
    shape.EndFill();
    RasterEdge* first = nullptr;
    const std::vector<uint8_t> ours = Replay(shape, 40, 32, &first);
    EXPECT_EQ(shape.commands[shape.count - 2].code, DrawCommand::kLineTo);
    EXPECT_EQ(shape.commands[shape.count - 2].a[0], 100);
    EXPECT_EQ(shape.commands[shape.count - 2].a[2], 0);
    const auto contour = testing::Polygon({{100 * 0.2, 100 * 0.2}, {700 * 0.2, 130 * 0.2}, {520 * 0.2, 580 * 0.2}});
    const std::vector<uint8_t> cairo = testing::CairoCoverage({contour}, 4, 40, 32, CAIRO_FILL_RULE_WINDING);
    double total = 0;
    for (size_t i = 0; i < ours.size(); ++i) total += std::abs(int(ours[i]) - int(cairo[i]));
    EXPECT_LT(total / double(ours.size()), 2.0);
    int inside = 0;
    for (uint8_t a : ours) inside += a == 255;
    EXPECT_GT(inside, 100);

    RasterEdge* second = nullptr;
    Replay(shape, 40, 32, &second);
    int n = 0;
    for (RasterEdge *a = first, *b = second; a || b; a = a->next, b = b->next, ++n) {
        ASSERT_TRUE(a && b) << "edge counts differ at " << n;
        EXPECT_TRUE(a->x0 == b->x0 && a->y0 == b->y0 && a->cx == b->cx && a->cy == b->cy && a->x1 == b->x1 &&
                    a->y1 == b->y1 && a->direction == b->direction)
            << n;
    }
    EXPECT_GT(n, 2);
    FreeEdgeList(&first);
    FreeEdgeList(&second);
}

// Starting a new fill closes the open path of the last one; a path that ends at its start needs
// no closing line; the closing line of a stroked path is stroked too.
TEST(DrawnShapeTest, NewFillsCloseAndClosingLinesAreStroked) {
    DrawnShape open(nullptr), closed(nullptr);
    for (DrawnShape* s : {&open, &closed}) {
        s->BeginFill(0xff0000, 100, false);
        s->MoveTo(100, 100);
        s->LineTo(600, 100);
        s->LineTo(600, 500);
        if (s == &closed) s->LineTo(100, 100);
        s->BeginFill(0x00ff00, 100, false);
        s->MoveTo(700, 100);
        s->LineTo(760, 100);
        s->LineTo(760, 160);
        s->LineTo(700, 160);
    }
    EXPECT_EQ(Replay(open, 40, 32), Replay(closed, 40, 32));

    DrawnShape stroked(nullptr);
    stroked.LineStyle(2, 0x000000, 100, false, 0, 0);
    stroked.BeginFill(0xffffff, 0, false);
    stroked.MoveTo(100, 100);
    stroked.LineTo(600, 100);
    stroked.LineTo(600, 500);
    stroked.EndFill();
    const std::vector<uint8_t> lines = Replay(stroked, 40, 32);
    // The closing diagonal from (600, 500) back to (100, 100) is drawn: its midpoint (350, 300)
    // twips, pixel (17.5, 15), is covered, while the transparent fill adds nothing inside.
    EXPECT_GT(lines[15 * 40 + 17], 100) << "midpoint of the diagonal";
    EXPECT_EQ(lines[10 * 40 + 25], 0) << "inside the triangle";
}

// A fill that opens after lines of no fill (a stroked curve, a plain line) outlines only what is drawn
// after it, from the pen where it opened: those lines are not closed back to their own start under the new
// fill, which made a lone edge fill out to the stage's edge (a dark wedge right of the curve's chord).
TEST(DrawnShapeTest, AFillOpenedAfterLinesOfNoFillOutlinesOnlyItsOwn) {
    // A stroked curve, then lineStyle() and a new fill: the same picture as with the stroke ended by a move
    // to where it stopped, and nothing right of the curve.
    DrawnShape afterCurve(nullptr), moved(nullptr);
    for (DrawnShape* s : {&afterCurve, &moved}) {
        s->LineStyle(1, 0x0000ff, 100, false, 0, 0);
        s->MoveTo(100, 60);
        s->CurveTo(500, 60, 500, 300);
        if (s == &moved) s->MoveTo(500, 300);
        s->LineStyle(0, 0, 0, true, 0, 0);
        s->BeginFill(0x00ff00, 100, false);
        s->MoveTo(100, 400);
        s->LineTo(300, 400);
        s->LineTo(300, 600);
        s->LineTo(100, 600);
        s->EndFill();
    }
    const std::vector<uint8_t> curve = Replay(afterCurve, 40, 32);
    EXPECT_EQ(curve, Replay(moved, 40, 32));
    for (int x = 26; x < 40; ++x) EXPECT_EQ(curve[size_t(8) * 40 + x], 0) << "right of the chord, x " << x;
    EXPECT_EQ(curve[size_t(25) * 40 + 10], 255) << "inside the box";

    // A line of no fill, then a fill drawn on from its end: the fill is the triangle from where it opened,
    // as Cairo fills it.
    DrawnShape afterLine(nullptr);
    afterLine.MoveTo(100, 100);
    afterLine.LineTo(700, 100);
    afterLine.BeginFill(0x3366cc, 100, false);
    afterLine.LineTo(700, 580);
    afterLine.LineTo(100, 580);
    afterLine.EndFill();
    const std::vector<uint8_t> ours = Replay(afterLine, 40, 32);
    const auto contour = testing::Polygon({{700 * 0.2, 100 * 0.2}, {700 * 0.2, 580 * 0.2}, {100 * 0.2, 580 * 0.2}});
    const std::vector<uint8_t> cairo = testing::CairoCoverage({contour}, 4, 40, 32, CAIRO_FILL_RULE_WINDING);
    double total = 0;
    for (size_t i = 0; i < ours.size(); ++i) total += std::abs(int(ours[i]) - int(cairo[i]));
    EXPECT_LT(total / double(ours.size()), 2.0);
    EXPECT_EQ(ours[size_t(8) * 40 + 8], 0) << "above the triangle's diagonal";
}

// A grid owner scaled by (2, 1.5) and moved by (200, 100) twips, drawn at 0.2 sub-pixels per
// twip (pixels of 20 twips at scale 4). Its content spans (100, 100)-(1900, 900); the grid is
// (400, 200)-(1600, 800), so the margins are 300 across and 100 down, and the destination edges
// in the parent are x 400, 700, 3700, 4000 and y 250, 350, 1350, 1450.
struct GridFixture {
    ScalingGridTransform grid;
    RenderState state;
    static constexpr int kW = 205, kH = 75;
    GridFixture() {
        TransformMatrix owner, outer;
        owner.a.fixed = 2 * 65536, owner.d.fixed = 3 * 32768, owner.tx = 200, owner.ty = 100;
        outer.a.fixed = outer.d.fixed = 65536 * 4 / 20;
        TransformMatrix first = owner, second = outer;
        TransformMatrix::Concat(&first, &second, &state.matrix);
        grid.Init(nullptr, outer);
        grid.inner = Rect{400, 1600, 200, 800};
        const int32_t sx[4] = {100, 400, 1600, 1900}, sy[4] = {100, 200, 800, 900};
        const int32_t dx[4] = {400, 700, 3700, 4000}, dy[4] = {250, 350, 1350, 1450};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                TransformMatrix::SetRectToRect(Rect{sx[c], sx[c + 1], sy[r], sy[r + 1]},
                                               Rect{dx[c], dx[c + 1], dy[r], dy[r + 1]}, &grid.regions[3 * r + c], nullptr);
    }
    // Draws the shape under the grid; the scene keeps the picture.
    void Draw(DrawnShape& shape, PaintScene& scene) {
        RasterEdge* edges = nullptr;
        FillRecord* fills = nullptr;
        shape.BuildInto(state, false, &scene.renderer, &edges, &fills, false, &grid);
        scene.renderer.AddShape(edges, fills, nullptr, nullptr);
        scene.renderer.Flush();
        FreeEdgeList(&edges);
        FreeFillList(&fills);
    }
};

// Under a scaling grid the corner pieces keep their size in the parent and the centre piece
// stretches between the margins (Cairo fills the rectangles worked out by hand); a stroke keeps
// the width the outer matrix gives it, however the regions stretch.
TEST(DrawnShapeTest, UnderAScalingGridCornersKeepTheirSize) {
    GridFixture f;
    DrawnShape shape(nullptr);
    shape.BeginFill(0x000000, 100, false);
    const int32_t squares[3][4] = {{150, 120, 350, 180}, {900, 400, 1100, 600}, {1700, 820, 1850, 880}};
    for (const auto& q : squares) {
        shape.MoveTo(q[0], q[1]);
        shape.LineTo(q[2], q[1]);
        shape.LineTo(q[2], q[3]);
        shape.LineTo(q[0], q[3]);
    }
    shape.EndFill();
    shape.LineStyle(2, 0x000000, 100, false, 0x40 | 0x100, 0);  // no caps at either end
    shape.MoveTo(500, 700);
    shape.LineTo(1500, 700);
    PaintScene scene(GridFixture::kW, GridFixture::kH, 4);
    f.Draw(shape, scene);

    // Parent twips of each piece, then sub-pixels (x 0.2).
    const double pieces[3][4] = {{450, 270, 650, 330}, {1950, 350 + 200 * 5.0 / 3, 2450, 350 + 400 * 5.0 / 3}, {3800, 1370, 3950, 1430}};
    std::vector<testing::Contour> contours;
    for (const auto& p : pieces)
        contours.push_back(testing::Polygon({{p[0] * 0.2, p[1] * 0.2}, {p[2] * 0.2, p[1] * 0.2}, {p[2] * 0.2, p[3] * 0.2}, {p[0] * 0.2, p[3] * 0.2}}));
    // The line: x 500 -> 700 + 100 x 2.5, 1500 -> 700 + 1100 x 2.5; y 700 -> 350 + 500 x 5/3; 40 twips wide.
    const double lineY = (350 + 500 * 5.0 / 3) * 0.2, x0 = (700 + 100 * 2.5) * 0.2, x1 = (700 + 1100 * 2.5) * 0.2;
    contours.push_back(testing::Polygon({{x0, lineY - 4}, {x1, lineY - 4}, {x1, lineY + 4}, {x0, lineY + 4}}));
    const std::vector<uint8_t> cairo =
        testing::CairoCoverage(contours, 4, GridFixture::kW, GridFixture::kH, CAIRO_FILL_RULE_WINDING);
    double total = 0;
    int full = 0, worst = 0;
    for (int y = 0; y < GridFixture::kH; ++y)
        for (int x = 0; x < GridFixture::kW; ++x) {
            const int ours = int(scene.Pixel(x, y) >> 24), want = cairo[size_t(y) * GridFixture::kW + x];
            total += std::abs(ours - want);
            worst = std::max(worst, std::abs(ours - want));
            full += ours == 255;
        }
    // Mapped points are whole twips and then whole sub-pixels: an edge may sit up to one
    // sub-pixel row (64) off Cairo's, plus Cairo's half-row alignment; a piece off by a pixel
    // shows 255.
    EXPECT_LT(total / (GridFixture::kW * GridFixture::kH), 2.0);
    EXPECT_LE(worst, 96);
    EXPECT_GT(full, 500);
}

// Gradients and bitmaps of a shape under a grid follow the sliced shape: carried from the
// bounds their paint covers without the grid onto the bounds it covers with it.
TEST(DrawnShapeTest, PaintsFollowTheShapeUnderAScalingGrid) {
    GridFixture f;
    auto* bitmap = new BitmapData(nullptr, 2, 2, true, 0);
    ASSERT_TRUE(bitmap->IsValid());
    const uint32_t colors[4] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
    for (int y = 0; y < 2; ++y) std::memcpy(bitmap->surface->Row(y), colors + 2 * y, 8);
    auto square = [](DrawnShape& s) {
        s.MoveTo(900, 400);
        s.LineTo(1100, 400);
        s.LineTo(1100, 600);
        s.LineTo(900, 600);
        s.EndFill();
    };
    // The square lands on pixels (97.5, 34.2)-(122.5, 50.8).
    {
        DrawnShape shape(nullptr);
        auto* link = new (AllocateMemory(sizeof(BitmapDataLink))) BitmapDataLink(bitmap, nullptr);
        TransformMatrix m;  // one bitmap pixel on 100 twips from the square's corner
        m.a.fixed = m.d.fixed = 100 * 65536, m.tx = 900, m.ty = 400;
        shape.BeginBitmapFill(link, &m, true, false);
        square(shape);
        PaintScene scene(GridFixture::kW, GridFixture::kH, 4);
        f.Draw(shape, scene);
        EXPECT_EQ(scene.Pixel(100, 37), colors[0]);
        EXPECT_EQ(scene.Pixel(120, 37), colors[1]);
        EXPECT_EQ(scene.Pixel(100, 48), colors[2]);
        EXPECT_EQ(scene.Pixel(120, 48), colors[3]);
        EXPECT_EQ(scene.Pixel(90, 42), 0u);
    }
    {
        DrawnShape shape(nullptr);
        const uint32_t stops[2] = {0xff0000, 0x0000ff};
        double alphas[2] = {100, 100};
        const int32_t ratios[2] = {0, 255};
        TransformMatrix m;  // the gradient square's 32768 twips on the square's 200
        m.a.fixed = m.d.fixed = 400, m.tx = 1000, m.ty = 500;
        ASSERT_TRUE(shape.BeginGradientFill(true, 2, stops, alphas, ratios, m, false, 0, false));
        square(shape);
        PaintScene scene(GridFixture::kW, GridFixture::kH, 4);
        f.Draw(shape, scene);
        // Red falls from 255 to 0 across the sliced square, 97.5 to 122.5, at pixel centres.
        for (int x : {99, 102, 110, 118, 121}) {
            const uint32_t p = scene.Pixel(x, 42);
            const double t = (x + 0.5 - 97.5) / 25;
            EXPECT_NEAR(double((p >> 16) & 0xff), 255 * (1 - t), 7) << x;
            EXPECT_NEAR(double(p & 0xff), 255 * t, 7) << x;
        }
    }
    bitmap->Release();
}

}  // namespace
}  // namespace tvx
