// Native class 900: the methods of MovieClip.prototype that are not script functions (creating,
// arranging and removing clips, measuring and hit-testing them, masks, timeline control, dragging).
// Its accessors (indices 200 and up) live in MovieClipAccessors.cpp.
#include "script/MovieClipNatives.h"

#include <cctype>
#include <cstring>

#include "bitmap/BitmapCacheView.h"
#include "bitmap/BitmapData.h"
#include "player/CharacterRecord.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/Point.h"
#include "core/Rect.h"
#include "player/CharacterDictionary.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"
#include "player/Timeline.h"
#include "remote/MessageBuffer.h"
#include "remote/MicrophoneList.h"
#include "remote/NetStream.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "script/ClipObject.h"
#include "script/NativeBinding.h"
#include "script/ScriptActions.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// These values are compared with call->methodIndex, so they must match the indices the methods are
// bound under. From kFirstAccessor on, the call goes to MovieClipAccessor instead.
enum Method : int32_t {
    kAttachMovie = 0,
    kSwapDepths = 1,
    kLocalToGlobal = 2,
    kGlobalToLocal = 3,
    kHitTest = 4,
    kGetBounds = 5,
    kGetBytesTotal = 6,
    kGetBytesLoaded = 7,
    kAttachAudio = 8,
    kAttachVideo = 9,
    kGetDepth = 10,
    kSetMask = 11,
    kPlay = 12,
    kStop = 13,
    kNextFrame = 14,
    kPrevFrame = 15,
    kGotoAndPlay = 16,
    kGotoAndStop = 17,
    kDuplicateMovieClip = 18,
    kRemoveMovieClip = 19,
    kStartDrag = 20,
    kStopDrag = 21,
    kGetNextHighestDepth = 22,
    kGetInstanceAtDepth = 23,
    kGetTvxVersion = 24,
    kAttachBitmap = 25,
    kGetRect = 26,
    kFirstAccessor = 200,
};

// The dictionary slot where EmptySprite keeps its shared character and finds it again on later
// calls.
constexpr uint16_t kEmptySpriteId = 0xFFFA;
// Import aliases may stand for aliases; a chain longer than this is a loop.
constexpr int kMaxAliasSteps = 64;

// The cast is unchecked: the caller must know that the timeline is a MovieStream.
MovieStream* Stream(Timeline* t) { return static_cast<MovieStream*>(t); }

// A timeline's own display root comes before the player's, so a clip is changed in the display
// list it belongs to.
DisplayRoot* DisplayOf(CorePlayer* player, Timeline* t) {
    return t->displayRoot != nullptr ? t->displayRoot : player->display;
}

// The clip a path names from the calling code's target, with the access check of most actions.
Timeline* ClipOfPath(NativeCall* call, ScriptValue value) {
    // The string is a copy owned here and is freed once the lookup is done. A value without a
    // string form gives no clip.
    char* path = call->player->ValueToString(value);
    if (path == nullptr) return nullptr;
    Timeline* clip = call->player->FindTargetChecked(static_cast<Timeline*>(call->target), path, 0);
    FreeMemory(path);
    return clip;
}

// The clip this names as a path (the methods that measure and compare clips find it so).
DisplayObject* InstanceOfThisPath(NativeCall* call) {
    // The clip goes through its text path, so the result is whatever the path leads to at the time
    // of the call, subject to the same access check.
    Timeline* t = ClipOfPath(call, call->thisValue);
    return t != nullptr ? t->owner : nullptr;
}

// The result is cleared even when there is no clip or no object for it, so an earlier value does
// not remain.
void SetClipResult(NativeCall* call, Timeline* clip) {
    ScriptObject* object = clip != nullptr ? clip->EnsureRootObject() : nullptr;
    call->result.Clear();
    // A clip value is a reference word that holds no count, so the plain store is the right one.
    if (object != nullptr) call->result.SetObject(object);
}

// A pixel has 20 twips, so 50 twips are 2.5 pixels.
double TwipsToPixels(int32_t twips) { return twips * 0.05; }

// What is smaller than a twip is lost: 1.26 pixels make 25.2, stored as 25 twips, which read back
// as 1.25.
int32_t PixelsToTwips(double pixels) { return TruncateDoubleToInt(pixels * 20.0); }

// The character an exported name leads to; from version 6 import aliases are followed to what they
// stand for.
CharacterRecord* FindSymbol(CorePlayer* player, Timeline* clip, const char* symbol) {
    CharacterRecord* c = clip->FindExportedCharacter(symbol);
    // Before version 6 the alias record itself is returned, unfollowed.
    if (c == nullptr || !player->IsVersion6OrLater()) return c;
    for (int i = 0; c != nullptr && c->kind == kCharImportAlias; ++i) {
        // A chain of 64 aliases still reaches its character; a 65th alias gives null, which also
        // ends a loop.
        if (i == kMaxAliasSteps) return nullptr;
        c = const_cast<CharacterRecord*>(c->AliasTarget());
    }
    return c;
}

// The empty sprite every createEmptyMovieClip of a movie shares, made on first use.
CharacterRecord* EmptySprite(Timeline* clip) {
    // The sprite lives in the dictionary of the clip's root movie, so a clip without one gets
    // null, which CreateScriptClip turns into a failure.
    MovieStream* movie = clip->rootMovie;
    if (movie == nullptr) return nullptr;
    CharacterRecord* c = movie->dictionary.FindOwn(kEmptySpriteId);
    if (c != nullptr) return c;
    c = movie->dictionary.Create(kEmptySpriteId);
    if (c == nullptr) return nullptr;
    c->kind = kCharSprite;
    // One frame and no length: GetBytes reports 0 both as total and as loaded for a clip made from
    // it.
    c->type.sprite.frameCount = 1;
    c->type.sprite.length = 0;
    return c;
}

}  // namespace

// Script depths are stored shifted up by kScriptDepthBase, so script depth 0 is stored as the base
// itself. The sum is made in 64 bits; one beyond INT32_MAX returns false and leaves the output
// unwritten.
bool ScriptDepthToStored(ScriptValue value, int32_t* stored) {
    int64_t sum = static_cast<int64_t>(ScriptValue::ToInteger(value)) + DisplayObject::kScriptDepthBase;
    if (sum > INT32_MAX) return false;
    *stored = static_cast<int32_t>(sum);
    return true;
}

// The timeline must name the display object as its owner. Callers rely on this when they use
// clip->owner without a null check.
Timeline* ClipOfThis(NativeCall* call) {
    DisplayObject* d = call->thisValue.ToDisplayObject();
    return d != nullptr && d->timeline != nullptr && d->timeline->owner == d ? d->timeline : nullptr;
}

// Places an instance of the character as a child of the clip at a stored depth, not a script
// depth. Returns null if a part is missing, the placing fails, or the new instance has no timeline
// of its own.
Timeline* CreateScriptClip(NativeCall* call, Timeline* clip, CharacterRecord* character, int32_t depth,
                           ScriptValue name, ScriptObject* initObject) {
    CorePlayer* player = call->player;
    DisplayObject* parent = clip->owner;
    DisplayRoot* display = DisplayOf(player, clip);
    if (parent == nullptr || display == nullptr || character == nullptr) return nullptr;
    PlacementRecord request;
    request.Init();
    request.matrix.SetIdentity(player);
    request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasName | PlacementRecord::kCreatedByScript;
    request.character = character;
    request.depth = depth;
    request.name = name;
    request.ratio = 0;
    request.initObject = initObject;
    request.timeline = clip;
    if (parent->props->clipDepth != 0) {
        // A clip made inside a mask layer masks as its parent does.
        request.clipDepth = parent->props->clipDepth;
        request.flags |= PlacementRecord::kHasClipDepth;
    }
    // Whatever stands at this depth goes first, so the new clip replaces it.
    display->RemoveCharacter(parent, depth);
    DisplayObject* made = display->PlaceCharacter(parent, request);
    return made != nullptr && made->timeline != nullptr && made->timeline->owner == made ? made->timeline : nullptr;
}

// Needs a name and a depth. The clip is made in any version, but it is returned to the script from
// version 6 on.
void CreateEmptyMovieClip(NativeCall* call, Timeline* clip) {
    if (call->argc < 2) return;
    CorePlayer* player = call->player;
    ScriptValue name;
    player->ValueToName(&name, call->args[0]);
    int32_t depth = 0;
    // A name that did not become an interned string, or a depth that overflows, ends the call
    // before anything is removed from the display list.
    if (!name.IsInternedString() || !ScriptDepthToStored(call->args[1], &depth)) return;
    Timeline* made = CreateScriptClip(call, clip, EmptySprite(clip), depth, name, nullptr);
    if (made != nullptr && player->IsVersion6OrLater()) SetClipResult(call, made);
}

namespace {

// Takes symbol, name, depth and an optional object handed on to the new clip. All checks come
// before CreateScriptClip, because that removes what already stands at the depth.
void AttachMovie(NativeCall* call, Timeline* clip) {
    if (call->argc < 3) return;
    CorePlayer* player = call->player;
    int32_t depth = 0;
    if (!ScriptDepthToStored(call->args[2], &depth)) return;
    // The stored depth is tested here, so moderately negative script depths, down to minus the
    // base, still pass.
    if (depth < 0 && player->IsVersion6OrLater()) return;
    ScriptValue name;
    player->ValueToName(&name, call->args[1]);
    // Stored depths from kFirstReservedLevel up are kept from scripts in every version.
    if (!name.IsInternedString() || depth >= CorePlayer::kFirstReservedLevel) return;
    char* symbol = player->ValueToString(call->args[0]);
    if (symbol == nullptr) return;
    CharacterRecord* character = FindSymbol(player, clip, symbol);
    FreeMemory(symbol);
    if (character == nullptr) return;
    ScriptObject* init = call->argc >= 4 ? player->ValueToObject(call->args[3]) : nullptr;
    Timeline* made = CreateScriptClip(call, clip, character, depth, name, init);
    if (made != nullptr && player->IsVersion6OrLater()) SetClipResult(call, made);
}

// Takes a new name, then an optional depth and init object; the copying itself is left to the
// player.
void DuplicateMovieClip(NativeCall* call, Timeline* clip) {
    if (call->argc < 1) return;
    CorePlayer* player = call->player;
    ScriptValue name;
    player->ValueToName(&name, call->args[0]);
    if (!name.IsInternedString()) return;
    // Without a depth argument the copy goes to script depth 0.
    int32_t depth = DisplayObject::kScriptDepthBase;
    if (call->argc >= 2 && !ScriptDepthToStored(call->args[1], &depth)) return;
    ScriptObject* init = call->argc >= 3 ? player->ValueToObject(call->args[2]) : nullptr;
    Timeline* made = player->DuplicateMovieClip(clip, name, depth, init);
    if (made != nullptr && player->IsVersion6OrLater()) SetClipResult(call, made);
}

// attachBitmap(bitmap, depth [, pixelSnapping "auto", smoothing false]): an instance of a new
// attached-bitmap character, owned by the instance, showing the bitmap through a link.
void AttachBitmap(NativeCall* call, Timeline* clip) {
    if (call->argc < 2) return;
    CorePlayer* player = call->player;
    // The bitmap and depth are checked before the record is allocated, so these early returns have
    // nothing to release.
    BitmapData* bitmap = GetBitmapSource(player, call->args[0]);
    if (bitmap == nullptr || !bitmap->IsValid()) return;
    int32_t depth = 0;
    if (!ScriptDepthToStored(call->args[1], &depth) || depth < 0) return;
    CharacterRecord* record = CharacterRecord::Allocate();
    if (record == nullptr) return;
    record->Init(clip->rootMovie, 0xFFFF, kCharAttachedBitmap, 0);
    record->flags |= CharacterRecord::kOwnedByInstance;
    // Bounds are in twips: a bitmap of 100 by 50 pixels gives xmax 2000 and ymax 1000.
    record->bounds = Rect{0, bitmap->Width() * 20, 0, bitmap->Height() * 20};
    record->edgeBounds = record->bounds;
    // The link is built in a block from the player's heap. Until an instance shows the record,
    // each failure from here on must destroy it.
    void* block = AllocateMemory(sizeof(BitmapDataLink));
    if (block == nullptr) {
        CharacterRecord::Destroy(record);
        return;
    }
    auto* link = new (block) BitmapDataLink(bitmap, nullptr);
    record->type.attached.link = link;
    if (call->argc >= 3) {
        char* mode = player->ValueToString(call->args[2]);
        if (mode != nullptr) {
            // The mode is lowered in place, which is fine as the string is a private copy. "Never"
            // and "ALWAYS" match too; any other word keeps the link's initial setting.
            for (char* c = mode; *c; ++c) *c = char(std::tolower(static_cast<unsigned char>(*c)));
            if (std::strcmp(mode, "never") == 0) link->pixelSnapping = 0;
            if (std::strcmp(mode, "always") == 0) link->pixelSnapping = 1;
            FreeMemory(mode);
        }
    }
    link->smoothing = call->argc >= 4 && player->ValueToBoolean(call->args[3]) ? 1 : 0;
    DisplayObject* parent = clip->owner;
    DisplayRoot* display = DisplayOf(player, clip);
    if (parent == nullptr || display == nullptr) {
        CharacterRecord::Destroy(record);
        return;
    }
    PlacementRecord request;
    request.Init();
    request.matrix.SetIdentity(player);
    // No name flag is set, so the instance is placed unnamed, unlike the clips from
    // CreateScriptClip.
    request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kCreatedByScript;
    request.character = record;
    request.depth = depth;
    request.ratio = 0;
    request.timeline = clip;
    display->RemoveCharacter(parent, depth);
    DisplayObject* made = display->PlaceCharacter(parent, request);
    // An instance that shows some other character did not take this record, so it is destroyed
    // just as when nothing was placed.
    if (made == nullptr || made->character != record) {
        CharacterRecord::Destroy(record);
        return;
    }
    // The link learns its holder last, once the instance is known to show this record.
    link->SetHolder(made);
    display->cachesInUse = true;
}

// MovieClip.attachAudio: the clip plays a NetStream's or a microphone's sound; anything that is not an
// object lets the source go. A change silences the clip's output.
void AttachAudio(NativeCall* call, Timeline* clip) {
    if (call->argc < 1) return;
    if (call->args[0].IsObject()) {
        ScriptObject* object = call->args[0].GetObjectPointer();
        // The object is tried as a NetStream first, then looked up among the microphones, if there
        // are any.
        MediaSource* source = NetStream::OfObject(object);
        if (source == nullptr && call->player->microphones != nullptr)
            source = call->player->microphones->FindByScriptObject(object);
        // An object that is no sound source leaves the current one playing, and attaching the same
        // source again changes nothing.
        if (source == nullptr || source == clip->audioSource) return;
        // The clip leaves the old source before the field is overwritten, as the field is what
        // leads to it.
        if (clip->audioSource) clip->audioSource->RemoveAudioSink(clip);
        clip->audioSource = source;
        source->AddAudioSink(clip, &clip->audioSource, call->player->CurrentVersion() >= 8);
    } else {
        // With nothing attached there is nothing to silence, so no message is made.
        if (clip->audioSource == nullptr) return;
        clip->audioSource->RemoveAudioSink(clip);
        clip->audioSource = nullptr;
    }
    // Reached after a real change of source, this hands an empty message to the clip's audio
    // stream.
    auto* empty = new MessageBuffer(0);
    empty->SetType(8);
    empty->SetStreamId(0);
    // The mask keeps the time within 31 bits, so 0x80000005 becomes 5.
    empty->SetTimestamp(static_cast<uint32_t>(PlayerMilliseconds()) & 0x7FFFFFFF);
    static_cast<MovieStream*>(clip)->GetAudioStream(empty, nullptr);
}

void GetNextHighestDepth(NativeCall* call, DisplayObject* d) {
    // Starting at -1 makes 0 the answer for a clip without children, and keeps children at
    // negative script depths from counting. Children at -5, 3 and 7 give 8.
    int64_t highest = -1;
    for (DisplayObject* c = d->firstChild; c != nullptr; c = c->nextSibling) {
        // Reserved levels are skipped, or one child there would push the answer out of the range
        // AttachMovie accepts.
        if (c->depth >= CorePlayer::kFirstReservedLevel) continue;
        int64_t script = static_cast<int64_t>(c->depth) - DisplayObject::kScriptDepthBase;
        if (script > highest) highest = script;
    }
    int64_t next = highest + 1;
    call->result.ReplaceWithNumber(static_cast<double>(next < 0 ? 0 : next), call->player);
}

void GetInstanceAtDepth(NativeCall* call, DisplayObject* d) {
    if (call->argc < 1 || call->args[0].IsUndefined()) return;
    int32_t depth = 0;
    if (!ScriptDepthToStored(call->args[0], &depth) || depth >= CorePlayer::kFirstReservedLevel) return;
    for (DisplayObject* c = d->firstChild; c != nullptr; c = c->nextSibling) {
        if (c->depth != depth) continue;
        Timeline* t = c->timeline;
        // A child without a timeline of its own, such as a plain shape, is not a clip, and the
        // result stays as it was.
        if (t == nullptr || t->owner != c) return;
        ScriptObject* object = t->EnsureRootObject();
        // The clip is returned only if the calling code may access its object.
        if (object != nullptr && call->player->MayAccessObject(object, 0)) SetClipResult(call, t);
        return;
    }
}

// Swaps this clip with a sibling or moves it to a given depth; both depths must be in the script
// range before the display list is touched.
void SwapDepths(NativeCall* call) {
    if (call->argc < 1) return;
    DisplayObject* d = InstanceOfThisPath(call);
    if (d == nullptr || d->parent == nullptr) return;
    int32_t other = 0;
    ScriptValue arg = call->args[0];
    // Only a real number is taken as a depth. The string "5" is looked up as a clip path.
    if (arg.IsNumber()) {
        if (!ScriptDepthToStored(arg, &other)) return;
    } else {
        Timeline* t = ClipOfPath(call, arg);
        DisplayObject* o = t != nullptr ? t->owner : nullptr;
        // Clips with different parents are not swapped, since a depth has meaning only among the
        // children of one parent.
        if (o == nullptr || o->parent != d->parent) return;
        other = o->depth;
    }
    if (d->depth < 0 || d->depth >= CorePlayer::kFirstReservedLevel) return;
    if (other < 0 || other >= CorePlayer::kFirstReservedLevel) return;
    DisplayRoot* display = d->GetDisplayRoot();
    if (display == nullptr) display = call->player->display;
    if (display != nullptr) display->SwapDepths(d->parent, d->depth, d->parent, other);
}

// The number members x and y of a point object (no string conversion), or null.
bool ReadPoint(CorePlayer* player, ScriptValue value, ScriptObject** object, Point* twips) {
    ScriptObject* o = player->ValueToObject(value);
    if (o == nullptr) return false;
    ScriptProperty* x = o->GetMemberByName("x");
    ScriptProperty* y = o->GetMemberByName("y");
    // Both members must be numbers already; a string such as "3" fails the call and leaves the
    // object unchanged.
    if (x == nullptr || y == nullptr || !x->value.IsNumber() || !y->value.IsNumber()) return false;
    twips->x = PixelsToTwips(x->value.GetNumber());
    twips->y = PixelsToTwips(y->value.GetNumber());
    *object = o;
    return true;
}

// Converts a point between the clip's own space and global space, writing the answer into the
// object that was passed in. It accepts exactly one argument.
void MapPoint(NativeCall* call, bool toGlobal) {
    if (call->argc != 1) return;
    DisplayObject* d = InstanceOfThisPath(call);
    ScriptObject* o = nullptr;
    Point p;
    if (d == nullptr || !ReadPoint(call->player, call->args[0], &o, &p)) return;
    if (toGlobal) {
        call->player->LocalToGlobal(d, &p, false);
    } else {
        call->player->GlobalToLocal(d, &p, false);
    }
    // The point has been through whole twips, so even an unchanged position may come back rounded:
    // 1.26 returns as 1.25.
    o->SetNumberMember("x", TwipsToPixels(p.x));
    o->SetNumberMember("y", TwipsToPixels(p.y));
}

// Null while there is no root level; HitTestPoint checks for that.
DisplayObject* LevelZeroInstance(CorePlayer* player) {
    return player->rootLevel != nullptr ? player->rootLevel->owner : nullptr;
}

bool HitTestPoint(NativeCall* call, DisplayObject* d) {
    CorePlayer* player = call->player;
    double x = ScriptValue::ToNumber(call->args[0], 0, player);
    double y = ScriptValue::ToNumber(call->args[1], 0, player);
    bool shapeFlag = call->argc >= 3 && player->ValueToBoolean(call->args[2]) != 0;
    Point p{PixelsToTwips(x), PixelsToTwips(y)};
    DisplayObject* level0 = LevelZeroInstance(player);
    // Without the shape flag the point is tested against the clip's global bounding box. The
    // script gives the point in the space of level 0, so it is mapped to global first.
    if (!shapeFlag) {
        if (level0 != nullptr) player->LocalToGlobal(level0, &p, false);
        Rect bounds;
        player->GetGlobalBounds(d, &bounds, false);
        return bounds.ContainsPoint(p);
    }
    DisplayRoot* display = player->display;
    // The shape test needs a renderer for its coordinates, and without one it reports no hit.
    if (display == nullptr || display->renderer == nullptr || level0 == nullptr) return false;
    // The point goes to global space and then to the renderer's scale, in this order, before the
    // clip's content is tested.
    player->LocalToGlobal(level0, &p, true);
    display->renderer->ScalePoint(&p.x, &p.y);
    RenderState state;
    d->GetConcatenatedMatrix(&state);
    DisplayObject* found = nullptr;
    d->HitTestChildren(&found, state, p, false, false);
    // The layer cells held by the state are released on hit and miss alike, before it goes out of
    // scope.
    state.layers.FreeCells();
    return found != nullptr;
}

void HitTest(NativeCall* call) {
    // False is set first, so every early return below means no hit.
    call->result.ReplaceWithBool(0);
    // Two or more arguments mean a point with an optional shape flag; a single one names another
    // clip.
    if (call->argc >= 2) {
        DisplayObject* d = InstanceOfThisPath(call);
        if (d != nullptr) call->result.ReplaceWithBool(HitTestPoint(call, d));
        return;
    }
    if (call->argc != 1) return;
    DisplayObject* d = InstanceOfThisPath(call);
    Timeline* other = ClipOfPath(call, call->args[0]);
    if (d == nullptr || other == nullptr || other->owner == nullptr) return;
    // Two clips are compared by their global boxes, so rotated or round shapes can count as
    // touching where their drawings do not.
    Rect a, b;
    call->player->GetGlobalBounds(d, &a, false);
    call->player->GetGlobalBounds(other->owner, &b, false);
    call->result.ReplaceWithBool(Rect::Overlaps(a, b));
}

}  // namespace

// Gives the bounds of a clip in the coordinates of another clip, or in its own if space is the
// clip itself.
void MeasureClip(CorePlayer* player, DisplayObject* d, DisplayObject* space, bool edges, Rect* out) {
    // The clip's own matrix is set aside to get bounds in its local space. It must be back before
    // LocalToGlobal runs below, which needs the real placement.
    TransformMatrix saved = d->matrix;
    d->matrix.SetIdentity(player);
    d->GetBounds(out, false, edges);
    d->matrix = saved;
    if (space == d) return;
    // All four corners are mapped because rotation moves the extremes. For a square turned by 45
    // degrees, two opposite corners alone could give a box of no width.
    const Point corners[4] = {{out->xmin, out->ymax}, {out->xmax, out->ymax}, {out->xmax, out->ymin},
                              {out->xmin, out->ymin}};
    Rect mapped;
    // The box must start empty, or a stale corner would be counted in.
    mapped.SetEmpty();
    for (const Point& c : corners) {
        Point p = c;
        // Global space is the common ground between the two clips, so each corner goes up from one
        // and down into the other.
        player->LocalToGlobal(d, &p, false);
        player->GlobalToLocal(space, &p, false);
        mapped.IncludePoint(p);
    }
    *out = mapped;
}

namespace {

// Serves getBounds and getRect, which differ in the edges flag handed to the measuring.
void GetBounds(NativeCall* call, bool edges) {
    CorePlayer* player = call->player;
    DisplayObject* d = InstanceOfThisPath(call);
    if (d == nullptr) return;
    DisplayObject* space = d;
    if (call->argc >= 1) {
        // A given argument must lead to a clip. If it does not, the call ends without a result
        // rather than falling back to the clip's own space.
        Timeline* t = ClipOfPath(call, call->args[0]);
        space = t != nullptr ? t->owner : nullptr;
        if (space == nullptr) return;
    }
    Rect r;
    MeasureClip(player, d, space, edges, &r);
    call->result.ReplaceWithNewObject(player);
    ScriptObject* o = call->result.GetObjectPointer();
    if (o == nullptr) return;
    o->SetNumberMember("xMin", TwipsToPixels(r.xmin));
    o->SetNumberMember("xMax", TwipsToPixels(r.xmax));
    o->SetNumberMember("yMin", TwipsToPixels(r.ymin));
    o->SetNumberMember("yMax", TwipsToPixels(r.ymax));
}

bool HoldsImage(const MovieStream* level) {
    int32_t kind = level->ContentKind();
    return kind == MovieStream::kContentJpeg || kind == MovieStream::kContentPng || kind == MovieStream::kContentGif;
}

// Picks the count by what the clip is: a loaded image, the root of a movie, or a sprite within
// one.
void GetBytes(NativeCall* call, Timeline* clip, bool total) {
    // A timeline without a root movie is treated as its own movie.
    MovieStream* level = clip->rootMovie != nullptr ? clip->rootMovie : Stream(clip);
    double n = 0;
    if (HoldsImage(level)) {
        n = total ? level->ExpectedLength() : level->BytesReceived();
    } else if (clip == level) {
        n = total ? level->FileLength() : level->bytesLoaded;
    } else {
        DisplayObject* d = clip->owner;
        uint32_t length = d != nullptr && d->character != nullptr && d->character->kind == kCharSprite
                              ? d->character->type.sprite.length
                              : 0;
        if (total) {
            n = length;
        } else {
            // A sprite has what its movie has received of its definition.
            int64_t got = static_cast<int64_t>(level->bytesLoaded) - clip->startPosition;
            // The difference is kept between 0 and the length. With a start of 4800 and a length
            // of 600, 5000 loaded bytes give 200, 4000 give 0 and 6000 give 600.
            n = static_cast<double>(got < 0 ? 0 : got > length ? length : got);
        }
    }
    call->result.ReplaceWithNumber(n, call->player);
}

// The clip may be null here. That case, and any content that is not a movie, reports -1.
void GetTvxVersion(NativeCall* call, Timeline* clip) {
    double version = -1;
    MovieStream* level = clip != nullptr ? (clip->rootMovie != nullptr ? clip->rootMovie : Stream(clip)) : nullptr;
    if (level != nullptr && level->ContentKind() == MovieStream::kContentMovie)
        version = level->Version() != 0 ? level->Version() : level->GetVersion();
    call->result.ReplaceWithNumber(version, call->player);
}

// A cached clip draws again from its content at the next redraw.
void RequestCacheRender(DisplayObject* d) {
    // A clip whose cache was never made has nothing to refresh.
    if (d->props->bitmapCache == nullptr) return;
    d->props->bitmapCache->redrawByte = 1;
    // A mask that comes or goes changes what the cache shows (and where, for a bitmap mask).
    d->props->bitmapCache->changeFlags |= BitmapCacheView::kContentChanged;
}

// Clears one side of a mask pair, so callers run it on both clips. Null is accepted, which lets
// them pass maskPartner unchecked.
void Unmask(DisplayObject* d) {
    if (d == nullptr) return;
    if (d->WantsBitmapCache()) RequestCacheRender(d);
    d->SetMask(nullptr);
    d->flags &= ~DisplayObject::kMaskOwner;
    d->Invalidate();
}

// Links a clip and its mask, or breaks the link when given null or undefined. The result is true
// once that is done and false if the argument names no usable clip.
void SetMask(NativeCall* call, DisplayObject* d) {
    if (call->argc < 1) return;
    call->result.ReplaceWithBool(0);
    ScriptValue arg = call->args[0];
    if (arg.IsNullOrUndefined()) {
        if (d->WantsBitmapCache()) RequestCacheRender(d);
        // The partner is released first, while this clip still points to it.
        Unmask(d->props->maskPartner);
        Unmask(d);
        call->result.ReplaceWithBool(1);
        return;
    }
    Timeline* t = ClipOfPath(call, arg);
    DisplayObject* mask = t != nullptr ? t->owner : nullptr;
    // A clip cannot mask itself.
    if (mask == nullptr || mask == d) return;
    if (d->WantsBitmapCache()) RequestCacheRender(d);
    // A cached mask stops showing itself: the area its pixels covered is drawn again.
    if (mask->WantsBitmapCache()) RequestCacheRender(mask);
    // Both clips give up their old partners before they are joined. If A is masked by M and N
    // masks B, then giving A the mask N frees B and M.
    Unmask(mask->props->maskPartner);
    Unmask(d->props->maskPartner);
    // The two clips point at each other, and kMaskOwner, set on the mask and cleared on the masked
    // clip, tells which is which.
    mask->SetMask(d);
    mask->flags |= DisplayObject::kMaskOwner;
    // Both clips lose their clip depth, so neither also acts as a timeline mask layer.
    mask->SetClipDepth(0);
    d->SetMask(mask);
    d->flags &= ~DisplayObject::kMaskOwner;
    d->SetClipDepth(0);
    mask->Invalidate();
    d->Invalidate();
    call->result.ReplaceWithBool(1);
}

void StartDrag(NativeCall* call, Timeline* clip) {
    CorePlayer* player = call->player;
    bool lockCenter = call->argc >= 1 && player->ValueToBoolean(call->args[0]) != 0;
    // The second argument alone decides whether the drag is confined.
    bool constrained = call->argc >= 2 && !call->args[1].IsUndefined();
    int32_t edges[4] = {0, 0, 0, 0};
    if (constrained) {
        // Edges that were not passed stay 0: startDrag(true, 10, 20) gives 10, 20, 0, 0.
        for (int i = 0; i < 4; ++i)
            if (call->argc > i + 1) edges[i] = ScriptValue::ToInteger(call->args[i + 1]);
    }
    player->StartDrag(Stream(clip), lockCenter, constrained, edges[0], edges[1], edges[2], edges[3]);
}

void GotoFrame(NativeCall* call, Timeline* clip, bool play) {
    if (call->argc < 1) return;
    // The frame is resolved from its text, so numbers and labels take the same way, and the text
    // may lead to another timeline than this clip's.
    char* text = call->player->ValueToString(call->args[0]);
    int32_t frame = 0;
    Timeline* target = text != nullptr ? call->player->ResolveFrameTarget(text, clip, &frame) : nullptr;
    FreeMemory(text);
    if (target == nullptr) return;
    // The jump always stops the target, and gotoAndPlay starts it again afterwards; in the other
    // order the stop would win.
    GotoClipAndStop(target, frame);
    if (play) Stream(target)->Play(true);
}

}  // namespace

// Entry point for the whole class. Accessors leave first, then the methods that need no checked
// clip, and the rest run once ClipOfThis has found one.
void NativeMovieClip(NativeCall* call) {
    if (call->methodIndex >= kFirstAccessor) {
        MovieClipAccessor(call);
        return;
    }
    switch (call->methodIndex) {
        // These find the clip from this as a path.
        case kSwapDepths:
            SwapDepths(call);
            return;
        case kLocalToGlobal:
        case kGlobalToLocal:
            MapPoint(call, call->methodIndex == kLocalToGlobal);
            return;
        case kHitTest:
            HitTest(call);
            return;
        case kGetBounds:
        case kGetRect:
            GetBounds(call, call->methodIndex == kGetRect);
            return;
        case kStopDrag:
            call->player->StopDrag();
            return;
        case kGetTvxVersion:
            // ClipOfThis may give null here, which GetTvxVersion answers with -1 instead of no
            // result.
            GetTvxVersion(call, ClipOfThis(call));
            return;
        default:
            break;
    }
    Timeline* clip = ClipOfThis(call);
    if (clip == nullptr) return;
    // Not null, because ClipOfThis has compared the owner with a real display object.
    DisplayObject* d = clip->owner;
    switch (call->methodIndex) {
        case kAttachMovie:
            AttachMovie(call, clip);
            return;
        case kGetBytesTotal:
        case kGetBytesLoaded:
            GetBytes(call, clip, call->methodIndex == kGetBytesTotal);
            return;
        case kAttachAudio:
            AttachAudio(call, clip);
            return;
        case kAttachVideo:
            return;
        case kGetDepth:
            // Undoes the shift of ScriptDepthToStored. The subtraction is made in double, so very
            // low depths cannot overflow.
            call->result.ReplaceWithNumber(static_cast<double>(d->depth) - DisplayObject::kScriptDepthBase, call->player);
            return;
        case kSetMask:
            SetMask(call, d);
            return;
        case kPlay:
            Stream(clip)->Play(true);
            return;
        case kStop:
            StopClip(clip);
            return;
        case kNextFrame:
        case kPrevFrame:
            // Both methods leave the clip stopped on the neighbouring frame, whether or not it was
            // playing.
            GotoClipAndStop(clip, clip->currentFrame + (call->methodIndex == kNextFrame ? 1 : -1));
            return;
        case kGotoAndPlay:
        case kGotoAndStop:
            GotoFrame(call, clip, call->methodIndex == kGotoAndPlay);
            return;
        case kDuplicateMovieClip:
            DuplicateMovieClip(call, clip);
            return;
        case kRemoveMovieClip:
            RemoveScriptClip(call->player, clip);
            return;
        case kStartDrag:
            StartDrag(call, clip);
            return;
        case kGetNextHighestDepth:
            GetNextHighestDepth(call, d);
            return;
        case kGetInstanceAtDepth:
            GetInstanceAtDepth(call, d);
            return;
        case kAttachBitmap:
            AttachBitmap(call, clip);
            return;
        default:
            return;
    }
}

}  // namespace tvx
