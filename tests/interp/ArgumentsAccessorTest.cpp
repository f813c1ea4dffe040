// The "arguments" accessor of a call's locals is defined when something first finds it. Every way a
// script or native code can observe it must see what it sees when the accessor is defined with the
// locals (fast paths off): each case runs both ways and must also give the values worked out by hand.
#include <gtest/gtest.h>

#include <functional>

#include "ScriptFixture.h"
#include "script/NativeBinding.h"
#include "script/WatchRecord.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

PushItem S(const char* s) { return PushItem::String(s); }
PushItem I(int32_t n) { return PushItem::Int(n); }

struct Fixture : ScriptFixture {
    void TestBody() override {}
};

using Code = std::function<void(ActionAssembler&)>;

struct ObserverCase {
    const char* name;
    int version;
    std::vector<std::string> params;  // outer's parameters; outer is called as outer(1, 2)
    Code inCall;                      // the end of outer's body
    Code afterCall;                   // a later block, with outer's locals in the variable L
    std::vector<std::string> expected;  // r1, r2, r3, then the operand stack
    bool pendingAfterCall;  // whether the locals still wait for their accessor after the call
    // Version 5 puts g on the clip, so that L is the clip's object, not outer's locals.
    bool keepsLocals = true;
};

struct Observation {
    std::vector<std::string> values;
    bool pendingAfterCall = false;
    bool hadWatchTable = false;
    bool operator==(const Observation& o) const { return values == o.values; }
};

// r = <name>.<member>, and r = typeof <name>.<member>.
void ReadMember(ActionAssembler& a, const char* r, const char* object, PushItem member) {
    a.Push({S(r), S(object)}).Op("getVariable").Push({member}).Op("getMember").Op("setVariable");
}

// outer(a, b) { function g() { return this } L = g(); <inCall> }: g is found in outer's locals, so
// its "this" is that locals object, kept in L for the block after the call.
Observation Observe(const ObserverCase& c, bool lazy, bool collect) {
    Fixture f;
    f.Start(c.version);
    f.player.scriptFastPaths = lazy;
    ActionAssembler g;
    g.Push({S("this")}).Op("getVariable").Op("return");
    ActionAssembler outer;
    outer.DefineFunction("g", {}, g);
    outer.Push({S("L"), I(0), S("g")}).Op("callFunction").Op("setVariable");
    if (c.inCall) c.inCall(outer);
    ActionAssembler call;
    call.DefineFunction("outer", c.params, outer);
    call.Push({I(2), I(1), I(2), S("outer")}).Op("callFunction").Op("pop");
    f.Run(call);
    Observation o;
    ScriptObject* locals = f.ObjectVar("L");
    EXPECT_NE(locals, nullptr) << c.name;
    if (locals == nullptr) return o;
    o.pendingAfterCall = (locals->flags & kObjectArgumentsPending) != 0;
    o.hadWatchTable = locals->Extension()->watchTable.get() != nullptr;
    // Nothing holds the locals but L: the collector must keep them and their pending entry whole.
    if (collect) f.player.GetCollector()->Collect();
    if (c.afterCall) {
        ActionAssembler after;
        c.afterCall(after);
        f.Run(after);
    }
    for (const char* r : {"r1", "r2", "r3"}) o.values.push_back(f.Var(r));
    for (const std::string& s : f.Stack()) o.values.push_back(s);
    f.ClearStack();
    f.TearDown();
    return o;
}

std::vector<ObserverCase> Cases() {
    std::vector<ObserverCase> cases;
    const std::vector<std::string> ab = {"a", "b"};
    cases.push_back({"read in the call: length, element, callee, caller", 7, ab,
                     [](ActionAssembler& a) {
                         ReadMember(a, "r1", "arguments", S("length"));
                         ReadMember(a, "r2", "arguments", I(1));
                         a.Push({S("r3"), S("arguments")}).Op("getVariable").Push({S("callee")}).Op("getMember");
                         a.Push({S("outer")}).Op("getVariable").Op("strictEquals").Op("setVariable");
                         a.Push({S("arguments")}).Op("getVariable").Push({S("caller")}).Op("getMember").Op("typeOf");
                     },
                     nullptr,
                     {"number:2", "number:2", "bool:true", "string:null"},
                     false});
    cases.push_back({"read and written in a version-5 movie (names without case)", 5, ab,
                     [](ActionAssembler& a) {
                         ReadMember(a, "r1", "Arguments", S("length"));
                         a.Push({S("ARGUMENTS"), I(4)}).Op("setVariable");
                         a.Push({S("r2"), S("arguments")}).Op("getVariable").Op("setVariable");
                     },
                     nullptr,
                     {"number:2", "number:4", "missing"},
                     false,
                     false});
    cases.push_back({"written, then read", 7, ab,
                     [](ActionAssembler& a) {
                         a.Push({S("arguments"), I(5)}).Op("setVariable");
                         a.Push({S("r1"), S("arguments")}).Op("getVariable").Op("setVariable");
                     },
                     nullptr,
                     {"number:5", "missing", "missing"},
                     false});
    cases.push_back({"deleted, then read", 7, ab,
                     [](ActionAssembler& a) {
                         a.Push({S("r1"), S("arguments")}).Op("deleteVariable").Op("setVariable");
                         a.Push({S("r2"), S("arguments")}).Op("getVariable").Op("typeOf").Op("setVariable");
                         a.Push({S("r3"), S("arguments")}).Op("deleteVariable").Op("setVariable");
                     },
                     nullptr,
                     {"bool:true", "string:undefined", "bool:false"},
                     false});
    cases.push_back({"a local named arguments", 7, ab,
                     [](ActionAssembler& a) {
                         a.Push({S("arguments"), I(7)}).Op("defineLocal");
                         a.Push({S("r1"), S("arguments")}).Op("getVariable").Op("setVariable");
                     },
                     nullptr,
                     {"number:7", "missing", "missing"},
                     false});
    cases.push_back({"a parameter named arguments", 7, {"arguments"},
                     [](ActionAssembler& a) { a.Push({S("r1"), S("arguments")}).Op("getVariable").Op("setVariable"); },
                     nullptr,
                     {"number:1", "missing", "missing"},
                     false});
    cases.push_back({"another case of the name under the older case rule", 6, ab,
                     [](ActionAssembler& a) { ReadMember(a, "r1", "ARGUMENTS", S("length")); },
                     nullptr,
                     {"number:2", "missing", "missing"},
                     false});
    cases.push_back({"another case of the name under the exact rule", 7, ab,
                     [](ActionAssembler& a) {
                         a.Push({S("r1"), S("ARGUMENTS")}).Op("getVariable").Op("typeOf").Op("setVariable");
                     },
                     nullptr,
                     {"string:undefined", "missing", "missing"},
                     true});
    cases.push_back({"a nested function without arguments of its own finds the outer locals' accessor", 7, ab,
                     [](ActionAssembler& a) {
                         // The accessor acts on the running frame: the nested call's three arguments.
                         ActionAssembler inner;
                         ReadMember(inner, "r1", "arguments", S("length"));
                         a.DefineFunction2("inner", 0, 0x08, {}, inner);
                         a.Push({I(9), I(8), I(7), I(3), S("inner")}).Op("callFunction").Op("pop");
                         ReadMember(a, "r2", "arguments", S("length"));
                     },
                     nullptr,
                     {"number:3", "number:2", "missing"},
                     false});
    // After the call the running frame is the block's: its arguments object has no elements.
    cases.push_back({"read through the kept locals after the call", 7, ab, nullptr,
                     [](ActionAssembler& a) {
                         a.Push({S("r1"), S("L")}).Op("getVariable").Push({S("arguments")}).Op("getMember");
                         a.Op("typeOf").Op("setVariable");
                         a.Push({S("r2"), S("L")}).Op("getVariable").Push({S("arguments")}).Op("getMember");
                         a.Push({S("length")}).Op("getMember").Op("setVariable");
                         a.Push({S("r3"), S("L")}).Op("getVariable").Push({S("arguments")}).Op("getMember");
                         a.Push({S("L")}).Op("getVariable").Push({S("arguments")}).Op("getMember");
                         a.Op("strictEquals").Op("setVariable");
                     },
                     {"string:object", "number:0", "bool:true"},
                     true});
    cases.push_back({"written and deleted through the kept locals", 7, ab, nullptr,
                     [](ActionAssembler& a) {
                         a.Push({S("L")}).Op("getVariable").Push({S("arguments"), I(9)}).Op("setMember");
                         a.Push({S("r1"), S("L")}).Op("getVariable").Push({S("arguments")}).Op("getMember").Op("setVariable");
                         a.Push({S("r2"), S("L")}).Op("getVariable").Push({S("arguments")}).Op("deleteMember");
                         a.Op("setVariable");
                         a.Push({S("r3"), S("L")}).Op("getVariable").Push({S("arguments")}).Op("getMember");
                         a.Op("typeOf").Op("setVariable");
                     },
                     {"number:9", "bool:true", "string:undefined"},
                     true});
    // The enumeration pushes its undefined marker, then the enumerable names in table order: "arguments" keeps the
    // place it was given at the call, before the parameters ("this" is hidden).
    cases.push_back({"enumerated through the kept locals", 7, ab, nullptr,
                     [](ActionAssembler& a) { a.Push({S("L")}).Op("getVariable").Op("enumerateObject"); },
                     {"missing", "missing", "missing", "undefined", "string:arguments", "string:a", "string:b", "string:g"},
                     true});
    cases.push_back({"inherited by an object whose prototype is the kept locals", 7, ab, nullptr,
                     [](ActionAssembler& a) {
                         a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
                         a.Push({S("o")}).Op("getVariable").Push({S("__proto__"), S("L")}).Op("getVariable");
                         a.Op("setMember");
                         // The setter takes the store: o gets no member of its own.
                         a.Push({S("o")}).Op("getVariable").Push({S("arguments"), I(4)}).Op("setMember");
                         a.Push({S("r1"), S("o")}).Op("getVariable").Push({S("arguments")}).Op("getMember").Op("setVariable");
                         a.Push({S("r2"), S("o")}).Op("getVariable").Push({S("arguments")}).Op("deleteMember");
                         a.Op("setVariable");
                         a.Push({S("r3"), S("L")}).Op("getVariable").Push({S("arguments")}).Op("getMember").Op("setVariable");
                     },
                     {"number:4", "bool:false", "number:4"},
                     true});
    return cases;
}

TEST(ArgumentsAccessor, EveryObserverSeesWhatItSeesWhenTheAccessorComesWithTheLocals) {
    for (const ObserverCase& c : Cases()) {
        for (bool collect : {false, true}) {
            Observation eager = Observe(c, false, collect);
            Observation lazy = Observe(c, true, collect);
            std::vector<std::string> expected = c.expected;
            while (expected.size() < 3) expected.push_back("missing");
            EXPECT_EQ(eager.values, expected) << c.name << " (defined with the locals)";
            EXPECT_EQ(lazy.values, expected) << c.name << " (defined when found)";
            // The laziness is real: the locals waited, without a watch table, until something found the
            // entry; defined with the locals they never wait.
            if (!c.keepsLocals) continue;
            EXPECT_EQ(lazy.pendingAfterCall, c.pendingAfterCall) << c.name;
            EXPECT_EQ(lazy.hadWatchTable, !c.pendingAfterCall) << c.name;
            EXPECT_FALSE(eager.pendingAfterCall) << c.name;
            EXPECT_TRUE(eager.hadWatchTable) << c.name;
        }
    }
}

// The locals of a call that never looked at "arguments", kept by the frame code in L.
ScriptObject* KeptLocals(Fixture& f, bool lazy) {
    f.Start(7);
    f.player.scriptFastPaths = lazy;
    ActionAssembler outer;
    outer.DefineFunction("g", {}, ActionAssembler().Push({S("this")}).Op("getVariable").Op("return"));
    outer.Push({S("L"), I(0), S("g")}).Op("callFunction").Op("setVariable");
    ActionAssembler a;
    a.DefineFunction("outer", {}, outer);
    a.Push({I(0), S("outer")}).Op("callFunction").Op("pop");
    f.Run(a);
    return f.ObjectVar("L");
}

// Native code that walks the table or the watch records without a lookup by name: the accessor must
// be there first. Both ways the results are the same and as worked out by hand.
TEST(ArgumentsAccessor, NativeWalksAndWatchesSeeTheAccessor) {
    for (bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "defined when found" : "defined with the locals");
        {
            // Clearing the watched mark of every member leaves "arguments" a plain undefined value.
            Fixture f;
            ScriptObject* locals = KeptLocals(f, lazy);
            ASSERT_NE(locals, nullptr);
            ScriptValue args[4];
            args[0].SetObject(locals);
            args[1].SetNull();
            args[2].SetInt(0, &f.player);
            args[3].SetInt(static_cast<int32_t>(kWatched), &f.player);
            NativeCall call{&f.player, nullptr, 4, args, 0, ScriptValue(), ScriptValue(), 0};
            NativeSetPropFlags(&call);
            ActionAssembler read;
            read.Push({S("r1"), S("L")}).Op("getVariable").Push({S("arguments")}).Op("getMember").Op("typeOf");
            read.Op("setVariable");
            f.Run(read);
            EXPECT_EQ(f.Var("r1"), "string:undefined");
            f.TearDown();
        }
        {
            // A watch on the name runs before the setter; the record keeps its accessor, so that
            // unwatching it fails.
            Fixture f;
            ScriptObject* locals = KeptLocals(f, lazy);
            ASSERT_NE(locals, nullptr);
            ActionAssembler watcher;
            watcher.Push({S("r2"), S("name")}).Op("getVariable").Op("setVariable");
            watcher.Push({S("nv")}).Op("getVariable").Push({I(1)}).Op("add").Op("return");
            ActionAssembler define;
            define.DefineFunction("w", {"name", "old", "nv"}, watcher);
            f.Run(define);
            ScriptValue callback;
            callback.SetObject(f.ObjectVar("w"));
            EXPECT_TRUE(locals->Watch(f.Name("arguments"), callback, ScriptValue(), true));
            ActionAssembler store;
            store.Push({S("L")}).Op("getVariable").Push({S("arguments"), I(5)}).Op("setMember");
            store.Push({S("r1"), S("L")}).Op("getVariable").Push({S("arguments")}).Op("getMember").Op("setVariable");
            f.Run(store);
            EXPECT_EQ(f.Var("r1"), "number:6");
            EXPECT_EQ(f.Var("r2"), "string:arguments");
            EXPECT_FALSE(locals->Unwatch(f.Name("arguments")));
            f.TearDown();
        }
    }
}

// The arguments object's elements are stored as any store of a new name is: a setter for the name on
// Array.prototype takes it (the object then has no element of its own, and the getter answers).
TEST(ArgumentsAccessor, ElementsMeetAnInheritedSetterAsAnyStoreDoes) {
    for (bool withSetter : {false, true}) {
        SCOPED_TRACE(withSetter ? "a setter on the prototype" : "a plain prototype");
        Fixture f;
        f.Start(7);
        ActionAssembler define;
        define.DefineFunction("gs", {"v"}, ActionAssembler().Push({S("seen"), S("v")}).Op("getVariable").Op("setVariable"));
        define.DefineFunction("gg", {}, ActionAssembler().Push({I(42)}).Op("return"));
        f.Run(define);
        ScriptObject* arrayClass = f.player.CreateScriptObject(4);
        ScriptObject* prototype = f.player.CreateScriptObject(4);
        ScriptValue v;
        v.SetObject(prototype);
        arrayClass->SetMember(f.Name("prototype"), v, 0);
        v.SetObject(arrayClass);
        f.global->SetMember(f.Name("Array"), v, 0);
        if (withSetter) {
            ScriptValue getter, setter;
            getter.SetObject(f.ObjectVar("gg"));
            setter.SetObject(f.ObjectVar("gs"));
            ASSERT_TRUE(prototype->AddProperty(f.Name("0"), getter, setter, 0));
        }
        ActionAssembler body;
        ReadMember(body, "r1", "arguments", I(0));
        ReadMember(body, "r2", "arguments", S("length"));
        ReadMember(body, "r3", "arguments", I(1));
        ActionAssembler call;
        call.DefineFunction("fn", {}, body);
        call.Push({I(6), I(5), I(2), S("fn")}).Op("callFunction").Op("pop");
        f.Run(call);
        EXPECT_EQ(f.Var("r1"), withSetter ? "number:42" : "number:5");
        EXPECT_EQ(f.Var("r2"), "number:2");
        EXPECT_EQ(f.Var("r3"), "number:6");
        EXPECT_EQ(f.Var("seen"), withSetter ? "number:5" : "missing");
        f.TearDown();
    }
}

}  // namespace
}  // namespace tvx
