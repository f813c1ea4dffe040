/*
 * Checks CharBuffer and the C string helpers against tables of inputs and exact results. Text
 * turns a buffer into a comparable string, while Take does the same for heap text handed back by a
 * function and then frees it. Many expectations are exact capacities, so a changed growth rule
 * fails here even when the text stays right. The URL test also sets the system code page, which
 * lives outside the buffer, and puts it to 0 when done.
 */
#include "core/CharBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "sys/CodePageConverter.h"

namespace tvx {
namespace {

std::string Text(const CharBuffer& b) { return b.Data() ? std::string(b.Data(), b.Length()) : "<none>"; }

// The copy has to come before FreeMemory, which ends the life of the returned block. A null result
// takes the same path and becomes "<null>".
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  FreeMemory(text);
  return s;
}

// The requested capacity survives only if length + 1 stays below it, since AppendText grows once
// capacity <= needed. For 0 and 0 the empty append must allocate nothing.
CharBuffer WithLengthAndCapacity(int length, int capacity) {
  CharBuffer b = CharBuffer::CharBufferWithCapacity(capacity);
  b.AppendText(std::string(length, 'x').c_str());
  return b;
}

// Spare room is added to the needed size, NUL included: 256 for the small buffers, half the old
// capacity for 2000. The second row needs 1201 bytes yet still gets 256, so the needed size is not
// what is compared with 1024.
TEST(CharBufferTest, GrowthIsAdditiveBelow1024AndGeometricAbove) {
  struct Case {
    int length, capacity, append, expectedCapacity;
  } cases[] = {
      {0, 0, 10, 267},           // empty buffer: 11 + 256
      {900, 1000, 300, 1457},    // 1201 + 256
      {1900, 2000, 300, 3201},   // 2201 + 1000
      {5, 20, 10, 20},           // fits: no growth
      {9, 20, 10, 276},          // needs exactly 20: the rule is capacity <= needed
  };
  for (const Case& c : cases) {
    CharBuffer b = WithLengthAndCapacity(c.length, c.capacity);
    ASSERT_EQ(b.Length(), c.length);
    ASSERT_EQ(b.Capacity(), c.capacity);
    b.AppendText(std::string(c.append, 'y').c_str());
    EXPECT_EQ(b.Capacity(), c.expectedCapacity) << c.length << "/" << c.capacity << "+" << c.append;
    EXPECT_EQ(b.Length(), c.length + c.append);
    EXPECT_EQ(b.Data()[b.Length()], 0);
    EXPECT_EQ(std::strlen(b.Data()), size_t(b.Length()));
  }
}

TEST(CharBufferTest, AppendCharGrowsBy256OnlyWhenFull) {
  CharBuffer b;
  b.AppendText("0123456789");
  EXPECT_EQ(b.Capacity(), 267);
  b.AppendChar('!');
  EXPECT_EQ(b.Capacity(), 267);
  CharBuffer full = WithLengthAndCapacity(19, 20);
  full.AppendChar('z');
  EXPECT_EQ(full.Capacity(), 276);
  EXPECT_EQ(Text(full), std::string(19, 'x') + "z");
  // AppendChar adds 256 to the old capacity, not to the needed size as AppendText does, so an
  // unallocated buffer ends at 0 + 256.
  CharBuffer none;
  none.AppendChar('a');
  EXPECT_EQ(none.Capacity(), 256);
  EXPECT_EQ(Text(none), "a");
}

TEST(CharBufferTest, AppendIntegerRadixTable) {
  struct Case {
    int32_t value;
    int radix;
    const char* expected;
  } cases[] = {
      {-255, 16, "-ff"}, {0, 2, "0"}, {5, 1, ""}, {5, 37, ""}, {35, 36, "z"},
      {INT32_MIN, 10, "-2147483648"}, {INT32_MAX, 2, "1111111111111111111111111111111"},
      {INT32_MIN, 16, "-80000000"}, {12345, 10, "12345"},
  };
  for (const Case& c : cases) {
    CharBuffer b("");
    b.AppendInteger(c.value, c.radix);
    EXPECT_EQ(Text(b), c.expected) << c.value << " radix " << c.radix;
  }
}

// One buffer serves the whole table, so the results also show that Format drops the earlier text,
// while AppendFormatArgs keeps it. %2 pads a number to two digits, %3 takes up to three bytes of a
// string and %b writes f or t.
TEST(CharBufferTest, FormatterTable) {
  CharBuffer b;
  b.Format("%2:%2", 7, 5);
  EXPECT_EQ(Text(b), "07:05");
  b.Format("100%%");
  EXPECT_EQ(Text(b), "100");
  b.Format("%z");
  EXPECT_EQ(Text(b), "<none>");  // nothing appended, nothing allocated
  b.Format("%b%b", 0, 7);
  EXPECT_EQ(Text(b), "ft");
  b.Format("%3 %2 %d%c%s", "Monday", 12, -4, 'x', "end");
  EXPECT_EQ(Text(b), "Mon 12 -4xend");
  b.Format("%3", "ab");  // shorter than three bytes: stops at the NUL
  EXPECT_EQ(Text(b), "ab");
  b.Format("tail%");  // format ending in '%'
  EXPECT_EQ(Text(b), "tail");
  // '%' followed by an unknown byte takes no argument: the next %d gets 9.
  b.Format("%q%d", 9);
  EXPECT_EQ(Text(b), "9");
  b.AppendFormatArgs(" %s", "more");
  EXPECT_EQ(Text(b), "9 more");
}

TEST(CharBufferTest, UrlEncodingTable) {
  // The converted rows depend on this setting: é becomes the single byte E9 only in a code page
  // that has it there. The checks below use EXPECT, so a failing row still reaches the reset at
  // the end.
  SetSystemAnsiCodePage(1252);
  struct Case {
    const char* text;
    int version;
    bool plus, convert;
    const char* expected;
  } cases[] = {
      {"a b&c", 8, true, false, "a+b%26c"},
      {"a b&c", 8, false, false, "a%20b%26c"},
      {"\xC3\xA9", 8, false, false, "%C3%A9"},
      {"\xC3\xA9", 6, false, true, "%E9"},     // converted to code page 1252 first
      {"\xC3\xA9", 5, false, true, "%C3%A9"},  // below 6 no conversion
      {"\xE2\x82\xAC", 8, false, true, "%80"}, // euro sign in 1252
      {"\xE6\x97\xA5", 8, false, true, "%3F"}, // a character 1252 lacks
      {"AZaz09-_.~", 8, false, false, "AZaz09%2D%5F%2E%7E"},
  };
  for (const Case& c : cases) {
    CharBuffer b("");
    b.AppendUrlEncoded(c.text, c.version, c.plus, c.convert);
    EXPECT_EQ(Text(b), c.expected) << c.text;
  }
  CharBuffer b("x=");
  b.AppendUrlEncoded(nullptr, 8, true, false);
  EXPECT_EQ(Text(b), "x=");
  SetSystemAnsiCodePage(0);
}

// Both ends are inclusive and a last of -1 means up to the end. An index outside the text gives an
// unallocated result instead of being clamped: in "hello", 1 to 5 fails because the last valid
// index is 4.
TEST(CharBufferTest, SubstringTable) {
  CharBuffer hello("hello");
  struct Case {
    int first, last;
    const char* expected;
  } cases[] = {
      {2, -1, "llo"}, {3, 1, "<none>"}, {0, 4, "hello"}, {0, 0, "h"}, {-1, 2, "<none>"},
      {5, -1, "<none>"}, {1, 5, "<none>"}, {4, 4, "o"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(hello.Substring(c.first, c.last)), c.expected) << c.first << "," << c.last;
  }
  EXPECT_EQ(Text(CharBuffer().Substring(0, -1)), "<none>");
}

TEST(CharBufferTest, SetAssignEqualsAndTruncate) {
  // A null text still allocates one byte for the NUL, unlike the default constructor, which leaves
  // Data null.
  CharBuffer a(nullptr);
  EXPECT_EQ(Text(a), "");
  EXPECT_EQ(a.Capacity(), 1);
  a.SetTextPrefix("abcdef", 3);
  EXPECT_EQ(Text(a), "abc");
  EXPECT_EQ(a.Capacity(), 4);
  a.SetTextPrefix("ab", 10);
  EXPECT_EQ(Text(a), "ab");

  CharBuffer none;
  CharBuffer copy = CharBuffer::CharBufferCopy(none);
  EXPECT_EQ(copy.Data(), nullptr);
  EXPECT_TRUE(copy.Equals(none));
  // Self-assignment must not release the text before copying it.
  a.Assign(a);
  EXPECT_EQ(Text(a), "ab");
  a.Assign(none);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Capacity(), 0);

  CharBuffer reserved = CharBuffer::CharBufferWithCapacity(64);
  EXPECT_EQ(reserved.Length(), 0);
  EXPECT_EQ(reserved.Capacity(), 64);
  EXPECT_EQ(CharBuffer::CharBufferWithCapacity(0).Data(), nullptr);

  CharBuffer x("Hello World"), y("Hello World"), z("Hello");
  EXPECT_TRUE(x.Equals(y));
  EXPECT_FALSE(x.Equals(z));
  EXPECT_FALSE(x.Equals(none));
  x.Truncate(5);
  EXPECT_TRUE(x.Equals(z));
  x.Truncate(50);
  EXPECT_EQ(Text(x), "Hello");
  x.ToLowerCase();
  EXPECT_EQ(Text(x), "hello");
  CharBuffer high("\xC4Z");
  high.ToLowerCase();
  EXPECT_EQ(Text(high), "\xC4z");  // bytes above 0x7F never change

  EXPECT_EQ(x.CodeAt(1), 'e');
  // Index 5 is where the NUL sits, yet it counts as out of range and gives NaN, not 0.
  EXPECT_TRUE(std::isnan(x.CodeAt(5)));
  EXPECT_TRUE(std::isnan(x.CodeAt(-1)));
  // Bytes are read as unsigned, so this is 196 and not a negative number.
  EXPECT_EQ(high.CodeAt(0), 0xC4);

  CharBuffer moved(std::move(y));
  EXPECT_EQ(Text(moved), "Hello World");
  EXPECT_EQ(y.Data(), nullptr);
  CharBuffer appended("ab");
  appended.AppendBuffer(moved);
  appended.AppendThreeChars("January");
  EXPECT_EQ(Text(appended), "abHello WorldJan");
}

TEST(CharBufferTest, EscapeText) {
  EXPECT_EQ(Take(CharBuffer("").EscapeText(true)), "<null>");
  EXPECT_EQ(Take(CharBuffer().EscapeText(true)), "<null>");
  // With false the ASCII bytes pass through and the two bytes of é are escaped; with true the
  // space and slash are escaped as well, but the dot and hyphen still stay.
  CharBuffer mixed("a b.c-\xC3\xA9/");
  EXPECT_EQ(Take(mixed.EscapeText(false)), "a b.c-%C3%A9/");
  EXPECT_EQ(Take(mixed.EscapeText(true)), "a%20b.c-%C3%A9%2F");
  // A multi-byte lead cut short by the end of the text escapes only what is there.
  EXPECT_EQ(Take(CharBuffer("x\xE6\x97").EscapeText(false)), "x%E6%97");
}

TEST(CStringTest, PrefixAndCaseFunctions) {
  const char* text = "http://host";
  EXPECT_EQ(SkipPrefix(text, "http://"), text + 7);
  EXPECT_EQ(SkipPrefix(text, "HTTP://"), nullptr);
  EXPECT_EQ(SkipPrefixIgnoreCase(text, "HTTP://"), text + 7);
  EXPECT_EQ(SkipPrefixIgnoreCase("ht", "http"), nullptr);
  EXPECT_EQ(SkipPrefix(nullptr, "a"), nullptr);
  const uint16_t wide[] = {'F', 'i', 'l', 'e', ':', 0xE9, 0};
  EXPECT_EQ(SkipPrefixWide(wide, "File:"), wide + 5);
  EXPECT_EQ(SkipPrefixIgnoreCaseWide(wide, "FILE:"), wide + 5);
  EXPECT_EQ(SkipPrefixWide(wide, "file:"), nullptr);
  const uint16_t accented[] = {0xE9, 0};
  EXPECT_EQ(SkipPrefixIgnoreCaseWide(accented, "\xC9"), nullptr);  // only a-z fold

  struct Case {
    const char *a, *b;
    bool equalNoCase, equalCase;
  } cases[] = {
      {"ABC", "abc", true, false}, {"\xC4", "\xE4", false, false},  // Ä/ä in 1252: never folded
      {"abc", "abc", true, true},  {"abc", "abcd", false, false},
      {"a[", "A{", false, false},  // '[' and '{' differ by 0x20 but are not letters
      {nullptr, "a", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equalNoCase) << (c.a ? c.a : "null") << " " << c.b;
    EXPECT_EQ(StringsEqual(c.a, c.b, false), c.equalNoCase);
    EXPECT_EQ(StringsEqual(c.a, c.b, true), c.equalCase);
  }
  EXPECT_EQ(CompareStrings("abc", "abc"), 0);
  EXPECT_LT(CompareStrings("abc", "abd"), 0);
  EXPECT_GT(CompareStrings("abc", "ab"), 0);
  // As a signed char 0x80 is -128, which sorts below the NUL that ends "a"; an unsigned comparison
  // would reverse the result.
  EXPECT_LT(CompareStrings("a\x80", "a"), 0);  // bytes compare as signed chars
}

// Parsing accepts a leading minus but no space or plus, and stops at the first non-digit. Overflow
// wraps modulo 2^32, so 4294967297, which is 2^32 + 1, gives 1.
TEST(CStringTest, ParsingCopyingAndSearching) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {{"123abc", 123}, {"-45", -45}, {" 7", 0}, {"", 0}, {"-", 0}, {"+3", 0},
               {"4294967297", 1}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text), c.expected) << (c.text ? c.text : "null");
  const uint16_t wide[] = {'-', '1', '2', 'x', 0};
  EXPECT_EQ(ParseIntegerWide(wide), -12);

  EXPECT_EQ(Take(DuplicateString("abc")), "abc");
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  EXPECT_EQ(Take(DuplicateChars("abcdef", 2)), "ab");
  EXPECT_EQ(Take(ConcatStrings("ab", "cd")), "abcd");
  EXPECT_EQ(ConcatStrings(nullptr, "cd"), nullptr);

  const char* s = "a.b.c";
  EXPECT_EQ(FindChar(s, '.'), s + 1);
  EXPECT_EQ(FindLastChar(s, '.'), s + 3);
  EXPECT_EQ(FindChar(s, 'z'), nullptr);
  EXPECT_EQ(FindSubstring(s, "b.c"), s + 2);
  // An empty or null needle matches at the start of the text.
  EXPECT_EQ(FindSubstring(s, ""), s);
  EXPECT_EQ(FindSubstring(s, nullptr), s);
  EXPECT_EQ(FindSubstring(s, "x"), nullptr);

  for (int v = 0; v < 16; ++v) EXPECT_EQ(HexDigitValue(HexDigitChar(v)), v);
  // Only the low four bits count: 0x1A is reduced to 10, hence 'A'.
  EXPECT_EQ(HexDigitChar(0x1A), 'A');
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_TRUE(IsAsciiLetter('z'));
  EXPECT_FALSE(IsAsciiLetter('@'));
  EXPECT_FALSE(IsAsciiLetter(0xE9));
}

}  // namespace
}  // namespace tvx
