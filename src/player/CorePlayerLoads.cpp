// The player's side of URL requests: the queue worked off once per frame ("asfunction:" calls, the
// may-script rule, the scheme policy, variables loads waiting for permission), the one dispatch every
// fetched or opened URL passes (refusals, print and host-command URLs, browser windows, loads), and the
// opening of load streams with the routing of their transports' posted records.
#include <cstring>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "host/WinInetStream.h"
#include "host/WindowPlayer.h"
#include "sys/InternetRequest.h"
#include "net/DeferredLoadRequest.h"
#include "net/LoaderStream.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "remote/NetConnection.h"
#include "remote/NetStream.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/UrlRequest.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

constexpr uint8_t kNativeXml = 10;
constexpr uint8_t kNativeLoadVars = 0x19;

// These objects learn of a refused load through onData with an undefined argument, both from
// ReportIllegalRequest and from OnDeferredLoadDecided.
bool IsDataObject(const ScriptObject* object) {
    return object && (object->nativeKind == kNativeXml || object->nativeKind == kNativeLoadVars);
}

// The clip a target name names from level 0's root, as a script value (undefined when none).
ScriptValue ClipValueOf(CorePlayer* player, const char* target) {
    Timeline* clip = target ? player->FindTarget(nullptr, target) : nullptr;
    ClipObject* object = clip ? clip->GetRootObject() : nullptr;
    return object ? ScriptValue::Pointer(object, ScriptValue::kTagObject) : ScriptValue();
}

// Tells whoever waits for the request that it was refused; the caller still owns the request and
// deletes it afterwards. The first match decides: a video stream, then a data object, then a clip
// loader's listeners. A request with none of these ends silently.
void ReportIllegalRequest(CorePlayer* player, UrlRequest* request) {
    NetStream* stream =
        (request->kind & UrlRequest::kVideo) ? NetStream::OfObject(request->targetClip) : nullptr;
    if (stream) {
        stream->RefuseDownload(request->url);
    } else if (IsDataObject(request->targetClip)) {
        ScriptValue undefined;
        player->CallEventMethod(request->targetClip, "onData", &undefined, 1);
    } else if (request->loader) {
        // The listeners receive onLoadError(clip, "IllegalRequest", 0), with the clip undefined if
        // the target name finds none.
        ScriptValue args[3];
        args[0] = ClipValueOf(player, request->target);
        args[1].SetString(player, "IllegalRequest", player->CurrentVersion());
        args[2].SetInt(0, player);
        if (ScriptObject* loader = request->loader->Loader())
            player->BroadcastMessageByName(loader, "onLoadError", args, 3, false);
        args[1].Clear();
        delete request->loader;
        // The request outlives its loader, so the pointer is cleared to keep the later deletion
        // from meeting a dead object.
        request->loader = nullptr;
    }
}

// Whether the running code may act on the clip a request names: no running context, its own context or
// one of the same domain, old movies among themselves, a movie's root, or an access the context allows.
bool AcceptsRunningCode(CorePlayer* player, Timeline* clip) {
    ClipObject* object = clip->GetRootObject();
    SecurityContext* context = object ? object->GetSecurityContext() : nullptr;
    SecurityContext* running = player->currentContext;
    MovieStream* movie = clip->rootMovie;
    return !running || !object || context == running || (context && context->Source() == running->Source()) ||
           (player->CurrentVersion() < 6 && movie && movie->GetOwnVersion() <= 5) || (movie == clip) ||
           (context && running->CanAccess(context, true));
}

// Opening, finding and failing streams all go through this one choice of list. If they used
// different lists, a posted record would not find its job.
UrlStreamList& Streams(CorePlayer* player) {
    return player->Host() ? player->Host()->urlStreams : GetPlatformContext().urlStreams;
}

}  // namespace

// ---- the queue ----

void CorePlayer::ProcessUrlQueue(bool discard) {
    if (stepProbe && !discard) stepProbe(this, "URL queue");
    // Requests made while the queue is worked off wait for the next pass.
    UrlRequest* request = urlQueueHead;
    urlQueueHead = urlQueueTail = nullptr;
    // Left out on discard, where the queue is only being thrown away and nothing should call back
    // into scripts.
    if (!discard) Streams(this).FailOrphans(this);
    while (request) {
        // The successor is read first, because each branch below deletes the request or hands it
        // on before the loop continues.
        UrlRequest* next = request->next;
        request->next = nullptr;
        if (discard || !request->url) {
            delete request;
            request = next;
            continue;
        }
        // Only the first comma separates: "asfunction:show,a,b" calls show with the single string
        // "a,b", and "asfunction:show" calls it without arguments.
        if (const char* rest = SkipPrefixIgnoreCase(request->url, "asfunction:")) {
            CharBuffer name;
            name.SetText(rest);
            int argc = 0;
            const char* comma = std::strchr(rest, ',');
            if (comma) {
                name.SetTextPrefix(rest, static_cast<int32_t>(comma - rest));
                ScriptValue argument;
                argument.SetString(this, comma + 1, CurrentVersion());
                // The argument travels on the operand stack, and argc tells the call how many
                // values to take from there.
                PushValue(argument);
                argc = 1;
            }
            ScriptObject* self = request->callerObject;
            SecurityScope scope;
            // The function runs in the security context of the object that made the request, not
            // in whatever context is current while the queue is worked off.
            scope.EnterForObject(this, self);
            ScriptValue method;
            InternCString(&method, name.Data() ? name.Data() : "", LookupVersion());
            if (CallMethod(self, self ? self->GetTimeline() : nullptr, method, argc, 0, nullptr, 0, 0) == 1) RunActions(1);
            // The call's result has no user here; left on the operand stack, it would add one
            // value per request.
            if (OperandCount() > 0) DropValue();
            scope.Leave();
            delete request;
            request = next;
            continue;
        }
        if (SkipPrefixIgnoreCase(request->url, "TVCommand:")) {
            // Host commands go to the window whatever their target ("quit" has none) and load nothing.
            if (WindowPlayer* window = GetHostWindow())
                window->HandleHostCommand(request->url, request->target ? request->target : "", request->securityContext);
            delete request;
            request = next;
            continue;
        }
        // An empty target is still a target: the window of a navigation such as getURL("page.html").
        if (!request->target && !request->targetClip) {
            delete request;
            request = next;
            continue;
        }
        SecurityContext* targetContext = nullptr;
        // A target object given directly takes precedence over a target name, which is looked up
        // only without one.
        if (request->targetClip) {
            targetContext = request->targetClip->GetSecurityContext();
        } else if (Timeline* clip = FindTarget(nullptr, request->target)) {
            ClipObject* object = clip->GetRootObject();
            SecurityContext* context = object ? object->GetSecurityContext() : nullptr;
            targetContext = AcceptsRunningCode(this, clip) ? context : nullptr;
        }
        ParsedUrl parsed;
        if (CurrentVersion() > 5 && urlPrefix) {
            ResolveUrl(&parsed, request->url);
        } else {
            parsed.Resolve(request->url, nullptr, false);
        }
        const char* urlText = parsed.Text() ? parsed.Text() : "";
        if (request->securityContext && !IsUrlAllowed(urlText, request->securityContext, this, request)) {
            // The refusal is reported before the deletion, since the report reads the request's
            // URL, target and loader.
            ReportIllegalRequest(this, request);
            delete request;
            request = next;
            continue;
        }
        if (request->kind & UrlRequest::kVariables) {
            if (!targetContext) {
                if (request->securityContext) {
                    StartLoad(request, true, request->securityContext);
                }
                delete request;
            } else {
                const char* contextUrl = targetContext->Url().Text() ? targetContext->Url().Text() : "";
                auto* deferred = new DeferredLoadRequest(
                    this, targetContext, OnDeferredLoadDecided, contextUrl, urlText, contextUrl, request->url,
                    targetContext->UsesExactDomain() ? DeferredLoadRequest::kExact : DeferredLoadRequest::kExactAskLegacy);
                if (deferred) {
                    // From here the deferred load holds the request, so this branch does not
                    // delete it. The pointer must be set before Authorize: a decision made inside
                    // that call would otherwise find no request in OnDeferredLoadDecided and
                    // return without loading.
                    deferred->request = request;
                    LoadRequest::Authorize(deferred);
                } else {
                    delete request;
                }
            }
            request = next;
            continue;
        }
        // The load is made under the target's context if there is one, then the request's own, and
        // last the one belonging to level 0's URL, or to the movie's URL when there is no level 0.
        SecurityContext* context = targetContext ? targetContext
                                   : request->securityContext
                                       ? request->securityContext
                                       : securityManager.ContextForUrlAndType(level0_ ? level0_->url : movieUrl, 0, 0);
        StartLoad(request, false, context);
        delete request;
        request = next;
    }
    // Comes after the whole queue, so loads started in this pass are already under way when
    // corrupt ones are dealt with.
    if (!discard) ProcessCorruptLoads();
}

void CorePlayer::StartLoad(UrlRequest* request, bool permitted, SecurityContext* context) {
    LoadJob* job = new LoadJob();
    if (job) {
        job->context = context;
        // Mode 1 marks a load whose permission is already settled, mode 2 one that is not;
        // OpenStream passes the number on to the stream.
        job->mode = permitted ? 1 : 2;
    }
    // The loader and the job go in by address, because OpenStream takes them over and nulls the
    // caller's pointers. A path that returns earlier leaves both where they are.
    GetURL(request->url, request->target, request->postData, request->postLength, request->targetClip,
           request->kind & 0xFFFF, request->headers, &request->loader, request->securityContext, &job, true,
           request->extra);
    // Frees the job when GetURL ended before OpenStream consumed it, as for a print URL or a
    // browser navigation. Otherwise the pointer is null by now and the delete does nothing.
    delete job;
    RunActions(0);
}

// Called with the outcome for a variables load that ProcessUrlQueue handed over. A permitted load
// starts in the context that asked for it; a refused one is reported to the data object or the
// gateway connection waiting for it.
void CorePlayer::OnDeferredLoadDecided(DeferredLoadRequest* deferred, bool allowed) {
    CorePlayer* player = deferred->player;
    UrlRequest* request = deferred->request;
    if (!player || !request) return;
    if (allowed) {
        SecurityScope scope;
        scope.Enter(player, deferred->context);
        player->StartLoad(request, true, deferred->context);
        scope.Leave();
    } else if (IsDataObject(request->targetClip)) {
        ScriptValue undefined;
        player->CallEventMethod(request->targetClip, "onData", &undefined, 1);
    } else if ((request->kind & UrlRequest::kRemoteCall) && deferred->context && deferred->context->Version() >= 7) {
        // A gateway's batch: its connection hears that the calls were not allowed.
        for (NetConnection* c = player->netConnections.head; c; c = c->next) {
            // Only the connection that owns the request hears of the refusal, and the search stops
            // there.
            if (!c->OwnsRequest(request->targetClip)) continue;
            SecurityScope scope;
            scope.Enter(player, deferred->context);
            c->OnCallProhibited();
            scope.Leave();
            break;
        }
    }
    // Done after either outcome, and last, because the branches above still need the target to
    // start the load or to report the refusal.
    request->SetTargetClip(nullptr);
}

int32_t CorePlayer::LoadIntoNewLevel(const char* url, const char* referrer, SecurityContext* context) {
    // Each call takes a fresh number, so two hidden loads do not share a level. The number is
    // returned even if GetURL opens no stream.
    int32_t n = nextHiddenLevel++;
    CharBuffer target;
    target.AppendText("_level");
    target.AppendInteger(n, 10);
    LoadJob* job = new LoadJob();
    if (job) job->context = context;
    // A hidden level's load never posts and sends no headers of its own: that slot carries the referrer.
    GetURL(url, target.Data(), nullptr, 0, nullptr, UrlRequest::kHiddenLevel, referrer, nullptr, context, &job, false,
           0);
    delete job;
    return n;
}

// ---- the dispatch ----

bool CorePlayer::HandlePrintUrl(const char* url, const char* target) {
    int32_t flags = 0x01;
    const char* suffix = SkipPrefixIgnoreCase(url, "Print:");
    if (!suffix) {
        suffix = SkipPrefixIgnoreCase(url, "PrintAsBitmap:");
        flags = 0x21;
    }
    if (!suffix) return false;
    // A clip the running code may not script prints level 0 instead.
    Timeline* clip = target ? FindTarget(nullptr, target) : nullptr;
    if (clip && !AcceptsRunningCode(this, clip)) clip = nullptr;
    if (EqualsIgnoreCase(suffix, "#bframe")) {
        flags |= 0x10;
    } else if (EqualsIgnoreCase(suffix, "#bmax")) {
        flags |= 0x08;
    }
    PrintTarget(clip, flags);
    return true;
}

// Sends a URL one of several ways and returns a stream only when a load was opened. Null is
// therefore no sign of failure: print URLs, host commands, browser navigations and unloads return
// it as well as refusals.
LoaderStream* CorePlayer::GetURL(const char* url, const char* target, const uint8_t* postData, uint32_t postLength,
                                 ScriptObject* targetObject, uint32_t kind, const char* headers, ClipLoadJob** loader,
                                 SecurityContext* context, LoadJob** job, bool queued, uint32_t extra) {
    if (!url) return nullptr;
    if (host_ && host_->admin.localFileReadDisable) {
        ParsedUrl resolved;
        // The URL is resolved before the test, because a relative one shows only then whether it
        // leads to a local file.
        ResolveRequestUrl(&resolved, url);
        if (resolved.IsLocalFile()) return nullptr;
    }
    if (HandlePrintUrl(url, target)) return nullptr;
    if (SkipPrefixIgnoreCase(url, "TVCommand:")) {
        if (WindowPlayer* window = GetHostWindow()) window->HandleHostCommand(url, target ? target : "", context);
        return nullptr;
    }
    ScriptValue loadTarget;
    // A clip target's path may begin with a level ("_level1/hm"); only a bare level name is a level then.
    int32_t level = target ? ParseLevelName(target, !(kind & UrlRequest::kClipTarget), false) : -1;
    // The levels from 0x7efffffe up are the settings movies' (and a number past every level reads as the
    // last): no request loads into one or unloads it.
    if (level >= kFirstReservedLevel && !targetObject) return nullptr;
    // The first match fixes the kind of target: an object, then a level number, then a clip path.
    // If none applies the value stays undefined, which sends the request to the browser below
    // unless it is a text load.
    if (targetObject) {
        loadTarget = ScriptValue::Pointer(targetObject, ScriptValue::kTagObject);
    } else if (level >= 0) {
        loadTarget.SetInt(level, this);
    } else if ((kind & UrlRequest::kClipTarget) && target) {
        loadTarget.SetString(this, target, CurrentVersion());
    }
    LoaderStream* stream = nullptr;
    if (IsScriptUrl(url) && !CheckScriptAccess(context)) {
        // Dropped: a script URL from a movie without script access.
    } else if (loadTarget.IsUndefined() && !(kind & UrlRequest::kTextLoad)) {
        ParsedUrl resolved;
        ResolveNavigationUrl(&resolved, url);
        // An address that resolves to nothing opens no window.
        if (!resolved.IsEmpty()) {
            OpenUrlInBrowser(resolved.Text(), target, postData, static_cast<int32_t>(postLength),
                             static_cast<int32_t>(kind & UrlRequest::kMethodMask));
        }
    } else {
        stream = LoadIntoTarget(url, loadTarget, postData, postLength, kind, headers, loader, job, queued, extra);
    }
    return stream;
}

int32_t CorePlayer::TargetLevel(const ScriptValue& target) { return TruncateDoubleToInt(target.GetNumber()); }

LoaderStream* CorePlayer::LoadIntoTarget(const char* url, ScriptValue target, const uint8_t* postData,
                                         uint32_t postLength, uint32_t kind, const char* headers, ClipLoadJob** loader,
                                         LoadJob** job, bool /*queued*/, uint32_t /*extra*/) {
    if (target.IsString()) {
        char* text = ValueToString(target);
        Timeline* clip = text ? FindTarget(nullptr, text) : nullptr;
        FreeMemory(text);
        // The clip may have gone since the request was queued; then nothing is loaded.
        if (!clip) return nullptr;
        // A movie load empties the clip before the new content arrives, while a variables load
        // leaves it as it is. A clip that has already fired its unload event is not replaced
        // again.
        if (!(kind & UrlRequest::kVariables) && !(clip->firedEvents & kEventUnload)) {
            ReplaceClipWithMovie(static_cast<MovieStream*>(clip), true);
        }
        // From version 6 on, an empty URL into a clip ends here, having done no more than empty
        // it. Older versions go on and resolve the empty URL.
        if (CurrentVersion() >= 6 && (!url || !*url)) return nullptr;
    }
    // An empty URL unloads a displayed level; a hidden level's number is of another list and names none.
    if ((!url || !*url) && !(kind & (UrlRequest::kVariables | UrlRequest::kHiddenLevel)) && target.IsNumber()) {
        // Only a numeric target gets here. Variables and hidden-level loads are kept out, so an
        // empty URL in one of those never unloads a displayed level.
        UnloadLevel(TargetLevel(target));
        return nullptr;
    }
    ParsedUrl resolved;
    if ((!url || !*url) && (kind & UrlRequest::kHiddenLevel)) return nullptr;
    ResolveUrl(&resolved, url ? url : "");
    return OpenStream(resolved, target, postData, postLength, headers, kind, loader, job, nullptr);
}

LoaderStream* CorePlayer::OpenStream(const ParsedUrl& url, ScriptValue target, const uint8_t* postData,
                                     uint32_t postLength, const char* headers, uint32_t kind, ClipLoadJob** loader,
                                     LoadJob** job, const char* reportUrl) {
    if (host_ && host_->admin.localFileReadDisable) {
        ParsedUrl scratch;
        ResolveRequestUrl(&scratch, url.Text() ? url.Text() : "");
        // The same refusal as in GetURL, made here on the address ResolveUrl produced. Returning
        // now leaves the job and the loader with the caller.
        if (scratch.IsLocalFile()) return nullptr;
    }
    if (target.IsString()) {
        char* text = ValueToString(target);
        Timeline* clip = text ? FindTarget(nullptr, text) : nullptr;
        FreeMemory(text);
        // Looked up again although LoadIntoTarget has found it, because replacing the clip in
        // between can change what the path names.
        if (!clip) return nullptr;
    }
    UrlStreamList& streams = Streams(this);
    streams.RemoveFinished();
    WinInetStream* stream = new WinInetStream(this);
    if (!stream) return nullptr;
    // Context and mode are copied out first, because the job is deleted just below.
    SecurityContext* jobContext = job && *job ? (*job)->context : nullptr;
    int32_t jobMode = job && *job ? (*job)->mode : 0;
    if (job && *job) {
        delete *job;
        *job = nullptr;
    }
    ClipLoadJob* listener = loader ? *loader : nullptr;
    // The stream takes over the listener. With the caller's pointer nulled, deleting the request
    // afterwards no longer reaches it.
    if (loader) *loader = nullptr;
    stream->Open(url, postData, postData ? postLength : 0, headers, listener, target, kind, 0, jobContext, jobMode, true,
                 reportUrl);
    // The stream counts as busy while its own code runs, here and in HandleStreamMessage. It is a
    // counter, so nested entries balance.
    ++stream->busy;
    if (!stream->Start()) {
        // The failure is marked before OnFailed runs, and a stream already cancelled during Start
        // is not reported a second time. The stream is returned even so, and the caller can tell
        // from its flags that it did not start.
        stream->failedToStart = true;
        if (!stream->cancelled.load()) stream->OnFailed();
        stream->cancelled.store(true);
    }
    --stream->busy;
    return stream;
}

// ---- posted records ----

void CorePlayer::HandleStreamMessage(uint32_t message, uint64_t lParam) {
    auto* record = reinterpret_cast<StreamMessageRecord*>(static_cast<uintptr_t>(lParam));
    if (!record) return;
    // The record names its job by id, not by pointer, so one that arrives after the job has gone
    // simply finds nothing. The owner is compared as well, because the list can hold the jobs of
    // other players.
    UrlStreamJob* job = Streams(this).FindById(record->jobId);
    LoaderStream* stream = job && job->owner == this ? job->AsLoaderStream() : nullptr;
    if (stream) {
        ++stream->busy;
        // The stream receives the message as an offset from the first stream message: the first
        // one arrives as 0, the third as 2.
        stream->HandleMessage(message - FirstStreamMessage(), record);
        --stream->busy;
    }
    // Posting handed the record over, so it is freed here even if no stream took it.
    FreeStreamMessageRecord(record);
}

// ---- script calls ----

void CorePlayer::CallEventMethod(ScriptObject* object, const char* name, const ScriptValue* args, int argc) {
    // Once the player is being destroyed no script is called any more, so late load results end
    // here.
    if (!object || destroying) return;
    SecurityScope scope;
    scope.EnterForObject(this, object);
    // Pushed from last to first, which leaves args[0] on top of the operand stack.
    for (int i = argc - 1; i >= 0; --i) PushValue(args[i]);
    // Run at once, its body entered straight when it can be; it leaves one value, dropped here.
    ScriptValue method;
    InternCString(&method, name, LookupVersion());
    CallMethodAndRun(object, object->GetTimeline(), method, argc, 0, nullptr, 0, 0);
    if (OperandCount() > 0) DropValue();
    scope.Leave();
}

}  // namespace tvx
