// The player's registry of ExternalInterface callbacks: the functions movies registered under names a
// container may call. Lives in the player's ExternalCallbacks record as a collector root of entries;
// a registration replaces an earlier one of the same name when the registrant may reach its domain.
#pragma once
#include "core/CharBuffer.h"
#include "script/NativeCall.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptObject;
class SecurityContext;
class Timeline;

// What a host that embeds the player offers ExternalInterface: the container evaluates script text of its
// own language and takes call requests, each answered with a reply text, and may know the player's object
// by an id. Set in the player's ExternalCallbacks record; while there is none, available is false.
class ExternalContainer {
public:
    virtual ~ExternalContainer() = default;
    // True with the reply when the container gave one.
    virtual bool Evaluate(const char* code, CharBuffer* reply) = 0;
    virtual bool CallOut(const char* request, CharBuffer* reply) = 0;
    // The player's object in the container, or null.
    virtual const char* ObjectId() = 0;
};

// One registration: an entry object of the list holding the name, the function and the registering clip's
// object as members, stamped with the registrant's security context; the list's counted reference keeps it.
struct ExternalCallback {
    // The container's way in to one registration: calls its function with the request text on its
    // target, runs what that queued, and gives the result's text (FreeMemory).
    static char* Invoke(CorePlayer* player, ScriptObject* entry, const char* request);
};

struct ExternalCallbackList {
    // The entry registered under exactly that name (case counts), or null; index receives its slot.
    static ScriptObject* Find(CorePlayer* player, const char* name, int32_t* index);
    static bool Add(CorePlayer* player, const char* name, ScriptValue function, Timeline* target,
                    SecurityContext* context);
    // Forgets every registration (the player's destructor, before its collector goes).
    static void Clear(CorePlayer* player);
    // The registration of that name invoked (ExternalCallback::Invoke); null when there is none.
    static char* Invoke(CorePlayer* player, const char* name, const char* request);
};

void NativeExternalInterface(NativeCall* call);

}  // namespace tvx
