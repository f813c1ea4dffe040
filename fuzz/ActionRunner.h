// Runs byte code the way the player meets it, for the action fuzz targets: as one queued block of a
// player with no movie, and as the DoAction, DoInitAction and clip-action tags of a movie built by the
// movie builder and played for a few frames. Runaway loops end at the first time check: the clock
// jumps 20 s per reading and the host answers the time-out question with yes.
//
// Building a player and booting `_global` costs some hundred times what a typical input does, so one
// player serves many inputs: it is reset before each (levels, timers, queues, connections go, level 0's
// URL is put back), keeps a security context, and so a `_global`, per movie version, and is replaced
// every kInputsPerPlayer inputs. What an input leaves in `_global` is seen by the next ones until then;
// an input found that way still fails on its own once run after the same predecessors (the replay test
// runs them in order).
// Every kVerifyEvery-th input marks in small steps while its code runs and has the collector check
// that no marked object points at an unmarked one: a store that skips the write barrier shows there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "RandomActions.h"
#include "core/GarbageCollector.h"
#include "core/ValueArray.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "script/ActionList.h"
#include "sys/SystemClock.h"
#include "net/SecurityContext.h"

namespace fuzzing {

class JumpingClock : public tvx::ClockSource {
public:
    JumpingClock() { tvx::SetClockSource(this); }
    ~JumpingClock() override { tvx::SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms += 20000; }
    uint64_t TicksPerSecond() override { return 1000; }
    uint64_t ms = 1000;
};

class AnsweringPlayer : public tvx::CorePlayer {
public:
    // Joining strings copies them, so a loop that grows one costs the square of its length: a low limit
    // keeps such inputs fast without skipping the paths they take.
    AnsweringPlayer() { stringLengthLimit = 8192; }
    bool AskAbortScript() override {
        ++questions;
        return true;
    }
    int questions = 0;
};

inline constexpr int kInputsPerPlayer = 5000;
// The player checks the time when its 16-bit action counter wraps. Runs start this many actions before
// the wrap, as a movie's run may (the counter carries over from run to run), so that a runaway loop ends
// after 1,024 actions rather than 65,536: most inputs loop.
inline constexpr uint16_t kCounterStart = 0x10000 - 1024;
inline constexpr int kVerifyEvery = 32;

// The player the inputs share, with the level movies play in and the context of loose blocks.
struct SharedPlayer {
    AnsweringPlayer player;
    tvx::MovieStream* level0 = player.rootLevel;
    // Level 0's URL as the player made it. Loads into level 0 change it and relative URLs resolve against
    // it (each "a.b" against the last as a folder): kept from input to input, it grew toward the URL
    // length limit and made later inputs that load slower and slower.
    tvx::ParsedUrl level0Url{level0->url};
    // Loose blocks of every version share one `_global`: its members carry the version that sees them.
    tvx::SecurityContext looseContext{0};
    uint32_t inputs = 0;
};

// Boots the `_global` of loose blocks with an empty block, before any input can stop a run.
inline void BootLooseGlobal(SharedPlayer& shared) {
    static const uint8_t kEnd = 0;
    shared.player.movieStarted = true;
    FUZZ_CHECK(shared.player.MainList()->QueueActions(&shared.player, &kEnd, 1, reinterpret_cast<uintptr_t>(&kEnd),
                                                      nullptr, -1, &shared.looseContext));
    shared.player.RunActions(0);
    FUZZ_CHECK(shared.looseContext.GlobalObject() != nullptr);
}

void PlayMovie(SharedPlayer& shared, int version, const std::vector<std::vector<uint8_t>>& blocks);

// Boots the `_global` of every movie version with an empty movie. Booting runs thousands of actions
// with the time check held off; were it left to the first input of a version, the counter would wrap
// inside it and that input, replayed alone, would run 65,536 actions of its own before its first check
// rather than the 1,024 it runs when fuzzed after others.
inline void ResetForInput(SharedPlayer& shared) {
    AnsweringPlayer& player = shared.player;
    // A loose block runs with no level; the movie of the next input needs level 0 back.
    player.rootLevel = shared.level0;
    player.lookupMovie = shared.level0;
    shared.level0->url.Assign(shared.level0Url);
    player.Reset();
    player.quitRequested = false;
}

inline void BootMovieGlobals(SharedPlayer& shared) {
    for (int version = 4; version <= 8; ++version) {
        ResetForInput(shared);
        PlayMovie(shared, version, {});
    }
}

// The shared player (made under the caller's clock), reset for the next input.
inline SharedPlayer& PlayerForInput() {
    static SharedPlayer* shared = nullptr;
    if (shared == nullptr || shared->inputs >= kInputsPerPlayer) {
        delete shared;
        shared = new SharedPlayer;
        BootLooseGlobal(*shared);
        BootMovieGlobals(*shared);
    }
    ++shared->inputs;
    ResetForInput(*shared);
    return *shared;
}

// What every finished outermost run leaves: no frame, no nesting, empty stacks.
inline void CheckIdle(AnsweringPlayer& player) {
    FUZZ_CHECK(player.interpreterDepth == 0);
    FUZZ_CHECK(player.topFrame == nullptr);
    FUZZ_CHECK(player.frameDepth == 0);
    FUZZ_CHECK(player.OperandStack()->Count() == 0);
    FUZZ_CHECK(player.thrownValues->Count() == 0);
}

// On checked inputs: marking in steps of a few entries while the code runs, the marks verified after.
inline bool CheckedInput(const SharedPlayer& shared) { return shared.inputs % kVerifyEvery == 1; }

inline void StartCheckedMark(tvx::GarbageCollector* gc, bool checked) {
    gc->SetVerifyAfterMark(checked);
    gc->SetStepEntryLimit(checked ? 2 : 0);
    if (checked && !gc->IsMarking()) gc->StartIncrementalMark();
}

// One block of a player without a movie, under a version of 4 to 8.
inline void RunLooseBlock(int version, const std::vector<uint8_t>& code) {
    JumpingClock clock;
    SharedPlayer& shared = PlayerForInput();
    AnsweringPlayer& player = shared.player;
    tvx::GarbageCollector* gc = player.GetCollector();
    const bool checked = CheckedInput(shared);
    StartCheckedMark(gc, checked);
    player.movieStarted = true;
    player.rootLevel = nullptr;
    player.lookupMovie = nullptr;
    player.SetCurrentVersion(static_cast<uint8_t>(version));
    FUZZ_CHECK(player.MainList()->QueueActions(&player, code.data(), static_cast<int32_t>(code.size()),
                                               reinterpret_cast<uintptr_t>(code.data()), nullptr, -1,
                                               &shared.looseContext));
    player.actionCounter = kCounterStart;
    player.RunActions(0);
    CheckIdle(player);
    if (checked) {
        gc->FinishCollection();
        FUZZ_CHECK(gc->Stats().verifyFailures == 0);
    }
}

// Blocks as the action tags of a movie (tools/RandomActions), played for a few frames.
inline void RunMovie(int version, const std::vector<std::vector<uint8_t>>& blocks) {
    JumpingClock clock;
    PlayMovie(PlayerForInput(), version, blocks);
}

inline void PlayMovie(SharedPlayer& shared, int version, const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> bytes = tvx::builder::MovieOfActionBlocks(version, blocks);
    AnsweringPlayer& player = shared.player;
    tvx::GarbageCollector* gc = player.GetCollector();
    const bool checked = CheckedInput(shared);
    gc->SetVerifyAfterMark(checked);
    player.actionCounter = kCounterStart;
    player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    player.rootLevel->Finish();
    for (int frame = 0; frame < 4 + static_cast<int>(blocks.size()); ++frame) {
        StartCheckedMark(gc, checked);
        player.actionCounter = kCounterStart;
        player.RunFrame(false);
        CheckIdle(player);
        // The tags are whole: whatever their code does, the player is not asked to quit.
        FUZZ_CHECK(!player.quitRequested);
    }
    if (checked) {
        gc->Collect();
        FUZZ_CHECK(gc->Stats().verifyFailures == 0);
    }
}

}  // namespace fuzzing
