// Native classes 1105 (ColorTransform) and 1106 (Transform).
#include "script/TransformNatives.h"

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/ObjectReaders.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

constexpr int32_t kConstructor = 0;
constexpr int32_t kConcat = 1;
constexpr int32_t kFirstAccessor = 101;

// Keeps the low 16 bits, so large values wrap instead of saturating: 384.0 stays 384, while
// 32768.0 becomes -32768.
int16_t ToRecordWord(double x) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(TruncateDoubleToInt(x))));
}

// Pairs with the AllocateMemory call in ConstructColorTransform; the word is turned back into the
// pointer it was made from.
void FreeColorTransformData(ScriptObject*, uint32_t data) { FreeMemory(WordToPointer(data)); }

// The kind test must come before the cast, because the same native word holds something else for
// other kinds: a Transform object keeps a clip reference there.
ColorTransformObjectData* DataOf(ScriptObject* o) {
    if (o == nullptr || o->nativeKind != kNativeKindColorTransform) return nullptr;
    return static_cast<ColorTransformObjectData*>(WordToPointer(o->Extension()->nativeData.word));
}

ScriptObject* ThisObject(NativeCall* call) {
    if (!call->thisValue.IsObject()) return nullptr;
    return call->player->ValueToObject(call->thisValue);
}

void ConstructColorTransform(NativeCall* call, ScriptObject* self) {
    if (!call->construct) return;
    CorePlayer* player = call->player;
    // Allocated by the program's allocator, so its address fits the 32-bit native data word; aligned,
    // the word reads as an integer and the collector never follows it.
    auto* data = static_cast<ColorTransformObjectData*>(AllocateMemory(sizeof(ColorTransformObjectData)));
    if (data == nullptr) return;
    // Identity is the starting point for each form of construction. With no arguments, or with two
    // to seven, it is also the final value.
    data->SetIdentity();
    if (call->argc >= 8) {
        double v[8];
        // The arguments run red, green, blue, alpha for the multipliers and then again for the
        // offsets. Arguments past the eighth are ignored.
        for (int i = 0; i < 8; ++i) v[i] = ScriptValue::ToNumber(call->args[i], 0, player);
        data->redMultiplier = v[0];
        data->greenMultiplier = v[1];
        data->blueMultiplier = v[2];
        data->alphaMultiplier = v[3];
        data->redOffset = v[4];
        data->greenOffset = v[5];
        data->blueOffset = v[6];
        data->alphaOffset = v[7];
    } else if (call->argc == 1) {
        // The result can be ignored because a failed read leaves the data untouched, so an
        // argument of another kind gives identity. The read happens before the old data is freed,
        // so an object may be rebuilt from itself.
        player->GetColorTransformOf(call->args[0], data);
    }
    // A second construction of one object replaces its data.
    if (ColorTransformObjectData* old = DataOf(self)) FreeMemory(old);
    // The kind is set after the check for older data. On a fresh object DataOf sees another kind
    // and returns null instead of taking an unrelated word for a pointer.
    self->nativeKind = kNativeKindColorTransform;
    self->SetNativeData(PointerToWord(data));
    self->SetNativeFinalizer(FreeColorTransformData);
}

// The accessors in the order the class binds them: four multipliers, four offsets (alpha first).
double* AccessorSlot(ColorTransformObjectData* d, int32_t k) {
    double* const slots[] = {&d->alphaMultiplier, &d->redMultiplier, &d->greenMultiplier, &d->blueMultiplier,
                             &d->alphaOffset,     &d->redOffset,     &d->greenOffset,     &d->blueOffset};
    // Any other index gives null, which the accessor takes as nothing to do.
    return k >= 0 && k < 8 ? slots[k] : nullptr;
}

void ColorTransformAccessor(NativeCall* call, ColorTransformObjectData* d) {
    CorePlayer* player = call->player;
    // Getters and setters alternate from 101: 101 reads the alpha multiplier, 102 writes it, 109
    // reads the alpha offset, and 117 and 118 read and write rgb.
    int32_t k = (call->methodIndex - kFirstAccessor) / 2;
    bool set = ((call->methodIndex - kFirstAccessor) & 1) != 0;
    if (k == 8) {  // rgb
        if (!set) {
            uint32_t r = static_cast<uint32_t>(TruncateDoubleToInt(d->redOffset));
            uint32_t g = static_cast<uint32_t>(TruncateDoubleToInt(d->greenOffset));
            uint32_t b = static_cast<uint32_t>(TruncateDoubleToInt(d->blueOffset));
            // Offsets enter whole, not masked to a byte: 1, 2 and 3 give 0x010203, while a blue of
            // -1 sets every bit and the result reads as -1.
            uint32_t rgb = ((r << 8) | g) << 8 | b;
            call->result.ReplaceWithNumber(static_cast<int32_t>(rgb), player);
            return;
        }
        if (call->argc < 1) return;
        int32_t v = ScriptValue::ToInteger(call->args[0]);
        // With the three multipliers at zero the offsets alone decide the colour; the alpha pair
        // is left as it was. A value of 0x336699 stores the offsets 51, 102 and 153.
        d->redMultiplier = d->greenMultiplier = d->blueMultiplier = 0;
        d->redOffset = (v >> 16) & 0xFF;
        d->greenOffset = (v >> 8) & 0xFF;
        d->blueOffset = v & 0xFF;
        return;
    }
    double* slot = AccessorSlot(d, k);
    if (slot == nullptr) return;
    if (!set) {
        call->result.ReplaceWithNumber(*slot, player);
    } else if (call->argc >= 1) {
        *slot = ScriptValue::ToNumber(call->args[0], 0, player);
    }
}

// The second transform applies first, then this one.
void Concat(NativeCall* call, ColorTransformObjectData* d) {
    // A copy of the argument's values, so concatenating an object with itself does not read
    // channels that were already changed.
    ColorTransformObjectData second;
    if (call->argc < 1 || !call->player->GetColorTransformOf(call->args[0], &second)) return;
    // The offset is computed first because it needs the old multiplier. With m 0.5, o 10, m2 2 and
    // o2 20, the offset becomes 20 * 0.5 + 10 = 20 and the multiplier 1.
    auto channel = [](double* m, double* o, double m2, double o2) {
        *o = o2 * *m + *o;
        *m = m2 * *m;
    };
    channel(&d->redMultiplier, &d->redOffset, second.redMultiplier, second.redOffset);
    channel(&d->greenMultiplier, &d->greenOffset, second.greenMultiplier, second.greenOffset);
    channel(&d->blueMultiplier, &d->blueOffset, second.blueMultiplier, second.blueOffset);
    channel(&d->alphaMultiplier, &d->alphaOffset, second.alphaMultiplier, second.alphaOffset);
}

// ---- Transform ----

enum TransformAccessor : int32_t {
    kGetMatrix = 101,
    kSetMatrix = 102,
    // The read-only getters have no named partner: 104 falls to the default case of
    // TransformAccessor and changes nothing.
    kGetConcatenatedMatrix = 103,
    kGetColorTransform = 105,
    kSetColorTransform = 106,
    kGetConcatenatedColorTransform = 107,
    kGetPixelBounds = 109,
};

void MakeMatrix(NativeCall* call, const TransformMatrix& m) {
    CorePlayer* player = call->player;
    // The matrix keeps its translation in twentieths of a pixel, scripts see pixels: a tx of 200
    // is passed as 10. The four other terms need no scaling.
    const double terms[6] = {m.GetA(), m.GetB(), m.GetC(), m.GetD(), m.tx * 0.05, m.ty * 0.05};
    ScriptValue args[6];
    for (int i = 0; i < 6; ++i) args[i].SetNumber(terms[i], player);
    ConstructClassByPath(call, "tavro.geom.Matrix", args, 6);
}

void MakeColorTransform(NativeCall* call, const ColorTransformRecord& record) {
    CorePlayer* player = call->player;
    ColorTransformObjectData d;
    d.FromRecord(record);
    // Red, green, blue, alpha, multipliers before offsets: the order in which
    // ConstructColorTransform reads its eight arguments.
    const double terms[8] = {d.redMultiplier, d.greenMultiplier, d.blueMultiplier, d.alphaMultiplier,
                             d.redOffset,     d.greenOffset,     d.blueOffset,     d.alphaOffset};
    ScriptValue args[8];
    for (int i = 0; i < 8; ++i) args[i].SetNumber(terms[i], player);
    ConstructClassByPath(call, "tavro.geom.ColorTransform", args, 8);
}

// An object without a parent counts as the stage too, so the upward walks end even when no display
// root is known.
bool IsStage(const DisplayObject* d) {
    const DisplayRoot* root = d->GetDisplayRoot();
    return d->parent == nullptr || (root != nullptr && d == root->rootInstance);
}

void ConcatenatedMatrix(CorePlayer* player, DisplayObject* d, TransformMatrix* out) {
    out->SetIdentity(player);
    for (DisplayObject* a = d; a != nullptr && !IsStage(a); a = a->parent) {
        // The running result is copied because out is also where Concat writes. The nearer clip's
        // matrix goes first and the parent's second, so the order runs from the clip outwards.
        TransformMatrix first = *out, second = a->matrix;
        TransformMatrix::Concat(&first, &second, out);
    }
}

// Begins with the clip's own transform and folds in each parent below the stage.
void ConcatenatedColorTransform(DisplayObject* d, ColorTransformRecord* out) {
    *out = d->props->colorTransform;
    for (DisplayObject* a = d->parent; a != nullptr && !IsStage(a); a = a->parent) {
        // Works on a copy: Concatenate changes the record it is called on, and the parent's own
        // colour must stay as it is.
        ColorTransformRecord outer = a->props->colorTransform;
        outer.Concatenate(*out);
        *out = outer;
    }
}

void TransformAccessor(NativeCall* call, DisplayObject* d) {
    CorePlayer* player = call->player;
    switch (call->methodIndex) {
        case kGetMatrix:
            MakeMatrix(call, d->matrix);
            return;
        case kSetMatrix: {
            TransformMatrix m;
            // The matrix is read into a local first, so a missing or unreadable argument leaves
            // the clip unchanged.
            if (call->argc < 1 || !ReadMatrixObject(player, call->args[0], &m)) return;
            d->matrix = m;
            // Scale and rotation are kept apart from the matrix and must be brought in line with
            // the new one.
            d->UpdateScaleAndRotation();
            d->flags |= DisplayObject::kTransformByScript;
            d->Invalidate();
            return;
        }
        case kGetConcatenatedMatrix: {
            TransformMatrix m;
            ConcatenatedMatrix(player, d, &m);
            MakeMatrix(call, m);
            return;
        }
        case kGetColorTransform:
            MakeColorTransform(call, d->props->colorTransform);
            return;
        case kSetColorTransform: {
            ColorTransformObjectData data;
            if (call->argc < 1 || !player->GetColorTransformOf(call->args[0], &data)) return;
            ColorTransformRecord record;
            // The record holds multipliers in steps of 1/256, so a value may read back changed:
            // 0.3 * 256 is 76.8, stored as 76 and read again as 0.296875.
            data.ToRecord(&record);
            d->SetColorTransform(record);
            d->flags |= DisplayObject::kTransformByScript;
            d->Invalidate();
            return;
        }
        case kGetConcatenatedColorTransform: {
            ColorTransformRecord record;
            ConcatenatedColorTransform(d, &record);
            MakeColorTransform(call, record);
            return;
        }
        case kGetPixelBounds: {
            Rect r;
            player->GetGlobalBounds(d, &r, true);
            // An empty rectangle is reported as four zeros, so that its raw edges never reach the
            // script.
            if (r.IsEmpty()) {
                MakeRectangle(call, 0, 0, 0, 0);
            } else {
                MakeRectangle(call, r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin);
            }
            return;
        }
        default:
            // The concatenated values and the bounds are read-only.
            return;
    }
}

}  // namespace

void ColorTransformObjectData::SetIdentity() {
    redMultiplier = greenMultiplier = blueMultiplier = alphaMultiplier = 1.0;
    redOffset = greenOffset = blueOffset = alphaOffset = 0.0;
}

void ColorTransformObjectData::ToRecord(ColorTransformRecord* out) const {
    out->alphaMultiplier = ToRecordWord(alphaMultiplier * 256.0);
    out->alphaAdder = ToRecordWord(alphaOffset);
    out->redMultiplier = ToRecordWord(redMultiplier * 256.0);
    out->redAdder = ToRecordWord(redOffset);
    out->greenMultiplier = ToRecordWord(greenMultiplier * 256.0);
    out->greenAdder = ToRecordWord(greenOffset);
    out->blueMultiplier = ToRecordWord(blueMultiplier * 256.0);
    out->blueAdder = ToRecordWord(blueOffset);
    // Runs last because the flags are derived from the fields just written.
    out->UpdateFlags();
}

void ColorTransformObjectData::FromRecord(const ColorTransformRecord& r) {
    // Dividing by 256.0 keeps the fraction: a stored 128 reads as 0.5. Offsets are whole numbers
    // in the record and need no scaling.
    redMultiplier = r.redMultiplier / 256.0;
    greenMultiplier = r.greenMultiplier / 256.0;
    blueMultiplier = r.blueMultiplier / 256.0;
    alphaMultiplier = r.alphaMultiplier / 256.0;
    redOffset = r.redAdder;
    greenOffset = r.greenAdder;
    blueOffset = r.blueAdder;
    alphaOffset = r.alphaAdder;
}

// Copies the values out, so the caller holds no pointer into the object. On false, out has not
// been written.
bool CorePlayer::GetColorTransformOf(ScriptValue value, ColorTransformObjectData* out) {
    if (!value.IsObject()) return false;
    const ColorTransformObjectData* d = DataOf(value.GetObjectPointer());
    if (d == nullptr) return false;
    *out = *d;
    return true;
}

// Null for values that are not Transform objects, and also when the stored reference no longer
// leads to a clip.
DisplayObject* TransformObjectClip(ScriptValue value) {
    ScriptObject* o = value.IsObject() ? value.GetObjectPointer() : nullptr;
    if (o == nullptr || o->nativeKind != kNativeKindTransform) return nullptr;
    return o->Extension()->nativeData.ToDisplayObject();
}

void NativeColorTransform(NativeCall* call) {
    ScriptObject* self = ThisObject(call);
    if (self == nullptr) return;
    // Handled before the data lookup, since a new object has no data yet and would be turned away
    // by the null test.
    if (call->methodIndex == kConstructor) {
        ConstructColorTransform(call, self);
        return;
    }
    ColorTransformObjectData* d = DataOf(self);
    if (d == nullptr) return;
    if (call->methodIndex == kConcat) {
        Concat(call, d);
    } else if (call->methodIndex >= kFirstAccessor) {
        ColorTransformAccessor(call, d);
    }
}

void NativeTransform(NativeCall* call) {
    ScriptObject* self = ThisObject(call);
    if (self == nullptr) return;
    if (call->methodIndex == kConstructor) {
        if (!call->construct || call->argc < 1) return;
        DisplayObject* clip = call->args[0].ToDisplayObject();
        if (clip == nullptr || clip->timeline == nullptr) return;
        ScriptObject* clipObject = clip->timeline->EnsureRootObject();
        if (clipObject == nullptr) return;
        // The native data is the clip's reference word: a clip value, so it follows the clip by its
        // path and keeps nothing alive.
        ScriptValue ref;
        ref.SetObject(clipObject);
        // The word is stored just when SetObject produced a clip value, because later calls turn
        // it back into a display object.
        if (ref.GetType() != ScriptValue::kTagClip) return;
        self->nativeKind = kNativeKindTransform;
        // No finalizer is set, as the word is a reference and owns no memory.
        self->SetNativeData(ref.word);
        return;
    }
    if (self->nativeKind != kNativeKindTransform) return;
    // Looked up again on each call rather than cached. When the clip cannot be found, the call
    // does nothing and leaves its result as it was.
    DisplayObject* d = self->Extension()->nativeData.ToDisplayObject();
    if (d != nullptr) TransformAccessor(call, d);
}

}  // namespace tvx
