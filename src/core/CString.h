// Functions over NUL-terminated 8-bit text. Case folding is ASCII-only: no
// locale is consulted. New texts come from AllocateMemory.
#pragma once
#include <cstdint>

namespace tvx {

// Folding tables: XOR a byte with its entry. The lower-case table holds 0x20
// at 'A'..'Z', the upper-case table at 'a'..'z'; every other entry is 0, so
// bytes 0x80..0xFF never change.
struct CaseFoldTable {
  uint8_t entries[256];
  constexpr uint8_t Fold(uint8_t c) const { return uint8_t(c ^ entries[c]); }
};
constexpr CaseFoldTable MakeCaseFoldTable(char firstLetter) {
  CaseFoldTable table{};
  for (int c = firstLetter; c < firstLetter + 26; ++c) table.entries[c] = 0x20;
  return table;
}
inline constexpr CaseFoldTable kLowerCaseTable = MakeCaseFoldTable('A');
inline constexpr CaseFoldTable kUpperCaseTable = MakeCaseFoldTable('a');

// Just past prefix when text starts with it, else null.
const char* SkipPrefix(const char* text, const char* prefix);
// The same with 'a'..'z' compared as 'A'..'Z' on both sides.
const char* SkipPrefixIgnoreCase(const char* text, const char* prefix);
const uint16_t* SkipPrefixWide(const uint16_t* text, const char* prefix);
const uint16_t* SkipPrefixIgnoreCaseWide(const uint16_t* text, const char* prefix);

// False when either is null.
bool EqualsIgnoreCase(const char* a, const char* b);
bool StringsEqual(const char* a, const char* b, bool caseSensitive);
// Difference of the first differing bytes as signed chars; null reads as "".
int CompareStrings(const char* a, const char* b);

// Optional '-', then decimal digits up to the first non-digit; wraps on
// overflow; no digit (or null) gives 0.
int32_t ParseInteger(const char* text);
int32_t ParseIntegerWide(const uint16_t* text);

// Null for null or when memory ran out.
char* DuplicateString(const char* text);
// n bytes and a NUL.
char* DuplicateChars(const char* text, int n);
// Null when either is null.
char* ConcatStrings(const char* a, const char* b);

const char* FindChar(const char* text, char c);
const char* FindLastChar(const char* text, char c);
// A null or empty needle gives text itself.
const char* FindSubstring(const char* text, const char* needle);

char HexDigitChar(int value);
int HexDigitValue(int c);
bool IsAsciiLetter(int c);

}  // namespace tvx
