// Variables along scope chains, both function definitions, calls, closures and with blocks, run as
// assembled byte code.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "core/GarbageCollector.h"
#include "net/SecurityManager.h"
#include "net/SecurityScope.h"
#include "script/FrameStack.h"
#include "script/NativeBinding.h"
#include "script/NativeCallbacks.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFrame.h"
#include "script/ScriptFunction.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::FunctionParam;
using builder::PushItem;

PushItem S(const char* s) { return PushItem::String(s); }
PushItem I(int32_t n) { return PushItem::Int(n); }
PushItem R(uint8_t r) { return PushItem::Register(r); }

using ScriptCalls = ScriptFixture;

// fib(n) with the register form: n in register 3 behind the preloaded this (1) and _root (2).
ActionAssembler FibDefinition() {
    ActionAssembler body;
    body.Push({R(3), I(2)}).Op("less").Op("not").If("recurse");
    body.Push({R(3)}).Op("return");
    body.Label("recurse");
    body.Push({R(3), I(1)}).Op("subtract").Push({I(1), S("fib")}).Op("callFunction");
    body.Push({R(3), I(2)}).Op("subtract").Push({I(1), S("fib")}).Op("callFunction");
    body.Op("add").Op("return");
    ActionAssembler a;
    a.DefineFunction2("fib", 4, 0x0041, {{3, "n"}}, body);
    return a;
}

TEST_F(ScriptCalls, RecursionThroughTheRegisterFormComputesFibonacci) {
    Start(8);
    ActionAssembler a = FibDefinition();
    a.Push({S("r"), I(15), I(1), S("fib")}).Op("callFunction").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("r"), "number:610");
    EXPECT_TRUE(Stack().empty());
    EXPECT_EQ(player.topFrame, nullptr);
}

TEST_F(ScriptCalls, PreloadedRegistersFollowTheFlagsInOrder) {
    Start(8);
    // Stores what registers 1 and 2 held: with 0x0041 this and _root; with 0x0040 alone _root first.
    auto probe = [](uint16_t flags) {
        ActionAssembler body;
        body.Push({S("seen1"), R(1)}).Op("setVariable").Push({S("seen2"), R(2)}).Op("setVariable");
        ActionAssembler a;
        a.DefineFunction2("", 3, flags, {}, body);
        return a;
    };
    ActionAssembler a;
    a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
    a.Push({S("o")}).Op("getVariable").Push({S("m")}).Raw(probe(0x0041).Build(false)).Op("setMember");
    a.Push({I(0), S("o")}).Op("getVariable").Push({S("m")}).Op("callMethod").Op("pop");
    Run(a);
    ScriptObject* o = ObjectVar("o");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(ObjectVar("seen1"), o) << "this in register 1";
    EXPECT_EQ(ObjectVar("seen2"), Level()) << "_root in register 2";

    ActionAssembler b;
    b.Push({I(0)}).Raw(probe(0x0040).Build(false)).Push({S("")}).Op("callMethod").Op("pop");
    Run(b);
    EXPECT_EQ(ObjectVar("seen1"), Level()) << "_root alone takes register 1";
    EXPECT_EQ(Var("seen2"), "undefined");
}

TEST_F(ScriptCalls, ClosuresOutliveTheirFrame) {
    Start(6);
    ActionAssembler inner;
    inner.Push({S("n"), S("n")}).Op("getVariable").Push({I(1)}).Op("add").Op("setVariable");
    inner.Push({S("n")}).Op("getVariable").Op("return");
    ActionAssembler outer;
    outer.Push({S("n"), I(0)}).Op("defineLocal").DefineFunction("", {}, inner).Op("return");
    ActionAssembler a;
    a.DefineFunction("makeCounter", {}, outer);
    a.Push({S("c"), I(0), S("makeCounter")}).Op("callFunction").Op("setVariable");
    a.Push({S("d"), I(0), S("makeCounter")}).Op("callFunction").Op("setVariable");
    for (int i = 0; i < 3; ++i) a.Push({I(0), S("c")}).Op("callFunction").Op("pop");
    a.Push({S("r"), I(0), S("c")}).Op("callFunction").Op("setVariable");
    a.Push({S("s"), I(0), S("d")}).Op("callFunction").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("r"), "number:4");
    EXPECT_EQ(Var("s"), "number:1") << "each call of the maker has its own n";
    EXPECT_EQ(Var("n"), "missing") << "n stayed a local";
}

TEST_F(ScriptCalls, NamedFunctionInsideAVersion6FunctionIsALocal) {
    Start(6);
    ActionAssembler body;
    body.DefineFunction("inner", {}, ActionAssembler().Push({I(7)}).Op("return"));
    body.Push({I(0), S("inner")}).Op("callFunction").Op("return");
    ActionAssembler a;
    a.DefineFunction("outer", {}, body);
    a.Push({S("r"), I(0), S("outer")}).Op("callFunction").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("r"), "number:7");
    EXPECT_EQ(Var("inner"), "missing");
    EXPECT_EQ(Var("outer"), "object");
}

TEST_F(ScriptCalls, Version5FunctionDefinitionsGoToTheTarget) {
    Start(5);
    ActionAssembler body;
    body.DefineFunction("inner", {}, ActionAssembler());
    ActionAssembler a;
    a.DefineFunction("outer", {}, body).Push({I(0), S("outer")}).Op("callFunction").Op("pop");
    Run(a);
    EXPECT_EQ(Var("inner"), "object");
}

TEST_F(ScriptCalls, ArgumentsParametersAndMissingOnes) {
    Start(7);
    ActionAssembler body;
    // a + b, arguments.length and the third argument, which has no parameter.
    body.Push({S("sum"), S("a")}).Op("getVariable").Push({S("b")}).Op("getVariable").Op("add").Op("setVariable");
    body.Push({S("count"), S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("setVariable");
    body.Push({S("third"), S("arguments")}).Op("getVariable").Push({I(2)}).Op("getMember").Op("setVariable");
    body.Push({S("bMissing"), S("b")}).Op("getVariable").Op("typeOf").Op("setVariable");
    ActionAssembler a;
    a.DefineFunction("f", {"a", "b"}, body);
    a.Push({I(30), I(20), I(10), I(3), S("f")}).Op("callFunction").Op("pop");
    Run(a);
    EXPECT_EQ(Var("sum"), "number:30");
    EXPECT_EQ(Var("count"), "number:3");
    EXPECT_EQ(Var("third"), "number:30");
    ActionAssembler one;
    one.Push({I(10), I(1), S("f")}).Op("callFunction").Op("pop");
    Run(one);
    EXPECT_EQ(Var("bMissing"), "string:undefined");
    EXPECT_EQ(Var("count"), "number:1");
}

TEST_F(ScriptCalls, AReusedFrameStartsEmptyAndEachFrameSeesItsOwnArguments) {
    Start(8);
    ActionAssembler a;
    // wide(20 arguments) spills past the frame's own slots and fills registers; small() then runs in a
    // reused frame and must find its registers and arguments empty.
    std::vector<FunctionParam> many;
    for (uint8_t r = 1; r <= 20; ++r) many.push_back({r, "p" + std::to_string(r)});
    a.DefineFunction2("wide", 21, 0x2A, many, ActionAssembler().Push({R(20)}).Op("return"));
    ActionAssembler small;
    small.Push({S("r1"), R(1)}).Op("typeOf").Op("setVariable").Push({S("r3"), R(3)}).Op("typeOf").Op("setVariable");
    a.DefineFunction2("small", 4, 0x2A, {}, small);
    ActionAssembler count;
    count.Push({S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("return");
    a.DefineFunction("count", {}, count);
    // outer(7) reads arguments.length around a call with two arguments.
    ActionAssembler outer;
    outer.Push({S("before"), S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("setVariable");
    outer.Push({S("inner"), I(5), I(6), I(2), S("count")}).Op("callFunction").Op("setVariable");
    outer.Push({S("after"), S("arguments")}).Op("getVariable").Push({I(0)}).Op("getMember").Op("setVariable");
    outer.Push({S("arguments")}).Op("getVariable").Op("return");
    a.DefineFunction("outer", {}, outer);
    std::vector<PushItem> twenty;
    for (int i = 20; i >= 1; --i) twenty.push_back(I(i * 10));
    twenty.push_back(I(20));
    twenty.push_back(S("wide"));
    a.Push({S("w")}).Push(twenty).Op("callFunction").Op("setVariable");
    a.Push({I(0), S("small")}).Op("callFunction").Op("pop");
    a.Push({S("saved"), I(7), I(1), S("outer")}).Op("callFunction").Op("setVariable");
    a.Push({I(0), S("small")}).Op("callFunction").Op("pop");
    Run(a);
    EXPECT_EQ(Var("w"), "number:200");
    EXPECT_EQ(Var("r1"), "string:undefined");
    EXPECT_EQ(Var("r3"), "string:undefined");
    EXPECT_EQ(Var("before"), "number:1");
    EXPECT_EQ(Var("inner"), "number:2");
    EXPECT_EQ(Var("after"), "number:7");
    // The arguments object outlives its frame with its own values.
    EXPECT_EQ(Member(ObjectVar("saved"), "0"), "number:7");
    EXPECT_EQ(Member(ObjectVar("saved"), "length"), "number:1");
    EXPECT_TRUE(Stack().empty());
}

// Frames of plain functions (registers only) use their callee's captured scope chain without counting
// it: after many calls its count is what it was before them. (A with block in the callee would leave
// entries that only the conservative stack scan may still hold, so none is used here; the call
// differential covers with blocks in plain frames.)
TEST_F(ScriptCalls, PlainCallsLeaveTheCountOfTheirScopeChainAsItWas) {
    Start(8);
    ActionAssembler plain, loop;
    plain.Push({R(1), I(1)}).Op("add").Op("return");
    loop.PushInt(0).StoreRegister(1).Op("pop").PushInt(0).StoreRegister(2).Op("pop");
    loop.Label("top").Push({R(1), I(200)}).Op("less").Op("not").If("done");
    loop.Push({R(1), I(1), S("plain")}).Op("callFunction").Push({R(2)}).Op("add").StoreRegister(2).Op("pop");
    loop.Push({R(1), I(1)}).Op("add").StoreRegister(1).Op("pop").Jump("top");
    loop.Label("done").Push({R(2)}).Op("return");
    // Defined as locals of outer, so that loop finds them in an object of its captured chain (names
    // found on a clip are never remembered, and only remembered callees take the plain way).
    ActionAssembler outer;
    outer.DefineFunction2("plain", 2, 0x2A, {{1, "x"}}, plain).DefineFunction2("loop", 3, 0x2A, {}, loop);
    outer.Push({S("plainRef"), S("plain")}).Op("getVariable").Op("setVariable");
    outer.Push({S("loopRef"), S("loop")}).Op("getVariable").Op("setVariable");
    ActionAssembler define;
    define.DefineFunction("outer", {}, outer).Push({I(0), S("outer")}).Op("callFunction").Op("pop");
    Run(define);
    ScriptObject* f = ObjectVar("plainRef");
    ASSERT_TRUE(f != nullptr && f->IsFunction());
    ScopeEntry* chain = static_cast<ScriptFunction*>(f)->capturedScope.get();
    ASSERT_NE(chain, nullptr);
    ASSERT_FALSE(chain->IsSticky());
    uint32_t before = chain->RefCount();
    ActionAssembler run;
    run.Push({S("r"), I(0), S("loopRef")}).Op("callFunction").Op("setVariable");
    Run(run);
    EXPECT_EQ(Var("r"), "number:20100");  // 1 + 2 + ... + 200
    EXPECT_EQ(chain->RefCount(), before);
    EXPECT_EQ(player.topFrame, nullptr);
}

// A plain frame holds the objects in its registers counted; when it ends it gives each count back,
// whether the function returned or fell off its end.
TEST_F(ScriptCalls, PlainFramesGiveBackTheObjectsOfTheirRegisters) {
    Start(8);
    ActionAssembler returns, fallsOff, loop;
    returns.Push({R(1)}).Op("return");
    fallsOff.Push({R(1)}).StoreRegister(2).Op("pop");
    loop.PushInt(0).StoreRegister(2).Op("pop");
    loop.Label("top").Push({R(2), I(100)}).Op("less").Op("not").If("done");
    loop.Push({R(1), I(1), S("returns")}).Op("callFunction").Op("pop");
    loop.Push({R(1), I(1), S("fallsOff")}).Op("callFunction").Op("pop");
    loop.Push({R(2), I(1)}).Op("add").StoreRegister(2).Op("pop").Jump("top");
    loop.Label("done").Push({R(2)}).Op("return");
    ActionAssembler outer;
    outer.DefineFunction2("returns", 2, 0x2A, {{1, "o"}}, returns);
    outer.DefineFunction2("fallsOff", 3, 0x2A, {{1, "o"}}, fallsOff);
    outer.DefineFunction2("loop", 3, 0x2A, {{1, "o"}}, loop);
    outer.Push({S("loopRef"), S("loop")}).Op("getVariable").Op("setVariable");
    ActionAssembler define;
    define.Push({S("held"), I(0)}).Op("makeObject").Op("setVariable");
    define.DefineFunction("outer", {}, outer).Push({I(0), S("outer")}).Op("callFunction").Op("pop");
    Run(define);
    ScriptObject* held = ObjectVar("held");
    ASSERT_NE(held, nullptr);
    ASSERT_FALSE(held->IsSticky());
    uint32_t before = held->RefCount();
    ActionAssembler run;
    run.Push({S("r"), S("held")}).Op("getVariable").Push({I(1), S("loopRef")}).Op("callFunction").Op("setVariable");
    Run(run);
    EXPECT_EQ(Var("r"), "number:100");
    EXPECT_EQ(held->RefCount(), before);
    EXPECT_EQ(player.topFrame, nullptr);
}

TEST_F(ScriptCalls, CodeChangedInPlaceBetweenRunsIsReadAgain) {
    Start(8);
    // The same bytes at the same place, run twice with a literal changed in between: the integer
    // records decoded in the first run must not be trusted in the second.
    std::vector<uint8_t> bytes = ActionAssembler().Push({S("r")}).Push({I(40), I(2)}).Op("add").Op("setVariable").Build();
    auto run = [&] {
        ASSERT_TRUE(player.MainList()->QueueActions(&player, bytes.data(), static_cast<int32_t>(bytes.size()),
                                                    reinterpret_cast<uintptr_t>(bytes.data()), &stage.level, -1,
                                                    &context));
        player.RunActions(1);
    };
    run();
    EXPECT_EQ(Var("r"), "number:42");
    bool changed = false;
    for (size_t i = 0; i + 4 < bytes.size() && !changed; ++i) {
        if (bytes[i] == 7 && bytes[i + 1] == 40 && bytes[i + 2] == 0) {
            bytes[i + 1] = 50;
            changed = true;
        }
    }
    ASSERT_TRUE(changed);
    run();
    EXPECT_EQ(Var("r"), "number:52");
}

TEST_F(ScriptCalls, ACallLeavesExactlyOneResult) {
    Start(8);
    ActionAssembler a;
    // An undefined function with three arguments: three dropped, undefined pushed.
    a.Push({I(1), I(2), I(3), I(3), S("nothing")}).Op("callFunction");
    // A function falling off its end returns undefined; one that returns gives its value.
    a.DefineFunction("f", {}, ActionAssembler()).Push({I(0), S("f")}).Op("callFunction");
    a.DefineFunction("g", {}, ActionAssembler().Push({I(5)}).Op("return")).Push({I(9), I(1), S("g")}).Op("callFunction");
    // A method call on a value with no object pops its arguments too.
    a.Push({I(1), I(2), I(2)}).Push({PushItem::Undefined(), S("m")}).Op("callMethod");
    Run(a);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"undefined", "undefined", "number:5", "undefined"}));
}

// Called from outside every run, as the player calls event handlers, a function whose body leaves values
// of its own on the operand stack gives its one result and nothing more: the caller's stack is as it was
// beneath it. A constructor's result is its new object, pushed before its body ran.
TEST_F(ScriptCalls, ACallFromOutsideEveryRunLeavesOnlyItsResult) {
    Start(8);
    ActionAssembler a;
    // Each pushes 1 and 2 and leaves them.
    auto leaving = [] { return ActionAssembler().Push({I(1), I(2)}); };
    a.DefineFunction2("returns", 2, 0x2A, {}, leaving().Push({I(5)}).Op("return"));
    a.DefineFunction2("fallsOff", 2, 0x2A, {}, leaving());
    a.DefineFunction("older", {}, leaving().Push({I(6)}).Op("return"));
    a.DefineFunction("Maker", {}, leaving().Push({S("this")}).Op("getVariable").Push({S("k"), I(7)}).Op("setMember"));
    Run(a);
    ASSERT_TRUE(Stack().empty());
    struct Case {
        const char* name;
        int construct;
        const char* result;
    } cases[] = {{"returns", 0, "number:5"}, {"fallsOff", 0, "undefined"}, {"older", 0, "number:6"}, {"Maker", 1, "object"}};
    for (bool fast : {true, false}) {
        player.scriptFastPaths = fast;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fast ? ", fast paths" : ", general way"));
            ASSERT_TRUE(player.PushValue(ScriptValue::FromInteger(3)));
            player.CallMethodAndRun(Level(), &stage.level, Name(c.name), 0, c.construct, nullptr, 0, 0);
            EXPECT_EQ(Stack(), (std::vector<std::string>{"number:3", c.result}));
            if (c.construct != 0 && Stack().size() == 2) {
                EXPECT_EQ(Member(player.ValueToObject(player.OperandStack()->Data()[1]), "k"), "number:7");
            }
            ClearStack();
        }
    }
    player.scriptFastPaths = true;
}

// Once scripts are stopped for good, a call from native code runs nothing, yet takes its arguments and
// leaves its one result, undefined, over what its caller had on the stack: whichever way it is called.
TEST_F(ScriptCalls, ACallUnderTheAbortTakesItsArgumentsAndLeavesUndefined) {
    Start(8);
    ActionAssembler a;
    ActionAssembler body;
    body.Push({S("ran"), I(1)}).Op("setVariable").Push({I(5)}).Op("return");
    a.DefineFunction2("f", 2, 0x2A, {}, body);
    Run(a);
    ScriptObject* f = ObjectVar("f");
    ASSERT_NE(f, nullptr);
    player.scriptAbort = true;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"CallMethod", [&] { player.CallMethod(Level(), &stage.level, Name("f"), 2, 0, nullptr, 0, 0); }},
        {"CallMethodByName", [&] { player.CallMethodByName(nullptr, &stage.level, "", 2, 0, f, 0, 0); }},
        {"CallMethodAndRun",
         [&] { player.CallMethodAndRun(Level(), &stage.level, Name("f"), 2, 0, nullptr, 0, 0); }},
        {"CallMethodAndRun, construct",
         [&] { player.CallMethodAndRun(nullptr, &stage.level, ScriptValue(), 2, 1, f, 0, 0); }},
        {"CallFunctionObject", [&] { player.CallFunctionObject(f, &stage.level, 2); }},
        {"FunctionCallback", [&] { FunctionCallback(&player, f, &stage.level).CallAndRun(2); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(player.PushValue(ScriptValue::FromInteger(3)));
        ASSERT_TRUE(player.PushValue(ScriptValue::FromInteger(4)));
        ASSERT_TRUE(player.PushValue(ScriptValue::FromInteger(4)));
        call();
        EXPECT_EQ(Stack(), (std::vector<std::string>{"number:3", "undefined"}));
        ClearStack();
    }
    EXPECT_EQ(Var("ran"), "missing");
    player.scriptAbort = false;
}

// A function's apply given a list longer than the operand stack holds stops the scripts while it pushes
// the list: called from native code, it still takes what it pushed and leaves one undefined result over
// what its caller had on the stack.
TEST_F(ScriptCalls, AnApplyThatFillsTheStackTakesWhatItPushedAndLeavesUndefined) {
    Start(8);
    ActionAssembler a;
    ActionAssembler body;
    body.Push({S("ran"), I(1)}).Op("setVariable").Push({I(5)}).Op("return");
    a.DefineFunction2("f", 0, 0x2A, {}, body);
    Run(a);
    ScriptObject* f = ObjectVar("f");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(player.DefineNativeFunction(f, "apply", NativeObject, 11), nullptr);
    ScriptObject* list = player.CreateScriptObject(0);
    list->SetMember(Name("length"), ScriptValue::FromInteger(CorePlayer::kMaxOperandDepth + 1), 0);
    ASSERT_TRUE(player.PushValue(ScriptValue::FromInteger(3)));
    ASSERT_TRUE(player.PushValue(ScriptValue::Pointer(list, ScriptValue::kTagObject)));
    ASSERT_TRUE(player.PushValue(ScriptValue::FromWord(ScriptValue::kNull)));
    player.CallMethod(f, &stage.level, Name("apply"), 2, 0, nullptr, 0, 0);
    EXPECT_TRUE(player.scriptAbort);
    ASSERT_EQ(player.OperandCount(), 2);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"number:3", "undefined"}));
    EXPECT_EQ(Var("ran"), "missing");
    ClearStack();
    player.scriptAbort = false;
}

TEST_F(ScriptCalls, VariablesResolveAlongTheScopeChain) {
    Start(7);
    global->SetMember(Name("g"), ScriptValue::FromInteger(1), 0);
    Level()->SetMember(Name("v"), ScriptValue::FromInteger(2), 0);
    ActionAssembler body;
    body.Push({S("local"), I(3)}).Op("defineLocal");
    // g from _global, v from the clip, local from the frame; a new name goes to the clip.
    body.Push({S("seen"), S("g")}).Op("getVariable").Push({S("v")}).Op("getVariable").Op("add");
    body.Push({S("local")}).Op("getVariable").Op("add").Op("setVariable");
    body.Push({S("local"), I(4)}).Op("setVariable");
    body.Push({S("localAfter"), S("local")}).Op("getVariable").Op("setVariable");
    ActionAssembler a;
    a.DefineFunction("f", {}, body).Push({I(0), S("f")}).Op("callFunction").Op("pop");
    Run(a);
    EXPECT_EQ(Var("seen"), "number:6");
    EXPECT_EQ(Var("localAfter"), "number:4");
    EXPECT_EQ(Var("local"), "missing") << "the store found the local first";
    EXPECT_EQ(Member(global, "seen"), "missing");
}

TEST_F(ScriptCalls, AVariableBeatsAChildClipOfTheSameName) {
    Start(7);
    ActionAssembler a;
    a.Push({S("before"), S("a")}).Op("getVariable").Op("setVariable");
    a.Push({S("a"), I(5)}).Op("setVariable");
    a.Push({S("after"), S("a")}).Op("getVariable").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("before"), "clip");
    EXPECT_EQ(Var("after"), "number:5");
}

TEST_F(ScriptCalls, WithPutsTheObjectFirstForItsBodyOnly) {
    Start(7);
    ActionAssembler body;
    body.Push({S("y"), S("x")}).Op("getVariable").Op("setVariable");
    body.Push({S("x"), I(9)}).Op("setVariable");
    ActionAssembler a;
    a.Push({S("x"), I(1)}).Op("setVariable");
    a.Push({S("o"), S("x"), I(5), I(1)}).Op("makeObject").Op("setVariable");
    a.Push({S("o")}).Op("getVariable").With(body);
    a.Push({S("z"), S("x")}).Op("getVariable").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("y"), "number:5");
    EXPECT_EQ(Member(ObjectVar("o"), "x"), "number:9") << "the store inside reached the object";
    EXPECT_EQ(Var("z"), "number:1") << "the object is gone after the body";
}

TEST_F(ScriptCalls, TheFourteenthNestedWithIsSkipped) {
    // A frame-level chain starts with locals, clip and _global: 13 withs fill it to 16.
    Start(7);
    for (int depth : {13, 14}) {
        SCOPED_TRACE(depth);
        ActionAssembler inner;
        inner.Push({S("reached"), I(depth)}).Op("setVariable");
        for (int i = 0; i < depth; ++i) {
            ActionAssembler outer;
            outer.Push({I(0)}).Op("makeObject").With(inner);
            inner = outer;
        }
        Run(inner);
        if (depth == 13) {
            EXPECT_EQ(Var("reached"), "number:13");
        } else {
            EXPECT_EQ(Var("reached"), "missing");
        }
        Level()->DeleteProperty(Name("reached"));
    }
}

TEST_F(ScriptCalls, MethodsComeFromThePrototypeChainWithThisTheReceiver) {
    Start(7);
    ActionAssembler method;
    method.Push({S("this")}).Op("getVariable").Push({S("k")}).Op("getMember").Op("return");
    ActionAssembler a;
    // function C() {}; C.prototype.get = method; o = new C(); o.k = 4; r = o.get();
    a.DefineFunction("C", {}, ActionAssembler());
    a.Push({S("C")}).Op("getVariable").Push({S("prototype")}).Op("getMember").Push({S("get")});
    a.DefineFunction("", {}, method).Op("setMember");
    a.Push({S("o"), I(0), S("C")}).Op("new").Op("setVariable");
    a.Push({S("o")}).Op("getVariable").Push({S("k"), I(4)}).Op("setMember");
    a.Push({S("r"), I(0), S("o")}).Op("getVariable").Push({S("get")}).Op("callMethod").Op("setVariable");
    a.Push({S("isC"), S("o")}).Op("getVariable").Push({S("C")}).Op("getVariable").Op("instanceOf").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("r"), "number:4");
    EXPECT_EQ(Var("isC"), "bool:true");
}

// The access-check flag each call of a native saw, in order.
std::vector<int> seenFlags;
void RecordFlag(NativeCall* call) { seenFlags.push_back(call->player->accessCheckFlag); }

TEST_F(ScriptCalls, VariableActionsMarkWhetherTheCodeMayScriptItsTarget) {
    Start(7);
    // probe is an accessor of the level and of _global whose getter and setter note the flag.
    ScriptObject* holder = player.CreateScriptObject(2);
    ScriptValue getter = ScriptValue::Pointer(player.DefineNativeFunction(holder, "get", RecordFlag, 0), ScriptValue::kTagObject);
    ScriptValue setter = ScriptValue::Pointer(player.DefineNativeFunction(holder, "set", RecordFlag, 1), ScriptValue::kTagObject);
    ASSERT_TRUE(Level()->AddProperty(Name("probe"), getter, setter, 0));
    ASSERT_TRUE(global->AddProperty(Name("probe"), getter, setter, 0));
    ActionAssembler a;
    a.Push({S("probe")}).Op("getVariable").Op("pop").Push({S("probe"), I(1)}).Op("setVariable");
    struct Case {
        bool mayScriptTheLevel;
        std::vector<int> flags;
    };
    for (const Case& c : {Case{true, {1, 1}}, Case{false, {0}}}) {
        SCOPED_TRACE(c.mayScriptTheLevel);
        seenFlags.clear();
        player.canAccessHook = c.mayScriptTheLevel ? [](const ScriptObject*, int) { return true; }
                                                   : [](const ScriptObject* o, int) { return o->GetTimeline() == nullptr; };
        Run(a);
        // Code that may not script its clip reads _global's probe with the flag 0 and writes nothing.
        EXPECT_EQ(seenFlags, c.flags);
        EXPECT_EQ(player.accessCheckFlag, 1) << "the flag is restored after each action";
    }
    player.canAccessHook = nullptr;
}

// Collects with a weak reference on each argument, then records how many of them died.
int deadArguments = -1;
void CollectOverArguments(NativeCall* call) {
    GarbageCollector* collector = call->player->GetCollector();
    std::vector<std::unique_ptr<CollectorWeakRef>> refs;
    for (int i = 0; i < call->argc; ++i)
        refs.push_back(std::make_unique<CollectorWeakRef>(collector, call->args[i].GetStringPointer()));
    collector->Collect();
    deadArguments = 0;
    for (const auto& r : refs) deadArguments += r->Target() == nullptr;
}

TEST_F(ScriptCalls, ANativeCalledWithManyArgumentsKeepsThemThroughACollection) {
    Start(8);
    ScriptObject* o = player.CreateScriptObject(2);
    player.DefineNativeFunction(o, "probe", CollectOverArguments, 0);
    Level()->SetMember(Name("o"), ScriptValue::Pointer(o, ScriptValue::kTagObject), 0);
    // Twelve strings made while the code runs, held by nothing but the operand stack.
    ActionAssembler a;
    for (int i = 0; i < 12; ++i) a.Push({S("arg"), I(i)}).Op("add");
    a.Push({I(12), S("o")}).Op("getVariable").Push({S("probe")}).Op("callMethod").Op("pop");
    Run(a);
    EXPECT_EQ(deadArguments, 0);
}

// keep(o) puts a weak reference on o; collect() runs a full collection that sees only the player's
// roots (not this thread's stack) and records whether o came through it.
std::unique_ptr<CollectorWeakRef> keptObject;
int keptObjectAlive = -1;
void KeepWeakly(NativeCall* call) {
    keptObject = std::make_unique<CollectorWeakRef>(call->player->GetCollector(),
                                                    call->argc > 0 ? call->args[0].GetObjectPointer() : nullptr);
}
void CollectOnRootsOnly(NativeCall* call) {
    GarbageCollector* gc = call->player->GetCollector();
    gc->SetScanStack(false);
    gc->Collect();
    gc->SetScanStack(true);
    keptObjectAlive = keptObject != nullptr && keptObject->Target() != nullptr;
}

// An object that only a running call's frame holds (a register, an argument) is alive after a
// collection made inside the call: the frames are scanned wherever they are kept.
TEST_F(ScriptCalls, AValueOnlyAFrameHoldsSurvivesACollectionInsideTheCall) {
    Start(8);
    player.DefineNativeFunction(global, "keep", KeepWeakly, 0);
    player.DefineNativeFunction(global, "collect", CollectOnRootsOnly, 0);
    auto keepAndCollect = [](ActionAssembler& body, PushItem held) {
        body.Push({held, I(1), S("keep")}).Op("callFunction").Op("pop");
        body.Push({I(0), S("collect")}).Op("callFunction").Op("pop");
        body.Push({held, S("x")}).Op("getMember").Op("return");
    };
    // In a register: made inside the call.
    ActionAssembler inRegister;
    inRegister.Push({S("x"), I(7), I(1)}).Op("makeObject").StoreRegister(1).Op("pop");
    keepAndCollect(inRegister, R(1));
    // In the arguments: made by the caller, which keeps no reference of its own.
    ActionAssembler inArgument;
    keepAndCollect(inArgument, R(1));
    ActionAssembler a;
    a.DefineFunction2("inRegister", 2, 0, {}, inRegister);
    a.DefineFunction2("inArgument", 2, 0, {{1, "p"}}, inArgument);
    ActionAssembler byName;
    byName.Push({S("p")}).Op("getVariable").Push({I(1), S("keep")}).Op("callFunction").Op("pop");
    byName.Push({I(0), S("collect")}).Op("callFunction").Op("pop");
    byName.Push({S("p")}).Op("getVariable").Push({S("x")}).Op("getMember").Op("return");
    a.DefineFunction("byName", {"p"}, byName);
    for (const char* f : {"inRegister", "inArgument", "byName"}) {
        SCOPED_TRACE(f);
        keptObject.reset();
        keptObjectAlive = -1;
        ActionAssembler call = a;
        call.Push({S("r"), S("x"), I(7), I(1)}).Op("makeObject");
        call.Push({I(1), S(f)}).Op("callFunction").Op("setVariable");
        Run(call);
        EXPECT_EQ(keptObjectAlive, 1);
        EXPECT_EQ(Var("r"), "number:7");
        EXPECT_EQ(player.topFrame, nullptr);
        EXPECT_EQ(player.frameStack->InUse(), 0u) << "every record taken is given back";
    }
    keptObject.reset();
}

// Records leave in call order and may come back in any: one given back under a record in use stays
// reserved, and is handed out again only once the records above it are back.
TEST_F(ScriptCalls, FrameRecordsComeBackInAnyOrder) {
    Start(8);
    FrameStack* stack = player.frameStack;
    ASSERT_EQ(stack->InUse(), 0u);
    ScriptFrame* a = stack->Take();
    ScriptFrame* b = stack->Take();
    ScriptFrame* c = stack->Take();
    ASSERT_TRUE(a != nullptr && b == a + 1 && c == b + 1);
    stack->Give(b);
    EXPECT_EQ(stack->InUse(), 3u);
    ScriptFrame* d = stack->Take();
    EXPECT_EQ(d, c + 1);
    stack->Give(d);
    EXPECT_EQ(stack->InUse(), 3u);
    stack->Give(c);
    EXPECT_EQ(stack->InUse(), 1u);
    EXPECT_EQ(stack->Take(), b);
    stack->Give(a);
    stack->Give(b);
    EXPECT_EQ(stack->InUse(), 0u);
    // A full stack hands out nothing more (the caller makes a collected frame) and empties again.
    std::vector<ScriptFrame*> taken;
    while (ScriptFrame* f = stack->Take()) taken.push_back(f);
    EXPECT_EQ(taken.size(), FrameStack::kRecords);
    for (size_t i = taken.size(); i-- > 0;) stack->Give(taken[i]);
    EXPECT_EQ(stack->InUse(), 0u);
    EXPECT_EQ(stack->Take(), a);
    stack->Give(a);
}

// A light record's window of the register stack goes back with the record: at once on top, and with
// the records above it when it came back under one still in use. Nothing is left reserved once every
// record is back, even when every record held the largest window.
TEST_F(ScriptCalls, RegisterWindowsComeBackWithTheirRecords) {
    Start(8);
    FrameStack* stack = player.frameStack;
    ASSERT_EQ(stack->WindowValuesInUse(), 0u);
    ScriptFrame* a = stack->TakeLight();
    ScriptValue* wa = stack->TakeWindow(a, 2);
    ScriptFrame* b = stack->TakeLight();
    ScriptValue* wb = stack->TakeWindow(b, 3);
    ScriptFrame* c = stack->TakeLight();
    ScriptValue* wc = stack->TakeWindow(c, 4);
    EXPECT_EQ(wb, wa + 2);
    EXPECT_EQ(wc, wb + 3);
    EXPECT_EQ(stack->WindowValuesInUse(), 9u);
    stack->GiveLight(b);
    EXPECT_EQ(stack->WindowValuesInUse(), 9u) << "a window under one in use stays reserved";
    stack->GiveLight(c);
    EXPECT_EQ(stack->WindowValuesInUse(), 2u) << "the top's window and the one given back under it";
    ScriptFrame* d = stack->TakeLight();
    EXPECT_EQ(d, b);
    EXPECT_EQ(stack->TakeWindow(d, 1), wa + 2);
    stack->GiveLight(d);
    stack->Give(a);
    EXPECT_EQ(stack->WindowValuesInUse(), 0u);
    std::vector<ScriptFrame*> taken;
    while (ScriptFrame* f = stack->TakeLight()) {
        stack->TakeWindow(f, ScriptFrame::kInlineSlots);
        taken.push_back(f);
    }
    ASSERT_EQ(taken.size(), FrameStack::kRecords);
    EXPECT_EQ(stack->WindowValuesInUse(), FrameStack::kRecords * ScriptFrame::kInlineSlots);
    // Every other one first, then the rest from the top.
    for (size_t i = 0; i + 1 < taken.size(); i += 2) stack->GiveLight(taken[i]);
    for (size_t i = taken.size(); i-- > 0;) {
        if (i % 2 == 1) stack->Give(taken[i]);
    }
    EXPECT_EQ(stack->InUse(), 0u);
    EXPECT_EQ(stack->WindowValuesInUse(), 0u);
}

TEST_F(ScriptCalls, AMethodIsLookedUpWithTheAccessCheckFlagCleared) {
    Start(7);
    // o.m is an accessor whose getter notes the flag (and gives undefined: the call finds nothing).
    ScriptObject* holder = player.CreateScriptObject(2);
    ScriptValue getter = ScriptValue::Pointer(player.DefineNativeFunction(holder, "get", RecordFlag, 0), ScriptValue::kTagObject);
    ScriptValue setter = ScriptValue::Pointer(player.DefineNativeFunction(holder, "set", RecordFlag, 1), ScriptValue::kTagObject);
    ScriptObject* o = player.CreateScriptObject(2);
    ASSERT_TRUE(o->AddProperty(Name("m"), getter, setter, 0));
    Level()->SetMember(Name("o"), ScriptValue::Pointer(o, ScriptValue::kTagObject), 0);
    ActionAssembler a;
    a.Push({I(0), S("o")}).Op("getVariable").Push({S("m")}).Op("callMethod").Op("pop");  // a call
    a.Push({S("o")}).Op("getVariable").Push({S("m")}).Op("getMember").Op("pop");         // a plain read
    seenFlags.clear();
    Run(a);
    EXPECT_EQ(seenFlags, (std::vector<int>{0, 1}));
    EXPECT_EQ(player.accessCheckFlag, 1) << "restored after the lookup";
}

TEST_F(ScriptCalls, FunctionsDefinedWhileAMoviesFirstFrameRunsAtOnceGoToTheTarget) {
    Start(6);
    for (int immediate : {1, 0}) {
        SCOPED_TRACE(immediate);
        Level()->DeleteProperty(Name("inner"));
        ActionAssembler body;
        body.DefineFunction("inner", {}, ActionAssembler());
        ActionAssembler a;
        a.DefineFunction("outer", {}, body).Push({I(0), S("outer")}).Op("callFunction").Op("pop");
        player.immediateRuns = immediate;
        Run(a);
        player.immediateRuns = 0;
        EXPECT_EQ(Var("inner"), immediate ? "object" : "missing");
    }
}

TEST_F(ScriptCalls, ObjectsOfTheSettingsSandboxLendOnlyTheirBuiltInMethods) {
    Start(8);
    SecurityContext* settings = player.securityManager.PrivilegedContext();
    ASSERT_NE(settings, nullptr);
    SecurityContext* builtIn = player.securityManager.MakeContext(settings);
    ASSERT_NE(builtIn, nullptr);
    ScriptObject* o = player.CreateScriptObject(4);
    o->SetSecurityContext(settings);
    player.DefineNativeFunction(o, "builtIn", RecordFlag, 0)->SetSecurityContext(builtIn);
    player.DefineNativeFunction(o, "own", RecordFlag, 0)->SetSecurityContext(settings);
    // Code of another sandbox, which may not read the settings object's members.
    SecurityContext remote{SecurityContext::kRemote};
    SecurityScope scope;
    scope.Enter(&player, &remote);
    ASSERT_FALSE(player.MayAccessObject(o, 1));
    seenFlags.clear();
    EXPECT_EQ(player.CallMethod(o, nullptr, Name("builtIn"), 0, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(seenFlags.size(), 1u) << "the built-in method was found and called";
    EXPECT_EQ(player.CallMethod(o, nullptr, Name("own"), 0, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(player.CallMethod(o, nullptr, Name("missing"), 0, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(seenFlags.size(), 1u) << "a method of the settings sandbox's own code is not lent";
    EXPECT_EQ(player.currentContext, &remote) << "the lookup left the caller's sandbox in place";
    EXPECT_EQ(Stack().size(), 3u) << "each call left one result";
    ClearStack();
    // An object of an ordinary sandbox lends nothing.
    SecurityContext ordinary{SecurityContext::kRemote};
    o->SetSecurityContext(&ordinary);
    ASSERT_FALSE(player.MayAccessObject(o, 1));
    EXPECT_EQ(player.CallMethod(o, nullptr, Name("builtIn"), 0, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(seenFlags.size(), 1u);
    ClearStack();
}

}  // namespace
}  // namespace tvx
