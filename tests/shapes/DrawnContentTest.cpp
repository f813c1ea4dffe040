// Shapes drawn by script into clips, on the stage: they are drawn where the clip is, and the area an
// instance reports for redrawing holds every pixel of its strokes, whether they scale or keep their width.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // designated initialisers name only some fields

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "TimelineTags.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "render/DrawnShape.h"
#include "render/RenderState.h"

namespace tvx {
namespace {

constexpr int kWidth = 60, kHeight = 40;

// A movie of the version placing an empty clip at depth 1, moved by (200, 300) twips.
struct ClipStage {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0};
    explicit ClipStage(int version) {
        builder::MovieBuilder movie;
        movie.SetVersion(uint8_t(version));
        movie.SetStageSize(kWidth, kHeight);
        builder::MovieBuilder empty;
        empty.ShowFrame();
        builder::AddSprite(movie, 10, empty);
        builder::AddPlace(movie, {.depth = 1, .character = 10, .matrix = builder::MatrixDesc::Translate(200, 300)});
        movie.ShowFrame();
        const std::vector<uint8_t> bytes = movie.Build();
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
    }
    DisplayObject* Clip() const { return player.rootLevel->owner->firstChild; }
    DrawnShape* Draw() {
        DisplayObject* clip = Clip();
        auto* shape = new (AllocateMemory(sizeof(DrawnShape))) DrawnShape(clip);
        clip->SetDrawnShape(shape);
        return shape;
    }
    uint32_t Pixel(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, target.bits + y * target.rowStride + 4 * x, 4);
        return v;
    }
};

TEST(DrawnContentTest, AClipsDrawingIsDrawnWhereTheClipIs) {
    for (int version : {6, 8}) {
        SCOPED_TRACE(version);
        ClipStage stage(version);
        ASSERT_NE(stage.Clip(), nullptr);
        DrawnShape* shape = stage.Draw();
        shape->BeginFill(0x3366cc, 100, false);
        shape->MoveTo(0, 0);
        shape->LineTo(400, 0);
        shape->LineTo(400, 200);
        shape->LineTo(0, 200);
        shape->EndFill();
        ASSERT_TRUE(RenderMovieFrame(&stage.player, -1, &stage.target, 4));
        // Stage twips (200..600, 300..500): pixels 10..30 across, 15..25 down.
        EXPECT_EQ(stage.Pixel(20, 20), 0xff3366ccu);
        EXPECT_EQ(stage.Pixel(11, 16), 0xff3366ccu);
        EXPECT_EQ(stage.Pixel(29, 24), 0xff3366ccu);
        EXPECT_EQ(stage.Pixel(8, 20), 0xffffffffu);
        EXPECT_EQ(stage.Pixel(32, 20), 0xffffffffu);
        EXPECT_FALSE(stage.Clip()->drawnBounds.IsEmpty());
    }
}

// The bounds of a clip's drawing in its parent: with its strokes, or (from version 8) the rectangle
// of its paths alone.
TEST(DrawnContentTest, BoundsWithAndWithoutStrokes) {
    for (int version : {6, 8}) {
        SCOPED_TRACE(version);
        ClipStage stage(version);
        DrawnShape* shape = stage.Draw();
        shape->LineStyle(4, 0x000000, 100, false, 0, 0);  // 80 twips wide
        shape->MoveTo(0, 0);
        shape->LineTo(400, 0);
        shape->LineTo(400, 200);
        Rect full, paths;
        stage.Clip()->GetBounds(&full, false, false);
        stage.Clip()->GetBounds(&paths, false, true);
        // Version 8 grows by half the width, older movies by all of it.
        const int32_t grow = version >= 8 ? 40 : 80;
        EXPECT_EQ(full.xmin, 200 - grow);
        EXPECT_EQ(full.xmax, 600 + grow);
        EXPECT_EQ(full.ymin, 300 - grow);
        EXPECT_EQ(full.ymax, 500 + grow);
        EXPECT_EQ(paths.xmin, version >= 8 ? 200 : 200 - grow);
        EXPECT_EQ(paths.ymax, version >= 8 ? 500 : 500 + grow);
    }
}

// A square outline drawn 5 pixels wide in a clip shrunk to a tenth: a stroke that keeps its width is
// 5 pixels wide however small the square; one that scales shrinks with it. Every pixel drawn lies in
// the clip's reported area, which for the scaling stroke stays much smaller.
TEST(DrawnContentTest, TheReportedAreaHoldsStrokesThatKeepTheirWidth) {
    Rect areas[2];
    for (int keep = 0; keep < 2; ++keep) {
        SCOPED_TRACE(keep);
        ClipStage stage(8);
        DisplayObject* clip = stage.Clip();
        clip->matrix.SetA(0.1), clip->matrix.SetD(0.1);
        clip->matrix.tx = 400, clip->matrix.ty = 300;
        DrawnShape* shape = stage.Draw();
        shape->LineStyle(5, 0x000000, 100, false, keep ? 0x06 : 0, 0);
        shape->MoveTo(0, 0);
        shape->LineTo(2000, 0);
        shape->LineTo(2000, 2000);
        shape->LineTo(0, 2000);
        shape->LineTo(0, 0);
        ASSERT_TRUE(RenderMovieFrame(&stage.player, -1, &stage.target, 4));
        const Rect r = clip->drawnBounds;  // sub-pixels of scale 4
        areas[keep] = r;
        int drawn = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                if (stage.Pixel(x, y) == 0xffffffffu) continue;
                ++drawn;
                const bool inside = x * 4 + 3 >= r.xmin && x * 4 <= r.xmax && y * 4 + 3 >= r.ymin && y * 4 <= r.ymax;
                ASSERT_TRUE(inside) << "pixel " << x << "," << y;
            }
        // The square spans 20..30 by 15..25 pixels; a 5-pixel stroke reaches 2.5 beyond.
        EXPECT_GT(drawn, keep ? 150 : 30);
    }
    EXPECT_GT(areas[1].xmax - areas[1].xmin, areas[0].xmax - areas[0].xmin + 12);

    // A grid owner's strokes keep their widths through its regions, so its area is measured so too.
    ClipStage stage(8);
    DisplayObject* clip = stage.Clip();
    clip->matrix.SetA(0.1), clip->matrix.SetD(0.1);
    DrawnShape* shape = stage.Draw();
    shape->LineStyle(5, 0x000000, 100, false, 0, 0);
    shape->MoveTo(0, 0);
    shape->LineTo(2000, 0);
    ASSERT_TRUE(RenderMovieFrame(&stage.player, -1, &stage.target, 4));
    Rect plain, sliced;
    RenderState state;
    state.matrix = clip->matrix;
    clip->SetScalingGrid(Rect{});
    clip->GetCharacterBounds(state, &plain);
    clip->SetScalingGrid(Rect{500, 1500, 500, 1500});
    clip->GetCharacterBounds(state, &sliced);
    EXPECT_GT(sliced.xmax - sliced.xmin, plain.xmax - plain.xmin);
}

}  // namespace
}  // namespace tvx
