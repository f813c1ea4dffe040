// Native class 2200, LocalConnection: connect, send, close and domain.
#include <cstring>
#include <vector>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "net/LocalConnectionManager.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "remote/AmfCodec.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Methods a sender may not call: the connection's own, and its events.
const char* const kReservedMethods[] = {"connect", "send",        "close",        "domain",
                                        "allowDomain", "allowInsecureDomain", "onStatus"};

// Nothing is converted: a number or an object passed as a name counts as a missing argument. A
// string whose text cannot be copied comes out empty, and connect and send both refuse an empty
// name.
bool StringArgument(NativeCall* call, int32_t i, CharBuffer* out) {
    if (i >= call->argc || !call->args[i].IsString()) return false;
    char* text = call->args[i].Resolved().CopyText();
    out->SetText(text != nullptr ? text : "");
    if (text != nullptr) FreeMemory(text);
    return true;
}

void WriteString(AmfCodec* codec, CorePlayer* player, const char* text) {
    AmfSlot slot;
    slot.value.SetString(player, text, player->CurrentVersion());
    codec->Transfer(&slot, false);
}

// The message is written in a fixed order: target name, sender's domain, two flags from version 2,
// sandbox details from version 3, method, arguments. The layout depends on the listener's protocol
// digit, so a field added here needs a digit of its own.
bool Send(NativeCall* call, ScriptObject* self, LocalConnectionManager* manager) {
    CorePlayer* player = call->player;
    CharBuffer connection, method, domain;
    if (call->argc < 2 || !StringArgument(call, 0, &connection) || !StringArgument(call, 1, &method)) return false;
    if (connection.Length() == 0 || method.Length() == 0 || !LocalConnectionDomain(player, self, false, &domain))
        return false;
    // Case is ignored, so "ONSTATUS" is refused just like "onStatus".
    for (const char* reserved : kReservedMethods)
        if (EqualsIgnoreCase(method.Data(), reserved)) return false;
    CharBuffer target;
    // The name must come out as connect builds it. From a movie of example.com, "chat" becomes
    // "example.com:chat", while "other.com:chat" and "_chat" go out as written.
    if (std::strchr(connection.Data(), ':') != nullptr || connection.Data()[0] == '_') {
        target.Assign(connection);
    } else {
        target.Assign(domain);
        target.AppendChar(':');
        target.AppendBuffer(connection);
    }
    // A 0 (not listed, or the lock failed) does not end the send: the message is built in its
    // shortest form and still queued.
    int32_t version = manager->ListenerVersion(target.Data());
    SecurityContext* context = self->GetSecurityContext();
    AmfCodec codec;
    codec.InitWriter(player, false);
    WriteString(&codec, player, target.Data());
    CharBuffer senderDomain;
    LocalConnectionDomain(player, self, version >= 2, &senderDomain);
    WriteString(&codec, player, senderDomain.Data());
    if (version >= 2) {
        AmfSlot flag;
        // An object without a security context sends both flags as true.
        flag.value.SetBool(context == nullptr || context->UsesExactDomain());
        codec.Transfer(&flag, false);
        const char* url = context != nullptr ? context->Url().Text() : nullptr;
        flag.value.SetBool(url == nullptr || std::strncmp(url, "https:", 6) == 0);
        codec.Transfer(&flag, false);
    }
    if (version >= 3 && context != nullptr) {
        AmfSlot number;
        number.value.SetNumber(context->SandboxType(), player);
        codec.Transfer(&number, false);
        number.value.ReplaceWithNumber(context->Version(), player);
        codec.Transfer(&number, false);
        // A null path goes out as an empty string, so this sandbox type has its third field in
        // either case.
        if (context->SandboxType() == SecurityContext::kLocalWithFile) {
            const char* path = context->Url().path.Data();
            WriteString(&codec, player, path != nullptr ? path : "");
        }
    }
    WriteString(&codec, player, method.Data());
    // Arguments go out last to first: send("c", "m", 1, 2) writes 2 and then 1.
    for (int32_t i = call->argc - 1; i >= 2; --i) {
        AmfSlot arg;
        arg.value.InitCopy(call->args[i].Resolved());
        codec.Transfer(&arg, false);
    }
    codec.ClearReferences();
    // The single check after the last write covers the whole message, so a message with a failed
    // write is not queued.
    if (codec.buffer.error) return false;
    return manager->QueueSend(self, codec.buffer.data, codec.buffer.position);
}

}  // namespace

// A call on something that is not an object returns without setting a result. The manager is
// created by the first call of any method and then shared through the player.
void NativeLocalConnection(NativeCall* call) {
    CorePlayer* player = call->player;
    if (call->thisValue.GetType() != ScriptValue::kTagObject) return;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (self == nullptr) return;
    if (player->localConnections == nullptr) player->localConnections = new LocalConnectionShm(player);
    LocalConnectionManager* manager = player->localConnections;
    switch (call->methodIndex) {
        case 0: {
            CharBuffer name, domain;
            // A ':' is refused because the domain is put in front here, which keeps a movie from
            // listening under another domain's name.
            bool ok = StringArgument(call, 0, &name) && name.Length() > 0 && std::strchr(name.Data(), ':') == nullptr;
            CharBuffer full;
            if (ok && name.Data()[0] == '_') {
                full.Assign(name);
            } else if (ok && LocalConnectionDomain(player, self, false, &domain)) {
                full.Assign(domain);
                full.AppendChar(':');
                full.AppendBuffer(name);
            } else {
                ok = false;
            }
            if (ok) {
                // Connect runs without a current context. Keep the restore on every way out if a
                // return is ever added in between.
                SecurityContext* saved = player->currentContext;
                player->currentContext = nullptr;
                ok = manager->Connect(self, full.Data());
                player->currentContext = saved;
            }
            call->result.ReplaceWithBool(ok);
            return;
        }
        case 1:
            call->result.ReplaceWithBool(Send(call, self, manager));
            return;
        case 2:
            call->result.ReplaceWithBool(manager->CloseListener(self));
            return;
        case 3: {
            SecurityContext* context = self->GetSecurityContext();
            CharBuffer domain;
            // Without a domain the result stays unset. Unlike connect and send, which ask for the
            // superdomain form, this follows the context's exact setting.
            if (LocalConnectionDomain(player, self, context == nullptr || context->UsesExactDomain(), &domain))
                call->result.ReplaceWithString(player, domain.Data(), player->CurrentVersion());
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
