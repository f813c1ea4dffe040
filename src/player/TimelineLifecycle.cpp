// A timeline's life as a display participant beyond its frames: replacing a clip when a movie is loaded
// into it, and tearing a stream down so that it can take a new movie.
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "host/PlatformContext.h"
#include "net/LoaderStream.h"
#include "player/PlacementRecord.h"
#include "script/ClipObject.h"

namespace tvx {

ClipObject* Timeline::EnsureRootObject() {
    if (rootObject) return rootObject;
    CorePlayer* owner = displayRoot ? displayRoot->player : rootMovie ? rootMovie->player : player;
    GarbageCollector* collector = owner ? owner->GetCollector() : nullptr;
    if (!collector) return nullptr;
    ClipObject* object = ClipObject::Create(this, owner);
    if (!object) return nullptr;
    rootObjectRoot = new CollectorRoot(collector, &rootObject, sizeof rootObject);
    if (!rootObjectRoot) {
        object->ForgetTimeline();
        delete object;
        return nullptr;
    }
    object->AddRef();
    rootObject = object;
    AdoptRootMovieContext();
    return object;
}

void Timeline::AdoptRootMovieContext() {
    MovieStream* movie = rootMovie;
    if (!rootObject || !movie) return;
    if (movie != this && movie->rootObject) {
        rootObject->SetSecurityContext(movie->rootObject->securityContext);
    } else if (movie->GetSecurityContext()) {
        rootObject->SetSecurityContext(movie->GetSecurityContext());
    }
}

void Timeline::DropRootObject(ClipObject* object) {
    if (!object || object != rootObject) return;
    rootObject = nullptr;
    delete rootObjectRoot;
    rootObjectRoot = nullptr;
}

void Timeline::ReleaseRootObject() {
    ClipObject* object = rootObject;
    if (!object) return;
    DropRootObject(object);
    // Scripts may still hold the object; it outlives the timeline standing for nothing.
    object->ForgetTimeline();
    object->Release();
}

void Timeline::ReplaceClip(Timeline* clipTimeline, bool withPlaceholder) {
    DisplayObject* clip = clipTimeline ? clipTimeline->owner : nullptr;
    DisplayObject* parent = owner;
    if (!clip || !parent || !displayRoot) return;
    const int32_t depth = clip->depth;
    if (!withPlaceholder) {
        displayRoot->RemoveCharacter(parent, depth);
        return;
    }
    CharacterRecord* record = CharacterRecord::Allocate();
    if (!record) return;
    record->Init(rootMovie, kIdReplacedClip, kCharSprite, 0);
    record->flags |= CharacterRecord::kOwnedByInstance;
    // An empty tag stream: the placeholder has no frames to play.
    record->definition = rootMovie ? rootMovie->Buffer() : nullptr;
    if (clip->character) {
        record->bounds = clip->character->bounds;
        record->edgeBounds = clip->character->edgeBounds;
    }

    if (!PutInPlaceOf(clipTimeline, record, false)) CharacterRecord::Destroy(record);
}

DisplayObject* Timeline::PutInPlaceOf(Timeline* clipTimeline, CharacterRecord* record, bool keepClipDepth) {
    DisplayObject* clip = clipTimeline ? clipTimeline->owner : nullptr;
    DisplayObject* parent = owner;
    if (!clip || !parent || !displayRoot) return nullptr;
    PlacementRecord request;
    request.Init();
    request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix;
    request.character = record;
    request.timeline = this;
    request.depth = clip->depth;
    request.matrix = clip->matrix;
    if (clip->props->colorTransform.flags) {
        request.colorTransform = clip->props->colorTransform;
        request.flags |= PlacementRecord::kHasColorTransform;
    }
    if (keepClipDepth && clip->props->clipDepth) {
        request.clipDepth = clip->props->clipDepth;
        request.flags |= PlacementRecord::kHasClipDepth;
    }
    request.transformByScript = (clip->flags & DisplayObject::kTransformByScript) ? 1 : 0;
    request.lockRoot = (clip->flags & DisplayObject::kLockRoot) ? 1 : 0;
    clipTimeline->CopyClipActionsInto(&request);
    if (!(request.flags & PlacementRecord::kHasClipActions)) request.version = GetRootVersion();
    request.ratio = clip->props->ratio;
    if (clip->flags & DisplayObject::kCreatedByScript) request.flags |= PlacementRecord::kCreatedByScript;
    if (clip->name.Tag() == ScriptValue::kTagName) {
        request.name = clip->name;
        request.flags |= PlacementRecord::kHasName;
    }
    displayRoot->RemoveCharacter(parent, request.depth);
    return displayRoot->PlaceCharacter(parent, request);
}

void Timeline::CopyClipActionsInto(PlacementRecord* request) {
    const uint8_t* actions;
    int32_t length, position, version;
    if (clipEvents.GetClipActions(&actions, &length, &position, &version)) {
        request->flags |= PlacementRecord::kHasClipActions;
        request->clipActions = actions;
        request->clipActionsLength = length;
        request->clipActionsPosition = position;
        request->version = version;
    } else {
        request->version = GetRootVersion();
    }
}

void MovieStream::ForgetTargetPaths() {
    FreeMemory(cachedSlashPath);
    FreeMemory(cachedDotPath);
    cachedSlashPath = nullptr;
    cachedDotPath = nullptr;
    // Every clip inside carries the changed name in its path.
    DisplayObject* top = owner;
    DisplayObject* d = top ? top->firstChild : nullptr;
    while (d) {
        if (d->timeline && d->timeline != this) {
            auto* clip = static_cast<MovieStream*>(d->timeline);
            FreeMemory(clip->cachedSlashPath);
            FreeMemory(clip->cachedDotPath);
            clip->cachedSlashPath = nullptr;
            clip->cachedDotPath = nullptr;
        }
        if (d->firstChild) {
            d = d->firstChild;
            continue;
        }
        while (d && d != top && !d->nextSibling) d = d->parent;
        if (!d || d == top) break;
        d = d->nextSibling;
    }
}

void MovieStream::Teardown() {
    // Loads still delivering here fail; the movie that takes the stream's place starts clean.
    if (loaderJobId != 0 && player && player->Host()) {
        tearingDown_ = true;
        player->Host()->urlStreams.FailStreamsForReceiver(this);
        tearingDown_ = false;
    }
    if (player) player->ForgetLoadedMovie(this);
    delete clipLoader;
    clipLoader = nullptr;
    loaderJobId = 0;
    corruptLoad = false;
    closed = false;
    loadFailure = TransferFailureReport();
    // The streaming sound reads the movie's data and defines into its dictionary: it stops before either
    // goes (the dictionary stops the event sounds of its characters as it frees them).
    StopStreamSound();
    ReleaseDefinitions();
    if (buffer_) {
        // Code of this movie may still be running, and functions it defined keep the data while they live.
        ReleaseBuffer(player && player->interpreterDepth > 0);
    }
    DropConstantPools();
    bytesLoaded = 0;
    startPosition = 0;
    ResetPlayState();
    // The object survives for the next movie, without the variables of this one.
    if (rootObject) rootObject->ClearProperties();
    ResetDataPath();
    loadEventSent = false;
    instanceCounter_ = 0;
}

int32_t MovieStream::NextInstanceNumber() {
    MovieStream* counter = rootMovie && rootMovie != this ? rootMovie : this;
    return ++counter->instanceCounter_;
}

}  // namespace tvx
