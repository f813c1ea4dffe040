#include "player/DisplayRoot.h"

#include <cstdio>
#include <new>
#include <utility>

#include "bitmap/BitmapCacheView.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "player/CharacterRecord.h"
#include "player/ChildListEpoch.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "render/PixelBuffer.h"
#include "render/ScanlineRenderer.h"
#include "text/TextFieldEngine.h"
#include "video/VideoDecoder.h"

namespace tvx {

namespace {

bool UsesCharacterIn(const DisplayObject* list, const CharacterRecord* character) {
    for (const DisplayObject* d = list; d; d = d->nextSibling) {
        if (d->character == character || UsesCharacterIn(d->firstChild, character)) return true;
    }
    return false;
}

}  // namespace

bool TransformAndColorEqual(const TransformMatrix& ma, const TransformMatrix& mb, const ColorTransformRecord& ca,
                            const ColorTransformRecord& cb) {
    bool matrixEqual;
    if (ma.mode != mb.mode) {
        TransformMatrix x = ma, y = mb;
        x.ToFloatMode();
        y.ToFloatMode();
        matrixEqual = TransformMatrix::NearlyEqualsFloat(x, y, 0.0f);
    } else if (ma.IsFloat()) {
        matrixEqual = TransformMatrix::NearlyEqualsFloat(ma, mb, 0.0f);
    } else {
        matrixEqual = TransformMatrix::NearlyEquals(ma, mb, 0);
    }
    return matrixEqual && ColorTransformRecord::IsEqual(ca, cb);
}

namespace {

bool TransformAndColorEqual(const DisplayObject* a, const DisplayObject* b) {
    return TransformAndColorEqual(a->matrix, b->matrix, a->props->colorTransform, b->props->colorTransform);
}

}  // namespace

DisplayRoot::DisplayRoot(CorePlayer* owner)
    : player(owner),
      collector(owner ? owner->GetCollector() : nullptr),
      stageView(owner ? owner->Host() : &GetPlatformContext(), this, owner),
      renderer(&stageView.renderer) {
    stageMatrix.SetIdentity(owner);
    if (!collector) return;
    scanRoot_ = new CollectorRoot(collector, this, sizeof(DisplayRoot));
    rootInstance = NewInstance();
    if (rootInstance) {
        rootInstance->view = &stageView;
        rootInstance->flags = DisplayObject::kVisible;
    }
}

DisplayRoot::~DisplayRoot() {
    DestroyStage();
    if (savedChildren) {
        DisplayObject holder;
        holder.view = &stageView;
        holder.firstChild = savedChildren;
        savedChildren = nullptr;
        holder.DestroyChildren();
    }
    if (rootInstance) {
        rootInstance->DestroyChildren();
        DeleteInstance(rootInstance);
        rootInstance = nullptr;
    }
    delete scanRoot_;
}

// ---- instances ----

DisplayObject* DisplayRoot::NewInstance() { return DisplayObject::Create(collector); }

void DisplayRoot::DeleteInstance(DisplayObject* instance) {
    delete instance;
}

bool DisplayRoot::UsesCharacter(const CharacterRecord* character) const {
    return UsesCharacterIn(rootInstance, character) || UsesCharacterIn(savedChildren, character);
}

// ---- timelines ----

void DisplayRoot::AddMovie(MovieStream* timeline) {
    if (timelines_.Append(reinterpret_cast<PointerArray::Element>(timeline)) < 0) {
        timeline->displayRoot = nullptr;
        return;
    }
    // A timeline attached during a walk waits for the next one; one attached during a print visit is new.
    timeline->advanceStamp = advanceTick_;
    timeline->flags &= static_cast<uint16_t>(~Timeline::kPrintVisit);
    ++timelineChanges_;
}

void DisplayRoot::DestroyStage() {
    // Timelines outlive the stage only as data: they forget it first.
    for (int32_t i = 0; i < timelines_.Count(); ++i) {
        TimelineAt(i)->displayRoot = nullptr;
        TimelineAt(i)->flags &= static_cast<uint16_t>(~Timeline::kPrintVisit);
    }
    timelines_.Clear();
    printVisits_ = 0;
    if (stageView.target) stageView.SetTarget(nullptr, true);
}

void DisplayRoot::DetachTimeline(Timeline* timeline) {
    // Whatever happens to it later (attached again, a level reused) is not part of the visit.
    timeline->flags &= static_cast<uint16_t>(~Timeline::kPrintVisit);
    // From both ends at once: clips made together are often removed together, oldest or newest first.
    for (int32_t lo = 0, hi = timelines_.Count() - 1; lo <= hi; ++lo, --hi) {
        const int32_t i = TimelineAt(hi) == timeline ? hi : TimelineAt(lo) == timeline ? lo : -1;
        if (i >= 0) {
            timelines_.RemoveAt(i);
            ++timelineChanges_;
            return;
        }
    }
}

void DisplayRoot::BeginPrintVisit() {
    if (printVisits_++ > 0) return;
    for (int32_t i = 0; i < timelines_.Count(); ++i) TimelineAt(i)->flags |= Timeline::kPrintVisit;
}

void DisplayRoot::EndPrintVisit() {
    if (printVisits_ == 0 || --printVisits_ > 0) return;
    for (int32_t i = 0; i < timelines_.Count(); ++i)
        TimelineAt(i)->flags &= static_cast<uint16_t>(~Timeline::kPrintVisit);
}

void DisplayRoot::AdvanceTimelines() {
    uint32_t tick = ++advanceTick_;
    for (int32_t i = timelines_.Count() - 1; i >= 0; --i) {
        Timeline* t = TimelineAt(i);
        if (t->advanceStamp == tick) continue;
        t->advanceStamp = tick;
        uint32_t changes = timelineChanges_;
        static_cast<MovieStream*>(t)->AdvanceFrame(1, false);
        // Placing or removing sprites changed the list: look at it afresh.
        if (changes != timelineChanges_) i = timelines_.Count();
    }
}

// ---- placing ----

DisplayObject** DisplayRoot::FindChildLink(DisplayObject* parent, int32_t depth) {
    DisplayObject* before = SearchStart(parent, depth);
    DisplayObject** link = before ? &before->nextSibling : &parent->firstChild;
    while (*link && (*link)->depth < depth) {
        before = *link;
        link = &(*link)->nextSibling;
        ++linksWalked;
    }
    // The child before the link rather than the one found: what the caller does at the link (placing,
    // removing, or a removal that waits for unload and moves the child in front of the list) leaves it
    // where it was, so scripts working at one depth, or going up the depths, start there next time.
    cursor_ = before;
    return link;
}

DisplayObject* DisplayRoot::SearchStart(const DisplayObject* parent, int32_t depth) const {
    // Any child of this list below the depth is a place to start from; the further on, the better.
    DisplayObject* start = nullptr;
    auto consider = [&](DisplayObject* c) {
        if (c && c->parent == parent && c->character && c->depth < depth && (!start || c->depth > start->depth))
            start = c;
    };
    consider(cursor_);
    for (DisplayObject* tail : waitingTails_) consider(tail);
    return start;
}

void DisplayRoot::NoteWaitingTail(DisplayObject* instance) {
    // A new waiting child goes in front of the others of its depth: it ends its group only when alone.
    if (instance->nextSibling && instance->nextSibling->depth == instance->depth) return;
    int slot = kWaitingTails - 1;
    for (int i = 0; i < kWaitingTails - 1; ++i) {
        if (!waitingTails_[i] || !waitingTails_[i]->character) {
            slot = i;
            break;
        }
    }
    for (int i = slot; i > 0; --i) waitingTails_[i] = waitingTails_[i - 1];
    waitingTails_[0] = instance;
}

BitmapCacheView* DisplayRoot::EnsureBitmapCache(DisplayObject* instance) {
    cachesInUse = true;
    if (!instance->props->bitmapCache) {
        auto* cache = new BitmapCacheView(renderer != nullptr ? renderer->displayTables : nullptr, this, player);
        if (cache) {
            instance->SetBitmapCache(cache);
            if (instance->props->bitmapCache != cache) delete cache;
        }
    }
    return instance->props->bitmapCache;
}

void DisplayRoot::RequestBitmapCache(DisplayObject* instance, const PlacementRecord& request) {
    if (request.flags & PlacementRecord::kHasCacheAsBitmap) {
        if (BitmapCacheView* cache = EnsureBitmapCache(instance)) {
            if (request.cacheAsBitmap) {
                cache->requestedFlags |= BitmapCacheView::kCacheAsBitmap;
            } else {
                cache->requestedFlags &= ~BitmapCacheView::kCacheAsBitmap;
            }
        }
    }
    if ((request.flags & PlacementRecord::kHasFilters) && request.filters) {
        if (BitmapCacheView* cache = EnsureBitmapCache(instance)) {
            // The other requests (cacheAsBitmap from the same record among them) stay.
            cache->filters.Assign(*request.filters);
            if (cache->filters.count) {
                cache->requestedFlags |= BitmapCacheView::kFilters;
            } else {
                cache->requestedFlags &= ~BitmapCacheView::kFilters;
            }
            cache->changeFlags |= BitmapCacheView::kFiltersChanged;
        }
    }
}

void DisplayRoot::AssignName(DisplayObject* instance, const PlacementRecord& request) {
    NoteChildListChange();
    if (request.name.Tag() == ScriptValue::kTagName) {
        instance->SetName(request.name);
        return;
    }
    uint8_t kind = instance->character->kind;
    int32_t version = instance->character->ownerMovie ? instance->character->ownerMovie->GetOwnVersion() : 8;
    bool automatic = kind == kCharSprite || kind == kCharClipLoadTarget || kind == kCharButton ||
                     (kind == kCharEditText && version >= 6);
    if (!automatic || !player) return;
    // Numbered per movie tree: the movie whose timeline places the instance.
    Timeline* placing = instance->parent ? instance->parent->timeline : nullptr;
    MovieStream* movie = placing && placing->rootMovie ? placing->rootMovie : instance->character->ownerMovie;
    if (!movie) return;
    char text[24];
    std::snprintf(text, sizeof text, "instance%d", movie->NextInstanceNumber());
    ScriptValue name;
    player->InternName(&name, text);
    instance->SetName(name);
    instance->flags |= DisplayObject::kAutomaticName;
}

namespace {

bool IsLevelMovie(const MovieStream* movie) {
    return movie && movie->owner && movie->owner->character &&
           movie->owner->character->kind == kCharLevelInstance;
}

// The further movie in which fonts are looked up for an instance of a level's character placed inside a
// movie loaded into a clip: the nearest such movie up the tree.
MovieStream* SecondMovieFor(const DisplayObject* parent, const CharacterRecord* character) {
    const MovieStream* movie = character->ownerMovie;
    if (!IsLevelMovie(movie) || movie->GetOwnVersion() < 6) return nullptr;
    for (const DisplayObject* a = parent; a; a = a->parent) {
        if (!a->timeline || !a->timeline->rootMovie) return nullptr;
        if (!IsLevelMovie(a->timeline->rootMovie)) return a->timeline->rootMovie;
    }
    return nullptr;
}

}  // namespace

bool DisplayRoot::NewScriptTimeline(DisplayObject* instance, bool withTags) {
    CharacterRecord* character = instance->character;
    MovieStream* movie = character->ownerMovie;
    auto* t = new MovieStream(player);
    if (!t) return false;
    t->ResetPlayState();
    instance->SetTimeline(t);
    t->AttachToDisplay(this);
    t->SetRootMovie(movie);
    t->secondMovie = SecondMovieFor(instance->parent, character);
    t->levelNumber = instance->depth;
    t->SetOwner(instance);
    if (withTags && movie) {
        const uint8_t* buffer = movie->Buffer();
        // A sprite made by script (the empty clip) has no tags of its own.
        int32_t start = character->definition != nullptr ? static_cast<int32_t>(character->DefinitionBytes() - buffer) : 0;
        t->startPosition = start;
        t->streamEnd = start + static_cast<int32_t>(character->type.sprite.length);
        t->frameCount = static_cast<int32_t>(character->type.sprite.frameCount);
        t->codeOffset = movie->codeOffset;
        t->reader.Init(buffer, start, movie->GetOwnVersion(), 0x7FFFFFFF, movie->bytesLoaded);
    } else {
        // A timeline without frames.
        t->status = 2;
        instance->UpdateScaleAndRotation();
    }
    return true;
}

void DisplayRoot::ConstructPlacedObject(DisplayObject* instance) {
    if (instance->GetVersion() < 6 || !instance->timeline || (instance->flags & DisplayObject::kConstructed)) return;
    instance->flags |= DisplayObject::kConstructed;
    CorePlayer* player = instance->timeline->player;
    if (player == nullptr || instance->character == nullptr) return;
    // Buttons, fields, videos and clips a running script placed get their class at once; a clip the
    // timeline placed waits on the construct list, after the init actions and before the next main block.
    // Before the movie starts no constructor can run yet: those wait on the construct list too.
    uint8_t kind = instance->character->kind;
    bool scripted = player->interpreterDepth > 0 && (instance->flags & DisplayObject::kCreatedByScript);
    bool ownClass = kind == kCharButton || kind == kCharEditText || kind == kCharVideo;
    if (scripted && (kind == kCharSprite || kind == kCharClipLoadTarget) && instance->timeline->owner == instance) {
        // A clip a script placed enters its first frame before its class is built, so the constructor
        // sees what that frame places; while the constructor runs the clip cannot be removed.
        auto* t = static_cast<MovieStream*>(instance->timeline);
        instance->UpdateScaleAndRotation();
        t->GotoFrame(0, false);
        if (instance->timeline != t) return;
        t->flags |= Timeline::kEnteredWhilePlaced;
        ClipObject* object = t->GetRootObject();
        if (object != nullptr) AddObjectRef(object);
        instance->flags |= DisplayObject::kBeingRemoved;
        player->ConstructClipClass(t);
        // The object outlives the timeline and forgets it when it goes.
        if (object != nullptr && object->GetTimeline() == t && t->owner == instance)
            instance->flags &= ~DisplayObject::kBeingRemoved;
        if (object != nullptr) ReleaseObjectRef(object);
    } else if (scripted || (ownClass && player->movieStarted)) {
        player->ConstructClipClass(instance->timeline);
    } else if (kind == kCharSprite || ownClass) {
        if (ActionBlock* request = ActionBlock::Create(nullptr, 0x7FFFFFFF, 0, 0, instance->timeline, -1, nullptr))
            player->ConstructList()->Append(request);
    }
}

void DisplayRoot::SetUpKind(DisplayObject* instance, const PlacementRecord& request) {
    CharacterRecord* character = instance->character;
    int32_t version = character->ownerMovie ? character->ownerMovie->GetOwnVersion() : 8;
    switch (character->kind) {
        case kCharVideo: {
            instance->SetVideoFrameNumber(0xFFFF);
            void* block = AllocateMemory(sizeof(PixelBuffer));
            if (block) {
                auto* frame = new (block) PixelBuffer();
                frame->Init();
                instance->SetVideoFrame(frame);
                if (instance->props->videoFrame != frame) FreeMemory(block);
            }
            // The instance decodes its stream with a decoder of its own.
            CreateVideoDecoder(instance);
            NewScriptTimeline(instance, false);
            break;
        }
        case kCharButton: {
            uint32_t state = 1;
            if (trackedButton && trackedParent == instance->parent && trackedCharacter == character &&
                trackedDepth == instance->depth && trackedRatio == request.ratio) {
                state = trackedState;
                trackedButton = instance;
            }
            ShowButtonState(instance, state, false);
            if (version >= 6) NewScriptTimeline(instance, false);
            break;
        }
        case kCharEditText: {
            TextFieldEngine* field = TextFieldEngine::CreateForInstance(instance);
            if (version >= 6) NewScriptTimeline(instance, false);
            if (!field) break;
            // A field placed by a seek that rebuilds a display list waits until the list is complete, so
            // that it binds to the variables of the clips that survive.
            if (rebuilding && instance->IsDescendantOf(rebuilding)) {
                textSyncNeeded = true;
            } else {
                field->SyncVariable();
            }
            break;
        }
        case kCharSprite:
            if (NewScriptTimeline(instance, true)) {
                AttachClipActions(instance, request, character->type.sprite.length == 0);
                if (request.initObject != nullptr) {
                    // Movies before version 7 take the members at once; later ones when the clip is constructed.
                    instance->timeline->KeepInitObject(request.initObject);
                    if (version <= 6) instance->timeline->ApplyInitObject();
                }
            }
            break;
        case kCharClipLoadTarget: {
            // A movie loaded into a clip: the movie itself plays as the clip's timeline. (A private copy of
            // the stream over shared data comes with data sharing between streams.)
            MovieStream* loaded = character->ownerMovie;
            if (!loaded || (request.flags & PlacementRecord::kOwnStreamCopy)) break;
            loaded->RewindPlayState();
            loaded->reader.position = loaded->startPosition;
            loaded->reader.ResetBits();
            instance->SetTimeline(loaded);
            loaded->SetOwner(instance);
            loaded->AttachToDisplay(this);
            AttachClipActions(instance, request, (character->flags & CharacterRecord::kOwnedByInstance) != 0);
            break;
        }
        default:
            // Shapes, morphs, static text, bitmaps, script clips and level instances get nothing more here;
            // a level's instance gets its stream from its caller. Clips that movies are loaded into come
            // with clip loading.
            break;
    }
}

void DisplayRoot::AttachClipActions(DisplayObject* instance, const PlacementRecord& request, bool loadEventLater) {
    Timeline* t = instance->timeline;
    if (!request.clipActions || !t) return;
    t->clipEvents.AddClipActions(request.clipActions, request.clipActionsLength, request.clipActionsPosition,
                                 request.version);
    t->clipEvents.DispatchClipEvent(kEventInitialize, 0, false, nullptr);
    int32_t version = instance->character->ownerMovie ? instance->character->ownerMovie->GetOwnVersion() : 8;
    if (loadEventLater && version >= 6) {
        // The movie raises the load event when its data has arrived.
        t->flags &= static_cast<uint16_t>(~Timeline::kReplaced);
    } else {
        t->clipEvents.DispatchClipEvent(kEventLoad, 0, false, nullptr);
        t->flags |= Timeline::kReplaced;
    }
}

DisplayObject* DisplayRoot::PlaceCharacter(DisplayObject* parent, const PlacementRecord& request) {
    NoteChildListChange();
    if (!parent) return nullptr;
    DisplayObject** link = FindChildLink(parent, request.depth);
    DisplayObject* occupant = *link;
    if (occupant && occupant->depth == request.depth && occupant->character &&
        occupant->character->ownerMovie && occupant->character->ownerMovie->GetOwnVersion() >= 6) {
        return nullptr;
    }
    if (!request.character) {
        if (player) player->ReportCorruptTag(request.timeline);
        return nullptr;
    }
    // A sprite placed inside itself (directly or through other sprites) would run its first frame, place
    // itself again and recurse without end; a chain of distinct sprites recurses as deep as it is long.
    // Both are refused: the first at once, the second at the nesting bound. A sprite without tags (the
    // empty clip scripts create) places nothing, so it may hold itself. A button whose state shows the
    // button itself is refused alike: with two such records the copies double at every level.
    const bool recursive = (request.character->kind == kCharSprite && request.character->type.sprite.length != 0) ||
                           request.character->kind == kCharButton;
    int ancestors = 0;
    for (const DisplayObject* a = parent; a; a = a->parent) {
        if (++ancestors > kMaxNesting || (recursive && a->character == request.character)) return nullptr;
    }
    DisplayObject* instance = NewInstance();
    if (!instance) return nullptr;
    instance->SetMask(nullptr);
    instance->view = parent->GetDrawingView();
    instance->SetParent(parent);
    instance->SetNextSibling(occupant == parent->props->unloadHead ? nullptr : occupant);
    StoreReference(collector, *link, instance);
    instance->drawnBounds.SetEmpty();
    instance->character = request.character;
    instance->matrix = request.matrix;
    instance->depth = request.depth;
    instance->SetRatio(request.ratio);
    instance->flags = DisplayObject::kVisible;
    if (request.flags & PlacementRecord::kCreatedByScript) instance->flags |= DisplayObject::kCreatedByScript;
    if (request.transformByScript) instance->flags |= DisplayObject::kTransformByScript;
    if (request.lockRoot) instance->flags |= DisplayObject::kLockRoot;
    instance->rotation = 0.0;
    instance->xScale = instance->yScale = 100.0;
    if (const uint8_t* grid = request.character->scalingGrid) {
        MovieStream* movie = request.character->ownerMovie;
        if (movie && movie->Buffer()) {
            TagReader r;
            r.Init(movie->Buffer(), static_cast<int32_t>(grid - movie->Buffer()), movie->GetOwnVersion(), -1,
                   movie->bytesLoaded);
            Rect rect;
            r.ReadRect(&rect);
            instance->SetScalingGrid(rect);
        }
    }
    instance->SetBlendMode(request.blendMode);
    RequestBitmapCache(instance, request);
    instance->SetColorTransform(request.colorTransform);
    AssignName(instance, request);
    instance->SetTimeline(parent->timeline);
    instance->SetClipDepth((request.flags & PlacementRecord::kHasClipDepth) ? request.clipDepth : 0);
    instance->Invalidate();
    SetUpKind(instance, request);
    if (!rebuilding) ConstructPlacedObject(instance);
    if (instance->IsSprite() && instance->timeline && instance->timeline->owner == instance) {
        auto* t = static_cast<MovieStream*>(instance->timeline);
        if (!(t->flags & Timeline::kEnteredWhilePlaced)) {
            instance->UpdateScaleAndRotation();
            t->GotoFrame(0, false);
        }
        if (instance->timeline) t->flags &= static_cast<uint16_t>(~Timeline::kEnteredWhilePlaced);
    }
    return instance;
}

DisplayObject* DisplayRoot::MoveCharacter(DisplayObject* parent, const PlacementRecord& request) {
    NoteChildListChange();
    if (!parent) return nullptr;
    DisplayObject* child = *FindChildLink(parent, request.depth);
    if (!child || child->depth != request.depth || (child->flags & DisplayObject::kTransformByScript)) return nullptr;
    child->Invalidate();
    const uint32_t f = request.flags;
    if ((f & PlacementRecord::kHasCharacter) && request.character && child->character) {
        uint8_t oldKind = child->character->kind, newKind = request.character->kind;
        auto hasTimeline = [](uint8_t k) { return k == kCharSprite || k == kCharButton; };
        if (oldKind == newKind || (!hasTimeline(oldKind) && !hasTimeline(newKind))) child->character = request.character;
    }
    if (f & PlacementRecord::kHasMatrix) {
        child->matrix = request.matrix;
        child->UpdateScaleAndRotation();
    }
    if (f & PlacementRecord::kHasColorTransform) child->SetColorTransform(request.colorTransform);
    if (f & PlacementRecord::kHasRatio) child->SetRatio(request.ratio);
    if (f & PlacementRecord::kHasBlendMode) child->SetBlendMode(request.blendMode);
    if (f & (PlacementRecord::kHasCacheAsBitmap | PlacementRecord::kHasFilters)) {
        PlacementRecord cacheRequest = request;
        cacheRequest.filters = request.filters;
        if ((f & PlacementRecord::kHasFilters) && !request.filters) {
            if (BitmapCacheView* cache = EnsureBitmapCache(child)) {
                cache->requestedFlags = BitmapCacheView::kFilters;
                cache->filters.Clear();
                cache->changeFlags |= BitmapCacheView::kFiltersChanged;
            }
            cacheRequest.flags &= ~PlacementRecord::kHasFilters;
        }
        RequestBitmapCache(child, cacheRequest);
    }
    return child;
}

void DisplayRoot::SwapDepths(DisplayObject* p1, int32_t d1, DisplayObject* p2, int32_t d2) {
    NoteChildListChange();
    if (!p1 || !p2 || d1 == d2) return;
    // Links change below, so the remembered search positions may no longer be in depth order.
    ForgetSearchCursor();
    DisplayObject** linkA = &p1->firstChild;
    while (*linkA && (*linkA)->depth < d1) linkA = &(*linkA)->nextSibling;
    DisplayObject* a = *linkA;
    if (!a || a->depth != d1) return;
    DisplayObject** linkB = &p2->firstChild;
    while (*linkB && (*linkB)->depth < d2) linkB = &(*linkB)->nextSibling;
    DisplayObject* b = *linkB;
    auto recordDepth = [](DisplayObject* d) {
        if (d->timeline && d->timeline->owner == d) d->timeline->levelNumber = d->depth;
    };
    constexpr uint32_t kMovedFlags = DisplayObject::kTransformByScript | DisplayObject::kRefreshCacheAreas;
    if (b && b->depth == d2) {
        a->Invalidate();
        b->Invalidate();
        a->flags |= kMovedFlags;
        b->flags |= kMovedFlags;
        std::swap(a->depth, b->depth);
        // In this order neighbours come out right as well: after the two link stores one of them points
        // at itself, and exchanging the next links mends it.
        StoreReference(collector, *linkA, b);
        StoreReference(collector, *linkB, a);
        recordDepth(a);
        recordDepth(b);
        DisplayObject* nextOfA = a->nextSibling;
        a->SetNextSibling(b->nextSibling);
        b->SetNextSibling(nextOfA);
        return;
    }
    a->Invalidate();
    a->flags |= kMovedFlags;
    a->depth = d2;
    recordDepth(a);
    StoreReference(collector, *linkA, a->nextSibling);
    DisplayObject** link = &p2->firstChild;
    while (*link && (*link)->depth < d2) link = &(*link)->nextSibling;
    a->SetNextSibling(*link);
    StoreReference(collector, *link, a);
}

// ---- removing ----

DisplayObject* DisplayRoot::RemoveCharacter(DisplayObject* parent, int32_t depth) {
    if (!parent) return nullptr;
    DisplayObject** link = FindChildLink(parent, depth);
    DisplayObject* instance = *link;
    if (!instance || instance->depth != depth || (instance->flags & DisplayObject::kBeingRemoved)) return nullptr;
    instance->flags |= DisplayObject::kBeingRemoved;
    if (!RemoveCharacterNow(link)) {
        instance->flags &= ~DisplayObject::kBeingRemoved;
        return nullptr;
    }
    return instance;
}

bool DisplayRoot::RemoveCharacterNow(DisplayObject** link) {
    NoteChildListChange();
    DisplayObject* instance = *link;
    if (!instance) return true;
    Timeline* t = instance->timeline;
    if (instance->IsSprite() && !noUnload && t && t->owner == instance) {
        if (t->flags & Timeline::kRemoved) return false;
        bool queued = instance->RemoveChildrenForUnload();
        queued = t->clipEvents.DispatchClipEvent(kEventUnload, 0, false, nullptr) || queued;
        t->flags |= Timeline::kRemoved;
        mainActions.CancelClip(t, queued);
        secondActions.CancelClip(t, queued);
        if (queued) {
            StoreReference(collector, *link, instance->nextSibling);
            instance->nextSibling = nullptr;
            if (DisplayObject* parent = instance->parent) {
                linksWalked += static_cast<uint64_t>(
                    DisplayObject::MoveToRemovedDepth(parent, instance, SearchStart(parent, -1 - instance->depth)));
                NoteWaitingTail(instance);
            }
            pendingRemoval = true;
            return false;
        }
    }
    instance->InvalidateDrawnArea();
    if (instance->view) instance->view->needsFullRedraw = 1;
    changed = true;
    instance->InvalidateBounds();
    ForgetTrackedInstance(instance);
    StoreReference(collector, *link, instance->nextSibling);
    instance->nextSibling = nullptr;
    instance->DestroyChildren();
    instance->Destroy();
    KeepInert(instance);
    return true;
}

void DisplayRoot::RemovePendingClips() {
    NoteChildListChange();
    if (!pendingRemoval) return;
    noUnload = true;
    bool removed = true;
    while (removed) {
        removed = false;
        for (int32_t i = timelines_.Count() - 1; i >= 0 && !removed; --i) {
            Timeline* t = TimelineAt(i);
            DisplayObject* instance = t->owner;
            if (!(t->flags & Timeline::kRemoved) || !instance || !instance->parent) continue;
            removed = RemoveCharacter(instance->parent, instance->depth) != nullptr;
        }
    }
    noUnload = false;
    pendingRemoval = false;
}

// ---- backward seeks ----

void DisplayRoot::BeginRebuild(DisplayObject* instance) {
    NoteChildListChange();
    if (!instance) return;
    ForgetSearchCursor();
    if (player && player->focusedTextField && player->focusedTextField->IsDescendantOf(instance)) {
        player->savedTextFocus.Save(player);
    }
    rebuilding = instance;
    savedChildren = instance->firstChild;
    instance->firstChild = nullptr;
    textSyncNeeded = false;
}

void DisplayRoot::TakeOverFrom(DisplayObject* survivor, DisplayObject* rebuilt) {
    NoteChildListChange();
    if (survivor->props->blendMode != rebuilt->props->blendMode) {
        survivor->SetBlendMode(rebuilt->props->blendMode);
        survivor->Invalidate();
    }
    BitmapCacheView* mine = survivor->props->bitmapCache;
    BitmapCacheView* theirs = rebuilt->props->bitmapCache;
    if (!mine && !theirs) return;
    if (!mine) mine = EnsureBitmapCache(survivor);
    if (!theirs) theirs = EnsureBitmapCache(rebuilt);
    if (!mine || !theirs) return;
    if (mine->requestedFlags != theirs->requestedFlags) {
        mine->requestedFlags = theirs->requestedFlags;
        survivor->Invalidate();
        mine->redrawByte = 1;
    }
    if (!mine->filters.IsEqual(theirs->filters)) {
        mine->filters.Assign(theirs->filters);
        survivor->Invalidate();
        mine->redrawByte = 1;
        mine->changeFlags |= BitmapCacheView::kFiltersChanged;
    }
}

void DisplayRoot::MergeRebuiltList() {
    NoteChildListChange();
    DisplayObject* instance = rebuilding;
    if (!instance) return;
    DisplayObject** newLink = &instance->firstChild;
    auto removeDetached = [this](DisplayObject* old) {
        DisplayObject* holder = old;
        old->nextSibling = nullptr;
        RemoveCharacterNow(&holder);
    };
    for (;;) {
        DisplayObject* o = savedChildren;
        DisplayObject* n = *newLink;
        if (!o) {
            for (; n; n = n->nextSibling) ConstructPlacedObject(n);
            // The survivors were relinked without passing their names: the set of names is made again.
            instance->ForgetChildNames();
            if (textSyncNeeded) DisplayObject::SyncTextFieldVariables(instance);
            textSyncNeeded = false;
            // A kept focus that no new field took back is stale now.
            if (player) player->savedTextFocus.Clear();
            rebuilding = nullptr;
            ForgetSearchCursor();
            return;
        }
        if (n && n->depth < o->depth) {
            ConstructPlacedObject(n);
            newLink = &n->nextSibling;
            continue;
        }
        savedChildren = o->nextSibling;
        if (!n || o->depth < n->depth) {
            if (o->depth >= 0 && o->depth < DisplayObject::kScriptDepthBase) {
                removeDetached(o);
            } else {
                // Script depths and clips waiting for unload stay where they are.
                o->SetNextSibling(n);
                StoreReference(collector, *newLink, o);
                newLink = &o->nextSibling;
            }
            continue;
        }
        bool survives = false;
        bool sameRest = o->props->ratio == n->props->ratio &&
                        (o->flags & DisplayObject::kCreatedByScript) == (n->flags & DisplayObject::kCreatedByScript);
        auto takeTransform = [&]() {
            if (!(o->flags & DisplayObject::kTransformByScript)) {
                o->Invalidate();
                o->matrix = n->matrix;
                o->SetColorTransform(n->props->colorTransform);
                o->UpdateScaleAndRotation();
            }
        };
        if (o->character == n->character && sameRest && o->props->clipDepth == n->props->clipDepth) {
            survives = true;
            if (!TransformAndColorEqual(o, n)) {
                uint8_t kind = o->Kind();
                bool movable = o->IsSprite() || (o->GetVersion() >= 6 && (kind == kCharButton ||
                                                                          kind == kCharEditText || kind == kCharVideo));
                if (movable) {
                    takeTransform();
                } else {
                    survives = false;
                }
            }
            if (survives && trackedButton == n) trackedButton = o;
        } else if (sameRest && o->IsSprite() && n->IsSprite()) {
            survives = true;
            if (!TransformAndColorEqual(o, n)) takeTransform();
        }
        if (survives) {
            TakeOverFrom(o, n);
            noUnload = true;
            RemoveCharacterNow(newLink);
            o->SetNextSibling(*newLink);
            StoreReference(collector, *newLink, o);
            noUnload = false;
            // o is now the new entry at this place and is passed over (and constructed) next.
        } else {
            ConstructPlacedObject(n);
            newLink = &n->nextSibling;
            removeDetached(o);
        }
    }
}

}  // namespace tvx
