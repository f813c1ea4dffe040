// Clips drawn through bitmap caches: what each frame re-renders and re-filters (the cache's counters), and
// the stage each gives against the same movie drawn without caching.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "MovieBuilder.h"
#include "ShadowMovie.h"
#include "ShapeTags.h"
#include "TagWriter.h"
#include "TimelineTags.h"
#include "bitmap/BitmapCacheView.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace tvx {
namespace {

using namespace builder;

constexpr int kW = 160, kH = 120;

// A glow of blur 6, strength 1, quality 1, green.
std::vector<uint8_t> GlowBytes() {
    const uint8_t green[4] = {0, 255, 0, 255};
    return DropShadowFilterBytes(green, 6 << 16, 6 << 16, 0, 0, 0x100, 0x20 | 1);
}

struct ClipOptions {
    bool cached = true;
    std::vector<std::vector<uint8_t>> filters;
    uint8_t blendMode = 0;
    int32_t x = 800;  // twips
};

// A sprite holding a curved shape (a circle-ish blob of quadratic curves) with a small square beside it,
// placed at (40, 30) on a white stage.
std::vector<uint8_t> ClipMovie(const ClipOptions& o) {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH).SetFrameRate(0x0C00);
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(255, 255, 255));
    ShapeDesc blob;
    blob.styles.fills = {FillStyleDesc::Solid({200, 30, 40})};
    ShapeRecord start = ShapeRecord::Move(0, 400);
    start.fill0 = 1;
    blob.records = {start, ShapeRecord::Curve(0, -400, 400, 0), ShapeRecord::Curve(400, 0, 0, 400),
                    ShapeRecord::Curve(0, 400, -400, 0), ShapeRecord::Curve(-400, 0, 0, -400)};
    movie.AddTag(32, ShapeBody(32, 1, {0, 800, 0, 800}, blob));
    ShapeDesc square;
    square.styles.fills = {FillStyleDesc::Solid({20, 40, 220})};
    square.records = PolygonRecords({{900, 100}, {1100, 100}, {1100, 300}, {900, 300}}, 1);
    movie.AddTag(32, ShapeBody(32, 2, {900, 1100, 100, 300}, square));
    MovieBuilder sprite;
    PlaceDesc a;
    a.depth = 1, a.character = 1;
    AddPlace(sprite, a);
    PlaceDesc b;
    b.depth = 2, b.character = 2;
    AddPlace(sprite, b);
    sprite.ShowFrame();
    AddSprite(movie, 3, sprite);
    PlaceDesc place;
    place.depth = 1;
    place.character = 3;
    place.matrix = MatrixDesc::Translate(o.x, 600);
    if (o.cached) place.cacheAsBitmap = 1;
    if (!o.filters.empty()) place.filters = FilterListBytes(o.filters);
    if (o.blendMode) place.blendMode = o.blendMode;
    AddPlace(movie, place, true);
    movie.ShowFrame();
    return movie.Build();
}

struct Stage {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kW, kH, SurfaceFormat::Rgb32, nullptr, 4};

    explicit Stage(const std::vector<uint8_t>& bytes) {
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
        RenderMovieFrame(&player, 0, &target, 4);
    }
    DisplayObject* Clip() { return player.rootLevel->owner->firstChild; }
    BitmapCacheView* Cache() { return Clip()->props->bitmapCache; }
    // The next frame of drawing: only what changed.
    void Redraw() {
        player.display->DrawInvalidRects();
        player.display->ClearScreenRects();
    }
    void MoveBy(int32_t dx, int32_t dy) {
        DisplayObject* c = Clip();
        c->matrix.tx += dx, c->matrix.ty += dy;
        c->Invalidate();
        Redraw();
    }
    uint32_t Pixel(int x, int y) const { return reinterpret_cast<const uint32_t*>(target.Row(y))[x] & 0xFFFFFF; }
};

int32_t WorstChannel(const Stage& a, const Stage& b, int32_t* differing) {
    int32_t worst = 0;
    *differing = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t p = a.Pixel(x, y), q = b.Pixel(x, y);
            int32_t d = 0;
            for (int k = 0; k < 24; k += 8) d = std::max(d, std::abs(int32_t((p >> k) & 255) - int32_t((q >> k) & 255)));
            worst = std::max(worst, d);
            *differing += d > 0;
        }
    return worst;
}

// A cached clip moved 3 pixels a frame re-renders nothing. Without filters each frame equals the clip drawn
// uncached, but for the rounding of anti-aliased edge pixels composited twice (at most 1 per channel); with
// a glow, it equals the cache made afresh at the new place.
TEST(BitmapCache, APureMoveRerendersNothing) {
    for (bool glow : {false, true}) {
        SCOPED_TRACE(glow ? "with a glow" : "plain");
        ClipOptions cached, reference;
        if (glow) cached.filters = reference.filters = {GlowBytes()};
        reference.cached = glow;
        Stage c(ClipMovie(cached)), u(ClipMovie(reference));
        ASSERT_NE(c.Cache(), nullptr);
        ASSERT_TRUE(c.Cache()->active);
        const int64_t rendered = c.Cache()->renderedPixels;
        EXPECT_GT(rendered, 0);
        int32_t differing = 0;
        EXPECT_LE(WorstChannel(c, u, &differing), 1);
        for (int frame = 1; frame <= 4; ++frame) {
            c.MoveBy(60, 0);
            EXPECT_EQ(c.Cache()->renderedPixels, rendered) << "frame " << frame;
            if (glow) {
                ClipOptions moved = cached;
                moved.x += 60 * frame;
                Stage fresh(ClipMovie(moved));
                EXPECT_EQ(WorstChannel(c, fresh, &differing), 0) << "frame " << frame << ": " << differing << " pixels";
            } else {
                u.MoveBy(60, 0);
                EXPECT_LE(WorstChannel(c, u, &differing), 1) << "frame " << frame;
                EXPECT_LT(differing, 200) << "frame " << frame;
            }
        }
        EXPECT_GT(c.Cache()->blits, 0);
    }
}

}  // namespace
}  // namespace tvx
