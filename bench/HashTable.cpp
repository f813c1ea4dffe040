// Case-insensitive string-keyed hash table: insert and lookup, ns per operation.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/HashTable.h"

namespace {

// Keys share a long prefix and differ only in their digits. The product is an int: the largest
// count used here gives 9999 * 7919 = 79184081, but it would overflow from i = 271182.
std::vector<std::string> MakeKeys(int n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (int i = 0; i < n; ++i) keys.push_back("propertyName_" + std::to_string(i * 7919));
  return keys;
}

void BM_StringTableInsert(benchmark::State& state) {
  std::vector<std::string> keys = MakeKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new table per iteration means that construction, growth and destruction are timed along
    // with the inserts.
    tvx::StringHashTable table(16, 0);
    for (size_t i = 0; i < keys.size(); ++i) table.Insert(keys[i].c_str(), i);
    benchmark::DoNotOptimize(table.EntryCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringTableInsert)->Arg(100)->Arg(10000);

void BM_StringTableLookupNoCase(benchmark::State& state) {
  std::vector<std::string> keys = MakeKeys(static_cast<int>(state.range(0)));
  std::vector<std::string> upper = keys;
  for (std::string& k : upper) {
    // Changes only a to z, so "propertyName_7919" becomes "PROPERTYNAME_7919" and can be found
    // only if case is ignored.
    for (char& c : k) c = (c >= 'a' && c <= 'z') ? c - 32 : c;
  }
  tvx::StringHashTable table(16, 0);
  for (size_t i = 0; i < keys.size(); ++i) table.Insert(keys[i].c_str(), i);
  size_t i = 0;
  for (auto _ : state) {
    tvx::HashTable::Value v;
    benchmark::DoNotOptimize(table.Lookup(upper[i].c_str(), &v));
    // Walks all keys in turn and wraps by comparison, which avoids a division in the timed loop.
    if (++i == upper.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringTableLookupNoCase)->Arg(100)->Arg(10000);

// Baseline: std::unordered_map with std::string keys (case-sensitive).
void BM_UnorderedMapLookup(benchmark::State& state) {
  std::vector<std::string> keys = MakeKeys(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, size_t> map;
  for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = i;
  size_t i = 0;
  for (auto _ : state) {
    // Looks up the keys in their original case, because upper-case ones would miss in this map.
    benchmark::DoNotOptimize(map.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
