/*
 * Raises script events from native code by pushing arguments on the player's operand stack and
 * running the method, with helpers that look up, read and write script values.
 */
#include "script/ScriptEvents.h"

#include "core/CharBuffer.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace tvx {

void CallScriptEvent(CorePlayer* player, ScriptObject* object, const char* name, const ScriptValue* args,
                     int32_t argc, ScriptValue* result) {
    // On this early return *result keeps whatever the caller had in it.
    if (player == nullptr || object == nullptr || player->destroying) return;
    SecurityScope scope;
    scope.EnterForObject(player, object);
    // The depth before the call marks which operands are the caller's, so the cleanup below stops
    // there.
    const int base = player->OperandCount();
    // Pushed last to first: with argc 2, args[1] goes in before args[0], which ends on top.
    for (int32_t i = argc - 1; i >= 0; --i) player->PushPendingValue(args[i]);
    ScriptValue method;
    player->InternName(&method, name);
    player->CallMethodAndRun(object, nullptr, method, argc, 0, nullptr, 0, 0);
    if (result != nullptr && player->OperandCount() > base) {
        ScriptValue top;
        player->PopValue(&top);
        result->InitCopy(top);
    }
    while (player->OperandCount() > base) player->DropValue();
    if (player->interpreterDepth == 0) player->RunActions(1);
}

bool HasScriptMethod(CorePlayer* player, ScriptObject* object, const char* name) {
    ScriptValue value;
    if (object == nullptr || !player->GetMemberByName(object, name, &value, 0, nullptr)) return false;
    ScriptObject* f = value.Resolved().GetObjectPointer();
    return f != nullptr && f->IsFunction();
}

std::string ScriptValueText(CorePlayer* player, ScriptValue value) {
    CharBuffer text;
    player->ValueToCharBuffer(value.Resolved(), &text);
    // Building a std::string from a null pointer is undefined, so null data becomes empty text.
    return text.Data() ? std::string(text.Data()) : std::string();
}

void SetTextMember(CorePlayer* player, ScriptObject* object, const char* name, const char* text) {
    ScriptValue v;
    v.SetString(player, text, player->CurrentVersion());
    object->SetMemberByName(name, v, 0);
    v.Clear();
}

}  // namespace tvx
