// Instance properties: the shared default block and its copies, blend modes, scale and rotation, mask
// partners and teardown.
#include <gtest/gtest.h>

#include "TimelineFixture.h"
#include "player/PlacementRecord.h"
#include "player/TagTable.h"

namespace tvx {
namespace {

using builder::MovieBuilder;
using testing::Stage;

// Loads a one-frame movie that places the same shape at depths 1 and 2 and hands out both
// instances. A test changes or removes one of them and reads the other as the untouched neighbour
// or the mask partner. Both pointers refer into stage's display tree, so they are usable only
// while stage lives.
struct Placed {
    Stage stage;
    DisplayObject* a = nullptr;
    DisplayObject* b = nullptr;
    Placed() {
        MovieBuilder movie;
        builder::AddShape(movie, kTagShape, 1, {0, 20, 0, 20});
        builder::AddPlace(movie, {.depth = 1, .character = 1});
        builder::AddPlace(movie, {.depth = 2, .character = 1});
        movie.ShowFrame();
        stage.Load(movie.Build());
        // ChildAt gives null for an empty depth, and gtest's fatal assertions can't be used in a
        // constructor, so a test that wants the check makes it itself.
        a = stage.ChildAt(1);
        b = stage.ChildAt(2);
    }
};

TEST(DisplayObject, PropertiesAreSharedUntilChanged) {
    Placed p;
    DisplayObject* a = p.a;
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->HasOwnProps());
    // Each setter gets the value the shared block already holds, so one that copied the block
    // before comparing would fail the check after them.
    a->SetTabIndex(-1);
    a->SetBlendMode(1);
    a->SetColorTransform(ColorTransformRecord());
    Rect none;
    none.SetEmpty();
    a->SetScalingGrid(none);
    EXPECT_FALSE(a->HasOwnProps()) << "values equal to the defaults change nothing";

    a->SetTabIndex(5);
    ASSERT_TRUE(a->HasOwnProps());
    // The private copy must start from the defaults, not from zeros: only tabIndex differs, while
    // blendMode stays 1 and focusRect 0xFF.
    EXPECT_EQ(a->props->tabIndex, 5);
    EXPECT_EQ(a->props->blendMode, 1);
    EXPECT_EQ(a->props->focusRect, 0xFF);
    EXPECT_EQ(a->props->clipDepth, 0);
    EXPECT_EQ(a->props->colorTransform.flags, 0u);
    EXPECT_TRUE(a->props->scalingGrid.IsEmpty());
    EXPECT_EQ(InstanceProps::Default()->tabIndex, -1) << "the shared block never changes";
    EXPECT_FALSE(p.b->HasOwnProps());
}

TEST(DisplayObject, BlendModeNamesAndValues) {
    Placed p;
    DisplayObject* a = p.a;
    CorePlayer& player = p.stage.player;
    ScriptValue name;
    player.InternName(&name, "hardlight");
    a->SetBlendModeValue(name);
    EXPECT_EQ(a->props->blendMode, 14);
    ScriptValue wrongCase;
    player.InternName(&wrongCase, "Hardlight");
    // A name that matches nothing leaves the earlier mode in place; it does not fall back to 1.
    a->SetBlendModeValue(wrongCase);
    EXPECT_EQ(a->props->blendMode, 14) << "names compare byte for byte";
    // A default-constructed value, unlike an unmatched name, does reset the mode to 1.
    a->SetBlendModeValue(ScriptValue{});
    EXPECT_EQ(a->props->blendMode, 1);
    // 259 is 0x103, so the byte that remains is 3.
    a->SetBlendModeValue(ScriptValue::FromInteger(259));
    EXPECT_EQ(a->props->blendMode, 3) << "a number keeps its low byte";

    // 42 is a marker: a mode without a name must leave the result untouched, which comparing the
    // raw words shows.
    ScriptValue result = ScriptValue::FromInteger(42);
    a->SetBlendMode(0);
    a->GetBlendModeName(&result);
    EXPECT_EQ(result.word, ScriptValue::FromInteger(42).word) << "0 has no name to give";
    a->SetBlendMode(15);
    a->GetBlendModeName(&result);
    EXPECT_EQ(result.word, ScriptValue::FromInteger(42).word);
    a->SetBlendMode(3);
    a->GetBlendModeName(&result);
    EXPECT_STREQ(player.NameText(result), "multiply");
}

TEST(DisplayObject, ScaleAndRotationFromTheMatrix) {
    Placed p;
    DisplayObject* a = p.a;
    for (uint8_t version : {7, 8}) {
        p.stage.player.SetCurrentVersion(version);
        a->matrix = TransformMatrix();
        a->UpdateScaleAndRotation();
        EXPECT_NEAR(a->xScale, 100.0, 0.01);
        EXPECT_NEAR(a->yScale, 100.0, 0.01);
        EXPECT_EQ(a->rotation, 0.0);
        // Rotated by 90 degrees, scaled by 2 along x.
        a->matrix = TransformMatrix();
        // The words are 16.16 fixed point: 0x20000 is 2.0 and -0x10000 is -1.0. The x axis maps to
        // (0, 2), giving length 2 (200 percent) and an angle of 90 degrees; the y axis maps to
        // (-1, 0), length 1. The matrix is reset first because the version 8 update leaves it in
        // float form, where fixed words would be misread.
        a->matrix.a.fixed = 0;
        a->matrix.b.fixed = 0x20000;
        a->matrix.c.fixed = -0x10000;
        a->matrix.d.fixed = 0;
        a->UpdateScaleAndRotation();
        // Without the cast the uint8_t version would print as a character.
        EXPECT_NEAR(a->rotation, 90.0, 0.01) << int{version};
        EXPECT_NEAR(a->xScale, 200.0, 0.05);
        EXPECT_NEAR(a->yScale, 100.0, 0.05);
        EXPECT_EQ(a->matrix.IsFloat(), version >= 8);
    }
}

TEST(DisplayObject, DestroyingAMaskFreesItsPartner) {
    Placed p;
    // The link is built by hand from both sides, so that removing one instance has a partner to
    // release.
    p.a->SetMask(p.b);
    p.a->flags |= DisplayObject::kMaskOwner;
    p.b->SetMask(p.a);
    // Cleared so that the flag found later can only come from the removal.
    p.b->flags &= ~DisplayObject::kChanged;
    // Returning the instance means the removal completed at once; a deferred one returns null.
    EXPECT_EQ(p.stage.display.RemoveCharacter(p.stage.LevelInstance(), 1), p.a);
    EXPECT_EQ(p.b->props->maskPartner, nullptr);
    EXPECT_NE(p.b->flags & DisplayObject::kChanged, 0u) << "the partner is redrawn unmasked";
    // The removed record is inert.
    EXPECT_EQ(p.a->character, nullptr);
    EXPECT_EQ(p.a->timeline, nullptr);
    EXPECT_FALSE(p.a->HasOwnProps());
    EXPECT_EQ(p.a->name.word, ScriptValue{}.word);
}

TEST(DisplayObject, RemovedContentIsInvalidated) {
    Placed p;
    // Nothing is drawn in this test, so the drawn state is set by hand, with bounds unlike the
    // shape's 0 to 20 so that the invalid rectangle can be traced to drawnBounds.
    p.b->flags |= DisplayObject::kDrawn;
    p.b->drawnBounds = Rect{100, 200, 300, 400};
    // Drops the areas that loading may have recorded, leaving the removal as the only source of
    // the one expected.
    p.stage.display.stageView.ClearInvalidRects();
    p.stage.display.RemoveCharacter(p.stage.LevelInstance(), 2);
    ASSERT_EQ(p.stage.display.stageView.invalid.count, 1);
    EXPECT_EQ(p.stage.display.stageView.invalid.rects[0].xmin, 100);
    EXPECT_EQ(p.stage.display.stageView.invalid.rects[0].ymax, 400);
}

TEST(DisplayObject, TeardownOfNestedClipsFreesEverything) {
    // Sprites in sprites with clip actions, removed, looped and torn down in every order; the sanitizer
    // build checks that nothing leaks or is used after it is freed.
    for (int order = 0; order < 2; ++order) {
        // Held by pointer so that each pass chooses the moment of destruction.
        auto stage = std::make_unique<Stage>();
        MovieBuilder movie;
        movie.SetVersion(6);
        builder::AddShape(movie, kTagShape, 1, {0, 20, 0, 20});
        MovieBuilder inner;
        builder::AddPlace(inner, {.depth = 1, .character = 1});
        inner.ShowFrame();
        builder::AddRemove2(inner, 1);
        inner.ShowFrame();
        builder::AddSprite(movie, 10, inner);
        MovieBuilder outer;
        // Event 0x4 is unload. A handler this deep makes the removal of the enclosing sprite 11
        // wait.
        builder::AddPlace(outer, {.depth = 1, .character = 10,
                                  .clipActions = builder::ClipActionsBytes(6, {{.events = 0x4, .actions = {1, 0}}})});
        builder::AddPlace(outer, {.depth = 2, .character = 10});
        outer.ShowFrame();
        outer.ShowFrame();
        builder::AddSprite(movie, 11, outer);
        builder::AddPlace(movie, {.depth = 1, .character = 11});
        builder::AddPlace(movie, {.depth = 2, .character = 11, .name = "two"});
        movie.ShowFrame();
        builder::AddRemove2(movie, 1);
        movie.ShowFrame();
        movie.ShowFrame();
        stage->Load(movie.Build());
        // Loading shows frame 0, so five ticks visit frames 1, 2, 0, 1, 2: the clip at depth 1 is
        // removed, placed again by the loop and removed once more, while "two" stays.
        for (int i = 0; i < 5; ++i) stage->Tick();
        EXPECT_NE(stage->ChildAt(2), nullptr);
        if (order == 0) {
            stage->display.RemovePendingClips();
            stage.reset();
        } else {
            // The display tree goes first; the level then holds nothing of it.
            stage->display.~DisplayRoot();
            // Stage's destructor will destroy this member again, so a fresh object must stand in
            // the same storage.
            new (&stage->display) DisplayRoot(&stage->player);
            EXPECT_EQ(stage->level.owner, nullptr);
            EXPECT_EQ(stage->level.displayRoot, nullptr);
            stage.reset();
        }
    }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(DisplayObject, CollectionKeepsTheDisplayTree) {
    // Sprites that loop and rebuild their children, removed and placed again, while the collector marks
    // in small steps between frames: only what the tree still holds survives, and every pointer stored
    // during marking passed the barrier.
    Stage stage;
    stage.collector.SetVerifyAfterMark(true);
    // A small limit keeps marking unfinished across several ticks, so the tree changes while it is
    // half marked.
    stage.collector.SetStepEntryLimit(3);
    MovieBuilder movie;
    builder::AddShape(movie, kTagShape, 1, {0, 20, 0, 20});
    MovieBuilder inner;
    builder::AddPlace(inner, {.depth = 1, .character = 1});
    inner.ShowFrame();
    builder::AddPlace(inner, {.move = true, .depth = 1, .matrix = builder::MatrixDesc::Translate(9, 9)});
    inner.ShowFrame();
    builder::AddSprite(movie, 10, inner);
    for (int f = 0; f < 6; ++f) {
        // Placements go to depths 1, 2, 3, 1, 2, 3. The odd frames also remove at depths 3, 2 and
        // 1; on the first pass frame 1 finds depth 3 still empty.
        builder::AddPlace(movie, {.depth = static_cast<uint16_t>(1 + f % 3), .character = 10});
        if (f % 2) builder::AddRemove2(movie, static_cast<uint16_t>(1 + (f + 1) % 3));
        movie.ShowFrame();
    }
    // Loading boots the script globals, native code that holds fresh objects on its stack as the real player
    // does; exact reachability is checked from the first frame on.
    stage.Load(movie.Build());
    // From here a local pointer alone keeps nothing alive, so the loop fetches children anew on
    // each use.
    stage.collector.SetScanStack(false);
    for (int round = 0; round < 4; ++round) {
        stage.collector.StartIncrementalMark();
        for (int i = 0; i < 5; ++i) {
            stage.Tick();
            // The depth may be empty at this frame, hence the null test; void() gives both arms
            // the same type. The values run from 0 to 34, never the default -1, so a child still
            // on the shared block gets its own while marking is under way.
            stage.ChildAt(1 + i % 3) ? stage.ChildAt(1 + i % 3)->SetTabIndex(round * 10 + i) : void();
            stage.collector.IncrementalMarkStep(1);
        }
        stage.collector.FinishCollection();
    }
    EXPECT_EQ(stage.collector.Stats().verifyFailures, 0u);
    // No tick runs between the two listings, so a difference could only come from the collection.
    std::string before = testing::DisplayList(stage);
    stage.collector.Collect();
    EXPECT_EQ(testing::DisplayList(stage), before);
    // Playing on makes the timelines use what survived, which would expose an object freed too
    // early.
    for (int i = 0; i < 4; ++i) stage.Tick();
    EXPECT_NE(testing::DisplayList(stage), "");
}

}  // namespace
}  // namespace tvx
