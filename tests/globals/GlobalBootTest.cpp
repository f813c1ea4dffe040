// The boot's shortcuts (the player's fast paths: class-movie texts kept across boots, fresh functions
// given their prototype directly) must build the very _global the plain path builds. Each boot is walked
// whole, hidden members included, and written out line by line; the plain boot's lines are the oracle.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GlobalsFixture.h"
#include "core/GarbageCollector.h"
#include "script/NativeBinding.h"
#include "script/ScriptFunction.h"
#include "script/WatchRecord.h"

namespace tvx {
namespace {

class GlobalBootTest : public GlobalsFixture, public ::testing::WithParamInterface<int> {
public:
    // Boots a _global for a new domain of its own, with the fast paths on or off.
    ScriptObject* BootDomain(bool fastPaths) {
        domains.push_back(std::make_unique<SecurityContext>(SecurityContext::kLocalTrusted));
        SecurityContext* saved = player.currentContext;
        const bool savedFast = player.scriptFastPaths;
        player.scriptFastPaths = fastPaths;
        player.currentContext = domains.back().get();
        const uint16_t before = player.actionCounter;
        player.GetGlobalObject(true);
        actions.push_back(static_cast<uint16_t>(player.actionCounter - before));
        player.currentContext = saved;
        player.scriptFastPaths = savedFast;
        return domains.back()->GlobalObject();
    }
    void TearDown() override {
        for (auto& d : domains) d->SetGlobalObject(nullptr);
        GlobalsFixture::TearDown();
    }
    std::vector<std::unique_ptr<SecurityContext>> domains;
    std::vector<uint16_t> actions;  // each boot's count toward the time check (modulo its 16 bits)
};

std::string Hex(uint64_t x) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, x);
    return text;
}

// The graph below root, one line per object and per member, objects numbered in the order first met
// (so that two names of one object, and the prototype links, are compared as identities).
class GraphWalk {
public:
    explicit GraphWalk(CorePlayer& player) : player_(player) {}

    std::vector<std::string> Walk(ScriptObject* root) {
        Id(root);
        for (size_t i = 0; i < order_.size(); ++i) Describe(i, order_[i]);
        return lines_;
    }

private:
    std::string Id(ScriptObject* o) {
        if (o == nullptr) return "null";
        auto [it, added] = ids_.emplace(o, order_.size());
        if (added) order_.push_back(o);
        return "#" + std::to_string(it->second);
    }
    std::string Value(ScriptValue v) {
        ScriptValue plain(v.ResolvedWord());
        if (ScriptObject* o = plain.GetObjectPointer()) return Id(o);
        return DescribeValue(plain);
    }
    std::string Name(const ScriptProperty& p) { return DescribeValue(p.Name()); }

    void Describe(size_t index, ScriptObject* o) {
        ScriptObjectExtension* x = o->Extension();
        std::string head = "#" + std::to_string(index) + " kind=" + std::to_string(o->nativeKind) +
                           " flags=" + Hex(o->flags) + " handlers=" + Hex(o->handlerMask) +
                           " proto=" + Id(o->protoLink.get()) + " used=" + std::to_string(o->used);
        if (x->nativeDispatcher != nullptr) {
            head += " native=" + Hex(reinterpret_cast<uintptr_t>(x->nativeDispatcher)) + "/" + Hex(x->nativeData.word);
        }
        if (ScriptObject* f = o->AsPlainFunction()) {
            auto* fn = static_cast<ScriptFunction*>(f);
            uint64_t hash = 1469598103934665603ull;
            for (int32_t i = 0; i < fn->CodeLength(); ++i) hash = (hash ^ fn->Code()[i]) * 1099511628211ull;
            head += " code=" + std::to_string(fn->CodeLength()) + ":" + Hex(hash);
        }
        // Whose the object is: the domain's boot context, or none.
        head += o->GetSecurityContext() != nullptr ? " ctx" : " no-ctx";
        lines_.push_back(head);
        WatchTable* watches = x->watchTable.get();
        for (uint32_t i = 0; i < o->used; ++i) {
            const ScriptProperty& p = o->table.get()[i];
            if (!p.IsLive()) {
                lines_.push_back("  (hole)");
                continue;
            }
            std::string line = "  " + Name(p) + " attrs=" + Hex(p.GetFlags()) + " cell=" + Hex(p.GetCellFlags()) +
                               " = " + Value(p.value);
            if (watches != nullptr) {
                if (WatchRecord* r = watches->Find(p.Name(), true)) {
                    line += " get=" + Value(r->getter) + " set=" + Value(r->setter) +
                            " watcher=" + Value(r->callback);
                }
            }
            lines_.push_back(line);
        }
    }

    CorePlayer& player_;
    std::map<ScriptObject*, size_t> ids_;
    std::vector<ScriptObject*> order_;
    std::vector<std::string> lines_;
};

// The first line where the walks part, with its neighbours; empty when they are equal.
std::string FirstDifference(const std::vector<std::string>& plain, const std::vector<std::string>& fast) {
    size_t n = std::min(plain.size(), fast.size());
    for (size_t i = 0; i < n; ++i) {
        if (plain[i] != fast[i]) {
            std::string where;
            for (size_t j = i >= 3 ? i - 3 : 0; j < i; ++j) where += "    " + plain[j] + "\n";
            return "line " + std::to_string(i) + ":\n" + where + "  plain: " + plain[i] + "\n  fast:  " + fast[i];
        }
    }
    if (plain.size() != fast.size())
        return "lengths " + std::to_string(plain.size()) + " and " + std::to_string(fast.size());
    return "";
}

// Under each movie version the boot runs beside: the plain boot, the first boot with the shortcuts (the
// kept texts made) and a later one (the kept texts found) walk alike, member by member, and count alike.
TEST_P(GlobalBootTest, FastBootBuildsTheGraphThePlainBootBuilds) {
    Start(GetParam());
    player.SetGlobalObject(nullptr);
    std::vector<std::string> plain = GraphWalk(player).Walk(BootDomain(false));
    ASSERT_GT(plain.size(), 2000u);  // the whole class library, not a stub
    std::vector<std::string> first = GraphWalk(player).Walk(BootDomain(true));
    // The kept texts and names must outlive collections between boots: nothing else holds most of them.
    for (auto& d : domains) d->SetGlobalObject(nullptr);
    player.GetCollector()->Collect();
    std::vector<std::string> again = GraphWalk(player).Walk(BootDomain(true));
    EXPECT_EQ(FirstDifference(plain, first), "");
    EXPECT_EQ(FirstDifference(plain, again), "");
    // The shortcuts count every action and pushed item the plain boot counts.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_NE(actions[0], 0);
    EXPECT_EQ(actions[1], actions[0]);
    EXPECT_EQ(actions[2], actions[0]);
}

INSTANTIATE_TEST_SUITE_P(Versions, GlobalBootTest, ::testing::Values(5, 6, 7, 8));

std::vector<std::string>* gSetterLog = nullptr;

// A native setter, getter or watcher that logs its index and what it was given; a watcher passes the new
// value on.
void LogAccess(NativeCall* call) {
    std::string entry = std::to_string(call->methodIndex);
    for (int32_t i = 0; i < call->argc; ++i) entry += " " + DescribeValue(call->args[i]);
    if (gSetterLog != nullptr) gSetterLog->push_back(entry);
    if (call->argc >= 3) call->result.Assign(&call->args[2]);
}

// ASSetNative called by a movie on objects that are not new to it: a name already there (plain or
// read-only), a setter on the prototype, a watch. The fast path appends; every such case must end as the
// assignment of the plain path ends (entries, attributes, what the setter and watcher were given).
TEST_F(GlobalBootTest, MovieCalledSetNativeStoresAsThePlainPathDoes) {
    Boot(8);
    std::vector<std::string> log;
    gSetterLog = &log;
    auto run = [&](bool fast, const std::string& prefix) {
        ScriptObject* accessors = player.CreateScriptObject(0);
        ASSERT_TRUE(accessors->DefineNativeAccessor("valueOf", LogAccess, 1, 2, 0));
        ScriptObject* watcher = player.CreateScriptObject(0);
        watcher->SetNativeHandler(LogAccess);
        watcher->SetNativeData(3);
        auto object = [&](int i) {
            ScriptObject* o = player.CreateScriptObject(0);
            Level()->SetMemberByName((prefix + std::to_string(i)).c_str(), ScriptValue::Pointer(o, ScriptValue::kTagObject), 0);
            return o;
        };
        object(0);                                                       // empty
        object(1)->SetMemberByName("valueOf", ScriptValue(ScriptValue::kTrue), 0);  // there already
        object(2)->SetMemberByName("valueOf", ScriptValue(ScriptValue::kTrue), kReadOnly);
        object(3)->SetProto(ScriptValue::Pointer(accessors, ScriptValue::kTagObject), kDontEnum);  // setter above
        Level()->SetMemberByName((prefix + "Watcher").c_str(), ScriptValue::Pointer(watcher, ScriptValue::kTagObject), 0);
        Level()->SetMemberByName((prefix + "Accessors").c_str(), ScriptValue::Pointer(accessors, ScriptValue::kTagObject), 0);
        ScriptValue watched;
        player.InternName(&watched, "toString");
        ASSERT_TRUE(object(4)->Watch(watched, ScriptValue::Pointer(watcher, ScriptValue::kTagObject), ScriptValue(), true));
        ActionAssembler a;
        for (int i = 0; i < 5; ++i)
            builder::EmitWords(a, "3 'valueOf,6toString' 101 $" + prefix + std::to_string(i) + " 4 'ASSetNative' callf pop");
        player.scriptFastPaths = fast;
        Run(a);
        player.scriptFastPaths = true;
    };
    run(false, "plain");
    std::vector<std::string> plainLog = log;
    log.clear();
    run(true, "fast");
    gSetterLog = nullptr;
    EXPECT_EQ(log, plainLog);
    EXPECT_EQ(plainLog.size(), 2u) << (plainLog.empty() ? "" : plainLog[0]);  // the inherited setter once, the watcher once
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        ScriptObject* plain = Level()->GetMemberByName(("plain" + std::to_string(i)).c_str())->value.GetObjectPointer();
        ScriptObject* fast = Level()->GetMemberByName(("fast" + std::to_string(i)).c_str())->value.GetObjectPointer();
        std::vector<std::string> p = GraphWalk(player).Walk(plain);
        EXPECT_EQ(FirstDifference(p, GraphWalk(player).Walk(fast)), "");
    }
}

}  // namespace
}  // namespace tvx
