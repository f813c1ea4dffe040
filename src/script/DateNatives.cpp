// Native class 103: Date. Time values, argument rules, NaN and the clip to 8.64e15 ms follow the date
// model of ECMAScript's third edition; local time comes from the C library's zone (sys/TimeZone.h).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "script/DateValue.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"
#include "sys/TimeZone.h"

namespace tvx {

namespace {

using namespace date;

// The order is part of the logic: NativeDate tells getters (0..8) from setters (9..15) by
// comparing ranges, and subtracts kUtcBase to reuse the same numbers for UTC. So 137 is 128 + 9,
// kSetFullYear on the UTC reading. Moving an entry across a range boundary changes how it is
// dispatched.
enum : int32_t {
    kGetFullYear = 0, kGetYear, kGetMonth, kGetDate, kGetDay, kGetHours, kGetMinutes, kGetSeconds,
    kGetMilliseconds, kSetFullYear, kSetMonth, kSetDate, kSetHours, kSetMinutes, kSetSeconds, kSetMilliseconds,
    kGetTime, kSetTime, kGetTimezoneOffset, kToString, kSetYear,
    kUtcBase = 128,  // 128..143 mirror 0..15 in UTC (129 is getUTCYear)
    kConstructor = 256, kUtc = 257,
};

// ECMAScript's ToNumber: a missing or undefined argument is NaN whatever the movie's version.
double Arg(NativeCall* call, int32_t i) {
    if (i >= call->argc) return NAN;
    return call->player->ValueToNumber(call->args[i], 1);
}

// Counts arguments, not their values: an undefined that was passed is present, so it becomes NaN
// through Arg instead of taking the default.
bool Has(NativeCall* call, int32_t i) { return i < call->argc; }

// A two-digit year means the 1900s.
double FullYear(double y) {
    // The range test uses the truncated year, so 99.9 gives 1999. Outside 0..99 the year goes back
    // untruncated, and MakeDay drops its fraction later.
    double i = ToInteger(y);
    return (!std::isnan(y) && i >= 0 && i <= 99) ? 1900 + i : y;
}

// year, month [, date, hours, minutes, seconds, ms] from argument first on, as the constructor and
// Date.UTC read them; the result is a time value in the same frame as the fields (local or UTC).
double TimeFromFields(NativeCall* call, int32_t first) {
    // Year and month have no fallback: with only a year given, the month is NaN and so is the
    // whole result.
    const double year = FullYear(Arg(call, first));
    const double month = Arg(call, first + 1);
    auto optional = [&](int32_t i, double fallback) { return Has(call, first + i) ? Arg(call, first + i) : fallback; };
    return MakeDate(MakeDay(year, month, optional(2, 1)),
                    MakeTime(optional(3, 0), optional(4, 0), optional(5, 0), optional(6, 0)));
}

// Reads back the text toString writes ("Thu Jan 1 01:00:00 GMT+0100 1970"); NaN for anything else.
double ParseDateString(const char* text) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char day[4] = {}, month[4] = {};
    int date = 0, hours = 0, minutes = 0, seconds = 0, consumed = 0;
    char sign = 0;
    unsigned offset = 0;
    double year = 0;
    // %n is not counted in sscanf's result, so 9 means every field was read. The widths of 3 keep
    // each name within its four-byte buffer. The day name is read but never compared with the
    // date.
    if (std::sscanf(text, "%3s %3s %d %d:%d:%d GMT%c%4u %lf%n", day, month, &date, &hours, &minutes, &seconds, &sign,
                    &offset, &year, &consumed) != 9)
        return NAN;
    if (text[consumed] != 0 || (sign != '+' && sign != '-')) return NAN;
    const char* m = std::strstr(kMonths, month);
    // A match must be a whole name at a multiple of three: "anF" is found at offset 1 and refused,
    // "Ja" fails the length test, and "Mar" at offset 6 gives month 2.
    if (m == nullptr || std::strlen(month) != 3 || (m - kMonths) % 3 != 0) return NAN;
    const double local = MakeDate(MakeDay(year, static_cast<double>((m - kMonths) / 3), date),
                                  MakeTime(hours, minutes, seconds, 0));
    // The offset is read as one decimal number in hhmm form: 0130 arrives as 130, and 130 / 100 *
    // 60 + 130 % 100 is 90 minutes.
    const double zone = (offset / 100 * 60 + offset % 100) * kMsPerMinute * (sign == '-' ? -1 : 1);
    return TimeClip(local - zone);
}

void Construct(NativeCall* call) {
    CorePlayer* player = call->player;
    if (!call->construct) {
        // Called as a function: the text of now, whatever the arguments.
        char text[64];
        FormatDateString(TimeClip(GetUtcMilliseconds()), text, sizeof text);
        call->result.ReplaceWithString(player, text, player->CurrentVersion());
        return;
    }
    // The conversion can yield no object; then no time is stored and the this value is left
    // undefined.
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (self == nullptr) {
        call->thisValue.SetUndefined();
        return;
    }
    double t;
    if (call->argc == 0) {
        t = GetUtcMilliseconds();
    } else if (call->argc == 1) {
        ScriptValue primitive;
        if (!player->ToPrimitive(call->args[0], &primitive, 0)) primitive.SetUndefined();
        if (primitive.IsString()) {
            char* text = player->ValueToString(primitive);
            t = text != nullptr ? ParseDateString(text) : NAN;
            // Text that is not in toString's form gets a second reading as a plain number of
            // milliseconds.
            if (std::isnan(t) && text != nullptr) t = player->ValueToNumber(primitive, 1);
            FreeMemory(text);
        } else {
            t = player->ValueToNumber(primitive, 1);
        }
    } else {
        // Two or more arguments are local fields, while the object holds UTC, hence the
        // conversion.
        t = UtcFromLocal(TimeFromFields(call, 0));
    }
    // A NaN is stored too: the object still becomes a Date, an invalid one.
    SetDateTimeValue(self, TimeClip(t), player);
}

// The field getters: the local or UTC reading of the time value.
double Field(int32_t field, double t) {
    // The caller has already shifted t to local time or left it in UTC, so one switch serves both
    // families.
    switch (field) {
        case kGetFullYear: return YearFromTime(t);
        case kGetYear: return YearFromTime(t) - 1900;
        case kGetMonth: return MonthFromTime(t);
        case kGetDate: return DateFromTime(t);
        case kGetDay: return WeekDay(t);
        case kGetHours: return HourFromTime(t);
        case kGetMinutes: return MinFromTime(t);
        case kGetSeconds: return SecFromTime(t);
        default: return MsFromTime(t);
    }
}

// The setters 9..15 on a local or UTC reading r of the time value: the new reading.
double SetFields(NativeCall* call, int32_t method, double r) {
    // A missing optional argument keeps the field the date already has.
    auto opt = [&](int32_t i, double current) { return Has(call, i) ? Arg(call, i) : current; };
    switch (method) {
        case kSetFullYear:
            // A NaN reading restarts from 0, so setFullYear(2000) turns an invalid date into 1
            // January 2000, 00:00. The other setters here let the NaN through.
            if (std::isnan(r)) r = 0;
            return MakeDate(MakeDay(Arg(call, 0), opt(1, MonthFromTime(r)), opt(2, DateFromTime(r))), TimeWithinDay(r));
        case kSetMonth:
            // The date is kept and may spill over: setMonth(1) on 31 January gives 3 March, or 2
            // March in a leap year.
            return MakeDate(MakeDay(YearFromTime(r), Arg(call, 0), opt(1, DateFromTime(r))), TimeWithinDay(r));
        case kSetDate:
            return MakeDate(MakeDay(YearFromTime(r), MonthFromTime(r), Arg(call, 0)), TimeWithinDay(r));
        case kSetHours:
            // Out-of-range values carry through the sum: hour 25 lands at 1 o'clock on the next
            // day.
            return MakeDate(Day(r), MakeTime(Arg(call, 0), opt(1, MinFromTime(r)), opt(2, SecFromTime(r)),
                                             opt(3, MsFromTime(r))));
        case kSetMinutes:
            return MakeDate(Day(r), MakeTime(HourFromTime(r), Arg(call, 0), opt(1, SecFromTime(r)), opt(2, MsFromTime(r))));
        case kSetSeconds:
            return MakeDate(Day(r), MakeTime(HourFromTime(r), MinFromTime(r), Arg(call, 0), opt(1, MsFromTime(r))));
        default:
            return MakeDate(Day(r), MakeTime(HourFromTime(r), MinFromTime(r), SecFromTime(r), Arg(call, 0)));
    }
}

}  // namespace

void NativeDate(NativeCall* call) {
    CorePlayer* player = call->player;
    const int32_t method = call->methodIndex;
    if (method == kConstructor) return Construct(call);
    if (method == kUtc) {
        call->result.ReplaceWithNumber(TimeClip(TimeFromFields(call, 0)), player);
        return;
    }
    // For a this value that is not a Date, the method returns below with call->result untouched.
    ScriptObject* self = call->thisValue.Resolved().GetObjectPointer();
    double t;
    if (!GetDateTimeValue(self, &t)) return;
    double result = NAN;
    // Setters return what they store, so the value is clipped once for both uses.
    auto store = [&](double value) {
        result = TimeClip(value);
        SetDateTimeValue(self, result, player);
    };
    if (method >= kUtcBase && method <= kUtcBase + kSetMilliseconds) {
        const int32_t m = method - kUtcBase;
        if (m <= kGetMilliseconds) {
            result = Field(m, t);
        } else {
            store(SetFields(call, m, t));
        }
    } else if (method <= kGetMilliseconds) {
        result = Field(method, LocalTime(t));
    } else if (method <= kSetMilliseconds) {
        // The fields are changed on the local reading, then converted back, since the stored value
        // is UTC.
        store(UtcFromLocal(SetFields(call, method, LocalTime(t))));
    } else if (method == kGetTime) {
        result = t;
    } else if (method == kSetTime) {
        store(Arg(call, 0));
    } else if (method == kGetTimezoneOffset) {
        result = TimezoneOffsetMinutes(t);
    } else if (method == kToString) {
        char text[64];
        FormatDateString(t, text, sizeof text);
        call->result.ReplaceWithString(player, text, player->CurrentVersion());
        return;
    } else if (method == kSetYear) {
        const double year = Arg(call, 0);
        if (std::isnan(year)) {
            store(NAN);
        } else {
            // As in setFullYear, an invalid date starts from 0, but here a NaN year has already
            // made the date invalid.
            const double local = std::isnan(t) ? 0 : LocalTime(t);
            // Month, date and time of day are kept: setYear(95) on 29 February gives 1 March 1995.
            store(UtcFromLocal(MakeDate(MakeDay(FullYear(year), MonthFromTime(local), DateFromTime(local)),
                                        TimeWithinDay(local))));
        }
    } else {
        return;
    }
    call->result.ReplaceWithNumber(result, player);
}

}  // namespace tvx
