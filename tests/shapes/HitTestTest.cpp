// Which instance is at a stage point and which takes the mouse there, checked against the pixels the
// rasterizer draws for the same frame.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstring>
#include <random>
#include <vector>

#include "ShapeScene.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "render/RenderState.h"

namespace tvx {
namespace {

using builder::FillStyleDesc;
using builder::MatrixDesc;
using builder::Rgba;
using builder::ShapeDesc;
using testing::BoundsOf;
using testing::Geometry;
using testing::Records;
using testing::Rectangle;
using testing::Seg;
using testing::ShapeContour;

constexpr int kWidth = 120, kHeight = 90;
constexpr Rgba kBlue{0, 0, 255, 255}, kRed{255, 0, 0, 255};
constexpr uint32_t kPress = 0x400;

// A rectangle whose lower side bulges out in a curve, and a triangle: curved and slanted edges.
Geometry Bulge() {
    return {{0, 0, {{false, 0, 0, 1200, 0}, {false, 0, 0, 1200, 800}, {true, 600, 1500, 0, 800}, {false, 0, 0, 0, 0}}}};
}
Geometry Triangle() {
    return {{0, 0, {{false, 0, 0, 900, 300}, {false, 0, 0, 200, 1000}, {false, 0, 0, 0, 0}}}};
}

void AddSolid(builder::MovieBuilder& movie, uint16_t id, const Geometry& g, Rgba color) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(color)};
    s.records = Records(g);
    movie.AddTag(32, builder::ShapeBody(32, id, BoundsOf(g), s));
}

struct Player {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0};

    explicit Player(const std::vector<uint8_t>& bytes, int scale = 1) {
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
        EXPECT_TRUE(RenderMovieFrame(&player, -1, &target, scale));
    }
    DisplayRoot* Display() { return player.display; }
    DisplayObject* At(int32_t depth, DisplayObject* parent = nullptr) const {
        for (DisplayObject* c = (parent ? parent : player.rootLevel->owner)->firstChild; c; c = c->nextSibling)
            if (c->depth == depth) return c;
        return nullptr;
    }
    uint32_t Pixel(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, target.bits + y * target.rowStride + 4 * x, 4);
        return v;
    }
};

// Two overlapping shapes, the triangle above the bulge; at scale 1 every pixel is either drawn by a shape
// or not, so the instance found at each pixel must be the one whose colour the pixel shows.
TEST(HitTest, TheInstanceAtEachPixelIsTheOneDrawnThere) {
    builder::MovieBuilder movie;
    movie.SetStageSize(kWidth, kHeight);
    AddSolid(movie, 1, Bulge(), kBlue);
    AddSolid(movie, 2, Triangle(), kRed);
    builder::AddPlace(movie, {.depth = 1, .character = 1, .matrix = MatrixDesc::Translate(200, 100)});
    builder::AddPlace(movie, {.depth = 2, .character = 2, .matrix = MatrixDesc::Translate(900, 500)});
    movie.ShowFrame();
    Player p(movie.Build());
    DisplayObject* bulge = p.At(1);
    DisplayObject* triangle = p.At(2);
    ASSERT_NE(bulge, nullptr);
    ASSERT_NE(triangle, nullptr);
    int blue = 0, red = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t v = p.Pixel(x, y) & 0xffffff;
            DisplayObject* expected = v == 0x0000ff ? bulge : v == 0xff0000 ? triangle : nullptr;
            ASSERT_TRUE(expected || v == 0xffffff) << "a pixel between colours at " << x << "," << y;
            blue += expected == bulge;
            red += expected == triangle;
            ASSERT_EQ(p.Display()->FindInstanceAt(Point{x, y}), expected) << x << "," << y;
        }
    }
    EXPECT_GT(blue, 1000);
    EXPECT_GT(red, 500);
}

// A clip layer at depth 1 clips depth 2: outside the layer's shape nothing below it is hit, inside it the
// clipped shape is; the layer itself is not a button and takes nothing.
TEST(HitTest, ClipLayersFilterTheSiblingsTheyClip) {
    builder::MovieBuilder movie;
    movie.SetStageSize(kWidth, kHeight);
    AddSolid(movie, 1, Rectangle(0, 0, 600, 1800), kBlue);
    AddSolid(movie, 2, Rectangle(0, 0, 2400, 600), kRed);
    builder::AddPlace(movie, {.depth = 1, .character = 1, .clipDepth = 2});
    builder::AddPlace(movie, {.depth = 2, .character = 2});
    builder::AddPlace(movie, {.depth = 3, .character = 2, .matrix = MatrixDesc::Translate(0, 1200)});
    movie.ShowFrame();
    Player p(movie.Build());
    DisplayRoot* d = p.Display();
    EXPECT_EQ(d->FindInstanceAt(Point{10, 10}), p.At(2)) << "inside the clip layer";
    EXPECT_EQ(d->FindInstanceAt(Point{80, 10}), nullptr) << "outside it, the clipped shape is hidden";
    EXPECT_EQ(d->FindInstanceAt(Point{10, 40}), nullptr) << "inside the layer but outside the clipped shape";
    EXPECT_EQ(d->FindInstanceAt(Point{80, 70}), p.At(3)) << "depth 3 lies beyond the clip depth";
}

// A mask hides hits outside its shape, as it hides the drawing; the mask itself takes nothing.
TEST(HitTest, AMaskHidesHitsOutsideItsShape) {
    builder::MovieBuilder movie;
    movie.SetStageSize(kWidth, kHeight);
    AddSolid(movie, 1, Rectangle(0, 0, 2000, 1400), kBlue);
    AddSolid(movie, 2, Bulge(), kRed);
    builder::AddPlace(movie, {.depth = 1, .character = 1, .matrix = MatrixDesc::Translate(100, 100)});
    builder::AddPlace(movie, {.depth = 2, .character = 2, .matrix = MatrixDesc::Translate(300, 200)});
    movie.ShowFrame();
    Player p(movie.Build());
    DisplayObject* masked = p.At(1);
    DisplayObject* mask = p.At(2);
    masked->SetMask(mask);
    mask->SetMask(masked);
    mask->flags |= DisplayObject::kMaskOwner;
    masked->Invalidate();
    mask->Invalidate();
    p.Display()->InvalidateStage();
    p.Display()->DrawInvalidRects();
    int inside = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t v = p.Pixel(x, y) & 0xffffff;
            ASSERT_TRUE(v == 0x0000ff || v == 0xffffff) << "the mask is not drawn: " << x << "," << y;
            inside += v == 0x0000ff;
            ASSERT_EQ(p.Display()->FindInstanceAt(Point{x, y}), v == 0x0000ff ? masked : nullptr) << x << "," << y;
        }
    }
    EXPECT_GT(inside, 1000);
    EXPECT_LT(inside, 100 * 70 - 1000) << "the mask leaves part of the rectangle out";
}

// A selectable text field takes the mouse over its whole rectangle (edges included), where nothing is
// drawn too; one that cannot be selected takes none.
TEST(HitTest, SelectableTextFieldsTakeTheMouseOverTheirRectangle) {
    for (uint16_t flags : {uint16_t(0), uint16_t(0x1000)}) {
        builder::MovieBuilder movie;
        movie.SetStageSize(kWidth, kHeight);
        movie.AddTag(kTagEditText, builder::TagWriter().U16(3).Rect(builder::RectDesc{0, 800, 0, 400}).U16(flags));
        builder::AddPlace(movie, {.depth = 1, .character = 3, .matrix = MatrixDesc::Translate(200, 100)});
        movie.ShowFrame();
        Player p(movie.Build());
        DisplayObject* field = p.At(1);
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->props->textField, nullptr);
        DisplayObject* expected = flags == 0 ? field : nullptr;
        DisplayRoot* d = p.Display();
        // The rectangle lies on pixels 10..50 x 5..25.
        EXPECT_EQ(d->FindMouseTargetAt(Point{10, 5}, false), expected);
        EXPECT_EQ(d->FindMouseTargetAt(Point{50, 25}, false), expected);
        EXPECT_EQ(d->FindMouseTargetAt(Point{51, 25}, false), nullptr);
        EXPECT_EQ(d->FindMouseTargetAt(Point{30, 4}, false), nullptr);
    }
}

// In the any-clip mode a sprite answers for its content, except where a text field inside it takes the
// mouse itself.
TEST(HitTest, InAnyClipModeATextFieldInsideASpriteWins) {
    builder::MovieBuilder movie;
    movie.SetStageSize(kWidth, kHeight);
    AddSolid(movie, 1, Rectangle(0, 0, 800, 800), kBlue);
    movie.AddTag(kTagEditText, builder::TagWriter().U16(3).Rect(builder::RectDesc{0, 400, 0, 400}).U16(0));
    builder::MovieBuilder inner;
    builder::AddPlace(inner, {.depth = 1, .character = 1});
    builder::AddPlace(inner, {.depth = 2, .character = 3, .matrix = MatrixDesc::Translate(1000, 0)});
    inner.ShowFrame();
    builder::AddSprite(movie, 5, inner);
    builder::AddPlace(movie, {.depth = 1, .character = 5});
    movie.ShowFrame();
    Player p(movie.Build());
    DisplayObject* sprite = p.At(1);
    ASSERT_NE(sprite, nullptr);
    DisplayObject* field = p.At(2, sprite);
    ASSERT_NE(field, nullptr);
    DisplayRoot* d = p.Display();
    EXPECT_EQ(d->FindMouseTargetAt(Point{20, 20}, true), sprite);
    EXPECT_EQ(d->FindMouseTargetAt(Point{55, 10}, true), field);
    EXPECT_EQ(d->FindMouseTargetAt(Point{55, 10}, false), field);
    EXPECT_EQ(d->FindMouseTargetAt(Point{20, 20}, false), nullptr);
    EXPECT_EQ(d->FindMouseTargetAt(Point{45, 10}, true), nullptr) << "between the two";
}

// A sprite with a press handler takes the mouse over its content, never its children; a plain sprite only
// in the any-clip mode; an invisible one never; points outside the stage find nothing.
TEST(HitTest, MouseTargetsAreButtonLikeClipsAndInAnyClipModeSprites) {
    builder::MovieBuilder movie;
    movie.SetStageSize(kWidth, kHeight);
    AddSolid(movie, 1, Rectangle(0, 0, 800, 800), kBlue);
    builder::MovieBuilder inner;
    builder::AddPlace(inner, {.depth = 1, .character = 1});
    inner.ShowFrame();
    builder::AddSprite(movie, 5, inner);
    builder::AddPlace(movie, {.depth = 1, .character = 5, .name = "button",
                              .clipActions = builder::ClipActionsBytes(6, {{.events = kPress, .actions = {0}}})});
    builder::AddPlace(movie, {.depth = 2, .character = 5, .matrix = MatrixDesc::Translate(1200, 0), .name = "plain"});
    movie.ShowFrame();
    Player p(movie.Build(), 4);
    DisplayRoot* d = p.Display();
    DisplayObject* button = p.At(1);
    DisplayObject* plain = p.At(2);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(button->ActsAsButton());
    EXPECT_FALSE(plain->ActsAsButton());
    EXPECT_EQ(d->FindMouseTargetAt(Point{20, 20}, false), button);
    EXPECT_EQ(d->FindMouseTargetAt(Point{39, 39}, false), button);
    EXPECT_EQ(d->FindMouseTargetAt(Point{41, 20}, false), nullptr);
    EXPECT_EQ(d->FindMouseTargetAt(Point{80, 20}, false), nullptr) << "a plain sprite takes no mouse";
    EXPECT_EQ(d->FindMouseTargetAt(Point{80, 20}, true), plain) << "unless any clip will do";
    EXPECT_EQ(d->FindMouseTargetAt(Point{20, 20}, true), button);
    // The shape inside is what the point hits; the walk that ignores buttons finds it.
    EXPECT_EQ(d->FindInstanceAt(Point{20, 20}), p.At(1, button));
    EXPECT_EQ(d->FindMouseTargetAt(Point{-1, 20}, true), nullptr);
    EXPECT_EQ(d->FindMouseTargetAt(Point{20, 100000}, true), nullptr);
    button->flags &= ~DisplayObject::kVisible;
    EXPECT_EQ(d->FindMouseTargetAt(Point{20, 20}, false), nullptr) << "invisible clips never answer";
}


// Random contours of lines and curves that cross themselves, against Cairo's in-fill test: the shape's
// own test (one fill, toggled: even-odd) and the winding sum a mask uses, at every pixel not within a
// third of a pixel of an edge.
TEST(HitTest, RandomShapesAgreeWithCairoUnderBothFillRules) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coordinate(100, 2300), curve(0, 2);
    int compared = 0;
    for (int trial = 0; trial < 12; ++trial) {
        ShapeContour c{double(coordinate(rng)), double(coordinate(rng) * 3 / 4), {}};
        for (int i = 0; i < 7; ++i) {
            const double x = coordinate(rng), y = coordinate(rng) * 3 / 4;
            if (curve(rng) == 0) c.segs.push_back({true, double(coordinate(rng)), double(coordinate(rng) * 3 / 4), x, y});
            else c.segs.push_back({false, 0, 0, x, y});
        }
        c.segs.push_back({false, 0, 0, c.x, c.y});
        const Geometry g = {c};
        builder::MovieBuilder movie;
        movie.SetStageSize(kWidth, kHeight);
        AddSolid(movie, 1, g, kBlue);
        builder::AddPlace(movie, {.depth = 1, .character = 1});
        movie.ShowFrame();
        Player p(movie.Build(), 4);
        DisplayObject* shape = p.At(1);
        ASSERT_NE(shape, nullptr);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* cr = cairo_create(surface);
        const cairo_matrix_t stage = testing::CairoStage(4);
        testing::CairoShapePath(cr, g, stage, {});
        RenderState state;
        p.Display()->GetStageState(&state);
        for (cairo_fill_rule_t rule : {CAIRO_FILL_RULE_EVEN_ODD, CAIRO_FILL_RULE_WINDING}) {
            cairo_set_fill_rule(cr, rule);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // A pixel's point is its first sub-pixel (a quarter pixel), sampled at the top of its
                    // row and the centre of its column; Cairo's path was moved down half a sub-pixel row,
                    // so the sub-pixel's centre compares. Device coordinates are whole sub-pixels.
                    const double cx = x + 0.125, cy = y + 0.125;
                    const bool inside = cairo_in_fill(cr, cx, cy);
                    // Clear of every edge: the same answer all round a circle of a third of a pixel.
                    bool clear = true;
                    for (int k = 0; k < 16 && clear; ++k) {
                        const double a = k * M_PI / 8;
                        clear = bool(cairo_in_fill(cr, cx + std::cos(a) / 3, cy + std::sin(a) / 3)) == inside;
                    }
                    if (!clear) continue;
                    ++compared;
                    if (rule == CAIRO_FILL_RULE_EVEN_ODD) {
                        ASSERT_EQ(p.Display()->FindInstanceAt(Point{x, y}) == shape, inside)
                            << "even-odd, trial " << trial << " at " << x << "," << y;
                    } else {
                        RenderState parent;
                        parent.matrix = state.matrix;
                        parent.colorTransform.SetIdentity();
                        ASSERT_EQ(shape->HitTestShapeTree(parent, Point{4 * x, 4 * y}, true, nullptr) == shape, inside)
                            << "winding, trial " << trial << " at " << x << "," << y;
                    }
                }
            }
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    EXPECT_GT(compared, 12 * kWidth * kHeight);
}

}  // namespace
}  // namespace tvx
