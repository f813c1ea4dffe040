// PrintJob.addPage: a clip is drawn as one page (by the player's own rasterizer when asked for a picture) that
// the job keeps until it is sent: only the clip shows, over the area asked for, at the frame asked for, and the clip goes
// back to its frame afterwards.
#include <algorithm>
#include <string>
#include <vector>

#include "NativesFixture.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "player/PrintJobRecord.h"
#include "render/VectorPrint.h"

namespace tvx {
namespace {

constexpr int kStageWidth = 200, kStageHeight = 150;

// A square of size pixels at the origin, filled with the colour.
void AddSquare(builder::MovieBuilder& movie, uint16_t id, int size, builder::Rgba color) {
    const int t = size * 20;
    builder::ShapeDesc s;
    s.styles.fills = {builder::FillStyleDesc::Solid(color)};
    builder::ShapeRecord move = builder::ShapeRecord::Move(0, 0);
    move.fill0 = 1;
    s.records = {move, builder::ShapeRecord::Line(t, 0), builder::ShapeRecord::Line(0, t),
                 builder::ShapeRecord::Line(-t, 0), builder::ShapeRecord::Line(0, -t)};
    movie.AddTag(32, builder::ShapeBody(32, id, builder::RectDesc{0, t, 0, t}, s));
}

class PrintJobPage : public NativesFixture {
public:
    // White stage; a red 40-pixel square at (0, 0) on the root; clip "c" at (100, 60) showing a blue
    // 40-pixel square in its first frame and a green one over it in its second.
    void BootPrintMovie() {
        builder::MovieBuilder movie;
        movie.SetVersion(8).SetStageSize(kStageWidth, kStageHeight);
        movie.AddTag(9, builder::TagWriter().Rgb(255, 255, 255));
        AddSquare(movie, 1, 40, builder::Rgba{255, 0, 0, 255});
        AddSquare(movie, 2, 40, builder::Rgba{0, 0, 255, 255});
        AddSquare(movie, 3, 40, builder::Rgba{0, 255, 0, 255});
        builder::MovieBuilder clip;
        builder::AddPlace(clip, {.depth = 1, .character = 2});
        clip.ShowFrame();
        builder::AddPlace(clip, {.depth = 2, .character = 3});
        clip.ShowFrame();
        builder::AddSprite(movie, 4, clip);
        builder::AddPlace(movie, {.depth = 1, .character = 1});
        builder::AddPlace(movie, {.depth = 2, .character = 4, .matrix = builder::MatrixDesc::Translate(2000, 1200),
                                  .name = "c"});
        movie.ShowFrame();
        LoadAndBoot(movie.Build());
    }
    // A started job of the PrintJob object in variable pj, as a confirmed print dialog leaves it.
    PrintJobRecord* StartJob() {
        Words("'pj' 0 'PrintJob' newf setvar");
        auto* job = new PrintJobRecord;
        job->paperWidth = job->pageWidth = 1000;
        job->paperHeight = job->pageHeight = 1000;
        job->owner = ObjectVar("pj");
        player.printJob = job;
        return job;
    }
    void TearDown() override {
        delete player.printJob;
        player.printJob = nullptr;
        NativesFixture::TearDown();
    }
    // The colour of a page pixel as "r,g,b".
    static std::string ColorAt(const PrintedPage& page, int x, int y) {
        const uint8_t* p = &page.pixels[(size_t(y) * page.width + x) * 4];
        return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
    }
};

TEST_F(PrintJobPage, APageShowsOnlyItsClipOverTheAreaAtTheFrameAskedFor) {
    BootPrintMovie();
    PrintJobRecord* job = StartJob();
    Timeline* clip = stage.ChildAt(2)->timeline;
    ASSERT_NE(clip, nullptr);
    const int32_t frameBefore = clip->currentFrame;
    // The whole level as a picture: the stage's frame at four image pixels a point.
    Words("'whole' 'printAsBitmap' true 1 makeObject null 0 3 $pj 'addPage' call setvar");
    // Clip c at its second frame over an area of its own space that reaches where the red square lies.
    Words("'part' 2 'printAsBitmap' true 1 makeObject 'xMin' -100 'xMax' 40 'yMin' -60 'yMax' 40 4 makeObject $c 4 "
          "$pj 'addPage' call setvar");
    // Without the option a page of shapes is paths.
    Words("'paths' 0 1 $pj 'addPage' call setvar");
    EXPECT_EQ(Var("whole"), "bool:true");
    EXPECT_EQ(Var("part"), "bool:true");
    EXPECT_EQ(Var("paths"), "bool:true");
    ASSERT_EQ(job->pages.size(), 3u);
    EXPECT_TRUE(job->pages[0].vectors.empty());
    EXPECT_TRUE(job->pages[2].pixels.empty());
    EXPECT_FALSE(job->pages[2].vectors.empty());
    EXPECT_DOUBLE_EQ(job->pages[2].pointWidth, kStageWidth);

    const PrintedPage& whole = job->pages[0];
    EXPECT_EQ(whole.width, kStageWidth * 4);
    EXPECT_EQ(whole.height, kStageHeight * 4);
    EXPECT_DOUBLE_EQ(whole.pointWidth, kStageWidth);
    struct Probe {
        int x, y;  // stage pixels
        const char* color;
    };
    for (const Probe& p : {Probe{20, 20, "255,0,0"}, Probe{120, 80, "0,0,255"}, Probe{70, 20, "255,255,255"},
                           Probe{160, 130, "255,255,255"}})
        EXPECT_EQ(ColorAt(whole, p.x * 4 + 2, p.y * 4 + 2), p.color) << "whole page at " << p.x << "," << p.y;

    const PrintedPage& part = job->pages[1];
    EXPECT_EQ(part.width, 140 * 4);
    EXPECT_EQ(part.height, 100 * 4);
    // Clip pixels: its square turned green at frame 2; the root's red square is not part of the clip.
    for (const Probe& p : {Probe{20, 20, "0,255,0"}, Probe{-80, -40, "255,255,255"}, Probe{-20, 20, "255,255,255"}})
        EXPECT_EQ(ColorAt(part, (p.x + 100) * 4 + 2, (p.y + 60) * 4 + 2), p.color) << "clip page at " << p.x << "," << p.y;
    EXPECT_EQ(clip->currentFrame, frameBefore) << "the clip goes back to its frame";

    // A frame the clip does not have, an empty area or no target add nothing.
    Words("'r1' 3 null null $c 4 $pj 'addPage' call setvar "
          "'r2' 'xMin' 5 'xMax' 5 'yMin' 0 'yMax' 10 4 makeObject $c 2 $pj 'addPage' call setvar "
          "'r3' 0 $pj 'addPage' call setvar");
    EXPECT_EQ(Var("r1"), "bool:false");
    EXPECT_EQ(Var("r2"), "bool:false");
    EXPECT_EQ(Var("r3"), "bool:false");
    EXPECT_EQ(job->pages.size(), 3u);
}

// A page wider than the paper is shrunk to it, and its image keeps within the limits of a bitmap page.
TEST_F(PrintJobPage, LargePagesAreShrunkToThePaperAndTheirImagesLimited) {
    BootPrintMovie();
    PrintJobRecord* job = StartJob();
    job->pageWidth = 100;
    Words("'r' 'xMin' 0 'xMax' 4000 'yMin' 0 'yMax' 100 4 makeObject 0 2 $pj 'addPage' call setvar");
    EXPECT_EQ(Var("r"), "bool:true");
    ASSERT_EQ(job->pages.size(), 1u);
    EXPECT_DOUBLE_EQ(job->pages[0].pointWidth, 100);
    EXPECT_DOUBLE_EQ(job->pages[0].pointHeight, 2.5);
    int32_t w = 6000, h = 4000;
    LimitPrintImageSize(&w, &h);
    EXPECT_EQ(w, 1500);
    EXPECT_EQ(h, 1000);
}

// The steps of a vector page: the page filled with the background straightened from premultiplied (alpha
// below 255 divided back, alpha 0 black), then, for a shape whose middle edge has a fill on each side, one
// path per fill, the lower fill first, both along the shared edge.
TEST_F(PrintJobPage, AnEdgeOfTwoFillsGoesIntoBothPathsLowerFillFirst) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(9, builder::TagWriter().Rgb(255, 255, 255));
    builder::ShapeDesc s;
    s.styles.fills = {builder::FillStyleDesc::Solid(builder::Rgba{255, 0, 0, 255}),
                      builder::FillStyleDesc::Solid(builder::Rgba{0, 0, 255, 255})};
    using R = builder::ShapeRecord;
    // The middle edge (2000, 0)-(2000, 2000) first, blue on one side and red on the other; then the rest of
    // each box with its fill alone.
    R middle = R::Move(2000, 0);
    middle.fill0 = 2, middle.fill1 = 1;
    R left = R::Styles(0, 1);
    R right = R::Move(2000, 0);
    right.fill0 = 2, right.fill1 = 0;
    s.records = {middle, R::Line(0, 2000), left, R::Line(-2000, 0), R::Line(0, -2000), R::Line(2000, 0),
                 right, R::Line(2000, 0), R::Line(0, 2000), R::Line(-2000, 0)};
    movie.AddTag(32, builder::ShapeBody(32, 1, builder::RectDesc{0, 4000, 0, 2000}, s));
    builder::AddPlace(movie, {.depth = 1, .character = 1});
    movie.ShowFrame();
    LoadAndBoot(movie.Build());
    DisplayObject* root = stage.level.owner;
    ASSERT_NE(root, nullptr);
    const Rect area{0, 4000, 0, 2000};
    struct Background {
        uint32_t premultiplied;  // alpha << 24 | blue << 16 | green << 8 | red
        uint8_t straight[4];
    };
    for (const Background& b : {Background{0xff336699u, {0x99, 0x66, 0x33, 255}},
                                Background{0x80402010u, {32, 64, 128, 128}}, Background{0x00402010u, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(b.premultiplied);
        GdiPrintDevice device;
        ASSERT_TRUE(PrintPageAsVectors(&player, root, area, 0.5, b.premultiplied, &device));
        std::vector<const PageOp*> fills;
        for (const PageOp& op : device.ops)
            if (op.kind == PageOp::kFill) fills.push_back(&op);
        ASSERT_EQ(fills.size(), 3u);
        EXPECT_EQ(std::vector<uint8_t>(fills[0]->rgba, fills[0]->rgba + 4),
                  std::vector<uint8_t>(b.straight, b.straight + 4));
        EXPECT_EQ(std::vector<uint8_t>(fills[1]->rgba, fills[1]->rgba + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
        EXPECT_EQ(std::vector<uint8_t>(fills[2]->rgba, fills[2]->rgba + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
        // Each box's path: its corners, the shared edge's ends (1000 device units across, half a unit a twip)
        // among them.
        auto pathOp = [](const PageOp* op) {
            return op->kind == PageOp::kMoveTo || op->kind == PageOp::kLineTo || op->kind == PageOp::kCurveTo ||
                   op->kind == PageOp::kClosePath;
        };
        for (size_t n = 1; n < 3; ++n) {
            // The fill's path: the path steps just before it.
            const PageOp* begin = fills[n];
            while (begin > device.ops.data() && pathOp(begin - 1)) --begin;
            double minX = 1e9, maxX = -1e9;
            int points = 0;
            for (const PageOp* op = begin; op != fills[n]; ++op) {
                if (op->kind != PageOp::kMoveTo && op->kind != PageOp::kLineTo) continue;
                minX = std::min(minX, op->x[0]), maxX = std::max(maxX, op->x[0]);
                ++points;
            }
            EXPECT_GE(points, 4) << n;
            EXPECT_EQ(n == 1 ? maxX : minX, 1000) << n;
            EXPECT_EQ(n == 1 ? minX : maxX, n == 1 ? 0 : 2000) << n;
        }
    }
}

// Content wholly outside the page is left out of it; what overlaps it, even by a little, is kept, and a clip
// placed off the page still brings its children that are on it.
TEST_F(PrintJobPage, ContentOffThePageIsLeftOut) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kStageWidth, kStageHeight);
    movie.AddTag(9, builder::TagWriter().Rgb(255, 255, 255));
    AddSquare(movie, 1, 40, builder::Rgba{255, 0, 0, 255});
    AddSquare(movie, 2, 40, builder::Rgba{0, 0, 255, 255});
    AddSquare(movie, 3, 40, builder::Rgba{0, 255, 0, 255});
    AddSquare(movie, 4, 40, builder::Rgba{255, 255, 0, 255});
    builder::MovieBuilder clip;
    builder::AddPlace(clip, {.depth = 1, .character = 4, .matrix = builder::MatrixDesc::Translate(-4000, 600)});
    clip.ShowFrame();
    builder::AddSprite(movie, 5, clip);
    builder::AddPlace(movie, {.depth = 1, .character = 1, .matrix = builder::MatrixDesc::Translate(400, 400)});
    // Blue: left of the page and below it, by 10 pixels; green: over the right edge by a pixel.
    builder::AddPlace(movie, {.depth = 2, .character = 2, .matrix = builder::MatrixDesc::Translate(-1000, 400)});
    builder::AddPlace(movie, {.depth = 3, .character = 2, .matrix = builder::MatrixDesc::Translate(400, 3200)});
    builder::AddPlace(movie, {.depth = 4, .character = 3, .matrix = builder::MatrixDesc::Translate(3980, 400)});
    // Yellow: in a clip placed beyond the right edge, itself drawn back onto the page.
    builder::AddPlace(movie, {.depth = 5, .character = 5, .matrix = builder::MatrixDesc::Translate(5000, 0)});
    movie.ShowFrame();
    LoadAndBoot(movie.Build());
    DisplayObject* root = stage.level.owner;
    ASSERT_NE(root, nullptr);
    GdiPrintDevice device;
    ASSERT_TRUE(PrintPageAsVectors(&player, root, Rect{0, 4000, 0, 3000}, 0.5, 0xffffffffu, &device));
    std::vector<std::string> colors;
    for (const PageOp& op : device.ops)
        if (op.kind == PageOp::kFill)
            colors.push_back(std::to_string(op.rgba[0]) + "," + std::to_string(op.rgba[1]) + "," + std::to_string(op.rgba[2]));
    EXPECT_EQ(colors, (std::vector<std::string>{"255,255,255", "255,0,0", "0,255,0", "255,255,0"}));
}

}  // namespace
}  // namespace tvx
