// Actions that only move values on the operand stack: stack housekeeping, arithmetic, the old and
// the typed comparisons, logical and bitwise operators, string and character operators.
#include "script/ScriptOperators.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core/CString.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "core/TextEncoding.h"
#include "sys/SystemClock.h"
#include "player/CorePlayer.h"
#include "script/ActionCodes.h"
#include "script/ActionList.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Runs the operators of the script's stack machine. RunOperator is the entry: it picks a handler
// by action code, and the handler usually pops its operands, the last pushed first, and pushes a
// result, so the order of the pops is part of an operator's meaning. The script version in the
// context selects between older and newer string and conversion rules. Joined strings pass through
// CheckStringGrowth before they are pushed, which can force an early run-time check or abort the
// script.
constexpr int32_t kLongStringUnits = 65535;

inline ScriptValue Pop(CorePlayer* player) {
    ScriptValue v;
    player->PopValue(&v);
    return v;
}

inline void PushNumber(CorePlayer* player, double x) {
    ScriptValue v;
    v.SetNumber(x, player);
    player->PushValue(v);
}

inline void PushInt(CorePlayer* player, int32_t n) {
    ScriptValue v;
    v.SetInt(n, player);
    player->PushValue(v);
}

inline double ToNumber(CorePlayer* player, ScriptValue v) {
    return ScriptValue::ToNumber(v, 0, player);
}

// Long strings built in a loop make the next action check the run time.
void CheckStringGrowth(CorePlayer* player, ScriptValue v) {
    ScriptString* s = v.GetStringPointer();
    if (s == nullptr) return;
    if (s->length > kLongStringUnits) player->actionCounter = 0xFFFF;
    // Past the player's limit the script is aborted, yet the callers here still push the string,
    // so the stack stays balanced.
    if (s->length > player->stringLengthLimit) player->scriptAbort = true;
}

// Pushes a new string of a heap text under the running version and frees the text.
void PushOwnedText(ActionContext& c, char* text) {
    ScriptValue v;
    v.SetString(c.player, text != nullptr ? text : "", c.version);
    FreeMemory(text);
    CheckStringGrowth(c.player, v);
    c.player->PushValue(v);
}

// ---- numeric actions of the old instruction set ----

void ArithmeticOld(ActionContext& c, uint8_t code) {
    CorePlayer* player = c.player;
    ScriptValue b = Pop(player);
    ScriptValue a = Pop(player);
    double x = ToNumber(player, b);
    // The divisor is converted before the dividend. Under version 4 rules a zero divisor gives the
    // text #ERROR# and the dividend is not converted at all; under other rules 5 / 0 goes on to
    // the floating-point division below and gives infinity.
    if (code == kActionDivide && x == 0 && player->UsesVersion4Rules()) {
        PushOwnedText(c, DuplicateString("#ERROR#"));
        return;
    }
    double y = ToNumber(player, a);
    double r = 0;
    switch (code) {
        case kActionAddNumbers:
            r = y + x;
            break;
        case kActionSubtract:
            r = y - x;
            break;
        case kActionMultiply:
            r = y * x;
            break;
        case kActionDivide:
            r = y / x;
            break;
        case kActionModulo:
            r = ModuloOrNaN(y, x);
            break;
    }
    PushNumber(player, r);
}

// An integer stays an integer; any other value is first converted to a number, so the text "5"
// incremented gives 6.
void IncrementOrDecrement(ActionContext& c, int delta) {
    ScriptValue a = Pop(c.player);
    if (a.IsInteger()) {
        PushInt(c.player, a.GetIntValue() + delta);
    } else {
        PushNumber(c.player, ToNumber(c.player, a) + delta);
    }
}

// ---- typed add ----

void TypedAdd(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptValue b = Pop(player);
    ScriptValue a = Pop(player);
    if (a.IsNumber() && b.IsNumber()) {
        PushNumber(player, a.GetNumber() + b.GetNumber());
        return;
    }
    int hint = c.version >= 6 ? 0 : 1;
    ScriptValue primitive;
    // The original operand is kept only when the conversion fails and leaves an object behind.
    // primitive is shared by both conversions, so b must be taken from it before a is converted.
    if (player->ToPrimitive(b, &primitive, hint) || !primitive.IsObject()) b = primitive;
    if (player->ToPrimitive(a, &primitive, hint) || !primitive.IsObject()) a = primitive;
    // One string is enough to make this a join, with a on the left: "1" and 2 give "12", while 1
    // and true fall through to the numeric addition and give 2.
    if (a.IsString() || b.IsString()) {
        ScriptValue joined;
        player->ConcatenateValues(&joined, a, b);
        CheckStringGrowth(player, joined);
        player->PushValue(joined);
        return;
    }
    double y = ToNumber(player, a);
    double x = ToNumber(player, b);
    PushNumber(player, y + x);
}

// ---- string actions ----

void StringCompare(ActionContext& c, uint8_t code) {
    CorePlayer* player = c.player;
    ScriptValue b = Pop(player);
    ScriptValue a = Pop(player);
    char* t2 = player->ValueToString(b);
    char* t1 = player->ValueToString(a);
    int result = 0;
    switch (code) {
        case kActionStringEquals:
            // The comparison gives zero, a negative or a positive number, reduced here to 0 or 1.
            // With "a" pushed before "b", Less compares t1 = "a" with t2 = "b" and gives 1.
            result = CompareStringsForVersion(t2, t1, c.version) == 0;
            break;
        case kActionStringLess:
            result = CompareStringsForVersion(t1, t2, c.version) < 0;
            break;
        case kActionStringGreater:
            result = CompareStringsForVersion(t1, t2, c.version) > 0;
            break;
    }
    FreeMemory(t1);
    FreeMemory(t2);
    PushBooleanResult(c, result);
}

void StringConcatenate(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptValue b = Pop(player);
    ScriptValue a = Pop(player);
    // Joined by an append node, as the typed add joins: a string grown piece by piece is copied
    // once, when it is first read.
    ScriptValue joined;
    player->ConcatenateValues(&joined, a, b);
    CheckStringGrowth(player, joined);
    player->PushValue(joined);
}

// The primitive string of a string value or of a String object, or null.
ScriptString* DirectString(ScriptValue v) {
    if (ScriptString* s = v.GetStringPointer()) return s;
    if (ScriptObject* o = v.GetObjectPointer()) {
        // nativeData is read as a string only after nativeKind confirms a String object; other
        // objects give null and take the callers' text conversion.
        if (o->nativeKind == kNativeKindString) return o->Extension()->nativeData.GetStringPointer();
    }
    return nullptr;
}

void StringLength(ActionContext& c, uint8_t code) {
    ScriptValue s = Pop(c.player);
    // From version 6 on, the stored length of a string is used without converting it. Other
    // values, and all values in older versions, are turned into text and counted; the multibyte
    // action differs from the plain one only up to version 5.
    if (c.version >= 6) {
        if (ScriptString* str = DirectString(s)) {
            PushInt(c.player, str->length);
            return;
        }
    }
    char* t = c.player->ValueToString(s);
    bool multibyte = c.version <= 5 && code == kActionMbStringLength;
    PushInt(c.player, CountCharacters(t, c.version, multibyte));
    FreeMemory(t);
}

void Substring(ActionContext& c, uint8_t code) {
    CorePlayer* player = c.player;
    ScriptValue countValue = Pop(player);
    ScriptValue indexValue = Pop(player);
    ScriptValue s = Pop(player);
    int32_t count = ScriptValue::ToInteger(countValue);
    int32_t index = ScriptValue::ToInteger(indexValue) - 1;
    if (c.version >= 6) {
        if (ScriptString* str = DirectString(s)) {
            int32_t n = str->length;
            // The start is clamped into 0..n first, as the limit for the count depends on it. For
            // "hello" with start 2 and count 3, index is 1 and the part is "ell". A negative
            // count, or one past the end, takes the rest: start 4 and count 9 give "lo".
            if (index < 0) index = 0;
            if (index > n) index = n;
            // Comparing with n - index avoids the overflow that index + count could have.
            if (count < 0 || count > n - index) count = n - index;
            ScriptValue part;
            player->SubstringValue(&part, str, index, count);
            player->PushValue(part);
            return;
        }
    }
    char* t = player->ValueToString(s);
    bool multibyte = c.version <= 5 && code == kActionMbSubstring;
    char* part = SubstringByCharacters(t, index, count, c.version, multibyte);
    FreeMemory(t);
    PushOwnedText(c, part);
}

void CharToCode(ActionContext& c, uint8_t code) {
    char* t = c.player->ValueToString(Pop(c.player));
    const auto* bytes = reinterpret_cast<const uint8_t*>(t);
    int32_t result = 0;
    if (c.version >= 6) {
        uint16_t unit = 0;
        if (bytes[0] != 0) DecodeUtf8CharBounded(t, t + std::strlen(t), &unit);
        result = unit;
    } else if (code == kActionMbCharToCode && bytes[0] != 0 && IsLeadByte(bytes[0])) {
        // The two bytes form one code, high byte first: 0x81 0x40 gives 129 * 256 + 64 = 33088. If
        // the lead byte ends the text, the second byte is the terminating zero.
        result = bytes[0] * 256 + bytes[1];
    } else {
        result = bytes[0];
    }
    FreeMemory(t);
    PushInt(c.player, result);
}

void CodeToChar(ActionContext& c, uint8_t code) {
    int32_t n = ScriptValue::ToInteger(Pop(c.player));
    // Zero-filled so that the text is terminated. The encoder is given text + 3 as its end, which
    // reserves the last byte for the terminator; a 16-bit code needs at most three UTF-8 bytes.
    char text[4] = {0, 0, 0, 0};
    if (c.version >= 6) {
        // Codes are cut to 16 bits: 65601 becomes 65, the letter A.
        EncodeUtf8Char(static_cast<uint16_t>(n), text, text + 3);
    } else if (code == kActionMbCodeToChar && n > 255) {
        text[0] = static_cast<char>((n >> 8) & 0xFF);
        text[1] = static_cast<char>(n & 0xFF);
    } else {
        // Only the low byte counts: 321 gives 65, and 0 gives an empty string.
        text[0] = static_cast<char>(n & 0xFF);
    }
    ScriptValue v;
    v.SetString(c.player, text, c.version);
    c.player->PushValue(v);
}

// ---- bitwise ----

void Bitwise(ActionContext& c, uint8_t code) {
    int32_t x = ScriptValue::ToInteger(Pop(c.player));
    int32_t y = ScriptValue::ToInteger(Pop(c.player));
    int32_t r = 0;
    switch (code) {
        case kActionBitAnd:
            r = y & x;
            break;
        case kActionBitOr:
            r = y | x;
            break;
        case kActionBitXor:
            r = y ^ x;
            break;
        case kActionShiftLeft:
            // Only the low five bits of the count are used, so a shift by 33 shifts by 1. The
            // unsigned cast keeps the shift of a negative number defined.
            r = static_cast<int32_t>(static_cast<uint32_t>(y) << (x & 31));
            break;
        case kActionShiftRight:
            r = y >> (x & 31);
            break;
        case kActionShiftRightUnsigned:
            // Fills with zeros: -8 shifted by 28 gives 15. The result is pushed as a signed
            // integer, so -1 shifted by 0 is still -1.
            r = static_cast<int32_t>(static_cast<uint32_t>(y) >> (x & 31));
            break;
    }
    PushInt(c.player, r);
}

// ---- array and object literals ----

// A count popped from the operand stack, truncated toward zero; -1 when negative. Counts are
// clamped to the values the stack holds, so a huge count cannot make a loop of billions of pops.
int32_t PopCount(CorePlayer* player, uint32_t valuesPerItem) {
    double d = ToNumber(player, Pop(player));
    if (std::isnan(d)) return 0;
    // Only -1 and below count as negative; -0.5 truncates to 0 and makes an empty literal.
    if (d < 0) return d <= -1 ? -1 : 0;
    // The count itself is already off the stack. Integer division drops an incomplete item: 7
    // values at 2 per item allow 3.
    double available = static_cast<double>(player->OperandStack()->Count() / valuesPerItem);
    return static_cast<int32_t>(d < available ? std::trunc(d) : available);
}

void MakeArray(ActionContext& c) {
    CorePlayer* player = c.player;
    int32_t n = PopCount(player, 1);
    if (n < 0) {
        player->PushValue(ScriptValue());
        return;
    }
    ScriptObject* array = player->CreateArray(static_cast<uint32_t>(n));
    // The top of the stack becomes element 0, so the elements must be pushed last first. If no
    // array could be created, the values are still popped to keep the stack balanced.
    for (int32_t i = 0; i < n; ++i) {
        ScriptValue v = Pop(player);
        if (array == nullptr) continue;
        ScriptValue name;
        player->IntToName(&name, i);
        array->SetMember(name, v, 0);
    }
    ScriptValue result;
    result.SetObject(array);
    player->PushValue(result);
}

void MakeObject(ActionContext& c) {
    CorePlayer* player = c.player;
    int32_t n = PopCount(player, 2);
    if (n < 0) {
        player->PushValue(ScriptValue());
        return;
    }
    ScriptObject* object = player->CreateScriptObject(static_cast<uint32_t>(n) + 2);
    if (object != nullptr) player->AttachClassByName(object, "Object", false);
    for (int32_t i = 0; i < n; ++i) {
        // In each pair the name lies below its value, so the value comes off first. With a
        // repeated name, the pair pushed first is popped last and is set last.
        ScriptValue v = Pop(player);
        ScriptValue nameValue = Pop(player);
        if (object == nullptr) continue;
        ScriptValue name;
        player->ValueToName(&name, nameValue);
        object->SetMember(name, v, 0);
    }
    ScriptValue result;
    result.SetObject(object);
    player->PushValue(result);
}

}  // namespace

void RunOperator(ActionContext& c, uint8_t code) {
    CorePlayer* player = c.player;
    switch (code) {
        case kActionAddNumbers:
        case kActionSubtract:
        case kActionMultiply:
        case kActionDivide:
        case kActionModulo:
            ArithmeticOld(c, code);
            return;
        case kActionNumericEquals: {
            double x = ToNumber(player, Pop(player));
            double y = ToNumber(player, Pop(player));
            PushBooleanResult(c, DoublesEqual(y, x));
            return;
        }
        case kActionNumericLess: {
            ScriptValue b = Pop(player);
            ScriptValue a = Pop(player);
            double y = ToNumber(player, a);
            double x = ToNumber(player, b);
            PushBooleanResult(c, y < x);
            return;
        }
        case kActionAnd: {
            ScriptValue b = Pop(player);
            ScriptValue a = Pop(player);
            // Both operands are already off the stack; only the conversion of a is skipped, when b
            // is false.
            PushBooleanResult(c, player->ValueToBoolean(b) ? player->ValueToBoolean(a) : 0);
            return;
        }
        case kActionOr: {
            ScriptValue b = Pop(player);
            ScriptValue a = Pop(player);
            PushBooleanResult(c, player->ValueToBoolean(b) ? 1 : player->ValueToBoolean(a));
            return;
        }
        case kActionNot: {
            ScriptValue v;
            v.SetBool(!player->ValueToBoolean(Pop(player)));
            player->PushValue(v);
            return;
        }
        case kActionStringEquals:
        case kActionStringLess:
        case kActionStringGreater:
            StringCompare(c, code);
            return;
        case kActionStringLength:
        case kActionMbStringLength:
            StringLength(c, code);
            return;
        case kActionSubstring:
        case kActionMbSubstring:
            Substring(c, code);
            return;
        case kActionPop:
            player->DropValue();
            return;
        case kActionToInteger:
            PushInt(player, ScriptValue::ToInteger(Pop(player)));
            return;
        case kActionConcatenate:
            StringConcatenate(c);
            return;
        case kActionRandom: {
            double n = ToNumber(player, Pop(player));
            // Clamped first because a larger double has no int32 value. NaN fails this comparison
            // and goes on to the truncation.
            if (n > 2147483647.0) n = 2147483647.0;
            int32_t limit = TruncateDoubleToInt(n);
            if (limit == INT32_MIN) limit = 0;  // NaN and values below the range draw nothing
            PushInt(player, player->RandomBelow(limit));
            return;
        }
        case kActionCharToCode:
        case kActionMbCharToCode:
            CharToCode(c, code);
            return;
        case kActionCodeToChar:
        case kActionMbCodeToChar:
            CodeToChar(c, code);
            return;
        case kActionGetTime:
            // The cast keeps the low 32 bits of the difference as an unsigned number, so the
            // result is never negative and starts again from 0 after about 49.7 days.
            PushNumber(player, static_cast<double>(
                                   static_cast<uint32_t>(MillisecondClock() - player->constructionClock)));
            return;
        case kActionMakeArray:
            MakeArray(c);
            return;
        case kActionMakeObject:
            MakeObject(c);
            return;
        case kActionTypeOf: {
            ScriptValue v;
            player->TypeOf(&v, Pop(player));
            player->PushValue(v);
            return;
        }
        case kActionAdd:
            TypedAdd(c);
            return;
        case kActionLess: {
            ScriptValue b = Pop(player);
            ScriptValue a = Pop(player);
            PushBooleanResult(c, player->LessThan(a, b));
            return;
        }
        case kActionGreater: {
            ScriptValue b = Pop(player);
            ScriptValue a = Pop(player);
            // a > b is tested as b < a: with a = 5 and b = 3 this asks LessThan(3, 5).
            PushBooleanResult(c, player->LessThan(b, a));
            return;
        }
        case kActionEquals: {
            ScriptValue b = Pop(player);
            ScriptValue a = Pop(player);
            // Before version 6 both operands are reduced to primitives first; from version 6 on
            // LooseEquals gets them as popped.
            if (c.version < 6) {
                ScriptValue primitive;
                player->ToPrimitive(b, &primitive, 1);
                b = primitive;
                player->ToPrimitive(a, &primitive, 1);
                a = primitive;
            }
            PushBooleanResult(c, player->LooseEquals(b, a));
            return;
        }
        case kActionStrictEquals: {
            ScriptValue b = Pop(player);
            ScriptValue a = Pop(player);
            // Strict equality is a type check in front of the loose comparison: within one type
            // class the two agree, and across classes the result is 0.
            PushBooleanResult(c, HasSameTypeClass(a, b) ? player->LooseEquals(b, a) : 0);
            return;
        }
        case kActionToNumber:
            PushNumber(player, ToNumber(player, Pop(player)));
            return;
        case kActionToString: {
            ScriptValue v;
            player->ValueToStringObject(&v, Pop(player));
            player->PushValue(v);
            return;
        }
        case kActionDuplicate: {
            ValueArray& stack = *player->OperandStack();
            // An empty stack is tested for, since index Count() - 1 would lie outside it; a
            // default value is pushed instead.
            player->PushValue(stack.Count() > 0 ? stack.Data()[stack.Count() - 1] : ScriptValue());
            return;
        }
        case kActionSwap: {
            ScriptValue b = Pop(player);
            ScriptValue a = Pop(player);
            // b was on top; pushing it first leaves a on top.
            player->PushValue(b);
            player->PushValue(a);
            return;
        }
        case kActionIncrement:
            IncrementOrDecrement(c, 1);
            return;
        case kActionDecrement:
            IncrementOrDecrement(c, -1);
            return;
        case kActionInstanceOf: {
            ScriptValue b = Pop(player);
            ScriptValue a = Pop(player);
            PushBooleanResult(c, player->IsInstanceOf(a, b));
            return;
        }
        case kActionBitAnd:
        case kActionBitOr:
        case kActionBitXor:
        case kActionShiftLeft:
        case kActionShiftRight:
        case kActionShiftRightUnsigned:
            Bitwise(c, code);
            return;
        default:
            return;  // codes without a handler are no-ops
    }
}

}  // namespace tvx
