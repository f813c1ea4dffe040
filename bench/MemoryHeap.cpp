// Small allocate/free pairs through the program's heap, beside glibc's malloc and free.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/MemoryHeap.h"

namespace {

void BM_HeapPair(benchmark::State& state) {
    size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* p = tvx::AllocateMemory(size);
        benchmark::DoNotOptimize(p);
        tvx::FreeMemory(p);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MallocPair(benchmark::State& state) {
    size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// A hundred live blocks at a time, freed in allocation order: pages fill and empty.
template <void* (*Alloc)(size_t), void (*Free)(void*)>
void Batch(benchmark::State& state) {
    size_t size = size_t(state.range(0));
    void* blocks[100];
    for (auto _ : state) {
        for (void*& b : blocks) b = Alloc(size);
        benchmark::DoNotOptimize(blocks);
        for (void* b : blocks) Free(b);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void* Malloc(size_t n) { return std::malloc(n); }
void Unmalloc(void* p) { std::free(p); }

void BM_HeapBatch(benchmark::State& state) { Batch<tvx::AllocateMemory, tvx::FreeMemory>(state); }
void BM_MallocBatch(benchmark::State& state) { Batch<Malloc, Unmalloc>(state); }

}  // namespace

BENCHMARK(BM_HeapPair)->Arg(16)->Arg(100)->Arg(1000)->Threads(1)->Threads(4);
BENCHMARK(BM_MallocPair)->Arg(16)->Arg(100)->Arg(1000)->Threads(1)->Threads(4);
BENCHMARK(BM_HeapBatch)->Arg(16)->Arg(100)->Threads(1)->Threads(4);
BENCHMARK(BM_MallocBatch)->Arg(16)->Arg(100)->Threads(1)->Threads(4);

BENCHMARK_MAIN();
