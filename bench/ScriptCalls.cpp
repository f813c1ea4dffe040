// Calls, scope chains and prototype chains in byte code, next to Lua 5.4 running the same programs
// in the same benchmark run: fib(25) by recursion (beside a local and a global Lua function), a variable
// read three scopes out, a member read three prototypes up, a method call, each in a loop, a counting
// loop over a local variable and a loop of arithmetic on doubles.
#include <iterator>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ScriptBench.h"

namespace {

using tvx::builder::ActionAssembler;
using tvx::builder::PushItem;

constexpr int kFib = 25;
constexpr int kFibResult = 75025;
constexpr int kFibCalls = 242785;
constexpr int kLoop = 1000000;
// Runs of each program per repetition, ours and Lua's alike; each side reports the mean of its runs.
constexpr int kRuns = 3;

// Names come from the constant pool, as compilers write them.
const char* const kPool[] = {"fib", "x", "inner", "middle", "outer", "o", "p1", "p2", "p3", "__proto__", "m", "run", "i",
                             "arguments", "length"};

PushItem S(const char* s) {
    for (uint16_t i = 0; i < sizeof kPool / sizeof kPool[0]; ++i) {
        if (std::string(kPool[i]) == s) return PushItem::Constant(i);
    }
    return PushItem::String(s);
}

ActionAssembler Pooled() {
    ActionAssembler a;
    a.ConstantPool(std::vector<std::string>(std::begin(kPool), std::end(kPool)));
    return a;
}
PushItem I(int32_t n) { return PushItem::Int(n); }
PushItem R(uint8_t r) { return PushItem::Register(r); }

// The loop  r2 = 0; while (r2 < n) { r3 = <step>; r2 = r2 + 1 }  then r3 is returned.
ActionAssembler& Loop(ActionAssembler& a, int n, const ActionAssembler& step) {
    a.PushInt(0).StoreRegister(2).Op("pop");
    a.Label("loop").Push({R(2), I(n)}).Op("less").Op("not").If("end");
    a.Raw(step.Build(false)).StoreRegister(3).Op("pop");
    a.Push({R(2), I(1)}).Op("add").StoreRegister(2).Op("pop");
    a.Jump("loop").Label("end").Push({R(3)}).Op("return");
    return a;
}

// function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2) }, n in a register and
// this, arguments and super suppressed, as a compiler writes it.
std::vector<uint8_t> FibProgram() {
    ActionAssembler body;
    body.Push({R(1), I(2)}).Op("less").Op("not").If("recurse").Push({R(1)}).Op("return");
    body.Label("recurse");
    body.Push({R(1), I(1)}).Op("subtract").Push({I(1), S("fib")}).Op("callFunction");
    body.Push({R(1), I(2)}).Op("subtract").Push({I(1), S("fib")}).Op("callFunction");
    body.Op("add").Op("return");
    ActionAssembler a = Pooled();
    a.DefineFunction2("fib", 2, 0x2A, {{1, "n"}}, body);
    a.Push({I(kFib), I(1), S("fib")}).Op("callFunction");
    return a.Build();
}

// function run() { var i = 0; while (i < n) i = i + 1; return i }: the counting loop over a local
// variable of a function without registers, read and written by name.
std::vector<uint8_t> LocalVariableLoopProgram() {
    ActionAssembler body;
    body.Push({S("i"), I(0)}).Op("defineLocal");
    body.Label("loop").Push({S("i")}).Op("getVariable").Push({I(kLoop)}).Op("less").Op("not").If("end");
    body.Push({S("i"), S("i")}).Op("getVariable").Op("increment").Op("setVariable");
    body.Jump("loop").Label("end").Push({S("i")}).Op("getVariable").Op("return");
    ActionAssembler a = Pooled();
    a.DefineFunction("run", {}, body);
    a.Push({I(0), S("run")}).Op("callFunction");
    return a.Build();
}

// run(x) { s = 0; for (i = 0; i < n; i++) s = s + x } with x = 0.5: one operator on doubles, stored.
std::vector<uint8_t> DoubleStepLoopProgram() {
    ActionAssembler step;
    step.Push({R(3), R(1)}).Op("add");
    ActionAssembler body;
    body.Push({I(0)}).StoreRegister(3).Op("pop");
    Loop(body, kLoop, step);
    ActionAssembler a = Pooled();
    a.DefineFunction2("run", 4, 0x2A, {{1, "x"}}, body);
    a.Push({PushItem::Double(0.5), I(1), S("run")}).Op("callFunction");
    return a.Build();
}

// run(x) { s = 0; for (i = 0; i < n; i++) s = s + (x * x - x) / 4 } with x = 2.5: arithmetic of
// doubles, with a double kept in a register from turn to turn.
std::vector<uint8_t> DoubleLoopProgram() {
    ActionAssembler step;
    step.Push({R(3), R(1), R(1)}).Op("multiply").Push({R(1)}).Op("subtract").Push({I(4)}).Op("divide").Op("add");
    ActionAssembler body;
    body.Push({I(0)}).StoreRegister(3).Op("pop");
    Loop(body, kLoop, step);
    ActionAssembler a = Pooled();
    a.DefineFunction2("run", 4, 0x2A, {{1, "x"}}, body);
    a.Push({PushItem::Double(2.5), I(1), S("run")}).Op("callFunction");
    return a.Build();
}

// outer() { var x = 1; middle() { inner() { loop reading x } } }: x is three scopes out of inner.
std::vector<uint8_t> ScopeChainProgram() {
    ActionAssembler step;
    step.Push({S("x")}).Op("getVariable");
    ActionAssembler inner;
    Loop(inner, kLoop, step);
    ActionAssembler middle;
    middle.DefineFunction("inner", {}, inner).Push({I(0), S("inner")}).Op("callFunction").Op("return");
    ActionAssembler outer;
    outer.Push({S("x"), I(1)}).Op("defineLocal");
    outer.DefineFunction("middle", {}, middle).Push({I(0), S("middle")}).Op("callFunction").Op("return");
    ActionAssembler a = Pooled();
    a.DefineFunction("outer", {}, outer).Push({I(0), S("outer")}).Op("callFunction");
    return a.Build();
}

// o's prototypes p1, p2, p3, x on p3; the loop reads o.x with o in register 1.
std::vector<uint8_t> PrototypeChainProgram() {
    ActionAssembler step;
    step.Push({R(1), S("x")}).Op("getMember");
    ActionAssembler body;
    Loop(body, kLoop, step);
    ActionAssembler a = Pooled();
    a.Push({S("p3"), S("x"), I(1), I(1)}).Op("makeObject").Op("setVariable");
    const char* chain[][2] = {{"p2", "p3"}, {"p1", "p2"}, {"o", "p1"}};
    for (auto& link : chain) {
        a.Push({S(link[0]), S("__proto__"), S(link[1])}).Op("getVariable").Push({I(1)}).Op("makeObject").Op("setVariable");
    }
    a.DefineFunction2("run", 4, 0x2A, {{1, "o"}}, body);
    a.Push({S("o")}).Op("getVariable").Push({I(1), S("run")}).Op("callFunction");
    return a.Build();
}

// o.m = function () { return 1 }; the loop calls o.m() with o in register 1.
std::vector<uint8_t> MethodCallProgram() {
    ActionAssembler step;
    step.Push({I(0), R(1), S("m")}).Op("callMethod");
    ActionAssembler body;
    Loop(body, kLoop, step);
    ActionAssembler a = Pooled();
    a.Push({S("o"), S("m")}).DefineFunction2("", 1, 0x2A, {}, ActionAssembler().Push({I(1)}).Op("return"));
    a.Push({I(1)}).Op("makeObject").Op("setVariable");
    a.DefineFunction2("run", 4, 0x2A, {{1, "o"}}, body);
    a.Push({S("o")}).Op("getVariable").Push({I(1), S("run")}).Op("callFunction");
    return a.Build();
}

// As MethodCallProgram, one record meeting four instances of one class in turn: list[i % 4].m(), the
// method on the instances' prototype.
std::vector<uint8_t> MethodOnFourInstancesProgram() {
    ActionAssembler step;
    step.Push({I(0), R(1), R(2), I(4)}).Op("modulo").Op("getMember").Push({S("m")}).Op("callMethod");
    ActionAssembler body;
    Loop(body, kLoop, step);
    ActionAssembler a = Pooled();
    a.Push({S("p"), S("m")}).DefineFunction2("", 1, 0x2A, {}, ActionAssembler().Push({I(1)}).Op("return"));
    a.Push({I(1)}).Op("makeObject").Op("setVariable");
    for (int k = 0; k < 4; ++k) a.Push({S("__proto__"), S("p")}).Op("getVariable").Push({I(1)}).Op("makeObject");
    a.Push({I(4)}).Op("makeArray").StoreRegister(1).Op("pop");
    a.DefineFunction2("run", 4, 0x2A, {{1, "list"}}, body);
    a.Push({R(1), I(1), S("run")}).Op("callFunction");
    return a.Build();
}

// As MethodCallProgram, with the method in the older definition form: it suppresses nothing, so
// every call's locals carry "this" and "arguments" although the body reads neither.
std::vector<uint8_t> OldFormMethodCallProgram() {
    ActionAssembler step;
    step.Push({I(0), R(1), S("m")}).Op("callMethod");
    ActionAssembler body;
    Loop(body, kLoop, step);
    ActionAssembler a = Pooled();
    a.Push({S("o"), S("m")}).DefineFunction("", {}, ActionAssembler().Push({I(1)}).Op("return"));
    a.Push({I(1)}).Op("makeObject").Op("setVariable");
    a.DefineFunction2("run", 4, 0x2A, {{1, "o"}}, body);
    a.Push({S("o")}).Op("getVariable").Push({I(1), S("run")}).Op("callFunction");
    return a.Build();
}

// o.m = function () { return arguments.length }, in the older form; the loop calls o.m(7, 8).
std::vector<uint8_t> ArgumentsMethodCallProgram() {
    ActionAssembler step;
    step.Push({I(8), I(7), I(2), R(1), S("m")}).Op("callMethod");
    ActionAssembler body;
    Loop(body, kLoop, step);
    ActionAssembler method;
    method.Push({S("arguments")}).Op("getVariable").Push({S("length")}).Op("getMember").Op("return");
    ActionAssembler a = Pooled();
    a.Push({S("o"), S("m")}).DefineFunction("", {}, method);
    a.Push({I(1)}).Op("makeObject").Op("setVariable");
    a.DefineFunction2("run", 4, 0x2A, {{1, "o"}}, body);
    a.Push({S("o")}).Op("getVariable").Push({I(1), S("run")}).Op("callFunction");
    return a.Build();
}

// o.m = function (x) { return x }, in the older form: the parameter read by name; the loop calls o.m(7).
std::vector<uint8_t> OldFormParameterProgram() {
    ActionAssembler step;
    step.Push({I(7), I(1), R(1), S("m")}).Op("callMethod");
    ActionAssembler body;
    Loop(body, kLoop, step);
    ActionAssembler a = Pooled();
    a.Push({S("o"), S("m")}).DefineFunction("", {"x"}, ActionAssembler().Push({S("x")}).Op("getVariable").Op("return"));
    a.Push({I(1)}).Op("makeObject").Op("setVariable");
    a.DefineFunction2("run", 4, 0x2A, {{1, "o"}}, body);
    a.Push({S("o")}).Op("getVariable").Push({I(1), S("run")}).Op("callFunction");
    return a.Build();
}

// Seconds of one run of the Lua program, run as often as ours in one process so that both sides are timed
// warm; -1 when Lua cannot run.
double LuaMeanSeconds(const std::string& lua) {
    double seconds = LuaSeconds("for _ = 1, " + std::to_string(kRuns) + " do " + lua + " end");
    return seconds > 0 ? seconds / kRuns : seconds;
}

// luaGlobal, when given: the same program with its function a global one, as a movie's call by name
// is, reported beside the first as ratio_to_lua_global.
void RunProgram(benchmark::State& state, const std::vector<uint8_t>& code, double expected, double operations,
                const std::string& lua, const std::string& luaGlobal = "") {
    Interpreter interpreter;
    double luaSeconds = LuaMeanSeconds(lua);
    double luaGlobalSeconds = luaGlobal.empty() ? -1 : LuaMeanSeconds(luaGlobal);
    // The first run builds _global and its classes, as Lua builds its libraries at start-up outside
    // its clock: it is not timed.
    double warm = 0;
    interpreter.Run(code, &warm);
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        double result = 0;
        double seconds = interpreter.Run(code, &result);
        if (result != expected) {
            state.SkipWithError("the program left the wrong result");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    // The mean of our runs, as Lua's is the mean of its.
    double seconds = total / runs;
    state.counters["ns_per_op"] = seconds * 1e9 / operations;
    state.counters["lua_s"] = luaSeconds;
    if (luaSeconds > 0) state.counters["ratio_to_lua"] = seconds / luaSeconds;
    if (luaGlobalSeconds > 0) state.counters["ratio_to_lua_global"] = seconds / luaGlobalSeconds;
}

const char* const kLuaLoop = " local i, s = 0, nil while i < N do s = STEP i = i + 1 end return s ";

std::string LuaLoop(const std::string& step) {
    std::string body = kLuaLoop;
    body.replace(body.find('N'), 1, std::to_string(kLoop));
    body.replace(body.find("STEP"), 4, step);
    return body;
}

void FibBench(benchmark::State& state) {
    const std::string fib = "fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end assert(fib(" +
                            std::to_string(kFib) + ") == " + std::to_string(kFibResult) + ")";
    RunProgram(state, FibProgram(), kFibResult, kFibCalls, "local function " + fib, "function " + fib);
}
BENCHMARK(FibBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void ScopeChainReadBench(benchmark::State& state) {
    RunProgram(state, ScopeChainProgram(), 1, kLoop,
               "local function outer() local x = 1 local function middle() local function inner()" + LuaLoop("x") +
                   "end return inner() end return middle() end assert(outer() == 1)");
}
BENCHMARK(ScopeChainReadBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void PrototypeChainReadBench(benchmark::State& state) {
    RunProgram(state, PrototypeChainProgram(), 1, kLoop,
               "local p3 = {x = 1} local p2 = setmetatable({}, {__index = p3}) "
               "local p1 = setmetatable({}, {__index = p2}) local o = setmetatable({}, {__index = p1}) "
               "local function run(o)" + LuaLoop("o.x") + "end assert(run(o) == 1)");
}
BENCHMARK(PrototypeChainReadBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void LocalVariableLoopBench(benchmark::State& state) {
    RunProgram(state, LocalVariableLoopProgram(), kLoop, kLoop,
               "local function run() local i = 0 while i < " + std::to_string(kLoop) +
                   " do i = i + 1 end return i end assert(run() == " + std::to_string(kLoop) + ")");
}
BENCHMARK(LocalVariableLoopBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void DoubleLoopBench(benchmark::State& state) {
    RunProgram(state, DoubleLoopProgram(), 0.9375 * kLoop, kLoop,
               "local function run(x) local i, s = 0, 0 while i < " + std::to_string(kLoop) +
                   " do s = s + (x * x - x) / 4 i = i + 1 end return s end assert(run(2.5) == " +
                   std::to_string(static_cast<int>(0.9375 * kLoop)) + ")");
}
BENCHMARK(DoubleLoopBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void DoubleStepLoopBench(benchmark::State& state) {
    RunProgram(state, DoubleStepLoopProgram(), 0.5 * kLoop, kLoop,
               "local function run(x) local i, s = 0, 0 while i < " + std::to_string(kLoop) +
                   " do s = s + x i = i + 1 end return s end assert(run(0.5) == " + std::to_string(kLoop / 2) + ")");
}
BENCHMARK(DoubleStepLoopBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void MethodCallBench(benchmark::State& state) {
    RunProgram(state, MethodCallProgram(), 1, kLoop,
               "local o = {m = function(self) return 1 end} local function run(o)" + LuaLoop("o:m()") +
                   "end assert(run(o) == 1)");
}
BENCHMARK(MethodCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void MethodOnFourInstancesBench(benchmark::State& state) {
    RunProgram(state, MethodOnFourInstancesProgram(), 1, kLoop,
               "local p = {m = function(self) return 1 end} p.__index = p local list = {} "
               "for k = 0, 3 do list[k] = setmetatable({}, p) end "
               "local function run(list)" + LuaLoop("list[i % 4]:m()") + "end assert(run(list) == 1)");
}
BENCHMARK(MethodOnFourInstancesBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void OldFormMethodCallBench(benchmark::State& state) {
    RunProgram(state, OldFormMethodCallProgram(), 1, kLoop,
               "local o = {m = function(self) return 1 end} local function run(o)" + LuaLoop("o:m()") +
                   "end assert(run(o) == 1)");
}
BENCHMARK(OldFormMethodCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void ArgumentsMethodCallBench(benchmark::State& state) {
    RunProgram(state, ArgumentsMethodCallProgram(), 2, kLoop,
               "local o = {m = function(self, ...) return select(\"#\", ...) end} local function run(o)" +
                   LuaLoop("o:m(7, 8)") + "end assert(run(o) == 2)");
}
BENCHMARK(ArgumentsMethodCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

void OldFormParameterMethodCallBench(benchmark::State& state) {
    RunProgram(state, OldFormParameterProgram(), 7, kLoop,
               "local o = {m = function(self, x) return x end} local function run(o)" + LuaLoop("o:m(7)") +
                   "end assert(run(o) == 7)");
}
BENCHMARK(OldFormParameterMethodCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

BENCHMARK_MAIN();
