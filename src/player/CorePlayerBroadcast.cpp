// Events that scripts observe: listener broadcasts in every security domain, onSoundComplete for finished
// sounds, and the player's tables of names that scripts reach.
#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "sys/SystemClock.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "script/ActionList.h"
#include "script/ClipRef.h"
#include "script/NameTable.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

const char* const kClipPropertyNames[] = {
    "_x",      "_y",           "_xscale", "_yscale",   "_currentframe", "_totalframes", "_alpha",      "_visible",
    "_width",  "_height",      "_rotation", "_target", "_framesloaded", "_name",        "_droptarget", "_url",
    "_highquality", "_focusrect", "_soundbuftime", "_quality", "_xmouse", "_ymouse",
};

// Work queued by a script call runs at once.
bool HasQueuedActions(const DisplayRoot* display) {
    return display && (display->mainActions.Count() > 0 || display->initActions.Count() > 0 ||
                       display->secondActions.Count() > 0);
}

}  // namespace

void CorePlayer::InitPropertyNames() {
    propertyNames_ = NameTable::Create(collector_, 16);
    if (!propertyNames_) return;
    for (int32_t i = 0; i < 22; ++i) {
        ScriptValue name;
        InternCString(&name, kClipPropertyNames[i], 6);
        propertyNames_->Insert(name, static_cast<uint32_t>(i + 1), false);
    }
}

int32_t CorePlayer::ClipPropertyNumber(ScriptValue name) const {
    uint32_t number = 0;
    if (!propertyNames_ || !propertyNames_->Lookup(name, &number, false)) return 0;
    return static_cast<int32_t>(number);
}

ScriptObject* CorePlayer::DefineNativeFunction(ScriptObject* object, const char* name, void (*handler)(NativeCall*),
                                               uint32_t index) {
    if (!object) return nullptr;
    ScriptObject* function = CreateScriptObject(0);
    if (!function) return nullptr;
    function->SetNativeHandler(handler);
    function->SetNativeData(index);
    object->SetMemberByName(name, ScriptValue::Pointer(function, ScriptValue::kTagObject), 0);
    return function;
}

bool CorePlayer::ReadUseCodepage() {
    // The globals of a context are made with its first script; a context without them has no setting.
    ScriptObject* global = currentContext ? currentContext->GlobalObject() : nullptr;
    if (!global) return false;
    ScriptValue name;
    InternName(&name, "System");
    ScriptProperty* member = global->FindPropertyByRule(name);
    ScriptObject* system = member ? ScriptValue(member->value.ResolvedWord()).GetObjectPointer() : nullptr;
    if (!system) return false;
    InternName(&name, "useCodepage");
    member = system->FindPropertyByRule(name);
    if (!member) return false;
    return ValueToBoolean(ScriptValue(member->value.ResolvedWord())) != 0;
}

bool CorePlayer::BroadcastMessage(ScriptObject* broadcaster, ScriptValue eventName, const ScriptValue* args,
                                  int32_t argc, bool input) {
    // Under the abort no listener would hear it: nothing is pushed for a call that runs nothing.
    if (!broadcaster || scriptAbort) return false;
    // While the settings panel waits for an answer, input reaches only the player's own movies.
    if (input && settingsPanelOpen) {
        SecurityContext* context = broadcaster->GetSecurityContext();
        if (!context || !context->IsPrivileged()) return false;
    }
    // Objects of another domain reach the listeners as null.
    for (int32_t i = argc - 1; i >= 0; --i) PushCheckedValue(args[i]);
    PushPendingValue(eventName);
    ScriptValue method;
    InternName(&method, "broadcastMessage");
    int32_t before = OperandCount() - (argc + 1);
    // The broadcaster's own broadcastMessage (the native calls each listener straight, see Broadcast), or
    // a script function put in its place, run at once.
    if (CallMethodAndRun(broadcaster, nullptr, method, argc + 1, 0, nullptr, 0, 0) != 1 && HasQueuedActions(display))
        RunActions(0);
    ScriptValue result;
    if (OperandCount() > before) PopValue(&result);
    return result.IsBoolean() && result.GetBoolean() != 0;
}

bool CorePlayer::NotifyBroadcaster(const char* broadcaster, const char* event, const ScriptValue* args, int32_t argc,
                                   bool input) {
    // The listeners' code gets a full time-out window of its own, unless a script is already running.
    if (interpreterDepth == 0) scriptStartTime = PlayerMilliseconds();
    ScriptObject* globals[8];
    int count = securityManager.GlobalObjects(globals, 8);
    bool result = false;
    for (int g = 0; g < count; ++g) {
        ScriptObject* global = globals[g];
        SecurityContext* savedContext = currentContext;
        currentContext = global->GetSecurityContext();
        ScriptObject* target = nullptr;
        bool dotted = false;
        for (const char* p = broadcaster; *p; ++p) dotted = dotted || *p == '.';
        if (!dotted) {
            if (GarbageCollector::CollectorOf(global)->Owner()) {
                ScriptValue name;
                InternName(&name, broadcaster);
                ScriptProperty* member = global->FindPropertyByRule(name);
                if (member) target = ScriptValue(member->value.ResolvedWord()).GetObjectPointer();
            }
        } else {
            // Each step of the path must exist and, but for the last, hold an object.
            size_t length = 0;
            while (broadcaster[length]) ++length;
            char* path = static_cast<char*>(AllocateMemory(length + 1));
            if (path) {
                for (size_t i = 0; i <= length; ++i) path[i] = broadcaster[i];
                ScriptObject* at = global;
                char* part = path;
                for (;;) {
                    char* dot = part;
                    while (*dot && *dot != '.') ++dot;
                    bool last = *dot == 0;
                    *dot = 0;
                    ScriptValue name;
                    InternName(&name, part);
                    ScriptProperty* member = at->FindPropertyByRule(name);
                    ScriptValue value = member ? ScriptValue(member->value.ResolvedWord()) : ScriptValue();
                    if (last) {
                        target = value.GetObjectPointer();
                        break;
                    }
                    at = value.GetObjectPointer();
                    if (!at) break;
                    part = dot + 1;
                }
                FreeMemory(path);
            }
        }
        if (target) {
            ScriptValue eventName;
            InternCString(&eventName, event, CurrentVersion());
            if (BroadcastMessage(target, eventName, args, argc, input)) result = true;
        }
        currentContext = savedContext;
    }
    return result;
}

void CorePlayer::DeliverSoundComplete(ClipRef* reference) {
    ScriptObject* sound = reference ? reference->Resolve(false) : nullptr;
    if (!sound) return;
    ScriptValue method;
    InternCString(&method, "onSoundComplete", CurrentVersion());
    // A script handler runs here and now (its body entered straight when it can be), not with whatever
    // script runs next.
    CallMethodAndRun(sound, nullptr, method, 0, 0, nullptr, 0, 0);
    if (HasQueuedActions(display)) RunActions(0);
    ScriptValue dropped;
    PopValue(&dropped);
}

}  // namespace tvx
