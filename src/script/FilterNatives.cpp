// Native classes 1101-1103 and 1107-1112: the script faces of the bitmap filters. A filter object's
// native data is its native filter (an address of the program's heap, so it fits the 32-bit word); its
// finalizer destroys it. Every accessor converts as the constructor does for the argument of that name.
#include <cstring>

#include "bitmap/BitmapData.h"
#include "bitmap/FilterList.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/Timeline.h"
#include "script/NativeBinding.h"
#include "script/ObjectReaders.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Every parameter a filter class exposes, one name each.
enum Property : uint8_t {
    // The numbers are private to the tables and switches below, so a property can be added at any
    // place under kPropertyEnd, which ends each table.
    kDistance,
    kAngle,
    kColor,
    kAlpha,
    kQuality,
    kInner,
    kKnockout,
    kBlurX,
    kBlurY,
    kStrength,
    kHideObject,
    kHighlightColor,
    kHighlightAlpha,
    kShadowColor,
    kShadowAlpha,
    kType,
    kColors,
    kAlphas,
    kRatios,
    kMatrixX,
    kMatrixY,
    kMatrix,
    kDivisor,
    kBias,
    kPreserveAlpha,
    kClamp,
    kMapBitmap,
    kMapPoint,
    kComponentX,
    kComponentY,
    kScaleX,
    kScaleY,
    kMode,
    kPropertyEnd = 0xFF,
};

// One script class: its constructor's arguments and its accessors (getter 1 + 2k, setter 2 + 2k), in order.
struct FilterClass {
    // The kind is what NewFilter builds from and what DispatchFilter demands of an object before
    // its native data is used as a filter.
    uint8_t kind;
    // Both tables must end in kPropertyEnd: the constructor loop and the accessor lookup know a
    // table's length by it alone.
    const uint8_t* arguments;
    const uint8_t* accessors;
};

// The two orders differ. Counting from 0, quality is argument 7 of the constructor but accessor 4,
// which makes its getter method 9 and its setter method 10.
const uint8_t kDropShadowArgs[] = {kDistance, kAngle,    kColor,    kAlpha,    kBlurX,     kBlurY,
                                   kStrength, kQuality, kInner,   kKnockout, kHideObject, kPropertyEnd};
const uint8_t kDropShadowProps[] = {kDistance, kAngle, kColor,    kAlpha,   kQuality,    kInner,
                                    kKnockout, kBlurX, kBlurY, kStrength, kHideObject, kPropertyEnd};
// Arguments and accessors share one order here, so the one table serves as both.
const uint8_t kBlurArgs[] = {kBlurX, kBlurY, kQuality, kPropertyEnd};
const uint8_t kGlowArgs[] = {kColor, kAlpha, kBlurX, kBlurY, kStrength, kQuality, kInner, kKnockout, kPropertyEnd};
const uint8_t kGlowProps[] = {kColor, kAlpha, kQuality, kInner, kKnockout, kBlurX, kBlurY, kStrength, kPropertyEnd};
const uint8_t kBevelArgs[] = {kDistance, kAngle, kHighlightColor, kHighlightAlpha, kShadowColor, kShadowAlpha,
                              kBlurX,    kBlurY, kStrength,       kQuality,        kType,        kKnockout,
                              kPropertyEnd};
const uint8_t kBevelProps[] = {kDistance, kAngle,    kHighlightColor, kHighlightAlpha, kShadowColor, kShadowAlpha,
                               kQuality,  kStrength, kKnockout,       kBlurX,          kBlurY,       kType,
                               kPropertyEnd};
// Colors must stand before alphas and ratios: it sets the stop count that the other two are filled
// against.
const uint8_t kGradientArgs[] = {kDistance, kAngle,   kColors, kAlphas,   kRatios, kBlurX,
                                 kBlurY,    kStrength, kQuality, kType, kKnockout, kPropertyEnd};
const uint8_t kGradientProps[] = {kDistance, kAngle,   kColors,    kAlphas,   kRatios, kBlurX,
                                  kBlurY,    kQuality, kStrength, kKnockout, kType,   kPropertyEnd};
// ConstructFromArguments relies on kMatrix being argument 2 and kDivisor argument 3, counted from
// 0, and on both sizes coming before the matrix.
const uint8_t kConvolutionArgs[] = {kMatrixX, kMatrixY, kMatrix, kDivisor, kBias,
                                    kPreserveAlpha, kClamp, kColor, kAlpha, kPropertyEnd};
const uint8_t kColorMatrixArgs[] = {kMatrix, kPropertyEnd};
// Colour stands before alpha because setting the colour makes it opaque; in the other order the
// alpha would be lost. The convolution table has the same need.
const uint8_t kDisplacementArgs[] = {kMapBitmap, kMapPoint, kComponentX, kComponentY, kScaleX,
                                     kScaleY,    kMode,     kColor,      kAlpha,      kPropertyEnd};

// Scripts see angles in degrees while the filters store radians; 45 degrees is stored as about
// 0.785.
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr int32_t kMaxStops = GradientRecord::kMaxStops;

// Keeps NaN, as the design's clamps do: the comparisons fail and leave it.
double Clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
float ToFloat(double x) { return static_cast<float>(x); }
int32_t ClampInt(int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : (x > hi ? hi : x); }

// A number clamped to [0, 1], times 255, truncated toward zero; NaN gives 0.
uint32_t AlphaByte(double x) {
    // Truncation makes 0.5 into 127, since 0.5 times 255 is 127.5, so a getter then answers 127 /
    // 255, about 0.498.
    double a = Clamp(x, 0.0, 1.0) * 255.0;
    // NaN passes through Clamp and has to be caught before the conversion to an integer.
    return IsNaN(a) ? 0u : static_cast<uint32_t>(TruncateDoubleToInt(a));
}

double Number(CorePlayer* player, ScriptValue v) { return ScriptValue::ToNumber(v, 0, player); }

// Entry i of an array as a number, for i < count; entries beyond its length are 0. False (nothing
// written) when the value is no object.
bool ReadNumberArray(CorePlayer* player, ScriptValue value, float* out, int32_t count) {
    // The caller decides what a false means: the convolution constructor zeroes its matrix, while
    // the setters keep the entries they had.
    ScriptObject* a = value.IsObject() ? player->ValueToObject(value) : nullptr;
    if (!a) return false;
    int32_t length = a->GetLength();
    for (int32_t i = 0; i < count; ++i) {
        // A short array still fills the whole output: three entries read into a count of nine
        // leave six zeros.
        if (i >= length) {
            out[i] = 0.0f;
            continue;
        }
        ScriptValue e;
        a->GetElement(i, &e);
        out[i] = ToFloat(Number(player, e));
        e.Clear();
    }
    return true;
}

// The array behind a value, or null when it is no object.
ScriptObject* ArrayOf(CorePlayer* player, ScriptValue value) {
    return value.IsObject() ? player->ValueToObject(value) : nullptr;
}

ScriptValue ElementOf(ScriptObject* a, int32_t i) {
    // The element is handed over uncleared, so each caller has to Clear it after use.
    ScriptValue e;
    a->GetElement(i, &e);
    return e;
}

// A new array of numbers in the result.
template <typename Fn>
void MakeNumberArray(NativeCall* call, int32_t count, Fn valueAt) {
    CorePlayer* player = call->player;
    call->result.ReplaceWithNewArray(player);
    ScriptObject* a = call->result.GetObjectPointer();
    if (!a) return;
    // valueAt is called only for indices below the count, so a count of 0 gives an empty array
    // without touching the source; GetProperty uses this for a convolution with no matrix.
    for (int32_t i = 0; i < count; ++i) {
        ScriptValue v;
        v.SetNumber(valueAt(i), player);
        a->PushElement(v, 0);
        v.Clear();
    }
}

// The type property: exactly "inner" or "outer", anything else is full.
void SetType(CorePlayer* player, DropShadowFilter* f, ScriptValue v) {
    char* text = player->ValueToString(v);
    // A value with no text counts as the empty string and so ends up as full.
    const char* t = text ? text : "";
    if (std::strcmp(t, "inner") == 0) {
        f->inner = true, f->onTop = false;
    } else if (std::strcmp(t, "outer") == 0) {
        f->inner = false, f->onTop = false;
    } else {
        f->inner = false, f->onTop = true;
    }
    FreeMemory(text);
}

// Reads back the two flags that SetType writes. onTop outweighs inner: both set together still
// read as full.
const char* TypeName(const DropShadowFilter* f) {
    if (f->inner && !f->onTop) return "inner";
    if (!f->inner && !f->onTop) return "outer";
    return "full";
}

// The colour word a convolution or displacement colour argument becomes: opaque until an alpha follows.
uint32_t OpaqueColor(ScriptValue v) { return static_cast<uint32_t>(ScriptValue::ToInteger(v)) | 0xFF000000u; }
// Keeps the alpha already in the top byte: 0x80112233 given 0xFF0000 becomes 0x80FF0000.
uint32_t WithRgb(uint32_t word, ScriptValue v) {
    return (word & 0xFF000000u) | (static_cast<uint32_t>(ScriptValue::ToInteger(v)) & 0xFFFFFFu);
}
// Keeps the colour: 0xFF112233 given an alpha of 0.5 becomes 0x7F112233.
uint32_t WithAlpha(uint32_t word, double alpha) { return (word & 0xFFFFFFu) | AlphaByte(alpha) << 24; }

// Serves drop shadow, glow, bevel and the properties of both gradient filters other than their
// stops, all of which SetProperty passes as the one type. The highlight properties share the main
// colour word, and only the shadow ones have a word of their own.
void SetShadowProperty(CorePlayer* player, DropShadowFilter* f, uint8_t p, ScriptValue v) {
    switch (p) {
        case kDistance: f->distance = Number(player, v); break;
        // Whole turns are taken off before the conversion: 405 degrees are stored as 45, about
        // 0.785 radians, and read back as about 45.
        case kAngle: f->angle = ModuloOrNaN(Number(player, v), 360.0) * kRadiansPerDegree; break;
        case kColor:
        case kHighlightColor: f->color = WithRgb(f->color, v); break;
        case kAlpha:
        case kHighlightAlpha: f->color = WithAlpha(f->color, Number(player, v)); break;
        case kShadowColor: f->shadowColor = WithRgb(f->shadowColor, v); break;
        case kShadowAlpha: f->shadowColor = WithAlpha(f->shadowColor, Number(player, v)); break;
        case kQuality: f->quality = ClampInt(ScriptValue::ToInteger(v), 0, 15); break;
        case kInner: f->inner = player->ValueToBoolean(v) != 0; break;
        case kKnockout: f->knockout = player->ValueToBoolean(v) != 0; break;
        case kBlurX: f->blurX = Clamp(Number(player, v), 0.0, 255.0); break;
        case kBlurY: f->blurY = Clamp(Number(player, v), 0.0, 255.0); break;
        case kStrength: {
            // Strength is kept in 256ths: 1.5 is stored as 384, and the cap of 65280 is a strength
            // of 255. GetProperty divides by 256 again.
            double s = Clamp(Number(player, v) * 256.0, 0.0, 65280.0);
            f->strength = IsNaN(s) ? 0 : TruncateDoubleToInt(s);
            break;
        }
        // The stored flag is the opposite of the script's: hideObject true means that the source
        // is not composited.
        case kHideObject: f->compositeSource = player->ValueToBoolean(v) == 0; break;
        case kType: SetType(player, f, v); break;
        default: break;
    }
}

// The gradient's stops from script arrays; the ramp is rebuilt by the caller.
void SetGradientProperty(CorePlayer* player, GradientGlowFilter* f, uint8_t p, ScriptValue v) {
    GradientRecord& s = f->stops;
    ScriptObject* a = ArrayOf(player, v);
    // A value that is no object leaves the stops as they were.
    if (!a) return;
    int32_t length = a->GetLength();
    if (p == kColors) {
        // Of the three arrays only colors can raise the stop count. Stops gained this way keep
        // whatever alpha and ratio their slots hold until those arrays are set too.
        s.stopCount = static_cast<uint8_t>(length < 0 ? 0 : (length < kMaxStops ? length : kMaxStops));
        for (int32_t i = 0; i < s.stopCount; ++i) {
            ScriptValue e = ElementOf(a, i);
            uint32_t rgb = static_cast<uint32_t>(ScriptValue::ToInteger(e));
            e.Clear();
            // 0x336699 is split into 0x33, 0x66 and 0x99; the alpha at index 3 is left alone.
            s.colors[i][0] = static_cast<uint8_t>(rgb >> 16);
            s.colors[i][1] = static_cast<uint8_t>(rgb >> 8);
            s.colors[i][2] = static_cast<uint8_t>(rgb);
        }
    } else if (p == kAlphas) {
        for (int32_t i = 0; i < s.stopCount; ++i) {
            // Stops beyond the end of the alphas become opaque; extra alphas are ignored.
            if (i >= length) {
                s.colors[i][3] = 255;
                continue;
            }
            ScriptValue e = ElementOf(a, i);
            // Adding 0.5 rounds to the nearest where AlphaByte truncates, so 0.5 gives 128 here.
            // The clamp comes after the addition and brings the 255.5 for an alpha of 1 back to
            // 255.
            double x = Clamp(Number(player, e) * 255.0 + 0.5, 0.0, 255.0);
            e.Clear();
            s.colors[i][3] = IsNaN(x) ? 0 : static_cast<uint8_t>(TruncateDoubleToInt(x));
        }
    } else if (p == kRatios) {
        // A shorter ratios array drops the stops that would have no ratio: four colours with two
        // ratios leave two stops. A longer one adds none.
        if (length < s.stopCount) s.stopCount = static_cast<uint8_t>(length < 0 ? 0 : length);
        for (int32_t i = 0; i < s.stopCount; ++i) {
            ScriptValue e = ElementOf(a, i);
            s.ratios[i] = static_cast<uint8_t>(ClampInt(ScriptValue::ToInteger(e), 0, 255));
            e.Clear();
        }
    }
}

void SetConvolutionProperty(CorePlayer* player, ConvolutionFilter* f, uint8_t p, ScriptValue v) {
    switch (p) {
        case kMatrixX: f->SetMatrixSize(ClampInt(ScriptValue::ToInteger(v), 0, 15), f->matrixY); break;
        case kMatrixY: f->SetMatrixSize(f->matrixX, ClampInt(ScriptValue::ToInteger(v), 0, 15)); break;
        case kMatrix:
            // Asks for exactly matrixX times matrixY entries, so the sizes have to be set first; a
            // value that is no object changes nothing.
            if (f->matrix) ReadNumberArray(player, v, f->matrix, f->matrixX * f->matrixY);
            break;
        case kDivisor: f->divisor = ToFloat(Number(player, v)); break;
        case kBias: f->bias = ToFloat(Number(player, v)); break;
        case kPreserveAlpha: f->preserveAlpha = player->ValueToBoolean(v) != 0; break;
        case kClamp: f->clamp = player->ValueToBoolean(v) != 0; break;
        case kColor: f->color = OpaqueColor(v); break;
        case kAlpha: f->color = WithAlpha(f->color, Number(player, v)); break;
        default: break;
    }
}

void SetDisplacementProperty(CorePlayer* player, DisplacementMapFilter* f, uint8_t p, ScriptValue v) {
    switch (p) {
        case kMapBitmap: f->SetMapBitmap(GetBitmapSource(player, v)); break;
        // A point without an x is ignored whole, while one with x but no y changes only mapPointX.
        case kMapPoint: {
            ScriptObject* o = ArrayOf(player, v);
            ScriptProperty* x = o ? o->GetMemberByName("x") : nullptr;
            if (!x) break;
            f->mapPointX = TruncateDoubleToInt(Number(player, x->value));
            if (ScriptProperty* y = o->GetMemberByName("y")) f->mapPointY = TruncateDoubleToInt(Number(player, y->value));
            break;
        }
        case kComponentX: f->componentX = ScriptValue::ToInteger(v); break;
        case kComponentY: f->componentY = ScriptValue::ToInteger(v); break;
        case kScaleX: f->scaleX = ToFloat(Clamp(Number(player, v), -65535.0, 65535.0)); break;
        case kScaleY: f->scaleY = ToFloat(Clamp(Number(player, v), -65535.0, 65535.0)); break;
        case kMode: {
            char* text = player->ValueToString(v);
            f->mode = ParseDisplacementMode(text ? text : "");
            FreeMemory(text);
            break;
        }
        case kColor: f->color = OpaqueColor(v); break;
        case kAlpha: f->color = WithAlpha(f->color, Number(player, v)); break;
        default: break;
    }
    // Reached after each property, even one that changed nothing, so that a reach worked out from
    // the old values no longer counts as valid.
    f->mapReachValid = false;
}

void SetProperty(CorePlayer* player, BitmapFilter* filter, uint8_t p, ScriptValue v) {
    // The casts below rest on the filter's own type number, not on the script object's kind.
    switch (filter->GetTypeNumber()) {
        case kFilterBlur: {
            auto* f = static_cast<BlurFilter*>(filter);
            if (p == kBlurX) f->blurX = Clamp(Number(player, v), 0.0, 255.0);
            if (p == kBlurY) f->blurY = Clamp(Number(player, v), 0.0, 255.0);
            if (p == kQuality) f->quality = ClampInt(ScriptValue::ToInteger(v), 0, 15);
            break;
        }
        case kFilterGradientGlow:
        case kFilterGradientBevel: {
            auto* f = static_cast<GradientGlowFilter*>(filter);
            // A stop array changed by a setter needs the ramp rebuilt at once; the constructor
            // calls SetGradientProperty itself and rebuilds after the last argument.
            if (p == kColors || p == kAlphas || p == kRatios) {
                SetGradientProperty(player, f, p, v);
                f->RebuildRamp();
            } else {
                SetShadowProperty(player, f, p, v);
            }
            break;
        }
        case kFilterDropShadow:
        case kFilterGlow:
        case kFilterBevel: SetShadowProperty(player, static_cast<DropShadowFilter*>(filter), p, v); break;
        case kFilterConvolution: SetConvolutionProperty(player, static_cast<ConvolutionFilter*>(filter), p, v); break;
        case kFilterColorMatrix: {
            auto* f = static_cast<ColorMatrixFilter*>(filter);
            // The property number is not looked at, since kColorMatrixArgs has the matrix alone.
            // PrepareMatrix runs even when the value was no object and nothing was read.
            ReadNumberArray(player, v, f->matrix, 20);
            f->PrepareMatrix();
            break;
        }
        case kFilterDisplacementMap:
            SetDisplacementProperty(player, static_cast<DisplacementMapFilter*>(filter), p, v);
            break;
        default: break;
    }
}

void GetProperty(NativeCall* call, BitmapFilter* filter, uint8_t p) {
    CorePlayer* player = call->player;
    ScriptValue& r = call->result;
    const int32_t type = filter->GetTypeNumber();
    // The types with fields of their own are handled and returned first; whatever is left is read
    // as a DropShadowFilter, the same grouping that SetProperty uses.
    if (type == kFilterBlur) {
        auto* f = static_cast<BlurFilter*>(filter);
        if (p == kBlurX) r.ReplaceWithNumber(f->blurX, player);
        if (p == kBlurY) r.ReplaceWithNumber(f->blurY, player);
        if (p == kQuality) r.ReplaceWithInt(f->quality, player);
        return;
    }
    if (type == kFilterColorMatrix) {
        auto* f = static_cast<ColorMatrixFilter*>(filter);
        MakeNumberArray(call, 20, [&](int32_t i) { return double(f->matrix[i]); });
        return;
    }
    if (type == kFilterConvolution) {
        auto* f = static_cast<ConvolutionFilter*>(filter);
        switch (p) {
            case kMatrixX: r.ReplaceWithInt(f->matrixX, player); break;
            case kMatrixY: r.ReplaceWithInt(f->matrixY, player); break;
            case kMatrix:
                MakeNumberArray(call, f->matrix ? f->matrixX * f->matrixY : 0,
                                [&](int32_t i) { return double(f->matrix[i]); });
                break;
            case kDivisor: r.ReplaceWithNumber(f->divisor, player); break;
            case kBias: r.ReplaceWithNumber(f->bias, player); break;
            case kPreserveAlpha: r.ReplaceWithBool(f->preserveAlpha); break;
            case kClamp: r.ReplaceWithBool(f->clamp); break;
            case kColor: r.ReplaceWithInt(static_cast<int32_t>(f->color & 0xFFFFFF), player); break;
            // The script gets a fraction: an alpha byte of 128 reads as about 0.502.
            case kAlpha: r.ReplaceWithNumber((f->color >> 24) / 255.0, player); break;
            default: break;
        }
        return;
    }
    if (type == kFilterDisplacementMap) {
        auto* f = static_cast<DisplacementMapFilter*>(filter);
        switch (p) {
            // A new BitmapData object showing the same pixels.
            case kMapBitmap:
                if (f->mapBitmap) {
                    // The count is raised before the bitmap is handed over, so the filter keeps
                    // its own reference beside the new object's.
                    f->mapBitmap->AddRef();
                    MakeBitmapDataObject(call, f->mapBitmap);
                }
                break;
            case kMapPoint: MakePoint(call, f->mapPointX, f->mapPointY); break;
            case kComponentX: r.ReplaceWithInt(f->componentX, player); break;
            case kComponentY: r.ReplaceWithInt(f->componentY, player); break;
            case kScaleX: r.ReplaceWithNumber(f->scaleX, player); break;
            case kScaleY: r.ReplaceWithNumber(f->scaleY, player); break;
            case kMode: r.ReplaceWithString(player, DisplacementModeName(f->mode), player->CurrentVersion()); break;
            case kColor: r.ReplaceWithInt(static_cast<int32_t>(f->color & 0xFFFFFF), player); break;
            case kAlpha: r.ReplaceWithNumber((f->color >> 24) / 255.0, player); break;
            default: break;
        }
        return;
    }
    auto* f = static_cast<DropShadowFilter*>(filter);
    switch (p) {
        case kDistance: r.ReplaceWithNumber(f->distance, player); break;
        case kAngle: r.ReplaceWithNumber(f->angle * kDegreesPerRadian, player); break;
        case kColor:
        case kHighlightColor: r.ReplaceWithInt(static_cast<int32_t>(f->color & 0xFFFFFF), player); break;
        case kAlpha:
        case kHighlightAlpha: r.ReplaceWithNumber((f->color >> 24) / 255.0, player); break;
        case kShadowColor: r.ReplaceWithInt(static_cast<int32_t>(f->shadowColor & 0xFFFFFF), player); break;
        case kShadowAlpha: r.ReplaceWithNumber((f->shadowColor >> 24) / 255.0, player); break;
        case kQuality: r.ReplaceWithInt(f->quality, player); break;
        case kInner: r.ReplaceWithBool(f->inner); break;
        case kKnockout: r.ReplaceWithBool(f->knockout); break;
        case kBlurX: r.ReplaceWithNumber(f->blurX, player); break;
        case kBlurY: r.ReplaceWithNumber(f->blurY, player); break;
        case kStrength: r.ReplaceWithNumber(f->strength / 256.0, player); break;
        case kHideObject: r.ReplaceWithBool(!f->compositeSource); break;
        case kType: r.ReplaceWithString(player, TypeName(f), player->CurrentVersion()); break;
        case kColors: {
            // This cast holds because kColors, kAlphas and kRatios stand only in the gradient
            // tables, and DispatchFilter has matched the object's kind to the table.
            const GradientRecord& s = static_cast<GradientGlowFilter*>(f)->stops;
            MakeNumberArray(call, s.stopCount, [&](int32_t i) {
                // Packs the three bytes back into one number without the alpha: 0x33, 0x66 and
                // 0x99 give 0x336699.
                return double(uint32_t(s.colors[i][0]) << 16 | uint32_t(s.colors[i][1]) << 8 | s.colors[i][2]);
            });
            break;
        }
        case kAlphas: {
            const GradientRecord& s = static_cast<GradientGlowFilter*>(f)->stops;
            MakeNumberArray(call, s.stopCount, [&](int32_t i) { return s.colors[i][3] / 255.0; });
            break;
        }
        case kRatios: {
            const GradientRecord& s = static_cast<GradientGlowFilter*>(f)->stops;
            MakeNumberArray(call, s.stopCount, [&](int32_t i) { return double(s.ratios[i]); });
            break;
        }
        default: break;
    }
}

// A new native filter of the class with its defaults.
BitmapFilter* NewFilter(uint8_t kind) {
    switch (kind) {
        case kNativeKindDropShadowFilter: return new DropShadowFilter();
        case kNativeKindBlurFilter: return new BlurFilter();
        case kNativeKindGlowFilter: return new GlowFilter();
        case kNativeKindBevelFilter: return new BevelFilter();
        case kNativeKindGradientGlowFilter: return new GradientGlowFilter(false);
        case kNativeKindGradientBevelFilter: return new GradientGlowFilter(true);
        case kNativeKindConvolutionFilter: return new ConvolutionFilter();
        case kNativeKindColorMatrixFilter: return new ColorMatrixFilter();
        case kNativeKindDisplacementMapFilter: return new DisplacementMapFilter();
        default: return nullptr;
    }
}

// The reverse of NewFilter, going by type number. A new filter class needs a case in both, or
// AttachFilter marks its object with kind 0.
uint8_t KindOfFilter(const BitmapFilter* f) {
    switch (f->GetTypeNumber()) {
        case kFilterDropShadow: return kNativeKindDropShadowFilter;
        case kFilterBlur: return kNativeKindBlurFilter;
        case kFilterGlow: return kNativeKindGlowFilter;
        case kFilterBevel: return kNativeKindBevelFilter;
        case kFilterGradientGlow: return kNativeKindGradientGlowFilter;
        case kFilterGradientBevel: return kNativeKindGradientBevelFilter;
        case kFilterConvolution: return kNativeKindConvolutionFilter;
        case kFilterColorMatrix: return kNativeKindColorMatrixFilter;
        case kFilterDisplacementMap: return kNativeKindDisplacementMapFilter;
        default: return 0;
    }
}

// The constructor routine: defaults (the native constructor's), then the given arguments in order.
void ConstructFromArguments(CorePlayer* player, BitmapFilter* filter, const FilterClass& cls, const ScriptValue* args,
                            int32_t argc) {
    const int32_t type = filter->GetTypeNumber();
    int32_t i = 0;
    // Stops at the shorter of the two lists: missing arguments leave the defaults, and surplus
    // ones are ignored.
    for (; i < argc && cls.arguments[i] != kPropertyEnd; ++i) {
        const uint8_t p = cls.arguments[i];
        // The convolution's matrix is read once its size is known, below.
        if (type == kFilterConvolution && p == kMatrix) continue;
        if (type == kFilterGradientGlow || type == kFilterGradientBevel) {
            // Stops are rebuilt once, below.
            if (p == kColors || p == kAlphas || p == kRatios) {
                SetGradientProperty(player, static_cast<GradientGlowFilter*>(filter), p, args[i]);
                continue;
            }
        }
        SetProperty(player, filter, p, args[i]);
    }
    // With no arguments at all the native constructor's matrix and divisor stand.
    if (type == kFilterConvolution && argc > 0) {
        auto* f = static_cast<ConvolutionFilter*>(filter);
        // Without a matrix argument (or with one that is no array) every entry is 0; without a divisor
        // the divisor is the entries' sum.
        if (argc < 3 || !f->matrix || !ReadNumberArray(player, args[2], f->matrix, f->matrixCount)) {
            for (int32_t k = 0; k < f->matrixCount; ++k) f->matrix[k] = 0.0f;
        }
        // The matrix may be given without a divisor: nine entries of 1 then make it 9. This has to
        // follow the reading of the matrix.
        if (argc < 4) {
            float sum = 0;
            for (int32_t k = 0; k < f->matrixCount; ++k) sum += f->matrix[k];
            f->divisor = sum;
        }
    }
    // With an argument, SetProperty has prepared the matrix already; without one the defaults
    // still need it.
    if (type == kFilterColorMatrix && argc == 0) static_cast<ColorMatrixFilter*>(filter)->PrepareMatrix();
    // Runs even with no stop arguments, so the ramp matches the stops in each case.
    if (type == kFilterGradientGlow || type == kFilterGradientBevel) static_cast<GradientGlowFilter*>(filter)->RebuildRamp();
}

void DestroyFilter(ScriptObject*, uint32_t data) { delete reinterpret_cast<BitmapFilter*>(uintptr_t(data)); }

// Gives the object the filter (destroying one it held) and the class's kind.
void AttachFilter(ScriptObject* object, BitmapFilter* filter) {
    // Constructing an object a second time would otherwise lose its first filter. The kind is
    // tested first, because under another kind the word is not a filter's address.
    if (IsFilterKind(object->nativeKind)) {
        DestroyFilter(object, object->Extension()->nativeData.word);
        // Clears the word at once, so that the object does not go on pointing at the filter just
        // destroyed.
        object->SetNativeData(0);
    }
    object->nativeKind = KindOfFilter(filter);
    object->SetNativeData(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(filter)));
    // From here on the script object owns the filter; callers must not delete it.
    object->SetNativeFinalizer(DestroyFilter);
}

void DispatchFilter(NativeCall* call, const FilterClass& cls) {
    CorePlayer* player = call->player;
    ScriptObject* self = call->thisValue.IsObject() ? player->ValueToObject(call->thisValue) : nullptr;
    if (!self) return;
    if (call->methodIndex == 0) {
        if (!call->construct) return;
        BitmapFilter* f = NewFilter(cls.kind);
        if (!f) {
            call->thisValue = ScriptValue();
            return;
        }
        // The filter takes its arguments before it is attached, so one that the object already
        // holds stays in place meanwhile.
        ConstructFromArguments(player, f, cls, call->args, call->argc);
        AttachFilter(self, f);
        return;
    }
    // An accessor called on an object of another class ends here with the result untouched; the
    // table and the casts after it count on the kind.
    if (self->nativeKind != cls.kind || call->methodIndex < 1) return;
    auto* filter = reinterpret_cast<BitmapFilter*>(uintptr_t(self->Extension()->nativeData.word));
    if (!filter) return;
    // Getter and setter meet at one index: methods 9 and 10 both give 4.
    int32_t k = (call->methodIndex - 1) >> 1;
    // Walks the table from its start, because a method index past the end must meet kPropertyEnd
    // before the table is read beyond it.
    for (int32_t i = 0; i <= k; ++i)
        if (cls.accessors[i] == kPropertyEnd) return;
    const uint8_t p = cls.accessors[k];
    // Odd methods are getters. A setter called without an argument changes nothing.
    if ((call->methodIndex & 1) != 0) {
        GetProperty(call, filter, p);
    } else if (call->argc > 0) {
        SetProperty(player, filter, p, call->args[0]);
    }
}

}  // namespace

BitmapFilter* FilterOfValue(CorePlayer* player, ScriptValue value) {
    // The pointer is lent: the script object still owns the filter, so callers that keep it take a
    // Clone.
    ScriptObject* o = value.IsObject() ? player->ValueToObject(value) : nullptr;
    if (!o || !IsFilterKind(o->nativeKind)) return nullptr;
    return reinterpret_cast<BitmapFilter*>(uintptr_t(o->Extension()->nativeData.word));
}

void NativeDropShadowFilter(NativeCall* call) {
    DispatchFilter(call, {kNativeKindDropShadowFilter, kDropShadowArgs, kDropShadowProps});
}
void NativeBlurFilter(NativeCall* call) { DispatchFilter(call, {kNativeKindBlurFilter, kBlurArgs, kBlurArgs}); }
void NativeGlowFilter(NativeCall* call) { DispatchFilter(call, {kNativeKindGlowFilter, kGlowArgs, kGlowProps}); }
void NativeBevelFilter(NativeCall* call) { DispatchFilter(call, {kNativeKindBevelFilter, kBevelArgs, kBevelProps}); }
void NativeGradientFilter(NativeCall* call) {
    // GradientBevelFilter's constructor is index 1000; both classes share the accessors.
    if (call->methodIndex == 1000) {
        // A copy of the call carries index 0 to DispatchFilter and leaves the caller's index
        // alone. thisValue is copied back, since a failed construction clears it.
        NativeCall c = *call;
        c.methodIndex = 0;
        DispatchFilter(&c, {kNativeKindGradientBevelFilter, kGradientArgs, kGradientProps});
        call->thisValue = c.thisValue;
        return;
    }
    ScriptObject* self = call->thisValue.IsObject() ? call->player->ValueToObject(call->thisValue) : nullptr;
    // Whatever is not already a gradient bevel counts as a gradient glow, so method 0 constructs a
    // glow on a new object; for accessors DispatchFilter then refuses objects of unrelated kinds.
    const uint8_t kind = self && self->nativeKind == kNativeKindGradientBevelFilter ? kNativeKindGradientBevelFilter
                                                                                    : kNativeKindGradientGlowFilter;
    DispatchFilter(call, {kind, kGradientArgs, kGradientProps});
}
void NativeConvolutionFilter(NativeCall* call) {
    DispatchFilter(call, {kNativeKindConvolutionFilter, kConvolutionArgs, kConvolutionArgs});
}
void NativeColorMatrixFilter(NativeCall* call) {
    DispatchFilter(call, {kNativeKindColorMatrixFilter, kColorMatrixArgs, kColorMatrixArgs});
}
void NativeDisplacementMapFilter(NativeCall* call) {
    DispatchFilter(call, {kNativeKindDisplacementMapFilter, kDisplacementArgs, kDisplacementArgs});
}

void NativeBitmapFilter(NativeCall* call) {
    // Method 1 clones a filter of whichever class; other indices do nothing.
    if (call->methodIndex != 1) return;
    CorePlayer* player = call->player;
    BitmapFilter* filter = FilterOfValue(player, call->thisValue);
    if (!filter) return;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    BitmapFilter* copy = filter->Clone();
    if (!copy) return;
    call->result.ReplaceWithNewObject(player);
    ScriptObject* o = call->result.GetObjectPointer();
    if (!o) {
        // No script object took the copy over, so it is destroyed here.
        delete copy;
        return;
    }
    // Same class and prototype as the original.
    if (ScriptObject* proto = self->GetProto()) o->SetProto(ScriptValue::Pointer(proto, ScriptValue::kTagObject), kDontEnum | kDontDelete);
    AttachFilter(o, copy);
    o->nativeKind = self->nativeKind;
}

void FilterList::MakeScriptArray(CorePlayer* player, Timeline* target, ScriptValue* out) const {
    out->ReplaceWithNewArray(player);
    ScriptObject* array = out->GetObjectPointer();
    if (!array) return;
    for (const BitmapFilter* f = head; f; f = f->next) {
        NativeCall construct{player, target, 0, nullptr, 0, ScriptValue(), ScriptValue(), 0};
        // The class is constructed without arguments to get an object of that class with a default
        // filter, which the copy then replaces.
        ConstructClassByPath(&construct, f->GetClassName(), nullptr, 0);
        ScriptValue& made = construct.result;
        ScriptObject* o = made.IsObject() ? made.GetObjectPointer() : nullptr;
        // Anything else the construction gave is pushed unchanged, so the array gets one push for
        // each native filter.
        if (o && IsFilterKind(o->nativeKind)) {
            if (BitmapFilter* copy = f->Clone()) {
                const uint8_t kind = o->nativeKind;
                AttachFilter(o, copy);
                o->nativeKind = kind;  // the object keeps the kind its constructor gave it
            }
        }
        array->PushElement(made, 0);
        made.Clear();
    }
}

void FilterList::AssignFromScriptValue(CorePlayer* player, ScriptValue value) {
    // The old filters go first, so a value that is no object empties the list.
    Clear();
    ScriptObject* a = ArrayOf(player, value);
    if (!a) return;
    int32_t length = a->GetLength();
    for (int32_t i = 0; i < length; ++i) {
        ScriptValue e = ElementOf(a, i);
        BitmapFilter* f = FilterOfValue(player, e);
        e.Clear();
        // Elements that are no filters are passed over without leaving a gap.
        if (!f) continue;
        // The list gets copies of its own, so a later setter on the script's filter does not alter
        // it.
        if (BitmapFilter* copy = f->Clone()) Append(copy);
    }
}

}  // namespace tvx
