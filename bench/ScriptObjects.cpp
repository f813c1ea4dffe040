// Property lookup, member creation and name interning.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

struct World {
  CorePlayer player;
  GarbageCollector* gc = player.GetCollector();
  ScriptValue Name(const char* text) {
    ScriptValue v;
    player.InternCString(&v, text, 8);
    return v;
  }
};

World& TheWorld() {
  static World* w = new World();
  return *w;
}

// An object of n properties "Prop0".."Prop<n-1>", and the names to look up.
struct LookupCase {
  ScriptObject* object;
  std::vector<ScriptValue> hits, misses, otherCase;
};

// Values kept in native memory are invisible to the collector unless a root covers them.
void KeepReachable(const std::vector<ScriptValue>& values) {
  new CollectorRoot(TheWorld().gc, values.data(), values.size() * sizeof(ScriptValue));
}

LookupCase MakeCase(int n) {
  World& w = TheWorld();
  LookupCase c;
  c.hits.resize(n);
  c.misses.resize(n);
  c.otherCase.resize(n);
  KeepReachable(c.hits);  // the buffers move with the vectors, so these roots stay valid
  KeepReachable(c.misses);
  KeepReachable(c.otherCase);
  c.object = w.player.CreateScriptObject(0);
  AddObjectRef(c.object);
  char text[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "Prop%d", i);
    c.hits[i] = w.Name(text);
    c.object->SetMember(c.hits[i], ScriptValue::FromInteger(i), 0);
    std::snprintf(text, sizeof text, "PROP%d", i);
    c.otherCase[i] = w.Name(text);
    std::snprintf(text, sizeof text, "missing%d", i);
    c.misses[i] = w.Name(text);
  }
  return c;
}

void Lookup(benchmark::State& state, int which) {
  static LookupCase cases[3] = {MakeCase(4), MakeCase(16), MakeCase(256)};
  static CollectorRoot* objectsRoot = new CollectorRoot(TheWorld().gc, cases, sizeof cases);
  (void)objectsRoot;
  int n = static_cast<int>(state.range(0));
  LookupCase& c = cases[n == 4 ? 0 : n == 16 ? 1 : 2];
  const std::vector<ScriptValue>& names = which == 0 ? c.hits : which == 1 ? c.misses : c.otherCase;
  bool caseSensitive = which != 2;
  size_t i = 0;
  for (auto _ : state) {
    // Rotate through the names so that the one-entry cache does not answer every time.
    benchmark::DoNotOptimize(c.object->FindProperty(names[i], caseSensitive));
    if (++i == names.size()) i = 0;
  }
}

void BM_FindPropertyHit(benchmark::State& state) { Lookup(state, 0); }
void BM_FindPropertyMiss(benchmark::State& state) { Lookup(state, 1); }
void BM_FindPropertyNoCaseHit(benchmark::State& state) { Lookup(state, 2); }
BENCHMARK(BM_FindPropertyHit)->Arg(4)->Arg(16)->Arg(256);
BENCHMARK(BM_FindPropertyMiss)->Arg(4)->Arg(16)->Arg(256);
BENCHMARK(BM_FindPropertyNoCaseHit)->Arg(4)->Arg(16)->Arg(256);

void BM_SetMemberMillionProperties(benchmark::State& state) {
  World& w = TheWorld();
  static std::vector<ScriptValue> names(1000000);
  static bool filled = [&] {
    KeepReachable(names);  // rooted before filling: a collection may run meanwhile
    char text[32];
    for (int i = 0; i < 1000000; ++i) {
      std::snprintf(text, sizeof text, "member%d", i);
      names[i] = w.Name(text);
    }
    return true;
  }();
  (void)filled;
  for (auto _ : state) {
    ScriptObject* o = w.player.CreateScriptObject(0);
    for (const ScriptValue& n : names) o->SetMember(n, ScriptValue::FromInteger(1), 0);
    benchmark::DoNotOptimize(o->used);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SetMemberMillionProperties)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_InternMillionNames(benchmark::State& state) {
  World& w = TheWorld();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh prefix per round so that every name is new to the table; the
    // varying digits come last, as in the names scripts make.
    std::string prefix = "name" + std::to_string(round++) + "_";
    std::vector<std::string> batch;
    batch.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) batch.push_back(prefix + std::to_string(i));
    state.ResumeTiming();
    for (const std::string& t : batch) {
      ScriptValue v;
      w.player.InternCString(&v, t.c_str(), 8);
      benchmark::DoNotOptimize(v.word);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_InternMillionNames)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IntToNameMillion(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    for (int32_t i = 0; i <= 1000000; ++i) {
      ScriptValue v;
      w.player.IntToName(&v, i);
      benchmark::DoNotOptimize(v.word);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000001);
}
BENCHMARK(BM_IntToNameMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
