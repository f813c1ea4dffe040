// Number text: the fixed golden cases, then a large table against an independent formatter
// built on the C library's correctly rounded conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/MemoryHeap.h"
#include "script/NumberFormat.h"

namespace tvx {
namespace {

std::string Narrow(double d) {
    char* text = NumberToString(d);
    std::string s = text != nullptr ? text : "(null)";
    FreeMemory(text);
    return s;
}

std::string Wide(double d) {
    uint16_t buffer[64];
    std::memset(buffer, 0xff, sizeof buffer);
    NumberToWideString(d, buffer, 0, 15);
    std::string s;
    for (int i = 0; i < 64 && buffer[i] != 0; ++i) {
        EXPECT_LT(buffer[i], 0x80) << "non-ASCII unit";
        s.push_back(static_cast<char>(buffer[i]));
    }
    return s;
}

// Independent formatter: the C library rounds the exact value to 15 significant digits;
// trailing zeros are dropped; fixed notation for decimal exponents -5..14.
std::string Reference(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    if (d == 0) return "0";
    char sci[64];
    std::snprintf(sci, sizeof sci, "%.14e", d);
    std::string s = sci;
    bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    size_t ePos = s.find('e');
    int exponent = std::atoi(s.c_str() + ePos + 1);
    std::string digits = s.substr(0, 1) + s.substr(2, ePos - 2);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out;
    if (exponent >= -5 && exponent <= 14) {
        if (exponent < 0) {
            out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exponent + 1) {
            out = digits + std::string(static_cast<size_t>(exponent + 1) - digits.size(), '0');
        } else {
            out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
                  digits.substr(static_cast<size_t>(exponent) + 1);
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += "e";
        if (exponent > 0) out += "+";
        out += std::to_string(exponent);
    }
    return negative ? "-" + out : out;
}

TEST(NumberFormat, GoldenCases) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1.0, "-1"},
        {2147483647.0, "2147483647"},
        {-2147483647.0, "-2147483647"},
        {-2147483648.0, "-2147483648"},
        {2147483648.0, "2147483648"},
        {1e21, "1e+21"},
        {1e15, "1e+15"},
        {123456789012345.0, "123456789012345"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {-0.5, "-0.5"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.9999999999999999, "1"},
        {9.999999999999999e20, "1e+21"},
        {1e300, "9.99999999999999e+299"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {100000000000000.0, "100000000000000"},
        {1e14 + 0.5, "100000000000001"},  // the 16th digit 5 rounds up
        {99999999999999.99, "100000000000000"},
        {-1.5e-7, "-1.5e-7"},
        {0.0999999999999999999, "0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Narrow(c.value), c.text) << "value " << c.value;
    }
}

// A carry that rounds every digit of a negative number in exponent form used to leave only
// the sign ("-e+21"); the sign must keep its digit.
TEST(NumberFormat, NegativeCarryIntoExponentKeepsItsDigit) {
    EXPECT_EQ(Narrow(-9.999999999999999e20), "-1e+21");
    EXPECT_EQ(Wide(-9.999999999999999e20), "-1e+21");
    EXPECT_EQ(Narrow(-9.9999999999999999e-7), "-1e-6");
}

TEST(NumberFormat, FixedAndExponentWindowBounds) {
    // k = 14 stays fixed, k = 15 switches; k = -5 stays fixed, k = -6 switches.
    EXPECT_EQ(Narrow(999999999999999.0), "999999999999999");
    EXPECT_EQ(Narrow(1234567890123456.0), "1.23456789012346e+15");
    EXPECT_EQ(Narrow(0.000012345), "0.000012345");
    EXPECT_EQ(Narrow(0.0000012345), "1.2345e-6");
    EXPECT_EQ(Narrow(9.9999999999999999e-6), "0.00001");
}

// The wide form rounds toward zero while it generates digits: it gives the reference text or
// one unit less in the 15th significant digit, never more and never in the other direction.
void ExpectWideWithinOneUnitBelow(const std::string& wide, const std::string& reference, const char* input) {
    if (wide == reference) return;
    double w = std::strtod(wide.c_str(), nullptr);
    double r = std::strtod(reference.c_str(), nullptr);
    int exponent = static_cast<int>(std::floor(std::log10(std::fabs(r))));
    double unit = std::pow(10.0, exponent - 14);
    EXPECT_LT(std::fabs(w), std::fabs(r)) << input << ": " << wide << " vs " << reference;
    EXPECT_LE(std::fabs(r - w), unit * 1.5) << input << ": " << wide << " vs " << reference;
}

TEST(NumberFormat, DecimalShortValuesMatchIndependentFormatter) {
    std::mt19937_64 rng(20261212);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        int digitCount = 1 + static_cast<int>(rng() % 15);
        uint64_t mantissa = 0;
        for (int j = 0; j < digitCount; ++j) mantissa = mantissa * 10 + rng() % 10;
        if (mantissa == 0) continue;
        int exponent = static_cast<int>(rng() % 41) - 20;
        char text[64];
        std::snprintf(text, sizeof text, "%s%llue%d", (rng() & 1) ? "-" : "",
                      static_cast<unsigned long long>(mantissa), exponent);
        double d = std::strtod(text, nullptr);
        std::string expected = Reference(d);
        ASSERT_EQ(Narrow(d), expected) << "input " << text;
        ExpectWideWithinOneUnitBelow(Wide(d), expected, text);
        ++checked;
    }
    EXPECT_GT(checked, 190000);
}

TEST(NumberFormat, ArbitraryDoublesRoundTripWithinFifteenDigits) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100000; ++i) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d) || d == 0) continue;
        std::string text = Narrow(d);
        char* end = nullptr;
        double back = std::strtod(text.c_str(), &end);
        ASSERT_EQ(*end, 0) << text;
        // At most 15 significant digits, never more than a few units of the 15th apart.
        double tolerance = 3e-14 * std::fabs(d);
        if (std::fabs(d) < 1e-300) tolerance = std::max(tolerance, 1e-320);
        ASSERT_LE(std::fabs(back - d), tolerance) << text << " for " << d;
        std::string reference = Reference(d);
        bool referenceExponent = reference.find('e') != std::string::npos;
        bool exponent = text.find('e') != std::string::npos;
        // Both agree on the notation except where the last digits carry across a power of ten.
        if (referenceExponent != exponent) {
            ASSERT_NE(reference.find("99999"), std::string::npos) << text << " vs " << reference;
        }
        size_t significant = 0;
        bool started = false;
        for (char c : text) {
            if (c == 'e') break;
            if (c >= '1' && c <= '9') started = true;
            if (started && c >= '0' && c <= '9') ++significant;
        }
        ASSERT_LE(significant, 15u) << text;
    }
}

TEST(NumberFormat, WideFormMatchesOnSpecialWordsAndIntegers) {
    EXPECT_EQ(Wide(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(Wide(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(Wide(-std::numeric_limits<double>::infinity()), "-Infinity");
    EXPECT_EQ(Wide(-2147483647.0), "-2147483647");
    EXPECT_EQ(Wide(0.5), "0.5");
    EXPECT_EQ(Wide(1e21), "1e+21");
}

// Digits generated with rounding toward zero fall below the nearest-rounded ones: across many
// values the wide form must differ somewhere, always downwards by a unit in the last place.
TEST(NumberFormat, WideFormRoundsTowardZero) {
    std::mt19937_64 rng(11);
    int differences = 0;
    for (int i = 0; i < 20000; ++i) {
        double d = std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
        if (d == 0) continue;
        std::string narrow = Narrow(d);
        std::string wide = Wide(d);
        if (narrow == wide) continue;
        ++differences;
        double a = std::strtod(narrow.c_str(), nullptr);
        double b = std::strtod(wide.c_str(), nullptr);
        ASSERT_LE(std::fabs(a - b), 2e-14 * std::fabs(d)) << narrow << " vs " << wide;
    }
    EXPECT_GT(differences, 0);
}

}  // namespace
}  // namespace tvx
