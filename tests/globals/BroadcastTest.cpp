// AsBroadcaster's listener list and broadcastMessage, and the natives of Object.prototype, Object and
// Number.prototype as scripts call them.
#include <gtest/gtest.h>

#include <string>

#include "ClassDefinitionMovie.h"
#include "GlobalsFixture.h"
#include "ScriptWords.h"

namespace tvx {
namespace {

using builder::EmitWords;

// Sets member name of the object in variable holder to a function whose body is the words.
void SetFunction(ActionAssembler& a, const std::string& holder, const std::string& name,
                 const std::vector<std::string>& params, const std::string& body) {
    // The body goes into its own assembler because DefineFunction takes it as a finished block.
    ActionAssembler code;
    EmitWords(code, body);
    // Object and name are pushed before the function: setMember takes object, name and value, with
    // the value on top. The empty function name makes the definition leave the function on the
    // stack instead of storing it under a name.
    EmitWords(a, "$" + holder + " '" + name + "'");
    a.DefineFunction("", params, code);
    a.Op("setMember");
}

class BroadcastTest : public GlobalsFixture {};

TEST_F(BroadcastTest, ListenersAreListedOnceAndRemovedByFirstMatch) {
    Boot(8);
    ActionAssembler a;
    // Arguments are pushed last first, then their count, the object and the method name, so "$l1 1
    // $b 'addListener' call" is b.addListener(l1). A variable name pushed before an expression
    // waits beneath it for setvar. In the last line dup keeps a second reference to the new
    // object, because the initialize call uses up the first and broadcastMessage still needs one.
    EmitWords(a, "'b' 0 makeObject setvar 'l1' 0 makeObject setvar 'l2' 0 makeObject setvar "
                 "$b 1 $AsBroadcaster 'initialize' call pop "
                 "$l1 1 $b 'addListener' call pop $l2 1 $b 'addListener' call pop "
                 "'added' $l1 1 $b 'addListener' call setvar "
                 "'count' $b ._listeners .length setvar "
                 "'firstIsL2' $b ._listeners 0 getMember $l2 strictEquals setvar "
                 "'lastIsL1' $b ._listeners 1 getMember $l1 strictEquals setvar "
                 "'removedOther' 0 makeObject 1 $b 'removeListener' call setvar "
                 "'removed' $l2 1 $b 'removeListener' call setvar "
                 "'left' $b ._listeners .length setvar "
                 "'empty' 'ev' 1 0 makeObject dup 1 $AsBroadcaster 'initialize' call pop 'broadcastMessage' call setvar");
    Run(a);
    EXPECT_EQ(Var("added"), "bool:true");
    // Adding l1 a second time answers true but does not lengthen the list: its earlier entry goes
    // and it joins the end, so [l1, l2] becomes [l2, l1].
    EXPECT_EQ(Var("count"), "number:2");
    EXPECT_EQ(Var("firstIsL2"), "bool:true");
    EXPECT_EQ(Var("lastIsL1"), "bool:true");
    // The object passed here is a new one that was never added, so nothing matches and both
    // listeners stay. Removing l2 afterwards brings the length from 2 to 1.
    EXPECT_EQ(Var("removedOther"), "bool:false");
    EXPECT_EQ(Var("removed"), "bool:true");
    EXPECT_EQ(Var("left"), "number:1");
    // A broadcast with no listeners answers undefined, not false.
    EXPECT_EQ(Var("empty"), "undefined");
}

// The broadcaster members are hidden from enumeration and deletion.
TEST_F(BroadcastTest, BroadcasterMembersAreProtected) {
    Boot(8);
    ActionAssembler a;
    EmitWords(a, "'b' 0 makeObject setvar $b 1 $AsBroadcaster 'initialize' call pop "
                 "'deleted' $b '_listeners' deleteMember setvar 'still' $b ._listeners typeOf setvar");
    // b has no members of its own besides the broadcaster's, so a single visible one would raise
    // the count above 0.
    CountForIn(a, "b", "enumerated");
    Run(a);
    EXPECT_EQ(Var("deleted"), "bool:false");
    EXPECT_EQ(Var("still"), "string:object");
    EXPECT_EQ(Var("enumerated"), "number:0");
}

// A listener that removes itself during a broadcast: code of version 7 and later iterates over the list
// as it was, so the next listener is still called; older code re-reads the list and skips it.
class SelfRemovalTest : public BroadcastTest, public ::testing::WithParamInterface<int> {};

TEST_P(SelfRemovalTest, NextListenerIsCalledFromVersion7) {
    int version = GetParam();
    Boot(version);
    ActionAssembler a;
    EmitWords(a, "'b' 0 makeObject setvar 'l1' 0 makeObject setvar 'l2' 0 makeObject setvar "
                 "$b 1 $AsBroadcaster 'initialize' call pop");
    // l1 stores its argument before it removes itself, so got1 proves that it ran. ^got writes to
    // the listener the function is called on, which is why the values are read back as $l1 .got
    // and $l2 .got.
    SetFunction(a, "l1", "ev", {"n"}, "^got $n set $this 1 $b 'removeListener' call pop");
    SetFunction(a, "l2", "ev", {"n"}, "^got $n set");
    // The event name is the first argument and selects the listener's method; the 7 after it
    // arrives as the listener's n.
    EmitWords(a, "$l1 1 $b 'addListener' call pop $l2 1 $b 'addListener' call pop "
                 "'result' 7 'ev' 2 $b 'broadcastMessage' call setvar "
                 "'got1' $l1 .got setvar 'got2' $l2 .got setvar 'left' $b ._listeners .length setvar");
    Run(a);
    EXPECT_EQ(Var("result"), "bool:true");
    EXPECT_EQ(Var("got1"), "number:7");
    // In version 6, l1 at index 0 removes itself, the list shrinks to [l2], and index 1 is already
    // past the end. In version 7 the walk still sees [l1, l2] and reaches l2.
    EXPECT_EQ(Var("got2"), version >= 7 ? "number:7" : "undefined");
    EXPECT_EQ(Var("left"), "number:1");
}

// 6 is the last version with the old walk and 7 the first with the new one.
INSTANTIATE_TEST_SUITE_P(Versions, SelfRemovalTest, ::testing::Values(6, 7));

// A listener that throws ends only its own call: the listeners after it still run, then the throw reaches
// the code that broadcast (the first one, when a later listener throws too), and whatever that code held
// on the stack beneath the call is still there (the call leaves one value to drop even when its listener
// left none).
class ThrowingListenerTest : public BroadcastTest, public ::testing::WithParamInterface<int> {};

TEST_P(ThrowingListenerTest, LeavesTheBroadcastersStackAlone) {
    const int version = GetParam();
    {
        Boot(version);
        ActionAssembler a;
        EmitWords(a, "'b' 0 makeObject setvar 'l1' 0 makeObject setvar 'l2' 0 makeObject setvar "
                     "'l3' 0 makeObject setvar $b 1 $AsBroadcaster 'initialize' call pop");
        SetFunction(a, "l1", "ev", {"n"}, "$n throw");
        SetFunction(a, "l2", "ev", {"n"}, "^got $n set");
        SetFunction(a, "l3", "ev", {"n"}, "'later' throw");
        // 'under' and 'kept' stay on the stack while the try block runs; they stand for values the
        // broadcasting code was holding.
        EmitWords(a, "$l1 1 $b 'addListener' call pop $l2 1 $b 'addListener' call pop "
                     "$l3 1 $b 'addListener' call pop 'under' 'kept'");
        ActionAssembler body;
        // The throw surfaces at the call, inside the try body, so control passes to the handler
        // with 7 in e.
        EmitWords(body, "7 'ev' 2 $b 'broadcastMessage' call pop");
        ActionAssembler handler;
        EmitWords(handler, "'caught' $e setvar");
        a.Try(body, &handler, nullptr, "e");
        // Each swap puts the variable name beneath the value already on the stack. One value too
        // many would show up in 'top', and one too few would put 'under' there.
        EmitWords(a, "'top' swap setvar 'beneath' swap setvar 'got2' $l2 .got setvar");
        Run(a);
        // l3 throws 'later' after l1 threw 7, and the first throw is the one kept.
        EXPECT_EQ(Var("caught"), "number:7") << version;
        EXPECT_EQ(Var("top"), "string:kept") << version;
        EXPECT_EQ(Var("beneath"), "string:under") << version;
        EXPECT_EQ(Var("got2"), "number:7") << version;
    }
}

// These versions lie on either side of the change at 7 in how the listener list is walked.
INSTANTIATE_TEST_SUITE_P(Versions, ThrowingListenerTest, ::testing::Values(6, 8));

TEST_F(BroadcastTest, ObjectNatives) {
    Boot(8);
    ActionAssembler a;
    EmitWords(a, "'o' 'a' 1 1 makeObject setvar");
    // As a watch callback, doubler's return value is what gets stored: assigning 5 to a leaves 10.
    SetFunction(a, "o", "doubler", {"name", "was", "now"}, "$now 2 * ret");
    SetFunction(a, "o", "getter", {}, "42 ret");
    // Read the arguments backwards: "$o .doubler 'a' 2 $o 'watch'" is o.watch('a', doubler), and
    // "null $o .getter 'p' 3" is addProperty('p', getter, null), a property without a setter. The
    // later cases pass 5 where a function belongs, or too few arguments.
    EmitWords(a,
              "'own' 'a' 1 $o 'hasOwnProperty' call setvar "
              "'notOwn' 'toString' 1 $o 'hasOwnProperty' call setvar "
              "'enumerable' 'a' 1 $o 'isPropertyEnumerable' call setvar "
              "'hidden' 'toString' 1 $Object .prototype 'isPropertyEnumerable' call setvar "
              "'protoOf' $o 1 $Object .prototype 'isPrototypeOf' call setvar "
              "'notProtoOf' $Object .prototype 1 $o 'isPrototypeOf' call setvar "
              "'watched' $o .doubler 'a' 2 $o 'watch' call setvar $o 'a' 5 set 'afterWatch' $o .a setvar "
              "'unwatched' 'a' 1 $o 'unwatch' call setvar $o 'a' 5 set 'afterUnwatch' $o .a setvar "
              "'unwatchedNone' 'zz' 1 $o 'unwatch' call setvar "
              "'added' null $o .getter 'p' 3 $o 'addProperty' call setvar 'read' $o .p setvar "
              "'addedBad' null 5 'q' 3 $o 'addProperty' call setvar "
              "'registered' $o .getter 'sym' 2 $Object 'registerClass' call setvar "
              "'registeredBad' 5 'sym' 2 $Object 'registerClass' call setvar "
              "'registeredShort' 'sym' 1 $Object 'registerClass' call setvar "
              "'hex' 16 1 255.9 'toString' call setvar "
              "'tooFew' 0 $o 'watch' call setvar");
    Run(a);
    EXPECT_EQ(Var("own"), "bool:true");
    EXPECT_EQ(Var("notOwn"), "bool:false");
    EXPECT_EQ(Var("enumerable"), "bool:true");
    // toString is Object.prototype's own member, yet it is hidden from enumeration.
    EXPECT_EQ(Var("hidden"), "bool:false");
    EXPECT_EQ(Var("protoOf"), "bool:true");
    EXPECT_EQ(Var("notProtoOf"), "bool:false");
    EXPECT_EQ(Var("watched"), "bool:true");
    EXPECT_EQ(Var("afterWatch"), "number:10");
    EXPECT_EQ(Var("unwatched"), "bool:true");
    // With the watch gone, the same assignment stores 5 unchanged.
    EXPECT_EQ(Var("afterUnwatch"), "number:5");
    EXPECT_EQ(Var("unwatchedNone"), "bool:false");
    EXPECT_EQ(Var("added"), "bool:true");
    EXPECT_EQ(Var("read"), "number:42");
    EXPECT_EQ(Var("addedBad"), "bool:false");
    EXPECT_EQ(Var("registered"), "bool:true");
    EXPECT_EQ(Var("registeredBad"), "bool:false");
    EXPECT_EQ(Var("registeredShort"), "bool:false");
    // With radix 16 the fraction is dropped, not rounded: 255.9 gives ff, where rounding would
    // give 100.
    EXPECT_EQ(Var("hex"), "string:ff");
    EXPECT_EQ(Var("tooFew"), "bool:false");
}

// Every native the class-definition movie binds, called with no arguments and with arguments of the
// wrong kinds, completes without harm.
TEST_F(BroadcastTest, EveryBoundNativeSurvivesMissingAndOddArguments) {
    Boot(8);
    ActionAssembler a;
    int n = 0;
    for (const builder::NativeListBinding& b : builder::ClassDefinitionLists()) {
        // Accessor lists name properties, not methods to call.
        if (b.accessor) continue;
        std::string names = b.names;
        size_t at = 0;
        while (at <= names.size()) {
            size_t comma = names.find(',', at);
            std::string name = names.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            // A leading 6, 7 or 8 is a prefix in the list and not part of the method's name, so it
            // is cut before the call.
            if (!name.empty() && name[0] >= '6' && name[0] <= '8') name = name.substr(1);
            GetPath(a, b.object);
            // GetPath leaves the object on the stack, and it is kept in a numbered variable (_0,
            // _1 and so on) for both calls. n has already moved on here, hence n - 1 below.
            EmitWords(a, "'_" + std::to_string(n++) + "' swap setvar");
            EmitWords(a, "0 $_" + std::to_string(n - 1) + " '" + name + "' call pop");
            // As the method sees them, the four arguments are -1, an empty object, 'x' and null.
            EmitWords(a, "null 'x' 0 makeObject -1 4 $_" + std::to_string(n - 1) + " '" + name + "' call pop");
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    // This is the last step of the same block, so it is set only if the calls before it let the
    // script run on to its end.
    EmitWords(a, "'finished' true setvar");
    Run(a);
    // Guards against passing with little or nothing called, as when the lists come back empty.
    EXPECT_GT(n, 100);
    EXPECT_EQ(Var("finished"), "bool:true");
}

}  // namespace
}  // namespace tvx
