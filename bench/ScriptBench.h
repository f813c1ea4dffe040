// The interpreter benchmarks' runner and their peer, Lua 5.4, running the same program in the same
// benchmark run; both are timed in processor seconds.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/ValueArray.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/ActionList.h"

namespace {

// Seconds Lua 5.4 takes for work after setup, timed inside Lua (start-up and setup excluded); -1 when
// it cannot run.
[[maybe_unused]] double LuaWorkSeconds(const std::string& setup, const std::string& work) {
    std::string script = setup + " local t0 = os.clock() " + work + " io.write(os.clock() - t0)";
    std::string command = "lua5.4 -e '" + script + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char out[64] = {};
    size_t n = fread(out, 1, sizeof out - 1, p);
    int status = pclose(p);
    if (status != 0 || n == 0) return -1;
    return std::atof(out);
}

// Seconds Lua 5.4 takes for the body.
[[maybe_unused]] double LuaSeconds(const std::string& body) { return LuaWorkSeconds("", body); }

// Processor seconds of each of several runs of the work by Lua 5.4 in one process, each after the
// setup (not timed), so that its later runs are as warm as ours; empty when Lua cannot run.
[[maybe_unused]] std::vector<double> LuaWorkRunSeconds(const std::string& setup, const std::string& work, int runs) {
    std::string script = "for _ = 1, " + std::to_string(runs) + " do " + setup + " local t0 = os.clock() do " +
                         work + " end io.write(os.clock() - t0, \" \") end";
    std::string command = "lua5.4 -e '" + script + "' 2>/dev/null";
    std::vector<double> seconds;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return seconds;
    char out[1024] = {};
    size_t n = fread(out, 1, sizeof out - 1, p);
    if (pclose(p) != 0 || n == 0) return seconds;
    char* next = out;
    for (int i = 0; i < runs; ++i) {
        char* end = nullptr;
        double s = std::strtod(next, &end);
        if (end == next) return {};
        seconds.push_back(s);
        next = end;
    }
    return seconds;
}

[[maybe_unused]] std::vector<double> LuaRunSeconds(const std::string& body, int runs) {
    return LuaWorkRunSeconds("", body, runs);
}

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Interpreter {
    tvx::CorePlayer player;
    tvx::SecurityContext context{0};
    Interpreter() {
        player.movieStarted = true;
        player.rootLevel = nullptr;
        player.lookupMovie = nullptr;
    }
    // Runs the code once; the processor seconds it took (Lua reports processor time too, so a
    // loaded machine does not skew the ratio). The number the code leaves on the stack goes to
    // *result (-1 when there is none), so that a fast wrong answer is not reported as a time.
    double Run(const std::vector<uint8_t>& code, double* result) {
        double start = CpuSeconds();
        player.MainList()->QueueActions(&player, code.data(), static_cast<int32_t>(code.size()),
                                        reinterpret_cast<uintptr_t>(code.data()), nullptr, -1, &context);
        player.RunActions(1);
        double seconds = CpuSeconds() - start;
        tvx::ValueArray& stack = *player.OperandStack();
        *result = stack.Count() == 1 && stack.Data()[0].IsNumber() ? stack.Data()[0].GetNumber() : -1;
        while (stack.Count() > 0) player.DropValue();
        return seconds;
    }
};

[[maybe_unused]] void Report(benchmark::State& state, double seconds, double actions, double luaSeconds) {
    state.SetIterationTime(seconds);
    state.counters["actions_per_s"] = actions / seconds;
    state.counters["lua_s"] = luaSeconds;
    if (luaSeconds > 0) state.counters["ratio_to_lua"] = seconds / luaSeconds;
}

}  // namespace
