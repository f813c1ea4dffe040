// Native class 1100: tavro.display.BitmapData. A BitmapData object's native data is its native bitmap
// (an address of the program's heap, so it fits the 32-bit word); its finaliser releases it.
//
// Argument orders of the methods whose order is ours to choose (defaults in brackets):
//   scroll(x, y)
//   threshold(source, sourceRect, destPoint, operation, threshold [, colour 0, mask 0xFFFFFFFF, copySource false])
//   draw(source [, matrix, colorTransform, blendMode, clipRect, smoothing false])
//   pixelDissolve(source, sourceRect, destPoint [, seed 0, count 0, fillColour 0]) -> the next seed
//   floodFill(x, y, colour)
//   getColorBoundsRect(mask, colour [, findColour true]) -> Rectangle
//   perlinNoise(baseX, baseY, octaves, seed, stitch, fractal [, channels 7, greyScale false, offsets []])
//   colorTransform(rect, ColorTransform)
//   hitTest(firstPoint, firstThreshold, second [, secondPoint, secondThreshold 1]); second is a Point,
//     a Rectangle or a BitmapData
//   paletteMap(source, sourceRect, destPoint [, reds, greens, blues, alphas])
//   merge(source, sourceRect, destPoint, red, green, blue, alpha) (multipliers bounded to 0..256)
//   noise(seed [, low 0, high 255, channels 7, greyScale false])
//   copyChannel(source, sourceRect, destPoint, sourceChannel, destChannel)
//   generateFilterRect(sourceRect, filter) -> Rectangle
#include <cstring>

#include "bitmap/BitmapData.h"
#include "bitmap/BitmapFilter.h"
#include "bitmap/FilterList.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/Timeline.h"
#include "render/PixelFormat.h"
#include "script/NativeBinding.h"
#include "script/ObjectReaders.h"
#include "script/ScriptObject.h"
#include "script/TransformNatives.h"

namespace tvx {

namespace {

// The values are compared with call->methodIndex. Those below 100 are methods and those from 100
// on are properties: the dispatcher hands every index of kWidth or above to Accessor. Renumbering
// an entry breaks the binding unless the table that supplies methodIndex changes with it.
enum Method : int32_t {
    kConstructor = 0,
    kGetPixel = 1,
    kSetPixel = 2,
    kFillRect = 3,
    kCopyPixels = 4,
    kApplyFilter = 5,
    kScroll = 6,
    kThreshold = 7,
    kDraw = 8,
    kPixelDissolve = 9,
    kGetPixel32 = 10,
    kSetPixel32 = 11,
    kFloodFill = 12,
    kGetColorBoundsRect = 13,
    kPerlinNoise = 14,
    kColorTransform = 15,
    kHitTest = 16,
    kPaletteMap = 17,
    kMerge = 18,
    kNoise = 19,
    kCopyChannel = 20,
    kClone = 21,
    kDispose = 22,
    kGenerateFilterRect = 23,
    kLoadBitmap = 40,
    kWidth = 100,
    kHeight = 102,
    kRectangle = 104,
    kTransparent = 106,
};

// Gives back the one reference the object holds on its bitmap. It runs as the native finaliser and
// is also called directly before a bitmap is replaced. A zero word means no bitmap and does
// nothing.
void ReleaseBitmap(ScriptObject*, uint32_t data) {
    if (auto* b = reinterpret_cast<BitmapData*>(uintptr_t(data))) b->Release();
}

// Hands the caller's reference on the bitmap to the object, so the caller must not release it
// afterwards. The old native word is overwritten without a look, so a caller whose object may
// already hold a bitmap has to release that one first.
void AttachBitmap(NativeCall* call, ScriptObject* object, BitmapData* bitmap) {
    object->nativeKind = kNativeKindBitmapData;
    object->SetNativeData(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bitmap)));
    object->SetNativeFinalizer(ReleaseBitmap);
    if (DisplayRoot* root = call->player->display) root->cachesInUse = true;
}

}  // namespace

// A bitmap made by a native becomes a new object of the class at its path; released when that fails.
void MakeBitmapDataObject(NativeCall* call, BitmapData* bitmap) {
    // On a null or invalid bitmap call->result stays as the caller left it, which is why kClone
    // clears it beforehand.
    if (!bitmap) return;
    if (!bitmap->IsValid()) {
        bitmap->Release();
        return;
    }
    // The constructor runs on a copy of the call, so its result does not disturb the caller's;
    // call->result changes only once the new object is complete.
    NativeCall construct = *call;
    construct.result = ScriptValue();
    // The class's constructor makes a bitmap of its own, which the new one replaces.
    ScriptValue size[2];
    // Construct refuses fewer than two arguments, so a 1 by 1 size is passed to get the object
    // made at the lowest cost in pixels.
    size[0].SetInt(1, call->player);
    size[1].SetInt(1, call->player);
    ConstructClassByPath(&construct, "tavro.display.BitmapData", size, 2);
    ScriptObject* o = construct.result.IsObject() ? construct.result.GetObjectPointer() : nullptr;
    if (!o) {
        bitmap->Release();
        construct.result.Clear();
        return;
    }
    // The placeholder's bitmap is released here because AttachBitmap would overwrite its address
    // and leak it. The kind is tested first, since only under that kind is the word a BitmapData
    // address.
    if (o->nativeKind == kNativeKindBitmapData) ReleaseBitmap(o, o->Extension()->nativeData.word);
    AttachBitmap(call, o, bitmap);
    // The result takes the object before the temporary is cleared, so the object is held by one or
    // the other throughout.
    call->result.ReplaceWithObject(o);
    construct.result.Clear();
}

namespace {

// The fallback stands in only for an argument that was not passed. One that was passed is
// converted, whatever its type, and the same goes for Bool and Number below.
int32_t Int(NativeCall* call, int32_t i, int32_t fallback = 0) {
    return i < call->argc ? ScriptValue::ToInteger(call->args[i]) : fallback;
}
bool Bool(NativeCall* call, int32_t i, bool fallback) {
    return i < call->argc ? call->player->ValueToBoolean(call->args[i]) != 0 : fallback;
}
double Number(NativeCall* call, int32_t i) {
    return i < call->argc ? ScriptValue::ToNumber(call->args[i], 0, call->player) : 0.0;
}

// The clip an operand names: a clip reference, or a target path from the call's clip.
DisplayObject* ResolveClipOperand(NativeCall* call, ScriptValue value) {
    // The clip returned is borrowed. Values that are neither objects nor strings name no clip and
    // give null, as does a path that leads nowhere.
    CorePlayer* player = call->player;
    if (value.IsObject()) {
        ScriptObject* o = player->ValueToObject(value);
        return o ? o->GetDisplayObject() : nullptr;
    }
    if (!value.IsString()) return nullptr;
    char* path = player->ValueToString(value);
    if (!path) return nullptr;
    Timeline* clip = player->FindTargetChecked(static_cast<Timeline*>(call->target), path, 0);
    // The converted string belongs to this function and is freed once the lookup is over, before
    // the clip is tested, so both outcomes free it.
    FreeMemory(path);
    return clip ? clip->owner : nullptr;
}

// Finds a bitmap either from the value itself or, failing that, from a clip whose character is an
// attached bitmap. The pointer is borrowed, so callers do not release it. It can also be a bitmap
// that is no longer valid, so callers test IsValid() before touching pixels.
BitmapData* BitmapOperand(NativeCall* call, ScriptValue value) {
    if (BitmapData* b = GetBitmapSource(call->player, value)) return b;
    DisplayObject* clip = ResolveClipOperand(call, value);
    if (!clip || !clip->character || clip->character->kind != kCharAttachedBitmap) return nullptr;
    BitmapDataLink* link = clip->character->type.attached.link;
    return link ? link->bitmap : nullptr;
}

// The first three arguments of the methods that read a source: 0 or an error code.
int32_t ReadCopySourceArguments(NativeCall* call, BitmapData** source, Rect* rect, Point* point) {
    *source = BitmapOperand(call, call->args[0]);
    // The source is judged before the rectangle, so a call with both wrong reports the source.
    // args[0] was read without a count check: the dispatcher lets these methods through only with
    // three arguments or more.
    if (!*source) return kBitmapSourceNotBitmap;
    if (!(*source)->IsValid()) return kBitmapSourceInvalid;
    if (call->argc < 2 || !ReadRectangleObject(call->player, call->args[1], rect)) return kBitmapBadSourceRect;
    // A missing or unreadable point is no error, unlike the rectangle: the copy then goes to the
    // origin.
    if (call->argc < 3 || !ReadPointObject(call->player, call->args[2], point)) *point = Point{0, 0};
    return kBitmapDone;
}

void SetResult(NativeCall* call, int32_t n) { call->result.ReplaceWithInt(n, call->player); }

// ReadCopySourceArguments with its error code as the call's result; false then.
bool ReadSourceOperands(NativeCall* call, BitmapData** source, Rect* rect, Point* point) {
    const int32_t error = ReadCopySourceArguments(call, source, rect, point);
    if (error) SetResult(call, error);
    return error == 0;
}

// The destination rectangle a copy from sourceRect to destPoint notifies.
Rect MovedRect(const Rect& sourceRect, const Point& p) {
    // Rect lists its fields as xmin, xmax, ymin, ymax. A source spanning x 10 to 30 with p.x = 5
    // gives 5 to 25. The additions are done in 64 bits, since a script may pass a point near the
    // int32 limit and signed overflow is undefined.
    return Rect{p.x, int32_t(int64_t(p.x) + sourceRect.Width()), p.y, int32_t(int64_t(p.y) + sourceRect.Height())};
}

// An array of 256 numbers as a palette table; false (no table) for anything that is not an object.
bool ReadTable(NativeCall* call, int32_t i, uint32_t* table) {
    if (i >= call->argc || !call->args[i].IsObject()) return false;
    ScriptObject* a = call->player->ValueToObject(call->args[i]);
    if (!a) return false;
    const int32_t length = a->GetLength();
    // All 256 entries are written in every case, because the storage comes uninitialised from
    // PaletteMap. An array of 100 numbers fills entries 0 to 99 and leaves zeros in 100 to 255;
    // elements past 256 are ignored.
    for (int32_t k = 0; k < 256; ++k) {
        ScriptValue e;
        if (k < length) a->GetElement(k, &e);
        table[k] = k < length ? uint32_t(ScriptValue::ToInteger(e)) : 0;
        e.Clear();
    }
    return true;
}

// The operation code is the position in kNames, so the order of the names is part of the contract
// with BitmapData::Threshold: "<" is 0 and ">=" is 5. The whole string must match; anything else
// gives -1.
int32_t ParseThresholdOperation(NativeCall* call, ScriptValue value) {
    static const char* const kNames[] = {"<", ">", "==", "!=", "<=", ">="};
    char* text = call->player->ValueToString(value);
    int32_t found = -1;
    for (int32_t i = 0; text && i < 6; ++i) {
        if (std::strcmp(text, kNames[i]) == 0) found = i;
    }
    FreeMemory(text);
    return found;
}

// Fills the object that "new" created. Too few arguments or a bitmap that cannot be made empties
// call->thisValue, which leaves the script without a usable object.
void Construct(NativeCall* call, ScriptObject* self) {
    if (!call->construct) return;
    if (call->argc < 2) {
        call->thisValue = ScriptValue();
        return;
    }
    const int32_t width = Int(call, 0), height = Int(call, 1);
    const bool transparent = Bool(call, 2, true);
    // Without a fill argument the bitmap starts as opaque white.
    const uint32_t fill = call->argc > 3 ? uint32_t(Int(call, 3)) : 0xFFFFFFFFu;
    // The memory comes from the program's heap, which keeps the address within the 32-bit native
    // word. The null test has to come before the placement new, which would otherwise construct at
    // address zero. From then on the object is let go through Release().
    void* block = AllocateMemory(sizeof(BitmapData));
    auto* bitmap = block ? new (block) BitmapData(call->player, width, height, transparent, fill) : nullptr;
    if (!bitmap || !bitmap->IsValid()) {
        if (bitmap) bitmap->Release();
        call->thisValue = ScriptValue();
        return;
    }
    // The constructor can run on an object that already has a bitmap. The old one goes only now,
    // after the new one has proved valid, so a failed attempt leaves it in place.
    if (self->nativeKind == kNativeKindBitmapData) ReleaseBitmap(self, self->Extension()->nativeData.word);
    AttachBitmap(call, self, bitmap);
}

// Called on the class rather than on a bitmap, so thisValue is the class here. A missing argument,
// an unknown name or a character that is not a bitmap returns with call->result untouched.
void LoadBitmap(NativeCall* call) {
    if (call->argc < 1) return;
    CorePlayer* player = call->player;
    char* name = player->ValueToString(call->args[0]);
    if (!name) return;
    auto* target = static_cast<Timeline*>(call->target);
    // The name is looked up through the timeline the call runs on, so the same name can give
    // different results from different targets.
    CharacterRecord* character = target ? target->FindExportedCharacter(name) : nullptr;
    FreeMemory(name);
    if (!character || character->kind != kCharBitmap) return;
    BitmapData* bitmap = BitmapData::ConstructFromCharacter(player, character);
    if (!bitmap) return;
    if (!bitmap->IsValid()) {
        bitmap->Release();
        return;
    }
    ScriptObject* cls = player->ValueToObject(call->thisValue);
    call->result.ReplaceWithNewObject(player);
    ScriptObject* o = call->result.GetObjectPointer();
    if (!o) {
        bitmap->Release();
        return;
    }
    // The object is made plain, without running a constructor, so its prototype link has to be set
    // by hand. Taking it from the class the call was made on means that a subclass yields objects
    // of its own kind.
    if (cls) {
        ScriptValue proto;
        player->GetMemberByName(cls, "prototype", &proto, 0, nullptr);
        if (proto.IsObject()) o->SetProto(proto, kDontEnum | kDontDelete);
        proto.Clear();
    }
    AttachBitmap(call, o, bitmap);
}

void CopyPixels(NativeCall* call, BitmapData* self) {
    BitmapData* source;
    Rect rect;
    Point point;
    if (!ReadSourceOperands(call, &source, &rect, &point)) return;
    const OffscreenBuffer* alpha = nullptr;
    Point alphaPoint{0, 0};
    // The alpha bitmap counts only when its point argument is passed as well; with four arguments
    // the fourth is ignored. An opaque or invalid alpha bitmap is treated as none, and an
    // unreadable alpha point becomes the origin.
    if (call->argc >= 5) {
        BitmapData* a = BitmapOperand(call, call->args[3]);
        if (a && a->IsValid() && a->Transparent()) alpha = a->surface;
        if (!ReadPointObject(call->player, call->args[4], &alphaPoint)) alphaPoint = Point{0, 0};
    }
    // CopyPixels returns the area it wrote, so users of the bitmap are told of just that area, and
    // of nothing when it is empty.
    const Rect written = self->CopyPixels(source->surface, rect, point, alpha, alphaPoint, Bool(call, 5, false));
    if (!written.IsEmpty()) self->InvalidateUsers(written);
    SetResult(call, kBitmapDone);
}

// Reads args[3] without a count check and relies on the dispatcher's test for four arguments.
void ApplyFilter(NativeCall* call, BitmapData* self) {
    BitmapData* source;
    Rect rect;
    Point point;
    if (!ReadSourceOperands(call, &source, &rect, &point)) return;
    BitmapFilter* filter = FilterOfValue(call->player, call->args[3]);
    if (!filter) {
        SetResult(call, kBitmapNotAFilter);
        return;
    }
    const Rect bounds{0, source->Width(), 0, source->Height()};
    Rect grown;
    // A filter such as a blur can spread past the source rectangle, so grown is the area of the
    // output, still in source coordinates.
    filter->GrowBounds(bounds, rect, &grown, 1, FilterScale());
    Rect destination = grown;
    // Moves the output area into this bitmap's coordinates while keeping the spread around the
    // point. With rect.xmin = 10, point.x = 50 and a filter that grows the left edge to 6, the
    // output starts at 6 + 50 - 10 = 46.
    destination.Offset(point.x - rect.xmin, point.y - rect.ymin);
    if (!filter->Apply(source->surface, rect, self->surface, destination, bounds, FilterScale())) {
        SetResult(call, kBitmapFilterFailed);
        return;
    }
    self->InvalidateUsers(destination);
    SetResult(call, kBitmapDone);
}

void Threshold(NativeCall* call, BitmapData* self) {
    BitmapData* source;
    Rect rect;
    Point point;
    if (!ReadSourceOperands(call, &source, &rect, &point)) return;
    // Returns with the code the dispatcher stored beforehand, since ReadSourceOperands writes the
    // result only on error.
    if (call->argc < 5) return;
    const int32_t operation = ParseThresholdOperation(call, call->args[3]);
    const uint32_t threshold = uint32_t(Int(call, 4));
    // The colour is converted to the form this bitmap's surface keeps, as it is written to the
    // surface directly. The threshold and mask are passed as the script gave them.
    const uint32_t color = self->StoredColor(uint32_t(Int(call, 5, 0)));
    const uint32_t mask = call->argc > 6 ? uint32_t(Int(call, 6)) : 0xFFFFFFFFu;
    // The method runs on the source and writes to this bitmap's surface, the reverse of CopyPixels
    // and Merge, which run on the destination.
    const uint32_t count = source->Threshold(self->surface, rect, point, threshold, color, mask, operation,
                                             Bool(call, 7, false));
    self->InvalidateUsers(MovedRect(rect, point));
    // The count is unsigned and could pass the int32 range, so it is returned as a number and not
    // through SetResult.
    call->result.ReplaceWithNumber(double(count), call->player);
}

void PixelDissolve(NativeCall* call, BitmapData* self) {
    BitmapData* source;
    Rect rect;
    Point point;
    if (!ReadSourceOperands(call, &source, &rect, &point)) return;
    const uint32_t seed = uint32_t(Int(call, 3, 0));
    const int64_t count = Int(call, 4, 0);
    const uint32_t fill = uint32_t(Int(call, 5, 0));
    // A transparent surface holds premultiplied colours, so the fill must be scaled by its alpha
    // first. For 0x80FF0000 the call gets the colour 0xFFFF0000 and the alpha 0x80. An opaque
    // surface takes the fill as it is.
    const uint32_t stored = self->Transparent() ? PremultiplyColor(fill | 0xFF000000u, fill >> 24) : fill;
    const uint32_t next =
        BitmapData::PixelDissolve(source->surface, rect, self->surface, point, seed, count, stored);
    self->InvalidateUsers(MovedRect(rect, point));
    // The script passes this value back as the seed of its next call to carry on the dissolve
    // where this one stopped.
    call->result.ReplaceWithInt(int32_t(next), call->player);
}

void PaletteMap(NativeCall* call, BitmapData* self) {
    BitmapData* source;
    Rect rect;
    Point point;
    if (!ReadSourceOperands(call, &source, &rect, &point)) return;
    // One block holds the four tables of 256 entries, 4096 bytes in all; the table for channel c
    // starts at entry 256 * c, so blues (c = 2) start at 512.
    auto* storage = static_cast<uint32_t*>(AllocateMemory(sizeof(uint32_t) * 256 * 4));
    if (!storage) return;
    const uint32_t* tables[4];
    // A channel whose argument is missing or not an object gets a null table, which is different
    // from a table of zeros. The order is reds, greens, blues, alphas, from args[3] on.
    for (int32_t c = 0; c < 4; ++c) tables[c] = ReadTable(call, 3 + c, storage + 256 * c) ? storage + 256 * c : nullptr;
    source->PaletteMap(self->surface, rect, point, tables);
    // The tables point into this block, so it can be freed only after PaletteMap has returned.
    FreeMemory(storage);
    self->InvalidateUsers(MovedRect(rect, point));
    SetResult(call, kBitmapDone);
}

void Merge(NativeCall* call, BitmapData* self) {
    BitmapData* source;
    Rect rect;
    Point point;
    if (!ReadSourceOperands(call, &source, &rect, &point)) return;
    if (call->argc < 7) return;
    uint32_t m[4];
    for (int32_t c = 0; c < 4; ++c) {
        const int32_t v = Int(call, 3 + c);
        // Bounding happens on the signed value, before the cast: -5 becomes 0 and 300 becomes 256.
        // Cast first, -5 would be a huge multiplier and end up as 256.
        m[c] = uint32_t(v < 0 ? 0 : (v > 256 ? 256 : v));
    }
    self->Merge(source->surface, rect, point, m);
    self->InvalidateUsers(MovedRect(rect, point));
    SetResult(call, kBitmapDone);
}

void CopyChannel(NativeCall* call, BitmapData* self) {
    BitmapData* source;
    Rect rect;
    Point point;
    if (!ReadSourceOperands(call, &source, &rect, &point)) return;
    if (call->argc < 5) return;
    self->CopyChannel(source->surface, rect, point, uint32_t(Int(call, 3)), uint32_t(Int(call, 4)));
    self->InvalidateUsers(MovedRect(rect, point));
    SetResult(call, kBitmapDone);
}

// Returns a boolean when the operands can be read. Otherwise it leaves the dispatcher's error code
// in place, so a script can receive a number here.
void HitTest(NativeCall* call, BitmapData* self) {
    CorePlayer* player = call->player;
    if (call->argc < 3) return;
    Point first;
    if (!ReadPointObject(player, call->args[0], &first)) return;
    const uint32_t threshold = uint32_t(Int(call, 1));
    bool hit = false;
    // The kinds are tried in a fixed order: bitmap, rectangle, point. A rectangle also has x and
    // y, so testing for a point first could take it for one.
    if (BitmapData* other = BitmapOperand(call, call->args[2])) {
        Point second{0, 0};
        // An unreadable second point counts as the origin, whereas an unreadable first point ends
        // the call.
        if (call->argc > 3 && !ReadPointObject(player, call->args[3], &second)) second = Point{0, 0};
        hit = self->HitTestBitmap(threshold, first, *other, uint32_t(Int(call, 4, 1)), second);
    } else {
        Rect rect;
        Point point;
        if (ReadRectangleObject(player, call->args[2], &rect)) {
            hit = self->HitTestRect(threshold, first, rect);
        } else if (ReadPointObject(player, call->args[2], &point)) {
            hit = self->HitTestPoint(threshold, first, point);
        } else {
            return;
        }
    }
    call->result.ReplaceWithBool(hit);
}

void PerlinNoise(NativeCall* call, BitmapData* self) {
    if (call->argc < 6) return;
    // The octave count also limits the loop that fills offsetsX and offsetsY, which have 32
    // entries, so the upper bound must not exceed the array size.
    int32_t octaves = Int(call, 2);
    if (octaves < 0) octaves = 0;
    if (octaves > 32) octaves = 32;
    // Both arrays start at zero, so octaves with no offset, or with an element that is not an
    // object, are not shifted.
    double offsetsX[32] = {}, offsetsY[32] = {};
    if (call->argc > 8 && call->args[8].IsObject()) {
        if (ScriptObject* a = call->player->ValueToObject(call->args[8])) {
            const int32_t length = a->GetLength();
            for (int32_t k = 0; k < octaves && k < length; ++k) {
                // Each element and each coordinate read is cleared within its own pass, so no
                // value stays referenced after the loop.
                ScriptValue e;
                a->GetElement(k, &e);
                ScriptObject* p = e.IsObject() ? call->player->ValueToObject(e) : nullptr;
                if (p) {
                    ScriptValue v;
                    call->player->GetMemberByName(p, "x", &v, 0, nullptr);
                    offsetsX[k] = ScriptValue::ToNumber(v, 0, call->player);
                    v.Clear();
                    call->player->GetMemberByName(p, "y", &v, 0, nullptr);
                    offsetsY[k] = ScriptValue::ToNumber(v, 0, call->player);
                    v.Clear();
                }
                e.Clear();
            }
        }
    }
    self->PerlinNoise(Number(call, 0), Number(call, 1), octaves, Int(call, 3), Bool(call, 4, false),
                      Bool(call, 5, false), call->argc > 6 ? uint32_t(Int(call, 6)) : 7u, Bool(call, 7, false),
                      offsetsX, offsetsY);
    // Noise covers the whole bitmap, so the whole of it is reported as changed.
    self->InvalidateUsers(Rect{0, self->Width(), 0, self->Height()});
    SetResult(call, kBitmapDone);
}

// Draws a bitmap or a clip into this one. The optional arguments are read first, and one that is
// missing or unreadable falls back to its neutral value: identity matrix, no colour change, or the
// whole bitmap as clip.
void Draw(NativeCall* call, BitmapData* self) {
    CorePlayer* player = call->player;
    if (call->argc < 1) return;
    TransformMatrix matrix;
    matrix.SetFloatIdentity();
    if (call->argc > 1 && call->args[1].IsObject()) {
        TransformMatrix read;
        if (ReadMatrixObject(player, call->args[1], &read)) {
            // Translations come back as twips; the bitmap's matrix is in pixels.
            read.ToFloatMode();
            matrix = read;
            matrix.tx = read.tx / 20;
            matrix.ty = read.ty / 20;
        }
    }
    ColorTransformRecord ct;
    bool hasColor = false;
    if (call->argc > 2 && call->args[2].IsObject()) {
        ScriptObject* o = player->ValueToObject(call->args[2]);
        // The native word is a ColorTransformObjectData address only under this kind; other
        // objects are ignored.
        if (o && o->nativeKind == kNativeKindColorTransform) {
            reinterpret_cast<ColorTransformObjectData*>(uintptr_t(o->Extension()->nativeData.word))->ToRecord(&ct);
            // A transform with no flags set changes nothing, so the drawing calls get null for it.
            hasColor = ct.flags != 0;
        }
    }
    // The clip starts as the whole bitmap and a given rectangle can only shrink it, so drawing
    // stays inside the surface.
    Rect clip{0, self->Width(), 0, self->Height()};
    if (call->argc > 4 && call->args[4].IsObject()) {
        Rect given;
        if (ReadRectangleObject(player, call->args[4], &given)) Rect::Intersect(given, clip, &clip);
    }
    const bool smoothing = Bool(call, 5, false);
    // Bitmaps are tried before clips. A clip that carries an attached bitmap is therefore drawn
    // straight from that bitmap by DrawBitmap, and other clips go through DrawDisplayObject, whose
    // return value becomes the result.
    if (BitmapData* source = BitmapOperand(call, call->args[0])) {
        if (source->IsValid()) self->DrawBitmap(*source, matrix, hasColor ? &ct : nullptr, clip, smoothing);
        SetResult(call, kBitmapDone);
        return;
    }
    DisplayObject* clipSource = ResolveClipOperand(call, call->args[0]);
    if (!clipSource) return;
    SetResult(call, self->DrawDisplayObject(clipSource, matrix, hasColor ? &ct : nullptr, clip, call));
}

// Relies on the dispatcher for a valid bitmap, so the getters need no test of their own.
void Accessor(NativeCall* call, BitmapData* self) {
    switch (call->methodIndex) {
        case kWidth: SetResult(call, self->Width()); return;
        case kHeight: SetResult(call, self->Height()); return;
        case kRectangle: MakeRectangle(call, 0, 0, self->Width(), self->Height()); return;
        case kTransparent: call->result.ReplaceWithBool(self->Transparent()); return;
        default: return;  // setters: the bitmap's geometry is its surface's
    }
}

}  // namespace

// Entry point for every method of the class. The constructor and loadBitmap are handled first
// because they run without an existing bitmap. The others need a valid one, then go to Accessor or
// to the switch, where argument counts are checked before the arguments are read.
void NativeBitmapData(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (!self) return;
    if (call->methodIndex == kConstructor) {
        Construct(call, self);
        return;
    }
    if (call->methodIndex == kLoadBitmap) {
        LoadBitmap(call);
        return;
    }
    // The error code is stored in advance, so every early return below reports it unless a method
    // sets something else. This includes property reads on an invalid bitmap, which give this code
    // instead of a size.
    SetResult(call, kBitmapNoReceiver);
    BitmapData* bitmap = BitmapOperand(call, call->thisValue);
    if (!bitmap || !bitmap->IsValid()) return;
    const int32_t index = call->methodIndex;
    if (index >= kWidth) {
        Accessor(call, bitmap);
        return;
    }
    switch (index) {
        case kGetPixel:
        case kGetPixel32:
            if (call->argc < 2) return;
            {
                const uint32_t p = bitmap->GetPixel32(Int(call, 0), Int(call, 1));
                // getPixel drops the alpha, so 0x80112233 gives 0x112233. getPixel32 keeps all 32
                // bits and returns them as a signed integer, so opaque black, 0xFF000000, reads as
                // -16777216.
                SetResult(call, int32_t(index == kGetPixel ? p & 0xFFFFFFu : p));
            }
            return;
        case kSetPixel:
        case kSetPixel32:
            if (call->argc < 3) return;
            if (index == kSetPixel) {
                bitmap->SetPixel(Int(call, 0), Int(call, 1), uint32_t(Int(call, 2)));
            } else {
                bitmap->SetPixel32(Int(call, 0), Int(call, 1), uint32_t(Int(call, 2)));
            }
            SetResult(call, kBitmapDone);
            return;
        case kFillRect: {
            Rect rect;
            if (call->argc < 2 || !ReadRectangleObject(player, call->args[0], &rect)) return;
            bitmap->FillRect(rect, uint32_t(Int(call, 1)));
            SetResult(call, kBitmapDone);
            return;
        }
        case kCopyPixels:
            // Three arguments are required here because ReadCopySourceArguments reads the first
            // without checking. The same holds for the other methods that take a source.
            if (call->argc >= 3) CopyPixels(call, bitmap);
            return;
        case kApplyFilter:
            if (call->argc >= 4) ApplyFilter(call, bitmap);
            return;
        case kScroll:
            if (call->argc < 2) return;
            bitmap->Scroll(Int(call, 0), Int(call, 1));
            bitmap->InvalidateUsers(Rect{0, bitmap->Width(), 0, bitmap->Height()});
            SetResult(call, kBitmapDone);
            return;
        case kThreshold:
            if (call->argc >= 3) Threshold(call, bitmap);
            return;
        case kDraw:
            Draw(call, bitmap);
            return;
        case kPixelDissolve:
            if (call->argc >= 3) PixelDissolve(call, bitmap);
            return;
        case kFloodFill: {
            if (call->argc < 3) return;
            Rect changed;
            // FloodFill works on the surface directly, so the colour is converted to its stored
            // form here. Users are notified only when it reports a changed area; the result is the
            // success code either way.
            if (BitmapData::FloodFill(bitmap->surface, Int(call, 0), Int(call, 1),
                                      bitmap->StoredColor(uint32_t(Int(call, 2))), &changed))
                bitmap->InvalidateUsers(changed);
            SetResult(call, kBitmapDone);
            return;
        }
        case kGetColorBoundsRect: {
            if (call->argc < 2) return;
            Rect r;
            // When no rectangle is found the dispatcher's code stays as the result, so the script
            // gets a number instead of a Rectangle.
            if (!BitmapData::GetColorBoundsRect(bitmap->surface, uint32_t(Int(call, 0)), uint32_t(Int(call, 1)),
                                                Bool(call, 2, true), &r))
                return;
            MakeRectangle(call, r.xmin, r.ymin, r.Width(), r.Height());
            return;
        }
        case kPerlinNoise:
            PerlinNoise(call, bitmap);
            return;
        case kColorTransform: {
            if (call->argc < 2) return;
            Rect rect;
            if (!ReadRectangleObject(player, call->args[0], &rect)) return;
            ScriptObject* o = call->args[1].IsObject() ? player->ValueToObject(call->args[1]) : nullptr;
            // The kind test must come before the cast below, which takes the native word as an
            // address.
            if (!o || o->nativeKind != kNativeKindColorTransform) return;
            ColorTransformRecord ct;
            reinterpret_cast<ColorTransformObjectData*>(uintptr_t(o->Extension()->nativeData.word))->ToRecord(&ct);
            bitmap->ColorTransform(rect, ct);
            SetResult(call, kBitmapDone);
            return;
        }
        case kHitTest:
            HitTest(call, bitmap);
            return;
        case kPaletteMap:
            if (call->argc >= 3) PaletteMap(call, bitmap);
            return;
        case kMerge:
            if (call->argc >= 3) Merge(call, bitmap);
            return;
        case kNoise: {
            if (call->argc < 1) return;
            const uint32_t channels = call->argc > 3 ? uint32_t(Int(call, 3)) : 7u;
            const Rect whole{0, bitmap->Width(), 0, bitmap->Height()};
            bitmap->Noise(whole, Int(call, 0), Int(call, 1, 0), Int(call, 2, 255), channels, Bool(call, 4, false));
            bitmap->InvalidateUsers(whole);
            SetResult(call, kBitmapDone);
            return;
        }
        case kCopyChannel:
            if (call->argc >= 3) CopyChannel(call, bitmap);
            return;
        case kClone:
            // Removes the code stored in advance, so a copy that fails gives an empty result and
            // not an error number.
            call->result.Clear();
            MakeBitmapDataObject(call, BitmapData::ConstructCopy(player, *bitmap));
            return;
        case kDispose:
            // The object keeps its reference, and its finaliser still releases the BitmapData
            // later; only Dispose() is called here, so the native word stays a usable address.
            bitmap->Dispose();
            call->result.Clear();
            return;
        case kGenerateFilterRect: {
            if (call->argc < 2) return;
            Rect rect;
            if (!ReadRectangleObject(player, call->args[0], &rect)) return;
            BitmapFilter* filter = FilterOfValue(player, call->args[1]);
            if (!filter) {
                SetResult(call, kBitmapNotAFilter);
                return;
            }
            Rect grown;
            // The same growth step as in ApplyFilter, with this bitmap's bounds as the limits, but
            // without drawing, so a script can learn the output area beforehand.
            filter->GrowBounds(Rect{0, bitmap->Width(), 0, bitmap->Height()}, rect, &grown, 1, FilterScale());
            // An empty area may have edges in any order, so it is replaced by zeros to keep odd
            // positions or negative sizes out of the Rectangle.
            if (grown.IsEmpty()) grown = Rect{0, 0, 0, 0};
            MakeRectangle(call, grown.xmin, grown.ymin, grown.Width(), grown.Height());
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
