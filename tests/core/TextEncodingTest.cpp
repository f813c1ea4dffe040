/*
 * Checks the conversions between UTF-8, UTF-16 units and code-page bytes, and the counting,
 * slicing, comparing and case folding built on them. Small tables pin down malformed and truncated
 * input, while random text with fixed seeds is compared with iconv or sent there and back.
 * Converted text arrives as heap blocks, which two helpers copy into standard containers and free.
 * Code-page tests depend on a process-wide setting, so they hold a scope object that sets the page
 * and resets it at the end of the block.
 */
#include "core/TextEncoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/CaseTables.h"
#include "core/MemoryHeap.h"
#include "sys/CodePageConverter.h"

namespace tvx {
namespace {

using Units = std::vector<uint16_t>;

// Takes ownership of the block. A null result turns into "<null>", so a test that expects "" fails
// when it gets null.
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  FreeMemory(text);
  return s;
}

// Copies up to the first zero unit, which is not stored, and frees the block. Null gives the
// single unit 0xDEAD, so it can't pass for empty text.
Units TakeUnits(uint16_t* units) {
  Units out;
  if (!units) return {0xDEAD};
  for (const uint16_t* p = units; *p; ++p) out.push_back(*p);
  FreeMemory(units);
  return out;
}

// iconv as the independent oracle of UTF conversions.
std::string IconvConvert(const char* to, const char* from, const std::string& in, bool* ok) {
  iconv_t cd = iconv_open(to, from);
  // Ample for both directions: UTF-8 to UTF-16LE at most doubles the bytes, and two bytes of
  // UTF-16LE give at most three of UTF-8.
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  *ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1);
  iconv_close(cd);
  // iconv lowers ol by what it writes, so the size less ol is the length of the output.
  out.resize(out.size() - ol);
  return out;
}

// Low byte first whatever the host's byte order: 0x20AC becomes AC 20.
std::string UnitsAsLittleEndian(const Units& units) {
  std::string bytes;
  for (uint16_t u : units) {
    bytes.push_back(char(u & 0xFF));
    bytes.push_back(char(u >> 8));
  }
  return bytes;
}

// Holds the system code page for one block. The destructor sets 0, not the page that was set
// before, so an inner scope would not give an outer one its page back; the tests therefore put
// scopes one after another.
class CodePageScope {
 public:
  explicit CodePageScope(int codePage) { SetSystemAnsiCodePage(codePage); }
  ~CodePageScope() { SetSystemAnsiCodePage(0); }
};

TEST(TextEncodingTest, DecodeOneSequenceTable) {
  struct Case {
    const char* bytes;
    uint16_t unit;
    int consumed;
  } cases[] = {
      {"\xC3\xA9", 0xE9, 2},
      {"\xC3\x41", 0xFFFD, 2},             // bad continuation: whole sequence skipped
      {"\xF0\x9F\x98\x80", 0xFFFD, 4},     // beyond the BMP
      {"\xE0\x80\x80", 0x0000, 3},         // overlong forms pass
      {"\xC0\xAF", 0x002F, 2},             // overlong '/'
      {"\xED\xA0\xBD", 0xD83D, 3},         // an encoded lone surrogate decodes back
      {"\x80", 0x80, 1},                   // stray continuation byte keeps its value
      {"\xFC\x80\x80\x80\x80\x80", 0xFFFD, 6},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"A", 'A', 1},
  };
  for (const Case& c : cases) {
    // The start value 0x1234 is in no row, so a decoder that left the unit unwritten would be
    // noticed. The lead byte decides how many bytes are consumed, even when the result is U+FFFD.
    // For C3 A9 the unit is (3 << 6) | 0x29 = 0xE9.
    uint16_t unit = 0x1234;
    EXPECT_EQ(DecodeUtf8Char(c.bytes, &unit), c.consumed) << c.bytes;
    EXPECT_EQ(unit, c.unit) << c.bytes;
  }
}

TEST(TextEncodingTest, BoundedDecodeRefusesTruncatedSequences) {
  const char bytes[] = "\xE6\x97\xA5";
  uint16_t unit = 0;
  EXPECT_EQ(DecodeUtf8CharBounded(bytes, bytes + 3, &unit), 3);
  EXPECT_EQ(unit, 0x65E5);
  // The end pointer is exclusive. A return of 0 has two meanings that only the unit tells apart:
  // U+FFFD for a sequence cut by the end, 0 for an empty range.
  EXPECT_EQ(DecodeUtf8CharBounded(bytes, bytes + 2, &unit), 0);
  EXPECT_EQ(unit, 0xFFFD);
  const char nul[] = "";
  EXPECT_EQ(DecodeUtf8CharBounded(nul, nul, &unit), 0);
  EXPECT_EQ(unit, 0);
}

TEST(TextEncodingTest, EncodeTable) {
  struct Case {
    uint16_t unit;
    const char* bytes;
  } cases[] = {{0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"}, {0xD83D, "\xED\xA0\xBD"}, {0xFFFF, "\xEF\xBF\xBF"}};
  // The rows sit on both sides of each change in length: 0x7F and 0x80, then 0x7FF and 0x800.
  // Surrogates are encoded like other three-byte units.
  for (const Case& c : cases) {
    char out[4] = {};
    int n = EncodeUtf8Char(c.unit, out, out + 3);
    EXPECT_EQ(std::string(out, n), c.bytes) << std::hex << c.unit;
    EXPECT_EQ(EncodeUtf8Char(c.unit, out, out + n - 1), 0);  // one byte short
  }
  const uint16_t units[] = {'a', 0xE9, 0x65E5};
  // A null buffer only measures: 1 + 2 + 3 = 6 bytes.
  EXPECT_EQ(EncodeUtf8Text(units, 3, nullptr, 0), 6);
  char out[8] = "xxxxxxx";
  // With room for 5 of the 6 bytes the result is 0 and the first byte is cleared, so a caller
  // doesn't get a shortened text that looks complete.
  EXPECT_EQ(EncodeUtf8Text(units, 3, out, 5), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(EncodeUtf8Text(units, 3, out, 6), 6);
  EXPECT_EQ(std::string(out, 6), "a\xC3\xA9\xE6\x97\xA5");
}

TEST(TextEncodingTest, DecodeTextTable) {
  struct Case {
    std::string bytes;
    int capacity;
    int result;
    Units units;
  } cases[] = {
      {"a\xC3", 10, 2, {0x61, 0}},             // truncated: a 0 unit ends the text
      {"a\xC3\xA9", 10, 2, {0x61, 0xE9}},
      {"abc", 2, 0, {0}},                      // out full: first unit 0, result 0
      {"\xE6\x97", 4, 1, {0}},
      {"\xC0\x80z", 4, 2, {0, 'z'}},           // overlong NUL decodes to 0 inside the text
  };
  for (const Case& c : cases) {
    // The filler 0x7777 makes a unit that was not written differ from the expected 0.
    Units out(c.capacity, 0x7777);
    int n = DecodeUtf8Text(c.bytes.data(), int(c.bytes.size()), out.data(), c.capacity);
    EXPECT_EQ(n, c.result) << c.bytes;
    for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(out[i], c.units[i]) << c.bytes << " @" << i;
  }
  // With a null output the call counts units instead. For the truncated "a\xC3" it returns 0,
  // whereas the writing call in the table returns 2 for the same bytes, so the two results can't
  // be taken as equal for malformed text.
  EXPECT_EQ(DecodeUtf8Text("a\xC3\xA9", 3, nullptr, 0), 2);
  EXPECT_EQ(DecodeUtf8Text("a\xC3", 2, nullptr, 0), 0);  // last sequence runs past the end
  EXPECT_EQ(DecodeUtf8Text(nullptr, 3, nullptr, 0), 0);
}

// Literals are split wherever a hex digit follows a hex escape: "\xBF" "a" written as one piece
// would be read as the single escape \xBFa.
TEST(TextEncodingTest, Utf8ToUtf16Corpus) {
  struct Case {
    const char* text;
    Units units;
  } cases[] = {
      {"", {}},
      {"plain", {'p', 'l', 'a', 'i', 'n'}},
      {"\x80\xBF" "a\xC3\xA9", {0x80, 0xBF, 'a', 0xE9}},   // stray bytes before the first lead
      {"\xC3\xA9\x80", {0xE9, 0x80}},                      // and after it
      {"\xED\xA0\xBD\xED\xB8\x80", {0xD83D, 0xDE00}},      // CESU-style pair survives as two units
      {"\xF0\x9F\x98\x80!", {0xFFFD, '!'}},                 // four-byte form: one U+FFFD
      {"x\xE6\x97", {'x'}},                                 // truncated at the end
      {"\xC1\xBF", {0x7F}},                                 // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(TakeUnits(Utf8ToUtf16(c.text)), c.units) << c.text;
  // Null stays null here, while the opposite conversion, Utf16ToUtf8, turns null into an empty
  // string.
  EXPECT_EQ(Utf8ToUtf16(nullptr), nullptr);
}

TEST(TextEncodingTest, Utf16ToUtf8AndSwap) {
  const uint16_t units[] = {'h', 0xE9, 0xD800, 0x20AC, 0};
  EXPECT_EQ(Take(Utf16ToUtf8(units, false)), "h\xC3\xA9\xED\xA0\x80\xE2\x82\xAC");
  // With the flag set each unit has its bytes exchanged before encoding: 0x6800 becomes 0x0068,
  // which is 'h'.
  const uint16_t swapped[] = {0x6800, 0xE900, 0};
  EXPECT_EQ(Take(Utf16ToUtf8(swapped, true)), "h\xC3\xA9");
  EXPECT_EQ(Take(Utf16ToUtf8(nullptr, false)), "");
  const uint16_t empty[] = {0};
  EXPECT_EQ(Take(Utf16ToUtf8(empty, false)), "");
}

// Valid BMP text, checked both ways against iconv.
TEST(TextEncodingTest, ValidTextMatchesIconvBothWays) {
  std::mt19937 random(42);
  std::vector<std::string> corpus = {
      "ASCII only", "Gr\xC3\xBC\xC3\x9F" "e", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "\xCE\xA9\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBB\xBF"};
  // Plus random BMP scalar values (no surrogates, no NUL) of every length class.
  for (int s = 0; s < 50; ++s) {
    Units units;
    for (int i = 0; i < 40; ++i) {
      uint16_t u;
      do {
        // One class for each UTF-8 length: 1 to 0x7F takes one byte, 0x80 to 0x7FF two, and 0x800
        // to 0xFFFF three. Surrogates are drawn again because iconv rejects them when they stand
        // alone.
        int range = random() % 3;
        u = uint16_t(range == 0 ? 1 + random() % 0x7F : range == 1 ? 0x80 + random() % 0x780
                                                                   : 0x800 + random() % 0xF800);
      } while (u >= 0xD800 && u <= 0xDFFF);
      units.push_back(u);
    }
    bool ok;
    // Naming the byte order keeps iconv from adding a byte order mark, which the expected bytes
    // don't have.
    corpus.push_back(IconvConvert("UTF-8", "UTF-16LE", UnitsAsLittleEndian(units), &ok));
    ASSERT_TRUE(ok);
  }
  for (const std::string& text : corpus) {
    bool ok;
    std::string expected16 = IconvConvert("UTF-16LE", "UTF-8", text, &ok);
    ASSERT_TRUE(ok);
    Units units = TakeUnits(Utf8ToUtf16(text.c_str()));
    EXPECT_EQ(UnitsAsLittleEndian(units), expected16);
    // TakeUnits dropped the terminator, and Utf16ToUtf8 needs one to find the end.
    units.push_back(0);
    EXPECT_EQ(Take(Utf16ToUtf8(units.data(), false)), text);
    // Two bytes of UTF-16LE are one unit, so half the oracle's size must equal the measured count.
    EXPECT_EQ(DecodeUtf8Text(text.data(), int(text.size()), nullptr, 0), int(expected16.size() / 2));
  }
}

// Any units at all (lone surrogates included) survive encode then decode.
TEST(TextEncodingTest, ArbitraryUnitsRoundTrip) {
  std::mt19937 random(7);
  for (int s = 0; s < 200; ++s) {
    Units units;
    for (int i = 0; i < 30; ++i) {
      uint16_t u = uint16_t(random());
      // Odd rounds draw only from 0xD800 to 0xDFFF, which gives many neighbouring surrogates in
      // both orders. Each must stay its own three-byte sequence, or the way back would return
      // other units.
      if (s % 2) u = uint16_t(0xD800 + random() % 0x800);  // surrogates only
      // A zero unit would end the text early, so it is replaced by 1.
      units.push_back(u ? u : 1);
    }
    Units terminated = units;
    terminated.push_back(0);
    char* utf8 = Utf16ToUtf8(terminated.data(), false);
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(TakeUnits(Utf8ToUtf16(utf8)), units);
    FreeMemory(utf8);
  }
}

// Movie text (UTF-16 units, lone surrogates and pairs among them) goes to the desktop as the UTF-8 iconv
// makes of the same units with each lone surrogate replaced by U+FFFD, and comes back as those units.
TEST(TextEncodingTest, DesktopTextMatchesIconvBothWays) {
  std::mt19937 random(11);
  for (int s = 0; s < 200; ++s) {
    // units is what the movie holds, and valid is the same text as the desktop should see it. Both
    // grow in step, so an index means the same place in each.
    Units units, valid;
    for (int i = 0; i < 30; ++i) {
      // Kind 0 gives a surrogate, kind 1 a proper pair, and kinds 2 and 3 any unit from 1 to
      // 0xFFFF, which can also turn out to be a surrogate.
      const int kind = int(random() % 4);
      uint16_t u = kind == 0 ? uint16_t(0xD800 + random() % 0x800) : uint16_t(1 + random() % 0xFFFF);
      if (kind == 1) {
        // A pair.
        units.push_back(uint16_t(0xD800 + random() % 0x400));
        valid.push_back(units.back());
        u = uint16_t(0xDC00 + random() % 0x400);
        units.push_back(u);
        valid.push_back(u);
        continue;
      }
      units.push_back(u);
      valid.push_back(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    // Lone surrogates next to each other may have made pairs after all.
    for (size_t i = 0; i + 1 < units.size(); ++i) {
      // Example: 0xD800 from one round followed by 0xDC00 from the next was stored as two U+FFFD,
      // but together they form one character, so both get their values back. Pairs made on purpose
      // match as well and are rewritten with the same values.
      if (units[i] >= 0xD800 && units[i] < 0xDC00 && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        valid[i] = units[i];
        valid[i + 1] = units[i + 1];
        ++i;
      }
    }
    Units terminated = units;
    terminated.push_back(0);
    const std::string movie = Take(Utf16ToUtf8(terminated.data(), false));
    bool ok;
    const std::string expected = IconvConvert("UTF-8", "UTF-16LE", UnitsAsLittleEndian(valid), &ok);
    ASSERT_TRUE(ok);
    const std::string desktop = Take(MovieTextToDesktopText(movie.c_str()));
    EXPECT_EQ(desktop, expected);
    // The result is compared with valid, not units, since a surrogate that became U+FFFD can't be
    // recovered. The temporary string from the inner Take lives until the whole expression ends,
    // so its c_str() stays usable.
    EXPECT_EQ(TakeUnits(Utf8ToUtf16(Take(DesktopTextToMovieText(desktop.c_str())).c_str())), valid);
  }
}

// What is not well-formed UTF-8 leaves as U+FFFD, one for each longest beginning of a sequence; a
// character beyond the basic plane comes in as its pair and everything else as it stands.
TEST(TextEncodingTest, DesktopTextTable) {
  const std::string r = "\xEF\xBF\xBD";
  // E2 82 is a proper beginning and gives one mark, but E0 80 breaks at its second byte, so E0 80
  // 80 gives three. F4 90 would pass U+10FFFF and F5 starts nothing, so their bytes count singly.
  // An encoded lone surrogate is the exception: its three bytes give one mark. D83D with DE00
  // joins to 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  const struct {
    std::string movie, desktop;
  } out[] = {
      {"a\x80" "b", "a" + r + "b"},
      {"\xC0\x80", r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xE2\x82", r},
      {"\xE2\x82" "a", r + "a"},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF5\x80", r + r},
      {"\xED\xA0\x80" "a", r + "a"},
      {"\xED\xB0\x80\xED\xA0\x80", r + r},
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x82\xAC\xC3\xA9", "\xE2\x82\xAC\xC3\xA9"},
  };
  for (const auto& c : out) EXPECT_EQ(Take(MovieTextToDesktopText(c.movie.c_str())), c.desktop) << c.movie;
  // On the way in only well-formed four-byte sequences change. U+10FFFF, the highest character,
  // splits into DBFF and DFFF, each written in three bytes; F4 90 80 80 lies past it and passes
  // unchanged, as do cut sequences and the byte FF.
  const struct {
    std::string desktop, movie;
  } in[] = {
      {"x\xF0\x9F\x98\x80y", "x\xED\xA0\xBD\xED\xB8\x80y"},
      {"\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"\xF0\x9F\x98", "\xF0\x9F\x98"},
      {"a\xFF\xC3\xA9", "a\xFF\xC3\xA9"},
  };
  for (const auto& c : in) EXPECT_EQ(Take(DesktopTextToMovieText(c.desktop.c_str())), c.movie) << c.desktop;
  EXPECT_EQ(MovieTextToDesktopText(nullptr), nullptr);
  EXPECT_EQ(DesktopTextToMovieText(nullptr), nullptr);
}

TEST(TextEncodingTest, DetectTextEncodingTable) {
  struct Case {
    const char* bytes;
    int encoding;
  } cases[] = {{"\xFF\xFE" "A", 2}, {"\xFE\xFF", 1}, {"\xEF\xBB\xBF" "A", 0}, {"A", 6}, {"", 6},
               {"\xEF\xBB", 6}, {"\xFF", 6}};
  // The answers are numbers that ConvertToUtf8 takes as its encoding. A byte order mark has to be
  // complete to count: EF BB or FF alone gives 6, the same as text with no mark.
  for (const Case& c : cases) EXPECT_EQ(DetectTextEncoding(c.bytes), c.encoding) << c.bytes;
  EXPECT_EQ(DetectTextEncoding(nullptr), 6);
}

TEST(TextEncodingTest, ConvertToUtf8ByEncoding) {
  // Encoding 6 follows the system page, so its row depends on this scope; rows 3 and 4 name their
  // own pages.
  CodePageScope scope(1252);
  // The two written zeros form the closing zero unit; the byte that the compiler appends would be
  // only half a unit.
  const char utf16le[] = "h\0\xE9\0\xAC\x20\0\0";
  const char utf16be[] = "\0h\0\xE9\x20\xAC\0\0";
  struct Case {
    const char* text;
    int encoding;
    const char* expected;
  } cases[] = {
      {"caf\xC3\xA9", 0, "caf\xC3\xA9"},
      {utf16le, 2, "h\xC3\xA9\xE2\x82\xAC"},
      {utf16be, 1, "h\xC3\xA9\xE2\x82\xAC"},
      {"\0\0", 2, ""},
      {"caf\xE9 \x80", 3, "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\x82\xA0", 4, "\xE3\x81\x82"},   // Shift-JIS hiragana a
      {"caf\xE9", 6, "caf\xC3\xA9"},     // system page is 1252 here
      {"", 3, ""},
      {"abc", 9, ""},                    // unknown encoding
  };
  for (const Case& c : cases) EXPECT_EQ(Take(ConvertToUtf8(c.text, c.encoding)), c.expected) << c.encoding;
  EXPECT_EQ(Take(ConvertToUtf8(nullptr, 0)), "");
}

// Code-page bytes produced by another implementation of these code pages.
TEST(TextEncodingTest, CodePagesRoundTripAgainstKnownBytes) {
  struct Case {
    int codePage;
    const char* utf8;
    const char* bytes;
  } cases[] = {
      {1252, "Gr\xC3\xBC\xC3\x9F" "e, \xE2\x82\xAC" "100 \xE2\x80\x93 \xE2\x80\x9Equoted\xE2\x80\x9C \xC3\xBF",
       "\x47\x72\xFC\xDF\x65\x2C\x20\x80\x31\x30\x30\x20\x96\x20\x84\x71\x75\x6F\x74\x65\x64\x93\x20\xFF"},
      {932,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 "
       "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85 \xE2\x91\xA0 \xEF\xBD\x9E",
       "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67\x20\xB6\xC0\xB6\xC5\x20\x87\x40\x20"
       "\x81\x60"},
  };
  for (const Case& c : cases) {
    // The scope is made anew in each pass, so the 1252 setting is gone before the 932 row starts.
    CodePageScope scope(c.codePage);
    EXPECT_EQ(Take(Utf8ToAnsiAlloc(c.utf8)), c.bytes) << c.codePage;
    EXPECT_EQ(Take(AnsiToUtf8Alloc(c.bytes, kEncodingSystemCodePage)), c.utf8) << c.codePage;
    // Version 5 text is held in the system code page and version 6 text in UTF-8, so the same
    // input comes back converted for 5 and unchanged for 6.
    EXPECT_EQ(Take(ConvertTextForVersion(c.utf8, 5)), c.bytes);
    EXPECT_EQ(Take(ConvertTextForVersion(c.utf8, 6)), c.utf8);
    // Bytes are converted only when the version is 6 and the last argument is true; with either
    // one different they come back as they were.
    EXPECT_EQ(Take(SystemTextToMovieText(c.bytes, 6, true)), c.utf8);
    EXPECT_EQ(Take(SystemTextToMovieText(c.bytes, 6, false)), c.bytes);
    EXPECT_EQ(Take(SystemTextToMovieText(c.bytes, 5, true)), c.bytes);
  }
}

TEST(TextEncodingTest, CodePageInvalidInput) {
  CodePageScope scope(932);
  struct Case {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"\xC3\xA9", "?"},                 // U+00E9 is not in 932
      {"a\xED\xA0\x80" "b", "a?b"},      // lone surrogate
      {"\xF0\x9F\x98\x80", "?"},         // decoded as U+FFFD, which 932 lacks
      {"x\xE6\x97", "x"},                // truncated sequence dropped
      {"", ""},
  };
  // One '?' stands for one character, not one byte: the two bytes C3 A9 and the three of the lone
  // surrogate each give a single mark.
  for (const Case& c : cases) EXPECT_EQ(Take(Utf8ToAnsiAlloc(c.utf8)), c.ansi) << c.utf8;
  EXPECT_EQ(Take(Utf8ToAnsiAlloc(nullptr)), "");
  // A lead byte at the end, and a byte that no 932 character starts with.
  EXPECT_EQ(Take(AnsiToUtf8Alloc("a\x82", kEncodingShiftJis)), "a\xEF\xBF\xBD");
  // The bad byte is replaced by itself, and the 'b' after it is kept rather than taken as its
  // trail byte.
  EXPECT_EQ(Take(AnsiToUtf8Alloc("\xFD" "b", kEncodingShiftJis)), "\xEF\xBF\xBD" "b");
  // The holes of 1252 keep their value, as Windows maps them.
  EXPECT_EQ(Take(AnsiToUtf8Alloc("\x81\x8D", kEncodingCodePage1252)), "\xC2\x81\xC2\x8D");
}

TEST(TextEncodingTest, LeadBytesAndMultibyteAnswer) {
  {
    CodePageScope scope(1252);
    EXPECT_FALSE(IsMultibyteCodePage());
    for (int b = 0; b < 256; ++b) EXPECT_FALSE(IsLeadByte(uint8_t(b)));
  }
  CodePageScope scope(932);
  EXPECT_TRUE(IsMultibyteCodePage());
  int leads = 0;
  for (int b = 0; b < 256; ++b) leads += IsLeadByte(uint8_t(b));
  // The ranges are 0x81 to 0x9F with 31 bytes and 0xE0 to 0xFC with 29, 60 in all. The sum catches
  // a byte wrongly added or lost in the middle, and the four checks below fix the edges.
  EXPECT_EQ(leads, (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1));
  EXPECT_TRUE(IsLeadByte(0x81));
  EXPECT_FALSE(IsLeadByte(0xA0));
  EXPECT_TRUE(IsLeadByte(0xFC));
  EXPECT_FALSE(IsLeadByte(0xFD));
}

TEST(TextEncodingTest, CharacterCountingByVersion) {
  const char* text = "h\xC3\xA9l";
  EXPECT_EQ(CountCharacters(text, 6, false), 3);
  // Version 5 with false counts bytes, so the two-byte letter counts twice: 1 + 2 + 1 = 4.
  EXPECT_EQ(CountCharacters(text, 5, false), 4);
  EXPECT_EQ(CountCharacters("a\xE6\x97", 6, false), 2);  // cut short by the end: still one
  {
    CodePageScope scope(932);
    const char* sjis = "a\x82\xA0" "b\x82";  // a, hiragana, b, lone lead byte at the end
    // Five bytes make four characters, because the lead byte before the terminator has no trail
    // byte and counts alone.
    EXPECT_EQ(CountCharacters(sjis, 5, true), 4);
    EXPECT_EQ(CountCharacters(sjis, 5, false), 5);
    // Two characters are 'a' and the two-byte kana, three bytes in all. Asking for nine stops at
    // the terminator, five bytes on, instead of running past it.
    EXPECT_EQ(AdvanceCharacters(sjis, 2, 5), sjis + 3);
    EXPECT_EQ(AdvanceCharacters(sjis, 9, 5), sjis + 5);
    // With true, start and count are characters: skip 'a', take the kana and 'b'. With false they
    // are bytes, and the same numbers cover just the two bytes of the kana.
    EXPECT_EQ(Take(SubstringByCharacters(sjis, 1, 2, 5, true)), "\x82\xA0" "b");
    EXPECT_EQ(Take(SubstringByCharacters(sjis, 1, 2, 5, false)), "\x82\xA0");
  }
  EXPECT_EQ(AdvanceCharacters(text, 2, 6), text + 3);
  struct Case {
    int start, count;
    const char* expected;
  } cases[] = {{1, 1, "\xC3\xA9"}, {1, -1, "\xC3\xA9l"}, {-5, 2, "h\xC3\xA9"}, {2, 99, "l"}, {7, 1, ""}};
  // A negative start counts as 0, and a count of -1 or one that is too large takes the rest. A
  // start past the end gives an empty string.
  for (const Case& c : cases) {
    EXPECT_EQ(Take(SubstringByCharacters(text, c.start, c.count, 6, false)), c.expected)
        << c.start << "," << c.count;
  }
  EXPECT_EQ(Take(SubstringByCharacters(text, 1, 2, 5, false)), "\xC3\xA9");
}

TEST(TextEncodingTest, StepBack) {
  const char* text = "a\xC3\xA9" "b";
  // Steps go by character: from the end at 4 to 'b' at 3, over both bytes of the accented letter
  // to 1, then to 0. A further step has nowhere to go and gives null, so callers must check before
  // they use the result; zero steps return the pointer unchanged.
  EXPECT_EQ(Utf8StepBack(text + 4, 1, text), text + 3);
  EXPECT_EQ(Utf8StepBack(text + 4, 2, text), text + 1);
  EXPECT_EQ(Utf8StepBack(text + 4, 3, text), text);
  EXPECT_EQ(Utf8StepBack(text + 4, 4, text), nullptr);
  EXPECT_EQ(Utf8StepBack(text + 4, 0, text), text + 4);
}

TEST(TextEncodingTest, ComparisonsByVersion) {
  EXPECT_EQ(CompareStringsForVersion("abc", "abc", 6), 0);
  EXPECT_LT(CompareStringsForVersion("abc", "abd", 6), 0);
  // U+00E9 < U+20AC by code unit although the UTF-8 lead bytes sort the same way.
  EXPECT_LT(CompareStringsForVersion("\xC3\xA9", "\xE2\x82\xAC", 6), 0);
  {
    CodePageScope scope(1252);
    // As a signed byte 0xE9 is -23, which sorts below 'a' at 97; unsigned bytes would reverse the
    // order.
    EXPECT_LT(CompareStringsForVersion("\xE9", "a", 5), 0);  // signed bytes
    EXPECT_EQ(CompareStringsForVersion("x", "x", 5), 0);
  }
  CodePageScope scope(932);
  EXPECT_EQ(CompareStringsForVersion("a\x82\xA0", "a\x82\xA0", 5), 0);
  EXPECT_GT(CompareStringsForVersion("\x82\xA2", "\x82\xA0", 5), 0);
  EXPECT_LT(CompareStringsForVersion("ab", "abc", 5), 0);
  EXPECT_GT(CompareStringsForVersion("abc", "ab", 5), 0);

  const uint16_t p[] = {'a', 0xC9, 0};
  const uint16_t q[] = {'A', 0xE9, 0};
  const uint16_t r[] = {'a', 0xC9, 'x', 0};
  EXPECT_GT(CompareWide(p, q), 0);
  EXPECT_EQ(CompareWideNoCase(p, q, 5), 0);
  EXPECT_LT(CompareWide(p, r), 0);
  EXPECT_EQ(CompareWideN(p, r, 2), 0);
  // With a count of 0 no unit is compared, so even texts that differ at the first unit are equal.
  EXPECT_EQ(CompareWideN(p, q, 0), 0);
  const uint16_t high[] = {0xFFFF, 0};
  EXPECT_GT(CompareWide(high, p), 0);  // unsigned units
  // Exactly the size needed: three units of r and the terminator. CopyWide is given no capacity,
  // so the caller must provide the room.
  uint16_t copy[4];
  CopyWide(copy, r);
  EXPECT_EQ(CompareWide(copy, r), 0);
}

TEST(CaseTablesTest, CountsKeysAndSamples) {
  EXPECT_EQ(kLowerToUpperCount, 707);
  EXPECT_EQ(kUpperToLowerCount, 697);
  EXPECT_EQ(kLowerToUpperKeys[0], 0x0061);
  EXPECT_EQ(kLowerToUpperKeys[kLowerToUpperCount - 1], 0xFF5A);
  EXPECT_EQ(kUpperToLowerKeys[0], 0x0041);
  EXPECT_EQ(kUpperToLowerKeys[kUpperToLowerCount - 1], 0xFF3A);
  // The strict comparison excludes duplicates as well as disorder.
  for (int i = 1; i < kLowerToUpperCount; ++i) ASSERT_LT(kLowerToUpperKeys[i - 1], kLowerToUpperKeys[i]);
  for (int i = 1; i < kUpperToLowerCount; ++i) ASSERT_LT(kUpperToLowerKeys[i - 1], kUpperToLowerKeys[i]);
  // The two directions are separate mappings and need not undo each other: 0x0130 lowers to
  // 0x0069, whose capital is 0x0049. The title-case 0x01C5 changes both ways.
  struct Case {
    uint16_t unit, upper, lower;
  } cases[] = {
      {0x1F80, 0x1F88, 0x1F80}, {0x03F2, 0x03A3, 0x03F2}, {0x0130, 0x0130, 0x0069},
      {0x00E9, 0x00C9, 0x00E9}, {0x00DF, 0x00DF, 0x00DF}, {0x00C9, 0x00C9, 0x00E9},
      {0x0131, 0x0049, 0x0131}, {0x01C5, 0x01C4, 0x01C6}, {0x2126, 0x2126, 0x03C9},
      {0xFF41, 0xFF21, 0xFF41}, {0x0180, 0x0180, 0x0180},  // U+0243 came after 3.1
      {0x10D0, 0x10D0, 0x10D0}, {0x13A0, 0x13A0, 0x13A0},  // later Georgian and Cherokee pairs
      {0x03F4, 0x03F4, 0x03B8}, {0x03F5, 0x0395, 0x03F5},  // 3.1 additions are in
      {0x0220, 0x0220, 0x0220},                            // 3.2 additions are not
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeToUpper(c.unit), c.upper) << std::hex << c.unit;
    EXPECT_EQ(UnicodeToLower(c.unit), c.lower) << std::hex << c.unit;
  }
  // ASCII agrees with the 8-bit folding.
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(UnicodeToUpper(uint16_t(c)), (c >= 'a' && c <= 'z') ? c - 32 : c);
    EXPECT_EQ(UnicodeToLower(uint16_t(c)), (c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
  // Both functions change the text in place. The final sigma 0x3C2 rises to 0x3A3 and comes down
  // as 0x3C3, so upper then lower doesn't restore it. 0xDF has no single-unit capital in the table
  // and stays.
  uint16_t text[] = {'S', 0xE9, 0x3C2, 0xDF, 0};
  ToUpperCaseWide(text);
  EXPECT_EQ(text[1], 0xC9);
  EXPECT_EQ(text[2], 0x3A3);
  EXPECT_EQ(text[3], 0xDF);
  ToLowerCaseWide(text);
  EXPECT_EQ(text[0], 's');
  EXPECT_EQ(text[2], 0x3C3);
}

TEST(TextEncodingTest, AsciiCheckAndCopies) {
  EXPECT_TRUE(IsAsciiText(nullptr));
  EXPECT_TRUE(IsAsciiText("abc\x7F"));
  EXPECT_FALSE(IsAsciiText("ab\x80"));
  EXPECT_EQ(Take(DuplicateUtf8Text("x\xC3\xA9")), "x\xC3\xA9");
  // Null stays null here but becomes an empty string in the next call, so callers can't treat the
  // two alike.
  EXPECT_EQ(ConvertTextForVersion(nullptr, 8), nullptr);
  EXPECT_EQ(Take(SystemTextToMovieText(nullptr, 8, true)), "");
}

}  // namespace
}  // namespace tvx
