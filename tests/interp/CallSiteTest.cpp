// A call record remembers the function it called the last time. Every change that makes the lookup
// find another function (or none) must make the record look again: a redefinition, a deleted or
// shadowed name, a replaced prototype, a watch, a getter, another sandbox, another version. Each
// program runs with the fast paths on and off; both must give the values worked out by hand, with
// equal action counts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ScriptFixture.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/ActionList.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

PushItem I(int32_t n) { return PushItem::Int(n); }
PushItem R(uint8_t r) { return PushItem::Register(r); }
PushItem S(const char* s) { return PushItem::String(s); }

// Names from a pool make the push and the call one fused step; as texts they run as two records.
const std::vector<std::string> kPool = {"f", "m", "run", "P", "Q", "o"};

PushItem Name(const char* text, bool pooled) {
    for (size_t i = 0; pooled && i < kPool.size(); ++i) {
        if (kPool[i] == text) return PushItem::Constant(static_cast<uint16_t>(i));
    }
    return S(text);
}

// function () { return value } with registers, as a compiler writes a small method.
ActionAssembler& Returning(ActionAssembler& a, int32_t value) {
    return a.DefineFunction2("", 1, 0x2A, {}, ActionAssembler().Push({I(value)}).Op("return"));
}

// Arguments are pushed last first: the first is on top when the call runs.
// watchM(object, callback): a watch on the object's "m"; addGetter(object, getter): "m" becomes
// a property read through the getter. Natives, so that no class library is needed.
void WatchNative(NativeCall* call) {
    ScriptObject* o = call->argc > 1 ? call->args[0].GetObjectPointer() : nullptr;
    if (o == nullptr) return;
    ScriptValue name;
    call->player->InternCString(&name, "m", 8);
    o->Watch(name, call->args[1], ScriptValue(), false);
}

void GetterNative(NativeCall* call) {
    ScriptObject* o = call->argc > 1 ? call->args[0].GetObjectPointer() : nullptr;
    if (o == nullptr) return;
    ScriptValue name;
    call->player->InternCString(&name, "m", 8);
    ScriptValue none;
    none.SetNull();
    o->AddProperty(name, call->args[1], none, 0);
}

// setGlobal(name, value): _global's member, or its prototype for "__proto__".
void SetGlobalNative(NativeCall* call) {
    ScriptObject* global = call->player->GetGlobalObject();
    if (global == nullptr || call->argc < 2) return;
    ScriptValue name;
    call->player->ValueToName(&name, call->args[0]);
    const char* text = call->player->NameText(name);
    if (text != nullptr && std::string(text) == "__proto__") {
        global->SetProto(call->args[1], 0);
    } else {
        global->SetMember(name, call->args[1], 0);
    }
}

// A player with a bare _global (holding the two natives) that runs blocks without a clip, each
// under the version and sandbox it is given; a block's bytes stay where they are, so that running
// the same bytes again meets the same call records.
class Runner {
public:
    explicit Runner(bool fast) {
        player.movieStarted = true;
        player.rootLevel = nullptr;
        player.lookupMovie = nullptr;
        player.scriptFastPaths = fast;
        ScriptObject* global = player.CreateScriptObject(4);
        player.SetGlobalObject(global);
        const std::pair<const char*, NativeDispatcher> natives[] = {
            {"watchM", WatchNative}, {"addGetter", GetterNative}, {"setGlobal", SetGlobalNative}};
        for (const auto& [text, dispatcher] : natives) {
            ScriptObject* f = player.CreateScriptObject(0);
            f->SetNativeHandler(dispatcher);
            ScriptValue name;
            player.InternCString(&name, text, 8);
            global->SetMember(name, ScriptValue::Pointer(f, ScriptValue::kTagObject), 0);
        }
    }
    ~Runner() {
        ClearStack();
        player.SetGlobalObject(nullptr);
    }
    // Runs the bytes as a frame-level block; what the run leaves on the stack, described.
    std::vector<std::string> Run(const std::vector<uint8_t>& bytes, int version, SecurityContext* context) {
        player.SetCurrentVersion(static_cast<uint8_t>(version));
        EXPECT_TRUE(player.MainList()->QueueActions(&player, bytes.data(), static_cast<int32_t>(bytes.size()),
                                                    reinterpret_cast<uintptr_t>(bytes.data()), nullptr, -1, context));
        player.RunActions(1);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < player.OperandStack()->Count(); ++i)
            out.push_back(DescribeValue(player.OperandStack()->Data()[i]));
        ClearStack();
        return out;
    }
    void ClearStack() {
        while (player.OperandStack()->Count() > 0) player.DropValue();
    }

    CorePlayer player;
};

// function run(o) calls the same call record four times, o in register 2, and gives the results
// joined by commas; the change runs before the third call, once the record has remembered its
// callee. The record is `call` (it leaves the callee's result).
ActionAssembler LoopProgram(const ActionAssembler& setup, const ActionAssembler& change, const ActionAssembler& call,
                            bool pooled) {
    ActionAssembler body;
    body.Push({S("")}).StoreRegister(3).Op("pop").PushInt(0).StoreRegister(1).Op("pop");
    body.Label("top").Push({R(1), I(4)}).Op("less").Op("not").If("end");
    body.Push({R(1), I(2)}).Op("equals").Op("not").If("call");
    body.Raw(change.Build(false));
    body.Label("call").Push({R(3), S(",")}).Op("add").Raw(call.Build(false)).Op("add").StoreRegister(3).Op("pop");
    body.Push({R(1), I(1)}).Op("add").StoreRegister(1).Op("pop").Jump("top");
    body.Label("end").Push({R(3)}).Op("return");
    ActionAssembler a;
    if (pooled) a.ConstantPool(kPool);
    a.Raw(setup.Build(false));
    a.DefineFunction2("run", 4, 0x2A, {{2, "o"}}, body);
    a.Push({Name("o", pooled)}).Op("getVariable").Push({I(1), Name("run", pooled)}).Op("callFunction");
    return a;
}

struct Change {
    const char* what;
    std::function<void(ActionAssembler& setup, ActionAssembler& change, bool pooled)> build;
    bool method;  // o.m() (else f())
    const char* expected;
};

// Setups: f returns 1; o's prototype P has m returning 1; Q has m returning 4; n counts getter calls.
void BaseSetup(ActionAssembler& a, bool pooled) {
    Returning(a.Push({Name("f", pooled)}), 1).Op("setVariable");
    a.Push({Name("P", pooled), I(0)}).Op("makeObject").Op("setVariable");
    Returning(a.Push({Name("P", pooled)}).Op("getVariable").Push({Name("m", pooled)}), 1).Op("setMember");
    a.Push({Name("Q", pooled), I(0)}).Op("makeObject").Op("setVariable");
    Returning(a.Push({Name("Q", pooled)}).Op("getVariable").Push({Name("m", pooled)}), 4).Op("setMember");
    a.Push({Name("o", pooled), S("__proto__"), Name("P", pooled)}).Op("getVariable").Push({I(1)}).Op("makeObject");
    a.Op("setVariable");
    a.Push({S("n"), I(0)}).Op("setVariable");
}

const std::vector<Change>& Changes() {
    static const std::vector<Change> changes = {
        {"nothing", [](ActionAssembler&, ActionAssembler&, bool) {}, false, ",1,1,1,1"},
        {"a function redefined", [](ActionAssembler&, ActionAssembler& c, bool p) {
             Returning(c.Push({Name("f", p)}), 2).Op("setVariable");
         }, false, ",1,1,2,2"},
        {"a function deleted", [](ActionAssembler&, ActionAssembler& c, bool p) {
             c.Push({Name("f", p)}).Op("deleteVariable").Op("pop");
         }, false, ",1,1,undefined,undefined"},
        {"a function shadowed by a prototype of its holder's scope", [](ActionAssembler& s, ActionAssembler& c, bool p) {
             // f lives on _global's prototype G; then _global gets an f of its own.
             s.Push({S("G"), I(0)}).Op("makeObject").Op("setVariable");
             Returning(s.Push({S("G")}).Op("getVariable").Push({Name("f", p)}), 1).Op("setMember");
             s.Push({Name("f", p)}).Op("deleteVariable").Op("pop");
             s.Push({S("G")}).Op("getVariable").Push({S("__proto__"), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
             Returning(c, 7).Push({Name("f", p), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
         }, false, ",1,1,7,7"},
        {"nothing, on a method", [](ActionAssembler&, ActionAssembler&, bool) {}, true, ",1,1,1,1"},
        {"a method redefined on its holder", [](ActionAssembler&, ActionAssembler& c, bool p) {
             Returning(c.Push({Name("P", p)}).Op("getVariable").Push({Name("m", p)}), 2).Op("setMember");
         }, true, ",1,1,2,2"},
        {"a method shadowed by the receiver", [](ActionAssembler&, ActionAssembler& c, bool p) {
             Returning(c.Push({R(2), Name("m", p)}), 3).Op("setMember");
         }, true, ",1,1,3,3"},
        {"a method deleted", [](ActionAssembler&, ActionAssembler& c, bool p) {
             c.Push({Name("P", p)}).Op("getVariable").Push({Name("m", p)}).Op("deleteMember").Op("pop");
         }, true, ",1,1,undefined,undefined"},
        {"a prototype replaced", [](ActionAssembler&, ActionAssembler& c, bool p) {
             c.Push({R(2), S("__proto__"), Name("Q", p)}).Op("getVariable").Op("setMember");
         }, true, ",1,1,4,4"},
        {"a watch that answers another function", [](ActionAssembler&, ActionAssembler& c, bool p) {
             // The watch's callback gives what is stored: a function returning 5 for any new value.
             ActionAssembler callback;
             Returning(callback, 5).Op("return");
             c.DefineFunction2("", 1, 0x2A, {}, callback).Push({Name("P", p)}).Op("getVariable");
             c.Push({I(2), S("watchM")}).Op("callFunction").Op("pop");
             Returning(c.Push({Name("P", p)}).Op("getVariable").Push({Name("m", p)}), 2).Op("setMember");
         }, true, ",1,1,5,5"},
        {"a getter in place of the method", [](ActionAssembler&, ActionAssembler& c, bool p) {
             // The getter counts its calls in n and gives a function returning 6.
             ActionAssembler getter;
             getter.Push({S("n"), S("n")}).Op("getVariable").Op("increment").Op("setVariable");
             Returning(getter, 6).Op("return");
             c.DefineFunction2("", 1, 0x2A, {}, getter).Push({Name("P", p)}).Op("getVariable");
             c.Push({I(2), S("addGetter")}).Op("callFunction").Op("pop");
         }, true, ",1,1,6,6"},
    };
    return changes;
}

TEST(CallSiteTest, EveryChangeOfTheCalleeIsSeenByTheCallRecord) {
    for (const Change& change : Changes()) {
        for (bool pooled : {false, true}) {
            ActionAssembler setup, c;
            BaseSetup(setup, pooled);
            change.build(setup, c, pooled);
            ActionAssembler call;
            if (change.method) {
                call.Push({I(0), R(2), Name("m", pooled)}).Op("callMethod");
            } else {
                call.Push({I(0), Name("f", pooled)}).Op("callFunction");
            }
            std::vector<uint8_t> bytes = LoopProgram(setup, c, call, pooled).Build();
            for (int version : {6, 7, 8}) {
                std::vector<std::string> results[2];
                uint16_t counters[2];
                for (bool fast : {true, false}) {
                    Runner runner(fast);
                    SecurityContext context{0};
                    results[fast] = runner.Run(bytes, version, &context);
                    counters[fast] = runner.player.actionCounter;
                }
                std::string where = std::string(change.what) + (pooled ? ", pooled names" : "") + ", version " +
                                    std::to_string(version);
                // Before version 7 undefined joins a text as nothing.
                std::string expected = change.expected;
                for (size_t at; version < 7 && (at = expected.find("undefined")) != std::string::npos;)
                    expected.erase(at, 9);
                EXPECT_EQ(results[1], std::vector<std::string>{"string:" + expected}) << where;
                EXPECT_EQ(results[1], results[0]) << where;
                EXPECT_EQ(counters[1], counters[0]) << where;
            }
        }
    }
}

// The same bytes run again under another version or sandbox: the record that remembered its callee
// under the first must look again. "F" finds f where names are compared without case (before
// version 7) and nothing from version 7 on; a function of another sandbox is called the general way.
TEST(CallSiteTest, AnotherVersionOrSandboxLooksAgain) {
    for (bool pooled : {false, true}) {
        ActionAssembler define;
        if (pooled) define.ConstantPool(kPool);
        Returning(define, 1).Push({Name("f", pooled), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
        std::vector<uint8_t> definition = define.Build();
        ActionAssembler loop;
        if (pooled) loop.ConstantPool(kPool);
        // One call record, run three times: the run's registers hold the count and the results.
        loop.Push({S("")}).StoreRegister(3).Op("pop").PushInt(0).StoreRegister(1).Op("pop");
        loop.Label("top").Push({R(1), I(3)}).Op("less").Op("not").If("end");
        loop.Push({R(3), S(",")}).Op("add").Push({I(0), S("F")}).Op("callFunction").Op("add").StoreRegister(3).Op("pop");
        loop.Push({R(1), I(1)}).Op("add").StoreRegister(1).Op("pop").Jump("top");
        loop.Label("end").Push({R(3)});
        std::vector<uint8_t> calls = loop.Build();
        std::vector<std::string> results[2];
        uint16_t counters[2];
        for (bool fast : {true, false}) {
            Runner runner(fast);
            SecurityContext local{0};
            SecurityContext remote{SecurityContext::kRemote};
            runner.Run(definition, 6, &local);
            for (auto [version, context] : {std::pair{6, &local}, std::pair{7, &local}, std::pair{6, &local},
                                            std::pair{6, &remote}, std::pair{6, &local}}) {
                std::vector<std::string> out = runner.Run(calls, version, context);
                results[fast].push_back(out.empty() ? "nothing" : out.back());
            }
            counters[fast] = runner.player.actionCounter;
        }
        EXPECT_EQ(results[1][0], "string:,1,1,1");
        EXPECT_EQ(results[1][1], "string:,undefined,undefined,undefined");  // version 7 writes undefined out
        EXPECT_EQ(results[1][2], "string:,1,1,1");
        EXPECT_EQ(results[1], results[0]) << (pooled ? "pooled" : "texts");
        EXPECT_EQ(counters[1], counters[0]);
    }
}

// whoRuns(): 1 under the sandbox runningSandbox names, else 0. setM(o, f): o.m = f, stored by native
// code whatever sandbox runs.
SecurityContext* runningSandbox = nullptr;

void WhoRunsNative(NativeCall* call) {
    call->result.word = call->player->currentContext == runningSandbox ? ScriptValue(1 << 3).word : 0;
}

void SetMNative(NativeCall* call) {
    ScriptObject* o = call->argc > 1 ? call->args[0].GetObjectPointer() : nullptr;
    if (o == nullptr) return;
    ScriptValue name;
    call->player->InternCString(&name, "m", 8);
    o->SetMember(name, call->args[1], 0);
}

// o is made under one sandbox and o.m defined under another; the first calls o.m() three times from
// one record. The path to m goes through o only, an object of the caller's own, so the record may
// remember it: the function must still run under its own sandbox every time, as the general call
// runs it.
TEST(CallSiteTest, AFunctionOfAnotherSandboxRunsUnderItsOwnFromARememberedRecord) {
    for (bool pooled : {false, true}) {
        ActionAssembler make;
        if (pooled) make.ConstantPool(kPool);
        make.Push({I(0)}).Op("makeObject").Push({Name("o", pooled), I(2), S("setGlobal")}).Op("callFunction").Op("pop");
        ActionAssembler define;
        if (pooled) define.ConstantPool(kPool);
        define.DefineFunction2("", 1, 0x2A, {}, ActionAssembler().Push({I(0), S("whoRuns")}).Op("callFunction").Op("return"));
        define.Push({Name("o", pooled)}).Op("getVariable").Push({I(2), S("setM")}).Op("callFunction").Op("pop");
        ActionAssembler loop;
        if (pooled) loop.ConstantPool(kPool);
        loop.Push({S("")}).StoreRegister(3).Op("pop").PushInt(0).StoreRegister(1).Op("pop");
        loop.Label("top").Push({R(1), I(3)}).Op("less").Op("not").If("end");
        loop.Push({R(3), S(",")}).Op("add").Push({I(0), Name("o", pooled)}).Op("getVariable");
        loop.Push({Name("m", pooled)}).Op("callMethod").Op("add").StoreRegister(3).Op("pop");
        loop.Push({R(1), I(1)}).Op("add").StoreRegister(1).Op("pop").Jump("top");
        loop.Label("end").Push({R(3)});
        std::vector<uint8_t> bytes[3] = {make.Build(), define.Build(), loop.Build()};
        std::vector<std::string> results[2];
        for (bool fast : {true, false}) {
            Runner runner(fast);
            for (const auto& [text, dispatcher] : {std::pair<const char*, NativeDispatcher>{"whoRuns", WhoRunsNative},
                                                   {"setM", SetMNative}}) {
                ScriptObject* f = runner.player.CreateScriptObject(0);
                f->SetNativeHandler(dispatcher);
                ScriptValue name;
                runner.player.InternCString(&name, text, 8);
                runner.player.GetGlobalObject()->SetMember(name, ScriptValue::Pointer(f, ScriptValue::kTagObject), 0);
            }
            // Two movies of one domain: each may reach the other's objects.
            auto sandbox = [&](const char* text) {
                ParsedUrl url;
                url.SetText(text);
                return runner.player.securityManager.ContextForUrlAndType(url, 8, SecurityContext::kLocalWithFile);
            };
            SecurityContext* caller = sandbox("http://example.com/a.tvx");
            SecurityContext* owner = sandbox("http://example.com/b.tvx");
            ASSERT_NE(caller, nullptr);
            ASSERT_NE(owner, nullptr);
            ASSERT_NE(caller, owner);
            runningSandbox = owner;
            runner.Run(bytes[0], 6, caller);
            runner.Run(bytes[1], 6, owner);
            results[fast] = runner.Run(bytes[2], 6, caller);
            runningSandbox = nullptr;
        }
        EXPECT_EQ(results[0], std::vector<std::string>{"string:,1,1,1"}) << (pooled ? "pooled" : "texts");
        EXPECT_EQ(results[1], results[0]) << (pooled ? "pooled" : "texts");
    }
}

// Arguments go from the caller's stack straight into their parameters' registers. Two parameters
// naming one register leave it what the later says (undefined when no argument fills it), and an
// object stored there first is let go: its count is back where it was once the call is over.
TEST(CallSiteTest, ARegisterTwoParametersNameHoldsTheLaterAndLetsTheEarlierGo) {
    struct Case {
        std::vector<PushItem> arguments;  // in order; "X" names the object
        const char* result;
    };
    const Case cases[] = {
        {{S("X")}, "undefined"},
        {{S("X"), I(5)}, "number:5"},
        {{I(5), S("X")}, "object"},
        {{S("X"), S("X")}, "object"},
    };
    for (const Case& c : cases) {
        for (bool fast : {true, false}) {
            Runner runner(fast);
            SecurityContext context{0};
            ScriptObject* x = runner.player.CreateScriptObject(0);
            ScriptValue name;
            runner.player.InternCString(&name, "X", 8);
            runner.player.GetGlobalObject()->SetMember(name, ScriptValue::Pointer(x, ScriptValue::kTagObject), 0);
            uint32_t before = x->RefCount();
            ActionAssembler a;
            a.DefineFunction2("f", 2, 0x2A, {{1, "a"}, {1, "b"}}, ActionAssembler().Push({R(1)}).Op("return"));
            for (size_t i = c.arguments.size(); i-- > 0;) {
                a.Push({c.arguments[i]});
                if (c.arguments[i].type == 0) a.Op("getVariable");  // the object by its name
            }
            a.Push({I(static_cast<int32_t>(c.arguments.size())), S("f")}).Op("callFunction");
            std::vector<uint8_t> bytes = a.Build();
            // Twice: the second call is the one the fast way takes.
            runner.Run(bytes, 8, &context);
            std::vector<std::string> out = runner.Run(bytes, 8, &context);
            EXPECT_EQ(out, std::vector<std::string>{c.result}) << (fast ? "fast" : "plain");
            EXPECT_EQ(x->RefCount(), before) << c.result << (fast ? " fast" : " plain");
        }
    }
}

}  // namespace
}  // namespace tvx
