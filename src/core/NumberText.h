// Parsers and formatters of numbers in text, 8-bit and 16-bit, and the small
// scanners of target paths. No locale: white space is tab, line feed,
// carriage return and space; digits are ASCII; letters are digits 10 to 35.
#pragma once
#include <cstdint>

namespace tvx {

const char* SkipWhitespace(const char* text);
const uint16_t* SkipWhitespaceWide(const uint16_t* text);
// Skips one '+' or '-'; negative tells which.
const char* ParseSign(const char* text, bool* negative);
// 0-9, 10-35 for letters of either case, -1 otherwise.
int DigitValueWide(uint16_t unit);
// After an optional sign, "0x" or "0X".
bool HasHexPrefix(const char* text);
// After an optional sign, '0' followed only by octal digits to the end.
bool IsOctalLiteral(const char* text);

// parseInt's core: white space, one sign, digits below radix accumulated in
// double; NaN for a bad radix or no digit; the rest of the text is ignored.
double ParseIntegerToNumber(const char* text, int radix);
// 32-bit parse that wraps silently. At the end of the text: stores and
// succeeds. At another character: strict fails without storing; lenient
// stores and succeeds when a digit was read.
bool ParseIntegerRadix(const char* text, int32_t* out, int radix, bool strict);
bool ParseIntegerRadixWide(const uint16_t* text, int32_t* out, int radix, bool strict);
// Decimal number with fraction and exponent, summed digit by digit (each
// digit scaled on its own, so not correctly rounded). Strict fails on any
// character left over; out is untouched on failure.
bool ParseFloat(const char* text, double* out, bool strict);

// x - 0.5 for negative x, else x + 0.5; the caller truncates.
double RoundHalfAwayFromZero(double x);
// x times 10^exponent by binary powers of ten (10, 100, 1e4, 1e8, ...).
double ScaleByPowerOfTen(int exponent, double x);

// New text (AllocateMemory); radix 2..36 else null.
char* IntegerToString(int32_t value, int radix);
// Into out, which must hold 34 units (sign, 32 binary digits, 0).
bool IntegerToStringWide(int32_t value, uint16_t* out, int radix);
// Bytes to units with sign extension (0x80..0xFF become 0xFF80..0xFFFF).
void WidenAscii(const char* text, uint16_t* out);

const char* FindLastOfTwoChars(char c1, char c2, const char* text);
const uint16_t* FindLastOfTwoCharsWide(uint16_t c1, uint16_t c2, const uint16_t* text);
// At least one '/' and no '.' or ':'.
bool IsSlashPath(const uint16_t* text);
// The separator between a clip path and its variable: with scrollSuffixOnly
// (the running action's path flag) only a last '.' that starts ".scroll" or
// ".maxscroll" counts, else the last ':'; without it the later of the last
// ':' and '.'. Null when there is none.
const char* FindLastPathSeparator(const char* path, bool scrollSuffixOnly, bool caseSensitive);

}  // namespace tvx
