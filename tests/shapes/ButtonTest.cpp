// Buttons under the mouse: the states shown, the transitions run (condition actions, handlers, frame
// labels of button-like clips) for sequences of pointer events, and the bounds and hit areas of buttons.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ButtonTags.h"
#include "ShapeScene.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"
#include "sound/MixerWaveOut.h"
#include "sound/SoundMixer.h"
#include "host/PlatformContext.h"
#include "SoundEncoder.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::ButtonConditionDesc;
using builder::ButtonRecordDesc;
using builder::FillStyleDesc;
using builder::MatrixDesc;
using builder::PushItem;
using builder::Rgba;
using builder::ShapeDesc;
using testing::BoundsOf;
using testing::Records;
using testing::Rectangle;

constexpr int kWidth = 300, kHeight = 200;
// Pointer positions (pixels): nowhere, over button A (50..100), over button B (150..200).
constexpr Point kOut{10, 10}, kA{75, 75}, kB{175, 75};

void AddSquare(builder::MovieBuilder& movie, uint16_t id, int size, Rgba color) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(color)};
    s.records = Records(Rectangle(0, 0, size, size));
    movie.AddTag(32, builder::ShapeBody(32, id, BoundsOf(Rectangle(0, 0, size, size)), s));
}

// log = log + text
std::vector<uint8_t> Append(const std::string& text) {
    ActionAssembler a;
    a.PushString("log").PushString("log").Op("getVariable").PushString(text).Op("add").Op("setVariable");
    std::vector<uint8_t> bytes = a.Build();
    bytes.pop_back();  // the condition record adds the end code
    return bytes;
}

// Up blue, over red, down green (shapes 1..3), the hit area a 50-pixel square (shape 4).
std::vector<ButtonRecordDesc> StateRecords() {
    return {{.states = 1, .character = 1, .depth = 1},
            {.states = 2, .character = 2, .depth = 2},
            {.states = 4, .character = 3, .depth = 3},
            {.states = 8, .character = 4, .depth = 4}};
}

// Every transition appends the prefix and its index to log.
std::vector<ButtonConditionDesc> LoggingConditions(const std::string& prefix) {
    std::vector<ButtonConditionDesc> out;
    for (int t = 0; t < 9; ++t) out.push_back({uint16_t(1u << t), Append(prefix + std::to_string(t))});
    return out;
}

builder::MovieBuilder BaseMovie(uint8_t version = 8) {
    builder::MovieBuilder movie;
    movie.SetVersion(version).SetStageSize(kWidth, kHeight);
    AddSquare(movie, 1, 1000, Rgba{0, 0, 255, 255});
    AddSquare(movie, 2, 1000, Rgba{255, 0, 0, 255});
    AddSquare(movie, 3, 1000, Rgba{0, 255, 0, 255});
    AddSquare(movie, 4, 1000, Rgba{0, 0, 0, 255});
    return movie;
}

void StartLog(builder::MovieBuilder& movie) {
    ActionAssembler a;
    a.PushString("log").PushString("").Op("setVariable");
    movie.AddTag(kTagActions, a.Build());
}

class MousePlayer : public CorePlayer {
public:
    explicit MousePlayer(PlatformContext* host = nullptr) : CorePlayer(host) {}
    void GetViewRect(Rect* out) override { *out = Rect{0, kWidth, 0, kHeight}; }
    bool SetCursorKind(int32_t kind) override {
        cursor = kind;
        return true;
    }
    int32_t cursor = -1;
};

struct Rig {
    MousePlayer player;
    OffscreenBuffer target{nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0};

    explicit Rig(const std::vector<uint8_t>& bytes, PlatformContext* host = nullptr) : player(host) {
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
        EXPECT_TRUE(RenderMovieFrame(&player, 0, &target, 1));
        player.RunActions(0);
    }
    DisplayObject* At(int32_t depth, DisplayObject* parent = nullptr) const {
        for (DisplayObject* c = (parent ? parent : player.rootLevel->owner)->firstChild; c; c = c->nextSibling)
            if (c->depth == depth) return c;
        return nullptr;
    }
    std::string Log() {
        ScriptObject* root = player.rootLevel->GetRootObject();
        ScriptProperty* p = root ? root->GetMemberByName("log") : nullptr;
        if (!p) return "<missing>";
        char* text = player.ValueToString(p->value);
        std::string out = text ? text : "";
        FreeMemory(text);
        return out;
    }
    static uint32_t Shown(const DisplayObject* button) {
        return (button->flags & DisplayObject::kButtonStateMask) >> DisplayObject::kButtonStateShift;
    }
    // The character of the one record the button shows, or 0.
    static uint16_t ShownCharacter(const DisplayObject* button) {
        const DisplayObject* c = button->firstChild;
        return c && !c->nextSibling && c->character ? c->character->id : 0;
    }
    // Events: 'm' move, 'd' press, 'u' release, at a point.
    void Run(const std::vector<std::pair<char, Point>>& events) {
        for (const auto& [kind, p] : events) {
            if (kind == 'm') player.OnMouseMove(p.x, p.y, false);
            if (kind == 'd') player.OnMouseDown(p.x, p.y);
            if (kind == 'u') player.OnMouseUp(p.x, p.y);
        }
    }
};

// One button 2 (A) at 50..100 and, unless single, a second one (B) at 150..200, each logging its
// transitions with its own prefix.
std::vector<uint8_t> TwoButtons(bool trackAsMenu, uint8_t version = 8) {
    builder::MovieBuilder movie = BaseMovie(version);
    movie.AddTag(kTagButton2, builder::Button2Body(10, trackAsMenu, StateRecords(), LoggingConditions("a")));
    movie.AddTag(kTagButton2, builder::Button2Body(11, false, StateRecords(), LoggingConditions("b")));
    StartLog(movie);
    builder::AddPlace(movie, {.depth = 1, .character = 10, .matrix = MatrixDesc::Translate(1000, 1000), .name = "a"});
    builder::AddPlace(movie, {.depth = 2, .character = 11, .matrix = MatrixDesc::Translate(3000, 1000), .name = "b"});
    movie.ShowFrame();
    return movie.Build();
}

TEST(Buttons, PointerSequencesGiveTheTransitionTable) {
    struct Case {
        const char* name;
        bool menu;
        std::vector<std::pair<char, Point>> events;
        const char* log;
        uint32_t stateA;     // the state button A shows afterwards
        uint16_t shownA;     // the character it shows
        bool tracked;        // A is the tracked button afterwards
    } cases[] = {
        {"roll over", false, {{'m', kA}}, "a0", 2, 2, true},
        {"press and release", false, {{'m', kA}, {'d', kA}, {'u', kA}}, "a0a2a3", 2, 2, true},
        {"release outside", false, {{'m', kA}, {'d', kA}, {'m', kOut}, {'u', kOut}}, "a0a2a4a6", 1, 1, false},
        {"drag out and back", false, {{'m', kA}, {'d', kA}, {'m', kOut}, {'m', kA}}, "a0a2a4a5", 3, 3, true},
        {"roll out", false, {{'m', kA}, {'m', kOut}}, "a0a1", 1, 1, false},
        {"menu: drag out", true, {{'m', kA}, {'d', kA}, {'m', kOut}}, "a0a2a8", 1, 1, false},
        {"menu: pressed outside, dragged on", true, {{'d', kOut}, {'m', kA}}, "a7", 3, 3, true},
        {"normal: pressed outside, dragged on", false, {{'d', kOut}, {'m', kA}}, "", 1, 1, false},
        {"A to B in one move", false, {{'m', kA}, {'m', kB}}, "a0a1b0", 1, 1, false},
        {"back from B to nothing", false, {{'m', kA}, {'m', kB}, {'m', kOut}}, "a0a1b0b1", 1, 1, false},
    };
    for (const Case& c : cases) {
        Rig rig(TwoButtons(c.menu));
        DisplayObject* a = rig.At(1);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Rig::Shown(a), 1u) << c.name;
        EXPECT_EQ(Rig::ShownCharacter(a), 1) << c.name << ": the up record at first";
        rig.Run(c.events);
        EXPECT_EQ(rig.Log(), c.log) << c.name;
        EXPECT_EQ(Rig::Shown(a), c.stateA) << c.name;
        EXPECT_EQ(Rig::ShownCharacter(a), c.shownA) << c.name;
        EXPECT_EQ(rig.player.display->trackedButton == a, c.tracked) << c.name;
        EXPECT_EQ(rig.player.cursor, rig.player.display->trackedButton ? 2 : 1) << c.name << ": the hand over a button";
    }
}

// "enabled" read from the button's own object (version 8) or, before version 6, from the enclosing
// clip's: 0 disables, undefined does not.
TEST(Buttons, EnabledFalseKeepsAButtonIdle) {
    struct Case {
        const char* name;
        uint8_t version;
        bool onRoot;
        std::optional<int> value;  // none: undefined
        const char* log;
    } cases[] = {
        {"version 8, enabled 0", 8, false, 0, ""},
        {"version 8, enabled undefined", 8, false, std::nullopt, "a0"},
        {"version 8, enabled 1", 8, false, 1, "a0"},
        {"version 5 reads the enclosing clip", 5, true, 0, ""},
        {"version 5, the clip enabled", 5, true, 1, "a0"},
    };
    for (const Case& c : cases) {
        Rig rig(TwoButtons(false, c.version));
        DisplayObject* a = rig.At(1);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->timeline, nullptr) << c.name;
        EXPECT_EQ(a->timeline == rig.player.rootLevel, c.version < 6) << c.name;
        ScriptObject* object = c.onRoot ? rig.player.rootLevel->GetRootObject() : a->timeline->EnsureRootObject();
        ASSERT_NE(object, nullptr);
        ScriptValue v;
        if (c.value) v.SetInt(*c.value, &rig.player);
        object->SetMemberByName("enabled", v, 0);
        rig.Run({{'m', kA}});
        EXPECT_EQ(rig.Log(), c.log) << c.name;
        EXPECT_EQ(Rig::Shown(a), c.log[0] ? 2u : 1u) << c.name;
    }
}

// A button of the first kind runs its one block of actions on release only.
TEST(Buttons, FirstKindButtonsActOnReleaseOnly) {
    builder::MovieBuilder movie = BaseMovie();
    movie.AddTag(kTagButton, builder::ButtonBody(10, StateRecords(), Append("r")));
    StartLog(movie);
    builder::AddPlace(movie, {.depth = 1, .character = 10, .matrix = MatrixDesc::Translate(1000, 1000)});
    movie.ShowFrame();
    Rig rig(movie.Build());
    rig.Run({{'m', kA}, {'d', kA}});
    EXPECT_EQ(rig.Log(), "");
    EXPECT_EQ(Rig::ShownCharacter(rig.At(1)), 3);
    rig.Run({{'u', kA}});
    EXPECT_EQ(rig.Log(), "r");
    rig.Run({{'d', kA}, {'m', kOut}, {'u', kOut}});
    EXPECT_EQ(rig.Log(), "r") << "released outside: no actions";
}

// A button-like clip jumps to its "_over" and "_down" frames and its handler methods are called.
TEST(Buttons, ButtonLikeClipsShowTheirLabelledFramesAndCallTheirHandlers) {
    builder::MovieBuilder movie = BaseMovie();
    builder::MovieBuilder inner;
    const char* labels[] = {"_up", "_over", "_down"};
    for (int f = 0; f < 3; ++f) {
        if (f == 0) inner.AddTag(kTagActions, ActionAssembler().Op("stop").Build());
        inner.AddTag(kTagFrameLabel, builder::TagWriter().String(labels[f]));
        builder::AddPlace(inner, {.move = f > 0, .depth = 1, .character = uint16_t(1 + f)});
        inner.ShowFrame();
    }
    builder::AddSprite(movie, 20, inner);
    StartLog(movie);
    // clip.onRelease = function () { log = log + "R"; }
    ActionAssembler body;
    body.PushString("log").PushString("log").Op("getVariable").PushString("R").Op("add").Op("setVariable");
    ActionAssembler define;
    define.PushString("clip").Op("getVariable").PushString("onRelease").DefineFunction("", {}, body).Op("setMember");
    builder::AddPlace(movie, {.depth = 1, .character = 20, .matrix = MatrixDesc::Translate(1000, 1000), .name = "clip"});
    movie.AddTag(kTagActions, define.Build());
    movie.ShowFrame();
    Rig rig(movie.Build());
    DisplayObject* clip = rig.At(1);
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(clip->ActsAsButton());
    auto frame = [&] { return clip->timeline->currentFrame; };
    EXPECT_EQ(frame(), 0);
    rig.Run({{'m', kA}});
    EXPECT_EQ(frame(), 1) << "_over";
    rig.Run({{'d', kA}});
    EXPECT_EQ(frame(), 2) << "_down";
    rig.Run({{'u', kA}});
    EXPECT_EQ(frame(), 1) << "_over after the release";
    EXPECT_EQ(rig.Log(), "R");
    rig.Run({{'m', kOut}});
    EXPECT_EQ(frame(), 0) << "_up";
    EXPECT_EQ(rig.player.display->trackedButton, nullptr);
}

// A backward seek rebuilds the display list: the button placed again at the same depth keeps the state
// it showed under the mouse, and stays the tracked one.
TEST(Buttons, AButtonReplacedByASeekKeepsItsState) {
    builder::MovieBuilder movie = BaseMovie();
    movie.AddTag(kTagButton2, builder::Button2Body(10, false, StateRecords(), LoggingConditions("a")));
    StartLog(movie);
    builder::AddPlace(movie, {.depth = 1, .character = 10, .matrix = MatrixDesc::Translate(1000, 1000), .name = "a"});
    movie.AddTag(kTagActions, ActionAssembler().Op("stop").Build());
    movie.ShowFrame();
    movie.ShowFrame();
    Rig rig(movie.Build());
    rig.Run({{'m', kA}});
    ASSERT_EQ(Rig::Shown(rig.At(1)), 2u);
    rig.player.GotoRootFrame(1);
    rig.player.GotoRootFrame(0);
    DisplayObject* a = rig.At(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Rig::Shown(a), 2u);
    EXPECT_EQ(Rig::ShownCharacter(a), 2);
    EXPECT_EQ(rig.player.display->trackedButton, a);
    rig.Run({{'m', kOut}});
    // The seek ran the first frame's actions again, which emptied the log.
    EXPECT_EQ(rig.Log(), "a1") << "the roll out of the button that stayed";
}

// The sounds of the transitions: over-to-up on roll out and release outside, up-to-over on roll over,
// over-to-down on press, down-to-over on release; an entry naming a shape plays nothing.
TEST(Buttons, TransitionsPlayTheirSoundEntries) {
    PlatformContext context;
    NullWaveOut out;
    SoundMixer mixer(&context, &out);
    context.soundMixer = &mixer;
    builder::MovieBuilder movie = BaseMovie();
    movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(30, 0x0E, 44100, std::vector<uint8_t>(88200, 0x80)));
    movie.AddTag(kTagButton2, builder::Button2Body(10, false, StateRecords(), LoggingConditions("a")));
    const builder::ButtonSoundDesc entries[4] = {{30}, {30}, {1}, {30}};
    movie.AddTag(kTagButtonSounds, builder::ButtonSoundsBody(10, entries));
    StartLog(movie);
    builder::AddPlace(movie, {.depth = 1, .character = 10, .matrix = MatrixDesc::Translate(1000, 1000)});
    movie.ShowFrame();
    Rig rig(movie.Build(), &context);
    struct Step {
        char kind;
        Point at;
        int32_t playing;
    } steps[] = {{'m', kA, 1}, {'d', kA, 1}, {'u', kA, 2}, {'m', kOut, 3}, {'m', kA, 4}, {'d', kA, 4},
                 {'m', kOut, 4}, {'u', kOut, 5}};
    for (const Step& step : steps) {
        rig.Run({{step.kind, step.at}});
        EXPECT_EQ(mixer.Count(), step.playing) << step.kind << " " << rig.Log();
    }
    EXPECT_EQ(rig.Log(), "a0a2a3a1a0a2a4a6");
    mixer.StopPlayer(&rig.player);
    context.soundMixer = nullptr;
}

// A button's own handler methods (version 6 and later) are called for its transitions, after its
// condition actions.
TEST(Buttons, HandlerMethodsOfAButtonAreCalled) {
    builder::MovieBuilder movie = BaseMovie();
    movie.AddTag(kTagButton2, builder::Button2Body(10, false, StateRecords(), LoggingConditions("a")));
    StartLog(movie);
    builder::AddPlace(movie, {.depth = 1, .character = 10, .matrix = MatrixDesc::Translate(1000, 1000), .name = "a"});
    ActionAssembler define;
    for (const char* handler : {"onRollOver", "onPress", "onRelease", "onRollOut"}) {
        ActionAssembler body;
        body.PushString("_root:log").PushString("_root:log").Op("getVariable").PushString(std::string("/") + handler);
        body.Op("add").Op("setVariable");
        define.PushString("a").Op("getVariable").PushString(handler).DefineFunction("", {}, body).Op("setMember");
    }
    movie.AddTag(kTagActions, define.Build());
    movie.ShowFrame();
    Rig rig(movie.Build());
    rig.Run({{'m', kA}, {'d', kA}, {'u', kA}, {'m', kOut}});
    EXPECT_EQ(rig.Log(), "a0/onRollOvera2/onPressa3/onReleasea1/onRollOut");
}

// A clip whose "hitArea" names another clip takes the mouse where that clip is, even invisible, and not
// over its own drawing.
TEST(Buttons, AHitAreaClipReplacesTheClipsOwnShape) {
    builder::MovieBuilder movie = BaseMovie();
    builder::MovieBuilder inner;
    builder::AddPlace(inner, {.depth = 1, .character = 1});
    inner.ShowFrame();
    builder::AddSprite(movie, 20, inner);
    builder::AddPlace(movie, {.depth = 1, .character = 20, .matrix = MatrixDesc::Translate(1000, 1000), .name = "clip",
                              .clipActions = builder::ClipActionsBytes(8, {{.events = 0x400, .actions = {0}}})});
    builder::AddPlace(movie, {.depth = 2, .character = 20, .matrix = MatrixDesc::Translate(3000, 1000), .name = "area"});
    movie.ShowFrame();
    Rig rig(movie.Build());
    DisplayObject* clip = rig.At(1);
    DisplayObject* area = rig.At(2);
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(area, nullptr);
    DisplayRoot* d = rig.player.display;
    EXPECT_EQ(d->FindMouseTargetAt(kA, false), clip);
    EXPECT_EQ(d->FindMouseTargetAt(kB, false), nullptr);
    ScriptValue areaValue;
    areaValue.SetObject(area->timeline->EnsureRootObject());
    clip->timeline->EnsureRootObject()->SetMemberByName("hitArea", areaValue, 0);
    area->flags &= ~DisplayObject::kVisible;
    EXPECT_EQ(d->FindMouseTargetAt(kA, false), nullptr) << "its own shape no longer";
    EXPECT_EQ(d->FindMouseTargetAt(kB, false), clip) << "the invisible hit area, answered by the clip";
}

// A press on an empty spot of a zoomed view pans it; however far the pointer goes, the view stays in the
// movie's frame.
TEST(Buttons, PanningAZoomedViewStaysInsideTheFrame) {
    Rig rig(TwoButtons(false));
    CorePlayer& p = rig.player;
    p.SetZoomRect(3000, 2000, 3000, 2000);
    ASSERT_FALSE(p.zoomRect.IsEmpty());
    const Rect frame = p.rootLevel->FrameRect();
    const Rect start = p.zoomRect;
    EXPECT_EQ(p.UpdateCursor(), 3) << "the closed hand over a zoomed view";
    // Twice as large, the stage's 75..225 x 50..150 fills the view: kOut lies over A, this below both.
    const Point empty{150, 150};
    p.OnMouseDown(empty.x, empty.y);
    ASSERT_TRUE(p.panning);
    p.OnMouseMove(empty.x + 10, empty.y + 5, false);
    EXPECT_LT(p.zoomRect.xmin, start.xmin) << "the movie follows the hand";
    EXPECT_LT(p.zoomRect.ymin, start.ymin);
    for (const Point& to : {Point{2000, 1500}, Point{-3000, -2000}, Point{2500, -2500}, Point{-2500, 2500}}) {
        p.OnMouseMove(to.x, to.y, false);
        EXPECT_GE(p.zoomRect.xmin, frame.xmin);
        EXPECT_GE(p.zoomRect.ymin, frame.ymin);
        EXPECT_LE(p.zoomRect.xmax, frame.xmax);
        EXPECT_LE(p.zoomRect.ymax, frame.ymax);
        EXPECT_EQ(p.zoomRect.Width(), start.Width());
        EXPECT_EQ(p.zoomRect.Height(), start.Height());
    }
    p.OnMouseUp(0, 0);
    EXPECT_FALSE(p.panning);
    EXPECT_EQ(rig.Log(), "") << "no button saw the pan";
}

// A getter of "enabled" that sends the movie to a frame without the button, under the mouse: nothing is
// tracked afterwards and no transition runs on the removed instance.
TEST(Buttons, AGetterRemovingTheButtonLeavesNoTrackedInstance) {
    builder::MovieBuilder movie = BaseMovie();
    movie.AddTag(kTagButton2, builder::Button2Body(10, false, StateRecords(), LoggingConditions("a")));
    StartLog(movie);
    builder::AddPlace(movie, {.depth = 1, .character = 10, .matrix = MatrixDesc::Translate(1000, 1000), .name = "a"});
    // a.addProperty("enabled", function () { gotoAndStop(2); return true; }, null); stop();
    ActionAssembler getter;
    getter.GotoFrame(1).Op("stop").PushBool(true).Op("return");
    ActionAssembler define;
    define.Push({PushItem::Null()}).DefineFunction("", {}, getter);
    define.PushString("enabled").PushInt(3).PushString("a").Op("getVariable");
    define.PushString("addProperty").Op("callMethod").Op("pop").Op("stop");
    movie.AddTag(kTagActions, define.Build());
    movie.ShowFrame();
    builder::AddRemove2(movie, 1);
    movie.ShowFrame();
    Rig rig(movie.Build());
    ASSERT_NE(rig.At(1), nullptr);
    rig.Run({{'m', kA}});
    EXPECT_EQ(rig.At(1), nullptr) << "the getter removed the button";
    EXPECT_EQ(rig.Log(), "") << "no transition ran";
    EXPECT_EQ(rig.player.display->trackedButton, nullptr);
    EXPECT_EQ(rig.player.display->currentHit, nullptr);
    rig.Run({{'d', kA}, {'u', kA}, {'m', kOut}});
    EXPECT_EQ(rig.player.display->trackedButton, nullptr);
}

// The bounds of a button are its hit-state records'; in local mode without the records' matrices.
TEST(Buttons, BoundsComeFromTheHitStateRecords) {
    builder::MovieBuilder movie = BaseMovie();
    AddSquare(movie, 5, 400, Rgba{0, 0, 0, 255});
    std::vector<ButtonRecordDesc> records = {
        {.states = 1, .character = 1, .depth = 1},
        {.states = 8, .character = 4, .depth = 2, .matrix = MatrixDesc::Translate(2000, 0)},
        {.states = 8, .character = 5, .depth = 3, .matrix = MatrixDesc::Translate(0, 2000)},
    };
    movie.AddTag(kTagButton2, builder::Button2Body(10, false, records, {}));
    movie.AddTag(kTagButton2, builder::Button2Body(11, false, {{.states = 1, .character = 1, .depth = 1}}, {}));
    builder::AddPlace(movie, {.depth = 1, .character = 10, .matrix = MatrixDesc::Translate(1000, 1000)});
    builder::AddPlace(movie, {.depth = 2, .character = 11});
    builder::AddPlace(movie, {.depth = 3, .character = 1});
    movie.ShowFrame();
    Rig rig(movie.Build());
    Rect stage, local, none, shape;
    rig.At(1)->ComputeBounds(&stage);
    rig.At(1)->ComputeBounds(&local, true);
    rig.At(2)->ComputeBounds(&none);
    rig.At(3)->ComputeBounds(&shape);
    // At scale 1 a stage sub-pixel is a pixel: the two records enclose 150..200 x 50..100 and 50..70 x 150..170.
    EXPECT_EQ(stage.xmin, 50);
    EXPECT_EQ(stage.xmax, 200);
    EXPECT_EQ(stage.ymin, 50);
    EXPECT_EQ(stage.ymax, 170);
    EXPECT_EQ(local.xmin, 0);
    EXPECT_EQ(local.xmax, 1000) << "the records' matrices are left out";
    EXPECT_EQ(local.ymax, 1000);
    EXPECT_TRUE(none.IsEmpty()) << "no hit-state record";
    EXPECT_TRUE(shape.IsEmpty()) << "a shape takes no focus";
    // The hit test agrees: the hit records take the mouse, the up record shown does not.
    DisplayRoot* d = rig.player.display;
    EXPECT_EQ(d->FindMouseTargetAt(Point{175, 75}, false), rig.At(1));
    EXPECT_EQ(d->FindMouseTargetAt(Point{60, 160}, false), rig.At(1));
    EXPECT_EQ(d->FindMouseTargetAt(Point{75, 75}, false), nullptr) << "the up record is not a hit area";
}

}  // namespace
}  // namespace tvx
