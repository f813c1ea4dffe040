// Reading and dispatching tags frame by frame: running to a frame, seeking backwards by replaying from the
// start, advancing one frame per tick, looping and stopping, frame labels and movie versions.
#include "player/Timeline.h"

#include <new>

#include "bitmap/JpegDecoder.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"
#include "host/PlatformContext.h"
#include "player/TagTable.h"
#include "remote/AttachedAudio.h"
#include "remote/MediaSource.h"
#include "script/ActionList.h"
#include "sound/SoundControl.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"

namespace tvx {

namespace {

bool EqualsNoCaseAscii(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

void RemoveFromList(PointerArray* list, const Timeline* timeline) {
    auto element = reinterpret_cast<PointerArray::Element>(timeline);
    for (int32_t i = list->Count() - 1; i >= 0; --i) {
        if (list->At(i) == element) list->RemoveAt(i);
    }
}

}  // namespace

Timeline::~Timeline() {
    // No queued block may keep pointing here, whichever list it waits on.
    CancelTimelineBlocks(this);
    if (displayRoot) displayRoot->DetachTimeline(this);
    if (player) {
        // The player's other lists of timelines must not keep a destroyed one.
        RemoveFromList(&player->streamingTimelines, this);
        RemoveFromList(&player->loadInitTimelines, this);
    }
    // The mixer thread reads this timeline's control record and its place in the display: the stream
    // stops and the sounds it shaped look elsewhere before either goes.
    StopStreamSound();
    // The sources forget the clip before it goes, so no stream shows into or plays through a dead one.
    if (videoSource) videoSource->RemoveSink(this);
    if (audioSource) audioSource->RemoveAudioSink(this);
    delete audioOutput;
    audioOutput = nullptr;
    if (player && player->Host() && player->Host()->soundMixer) player->Host()->soundMixer->RetargetTimeline(this);
    delete soundControl;
    if (actionLists) {
        for (int i = 0; i < 4; ++i) actionLists[i].~ActionList();
        FreeMemory(actionLists);
    }
    ReleaseRootObject();
}

void Timeline::SetRootMovie(MovieStream* movie) {
    StoreReference(player ? player->GetCollector() : nullptr, rootMovie, movie);
    EnsureRootObject();
    AdoptRootMovieContext();
}

void Timeline::SetOwner(DisplayObject* instance) {
    StoreReference(player ? player->GetCollector() : nullptr, owner, instance);
}

ActionList* Timeline::GetActionLists() {
    // Four lists in one block of the program's allocator, without an array cookie: the sanitizer's
    // and the program's array allocators need not agree on one.
    if (!actionLists) {
        auto* lists = static_cast<ActionList*>(AllocateMemory(4 * sizeof(ActionList)));
        if (lists == nullptr) return nullptr;
        for (int i = 0; i < 4; ++i) new (&lists[i]) ActionList();
        actionLists = lists;
    }
    return actionLists;
}

// ---- versions ----

int32_t Timeline::GetVersion() const {
    // Every timeline object is a movie stream; a sprite's has no version byte of its own.
    const auto* self = static_cast<const MovieStream*>(this);
    if (self->Version() != 0) return self->Version();
    if (owner && owner->parent) {
        int32_t v = owner->parent->GetVersion();
        return v >= 6 ? v : 0;
    }
    // A stream loaded for an instance before the display tree links them.
    if (self->parentVersion >= 0) return self->parentVersion >= 6 ? self->parentVersion : 0;
    return 8;
}

int32_t Timeline::GetRootVersion() const {
    return rootMovie ? rootMovie->GetOwnVersion() : GetVersion();
}

bool Timeline::HasVersion8InChain() const {
    const Timeline* t = this;
    // Each step goes one instance up the display tree, so the walk ends at its root.
    for (int hops = 0; t && hops < 1 << 16; ++hops) {
        if (static_cast<const MovieStream*>(t)->Version() >= 8) return true;
        if (!t->owner || !t->owner->parent || !t->owner->parent->timeline) return false;
        t = t->owner->parent->timeline->rootMovie;
    }
    return false;
}

CharacterRecord* Timeline::FindCharacter(uint16_t id) const {
    return rootMovie ? rootMovie->dictionary.Find(id) : nullptr;
}

CharacterRecord* Timeline::FindFont(const char* name, uint32_t style) const {
    CharacterRecord* font = rootMovie ? rootMovie->FindFont(name, style) : nullptr;
    if (!font && secondMovie) font = secondMovie->FindFont(name, style);
    return font;
}

int32_t Timeline::FindFrameLabel(const char* name, int32_t fromFrame) {
    TagReader scan = reader;
    scan.position = startPosition;
    scan.ResetBits();
    int32_t available = rootMovie ? rootMovie->bytesLoaded : bytesLoaded;
    if (streamEnd >= 0 && streamEnd < available) available = streamEnd;
    int32_t frame = 0;
    for (;;) {
        int code = scan.ReadTagHeader(available);
        if (code == -2) {
            if (player) player->ReportCorruptTag(this);
            return -1;
        }
        if (code < 0 || code == kTagEnd) return -1;
        if (code == kTagShowFrame) {
            ++frame;
        } else if (code == kTagFrameLabel && frame >= fromFrame) {
            const char* text = scan.ReadStringBounded();
            if (text && EqualsNoCaseAscii(text, name)) return frame;
        }
        scan.position = scan.tagEnd;
        scan.ResetBits();
    }
}

// ---- one tag ----

int MovieStream::ExecuteTag() {
    if (flags & kEndReached) return 2;
    if (!(requestKind & kRequestStreamingSound) && !rootMovie->ImportsReady()) return 1;
    int32_t available = rootMovie->bytesLoaded;
    if (rootMovie != this) {
        // The root movie's buffer may have moved since the last tag.
        reader.data = rootMovie->Buffer();
        reader.SetDataEnd(rootMovie->bytesLoaded);
    }
    if (streamEnd >= 0) {
        // A sprite's tags end with its definition, whether or not an end tag closes them.
        if (reader.position >= streamEnd) {
            flags |= kEndReached;
            return 2;
        }
        if (streamEnd < available) available = streamEnd;
    }
    int code = reader.ReadTagHeader(available);
    if (code == -2) {
        if (player) player->ReportCorruptTag(this);
        return -1;
    }
    if (code == -1) {
        if (streamEnd >= 0 && rootMovie->bytesLoaded >= streamEnd) {
            // A tag that runs past the sprite's end never completes.
            flags |= kEndReached;
            return 2;
        }
        return 1;
    }
    if (!RunDefinitionTag(code)) {
        bool framesAllowed =
            !(hiddenImportLevel && rootMovie == this && !(requestKind & kRequestStreamingSound));
        if (framesAllowed) RunFrameTag(code);
    }
    reader.position = reader.tagEnd;
    reader.ResetBits();
    return status;
}

bool MovieStream::RunDefinitionTag(int code) {
    switch (code) {
        case kTagEnd:
            flags |= kEndReached;
            return true;
        case kTagImport:
            // Honoured only in movies of version 7 or lower.
            if (GetOwnVersion() <= 7) HandleImport(kTagImport);
            return true;
        case kTagImport2:
            HandleImport2();
            return true;
        case kTagExport:
            HandleExport();
            return true;
        case kTagShape:
        case kTagShape2:
        case kTagShape3:
        case kTagShape4:
        case kTagShape4Early:
        case kTagShape4Early2:
            HandleShape(code);
            return true;
        case kTagMorphShape:
        case kTagMorphShape2:
        case kTagMorphShape2Early:
        case kTagMorphShape2Early2:
            HandleMorphShape(code);
            return true;
        case kTagFreeCharacter:
            HandleFreeCharacter();
            return true;
        case kTagJpegBitmap:
        case kTagLosslessBitmap:
        case kTagJpegBitmap2:
        case kTagJpegBitmapWithAlpha:
        case kTagLosslessBitmapWithAlpha:
            HandleBitmap(code);
            return true;
        case kTagButton:
        case kTagButton2:
            HandleButton(code);
            return true;
        case kTagButtonSounds:
            HandleButtonPart(false);
            return true;
        case kTagButtonColorTransform:
            HandleButtonPart(true);
            return true;
        case kTagJpegTables:
            HandleJpegTables();
            return true;
        case kTagFont:
            HandleFont();
            return true;
        case kTagFontInfo:
        case kTagFontInfo2:
            HandleFontInfo(code);
            return true;
        case kTagFont2:
        case kTagFont3:
            HandleFont2(code);
            return true;
        case kTagFontAlignmentZones:
            HandleFontAlignmentZones();
            return true;
        case kTagTextRenderSettings:
            HandleTextRenderSettings();
            return true;
        case kTagStaticText:
        case kTagStaticText2:
            HandleStaticText(code);
            return true;
        case kTagEditText:
            HandleEditText();
            return true;
        case kTagSoundDefinition:
            HandleSound();
            return true;
        case kTagSpriteDefinition:
            HandleSprite();
            return true;
        case kTagVideoStreamDefinition:
            HandleVideoStream();
            return true;
        case kTagScriptLimits:
            HandleScriptLimits();
            return true;
        case kTagScalingGrid:
            HandleScalingGrid();
            return true;
        case kTagFileAttributes:
            // Read once by the loading check; no effect here.
            return true;
        default:
            return false;
    }
}

bool MovieStream::RunFrameTag(int code) {
    switch (code) {
        case kTagShowFrame:
            ++currentFrame;
            return true;
        case kTagFrameLabel: {
            // A label the tag does not terminate would run on into the next tag: it is no label.
            TagReader label = reader;
            if (const char* text = label.ReadString()) lastLabel = text;
            return true;
        }
        case kTagActions:
            if (!(flags & (kSeeking | kPrintVisit)) && displayRoot) {
                displayRoot->mainActions.QueueActions(player, reader.data + reader.position,
                                                      reader.tagEnd - reader.position,
                                                      static_cast<uintptr_t>(codeOffset + reader.position), this, -1);
            }
            return true;
        case kTagStartSound:
            // While a stream plays, its data callback starts the timeline's sounds in step with it; a
            // seek never starts them.
            if (!(flags & (kSeeking | kPrintVisit)) && !(soundControl && soundControl->streamingInstance)) {
                StartSound(&reader, nullptr, -1, 0, 0);
            }
            return true;
        case kTagStreamSoundBlock:
            // A playing stream reads its own blocks ahead; a seek never starts one.
            if (!(flags & (kSeeking | kPrintVisit)) && !(soundControl && soundControl->streamingInstance))
                HandleSoundStreamBlock();
            return true;
        case kTagStreamSoundHead:
        case kTagStreamSoundHead2:
            ReadSoundStreamHead();
            return true;
        case kTagPlace:
            HandlePlace();
            return true;
        case kTagPlace2:
            HandlePlace2(true);
            return true;
        case kTagPlace3:
            HandlePlace2(false);
            return true;
        case kTagRemove:
        case kTagRemove2:
            HandleRemove(code);
            return true;
        case kTagBackgroundColor:
            HandleBackgroundColor();
            return true;
        case kTagInitActions:
            HandleInitActions();
            return true;
        case kTagVideoFrame:
            HandleVideoFrame();
            return true;
        case kTagTabIndex:
            HandleTabIndex();
            return true;
        default:
            return false;
    }
}

// ---- frames ----

int MovieStream::RunToFrame(int32_t frame) {
    int result = 0;
    while (currentFrame < frame && result == 0) result = ExecuteTag();
    return result;
}

void MovieStream::AttachToDisplay(DisplayRoot* root) {
    if (displayRoot == root) return;
    if (displayRoot) displayRoot->DetachTimeline(this);
    displayRoot = root;
    if (root) root->AddMovie(this);
    EnsureRootObject();
}

int MovieStream::GotoFrame(int32_t frame, bool seek) {
    if (status != 0) return status;
    if (!rootMovie->headerParsed_) return 1;
    if (hiddenImportLevel && rootMovie == this && !(requestKind & kRequestStreamingSound)) return 0;
    if (flags & kRemoved) return 0;
    DisplayRoot* display = player ? player->display : nullptr;
    // A hidden level (a Sound object's sound file) is never shown: it plays without an instance.
    if (!owner && !hiddenImportLevel) {
        // A level shows its frames through an instance of its own; without a display it cannot run.
        if (!display) return -2;
        CharacterRecord* record = rootMovie->dictionary.FindOwn(kIdLevelInstance);
        if (!record) {
            record = dictionary.Create(kIdLevelInstance);
            if (record) record->kind = kCharLevelInstance;
        }
        if (record) {
            PlacementRecord request;
            request.Init();
            request.flags = PlacementRecord::kHasCharacter;
            request.character = record;
            request.timeline = this;
            request.depth = levelNumber;
            request.matrix.SetIdentity(player);
            DisplayObject* instance = display->PlaceCharacter(display->rootInstance, request);
            if (instance) {
                instance->SetTimeline(this);
                SetOwner(instance);
                AttachToDisplay(display);
            }
        }
        if (!owner) return -2;
    }
    int result;
    if (seek && currentFrame > frame) {
        flags &= static_cast<uint16_t>(~kEndReached);
        reader.position = startPosition;
        reader.ResetBits();
        currentFrame = -1;
        lastLabel = nullptr;
        // Rebuilds nest when a replayed frame seeks a child backwards.
        DisplayObject* outerRebuilding = display ? display->rebuilding : nullptr;
        DisplayObject* outerSaved = display ? display->savedChildren : nullptr;
        bool outerSync = display ? display->textSyncNeeded : false;
        if (display && owner) display->BeginRebuild(owner);
        flags |= kSeeking | kRestartAlignment;
        RunToFrame(frame - 1);
        flags &= static_cast<uint16_t>(~kSeeking);
        result = RunToFrame(frame);
        if (display && owner) {
            display->MergeRebuiltList();
            display->rebuilding = outerRebuilding;
            display->savedChildren = outerSaved;
            display->textSyncNeeded = outerSync;
        }
    } else if (seek) {
        flags |= kSeeking | kRestartAlignment;
        RunToFrame(frame - 1);
        flags &= static_cast<uint16_t>(~kSeeking);
        result = RunToFrame(frame);
    } else {
        result = RunToFrame(frame);
    }
    return result;
}

void MovieStream::AdvanceFrame(int32_t count, bool replay) {
    if (flags & kEnteredWhilePlaced) {
        flags &= static_cast<uint16_t>(~kEnteredWhilePlaced);
        return;
    }
    if (flags & kRemoved) return;
    clipEvents.DispatchClipEvent(kEventEnterFrame, 0, false, nullptr);
    if (!(flags & kPlaying) && !replay) return;
    int32_t target = currentFrame + count;
    if (rootMovie == this && target > FramesLoaded()) target = FramesLoaded();
    int result;
    if (replay) {
        int32_t old = currentFrame;
        ++currentFrame;
        result = GotoFrame(old, true);
    } else {
        result = GotoFrame(target, false);
    }
    if (result == 1) return;
    if (result < 0) {
        StopStreamSound();
        flags &= static_cast<uint16_t>(~(kPlaying | kPlayingShadow));
        return;
    }
    if (result == 2) {
        StopStreamSound();
        if ((flags & kLoop) && currentFrame != 0) {
            GotoFrame(0, true);
        } else {
            flags &= static_cast<uint16_t>(~(kPlaying | kPlayingShadow));
        }
    }
}

void MovieStream::GotoAndStop(int32_t frame) {
    flags &= static_cast<uint16_t>(~(kPlaying | kPlayingShadow));
    StopStreamSound();
    GotoFrame(frame < 0 ? 0 : frame, true);
}

void MovieStream::Play(bool rewindAtEnd) {
    flags |= kRestartAlignment;
    if (rewindAtEnd && !(flags & kLoop) && currentFrame >= frameCount - 1) {
        flags &= static_cast<uint16_t>(~(kPlaying | kPlayingShadow));
        StopStreamSound();
        GotoFrame(0, true);
    }
    flags |= kPlaying | kPlayingShadow;
}

void CorePlayer::GotoRootFrame(int32_t frame) {
    if (!rootLevel) return;
    rootLevel->GotoAndStop(frame);
    if (interpreterDepth > 0) return;
    RunActions(0);
    InvalidateWindowRects();
}

// ---- lifecycle ----

void Timeline::RemoveOwnInstance() {
    DisplayObject* instance = owner;
    if (!instance || !displayRoot || instance->timeline != this || rootMovie != this) return;
    owner = nullptr;
    DisplayObject* parent = instance->parent;
    if (parent) {
        DisplayObject** link = &parent->firstChild;
        while (*link && *link != instance) link = &(*link)->nextSibling;
        if (*link) *link = instance->nextSibling;
    }
    instance->InvalidateDrawnArea();
    instance->DestroyChildren();
    // The display root may remember it as a place to search from; it is freed at once.
    displayRoot->KeepInert(instance);
    DisplayRoot::DeleteInstance(instance);
}

void Timeline::ReleaseDefinitions() {
    auto* self = static_cast<MovieStream*>(this);
    if (displayRoot && owner) {
        displayRoot->RemoveCharacter(displayRoot->rootInstance, levelNumber);
        owner = nullptr;
    }
    self->ForgetLinkage();
    self->dictionary.FreeAll();
    self->fontTable.Clear();
    flags &= static_cast<uint16_t>(~kEndReached);
    reader.position = startPosition;
    reader.ResetBits();
    currentFrame = -1;
    lastLabel = nullptr;
    delete self->jpegTables;
    self->jpegTables = nullptr;
}

}  // namespace tvx
