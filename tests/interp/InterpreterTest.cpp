// The interpreter run on assembled byte code: operators, conversions by movie version, the
// comparison fused with not and if, block bounds, nesting, the time-out check and the queues.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "ActionAssembler.h"
#include "GuardedCode.h"
#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "host/PlatformContext.h"
#include "sys/SystemClock.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/ActionList.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

// A player whose host answers the time-out question as the test says (yes once the answers run out).
class TestPlayer : public CorePlayer {
public:
    bool AskAbortScript() override {
        ++questions;
        if (answers.empty()) return true;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    int questions = 0;
    std::deque<bool> answers;
};

// Describes a value without the conversions under test: "number:3", "string:ab", "bool:true".
std::string Describe(ScriptValue v) {
    char text[64];
    switch (v.GetType()) {
        case ScriptValue::kTagInteger:
        case ScriptValue::kTagDouble:
            if (std::isnan(v.GetNumber())) return "number:nan";
            std::snprintf(text, sizeof text, "number:%.17g", v.GetNumber());
            return text;
        case ScriptValue::kUndefined:
            return "undefined";
        case ScriptValue::kNull:
            return "null";
        case ScriptValue::kBoolean:
            return v.GetBoolean() ? "bool:true" : "bool:false";
        case ScriptValue::kTagString:
        case ScriptValue::kTagName: {
            std::string s = "string:";
            ScriptString* str = v.GetStringPointer();
            const uint16_t* units = str->GetWideText();
            for (int32_t i = 0; i < str->length; ++i) {
                if (units[i] < 0x80) {
                    s.push_back(static_cast<char>(units[i]));
                } else {
                    std::snprintf(text, sizeof text, "\\u%04x", units[i]);
                    s += text;
                }
            }
            return s;
        }
        case ScriptValue::kTagObject:
            return "object";
        default:
            return "other";
    }
}

class InterpreterTest : public ::testing::Test {
protected:
    TestPlayer player;
    GarbageCollector* gc = player.GetCollector();
    SecurityContext context{0};
    std::vector<std::vector<uint8_t>> code;  // kept alive while blocks point into it

    void SetUp() override {
        player.movieStarted = true;
        // No movie governs the code here: versions come from SetVersions.
        player.rootLevel = nullptr;
        player.lookupMovie = nullptr;
        // A bare _global: these tests count the actions of their own code, so no class movie runs.
        player.SetGlobalObject(player.CreateScriptObject(4));
    }
    void TearDown() override {
        player.Host()->admin.scriptStuckTimeout = 0;
        player.SetGlobalObject(nullptr);
    }

    // The version of the running code; names follow the same version when no movie governs them.
    void SetVersions(int version, int /*lookup*/) { player.SetCurrentVersion(static_cast<uint8_t>(version)); }
    bool Queue(const std::vector<uint8_t>& bytes) {
        code.push_back(bytes);
        const std::vector<uint8_t>& b = code.back();
        return player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                               reinterpret_cast<uintptr_t>(b.data()), nullptr, -1, &context);
    }
    // Runs the code as a frame-level block; the forced run keeps the operand stack for the test.
    void Run(const ActionAssembler& a, int version = 8, int lookup = -1) {
        SetVersions(version, lookup < 0 ? version : lookup);
        ASSERT_TRUE(Queue(a.Build()));
        player.RunActions(1);
    }
    std::vector<std::string> Stack() {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < player.OperandStack()->Count(); ++i)
            out.push_back(Describe(player.OperandStack()->Data()[i]));
        return out;
    }
    std::string Top() {
        return player.OperandStack()->Count() > 0
                   ? Describe(player.OperandStack()->Data()[player.OperandStack()->Count() - 1])
                   : "(empty)";
    }
    void ClearStack() {
        while (player.OperandStack()->Count() > 0) player.DropValue();
    }
    ScriptValue Name(const char* text) {
        ScriptValue v;
        player.InternCString(&v, text, 8);
        return v;
    }
    ScriptObject* NativeFunction(NativeDispatcher d) {
        ScriptObject* f = player.CreateScriptObject(0);
        f->SetNativeHandler(d);
        return f;
    }
};

PushItem Undef() {
    return PushItem::Undefined();
}
PushItem Null() {
    return PushItem::Null();
}
PushItem I(int32_t v) {
    return PushItem::Int(v);
}
PushItem D(double v) {
    return PushItem::Double(v);
}
PushItem S(const char* s) {
    return PushItem::String(s);
}
PushItem B(bool v) {
    return PushItem::Bool(v);
}

struct BinaryCase {
    int version;
    PushItem a;
    PushItem b;
    const char* op;
    const char* expected;
};

TEST_F(InterpreterTest, BinaryOperatorsByVersion) {
    const double inf = INFINITY;
    (void)inf;
    const BinaryCase cases[] = {
        {4, I(1), I(0), "divide", "string:#ERROR#"},
        {4, I(1), D(-0.0), "divide", "string:#ERROR#"},
        {5, I(1), I(0), "divide", "number:inf"},
        {5, I(-1), I(0), "divide", "number:-inf"},
        {5, I(0), I(0), "divide", "number:nan"},
        {8, I(7), I(2), "divide", "number:3.5"},
        {8, S("1"), I(2), "add", "string:12"},
        {8, I(1), I(2), "add", "number:3"},
        {8, D(0.5), S("x"), "add", "string:0.5x"},
        {8, B(true), I(2), "add", "number:3"},
        {8, S("3"), S("4"), "addNumbers", "number:7"},
        {8, I(268435455), I(1), "addNumbers", "number:268435456"},
        {8, I(10), I(4), "subtract", "number:6"},
        {8, D(1.5), I(4), "multiply", "number:6"},
        {8, I(7), I(3), "modulo", "number:1"},
        {8, I(-7), I(3), "modulo", "number:-1"},
        {8, D(5.5), I(2), "modulo", "number:1.5"},
        {8, I(7), I(0), "modulo", "number:nan"},
        {8, I(-8), I(1), "shiftRightUnsigned", "number:2147483644"},
        {8, I(-1), I(0), "shiftRightUnsigned", "number:-1"},
        {8, I(-8), I(1), "shiftRight", "number:-4"},
        {8, I(1), I(33), "shiftLeft", "number:2"},
        {8, I(1), I(31), "shiftLeft", "number:-2147483648"},
        {8, I(12), I(10), "bitAnd", "number:8"},
        {8, I(12), I(10), "bitOr", "number:14"},
        {8, I(12), I(10), "bitXor", "number:6"},
        {8, D(4294967296.0 + 5), I(-1), "bitAnd", "number:5"},
        {8, D(NAN), D(NAN), "numericEquals", "bool:false"},
        {8, D(INFINITY), D(INFINITY), "numericEquals", "bool:true"},
        {8, D(NAN), I(1), "numericLess", "bool:false"},
        {8, I(1), I(2), "numericLess", "bool:true"},
        {8, D(NAN), I(1), "less", "undefined"},
        {8, I(1), D(NAN), "greater", "undefined"},
        {8, S("10"), S("9"), "less", "bool:true"},
        {8, I(10), S("9"), "less", "bool:false"},
        {8, I(3), I(2), "greater", "bool:true"},
        {8, Null(), Undef(), "equals", "bool:true"},
        {8, Undef(), I(0), "equals", "bool:false"},
        {8, Undef(), S(""), "equals", "bool:false"},
        {8, S("1"), I(1), "equals", "bool:true"},
        {8, B(true), I(1), "equals", "bool:true"},
        {8, B(true), S("1"), "equals", "bool:true"},
        {8, S("a"), S("a"), "equals", "bool:true"},
        {8, I(1), D(1.0), "strictEquals", "bool:true"},
        {8, I(1), S("1"), "strictEquals", "bool:false"},
        {8, Null(), Undef(), "strictEquals", "bool:false"},
        {8, S("ab"), S("cd"), "concatenate", "string:abcd"},
        {8, S("ab"), S("ab"), "stringEquals", "bool:true"},
        {8, S("ab"), S("b"), "stringLess", "bool:true"},
        {8, S("b"), S("ab"), "stringGreater", "bool:true"},
        {8, B(true), B(false), "and", "bool:false"},
        {6, I(0), S("x"), "or", "bool:false"},
        {7, I(0), S("x"), "or", "bool:true"},
        {8, I(2), B(true), "or", "bool:true"},
        {8, I(1), I(2), "swap", "number:1"},
    };
    for (const BinaryCase& c : cases) {
        ActionAssembler a;
        a.Push({c.a, c.b}).Op(c.op);
        Run(a, c.version);
        EXPECT_EQ(Top(), c.expected) << c.op << " in version " << c.version;
        ClearStack();
    }
}

struct UnaryCase {
    int version;
    int lookup;
    PushItem a;
    const char* op;
    const char* expected;
};

TEST_F(InterpreterTest, UnaryOperatorsAndConversionsByVersion) {
    const UnaryCase cases[] = {
        {6, 6, S("0x1A"), "toNumber", "number:26"},
        {6, 6, S("017"), "toNumber", "number:15"},
        {6, 6, S("-017"), "toNumber", "number:-15"},
        {6, 6, S("09"), "toNumber", "number:9"},
        {6, 6, S("0x1G"), "toNumber", "number:nan"},
        {5, 5, S("017"), "toNumber", "number:17"},
        {5, 5, S("0x1A"), "toNumber", "number:nan"},
        {4, 4, S("12abc"), "toNumber", "number:12"},
        {5, 5, S("12abc"), "toNumber", "number:nan"},
        {4, 4, S("abc"), "toNumber", "number:0"},
        {6, 6, S(" 1.5e2"), "toNumber", "number:150"},
        {6, 6, Undef(), "toNumber", "number:0"},
        {7, 7, Undef(), "toNumber", "number:nan"},
        {6, 6, Null(), "toNumber", "number:0"},
        {6, 6, B(true), "toNumber", "number:1"},
        {6, 6, Undef(), "toString", "string:"},
        {7, 7, Undef(), "toString", "string:undefined"},
        {4, 4, B(true), "toString", "string:1"},
        {5, 5, B(true), "toString", "string:true"},
        {8, 8, Null(), "toString", "string:null"},
        {8, 8, D(0.1), "toString", "string:0.1"},
        {8, 8, D(1e21), "toString", "string:1e+21"},
        {6, 6, S("0"), "not", "bool:true"},
        {7, 7, S("0"), "not", "bool:false"},
        {6, 6, S(""), "not", "bool:true"},
        {7, 7, S(""), "not", "bool:true"},
        {6, 6, S("abc"), "not", "bool:true"},
        {8, 8, D(NAN), "not", "bool:true"},
        {8, 8, D(1e10), "toInteger", "number:1410065408"},
        {8, 8, D(-1.5), "toInteger", "number:-1"},
        {8, 8, D(NAN), "toInteger", "number:0"},
        {8, 8, I(268435455), "increment", "number:268435456"},
        {8, 8, D(1.5), "increment", "number:2.5"},
        {8, 8, S("3"), "decrement", "number:2"},
        {8, 8, I(1), "typeOf", "string:number"},
        {8, 8, D(0.5), "typeOf", "string:number"},
        {8, 8, S("x"), "typeOf", "string:string"},
        {8, 8, Undef(), "typeOf", "string:undefined"},
        {8, 8, Null(), "typeOf", "string:null"},
        {8, 8, B(false), "typeOf", "string:boolean"},
        {6, 6, I(10), "stringLength", "number:2"},
        {6, 6, S("h\xC3\xA9llo"), "stringLength", "number:5"},
        {5, 5, S("h\xC3\xA9llo"), "stringLength", "number:6"},
        {6, 6, S("A"), "charToCode", "number:65"},
        {6, 6, S("\xC3\xA9"), "charToCode", "number:233"},
        {6, 6, S(""), "charToCode", "number:0"},
        {6, 6, I(0), "codeToChar", "string:"},
        {6, 6, I(233), "codeToChar", "string:\\u00e9"},
        {6, 6, I(65), "codeToChar", "string:A"},
        {8, 8, I(-3), "random", "number:0"},
        {8, 8, D(NAN), "random", "number:0"},
    };
    for (const UnaryCase& c : cases) {
        ActionAssembler a;
        a.Push({c.a}).Op(c.op);
        Run(a, c.version, c.lookup);
        EXPECT_EQ(Top(), c.expected) << "case " << (&c - cases) << ": " << c.op << " in version " << c.version
                                     << "/" << c.lookup;
        ClearStack();
    }
}

TEST_F(InterpreterTest, SubstringTakesOneBasedIndexAndClamps) {
    struct Case {
        int version;
        const char* text;
        int index;
        int count;
        const char* expected;
    } cases[] = {
        {6, "hello", 0, 2, "string:he"},
        {6, "hello", 2, 3, "string:ell"},
        {6, "hello", 4, -1, "string:lo"},
        {6, "hello", 9, 2, "string:"},
        {6, "h\xC3\xA9llo", 2, 2, "string:\\u00e9l"},
        {5, "hello", 2, 3, "string:ell"},
        // Older movies clamp the same way: an index before the start or past the end reads no bytes
        // outside the text.
        {5, "hello", 0, 2, "string:he"},
        {5, "hello", -3, 2, "string:he"},
        {5, "hello", 9, 2, "string:"},
        {5, "hello", 4, -1, "string:lo"},
        {5, "hello", 2, 99, "string:ello"},
    };
    for (const Case& c : cases) {
        ActionAssembler a;
        a.Push({S(c.text), I(c.index), I(c.count)}).Op("substring");
        Run(a, c.version);
        EXPECT_EQ(Top(), c.expected) << c.text << " " << c.index << " " << c.count;
        ClearStack();
    }
}

TEST_F(InterpreterTest, RandomStaysBelowItsLimit) {
    for (int i = 0; i < 50; ++i) {
        ActionAssembler a;
        a.Push({I(7)}).Op("random");
        Run(a);
        ScriptValue v;
        player.PopValue(&v);
        ASSERT_TRUE(v.IsInteger());
        EXPECT_GE(v.GetIntValue(), 0);
        EXPECT_LT(v.GetIntValue(), 7);
    }
}

// valueOf and toString of objects: script conversions go through the object's own methods.
void ReturnFive(NativeCall* call) {
    call->result.SetInt(5, call->player);
}
void ReturnObject(NativeCall* call) {
    call->result = call->thisValue;
}

TEST_F(InterpreterTest, ObjectsConvertThroughTheirMethods) {
    ScriptObject* o = player.CreateScriptObject(4);
    AddObjectRef(o);
    ScriptValue objectValue = ScriptValue::Pointer(o, ScriptValue::kTagObject);
    o->SetMember(Name("valueOf"), ScriptValue::Pointer(NativeFunction(ReturnFive), ScriptValue::kTagObject),
                 0);
    o->SetMember(Name("toString"), ScriptValue::Pointer(NativeFunction(ReturnFive), ScriptValue::kTagObject),
                 0);
    SetVersions(8, 8);
    EXPECT_EQ(player.ValueToNumber(objectValue, 0), 5.0);
    // toString that answers a number is not a text.
    char* text = player.ValueToString(objectValue);
    EXPECT_STREQ(text, "[type Object]");
    FreeMemory(text);
    // The typed add converts the object with its valueOf: object + 1 is 6.
    ScriptValue one;
    one.SetInt(1, &player);
    player.PushValue(objectValue);
    player.PushValue(one);
    ActionAssembler a;
    a.Op("add");
    Run(a);
    EXPECT_EQ(Top(), "number:6");
    ClearStack();
    // valueOf answering an object leaves the number conversion at its default.
    o->SetMember(Name("valueOf"), ScriptValue::Pointer(NativeFunction(ReturnObject), ScriptValue::kTagObject),
                 0);
    EXPECT_TRUE(std::isnan(player.ValueToNumber(objectValue, 0)));
    // Undefined and null with mode 1 are NaN in every version.
    SetVersions(6, 6);
    EXPECT_TRUE(std::isnan(player.ValueToNumber(ScriptValue(), 1)));
    EXPECT_EQ(player.ValueToNumber(ScriptValue(), 0), 0.0);
    ReleaseObjectRef(o);
}

TEST_F(InterpreterTest, LooseEqualityOfOneNaNWordAndOfTwo) {
    ScriptValue nan1;
    nan1.SetNumber(NAN, &player);
    ScriptValue nan2;
    nan2.SetNumber(NAN, &player);
    EXPECT_EQ(player.LooseEquals(nan1, nan1), 1);  // the same word
    EXPECT_EQ(player.LooseEquals(nan1, nan2), 0);
    EXPECT_EQ(player.LessThan(nan1, nan2), -1);
}

TEST_F(InterpreterTest, ComparisonFusedWithNotAndIf) {
    // less(1, 2) is true; one not makes it false (no branch), two nots keep it true (branch).
    for (int nots = 0; nots <= 3; ++nots) {
        ActionAssembler a;
        a.Push({I(1), I(2)}).Op("less");
        for (int i = 0; i < nots; ++i) a.Op("not");
        a.If("taken")
            .PushString("fell through")
            .Jump("end")
            .Label("taken")
            .PushString("branched")
            .Label("end");
        Run(a);
        bool branches = nots % 2 == 0;
        if (nots == 3) {
            // The third not runs as an ordinary action on the pushed boolean; the if then folds nothing.
            EXPECT_EQ(Stack(), std::vector<std::string>{"string:fell through"});
        } else {
            EXPECT_EQ(Stack(), std::vector<std::string>{branches ? "string:branched" : "string:fell through"})
                << nots << " nots";
        }
        ClearStack();
    }
    // Without an if the result is pushed.
    ActionAssembler b;
    b.Push({I(2), I(1)}).Op("less").Op("not");
    Run(b);
    EXPECT_EQ(Stack(), std::vector<std::string>{"bool:true"});
    ClearStack();
}

TEST_F(InterpreterTest, FoldedIfEndsWhereItsLengthSays) {
    // An if record may declare more than its two offset bytes; folded into a comparison it must
    // still end, and branch from, where a plain if after a pushed boolean would.
    auto piece = [](auto build) {
        ActionAssembler a;
        build(a);
        return a.Build(false);
    };
    std::vector<uint8_t> branched = piece([](ActionAssembler& a) { a.PushString("branched"); });
    std::vector<uint8_t> fell = piece([](ActionAssembler& a) { a.PushString("fell through"); });
    auto u16 = [](size_t n) { return std::vector<uint8_t>{uint8_t(n), uint8_t(n >> 8)}; };
    std::vector<uint8_t> tail = fell;
    std::vector<uint8_t> jump = u16(branched.size());
    tail.insert(tail.end(), {0x99, 2, 0, jump[0], jump[1]});
    tail.insert(tail.end(), branched.begin(), branched.end());
    std::vector<uint8_t> offset = u16(fell.size() + 5);
    // Length 4: the offset, then two bytes that would end the block if read as records.
    std::vector<uint8_t> longIf{0x9D, 4, 0, offset[0], offset[1], 0, 0};

    struct Case {
        const char* name;
        std::function<void(ActionAssembler&)> condition;
        bool taken;
    };
    const Case cases[] = {
        {"integers, true", [](ActionAssembler& a) { a.Push({I(1), I(2)}).Op("less"); }, true},
        {"integers, false", [](ActionAssembler& a) { a.Push({I(2), I(1)}).Op("less"); }, false},
        {"integers, not", [](ActionAssembler& a) { a.Push({I(1), I(2)}).Op("less").Op("not"); }, false},
        {"doubles, true", [](ActionAssembler& a) { a.Push({D(1.5), D(2.5)}).Op("less"); }, true},
        {"doubles, false", [](ActionAssembler& a) { a.Push({D(2.5), D(1.5)}).Op("equals"); }, false},
    };
    for (const Case& k : cases) {
        for (bool fold : {true, false}) {
            ActionAssembler a;
            if (fold) {
                k.condition(a);
            } else {
                a.Push({PushItem::Bool(k.taken)});
            }
            a.Raw(longIf).Raw(tail);
            Run(a);
            EXPECT_EQ(Stack(), std::vector<std::string>{k.taken ? "string:branched" : "string:fell through"})
                << k.name << (fold ? " folded" : " plain");
            ClearStack();
        }
    }
}

TEST_F(InterpreterTest, ALongRunThatTakesNoMemoryFinishesTheCollectorsMarking) {
    // Marking moves on as memory is taken; a loop that takes none must still see it end, or every
    // store of a reference would pay the marking barrier for the rest of the run.
    ActionAssembler a;
    a.PushInt(0).StoreRegister(1).Op("pop");
    a.Label("top").Push({PushItem::Register(1), I(100000)}).Op("less").Op("not").If("done");
    a.Push({PushItem::Register(1)}).Op("increment").StoreRegister(1).Op("pop").Jump("top");
    a.Label("done");
    for (bool fast : {true, false}) {
        player.scriptFastPaths = fast;
        // A first run takes what memory a run needs (its frame), so that the second takes none.
        Run(a);
        gc->StartIncrementalMark();
        ASSERT_TRUE(gc->IsMarking());
        Run(a);
        EXPECT_FALSE(gc->IsMarking()) << (fast ? "fast" : "general");
        ClearStack();
    }
    player.scriptFastPaths = true;
}

TEST_F(InterpreterTest, IntegerStoreOverAnObjectInARegisterReleasesIt) {
    // The object stays on the operand stack, whose words are not counted: once the register that
    // held it takes an integer, no count may be left on it, whichever path ran the store.
    for (bool fast : {true, false}) {
        player.scriptFastPaths = fast;
        ActionAssembler a;
        a.Push({I(0)}).Op("makeObject").Op("duplicate").StoreRegister(0).Op("pop");
        a.Push({I(1), I(2)}).Op("add").StoreRegister(0).Op("pop");
        Run(a);
        ASSERT_EQ(player.OperandStack()->Count(), 1u);
        ScriptObject* o = player.OperandStack()->Data()[0].GetObjectPointer();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->RefCount(), 0u) << (fast ? "fast" : "general");
        ClearStack();
    }
    player.scriptFastPaths = true;
}

TEST_F(InterpreterTest, PushItemsAndConstantPool) {
    ActionAssembler a;
    a.ConstantPool({"alpha", "beta"});
    a.Push({PushItem::Raw(0x0A), PushItem::Raw(3), PushItem::Raw(2), PushItem::Constant(1),
            PushItem::Constant(2), PushItem::Constant16(0), PushItem::Float(0.25f), PushItem::Register(9),
            B(true), D(1.0)});
    Run(a);
    EXPECT_EQ(Stack(),
              (std::vector<std::string>{"undefined", "null", "string:beta", "undefined", "string:alpha",
                                        "number:0.25", "undefined", "bool:true", "number:1"}));
    ClearStack();
    // A pool record of one byte defines no names; without a pool constant items push undefined.
    ActionAssembler b;
    b.Record(0x88, {5}).Push({PushItem::Constant(0)});
    Run(b);
    EXPECT_EQ(Stack(), std::vector<std::string>{"undefined"});
    ClearStack();
    // A count above the names present gives empty names for the missing ones.
    ActionAssembler c;
    c.Record(0x88, {3, 0, 'a', 0}).Push({PushItem::Constant(0), PushItem::Constant(2)});
    Run(c);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"string:a", "string:"}));
    ClearStack();
}

TEST_F(InterpreterTest, StoreRegisterWithPopMovesTheValue) {
    ActionAssembler a;
    a.PushInt(5).StoreRegister(0).Op("pop").PushInt(6).StoreRegister(1).Push(
        {PushItem::Register(0), PushItem::Register(1)});
    uint16_t before = player.actionCounter;
    Run(a);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"number:6", "number:5", "number:6"}));
    // push, store (pop consumed), push, store, push: five actions, and the four items pushed.
    EXPECT_EQ(static_cast<uint16_t>(player.actionCounter - before), 9);
    ClearStack();
}

TEST_F(InterpreterTest, EmptyBlockRunsNothingAndIsDropped) {
    ASSERT_TRUE(Queue({0, 0x96, 5, 0, 7, 1, 0, 0, 0}));
    player.RunActions(1);
    EXPECT_TRUE(Stack().empty());
    EXPECT_TRUE(player.MainList()->IsEmpty());
    EXPECT_EQ(player.topFrame, nullptr);
}

// The block's bytes are its limit: nothing is read or run past them.
TEST_F(InterpreterTest, CodeNeverRunsPastItsBlock) {
    // A push whose declared payload reaches past the block is refused; what came before stays.
    ActionAssembler a;
    a.PushInt(1).RecordWithLength(0x96, 40, {7, 2, 0, 0, 0});
    std::vector<uint8_t> bytes = a.Build(false);  // no end code: the block ends at its last byte
    ASSERT_TRUE(Queue(bytes));
    player.RunActions(1);
    EXPECT_EQ(Stack(), std::vector<std::string>{"number:1"});
    ClearStack();

    // A jump out of the block ends it.
    ActionAssembler b;
    b.PushInt(1).JumpOffset(-100).PushInt(2);
    Run(b);
    EXPECT_EQ(Stack(), std::vector<std::string>{"number:1"});
    ClearStack();
    ActionAssembler c;
    c.PushInt(1).JumpOffset(200).PushInt(2);
    Run(c);
    EXPECT_EQ(Stack(), std::vector<std::string>{"number:1"});
    ClearStack();

    // A truncated record header at the end of the block is not read.
    ASSERT_TRUE(Queue({0x96, 5}));
    player.RunActions(1);
    EXPECT_TRUE(Stack().empty());

    // A string item without its terminator is cut at the end of the record.
    ActionAssembler d;
    d.Record(0x96, {0, 'a', 'b'}).PushInt(3);
    Run(d);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"string:ab", "number:3"}));
    ClearStack();

    // A comparison at the end of a block does not fold an if that lies outside it.
    ActionAssembler e;
    e.Push({I(1), I(2)}).Op("less");
    std::vector<uint8_t> fused = e.Build(false);
    fused.push_back(0x9D);  // the if record's first byte is the block's last
    ASSERT_TRUE(Queue(fused));
    player.RunActions(1);
    EXPECT_EQ(Stack(), std::vector<std::string>{"bool:true"});
    ClearStack();
}

TEST_F(InterpreterTest, CallFramesLeaveTheirResult) {
    struct Case {
        uint8_t kind;
        bool returns;
        std::vector<std::string> expected;
    } cases[] = {
        {ScriptFrame::kCall, false, {"number:5", "undefined"}},
        {ScriptFrame::kCall, true, {"number:5"}},
        {ScriptFrame::kConstruct, true, {}},
        {ScriptFrame::kConstruct, false, {"number:5"}},
    };
    for (const Case& c : cases) {
        ActionAssembler a;
        a.PushInt(5);
        if (c.returns) a.Op("return");
        code.push_back(a.Build());
        ScriptFrame* f = ScriptFrame::Create(&player);
        ASSERT_NE(f, nullptr);
        f->kind = c.kind;
        ActionList* list = new ActionList();
        f->list = list;
        list->Append(ActionBlock::Create(code.back().data(), static_cast<int32_t>(code.back().size()), 0, 0,
                                         nullptr, -1, &context));
        player.PushFrame(f);
        player.RunActions(1);
        EXPECT_EQ(Stack(), c.expected) << int(c.kind) << " " << c.returns;
        EXPECT_EQ(player.topFrame, nullptr);
        ClearStack();
    }
}

// A native valueOf that runs byte code converting the same object again: every conversion is
// one more nested run, until the 256th aborts all scripts.
struct NestingState {
    ScriptValue object;
    int depth = 0;
    std::vector<uint8_t> code;
};
NestingState* gNesting = nullptr;

void NestedValueOf(NativeCall* call) {
    CorePlayer* player = call->player;
    ++gNesting->depth;
    ScriptFrame* f = ScriptFrame::Create(player);
    f->registerCount = 1;
    auto* registers = static_cast<ScriptValue*>(
        player->GetCollector()->Alloc(sizeof(ScriptValue), kCollectZero | kCollectPointers));
    registers[0] = ScriptValue();
    registers[0].InitCopy(gNesting->object);
    StoreGcPointer(&f->registers, registers);
    ActionList* list = new ActionList();
    f->list = list;
    list->Append(ActionBlock::Create(gNesting->code.data(), static_cast<int32_t>(gNesting->code.size()), 0, 0,
                                     nullptr, -1, nullptr));
    player->PushFrame(f);
    player->RunActions(1);
    call->result.SetInt(1, player);
}

TEST_F(InterpreterTest, The256thNestedRunAbortsEveryScript) {
    NestingState state;
    gNesting = &state;
    ScriptObject* o = player.CreateScriptObject(4);
    AddObjectRef(o);
    state.object = ScriptValue::Pointer(o, ScriptValue::kTagObject);
    o->SetMember(Name("valueOf"),
                 ScriptValue::Pointer(NativeFunction(NestedValueOf), ScriptValue::kTagObject), 0);
    ActionAssembler body;
    body.Push({PushItem::Register(0)}).Op("toNumber");
    state.code = body.Build();

    ActionAssembler a;
    a.PushInt(0).Op("toNumber");  // the outer run
    code.push_back(a.Build());
    // The outer block converts the object held in the first local register.
    ActionAssembler start;
    start.Push({PushItem::Register(0)});
    SetVersions(8, 8);
    ScriptFrame* f = ScriptFrame::Create(&player);
    f->registerCount = 1;
    auto* registers =
        static_cast<ScriptValue*>(gc->Alloc(sizeof(ScriptValue), kCollectZero | kCollectPointers));
    registers[0] = ScriptValue();
    registers[0].InitCopy(state.object);
    StoreGcPointer(&f->registers, registers);
    ActionList* list = new ActionList();
    f->list = list;
    list->Append(ActionBlock::Create(state.code.data(), static_cast<int32_t>(state.code.size()), 0, 0,
                                     nullptr, -1, &context));
    player.PushFrame(f);
    player.RunActions(0);

    EXPECT_TRUE(player.scriptAbort);
    EXPECT_EQ(state.depth, 255);  // runs 2..256 were started by the conversions
    EXPECT_EQ(player.interpreterDepth, 0);
    EXPECT_EQ(player.topFrame, nullptr);
    EXPECT_EQ(player.OperandStack()->Count(), 0);
    // The lists are closed: a later frame's actions queue nothing.
    EXPECT_FALSE(Queue(a.Build()));
    EXPECT_TRUE(player.MainList()->busy);

    // Opening a new movie resets the queues: scripts run again.
    player.ResetActionQueues();
    EXPECT_FALSE(player.scriptAbort);
    ActionAssembler again;
    again.PushInt(42);
    Run(again);
    EXPECT_EQ(Stack(), std::vector<std::string>{"number:42"});
    ClearStack();
    ReleaseObjectRef(o);
    gNesting = nullptr;
}

TEST_F(InterpreterTest, ARunStartedUnforcedInsideAnotherDoesNothing) {
    player.interpreterDepth = 1;
    ActionAssembler a;
    a.PushInt(1);
    SetVersions(8, 8);
    ASSERT_TRUE(Queue(a.Build()));
    player.RunActions(0);
    EXPECT_TRUE(Stack().empty());
    EXPECT_FALSE(player.MainList()->IsEmpty());
    player.interpreterDepth = 0;
}

// A clock the test moves by hand.
class FakeClock : public ClockSource {
public:
    uint64_t Ticks() override { return now += step; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> now{1000};
    std::atomic<uint64_t> step{0};
};

TEST_F(InterpreterTest, TimeOutCheckAsksTheHostOncePer65536Actions) {
    FakeClock clock;
    SetClockSource(&clock);
    // An endless loop; every reading of the clock is 6 s later than the one before.
    clock.step = 6000;
    player.answers = {false, false, true};
    ActionAssembler a;
    a.Label("loop").Jump("loop");
    player.actionCounter = 0;
    Run(a);
    SetClockSource(nullptr);
    // Readings: the run's start, then one per 65536 actions: 6 s, 12 s (no, restarts), 6 s, 12 s (no) ...
    EXPECT_EQ(player.questions, 3);
    EXPECT_TRUE(player.scriptAbort);
    EXPECT_FALSE(player.modalQuestionOpen);
    player.ResetActionQueues();
}

TEST_F(InterpreterTest, TimeOutCheckIsQuietBelowTheLimit) {
    FakeClock clock;
    SetClockSource(&clock);
    clock.step = 1;
    ActionAssembler a;
    for (int i = 0; i < 10; ++i) a.PushInt(i).Op("pop");
    player.actionCounter = 0xFFF0;  // wraps inside this block
    Run(a);
    SetClockSource(nullptr);
    EXPECT_EQ(player.questions, 0);
    EXPECT_FALSE(player.scriptAbort);
}

TEST_F(InterpreterTest, AdministratorTimeOutTakesPrecedence) {
    FakeClock clock;
    SetClockSource(&clock);
    clock.step = 3000;
    player.Host()->admin.scriptStuckTimeout = 2000;
    player.answers = {true};
    ActionAssembler a;
    a.Label("loop").Jump("loop");
    Run(a);
    SetClockSource(nullptr);
    EXPECT_EQ(player.questions, 1);
    EXPECT_TRUE(player.scriptAbort);
    player.ResetActionQueues();
}

TEST_F(InterpreterTest, QueueRulesAndCancelling) {
    // Without a security context and without a clip nothing is queued.
    std::vector<uint8_t> bytes = ActionAssembler().PushInt(1).Build();
    code.push_back(bytes);
    EXPECT_FALSE(player.MainList()->QueueActions(&player, code.back().data(), 8, 0, nullptr, -1, nullptr));
    // Cancelled blocks are skipped in place.
    ASSERT_TRUE(Queue(ActionAssembler().PushInt(1).Build()));
    ASSERT_TRUE(Queue(ActionAssembler().PushInt(2).Build()));
    player.MainList()->First()->Cancel();
    player.RunActions(1);
    EXPECT_EQ(Stack(), std::vector<std::string>{"number:2"});
    ClearStack();
}

TEST_F(InterpreterTest, InitListRunsBeforeTheNextMainBlock) {
    SetVersions(8, 8);
    ASSERT_TRUE(Queue(ActionAssembler().PushInt(1).Build()));
    ASSERT_TRUE(Queue(ActionAssembler().PushInt(3).Build()));
    code.push_back(ActionAssembler().PushInt(2).Build());
    ASSERT_TRUE(player.InitList()->QueueActions(
        &player, code.back().data(), static_cast<int32_t>(code.back().size()), 0, nullptr, -1, &context));
    player.RunActions(1);
    // The init block is scheduled before the first main block starts.
    EXPECT_EQ(Stack(), (std::vector<std::string>{"number:2", "number:1", "number:3"}));
    ClearStack();
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST_F(InterpreterTest, ArrayAndObjectLiteralsTakeClampedCounts) {
    auto member = [&](ScriptObject* o, const char* name) {
        ScriptProperty* e = o->FindPropertyByRule(Name(name));
        return e != nullptr ? Describe(e->value) : std::string("absent");
    };
    ActionAssembler a;
    a.Push({I(1), I(2), I(3), I(3)}).Op("makeArray");
    Run(a);
    ASSERT_EQ(player.OperandStack()->Count(), 1u);
    ScriptObject* array = player.OperandStack()->Data()[0].GetObjectPointer();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(member(array, "0"), "number:3");
    EXPECT_EQ(member(array, "2"), "number:1");
    EXPECT_EQ(array->GetLength(), 3);
    ClearStack();

    // A count far beyond the stack takes only what is there: no billion-step loop.
    ActionAssembler huge;
    huge.Push({S("x"), S("y"), D(1e9)}).Op("makeArray");
    Run(huge);
    ASSERT_EQ(player.OperandStack()->Count(), 1u);
    array = player.OperandStack()->Data()[0].GetObjectPointer();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->GetLength(), 2);
    EXPECT_EQ(member(array, "0"), "string:y");
    ClearStack();

    ActionAssembler negative;
    negative.Push({I(7), I(-1)}).Op("makeArray");
    Run(negative);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"number:7", "undefined"}));
    ClearStack();

    ActionAssembler object;
    object.Push({S("a"), I(1), S("b"), I(2), I(2)}).Op("makeObject");
    Run(object);
    ASSERT_EQ(player.OperandStack()->Count(), 1u);
    ScriptObject* o = player.OperandStack()->Data()[0].GetObjectPointer();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(member(o, "a"), "number:1");
    EXPECT_EQ(member(o, "b"), "number:2");
    // The pair popped first is stored first.
    EXPECT_EQ(Describe(o->Table()[0].Name()), "string:b");
    ClearStack();

    ActionAssembler odd;
    odd.Push({S("a"), I(1), I(1000)}).Op("makeObject");
    Run(odd);
    ASSERT_EQ(player.OperandStack()->Count(), 1u);
    o = player.OperandStack()->Data()[0].GetObjectPointer();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(member(o, "a"), "number:1");
    ClearStack();
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

int gFinalized = 0;
void CountFinalizer(ScriptObject*, uint32_t) {
    ++gFinalized;
}

// The safe point at the last frame's pop keeps objects that only the operand stack holds.
TEST_F(InterpreterTest, SafePointKeepsObjectsHeldOnlyByTheOperandStack) {
    gFinalized = 0;
    ScriptObject* kept = player.CreateScriptObject(4);
    ScriptObject* dropped = player.CreateScriptObject(4);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(dropped, nullptr);
    kept->SetNativeFinalizer(CountFinalizer);
    dropped->SetNativeFinalizer(CountFinalizer);
    // Both counts fall to 0: both wait in the zero-count table for the safe point.
    AddObjectRef(kept);
    ReleaseObjectRef(kept);
    AddObjectRef(dropped);
    ReleaseObjectRef(dropped);
    player.PushValue(ScriptValue::Pointer(kept, ScriptValue::kTagObject));
    ActionAssembler a;
    a.PushInt(1).Op("pop");
    Run(a);
    // The dropped object was reaped at the pop of the last frame; the kept one is still there.
    EXPECT_EQ(gFinalized, 1);
    ASSERT_EQ(player.OperandStack()->Count(), 1u);
    EXPECT_EQ(player.OperandStack()->Data()[0].GetObjectPointer(), kept);
    ClearStack();
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

void Nothing(NativeCall*) {}

TEST_F(InterpreterTest, TypeOfObjectsAndFunctions) {
    ScriptObject* plain = player.CreateScriptObject(4);
    ScriptObject* function = NativeFunction(Nothing);
    AddObjectRef(plain);
    AddObjectRef(function);
    player.PushValue(ScriptValue::Pointer(plain, ScriptValue::kTagObject));
    Run(ActionAssembler().Op("typeOf"));
    EXPECT_EQ(Top(), "string:object");
    ClearStack();
    player.PushValue(ScriptValue::Pointer(function, ScriptValue::kTagObject));
    Run(ActionAssembler().Op("typeOf"));
    EXPECT_EQ(Top(), "string:function");
    ClearStack();
    ReleaseObjectRef(plain);
    ReleaseObjectRef(function);
}

// A string joined past 65535 units makes the very next action check the run time.
TEST_F(InterpreterTest, LongConcatenationForcesTheTimeCheck) {
    FakeClock clock;
    SetClockSource(&clock);
    clock.step = 5000;
    player.Host()->admin.scriptStuckTimeout = 1000;
    player.answers = {false};
    std::string chunk(40000, 'x');
    ActionAssembler a;
    a.PushString(chunk).PushString(chunk).Op("add").Op("pop");
    player.actionCounter = 100;  // far from wrapping by itself
    Run(a);
    SetClockSource(nullptr);
    EXPECT_EQ(player.questions, 1);
    EXPECT_FALSE(player.scriptAbort);
    // Short joins leave the counter alone: four actions and two items.
    player.questions = 0;
    player.actionCounter = 100;
    Run(ActionAssembler().PushString("ab").PushString("cd").Op("add").Op("pop"));
    EXPECT_EQ(player.questions, 0);
    EXPECT_EQ(player.actionCounter, 106);
}

TEST_F(InterpreterTest, NamesOfValues) {
    auto nameOf = [&](ScriptValue v) {
        ScriptValue name;
        player.ValueToName(&name, v);
        EXPECT_TRUE(name.IsInternedString());
        return Describe(name);
    };
    SetVersions(8, 8);
    ScriptValue half;
    half.SetNumber(0.5, &player);
    EXPECT_EQ(nameOf(half), "string:0.5");
    ScriptValue twelve;
    twelve.SetInt(12, &player);
    EXPECT_EQ(nameOf(twelve), "string:12");
    EXPECT_EQ(nameOf(ScriptValue()), "string:undefined");
    ScriptValue t;
    t.SetBool(1);
    EXPECT_EQ(nameOf(t), "string:true");
    SetVersions(6, 6);
    EXPECT_EQ(nameOf(ScriptValue()), "string:");
    ScriptValue nan;
    nan.SetNumber(NAN, &player);
    EXPECT_EQ(nameOf(nan), "string:NaN");
    SetVersions(7, 7);
    EXPECT_EQ(nameOf(nan), "string:0");
}

// One push of two small integers and the operator after it (or of one and an increment) run as one
// step; that step must leave stack, registers, branch and action count as the records run one by one,
// for every kind of operand (registers out of range, doubles, strings, objects, sums past the integer
// range) and every record that may follow the operator.
TEST_F(InterpreterTest, PushedPairAgreesWithRecordsRunOneByOne) {
    struct Value {
        const char* name;
        bool isObject;
        PushItem literal;
    };
    const Value values[] = {{"5", false, I(5)},     {"-3", false, I(-3)},   {"max", false, I(268435455)},
                            {"2.5", false, D(2.5)}, {"'7'", false, S("7")}, {"object", true, Undef()}};
    auto emitValue = [](ActionAssembler& a, const Value& v) {
        if (v.isObject) {
            a.PushInt(0).Op("makeObject");
        } else {
            a.Push({v.literal});
        }
    };
    // How the pair is pushed: registers 1 and 2 hold the values; 9 is past the frame's registers.
    enum Form { kRegReg, kRegLit, kLitReg, kLitLit, kOutOfRangeLit, kReg, kLit };
    const char* ops[] = {"add", "subtract", "less", "greater", "equals", "strictEquals"};
    const char* steps[] = {"increment", "decrement"};
    const int tailCount = 11;
    auto emitTail = [](ActionAssembler& a, int tail) {
        switch (tail) {
            case 1:
                a.Op("not");
                break;
            case 2:
                a.Op("not").Op("not");
                break;
            case 3:
                a.If("t").PushString("through").Jump("e").Label("t").PushString("branch").Label("e");
                break;
            case 4:
                a.Op("not").If("t").PushString("through").Jump("e").Label("t").PushString("branch").Label(
                    "e");
                break;
            case 5:
                a.StoreRegister(3).Op("pop");
                break;
            case 6:
                a.StoreRegister(3);
                break;
            case 7:
                a.StoreRegister(0).Op("pop");
                break;  // register 0 holds an object
            case 8:
                a.StoreRegister(9).Op("pop");
                break;
            case 9:
                a.StoreRegister(3).Op("pop").Jump("over").PushString("skipped").Label("over");
                break;
            case 10:
                a.Jump("over").PushString("skipped").Label("over");
                break;
            default:
                break;
        }
    };
    auto run = [&](int version, const Value& x, const Value& y, Form form, const char* op, int tail,
                   bool onePush, int* counted) {
        ActionAssembler a;
        a.PushInt(0).Op("makeObject").StoreRegister(0).Op("pop");
        emitValue(a, x);
        a.StoreRegister(1).Op("pop");
        emitValue(a, y);
        a.StoreRegister(2).Op("pop").PushString("old").StoreRegister(3).Op("pop");
        std::vector<PushItem> pair;
        switch (form) {
            case kRegReg:
                pair = {PushItem::Register(1), PushItem::Register(2)};
                break;
            case kRegLit:
                pair = {PushItem::Register(1), y.literal};
                break;
            case kLitReg:
                pair = {x.literal, PushItem::Register(2)};
                break;
            case kLitLit:
                pair = {x.literal, y.literal};
                break;
            case kOutOfRangeLit:
                pair = {PushItem::Register(9), y.literal};
                break;
            case kReg:
                pair = {PushItem::Register(1)};
                break;
            case kLit:
                pair = {x.literal};
                break;
        }
        ActionAssembler tested;
        if (onePush) {
            tested.Push(pair);
        } else if (pair.size() == 2) {
            tested.Push({pair[0]}).Push({pair[1]});
        } else {
            tested.Push(pair).Op("duplicate").Op("pop");  // keeps the push apart from the increment
        }
        tested.Op(op);
        emitTail(tested, tail);
        tested.Push({PushItem::Register(0), PushItem::Register(3)});
        std::vector<uint8_t> setUp = a.Build(false);
        std::vector<uint8_t> body = tested.Build();
        setUp.insert(setUp.end(), body.begin(), body.end());
        SetVersions(version, version);
        uint16_t before = player.actionCounter;
        EXPECT_TRUE(Queue(setUp));
        player.RunActions(1);
        *counted = static_cast<uint16_t>(player.actionCounter - before);
        std::vector<std::string> out = Stack();
        ClearStack();
        code.clear();
        return out;
    };
    auto compare = [&](int version, const Value& x, const Value& y, Form form, const char* op, int tail) {
        SCOPED_TRACE(testing::Message() << "v" << version << " " << x.name << " " << y.name << " form "
                                        << form << " " << op << " tail " << tail);
        int together = 0;
        int apart = 0;
        std::vector<std::string> a = run(version, x, y, form, op, tail, true, &together);
        std::vector<std::string> b = run(version, x, y, form, op, tail, false, &apart);
        EXPECT_EQ(a, b);
        // The one-by-one form has one push record more, or a duplicate and a pop.
        EXPECT_EQ(together + (form == kReg || form == kLit ? 2 : 1), apart);
    };
    for (int version : {5, 8}) {
        for (const Value& x : values) {
            for (const Value& y : values) {
                for (Form form : {kRegReg, kRegLit, kLitReg, kLitLit, kOutOfRangeLit}) {
                    if ((form == kLitReg || form == kLitLit) && x.isObject) continue;
                    if (form != kRegReg && form != kLitReg && y.isObject) continue;
                    for (const char* op : ops) {
                        for (int tail = 0; tail < tailCount; ++tail) compare(version, x, y, form, op, tail);
                    }
                }
            }
            for (Form form : {kReg, kLit}) {
                if (form == kLit && x.isObject) continue;
                for (const char* op : steps) {
                    for (int tail = 0; tail < tailCount; ++tail) compare(version, x, x, form, op, tail);
                }
            }
        }
    }
}

// The time check falls on the 65,536th action even when that action is inside a pair run as one step.
TEST_F(InterpreterTest, PushedPairKeepsTheTimeCheckInPlace) {
    FakeClock clock;
    SetClockSource(&clock);
    clock.step = 5000;
    player.Host()->admin.scriptStuckTimeout = 1000;  // every check finds the limit passed
    struct Case {
        bool compare;
        uint16_t counter;
        int checks;
    };
    // The add form counts 6 (push, its two items, add, store taking its pop, jump); the compare form 4
    // (push, its two items, less with its not and if).
    const Case cases[] = {{false, 0xFFF0, 0}, {false, 0xFFF9, 0}, {false, 0xFFFA, 1},
                          {false, 0xFFFE, 1}, {false, 0xFFFF, 1}, {true, 0xFFFA, 0},
                          {true, 0xFFFB, 0},  {true, 0xFFFC, 1},  {true, 0xFFFF, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "counter " << k.counter << (k.compare ? " compare" : " add"));
        player.questions = 0;
        player.answers = {false};
        ActionAssembler a;
        if (k.compare) {
            a.Push({I(2), I(1)}).Op("less").Op("not").If("end").Label("end");
        } else {
            a.Push({I(1), I(2)}).Op("add").StoreRegister(0).Op("pop").Jump("end").Label("end");
        }
        player.actionCounter = k.counter;
        Run(a);
        EXPECT_EQ(player.questions, k.checks);
        EXPECT_EQ(player.actionCounter, static_cast<uint16_t>(k.counter + (k.compare ? 4 : 6)));
        EXPECT_FALSE(player.scriptAbort);
        EXPECT_TRUE(Stack().empty());
    }
    SetClockSource(nullptr);
}

// In a loop the same pair runs again and again: each run must look at what the registers hold now.
TEST_F(InterpreterTest, PairInALoopFollowsTheRegisters) {
    // r1 counts past the integer range; the sum becomes a double on the fourth step.
    ActionAssembler a;
    a.PushInt(0).StoreRegister(0).Op("pop").PushInt(268435452).StoreRegister(1).Op("pop");
    a.Label("loop").Push({PushItem::Register(0), I(6)}).Op("less").Op("not").If("end");
    a.Push({PushItem::Register(1), I(1)}).Op("add").StoreRegister(1).Op("pop");
    a.Push({PushItem::Register(0), I(1)}).Op("add").StoreRegister(0).Op("pop");
    a.Jump("loop").Label("end").Push({PushItem::Register(1), PushItem::Register(0)});
    Run(a);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"number:268435458", "number:6"}));
    ClearStack();

    // r1 turns into a string half-way: from then on the add joins text.
    ActionAssembler b;
    b.PushInt(0).StoreRegister(0).Op("pop").PushInt(0).StoreRegister(1).Op("pop");
    b.Label("loop").Push({PushItem::Register(0), I(6)}).Op("less").Op("not").If("end");
    b.Push({PushItem::Register(0), I(2)}).Op("equals").Op("not").If("add");
    b.PushString("s").StoreRegister(1).Op("pop");
    b.Label("add").Push({PushItem::Register(1), I(1)}).Op("add").StoreRegister(1).Op("pop");
    b.Push({PushItem::Register(0), I(1)}).Op("add").StoreRegister(0).Op("pop");
    b.Jump("loop").Label("end").Push({PushItem::Register(1)});
    Run(b);
    EXPECT_EQ(Stack(), std::vector<std::string>{"string:s1111"});
    ClearStack();
}

// What a block run decoded is not used by a later run, even of other code at the same address.
TEST_F(InterpreterTest, PairDecodedInOneRunIsNotReusedByTheNext) {
    std::vector<uint8_t> bytes = ActionAssembler().Push({I(7), I(5)}).Op("add").Build();
    std::vector<uint8_t> other = ActionAssembler().Push({I(7), I(5)}).Op("less").Build();
    ASSERT_EQ(bytes.size(), other.size());
    std::vector<std::string> results;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(player.MainList()->QueueActions(&player, bytes.data(), static_cast<int32_t>(bytes.size()),
                                                    reinterpret_cast<uintptr_t>(bytes.data()), nullptr, -1,
                                                    &context));
        player.RunActions(1);
        results.push_back(Top());
        ClearStack();
        std::swap_ranges(bytes.begin(), bytes.end(), other.begin());  // the same buffer, the other code
    }
    EXPECT_EQ(results, (std::vector<std::string>{"number:12", "bool:false", "number:12"}));
}

// Loops of pairs still ask the host once every 65,536 actions, wherever the count starts.
TEST_F(InterpreterTest, PairLoopPassesEveryTimeCheck) {
    FakeClock clock;
    SetClockSource(&clock);
    clock.step = 5000;
    player.Host()->admin.scriptStuckTimeout = 1000;  // every check finds the limit passed
    constexpr int kSteps = 20000;
    // Set-up 3, then 10 per step (test 4, then add, store with its pop and jump 6), the last test 4;
    // each push counts its items too.
    constexpr uint32_t kActions = 3 + 10 * kSteps + 4;
    for (uint32_t start : {0u, 11000u, 11100u, 65535u}) {
        SCOPED_TRACE(start);
        player.questions = 0;
        player.answers = {false, false, false, false};
        ActionAssembler a;
        a.PushInt(0).StoreRegister(0).Op("pop");
        a.Label("loop").Push({PushItem::Register(0), I(kSteps)}).Op("less").Op("not").If("end");
        a.Push({PushItem::Register(0), I(1)}).Op("add").StoreRegister(0).Op("pop").Jump("loop").Label("end");
        player.actionCounter = static_cast<uint16_t>(start);
        Run(a);
        EXPECT_EQ(player.questions, static_cast<int>((start + kActions) / 65536));
        EXPECT_EQ(player.actionCounter, static_cast<uint16_t>(start + kActions));
        EXPECT_FALSE(player.scriptAbort);
    }
    SetClockSource(nullptr);
}

// Pushes cut short by the block's end: nothing past the block is read.
TEST_F(InterpreterTest, PushesAtTheBlockEndReadNothingPastIt) {
    GuardedCode guard;
    ASSERT_TRUE(guard.Valid());
    auto runGuarded = [&](const std::vector<uint8_t>& bytes) {
        const uint8_t* at = guard.Place(bytes);
        EXPECT_TRUE(player.MainList()->QueueActions(&player, at, static_cast<int32_t>(bytes.size()),
                                                    reinterpret_cast<uintptr_t>(at), nullptr, -1, &context));
        player.RunActions(1);
        std::vector<std::string> out = Stack();
        ClearStack();
        return out;
    };
    // An empty push as the last record.
    EXPECT_TRUE(runGuarded({0x96, 0, 0}).empty());
    // A pair whose operator would start exactly at the end.
    EXPECT_EQ(runGuarded(ActionAssembler().Push({I(1), I(2)}).Build(false)),
              (std::vector<std::string>{"number:1", "number:2"}));
    // A pair and its add, the store after it cut off.
    std::vector<uint8_t> cut = ActionAssembler().Push({I(1), I(2)}).Op("add").Build(false);
    cut.push_back(0x87);
    EXPECT_EQ(runGuarded(cut), std::vector<std::string>{"number:3"});
    // A comparison whose if record is cut short.
    std::vector<uint8_t> cutIf = ActionAssembler().Push({I(1), I(2)}).Op("less").Build(false);
    cutIf.insert(cutIf.end(), {0x9D, 2, 0, 1});
    EXPECT_EQ(runGuarded(cutIf), std::vector<std::string>{"bool:true"});
}

}  // namespace
}  // namespace tvx
