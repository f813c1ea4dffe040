// Timing an operation beside its peer in the same run: both run alternately in blocks, so that load on
// the shared machine falls on both alike, and the ratio is reported with the two times.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace tvx {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <int kBlock = 4096, class Op, class Peer>
void MeasureBesidePeer(benchmark::State& state, Op op, Peer peer) {
    double opSeconds = 0, peerSeconds = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) op();
        opSeconds += SecondsSince(t0);
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) peer();
        peerSeconds += SecondsSince(t1);
        n += kBlock;
    }
    state.counters["ns_per_op"] = opSeconds * 1e9 / static_cast<double>(n);
    state.counters["peer_ns_per_op"] = peerSeconds * 1e9 / static_cast<double>(n);
    state.counters["ratio_to_peer"] = opSeconds / peerSeconds;
}

}  // namespace tvx
