// Building _global for a new security domain (as every movie open of a new domain does): milliseconds
// and the collector memory it keeps, against the goal of 5 ms and 1 MB. And a native method call through
// the binding (Math.abs in a loop), next to Lua 5.4 calling math.abs the same number of times.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ScriptBench.h"
#include "core/GarbageCollector.h"
#include "net/SecurityContext.h"

namespace {

constexpr int kCalls = 1000000;

void BootGlobalBench(benchmark::State& state) {
    // Declared first so that the domains outlive the player that keeps their _global objects.
    std::vector<std::unique_ptr<tvx::SecurityContext>> contexts;
    Interpreter rig;
    tvx::GarbageCollector* gc = rig.player.GetCollector();
    double keptKb = 0;
    int boots = 0;
    for (auto _ : state) {
        auto context = std::make_unique<tvx::SecurityContext>(tvx::SecurityContext::kLocalTrusted);
        gc->Collect();
        uint32_t pagesBefore = gc->PagesInUse();
        double start = CpuSeconds();
        rig.player.currentContext = context.get();
        rig.player.GetGlobalObject(true);
        rig.player.currentContext = nullptr;
        double seconds = CpuSeconds() - start;
        gc->Collect();
        keptKb += (static_cast<double>(gc->PagesInUse()) - pagesBefore) * 4096.0 / 1024.0;
        ++boots;
        if (context->GlobalObject() == nullptr) state.SkipWithError("no _global was built");
        state.SetIterationTime(seconds);
        // The domain's _global stays with the player, as a domain's does; a new context each time.
        contexts.push_back(std::move(context));
    }
    double kb = boots ? keptKb / boots : 0;
    state.counters["kept_KB"] = kb;
    state.counters["goal_KB"] = 1024;
    std::printf("boot keeps %.0f KB of collector pages per domain (goal 1024 KB)\n", kb);
}
BENCHMARK(BootGlobalBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// for (i = 0; i < n; i++) s += Math.abs(-i); with i and s in registers. With pooled set, the names come
// from a constant pool, as compiled movies give them; else every pass pushes them as literal strings.
std::vector<uint8_t> AbsLoop(bool pooled) {
    using tvx::builder::ActionAssembler;
    using tvx::builder::PushItem;
    ActionAssembler body;
    if (pooled) body.ConstantPool({"Math", "abs"});
    body.PushInt(0).StoreRegister(1).Op("pop").PushInt(0).StoreRegister(2).Op("pop");
    body.Label("loop").Push({PushItem::Register(1)}).PushInt(kCalls).Op("less").Op("not").If("done");
    body.PushInt(0).Push({PushItem::Register(1)}).Op("subtract").PushInt(1);
    if (pooled) {
        body.Push({PushItem::Constant(0)}).Op("getVariable").Push({PushItem::Constant(1)}).Op("callMethod");
    } else {
        body.PushString("Math").Op("getVariable").PushString("abs").Op("callMethod");
    }
    body.Push({PushItem::Register(2)}).Op("add").StoreRegister(2).Op("pop");
    body.Push({PushItem::Register(1)}).Op("increment").StoreRegister(1).Op("pop").Jump("loop");
    body.Label("done").Push({PushItem::Register(2)}).Op("return");
    ActionAssembler a;
    a.PushInt(0).PushString("run").Op("callFunction");
    ActionAssembler wrapper;
    wrapper.DefineFunction2("run", 4, 0, {}, body);
    wrapper.Raw(a.Build(false));
    return wrapper.Build();
}

void MathAbsCallBench(benchmark::State& state) {
    Interpreter rig;
    rig.player.currentContext = &rig.context;
    rig.player.GetGlobalObject(true);
    rig.player.currentContext = nullptr;
    std::vector<uint8_t> code = AbsLoop(state.range(0) != 0);
    double expected = static_cast<double>(kCalls) * (kCalls - 1) / 2;
    double ours = 0;
    int runs = 0;
    for (auto _ : state) {
        double result = 0;
        double seconds = rig.Run(code, &result);
        if (result != expected) state.SkipWithError("the loop gave a wrong sum");
        ours += seconds;
        ++runs;
        state.SetIterationTime(seconds);
    }
    double lua = LuaSeconds("local s = 0 for i = 0, " + std::to_string(kCalls - 1) +
                            " do s = s + math.abs(-i) end");
    double perCall = runs ? ours / runs / kCalls * 1e9 : 0;
    state.counters["ns_per_call"] = perCall;
    if (lua > 0) {
        state.counters["lua_ns_per_call"] = lua / kCalls * 1e9;
        state.counters["ratio_to_lua"] = perCall / (lua / kCalls * 1e9);
    }
}
BENCHMARK(MathAbsCallBench)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
