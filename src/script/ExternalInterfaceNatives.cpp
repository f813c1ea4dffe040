// Native class 14: the natives ExternalInterface's script (class-definition movie) relies on, and the
// player's registry of callbacks a container calls in. The standalone window offers no container:
// available is false and nothing is sent out, but registrations are kept and can be invoked. A host that
// embeds the player sets its container in the player's ExternalCallbacks record.
#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/ValueArray.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/NativeBinding.h"
#include "script/ExternalInterface.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// These are the method indices that NativeExternalInterface switches on. The names count up from
// 0, so inserting one in the first rows would renumber those after it.
enum : int32_t {
    kInitJs = 0, kObjectId, kAddCallback, kEvalJs, kCallOut, kEscapeXml, kUnescapeXml, kJsQuoteString,
    kGetAvailable = 100, kSetAvailable = 101,
};

// Entries of the registry: an object per name holding the name, the function and the registering
// clip's object, stamped with the registrant's security context.
ValueArray* CallbackArray(CorePlayer* player, bool make) {
    CorePlayer::ExternalCallbacks* record = player->GetExternalCallbacks();
    if (record == nullptr) return nullptr;
    // The list is made by the first registration; a lookup passes false and takes a missing list
    // as no callbacks.
    if (record->callbacks == nullptr && make) record->callbacks = new ValueArray(player->GetCollector());
    return record->callbacks;
}

ScriptValue EntryMember(CorePlayer* player, ScriptObject* entry, const char* name) {
    ScriptValue n;
    player->InternName(&n, name);
    ScriptProperty* p = entry->FindPropertyByRule(n);
    // A member that was never set, such as target for a registration without a clip, comes back as
    // a default value.
    return p != nullptr ? p->value.Resolved() : ScriptValue();
}

void SetEntryMember(CorePlayer* player, ScriptObject* entry, const char* name, ScriptValue value) {
    ScriptValue n;
    player->InternName(&n, name);
    entry->SetMember(n, value, 0);
}

// The text with each character of from (one byte each) replaced by its entity.
void Escape(const char* text, CharBuffer& out) {
    // Goes over the source once and never over what it wrote, so the & of a new entity is not
    // escaped again: a<b becomes a&lt;b.
    for (const char* p = text; *p != 0; ++p) {
        switch (*p) {
            case '&': out.AppendText("&amp;"); break;
            case '<': out.AppendText("&lt;"); break;
            case '>': out.AppendText("&gt;"); break;
            case '"': out.AppendText("&quot;"); break;
            case '\'': out.AppendText("&apos;"); break;
            default: out.AppendChar(*p); break;
        }
    }
}

void Unescape(const char* text, CharBuffer& out) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    // Decoded characters are not read again, so &amp;lt; gives &lt; and not <. An & that starts
    // none of the five entities is copied as it stands.
    for (const char* p = text; *p != 0;) {
        bool matched = false;
        if (*p == '&') {
            for (const auto& e : kEntities) {
                const size_t n = std::strlen(e.entity);
                if (std::strncmp(p, e.entity, n) == 0) {
                    out.AppendChar(e.c);
                    p += n;
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out.AppendChar(*p++);
    }
}

void QuoteForScript(const char* text, CharBuffer& out) {
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '"') out.AppendChar('\\');
        out.AppendChar(*p);
    }
}

// _escapeXML, _unescapeXML, _jsQuoteString: a string, or null when the text made is empty.
void TextResult(NativeCall* call, void (*transform)(const char*, CharBuffer&)) {
    CorePlayer* player = call->player;
    // Null is set first, so a missing argument, a failed conversion and an empty result all answer
    // null.
    call->result.SetNull();
    if (call->argc < 1) return;
    char* text = player->ValueToString(call->args[0]);
    if (text == nullptr) return;
    CharBuffer made;
    transform(text, made);
    FreeMemory(text);
    if (made.Length() > 0) call->result.ReplaceWithStringFromBuffer(player, made, player->CurrentVersion());
}

void AddCallback(NativeCall* call) {
    CorePlayer* player = call->player;
    // False stands until the registration succeeds, whichever check below returns early.
    call->result.ReplaceWithBool(0);
    SecurityContext* context = player->currentContext;
    if (!player->CheckScriptAccess(context) || call->argc < 2) return;
    char* name = player->ValueToString(call->args[0]);
    if (name == nullptr || *name == 0) {
        FreeMemory(name);
        return;
    }
    call->result.ReplaceWithBool(ExternalCallbackList::Add(player, name, call->args[1],
                                                           static_cast<Timeline*>(call->target), context));
    FreeMemory(name);
}

}  // namespace

ScriptObject* ExternalCallbackList::Find(CorePlayer* player, const char* name, int32_t* index) {
    ValueArray* list = CallbackArray(player, false);
    if (list == nullptr) return nullptr;
    // The stored name is turned into text afresh for each entry and freed before the next. The
    // index is written only on a match, so Add's -1 stays otherwise.
    for (uint32_t i = 0; i < list->Count(); ++i) {
        ScriptObject* entry = list->Data()[i].GetObjectPointer();
        if (entry == nullptr) continue;
        char* text = player->ValueToString(EntryMember(player, entry, "name"));
        const bool same = text != nullptr && std::strcmp(text, name) == 0;
        FreeMemory(text);
        if (same) {
            if (index != nullptr) *index = static_cast<int32_t>(i);
            return entry;
        }
    }
    return nullptr;
}

bool ExternalCallbackList::Add(CorePlayer* player, const char* name, ScriptValue function, Timeline* target,
                               SecurityContext* context) {
    ValueArray* list = CallbackArray(player, true);
    if (list == nullptr) return false;
    int32_t index = -1;
    ScriptObject* old = Find(player, name, &index);
    // Replacing needs a context that may reach the one stamped on the old entry; a caller without
    // a context can add a new name but not replace one.
    if (old != nullptr && (context == nullptr || !context->CanAccess(old->GetSecurityContext(), false))) return false;
    // The new entry is filled completely before the list is touched, so a failure to make it
    // leaves the old registration in force.
    ScriptValue entry;
    entry.ReplaceWithNewObject(player);
    ScriptObject* e = entry.GetObjectPointer();
    if (e == nullptr) return false;
    ScriptValue text;
    text.SetString(player, name, player->CurrentVersion());
    SetEntryMember(player, e, "name", text);
    text.Clear();
    SetEntryMember(player, e, "function", function);
    // The clip's object is stored, not the Timeline itself; Invoke gets the Timeline back from
    // that object.
    if (target != nullptr && target->GetRootObject() != nullptr) {
        ScriptValue clip;
        clip.ReplaceWithObject(target->GetRootObject());
        SetEntryMember(player, e, "target", clip);
        clip.Clear();
    }
    e->SetSecurityContext(context);
    // The array holds a count of its own on each entry, so that the collector's counting keeps them.
    ScriptValue counted;
    counted.InitCopy(entry);
    // Only the local value is released; the count taken by InitCopy is the one that passes to the
    // array.
    entry.Clear();
    if (old != nullptr) {
        // The new registration takes the old one's place.
        list->Data()[index].Clear();
        // The slot's old count was released just before; overwriting the slot first would lose it.
        // The new entry keeps the old position, so the list does not grow.
        list->Data()[index] = counted;
        return true;
    }
    if (list->Push(counted)) return true;
    // Nothing took the count over, so it is given back here.
    counted.Clear();
    return false;
}

void ExternalCallbackList::Clear(CorePlayer* player) {
    CorePlayer::ExternalCallbacks* record = player->GetExternalCallbacks();
    if (record == nullptr) return;
    if (record->callbacks == nullptr) return;
    // Each count that Add handed to the array is released before the array itself is deleted.
    for (uint32_t i = 0; i < record->callbacks->Count(); ++i) record->callbacks->Data()[i].Clear();
    delete record->callbacks;
    // With the pointer null, Find reports no entry and a later Add would start a new list.
    record->callbacks = nullptr;
}

char* ExternalCallbackList::Invoke(CorePlayer* player, const char* name, const char* request) {
    ScriptObject* entry = Find(player, name, nullptr);
    return entry != nullptr ? ExternalCallback::Invoke(player, entry, request) : nullptr;
}

char* ExternalCallback::Invoke(CorePlayer* player, ScriptObject* entry, const char* request) {
    ScriptObject* function = EntryMember(player, entry, "function").GetObjectPointer();
    ScriptObject* target = EntryMember(player, entry, "target").GetObjectPointer();
    ScriptValue text;
    text.SetString(player, request != nullptr ? request : "", player->CurrentVersion());
    // The depth before the argument is pushed shows afterwards whether the call left a result.
    const int32_t before = player->OperandCount();
    player->PushPendingValue(text);
    text.Clear();
    // The cast holds because Add stores nothing but a clip's root object under target.
    Timeline* clip = target != nullptr ? static_cast<ClipObject*>(target)->GetTimeline() : nullptr;
    // A return of 1 means that actions were queued and have to run before their result can be on
    // the stack.
    if (player->CallMethodByName(target, clip, "", 1, 0, function, 0, 0) == 1) player->RunActions(1);
    ScriptValue result;
    // Popping only above the old depth keeps a call that left nothing from taking a value that was
    // on the stack before it. The result then stays a default value, and the text of that is
    // returned.
    if (player->OperandCount() > before) player->PopValue(&result);
    return player->ValueToString(result);
}

namespace {

// The container, for code the player's script-access mode lets reach it; null otherwise.
ExternalContainer* ReachableContainer(CorePlayer* player) {
    CorePlayer::ExternalCallbacks* record = player->GetExternalCallbacks();
    // The container is looked for first, so the access check runs only when there is one to reach.
    if (record == nullptr || record->container == nullptr) return nullptr;
    return player->CheckScriptAccess(player->currentContext) ? record->container : nullptr;
}

// _evalJS and _callOut: the text of the argument to the container; its reply as the string result.
void SendOut(NativeCall* call, bool evaluate) {
    CorePlayer* player = call->player;
    if (call->argc < 1) return;
    char* text = player->ValueToString(call->args[0]);
    // Text that is empty or could not be made never reaches the container, and the result then
    // stays as it was on entry, as it does when the container gives no reply.
    ExternalContainer* container = text != nullptr && *text != 0 ? ReachableContainer(player) : nullptr;
    CharBuffer reply;
    if (container != nullptr && (evaluate ? container->Evaluate(text, &reply) : container->CallOut(text, &reply)))
        call->result.ReplaceWithStringFromBuffer(player, reply, player->CurrentVersion());
    // Freed only now, since the container reads the text during the call.
    FreeMemory(text);
}

}  // namespace

void NativeExternalInterface(NativeCall* call) {
    CorePlayer* player = call->player;
    switch (call->methodIndex) {
        case kInitJs:
            if (CorePlayer::ExternalCallbacks* record = player->GetExternalCallbacks()) {
                // The host set its container (or none) when it made the player; the flag says it was asked.
                record->flags = 1;
            }
            return;
        case kObjectId:
            if (ExternalContainer* container = ReachableContainer(player); container && container->ObjectId())
                call->result.ReplaceWithString(player, container->ObjectId(), player->CurrentVersion());
            return;
        case kEvalJs:
            SendOut(call, true);
            return;
        case kCallOut:
            SendOut(call, false);
            return;
        case kAddCallback:
            AddCallback(call);
            return;
        case kEscapeXml:
            TextResult(call, Escape);
            return;
        case kUnescapeXml:
            TextResult(call, Unescape);
            return;
        case kJsQuoteString:
            TextResult(call, QuoteForScript);
            return;
        // Asks only whether a container is set; the access check of ReachableContainer is not part
        // of the answer, so true does not promise that a call will go out.
        case kGetAvailable: {
            CorePlayer::ExternalCallbacks* record = player->GetExternalCallbacks();
            call->result.ReplaceWithBool(record != nullptr && record->container != nullptr ? 1 : 0);
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
