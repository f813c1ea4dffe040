// Listener broadcasts per security domain, onSoundComplete for finished sounds, native function members,
// and the names the player keeps for scripts.
#include <algorithm>

// Tag descriptions are written with designated initializers naming only the fields a tag has.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "PlayerRig.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "core/GarbageCollector.h"
#include "net/ParsedUrl.h"
#include "player/ClipEventList.h"
#include "player/DisplayRoot.h"
#include "player/KeyEvent.h"
#include "player/UrlRequest.h"
#include "render/ScanlineRenderer.h"
#include "net/SecurityContext.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"
#include "support/SoundRigs.h"

namespace tvx::testing {
namespace {

// Shared log of the recording natives below. It is a global and outlives each test, so a test
// clears it just before the step whose calls it compares.
std::vector<std::string> gCalls;

// broadcastMessage of a test broadcaster: records its domain (the method index), the event and the
// argument count; answers true for domain 1.
void RecordBroadcast(NativeCall* call) {
    // Two nested choices: "-" stands for a call without arguments, "?" for a first argument whose
    // name text is null, and otherwise the event name itself is logged.
    std::string event = call->argc > 0 ? call->player->NameText(call->args[0]) ? call->player->NameText(call->args[0])
                                                                               : "?"
                                       : "-";
    // The event name is itself an argument, so one is taken off: an event sent with two arguments
    // arrives with argc 3 and logs "domain 0 onMouseWheel 2".
    gCalls.push_back("domain " + std::to_string(call->methodIndex) + " " + event + " " +
                     std::to_string(call->argc - 1));
    // Since the answers differ, the value NotifyBroadcaster returns tells a test whether domain 1
    // was reached. An event heard by domain 0 alone comes back as false.
    call->result.SetBool(call->methodIndex == 1);
}

// The index is the number given to DefineNativeFunction, so the log shows which Sound object was
// called and in what order.
void RecordSoundComplete(NativeCall* call) { gCalls.push_back("sound " + std::to_string(call->methodIndex)); }

// Gives a player two security domains, one from a web address and one from a file path, each with
// its own global object holding a Mouse and a Stage broadcaster. Declare it after the player: it
// keeps a reference to it, and its destructor must run while the player's contexts still exist.
struct Domains {
    explicit Domains(CorePlayer& p) : player(p) {
        ParsedUrl web, file;
        web.SetText("http://example.com/movie.tvx");
        file.SetFromPath("/tmp/movie.tvx", false);
        contexts[0] = player.securityManager.ContextForUrlAndType(web, 8, 1);
        contexts[1] = player.securityManager.ContextForUrlAndType(file, 8, 1);
        for (int d = 0; d < 2; ++d) {
            // Each domain's objects are created and filled in while its own context is the current
            // one.
            player.currentContext = contexts[d];
            globals[d] = player.CreateScriptObject(0);
            contexts[d]->SetGlobalObject(globals[d]);
            for (const char* name : {"Mouse", "Stage"}) {
                ScriptObject* broadcaster = player.CreateScriptObject(0);
                // The domain number goes in as the method index, which RecordBroadcast reads back
                // to tell the domains apart although both share the same native function.
                player.DefineNativeFunction(broadcaster, "broadcastMessage", RecordBroadcast, static_cast<uint32_t>(d));
                globals[d]->SetMemberByName(name, ScriptValue::Pointer(broadcaster, ScriptValue::kTagObject), 0);
            }
        }
        // Tests start with no current context, so a broadcast has to find the domains by itself. A
        // test that needs a context sets one and puts null back.
        player.currentContext = nullptr;
    }
    ~Domains() {
        // The contexts come from the player's securityManager and outlive this helper, so they
        // must not go on pointing at the global objects made here.
        for (SecurityContext* c : contexts) c->SetGlobalObject(nullptr);
    }
    CorePlayer& player;
    SecurityContext* contexts[2];
    ScriptObject* globals[2];
};

TEST(Broadcasters, EveryDomainGetsTheEventFromItsOwnBroadcaster) {
    ManualClock clock;
    RecordingPlayer player;
    Domains domains(player);
    // The rest of the test means something only if the two addresses gave separate contexts. With
    // a shared one, the second SetGlobalObject would have replaced the first global.
    ASSERT_NE(domains.contexts[0], domains.contexts[1]);
    gCalls.clear();
    ScriptValue args[2];
    args[0].SetInt(120, &player);
    args[1].SetNull();
    // The true is domain 1's answer. The last argument is true for the Mouse and Key events in
    // these tests and false for Stage and System.IME; the settings panel test below relies on that
    // difference.
    EXPECT_TRUE(player.NotifyBroadcaster("Mouse", "onMouseWheel", args, 2, true));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"domain 0 onMouseWheel 2", "domain 1 onMouseWheel 2"}));
    // A broadcaster that no domain has reaches nobody.
    gCalls.clear();
    // Neither global object has a member named Key, so there is no one to call and the result is
    // false.
    EXPECT_FALSE(player.NotifyBroadcaster("Key", "onKeyDown", nullptr, 0, true));
    EXPECT_TRUE(gCalls.empty());
}

TEST(Broadcasters, InputWaitsWhileTheSettingsPanelIsOpen) {
    ManualClock clock;
    RecordingPlayer player;
    Domains domains(player);
    player.settingsPanelOpen = true;
    gCalls.clear();
    EXPECT_FALSE(player.NotifyBroadcaster("Mouse", "onMouseDown", nullptr, 0, true));
    // Stage.onResize is not input, so it passes while the panel is open, and domain 1 answers
    // true.
    EXPECT_TRUE(player.NotifyBroadcaster("Stage", "onResize", nullptr, 0, false));
    // The player's own movies still get input.
    domains.contexts[0]->SetPrivileged(true);
    // Domain 0 alone is privileged here, so it alone hears the event. The result is still false
    // because its recorder answers false; the log below proves the delivery.
    EXPECT_FALSE(player.NotifyBroadcaster("Mouse", "onMouseUp", nullptr, 0, true));
    domains.contexts[0]->SetPrivileged(false);
    // The missing onMouseDown shows that the first call was held back in both domains, and the
    // single onMouseUp that the exemption is decided per domain.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"domain 0 onResize 0", "domain 1 onResize 0", "domain 0 onMouseUp 0"}));
}

// A dotted name is followed member by member from each domain's global object. A path that ends in
// a number, or breaks off halfway, must skip that domain without disturbing the other.
TEST(Broadcasters, DottedPathsAndBrokenPaths) {
    ManualClock clock;
    RecordingPlayer player;
    Domains domains(player);
    // Domain 0: System.IME is a broadcaster. Domain 1: System.IME was replaced by a number.
    for (int d = 0; d < 2; ++d) {
        player.currentContext = domains.contexts[d];
        ScriptObject* system = player.CreateScriptObject(0);
        domains.globals[d]->SetMemberByName("System", ScriptValue::Pointer(system, ScriptValue::kTagObject), 0);
        if (d == 0) {
            ScriptObject* ime = player.CreateScriptObject(0);
            player.DefineNativeFunction(ime, "broadcastMessage", RecordBroadcast, 0);
            system->SetMemberByName("IME", ScriptValue::Pointer(ime, ScriptValue::kTagObject), 0);
        } else {
            ScriptValue five;
            five.SetInt(5, &player);
            system->SetMemberByName("IME", five, 0);
        }
    }
    player.currentContext = nullptr;
    gCalls.clear();
    ScriptValue text;
    text.SetString(&player, "kana", 8);
    // Domain 0 hears the event and answers false; domain 1 has a number where the broadcaster
    // should be and adds no answer.
    EXPECT_FALSE(player.NotifyBroadcaster("System.IME", "onIMEComposition", &text, 1, false));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"domain 0 onIMEComposition 1"}));
    gCalls.clear();
    // The path breaks at its second name with one more still to follow, so the lookup has to stop
    // at a missing member in the middle, not just at the end.
    EXPECT_FALSE(player.NotifyBroadcaster("System.Nothing.Here", "onX", nullptr, 0, false));
    EXPECT_TRUE(gCalls.empty());
}

// A player whose window the test sizes.
class SizedPlayer : public RecordingPlayer {
public:
    // UpdateView learns the window size through this override, so a test resizes the window by
    // setting view and then calling UpdateView.
    void GetViewRect(Rect* out) override { *out = view; }
    // The order is xmin, xmax, ymin, ymax: {0, 800, 0, 600} is a window 800 wide and 600 high.
    Rect view{0, 0, 0, 0};
};

// Counts whole log entries that match exactly. A resize logs one entry per domain, so the tests
// count domain 0's to get the number of events.
int CountCalls(const std::string& call) { return int(std::count(gCalls.begin(), gCalls.end(), call)); }

TEST(StageView, OnResizeOncePerSizeUnderNoScaleOnly) {
    ManualClock clock;
    SizedPlayer player;
    Domains domains(player);
    Load(player, EmptyFrames(1));  // 550 x 400
    gCalls.clear();
    player.scaleMode = DisplayRoot::kNoScale;
    player.view = Rect{0, 800, 0, 600};
    player.UpdateView(0);
    EXPECT_EQ(CountCalls("domain 0 onResize 0"), 1);
    EXPECT_EQ(player.stageWidth, 800);
    EXPECT_EQ(player.stageHeight, 600);
    player.UpdateView(2);
    player.UpdateView(0);
    EXPECT_EQ(CountCalls("domain 0 onResize 0"), 1) << "the same size again";
    player.view = Rect{0, 1000, 0, 600};
    player.UpdateView(0);
    player.UpdateView(0);
    EXPECT_EQ(CountCalls("domain 0 onResize 0"), 2);
    // Under the other modes Stage reports the movie's own size and never raises the event.
    for (uint32_t mode : {DisplayRoot::kShowAll, DisplayRoot::kNoBorder, DisplayRoot::kExactFit}) {
        player.scaleMode = mode;
        // The width changes with the mode, so each pass is a real resize. If no event comes, the
        // mode is the reason and not an unchanged size.
        player.view = Rect{0, 300 + int32_t(mode), 0, 200};
        player.UpdateView(0);
        EXPECT_EQ(player.stageWidth, 550);
        EXPECT_EQ(player.stageHeight, 400);
    }
    EXPECT_EQ(CountCalls("domain 0 onResize 0"), 2);
}

TEST(StageView, ZoomStaysInsideTheFrameAndStopsAtOneTwipPerPixel) {
    ManualClock clock;
    SizedPlayer player;
    Load(player, EmptyFrames(1));  // frame 0..11000 x 0..8000 twips
    player.view = Rect{0, 550, 0, 400};
    player.UpdateView(0);
    // A zoom reaching past the right and top edges is shifted back inside.
    player.scaleMode = DisplayRoot::kNoScale;
    // A 2000 by 2000 twip zoom around the point (10900, 100) would span 9900..11900 and
    // -900..1100. Moving it by 900 twips on each axis keeps its size and gives 9000..11000 and
    // 0..2000.
    player.SetZoomRect(2000, 2000, 10900, 100);
    // Only the low four bits are compared, so other bits set in scaleMode do not affect the check.
    EXPECT_EQ(player.scaleMode & 0xF, DisplayRoot::kShowAll) << "zooming leaves noScale";
    EXPECT_EQ(player.zoomRect.xmin, 9000);
    EXPECT_EQ(player.zoomRect.xmax, 11000);
    EXPECT_EQ(player.zoomRect.ymin, 0);
    EXPECT_EQ(player.zoomRect.ymax, 2000);
    // Under showAll the visible 2000 twips fill the 400-pixel height: 5 pixels per 20 twips.
    TransformMatrix screen;
    player.display->GetScreenMatrix(&screen);
    // The zoomed 2000 twips are 100 movie pixels of 20 twips. The width would allow 550 / 100 =
    // 5.5 device pixels for each, the height 400 / 100 = 4, and showAll takes the smaller. D is
    // per twip, hence the factor 20.
    EXPECT_NEAR(screen.GetD() * 20, 400.0 / 100.0, 1e-3);
    // Zooming in halves the area each time until it is as many twips as the view has pixels.
    int32_t lastWidth = player.zoomRect.Width();
    for (int i = 0; i < 12; ++i) {
        player.ZoomBy(0x8000, nullptr);
        // An empty zoomRect means no zoom at all, so zooming in must stop at its limit and not
        // shrink the rectangle to nothing.
        ASSERT_FALSE(player.zoomRect.IsEmpty());
        // Less or equal, because once the limit is reached further steps leave the width as it is.
        EXPECT_LE(player.zoomRect.Width(), lastWidth);
        lastWidth = player.zoomRect.Width();
    }
    EXPECT_EQ(player.zoomRect.Width(), 550);
    EXPECT_EQ(player.zoomRect.Height(), 400);
    player.display->GetScreenMatrix(&screen);
    EXPECT_NEAR(screen.GetA(), 1.0, 1e-3) << "one device pixel per twip at the limit";
    // Zooming out past the whole frame removes the zoom.
    for (int i = 0; i < 12 && !player.zoomRect.IsEmpty(); ++i) player.ZoomBy(0x20000, nullptr);
    EXPECT_TRUE(player.zoomRect.IsEmpty());
}

TEST(StageView, QualityNamesAndTheMenusHighKeepsBest) {
    ManualClock clock;
    SizedPlayer player;
    Load(player, EmptyFrames(1));
    player.view = Rect{0, 550, 0, 400};
    // Names match in whatever case they are written. An automatic quality reads back without its
    // "auto", and best has the same level and scale as high, differing in its flag and its name.
    struct Case {
        const char* name;
        bool known;
        int32_t quality;
        bool automatic, best;
        const char* readBack;
        int32_t scale;
    } cases[] = {
        {"low", true, 0, false, false, "LOW", 1},        {"Medium", true, 1, false, false, "MEDIUM", 2},
        {"HIGH", true, 2, false, false, "HIGH", 4},      {"autoLow", true, 0, true, false, "LOW", 1},
        {"AUTOMEDIUM", true, 1, true, false, "MEDIUM", 2}, {"autohigh", true, 2, true, false, "HIGH", 4},
        {"best", true, 2, false, true, "BEST", 4},       {"highest", false, 2, false, true, "BEST", 4},
        {"", false, 2, false, true, "BEST", 4},
    };
    // The rows share one player and their order matters: the two unknown names at the end must
    // return false and leave the settings of "best" before them untouched.
    for (const Case& c : cases) {
        EXPECT_EQ(player.SetQualityByName(c.name), c.known) << c.name;
        EXPECT_EQ(player.quality, c.quality) << c.name;
        EXPECT_EQ(player.autoQuality, c.automatic) << c.name;
        EXPECT_EQ(player.bestQuality, c.best) << c.name;
        EXPECT_STREQ(player.GetQualityName(), c.readBack) << c.name;
        EXPECT_EQ(player.display->renderer->scale, c.scale) << c.name << ": the stage is drawn at 1 << quality";
    }
    // The menu's High after BEST keeps best; Low drops supersampling, as version-8 movies ask.
    player.SetQuality(CorePlayer::kQualityHigh);
    EXPECT_STREQ(player.GetQualityName(), "BEST");
    player.SetQuality(CorePlayer::kQualityLow);
    // Bit 0 of qualityFlags is the one watched here: Low clears it and Medium, further down, sets
    // it again.
    EXPECT_EQ(player.display->renderer->qualityFlags & 1u, 0u);
    EXPECT_EQ(player.display->renderer->scale, 1);
    player.SetQuality(CorePlayer::kQualityMedium);
    EXPECT_EQ(player.display->renderer->qualityFlags & 1u, 1u);
}

TEST(StageView, AShownFocusRectangleFollowsItsObjectToTheNewMapping) {
    ManualClock clock;
    SizedPlayer player;
    builder::MovieBuilder movie;
    movie.SetStageSize(550, 400);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));  // enough bytes for the loading check
    builder::AddShape(movie, kTagShape, 1, builder::RectDesc{0, 800, 0, 800});
    builder::MovieBuilder sprite;
    builder::AddPlace(sprite, {.depth = 1, .character = 1});
    sprite.ShowFrame();
    builder::AddSprite(movie, 5, sprite);
    builder::AddPlace(movie, {.depth = 1, .character = 5, .matrix = builder::MatrixDesc::Translate(1200, 0)});
    movie.ShowFrame();
    Load(player, movie.Build());
    player.view = Rect{0, 1100, 0, 800};
    player.UpdateView(0);
    DisplayObject* clip = player.rootLevel->owner->firstChild;
    ASSERT_NE(clip, nullptr);
    player.focusObject = clip;
    player.display->focusInstance = clip;
    // This deliberately does not match where the clip stands, so the values checked below can only
    // come from the UpdateView that follows.
    player.display->focusRect = Rect{0, 12, 0, 12};  // shown somewhere
    player.UpdateView(0);
    // showAll of 550 x 400 in 1100 x 800: two device pixels per movie pixel, four sub-pixels each, so 0.4
    // sub-pixels per twip.
    const Rect& r = player.display->focusRect;
    // The shape is 800 twips square and its clip is placed at x = 1200. So x runs from 1200 * 0.4
    // = 480 to 2000 * 0.4 = 800, and y from 0 to 800 * 0.4 = 320.
    EXPECT_EQ(r.xmin, 480);
    EXPECT_EQ(r.xmax, 800);
    EXPECT_EQ(r.ymin, 0);
    EXPECT_EQ(r.ymax, 320);
    // Half the window: half the rectangle.
    player.view = Rect{0, 550, 0, 400};
    player.UpdateView(0);
    // Now one device pixel per movie pixel, 0.2 sub-pixels per twip: 2000 * 0.2 = 400.
    EXPECT_EQ(r.xmax, 400);
    // One that its object does not show stays where it stands.
    clip->SetFocusRect(0);
    player.view = Rect{0, 1100, 0, 800};
    player.UpdateView(0);
    // Had the rectangle still followed the clip, the larger window would have brought it back to
    // 800.
    EXPECT_EQ(r.xmax, 400);
}

TEST(Broadcasters, ABroadcastOutsideScriptsRestartsTheTimeLimit) {
    ManualClock clock;
    RecordingPlayer player;
    Domains domains(player);
    player.scriptStartTime = 0;
    clock.ms = 90000;
    player.interpreterDepth = 1;  // a Selection change made by a running script
    // At depth 1 the start time must stay put; otherwise a running script could put off its own
    // time limit just by causing broadcasts.
    player.NotifyBroadcaster("Stage", "onResize", nullptr, 0, false);
    EXPECT_EQ(player.scriptStartTime, 0);
    player.interpreterDepth = 0;
    player.NotifyBroadcaster("Stage", "onResize", nullptr, 0, false);
    // At depth 0 the broadcast starts a run of its own, so the limit counts from the clock's
    // present 90000 and not from some earlier script.
    EXPECT_EQ(player.scriptStartTime, 90000);
}

TEST(SoundCompletions, EachFinishedSoundCallsOnSoundCompleteOnTheNextTick) {
    ManualClock clock;
    // The context, the output and the mixer are declared before the player that is given the
    // context, so they are destroyed after it.
    PlatformContext context;
    NullWaveOut out;
    SoundMixer mixer(&context, &out);
    context.soundMixer = &mixer;
    RecordingPlayer player(&context);
    Load(player, EmptyFrames(10));
    MemorySound silence = MemorySound::Constant8(0x0C, 0x80, 100000);
    constexpr int kSounds = 6;
    SoundInstance* sounds[kSounds];
    // The Sound objects stay reachable, as a movie's variables would keep them.
    ScriptObject* objects[kSounds] = {};
    // The root covers the whole array from here on, before the loop has filled it, which is why
    // the entries start out null.
    CollectorRoot keep(player.GetCollector(), objects, sizeof objects);
    for (int i = 0; i < kSounds; ++i) {
        objects[i] = player.CreateScriptObject(0);
        player.DefineNativeFunction(objects[i], "onSoundComplete", RecordSoundComplete, static_cast<uint32_t>(i));
        sounds[i] = NewSound(&player, &silence.description);
        // This reference does not keep the object alive; the rooted array does. The end of the
        // test depends on that.
        sounds[i]->soundObject = ClipRef::Create(objects[i]);
        ASSERT_EQ(mixer.AddSound(sounds[i], 8), 1);
    }
    // Five finish within one frame and the mixer takes them out in the order 4, 0, 3, 1, 2 (the fifth
    // grows the list from 4 to 8).
    for (int i : {4, 0, 3, 1, 2}) {
        FinishSound(context, sounds[i]);
        mixer.RemoveStopped();
    }
    gCalls.clear();
    int operands = player.OperandCount();
    Tick(clock, player, 1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"sound 4", "sound 0", "sound 3", "sound 1", "sound 2"}));
    EXPECT_EQ(player.OperandCount(), operands) << "each call's result is dropped";
    // A Sound whose object is gone by the time of delivery is skipped.
    FinishSound(context, sounds[5]);
    mixer.RemoveStopped();
    // Drops the last root of this object. Stack scanning is off during the collection so that a
    // leftover pointer on the native stack cannot keep the object alive, and is turned on again
    // straight after.
    objects[5] = nullptr;
    GarbageCollector* gc = player.GetCollector();
    gc->SetScanStack(false);
    gc->Collect();
    gc->SetScanStack(true);
    gCalls.clear();
    Tick(clock, player, 1);
    EXPECT_TRUE(gCalls.empty());
    // The test still holds its own reference to each sound after the mixer has taken them out, and
    // gives it up here.
    for (SoundInstance* s : sounds) s->Release();
}

// A script onSoundComplete runs at the delivery itself, as a native one does, not with whatever script
// runs next: its effect is there at once, and no frame of it is left waiting.
TEST(SoundCompletions, AScriptHandlerRunsAtTheDelivery) {
    ManualClock clock;
    PlatformContext context;
    NullWaveOut out;
    SoundMixer mixer(&context, &out);
    context.soundMixer = &mixer;
    RecordingPlayer player(&context);
    builder::ActionAssembler script;
    // The words are postfix. This sets hits to 0 and snd to a new object, then leaves snd and
    // 'onSoundComplete' on the stack; the function emitted next becomes the value that setMember
    // stores. Each call of it adds 1 to _root.hits.
    builder::EmitWords(script, "'hits' 0 setvar 'snd' 0 makeObject setvar $snd 'onSoundComplete'");
    builder::EmitFunction(script, {}, "$_root 'hits' $_root .hits 1 + set");
    script.Op("setMember");
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00).SetFrameCount(2);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    movie.AddTag(kTagActions, script.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    Load(player, movie.Build());
    // Runs the first frame's actions, which create hits and snd. Until then there is no object to
    // attach the sound to.
    Tick(clock, player, 1);
    ScriptObject* root = player.rootLevel->GetRootObject();
    ASSERT_EQ(Member(player, root, "hits"), "0");
    ScriptProperty* held = root->GetMemberByName("snd");
    ScriptObject* sound = held != nullptr ? held->value.Resolved().GetObjectPointer() : nullptr;
    ASSERT_NE(sound, nullptr);
    MemorySound silence = MemorySound::Constant8(0x0C, 0x80, 100000);
    SoundInstance* instance = NewSound(&player, &silence.description);
    instance->soundObject = ClipRef::Create(sound);
    ASSERT_EQ(mixer.AddSound(instance, 8), 1);
    FinishSound(context, instance);
    mixer.RemoveStopped();
    const int operands = player.OperandCount();
    // Called directly, with no Tick after it, so the hit counted below cannot come from a later
    // script run.
    player.DeliverSoundCompletions();
    EXPECT_EQ(Member(player, root, "hits"), "1");
    EXPECT_EQ(player.topFrame, nullptr) << "the handler's frame was left to the next run";
    EXPECT_EQ(player.OperandCount(), operands);
    instance->Release();
}

// Once the recursion limit has stopped every script, what the player calls on its own (a sound's
// onSoundComplete, an asfunction link, a clip's event method) runs nothing and takes nothing of the
// operand stack: a value lying there stays, with or without arguments to the call.
TEST(SoundCompletions, UnderTheAbortThePlayersOwnCallsLeaveTheStackAsTheyFoundIt) {
    ManualClock clock;
    PlatformContext context;
    NullWaveOut out;
    SoundMixer mixer(&context, &out);
    context.soundMixer = &mixer;
    RecordingPlayer player(&context);
    builder::ActionAssembler script;
    builder::EmitWords(script, "'hits' 0 setvar 'snd' 0 makeObject setvar $snd 'onSoundComplete'");
    builder::EmitFunction(script, {}, "$_root 'hits' $_root .hits 1 + set");
    builder::EmitWords(script, "setMember 'g'");
    builder::EmitFunction(script, {"a"}, "$_root 'hits' $_root .hits 1 + set");
    // The counting function g also becomes the root's onEnterFrame, for the clip event case. The
    // function deep calls itself without end and must be started last: once the limit stops
    // scripts, nothing after it would be defined.
    builder::EmitWords(script, "setvar $_root 'onEnterFrame' $g setMember 'deep'");
    builder::EmitFunction(script, {}, "0 'deep' callf pop");
    builder::EmitWords(script, "setvar 0 'deep' callf pop");
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00).SetFrameCount(1);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    movie.AddTag(kTagActions, script.Build());
    movie.ShowFrame();
    Load(player, movie.Build());
    Tick(clock, player, 1);
    // The cases below only mean something with the abort already set. The handlers exist by now,
    // and hits is still 0.
    ASSERT_TRUE(player.scriptAbort);
    ScriptObject* root = player.rootLevel->GetRootObject();
    ASSERT_EQ(Member(player, root, "hits"), "0");
    ScriptProperty* held = root->GetMemberByName("snd");
    ScriptObject* sound = held != nullptr ? held->value.Resolved().GetObjectPointer() : nullptr;
    ASSERT_NE(sound, nullptr);
    MemorySound silence = MemorySound::Constant8(0x0C, 0x80, 100000);
    SoundInstance* instance = NewSound(&player, &silence.description);
    instance->soundObject = ClipRef::Create(sound);
    auto asfunction = [&](const char* url) {
        UrlRequest* request = new UrlRequest(&player);
        ASSERT_TRUE(request->SetUrl(url));
        // The root is named as the caller because g was set there as a variable by the movie's own
        // script.
        request->callerObject = root;
        player.EnqueueUrlRequest(request);
        player.ProcessUrlQueue(false);
    };
    // Every entry would reach one of the counting functions if scripts still ran, so a call that
    // slips through shows up in hits.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"onSoundComplete",
         [&] {
             ASSERT_EQ(mixer.AddSound(instance, 8), 1);
             FinishSound(context, instance);
             mixer.RemoveStopped();
             player.DeliverSoundCompletions();
         }},
        {"asfunction without an argument", [&] { asfunction("asfunction:g"); }},
        {"asfunction with an argument", [&] { asfunction("asfunction:g,x"); }},
        {"clip event method",
         [&] { player.CallClipEventHandler(player.rootLevel, ClipEventIndex(kEventEnterFrame)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // The 7 is the value that must survive. A call that pops a result or arguments it never
        // pushed would take it away, and one that leaves something behind would add to it.
        ASSERT_TRUE(player.PushValue(ScriptValue::FromInteger(7)));
        call();
        EXPECT_EQ(Member(player, root, "hits"), "0");
        std::vector<std::string> stack;
        while (player.OperandCount() > 0) {
            ScriptValue v;
            player.PopValue(&v);
            // Values come off from the top, so inserting each at the front rebuilds the stack from
            // bottom to top. Emptying it also gives the next case a clean start.
            stack.insert(stack.begin(), Text(player, v));
        }
        EXPECT_EQ(stack, std::vector<std::string>{"7"});
    }
    instance->Release();
}

// Three Key listeners, the second throwing; the first and the third leave values of their own on the
// operand stack. Every listener hears the key, whether the broadcast comes from the player's key event
// (outside every run, where nobody can catch the throw) or from a running script (whose catch gets the
// throw once the broadcast is over); the key event leaves the operand stack as it found it.
class ThrowingKeyListeners : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ThrowingKeyListeners, EveryListenerHearsTheKeyAndTheStackIsLeftAlone) {
    const auto [version, fastPaths] = GetParam();
    ManualClock clock;
    RecordingPlayer player;
    player.scriptFastPaths = fastPaths;
    builder::ActionAssembler script;
    builder::EmitWords(script, "'log' '' setvar");
    for (const char* n : {"1", "2", "3"}) {
        const std::string name = std::string("l") + n;
        builder::EmitWords(script, "'" + name + "' 0 makeObject setvar $" + name + " 'onKeyDown'");
        // Each listener first appends its number and a comma to _root.log. The second then throws,
        // while the others push two values and never pop them.
        const std::string heard = std::string("$_root 'log' $_root .log '") + n + ",' + set ";
        builder::EmitFunction(script, {}, heard + (n[0] == '2' ? "'thrown' throw" : "'left' 'over'"));
        script.Op("setMember");
        // Passes one argument to Key.addListener and pops the result, so the setup itself leaves
        // nothing on the operand stack.
        builder::EmitWords(script, "$" + name + " 1 $Key 'addListener' call pop");
    }
    // inside(): broadcasts the key itself and catches what a listener throws.
    builder::ActionAssembler broadcast, caught, inside;
    builder::EmitWords(broadcast, "'onKeyDown' 1 $Key 'broadcastMessage' call pop");
    // The ~ comes out as a space in the string, since EmitWords splits its text at spaces; the log
    // ends in "caught thrown".
    builder::EmitWords(caught, "$_root 'log' $_root .log 'caught~' + $e + set");
    inside.Try(broadcast, &caught, nullptr, "e");
    builder::EmitWords(script, "'inside'");
    // The function has no name. Its value goes on the stack above 'inside', and the setvar that
    // follows stores it under that name.
    script.DefineFunction("", {}, inside);
    builder::EmitWords(script, "setvar");
    builder::MovieBuilder movie;
    movie.SetVersion(static_cast<uint8_t>(version)).SetFrameRate(0x0C00).SetFrameCount(2);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    movie.AddTag(kTagActions, script.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    Load(player, movie.Build());
    Tick(clock, player, 1);
    ScriptObject* root = player.rootLevel->GetRootObject();
    ASSERT_EQ(Member(player, root, "log"), "");

    const int operands = player.OperandCount();
    player.OnKeyDown(KeyEventFromMovieCode('a', false));
    // The 3 shows that the second listener's throw did not end the broadcast.
    EXPECT_EQ(Member(player, root, "log"), "1,2,3,");
    EXPECT_EQ(player.OperandCount(), operands) << "the listeners' own values were left on the stack";
    // With nobody to catch it, the throw must not stay pending, or it would surface in the next
    // script that runs.
    EXPECT_EQ(player.pendingCompletion, 0);

    ScriptValue name;
    player.InternName(&name, "inside");
    player.CallMethodAndRun(root, player.rootLevel, name, 0, 0, nullptr, 0, 0);
    // The call leaves its result on the operand stack. It is dropped here so that the count below
    // compares only what the listeners left.
    player.DropValue();
    // The log carries on from the key event. "caught" stands after the second "3,", so the
    // script's catch ran once the third listener had been called.
    EXPECT_EQ(Member(player, root, "log"), "1,2,3,1,2,3,caught thrown");
    EXPECT_EQ(player.OperandCount(), operands);
    EXPECT_EQ(player.pendingCompletion, 0);
}

// Two movie versions, each with scriptFastPaths off and on: four runs of the same test.
INSTANTIATE_TEST_SUITE_P(VersionsAndWays, ThrowingKeyListeners,
                         ::testing::Combine(::testing::Values(6, 8), ::testing::Bool()));

TEST(PlayerNames, TypeofNamesEventNamesAndNumberedProperties) {
    CorePlayer player;
    const StandardNames& s = player.Names().Standard();
    struct Case {
        ScriptValue name;
        const char* text;
    } typeofs[] = {{s.typeNumber, "number"},   {s.typeUndefined, "undefined"}, {s.typeNull, "null"},
                   {s.typeBoolean, "boolean"}, {s.typeString, "string"},       {s.typeFunction, "function"},
                   {s.typeObject, "object"},   {s.typeMovieClip, "movieclip"}};
    for (const Case& c : typeofs) EXPECT_STREQ(player.NameText(c.name), c.text);
    ScriptValue event;
    player.GetClipEventName(&event, 0);
    EXPECT_STREQ(player.NameText(event), "onLoad");
    player.GetClipEventName(&event, 17);
    // NameText may give null for a name that is not text, and null does not equal "" in
    // EXPECT_STREQ, so it is replaced first.
    EXPECT_STREQ(player.NameText(event) ? player.NameText(event) : "", "") << "key press has no handler name";
    player.GetClipEventName(&event, 18);
    EXPECT_STREQ(player.NameText(event), "onConstruct");

    // The order is the rule under test: a property's number is its place in this list, counted
    // from 1.
    const char* properties[] = {"_x",         "_y",      "_xscale",       "_yscale",      "_currentframe", "_totalframes",
                                "_alpha",     "_visible", "_width",       "_height",      "_rotation",     "_target",
                                "_framesloaded", "_name", "_droptarget",  "_url",         "_highquality",  "_focusrect",
                                "_soundbuftime", "_quality", "_xmouse",   "_ymouse"};
    for (int i = 0; i < 22; ++i) {
        ScriptValue name;
        player.InternCString(&name, properties[i], 8);
        // Numbers run from 1 for _x to 22 for _ymouse, which leaves 0 free to mean that a name is
        // no clip property, as checked for _level below.
        EXPECT_EQ(player.ClipPropertyNumber(name), i + 1) << properties[i];
    }
    ScriptValue other;
    player.InternCString(&other, "_level", 8);
    EXPECT_EQ(player.ClipPropertyNumber(other), 0);
    EXPECT_STREQ(CorePlayer::kVersionString, "WIN 8,0,22,0");
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

// Goes through the steps of the lookup one at a time: no context, no System object, System without
// the member, then the member set to true and to the number 0.
TEST(Broadcasters, UseCodepageIsReadFromTheCurrentDomain) {
    ManualClock clock;
    RecordingPlayer player;
    Domains domains(player);
    EXPECT_FALSE(player.ReadUseCodepage()) << "no current context";
    player.currentContext = domains.contexts[0];
    EXPECT_FALSE(player.ReadUseCodepage()) << "System.useCodepage never set";
    ScriptObject* system = player.CreateScriptObject(0);
    domains.globals[0]->SetMemberByName("System", ScriptValue::Pointer(system, ScriptValue::kTagObject), 0);
    EXPECT_FALSE(player.ReadUseCodepage());
    ScriptValue on;
    on.SetBool(1);
    system->SetMemberByName("useCodepage", on, 0);
    EXPECT_TRUE(player.ReadUseCodepage());
    // Domain 1 never got a System object, so the value set in domain 0 must not be seen from here.
    player.currentContext = domains.contexts[1];
    EXPECT_FALSE(player.ReadUseCodepage()) << "another domain keeps its own setting";
    player.currentContext = domains.contexts[0];
    ScriptValue zero;
    zero.SetInt(0, &player);
    system->SetMemberByName("useCodepage", zero, 0);
    // A number works too: 0 reads as false, so the member need not be a boolean.
    EXPECT_FALSE(player.ReadUseCodepage());
    player.currentContext = nullptr;
}

}  // namespace
}  // namespace tvx::testing
