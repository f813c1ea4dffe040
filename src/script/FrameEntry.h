// How a block's frame is entered before its records run (its version, locals, "this", scope chain
// and target) and how a called frame is entered and ended in place, inside the run of the block that
// called it, when the run loop would do nothing else between the two.
#pragma once
#include <cstdint>

#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ActionList.h"
#include "script/FrameStack.h"
#include "script/ScriptActions.h"
#include "script/ScriptFrame.h"

namespace tvx {

class MovieStream;
class SecurityContext;

// Code run by the last general action may have taken frame code's "this" away.
inline bool NeedsThisStored(const ScriptFrame* frame, const ActionBlock* block) {
    return frame->kind == ScriptFrame::kQueued && block->timeline != nullptr && block->timeline != frame->thisClip;
}

inline int BlockVersion(CorePlayer* player, const ActionBlock* block) {
    if (block->timeline != nullptr) return block->timeline->GetVersion();
    // CurrentVersion's first answer, in place: every call's frame without a clip asks.
    if (player->runningVersion != 0) return player->runningVersion;
    return player->CurrentVersion();
}

// The version a block runs under, given to its frame and the player.
inline int EnterVersion(CorePlayer* player, ScriptFrame* frame, ActionBlock* block) {
    int version = BlockVersion(player, block);
    frame->version = static_cast<uint8_t>(version);
    frame->version4 = version < 5 && frame->kind == ScriptFrame::kQueued;
    player->runningVersion = frame->version;
    return version;
}

// "this" in the frame's locals: a reference to the clip the block belongs to, hidden from enumeration.
void StoreThis(CorePlayer* player, ScriptFrame* frame, Timeline* clip);
// Frame code's "this" and, the first time, its scope chain.
void PrepareQueuedFrame(CorePlayer* player, ScriptFrame* frame, ActionBlock* block);

// What a frame needs before its block's records run: its locals, "this" and scope chain for frame
// code, and its target unless the block goes on where the frame was.
inline void PrepareFrame(CorePlayer* player, ScriptFrame* frame, ActionBlock* block, bool keepTarget) {
    if (frame->localsInObject && !frame->locals) frame->EnsureLocals();
    if (frame->kind == ScriptFrame::kQueued) PrepareQueuedFrame(player, frame, block);
    if (!keepTarget) {
        frame->targetSet = 0;
        frame->target = nullptr;
    }
}

inline MovieStream* GoverningMovie(CorePlayer* player, const ActionBlock* block) {
    return block->timeline != nullptr ? block->timeline->rootMovie : player->rootLevel;
}

// The surroundings a block's run enters: the movie governing names, the movie holding the code and
// the sandbox. A block entered in the same ones may run inside the run of another.
struct BlockSurroundings {
    MovieStream* governing;
    MovieStream* codeMovie;
    SecurityContext* context;
    bool admitsNone = false;  // a run that enters no called frame in place (CorePlayer::RunPushedCall)

    bool Admit(CorePlayer* player, const ActionBlock* b) const {
        if (admitsNone || b == nullptr || b->code == nullptr || (b->eventIndex >= 0 && b->timeline != nullptr)) return false;
        if (b->securityContext != context || GoverningMovie(player, b) != governing) return false;
        if (governing == nullptr) return true;
        // Code inside the run's own movie is that movie's (no two movies share a buffer): the search
        // through every movie is left for code from elsewhere.
        if (codeMovie != nullptr && b->contextWord == 0 && !player->alternateCode) {
            const uint8_t* start = codeMovie->Buffer();
            if (start != nullptr && b->code > start && b->code < start + codeMovie->FileLength()) return true;
        }
        return player->FindCodeMovie(b) == codeMovie;
    }
    // Admit for the block of a light record (PushLightRecord), which holds only its code, bounds and
    // clip: the call ran under the running sandbox. False also where only the full Admit can tell.
    bool AdmitLight(CorePlayer* player, const ActionBlock* b) const {
        SecurityContext* running = player->currentContext;
        if (admitsNone || b->code == nullptr || running != context || GoverningMovie(player, b) != governing) return false;
        if (governing == nullptr) return true;
        if (codeMovie == nullptr || running->IsCopy() || player->alternateCode) return false;
        const uint8_t* start = codeMovie->Buffer();
        return start != nullptr && b->code > start && b->code < start + codeMovie->FileLength();
    }
};

// The frame a call just pushed on top of the running one, when its body may run in place: a script
// function's frame with its own list, whose one block runs in the same surroundings. Inline, as the
// end below: every call run in place passes both.
inline ActionBlock* CalleeBlockInPlace(CorePlayer* player, ScriptFrame* caller, const BlockSurroundings& around) {
    ScriptFrame* callee = player->topFrame;
    if (callee == nullptr || callee == caller || callee->next.get() != caller || player->scriptAbort) return nullptr;
    if (callee->kind == ScriptFrame::kQueued || callee->list != &callee->ownList) return nullptr;
    ActionBlock* b = callee->list->First();
    if (b == nullptr || b->next != nullptr || !around.Admit(player, b)) return nullptr;
    return b;
}

// How a frame run in place ended.
enum class InPlaceEnd { kResume, kLeave, kLeaveKeepingTarget };

// Ends a called frame run in place as the run loop would: its block dropped (unless it returned),
// undefined for a function that fell off its end, the value of a returning constructor dropped, the
// frame popped. kResume when the caller's block can go on here; the caller is then the top frame.
inline InPlaceEnd EndFrameInPlace(CorePlayer* player, ScriptFrame* frame, bool returned,
                                  const BlockSurroundings& around) {
    if (!returned) {
        frame->SetScopeChain(nullptr);
        frame->list->DropFirst();
        DropTryRecords(frame);
        // More blocks in the frame: the run loop runs them.
        if (!frame->list->IsEmpty()) return InPlaceEnd::kLeave;
    }
    if (frame->kind == ScriptFrame::kCall && !returned && player->pendingCompletion == 0) {
        player->PushValue(ScriptValue());
    } else if (frame->kind == ScriptFrame::kConstruct && returned && player->pendingCompletion == 0) {
        player->DropValue();
    }
    // The pop of a call's record that kept nothing, in place; any other pop (the last frame's among
    // them, with its safe point) is PopFrame's.
    ScriptFrame* caller = frame->next.get();
    if (caller != nullptr && frame == player->topFrame && frame->GiveBackCallRecord(player->frameStack)) {
        player->topFrame = caller;
        --player->frameDepth;
        player->runningVersion = caller->version;
    } else {
        player->PopFrame();
        caller = player->topFrame;
    }
    // Frames are scheduled only above frames that run the player's own lists.
    bool ownList = caller != nullptr && caller->list == &caller->ownList;
    if (player->scriptAbort || (!ownList && player->ScheduleActionLists())) return InPlaceEnd::kLeaveKeepingTarget;
    ActionBlock* b = caller != nullptr && caller->list != nullptr ? caller->list->First() : nullptr;
    return around.Admit(player, b) ? InPlaceEnd::kResume : InPlaceEnd::kLeaveKeepingTarget;
}

}  // namespace tvx
