/*
 * Parses, compares, copies and searches NUL-terminated text. Two templates hold the work that
 * 8-bit and 16-bit text share, decimal parsing and prefix matching, and the public functions for
 * these are thin calls to them. Functions that build a text return a new block that the caller
 * owns, while the prefix and search functions return a pointer into the caller's own text.
 */
#include "core/CString.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

namespace {

template <typename Unit>
int32_t ParseDecimal(const Unit* text) {
  if (!text) return 0;
  bool negative = false;
  if (*text == '-') {
    negative = true;
    ++text;
  }
  // Unsigned arithmetic gives overflow a defined wrap. "-2147483648" gathers 2147483648, whose
  // negation has the same bits and converts to the lowest int32_t.
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + uint32_t(*text - '0');
  return int32_t(negative ? 0u - value : value);
}

template <typename Unit>
const Unit* SkipPrefixOf(const Unit* text, const char* prefix, bool foldCase) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++prefix, ++text) {
    uint32_t t = *text;
    uint32_t p = uint8_t(*prefix);
    if (foldCase) {
      if (t >= 'a' && t <= 'z') t -= 0x20;
      if (p >= 'a' && p <= 'z') p -= 0x20;
    }
    // The NUL of text never equals a prefix character, so a text shorter than the prefix stops
    // here and is not read past its end.
    if (t != p) return nullptr;
  }
  return text;
}

}  // namespace

const char* SkipPrefix(const char* text, const char* prefix) {
  return SkipPrefixOf(text, prefix, false);
}

const char* SkipPrefixIgnoreCase(const char* text, const char* prefix) {
  return SkipPrefixOf(text, prefix, true);
}

const uint16_t* SkipPrefixWide(const uint16_t* text, const char* prefix) {
  return SkipPrefixOf(text, prefix, false);
}

const uint16_t* SkipPrefixIgnoreCaseWide(const uint16_t* text, const char* prefix) {
  return SkipPrefixOf(text, prefix, true);
}

bool EqualsIgnoreCase(const char* a, const char* b) { return StringsEqual(a, b, false); }

bool StringsEqual(const char* a, const char* b, bool caseSensitive) {
  if (!a || !b) return false;
  if (caseSensitive) return std::strcmp(a, b) == 0;
  for (;; ++a, ++b) {
    uint8_t ca = kLowerCaseTable.Fold(uint8_t(*a));
    uint8_t cb = kLowerCaseTable.Fold(uint8_t(*b));
    if (ca != cb) return false;
    // Both texts end together here; if only one had ended, the test above would have failed.
    if (ca == 0) return true;
  }
}

int CompareStrings(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  // Bytes from 0x80 up count as negative and sort before ASCII: 0xE9 against 'z' gives -23 - 122 =
  // -145.
  return int(int8_t(*a)) - int(int8_t(*b));
}

int32_t ParseInteger(const char* text) { return ParseDecimal(text); }

int32_t ParseIntegerWide(const uint16_t* text) { return ParseDecimal(text); }

char* DuplicateString(const char* text) {
  if (!text) return nullptr;
  return DuplicateChars(text, int(std::strlen(text)));
}

// Copies exactly n bytes, even past a NUL among them, so text must have n readable bytes.
char* DuplicateChars(const char* text, int n) {
  if (!text || n < 0) return nullptr;
  char* copy = static_cast<char*>(AllocateMemory(size_t(n) + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, size_t(n));
  copy[n] = 0;
  return copy;
}

char* ConcatStrings(const char* a, const char* b) {
  if (!a || !b) return nullptr;
  size_t na = std::strlen(a);
  size_t nb = std::strlen(b);
  char* text = static_cast<char*>(AllocateMemory(na + nb + 1));
  if (!text) return nullptr;
  std::memcpy(text, a, na);
  // The extra byte is b's own NUL, which ends the joined text.
  std::memcpy(text + na, b, nb + 1);
  return text;
}

// The loop ends before the NUL is compared, so a search for 0 gives null, unlike strchr.
const char* FindChar(const char* text, char c) {
  if (!text) return nullptr;
  for (; *text; ++text) {
    if (*text == c) return text;
  }
  return nullptr;
}

const char* FindLastChar(const char* text, char c) {
  if (!text) return nullptr;
  const char* found = nullptr;
  for (; *text; ++text) {
    if (*text == c) found = text;
  }
  return found;
}

const char* FindSubstring(const char* text, const char* needle) {
  if (!needle || !*needle) return text;
  if (!text) return nullptr;
  return std::strstr(text, needle);
}

// Only the low four bits count, so a caller can pass a whole byte to get its second digit: 0x2F
// gives 'F'.
char HexDigitChar(int value) { return "0123456789ABCDEF"[value & 15]; }

int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsAsciiLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace tvx
