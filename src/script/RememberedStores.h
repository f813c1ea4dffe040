// Stores into a variable the scope already holds, made through the entry a remembered read of it finds
// (LookupPaths.h), beside the general store (CorePlayer::SetVariableByPath), which defines them.
//
// Contract: the value goes into the remembered entry only where the general store would put it there
// and do nothing else: the entry is the scope object's own (not a prototype's), plain (not watched,
// read-only, marked for versions), of a name that is no handler ("on...") and no special one, on an
// object whose stores nothing tracks (no array length, no shared data) and that comes early enough in
// the scope chain (the general store puts a name the last two objects lack into the first of them).
// Text fields bound to the variable are told as the general store tells them. False, with nothing
// done, otherwise.
#pragma once

#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class Timeline;

bool StoreIntoRememberedVariable(CorePlayer* player, Timeline* timeline, ScriptValue name, ScriptValue value);

// The store of a setVariable record of frame code (record) that the general store may make (the clip is
// the code's to script), through what the record kept of its last store (RecallTimelineStore): true
// when it was made so. Otherwise false with nothing done; the caller makes the general store and then
// calls KeepTimelineStore, which keeps the path the next store at the record can take.
bool StoreIntoTimelineVariable(CorePlayer* player, const uint8_t* record, Timeline* timeline, ScriptValue name,
                               ScriptValue value);
void KeepTimelineStore(CorePlayer* player, const uint8_t* record, Timeline* timeline, ScriptValue name);

}  // namespace tvx
