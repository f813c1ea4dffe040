// Array sorting, string split and join, and a tick of live interval timers, next to Lua 5.4 doing the
// same work on the same input in the same run: table.sort of 100,000 numbers and of 100,000 strings,
// table.sort of 10,000 with a Lua compare function, gmatch and table.concat over the same 1 MB of words,
// and 1,000 timer records checked and called. Both sides are timed the same way, interleaved: each
// iteration runs ours once and then a Lua process that runs the work twice and reports its second, warm
// run (ours is warmed by an untimed first run too); only the work is timed (building the inputs is not),
// in processor seconds, and the counters give the medians and their ratio.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "player/MovieStream.h"
#include "PeerTiming.h"
#include "ScriptBench.h"
#include "core/ScriptString.h"
#include "sys/SystemClock.h"
#include "script/IntervalTimerManager.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

#include <lua.hpp>

namespace {

using tvx::CorePlayer;
using tvx::NativeCall;
using tvx::ScriptObject;
using tvx::ScriptValue;

constexpr int kSortCount = 100000;
constexpr int kCompareSortCount = 10000;
constexpr int kTimerCount = 1000;
constexpr int kSplitBytes = 1 << 20;

// A player with _global booted (the Array class and its prototype exist) and an operand stack to run on.
struct NativesRig {
    Interpreter interpreter;
    CorePlayer& player = interpreter.player;
    tvx::ValueArray keep{player.GetCollector()};
    // _global is the interpreter's context's, as the code run below sees it.
    tvx::MovieStream level{&player};
    NativesRig() {
        std::vector<uint8_t> movie = tvx::builder::MovieBuilder().SetVersion(8).Build();
        level.PushData(movie.data(), static_cast<int32_t>(movie.size()));
        level.Finish();
        player.rootLevel = &level;
        player.currentContext = &interpreter.context;
        player.GetGlobalObject(true);
        player.currentContext = nullptr;
        player.SetGlobalObject(interpreter.context.GlobalObject());
    }

    ScriptValue Hold(ScriptValue v) {
        ScriptValue counted;
        counted.InitCopy(v);
        if (!keep.Push(counted)) std::abort();
        return v;
    }
    ScriptObject* NewArray(const std::vector<ScriptValue>& items) {
        ScriptObject* a = player.CreateArray(static_cast<uint32_t>(items.size()));
        Hold(ScriptValue::Pointer(a, ScriptValue::kTagObject));
        for (ScriptValue v : items) a->PushElement(v, 0);
        return a;
    }
    ScriptValue Call(tvx::NativeDispatcher native, int32_t index, ScriptValue self, std::vector<ScriptValue> args) {
        NativeCall call{&player, &level, static_cast<int32_t>(args.size()), args.data(), 0, ScriptValue(), self, index};
        native(&call);
        return call.result;
    }
    // The value the code leaves on the operand stack, held.
    // clip: the code runs as frame code of the level, else (false) as code of no clip, whose functions'
    // scope chains hold no clip.
    ScriptValue ValueOf(const tvx::builder::ActionAssembler& a, bool ofLevel = true) {
        std::vector<uint8_t> code = a.Build();
        player.MainList()->QueueActions(&player, code.data(), static_cast<int32_t>(code.size()),
                                        reinterpret_cast<uintptr_t>(code.data()), ofLevel ? &level : nullptr, -1,
                                        &interpreter.context);
        player.RunActions(1);
        ScriptValue out;
        if (player.OperandStack()->Count() > 0) player.PopValue(&out);
        while (player.OperandStack()->Count() > 0) player.DropValue();
        return Hold(out);
    }
};

int CompareUnits(ScriptValue a, ScriptValue b) {
    tvx::ScriptString* x = a.GetStringPointer();
    tvx::ScriptString* y = b.GetStringPointer();
    const uint16_t* p = x->GetWideText();
    const uint16_t* q = y->GetWideText();
    for (int32_t i = 0; i < x->length && i < y->length; ++i) {
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    }
    return x->length - y->length;
}

// Elements 0..n-1 in order, as numbers or as strings of code units.
bool Sorted(ScriptObject* a, bool numeric) {
    ScriptValue previous;
    for (int32_t i = 0; i < a->GetLength(); ++i) {
        ScriptValue v;
        a->GetElement(i, &v);
        if (i > 0 && (numeric ? previous.GetNumber() > v.GetNumber() : CompareUnits(previous, v) > 0)) return false;
        previous = v;
        v.Clear();
    }
    return true;
}

// clock_ms() in the embedded Lua state: the monotonic millisecond clock our timers read.
int LuaClockMs(lua_State* state) {
    lua_pushinteger(state, static_cast<lua_Integer>(tvx::PlayerMilliseconds()));
    return 1;
}

// As LuaWorkRunSeconds, in a Lua state of this process that holds clock_ms(), and timed as ours is
// (processor seconds around the work alone): the setup and the work make one chunk, whose setup runs
// untimed and hands the work back as a function.
std::vector<double> EmbeddedLuaRunSeconds(const std::string& setup, const std::string& work, int runs) {
    std::vector<double> seconds;
    lua_State* state = luaL_newstate();
    if (state == nullptr) return seconds;
    luaL_openlibs(state);
    lua_register(state, "clock_ms", LuaClockMs);
    const std::string chunk = setup + " return function() " + work + " end";
    for (int i = 0; i < runs; ++i) {
        if (luaL_dostring(state, chunk.c_str()) != LUA_OK || !lua_isfunction(state, -1)) {
            seconds.clear();
            break;
        }
        const double start = CpuSeconds();
        const int status = lua_pcall(state, 0, 0, 0);
        const double elapsed = CpuSeconds() - start;
        if (status != LUA_OK) {
            seconds.clear();
            break;
        }
        seconds.push_back(elapsed);
    }
    lua_close(state);
    return seconds;
}

// Runs ours (run() gives its processor seconds, or a negative value when its result is wrong) and Lua's
// work interleaved, as described above, and reports the medians of both and their ratio.
template <typename Run>
void BesideLua(benchmark::State& state, Run run, const std::string& luaSetup, const std::string& luaWork,
               const char* failure, bool embedded = false) {
    if (run() < 0) {
        state.SkipWithError(failure);
        return;
    }
    std::vector<double> ours, lua;
    for (auto _ : state) {
        const double seconds = run();
        if (seconds < 0) {
            state.SkipWithError(failure);
            return;
        }
        state.SetIterationTime(seconds);
        ours.push_back(seconds);
        std::vector<double> runs =
            embedded ? EmbeddedLuaRunSeconds(luaSetup, luaWork, 2) : LuaWorkRunSeconds(luaSetup, luaWork, 2);
        if (runs.size() == 2) lua.push_back(runs[1]);
    }
    const double a = tvx::Median(ours);
    state.counters["ours_s"] = a;
    if (lua.empty()) return;
    const double b = tvx::Median(lua);
    state.counters["lua_s"] = b;
    state.counters["ratio_to_lua"] = a / b;
}

// The same numbers in Lua: a linear congruential sequence both sides generate.
const char* const kLuaNumbers =
    "local t = {} local x = 12345 for i = 1, N do x = (x * 1103515245 + 12345) % 2147483648 t[i] = x end";

std::string WithCount(std::string text, int n) {
    text.replace(text.find('N'), 1, std::to_string(n));
    return text;
}

std::vector<double> LcgNumbers(int n) {
    std::vector<double> out;
    int64_t x = 12345;
    for (int i = 0; i < n; ++i) {
        x = (x * 1103515245 + 12345) % 2147483648;
        out.push_back(static_cast<double>(x));
    }
    return out;
}

// Sorts a fresh array of the items (made by item(x) for each number) in every run; only the sort is
// timed, and the result must be in order.
template <typename MakeItem>
void RunSortBench(benchmark::State& state, NativesRig& rig, int count, MakeItem item, std::vector<ScriptValue> args,
                  bool numeric, const std::string& luaSetup, const std::string& luaWork) {
    std::vector<double> numbers = LcgNumbers(count);
    BesideLua(state, [&] {
        std::vector<ScriptValue> items;
        for (double x : numbers) items.push_back(rig.Hold(item(x)));
        ScriptObject* a = rig.NewArray(items);
        double start = CpuSeconds();
        rig.Call(tvx::NativeArray, 10, ScriptValue::Pointer(a, ScriptValue::kTagObject), args);
        double seconds = CpuSeconds() - start;
        return Sorted(a, numeric) ? seconds : -1.0;
    }, luaSetup, luaWork, "not sorted");
}

void SortNumbersBench(benchmark::State& state) {
    NativesRig rig;
    RunSortBench(state, rig, kSortCount, [&](double x) {
        ScriptValue v;
        v.SetNumber(x, &rig.player);
        return v;
    }, {ScriptValue::FromInteger(16)}, true, WithCount(kLuaNumbers, kSortCount), "table.sort(t)");
}
BENCHMARK(SortNumbersBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void SortStringsBench(benchmark::State& state) {
    NativesRig rig;
    RunSortBench(state, rig, kSortCount, [&](double x) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", x);
        ScriptValue v;
        v.SetString(&rig.player, text, 8);
        return v;
    }, {}, false, WithCount(kLuaNumbers, kSortCount) + " for i = 1, #t do t[i] = tostring(t[i]) end",
                 "table.sort(t)");
}
BENCHMARK(SortStringsBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A movie sorts from its script, as Lua's table.sort is called from a Lua chunk: frame code calls
// arr.sort(cmp) (the array and the function are variables of _global), so that each comparison is a
// call from the native into a running script, as it is in a movie. Only the block's run is timed.
void SortWithCompareFunctionBench(benchmark::State& state) {
    NativesRig rig;
    using tvx::builder::PushItem;
    tvx::builder::ActionAssembler body;
    body.Push({PushItem::Register(1), PushItem::Register(2)}).Op("subtract").Op("return");
    tvx::builder::ActionAssembler a;
    a.DefineFunction2("", 3, 0x2A, {{1, "a"}, {2, "b"}}, body);
    ScriptValue compare = rig.ValueOf(a);
    if (!compare.IsObject()) std::abort();
    ScriptObject* global = rig.player.GetGlobalObject(true);
    ScriptValue arrName, cmpName;
    rig.player.InternCString(&arrName, "arr", 8);
    rig.player.InternCString(&cmpName, "cmp", 8);
    global->SetMember(cmpName, compare, 0);
    tvx::builder::ActionAssembler sort;
    sort.Push({PushItem::String("cmp")}).Op("getVariable").Push({PushItem::Int(1), PushItem::String("arr")});
    sort.Op("getVariable").Push({PushItem::String("sort")}).Op("callMethod").Op("pop");
    const std::vector<uint8_t> code = sort.Build();
    std::vector<double> numbers = LcgNumbers(kCompareSortCount);
    BesideLua(state, [&] {
        std::vector<ScriptValue> items;
        for (double x : numbers) {
            ScriptValue v;
            v.SetNumber(x, &rig.player);
            items.push_back(rig.Hold(v));
        }
        ScriptObject* arr = rig.NewArray(items);
        global->SetMember(arrName, ScriptValue::Pointer(arr, ScriptValue::kTagObject), 0);
        double start = CpuSeconds();
        rig.player.MainList()->QueueActions(&rig.player, code.data(), static_cast<int32_t>(code.size()),
                                            reinterpret_cast<uintptr_t>(code.data()), &rig.level, -1,
                                            &rig.interpreter.context);
        rig.player.RunActions(1);
        double seconds = CpuSeconds() - start;
        return Sorted(arr, true) ? seconds : -1.0;
    }, WithCount(kLuaNumbers, kCompareSortCount), "table.sort(t, function(a, b) return a < b end)", "not sorted");
}
BENCHMARK(SortWithCompareFunctionBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kCallTurns = 1000000;

// The loop the call benchmarks time: frame code calls run(receiver), whose loop of kCallTurns turns runs
// the turn's calls (which leave r3 set) with the receiver in register 1 and returns r3; Lua runs the same
// loop. The counters add the time of one turn, both sides.
template <typename Turn, typename Receiver>
void NativeCallLoop(benchmark::State& state, const std::vector<std::string>& pool, Turn turn, Receiver receiver,
                    double expected, const std::string& luaSetup, const std::string& luaLoop, bool runOfLevel = true) {
    NativesRig rig;
    using tvx::builder::PushItem;
    // The methods' names come from the constant pool, as compilers write them.
    tvx::builder::ActionAssembler loop;
    loop.ConstantPool(pool);
    loop.Push({PushItem::Int(0)}).StoreRegister(2).Op("pop");
    loop.Label("loop").Push({PushItem::Register(2), PushItem::Int(kCallTurns)}).Op("less").Op("not").If("end");
    turn(loop);
    loop.Push({PushItem::Register(2), PushItem::Int(1)}).Op("add").StoreRegister(2).Op("pop");
    loop.Jump("loop").Label("end").Push({PushItem::Register(3)}).Op("return");
    tvx::builder::ActionAssembler a;
    a.DefineFunction2("", 4, 0x2A, {{1, "receiver"}}, loop);
    ScriptValue run = rig.ValueOf(a, runOfLevel);
    if (!run.IsObject()) std::abort();
    ScriptValue runName;
    rig.player.InternCString(&runName, "run", 8);
    rig.player.GetGlobalObject(true)->SetMember(runName, run, 0);
    tvx::builder::ActionAssembler call;
    receiver(call);
    call.Push({PushItem::Int(1), PushItem::String("run")}).Op("callFunction");
    const std::vector<uint8_t> code = call.Build();
    std::vector<double> ours;
    BesideLua(state, [&] {
        double start = CpuSeconds();
        rig.player.MainList()->QueueActions(&rig.player, code.data(), static_cast<int32_t>(code.size()),
                                            reinterpret_cast<uintptr_t>(code.data()), &rig.level, -1,
                                            &rig.interpreter.context);
        rig.player.RunActions(1);
        double seconds = CpuSeconds() - start;
        ScriptValue result;
        if (rig.player.OperandStack()->Count() > 0) rig.player.PopValue(&result);
        while (rig.player.OperandStack()->Count() > 0) rig.player.DropValue();
        ours.push_back(seconds);
        return result.IsNumber() && result.GetNumber() == expected ? seconds : -1.0;
    }, luaSetup, luaLoop, "the loop left the wrong result");
    if (!ours.empty()) state.counters["ns_per_call"] = tvx::Median(ours) * 1e9 / kCallTurns;
    if (state.counters.count("lua_s")) state.counters["lua_ns_per_call"] = state.counters["lua_s"] * 1e9 / kCallTurns;
}

// r3 = receiver.method(argument), one call a turn.
auto OneCall(tvx::builder::PushItem argument) {
    return [argument](tvx::builder::ActionAssembler& loop) {
        using tvx::builder::PushItem;
        loop.Push({argument, PushItem::Int(1), PushItem::Register(1), PushItem::Constant(0)});
        loop.Op("callMethod").StoreRegister(3).Op("pop");
    };
}

// A native called in a loop, as movies call Math's methods: m.abs(i) with Math in the register; Lua calls
// math.abs through a local.
void MathAbsCallBench(benchmark::State& state) {
    using tvx::builder::PushItem;
    NativeCallLoop(state, {"abs"}, OneCall(PushItem::Register(2)),
                   [](tvx::builder::ActionAssembler& a) { a.Push({PushItem::String("Math")}).Op("getVariable"); },
                   kCallTurns - 1, "local m = math",
                   "local s local i = 0 while i < " + std::to_string(kCallTurns) + " do s = m.abs(i) i = i + 1 end "
                   "assert(s == " + std::to_string(kCallTurns - 1) + ")");
}
BENCHMARK(MathAbsCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same call as movies write it: Math.abs(i) with Math read by name and abs as its member (the form the
// decoded body runs as one operation); Lua reads its global math by name too: math.abs(i).
void MathAbsByNameCallBench(benchmark::State& state) {
    using tvx::builder::PushItem;
    auto turn = [](tvx::builder::ActionAssembler& loop) {
        loop.Push({PushItem::Register(2), PushItem::Int(1), PushItem::Constant(1)}).Op("getVariable");
        loop.Push({PushItem::Constant(0)}).Op("callMethod").StoreRegister(3).Op("pop");
    };
    NativeCallLoop(state, {"abs", "Math"}, turn, [](tvx::builder::ActionAssembler& a) { a.Push({PushItem::Null()}); },
                   kCallTurns - 1, "",
                   "local s local i = 0 while i < " + std::to_string(kCallTurns) + " do s = math.abs(i) i = i + 1 end "
                   "assert(s == " + std::to_string(kCallTurns - 1) + ")");
}
BENCHMARK(MathAbsByNameCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same native on a double the loop makes: m.abs(i - 0.5), whose argument and result are no small
// integers; Lua calls math.abs through a local on the same double.
void MathAbsOfDoubleCallBench(benchmark::State& state) {
    using tvx::builder::PushItem;
    auto turn = [](tvx::builder::ActionAssembler& loop) {
        loop.Push({PushItem::Register(2), PushItem::Double(0.5)}).Op("subtract");
        loop.Push({PushItem::Int(1), PushItem::Register(1), PushItem::Constant(0)});
        loop.Op("callMethod").StoreRegister(3).Op("pop");
    };
    NativeCallLoop(state, {"abs"}, turn,
                   [](tvx::builder::ActionAssembler& a) { a.Push({PushItem::String("Math")}).Op("getVariable"); },
                   kCallTurns - 1.5, "local m = math",
                   "local s local i = 0 while i < " + std::to_string(kCallTurns) + " do s = m.abs(i - 0.5) i = i + 1 end "
                   "assert(s == " + std::to_string(kCallTurns - 1) + " - 0.5)");
}
BENCHMARK(MathAbsOfDoubleCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A native called as a function, as movies convert texts: r3 = parseInt("42") from a function whose scope
// chain holds no clip (its variable path is remembered); Lua calls tonumber("42") through a local.
void ParseIntCallBench(benchmark::State& state) {
    using tvx::builder::PushItem;
    auto turn = [](tvx::builder::ActionAssembler& loop) {
        loop.Push({PushItem::Constant(1), PushItem::Int(1), PushItem::Constant(0)}).Op("callFunction");
        loop.StoreRegister(3).Op("pop");
    };
    NativeCallLoop(state, {"parseInt", "42"}, turn, [](tvx::builder::ActionAssembler& a) { a.Push({PushItem::Null()}); },
                   42, "local tonumber = tonumber",
                   "local r local i = 0 while i < " + std::to_string(kCallTurns) +
                   " do r = tonumber(\"42\") i = i + 1 end assert(r == 42)",
                   false);
}
BENCHMARK(ParseIntCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A String method called on a primitive string in a loop, as movies walk their texts: s.charCodeAt(1) on
// "abcdef"; Lua calls s:byte(2).
void StringCharCodeAtCallBench(benchmark::State& state) {
    using tvx::builder::PushItem;
    NativeCallLoop(state, {"charCodeAt"}, OneCall(PushItem::Int(1)),
                   [](tvx::builder::ActionAssembler& a) { a.Push({PushItem::String("abcdef")}); }, 98,
                   "local s = \"abcdef\"",
                   "local r local i = 0 while i < " + std::to_string(kCallTurns) + " do r = s:byte(2) i = i + 1 end "
                   "assert(r == 98)");
}
BENCHMARK(StringCharCodeAtCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A String method past the four first run in place, on a primitive string in a loop: s.lastIndexOf("c")
// on "abcdef"; Lua calls s:find("c", 1, true).
void StringLastIndexOfCallBench(benchmark::State& state) {
    using tvx::builder::PushItem;
    NativeCallLoop(state, {"lastIndexOf", "c"}, OneCall(PushItem::Constant(1)),
                   [](tvx::builder::ActionAssembler& a) { a.Push({PushItem::String("abcdef")}); }, 2,
                   "local s = \"abcdef\"",
                   "local r local i = 0 while i < " + std::to_string(kCallTurns) +
                   " do r = s:find(\"c\", 1, true) i = i + 1 end assert(r == 3)");
}
BENCHMARK(StringLastIndexOfCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A getter called back by the player in a loop, as movies read properties made with addProperty:
// r3 = o.x, whose getter (a function with registers) returns 7; Lua reads a field its __index function
// gives.
void GetterCallBench(benchmark::State& state) {
    using tvx::builder::PushItem;
    auto turn = [](tvx::builder::ActionAssembler& loop) {
        loop.Push({PushItem::Register(1), PushItem::Constant(0)}).Op("getMember").StoreRegister(3).Op("pop");
    };
    auto receiver = [](tvx::builder::ActionAssembler& a) {
        tvx::builder::ActionAssembler getter;
        getter.Push({PushItem::Int(7)}).Op("return");
        a.Push({PushItem::String("o"), PushItem::Int(0)}).Op("makeObject").Op("setVariable");
        a.Push({PushItem::Null()}).DefineFunction2("", 1, 0x2A, {}, getter);
        a.Push({PushItem::String("x"), PushItem::Int(3), PushItem::String("o")}).Op("getVariable");
        a.Push({PushItem::String("addProperty")}).Op("callMethod").Op("pop");
        a.Push({PushItem::String("o")}).Op("getVariable");
    };
    NativeCallLoop(state, {"x"}, turn, receiver, 7,
                   "local o = setmetatable({}, {__index = function(t, k) return 7 end})",
                   "local r local i = 0 while i < " + std::to_string(kCallTurns) +
                   " do r = o.x i = i + 1 end assert(r == 7)");
}
BENCHMARK(GetterCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// An array `new Array()` worked at one end, two native calls a turn: a.<add>(i) then r3 = a.<take>(); Lua
// calls table.insert and table.remove through locals, with the position given (front) or not (back). The
// counters are per turn.
void ArrayEndCallLoop(benchmark::State& state, const char* add, const char* take, const std::string& luaAt) {
    using tvx::builder::PushItem;
    auto turn = [](tvx::builder::ActionAssembler& loop) {
        loop.Push({PushItem::Register(2), PushItem::Int(1), PushItem::Register(1), PushItem::Constant(0)});
        loop.Op("callMethod").Op("pop");
        loop.Push({PushItem::Int(0), PushItem::Register(1), PushItem::Constant(1)});
        loop.Op("callMethod").StoreRegister(3).Op("pop");
    };
    NativeCallLoop(state, {add, take}, turn,
                   [](tvx::builder::ActionAssembler& a) { a.Push({PushItem::Int(0), PushItem::String("Array")}).Op("new"); },
                   kCallTurns - 1, "local insert, remove = table.insert, table.remove",
                   "local t = {} local r local i = 0 while i < " + std::to_string(kCallTurns) + " do insert(t, " +
                       luaAt + "i) r = remove(t" + (luaAt.empty() ? "" : ", 1") + ") i = i + 1 end assert(r == " +
                       std::to_string(kCallTurns - 1) + ")");
}

// An array used as a stack: a.push(i) then a.pop().
void ArrayPushPopCallBench(benchmark::State& state) { ArrayEndCallLoop(state, "push", "pop", ""); }
BENCHMARK(ArrayPushPopCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// An array used as a queue from its front: a.unshift(i) then a.shift().
void ArrayUnshiftShiftCallBench(benchmark::State& state) { ArrayEndCallLoop(state, "unshift", "shift", "1, "); }
BENCHMARK(ArrayUnshiftShiftCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// r3 = a.slice(1, 3).length on a = [0, 1, 2, 3, 4, 5]: a new array of two copied elements a turn; Lua
// copies the same two into a new table with table.move through a local.
void ArraySliceCallBench(benchmark::State& state) {
    using tvx::builder::PushItem;
    auto turn = [](tvx::builder::ActionAssembler& loop) {
        loop.Push({PushItem::Int(3), PushItem::Int(1), PushItem::Int(2), PushItem::Register(1), PushItem::Constant(0)});
        loop.Op("callMethod").Push({PushItem::Constant(1)}).Op("getMember").StoreRegister(3).Op("pop");
    };
    auto receiver = [](tvx::builder::ActionAssembler& a) {
        a.Push({PushItem::Int(5), PushItem::Int(4), PushItem::Int(3), PushItem::Int(2), PushItem::Int(1), PushItem::Int(0),
                PushItem::Int(6)}).Op("makeArray");
    };
    NativeCallLoop(state, {"slice", "length"}, turn, receiver, 2, "local move = table.move local t = {0, 1, 2, 3, 4, 5}",
                   "local r local i = 0 while i < " + std::to_string(kCallTurns) +
                       " do r = #move(t, 2, 3, 1, {}) i = i + 1 end assert(r == 2)");
}
BENCHMARK(ArraySliceCallBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 1 MB of six-letter words and commas ("word10," to "word99," in turn), split at the commas and joined
// again; Lua builds the same text.
void SplitJoinBench(benchmark::State& state) {
    NativesRig rig;
    std::string text;
    int words = 0;
    for (; text.size() < kSplitBytes; ++words) text += "word" + std::to_string(10 + words % 90) + ",";
    const std::string luaSetup = "local w = {} for i = 0, " + std::to_string(words - 1) +
                                 " do w[#w + 1] = \"word\" .. (10 + i % 90) end local s = table.concat(w, \",\") .. \",\" "
                                 "assert(#s == " + std::to_string(text.size()) + ")";
    ScriptValue s;
    s.SetString(&rig.player, text.c_str(), 8);
    rig.Hold(s);
    ScriptValue comma;
    comma.SetString(&rig.player, ",", 8);
    rig.Hold(comma);
    BesideLua(state, [&] {
        double start = CpuSeconds();
        ScriptValue parts = rig.Hold(rig.Call(tvx::NativeString, 12, s, {comma}));
        ScriptValue joined = rig.Hold(rig.Call(tvx::NativeArray, 7, parts, {comma}));
        double seconds = CpuSeconds() - start;
        return joined.IsString() && joined.GetStringPointer()->length == static_cast<int32_t>(text.size()) ? seconds : -1.0;
    }, luaSetup,
              "local parts = {} for w in string.gmatch(s, \"([^,]*),\") do parts[#parts + 1] = w end "
              "local joined = table.concat(parts, \",\") assert(#joined > 0)",
              "the round trip changed the text");
}
BENCHMARK(SplitJoinBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 1,000 intervals of 0 ms, each calling an empty script function, ticked in the slow pass. There is no
// timer library to set beside this: the peer is a Lua loop written to do the same bookkeeping (1,000
// records of start, interval and function, each due at every tick, called and restarted), so the ratio
// says what our timer records cost against the same checks and calls in a plain scripting runtime.
// A timer reads the clock when it is checked and again after its call (its next interval starts when
// the call ended): the peer reads the same monotonic millisecond clock, through a C function of its
// state (clock_ms), at the same two points, not once per tick.
void TimerTickBench(benchmark::State& state) {
    NativesRig rig;
    constexpr int kTicks = 20;
    tvx::builder::ActionAssembler a;
    a.DefineFunction2("", 1, 0x2A, {}, tvx::builder::ActionAssembler());
    ScriptValue f = rig.ValueOf(a);
    if (!f.IsObject()) std::abort();
    for (int i = 0; i < kTimerCount; ++i) {
        double id;
        if (!rig.player.intervalTimers->CreateTimer(f.GetObjectPointer(), nullptr, 0, true, 0, nullptr, &id, nullptr))
            std::abort();
    }
    state.SetLabel("peer: a Lua loop doing the same checks and calls");
    BesideLua(state, [&] {
        double start = CpuSeconds();
        for (int t = 0; t < kTicks; ++t) rig.player.intervalTimers->TickAll();
        double seconds = CpuSeconds() - start;
        return rig.player.intervalTimers->Count() == kTimerCount ? seconds : -1.0;
    }, "local timers = {} for i = 1, " + std::to_string(kTimerCount) +
              " do timers[i] = {start = 0, interval = 0, repeating = true, fn = function() end} end",
              "local clock = clock_ms for tick = 1, " + std::to_string(kTicks) +
              " do for i = 1, #timers do local t = timers[i] "
              "if clock() - t.start >= t.interval then t.fn() t.start = clock() end end end",
              "timers were lost", true);
}
BENCHMARK(TimerTickBench)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
