// The statistics of the A/V drift benchmarks: per sample, the time it was taken (s) and the drift (ms).
// Reported: mean, maximum (absolute) and trend (least-squares slope, ms per minute) beside the peer, the
// frame period, which the maximum should never exceed ("max_per_period" <= 1).
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tvx {

inline void ReportDrift(benchmark::State& state, const std::vector<double>& at, const std::vector<double>& drift,
                        double period) {
    double sum = 0, worst = 0, st = 0;
    for (size_t i = 0; i < drift.size(); ++i) {
        sum += drift[i];
        worst = std::max(worst, std::fabs(drift[i]));
        st += at[i];
    }
    const double n = static_cast<double>(drift.size());
    const double meanT = st / n, meanD = sum / n;
    double covariance = 0, variance = 0;
    for (size_t i = 0; i < drift.size(); ++i) {
        covariance += (at[i] - meanT) * (drift[i] - meanD);
        variance += (at[i] - meanT) * (at[i] - meanT);
    }
    state.counters["mean_ms"] = meanD;
    state.counters["max_ms"] = worst;
    state.counters["trend_ms_per_min"] = variance > 0 ? covariance / variance * 60 : 0;
    state.counters["period_ms"] = period;
    state.counters["max_per_period"] = worst / period;
    state.counters["samples"] = n;
}

}  // namespace tvx
