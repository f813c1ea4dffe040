// Conversions of script values to text, numbers, booleans, names and objects, and the two
// comparisons. They live on the player because objects convert through their own script methods.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "core/Point.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "core/RandomGenerator.h"
#include "core/ScriptString.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "script/ClassMovieTexts.h"
#include "script/LiteralTexts.h"
#include "script/ActionList.h"
#include "script/ClipRef.h"
#include "script/DateValue.h"
#include "script/NumberFormat.h"
#include "script/ObjectReaders.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"
#include "script/ScriptOperators.h"

namespace tvx {

namespace {

// Converts tagged script values by switching on their type, and builds loose equality and ordering
// on those conversions. Objects convert through their own toString or valueOf, called by
// CallConversionMethod, so a conversion may run script code and change state; the order in which
// two operands are converted therefore matters. Results also depend on the running movie, through
// CurrentVersion, IsLookupCaseSensitive and UsesVersion4Rules. Texts returned as char* belong to
// the caller, who releases them with FreeMemory. The readers at the end use the number conversion
// to fill points, rectangles and matrices from named members.
constexpr int kMaxComparisonRounds = 8;

char* EmptyText() {
    // A heap copy rather than the literal, because callers pass the text to FreeMemory.
    return DuplicateString("");
}

bool IsNumberType(uint32_t type) {
    return type == ScriptValue::kTagInteger || type == ScriptValue::kTagDouble;
}
bool IsStringType(uint32_t type) {
    return type == ScriptValue::kTagString || type == ScriptValue::kTagName;
}

// The script object a clip reference stands for; null when the clip is gone.
ScriptObject* ClipScriptObject(ScriptValue value) {
    if (value.GetType() != ScriptValue::kTagClip) return nullptr;
    return static_cast<ClipRef*>(value.UntaggedPointer())->Resolve(false);
}

// The dotted target path of the clip a clip reference stands for; for a clip that is gone, the path the
// reference saved. False when there is none.
bool ClipReferencePath(CorePlayer* player, ScriptValue value, CharBuffer* out) {
    out->Clear();
    if (value.GetType() != ScriptValue::kTagClip) return false;
    ClipRef* ref = static_cast<ClipRef*>(value.UntaggedPointer());
    ScriptObject* object = ref->Resolve(false);
    Timeline* timeline = object != nullptr ? object->GetTimeline() : nullptr;
    // A live clip answers with its present path; the saved one counts only once the clip no longer
    // resolves.
    if (timeline != nullptr) return player->GetTargetPath(out, static_cast<MovieStream*>(timeline), '.', false);
    if (ref->Path() == nullptr || ref->Path()[0] == 0) return false;
    out->SetText(ref->Path());
    return out->Length() > 0;
}

}  // namespace

// Orders by 16-bit units, and when one text is the start of the other the shorter comes first:
// "ab" against "abc" agrees for 2 units, then 2 < 3 gives -1. A null string has length 0, so its
// null text pointer is never read.
int StringValuesCompare(ScriptValue a, ScriptValue b) {
    ScriptString* sa = a.GetStringPointer();
    ScriptString* sb = b.GetStringPointer();
    const uint16_t* p = sa != nullptr ? sa->GetWideText() : nullptr;
    const uint16_t* q = sb != nullptr ? sb->GetWideText() : nullptr;
    int32_t na = sa != nullptr ? sa->length : 0;
    int32_t nb = sb != nullptr ? sb->length : 0;
    int32_t n = na < nb ? na : nb;
    for (int32_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

void CorePlayer::ConcatenateValues(ScriptValue* out, ScriptValue a, ScriptValue b) {
    // A flat text made for this version joined with a small integer ('c' + i, as clips' names are
    // made): the one string the two conversions and the append node give once read, with the text's
    // mark, made at once instead of a string of the digits, a node and a joined copy later.
    if (scriptFastPaths && b.GetType() == ScriptValue::kTagInteger && IsStringType(a.GetType())) {
        ScriptString* text = a.GetStringPointer();
        constexpr int32_t kShortText = 256;
        // The text's mark must match the running version, since the joined string takes that mark
        // over. An empty, long or unjoined text goes the general way below.
        if (text != nullptr && text->IsFlat() && text->length > 0 && text->length <= kShortText &&
            (text->oldMovie != 0) == (CurrentVersion() < 6)) {
            // The 34 units past the text have room for a sign, ten digits and the ending zero.
            uint16_t units[kShortText + 34];
            // The digits are written first, behind the gap left for the text. For "c" and 12 they
            // land in units[1] and units[2] with the zero in units[3]; "c" then fills units[0],
            // and the count from 1 stops at 3, the joined length.
            if (IntegerToStringWide(b.GetIntValue(), units + text->length, 10)) {
                std::memcpy(units, text->text, static_cast<size_t>(text->length) * 2);
                int32_t length = text->length;
                while (units[length] != 0) ++length;
                // When the string cannot be made, control falls through to the general conversion,
                // which is still correct because nothing has been written to out.
                if (ScriptString* joined = ScriptString::Create(GetCollector(), units, length, text->oldMovie != 0)) {
                    *out = ScriptValue::Pointer(joined, ScriptValue::kTagString);
                    return;
                }
            }
        }
    }
    ScriptValue sa;
    ScriptValue sb;
    // The second first: a toString of either may run code, in the order the actions have always used.
    ValueToStringObject(&sb, b);
    ValueToStringObject(&sa, a);
    // An append node: strings built piece by piece are joined once, when first read.
    ScriptStringRef joined =
        ScriptStringRef(sa.GetStringPointer()).Append(ScriptStringRef(sb.GetStringPointer()));
    *out = joined.string != nullptr ? ScriptValue::Pointer(joined.string, ScriptValue::kTagString) : sa;
}

void CorePlayer::SubstringValue(ScriptValue* out, ScriptString* string, int32_t start, int32_t count) {
    // Substring takes an end position, not a count: start 2 and count 3 ask for 2 to 5.
    ScriptStringRef part = ScriptStringRef(string).Substring(start, start + count);
    *out =
        part.string != nullptr ? ScriptValue::Pointer(part.string, ScriptValue::kTagString) : ScriptValue();
}

int32_t CorePlayer::RandomBelow(int32_t n) {
    // The process's one generator; the platform context is to hold it.
    static RandomGenerator generator;
    // All players draw from the same sequence, so a draw for one moves it on for the others.
    return generator.NextBelow(n);
}

// Integers and doubles form one class, strings and interned names another; other types must match
// exactly. LooseEquals relies on this to know when two values can be compared without converting
// either.
bool HasSameTypeClass(ScriptValue a, ScriptValue b) {
    uint32_t ta = a.GetType();
    uint32_t tb = b.GetType();
    if (ta == tb) return true;
    return (IsNumberType(ta) && IsNumberType(tb)) || (IsStringType(ta) && IsStringType(tb));
}

// ---- calling an object's conversion method ----

bool CorePlayer::CallConversionMethod(ScriptObject* object, const char* methodName, ScriptValue* out) {
    ScriptValue name;
    InternName(&name, methodName);
    // The depth of the operand stack is the only sign that the method returned something, so it is
    // noted before the call.
    uint32_t before = operands_->Count();
    int pushed = CallMethod(object, nullptr, name, 0, 0, nullptr, 0, 0);
    // A pushed call has not run yet. It must finish here, or its result would not be on the stack
    // for the test below.
    if (pushed == 1) RunPushedCall();
    if (operands_->Count() > before) {
        PopValue(out);
        return true;
    }
    *out = ScriptValue();
    // With no result, out has been reset, so the caller does not go on with a stale value.
    return false;
}

// ---- to text ----

char* CorePlayer::ValueToString(ScriptValue value) {
    switch (value.GetType()) {
        case ScriptValue::kTagInteger:
            return IntegerToString(value.GetIntValue(), 10);
        case ScriptValue::kTagDouble:
            return NumberToString(value.GetNumber());
        case ScriptValue::kUndefined:
            // The same switch decides how ValueToName writes undefined, so the text and the name
            // agree.
            return DuplicateString(IsLookupCaseSensitive() ? "undefined" : "");
        case ScriptValue::kNull:
            return DuplicateString("null");
        case ScriptValue::kBoolean:
            // Version 4 rules write booleans as digits. ValueToName has no such case and uses the
            // words in every version.
            if (UsesVersion4Rules()) return DuplicateString(value.GetBoolean() ? "1" : "0");
            return DuplicateString(value.GetBoolean() ? "true" : "false");
        case ScriptValue::kTagString:
        case ScriptValue::kTagName: {
            char* text = value.CopyText();
            return text != nullptr ? text : EmptyText();
        }
        case ScriptValue::kTagObject: {
            ScriptObject* object = value.GetObjectPointer();
            // A String object that holds a string gives it directly, and a toString set by script
            // is not called. One whose data holds no string goes on to the method call.
            if (object->nativeKind == kNativeKindString) {
                if (ScriptString* s = object->Extension()->nativeData.GetStringPointer()) {
                    ScriptValue primitive = ScriptValue::Pointer(s, ScriptValue::kTagString);
                    char* text = primitive.CopyText();
                    return text != nullptr ? text : EmptyText();
                }
            }
            ScriptValue result;
            CallConversionMethod(object, "toString", &result);
            // Only a string is accepted from toString. A number, an object or no result at all
            // gives the fixed text below, without a further conversion.
            if (result.IsString()) {
                char* text = result.CopyText();
                return text != nullptr ? text : EmptyText();
            }
            return DuplicateString(object->IsFunction() ? "[type Function]" : "[type Object]");
        }
        case ScriptValue::kTagClip: {
            // A clip prints as its dotted target path; a clip that is gone as nothing.
            ScriptObject* object = ClipScriptObject(value);
            Timeline* timeline = object != nullptr ? object->GetTimeline() : nullptr;
            if (timeline == nullptr) return EmptyText();
            CharBuffer path;
            GetTargetPath(&path, static_cast<MovieStream*>(timeline), '.', false);
            return path.Data() != nullptr ? DuplicateString(path.Data()) : EmptyText();
        }
        default:
            return EmptyText();
    }
}

void CorePlayer::ValueToCharBuffer(ScriptValue value, CharBuffer* out) {
    char* text = ValueToString(value);
    out->SetText(text);
    FreeMemory(text);
}

void CorePlayer::ValueToStringObject(ScriptValue* out, ScriptValue value) {
    // Three ways are tried, cheapest first: reuse a string that exists, write an integer's digits
    // directly, or go through ValueToString and build a new string. Only the last can run script
    // code.
    ScriptString* candidate = nullptr;
    uint32_t type = value.GetType();
    if (type == ScriptValue::kTagInteger) {
        int32_t n = value.GetIntValue();
        // An integer that already has a cached name lends that name's string, so no new one is
        // made.
        if (Names().IsIntCached(n)) {
            ScriptValue name;
            IntToName(&name, n);
            candidate = name.GetStringPointer();
        }
    } else if (IsStringType(type)) {
        candidate = value.GetStringPointer();
    } else if (type == ScriptValue::kTagObject) {
        ScriptObject* object = value.GetObjectPointer();
        if (object->nativeKind == kNativeKindString)
            candidate = object->Extension()->nativeData.GetStringPointer();
    }
    int version = CurrentVersion();
    // A string is reused only when its mark fits the running version. One marked as old, met under
    // version 7, compares true with false, so its text is converted and a string with the right
    // mark is made.
    if (candidate != nullptr && candidate->length > 0 && (candidate->oldMovie != 0) == (version < 6)) {
        *out = ScriptValue::Pointer(candidate, ScriptValue::kTagString);
        return;
    }
    if (type == ScriptValue::kTagInteger) {
        // A sign and digits are the same units in every movie version: made without a text to decode.
        uint16_t units[34];
        if (IntegerToStringWide(value.GetIntValue(), units, 10)) {
            int32_t length = 0;
            while (units[length] != 0) ++length;
            if (ScriptString* s = ScriptString::Create(GetCollector(), units, length, version < 6)) {
                *out = ScriptValue::Pointer(s, ScriptValue::kTagString);
                return;
            }
        }
    }
    char* text = ValueToString(value);
    ScriptValue v;
    // Empty text, or none at all, shares the player's one empty string instead of making another.
    if (text == nullptr || text[0] == 0) {
        v = ScriptValue::Pointer(EmptyString(), ScriptValue::kTagString);
    } else {
        v.SetString(this, text, version);
    }
    FreeMemory(text);
    *out = v;
}

void CorePlayer::ValueToName(ScriptValue* out, ScriptValue value) {
    switch (value.GetType()) {
        case ScriptValue::kTagInteger:
            IntToName(out, value.GetIntValue());
            return;
        case ScriptValue::kTagDouble:
            NumberToStringValue(out, value.GetNumber());
            return;
        case ScriptValue::kUndefined:
            InternName(out, IsLookupCaseSensitive() ? "undefined" : "");
            return;
        case ScriptValue::kNull:
            InternName(out, "null");
            return;
        case ScriptValue::kBoolean:
            InternName(out, value.GetBoolean() ? "true" : "false");
            return;
        case ScriptValue::kTagString: {
            // A literal's kept string is made a name once.
            const uint32_t word = value.ResolvedWord();
            ScriptString* string = value.GetStringPointer();
            // The flag on the string spares a search of the class movie table for strings that did
            // not come from there.
            const bool classMovie = classMovieTexts != nullptr && string != nullptr && string->classMovieText;
            if (classMovie) {
                // The resolved word of the string is the key, and 0 means that no name has been
                // kept for it yet.
                if (uint32_t name = classMovieTexts->NameOf(word)) {
                    out->word = name;
                    return;
                }
            }
            if (literalTexts != nullptr) {
                if (uint32_t name = literalTexts->NameOf(word)) {
                    out->word = name;
                    return;
                }
            }
            InternStringValue(out, value.GetStringPointer());
            // Past ASCII the name found depends on the running version's mark: found each time.
            if (classMovie && (out->word & 7) == ScriptValue::kTagName && !string->HasUnitAbove127())
                classMovieTexts->KeepName(word, out->word);
            // A name is stored only for a string this table already keeps, and only when the low
            // three bits of the result, its type tag, say that interning really gave a name.
            if (literalTexts != nullptr && literalTexts->IsKept(word) && (out->word & 7) == ScriptValue::kTagName &&
                !value.GetStringPointer()->HasUnitAbove127())
                literalTexts->KeepName(word, out->word);
            return;
        }
        case ScriptValue::kTagName:
            *out = value.Resolved();
            return;
        default: {
            // Objects and clips reach a name through their text, so an object's toString may run
            // here.
            char* text = ValueToString(value);
            InternName(out, text);
            FreeMemory(text);
            return;
        }
    }
}

// ---- to number ----

double CorePlayer::ValueToNumber(ScriptValue value, int mode) {
    // Input that cannot be read gives 0 only under version 4 rules with mode 0; any other mode
    // asks for NaN even there.
    double fallback = (UsesVersion4Rules() && mode == 0) ? 0.0 : GetNaN();
    switch (value.GetType()) {
        case ScriptValue::kTagInteger:
        case ScriptValue::kTagDouble:
            return value.GetNumber();
        case ScriptValue::kUndefined:
        case ScriptValue::kNull:
            // With a nonzero mode the fallback is NaN, so undefined and null do not count as 0 for
            // such a caller in any version.
            if (mode != 0) return fallback;
            return IsLookupCaseSensitive() ? fallback : 0.0;
        case ScriptValue::kBoolean:
            return value.GetBoolean() ? 1.0 : 0.0;
        case ScriptValue::kTagString:
        case ScriptValue::kTagName: {
            char* text = value.CopyText();
            if (text == nullptr) text = EmptyText();
            double result = fallback;
            // Hexadecimal and octal forms are tried only from version 6 on, or when no frame is
            // running; older code goes straight to the decimal parser.
            if (topFrame == nullptr || topFrame->version >= 6) {
                const char* digits = text;
                bool negative = false;
                if (*digits == '+' || *digits == '-') negative = *digits++ == '-';
                int32_t n = 0;
                // The prefix test sees the whole text, while digits already stands past a sign, so
                // adding 2 skips just the "0x". The value becomes a double before it is negated,
                // which keeps the lowest int32_t from overflowing.
                if (HasHexPrefix(text)) {
                    // The sign is honoured: "-0x10" is -16.
                    result = ParseIntegerRadix(digits + 2, &n, 16, true)
                                 ? (negative ? -static_cast<double>(n) : static_cast<double>(n))
                                 : GetNaN();
                    FreeMemory(text);
                    return result;
                }
                if (IsOctalLiteral(text)) {
                    // The whole text goes to the parser in radix 8: "017" gives 15. A failure is
                    // NaN at once and does not fall back to reading the text as decimal.
                    result = ParseIntegerRadix(text, &n, 8, true) ? static_cast<double>(n) : GetNaN();
                    FreeMemory(text);
                    return result;
                }
            }
            double parsed = 0;
            // This is false under exactly the condition that makes the fallback 0, so lenient
            // reading and the zero result go together.
            bool whole = !(UsesVersion4Rules() && mode == 0);
            if (ParseFloat(text, &parsed, whole)) result = parsed;
            FreeMemory(text);
            return result;
        }
        case ScriptValue::kTagObject: {
            ScriptValue primitive;
            // Hint 1 asks valueOf. If that gives another object, the value counts as unreadable
            // and toString is not tried.
            if (!ToPrimitive(value, &primitive, 1)) return fallback;
            if (primitive.IsNumber()) return primitive.GetNumber();
            // This goes only one level deep, since the primitive is no longer an object. Mode 0
            // applies from here on, whatever mode the caller passed.
            return ValueToNumber(primitive, 0);
        }
        default:
            return fallback;
    }
}

// ---- to boolean ----

int CorePlayer::ValueToBoolean(ScriptValue value) {
    switch (value.GetType()) {
        case ScriptValue::kTagInteger:
            return value.GetIntValue() != 0;
        case ScriptValue::kTagDouble: {
            double d = value.GetNumber();
            // Both zeros and NaN are false.
            return !(d == 0 || std::isnan(d));
        }
        case ScriptValue::kTagString:
        case ScriptValue::kTagName: {
            // With case-sensitive lookup any text that is not empty is true, even "0" or "false".
            // Otherwise its number decides, so "0" is false, and so is text that reads as NaN.
            if (IsLookupCaseSensitive()) {
                ScriptString* s = value.GetStringPointer();
                return s != nullptr && s->length > 0;
            }
            double d = ScriptValue::ToNumber(value, 0, this);
            return !(d == 0 || std::isnan(d));
        }
        case ScriptValue::kTagClip:
        case ScriptValue::kTagObject:
            // A clip reference is true without being resolved, so it stays true after its clip is
            // gone.
            return 1;
        case ScriptValue::kBoolean:
            return value.GetBoolean();
        default:
            return 0;
    }
}

// ---- to primitives and objects ----

bool CorePlayer::ToPrimitive(ScriptValue value, ScriptValue* out, int hint) {
    ScriptObject* object = value.GetObjectPointer();
    // A value that is not an object is already primitive and passes through unchanged, so callers
    // need not test for it.
    if (object == nullptr) {
        *out = value;
        return true;
    }
    // Hint 2 always takes toString, hint 1 valueOf, and hint 0 leaves the choice to the object:
    // toString for a date, valueOf for the rest.
    bool useToString = hint == 2 || (hint == 0 && object->nativeKind == kNativeKindDate);
    CallConversionMethod(object, useToString ? "toString" : "valueOf", out);
    // The other method is not tried as a second chance. On false, out holds the object that came
    // back, so callers must not use it as a primitive.
    return !out->IsObject();
}

ScriptObject* CorePlayer::ValueToObject(ScriptValue value) {
    switch (value.GetType()) {
        case ScriptValue::kTagObject:
            return value.GetObjectPointer();
        case ScriptValue::kTagClip:
            return ClipScriptObject(value);
        case ScriptValue::kUndefined:
        case ScriptValue::kNull:
            return nullptr;
        default: {
            ScriptValue wrapped;
            // Each call on a primitive builds a new wrapper and runs its constructor, so members
            // set on the returned object do not stay with the primitive.
            if (!WrapPrimitive(value, &wrapped)) return nullptr;
            if (ScriptObject* o = wrapped.GetObjectPointer()) return o;
            // A result without an object pointer is tried as a clip reference, which gives null
            // when it is not one or the clip is gone.
            return ClipScriptObject(wrapped);
        }
    }
}

bool CorePlayer::WrapPrimitive(ScriptValue value, ScriptValue* out) {
    ScriptValue className;  // the class, among the standard names
    switch (value.GetType()) {
        case ScriptValue::kTagInteger:
        case ScriptValue::kTagDouble:
            className = names_.Standard().numberClass;
            break;
        case ScriptValue::kTagString:
        case ScriptValue::kTagName:
            className = names_.Standard().stringClass;
            break;
        case ScriptValue::kBoolean:
            className = names_.Standard().booleanClass;
            break;
        case ScriptValue::kUndefined:
        case ScriptValue::kNull:
            *out = value;
            // There is no wrapper for these. The value is still copied to out, so the return value
            // is what tells failure.
            return false;
        case ScriptValue::kTagObject:
        case ScriptValue::kTagClip:
            *out = value;
            return true;
        default:
            return false;
    }
    ScriptObject* global = GetGlobalObject(true);
    if (global == nullptr) return false;
    ScriptValue name = className;
    // The constructor is looked up in the global object on each call, so a class replaced there by
    // script is the one that runs.
    ScriptProperty* entry = global->FindPropertyByRule(name);
    ScriptObject* constructor = entry != nullptr ? entry->value.GetObjectPointer() : nullptr;
    if (constructor == nullptr) return false;
    // Noted before the argument is pushed. From a depth of 5 the argument makes 6; the call takes
    // it and leaves its result, again 6, which passes the test below. With no result the depth is
    // back at 5 and the wrapping fails.
    uint32_t before = operands_->Count();
    // As `new`: the wrapper is made first and the constructor fills it.
    ScriptObject* made = CreateScriptObject(0);
    if (made == nullptr) return false;
    PushValue(value.Resolved());
    int pushed = CallMethod(made, nullptr, ScriptValue(), 1, 1, constructor, 0, 0);
    if (pushed == 1) RunActions(1);
    if (operands_->Count() <= before) return false;
    // The wrapper is what the call left on the stack, not the object made above.
    PopValue(out);
    ScriptValue cellName;
    // The name comes from the original value, as the constructor was given the resolved one.
    value.GetCellName(&cellName);
    if (cellName.IsInternedString()) {
        // A wrapped variable stays bound to its name: the wrapper and the out slot both record it.
        if (ScriptObject* wrapper = out->GetObjectPointer()) {
            wrapper->SetBoundName(cellName);
            out->BindToCell(this, cellName);
        }
    }
    return true;
}

// ---- comparisons ----

int CorePlayer::LooseEquals(ScriptValue a, ScriptValue b) {
    // A round either decides or converts an operand and tries again. For true against an object
    // whose valueOf gives "1", round one turns true into 1, round two the object into "1", and
    // round three compares both as numbers. The limit ends the loop, and the values then count as
    // unequal.
    for (int round = 0; round < kMaxComparisonRounds; ++round) {
        // Identical words need no conversion, and no script code runs for them.
        if (a.ResolvedWord() == b.ResolvedWord()) return 1;
        uint32_t ta = a.GetType();
        uint32_t tb = b.GetType();
        if (HasSameTypeClass(a, b)) {
            // An integer and a double meet here as doubles, so 3 equals 3.0.
            if (IsNumberType(ta)) return DoublesEqual(a.GetNumber(), b.GetNumber());
            switch (ta) {
                case ScriptValue::kUndefined:
                case ScriptValue::kNull:
                    return 1;
                case ScriptValue::kTagString:
                case ScriptValue::kTagName:
                    // A string and an interned name with the same text have different words, so
                    // the units are compared.
                    return StringValuesCompare(a, b) == 0;
                case ScriptValue::kTagObject:
                    return a.GetObjectPointer() == b.GetObjectPointer();
                case ScriptValue::kBoolean:
                    return a.GetBoolean() == b.GetBoolean();
                case ScriptValue::kTagClip: {
                    ScriptObject* oa = ClipScriptObject(a);
                    // The null test keeps two references whose clips are both gone from matching
                    // merely because neither resolves.
                    if (oa != nullptr && oa == ClipScriptObject(b)) return 1;
                    // Else two references are equal when they name the same path (a clip re-created
                    // under its old name, or one that is gone against its successor).
                    CharBuffer pa;
                    CharBuffer pb;
                    // Both sides must have a path: two references without one are unequal. Letter
                    // case counts in this comparison.
                    return ClipReferencePath(this, a, &pa) && ClipReferencePath(this, b, &pb) &&
                           std::strcmp(pa.Data(), pb.Data()) == 0;
                }
                default:
                    return 0;
            }
        }
        if ((ta == ScriptValue::kNull && tb == ScriptValue::kUndefined) ||
            (ta == ScriptValue::kUndefined && tb == ScriptValue::kNull)) {
            return 1;
        }
        if ((IsNumberType(ta) && IsStringType(tb)) || (IsStringType(ta) && IsNumberType(tb))) {
            // The text becomes a number, never the number a text, so "1.0" equals 1 although the
            // spelling differs.
            return DoublesEqual(ScriptValue::ToNumber(a, 0, this), ScriptValue::ToNumber(b, 0, this));
        }
        if (ta == ScriptValue::kBoolean) {
            // Builds the integer word by hand: the value sits above the three tag bits, so true is
            // 8, the integer 1, and false is 0.
            a = ScriptValue(a.GetBoolean() ? (1u << 3) : 0u);
            continue;
        }
        if (tb == ScriptValue::kBoolean) {
            b = ScriptValue(b.GetBoolean() ? (1u << 3) : 0u);
            continue;
        }
        if (ta == ScriptValue::kTagObject || tb == ScriptValue::kTagObject) {
            ScriptValue pa;
            ScriptValue pb;
            // Only one side need be an object; the other passes through unchanged. Two objects
            // never get here, as they were compared by identity above without calling valueOf.
            if (!ToPrimitive(a, &pa, 1) || !ToPrimitive(b, &pb, 1)) return 0;
            a = pa;
            b = pb;
            continue;
        }
        // Other pairs have no common form and are unequal. Thus null against false is 0: false
        // becomes the integer 0 in the first round, and null is not converted to a number to meet
        // it.
        return 0;
    }
    return 0;
}

// Has three results: 1 for less, 0 for not less, and -1 when a NaN leaves the order undecided. A
// caller must tell -1 from 1, since both are true as a condition.
int CorePlayer::LessThan(ScriptValue a, ScriptValue b) {
    uint32_t ta = a.GetType();
    uint32_t tb = b.GetType();
    if (ta == ScriptValue::kTagInteger && tb == ScriptValue::kTagInteger)
        return a.GetIntValue() < b.GetIntValue();
    if (IsNumberType(ta) && IsNumberType(tb)) {
        double x = a.GetNumber();
        double y = b.GetNumber();
        if (std::isnan(x) || std::isnan(y)) return -1;
        return x < y;
    }
    ScriptValue pa;
    ScriptValue pb;
    // The valueOf of a runs before that of b, and a failure of the first keeps the second from
    // running. An operand that stays an object gives 0, not the -1 of a NaN.
    if (!ToPrimitive(a, &pa, 1) || !ToPrimitive(b, &pb, 1)) return 0;
    // Two strings are ordered as text, so "10" is less than "9" because '1' comes before '9'. If
    // one side is a number, both are compared as numbers and 10 is not less than 9.
    if (pa.IsString() && pb.IsString()) return StringValuesCompare(pa, pb) < 0;
    double x = ScriptValue::ToNumber(pa, 0, this);
    double y = ScriptValue::ToNumber(pb, 0, this);
    if (std::isnan(x) || std::isnan(y)) return -1;
    return x < y;
}

// ---- geometry out of script objects ----

namespace {

// Hands the number of each named member of an object, in order, to store(i, x); false at the first
// member the object lacks (what was stored stays) and at once for a value that is no object.
template <class Store>
bool ReadNumberMembers(CorePlayer* player, ScriptValue value, std::initializer_list<const char*> names,
                       Store store) {
    ScriptObject* object = value.GetObjectPointer();
    if (object == nullptr) return false;
    int i = 0;
    // The position of a name in the list is the index that store receives, so a list and the cases
    // of its lambda must change together.
    for (const char* name : names) {
        ScriptProperty* member = object->GetMemberByName(name);
        if (member == nullptr) return false;
        // The conversion may run a member's valueOf, so script code can run between two stores.
        store(i++, ScriptValue::ToNumber(member->value, 0, player));
    }
    return true;
}

}  // namespace

// Coordinates are cut to integers without scaling, unlike the translation of a matrix. If y is
// missing, x has already been overwritten when false is returned.
bool ReadPointObject(CorePlayer* player, ScriptValue value, Point* out) {
    return ReadNumberMembers(player, value, {"x", "y"}, [out](int i, double x) {
        (i == 0 ? out->x : out->y) = TruncateDoubleToInt(x);
    });
}

bool ReadRectangleObject(CorePlayer* player, ScriptValue value, Rect* out) {
    return ReadNumberMembers(player, value, {"x", "y", "width", "height"}, [out](int i, double x) {
        switch (i) {
            case 0:
                out->xmin = TruncateDoubleToInt(x);
                break;
            case 1:
                out->ymin = TruncateDoubleToInt(x);
                break;
            case 2:
                // The width becomes a right edge, measured from the xmin already cut to an
                // integer. With x 10.7 and width 5.6, xmin is 10 and xmax is 15.6 cut to 15. This
                // needs "x" to stand before "width" in the list.
                out->xmax = TruncateDoubleToInt(x + out->xmin);
                break;
            default:
                // The bottom edge depends in the same way on ymin having been stored first.
                out->ymax = TruncateDoubleToInt(x + out->ymin);
                break;
        }
    });
}

bool ReadMatrixObject(CorePlayer* player, ScriptValue value, TransformMatrix* out) {
    // Tested before the reset, so a value that is no object leaves out as it was.
    if (value.GetObjectPointer() == nullptr) return false;
    // Members that are not reached keep their identity values. An object without "c" gives its own
    // a and b, identity for the rest, and false.
    out->SetIdentity(player);
    return ReadNumberMembers(player, value, {"a", "b", "c", "d", "tx", "ty"}, [out](int i, double x) {
        switch (i) {
            case 0:
                out->SetA(x);
                break;
            case 1:
                out->SetB(x);
                break;
            case 2:
                out->SetC(x);
                break;
            case 3:
                out->SetD(x);
                break;
            case 4:
                // Scaling before the cut keeps part of the fraction: 1.5 gives 30, while cutting
                // first would give 20.
                out->tx = TruncateDoubleToInt(x * 20);
                break;
            default:
                out->ty = TruncateDoubleToInt(x * 20);
                break;
        }
    });
}

}  // namespace tvx
