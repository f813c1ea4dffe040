// Clip script objects: the root objects of levels and sprites, "$version", target paths and the references
// that outlive a clip, and the version-6 handler methods of clip events.
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "PlayerRig.h"
#include "TimelineTags.h"
#include "core/CharBuffer.h"
#include "core/GarbageCollector.h"
#include "core/ScriptString.h"
#include "core/ValueArray.h"
#include "player/ClipEventList.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/KeyEvent.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/NativeCall.h"
#include "script/ScriptFrame.h"
#include "net/SecurityContext.h"

// Tag descriptions name only the fields a tag has.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx::testing {
namespace {

using builder::ActionAssembler;
using builder::AddPlace;
using builder::AddRemove2;
using builder::AddSprite;
using builder::ClipActionsBytes;
using builder::ClipActionDesc;
using builder::MovieBuilder;
using builder::PushItem;

// Sprite 10 ("clip", depth 5, with clip actions) holds sprite 11 ("inner", depth 1). The root movie has
// four frames; the clip is placed before the first frame's end, or placeInFrame's (1-based); with
// removeInFrame it is removed in that frame (1-based).
std::vector<uint8_t> ClipMovie(uint8_t version, const std::vector<ClipActionDesc>& records, int removeInFrame = 0,
                               int placeInFrame = 1) {
    MovieBuilder movie;
    movie.SetVersion(version).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    MovieBuilder inner;
    inner.ShowFrame();
    AddSprite(movie, 11, inner);
    MovieBuilder sprite;
    AddPlace(sprite, {.depth = 1, .character = 11, .name = "inner"});
    sprite.ShowFrame();
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    for (int frame = 1; frame <= 4; ++frame) {
        if (frame == placeInFrame) {
            AddPlace(movie, {.depth = 5, .character = 10, .name = "clip", .clipActions = ClipActionsBytes(version, records)});
        }
        if (frame == removeInFrame) AddRemove2(movie, 5);
        movie.ShowFrame();
    }
    return movie.Build();
}

DisplayObject* ChildAt(DisplayObject* parent, int32_t depth) {
    for (DisplayObject* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling) {
        if (c->depth == depth) return c;
    }
    return nullptr;
}

Timeline* ClipTimeline(CorePlayer& player) {
    DisplayObject* clip = ChildAt(player.rootLevel->owner, 5);
    return clip ? clip->timeline : nullptr;
}

std::string TargetPath(CorePlayer& player, Timeline* timeline, char separator) {
    CharBuffer out;
    player.GetTargetPath(&out, static_cast<MovieStream*>(timeline), separator, false);
    return out.Data() ? out.Data() : "";
}

// Handler methods defined as native functions: each call is logged by its method index.
std::vector<std::string>* gCalls = nullptr;
const char* const kHandlerNames[] = {"onEnterFrame", "onMouseDown", "onMouseUp", "onKeyDown",
                                     "onLoad",       "onKeyUp",     "onUnload",  "onMouseMove"};

void LogCall(NativeCall* call) {
    if (!gCalls) return;
    std::string entry = kHandlerNames[call->methodIndex];
    if (call->thisValue.Tag() == ScriptValue::kTagClip) entry += " on " + Text(*call->player, call->thisValue);
    // What the clips' own actions left on the operand stack shows that they ran first.
    ValueArray* stack = call->player->OperandStack();
    if (stack->Count() > 0) entry += " after";
    for (uint32_t i = 0; i < stack->Count(); ++i) entry += " " + Text(*call->player, stack->Data()[i]);
    gCalls->push_back(entry);
}

class ClipObjects : public ::testing::Test {
protected:
    void SetUp() override { gCalls = &calls; }
    void TearDown() override { gCalls = nullptr; }

    void Define(ScriptObject* object, uint32_t handler) {
        player.DefineNativeFunction(object, kHandlerNames[handler], LogCall, handler);
    }
    // A version-6 movie whose clip has an empty object as its prototype, after one frame; null on failure.
    ScriptObject* ClipWithPrototype(Timeline** clip) {
        Load(player, ClipMovie(6, {}));
        *clip = ClipTimeline(player);
        ScriptObject* proto = player.CreateScriptObject(0);
        if (*clip == nullptr || proto == nullptr) return nullptr;
        (*clip)->GetRootObject()->SetProto(ScriptValue::Pointer(proto, ScriptValue::kTagObject), 0);
        Tick(clock, player, 84);
        return proto;
    }

    ManualClock clock;
    RecordingPlayer player;
    std::vector<std::string> calls;
};

TEST_F(ClipObjects, FreshAndResetPlayersReportTheirVersion) {
    ClipObject* root = player.rootLevel->GetRootObject();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetTimeline(), player.rootLevel);
    EXPECT_EQ(Member(player, root, "$version"), "WIN 8,0,22,0");

    Load(player, ClipMovie(6, {}));
    // Loading keeps it; a movie before version 7 finds it however the name is spelled.
    EXPECT_EQ(Member(player, root, "$VERSION"), "WIN 8,0,22,0");
    root->SetStringMemberByName("score", "10");
    root->SetStringMemberByName("$version", "changed by the movie");
    player.Reset();
    // The same object takes the next movie: the old variables are gone, the version is back.
    EXPECT_EQ(player.rootLevel->GetRootObject(), root);
    EXPECT_EQ(Member(player, root, "score"), "<missing>");
    EXPECT_EQ(Member(player, root, "$version"), "WIN 8,0,22,0");
    player.Reset();
    EXPECT_EQ(Member(player, root, "$version"), "WIN 8,0,22,0");
}

TEST_F(ClipObjects, OpenedLevelsCarryTheVersion) {
    Load(player, ClipMovie(6, {}));
    MovieStream* level = player.OpenLevel(3, false, false);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(player.FindDisplayedLevel(3), level);
    EXPECT_EQ(Member(player, level->GetRootObject(), "$version"), "WIN 8,0,22,0");
    EXPECT_EQ(TargetPath(player, level, '/'), "_level3");
    // Opening it again keeps the stream; without keep its content and variables go, the version stays.
    level->GetRootObject()->SetStringMemberByName("x", "1");
    EXPECT_EQ(player.OpenLevel(3, true, false), level);
    EXPECT_EQ(Member(player, level->GetRootObject(), "x"), "1");
    EXPECT_EQ(player.OpenLevel(3, false, false), level);
    EXPECT_EQ(Member(player, level->GetRootObject(), "x"), "<missing>");
    EXPECT_EQ(Member(player, level->GetRootObject(), "$version"), "WIN 8,0,22,0");

    // The settings levels open only when asked for by the player itself.
    EXPECT_EQ(player.OpenLevel(CorePlayer::kFirstReservedLevel, false, false), nullptr);
    EXPECT_EQ(player.OpenLevel(CorePlayer::kFirstReservedLevel + 1, false, false), nullptr);
    EXPECT_NE(player.OpenLevel(CorePlayer::kFirstReservedLevel, false, true), nullptr);

    // A level opened from running code belongs to that code's sandbox.
    SecurityContext* context = player.rootLevel->GetSecurityContext();
    ASSERT_NE(context, nullptr);
    player.currentContext = context;
    MovieStream* stamped = player.OpenLevel(5, false, false);
    player.currentContext = nullptr;
    ASSERT_NE(stamped, nullptr);
    EXPECT_EQ(stamped->GetRootObject()->securityContext, context);

    player.UnloadLevel(5);
    EXPECT_EQ(player.FindDisplayedLevel(5), nullptr);
    EXPECT_EQ(player.FindDisplayedLevel(3), level);
    player.UnloadLevel(42);  // none: nothing happens
    player.Reset();
    EXPECT_EQ(player.FindDisplayedLevel(3), nullptr);
    EXPECT_EQ(player.FindDisplayedLevel(0), player.rootLevel);
}

TEST_F(ClipObjects, ClipsOfAnotherLevelAreNamedByIt) {
    Load(player, ClipMovie(6, {}));
    MovieStream* level = player.OpenLevel(3, false, false);
    ASSERT_NE(level, nullptr);
    std::vector<uint8_t> bytes = ClipMovie(6, {});
    level->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    level->Finish();
    Tick(clock, player, 84);
    ASSERT_NE(level->owner, nullptr);
    DisplayObject* clip = ChildAt(level->owner, 5);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(TargetPath(player, level, '/'), "_level3");
    EXPECT_EQ(TargetPath(player, clip->timeline, '.'), "_level3.clip");
    EXPECT_EQ(TargetPath(player, clip->timeline, '/'), "_level3/clip");
    ClipRef* ref = clip->timeline->GetRootObject()->GetClipRef();
    ASSERT_NE(ref, nullptr);
    CollectorRoot keep(player.GetCollector(), &ref, sizeof ref);
    // Unloading the level takes its clips with it at once; the reference keeps the path.
    player.UnloadLevel(3);
    player.GetCollector()->ReapZeroCountTable();
    EXPECT_EQ(ref->Resolve(true), nullptr);
    EXPECT_STREQ(ref->Path(), "_level3.clip");
}

TEST_F(ClipObjects, UnloadingALevelCancelsItsQueuedActions) {
    Load(player, ClipMovie(6, {}));
    Tick(clock, player, 84);
    MovieStream* level = player.OpenLevel(4, false, false);
    ASSERT_NE(level, nullptr);
    MovieBuilder movie;
    movie.SetVersion(6).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    movie.AddTag(kTagActions, ActionAssembler().Push({PushItem::Int(9)}).Build());
    movie.ShowFrame();
    std::vector<uint8_t> bytes = movie.Build();
    level->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    level->Finish();
    player.display->mainActions.Clear();
    ASSERT_EQ(level->GotoFrame(0, false), 0);
    ASSERT_EQ(player.MainList()->Count(), 1);
    ASSERT_EQ(player.MainList()->At(0).timeline, level);
    player.UnloadLevel(4);
    // The block stays queued but refers to nothing: it neither runs nor reads the freed movie.
    ASSERT_EQ(player.MainList()->Count(), 1);
    EXPECT_EQ(player.MainList()->At(0).code, nullptr);
    EXPECT_EQ(player.MainList()->At(0).timeline, nullptr);
    player.RunActions(0);
    EXPECT_EQ(player.MainList()->Count(), 0);
}

TEST_F(ClipObjects, StandardNamesAreInterned) {
    const StandardNames& sn = player.Names().Standard();
    struct Case {
        ScriptValue name;
        const char* text;
    } cases[] = {{sn.typeNull, "null"},    {sn.typeMovieClip, "movieclip"}, {sn.thisName, "this"},
                 {sn.version, "$version"}, {sn.global, "_global"},        {sn.listeners, "_listeners"},
                 {sn.deleteStream, "deleteStream"}};
    for (const Case& c : cases) {
        ScriptValue again;
        player.InternName(&again, c.text);
        EXPECT_EQ(c.name.word, again.word) << c.text;
        EXPECT_STREQ(player.NameText(c.name), c.text);
    }
}

TEST_F(ClipObjects, SpritesGetRootObjectsThatLeadBackToThem) {
    Load(player, ClipMovie(6, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    ClipObject* object = clip->GetRootObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetTimeline(), clip);
    EXPECT_EQ(object->GetDisplayObject(), clip->owner);
    EXPECT_NE(object, player.rootLevel->GetRootObject());
    // A clip's variables belong to the sandbox of its movie.
    EXPECT_EQ(object->securityContext, player.rootLevel->GetSecurityContext());
    // Scripts see a clip as a clip reference, a plain object as an object.
    ScriptValue value;
    value.SetObject(object);
    EXPECT_EQ(value.Tag(), ScriptValue::kTagClip);
    EXPECT_EQ(player.ValueToObject(value), object);
    ScriptObject* plain = player.CreateScriptObject(0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetTimeline(), nullptr);
    value.SetObject(plain);
    EXPECT_EQ(value.Tag(), ScriptValue::kTagObject);
}

TEST_F(ClipObjects, TargetPaths) {
    Load(player, ClipMovie(6, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    DisplayObject* innerInstance = ChildAt(clip->owner, 1);
    ASSERT_NE(innerInstance, nullptr);
    Timeline* inner = innerInstance->timeline;
    struct Case {
        Timeline* timeline;
        const char* dotted;
        const char* slashed;
    } cases[] = {
        {player.rootLevel, "_level0", "/"},
        {clip, "_level0.clip", "/clip"},
        {inner, "_level0.clip.inner", "/clip/inner"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TargetPath(player, c.timeline, '.'), c.dotted);
        EXPECT_EQ(TargetPath(player, c.timeline, '/'), c.slashed);
    }
    // A renamed clip changes its own path and the paths of the clips inside it.
    ScriptValue name;
    player.InternName(&name, "box");
    clip->owner->SetName(name);
    EXPECT_EQ(TargetPath(player, inner, '.'), "_level0.box.inner");
    EXPECT_EQ(TargetPath(player, clip, '/'), "/box");
    // A name that is no interned name shows as "?".
    innerInstance->SetName(ScriptValue());
    EXPECT_EQ(TargetPath(player, inner, '/'), "/box/?");

    // A level that is not on the display list is named by its number.
    MovieStream detached(&player);
    detached.levelNumber = 7;
    EXPECT_EQ(TargetPath(player, &detached, '/'), "_level7");
    detached.levelNumber = 15999;
    EXPECT_EQ(TargetPath(player, &detached, '.'), "_global");
    detached.levelNumber = 0;
    EXPECT_EQ(TargetPath(player, &detached, '/'), "/");
}

TEST_F(ClipObjects, ClipValuesPrintTheirPathAndTypeByKind) {
    // A version-6 movie with the sprite "clip" at depth 5, and a button "btn" at depth 6.
    MovieBuilder movie;
    movie.SetVersion(6).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    movie.AddTag(kTagButton, std::vector<uint8_t>{12, 0, 0, 0});
    AddPlace(movie, {.depth = 5, .character = 10, .name = "clip"});
    AddPlace(movie, {.depth = 6, .character = 12, .name = "btn"});
    movie.ShowFrame();
    AddRemove2(movie, 5);
    movie.ShowFrame();
    Load(player, movie.Build());
    DisplayObject* clip = ChildAt(player.rootLevel->owner, 5);
    DisplayObject* button = ChildAt(player.rootLevel->owner, 6);
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->timeline, nullptr) << "buttons of version-6 movies have script objects";

    ScriptValue clipValue, buttonValue, typeName;
    clipValue.SetObject(clip->timeline->GetRootObject());
    buttonValue.SetObject(button->timeline->GetRootObject());
    CollectorRoot keep(player.GetCollector(), &clipValue, sizeof clipValue);
    EXPECT_EQ(Text(player, clipValue), "_level0.clip");
    EXPECT_EQ(Text(player, buttonValue), "_level0.btn");
    player.TypeOf(&typeName, clipValue);
    EXPECT_STREQ(player.NameText(typeName), "movieclip");
    player.TypeOf(&typeName, buttonValue);
    EXPECT_STREQ(player.NameText(typeName), "object");

    // Once the clip is gone the value prints as nothing.
    Tick(clock, player, 84);
    ASSERT_EQ(ChildAt(player.rootLevel->owner, 5), nullptr);
    player.GetCollector()->ReapZeroCountTable();
    EXPECT_EQ(Text(player, clipValue), "");
}

TEST_F(ClipObjects, ReferencesKeepTheClipPathAfterTheClipIsGone) {
    Load(player, ClipMovie(6, {}, 2));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    ClipRef* clipRef = clip->GetRootObject()->GetClipRef();
    ASSERT_NE(clipRef, nullptr);
    ClipRef* plainRef = player.CreateScriptObject(0)->GetClipRef();
    ASSERT_NE(plainRef, nullptr);
    CollectorRoot keep(player.GetCollector(), &clipRef, sizeof clipRef);
    EXPECT_EQ(plainRef->Path(), nullptr);
    ASSERT_NE(clipRef->Path(), nullptr);
    EXPECT_STREQ(clipRef->Path(), "_level0.clip");
    EXPECT_EQ(clipRef->Resolve(true), clip->GetRootObject());

    // Frame 2 removes the clip: its timeline goes, and with the timeline's count its root object.
    Tick(clock, player, 84);
    EXPECT_EQ(ClipTimeline(player), nullptr);
    player.GetCollector()->ReapZeroCountTable();
    EXPECT_EQ(clipRef->Resolve(true), nullptr);
    EXPECT_STREQ(clipRef->Path(), "_level0.clip");
}

// A reference whose clip is gone finds whatever clip stands at its path now, and nothing once the path
// names no clip.
TEST_F(ClipObjects, ALostReferenceFindsTheClipThatNowStandsAtItsPath) {
    MovieBuilder movie;
    movie.SetVersion(6).SetFrameRate(0x0C00);
    MovieBuilder inner;
    inner.ShowFrame();
    AddSprite(movie, 11, inner);
    AddPlace(movie, {.depth = 5, .character = 11, .name = "clip"});
    movie.ShowFrame();
    AddRemove2(movie, 5);
    movie.ShowFrame();
    AddPlace(movie, {.depth = 6, .character = 11, .name = "clip"});
    movie.ShowFrame();
    AddRemove2(movie, 6);
    movie.ShowFrame();
    Load(player, movie.Build());
    Timeline* first = ClipTimeline(player);
    ASSERT_NE(first, nullptr);
    ClipRef* ref = first->GetRootObject()->GetClipRef();
    ASSERT_NE(ref, nullptr);
    CollectorRoot keep(player.GetCollector(), &ref, sizeof ref);

    Tick(clock, player, 84);
    player.GetCollector()->ReapZeroCountTable();
    EXPECT_EQ(ref->Resolve(false), nullptr);
    Tick(clock, player, 84);
    DisplayObject* second = ChildAt(player.rootLevel->owner, 6);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->timeline, nullptr);
    EXPECT_EQ(ref->Resolve(false), second->timeline->GetRootObject());
    Tick(clock, player, 84);
    player.GetCollector()->ReapZeroCountTable();
    EXPECT_EQ(ref->Resolve(false), nullptr);
    EXPECT_STREQ(ref->Path(), "_level0.clip");
}

TEST_F(ClipObjects, AnObjectHeldByScriptsOutlivesItsTimeline) {
    Load(player, ClipMovie(6, {}, 2));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    ClipObject* object = clip->GetRootObject();
    // A variable of level 0 holds the clip's object.
    ScriptValue value;
    value.word = ScriptValue::Pointer(object, ScriptValue::kTagObject).word;
    player.rootLevel->GetRootObject()->SetMemberByName("held", value, 0);
    Tick(clock, player, 84);
    EXPECT_EQ(ClipTimeline(player), nullptr);
    player.GetCollector()->ReapZeroCountTable();
    // Still a valid object, standing for no clip.
    EXPECT_EQ(object->GetTimeline(), nullptr);
    EXPECT_EQ(object->GetDisplayObject(), nullptr);
    object->SetStringMemberByName("after", "1");
    EXPECT_EQ(Member(player, object, "after"), "1");
}

TEST_F(ClipObjects, DeletingOnEnterFrameStopsItsDelivery) {
    Load(player, ClipMovie(6, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    ClipObject* object = clip->GetRootObject();
    Define(object, 0);
    Tick(clock, player, 84);
    Tick(clock, player, 84);
    EXPECT_EQ(calls, (std::vector<std::string>{"onEnterFrame on _level0.clip", "onEnterFrame on _level0.clip"}));
    ScriptValue name;
    player.InternName(&name, "onEnterFrame");
    EXPECT_TRUE(object->DeleteProperty(name));
    EXPECT_EQ(object->GetHandlerMask() & (1u << 1), 0u);
    Tick(clock, player, 84);
    Tick(clock, player, 84);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ClipObjects, HandlersOnAPrototypeAreFoundWhenTheMasksAreRecomputed) {
    Timeline* clip = nullptr;
    ScriptObject* proto = ClipWithPrototype(&clip);
    ASSERT_NE(proto, nullptr);
    EXPECT_TRUE(calls.empty());
    // The method arrives on the prototype later, as a class would give it: the next frame recomputes the
    // clip's mask from its prototypes, so that the event still finds the handler once the change is old.
    Define(proto, 0);
    EXPECT_TRUE(player.handlerMasksDirty);
    EXPECT_EQ(clip->GetRootObject()->handlerMask & (1u << 1), 0u);
    Tick(clock, player, 84);
    EXPECT_FALSE(player.handlerMasksDirty);
    EXPECT_NE(clip->GetRootObject()->handlerMask & (1u << 1), 0u);
    player.display->mainActions.Clear();
    EXPECT_TRUE(clip->clipEvents.DispatchClipEvent(kEventEnterFrame, 0, false, nullptr));
    ASSERT_EQ(player.display->mainActions.Count(), 1);
    EXPECT_EQ(player.display->mainActions.At(0).eventIndex, 1);
}

// A handler a prototype gains between frames reaches the next mouse move, which counts it into the
// clips' masks once before the event goes out.
TEST_F(ClipObjects, AMouseMoveBringsTheHandlerMasksUpToDate) {
    Timeline* clip = nullptr;
    ScriptObject* proto = ClipWithPrototype(&clip);
    ASSERT_NE(proto, nullptr);
    Define(proto, 7);
    ASSERT_TRUE(player.handlerMasksDirty);
    calls.clear();
    // A version-6 movie hears moves with a button held wherever the pointer is.
    player.mouseButtons = 1;
    player.OnMouseMove(10, 10, false);
    EXPECT_FALSE(player.handlerMasksDirty);
    EXPECT_NE(clip->GetRootObject()->handlerMask & (1u << ClipEventIndex(kEventMouseMove)), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"onMouseMove on _level0.clip"}));
}

TEST_F(ClipObjects, HandlerMethodsRunAfterTheActionsInEventOrder) {
    std::vector<uint8_t> marker = ActionAssembler().Push({PushItem::Int(7)}).Build();
    Load(player, ClipMovie(6, {{.events = kEventMouseDown, .actions = marker}}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    Tick(clock, player, 84);
    Define(clip->GetRootObject(), 1);
    Define(clip->GetRootObject(), 2);
    calls.clear();
    EXPECT_TRUE(BroadcastClipEvent(&player, kEventMouseDown, false));
    EXPECT_TRUE(BroadcastClipEvent(&player, kEventMouseUp, false));
    player.RunActions(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"onMouseDown on _level0.clip after 7", "onMouseUp on _level0.clip after 7"}));
    // A clip without the method queues no call.
    ScriptValue name;
    player.InternName(&name, "onMouseUp");
    clip->GetRootObject()->DeleteProperty(name);
    EXPECT_FALSE(BroadcastClipEvent(&player, kEventMouseUp, false));
}

TEST_F(ClipObjects, OnLoadIsCalledOnceFromPlacement) {
    // Placement queued the onLoad call before any method existed; the method defined before the queue
    // runs is the one called, and later frames do not call it again. The clip comes in frame 1, whose
    // tags run here without the actions they queue (frame 0's queue runs when loading finishes).
    Load(player, ClipMovie(6, {}, 0, 2));
    player.display->AdvanceTimelines();
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    Define(clip->GetRootObject(), 4);
    player.RunActions(0);
    Tick(clock, player, 84);
    Tick(clock, player, 84);
    EXPECT_EQ(calls, (std::vector<std::string>{"onLoad on _level0.clip"}));
}

TEST_F(ClipObjects, KeyMethodsReachOnlyTheFocusedClip) {
    std::vector<uint8_t> marker = ActionAssembler().Push({PushItem::Int(3)}).Build();
    Load(player, ClipMovie(6, {{.events = kEventKeyDown, .actions = marker}}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    Tick(clock, player, 84);
    Define(clip->GetRootObject(), 3);
    player.display->mainActions.Clear();
    // Unfocused: the clip actions run, the method is not called.
    EXPECT_TRUE(clip->clipEvents.DispatchClipEvent(kEventKeyDown, 0, false, nullptr));
    ASSERT_EQ(player.display->mainActions.Count(), 1);
    EXPECT_NE(player.display->mainActions.At(0).code, nullptr);
    player.RunActions(0);
    EXPECT_TRUE(calls.empty());
    // Focused: both.
    player.focusObject = clip->owner;
    EXPECT_TRUE(clip->clipEvents.DispatchClipEvent(kEventKeyDown, 0, false, nullptr));
    ASSERT_EQ(player.display->mainActions.Count(), 2);
    EXPECT_EQ(player.display->mainActions.At(1).eventIndex, 6);
    player.RunActions(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"onKeyDown on _level0.clip after 3"}));
}

// broadcastMessage of a text-field event: the event name, then the clip itself.
void LogBroadcast(NativeCall* call) {
    if (!gCalls) return;
    std::string entry = "broadcast";
    for (int32_t i = 0; i < call->argc; ++i) entry += " " + Text(*call->player, call->args[i]);
    gCalls->push_back(entry);
}

TEST_F(ClipObjects, TextEventRequestsGoToTheListenersOfTheObject) {
    Load(player, ClipMovie(6, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    Tick(clock, player, 84);
    player.DefineNativeFunction(clip->GetRootObject(), "broadcastMessage", LogBroadcast, 0);
    player.DefineNativeFunction(clip->GetRootObject(), "onChanged", LogCall, 0);
    // onChanged (19) and onScroller (20) are broadcast with the object as the one argument.
    player.MainList()->QueueActions(&player, nullptr, 0, 0, clip, 19);
    player.MainList()->QueueActions(&player, nullptr, 0, 0, clip, 20);
    player.RunActions(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"broadcast onChanged _level0.clip", "broadcast onScroller _level0.clip"}));
}

TEST_F(ClipObjects, KeyEventsReachEveryClipAndTheMethodOnlyTheFocusedOne) {
    // Two instances of one sprite, each with key-down and key-up actions that leave their own mark.
    auto marks = [](int32_t down, int32_t up) {
        return ClipActionsBytes(6, {{.events = kEventKeyDown, .actions = ActionAssembler().Push({PushItem::Int(down)}).Build()},
                                    {.events = kEventKeyUp, .actions = ActionAssembler().Push({PushItem::Int(up)}).Build()}});
    };
    MovieBuilder movie;
    movie.SetVersion(6).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    AddPlace(movie, {.depth = 5, .character = 10, .name = "clip", .clipActions = marks(3, 4)});
    AddPlace(movie, {.depth = 7, .character = 10, .name = "other", .clipActions = marks(5, 6)});
    movie.ShowFrame();
    movie.ShowFrame();
    Load(player, movie.Build());
    Tick(clock, player, 84);
    DisplayObject* clip = ChildAt(player.rootLevel->owner, 5);
    DisplayObject* other = ChildAt(player.rootLevel->owner, 7);
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(other, nullptr);
    for (DisplayObject* d : {clip, other}) {
        Define(d->timeline->GetRootObject(), 3);
        Define(d->timeline->GetRootObject(), 5);
    }
    player.focusObject = other;
    KeyEvent key = KeyEventFromMovieCode(kKeyEnter, true);
    player.OnKeyDown(key);
    EXPECT_EQ(player.keyRecord.code, 13u);
    EXPECT_EQ(player.keyRecord.down, 1);
    EXPECT_EQ(player.keyFlags & CorePlayer::kKeyHandlersRunning, 0);
    ASSERT_EQ(calls.size(), 1u);
    // Both clips' actions ran (in the order of the player's timelines), then the focused clip's method.
    EXPECT_EQ(calls[0].rfind("onKeyDown on _level0.other after ", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find('3'), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find('5'), std::string::npos) << calls[0];
    player.OnKeyUp(key);
    EXPECT_EQ(player.keyRecord.down, 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].rfind("onKeyUp on _level0.other after ", 0), 0u) << calls[1];
    EXPECT_NE(calls[1].find('4'), std::string::npos) << calls[1];
    EXPECT_NE(calls[1].find('6'), std::string::npos) << calls[1];
}

TEST_F(ClipObjects, AnUnloadMethodRunsOnceBeforeTheClipGoes) {
    Load(player, ClipMovie(6, {}, 2));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    Define(clip->GetRootObject(), 6);
    // Frame 2 removes the clip: the method keeps it until the queue ran, with its path intact.
    Tick(clock, player, 84);
    Tick(clock, player, 84);
    EXPECT_EQ(calls, (std::vector<std::string>{"onUnload on _level0.clip"}));
    EXPECT_EQ(ClipTimeline(player), nullptr);
}

TEST_F(ClipObjects, ThousandsOfClipsGoAtOnceWhileTheCollectorRuns) {
    // More clips than the zero-count table holds: dropping their objects on reset sets off collections
    // in the middle of the teardown (every full table collects: what waits is held to a byte).
    constexpr int kClips = 3000;
    MovieBuilder movie;
    movie.SetVersion(6).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    for (int i = 0; i < kClips; ++i) {
        AddPlace(movie, {.depth = static_cast<uint16_t>(i + 1), .character = 10, .name = "c" + std::to_string(i)});
    }
    movie.ShowFrame();
    movie.ShowFrame();
    Load(player, movie.Build());
    ASSERT_EQ(player.display->TimelineCount(), kClips + 1);
    ClipRef* last = ChildAt(player.rootLevel->owner, kClips)->timeline->GetRootObject()->GetClipRef();
    ASSERT_NE(last, nullptr);
    CollectorRoot keep(player.GetCollector(), &last, sizeof last);
    GarbageCollector* gc = player.GetCollector();
    gc->SetVerifyAfterMark(true);
    gc->SetWaitingLimit(1);
    gc->StartIncrementalMark();
    uint32_t sweeps = gc->Stats().sweeps;
    player.Reset();
    gc->ReapZeroCountTable();
    EXPECT_GT(gc->Stats().sweeps, sweeps);
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
    EXPECT_EQ(player.display->TimelineCount(), 1);
    EXPECT_EQ(last->Resolve(true), nullptr);
    EXPECT_STREQ(last->Path(), ("_level0.c" + std::to_string(kClips - 1)).c_str());
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "$version"), "WIN 8,0,22,0");
}

TEST_F(ClipObjects, FramesRunningForARemovedClipForgetIt) {
    Load(player, ClipMovie(6, {}));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    ScriptFrame* frame = ScriptFrame::Create(&player);
    ASSERT_NE(frame, nullptr);
    frame->ownsStorage = 0;
    frame->thisClip = clip;
    frame->target = clip;
    frame->targetSet = 1;
    player.PushFrame(frame);
    ASSERT_NE(player.display->RemoveCharacter(player.rootLevel->owner, 5), nullptr);
    EXPECT_EQ(ClipTimeline(player), nullptr);
    EXPECT_EQ(frame->thisClip, nullptr);
    EXPECT_EQ(frame->target, nullptr);
    player.PopFrame();
}

TEST_F(ClipObjects, ADestroyedClipIsNoLongerTheFocus) {
    Load(player, ClipMovie(6, {}, 2));
    Timeline* clip = ClipTimeline(player);
    ASSERT_NE(clip, nullptr);
    player.focusObject = clip->owner;
    Tick(clock, player, 84);
    EXPECT_EQ(ClipTimeline(player), nullptr);
    EXPECT_EQ(player.focusObject, nullptr);
}

}  // namespace
}  // namespace tvx::testing
