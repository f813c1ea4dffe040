// Native class 104: TextField, the script face of edit-text instances (their properties, the methods of
// TextField.prototype, TextField.getFontList and MovieClip.prototype.createTextField), and class 110,
// TextFormat, with its measuring method getTextExtent.
#include <algorithm>
#include <cstring>

#include "core/CString.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/MovieClipNatives.h"
#include "script/NativeBinding.h"
#include "script/TextFieldNatives.h"
#include "script/ScriptObject.h"
#include "sys/DeviceFonts.h"
#include "text/StyleSheet.h"
#include "text/TextFieldEngine.h"
#include "text/TextFormatRecord.h"
#include "text/TextRenderSettings.h"

namespace tvx {

namespace {

// Script calls on text fields enter at NativeTextField, which sorts them by methodIndex.
// Construction, createTextField and getFontList are served at once; the other calls first have
// their receiver resolved to a live edit-text instance and its TextFieldEngine. Property indices
// run in getter and setter pairs to GetProperty and SetProperty, and the method indices go to the
// selection, format, depth and filter code. The natives keep no state of their own: values live in
// the engine or the display object, which is invalidated after most changes so that it is drawn
// again. PlaceScriptTextField makes the instance for createTextField and also for TextFormat's
// measuring.
constexpr int32_t kScriptFieldDepthBase = 16384;
// Less the base this is 1048575, the highest depth a script can name. The depth just above,
// 1064960, is the one getTextExtent measures at, so no script-made field can sit there.
constexpr int32_t kLastScriptFieldDepth = 1064959;
// One dictionary entry per movie under this number serves all the fields scripts create in it.
constexpr uint16_t kScriptFieldCharacter = 0xFFF9;

// The 30 instance properties, getter 2k+1 and setter 2k+2.
constexpr char kFieldProperties[] =
    "scroll\0maxscroll\0borderColor\0backgroundColor\0textColor\0tabIndex\0autoSize\0text\0type\0htmlText\0"
    "variable\0hscroll\0maxhscroll\0maxChars\0embedFonts\0html\0border\0background\0wordWrap\0password\0"
    "multiline\0selectable\0length\0bottomScroll\0textWidth\0textHeight\0restrict\0condenseWhite\0"
    "mouseWheelEnabled\0styleSheet\0";

// The order must match kFieldProperties, because NativeTextField finds the property by position:
// index 16 gives (16 - 1) / 2 = 7, kText, and being even it is the setter.
enum FieldProperty : int32_t {
    kScroll, kMaxScroll, kBorderColor, kBackgroundColor, kTextColor, kTabIndex, kAutoSize, kText, kType,
    kHtmlText, kVariable, kHScroll, kMaxHScroll, kMaxChars, kEmbedFonts, kHtml, kBorder, kBackground,
    kWordWrap, kPassword, kMultiline, kSelectable, kLength, kBottomScroll, kTextWidth, kTextHeight,
    kRestrict, kCondenseWhite, kMouseWheelEnabled, kStyleSheet,
};

// The flag of each boolean property, by property.
uint32_t FlagOf(int32_t property) {
    switch (property) {
        case kEmbedFonts: return kFieldEmbedFonts;
        case kHtml: return kFieldHtml;
        case kBorder: return kFieldBorder;
        case kBackground: return kFieldBackground;
        case kWordWrap: return kFieldWordWrap;
        case kPassword: return kFieldPassword;
        case kMultiline: return kFieldMultiline;
        // The one flag with the opposite sense: set means not selectable, so the getter and the
        // setter both negate it.
        case kSelectable: return kFieldNoSelect;
        default: return 0;
    }
}

// The script's integer conversion: 32-bit wrap-around, 0 for NaN and the infinities.
int32_t IntegerOf(CorePlayer* player, ScriptValue value) {
    // Integers skip the trip through a double. Other numbers wrap, so 4294967295 comes out as -1.
    if (value.IsInteger()) return value.GetIntValue();
    return static_cast<int32_t>(NumberToUint32(player->ValueToNumber(value, 0)));
}

// Colours as the field keeps them: red in the low byte, opaque.
uint32_t ColorBytes(int32_t rgb) {
    // Swaps red and blue and drops whatever lies above 24 bits: 0xFF8000 becomes 0xFF0080FF.
    const uint32_t v = static_cast<uint32_t>(rgb);
    return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
}

// The way back from ColorBytes. The opaque top byte is left out, so 0xFF0080FF reads as 0xFF8000
// and never as a negative number.
int32_t ColorValue(uint32_t bytes) {
    return static_cast<int32_t>(((bytes & 0xFF) << 16) | (bytes & 0xFF00) | ((bytes >> 16) & 0xFF));
}

// Either all three pointers are set or all are null, so testing field is enough. They are borrowed
// for the length of the call.
struct FieldOfCall {
    ScriptObject* object = nullptr;
    DisplayObject* instance = nullptr;
    TextFieldEngine* field = nullptr;
};

// Each test guards the next dereference: the kind before the display object is asked for, the
// character kind before props are read as those of an edit text. Any failure gives the empty
// result, which NativeTextField turns into a call that does nothing.
FieldOfCall ReceiverOf(NativeCall* call) {
    FieldOfCall r;
    r.object = call->player->ValueToObject(call->thisValue);
    if (!r.object || r.object->nativeKind != kScriptKindTextField) return FieldOfCall{};
    r.instance = r.object->GetDisplayObject();
    if (!r.instance || r.instance->Kind() != kCharEditText || !r.instance->props->textField) return FieldOfCall{};
    r.field = r.instance->props->textField;
    return r;
}

// A text of the field's movie version as a script value.
void SetText(NativeCall* call, const char* text, int32_t version) {
    // A null text reads as the empty string; properties that want null or undefined instead decide
    // that before calling here.
    call->result.ReplaceWithString(call->player, text ? text : "", version);
}

// The text of a value, converted for a field of this version; FreeMemory.
char* TextForField(CorePlayer* player, ScriptValue value) { return player->ValueToString(value); }

// Answers in the script's terms: lines counted from 1, pixels instead of twips, and null or
// undefined where the engine holds a marker for "not set".
void GetProperty(NativeCall* call, const FieldOfCall& r, int32_t property) {
    CorePlayer* player = call->player;
    TextFieldEngine* f = r.field;
    const int32_t version = f->Version();
    switch (property) {
        // The engine counts lines from 0 and scripts from 1, so an unscrolled field reads 1. The
        // horizontal scroll has no such shift.
        case kScroll: call->result.ReplaceWithInt(f->scroll + 1, player); break;
        case kMaxScroll: call->result.ReplaceWithInt(f->GetMaxScroll() + 1, player); break;
        case kBorderColor: call->result.ReplaceWithInt(ColorValue(f->borderColor), player); break;
        case kBackgroundColor: call->result.ReplaceWithInt(ColorValue(f->backgroundColor), player); break;
        case kTextColor: call->result.ReplaceWithInt(ColorValue(f->textColor), player); break;
        case kTabIndex:
            // -1 is what the setter stores for null or undefined, and it reads back as undefined.
            if (r.instance->props->tabIndex == -1) {
                call->result.ReplaceWithUndefined();
            } else {
                call->result.ReplaceWithInt(r.instance->props->tabIndex, player);
            }
            break;
        case kAutoSize: {
            static const char* const kModes[] = {"none", "left", "center", "right"};
            // The names stand in the order of the mode numbers SetProperty assigns; the clamp
            // keeps any other number inside the table.
            SetText(call, kModes[std::clamp(f->autoSizeMode, 0, 3)], version);
            break;
        }
        case kText: {
            // The returned buffer belongs to this case and is freed once the result has been set.
            // Line breaks reach the script as carriage returns.
            char* text = f->GetPlainText(0, f->textLength, "\r");
            SetText(call, text, version);
            FreeMemory(text);
            break;
        }
        case kType: SetText(call, (f->flags & kFieldReadOnly) ? "dynamic" : "input", version); break;
        case kHtmlText: {
            char* text = f->GetText();
            SetText(call, text, version);
            FreeMemory(text);
            break;
        }
        case kVariable:
            // No binding reads as null, and so does the empty name the setter stores for null or
            // undefined.
            if (f->variableName && *f->variableName) {
                SetText(call, f->variableName, version);
            } else {
                call->result.ReplaceWithNull();
            }
            break;
        case kHScroll: call->result.ReplaceWithInt(f->hscroll, player); break;
        case kMaxHScroll: call->result.ReplaceWithInt(f->GetMaxHScroll(), player); break;
        case kMaxChars:
            // 0 is what the setter stores for null, so it is shown as null and not as a limit of
            // no characters.
            if (f->maxChars == 0) {
                call->result.ReplaceWithNull();
            } else {
                call->result.ReplaceWithInt(f->maxChars, player);
            }
            break;
        case kEmbedFonts: case kHtml: case kBorder: case kBackground: case kWordWrap: case kPassword:
        case kMultiline:
            call->result.ReplaceWithBool((f->flags & FlagOf(property)) != 0);
            break;
        case kSelectable: call->result.ReplaceWithBool(!(f->flags & kFieldNoSelect)); break;
        case kLength: call->result.ReplaceWithInt(f->textLength, player); break;
        // At least one line counts as visible. With scroll 3 and no visible line this gives 4, the
        // same as the scroll property; with scroll 0 and five lines it gives 5.
        case kBottomScroll: call->result.ReplaceWithInt(f->scroll + std::max(1, f->CountVisibleLines()), player); break;
        case kTextWidth:
        case kTextHeight: {
            // Measured at the scale the field has now, not at that of its last drawing.
            f->UpdateTransform();
            f->SyncVariable();
            const bool width = property == kTextWidth;
            const int32_t value = width ? f->GetTextWidth() : f->GetTextHeight();
            // With embedded fonts the engine's figure is already in twips and is used as it is.
            int64_t length = value;
            if (!(f->flags & kFieldEmbedFonts)) {
                // Device units back through the field's device matrix.
                Point v{width ? value : 0, width ? 0 : value}, mapped;
                // The width is laid along x and the height along y before mapping, so each is
                // undone by its own axis of the matrix. Taking the length of the mapped vector
                // keeps the result right for a rotated field too.
                f->inverseMatrix.TransformVector(v, &mapped);
                length = VectorLength(mapped);
            }
            // 20 twips make a pixel and the division drops the rest: 1019 twips read as 50.
            call->result.ReplaceWithInt(static_cast<int32_t>(length / 20), player);
            break;
        }
        case kRestrict: {
            char* text = f->GetRestrictText();
            // Null means no restriction and is kept apart from an empty restriction, which reads
            // as an empty string.
            if (text) {
                SetText(call, text, version);
            } else {
                call->result.ReplaceWithNull();
            }
            FreeMemory(text);
            break;
        }
        case kCondenseWhite: call->result.ReplaceWithBool(f->condenseWhite); break;
        case kMouseWheelEnabled: call->result.ReplaceWithBool(f->mouseWheelEnabled); break;
        case kStyleSheet:
            if (ScriptObject* sheet = f->styleSheet ? f->styleSheet->Sheet() : nullptr) {
                call->result.ReplaceWithObject(sheet);
            } else {
                call->result.ReplaceWithUndefined();
            }
            break;
        default: break;
    }
}

// Properties without a case here, such as maxscroll, length and textWidth, fall to the default, so
// writing to them changes nothing.
void SetProperty(NativeCall* call, const FieldOfCall& r, int32_t property) {
    if (call->argc < 1) return;
    CorePlayer* player = call->player;
    TextFieldEngine* f = r.field;
    const ScriptValue value = call->args[0];
    const bool textSetter = property == kText || property == kHtmlText;
    // Apart from text and htmlText, the value is converted to a number before the switch, even
    // where the case then reads it as a string or a boolean.
    const int32_t integer = textSetter ? 0 : IntegerOf(player, value);
    const uint32_t bytes = ColorBytes(integer);
    DisplayObject* d = r.instance;
    switch (property) {
        case kScroll:
            // Back to counting from 0: 3 is stored as 2, while 1, 0 and negative values all give
            // 0. The subtraction is done in 64 bits because the smallest 32-bit integer less one
            // would overflow.
            f->SetScroll(static_cast<int32_t>(std::clamp<int64_t>(int64_t{integer} - 1, 0, INT32_MAX)));
            f->NotifyScrollChange();
            d->Invalidate();
            break;
        case kBorderColor: f->borderColor = bytes; d->Invalidate(); break;
        case kBackgroundColor: f->backgroundColor = bytes; d->Invalidate(); break;
        case kTextColor: f->SetTextColor(bytes); d->Invalidate(); break;
        case kTabIndex: d->SetTabIndex(value.IsNullOrUndefined() ? -1 : integer); break;
        case kAutoSize: {
            int32_t mode = 0;
            // Booleans are the older form: true means "left" and false "none". Strings are matched
            // without regard to case, and an unknown word switches auto-sizing off.
            if (value.IsBoolean()) {
                mode = player->ValueToBoolean(value) ? 1 : 0;
            } else if (char* text = player->ValueToString(value)) {
                mode = EqualsIgnoreCase(text, "left") ? 1 : EqualsIgnoreCase(text, "center") ? 2
                       : EqualsIgnoreCase(text, "right") ? 3 : 0;
                FreeMemory(text);
            }
            f->SetAutoSize(mode);
            f->autoSizeValid = false;
            d->Invalidate();
            break;
        }
        case kText:
            if (char* text = TextForField(player, value)) {
                // The second argument tells markup from plain text: false here takes the
                // characters as they stand, and the htmlText case passes true.
                f->SetText(text, false);
                FreeMemory(text);
                f->UpdateVariable();
            }
            d->Invalidate();
            break;
        case kType:
            if (char* text = player->ValueToString(value)) {
                // A word that is neither of the two leaves the type as it was.
                if (EqualsIgnoreCase(text, "dynamic")) {
                    f->flags |= kFieldReadOnly;
                } else if (EqualsIgnoreCase(text, "input")) {
                    f->flags &= ~kFieldReadOnly;
                    d->Invalidate();
                }
                FreeMemory(text);
            }
            break;
        case kHtmlText:
            if (char* text = TextForField(player, value)) {
                f->SetText(text, true);
                FreeMemory(text);
            }
            d->Invalidate();
            break;
        case kVariable:
            if (value.IsNullOrUndefined()) {
                f->SetVariableName("");
            } else if (char* text = player->ValueToString(value)) {
                f->SetVariableName(text);
                FreeMemory(text);
            }
            d->Invalidate();
            break;
        case kHScroll:
            // The flag goes up before the call, so SetHScroll and the notification already see a
            // position set by script.
            f->flags |= kFieldHScrollSet;
            f->SetHScroll(integer);
            f->NotifyScrollChange();
            d->Invalidate();
            break;
        case kMaxChars:
            // Clamping before the narrowing matters: 70000 becomes 65535, where a bare cast would
            // wrap it to 4464. Negative values become 0, the same as null.
            f->maxChars = value.IsNullOrUndefined() ? 0 : static_cast<uint16_t>(std::clamp(integer, 0, 0xFFFF));
            d->Invalidate();
            break;
        case kEmbedFonts: case kHtml: case kBorder: case kBackground: case kWordWrap: case kPassword:
        case kMultiline: case kSelectable: {
            bool on = player->ValueToBoolean(value) != 0;
            // kFieldNoSelect is the inverse of the property, so true has to clear the flag.
            if (property == kSelectable) on = !on;
            f->SetFlag(FlagOf(property), on);
            d->Invalidate();
            break;
        }
        case kRestrict:
            // Only null and undefined lift the restriction; an empty string goes on to
            // SetRestrictText as a restriction of its own.
            if (value.IsNullOrUndefined()) {
                f->ClearRestrict();
            } else if (char* text = player->ValueToString(value)) {
                f->SetRestrictText(text);
                FreeMemory(text);
            }
            break;
        case kCondenseWhite: f->condenseWhite = player->ValueToBoolean(value) != 0; break;
        case kMouseWheelEnabled: f->mouseWheelEnabled = player->ValueToBoolean(value) != 0; break;
        case kStyleSheet:
            // Any object is kept; only a StyleSheet's styles are ever found (FindStyle).
            f->SetStyleSheet(value.IsObject() ? player->ValueToObject(value) : nullptr);
            d->Invalidate();
            break;
        default: break;
    }
}

// Turns the object being constructed into a TextField object: accessors, kind and listener list.
// No engine is made here; that comes with a placed instance, and until ReceiverOf finds one the
// properties do nothing.
void Construct(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (!self) return;
    // The first index is 1, so the 30 pairs take 1 to 60, the range NativeTextField treats as
    // properties.
    AddNativeAccessors(self, kFieldProperties, NativeTextField, 1);
    self->nativeKind = kScriptKindTextField;
    ScriptValue listeners;
    listeners.ReplaceWithNewArray(player);
    if (ScriptObject* array = listeners.IsObject() ? listeners.GetObjectPointer() : nullptr) {
        // The field is its own first listener, so what is broadcast to the list also reaches
        // handlers set on the field itself. Without an array the field is left with no list.
        array->PushElement(ScriptValue::Pointer(self, ScriptValue::kTagObject), 0);
        self->SetMemberByName("_listeners", listeners, kDontEnum | kDontDelete);
    }
    listeners.Clear();
}

// A TextFormat object holding record (taken over), or undefined when it cannot be made.
void SetTextFormatResult(NativeCall* call, TextFormatRecord* record) {
    CorePlayer* player = call->player;
    call->result.ReplaceWithNewObject(player);
    ScriptObject* o = call->result.IsObject() ? call->result.GetObjectPointer() : nullptr;
    if (!o) {
        TextFormatRecord::Destroy(record);
        call->result.ReplaceWithUndefined();
        return;
    }
    player->AttachClassByName(o, "TextFormat", false);
    // Sets the kind and the accessors. Without them the object would carry a record that no script
    // property could reach.
    TextFormat::InitObject(o, player);
    AttachTextFormatRecord(o, record);
}

// Without arguments the whole text is described, with one the single character there, with two the
// range between them. For getNewTextFormat the arguments are not looked at.
void GetTextFormat(NativeCall* call, const FieldOfCall& r, bool forNewText) {
    TextFormatRecord* record = TextFormatRecord::Create(call->player);
    if (!record) return;
    if (forNewText) {
        record->FillFromField(r.field);
    } else {
        int32_t begin = 0, end = r.field->textLength;
        if (call->argc >= 1) {
            begin = IntegerOf(call->player, call->args[0]);
            // One argument n stands for the range n to n + 1, so 5 means 5 to 6. The sum is formed
            // in 64 bits and capped, so the largest integer does not overflow.
            end = call->argc >= 2 ? IntegerOf(call->player, call->args[1])
                                  : static_cast<int32_t>(std::min<int64_t>(int64_t{begin} + 1, INT32_MAX));
        }
        record->MergeRange(r.field, begin, end);
    }
    SetTextFormatResult(call, record);
}

// The format is the last argument read, after an optional index or range. A field with a style
// sheet refuses the call, since the sheet governs its formatting.
void SetTextFormat(NativeCall* call, const FieldOfCall& r, bool forNewText) {
    if (r.field->HasStyleSheet() || call->argc < 1) return;
    CorePlayer* player = call->player;
    int32_t begin, end;
    ScriptValue format;
    if (call->argc >= 3) {
        begin = IntegerOf(player, call->args[0]);
        end = IntegerOf(player, call->args[1]);
        format = call->args[2];
    } else if (call->argc == 2) {
        begin = IntegerOf(player, call->args[0]);
        end = static_cast<int32_t>(std::min<int64_t>(int64_t{begin} + 1, INT32_MAX));
        format = call->args[1];
    } else {
        // -1 and -1 mark the format for text yet to come and are tested below; without that marker
        // the format goes to the whole text.
        begin = forNewText ? -1 : 0;
        end = forNewText ? -1 : r.field->textLength;
        format = call->args[0];
    }
    // The record still belongs to the script's format object and must not be destroyed here. A
    // value that is no TextFormat ends the call.
    TextFormatRecord* record = TextFormatRecordOf(player, format);
    if (!record) return;
    if (begin == -1 && end == -1) {
        // Text already in the field keeps its look, so nothing is invalidated.
        record->ApplyToNewTextFormat(r.field);
        return;
    }
    record->ApplyToRange(r.field, begin, end);
    r.instance->Invalidate();
}

void ReplaceText(NativeCall* call, const FieldOfCall& r) {
    if (call->argc < 3 || r.field->HasStyleSheet()) return;
    CorePlayer* player = call->player;
    const int32_t begin = IntegerOf(player, call->args[0]), end = IntegerOf(player, call->args[1]);
    // An empty range is allowed and makes the call an insertion at begin.
    if (begin < 0 || begin > end) return;
    char* text = player->ValueToString(call->args[2]);
    if (!text) return;
    TextFieldEngine* f = r.field;
    // InsertText works on the selection, so the user's one is put aside while the range to be
    // replaced is selected.
    const int32_t savedBegin = f->selectionBegin, savedEnd = f->selectionEnd;
    f->SetSelection(begin, end, true);
    f->InsertText(text, static_cast<int32_t>(std::strlen(text)), false);
    FreeMemory(text);
    // The old selection comes back as it was, not moved by the replacement.
    f->selectionBegin = std::clamp(savedBegin, 0, f->textLength);
    // A replacement may shorten the text, so both ends are held within it: a selection of 8 to 10
    // in a text cut to 6 characters becomes 6 to 6.
    f->selectionEnd = std::clamp(savedEnd, 0, f->textLength);
    r.instance->Invalidate();
}

}  // namespace

// The caller gets a bare field at the clip's origin; frame, position and flags are its own to set.
DisplayObject* PlaceScriptTextField(CorePlayer* player, Timeline* clip, ScriptValue name, int32_t depth) {
    if (!clip || !clip->owner || !clip->displayRoot) return nullptr;
    MovieStream* movie = clip->rootMovie;
    if (movie && movie->GetOwnVersion() < 7) movie = player->rootLevel;
    // Catches both a clip without a movie and a player without a root movie.
    if (!movie) return nullptr;
    // Looked up before it is made, so a second field in the same movie shares the first one's
    // record.
    CharacterRecord* character = movie->dictionary.FindOwn(kScriptFieldCharacter);
    if (!character) {
        character = movie->dictionary.Create(kScriptFieldCharacter);
        if (!character) return nullptr;
        // The display list builds the instance from this kind, and the check at the end relies on
        // it.
        character->kind = kCharEditText;
    }
    PlacementRecord request;
    request.Init();
    request.matrix.SetIdentity(player);
    request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasName | PlacementRecord::kCreatedByScript;
    request.character = character;
    request.depth = depth;
    request.name = name;
    request.timeline = clip;
    DisplayRoot* display = clip->displayRoot;
    // The depth is emptied first, so the new field does not meet an older character there.
    display->RemoveCharacter(clip->owner, request.depth);
    DisplayObject* made = display->PlaceCharacter(clip->owner, request);
    // Callers go straight to props->textField, so an instance of any other kind is reported as a
    // failure.
    return made && made->Kind() == kCharEditText ? made : nullptr;
}

namespace {

// Takes name, depth, x, y, width and height, all six required. It places an empty field, then
// gives it the dynamic type, its frame and its position. Any argument it cannot use ends the call
// before anything on the clip changes.
void CreateTextField(NativeCall* call) {
    CorePlayer* player = call->player;
    Timeline* clip = ClipOfThis(call);
    if (!clip || !clip->owner || !clip->displayRoot || call->argc < 6) return;
    // A name given as a number is no name.
    if (!call->args[0].IsString()) return;
    ScriptValue name;
    player->ValueToName(&name, call->args[0]);
    if (!name.IsInternedString()) return;
    int32_t values[5];
    // values holds depth, x, y, width and height in that order.
    for (int32_t i = 0; i < 5; ++i) values[i] = IntegerOf(player, call->args[i + 1]);
    // The depth is moved into the range of script-made fields without passing the display list's end.
    const int64_t depth = int64_t{values[0]} + kScriptFieldDepthBase;
    // Seen from the script this allows -16384 to 1048575. The sum is 64-bit, so a huge depth is
    // refused and does not wrap into the range.
    if (depth < 0 || depth > kLastScriptFieldDepth) return;
    DisplayObject* made = PlaceScriptTextField(player, clip, name, static_cast<int32_t>(depth));
    if (!made) return;
    if (TextFieldEngine* f = made->props->textField) {
        // Fields made by script start as "dynamic"; type = "input" clears the flag later.
        f->flags |= kFieldReadOnly;
        f->ApplyAutoSize();
        const auto twips = [](int32_t pixels) { return FormatPixelsToTwips(pixels); };
        // The order is left, right, top, bottom, in twips: 100 by 22 pixels gives 0, 2000, 0, 440.
        f->SetFrame(Rect{0, twips(values[3]), 0, twips(values[4])});
        // What was cached for the earlier frame has to go before the lines are laid out again in
        // the new one.
        f->InvalidateLayoutCaches();
        f->RelayoutLines(0, 0);
        // The frame begins at 0, 0, so the position is carried by the matrix alone.
        made->matrix.tx = twips(values[1]);
        made->matrix.ty = twips(values[2]);
        made->Invalidate();
    }
    // Only movies from version 8 on get the new field as the result; for older ones the call
    // returns nothing, though the field is made.
    if (clip->rootMovie && clip->rootMovie->GetOwnVersion() >= 8 && made->timeline && made->timeline->owner == made) {
        if (ScriptObject* object = made->timeline->EnsureRootObject()) {
            call->result.Clear();
            call->result.SetObject(object);
        }
    }
}

// Called once per device font. The context is the NativeCall, whose result NativeTextField has
// already checked to be an array, so the pointer is used untested.
void AddFontName(const char* family, void* context) {
    auto* call = static_cast<NativeCall*>(context);
    ScriptObject* array = call->result.GetObjectPointer();
    ScriptValue name;
    name.SetString(call->player, family, 8);
    array->PushElement(name, 0);
    name.Clear();
}

}  // namespace

// The index ranges are a contract with the places that register the natives: 0 constructs, 1 to 60
// are accessors, 100 to 107 methods, 200 and 201 the calls without a field, 300 to 309 rendering
// settings and filters.
void NativeTextField(NativeCall* call) {
    const int32_t index = call->methodIndex;
    if (index == 0) {
        if (call->construct) Construct(call);
        return;
    }
    // Has to come before ReceiverOf, because this is a movie clip here and would be turned away as
    // no text field.
    if (index == 200) {
        CreateTextField(call);
        return;
    }
    if (index == 201) {
        call->result.ReplaceWithNewArray(call->player);
        if (call->result.IsObject()) EnumerateDeviceFonts(AddFontName, call);
        return;
    }
    const FieldOfCall r = ReceiverOf(call);
    if (!r.field) return;
    if (index >= 1 && index <= 60) {
        // Two indices share a property: 1 and 2 give 0, scroll, and 59 and 60 give 29, styleSheet.
        const int32_t property = (index - 1) / 2;
        // A bound field shows its variable's current value before it is read or written.
        if (r.field->variablePath && *r.field->variablePath) call->player->RefreshBoundTextFields(r.field->variablePath);
        // Odd indices read and even ones write.
        if (index & 1) {
            GetProperty(call, r, property);
        } else {
            SetProperty(call, r, property);
        }
        return;
    }
    switch (index) {
        case 100:  // replaceSel
            // Replaces the present selection and leaves it wherever InsertText puts it, unlike
            // replaceText, which restores the old one.
            if (call->argc < 1 || r.field->HasStyleSheet()) return;
            if (char* text = call->player->ValueToString(call->args[0])) {
                r.field->InsertText(text, static_cast<int32_t>(std::strlen(text)), false);
                FreeMemory(text);
            }
            r.instance->Invalidate();
            break;
        case 101: GetTextFormat(call, r, false); break;
        case 102: SetTextFormat(call, r, false); break;
        case 103:  // removeTextField
            // Only depths within the script range qualify, so a field placed by the timeline below
            // it stays where it is.
            if (r.instance->depth >= kScriptFieldDepthBase && r.instance->depth <= kLastScriptFieldDepth &&
                r.instance->parent) {
                // Nothing may use r.instance or r.field after this, since the removal may destroy
                // them.
                if (DisplayRoot* display = r.instance->GetDisplayRoot()) display->RemoveCharacter(r.instance->parent, r.instance->depth);
            }
            break;
        case 104: GetTextFormat(call, r, true); break;
        case 105: SetTextFormat(call, r, true); break;
        // Undoes the shift made by createTextField: 16385 reads as 1, and a field placed by the
        // timeline below the base reads negative.
        case 106: call->result.ReplaceWithInt(r.instance->depth - kScriptFieldDepthBase, call->player); break;
        case 107: ReplaceText(call, r); break;
        case 300: case 301: case 302: case 303: case 304: case 305: case 306: case 307:
            // These indices share one accessor, which gets the call itself and so can tell them
            // apart by methodIndex.
            TextRenderSettings::FieldAccessor(call, r.instance, r.field);
            break;
        case 308: r.instance->GetFilters(&call->result, call->player); break;
        case 309: r.instance->SetFilters(call); break;
        default: break;
    }
}

}  // namespace tvx
