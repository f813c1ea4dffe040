// The timeline-control actions run from byte code: frames and labels in sprites and across levels,
// frame expressions, set target, duplicating and removing clips, dragging, target paths and trace.
#include <gtest/gtest.h>

#include <functional>

#include "PathFixture.h"
#include "TimelineTags.h"
#include "render/DrawnShape.h"

namespace tvx {
namespace {

using TimelineActions = PathFixture;
using builder::ClipActionDesc;
using builder::ClipActionsBytes;

PushItem S(const char* s) { return PushItem::String(s); }
PushItem I(int32_t n) { return PushItem::Int(n); }

bool Playing(Timeline* t) { return (t->flags & Timeline::kPlaying) != 0; }

// The steps run in order on one movie, and each starts from the frame and playing state the steps
// before it left, so none can be moved or dropped without reworking those after it. Frame numbers
// count from 0: the label THREE is frame 2.
TEST_F(TimelineActions, FramesAndLabelsInASpriteAndAcrossLevels) {
    Start(8);
    MovieStream* level3 = player.OpenLevel(3, false, false);
    PathMovie other(8);
    other.levelFrames = 4;
    Load(level3, other.Build());
    level3->GotoAndStop(0);
    Timeline* a = Clip("a");
    ASSERT_TRUE(Playing(a));

    struct Step {
        std::function<void(ActionAssembler&)> code;
        Timeline* clip;
        int32_t frame;
        bool playing;
        const char* what;
    };
    // The two previousFrame actions start from frame 1: the first reaches 0 and the second has
    // nowhere to go. The set target step moves the root first, then an empty target brings control
    // back to a, which goes to 0. A null clip in a row stands for level 3.
    const Step steps[] = {
        {[](ActionAssembler& x) { x.GotoLabel("nowhere"); }, a, 0, true, "an unknown label changes nothing"},
        {[](ActionAssembler& x) { x.GotoLabel("THREE"); }, a, 2, false, "labels ignore case"},
        {[](ActionAssembler& x) { x.Op("play"); }, a, 2, true, "play"},
        {[](ActionAssembler& x) { x.GotoLabel("nowhere"); }, a, 2, true, "still playing"},
        {[](ActionAssembler& x) { x.GotoFrame(1); }, a, 1, false, "goto frame stops"},
        {[](ActionAssembler& x) { x.Op("previousFrame").Op("previousFrame"); }, a, 0, false, "frame 0 stays"},
        {[](ActionAssembler& x) { x.Op("play").Op("nextFrame"); }, a, 1, false, "next frame stops"},
        {[](ActionAssembler& x) { x.Op("play").Op("stop"); }, a, 1, false, "stop"},
        {[](ActionAssembler& x) { x.SetTarget("/").GotoFrame(2).SetTarget("").GotoFrame(0); }, a, 0, false,
         "set target and back"},
        {[](ActionAssembler& x) { x.SetTarget("_level3").GotoFrame(3); }, nullptr, 3, false, "another level"},
        {[](ActionAssembler& x) { x.Push({S("_level3")}).Op("setTargetFromStack").Op("previousFrame"); }, nullptr,
         2, false, "target from the stack"},
    };
    for (const Step& step : steps) {
        ActionAssembler code;
        step.code(code);
        // Every step runs with a as its own timeline, so the level 3 steps show that the target,
        // not the running clip, decides which timeline moves.
        RunCode(code, a);
        Timeline* t = step.clip != nullptr ? step.clip : level3;
        EXPECT_EQ(t->currentFrame, step.frame) << step.what;
        EXPECT_EQ(Playing(t), step.playing) << step.what;
    }
    // The table reads only a and level 3, so the root's move is checked here once the loop is
    // done.
    EXPECT_EQ(Level()->currentFrame, 1) << "set target / from a reached the root";
}

// An expression is a frame number counted from 1 or a label, with an optional clip path before a
// colon. Flag bit 1 leaves the clip playing and bit 2 adds the bias: "1" with flags 3 and bias 10
// gives 1 - 1 + 10 = frame 10, while "_root:5" with flags 2 and bias 1 gives frame 5, stopped.
TEST_F(TimelineActions, FrameExpressions) {
    PathMovie m(8);
    m.levelFrames = 12;
    Start(m);
    struct Case {
        const char* expression;
        uint8_t flags;
        // Rows without flag bit 2 carry -1, which must not shift the frame: "3" still lands on
        // frame 2.
        int bias;
        const char* clip;
        int32_t frame;
        bool playing;
    };
    const Case cases[] = {
        {"1", 3, 10, "", 10, true},
        {"3", 0, -1, "", 2, false},
        {"a:two", 0, -1, "a", 1, false},
        {"_root:5", 2, 1, "", 5, false},
        {"/a:3", 1, -1, "a", 2, true},
        {"_root.a:three", 0, -1, "a", 2, false},
    };
    for (const Case& k : cases) {
        ActionAssembler code;
        code.Push({S(k.expression)}).GotoFrameExpression(k.flags, k.bias);
        RunCode(code);
        Timeline* t = *k.clip != 0 ? Clip(k.clip) : Level();
        EXPECT_EQ(t->currentFrame, k.frame) << k.expression;
        EXPECT_EQ(Playing(t), k.playing) << k.expression;
    }
    // Frame 0, an unknown label and a missing clip go nowhere.
    for (const char* nowhere : {"0", "a:nolabel", "zz:2"}) {
        ActionAssembler code;
        // Frame 4 is set first so that a wrong jump would show. Clip a needs no such step, as the
        // last case above left it on frame 2.
        code.GotoFrame(4).Push({S(nowhere)}).GotoFrameExpression(0);
        RunCode(code);
        EXPECT_EQ(Level()->currentFrame, 4) << nowhere;
        EXPECT_EQ(Clip("a")->currentFrame, 2) << nowhere;
    }
}

// Only part of the movie is pushed, so that waiting succeeds for frame 4 and fails for frame 5.
// WaitForFrame counts from 0; the expression form takes its frame from the stack and counts from
// 1, so "5" and "6" ask for the same two frames.
TEST_F(TimelineActions, WaitingForFramesOfAMovieStillLoading) {
    PathMovie m(8);
    m.levelFrames = 8;
    std::vector<uint8_t> bytes = m.Build();
    // What precedes the tags in the built bytes: the total less the tags and the two bytes that
    // follow them. The tag offsets found below are relative to this point.
    const size_t header = bytes.size() - m.movie.Tags().size() - 2;
    // The first five frames (0..4) have arrived: the prefix ends at the fifth show-frame tag.
    size_t end = 0;
    int frames = 0;
    const std::vector<uint8_t>& tags = m.movie.Tags();
    // Steps from tag to tag, leaving end just past the last one taken. A header is a little-endian
    // word with the code in the upper ten bits and the length in the lower six; a length of 0x3F
    // means the real one follows in four bytes, which puts the body at p + 6 instead of p + 2.
    for (size_t p = 0; p + 1 < tags.size() && frames < 5;) {
        uint16_t word = static_cast<uint16_t>(tags[p] | tags[p + 1] << 8);
        size_t length = word & 0x3F, at = p + 2;
        if (length == 0x3F) {
            length = tags[p + 2] | tags[p + 3] << 8 | tags[p + 4] << 16 | static_cast<size_t>(tags[p + 5]) << 24;
            at = p + 6;
        }
        p = at + length;
        if ((word >> 6) == kTagShowFrame) ++frames;
        end = p;
    }
    // The fixture's Start is not used for this partial data, so the global object and the started
    // flag are set by hand.
    global = player.CreateScriptObject(4);
    player.SetGlobalObject(global);
    player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(header + end));
    player.rootLevel->Finish();
    player.movieStarted = true;
    ASSERT_EQ(player.rootLevel->FramesLoaded(), 4);

    ActionAssembler code;
    code.WaitForFrame(5, 1).Push({S("at5"), I(1)}).Op("setVariable");
    code.WaitForFrame(4, 1).Push({S("at4"), I(1)}).Op("setVariable");
    code.Push({S("6")}).WaitForFrameExpression(1).Push({S("e6"), I(1)}).Op("setVariable");
    code.Push({S("5")}).WaitForFrameExpression(1).Push({S("e5"), I(1)}).Op("setVariable");
    RunCode(code);
    // Skipping one action skips the push, so the set pops nothing and sets nothing.
    EXPECT_EQ(Var("at5"), "missing");
    EXPECT_EQ(Var("at4"), "number:1");
    EXPECT_EQ(Var("e6"), "missing");
    EXPECT_EQ(Var("e5"), "number:1");
}

// Follows clips from duplication to removal. A copy takes the source's matrix, colour transform
// and clip actions, but not its script members or current frame.
TEST_F(TimelineActions, DuplicateCarriesItsListAndRemoveKeepsToScriptDepths) {
    PathMovie m(8);
    ActionAssembler onLoad;
    // Stores property 13 of the loading clip, its name as the checks show, in the root's lastLoad,
    // so the test can tell whose load handler ran last.
    onLoad.Push({S("_root.lastLoad"), S(""), I(13)}).Op("getProperty").Op("setVariable");
    m.aClipActions = ClipActionsBytes(8, {ClipActionDesc{.events = 0x1, .actions = onLoad.Build()}});
    m.aMatrix = MatrixDesc::Translate(300, 400);
    Start(m);
    player.RunActions(1);
    EXPECT_EQ(Var("lastLoad"), "string:a");
    Timeline* a = Clip("a");
    ScriptValue half = ScriptValue::FromInteger(50);
    // 50 percent becomes a multiplier of 128 out of 256, and the copy is expected to carry it.
    player.SetClipPropertyByIndex(a, 6, half);
    a->GetRootObject()->SetMember(Name("own"), ScriptValue::FromInteger(3), 0);
    // Moves the source off frame 0, so a copy that took over the current frame would differ from
    // one that starts anew.
    static_cast<MovieStream*>(a)->GotoAndStop(2);

    ActionAssembler code;
    // Each duplicate pushes source, new name and depth. Depths -1 and 2130706430 give no clip, nor
    // does a level as the source, while 1064960 and 1064959 both work although only the second can
    // later be removed.
    code.Push({S("a"), S("d"), I(16384)}).Op("duplicateClip");
    code.Push({S("a"), S("neg"), I(-1)}).Op("duplicateClip");
    code.Push({S("a"), S("far"), I(2130706430)}).Op("duplicateClip");
    code.Push({S("_level0"), S("lvl"), I(16390)}).Op("duplicateClip");
    code.Push({S("c"), S("e"), I(1064960)}).Op("duplicateClip");
    code.Push({S("c"), S("f"), I(1064959)}).Op("duplicateClip");
    RunCode(code);
    player.RunActions(1);
    Timeline* d = Clip("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->owner->depth, 16384);
    EXPECT_EQ(d->owner->matrix.tx, 300);
    EXPECT_EQ(d->owner->matrix.ty, 400);
    EXPECT_EQ(d->owner->props->colorTransform.alphaMultiplier, 128);
    EXPECT_TRUE(d->owner->flags & DisplayObject::kCreatedByScript);
    EXPECT_EQ(d->currentFrame, 0) << "the copy plays from its first frame";
    EXPECT_EQ(Member(d->GetRootObject(), "own"), "missing");
    EXPECT_NE(d->owner->firstChild, nullptr) << "its first frame placed b anew";
    const uint8_t *actions, *sourceActions;
    int32_t length, sourceLength, position, version;
    ASSERT_TRUE(d->clipEvents.GetClipActions(&actions, &length, &position, &version));
    ASSERT_TRUE(a->clipEvents.GetClipActions(&sourceActions, &sourceLength, &position, &version));
    // Compares pointers: the copy refers to the source's own action bytes and not to a duplicate
    // of them.
    EXPECT_EQ(actions, sourceActions);
    EXPECT_EQ(Var("lastLoad"), "string:d") << "the copy's load handler ran too";
    EXPECT_EQ(Clip("neg"), nullptr);
    EXPECT_EQ(Clip("far"), nullptr);
    EXPECT_EQ(Clip("lvl"), nullptr);
    ASSERT_NE(Clip("e"), nullptr);
    ASSERT_NE(Clip("f"), nullptr);

    // Onto an occupied depth: the occupant goes.
    ActionAssembler again;
    again.Push({S("c"), S("d2"), I(16384)}).Op("duplicateClip");
    RunCode(again);
    EXPECT_EQ(Clip("d"), nullptr);
    ASSERT_NE(Clip("d2"), nullptr);

    // Only depths 16384 to 1064959 can be removed.
    ActionAssembler remove;
    // c was placed by the movie and stays. d2 sits on the lowest removable depth and f on the
    // highest, so both go; e is one above and stays.
    remove.Push({S("c")}).Op("removeClip");
    remove.Push({S("d2")}).Op("removeClip");
    remove.Push({S("e")}).Op("removeClip");
    remove.Push({S("f")}).Op("removeClip");
    RunCode(remove);
    EXPECT_NE(Clip("c"), nullptr);
    EXPECT_EQ(Clip("d2"), nullptr);
    EXPECT_NE(Clip("e"), nullptr);
    EXPECT_EQ(Clip("f"), nullptr);
}

// The init object's enumerable members reach the copy: built-in property names through the property
// setter, others as members. Movies before version 7 take them at placement; later ones when the copy
// is constructed, after its construct handlers.
TEST_F(TimelineActions, DuplicateTakesTheInitObjectsMembers) {
    for (int version : {6, 8}) {
        SCOPED_TRACE(version);
        PathRig rig;
        PathMovie m(version);
        ActionAssembler onConstruct;
        // Records title as the construct handler sees it. In version 8 it must still be undefined
        // there, since the init members arrive only afterwards.
        onConstruct.Push({S("_root.seen"), S("title")}).Op("getVariable").Op("setVariable");
        m.aClipActions = ClipActionsBytes(version, {ClipActionDesc{.events = 0x40000, .actions = onConstruct.Build()}});
        rig.Start(m);
        rig.player.RunActions(1);
        Timeline* a = rig.Clip("a");
        ASSERT_NE(a, nullptr);

        ScriptObject* init = rig.player.CreateScriptObject(4);
        ScriptValue hello;
        hello.SetString(&rig.player, "hello", version);
        init->SetMember(rig.Name("title"), hello, 0);
        // _x 15 becomes 15 * 20 = 300 in the matrix, and _alpha 25 becomes a multiplier of 256 / 4
        // = 64.
        init->SetMember(rig.Name("_x"), ScriptValue::FromInteger(15), 0);
        init->SetMember(rig.Name("_alpha"), ScriptValue::FromInteger(25), 0);
        init->SetMember(rig.Name("hidden"), ScriptValue::FromInteger(7), kDontEnum);
        Timeline* d = rig.player.DuplicateMovieClip(a, rig.Name("d"), 16384, init);
        ASSERT_NE(d, nullptr);
        ClipObject* object = d->GetRootObject();
        if (version >= 7) {
            EXPECT_EQ(rig.Member(object, "title"), "missing") << "waits until the copy is constructed";
            rig.player.RunActions(1);
        }
        EXPECT_EQ(rig.Member(object, "title"), "string:hello");
        EXPECT_EQ(rig.Member(object, "hidden"), "missing") << "not enumerable";
        EXPECT_EQ(rig.Member(object, "_x"), "missing") << "a clip property, not a member";
        EXPECT_EQ(d->owner->matrix.tx, 300);
        EXPECT_EQ(d->owner->props->colorTransform.alphaMultiplier, 64);
        if (version >= 7) {
            EXPECT_EQ(rig.Var("seen"), "undefined") << "the construct handlers run first";
        }
        EXPECT_EQ(object->pendingInitObject.get(), nullptr) << "applied once and dropped";
    }
}

// What was drawn on the source and its scaling grid go to the copy; the copy's drawing is its own.
TEST_F(TimelineActions, DuplicateCarriesTheDrawingAndTheScalingGrid) {
    Start(8);
    Timeline* a = Clip("a");
    DisplayObject* source = a->owner;
    // Built with placement new in memory from AllocateMemory, because SetDrawnShape hands the
    // drawing over to the clip, which then frees it.
    auto* drawn = new (AllocateMemory(sizeof(DrawnShape))) DrawnShape(source);
    drawn->BeginFill(0xFF0000, 100, false);
    drawn->MoveTo(0, 0);
    drawn->LineTo(400, 0);
    drawn->LineTo(400, 200);
    drawn->EndFill();
    source->SetDrawnShape(drawn);
    Rect grid;
    grid.xmin = 100, grid.xmax = 300, grid.ymin = 50, grid.ymax = 150;
    source->SetScalingGrid(grid);

    Timeline* d = player.DuplicateMovieClip(a, Name("d"), 16384, nullptr);
    ASSERT_NE(d, nullptr);
    const DrawnShape* copy = d->owner->props->drawnShape;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, drawn);
    EXPECT_EQ(copy->owner, d->owner);
    EXPECT_EQ(copy->count, drawn->count);
    EXPECT_TRUE(Rect::NearlyEquals(copy->pathBounds, drawn->pathBounds, 0));
    EXPECT_TRUE(Rect::NearlyEquals(d->owner->props->scalingGrid, grid, 0));
    const uint32_t copied = copy->count;
    drawn->LineTo(0, 900);
    EXPECT_EQ(copy->count, copied) << "later drawing on the source leaves the copy alone";

    // The opposite case: c has no drawing and no grid, and its copy gets a null pointer and an
    // empty rectangle.
    Timeline* e = player.DuplicateMovieClip(Clip("c"), Name("e"), 16385, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->owner->props->drawnShape, nullptr);
    EXPECT_TRUE(e->owner->props->scalingGrid.IsEmpty());
    // Removing both frees each drawing once (the sanitizer build checks).
    player.DuplicateMovieClip(Clip("c"), Name("d2"), 16384, nullptr);
    EXPECT_EQ(Clip("d"), nullptr);
}

TEST_F(TimelineActions, TellTargetIntoARemovedClipTargetsNothing) {
    Start(8);
    ActionAssembler code;
    code.Push({S("a"), S("d"), I(16384)}).Op("duplicateClip");
    // With /d as the target, the empty path names d itself, so the block removes its own target.
    // If the later actions fell back to the root, GotoFrame(1) and stop would move and halt it.
    code.SetTarget("/d").Push({S("")}).Op("removeClip");
    // The following actions have no target: the block's own timeline is left alone.
    code.GotoFrame(1).Push({S("x"), I(1)}).Op("setVariable").Op("stop");
    code.SetTarget("").Push({S("after"), I(2)}).Op("setVariable");
    RunCode(code);
    EXPECT_EQ(Clip("d"), nullptr);
    EXPECT_EQ(Level()->currentFrame, 0);
    EXPECT_TRUE(Playing(Level()));
    EXPECT_EQ(Var("after"), "number:2");
}

TEST_F(TimelineActions, DraggingPopsBoundsOnlyForConstrainOne) {
    Start(8);
    ActionAssembler code;
    // Bounds pushed left, top, right, bottom: right before left is put in order.
    code.Push({I(40), I(5), I(10), I(60), PushItem::Bool(true), I(0), S("a")}).Op("startDrag");
    RunCode(code);
    ASSERT_EQ(player.DragTarget(), Clip("a")->owner);
    // Bounds are kept in twips: left and right come out as 10 * 20 = 200 and 40 * 20 = 800, top 5
    // as 100 and bottom 60 as 1200.
    EXPECT_EQ(player.DragBounds().xmin, 200);
    EXPECT_EQ(player.DragBounds().xmax, 800);
    EXPECT_EQ(player.DragBounds().ymin, 100);
    EXPECT_EQ(player.DragBounds().ymax, 1200);
    EXPECT_FALSE(Clip("a")->owner->flags & DisplayObject::kLockCenter);
    ActionAssembler stop;
    stop.Op("stopDrag");
    RunCode(stop);
    EXPECT_EQ(player.DragTarget(), nullptr);

    // Constrain 2: the four values stay; lock centre 1 locks.
    ActionAssembler other;
    other.Push({S("under"), I(1), I(2), I(3), I(4), I(2), I(1), S("c")}).Op("startDrag");
    // Discards the four values that were left, which uncovers the name "under" for the assignment.
    // Had startDrag taken them, these pops would eat the name and the variable would not be set.
    other.Op("pop").Op("pop").Op("pop").Op("pop").Push({I(9)}).Op("setVariable");
    RunCode(other);
    EXPECT_EQ(player.DragTarget(), Clip("c")->owner);
    EXPECT_TRUE(player.DragBounds().IsEmpty());
    EXPECT_TRUE(Clip("c")->owner->flags & DisplayObject::kLockCenter);
    EXPECT_EQ(Var("under"), "number:9");
}

TEST_F(TimelineActions, TargetPathAndTrace) {
    Start(8);
    ActionAssembler toString;
    // The name is pushed twice, once as the place to store and once to read the old value, so each
    // call of toString adds 1 to calls.
    toString.Push({S("_root.calls"), S("_root.calls")}).Op("getVariable").Push({I(1)}).Op("add").Op("setVariable");
    toString.Push({S("text")}).Op("return");
    ActionAssembler code;
    code.Push({S("calls"), I(0)}).Op("setVariable");
    code.Push({S("p"), S("a")}).Op("getVariable").Push({S("b")}).Op("getMember").Op("targetPath").Op("setVariable");
    code.Push({S("q"), S("c")}).Op("getVariable").Op("targetPath").Op("setVariable");
    code.Push({S("n"), I(5)}).Op("targetPath").Op("setVariable");
    code.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
    code.Push({S("o")}).Op("getVariable").Push({S("toString")}).DefineFunction("", {}, toString).Op("setMember");
    code.Push({S("o")}).Op("getVariable").Op("trace");
    code.Push({PushItem::Undefined()}).Op("trace");
    RunCode(code);
    EXPECT_EQ(Var("p"), "string:_level0.a.b");
    EXPECT_EQ(Var("q"), "string:_level0.c");
    // The variable exists but holds undefined, so targetPath pushed a result even for a number;
    // otherwise Var would say missing.
    EXPECT_EQ(Var("n"), "undefined");
    EXPECT_EQ(Var("calls"), "number:1");
    // An empty stack shows that the actions popped all that was pushed, trace included.
    EXPECT_EQ(player.OperandCount(), 0);
}

}  // namespace
}  // namespace tvx
