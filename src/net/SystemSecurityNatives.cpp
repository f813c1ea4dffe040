// Native class 12, System.security: allowDomain, allowInsecureDomain, loadPolicyFile, chooseLocalTvxPath,
// escapeDomain and the sandboxType getter.
#include <cstring>

#include "net/UrlHelpers.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "net/PolicyFileList.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"

namespace tvx {

namespace {

// NativeSystemSecurity switches on these numbers as the call's methodIndex, so they must stay in
// step with the script side's method table.
enum Method : int32_t {
    kAllowDomain = 0,
    kAllowInsecureDomain = 1,
    kLoadPolicyFile = 2,
    kChooseLocalPath = 3,
    kEscapeDomain = 4,
    kSandboxType = 5,
};

// The argument's text with "http://" in front when it names no scheme.
void UrlText(CorePlayer* player, ScriptValue value, CharBuffer* out) {
    // The returned text belongs to this function and is freed at the end; no text gives an empty
    // result, without a scheme.
    char* text = player->ValueToString(value);
    if (text == nullptr) {
        out->SetText("");
        return;
    }
    if (std::strchr(text, ':') == nullptr) {
        out->SetText("http://");
        out->AppendText(text);
    } else {
        out->SetText(text);
    }
    FreeMemory(text);
}

// Grants on behalf of the second context, which SecurityScope can leave at the calling movie while
// built-in code is current. The result stays false without such a context, without its exact
// record or without arguments.
void AllowDomains(NativeCall* call, bool insecureMethod) {
    CorePlayer* player = call->player;
    call->result.ReplaceWithBool(0);
    SecurityContext* context = player->currentSecondContext;
    SecurityDomain* exact = context != nullptr ? context->DomainRecord(SecurityContext::kExact) : nullptr;
    if (exact == nullptr) return;
    // Before version 7 allowDomain also let http content script an https movie.
    bool insecure = insecureMethod || (!context->IsPrivileged() && context->Version() < 7);
    for (int32_t i = 0; i < call->argc; ++i) {
        char* text = player->ValueToString(call->args[i]);
        bool any = text != nullptr && std::strcmp(text, "*") == 0;
        FreeMemory(text);
        if (any) {
            context->AddAllowAll(insecure);
            continue;
        }
        CharBuffer url;
        UrlText(player, call->args[i], &url);
        const char* u = url.Data() != nullptr ? url.Data() : "";
        // From version 8 the grant belongs to this movie's context alone. Older movies put it on
        // the domain records, where it also holds for other contexts sharing them.
        if (context->Version() >= 8) {
            context->AddAllowEntry(u, insecure);
        } else {
            exact->AddAllowEntry(u, insecure);
            SecurityDomain* super = context->DomainRecord(SecurityContext::kSuperdomain);
            // The comparison avoids adding the entry twice when both lookups give the same record.
            if (super != nullptr && super != exact) super->AddAllowEntry(u, insecure);
        }
    }
    call->result.ReplaceWithBool(call->argc > 0);
}

// Checks the current context, not the second one that AllowDomains uses, so the code actually
// running must hold the privilege.
bool IsPrivilegedCaller(CorePlayer* player) {
    SecurityContext* context = player->currentContext;
    SecurityDomain* exact = context != nullptr ? context->DomainRecord(SecurityContext::kExact) : nullptr;
    return exact != nullptr && exact->IsPrivileged();
}

// Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours stay
// outside the range, '@' giving 0x60 and '[' giving 0x7B, and bytes from 0x80 up never match.
bool IsAsciiAlphanumeric(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

}  // namespace

void NativeSystemSecurity(NativeCall* call) {
    CorePlayer* player = call->player;
    switch (call->methodIndex) {
        case kAllowDomain:
        case kAllowInsecureDomain:
            AllowDomains(call, call->methodIndex == kAllowInsecureDomain);
            return;
        case kLoadPolicyFile: {
            if (call->argc < 1) {
                call->result.ReplaceWithBool(0);
                return;
            }
            CharBuffer url;
            UrlText(player, call->args[0], &url);
            PolicyFileManager::Load(player, url.Data(), player->currentSecondContext);
            // True means only that the request was passed on; it says nothing about whether a
            // policy file was loaded.
            call->result.ReplaceWithBool(1);
            return;
        }
        case kChooseLocalPath: {
            // Other callers get no dialog, and the result is left as it was.
            if (!IsPrivilegedCaller(player) || call->argc < 1) return;
            const int32_t mode = ScriptValue::ToInteger(call->args[0]);
            // The start path: the second argument's text, none for null, undefined or no argument.
            char* start = call->argc > 1 ? player->ValueToString(call->args[1]) : nullptr;
            // The comparison is on text, so a string spelled "null" counts as no path too.
            const bool none = !start || !std::strcmp(start, "null") || !std::strcmp(start, "undefined");
            player->modalDialogOpen = true;
            if (mode == 0)
                player->BrowseForFolder(&call->result, none ? "" : start);
            else
                player->ChooseLocalFileHook(&call->result, mode, none ? "" : start);
            player->modalDialogOpen = false;
            // Freed only now because the dialog calls were given this pointer.
            FreeMemory(start);
            return;
        }
        case kEscapeDomain: {
            if (!IsPrivilegedCaller(player) || call->argc < 1) return;
            char* text = player->ValueToString(call->args[0]);
            if (text == nullptr) return;
            CharBuffer out;
            const char* rest = text;
            for (const char* scheme : {"http:", "https:"}) {
                size_t n = std::strlen(scheme);
                if (StartsWithNoCase(text, scheme)) {
                    out.SetTextPrefix(text, static_cast<int32_t>(n));
                    rest = text + n;
                    break;
                }
            }
            // Read as unsigned so that bytes above 0x7F reach the escaping as 128 to 255, not as
            // negative values.
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(rest); *p; ++p) {
                if (IsAsciiAlphanumeric(*p) || *p == '.' || *p == '-') {
                    out.AppendChar(static_cast<char>(*p));
                } else {
                    out.AppendChar('%');
                    out.AppendHexByte(*p);
                }
            }
            FreeMemory(text);
            call->result.ReplaceWithString(player, out.Data() != nullptr ? out.Data() : "", player->CurrentVersion());
            return;
        }
        case kSandboxType: {
            SecurityContext* context = player->currentContext;
            if (context == nullptr) return;
            // The order must follow the numeric values of SandboxType, which index this array.
            static const char* const kNames[] = {"remote", "localWithFile", "localWithNetwork", "localTrusted"};
            int type = context->SandboxType();
            // A type outside 0 to 3 is reported as "remote", which also keeps the index within the
            // array.
            call->result.ReplaceWithString(player, kNames[type >= 0 && type < 4 ? type : 0], player->CurrentVersion());
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
