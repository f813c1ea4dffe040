// Numbers become text through repeated multiplication by ten in double precision, so the
// digits of a double are those the arithmetic gives, not its exact decimal expansion.
#include "script/NumberFormat.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/NumberText.h"

namespace tvx {

namespace {

constexpr double kLog10Of2 = 0.301029995663981;
constexpr int kSignificantDigits = 15;
constexpr int kWorkBufferSize = 272;

// Truncation of a scaled mantissa; inexact scaling can leave values the loop does not expect.
int TruncateDigit(double m) {
    if (!(m >= 0.0)) return 0;
    if (m >= 2147483647.0) return 2147483647;
    return static_cast<int>(m);
}

int DecimalExponentEstimate(int binaryExponent) {
    double t = (binaryExponent - 1) * kLog10Of2;
    double rounded = t >= 0 ? t + 0.5 : t - 0.5;
    return static_cast<int>(rounded);
}

// Writes the text of a finite, non-integral-shortcut number into buf; returns its length.
// Kept out of line so that no floating-point operation moves across a rounding-mode change.
[[gnu::noinline]] int FormatDigits(double d, char* buf) {
    int pos = 0;
    if (d < 0) {
        buf[pos++] = '-';
        d = -d;
    }
    const int start = pos;  // the first character after the sign

    int e = 0;
    std::frexp(d, &e);
    int k = DecimalExponentEstimate(e);
    double m = ScaleByPowerOfTen(-k, d);
    if (TruncateDigit(m) == 0) {
        --k;
        m = ScaleByPowerOfTen(-k, d);
    }
    if (TruncateDigit(m) >= 10) {
        ++k;
        m = ScaleByPowerOfTen(-k, d);
    }

    auto nextDigit = [&m]() {
        int digit = TruncateDigit(m);
        m = (m - digit) * 10.0;
        return static_cast<char>('0' + digit);
    };

    int exponent = 0;
    if (k >= -5 && k <= -1) {
        buf[pos++] = '0';
        buf[pos++] = '0';
        buf[pos++] = '.';
        for (int i = 0; i < -k - 1; ++i) buf[pos++] = '0';
        for (int i = 0; i < kSignificantDigits; ++i) buf[pos++] = nextDigit();
    } else if (k >= 15) {
        buf[pos++] = nextDigit();
        buf[pos++] = '.';
        for (int i = 0; i < kSignificantDigits - 1; ++i) buf[pos++] = nextDigit();
        exponent = k;
    } else {
        // 0 <= k <= 14, or k <= -6 laid out as k = 0 with the exponent kept aside.
        int whole = k;
        if (k < 0) {
            exponent = k;
            whole = 0;
        }
        buf[pos++] = '0';  // absorbs a carry from rounding
        char first = nextDigit();
        if (first != '0') buf[pos++] = first;
        for (int i = 0; i < whole; ++i) buf[pos++] = nextDigit();
        buf[pos++] = '.';
        for (int i = 0; i < kSignificantDigits - 1 - whole; ++i) {
            if (m == 0.0) {
                buf[pos++] = '0';
            } else {
                buf[pos++] = nextDigit();
            }
        }
    }

    if (TruncateDigit(m) >= 5) {
        for (int i = pos - 1; i >= 0; --i) {
            if (buf[i] < '0') continue;
            if (buf[i] == '9') {
                buf[i] = '0';
                continue;
            }
            ++buf[i];
            break;
        }
    }

    while (pos > start && buf[pos - 1] == '0') --pos;
    if (pos > start && buf[pos - 1] == '.') --pos;

    if (exponent != 0) {
        // The search starts after the sign: a carry that zeroed every digit of a negative
        // number must still give "-1e..." and not lose its digits to the sign.
        int first = start;
        while (first < pos && buf[first] == '0') ++first;
        if (first == pos) {
            buf[pos++] = '1';
            ++exponent;
        } else {
            int last = pos - 1;
            while (buf[last] == '0') --last;
            if (first == last) {
                exponent += pos - first - 1;
                pos = first + 1;
            }
        }
        buf[pos++] = 'e';
        if (exponent > 0) buf[pos++] = '+';
        char digits[16];
        int n = 0;
        unsigned magnitude = exponent < 0 ? 0u - static_cast<unsigned>(exponent) : static_cast<unsigned>(exponent);
        if (exponent < 0) buf[pos++] = '-';
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (n > 0) buf[pos++] = digits[--n];
    }

    if (pos - start >= 2 && buf[start] == '0' && buf[start + 1] != '.') {
        std::memmove(buf + start, buf + start + 1, static_cast<size_t>(pos - start - 1));
        --pos;
    }
    buf[pos] = 0;
    return pos;
}

// The words every form writes for the numbers that have no digits; null for finite numbers.
const char* NonFiniteText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return nullptr;
}

// Integral values of the 32-bit range print as plain integers; -2147483648 is left to the
// digit loop, as the conversion cannot tell it from an out-of-range value.
bool IntegerShortcut(double d, int32_t& out) {
    int32_t i = RoundDoubleToInt(d);
    if (static_cast<double>(i) != d || i == INT32_MIN) return false;
    out = i;
    return true;
}

}  // namespace

char* NumberToString(double value) {
    const char* word = NonFiniteText(value);
    char work[kWorkBufferSize];
    int32_t integer = 0;
    int length = 0;
    if (word != nullptr) {
        length = static_cast<int>(std::strlen(word));
        std::memcpy(work, word, static_cast<size_t>(length) + 1);
    } else if (IntegerShortcut(value, integer)) {
        return IntegerToString(integer, 10);
    } else {
        length = FormatDigits(value, work);
    }
    char* text = static_cast<char*>(AllocateMemory(static_cast<size_t>(length) + 1));
    if (text != nullptr) std::memcpy(text, work, static_cast<size_t>(length) + 1);
    return text;
}

void NumberToWideString(double value, uint16_t* buffer, int /*mode*/, int /*digits*/) {
    char work[kWorkBufferSize];
    const char* word = NonFiniteText(value);
    int32_t integer = 0;
    if (word != nullptr) {
        std::strcpy(work, word);
    } else if (IntegerShortcut(value, integer)) {
        IntegerToStringWide(integer, buffer, 10);
        return;
    } else {
        int saved = std::fegetround();
        std::fesetround(FE_TOWARDZERO);
        FormatDigits(value, work);
        std::fesetround(saved);
    }
    int i = 0;
    for (; work[i] != 0; ++i) buffer[i] = static_cast<uint8_t>(work[i]);
    buffer[i] = 0;
}

}  // namespace tvx
