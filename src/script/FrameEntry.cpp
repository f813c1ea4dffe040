// Entering a block's frame, and called frames entered and ended in place.
#include "script/FrameEntry.h"

#include "player/CorePlayer.h"
#include "script/ClipObject.h"
#include "script/ScopeEntry.h"
#include "script/ScriptActions.h"
#include "script/ScriptObject.h"

namespace tvx {

// "this" in the frame's locals is a reference to the clip the block belongs to, hidden from enumeration.
void StoreThis(CorePlayer* player, ScriptFrame* frame, Timeline* clip) {
    frame->thisClip = clip;
    ScriptObject* locals = frame->locals.get();
    ClipObject* object = clip->GetRootObject();
    if (locals == nullptr || object == nullptr) return;
    ScriptValue reference;
    reference.SetObject(object);
    locals->SetMember(player->Names().Standard().thisName, reference, kDontEnum);
}

// Frame code's "this" and, the first time, its scope chain.
void PrepareQueuedFrame(CorePlayer* player, ScriptFrame* frame, ActionBlock* block) {
    if (block->timeline != nullptr) StoreThis(player, frame, block->timeline);
    if (!frame->scopeChain) {
        // Names are looked up in the locals, then the clip, then _global.
        ScopeEntry* chain = nullptr;
        if (ScriptObject* global = player->GetGlobalObject(true)) chain = player->PushScope(global, chain, 0, 0);
        ClipObject* clipObject = block->timeline != nullptr ? block->timeline->GetRootObject() : nullptr;
        if (clipObject != nullptr) chain = player->PushScope(clipObject, chain, 0, 0);
        if (frame->locals) chain = player->PushScope(frame->locals.get(), chain, 0, 0);
        frame->SetScopeChain(chain);
    }
}

ActionBlock* CalleeBlockInPlace(CorePlayer* player, ScriptFrame* caller, const BlockSurroundings& around) {
    ScriptFrame* callee = player->topFrame;
    if (callee == nullptr || callee == caller || callee->next.get() != caller || player->scriptAbort) return nullptr;
    if (callee->kind == ScriptFrame::kQueued || callee->list != &callee->ownList) return nullptr;
    ActionBlock* b = callee->list->First();
    if (b == nullptr || b->next != nullptr || !around.Admit(player, b)) return nullptr;
    return b;
}

InPlaceEnd EndFrameInPlace(CorePlayer* player, ScriptFrame* frame, bool returned, const BlockSurroundings& around) {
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
    player->PopFrame();
    ScriptFrame* caller = player->topFrame;
    // Frames are scheduled only above frames that run the player's own lists.
    bool ownList = caller != nullptr && caller->list == &caller->ownList;
    if (player->scriptAbort || (!ownList && player->ScheduleActionLists())) return InPlaceEnd::kLeaveKeepingTarget;
    ActionBlock* b = caller != nullptr && caller->list != nullptr ? caller->list->First() : nullptr;
    return around.Admit(player, b) ? InPlaceEnd::kResume : InPlaceEnd::kLeaveKeepingTarget;
}

}  // namespace tvx
