// Timing an operation beside its peer in the same run: both run alternately in blocks, so that load on
// the shared machine falls on both alike, and the ratio is reported with the two times.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

namespace tvx {

// Processor time of the calling thread, in milliseconds: other processes' load does not count.
inline double ThreadMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The median of a set of timings (the upper of the two middle ones for an even count).
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Any percentile of a set of timings (0.5: the median as above, 0.99: the 99th percentile).
inline double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// MB/s of an operation and of its peer moving the same megabytes, under the names given, and the ratio of
// ours to the peer's rate.
inline void ReportRates(benchmark::State& state, double megabytes, double seconds, double peerSeconds,
                        const char* rateName, const char* peerRateName) {
    state.counters[rateName] = megabytes / seconds;
    state.counters[peerRateName] = megabytes / peerSeconds;
    state.counters["ratio_to_peer"] = peerSeconds / seconds;
}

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

// Draws each scene once untimed, then each in turn once per iteration, so that every side meets the same
// load; the median milliseconds of each, in the order given.
inline std::vector<double> MedianDrawTimes(benchmark::State& state, std::vector<std::function<void()>> draws) {
    for (auto& draw : draws) draw();
    std::vector<std::vector<double>> times(draws.size());
    for (auto _ : state) {
        for (size_t i = 0; i < draws.size(); ++i) {
            const double t0 = ThreadMs();
            draws[i]();
            times[i].push_back(ThreadMs() - t0);
        }
    }
    std::vector<double> medians;
    for (auto& t : times) medians.push_back(Median(t));
    return medians;
}

}  // namespace tvx
