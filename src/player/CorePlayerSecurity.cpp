// The player core's side of the sandbox: URL resolution, the hosting page's context, script URLs, object
// access and the queue of URL requests.
#include <cstring>

#include "core/MemoryHeap.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/UrlRequest.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/ScriptObject.h"

namespace tvx {

// ---- URL resolution ----

void CorePlayer::ResolveUrl(ParsedUrl* out, const char* text) {
    // The base is the URL of the level 0 movie once there is one, and movieUrl until then.
    const ParsedUrl* movie = level0_ != nullptr ? &level0_->url : &movieUrl;
    // A prefix of "." counts as no prefix here, so the text resolves against the movie.
    if (urlPrefix == nullptr || std::strcmp(urlPrefix, ".") == 0) {
        out->Resolve(text, movie, true);
        return;
    }
    ParsedUrl prefix;
    prefix.SetText(urlPrefix);
    out->Resolve(text, &prefix, true);
}

void CorePlayer::ResolveNavigationUrl(ParsedUrl* out, const char* text) {
    // A null prefix and "." part ways here: with "." the text still goes through ResolveUrl and
    // gets the movie as its base, with null it is resolved without any base.
    if (urlPrefix != nullptr) {
        ResolveUrl(out, text);
    } else {
        out->Resolve(text, nullptr, false);
    }
}

void CorePlayer::ResolveRequestUrl(ParsedUrl* out, const char* text) { ResolveUrl(out, text); }

void CorePlayer::GetUrlSecurityContext(bool* noPage, SecurityContext** context, bool secondMode) {
    *context = nullptr;
    // Starting at 1 means that a hook which sets nothing reports no page. The context can stay
    // null even when a page is reported, if the hook gave no text, so callers have to test both
    // results.
    int32_t unavailable = 1;
    char* text = nullptr;
    if (secondMode) {
        GetUrlSecurityHook2(&unavailable, &text);
    } else {
        GetUrlSecurityHook(&unavailable, &text);
    }
    *noPage = unavailable != 0;
    if (!*noPage && text != nullptr) {
        ParsedUrl page;
        page.SetText(text);
        *context = securityManager.ContextForUrlWithFlag(page);
    }
    // The text is this function's to free, also when the hook filled it in but reported no page.
    FreeMemory(text);
}

// ---- contexts of the running code ----

namespace {

bool HoldsCode(const MovieStream* movie, const uint8_t* code) {
    if (movie == nullptr || movie->Buffer() == nullptr) return false;
    const uint8_t* start = movie->Buffer();
    // Both bounds are exclusive: a buffer at address 1000 with a length of 50 holds code from 1001
    // to 1049.
    return code > start && code < start + movie->FileLength();
}

}  // namespace

// Finds the movie a block came from by address alone, and the first buffer that holds the code
// wins. A block with a context word, or any block while alternateCode is set, is answered with
// null before a buffer is looked at.
MovieStream* CorePlayer::FindCodeMovie(const ActionBlock* block) const {
    if (block == nullptr || block->code == nullptr || block->contextWord != 0 || alternateCode) return nullptr;
    const uint8_t* code = block->code;
    if (HoldsCode(lookupMovie, code)) return lookupMovie;
    MovieStream* clipMovie = block->timeline != nullptr ? block->timeline->rootMovie : nullptr;
    if (HoldsCode(clipMovie, code)) return clipMovie;
    for (MovieStream* level = rootLevel; level != nullptr; level = level->nextLevel) {
        if (HoldsCode(level, code)) return level;
    }
    if (display != nullptr) {
        for (int32_t i = 0; i < display->TimelineCount(); ++i) {
            Timeline* timeline = display->TimelineAt(i);
            MovieStream* movie = timeline != nullptr ? timeline->rootMovie : nullptr;
            // Only a timeline that is its own root movie is tested; clips inside a movie would
            // lead to the same buffer again.
            if (movie != nullptr && static_cast<Timeline*>(movie) == timeline && HoldsCode(movie, code)) return movie;
        }
    }
    return nullptr;
}

// The arguments accessors are shared by all code; they belong to whichever context runs.
void CorePlayer::SetSecurityContext(SecurityContext* context) {
    SetSecurityContexts(context, currentSecondContext);
}

void CorePlayer::SetSecondSecurityContext(SecurityContext* context) {
    SetSecurityContexts(currentContext, context);
}

void CorePlayer::SetSecurityContexts(SecurityContext* context, SecurityContext* second) {
    // Both comparisons have to be made before the members are overwritten, since afterwards
    // nothing would look changed.
    const bool first = context != currentContext;
    const bool other = second != currentSecondContext;
    if (!first && !other) return;
    currentContext = context;
    currentSecondContext = second;
    // Every switch of a sandbox passes here: each context that changed is stamped on the accessors.
    for (ScriptObject* accessor : argumentsAccessors) {
        if (accessor == nullptr) continue;
        // Reshape runs while the accessor still carries its old contexts, and is skipped when it
        // already has the new ones.
        if ((first && accessor->securityContext != context) || (other && accessor->secondSecurityContext != second))
            accessor->Reshape();
        if (first) accessor->securityContext = context;
        if (other) accessor->secondSecurityContext = second;
    }
}

namespace {

enum ScriptAccessMode : int32_t { kModeUnset = 0, kModeAlways = 1, kModeNever = 2, kModeSameDomain = 3 };

}  // namespace

// Decides in stages, each of which may settle the answer: the access mode, the movie's own
// sandbox, whether a page is known, equal URLs, the host comparison for two remote sides, and last
// the table for the remaining pairs.
bool CorePlayer::CheckScriptAccess(SecurityContext* context) {
    if (context == nullptr) return false;
    int32_t mode = scriptAccessMode;
    // Without an explicit mode the movie's version chooses: version 7 gets kModeAlways, version 8
    // gets kModeSameDomain.
    if (mode == kModeUnset) mode = context->Version() >= 8 ? kModeSameDomain : kModeAlways;
    if (mode == kModeNever) return false;
    int movieType = context->SandboxType();
    // This comes after the kModeNever test, so that mode refuses even a locally trusted movie.
    if (movieType == SecurityContext::kLocalTrusted) return true;
    const char* movieUrlText = context->Url().Text() != nullptr ? context->Url().Text() : "";
    bool noPage = true;
    SecurityContext* page = nullptr;
    GetUrlSecurityContext(&noPage, &page, false);
    if (noPage || page == nullptr) {
        // With no page to compare, only a local-with-file movie is refused. The trust request does
        // not change the answer of this call.
        if (movieType != SecurityContext::kLocalWithFile) return true;
        securityManager.RequestLocalTrust(movieUrlText, "<unknown>", false, context->Version(), 0);
        return false;
    }
    const char* pageUrl = page->Url().Text() != nullptr ? page->Url().Text() : "";
    if (std::strcmp(pageUrl, movieUrlText) == 0) return true;
    int pageType = page->SandboxType();
    if (movieType == SecurityContext::kRemote && pageType == SecurityContext::kRemote) {
        if (mode == kModeAlways) return true;
        const SchemeList& network = SchemeList::Network();
        if (!SchemeList::HasKnownPrefix(network, movieUrlText) || !SchemeList::HasKnownPrefix(network, pageUrl)) {
            return false;
        }
        // An https page refuses a movie that was not loaded over https. The reverse, an https
        // movie in an http page, goes on to the host comparison.
        if (StartsWithNoCase(pageUrl, "https:") && !StartsWithNoCase(movieUrlText, "https:")) return false;
        return UrlHostsMatch(network, movieUrlText, pageUrl, true);
    }
    // A page in the local-with-network sandbox has no row of its own: it is refused.
    if (pageType == SecurityContext::kLocalWithNetwork) return false;
    // The two indexes number the sandboxes differently: 1 is local-with-network for the movie but
    // local-trusted for the page.
    int movieIndex = movieType == SecurityContext::kLocalWithFile ? 0 : movieType == SecurityContext::kLocalWithNetwork ? 1 : 2;
    int pageIndex = pageType == SecurityContext::kLocalWithFile ? 0 : pageType == SecurityContext::kLocalTrusted ? 1 : 2;
    int column = mode == kModeAlways ? 1 : 0;
    // Two columns per page row, three page rows per movie. A local-with-network movie (1) in a
    // trusted page (1) reads entry 0 + 2 * (1 + 3 * 1) = 8, or 9 under kModeAlways. The highest
    // index is 17.
    char verdict = kScriptAccessTable[column + 2 * (pageIndex + 3 * movieIndex)];
    // These verdicts still refuse this call, but raise a trust request first.
    if (verdict == 'D' || verdict == 'd') {
        const char* host = pageType == SecurityContext::kRemote ? page->Url().HostName().Data() : nullptr;
        securityManager.RequestLocalTrust(movieUrlText, host != nullptr ? host : "",
                                          pageType != SecurityContext::kRemote, context->Version(), page->Version());
    }
    return verdict == 'Y';
}

bool CorePlayer::CanAccessObject(const ScriptObject* object, int option) {
    // An installed hook replaces the whole decision, including the exemptions below.
    if (canAccessHook != nullptr) return canAccessHook(object, option);
    if (option == 2 || object == nullptr) return true;
    Timeline* clip = object->GetTimeline();
    // Both sides must be version 5 or lower; a version 5 script reaching a version 6 clip goes on
    // to the later tests.
    if (clip != nullptr && CurrentVersion() <= 5 && clip->GetVersion() <= 5) return true;
    // With option 0 a displayed level itself is open to every domain, but a clip inside it is not.
    if (option == 0 && clip != nullptr && clip->rootMovie == clip &&
        FindDisplayedLevel(clip->levelNumber) == clip->rootMovie) {
        return true;
    }
    // Objects made outside any movie's code (by the player itself) belong to no domain.
    SecurityContext* owner = object->GetSecurityContext();
    if (currentContext == nullptr || owner == nullptr) return true;
    return currentContext->CanAccess(owner, false);
}

bool CorePlayer::PushValueChecked(ScriptValue value) {
    // The check only filters what a handler sees: it neither asks the user nor counts as a script access.
    PlayerFlagScope flags;
    flags.Enter(this, 0);
    TrustPromptScope prompts;
    prompts.Enter(this, 0);
    ScriptObject* object = value.GetObjectPointer();
    if (value.GetType() == ScriptValue::kTagClip) {
        // A clip travels as its reference; one that is gone arrives as null.
        object = static_cast<ClipRef*>(value.UntaggedPointer())->Resolve(true);
        // This return comes before the access check, which would let a null object through and
        // push the dead reference.
        if (object == nullptr) return PushValue(ScriptValue(ScriptValue::kNull));
    }
    // The check is made on the resolved object, while the value pushed below is still the original
    // clip reference.
    if (object != nullptr && !MayAccessObject(object, 0)) return PushValue(ScriptValue(ScriptValue::kNull));
    return PushValue(value);
}

// ---- the URL queue ----

bool CorePlayer::EnqueueUrlRequest(UrlRequest* request) {
    // The queue owns a request from here on and deletes it when it is replaced or cleared.
    if (request == nullptr) return false;
    request->next = nullptr;
    uint32_t kind = request->kind;
    // From version 8 on, any request with a target clip may replace a waiting one; below that only
    // the three kinds listed do.
    bool replaces = request->targetClip != nullptr &&
                    (CurrentVersion() > 7 || kind == UrlRequest::kVideo || kind == UrlRequest::kReplaceMovie ||
                     kind == UrlRequest::kReplaceData);
    if (replaces) {
        // A later request for the same clip takes the place of one still waiting.
        for (UrlRequest** link = &urlQueueHead; *link != nullptr; link = &(*link)->next) {
            UrlRequest* old = *link;
            if (old->targetClip != request->targetClip) continue;
            // The new request takes the old one's position, not the end: A, B, C with a new N for
            // B's clip becomes A, N, C. The link must be read before old is deleted.
            request->next = old->next;
            *link = request;
            // Otherwise the tail would point to the deleted request and the next append would
            // write into it.
            if (urlQueueTail == old) urlQueueTail = request;
            delete old;
            return true;
        }
    }
    if (urlQueueTail != nullptr) {
        urlQueueTail->next = request;
    } else {
        urlQueueHead = request;
    }
    urlQueueTail = request;
    return true;
}

void CorePlayer::ClearUrlQueue() {
    while (urlQueueHead != nullptr) {
        // Read before the delete, which takes the link with it.
        UrlRequest* next = urlQueueHead->next;
        delete urlQueueHead;
        urlQueueHead = next;
    }
    // EnqueueUrlRequest tells an empty queue by its tail, so a stale one would make it append to a
    // deleted request.
    urlQueueTail = nullptr;
}

bool CorePlayer::OpenBrowserWindow(const char* url, const char* windowName, bool forceNewWindow) {
    // Forcing a new window overrides a given name; a null or empty name means "_self".
    const char* name = forceNewWindow ? "_blank" : windowName != nullptr && *windowName ? windowName : "_self";
    if (url == nullptr || *url == 0) return false;
    UrlRequest* request = new UrlRequest(this);
    if (request == nullptr) return false;
    if (!request->SetUrl(url) || !request->SetTarget(name)) {
        // Not queued yet, so it has to be freed here.
        delete request;
        return false;
    }
    if (clickOrigin != nullptr) request->callerObject = clickOrigin->GetRootObject();
    request->securityContext = clickContext;
    // The click is used up by this request, so a later window is not attributed to it.
    clickOrigin = nullptr;
    clickContext = nullptr;
    return EnqueueUrlRequest(request);
}

}  // namespace tvx
