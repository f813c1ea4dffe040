// The stage side of the display root: the stage matrix under every scale mode and alignment, the stage
// scale, background colours by priority, and redraws without a usable buffer.
#include <gtest/gtest.h>

#include "TimelineFixture.h"
#include "host/OffscreenBuffer.h"
#include "render/ScanlineRenderer.h"

namespace tvx::testing {
namespace {

constexpr uint32_t kLeft = DisplayRoot::kAlignLeft, kRight = DisplayRoot::kAlignRight;
constexpr uint32_t kTop = DisplayRoot::kAlignTop, kBottom = DisplayRoot::kAlignBottom;

// A 550 x 400 movie (twips).
const Rect kFrame{0, 11000, 0, 8000};

// The view is twice as wide as the movie and just as tall. kShowAll takes the smaller ratio,
// 400/8000 = 0.05, and leaves 550 pixels spare across: 275 when centred, 550 when right-aligned.
// kNoBorder takes the larger, 1100/11000 = 0.1, so the movie is 800 pixels tall in a view of 400:
// -200 centred, -400 at the bottom. Left wins over right, and top over bottom.
TEST(StageMatrix, EveryScaleModeAndAlignmentInAWideViewUnderFixedRules) {
    struct Case {
        // Scale mode and alignment flags ORed into one word; no flag on an axis means centred.
        uint32_t mode;
        // Power of two of the sub-pixels per device pixel along an axis: 2 means four.
        int32_t level;
        // a and d are 16.16 fixed point; tx and ty count sub-pixels, so 275 pixels at level 2 are
        // 1100.
        int32_t a, d, tx, ty;
    };
    // 550 x 400 in 1100 x 400 pixels. 3277 is 0.05 in 16.16: one movie pixel per device pixel.
    const Case cases[] = {
        {DisplayRoot::kShowAll, 0, 3277, 3277, 275, 0},
        {DisplayRoot::kShowAll | kLeft, 0, 3277, 3277, 0, 0},
        {DisplayRoot::kShowAll | kRight, 0, 3277, 3277, 550, 0},
        {DisplayRoot::kShowAll | kLeft | kRight, 0, 3277, 3277, 0, 0},
        {DisplayRoot::kShowAll | kTop, 0, 3277, 3277, 275, 0},
        {DisplayRoot::kShowAll | kBottom, 0, 3277, 3277, 275, 0},
        {DisplayRoot::kNoBorder, 0, 6554, 6554, 0, -200},
        {DisplayRoot::kNoBorder | kTop, 0, 6554, 6554, 0, 0},
        {DisplayRoot::kNoBorder | kBottom, 0, 6554, 6554, 0, -400},
        {DisplayRoot::kNoBorder | kTop | kBottom, 0, 6554, 6554, 0, 0},
        {DisplayRoot::kNoBorder | kRight | kBottom, 0, 6554, 6554, 0, -400},
        {DisplayRoot::kExactFit, 0, 6554, 3277, 0, 0},
        {DisplayRoot::kExactFit | kRight | kBottom, 0, 6554, 3277, 0, 0},
        {7, 0, 6554, 3277, 0, 0},  // an unknown mode fits exactly
        {DisplayRoot::kNoScale, 0, 3276, 3276, 275, 0},
        {DisplayRoot::kNoScale | kLeft, 0, 3276, 3276, 0, 0},
        {DisplayRoot::kNoScale | kRight, 0, 3276, 3276, 550, 0},
        // Four sub-pixels per movie pixel, translations in whole device pixels of four sub-pixels.
        {DisplayRoot::kNoScale, 2, 13107, 13107, 1100, 0},
        {DisplayRoot::kShowAll, 1, 3277, 3277, 550, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode 0x" << std::hex << c.mode << " level " << c.level);
        Stage stage;
        // Version 7 gives a fixed-point matrix and version 8 a float one, so the version has to be
        // set before the matrix is computed.
        stage.player.SetCurrentVersion(7);
        stage.display.UpdateStageMatrix(kFrame, Rect{0, 1100, 0, 400}, c.level, c.mode);
        const TransformMatrix& m = stage.display.stageMatrix;
        ASSERT_FALSE(m.IsFloat());
        // The level 1 row lists a and d for one sub-pixel and is doubled here, 3277 to 6554; the
        // level 2 row already holds its full 13107.
        EXPECT_EQ(m.a.fixed, c.a * (c.level == 1 ? 2 : 1));
        EXPECT_EQ(m.d.fixed, c.d * (c.level == 1 ? 2 : 1));
        EXPECT_EQ(m.b.fixed, 0);
        EXPECT_EQ(m.c.fixed, 0);
        EXPECT_EQ(m.tx, c.tx);
        EXPECT_EQ(m.ty, c.ty);
        EXPECT_EQ(stage.display.renderer->scale, 1 << c.level);
        // The extent grows with the level but does not follow the 1100 x 400 view passed in.
        EXPECT_EQ(stage.display.stageView.extent.xmax, 2000 << c.level) << "a view without a buffer";
    }
}

TEST(StageMatrix, FloatRulesTheFramesOwnSizeAndTheSmallestFrame) {
    Stage stage;
    stage.player.SetCurrentVersion(8);
    stage.display.UpdateStageMatrix(kFrame, Rect{0, 1100, 0, 400}, 0, DisplayRoot::kShowAll);
    ASSERT_TRUE(stage.display.stageMatrix.IsFloat());
    // The float matrix keeps 0.05 itself, without the rounding to 3277/65536.
    EXPECT_EQ(stage.display.stageMatrix.a.real, 0.05f);
    EXPECT_EQ(stage.display.stageMatrix.tx, 275);

    // An empty view is the frame's own pixels: one movie pixel per pixel, no offset.
    Stage own;
    own.player.SetCurrentVersion(7);
    own.display.UpdateStageMatrix(kFrame, Rect{}, 0, DisplayRoot::kShowAll);
    EXPECT_EQ(own.display.stageMatrix.a.fixed, 3277);
    EXPECT_EQ(own.display.stageMatrix.tx, 0);
    EXPECT_EQ(own.display.stageMatrix.ty, 0);

    // A frame of 10 twips counts as 16: 160 pixels over it is 10 per twip.
    Stage tiny;
    tiny.player.SetCurrentVersion(7);
    // Taken as they are, the 10 twips would give a scale of 16 instead of 10.
    tiny.display.UpdateStageMatrix(Rect{0, 10, 0, 10}, Rect{0, 160, 0, 160}, 0, DisplayRoot::kExactFit);
    EXPECT_EQ(tiny.display.stageMatrix.a.fixed, 10 << 16);
}

TEST(StageMatrix, TheSameMappingTwiceInvalidatesOnceAndAHeldOneStays) {
    Stage stage;
    stage.player.SetCurrentVersion(7);
    // Drops whatever is pending on the new stage, so that the count below belongs to the update
    // alone.
    stage.display.stageView.ClearInvalidRects();
    stage.display.UpdateStageMatrix(kFrame, Rect{0, 1100, 0, 400}, 0, DisplayRoot::kShowAll);
    EXPECT_EQ(stage.display.stageView.invalid.count, 1);
    EXPECT_TRUE(Rect::NearlyEquals(stage.display.stageView.invalid.rects[0], stage.display.stageView.extent, 0));
    stage.display.stageView.ClearInvalidRects();
    stage.display.UpdateStageMatrix(kFrame, Rect{0, 1100, 0, 400}, 0, DisplayRoot::kShowAll);
    EXPECT_EQ(stage.display.stageView.invalid.count, 0);

    stage.display.holdStageMatrix = 1;
    stage.display.UpdateStageMatrix(kFrame, Rect{0, 1100, 0, 400}, 0, DisplayRoot::kNoBorder);
    EXPECT_EQ(stage.display.stageMatrix.a.fixed, 3277) << "held at the same scale";
    // The new scale brings the new mode with it: 0.1 x 2 is 13107 in 16.16, rounded once after
    // scaling and so not twice 6554. Keeping the held mode would have given 6554.
    stage.display.UpdateStageMatrix(kFrame, Rect{0, 1100, 0, 400}, 1, DisplayRoot::kNoBorder);
    EXPECT_EQ(stage.display.stageMatrix.a.fixed, 13107) << "a new scale passes the hold";
}

TEST(StageMatrix, ScreenMatrixAndStageScaleAndCapturing) {
    Stage stage;
    stage.player.SetCurrentVersion(7);
    // Twice the movie's size at four sub-pixels per pixel.
    stage.display.UpdateStageMatrix(kFrame, Rect{0, 1100, 0, 800}, 2, DisplayRoot::kShowAll);
    TransformMatrix screen;
    // The stage matrix maps a twip to 0.1 x 4 = 0.4 sub-pixels; the screen matrix takes the 4 out
    // again.
    stage.display.GetScreenMatrix(&screen);
    EXPECT_NEAR(screen.a.fixed / 65536.0, 0.1, 1e-4);
    double sx = 0, sy = 0;
    // The scale is relative to the movie's natural size: 0.1 pixels per twip times 20 twips per
    // pixel is 2.
    stage.display.GetStageScale(&sx, &sy);
    EXPECT_NEAR(sx, 2.0, 1e-3);
    EXPECT_NEAR(sy, 2.0, 1e-3);
    // While capturing, the scale is reported as 1 although the stage matrix has not been updated.
    stage.display.stageView.capturing = 1;
    stage.display.GetStageScale(&sx, &sy);
    EXPECT_EQ(sx, 1.0);
    EXPECT_EQ(sy, 1.0);
}

// A colour is taken when its priority is above the stored one, which starts at 0; a refused colour
// must not cause a redraw.
TEST(StageBackground, PrioritiesDecideAndAChangeRedrawsTheStage) {
    Stage stage;
    DisplayRoot& d = stage.display;
    d.stageView.ClearInvalidRects();
    d.SetBackgroundColor(0xFF0000FFu, 1);
    EXPECT_EQ(d.backgroundColor, 0xFF0000FFu);
    EXPECT_EQ(d.stageView.invalid.count, 1);
    d.stageView.ClearInvalidRects();
    d.SetBackgroundColor(0xFF00FF00u, 1);
    EXPECT_EQ(d.backgroundColor, 0xFF0000FFu) << "the same priority changes nothing";
    EXPECT_EQ(d.stageView.invalid.count, 0);
    d.SetBackgroundColor(0xFF00FF00u, 2);
    EXPECT_EQ(d.backgroundColor, 0xFF00FF00u);
    // A lower priority neither changes the colour nor lowers the stored priority.
    d.SetBackgroundColor(0xFF000000u, 0);
    // Had the refused call before this one stored its priority 0, priority 1 would now succeed.
    d.SetBackgroundColor(0xFF000000u, 1);
    EXPECT_EQ(d.backgroundColor, 0xFF00FF00u);
    d.ResetBackgroundColor();
    EXPECT_EQ(d.backgroundColor, 0xFF00FF00u) << "a colour of priority 2 survives a reset";

    // A second stage is needed because priority 2 on the first one outlasts the reset.
    Stage fresh;
    fresh.display.SetBackgroundColor(0xFF123456u, 1);
    fresh.display.ResetBackgroundColor();
    EXPECT_EQ(fresh.display.backgroundColor, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.display.backgroundPriority, 0);
}

TEST(StageRedraw, WithoutABufferOrItsPixelsNothingIsDrawnAndTheRectanglesGo) {
    Stage stage;
    DisplayRoot& d = stage.display;
    d.InvalidateStage();
    ASSERT_GT(d.stageView.invalid.count, 0);
    d.DrawInvalidRects();
    // The rectangles are discarded though nothing was drawn, so they do not pile up while there is
    // no buffer.
    EXPECT_EQ(d.stageView.invalid.count, 0);
    EXPECT_TRUE(d.stageView.invalidUnion.IsEmpty());
    EXPECT_EQ(d.screenRects.count, 0);

    // A buffer without pixels: nothing drawn, and its lock count is back where it was.
    OffscreenBuffer empty;
    d.AttachScreenBuffer(&empty);
    EXPECT_EQ(d.stageView.extent.xmax, 2000) << "no pixels: the default extent";
    d.DrawInvalidRects();
    EXPECT_EQ(empty.lockCount, 0);
    EXPECT_EQ(d.stageView.invalid.count, 0);
    EXPECT_EQ(d.screenRects.count, 0);
    // The buffer is declared after the stage and so destroyed before it; detaching keeps the stage
    // from holding a pointer to a dead buffer.
    d.AttachScreenBuffer(nullptr);
}

TEST(StageRedraw, ScreenRectanglesAreFlooredToPixels) {
    Stage stage;
    DisplayRoot& d = stage.display;
    d.renderer->scale = 4;
    d.stageView.ClearInvalidRects();
    d.stageView.invalid.Append(Rect{-3, 9, 0, 4});
    // TakeScreenRects is not passed a length, so the array needs room for a full list.
    Rect out[InvalidRectList::kMaxRects];
    ASSERT_EQ(d.TakeScreenRects(out), 1);
    // The sides are xmin, xmax, ymin, ymax. At four sub-pixels per pixel, -3 floors to -1 where
    // truncation would give 0, and 9 floors to 2.
    EXPECT_TRUE(Rect::NearlyEquals(out[0], Rect{-1, 2, 0, 1}, 0));
    EXPECT_EQ(d.stageView.invalid.count, 1) << "taking leaves the stage's own list";
    d.ClearScreenRects();
    EXPECT_EQ(d.screenRects.count, 0);
}

}  // namespace
}  // namespace tvx::testing
