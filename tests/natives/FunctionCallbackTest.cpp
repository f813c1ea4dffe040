// Script functions called back by the player: an interval timer's function and a sort's compare function.
// Both are called with `this` undefined and their arguments on the stack, through the short way when the
// function's frame can be pushed at once and the general call otherwise. Every case runs with the fast
// paths on and off (the general call alone) and must give the same, stated outcome: arguments and `this`,
// a function that throws, clears its own timer or adds one, a compare function that changes the array,
// and calls that run into the recursion limit.
#include <algorithm>
#include <atomic>
#include <string>

#include "../core_player/PlayerRig.h"
#include "NativesFixture.h"
#include "net/SecurityContext.h"
#include "script/IntervalTimerManager.h"
#include "sys/SystemClock.h"
#include "support/SteppingClock.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

// Flags of a function with its registers: "this" preloaded into r1, no arguments object, no super.
constexpr uint16_t kThisInR1 = 0x01 | 0x08 | 0x20;
// Nothing preloaded: this, arguments and super suppressed.
constexpr uint16_t kBare = 0x02 | 0x08 | 0x20;

// log = log + <what the code pushed> + ";"
void AppendToLog(ActionAssembler& a, const std::function<void(ActionAssembler&)>& pushText) {
    a.PushString("log").PushString("log").Op("getVariable");
    pushText(a);
    a.Op("add").PushString(";").Op("add").Op("setVariable");
}

// function (a, b) { log += typeof this + ":" + a + "," + b + ";" } with a and b in r2 and r3.
ActionAssembler Recorder() {
    ActionAssembler body;
    AppendToLog(body, [](ActionAssembler& a) {
        a.Push({PushItem::Register(1)}).Op("typeOf").PushString(":").Op("add");
        a.Push({PushItem::Register(2)}).Op("add").PushString(",").Op("add").Push({PushItem::Register(3)}).Op("add");
    });
    ActionAssembler f;
    f.DefineFunction2("", 4, kThisInR1, {{2, "a"}, {3, "b"}}, body);
    return f;
}

class FunctionCallbacks : public NativesFixture, public ::testing::WithParamInterface<bool> {
public:
    testing::ManualClock clock;

    void SetUp() override {
        clock.ms = 20000;
        Boot(8);
        player.scriptFastPaths = GetParam();
        ActionAssembler a;
        a.PushString("log").PushString("").Op("setVariable");
        Run(a);
    }
    IntervalTimerManager& timers() { return *player.intervalTimers; }
    // Every timer due: a millisecond later, the slow pass.
    void TickAll(int times) {
        for (int i = 0; i < times; ++i) {
            clock.ms += 1;
            timers().TickAll();
        }
    }
    // name = setInterval(<function the code pushes>, 0, args...), the arguments pushed last first.
    void Every(ActionAssembler& a, const char* name, const std::function<void(ActionAssembler&)>& pushFunction,
               std::vector<PushItem> args = {}) {
        a.PushString(name);
        for (auto it = args.rbegin(); it != args.rend(); ++it) a.Push({*it});
        a.PushInt(0);
        pushFunction(a);
        a.PushInt(static_cast<int32_t>(args.size()) + 2).PushString("setInterval").Op("callFunction").Op("setVariable");
    }
};

TEST_P(FunctionCallbacks, TimerFunctionGetsItsArgumentsAndNoReceiver) {
    ActionAssembler a;
    Every(a, "id", [](ActionAssembler& c) { c.Raw(Recorder().Build(false)); }, {PushItem::String("x"), PushItem::Int(7)});
    Run(a);
    TickAll(2);
    EXPECT_EQ(Var("log"), "string:undefined:x,7;undefined:x,7;");
    EXPECT_TRUE(Stack().empty());
    EXPECT_FALSE(player.scriptAbort);
}

TEST_P(FunctionCallbacks, TimerFunctionThatThrowsLeavesTheNextTimerRunning) {
    // thrower: log += "t;"; throw "oops"
    ActionAssembler thrower;
    AppendToLog(thrower, [](ActionAssembler& c) { c.PushString("t"); });
    thrower.PushString("oops").Op("throw");
    ActionAssembler a;
    Every(a, "bad", [&](ActionAssembler& c) { c.DefineFunction2("", 1, kBare, {}, thrower); });
    Every(a, "good", [](ActionAssembler& c) { c.Raw(Recorder().Build(false)); }, {PushItem::Int(1), PushItem::Int(2)});
    Run(a);
    TickAll(2);
    EXPECT_EQ(Var("log"), "string:t;undefined:1,2;t;undefined:1,2;");
    EXPECT_TRUE(Stack().empty());
    EXPECT_FALSE(player.scriptAbort);
    EXPECT_EQ(timers().Count(), 2);
}

TEST_P(FunctionCallbacks, TimerFunctionClearsItselfAndAddsATimerThatWaitsForTheNextPass) {
    // once: log += "f;"; clearInterval(once); added = setInterval(function () { log += "g;" }, 0)
    ActionAssembler g;
    AppendToLog(g, [](ActionAssembler& c) { c.PushString("g"); });
    ActionAssembler f;
    AppendToLog(f, [](ActionAssembler& c) { c.PushString("f"); });
    f.PushString("once").Op("getVariable").PushInt(1).PushString("clearInterval").Op("callFunction").Op("pop");
    Every(f, "added", [&](ActionAssembler& c) { c.DefineFunction2("", 1, kBare, {}, g); });
    ActionAssembler a;
    Every(a, "once", [&](ActionAssembler& c) { c.DefineFunction2("", 1, kBare, {}, f); });
    Run(a);
    TickAll(1);
    EXPECT_EQ(Var("log"), "string:f;");
    TickAll(2);
    EXPECT_EQ(Var("log"), "string:f;g;g;");
    EXPECT_EQ(Var("added"), "number:2");
    EXPECT_EQ(timers().Count(), 1);
    EXPECT_TRUE(Stack().empty());
}

TEST_P(FunctionCallbacks, TimerFunctionThatRecursesWithoutEndStopsTheScripts) {
    // deep: log += "d;"; deep()  — the recursion limit aborts the scripts, the stack is left clean.
    ActionAssembler deep;
    AppendToLog(deep, [](ActionAssembler& c) { c.PushString("d"); });
    deep.PushInt(0).PushString("deep").Op("callFunction").Op("pop");
    ActionAssembler a;
    a.PushString("deep").DefineFunction2("", 1, kBare, {}, deep).Op("setVariable");
    Every(a, "id", [](ActionAssembler& c) { c.PushString("deep").Op("getVariable"); });
    Run(a);
    player.scriptRecursionLimit = 3;
    TickAll(1);
    EXPECT_EQ(Var("log"), "string:d;d;d;");
    EXPECT_TRUE(player.scriptAbort);
    EXPECT_TRUE(Stack().empty());
}

TEST_P(FunctionCallbacks, TimerCallAtTheRecursionLimitIsRefused) {
    ActionAssembler a;
    Every(a, "id", [](ActionAssembler& c) { c.Raw(Recorder().Build(false)); }, {PushItem::Int(1), PushItem::Int(2)});
    Run(a);
    // The timer's own call is one frame too many: nothing of it runs.
    player.scriptRecursionLimit = 0;
    TickAll(1);
    EXPECT_EQ(Var("log"), "string:");
    EXPECT_TRUE(player.scriptAbort);
    EXPECT_TRUE(Stack().empty());
}

// arr = [3, 1, 4, 1, 5, 9, 2, 6]; arr.sort(<compare the code pushes>); result = arr.join(); then the code
// that follows the sort (in the same block).
void SortCase(ActionAssembler& a, const std::function<void(ActionAssembler&)>& pushCompare) {
    a.PushString("arr");
    for (int v : {6, 2, 9, 5, 1, 4, 1, 3}) a.PushInt(v);
    a.PushInt(8).Op("makeArray").Op("setVariable");
    pushCompare(a);
    a.PushInt(1).PushString("arr").Op("getVariable").PushString("sort").Op("callMethod").Op("pop");
    a.PushString("result").PushInt(0).PushString("arr").Op("getVariable").PushString("join").Op("callMethod");
    a.Op("setVariable");
}

// function (a, b) { calls++; seen += typeof this; return b - a } with a and b in r2 and r3, and what
// `more` adds before the return.
ActionAssembler Descending(const std::function<void(ActionAssembler&)>& more = nullptr) {
    ActionAssembler body;
    body.PushString("calls").PushString("calls").Op("getVariable").Op("increment").Op("setVariable");
    body.PushString("seen").PushString("seen").Op("getVariable").Push({PushItem::Register(1)}).Op("typeOf");
    body.Op("add").Op("setVariable");
    if (more) more(body);
    body.Push({PushItem::Register(3), PushItem::Register(2)}).Op("subtract").Op("return");
    ActionAssembler f;
    f.DefineFunction2("", 4, kThisInR1, {{2, "a"}, {3, "b"}}, body);
    return f;
}

TEST_P(FunctionCallbacks, CompareFunctionDecidesTheOrderWithNoReceiver) {
    ActionAssembler a;
    a.PushString("calls").PushInt(0).Op("setVariable").PushString("seen").PushString("").Op("setVariable");
    SortCase(a, [](ActionAssembler& c) { c.Raw(Descending().Build(false)); });
    Run(a);
    EXPECT_EQ(Var("result"), "string:9,6,5,4,3,2,1,1");
    ASSERT_EQ(Var("calls").rfind("number:", 0), 0u);
    int calls = std::stoi(Var("calls").substr(7));
    EXPECT_GE(calls, 7) << "eight elements need at least seven comparisons";
    std::string seen;
    for (int i = 0; i < calls; ++i) seen += "undefined";
    EXPECT_EQ(Var("seen"), "string:" + seen);
    EXPECT_TRUE(Stack().empty());
}

TEST_P(FunctionCallbacks, CompareFunctionThatThrowsEndsTheSort) {
    // The third comparison throws; the catch sees the value, the code after the sort never runs.
    ActionAssembler body;
    body.PushString("calls").PushString("calls").Op("getVariable").Op("increment").StoreRegister(1).Op("setVariable");
    body.Push({PushItem::Register(1), PushItem::Int(3)}).Op("equals").Op("not").If("fine");
    body.PushString("third").Op("throw");
    body.Label("fine").Push({PushItem::Register(3), PushItem::Register(2)}).Op("subtract").Op("return");
    ActionAssembler tried;
    SortCase(tried, [&](ActionAssembler& c) { c.DefineFunction2("", 4, kBare, {{2, "a"}, {3, "b"}}, body); });
    tried.PushString("after").PushBool(true).Op("setVariable");
    ActionAssembler handler;
    handler.PushString("caught").PushString("e").Op("getVariable").Op("setVariable");
    ActionAssembler a;
    a.PushString("calls").PushInt(0).Op("setVariable");
    a.Try(tried, &handler, nullptr, "e");
    a.PushString("done").PushBool(true).Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("caught"), "string:third");
    EXPECT_EQ(Var("calls"), "number:3");
    EXPECT_EQ(Var("after"), "missing");
    EXPECT_EQ(Var("result"), "missing");
    EXPECT_EQ(Var("done"), "bool:true");
    EXPECT_TRUE(Stack().empty());
    EXPECT_FALSE(player.scriptAbort);
}

TEST_P(FunctionCallbacks, CompareFunctionThatGrowsTheArraySortsWhatWasThere) {
    // Each comparison pushes "x": the sort orders the eight elements it took, the pushed ones stay after.
    ActionAssembler a;
    a.PushString("calls").PushInt(0).Op("setVariable").PushString("seen").PushString("").Op("setVariable");
    SortCase(a, [](ActionAssembler& c) {
        c.Raw(Descending([](ActionAssembler& b) {
                  b.PushString("x").PushInt(1).PushString("arr").Op("getVariable").PushString("push");
                  b.Op("callMethod").Op("pop");
              }).Build(false));
    });
    Run(a);
    ASSERT_EQ(Var("calls").rfind("number:", 0), 0u);
    int calls = std::stoi(Var("calls").substr(7));
    std::string expected = "9,6,5,4,3,2,1,1";
    for (int i = 0; i < calls; ++i) expected += ",x";
    EXPECT_EQ(Var("result"), "string:" + expected);
    EXPECT_TRUE(Stack().empty());
}

// Compare functions whose result comes back some other way than a number they make themselves: from
// script functions they call (of both forms, the second reached only after a first call), or as a
// value the sort converts (a text, undefined, an object whose valueOf is script). Each sorts
// [3, 1, 4, 1, 5, 9, 2, 6] into the order stated.
struct CompareCase {
    const char* name;
    std::function<void(ActionAssembler&)> body;  // with a in r2 and b in r3
    const char* result;
};

std::vector<CompareCase> CompareCases() {
    auto R = [](uint8_t r) { return PushItem::Register(r); };
    return {
        {"calls a plain function for b - a",
         [=](ActionAssembler& b) {
             b.Push({R(2), R(3), PushItem::Int(2), PushItem::String("sub")}).Op("callFunction").Op("return");
         },
         "9,6,5,4,3,2,1,1"},
        {"calls an older-form function, after a plain one",
         [=](ActionAssembler& b) {
             b.Push({R(2), R(3), PushItem::Int(2), PushItem::String("sub")}).Op("callFunction").Op("pop");
             b.Push({R(2), R(3), PushItem::Int(2), PushItem::String("older")}).Op("callFunction").Op("return");
         },
         "9,6,5,4,3,2,1,1"},
        {"calls a plain function that calls an older-form one",
         [=](ActionAssembler& b) {
             b.Push({R(2), R(3), PushItem::Int(2), PushItem::String("viaOlder")}).Op("callFunction").Op("return");
         },
         "9,6,5,4,3,2,1,1"},
        {"calls before its arithmetic and keeps its registers across the call",
         [=](ActionAssembler& b) {
             b.Push({R(3), R(2)}).Op("subtract").StoreRegister(1).Op("pop");
             b.Push({R(2), R(3), PushItem::Int(2), PushItem::String("sub")}).Op("callFunction");
             b.Push({R(1)}).Op("add").Push({R(1)}).Op("add").Op("return");  // (a - b) + 2 (b - a) = b - a
         },
         "9,6,5,4,3,2,1,1"},
        {"returns half its difference, a double it makes",
         [=](ActionAssembler& b) {
             b.Push({R(3), R(2)}).Op("subtract").Push({PushItem::Double(0.5)}).Op("multiply").Op("return");
         },
         "9,6,5,4,3,2,1,1"},
        {"returns a double its callee made",
         [=](ActionAssembler& b) {
             b.Push({R(2), R(3), PushItem::Int(2), PushItem::String("sub")}).Op("callFunction");
             b.Push({PushItem::Double(0.25)}).Op("multiply").Op("return");
         },
         "9,6,5,4,3,2,1,1"},
        {"returns its difference as text",
         [=](ActionAssembler& b) { b.PushString("").Push({R(3), R(2)}).Op("subtract").Op("add").Op("return"); },
         "9,6,5,4,3,2,1,1"},
        {"returns undefined: every pair equal, the order kept",
         [=](ActionAssembler& b) { b.Push({R(3), R(2)}).Op("subtract").Op("pop").Push({PushItem::Undefined()}).Op("return"); },
         "3,1,4,1,5,9,2,6"},
        {"returns an object whose valueOf is script",
         [=](ActionAssembler& b) {
             b.PushString("d").Push({R(2), R(3)}).Op("subtract").Op("setVariable");
             b.PushString("o").Op("getVariable").Op("return");
         },
         "1,1,2,3,4,5,6,9"},
        {"returns an object whose valueOf is script with registers of its own",
         [=](ActionAssembler& b) {
             b.PushString("d").Push({R(3), R(2)}).Op("subtract").Op("setVariable");
             b.PushString("o2").Op("getVariable").Op("return");
         },
         "9,6,5,4,3,2,1,1"},
        {"a body whose first record runs past its end: undefined, the order kept",
         [=](ActionAssembler& b) { b.Raw(std::vector<uint8_t>{0x96, 0x05, 0x00, 0x07}); },
         "3,1,4,1,5,9,2,6"},
        {"returns NaN for some pairs (counted as not greater)",
         [=](ActionAssembler& b) {
             b.Push({R(2), R(3)}).Op("subtract").Push({PushItem::Double(0.0)}).Op("divide").Op("return");
         },
         nullptr},
    };
}

TEST_P(FunctionCallbacks, CompareFunctionResultsThatComeBackOtherWays) {
    ActionAssembler setup;
    ActionAssembler sub, older, valueOf;
    sub.Push({PushItem::Register(1), PushItem::Register(2)}).Op("subtract").Op("return");
    setup.DefineFunction2("sub", 3, kBare, {{1, "x"}, {2, "y"}}, sub);
    older.PushString("x").Op("getVariable").PushString("y").Op("getVariable").Op("subtract").Op("return");
    setup.DefineFunction("older", {"x", "y"}, older);
    ActionAssembler viaOlder;  // function viaOlder(x, y) { return older(x, y) }
    viaOlder.Push({PushItem::Register(2), PushItem::Register(1), PushItem::Int(2), PushItem::String("older")});
    viaOlder.Op("callFunction").Op("return");
    setup.DefineFunction2("viaOlder", 3, kBare, {{1, "x"}, {2, "y"}}, viaOlder);
    valueOf.PushString("d").Op("getVariable").Op("return");
    setup.PushString("o").PushInt(0).Op("makeObject").Op("setVariable");
    setup.PushString("o").Op("getVariable").PushString("valueOf").DefineFunction("", {}, valueOf).Op("setMember");
    setup.PushString("o2").PushInt(0).Op("makeObject").Op("setVariable");
    setup.PushString("o2").Op("getVariable").PushString("valueOf");
    setup.DefineFunction2("", 1, kBare, {}, valueOf).Op("setMember");
    Run(setup);
    std::string first;
    for (const CompareCase& c : CompareCases()) {
        ActionAssembler a;
        SortCase(a, [&](ActionAssembler& code) {
            ActionAssembler body;
            c.body(body);
            code.DefineFunction2("", 4, kBare, {{2, "a"}, {3, "b"}}, body);
        });
        Run(a);
        if (c.result != nullptr) {
            EXPECT_EQ(Var("result"), std::string("string:") + c.result) << c.name;
        } else {
            // No order is promised: both call paths (the two instantiations) meet the same comparisons.
            EXPECT_EQ(Var("result").rfind("string:", 0), 0u) << c.name;
        }
        EXPECT_TRUE(Stack().empty()) << c.name;
        EXPECT_FALSE(player.scriptAbort) << c.name;
    }
}

TEST_P(FunctionCallbacks, CompareFunctionThatSortsAgainRunsIntoTheRecursionLimit) {
    // cmp: depth++; arr.sort(cmp); return b - a — each comparison starts another sort of the same array.
    ActionAssembler body;
    body.PushString("depth").PushString("depth").Op("getVariable").Op("increment").Op("setVariable");
    body.PushString("cmp").Op("getVariable").PushInt(1).PushString("arr").Op("getVariable").PushString("sort");
    body.Op("callMethod").Op("pop");
    body.Push({PushItem::Register(3), PushItem::Register(2)}).Op("subtract").Op("return");
    ActionAssembler a;
    a.PushString("depth").PushInt(0).Op("setVariable");
    a.PushString("cmp").DefineFunction2("", 4, kBare, {{2, "a"}, {3, "b"}}, body).Op("setVariable");
    Run(a);
    player.scriptRecursionLimit = 6;
    ActionAssembler sort;
    SortCase(sort, [](ActionAssembler& c) { c.PushString("cmp").Op("getVariable"); });
    Run(sort);
    EXPECT_TRUE(player.scriptAbort);
    EXPECT_EQ(Var("result"), "missing");
    ASSERT_EQ(Var("depth").rfind("number:", 0), 0u);
    int depth = std::stoi(Var("depth").substr(7));
    EXPECT_GE(depth, 2);
    EXPECT_LE(depth, 6);
    EXPECT_TRUE(Stack().empty());
}

// Functions the player calls on a receiver it gives them: a getter and a setter made with addProperty,
// and a watch callback. Each case runs its code on `o` (tag "o1") and reads `out`.
struct ReceiverCase {
    const char* name;
    std::function<void(ActionAssembler&)> code;
    const char* out;
};

// o.addProperty(name, getter, setter) with the functions the code pushes (setter first).
void AddProperty(ActionAssembler& a, const char* holder, const char* name,
                 const std::function<void(ActionAssembler&)>& pushSetter,
                 const std::function<void(ActionAssembler&)>& pushGetter) {
    pushSetter(a);
    pushGetter(a);
    a.PushString(name).PushInt(3).PushString(holder).Op("getVariable").PushString("addProperty").Op("callMethod").Op("pop");
}

std::vector<ReceiverCase> ReceiverCases() {
    auto R = [](uint8_t r) { return PushItem::Register(r); };
    // function () { return this.tag }, this in r1
    auto tagGetter = [=](ActionAssembler& c) {
        ActionAssembler body;
        body.Push({R(1)}).PushString("tag").Op("getMember").Op("return");
        c.DefineFunction2("", 2, kThisInR1, {}, body);
    };
    auto none = [](ActionAssembler& c) { c.Push({PushItem::Null()}); };
    return {
        {"a getter reads this",
         [=](ActionAssembler& a) {
             AddProperty(a, "o", "x", none, tagGetter);
             a.PushString("out").PushString("o").Op("getVariable").PushString("x").Op("getMember").Op("setVariable");
         },
         "string:o1"},
        {"a setter stores through this what it was given, doubled",
         [=](ActionAssembler& a) {
             AddProperty(
                 a, "o", "y",
                 [=](ActionAssembler& c) {
                     ActionAssembler body;
                     body.Push({R(1)}).PushString("kept").Push({R(2), R(2)}).Op("add").Op("setMember");
                     c.DefineFunction2("", 3, kThisInR1, {{2, "v"}}, body);
                 },
                 tagGetter);
             a.PushString("o").Op("getVariable").PushString("y").PushInt(21).Op("setMember");
             a.PushString("out").PushString("o").Op("getVariable").PushString("kept").Op("getMember").Op("setVariable");
         },
         "number:42"},
        {"a getter on a prototype gets the instance read as this",
         [=](ActionAssembler& a) {
             a.PushString("p").PushString("tag").PushString("proto").PushInt(1).Op("makeObject").Op("setVariable");
             AddProperty(a, "p", "x", none, tagGetter);
             a.PushString("o").Op("getVariable").PushString("__proto__").PushString("p").Op("getVariable").Op("setMember");
             a.PushString("out").PushString("o").Op("getVariable").PushString("x").Op("getMember").Op("setVariable");
         },
         "string:o1"},
        {"a getter that returns a double it makes",
         [=](ActionAssembler& a) {
             ActionAssembler body;
             body.Push({PushItem::Double(1.25), PushItem::Double(2.5)}).Op("multiply").Op("return");
             AddProperty(a, "o", "d", none, [&](ActionAssembler& c) { c.DefineFunction2("", 1, kBare, {}, body); });
             a.PushString("out").PushString("o").Op("getVariable").PushString("d").Op("getMember").Op("setVariable");
         },
         "number:3.125"},
        {"a getter that calls a plain function for its value",
         [=](ActionAssembler& a) {
             ActionAssembler body;
             body.Push({PushItem::Int(9), PushItem::Int(2), PushItem::Int(2), PushItem::String("sub")});
             body.Op("callFunction").Op("return");
             AddProperty(a, "o", "c", none, [&](ActionAssembler& c) { c.DefineFunction2("", 1, kBare, {}, body); });
             a.PushString("out").PushString("o").Op("getVariable").PushString("c").Op("getMember").Op("setVariable");
         },
         "number:-7"},
        {"a getter that throws: the reader catches it",
         [=](ActionAssembler& a) {
             ActionAssembler body;
             body.PushString("no").Op("throw");
             AddProperty(a, "o", "t", none, [&](ActionAssembler& c) { c.DefineFunction2("", 1, kBare, {}, body); });
             ActionAssembler tried;
             tried.PushString("out").PushString("o").Op("getVariable").PushString("t").Op("getMember").Op("setVariable");
             ActionAssembler handler;
             handler.PushString("out").PushString("caught ").PushString("e").Op("getVariable").Op("add").Op("setVariable");
             a.Try(tried, &handler, nullptr, "e");
         },
         "string:caught no"},
        {"a watch callback with registers changes the value stored",
         [=](ActionAssembler& a) {
             ActionAssembler body;  // function (prop, old, value) { return value * 10 }
             body.Push({R(3), PushItem::Int(10)}).Op("multiply").Op("return");
             a.DefineFunction2("", 4, kBare, {{1, "prop"}, {2, "old"}, {3, "value"}}, body);
             a.PushString("p").PushInt(2).PushString("o").Op("getVariable").PushString("watch").Op("callMethod").Op("pop");
             a.PushString("o").Op("getVariable").PushString("p").PushInt(3).Op("setMember");
             a.PushString("out").PushString("o").Op("getVariable").PushString("p").Op("getMember").Op("setVariable");
         },
         "number:30"},
    };
}

TEST_P(FunctionCallbacks, FunctionsCalledOnTheReceiverTheyAreGiven) {
    ActionAssembler setup;
    ActionAssembler sub;
    sub.Push({PushItem::Register(1), PushItem::Register(2)}).Op("subtract").Op("return");
    setup.DefineFunction2("sub", 3, kBare, {{1, "x"}, {2, "y"}}, sub);
    Run(setup);
    for (const ReceiverCase& c : ReceiverCases()) {
        ActionAssembler a;
        a.PushString("o").PushString("tag").PushString("o1").PushInt(1).Op("makeObject").Op("setVariable");
        a.PushString("out").Push({PushItem::Undefined()}).Op("setVariable");
        c.code(a);
        Run(a);
        EXPECT_EQ(Var("out"), c.out) << c.name;
        EXPECT_TRUE(Stack().empty()) << c.name;
        EXPECT_FALSE(player.scriptAbort) << c.name;
    }
}

// What the body of a compare function finds around it, as a native it calls reads them: the sandbox
// running, the movie whose rules name lookups follow and the movie holding the running code.
struct Surroundings {
    const SecurityContext* context;
    const MovieStream* lookup;
    const MovieStream* code;
    bool operator==(const Surroundings&) const = default;
};
void PrintTo(const Surroundings& s, std::ostream* out) {
    *out << "{context " << s.context << ", lookup " << s.lookup << ", code " << s.code << "}";
}
std::vector<Surroundings> surroundingsSeen;

void ProbeSurroundings(NativeCall* call) {
    CorePlayer* p = call->player;
    surroundingsSeen.push_back({p->currentContext, p->lookupMovie, p->codeMovie});
}

// function (a, b) { probe(); return b - a }
ActionAssembler ProbingDescending() {
    ActionAssembler body;
    body.PushInt(0).PushString("probe").Op("callFunction").Op("pop");
    body.Push({PushItem::Register(3), PushItem::Register(2)}).Op("subtract").Op("return");
    ActionAssembler f;
    f.DefineFunction2("", 4, kBare, {{2, "a"}, {3, "b"}}, body);
    return f;
}

// `cmp` (ProbingDescending) is defined by code lying in the level's movie, run in the fixture's
// sandbox, so that the function's code lies in the movie; the tests' own blocks lie outside any movie.
// `probe` is a native of the level.
class CompareFunctionSurroundings : public NativesFixture, public ::testing::WithParamInterface<bool> {
public:
    void SetUp() override {
        ActionAssembler frame;
        frame.PushString("cmp").Raw(ProbingDescending().Build(false)).Op("setVariable");
        // lib.viaOlder(x, y) { return older(x, y) }, older(x, y) { return x - y } (the older form), and
        // cmp3(a, b) { probe(); return lib.viaOlder(a, b) }: a compare function whose plain callee
        // calls a function of the older form, all of them code of the movie.
        ActionAssembler older;
        older.PushString("x").Op("getVariable").PushString("y").Op("getVariable").Op("subtract").Op("return");
        frame.DefineFunction("older", {"x", "y"}, older);
        ActionAssembler viaOlder;
        viaOlder.Push({PushItem::Register(2), PushItem::Register(1), PushItem::Int(2), PushItem::String("older")});
        viaOlder.Op("callFunction").Op("return");
        frame.PushString("lib").PushString("viaOlder");
        frame.DefineFunction2("", 3, kBare, {{1, "x"}, {2, "y"}}, viaOlder).PushInt(1).Op("makeObject").Op("setVariable");
        ActionAssembler cmp3;
        cmp3.PushInt(0).PushString("probe").Op("callFunction").Op("pop");
        cmp3.Push({PushItem::Register(2), PushItem::Register(3), PushItem::Int(2), PushItem::String("lib")}).Op("getVariable");
        cmp3.PushString("viaOlder").Op("callMethod").Op("return");
        frame.PushString("cmp3").DefineFunction2("", 4, kBare, {{2, "a"}, {3, "b"}}, cmp3).Op("setVariable");
        const std::vector<uint8_t> define = frame.Build();
        Start(8, define);
        BootGlobal();
        player.scriptFastPaths = GetParam();
        // The movie's frame code, where it lies in the movie's bytes, run again as a block of the level.
        const uint8_t* bytes = stage.level.Buffer();
        ASSERT_NE(bytes, nullptr);
        const uint8_t* end = bytes + stage.level.FileLength();
        const uint8_t* at = std::search(bytes, end, define.begin(), define.end());
        ASSERT_NE(at, end);
        ASSERT_TRUE(player.MainList()->QueueActions(&player, at, static_cast<int32_t>(define.size()),
                                                    reinterpret_cast<uintptr_t>(at), &stage.level, -1, &context));
        player.RunActions(1);
        ASSERT_EQ(Var("cmp"), "object");
        ASSERT_EQ(ObjectVar("cmp")->GetSecurityContext(), &context);
        player.DefineNativeFunction(Level(), "probe", ProbeSurroundings, 0);
        surroundingsSeen.clear();
    }
    // probe(); arr.sort(<compare the code pushes>); result = arr.join(); probe() in a block of the level
    // running in the sandbox given.
    void SortBetweenProbes(const std::function<void(ActionAssembler&)>& pushCompare, SecurityContext* sandbox) {
        ActionAssembler a;
        a.PushInt(0).PushString("probe").Op("callFunction").Op("pop");
        SortCase(a, pushCompare);
        a.PushInt(0).PushString("probe").Op("callFunction").Op("pop");
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                    reinterpret_cast<uintptr_t>(b.data()), &stage.level, -1, sandbox));
        player.RunActions(1);
    }
};

TEST_P(CompareFunctionSurroundings, CompareFunctionRunsAmongTheMoviesOfItsOwnCode) {
    // Called from a block of the movie's sandbox whose code lies outside the movie.
    SecurityContext* sandbox = &context;
    SortBetweenProbes([](ActionAssembler& c) { c.PushString("cmp").Op("getVariable"); }, sandbox);
    EXPECT_EQ(Var("result"), "string:9,6,5,4,3,2,1,1");
    ASSERT_GE(surroundingsSeen.size(), 9u) << "a probe before and after the sort, one per comparison";
    const Surroundings caller{sandbox, &stage.level, nullptr};
    EXPECT_EQ(surroundingsSeen.front(), caller) << "the sort's caller lies in no movie";
    const Surroundings compare{sandbox, &stage.level, &stage.level};
    for (size_t i = 1; i + 1 < surroundingsSeen.size(); ++i) {
        EXPECT_EQ(surroundingsSeen[i], compare) << "comparison " << i << ": its code lies in the level's movie";
    }
    EXPECT_EQ(surroundingsSeen.back(), caller) << "the caller's movies are back after the sort";
    EXPECT_TRUE(Stack().empty());
}

TEST_P(CompareFunctionSurroundings, CompareFunctionWhosePlainCalleeCallsAnOlderFormOne) {
    // The plain callee runs inside the compare function's run; its own call of the older form leaves
    // that run from the callee's frame, and the comparison goes on from there.
    SortBetweenProbes([](ActionAssembler& c) { c.PushString("cmp3").Op("getVariable"); }, &context);
    EXPECT_EQ(Var("result"), "string:9,6,5,4,3,2,1,1");
    EXPECT_GE(surroundingsSeen.size(), 9u);
    EXPECT_TRUE(Stack().empty());
    EXPECT_FALSE(player.scriptAbort);
}

TEST_P(CompareFunctionSurroundings, CompareFunctionOfAnotherSandboxRunsInItsOwn) {
    // cmp2 is made while another sandbox runs (left on the stack, stored from here).
    SecurityContext other{SecurityContext::kLocalTrusted};
    code.push_back(ProbingDescending().Build());
    const std::vector<uint8_t>& b = code.back();
    ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                reinterpret_cast<uintptr_t>(b.data()), &stage.level, -1, &other));
    player.RunActions(1);
    ASSERT_EQ(Stack().size(), 1u);
    Level()->SetMember(Name("cmp2"), player.OperandStack()->Data()[0], 0);
    player.DropValue();
    SortBetweenProbes([](ActionAssembler& c) { c.PushString("cmp2").Op("getVariable"); }, &context);
    EXPECT_EQ(Var("result"), "string:9,6,5,4,3,2,1,1");
    ASSERT_GE(surroundingsSeen.size(), 9u);
    EXPECT_EQ(surroundingsSeen.front().context, &context);
    for (size_t i = 1; i + 1 < surroundingsSeen.size(); ++i) {
        EXPECT_EQ(surroundingsSeen[i].context, &other) << "comparison " << i;
        EXPECT_EQ(surroundingsSeen[i].code, nullptr) << "comparison " << i << ": its code lies in no movie";
    }
    EXPECT_EQ(surroundingsSeen.back().context, &context);
    EXPECT_TRUE(Stack().empty());
}

INSTANTIATE_TEST_SUITE_P(BothCallPaths, CompareFunctionSurroundings, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fast" : "General"; });

// The time check around a timer's call: a player that counts the time-out questions and answers "stop",
// and a clock that moves by a step at every reading (none when the step is 0).
using testing::SteppingClock;
using QuestionedPlayer = testing::AnsweringPlayer;

class TimerTimeCheck : public ::testing::TestWithParam<bool> {
protected:
    SteppingClock clock{50000};
    QuestionedPlayer player;
    SecurityContext context{0};
    std::vector<std::vector<uint8_t>> code;

    void SetUp() override {
        player.movieStarted = true;
        player.rootLevel = nullptr;
        player.lookupMovie = nullptr;
        player.scriptFastPaths = GetParam();
        player.SetCurrentVersion(8);
        // A second of script time; the first check comes after a few actions.
        player.Host()->admin.scriptStuckTimeout = 1000;
    }
    void TearDown() override { player.Host()->admin.scriptStuckTimeout = 0; }
    // A timer of the interval on the function the code defines (left on the stack by a frame block).
    void TimerOn(const ActionAssembler& define, int32_t interval) {
        code.push_back(define.Build());
        const std::vector<uint8_t>& b = code.back();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                    reinterpret_cast<uintptr_t>(b.data()), nullptr, -1, &context));
        player.RunActions(1);
        ValueArray* stack = player.OperandStack();
        ASSERT_EQ(stack->Count(), 1u);
        ScriptObject* f = stack->Data()[0].GetObjectPointer();
        ASSERT_NE(f, nullptr);
        double id;
        ASSERT_TRUE(player.intervalTimers->CreateTimer(f, nullptr, interval, true, 0, nullptr, &id, nullptr));
        player.DropValue();
    }
};

// function () { for (r1 = 0; r1 < n; r1++) {} }
ActionAssembler CountingTo(int32_t n) {
    ActionAssembler body;
    body.PushInt(0).StoreRegister(1).Op("pop");
    body.Label("top").Push({PushItem::Register(1), PushItem::Int(n)}).Op("less").Op("not").If("end");
    body.Push({PushItem::Register(1), PushItem::Int(1)}).Op("add").StoreRegister(1).Op("pop").Jump("top");
    body.Label("end");
    ActionAssembler f;
    f.DefineFunction2("", 2, kBare, {}, body);
    return f;
}

TEST_P(TimerTimeCheck, ScriptTimeCountsFromWhenTheTimerWasFoundDue) {
    // Due 2.5 s after it was made, its interval being 2 s: the call's script time starts now, so a time
    // check inside it finds no time passed (counted from the timer's start it would find 2.5 s).
    TimerOn(CountingTo(100), 2000);
    clock.ms += 2500;
    player.actionCounter = 0xFFF0;
    player.intervalTimers->TickAll();
    EXPECT_EQ(player.questions, 0);
    EXPECT_FALSE(player.scriptAbort);
    EXPECT_EQ(player.OperandStack()->Count(), 0u);
    EXPECT_EQ(player.intervalTimers->Count(), 1);
}

TEST_P(TimerTimeCheck, TimerFunctionThatNeverEndsIsStoppedByTheTimeCheck) {
    // 0.6 s at every reading: the first check finds 0.6 s, the next 1.2 s and asks; the answer stops it.
    ActionAssembler body;
    body.Label("top").Jump("top");
    ActionAssembler forever;
    forever.DefineFunction2("", 1, kBare, {}, body);
    TimerOn(forever, 0);
    clock.step = 600;
    player.actionCounter = 0xFFF0;
    player.intervalTimers->TickAll();
    EXPECT_EQ(player.questions, 1);
    EXPECT_TRUE(player.scriptAbort);
    EXPECT_EQ(player.OperandStack()->Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothCallPaths, TimerTimeCheck, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fast" : "General"; });

INSTANTIATE_TEST_SUITE_P(BothCallPaths, FunctionCallbacks, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fast" : "General"; });

}  // namespace
}  // namespace tvx
