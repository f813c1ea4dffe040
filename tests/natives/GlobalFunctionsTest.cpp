// Global functions and Math: escape and unescape (and their round trip over every code unit), parseInt
// and parseFloat, trace's single conversion, Math's fixed rules and its functions beside libm.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "NativesFixture.h"

namespace tvx {
namespace {

// Checks natives by calling their dispatchers with a number instead of running a script. A test
// boots the player for a movie version, wraps its inputs as script values, sends them to a
// dispatcher, and compares the answer as text, as code units or as a number. The two enums supply
// those numbers, so their order has to match the dispatchers' own. Booting comes first, since the
// version it sets decides whether a text is read as UTF-8 or as bytes.
enum GlobalIndex { kEscape = 0, kUnescape, kParseInt, kParseFloat, kTrace, kEscapeXml };
// The place in the list is the index passed to NativeMath: kIsFinite is 19, so 20 is the first
// number past the end, which MathFixedRules uses as an unknown index.
enum MathIndex {
    kAbs = 0, kMin, kMax, kSin, kCos, kAtan2, kTan, kExp, kLog, kSqrt, kRound, kRandom, kFloor, kCeil, kAtan,
    kAsin, kAcos, kPow, kIsNaN, kIsFinite,
};

// As an expected value in the tables, NaN selects an isnan check, since NaN compares unequal to
// itself and an equality check would fail on the right answer.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class GlobalFunctions : public NativesFixture {
public:
    ScriptValue Global(GlobalIndex index, std::vector<ScriptValue> args) {
        return Call(NativeGlobalFunctions, index, ScriptValue(), std::move(args));
    }
    // Wraps plain doubles and insists on a number back. kIsNaN and kIsFinite answer booleans, so
    // their checks go through Call instead.
    double Math(MathIndex index, std::vector<double> args) {
        std::vector<ScriptValue> values;
        for (double x : args) values.push_back(Num(x));
        ScriptValue r = Call(NativeMath, index, ScriptValue(), values);
        EXPECT_TRUE(r.IsNumber()) << DescribeValue(r);
        return r.GetNumber();
    }
};

// Distance in units in the last place between two finite doubles of the same sign.
int64_t UlpDistance(double a, double b) {
    // Equal values leave here first, which also gives 0 for +0 against -0, whose bits differ in
    // the sign.
    if (a == b) return 0;
    int64_t ia, ib;
    std::memcpy(&ia, &a, 8);
    std::memcpy(&ib, &b, 8);
    // The bits of two values of unlike sign have no useful difference, and subtracting them could
    // overflow, so the answer is a distance larger than the tolerances used here.
    if ((ia < 0) != (ib < 0)) return std::numeric_limits<int64_t>::max();
    // Within one sign the bit patterns, read as integers, run in step with the magnitude, so the
    // difference counts representable steps: 1.0 and the next double above it are 1 apart.
    return ia > ib ? ia - ib : ib - ia;
}

TEST_F(GlobalFunctions, EscapeKeepsOnlyLettersAndDigits) {
    Boot(6);
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"~", "%7E"},
        {"@*_+-./", "%40%2A%5F%2B%2D%2E%2F"},
        {"a b-c", "a%20b%2Dc"},
        {"Az09", "Az09"},
        {"\xC3\xA9", "%C3%A9"},  // U+00E9 as its UTF-8 bytes in a version-6 movie
    };
    for (const Case& c : cases) EXPECT_EQ(Text(Global(kEscape, {Str(c.text)})), c.expected) << c.text;
    // Without an argument the answer is the undefined value itself; a text would be described with
    // a string: prefix.
    EXPECT_EQ(DescribeValue(Global(kEscape, {})), "undefined");
}

TEST_F(GlobalFunctions, UnescapeDropsBrokenEscapes) {
    Boot(6);
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"%41%42", "AB"}, {"%4a%4A", "JJ"}, {"a+b", "a b"}, {"%G1", "1"}, {"%4G1", "1"},
        {"100%", "100"},  {"100%4", "100"}, {"", ""},       {"%C3%A9", "\xC3\xA9"},
    };
    // A bad digit is swallowed along with what came before it in the escape, and reading resumes
    // after it: %G1 loses %G and keeps 1, %4G1 loses %4G and keeps 1. An escape cut off by the end
    // of the text, as in 100%4, leaves 100.
    for (const Case& c : cases) {
        // The expected bytes go through Str as well, so both sides are compared in the booted
        // version's units: in version 6 C3 A9 is the single unit E9.
        ScriptValue expected = Str(c.expected);
        EXPECT_EQ(UnitsOf(Global(kUnescape, {Str(c.text)})), UnitsOf(expected)) << c.text;
    }
}

class EscapeRoundTrip : public GlobalFunctions, public ::testing::WithParamInterface<int> {};

// Every unit but 0 (which ends a text) survives escape then unescape: UTF-16 units from version 6,
// bytes before.
TEST_P(EscapeRoundTrip, EveryCodeUnit) {
    int version = GetParam();
    Boot(version);
    int32_t last = version >= 6 ? 0xFFFF : 0xFF;
    std::u16string all;
    // Starting at 1 puts unit u at position u - 1, which is why the messages below print start +
    // 1. For version 6 the run includes the surrogate range, so units without a partner have to
    // come back unchanged too.
    for (int32_t u = 1; u <= last; ++u) all.push_back(static_cast<char16_t>(u));
    // In pieces, so that a failure names its neighbourhood.
    for (size_t start = 0; start < all.size(); start += 4096) {
        // substr stops at the end of the text: 65535 units make fifteen pieces of 4096 and a last
        // one of 4095, while the 255 of version 5 fit in one.
        std::u16string piece = all.substr(start, 4096);
        ScriptValue escaped = Global(kEscape, {Units(piece)});
        for (char16_t u : UnitsOf(escaped)) {
            // An unexpected unit ends the test at once, while a failed round trip below still lets
            // the later pieces run.
            ASSERT_TRUE((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '%')
                << "unit " << static_cast<int>(u) << " escaped from units from " << start + 1;
        }
        EXPECT_EQ(UnitsOf(Global(kUnescape, {escaped})), piece) << "units from " << start + 1;
    }
}
INSTANTIATE_TEST_SUITE_P(Versions, EscapeRoundTrip, ::testing::Values(5, 6));

TEST_F(GlobalFunctions, ParseIntReadsPrefixesAndRadixes) {
    Boot(6);
    // A leading 0x selects base 16 and a leading 0 base 8, if the digits fit: 017 is 1*8 + 7 = 15,
    // but 019 stays decimal. A space before 0x1A hides the prefix, so reading stops at x with 0.
    // Radix 1 and 37 lie just outside the range and give NaN. The last row is 2^53 + 1, which no
    // double holds, and lands on 2^53.
    struct Case {
        const char* text;
        double radix;  // 0: none given, NaN: undefined
        double expected;
    } cases[] = {
        {"-0x10", 0, kNaN}, {"0x", 0, kNaN},    {"0x1A", 0, 26},     {"0x10", 10, 10},    {"017", 0, 15},
        {"019", 0, 19},     {" 0x1A", 0, 0},    {"12px", 0, 12},     {"z", 36, 35},       {"Z", 36, 35},
        {"10", 1, kNaN},    {"10", 37, kNaN},   {"10", kNaN, kNaN},  {"-12", 0, -12},     {"0", 0, 0},
        {"  +7", 0, 7},     {"0X1f", 0, 31},    {"111", 2, 7},       {"-017", 0, -15},    {"", 0, kNaN},
        {"9007199254740993", 0, 9007199254740992.0},
    };
    for (const auto& c : cases) {
        std::vector<ScriptValue> args = {Str(c.text)};
        // An undefined radix is passed as a real second argument and gives NaN, unlike a missing
        // one. 0 marks a missing radix, so this table cannot express a literal 0.
        if (c.radix != 0) args.push_back(std::isnan(c.radix) ? ScriptValue() : Num(c.radix));
        ScriptValue r = Global(kParseInt, args);
        ASSERT_TRUE(r.IsNumber()) << c.text;
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(r.GetNumber())) << c.text << " radix " << c.radix << " gave " << r.GetNumber();
        } else {
            EXPECT_EQ(r.GetNumber(), c.expected) << c.text << " radix " << c.radix;
        }
    }
}

TEST_F(GlobalFunctions, ParseFloatTakesTheLongestNumber) {
    Boot(6);
    // Reading ends where the text stops being a number: 1.2.3 gives 1.2. With no digit read, as in
    // -. or an empty text, the result is NaN.
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {".5", 0.5}, {"1e3x", 1000}, {"-.", kNaN}, {"  +2.5", 2.5}, {"1.2.3", 1.2}, {"x1", kNaN},
        {"-4e-2", -0.04}, {"7.", 7},  {"", kNaN},
    };
    for (const auto& c : cases) {
        ScriptValue r = Global(kParseFloat, {Str(c.text)});
        ASSERT_TRUE(r.IsNumber()) << c.text;
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(r.GetNumber())) << c.text;
        } else {
            EXPECT_DOUBLE_EQ(r.GetNumber(), c.expected) << c.text;
        }
    }
}

// A global because the native is a plain function with no state of its own; the test resets it
// before counting.
int toStringCalls = 0;
void CountingToString(NativeCall* call) {
    ++toStringCalls;
    call->result.ReplaceWithString(call->player, "<&'\">", 6);
}

TEST_F(GlobalFunctions, TraceConvertsItsArgumentOnce) {
    Boot(6);
    ScriptValue o = Object();
    player.DefineNativeFunction(player.ValueToObject(o), "toString", CountingToString, 0);
    toStringCalls = 0;
    EXPECT_EQ(DescribeValue(Global(kTrace, {o})), "undefined");
    // Zero would mean that the object's own toString was bypassed, two that a script's side
    // effects would happen twice.
    EXPECT_EQ(toStringCalls, 1);
    EXPECT_EQ(DescribeValue(Global(kTrace, {})), "undefined");
    EXPECT_EQ(Text(Global(kEscapeXml, {o})), "&lt;&amp;&apos;&quot;&gt;");
}

TEST_F(GlobalFunctions, MathFixedRules) {
    Boot(6);
    // With no arguments the result is the starting value of a running maximum or minimum, but with
    // one argument it is NaN, not that argument.
    EXPECT_EQ(Math(kMax, {}), -kInf);
    EXPECT_EQ(Math(kMin, {}), kInf);
    EXPECT_TRUE(std::isnan(Math(kMin, {1, kNaN})));
    EXPECT_TRUE(std::isnan(Math(kMax, {kNaN, 1})));
    EXPECT_TRUE(std::isnan(Math(kMin, {5})));
    EXPECT_EQ(Math(kMin, {3, 2, -9}), 2) << "further arguments are ignored";
    EXPECT_EQ(Math(kMax, {3, 7}), 7);
    // Halves go up, toward positive infinity: -2.5 gives floor(-2.5 + 0.5) = -2, where std::round
    // would give -3.
    EXPECT_EQ(Math(kRound, {-2.5}), -2);
    EXPECT_EQ(Math(kRound, {2.5}), 3);
    EXPECT_EQ(Math(kRound, {-0.4}), 0);
    EXPECT_EQ(Math(kPow, {kNaN, 0}), 1);
    EXPECT_EQ(Math(kPow, {2, 10}), 1024);
    EXPECT_EQ(Math(kPow, {2, -2}), 0.25);
    EXPECT_TRUE(std::isnan(Math(kPow, {-8, 1.0 / 3})));
    EXPECT_TRUE(std::isnan(Math(kPow, {2, kNaN})));
    EXPECT_EQ(Math(kExp, {-kInf}), 0);
    EXPECT_EQ(Math(kExp, {kInf}), kInf);
    EXPECT_EQ(Math(kAbs, {-3}), 3);
    EXPECT_EQ(Math(kFloor, {-1.5}), -2);
    EXPECT_EQ(Math(kCeil, {-1.5}), -1);
    EXPECT_TRUE(std::isnan(Math(kAbs, {})));
    EXPECT_TRUE(std::isnan(Math(static_cast<MathIndex>(20), {1})));
    EXPECT_TRUE(std::isnan(Math(kAsin, {1.5})));
    // A missing argument counts as not a number, and text is converted first: "12" is finite and
    // "x" is NaN.
    EXPECT_EQ(DescribeValue(Call(NativeMath, kIsNaN, ScriptValue(), {})), "bool:true");
    EXPECT_EQ(DescribeValue(Call(NativeMath, kIsFinite, ScriptValue(), {})), "bool:false");
    EXPECT_EQ(DescribeValue(Call(NativeMath, kIsFinite, ScriptValue(), {Str("12")})), "bool:true");
    EXPECT_EQ(DescribeValue(Call(NativeMath, kIsFinite, ScriptValue(), {Num(kInf)})), "bool:false");
    EXPECT_EQ(DescribeValue(Call(NativeMath, kIsNaN, ScriptValue(), {Str("x")})), "bool:true");
}

TEST_F(GlobalFunctions, RandomStaysInTheUnitInterval) {
    Boot(6);
    double lowest = 1, highest = 0;
    for (int i = 0; i < 2000; ++i) {
        double r = Math(kRandom, {});
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 1);
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    // Uniform draws would miss the lowest hundredth with chance 0.99^2000, about two in a billion,
    // so a failure points to a generator that does not cover the interval.
    EXPECT_LT(lowest, 0.01);
    EXPECT_GT(highest, 0.99);
}

// Each index computes its own function: within one ulp of libm on random arguments; asin and acos go
// through the two-argument arc tangent, which stays within two ulps away from the ends of [-1, 1].
TEST_F(GlobalFunctions, MathFunctionsAgreeWithLibm) {
    Boot(6);
    // The fixed seed repeats the same arguments from run to run. The rows share this generator, so
    // adding or moving a row changes the arguments of those after it.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> wide(-50, 50), unit(-0.9, 0.9), positive(1e-6, 1e6);
    struct Fn {
        MathIndex index;
        double (*reference)(double);
        std::uniform_real_distribution<double>* range;
        int64_t ulps;
    } fns[] = {
        {kSin, std::sin, &wide, 1},   {kCos, std::cos, &wide, 1},  {kTan, std::tan, &wide, 1},
        {kExp, std::exp, &wide, 1},   {kLog, std::log, &positive, 1}, {kSqrt, std::sqrt, &positive, 1},
        {kAtan, std::atan, &wide, 1}, {kAsin, std::asin, &unit, 2}, {kAcos, std::acos, &unit, 2},
    };
    for (const Fn& f : fns) {
        for (int i = 0; i < 300; ++i) {
            double x = (*f.range)(random);
            double expected = f.reference(x);
            EXPECT_LE(UlpDistance(Math(f.index, {x}), expected), f.ulps) << "index " << f.index << " at " << x;
        }
    }
    for (int i = 0; i < 300; ++i) {
        double y = wide(random), x = wide(random);
        EXPECT_LE(UlpDistance(Math(kAtan2, {y, x}), std::atan2(y, x)), 1) << y << ", " << x;
    }
    // The ends of the interval, which the random range leaves out, have to match exactly.
    EXPECT_EQ(Math(kAsin, {1}), std::asin(1.0));
    EXPECT_EQ(Math(kAcos, {-1}), std::acos(-1.0));
}

TEST_F(GlobalFunctions, UpdateAfterEventRequestsAnUpdate) {
    Boot(6);
    // Cleared first, so that a true value at the end has to come from the calls.
    player.displayUpdateRequested = false;
    Call(NativeUpdateAfterEvent, 0, ScriptValue(), {});
    Call(NativeUpdateAfterEvent, 0, ScriptValue(), {Num(1)});
    EXPECT_TRUE(player.displayUpdateRequested);
}

}  // namespace
}  // namespace tvx
