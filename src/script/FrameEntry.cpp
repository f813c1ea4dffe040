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

}  // namespace tvx
