// setInterval and setTimeout under a hand-driven clock: a timeout fires once, intervals in the fast and
// the slow pass, ids never come back, a timer cleared from its own call, a call that throws, method
// timers with their arguments, refused clears across contexts and the clock's wrap.
#include <functional>
#include <string>

#include "../core_player/PlayerRig.h"
#include "NativesFixture.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"
#include "script/ClipRef.h"
#include "script/IntervalTimerManager.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

// Drives the player's interval timers by hand: assembled script makes and clears timers, a manual
// clock is moved forward, and a test calls TickFast or TickAll itself, so a timer can fire just
// where a pass is run. The script variables count and last record what the calls did. They are
// read back as text through Var, while the manager's Count and FastCount tell which timers remain.
// Time and ticking are separate steps: moving the clock fires nothing until a pass follows.
class IntervalTimers : public NativesFixture {
public:
    testing::ManualClock clock;
    IntervalTimerManager& timers() { return *player.intervalTimers; }

    // The clock gets its start value before the movie boots, so the timers are all made against a
    // known time. The script then sets count to 0 and stores bump, the callback the tests share.
    void SetUp() override {
        clock.ms = 10000;
        Boot(8);
        // count = 0; bump = function (a, b) { count++; last = a + b }
        ActionAssembler bump;
        // The variable's name goes under its new value: the first "count" waits on the stack for
        // setVariable while the second is read and incremented.
        bump.PushString("count").PushString("count").Op("getVariable").Op("increment").Op("setVariable");
        bump.PushString("last").PushString("a").Op("getVariable").PushString("b").Op("getVariable").Op("add");
        bump.Op("setVariable");
        ActionAssembler a;
        a.PushString("count").PushInt(0).Op("setVariable");
        a.PushString("bump").DefineFunction("", {"a", "b"}, bump).Op("setVariable");
        Run(a);
    }
    // id = <fn>(args..., <target>); the arguments as code that pushes them, last first.
    void Schedule(const char* id, const char* fn, const std::function<void(ActionAssembler&)>& pushArgs, int argc) {
        // The id's name is pushed before the call so that the call's result lands on top of it and
        // the closing setVariable stores the pair. argc must equal the number of values pushArgs
        // pushes, the target included, since callFunction takes that many off the stack.
        ActionAssembler a;
        a.PushString(id);
        pushArgs(a);
        a.PushInt(argc).PushString(fn).Op("callFunction").Op("setVariable");
        Run(a);
    }
    void Clear(const char* id) {
        ActionAssembler a;
        // The id is read from the script variable when this runs, so Schedule must have stored it
        // first. The call's result is popped to leave the stack empty.
        a.PushString(id).Op("getVariable").PushInt(1).PushString("clearInterval").Op("callFunction").Op("pop");
        Run(a);
    }
    // Var answers "number:3" for 3, and dropping the seven characters of "number:" leaves the
    // digits. Any other kind of value, such as "undefined", makes stoi throw instead of reading as
    // 0.
    int Count() { return std::stoi(Var("count").substr(7)); }
    void After(int ms) { clock.ms += static_cast<uint64_t>(ms); }
};

TEST_F(IntervalTimers, TimeoutFiresOnceWithItsArguments) {
    Schedule("id", "setTimeout", [](ActionAssembler& a) {
        // Read backwards this is setTimeout(bump, 100, 40, 2): the values after the interval
        // become bump's a and b, so last is 40 + 2 = 42.
        a.PushInt(2).PushInt(40).PushInt(100).PushString("bump").Op("getVariable");
    }, 4);
    EXPECT_EQ(Var("id"), "number:1");
    // One millisecond short of the interval, so the pass must leave the timer alone; the next
    // single millisecond makes it exactly due.
    After(99);
    timers().TickAll();
    EXPECT_EQ(Count(), 0);
    After(1);
    timers().TickAll();
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Var("last"), "number:42");
    EXPECT_EQ(timers().Count(), 0) << "a fired timeout goes at the slow pass";
    // Five more intervals' worth of time shows that the timeout does not come round again.
    After(500);
    timers().TickAll();
    EXPECT_EQ(Count(), 1);
    EXPECT_TRUE(Stack().empty());
}

TEST_F(IntervalTimers, MethodTimerCallsTheNamedMethod) {
    // o = {}; o.m = bump; setTimeout(o, "m", 100, 1, 2)
    ActionAssembler a;
    // makeObject takes the count of name and value pairs from the stack, so 0 gives an empty
    // object.
    a.PushString("o").PushInt(0).Op("makeObject").Op("setVariable");
    a.PushString("o").Op("getVariable").PushString("m").PushString("bump").Op("getVariable").Op("setMember");
    Run(a);
    Schedule("id", "setTimeout", [](ActionAssembler& a) {
        // With an object first, the method name comes before the interval and the arguments follow
        // it: 1 + 2 gives last = 3. The count passed is 5, as the object and the name take a place
        // each.
        a.PushInt(2).PushInt(1).PushInt(100).PushString("m").PushString("o").Op("getVariable");
    }, 5);
    EXPECT_EQ(Var("id"), "number:1");
    After(100);
    timers().TickAll();
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Var("last"), "number:3");
    // An object that is not a function needs a method name and an interval.
    Schedule("bad", "setInterval", [](ActionAssembler& a) {
        a.PushInt(100).PushString("o").Op("getVariable");
    }, 2);
    EXPECT_EQ(Var("bad"), "undefined");
    // A proper function with an undefined interval is refused as well: the result is undefined
    // rather than an id.
    Schedule("bad2", "setInterval", [](ActionAssembler& a) { a.Push({PushItem::Undefined()}).PushString("bump").Op("getVariable"); }, 2);
    EXPECT_EQ(Var("bad2"), "undefined");
    // A string as the target is neither a function nor an object, so no timer is made even though
    // an interval is given.
    Schedule("bad3", "setInterval", [](ActionAssembler& a) { a.PushInt(10).PushString("notAnObject"); }, 2);
    EXPECT_EQ(Var("bad3"), "undefined");
    // The timeout has fired and gone, and none of the three refused calls left an entry behind.
    EXPECT_EQ(timers().Count(), 0);
}

// Three intervals around the frame period, 0, period and period + 1, show which pass serves which.
// Each call adds one to count, so the expected totals are running sums over both passes.
TEST_F(IntervalTimers, FastAndSlowPasses) {
    int32_t period = player.FramePeriod();
    // The period must be clearly above 0, or the interval of 0 would not count as shorter than it.
    ASSERT_GT(period, 10);
    Schedule("zero", "setInterval", [](ActionAssembler& a) { a.PushInt(0).PushString("bump").Op("getVariable"); }, 2);
    Schedule("equal", "setInterval", [&](ActionAssembler& a) { a.PushInt(period).PushString("bump").Op("getVariable"); }, 2);
    Schedule("long", "setInterval", [&](ActionAssembler& a) { a.PushInt(period + 1).PushString("bump").Op("getVariable"); }, 2);
    EXPECT_EQ(timers().FastCount(), 1) << "only intervals shorter than the frame period count as fast";
    timers().TickFast();
    EXPECT_EQ(Count(), 1) << "interval 0 fires in the fast pass";
    timers().TickAll();
    EXPECT_EQ(Count(), 2) << "and in the slow pass";
    // The clock now stands where all three are due. The fast pass calls zero and equal (2 + 2 =
    // 4); the slow pass then calls long and zero (6), but not equal, whose interval starts again
    // from the call just made.
    After(period + 1);
    timers().TickFast();
    EXPECT_EQ(Count(), 4) << "an interval equal to the period ticks in the fast pass too; a longer one does not";
    timers().TickAll();
    EXPECT_EQ(Count(), 6) << "the longer one and interval 0 in the slow pass";
    // A late timer waits a whole interval from its last call, never catching up.
    After(10 * period);
    timers().TickAll();
    EXPECT_EQ(Count(), 9);
    Clear("zero");
    // The fast count drops at the clear itself, with no pass in between.
    EXPECT_EQ(timers().FastCount(), 0);
    timers().TickFast();
    EXPECT_EQ(Count(), 9) << "no fast timer left: the fast pass does nothing";
}

TEST_F(IntervalTimers, IdsAreNeverReused) {
    auto make = [&](const char* id) {
        Schedule(id, "setInterval", [](ActionAssembler& a) { a.PushInt(50).PushString("bump").Op("getVariable"); }, 2);
    };
    make("a");
    make("b");
    EXPECT_EQ(Var("a"), "number:1");
    EXPECT_EQ(Var("b"), "number:2");
    Clear("a");
    Clear("b");
    // The count of timers is read after a slow pass, the pass at which finished timers leave.
    timers().TickAll();
    EXPECT_EQ(timers().Count(), 0);
    make("c");
    EXPECT_EQ(Var("c"), "number:3");
    // Emptying the whole list does not restart the numbering either: the next id is 4, not 1.
    timers().RemoveAll();
    make("d");
    EXPECT_EQ(Var("d"), "number:4");
    // clearTimeout clears an interval: either name clears either kind.
    ActionAssembler a;
    a.PushString("d").Op("getVariable").PushInt(1).PushString("clearTimeout").Op("callFunction").Op("pop");
    Run(a);
    // Twice the interval of 50 goes by, so a timer that was still alive would have raised count
    // above 0.
    After(100);
    timers().TickAll();
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(timers().Count(), 0);
}

// The timer's entry is cleared while the manager is still in the middle of calling it, which the
// pass must survive. Later passes must neither call it again nor keep it in either count.
TEST_F(IntervalTimers, TimerClearedFromItsOwnCall) {
    // self = setInterval(function () { count++; clearInterval(self) }, 0)
    ActionAssembler body;
    body.PushString("count").PushString("count").Op("getVariable").Op("increment").Op("setVariable");
    // The variable self is looked up when the body runs. By then it holds the id, because the
    // timer first fires in a pass after Run has returned.
    body.PushString("self").Op("getVariable").PushInt(1).PushString("clearInterval").Op("callFunction").Op("pop");
    ActionAssembler a;
    a.PushString("self").PushInt(0).DefineFunction("", {}, body).PushInt(2).PushString("setInterval");
    a.Op("callFunction").Op("setVariable");
    Run(a);
    timers().TickFast();
    timers().TickAll();
    After(100);
    timers().TickAll();
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(timers().Count(), 0);
    EXPECT_EQ(timers().FastCount(), 0);
}

// The thrower is made before the good timer and both are due in each of the three rounds. Both
// counters reaching 3 shows that a throw neither ends the pass nor cancels the timer that threw.
TEST_F(IntervalTimers, CallThatThrowsLeavesTheOtherTimersRunning) {
    ActionAssembler body;
    body.PushString("thrown").PushString("thrown").Op("getVariable").Op("increment").Op("setVariable");
    body.PushString("oops").Op("throw");
    ActionAssembler a;
    a.PushString("thrower").PushInt(0).DefineFunction("", {}, body).PushInt(2).PushString("setInterval");
    a.Op("callFunction").Op("setVariable");
    // Setting the counter after the timer is made is early enough, as no pass runs before this
    // block ends.
    a.PushString("thrown").PushInt(0).Op("setVariable");
    Run(a);
    Schedule("good", "setInterval", [](ActionAssembler& a) { a.PushInt(0).PushString("bump").Op("getVariable"); }, 2);
    for (int i = 0; i < 3; ++i) {
        After(1);
        timers().TickAll();
    }
    EXPECT_EQ(Var("thrown"), "number:3");
    EXPECT_EQ(Count(), 3);
    // An uncaught throw must leave no values on the stack and must not stop the movie's scripts.
    EXPECT_TRUE(Stack().empty());
    EXPECT_FALSE(player.scriptAbort);
}

// A timer's call is a run of its own, started from outside every run: what it throws and nothing catches
// is let go when that run ends, whether its body is entered straight, through the run loop or looked up
// as a method, so a stopped movie's timer never piles its throws up.
TEST_F(IntervalTimers, WhatATimersCallThrowsUncaughtIsLetGoWhenItsRunEnds) {
    ActionAssembler body;
    body.PushString("thrown").PushString("thrown").Op("getVariable").Op("increment").Op("setVariable");
    // Throws an object with one member, k = 1, rather than a plain string, after the counter has
    // been raised, so thrown counts the calls although none of them ends normally.
    body.PushString("k").PushInt(1).PushInt(1).Op("makeObject").Op("throw");
    ActionAssembler a;
    a.PushString("thrown").PushInt(0).Op("setVariable");
    a.PushString("withRegisters").DefineFunction2("", 2, 0x2A, {}, body).Op("setVariable");
    a.PushString("plain").DefineFunction("", {}, body).Op("setVariable");
    a.PushString("o").PushInt(0).Op("makeObject").Op("setVariable");
    // The same plain function is also stored as o.m, so the method case differs from the plain
    // case in how the function is found, not in what it does.
    a.PushString("o").Op("getVariable").PushString("m").PushString("plain").Op("getVariable").Op("setMember");
    Run(a);
    // One way of naming the target. argc counts what pushArgs pushes: 2 for a function and its
    // interval, 3 for an object, a method name and its interval.
    struct Case {
        const char* name;
        std::function<void(ActionAssembler&)> pushArgs;
        int argc;
    } cases[] = {
        {"function with registers",
         [](ActionAssembler& c) { c.PushInt(1).PushString("withRegisters").Op("getVariable"); }, 2},
        {"plain function", [](ActionAssembler& c) { c.PushInt(1).PushString("plain").Op("getVariable"); }, 2},
        {"method", [](ActionAssembler& c) { c.PushInt(1).PushString("m").PushString("o").Op("getVariable"); },
         3},
    };
    // The script's counter is not reset between cases, so the expected value runs on: three calls
    // for each of three cases, under two settings, end at 18.
    int thrown = 0;
    for (bool fast : {true, false}) {
        player.scriptFastPaths = fast;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fast ? ", fast paths" : ", general way"));
            Schedule("id", "setInterval", c.pushArgs, c.argc);
            for (int i = 0; i < 3; ++i) {
                After(1);
                timers().TickAll();
                // Checked after each pass and not just at the end, so a thrown value that is kept
                // shows up at the call that left it.
                EXPECT_EQ(player.thrownValues->Count(), 0u);
            }
            thrown += 3;
            EXPECT_EQ(Var("thrown"), "number:" + std::to_string(thrown));
            // The timer goes before the next case starts, or it would add its own calls to that
            // case's count.
            Clear("id");
        }
    }
    player.scriptFastPaths = true;
    EXPECT_TRUE(Stack().empty());
    EXPECT_FALSE(player.scriptAbort);
}

TEST_F(IntervalTimers, ElapsedTimeIsWrapSafe) {
    // Made 16 ms before the 31-bit clock wraps: due 100 ms later, after the wrap.
    clock.ms = 0x7FFFFFF0;
    Schedule("id", "setInterval", [](ActionAssembler& a) { a.PushInt(100).PushString("bump").Op("getVariable"); }, 2);
    // The clock goes from 0x7FFFFFF0 to 0x80000022, 34 ms past the 31-bit limit. The 16 ms before
    // the wrap and the 34 after it must add up to 50, still short of 100.
    After(50);
    timers().TickAll();
    EXPECT_EQ(Count(), 0) << "not due: 50 ms have passed";
    After(50);
    timers().TickAll();
    EXPECT_EQ(Count(), 1);
    // The second interval runs from the call at 100 ms, so 99 ms more is too early and the
    // following millisecond is due.
    After(99);
    timers().TickAll();
    EXPECT_EQ(Count(), 1);
    After(1);
    timers().TickAll();
    EXPECT_EQ(Count(), 2);
}

// Calls the natives directly, index 0 to make a timer and index 1 to clear one, so that context
// and version can be set by hand around each call.
TEST_F(IntervalTimers, ClearingAnotherContextsTimer) {
    SecurityContext other{SecurityContext::kRemote};
    ScriptValue fn = Get(Level(), "bump");
    player.currentContext = &context;
    player.SetCurrentVersion(8);
    ScriptValue owned = Call(DispatchIntervalFunctions, 0, ScriptValue(), {fn, Num(10)});
    player.SetCurrentVersion(7);
    ScriptValue open = Call(DispatchIntervalFunctions, 0, ScriptValue(), {fn, Num(10)});
    ASSERT_TRUE(owned.IsNumber());
    ASSERT_TRUE(open.IsNumber());
    player.currentContext = &other;
    // Both clears run with version 7 current, so the different outcomes follow from the version
    // each timer was made under, not from that of the caller.
    Call(DispatchIntervalFunctions, 1, ScriptValue(), {owned});
    Call(DispatchIntervalFunctions, 1, ScriptValue(), {open});
    player.currentContext = &context;
    player.SetCurrentVersion(0);
    // The clock has not moved, so neither timer is due and the pass changes the count through the
    // clear alone.
    timers().TickAll();
    EXPECT_EQ(timers().Count(), 1) << "the version-7 timer is cleared, the version-8 one refused";
    Call(DispatchIntervalFunctions, 1, ScriptValue(), {owned});
    timers().TickAll();
    EXPECT_EQ(timers().Count(), 0) << "its own context may clear it";

    // Another movie of the same domain may clear it too.
    ParsedUrl first, second;
    first.SetText("http://www.example.com/a.tvx");
    second.SetText("http://www.example.com/b.tvx");
    SecurityContext* maker = player.securityManager.ContextForUrlAndType(first, 8, 1);
    SecurityContext* neighbour = player.securityManager.ContextForUrlAndType(second, 8, 1);
    ASSERT_NE(maker, nullptr);
    ASSERT_NE(neighbour, nullptr);
    // Two addresses that differ in the file name must give two contexts, or the clear below would
    // merely be a timer's own context clearing it.
    ASSERT_NE(maker, neighbour);
    player.currentContext = maker;
    player.SetCurrentVersion(8);
    // Made under version 8, for which the foreign context was refused above, so a clear that works
    // here rests on the shared domain.
    ScriptValue made = Call(DispatchIntervalFunctions, 0, ScriptValue(), {fn, Num(10)});
    player.currentContext = neighbour;
    Call(DispatchIntervalFunctions, 1, ScriptValue(), {made});
    player.currentContext = &context;
    player.SetCurrentVersion(0);
    timers().TickAll();
    EXPECT_EQ(timers().Count(), 0) << "a context of the maker's domain may clear its timer";
    player.currentContext = nullptr;
}

TEST_F(IntervalTimers, UpdateAfterEventInACallIsServedAfterIt) {
    ActionAssembler body;
    body.PushString("count").PushString("count").Op("getVariable").Op("increment").Op("setVariable");
    body.PushInt(0).PushString("updateAfterEvent").Op("callFunction").Op("pop");
    ActionAssembler a;
    a.PushString("id").PushInt(0).DefineFunction("", {}, body).PushInt(2).PushString("setTimeout");
    a.Op("callFunction").Op("setVariable");
    Run(a);
    // Puts the flag in a known state, so that what is read after the pass comes from the timer's
    // call and not from the set-up.
    player.displayUpdateRequested = false;
    timers().TickAll();
    EXPECT_EQ(Count(), 1);
    EXPECT_FALSE(player.displayUpdateRequested) << "the request was served and cleared";
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// A target that has gone (its reference cut loose, as a removed clip's is) cancels the timer at its next
// tick without a call.
TEST_F(IntervalTimers, TargetThatIsGoneCancelsTheTimerUncalled) {
    // Interval 0 is due in both passes without moving the clock, so a count that stays 0 comes
    // from the lost target and not from a timer that is early.
    Schedule("id", "setInterval", [](ActionAssembler& a) { a.PushInt(0).PushString("bump").Op("getVariable"); }, 2);
    ASSERT_EQ(timers().Count(), 1);
    ScriptObject* bump = Get(Level(), "bump").GetObjectPointer();
    ASSERT_NE(bump, nullptr);
    bump->GetObjectRef()->Detach();
    timers().TickFast();
    EXPECT_EQ(Count(), 0);
    timers().TickAll();
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(timers().Count(), 0);
}

// The timer keeps a function target alive, yet each tick still asks whether the target may be reached:
// refused, the timer ends uncalled; allowed, it fires.
TEST_F(IntervalTimers, HeldTargetThatMayNotBeReachedCancelsTheTimerUncalled) {
    Schedule("kept", "setInterval", [](ActionAssembler& a) { a.PushInt(0).PushString("bump").Op("getVariable"); }, 2);
    // A first pass with no hook set proves that the timer does fire; the refusal is then the one
    // thing that changes.
    timers().TickAll();
    EXPECT_EQ(Count(), 1);
    player.canAccessHook = [](const ScriptObject*, int) { return false; };
    timers().TickAll();
    // The hook comes off before count is read back, so the refusal covers the pass and not the
    // test's own look at the variables.
    player.canAccessHook = nullptr;
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(timers().Count(), 0);
}

}  // namespace
}  // namespace tvx
