/*
 * Checks the player's garbage-collected strings and the growable buffer of 16-bit units. Each
 * fixture test has its own player, and Make builds a string as a movie of a given version would:
 * version 5 bytes are read in the system code page, version 6 and later as UTF-8. Append links
 * nodes into a chain, which reading the wide text flattens, so checks on the chain's shape must
 * come before that read. Units and Take bring results back as standard strings for comparison.
 * Tests with old text beyond ASCII set the code page first.
 */
#include "core/ScriptString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/PageHeap.h"
#include "core/WideBuffer.h"
#include "sys/CodePageConverter.h"
#include "player/CorePlayer.h"

namespace tvx {
namespace {

// Reading the wide text flattens a chained string, so calling this changes what IsFlat reports
// afterwards. The size comes from length and not from a terminator, which keeps zero units in the
// result.
std::u16string Units(ScriptString* s) {
  if (!s) return u"<null>";
  const uint16_t* units = s->GetWideText();
  return std::u16string(reinterpret_cast<const char16_t*>(units), size_t(s->length));
}

std::u16string Units(const ScriptStringRef& r) { return Units(r.string); }

// ToText and ToUtf8 hand over a buffer that the caller must free; this copies it and frees it. A
// null, which the empty string gives, becomes a visible marker.
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  FreeMemory(text);
  return s;
}

// Strings held by a test body are its locals, so they are gone before the player, whose collector
// holds their memory, is destroyed.
class ScriptStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    collector = player.GetCollector();
    ASSERT_NE(collector, nullptr);
    ASSERT_TRUE(collector->IsValid());
  }
  // The code page is not part of the player and would carry over into the next test. TearDown runs
  // even when an ASSERT leaves the test body early.
  void TearDown() override { SetSystemAnsiCodePage(0); }

  ScriptStringRef Make(const char* utf8, int version = 8) { return ScriptStringRef(&player, utf8, version); }

  CorePlayer player;
  GarbageCollector* collector = nullptr;
};

// Beyond ASCII, equal units are not enough: a version 5 string and a version 6 string with the
// same é differ. Plain ASCII text is equal across the two kinds, and versions 6 and 7 are of one
// kind.
TEST_F(ScriptStringTest, OldAndNewMovieStringsCompareByKind) {
  SetSystemAnsiCodePage(1252);
  ScriptStringRef old5 = Make("\xE9", 5);
  ScriptStringRef new6 = Make("\xC3\xA9", 6);
  ASSERT_EQ(Units(old5), u"\u00E9");
  ASSERT_EQ(Units(new6), u"\u00E9");
  EXPECT_TRUE(old5.string->oldMovie);
  EXPECT_FALSE(new6.string->oldMovie);
  EXPECT_FALSE(old5.Equals(new6));  // same unit, different kinds
  EXPECT_FALSE(new6.Equals(old5));
  EXPECT_TRUE(Make("abc", 5).Equals(Make("abc", 6)));
  EXPECT_TRUE(Make("\xC3\xA9", 7).Equals(new6));
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {{"", "", true}, {"", "a", false}, {"a", "", false}, {"abc", "abd", false}, {"ab", "abc", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Make(c.a).Equals(Make(c.b)), c.equal) << c.a << "|" << c.b;
  }
  EXPECT_NE(Make("abc").Compare(ScriptStringRef()), 0);
  const uint16_t wide[] = {0xE9, 0};
  // The flag gives the kind of the raw text: false takes it as new, which differs from the old
  // string at 0xE9, and true takes it as old.
  EXPECT_NE(old5.string->CompareWide(wide, false), 0);
  EXPECT_EQ(old5.string->CompareWide(wide, true), 0);
}

TEST_F(ScriptStringTest, EmptyResultsAreTheSharedEmptyString) {
  ScriptString* empty = player.EmptyString();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Make("").string, empty);
  EXPECT_EQ(Make(nullptr).string, empty);
  EXPECT_EQ(ScriptStringRef::FromWide(&player, nullptr, 8).string, empty);
  ScriptStringRef abc = Make("abc");
  // These compare pointers, not text: a range that is empty, starts at the length or ends before
  // its start must give the one shared object.
  EXPECT_EQ(abc.Substring(2, 2).string, empty);
  EXPECT_EQ(abc.Substring(3, -1).string, empty);
  EXPECT_EQ(abc.Substring(2, 1).string, empty);
  ScriptStringRef e;
  e.SetEmpty(&player);
  EXPECT_EQ(e.string, empty);
  // Appending to or from the empty string gives back the other operand itself, with no new node in
  // the chain.
  EXPECT_EQ(abc.Append(e).string, abc.string);
  EXPECT_EQ(e.Append(abc).string, abc.string);
  // Empty text comes out as null and not as a zero-length buffer, so callers have to check before
  // they read it.
  EXPECT_EQ(empty->ToText(), nullptr);
  EXPECT_EQ(empty->ToUtf8(), nullptr);
}

TEST_F(ScriptStringTest, AppendChainsAndFlattensOnRead) {
  ScriptStringRef a = Make("a"), b = Make("b"), c = Make("c");
  ScriptStringRef ab = a.Append(b);
  ScriptStringRef abc = ab.Append(c);
  ASSERT_NE(abc.string, nullptr);
  // Append makes a node that points back at its left operand instead of joining the text: abc
  // leads to ab, which leads to a.
  EXPECT_EQ(abc.string->Prefix(), ab.string);
  EXPECT_EQ(ab.string->Prefix(), a.string);
  EXPECT_EQ(abc.Length(), 3);
  EXPECT_EQ(Units(abc), u"abc");
  EXPECT_TRUE(abc.string->IsFlat());
  // This has to come before the next read of ab, because reading would flatten it as well.
  EXPECT_FALSE(ab.string->IsFlat());  // earlier nodes keep their prefix
  EXPECT_EQ(Units(ab), u"ab");
  // The suffix of a node shares the suffix string's text.
  ScriptStringRef abcab = abc.Append(ab);
  EXPECT_EQ(abcab.string->text, ab.string->text);
  EXPECT_EQ(Units(abcab), u"abcab");
}

TEST_F(ScriptStringTest, LongChainsSurviveCollection) {
  // Only the last node is rooted: prefixes and shared texts must be kept
  // alive through the 32-bit words of each node.
  ScriptString* last = nullptr;
  // The root holds the address of last, so the collector sees whichever string is stored there
  // later, once the chain is complete.
  CollectorRoot root(collector, &last, sizeof last);
  ScriptStringRef piece = Make("xy\xC3\xA9");
  ScriptStringRef chain = piece;
  for (int i = 0; i < 2000; ++i) chain = chain.Append(piece);
  last = chain.string;
  piece = ScriptStringRef();
  chain = ScriptStringRef();
  ScriptStringRef orphan = Make("orphan").Append(Make("!"));
  // The weak reference must be taken while orphan still holds the string; clearing orphan then
  // leaves nothing that keeps the string alive.
  CollectorWeakRef weak(collector, orphan.string);
  orphan = ScriptStringRef();
  // Exact reachability from here on: only roots count. (Allocation may have
  // started collections already; those scanned the stack, where the chain was.)
  collector->SetScanStack(false);
  collector->Collect();
  EXPECT_EQ(weak.Target(), nullptr);  // the collection did free what nothing reached
  // Back to scanning the stack: the allocations below may collect, and their
  // temporaries live only there. Reuse whatever was freed before reading the chain.
  collector->SetScanStack(true);
  // If a node of the chain had been freed by mistake, these new strings could take its memory and
  // the text read below would come out wrong.
  for (int i = 0; i < 2000; ++i) Make("zzzz").Append(Make("zz"));
  std::u16string expected;
  for (int i = 0; i < 2001; ++i) expected += u"xy\u00E9";
  EXPECT_EQ(Units(last), expected);
  // The piece itself plus 2000 appends make 2001 pieces, each x, y and a two-byte é: 3 units, but
  // 4 bytes in UTF-8.
  EXPECT_EQ(Take(last->ToUtf8()).size(), size_t(2001 * 4));
}

TEST_F(ScriptStringTest, SubstringTableAndClampedEnd) {
  ScriptStringRef abc = Make("abc");
  struct Case {
    int start, end;
    const char16_t* expected;
  } cases[] = {
      {1, -1, u"bc"}, {0, 3, u"abc"}, {2, 2, u""}, {0, 1, u"a"},
      {1, 10, u"bc"},   // an end past the length reads only what is there
      {-2, 2, u"ab"},   // a negative start begins at the start
      {5, 9, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Units(abc.Substring(c.start, c.end)), c.expected) << c.start << "," << c.end;
  }
  SetSystemAnsiCodePage(1252);
  ScriptStringRef old = Make("ab\xE9", 5);
  ScriptStringRef part = old.Substring(1, -1);
  // A part keeps the kind of its source; otherwise it would no longer equal the same accented text
  // from an old movie.
  EXPECT_TRUE(part.string->oldMovie);
  EXPECT_EQ(Units(part), u"b\u00E9");
}

TEST_F(ScriptStringTest, CodeAtMatchesAndFind) {
  ScriptStringRef v6 = Make("abc", 6);
  ScriptStringRef v5 = Make("abc", 5);
  // One past the end depends on the kind: a new string gives NaN, an old one 0. A negative index
  // gives NaN for both.
  EXPECT_TRUE(std::isnan(v6.CodeAt(3)));
  EXPECT_EQ(v5.CodeAt(3), 0);
  EXPECT_TRUE(std::isnan(v6.CodeAt(-1)));
  EXPECT_TRUE(std::isnan(v5.CodeAt(-1)));
  EXPECT_EQ(v6.CodeAt(1), 'b');

  struct Find {
    uint16_t unit;
    int start, expected;
  } finds[] = {{'c', 0, -1}, {'b', 0, 1}, {'b', 1, 0}, {'a', 1, -1}, {'z', 0, -1}, {'a', -1, -1}, {'a', 7, -1}};
  // A hit is counted from the start position, not from the beginning of the string: b sits at 1,
  // so a search from 1 gives 0. A start outside the string gives -1.
  for (const Find& f : finds) EXPECT_EQ(v6.FindCharFrom(f.unit, f.start), f.expected) << char(f.unit) << f.start;

  ScriptStringRef hello = Make("hello");
  EXPECT_TRUE(hello.MatchesText("hello"));
  EXPECT_TRUE(hello.MatchesText("hel"));      // a prefix of either matches
  EXPECT_TRUE(hello.MatchesText("hello!!"));
  EXPECT_FALSE(hello.MatchesText("help"));
  EXPECT_FALSE(Make("\xC3\xA9").MatchesText("\xE9"));  // U+00E9 is not the signed byte 0xE9
}

TEST_F(ScriptStringTest, RegionEqualsTable) {
  ScriptStringRef text = Make("hello world");
  struct Case {
    int start, end;
    const char* other;
    bool equal;
  } cases[] = {
      {6, -1, "world", true}, {0, 5, "hello", true}, {0, 5, "hellx", false}, {0, 4, "hello", false},
      {3, 3, "", true},       {3, 3, "x", false},    {20, -1, "", true},      {6, 99, "world", true},
  };
  // The region is cut as Substring cuts it and must match the other string in full: 0 to 4 is
  // "hell", which is not "hello". A start past the end makes an empty region, equal to an empty
  // string.
  for (const Case& c : cases) {
    EXPECT_EQ(text.RegionEquals(c.start, c.end, Make(c.other)), c.equal) << c.start << "," << c.end << " " << c.other;
  }
  SetSystemAnsiCodePage(1252);
  ScriptStringRef old = Make("caf\xE9!", 5);
  EXPECT_TRUE(old.RegionEquals(0, 4, Make("caf\xE9", 5)));
  EXPECT_FALSE(old.RegionEquals(0, 4, Make("caf\xC3\xA9", 6)));  // kinds differ beyond ASCII
  // Only the units of the region count: "caf" is plain ASCII, so the kinds may differ although the
  // whole old string holds an é.
  EXPECT_TRUE(old.RegionEquals(0, 3, Make("caf", 6)));
}

TEST_F(ScriptStringTest, CaseConversionAndTwin) {
  // Some literals are split after a hex escape because the next letter, such as e or C, is itself
  // a hex digit and would be read as part of the escape.
  struct Case {
    const char *text, *upper, *lower;
  } cases[] = {
      {"Stra\xC3\x9F" "e", "STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},  // sharp s has no one-to-one capital
      {"\xC3\x89" "cole", "\xC3\x89" "COLE", "\xC3\xA9" "cole"},
      {"ab\xCF\x82Z", "AB\xCE\xA3Z", "ab\xCF\x82z"},  // final sigma upper-cases to capital sigma
      {"[x]", "[X]", "[x]"},
  };
  for (const Case& c : cases) {
    ScriptStringRef s = Make(c.text);
    EXPECT_EQ(Take(s.ToUpperCase().string->ToUtf8()), c.upper) << c.text;
    EXPECT_EQ(Take(s.ToLowerCase().string->ToUtf8()), c.lower) << c.text;
  }
  EXPECT_EQ(player.EmptyString(), ScriptStringRef(player.EmptyString()).ToUpperCase().string);

  ScriptStringRef name = Make("Name");
  // The twin is resolved first and then fetched. Lower-case ASCII text is its own twin, but text
  // beyond ASCII gets a separate one even when folding changes nothing, so a different pointer
  // does not prove there were capitals.
  name.string->ResolveCaseFolded(&player);
  ScriptString* twin = name.string->CaseFolded();
  ASSERT_NE(twin, nullptr);
  EXPECT_NE(twin, name.string);
  EXPECT_EQ(Units(twin), u"name");
  EXPECT_EQ(twin->CaseFolded(), twin);
  ScriptStringRef lower = Make("name");
  lower.string->ResolveCaseFolded(&player);
  EXPECT_EQ(lower.string->CaseFolded(), lower.string);
  ScriptStringRef accented = Make("caf\xC3\xA9");  // no capital, but beyond ASCII
  accented.string->ResolveCaseFolded(&player);
  EXPECT_NE(accented.string->CaseFolded(), accented.string);
  EXPECT_EQ(Units(accented.string->CaseFolded()), u"caf\u00E9");
}

TEST_F(ScriptStringTest, EightBitTextByVersion) {
  SetSystemAnsiCodePage(932);
  const char* sjis = "a\x82\xA0" "b";
  ScriptStringRef old = Make(sjis, 5);
  EXPECT_EQ(Units(old), u"a\x82A0" u"b");  // the double-byte pair is one unit
  EXPECT_EQ(Take(old.string->ToText()), sjis);
  // Unit 0x82A0 encodes as E8 8A A0. It is not turned into U+3042, the character that the byte
  // pair stands for in code page 932.
  EXPECT_EQ(Take(old.string->ToUtf8()), "a\xE8\x8A\xA0" "b");  // the unit read as UTF-16, whatever the flag

  ScriptStringRef modern = Make("a\xE3\x81\x82" "b", 6);
  EXPECT_EQ(Units(modern), u"a\u3042b");
  std::string first = Take(modern.string->ToText());
  EXPECT_EQ(first, "a\xE3\x81\x82" "b");
  // Take frees what ToText returned, so the text kept in the string has to be a buffer of its own.
  // An unchanged pointer shows that the second call did not build it again.
  const char* cached = modern.string->utf8;
  EXPECT_EQ(Take(modern.string->ToText()), first);
  EXPECT_EQ(modern.string->utf8, cached);  // made once

  EXPECT_EQ(Units(Make("ab\xE3\x81", 6)), u"ab");  // truncated sequence dropped
  EXPECT_EQ(Units(Make("\xC3", 6)).size(), 0u);
  std::string longText(300, 'q');
  longText += "\xC3\xA9";
  EXPECT_EQ(Make(longText.c_str(), 8).Length(), 301);  // decoded off the stack

  const uint16_t wide[] = {'h', 0xE9, 0};
  // Wide input needs no decoding, so it keeps its two units; version 5 just marks the string as
  // old.
  ScriptStringRef fromWide = ScriptStringRef::FromWide(&player, wide, 5);
  EXPECT_TRUE(fromWide.string->oldMovie);
  EXPECT_EQ(fromWide.Length(), 2);
}

TEST_F(ScriptStringTest, CaseConversionCoversUnitsAfterAZeroUnit) {
  // A zero unit is an ordinary character: everything on both sides of it converts.
  const uint16_t ascii[] = {'a', 0, 'b', 'C'};
  const uint16_t wide[] = {0xE9, 0, 'q', 0x3C2};  // the wide conversion starts before the zero unit
  struct Case {
    const uint16_t* units;
    std::u16string upper, lower;
  } cases[] = {
      {ascii, std::u16string(u"A\0BC", 4), std::u16string(u"a\0bc", 4)},
      {wide, std::u16string(u"\u00C9\0Q\u03A3", 4), std::u16string(u"\u00E9\0q\u03C2", 4)},
  };
  for (const Case& c : cases) {
    // The count is passed explicitly, since text measured up to a terminator would end at the zero
    // unit. For the same reason the expected strings above are built with a length of 4.
    ScriptStringRef s(ScriptString::Create(collector, c.units, 4, false));
    ASSERT_NE(s.string, nullptr);
    EXPECT_EQ(Units(s.ToUpperCase()), c.upper);
    EXPECT_EQ(Units(s.ToLowerCase()), c.lower);
  }
}

TEST_F(ScriptStringTest, ZeroUnitsTakePartInComparison) {
  auto make = [&](std::u16string units) {
    return ScriptStringRef(
        ScriptString::Create(collector, reinterpret_cast<const uint16_t*>(units.data()), int32_t(units.size()), false));
  };
  using namespace std::string_literals;
  // The s suffix keeps a literal's full length. Built from a plain pointer, u"a\0b" would stop at
  // the zero and become "a", and the first case would compare equal strings.
  struct Case {
    std::u16string a, b;
    bool equal;
  } cases[] = {
      {u"a\0b"s, u"a\0c"s, false},  // differ only after the zero unit
      {u"a"s, u"a\0"s, false},       // a trailing zero unit is a character too
      {u"a\0b"s, u"a\0b"s, true},
      {u"\0"s, u"\0"s, true},
  };
  for (const Case& c : cases) {
    ScriptStringRef a = make(c.a), b = make(c.b);
    EXPECT_EQ(a.Equals(b), c.equal) << a.Length() << " " << b.Length();
    EXPECT_EQ(b.Equals(a), c.equal);
  }
  EXPECT_LT(make(u"a\0b"s).Compare(make(u"a\0c"s)), 0);
  // Units 1 to 4 of the text are a, 0, b, so the difference from a, 0, c lies behind the zero
  // unit.
  EXPECT_FALSE(make(u"xa\0b"s).RegionEquals(1, 4, make(u"a\0c"s)));
  EXPECT_TRUE(make(u"xa\0c"s).RegionEquals(1, 4, make(u"a\0c"s)));
}

TEST_F(ScriptStringTest, HundredThousandAppendsThenFlatten) {
#if defined(TVX_ASAN) || defined(TVX_TSAN)
  const int kAppends = 10000;
#else
  const int kAppends = 100000;
#endif
  ScriptString* last = nullptr;
  CollectorRoot root(collector, &last, sizeof last);
  ScriptStringRef piece = Make("ab");
  ScriptStringRef chain = Make("<");
  for (int i = 0; i < kAppends; ++i) chain = chain.Append(piece);
  last = chain.string;
  ASSERT_EQ(chain.Length(), 1 + 2 * kAppends);
  // Flattening has to go back through one prefix per append; a nested call for each of them could
  // exhaust the stack at this depth.
  const uint16_t* units = chain.string->GetWideText();
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(units[0], '<');
  bool allPairs = true;
  // Unit 0 is the opening bracket, so pair i sits at 1 + 2i and 2 + 2i. One flag gathers the
  // outcome, and a broken text is reported once instead of once per pair.
  for (int i = 0; i < kAppends; ++i) allPairs &= units[1 + 2 * i] == 'a' && units[2 + 2 * i] == 'b';
  EXPECT_TRUE(allPairs);
  EXPECT_EQ(units[chain.Length()], 0);
}

// One unit of the capacity is set aside for the closing 0: three characters fill a buffer of 4,
// and the fourth makes it grow.
TEST(WideBufferTest, GrowthKeepsTheTextTerminated) {
  WideBuffer empty(0);
  EXPECT_EQ(empty.capacity, 0);
  ASSERT_TRUE(empty.AppendChar('x'));  // twice nothing is still room for one unit and the 0
  EXPECT_GE(empty.capacity, 2);
  EXPECT_EQ(empty.data[0], 'x');
  EXPECT_EQ(empty.data[1], 0);

  WideBuffer buffer(4);
  const uint16_t units[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(buffer.AppendChar(units[i]));
  EXPECT_EQ(buffer.capacity, 4);
  ASSERT_TRUE(buffer.AppendChar('d'));  // length + 1 >= capacity: doubles
  EXPECT_EQ(buffer.capacity, 8);
  ASSERT_TRUE(buffer.AppendChars(units, 7));  // 4 + 7 >= 8: 7 + 16
  EXPECT_EQ(buffer.capacity, 23);
  EXPECT_EQ(buffer.length, 11);
  EXPECT_EQ(buffer.data[11], 0);
  EXPECT_FALSE(buffer.Reserve(5));  // below the length: refused, buffer unchanged
  EXPECT_EQ(buffer.capacity, 23);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer.data), 11), u"abcdabcdefg");
}

TEST_F(ScriptStringTest, WideBufferAppendsScriptStrings) {
  WideBuffer buffer(2);
  ScriptStringRef chain = Make("ab").Append(Make("cd"));
  ASSERT_TRUE(buffer.AppendString(chain.string));
  EXPECT_EQ(buffer.length, 4);
  // The new capacity is the added length plus twice the old capacity: 4 + 2 x 2 = 8.
  EXPECT_EQ(buffer.capacity, 4 + 4);
  EXPECT_EQ(buffer.data[4], 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer.data), 4), u"abcd");
  ASSERT_TRUE(buffer.AppendString(player.EmptyString()));
  EXPECT_EQ(buffer.length, 4);
}

}  // namespace
}  // namespace tvx
