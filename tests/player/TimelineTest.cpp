// Frames of a movie and its sprites: the display list after every frame, backward seeks that replay
// without actions and keep the instances that stay, looping and stopping, labels and versions.
#include <gtest/gtest.h>

#include "TimelineFixture.h"
#include "player/TagTable.h"
#include "sound/SoundControl.h"

namespace tvx {
namespace {

using builder::AddPlace;
using builder::AddRemove2;
using builder::AddShape;
using builder::AddSprite;
using builder::ColorTransformDesc;
using builder::MatrixDesc;
using builder::MovieBuilder;
using builder::PlaceDesc;
using builder::RectDesc;
using builder::TagWriter;
using testing::DisplayList;
using testing::Stage;

const RectDesc kBox{0, 200, 0, 200};

ColorTransformDesc RedHalf() {
    ColorTransformDesc cx;
    cx.hasMultiply = true;
    cx.redMul = 128;
    return cx;
}

// Five frames; a two-frame sprite (id 10) that moves its shape in its second frame.
std::vector<uint8_t> FiveFrameMovie() {
    MovieBuilder movie;
    AddShape(movie, kTagShape, 1, kBox);
    AddShape(movie, kTagShape2, 2, kBox);
    MovieBuilder sprite;
    AddPlace(sprite, {.depth = 1, .character = 2, .matrix = MatrixDesc::Translate(100, 100)});
    sprite.ShowFrame();
    AddPlace(sprite, {.move = true, .depth = 1, .matrix = MatrixDesc::Translate(140, 140)});
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    // 0
    AddPlace(movie, {.depth = 1, .character = 1, .matrix = MatrixDesc::Translate(2000, 0), .colorTransform = RedHalf()});
    AddPlace(movie, {.depth = 2, .character = 10, .matrix = MatrixDesc::Translate(4000, 0), .name = "spr"});
    movie.ShowFrame();
    // 1: a move with only a matrix keeps the colour transform
    AddPlace(movie, {.move = true, .depth = 1, .matrix = MatrixDesc::Translate(2200, 0)});
    movie.ShowFrame();
    // 2: place (4) with a colour transform without alpha; an unnamed sprite
    ColorTransformDesc addRed;
    addRed.hasAdd = true;
    addRed.redAdd = 10;
    movie.AddTag(kTagPlace, builder::PlaceBody(2, 3, MatrixDesc::Translate(0, 600), addRed));
    AddPlace(movie, {.depth = 4, .character = 10, .matrix = MatrixDesc::Translate(6000, 0)});
    movie.ShowFrame();
    // 3: remove (5)
    movie.AddTag(kTagRemove, TagWriter().U16(1).U16(1));
    movie.ShowFrame();
    // 4
    AddRemove2(movie, 3);
    ColorTransformDesc alphaHalf;
    alphaHalf.hasMultiply = true;
    alphaHalf.alphaMul = 128;
    AddPlace(movie, {.move = true, .depth = 2, .colorTransform = alphaHalf});
    movie.ShowFrame();
    return movie.Build();
}

TEST(Timeline, DisplayListAfterEveryFrame) {
    Stage stage;
    stage.Load(FiveFrameMovie());
    // Written from the tags: depth:id[:name]@tx,ty[red mul, alpha mul, red add]{children}.
    const char* expected[] = {
        "1:1@2000,0[128,256,0] 2:10:spr@4000,0{1:2@100,100}",
        "1:1@2200,0[128,256,0] 2:10:spr@4000,0{1:2@140,140}",
        "1:1@2200,0[128,256,0] 2:10:spr@4000,0{1:2@100,100} 3:2@0,600[256,256,10] 4:10:instance1@6000,0{1:2@100,100}",
        "2:10:spr@4000,0{1:2@140,140} 3:2@0,600[256,256,10] 4:10:instance1@6000,0{1:2@140,140}",
        "2:10:spr@4000,0[256,128,0]{1:2@100,100} 4:10:instance1@6000,0{1:2@100,100}",
        // The movie loops: frame 0 again; the sprite that stays keeps playing (now in its second frame).
        "1:1@2000,0[128,256,0] 2:10:spr@4000,0{1:2@140,140}",
    };
    DisplayObject* sprite = stage.ChildAt(2);
    ASSERT_NE(sprite, nullptr);
    for (int frame = 0; frame < 6; ++frame) {
        if (frame) stage.Tick();
        EXPECT_EQ(DisplayList(stage), expected[frame]) << "after frame " << frame;
        EXPECT_EQ(stage.level.currentFrame, frame % 5);
    }
    EXPECT_EQ(stage.ChildAt(2), sprite) << "the sprite placed again at its depth keeps its identity";
    EXPECT_EQ(stage.ChildAt(2)->flags & DisplayObject::kAutomaticName, 0u);
    EXPECT_NE(stage.ChildAt(1)->flags & DisplayObject::kVisible, 0u);
}

// Eight frames, each with an action block marked by its frame number; a sprite stays from frame 0; a shape
// placed in frame 0 moves in frame 5.
std::vector<uint8_t> EightFrameMovie() {
    MovieBuilder movie;
    AddShape(movie, kTagShape, 1, kBox);
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    for (int frame = 0; frame < 8; ++frame) {
        if (frame == 0) {
            AddPlace(movie, {.depth = 1, .character = 10, .name = "keep"});
            AddPlace(movie, {.depth = 2, .character = 1, .matrix = MatrixDesc::Translate(20, 0)});
            AddPlace(movie, {.depth = 3, .character = 1, .matrix = MatrixDesc::Translate(40, 0)});
        }
        if (frame == 5) AddPlace(movie, {.move = true, .depth = 3, .matrix = MatrixDesc::Translate(60, 0)});
        movie.AddTag(kTagActions, TagWriter().U8(0x80 + frame).U8(0));
        movie.ShowFrame();
    }
    return movie.Build();
}

std::vector<int> QueuedFrames(const ActionList& list) {
    std::vector<int> frames;
    for (int32_t i = 0; i < list.Count(); ++i) {
        if (list.At(i).code) frames.push_back(list.At(i).code[0] - 0x80);
    }
    return frames;
}

TEST(Timeline, BackwardSeekReplaysWithoutActionsAndKeepsInstances) {
    Stage stage;
    stage.Load(EightFrameMovie());
    for (int i = 0; i < 7; ++i) stage.Tick();
    ASSERT_EQ(stage.level.currentFrame, 7);
    // Frame 0's actions ran when loading finished; the ticks here only queue.
    EXPECT_EQ(QueuedFrames(stage.display.mainActions), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    DisplayObject* kept = stage.ChildAt(1);
    DisplayObject* unmoved = stage.ChildAt(2);
    DisplayObject* moved = stage.ChildAt(3);
    stage.display.mainActions.Clear();

    stage.level.GotoAndStop(3);
    EXPECT_EQ(stage.level.currentFrame, 3);
    EXPECT_EQ(QueuedFrames(stage.display.mainActions), std::vector<int>{3}) << "frames 0-2 run without actions";
    EXPECT_EQ(DisplayList(stage), "1:10:keep@0,0 2:1@20,0 3:1@40,0");
    EXPECT_EQ(stage.ChildAt(1), kept);
    EXPECT_EQ(stage.ChildAt(2), unmoved) << "a shape placed again with the same transform stays";
    EXPECT_NE(stage.ChildAt(3), moved) << "a shape whose transform differs is replaced";
    EXPECT_EQ(stage.level.flags & Timeline::kPlaying, 0);

    // Stopped: ticks do not advance; going to the current frame does nothing.
    stage.display.mainActions.Clear();
    stage.Tick();
    EXPECT_EQ(stage.level.currentFrame, 3);
    EXPECT_EQ(stage.level.GotoFrame(3, true), 0);
    EXPECT_EQ(stage.display.mainActions.Count(), 0);

    // Forward seek: the frames in between run without actions, the target with them.
    stage.level.GotoAndStop(6);
    EXPECT_EQ(QueuedFrames(stage.display.mainActions), std::vector<int>{6});
    EXPECT_EQ(DisplayList(stage), "1:10:keep@0,0 2:1@20,0 3:1@60,0");
}

TEST(Timeline, LoopingAndOneFrameMovies) {
    // A looping one-frame movie stops at its end instead of seeking to where it is.
    MovieBuilder one;
    AddShape(one, kTagShape, 1, kBox);
    AddPlace(one, {.depth = 1, .character = 1});
    one.ShowFrame();
    Stage a;
    a.Load(one.Build());
    DisplayObject* shape = a.ChildAt(1);
    a.Tick();
    a.Tick();
    EXPECT_EQ(a.level.currentFrame, 0);
    EXPECT_EQ(a.level.flags & Timeline::kPlaying, 0);
    EXPECT_EQ(a.ChildAt(1), shape);

    // Play with rewind from the last frame of a stopped, non-looping timeline goes back to frame 0.
    MovieBuilder three;
    for (int i = 0; i < 3; ++i) three.ShowFrame();
    Stage b;
    b.Load(three.Build());
    b.Tick();
    b.Tick();
    EXPECT_EQ(b.level.currentFrame, 2);
    b.level.flags &= static_cast<uint16_t>(~(Timeline::kLoop | Timeline::kPlaying));
    b.level.Play(true);
    EXPECT_EQ(b.level.currentFrame, 0);
    EXPECT_NE(b.level.flags & Timeline::kPlaying, 0);
}

TEST(Timeline, RootMovieWaitsForData) {
    // One frame without an end tag yet: frame 0 runs; advancing waits and keeps its place.
    MovieBuilder movie;
    movie.AddTag(200, std::vector<uint8_t>(40, 0));  // enough bytes for the loading check
    movie.ShowFrame();
    movie.ShowFrame();
    std::vector<uint8_t> bytes = movie.Build();
    Stage stage;
    size_t firstFrameEnd = bytes.size() - 4;  // the second show frame and the end tag are missing
    stage.level.SetExpectedLength(static_cast<int32_t>(bytes.size()));
    stage.level.PushData(bytes.data(), static_cast<int32_t>(firstFrameEnd));
    stage.level.Finish();
    EXPECT_EQ(stage.level.currentFrame, 0);
    stage.Tick();
    EXPECT_EQ(stage.level.currentFrame, 0);
    EXPECT_NE(stage.level.flags & Timeline::kPlaying, 0) << "waiting is not a failure";
    stage.level.PushData(bytes.data() + firstFrameEnd, static_cast<int32_t>(bytes.size() - firstFrameEnd));
    stage.Tick();
    EXPECT_EQ(stage.level.currentFrame, 1);
}

TEST(Timeline, FrameLabelsIgnoreAsciiCase) {
    MovieBuilder movie;
    movie.AddTag(kTagFrameLabel, TagWriter().String("Start"));
    movie.ShowFrame();
    movie.ShowFrame();
    movie.AddTag(kTagFrameLabel, TagWriter().String("loop"));
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    EXPECT_EQ(stage.level.FindFrameLabel("start", 0), 0);
    EXPECT_EQ(stage.level.FindFrameLabel("START", 1), -1);
    EXPECT_EQ(stage.level.FindFrameLabel("LOOP", 0), 2);
    EXPECT_EQ(stage.level.FindFrameLabel("missing", 0), -1);
    EXPECT_STREQ(stage.level.lastLabel, "Start");
}

TEST(Timeline, InitActionsRunOncePerCharacter) {
    MovieBuilder movie;
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    movie.AddTag(kTagInitActions, TagWriter().U16(10).U8(0x42).U8(0));
    movie.AddTag(kTagInitActions, TagWriter().U16(99).U8(0x43).U8(0));  // no such character
    movie.ShowFrame();
    movie.AddTag(kTagInitActions, TagWriter().U16(10).U8(0x44).U8(0));  // the same id again
    movie.ShowFrame();
    Stage stage;
    std::vector<uint8_t> bytes = movie.Build();
    // Before loading finishes (which runs them) frame 0 queues the first block only.
    stage.level.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    stage.level.GotoFrame(0, true);
    ASSERT_EQ(stage.display.initActions.Count(), 1);
    EXPECT_EQ(stage.display.initActions.At(0).code[0], 0x42);
    EXPECT_EQ(stage.display.initActions.At(0).timeline, &stage.level);
    stage.level.Finish();
    EXPECT_EQ(stage.display.initActions.Count(), 0) << "frame 0's init actions ran when loading finished";
    stage.Tick();
    stage.Tick();  // loops back: frame 0 replays
    stage.Tick();
    EXPECT_EQ(stage.display.initActions.Count(), 0) << "the character's init actions never queue again";
}

TEST(Timeline, VersionRules) {
    // A stream without a header and without an owner reads as 8.
    CorePlayer player;
    MovieStream data(&player);
    EXPECT_EQ(data.GetVersion(), 8);
    EXPECT_EQ(data.GetOwnVersion(), 8);

    for (int outer : {5, 6, 7}) {
        MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(outer));
        MovieBuilder sprite;
        sprite.ShowFrame();
        AddSprite(movie, 10, sprite);
        AddShape(movie, kTagShape, 1, kBox);
        AddPlace(movie, {.depth = 1, .character = 10});
        AddPlace(movie, {.depth = 2, .character = 1});
        movie.ShowFrame();
        Stage stage;
        stage.Load(movie.Build());
        DisplayObject* clip = stage.ChildAt(1);
        ASSERT_NE(clip, nullptr);
        Timeline* t = clip->timeline;
        ASSERT_NE(t, nullptr);
        // The sprite's timeline has no version byte: it takes its parent's, 0 for 5 or less.
        EXPECT_EQ(t->GetVersion(), outer >= 6 ? outer : 0) << outer;
        EXPECT_EQ(t->GetRootVersion(), outer);
        EXPECT_EQ(clip->GetVersion(), outer);
        EXPECT_FALSE(t->HasVersion8InChain());
        // A shape shares its parent's timeline.
        EXPECT_EQ(stage.ChildAt(2)->timeline, &stage.level);
    }
    DisplayObject loose;
    EXPECT_EQ(loose.GetVersion(), 8) << "an instance that plays no timeline";
}

TEST(Timeline, CorruptTagStopsTheTimeline) {
    MovieBuilder movie;
    movie.ShowFrame();
    movie.AddRaw({0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF});  // long header with a negative length
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    stage.Tick();
    EXPECT_TRUE(stage.player.quitRequested);
    EXPECT_EQ(stage.level.flags & Timeline::kPlaying, 0);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(Timeline, SmallMembers) {
    // A bounded u16 one byte before the limit reads nothing and does not move.
    const uint8_t bytes[] = {0x34, 0x12, 0x78, 0x56};
    TagReader r;
    r.Init(bytes, 0, 8, 3, 4);
    EXPECT_EQ(r.ReadU16Bounded(), 0x1234u);
    r.position = 2;
    EXPECT_EQ(r.ReadU16Bounded(), 0u);
    EXPECT_EQ(r.position, 2);
    r.limit = TagReader::kNoLimit;
    EXPECT_EQ(r.ReadU16Bounded(), 0x5678u);
    r.position = -1;
    EXPECT_EQ(r.ReadU16Bounded(), 0u);
    EXPECT_EQ(r.position, -1);

    CorePlayer player;
    MovieStream t(&player);
    SoundControl* control = SoundControl::Get(&t);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(SoundControl::Get(&t), control) << "made once";
    EXPECT_EQ(control->playbackFormat, 0x0Bu);
    EXPECT_EQ(control->enabled, 1);
    EXPECT_TRUE(control->transform.IsIdentity());
    ActionList* lists = t.GetActionLists();
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(t.GetActionLists(), lists);
    EXPECT_EQ(lists[3].Count(), 0);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

using builder::AddPlace;
using builder::AddShape;
using builder::AddSprite;
using builder::MatrixDesc;
using builder::MovieBuilder;
using testing::DisplayList;
using testing::Stage;

std::vector<uint8_t> ClipMovie() {
    MovieBuilder movie;
    movie.SetVersion(6);
    AddShape(movie, kTagShape, 1, {0, 200, 0, 100});
    MovieBuilder inner;
    AddPlace(inner, {.depth = 1, .character = 1});
    inner.ShowFrame();
    AddSprite(movie, 10, inner);
    builder::ColorTransformDesc cx;
    cx.hasAdd = true;
    cx.redAdd = 7;
    AddPlace(movie, {.depth = 3, .character = 10, .matrix = MatrixDesc::Translate(60, 80), .colorTransform = cx,
                     .ratio = 9, .name = "target",
                     .clipActions = builder::ClipActionsBytes(6, {{.events = 0x1, .actions = {0x11, 0}}})});
    movie.ShowFrame();
    return movie.Build();
}

TEST(Timeline, ReplaceClipByPlaceholder) {
    Stage stage;
    stage.Load(ClipMovie());
    DisplayObject* clip = stage.ChildAt(3);
    ASSERT_NE(clip, nullptr);
    stage.display.mainActions.Clear();
    stage.level.ReplaceClip(clip->timeline, true);
    DisplayObject* holder = stage.ChildAt(3);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(holder, clip);
    EXPECT_EQ(DisplayList(stage), "3:65532:target@60,80[256,256,7]") << "no children";
    EXPECT_EQ(holder->character->kind, kCharSprite);
    EXPECT_NE(holder->character->flags & CharacterRecord::kOwnedByInstance, 0u);
    EXPECT_TRUE(holder->character->bounds.IsEmpty()) << "a sprite's (empty) bounds are copied";
    EXPECT_EQ(holder->props->ratio, 9);
    // The clip actions came along; an empty version-6 sprite leaves its load event to the loaded movie.
    EXPECT_EQ(holder->timeline->clipEvents.GetAllFlags(), 0x1u);
    EXPECT_EQ(stage.display.mainActions.Count(), 0);
    EXPECT_EQ(holder->timeline->flags & Timeline::kReplaced, 0);
    // Its empty timeline ends at once; advancing it is harmless.
    stage.Tick();
    EXPECT_EQ(stage.ChildAt(3), holder);

    stage.level.ReplaceClip(holder->timeline, false);
    EXPECT_EQ(DisplayList(stage), "");
}

TEST(Timeline, TeardownKeepsTheStreamForANewMovie) {
    Stage stage;
    stage.Load(ClipMovie());
    stage.level.levelNumber = 0;
    stage.player.interpreterDepth = 1;  // the movie's own code is running
    stage.level.Teardown();
    EXPECT_EQ(stage.level.owner, nullptr);
    EXPECT_EQ(DisplayList(stage), "<no level>");
    EXPECT_EQ(stage.level.dictionary.Find(10), nullptr);
    EXPECT_EQ(stage.level.Buffer(), nullptr);
    EXPECT_TRUE(stage.player.HasDeferredFrees()) << "the buffer is freed after the running code";
    EXPECT_FALSE(stage.level.HeaderParsed());
    EXPECT_EQ(stage.level.currentFrame, -1);
    EXPECT_EQ(stage.display.TimelineCount(), 1) << "only the level stays attached";
    stage.player.interpreterDepth = 0;
    stage.player.FlushDeferredFrees();

    // The same stream takes another movie.
    MovieBuilder next;
    next.AddTag(200, std::vector<uint8_t>(40, 0));
    AddShape(next, kTagShape, 4, {0, 20, 0, 20});
    AddPlace(next, {.depth = 2, .character = 4});
    next.ShowFrame();
    std::vector<uint8_t> bytes = next.Build();
    stage.player.movieStarted = false;
    stage.Load(bytes);
    EXPECT_EQ(DisplayList(stage), "2:4@0,0");
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(Timeline, ALevelWithoutADisplayCannotRun) {
    CorePlayer player;
    DisplayRoot* display = player.display;
    MovieStream stream(&player);
    builder::MovieBuilder movie;
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    movie.ShowFrame();
    std::vector<uint8_t> bytes = movie.Build();
    stream.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    player.display = nullptr;
    EXPECT_EQ(stream.GotoFrame(0, false), -2);
    EXPECT_EQ(stream.currentFrame, -1);
    player.display = display;
    EXPECT_EQ(stream.GotoFrame(0, false), 0);
    EXPECT_EQ(stream.currentFrame, 0);
    EXPECT_NE(stream.owner, nullptr);
    EXPECT_EQ(stream.owner->character->kind, kCharLevelInstance);
    EXPECT_EQ(stream.owner->character->id, kIdLevelInstance);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// A movie using every tag the timeline reads, with bytes of its tag bodies changed at random: frames,
// loops and seeks run without reading outside the movie (the sanitizer build checks) and without hanging.
TEST(Timeline, DamagedTagBodiesAreSafe) {
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    movie.AddTag(kTagFileAttributes, TagWriter().U32(0));
    AddShape(movie, kTagShape4, 1, {0, 20, 0, 20}, {0, 20, 0, 20}, 1);
    builder::FontDesc font;
    font.id = 2;
    font.flags = 0x80 | 0x04 | 0x08;
    font.name = "F";
    font.codes = {65, 66};
    font.advances = {10, 20};
    font.bounds = {{0, 1, 0, 1}, {0, 2, 0, 2}};
    font.kerning = {{65, 66, 3}};
    movie.AddTag(kTagFont3, builder::FontBody(font));
    movie.AddTag(kTagFontAlignmentZones, builder::FontAlignmentZonesBody(2, 1, {{{1, 2}, 3}, {{4, 5}, 6}}));
    movie.AddTag(kTagVideoStreamDefinition, TagWriter().U16(3).U16(4).U16(8).U16(8).U8(0).U8(2));
    movie.AddTag(kTagSoundDefinition, TagWriter().U16(4).U8(0x2E).U32(10).U16(0).U8(0));
    MovieBuilder inner;
    AddPlace(inner, {.depth = 1, .character = 1});
    inner.ShowFrame();
    AddSprite(movie, 5, inner);
    movie.AddTag(kTagInitActions, TagWriter().U16(5).U8(0));
    AddPlace(movie, {.depth = 1, .character = 5, .name = "a",
                     .clipActions = builder::ClipActionsBytes(8, {{.events = 0x4, .actions = {0}}})}, true);
    AddPlace(movie, {.depth = 2, .character = 1, .filters = builder::FilterListBytes({builder::BlurFilterBytes(1, 1, 1)}),
                     .blendMode = 2}, true);
    movie.AddTag(kTagVideoFrame, TagWriter().U16(3).U16(9).U8(1));
    movie.ShowFrame();
    AddPlace(movie, {.move = true, .depth = 1, .matrix = MatrixDesc::Translate(5, 5)});
    movie.AddTag(kTagRemove, TagWriter().U16(1).U16(2));
    movie.AddTag(kTagTabIndex, TagWriter().U16(1).U16(3));
    movie.ShowFrame();
    std::vector<uint8_t> clean = movie.Build();

    // Offsets of tag bodies (past each header) that may be changed: everything after the movie header.
    uint32_t seed = 12345;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
#if defined(TVX_ASAN)
    const int rounds = 150;
#else
    const int rounds = 400;
#endif
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> bytes = clean;
        int changes = 1 + static_cast<int>(next() >> 28);
        for (int k = 0; k < changes; ++k) {
            size_t at = 21 + (next() >> 8) % (bytes.size() - 21);
            bytes[at] = static_cast<uint8_t>(next() >> 24);
        }
        Stage stage;
        stage.Load(bytes);
        for (int tick = 0; tick < 6; ++tick) stage.Tick();
        stage.level.GotoAndStop(0);
        stage.level.GotoAndStop(1);
        stage.display.RemovePendingClips();
    }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(Timeline, GotoRootFrameStopsLevelZero) {
    CorePlayer player;
    MovieBuilder movie;
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    for (int f = 0; f < 4; ++f) {
        movie.AddTag(kTagActions, TagWriter().U8(0x80 + f).U8(0));
        movie.ShowFrame();
    }
    std::vector<uint8_t> bytes = movie.Build();
    MovieStream* level = player.rootLevel;
    level->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    level->Finish();
    player.interpreterDepth = 1;  // called from running code: the queue stays for the interpreter
    player.GotoRootFrame(2);
    EXPECT_EQ(level->currentFrame, 2);
    EXPECT_EQ(level->flags & Timeline::kPlaying, 0);
    EXPECT_EQ(player.display->mainActions.Count(), 1) << "frame 2's (frame 0's ran when loading finished)";
    player.interpreterDepth = 0;
    player.GotoRootFrame(-5);
    EXPECT_EQ(level->currentFrame, 0) << "a negative frame is frame 0";
    EXPECT_EQ(player.display->mainActions.Count(), 0) << "the queued actions ran";
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(Timeline, DestroyedTimelinesLeaveThePlayersLists) {
    CorePlayer player;
    auto* t = new MovieStream(&player);
    player.streamingTimelines.Append(reinterpret_cast<PointerArray::Element>(t));
    player.loadInitTimelines.Append(reinterpret_cast<PointerArray::Element>(t));
    player.loadInitTimelines.Append(reinterpret_cast<PointerArray::Element>(player.rootLevel));
    delete t;
    EXPECT_EQ(player.streamingTimelines.Count(), 0);
    ASSERT_EQ(player.loadInitTimelines.Count(), 1);
    EXPECT_EQ(player.loadInitTimelines.At(0), reinterpret_cast<PointerArray::Element>(player.rootLevel));
}

}  // namespace
}  // namespace tvx
