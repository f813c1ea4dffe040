// Native class 901: the drawing methods of MovieClip.prototype, createEmptyMovieClip and scale9Grid.
// Script arguments (pixels) become the units and ranges of the clip's drawn shape (twips).
#include <cstring>
#include <new>

#include "bitmap/BitmapData.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"
#include "render/DrawnShape.h"
#include "render/ScalingGrid.h"
#include "script/MovieClipNatives.h"
#include "script/ObjectReaders.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// These are the values NativeMovieClipDrawing receives as call->methodIndex. Order matters beyond
// the numbering: after the methods that need no drawn shape are handled, any index above
// kBeginBitmapFill is dropped, so a drawing method added at the end does nothing until that bound
// moves too.
enum Method : int32_t {
    kCreateEmptyMovieClip = 0,
    kBeginFill = 1,
    kBeginGradientFill = 2,
    kMoveTo = 3,
    kLineTo = 4,
    kCurveTo = 5,
    kLineStyle = 6,
    kEndFill = 7,
    kClear = 8,
    kLineGradientStyle = 9,
    kBeginMeshFill = 10,
    kBeginBitmapFill = 11,
    kGetScale9Grid = 12,
    kSetScale9Grid = 13,
};

// Both box and 3-by-3 matrices are multiplied by this. A box 100 pixels wide gets the scale
// 0.06103515625, which over a square 1638.4 pixels wide is 100 pixels again.
constexpr double kGradientUnit = 0.0006103515625;  // 1 / 1638.4: the gradient square's pixel width
constexpr double kDegreesPerRadian = 57.29577951308232;
// The three flags lie above the low nine bits (0x1FF), where BeginGradientFill packs the focal
// ratio into the same word.
constexpr uint32_t kSpreadReflect = 0x800;
constexpr uint32_t kSpreadRepeat = 0x1000;
constexpr uint32_t kLinearRgb = 0x200;

// A coordinate in twips: NaN counts as 0, the rest truncates through the one conversion.
int32_t Twips(CorePlayer* player, ScriptValue v) {
    // Truncation drops the part of a twip: 1.99 pixels is 39.8 twips and becomes 39.
    double x = ScriptValue::ToNumber(v, 0, player);
    return IsNaN(x) ? 0 : TruncateDoubleToInt(x * 20.0);
}

// An undefined passed explicitly counts as left out. Optional arguments tested by argc alone
// behave differently: there an explicit undefined is converted instead of taking the default.
bool Given(const NativeCall* call, int32_t i) { return call->argc > i && !call->args[i].IsUndefined(); }

// Decides how arguments are converted and which are accepted. Whether a matrix is built in float
// or fixed form is asked of IsVersion8OrLater instead.
bool Version8(CorePlayer* player) { return player->CurrentVersion() >= 8; }

// The argument's text compared exactly with a word.
bool ArgumentIs(NativeCall* call, int32_t i, const char* word) {
    // A missing argument matches no word, so callers may test optional positions without checking
    // argc first.
    if (call->argc <= i) return false;
    // The text belongs to this function and is freed below. Each call converts the argument anew,
    // so testing one argument against three words converts it three times.
    char* text = call->player->ValueToString(call->args[i]);
    bool same = text != nullptr && std::strcmp(text, word) == 0;
    FreeMemory(text);
    return same;
}

// beginBitmapFill(bitmap [, matrix, repeat true, smoothing false]): the matrix maps bitmap pixels to the
// clip's pixels; the fill holds a link to the bitmap, the clip being its holder.
void BeginBitmapFill(NativeCall* call, DisplayObject* d, DrawnShape* shape) {
    if (call->argc < 1) return;
    CorePlayer* player = call->player;
    BitmapData* bitmap = GetBitmapSource(player, call->args[0]);
    if (bitmap == nullptr || !bitmap->IsValid()) return;
    TransformMatrix m;
    m.SetFloatIdentity();
    if (call->argc >= 2 && call->args[1].IsObject()) {
        // Read into a matrix of its own, so that a failed read leaves the identity in m untouched.
        TransformMatrix read;
        if (ReadMatrixObject(player, call->args[1], &read)) m = read;
    }
    // Twips of the clip per bitmap pixel.
    m.ToFloatMode();
    // Only the four factors are scaled; tx and ty stay as read, since matrices here hold their
    // translation in twips. With the identity, a and d become 20, so one bitmap pixel covers 20
    // twips, one pixel of the clip. ToFloatMode has to come first because the real members are
    // written.
    m.a.real *= 20, m.b.real *= 20, m.c.real *= 20, m.d.real *= 20;
    const bool repeat = call->argc < 3 || player->ValueToBoolean(call->args[2]);
    const bool smoothing = call->argc >= 4 && player->ValueToBoolean(call->args[3]);
    void* block = AllocateMemory(sizeof(BitmapDataLink));
    if (block == nullptr) return;
    auto* link = new (block) BitmapDataLink(bitmap, d);
    // The shape takes the opposite of repeat. The link is handed over here and not freed by this
    // function.
    shape->BeginBitmapFill(link, &m, !repeat, smoothing);
}

// Makes the clip's drawn shape on first use and returns the existing one afterwards. Null means
// there was no memory or the clip did not take the new shape, and callers must then draw nothing.
DrawnShape* ShapeOf(DisplayObject* d) {
    if (d->props->drawnShape != nullptr) return d->props->drawnShape;
    void* block = AllocateMemory(sizeof(DrawnShape));
    if (block == nullptr) return nullptr;
    auto* shape = new (block) DrawnShape(d);
    d->SetDrawnShape(shape);
    // The clip may not have kept the shape. It was built by placement new in a block from
    // AllocateMemory, so it is destroyed and its block freed by hand.
    if (d->props->drawnShape != shape) {
        shape->~DrawnShape();
        FreeMemory(block);
    }
    return d->props->drawnShape;
}

// Without a colour the shape is still called, with noFill set, so beginFill() with no arguments
// reaches it as a fill that paints nothing.
void BeginFill(NativeCall* call, DrawnShape* shape) {
    CorePlayer* player = call->player;
    uint32_t color = 0xFFFFFF;
    double alpha = 100;
    bool noFill = true;
    if (Given(call, 0)) {
        color = static_cast<uint32_t>(ScriptValue::ToInteger(call->args[0]));
        noFill = false;
    }
    if (call->argc >= 2) {
        // Fractional percentages from version 8.
        alpha = Version8(player) ? ScriptValue::ToNumber(call->args[1], 0, player)
                                 : static_cast<float>(ScriptValue::ToInteger(call->args[1]));
    }
    shape->BeginFill(color, alpha, noFill);
}

// A numeric member of an object as scripts read it; false when it is missing.
bool NumberMember(CorePlayer* player, ScriptObject* o, const char* name, double* out) {
    // On false, out is left unwritten. A member that exists but is no number still returns true,
    // with whatever ToNumber gives.
    ScriptValue v;
    if (!player->GetMemberByName(o, name, &v, 0, nullptr)) return false;
    *out = ScriptValue::ToNumber(v, 0, player);
    v.Clear();
    return true;
}

// The gradient box: a rotation then a scaling of the gradient square, centred on the box.
bool BoxMatrix(CorePlayer* player, ScriptObject* o, TransformMatrix* out) {
    double x, y, w, h, r;
    // Members are read in the order x, y, w, h, r, stopping at the first one missing; out is not
    // touched until all five are there.
    if (!NumberMember(player, o, "x", &x) || !NumberMember(player, o, "y", &y) || !NumberMember(player, o, "w", &w) ||
        !NumberMember(player, o, "h", &h) || !NumberMember(player, o, "r", &r))
        return false;
    const double sx = w * kGradientUnit, sy = h * kGradientUnit, angle = r * kDegreesPerRadian;
    TransformMatrix rotation, scaling;
    if (player->IsVersion8OrLater()) {
        rotation.SetRotationFloat(angle);
        scaling.SetScaleFloat(static_cast<float>(sx), static_cast<float>(sy));
    } else {
        // Before version 8 the angle and scales are 16.16 fixed point: a width of 100 gives
        // 0.06103515625 * 65536 = 4000.
        rotation.SetRotation(TruncateDoubleToInt(angle * 65536.0));
        scaling.SetScale(TruncateDoubleToInt(sx * 65536.0), TruncateDoubleToInt(sy * 65536.0));
    }
    TransformMatrix::Concat(&rotation, &scaling, out);
    // Set after Concat, which writes out and would replace a translation stored earlier. The
    // centre of a box with x 10 and w 100 is at 60 pixels, so tx is 1200.
    out->tx = TruncateDoubleToInt((x + w / 2) * 20.0);
    out->ty = TruncateDoubleToInt((y + h / 2) * 20.0);
    return true;
}

// The members a, b, d, e, g, h of a 3-by-3 matrix.
bool ThreeByThreeMatrix(CorePlayer* player, ScriptObject* o, TransformMatrix* out) {
    double m[6];
    // The names follow the order Set takes: four factors, then g and h as the translation in
    // pixels. The third column (c, f, i) is not read.
    const char* names[6] = {"a", "b", "d", "e", "g", "h"};
    for (int i = 0; i < 6; ++i)
        if (!NumberMember(player, o, names[i], &m[i])) return false;
    // The matrix is put in the form the version uses before Set stores into it.
    out->SetIdentity(player);
    if (player->IsVersion8OrLater()) {
        out->ToFloatMode();
    } else {
        out->SetFixedIdentity();
    }
    out->Set(m[0] * kGradientUnit, m[1] * kGradientUnit, m[2] * kGradientUnit, m[3] * kGradientUnit,
             TruncateDoubleToInt(m[4] * 20.0), TruncateDoubleToInt(m[5] * 20.0));
    return true;
}

// Tries three forms in turn: a matrix object as ReadMatrixObject knows it, used without the
// gradient unit; an object with matrixType; and a 3-by-3 matrix. False makes the caller begin no
// fill.
bool GradientMatrix(CorePlayer* player, ScriptValue value, TransformMatrix* out) {
    ScriptObject* o = value.IsObject() ? value.GetObjectPointer() : nullptr;
    if (o == nullptr) return false;
    out->SetIdentity(player);
    TransformMatrix plain;
    if (ReadMatrixObject(player, value, &plain)) {
        *out = plain;
        return true;
    }
    ScriptValue type;
    if (player->GetMemberByName(o, "matrixType", &type, 0, nullptr)) {
        char* text = player->ValueToString(type);
        bool box = text != nullptr && std::strcmp(text, "box") == 0;
        FreeMemory(text);
        type.Clear();
        // Once matrixType exists the choice is final: any text other than "box" fails and does not
        // fall through to the 3-by-3 form.
        return box && BoxMatrix(player, o, out);
    }
    return ThreeByThreeMatrix(player, o, out);
}

// One entry of a gradient array: from version 8 any value converts; before, only numbers count.
double GradientEntry(CorePlayer* player, ScriptObject* array, int32_t i, bool convert, bool asNumber) {
    ScriptValue v;
    array->GetElement(i, &v);
    double x = 0;
    if (convert) {
        x = asNumber ? ScriptValue::ToNumber(v, 0, player) : ScriptValue::ToInteger(v);
    } else if (v.IsNumber()) {
        // Here a number is cut to an integer whatever asNumber says, so 127.9 counts as 127, while
        // a string such as "127" stays 0.
        x = TruncateDoubleToInt(v.GetNumber());
    }
    v.Clear();
    return x;
}

// Accepts any object with a length member. Returns -1 for anything else, which the caller refuses
// together with negative lengths. The pointer in out is borrowed from v.
int32_t ArrayLength(CorePlayer* player, ScriptValue v, ScriptObject** out) {
    *out = v.IsObject() ? v.GetObjectPointer() : nullptr;
    if (*out == nullptr) return -1;
    ScriptValue length;
    if (!player->GetMemberByName(*out, "length", &length, 0, nullptr)) return -1;
    int32_t n = ScriptValue::ToInteger(length);
    length.Clear();
    return n;
}

void BeginGradientFill(NativeCall* call, DrawnShape* shape, bool lineGradient) {
    CorePlayer* player = call->player;
    TransformMatrix matrix;
    matrix.SetIdentity(player);
    // Without a type the shape gets a gradient of no entries, with true where a real gradient
    // passes false.
    if (!Given(call, 0)) {
        shape->BeginGradientFill(true, 0, nullptr, nullptr, nullptr, matrix, true, 0, lineGradient);
        return;
    }
    const bool v8 = Version8(player);
    // Version 8 takes five to eight arguments, earlier ones exactly five. The tests of arguments 5
    // and 6 below therefore match nothing before version 8, and flags stays 0.
    if (v8 ? (call->argc < 5 || call->argc > 8) : call->argc != 5) return;
    bool linear = ArgumentIs(call, 0, "linear");
    if (!linear && !ArgumentIs(call, 0, "radial")) return;
    uint32_t flags = 0;
    if (ArgumentIs(call, 5, "reflect")) flags |= kSpreadReflect;
    if (ArgumentIs(call, 5, "repeat")) flags |= kSpreadRepeat;
    if (ArgumentIs(call, 6, "linearRGB")) flags |= kLinearRgb;
    if (!linear && call->argc == 8) {
        // The focal ratio is held to -255..255 so that it fits nine bits in two's complement: 0.5
        // gives 127, and -0.5 gives -127, stored as 0x181.
        int32_t f = TruncateDoubleToInt(ScriptValue::ToNumber(call->args[7], 0, player) * 255.0);
        f = f < -255 ? -255 : f > 255 ? 255 : f;
        flags |= static_cast<uint32_t>(f) & 0x1FF;
    }
    ScriptObject *colors, *alphas, *ratios;
    // The three lengths are compared before the limit cuts them, so arrays of 17, 17 and 16
    // entries are refused, not trimmed to 16.
    int32_t n = ArrayLength(player, call->args[1], &colors);
    if (n < 0 || ArrayLength(player, call->args[2], &alphas) != n || ArrayLength(player, call->args[3], &ratios) != n)
        return;
    const int32_t limit = v8 ? 16 : 8;
    // Entries past the limit are ignored. The limit may not exceed 16, the size of the local
    // arrays filled below.
    if (n > limit) n = limit;
    if (!call->args[4].IsObject() || !GradientMatrix(player, call->args[4], &matrix)) return;
    uint32_t colorOf[16];
    double alphaOf[16];
    int32_t ratioOf[16];
    for (int32_t i = 0; i < n; ++i) {
        colorOf[i] = static_cast<uint32_t>(static_cast<int32_t>(GradientEntry(player, colors, i, v8, false)));
        alphaOf[i] = static_cast<float>(GradientEntry(player, alphas, i, v8, true));
        ratioOf[i] = static_cast<int32_t>(GradientEntry(player, ratios, i, v8, false));
    }
    shape->BeginGradientFill(linear, n, colorOf, alphaOf, ratioOf, matrix, false, static_cast<int32_t>(flags),
                             lineGradient);
}

void LineStyle(NativeCall* call, DrawnShape* shape) {
    CorePlayer* player = call->player;
    double thickness = 1, alpha = 100;
    uint32_t color = 0, flags = 0;
    int32_t miter = 0;
    bool noLine = true;
    if (Given(call, 0)) {
        thickness = ScriptValue::ToNumber(call->args[0], 0, player);
        noLine = false;
    }
    if (Given(call, 1)) color = static_cast<uint32_t>(ScriptValue::ToInteger(call->args[1]));
    if (Given(call, 2)) {
        alpha = Version8(player) ? ScriptValue::ToNumber(call->args[2], 0, player)
                                 : static_cast<float>(ScriptValue::ToInteger(call->args[2]));
    }
    // Before version 8 the arguments after alpha are ignored, leaving flags and miter at 0.
    if (Version8(player)) {
        if (call->argc > 3 && player->ValueToBoolean(call->args[3])) flags |= 0x1;
        if (ArgumentIs(call, 4, "vertical")) flags |= 0x2;
        if (ArgumentIs(call, 4, "horizontal")) flags |= 0x4;
        // "none" sets both the vertical and the horizontal bit.
        if (ArgumentIs(call, 4, "none")) flags |= 0x6;
        if (ArgumentIs(call, 5, "none")) flags |= 0x140;
        if (ArgumentIs(call, 5, "square")) flags |= 0x280;
        if (ArgumentIs(call, 6, "bevel")) flags |= 0x10;
        if (ArgumentIs(call, 6, "miter")) {
            flags |= 0x20;
            // The miter limit has eight fractional bits: 0x300 is the default of 3, and a given
            // 2.5 becomes 640. An eighth argument replaces the value whatever the join is.
            miter = 0x300;
        }
        if (call->argc > 7) miter = TruncateDoubleToInt(ScriptValue::ToNumber(call->args[7], 0, player) * 256.0);
    }
    // Whole pixels: below one pixel a line is a hairline.
    shape->LineStyle(TruncateDouble(thickness), color, alpha, noLine, flags, miter);
}

void Scale9Grid(NativeCall* call, DisplayObject* d, bool set) {
    if (!set) {
        const Rect& g = d->props->scalingGrid;
        // With no grid set, the result is left as the call came with it.
        if (!g.IsEmpty()) MakeRectangle(call, g.xmin / 20, g.ymin / 20, (g.xmax - g.xmin) / 20, (g.ymax - g.ymin) / 20);
        return;
    }
    call->result.ReplaceWithBool(0);
    Rect grid;
    grid.SetEmpty();
    // Anything but one readable rectangle sets an empty grid, which takes the old one away. It is
    // emptied again because a failed read may have written part of it.
    if (call->argc != 1 || !call->args[0].IsObject() || !ReadRectangleObject(call->player, call->args[0], &grid))
        grid.SetEmpty();
    if (!grid.IsEmpty()) grid.Scale(20);
    d->SetScalingGrid(grid);
    d->Invalidate();
    // The answer is whether the grid applies to the clip as it stands (its content, matrix and margins).
    TransformMatrix identity;
    identity.SetIdentity(call->player);
    ScalingGridTransform record;
    record.Init(call->player, identity);
    // Tests the grid read back from the clip, so it must follow SetScalingGrid. The record only
    // serves this test and is dropped.
    call->result.ReplaceWithBool(SetupScalingGrid(&record, d, nullptr, d->props->scalingGrid));
}

}  // namespace

// True for methods whose arguments go only through Twips, or that read none. Keep it in step with
// the switch in NativeMovieClipDrawing: a method that starts reading text, booleans or objects
// must leave this list.
bool DrawingMethodTakesNumbersOnly(int32_t index) {
    return index == kMoveTo || index == kLineTo || index == kCurveTo || index == kEndFill || index == kClear;
}

// Entry point of the class: finds the clip from this, serves the methods that need no drawn shape,
// then gets the shape and passes it to the method's function. A this that gives no clip makes the
// call do nothing.
void NativeMovieClipDrawing(NativeCall* call) {
    Timeline* clip = ClipOfThis(call);
    if (clip == nullptr) return;
    DisplayObject* d = clip->owner;
    CorePlayer* player = call->player;
    // Handled before ShapeOf, so that reading or setting the grid or creating a child does not
    // give the clip a drawn shape.
    switch (call->methodIndex) {
        case kCreateEmptyMovieClip:
            CreateEmptyMovieClip(call, clip);
            return;
        case kGetScale9Grid:
        case kSetScale9Grid:
            Scale9Grid(call, d, call->methodIndex == kSetScale9Grid);
            return;
        default:
            break;
    }
    if (call->methodIndex > kBeginBitmapFill || call->methodIndex < 0) return;
    // The shape is made before the arguments are checked: moveTo with one argument draws nothing
    // but still leaves the clip with a shape.
    DrawnShape* shape = ShapeOf(d);
    if (shape == nullptr) return;
    switch (call->methodIndex) {
        case kBeginFill:
            BeginFill(call, shape);
            return;
        case kBeginGradientFill:
        case kLineGradientStyle:
            BeginGradientFill(call, shape, call->methodIndex == kLineGradientStyle);
            return;
        case kMoveTo:
        case kLineTo:
            if (call->argc < 2) return;
            if (call->methodIndex == kMoveTo) {
                shape->MoveTo(Twips(player, call->args[0]), Twips(player, call->args[1]));
            } else {
                shape->LineTo(Twips(player, call->args[0]), Twips(player, call->args[1]));
            }
            return;
        case kCurveTo:
            // Control point first, then the end point. Too few arguments drop the whole call;
            // extra ones are ignored.
            if (call->argc < 4) return;
            shape->CurveTo(Twips(player, call->args[0]), Twips(player, call->args[1]), Twips(player, call->args[2]),
                           Twips(player, call->args[3]));
            return;
        case kLineStyle:
            LineStyle(call, shape);
            return;
        case kEndFill:
            shape->EndFill();
            return;
        case kClear:
            shape->Clear();
            return;
        case kBeginBitmapFill:
            BeginBitmapFill(call, d, shape);
            return;
        default:  // beginMeshFill: nothing beyond making the shape
            return;
    }
}

}  // namespace tvx
