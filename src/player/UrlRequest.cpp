/*
 * Looks after what a queued request holds: the two texts are replaced through one copying helper,
 * the clip through a counted swap, and the destructor gives up the rest.
 */
#include "player/UrlRequest.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "net/LoaderStream.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"

namespace tvx {

namespace {

// The old text is freed first, so the new one must not point into it. Null clears the field and
// succeeds; a failed allocation also leaves it null.
bool ReplaceText(char** field, const char* text) {
    FreeMemory(*field);
    *field = nullptr;
    if (text == nullptr) return true;
    size_t length = std::strlen(text);
    *field = static_cast<char*>(AllocateMemory(length + 1));
    if (*field == nullptr) return false;
    std::memcpy(*field, text, length + 1);
    return true;
}

}  // namespace

UrlRequest::UrlRequest(CorePlayer* player) : CollectorRoot(player != nullptr ? player->GetCollector() : nullptr) {}

UrlRequest::~UrlRequest() {
    FreeMemory(url);
    FreeMemory(target);
    FreeMemory(postData);
    FreeMemory(headers);
    SetTargetClip(nullptr);
    delete loader;
    loader = nullptr;
    callerObject = nullptr;
    securityContext = nullptr;
}

void UrlRequest::SetTargetClip(ScriptObject* clip) {
    // Counting the new clip first keeps it alive when it is the one already held.
    if (clip != nullptr) AddObjectRef(clip);
    if (targetClip != nullptr) ReleaseObjectRef(targetClip);
    targetClip = clip;
}

bool UrlRequest::SetUrl(const char* text) { return ReplaceText(&url, text); }

bool UrlRequest::SetTarget(const char* text) { return ReplaceText(&target, text); }

}  // namespace tvx
