// Movies of solid shapes rendered headless, each frame compared with Cairo drawing the same
// geometry under the same transforms.
#include <cairo.h>
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cmath>
#include <cstring>
#include <functional>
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
#include "render/ColorTransformRecord.h"

namespace tvx {
namespace {

using builder::FillStyleDesc;
using builder::MatrixDesc;
using builder::MorphDesc;
using builder::PlaceDesc;
using builder::Rgba;
using builder::ShapeRecord;
using builder::ShapeDesc;
using testing::Affine;
using Oracle = testing::CairoOracle;
using testing::BoundsOf;
using testing::CairoShapePath;
using testing::CairoStage;
using testing::Circle;
using testing::Geometry;
using testing::Records;
using testing::Rectangle;
using testing::Seg;

// ---- geometry shared by the movie and the oracle ----

// A rectangle whose lower side bulges out in a quadratic curve.
Geometry Bulge() {
    // The curve leaves (1200, 800) and ends at (0, 800) with its control point at (600, 1500), so
    // its lowest point is (800 + 2 * 1500 + 800) / 4 = 1150, not 1500.
    return {{0, 0, {{false, 0, 0, 1200, 0}, {false, 0, 0, 1200, 800}, {true, 600, 1500, 0, 800}, {false, 0, 0, 0, 0}}}};
}

Geometry Triangle() {
    return {{0, 0, {{false, 0, 0, 900, 300}, {false, 0, 0, 200, 1000}, {false, 0, 0, 0, 0}}}};
}

// Interpolates point by point, pairing contours and segments by index, so b must have at least as
// many of each as a. Whether a segment is a curve comes from a. A t of 0 gives a and a t of 1
// gives b.
Geometry Mix(const Geometry& a, const Geometry& b, double t) {
    Geometry out = a;
    for (size_t i = 0; i < a.size(); ++i) {
        out[i].x += (b[i].x - a[i].x) * t;
        out[i].y += (b[i].y - a[i].y) * t;
        for (size_t j = 0; j < a[i].segs.size(); ++j) {
            Seg& s = out[i].segs[j];
            const Seg& e = b[i].segs[j];
            s.cx += (e.cx - s.cx) * t, s.cy += (e.cy - s.cy) * t;
            s.x += (e.x - s.x) * t, s.y += (e.y - s.y) * t;
        }
    }
    return out;
}

// Multipliers are in 256ths, and the add comes after the shift, before the clamp: red 220 with
// multiplier 128 is 220 * 128 >> 8 = 110 before its add. The result is opaque whatever the input's
// alpha.
Rgba Transformed(Rgba c, const builder::ColorTransformDesc& x) {
    auto ch = [](int v, int m, int a) { return uint8_t(std::clamp(((v * m) >> 8) + a, 0, 255)); };
    return {ch(c.r, x.redMul, x.redAdd), ch(c.g, x.greenMul, x.greenAdd), ch(c.b, x.blueMul, x.blueAdd), 255};
}

// ---- the movie ----

constexpr int kWidth = 240, kHeight = 180;

const Rgba kRed{220, 30, 30}, kBlue{30, 60, 200}, kGreen{20, 160, 60}, kGrey{90, 90, 90};
// Red and green fall while blue rises, so the morph's colour rounding is tried on negative and
// positive differences.
const Rgba kMorphStart{250, 200, 0}, kMorphEnd{0, 120, 250};

// Build() writes these members into a movie and Draw() gives the same ones to Cairo, so a changed
// shape or transform reaches both sides. What is placed and in which order is spelled out in each
// method, and the two must be kept in step. Coordinates are twips, 20 to a pixel, which makes the
// stage 4800 by 3600.
struct Scene {
    Geometry bulge = Bulge(), triangle = Triangle(), circle = Circle(700), clipShape = Circle(900);
    Geometry morphStart = Rectangle(0, 0, 600, 600), morphEnd = Rectangle(-300, -200, 1200, 900);
    builder::ColorTransformDesc tint;
    // The move between the first two frames is 200 by 100 twips, that is 10 by 5 pixels.
    Affine a1 = Affine::Place(0, 1, 200, 200), a1Moved = Affine::Place(0, 1, 400, 300);
    Affine sprite = Affine::Place(30, 1.2, 2600, 300), inSpriteB = Affine::Place(15, 1, 300, 0),
           inSpriteA = Affine::Place(0, 0.5, 0, 900);
    Affine morph = Affine::Place(0, 1, 3400, 2200);
    Affine clip = Affine::Place(0, 1, 600, 1700);
    Affine clipped1 = Affine::Place(0, 1.5, 300, 1500), clipped2 = Affine::Place(-20, 1, 1300, 2600);
    Affine masked = Affine::Place(0, 2, 2000, 2200), mask = Affine::Place(0, 0.8, 2300, 2300);

    Scene() {
        // Transformed() reads the factors without looking at these flags, so both must be set for
        // the movie to carry the transform the oracle applies.
        tint.hasMultiply = tint.hasAdd = true;
        tint.redMul = 128;
        tint.greenAdd = 100;
    }

    // Characters are defined before the placements that name them. Three frames follow: the full
    // scene, then a moved shape with the morph halfway, then the morph almost at its end.
    std::vector<uint8_t> Build() const {
        builder::MovieBuilder movie;
        movie.SetStageSize(kWidth, kHeight);
        // The code goes both to the tag and to the body builder; the two must agree. Each call
        // below uses a different code, so several forms of shape definition are exercised.
        auto shape = [&](int code, uint16_t id, const Geometry& g, Rgba color) {
            ShapeDesc s;
            s.styles.fills = {FillStyleDesc::Solid(color)};
            s.records = Records(g);
            movie.AddTag(code, builder::ShapeBody(code, id, BoundsOf(g), s, BoundsOf(g)));
        };
        shape(32, 1, bulge, kRed);
        shape(22, 2, triangle, kBlue);
        shape(83, 3, circle, kGreen);
        shape(67, 5, clipShape, kGrey);

        MorphDesc m;
        m.styles.fills = {FillStyleDesc::Morph(kMorphStart, kMorphEnd)};
        m.startRecords = Records(morphStart);
        m.endRecords = Records(morphEnd);
        // The end records of a morph supply edges, while the start records choose the fill, so the
        // fill selection in the first end record is dropped.
        m.endRecords[0].fill0.reset();
        movie.AddTag(46, builder::MorphBody(46, 4, BoundsOf(morphStart), BoundsOf(morphEnd), m));

        // A sprite has its own depth list, so depths 1 and 2 here do not clash with those of the
        // main timeline. With its single frame, its content stays the same through all three
        // frames.
        builder::MovieBuilder spriteTags;
        builder::AddPlace(spriteTags, PlaceDesc{.depth = 1, .character = 2, .matrix = inSpriteB.Record()});
        builder::AddPlace(spriteTags, PlaceDesc{.depth = 2, .character = 1, .matrix = inSpriteA.Record()});
        spriteTags.ShowFrame();
        builder::AddSprite(movie, 10, spriteTags);

        builder::AddPlace(movie, PlaceDesc{.depth = 1, .character = 1, .matrix = a1.Record(), .colorTransform = tint});
        builder::AddPlace(movie, PlaceDesc{.depth = 2, .character = 10, .matrix = sprite.Record()});
        builder::AddPlace(movie, PlaceDesc{.depth = 3, .character = 4, .matrix = morph.Record(), .ratio = 0});
        // A clip depth of 6 makes this circle clip depths 5 and 6 instead of being painted, which
        // is why its grey has no place in Draw().
        builder::AddPlace(movie, PlaceDesc{.depth = 4, .character = 5, .matrix = clip.Record(), .clipDepth = 6});
        builder::AddPlace(movie, PlaceDesc{.depth = 5, .character = 3, .matrix = clipped1.Record()});
        builder::AddPlace(movie, PlaceDesc{.depth = 6, .character = 1, .matrix = clipped2.Record()});
        // Depths 7 and 8 are ordinary placements in the file. They become a masked pair only when
        // a test links them; otherwise both are drawn.
        builder::AddPlace(movie, PlaceDesc{.depth = 7, .character = 2, .matrix = masked.Record()});
        builder::AddPlace(movie, PlaceDesc{.depth = 8, .character = 3, .matrix = mask.Record()});
        movie.ShowFrame();
        // A move without a character changes the instance already at that depth and keeps what it
        // does not mention: depth 1 keeps its tint, and depth 3 below keeps its matrix.
        builder::AddPlace(movie, PlaceDesc{.move = true, .depth = 1, .matrix = a1Moved.Record()});
        builder::AddPlace(movie, PlaceDesc{.move = true, .depth = 3, .ratio = 32768});
        movie.ShowFrame();
        builder::AddPlace(movie, PlaceDesc{.move = true, .depth = 3, .ratio = 65535});
        movie.ShowFrame();
        return movie.Build();
    }

    // Paints in the movie's depth order, since later fills cover earlier ones. Transforms are
    // listed from the outermost inwards. It expects depth 8 to be set as the mask of depth 7.
    void Draw(Oracle& o, int frame) const {
        o.Fill(bulge, {frame == 0 ? a1 : a1Moved}, Transformed(kRed, tint));
        o.Fill(triangle, {sprite, inSpriteB}, kBlue);
        o.Fill(bulge, {sprite, inSpriteA}, kRed);
        // The ratio counts in 65536ths, so the last frame stops just short of the end shape: a
        // corner going from 0 to -300 reaches about -299.995.
        const double t = frame == 0 ? 0 : frame == 1 ? 32768 / 65536.0 : 65535 / 65536.0;
        const auto mix = [&](uint8_t a, uint8_t b) {
            const int ratio = frame == 0 ? 0 : frame == 1 ? 32768 : 65535;
            const int64_t p = int64_t(ratio) * (b - a);
            // Rounds to nearest: the shift rounds down, and bit 15 adds one when the fraction is a
            // half or more. At ratio 65535, blue from 0 to 250 gives 249 + 1 = 250, and red from
            // 250 to 0 gives 250 - 250 + 0 = 0, so the colour does reach its end value.
            return uint8_t(a + (p >> 16) + ((p >> 15) & 1));
        };
        o.Fill(Mix(morphStart, morphEnd, t), {morph},
               {mix(kMorphStart.r, kMorphEnd.r), mix(kMorphStart.g, kMorphEnd.g), mix(kMorphStart.b, kMorphEnd.b)});
        o.PushClip(clipShape, {clip});
        o.Fill(circle, {clipped1}, kGreen);
        o.Fill(bulge, {clipped2}, kRed);
        o.PopClip();
        o.PushClip(circle, {mask});
        o.Fill(triangle, {masked}, kBlue);
        o.PopClip();
    }
};

// Loads a complete movie in its constructor, so a test can look up instances at once and needs a
// render only before reading pixels.
struct Player {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0};

    explicit Player(const std::vector<uint8_t>& bytes) {
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
    }
    DisplayObject* Level() const { return player.rootLevel->owner; }
    // Searches the direct children of the main timeline, not those inside the sprite, and returns
    // null when nothing stands at that depth.
    DisplayObject* At(int32_t depth) const {
        for (DisplayObject* c = Level()->firstChild; c; c = c->nextSibling)
            if (c->depth == depth) return c;
        return nullptr;
    }
    // Rows are found through the stride in bytes, and memcpy reads the word without alignment or
    // aliasing trouble. Coordinates are not checked, so they must lie within the target.
    uint32_t Pixel(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, target.bits + y * target.rowStride + 4 * x, 4);
        return v;
    }
};

// Returns the largest difference among the three colour bytes; the top byte, alpha, is left out.
int ChannelDiff(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xff) - int((b >> s) & 0xff)));
    return worst;
}

// Pixels away from edges must equal Cairo's exactly. Those near an edge, where two rasterizers may
// weigh coverage differently, count only towards the mean difference.
TEST(MovieRenderTest, FramesMatchCairoDrawingTheSameGeometry) {
    Scene scene;
    Player p(scene.Build());
    ASSERT_NE(p.Level(), nullptr);
    // The mask: depth 8 masks depth 7, as a script would set it.
    DisplayObject* masked = p.At(7);
    DisplayObject* mask = p.At(8);
    // Nothing has been rendered yet, so loading alone must have placed the first frame's
    // instances.
    ASSERT_TRUE(masked && mask);
    masked->SetMask(mask);
    mask->SetMask(masked);
    // The two links above are symmetrical; this flag, set on depth 8 alone, tells the mask from
    // the masked.
    mask->flags |= DisplayObject::kMaskOwner;

    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(RenderMovieFrame(&p.player, frame, &p.target, 4));
        Oracle oracle(kWidth, kHeight, 4);
        scene.Draw(oracle, frame);
        int interior = 0, differing = 0;
        double sum = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t ours = p.Pixel(x, y), theirs = oracle.Pixel(x, y);
                const int diff = ChannelDiff(ours, theirs);
                // Added before the edge test, so edge pixels count in the mean too.
                sum += diff;
                if (oracle.NearEdge(x, y)) continue;
                ++interior;
                // Reports the first five differing pixels but goes on counting the rest.
                if (diff != 0 && ++differing <= 5) ADD_FAILURE() << "interior pixel " << x << "," << y << std::hex
                                                                   << " ours " << ours << " cairo " << theirs;
            }
        }
        EXPECT_EQ(differing, 0);
        // Keeps the exact comparison from passing because too few pixels were compared: more than
        // 21600 of the 43200 must be interior.
        EXPECT_GT(interior, kWidth * kHeight / 2);
        EXPECT_LT(sum / (kWidth * kHeight), 1.0);
    }
}

TEST(MovieRenderTest, NothingIsDrawnOutsideTheInstancesBounds) {
    Scene scene;
    Player p(scene.Build());
    ASSERT_TRUE(RenderMovieFrame(&p.player, 0, &p.target, 4));
    std::vector<Rect> bounds;
    // A std::function, because the lambda calls itself to descend into the sprite.
    std::function<void(DisplayObject*)> collect = [&](DisplayObject* d) {
        for (DisplayObject* c = d->firstChild; c; c = c->nextSibling) {
            if (!c->drawnBounds.IsEmpty()) bounds.push_back(c->drawnBounds);
            collect(c);
        }
    };
    collect(p.Level());
    // The scene has eight instances on the main timeline and two in the sprite, so up to two may
    // have empty bounds.
    ASSERT_GE(bounds.size(), 8u);
    int drawn = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (p.Pixel(x, y) == 0xffffffffu) continue;
            ++drawn;
            bool inside = false;
            // Pixel x covers sub-pixels 4x to 4x + 3, for example 40 to 43 for pixel 10; touching
            // a rectangle is enough.
            for (const Rect& r : bounds)  // sub-pixels of scale 4
                inside = inside || (x * 4 + 3 >= r.xmin && x * 4 <= r.xmax && y * 4 + 3 >= r.ymin && y * 4 <= r.ymax);
            if (!inside) ADD_FAILURE() << "pixel " << x << "," << y << " outside every instance";
            if (!inside) return;
        }
    }
    // A blank frame would pass the loop above, so a fair amount must have been drawn.
    EXPECT_GT(drawn, 1000);
}

TEST(MovieRenderTest, AMovedShapeInvalidatesOnlyItsOldAndNewAreas) {
    Scene scene;
    Player p(scene.Build());
    ASSERT_TRUE(RenderMovieFrame(&p.player, 0, &p.target, 4));
    DisplayRoot* display = p.player.display;
    DisplayObject* moved = p.At(1);
    // Must be a copy, because the update below changes the instance's bounds.
    const Rect before = moved->drawnBounds;
    // Drops what the first render left, so the list afterwards holds just what the frame change
    // adds. This has to come before the jump.
    display->stageView.ClearInvalidRects();
    p.player.GotoRootFrame(1);
    display->UpdateInvalidRegions();
    const Rect after = moved->drawnBounds;
    ASSERT_FALSE(before.IsEmpty());
    EXPECT_NE(before.xmin, after.xmin);
    // The morph changed too (its ratio); everything else stayed.
    Rect morphBounds = p.At(3)->drawnBounds;
    // The morph's old area needs no entry: it grows from (0, 0)-(600, 600) to (-150, -100)-(900,
    // 750), which covers it.
    std::vector<Rect> expected = {before, after, morphBounds};
    ASSERT_GE(display->stageView.invalid.count, 2);
    for (int i = 0; i < display->stageView.invalid.count; ++i) {
        const Rect& r = display->stageView.invalid.rects[i];
        bool known = false;
        // A rectangle is accepted if it contains an expected one, lies within one, or overlaps one
        // with left edges at most 2 sub-pixels apart.
        for (const Rect& e : expected) known = known || Rect::ContainsRect(r, e) || Rect::ContainsRect(e, r) ||
                                                 (Rect::Overlaps(r, e) && std::abs(r.xmin - e.xmin) <= 2);
        EXPECT_TRUE(known) << r.xmin << "," << r.ymin << " " << r.xmax << "," << r.ymax;
        // None reaches the untouched instances.
        for (int depth : {2, 5, 7})
            EXPECT_FALSE(Rect::ContainsRect(r, p.At(depth)->drawnBounds)) << depth;
    }
}

// After a change only the invalid rectangles are written, and what they hold is exactly what a full
// drawing of the new frame holds.
TEST(MovieRenderTest, ARedrawWritesOnlyTheInvalidAreaAndMatchesAFullDrawing) {
    Scene scene;
    const std::vector<uint8_t> bytes = scene.Build();
    for (int scale : {1, 4}) {
        SCOPED_TRACE(scale);
        // The first player is updated by invalid rectangles alone after its first frame; the
        // second renders each frame as the reference.
        Player p(bytes), full(bytes);
        ASSERT_TRUE(RenderMovieFrame(&p.player, 0, &p.target, scale));
        DisplayRoot* display = p.player.display;
        for (int frame = 1; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            // Every pixel marked: a written one no longer holds the mark.
            constexpr uint32_t kMark = 0x12345678u;
            // An opaque pixel has 0xff in its top byte, so drawing one cannot leave the mark's
            // value by chance.
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) std::memcpy(p.target.bits + y * p.target.rowStride + 4 * x, &kMark, 4);
            p.player.GotoRootFrame(frame);
            // Emptied first, so that afterwards the list holds the rectangles of this redraw
            // alone.
            display->ClearScreenRects();
            display->DrawInvalidRects();
            ASSERT_GT(display->screenRects.count, 0);
            EXPECT_EQ(display->stageView.invalid.count, 0);
            int64_t rectArea = 0;
            for (int i = 0; i < display->screenRects.count; ++i) {
                Rect r;
                // Rectangles may reach past the stage, where no pixel can be counted, so their
                // area is taken after clipping. The field order is xmin, xmax, ymin, ymax.
                Rect::Intersect(display->screenRects.rects[i], Rect{0, kWidth, 0, kHeight}, &r);
                if (!r.IsEmpty()) rectArea += int64_t(r.Width()) * r.Height();
            }
            ASSERT_TRUE(RenderMovieFrame(&full.player, frame, &full.target, scale));
            int64_t written = 0;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    bool inside = false;
                    // The added tests against xmax and ymax leave out the far edges, so a
                    // rectangle 10 wide covers 10 pixels, in line with the area summed above.
                    for (int i = 0; i < display->screenRects.count; ++i)
                        inside = inside || (display->screenRects.rects[i].ContainsPoint(Point{x, y}) &&
                                            x < display->screenRects.rects[i].xmax &&
                                            y < display->screenRects.rects[i].ymax);
                    const uint32_t v = p.Pixel(x, y);
                    if (v == kMark) {
                        ASSERT_FALSE(inside) << "unwritten inside a redrawn rectangle at " << x << "," << y;
                        continue;
                    }
                    ++written;
                    ASSERT_TRUE(inside) << "written outside the invalid area at " << x << "," << y;
                    ASSERT_EQ(v, full.Pixel(x, y)) << x << "," << y;
                }
            }
            // The redrawn rectangles do not overlap: each pixel is written once.
            EXPECT_EQ(written, rectArea);
            // The limit is 32400 of the 43200 pixels; redrawing the whole stage would fail here.
            EXPECT_LT(written, int64_t(kWidth) * kHeight * 3 / 4) << "only part of the stage changed";
        }
    }
}

// A shape whose records lack their end record stops at the end of its tag: the bytes of the next
// tag (which would read as a long edge) are not part of it.
TEST(MovieRenderTest, ShapeRecordsStopAtTheEndOfTheirTag) {
    // Builds two movies that differ only in whether the end record is written, so any difference
    // in pixels comes from reading past the tag.
    auto movie = [](bool endRecord) {
        builder::MovieBuilder m;
        m.SetStageSize(kWidth, kHeight);
        ShapeDesc s;
        s.styles.fills = {FillStyleDesc::Solid(kBlue)};
        s.records = Records(Rectangle(200, 200, 1400, 1000));
        s.endRecord = endRecord;
        // The end record is a run of zero bits, so zero padding in the last byte could pass for
        // one; padding with ones rules that out.
        s.padWithOnes = true;
        // The bounds are given as xmin, xmax, ymin, ymax, unlike the corner pairs that Rectangle
        // takes.
        m.AddTag(32, builder::ShapeBody(32, 1, {200, 1400, 200, 1000}, s));
        // Read as shape records, these bytes are straight edges reaching far across the stage.
        m.AddTag(200, std::vector<uint8_t>(24, 0xf7));
        builder::AddPlace(m, PlaceDesc{.depth = 1, .character = 1, .matrix = MatrixDesc()});
        m.ShowFrame();
        return m.Build();
    };
    Player ended(movie(true)), open(movie(false));
    ASSERT_TRUE(RenderMovieFrame(&ended.player, 0, &ended.target, 4));
    ASSERT_TRUE(RenderMovieFrame(&open.player, 0, &open.target, 4));
    int blue = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            ASSERT_EQ(open.Pixel(x, y), ended.Pixel(x, y)) << x << "," << y;
            blue += ended.Pixel(x, y) != 0xffffffffu;
        }
    }
    // The rectangle is 1200 by 800 twips, or 60 by 40 pixels. Requiring over 2200 coloured pixels
    // shows that the two movies do not match merely by both being blank.
    EXPECT_GT(blue, 60 * 40 - 200);
}

}  // namespace
}  // namespace tvx
