/*
 * Checks conversions between text and numbers, and the small scanners for signs, white space,
 * digits and paths. Tables fix which input is accepted, what is stored and what a failure leaves
 * behind. Where many values are tried, strtod and to_chars serve as the reference. Results that
 * must match exactly go through SameDouble, while those that may be off by a few roundings go
 * through UlpDistance.
 */
#include "core/NumberText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/MemoryHeap.h"

namespace tvx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes ownership of the text: copies it, then releases it with FreeMemory. A null result turns
// into "<null>", so a refused radix can stand in the same table as real text.
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  FreeMemory(text);
  return s;
}

// Distance in representable doubles (both finite, same sign).
int64_t UlpDistance(double a, double b) {
  // For finite doubles of one sign, the bit patterns read as integers run in the same order as the
  // values, so neighbouring doubles differ by exactly 1. With opposite signs the difference would
  // mean nothing.
  int64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return std::llabs(x - y);
}

// Plain == is too strict for NaN, which never equals itself, and too loose for zero, where 0.0 ==
// -0.0. Both are settled here, so tables can expect kNaN and -0.0.
bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// Parsing stops at the first character that is no digit of the radix, so "12abc" gives 12, but
// text without a leading digit gives NaN, as do radix 1 and 37. A digit must follow the sign
// directly: "- 1" is NaN. The last two rows are 2^53 - 1 and 2^53, both exact.
TEST(NumberTextTest, ParseIntegerToNumberTable) {
  struct Case {
    const char* text;
    int radix;
    double expected;
  } cases[] = {
      {"  -ff", 16, -255}, {"12abc", 10, 12}, {"abc", 10, kNaN}, {"10", 37, kNaN}, {"10", 1, kNaN},
      {"\t\r\n 7", 10, 7}, {"+z", 36, 35}, {"Z", 36, 35}, {"-0", 10, -0.0}, {"- 1", 10, kNaN},
      {"", 10, kNaN}, {"777", 8, 511}, {"8", 8, kNaN}, {"\v1", 10, kNaN},  // \v is no white space
      {"1fffffffffffff", 16, 9007199254740991.0}, {"20000000000001", 16, 9007199254740992.0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameDouble(ParseIntegerToNumber(c.text, c.radix), c.expected)) << c.text << " radix " << c.radix;
  }
  // Past 2^53 each step rounds: close to the true value, not always nearest.
  EXPECT_LE(UlpDistance(ParseIntegerToNumber("99999999999999999999", 10), 1e20), 4);
}

// Strict mode refuses anything after the digits, where loose mode stops: "12 " fails or gives 12.
// Most failures leave the output alone, but "x" fails and still stores 0. Values wrap modulo 2^32:
// 4294967297 is 2^32 + 1 and gives 1, and 2147483648 gives INT32_MIN.
TEST(NumberTextTest, ParseIntegerRadixTable) {
  struct Case {
    const char* text;
    int radix;
    bool strict;
    bool ok;
    int32_t stored;  // 99 means "untouched"
  } cases[] = {
      {"12 ", 10, true, false, 99},  {"12 ", 10, false, true, 12}, {"-", 10, false, false, 99},
      {"", 10, false, false, 99},    {"  -7f", 16, true, true, -127}, {"x", 10, false, false, 0},
      {"4294967297", 10, true, true, 1},                  // wraps silently
      {"2147483648", 10, true, true, INT32_MIN},
      {"10", 37, false, false, 99}, {"z", 36, true, true, 35}, {"19", 8, false, true, 1},
  };
  for (const Case& c : cases) {
    int32_t out = 99;
    EXPECT_EQ(ParseIntegerRadix(c.text, &out, c.radix, c.strict), c.ok) << c.text;
    EXPECT_EQ(out, c.stored) << c.text;
    // The table text is plain ASCII, so widening char by char is enough to run the same cases
    // through the wide version, which must agree in both result and stored value.
    std::u16string wide(c.text, c.text + std::strlen(c.text));
    int32_t wideOut = 99;
    EXPECT_EQ(ParseIntegerRadixWide(reinterpret_cast<const uint16_t*>(wide.c_str()), &wideOut, c.radix, c.strict),
              c.ok);
    EXPECT_EQ(wideOut, c.stored);
  }
  int32_t out = 5;
  EXPECT_FALSE(ParseIntegerRadixWide(nullptr, &out, 10, false));
  EXPECT_FALSE(ParseIntegerRadix(nullptr, &out, 10, false));
  const uint16_t nonAscii[] = {'1', 0x0661, 0};  // an Arabic-Indic digit is no digit
  EXPECT_FALSE(ParseIntegerRadixWide(nonAscii, &out, 10, true));
}

// At least one digit is needed before or after the point, so ".5" and "5." pass while "+." and
// "e5" fail. An exponent mark without digits is ignored even in strict mode: "1.5e" is 1.5.
// Overflow and underflow still count as success and give infinity or 0.
TEST(NumberTextTest, ParseFloatAcceptanceTable) {
  struct Case {
    const char* text;
    bool strict;
    bool ok;
    double value;
  } cases[] = {
      {".5", true, true, 0.5},      {"5.", true, true, 5},        {"e5", false, false, 0},
      {"1.5e", true, true, 1.5},    {"1.2.3", false, true, 1.2},  {"1.2.3", true, false, 0},
      {"  -2.5e+2", true, true, -250}, {"1E-2", true, true, 0.01}, {"+.", false, false, 0},
      {"12abc", false, true, 12},   {"12abc", true, false, 0},    {"-0", true, true, -0.0},
      {"1e400", true, true, kInf},  {"-1e400", true, true, -kInf}, {"1e-400", true, true, 0},
      {"0e999999", true, true, 0},  {"Infinity", false, false, 0}, {"NaN", false, false, 0},
      {"007", true, true, 7},       {"1.5e5x", false, true, 150000},
  };
  for (const Case& c : cases) {
    // 42 is the value of no row, so a write on failure shows up.
    double out = 42;
    EXPECT_EQ(ParseFloat(c.text, &out, c.strict), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(SameDouble(out, c.value)) << c.text << " gave " << out;
    } else {
      EXPECT_EQ(out, 42) << c.text;  // untouched on failure
    }
  }
}

// Hard doubles written with %.17g and read back: the digit-by-digit sum is
// not correctly rounded, so strtod is the oracle within a few units in the
// last place; integers up to 2^53 and the special values are exact.
TEST(NumberTextTest, ParseFloatOnHardDoubles) {
  const double denormalMin = std::numeric_limits<double>::denorm_min();
  // Covers both zeros, the smallest subnormals, both sides of DBL_MIN, the largest finite values,
  // the area around 2^53 and decimals with no exact binary form.
  const double hard[] = {
      0.0, -0.0, denormalMin, -denormalMin, 3 * denormalMin, DBL_MIN, DBL_MIN - denormalMin,
      DBL_MAX, -DBL_MAX, 9007199254740991.0, 9007199254740992.0, 9007199254740994.0,
      -9007199254740993.0, 0.1, 0.3, 1.0 / 3, 1e22, 1e23, 4.35, 2.2250738585072011e-308, 1e-300,
      123456789012345678.0, 5e-324 * 1234567,
  };
  // Ample for %.17g: a sign, 17 digits, a point and an exponent such as e-308 take 24 characters.
  char text[64];
  for (double d : hard) {
    std::snprintf(text, sizeof text, "%.17g", d);
    double parsed = 42;
    ASSERT_TRUE(ParseFloat(text, &parsed, true)) << text;
    double oracle = std::strtod(text, nullptr);
    // The sign is compared separately because UlpDistance is only meaningful for equal signs; this
    // also catches a lost minus on -0.0.
    EXPECT_EQ(std::signbit(parsed), std::signbit(oracle)) << text;
    EXPECT_LE(UlpDistance(parsed, oracle), 8) << text << " gave " << parsed;
  }
  // Exact integers, including the 2^53 neighbours that round to even.
  const char* exact[] = {"9007199254740991", "9007199254740992", "9007199254740993",
                         "9007199254740995", "-9007199254740997", "4503599627370497", "0"};
  // 2^53 + 1 lies halfway between two doubles and goes to 9007199254740992; 2^53 + 3 goes to
  // 9007199254740996.
  for (const char* t : exact) {
    double parsed = 0;
    ASSERT_TRUE(ParseFloat(t, &parsed, true));
    EXPECT_TRUE(SameDouble(parsed, std::strtod(t, nullptr))) << t;
  }
  // Random finite doubles of every exponent.
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, 8);
    // Random bits with all exponent bits set are infinity or NaN, which ParseFloat does not read,
    // so they are skipped.
    if (!std::isfinite(d)) continue;
    std::snprintf(text, sizeof text, "%.17g", d);
    double parsed = 0;
    ASSERT_TRUE(ParseFloat(text, &parsed, true)) << text;
    ASSERT_LE(UlpDistance(parsed, std::strtod(text, nullptr)), 8) << text;
  }
}

// The exponent comes first, the value second: (3, 2) is 2 * 10^3. A negative exponent divides by
// the positive power rather than multiplying by an inexact 0.01, which is why 5 / 100 is exactly
// the literal 0.05.
TEST(NumberTextTest, ScaleByPowerOfTen) {
  EXPECT_EQ(ScaleByPowerOfTen(0, 7), 7);
  EXPECT_EQ(ScaleByPowerOfTen(3, 2), 2000);
  EXPECT_EQ(ScaleByPowerOfTen(-2, 5), 0.05);  // 5 / 100, one rounding
  EXPECT_EQ(ScaleByPowerOfTen(22, 1), 1e22);
  // Powers come from squaring, so from 10^64 up they are not the correctly rounded literals.
  volatile double p16 = 1e16, p32 = p16 * p16, p64 = p32 * p32, p128 = p64 * p64, p256 = p128 * p128;
  // 308 is 4 + 16 + 32 + 256, one factor for each set bit, taken from the lowest up. Each product
  // rounds, so the expected value must use the same factors in the same order.
  EXPECT_EQ(ScaleByPowerOfTen(308, 1), 1.0 * 1e4 * p16 * p32 * p256);  // bits 2, 4, 5, 8
  EXPECT_EQ(ScaleByPowerOfTen(-300, 7), 7 / 1e4 / 1e8 / p32 / p256);   // bits 2, 3, 5, 8
  EXPECT_NE(p256, 1e256);  // the two ways really differ here
  EXPECT_EQ(ScaleByPowerOfTen(309, 2), kInf);
  EXPECT_EQ(ScaleByPowerOfTen(-400, 1), 0);
  EXPECT_EQ(ScaleByPowerOfTen(600, -3), -kInf);
  EXPECT_EQ(ScaleByPowerOfTen(700, 1e-300), kInf);
  // INT32_MIN has no positive counterpart in 32 bits, so this exponent cannot simply be negated.
  EXPECT_EQ(ScaleByPowerOfTen(INT32_MIN, 1), 0);
  EXPECT_TRUE(SameDouble(ScaleByPowerOfTen(INT32_MAX, -0.0), -0.0));  // never 0 x inf
  // 600 is 8 + 16 + 64 + 256 + 256. 10^600 is beyond a double, yet the result near 1e-300 is not,
  // so the value has to be divided step by step.
  EXPECT_EQ(ScaleByPowerOfTen(-600, 1e300), 1e300 / 1e8 / p16 / p64 / p256 / p256);
}

TEST(NumberTextTest, IntegerToStringAgainstToChars) {
  struct Case {
    int32_t value;
    int radix;
    const char* expected;
  } cases[] = {{-10, 16, "-a"}, {0, 2, "0"}, {5, 37, "<null>"}, {5, 1, "<null>"}};
  for (const Case& c : cases) EXPECT_EQ(Take(IntegerToString(c.value, c.radix)), c.expected);
  // INT32_MIN matters most: its magnitude does not fit in an int32_t.
  const int32_t values[] = {0, 1, -1, 35, -36, 123456789, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (int radix = 2; radix <= 36; ++radix) {
    for (int32_t v : values) {
      char oracle[40];
      auto end = std::to_chars(oracle, oracle + sizeof oracle, v, radix).ptr;
      // to_chars writes no terminator, so the string is built from the end pointer.
      std::string expected(oracle, end);
      EXPECT_EQ(Take(IntegerToString(v, radix)), expected) << v << " radix " << radix;
      // The longest result is INT32_MIN in radix 2: a sign, 32 digits and the terminator make 34.
      uint16_t wide[34];
      ASSERT_TRUE(IntegerToStringWide(v, wide, radix));
      EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)),
                std::u16string(expected.begin(), expected.end()));
    }
  }
  uint16_t wide[34];
  EXPECT_FALSE(IntegerToStringWide(1, wide, 40));
}

// Both literal tests accept a leading sign. Octal needs a leading 0 and nothing but digits 0 to 7
// after it, so "0789" fails and "0" alone passes. The hex test looks only at the prefix, with x in
// either case.
TEST(NumberTextTest, SmallScanners) {
  struct Octal {
    const char* text;
    bool octal, hex;
  } cases[] = {{"0755", true, false}, {"0789", false, false}, {"-017", true, false}, {"0", true, false},
               {"", false, false},    {"0x1F", false, true},  {"-0X", false, true}, {"+0x", false, true},
               {"x0", false, false}};
  for (const Octal& c : cases) {
    EXPECT_EQ(IsOctalLiteral(c.text), c.octal) << c.text;
    EXPECT_EQ(HasHexPrefix(c.text), c.hex) << c.text;
  }
  bool negative = false;
  const char* rest = ParseSign("-5", &negative);
  EXPECT_TRUE(negative);
  EXPECT_STREQ(rest, "5");
  // Only one sign is consumed, so the minus stays in the rest. The flag is still true from the
  // call before, which shows that ParseSign also clears it.
  rest = ParseSign("+-5", &negative);
  EXPECT_FALSE(negative);
  EXPECT_STREQ(rest, "-5");
  EXPECT_STREQ(SkipWhitespace(" \t\r\nx "), "x ");
  const uint16_t wideSpace[] = {' ', 9, 0xA0, 0};
  EXPECT_EQ(SkipWhitespaceWide(wideSpace), wideSpace + 2);  // no-break space is not skipped
  EXPECT_EQ(DigitValueWide('7'), 7);
  EXPECT_EQ(DigitValueWide('a'), 10);
  EXPECT_EQ(DigitValueWide('Z'), 35);
  // '@' is the code just before 'A', so this checks the lower edge of the letter range.
  EXPECT_EQ(DigitValueWide('@'), -1);
  EXPECT_EQ(DigitValueWide(0xFF10), -1);  // fullwidth digit
  EXPECT_EQ(RoundHalfAwayFromZero(2.5), 3.0);
  EXPECT_EQ(RoundHalfAwayFromZero(-2.5), -3.0);
  EXPECT_EQ(int(RoundHalfAwayFromZero(-0.4)), 0);

  uint16_t widened[4];
  // Bytes from 0x80 up are sign-extended, not zero-extended: 0x80 becomes 0xFF80. The terminator
  // is written too, so three characters need four words.
  WidenAscii("a\x80\xFF", widened);
  EXPECT_EQ(widened[0], 'a');
  EXPECT_EQ(widened[1], 0xFF80);
  EXPECT_EQ(widened[2], 0xFFFF);
  EXPECT_EQ(widened[3], 0);
}

TEST(NumberTextTest, PathScanners) {
  const char* path = "_root.a:b";
  // Whichever of the two characters comes last wins, whatever their order in the arguments: the
  // colon at 7 beats the dot at 5.
  EXPECT_EQ(FindLastOfTwoChars(':', '.', path), path + 7);
  EXPECT_EQ(FindLastOfTwoChars(':', '.', ""), nullptr);
  EXPECT_EQ(FindLastOfTwoChars('x', 'y', path), nullptr);
  const uint16_t widePath[] = {'a', '.', 'b', '/', 'c', 0};
  EXPECT_EQ(FindLastOfTwoCharsWide('.', '/', widePath), widePath + 3);

  struct Slash {
    std::u16string text;
    bool slash;
  } slashCases[] = {{u"/a/b", true}, {u"a", false}, {u"/a.b", false}, {u"a:/b", false}, {u"", false}};
  // A slash path contains a slash and neither a dot nor a colon.
  for (const Slash& c : slashCases) {
    EXPECT_EQ(IsSlashPath(reinterpret_cast<const uint16_t*>(c.text.c_str())), c.slash);
  }

  // Separator of a path and its variable, with and without the path flag, and
  // under both case rules of name lookup.
  struct Sep {
    const char* path;
    bool flag, caseSensitive;
    int offset;  // -1 for none
  } sepCases[] = {
      {"_root.a:b", false, true, 7},      {"_root.a.b", false, true, 7},
      {"_root.a:b.c", false, true, 9},    {"_root.a.scroll", true, true, 7},
      {"_root.a.b", true, true, -1},      {"_root.a:x.b", true, true, 7},
      {"_root.a.MaxScroll", true, true, -1}, {"_root.a.MaxScroll", true, false, 7},
      {"_root.a.scrollx", true, false, -1}, {"abc", false, false, -1},
  };
  // Without the flag the last dot or colon is the separator, so "_root.a:b.c" gives 9. With it, a
  // colon still counts, but a dot only before particular names such as scroll: "_root.a:x.b" falls
  // back to the colon at 7 and "_root.a.b" has none. The whole name must match, so scrollx fails,
  // and MaxScroll matches only when case is ignored.
  for (const Sep& c : sepCases) {
    const char* found = FindLastPathSeparator(c.path, c.flag, c.caseSensitive);
    EXPECT_EQ(found ? int(found - c.path) : -1, c.offset) << c.path << " flag " << c.flag;
  }
  EXPECT_EQ(FindLastPathSeparator(nullptr, false, false), nullptr);
}

}  // namespace
}  // namespace tvx
