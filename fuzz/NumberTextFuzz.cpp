// Numbers in text. Arbitrary text must parse the same through the 8-bit and the 16-bit parsers, a strict
// success must also be a lenient one with the same value, and numbers formatted by the program must parse
// back exactly (integers in every radix, decimals through the float parser).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "core/MemoryHeap.h"
#include "core/NumberText.h"

namespace {

bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void CheckArbitraryText(const char* text, size_t length, int radix) {
    std::vector<uint16_t> wide(length + 1);
    tvx::WidenAscii(text, wide.data());
    for (bool strict : {true, false}) {
        int32_t narrowValue = 0x5A5A5A5A, wideValue = 0x5A5A5A5A;
        bool narrowOk = tvx::ParseIntegerRadix(text, &narrowValue, radix, strict);
        bool wideOk = tvx::ParseIntegerRadixWide(wide.data(), &wideValue, radix, strict);
        FUZZ_CHECK(narrowOk == wideOk);
        FUZZ_CHECK(narrowValue == wideValue);
    }
    int32_t strictValue = 0, lenientValue = 0;
    if (tvx::ParseIntegerRadix(text, &strictValue, radix, true)) {
        FUZZ_CHECK(tvx::ParseIntegerRadix(text, &lenientValue, radix, false));
        FUZZ_CHECK(strictValue == lenientValue);
    }
    double strictNumber = 1.5, lenientNumber = 2.5;
    if (tvx::ParseFloat(text, &strictNumber, true)) {
        FUZZ_CHECK(tvx::ParseFloat(text, &lenientNumber, false));
        FUZZ_CHECK(SameDouble(strictNumber, lenientNumber));
    } else {
        FUZZ_CHECK(strictNumber == 1.5);  // untouched on failure
    }
    double parsed = tvx::ParseIntegerToNumber(text, radix);
    FUZZ_CHECK(std::isnan(parsed) || std::floor(parsed) == parsed || std::isinf(parsed));

    const char* separator = tvx::FindLastPathSeparator(text, radix & 1, radix & 2);
    FUZZ_CHECK(!separator || (separator >= text && separator < text + length));
    const char* last = tvx::FindLastOfTwoChars(':', '.', text);
    FUZZ_CHECK(!last || (last >= text && last < text + length && (*last == ':' || *last == '.')));
    tvx::IsSlashPath(wide.data());
    tvx::IsOctalLiteral(text);
    tvx::HasHexPrefix(text);
}

void CheckFormattedValue(int32_t value, int radix) {
    char* text = tvx::IntegerToString(value, radix);
    if (radix < 2 || radix > 36) {
        FUZZ_CHECK(!text);
        return;
    }
    FUZZ_CHECK(text);
    uint16_t wide[34];
    FUZZ_CHECK(tvx::IntegerToStringWide(value, wide, radix));
    size_t length = std::strlen(text);
    FUZZ_CHECK(length < 34);
    for (size_t i = 0; i <= length; ++i) FUZZ_CHECK(wide[i] == static_cast<uint8_t>(text[i]));

    int32_t back = ~value;
    FUZZ_CHECK(tvx::ParseIntegerRadix(text, &back, radix, true));
    FUZZ_CHECK(back == value);
    FUZZ_CHECK(tvx::ParseIntegerToNumber(text, radix) == static_cast<double>(value));
    tvx::FreeMemory(text);

    char decimal[16];
    std::snprintf(decimal, sizeof(decimal), "%d", value);
    double number = 0;
    FUZZ_CHECK(tvx::ParseFloat(decimal, &number, true));
    FUZZ_CHECK(number == static_cast<double>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    int32_t value = static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    int radix = data[4] % 40;
    CheckFormattedValue(value, radix);

    std::vector<char> text(data + 5, data + size);
    text.push_back(0);
    CheckArbitraryText(text.data(), std::strlen(text.data()), radix < 2 || radix > 36 ? 10 : radix);
    // Powers of ten applied bit by bit: finite or infinite, never a stray NaN from a finite start.
    double scaled = tvx::ScaleByPowerOfTen(value % 700, static_cast<double>(data[4]));
    FUZZ_CHECK(!std::isnan(scaled));
    return 0;
}
