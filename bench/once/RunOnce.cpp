// Linked into every benchmark program: with TVX_BENCH_ONCE=1 in the environment, a case given a count of
// iterations runs one, and a case given a minimal time runs the least the library allows, so that
// scripts/run-benchmarks sees every case run (and its checks hold) in little time. Without it the cases run as
// written. The library's own Iterations and MinTime are wrapped: a program's call binds to these first, and
// they pass the changed count on to the library's (found as the next definition of the same name).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool Once() {
    const char* once = std::getenv("TVX_BENCH_ONCE");
    return once != nullptr && std::strcmp(once, "1") == 0;
}

template <typename Argument>
benchmark::internal::Benchmark* CallNext(const char* name, benchmark::internal::Benchmark* self, Argument value) {
    using Next = benchmark::internal::Benchmark* (*)(benchmark::internal::Benchmark*, Argument);
    auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, name));
    if (next == nullptr) std::abort();
    return next(self, value);
}

}  // namespace

namespace benchmark::internal {

Benchmark* Benchmark::Iterations(IterationCount n) {
    return CallNext("_ZN9benchmark8internal9Benchmark10IterationsEl", this, Once() ? IterationCount(1) : n);
}

Benchmark* Benchmark::MinTime(double t) {
    return CallNext("_ZN9benchmark8internal9Benchmark7MinTimeEd", this, Once() ? std::min(t, 0.01) : t);
}

}  // namespace benchmark::internal
