// A level whose context boots _global through the class-definition movie, with helpers that read
// dotted paths of _global and run code under a chosen context.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "../interp/ScriptFixture.h"
#include "ScriptWords.h"

namespace tvx {

using builder::ActionAssembler;
using builder::PushItem;

class GlobalsFixture : public ScriptFixture {
public:
    // A movie of the version with no _global: the first script boots one for the context.
    void Boot(int version) {
        Start(version);
        player.SetGlobalObject(nullptr);
        SecurityContext* saved = player.currentContext;
        player.currentContext = &context;
        player.GetGlobalObject(true);
        player.currentContext = saved;
        ActionAssembler a;
        a.PushString("booted").PushBool(true).Op("setVariable");
        Run(a);
        ASSERT_EQ(Var("booted"), "bool:true");
        ASSERT_NE(context.GlobalObject(), nullptr);
    }
    void TearDown() override {
        context.SetGlobalObject(nullptr);
        ScriptFixture::TearDown();
    }
    ScriptObject* Global() { return context.GlobalObject(); }
    // The object at a dotted path from _global, as stored.
    ScriptObject* At(const std::string& path) {
        ScriptObject* o = Global();
        size_t start = 0;
        while (o != nullptr && start <= path.size()) {
            size_t dot = path.find('.', start);
            std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            ScriptProperty* p = o->FindPropertyByRule(Name(part.c_str()));
            o = p != nullptr ? p->value.Resolved().GetObjectPointer() : nullptr;
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        return o;
    }
    // Sets variable out to the result of expression code.
    void Eval(ActionAssembler& a, const char* out, const std::function<void()>& expression) {
        a.PushString(out);
        expression();
        a.Op("setVariable");
    }
    // Runs the code as a frame-level block of the level under the given security context.
    void RunIn(const ActionAssembler& a, SecurityContext* in) {
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                    reinterpret_cast<uintptr_t>(b.data()), &stage.level, -1, in));
        player.RunActions(1);
    }
    struct WordCase {
        std::string setup;       // statements run first (may use the variable s)
        std::string expression;  // its value is compared
        std::string expected;    // as DescribeValue gives it
    };
    // Runs the cases in one block in order, written in script words; results land in variables.
    void CheckWords(const std::vector<WordCase>& cases) {
        ActionAssembler a;
        for (size_t i = 0; i < cases.size(); ++i) {
            builder::EmitWords(a, cases[i].setup);
            builder::EmitWords(a, "'v" + std::to_string(i) + "' " + cases[i].expression + " setvar");
        }
        Run(a);
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(Var(("v" + std::to_string(i)).c_str()), cases[i].expected)
                << cases[i].setup << " | " << cases[i].expression;
    }
    // Sets out to the number of names a for-in over the object at path visits.
    static void CountForIn(ActionAssembler& a, const std::string& path, const std::string& out) {
        std::string loop = "loop_" + out, done = "done_" + out;
        a.PushString(out).PushInt(0).Op("setVariable");
        GetPath(a, path);
        a.Op("enumerateObject");
        a.Label(loop).Op("duplicate").Push({PushItem::Null()}).Op("equals").If(done);
        a.Op("pop").PushString(out).PushString(out).Op("getVariable").Op("increment").Op("setVariable");
        a.Jump(loop);
        a.Label(done).Op("pop");
    }
    static void GetPath(ActionAssembler& a, const std::string& path) {
        size_t dot = path.find('.');
        a.PushString(path.substr(0, dot)).Op("getVariable");
        while (dot != std::string::npos) {
            size_t next = path.find('.', dot + 1);
            a.PushString(path.substr(dot + 1, next == std::string::npos ? next : next - dot - 1)).Op("getMember");
            dot = next;
        }
    }
};

}  // namespace tvx
