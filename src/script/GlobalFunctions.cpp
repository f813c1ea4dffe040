// The global functions: native class 100 (escape, unescape, parseInt, parseFloat, trace and the unbound
// XML-entity escape), class 200 (Math, isNaN, isFinite) and class 9 (updateAfterEvent).
#include <cmath>
#include <cstring>
#include <limits>

#include "core/CharBuffer.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "core/RandomGenerator.h"
#include "core/TextEncoding.h"
#include "host/PlatformContext.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"

namespace tvx {

namespace {

// Implements text and number functions that scripts call by index, writing answers into
// call->result. NativeGlobalFunctions turns the first argument into text once, lends it to the
// helper for the index and frees it afterwards. NativeMath turns up to two arguments into numbers
// and tries MathNumber first, handling random, isNaN and isFinite itself when that declines. The
// player's current version and code-page setting decide how escaped text is encoded and decoded.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// From version 6, an empty buffer after a non-empty text is taken as a failed code-page
// conversion, and the text is encoded again without the code page. An empty text skips the retry,
// since its empty output is already right.
void Escape(NativeCall* call, const char* text) {
    CorePlayer* player = call->player;
    int version = player->CurrentVersion();
    bool codepage = player->ReadUseCodepage();
    CharBuffer out;
    out.SetText("");
    out.AppendUrlEncoded(text, version, false, codepage);
    // A text the code page cannot hold stays UTF-8.
    if (codepage && version >= 6 && out.Length() == 0 && text[0] != 0) out.AppendUrlEncoded(text, version, false, false);
    call->result.ReplaceWithStringFromBuffer(player, out, version);
}

void Unescape(NativeCall* call, const char* text) {
    CorePlayer* player = call->player;
    int version = player->CurrentVersion();
    bool codepage = player->ReadUseCodepage();
    CharBuffer out;
    out.SetText("");
    const char* end = text + std::strlen(text);
    // The decoder returns where the next character starts, so one pass may consume a whole escape;
    // end gives it the limit of the text.
    for (const char* p = text; p < end;) p = DecodeUrlCharacter(p, end, &out, version, codepage, false, false);
    if (version >= 6 && codepage) {
        char* converted = ConvertToUtf8(out.Data() != nullptr ? out.Data() : "",
                                        IsMultibyteCodePage() ? kEncodingSystemCodePage : kEncodingCodePage1252);
        // The converted text belongs to this function and is freed once the result is set. A null
        // conversion falls through, and the decoded bytes become the result unconverted.
        if (converted != nullptr) {
            call->result.ReplaceWithString(player, converted, version);
            FreeMemory(converted);
            return;
        }
    }
    call->result.ReplaceWithStringFromBuffer(player, out, version);
}

// An explicit radix overrides the choice by prefix, though a hex prefix is still skipped. Without
// a radix, "0x1F" is read as "1F" in base 16 and gives 31.
double ParseInt(const NativeCall* call, const char* text) {
    if (call->argc >= 2) {
        int32_t radix = ScriptValue::ToInteger(call->args[1]);
        return ParseIntegerToNumber(HasHexPrefix(text) ? text + 2 : text, radix);
    }
    if (HasHexPrefix(text)) return ParseIntegerToNumber(text + 2, 16);
    return ParseIntegerToNumber(text, IsOctalLiteral(text) ? 8 : 10);
}

void EscapeXml(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptValue s;
    player->ValueToStringObject(&s, call->args[0]);
    char* text = player->ValueToString(s);
    if (text == nullptr) return;
    CharBuffer out;
    out.SetText("");
    // Going byte by byte does not break UTF-8, because the five escaped characters are ASCII and
    // never occur inside a multibyte sequence. Each source character is replaced once, so the
    // ampersands written here are not escaped again: "a<b" becomes "a&lt;b".
    for (const char* p = text; *p != 0; ++p) {
        switch (*p) {
            case '&': out.AppendText("&amp;"); break;
            case '<': out.AppendText("&lt;"); break;
            case '>': out.AppendText("&gt;"); break;
            case '"': out.AppendText("&quot;"); break;
            case '\'': out.AppendText("&apos;"); break;
            default: out.AppendChar(*p); break;
        }
    }
    FreeMemory(text);
    call->result.ReplaceWithStringFromBuffer(player, out, player->CurrentVersion());
}

}  // namespace

// With no argument, or a null conversion, the result is left untouched. The cases break instead of
// returning so that the text is freed at the end.
void NativeGlobalFunctions(NativeCall* call) {
    CorePlayer* player = call->player;
    if (call->argc < 1) return;
    // Every index converts its argument first, trace included: an object's toString runs once.
    char* text = player->ValueToString(call->args[0]);
    if (text == nullptr) return;
    switch (call->methodIndex) {
        case 0:
            Escape(call, text);
            break;
        case 1:
            Unescape(call, text);
            break;
        case 2:
            call->result.ReplaceWithNumber(ParseInt(call, text), player);
            break;
        case 3: {
            double x;
            // x is read only when the parse succeeds; otherwise it may be unset and NaN is
            // returned.
            call->result.ReplaceWithNumber(ParseFloat(text, &x, false) ? x : kNaN, player);
            break;
        }
        case 5:
            EscapeXml(call);
            break;
        default:  // trace: lines go to the host's sink when it keeps one (tvxplayer --trace)
            if (player->traceSink != nullptr) player->traceSink(text, player->CurrentVersion());
            break;
    }
    FreeMemory(text);
}

// Returns false, with out unwritten, for the three indexes the caller must handle itself; an
// unknown index counts as handled and gives NaN.
bool MathNumber(int32_t index, int32_t argc, double x, double y, double* out) {
    double r;
    switch (index) {
        case 0: r = std::fabs(x); break;
        case 1:
            // No arguments give infinity, the neutral start of a minimum. With one argument
            // NativeMath passes y as NaN, so a lone 3 gives NaN.
            if (argc == 0) r = kInfinity;
            else if (std::isnan(x) || std::isnan(y)) r = kNaN;
            else r = x < y ? x : y;
            break;
        case 2:
            if (argc == 0) r = -kInfinity;
            else if (std::isnan(x) || std::isnan(y)) r = kNaN;
            else r = x > y ? x : y;
            break;
        case 3: r = std::sin(x); break;
        case 4: r = std::cos(x); break;
        case 5: r = std::atan2(x, y); break;
        case 6: r = std::tan(x); break;
        case 7: r = std::exp(x); break;
        case 8: r = std::log(x); break;
        case 9: r = std::sqrt(x); break;
        // Halves round upward: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
        case 10: r = std::floor(x + 0.5); break;
        case 12: r = std::floor(x); break;
        case 13: r = std::ceil(x); break;
        case 14: r = std::atan(x); break;
        // The arc sine comes from the two legs of a right triangle: x = 1 gives atan2(1, 0), a
        // quarter turn. Beyond 1 or below -1 the root is of a negative number and the result is
        // NaN.
        case 15: r = std::atan2(x, std::sqrt(1 - x * x)); break;
        case 16: r = std::atan2(std::sqrt(1 - x * x), x); break;
        case 17: r = Power(x, y); break;
        case 11:  // random, isNaN and isFinite are no function of numbers to numbers
        case 18:
        case 19:
            return false;
        default: r = kNaN; break;
    }
    *out = r;
    return true;
}

double MathRandom(CorePlayer* player) {
    PlatformContext* host = player->Host();
    static RandomGenerator fallback;
    RandomGenerator& generator = host != nullptr ? host->scriptRandom : fallback;
    // The factor is 2 to the power -31, so a draw of 1073741824 gives 0.5. Players without a host
    // share the one static generator.
    return generator.Next() * 4.656612873077393e-10;
}

void NativeMath(NativeCall* call) {
    CorePlayer* player = call->player;
    // Missing arguments become NaN, so isNaN without an argument is true and isFinite is false.
    // Both conversions happen before the index is looked at.
    double x = call->argc > 0 ? ScriptValue::ToNumber(call->args[0], 0, player) : kNaN;
    double y = call->argc > 1 ? ScriptValue::ToNumber(call->args[1], 0, player) : kNaN;
    double r;
    if (MathNumber(call->methodIndex, call->argc, x, y, &r)) {
        call->result.ReplaceWithNumber(r, player);
        return;
    }
    switch (call->methodIndex) {
        case 11:
            r = MathRandom(player);
            break;
        case 18:
            call->result.ReplaceWithBool(std::isnan(x));
            return;
        case 19:
            call->result.ReplaceWithBool(std::isfinite(x));
            return;
        default: r = kNaN; break;
    }
    call->result.ReplaceWithNumber(r, player);
}

// Only raises a flag on the player; nothing is drawn during the call.
void NativeUpdateAfterEvent(NativeCall* call) { call->player->displayUpdateRequested = true; }

}  // namespace tvx
