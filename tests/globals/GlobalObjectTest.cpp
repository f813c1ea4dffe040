// Booting _global through the class-definition movie: the binding table, attributes, domains, and the
// natives of the Object, Number and Boolean classes and the broadcaster.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "GlobalsFixture.h"
#include "ScriptWords.h"
#include "ClassDefinitionMovie.h"
#include "script/NativeBinding.h"
#include "script/WatchRecord.h"

namespace tvx {
namespace {

using builder::EmitWords;

class GlobalObjectTest : public GlobalsFixture {};

struct ListedName {
    std::string name;
    int minVersion;
    int k;
};

std::vector<ListedName> SplitNames(const char* list) {
    std::vector<ListedName> out;
    std::string s = list;
    size_t start = 0;
    for (int k = 0;; ++k) {
        size_t comma = s.find(',', start);
        std::string n = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int v = 5;
        if (!n.empty() && n[0] >= '6' && n[0] <= '8') {
            v = n[0] - '0';
            n = n.substr(1);
        }
        out.push_back({n, v, k});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

uint32_t VisibilityBit(int minVersion) {
    if (minVersion == 6) return kVisibleFrom6;
    if (minVersion == 7) return kVisibleFrom7;
    return minVersion == 8 ? static_cast<uint32_t>(kVisibleFrom8) : 0u;
}

// Objects whose members the script later hides from older code as a whole (ASSetPropFlags with a
// version bit), and the version they need.
int MinVersionOfObject(const std::string& object) {
    static const std::pair<const char*, int> hidden[] = {
        {"LoadVars.prototype", 6},        {"TextField.prototype", 6},       {"AsBroadcaster", 6},
        {"TextField.StyleSheet.prototype", 7}, {"MovieClipLoader.prototype", 7}, {"PrintJob.prototype", 7},
        {"tavro.external.ExternalInterface", 8}};
    for (auto [name, v] : hidden)
        if (object == name) return v;
    return object.rfind("tavro.", 0) == 0 ? 8 : 5;
}

// Every list of the class-definition movie: each name holds a native of its class at the index the
// list arithmetic gives, with its version mark; accessors carry getter and setter.
TEST_F(GlobalObjectTest, BindingTableHoldsEveryNameWithItsIndexAndVersion) {
    Boot(8);
    for (const builder::NativeListBinding& b : builder::ClassDefinitionLists()) {
        ScriptObject* o = At(b.object);
        ASSERT_NE(o, nullptr) << b.object;
        for (const ListedName& n : SplitNames(b.names)) {
            SCOPED_TRACE(std::string(b.object) + "." + n.name);
            ScriptProperty* p = o->FindPropertyByRule(Name(n.name.c_str()));
            ASSERT_NE(p, nullptr);
            uint32_t marks = p->GetFlags() & (kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8);
            // The digit's mark; objects protected afterwards may carry more.
            EXPECT_EQ(marks & VisibilityBit(n.minVersion), VisibilityBit(n.minVersion));
            // System.exactSettings alone is marked for version 6 afterwards.
            if (MinVersionOfObject(b.object) == 5 && std::string(b.object) != "System") {
                EXPECT_EQ(marks, VisibilityBit(n.minVersion));
            }
            ScriptObject* f = nullptr;
            ScriptObject* setter = nullptr;
            if (b.accessor) {
                WatchRecord* r = o->FindWatch(Name(n.name.c_str()));
                ASSERT_NE(r, nullptr);
                f = r->getter.Resolved().GetObjectPointer();
                setter = r->setter.Resolved().GetObjectPointer();
                ASSERT_NE(setter, nullptr);
                EXPECT_EQ(setter->Extension()->nativeDispatcher, FindNativeDispatcher(b.id));
                EXPECT_EQ(static_cast<int32_t>(setter->Extension()->nativeData.word), b.start + 2 * n.k + 1);
            } else {
                f = p->value.Resolved().GetObjectPointer();
            }
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->Extension()->nativeDispatcher, FindNativeDispatcher(b.id));
            EXPECT_EQ(static_cast<int32_t>(f->Extension()->nativeData.word),
                      b.accessor ? b.start + 2 * n.k : b.start + n.k);
        }
    }
    for (const builder::NativeSingleBinding& b : builder::ClassDefinitionSingles()) {
        SCOPED_TRACE(b.path);
        ScriptObject* f = At(b.path);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Extension()->nativeDispatcher, FindNativeDispatcher(b.id));
        EXPECT_EQ(static_cast<int32_t>(f->Extension()->nativeData.word), b.index);
        EXPECT_EQ(f->FindPropertyByRule(Name("prototype")) != nullptr, b.ctor);
    }
    // Independent spot checks of the index arithmetic.
    EXPECT_EQ(At("String.prototype.toString")->Extension()->nativeData.word, 2u);
    EXPECT_EQ(At("String.prototype.substr")->Extension()->nativeData.word, 13u);
    EXPECT_EQ(At("Array.prototype.sortOn")->Extension()->nativeData.word, 12u);
    EXPECT_EQ(At("tavro.geom.ColorTransform.prototype")->FindWatch(Name("rgb"))->setter.GetObjectPointer()
                  ->Extension()->nativeData.word, 118u);
    EXPECT_EQ(At("Stage")->FindWatch(Name("width"))->getter.GetObjectPointer()->Extension()->nativeData.word, 5u);
    EXPECT_EQ(At("clearTimeout"), At("clearInterval"));
}

// Methods are seen exactly from their version on, by code of movies of versions 5 to 8.
class VisibilityTest : public GlobalObjectTest, public ::testing::WithParamInterface<int> {};

TEST_P(VisibilityTest, MethodsAreSeenFromTheirVersionOn) {
    {
        int version = GetParam();
        Boot(version);
        ActionAssembler a;
        std::vector<std::pair<std::string, int>> expected;
        for (const builder::NativeListBinding& b : builder::ClassDefinitionLists()) {
            if (b.accessor) continue;
            for (const ListedName& n : SplitNames(b.names)) {
                std::string var = "v" + std::to_string(expected.size());
                Eval(a, var.c_str(), [&] {
                    GetPath(a, b.object);
                    a.PushString(n.name).Op("getMember").Op("typeOf");
                });
                expected.push_back({std::string(b.object) + "." + n.name,
                                    std::max(n.minVersion, MinVersionOfObject(b.object))});
            }
        }
        Run(a);
        for (size_t i = 0; i < expected.size(); ++i) {
            // Below version 7 names ignore case, so a hidden name may meet a visible twin of another case;
            // none of the lists has one.
            bool visible = version >= expected[i].second;
            EXPECT_EQ(Var(("v" + std::to_string(i)).c_str()), visible ? "string:function" : "string:undefined")
                << expected[i].first;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, VisibilityTest, ::testing::Values(5, 6, 7, 8));

// A movie whose player holds no _global gets one for its context when its first script runs: the
// classes are there, and a for-in over _global or a built-in prototype visits nothing.
TEST_F(GlobalObjectTest, TheFirstScriptOfAMovieBootsItsGlobal) {
    Start(8);
    player.SetGlobalObject(nullptr);
    ASSERT_EQ(context.GlobalObject(), nullptr);
    ActionAssembler a;
    Eval(a, "method", [&] { GetPath(a, "Object.prototype.hasOwnProperty"); a.Op("typeOf"); });
    Eval(a, "clip", [&] { GetPath(a, "MovieClip.prototype.gotoAndPlay"); a.Op("typeOf"); });
    // The counter's own check: a literal with two members.
    a.PushString("literal").PushString("p").PushInt(1).PushString("q").PushInt(2).PushInt(2).Op("makeObject");
    a.Op("setVariable");
    CountForIn(a, "literal", "inLiteral");
    CountForIn(a, "_global", "inGlobal");
    CountForIn(a, "Object.prototype", "inObjectPrototype");
    CountForIn(a, "MovieClip.prototype", "inClipPrototype");
    Run(a);
    EXPECT_NE(context.GlobalObject(), nullptr);
    EXPECT_EQ(Var("method"), "string:function");
    EXPECT_EQ(Var("clip"), "string:function");
    EXPECT_EQ(Var("inLiteral"), "number:2");
    EXPECT_EQ(Var("inGlobal"), "number:0");
    EXPECT_EQ(Var("inObjectPrototype"), "number:0");
    EXPECT_EQ(Var("inClipPrototype"), "number:0");
}

// Protected constants cannot be deleted or overwritten; members a movie adds to _global stay its own
// domain's.
TEST_F(GlobalObjectTest, ProtectedMembersStayAndEachDomainHasItsOwnGlobal) {
    Boot(8);
    ActionAssembler a;
    Eval(a, "deleted", [&] { GetPath(a, "Math"); a.PushString("PI").Op("deleteMember"); });
    GetPath(a, "Math");
    a.PushString("PI").PushInt(3).Op("setMember");
    Eval(a, "pi", [&] { GetPath(a, "Math.PI"); });
    GetPath(a, "_global");
    a.PushString("mine").PushInt(1).Op("setMember");
    Run(a);
    EXPECT_EQ(Var("deleted"), "bool:false");
    EXPECT_EQ(Var("pi"), "number:3.1415926535897931");

    SecurityContext other{SecurityContext::kRemote};
    // The other domain writes its findings into this level's variables: the sandbox is not what is tested.
    player.canAccessHook = [](const ScriptObject*, int) { return true; };
    ActionAssembler b;
    Eval(b, "otherMine", [&] { GetPath(b, "_global.mine"); b.Op("typeOf"); });
    Eval(b, "otherMath", [&] { GetPath(b, "Math.max"); b.Op("typeOf"); });
    RunIn(b, &other);
    ASSERT_NE(other.GlobalObject(), nullptr);
    EXPECT_NE(other.GlobalObject(), context.GlobalObject());
    EXPECT_EQ(Var("otherMine"), "string:undefined");
    EXPECT_EQ(Var("otherMath"), "string:function");
    other.SetGlobalObject(nullptr);
}

// A constructor made by ASconstructor gives its instances its prototype; ids no class holds still give
// a function that can be called and returns undefined.
TEST_F(GlobalObjectTest, ConstructorsCarryAPrototypeAndUnknownIdsGiveAHarmlessFunction) {
    Boot(8);
    ActionAssembler a;
    a.PushString("C").PushInt(2).PushInt(106).PushInt(2).PushString("ASconstructor").Op("callFunction");
    a.Op("setVariable");
    a.PushString("made").PushInt(0).PushString("C").Op("new").Op("setVariable");
    Eval(a, "inherits", [&] {
        GetPath(a, "made.__proto__");
        GetPath(a, "C.prototype");
        a.Op("strictEquals");
    });
    Eval(a, "protoType", [&] { GetPath(a, "C.prototype"); a.Op("typeOf"); });
    a.PushString("odd").PushInt(3).PushInt(9999).PushInt(2).PushString("ASnative").Op("callFunction");
    a.Op("setVariable");
    Eval(a, "oddType", [&] { GetPath(a, "odd"); a.Op("typeOf"); });
    Eval(a, "oddResult", [&] { a.PushString("x").PushInt(1).PushInt(2).PushString("odd").Op("callFunction"); });
    Run(a);
    EXPECT_EQ(Var("inherits"), "bool:true");
    EXPECT_EQ(Var("protoType"), "string:object");
    EXPECT_EQ(Var("oddType"), "string:function");
    EXPECT_EQ(Var("oddResult"), "undefined");
}

// Objects that natives return are counted by the variables and members that hold them, no more: the
// native call does not keep a count of its own.
TEST_F(GlobalObjectTest, ObjectsReturnedByNativesCarryOnlyTheCountsOfTheirHolders) {
    Boot(8);
    ActionAssembler a;
    // Object() makes a new object; Object(o), o.valueOf() hand
    // back one that a variable already holds.
    EmitWords(a, "'made' 0 'Object' callf setvar");
    EmitWords(a, "'held' 0 makeObject setvar");
    EmitWords(a, "'same' $held 1 'Object' callf setvar");
    EmitWords(a, "'value' 0 $held 'valueOf' call setvar");
    Run(a);
    ScriptObject* made = ObjectVar("made");
    ScriptObject* held = ObjectVar("held");
    ASSERT_NE(made, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(made->RefCount(), 1u);
    EXPECT_EQ(held->RefCount(), 3u);  // held, same, value
}

// Prototypes made by the binding functions and the objects Object() makes inherit Object.prototype's
// methods (without them an array had no valueOf, and loose equality took [] for undefined); native
// functions inherit call and apply.
TEST_F(GlobalObjectTest, NativesAndTheirPrototypesInheritTheirClasses) {
    Boot(8);
    CheckWords({
        {"", "$Function .prototype .__proto__ $Object .prototype strictEquals", "bool:true"},
        {"", "$LoadVars .prototype .__proto__ $Object .prototype strictEquals", "bool:true"},
        {"", "$Object .prototype .__proto__", "undefined"},
        {"", "0 makeArray .hasOwnProperty typeOf", "string:function"},
        {"", "$Camera .addProperty typeOf", "string:function"},
        {"", "0 makeArray undefined ==", "bool:false"},
        {"", "0 0 'Object' callf 'toString' call", "string:[object Object]"},
        {"", "0 0 'Number' newf 'hasOwnProperty' call", "bool:false"},
        {"", "-3 null 2 $Math .abs 'call' call", "number:3"},
        {"'list' 0 makeArray setvar 2 1 2 makeArray $list 2 $Array .prototype .push 'apply' call pop",
         "',' 1 $list 'join' call", "string:1,2"},
        {"", "$Math .abs $Function instanceOf", "bool:true"},
    });
}

}  // namespace
}  // namespace tvx
