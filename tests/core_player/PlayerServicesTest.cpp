// The player's small services and its host hooks' defaults: versions, the script time limit, the
// collector statistics file, administrator settings, and the list of finished sounds.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ActionAssembler.h"
#include "PlayerRig.h"
#include "core/GarbageCollector.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"
#include "support/SoundRigs.h"

namespace tvx::testing {
namespace {

// A CorePlayer has no window behind it, so its hooks answer for a host that is absent: cursor
// changes and timers are refused, yet drawing is allowed and the view is empty. Unlike the
// refusals, HostQueryFlag answers true, so a subclass that relies on the default gets a yes.
TEST(HostHooks, CoreDefaultsRefuseAndDoNothing) {
    CorePlayer player;
    EXPECT_FALSE(player.SetCursorKind(5));
    EXPECT_FALSE(player.SetCursorKind(1));
    int32_t unavailable = 0;
    // The pointer starts non-null so that the null found afterwards must have been written by the
    // hook. The test compares it and does not read through it.
    char* url = reinterpret_cast<char*>(&unavailable);
    player.GetUrlSecurityHook(&unavailable, &url);
    EXPECT_EQ(unavailable, 1);
    EXPECT_EQ(url, nullptr);
    // Back to 0, because the first hook left it at 1 and the second must be seen to set it itself.
    unavailable = 0;
    player.GetUrlSecurityHook2(&unavailable, &url);
    EXPECT_EQ(unavailable, 1);
    EXPECT_TRUE(player.HostQueryFlag(7));
    EXPECT_FALSE(player.StartTimers(8, 400));
    EXPECT_FALSE(player.AskAbortScript());
    EXPECT_EQ(player.GetHostWindow(), nullptr);
    EXPECT_TRUE(player.CanDraw());
    EXPECT_TRUE(player.BeginDraw());
    Rect view;
    player.GetViewRect(&view);
    EXPECT_TRUE(view.IsEmpty());
    // The window player answers for its window: itself, the cursors it has, and no others.
    WindowPlayer window;
    EXPECT_EQ(window.GetHostWindow(), &window);
    EXPECT_FALSE(window.SetCursorKind(5));
    // A refused kind leaves the current one in place, so the cursor is still 1 after the request
    // for 5.
    EXPECT_EQ(window.CursorKind(), 1);
    EXPECT_TRUE(window.SetCursorKind(2));
    EXPECT_EQ(window.CursorKind(), 2);
}

// A movie's first frame runs as it loads; what its getURL asks of the window waits in the queue for the
// next frame. A movie closed (or replaced by one the person opens) before then takes those requests
// with it: its TVCommand never traps the next movie's keys.
TEST(HostHooks, TheQueuedCommandsOfAClosedMovieGoWithIt) {
    ManualClock clock;
    WindowPlayer window;
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "playing");
        // One window serves both passes, and the playing pass ends with this flag set. Without
        // clearing it the closed pass would start from true and fail whatever the queue did.
        window.trapAllKeys = false;
        builder::MovieBuilder movie;
        movie.SetVersion(8).SetFrameRate(0x0C00);
        builder::ActionAssembler a;
        a.Push({builder::PushItem::String("TVCommand:trapallkeys"), builder::PushItem::String("true")});
        // The action takes both pushed strings: the first is the URL with the command, the second
        // becomes the command's argument.
        a.GetUrlFromStack(0x00).Op("stop");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
        Load(window, movie.Build());
        // The queue must hold the request at this point. If it had already run during loading,
        // closing the movie could no longer take anything away and the closed pass would prove
        // nothing.
        ASSERT_NE(window.urlQueueHead, nullptr) << "the command was carried out as the movie loaded";
        if (closed) {
            window.EndMovieActivity();
            window.Reset();
            // The next movie plays its frames: the queue the closed one left must not be worked off then.
            builder::MovieBuilder next;
            next.SetVersion(8).SetFrameRate(0x0C00);
            next.ShowFrame();
            next.ShowFrame();
            Load(window, next.Build());
        }
        // The rate 0x0C00 is 12 frames a second in 8.8 fixed point, about 83 ms a frame, so each
        // 100 ms tick is long enough for a frame to fall due and the queue to be worked.
        Tick(clock, window, 100);
        Tick(clock, window, 100);
        EXPECT_EQ(window.trapAllKeys, !closed);
        // Leaves the window without a movie, so that the next pass loads into an empty level.
        window.EndMovieActivity();
        window.Reset();
    }
}

// The return value says whether the string was recognised as a host command, not whether it had an
// effect. The prefix and the command name match in any case, and flags accept both true/false and
// 1/0; an unknown command or an ordinary URL returns false with its flag or window untouched.
TEST(HostHooks, WindowHostCommands) {
    WindowPlayer window;
    EXPECT_TRUE(window.HandleHostCommand("TVCommand:FullScreen", "true"));
    EXPECT_TRUE(window.fullScreen);
    EXPECT_TRUE(window.HandleHostCommand("tvcommand:allowscale", "false"));
    EXPECT_FALSE(window.allowScale);
    EXPECT_TRUE(window.HandleHostCommand("TVCommand:showmenu", "0"));
    EXPECT_FALSE(window.showMenu);
    EXPECT_TRUE(window.HandleHostCommand("TVCommand:trapallkeys", "1"));
    EXPECT_TRUE(window.trapAllKeys);
    // exec counts as handled even when it starts nothing (no context here may start programs).
    EXPECT_TRUE(window.HandleHostCommand("TVCommand:exec", "rm"));
    EXPECT_FALSE(window.lastExecStarted);
    EXPECT_FALSE(window.HandleHostCommand("TVCommand:launch", nullptr));
    EXPECT_FALSE(window.HandleHostCommand("http://x/", nullptr));
    // Read just before QUIT, so that the closed state seen after it can only come from that
    // command.
    EXPECT_FALSE(window.closed);
    EXPECT_TRUE(window.HandleHostCommand("TVCommand:QUIT", nullptr));
    EXPECT_TRUE(window.closed);
}

// CurrentVersion picks the first that applies: the version set for running code, then that of the
// movie in level zero, then 8 when nothing is loaded. With a version-6 movie loaded the answer
// goes 6, then 8 while newer code runs, then 6 again.
TEST(PlayerVersions, RunningCodeThenLevelZero) {
    CorePlayer player;
    EXPECT_EQ(player.CurrentVersion(), 8);  // no movie
    EXPECT_TRUE(player.IsVersion8OrLater());
    Load(player, EmptyFrames(2, 0x0C00, 6));
    EXPECT_EQ(player.CurrentVersion(), 6);
    EXPECT_FALSE(player.IsVersion8OrLater());
    player.SetCurrentVersion(8);  // code of a version-8 movie runs
    EXPECT_EQ(player.CurrentVersion(), 8);
    EXPECT_TRUE(player.IsVersion8OrLater());
    // Zero means that no code is running, so the answer falls back to the loaded movie instead of
    // becoming version 0.
    player.SetCurrentVersion(0);
    EXPECT_EQ(player.CurrentVersion(), 6);
}

// The limit is exclusive: elapsed time equal to it asks nothing, and one millisecond more asks. In
// the first case scripts start at 5000, so 20000 is still quiet and 20001 asks. A refusal restarts
// the measurement there, so 35001 is quiet and 35002 asks again.
TEST(ScriptTimeLimit, AsksAfterTheLimitAndAgainAfterAnotherFullLimit) {
    struct Case {
        const char* name;
        uint64_t startMs;  // clock at the start of the scripts
        int32_t adminLimit;
        int32_t limit;
    } cases[] = {
        {"movie default", 5000, 0, 15000},
        {"administrator's limit", 5000, 3000, 3000},
        // The 31-bit clock wraps while the script runs.
        {"clock wraps", 0x7fffffffull - 100, 0, 15000},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        clock.ms = c.startMs;
        PlatformContext context;
        // A zero here sets no administrator's limit, which leaves the 15000 ms default in force.
        context.admin.scriptStuckTimeout = c.adminLimit;
        RecordingPlayer player(&context);
        // The start is stamped through PlayerMilliseconds, the wrapped 31-bit clock, and so must
        // follow the setting of the clock. In the wrapping case it is 2147483547, and 15000 ms
        // later the clock reads 14899, yet the elapsed time must still come out as 15000.
        player.scriptStartTime = PlayerMilliseconds();
        clock.ms += static_cast<uint64_t>(c.limit);
        player.CheckScriptTimeout();
        EXPECT_EQ(player.abortQuestions, 0) << c.name;
        clock.ms += 1;
        player.CheckScriptTimeout();
        EXPECT_EQ(player.abortQuestions, 1) << c.name;
        EXPECT_FALSE(player.scriptAbort) << c.name;
        // Answered no: the next question comes a full limit later.
        clock.ms += static_cast<uint64_t>(c.limit);
        player.CheckScriptTimeout();
        EXPECT_EQ(player.abortQuestions, 1) << c.name;
        clock.ms += 1;
        // Set before the call because the question is answered inside it, and the answer decides
        // scriptAbort at once.
        player.abortAnswer = true;
        player.CheckScriptTimeout();
        EXPECT_EQ(player.abortQuestions, 2) << c.name;
        EXPECT_TRUE(player.scriptAbort) << c.name;
        // Aborting scripts are not asked about again.
        clock.ms += 100000;
        player.CheckScriptTimeout();
        EXPECT_EQ(player.abortQuestions, 2) << c.name;
    }
}

TEST(PlayerClock, DifferencesAreWrapSafe) {
    // The first argument is the later time. 0x7ffffffb lies 5 ms before the wrap at 2^31 and 5
    // lies 5 ms after it, giving 10; swapping them gives -10 rather than a huge number.
    EXPECT_EQ(MillisecondsBetween(5, 0x7ffffffb), 10);
    EXPECT_EQ(MillisecondsBetween(0x7ffffffb, 5), -10);
    EXPECT_EQ(MillisecondsBetween(1000, 400), 600);
    ManualClock clock;
    clock.ms = 0x80000005ull;  // the millisecond clock keeps 31 bits
    EXPECT_EQ(PlayerMilliseconds(), 5);
}

// Frame 0 runs during loading and the first tick enters frame 1, 39 ms before the clock's largest
// value. At 12 frames a second the period is 83.3 ms, and the next frame is let through at 83 ms,
// not 82. By then the clock has wrapped to a small number, so comparing raw times would stall the
// movie or rush it.
TEST(FrameRoutine, KeepsTimeAcrossTheClockWrap) {
    ManualClock clock;
    clock.ms = 0x7fffffffull - 40;
    RecordingPlayer player;
    Load(player, EmptyFrames(10));
    Tick(clock, player, 1);
    ASSERT_EQ(player.rootLevel->currentFrame, 1);
    Tick(clock, player, 82);  // 82 ms later, across the wrap: not yet
    EXPECT_EQ(player.rootLevel->currentFrame, 1);
    Tick(clock, player, 1);
    EXPECT_EQ(player.rootLevel->currentFrame, 2);
}

// Reads "name: value" numbers back from the statistics text.
int ValueAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    // A missing label gives -1, so it cannot pass for a figure that is really 0.
    if (at == std::string::npos) return -1;
    // atoi stops at the first character that is not a digit, so the unit after the number does no
    // harm.
    return std::atoi(text.c_str() + at + label.size());
}

// The nodes form a chain through next, so one pointer to the head is enough for marking to reach
// them all. The payload only gives each node some size to be counted.
struct Node : CollectedObject {
    Node* next = nullptr;
    char payload[40] = {};
};

// A new collector has scanned nothing and spent no time marking, so the divisors of both the
// average size and the mark rate are zero.
TEST(CollectorStatistics, NoCollectionGivesZerosNotADivisionByZero) {
    GarbageCollector collector(ProcessPageHeap());
    char text[512];
    ASSERT_GT(CorePlayer::FormatGcStats(&collector, text, sizeof text), 0);
    EXPECT_STREQ(text,
                 "GC Pause (mark): 0 millis\nMark rate: 0 mb/s\nAverage item size: 0 bytes\nItems marked: 0\n"
                 "Marking increments: 0\nSweeps: 0\n");
}

TEST(CollectorStatistics, FiguresComeFromTheCollectorsCounts) {
    ManualClock clock;
    GarbageCollector collector(ProcessPageHeap());
    // With the stack left out of the scan, the nodes are found through the registered root and not
    // through pointers that happen to lie in this function's frame.
    collector.SetScanStack(false);
    Node* head = nullptr;
    for (int i = 0; i < 200; ++i) {
        auto* n = new (&collector) Node;
        ASSERT_NE(n, nullptr);
        n->next = head;
        head = n;
    }
    // The root covers the variable head itself, not the node it points to: the collector reads the
    // pointer from there and follows the chain of 200 nodes.
    CollectorRoot root(&collector, &head, sizeof head);
    collector.Collect();
    char text[512];
    CorePlayer::FormatGcStats(&collector, text, sizeof text);
    const GarbageCollector::Statistics& s = collector.Stats();
    // Guards the division by rangesScanned below, and makes sure that the comparisons are not
    // between two zeros.
    ASSERT_GT(s.rangesScanned, 0u);
    ASSERT_GT(s.sweeps, 0u);
    EXPECT_EQ(ValueAfter(text, "Items marked: "), static_cast<int>(s.rangesScanned));
    EXPECT_EQ(ValueAfter(text, "Average item size: "), static_cast<int>(s.bytesScanned / s.rangesScanned));
    EXPECT_EQ(ValueAfter(text, "Sweeps: "), static_cast<int>(s.sweeps));
    EXPECT_EQ(ValueAfter(text, "Marking increments: "), static_cast<int>(s.markingSteps));
    // The clock stood still: no marking time, so the rate is 0 rather than a division by zero.
    EXPECT_EQ(ValueAfter(text, "Mark rate: "), 0);
}

// The player writes gcstats.txt into the current directory, so the test moves into a fresh
// temporary one. There the file's absence after the first player and its presence after the second
// depend on dumpGcStats alone.
TEST(CollectorStatistics, DestructorWritesTheFileWhenTheAdministratorAsks) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char directory[] = "/tmp/tvx-gcstats-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(directory), 0);
    {
        PlatformContext context;
        // The statistics are written by the destructor, so each player sits in its own block and
        // is gone before the file is looked for.
        CorePlayer quiet(&context);
    }
    EXPECT_EQ(std::fopen("gcstats.txt", "rb"), nullptr);
    {
        PlatformContext context;
        context.admin.dumpGcStats = 1;
        CorePlayer player(&context);
    }
    std::FILE* file = std::fopen("gcstats.txt", "rb");
    ASSERT_NE(file, nullptr);
    // The zeroed buffer together with a read of at most 511 bytes keeps the text terminated for
    // the string functions below.
    char text[512] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // rmdir removes only an empty directory, so the file goes first. The working directory belongs
    // to the whole process and is restored before the directory disappears, or later tests would
    // run in a place that no longer exists.
    std::remove("gcstats.txt");
    ASSERT_EQ(chdir(previous), 0);
    rmdir(directory);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(std::string(text).rfind("GC Pause (", 0), 0u);
    EXPECT_NE(std::string(text).find("\nSweeps: "), std::string::npos);
}

// Parse works line by line: a line it cannot use is skipped without ending the parse, so the
// settings after it still count and the skipped ones keep their default of 0. Spaces around names,
// a carriage return and a trailing comment do not disturb the value.
TEST(AdminSettings, ReadsKnownNamesWithoutCase) {
    AdminSettings admin;
    const char text[] =
        "# administrator settings\n"
        "ScriptStuckTimeout = 20000\n"
        "dumpgcstats=1\r\n"
        "  LocalFileReadDisable=1 # no local reads\n"
        "AVHardwareDisable = yes\n"   // not a number: skipped
        "Unknown = 5\n"
        "LegacyDomainMatching 1\n"    // no '=': skipped
        "WindowlessDisable = 99999999999\n";
    // The length leaves out the literal's closing zero, so the parser gets just the characters of
    // the file.
    admin.Parse(text, sizeof text - 1);
    EXPECT_EQ(admin.scriptStuckTimeout, 20000);
    EXPECT_EQ(admin.dumpGcStats, 1);
    EXPECT_EQ(admin.localFileReadDisable, 1);
    EXPECT_EQ(admin.avHardwareDisable, 0);
    EXPECT_EQ(admin.legacyDomainMatching, 0);
    // 99999999999 does not fit in 32 bits; it is held at the largest signed value instead of
    // wrapping to an arbitrary one.
    EXPECT_EQ(admin.windowlessDisable, 0x7fffffff);
    EXPECT_FALSE(admin.LoadFromFile("/nonexistent/settings.cfg"));
}

// FreeLater accepts null and queues blocks until FlushDeferredFrees. The queue can be used again
// after a flush, and whatever is in it when the player goes is released by the destructor.
TEST(DeferredFrees, BlocksWaitForTheFlush) {
    CorePlayer player;
    player.FreeLater(nullptr);
    for (int i = 0; i < 10; ++i) player.FreeLater(AllocateMemory(100));
    player.FlushDeferredFrees();
    player.FreeLater(AllocateMemory(50));  // freed by the player's destructor
}

// A native function is registered as a plain function pointer and cannot capture a counter, hence
// the global. It needs no lock: the handlers run inside DeliverSoundCompletions, which the test
// calls on its main thread only.
int gSoundCompleteCalls = 0;
void CountSoundComplete(NativeCall*) { ++gSoundCompleteCalls; }

TEST(SoundCompletions, QueuedOnTheMixerThreadDeliveredOnTheUiThread) {
    // The mixer finishes sounds on its own thread while the user-interface thread delivers: every
    // completion arrives exactly once, and the list is empty after each delivery.
    ManualClock clock;
    PlatformContext context;
    NullWaveOut out;
    // Declared before the player, so it is destroyed after it and the context's mixer pointer
    // stays good for the player's whole life.
    SoundMixer mixer(&context, &out);
    context.soundMixer = &mixer;
    RecordingPlayer player(&context);
    MemorySound silence = MemorySound::Constant8(0x0C, 0x80, 1000);
    constexpr int kSounds = 32;
    SoundInstance* sounds[kSounds];
    // The Sound objects stay reachable, as a movie's variables would keep them.
    ScriptObject* soundObjects[kSounds] = {};
    // Registers the whole array before it is filled. The entries start as null, so a collection
    // during the loop sees either null or a finished object.
    CollectorRoot keep(player.GetCollector(), soundObjects, sizeof soundObjects);
    for (int i = 0; i < kSounds; ++i) {
        ScriptObject* sound = player.CreateScriptObject(0);
        soundObjects[i] = sound;
        player.DefineNativeFunction(sound, "onSoundComplete", CountSoundComplete, 0);
        sounds[i] = NewSound(&player, &silence.description);
        // Ties the instance to the script object whose onSoundComplete is to be called when it
        // finishes.
        sounds[i]->soundObject = ClipRef::Create(sound);
        ASSERT_EQ(mixer.AddSound(sounds[i], 8), 1);
    }
    gSoundCompleteCalls = 0;
    std::thread mixing([&] {
        for (int i = 0; i < kSounds; ++i) {
            FinishSound(context, sounds[i]);
            // Removing after every third sound makes completions arrive singly and in groups while
            // the other thread delivers. The last such call is at i = 30, so sound 31 is left to
            // the call after the loop.
            if (i % 3 == 0) mixer.RemoveStopped();
        }
        mixer.RemoveStopped();
    });
    for (int i = 0; i < 200; ++i) player.DeliverSoundCompletions();
    mixing.join();
    // The 200 deliveries may all be over before the mixing thread ends. This one, made after the
    // join, collects whatever was queued since.
    player.DeliverSoundCompletions();
    EXPECT_EQ(player.PendingSoundCompletions(), 0);
    // The player's own count and the handler's count are compared separately: a completion lost
    // before delivery would show in both, one delivered without reaching the script only in the
    // second.
    EXPECT_EQ(player.soundCompletionsDelivered, static_cast<uint32_t>(kSounds));
    EXPECT_EQ(gSoundCompleteCalls, kSounds);
    EXPECT_EQ(mixer.Count(), 0);

    // Five finished within one frame wait together for the next delivery.
    for (int i = 0; i < 5; ++i) {
        // The same instances can be added again because the test still holds its references, which
        // it gives up only in the last loop.
        ASSERT_EQ(mixer.AddSound(sounds[i], 8), 1);
        FinishSound(context, sounds[i]);
    }
    mixer.RemoveStopped();
    EXPECT_EQ(player.PendingSoundCompletions(), 5);
    player.DeliverSoundCompletions();
    EXPECT_EQ(player.PendingSoundCompletions(), 0);
    EXPECT_EQ(gSoundCompleteCalls, kSounds + 5);
    for (SoundInstance* s : sounds) s->Release();
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

// Records the cursor kinds and view invalidations the core hands to the window.
class CursorPlayer : public RecordingPlayer {
public:
    // Logs the request and then passes it on, so the window player still accepts or refuses the
    // kind. The two overrides below only log and leave the base class's work undone.
    bool SetCursorKind(int32_t kind) override {
        log.push_back("cursor " + std::to_string(kind));
        return RecordingPlayer::SetCursorKind(kind);
    }
    void InvalidateWindowRects() override { log.push_back("invalidate"); }
    void EndMouseCapture() override { log.push_back("end capture"); }
};

TEST(WindowFocus, GainingRollsOutATrackedButtonAndLosingLeavesTheMouseOver) {
    ManualClock clock;
    CursorPlayer player;
    Load(player, EmptyFrames(5));
    player.log.clear();  // the view update of the movie's start
    DisplayObject* button = player.display->NewInstance();
    ASSERT_NE(button, nullptr);
    // The tracked state is set by hand rather than by moving a mouse, so the log holds only what
    // the change of focus causes.
    player.display->trackedButton = button;
    player.display->trackedState = 2;  // over
    player.focusRect = Rect{0, 400, 0, 200};
    player.buttonDown = true;
    player.SetWindowFocus(true);
    // The order matters: the button is rolled out and redrawn first, and the cursor is then chosen
    // with nothing tracked, which gives the arrow, 1, and not the hand, 2.
    EXPECT_EQ(player.log, (std::vector<std::string>{"display", "cursor 1"}));
    EXPECT_EQ(player.display->trackedButton, nullptr);
    EXPECT_TRUE(player.focusRect.IsEmpty());
    EXPECT_FALSE(player.buttonDown);
    EXPECT_EQ(player.mouseButtons, -1);
    // Nothing tracked: no redraw, only the cursor.
    player.log.clear();
    player.SetWindowFocus(true);
    EXPECT_EQ(player.log, (std::vector<std::string>{"cursor 1"}));
    player.log.clear();
    // Hiding the cursor makes the kind 0, which tells this request apart from the 1 sent on
    // gaining focus.
    player.cursorHidden = true;
    player.SetWindowFocus(false);
    EXPECT_EQ(player.log, (std::vector<std::string>{"cursor 0"}));
    EXPECT_EQ(player.mouseButtons, 0);
    DisplayRoot::DeleteInstance(button);
}

// The cases fix which state wins. A text cursor state of 1 shows the hand even when the cursor is
// hidden, and a state of 2 beats a tracked button. Next, hiding gives 0 unless the settings panel
// is open; then a tracked button gives 2, ahead of a zoomed view's 3; with none of these the kind
// is 1.
TEST(WindowFocus, CursorKindFollowsTheState) {
    struct Case {
        const char* name;
        bool hidden;
        bool settingsPanel;
        bool trackedButton;
        bool zoomed;
        int32_t textCursor;
        int32_t kind;
    } cases[] = {
        {"plain", false, false, false, false, 0, 1},
        {"zoomed view", false, false, false, true, 0, 3},
        {"over a button", false, false, true, true, 0, 2},
        {"hidden", true, false, true, false, 0, 0},
        {"hidden but the settings panel asks", true, true, false, false, 0, 1},
        {"hidden over a link", true, false, false, false, 1, 2},
        {"over selectable text", false, false, true, false, 2, 4},
    };
    for (const Case& c : cases) {
        CorePlayer player;
        DisplayObject* button = c.trackedButton ? player.display->NewInstance() : nullptr;
        player.display->trackedButton = button;
        player.cursorHidden = c.hidden;
        player.settingsPanelOpen = c.settingsPanel;
        if (c.zoomed) player.zoomRect = Rect{0, 100, 0, 100};
        player.textCursorState = c.textCursor;
        EXPECT_EQ(player.UpdateCursor(), c.kind) << c.name;
        EXPECT_EQ(player.cursorKind, c.kind) << c.name;
        // The display root must drop its pointer before the instance is deleted, or it would be
        // left pointing at freed memory when the player is destroyed.
        player.display->trackedButton = nullptr;
        if (button) DisplayRoot::DeleteInstance(button);
    }
}

TEST(WindowFocus, ATrackedClipCanTurnTheHandOffThroughItsPrototype) {
    ManualClock clock;
    CorePlayer player;
    Load(player, EmptyFrames(3));
    DisplayObject* clip = player.rootLevel->owner;
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->timeline, player.rootLevel);
    // The clip's timeline is the root level, so this is the script object in which useHandCursor
    // is looked up for the tracked clip.
    ScriptObject* object = player.rootLevel->EnsureRootObject();
    ASSERT_NE(object, nullptr);
    player.display->trackedButton = clip;
    EXPECT_EQ(player.UpdateCursor(), 2) << "no useHandCursor: the hand";
    ScriptObject* proto = player.CreateScriptObject(0);
    ScriptValue no;
    no.SetBool(0);
    proto->SetMemberByName("useHandCursor", no, 0);
    // The false value sits on the prototype alone, so the arrow seen next shows that the lookup
    // follows the prototype chain.
    ASSERT_TRUE(object->SetProto(ScriptValue::Pointer(proto, ScriptValue::kTagObject), 0));
    EXPECT_EQ(player.UpdateCursor(), 1);
    ScriptValue yes;
    yes.SetBool(1);
    object->SetMemberByName("useHandCursor", yes, 0);
    EXPECT_EQ(player.UpdateCursor(), 2) << "the object's own member comes first";
    // The clip belongs to the loaded movie, so the test only stops tracking it and does not delete
    // it.
    player.display->trackedButton = nullptr;
}

// Each firing flips caretShown, but only while playback has its timers and a field has focus. The
// test takes away one condition at a time, and the flag must then stay as it was.
TEST(WindowFocus, CaretBlinksOnTheCaretTimerOnlyWithAFocusedField) {
    ManualClock clock;
    RecordingPlayer player;
    player.CaretTimerFired();  // no timers yet
    Load(player, EmptyFrames(5));
    player.CaretTimerFired();  // no focused field
    EXPECT_FALSE(player.caretShown);
    DisplayObject* field = player.display->NewInstance();
    ASSERT_NE(field, nullptr);
    player.focusedTextField = field;
    // The flag is cleared first so that finding it set afterwards proves that the blink marked the
    // field for redrawing.
    field->flags &= ~static_cast<uint32_t>(DisplayObject::kChanged);
    player.CaretTimerFired();
    EXPECT_TRUE(player.caretShown);
    EXPECT_TRUE(field->flags & DisplayObject::kChanged) << "the field is drawn again";
    player.CaretTimerFired();
    EXPECT_FALSE(player.caretShown);
    // The field keeps its focus here, so only the stopped timer can explain why the caret does not
    // come back.
    player.StopPlayback();
    player.CaretTimerFired();
    EXPECT_FALSE(player.caretShown) << "the caret timer stopped with playback";
    player.focusedTextField = nullptr;
    DisplayRoot::DeleteInstance(field);
}

// The scale mode holds an alignment part, 0x10 here, beside the scaling kind, and both commands
// change only the kind. Thus 0x11 becomes 0x10 with noScale, and ShowAll then brings it to 0x10,
// whose kind is 0.
TEST(ViewCommands, ActualSizeAndShowAll) {
    CursorPlayer player;
    player.viewWidth = 300;
    player.viewHeight = 200;
    player.scaleMode = 0x10 | 1;  // left-aligned noBorder
    player.ViewAtActualSize();
    EXPECT_EQ(player.scaleMode, 0x10u | CorePlayer::kScaleNoScale);
    EXPECT_TRUE(player.zoomRect.IsEmpty());
    player.ShowAll();
    EXPECT_EQ(player.scaleMode, 0x10u) << "noScale falls back to showAll";
    // A host that keeps its scale mode at actual size zooms to the window's size in twips instead.
    player.scaleMode = CorePlayer::kScaleKeepAtActualSize | 2;
    player.ViewAtActualSize();
    EXPECT_EQ(player.scaleMode, CorePlayer::kScaleKeepAtActualSize | 2);
    EXPECT_EQ(player.zoomRect.xmin, 0);
    // A pixel is 20 twips, so the 300 by 200 window gives a zoom of 6000 by 4000.
    EXPECT_EQ(player.zoomRect.xmax, 6000);
    EXPECT_EQ(player.zoomRect.ymin, 0);
    EXPECT_EQ(player.zoomRect.ymax, 4000);
    player.ShowAll();
    EXPECT_EQ(player.scaleMode, CorePlayer::kScaleKeepAtActualSize | 2) << "only noScale changes";
    EXPECT_TRUE(player.zoomRect.IsEmpty());
    // Without a window there is nothing to size the zoom by.
    player.closed = true;
    player.ViewAtActualSize();
    EXPECT_TRUE(player.zoomRect.IsEmpty());
    // The five are three calls of ViewAtActualSize and two of ShowAll; the one made after closing
    // counts too, though it leaves the zoom empty.
    EXPECT_EQ(std::count(player.log.begin(), player.log.end(), "invalidate"), 5) << "each command redraws";
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

TEST(ExternalInterface, OneRecordMadeOnFirstUseAndKeptByThePlayer) {
    CorePlayer player;
    CorePlayer::ExternalCallbacks* record = player.GetExternalCallbacks();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->player, &player);
    EXPECT_EQ(record->flags, 0);
    EXPECT_EQ(record->callbackList, 0u);
    // Serves as a mark: a record made anew would start with flags 0, even if it happened to land
    // at the same address.
    record->flags = 1;
    GarbageCollector* gc = player.GetCollector();
    // The local variable record is itself a pointer on the stack. With stack scanning off it
    // cannot keep the record alive, so survival shows that the player's own reference does.
    gc->SetScanStack(false);
    gc->Collect();
    gc->SetScanStack(true);
    EXPECT_EQ(player.GetExternalCallbacks(), record);
    EXPECT_EQ(record->flags, 1) << "the record survived the collection";
}

}  // namespace
}  // namespace tvx::testing
