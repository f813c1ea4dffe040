// Native class 101: Object.prototype's methods, Function.prototype.call and apply, Object.registerClass,
// the constructor behind Object and Function, and the broadcaster's broadcastMessage.
#include <cstring>
#include <optional>

#include "core/MemoryHeap.h"
#include "core/ValueArray.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// The object of a value, primitives wrapped in their Number, String or Boolean object; undefined when
// there is none.
void ObjectOfValue(CorePlayer* player, ScriptValue value, ScriptValue* out) {
    if (value.GetType() == ScriptValue::kTagObject) {
        out->ReplaceWithObject(value.GetObjectPointer());
        return;
    }
    ScriptValue wrapped;
    if (player->WrapPrimitive(value, &wrapped)) out->Assign(&wrapped);
}

// An own property by the string of a value, under the current case rule.
ScriptProperty* OwnPropertyOf(CorePlayer* player, ScriptObject* object, ScriptValue name) {
    char* text = player->ValueToString(name);
    if (text == nullptr) return nullptr;
    ScriptProperty* p = object->GetMemberByName(text);
    FreeMemory(text);
    return p;
}

// Pushes args[first..argc) last first, so that the first of them ends on top; returns their count.
int PushArguments(CorePlayer* player, const NativeCall* call, int first) {
    int n = 0;
    for (int i = call->argc - 1; i >= first; --i, ++n) player->PushCheckedValue(call->args[i]);
    return n;
}

void CallWithReceiver(NativeCall* call, ScriptObject* function, bool apply) {
    CorePlayer* player = call->player;
    ScriptObject* receiver = call->argc > 0 ? player->ValueToObject(call->args[0]) : nullptr;
    if (receiver == nullptr) receiver = player->GetGlobalObject(true);
    if (receiver != nullptr && !player->MayAccessObject(receiver, 1)) {
        call->result.ReplaceWithUndefined();
        return;
    }
    // The count is what reached the stack: a push the stack had no room for stopped the scripts, and the
    // call then takes what was pushed and leaves its one undefined result.
    const int32_t before = player->OperandCount();
    if (!apply) {
        PushArguments(player, call, 1);
    } else if (call->argc > 1) {
        if (ScriptObject* list = player->ValueToObject(call->args[1])) {
            for (int32_t i = list->GetLength() - 1; i >= 0 && !player->scriptAbort; --i) {
                ScriptValue v;
                list->GetElement(i, &v);
                player->PushValue(v);
            }
        }
    }
    const int argc = player->OperandCount() - before;
    ScriptValue noName;
    if (player->CallMethodAndRun(receiver, call->target, noName, argc, 0, function, 0, 0) < 0) return;
    ScriptValue v;
    player->PopValue(&v);
    call->result.Assign(&v);
}

void Broadcast(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    ScriptValue listenersName;
    player->InternName(&listenersName, "_listeners");
    ScriptValue listenersValue;
    if (!player->GetMemberByCaseRule(self, listenersName, &listenersValue, 0, nullptr)) return;
    ScriptObject* listeners = player->ValueToObject(listenersValue);
    if (listeners == nullptr || call->argc < 1) return;
    ScriptValue event;
    player->ValueToName(&event, call->args[0]);
    if (event.Tag() != ScriptValue::kTagName) return;

    // A listener that throws ends its own call only: every listener hears the event. Inside a run the
    // first exception waits here, held by a root of its own, until the last listener has run, and then
    // goes on to the code that broadcast; a later one is forgotten, as a throw nobody catches is. Outside
    // every run each listener's call is a run of its own, whose end forgets its throw.
    std::optional<ValueArray> held;
    auto callOne = [&](ScriptValue element) {
        ScriptObject* listener = player->ValueToObject(element);
        if (listener == nullptr || player->scriptAbort) return;
        int argc = PushArguments(player, call, 1);
        // Entered straight from here when it can be, as clip events are; one result left either way.
        player->CallMethodAndRun(listener, call->target, event, argc, 0, nullptr, 0, 0);
        player->DropValue();
        call->result.ReplaceWithBool(1);
        if (player->pendingCompletion == 1 && !player->scriptAbort) {
            ValueArray* thrown = player->thrownValues;
            if (!held) held.emplace(player->GetCollector());
            if (held->Count() == 0 && thrown->Count() > 0) (void)held->Push(thrown->Data()[thrown->Count() - 1]);
            thrown->Pop();
            player->pendingCompletion = 0;
        }
    };
    auto handOnTheThrow = [&] {
        if (held && held->Count() > 0 && !player->scriptAbort && player->thrownValues->Push(held->Data()[0]))
            player->pendingCompletion = 1;
    };
    if (player->CurrentVersion() >= 7) {
        // Listeners added or removed during this broadcast change only the next one.
        int32_t n = listeners->GetLength();
        if (n <= 0) return;
        ValueArray snapshot(player->GetCollector());
        for (int32_t i = 0; i < n; ++i) {
            ScriptValue v;
            listeners->GetElement(i, &v);
            if (!snapshot.Push(v)) return;
        }
        for (uint32_t i = 0; i < snapshot.Count(); ++i) callOne(snapshot.Data()[i]);
        handOnTheThrow();
        return;
    }
    // Older code sees the list as each listener leaves it.
    for (int32_t i = 0; i < listeners->GetLength(); ++i) {
        ScriptValue v;
        listeners->GetElement(i, &v);
        callOne(v);
    }
    handOnTheThrow();
}

}  // namespace

void NativeObject(NativeCall* call) {
    CorePlayer* player = call->player;
    if (call->methodIndex == 9 && !call->construct) {
        if (call->argc > 0 && !call->args[0].IsNullOrUndefined()) {
            ObjectOfValue(player, call->args[0], &call->result);
        } else {
            call->result.ReplaceWithNewObject(player);
            player->InheritFromClass(call->result.GetObjectPointer(), "Object", 0);
        }
        return;
    }
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (self == nullptr) return;
    switch (call->methodIndex) {
        case 9:
            if (call->argc > 0 && !call->args[0].IsNullOrUndefined()) {
                ScriptValue replaced;
                ObjectOfValue(player, call->args[0], &replaced);
                // The this slot holds no count: the construct result is pushed as it stands.
                if (replaced.GetType() == ScriptValue::kTagObject) call->thisValue = replaced;
                replaced.Clear();
            }
            return;
        case 0: {  // watch
            call->result.ReplaceWithBool(0);
            if (call->argc < 2) return;
            ScriptValue name;
            player->ValueToName(&name, call->args[0]);
            ScriptValue userData = call->argc > 2 ? call->args[2] : ScriptValue();
            call->result.ReplaceWithBool(self->Watch(name, call->args[1], userData, player->IsLookupCaseSensitive()));
            return;
        }
        case 1: {  // unwatch
            call->result.ReplaceWithBool(0);
            if (call->argc < 1) return;
            ScriptValue name;
            player->ValueToName(&name, call->args[0]);
            call->result.ReplaceWithBool(self->Unwatch(name));
            return;
        }
        case 2: {  // addProperty
            call->result.ReplaceWithBool(0);
            if (call->argc < 3) return;
            ScriptValue name;
            player->ValueToName(&name, call->args[0]);
            if (name.Tag() != ScriptValue::kTagName) return;
            call->result.ReplaceWithBool(self->AddProperty(name, call->args[1], call->args[2], 0));
            return;
        }
        case 3:  // valueOf: this as passed, primitives included
            call->result.Assign(&call->thisValue);
            return;
        case 4:
            call->result.ReplaceWithString(player, self->IsFunction() ? "[type Function]" : "[object Object]",
                                           player->CurrentVersion());
            return;
        case 5:
        case 7: {  // hasOwnProperty, isPropertyEnumerable
            call->result.ReplaceWithBool(0);
            if (call->argc < 1) return;
            ScriptProperty* p = OwnPropertyOf(player, self, call->args[0]);
            if (p == nullptr) return;
            uint32_t hiddenBy = call->methodIndex == 5 ? kVisibleBelow6 : kDontEnum;
            call->result.ReplaceWithBool((p->GetFlags() & hiddenBy) == 0);
            return;
        }
        case 6: {  // isPrototypeOf
            call->result.ReplaceWithBool(0);
            if (call->argc < 1) return;
            ScriptObject* o = player->ValueToObject(call->args[0]);
            if (o == nullptr) return;
            int steps = 0;
            for (ScriptObject* link = o->GetProto(); link != nullptr && steps < kMaxProtoSteps;
                 link = link->GetProto(), ++steps) {
                if (link == self) {
                    call->result.ReplaceWithBool(1);
                    return;
                }
            }
            return;
        }
        case 8: {  // Object.registerClass
            call->result.ReplaceWithBool(0);
            if (call->argc < 2) return;
            ScriptValue cls = call->args[1];
            ScriptObject* clsObject = cls.IsNullOrUndefined() ? nullptr : player->ValueToObject(cls);
            if (!cls.IsNullOrUndefined() && (clsObject == nullptr || !clsObject->IsFunction())) return;
            char* symbol = player->ValueToString(call->args[0]);
            if (symbol == nullptr) return;
            call->result.ReplaceWithBool(player->RegisterClass(symbol, clsObject));
            FreeMemory(symbol);
            return;
        }
        case 10:
        case 11:
            if (!self->IsFunction()) return;
            CallWithReceiver(call, self, call->methodIndex == 11);
            return;
        case 12:
            Broadcast(call, self);
            return;
        default:
            return;
    }
}

bool CorePlayer::RegisterClass(const char* symbol, ScriptObject* cls) {
    SecurityContext* context = currentContext;
    if (context == nullptr) return false;
    ScriptObject* registry = context->ClassRegistry();
    if (registry == nullptr) {
        registry = CreateScriptObject(4);
        if (registry == nullptr || !KeepForDomain(registry)) return false;
        context->SetClassRegistry(registry);
    }
    ScriptValue name;
    InternCString(&name, symbol, LookupVersion());
    if (cls == nullptr) {
        registry->DeleteProperty(name);
        return true;
    }
    return registry->SetMember(name, ScriptValue::Pointer(cls, ScriptValue::kTagObject), 0) != nullptr;
}

ScriptObject* CorePlayer::FindRegisteredClass(const char* symbol) {
    ScriptObject* registry = currentContext != nullptr ? currentContext->ClassRegistry() : nullptr;
    if (registry == nullptr) return nullptr;
    ScriptValue name;
    InternCString(&name, symbol, LookupVersion());
    ScriptProperty* p = registry->FindPropertyByRule(name);
    return p != nullptr ? p->value.Resolved().GetObjectPointer() : nullptr;
}

void CorePlayer::PushCheckedValue(ScriptValue value) {
    ScriptObject* o = value.GetType() == ScriptValue::kTagObject || value.GetType() == ScriptValue::kTagClip
                          ? ValueToObject(value)
                          : nullptr;
    if (o != nullptr && !MayAccessObject(o, 0)) value = ScriptValue::FromWord(ScriptValue::kNull);
    PushValue(value);
}

bool CorePlayer::BroadcastMessageByName(ScriptObject* object, const char* event, const ScriptValue* args, int argc,
                                        bool userInput) {
    ScriptValue name;
    InternName(&name, event);
    return BroadcastMessage(object, name, args, argc, userInput);
}

}  // namespace tvx
