#include "sys/TimeZone.h"

#include <time.h>

#include <cmath>
#include <cstdint>

#include "sys/SystemClock.h"

namespace tvx {

namespace {

struct ZoneCache {
    bool valid = false;
    int64_t readMinute = 0;
    // Standard offset in seconds, east positive.
    int64_t standardSeconds = 0;
    // The last second asked of the C library and its offset, so that a run of getters on one date
    // converts it once.
    bool haveSecond = false;
    int64_t second = 0;
    int64_t secondOffset = 0;
};

ZoneCache gZone;

int64_t FloorDiv(double value, double divisor) { return static_cast<int64_t>(std::floor(value / divisor)); }

}  // namespace

double GetUtcMilliseconds() { return UtcMilliseconds(); }

void RefreshTimeZone(bool always) {
    const int64_t minute = static_cast<int64_t>(::time(nullptr)) / 60;
    if (gZone.valid && !always && minute == gZone.readMinute) return;
    ::tzset();
    gZone.valid = true;
    gZone.readMinute = minute;
    gZone.standardSeconds = -static_cast<int64_t>(::timezone);
    gZone.haveSecond = false;
}

double GetTimeZoneOffset() {
    RefreshTimeZone();
    return static_cast<double>(gZone.standardSeconds) * 1000.0;
}

double GetDaylightSavingAdjustment(double utcMilliseconds) {
    // Beyond the time values a date can hold (8.64e15 ms) the C library is not asked.
    if (!std::isfinite(utcMilliseconds) || std::fabs(utcMilliseconds) > 8.64e15 + 86400000.0) return 0;
    RefreshTimeZone();
    const int64_t second = FloorDiv(utcMilliseconds, 1000.0);
    if (!gZone.haveSecond || gZone.second != second) {
        const time_t t = static_cast<time_t>(second);
        struct tm local;
        if (::localtime_r(&t, &local) == nullptr) return 0;
        gZone.haveSecond = true;
        gZone.second = second;
        gZone.secondOffset = local.tm_gmtoff;
    }
    return static_cast<double>(gZone.secondOffset - gZone.standardSeconds) * 1000.0;
}

}  // namespace tvx
