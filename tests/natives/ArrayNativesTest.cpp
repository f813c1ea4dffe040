// Array natives: the constructor forms, slice and splice clamps, join by version, the sort option flags,
// sortOn over several fields, a script compare function, and every method against a plain model of the
// array on random arrays with holes.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "NativesFixture.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

// The numbers are handed to NativeArray as the method to run, so their order must match its own
// numbering; a name added in the middle would shift those behind it.
enum Method { kCtor = 0, kPush, kPop, kConcat, kShift, kUnshift, kSlice, kJoin, kSplice, kToString, kSort, kReverse, kSortOn };
// Each option is one bit, so they combine by or: numeric and descending together are 18.
constexpr int kCaseInsensitive = 1, kDescending = 2, kUniqueSort = 4, kReturnIndexedArray = 8, kNumeric = 16;

// Short ways to build arrays and to call one of NativeArray's methods on them. A test must call
// Boot with a movie version before it uses them, since the version changes some results, such as
// the text of undefined.
class ArrayNatives : public NativesFixture {
public:
    ScriptValue Do(ScriptValue self, Method m, std::vector<ScriptValue> args = {}) {
        return Call(NativeArray, m, self, std::move(args));
    }
    ScriptValue Ints(std::initializer_list<int> values) {
        std::vector<ScriptValue> v;
        for (int x : values) v.push_back(Num(x));
        return ArrayOf(v);
    }
    ScriptValue Strings(std::initializer_list<const char*> values) {
        std::vector<ScriptValue> v;
        for (const char* s : values) v.push_back(Str(s));
        return ArrayOf(v);
    }
    // The value must be an object; the pointer is used without a check.
    int32_t Length(ScriptValue a) { return player.ValueToObject(a)->GetLength(); }
};

TEST_F(ArrayNatives, ConstructorTakesOneNumberAsTheLength) {
    Boot(7);
    // A single number sets the length and creates no elements, so "0" is missing although the
    // length is 3. The string "3" is not taken as a length but becomes the only element.
    ScriptValue three = Call(NativeArray, kCtor, Object(), {Num(3)}, true);
    EXPECT_EQ(Length(three), 3);
    EXPECT_EQ(Member(player.ValueToObject(three), "0"), "missing");
    EXPECT_EQ(Elements(Call(NativeArray, kCtor, Object(), {Str("3")}, true)), "string:3");
    // The fraction is dropped, so 2.7 gives length 2. The checks below show that a call with an
    // undefined self still yields a native array.
    ScriptValue called = Call(NativeArray, kCtor, ScriptValue(), {Num(2.7)});
    ASSERT_TRUE(called.IsObject());
    EXPECT_EQ(Length(called), 2);
    EXPECT_EQ(player.ValueToObject(called)->nativeKind, kNativeKindArray);
    EXPECT_EQ(Length(Call(NativeArray, kCtor, ScriptValue(), {})), 0);
    EXPECT_EQ(Elements(Call(NativeArray, kCtor, ScriptValue(), {Num(1), Str("b")})), "number:1,string:b");
    // length is neither enumerable nor deletable.
    ScriptProperty* length = player.ValueToObject(three)->FindPropertyByRule(Name("length"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->GetFlags() & (kDontEnum | kDontDelete), kDontEnum | kDontDelete);
}

TEST_F(ArrayNatives, MethodsOnANonObjectDoNothing) {
    Boot(7);
    // The self value is the number 4, which has no elements, so each method must return undefined
    // and not fail.
    for (Method m : {kPush, kPop, kSlice, kJoin, kSort, kReverse})
        EXPECT_EQ(DescribeValue(Do(Num(4), m, {Num(1)})), "undefined") << m;
}

TEST_F(ArrayNatives, SliceClampsItsBounds) {
    Boot(7);
    // Negative bounds count from the end and are then limited to the array. With five elements, -9
    // becomes -4 and then 0, and an end of -4 becomes 1. An undefined start reads as 0 and an
    // undefined end as the length; an end before the start gives an empty array.
    struct Case {
        std::vector<double> args;  // NaN: undefined
        const char* expected;
    };
    // The arguments are kept as doubles, which have no undefined, so NaN marks it and is turned
    // into an undefined value below.
    const double U = std::nan("");
    const Case cases[] = {
        {{-2}, "number:3,number:4"},       {{3, 1}, ""},
        {{}, "number:0,number:1,number:2,number:3,number:4"},
        {{1, 3}, "number:1,number:2"},     {{-9, 2}, "number:0,number:1"},
        {{2, 99}, "number:2,number:3,number:4"}, {{U, -4}, "number:0"},
        {{7}, ""},                          {{1, U}, "number:1,number:2,number:3,number:4"},
    };
    for (const Case& c : cases) {
        ScriptValue a = Ints({0, 1, 2, 3, 4});
        std::vector<ScriptValue> args;
        for (double x : c.args) args.push_back(std::isnan(x) ? ScriptValue() : Num(x));
        ScriptValue r = Do(a, kSlice, args);
        EXPECT_EQ(Elements(r), c.expected) << ::testing::PrintToString(c.args);
        // Slice copies, so the source must keep its five elements.
        EXPECT_EQ(Length(a), 5);
    }
}

TEST_F(ArrayNatives, SpliceRemovesInsertsOrDoesNothing) {
    Boot(7);
    ScriptValue a = Ints({0, 1, 2, 3});
    // With a start and no count, splice removes everything from the start to the end.
    EXPECT_EQ(Elements(Do(a, kSplice, {Num(1)})), "number:1,number:2,number:3");
    EXPECT_EQ(Elements(a), "number:0");

    a = Ints({0, 1, 2});
    // An undefined or negative count, or no arguments at all, makes splice return undefined and
    // not an empty array, and the array stays as it was.
    EXPECT_EQ(DescribeValue(Do(a, kSplice, {Num(1), ScriptValue()})), "undefined");
    EXPECT_EQ(DescribeValue(Do(a, kSplice, {Num(1), Num(-1)})), "undefined");
    EXPECT_EQ(DescribeValue(Do(a, kSplice, {})), "undefined");
    EXPECT_EQ(Elements(a), "number:0,number:1,number:2");

    // A start of -1 on three elements is index 2, so the 2 is removed and "z" takes its place.
    EXPECT_EQ(Elements(Do(a, kSplice, {Num(-1), Num(1), Str("z")})), "number:2");
    EXPECT_EQ(Elements(a), "number:0,number:1,string:z");

    // A count past the end is cut to the end; items go where the removed ones were.
    EXPECT_EQ(Elements(Do(a, kSplice, {Num(1), Num(50), Str("p"), Str("q")})), "number:1,string:z");
    EXPECT_EQ(Elements(a), "number:0,string:p,string:q");
    // A count of 0 removes nothing and still inserts, which sets it apart from the undefined and
    // negative counts above.
    EXPECT_EQ(Elements(Do(a, kSplice, {Num(1), Num(0), Num(9)})), "");
    EXPECT_EQ(Elements(a), "number:0,number:9,string:p,string:q");
}

// The parameter is the movie version given to Boot, so each version runs as a test of its own.
class ArrayJoin : public ArrayNatives, public ::testing::WithParamInterface<int> {};

TEST_P(ArrayJoin, UsesCommaOrTheSeparatorsText) {
    int version = GetParam();
    {
        Boot(version);
        ScriptValue a = ArrayOf({Num(1), ScriptValue(), Str("c")});
        // Undefined turns into text as "undefined" from version 7 on and as nothing before, so in
        // version 6 the join below reads "1,,c".
        std::string gap = version >= 7 ? "undefined" : "";
        EXPECT_EQ(Text(Do(a, kJoin)), "1," + gap + ",c");
        EXPECT_EQ(Text(Do(a, kToString)), "1," + gap + ",c");
        EXPECT_EQ(Text(Do(a, kJoin, {Str(" - ")})), "1 - " + gap + " - c");
        // An undefined element and an undefined separator read as the version's text of undefined.
        EXPECT_EQ(Text(Do(Ints({1, 2}), kJoin, {ScriptValue()})), version >= 7 ? "1undefined2" : "12");
        EXPECT_EQ(Text(Do(ArrayOf({ScriptValue()}), kJoin)), version >= 7 ? "undefined" : "");
    }
}
INSTANTIATE_TEST_SUITE_P(Versions, ArrayJoin, ::testing::Values(6, 7));

TEST_F(ArrayNatives, PushPopShiftUnshiftReverseAndConcat) {
    Boot(7);
    ScriptValue a = Ints({1});
    // Push and unshift return the new length, while pop and shift return the element they removed.
    EXPECT_EQ(DescribeValue(Do(a, kPush, {Num(2), Num(3)})), "number:3");
    EXPECT_EQ(DescribeValue(Do(a, kPop)), "number:3");
    EXPECT_EQ(DescribeValue(Do(a, kUnshift, {Str("x"), Str("y")})), "number:4");
    EXPECT_EQ(Elements(a), "string:x,string:y,number:1,number:2");
    EXPECT_EQ(DescribeValue(Do(a, kShift)), "string:x");
    EXPECT_EQ(Elements(a), "string:y,number:1,number:2");
    // Reverse works in place and returns the same object, not a copy.
    EXPECT_EQ(player.ValueToObject(Do(a, kReverse)), player.ValueToObject(a));
    EXPECT_EQ(Elements(a), "number:2,number:1,string:y");
    ScriptValue empty = Ints({});
    EXPECT_EQ(DescribeValue(Do(empty, kPop)), "undefined");
    EXPECT_EQ(DescribeValue(Do(empty, kShift)), "undefined");
    EXPECT_EQ(Length(empty), 0);

    // Native arrays are spread one level; any other object, length or not, is one element.
    ScriptValue likeArray = Object();
    // This object has a length of 2 but is not a native array, so concat must add it as a single
    // element.
    player.ValueToObject(likeArray)->SetLength(2, true);
    // Only the outer array of the last argument is spread. The inner one holding 4 stays an
    // object, which gives six elements ending in two objects.
    ScriptValue joined = Do(Ints({0}), kConcat, {Ints({1, 2}), Num(3), likeArray, ArrayOf({Ints({4})})});
    EXPECT_EQ(Elements(joined), "number:0,number:1,number:2,number:3,object,object");
    ScriptValue fifth;
    player.ValueToObject(joined)->GetElement(4, &fifth);
    EXPECT_EQ(player.ValueToObject(fifth), player.ValueToObject(likeArray));
    fifth.Clear();
}

TEST_F(ArrayNatives, SortFlags) {
    Boot(7);
    struct Case {
        std::vector<const char*> items;  // "#n" is the number n
        int options;
        const char* expected;
    };
    // Without the numeric option numbers compare as text, so 10 comes before 9. Capitals sort
    // before small letters unless case is ignored.
    const Case cases[] = {
        {{"#10", "#9", "#1"}, 0, "number:1,number:10,number:9"},
        {{"#10", "#9", "#1"}, kNumeric, "number:1,number:9,number:10"},
        {{"#10", "#9", "#1"}, kNumeric | kDescending, "number:10,number:9,number:1"},
        {{"#10", "#9", "#1"}, kDescending, "number:9,number:10,number:1"},
        {{"b", "B", "a", "A"}, 0, "string:A,string:B,string:a,string:b"},
        // Equal under the case rule: they keep their order.
        {{"b", "B", "a", "A"}, kCaseInsensitive, "string:a,string:A,string:b,string:B"},
        // Numeric applies only where both are numbers; a string against a number compares as text.
        {{"#40", "x", "#5"}, kNumeric, "number:5,number:40,string:x"},
        {{"#-1", "#-3", "#2"}, kNumeric, "number:-3,number:-1,number:2"},
    };
    for (const Case& c : cases) {
        std::vector<ScriptValue> items;
        // The mark in front of a number is skipped before it is converted, so "#-3" becomes the
        // number -3 and "x" stays a string.
        for (const char* s : c.items) items.push_back(s[0] == '#' ? Num(std::atof(s + 1)) : Str(s));
        ScriptValue a = ArrayOf(items);
        ScriptValue r = Do(a, kSort, {Num(c.options)});
        // A plain sort returns the array it was called on, sorted in place.
        EXPECT_EQ(player.ValueToObject(r), player.ValueToObject(a));
        EXPECT_EQ(Elements(a), c.expected) << "options " << c.options;
    }
    // A compare function may come first, with the options after it; other first arguments do nothing.
    ScriptValue a = Ints({3, 1, 2});
    // A string or null as the first argument is neither a compare function nor options, so sort
    // returns undefined and moves nothing.
    EXPECT_EQ(DescribeValue(Do(a, kSort, {Str("x")})), "undefined");
    EXPECT_EQ(DescribeValue(Do(a, kSort, {ScriptValue(ScriptValue::kNull)})), "undefined");
    EXPECT_EQ(Elements(a), "number:3,number:1,number:2");
}

TEST_F(ArrayNatives, UniqueSortAndIndexedResultsLeaveTheArrayAlone) {
    Boot(7);
    ScriptValue dup = Ints({3, 1, 3});
    // A duplicate found under the unique option makes sort return the number 0 and leave the
    // elements in their old order.
    EXPECT_EQ(DescribeValue(Do(dup, kSort, {Num(kUniqueSort | kNumeric)})), "number:0");
    EXPECT_EQ(Elements(dup), "number:3,number:1,number:3");
    // Case-insensitively equal strings are duplicates too.
    ScriptValue words = Strings({"b", "B"});
    EXPECT_EQ(DescribeValue(Do(words, kSort, {Num(kUniqueSort | kCaseInsensitive)})), "number:0");
    EXPECT_EQ(Elements(words), "string:b,string:B");
    ScriptValue unique = Ints({3, 1, 2});
    // Without duplicates the unique option changes nothing: the array itself is sorted and
    // returned.
    EXPECT_EQ(player.ValueToObject(Do(unique, kSort, {Num(kUniqueSort | kNumeric)})), player.ValueToObject(unique));
    EXPECT_EQ(Elements(unique), "number:1,number:2,number:3");

    ScriptValue ba = Strings({"b", "a"});
    // The result lists where the sorted elements stand in the source: "a" is at index 1 and "b" at
    // index 0. The source keeps its order.
    EXPECT_EQ(Elements(Do(ba, kSort, {Num(kReturnIndexedArray)})), "number:1,number:0");
    EXPECT_EQ(Elements(ba), "string:b,string:a");
    // In falling order 7, 6 and 5 stand at the indexes 1, 2 and 0.
    EXPECT_EQ(Elements(Do(Ints({5, 7, 6}), kSort, {Num(kReturnIndexedArray | kNumeric | kDescending)})),
              "number:1,number:2,number:0");
    EXPECT_EQ(Elements(Do(Ints({}), kSort, {Num(kReturnIndexedArray)})), "");
}

TEST_F(ArrayNatives, SortOnComparesFieldByField) {
    Boot(7);
    auto record = [&](double a, const char* b) {
        ScriptValue o = Object();
        Set(player.ValueToObject(o), "a", Num(a));
        Set(player.ValueToObject(o), "b", Str(b));
        return o;
    };
    // Prints each record as its two fields side by side, so an expected string shows both the
    // order of the records and how ties fell.
    auto describe = [&](ScriptValue array) {
        std::string out;
        ScriptObject* arr = player.ValueToObject(array);
        for (int32_t i = 0; i < arr->GetLength(); ++i) {
            ScriptValue v;
            arr->GetElement(i, &v);
            ScriptObject* o = player.ValueToObject(v);
            out += (i ? " " : "") + Text(Get(o, "a")) + Text(Get(o, "b"));
            v.Clear();
        }
        return out;
    };
    // Sorting works in place, so each check starts from a fresh array in the order 10y, 9z, 10x,
    // 9Z.
    auto records = [&] { return ArrayOf({record(10, "y"), record(9, "z"), record(10, "x"), record(9, "Z")}); };
    ScriptValue r = records();
    // Without the numeric option the field compares as text, so 10 precedes 9. The equal records
    // keep their order: y before x, and z before Z.
    Do(r, kSortOn, {Str("a")});
    EXPECT_EQ(describe(r), "number:10y number:10x number:9z number:9Z") << "text order, stable";
    r = records();
    // One number of options applies to each field. The values of b are strings, so the numeric
    // option leaves them compared as text, with Z before z and x before y.
    Do(r, kSortOn, {Strings({"a", "b"}), Num(kNumeric)});
    EXPECT_EQ(describe(r), "number:9Z number:9z number:10x number:10y");
    r = records();
    // An array of options gives each field its own. Here a falls by number and b ignores case, so
    // 9z and 9Z are equal and keep their order.
    Do(r, kSortOn, {Strings({"a", "b"}), Ints({kNumeric | kDescending, kCaseInsensitive})});
    EXPECT_EQ(describe(r), "number:10x number:10y number:9z number:9Z") << "per-field options";
    r = records();
    // z and Z are equal here, yet Z comes out first although z stood first. Descending turns the
    // whole sorted result around, ties included.
    Do(r, kSortOn, {Str("b"), Num(kCaseInsensitive | kDescending)});
    EXPECT_EQ(describe(r), "number:9Z number:9z number:10y number:10x");
    // Fields no record has: every pair is equal and the order stays.
    r = records();
    Do(r, kSortOn, {Str("missing")});
    EXPECT_EQ(describe(r), "number:10y number:9z number:10x number:9Z");
    r = records();
    // An object that is not an array of names gives no usable field, so the order stays.
    Do(r, kSortOn, {Object()});
    EXPECT_EQ(describe(r), "number:10y number:9z number:10x number:9Z");
    // Only the compared field counts for uniqueness: two records share 10 and two share 9, so the
    // result is 0 although the records differ in b.
    EXPECT_EQ(DescribeValue(Do(records(), kSortOn, {Str("a"), Num(kUniqueSort | kNumeric)})), "number:0");
    // By text the order of b is Z, x, y, z, and those records stand at the indexes 3, 2, 0 and 1.
    EXPECT_EQ(Elements(Do(records(), kSortOn, {Str("b"), Num(kReturnIndexedArray)})),
              "number:3,number:2,number:0,number:1");
}

// arr = [items]; arr.sort(compare); result = arr.join(); calls = how often compare ran
TEST_F(ArrayNatives, ScriptCompareFunctionDecidesTheOrder) {
    Boot(7);
    ActionAssembler compare;
    // The name is pushed twice because getVariable replaces the upper one with its value, while
    // the lower one stays for setVariable to use after the increment.
    compare.Push({PushItem::String("calls"), PushItem::String("calls")}).Op("getVariable").Op("increment").Op("setVariable");
    compare.Push({PushItem::String("b")}).Op("getVariable").Push({PushItem::String("a")}).Op("getVariable");
    // The function returns b minus a. That is positive when a is the smaller, so larger numbers
    // come first.
    compare.Op("subtract").Op("return");
    ActionAssembler a;
    a.Push({PushItem::String("calls"), PushItem::Int(0)}).Op("setVariable");
    // The last number pushed is the element count for makeArray and not an element; the name
    // beneath them stays on the stack for setVariable.
    a.Push({PushItem::String("arr"), PushItem::Int(4), PushItem::Int(1), PushItem::Int(3), PushItem::Int(2),
            PushItem::Int(4)})
        .Op("makeArray")
        .Op("setVariable");
    a.PushString("byDescending").DefineFunction("", {"a", "b"}, compare).Op("setVariable");
    // callMethod expects the arguments, then their count, then the object and on top the method's
    // name. The result of sort is popped because only its effect on arr matters.
    a.Push({PushItem::String("byDescending")}).Op("getVariable").PushInt(1).PushString("arr").Op("getVariable");
    a.PushString("sort").Op("callMethod").Op("pop");
    a.PushString("result").PushInt(0).PushString("arr").Op("getVariable").PushString("join").Op("callMethod");
    a.Op("setVariable");
    // With a compare function and NUMERIC | UNIQUESORT, duplicates are still found by the built-in rule.
    a.PushString("dups").Push({PushItem::Int(7), PushItem::Int(7), PushItem::Int(2)}).Op("makeArray").Op("setVariable");
    // Arguments are pushed last first, so the options go below the function, which makes the
    // function the first argument.
    a.PushString("unique").PushInt(kUniqueSort | kNumeric).PushString("byDescending").Op("getVariable").PushInt(2);
    a.PushString("dups").Op("getVariable").PushString("sort").Op("callMethod").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("result"), "string:4,3,2,1");
    EXPECT_EQ(Var("unique"), "number:0");
    ASSERT_TRUE(Var("calls").rfind("number:", 0) == 0);
    // The text reads "number:" and then the count, so the first seven characters are skipped. Both
    // sorts raise the same counter, which is why the limit has a share for the four elements and
    // one for the two.
    EXPECT_LE(std::stoi(Var("calls").substr(7)), 4 * 2 + 2 * 1) << "a merge of four needs at most five compares";
    EXPECT_TRUE(Stack().empty());
}

TEST_F(ArrayNatives, CompareFunctionThatThrowsEndsTheSortAndLeavesTheStackClean) {
    Boot(7);
    ActionAssembler thrower;
    thrower.PushString("bad").Op("throw");
    ActionAssembler body;
    body.Push({PushItem::String("arr"), PushItem::Int(1), PushItem::Int(2), PushItem::Int(3), PushItem::Int(3)})
        .Op("makeArray")
        .Op("setVariable");
    // The empty name leaves the function on the stack, where it serves as the only argument of
    // sort.
    body.DefineFunction("", {}, thrower).PushInt(1).PushString("arr").Op("getVariable").PushString("sort");
    body.Op("callMethod").Op("pop");
    // This must not run: the throw inside the compare function has to leave sort and the rest of
    // the try body.
    body.PushString("after").PushBool(true).Op("setVariable");
    ActionAssembler handler;
    handler.PushString("caught").PushString("e").Op("getVariable").Op("setVariable");
    ActionAssembler a;
    // The try has a handler and no finally part; the thrown value reaches the handler as the
    // variable e.
    a.Try(body, &handler, nullptr, "e");
    a.PushString("done").PushBool(true).Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("done"), "bool:true");
    EXPECT_EQ(Var("caught"), "string:bad");
    EXPECT_EQ(Var("after"), "missing");
    // The arguments and the half-done sort must leave nothing behind on the stack when the
    // exception passes through them.
    EXPECT_TRUE(Stack().empty());
}

TEST_F(ArrayNatives, LongReverseSortedArraySortsWithoutDeepRecursion) {
    Boot(7);
    // Deep enough that one native frame per element would overflow the stack.
    constexpr int32_t n = 300000;
    ScriptObject* a = player.CreateArray(n);
    Keep(ScriptValue::Pointer(a, ScriptValue::kTagObject));
    for (int32_t i = 0; i < n; ++i) {
        ScriptValue v;
        // The values fall from 300000 to 1, so the array starts in exactly the reverse of the
        // order asked for.
        v.SetInt(n - i, &player);
        a->PushElement(v, 0);
    }
    Do(ScriptValue::Pointer(a, ScriptValue::kTagObject), kSort, {Num(kNumeric)});
    bool sorted = true;
    // One element in 997 is read, about 300 in all, which keeps the check quick. After the sort,
    // index i must hold i + 1.
    for (int32_t i = 0; i < n && sorted; i += 997) {
        ScriptValue v;
        a->GetElement(i, &v);
        sorted = v.GetNumber() == i + 1;
    }
    EXPECT_TRUE(sorted);
}

// Runs join, unshift and shift on an array with a length of two billion and one element. Each of
// them has to work from the elements present, since a step per index would take far too long.
TEST_F(ArrayNatives, LengthFarBeyondTheElements) {
    Boot(6);
    ActionAssembler a;
    a.PushString("arr").PushInt(0).Op("makeArray").Op("setVariable");
    a.PushString("arr").Op("getVariable").PushString("length").PushDouble(2e9).Op("setMember");
    a.PushString("arr").Op("getVariable").PushString("5").PushString("x").Op("setMember");
    // Version 6: undefined joins as nothing, so only the element's text remains.
    a.PushString("joined").PushString("").PushInt(1).PushString("arr").Op("getVariable").PushString("join");
    a.Op("callMethod").Op("setVariable");
    // Unshift puts "u" in front and moves "x" from index 5 to 6, and the length becomes
    // 2000000001. The shift below takes "u" off again, so "x" is back at 5 when it is read.
    a.PushString("unshifted").PushString("u").PushInt(1).PushString("arr").Op("getVariable").PushString("unshift");
    a.Op("callMethod").Op("setVariable");
    a.PushString("shifted").PushInt(0).PushString("arr").Op("getVariable").PushString("shift");
    a.Op("callMethod").Op("setVariable");
    a.PushString("at5").PushString("arr").Op("getVariable").PushString("5").Op("getMember").Op("setVariable");
    // Setting the length to 0 must also get by without a step for each index that goes away.
    a.PushString("arr").Op("getVariable").PushString("length").PushInt(0).Op("setMember");
    a.PushString("end").PushString("arr").Op("getVariable").PushString("length").Op("getMember").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("joined"), "string:x");
    EXPECT_EQ(Var("unshifted"), "number:2000000001");
    EXPECT_EQ(Var("shifted"), "string:u");
    EXPECT_EQ(Var("at5"), "string:x");
    EXPECT_EQ(Var("end"), "number:0");
}

// Copies of a range far longer than its elements take the elements and the length, not a property per
// index.
TEST_F(ArrayNatives, CopiesOfSparseArraysKeepTheirLength) {
    Boot(7);
    ScriptValue a = Ints({});
    ScriptObject* arr = player.ValueToObject(a);
    arr->SetLength(2000000000, true);
    arr->SetElement(5, Str("x"));
    arr->SetElement(1999999999, Str("last"));
    // Reads a single index, because listing all elements as Elements does would walk two billion
    // of them.
    auto at = [&](ScriptValue array, int32_t i) {
        ScriptValue v;
        player.ValueToObject(array)->GetElement(i, &v);
        std::string d = DescribeValue(v);
        v.Clear();
        return d;
    };
    // The spread array and the number follow the last index of the source, so they land at
    // 2000000000 and 2000000001, and the length grows by two.
    ScriptValue joined = Do(a, kConcat, {Ints({7}), Num(8)});
    EXPECT_EQ(Length(joined), 2000000002);
    EXPECT_EQ(at(joined, 5), "string:x");
    EXPECT_EQ(at(joined, 6), "undefined");
    EXPECT_EQ(at(joined, 1999999999), "string:last");
    EXPECT_EQ(at(joined, 2000000000), "number:7");
    EXPECT_EQ(at(joined, 2000000001), "number:8");
    // A low count of used entries shows that the holes were not turned into properties of their
    // own.
    EXPECT_LT(player.ValueToObject(joined)->used, 16u);

    // The indexes move down by three: 5 becomes 2, and 1999999999 becomes 1999999996.
    ScriptValue tail = Do(a, kSlice, {Num(3)});
    EXPECT_EQ(Length(tail), 1999999997);
    EXPECT_EQ(at(tail, 2), "string:x");
    EXPECT_EQ(at(tail, 1999999996), "string:last");

    // Two holes are removed and one item is put in, so the length falls by one. The result still
    // has a length of two, and the later elements move down by one: "x" goes from 5 to 4.
    ScriptValue removed = Do(a, kSplice, {Num(1), Num(2), Str("in")});
    EXPECT_EQ(Elements(removed), "undefined,undefined");
    EXPECT_EQ(Length(a), 1999999999);
    EXPECT_EQ(at(a, 1), "string:in");
    EXPECT_EQ(at(a, 4), "string:x");
    EXPECT_EQ(at(a, 1999999998), "string:last");
    EXPECT_LT(arr->used, 16u);

    // Reversing takes index i to 1999999998 - i. The last element comes to 0, and index 4, where
    // "x" was, becomes a hole.
    EXPECT_EQ(player.ValueToObject(Do(a, kReverse)), arr);
    EXPECT_EQ(Length(a), 1999999999);
    EXPECT_EQ(at(a, 0), "string:last");
    EXPECT_EQ(at(a, 1999999998 - 4), "string:x");
    EXPECT_EQ(at(a, 1999999998 - 1), "string:in");
    EXPECT_EQ(at(a, 4), "undefined");
    EXPECT_LT(arr->used, 16u);
}

TEST_F(ArrayNatives, JoinLongerThanTheStringLimitStopsTheScripts) {
    Boot(7);
    // In version 7 each hole joins as "undefined" and a comma, ten characters, so the limit of
    // 1000 is passed after about a hundred of the two billion elements. Join must stop there.
    player.stringLengthLimit = 1000;
    ScriptValue a = Ints({});
    player.ValueToObject(a)->SetLength(2000000000, true);
    EXPECT_EQ(DescribeValue(Do(a, kJoin)), "undefined");
    EXPECT_TRUE(player.scriptAbort);
    // The flag is cleared so that it does not stay set on the player after the test.
    player.scriptAbort = false;
}

// ---- the model ----

// kind 0: missing or undefined, 1: the number n, 2: the string s.
struct Item {
    // A hole and a stored undefined share one kind, because Elements shows both as undefined and
    // the comparison could not tell them apart.
    int kind = 0;
    int n = 0;
    std::string s;
};
Item NumberItem(int n) { return Item{1, n, {}}; }
Item StringItem(std::string s) { return Item{2, 0, std::move(s)}; }

// The text join and the default sort see for an item. A missing item reads "undefined" because the
// test with the model runs at version 7.
std::string ItemText(const Item& item) {
    if (item.kind == 0) return "undefined";
    return item.kind == 1 ? std::to_string(item.n) : item.s;
}

// Uses the same form as DescribeValue, so that the model and the real array can be compared as
// strings.
std::string Describe(const Item& item) {
    if (item.kind == 0) return "undefined";
    return item.kind == 1 ? "number:" + std::to_string(item.n) : "string:" + item.s;
}

// Joins the items with commas in the form that Elements gives for a script array.
std::string Describe(const std::vector<Item>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + Describe(items[i]);
    return out;
}

// The bounds rule the model uses for slice and splice. A negative bound counts from the end, both
// are then held within 0 and length, and an end before the start is moved up to it. With length 5,
// -2 and 9 become 3 and 5, while 4 and 1 become 4 and 4. The results can be added to begin()
// without leaving the vector.
void Clamp(int64_t length, int64_t* start, int64_t* end) {
    if (*start < 0) *start = std::max<int64_t>(*start + length, 0);
    else *start = std::min(*start, length);
    if (*end < 0) *end = std::max<int64_t>(*end + length, 0);
    else *end = std::min(*end, length);
    if (*end < *start) *end = *start;
}

// These are globals because the native handler and the access hook capture nothing. They are set
// to zero before each twin's copies run.
int copySetterCalls = 0;
int copyAccessQuestions = 0;

// Stands in both for the accessor on the prototype and for the function of a watched element, and
// only counts its calls.
void CountingSetter(NativeCall*) { ++copySetterCalls; }

// Slice, concat and splice copy elements from array to array; between plain arrays they read and append
// them in place. Twin runs, the fast paths on and off, must leave every array alike (entries in order
// with values and marks), call a setter the prototype holds alike, and ask the access test alike. A
// movie keeps the version it started with: one test per version.
class ArrayCopies : public ArrayNatives, public ::testing::WithParamInterface<int> {};

TEST_P(ArrayCopies, EndAlikeInPlaceAndTheGeneralWay) {
    const int version = GetParam();
    // What is done to the source array before the copies run. Each entry brings in one condition
    // under which reading or appending in place could differ from the general way.
    enum Prep { kNone, kHoles, kFarElement, kSetterOnPrototype, kWatchedElement, kMarkedElement, kAsked, kLengthDouble,
                kForeignPrototype };
    struct Case {
        const char* what;
        Prep prep;
    };
    const Case cases[] = {
        {"plain arrays", kNone},
        {"holes in the source", kHoles},
        {"an element far past the others", kFarElement},
        {"a setter for element 1 on Array's prototype", kSetterOnPrototype},
        {"a watched element in the source", kWatchedElement},
        {"an element marked hidden and permanent", kMarkedElement},
        {"every access question asked of a hook", kAsked},
        {"a length that is a double", kLengthDouble},
        {"an array whose prototype is of another sandbox, every question asked of a hook", kForeignPrototype},
    };
    // One sandbox a twin: what a run leaves in its sandbox (its _global) is not met by the other.
    SecurityContext others[2] = {SecurityContext{SecurityContext::kRemote}, SecurityContext{SecurityContext::kRemote}};
    // Walks an object's properties in their own order and writes each name, value and flags, so a
    // copy that differs only in entry order or marks still gives another string. A value that is
    // no object is described as it is.
    auto describe = [&](ScriptValue v) {
        ScriptObject* o = player.ValueToObject(v);
        if (o == nullptr) return DescribeValue(v);
        std::string d = "[";
        PropertyIterator it;
        it.Start(o, false);
        while (ScriptProperty* e = it.Next()) {
            ScriptString* name = e->NameString();
            for (int i = 0; name != nullptr && i < name->length; ++i) d += static_cast<char>(name->GetWideText()[i]);
            d += "=" + DescribeValue(e->value.Resolved()) + "/" + std::to_string(e->GetFlags()) + " ";
        }
        return d + "]";
    };
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at version " + std::to_string(version));
            std::string outcome[2];
            for (int twin = 0; twin < 2; ++twin) {
                Boot(version);
                // Twin 0 takes the general way and twin 1 the fast paths; the rest of the loop
                // body is the same for both.
                player.scriptFastPaths = twin == 1;
                // Kept because one preparation switches the current sandbox; it is put back before
                // the outcome is stored.
                SecurityContext* running = player.currentContext;
                if (c.prep == kForeignPrototype) player.currentContext = &others[twin];
                ScriptValue a = Ints({0, 1, 2, 3, 4, 5});
                ScriptObject* arr = player.ValueToObject(a);
                if (c.prep == kHoles) {
                    // Deleting the entries leaves the length at 6, so the indexes 2 and 4 are
                    // holes inside the copied range.
                    arr->DeleteProperty(Name("2"));
                    arr->DeleteProperty(Name("4"));
                }
                // Index 200 raises the length to 201 while only seven elements exist.
                if (c.prep == kFarElement) arr->SetElement(200, Num(9));
                if (c.prep == kSetterOnPrototype) {
                    ScriptObject* setter = player.CreateScriptObject(0);
                    setter->SetNativeHandler(CountingSetter);
                    Keep(ScriptValue::Pointer(setter, ScriptValue::kTagObject));
                    const ScriptValue f = ScriptValue::Pointer(setter, ScriptValue::kTagObject);
                    // The property is named "1", so a new array that is given its element 1 meets
                    // the accessor on Array's prototype instead of simply getting an entry.
                    ASSERT_TRUE(arr->GetProto()->AddProperty(Name("1"), f, f, 0));
                }
                if (c.prep == kWatchedElement) {
                    ScriptObject* watcher = player.CreateScriptObject(0);
                    watcher->SetNativeHandler(CountingSetter);
                    Keep(ScriptValue::Pointer(watcher, ScriptValue::kTagObject));
                    ASSERT_TRUE(arr->Watch(Name("3"), ScriptValue::Pointer(watcher, ScriptValue::kTagObject), ScriptValue(), true));
                }
                // The flags belong to the source's element, and describe writes them out, so the
                // twins must agree on whether a copy carries them.
                if (c.prep == kMarkedElement) arr->FindPropertyByRule(Name("1"))->SetFlags(kDontEnum | kDontDelete);
                if (c.prep == kLengthDouble) Set(arr, "length", Num(6.5));
                if (c.prep == kForeignPrototype) {
                    // The array (splice's last copy goes onto it) takes an object of the fixture's sandbox
                    // as its prototype.
                    player.currentContext = &context;
                    ScriptValue stranger = Object();
                    // The prototype is written with no sandbox current, and the other sandbox is
                    // made current again right after, so the copies below run in it.
                    player.currentContext = nullptr;
                    arr->SetMember(player.Names().Standard().proto, stranger, 0);
                    player.currentContext = &others[twin];
                }
                // The counters start after the preparation, so that building the array is not
                // counted.
                copySetterCalls = 0;
                copyAccessQuestions = 0;
                if (c.prep == kAsked || c.prep == kForeignPrototype) {
                    // The hook grants every question, so it changes no result and only shows how
                    // often each way asks.
                    player.canAccessHook = [](const ScriptObject*, int) {
                        ++copyAccessQuestions;
                        return true;
                    };
                }
                std::string d = "made " + describe(a);
                d += " slice " + describe(Do(a, kSlice, {Num(1), Num(5)}));
                d += " concat " + describe(Do(a, kConcat, {Ints({7, 8}), Num(9)}));
                // Splice comes last because it changes the source, which is then described once
                // more; slice and concat have seen it unspliced.
                d += " splice " + describe(Do(a, kSplice, {Num(1), Num(2), Str("x")}));
                d += " then " + describe(a);
                player.canAccessHook = nullptr;
                player.currentContext = running;
                d += " setter " + std::to_string(copySetterCalls) + " asked " + std::to_string(copyAccessQuestions);
                // Array's prototype outlives the boot: the next case meets it as it was.
                if (c.prep == kSetterOnPrototype) arr->GetProto()->DeleteProperty(Name("1"));
                outcome[twin] = d;
            }
            player.scriptFastPaths = true;
            EXPECT_EQ(outcome[1], outcome[0]);
            if (c.prep == kSetterOnPrototype) {
                // Without this check the twins would also agree if neither of them ever reached
                // the setter, and the case would prove nothing.
                EXPECT_EQ(outcome[0].find("setter 0 "), std::string::npos) << "the setter runs on the general way";
            }
        }
    }
}

// A version below 7 and one above it, on either side of where the text of undefined changes.
INSTANTIATE_TEST_SUITE_P(Versions, ArrayCopies, ::testing::Values(6, 8));

TEST_F(ArrayNatives, EveryMethodAgreesWithAPlainModelOnRandomArrays) {
    Boot(7);
    // The seed is fixed, so a failing round comes up again on the next run and can be traced by
    // its round and step.
    std::mt19937 random(20261212);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // About a quarter of the items are holes, a quarter strings and half numbers. The strings are
    // only "a" to "d", so equal elements are common and the stability of the sorts is tested.
    auto randomItem = [&]() -> Item {
        switch (pick(0, 3)) {
            case 0: return Item{};
            case 1: return StringItem(std::string(1, static_cast<char>('a' + pick(0, 3))));
            default: return NumberItem(pick(-5, 30));
        }
    };
    auto toValue = [&](const Item& item) {
        if (item.kind == 0) return ScriptValue();
        return item.kind == 1 ? Num(item.n) : Str(item.s.c_str());
    };
    for (int round = 0; round < 60; ++round) {
        std::vector<Item> model;
        ScriptValue array = Ints({});
        ScriptObject* arr = player.ValueToObject(array);
        for (int i = pick(0, 12); i > 0; --i) {
            Item item = randomItem();
            model.push_back(item);
            // Missing items are not stored, which leaves real holes in the script array at their
            // indexes.
            if (item.kind != 0) {
                arr->SetElement(static_cast<int32_t>(model.size() - 1), toValue(item));
            }
        }
        arr->SetLength(static_cast<int32_t>(model.size()), true);  // missing items are holes
        for (int step = 0; step < 25; ++step) {
            int op = pick(0, 11);
            // Built before the operation runs, since the model is changed below and a failure
            // should show the state it started from.
            std::string what = "round " + std::to_string(round) + " step " + std::to_string(step) + " op " +
                               std::to_string(op) + " on [" + Describe(model) + "]";
            int64_t L = static_cast<int64_t>(model.size());
            switch (op) {
                case 0: {
                    Item item = randomItem();
                    EXPECT_EQ(DescribeValue(Do(array, kPush, {toValue(item)})), "number:" + std::to_string(L + 1)) << what;
                    model.push_back(item);
                    break;
                }
                case 1: {
                    // On an empty array pop returns undefined, which the empty Item describes, and
                    // the model stays empty. Shift follows the same rule.
                    Item last = model.empty() ? Item{} : model.back();
                    EXPECT_EQ(DescribeValue(Do(array, kPop)), Describe(last)) << what;
                    if (!model.empty()) model.pop_back();
                    break;
                }
                case 2: {
                    Item first = model.empty() ? Item{} : model.front();
                    EXPECT_EQ(DescribeValue(Do(array, kShift)), Describe(first)) << what;
                    if (!model.empty()) model.erase(model.begin());
                    break;
                }
                case 3: {
                    std::vector<Item> items(static_cast<size_t>(pick(0, 3)));
                    for (Item& i : items) i = randomItem();
                    std::vector<ScriptValue> args;
                    for (const Item& i : items) args.push_back(toValue(i));
                    Do(array, kUnshift, args);
                    // The new items go in front in the order they were passed, not reversed one by
                    // one.
                    model.insert(model.begin(), items.begin(), items.end());
                    break;
                }
                case 4: {
                    // The bounds reach past both ends of the small arrays, so clamping is tested
                    // on either side.
                    int64_t s = pick(-15, 15), e = pick(-15, 15);
                    ScriptValue r = Do(array, kSlice, {Num(static_cast<double>(s)), Num(static_cast<double>(e))});
                    // Clamped only after the call, because slice has to be given the raw bounds
                    // and do its own clamping.
                    Clamp(L, &s, &e);
                    EXPECT_EQ(Elements(r), Describe(std::vector<Item>(model.begin() + s, model.begin() + e))) << what;
                    break;
                }
                case 5: {
                    // The count is never negative here, since a negative one makes splice do
                    // nothing and return undefined, which this model does not cover. ignored is
                    // passed to Clamp as an end that has no effect on the start.
                    int64_t s = pick(-15, 15), count = pick(0, 6), ignored = L;
                    std::vector<Item> items(static_cast<size_t>(pick(0, 3)));
                    for (Item& i : items) i = randomItem();
                    std::vector<ScriptValue> args = {Num(static_cast<double>(s)), Num(static_cast<double>(count))};
                    for (const Item& i : items) args.push_back(toValue(i));
                    ScriptValue removed = Do(array, kSplice, args);
                    Clamp(L, &s, &ignored);
                    // The clamped start is at most L, so L - s is not negative and the range stays
                    // within the model.
                    count = std::min(count, L - s);
                    std::vector<Item> gone(model.begin() + s, model.begin() + s + count);
                    EXPECT_EQ(Elements(removed), Describe(gone)) << what;
                    model.erase(model.begin() + s, model.begin() + s + count);
                    // Inserting at s after the erase puts the new items exactly where the removed
                    // ones were.
                    model.insert(model.begin() + s, items.begin(), items.end());
                    break;
                }
                case 6: {
                    std::string expected;
                    for (size_t i = 0; i < model.size(); ++i) expected += (i ? "+" : "") + ItemText(model[i]);
                    EXPECT_EQ(Text(Do(array, kJoin, {Str("+")})), expected) << what;
                    break;
                }
                case 7:
                    Do(array, kReverse);
                    std::reverse(model.begin(), model.end());
                    break;
                case 8: {
                    int options = (pick(0, 1) ? kCaseInsensitive : 0) | (pick(0, 1) ? kDescending : 0);
                    // Items compare by their text, so holes sort as the word "undefined" among the
                    // strings, and 10 sorts before 9.
                    auto key = [&](const Item& i) {
                        std::string t = ItemText(i);
                        if (options & kCaseInsensitive) std::transform(t.begin(), t.end(), t.begin(), ::toupper);
                        return t;
                    };
                    Do(array, kSort, {Num(options & (kCaseInsensitive | kDescending))});
                    std::stable_sort(model.begin(), model.end(), [&](const Item& a, const Item& b) { return key(a) < key(b); });
                    // Descending is the stable rising order turned around, which turns ties around
                    // too: b and B without case come out as B and b. Sorting with a reversed
                    // comparison would keep them as they were and disagree with the array.
                    if (options & kDescending) std::reverse(model.begin(), model.end());
                    break;
                }
                case 9: {
                    // Numbers only where both are numbers: the model sorts the numbers of an all-number array.
                    bool allNumbers = std::all_of(model.begin(), model.end(), [](const Item& i) {
                        return i.kind == 1;
                    });
                    // An array with strings or holes is skipped. An empty one passes the test for
                    // numbers and must give an empty list of indexes.
                    if (!allNumbers) break;
                    // Only the indexes are returned, so the array and the model both stay as they
                    // are.
                    ScriptValue indexed = Do(array, kSort, {Num(kNumeric | kReturnIndexedArray)});
                    std::vector<size_t> order(model.size());
                    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
                    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                        return model[a].n < model[b].n;
                    });
                    std::string expected;
                    for (size_t i = 0; i < order.size(); ++i) expected += (i ? "," : "") + std::string("number:") + std::to_string(order[i]);
                    EXPECT_EQ(Elements(indexed), expected) << what;
                    break;
                }
                case 10: {
                    std::vector<Item> extra(static_cast<size_t>(pick(0, 3)));
                    std::vector<ScriptValue> items;
                    // The assignment inside the call stores the new item in extra and converts the
                    // same item for the script.
                    for (Item& i : extra) items.push_back(toValue(i = randomItem()));
                    // The array argument is spread, with its holes as undefined elements, and the
                    // string is added behind it. The source does not change, so the model is
                    // copied for the expected result.
                    ScriptValue joined = Do(array, kConcat, {ArrayOf(items), Str("z")});
                    std::vector<Item> expected = model;
                    expected.insert(expected.end(), extra.begin(), extra.end());
                    expected.push_back(StringItem("z"));
                    EXPECT_EQ(Elements(joined), Describe(expected)) << what;
                    break;
                }
                case 11: {
                    int32_t n = pick(0, 14);
                    arr->SetLength(n, true);
                    // Growing adds items of kind 0, as a longer length adds holes, and shrinking
                    // drops the items at the end.
                    model.resize(static_cast<size_t>(n));
                    break;
                }
            }
            // Checked after every step, so operations that change nothing are covered too. It
            // stops the test at the first difference, because later steps would start from arrays
            // that no longer match.
            ASSERT_EQ(Elements(array), Describe(model)) << what;
        }
    }
}

}  // namespace
}  // namespace tvx
