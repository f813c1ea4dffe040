// Measuring clips from scripts: bounds in their own, their parent's and another clip's space, points
// between spaces, hit tests by point (box and shape, masks) and by target, and mask pairing.
#include <gtest/gtest.h>

#include <string>

#include "ClipFixture.h"
#include "host/OffscreenBuffer.h"
#include "player/FrameRender.h"
#include "render/DrawnShape.h"

namespace tvx {
namespace {

class ClipMeasureTest : public ClipFixture {
public:
    // Words drawing a filled square of side s at (x, y) into the clip variable.
    static std::string Square(const std::string& clip, int x, int y, int s) {
        auto to = [&](const char* method, int px, int py) {
            return std::to_string(py) + " " + std::to_string(px) + " 2 $" + clip + " '" + method + "' call pop ";
        };
        return to("moveTo", x, y) + to("lineTo", x + s, y) + to("lineTo", x + s, y + s) + to("lineTo", x, y + s) +
               to("lineTo", x, y);
    }
    static std::string Create(const std::string& parent, const std::string& name, int depth) {
        return "'" + name + "' " + std::to_string(depth) + " '" + name + "' 2 $" + parent +
               " 'createEmptyMovieClip' call setvar ";
    }
    static std::string Fill(const std::string& clip) { return "255 1 $" + clip + " 'beginFill' call pop "; }
    static std::string EndFill(const std::string& clip) { return "0 $" + clip + " 'endFill' call pop "; }
    // Draws the stage once, headless, as the player does between frames: the stage mapping and the
    // renderer that shape hit tests use are those of the last drawing.
    void Render() { ASSERT_TRUE(RenderMovieFrame(&player, -1, &screen, kRenderScaleBest)); }
    // The stage keeps drawing into it, as into the window's buffer.
    OffscreenBuffer screen{nullptr, 550, 400, SurfaceFormat::Argb32, nullptr, 0};
};

TEST_F(ClipMeasureTest, BoundsInEachSpace) {
    BootClips(8);
    Words(Create("this", "e", 1) + Create("this", "s", 2) + Fill("s") + Square("s", 10, 20, 30) + EndFill("s") +
          "$s '_x' 100 set $s '_y' 50 set $s '_xscale' 200 set " + Create("this", "o", 3) + "$o '_x' 5 set");
    CheckWords({
        // An empty clip measured in its own space gives the empty rectangle's marker.
        {"'eb' 0 $e 'getBounds' call setvar", "$eb .xMin", "number:6710886.3500000006"},
        {"", "$eb .yMax", "number:6710886.3500000006"},
        {"'b' 0 $s 'getBounds' call setvar", "$b .xMin", "number:10"},
        {"", "$b .xMax", "number:40"},
        {"", "$b .yMin", "number:20"},
        {"", "$b .yMax", "number:50"},
        // In the parent's space the clip's matrix applies.
        {"'p' $this 1 $s 'getBounds' call setvar", "$p .xMin", "number:120"},
        {"", "$p .xMax", "number:180"},
        {"", "$p .yMin", "number:70"},
        // In another clip's space, through the root.
        {"'q' $o 1 $s 'getRect' call setvar", "$q .xMin", "number:115"},
        {"", "$q .yMax", "number:100"},
        {"", "'nosuch' 1 $s 'getBounds' call", "undefined"},
    });
}

TEST_F(ClipMeasureTest, PointsRoundTripInTwentiethsOfAPixel) {
    BootClips(8);
    Words(Create("this", "c", 1) + "$c '_x' 30 set $c '_y' 40 set $c '_xscale' 50 set");
    CheckWords({
        {"'pt' 'x' 1.06 'y' 2 2 makeObject setvar $pt 1 $c 'localToGlobal' call pop", "$pt .x", "number:30.5"},
        {"", "$pt .y", "number:42"},
        {"$pt 1 $c 'globalToLocal' call pop", "$pt .x", "number:1"},
        // Without a transformation, 1.06 comes back truncated to 1/20 pixel.
        {"'q' 'x' 1.06 'y' -1.06 2 makeObject setvar $q 1 $this 'localToGlobal' call pop", "$q .x", "number:1.05"},
        {"", "$q .y", "number:-1.05"},
        // A numeric string is no number: the point stays.
        {"'r' 'x' '5' 'y' 1 2 makeObject setvar $r 1 $c 'localToGlobal' call pop", "$r .x", "string:5"},
        {"", "$r .y", "number:1"},
    });
}

TEST_F(ClipMeasureTest, HitTestByPointAndByTarget) {
    BootClips(8);
    // A ring: the square 0..100 with the hole 25..75 (drawn fills take the even-odd rule).
    Words(Create("this", "r", 1) + Fill("r") + Square("r", 0, 0, 100) + Square("r", 25, 25, 50) + EndFill("r") +
          Create("this", "t", 2) + Fill("t") + Square("t", 100, 100, 10) + EndFill("t") + Create("this", "f", 3) +
          Fill("f") + Square("f", 101, 0, 10) + EndFill("f"));
    Render();
    CheckWords({
        {"", "50 50 2 $r 'hitTest' call", "bool:true"},
        {"", "true 50 50 3 $r 'hitTest' call", "bool:false"},
        {"", "true 10 10 3 $r 'hitTest' call", "bool:true"},
        {"", "true 150 150 3 $r 'hitTest' call", "bool:false"},
        {"", "150 150 2 $r 'hitTest' call", "bool:false"},
        // Bounds that touch at a corner overlap; a gap of one pixel does not.
        {"", "$t 1 $r 'hitTest' call", "bool:true"},
        {"", "$f 1 $r 'hitTest' call", "bool:false"},
        {"", "0 $r 'hitTest' call", "bool:false"},
    });
    // A mask over the ring's corner: the shape test honours it, the box test does not.
    Words(Create("this", "m", 4) + Fill("m") + Square("m", 0, 0, 20) + EndFill("m"));
    Render();
    CheckWords({
        {"", "$m 1 $r 'setMask' call", "bool:true"},
        {"", "true 10 10 3 $r 'hitTest' call", "bool:true"},
        {"", "true 90 90 3 $r 'hitTest' call", "bool:false"},
        {"", "90 90 2 $r 'hitTest' call", "bool:true"},
        {"", "null 1 $r 'setMask' call", "bool:true"},
        {"", "true 90 90 3 $r 'hitTest' call", "bool:true"},
    });
}

// A text field made by script masks a clip by setMask with what it draws: with its background, its frame.
TEST_F(ClipMeasureTest, AFieldMasksAClipWithItsFrame) {
    BootClips(8);
    Words(Create("this", "r", 1) + Fill("r") + Square("r", 0, 0, 100) + EndFill("r") +
          "'f' 30 40 5 10 2 'f' 6 $this 'createTextField' call setvar $f 'background' true set");
    Render();
    CheckWords({
        {"", "$f 1 $r 'setMask' call", "bool:true"},
        // The frame runs from (10, 5) to (50, 35); the arguments are pushed last first: y, then x.
        {"", "true 20 20 3 $r 'hitTest' call", "bool:true"},
        {"", "true 33 48 3 $r 'hitTest' call", "bool:true"},
        {"", "true 20 55 3 $r 'hitTest' call", "bool:false"},
        {"", "true 40 20 3 $r 'hitTest' call", "bool:false"},
        {"", "true 20 5 3 $r 'hitTest' call", "bool:false"},
        {"", "90 90 2 $r 'hitTest' call", "bool:true"},
    });
    // Without its background an empty field draws nothing, and masks everything away (from the next
    // drawing, which makes the changed field's mask again).
    Words("$f 'background' false set");
    Render();
    CheckWords({{"", "true 20 20 3 $r 'hitTest' call", "bool:false"}, {"", "20 20 2 $r 'hitTest' call", "bool:true"}});
}

TEST_F(ClipMeasureTest, MaskPairing) {
    BootClips(8);
    Words(Create("this", "c", 1) + Create("this", "d", 2) + Create("this", "m", 3));
    DisplayObject* c = Child(LevelInstance(), "c");
    DisplayObject* d = Child(LevelInstance(), "d");
    DisplayObject* m = Child(LevelInstance(), "m");
    Words("$m 1 $c 'setMask' call pop");
    EXPECT_EQ(c->props->maskPartner, m);
    EXPECT_EQ(m->props->maskPartner, c);
    EXPECT_NE(m->flags & DisplayObject::kMaskOwner, 0u);
    // The mask moves to d: c loses its pairing.
    Words("$m 1 $d 'setMask' call pop");
    EXPECT_EQ(c->props->maskPartner, nullptr);
    EXPECT_EQ(d->props->maskPartner, m);
    EXPECT_EQ(m->props->maskPartner, d);
    // A clip cannot mask itself; a missing clip pairs nothing.
    CheckWords({{"", "$d 1 $d 'setMask' call", "bool:false"}, {"", "'nosuch' 1 $d 'setMask' call", "bool:false"}});
    EXPECT_EQ(d->props->maskPartner, m);
    Words("undefined 1 $d 'setMask' call pop");
    EXPECT_EQ(d->props->maskPartner, nullptr);
    EXPECT_EQ(m->props->maskPartner, nullptr);
    EXPECT_EQ(m->flags & DisplayObject::kMaskOwner, 0u);
}

// Scripts with extreme values end without a crash or a hang: depths near the limits, coordinates far out,
// infinities and NaN, a long path, a clip masked by its parent and by its child.
TEST_F(ClipMeasureTest, ExtremeValuesAreHarmless) {
    BootClips(8);
    Words(Create("this", "c", 1) + Create("c", "k", 1) +
          "'n' 0 0 / setvar 'inf' 1 0 / setvar "
          "2147483647 'w' 2 $this 'createEmptyMovieClip' call pop "
          "2147467263 'x' 2 $this 'createEmptyMovieClip' call pop "
          "-2147483648 'y' 2 $this 'createEmptyMovieClip' call pop "
          "$inf 'z' 2 $this 'createEmptyMovieClip' call pop "
          "-2147483648 1 $c 'swapDepths' call pop 2147483647 1 $c 'swapDepths' call pop "
          "$n 1 $c 'getInstanceAtDepth' call pop 2147483647 1 $c 'getInstanceAtDepth' call pop " +
          Fill("c") + "1000000000000.0 -1000000000000.0 2 $c 'moveTo' call pop $inf $n 2 $c 'lineTo' call pop " +
          "$n $inf $inf 1000000000000.0 4 $c 'curveTo' call pop " + EndFill("c") +
          "$inf 1 $c 'lineStyle' call pop $n $n 2 $c 'hitTest' call pop 'x' $n 'y' $inf 2 makeObject 1 $c "
          "'localToGlobal' call pop 0 $c 'getBounds' call pop "
          "$c 1 $c .k 'setMask' call pop $c .k 1 $c 'setMask' call pop true 5 5 3 $c 'hitTest' call pop");
    // A long path: 10^6 segments (200,000 under the thread sanitizer, whose checks make each one slow).
#if defined(TVX_TSAN)
    constexpr int kSegments = 200000;
#else
    constexpr int kSegments = 1000000;
#endif
    Words(Create("this", "long", 5) + "0 1 $long 'lineStyle' call pop " + "'i' 0 setvar L:top $i " +
          std::to_string(kSegments) + " < ! if:done $i $i 2 $long 'lineTo' call pop 'i' $i 1 + setvar jmp:top " +
          "L:done 0 $long 'getBounds' call pop true 1 1 3 $long 'hitTest' call pop");
    EXPECT_EQ(Child(LevelInstance(), "w"), nullptr);
    DisplayObject* x = Child(LevelInstance(), "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->depth, 2147483647);
    EXPECT_NE(Child(LevelInstance(), "y"), nullptr);
    const DrawnShape* path = Child(LevelInstance(), "long")->props->drawnShape;
    ASSERT_NE(path, nullptr);
    EXPECT_GE(path->count, uint32_t(kSegments));
}

}  // namespace
}  // namespace tvx
