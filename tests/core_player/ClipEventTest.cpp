// Clip events: the one-shot rules, key-press matching, version-6 state labels and method calls, the
// broadcast to every timeline, and damaged clip-action blocks.
#include <string>
#include <vector>

#include "PlayerRig.h"
#include "TimelineTags.h"
#include "net/SecurityContext.h"
#include "player/ClipEventList.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/TagReader.h"

// Tag descriptions name only the fields a tag has.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx::testing {
namespace {

using builder::AddPlace;
using builder::AddSprite;
using builder::ClipActionsBytes;
using builder::ClipActionDesc;
using builder::MovieBuilder;

// A movie whose sprite 10 (three frames, the second labelled "_down") stands at depth 5 with clip actions,
// from frame 0, or from frame 1 when placedLater.
std::vector<uint8_t> ClipMovie(uint8_t version, const std::vector<ClipActionDesc>& records, bool placedLater = false) {
    MovieBuilder movie;
    movie.SetVersion(version).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    MovieBuilder sprite;
    sprite.ShowFrame();
    std::string label = "_down";
    sprite.AddTag(kTagFrameLabel, std::vector<uint8_t>(label.c_str(), label.c_str() + label.size() + 1));
    sprite.ShowFrame();
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    if (placedLater) movie.ShowFrame();
    AddPlace(movie, {.depth = 5, .character = 10, .name = "clip", .clipActions = ClipActionsBytes(version, records)});
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

// Loads a movie made with placedLater and runs frame 1's tags without the actions they queue, as the
// frame routine does before it runs them (frame 0's queue runs when loading finishes).
void LoadAndPlace(CorePlayer& player, const std::vector<uint8_t>& bytes) {
    Load(player, bytes);
    player.display->AdvanceTimelines();
}

Timeline* ClipTimeline(CorePlayer& player) {
    for (DisplayObject* c = player.rootLevel->owner ? player.rootLevel->owner->firstChild : nullptr; c;
         c = c->nextSibling) {
        if (c->depth == 5) return c->timeline;
    }
    return nullptr;
}

// First bytes of the queued blocks, "call N" for a handler call of event N.
std::vector<std::string> Queued(const ActionList& list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.Count(); ++i) {
        const ActionBlock& b = list.At(i);
        out.push_back(b.code ? std::to_string(b.code[0]) : "call " + std::to_string(b.eventIndex));
    }
    return out;
}

TEST(ClipEvents, IndexOfAnEventBitAndButtonLabels) {
    EXPECT_EQ(ClipEventIndex(0x1), 0);
    EXPECT_EQ(ClipEventIndex(0x40000), 18);
    EXPECT_EQ(ClipEventIndex(0x3), -1);
    EXPECT_EQ(ClipEventIndex(0), -1);
    struct Case {
        int32_t index;
        const char* plain;
        const char* menu;
    } cases[] = {{10, "_down", "_down"}, {11, "_over", "_over"}, {12, "_up", "_up"}, {13, "_over", "_over"},
                 {14, "_up", "_up"},     {15, "_down", "_down"}, {16, "_over", "_up"}, {9, nullptr, nullptr},
                 {17, nullptr, nullptr}};
    for (const Case& c : cases) {
        const char* plain = ButtonStateLabel(c.index, false);
        const char* menu = ButtonStateLabel(c.index, true);
        EXPECT_STREQ(plain ? plain : "", c.plain ? c.plain : "") << c.index;
        EXPECT_STREQ(menu ? menu : "", c.menu ? c.menu : "") << c.index;
    }
    EXPECT_TRUE(IsClipEventHandlerIndex(16));
    EXPECT_FALSE(IsClipEventHandlerIndex(17));
}

TEST(ClipEvents, LoadFiresOncePerEnterFrameWindowWithItsMethodAfterTheActions) {
    ManualClock clock;
    RecordingPlayer player;
    LoadAndPlace(player, ClipMovie(6, {{.events = kEventLoad, .actions = {0x11, 0}}}, true));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    // Placement raised load: the record's actions, then the onLoad call (always queued from version 6).
    EXPECT_EQ(Queued(player.display->mainActions), (std::vector<std::string>{"17", "call 0"}));
    // Load completion in the same frame raises it again: nothing.
    EXPECT_FALSE(clip->clipEvents.DispatchClipEvent(kEventLoad, 0, true, nullptr));
    EXPECT_EQ(player.display->secondActions.Count(), 0);
    // After the next enter frame it may fire again, here on the second list.
    clip->clipEvents.DispatchClipEvent(kEventEnterFrame, 0, false, nullptr);
    EXPECT_TRUE(clip->clipEvents.DispatchClipEvent(kEventLoad, 0, true, nullptr));
    EXPECT_EQ(Queued(player.display->secondActions), (std::vector<std::string>{"17"}));
    // Repeating events fire every time; a value that is no event does nothing.
    EXPECT_FALSE(clip->clipEvents.DispatchClipEvent(0x80000, 0, false, nullptr));
}

TEST(ClipEvents, KeyPressRecordsMatchTheirKeyOnly) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, ClipMovie(6, {{.events = kEventKeyPress, .keyCode = 13, .actions = {0x22, 0}}}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    player.display->mainActions.Clear();
    EXPECT_FALSE(clip->clipEvents.DispatchClipEvent(kEventKeyPress, 12, false, nullptr));
    EXPECT_TRUE(clip->clipEvents.DispatchClipEvent(kEventKeyPress, 13, false, nullptr));
    EXPECT_TRUE(clip->clipEvents.DispatchClipEvent(kEventKeyPress, 13, false, nullptr));
    EXPECT_EQ(Queued(player.display->mainActions), (std::vector<std::string>{"34", "34"}));
}

TEST(ClipEvents, ButtonLikeClipJumpsToItsStateLabelFromVersion6) {
    for (uint8_t version : {5, 6}) {
        ManualClock clock;
        RecordingPlayer player;
        Load(player, ClipMovie(version, {{.events = kEventPress, .actions = {0x33, 0}}}));
        Timeline* clip = ClipTimeline(player);
        ASSERT_NE(clip, nullptr);
        player.display->mainActions.Clear();
        EXPECT_TRUE(clip->clipEvents.DispatchClipEvent(kEventPress, 0, false, nullptr));
        EXPECT_EQ(Queued(player.display->mainActions), (std::vector<std::string>{"51"}));
        if (version >= 6) {
            EXPECT_EQ(clip->currentFrame, 1) << "the \"_down\" frame";
            EXPECT_EQ(clip->flags & Timeline::kPlaying, 0);
        } else {
            EXPECT_EQ(clip->currentFrame, 0);
            EXPECT_NE(clip->flags & Timeline::kPlaying, 0);
        }
    }
}

TEST(ClipEvents, Version5HasNoMethodCalls) {
    ManualClock clock;
    RecordingPlayer player;
    LoadAndPlace(player, ClipMovie(5, {{.events = kEventLoad, .actions = {0x11, 0}}}, true));
    EXPECT_EQ(Queued(player.display->mainActions), (std::vector<std::string>{"17"}));
}

TEST(ClipEvents, BroadcastReachesEveryTimelineAndWithholdsInputDuringTheSettingsPanel) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, ClipMovie(6, {{.events = kEventMouseDown | kEventData, .actions = {0x44, 0}}}));
    player.display->mainActions.Clear();
    player.settingsPanelOpen = true;
    EXPECT_FALSE(BroadcastClipEvent(&player, kEventMouseDown, false));
    EXPECT_TRUE(BroadcastClipEvent(&player, kEventData, false)) << "not an input event";
    SecurityContext* context = player.rootLevel->GetSecurityContext();
    ASSERT_NE(context, nullptr);
    context->SetPrivileged(true);
    EXPECT_TRUE(BroadcastClipEvent(&player, kEventMouseDown, false));
    context->SetPrivileged(false);
    player.settingsPanelOpen = false;
    EXPECT_EQ(Queued(player.display->mainActions), (std::vector<std::string>{"68", "68"}));

    // Run now: the queue runs, the frame routine ticks, and a requested display update happens.
    player.displayUpdateRequested = true;
    player.log.clear();
    clock.ms += 1000;
    EXPECT_TRUE(BroadcastClipEvent(&player, kEventMouseDown, true));
    EXPECT_EQ(player.display->mainActions.Count(), 0);
    EXPECT_EQ(player.log, (std::vector<std::string>{"display", "display"}));
    EXPECT_FALSE(player.displayUpdateRequested);
}

TEST(ClipEvents, ClipActionBlocksReadTheirFlagsByVersion) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, ClipMovie(6, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    const uint8_t words[] = {0x01, 0x02, 0x03, 0x04};
    TagReader reader;
    reader.Init(words, 0, 6, 4, 4);
    ClipEventList list;
    list.Init(clip);
    list.AddClipActions(ClipActionsBytes(5, {}).data(), 6, 0, 5);
    EXPECT_EQ(list.ReadEventFlags(reader), 0x0201u);
    reader.position = 0;
    std::vector<uint8_t> v6 = ClipActionsBytes(6, {{.events = kEventDragOut, .actions = {0x55, 0}}});
    ClipEventList wide;
    wide.Init(clip);
    wide.AddClipActions(v6.data(), static_cast<int32_t>(v6.size()), 0, 6);
    EXPECT_EQ(wide.ReadEventFlags(reader), 0x04030201u);
    EXPECT_EQ(wide.GetAllFlags(), static_cast<uint32_t>(kEventDragOut));
    EXPECT_FALSE(player.quitRequested);
}

TEST(ClipEvents, DamagedClipActionHeaderRequestsAQuit) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, ClipMovie(6, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    ASSERT_FALSE(player.quitRequested);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"negative long length", {0x3F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"tag running past the block", {0x3E, 0x01, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        player.SetQuitRequested(false);
        ClipEventList list;
        list.Init(clip);
        list.AddClipActions(c.data.data(), static_cast<int32_t>(c.data.size()), 0, 6);
        EXPECT_TRUE(player.quitRequested) << c.name;
        // The walk stays inside the block whatever it holds.
        list.DispatchClipEvent(kEventPress, 0, false, nullptr);
    }
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

TEST(Dragging, FollowsTheMouseInsideItsBoundsWithoutLag) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, ClipMovie(8, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    // One twip per view pixel, so that mouse and clip positions read alike.
    player.display->UpdateStageMatrix(Rect{0, 1000, 0, 1000}, Rect{0, 1000, 0, 1000}, 0, DisplayRoot::kExactFit);
    DisplayObject* instance = clip->owner;
    player.StartDrag(nullptr, false, false, 0, 0, 0, 0);  // ignored
    EXPECT_EQ(player.DragTarget(), nullptr);
    player.StartDrag(static_cast<MovieStream*>(clip), false, true, 100, 100, 0, 0);  // corners in any order
    ASSERT_EQ(player.DragTarget(), instance);
    EXPECT_EQ(player.DragBounds().xmin, 0);
    EXPECT_EQ(player.DragBounds().xmax, 2000);
    EXPECT_NE(instance->flags & DisplayObject::kTransformByScript, 0u);
    // 5000 twips right and 300 down: x stops at the bound and the mouse reference follows it.
    Point mouse{5000, 300};
    player.UpdateDrag(&mouse);
    EXPECT_EQ(instance->matrix.tx, 2000);
    EXPECT_EQ(instance->matrix.ty, 300);
    EXPECT_EQ(mouse.x, 2000);
    EXPECT_EQ(mouse.y, 300);
    // Moving back 100 twips moves the clip back at once.
    mouse = Point{1900, 300};
    player.UpdateDrag(&mouse);
    EXPECT_EQ(instance->matrix.tx, 1900);
    player.StopDrag();
    EXPECT_EQ(player.DragTarget(), nullptr);
}

TEST(Dragging, LockCentreAndTheScreenMatrix) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, ClipMovie(8, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    DisplayObject* instance = clip->owner;
    // The stage is shown at twice its size: a mouse move covers half the distance on the stage.
    player.display->UpdateStageMatrix(Rect{0, 1000, 0, 1000}, Rect{0, 2000, 0, 2000}, 0, DisplayRoot::kExactFit);
    player.StartDrag(static_cast<MovieStream*>(clip), false, false, 0, 0, 0, 0);
    Point mouse{400, -200};
    player.UpdateDrag(&mouse);
    EXPECT_EQ(instance->matrix.tx, 200);
    EXPECT_EQ(instance->matrix.ty, -100);
    player.StartDrag(static_cast<MovieStream*>(clip), true, false, 0, 0, 0, 0);
    EXPECT_NE(instance->flags & DisplayObject::kLockCenter, 0u);
    mouse = Point{1000, 600};
    player.UpdateDrag(&mouse);
    EXPECT_EQ(instance->matrix.tx, 500);
    EXPECT_EQ(instance->matrix.ty, 300);
    player.Reset();
    EXPECT_EQ(player.DragTarget(), nullptr);
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

TEST(Dragging, PendingUpdateMovesTheClipOnTheNextTick) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, ClipMovie(8, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    // One twip per view pixel, so that mouse and clip positions read alike.
    player.display->UpdateStageMatrix(Rect{0, 1000, 0, 1000}, Rect{0, 1000, 0, 1000}, 0, DisplayRoot::kExactFit);
    player.StartDrag(static_cast<MovieStream*>(clip), true, false, 0, 0, 0, 0);
    player.mouseX = 340;
    player.mouseY = 120;
    player.dragUpdatePending = true;
    Tick(clock, player, 1);
    EXPECT_FALSE(player.dragUpdatePending);
    EXPECT_EQ(clip->owner->matrix.tx, 340);
    EXPECT_EQ(clip->owner->matrix.ty, 120);
}

}  // namespace
}  // namespace tvx::testing
