#include "script/DateValue.h"

#include <cmath>

#include "script/ScriptObject.h"
#include "sys/TimeZone.h"

namespace tvx {

bool GetDateTimeValue(const ScriptObject* object, double* out) {
    if (object == nullptr || object->nativeKind != kNativeKindDate) return false;
    ScriptValue v = ScriptValue::FromWord(object->Extension()->nativeData.word);
    *out = v.IsNumber() ? v.GetNumber() : 0.0;
    return true;
}

void SetDateTimeValue(ScriptObject* object, double timeValue, CorePlayer* player) {
    // A date holds only times within its range: one read from a file or a server may be anything.
    ScriptValue v;
    v.SetNumber(date::TimeClip(timeValue), player);
    object->SetNativeData(v.word);
    object->nativeKind = kNativeKindDate;
}

namespace date {

namespace {

constexpr double kMonthStart[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// x modulo y with the sign of y (y > 0); never -0, which fmod gives for negative multiples.
double Modulo(double x, double y) {
    double r = std::fmod(x, y);
    return (r < 0 ? r + y : r) + 0.0;
}

// The day of the year (0-based) and the leap flag of a time value; the month search reads both.
double DayWithinYear(double t, int* leap) {
    double year = YearFromTime(t);
    *leap = DaysInYear(year) == 366 ? 1 : 0;
    return Day(t) - DayFromYear(year);
}

// The month index of a day of the year; always 0..11 for a finite time value.
int MonthIndex(double dayInYear, int leap) {
    int m = 0;
    while (m < 11 && dayInYear >= kMonthStart[leap][m + 1]) ++m;
    return m;
}

}  // namespace

double Day(double t) { return std::floor(t / kMsPerDay); }

double TimeWithinDay(double t) { return Modulo(t, kMsPerDay); }

double DaysInYear(double y) {
    if (Modulo(y, 4) != 0) return 365;
    if (Modulo(y, 100) != 0) return 366;
    if (Modulo(y, 400) != 0) return 365;
    return 366;
}

double DayFromYear(double y) {
    return 365 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) +
           std::floor((y - 1601) / 400);
}

double YearFromTime(double t) {
    // Beyond this the year steps below fall under the precision of a double and never end.
    if (!std::isfinite(t) || std::fabs(t) > 1e20) return NAN;
    const double day = Day(t);
    // An estimate within a year or two of the answer, then corrected: no loop over years.
    double y = std::floor(day / 365.2425) + 1970;
    while (DayFromYear(y) > day) y -= 1;
    while (DayFromYear(y + 1) <= day) y += 1;
    return y;
}

bool InLeapYear(double t) { return DaysInYear(YearFromTime(t)) == 366; }

double MonthFromTime(double t) {
    if (!std::isfinite(t)) return NAN;
    int leap = 0;
    double d = DayWithinYear(t, &leap);
    return MonthIndex(d, leap);
}

double DateFromTime(double t) {
    if (!std::isfinite(t)) return NAN;
    int leap = 0;
    double d = DayWithinYear(t, &leap);
    return d - kMonthStart[leap][MonthIndex(d, leap)] + 1;
}

double WeekDay(double t) { return std::isfinite(t) ? Modulo(Day(t) + 4, 7) : NAN; }

double HourFromTime(double t) { return std::isfinite(t) ? Modulo(std::floor(t / kMsPerHour), 24) : NAN; }
double MinFromTime(double t) { return std::isfinite(t) ? Modulo(std::floor(t / kMsPerMinute), 60) : NAN; }
double SecFromTime(double t) { return std::isfinite(t) ? Modulo(std::floor(t / kMsPerSecond), 60) : NAN; }
double MsFromTime(double t) { return std::isfinite(t) ? Modulo(t, kMsPerSecond) : NAN; }

double ToInteger(double x) {
    if (std::isnan(x)) return NAN;
    return std::trunc(x);
}

double MakeTime(double hour, double minute, double second, double ms) {
    if (!std::isfinite(hour) || !std::isfinite(minute) || !std::isfinite(second) || !std::isfinite(ms)) return NAN;
    return ToInteger(hour) * kMsPerHour + ToInteger(minute) * kMsPerMinute + ToInteger(second) * kMsPerSecond +
           ToInteger(ms);
}

double MakeDay(double year, double month, double date) {
    if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date)) return NAN;
    const double y = ToInteger(year) + std::floor(ToInteger(month) / 12);
    const double m = Modulo(ToInteger(month), 12);
    // Years no time value can reach stop here, before the arithmetic loses whole days.
    if (std::fabs(y) > 400000) return NAN;
    const int leap = DaysInYear(y) == 366 ? 1 : 0;
    return DayFromYear(y) + kMonthStart[leap][static_cast<int>(m)] + ToInteger(date) - 1;
}

double MakeDate(double day, double time) {
    if (!std::isfinite(day) || !std::isfinite(time)) return NAN;
    return day * kMsPerDay + time;
}

double TimeClip(double t) {
    if (!std::isfinite(t) || std::fabs(t) > kMaxTimeValue) return NAN;
    // +0 for -0, as the integer it stands for.
    return ToInteger(t) + 0.0;
}

double LocalTime(double t) {
    if (!std::isfinite(t)) return NAN;
    return t + GetTimeZoneOffset() + GetDaylightSavingAdjustment(t);
}

double UtcFromLocal(double local) {
    if (!std::isfinite(local)) return NAN;
    const double standard = GetTimeZoneOffset();
    return local - standard - GetDaylightSavingAdjustment(local - standard);
}

double TimezoneOffsetMinutes(double t) {
    if (!std::isfinite(t)) return NAN;
    return (t - LocalTime(t)) / kMsPerMinute;
}

namespace {

// Appends the decimal digits of a non-negative integer, at least width of them.
char* AppendNumber(char* p, long long value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n < width) digits[n++] = '0';
    while (n > 0) *p++ = digits[--n];
    return p;
}

}  // namespace

int FormatDateString(double t, char* out, int capacity) {
    if (capacity <= 0) return 0;
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Long enough for any valid date: "Www Mmm dd hh:mm:ss GMT+hhmm -271821".
    char text[48];
    char* p = text;
    if (std::isnan(TimeClip(t))) {
        static const char kInvalid[] = "Invalid Date";
        for (const char* q = kInvalid; *q != 0; ++q) *p++ = *q;
    } else {
        const double local = LocalTime(t);
        const long long offsetMinutes = std::llround((local - t) / kMsPerMinute);
        const long long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        // Year, month and date from one reading of the year.
        const double year = YearFromTime(local);
        const int leap = DaysInYear(year) == 366 ? 1 : 0;
        const double dayInYear = Day(local) - DayFromYear(year);
        const int month = MonthIndex(dayInYear, leap);
        const int date = static_cast<int>(dayInYear - kMonthStart[leap][month]) + 1;
        const int weekDay = static_cast<int>(WeekDay(local));
        const long long secondOfDay = static_cast<long long>(TimeWithinDay(local) / kMsPerSecond);
        for (int k = 0; k < 3; ++k) *p++ = kDays[3 * weekDay + k];
        *p++ = ' ';
        for (int k = 0; k < 3; ++k) *p++ = kMonths[3 * month + k];
        *p++ = ' ';
        p = AppendNumber(p, date, 1);
        *p++ = ' ';
        p = AppendNumber(p, secondOfDay / 3600, 2);
        *p++ = ':';
        p = AppendNumber(p, secondOfDay / 60 % 60, 2);
        *p++ = ':';
        p = AppendNumber(p, secondOfDay % 60, 2);
        for (const char* q = " GMT"; *q != 0; ++q) *p++ = *q;
        *p++ = offsetMinutes < 0 ? '-' : '+';
        p = AppendNumber(p, magnitude / 60, 2);
        p = AppendNumber(p, magnitude % 60, 2);
        *p++ = ' ';
        if (year < 0) *p++ = '-';
        p = AppendNumber(p, static_cast<long long>(std::fabs(year)), 1);
    }
    int n = static_cast<int>(p - text);
    if (n > capacity - 1) n = capacity - 1;
    for (int i = 0; i < n; ++i) out[i] = text[i];
    out[n] = 0;
    return n;
}

}  // namespace date

}  // namespace tvx
