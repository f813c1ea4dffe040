// Natives called as functions (parseInt, parseFloat, isNaN, isFinite, Number, String): a call record
// whose remembered variable path finds such a native runs it in place with its arguments from the
// stack. Each case calls the native three times from one record inside a function with registers (the
// first call learns the record, the next ones run in place) and must give the stated text each time,
// with the fast paths on and off.
#include <string>

#include "NativesFixture.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

constexpr uint16_t kBare = 0x02 | 0x08 | 0x20;

struct NativeFunctionCase {
    const char* name;
    std::function<void(ActionAssembler&)> call;  // pushes the call's result
    const char* each;                            // one call's result as text
};

PushItem S(const char* s) { return PushItem::String(s); }
PushItem I(int32_t i) { return PushItem::Int(i); }
PushItem D(double d) { return PushItem::Double(d); }

// args are pushed in order, the last first: call(name, {a, b}) calls name(a, b).
std::function<void(ActionAssembler&)> Call(const char* name, std::vector<PushItem> args) {
    return [name, args](ActionAssembler& a) {
        for (auto it = args.rbegin(); it != args.rend(); ++it) a.Push({*it});
        a.Push({I(static_cast<int32_t>(args.size())), S(name)}).Op("callFunction");
    };
}

std::vector<NativeFunctionCase> Cases() {
    return {
        {"parseInt with no argument: nothing to convert, no result", Call("parseInt", {}), "undefined"},
        {"parseInt with one argument too many", Call("parseInt", {S("42"), I(10), I(99)}), "42"},
        {"parseInt with a radix", Call("parseInt", {S("ff"), I(16)}), "255"},
        {"parseInt of a number", Call("parseInt", {D(-7.9)}), "-7"},
        {"parseFloat of a text that goes on past the number", Call("parseFloat", {S("3.5e2x")}), "350"},
        {"isNaN of a text", Call("isNaN", {S("x")}), "true"},
        {"isNaN of a number", Call("isNaN", {D(2.5)}), "false"},
        {"isFinite of a huge product",
         [](ActionAssembler& a) {
             a.Push({D(1e308), I(10)}).Op("multiply");
             a.Push({I(1), S("isFinite")}).Op("callFunction");
         },
         "false"},
        {"Number of a text", Call("Number", {S("12.5")}), "12.5"},
        {"Number with no argument", Call("Number", {}), "0"},
        {"String of undefined", Call("String", {PushItem::Undefined()}), "undefined"},
        {"String of a double the body makes",
         [](ActionAssembler& a) {
             a.Push({D(0.5), D(0.25)}).Op("add");
             a.Push({I(1), S("String")}).Op("callFunction");
         },
         "0.75"},
        {"Number of an object whose valueOf is script",
         [](ActionAssembler& a) { a.Push({S("counted")}).Op("getVariable").Push({I(1), S("Number")}).Op("callFunction"); },
         "5"},
        {"parseInt of an object whose toString is script",
         [](ActionAssembler& a) { a.Push({S("texted")}).Op("getVariable").Push({I(1), S("parseInt")}).Op("callFunction"); },
         "17"},
    };
}

class NativeFunctionCalls : public NativesFixture, public ::testing::WithParamInterface<bool> {
public:
    void SetUp() override {
        Boot(8);
        player.scriptFastPaths = GetParam();
        // counted: an object whose valueOf counts its calls in `conversions` and answers 5; texted:
        // one whose toString answers "17".
        ActionAssembler valueOf, toString;
        valueOf.Push({S("_global")}).Op("getVariable").Push({S("conversions"), S("conversions")}).Op("getVariable");
        valueOf.Op("increment").Op("setMember");
        valueOf.Push({I(5)}).Op("return");
        toString.Push({S("17")}).Op("return");
        ActionAssembler a;
        auto global = [&a](const char* name) { a.Push({S("_global")}).Op("getVariable").Push({S(name)}); };
        global("conversions");
        a.Push({I(0)}).Op("setMember");
        global("counted");
        a.Push({I(0)}).Op("makeObject").Op("setMember");
        global("counted");
        a.Op("getMember").Push({S("valueOf")}).DefineFunction("", {}, valueOf).Op("setMember");
        global("texted");
        a.Push({I(0)}).Op("makeObject").Op("setMember");
        global("texted");
        a.Op("getMember").Push({S("toString")}).DefineFunction("", {}, toString).Op("setMember");
        Run(a);
    }
};

// Runs the code as a block of no clip: its functions' scope chains hold no clip.
void RunOutsideClips(NativesFixture& f, const ActionAssembler& a) {
    f.code.push_back(a.Build());
    const std::vector<uint8_t>& b = f.code.back();
    ASSERT_TRUE(f.player.MainList()->QueueActions(&f.player, b.data(), static_cast<int32_t>(b.size()),
                                                  reinterpret_cast<uintptr_t>(b.data()), nullptr, -1, &f.context));
    f.player.RunActions(1);
}

TEST_P(NativeFunctionCalls, EachCallGivesWhatTheNativeGives) {
    for (const NativeFunctionCase& c : Cases()) {
        // run(): r2 = ""; for (r3 = 0; r3 < 3; r3++) r2 += "|" + <call>; return r2
        ActionAssembler body;
        body.Push({S("")}).StoreRegister(2).Op("pop").Push({I(0)}).StoreRegister(3).Op("pop");
        body.Label("loop").Push({PushItem::Register(3), I(3)}).Op("less").Op("not").If("end");
        body.Push({PushItem::Register(2), S("|")}).Op("add");
        ActionAssembler call;
        c.call(call);
        body.Raw(call.Build(false));
        body.Op("add").StoreRegister(2).Op("pop");
        body.Push({PushItem::Register(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("loop");
        body.Label("end").Push({PushItem::Register(2)}).Op("return");
        ActionAssembler a;
        a.Push({S("_global")}).Op("getVariable").Push({S("conversions"), I(0)}).Op("setMember");
        a.DefineFunction2("run", 4, kBare, {}, body);
        a.Push({I(0), S("run")}).Op("callFunction");
        RunOutsideClips(*this, a);
        const std::string each = std::string("|") + c.each;
        EXPECT_EQ(Stack(), std::vector<std::string>{"string:" + each + each + each}) << c.name;
        ClearStack();
        // An object argument is converted once a call, never twice.
        if (std::string(c.each) == "5") {
            EXPECT_EQ(Member(player.GetGlobalObject(), "conversions"), "number:3") << c.name;
        }
        EXPECT_FALSE(player.scriptAbort) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(BothCallPaths, NativeFunctionCalls, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fast" : "General"; });

}  // namespace
}  // namespace tvx
