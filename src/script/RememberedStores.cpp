#include "script/RememberedStores.h"

#include "player/CorePlayer.h"
#include "remote/SharedObjectData.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Marks that make a store of the entry go the general way.
constexpr uint32_t kUnplainStore =
    kWatched | kReadOnly | kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8 | kVisibleBelow6;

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
    const int n = player->BuildScopeChain(timeline, list);
    int at = 0;
    while (at < n && list[at] != scope) ++at;
    if (at >= n || at > n - 2) return false;
    scope->SetSlotValue(entry, value);
    if (player->hasVariableBindings) scope->NoteBoundVariable(player, entry, name, player->IsLookupCaseSensitive());
    return true;
}

}  // namespace tvx
