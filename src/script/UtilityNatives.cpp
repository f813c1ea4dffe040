// Small native classes: Number (106), Boolean (107), the constructor-frame test (2), value conversions
// (3) and ASCII case conversion (102).
#include <cmath>
#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "core/TextEncoding.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"
#include "script/NumberFormat.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// The native functions here pick their operation from call->methodIndex and put the answer in
// call->result; a path that returns early leaves that result as it was. Number and Boolean objects
// keep their primitive in the native data of the script object, and nativeKind marks which of the
// two it is. The constructor path writes both, and the reading methods check the mark before they
// use the data. Number text, from the method of a Number object or from the conversions class,
// goes through NumberInRadix, which expects a radix already brought into 2 to 36.
constexpr uint8_t kNativeKindNumber = 4;
constexpr uint8_t kNativeKindBoolean = 5;

// Toward zero through 64 bits, keeping the low 32; NaN and infinities give 0.
int32_t TruncateToInteger(double x) {
    // The bound lies just under 2^63, so the cast to int64_t below stays in range; larger
    // magnitudes give 0 as well. For example 4294967297.5 becomes 4294967297, whose low 32 bits
    // are 1.
    if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x))));
}

// The text of a number in a radix: the shortest decimal form for radix 10, else the truncated integer.
void NumberInRadix(NativeCall* call, double value, int32_t radix) {
    // Only radix 10 keeps a fraction: 5.9 in radix 2 is cut to 5 and gives "101". Either call
    // returns a text that is freed below.
    char* text = radix == 10 ? NumberToString(value) : IntegerToString(TruncateToInteger(value), radix);
    if (text == nullptr) return;
    call->result.ReplaceWithString(call->player, text, call->player->CurrentVersion());
    FreeMemory(text);
}

}  // namespace

void NativeNumber(NativeCall* call) {
    CorePlayer* player = call->player;
    // Method 2 serves both as constructor and as plain function. Without construct it only
    // converts its argument, 0 when there is none, and touches no object.
    if (call->methodIndex == 2 && !call->construct) {
        double x = call->argc > 0 ? ScriptValue::ToNumber(call->args[0], 0, player) : 0;
        call->result.ReplaceWithNumber(x, player);
        return;
    }
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (self == nullptr) return;
    if (call->methodIndex == 2) {
        // The value lives as a collected number word in the native data, never as a native pointer.
        ScriptValue v;
        v.SetNumber(call->argc > 0 ? ScriptValue::ToNumber(call->args[0], 0, player) : 0, player);
        self->SetNativeData(v.word);
        self->nativeKind = kNativeKindNumber;
        return;
    }
    // Methods 0 and 1 may be called on an object that was never built as a Number; its native data
    // would then mean something else.
    if (self->nativeKind != kNativeKindNumber) return;
    double value = ScriptValue::FromWord(self->Extension()->nativeData.word).GetNumber();
    if (call->methodIndex == 0) {
        call->result.ReplaceWithNumber(value, player);
    } else if (call->methodIndex == 1) {
        int32_t radix = 10;
        if (call->argc > 0) {
            int32_t r = TruncateToInteger(ScriptValue::ToNumber(call->args[0], 0, player));
            // A radix outside 2 to 36 is ignored and 10 stays. 16.9 is cut to 16, and NaN becomes
            // 0 and so gives 10.
            if (r >= 2 && r <= 36) radix = r;
        }
        NumberInRadix(call, value, radix);
    }
}

void NativeBoolean(NativeCall* call) {
    CorePlayer* player = call->player;
    if (call->methodIndex == 2 && !call->construct) {
        // Without an argument the result is left alone, unlike Number, which gives 0.
        if (call->argc > 0) call->result.ReplaceWithBool(player->ValueToBoolean(call->args[0]));
        return;
    }
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (self == nullptr) return;
    if (call->methodIndex == 2) {
        // The data is a bare 0 or 1, not a tagged value as Number stores; the read below tests it
        // against 0.
        self->SetNativeData(call->argc > 0 && player->ValueToBoolean(call->args[0]) ? 1 : 0);
        self->nativeKind = kNativeKindBoolean;
        return;
    }
    if (self->nativeKind != kNativeKindBoolean) return;
    int flag = self->Extension()->nativeData.word != 0;
    if (call->methodIndex == 0) call->result.ReplaceWithBool(flag);
    if (call->methodIndex == 1) call->result.ReplaceWithString(player, flag ? "true" : "false", player->CurrentVersion());
}

void NativeConstructorTest(NativeCall* call) {
    ScriptFrame* frame = call->player->topFrame;
    call->result.ReplaceWithBool(frame != nullptr && frame->kind == ScriptFrame::kConstruct);
}

void NativeConversions(NativeCall* call) {
    CorePlayer* player = call->player;
    if (call->methodIndex == 4) {
        // Here the number is the this value itself, so a primitive works and no nativeKind is
        // checked.
        int32_t radix = call->argc > 0 ? ScriptValue::ToInteger(call->args[0]) : 10;
        if (radix < 2 || radix > 36) radix = 10;
        NumberInRadix(call, ScriptValue::ToNumber(call->thisValue, 0, player), radix);
        return;
    }
    // The remaining methods take exactly one argument; with none or several the result stays
    // untouched.
    if (call->argc != 1) return;
    ScriptValue v = call->args[0];
    switch (call->methodIndex) {
        case 0: {
            CharBuffer text;
            player->ValueToCharBuffer(v, &text);
            call->result.ReplaceWithStringFromBuffer(player, text, player->CurrentVersion());
            return;
        }
        case 1:
            call->result.ReplaceWithNumber(ScriptValue::ToNumber(v, 0, player), player);
            return;
        case 2:
            call->result.ReplaceWithBool(player->ValueToBoolean(v));
            return;
        case 3:
            if (v.GetType() == ScriptValue::kTagObject) {
                call->result.ReplaceWithObject(v.GetObjectPointer());
            } else {
                ScriptValue wrapped;
                // A clip comes back as itself, while undefined and null cannot be wrapped and
                // leave the result untouched.
                if (player->WrapPrimitive(v, &wrapped)) call->result.Assign(&wrapped);
            }
            return;
        default:
            return;
    }
}

void NativeAsciiCase(NativeCall* call) {
    CorePlayer* player = call->player;
    // ValueToString gives a private copy, so the letters can be changed in place.
    char* text = player->ValueToString(call->thisValue);
    if (text == nullptr) return;
    int version = player->CurrentVersion();
    bool upper = call->methodIndex == 0;
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n;) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (upper && c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c + 32);
        // Multi-byte characters are passed whole, never past the end of the text.
        size_t step = 1;
        // From version 6 the lead byte gives the length as in UTF-8: 0xC3 steps 2. In older
        // double-byte text the second byte may equal an ASCII letter, and changing it would turn
        // the character into another.
        if (version >= 6) {
            if (c >= 0xF0) step = 4;
            else if (c >= 0xE0) step = 3;
            else if (c >= 0xC0) step = 2;
        } else if (IsLeadByte(c)) {
            step = 2;
        }
        i += step < n - i ? step : n - i;
    }
    call->result.ReplaceWithString(player, text, version);
    FreeMemory(text);
}

}  // namespace tvx
