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
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"

namespace tvx {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    size_t n = std::strlen(text);
    for (size_t p = 0; p < n;) {
        uint8_t c = static_cast<uint8_t>(text[p]);
        if (version >= 6 && !codepage && c >= 0xC0) {
            // A multi-byte UTF-8 sequence is copied whole, never past the end of the text.
            size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : 6;
            if (length > n - p) length = n - p;
            for (size_t i = 0; i < length; ++i) out.AppendChar(text[p + i]);
            p += length;
            continue;
        }
        if (c == '%') {
            int high = p + 1 < n ? HexValue(static_cast<uint8_t>(text[p + 1])) : -1;
            if (high < 0) {
                p += 2;  // "%" and the character after it are dropped
                continue;
            }
            int low = p + 2 < n ? HexValue(static_cast<uint8_t>(text[p + 2])) : -1;
            if (low >= 0) out.AppendChar(static_cast<char>(high << 4 | low));
            p += 3;
            continue;
        }
        out.AppendChar(c == '+' ? ' ' : static_cast<char>(c));
        ++p;
    }
    if (version >= 6 && codepage) {
        char* converted = ConvertToUtf8(out.Data() != nullptr ? out.Data() : "",
                                        IsMultibyteCodePage() ? kEncodingSystemCodePage : kEncodingCodePage1252);
        if (converted != nullptr) {
            call->result.ReplaceWithString(player, converted, version);
            FreeMemory(converted);
            return;
        }
    }
    call->result.ReplaceWithStringFromBuffer(player, out, version);
}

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
            call->result.ReplaceWithNumber(ParseFloat(text, &x, false) ? x : kNaN, player);
            break;
        }
        case 5:
            EscapeXml(call);
            break;
        default:  // trace: this player has no output window
            break;
    }
    FreeMemory(text);
}

void NativeMath(NativeCall* call) {
    CorePlayer* player = call->player;
    double x = call->argc > 0 ? ScriptValue::ToNumber(call->args[0], 0, player) : kNaN;
    double y = call->argc > 1 ? ScriptValue::ToNumber(call->args[1], 0, player) : kNaN;
    double r;
    switch (call->methodIndex) {
        case 0: r = std::fabs(x); break;
        case 1:
            if (call->argc == 0) r = kInfinity;
            else if (std::isnan(x) || std::isnan(y)) r = kNaN;
            else r = x < y ? x : y;
            break;
        case 2:
            if (call->argc == 0) r = -kInfinity;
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
        case 10: r = std::floor(x + 0.5); break;
        case 11: {
            PlatformContext* host = player->Host();
            static RandomGenerator fallback;
            RandomGenerator& generator = host != nullptr ? host->scriptRandom : fallback;
            r = generator.Next() * 4.656612873077393e-10;
            break;
        }
        case 12: r = std::floor(x); break;
        case 13: r = std::ceil(x); break;
        case 14: r = std::atan(x); break;
        case 15: r = std::atan2(x, std::sqrt(1 - x * x)); break;
        case 16: r = std::atan2(std::sqrt(1 - x * x), x); break;
        case 17: r = Power(x, y); break;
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

void NativeUpdateAfterEvent(NativeCall* call) { call->player->displayUpdateRequested = true; }

}  // namespace tvx
