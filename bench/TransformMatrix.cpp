// TransformPoint and Concat in fixed and float modes, ns per call.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/TransformMatrix.h"

namespace {

// Builds the same matrix, close to a 30 degree rotation plus an offset, and times transforming
// points and concatenating two such matrices. SetFloatIdentity runs before Set when the benchmark
// argument is nonzero; the argument also picks the label, so the two modes can be compared.
tvx::TransformMatrix Rotated(bool isFloat) {
  tvx::TransformMatrix m;
  if (isFloat) m.SetFloatIdentity();
  m.Set(0.866, 0.5, -0.5, 0.866, 1234, -567);
  return m;
}

void BM_TransformPoint(benchmark::State& state) {
  tvx::TransformMatrix m = Rotated(state.range(0) != 0);
  std::vector<tvx::Point> points(1024);
  for (int i = 0; i < 1024; ++i) points[i] = {i * 37 - 20000, i * 91 - 40000};
  size_t i = 0;
  for (auto _ : state) {
    tvx::Point out;
    m.TransformPoint(points[i], &out);
    benchmark::DoNotOptimize(out);
    // 1024 is a power of two, so the mask wraps the index: 1023 + 1 = 1024, and 1024 & 1023 = 0.
    i = (i + 1) & 1023;
  }
  state.SetLabel(state.range(0) ? "float" : "fixed");
}
BENCHMARK(BM_TransformPoint)->Arg(0)->Arg(1);

void BM_Concat(benchmark::State& state) {
  tvx::TransformMatrix a = Rotated(state.range(0) != 0), b = Rotated(state.range(0) != 0);
  for (auto _ : state) {
    tvx::TransformMatrix out;
    tvx::TransformMatrix::Concat(&a, &b, &out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetLabel(state.range(0) ? "float" : "fixed");
}
BENCHMARK(BM_Concat)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
