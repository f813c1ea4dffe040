#include "script/RememberedStores.h"

#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "remote/SharedObjectData.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/LookupPaths.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Marks that make a store of the entry go the general way.
constexpr uint32_t kUnplainStore =
    kWatched | kReadOnly | kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8 | kVisibleBelow6;

// The list CorePlayer::BuildScopeChain makes for a frame with a scope chain, made without its access
// questions when every object on the chain lives and is open to the running code (each is then what
// the entry's GetObject gives); its length, or -1 when the general list must be made.
int OpenScopeList(CorePlayer* player, Timeline* timeline, ScriptObject** list) {
    const ScriptFrame* frame = player->topFrame;
    if (frame == nullptr || frame->version4 || !frame->scopeChain) return -1;
    int n = 0;
    for (const ScopeEntry* e = frame->scopeChain.get(); e != nullptr && n < CorePlayer::kMaxScopeObjects;
         e = e->Next()) {
        const ClipObjectRef* ref = e->objectRef.get();
        if (ref == nullptr) continue;  // no object: the general list passes it by too
        ScriptObject* o = ref->weak != nullptr ? static_cast<ScriptObject*>(ref->weak->Target()) : nullptr;
        if (o == nullptr || !IsOpenToRunningCode(player, o)) return -1;
        list[n++] = o;
    }
    // Code running under a changed target sees that target where the defining clip stood.
    if (timeline == nullptr) timeline = player->rootLevel;
    ScriptObject* clipObject = timeline != nullptr ? timeline->GetRootObject() : nullptr;
    if (n >= 3 && clipObject != nullptr && list[n - 2] != clipObject &&
        timeline->levelNumber != CorePlayer::kClassMovieLevel)
        list[n - 2] = clipObject;
    list[n] = nullptr;
    return n;
}

}  // namespace

bool StoreIntoRememberedVariable(CorePlayer* player, Timeline* timeline, ScriptValue name, ScriptValue value) {
    if (!player->scriptFastPaths || player->scriptAbort || !name.IsInternedString()) return false;
    const uint16_t* text = name.GetWideText();
    // Handler names keep the clip's handler masks; names with '_' first are special (never remembered).
    if (text == nullptr || text[0] == 0 || text[0] == '_' || (text[0] == 'o' && text[1] == 'n')) return false;
    ScriptObject* scope = nullptr;
    ScriptProperty* entry = player->RecallVariableEntry(timeline, name, &scope);
    if (entry == nullptr || scope == nullptr) return false;
    // Found on a prototype of the scope object: the general store looks for the scope object's own.
    if (entry < scope->Table() || entry >= scope->Table() + scope->used) return false;
    if ((entry->GetFlags() & kUnplainStore) || scope->nativeKind == kNativeKindArray ||
        SharedObjectData::IsTracked(scope))
        return false;
    // The general store walks the chain it builds: every object before the scope object lacks the name
    // (the remembered read says so), and none of them may be one of the last two, which take any name.
    ScriptObject* list[CorePlayer::kMaxScopeObjects + 1];
    int n = OpenScopeList(player, timeline, list);
    if (n < 0) n = player->BuildScopeChain(timeline, list);
    int at = 0;
    while (at < n && list[at] != scope) ++at;
    if (at >= n || at > n - 2) return false;
    scope->SetSlotValue(entry, value);
    if (player->hasVariableBindings) scope->NoteBoundVariable(player, entry, name, player->IsLookupCaseSensitive());
    return true;
}

namespace {

// Names a remembered store may write: handler names keep the clip's handler masks, names with '_'
// first are special (never remembered).
bool StorableName(ScriptValue name) {
    const uint16_t* text = name.GetWideText();
    return text != nullptr && text[0] != 0 && text[0] != '_' && !(text[0] == 'o' && text[1] == 'n');
}

// The frame code's own frame runs, with its fast paths.
bool TimelineFrameRuns(const CorePlayer* player) {
    const ScriptFrame* frame = player->topFrame;
    return player->scriptFastPaths && !player->scriptAbort && frame != nullptr &&
           frame->kind == ScriptFrame::kQueued && frame->localsInFrame == 0;
}

}  // namespace

bool StoreIntoTimelineVariable(CorePlayer* player, const uint8_t* record, Timeline* timeline, ScriptValue name,
                               ScriptValue value) {
    if (!TimelineFrameRuns(player) || !name.IsInternedString()) return false;
    ScriptProperty* entry = RecallTimelineStore(player, record, timeline, name);
    if (entry == nullptr) return false;
    // The holder is the clip object the code runs for (RecallTimelineStore compared it).
    if (timeline == nullptr) timeline = player->rootLevel;
    ScriptObject* scope = timeline->GetRootObject();
    if ((entry->GetFlags() & kUnplainStore) || scope->nativeKind == kNativeKindArray ||
        SharedObjectData::IsTracked(scope))
        return false;
    scope->SetSlotValue(entry, value);
    if (player->hasVariableBindings) scope->NoteBoundVariable(player, entry, name, player->IsLookupCaseSensitive());
    return true;
}

void KeepTimelineStore(CorePlayer* player, const uint8_t* record, Timeline* timeline, ScriptValue name) {
    if (!TimelineFrameRuns(player) || !name.IsInternedString() || !StorableName(name)) return;
    const LookupPath* used = nullptr;
    ScriptObject* scope = nullptr;
    ScriptProperty* entry = player->RecallVariableEntry(timeline, name, &scope, &used);
    if (entry == nullptr || scope == nullptr) return;
    KeepTimelineRead(player, record, timeline, name, used, true);
}

}  // namespace tvx
