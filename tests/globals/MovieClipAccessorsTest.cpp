// MovieClip's accessors, ColorTransform and Transform as scripts use them.
#include <gtest/gtest.h>

#include "ClipFixture.h"
#include "bitmap/BitmapCacheView.h"
#include "player/DisplayRoot.h"

namespace tvx {
namespace {

// Drives clip, video and colour transform members from script and compares what the getters
// return; several tests then also read the native fields behind them. Each test boots its own
// level, runs cases through CheckWords, and takes native objects from ClipA() or the stage. The
// cases of one call run in order in a single block, so a case sees the state that earlier ones
// left, and reordering them changes the expected values.
class ClipAccessorsTest : public ClipFixture {};

TEST_F(ClipAccessorsTest, TabIndexLockRootAndBlendMode) {
    BootClips(8);
    CheckWords({
        {"", "$a .tabIndex", "undefined"},
        {"$a 'tabIndex' 3.7 set", "$a .tabIndex", "number:3"},
        {"$a 'tabIndex' null set", "$a .tabIndex", "undefined"},
        {"", "$a ._lockroot", "bool:false"},
        {"$a '_lockroot' 1 set", "$a ._lockroot", "bool:true"},
        {"", "$a .blendMode", "string:normal"},
        {"$a 'blendMode' 'multiply' set", "$a .blendMode", "string:multiply"},
    });
    // The getter's true could come from a stored script value; this shows that the setter reached
    // the display object's own flag.
    EXPECT_NE(ClipA()->owner->flags & DisplayObject::kLockRoot, 0u);
}

TEST_F(ClipAccessorsTest, CacheSettingsLiveOnTheCacheView) {
    BootClips(8);
    DisplayObject* a = ClipA()->owner;
    // Must come before any script touches the cache settings, since even a read creates the view.
    ASSERT_EQ(a->props->bitmapCache, nullptr);
    // Reading makes the view and turns the display root's cache processing on.
    CheckWords({{"", "$a .opaqueBackground", "undefined"}});
    ASSERT_NE(a->props->bitmapCache, nullptr);
    EXPECT_TRUE(stage.display.cachesInUse);
    CheckWords({
        {"$a 'opaqueBackground' 1193046 set", "$a .opaqueBackground", "number:1193046"},
        // A numeric string is no number: the background goes.
        {"$a 'opaqueBackground' '255' set", "$a .opaqueBackground", "undefined"},
        {"", "$a .cacheAsBitmap", "bool:false"},
        {"$a 'cacheAsBitmap' 1 set", "$a .cacheAsBitmap", "bool:true"},
        {"", "$a .scrollRect", "undefined"},
        {"$a 'scrollRect' 'x' 1.7 'y' 0 'width' 10.5 'height' 5 4 makeObject set", "$a .scrollRect .x", "number:1"},
        {"", "$a .scrollRect .width", "number:10"},
        {"", "$a .scrollRect .height", "number:5"},
        {"", "$a .filters .length", "number:0"},
    });
    const BitmapCacheView* cache = a->props->bitmapCache;
    // x is truncated before the sum, the sum before the difference.
    EXPECT_EQ(cache->scrollX, 20);
    // With x 1.7 and width 10.5, x becomes 1, the sum 11.5 becomes 11, and 11 - 1 gives 10 pixels,
    // or 200 at 20 units each. Adding the untruncated x would give 12.2 and end at 220.
    EXPECT_EQ(cache->scrollWidth, 200);
    EXPECT_EQ(cache->scrollHeight, 100);
    EXPECT_NE(cache->requestedFlags & BitmapCacheView::kCacheAsBitmap, 0u);
    // Assigning something that is not an object removes the rectangle set above, so the getter
    // goes back to undefined.
    CheckWords({{"$a 'scrollRect' 5 set", "$a .scrollRect", "undefined"}});
}

TEST_F(ClipAccessorsTest, TransformIsCopiedNotLive) {
    BootClips(8);
    // The transform is taken while $b is at 10, so moving $b to 50 later leaves $a at 10. The case
    // that overwrites the Transform class has to stay last: from then on the getter yields
    // undefined.
    CheckWords({
        {"$b '_x' 10 set $b '_alpha' 50 set $a 'transform' $b .transform set $b '_x' 50 set", "$a ._x", "number:10"},
        {"", "$a ._alpha", "number:50"},
        {"", "$b .transform .matrix .tx", "number:50"},
        // Anything but a Transform changes nothing.
        {"$a 'transform' 1 makeObject set", "$a ._x", "number:10"},
        {"$tavro .geom 'Transform' undefined set", "$a .transform", "undefined"},
    });
}

TEST_F(ClipAccessorsTest, ColorTransformObjects) {
    BootClips(8);
    const std::string ct = " $tavro .geom 'ColorTransform' new";
    // Arguments are pushed last first, so in 't3' the 0.5 next to the count 8 is redMultiplier and
    // the 10 is redOffset. 't2' passes only two arguments and keeps the defaults. For concat,
    // adding 10 and then doubling gives 2x + 20; the opposite order would leave the offset at 10.
    CheckWords({
        {"'t' 0" + ct + " setvar", "$t .redMultiplier", "number:1"},
        {"", "$t .alphaOffset", "number:0"},
        {"'t2' 2 1 2" + ct + " setvar", "$t2 .greenMultiplier", "number:1"},
        {"'t3' 0 0 0 10 1 1 1 0.5 8" + ct + " setvar", "$t3 .redMultiplier", "number:0.5"},
        {"", "$t3 .redOffset", "number:10"},
        // A copy is independent of its source.
        {"'c3' $t3 1" + ct + " setvar $t3 'redOffset' 99 set", "$c3 .redOffset", "number:10"},
        {"$t 'alphaMultiplier' 0.25 set $t 'alphaOffset' 7 set $t 'rgb' 1193046 set", "$t .rgb", "number:1193046"},
        {"", "$t .alphaMultiplier", "number:0.25"},
        {"", "$t .alphaOffset", "number:7"},
        {"", "$t .redMultiplier", "number:0"},
        {"'u' 0" + ct + " setvar $u 'redOffset' -1 set", "$u .rgb", "number:-65536"},
        // The argument applies first, then the transform concat is called on.
        {"'add' 0 0 0 10 1 1 1 1 8" + ct + " setvar 'dbl' 0 0 0 0 1 1 1 2 8" + ct +
             " setvar $add 1 $dbl 'concat' call pop",
         "$dbl .redMultiplier", "number:2"},
        {"", "$dbl .redOffset", "number:20"},
        {"", "0 $t3 'toString' call",
         "string:(redMultiplier=0.5, greenMultiplier=1, blueMultiplier=1, alphaMultiplier=1, redOffset=99, "
         "greenOffset=0, blueOffset=0, alphaOffset=0)"},
    });
}

TEST_F(ClipAccessorsTest, ColorTransformRecordsKeepSixteenBits) {
    BootClips(8);
    const std::string ct = " $tavro .geom 'ColorTransform' new";
    CheckWords({{"'tr' $a .transform setvar $tr 'colorTransform' 0 0 -300.7 10.7 0 0 -0.5 1.999 8" + ct + " set",
                 "$tr .colorTransform .redMultiplier", "number:1.99609375"},
                {"'nan' 0 0 0 0 1 1 1 0 0 / 8" + ct + " setvar $tr 'colorTransform' $nan set",
                 "$tr .colorTransform .redMultiplier", "number:0"}});
    // The last assignment was the NaN one; check the first through a fresh object.
    CheckWords({{"$tr 'colorTransform' 0 0 -300.7 10.7 0 0 -0.5 1.999 8" + ct + " set", "1", "number:1"}});
    // Multipliers are stored in 256ths, cut to whole numbers: 1.999 * 256 = 511.744 is kept as
    // 511, which reads back as 511 / 256 = 1.99609375.
    const ColorTransformRecord& cx = ClipA()->owner->props->colorTransform;
    EXPECT_EQ(cx.redMultiplier, 511);
    EXPECT_EQ(cx.greenMultiplier, -128);
    EXPECT_EQ(cx.redAdder, 10);
    // Offsets are cut toward zero: -300.7 becomes -300, where rounding down would give -301.
    EXPECT_EQ(cx.greenAdder, -300);
    EXPECT_NE(cx.flags, 0u);
}

TEST_F(ClipAccessorsTest, ConcatenatedTransformsComposeUpTheParents) {
    BootClips(8);
    // The parent's scale applies to the child's position: 10 + 2 * 5 = 20. Alpha multiplies up the
    // chain, 0.5 * 0.5 = 0.25, while the child's own colorTransform stays at 0.5. Assigning
    // concatenatedMatrix leaves the scale at 2.
    CheckWords({
        {"$a '_xscale' 200 set $a '_x' 10 set $a .b '_x' 5 set 'm' $a .b .transform .concatenatedMatrix setvar",
         "$m .a", "number:2"},
        {"", "$m .tx", "number:20"},
        {"$a '_alpha' 50 set $a .b '_alpha' 50 set", "$a .b .transform .concatenatedColorTransform .alphaMultiplier",
         "number:0.25"},
        {"", "$a .b .transform .colorTransform .alphaMultiplier", "number:0.5"},
        {"$a .b .transform 'concatenatedMatrix' 1 makeObject set", "$a .b .transform .concatenatedMatrix .a",
         "number:2"},
    });
}

TEST_F(ClipAccessorsTest, VideoSettings) {
    BootClips(8);
    // A reference, so the check at the end sees what the script wrote. It relies on child 3 being
    // the video that the script calls $v.
    const uint8_t& settings = stage.ChildAt(3)->character->type.video.flags;
    CheckWords({
        {"", "$v .smoothing", "bool:true"},
        {"", "$v .deblocking", "number:2"},
        {"$v 'deblocking' 9 set", "$v .deblocking", "number:7"},
        {"$v 'deblocking' -1 set", "$v .deblocking", "number:0"},
        {"$v 'deblocking' 3.9 set", "$v .deblocking", "number:3"},
        {"$v 'smoothing' false set", "$v .smoothing", "bool:false"},
        // No frame was decoded: no size, and setting one does nothing.
        {"", "$v .width", "undefined"},
        {"$v 'width' 10 set", "$v .width", "undefined"},
        {"", "0 $v 'clear' call", "undefined"},
        {"", "$v 1 $v 'attachVideo' call", "undefined"},
    });
    // Deblocking was clamped to 0 through 7 and truncated, so 3.9 left 3, held from bit 1 up. The
    // whole byte is 6: bit 0 is clear once smoothing is off, and switching it off did not disturb
    // the deblocking value.
    EXPECT_EQ(settings, 3 << 1);
}

}  // namespace
}  // namespace tvx
