// Date against the C library as an independent oracle in several zones (localtime_r for local fields,
// gmtime_r for UTC ones, timegm for UTC construction, mktime for local construction away from zone
// changes), analytic calendar facts, and the natives' argument and this-value rules.
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "NativesFixture.h"
#include "ScriptWords.h"
#include "script/DateValue.h"
#include "sys/TimeZone.h"

namespace tvx {
namespace {

using namespace date;

enum Method {
    kGetFullYear = 0, kGetYear, kGetMonth, kGetDate, kGetDay, kGetHours, kGetMinutes, kGetSeconds,
    kGetMilliseconds, kSetFullYear, kSetMonth, kSetDate, kSetHours, kSetMinutes, kSetSeconds, kSetMilliseconds,
    kGetTime, kSetTime, kGetTimezoneOffset, kToString, kSetYear, kUtc = 128, kCtor = 256, kDateUtc = 257,
};

// Sets TZ for the test's life and makes the zone be read again.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        RefreshTimeZone(true);
    }
    ~ZoneScope() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        RefreshTimeZone(true);
    }

private:
    bool had_ = false;
    std::string old_;
};

const char* const kZones[] = {"UTC0",
                              "IST-5:30",
                              "NST3:30NDT,M3.2.0,M11.1.0",
                              "CET-1CEST,M3.5.0,M10.5.0/3",
                              "AEST-10AEDT,M10.1.0,M4.1.0/3",
                              "America/New_York",
                              // Half-hour daylight shift.
                              "LHST-10:30LHDT-11,M10.1.0,M4.1.0"};

// The C library's offset (seconds east) at a second.
long OffsetAt(int64_t second) {
    time_t t = static_cast<time_t>(second);
    struct tm local;
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

// 10^5 time values per zone: uniform over the whole range, uniform over 1970-2037, and a cluster around
// each zone change of 1970-2037 (found by scanning the C library's offsets day by day).
std::vector<double> SampleTimes(std::mt19937_64& rng) {
    std::vector<double> out;
    std::uniform_real_distribution<double> whole(-kMaxTimeValue, kMaxTimeValue);
    std::uniform_real_distribution<double> modern(0, 2145916800000.0);
    for (int i = 0; i < 30000; ++i) out.push_back(std::floor(whole(rng)));
    for (int i = 0; i < 40000; ++i) out.push_back(std::floor(modern(rng)));
    std::vector<int64_t> changes;
    for (int64_t day = 0; day < 24855; ++day) {
        if (OffsetAt(day * 86400) == OffsetAt((day + 1) * 86400)) continue;
        int64_t lo = day * 86400, hi = (day + 1) * 86400;
        while (hi - lo > 1) {
            int64_t mid = (lo + hi) / 2;
            (OffsetAt(mid) == OffsetAt(lo) ? lo : hi) = mid;
        }
        changes.push_back(hi);
    }
    std::uniform_int_distribution<int64_t> near(-3 * 3600 * 1000LL, 3 * 3600 * 1000LL);
    for (size_t i = 0; out.size() < 100000; ++i) {
        if (changes.empty()) {
            out.push_back(std::floor(modern(rng)));
        } else {
            out.push_back(static_cast<double>(changes[i % changes.size()] * 1000 + near(rng)));
        }
    }
    out.push_back(0);
    out.push_back(kMaxTimeValue);
    out.push_back(-kMaxTimeValue);
    return out;
}

struct Tm {
    struct tm fields;
    int ms;
};

Tm Broken(double t, bool local) {
    Tm out{};
    const int64_t second = static_cast<int64_t>(std::floor(t / 1000));
    out.ms = static_cast<int>(t - static_cast<double>(second) * 1000);
    time_t s = static_cast<time_t>(second);
    if (local) {
        localtime_r(&s, &out.fields);
    } else {
        gmtime_r(&s, &out.fields);
    }
    return out;
}

// "local 1 2 3 ..." field lists, so that a failure shows the whole reading.
std::string Fields(double year, double month, double date, double day, double h, double m, double s, double ms) {
    char text[160];
    std::snprintf(text, sizeof text, "%.0f-%.0f-%.0f wd%.0f %.0f:%.0f:%.0f.%.0f", year, month, date, day, h, m, s, ms);
    return text;
}
std::string Fields(const Tm& t) {
    return Fields(t.fields.tm_year + 1900.0, t.fields.tm_mon, t.fields.tm_mday, t.fields.tm_wday, t.fields.tm_hour,
                  t.fields.tm_min, t.fields.tm_sec, t.ms);
}
std::string Fields(double t) {
    return Fields(YearFromTime(t), MonthFromTime(t), DateFromTime(t), WeekDay(t), HourFromTime(t), MinFromTime(t),
                  SecFromTime(t), MsFromTime(t));
}

TEST(DateCalendar, AgreesWithTheCLibraryInEveryZone) {
    std::mt19937_64 rng(48);
    for (const char* zone : kZones) {
        ZoneScope scope(zone);
        int failures = 0;
        for (double t : SampleTimes(rng)) {
            const Tm local = Broken(t, true);
            const Tm utc = Broken(t, false);
            const double l = LocalTime(t);
            if (Fields(l) != Fields(local) || Fields(t) != Fields(utc) ||
                TimezoneOffsetMinutes(t) != -local.fields.tm_gmtoff / 60.0) {
                ADD_FAILURE() << zone << " t=" << t << " local " << Fields(l) << " vs " << Fields(local) << ", utc "
                              << Fields(t) << " vs " << Fields(utc);
                if (++failures > 5) break;
            }
            // UTC construction is timegm's, in the years it can name.
            if (utc.fields.tm_year > -1000 && utc.fields.tm_year < 8000) {
                struct tm copy = utc.fields;
                const double expected = static_cast<double>(timegm(&copy)) * 1000 + utc.ms;
                const double made = MakeDate(MakeDay(utc.fields.tm_year + 1900.0, utc.fields.tm_mon, utc.fields.tm_mday),
                                             MakeTime(utc.fields.tm_hour, utc.fields.tm_min, utc.fields.tm_sec, utc.ms));
                EXPECT_EQ(made, expected) << zone << " t=" << t;
            }
        }
    }
}

// Local construction: mktime's answer where the zone keeps one offset for a day around the time; in a
// gap or overlap the answer is local - standard - shift(local - standard), the shift read from the C
// library at that instant.
TEST(DateCalendar, LocalConstructionMatchesMktimeAwayFromZoneChanges) {
    std::mt19937_64 rng(4848);
    std::uniform_real_distribution<double> modern(0, 2145916800000.0);
    for (const char* zone : kZones) {
        ZoneScope scope(zone);
        const double standard = -static_cast<double>(timezone) * 1000;
        int checkedGaps = 0;
        for (int i = 0; i < 20000; ++i) {
            const double t = std::floor(modern(rng));
            // A local wall time, read from an instant and then shifted by a random amount of minutes, so
            // that wall times in gaps occur too.
            Tm local = Broken(t + std::uniform_int_distribution<int>(-90, 90)(rng) * 60000.0, true);
            const double wall = MakeDate(MakeDay(local.fields.tm_year + 1900.0, local.fields.tm_mon, local.fields.tm_mday),
                                         MakeTime(local.fields.tm_hour, local.fields.tm_min, local.fields.tm_sec, 0));
            const double ours = UtcFromLocal(wall);
            const int64_t s = static_cast<int64_t>(ours / 1000);
            if (OffsetAt(s - 86400) == OffsetAt(s + 86400)) {
                struct tm copy = local.fields;
                copy.tm_isdst = -1;
                EXPECT_EQ(ours, static_cast<double>(mktime(&copy)) * 1000) << zone << " wall " << Fields(wall);
            } else {
                const double guess = wall - standard;
                const double shift = OffsetAt(static_cast<int64_t>(std::floor(guess / 1000))) * 1000.0 - standard;
                EXPECT_EQ(ours, wall - standard - shift) << zone << " wall " << Fields(wall);
                ++checkedGaps;
            }
        }
        if (std::string(zone) != "UTC0" && std::string(zone) != "IST-5:30") {
            EXPECT_GT(checkedGaps, 0) << zone;
        }
    }
}

TEST(DateCalendar, AnalyticFacts) {
    EXPECT_EQ(WeekDay(0), 4);
    EXPECT_EQ(DaysInYear(2000), 366);
    EXPECT_EQ(DaysInYear(1900), 365);
    EXPECT_EQ(DaysInYear(2024), 366);
    EXPECT_EQ(MakeDay(2000, 2, 1), 11017);
    EXPECT_EQ(DateFromTime(MakeDate(11017, 0)), 1);
    EXPECT_EQ(MonthFromTime(MakeDate(11016, 0)), 1) << "29 February 2000";
    EXPECT_EQ(DateFromTime(MakeDate(11016, 0)), 29);
    EXPECT_EQ(MakeDay(1970, 13, 1), MakeDay(1971, 1, 1)) << "months carry into the year";
    EXPECT_EQ(MakeDay(1970, -1, 1), MakeDay(1969, 11, 1));
    EXPECT_TRUE(std::isnan(TimeClip(8.64e15 + 1)));
    EXPECT_EQ(TimeClip(8.64e15), 8.64e15);
    EXPECT_TRUE(std::isnan(TimeClip(-8.64e15 - 1)));
    EXPECT_TRUE(std::isnan(MakeDay(NAN, 0, 1)));
    EXPECT_TRUE(std::isnan(MakeTime(0, INFINITY, 0, 0)));
    EXPECT_TRUE(std::isnan(TimeClip(MakeDate(MakeDay(1e300, 0, 1), 0))));
    EXPECT_EQ(YearFromTime(-1), 1969);
    EXPECT_EQ(YearFromTime(kMaxTimeValue), 275760);
    EXPECT_EQ(YearFromTime(-kMaxTimeValue), -271821);
    // Far beyond the range a year step is lost in the double's precision: these must end, as no year.
    EXPECT_TRUE(std::isnan(YearFromTime(1e300)));
    EXPECT_TRUE(std::isnan(YearFromTime(-1.7e308)));
    char text[64];
    FormatDateString(NAN, text, sizeof text);
    EXPECT_STREQ(text, "Invalid Date");
    FormatDateString(1e300, text, sizeof text);
    EXPECT_STREQ(text, "Invalid Date");
}

TEST(DateCalendar, ToStringTemplate) {
    char text[64];
    {
        ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
        // 9 December 2026 01:07:25 UTC.
        FormatDateString(MakeDate(MakeDay(2026, 11, 9), MakeTime(1, 7, 25, 0)), text, sizeof text);
        EXPECT_STREQ(text, "Wed Dec 9 02:07:25 GMT+0100 2026");
        FormatDateString(MakeDate(MakeDay(2026, 6, 1), 0), text, sizeof text);
        EXPECT_STREQ(text, "Wed Jul 1 02:00:00 GMT+0200 2026");
    }
    {
        ZoneScope zone("NST3:30NDT,M3.2.0,M11.1.0");
        FormatDateString(MakeDate(MakeDay(2026, 0, 1), MakeTime(12, 0, 0, 0)), text, sizeof text);
        EXPECT_STREQ(text, "Thu Jan 1 08:30:00 GMT-0330 2026");
    }
    {
        // The mended fault: a zone whose daylight shift is half an hour reads it in summer.
        ZoneScope zone("Australia/Lord_Howe");
        FormatDateString(MakeDate(MakeDay(2026, 0, 15), 0), text, sizeof text);
        EXPECT_STREQ(text, "Thu Jan 15 11:00:00 GMT+1100 2026");
        FormatDateString(MakeDate(MakeDay(2026, 6, 15), 0), text, sizeof text);
        EXPECT_STREQ(text, "Wed Jul 15 10:30:00 GMT+1030 2026");
        EXPECT_EQ(GetDaylightSavingAdjustment(MakeDate(MakeDay(2026, 0, 15), 0)), 1800000);
    }
}

// toString's fields against localtime_r and strftime over the sample in each zone.
TEST(DateCalendar, ToStringFieldsAreTheCLibrarys) {
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> modern(-2208988800000.0, 4102444800000.0);
    for (const char* zone : kZones) {
        ZoneScope scope(zone);
        for (int i = 0; i < 5000; ++i) {
            const double t = std::floor(modern(rng));
            char ours[64], theirs[64];
            FormatDateString(t, ours, sizeof ours);
            const Tm local = Broken(t, true);
            char head[48];
            strftime(head, sizeof head, "%a %b %%d %H:%M:%S GMT%z %Y", &local.fields);
            std::snprintf(theirs, sizeof theirs, head, local.fields.tm_mday);
            ASSERT_STREQ(ours, theirs) << zone << " t=" << t;
        }
    }
}

class DateNatives : public NativesFixture {
public:
    ScriptValue New(std::vector<ScriptValue> args) { return Call(NativeDate, kCtor, Object(), std::move(args), true); }
    double Number(ScriptValue v) { return v.IsNumber() ? v.GetNumber() : -12345; }
    double Do(ScriptValue self, int method, std::vector<ScriptValue> args = {}) {
        return Number(Call(NativeDate, method, self, std::move(args)));
    }
};

TEST_F(DateNatives, ConstructorArgumentRules) {
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    Boot(8);
    // Fields are local time; two-digit years are the 1900s.
    ScriptValue d = New({Num(99), Num(0), Num(2), Num(3), Num(4), Num(5), Num(6)});
    EXPECT_EQ(Do(d, kGetTime), MakeDate(MakeDay(1999, 0, 2), MakeTime(2, 4, 5, 6)));
    EXPECT_EQ(Do(d, kGetFullYear), 1999);
    EXPECT_EQ(Do(d, kGetYear), 99);
    // Missing fields default to the first of the month at midnight.
    EXPECT_EQ(Do(New({Num(2000), Num(1)}), kGetTime), MakeDate(MakeDay(2000, 1, 1), 0) - 3600000);
    // One number is the time value; one string is read back from toString's text.
    EXPECT_EQ(Do(New({Num(1234.9)}), kGetTime), 1234);
    EXPECT_EQ(Do(New({Str("Thu Jan 1 01:00:01 GMT+0100 1970")}), kGetTime), 1000);
    EXPECT_TRUE(std::isnan(Do(New({Str("tomorrow")}), kGetTime)));
    EXPECT_TRUE(std::isnan(Do(New({Num(8.64e15 + 1)}), kGetTime)));
    EXPECT_TRUE(std::isnan(Do(New({Num(2000), ScriptValue()}), kGetTime))) << "an undefined month";
    // No argument: now.
    const double before = std::floor(GetUtcMilliseconds());
    const double now = Do(New({}), kGetTime);
    EXPECT_GE(now, before);
    EXPECT_LE(now, GetUtcMilliseconds());
    // Date.UTC: fields are UTC.
    EXPECT_EQ(Do(ScriptValue(), kDateUtc, {Num(70), Num(0), Num(1), Num(0), Num(0), Num(1)}), 1000);
    EXPECT_TRUE(std::isnan(Do(ScriptValue(), kDateUtc, {Num(2000)})));
    // An invalid date reads NaN everywhere and says so.
    ScriptValue bad = New({Num(NAN)});
    EXPECT_TRUE(std::isnan(Do(bad, kGetHours)));
    EXPECT_TRUE(std::isnan(Do(bad, kGetTimezoneOffset)));
    EXPECT_EQ(Text(Call(NativeDate, kToString, bad, {})), "Invalid Date");
}

TEST_F(DateNatives, SettersAgainstTheCLibrary) {
    ZoneScope zone("America/New_York");
    Boot(8);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> modern(0, 2145916800000.0);
    for (int i = 0; i < 2000; ++i) {
        const double t = std::floor(modern(rng));
        ScriptValue d = New({Num(t)});
        // setUTCHours(h, m): timegm of the changed UTC fields.
        Tm utc = Broken(t, false);
        utc.fields.tm_hour = 7;
        utc.fields.tm_min = 45;
        const double expectUtc = static_cast<double>(timegm(&utc.fields)) * 1000 + utc.ms;
        EXPECT_EQ(Do(d, kUtc + kSetHours, {Num(7), Num(45)}), expectUtc);
        EXPECT_EQ(Do(d, kGetTime), expectUtc);
        // setDate(28) on local fields: mktime's answer when no zone change is near.
        Tm local = Broken(expectUtc, true);
        local.fields.tm_mday = 28;
        local.fields.tm_isdst = -1;
        const double expectLocal = static_cast<double>(mktime(&local.fields)) * 1000 + local.ms;
        const int64_t s = static_cast<int64_t>(expectLocal / 1000);
        const double got = Do(d, kSetDate, {Num(28)});
        if (OffsetAt(s - 86400) == OffsetAt(s + 86400)) {
            EXPECT_EQ(got, expectLocal);
        }
        // Local getters: localtime_r's.
        const Tm now = Broken(got, true);
        EXPECT_EQ(Do(d, kGetHours), now.fields.tm_hour);
        EXPECT_EQ(Do(d, kGetDay), now.fields.tm_wday);
        EXPECT_EQ(Do(d, kGetTimezoneOffset), -now.fields.tm_gmtoff / 60);
    }
    ScriptValue d = New({Num(0)});
    EXPECT_TRUE(std::isnan(Do(d, kSetMonth, {})));
    EXPECT_TRUE(std::isnan(Do(d, kGetTime))) << "a setter without its argument makes the date invalid";
    // setFullYear on an invalid date starts from local midnight of 1 January 1970.
    EXPECT_EQ(Do(d, kSetFullYear, {Num(2001)}), MakeDate(MakeDay(2001, 0, 1), 0) + 5 * 3600000);
    EXPECT_EQ(Do(d, kSetYear, {Num(5)}), MakeDate(MakeDay(1905, 0, 1), 0) + 5 * 3600000);
    EXPECT_EQ(Do(d, kSetTime, {Num(8.64e15)}), 8.64e15);
    EXPECT_TRUE(std::isnan(Do(d, kSetMilliseconds, {Num(1)}))) << "a millisecond past the limit";
}

TEST_F(DateNatives, ThisValueAndBindings) {
    Boot(8);
    // A method on anything that is not a Date answers undefined.
    for (ScriptValue self : {Object(), Num(3), Str("x"), ScriptValue()}) {
        for (int m : {int(kGetTime), int(kGetHours), int(kSetTime), int(kToString), kUtc + kGetDate}) {
            EXPECT_EQ(DescribeValue(Call(NativeDate, m, self, {Num(1)})), "undefined") << m;
        }
    }
    ScriptObject* global = context.GlobalObject();
    ScriptObject* dateClass = player.ValueToObject(Get(global, "Date"));
    ASSERT_NE(dateClass, nullptr);
    ScriptObject* proto = player.ValueToObject(Get(dateClass, "prototype"));
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(Get(proto, "valueOf").word, Get(proto, "getTime").word) << "one function object";
    EXPECT_TRUE(Get(proto, "getUTCYear").IsObject());
    EXPECT_TRUE(Get(dateClass, "UTC").IsObject());
}

// Through byte code: construction by name, a Date converts to its text, and the called-as-function form.
TEST_F(DateNatives, FromScript) {
    ZoneScope zone("UTC0");
    Boot(8);
    builder::ActionAssembler a;
    builder::EmitWords(a, "'d' 1 1 2003 3 'Date' newf setvar 'text' '' $d + setvar 'n' $d 1 * setvar "
                          "'f' 0 'Date' callf typeOf setvar 'm' 0 $d 'getMonth' call setvar");
    Run(a);
    EXPECT_EQ(Var("text"), "string:Sat Feb 1 00:00:00 GMT+0000 2003");
    EXPECT_EQ(Var("n"), "number:1044057600000");
    EXPECT_EQ(Var("f"), "string:string");
    EXPECT_EQ(Var("m"), "number:1");
}

}  // namespace
}  // namespace tvx
