// The numbered clip properties read and written by number, by name and by byte code; quality names;
// points between a clip's space and the root's.
#include <gtest/gtest.h>

#include <cmath>

#include "PathFixture.h"
#include "bitmap/BitmapCacheView.h"
#include "core/TransformMatrix.h"
#include "text/TextFieldEngine.h"

namespace tvx {
namespace {

using ClipProperties = PathFixture;

// Short spellings for push lists. Int and Double stay apart because a property number may arrive
// as either, and the byte code test pushes fractional ones.
PushItem S(const char* s) { return PushItem::String(s); }
PushItem I(int32_t n) { return PushItem::Int(n); }
PushItem D(double x) { return PushItem::Double(x); }

// The position is the property number, so the order must not change: kX is 0, kName 13, kYMouse
// 21. The tests use 22 as the first number outside the table.
enum { kX = 0, kY, kXScale, kYScale, kCurrentFrame, kTotalFrames, kAlpha, kVisible, kWidth, kHeight, kRotation,
       kTarget, kFramesLoaded, kName, kDropTarget, kUrl, kHighQuality, kFocusRect, kSoundBufTime, kQuality,
       kXMouse, kYMouse };

TEST_F(ClipProperties, WrittenValuesReadBack) {
    Start(8);
    Timeline* a = Clip("a");
    // Reads a property and gives it as "type:text", so each check covers the value's type as well
    // as its content. The call's own result is dropped here; the out-of-range check below looks at
    // it.
    auto get = [&](int index) {
        ScriptValue v;
        player.GetClipProperty(a, index, &v);
        return DescribeValue(v);
    };
    auto set = [&](int index, ScriptValue v) { player.SetClipPropertyByIndex(a, index, v); };
    auto number = [&](double x) {
        ScriptValue v;
        player.MakeNumberValue(&v, x);
        return v;
    };
    // The shape inside "b" is 2000 by 1000 twips. At 20 twips to a pixel that is 100 by 50, and
    // neither clip is scaled yet.
    EXPECT_EQ(get(kWidth), "number:100");
    EXPECT_EQ(get(kHeight), "number:50");
    EXPECT_EQ(get(kXScale), "number:100");

    struct Case {
        int index;
        double written;
        const char* read;
    };
    // The rows run in order on one clip and each leaves its value behind. Rotation ends at 0, the
    // x scale at 100 and alpha at 50, which the checks after the loop start from. Angles are
    // brought into the half turn either side of 0: 270 - 360 = -90 and -190 + 360 = 170. The sound
    // buffer time drops its fraction, and the two frame counters ignore writes.
    const Case cases[] = {
        {kX, 12.5, "number:12.5"},
        {kY, -3, "number:-3"},
        {kRotation, 270, "number:-90"},
        {kRotation, -190, "number:170"},
        {kRotation, 0, "number:0"},
        {kAlpha, 50, "number:50"},
        {kXScale, 150, "number:150"},
        {kXScale, 100, "number:100"},
        {kSoundBufTime, 7.9, "number:7"},
        {kCurrentFrame, 3, "number:1"},
        {kTotalFrames, 9, "number:3"},
    };
    for (const Case& k : cases) {
        set(k.index, number(k.written));
        // The message names the row, since a failed EXPECT does not stop the loop.
        EXPECT_EQ(get(k.index), k.read) << "property " << k.index << " = " << k.written;
    }
    // A NaN and a negative size change nothing.
    set(kAlpha, number(std::nan("")));
    EXPECT_EQ(get(kAlpha), "number:50");
    set(kWidth, number(-5));
    EXPECT_EQ(get(kWidth), "number:100");
    // Width goes through the scale and back; the height stays.
    set(kWidth, number(200));
    EXPECT_EQ(get(kWidth), "number:200");
    // The unscaled width is 100, so asking for 200 sets the x scale to 200 percent.
    EXPECT_EQ(get(kXScale), "number:200");
    EXPECT_EQ(get(kHeight), "number:50");
    set(kHeight, number(25));
    // 25 of the unscaled 50 pixels is a y scale of 50 percent, and the width set before is
    // untouched.
    EXPECT_EQ(get(kYScale), "number:50");
    EXPECT_EQ(get(kWidth), "number:200");
    set(kXScale, number(std::nan("")));
    EXPECT_EQ(get(kXScale), "number:200");
    set(kWidth, number(0));
    // Zero is a valid size, unlike -5: the scale becomes 0.
    EXPECT_EQ(get(kXScale), "number:0");

    ScriptValue no;
    no.SetBool(false);
    set(kVisible, no);
    EXPECT_EQ(get(kVisible), "bool:false");
    // Outside the table: undefined and false, on reads by number and through the action.
    ScriptValue out = number(4);
    // The value starts as the number 4, so reading undefined afterwards proves that the failed
    // call overwrites its output.
    EXPECT_FALSE(player.GetClipProperty(a, 22, &out));
    EXPECT_EQ(DescribeValue(out), "undefined");
    EXPECT_EQ(get(kTarget), "string:/a");
    EXPECT_EQ(get(kFramesLoaded), "number:3");
    EXPECT_EQ(get(kDropTarget), "string:");
    EXPECT_DOUBLE_EQ(player.GetClipPropertyNumber(a, kTotalFrames), 3);
    // With no clip the numeric getter answers 0.
    EXPECT_DOUBLE_EQ(player.GetClipPropertyNumber(nullptr, kTotalFrames), 0);
}

TEST_F(ClipProperties, VisibilityAndAlphaMarkTheTransformAsScripts) {
    Start(8);
    DisplayObject* d = Clip("c")->owner;
    ScriptValue yes;
    yes.SetBool(true);
    player.SetClipPropertyByIndex(Clip("c"), kVisible, yes);
    // The clip starts out visible, so writing true is no change. This check has to come before the
    // alpha write, which sets the same flag.
    EXPECT_FALSE(d->flags & DisplayObject::kTransformByScript) << "an unchanged visibility does nothing";
    // 100 is the alpha the clip already has.
    ScriptValue hundred = ScriptValue::FromInteger(100);
    player.SetClipPropertyByIndex(Clip("c"), kAlpha, hundred);
    EXPECT_TRUE(d->flags & DisplayObject::kTransformByScript) << "an unchanged alpha still marks the clip";
}

TEST_F(ClipProperties, QualityByNumberAndName) {
    Start(8);
    Timeline* a = Clip("a");
    auto quality = [&]() {
        ScriptValue v;
        player.GetClipProperty(a, kQuality, &v);
        return DescribeValue(v);
    };
    // The numbers 2, 1 and 0 select BEST, HIGH and LOW. They are written through one property and
    // read back by name through another, so both must work on the same player setting.
    player.SetClipPropertyByIndex(a, kHighQuality, ScriptValue::FromInteger(2));
    EXPECT_EQ(quality(), "string:BEST");
    player.SetClipPropertyByIndex(a, kHighQuality, ScriptValue::FromInteger(1));
    EXPECT_EQ(quality(), "string:HIGH");
    player.SetClipPropertyByIndex(a, kHighQuality, ScriptValue::FromInteger(0));
    EXPECT_EQ(quality(), "string:LOW");
    ScriptValue text;
    text.SetString(&player, "autohigh", 8);
    player.SetClipPropertyByIndex(a, kQuality, text);
    // The automatic mode reads back as plain HIGH. Only the player's flag tells the two apart, so
    // it is checked as well.
    EXPECT_EQ(quality(), "string:HIGH");
    EXPECT_TRUE(player.autoQuality);
    // Names match in any letter case, and a name without "auto" also switches the automatic mode
    // off.
    text.SetString(&player, "Medium", 8);
    player.SetClipPropertyByIndex(a, kQuality, text);
    EXPECT_EQ(player.quality, CorePlayer::kQualityMedium);
    EXPECT_FALSE(player.autoQuality);
    // An unknown name leaves the quality as it was.
    text.SetString(&player, "bogus", 8);
    player.SetClipPropertyByIndex(a, kQuality, text);
    EXPECT_EQ(player.quality, CorePlayer::kQualityMedium);
    // The numeric setter has no quality by name.
    player.SetClipPropertyFromValue(a, kQuality, 0);
    // Written through kHighQuality, a 0 selects LOW, so a quality still at MEDIUM shows that the
    // number was not applied here.
    EXPECT_EQ(player.quality, CorePlayer::kQualityMedium);

    // Toggling: MEDIUM becomes HIGH, HIGH becomes LOW.
    ActionAssembler toggle;
    // One assembled block is run twice; the second run starts from the quality the first one left.
    toggle.Op("toggleQuality");
    RunCode(toggle);
    EXPECT_EQ(player.quality, CorePlayer::kQualityHigh);
    RunCode(toggle);
    EXPECT_EQ(player.quality, CorePlayer::kQualityLow);
}

TEST_F(ClipProperties, PropertyNamesAndNumbersFromByteCode) {
    Start(8);
    // The level is unscaled and unmoved at this point, so the stage position is also its own
    // _ymouse: 400 / 20 = 20.
    player.mouseY = 400;  // 20 pixels down the stage
    ActionAssembler a;
    // getVariable replaces the name "a" on the stack with the clip, and setMember then takes
    // value, name and clip. The capital in "_X" shows that property names ignore case even in a
    // version 8 movie.
    a.Push({S("a")}).Op("getVariable").Push({S("_X"), I(30)}).Op("setMember");
    // The name "x" is pushed first and waits at the bottom of the stack until setVariable takes it
    // with the value read.
    a.Push({S("x"), S("a")}).Op("getVariable").Push({S("_x")}).Op("getMember").Op("setVariable");
    a.Push({S("p21"), S("a"), D(21.9)}).Op("getProperty").Op("setVariable");
    // The fraction is cut towards zero, so -0.5 becomes property 0 and is not refused as negative.
    a.Push({S("p0"), S("a"), D(-0.5)}).Op("getProperty").Op("setVariable");
    // One past the table: the action pushes undefined, and the assignment still runs.
    a.Push({S("p22"), S("a"), I(22)}).Op("getProperty").Op("setVariable");
    // No clip is called "zz", so the property read gives undefined.
    a.Push({S("none"), S("zz"), I(0)}).Op("getProperty").Op("setVariable");
    // From here on the clip answers to "renamed", and the next line has to find it by that name.
    a.Push({S("c"), I(13), S("renamed")}).Op("setProperty");
    a.Push({S("t"), S("renamed"), I(11)}).Op("getProperty").Op("setVariable");
    // The part before the colon picks the clip and the part after it is a property, so this sets
    // the alpha of "b" and makes no variable.
    a.Push({S("a/b:_alpha"), I(25)}).Op("setVariable");
    a.Push({S("_root._rotation"), I(90)}).Op("setVariable");
    RunCode(a);
    EXPECT_EQ(Var("x"), "number:30");
    EXPECT_EQ(Var("p21"), "number:20") << "21.9 reads _ymouse";
    EXPECT_EQ(Var("p0"), "number:30") << "-0.5 reads _x";
    EXPECT_EQ(Var("p22"), "undefined");
    EXPECT_EQ(Var("none"), "undefined");
    EXPECT_EQ(Var("t"), "string:/renamed");
    // A full multiplier is 256, so 25 percent is 256 * 25 / 100 = 64.
    EXPECT_EQ(Clip("a.b")->owner->props->colorTransform.alphaMultiplier, 64);
    EXPECT_DOUBLE_EQ(Level()->owner->rotation, 90);
    EXPECT_EQ(Member(Clip("a")->GetRootObject(), "_X"), "missing") << "no member is made for a property";

    // The lookup ignores case and gives the property number, or -1 for a name outside the table.
    // The underscore is part of the name, so "x" is not found.
    EXPECT_EQ(player.BuiltInPropertyIndex(Name("_X")), 0);
    EXPECT_EQ(player.BuiltInPropertyIndex(Name("_yMouse")), 21);
    EXPECT_EQ(player.BuiltInPropertyIndex(Name("x")), -1);
    EXPECT_EQ(player.BuiltInPropertyIndex(Name("_nothing")), -1);
}

TEST_F(ClipProperties, RenamingDropsCachedPathsOfTheClipAndInside) {
    Start(8);
    Timeline* b = Clip("a.b");
    // This read is needed: without a path cached beforehand, the check after the rename could not
    // catch a stale one.
    EXPECT_EQ(DotPath(b), "_level0.a.b");  // now cached
    ScriptValue name;
    name.SetString(&player, "z", 8);
    // The parent is renamed, not "b" itself, so the change has to reach the cached paths of the
    // clips inside it.
    player.SetClipPropertyByIndex(Clip("a"), kName, name);
    EXPECT_EQ(DotPath(b), "_level0.z.b");
    ScriptValue target;
    player.GetClipProperty(b, kTarget, &target);
    // The slash form follows the rename too.
    EXPECT_EQ(DescribeValue(target), "string:/z/b");
    // A null name changes nothing.
    ScriptValue null;
    null.SetNull();
    player.SetClipPropertyByIndex(Clip("z"), kName, null);
    EXPECT_EQ(DotPath(b), "_level0.z.b");
    ScriptValue got;
    player.GetClipProperty(Clip("z"), kName, &got);
    EXPECT_EQ(DescribeValue(got), "string:z");
}

TEST_F(ClipProperties, FocusRectFollowsTheMovieVersion) {
    // Version 6 tells an unset value (null on a sprite) from true and false. The level starts out
    // as true.
    Start(6);
    Timeline* a = Clip("a");
    auto get = [&](Timeline* t) {
        ScriptValue v;
        player.GetClipProperty(t, kFocusRect, &v);
        return DescribeValue(v);
    };
    EXPECT_EQ(get(a), "null");
    EXPECT_EQ(get(Level()), "bool:true");
    ScriptValue no;
    no.SetBool(false);
    player.SetClipPropertyByIndex(a, kFocusRect, no);
    EXPECT_EQ(get(a), "bool:false");
    // Writing undefined takes the sprite back to unset, which differs from false.
    ScriptValue undefined;
    player.SetClipPropertyByIndex(a, kFocusRect, undefined);
    EXPECT_EQ(get(a), "null");
    // A number is accepted as well and reads back as a boolean.
    player.SetClipPropertyByIndex(Level(), kFocusRect, ScriptValue::FromInteger(0));
    EXPECT_EQ(get(Level()), "bool:false");

    // The fixture's player already runs a version 6 movie, so the version 5 one gets a rig with a
    // player of its own.
    PathRig old;
    old.Start(5);
    ScriptValue v;
    old.player.GetClipProperty(old.Clip("a"), kFocusRect, &v);
    // Before version 6 the property reads as a number, even on a sprite where nothing was set.
    EXPECT_EQ(DescribeValue(v), "number:1");
}

TEST_F(ClipProperties, VersionFourScaleAndRotationWorkOnTheMatrix) {
    PathMovie m(4);
    ActionAssembler a;
    // The scale is written before the rotation, so the rotation has to keep the length that the x
    // column already has.
    a.Push({S("a"), I(kXScale), I(200)}).Op("setProperty");
    a.Push({S("a"), I(kRotation), I(90)}).Op("setProperty");
    a.Push({S("r"), S("a"), I(kRotation)}).Op("getProperty").Op("setVariable");
    a.Push({S("s"), S("a"), I(kXScale)}).Op("getProperty").Op("setVariable");
    m.levelCode = a.Build();
    Start(m);
    player.RunActions(1);
    TransformMatrix mx = Clip("a")->owner->matrix;
    // The entries may be held in another form, and .fixed is meaningful only after this
    // conversion. It works on a copy, so the clip's own matrix is left alone.
    mx.ToFixedMode();
    // The x column turned to 90 degrees with its length of 2.
    EXPECT_NEAR(mx.a.fixed, 0, 64);
    // In 16.16 fixed point 65536 is 1. A quarter turn takes (2, 0) to (0, 2) and (0, 1) to (-1,
    // 0), hence b = 2 and c = -1. The tolerance of 64 is about a thousandth.
    EXPECT_NEAR(mx.b.fixed, 2 * 65536, 64);
    EXPECT_NEAR(mx.c.fixed, -65536, 64);
    EXPECT_NEAR(mx.d.fixed, 0, 64);
    EXPECT_EQ(Var("r"), "number:90");
    EXPECT_EQ(Var("s"), "number:200");
}

TEST_F(ClipProperties, PointsBetweenANestedClipAndTheRoot) {
    PathMovie m(8);
    // a: scale 2 and 1.5, at (1000, 600) twips; b inside: turned 30 degrees, at (200, -100).
    m.aMatrix.hasScale = true;
    m.aMatrix.scaleX = 2 * 65536;
    // 3 * 32768 is 1.5 in 16.16 fixed point.
    m.aMatrix.scaleY = 3 * 32768;
    m.aMatrix.tx = 1000;
    m.aMatrix.ty = 600;
    const double angle = 30 * M_PI / 180;
    m.bMatrix.hasScale = true;
    // cos 30 degrees * 65536 rounds to 56756, and the sine below to 32768.
    m.bMatrix.scaleX = m.bMatrix.scaleY = static_cast<int32_t>(std::lround(std::cos(angle) * 65536));
    m.bMatrix.hasRotate = true;
    m.bMatrix.rotateSkew0 = static_cast<int32_t>(std::lround(std::sin(angle) * 65536));
    // Opposite skews with equal scales make a pure rotation, without shear.
    m.bMatrix.rotateSkew1 = -m.bMatrix.rotateSkew0;
    m.bMatrix.tx = 200;
    m.bMatrix.ty = -100;
    Start(m);
    DisplayObject* b = Clip("a.b")->owner;

    // Computed here: b's matrix, then a's.
    auto toRoot = [&](double x, double y, double* gx, double* gy) {
        // The rounded matrix entries are used, not the exact cosine and sine, so rounding in the
        // matrix itself does not count as an error. For (400, 0): bx is about 546.4 and by is 100,
        // which gives (2092.8, 750) in root space.
        double c = m.bMatrix.scaleX / 65536.0, s = m.bMatrix.rotateSkew0 / 65536.0;
        double bx = c * x - s * y + 200, by = s * x + c * y - 100;
        *gx = 2 * bx + 1000;
        *gy = 1.5 * by + 600;
    };
    const Point points[] = {{0, 0}, {400, 0}, {0, 400}, {-250, 730}};
    for (Point p : points) {
        double gx, gy;
        toRoot(p.x, p.y, &gx, &gy);
        Point q = p;
        player.LocalToGlobal(b, &q, false);
        // Points hold whole twips, so the result may be off by about one.
        EXPECT_NEAR(q.x, gx, 1.01) << p.x << "," << p.y;
        EXPECT_NEAR(q.y, gy, 1.01) << p.x << "," << p.y;
        // The way back starts from the rounded root point, so two roundings add up and the
        // tolerance is doubled.
        player.GlobalToLocal(b, &q, false);
        EXPECT_NEAR(q.x, p.x, 2.01);
        EXPECT_NEAR(q.y, p.y, 2.01);
    }
    // The bounds of b's shape (0..2000 x 0..1000 twips) in root space: the box around its four corners.
    Rect bounds;
    player.GetGlobalBounds(b, &bounds, false);
    // Under the rotation no single corner gives the whole box. The left edge comes from (0, 1000)
    // at about 400 and the right edge from (2000, 0) at about 4864.
    double xs[4], ys[4];
    toRoot(0, 0, &xs[0], &ys[0]);
    toRoot(2000, 0, &xs[1], &ys[1]);
    toRoot(0, 1000, &xs[2], &ys[2]);
    toRoot(2000, 1000, &xs[3], &ys[3]);
    EXPECT_NEAR(bounds.xmin, *std::min_element(xs, xs + 4), 2);
    EXPECT_NEAR(bounds.xmax, *std::max_element(xs, xs + 4), 2);
    EXPECT_NEAR(bounds.ymin, *std::min_element(ys, ys + 4), 2);
    EXPECT_NEAR(bounds.ymax, *std::max_element(ys, ys + 4), 2);
    EXPECT_EQ(b->matrix.tx, 200) << "the clip keeps its own matrix";

    // _xmouse is the stage mouse in the clip's space.
    player.mouseX = 1000 + 2 * 200;
    // The origin of "b" sits at (200, -100) inside "a", which a's matrix takes to (1400, 450).
    // With the mouse there, _xmouse in "b" must be 0.
    player.mouseY = 600 + static_cast<int32_t>(1.5 * -100);
    ScriptValue v;
    player.GetClipProperty(Clip("a.b"), kXMouse, &v);
    // The property is in pixels, so 0.1 allows two twips of rounding.
    EXPECT_NEAR(ScriptValue::ToNumber(v, 0, &player), 0, 0.1);
}

// A clip's scroll window moves its content on the way to the root; where its cache's pixels sit on the
// device does not (a cached clip measures as an uncached one). Its own window stays out of its bounds.
TEST_F(ClipProperties, BitmapCacheMatricesJoinTheChain) {
    PathMovie m(8);
    m.aMatrix.hasScale = true;
    // Small enough for the cache to fit its largest surface in this display's twips.
    m.aMatrix.scaleX = 32768;
    m.aMatrix.scaleY = 49152;
    m.aMatrix.tx = 1000;
    m.aMatrix.ty = 600;
    m.bMatrix.tx = 200;
    m.bMatrix.ty = -100;
    Start(m);
    DisplayObject* a = Clip("a")->owner;
    DisplayObject* b = Clip("a.b")->owner;
    const Point points[] = {{0, 0}, {500, -300}};
    Point uncached[2];
    // Measured before any cache exists; the part without a scroll window compares against these
    // points.
    for (int i = 0; i < 2; ++i) {
        uncached[i] = points[i];
        player.LocalToGlobal(b, &uncached[i], false);
    }

    // The test keeps the pointer to change the cache's settings later and never deletes it itself.
    auto* cache = new BitmapCacheView(player.display->renderer->displayTables, player.display, &player);
    a->SetBitmapCache(cache);
    ASSERT_EQ(a->props->bitmapCache, cache);
    cache->requestedFlags = BitmapCacheView::kCacheAsBitmap | BitmapCacheView::kScrollRect;
    cache->scrollX = 300, cache->scrollY = -200, cache->scrollWidth = 4000, cache->scrollHeight = 2000;
    Point p{0, 0};
    player.LocalToGlobal(b, &p, false);
    // b's offset of 200 is halved and 1000 added, giving 1100. The scroll of 300 is already set
    // but has no effect before the first update.
    EXPECT_EQ(p.x, 200 / 2 + 1000) << "a cache that was never built counts for nothing";

    // Changed cache settings take effect through a redraw: the clip is marked invalid, then the
    // display works through its invalid regions. Each change of requestedFlags below needs this
    // call.
    auto update = [&] {
        a->Invalidate();
        player.display->UpdateInvalidRegions();
    };
    update();
    ASSERT_TRUE(a->HasBitmapCache());
    // With an offset of 0 the checks below could not tell whether the surface's position had
    // leaked into the chain.
    ASSERT_NE(cache->pixelOffsetX, 0) << "the surface sits away from the device origin";
    ASSERT_TRUE(cache->active);
    // For (0, 0) this gives 0.5 * (200 - 300) + 1000 = 950 and 0.75 * (-100 + 200) + 600 = 675;
    // for (500, -300) it gives 1200 and 450.
    for (Point q : points) {
        // b's translation, a's scroll, then a's scale and translation.
        const double gx = 0.5 * (q.x + 200 - 300) + 1000, gy = 0.75 * (q.y - 100 + 200) + 600;
        Point r = q;
        player.LocalToGlobal(b, &r, false);
        EXPECT_NEAR(r.x, gx, 1.01);
        EXPECT_NEAR(r.y, gy, 1.01);
        player.GlobalToLocal(b, &r, false);
        EXPECT_NEAR(r.x, q.x, 1.01);
        EXPECT_NEAR(r.y, q.y, 1.01);
    }
    Point origin{0, 0};
    player.LocalToGlobal(a, &origin, false);
    // The clip's own points are scrolled too: -150 + 1000 = 850, and 200 * 0.75 + 600 = 750.
    EXPECT_EQ(origin.x, -300 / 2 + 1000);
    EXPECT_EQ(origin.y, 600 + 150);
    Rect bounds;
    player.GetGlobalBounds(a, &bounds, false);
    // Rect lists xmin, xmax, ymin, ymax. The 4000 by 2000 window scales to 2000 by 1500 and starts
    // at a's position, not at the scrolled origin.
    EXPECT_TRUE(Rect::NearlyEquals(bounds, Rect{1000, 1000 + 4000 / 2, 600, 600 + 1500}, 1))
        << "the window through a's matrix, its own scroll left out";

    // Without the window the cache moves nothing.
    cache->requestedFlags = BitmapCacheView::kCacheAsBitmap;
    update();
    // The cache must still be in use here, or matching the uncached points would prove nothing
    // about it.
    ASSERT_TRUE(a->HasBitmapCache());
    ASSERT_TRUE(cache->active);
    for (int i = 0; i < 2; ++i) {
        Point r = points[i];
        player.LocalToGlobal(b, &r, false);
        EXPECT_NEAR(r.x, uncached[i].x, 1.01);
        EXPECT_NEAR(r.y, uncached[i].y, 1.01);
    }

    // A clip layer is never drawn through a cache.
    cache->requestedFlags |= BitmapCacheView::kScrollRect;
    update();
    a->SetClipDepth(5);
    Point layered{0, 0};
    player.LocalToGlobal(a, &layered, false);
    // The scroll window is on again, and through an active cache this would be 850 as before. As a
    // clip layer the origin stays at a's plain translation.
    EXPECT_EQ(layered.x, 1000);
    a->SetClipDepth(0);
}

// An edit text reports and takes positions and sizes by its field's rectangle: setting a size resizes
// the field instead of scaling the instance.
TEST_F(ClipProperties, EditTextIsMeasuredAndResizedByItsField) {
    PathMovie m(8);
    builder::EditTextFields edit;
    edit.id = 30;
    // In twips: x from 100 to 2100 and y from -40 to 560. The corner is off the origin on purpose,
    // so that the field's offset shows in positions.
    edit.bounds = builder::RectDesc{100, 2100, -40, 560};
    m.movie.AddTag(kTagEditText, builder::EditTextBody(edit));
    AddPlace(m.movie, {.depth = 3, .character = 30, .matrix = MatrixDesc::Translate(200, 300), .name = "t"});
    Start(m);
    DisplayObject* t = nullptr;
    // Clip() hands back a timeline, while this test needs the display object, so the text is
    // picked out by its depth.
    for (DisplayObject* k = Level()->owner->firstChild; k != nullptr; k = k->nextSibling)
        if (k->depth == 3) t = k;
    ASSERT_NE(t, nullptr);
    TextFieldEngine* field = t->props->textField;
    ASSERT_NE(field, nullptr);
    auto number = [&](int index) {
        ScriptValue out;
        EXPECT_TRUE(player.GetGeometryProperty(t, index, &out));
        return ScriptValue::ToNumber(out, 0, &player);
    };

    // The instance is placed at 200 and the field's left edge is 100 further, so 300 twips or 15
    // pixels.
    EXPECT_DOUBLE_EQ(number(kX), (200 + 100) * 0.05);
    EXPECT_DOUBLE_EQ(number(kWidth), 100);
    field->autoSizeRect.xmax = 3100;  // the field grew: its rectangle, not the character's, counts
    // (3100 - 100) / 20 = 150.
    EXPECT_DOUBLE_EQ(number(kWidth), 150);

    player.SetClipProperty(t, kWidth, 50);
    EXPECT_EQ(field->autoSizeRect.xmin, 100);
    // 50 pixels are 1000 twips; the left edge stays and the right edge moves.
    EXPECT_EQ(field->autoSizeRect.xmax, 100 + 1000);
    EXPECT_DOUBLE_EQ(t->xScale, 100) << "resized, not scaled";
    EXPECT_DOUBLE_EQ(number(kWidth), 50);
    player.SetClipProperty(t, kHeight, 12.75);
    // 12.75 * 20 = 255, measured from the top edge at -40, so the bottom lands at 215.
    EXPECT_EQ(field->autoSizeRect.ymax, -40 + 255);
    player.SetClipProperty(t, kWidth, -5);
    EXPECT_EQ(field->autoSizeRect.xmax, 1100) << "a negative size is ignored";

    // _x places the field's corner, whatever the field's origin.
    player.SetClipProperty(t, kX, 40);
    // 40 pixels are 800 twips. The field starts 100 inside the instance, so the instance goes to
    // 700, and reading back gives (700 + 100) / 20 = 40.
    EXPECT_EQ(t->matrix.tx, 800 - 100);
    EXPECT_DOUBLE_EQ(number(kX), 40);
}

}  // namespace
}  // namespace tvx
