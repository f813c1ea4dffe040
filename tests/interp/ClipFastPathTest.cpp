// Clip member reads, clip method calls, variable stores and natives run in place against the general
// path: a hand-worked sequence of child changes and random sequences of them, stores meeting watches and
// marks, super through a clip and Array's slice and its sandbox, child clips read as variables, drawing
// methods and other natives called on clips, each run on two fresh players (one with the fast paths, one
// without), every value compared and a few worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "core/GarbageCollector.h"
#include "core/ScriptString.h"
#include "core/ValueArray.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "render/DrawnShape.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/NativeBinding.h"
#include "script/NativeCall.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

const std::vector<std::string>& Pool() {
    static const std::vector<std::string> pool = {"c",
                                                  "d",
                                                  "_x",
                                                  "_alpha",
                                                  "_y",
                                                  "_X",
                                                  "_parent",
                                                  "kid",
                                                  "m",
                                                  "t",
                                                  "leaf",
                                                  "attachMovie",
                                                  "removeMovieClip",
                                                  "MovieClip",
                                                  "prototype",
                                                  "run",
                                                  "_name",
                                                  "this",
                                                  "_totalframes",
                                                  "_ALPHA",
                                                  "createEmptyMovieClip",
                                                  "slice",
                                                  "ownerOf",
                                                  "length",
                                                  "list",
                                                  "o",
                                                  "p",
                                                  "u",
                                                  "super",
                                                  "P",
                                                  "__proto__",
                                                  "run3",
                                                  "Q"};
    return pool;
}

PushItem S(const std::string& s) {
    const std::vector<std::string>& pool = Pool();
    for (size_t i = 0; i < pool.size(); ++i) {
        if (pool[i] == s) return PushItem::Constant(static_cast<uint16_t>(i));
    }
    return PushItem::String(s);
}
PushItem I(int32_t n) {
    return PushItem::Int(n);
}
PushItem R(uint8_t r) {
    return PushItem::Register(r);
}

// The names reads and children meet: built-in properties, _parent, ordinary names (one the class's
// method), a case variant.
const char* const kReadNames[] = {"_x",  "_alpha", "_y",           "_X",     "_parent",
                                  "kid", "_name",  "_totalframes", "_ALPHA", "createEmptyMovieClip"};
const char* const kChildNames[] = {"_x", "_alpha", "_y", "_X", "_parent", "kid", "m", "t", "_ALPHA", "M"};

// The program's steps, in code.
struct Program {
    ActionAssembler a;
    int depth = 10;

    Program() { a.ConstantPool(Pool()); }
    void Clip(const std::string& clip) { a.Push({S(clip)}).Op("getVariable"); }
    // this.attachMovie("leaf", name, <a fresh depth>), or clip.createEmptyMovieClip(name, <a fresh depth>)
    void Attach(const std::string& clip, const std::string& name) {
        if (clip == "this") {
            a.Push({I(depth++), S(name), S("leaf"), I(3)});
            Clip(clip);
            a.Push({S("attachMovie")}).Op("callMethod").Op("pop");
            return;
        }
        a.Push({I(depth++), S(name), I(2)});
        Clip(clip);
        a.Push({S("createEmptyMovieClip")}).Op("callMethod").Op("pop");
    }
    // clip[name].removeMovieClip()
    void Remove(const std::string& clip, const std::string& name) {
        a.Push({I(0)});
        Clip(clip);
        a.Push({S(name)}).Op("getMember").Push({S("removeMovieClip")}).Op("callMethod").Op("pop");
    }
    // clip[from]._name = to
    void Rename(const std::string& clip, const std::string& from, const std::string& to) {
        Clip(clip);
        a.Push({S(from)}).Op("getMember").Push({S("_name"), S(to)}).Op("setMember");
    }
    void SetNumber(const std::string& clip, const std::string& name, int32_t value) {
        Clip(clip);
        a.Push({S(name), I(value)}).Op("setMember");
    }
    // A function returning this._name + tag, this preloaded into register 1.
    void NameFunction(const std::string& tag) {
        a.DefineFunction2(
            "", 2, 0x29, {},
            ActionAssembler().Push({R(1), S("_name")}).Op("getMember").Push({S(tag)}).Op("add").Op("return"));
    }
    // MovieClip.prototype.m = function () { return this._name + tag }
    void ClassMethod(const std::string& tag) {
        a.Push({S("MovieClip")}).Op("getVariable").Push({S("prototype")}).Op("getMember").Push({S("m")});
        NameFunction(tag);
        a.Op("setMember");
    }
    // clip.m = function () { return this._name + tag }: an entry of the clip's own
    void OwnMethod(const std::string& clip, const std::string& tag) {
        Clip(clip);
        a.Push({S("m")});
        NameFunction(tag);
        a.Op("setMember");
    }
    void DeleteOwn(const std::string& clip, const std::string& name) {
        Clip(clip);
        a.Push({S(name)}).Op("deleteMember").Op("pop");
    }
    // The names of kChildNames, c and d read as variables by the level's own code: their array stays
    // on the stack.
    void LevelReads() {
        int n = 0;
        for (const char* name : kChildNames) {
            a.Push({S(name)}).Op("getVariable");
            ++n;
        }
        for (const char* name : {"c", "d"}) {
            a.Push({S(name)}).Op("getVariable");
            ++n;
        }
        a.Push({I(n)}).Op("makeArray");
    }
    // run(clip): its array of reads stays on the stack.
    void Run(const std::string& clip) {
        Clip(clip);
        a.Push({I(1), S("run")}).Op("callFunction");
    }
    // The set-up: clips c and d (d inside c's parent too), the class's m and t, and run(c), whose
    // reads and calls a compiler would write with c in a register.
    void Start() {
        Attach("this", "c");
        Attach("this", "d");
        ClassMethod("1");
        // c.o = {p: 7}
        Clip("c");
        a.Push({S("o"), S("p"), I(7), I(1)}).Op("makeObject").Op("setMember");
        // MovieClip.prototype.t = function () { return this.m() }: this.m() through a clip
        a.Push({S("MovieClip")}).Op("getVariable").Push({S("prototype")}).Op("getMember").Push({S("t")});
        a.DefineFunction2("", 2, 0x29, {},
                          ActionAssembler().Push({I(0), R(1), S("m")}).Op("callMethod").Op("return"));
        a.Op("setMember");
        // MovieClip.prototype.u = function () { return this._name + typeof super }, in the older form,
        // which keeps this, arguments and super
        a.Push({S("MovieClip")}).Op("getVariable").Push({S("prototype")}).Op("getMember").Push({S("u")});
        a.DefineFunction("", {},
                         ActionAssembler()
                             .Push({S("this")})
                             .Op("getVariable")
                             .Push({S("_name")})
                             .Op("getMember")
                             .Push({S("super")})
                             .Op("getVariable")
                             .Op("typeOf")
                             .Op("add")
                             .Op("return"));
        a.Op("setMember");
        ActionAssembler body;
        int n = 0;
        // Each read twice: as an operand, and into a register as `var v = c.name` compiles.
        for (const char* name : kReadNames) {
            body.Push({R(1), S(name)}).Op("getMember");
            body.Push({R(1), S(name)}).Op("getMember").StoreRegister(2).Op("pop").Push({R(2)});
            n += 2;
        }
        // Chains, the second read of the object the first left on the stack: a child's property, the
        // parent's child, a plain object's member.
        const char* const chains[][2] = {{"kid", "_x"}, {"_parent", "c"}, {"kid", "_name"}, {"o", "p"}};
        for (const auto& chain : chains) {
            body.Push({R(1), S(chain[0])}).Op("getMember").Push({S(chain[1])}).Op("getMember");
            ++n;
        }
        // Twice each: the second call meets what the first remembered.
        for (int k = 0; k < 2; ++k) {
            body.Push({I(0), R(1), S("m")}).Op("callMethod");
            body.Push({I(0), R(1), S("t")}).Op("callMethod");
            body.Push({I(0), R(1), S("u")}).Op("callMethod");
            n += 3;
        }
        body.Push({I(n)}).Op("makeArray").Op("return");
        a.DefineFunction2("run", 3, 0x2A, {{1, "c"}}, body);
    }
};

// A version's movie exporting an empty sprite as "leaf", its code run in the movie's own sandbox.
struct ClipWorld {
    CorePlayer player;
    SecurityContext fallback{SecurityContext::kLocalTrusted};
    SecurityContext* context = &fallback;
    std::vector<uint8_t> movieBytes;
    std::deque<std::vector<uint8_t>> blocks;  // every block run, kept while the player may read it

    ClipWorld(int version, bool fast) {
        builder::MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version)).SetStageSize(200, 200);
        builder::MovieBuilder leaf;
        leaf.ShowFrame();
        builder::AddSprite(movie, 11, leaf);
        movie.AddTag(kTagExport, {1, 0, 11, 0, 'l', 'e', 'a', 'f', 0});
        movie.ShowFrame();
        movieBytes = movie.Build();
        player.rootLevel->PushData(movieBytes.data(), static_cast<int32_t>(movieBytes.size()));
        player.rootLevel->Finish();
        player.movieStarted = true;
        player.scriptFastPaths = fast;
        if (SecurityContext* own = player.rootLevel->GetSecurityContext()) context = own;
        SecurityContext* saved = player.currentContext;
        player.currentContext = context;
        player.GetGlobalObject(true);
        player.currentContext = saved;
    }

    // The clip an object stands for, by its names from the level down.
    static std::string ClipPath(const DisplayObject* d) {
        std::string path;
        for (; d != nullptr; d = d->parent) {
            std::string name = "?";
            if (d->name.IsInternedString()) {
                name.clear();
                ScriptString* s = d->name.GetStringPointer();
                const uint16_t* units = s->GetWideText();
                for (int32_t i = 0; i < s->length; ++i) name += static_cast<char>(units[i]);
            }
            path = path.empty() ? name : name + "." + path;
        }
        return path;
    }

    std::string Describe(ScriptValue v, std::map<uint32_t, int>* objects) {
        char text[64];
        uint32_t w = v.ResolvedWord();
        switch (w & 7) {
            case ScriptValue::kTagInteger:
                return "int:" + std::to_string(static_cast<int32_t>(w) >> 3);
            case ScriptValue::kTagDouble:
                std::snprintf(text, sizeof text, "double:%.17g", v.GetNumber());
                return text;
            case ScriptValue::kTagString:
            case ScriptValue::kTagName: {
                std::string s = "string:";
                ScriptString* str = v.GetStringPointer();
                const uint16_t* units = str->GetWideText();
                for (int32_t i = 0; i < str->length; ++i) s += static_cast<char>(units[i]);
                return s;
            }
            default:
                break;
        }
        // A clip reference by the object it holds, never found again by its path: whether the object of
        // a removed clip is collected yet differs between the two ways (the collector's pace differs).
        ScriptObject* o = nullptr;
        if ((w & 7) == ScriptValue::kTagObject) o = v.GetObjectPointer();
        if ((w & 7) == ScriptValue::kTagClip) {
            const CollectorWeakRef* weak = static_cast<const ClipRef*>(WordToPointer(w & ~7u))->weak;
            o = weak != nullptr ? static_cast<ScriptObject*>(weak->Target()) : nullptr;
        }
        if (o != nullptr && o->GetTimeline() != nullptr && o->GetTimeline()->owner != nullptr)
            return "clip:" + ClipPath(o->GetTimeline()->owner);
        if (o != nullptr && (w & 7) == ScriptValue::kTagObject) {
            auto [it, added] = objects->emplace(w, static_cast<int>(objects->size()));
            (void)added;
            return "object#" + std::to_string(it->second);
        }
        if ((w & 7) == ScriptValue::kTagClip) {
            // A clip removed since: the path its reference kept.
            const char* path = static_cast<const ClipRef*>(WordToPointer(w & ~7u))->Path();
            return std::string("gone:") + (path != nullptr ? path : "");
        }
        std::snprintf(text, sizeof text, "word:%08x", w);
        return text;
    }

    // The commands drawn into each child of the level, by child name.
    std::string Drawn() const {
        std::string out;
        for (const DisplayObject* c = player.rootLevel->owner->firstChild; c != nullptr; c = c->nextSibling) {
            out += ClipPath(c) + ":";
            const DrawnShape* shape = c->props != nullptr ? c->props->drawnShape : nullptr;
            for (uint32_t i = 0; shape != nullptr && i < shape->count; ++i) {
                const DrawCommand& k = shape->commands[i];
                out += " " + std::to_string(k.code) + "(";
                for (int32_t v : k.a) out += std::to_string(v) + ",";
                out += ")";
            }
            out += "\n";
        }
        return out;
    }

    // Runs the code as one block of the level; each array it leaves is described element by element.
    std::vector<std::string> Run(const std::vector<uint8_t>& bytes) {
        blocks.push_back(bytes);
        const std::vector<uint8_t>& code = blocks.back();
        player.MainList()->QueueActions(&player, code.data(), static_cast<int32_t>(code.size()),
                                        reinterpret_cast<uintptr_t>(code.data()), player.rootLevel, -1,
                                        context);
        player.RunActions(1);
        std::vector<std::string> out;
        std::map<uint32_t, int> objects;
        ValueArray& stack = *player.OperandStack();
        for (uint32_t i = 0; i < stack.Count(); ++i) {
            ScriptValue v = stack.Data()[i];
            ScriptObject* array = v.GetObjectPointer();
            ScriptValue length;
            if (array == nullptr || !player.GetMemberByName(array, "length", &length, 0, nullptr) ||
                !length.IsNumber()) {
                out.push_back("not an array: " + Describe(v, &objects));
                continue;
            }
            std::string line = "run " + std::to_string(i) + ":";
            for (int k = 0; k < static_cast<int>(length.GetNumber()); ++k) {
                ScriptValue element;
                player.GetMemberByName(array, std::to_string(k).c_str(), &element, 0, nullptr);
                line += " " + Describe(element, &objects);
            }
            out.push_back(line);
        }
        while (stack.Count() > 0) player.DropValue();
        return out;
    }
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// Both ways on fresh players; the fast way's lines.
std::vector<std::string> ExpectAlike(const std::vector<uint8_t>& code, int version, const std::string& what) {
    ClipWorld fast(version, true);
    ClipWorld general(version, false);
    std::vector<std::string> a = fast.Run(code);
    std::vector<std::string> b = general.Run(code);
    EXPECT_EQ(Joined(a), Joined(b)) << what << ", version " << version;
    return a;
}

class ClipFastPath : public ::testing::TestWithParam<int> {};

// Each change meets reads remembered before it: children taking and leaving the names of properties
// and methods, renamed into and out of them, an entry of the clip's own shadowing the class, the
// class's method replaced, a property written, and a clip with many children (its set of names).
TEST_P(ClipFastPath, HandWorkedChildChangesReadAlikeBothWays) {
    const int version = GetParam();
    Program p;
    p.Start();
    p.Run("c");
    p.Attach("c", "_alpha");  // a child now answers c._alpha
    p.Run("c");
    p.Attach("c", "m");  // and c.m: the call meets a clip
    p.Run("c");
    p.Remove("c", "_alpha");
    p.Run("c");
    p.Rename("c", "m", "kid");  // m is the class's again, kid a child
    p.Run("c");
    p.SetNumber("c", "kid", 5);  // an entry of the clip's own comes before its child
    p.Run("c");
    p.DeleteOwn("c", "kid");
    p.Run("c");
    p.Rename("c", "kid", "_parent");  // _parent answers before children
    p.Run("c");
    p.SetNumber("c", "_x", 7);
    p.OwnMethod("c", "own");
    p.Run("c");
    p.DeleteOwn("c", "m");
    p.ClassMethod("2");
    p.Run("c");
    p.Run("d");               // another receiver at the same records
    p.Attach("c", "_ALPHA");  // the same name under the case rule of versions below 7
    p.Attach("c", "M");
    p.Run("c");
    for (int k = 0; k < 40; ++k) p.Attach("c", "k" + std::to_string(k));
    p.Run("c");
    p.Attach("c", "_y");  // among many children, found through the set of names
    p.Attach("c", "t");
    p.Run("c");
    p.Remove("c", "_y");
    p.Remove("c", "t");
    p.Run("c");
    std::vector<std::string> lines = ExpectAlike(p.a.Build(), version, "hand-worked");
    ASSERT_EQ(lines.size(), 15u);
    // A few values by hand, so that agreement on nonsense cannot pass: c._alpha, then its child.
    auto has = [](const std::string& line, const std::string& token) {
        return (line + " ").find(" " + token + " ") != std::string::npos;
    };
    EXPECT_TRUE(has(lines[0], "clip:?.?")) << lines[0];   // c._parent: the level
    EXPECT_TRUE(has(lines[0], "int:100")) << lines[0];    // c._alpha
    EXPECT_TRUE(has(lines[0], "string:c1")) << lines[0];  // c.m() and c.t() through the class
    // Clips make children from version 6; below 7 a later "_ALPHA" stands at the removed one's path.
    if (version >= 7) {
        EXPECT_TRUE(has(lines[1], "gone:_level0.c._alpha")) << lines[1];
    }
    if (version >= 6) {
        EXPECT_FALSE(has(lines[2], "string:c1")) << lines[2];  // c.m is the child clip
    }
}

struct Random {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// Random sequences of the same changes, with a run after most of them.
TEST_P(ClipFastPath, RandomChildChangesReadAlikeBothWays) {
    const int version = GetParam();
    constexpr int kPrograms = 25;
    for (int n = 0; n < kPrograms; ++n) {
        Random random{static_cast<uint64_t>(version) * 1000003u + static_cast<uint64_t>(n)};
        Program p;
        p.Start();
        std::vector<std::string> children;
        const int steps = 6 + static_cast<int>(random.Below(14));
        for (int s = 0; s < steps; ++s) {
            const std::string clip = random.Below(4) == 0 ? "d" : "c";
            const std::string name = kChildNames[random.Below(sizeof kChildNames / sizeof kChildNames[0])];
            switch (random.Below(8)) {
                case 0:
                case 1:
                    p.Attach(clip, name);
                    break;
                case 2:
                    p.Remove(clip, name);
                    break;
                case 3:
                    p.Rename(clip, name,
                             kChildNames[random.Below(sizeof kChildNames / sizeof kChildNames[0])]);
                    break;
                case 4:
                    p.SetNumber(clip, random.Below(2) == 0 ? "_x" : name,
                                static_cast<int32_t>(random.Below(90)));
                    break;
                case 5:
                    if (random.Below(2) == 0) {
                        p.OwnMethod(clip, "own" + std::to_string(s));
                    } else {
                        p.DeleteOwn(clip, name);
                    }
                    break;
                case 6:
                    p.ClassMethod(std::to_string(s));
                    break;
                default:
                    for (int k = 0; k < 34; ++k)
                        p.Attach(clip, "k" + std::to_string(s) + "_" + std::to_string(k));
                    break;
            }
            if (random.Below(3) != 0) p.Run(random.Below(3) == 0 ? "d" : "c");
        }
        p.Run("c");
        p.Run("d");
        std::vector<std::string> lines = ExpectAlike(p.a.Build(), version, "program " + std::to_string(n));
        ASSERT_GE(lines.size(), 2u);
        if (::testing::Test::HasFailure()) return;
    }
}

// The level's own code reading its children by name as variables, between random changes of the
// level's children (placed, removed, renamed) and of its own entries of the same names (set, deleted).
TEST_P(ClipFastPath, RandomLevelChildrenReadAsVariablesAlikeBothWays) {
    const int version = GetParam();
    constexpr int kPrograms = 25;
    constexpr size_t kNames = sizeof kChildNames / sizeof kChildNames[0];
    for (int n = 0; n < kPrograms; ++n) {
        Random random{static_cast<uint64_t>(version) * 7919u + static_cast<uint64_t>(n) + 17u};
        Program p;
        p.Start();
        p.LevelReads();
        const int steps = 6 + static_cast<int>(random.Below(14));
        for (int s = 0; s < steps; ++s) {
            const std::string name = kChildNames[random.Below(kNames)];
            switch (random.Below(6)) {
                case 0:
                case 1:
                    p.Attach("this", name);
                    break;
                case 2:
                    p.Remove("this", name);
                    break;
                case 3:
                    p.Rename("this", name, kChildNames[random.Below(kNames)]);
                    break;
                case 4:
                    p.SetNumber("this", name, static_cast<int32_t>(random.Below(90)));
                    break;
                default:
                    p.DeleteOwn("this", name);
                    break;
            }
            if (random.Below(2) != 0) p.LevelReads();
        }
        p.LevelReads();
        std::vector<std::string> lines = ExpectAlike(p.a.Build(), version, "program " + std::to_string(n));
        ASSERT_GE(lines.size(), 2u);
        if (::testing::Test::HasFailure()) return;
    }
}

// One read record meeting two names: the body's constant pool is replaced between two turns of its
// loop, so that the same pooled read asks for c's child "kid" and then for its child "pet".
TEST_P(ClipFastPath, AReadMeetingAnotherNameFindsThatChild) {
    const int version = GetParam();
    ActionAssembler body;  // r2 = 0; do { push c[pool 0]; r2++; new pool } while (r2 < 2)
    body.PushInt(0).StoreRegister(2).Op("pop");
    body.Label("loop").Push({R(1), PushItem::Constant(0)}).Op("getMember");
    body.ConstantPool({"pet"});
    body.Push({R(2), I(1)}).Op("add").StoreRegister(2).Push({I(2)}).Op("less").If("loop");
    body.Push({I(2)}).Op("makeArray").Op("return");
    Program p;
    p.Start();
    p.Attach("c", "kid");
    p.Attach("c", "pet");
    p.a.ConstantPool({"kid", "run2", "c"});
    p.a.DefineFunction2("run2", 3, 0x2A, {{1, "c"}}, body);
    p.a.Push({PushItem::Constant(2)})
        .Op("getVariable")
        .Push({I(1), PushItem::Constant(1)})
        .Op("callFunction");
    std::vector<std::string> lines = ExpectAlike(p.a.Build(), version, "two names");
    ASSERT_EQ(lines.size(), 1u);
    // From the top of the stack down: the second turn's read, then the first's.
    if (version >= 6) {
        EXPECT_EQ(lines[0], "run 0: clip:?.?.c.pet clip:?.?.c.kid");
    }
}

// Stores into variables the scope holds, in timeline code and in a function of the timeline, meeting a
// watch, a read-only mark, a name only _global held and a handler name, both ways.
TEST_P(ClipFastPath, VariableStoresMeetingWatchesAndMarksRunAlikeBothWays) {
    const int version = GetParam();
    ActionAssembler a;
    a.ConstantPool(
        {"x", "g", "z", "onData", "_global", "watch", "unwatch", "ASSetPropFlags", "this", "bump"});
    auto C = [](uint16_t i) { return PushItem::Constant(i); };
    auto increment = [&](uint16_t name) {  // name = name + 1
        a.Push({C(name), C(name)}).Op("getVariable").Push({I(1)}).Op("add").Op("setVariable");
    };
    a.Push({C(0), I(1)}).Op("setVariable");  // x = 1
    for (int k = 0; k < 3; ++k) increment(0);
    a.Push({C(0)}).Op("getVariable");  // 4
    // this.watch("x", function (p, old, v) { return v * 10 })
    a.DefineFunction2("", 4, 0x2A, {{1, "p"}, {2, "old"}, {3, "v"}},
                      ActionAssembler().Push({R(3), I(10)}).Op("multiply").Op("return"));
    a.Push({C(0), I(2), C(8)}).Op("getVariable").Push({C(5)}).Op("callMethod").Op("pop");
    increment(0);
    a.Push({C(0)}).Op("getVariable");  // 50
    a.Push({C(0), I(1), C(8)}).Op("getVariable").Push({C(6)}).Op("callMethod").Op("pop");
    increment(0);
    increment(0);
    a.Push({C(0)}).Op("getVariable");  // 52
    // ASSetPropFlags(this, "x", 4): read-only from now on
    a.Push({I(4), C(0), C(8)}).Op("getVariable").Push({I(3), C(7)}).Op("callFunction").Op("pop");
    increment(0);
    a.Push({C(0)}).Op("getVariable");  // still 52
    // _global.g = 1; g = g + 1 (read from _global, stored into the timeline); g; _global.g
    a.Push({C(4)}).Op("getVariable").Push({C(1), I(1)}).Op("setMember");
    increment(1);
    increment(1);
    a.Push({C(1)}).Op("getVariable").Push({C(4)}).Op("getVariable").Push({C(1)}).Op("getMember");
    // a handler name: onData = 1; onData = onData + 1
    a.Push({C(3), I(1)}).Op("setVariable");
    increment(3);
    a.Push({C(3)}).Op("getVariable");
    // function bump() { z = z + 1 }, its registers its own; z = 0; bump() three times; z
    {
        ActionAssembler body;
        body.Push({PushItem::String("z"), PushItem::String("z")}).Op("getVariable").Push({I(1)}).Op("add");
        body.Op("setVariable");
        a.DefineFunction2("bump", 2, 0x2A, {}, body);
    }
    a.Push({C(2), I(0)}).Op("setVariable");
    for (int k = 0; k < 3; ++k) a.Push({I(0), C(9)}).Op("callFunction").Op("pop");
    a.Push({C(2)}).Op("getVariable");
    a.Push({I(8)}).Op("makeArray");
    std::vector<std::string> lines = ExpectAlike(a.Build(), version, "stores");
    ASSERT_EQ(lines.size(), 1u);
    // From the top of the stack down: z, onData, _global.g, g, x (read-only), x, x (watched), x. (Older
    // movies have no _global.)
    if (version >= 6) {
        EXPECT_EQ(lines[0], "run 0: int:3 int:2 int:1 int:3 int:52 int:52 int:50 int:4");
    }
}

// Child clips read by their names in the level's own frame code (its chain: the frame's locals, the
// level, _global), each read again after every change of the level's children or own names, and under
// a changed target (which stands in for the level in the chain).
TEST_P(ClipFastPath, ChildClipsReadAsVariablesFollowEveryChange) {
    const int version = GetParam();
    Program p;
    ActionAssembler& a = p.a;
    int reads = 0;
    auto read = [&](const char* name) {
        a.Push({S(name)}).Op("getVariable");
        ++reads;
    };
    p.Attach("this", "a");
    p.Attach("this", "b");
    a.Push({I(p.depth++), S("b"), S("leaf"), I(3)});
    p.Clip("a");
    a.Push({S("attachMovie")}).Op("callMethod").Op("pop");  // a.b
    read("a");
    read("a");  // the same read again
    read("b");  // the level's b
    a.SetTarget("a");
    read("b");  // a's own b
    read("a");  // a has no child a
    a.SetTarget("");
    read("a");
    a.Push({S("a"), I(6)}).Op("setVariable");  // a variable of the level's own beats the child
    read("a");
    a.Push({S("a")}).Op("deleteVariable").Op("pop");
    read("a");
    p.Rename("this", "a", "z");
    read("a");
    read("z");
    p.Rename("this", "z", "a");
    read("a");
    p.Attach("this", "c");
    read("c");
    p.Remove("this", "c");
    read("c");
    a.Push({I(reads)}).Op("makeArray");
    std::vector<std::string> lines = ExpectAlike(a.Build(), version, "child variables");
    ASSERT_EQ(lines.size(), 1u);
    // From the last read back to the first (undefined is word 2; clips by their names now, under the
    // level and the stage).
    EXPECT_EQ(lines[0],
              "run 0: word:00000002 gone:_level0.c clip:?.?.a clip:?.?.a word:00000002 clip:?.?.a int:6 "
              "clip:?.?.a word:00000002 word:00000002 clip:?.?.b clip:?.?.a clip:?.?.a");
}

// A variable of the level's own read by its frame code (past the frame's locals, the holder the level
// itself), remembered, then read again under a changed target whose clip has a variable of the name:
// the target stands in for the level, so the remembered holder no longer answers.
TEST_P(ClipFastPath, ALevelVariableReadUnderAChangedTargetIsTheTargetsAlikeBothWays) {
    const int version = GetParam();
    Program p;
    ActionAssembler& a = p.a;
    p.Attach("this", "a");
    a.Push({S("v"), I(1)}).Op("setVariable");
    p.SetNumber("a", "v", 2);
    for (int i = 0; i < 2; ++i) a.Push({S("v")}).Op("getVariable");
    a.SetTarget("a");
    for (int i = 0; i < 2; ++i) a.Push({S("v")}).Op("getVariable");
    a.SetTarget("");
    a.Push({S("v")}).Op("getVariable");
    a.Push({I(5)}).Op("makeArray");
    std::vector<std::string> lines = ExpectAlike(a.Build(), version, "a level variable under a changed target");
    ASSERT_EQ(lines.size(), 1u);
    // From the last read back to the first.
    EXPECT_EQ(lines[0], "run 0: int:1 int:2 int:2 int:1 int:1");
}

// Drawing methods called on a clip through one call record (in a function), run in place from its
// second call: arguments of every kind (a number, a text, an object whose valueOf is called, none), the
// clip's own entry of the name, a child clip carrying it, the class's method replaced by another
// native and restored, the clip renamed and another made under its name; both ways draw the same.
TEST_P(ClipFastPath, DrawingCallsOnClipsDrawAlikeBothWays) {
    const int version = GetParam();
    ActionAssembler a;
    auto words = [&](const std::string& w) { builder::EmitWords(a, w); };
    auto define = [&](const std::string& name, const std::vector<std::string>& params, const std::string& body) {
        words("'" + name + "'");
        builder::EmitFunction(a, params, body);
        words("setvar");
    };
    define("draw", {"x", "y"}, "$y $x 2 $d 'lineTo' call pop");
    define("bend", {"x"}, "$x $x $x $x 4 $d 'curveTo' call pop");
    define("own", {}, "'hits' $hits 1 + setvar");
    define("valueOf", {}, "'hits' $hits 100 + setvar 8 ret");
    words("'hits' 0 setvar 'o' 'valueOf' $valueOf 1 makeObject setvar");
    words("1 'd' 2 $this 'createEmptyMovieClip' call pop 0 1 $d 'lineStyle' call pop");
    words("2 1 2 'draw' callf pop 4 3 2 'draw' callf pop '6' 5 2 'draw' callf pop");
    words("$o 7 2 'draw' callf pop undefined 9 2 'draw' callf pop 10 10 2 'draw' callf pop");
    // The clip's own entry, then gone again.
    words("$d 'lineTo' $own set 11 10 2 'draw' callf pop $d 'lineTo' deleteMember pop 13 12 2 'draw' callf pop");
    // A child carrying the name, then removed.
    words("5 'lineTo' 2 $d 'createEmptyMovieClip' call pop 15 14 2 'draw' callf pop");
    words("0 $d .lineTo 'removeMovieClip' call pop 17 16 2 'draw' callf pop");
    // The class's lineTo replaced by its moveTo, then restored.
    words("'saved' $MovieClip .prototype .lineTo setvar $MovieClip .prototype 'lineTo' $MovieClip .prototype .moveTo set");
    words("19 18 2 'draw' callf pop $MovieClip .prototype 'lineTo' $saved set 21 20 2 'draw' callf pop");
    // Renamed, and another clip made under the name.
    words("$d '_name' 'old' set 2 'd' 2 $this 'createEmptyMovieClip' call pop 0 1 $d 'lineStyle' call pop");
    words("23 22 2 'draw' callf pop 1 1 'bend' callf pop 2 1 'bend' callf pop 0 $d 'endFill' call pop");
    words("$hits 1 makeArray");

    ClipWorld fast(version, true);
    ClipWorld general(version, false);
    const std::vector<uint8_t> code = a.Build();
    const std::string fastLines = Joined(fast.Run(code));
    EXPECT_EQ(fastLines, Joined(general.Run(code))) << "version " << version;
    const std::string drawn = fast.Drawn();
    EXPECT_EQ(drawn, general.Drawn()) << "version " << version;
    if (version >= 6) {
        // valueOf once (100), the own function once (1).
        EXPECT_EQ(fastLines, "run 0: int:101\n");
        // lineStyle (5), then lineTo (3) in twips; a text converted, an object by its valueOf, undefined
        // as 0, nothing for the own function and the child, moveTo (2, after the pending close 8) for
        // the replaced method; the new d: lineStyle, lineTo, curveTo (4) twice, endFill (a pending close, 6).
        EXPECT_EQ(drawn,
                  "?.?.old: 5(0,0,25500,0,0,0,) 3(20,40,1,0,0,0,) 3(60,80,1,0,0,0,) 3(100,120,1,0,0,0,) "
                  "3(140,160,1,0,0,0,) 3(180,0,1,0,0,0,) 3(200,200,1,0,0,0,) 3(240,260,1,0,0,0,) "
                  "3(320,340,1,0,0,0,) 8(0,0,0,0,0,0,) 2(360,380,0,0,0,0,) 3(400,420,1,0,0,0,)\n"
                  "?.?.d: 5(0,0,25500,0,0,0,) 3(440,460,1,0,0,0,) 4(20,20,20,20,0,0,) 4(40,40,40,40,0,0,) "
                  "8(0,0,0,0,0,0,) 6(0,0,0,0,0,0,)\n");
    }
}

// addLocal(name, value): the name given to the running frame's own locals, as nothing in script can
// give it to a frame-level block's.
void AddLocalNative(NativeCall* call) {
    ScriptFrame* frame = call->player->topFrame;
    ScriptObject* locals = frame != nullptr ? frame->locals.get() : nullptr;
    if (locals == nullptr || call->argc < 2) return;
    ScriptValue name;
    call->player->ValueToName(&name, call->args[0]);
    locals->SetMember(name, call->args[1], 0);
}

// A variable of the level read twice past the frame's own locals (which lack it), then given to the
// locals: the third read finds the locals' own.
TEST_P(ClipFastPath, ANameGivenToTheFramesLocalsIsReadFromThem) {
    const int version = GetParam();
    ActionAssembler a;
    builder::EmitWords(a, "'v' 1 setvar $v $v 7 'v' 2 'addLocal' callf pop $v 3 makeArray");
    const std::vector<uint8_t> code = a.Build();
    std::vector<std::string> ways[2];
    for (int fast = 0; fast < 2; ++fast) {
        ClipWorld world(version, fast != 0);
        world.player.DefineNativeFunction(world.player.rootLevel->GetRootObject(), "addLocal", AddLocalNative, 0);
        ways[fast] = world.Run(code);
    }
    EXPECT_EQ(Joined(ways[1]), Joined(ways[0])) << "version " << version;
    EXPECT_EQ(Joined(ways[1]), "run 0: int:7 int:1 int:1\n");
}

// One read record of frame code met again and again (a loop counted in r3), a change after every third
// turn, so that the record has read the same way at least twice before each: the variable written,
// deleted, written again, the code's target changed to a child holding its own v and back, another
// variable added to the level, and v given to the frame's own locals. Every read after a change sees
// it, both ways.
TEST_P(ClipFastPath, OneTimelineReadRecordFollowsEveryChangeBetweenTurns) {
    const int version = GetParam();
    ActionAssembler a;
    auto words = [&](const std::string& w) { builder::EmitWords(a, w); };
    constexpr int kTurns = 23;
    words("'v' 1 setvar 7 'c' 'leaf' 3 $this 'attachMovie' call pop $c 'v' 'cv' set");
    a.Push({I(0)}).StoreRegister(3).Op("pop");
    a.Label("top").Push({R(3), I(kTurns)}).Op("less").Op("not").If("done");
    words("$v");
    auto onTurn = [&](int turn, const std::function<void()>& change) {
        const std::string skip = "skip" + std::to_string(turn);
        a.Push({R(3), I(turn)}).Op("equals").Op("not").If(skip);
        change();
        a.Label(skip);
    };
    onTurn(2, [&] { words("'v' 2 setvar"); });
    onTurn(5, [&] { words("'v' deleteVariable pop"); });
    onTurn(8, [&] { words("'v' 3 setvar"); });
    onTurn(11, [&] { a.SetTarget("c"); });
    onTurn(14, [&] { a.SetTarget(""); });
    onTurn(17, [&] { words("'w' 1 setvar"); });
    onTurn(20, [&] { words("9 'v' 2 'addLocal' callf pop"); });
    a.Push({R(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("top").Label("done");
    a.Push({I(kTurns)}).Op("makeArray");
    const std::vector<uint8_t> code = a.Build();
    std::vector<std::string> ways[2];
    for (int fast = 0; fast < 2; ++fast) {
        ClipWorld world(version, fast != 0);
        world.player.DefineNativeFunction(world.player.rootLevel->GetRootObject(), "addLocal", AddLocalNative, 0);
        ways[fast] = world.Run(code);
    }
    EXPECT_EQ(Joined(ways[1]), Joined(ways[0])) << "version " << version;
    // What each turn reads, by hand; the array holds the last turn first (undefined is word 2).
    const char* const read[kTurns] = {"int:1", "int:1", "int:1", "int:2", "int:2", "int:2",
                                      "word:00000002", "word:00000002", "word:00000002", "int:3", "int:3", "int:3",
                                      "string:cv", "string:cv", "string:cv", "int:3", "int:3", "int:3",
                                      "int:3", "int:3", "int:3", "int:9", "int:9"};
    std::string expected = "run 0:";
    for (int turn = kTurns - 1; turn >= 0; --turn) expected += std::string(" ") + read[turn];
    EXPECT_EQ(Joined(ways[1]), expected + "\n") << "version " << version;
}

// One read record of frame code answered by a child clip of the level, met again and again (a loop
// counted in r3), a change after every third turn: the child renamed away and back, a variable of its
// name given to the level and deleted, the code's target changed to another child and back, the child
// removed. Every read after a change sees it, both ways.
TEST_P(ClipFastPath, OneTimelineChildReadRecordFollowsEveryChangeBetweenTurns) {
    const int version = GetParam();
    ActionAssembler a;
    auto words = [&](const std::string& w) { builder::EmitWords(a, w); };
    constexpr int kTurns = 23;
    words("7 'kid' 'leaf' 3 $this 'attachMovie' call pop 8 'c' 'leaf' 3 $this 'attachMovie' call pop");
    a.Push({I(0)}).StoreRegister(3).Op("pop");
    a.Label("top").Push({R(3), I(kTurns)}).Op("less").Op("not").If("done");
    words("$kid");
    auto onTurn = [&](int turn, const std::function<void()>& change) {
        const std::string skip = "skip" + std::to_string(turn);
        a.Push({R(3), I(turn)}).Op("equals").Op("not").If(skip);
        change();
        a.Label(skip);
    };
    onTurn(2, [&] { words("$kid '_name' 'kid2' set"); });
    onTurn(5, [&] { words("$kid2 '_name' 'kid' set"); });
    onTurn(8, [&] { words("'kid' 7 setvar"); });
    onTurn(11, [&] { words("'kid' deleteVariable pop"); });
    onTurn(14, [&] { a.SetTarget("c"); });
    onTurn(17, [&] { a.SetTarget(""); });
    onTurn(20, [&] { words("0 $kid 'removeMovieClip' call pop"); });
    a.Push({R(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("top").Label("done");
    a.Push({I(kTurns)}).Op("makeArray");
    std::vector<std::string> lines = ExpectAlike(a.Build(), version, "child read record");
    ASSERT_EQ(lines.size(), 1u);
    // What each turn reads, by hand; the array holds the last turn first (undefined is word 2). The child
    // is removed by the time the array is read: its references show the path they kept.
    const std::string kid = "gone:_level0.kid", none = "word:00000002";
    const std::string read[kTurns] = {kid,  kid,  kid,  none, none, none, kid,  kid,  kid,  "int:7", "int:7", "int:7",
                                      kid,  kid,  kid,  none, none, none, kid,  kid,  kid,  none,    none};
    std::string expected = "run 0:";
    for (int turn = kTurns - 1; turn >= 0; --turn) expected += " " + read[turn];
    EXPECT_EQ(lines[0], expected) << "version " << version;
}

// One store record of frame code met again and again ('s' = r3, a loop counted in r3), read back after
// each store, a change after every third turn: the variable deleted, the code's target changed to a
// child and back, a watch set on it (from version 6) and taken off, and s given to the frame's own
// locals. Each store goes where the general store puts it, both ways; the level's and the child's s are
// read at the end.
TEST_P(ClipFastPath, OneTimelineStoreRecordFollowsEveryChangeBetweenTurns) {
    const int version = GetParam();
    ActionAssembler a;
    auto words = [&](const std::string& w) { builder::EmitWords(a, w); };
    constexpr int kTurns = 21;
    words("7 'c' 'leaf' 3 $this 'attachMovie' call pop 'plus100'");
    builder::EmitFunction(a, {"p", "o", "n"}, "$n 100 + ret");
    words("setvar");
    a.Push({I(0)}).StoreRegister(3).Op("pop");
    a.Label("top").Push({R(3), I(kTurns)}).Op("less").Op("not").If("done");
    a.Push({S("s"), R(3)}).Op("setVariable");
    words("$s");
    auto onTurn = [&](int turn, const std::function<void()>& change) {
        const std::string skip = "skip" + std::to_string(turn);
        a.Push({R(3), I(turn)}).Op("equals").Op("not").If(skip);
        change();
        a.Label(skip);
    };
    onTurn(2, [&] { words("'s' deleteVariable pop"); });
    onTurn(5, [&] { a.SetTarget("c"); });
    onTurn(8, [&] { a.SetTarget(""); });
    onTurn(11, [&] { words("$plus100 's' 2 $this 'watch' call pop"); });
    onTurn(14, [&] { words("'s' 1 $this 'unwatch' call pop"); });
    onTurn(17, [&] { words("0 's' 2 'addLocal' callf pop"); });
    a.Push({R(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("top").Label("done");
    words("$this .s $c .s");
    a.Push({I(kTurns + 2)}).Op("makeArray");
    const std::vector<uint8_t> code = a.Build();
    std::vector<std::string> ways[2];
    for (int fast = 0; fast < 2; ++fast) {
        ClipWorld world(version, fast != 0);
        world.player.DefineNativeFunction(world.player.rootLevel->GetRootObject(), "addLocal", AddLocalNative, 0);
        ways[fast] = world.Run(code);
    }
    EXPECT_EQ(Joined(ways[1]), Joined(ways[0])) << "version " << version;
    // Each turn reads what it stored, the watched turns 100 more (watch is there from version 6); then the
    // level's s (the last store before the locals took the name) and the child's (its last store).
    std::vector<std::string> read;
    for (int turn = 0; turn < kTurns; ++turn)
        read.push_back("int:" + std::to_string(turn >= 12 && turn <= 14 && version >= 6 ? turn + 100 : turn));
    read.push_back("int:17");
    read.push_back("int:8");
    std::string expected = "run 0:";
    for (auto it = read.rbegin(); it != read.rend(); ++it) expected += " " + *it;
    EXPECT_EQ(Joined(ways[1]), expected + "\n") << "version " << version;
}

// A child's own frame code reading its variable at one record, the child renamed, or removed by itself,
// between turns (after the record has read twice): both ways alike; renamed, every turn reads on.
TEST_P(ClipFastPath, AChildsTimelineReadRecordFollowsItsRenameAndRemoval) {
    const int version = GetParam();
    for (const char* change : {"$this '_name' 'c2' set", "0 $this 'removeMovieClip' call pop"}) {
        ActionAssembler setUp;
        builder::EmitWords(setUp, "7 'c' 'leaf' 3 $this 'attachMovie' call pop $c 'v' 5 set 'seen' '' setvar");
        const std::vector<uint8_t> first = setUp.Build();
        // In c: each turn appends v to _level0.seen; the change after the third read.
        ActionAssembler a;
        a.Push({I(0)}).StoreRegister(3).Op("pop");
        a.Label("top").Push({R(3), I(6)}).Op("less").Op("not").If("done");
        builder::EmitWords(a, "$_root 'seen' $_root .seen $v + set");
        a.Push({R(3), I(2)}).Op("equals").Op("not").If("skip");
        builder::EmitWords(a, change);
        a.Label("skip");
        a.Push({R(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("top").Label("done");
        const std::vector<uint8_t> inChild = a.Build();
        ActionAssembler read;
        builder::EmitWords(read, "$seen 1 makeArray");
        const std::vector<uint8_t> last = read.Build();
        std::vector<std::string> ways[2];
        for (int fast = 0; fast < 2; ++fast) {
            ClipWorld world(version, fast != 0);
            world.Run(first);
            DisplayObject* c = world.player.rootLevel->owner->firstChild;
            ASSERT_NE(c, nullptr);
            ASSERT_NE(c->timeline, nullptr);
            world.blocks.push_back(inChild);
            const std::vector<uint8_t>& code = world.blocks.back();
            world.player.MainList()->QueueActions(&world.player, code.data(), static_cast<int32_t>(code.size()),
                                                  reinterpret_cast<uintptr_t>(code.data()), c->timeline, -1,
                                                  world.context);
            world.player.RunActions(1);
            ways[fast] = world.Run(last);
        }
        EXPECT_EQ(Joined(ways[1]), Joined(ways[0])) << change << ", version " << version;
        ASSERT_FALSE(ways[1].empty()) << change;
        // Version 5 runs the child's block without appending anything here, both ways alike (not traced).
        if (version < 6) continue;
        // The array read last (a removal may leave what the ended block pushed under it). Every read before
        // the change sees 5; renamed, every one after it too.
        const std::string seen = ways[1].back();
        const std::string before = "run " + std::to_string(ways[1].size() - 1) + ": string:555";
        EXPECT_EQ(seen.substr(0, before.size()), before) << change << ", version " << version;
        if (std::string(change).find("_name") != std::string::npos) {
            EXPECT_EQ(seen, before + "555") << version;
        }
    }
}

// One call record of a native the general call runs (getDepth), called again after the class's method
// is replaced by a script function and restored, and after the clip's own entry shadows it.
TEST_P(ClipFastPath, AGeneralNativeRecordFollowsItsCallee) {
    const int version = GetParam();
    ActionAssembler a;
    auto words = [&](const std::string& w) { builder::EmitWords(a, w); };
    words("'depth'");
    builder::EmitFunction(a, {}, "'v' 0 $c 'getDepth' call setvar $v ret");
    words("setvar 'mine'");
    builder::EmitFunction(a, {}, "99 ret");
    words("setvar");
    words("7 'c' 'leaf' 3 $this 'attachMovie' call pop");
    words("0 'depth' callf 0 'depth' callf 0 'depth' callf");
    words("'saved' $MovieClip .prototype .getDepth setvar $MovieClip .prototype 'getDepth' $mine set");
    words("0 'depth' callf 0 'depth' callf $MovieClip .prototype 'getDepth' $saved set 0 'depth' callf");
    words("$c 'getDepth' $mine set 0 'depth' callf $c 'getDepth' deleteMember pop 0 'depth' callf");
    words("8 makeArray");
    std::vector<std::string> lines = ExpectAlike(a.Build(), version, "general native");
    ASSERT_EQ(lines.size(), 1u);
    // From the last call back to the first (getDepth is there from version 6; undefined is word 2).
    const std::string d = version >= 6 ? "int:7" : "word:00000002";
    EXPECT_EQ(lines[0], "run 0: " + d + " int:99 " + d + " int:99 int:99 " + d + " " + d + " " + d);
}

// The register form of a clip's property read (r3 = c._x in a function with registers) stores over what
// the register held: an object there is let go of as the store lets it go. run(c) puts the level's "o"
// into r3, then reads c._x into r3 and returns it; called twice. Afterwards the level's variable alone
// holds o (a count of 1), both ways.
TEST_P(ClipFastPath, AClipReadIntoARegisterLetsGoOfTheObjectThere) {
    const int version = GetParam();
    ActionAssembler a;
    a.ConstantPool(Pool());
    a.Push({I(3), S("c"), S("leaf"), I(3), S("this")}).Op("getVariable").Push({S("attachMovie")}).Op("callMethod");
    a.Op("pop");
    a.Push({S("o"), I(0)}).Op("makeObject").Op("setVariable");
    ActionAssembler body;
    body.Push({S("o")}).Op("getVariable").StoreRegister(3).Op("pop");
    body.Push({R(1), S("_x")}).Op("getMember").StoreRegister(3).Op("pop");
    body.Push({R(3)}).Op("return");
    a.DefineFunction2("run", 4, 0x2A, {{1, "c"}}, body);
    for (int k = 0; k < 2; ++k) {
        a.Push({S("c")}).Op("getVariable").Push({I(1), S("run")}).Op("callFunction").Op("pop");
    }
    const std::vector<uint8_t> code = a.Build();
    for (bool fast : {true, false}) {
        ClipWorld world(version, fast);
        world.Run(code);
        ScriptValue o;
        ASSERT_TRUE(world.player.GetMemberByName(world.player.rootLevel->GetRootObject(), "o", &o, 0, nullptr));
        ASSERT_NE(o.GetObjectPointer(), nullptr);
        EXPECT_EQ(o.GetObjectPointer()->RefCount(), 1u) << (fast ? "fast" : "general") << ", version " << version;
    }
}

// A store of a name only the last scope object holds goes into the one before it, as the general store
// puts any name the last two lack, though the read before it found the last one's entry: scope chain
// [outer, global], g = g + 1 twice, global's g 1.
TEST_P(ClipFastPath, AStoreOfANameOnlyTheLastScopeHoldsGoesIntoTheOneBefore) {
    const int version = GetParam();
    ActionAssembler body;
    body.ConstantPool({"g"});
    for (int k = 0; k < 2; ++k) {
        body.Push({PushItem::Constant(0), PushItem::Constant(0)}).Op("getVariable").Push({I(1)}).Op("add");
        body.Op("setVariable");
    }
    const std::vector<uint8_t> code = body.Build();
    for (bool fast : {true, false}) {
        CorePlayer player;
        player.movieStarted = true;
        player.rootLevel = nullptr;
        player.lookupMovie = nullptr;
        player.scriptFastPaths = fast;
        player.SetCurrentVersion(static_cast<uint8_t>(version));
        ScriptObject* global = player.CreateScriptObject(4);
        player.SetGlobalObject(global);
        ScriptValue g;
        player.InternCString(&g, "g", 8);
        global->SetMember(g, ScriptValue::FromInteger(1), 0);
        ScriptObject* outer = player.CreateScriptObject(4);
        AddObjectRef(outer);
        ScriptFrame* f = ScriptFrame::Create(&player);
        ASSERT_NE(f, nullptr);
        f->kind = ScriptFrame::kCall;
        f->SetScopeChain(player.PushScope(outer, player.PushScope(global, nullptr, 0, 0), 0, 0));
        f->list = new ActionList();
        f->list->Append(ActionBlock::Create(code.data(), static_cast<int32_t>(code.size()),
                                            reinterpret_cast<uintptr_t>(code.data()), 0, nullptr, -1,
                                            nullptr));
        player.PushFrame(f);
        player.RunActions(1);
        ScriptProperty* held = outer->FindPropertyExact(g);
        EXPECT_TRUE(held != nullptr && held->value.IsNumber() && held->value.GetNumber() == 3)
            << (fast ? "fast" : "general") << ", version " << version;
        EXPECT_EQ(global->FindPropertyExact(g)->value.GetNumber(), 1) << (fast ? "fast" : "general");
        ValueArray& stack = *player.OperandStack();
        while (stack.Count() > 0) player.DropValue();
        player.ResetActionQueues();
        ReleaseObjectRef(outer);
        player.SetGlobalObject(nullptr);
    }
}

// A method of a clip's class that calls super: P's prototype is MovieClip.prototype, Q's is P and d's is
// Q; P.u (older form, which keeps super) returns super.m() + "u", and P.m answers "P": super must be
// found from the object holding u, whether the call record recalls u through the clip or the general
// call finds it.
TEST_P(ClipFastPath, SuperInAClassMethodCalledThroughAClip) {
    const int version = GetParam();
    Program p;
    p.Start();
    // P = {}; P.__proto__ = MovieClip.prototype; P.m = function () { return "P" }; d.__proto__ = P
    p.a.Push({S("P"), I(0)}).Op("makeObject").Op("setVariable");
    p.a.Push({S("P")}).Op("getVariable").Push({S("__proto__"), S("MovieClip")}).Op("getVariable");
    p.a.Push({S("prototype")}).Op("getMember").Op("setMember");
    p.a.Push({S("P")}).Op("getVariable").Push({S("m")});
    p.a.DefineFunction2("", 1, 0x2A, {}, ActionAssembler().Push({S("P")}).Op("return"));
    p.a.Op("setMember");
    p.a.Push({S("P")}).Op("getVariable").Push({S("u")});
    p.a.DefineFunction("", {},
                       ActionAssembler()
                           .Push({I(0), S("super")})
                           .Op("getVariable")
                           .Push({S("m")})
                           .Op("callMethod")
                           .Push({S("u")})
                           .Op("add")
                           .Op("return"));
    p.a.Op("setMember");
    // Q = {__proto__: P}; d.__proto__ = Q: the path to u passes Q, which lacks it
    p.a.Push({S("Q"), S("__proto__"), S("P")})
        .Op("getVariable")
        .Push({I(1)})
        .Op("makeObject")
        .Op("setVariable");
    p.Clip("d");
    p.a.Push({S("__proto__"), S("Q")}).Op("getVariable").Op("setMember");
    // run3(x): [x.u(), x.u(), x.u()]
    ActionAssembler body;
    for (int k = 0; k < 3; ++k) body.Push({I(0), R(1), S("u")}).Op("callMethod");
    body.Push({I(3)}).Op("makeArray").Op("return");
    p.a.DefineFunction2("run3", 2, 0x2A, {{1, "x"}}, body);
    p.Clip("d");
    p.a.Push({I(1), S("run3")}).Op("callFunction");
    std::vector<std::string> lines = ExpectAlike(p.a.Build(), version, "super");
    ASSERT_EQ(lines.size(), 1u);
    // From version 7 the call reports the object before the holder and super is u's holder's prototype;
    // version 6 takes super from the receiver's prototype.
    if (version >= 7) {
        EXPECT_EQ(lines[0], "run 0: string:d1u string:d1u string:d1u");
    } else if (version == 6) {
        EXPECT_EQ(lines[0], "run 0: string:Pu string:Pu string:Pu");
    }
}

// The sandbox ownerOf tells objects by.
SecurityContext* movieSandbox = nullptr;

// ownerOf(o): the sandbox o was made under: 1 the movie's, 2 a copy of it (where _global's built-in
// classes are made), 0 another.
void OwnerOfNative(NativeCall* call) {
    ScriptObject* o = call->argc > 0 ? call->player->ValueToObject(call->args[0]) : nullptr;
    SecurityContext* made = o != nullptr ? o->securityContext : nullptr;
    int kind = 0;
    if (made != nullptr && made == movieSandbox) kind = 1;
    if (made != nullptr && made->IsCopy() && made->Source() == movieSandbox) kind = 2;
    call->result = ScriptValue::FromInteger(kind);
}

// Array's slice, a built-in method (made under the copy of the movie's sandbox where _global's classes
// are made), makes its array under the sandbox it runs in: the general call enters the copy for code of
// movies below version 7 and stays in the movie's own from 7 on (built-in code of the domain runs as
// its version-7 code). The call record runs it in place from its second call where the copy is open to
// the code (version 7 on); both ways must make the same arrays.
TEST_P(ClipFastPath, ArraySliceMakesItsArrayInTheSandboxItRunsIn) {
    const int version = GetParam();
    ActionAssembler made;  // under the movie's sandbox: list = [10, 20, 30]
    made.ConstantPool(Pool());
    made.Push({S("list"), I(30), I(20), I(10), I(3)}).Op("makeArray").Op("setVariable");
    ActionAssembler body;
    // r2 = a.slice(1); return [ownerOf(r2), r2.length, r2[0], ownerOf(a.slice)]
    body.Push({R(1), S("slice")}).Op("getMember").Push({I(1), S("ownerOf")}).Op("callFunction");
    body.Push({I(1), I(1), R(1), S("slice")}).Op("callMethod").StoreRegister(2).Op("pop");
    body.Push({R(2), I(1), S("ownerOf")}).Op("callFunction");
    body.Push({R(2), S("length")}).Op("getMember");
    body.Push({R(2), I(0)}).Op("getMember");
    body.Push({I(4)}).Op("makeArray").Op("return");
    ActionAssembler calls;  // run(list) three times
    calls.ConstantPool(Pool());
    calls.DefineFunction2("run", 3, 0x2A, {{1, "a"}}, body);
    for (int k = 0; k < 3; ++k)
        calls.Push({S("list")}).Op("getVariable").Push({I(1), S("run")}).Op("callFunction");
    std::vector<std::string> ways[2];
    for (bool fast : {true, false}) {
        ClipWorld world(version, fast);
        movieSandbox = world.context;
        ScriptObject* root = world.player.rootLevel->GetRootObject();
        ASSERT_NE(root, nullptr);
        world.player.DefineNativeFunction(root, "ownerOf", OwnerOfNative, 0);
        EXPECT_TRUE(world.Run(made.Build()).empty());
        ways[fast] = world.Run(calls.Build());
        movieSandbox = nullptr;
    }
    EXPECT_EQ(Joined(ways[1]), Joined(ways[0])) << "version " << version;
    // From the top of the stack down: r2[0], r2.length, ownerOf(r2), ownerOf(a.slice).
    const std::string turn = version < 7 ? "int:20 int:2 int:2 int:2" : "int:20 int:2 int:1 int:2";
    EXPECT_EQ(Joined(ways[1]), "run 0: " + turn + "\nrun 1: " + turn + "\nrun 2: " + turn + "\n");
}

// A block that runs under no sandbox (frames made by the player's own code, before any movie gives
// one): every object is open to it, so a native of a sandbox runs in place, and the general call enters
// that sandbox for it. Array's slice, made under a sandbox, then makes its array in that sandbox both
// ways, in every version; a call record that skipped the switch would make it in none.
TEST_P(ClipFastPath, ANativeRunInPlaceEntersItsSandboxFromCodeOfNone) {
    const int version = GetParam();
    // for (r3 = 0; r3 < 3; r3++) push ownerOf(r1.slice(1)), r2.length: r1 the array [10, 20, 30]
    ActionAssembler body;
    body.ConstantPool({"slice", "ownerOf", "length"});
    body.PushInt(0).StoreRegister(3).Op("pop");
    body.Label("loop").Push({R(3), I(3)}).Op("less").Op("not").If("end");
    body.Push({I(1), I(1), R(1), PushItem::Constant(0)}).Op("callMethod").StoreRegister(2).Op("pop");
    body.Push({R(2), I(1), PushItem::Constant(1)}).Op("callFunction");
    body.Push({R(2), PushItem::Constant(2)}).Op("getMember");
    body.Push({R(3), I(1)}).Op("add").StoreRegister(3).Op("pop");
    body.Jump("loop").Label("end");
    const std::vector<uint8_t> code = body.Build();
    std::vector<std::string> ways[2];
    for (bool fast : {true, false}) {
        CorePlayer player;
        player.movieStarted = true;
        player.rootLevel = nullptr;
        player.lookupMovie = nullptr;
        player.scriptFastPaths = fast;
        player.SetCurrentVersion(static_cast<uint8_t>(version));
        player.SetGlobalObject(player.CreateScriptObject(4));
        SecurityContext sandbox{SecurityContext::kRemote};
        movieSandbox = &sandbox;
        player.DefineNativeFunction(player.GetGlobalObject(), "ownerOf", OwnerOfNative, 0);
        // The array's prototype and its slice belong to the sandbox; the array itself to none.
        player.currentContext = &sandbox;
        ScriptObject* prototype = player.CreateScriptObject(4);
        player.DefineNativeFunction(prototype, "slice", NativeArray, 6);
        player.currentContext = nullptr;
        ScriptObject* array = player.CreateArray(3);
        ASSERT_NE(array, nullptr);
        for (int i = 0; i < 3; ++i) array->SetElement(i, ScriptValue::FromInteger(10 * (i + 1)));
        array->SetProto(ScriptValue::Pointer(prototype, ScriptValue::kTagObject), 0);
        ScriptFrame* f = ScriptFrame::Create(&player);
        ASSERT_NE(f, nullptr);
        f->kind = ScriptFrame::kCall;
        f->registerCount = 4;
        auto* file = static_cast<ScriptValue*>(
            player.GetCollector()->Alloc(sizeof(ScriptValue) * 4, kCollectZero | kCollectPointers));
        ASSERT_NE(file, nullptr);
        for (int r = 0; r < 4; ++r) file[r] = ScriptValue();
        file[1] = ScriptValue::Pointer(array, ScriptValue::kTagObject);
        StoreGcPointer(&f->registers, file);
        f->list = new ActionList();
        f->list->Append(ActionBlock::Create(code.data(), static_cast<int32_t>(code.size()),
                                            reinterpret_cast<uintptr_t>(code.data()), 0, nullptr, -1,
                                            nullptr));
        player.PushFrame(f);
        player.RunActions(1);
        ValueArray& stack = *player.OperandStack();
        std::string line;
        for (uint32_t i = 0; i < stack.Count(); ++i) {
            ScriptValue v = stack.Data()[i];
            line += (v.IsNumber()      ? std::to_string(static_cast<int>(v.GetNumber()))
                     : v.IsUndefined() ? std::string("undefined")
                                       : std::string("?")) +
                    " ";
        }
        ways[fast] = {line};
        while (stack.Count() > 0) player.DropValue();
        player.ResetActionQueues();
        player.SetGlobalObject(nullptr);
        movieSandbox = nullptr;
    }
    EXPECT_EQ(Joined(ways[1]), Joined(ways[0])) << "version " << version;
    // ownerOf(the slice) 1 (the sandbox), its length 2, each turn; the frame's end returns undefined.
    EXPECT_EQ(Joined(ways[1]), "1 2 1 2 1 2 undefined \n") << "version " << version;
}

// Frame code reads its "this" from the locals of its frame: plainly and again, under a changed target,
// inside a with block whose object has a "this" of its own, after the code stored into "this", and
// after it deleted it (then no scope has the name). A second block has its own locals again.
TEST_P(ClipFastPath, FrameCodeReadsItsThisAlikeBothWays) {
    const int version = GetParam();
    Program p;
    p.Start();
    int n = 0;
    auto readThis = [&] {
        p.a.Push({S("this")}).Op("getVariable");
        ++n;
    };
    readThis();
    readThis();
    p.a.SetTarget("c");
    readThis();
    p.a.SetTarget("");
    p.a.Push({S("this"), I(7), I(1)}).Op("makeObject");
    ActionAssembler inside;
    inside.Push({S("this")}).Op("getVariable");
    ++n;
    p.a.With(inside);
    readThis();
    p.a.Push({S("this"), I(5)}).Op("setVariable");
    readThis();
    readThis();
    p.a.Push({S("this")}).Op("deleteVariable").Op("pop");
    readThis();
    p.a.Push({I(n)}).Op("makeArray");
    const std::vector<uint8_t> first = p.a.Build();
    Program again;
    again.a.Push({S("this")}).Op("getVariable").Push({S("this")}).Op("getVariable").Push({I(2)}).Op("makeArray");
    const std::vector<uint8_t> second = again.a.Build();
    std::vector<std::string> ways[2];
    for (int fast = 0; fast < 2; ++fast) {
        ClipWorld world(version, fast != 0);
        ways[fast] = world.Run(first);
        for (const std::string& line : world.Run(second)) ways[fast].push_back(line);
    }
    EXPECT_EQ(Joined(ways[1]), Joined(ways[0])) << "version " << version;
    // Last read first (as makeArray takes them); the level and its stage have no names ("?.?"), undefined is
    // word 2.
    EXPECT_EQ(Joined(ways[1]),
              "run 0: word:00000002 int:5 int:5 clip:?.? int:7 clip:?.? clip:?.? clip:?.?\nrun 0: clip:?.? clip:?.?\n")
        << "version " << version;
}

INSTANTIATE_TEST_SUITE_P(Versions, ClipFastPath, ::testing::Values(5, 6, 7, 8));

}  // namespace
}  // namespace tvx
