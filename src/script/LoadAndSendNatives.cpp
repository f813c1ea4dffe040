// Native class 301: load, send, sendAndLoad and decode of LoadVars and XML (load also of style sheets).
// The transfer methods only queue a request; the fetch, the sandbox and the onData/onLoad events come
// with the next pass of the player's URL queue.
#include <cstring>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "player/UrlRequest.h"
#include "script/NativeBinding.h"
#include "script/RequestHeaders.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

enum Method : int32_t { kLoad = 0, kSend = 1, kSendAndLoad = 2, kDecode = 3 };

// this as the text a send carries: the document or the name=value pairs, in the system code page when
// the movie asked for it. Null when it does not convert.
char* BodyText(CorePlayer* player, ScriptValue self) {
    char* text = player->ValueToString(self);
    if (text && player->CurrentVersion() >= 6 && player->ReadUseCodepage()) {
        char* converted = Utf8ToAnsiAlloc(text);
        FreeMemory(text);
        text = converted;
    }
    return text;
}

// The header block of a POST: this.contentType (prototype chain included) and this._customHeaders.
char* HeaderBlock(CorePlayer* player, ScriptObject* self) {
    ScriptValue value;
    char* contentType = nullptr;
    ScriptObject* headers = nullptr;
    if (self && player->GetMemberByName(self, "contentType", &value, 0, nullptr) && !value.IsUndefined()) {
        // A NUL inside the text would cut it short unseen: such a type falls back to the default.
        if (!HoldsLineBreakOrNul(value)) contentType = player->ValueToString(value);
    }
    value.Clear();
    ScriptValue array;
    if (self && player->GetMemberByName(self, "_customHeaders", &array, 0, nullptr)) headers = array.GetObjectPointer();
    char* block = BuildRequestHeaders(contentType, headers);
    FreeMemory(contentType);
    array.Clear();
    return block;
}

void Decode(NativeCall* call) {
    CorePlayer* player = call->player;
    if (call->argc < 1) return;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    char* text = player->ValueToString(call->args[0]);
    if (self && text) DecodeUrlVariables(self, text, player->ReadUseCodepage(), player->CurrentVersion(), false, false);
    FreeMemory(text);
}

// Builds and queues the request of load, send, sendAndLoad (and any unknown index); false when memory
// ran out on the way.
bool QueueTransfer(NativeCall* call) {
    CorePlayer* player = call->player;
    int32_t method = call->methodIndex;
    UrlRequest* request = new UrlRequest(player);
    if (!request) return false;
    char* url = player->ValueToString(call->args[0]);
    bool ok = url && request->SetUrl(url);
    FreeMemory(url);
    request->kind = 2;
    bool sends = method == kSend || method == kSendAndLoad;
    if (ok && sends && call->argc >= 3) {
        char* verb = player->ValueToString(call->args[2]);
        if (verb && EqualsIgnoreCase(verb, "GET")) request->kind = 1;
        FreeMemory(verb);
    }
    ScriptObject* self = call->thisValue.GetObjectPointer();
    if (ok && sends) {
        char* body = BodyText(player, call->thisValue);
        if (request->kind == 2) {
            if (body) {
                request->postLength = static_cast<uint32_t>(std::strlen(body));
                request->postData = reinterpret_cast<uint8_t*>(body);
                body = nullptr;
            }
            request->headers = HeaderBlock(player, self);
            ok = request->headers != nullptr;
        } else if (body) {
            // The "?" goes on even after a query the URL already holds.
            CharBuffer text;
            text.AppendText(request->url);
            text.AppendChar('?');
            text.AppendText(body);
            ok = text.Data() && request->SetUrl(text.Data());
        }
        FreeMemory(body);
    }
    ScriptObject* target = nullptr;
    if (method == kLoad) {
        request->kind = UrlRequest::kClipTarget | UrlRequest::kVariables;
        target = self;
    } else if (method == kSend) {
        if (call->argc >= 2 && !call->args[1].IsNullOrUndefined()) {
            char* name = player->ValueToString(call->args[1]);
            ok = ok && name && request->SetTarget(name);
            FreeMemory(name);
        } else {
            request->kind |= UrlRequest::kClipTarget;
        }
    } else if (method == kSendAndLoad) {
        request->kind |= UrlRequest::kClipTarget | UrlRequest::kVariables;
        target = call->args[1].GetObjectPointer();
    }
    if (!ok) {
        delete request;
        return false;
    }
    if (target) {
        request->SetTargetClip(target);
        ScriptValue value;
        value.SetBool(0);
        target->SetMemberByName("loaded", value, kDontEnum | kDontDelete);
        value.SetInt(0, player);
        target->SetMemberByName("_bytesLoaded", value, kDontEnum | kDontDelete);
        value.SetUndefined();
        target->SetMemberByName("_bytesTotal", value, kDontEnum | kDontDelete);
    }
    request->securityContext = player->currentSecondContext;
    player->EnqueueUrlRequest(request);
    return true;
}

}  // namespace

void DispatchLoadAndSend(NativeCall* call) {
    if (call->methodIndex == kDecode) {
        Decode(call);
        return;
    }
    bool usable = call->methodIndex == kSendAndLoad ? call->argc >= 2 && call->args[1].IsObject() : call->argc >= 1;
    if (!usable) {
        call->result.ReplaceWithBool(0);
        return;
    }
    if (QueueTransfer(call)) call->result.ReplaceWithBool(1);
}

}  // namespace tvx
