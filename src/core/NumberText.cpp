/*
 * Turns text into numbers and back for 8-bit and 16-bit strings. Templates in the unnamed
 * namespace do the shared work, and public functions wrap them for one character width. The
 * parsers go in a fixed order, white space, then one sign, then digits, and rely on the
 * terminating 0 being no digit to stop. ParseFloat first scans to find where the digits end and
 * how large the exponent is, then sums the digits through ScaleByPowerOfTen. The functions share
 * no state.
 */
#include "core/NumberText.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/CString.h"
#include "core/MemoryHeap.h"

namespace tvx {

namespace {

template <typename Unit>
bool IsSpace(Unit c) {
  return c == 9 || c == 10 || c == 13 || c == 32;
}

template <typename Unit>
const Unit* SkipSpaces(const Unit* text) {
  while (IsSpace(*text)) ++text;
  return text;
}

template <typename Unit>
const Unit* SkipSign(const Unit* text, bool* negative) {
  *negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  return text;
}

template <typename Unit>
bool ParseIntegerRadixOf(const Unit* text, int32_t* out, int radix, bool strict) {
  if (!text || radix < 2 || radix > 36) return false;
  bool negative = false;
  text = SkipSign(SkipSpaces(text), &negative);
  // Text that is empty or just a sign fails here, so reaching the terminator later means at least
  // one digit was read.
  if (*text == 0) return false;
  uint32_t value = 0;
  bool anyDigit = false;
  for (;; ++text) {
    int digit = DigitValueWide(uint16_t(*text));
    if (digit < 0 || digit >= radix) break;
    // Unsigned arithmetic makes the wrap well defined: "4294967295" in radix 10 becomes -1.
    value = value * uint32_t(radix) + uint32_t(digit);
    anyDigit = true;
  }
  int32_t result = int32_t(negative ? 0u - value : value);
  if (*text == 0) {
    *out = result;
    return true;
  }
  if (strict) return false;
  *out = result;
  return anyDigit;
}

template <typename Unit>
int FormatInteger(int32_t value, int radix, Unit* out) {
  char digits[34];
  int n = 0;
  // Negating as unsigned keeps the smallest value in range: -2147483648 gives the magnitude
  // 2147483648.
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  // Digits come out lowest first and are reversed below: 26 in radix 16 collects 'a', '1' and
  // prints "1a". The do loop lets 0 print as "0".
  do {
    digits[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[magnitude % uint32_t(radix)];
    magnitude /= uint32_t(radix);
  } while (magnitude != 0);
  int length = 0;
  if (value < 0) out[length++] = '-';
  while (n > 0) out[length++] = Unit(digits[--n]);
  out[length] = 0;
  return length;
}

template <typename Unit>
const Unit* FindLastOfTwo(Unit c1, Unit c2, const Unit* text) {
  if (!text) return nullptr;
  const Unit* found = nullptr;
  for (; *text; ++text) {
    if (*text == c1 || *text == c2) found = text;
  }
  return found;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const char* SkipWhitespace(const char* text) { return SkipSpaces(text); }

const uint16_t* SkipWhitespaceWide(const uint16_t* text) { return SkipSpaces(text); }

const char* ParseSign(const char* text, bool* negative) { return SkipSign(text, negative); }

int DigitValueWide(uint16_t unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'a' && unit <= 'z') return unit - 'a' + 10;
  if (unit >= 'A' && unit <= 'Z') return unit - 'A' + 10;
  return -1;
}

bool HasHexPrefix(const char* text) {
  bool negative;
  text = ParseSign(text, &negative);
  // text[1] is read after text[0] proved to be '0', so an empty string is not read past its end.
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool IsOctalLiteral(const char* text) {
  bool negative;
  text = ParseSign(text, &negative);
  if (*text != '0') return false;
  // A lone "0" passes, since the loop then has nothing to reject; "-017" passes and "08" fails.
  for (++text; *text; ++text) {
    if (*text < '0' || *text > '7') return false;
  }
  return true;
}

double ParseIntegerToNumber(const char* text, int radix) {
  if (!text || radix < 2 || radix > 36) return std::numeric_limits<double>::quiet_NaN();
  bool negative = false;
  text = ParseSign(SkipWhitespace(text), &negative);
  double value = 0;
  bool anyDigit = false;
  for (;; ++text) {
    int digit = DigitValueWide(uint8_t(*text));
    if (digit < 0 || digit >= radix) break;
    // A double rounds where the 32-bit parsers wrap, so "4294967296" stays 4294967296 here.
    value = value * radix + digit;
    anyDigit = true;
  }
  if (!anyDigit) return std::numeric_limits<double>::quiet_NaN();
  return negative ? -value : value;
}

bool ParseIntegerRadix(const char* text, int32_t* out, int radix, bool strict) {
  // The unsigned view makes bytes 0x80 to 0xFF arrive as 128 to 255 rather than as sign-extended
  // units.
  return ParseIntegerRadixOf(reinterpret_cast<const uint8_t*>(text), out, radix, strict);
}

bool ParseIntegerRadixWide(const uint16_t* text, int32_t* out, int radix, bool strict) {
  return ParseIntegerRadixOf(text, out, radix, strict);
}

bool ParseFloat(const char* text, double* out, bool strict) {
  if (!text) return false;
  bool negative = false;
  const char* p = ParseSign(SkipWhitespace(text), &negative);
  const char* firstDigit = p;
  int integerDigits = 0;
  while (IsDigit(*p)) {
    ++p;
    ++integerDigits;
  }
  int fractionDigits = 0;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) {
      ++p;
      ++fractionDigits;
    }
  }
  // A lone point or sign is no number, but ".5" and "5." both are.
  if (integerDigits + fractionDigits == 0) return false;
  const char* mantissaEnd = p;
  uint32_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negativeExponent = false;
    p = ParseSign(p, &negativeExponent);
    for (; IsDigit(*p); ++p) exponent = exponent * 10 + uint32_t(*p - '0');
    if (negativeExponent) exponent = 0u - exponent;
  }
  if (strict && *p != 0) return false;

  // Each digit is scaled on its own and the terms summed from the first.
  int32_t power = int32_t(uint32_t(integerDigits - 1) + exponent);
  // In "12.5e1" the first power is 2 - 1 + 1 = 2, so the sum is 1*100 + 2*10 + 5*1 = 125.
  double sum = 0;
  // Only the digits the scan took: a second point ends the number ("1.2.3" is 1.2).
  for (const char* q = firstDigit; q < mantissaEnd; ++q) {
    if (*q == '.') continue;
    sum += ScaleByPowerOfTen(power, *q - '0');
    power = int32_t(uint32_t(power) - 1);
  }
  *out = negative ? -sum : sum;
  return true;
}

// -2.5 becomes -3.0 and 2.4 becomes 2.9, which truncate to -3 and 2.
double RoundHalfAwayFromZero(double x) { return x < 0 ? x - 0.5 : x + 0.5; }

// The powers are built by squaring (10, 10^2, 10^4, ... each the double square of the one before)
// and applied from the lowest set bit: parsed and printed digits depend on exactly these roundings,
// which a table of correctly rounded powers would not reproduce (1e300 prints 9.99999999999999e+299).
double ScaleByPowerOfTen(int exponent, double x) {
  // Zero stays zero (and keeps its sign) even for huge exponents, where the powers themselves
  // overflow.
  if (x == 0 || std::isnan(x)) return x;
  // Negative exponents divide by positive powers, as 10 is exact in binary and 0.1 is not.
  bool divide = exponent < 0;
  uint32_t magnitude = divide ? 0u - uint32_t(exponent) : uint32_t(exponent);
  double power = 10.0;
  // Each set bit of the exponent applies one power: 5 is binary 101, so x is scaled by 10 and then
  // by 10^4.
  for (int bit = 0; magnitude != 0; ++bit, magnitude >>= 1) {
    if (magnitude & 1) {
      if (bit <= 8) {
        x = divide ? x / power : x * power;
      } else {
        // 10^(2^bit) overflows: apply the 10^256 power 2^(bit-8) times, stopping once saturated,
        // so a large x still scales down (and a tiny one up) to the right value.
        for (uint32_t k = 0; k < (1u << (bit - 8)) && x != 0 && !std::isinf(x); ++k) {
          x = divide ? x / power : x * power;
        }
      }
    }
    // Squaring stops at 10^256, the last of these powers that fits a double.
    if (bit < 8) power *= power;
  }
  return x;
}

char* IntegerToString(int32_t value, int radix) {
  if (radix < 2 || radix > 36) return nullptr;
  char text[34];
  int length = FormatInteger(value, radix, text);
  return DuplicateChars(text, length);
}

bool IntegerToStringWide(int32_t value, uint16_t* out, int radix) {
  if (!out || radix < 2 || radix > 36) return false;
  FormatInteger(value, radix, out);
  return true;
}

void WidenAscii(const char* text, uint16_t* out) {
  while (*text) *out++ = uint16_t(int16_t(int8_t(*text++)));
  *out = 0;
}

const char* FindLastOfTwoChars(char c1, char c2, const char* text) {
  return FindLastOfTwo(c1, c2, text);
}

const uint16_t* FindLastOfTwoCharsWide(uint16_t c1, uint16_t c2, const uint16_t* text) {
  return FindLastOfTwo(c1, c2, text);
}

bool IsSlashPath(const uint16_t* text) {
  if (!text) return false;
  bool slash = false;
  for (; *text; ++text) {
    if (*text == '.' || *text == ':') return false;
    if (*text == '/') slash = true;
  }
  return slash;
}

const char* FindLastPathSeparator(const char* path, bool scrollSuffixOnly, bool caseSensitive) {
  if (!path) return nullptr;
  if (!scrollSuffixOnly) return FindLastOfTwoChars(':', '.', path);
  const char* dot = FindLastChar(path, '.');
  // For "a:b.c" the dot starts neither suffix, so the last ':' is returned; without the flag the
  // '.' would be.
  if (dot && (StringsEqual(dot, ".scroll", caseSensitive) ||
              StringsEqual(dot, ".maxscroll", caseSensitive))) {
    return dot;
  }
  return FindLastChar(path, ':');
}

}  // namespace tvx
