// Native class 112: MovieClipLoader queues clip loads and unloads and reports a clip's load progress.
// The events of a load (onLoadStart, onLoadProgress, onLoadComplete, onLoadInit, onLoadError) are raised
// by the load's stream through the ClipLoadJob the request carries.
#include <cstring>

#include "core/CharBuffer.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "net/LoaderStream.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/UrlRequest.h"
#include "script/ClipObject.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// The constructor stamps this kind on an object, and the other methods refuse an object that lacks
// it.
constexpr uint8_t kNativeClipLoader = 0x16;

enum Method : int32_t { kConstructor = 0, kLoadClip = 100, kGetProgress = 101, kUnloadClip = 102 };

// The request's target name for a loadClip or unloadClip target; false for a value that names none.
bool TargetName(NativeCall* call, ScriptValue value, UrlRequest* request, ClipLoadJob* job) {
    CorePlayer* player = call->player;
    Timeline* current = static_cast<Timeline*>(call->target);
    ScriptValue v = value.Resolved();
    // A clip, or an object that stands for one, is named by its full slash path. The job gets the
    // same path as the request, so both speak of one target.
    if (v.Tag() == ScriptValue::kTagClip || (v.IsObject() && v.GetObjectPointer()->GetTimeline())) {
        ScriptObject* object = player->ValueToObject(v);
        Timeline* clip = object ? object->GetTimeline() : nullptr;
        CharBuffer path;
        if (!clip || !player->GetTargetPath(&path, static_cast<MovieStream*>(clip), '/', false)) return false;
        if (job) job->path.Assign(path);
        return request->SetTarget(path.Data());
    }
    if (v.IsString()) {
        // Both strings are owned here. The text can go as soon as it is resolved, but the resolved
        // name must outlive SetTarget and SetText. The request's kind is passed by address, so
        // resolving a name can change it.
        char* text = player->ValueToString(v);
        char* resolved = text ? player->ResolveUrlTarget(text, current, &request->kind) : nullptr;
        FreeMemory(text);
        if (!resolved) return false;
        bool ok = request->SetTarget(resolved);
        if (job) job->path.SetText(resolved);
        FreeMemory(resolved);
        return ok;
    }
    // A number names a level: 3 becomes "_level3", and a fraction is dropped first, so 2.7 becomes
    // "_level2".
    if (v.IsNumber()) {
        const int32_t level = TruncateDoubleToInt(v.GetNumber());
        CharBuffer name;
        name.AppendText("_level");
        name.AppendInteger(level, 10);
        if (job) {
            job->level = level;
            job->path.Assign(name);
        }
        return request->SetTarget(name.Data());
    }
    return false;
}

// Builds a request, fills in its URL and target, and queues it. With too few arguments the result
// is left untouched; past that check it is false until the request is in the queue.
void LoadOrUnload(NativeCall* call, ScriptObject* self, bool load) {
    CorePlayer* player = call->player;
    if (call->argc < (load ? 2 : 1)) return;
    call->result.ReplaceWithBool(0);
    // The URL must already be a string; a number or object is refused, not converted.
    if (load && !call->args[0].IsString()) return;
    UrlRequest* request = new UrlRequest(player);
    if (!request) return;
    // The kind has to be set before TargetName runs, because resolving a string target may replace
    // it.
    request->kind = UrlRequest::kClipTarget;
    ClipLoadJob* job = load ? new ClipLoadJob(player) : nullptr;
    // An unload has no job, so a null job counts as a failure for a load alone.
    bool ok = !load || job;
    if (ok && load) {
        char* url = player->ValueToString(call->args[0]);
        ok = url && request->SetUrl(url);
        FreeMemory(url);
    } else if (ok) {
        ok = request->SetUrl("");
    }
    // The target is the second argument of loadClip but the first of unloadClip.
    if (ok) ok = TargetName(call, call->args[load ? 1 : 0], request, job);
    // The request does not point to the job yet, so each is deleted on its own. For an unload the
    // job is null, which delete accepts.
    if (!ok) {
        delete job;
        delete request;
        return;
    }
    // The job is tied to the loader and the request just before queueing, once no failure path is
    // left that would delete it separately.
    if (job) {
        job->SetLoader(self);
        request->loader = job;
    }
    request->securityContext = player->currentSecondContext;
    player->EnqueueUrlRequest(request);
    // True means that the request was queued, not that anything has loaded.
    call->result.ReplaceWithBool(1);
}

// Finds the clip by the same three kinds of target as TargetName, but looks it up at once and
// returns an object with bytesLoaded and bytesTotal.
void GetProgress(NativeCall* call) {
    CorePlayer* player = call->player;
    if (call->argc < 1) return;
    Timeline* current = static_cast<Timeline*>(call->target);
    ScriptValue v = call->args[0].Resolved();
    Timeline* clip = nullptr;
    if (v.Tag() == ScriptValue::kTagClip || (v.IsObject() && v.GetObjectPointer()->GetTimeline())) {
        ScriptObject* object = player->ValueToObject(v);
        clip = object ? object->GetTimeline() : nullptr;
    } else if (v.IsString()) {
        char* text = player->ValueToString(v);
        uint32_t kind = UrlRequest::kClipTarget;
        char* resolved = text ? player->ResolveUrlTarget(text, current, &kind) : nullptr;
        clip = resolved ? player->FindTargetChecked(current, resolved, 0) : nullptr;
        FreeMemory(resolved);
        FreeMemory(text);
    } else if (v.IsNumber()) {
        CharBuffer name;
        name.AppendText("_level");
        name.AppendInteger(TruncateDoubleToInt(v.GetNumber()), 10);
        clip = player->FindTargetChecked(current, name.Data(), 0);
    } else {
        // A value of another type leaves the result untouched, while a string or number that finds
        // no clip still returns an object, without the two members.
        return;
    }
    call->result.ReplaceWithNewObject(player);
    ScriptObject* result = call->result.GetObjectPointer();
    MovieStream* movie = clip ? clip->rootMovie : nullptr;
    if (!result || !clip || !movie) return;
    double loaded, total;
    int32_t kind = movie->ContentKind();
    // For an image the counts come from the stream that delivers it, not from movie or sprite
    // definitions.
    if (kind == MovieStream::kContentJpeg || kind == MovieStream::kContentPng || kind == MovieStream::kContentGif) {
        loaded = movie->BytesReceived();
        total = movie->ExpectedLength();
    } else {
        // A movie's root clip reports the movie's own count and file length; a clip inside it
        // reports its own count against the length of its sprite definition, or 0 if it has none.
        loaded = clip->rootMovie == clip ? movie->bytesLoaded : clip->bytesLoaded;
        if (clip->rootMovie == clip) {
            total = movie->FileLength();
        } else {
            const CharacterRecord* character = clip->owner ? clip->owner->character : nullptr;
            total = character && character->kind == kCharSprite ? character->type.sprite.length : 0;
        }
    }
    ScriptValue a, b;
    // Negative counts are reported as 0, so a length of -1 never reaches the script.
    a.SetNumber(loaded < 0 ? 0 : loaded, player);
    b.SetNumber(total < 0 ? 0 : total, player);
    ScriptValue name;
    player->InternName(&name, "bytesLoaded");
    result->SetMember(name, a, 0);
    player->InternName(&name, "bytesTotal");
    result->SetMember(name, b, 0);
}

}  // namespace

// Handles construction first, since the object has no kind yet at that point, then checks the kind
// before any other method runs.
void NativeMovieClipLoader(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (!self) return;
    if (call->methodIndex == kConstructor) {
        // A plain call without new leaves the object as it is.
        if (!call->construct) return;
        self->nativeKind = kNativeClipLoader;
        ScriptValue list;
        list.SetNewArray(player);
        ScriptObject* array = list.GetObjectPointer();
        if (!array) return;
        // The loader is the first entry in its own listener list.
        array->PushElement(ScriptValue::Pointer(self, ScriptValue::kTagObject), 0);
        ScriptValue name;
        player->InternName(&name, "_listeners");
        // The list stays out of enumeration and cannot be deleted by script.
        self->SetMember(name, list, kDontEnum | kDontDelete);
        return;
    }
    if (self->nativeKind != kNativeClipLoader) return;
    switch (call->methodIndex) {
        case kLoadClip:
            LoadOrUnload(call, self, true);
            break;
        case kUnloadClip:
            LoadOrUnload(call, self, false);
            break;
        case kGetProgress:
            GetProgress(call);
            break;
        default:
            break;
    }
}

}  // namespace tvx
