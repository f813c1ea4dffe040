// Reads made again from the same start skip the walk along scope and prototype chains; every change
// on the way (a name added or deleted, a prototype replaced, a with scope entered, marks, sandboxes)
// must give what the full walk gives. Each program runs with the fast paths on and off, and both
// must give the values worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ScriptFixture.h"
#include "net/SecurityContext.h"
#include "net/ParsedUrl.h"
#include "script/LookupPaths.h"
#include "script/ScriptFrame.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

PushItem I(int32_t n) { return PushItem::Int(n); }
PushItem R(uint8_t r) { return PushItem::Register(r); }

// Names come from a constant pool, as compilers write them: the interpreter's fused reads need that.
const std::vector<std::string> kPool = {"x", "o", "p", "q", "w", "inner", "run", "__proto__", "p1", "p2", "p3",
                                        "a", "X", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"};

PushItem N(const std::string& name) {
    for (size_t i = 0; i < kPool.size(); ++i) {
        if (kPool[i] == name) return PushItem::Constant(static_cast<uint16_t>(i));
    }
    return PushItem::String(name);
}

ActionAssembler Pooled() {
    ActionAssembler a;
    a.ConstantPool(kPool);
    return a;
}

// trace = variable name: the variable read into register 1, then stored under the trace name.
void ReadVariable(ActionAssembler& a, const char* name, const char* trace) {
    a.Push({N(name)}).Op("getVariable").StoreRegister(1).Op("pop");
    a.Push({N(trace), R(1)}).Op("setVariable");
}

// trace = o.name with o in register 2.
void ReadMember(ActionAssembler& a, const char* name, const char* trace) {
    a.Push({R(2), N(name)}).Op("getMember").StoreRegister(1).Op("pop");
    a.Push({N(trace), R(1)}).Op("setVariable");
}

// object.member = value, the object read as a variable.
void SetMember(ActionAssembler& a, const char* object, const char* member, PushItem value) {
    a.Push({N(object)}).Op("getVariable").Push({N(member), value}).Op("setMember");
}

class LookupPaths : public ScriptFixture {
public:
    // Runs the program in a movie of the version with the fast paths on or off and gives the trace
    // variables t1... as the level holds them.
    std::vector<std::string> Trace(int version, bool fast, const ActionAssembler& program, int count) {
        Start(version);
        player.scriptFastPaths = fast;
        Run(program);
        player.scriptFastPaths = true;
        std::vector<std::string> out;
        for (int i = 1; i <= count; ++i) out.push_back(Var(("t" + std::to_string(i)).c_str()));
        return out;
    }
};

// Each program runs in a fresh movie of each version, both ways.
class LookupPathRuns : public LookupPaths, public ::testing::WithParamInterface<std::tuple<int, bool>> {
public:
    int Version() const { return std::get<0>(GetParam()); }
    bool Fast() const { return std::get<1>(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(VersionsAndPaths, LookupPathRuns, ::testing::Combine(::testing::Values(6, 7), ::testing::Bool()));

TEST_P(LookupPathRuns, ScopeReadsFollowEveryChangeAlongTheChain) {
    // outer holds x = 1 and defines inner inside with (o): inner's chain is its locals, o, outer's
    // locals, the frame's locals, the clip and _global. o and p are plain objects.
    ActionAssembler body;
    ReadVariable(body, "x", "t1");  // through the misses of inner's locals and o
    ReadVariable(body, "x", "t2");  // the same read again
    SetMember(body, "o", "x", I(5));  // a name added to an object passed on the way
    ReadVariable(body, "x", "t3");
    body.Push({N("o")}).Op("getVariable").Push({N("x")}).Op("deleteMember").Op("pop");
    ReadVariable(body, "x", "t4");
    body.Push({N("o")}).Op("getVariable").Push({N("__proto__"), N("p")}).Op("getVariable").Op("setMember");
    ReadVariable(body, "x", "t5");  // o's new prototype holds x
    SetMember(body, "p", "x", I(9));
    ReadVariable(body, "x", "t6");  // a new value in the same place
    ReadVariable(body, "a", "t7");  // a child clip: found past the clip's own names
    body.Push({N("a"), I(6)}).Op("setVariable");
    ReadVariable(body, "a", "t8");  // a variable beats the child once there is one
    body.Push({N("x"), I(3)}).Op("defineLocal");
    ReadVariable(body, "x", "t9");  // shadowed by a local of inner itself

    ActionAssembler define;
    define.DefineFunction2("inner", 3, 0x2A, {}, body);
    ActionAssembler outer;
    outer.Push({N("x"), I(1)}).Op("defineLocal");
    outer.Push({N("o")}).Op("getVariable").With(define);
    outer.Push({I(0), N("inner")}).Op("callFunction").Op("pop");
    ActionAssembler a = Pooled();
    a.Push({N("o"), I(0)}).Op("makeObject").Op("setVariable");
    a.Push({N("p"), N("x"), I(8), I(1)}).Op("makeObject").Op("setVariable");
    a.DefineFunction("outer", {}, outer).Push({I(0), N("outer")}).Op("callFunction").Op("pop");
    const std::vector<std::string> expected = {"number:1", "number:1", "number:5", "number:1", "number:8",
                                               "number:9", "clip",     "number:6", "number:3"};
    EXPECT_EQ(Trace(Version(), Fast(), a, 9), expected);
}

TEST_P(LookupPathRuns, MemberReadsFollowEveryChangeAlongThePrototypes) {
    // o's prototypes are p1, p2, p3; x = 1 on p3; run reads o.x with o in register 2.
    ActionAssembler body;
    ReadMember(body, "x", "t1");
    ReadMember(body, "x", "t2");
    SetMember(body, "p1", "x", I(2));  // shadowed on the way
    ReadMember(body, "x", "t3");
    body.Push({N("p1")}).Op("getVariable").Push({N("x")}).Op("deleteMember").Op("pop");
    ReadMember(body, "x", "t4");
    SetMember(body, "p3", "x", I(7));
    ReadMember(body, "x", "t5");
    body.Push({N("p2")}).Op("getVariable").Push({N("__proto__"), N("q")}).Op("getVariable").Op("setMember");
    ReadMember(body, "x", "t6");  // a prototype replaced
    SetMember(body, "o", "x", I(0));
    ReadMember(body, "x", "t7");  // the receiver's own
    ReadMember(body, "X", "t8");  // the case rule decides

    ActionAssembler a = Pooled();
    a.Push({N("p3"), N("x"), I(1), I(1)}).Op("makeObject").Op("setVariable");
    a.Push({N("q"), N("x"), I(5), I(1)}).Op("makeObject").Op("setVariable");
    const char* chain[][2] = {{"p2", "p3"}, {"p1", "p2"}, {"o", "p1"}};
    for (auto& link : chain) {
        a.Push({N(link[0]), N("__proto__"), N(link[1])}).Op("getVariable").Push({I(1)}).Op("makeObject").Op("setVariable");
    }
    a.DefineFunction2("run", 3, 0x2A, {{2, "o"}}, body);
    a.Push({N("o")}).Op("getVariable").Push({I(1), N("run")}).Op("callFunction").Op("pop");
    std::vector<std::string> expected = {"number:1", "number:1", "number:2", "number:1",
                                         "number:7", "number:5", "number:0", Version() >= 7 ? "undefined" : "number:0"};
    EXPECT_EQ(Trace(Version(), Fast(), a, 8), expected);
}

TEST_P(LookupPathRuns, AWithScopeEnteredComesBeforeTheRememberedHolder) {
    // outer holds x = 1; inner reads it, then inside with (w) where w.x = 4, then after the with.
    ActionAssembler inside;
    ReadVariable(inside, "x", "t2");
    ActionAssembler body;
    ReadVariable(body, "x", "t1");
    body.Push({N("w")}).Op("getVariable").With(inside);
    ReadVariable(body, "x", "t3");
    ActionAssembler outer;
    outer.Push({N("x"), I(1)}).Op("defineLocal");
    outer.DefineFunction2("inner", 3, 0x2A, {}, body);
    // Twice: the second call finds the reads remembered by the first.
    for (int i = 0; i < 2; ++i) outer.Push({I(0), N("inner")}).Op("callFunction").Op("pop");

    ActionAssembler a = Pooled();
    a.Push({N("w"), N("x"), I(4), I(1)}).Op("makeObject").Op("setVariable");
    a.DefineFunction("outer", {}, outer).Push({I(0), N("outer")}).Op("callFunction").Op("pop");
    // The same object first in two chains that go on differently: with (q) in two functions, each
    // with an x of its own behind it.
    a.Push({N("q"), I(0)}).Op("makeObject").Op("setVariable");
    for (const char* trace : {"t4", "t5"}) {
        ActionAssembler read;
        ReadVariable(read, "x", trace);
        ActionAssembler f;
        f.Push({N("x"), I(trace[1] == '4' ? 40 : 50)}).Op("defineLocal");
        f.Push({N("q")}).Op("getVariable").With(read);
        std::string name = std::string("f") + trace;
        a.DefineFunction2(name, 3, 0x2A, {}, f).Push({I(0), PushItem::String(name)}).Op("callFunction").Op("pop");
    }
    EXPECT_EQ(Trace(Version(), Fast(), a, 5),
              (std::vector<std::string>{"number:1", "number:4", "number:1", "number:40", "number:50"}));
}

// Member reads from C++: a read remembered, then one change, after which the remembered path must no
// longer be taken and the read must give what the walk gives.
TEST_F(LookupPaths, EachChangeOnTheWayDropsARememberedMemberPath) {
    Start(7);
    ScriptValue x = Name("x");
    struct Objects {
        ScriptObject *o, *p1, *p2, *q;
    };
    auto objectValue = [](ScriptObject* o) { return ScriptValue::Pointer(o, ScriptValue::kTagObject); };
    SecurityContext other{SecurityContext::kRemote};
    struct Case {
        const char* change;
        void (*apply)(LookupPaths* t, Objects& s, SecurityContext* other);
        const char* expected;
        bool dropped;  // the remembered path must no longer be taken
    };
    const Case cases[] = {
        {"nothing", [](LookupPaths*, Objects&, SecurityContext*) {}, "number:1", false},
        {"a name added on the way",
         [](LookupPaths* t, Objects& s, SecurityContext*) { s.p1->SetMember(t->Name("x"), ScriptValue::FromInteger(2), 0); },
         "number:2", true},
        {"the holder's entry deleted", [](LookupPaths* t, Objects& s, SecurityContext*) { s.p2->DeleteProperty(t->Name("x")); },
         "missing", true},
        {"a prototype replaced",
         [](LookupPaths*, Objects& s, SecurityContext*) {
             s.p1->SetProto(ScriptValue::Pointer(s.q, ScriptValue::kTagObject), 0);
         },
         "number:5", true},
        // With no code running, marks hide nothing: the value stays, but the entry is no longer plain.
        {"a version mark on the holder's entry",
         [](LookupPaths* t, Objects& s, SecurityContext*) { s.p2->FindPropertyByRule(t->Name("x"))->SetFlags(kVisibleFrom8); },
         "number:1", true},
        {"a watch on the holder's entry",
         [](LookupPaths* t, Objects& s, SecurityContext*) { s.p2->FindPropertyByRule(t->Name("x"))->SetFlags(kWatched); },
         "number:1", true},
        {"a version mark taken off again",
         [](LookupPaths* t, Objects& s, SecurityContext*) {
             ScriptProperty* p = s.p2->FindPropertyByRule(t->Name("x"));
             p->SetFlags(kVisibleFrom8);
             p->ClearFlags(kVisibleFrom8);
         },
         "number:1", true},
        // A fresh object off the way (as a call's locals) given its arguments accessor leaves paths alone.
        {"a call's fresh locals given their arguments accessor",
         [](LookupPaths* t, Objects&, SecurityContext*) {
             ScriptObject* locals = t->player.CreateScriptObject(4);
             AddObjectRef(locals);
             ASSERT_TRUE(locals->DefineArgumentsAccessor());
             ReleaseObjectRef(locals);
         },
         "number:1", false},
        {"an object on the way moved to another sandbox",
         [](LookupPaths*, Objects& s, SecurityContext* other) { s.p1->SetSecurityContext(other); }, "number:1", true},
        // The holder's own entry is unchanged: only its shape tells that it is no longer open as it was.
        {"the holder moved to another sandbox",
         [](LookupPaths*, Objects& s, SecurityContext* other) { s.p2->SetSecurityContext(other); }, "number:1", true},
        // The accessor waiting in a call's locals is defined when found, without moving the epoch.
        {"a call's locals whose waiting arguments accessor is found",
         [](LookupPaths* t, Objects&, SecurityContext*) {
             ScriptObject* locals = t->player.CreateScriptObject(4);
             AddObjectRef(locals);
             ASSERT_TRUE(locals->DefineArgumentsAccessor());
             ASSERT_NE(locals->flags & kObjectArgumentsPending, 0);
             ScriptProperty* e = locals->FindPropertyByRule(t->Name("arguments"));
             ASSERT_NE(e, nullptr);
             EXPECT_TRUE(e->IsWatched());
             ReleaseObjectRef(locals);
         },
         "number:1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Objects s{player.CreateScriptObject(4), player.CreateScriptObject(4), player.CreateScriptObject(4),
                  player.CreateScriptObject(4)};
        for (ScriptObject* o : {s.o, s.p1, s.p2, s.q}) AddObjectRef(o);
        s.p2->SetMember(x, ScriptValue::FromInteger(1), 0);
        s.q->SetMember(x, ScriptValue::FromInteger(5), 0);
        s.p1->SetProto(objectValue(s.p2), 0);
        s.o->SetProto(objectValue(s.p1), 0);
        player.SetCurrentVersion(7);
        ScriptValue out;
        ASSERT_TRUE(player.GetMemberStrict(s.o, x, &out, 1, nullptr));
        ASSERT_NE(player.RecallMemberEntry(s.o, x, true), nullptr) << "a plain read is remembered";
        EXPECT_EQ(player.RecallMemberEntry(s.o, x, false), nullptr) << "the other comparison has its own paths";
        // A decoded read's own copy of the path (its inline cache), taken before the change.
        LookupPath kept{};
        ASSERT_NE(RecallMemberAt(&player, &kept, s.o, x, true), nullptr) << "the read's copy is taken";
        c.apply(this, s, &other);
        ScriptProperty* recalled = player.RecallMemberEntry(s.o, x, true);
        ScriptProperty* recalledByCopy = RecallMemberAt(&player, &kept, s.o, x, true);
        if (c.dropped) {
            EXPECT_EQ(recalled, nullptr);
            EXPECT_EQ(recalledByCopy, nullptr) << "the read's own copy";
        } else {
            EXPECT_EQ(recalled, s.p2->FindPropertyExact(x));
            EXPECT_EQ(recalledByCopy, s.p2->FindPropertyExact(x)) << "the read's own copy";
        }
        ScriptValue after;
        bool found = player.GetMemberStrict(s.o, x, &after, 1, nullptr);
        EXPECT_EQ(found ? DescribeValue(after) : "missing", c.expected);
        player.SetCurrentVersion(0);
        for (ScriptObject* o : {s.o, s.p1, s.p2, s.q}) ReleaseObjectRef(o);
    }
}

// An entry marked with the versions that see it ends a remembered path when the read sees it (no code
// runs: the read judges as version 8), and a path is never kept through an entry the read passes by
// (o -> p holding the marked x = 1 -> q holding x = 5).
TEST_F(LookupPaths, VersionMarkedEntriesAreRememberedOnlyWhereTheReadSeesThem) {
    Start(7);
    ScriptValue x = Name("x");
    struct Case {
        uint16_t mark;
        bool strict;
        const char* expected;
        bool remembered;
    };
    const Case cases[] = {
        {kVisibleFrom8, true, "number:1", true},
        {kVisibleFrom6, false, "number:1", true},
        {kVisibleBelow6, false, "number:5", false},  // hidden from version 6 on: the walk goes past it
        {kVisibleBelow6, true, "number:1", true},   // the exact comparison knows only the version-8 mark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mark) + (c.strict ? " strict" : " by rule"));
        ScriptObject* o = player.CreateScriptObject(4);
        ScriptObject* p = player.CreateScriptObject(4);
        ScriptObject* q = player.CreateScriptObject(4);
        for (ScriptObject* each : {o, p, q}) AddObjectRef(each);
        q->SetMember(x, ScriptValue::FromInteger(5), 0);
        p->SetProto(ScriptValue::Pointer(q, ScriptValue::kTagObject), 0);
        p->SetMember(x, ScriptValue::FromInteger(1), 0);
        p->FindPropertyByRule(x)->SetFlags(c.mark);
        o->SetProto(ScriptValue::Pointer(p, ScriptValue::kTagObject), 0);
        player.SetCurrentVersion(7);
        ScriptValue out;
        const bool found = c.strict ? player.GetMemberStrict(o, x, &out, 1, nullptr)
                                    : player.GetMember(o, x, &out, 1, nullptr);
        EXPECT_EQ(found ? DescribeValue(out) : "missing", c.expected);
        ScriptProperty* recalled = player.RecallMemberEntry(o, x, c.strict);
        EXPECT_EQ(recalled, c.remembered ? p->FindPropertyByRule(x) : nullptr);
        // Read again (along the path where there is one): the same answer.
        const bool again = c.strict ? player.GetMemberStrict(o, x, &out, 1, nullptr)
                                    : player.GetMember(o, x, &out, 1, nullptr);
        EXPECT_EQ(again ? DescribeValue(out) : "missing", c.expected);
        player.SetCurrentVersion(0);
        for (ScriptObject* each : {o, p, q}) ReleaseObjectRef(each);
    }
}

// Built-in classes are made under a copy of the movie's sandbox: reads of their members from the movie
// are remembered while the copy and the sandbox can only ever share one domain record, and not for a
// copy of another sandbox, nor where a superdomain could give the two different records.
TEST_F(LookupPaths, MembersOfTheRunningSandboxesOwnCopyAreRemembered) {
    Start(8);
    ScriptValue x = Name("x");
    auto context = [&](const char* text, int version) {
        ParsedUrl url;
        url.SetText(text);
        return player.securityManager.ContextForUrlAndType(url, version, SecurityContext::kLocalWithFile);
    };
    SecurityContext* exactOnly = context("http://example.com/a.tvx", 8);
    // Older movies of a subdomain are matched by their superdomain too.
    SecurityContext* subdomain = context("http://www.example.com/a.tvx", 6);
    ASSERT_NE(exactOnly, nullptr);
    ASSERT_NE(subdomain, nullptr);
    const SecurityDomain* exactOnlySuper = exactOnly->DomainRecord(SecurityContext::kSuperdomain);
    ASSERT_TRUE(exactOnlySuper == nullptr || exactOnlySuper == exactOnly->DomainRecord(SecurityContext::kExact));
    ASSERT_NE(subdomain->DomainRecord(SecurityContext::kSuperdomain), nullptr);
    ASSERT_NE(subdomain->DomainRecord(SecurityContext::kSuperdomain),
              subdomain->DomainRecord(SecurityContext::kExact));
    struct Case {
        const char* owner;
        SecurityContext* running;
        SecurityContext* made;
        const char* read;
        bool remembered;
    };
    const Case cases[] = {
        {"the sandbox itself", subdomain, subdomain, "number:3", true},
        {"its copy, one record", exactOnly, player.securityManager.MakeContext(exactOnly), "number:3", true},
        {"its copy, a superdomain beside", subdomain, player.securityManager.MakeContext(subdomain), "number:3", false},
        // The access test refuses this one, every time.
        {"another sandbox's copy", subdomain, player.securityManager.MakeContext(exactOnly), "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        ScriptObject* o = player.CreateScriptObject(4);
        AddObjectRef(o);
        o->SetSecurityContext(c.made);
        o->SetMember(x, ScriptValue::FromInteger(3), 0);
        player.currentContext = c.running;
        player.SetCurrentVersion(8);
        for (int read = 0; read < 2; ++read) {
            ScriptValue out;
            bool found = player.GetMemberStrict(o, x, &out, 1, nullptr);
            EXPECT_EQ(found ? DescribeValue(out) : "missing", c.read);
        }
        EXPECT_EQ(player.RecallMemberEntry(o, x, true) != nullptr, c.remembered);
        player.SetCurrentVersion(0);
        player.currentContext = nullptr;
        ReleaseObjectRef(o);
    }
}

// Variable reads from C++ in a frame whose chain is a, then b holding x: a read remembered, then one
// change, after which the remembered path must no longer be taken and the read must give what the
// walk gives. A hit compares the chain's objects without asking whether they are open, and the
// holder's entry without reading its marks: the shapes and the attribute epoch must cover both.
TEST_F(LookupPaths, EachChangeOnTheWayDropsARememberedVariablePath) {
    Start(7);
    ScriptValue x = Name("x");
    struct Scopes {
        ScriptObject *a, *b, *c;
    };
    SecurityContext other{SecurityContext::kRemote};
    struct Case {
        const char* change;
        void (*apply)(LookupPaths* t, Scopes& s, ScriptFrame* frame, SecurityContext* other);
        const char* expected;
        bool dropped;
    };
    const Case cases[] = {
        {"nothing", [](LookupPaths*, Scopes&, ScriptFrame*, SecurityContext*) {}, "number:1", false},
        {"the name added to the first scope object",
         [](LookupPaths* t, Scopes& s, ScriptFrame*, SecurityContext*) {
             s.a->SetMember(t->Name("x"), ScriptValue::FromInteger(2), 0);
         },
         "number:2", true},
        {"a watch on the holder's entry",
         [](LookupPaths* t, Scopes& s, ScriptFrame*, SecurityContext*) {
             s.b->FindPropertyByRule(t->Name("x"))->SetFlags(kWatched);
         },
         "number:1", true},
        // The running frame is of version 7: the mark hides the name.
        {"a version mark on the holder's entry",
         [](LookupPaths* t, Scopes& s, ScriptFrame*, SecurityContext*) {
             s.b->FindPropertyByRule(t->Name("x"))->SetFlags(kVisibleFrom8);
         },
         "missing", true},
        {"the holder's scope object moved to another sandbox",
         [](LookupPaths*, Scopes& s, ScriptFrame*, SecurityContext* other) { s.b->SetSecurityContext(other); },
         "number:1", true},
        {"the first scope object moved to another sandbox",
         [](LookupPaths*, Scopes& s, ScriptFrame*, SecurityContext* other) { s.a->SetSecurityContext(other); },
         "number:1", true},
        {"a chain whose second object is another one",
         [](LookupPaths* t, Scopes& s, ScriptFrame* frame, SecurityContext*) {
             frame->SetScopeChain(t->player.PushScope(s.a, t->player.PushScope(s.c, nullptr, 0, 0), 0, 0));
         },
         "number:3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Scopes s{player.CreateScriptObject(4), player.CreateScriptObject(4), player.CreateScriptObject(4)};
        for (ScriptObject* o : {s.a, s.b, s.c}) AddObjectRef(o);
        s.b->SetMember(x, ScriptValue::FromInteger(1), 0);
        s.c->SetMember(x, ScriptValue::FromInteger(3), 0);
        ScriptFrame* frame = ScriptFrame::Create(&player);
        ASSERT_NE(frame, nullptr);
        frame->kind = ScriptFrame::kCall;
        frame->version = 7;
        frame->localsInObject = 0;
        frame->SetScopeChain(player.PushScope(s.a, player.PushScope(s.b, nullptr, 0, 0), 0, 0));
        player.PushFrame(frame);
        player.SetCurrentVersion(7);
        ScriptValue out;
        ASSERT_TRUE(player.GetVariable(nullptr, x, &out, nullptr, 0));
        ASSERT_NE(player.RecallVariableEntry(nullptr, x, nullptr), nullptr) << "a plain read is remembered";
        c.apply(this, s, frame, &other);
        ScriptProperty* recalled = player.RecallVariableEntry(nullptr, x, nullptr);
        if (c.dropped) {
            EXPECT_EQ(recalled, nullptr);
        } else {
            EXPECT_EQ(recalled, s.b->FindPropertyExact(x));
        }
        ScriptValue after;
        bool found = player.GetVariable(nullptr, x, &after, nullptr, 0);
        EXPECT_EQ(found ? DescribeValue(after) : "missing", c.expected);
        player.PopFrame();
        player.SetCurrentVersion(0);
        for (ScriptObject* o : {s.a, s.b, s.c}) ReleaseObjectRef(o);
    }
}

}  // namespace
}  // namespace tvx
