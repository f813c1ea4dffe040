// The player's registry of ExternalInterface callbacks: the functions movies registered under names a
// container may call. Lives in the player's ExternalCallbacks record as a collector root of entries;
// a registration replaces an earlier one of the same name when the registrant may reach its domain.
#pragma once
#include "script/NativeCall.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptObject;
class SecurityContext;
class Timeline;

struct ExternalCallbackList {
    // The entry registered under exactly that name (case counts), or null; index receives its slot.
    static ScriptObject* Find(CorePlayer* player, const char* name, int32_t* index);
    static bool Add(CorePlayer* player, const char* name, ScriptValue function, Timeline* target,
                    SecurityContext* context);
    // Forgets every registration (the player's destructor, before its collector goes).
    static void Clear(CorePlayer* player);
    // The container's way in: calls the function with the request text on its target, runs what it
    // queued, and gives the result's text (FreeMemory); null when no such name is registered.
    static char* Invoke(CorePlayer* player, const char* name, const char* request);
};

void NativeExternalInterface(NativeCall* call);

}  // namespace tvx
