// Small allocate/free shapes through the program's heap, beside glibc's malloc and free in the same run.
//
// Each iteration times one block of ours and then one block of glibc's on the same thread (processor time),
// so that load on the machine falls on both alike; the counters are the medians over the blocks, per
// thread, and their ratio. With several threads, every thread does the same at once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "PeerTiming.h"
#include "core/MemoryHeap.h"

namespace {

void* Malloc(size_t n) { return std::malloc(n); }
void Unmalloc(void* p) { std::free(p); }

// One block, freed at once.
template <void* (*Alloc)(size_t), void (*Free)(void*)>
void Pair(size_t size) {
    void* p = Alloc(size);
    benchmark::DoNotOptimize(p);
    Free(p);
}

// A hundred live blocks at a time, freed in allocation order: pages fill and empty.
template <void* (*Alloc)(size_t), void (*Free)(void*)>
void Batch(size_t size) {
    void* blocks[100];
    for (void*& b : blocks) b = Alloc(size);
    benchmark::DoNotOptimize(blocks);
    for (void* b : blocks) Free(b);
}

// ns per operation of each side (medians over blocks of the given count) and ours / glibc's.
template <void (*Ours)(size_t), void (*Peer)(size_t)>
void BesideGlibc(benchmark::State& state, int perBlock) {
    size_t size = size_t(state.range(0));
    std::vector<double> ours, peer;
    for (auto _ : state) {
        double t0 = tvx::ThreadMs();
        for (int i = 0; i < perBlock; ++i) Ours(size);
        double t1 = tvx::ThreadMs();
        for (int i = 0; i < perBlock; ++i) Peer(size);
        double t2 = tvx::ThreadMs();
        ours.push_back(t1 - t0);
        peer.push_back(t2 - t1);
    }
    double oursNs = tvx::Median(ours) * 1e6 / perBlock;
    double peerNs = tvx::Median(peer) * 1e6 / perBlock;
    auto average = benchmark::Counter::kAvgThreads;
    state.counters["ns_per_op"] = benchmark::Counter(oursNs, average);
    state.counters["glibc_ns_per_op"] = benchmark::Counter(peerNs, average);
    state.counters["ratio_to_glibc"] = benchmark::Counter(oursNs / peerNs, average);
}

void BM_Pair(benchmark::State& state) {
    BesideGlibc<Pair<tvx::AllocateMemory, tvx::FreeMemory>, Pair<Malloc, Unmalloc>>(state, 4096);
}

// An operation here is a whole batch of 100 blocks.
void BM_Batch(benchmark::State& state) {
    BesideGlibc<Batch<tvx::AllocateMemory, tvx::FreeMemory>, Batch<Malloc, Unmalloc>>(state, 64);
}

}  // namespace

BENCHMARK(BM_Pair)->Arg(16)->Arg(100)->Arg(1000)->Threads(1)->Threads(4);
BENCHMARK(BM_Batch)->Arg(16)->Arg(100)->Threads(1)->Threads(4);

BENCHMARK_MAIN();
