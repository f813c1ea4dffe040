// Date beside glibc on the same values: 100,000 local constructions with their text (our MakeDay,
// MakeTime, the zone's offsets and the toString template, against mktime and strftime), and 100,000
// local field readings (our getters against localtime_r). The zone is America/New_York, so daylight
// shifts are read for every value.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "PeerTiming.h"
#include "script/DateValue.h"
#include "sys/TimeZone.h"

namespace {

using namespace tvx::date;

struct Fields {
    int year, month, day, hour, minute, second;
};

constexpr int kCount = 100000;

const std::vector<Fields>& LocalFields() {
    static const std::vector<Fields> fields = [] {
        setenv("TZ", "America/New_York", 1);
        tvx::RefreshTimeZone(true);
        std::mt19937 rng(48);
        std::vector<Fields> out;
        for (int i = 0; i < kCount; ++i) {
            out.push_back({1970 + int(rng() % 67), int(rng() % 12), 1 + int(rng() % 28), int(rng() % 24),
                           int(rng() % 60), int(rng() % 60)});
        }
        return out;
    }();
    return fields;
}

const std::vector<double>& TimeValues() {
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(4848);
        std::vector<double> out;
        for (int i = 0; i < kCount; ++i) out.push_back(double(rng() % 2145916800000ULL));
        return out;
    }();
    return values;
}

// Construct each local date and write its text.
double OursConstruct() {
    char text[64];
    double sum = 0;
    for (const Fields& f : LocalFields()) {
        const double t = UtcFromLocal(MakeDate(MakeDay(f.year, f.month, f.day), MakeTime(f.hour, f.minute, f.second, 0)));
        sum += FormatDateString(t, text, sizeof text) + t;
    }
    return sum;
}

double GlibcConstruct() {
    char text[64];
    double sum = 0;
    for (const Fields& f : LocalFields()) {
        struct tm tm = {};
        tm.tm_year = f.year - 1900;
        tm.tm_mon = f.month;
        tm.tm_mday = f.day;
        tm.tm_hour = f.hour;
        tm.tm_min = f.minute;
        tm.tm_sec = f.second;
        tm.tm_isdst = -1;
        const time_t t = mktime(&tm);
        sum += double(strftime(text, sizeof text, "%a %b %d %H:%M:%S GMT%z %Y", &tm)) + double(t) * 1000;
    }
    return sum;
}

// Read the local fields of each time value, one getter each as a script would.
double OursGetters() {
    double sum = 0;
    for (double t : TimeValues()) {
        sum += YearFromTime(LocalTime(t)) + MonthFromTime(LocalTime(t)) + DateFromTime(LocalTime(t)) +
               HourFromTime(LocalTime(t)) + MinFromTime(LocalTime(t)) + WeekDay(LocalTime(t));
    }
    return sum;
}

double GlibcGetters() {
    double sum = 0;
    for (double t : TimeValues()) {
        const time_t s = time_t(t / 1000);
        struct tm tm;
        // One call per field, as the script's getters each ask.
        for (int k = 0; k < 6; ++k) {
            localtime_r(&s, &tm);
            sum += k == 0 ? tm.tm_year : k == 1 ? tm.tm_mon : k == 2 ? tm.tm_mday : k == 3 ? tm.tm_hour
                                                 : k == 4 ? tm.tm_min : tm.tm_wday;
        }
    }
    return sum;
}

void Compare(benchmark::State& state, double (*ours)(), double (*peer)()) {
    std::vector<double> a, b;
    ours();
    peer();
    for (auto _ : state) {
        double t0 = tvx::ThreadMs();
        benchmark::DoNotOptimize(ours());
        a.push_back(tvx::ThreadMs() - t0);
        t0 = tvx::ThreadMs();
        benchmark::DoNotOptimize(peer());
        b.push_back(tvx::ThreadMs() - t0);
    }
    const double oursMs = tvx::Median(a), peerMs = tvx::Median(b);
    state.counters["ours_ms"] = oursMs;
    state.counters["glibc_ms"] = peerMs;
    state.counters["ratio_to_glibc"] = oursMs / peerMs;
}

void LocalConstructionWithText(benchmark::State& state) { Compare(state, OursConstruct, GlibcConstruct); }
void LocalGetters(benchmark::State& state) { Compare(state, OursGetters, GlibcGetters); }

}  // namespace

BENCHMARK(LocalConstructionWithText)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(LocalGetters)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
