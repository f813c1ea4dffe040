// Native class 110: TextFormat. A TextFormat object's native data is its record (an address of the
// program's heap, so it fits the 32-bit word); the finalizer destroys it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/CString.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/NativeBinding.h"
#include "script/TextFieldNatives.h"
#include "script/ScriptObject.h"
#include "text/TextFieldEngine.h"
#include "text/TextFormatRecord.h"

namespace tvx {

namespace {

// Gives scripts TextFormat objects, each backed by a TextFormatRecord whose mask tells which
// properties are set. InitObject installs the accessors and AttachTextFormatRecord hands the
// object its record; the TextField natives use both to return formats, and TextFormatRecordOf to
// read the ones passed to them. NativeTextFormat finds the record of this and sends the call to
// the constructor, a getter, a setter or getTextExtent. The last measures by laying the text out
// in a short-lived field, on the calling clip where it can and otherwise outside any display list.
constexpr int32_t kGetTextExtent = 43;

// The accessors, in index order (getter 2k+1, setter 2k+2); the last two only from version 8.
const char* const kFormatProperties[] = {"font",        "size",   "color",   "url",     "target",
                                         "bold",        "italic", "underline", "align", "leftMargin",
                                         "rightMargin", "indent", "leading", "blockIndent", "tabStops",
                                         "bullet",      "display", "kerning", "letterSpacing"};
// Everything up to and including display; kerning and letterSpacing follow it.
constexpr int32_t kPropertiesBefore8 = 17;

// Positions, not mask bits: the same names inside TextFormatRecord are the bits. This order,
// kFormatProperties and kBitOf must stay in step, as index 5 leads to position 2 in all three,
// which is color.
enum FormatProperty : int32_t {
    kFont, kSize, kColor, kUrl, kTarget, kBold, kItalic, kUnderline, kAlign, kLeftMargin, kRightMargin,
    kIndent, kLeading, kBlockIndent, kTabStops, kBullet, kDisplay, kKerning, kLetterSpacing,
};

// display has no bit, hence the 0. The getter answers it before testing the mask, and its setter
// returns before the mask is touched.
constexpr uint32_t kBitOf[] = {
    TextFormatRecord::kFont,       TextFormatRecord::kSize,        TextFormatRecord::kColor,
    TextFormatRecord::kUrl,        TextFormatRecord::kTarget,      TextFormatRecord::kBold,
    TextFormatRecord::kItalic,     TextFormatRecord::kUnderline,   TextFormatRecord::kAlign,
    TextFormatRecord::kLeftMargin, TextFormatRecord::kRightMargin, TextFormatRecord::kIndent,
    TextFormatRecord::kLeading,    TextFormatRecord::kBlockIndent, TextFormatRecord::kTabStops,
    TextFormatRecord::kBullet,     0,                              TextFormatRecord::kKerning,
    TextFormatRecord::kLetterSpacing,
};

// Serves as the finalizer and also when a record is replaced, so it works from the data word alone
// and leaves the object untouched.
void DestroyRecord(ScriptObject*, uint32_t data) {
    TextFormatRecord::Destroy(reinterpret_cast<TextFormatRecord*>(uintptr_t(data)));
}

// Wraps and cuts off the fraction: 4294967297 gives 1 and 12.7 gives 12.
int32_t IntegerOf(CorePlayer* player, ScriptValue value) {
    if (value.IsInteger()) return value.GetIntValue();
    return static_cast<int32_t>(NumberToUint32(player->ValueToNumber(value, 0)));
}

// Version 8 rounds numbers (halves to even); NaN and what passes 32 bits saturate instead of wrapping.
int32_t RoundedOf(CorePlayer* player, ScriptValue value) {
    const double x = player->ValueToNumber(value, 0);
    // NaN has to be caught before the clamp, whose comparisons it would pass through unchanged.
    // Otherwise 2.5 rounds to 2, 3.5 to 4, and 1e12 stops at 2147483647.
    if (IsNaN(x)) return 0;
    return RoundDoubleToInt(std::clamp(x, -2147483648.0, 2147483647.0));
}

// Before version 8 negative values become 0 whatever negativeAllowed says; the flag counts only in
// version 8. There -3.6 gives -4 when it is set and 0 when it is not.
int32_t PixelValue(CorePlayer* player, ScriptValue value, bool version8, bool negativeAllowed) {
    if (version8) {
        double x = player->ValueToNumber(value, 0);
        // NaN is not less than 0, so it gets past this line and is caught by the next.
        if (!negativeAllowed && x < 0) x = 0;
        if (IsNaN(x)) return 0;
        return RoundDoubleToInt(std::clamp(x, -2147483648.0, 2147483647.0));
    }
    const int32_t v = IntegerOf(player, value);
    return v < 0 ? 0 : v;
}

void SetStringResult(NativeCall* call, const char* text) {
    call->result.ReplaceWithString(call->player, text ? text : "", call->player->CurrentVersion());
}

void GetProperty(NativeCall* call, TextFormatRecord* r, int32_t property) {
    CorePlayer* player = call->player;
    // Has to precede the mask test: with its bit of 0 the property would otherwise always read as
    // null.
    if (property == kDisplay) {
        SetStringResult(call, r->display == 1 ? "inline" : r->display == 2 ? "none" : "block");
        return;
    }
    // A cleared bit makes the property null even if the record still holds an old value for it.
    if (!(r->mask & kBitOf[property])) {
        call->result.ReplaceWithNull();
        return;
    }
    switch (property) {
        case kFont: SetStringResult(call, r->font); break;
        case kUrl: SetStringResult(call, r->url); break;
        case kTarget: SetStringResult(call, r->target); break;
        case kSize: call->result.ReplaceWithInt(r->size, player); break;
        case kLeftMargin: call->result.ReplaceWithInt(r->leftMargin, player); break;
        case kRightMargin: call->result.ReplaceWithInt(r->rightMargin, player); break;
        case kIndent: call->result.ReplaceWithInt(r->indent, player); break;
        case kLeading: call->result.ReplaceWithInt(r->leading, player); break;
        case kBlockIndent: call->result.ReplaceWithInt(r->blockIndent, player); break;
        // Given as a double because the stored colour is unsigned: 0xFFFFFFFF reads as 4294967295,
        // where a 32-bit integer would show -1.
        case kColor: call->result.ReplaceWithNumber(static_cast<double>(r->color), player); break;
        case kBold: call->result.ReplaceWithBool(r->bold); break;
        case kItalic: call->result.ReplaceWithBool(r->italic); break;
        case kUnderline: call->result.ReplaceWithBool(r->underline); break;
        case kBullet: call->result.ReplaceWithBool(r->bullet); break;
        case kKerning: call->result.ReplaceWithBool(r->kerning); break;
        case kLetterSpacing: call->result.ReplaceWithNumber(r->letterSpacing, player); break;
        case kAlign: {
            static const char* const kNames[] = {"left", "right", "center", "justify"};
            // The numbering is not that of a field's autoSize modes: here 1 is right and 2 is
            // center.
            SetStringResult(call, kNames[std::clamp(r->align, 0, 3)]);
            break;
        }
        case kTabStops: {
            call->result.ReplaceWithNewArray(player);
            ScriptObject* array = call->result.IsObject() ? call->result.GetObjectPointer() : nullptr;
            // If no array could be made the loop does not start, and the result stays what
            // ReplaceWithNewArray left.
            for (int32_t i = 0; array && i < r->tabStopCount; ++i) {
                ScriptValue v;
                v.SetInt(r->tabStops[i], player);
                array->PushElement(v, 0);
                v.Clear();
            }
            break;
        }
        default: break;
    }
}

// Cases that end in break store a plain value and have their mask bit set at the bottom. Those
// that return leave that line out.
void SetProperty(NativeCall* call, TextFormatRecord* r, int32_t property) {
    if (call->argc < 1) return;
    CorePlayer* player = call->player;
    const ScriptValue value = call->args[0];
    const bool version8 = player->CurrentVersion() >= 8;
    // Null and undefined unset a property by clearing its bit. align and display are let through:
    // null has a spelling of its own for align, and display has no bit to clear.
    if (value.IsNullOrUndefined() && property != kAlign && property != kDisplay) {
        r->mask &= ~kBitOf[property];
        return;
    }
    auto text = [&]() { return player->ValueToString(value); };
    const uint32_t bit = kBitOf[property];
    switch (property) {
        case kFont: case kUrl: case kTarget: {
            char* s = text();
            if (!s) return;
            if (property == kFont) r->SetFont(s);
            else if (property == kUrl) r->SetUrl(s);
            else r->SetTarget(s);
            FreeMemory(s);
            return;
        }
        case kSize: r->size = version8 ? RoundedOf(player, value) : IntegerOf(player, value); break;
        // Taken by wrap-around in every version, so -1 is stored as 0xFFFFFFFF.
        case kColor: r->color = static_cast<uint32_t>(IntegerOf(player, value)); break;
        case kBold: r->bold = player->ValueToBoolean(value) ? 1 : 0; break;
        case kItalic: r->italic = player->ValueToBoolean(value) ? 1 : 0; break;
        case kUnderline: r->underline = player->ValueToBoolean(value) ? 1 : 0; break;
        case kBullet: r->bullet = player->ValueToBoolean(value) ? 1 : 0; break;
        case kKerning: r->kerning = player->ValueToBoolean(value) ? 1 : 0; break;
        case kAlign: {
            // Null is passed on as the word "null". It is duplicated so that both branches give a
            // buffer the FreeMemory below may release.
            char* s = value.IsNull() ? DuplicateString("null") : text();
            r->SetAlignByName(s);
            FreeMemory(s);
            return;
        }
        // Margins stop at 0 in all versions, while indent, leading and blockIndent below may be
        // negative from version 8 on.
        case kLeftMargin: r->leftMargin = PixelValue(player, value, version8, false); break;
        case kRightMargin: r->rightMargin = PixelValue(player, value, version8, false); break;
        case kIndent: r->indent = PixelValue(player, value, version8, version8); break;
        case kLeading: r->leading = PixelValue(player, value, version8, version8); break;
        case kBlockIndent: r->blockIndent = PixelValue(player, value, version8, version8); break;
        case kTabStops: {
            ScriptObject* array = value.IsObject() ? player->ValueToObject(value) : nullptr;
            if (!array) return;
            const int32_t length = array->GetLength();
            if (length <= 0) {
                FreeMemory(r->tabStops);
                // Pointer and count are reset together, so nothing later reads or frees the
                // released list.
                r->tabStops = nullptr;
                r->tabStopCount = 0;
                return;
            }
            // A list longer than any field uses is cut rather than allocated whole.
            const int32_t count = std::min(length, 1 << 16);
            auto* stops = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t) * static_cast<size_t>(count)));
            // The new list is built in a buffer of its own, so a failed allocation leaves the
            // present tab stops untouched.
            if (!stops) return;
            for (int32_t i = 0; i < count; ++i) {
                ScriptValue element;
                array->GetElement(i, &element);
                stops[i] = version8 ? RoundedOf(player, element) : IntegerOf(player, element);
                element.Clear();
            }
            r->SetTabStops(stops, count);
            // The buffer goes away here, so SetTabStops must not hold on to it.
            FreeMemory(stops);
            return;
        }
        case kDisplay: {
            char* s = text();
            // Case matters here. Any other word gives 0, which reads back as "block".
            r->display = s && std::strcmp(s, "inline") == 0 ? 1 : s && std::strcmp(s, "none") == 0 ? 2 : 0;
            FreeMemory(s);
            return;
        }
        case kLetterSpacing: r->letterSpacing = player->ValueToNumber(value, 0); break;
        default: return;
    }
    // Set only after the value has been stored, so a case that gave up early does not mark the
    // property as present.
    r->mask |= bit;
}

// Arguments count by position, and one that is missing, null or undefined leaves its property
// unset. If no record can be made the object keeps its accessors, but NativeTextFormat then finds
// nothing to work on.
void Construct(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    TextFormat::InitObject(self, player);
    TextFormatRecord* r = TextFormatRecord::Create(player);
    if (!r) return;
    auto present = [call](int32_t i) { return i < call->argc && !call->args[i].IsNullOrUndefined(); };
    auto text = [&](int32_t i) { return player->ValueToString(call->args[i]); };
    if (present(0)) {
        char* s = text(0);
        r->SetFont(s);
        FreeMemory(s);
    }
    // Pairs of argument position and property. The values go through IntegerOf in every version,
    // without the rounding of the version 8 setters: a size of 12.7 becomes 12 here and 13 there.
    const int32_t integerArgs[][2] = {{1, kSize}, {2, kColor}, {9, kLeftMargin}, {10, kRightMargin},
                                      {11, kIndent}, {12, kLeading}};
    for (const auto& a : integerArgs) {
        if (!present(a[0])) continue;
        const int32_t v = IntegerOf(player, call->args[a[0]]);
        switch (a[1]) {
            case kSize: r->size = v; break;
            case kColor: r->color = static_cast<uint32_t>(v); break;
            case kLeftMargin: r->leftMargin = v; break;
            case kRightMargin: r->rightMargin = v; break;
            case kIndent: r->indent = v; break;
            default: r->leading = v; break;
        }
        r->mask |= kBitOf[a[1]];
    }
    // The same pairs for the flags; kerning stands apart from the others at position 14.
    const int32_t booleanArgs[][2] = {{3, kBold}, {4, kItalic}, {5, kUnderline}, {14, kKerning}};
    for (const auto& a : booleanArgs) {
        if (!present(a[0])) continue;
        const int32_t v = player->ValueToBoolean(call->args[a[0]]) ? 1 : 0;
        if (a[1] == kBold) r->bold = v;
        else if (a[1] == kItalic) r->italic = v;
        else if (a[1] == kUnderline) r->underline = v;
        else r->kerning = v;
        r->mask |= kBitOf[a[1]];
    }
    if (present(6)) {
        char* s = text(6);
        r->SetUrl(s);
        FreeMemory(s);
    }
    if (present(7)) {
        char* s = text(7);
        r->SetTarget(s);
        FreeMemory(s);
    }
    if (present(8)) {
        char* s = text(8);
        r->SetAlignByName(s);
        FreeMemory(s);
    }
    if (present(13)) {
        // Kept as a double, so fractions of a pixel survive.
        r->letterSpacing = player->ValueToNumber(call->args[13], 0);
        r->mask |= TextFormatRecord::kLetterSpacing;
    }
    // Until this line the record belongs to this function alone, so a return added above would
    // have to destroy it. From here on the object's finalizer does.
    AttachTextFormatRecord(self, r);
}

// The depth and name of the field getTextExtent measures in, on the calling clip.
constexpr int32_t kMeasureDepth = 1064960;

// The font is the movie's own when the root movie exports a symbol of its name, or has a font of that
// name and style that carries an export name.
bool UsesExportedFont(CorePlayer* player, const TextFormatRecord* r) {
    // Decides whether the measuring field uses embedded outlines. A format with no font set, or an
    // empty name, never does.
    MovieStream* root = player->rootLevel;
    if (!root || !(r->mask & TextFormatRecord::kFont) || !r->font || !*r->font) return false;
    if (root->FindExport(r->font)) return true;
    // The style bits narrow the second search, so a bold format is not matched by the regular cut
    // of the same family.
    const uint32_t style = (r->bold ? uint32_t(kStyleBold) : 0u) | (r->italic ? uint32_t(kStyleItalic) : 0u);
    const CharacterRecord* font = root->FindFont(r->font, style);
    return font && font->exportName && *font->exportName;
}

// A value of the field's device units as pixels: from version 8 the float length of (value, 0) mapped
// back through the field's matrix (embedded fonts: unmapped), before it the integer one, truncated.
double DeviceUnitsToPixels(const TextFieldEngine* f, int32_t value, bool float8) {
    const bool outlines = (f->flags & kFieldEmbedFonts) != 0;
    const TransformMatrix& m = f->inverseMatrix;
    if (float8) {
        // Outline figures are twips, and 0.05 is 1/20: 250 gives 12.5 pixels, fraction kept.
        if (outlines) return std::fabs(double(value)) * 0.05;
        // The matrix holds either floats or 16.16 fixed-point numbers, where 65536 stands for 1.
        const double a = m.IsFloat() ? double(m.a.real) : m.a.fixed / 65536.0;
        const double b = m.IsFloat() ? double(m.b.real) : m.b.fixed / 65536.0;
        // The root of a² + b² is the length that a unit along x has after mapping. With a = 20 and
        // b = 0, a value of 100 gives 100 * 20 * 0.05 = 100 pixels.
        return std::fabs(double(value)) * std::sqrt(a * a + b * b) * 0.05;
    }
    Point mapped{value, 0};
    // With outlines mapped keeps its starting value, so the length is the value itself.
    if (!outlines) m.TransformVector(Point{value, 0}, &mapped);
    // The integer division comes before the cast, so 1019 twips give 50.0 and not 50.95.
    return double(VectorLength(mapped) / 20);
}

// Measures in a field placed on the clip for the purpose (version 7 on): "tempMetrics" at the depth,
// framed widthArg pixels wide (wrapping when that is not 0), and taken away again. False when no field
// could be placed there.
bool MeasureInTempField(CorePlayer* player, Timeline* clip, TextFormatRecord* r, const char* text, int32_t widthArg,
                        double* out) {
    if (!clip || !clip->owner || !clip->displayRoot) return false;
    ScriptValue name;
    player->InternName(&name, "tempMetrics");
    // The depth lies one above the last one createTextField accepts, so the measuring field does
    // not push out a field of the script's.
    DisplayObject* made = PlaceScriptTextField(player, clip, name, kMeasureDepth);
    TextFieldEngine* f = made ? made->props->textField : nullptr;
    if (f) {
        if (UsesExportedFont(player, r)) f->flags |= kFieldEmbedFonts;
        if (widthArg != 0) f->flags |= kFieldWordWrap;
        // Without a width the frame is a mere 20 twips, one pixel, and word wrap stays off, so the
        // lines are not broken to fit it. The height is 2000 twips, 100 pixels.
        f->SetFrame(Rect{0, widthArg != 0 ? FormatPixelsToTwips(widthArg) : 20, 0, 2000});
        // Needed before measuring, because DeviceUnitsToPixels reads the inverse matrix of the
        // field.
        f->UpdateTransform();
        // The format goes in before the text, so that new characters take it up, and is then laid
        // over the whole range as well.
        r->ApplyToNewTextFormat(f);
        f->SetText(text, false);
        r->ApplyToRange(f, 0, static_cast<int32_t>(std::strlen(text)));
        int32_t ascent = 0, descent = 0, average = 0;
        f->renderer.Begin();
        // The metrics are those of the format selected here, so SetFormat has to come before
        // GetFontMetrics, both between Begin and End.
        f->renderer.SetFormat(&f->currentFormat, f->Version());
        f->renderer.GetFontMetrics(&ascent, &descent, &average);
        f->renderer.End();
        const bool float8 = player->CurrentVersion() >= 8;
        const int32_t values[4] = {f->GetTextWidth(), f->GetTextHeight(), ascent, descent};
        // Width, height, ascent, descent: GetTextExtent unpacks them in this order.
        for (int32_t i = 0; i < 4; ++i) out[i] = DeviceUnitsToPixels(f, values[i], float8);
    }
    // Runs even when no field came about, so the depth is left empty either way. From here on f
    // may only be compared with null, as the return does.
    clip->displayRoot->RemoveCharacter(clip->owner, kMeasureDepth);
    return f != nullptr;
}

// getTextExtent(text [, width]): the text measured in a field of the format, wrapped at width pixels.
void GetTextExtent(NativeCall* call, TextFormatRecord* r) {
    CorePlayer* player = call->player;
    // Without a text the call leaves no result object at all, whereas an empty text gives one full
    // of zeros.
    if (call->argc < 1 || call->args[0].IsNullOrUndefined()) return;
    const int32_t version = player->CurrentVersion();
    // A missing width counts as 0, which means no wrapping.
    const int32_t widthArg = call->argc >= 2 ? IntegerOf(player, call->args[1]) : 0;
    double width = 0, height = 0, ascent = 0, descent = 0;
    char* text = player->ValueToString(call->args[0]);
    double measured[4];
    Timeline* clip = static_cast<Timeline*>(call->target);
    // measured is filled only when the call succeeds. Otherwise the next branch measures, so a
    // clip that cannot take a field still yields figures.
    if (text && *text && version >= 7 && MeasureInTempField(player, clip, r, text, widthArg, measured)) {
        width = measured[0];
        height = measured[1];
        ascent = measured[2];
        descent = measured[3];
    } else if (text && *text) {
        // Version 6 (or no clip to measure on): a field of no display list, measured as it lays out.
        FieldCharFormat format;
        r->ApplyToCharFormat(&format, version);
        MovieStream* movie = clip && clip->rootMovie ? clip->rootMovie : player->rootLevel;
        // The engine is built by hand in heap memory, so it needs both the explicit destructor
        // call and FreeMemory below, in that order.
        void* memory = AllocateMemory(sizeof(TextFieldEngine));
        if (memory) {
            auto* field = new (memory) TextFieldEngine(movie, format);
            r->ApplyToNewTextFormat(field);
            if (widthArg > 0) {
                field->flags |= kFieldWordWrap;
                // The frame is 40 twips, 2 pixels, larger on each side, which leaves the full
                // width for the text: 100 pixels run from -40 to 2040.
                field->SetFrame(Rect{-40, FormatPixelsToTwips(widthArg) + 40, -40, 2000 + 40});
            }
            field->SetText(text, false);
            const bool outlines = (field->flags & kFieldEmbedFonts) != 0;
            // Outline fields measure in twips, device fonts in pixels of the field's unit matrix.
            const double scale = outlines ? 0.05 : 1.0;
            width = field->GetTextWidth() * scale;
            height = field->GetTextHeight() * scale;
            // Version 6 results have no ascent or descent members, so the font is asked only from
            // version 7 on.
            if (version >= 7) {
                int32_t a = 0, d = 0, average = 0;
                field->renderer.Begin();
                field->renderer.SetFormat(&field->currentFormat, field->Version());
                field->renderer.GetFontMetrics(&a, &d, &average);
                field->renderer.End();
                ascent = a * scale;
                descent = d * scale;
            }
            field->~TextFieldEngine();
            FreeMemory(memory);
        }
        // Scripts before version 8 get whole pixels: 12.95 becomes 12.
        if (version < 8) {
            width = std::trunc(width);
            height = std::trunc(height);
            ascent = std::trunc(ascent);
            descent = std::trunc(descent);
        }
    }
    // Reached on all paths, including the one where the conversion gave no text.
    FreeMemory(text);
    call->result.ReplaceWithNewObject(player);
    ScriptObject* o = call->result.IsObject() ? call->result.GetObjectPointer() : nullptr;
    if (!o) return;
    o->SetNumberMember("width", width);
    o->SetNumberMember("height", height);
    if (version >= 7) {
        // The extra 4 pixels are the 2-pixel margin on both sides: a text 57 wide needs a field of
        // 61. A width passed by the script is returned as it was, and a text of no width gives 0.
        o->SetNumberMember("textFieldWidth", width == 0 ? 0 : widthArg != 0 ? widthArg : width + 4);
        o->SetNumberMember("textFieldHeight", height == 0 ? 0 : height + 4);
        o->SetNumberMember("ascent", ascent);
        o->SetNumberMember("descent", descent);
    }
}

}  // namespace

// The accessors are put on the object itself, and their number depends on the version running at
// that moment. No record is made here, so the caller has to attach one.
void TextFormat::InitObject(ScriptObject* object, CorePlayer* player) {
    object->nativeKind = kScriptKindTextFormat;
    const int32_t count = player->CurrentVersion() >= 8 ? 19 : kPropertiesBefore8;
    for (int32_t k = 0; k < count; ++k) {
        ScriptValue name;
        player->InternName(&name, kFormatProperties[k]);
        // Keeps to the pairing NativeTextFormat undoes: the last property, k = 18, gets 37 and 38.
        AddNativeAccessor(object, name, NativeTextFormat, 2 * k + 1, 2 * k + 2, 0);
    }
    player->DefineNativeFunction(object, "getTextExtent", NativeTextFormat, kGetTextExtent);
}

// Takes ownership of the record. It must not be the one the object already holds, since that is
// destroyed before the new one is stored.
void AttachTextFormatRecord(ScriptObject* object, TextFormatRecord* record) {
    // The data word is taken for a record only under this kind. A word of 0 means that none has
    // been attached yet.
    if (object->nativeKind == kScriptKindTextFormat && object->Extension()->nativeData.word) {
        DestroyRecord(object, object->Extension()->nativeData.word);
    }
    object->nativeKind = kScriptKindTextFormat;
    object->SetNativeData(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)));
    object->SetNativeFinalizer(DestroyRecord);
}

// The record stays with its object, so callers must neither destroy nor keep it. The result is
// also null for a TextFormat that never got a record.
TextFormatRecord* TextFormatRecordOf(CorePlayer* player, ScriptValue value) {
    ScriptObject* o = value.IsObject() ? player->ValueToObject(value) : nullptr;
    if (!o || o->nativeKind != kScriptKindTextFormat) return nullptr;
    return reinterpret_cast<TextFormatRecord*>(uintptr_t(o->Extension()->nativeData.word));
}

void NativeTextFormat(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = call->thisValue.IsObject() ? player->ValueToObject(call->thisValue) : nullptr;
    if (!self) return;
    int32_t index = call->methodIndex;
    // Construction comes before the record is looked up, because it is what makes the record.
    if (index == 0) {
        if (call->construct) Construct(call, self);
        return;
    }
    TextFormatRecord* r = TextFormatRecordOf(player, call->thisValue);
    if (!r) return;
    if (index == kGetTextExtent) {
        GetTextExtent(call, r);
        return;
    }
    // 38 leads to position 18, the last entry of kBitOf; a higher index would read past the end of
    // the table.
    if (index < 1 || index > 38) return;
    const int32_t property = (index - 1) / 2;
    if (index & 1) {
        GetProperty(call, r, property);
    } else {
        SetProperty(call, r, property);
    }
}

}  // namespace tvx
