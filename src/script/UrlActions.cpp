// The two getURL actions: their operands become a URL request for the player's queue (nothing loads
// while the action runs), with the target of a clip load resolved to a path or level name, the
// variables of a GET or POST, and the restrictions of the localWithFile sandbox and of mailto URLs.
#include <cstring>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "net/SecurityContext.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/UrlRequest.h"
#include "script/ActionCodes.h"
#include "script/ClipObject.h"
#include "script/ScriptActions.h"
#include "script/ScriptObject.h"
#include "script/UrlActions.h"

namespace tvx {

namespace {

ScriptValue Pop(CorePlayer* player) {
    ScriptValue v;
    player->PopValue(&v);
    return v;
}

bool IsPrintUrl(const char* url) {
    return SkipPrefixIgnoreCase(url, "Print:") || SkipPrefixIgnoreCase(url, "PrintAsBitmap:");
}

// A print URL's target becomes the slash path of the clip it names (the text stays when it names none). An
// empty target is the current one, as everywhere in scripts: left empty, the queue would drop the request.
void ResolvePrintTarget(CorePlayer* player, Timeline* current, UrlRequest* request) {
    if (!IsPrintUrl(request->url)) return;
    const char* text = request->target ? request->target : "";
    Timeline* clip = *text != 0 ? player->FindTargetChecked(current, text, 0) : current;
    CharBuffer path;
    if (clip && player->GetTargetPath(&path, static_cast<MovieStream*>(clip), '/', false) && path.Length() > 0)
        request->SetTarget(path.Data());
}

bool IsLocalWithFile(const SecurityContext* context) {
    return context && context->SandboxType() == SecurityContext::kLocalWithFile;
}

// The variables of a clip as name=value pairs joined by '&', every byte but letters and digits escaped.
void AppendObjectAsQuery(CorePlayer* player, CharBuffer* out, ScriptObject* object, int version, bool form) {
    if (!object) return;
    PropertyIterator it;
    it.Start(object, false);
    bool first = true;
    while (ScriptProperty* p = it.Next()) {
        PropertyAttributeCell* cell = p->Cell();
        uint32_t attributes = cell ? cell->attributes : (p->nameWord & 3);
        if (attributes & kDontEnum) continue;
        char* name = player->ValueToString(p->Name());
        char* value = player->ValueToString(p->value);
        if (name) {
            if (!first) out->AppendChar('&');
            first = false;
            out->AppendUrlEncoded(name, version, form, false);
            out->AppendChar('=');
            if (value) out->AppendUrlEncoded(value, version, form, false);
        }
        FreeMemory(name);
        FreeMemory(value);
    }
}

}  // namespace

bool IsMailtoUrl(const char* url) {
    if (!url) return false;
    while (*url && static_cast<uint8_t>(*url) <= 0x20) ++url;
    return SkipPrefixIgnoreCase(url, "mailto:") != nullptr;
}

bool IsHostOnlyUrl(const char* url) {
    const char* scheme = url ? std::strstr(url, "://") : nullptr;
    return scheme && !std::strchr(scheme + 3, '/');
}

bool StripUrlQueryAndFragment(char* url) {
    if (!url || url[0] == '?') return false;
    if (char* query = std::strchr(url, '?')) *query = 0;
    if (url[0] == '#') return false;
    if (char* fragment = std::strchr(url, '#')) *fragment = 0;
    return true;
}

char* CorePlayer::ResolveUrlTarget(const char* text, Timeline* current, uint32_t* kind) {
    auto copy = [](const char* t) {
        size_t n = std::strlen(t) + 1;
        char* c = static_cast<char*>(AllocateMemory(n));
        if (c) std::memcpy(c, t, n);
        return c;
    };
    if (!text) return nullptr;
    if (!kind) return copy(text);
    DisplayObject* instance = current ? current->owner : nullptr;
    bool strictLockRoot = instance && (instance->flags & DisplayObject::kLockRoot) && current->HasVersion8InChain();
    Timeline* clip = current;
    if (*text) clip = FindTargetChecked(current, text, 0);
    MovieStream* movie = clip ? clip->rootMovie : nullptr;
    bool caseSensitive = movie && movie->IsCaseSensitive();
    // Only a bare level name ("_level1", "_level1/") loads a level: "_level0.hm" and "_level1/hm" start
    // with one but name a clip inside it, and must load into that clip.
    if (ParseLevelName(text, false, caseSensitive) >= 0) {
        *kind &= ~UrlRequest::kClipTarget;
        return copy(text);
    }
    CharBuffer path;
    if (std::strcmp(text, "/") == 0 && !strictLockRoot) {
        *kind &= ~UrlRequest::kClipTarget;
        if (clip && clip->rootMovie == clip && clip->levelNumber > 0 &&
            GetTargetPath(&path, static_cast<MovieStream*>(clip), '/', false) && path.Length() > 0)
            return copy(path.Data());
        return copy("_level0");
    }
    if (!clip) return nullptr;
    if (!GetTargetPath(&path, static_cast<MovieStream*>(clip), '/', false) || path.Length() == 0) return copy(text);
    if (std::strcmp(path.Data(), "/") == 0) {
        *kind &= ~UrlRequest::kClipTarget;
        return copy("_level0");
    }
    // A clip of level 1 has the path "_level1/hm": it stays a clip target.
    if (ParseLevelName(path.Data(), false, caseSensitive) >= 0) *kind &= ~UrlRequest::kClipTarget;
    return copy(path.Data());
}

void ActionGetUrl(ActionContext& c, uint8_t code) {
    CorePlayer* player = c.player;
    Timeline* current = CurrentTarget(c);
    UrlRequest* request = new UrlRequest(player);
    char* url = nullptr;
    char* target = nullptr;
    if (code == kActionGetUrl) {
        // Two NUL-ended texts: the URL, then the target.
        int32_t n = 0;
        while (n < c.payloadLength && c.payload[n]) ++n;
        url = static_cast<char*>(AllocateMemory(static_cast<size_t>(n) + 1));
        if (url) {
            std::memcpy(url, c.payload, static_cast<size_t>(n));
            url[n] = 0;
        }
        int32_t start = n + 1 < c.payloadLength ? n + 1 : c.payloadLength;
        int32_t m = start;
        while (m < c.payloadLength && c.payload[m]) ++m;
        target = static_cast<char*>(AllocateMemory(static_cast<size_t>(m - start) + 1));
        if (target) {
            std::memcpy(target, c.payload + start, static_cast<size_t>(m - start));
            target[m - start] = 0;
        }
    } else {
        target = player->ValueToString(Pop(player));
        url = player->ValueToString(Pop(player));
    }
    bool keep = request && url && target && request->SetUrl(url) && request->SetTarget(target);
    FreeMemory(url);
    FreeMemory(target);
    if (!keep) {
        delete request;
        return;
    }
    SecurityContext* context = player->currentSecondContext;
    // A local movie's requests lose their query and fragment, so that it cannot send what it read; a print
    // URL goes nowhere, and its "#bmax" or "#bframe" would be lost with the fragment.
    bool localWithFile = IsLocalWithFile(context);
    const bool strip = localWithFile && !IsPrintUrl(request->url);
    ResolvePrintTarget(player, current, request);
    if (code == kActionGetUrl) {
        request->securityContext = context;
        if (strip && !StripUrlQueryAndFragment(request->url)) {
            delete request;
            return;
        }
        player->EnqueueUrlRequest(request);
        return;
    }
    uint32_t flags = c.payloadLength > 0 ? c.payload[0] : 0;
    request->kind = flags;
    if (flags & UrlRequest::kClipTarget) {
        MovieStream* root = current ? current->rootMovie : nullptr;
        bool modern = root && root->HasVersion8InChain();
        if (!modern) player->legacyTargetSwitch = true;
        char* resolved = player->ResolveUrlTarget(request->target, current, &request->kind);
        player->legacyTargetSwitch = false;
        if (!resolved) {
            delete request;
            return;
        }
        request->SetTarget(resolved);
        FreeMemory(resolved);
    }
    bool drop = false;
    uint32_t method = flags & 0x3F;
    ScriptObject* variables = current ? current->GetRootObject() : nullptr;
    int version = current && current->rootMovie ? current->rootMovie->GetOwnVersion() : player->CurrentVersion();
    if (method == 1 && variables && !localWithFile) {
        CharBuffer text;
        text.AppendText(request->url);
        if (IsHostOnlyUrl(request->url)) text.AppendChar('/');
        CharBuffer query;
        AppendObjectAsQuery(player, &query, variables, version, false);
        if (query.Length() > 0) {
            text.AppendChar(std::strchr(text.Data(), '?') ? '&' : '?');
            text.AppendBuffer(query);
        }
        request->SetUrl(text.Data());
    } else if (method == 2 && variables && !localWithFile) {
        CharBuffer body;
        AppendObjectAsQuery(player, &body, variables, version, true);
        if (body.Length() > 0) {
            request->postData = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(body.Length()) + 1));
            if (request->postData) {
                std::memcpy(request->postData, body.Data(), static_cast<size_t>(body.Length()) + 1);
                request->postLength = static_cast<uint32_t>(body.Length());
            }
        }
    }
    if (strip && !StripUrlQueryAndFragment(request->url)) drop = true;
    if (IsMailtoUrl(request->url)) {
        FreeMemory(request->postData);
        request->postData = nullptr;
        request->postLength = 0;
    }
    if ((flags & UrlRequest::kVariables) && request->target && *request->target) {
        Timeline* clip = player->FindTargetChecked(current, request->target, 2);
        if (clip && !player->MayScriptClip(clip, 1)) drop = true;
    }
    if (drop) {
        delete request;
        return;
    }
    request->securityContext = context;
    player->EnqueueUrlRequest(request);
}

}  // namespace tvx
