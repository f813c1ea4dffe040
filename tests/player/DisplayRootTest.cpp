// Placing and removing instances: depth rules by version, automatic names, unload deferral, moves, the
// properties a placement request carries, and the merge of a rebuilt list.
#include <gtest/gtest.h>
#include "ButtonTags.h"

#include "TimelineFixture.h"
#include "bitmap/BitmapCacheView.h"
#include "render/DrawnShape.h"
#include "player/PlacementRecord.h"
#include "player/TagTable.h"
#include "core/MemoryHeap.h"
#include "text/TextFieldEngine.h"

namespace tvx {
namespace {

using builder::AddPlace;
using builder::AddShape;
using builder::AddSprite;
using builder::ClipActionsBytes;
using builder::MatrixDesc;
using builder::MovieBuilder;
using builder::RectDesc;
using builder::TagWriter;
using testing::DisplayList;
using testing::Stage;

const RectDesc kBox{0, 200, 0, 200};

TEST(DisplayRoot, OccupiedDepthByVersion) {
    for (int version : {5, 6}) {
        MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        AddShape(movie, kTagShape, 1, kBox);
        AddShape(movie, kTagShape, 2, kBox);
        AddPlace(movie, {.depth = 7, .character = 1});
        AddPlace(movie, {.depth = 7, .character = 2, .matrix = MatrixDesc::Translate(20, 0)});
        movie.ShowFrame();
        Stage stage;
        stage.Load(movie.Build());
        if (version == 5) {
            EXPECT_EQ(DisplayList(stage), "7:2@20,0 7:1@0,0") << "the newer instance comes first";
        } else {
            EXPECT_EQ(DisplayList(stage), "7:1@0,0") << "the placement is refused";
        }
    }
}

TEST(DisplayRoot, AutomaticNames) {
    for (int version : {5, 6}) {
        MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        MovieBuilder sprite;
        sprite.ShowFrame();
        AddSprite(movie, 10, sprite);
        AddShape(movie, kTagShape, 1, kBox);
        movie.AddTag(kTagEditText, TagWriter().U16(3).Rect(kBox).U16(0x100));
        movie.AddTag(kTagButton2, TagWriter().U16(4).U8(0).U8(0));
        for (uint16_t d = 1; d <= 3; ++d) AddPlace(movie, {.depth = d, .character = 10});
        AddPlace(movie, {.depth = 4, .character = 1});
        AddPlace(movie, {.depth = 5, .character = 3});
        AddPlace(movie, {.depth = 6, .character = 4});
        AddPlace(movie, {.depth = 8, .character = 10, .name = "given"});
        movie.ShowFrame();
        Stage stage;
        stage.Load(movie.Build());
        EXPECT_EQ(stage.Name(stage.ChildAt(1)), "instance1");
        EXPECT_EQ(stage.Name(stage.ChildAt(2)), "instance2");
        EXPECT_EQ(stage.Name(stage.ChildAt(3)), "instance3");
        EXPECT_EQ(stage.Name(stage.ChildAt(4)), "") << "a shape stays unnamed";
        EXPECT_EQ(stage.Name(stage.ChildAt(5)), version >= 6 ? "instance4" : "") << "edit text from version 6";
        EXPECT_EQ(stage.Name(stage.ChildAt(6)), version >= 6 ? "instance5" : "instance4") << "buttons always";
        EXPECT_EQ(stage.Name(stage.ChildAt(8)), "given");
        EXPECT_NE(stage.ChildAt(1)->flags & DisplayObject::kAutomaticName, 0u);
        EXPECT_EQ(stage.ChildAt(8)->flags & DisplayObject::kAutomaticName, 0u);
        // Buttons show their up state; from version 6 buttons and edit text play a script timeline.
        EXPECT_EQ((stage.ChildAt(6)->flags & DisplayObject::kButtonStateMask) >> DisplayObject::kButtonStateShift, 1u);
        EXPECT_EQ(stage.ChildAt(6)->timeline != &stage.level, version >= 6);
        EXPECT_EQ(stage.ChildAt(5)->timeline != &stage.level, version >= 6);
    }
}

// A version-6 movie defining sprite 10, a box in one frame.
MovieBuilder MovieWithBoxSprite() {
    MovieBuilder movie;
    movie.SetVersion(6);
    MovieBuilder sprite;
    AddShape(sprite, kTagShape, 1, kBox);
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    return movie;
}

// A version-6 movie whose sprite at depth 5 handles unload (and load); frame 1 removes it.
std::vector<uint8_t> UnloadMovie(bool withHandler) {
    MovieBuilder movie = MovieWithBoxSprite();
    // The clip comes in frame 1: frame 0's queue runs when loading finishes, and the ticks only queue.
    movie.ShowFrame();
    std::vector<builder::ClipActionDesc> records = {{.events = 0x1, .actions = {0x11, 0}}};
    if (withHandler) records.push_back({.events = 0x4, .actions = {0x44, 0}});
    AddPlace(movie, {.depth = 5, .character = 10, .name = "clip", .clipActions = ClipActionsBytes(6, records)});
    movie.ShowFrame();
    builder::AddRemove2(movie, 5);
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

TEST(DisplayRoot, RemovalWaitsForUnloadHandlers) {
    Stage stage;
    stage.Load(UnloadMovie(true));
    stage.Tick();
    DisplayObject* clip = stage.ChildAt(5);
    ASSERT_NE(clip, nullptr);
    // The load event ran at placement: its clip action, then (version 6) the onLoad method call.
    ASSERT_EQ(stage.display.mainActions.Count(), 2);
    EXPECT_EQ(stage.display.mainActions.At(0).code[0], 0x11);
    EXPECT_EQ(stage.display.mainActions.At(1).code, nullptr);
    EXPECT_EQ(stage.display.mainActions.At(1).eventIndex, 0);
    stage.display.mainActions.Clear();

    stage.Tick();
    EXPECT_EQ(stage.ChildAt(5), nullptr);
    EXPECT_EQ(stage.ChildAt(-6), clip) << "waits at depth -1 - depth, still reachable";
    ASSERT_EQ(stage.display.mainActions.Count(), 1);
    EXPECT_EQ(stage.display.mainActions.At(0).code[0], 0x44);
    EXPECT_TRUE(stage.display.pendingRemoval);
    // Removing again while it waits does nothing.
    EXPECT_EQ(stage.display.RemoveCharacter(stage.LevelInstance(), -6), nullptr);
    EXPECT_EQ(stage.ChildAt(-6), clip);

    // Once the queue has drained, the pending removal completes without a second unload event.
    stage.display.mainActions.Clear();
    stage.display.RemovePendingClips();
    EXPECT_EQ(DisplayList(stage), "");
    EXPECT_EQ(stage.display.mainActions.Count(), 0);
    EXPECT_FALSE(stage.display.pendingRemoval);
}

TEST(DisplayRoot, RemovalWithoutHandlersIsImmediate) {
    Stage stage;
    stage.Load(UnloadMovie(false));
    stage.Tick();
    stage.Tick();
    EXPECT_EQ(DisplayList(stage), "");
    EXPECT_FALSE(stage.display.pendingRemoval);
    // The load action and onLoad call queued at placement were for the clip that is gone: they no longer run.
    ASSERT_EQ(stage.display.mainActions.Count(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(stage.display.mainActions.At(i).code, nullptr);
        EXPECT_EQ(stage.display.mainActions.At(i).timeline, nullptr);
    }
}

TEST(DisplayRoot, UnloadWalkKeepsSpritesAfterAHandler) {
    // A clip holding: a sprite with an unload handler, a later sprite without one, a later shape.
    MovieBuilder movie;
    movie.SetVersion(6);
    AddShape(movie, kTagShape, 1, kBox);
    MovieBuilder plain;
    plain.ShowFrame();
    AddSprite(movie, 11, plain);
    MovieBuilder outer;
    AddPlace(outer, {.depth = 1, .character = 11,
                     .clipActions = ClipActionsBytes(6, {{.events = 0x4, .actions = {0x44, 0}}})});
    AddPlace(outer, {.depth = 2, .character = 11});
    AddPlace(outer, {.depth = 3, .character = 1});
    outer.ShowFrame();
    AddSprite(movie, 12, outer);
    AddPlace(movie, {.depth = 1, .character = 12});
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    DisplayObject* clip = stage.ChildAt(1);
    EXPECT_EQ(DisplayList(stage), "1:12:instance1@0,0{1:11:instance2@0,0 2:11:instance3@0,0 3:1@0,0}");

    EXPECT_EQ(stage.display.RemoveCharacter(stage.LevelInstance(), 1), nullptr) << "deferred";
    EXPECT_EQ(DisplayList(stage), "-2:12:instance1@0,0{1:11:instance2@0,0 2:11:instance3@0,0}");
    EXPECT_NE(clip->firstChild->timeline->flags & Timeline::kRemoved, 0);
    stage.display.RemovePendingClips();
    EXPECT_EQ(DisplayList(stage), "");
}

TEST(DisplayRoot, MoveRules) {
    MovieBuilder movie;
    AddShape(movie, kTagShape, 1, kBox);
    AddShape(movie, kTagShape, 2, kBox);
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    AddPlace(movie, {.depth = 1, .character = 1});
    AddPlace(movie, {.depth = 2, .character = 10});
    movie.ShowFrame();
    // Same kinds may swap; a shape may not become a sprite; a move of an empty depth does nothing.
    AddPlace(movie, {.move = true, .depth = 1, .character = 2, .matrix = MatrixDesc::Translate(5, 5)});
    AddPlace(movie, {.move = true, .depth = 2, .character = 1});
    AddPlace(movie, {.move = true, .depth = 9, .matrix = MatrixDesc::Translate(5, 5)});
    AddPlace(movie, {.move = true, .depth = 1, .character = 77});  // missing character: the tag is dropped
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    stage.Tick();
    EXPECT_EQ(DisplayList(stage), "1:2@5,5 2:10:instance1@0,0");
    // A transform held by script is not moved by the timeline.
    stage.ChildAt(1)->flags |= DisplayObject::kTransformByScript;
    PlacementRecord move;
    move.flags = PlacementRecord::kMove | PlacementRecord::kHasMatrix;
    move.depth = 1;
    move.matrix.tx = 99;
    EXPECT_EQ(stage.display.MoveCharacter(stage.LevelInstance(), move), nullptr);
    EXPECT_EQ(stage.ChildAt(1)->matrix.tx, 5);
}

TEST(DisplayRoot, PlaceThreeCarriesBlendFiltersAndCache) {
    MovieBuilder movie;
    movie.SetVersion(8);
    AddShape(movie, kTagShape, 1, kBox);
    std::vector<uint8_t> filters = builder::FilterListBytes(
        {builder::BlurFilterBytes(0x50000, 0x50000, 2), builder::GradientFilterBytes(4, 3), {9}});
    AddPlace(movie, {.depth = 1, .character = 1, .filters = filters, .blendMode = 3, .cacheAsBitmap = 1}, true);
    AddPlace(movie, {.depth = 2, .character = 1, .clipDepth = 4}, true);
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    DisplayObject* a = stage.ChildAt(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->props->blendMode, 3) << "the blend byte is read after the whole filter list";
    BitmapCacheView* cache = a->props->bitmapCache;
    ASSERT_NE(cache, nullptr);
    // The filter list adds its request beside cacheAsBitmap's.
    EXPECT_EQ(cache->requestedFlags, BitmapCacheView::kFilters | BitmapCacheView::kCacheAsBitmap);
    EXPECT_EQ(cache->filters.count, 2) << "type 9 adds no filter";
    EXPECT_EQ(cache->filters.head->GetTypeNumber(), 1);
    EXPECT_EQ(cache->filters.tail->GetTypeNumber(), 4);
    EXPECT_TRUE(stage.display.cachesInUse);
    DisplayObject* b = stage.ChildAt(2);
    EXPECT_EQ(b->props->blendMode, 1) << "without the blend flag";
    EXPECT_EQ(b->props->clipDepth, 4);
    EXPECT_FALSE(b->HasOwnProps() && b->props->bitmapCache);
}

// Drawing into an instance that wants a bitmap cache marks the cache's content changed, both when a
// command is added and when the drawing is cleared; an instance without a cache request is left alone.
TEST(DisplayRoot, DrawingMarksTheOwnersBitmapCache) {
    MovieBuilder movie;
    movie.SetVersion(8);
    AddShape(movie, kTagShape, 1, kBox);
    AddPlace(movie, {.depth = 1, .character = 1, .cacheAsBitmap = 1}, true);
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    DisplayObject* a = stage.ChildAt(1);
    ASSERT_NE(a, nullptr);
    BitmapCacheView* cache = a->props->bitmapCache;
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(a->WantsBitmapCache());
    DrawnShape shape(a);
    cache->changeFlags = 0;
    shape.LineTo(100, 100);
    EXPECT_EQ(cache->changeFlags, BitmapCacheView::kContentChanged);
    cache->changeFlags = 0;
    shape.Clear();
    EXPECT_EQ(cache->changeFlags, BitmapCacheView::kContentChanged);
    cache->requestedFlags = 0;
    cache->changeFlags = 0;
    shape.LineTo(200, 100);
    EXPECT_EQ(cache->changeFlags, 0u);
}

// Sprites 1..count, each placing the next at depth 1 in its first frame; the root places sprite 1. The
// innermost is defined first so that every placement finds its character.
std::vector<uint8_t> NestedSprites(int count) {
    MovieBuilder movie;
    for (int id = count; id >= 1; --id) {
        MovieBuilder inner;
        if (id < count) AddPlace(inner, {.depth = 1, .character = static_cast<uint16_t>(id + 1)});
        inner.ShowFrame();
        AddSprite(movie, static_cast<uint16_t>(id), inner);
    }
    AddPlace(movie, {.depth = 1, .character = 1});
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

// The innermost instance below the level and how many instances lie above it.
std::pair<const DisplayObject*, int> Innermost(const Stage& stage) {
    const DisplayObject* d = stage.LevelInstance();
    while (d->firstChild) d = d->firstChild;
    int ancestors = 0;
    for (const DisplayObject* a = d->parent; a; a = a->parent) ++ancestors;
    return {d, ancestors};
}

TEST(DisplayRoot, NestingIsBoundedHoweverDeepTheMovie) {
    // A chain deeper than the native stack could follow (each level recurses through placement and the
    // new sprite's first frame) stops at the bound and the player keeps running.
    const int levelAncestors = [] {
        Stage stage;
        stage.Load(NestedSprites(1));
        int n = 0;
        for (const DisplayObject* a = stage.LevelInstance(); a; a = a->parent) ++n;
        return n;
    }();
    const int limit = DisplayRoot::kMaxNesting;
    for (int count : {limit - levelAncestors + 1, 9000}) {
        SCOPED_TRACE(count);
        Stage stage;
        stage.Load(NestedSprites(count));
        auto [innermost, ancestors] = Innermost(stage);
        EXPECT_EQ(ancestors, limit) << "no instance lies deeper than the bound";
        EXPECT_EQ(innermost->character->id, limit - levelAncestors + 1);
        for (int tick = 0; tick < 3; ++tick) stage.Tick();
        EXPECT_EQ(Innermost(stage).second, limit);
        EXPECT_FALSE(stage.player.quitRequested);
    }
}

TEST(DisplayRoot, MissingCharacterRequestsQuit) {
    Stage stage;
    MovieBuilder movie;
    movie.ShowFrame();
    stage.Load(movie.Build());
    PlacementRecord request;
    request.depth = 3;
    EXPECT_EQ(stage.display.PlaceCharacter(stage.LevelInstance(), request), nullptr);
    EXPECT_TRUE(stage.player.quitRequested);
}

TEST(DisplayRoot, MergeKeepsScriptDepthsAndClipsWaitingForUnload) {
    // Frame 0 places a sprite at depth 1; frame 1 places a shape at depth 2. A script-depth instance is
    // added by hand; seeking back to frame 0 removes the shape and keeps the script instance.
    MovieBuilder movie;
    AddShape(movie, kTagShape, 1, kBox);
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    AddPlace(movie, {.depth = 1, .character = 10});
    movie.ShowFrame();
    AddPlace(movie, {.depth = 2, .character = 1});
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    stage.Tick();
    PlacementRecord scripted;
    scripted.flags = PlacementRecord::kHasCharacter | PlacementRecord::kCreatedByScript;
    scripted.character = stage.level.dictionary.Find(1);
    scripted.depth = DisplayObject::kScriptDepthBase + 3;
    DisplayObject* fromScript = stage.display.PlaceCharacter(stage.LevelInstance(), scripted);
    ASSERT_NE(fromScript, nullptr);
    DisplayObject* clip = stage.ChildAt(1);
    stage.level.GotoAndStop(0);
    EXPECT_EQ(DisplayList(stage), "1:10:instance1@0,0 16387:1@0,0");
    EXPECT_EQ(stage.ChildAt(1), clip);
    EXPECT_EQ(stage.ChildAt(16387), fromScript);
    EXPECT_NE(fromScript->flags & DisplayObject::kCreatedByScript, 0u);
}

TEST(DisplayRoot, MovieLoadedIntoAClip) {
    Stage stage;
    MovieBuilder outer;
    MovieBuilder empty;
    empty.ShowFrame();
    AddSprite(outer, 10, empty);
    outer.ShowFrame();
    stage.Load(outer.Build());

    // A version-7 movie loaded into a clip of the version-8 root.
    auto* loaded = new MovieStream(&stage.player);
    MovieBuilder inner;
    inner.SetVersion(7);
    inner.AddTag(200, std::vector<uint8_t>(40, 0));
    AddShape(inner, kTagShape, 4, kBox);
    AddPlace(inner, {.depth = 2, .character = 4, .matrix = MatrixDesc::Translate(3, 4)});
    inner.ShowFrame();
    std::vector<uint8_t> bytes = inner.Build();
    loaded->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    loaded->Finish();
    CharacterRecord* record = CharacterRecord::Allocate();
    ASSERT_NE(record, nullptr);
    record->Init(loaded, kIdClipLoadTarget, kCharClipLoadTarget, 0);
    record->flags |= CharacterRecord::kOwnedByInstance;
    PlacementRecord request;
    request.flags = PlacementRecord::kHasCharacter;
    request.character = record;
    request.depth = 5;
    DisplayObject* clip = stage.display.PlaceCharacter(stage.LevelInstance(), request);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->timeline, loaded);
    EXPECT_EQ(DisplayList(stage), "5:65533:instance1@0,0{2:4@3,4}");
    EXPECT_EQ(loaded->GetVersion(), 7);
    EXPECT_TRUE(loaded->HasVersion8InChain());
    stage.Tick();
    EXPECT_EQ(loaded->currentFrame, 0);
    // A level's sprite placed inside the loaded movie also looks fonts up in that movie.
    PlacementRecord inside;
    inside.flags = PlacementRecord::kHasCharacter;
    inside.character = stage.level.dictionary.Find(10);
    inside.depth = 9;
    DisplayObject* nested = stage.display.PlaceCharacter(clip, inside);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->timeline->secondMovie, loaded);
    // Removing the clip ends the loaded movie with it (the sanitizer build checks that nothing is lost).
    EXPECT_EQ(stage.display.RemoveCharacter(stage.LevelInstance(), 5), clip);
    EXPECT_EQ(DisplayList(stage), "");
    EXPECT_EQ(stage.display.TimelineCount(), 1);
}

TEST(DisplayRoot, TheImageOfATextFieldForAChildClip) {
    MovieBuilder movie;
    AddShape(movie, kTagShape, 1, kBox);
    movie.AddTag(kTagEditText, TagWriter().U16(3).Rect(kBox).U16(0));
    AddPlace(movie, {.depth = 1, .character = 3});
    AddPlace(movie, {.depth = 2, .character = 1});
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    DisplayObject* field = stage.ChildAt(1);
    ASSERT_NE(field, nullptr);
    TextFieldEngine* engine = field->props->textField;
    ASSERT_NE(engine, nullptr);
    PlacementRecord child;
    child.flags = PlacementRecord::kHasCharacter;
    child.character = stage.level.dictionary.Find(1);
    DisplayObject* clips[2] = {};
    for (int i = 0; i < 2; ++i) {
        child.depth = 4 + 2 * i;
        clips[i] = stage.display.PlaceCharacter(field, child);
        ASSERT_NE(clips[i], nullptr);
    }
    EXPECT_EQ(FindTextFieldImage(field, 6), nullptr) << "a field without images";
    // Two images in document order, the second showing the clip at depth 6; the engine frees them.
    TextImage* images[2];
    for (TextImage*& image : images) image = new (AllocateMemory(sizeof(TextImage))) TextImage();
    images[0]->next = images[1];
    images[1]->clip = clips[1];
    engine->images = images[0];
    EXPECT_EQ(FindTextFieldImage(field, 6), images[1]);
    EXPECT_EQ(FindTextFieldImage(field, 4), nullptr) << "a child that no image shows";
    EXPECT_EQ(FindTextFieldImage(field, 5), nullptr) << "no child at that depth";
    EXPECT_EQ(FindTextFieldImage(stage.ChildAt(2), 6), nullptr) << "not a text field";
    clips[1]->flags |= DisplayObject::kBeingRemoved;
    EXPECT_EQ(FindTextFieldImage(field, 6), nullptr) << "a child being removed";
}

// Shapes at depths 1, 3, 4 and 6 and a sprite at depth 8; the second frame moves every depth by 7 twips.
std::vector<uint8_t> SwapMovie() {
    MovieBuilder movie;
    AddShape(movie, kTagShape, 1, kBox);
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    for (uint16_t d : {1, 3, 4, 6}) AddPlace(movie, {.depth = d, .character = 1, .matrix = MatrixDesc::Translate(d, 0)});
    AddPlace(movie, {.depth = 8, .character = 10, .name = "s"});
    movie.ShowFrame();
    for (uint16_t d : {1, 3, 4, 6, 8}) {
        AddPlace(movie, {.move = true, .depth = d, .matrix = MatrixDesc::Translate(7, 7)});
    }
    movie.ShowFrame();
    return movie.Build();
}

// Depth:translation of the level's children, in list order.
std::string Order(const Stage& stage) {
    std::string out;
    for (const DisplayObject* c = stage.LevelInstance()->firstChild; c; c = c->nextSibling) {
        out += (out.empty() ? "" : " ") + std::to_string(c->depth) + ":" + std::to_string(c->matrix.tx);
    }
    return out;
}

TEST(SwapDepths, NeighboursFarPairsAndFreeDepthsInEitherOrder) {
    struct Case {
        int32_t first, second;
        const char* order;  // after the swap, before the next frame
    } cases[] = {
        {3, 4, "1:1 3:4 4:3 6:6 8:0"},  // neighbours
        {4, 3, "1:1 3:4 4:3 6:6 8:0"},  // neighbours, the other way round
        {1, 6, "1:6 3:3 4:4 6:1 8:0"},
        {6, 1, "1:6 3:3 4:4 6:1 8:0"},
        {1, 5, "3:3 4:4 5:1 6:6 8:0"},  // to a free depth: relinked in depth order
        {6, 2, "1:1 2:6 3:3 4:4 8:0"},
        {6, 20, "1:1 3:3 4:4 8:0 20:6"},  // past the last child
        {2, 3, "1:1 3:3 4:4 6:6 8:0"},    // nothing at the first depth, even with the second occupied
        {3, 3, "1:1 3:3 4:4 6:6 8:0"},
    };
    for (const Case& c : cases) {
        Stage stage;
        stage.Load(SwapMovie());
        DisplayObject* level = stage.LevelInstance();
        stage.display.SwapDepths(level, c.first, level, c.second);
        EXPECT_EQ(Order(stage), c.order) << c.first << " with " << c.second;
        // Swapped instances are held by script: the next frame's moves pass them over.
        stage.Tick();
        for (const DisplayObject* d = level->firstChild; d; d = d->nextSibling) {
            const bool moved = c.first != c.second && std::string(c.order) != "1:1 3:3 4:4 6:6 8:0" &&
                               (d->depth == c.first || d->depth == c.second);
            EXPECT_EQ(d->matrix.tx != 7, moved) << c.first << " with " << c.second << " at " << d->depth;
            EXPECT_EQ((d->flags & DisplayObject::kRefreshCacheAreas) != 0, moved);
        }
    }
    // A sprite's timeline keeps the depth it moved to.
    Stage stage;
    stage.Load(SwapMovie());
    DisplayObject* sprite = stage.ChildAt(8);
    stage.display.SwapDepths(stage.LevelInstance(), 8, stage.LevelInstance(), 1);
    EXPECT_EQ(sprite->depth, 1);
    EXPECT_EQ(sprite->timeline->levelNumber, 1);
    EXPECT_EQ(stage.ChildAt(8)->timeline->levelNumber, 0) << "a shape shares its parent's timeline, unchanged";
}

TEST(DisplayRoot, RemovedDepthsSortBeforeLiveOnesAndEarlierRemovals) {
    Stage stage;
    stage.Load(SwapMovie());
    DisplayObject* level = stage.LevelInstance();
    // Two children taken out of the list and linked back as waiting for unload, the second from depth 5
    // after one that waits at -6 already.
    auto unlink = [&](DisplayObject* d) {
        DisplayObject** link = &level->firstChild;
        while (*link != d) link = &(*link)->nextSibling;
        *link = d->nextSibling;
        d->nextSibling = nullptr;
        stage.display.ForgetSearchCursor();
    };
    DisplayObject* four = stage.ChildAt(4);
    unlink(four);
    four->depth = 5;
    DisplayObject::MoveToRemovedDepth(level, four);
    DisplayObject* three = stage.ChildAt(3);
    unlink(three);
    three->depth = 5;
    DisplayObject::MoveToRemovedDepth(level, three);
    EXPECT_EQ(Order(stage), "-6:3 -6:4 1:1 6:6 8:0");
    EXPECT_EQ(three->parent, level);
}

// A script replacing clips that handle unload, at two depths by turns, as a runaway duplicateMovieClip
// loop does: every replaced clip waits in front of the list. The waiting ones keep the order they always
// had (newest first within a depth, lower depths first), and the depth searches walk a few links per
// step rather than every waiting clip.
TEST(DisplayRoot, ReplacingClipsThatWaitForUnloadStaysLinear) {
    MovieBuilder movie = MovieWithBoxSprite();
    AddPlace(movie, {.depth = 1,
                     .character = 10,
                     .name = "clip",
                     .clipActions = ClipActionsBytes(6, {{.events = 0x4, .actions = {0x44, 0}}})});
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    DisplayObject* level = stage.LevelInstance();
    ASSERT_NE(stage.ChildAt(1), nullptr);

    constexpr int kSteps = 3000;
    std::vector<DisplayObject*> replaced[2];
    const uint64_t walkedBefore = stage.display.linksWalked;
    for (int i = 0; i < kSteps; ++i) {
        const int32_t depth = i % 2 == 0 ? 1 : 0;
        DisplayObject* occupant = stage.ChildAt(depth);
        DisplayObject* source = stage.ChildAt(1) ? stage.ChildAt(1) : stage.ChildAt(0);
        ASSERT_NE(stage.level.DuplicateClip(source->timeline, ScriptValue(), depth, nullptr), nullptr) << i;
        if (occupant) replaced[depth].push_back(occupant);
    }
    const uint64_t walked = stage.display.linksWalked - walkedBefore;
    EXPECT_LT(walked, 8u * kSteps) << "walking every waiting clip at each step takes millions";

    // Waiting at -1 - depth, the newest first, each depth's group after the lower ones; the two live
    // copies last.
    std::vector<DisplayObject*> expected;
    for (int32_t depth : {1, 0}) expected.insert(expected.end(), replaced[depth].rbegin(), replaced[depth].rend());
    expected.push_back(stage.ChildAt(0));
    expected.push_back(stage.ChildAt(1));
    std::vector<DisplayObject*> order;
    for (DisplayObject* c = level->firstChild; c; c = c->nextSibling) order.push_back(c);
    ASSERT_EQ(order.size(), expected.size());
    EXPECT_TRUE(order == expected);
    EXPECT_EQ(replaced[1].front()->depth, -2);
    EXPECT_EQ(replaced[0].front()->depth, -1);

    // Once the queue has drained the waiting clips go, again without walking them all for each.
    stage.display.mainActions.Clear();
    const uint64_t walkedBeforeRemoval = stage.display.linksWalked;
    stage.display.RemovePendingClips();
    EXPECT_LT(stage.display.linksWalked - walkedBeforeRemoval, 8u * kSteps);
    ASSERT_EQ(level->firstChild, expected[expected.size() - 2]);
    EXPECT_EQ(level->firstChild->nextSibling, expected.back());
    EXPECT_EQ(expected.back()->nextSibling, nullptr);
    EXPECT_EQ(stage.display.TimelineCount(), 3) << "the level and the two live copies";
}

TEST(DisplayRoot, TransformAndColorEquality) {
    TransformMatrix fixedId, floatId, moved, scaled;
    fixedId.SetFixedIdentity();
    floatId.SetFloatIdentity();
    moved.SetFixedIdentity();
    moved.tx = 1;
    scaled.SetFloatIdentity();
    scaled.a.real = 1.0f + 1.0f / 65536;  // no fixed-point word says this
    ColorTransformRecord plain, tinted;
    plain.SetIdentity();
    tinted.SetIdentity();
    tinted.redAdder = 10;
    tinted.flags = 2;
    EXPECT_TRUE(TransformAndColorEqual(fixedId, floatId, plain, plain));
    EXPECT_TRUE(TransformAndColorEqual(floatId, fixedId, plain, plain));
    EXPECT_FALSE(TransformAndColorEqual(fixedId, moved, plain, plain));
    EXPECT_FALSE(TransformAndColorEqual(fixedId, fixedId, plain, tinted));
    EXPECT_FALSE(TransformAndColorEqual(floatId, scaled, plain, plain));
    EXPECT_FALSE(TransformAndColorEqual(fixedId, scaled, plain, plain)) << "compared as floats, exactly";
    TransformMatrix negativeZero = floatId;
    negativeZero.b.real = -0.0f;
    EXPECT_TRUE(TransformAndColorEqual(floatId, negativeZero, plain, plain)) << "values, not bit patterns";
}

TEST(DisplayRoot, UnnamedInstancesAreNumberedPerMovie) {
    Stage stage;
    stage.Load(SwapMovie());
    EXPECT_EQ(stage.Name(stage.ChildAt(8)), "s");
    // The sprite's own stream numbers through its movie, so both count on one counter.
    auto* spriteStream = static_cast<MovieStream*>(stage.ChildAt(8)->timeline);
    EXPECT_EQ(spriteStream->NextInstanceNumber(), 1);
    EXPECT_EQ(stage.level.NextInstanceNumber(), 2);
    EXPECT_EQ(spriteStream->NextInstanceNumber(), 3);
    // Another movie counts on its own.
    MovieStream other(&stage.player);
    other.InitAsLevel(&stage.player);
    EXPECT_EQ(other.NextInstanceNumber(), 1);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// A sprite whose own frame places that sprite again (directly, or through a second sprite) is refused at
// the inner placement instead of recursing until the stack runs out.
TEST(DisplayRootRecursion, SpritesPlacedInsideThemselvesAreRefused) {
    using builder::AddPlace;
    using builder::AddSprite;
    using builder::MovieBuilder;
    for (bool throughAnother : {false, true}) {
        MovieBuilder movie;
        MovieBuilder inner;  // sprite 11 places sprite 10
        AddPlace(inner, {.depth = 1, .character = 10});
        inner.ShowFrame();
        MovieBuilder outer;  // sprite 10 places itself or sprite 11
        AddPlace(outer, {.depth = 1, .character = uint16_t(throughAnother ? 11 : 10)});
        outer.ShowFrame();
        outer.ShowFrame();
        AddSprite(movie, 10, outer);
        AddSprite(movie, 11, inner);
        AddPlace(movie, {.depth = 1, .character = 10, .name = "top"});
        movie.ShowFrame();
        movie.ShowFrame();
        testing::Stage stage;
        stage.Load(movie.Build());
        for (int i = 0; i < 4; ++i) stage.Tick();
        // Only the first level of each sprite exists: top (10), then 11 when going through it, then nothing.
        EXPECT_EQ(testing::DisplayList(stage), throughAnother ? "1:10:top@0,0{1:11:instance1@0,0}" : "1:10:top@0,0")
            << (throughAnother ? "through a second sprite" : "directly");
    }
}

// A button whose up state shows the button itself is refused there, as a sprite placing itself is (with
// two such records the copies would double at every level down to the nesting bound).
TEST(DisplayRootRecursion, ButtonsShowingThemselvesAreRefused) {
    using namespace builder;
    MovieBuilder movie;
    ShapeDesc square;
    square.styles.fills = {FillStyleDesc::Solid({0, 0, 255, 255})};
    square.records = PolygonRecords({{0, 0}, {200, 0}, {200, 200}, {0, 200}}, 1);
    movie.AddTag(32, ShapeBody(32, 1, {0, 200, 0, 200}, square));
    movie.AddTag(kTagButton2, Button2Body(9, false,
                                          {{.states = 0x09, .character = 1, .depth = 1},
                                           {.states = 0x01, .character = 9, .depth = 2}},
                                          {}));
    AddPlace(movie, {.depth = 1, .character = 9, .name = "b"});
    movie.ShowFrame();
    testing::Stage stage;
    stage.Load(movie.Build());
    stage.Tick();
    EXPECT_EQ(testing::DisplayList(stage), "1:9:b@0,0{2:1@0,0}");
}

}  // namespace
}  // namespace tvx
