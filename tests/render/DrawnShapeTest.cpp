// Drawn shapes: the recorder's growth, clamps, placeholders and bounds, and the replay into edges
// and fills (closing open paths, rebuilding alike, strokes) against Cairo drawing the same path.
#include "render/DrawnShape.h"

#include <gtest/gtest.h>

#include "CairoReference.h"
#include "PaintScene.h"
#include "render/RenderState.h"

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

}  // namespace
}  // namespace tvx
