// Native class 300: the 8-bit XML tokenizer as an array of token records, reached only through
// ASnative(300, n) (the index is not looked at).
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "net/SecurityScope.h"
#include "net/XmlTokenizer.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// One record into *record (holding a count): type, value, empty and attrs (one string member per
// attribute, in list order).
bool MakeTokenRecord(CorePlayer* player, const XmlToken& token, int version, ScriptValue* record) {
    record->ReplaceWithNewObject(player);
    ScriptObject* object = record->GetObjectPointer();
    if (object == nullptr) return false;
    object->SetNumberMember("type", token.type);
    ScriptValue value;
    // A token without text still gets a value member, holding the empty string.
    value.SetString(player, token.text != nullptr ? token.text : "", version);
    object->SetMemberByName("value", value, 0);
    object->SetBoolMember("empty", token.emptyElement);
    ScriptValue attrs;
    attrs.ReplaceWithNewObject(player);
    if (ScriptObject* a = attrs.GetObjectPointer()) {
        for (const XmlToken::Attribute* p = token.attributes; p != nullptr; p = p->next) {
            ScriptValue name, text;
            player->InternCString(&name, p->name, version);
            text.SetString(player, p->value, version);
            a->SetMember(name, text, 0);
        }
    }
    // attrs is set for every token, so script can enumerate it even when the token has no
    // attributes.
    object->SetMemberByName("attrs", attrs, 0);
    attrs.Clear();
    return true;
}

}  // namespace

void DispatchXmlTokenRecords(NativeCall* call) {
    // Exactly three arguments are taken: the text, the object that receives the records, and a
    // flag for the tokenizer.
    if (call->argc != 3) return;
    CorePlayer* player = call->player;
    ScriptObject* out = call->args[1].GetObjectPointer();
    if (out == nullptr) return;
    SecurityScope scope;
    scope.EnterForObject(player, call->thisValue.GetObjectPointer());
    // The text belongs to this function, so the loop leaves by break, never by return, to reach
    // FreeMemory.
    char* text = player->ValueToString(call->args[0]);
    if (text == nullptr) return;
    int version = player->CurrentVersion();
    XmlTokenizer8 tokenizer;
    tokenizer.Init(text, version, player->ReadUseCodepage(), false, player->ValueToBoolean(call->args[2]));
    const XmlEntityTable* entities = GetPlatformContext().xmlEntities;
    XmlToken token;
    int32_t code = 0;
    // Record n becomes member n of out, starting at 0. out is not emptied first, so members past
    // the last token stay.
    for (int32_t n = 0;; ++n) {
        code = tokenizer.NextToken(&token, entities);
        if (code != kXmlTokenReady) break;
        ScriptValue record;
        if (!MakeTokenRecord(player, token, version, &record)) {
            // Records stored before the failure remain in out; only the returned code tells that
            // the list is cut short.
            code = kXmlOutOfMemory;
            break;
        }
        ScriptValue name;
        player->Names().IntToName(&name, n);
        out->SetMember(name, record, 0);
        record.Clear();
    }
    FreeMemory(text);
    // Reaching the end of the text is reported as 0, and any other code that stopped the loop is
    // returned unchanged.
    call->result.ReplaceWithInt(code == kXmlEndOfText ? 0 : code, player);
}

}  // namespace tvx
