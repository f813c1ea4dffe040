// The frame routine under a driven clock: when frames are due, what an early tick does, streaming-sound
// synchronisation, the order of the per-tick work, automatic quality and the quit request.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "PlayerRig.h"
#include "net/FileReferenceManager.h"
#include "player/DisplayRoot.h"
#include "net/LocalConnectionManager.h"
#include "net/PolicyFileList.h"
#include "remote/CameraList.h"
#include "remote/MicrophoneList.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "remote/NetStream.h"
#include "remote/SettingsStore.h"
#include "remote/SharedObjectList.h"
#include "core/GarbageCollector.h"
#include "script/ClipRef.h"
#include "script/IntervalTimerManager.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "sound/SoundControl.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"
#include "support/SoundRigs.h"

namespace tvx::testing {
namespace {

// Loads three empty frames at each rate and reads back the timer values derived from that rate.
// The period is truncated to whole milliseconds first and the tick is taken from the truncated
// value, so 24 fps gives 41 and then 4.
TEST(FrameTimer, TickIsATenthOfTheFramePeriodAndAtLeastOneMillisecond) {
    struct Case {
        // Frame rate in 8.8 fixed point: the high byte holds whole frames per second and the low
        // byte 256ths. 0x0C00 is 12.0 and 0x0080 is 128 / 256 = 0.5.
        uint16_t rate88;
        int32_t period;
        // A tenth of the period with the remainder dropped, but at least 1: 83 / 10 = 8, while 5 /
        // 10 = 0 is raised to 1.
        int32_t tick;
    } cases[] = {
        {0x0C00, 83, 8},    // 12 fps: 65536000 / (12 << 16)
        {0x1800, 41, 4},    // 24 fps
        {0x0080, 2000, 200},  // half a frame per second
        {0xC800, 5, 1},     // 200 fps: a tenth of 5 ms would be 0
        {0x0000, 1, 1},     // a rate of 0 counts as a 1 ms period
    };
    for (const Case& c : cases) {
        ManualClock clock;
        RecordingPlayer player;
        // Without a movie there is no rate to derive a period from, so the start is refused. Load
        // below starts the movie, and the timer with it.
        EXPECT_FALSE(player.StartFrameTimer()) << "no movie has started";
        Load(player, EmptyFrames(3, c.rate88));
        EXPECT_EQ(player.FramePeriod(), c.period) << c.rate88;
        EXPECT_TRUE(player.frameTimerRunning);
        EXPECT_EQ(player.FrameTickMs(), c.tick) << c.rate88;
        // The caret blink does not depend on the frame rate: the same 400 is expected for all five
        // rates.
        EXPECT_EQ(player.CaretBlinkMs(), 400);
    }
}

TEST(FrameTimer, CorePlayerWithoutPlatformAdvancesOnlyWhenAsked) {
    // The core's StartTimers answers no: playback never runs, but RunFrame(false) advances a frame.
    ManualClock clock;
    CorePlayer player;
    Load(player, EmptyFrames(5));
    EXPECT_TRUE(player.movieStarted);
    EXPECT_FALSE(player.frameTimerRunning);
    EXPECT_EQ(player.rootLevel->currentFrame, 0);
    // The clock is never moved here, so both frames come from the calls themselves, one frame per
    // call.
    player.RunFrame(false);
    player.RunFrame(false);
    EXPECT_EQ(player.rootLevel->currentFrame, 2);
}

// A movie of `frames` frames (stage 550 x 400) whose frame 0 carries a script.
std::vector<uint8_t> ScriptOnFrameZero(uint8_t version, int frames) {
    builder::MovieBuilder movie;
    movie.SetVersion(version).SetStageSize(550, 400).SetFrameCount(static_cast<uint16_t>(frames));
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    // The script pushes 1 and pops it again, so its only visible effect is that it runs. The tag
    // stands before the first ShowFrame and therefore belongs to frame 0.
    movie.AddTag(kTagActions, builder::ActionAssembler().Push({builder::PushItem::Int(1)}).Op("pop").Build());
    for (int i = 0; i < frames; ++i) movie.ShowFrame();
    return movie.Build();
}

// The hooks that write here are lambdas without captures, so they reach a test's local log through
// this pointer. A test must point it at its own vector before loading a movie, and sets it back to
// null when done.
std::vector<std::string>* gStartLog = nullptr;

// Loads a movie with a script on frame 0 and never ticks it, so whatever the log holds happened
// inside Load. One version below 6 and one above are tried, and both must give the same log.
TEST(MovieStart, FrameZerosScriptRunsWhenLoadingFinishes) {
    // Below version 6 a tick runs the queued scripts only after the frame's tags: a script of frame 0
    // left queued would first run on frame 1.
    for (uint8_t version : {5, 8}) {
        SCOPED_TRACE(version);
        ManualClock clock;
        RecordingPlayer player;
        std::vector<std::string> log;
        gStartLog = &log;
        player.stepProbe = [](CorePlayer*, const char* step) { gStartLog->push_back(step); };
        player.endOfScriptHook = [](CorePlayer* p, int32_t) {
            gStartLog->push_back("scripts on frame " + std::to_string(p->rootLevel->currentFrame));
        };
        Load(player, ScriptOnFrameZero(version, 3));
        EXPECT_TRUE(player.movieStarted);
        EXPECT_TRUE(player.frameTimerRunning);
        // An empty queue shows that the script was taken off it and not merely left for the first
        // tick.
        EXPECT_EQ(player.display->mainActions.Count(), 0);
        // The view is updated before the script runs, and the script runs exactly once, while
        // frame 0 is still current.
        EXPECT_EQ(log, (std::vector<std::string>{"view", "scripts on frame 0"}));
        gStartLog = nullptr;
    }
}

// Quality starts at LOW in each case. Only a single-frame movie with automatic quality is raised
// to HIGH at the start; two frames, or automatic quality switched off, leave it at LOW.
TEST(MovieStart, QualityCursorAndViewAtTheStart) {
    struct Case {
        int frames;
        bool autoQuality;
        int32_t quality;  // after the start, from LOW
    } cases[] = {{1, true, CorePlayer::kQualityHigh}, {2, true, CorePlayer::kQualityLow}, {1, false, CorePlayer::kQualityLow}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + (c.autoQuality ? " frames, automatic" : " frames"));
        ManualClock clock;
        RecordingPlayer player;
        // Quality and pointer are set before Load because the movie start inside Load is what
        // reads them.
        player.autoQuality = c.autoQuality;
        player.quality = CorePlayer::kQualityLow;
        // The pointer lies right of the 550-pixel client area: it is clamped into it.
        player.pointerX = 900;
        player.pointerY = 30;
        Load(player, ScriptOnFrameZero(8, c.frames));
        EXPECT_EQ(player.quality, c.quality);
        // The last pixel column of a 550-pixel area is 549, so 900 becomes 549. The y of 30
        // already lies within the 400-pixel height and is kept.
        EXPECT_EQ(player.mouseX, 549);
        EXPECT_EQ(player.mouseY, 30);
    }
    // Without a view there is nothing to update.
    ManualClock clock;
    CorePlayer player;
    std::vector<std::string> log;
    gStartLog = &log;
    player.stepProbe = [](CorePlayer*, const char* step) { gStartLog->push_back(step); };
    Load(player, ScriptOnFrameZero(8, 2));
    EXPECT_TRUE(player.movieStarted);
    // Only stepProbe is installed here, not the script hook, so the frame 0 script leaves no
    // entry. An empty log means that no view step was reported.
    EXPECT_EQ(log, std::vector<std::string>{});
    gStartLog = nullptr;
}

// Collects the clock times at which the current frame changes and compares the whole list, so an
// early, late or skipped frame would show.
TEST(FrameRoutine, AdvancesOneFramePerPeriodOnTheClock) {
    ManualClock clock;
    RecordingPlayer player;
    // One second holds 13 advances, so 40 frames are enough for the movie not to reach its end,
    // where the check for frame + 1 would no longer fit.
    Load(player, EmptyFrames(40));
    uint64_t start = clock.ms;
    // Tick every millisecond for one second: the first tick is due at once, then every 83 ms.
    std::vector<uint64_t> advancedAt;
    int32_t frame = player.rootLevel->currentFrame;
    for (int i = 0; i < 1000; ++i) {
        Tick(clock, player, 1);
        if (player.rootLevel->currentFrame != frame) {
            EXPECT_EQ(player.rootLevel->currentFrame, frame + 1) << "at " << clock.ms - start;
            frame = player.rootLevel->currentFrame;
            advancedAt.push_back(clock.ms - start);
        }
    }
    std::vector<uint64_t> expected;
    // The list is 1, 84, 167 and so on up to 1 + 12 x 83 = 997, which makes 13 entries. The
    // spacing is the truncated period of 83, not 83.33.
    for (uint64_t t = 1; t <= 1000; t += 83) expected.push_back(t);
    EXPECT_EQ(advancedAt, expected);
}

// Fires the timer three times before any message is handled. The first ProcessMessages call finds
// work and the second finds none, so the three firings left a single pending tick.
TEST(FrameRoutine, PendingTicksDoNotQueueUp) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, EmptyFrames(10));
    // A second is about twelve periods of 83 ms, so several frames have been missed by the time
    // the tick is handled.
    clock.ms += 1000;
    player.OnFrameTimer();
    player.OnFrameTimer();
    player.OnFrameTimer();
    EXPECT_TRUE(player.ProcessMessages());
    EXPECT_FALSE(player.ProcessMessages());
    // Missed frames are not made up: one frame for the whole second.
    EXPECT_EQ(player.rootLevel->currentFrame, 1);
}

// What a recording timer callback needs to write its entry. It reaches the callback as a bare
// pointer, so it must stay alive for as long as the player may still fire the timer.
struct TimerLog {
    std::vector<std::string>* log;
    const char* name;
    CorePlayer* player;
    // Time the callback takes, when set.
    ManualClock* clock = nullptr;
};

// A repeating script timer whose function is a native one calling fn(data).
struct NativeTimerSlot {
    void (*fn)(void*);
    void* data;
};
// The slots are shared by the tests in this program and never removed, so an index given to a
// script function stays valid although the vector may move its elements when it grows.
std::vector<NativeTimerSlot>& TimerSlots() {
    static std::vector<NativeTimerSlot> slots;
    return slots;
}
// Bridge from script to C++: the index stored with the native function when AddTimer defined it
// arrives as methodIndex and selects the slot to call.
void CallTimerSlot(NativeCall* call) {
    // The slot is copied, not referenced: a callback that added another timer could make the
    // vector reallocate and leave a reference dangling.
    NativeTimerSlot slot = TimerSlots()[static_cast<size_t>(call->methodIndex)];
    slot.fn(slot.data);
}
// Wraps a C++ callback in a native script function and starts an interval timer on it. The data
// pointer is kept as it is, so the caller must keep its target alive.
void AddTimer(CorePlayer& player, int32_t interval, void (*fn)(void*), void* data) {
    // The slot goes in first, so that size() - 1 below is its index.
    TimerSlots().push_back({fn, data});
    ScriptObject* holder = player.CreateScriptObject(0);
    ScriptObject* f = player.DefineNativeFunction(holder, "timer", CallTimerSlot, static_cast<uint32_t>(TimerSlots().size() - 1));
    double id = 0;
    // A failed ASSERT returns from this helper only; the calling test goes on after it.
    ASSERT_TRUE(player.intervalTimers->CreateTimer(f, nullptr, interval, true, 0, nullptr, &id, nullptr));
}

// Reads the current frame at the moment of the call, which lets a test see whether the timer ran
// before or after the frame advanced.
void RecordTimer(void* data) {
    auto* t = static_cast<TimerLog*>(data);
    t->log->push_back(std::string(t->name) + " at frame " + std::to_string(t->player->rootLevel->currentFrame));
    // With a clock set, the call itself takes 1 ms. A timer with interval 0 has then fallen due
    // again by the next pass within the same tick.
    if (t->clock) t->clock->ms += 1;
}

// Follows two timers through one early and one due tick. Both are created at the same clock time,
// so after 40 ms only the 20 ms interval has run out, and after 40 + 43 = 83 ms both have.
TEST(FrameRoutine, EarlyTickRunsOnlyFastTimers) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, EmptyFrames(10));
    Tick(clock, player, 1);  // frame 1; the next is due 83 ms later
    ASSERT_EQ(player.rootLevel->currentFrame, 1);
    TimerLog fast{&player.log, "fast", &player}, slow{&player.log, "slow", &player};
    AddTimer(player, 20, RecordTimer, &fast);
    AddTimer(player, 83, RecordTimer, &slow);
    player.log.clear();
    Tick(clock, player, 40);  // 40 ms early: only the fast timer, and no display update
    EXPECT_EQ(player.log, (std::vector<std::string>{"fast at frame 1"}));
    player.log.clear();
    Tick(clock, player, 43);  // now due: a frame, then every due timer, then the display
    // Both entries name frame 2, so the timers ran after the frame advanced. The fast timer fires
    // once although 43 ms holds two of its intervals: missed calls are not made up.
    EXPECT_EQ(player.log, (std::vector<std::string>{"fast at frame 2", "slow at frame 2", "display"}));
}

// Every neighbour the tick services, recording its calls in the player's log.
TEST(FrameRoutine, EarlyTickRunsQueuedActionsFromVersion6Only) {
    // The actions are queued by address, so the buffer stands outside the loop and outlives the
    // players that are given it.
    std::vector<uint8_t> code = builder::ActionAssembler().Push({builder::PushItem::Int(7)}).Build();
    for (uint8_t version : {5, 6, 8}) {
        ManualClock clock;
        RecordingPlayer player;
        Load(player, EmptyFrames(10, 0x0C00, version));
        // Uses up the frame that is due at once, so that the next 83 ms count as early.
        Tick(clock, player, 1);
        ASSERT_TRUE(player.QueueClipActions(code.data(), static_cast<int32_t>(code.size()), player.rootLevel));
        ASSERT_EQ(player.display->mainActions.Count(), 1);
        Tick(clock, player, 10);  // no frame is due
        EXPECT_EQ(player.rootLevel->currentFrame, 1);
        // From version 6 the early tick empties the queue without advancing the frame; in version
        // 5 the action stays queued.
        EXPECT_EQ(player.display->mainActions.Count(), version >= 6 ? 0 : 1) << "version " << int(version);
        // The next due frame runs them in every version.
        Tick(clock, player, 80);
        // The two ticks add up to 10 + 80 = 90 ms since frame 1, past the 83 ms period, so this
        // one was due.
        EXPECT_EQ(player.display->mainActions.Count(), 0) << "version " << int(version);
    }
}

// Like the other service recorders below, this replaces the real work with a log entry and does
// not call the base, so a tick only shows when it reached the service. The log is borrowed and
// must outlive the recorder.
class RecordingMailbox : public LocalConnectionManager {
public:
    explicit RecordingMailbox(std::vector<std::string>* log) : log_(log) {}
    void DeliverPending() override { log_->push_back("local connections"); }

private:
    std::vector<std::string>* log_;
};

class RecordingTransfers : public FileReferenceManager {
public:
    explicit RecordingTransfers(std::vector<std::string>* log) : log_(log) {}
    void Service() override { log_->push_back("file transfers"); }

private:
    std::vector<std::string>* log_;
};

class RecordingCameras : public CameraList {
public:
    explicit RecordingCameras(std::vector<std::string>* log) : log_(log) {}
    // The result tells the tick whether a new video picture has to be shown. It is a plain switch
    // here and stays set until the test changes it.
    bool ServiceAll() override {
        log_->push_back("cameras");
        return videoChanged;
    }
    void Clear() override { log_->push_back("cameras cleared"); }
    bool videoChanged = false;

private:
    std::vector<std::string>* log_;
};

class RecordingMicrophones : public MicrophoneList {
public:
    explicit RecordingMicrophones(std::vector<std::string>* log) : log_(log) {}
    void ServiceAll() override { log_->push_back("microphones"); }
    void Clear() override { log_->push_back("microphones cleared"); }

private:
    std::vector<std::string>* log_;
};

class RecordingSettings : public SettingsStore {
public:
    RecordingSettings(CorePlayer* player, std::vector<std::string>* log) : SettingsStore(player), log_(log) {}
    void Service() override { log_->push_back("settings answer"); }
    void Reset() override { log_->push_back("settings reset"); }

private:
    std::vector<std::string>* log_;
};

class RecordingSessions : public NetSessionList {
public:
    explicit RecordingSessions(std::vector<std::string>* log) : log_(log) {}
    // The two texts keep the callers apart: a tick drains without waiting, a reset drains and
    // waits.
    void DrainAll(bool wait) override { log_->push_back(wait ? "sessions drained, waiting" : "sessions drained"); }

private:
    std::vector<std::string>* log_;
};

class RecordingSharedObjects : public SharedObjectList {
public:
    RecordingSharedObjects(CorePlayer* player, std::vector<std::string>* log) : SharedObjectList(player), log_(log) {}
    // The flag is logged because it differs by caller: 0 at the end of a tick, 1 during a reset.
    void SaveAll(int32_t flag) override { log_->push_back("shared objects saved " + std::to_string(flag)); }
    void DeleteAll() override { log_->push_back("shared objects deleted"); }

private:
    std::vector<std::string>* log_;
};

class RecordingPolicyFiles : public PolicyFileList {
public:
    explicit RecordingPolicyFiles(std::vector<std::string>* log) : log_(log) {}
    void StartPendingLoads() override { log_->push_back("policy loads"); }

private:
    std::vector<std::string>* log_;
};

// A session whose open state the test sets directly, so a closed peer can be simulated without any
// network traffic.
class OpenSession : public NetSession {
public:
    bool IsOpen() const override { return open; }
    bool open = true;
};

class RecordingCalls : public CallResponder {
public:
    explicit RecordingCalls(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    void SendRequest() override { log_->push_back(name_ + " sends its calls"); }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

// Unlike the other recorders, this one also runs the base implementation after logging. It is
// built with three null arguments and linked into a connection by hand.
class RecordingStream : public NetStream {
public:
    explicit RecordingStream(std::vector<std::string>* log) : NetStream(nullptr, nullptr, nullptr), log_(log) {}
    void ReportPlayStatus() override {
        log_->push_back("play status");
        NetStream::ReportPlayStatus();
    }

private:
    std::vector<std::string>* log_;
};

// Logs each step a tick takes with a connection, prefixed with its name so that two connections
// can be told apart. The two flags decide what the tick is told: streamsWork whether the streams
// did something, connected whether the connection ever came up.
class RecordingConnection : public NetConnection {
public:
    RecordingConnection(std::vector<std::string>* log, std::string name, bool* deleted = nullptr)
        : log_(log), name_(std::move(name)), deleted_(deleted) {
        // The session pointer refers to a member of this same object, so a copied or moved
        // connection would point into the old one.
        session = &ownSession;
    }
    ~RecordingConnection() override {
        // Tells the test that the connection was really deleted and not just unlinked. The flag
        // must outlive the connection.
        if (deleted_) *deleted_ = true;
    }
    void HoldScriptObjects() override { Note("holds"); }
    void HandleResponse() override { Note("responses"); }
    void DrainStreams() override { Note("drains streams"); }
    void Service() override { Note("serviced"); }
    bool PumpStreams() override {
        Note("pumps");
        return streamsWork;
    }
    bool IsConnected() const override { return connected; }
    void ReportConnectResult(bool ok) override { Note(ok ? "connected" : "Connect.Failed"); }
    void ReportClosed() override { Note("Connect.Closed"); }
    void ReleaseHeldValues() override { Note("releases"); }

    OpenSession ownSession;
    bool streamsWork = false;
    bool connected = false;

private:
    void Note(const char* what) { log_->push_back(name_ + " " + what); }
    std::vector<std::string>* log_;
    std::string name_;
    bool* deleted_;
};

// Swaps recorders in for the player's services and puts plain ones back in its destructor. Declare
// it after the player, so that it is destroyed first and the player never closes down with a
// recorder still in place.
struct Neighbours {
    explicit Neighbours(RecordingPlayer& p) : player(p) {
        // The player owns the recorder. The pointer is kept as well because a test needs the
        // derived type to set videoChanged.
        Replace(player.cameras, cameras = new RecordingCameras(&player.log));
        Replace(player.microphones, new RecordingMicrophones(&player.log));
        Replace(player.settingsStore, new RecordingSettings(&player, &player.log));
        Replace(player.netSessions, new RecordingSessions(&player.log));
        Replace(player.sharedObjects, new RecordingSharedObjects(&player, &player.log));
        Replace(player.policyFiles, new RecordingPolicyFiles(&player.log));
        Replace(player.localConnections, new RecordingMailbox(&player.log));
        Replace(player.fileReferences, new RecordingTransfers(&player.log));
        // The cast holds only because the constructor accepts nothing but a RecordingPlayer.
        player.stepProbe = [](CorePlayer* q, const char* step) { static_cast<RecordingPlayer*>(q)->log.push_back(step); };
    }
    // The recorders write to the player's log, which goes before the player's destructor runs.
    ~Neighbours() {
        Replace(player.cameras, new CameraList);
        Replace(player.microphones, new MicrophoneList);
        Replace(player.settingsStore, new SettingsStore(&player));
        Replace(player.netSessions, new NetSessionList);
        Replace(player.sharedObjects, new SharedObjectList(&player));
        Replace(player.policyFiles, new PolicyFileList);
        Replace(player.localConnections, new LocalConnectionManager);
        Replace(player.fileReferences, new FileReferenceManager);
        player.stepProbe = nullptr;
    }
    template <typename T, typename U>
    static void Replace(T*& field, U* replacement) {
        // Deleting a null pointer does nothing, which matters after Reset: it leaves
        // localConnections and fileReferences null, and the destructor above still passes them
        // through here.
        delete field;
        field = replacement;
    }
    RecordingPlayer& player;
    RecordingCameras* cameras;
};

void RecordEndOfScript(CorePlayer* player, int32_t flag) {
    static_cast<RecordingPlayer*>(player)->log.push_back("end of script " + std::to_string(flag));
}

void RecordSoundComplete(NativeCall* call) {
    auto* player = static_cast<RecordingPlayer*>(call->player);
    player->log.push_back("sound complete at frame " + std::to_string(player->rootLevel->currentFrame));
}

// Delivers no samples, so the tests place the sound by hand through PlayedTo.
int NoStreamData(SoundInstance*) { return 0; }

// A player whose level 0 plays a streaming sound through the mixer of its own host.
struct SoundRig {
    explicit SoundRig(uint8_t version, int frames = 40) {
        // The members are already constructed when this body runs, and the player already holds
        // the address of the context. The mixer goes in before Load, so it is there when the movie
        // starts.
        context.soundMixer = &mixer;
        Load(player, EmptyFrames(frames, 0x0C00, version));
        SoundControl* control = SoundControl::Get(player.rootLevel);
        // 44100 Hz mono 16-bit, a movie frame's worth of samples at 12 frames a second.
        control->streamDescription = SoundDescription{0x3E, 3675, nullptr, 0, 0};
        sound = new SoundInstance(&player);
        sound->AddRef();  // the control record's
        // The instance points at the description inside the control record and makes no copy, so a
        // test that changes sampleCount there changes what PlayedTo computes.
        sound->sound = &control->streamDescription;
        sound->streamCallback = NoStreamData;
        sound->streamTimeline = player.rootLevel;
        sound->transformTarget = player.rootLevel;
        control->streamingInstance = sound;
        EXPECT_EQ(mixer.AddSound(sound, version), 1);
        // Puts the sound level with the movie, so that neither leads or lags until a test moves
        // it.
        PlayedTo(player.rootLevel->currentFrame, 0);
        // Enters level 0 in the player's list of timelines that have a streaming sound.
        player.streamingTimelines.Append(reinterpret_cast<PointerArray::Element>(player.rootLevel));
    }
    ~SoundRig() {
        // The pointer is cleared before the reference it stood for is given up, so the control
        // record never points at a released sound. This Release balances the AddRef in the
        // constructor.
        SoundControl::Get(player.rootLevel)->streamingInstance = nullptr;
        sound->Release();
    }
    // As if the device had played the sound up to a movie frame at the moment of the tick that comes
    // after ms more milliseconds.
    void PlayedTo(int32_t frame, uint64_t ms) {
        // Position in samples: with 3675 samples per movie frame, frame 2 is 7350.
        sound->played = frame * static_cast<int32_t>(sound->sound->sampleCount);
        // Stamped with the time of the coming tick, so that at that tick no time has passed since
        // the position was reported. The mask keeps 31 bits, so the value never turns negative as
        // a signed number.
        sound->lastDoneTime = static_cast<int32_t>((clock.ms + ms) & 0x7fffffff);
    }
    // The order of the members matters: the mixer takes the addresses of the context and the
    // output, and the player that of the context. They are built top down and destroyed bottom up,
    // so those addresses stay valid.
    ManualClock clock;
    PlatformContext context;
    NullWaveOut out;
    SoundMixer mixer{&context, &out};
    RecordingPlayer player{&context};
    SoundInstance* sound;
};

// The timer of the order test: a sound finishes during the first frame.
struct FinishingTimer {
    TimerLog log;
    ClipRef* finished = nullptr;
};

// Logs the timer first and then queues the completion, so the handler's entry can only follow the
// timer's. The pointer is cleared after its first use, and later calls just log.
void FinishSoundOnce(void* data) {
    auto* t = static_cast<FinishingTimer*>(data);
    RecordTimer(&t->log);
    if (t->finished) {
        t->log.player->QueueSoundComplete(t->finished);
        t->finished = nullptr;
    }
}

// Sets up work for nearly every service and compares the complete log of a single tick, so a step
// that moves, repeats or goes missing fails the test.
TEST(FrameRoutine, ServicesRunInTheirOrderAroundEachFrame) {
    SoundRig rig(8);
    RecordingPlayer& player = rig.player;
    Neighbours neighbours(player);
    player.netConnections.Append(new RecordingConnection(&player.log, "connection"));
    auto* remoting = new RecordingConnection(&player.log, "remoting");
    // This marks a connection for remote calls over HTTP: it takes part in holding and releasing,
    // but the response, stream and service steps skip it. Its calls go out later, after the
    // frames.
    remoting->httpRemoting = true;
    // The connection owns its batch.
    remoting->pendingCalls = new RecordingCalls(&player.log, "remoting");
    player.netConnections.Append(remoting);
    player.endOfScriptHook = RecordEndOfScript;
    ScriptObject* soundObject = player.CreateScriptObject(0);
    // Only a local variable refers to the object, which the collector would not see. The root
    // registers that variable so the object survives a collection during the tick.
    CollectorRoot keep(player.GetCollector(), &soundObject, sizeof soundObject);
    player.DefineNativeFunction(soundObject, "onSoundComplete", RecordSoundComplete, 0);
    FinishingTimer timer{{&player.log, "timer", &player, &rig.clock}, ClipRef::Create(soundObject)};
    AddTimer(player, 0, FinishSoundOnce, &timer);  // due at every pass, however long the call took
    player.securityDialogPending = true;
    player.mouseButtons = 0;  // the mouse is over the view: it is tracked again after the frames
    player.log.clear();
    // The sound is two frames ahead: two frames in one tick, each followed by its timers and sounds.
    rig.PlayedTo(player.rootLevel->currentFrame + 2, 1);
    Tick(rig.clock, player, 1);
    // The services run once, before the frames. Then each of the two frames is followed by its
    // timer, and the first also by the sound it finished. Saving, sending, loading, text fields,
    // scripts and mouse come once after both frames, and the display is last.
    EXPECT_EQ(player.log,
              (std::vector<std::string>{
                  "security dialog", "cameras", "microphones", "settings answer", "sessions drained",
                  "connection holds", "remoting holds",  // every connection holds its objects first
                  "connection responses", "connection drains streams", "connection serviced", "connection pumps",
                  "connection releases", "remoting releases", "local connections", "file transfers",
                  "timer at frame 1", "sound complete at frame 1", "timer at frame 2", "shared objects saved 0",
                  "remoting sends its calls", "URL queue", "policy loads", "bound text fields", "end of script 0",
                  "mouse tracking", "display"}));
    // The request is used up by the tick that showed the dialog, so the next tick does not show it
    // again.
    EXPECT_FALSE(player.securityDialogPending);
}

TEST(FrameRoutine, EarlyTickShowsChangedVideoAtOnce) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, EmptyFrames(10));
    Neighbours neighbours(player);
    Tick(clock, player, 1);
    // Stays set for both ticks below, so the difference between them comes only from whether a
    // frame is due.
    neighbours.cameras->videoChanged = true;
    player.log.clear();
    Tick(clock, player, 10);  // not due: the new video frame is drawn between the services
    EXPECT_EQ(player.log, (std::vector<std::string>{"cameras", "microphones", "settings answer", "sessions drained",
                                                    "display", "local connections", "file transfers"}));
    // A due frame draws once, at the end of the tick.
    player.log.clear();
    Tick(clock, player, 100);
    // The cameras still report a change here, but 10 + 100 = 110 ms have passed and a frame is
    // due. The early drawing is left out, or the count would be 2.
    EXPECT_EQ(std::count(player.log.begin(), player.log.end(), "display"), 1);
    EXPECT_EQ(player.log.back(), "display");
}

// Sends one connection per case through a tick. Responses, streams and service come before the
// check for a closed session, so what had already arrived is still handled before the connection
// is reported and removed.
TEST(FrameRoutine, ConnectionsWhoseSessionClosedAreReportedAndRemoved) {
    struct Case {
        const char* name;
        bool sessionOpen;
        // The report needs a script object to go to. Without one a closed connection is still
        // removed, but neither Connect.Closed nor Connect.Failed appears.
        bool hasScriptObject;
        bool connected;
        bool nullAddress;
        bool httpRemoting;
        std::vector<std::string> log;  // after "c holds"
        // Whether the tick takes the connection off the player's list and deletes it; both are
        // checked separately below.
        bool removed;
    } cases[] = {
        {"open session", true, true, true, false, false,
         {"c responses", "c drains streams", "c serviced", "c pumps", "c releases"}, false},
        {"closed after connecting", false, true, true, false, false,
         {"c responses", "c drains streams", "c serviced", "c Connect.Closed", "c releases"}, true},
        {"never connected", false, true, false, false, false,
         {"c responses", "c drains streams", "c serviced", "c Connect.Failed", "c releases"}, true},
        {"closed without a script object", false, false, true, false, false,
         {"c responses", "c drains streams", "c serviced", "c releases"}, true},
        // Local playback: no session, yet the connection stays and answers waiting play requests.
        {"null address", false, true, true, true, false,
         {"c responses", "c drains streams", "c serviced", "play status", "c pumps", "c releases"}, false},
        {"HTTP remote calls", false, true, false, false, true, {"c releases"}, false},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        RecordingPlayer player;
        Load(player, EmptyFrames(10));
        bool deleted = false;
        auto* connection = new RecordingConnection(&player.log, "c", &deleted);
        connection->ownSession.open = c.sessionOpen;
        connection->connected = c.connected;
        connection->nullAddress = c.nullAddress;
        connection->httpRemoting = c.httpRemoting;
        ScriptObject* object = c.hasScriptObject ? player.CreateScriptObject(0) : nullptr;
        // Registers the variable itself, so the same line serves the case in which it holds null.
        CollectorRoot keep(player.GetCollector(), &object, sizeof object);
        connection->scriptObject = object;
        RecordingStream waiting(&player.log), idle(&player.log);
        waiting.playRequestPending = true;
        // The stream with the pending request comes second in the chain, behind an idle one. A
        // single "play status" entry in the null address case shows that the chain is followed and
        // the idle stream passed over.
        connection->streams = &idle;
        idle.nextOfConnection = &waiting;
        player.netConnections.Append(connection);
        player.log.clear();
        Tick(clock, player, 1);
        std::vector<std::string> expected{"c holds"};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        expected.push_back("display");
        EXPECT_EQ(player.log, expected) << c.name;
        EXPECT_EQ(deleted, c.removed) << c.name;
        EXPECT_EQ(player.netConnections.head == nullptr, c.removed) << c.name;
        // Connections that stayed are deleted here, while the flag and the two streams they point
        // to still exist. Left to the player's destructor, this would happen after those locals
        // are gone.
        player.netConnections.CloseAll();
    }
}

// An early tick normally draws nothing. PumpStreams returning true is what adds the display, and
// it comes after the held objects are released.
TEST(FrameRoutine, AConnectionWhoseStreamsWorkShowsVideoOnAnEarlyTick) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, EmptyFrames(10));
    // Takes the frame that is due at once, which leaves the tick 10 ms later an early one.
    Tick(clock, player, 1);
    auto* connection = new RecordingConnection(&player.log, "c");
    connection->streamsWork = true;
    player.netConnections.Append(connection);
    player.log.clear();
    Tick(clock, player, 10);
    EXPECT_EQ(player.log, (std::vector<std::string>{"c holds", "c responses", "c drains streams", "c serviced",
                                                    "c pumps", "c releases", "display"}));
}

// Moves the sound by hand in version 5 and watches which source leads: a playing stream sets the
// frame count in both directions, two frames in one tick or none after 500 ms, until it runs out
// of data.
TEST(FrameRoutine, StreamingSoundDecidesHowManyFramesAreDue) {
    SoundRig rig(5);
    MovieStream* level = rig.player.rootLevel;
    ASSERT_EQ(level->currentFrame, 0);
    rig.PlayedTo(2, 1);
    Tick(rig.clock, rig.player, 1);
    EXPECT_EQ(level->currentFrame, 2);
    // The sound has not moved on: nothing advances even long after the clock's due time.
    rig.PlayedTo(2, 500);
    Tick(rig.clock, rig.player, 500);
    EXPECT_EQ(level->currentFrame, 2);
    // A sound that is starved of data no longer leads: the clock does.
    rig.sound->starved = 1;
    Tick(rig.clock, rig.player, 1);
    // The clock's due time passed long ago, yet the tick makes up only one frame.
    EXPECT_EQ(level->currentFrame, 3);
    // Version 5 keeps no lateness samples.
    EXPECT_EQ(rig.player.latenessRing[0], 0);
}

// Adds one late sample to four prepared ones and checks the extra frames. The mean leaves out the
// largest of the five samples. Extra frames are (mean + period + half a period) / blockMs, for a
// mean that lies strictly between 10 and 1000.
TEST(FrameRoutine, LatenessCorrectionOfVersion6Sounds) {
    struct Case {
        const char* name;
        int32_t samplesPerFrame;
        int32_t ringBefore;  // four earlier samples
        int32_t late;        // milliseconds this tick is late
        int32_t extraFrames;
        bool ringCleared;
    } cases[] = {
        // blockMs = (4410 << 0) x 10 / 441 = 100; mean (4 x 50 + 50 - 50) / 4 = 50; (50 + 83 + 41) / 100 = 1.
        {"one block late", 4410, 50, 50, 1, false},
        // blockMs = 10 / 441 = 0: a sound with so few samples per frame gets no correction.
        {"block below a millisecond", 1, 50, 50, 0, false},
        // A mean of exactly 10 adds nothing, and the positive largest sample clears the ring.
        {"mean of exactly 10", 4410, 10, 10, 0, true},
        {"mean of exactly 1000", 4410, 1000, 1000, 0, true},
    };
    for (const Case& c : cases) {
        SoundRig rig(6);
        MovieStream* level = rig.player.rootLevel;
        // This changes the length of a movie frame in samples. It must come before PlayedTo below,
        // which multiplies by it.
        SoundControl::Get(level)->streamDescription.sampleCount = static_cast<uint32_t>(c.samplesPerFrame);
        for (int i = 0; i < 4; ++i) rig.player.latenessRing[i] = c.ringBefore;
        // The next sample goes into the fifth place, so the four prepared ones are kept and the
        // mean is taken over a full ring.
        rig.player.ringIndex = 4;
        // The frame is due right now, so a tick that comes c.late milliseconds from here is late
        // by exactly that amount.
        rig.player.nextFrameDue = static_cast<int32_t>(rig.clock.ms & 0x7fffffff);
        // With the sound one frame ahead, one frame is due without any correction. Whatever goes
        // beyond before + 1 comes from the lateness.
        rig.PlayedTo(level->currentFrame + 1, static_cast<uint64_t>(c.late));
        int32_t before = level->currentFrame;
        Tick(rig.clock, rig.player, static_cast<uint64_t>(c.late));
        // The two limit cases would add frames if their mean counted: (10 + 83 + 41) / 100 = 1 and
        // (1000 + 83 + 41) / 100 = 11. Zero extra frames shows that both limits are excluded.
        EXPECT_EQ(level->currentFrame, before + 1 + c.extraFrames) << c.name;
        int32_t sum = 0;
        for (int32_t s : rig.player.latenessRing) sum += s;
        // The samples used are positive and cannot cancel out, so a sum of 0 means a cleared ring.
        EXPECT_EQ(sum == 0, c.ringCleared) << c.name;
    }
}

TEST(FrameRoutine, LaggingStreamSoundHoldsItsTimelineUntilItsDataIsRead) {
    // A sound that is in the mix but starved of data does not lead; its timeline plays on the clock but
    // waits while the sound lags behind it, until the sound's read-ahead reached the End tag.
    SoundRig rig(8);
    MovieStream* level = rig.player.rootLevel;
    rig.sound->starved = 1;
    rig.PlayedTo(0, 0);
    Tick(rig.clock, rig.player, 1);
    EXPECT_EQ(level->currentFrame, 1);  // the sound was not behind yet
    // Another 100 ms is more than a period, but the sound still stands at frame 0 and the timeline
    // at 1, so the timeline waits, here and on the next tick.
    Tick(rig.clock, rig.player, 100);
    EXPECT_EQ(level->currentFrame, 1);
    Tick(rig.clock, rig.player, 100);
    EXPECT_EQ(level->currentFrame, 1);
    SoundControl* control = SoundControl::Get(level);
    // Marks the sound's data as read to its end. The sound is as far behind as before, but the
    // timeline no longer waits for it.
    control->streamEnded = 1;
    Tick(rig.clock, rig.player, 100);
    EXPECT_EQ(level->currentFrame, 2);
    // A stopped sound is taken out of the mix and holds nothing.
    control->streamEnded = 0;
    rig.sound->stop = 1;
    Tick(rig.clock, rig.player, 100);
    EXPECT_FALSE(rig.sound->IsListed());
    Tick(rig.clock, rig.player, 100);
    // From frame 2, two due ticks lead to 4, so the timeline already moved on the tick that took
    // the stopped sound out of the mix.
    EXPECT_EQ(level->currentFrame, 4);
}

// Makes drawing slow and then instant by moving the clock inside the display callback, and checks
// on which tick the quality changes. Four late ticks are tolerated and the fifth lowers it.
TEST(FrameRoutine, AutomaticQualityFollowsLateAndEarlyTicks) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, EmptyFrames(60));
    player.autoQuality = true;
    // Installed after Load, so the view step of the movie start is not in the log counted at the
    // end.
    player.stepProbe = [](CorePlayer* p, const char* step) { static_cast<RecordingPlayer*>(p)->log.push_back(step); };
    int renderMs = 100;  // slower than the 83 ms period
    player.onDisplay = [&] { clock.ms += static_cast<uint64_t>(renderMs); };
    for (int i = 1; i <= 5; ++i) {
        Tick(clock, player, 200);
        EXPECT_EQ(player.quality, i < 5 ? CorePlayer::kQualityHigh : CorePlayer::kQualityLow) << "late tick " << i;
    }
    // Back to HIGH needs early ticks above a third of all ticks counted, and 11 ticks after the switch.
    renderMs = 0;
    // The share is reached soon: after 3 early ticks it is 3 of 8, above a third. What holds the
    // change back until k = 11 is the number of ticks since the last switch.
    for (int k = 1; k <= 11; ++k) {
        Tick(clock, player, 200);
        EXPECT_EQ(player.quality, k < 11 ? CorePlayer::kQualityLow : CorePlayer::kQualityHigh) << "early tick " << k;
    }
    EXPECT_EQ(player.lateTicks, 5);
    EXPECT_EQ(player.earlyTicks, 11);
    // 5 late and 11 early ticks make 16: switching the quality does not reset the counters.
    EXPECT_EQ(player.countedTicks, 16);
    EXPECT_EQ(std::count(player.log.begin(), player.log.end(), "view"), 2) << "each switch recomputes the view";
}

TEST(FrameRoutine, CorruptTagRequestsAQuitThatTheNextTickCarriesOut) {
    ManualClock clock;
    RecordingPlayer player;
    // Frame 0 is intact and the corrupt tag lies in frame 1. The movie therefore loads and starts,
    // and the damage is met only when the first tick reads frame 1.
    builder::MovieBuilder movie;
    movie.SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    movie.ShowFrame();
    // A long tag header whose length is negative: the tag stream is corrupt.
    movie.AddRaw({0x3F, 0x03, 0x00, 0x00, 0x00, 0x80});
    movie.ShowFrame();
    Load(player, movie.Build());
    ASSERT_TRUE(player.movieStarted);
    Tick(clock, player, 1);
    // The tick that finds the damage only sets the flag. The player is still whole when that tick
    // returns, and the reset is left to the next one.
    ASSERT_TRUE(player.quitRequested);
    player.log.clear();
    Tick(clock, player, 100);
    // The quit command is the only entry, not even a display step: the tick ends once the quit has
    // been carried out.
    EXPECT_EQ(player.log, (std::vector<std::string>{"host TVCommand:quit"}));
    // The player was reset: no movie, no timer.
    EXPECT_FALSE(player.movieStarted);
    EXPECT_FALSE(player.frameTimerRunning);
    EXPECT_FALSE(player.TimersRunning());
}

TEST(FrameRoutine, QuitCommandClosesTheWindow) {
    ManualClock clock;
    RecordingPlayer player;
    // With interception off, the quit command is acted on and closes the window, where the test
    // before this one saw it recorded as a host command.
    player.interceptHostCommands = false;
    Load(player, EmptyFrames(3));
    player.SetQuitRequested(true);
    // Called directly, without a tick. The result true reports that a quit was pending and has
    // been carried out.
    EXPECT_TRUE(player.CheckQuit());
    EXPECT_TRUE(player.closed);
    EXPECT_FALSE(player.movieStarted);
}

// Blocks the tick in three ways, one after another on the same player, and checks that the frame
// stands still and then moves on once the guard is lifted.
TEST(FrameRoutine, GuardsStopTheTick) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, EmptyFrames(10));
    struct Guard {
        const char* name;
        std::function<void(bool)> set;
    } guards[] = {
        {"printing", [&](bool on) { player.printing = on; }},
        {"modal dialog", [&](bool on) { player.modalDialogOpen = on; }},
        {"interpreter running", [&](bool on) { player.interpreterDepth = on ? 1 : 0; }},
    };
    for (const Guard& g : guards) {
        int32_t frame = player.rootLevel->currentFrame;
        g.set(true);
        // 100 ms is past the 83 ms period, so a frame is due and only the guard can hold it back.
        Tick(clock, player, 100);
        EXPECT_EQ(player.rootLevel->currentFrame, frame) << g.name;
        g.set(false);
        Tick(clock, player, 100);
        // 200 ms have passed since the last advance, yet one frame is played: time spent behind a
        // guard is not made up.
        EXPECT_EQ(player.rootLevel->currentFrame, frame + 1) << g.name;
    }
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

// Resets a player full of recorders. Pending scripts end first, then the devices are cleared, and
// shared objects are saved before they are deleted, since the other order would leave nothing to
// save. The wait for the sessions comes last.
TEST(PlayerReset, ClosesTheServicesInOrder) {
    ManualClock clock;
    RecordingPlayer player;
    Load(player, EmptyFrames(10));
    Neighbours neighbours(player);
    player.endOfScriptHook = RecordEndOfScript;
    bool deleted = false;
    player.netConnections.Append(new RecordingConnection(&player.log, "c", &deleted));
    // Given a real area, so that the empty rectangle after the reset proves it was cleared.
    player.zoomRect = Rect{0, 100, 0, 100};
    player.log.clear();
    player.Reset();
    EXPECT_EQ(player.log, (std::vector<std::string>{"end of script 0", "cameras cleared", "microphones cleared",
                                                    "shared objects saved 1", "shared objects deleted",
                                                    "settings reset", "view", "sessions drained, waiting"}));
    // The connection is deleted without a log entry of its own: a reset sends no Connect.Closed.
    EXPECT_TRUE(deleted);
    EXPECT_EQ(player.netConnections.head, nullptr);
    // Reset leaves these two pointers null and does not put new managers in their place, unlike
    // the other services, which keep their object and are only cleared.
    EXPECT_EQ(player.localConnections, nullptr);
    EXPECT_EQ(player.fileReferences, nullptr);
    EXPECT_TRUE(player.zoomRect.IsEmpty());
}

// Takes one player through reset, play, reset and play again. Nothing of the first movie may carry
// over: not its frame, its rate or its timers.
TEST(PlayerReset, LeavesAReusablePlayerThatPlaysTheNextMovie) {
    ManualClock clock;
    RecordingPlayer player;
    // Remembered so that the test can tell a reused level 0 from a newly created one.
    MovieStream* level = player.rootLevel;
    player.Reset();  // nothing loaded: harmless
    EXPECT_FALSE(player.movieStarted);
    Load(player, EmptyFrames(10));
    Tick(clock, player, 1);
    EXPECT_EQ(player.rootLevel->currentFrame, 1);
    player.Reset();
    EXPECT_EQ(player.rootLevel, level) << "level 0 keeps its object";
    EXPECT_FALSE(player.movieStarted);
    EXPECT_FALSE(player.frameTimerRunning);
    EXPECT_FALSE(player.TimersRunning());
    EXPECT_EQ(player.rootLevel->owner, nullptr) << "its instance left the stage";
    EXPECT_EQ(player.display->rootInstance->firstChild, nullptr);
    // A tick without a movie does nothing.
    Tick(clock, player, 100);
    // The next movie starts from its first frame with its own rate.
    Load(player, EmptyFrames(5, 0x1800));
    EXPECT_TRUE(player.movieStarted);
    EXPECT_EQ(player.rootLevel->currentFrame, 0);
    // The second movie runs at 24 fps: 41 / 10 = 4. A rate kept from the first movie would give 8.
    EXPECT_EQ(player.FrameTickMs(), 4);
    // One millisecond is enough, because the first tick after a start is due at once; no due time
    // is left over from the old movie.
    Tick(clock, player, 1);
    EXPECT_EQ(player.rootLevel->currentFrame, 1);
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

// Writes a movie to a temporary file, opens it over one that is already playing, and checks that
// version, rate and address come from the file.
TEST(PlayerReset, OpeningAMovieFileResetsAndPlaysIt) {
    ManualClock clock;
    RecordingPlayer player;
    // mkstemp writes the real name over the X characters, so this must be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/tvx-open-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Longer than one 1,024-byte piece.
    builder::MovieBuilder movie;
    movie.SetVersion(6).SetFrameRate(0x1800);
    // 3000 bytes in one tag make it span at least three of those pieces, so a tag cut by a piece
    // boundary is put together again.
    movie.AddTag(200, std::vector<uint8_t>(3000, 7));
    for (int i = 0; i < 6; ++i) movie.ShowFrame();
    std::vector<uint8_t> bytes = movie.Build();
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    Load(player, EmptyFrames(10));
    Tick(clock, player, 1);
    // The old movie is reset before the new file is known to open, so a failed open leaves the
    // player without a movie.
    EXPECT_FALSE(player.OpenMovieUrl("/nonexistent/movie.tvx", false, nullptr));
    EXPECT_FALSE(player.movieStarted) << "the old movie was reset";
    ASSERT_TRUE(player.OpenMovieUrl(path, false, nullptr));
    unlink(path);
    EXPECT_TRUE(player.movieStarted);
    EXPECT_EQ(player.CurrentVersion(), 6);
    EXPECT_EQ(player.FrameTickMs(), 4);
    // The path already begins with a slash, so the stored address has three slashes after the
    // colon.
    EXPECT_EQ(std::string(player.movieUrl.Text()), std::string("file://") + path);
    // The old movie stood on frame 1; the new one starts at 0 and needs a tick of its own to
    // advance.
    EXPECT_EQ(player.rootLevel->currentFrame, 0);
    Tick(clock, player, 1);
    EXPECT_EQ(player.rootLevel->currentFrame, 1);
}

}  // namespace
}  // namespace tvx::testing
