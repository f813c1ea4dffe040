// try/catch/finally across blocks, frames and nested runs; construction, classes and interfaces;
// enumeration; getters; and hostile code that must neither run away nor read past its block.
#include <gtest/gtest.h>

#include <algorithm>

#include "GuardedCode.h"
#include "ScriptFixture.h"
#include "net/SecurityScope.h"
#include "script/ScriptFrame.h"
#include "script/ScriptFunction.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

PushItem S(const char* s) { return PushItem::String(s); }
PushItem I(int32_t n) { return PushItem::Int(n); }

using ScriptControl = ScriptFixture;

// Appends "piece" to the level's variable "log".
ActionAssembler& Log(ActionAssembler& a, const char* piece) {
    // Pushes the name twice because setVariable needs it beneath the new value. With log at "t"
    // and piece "c" the stack goes "log","log", then "log","t", then "log","t","c", then
    // "log","tc", and setVariable takes both. The variable is read before it is written, so a
    // script sets log before its first piece.
    return a.Push({S("log"), S("log")}).Op("getVariable").Push({S(piece)}).Op("add").Op("setVariable");
}

// Returns a new assembler that begins with the log step, so a caller can go on appending to it,
// such as a throw that must come after the piece is written.
ActionAssembler Logged(const char* piece) {
    ActionAssembler a;
    Log(a, piece);
    return a;
}

// The smallest block that throws: the thrown value is the string on top of the stack, and nothing
// follows the throw.
ActionAssembler Throw(const char* value) {
    ActionAssembler a;
    a.Push({S(value)}).Op("throw");
    return a;
}

// The trace action's lines reach the player's trace sink (tvxplayer --trace), as trace()'s do.
std::vector<std::string>* gTraced = nullptr;
// A plain function cannot capture the test's vector, so it reaches it through gTraced. It follows
// the pointer unchecked: gTraced must point at a vector for as long as this function is installed
// as the sink.
void KeepTraced(const char* line, int32_t) { gTraced->push_back(line); }

TEST_F(ScriptControl, TheTraceActionWritesToTheTraceSink) {
    Start(8);
    std::vector<std::string> traced;
    gTraced = &traced;
    player.traceSink = KeepTraced;
    ActionAssembler a;
    // One trace for each kind of value, to pin the text it is turned into: a string as it is, the
    // integer 42 as "42", and undefined as the word "undefined".
    a.Push({S("one")}).Op("trace").Push({I(42)}).Op("trace").Push({PushItem::Undefined()}).Op("trace");
    Run(a);
    // The sink is taken out before the pointer is cleared, so there is no moment at which a traced
    // line could go through a null gTraced.
    player.traceSink = nullptr;
    gTraced = nullptr;
    EXPECT_EQ(traced, (std::vector<std::string>{"one", "42", "undefined"}));
}

// One row of the table. log and caught hold the bare text; the loop puts "string:" in front, so a
// value of another type with the same text fails the row.
struct TryCase {
    const char* name;
    ActionAssembler code;
    const char* log;
    const char* caught;  // the level's "caught" afterwards
};

TEST_F(ScriptControl, TryCatchFinallyTable) {
    Start(7);
    std::vector<TryCase> cases;
    {
        // try { throw } catch (e) { caught = e } in frame-level code.
        ActionAssembler catchBody;
        // getVariable takes just the top name, e, and leaves "caught" below its value, which is
        // the order setVariable needs. The catch blocks below copy their thrown value in the same
        // way.
        catchBody.Push({S("caught"), S("e")}).Op("getVariable").Op("setVariable");
        Log(catchBody, "c");
        ActionAssembler a;
        a.Push({S("log"), S("")}).Op("setVariable");
        ActionAssembler body = Logged("t");
        // The 1 and 2 are left on the stack on purpose when "one" is thrown. The try was entered
        // with an empty stack, so both must be dropped on the way to the catch block, which the
        // loop's stack check confirms.
        body.Push({I(1), I(2)}).Push({S("one")}).Op("throw");
        Log(body, "never");
        ActionAssembler finallyBody = Logged("f");
        a.Try(body, &catchBody, &finallyBody, "e");
        Log(a, "-after");
        // t comes from the try body, c from the catch and f from the finally block. "-after" shows
        // that the throw counts as handled, so the code behind the try goes on.
        cases.push_back({"catch then finally", a, "tcf-after", "one"});
    }
    {
        // A throw inside the catch block runs the finally block and goes on to the outer handler.
        ActionAssembler innerCatch = Logged("c1");
        // The inner catch has already taken "one" when it throws "two". The same inner try must
        // not catch this second value, or c1 would be logged again.
        innerCatch.Push({S("two")}).Op("throw");
        ActionAssembler innerFinally = Logged("f1");
        ActionAssembler inner;
        inner.Try(Throw("one"), &innerCatch, &innerFinally, "e");
        // Reached only if the inner try ended normally. After its finally block the throw of "two"
        // is still pending, so control passes to the outer catch instead.
        Log(inner, "never");
        ActionAssembler outerCatch;
        outerCatch.Push({S("caught"), S("e")}).Op("getVariable").Op("setVariable");
        Log(outerCatch, "c2");
        ActionAssembler a;
        a.Push({S("log"), S("")}).Op("setVariable").Try(inner, &outerCatch, nullptr, "e");
        // "two" in caught shows that the newer throw took the place of "one"; the order c1, f1, c2
        // shows that the inner finally ran before the outer handler.
        cases.push_back({"throw from catch", a, "c1f1c2", "two"});
    }
    {
        // A function without handlers ends by throwing; the caller's try catches it.
        ActionAssembler f = Logged("f");
        f.Push({S("three")}).Op("throw");
        Log(f, "never");
        ActionAssembler call;
        // callFunction takes the name from the top, then the argument count, here 0. The pop would
        // drop the call's result, but the throw leaves this code before there is one.
        call.Push({I(0), S("thrower")}).Op("callFunction").Op("pop");
        Log(call, "never");
        ActionAssembler catchBody;
        catchBody.Push({S("caught"), S("e")}).Op("getVariable").Op("setVariable");
        ActionAssembler a;
        a.Push({S("log"), S("")}).Op("setVariable").DefineFunction("thrower", {}, f).Try(call, &catchBody, nullptr, "e");
        cases.push_back({"across frames", a, "f", "three"});
    }
    {
        // A throw inside a finally block entered for a return replaces the return.
        ActionAssembler tryBody;
        tryBody.Push({I(5)}).Op("return");
        ActionAssembler finallyBody = Logged("f");
        finallyBody.Push({S("four")}).Op("throw");
        ActionAssembler f;
        // With no catch block and an empty name the try has just a body and a finally block, so it
        // stops a return or a throw long enough to run the finally block and then lets it go on.
        f.Try(tryBody, nullptr, &finallyBody, "");
        ActionAssembler call;
        // "returned" lies under the call as the name for setVariable. The throw from g skips that
        // action, so this name must also be cleared from the stack, and the returned 5 is never
        // stored.
        call.Push({S("returned"), I(0), S("g")}).Op("callFunction").Op("setVariable");
        ActionAssembler catchBody;
        catchBody.Push({S("caught"), S("e")}).Op("getVariable").Op("setVariable");
        ActionAssembler a;
        a.Push({S("log"), S("")}).Op("setVariable").DefineFunction("g", {}, f).Try(call, &catchBody, nullptr, "e");
        cases.push_back({"throw in finally replaces return", a, "f", "four"});
    }
    {
        // A thrown value crosses a nested run: valueOf throws while the caller converts the object.
        ActionAssembler valueOf = Logged("v");
        valueOf.Push({S("five")}).Op("throw");
        ActionAssembler convert;
        // toNumber on an object calls its valueOf, which starts a run inside this action. The
        // throw has to end that run and then be taken up again by the try around the conversion.
        convert.Push({S("o")}).Op("getVariable").Op("toNumber").Op("pop");
        // If the inner run swallowed the throw, the conversion would come back and this would make
        // the log "v-next" instead of "v".
        Log(convert, "-next");
        ActionAssembler catchBody;
        catchBody.Push({S("caught"), S("e")}).Op("getVariable").Op("setVariable");
        ActionAssembler a;
        a.Push({S("log"), S("")}).Op("setVariable");
        a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
        // setMember takes object, name and value in that order from the bottom up. The function
        // has an empty name, so defining it leaves it on the stack as the value instead of storing
        // it in a variable.
        a.Push({S("o")}).Op("getVariable").Push({S("valueOf")}).DefineFunction("", {}, valueOf).Op("setMember");
        a.Try(convert, &catchBody, nullptr, "e");
        cases.push_back({"across a nested run", a, "v", "five"});
    }
    for (TryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one level. Without this a case whose catch block never ran could pass on
        // the value left by the case before it; log needs no such step, as each case's code sets
        // it first.
        Level()->DeleteProperty(Name("caught"));
        Run(c.code);
        EXPECT_EQ(Var("log"), std::string("string:") + c.log);
        EXPECT_EQ(Var("caught"), std::string("string:") + c.caught);
        EXPECT_EQ(Stack(), std::vector<std::string>{}) << "the stack is back at the try's depth";
        // Clears what a failed case may have left, so that one failure does not also fail the
        // cases after it.
        ClearStack();
        // No throw or return may stay pending after the block, or it would act on whatever runs
        // next.
        EXPECT_EQ(player.pendingCompletion, 0);
        EXPECT_EQ(player.topFrame, nullptr);
    }
}

TEST_F(ScriptControl, ReturnInsideTryRunsTheFinallyBlockFirst) {
    Start(7);
    ActionAssembler tryBody;
    tryBody.Push({I(5)}).Op("return");
    ActionAssembler finallyBody;
    finallyBody.Push({S("x"), I(1)}).Op("setVariable");
    ActionAssembler f;
    f.Try(tryBody, nullptr, &finallyBody, "");
    // Stands behind the try in the same function. The return is resumed once the finally block is
    // done, so this must not run: x has to stay 1, not become 99.
    f.Push({S("x"), I(99)}).Op("setVariable");
    ActionAssembler a;
    // x is read by the caller right after the call, as the callee left it.
    a.DefineFunction("f", {}, f).Push({S("r"), I(0), S("f")}).Op("callFunction").Op("setVariable");
    // Copies x in the caller's own code, which shows that the finally block had already run when
    // the call returned, not merely by the end of the block.
    a.Push({S("xSeen"), S("x")}).Op("getVariable").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("r"), "number:5");
    EXPECT_EQ(Var("xSeen"), "number:1");
}

TEST_F(ScriptControl, TheCatchScopeLastsThroughTheActionAfterItsBlock) {
    Start(7);
    ActionAssembler catchBody;
    // The last push leaves "edge" and "e" on the stack without looking e up. The lookup is made by
    // the first action behind the catch block, which is the boundary this test is about.
    catchBody.Push({S("in"), S("e")}).Op("getVariable").Op("setVariable").Push({S("edge"), S("e")});
    ActionAssembler a;
    a.Try(Throw("v"), &catchBody, nullptr, "e");
    // The first action after the catch block still sees e; the ones after it do not.
    a.Op("getVariable").Op("setVariable");
    // One pair of actions later the name e must be unknown again, so the lookup gives undefined
    // and not "v".
    a.Push({S("after"), S("e")}).Op("getVariable").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("in"), "string:v");
    EXPECT_EQ(Var("edge"), "string:v");
    EXPECT_EQ(Var("after"), "undefined");
}

TEST_F(ScriptControl, AnUncaughtThrowEndsOnlyItsBlock) {
    Start(7);
    ActionAssembler a = Throw("lost");
    // Belongs to the same block as the throw and so must be skipped, while the separate block run
    // next has to work as usual.
    a.Push({S("never"), I(1)}).Op("setVariable");
    Run(a);
    ActionAssembler b;
    b.Push({S("next"), I(1)}).Op("setVariable");
    Run(b);
    // "missing" means that the variable does not exist at all, which differs from a variable that
    // holds undefined.
    EXPECT_EQ(Var("never"), "missing");
    EXPECT_EQ(Var("next"), "number:1");
    EXPECT_EQ(player.pendingCompletion, 0);
}

// Runs the code: function A() { this.a = 1 }; A.prototype.hi = function () { return "A" + this.k };
// function B() { super(); this.b = 2 }; B extends A; B.prototype.hi = function () { return "B" +
// super.hi() }; function C() { super() }; C extends B.
ActionAssembler ClassesCode() {
    ActionAssembler a;
    // Leaves the class's prototype on the stack as the object for a following setMember, so each
    // use is followed by a member name, a function and that action.
    auto proto = [&](const char* cls) {
        a.Push({S(cls)}).Op("getVariable").Push({S("prototype")}).Op("getMember");
    };
    auto superCall = [](ActionAssembler& body) {
        // super() is written as a method call with an undefined name, which calls the object
        // itself and not one of its members. The operands are the count 0, super, and the
        // undefined name on top; pop drops the result.
        body.Push({I(0), S("super")}).Op("getVariable").Push({PushItem::Undefined()}).Op("callMethod").Op("pop");
    };
    ActionAssembler aBody;
    aBody.Push({S("this")}).Op("getVariable").Push({S("a"), I(1)}).Op("setMember");
    a.DefineFunction("A", {}, aBody);
    proto("A");
    a.Push({S("hi")});
    ActionAssembler aHi;
    // "A" waits at the bottom while this.k is read, then add joins them. k is not set by any class
    // here, so the result depends on which object this is.
    aHi.Push({S("A"), S("this")}).Op("getVariable").Push({S("k")}).Op("getMember").Op("add").Op("return");
    a.DefineFunction("", {}, aHi).Op("setMember");
    ActionAssembler bBody;
    superCall(bBody);
    bBody.Push({S("this")}).Op("getVariable").Push({S("b"), I(2)}).Op("setMember");
    a.DefineFunction("B", {}, bBody);
    // extends takes the subclass first and the superclass on top. It gives B a new prototype, so
    // it must come before hi is stored on B's prototype; a method put there earlier would be lost
    // with the old one.
    a.Push({S("B")}).Op("getVariable").Push({S("A")}).Op("getVariable").Op("extends");
    proto("B");
    a.Push({S("hi")});
    ActionAssembler bHi;
    // Builds "B" + super.hi(): "B" stays below the count 0, super and "hi" until the call has
    // replaced those three by its result, which add then appends.
    bHi.Push({S("B"), I(0), S("super")}).Op("getVariable").Push({S("hi")}).Op("callMethod").Op("add").Op("return");
    a.DefineFunction("", {}, bHi).Op("setMember");
    ActionAssembler cBody;
    superCall(cBody);
    a.DefineFunction("C", {}, cBody);
    // C gets no hi of its own, so a call on a C object has to find B's through the prototype
    // chain. That separates the object's class from the class super is counted from.
    a.Push({S("C")}).Op("getVariable").Push({S("B")}).Op("getVariable").Op("extends");
    return a;
}

TEST_F(ScriptControl, NewExtendsAndSuperCallsOfMethodsAndConstructors) {
    Start(7);
    ActionAssembler a = ClassesCode();
    // new takes the class name from the top, then the argument count. "o" waits below as the name
    // under which setVariable stores the finished object.
    a.Push({S("o"), I(0), S("C")}).Op("new").Op("setVariable");
    // k is set on the instance alone. The "!" at the end of the result therefore shows that
    // super.hi() ran with o as its this, not with a prototype.
    a.Push({S("o")}).Op("getVariable").Push({S("k"), S("!")}).Op("setMember");
    a.Push({S("r"), I(0), S("o")}).Op("getVariable").Push({S("hi")}).Op("callMethod").Op("setVariable");
    for (const char* cls : {"A", "B", "C"}) {
        std::string name = std::string("is") + cls;
        a.Push({S(name.c_str()), S("o")}).Op("getVariable").Push({S(cls)}).Op("getVariable").Op("instanceOf").Op("setVariable");
    }
    Run(a);
    ScriptObject* o = ObjectVar("o");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Member(o, "a"), "number:1") << "super() reached A through B";
    EXPECT_EQ(Member(o, "b"), "number:2");
    // hi is found on B's prototype two steps above o: super.hi starts above that, at A's prototype.
    EXPECT_EQ(Var("r"), "string:BA!");
    EXPECT_EQ(Var("isA"), "bool:true");
    EXPECT_EQ(Var("isB"), "bool:true");
    EXPECT_EQ(Var("isC"), "bool:true");
    ScriptProperty* hidden = o->FindPropertyByRule(Name("__constructor__"));
    ASSERT_NE(hidden, nullptr);
    // The hidden member must name C, the class given to new, although the constructors of B and A
    // also ran on the same object through super().
    EXPECT_EQ(player.ValueToObject(hidden->value), ObjectVar("C"));
    EXPECT_NE(hidden->GetFlags() & kDontEnum, 0);
    EXPECT_EQ(o->FindPropertyByRule(Name("constructor")), nullptr) << "version 7 sets no constructor member";
}

TEST_F(ScriptControl, NewPushesTheObjectBeforeTheBodyRunsAndDropsItsReturn) {
    Start(6);
    ActionAssembler body;
    // The body sees the new object as this and returns something else, which is dropped.
    body.Push({S("seenThis"), S("this")}).Op("getVariable").Op("setVariable").Push({I(42)}).Op("return");
    ActionAssembler a;
    // The result is left on the stack and not stored, so the test can look at exactly what new
    // pushed.
    a.DefineFunction("F", {}, body).Push({I(0), S("F")}).Op("new");
    Run(a);
    // Exactly one value may remain. Two would mean that the body's 42 was kept beside the object;
    // the comparison with seenThis then shows that the one value is the object the body saw.
    ASSERT_EQ(Stack().size(), 1u);
    ScriptObject* made = player.ValueToObject(player.OperandStack()->Data()[0]);
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(made, ObjectVar("seenThis"));
    ASSERT_NE(made->FindPropertyByRule(Name("constructor")), nullptr) << "version 6 sets constructor";
    // The new object's prototype is the object held by F's prototype member.
    EXPECT_EQ(made->GetProto(), player.ValueToObject(ObjectVar("F")->FindPropertyByRule(Name("prototype"))->value));
}

void NativeConstructor(NativeCall* call) {
    // Skips a this that is not an object, so the handler writes only where there is something to
    // write to.
    if (ScriptObject* self = call->player->ValueToObject(call->thisValue)) {
        ScriptValue name;
        call->player->InternName(&name, "made");
        // Stores the call's construct flag on the new object. One member thus shows two things:
        // that native code gets the new object as this, and that it can tell new from a plain
        // call.
        self->SetMember(name, ScriptValue::FromInteger(call->construct), 0);
    }
}

TEST_F(ScriptControl, NewOnANativeConstructor) {
    Start(7);
    ScriptObject* f = player.CreateScriptObject(0);
    f->SetNativeHandler(NativeConstructor);
    ScriptValue fv;
    fv.SetObject(f);
    // Placed on the global object, so the script can find the constructor by the plain name N.
    global->SetMember(Name("N"), fv, 0);
    ActionAssembler a;
    a.Push({S("n"), I(0), S("N")}).Op("new").Op("setVariable");
    Run(a);
    EXPECT_EQ(Member(ObjectVar("n"), "made"), "number:1");
}

TEST_F(ScriptControl, InstanceOfThroughInterfacesAndCast) {
    Start(7);
    ActionAssembler a;
    for (const char* name : {"I1", "I2", "K", "Other"}) a.DefineFunction(name, {}, ActionAssembler());
    // I1 implements I2; K implements I1.
    a.Push({S("I2")}).Op("getVariable").Push({I(1), S("I1")}).Op("getVariable").Op("implements");
    // implements takes the constructor from the top, then the count, then that many interfaces
    // below it: here K, 1 and I1.
    a.Push({S("I1")}).Op("getVariable").Push({I(1), S("K")}).Op("getVariable").Op("implements");
    // No extends is used, so I1 and I2 are not on o's prototype chain. A true answer can come only
    // from the recorded interfaces.
    a.Push({S("o"), I(0), S("K")}).Op("new").Op("setVariable");
    for (const char* cls : {"I1", "I2", "Other"}) {
        std::string name = std::string("is") + cls;
        a.Push({S(name.c_str()), S("o")}).Op("getVariable").Push({S(cls)}).Op("getVariable").Op("instanceOf").Op("setVariable");
    }
    // cast takes the class first and the object on top. A match gives back the same object, a
    // mismatch gives null, and neither throws.
    a.Push({S("asI2"), S("I2")}).Op("getVariable").Push({S("o")}).Op("getVariable").Op("cast").Op("setVariable");
    a.Push({S("asOther"), S("Other")}).Op("getVariable").Push({S("o")}).Op("getVariable").Op("cast").Op("setVariable");
    // implements with count 0 takes only the constructor and the count.
    a.Push({S("left"), I(0), S("K")}).Op("getVariable").Op("implements");
    Run(a);
    EXPECT_EQ(Var("isI1"), "bool:true");
    EXPECT_EQ(Var("isI2"), "bool:true") << "through the interface's own interface";
    EXPECT_EQ(Var("isOther"), "bool:false");
    EXPECT_EQ(ObjectVar("asI2"), ObjectVar("o"));
    EXPECT_EQ(Var("asOther"), "null");
    // "left" was pushed just below a count of 0. Had implements taken one operand too many, it
    // would be gone; had it pushed a result, there would be a second entry.
    EXPECT_EQ(Stack(), std::vector<std::string>{"string:left"});
}

TEST_F(ScriptControl, EnumerationOrderAndHiddenNames) {
    Start(7);
    ActionAssembler a;
    a.Push({S("c"), I(1)}).Op("setVariable");
    a.Push({S("hiddenName"), I(1)}).Op("setVariable");
    Run(a);
    // Sets the flag from outside the script. The variable still exists and can be read, but
    // enumeration must pass over it.
    Level()->FindPropertyByRule(Name("hiddenName"))->SetFlags(kDontEnum);
    ClearStack();
    ActionAssembler e;
    e.Push({S("_root")}).Op("getVariable").Op("enumerateObject");
    Run(e);
    // Children first in display-list order, then the clip's own names ("$version", which level 0 has before
    // any movie, then c); the interpreter pops c first.
    EXPECT_EQ(Stack(), (std::vector<std::string>{"undefined", "string:a", "string:b", "string:$version", "string:c"}));
    // The undefined at the bottom is the end mark: a script pops names from the top until it meets
    // it.
    ClearStack();

    // A prototype's name shadowed by the object's own is pushed once.
    ActionAssembler p;
    // makeObject takes a count of pairs from the top, then each value with its name below it: 2
    // here, for x = 1 and y = 2. "base" stays underneath for setVariable.
    p.Push({S("base"), S("x"), I(1), S("y"), I(2), I(2)}).Op("makeObject").Op("setVariable");
    p.Push({S("o"), S("x"), I(3), I(1)}).Op("makeObject").Op("setVariable");
    // Makes base the prototype of o by assignment. Now x exists on both objects and y on base
    // alone, so a correct walk lists each of them once.
    p.Push({S("o")}).Op("getVariable").Push({S("__proto__"), S("base")}).Op("getVariable").Op("setMember");
    p.Push({S("o")}).Op("getVariable").Op("enumerateObject");
    Run(p);
    std::vector<std::string> names = Stack();
    // Checked first, because the lines below index the list. The names are counted one by one and
    // no full list is compared, so other names and their order do not matter here.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "undefined");
    EXPECT_EQ(std::count(names.begin(), names.end(), "string:x"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "string:y"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "string:__proto__"), 1);
}

// Defines o.p with a getter that counts its calls and reads o.p again; reads o.p once.
void RunSelfReadingGetter(ScriptFixture& f, CorePlayer& player) {
    // Counts before it reads p again, so count is the number of times the getter was entered, even
    // when the inner read is refused.
    ActionAssembler getter;
    getter.Push({S("count"), S("count")}).Op("getVariable").Push({I(1)}).Op("add").Op("setVariable");
    getter.Push({S("this")}).Op("getVariable").Push({S("p")}).Op("getMember").Op("return");
    ActionAssembler a;
    a.DefineFunction("getP", {}, getter);
    a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
    f.Run(a);
    ScriptObject* o = f.ObjectVar("o");
    ASSERT_NE(o, nullptr);
    ScriptValue g;
    g.SetObject(f.ObjectVar("getP"));
    ScriptValue none;
    // A null setter: p can be read through the getter, and no function is given for writes.
    none.SetNull();
    ASSERT_TRUE(o->AddProperty(f.Name("p"), g, none, 0));
    ActionAssembler read;
    // Set in the block that reads p, so only entries caused by that one read are counted.
    read.Push({S("count"), I(0)}).Op("setVariable");
    read.Push({S("r"), S("o")}).Op("getVariable").Push({S("p")}).Op("getMember").Op("setVariable");
    f.Run(read);
    // The refused innermost read gives undefined, and each getter on the way out returns what it
    // got.
    EXPECT_EQ(f.Var("r"), "undefined");
    // The nesting must be stopped by the getter's own limit. Reaching the frame limit would abort
    // scripts altogether, as RecursionPastTheLimitAbortsCleanly shows.
    EXPECT_FALSE(player.scriptAbort);
}

TEST_F(ScriptControl, AGetterThatReadsItselfIsEntered65TimesByVersion7Code) {
    Start(7);
    RunSelfReadingGetter(*this, player);
    // The first entry plus 64 nested ones; the next read is refused.
    EXPECT_EQ(Var("count"), "number:65");
}

TEST_F(ScriptControl, AGetterThatReadsItselfIsEnteredOnceByVersion6Code) {
    Start(6);
    RunSelfReadingGetter(*this, player);
    // In version 6 code the getter's own read of p is already refused, so only the outer read
    // enters it.
    EXPECT_EQ(Var("count"), "number:1");
}

TEST_F(ScriptControl, CountsPastTheStackAndNegativeCounts) {
    Start(7);
    ActionAssembler body;
    // arguments.length tells how many values the call really handed over, whatever count the
    // caller claimed.
    body.Push({S("seen"), S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("setVariable");
    ActionAssembler a;
    a.DefineFunction("f", {}, body);
    Run(a);
    ClearStack();
    // A count far above what the stack holds, a negative one, and the largest int32, which would
    // overflow if anything were added to it before it is limited.
    for (int32_t count : {1000000, -5, 0x7FFFFFFF}) {
        SCOPED_TRACE(count);
        ActionAssembler call;
        // Once the name and the count are taken, 7 and 8 are the only values left for arguments.
        call.Push({I(7), I(8), I(count), S("f")}).Op("callFunction");
        Run(call);
        EXPECT_EQ(Var("seen"), count < 0 ? "number:0" : "number:2");
        // With a large count 7 and 8 are used up and the result remains, so 1. With -5 no argument
        // is taken, so 7 and 8 stay below the result, which makes 3.
        EXPECT_EQ(Stack().size(), count < 0 ? 3u : 1u);
        ClearStack();
        // Array and object literals clamp the same way.
        ActionAssembler literal;
        literal.Push({I(1), I(count)}).Op("makeArray").Op("pop");
        Run(literal);
        // The array uses up the 1 for the large counts and pop drops the array, so the stack is
        // empty. For the negative count the 1 is not claimed by the array, and the check accepts
        // what is left.
        EXPECT_TRUE(Stack().empty() || count < 0);
        ClearStack();
    }
}

TEST_F(ScriptControl, RecursionPastTheLimitAbortsCleanly) {
    Start(7);
    ActionAssembler body;
    // Counts on entry, before the call that may be refused, so depth ends as the number of bodies
    // that really started.
    body.Push({S("depth"), S("depth")}).Op("getVariable").Op("increment").Op("setVariable");
    body.Push({I(0), S("f")}).Op("callFunction").Op("pop");
    ActionAssembler a;
    a.Push({S("depth"), I(0)}).Op("setVariable").DefineFunction("f", {}, body).Push({I(0), S("f")}).Op("callFunction");
    a.Push({S("after"), I(1)}).Op("setVariable");
    Run(a);
    EXPECT_TRUE(player.scriptAbort);
    EXPECT_EQ(player.topFrame, nullptr) << "no frame is left running";
    EXPECT_EQ(player.frameDepth, 0);
    // The abort ends the calling block too: the statement after the call must not run.
    EXPECT_EQ(Var("after"), "missing");
    EXPECT_EQ(Var("depth"), "number:255") << "the frame limit (256 with the block's own) stopped it";
    player.ResetActionQueues();
}

TEST_F(ScriptControl, BodiesAndRangesReachingPastTheBlockAreRefused) {
    Start(7);
    GuardedCode guard;
    ASSERT_TRUE(guard.Valid());
    // The code is run from the address the guard returns and not from the vector, and the size
    // passed on is exactly that of the bytes, with nothing spare behind them.
    auto runGuarded = [&](std::vector<uint8_t> bytes) {
        const uint8_t* at = guard.Place(bytes);
        ASSERT_TRUE(player.MainList()->QueueActions(&player, at, static_cast<int32_t>(bytes.size()),
                                                    reinterpret_cast<uintptr_t>(at), &stage.level, -1, &context));
        player.RunActions(1);
    };
    // The variable ran shows that the block started. The empty object is the operand a with record
    // takes. The block is built without an end code, so the interpreter goes straight on to the
    // record appended after it.
    auto before = [] {
        ActionAssembler a;
        a.Push({S("ran"), I(1)}).Op("setVariable").Push({I(0)}).Op("makeObject");
        return a.Build(false);
    };
    // with, function and try records whose bodies claim more bytes than the block holds.
    std::vector<std::vector<uint8_t>> records = {
        {0x94, 2, 0, 0x10, 0x00},
        {0x9B, 6, 0, 'f', 0, 0, 0, 0x40, 0},
        {0x8E, 9, 0, 'g', 0, 0, 0, 0, 0, 0, 0x7F, 0},
        {0x8F, 8, 0, 1, 1, 0, 0x00, 0x10, 0, 0, 'e'},
    };
    for (std::vector<uint8_t>& r : records) {
        // Names a failing row by its first byte, the record's action code.
        SCOPED_TRACE(static_cast<int>(r[0]));
        // The rows share one level, so ran must be removed or a later row could pass on an earlier
        // row's value.
        Level()->DeleteProperty(Name("ran"));
        std::vector<uint8_t> bytes = before();
        bytes.insert(bytes.end(), r.begin(), r.end());
        // A few bytes of what would be the body, then the block ends.
        bytes.insert(bytes.end(), {0x96, 0x02});
        runGuarded(bytes);
        // The code before the record still ran: the refusal comes at the record, not for the whole
        // block in advance.
        EXPECT_EQ(Var("ran"), "number:1");
        // A refused function record must not leave a function behind whose body reaches past the
        // block.
        EXPECT_EQ(Var("f"), "missing");
        EXPECT_EQ(Var("g"), "missing");
        EXPECT_EQ(player.topFrame, nullptr);
        // The object pushed ahead of the record may still be there when it is refused, so the next
        // row starts from a cleared stack.
        ClearStack();
    }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// _global.log = _global.log + piece, runnable from any clip.
std::vector<uint8_t> GlobalLog(const char* piece) {
    ActionAssembler a;
    // Goes through _global by name, because a plain setVariable could store log on whichever clip
    // runs the code. The first _global and "log" stay at the bottom as the target for setMember,
    // while the second pair is used to read the old value.
    a.Push({S("_global")}).Op("getVariable").Push({S("log"), S("_global")}).Op("getVariable");
    a.Push({S("log")}).Op("getMember").Push({S(piece)}).Op("add").Op("setMember");
    return a.Build();
}

TEST(ClipConstruction, InitThenConstructThenMainAndTheClipGetsItsClass) {
    using namespace builder;
    testing::Stage stage;
    CorePlayer& player = stage.player;
    ScriptObject* global = player.CreateScriptObject(4);
    player.SetGlobalObject(global);
    // _global.MovieClip with a prototype, so that the class a placed clip gets can be seen.
    ScriptObject* movieClip = player.CreateScriptObject(4);
    ScriptObject* prototype = player.CreateScriptObject(4);
    ScriptValue v;
    // One value is used twice: first to hang the prototype on the class, then to put the class on
    // the global object.
    v.SetObject(prototype);
    movieClip->SetMemberByName("prototype", v, 0);
    v.SetObject(movieClip);
    global->SetMemberByName("MovieClip", v, 0);
    ScriptValue empty;
    empty.SetString(&player, "", 8);
    // log has to exist before the movie loads, because GlobalLog reads the old value before it
    // adds a piece.
    global->SetMemberByName("log", empty, 0);

    MovieBuilder movie;
    movie.SetVersion(7);
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    movie.AddTag(kTagInitActions, TagWriter().U16(10).Bytes(GlobalLog("init")).Data());
    PlaceDesc place;
    place.depth = 1;
    place.character = 10;
    place.name = "clip";
    place.clipActions = ClipActionsBytes(7, {{0x40000, 0, GlobalLog("construct")}});
    AddPlace(movie, place);
    // Follows the placement in the same frame, so the test can tell whether the clip's construct
    // handler runs before the frame's own code.
    movie.AddTag(kTagActions, GlobalLog("main"));
    movie.ShowFrame();
    stage.Load(movie.Build());
    player.movieStarted = true;
    player.RunActions(0);

    ScriptProperty* log = global->GetMemberByName("log");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(DescribeValue(log->value), "string:initconstructmain");
    DisplayObject* clip = stage.ChildAt(1);
    ASSERT_NE(clip, nullptr);
    // The prototype made above is compared by identity, so only the class found through
    // _global.MovieClip satisfies this.
    EXPECT_EQ(clip->timeline->GetRootObject()->GetProto(), prototype) << "the clip is a MovieClip";
    player.SetGlobalObject(nullptr);
}

// Once the recursion limit has stopped every script, constructing a clip with construct handlers (a
// plain sprite, or one of a registered class) runs nothing, and leaves the frames and the operand
// stack as they were, however many times it happens.
TEST(ClipConstruction, UnderTheAbortAConstructedClipLeavesTheFramesAndTheStackAsTheyWere) {
    using namespace builder;
    testing::Stage stage;
    CorePlayer& player = stage.player;
    ScriptObject* global = player.CreateScriptObject(4);
    player.SetGlobalObject(global);
    ScriptValue empty;
    empty.SetString(&player, "", 8);
    global->SetMemberByName("log", empty, 0);
    player.DefineNativeFunction(
        global, "register",
        [](NativeCall* call) {
            // The symbol name is fixed here and the class is the single argument. A call without
            // arguments registers nothing.
            if (call->argc > 0) call->player->RegisterClass("widget", call->player->ValueToObject(call->args[0]));
        },
        0);

    MovieBuilder movie;
    movie.SetVersion(7);
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    AddSprite(movie, 11, sprite);
    // Sprites 10 and 11 have the same content, but only 11 carries the export name, so only clips
    // made from 11 can get the registered class.
    movie.AddTag(kTagExport, TagWriter().U16(1).U16(11).String("widget").Data());
    for (int depth : {1, 2}) {
        PlaceDesc place;
        place.depth = static_cast<uint16_t>(depth);
        // Depth 1 gets character 10, the plain sprite, and depth 2 gets character 11, the exported
        // one.
        place.character = static_cast<uint16_t>(9 + depth);
        place.clipActions = ClipActionsBytes(7, {{0x40000, 0, GlobalLog("construct")}});
        AddPlace(movie, place);
    }
    std::vector<uint8_t> constructor = GlobalLog("ctor");
    constructor.pop_back();  // a function body has no end code
    ActionAssembler main;
    main.Push({S("_global")}).Op("getVariable").Push({S("Widget")});
    main.DefineFunction("", {}, ActionAssembler().Raw(constructor)).Op("setMember");
    main.Push({S("_global")}).Op("getVariable").Push({S("Widget")}).Op("getMember");
    // The class read from _global is already on the stack as the argument; the count 1 and the
    // function name go on top of it.
    main.Push({I(1), S("register")}).Op("callFunction").Op("pop");
    // A function that calls itself without end. It is called as the last step of the frame's code,
    // after the class is registered, since nothing runs once the limit is hit.
    main.DefineFunction("deep", {}, ActionAssembler().Push({I(0), S("deep")}).Op("callFunction").Op("pop"));
    main.Push({I(0), S("deep")}).Op("callFunction").Op("pop");
    movie.AddTag(kTagActions, main.Build());
    movie.ShowFrame();
    stage.Load(movie.Build());
    player.movieStarted = true;
    player.RunActions(0);
    ASSERT_TRUE(player.scriptAbort);
    const std::string log = "string:constructconstruct";
    // Two construct handlers ran and no "ctor" was logged, because the class is registered in the
    // frame's code, after the placed clips were constructed. This text is the baseline: any script
    // that runs later would lengthen it.
    ASSERT_EQ(DescribeValue(global->GetMemberByName("log")->value), log);
    {
        // The lookup is made under the security context of the clip from the exported sprite. It
        // proves that the class is registered, so the copies made from depth 2 really test the
        // case with a class.
        SecurityScope security;
        security.EnterForObject(&player, stage.ChildAt(2)->timeline->GetRootObject());
        ASSERT_NE(player.FindRegisteredClass("widget"), nullptr);
    }

    // Copies placed now wait on the construct list, which no run takes up any more: each is given its
    // class here as its construct request would give it.
    ScriptFrame* top = player.topFrame;
    const int32_t depth = player.frameDepth;
    // A marker on the operand stack. A construction that pops too much removes it and one that
    // leaves something behind raises the count above 1, so both mistakes show.
    ASSERT_TRUE(player.PushValue(ScriptValue::FromInteger(7)));
    for (int32_t at : {1, 2}) {
        SCOPED_TRACE(at);
        DisplayObject* source = stage.ChildAt(at);
        ASSERT_NE(source, nullptr);
        // Three copies for each source, since a frame or stack entry left behind by each would add
        // up.
        for (int32_t copy = 0; copy < 3; ++copy) {
            ScriptValue name;
            // Names and depths differ for each copy: at 2, copy 1 gives "copy21" at depth 16384 +
            // 21 = 16405.
            name.SetString(&player, ("copy" + std::to_string(at * 10 + copy)).c_str(), 7);
            Timeline* made = player.DuplicateMovieClip(source->timeline, name, 16384 + at * 10 + copy, nullptr);
            ASSERT_NE(made, nullptr);
            player.ConstructClipClass(made);
        }
        // Compared with the values saved before the copies were made, so the check is that
        // construction changed nothing.
        EXPECT_EQ(player.topFrame, top);
        EXPECT_EQ(player.frameDepth, depth);
        ASSERT_EQ(player.OperandCount(), 1);
        EXPECT_EQ(DescribeValue(player.OperandStack()->Data()[0]), "number:7");
        EXPECT_EQ(DescribeValue(global->GetMemberByName("log")->value), log);
    }
    player.DropValue();
    player.ResetActionQueues();
    player.SetGlobalObject(nullptr);
}

// The stage's movie is level 0: level paths reach its clips as relative ones do.
TEST_F(ScriptControl, LevelPathsReachTheStagesMovie) {
    Start(7);
    // Asking for level 0 must give the stage's own level object, otherwise the paths below would
    // lead elsewhere.
    EXPECT_EQ(player.FindDisplayedLevel(0), &stage.level);
    ActionAssembler a;
    // The operands are the source clip, the new name and the depth. The depth is used as it
    // stands: the copy is looked up below at the same 16389.
    a.Push({S("a"), S("copy"), I(16389)}).Op("duplicateClip");
    // The path names level, clip and property in one string, so both the write here and the read
    // on the next line must split it in the same way.
    a.Push({S("_level0.copy.x"), I(4)}).Op("setVariable");
    a.Push({S("seen"), S("_level0.copy.x")}).Op("getVariable").Op("setVariable");
    Run(a);
    EXPECT_EQ(Var("seen"), "number:4");
    ASSERT_NE(stage.ChildAt(16389), nullptr);
    // Removes the copy by its level path; the empty depth afterwards shows that the path led to
    // the clip itself.
    Run(ActionAssembler().Push({S("_level0.copy")}).Op("removeClip"));
    EXPECT_EQ(stage.ChildAt(16389), nullptr);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// GlobalLog without the end code, for function bodies.
std::vector<uint8_t> LogCode(const char* piece) {
    std::vector<uint8_t> b = GlobalLog(piece);
    b.pop_back();
    return b;
}

// A level whose movie registers class "Widget" for sprite 10 in its init actions and places the sprite
// at depth 1, a named button at 3, an unnamed one at 4 and a named edit text at 5; _global.log
// collects what the constructors and handlers wrote.
class ClassConstruction : public ::testing::Test {
public:
    testing::Stage stage;
    // Refers into stage, so it must be declared after it: members are initialized in the order of
    // their declaration.
    CorePlayer& player = stage.player;
    ScriptObject* global = nullptr;
    // Set before Play: _global.Video logs its name, and a video stream is placed named at 6 and
    // unnamed at 7.
    bool videos = false;

    static void Register(NativeCall* call) {
        // Needs the symbol name and the class; with fewer arguments it does nothing, so args[1] is
        // not read when it is absent.
        if (call->argc < 2) return;
        char* symbol = call->player->ValueToString(call->args[0]);
        call->player->RegisterClass(symbol, call->player->ValueToObject(call->args[1]));
        // The string made by ValueToString belongs to the caller and is released here, after the
        // registration has used it.
        FreeMemory(symbol);
    }
    // Removes the clip at depth 1 of the level, as a clip removing itself in its constructor would.
    static void RemoveFirst(NativeCall* call) {
        // Finds the level through the player, not through an argument or this, so the call works
        // the same from any constructor. The depth is fixed, which is why the widget is placed at
        // depth 1.
        DisplayObject* level = call->player->rootLevel->owner;
        call->player->display->RemoveCharacter(level, 1);
    }

    // Removes the clip a script placed at depth 16389 of the level.
    static void RemoveCopy(NativeCall* call) {
        DisplayObject* level = call->player->rootLevel->owner;
        call->player->display->RemoveCharacter(level, 16389);
    }

    // Usable once Play has set global. Inside the fixture this name hides the assembler helper Log
    // of the same namespace.
    std::string Log() {
        ScriptProperty* p = global->GetMemberByName("log");
        return p != nullptr ? DescribeValue(p->value) : "missing";
    }

    // constructor: the Widget constructor's body; withOnLoad: the class's prototype answers onLoad.
    // kid: sprite 10's first frame places an empty sprite named "kid"; mainCode runs on the level's frame.
    void Play(const ActionAssembler& constructor, bool withOnLoad, bool spriteClipActions = false,
              bool cutExport = false, bool kid = false, const ActionAssembler* mainCode = nullptr) {
        using namespace builder;
        global = player.CreateScriptObject(4);
        player.SetGlobalObject(global);
        ScriptValue empty;
        empty.SetString(&player, "", 8);
        global->SetMemberByName("log", empty, 0);
        // The three native functions are put on the global object before the movie loads, so
        // constructors can call them by plain name.
        player.DefineNativeFunction(global, "register", Register, 0);
        player.DefineNativeFunction(global, "removeFirst", RemoveFirst, 0);
        player.DefineNativeFunction(global, "removeCopy", RemoveCopy, 0);

        ActionAssembler init;
        // The class is an ordinary named function in the init actions, so it ends up on the level,
        // where a test can look it up to compare prototypes.
        init.DefineFunction("Widget", {}, constructor);
        if (withOnLoad) {
            init.Push({S("Widget")}).Op("getVariable").Push({S("prototype")}).Op("getMember").Push({S("onLoad")});
            init.DefineFunction("", {}, ActionAssembler().Raw(LogCode("load")));
            init.Op("setMember");
        }
        // _global.Button and _global.TextField log their name.
        for (const char* cls : {"Button", "TextField", "Video"}) {
            if (!videos && std::string(cls) == "Video") continue;
            init.Push({S("_global")}).Op("getVariable").Push({S(cls)});
            init.DefineFunction("", {}, ActionAssembler().Raw(LogCode(cls)));
            init.Op("setMember");
        }
        // Arguments are pushed last first: the class, then "widget", then the count 2 and the
        // name. Register therefore sees "widget" as args[0] and the class as args[1].
        init.Push({S("Widget")}).Op("getVariable").Push({S("widget"), I(2), S("register")}).Op("callFunction").Op("pop");

        MovieBuilder movie;
        movie.SetVersion(7);
        MovieBuilder sprite;
        if (kid) {
            MovieBuilder empty;
            empty.ShowFrame();
            AddSprite(movie, 11, empty);
            // Placed before the sprite's ShowFrame, so the kid belongs to its first frame and
            // exists once that frame has been entered.
            AddPlace(sprite, {.depth = 1, .character = 11, .name = "kid"});
        }
        sprite.ShowFrame();
        AddSprite(movie, 10, sprite);
        // A cut export record (its name runs to the tag's end unterminated) names nothing.
        movie.AddTag(kTagExport, cutExport ? TagWriter().U16(1).U16(10).Bytes({'w', 'i', 'd'}).Data()
                                           : TagWriter().U16(1).U16(10).String("widget").Data());
        movie.AddTag(kTagButton2, TagWriter().U16(4).U8(0).U8(0));
        movie.AddTag(kTagEditText, TagWriter().U16(3).Rect({0, 0, 100, 100}).U16(0x100));
        movie.AddTag(kTagInitActions, TagWriter().U16(10).Bytes(init.Build()).Data());
        PlaceDesc place{.depth = 1, .character = 10, .name = "w"};
        if (spriteClipActions) place.clipActions = ClipActionsBytes(7, {{0x1, 0, GlobalLog("event")}});
        AddPlace(movie, place);
        AddPlace(movie, {.depth = 3, .character = 4, .name = "named"});
        // The same button without a name. The expected logs hold "Button" once, so only the named
        // placement is constructed by the global class.
        AddPlace(movie, {.depth = 4, .character = 4});
        AddPlace(movie, {.depth = 5, .character = 3, .name = "field"});
        if (videos) {
            AddVideoStream(movie, {.id = 12, .frames = 1, .width = 32, .height = 24});
            AddPlace(movie, {.depth = 6, .character = 12, .name = "vid"});
            AddPlace(movie, {.depth = 7, .character = 12});
        }
        // Comes after the placements and before ShowFrame, so it runs as the code of the frame
        // that holds the clips.
        if (mainCode != nullptr) movie.AddTag(kTagActions, mainCode->Build());
        movie.ShowFrame();
        // The tests read the log right after Play without running actions themselves, so all
        // natives, classes and options must be in place before this call.
        stage.Load(movie.Build());
    }
    // Runs even when an ASSERT has left the test early, so the player does not keep the global
    // object past the test.
    void TearDown() override { player.SetGlobalObject(nullptr); }
};

TEST_F(ClassConstruction, ARegisteredClassConstructsTheClipThenItsLoadEventRuns) {
    Play(ActionAssembler().Raw(LogCode("ctor")), true);
    EXPECT_EQ(Log(), "string:ctorButtonTextFieldload")
        << "the sprite's class, then the named button and field (their construct requests queued before the "
           "movie started), then onLoad";
    DisplayObject* clip = stage.ChildAt(1);
    ASSERT_NE(clip, nullptr);
    ScriptProperty* widget = stage.level.GetRootObject()->GetMemberByName("Widget");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(clip->timeline->GetRootObject()->GetProto(),
              widget->value.GetObjectPointer()->GetMemberByName("prototype")->value.GetObjectPointer());
}

TEST_F(ClassConstruction, WithoutOnLoadNoLoadEventIsQueued) {
    Play(ActionAssembler().Raw(LogCode("ctor")), false);
    // The same movie as in the test above without onLoad on the prototype: the log ends after the
    // constructors.
    EXPECT_EQ(Log(), "string:ctorButtonTextField");
}

TEST_F(ClassConstruction, PlacementClipActionsRaiseTheLoadEventOnce) {
    Play(ActionAssembler().Raw(LogCode("ctor")), true, true);
    EXPECT_EQ(Log(), "string:ctorButtonTextFieldeventload") << "the placement's load event and onLoad, once";
}

TEST_F(ClassConstruction, AnExportNameCutByItsTagNamesNoClass) {
    Play(ActionAssembler().Raw(LogCode("ctor")), true, false, true);
    // Neither "ctor" nor "load" appears: the clip is placed but not linked to the class, although
    // the class itself was registered under "widget".
    EXPECT_EQ(Log(), "string:ButtonTextField");
    EXPECT_EQ(stage.level.dictionary.Find(10)->exportName, nullptr);
}

TEST_F(ClassConstruction, AClipAScriptPlacesEntersItsFirstFrameBeforeItsConstructorAndCannotBeRemovedInIt) {
    // The constructor logs typeof this.kid (the child its first frame places), then removes its clip.
    ActionAssembler constructor;
    // Adds typeof this.kid to the log. The target _global and "log" lie at the bottom, the old
    // text above them, and add appends the type name before setMember stores it. A missing kid
    // would log "undefined" instead of "movieclip".
    constructor.Push({S("_global")}).Op("getVariable").Push({S("log")});
    constructor.Push({S("_global")}).Op("getVariable").Push({S("log")}).Op("getMember");
    constructor.Push({S("this")}).Op("getVariable").Push({S("kid")}).Op("getMember").Op("typeOf").Op("add");
    constructor.Op("setMember");
    // Runs in the construction of both clips. For the placed w there is nothing at depth 16389
    // yet; for the copy it aims at the very clip being constructed.
    constructor.Push({I(0), S("removeCopy")}).Op("callFunction").Op("pop");
    ActionAssembler main;
    // The "|" parts what was logged before the copy was made from what its construction adds.
    // LogCode is used because an end code here would stop the block before duplicateClip.
    main.Raw(LogCode("|")).Push({S("w"), S("copy"), I(16389)}).Op("duplicateClip");
    Play(constructor, false, false, false, true, &main);
    EXPECT_EQ(Log(), "string:movieclipButtonTextField|movieclip")
        << "the copy, placed by the script, had its first frame's child when its class was built";
    DisplayObject* copy = stage.ChildAt(16389);
    ASSERT_NE(copy, nullptr) << "a clip cannot be removed while its constructor runs";
    EXPECT_FALSE(copy->flags & DisplayObject::kBeingRemoved) << "and can be once it has run";
    ASSERT_NE(copy->timeline, nullptr);
    EXPECT_EQ(copy->timeline->currentFrame, 0);
    EXPECT_FALSE(copy->timeline->flags & Timeline::kEnteredWhilePlaced);
}

TEST_F(ClassConstruction, AVideoNamedByItsPlacementIsAnInstanceOfGlobalVideo) {
    // Must be set before Play, which reads it while it builds both the init actions and the
    // placements.
    videos = true;
    Play(ActionAssembler().Raw(LogCode("ctor")), false);
    EXPECT_EQ(Log(), "string:ctorButtonTextFieldVideo") << "the unnamed video is constructed by no class";
    ScriptProperty* video = global->GetMemberByName("Video");
    ASSERT_NE(video, nullptr);
    ScriptProperty* prototype = video->value.GetObjectPointer()->GetMemberByName("prototype");
    ASSERT_NE(prototype, nullptr);
    DisplayObject* named = stage.ChildAt(6);
    DisplayObject* unnamed = stage.ChildAt(7);
    ASSERT_NE(named, nullptr);
    ASSERT_NE(unnamed, nullptr);
    ASSERT_NE(named->timeline, nullptr);
    ASSERT_NE(unnamed->timeline, nullptr);
    EXPECT_EQ(named->timeline->GetRootObject()->GetProto(), prototype->value.GetObjectPointer());
    // The unnamed video comes from the same stream, so only the missing name can account for the
    // different prototype.
    EXPECT_NE(unnamed->timeline->GetRootObject()->GetProto(), prototype->value.GetObjectPointer());
}

TEST_F(ClassConstruction, AConstructorThatRemovesItsClipEndsTheConstruction) {
    ActionAssembler constructor;
    // Logs first, so that "ctor" proves the constructor ran before the clip was removed. Unlike
    // the copy a script places in the test further up, this clip is placed by the timeline and
    // does go away during its constructor.
    constructor.Raw(LogCode("ctor")).Push({I(0), S("removeFirst")}).Op("callFunction").Op("pop");
    Play(constructor, true);
    EXPECT_EQ(stage.ChildAt(1), nullptr) << "the clip is gone";
    // The class does answer onLoad here, so the missing "load" is due to the removal. The button
    // and the field are still constructed after the widget is gone.
    EXPECT_EQ(Log(), "string:ctorButtonTextField") << "and no load event was queued for it";
    EXPECT_EQ(player.topFrame, nullptr);
}

}  // namespace
}  // namespace tvx
