// String natives: String objects and primitives, the three part methods with negative and out-of-range
// bounds, search, split by version, character codes and case conversion by version.
#include <cmath>
#include <string>
#include <vector>

#include "NativesFixture.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

// Drives the native String methods by number and compares what they return, written as text, with
// tables of expected results. A test first boots a player for a script version, since several
// results depend on it, then builds arguments and sends them through Do or Call. One test runs
// assembled script instead, so the same methods are also reached by name. The enumerators are the
// numbers handed to the native dispatcher, from kCtor as 0 to kFromCharCode as 14, so inserting or
// reordering one makes the later tests call a different method.
enum Method {
    kCtor = 0, kValueOf, kToString, kToUpperCase, kToLowerCase, kCharAt, kCharCodeAt, kConcat, kIndexOf,
    kLastIndexOf, kSlice, kSubstring, kSplit, kSubstr, kFromCharCode,
};

class StringNatives : public NativesFixture {
public:
    ScriptValue Do(ScriptValue self, Method m, std::vector<ScriptValue> args = {}) {
        return Call(NativeString, m, self, std::move(args));
    }
    // Arguments from numbers, NaN standing for undefined.
    std::vector<ScriptValue> Args(const std::vector<double>& xs) {
        std::vector<ScriptValue> out;
        // Because NaN becomes undefined here, a real NaN number cannot be passed through this
        // helper.
        for (double x : xs) out.push_back(std::isnan(x) ? ScriptValue() : Num(x));
        return out;
    }
    // The elements of an array as "3:a|b|c" (count first, so that no element and one empty one differ).
    std::string Parts(ScriptValue array) {
        ScriptObject* a = player.ValueToObject(array);
        // A result that is no object comes back in angle brackets, so a comparison fails with a
        // readable value instead of dereferencing null.
        if (a == nullptr) return "<" + DescribeValue(array) + ">";
        std::string out = std::to_string(a->GetLength()) + ":";
        for (int32_t i = 0; i < a->GetLength(); ++i) {
            ScriptValue v;
            a->GetElement(i, &v);
            // The bar goes before every element but the first, so a trailing empty element still
            // shows: "a", "b" and "" give "3:a|b|".
            out += (i ? "|" : "") + Text(v);
            v.Clear();
        }
        return out;
    }
};

constexpr double U = NAN;

TEST_F(StringNatives, ObjectsAndPrimitives) {
    Boot(7);
    // The trailing true makes this a construction, giving an object with its own length member;
    // the calls without it below give primitive strings.
    ScriptValue made = Call(NativeString, kCtor, Object(), {Str("ab")}, true);
    ScriptObject* o = player.ValueToObject(made);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Member(o, "length"), "number:2");
    EXPECT_EQ(Text(Do(made, kValueOf)), "ab");
    EXPECT_EQ(Text(Do(made, kToString)), "ab");
    EXPECT_EQ(Text(Do(made, kCharAt, {Num(1)})), "b") << "methods read a String object's own string";
    // Called as a plain function the constructor converts: 5 becomes "5", and no argument gives
    // the empty string, not "undefined".
    ScriptValue five = Call(NativeString, kCtor, ScriptValue(), {Num(5)});
    EXPECT_EQ(DescribeValue(five), "string:5");
    EXPECT_EQ(DescribeValue(Call(NativeString, kCtor, ScriptValue(), {})), "string:");
    // toString refuses other objects; valueOf converts them.
    ScriptValue plain = Object();
    EXPECT_EQ(DescribeValue(Do(plain, kToString)), "undefined");
    EXPECT_EQ(Text(Do(plain, kValueOf)), "[type Object]");
    // The receiver is converted as well as the arguments: the number 12 becomes "12" before "a",
    // "3" and "null" are appended.
    EXPECT_EQ(Text(Do(Num(12), kConcat, {Str("a"), Num(3), ScriptValue(ScriptValue::kNull)})), "12a3null");
}

TEST_F(StringNatives, PartsClampTheirBounds) {
    Boot(7);
    struct Case {
        Method method;
        std::vector<double> args;
        const char* expected;
    };
    // On "abcdef", slice counts negative bounds from the end: {1, -1} ends at 5 and gives "bcde",
    // while reversed bounds give nothing. substring takes negatives as 0 and swaps reversed
    // bounds, so {2, -1} reads 0 to 2; but a start at or past the end gives nothing, so {6, 2} is
    // not swapped into "cdef". The second argument of substr is a count: {-3, 2} starts at 3 and
    // takes "de", and a negative count takes nothing.
    const Case cases[] = {
        {kSlice, {-2}, "ef"},          {kSlice, {1, -1}, "bcde"},     {kSlice, {4, 2}, ""},
        {kSlice, {-99, 2}, "ab"},      {kSlice, {2, 99}, "cdef"},     {kSlice, {U, 2}, "ab"},
        {kSlice, {1, U}, "bcdef"},
        {kSubstring, {3, 1}, "bc"},    {kSubstring, {1, 3}, "bc"},    {kSubstring, {6, 2}, ""},
        {kSubstring, {9, 1}, ""},      {kSubstring, {-4, 2}, "ab"},   {kSubstring, {2, -1}, "ab"},
        {kSubstring, {2, 99}, "cdef"}, {kSubstring, {2}, "cdef"},
        {kSubstr, {-3, 2}, "de"},      {kSubstr, {1, 3}, "bcd"},      {kSubstr, {-99, 2}, "ab"},
        {kSubstr, {4, 99}, "ef"},      {kSubstr, {2, -1}, ""},        {kSubstr, {2}, "cdef"},
        {kSubstr, {9, 1}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(Do(Str("abcdef"), c.method, Args(c.args))), c.expected)
            << "method " << c.method << " " << ::testing::PrintToString(c.args);
    }
    // With no argument at all the three methods return undefined, not the whole string.
    for (Method m : {kSlice, kSubstring, kSubstr}) EXPECT_EQ(DescribeValue(Do(Str("abc"), m)), "undefined");
}

TEST_F(StringNatives, SearchForwardAndBack) {
    Boot(7);
    struct Case {
        Method method;
        const char* sub;
        std::vector<double> from;
        int expected;
    };
    // In "abcabc", a negative start for indexOf counts as 0. The empty string is found at 6, the
    // length, but not at 9. For lastIndexOf the position is the highest index where a match may
    // begin: from 3 the "b" at 4 is passed over and the one at 1 is found, and -1 leaves no place
    // to match.
    const Case cases[] = {
        {kIndexOf, "b", {}, 1},      {kIndexOf, "b", {2}, 4},      {kIndexOf, "b", {-5}, 1},
        {kIndexOf, "", {}, 0},       {kIndexOf, "", {9}, -1},      {kIndexOf, "", {6}, 6},
        {kIndexOf, "x", {}, -1},     {kIndexOf, "bcd", {}, -1},    {kIndexOf, "ab", {U}, 0},
        {kLastIndexOf, "b", {}, 4},  {kLastIndexOf, "b", {3}, 1},  {kLastIndexOf, "b", {-1}, -1},
        {kLastIndexOf, "", {}, 6},   {kLastIndexOf, "b", {99}, 4}, {kLastIndexOf, "abcab", {}, 0}, {kLastIndexOf, "cabc", {}, 2},
    };
    for (const Case& c : cases) {
        std::vector<ScriptValue> args = {Str(c.sub)};
        // An empty list adds no argument, which is a different call from {U}, where undefined is
        // passed explicitly.
        for (ScriptValue v : Args(c.from)) args.push_back(v);
        EXPECT_EQ(DescribeValue(Do(Str("abcabc"), c.method, args)), "number:" + std::to_string(c.expected))
            << c.method << " " << c.sub << " " << ::testing::PrintToString(c.from);
    }
    EXPECT_EQ(DescribeValue(Do(Str("abc"), kIndexOf)), "undefined");
}

struct SplitCase {
    const char* text;
    std::vector<const char*> args;  // "#n": the number n, "~": undefined
    const char* version6;
    const char* version5;
};

// The parameter is the script version given to Boot.
class StringSplit : public StringNatives, public ::testing::WithParamInterface<int> {};

TEST_P(StringSplit, FollowsTheModeOfTheVersion) {
    int version = GetParam();
    Boot(version);
    // Version 6 splits at the whole separator, into single characters when it is empty, and not at
    // all when it is missing or undefined. Version 5 splits at a comma when it is missing or
    // undefined, and leaves the text whole for "" or "::". In both, a limit of 2 keeps the first
    // two parts, and 0 or -1 gives an empty array.
    const SplitCase cases[] = {
        {"abc", {""}, "3:a|b|c", "1:abc"},
        {"a,b", {}, "1:a,b", "2:a|b"},
        {"a,b", {"~"}, "1:a,b", "2:a|b"},
        {"a::b::c", {"::"}, "3:a|b|c", "1:a::b::c"},
        {"a,b,c", {",", "#2"}, "2:a|b", "2:a|b"},
        {"a,b,c", {",", "#0"}, "0:", "0:"},
        {"a,b,c", {",", "#-1"}, "0:", "0:"},
        {"a,b,", {","}, "3:a|b|", "3:a|b|"},
        {",", {","}, "2:|", "2:|"},
        {"", {","}, "1:", "1:"},
        {"", {""}, "0:", "1:"},
        {"", {}, "1:", "1:"},
        {"abc", {"", "#2"}, "2:a|b", "1:abc"},
        {"aXbXc", {"X", "~"}, "3:a|b|c", "3:a|b|c"},
    };
    for (const SplitCase& c : cases) {
        std::vector<ScriptValue> args;
        for (const char* a : c.args) {
            // An empty separator has the terminator as its first character, so it matches neither
            // mark and is passed as a string.
            if (a[0] == '~') args.push_back(ScriptValue());
            else if (a[0] == '#') args.push_back(Num(std::atof(a + 1)));
            else args.push_back(Str(a));
        }
        EXPECT_EQ(Parts(Do(Str(c.text), kSplit, args)), version >= 6 ? c.version6 : c.version5)
            << "\"" << c.text << "\" " << ::testing::PrintToString(c.args);
    }
}
// 5 and 6 lie on either side of the version test that picks the expected column.
INSTANTIATE_TEST_SUITE_P(Versions, StringSplit, ::testing::Values(5, 6));

class StringCodes : public StringNatives, public ::testing::WithParamInterface<int> {};

TEST_P(StringCodes, CharacterCodesByVersion) {
    int version = GetParam();
    Boot(version);
    // Only an index past the end depends on the version; a negative one gives NaN in both.
    std::string nothing = version >= 6 ? "number:nan" : "number:0";
    EXPECT_EQ(DescribeValue(Do(Str(""), kCharCodeAt, {Num(0)})), nothing);
    EXPECT_EQ(DescribeValue(Do(Str("abc"), kCharCodeAt, {Num(5)})), nothing);
    EXPECT_EQ(DescribeValue(Do(Str("abc"), kCharCodeAt, {Num(-1)})), "number:nan");
    // A missing index counts as 0, giving the code of "a".
    EXPECT_EQ(DescribeValue(Do(Str("abc"), kCharCodeAt)), "number:97");
    EXPECT_EQ(DescribeValue(Do(Str("abc"), kCharCodeAt, {Num(2)})), "number:99");
    EXPECT_EQ(DescribeValue(Do(Str("abc"), kCharAt, {Num(5)})), "string:");
    EXPECT_EQ(DescribeValue(Do(Str("abc"), kCharAt, {Num(-1)})), "string:");
    EXPECT_EQ(Text(Call(NativeString, kFromCharCode, ScriptValue(), {Num(72), Num(105)})), "Hi");
    // The text ends at the zero unit, so the 105 after it is lost.
    EXPECT_EQ(Text(Call(NativeString, kFromCharCode, ScriptValue(), {Num(72), Num(0), Num(105)})), "H");
    EXPECT_EQ(Text(Call(NativeString, kFromCharCode, ScriptValue(), {Num(65536 + 65)})), "A") << "16 bits kept";
    // 0x4142 tells the versions apart: one unit in version 6, the two bytes 0x41 and 0x42, "AB",
    // in version 5.
    ScriptValue wide = Call(NativeString, kFromCharCode, ScriptValue(), {Num(0x4142), Num(0x43)});
    if (version >= 6) {
        EXPECT_EQ(UnitsOf(wide), u"\u4142C");
    } else {
        // A unit above 0xFF gives its high byte, then its low byte.
        EXPECT_EQ(Text(wide), "ABC");
    }
    EXPECT_EQ(Text(Do(Str("aBc1"), kToUpperCase)), "ABC1");
    EXPECT_EQ(Text(Do(Str("aBc1"), kToLowerCase)), "abc1");
}
INSTANTIATE_TEST_SUITE_P(Versions, StringCodes, ::testing::Values(5, 6));

TEST_F(StringNatives, CaseConversionMapsBeyondAscii) {
    Boot(6);
    // Simple one-to-one mappings: a unit whose mapping would be longer (sharp s) stays.
    EXPECT_EQ(UnitsOf(Do(Units(u"\u00e9\u00ff\u03c3\u00df\u0430z"), kToUpperCase)), u"\u00c9\u0178\u03a3\u00df\u0410Z");
    EXPECT_EQ(UnitsOf(Do(Units(u"\u00c9\u0178\u03a3\u0410Z"), kToLowerCase)), u"\u00e9\u00ff\u03c3\u0430z");
    // Units are mapped one by one, zero units and surrogates included.
    EXPECT_EQ(UnitsOf(Do(Units(std::u16string(u"a\0b\xd800", 4)), kToUpperCase)), std::u16string(u"A\0B\xd800", 4));
}

TEST_F(StringNatives, MethodsOfPrimitiveStringsFromScript) {
    Boot(6);
    ActionAssembler a;
    // parts = "a-b-c".split("-", 2); n = parts.length; up = "x".toUpperCase(); code = "A".charCodeAt(0)
    a.PushString("parts").PushInt(2).PushString("-").PushInt(2).PushString("a-b-c").PushString("split");
    a.Op("callMethod").Op("setVariable");
    a.PushString("n").PushString("parts").Op("getVariable").PushString("length").Op("getMember").Op("setVariable");
    a.PushString("up").PushInt(0).PushString("x").PushString("toUpperCase").Op("callMethod").Op("setVariable");
    a.PushString("code").PushInt(0).PushInt(1).PushString("A").PushString("charCodeAt").Op("callMethod");
    a.Op("setVariable");
    a.PushString("joined").PushInt(0).PushString("parts").Op("getVariable").PushString("join").Op("callMethod");
    a.Op("setVariable");
    // The last value pushed is the first argument, so 66 then 65 gives "AB".
    a.PushString("letters").PushInt(66).PushInt(65).PushInt(2).PushString("String").Op("getVariable");
    a.PushString("fromCharCode").Op("callMethod").Op("setVariable");
    Run(a);
    // The limit cut the three parts of "a-b-c" to two, which join then links with its default
    // comma.
    EXPECT_EQ(Var("n"), "number:2");
    EXPECT_EQ(Var("joined"), "string:a,b");
    EXPECT_EQ(Var("up"), "string:X");
    EXPECT_EQ(Var("code"), "number:65");
    EXPECT_EQ(Var("letters"), "string:AB");
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// The prototype a native constructor is made with is held by a counted reference: with none, the next
// safe point would destroy it while the constructor still names it.
TEST_F(StringNatives, NativeConstructorPrototypesAreCounted) {
    Boot(6);
    for (const char* name : {"String", "Array", "Number", "Boolean", "Date", "Sound"}) {
        ScriptObject* constructor = Get(context.GlobalObject(), name).GetObjectPointer();
        // An assertion, since the next line looks up a member on this pointer; a failure ends the
        // test, leaving later names unchecked.
        ASSERT_NE(constructor, nullptr) << name;
        ScriptObject* proto = Get(constructor, "prototype").GetObjectPointer();
        ASSERT_NE(proto, nullptr) << name;
        EXPECT_GE(proto->RefCount(), 1u) << name;
    }
}

}  // namespace
}  // namespace tvx
