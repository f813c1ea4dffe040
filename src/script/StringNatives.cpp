// Native class 251: the String constructor, String.prototype and String.fromCharCode. Every method works
// on the string conversion of this and counts 16-bit units; a few keep the rules of older movies.
#include <cmath>
#include <limits>

#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "core/WideBuffer.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"
#include "script/ScriptOperators.h"

namespace tvx {

namespace {

// These values are the method indices NativeString switches on, so their order is part of the
// contract. kValueOf to kSubstr form one unbroken range that shares the string conversion of this,
// while kConstructor and kFromCharCode lie outside it and are dispatched first. A method added
// inside the range gets the conversion too, and shifts each index after it.
enum StringMethod : int32_t {
    kConstructor = 0,
    kValueOf,
    kToString,
    kToUpperCase,
    kToLowerCase,
    kCharAt,
    kCharCodeAt,
    kConcat,
    kIndexOf,
    kLastIndexOf,
    kSlice,
    kSubstring,
    kSplit,
    kSubstr,
    kFromCharCode,
};

// Turns a reference without a string into the player's empty string, so callers may pass an empty
// ScriptStringRef, as charAt does for an index out of range.
void SetStringResult(NativeCall* call, ScriptStringRef s) {
    call->result.ReplaceWithStringObject(s.string != nullptr ? s.string : call->player->EmptyString());
}

ScriptStringRef StringOf(CorePlayer* player, ScriptValue v) {
    ScriptValue s;
    player->ValueToStringObject(&s, v);
    return ScriptStringRef(s.GetStringPointer());
}

// The integer of argument i, or the fallback when it is missing (or undefined, when that is asked).
int32_t IntegerArgument(const NativeCall* call, int32_t i, int32_t fallback, bool undefinedFallsBack) {
    if (i >= call->argc) return fallback;
    if (undefinedFallsBack && call->args[i].IsUndefined()) return fallback;
    return ScriptValue::ToInteger(call->args[i]);
}

// Yields null for an empty text. Callers therefore bound their loops by Length() and never index
// the result without a length check.
const uint16_t* UnitsOf(ScriptStringRef s) {
    return s.Length() > 0 ? s.string->GetWideText() : nullptr;
}

// With n == 0 the loop does not run and the answer is true, so an empty pattern matches at each
// position tried and its null pointer is not read.
bool UnitsEqual(const uint16_t* a, const uint16_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Called as a plain function, this just returns the converted text. Called with new, it stores the
// text in the object's native data and tags the object, and the call's result is left alone.
void Construct(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptStringRef v = call->argc > 0 ? StringOf(player, call->args[0]) : ScriptStringRef(player->EmptyString());
    if (v.string == nullptr) v.string = player->EmptyString();
    if (!call->construct) {
        SetStringResult(call, v);
        return;
    }
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (self == nullptr) return;
    self->SetNativeData(ScriptValue::Pointer(v.string, ScriptValue::kTagString).word);
    // This tag is what toString in NativeString tests before it accepts an object as this.
    self->nativeKind = kNativeKindString;
    ScriptValue length;
    length.SetInt(v.Length(), player);
    // The length is written once, at construction, as an ordinary member in 16-bit units.
    self->SetMember(player->Names().Standard().length, length, kDontEnum | kDontDelete);
}

void IndexOf(NativeCall* call, ScriptStringRef s, bool last) {
    CorePlayer* player = call->player;
    // Without a search text the result stays as the caller set it, not -1.
    if (call->argc == 0) return;
    ScriptStringRef sub = StringOf(player, call->args[0]);
    int32_t L = s.Length(), n = sub.Length();
    // m is the last start at which the pattern still fits. For "abcabc" and "bc" it is 6 - 2 = 4.
    // A pattern longer than the text makes m negative, so neither loop runs and the answer is -1.
    int32_t m = L - n;
    int32_t from = IntegerArgument(call, 1, last ? m : 0, true);
    const uint16_t* text = UnitsOf(s);
    const uint16_t* pattern = UnitsOf(sub);
    int32_t found = -1;
    if (!last) {
        // A negative start is raised to 0. A start beyond m needs no clamp because the loop
        // condition fails at once: searching "abc" for "" from 5 gives -1, as m is 3.
        if (from < 0) from = 0;
        for (int32_t i = from; i <= m; ++i) {
            if (UnitsEqual(text + i, pattern, n)) {
                found = i;
                break;
            }
        }
    } else {
        // Lowering the start to m keeps the comparison inside the text. A negative start is not
        // raised here, so a backward search from -1 finds nothing, even for a match at 0.
        if (from > m) from = m;
        for (int32_t i = from; i >= 0; --i) {
            if (UnitsEqual(text + i, pattern, n)) {
                found = i;
                break;
            }
        }
    }
    call->result.ReplaceWithNumber(found, player);
}

void Part(NativeCall* call, ScriptStringRef s, int32_t method) {
    if (call->argc == 0) return;
    int32_t L = s.Length();
    int32_t a = ScriptValue::ToInteger(call->args[0]);
    // The default L serves as an end for slice and substring and as a length for substr. In both
    // roles it reaches the end of the text.
    int32_t b = IntegerArgument(call, 1, L, true);
    if (method == kSlice) {
        ClampSliceRange(L, &a, &b);
    } else if (method == kSubstring) {
        // Both ends are clamped before they are ordered. With L = 5, (4, 1) is swapped to 1..4,
        // but (7, 2) becomes 0..0 and gives an empty text. Swapping before the test of a would
        // turn the second case into 2..5.
        if (b < 0) b = 0;
        if (b >= L) b = L;
        if (a < 0) a = 0;
        if (a >= L) a = b = 0;
        if (b < a) {
            int32_t t = a;
            a = b;
            b = t;
        }
    } else {
        // A negative start counts from the end and stops at 0. With L = 5, substr(-2, 1) starts at
        // 3 and ends at 4, while substr(-9) starts at 0.
        if (a < 0) {
            a += L;
            if (a < 0) a = 0;
        }
        // Start plus length is summed in 64 bits because a start of 3 with a length of INT32_MAX
        // would overflow 32 bits. The sum is then limited to the 32-bit range before the clamp.
        int64_t end = static_cast<int64_t>(a) + b;
        b = end > INT32_MAX ? INT32_MAX : (end < INT32_MIN ? INT32_MIN : static_cast<int32_t>(end));
        ClampSliceRange(L, &a, &b);
    }
    SetStringResult(call, s.Substring(a, b));
}

void Split(NativeCall* call, ScriptStringRef s) {
    CorePlayer* player = call->player;
    // The older rules need both a target on the call and a version below 6. Without a target the
    // newer rules apply whatever the version.
    bool oldMode = call->target != nullptr && player->CurrentVersion() < 6;
    bool hasSeparator = call->argc > 0 && !call->args[0].IsUndefined();
    ScriptStringRef separator;
    if (hasSeparator) separator = StringOf(player, call->args[0]);
    int32_t L = s.Length();
    // Room for every part at once: a long split would otherwise grow the array's table step by step.
    int32_t room = 1;
    if (separator.Length() == 1) {
        const uint16_t* units = UnitsOf(s);
        uint16_t unit = UnitsOf(separator)[0];
        // Each separator found adds one part to the initial one, so "a,b,c" reserves 2 + 1 = 3.
        for (int32_t i = 0; i < L; ++i) room += units[i] == unit;
    } else if (hasSeparator && separator.Length() == 0) {
        room = L;
    }
    // The reservation is capped at 0x100000 elements, so a huge text can't demand a huge table up
    // front. Separators of several units, and a missing separator, reserve one element and rely on
    // growth.
    ScriptObject* array = player->CreateArray(static_cast<uint32_t>(room < 0x100000 ? room : 0x100000));
    if (array == nullptr) return;
    // The result is set before the parts are added, so each early return below hands back the
    // array as filled so far.
    call->result.ReplaceWithObject(array);
    auto append = [&](int32_t start, int32_t end) {
        ScriptStringRef part = s.Substring(start, end);
        array->PushElement(ScriptValue::Pointer(part.string != nullptr ? part.string : player->EmptyString(),
                                                ScriptValue::kTagString),
                           0);
    };
    if (!oldMode) {
        if (L == 0) {
            // An empty text split by an empty separator gives an empty array; with another
            // separator, or none, it gives one empty string. The limit is not consulted on this
            // path or on the one without a separator.
            if (!(hasSeparator && separator.Length() == 0)) append(0, 0);
            return;
        }
        if (!hasSeparator) {
            append(0, L);
            return;
        }
    } else if (hasSeparator && separator.Length() == 0) {
        // Under the older rules an empty separator does not split into characters: the whole text
        // becomes the single part.
        append(0, L);
        return;
    }
    // Only the older rules arrive here without a separator, since the newer ones have returned
    // above. They split at commas.
    if (!hasSeparator) separator = ScriptStringRef(player, ",", player->CurrentVersion());
    int32_t k = separator.Length();
    bool hasLimit = call->argc > 1 && !call->args[1].IsUndefined();
    int32_t limit = hasLimit ? ScriptValue::ToInteger(call->args[1]) : 0;
    const uint16_t* text = UnitsOf(s);
    const uint16_t* sep = UnitsOf(separator);
    // The element count is kept here: reading the array's length at every step would cost a lookup.
    int32_t count = 0;
    // A limit of 0 or below counts as reached before the first part, which gives an empty array.
    auto full = [&] { return hasLimit && count >= limit; };
    if (!oldMode && k == 0) {
        for (int32_t i = 0; i < L && !full(); ++i, ++count) append(i, i + 1);
        return;
    }
    int32_t start = 0;
    // Position L counts as a match, so the tail is added by the same code as the other parts. For
    // "a," the parts are 0..1 and then the empty 2..2. The step is at least 1, as an empty
    // separator was handled above, so the loop then passes L and ends.
    for (int32_t i = 0; i <= L && !full();) {
        bool match = i == L;
        // The older rules match only a separator of exactly one unit, so a longer one leaves the
        // text whole. The newer rules check i + k against L first, so the comparison stays inside
        // the text.
        if (!match) match = oldMode ? (k == 1 && text[i] == sep[0]) : (i + k <= L && UnitsEqual(text + i, sep, k));
        if (!match) {
            ++i;
            continue;
        }
        append(start, i);
        ++count;
        int32_t step = oldMode ? 1 : k;
        i += step;
        start = i;
        if (oldMode && i > L) break;
    }
}

// From version 6 on, the codes become 16-bit units directly; before that they become bytes that
// are read under the movie's version. In both branches a code of 0 ends the text and drops the
// arguments after it.
void FromCharCode(NativeCall* call) {
    CorePlayer* player = call->player;
    int version = player->CurrentVersion();
    if (version >= 6) {
        WideBuffer units(call->argc + 1);
        for (int32_t i = 0; i < call->argc; ++i) {
            // The cast keeps the low 16 bits: 65601 becomes 65, and 65536 becomes 0 and so ends
            // the text.
            uint16_t u = static_cast<uint16_t>(ScriptValue::ToInteger(call->args[i]));
            if (u == 0) break;
            units.AppendChar(u);
        }
        ScriptString* s = units.length > 0
                              ? ScriptString::Create(player->GetCollector(), units.data, units.length, false)
                              : nullptr;
        SetStringResult(call, ScriptStringRef(s));
        return;
    }
    // Each argument writes at most two bytes, and one more holds the terminator.
    char* bytes = static_cast<char*>(AllocateMemory(static_cast<size_t>(call->argc) * 2 + 1));
    if (bytes == nullptr) return;
    int32_t n = 0;
    for (int32_t i = 0; i < call->argc; ++i) {
        uint16_t u = static_cast<uint16_t>(ScriptValue::ToInteger(call->args[i]));
        if (u == 0) break;
        // A code above 0xff is written as two bytes, high byte first: 0x8140 becomes 0x81, 0x40.
        if (u >= 0x100) bytes[n++] = static_cast<char>(u >> 8);
        bytes[n++] = static_cast<char>(u & 0xff);
    }
    bytes[n] = 0;
    SetStringResult(call, ScriptStringRef(player, bytes, version));
    FreeMemory(bytes);
}

}  // namespace

void NativeString(NativeCall* call) {
    CorePlayer* player = call->player;
    switch (call->methodIndex) {
        case kConstructor:
            Construct(call);
            return;
        case kFromCharCode:
            FromCharCode(call);
            return;
        case kToString: {
            ScriptObject* o = call->thisValue.GetObjectPointer();
            // An object that is not tagged as a string gets no result from toString. A this value
            // without an object pointer goes on to the ordinary conversion.
            if (o != nullptr && o->nativeKind != kNativeKindString) return;
            break;
        }
        default:
            break;
    }
    // Indices outside the shared range are turned away before this is converted, so an unknown
    // method does no work.
    if (call->methodIndex < kValueOf || call->methodIndex > kSubstr) return;
    ScriptStringRef s = StringOf(player, call->thisValue);
    int32_t L = s.Length();
    switch (call->methodIndex) {
        case kValueOf:
        case kToString:
            SetStringResult(call, s);
            return;
        case kToUpperCase:
            SetStringResult(call, s.ToUpperCase());
            return;
        case kToLowerCase:
            SetStringResult(call, s.ToLowerCase());
            return;
        case kCharAt: {
            int32_t i = IntegerArgument(call, 0, 0, false);
            SetStringResult(call, i >= 0 && i < L ? s.Substring(i, i + 1) : ScriptStringRef());
            return;
        }
        case kCharCodeAt: {
            int32_t i = IntegerArgument(call, 0, 0, false);
            double code;
            // On an empty text an index of 0 or more reads as 0 before version 6 and as NaN from
            // then on. A negative index goes to CodeAt even then.
            if (L == 0 && i >= 0) {
                code = player->CurrentVersion() < 6 ? 0 : std::numeric_limits<double>::quiet_NaN();
            } else {
                code = s.CodeAt(i);
            }
            call->result.ReplaceWithNumber(code, player);
            return;
        }
        case kConcat: {
            ScriptStringRef joined = s;
            // Arguments are converted one at a time, each just before it is appended, so
            // "a".concat(1, 2) builds "a1" and then "a12".
            for (int32_t i = 0; i < call->argc; ++i) joined = joined.Append(StringOf(player, call->args[i]));
            SetStringResult(call, joined);
            return;
        }
        case kIndexOf:
        case kLastIndexOf:
            IndexOf(call, s, call->methodIndex == kLastIndexOf);
            return;
        case kSlice:
        case kSubstring:
        case kSubstr:
            Part(call, s, call->methodIndex);
            return;
        case kSplit:
            Split(call, s);
            return;
        default:
            return;
    }
}

}  // namespace tvx
