// Runs byte code the way the player meets it, for the action fuzz targets: as one queued block of a
// player with no movie, and as the DoAction, DoInitAction and clip-action tags of a movie built by the
// movie builder and played for a few frames. Runaway loops end at the first time check: the clock
// jumps 20 s per reading and the host answers the time-out question with yes.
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

// What every finished outermost run leaves: no frame, no nesting, empty stacks.
inline void CheckIdle(AnsweringPlayer& player) {
    FUZZ_CHECK(player.interpreterDepth == 0);
    FUZZ_CHECK(player.topFrame == nullptr);
    FUZZ_CHECK(player.frameDepth == 0);
    FUZZ_CHECK(player.OperandStack()->Count() == 0);
    FUZZ_CHECK(player.thrownValues->Count() == 0);
}

// One block of a player without a movie, under a version of 4 to 8.
inline void RunLooseBlock(int version, const std::vector<uint8_t>& code) {
    JumpingClock clock;
    AnsweringPlayer player;
    tvx::GarbageCollector* gc = player.GetCollector();
    gc->SetVerifyAfterMark(true);
    // Marking in steps of a few entries while the code runs: a store that skips the write barrier
    // leaves a marked object pointing at an unmarked one, which the check after marking reports.
    gc->SetStepEntryLimit(2);
    gc->StartIncrementalMark();
    player.movieStarted = true;
    player.rootLevel = nullptr;
    player.lookupMovie = nullptr;
    player.SetCurrentVersion(static_cast<uint8_t>(version));
    tvx::SecurityContext context{0};
    FUZZ_CHECK(player.MainList()->QueueActions(&player, code.data(), static_cast<int32_t>(code.size()),
                                               reinterpret_cast<uintptr_t>(code.data()), nullptr, -1, &context));
    player.RunActions(0);
    CheckIdle(player);
    gc->FinishCollection();
    FUZZ_CHECK(gc->Stats().verifyFailures == 0);
}

// Blocks as the action tags of a movie (tools/RandomActions), played for a few frames.
inline void RunMovie(int version, const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> bytes = tvx::builder::MovieOfActionBlocks(version, blocks);
    JumpingClock clock;
    AnsweringPlayer player;
    player.GetCollector()->SetVerifyAfterMark(true);
    player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    player.rootLevel->Finish();
    player.GetCollector()->SetStepEntryLimit(2);
    for (int frame = 0; frame < 4 + static_cast<int>(blocks.size()); ++frame) {
        player.GetCollector()->StartIncrementalMark();
        player.RunFrame(false);
        CheckIdle(player);
        // The tags are whole: whatever their code does, the player is not asked to quit.
        FUZZ_CHECK(!player.quitRequested);
    }
    player.GetCollector()->Collect();
    FUZZ_CHECK(player.GetCollector()->Stats().verifyFailures == 0);
}

}  // namespace fuzzing
