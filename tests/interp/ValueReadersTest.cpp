// Geometry read out of script objects, the type of clip references, argument counts of the call
// entry clamped to the operand stack, and the thrown-value stack as a collector root.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../player/TimelineFixture.h"
#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/Point.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "core/ValueArray.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/TagTable.h"
#include "script/NativeCall.h"
#include "script/ObjectReaders.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

// Each test builds its input object from name and number pairs in a bare player, with no movie
// loaded, and passes it to a reader. Leaving a pair out of the list is how a test makes a member
// missing.
class ObjectReaders : public ::testing::Test {
protected:
    CorePlayer player;

    ScriptValue Object(std::initializer_list<std::pair<const char*, double>> members) {
        ScriptObject* o = player.CreateScriptObject(8);
        for (const auto& [name, x] : members) o->SetNumberMember(name, x);
        ScriptValue v;
        v.SetObject(o);
        return v;
    }
};

TEST_F(ObjectReaders, PointTruncatesTowardZeroAndStopsAtTheFirstMissingMember) {
    // Truncation and floor differ only below zero: -2.7 gives -2 here, where floor would give -3.
    Point p;
    EXPECT_TRUE(ReadPointObject(&player, Object({{"x", 1.9}, {"y", -2.7}}), &p));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, -2);

    // The 7s are markers. x is read first and stored as 4, then the lookup of y fails, so the
    // reader returns false with y still 7. A caller must not take false to mean that the output is
    // unchanged.
    Point partial{7, 7};
    EXPECT_FALSE(ReadPointObject(&player, Object({{"x", 4.5}}), &partial));
    EXPECT_EQ(partial.x, 4) << "the member read before the missing one is kept";
    EXPECT_EQ(partial.y, 7);

    // Neither an integer nor a default value is an object, so the reader refuses before it writes
    // anything.
    Point untouched{7, 7};
    EXPECT_FALSE(ReadPointObject(&player, ScriptValue::FromInteger(3), &untouched));
    EXPECT_FALSE(ReadPointObject(&player, ScriptValue(), &untouched));
    EXPECT_EQ(untouched.x, 7);
}

TEST_F(ObjectReaders, RectangleAddsItsSizeToTheTruncatedCorner) {
    // The far edge is the already truncated corner plus the size, truncated again. The rows are
    // chosen so that adding to the raw corner would fail: -1.5 + 3 = 1.5 would give 1 rather than
    // 2, 2.25 + 4.9 = 7.15 would give 7 rather than 6, and 0.9 + 0.2 = 1.1 would give 1 rather
    // than 0.
    struct Case {
        double x, y, width, height;
        int32_t xmin, xmax, ymin, ymax;
    } cases[] = {
        {-1.5, 2.25, 3, 4.9, -1, 2, 2, 6},  // -1 + 3 = 2; 2 + 4.9 = 6.9 truncated
        {10, 20, 30, 40, 10, 40, 20, 60},
        {0.9, -0.9, 0.2, -0.2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Rect r;
        ASSERT_TRUE(ReadRectangleObject(&player, Object({{"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height}}), &r));
        EXPECT_EQ(r.xmin, c.xmin) << c.x;
        EXPECT_EQ(r.xmax, c.xmax) << c.x;
        EXPECT_EQ(r.ymin, c.ymin) << c.y;
        EXPECT_EQ(r.ymax, c.ymax) << c.y;
    }
    // The width is applied before the missing height is noticed, so xmax is already 1 + 3 = 4.
    // ymax still has the kEmpty of a fresh Rect, which shows that it was never written.
    Rect r;
    EXPECT_FALSE(ReadRectangleObject(&player, Object({{"x", 1}, {"y", 2}, {"width", 3}}), &r));
    EXPECT_EQ(r.xmin, 1);
    EXPECT_EQ(r.xmax, 4);
    EXPECT_EQ(r.ymax, Rect::kEmpty) << "the missing height leaves its edge alone";
}

TEST_F(ObjectReaders, MatrixStartsFromIdentityAndStoresTranslationsInTwips) {
    TransformMatrix m;
    // Filled with values that are not identity, so that any element the reader failed to write
    // would show up as 9 or 99.
    m.Set(9, 9, 9, 9, 99, 99);
    ASSERT_TRUE(ReadMatrixObject(
        &player, Object({{"a", 2}, {"b", 0.5}, {"c", -0.25}, {"d", 1}, {"tx", 1.56}, {"ty", -3.04}}), &m));
    EXPECT_DOUBLE_EQ(m.GetA(), 2);
    EXPECT_DOUBLE_EQ(m.GetB(), 0.5);
    EXPECT_DOUBLE_EQ(m.GetC(), -0.25);
    EXPECT_DOUBLE_EQ(m.GetD(), 1);
    // A pixel is 20 twips, and the product is truncated toward zero, not rounded: -60.8 becomes
    // -60, where rounding would give -61.
    EXPECT_EQ(m.tx, 31) << "1.56 pixels are 31.2 twips";
    EXPECT_EQ(m.ty, -60) << "-3.04 pixels are -60.8 twips";

    // Missing b: a is stored, the rest is the identity the reader started from.
    TransformMatrix partial;
    // Reading stops at b, so the c of 5 that the object does have is never stored and c stays at
    // the identity's 0. d is 1 and tx is 0 instead of 9 and 99 because the reset to identity
    // happens before the first member is read.
    partial.Set(9, 9, 9, 9, 99, 99);
    EXPECT_FALSE(ReadMatrixObject(&player, Object({{"a", 3}, {"c", 5}}), &partial));
    EXPECT_DOUBLE_EQ(partial.GetA(), 3);
    EXPECT_DOUBLE_EQ(partial.GetC(), 0);
    EXPECT_DOUBLE_EQ(partial.GetD(), 1);
    EXPECT_EQ(partial.tx, 0);

    // A value that is no object changes nothing.
    TransformMatrix kept;
    // The check for an object comes before the reset to identity, so here even the old contents
    // survive, unlike the case of a missing member above.
    kept.Set(9, 9, 9, 9, 99, 99);
    EXPECT_FALSE(ReadMatrixObject(&player, ScriptValue::FromInteger(1), &kept));
    EXPECT_EQ(kept.tx, 99);
    EXPECT_DOUBLE_EQ(kept.GetA(), 9);
}

// ---- call entry: argument counts come from script and are clamped to the stack ----

int gArgumentsSeen = -1;
// Records the count the call entry passed on and also returns it, so a test can check both the
// handler's view and the value left on the operand stack. Tests set the global to -1 beforehand, a
// count that no clamped call can report, to tell "not called" from "called with none".
void CountArguments(NativeCall* call) {
    gArgumentsSeen = call->argc;
    call->result = ScriptValue::FromInteger(call->argc);
}

TEST(CallEntry, ArgumentCountIsClampedToTheOperandStack) {
    CorePlayer player;
    ScriptObject* f = player.CreateScriptObject(0);
    f->SetNativeHandler(CountArguments);
    // The row {2, 5, 2} pushes two values, asks for five and gets two. A negative count is treated
    // as zero, and the largest int must not get past the clamp through overflow.
    struct Case {
        int onStack;
        int argc;
        int taken;
    } cases[] = {{2, 5, 2}, {3, 3, 3}, {3, 1, 1}, {2, -4, 0}, {0, 2, 0}, {1, 0x7fffffff, 1}};
    for (const Case& c : cases) {
        for (int i = 0; i < c.onStack; ++i) player.PushValue(ScriptValue::FromInteger(100 + i));
        gArgumentsSeen = -1;
        // The function object is passed directly, so no receiver or name is needed. A native
        // handler has finished when the call returns, which is why the count is checked without
        // running any actions.
        player.CallMethod(nullptr, nullptr, ScriptValue(), c.argc, 0, f, 0, 0);
        EXPECT_EQ(gArgumentsSeen, c.taken) << c.argc;
        // What was not taken stays below the one result.
        ASSERT_EQ(player.OperandCount(), c.onStack - c.taken + 1) << c.argc;
        // The result is on top of the values that were not taken. For {3, 1, 1} the stack holds 3
        // - 1 + 1 = 3 entries, and the first one popped is the integer 1. Pushed values start at
        // 100, so a leftover cannot be mistaken for a result.
        ScriptValue result;
        player.PopValue(&result);
        EXPECT_EQ(result.word, ScriptValue::FromInteger(c.taken).word);
        while (player.OperandCount() > 0) player.DropValue();
    }
}

TEST(CallEntry, MethodsAreFoundAlongThePrototypeChain) {
    CorePlayer player;
    ScriptObject* f = player.CreateScriptObject(0);
    f->SetNativeHandler(CountArguments);
    ScriptValue fv;
    fv.SetObject(f);
    ScriptObject* base = player.CreateScriptObject(4);
    base->SetMemberByName("count", fv, 0);
    ScriptObject* middle = player.CreateScriptObject(4);
    ScriptObject* object = player.CreateScriptObject(4);
    ScriptValue link;
    link.SetObject(base);
    middle->SetProto(link, 0);
    link.SetObject(middle);
    object->SetProto(link, 0);
    ScriptValue name;
    player.InternCString(&name, "count", 8);
    // Only base owns "count", so the three receivers find it zero, one and two links up the chain.
    // With a null function argument the call has to look the method up by name.
    for (ScriptObject* receiver : {base, middle, object}) {
        player.PushValue(ScriptValue::FromInteger(7));
        gArgumentsSeen = -1;
        player.CallMethod(receiver, nullptr, name, 1, 0, nullptr, 0, 0);
        EXPECT_EQ(gArgumentsSeen, 1);
        while (player.OperandCount() > 0) player.DropValue();
    }
    // A name no object on the chain has calls nothing.
    ScriptValue missing;
    player.InternCString(&missing, "absent", 8);
    // Reset again, because the loop above left 1 here and a stale value would hide whether the
    // handler ran.
    gArgumentsSeen = -1;
    player.CallMethod(object, nullptr, missing, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(gArgumentsSeen, -1);
    while (player.OperandCount() > 0) player.DropValue();
}

// ---- wrapping a primitive ----

// A constructor that makes its new object itself and keeps the argument in it.
void ConstructWrapper(NativeCall* call) {
    ScriptObject* o = call->player->CreateScriptObject(4);
    // The count is tested before args[0] is read, since a constructor can be called with no
    // arguments.
    if (call->argc > 0) o->SetMemberByName("wrapped", call->args[0], 0);
    // The object left in thisValue becomes the result of the construction: the test finds
    // "wrapped" on the object that WrapPrimitive hands back.
    call->thisValue.SetObject(o);
}

TEST(WrapPrimitive, AWrappedVariableStaysBoundToItsName) {
    CorePlayer player;
    ScriptObject* global = player.CreateScriptObject(4);
    player.SetGlobalObject(global);
    ScriptObject* number = player.CreateScriptObject(0);
    number->SetNativeHandler(ConstructWrapper);
    ScriptValue f;
    f.SetObject(number);
    // WrapPrimitive finds the constructor by name in the global object, so the global must be set
    // and "Number" stored before the first wrap. It is the only constructor stored here, which is
    // why the boolean further down cannot be wrapped.
    global->SetMemberByName("Number", f, 0);

    ScriptValue name;
    player.InternName(&name, "n");
    ScriptValue variable = ScriptValue::FromInteger(5);
    // Ties the value 5 to the name "n". The wrapper must carry that name in two places, in the
    // object's own extension and in the cell of the out value, and both are checked below.
    variable.BindToCell(&player, name);
    ScriptValue out;
    ASSERT_TRUE(player.WrapPrimitive(variable, &out));
    ScriptObject* wrapper = out.GetObjectPointer();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->Extension()->boundName.ResolvedWord(), name.ResolvedWord());
    ScriptValue outName;
    out.GetCellName(&outName);
    EXPECT_EQ(outName.ResolvedWord(), name.ResolvedWord()) << "the out slot is bound to the same name";
    ScriptProperty* wrapped = wrapper->GetMemberByName("wrapped");
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->value.ResolvedWord(), ScriptValue::FromInteger(5).word);

    // An unbound value gives an unbound wrapper.
    ScriptValue plain;
    ASSERT_TRUE(player.WrapPrimitive(ScriptValue::FromInteger(6), &plain));
    EXPECT_EQ(plain.GetCell(), nullptr);
    // Without a constructor of that name nothing is wrapped.
    ScriptValue yes;
    yes.SetBool(1);
    ScriptValue none;
    EXPECT_FALSE(player.WrapPrimitive(yes, &none));
    player.SetGlobalObject(nullptr);
}

// ---- the thrown-value stack keeps what it holds alive ----

struct DeathNotice : CollectorWeakRef {
    // The reference is weak, so holding the notice does not keep the target alive. The flag is
    // written through a pointer and must outlive the notice; the test declares it first for that
    // reason.
    DeathNotice(GarbageCollector* gc, void* target, bool* died) : CollectorWeakRef(gc, target), died(died) {}
    void TargetDied() override { *died = true; }
    bool* died;
};

TEST(ThrownValues, AreACollectorRoot) {
    CorePlayer player;
    GarbageCollector* gc = player.GetCollector();
    // With stack scanning on, a stale copy of the address in a local or a register could keep the
    // block alive and make the last check fail.
    gc->SetScanStack(false);  // only the player's roots may keep the block alive
    bool died = false;
    void* block = gc->Alloc(16, kCollectZero);
    ASSERT_NE(block, nullptr);
    DeathNotice notice(gc, block, &died);
    // The block is raw memory, not a real script object. Tagging its address as an object is
    // enough for the collector to follow it, but nothing may use the value as an object.
    ASSERT_TRUE(player.thrownValues->Push(
        ScriptValue::FromWord(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)) | ScriptValue::kTagObject)));
    block = nullptr;
    gc->Collect();
    EXPECT_FALSE(died);
    // The entry on the thrown-value stack is the only thing that changes between the two
    // collections, so the block's death in the second one shows that the entry had kept it alive.
    player.thrownValues->Pop();
    gc->Collect();
    EXPECT_TRUE(died);
    gc->SetScanStack(true);
}

// ---- clip references ----

// A script object standing for a placed instance, as the clip objects of timelines do.
class InstanceObject : public ScriptObject {
public:
    // The instance can be changed from outside, so a test can set it to null to imitate a
    // reference whose clip has gone. GetTimeline therefore has to cope with null.
    InstanceObject(CorePlayer* player, DisplayObject* instance) : ScriptObject(player, 4), instance(instance) {}
    DisplayObject* GetDisplayObject() const override { return instance; }
    Timeline* GetTimeline() const override { return instance != nullptr ? instance->timeline : nullptr; }
    DisplayObject* instance;
};

class ClipReferences : public ::testing::Test {
protected:
    testing::Stage stage;
    DisplayObject* a = nullptr;
    DisplayObject* b = nullptr;

    void SetUp() override {
        using builder::AddPlace;
        using builder::AddSprite;
        using builder::MovieBuilder;
        // Builds a level with sprite "a" at depth 1, which holds sprite "b" at its own depth 1,
        // and a text field at depth 2. Each character is defined before the tag that places it, so
        // sprite 11 comes before sprite 10.
        MovieBuilder movie;
        movie.SetVersion(8);
        MovieBuilder leaf;
        leaf.ShowFrame();
        AddSprite(movie, 11, leaf);
        MovieBuilder outer;
        AddPlace(outer, {.depth = 1, .character = 11, .name = "b"});
        outer.ShowFrame();
        AddSprite(movie, 10, outer);
        AddPlace(movie, {.depth = 1, .character = 10, .name = "a"});
        movie.AddTag(kTagEditText, builder::TagWriter().U16(3).Rect({0, 200, 0, 200}).U16(0x100));
        AddPlace(movie, {.depth = 2, .character = 3, .name = "field"});
        movie.ShowFrame();
        stage.Load(movie.Build());
        a = stage.ChildAt(1);
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use a and b without checking them again.
        ASSERT_NE(a, nullptr);
        b = stage.ChildAt(1, a);
        ASSERT_NE(b, nullptr);
    }
    // Each call makes a new object, even for the same instance, so two references to one clip have
    // different words. The check on the type makes sure that the value really is a clip reference
    // and not a plain object.
    ScriptValue Reference(DisplayObject* instance) {
        auto* o = new (stage.player.GetCollector()) InstanceObject(&stage.player, instance);
        ScriptValue v;
        v.SetObject(o);
        EXPECT_EQ(v.GetType(), ScriptValue::kTagClip);
        return v;
    }
};

TEST_F(ClipReferences, TypeOfTellsSpritesFromOtherInstances) {
    DisplayObject* field = stage.ChildAt(2);
    ASSERT_NE(field, nullptr);
    auto typeOf = [&](ScriptValue v) {
        ScriptValue name;
        stage.player.TypeOf(&name, v);
        return std::string(stage.player.NameText(name));
    };
    // Both values have the clip tag, so the answer must come from the kind of instance behind the
    // reference: a sprite gives "movieclip" and a text field gives "object".
    EXPECT_EQ(typeOf(Reference(b)), "movieclip");
    EXPECT_EQ(typeOf(Reference(field)), "object");
}

TEST_F(ClipReferences, ReferencesNamingTheSamePathAreLooselyEqual) {
    // Two script objects standing for the same instance: different references, one path.
    ScriptValue first = Reference(b);
    ScriptValue second = Reference(b);
    // The words must differ first, otherwise the equality below could come from plain identity and
    // would say nothing about paths.
    ASSERT_NE(first.word, second.word);
    EXPECT_EQ(stage.player.LooseEquals(first, second), 1);
    EXPECT_EQ(stage.player.LooseEquals(first, Reference(a)), 0);
    // A reference whose clip is gone keeps the path it was made for.
    ScriptValue gone = Reference(b);
    // Only this one reference loses its instance; b itself stays on the stage. The comparison with
    // first can then succeed only through the path remembered from when the clip was present.
    static_cast<InstanceObject*>(stage.player.ValueToObject(gone))->instance = nullptr;
    EXPECT_EQ(stage.player.LooseEquals(gone, first), 1);
    EXPECT_EQ(stage.player.LooseEquals(gone, Reference(a)), 0);
    // The path is no string to compare with.
    ScriptValue text;
    // The text spells out b's path exactly, so a comparison that turned the reference into its
    // path string would give 1 here.
    text.SetString(&stage.player, "_level0.a.b", 8);
    EXPECT_EQ(stage.player.LooseEquals(first, text), 0);
}

}  // namespace
}  // namespace tvx
