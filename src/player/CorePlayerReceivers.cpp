// Where loaded bytes go: the receiver a load delivers into (a level, a hidden level, the clip a movie is
// loaded into, a variables or text receiver), the core's end-of-data and failure hooks, the events of
// MovieClipLoader listeners, and loaded movies whose tags turn out corrupt.
#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "net/LoaderStream.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "remote/NetStream.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"
#include "player/UrlRequest.h"
#include "remote/NetConnection.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"
#include "script/SoundObject.h"
#include "sound/MixerExclusion.h"

namespace tvx {

namespace {

// The connection whose gateway posted the remote call this load carries, or null.
NetConnection* GatewayOf(CorePlayer* player, LoaderStream* stream) {
    const ScriptObject* target = stream->TargetValue().GetObjectPointer();
    for (NetConnection* c = player->netConnections.head; c; c = c->next)
        if (c->OwnsRequest(target)) return c;
    return nullptr;
}

int32_t RunningVersion(CorePlayer* player) {
    if (player->runningVersion != 0) return player->runningVersion;
    return player->CurrentVersion();
}

ScriptValue ClipValue(Timeline* clip) {
    ClipObject* object = clip ? clip->GetRootObject() : nullptr;
    return object ? ScriptValue::Pointer(object, ScriptValue::kTagObject) : ScriptValue();
}

bool HoldsImage(const MovieStream* movie) {
    int32_t kind = movie->ContentKind();
    return kind == MovieStream::kContentJpeg || kind == MovieStream::kContentPng || kind == MovieStream::kContentGif ||
           kind == MovieStream::kContentMp3Whole || kind == MovieStream::kContentMp3Streaming;
}

}  // namespace

namespace {
MovieStream* DetachedReceiver(CorePlayer* player, ScriptValue target);
}  // namespace

// ---- receivers ----

MovieStream* CorePlayer::CreateReceiverFor(LoaderStream* stream) {
    if (destroying) return nullptr;
    uint32_t kind = stream->kind;
    ScriptValue target = stream->TargetValue();
    if (kind & UrlRequest::kVideo) {
        // A progressive play's download: its bytes go to the stream's cache, never into a movie.
        NetStream* video = NetStream::OfObject(target.GetObjectPointer());
        if (!video || !video->Reader()) return nullptr;
        MovieStream* movie = DetachedReceiver(this, target);
        if (movie) video->AdoptDownload(movie);
        return movie;
    }
    if (kind & UrlRequest::kSound) return CreateSoundStream(target);
    if (kind & UrlRequest::kVariables) return CreateVariablesReceiver(target);
    if (kind & UrlRequest::kTextLoad) return CreateTextReceiver(target);
    if (kind & UrlRequest::kHiddenLevel) {
        // A Sound object's loadSound: the hidden level it took the number of, which reports to it.
        ScriptObject* sound = (kind & MovieStream::kRequestSound) ? target.GetObjectPointer() : nullptr;
        if (!sound) return CreateLevelStream(target.IsNumber() ? TargetLevel(target) : 0);
        const int32_t number = SoundLoadLevel(sound);
        MovieStream* movie = number >= 0 ? CreateLevelStream(number) : nullptr;
        if (movie) movie->SetLoadListener(sound);
        return movie;
    }
    Timeline* clip = nullptr;
    if (ScriptObject* object = target.GetObjectPointer()) {
        clip = object->GetTimeline();
        if (!clip) return nullptr;
    } else if (target.IsString()) {
        char* text = ValueToString(target);
        clip = text ? FindTarget(nullptr, text) : nullptr;
        FreeMemory(text);
        if (!clip) return nullptr;
    }
    if (clip) {
        auto* movie = static_cast<MovieStream*>(clip);
        // A level named by its path is reloaded as a level.
        if (movie->rootMovie == movie && movie == FindDisplayedLevel(movie->levelNumber))
            return OpenLevel(movie->levelNumber, false, false);
        return CreateClipLoadTarget(movie);
    }
    return OpenLevel(target.IsNumber() ? TargetLevel(target) : 0, false, false);
}

MovieStream* CorePlayer::CreateClipLoadTarget(MovieStream* clip) {
    DisplayObject* instance = clip ? clip->owner : nullptr;
    // A clip waiting for its unload event has given its place (to the placeholder this load put there, found
    // first by name while the old one waits): the movie goes to what stands at the depth it had.
    if (instance && instance->depth < 0) {
        DisplayObject* sibling = instance->parent ? instance->parent->firstChild : nullptr;
        while (sibling && sibling->depth != clip->levelNumber) sibling = sibling->nextSibling;
        if (!sibling || !sibling->timeline || sibling->timeline->owner != sibling) return nullptr;
        clip = static_cast<MovieStream*>(sibling->timeline);
        instance = sibling;
    }
    DisplayObject* parent = instance ? instance->parent : nullptr;
    Timeline* placing = parent ? parent->timeline : nullptr;
    if (!instance || !parent || !placing || !placing->displayRoot) return nullptr;
    auto* movie = new MovieStream(this);
    if (!movie) return nullptr;
    movie->InitAsLevel(this);
    movie->levelNumber = instance->depth;
    CharacterRecord* record = CharacterRecord::Allocate();
    if (!record) {
        delete movie;
        return nullptr;
    }
    record->Init(movie, kIdClipLoadTarget, kCharClipLoadTarget, 0);
    record->flags |= CharacterRecord::kOwnedByInstance;
    if (instance->character) {
        record->bounds = instance->character->bounds;
        record->edgeBounds = instance->character->edgeBounds;
    }
    DisplayObject* placed = placing->PutInPlaceOf(clip, record, true);
    if (!placed || placed->timeline != movie) {
        if (!placed) {
            CharacterRecord::Destroy(record);
            delete movie;
        }
        return nullptr;
    }
    return movie;
}

void CorePlayer::ReplaceClipWithMovie(MovieStream* clip, bool withPlaceholder) {
    DisplayObject* instance = clip ? clip->owner : nullptr;
    if (!instance || !instance->parent) return;
    if (display && instance->parent == display->rootInstance) {
        UnloadLevel(clip->levelNumber);
        return;
    }
    if (Timeline* parent = instance->parent->timeline) parent->ReplaceClip(clip, withPlaceholder);
}

namespace {

MovieStream* DetachedReceiver(CorePlayer* player, ScriptValue target) {
    auto* movie = new MovieStream(player);
    if (!movie) return nullptr;
    movie->InitAsLevel(player);
    movie->detachedReceiver = true;
    movie->loadTarget.InitCopy(target);
    return movie;
}

}  // namespace

MovieStream* CorePlayer::CreateVariablesReceiver(ScriptValue target) { return DetachedReceiver(this, target); }

MovieStream* CorePlayer::CreateSoundStream(ScriptValue /*target*/) {
    // No load target: an object target would make the data a text load.
    auto* movie = new MovieStream(this);
    if (!movie) return nullptr;
    movie->InitAsLevel(this);
    movie->detachedReceiver = true;
    movie->soundObjectStream = true;
    return movie;
}

MovieStream* CorePlayer::CreateTextReceiver(ScriptValue target) {
    MovieStream* movie = DetachedReceiver(this, target);
    if (movie) movie->textStream = true;
    return movie;
}

MovieStream* CorePlayer::CreateLevelStream(int32_t number) {
    auto* movie = new MovieStream(this);
    if (!movie) return nullptr;
    movie->hiddenImportLevel = true;
    movie->nextLevel = hiddenLevels;
    hiddenLevels = movie;
    movie->AttachToDisplay(display);
    movie->InitAsLevel(this);
    movie->levelNumber = number;
    return movie;
}

MovieStream* CorePlayer::FindLevel(int32_t number) const {
    for (MovieStream* s = hiddenLevels; s; s = s->nextLevel) {
        if (s->levelNumber == number) return s;
    }
    return nullptr;
}

// ---- the loader callbacks ----

bool CorePlayer::OnStreamStart(LoaderStream* /*stream*/) { return !CheckQuit(); }

void CorePlayer::DeliverStreamData(LoaderStream* stream, const uint8_t* bytes, int32_t count) {
    if (MovieStream* movie = stream->TargetStream()) movie->BufferData(bytes, count);
}

void CorePlayer::OnStreamData(LoaderStream* stream, const uint8_t* bytes, int32_t count) {
    if (quitRequested) {
        CarryOutQuit();
        if (quitRequested) return;
    }
    MovieStream* movie = stream->TargetStream();
    if (stream->kind & UrlRequest::kRemoteCall) {
        // A remote call's reply goes to its batch, not into a movie.
        if (NetConnection* c = GatewayOf(this, stream)) c->OnReplyData(stream->id, bytes, count);
        return;
    }
    DeliverStreamData(stream, bytes, count);
    // A loaded movie whose tags are corrupt fails its load (and is unloaded after the frame); so does one
    // its stream refused (a bad header, a corrupt compressed body, no memory for what arrives).
    if (!movie || stream->cancelled.load()) return;
    uint16_t word = movie->StatusWord();
    if (movie->corruptLoad || word == MovieStream::kStatusBadMovie || word == MovieStream::kStatusNoMemory ||
        word == MovieStream::kStatusInflateFailed) {
        stream->OnFailed();
    }
}

void CorePlayer::OnStreamComplete(LoaderStream* stream) {
    MovieStream* movie = stream->TargetStream();
    if (movie) {
        if (movie->FileLength() <= 0 || movie->detachedReceiver) {
            int64_t received = stream->bytesReceived;
            int32_t total = received > INT32_MAX ? INT32_MAX : static_cast<int32_t>(received);
            // A body whose length no header told is known whole now: its object's total says so before
            // onLoad runs, or a script dividing loaded by total sees a load that never ends.
            if (movie->ExpectedLength() <= 0) movie->SetBytesTotal(total);
            movie->SetExpectedLength(total);
        }
        // The mixer reads the kind for a streaming sound of this movie, under the sound lock.
        MixerExclusion hold(movie->MixerLock());
        movie->requestKind = stream->kind;
    }
    if ((stream->kind & UrlRequest::kRemoteCall) && !stream->ended) {
        if (NetConnection* c = GatewayOf(this, stream)) c->OnReplyEnd(stream->id);
    }
    OnStreamEnd(stream);
}

void CorePlayer::OnStreamEnd(LoaderStream* stream) {
    MovieStream* movie = stream->receiver;
    if (movie && !(stream->kind & UrlRequest::kRemoteCall)) movie->EndBufferedData();
    stream->ended = true;
    if (movie) movie->Close(true, RunningVersion(this));
}

void CorePlayer::ReportCallFailure(LoaderStream* stream) {
    if (stream->ended) return;
    if ((stream->kind & UrlRequest::kRemoteCall) && !destroying) {
        if (NetConnection* c = GatewayOf(this, stream)) c->OnReplyFailed(stream->id, stream->httpStatus);
    }
    stream->ended = true;
    if (MovieStream* movie = stream->receiver) {
        movie->loadFailure = stream->transportFailure;
        movie->Close(false, RunningVersion(this));
        return;
    }
    if (destroying || shuttingDown) return;
    stream->CreateReceiver();
    if (MovieStream* movie = stream->receiver) {
        movie->loadFailure = stream->transportFailure;
        movie->Close(false, CurrentVersion());
    }
}

// ---- MovieClipLoader events ----

void CorePlayer::RaiseClipLoaderEvent(LoaderStream* stream, int event) {
    ClipLoadJob* listener = stream->listener;
    MovieStream* movie = stream->receiver;
    if (!listener || !movie) return;
    ScriptObject* loader = listener->Loader();
    // The target: the clip the path names now, else the receiving level.
    Timeline* clip = listener->path.Length() > 0 ? FindTarget(nullptr, listener->path.Data()) : nullptr;
    if (!clip) clip = movie;
    ScriptValue args[3];
    args[0] = ClipValue(clip);
    switch (event) {
        case LoaderStream::kEventStart:
            listener->started = true;
            if (loader) BroadcastMessageByName(loader, "onLoadStart", args, 1, false);
            break;
        case LoaderStream::kEventComplete: {
            if (ClipLoadJob* earlier = movie->clipLoader) {
                if (!movie->IsLoadInitSent()) {
                    for (int32_t i = loadInitTimelines.Count() - 1; i >= 0; --i) {
                        if (loadInitTimelines.At(i) == reinterpret_cast<PointerArray::Element>(movie))
                            loadInitTimelines.RemoveAt(i);
                    }
                }
                delete earlier;
            }
            movie->ClearLoadInitSent();
            listener->completed = true;
            movie->clipLoader = listener;
            stream->listener = nullptr;
            loadInitTimelines.Append(reinterpret_cast<PointerArray::Element>(movie));
            args[1].SetNumber(static_cast<double>(static_cast<uint32_t>(stream->httpStatus)), this);
            if (loader) BroadcastMessageByName(loader, "onLoadComplete", args, 2, false);
            break;
        }
        case LoaderStream::kEventProgress: {
            double loaded, total;
            if (HoldsImage(movie)) {
                loaded = static_cast<double>(movie->BytesReceived());
                total = movie->ExpectedLength();
            } else {
                loaded = movie->bytesLoaded;
                total = movie->FileLength();
            }
            args[1].SetNumber(loaded < 0 ? 0 : loaded, this);
            args[2].SetNumber(total < 0 ? 0 : total, this);
            if (loader) BroadcastMessageByName(loader, "onLoadProgress", args, 3, false);
            break;
        }
        case LoaderStream::kEventError:
            if (!listener->completed) {
                args[1].SetString(this, listener->started ? "LoadNeverCompleted" : "URLNotFound", CurrentVersion());
                args[2].SetNumber(static_cast<double>(static_cast<uint32_t>(stream->httpStatus)), this);
                if (loader) BroadcastMessageByName(loader, "onLoadError", args, 3, false);
            }
            delete listener;
            stream->listener = nullptr;
            break;
        default:
            break;
    }
}

void CorePlayer::SendLoadInitEvents() {
    // onLoadInit follows the first frame of the loaded movie; movies still waiting for it stay listed.
    for (int32_t i = 0; i < loadInitTimelines.Count();) {
        auto* movie = reinterpret_cast<MovieStream*>(loadInitTimelines.At(i));
        if (movie->currentFrame < 0 && movie->status == 0) {
            ++i;
            continue;
        }
        loadInitTimelines.RemoveAt(i);
        movie->MarkLoadInitSent();
        ClipLoadJob* listener = movie->clipLoader;
        ScriptObject* loader = listener ? listener->Loader() : nullptr;
        if (!loader) continue;
        Timeline* clip = listener->path.Length() > 0 ? FindTarget(nullptr, listener->path.Data()) : nullptr;
        ScriptValue target = ClipValue(clip ? clip : movie);
        BroadcastMessageByName(loader, "onLoadInit", &target, 1, false);
    }
}

// ---- corrupt loaded movies ----

void CorePlayer::ReportCorruptTag(Timeline* timeline) {
    MovieStream* movie = timeline ? timeline->rootMovie : nullptr;
    // The root movie's corruption ends the program as it always did; any other movie came from a load,
    // and a server must not be able to end the player: only that load fails.
    if (!movie || movie == level0_ || movie == rootLevel || movie->loaderJobId == 0) {
        rootTagsCorrupt = true;
        quitRequested = true;
        return;
    }
    if (movie->corruptLoad) return;
    movie->corruptLoad = true;
    movie->status = static_cast<int16_t>(MovieStream::kStatusBadMovie);
    corruptLoads.Append(reinterpret_cast<PointerArray::Element>(movie));
}

void CorePlayer::ForgetLoadedMovie(MovieStream* movie) {
    for (int32_t i = corruptLoads.Count() - 1; i >= 0; --i) {
        if (corruptLoads.At(i) == reinterpret_cast<PointerArray::Element>(movie)) corruptLoads.RemoveAt(i);
    }
    for (int32_t i = loadInitTimelines.Count() - 1; i >= 0; --i) {
        if (loadInitTimelines.At(i) == reinterpret_cast<PointerArray::Element>(movie)) loadInitTimelines.RemoveAt(i);
    }
    if (host_) host_->urlStreams.DetachReceiver(movie);
}

void CorePlayer::ProcessCorruptLoads() {
    while (corruptLoads.Count() > 0) {
        auto* movie = reinterpret_cast<MovieStream*>(corruptLoads.RemoveAt(corruptLoads.Count() - 1));
        if (host_) host_->urlStreams.FailStreamsForReceiver(movie);
        if (movie->hiddenImportLevel) continue;
        if (movie == FindDisplayedLevel(movie->levelNumber)) {
            UnloadLevel(movie->levelNumber);
        } else {
            ReplaceClipWithMovie(movie, false);
        }
    }
}

}  // namespace tvx
