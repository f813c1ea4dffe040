// Clips drawn through bitmap caches: what each frame re-renders and re-filters (the cache's counters), and
// the stage each gives against the same movie drawn without caching.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstdlib>
#include <optional>
#include <tuple>
#include <vector>

#include "ButtonTags.h"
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
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/NativeBinding.h"
#include "script/NativeCall.h"
#include "support/PictureCompare.h"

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
    bool greenless = false;  // a colour transform that takes green away
    std::optional<uint16_t> clipDepth;
    // A mask sprite above the clip: a 60 x 50 pixel rectangle of black at this alpha, its left side at
    // maskX twips, y from 25 to 75 pixels; cached when maskCached (then its alpha masks the clip's pixels).
    int maskAlpha = -1;
    int32_t maskX = 1000;
    bool maskCached = true;
    // The sprite is placed inside another one (character 6), which takes the placement and its options.
    bool wrapped = false;
};

// A sprite holding a curved shape (a circle-ish blob of quadratic curves) with a small square beside it,
// placed at (40, 30) on a white stage.
std::vector<uint8_t> ClipMovie(const ClipOptions& o) {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH).SetFrameRate(0x0C00);
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(255, 255, 255));
    movie.AddTag(32, ShapeBody(32, 1, {0, 800, 0, 800}, testing::CurvedBlob(800, {200, 30, 40})));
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
    if (o.wrapped) {
        MovieBuilder wrapper;
        PlaceDesc inner;
        inner.depth = 1, inner.character = 3;
        AddPlace(wrapper, inner);
        wrapper.ShowFrame();
        AddSprite(movie, 6, wrapper);
    }
    PlaceDesc place;
    place.depth = 1;
    place.character = o.wrapped ? 6 : 3;
    place.matrix = MatrixDesc::Translate(o.x, 600);
    if (o.cached) place.cacheAsBitmap = 1;
    if (!o.filters.empty()) place.filters = FilterListBytes(o.filters);
    if (o.blendMode) place.blendMode = o.blendMode;
    if (o.greenless) {
        ColorTransformDesc ct;
        ct.hasMultiply = true;
        ct.greenMul = 0;
        place.colorTransform = ct;
    }
    if (o.clipDepth) place.clipDepth = o.clipDepth;
    if (o.maskAlpha >= 0) place.name = "clip";
    AddPlace(movie, place, true);
    if (o.maskAlpha >= 0) {
        ShapeDesc cover;
        cover.styles.fills = {FillStyleDesc::Solid({0, 0, 0, uint8_t(o.maskAlpha)})};
        cover.records = PolygonRecords({{0, 0}, {1200, 0}, {1200, 1000}, {0, 1000}}, 1);
        movie.AddTag(32, ShapeBody(32, 4, {0, 1200, 0, 1000}, cover));
        MovieBuilder holder;
        PlaceDesc inner;
        inner.depth = 1, inner.character = 4;
        AddPlace(holder, inner);
        holder.ShowFrame();
        AddSprite(movie, 5, holder);
        PlaceDesc mask;
        mask.depth = 2, mask.character = 5;
        mask.matrix = MatrixDesc::Translate(o.maskX, 500);
        mask.name = "mask";
        if (o.maskCached) mask.cacheAsBitmap = 1;
        AddPlace(movie, mask, true);
    }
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
    // The sprite at depth 2 becomes the clip's mask: the script's clip.setMask(mask).
    void MaskClip() {
        ScriptValue mask;
        mask.SetString(&player, "mask", 8);
        const ScriptValue clip = ScriptValue::Pointer(Clip()->timeline->EnsureRootObject(), ScriptValue::kTagObject);
        NativeCall call{&player, player.rootLevel, 1, &mask, 0, ScriptValue(), clip, 11};
        NativeMovieClip(&call);
        ASSERT_EQ(Clip()->props->maskPartner, Clip()->nextSibling);
        Redraw();
    }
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
    // A child of the clip changed: its colour darkened.
    void ChangeChild(int depth) {
        for (DisplayObject* c = Clip()->firstChild; c; c = c->nextSibling) {
            if (c->depth != depth) continue;
            ColorTransformRecord ct;
            ct.redMultiplier = 128;
            ct.UpdateFlags();
            c->SetColorTransform(ct);
            c->Invalidate();
        }
        Redraw();
    }
    uint32_t Pixel(int x, int y) const { return reinterpret_cast<const uint32_t*>(target.Row(y))[x] & 0xFFFFFF; }
};

int32_t WorstChannel(const Stage& a, const Stage& b, int32_t* differing) {
    return testing::WorstChannel(a, b, kW, kH, [](const Stage& s, int x, int y) { return s.Pixel(x, y); }, differing);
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

// A change to one child re-renders only its dirty rectangle; with one filter only the area it grows to is
// filtered again, with two the whole output.
TEST(BitmapCache, AChildChangeRerendersItsRectangle) {
    for (int filters : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << filters << " filters");
        ClipOptions o;
        if (filters >= 1) o.filters.push_back(GlowBytes());
        if (filters == 2) o.filters.push_back(BlurFilterBytes(2 << 16, 2 << 16, 1));
        Stage c(ClipMovie(o));
        BitmapCacheView* cache = c.Cache();
        ASSERT_TRUE(cache && cache->active);
        const int64_t rendered = cache->renderedPixels, filtered = cache->filteredPixels;
        const int64_t cacheArea = int64_t(cache->cacheWidth) * cache->cacheHeight;
        const int64_t outputArea = int64_t(cache->outputWidth) * cache->outputHeight;
        c.ChangeChild(2);  // the 10-pixel square
        const int64_t again = cache->renderedPixels - rendered;
        EXPECT_GT(again, 100);
        EXPECT_LE(again, 16 * 16);  // the square and two pixels of anti-aliasing around it
        EXPECT_LT(again, cacheArea / 4);
        if (filters == 1) {
            EXPECT_GT(cache->filteredPixels - filtered, again);
            EXPECT_LT(cache->filteredPixels - filtered, outputArea / 2);
        } else if (filters == 2) {
            EXPECT_EQ(cache->filteredPixels - filtered, outputArea);
        }
        // What it shows equals the changed clip cached afresh.
        ClipOptions same = o;
        Stage fresh(ClipMovie(same));
        fresh.ChangeChild(2);
        int32_t differing = 0;
        EXPECT_EQ(WorstChannel(c, fresh, &differing), 0) << differing << " pixels";
    }
}

// A rectangle of width pixels, cached: 2879 pixels of content make a 2880-pixel cache (one spare column),
// 2880 make 2881, which is drawn without a surface.
TEST(BitmapCache, TheLargestCacheIs2880Pixels) {
    for (int32_t width : {2879, 2880}) {
        MovieBuilder movie;
        movie.SetVersion(8);
        movie.SetStageSize(kW, kH).SetFrameRate(0x0C00);
        ShapeDesc bar;
        bar.styles.fills = {FillStyleDesc::Solid({0, 0, 0})};
        bar.records = PolygonRecords({{0, 0}, {width * 20, 0}, {width * 20, 200}, {0, 200}}, 1);
        movie.AddTag(32, ShapeBody(32, 1, {0, width * 20, 0, 200}, bar));
        MovieBuilder sprite;
        PlaceDesc a;
        a.depth = 1, a.character = 1;
        AddPlace(sprite, a);
        sprite.ShowFrame();
        AddSprite(movie, 2, sprite);
        PlaceDesc place;
        place.depth = 1, place.character = 2, place.cacheAsBitmap = 1;
        place.matrix = MatrixDesc::Translate(0, 400);
        AddPlace(movie, place, true);
        movie.ShowFrame();
        Stage c(movie.Build());
        ASSERT_NE(c.Cache(), nullptr);
        EXPECT_EQ(c.Cache()->cacheWidth, width + 1);
        EXPECT_EQ(c.Cache()->active != 0, width + 1 <= 2880) << width;
        // Drawn either way.
        EXPECT_EQ(c.Pixel(5, 25), 0u);
        EXPECT_EQ(c.Pixel(5, 35), 0xFFFFFFu);
    }
}

TEST(BitmapCache, AClipLayerIsNeverCached) {
    ClipOptions o;
    o.clipDepth = 5;
    Stage c(ClipMovie(o));
    EXPECT_FALSE(c.Clip()->WantsBitmapCache());
    if (BitmapCacheView* cache = c.Cache()) {
        EXPECT_FALSE(cache->active);
    }
}

// The glow is computed from the untransformed pixels, and the colour transform applies to the result:
// a colour transform without green turns the green glow grey.
TEST(BitmapCache, TheGlowComesBeforeTheColorTransform) {
    ClipOptions o;
    o.filters = {GlowBytes()};
    o.greenless = true;
    Stage c(ClipMovie(o));
    // Just left of the blob's left end (x = 40 at y = 50), inside the glow.
    const uint32_t p = c.Pixel(38, 50);
    const int32_t r = int32_t(p >> 16), g = int32_t((p >> 8) & 255), b = int32_t(p & 255);
    EXPECT_LT(r, 250);
    EXPECT_LE(std::abs(r - g), 1);
    EXPECT_LE(std::abs(b - g), 1);
}

// A non-normal blend mode composites by the quad path; blend mode 2 ("layer") composites as normal does,
// and its quad gives the pixels the direct copy gives.
TEST(BitmapCache, BlendModesCompositeAsQuadsThatEqualTheCopy) {
    ClipOptions normal, layer, multiply;
    layer.blendMode = 2;
    multiply.blendMode = 3;
    Stage n(ClipMovie(normal)), l(ClipMovie(layer)), m(ClipMovie(multiply));
    EXPECT_GT(n.Cache()->blits, 0);
    EXPECT_EQ(n.Cache()->quads, 0);
    EXPECT_GT(l.Cache()->quads, 0);
    EXPECT_EQ(l.Cache()->blits, 0);
    EXPECT_GT(m.Cache()->quads, 0);
    EXPECT_EQ(m.Cache()->blits, 0);
    int32_t differing = 0;
    EXPECT_EQ(WorstChannel(n, l, &differing), 0) << differing << " pixels";
    // Multiplied over white the clip looks as it is.
    EXPECT_LE(WorstChannel(n, m, &differing), 1);
}

// A mask that does not overlap the cached clip leaves nothing of it.
TEST(BitmapCache, AMaskThatMissesTheClipHidesIt) {
    Stage c(ClipMovie(ClipOptions()));
    EXPECT_NE(c.Pixel(60, 50), 0xFFFFFFu);
    DisplayObject* clip = c.Clip();
    DisplayObject* blob = clip->firstChild;
    // The clip's own first child, moved far away, masks it.
    blob->matrix.tx = 100000;
    blob->Invalidate();
    clip->SetMask(blob);
    blob->SetMask(clip);
    blob->flags |= DisplayObject::kMaskOwner;
    clip->Invalidate();
    c.Redraw();
    c.player.display->InvalidateStage();
    c.Redraw();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(c.Pixel(x, y), 0xFFFFFFu) << x << "," << y;
}

// A cached clip masked by a cached mask takes the mask's alpha: each pixel of the clip under the mask is
// its premultiplied colour times the mask's alpha (a x c >> 8, the alpha too), composited over the white
// stage; the clip shows nothing outside the mask. An uncached mask clips as a shape, whatever its alpha.
TEST(BitmapCache, ABitmapMaskMultipliesByItsAlpha) {
    struct Case {
        int alpha;
        bool maskCached;
    };
    for (const Case& k : {Case{255, true}, Case{128, true}, Case{64, true}, Case{0, true}, Case{128, false}}) {
        SCOPED_TRACE(::testing::Message() << "mask alpha " << k.alpha << (k.maskCached ? " cached" : " uncached"));
        ClipOptions o;
        o.maskAlpha = k.alpha;
        o.maskCached = k.maskCached;
        Stage c(ClipMovie(o));
        c.MaskClip();
        // The blob (200, 30, 40) at (60, 50) and the square (20, 40, 220) at (90, 40) lie under the mask
        // (x 50 to 110); the blob at (45, 50) does not.
        const uint32_t blob = 0xC81E28, square = 0x1428DC;
        auto expected = [&](uint32_t color) {
            if (!k.maskCached) return color;
            const uint32_t a = 255u * uint32_t(k.alpha) >> 8;
            uint32_t out = 0;
            for (int sh = 0; sh < 24; sh += 8) {
                const uint32_t premultiplied = ((color >> sh) & 255) * uint32_t(k.alpha) >> 8;
                out |= (premultiplied + (255 * (255 - a) + 127) / 255) << sh;
            }
            return out;
        };
        for (const auto& [x, y, color] : {std::tuple{60, 50, blob}, std::tuple{90, 40, square}}) {
            const uint32_t got = c.Pixel(x, y), want = expected(color);
            for (int sh = 0; sh < 24; sh += 8)
                EXPECT_LE(std::abs(int((got >> sh) & 255) - int((want >> sh) & 255)), 1)
                    << x << "," << y << std::hex << " got " << got << " want " << want;
        }
        EXPECT_EQ(c.Pixel(45, 50), 0xFFFFFFu);
        EXPECT_EQ(c.Pixel(115, 50), 0xFFFFFFu);
    }
}

// The mouse goes through a bitmap mask as the pixels do: where the cached mask's alpha is 0 the clip is
// not hit although the mask's shape covers the point, and any alpha lets it through; an uncached mask
// clips the mouse by its shape, as it clips the picture. Beside the mask nothing is hit either way.
TEST(BitmapCache, ABitmapMaskLetsTheMouseThroughByItsAlpha) {
    struct Case {
        int alpha;
        bool maskCached;
        bool hit;
    };
    for (const Case& k : {Case{255, true, true}, Case{64, true, true}, Case{1, true, true}, Case{0, true, false},
                          Case{0, false, true}}) {
        SCOPED_TRACE(::testing::Message() << "mask alpha " << k.alpha << (k.maskCached ? " cached" : " uncached"));
        ClipOptions o;
        o.maskAlpha = k.alpha;
        o.maskCached = k.maskCached;
        Stage c(ClipMovie(o));
        // Before it masks, the mask's sprite lies over the blob, and the blob beside it takes the point.
        DisplayObject* before = c.player.display->FindInstanceAt(Point{60, 50});
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->parent, c.Clip()->nextSibling);
        before = c.player.display->FindInstanceAt(Point{45, 50});
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->parent, c.Clip());
        c.MaskClip();
        EXPECT_EQ(c.Clip()->BitmapMaskPartner() != nullptr, k.maskCached);
        DisplayObject* found = c.player.display->FindInstanceAt(Point{60, 50});
        EXPECT_EQ(found != nullptr && found->parent == c.Clip(), k.hit);
        EXPECT_EQ(c.player.display->FindInstanceAt(Point{45, 50}), nullptr);
    }
}

// A cached mask that does not overlap the cached clip leaves nothing of either on the stage.
TEST(BitmapCache, ABitmapMaskThatMissesTheClipHidesIt) {
    ClipOptions o;
    o.maskAlpha = 255;
    o.maskX = 2400;  // x 120 to 180 pixels: right of the clip, which ends at 95
    Stage c(ClipMovie(o));
    EXPECT_NE(c.Pixel(60, 50), 0xFFFFFFu);
    c.MaskClip();
    ASSERT_NE(c.Clip()->BitmapMaskPartner(), nullptr);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(c.Pixel(x, y), 0xFFFFFFu) << x << "," << y;
}

// The masked pixels follow the mask: moving the mask, or changing a child of the clip (only its rectangle
// is rendered again and masked once), shows what the same stage made afresh shows.
TEST(BitmapCache, ABitmapMaskFollowsChanges) {
    ClipOptions o;
    o.maskAlpha = 128;
    Stage c(ClipMovie(o));
    c.MaskClip();
    BitmapCacheView* cache = c.Cache();
    ASSERT_TRUE(cache && cache->active);
    const int64_t rendered = cache->renderedPixels;
    c.ChangeChild(2);
    EXPECT_LT(cache->renderedPixels - rendered, int64_t(cache->cacheWidth) * cache->cacheHeight / 4);
    // The whole cache composited again shows every pixel of it.
    c.player.display->InvalidateStage();
    c.Redraw();
    // The reference is masked after the change, in one rendering.
    Stage changed(ClipMovie(o));
    changed.ChangeChild(2);
    changed.MaskClip();
    int32_t differing = 0;
    EXPECT_EQ(WorstChannel(c, changed, &differing), 0) << differing << " pixels";

    DisplayObject* mask = c.Clip()->nextSibling;
    mask->matrix.tx += 200;
    mask->Invalidate();
    c.Redraw();
    ClipOptions moved = o;
    moved.maskX += 200;
    Stage fresh(ClipMovie(moved));
    fresh.ChangeChild(2);
    fresh.MaskClip();
    EXPECT_EQ(WorstChannel(c, fresh, &differing), 0) << differing << " pixels";
    EXPECT_EQ(c.Pixel(55, 50), 0xFFFFFFu);
    EXPECT_NE(c.Pixel(65, 50), 0xFFFFFFu);
}

// The focus rectangle of a cached clip, or of a child inside its cache, is drawn into the cache and shows
// as it does without caching; taking the focus away leaves the clip as it was.
TEST(BitmapCache, TheFocusRectangleIsDrawnInsideTheCache) {
    for (bool child : {false, true}) {
        SCOPED_TRACE(child ? "a sprite inside the cached clip" : "the cached clip itself");
        ClipOptions cachedOptions, plainOptions;
        cachedOptions.wrapped = plainOptions.wrapped = child;
        plainOptions.cached = false;
        Stage c(ClipMovie(cachedOptions)), u(ClipMovie(plainOptions));
        ASSERT_TRUE(c.Cache() && c.Cache()->active);
        auto focus = [&](Stage& s, bool on) {
            DisplayRoot* display = s.player.display;
            DisplayObject* target = child ? s.Clip()->firstChild : s.Clip();
            if (on) {
                target->ComputeBounds(&display->focusRect);
                display->focusInstance = target;
                display->InvalidateFocusRect(target);
            } else {
                display->InvalidateFocusRect(target);
                display->focusRect.SetEmpty();
                display->focusInstance = nullptr;
            }
            s.Redraw();
        };
        const int64_t rendered = c.Cache()->renderedPixels;
        focus(c, true), focus(u, true);
        // The clip spans x 40 to 95, y 30 to 70.
        const int x = 41, y = 50;
        EXPECT_EQ(c.Pixel(x, y), 0xFFFF00u);
        EXPECT_EQ(u.Pixel(x, y), 0xFFFF00u);
        int32_t differing = 0;
        EXPECT_LE(WorstChannel(c, u, &differing), 1);
        EXPECT_LT(differing, 200);
        // Drawn by rendering the cache again, where the rectangle lies.
        EXPECT_GT(c.Cache()->renderedPixels, rendered);
        focus(c, false), focus(u, false);
        EXPECT_NE(c.Pixel(x, y), 0xFFFF00u);
        EXPECT_LE(WorstChannel(c, u, &differing), 1);
        EXPECT_LT(differing, 200);
        Stage fresh(ClipMovie(cachedOptions));
        EXPECT_EQ(WorstChannel(c, fresh, &differing), 0) << differing << " pixels";
    }
}

// A button whose up record carries a glow (and a blend mode after it), and a second up record beside it;
// or, as the reference, the same two squares placed directly, the first with the glow when asked.
std::vector<uint8_t> ButtonMovie(uint8_t version, bool asButton, bool glow) {
    MovieBuilder movie;
    movie.SetVersion(version);
    movie.SetStageSize(kW, kH).SetFrameRate(0x0C00);
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(255, 255, 255));
    const uint16_t ids[2] = {1, 2};
    const int32_t xs[2] = {200, 1200};
    for (int i = 0; i < 2; ++i) {
        ShapeDesc square;
        square.styles.fills = {FillStyleDesc::Solid({200, 30, 40})};
        square.records = PolygonRecords({{xs[i], 200}, {xs[i] + 600, 200}, {xs[i] + 600, 800}, {xs[i], 800}}, 1);
        movie.AddTag(32, ShapeBody(32, ids[i], {xs[i], xs[i] + 600, 200, 800}, square));
    }
    const MatrixDesc at = MatrixDesc::Translate(400, 600);
    if (asButton) {
        std::vector<ButtonRecordDesc> records = {
            {.states = 0x9, .character = 1, .depth = 1, .filters = FilterListBytes({GlowBytes()}), .blendMode = 1},
            {.states = 0x1, .character = 2, .depth = 2}};
        movie.AddTag(kTagButton2, Button2Body(3, false, records, {}));
        AddPlace(movie, {.depth = 1, .character = 3, .matrix = at});
    } else {
        PlaceDesc first{.depth = 1, .character = 1, .matrix = at};
        if (glow) first.filters = FilterListBytes({GlowBytes()});
        AddPlace(movie, first, glow);
        AddPlace(movie, {.depth = 2, .character = 2, .matrix = at});
    }
    movie.ShowFrame();
    return movie.Build();
}

// A button record's filters draw through the cache of the state it places; before version 8 they (and
// the blend byte) are read past, not shown, and the records after them are read whole.
TEST(BitmapCache, AButtonRecordsFiltersDrawThroughItsCache) {
    struct Case {
        const char* name;
        uint8_t version;
        bool glow;
    } cases[] = {{"version 8", 8, true}, {"version 7", 7, false}};
    for (const Case& c : cases) {
        Stage button(ButtonMovie(c.version, true, false));
        Stage reference(ButtonMovie(8, false, c.glow));
        int32_t differing = 0;
        EXPECT_EQ(WorstChannel(button, reference, &differing), 0) << c.name << ": " << differing << " pixels";
        // Green from the glow beside the first square, and the second square drawn.
        EXPECT_EQ(button.Pixel(29, 45) != 0xFFFFFFu, c.glow) << c.name;
        EXPECT_EQ(button.Pixel(95, 45), 0xC81E28u) << c.name;
    }
}

// Scrolling a scroll window by 3 pixels re-renders a 3-pixel strip and shows what drawing afresh shows.
TEST(BitmapCache, ScrollingRerendersTheUncoveredStrip) {
    Stage c(ClipMovie(ClipOptions()));
    BitmapCacheView* cache = c.Cache();
    cache->requestedFlags |= BitmapCacheView::kScrollRect;
    cache->scrollX = 0, cache->scrollY = 0, cache->scrollWidth = 40 * 20, cache->scrollHeight = 30 * 20;
    c.Clip()->Invalidate();
    c.Redraw();
    ASSERT_TRUE(cache->active);
    EXPECT_EQ(cache->cacheWidth, 41);
    const int64_t rendered = cache->renderedPixels;
    cache->scrollX = 3 * 20;
    c.Clip()->Invalidate();
    c.Redraw();
    EXPECT_EQ(cache->renderedPixels - rendered, 3 * cache->cacheHeight);
    Stage fresh(ClipMovie(ClipOptions()));
    BitmapCacheView* other = fresh.Cache();
    other->requestedFlags |= BitmapCacheView::kScrollRect;
    other->scrollX = 3 * 20, other->scrollY = 0, other->scrollWidth = 40 * 20, other->scrollHeight = 30 * 20;
    fresh.Clip()->Invalidate();
    fresh.Redraw();
    int32_t differing = 0;
    EXPECT_EQ(WorstChannel(c, fresh, &differing), 0) << differing << " pixels";
}

// A turned scroll window takes the mouse inside the turned window only, not in the rest of its bounds.
TEST(BitmapCache, ARotatedScrollWindowIsHitByItsPolygon) {
    Stage c(ClipMovie(ClipOptions()));
    DisplayObject* clip = c.Clip();
    BitmapCacheView* cache = c.Cache();
    cache->requestedFlags |= BitmapCacheView::kScrollRect;
    cache->scrollWidth = 40 * 20, cache->scrollHeight = 40 * 20;
    // Turned 45 degrees about the clip's origin at (40, 30).
    clip->matrix.SetFloatIdentity();
    clip->matrix.a.real = clip->matrix.d.real = 0.70710678f;
    clip->matrix.b.real = 0.70710678f, clip->matrix.c.real = -0.70710678f;
    clip->matrix.tx = 800, clip->matrix.ty = 600;
    clip->Invalidate();
    c.Redraw();
    // The window's corners: (40, 30), (60, 50), (40, 70), (20, 50). (55, 35) is inside the bounding box of
    // the turned window but outside the window; (40, 45) is inside, over the blob.
    EXPECT_NE(c.player.display->FindInstanceAt(Point{40, 45}), nullptr);
    EXPECT_EQ(c.player.display->FindInstanceAt(Point{57, 34}), nullptr);
    EXPECT_EQ(c.Pixel(57, 34), 0xFFFFFFu);
}

}  // namespace
}  // namespace tvx
