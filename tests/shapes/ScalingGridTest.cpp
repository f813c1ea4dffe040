// 9-slice drawing: a clip with a scaling grid keeps its corners and stretches its edges one way when
// scaled; the grid is ignored when it cannot apply, does not reach nested clips, and the mouse follows
// the sliced drawing.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstring>
#include <optional>
#include <vector>

#include "ShapeScene.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "bitmap/BitmapCacheView.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "render/ScalingGrid.h"
#include "support/PictureCompare.h"

namespace tvx {
namespace {

using builder::FillStyleDesc;
using builder::MatrixDesc;
using builder::Rgba;
using builder::ShapeDesc;
using testing::Geometry;
using testing::Records;

constexpr int kWidth = 320, kHeight = 80;

// A rectangle of 100 x 50 pixels with rounded corners of radius 10 pixels, from (0, 0).
Geometry RoundedRectangle() {
    const double w = 2000, h = 1000, r = 200;
    return {{r, 0, {{false, 0, 0, w - r, 0}, {true, w, 0, w, r}, {false, 0, 0, w, h - r}, {true, w, h, w - r, h},
                    {false, 0, 0, r, h}, {true, 0, h, 0, h - r}, {false, 0, 0, 0, r}, {true, 0, 0, r, 0}}}};
}

struct Scene {
    std::optional<MatrixDesc> clipMatrix;  // the grid owner's placement
    bool grid = true;
    builder::RectDesc gridRect{400, 1600, 400, 600};
    bool nested = false;  // the shape sits in a sprite inside the owner
    bool morph = false;   // a morph shape from the rectangle to itself in place of the shape
    bool cached = false;  // the owner is drawn through a bitmap cache
};

struct Picture {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0};

    explicit Picture(const Scene& scene) {
        builder::MovieBuilder movie;
        movie.SetStageSize(kWidth, kHeight);
        ShapeDesc s;
        s.styles.fills = {FillStyleDesc::Solid(Rgba{0, 0, 255, 255})};
        s.records = Records(RoundedRectangle());
        if (scene.morph) {
            builder::MorphDesc m;
            m.styles.fills = {FillStyleDesc::Morph(Rgba{0, 0, 255, 255}, Rgba{0, 0, 255, 255})};
            m.startRecords = s.records;
            m.endRecords = s.records;
            const builder::RectDesc bounds{0, 2000, 0, 1000};
            movie.AddTag(46, builder::MorphBody(46, 1, bounds, bounds, m));
        } else {
            movie.AddTag(32, builder::ShapeBody(32, 1, builder::RectDesc{0, 2000, 0, 1000}, s));
        }
        uint16_t content = 1;
        if (scene.nested) {
            builder::MovieBuilder inner;
            builder::AddPlace(inner, {.depth = 1, .character = 1});
            inner.ShowFrame();
            builder::AddSprite(movie, 19, inner);
            content = 19;
        }
        builder::MovieBuilder owner;
        builder::AddPlace(owner, {.depth = 1, .character = content});
        owner.ShowFrame();
        builder::AddSprite(movie, 20, owner);
        if (scene.grid) movie.AddTag(kTagScalingGrid, builder::TagWriter().U16(20).Rect(scene.gridRect));
        builder::PlaceDesc place{.depth = 1, .character = 20, .matrix = scene.clipMatrix};
        if (scene.cached) place.cacheAsBitmap = 1;
        builder::AddPlace(movie, place, scene.cached);
        movie.ShowFrame();
        const std::vector<uint8_t> bytes = movie.Build();
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
        EXPECT_TRUE(RenderMovieFrame(&player, -1, &target, 1));
    }
    uint32_t At(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, target.bits + y * target.rowStride + 4 * x, 4);
        return v;
    }
    DisplayObject* Clip() const { return player.rootLevel->owner->firstChild; }
    // Only what changed is drawn again.
    void Redraw() {
        player.display->DrawInvalidRects();
        player.display->ClearScreenRects();
    }
};

MatrixDesc Scale(double sx, double sy, int32_t tx = 0, int32_t ty = 0) {
    MatrixDesc m;
    m.hasScale = true;
    m.scaleX = int32_t(sx * 65536);
    m.scaleY = int32_t(sy * 65536);
    m.tx = tx;
    m.ty = ty;
    return m;
}

// Columns x0.. of one picture against columns y0.. of another, over every row and width columns.
int DifferentPixels(const Picture& a, int ax, const Picture& b, int bx, int width) {
    int different = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < width; ++x) different += a.At(ax + x, y) != b.At(bx + x, y);
    }
    return different;
}

TEST(ScalingGrid, ScaledThreeTimesTheCornersKeepTheirPixelsAndTheEdgesStretchOneWay) {
    Picture plain({.clipMatrix = MatrixDesc(), .grid = false});
    Picture sliced({.clipMatrix = Scale(3, 1)});
    Picture stretched({.clipMatrix = Scale(3, 1), .grid = false});
    // The left 20 pixels and the right 20 are the unscaled ones, corners and all.
    EXPECT_EQ(DifferentPixels(sliced, 0, plain, 0, 20), 0);
    EXPECT_EQ(DifferentPixels(sliced, 280, plain, 80, 20), 0);
    // Without the grid the corners stretch.
    EXPECT_GT(DifferentPixels(stretched, 0, plain, 0, 20), 20);
    // The middle band is every column of the plain middle, three times wider: same in each column.
    for (int x = 30; x < 270; x += 17) EXPECT_EQ(DifferentPixels(sliced, x, plain, 50, 1), 0) << x;
    // Rows do not stretch: the top edge stays one pixel thick where the plain one is.
    for (int y = 0; y < kHeight; ++y) EXPECT_EQ(sliced.At(150, y), plain.At(50, y)) << y;
}

int WorstChannel(const Picture& a, const Picture& b, int* differing) {
    return testing::WorstChannel(a, b, kWidth, kHeight, [](const Picture& p, int x, int y) { return p.At(x, y); },
                                 differing);
}

// Sliced inside its bitmap cache, away from the stage's origin, the clip shows what it shows uncached and
// takes the mouse in the same pixels.
TEST(ScalingGrid, ACachedClipIsSlicedInItsCache) {
    Picture cached({.clipMatrix = Scale(3, 1, 200, 300), .cached = true});
    Picture uncached({.clipMatrix = Scale(3, 1, 200, 300)});
    DisplayObject* clip = cached.Clip();
    ASSERT_TRUE(clip->props->bitmapCache && clip->props->bitmapCache->active);
    ASSERT_NE(clip->props->bitmapCache->pixelOffsetX, 0);
    int differing = 0;
    EXPECT_LE(WorstChannel(cached, uncached, &differing), 1) << differing << " pixels differ";
    // Around the unscaled top-left corner, on the pixels wholly in or out.
    DisplayObject* inner = clip->firstChild;
    const uint32_t empty = uncached.At(kWidth - 1, kHeight - 1) & 0xffffff;
    int checked = 0;
    for (int y = 14; y < 27; ++y) {
        for (int x = 9; x < 40; ++x) {
            const uint32_t c = uncached.At(x, y) & 0xffffff;
            if (c != 0x0000ff && c != empty) continue;
            ++checked;
            EXPECT_EQ(cached.player.display->FindInstanceAt(Point{x, y}), c == 0x0000ff ? inner : nullptr) << x << "," << y;
        }
    }
    EXPECT_GT(checked, 300);
}

// A scroll window without a surface moves the sliced drawing as it moves any content: by the scroll
// through the clip's scale, whole pixels.
TEST(ScalingGrid, AScrollWindowMovesTheSlicedDrawing) {
    Picture scrolled({.clipMatrix = Scale(3, 1, 600, 300)});
    DisplayObject* clip = scrolled.Clip();
    auto* view = new BitmapCacheView(scrolled.player.display->renderer->displayTables, scrolled.player.display,
                                     &scrolled.player);
    clip->SetBitmapCache(view);
    view->requestedFlags = BitmapCacheView::kScrollRect;
    view->scrollX = 200, view->scrollY = 0, view->scrollWidth = 2000, view->scrollHeight = 1000;
    clip->Invalidate();
    scrolled.Redraw();
    ASSERT_TRUE(clip->HasBitmapCache());
    ASSERT_FALSE(view->active);
    // 200 twips of the clip's space are 30 pixels on the stage.
    Picture moved({.clipMatrix = Scale(3, 1, 0, 300)});
    EXPECT_EQ(DifferentPixels(scrolled, 30, moved, 30, kWidth - 30), 0);
    // The window starts at the clip's origin.
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < 30; ++x) ASSERT_EQ(scrolled.At(x, y), scrolled.At(kWidth - 1, y)) << x << "," << y;
    }
    // Just outside and inside the unscaled top-right corner.
    EXPECT_EQ(scrolled.player.display->FindInstanceAt(Point{299, 16}), nullptr);
    EXPECT_EQ(scrolled.player.display->FindInstanceAt(Point{295, 20}), clip->firstChild);
}

// A morph shape under the grid slices as a shape does: its corners keep their pixels.
TEST(ScalingGrid, AMorphShapeIsSlicedLikeAShape) {
    Picture plain({.clipMatrix = MatrixDesc(), .grid = false, .morph = true});
    Picture sliced({.clipMatrix = Scale(3, 1), .morph = true});
    Picture shape({.clipMatrix = Scale(3, 1)});
    EXPECT_EQ(DifferentPixels(sliced, 0, plain, 0, 20), 0);
    EXPECT_EQ(DifferentPixels(sliced, 280, plain, 80, 20), 0);
    for (int x = 30; x < 270; x += 17) EXPECT_EQ(DifferentPixels(sliced, x, plain, 50, 1), 0) << x;
    // Inked where the sliced shape is.
    EXPECT_LE(DifferentPixels(sliced, 0, shape, 0, kWidth), kHeight);
}

// Scaled below the two margins (40 pixels wide where the margins want 20 + 20 and a twip), the margins
// shrink in proportion and stay symmetric.
TEST(ScalingGrid, BelowTheMarginsTheyShrinkInProportion) {
    Picture sliced({.clipMatrix = Scale(0.3, 1)});
    int first = -1, last = -1;
    for (int x = 0; x < kWidth; ++x) {
        if ((sliced.At(x, 25) & 0xffffff) == 0x0000ff) {
            if (first < 0) first = x;
            last = x;
        }
    }
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 29) << "the instance's own width, 30 pixels";
    ScalingGridTransform record;
    DisplayObject* clip = sliced.Clip();
    record.Init(&sliced.player, clip->matrix);
    ASSERT_TRUE(SetupScalingGrid(&record, clip, nullptr, clip->props->scalingGrid));
    // The left margin maps 0..400 twips onto 0..k * 400 with k = 600 / 801.
    Point p;
    record.regions[3].TransformPoint(Point{400, 500}, &p);
    EXPECT_NEAR(p.x, 400 * 600 / 801, 1);
    record.regions[5].TransformPoint(Point{1600, 500}, &p);
    EXPECT_NEAR(p.x, 600 - 400 * 600 / 801, 1);
}

// A zero margin, a rotation or a mirror leave the instance drawn by its plain matrix; a shape in a
// sprite inside the owner is not sliced.
TEST(ScalingGrid, TheGridIsIgnoredWhereItCannotApply) {
    MatrixDesc rotated;
    rotated.hasRotate = true;
    rotated.scaleX = rotated.scaleY = 0;
    rotated.hasScale = true;
    rotated.rotateSkew0 = 0x10000;
    rotated.rotateSkew1 = -0x10000;
    rotated.tx = 1200;
    struct Case {
        const char* name;
        Scene withGrid;
    } cases[] = {
        {"zero margin", {.clipMatrix = Scale(3, 1), .gridRect = {0, 1600, 400, 600}}},
        {"mirrored", {.clipMatrix = Scale(-3, 1, 6000, 0)}},
        {"rotated", {.clipMatrix = rotated}},
        {"nested sprite", {.clipMatrix = Scale(3, 1), .nested = true}},
    };
    for (const Case& c : cases) {
        Scene without = c.withGrid;
        without.grid = false;
        Picture a(c.withGrid), b(without);
        EXPECT_EQ(DifferentPixels(a, 0, b, 0, kWidth), 0) << c.name;
    }
}

// A clip with a press handler and a grid takes the mouse where the sliced drawing is: inside the
// unscaled corner curve, not where the stretched corner would be.
TEST(ScalingGrid, TheMouseFollowsTheSlicedDrawing) {
    Picture sliced({.clipMatrix = Scale(3, 1)});
    Picture stretched({.clipMatrix = Scale(3, 1), .grid = false});
    DisplayObject* clip = sliced.Clip();
    ASSERT_NE(clip, nullptr);
    DisplayRoot* d = sliced.player.display;
    DisplayObject* inner = clip->firstChild;
    ASSERT_NE(inner, nullptr);
    int checked = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 30; ++x) {
            const bool drawn = (sliced.At(x, y) & 0xffffff) == 0x0000ff;
            const bool plainDrawn = (stretched.At(x, y) & 0xffffff) == 0x0000ff;
            if (drawn == plainDrawn) continue;
            ++checked;
            EXPECT_EQ(d->FindInstanceAt(Point{x, y}), drawn ? inner : nullptr) << x << "," << y;
        }
    }
    EXPECT_GT(checked, 10) << "the corner differs from the stretched one in enough pixels";
}

}  // namespace
}  // namespace tvx
