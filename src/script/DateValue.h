// Where a Date object keeps its time value, and the calendar its methods share.
//
// A Date object is native kind 8: the milliseconds since 1970 UTC as a number word in the object's
// native data (a collected word, never a native pointer), as Number keeps its value.
//
// The calendar is proleptic Gregorian over time values in milliseconds, days of 86400000 ms, week day
// (day + 4) mod 7 with Sunday 0 (day 0 was a Thursday). Every function takes and gives doubles: NaN and
// infinities pass through as NaN, so callers need no checks between steps, and nothing is converted to
// an integer type on the way. A time value whose magnitude exceeds 8.64e15 is clipped to NaN.
// Local time is the time value plus the zone's standard offset plus its daylight shift at that instant.
#pragma once

namespace tvx {

class CorePlayer;
class ScriptObject;

constexpr unsigned char kNativeKindDate = 8;

// False when the object is not a Date.
bool GetDateTimeValue(const ScriptObject* object, double* out);
// Makes the object a Date holding the time value.
void SetDateTimeValue(ScriptObject* object, double timeValue, CorePlayer* player);

namespace date {

constexpr double kMsPerSecond = 1000.0;
constexpr double kMsPerMinute = 60000.0;
constexpr double kMsPerHour = 3600000.0;
constexpr double kMsPerDay = 86400000.0;
constexpr double kMaxTimeValue = 8.64e15;

double Day(double t);
double TimeWithinDay(double t);
double DaysInYear(double year);
double DayFromYear(double year);
double YearFromTime(double t);
bool InLeapYear(double t);
// 0 (January) to 11.
double MonthFromTime(double t);
// 1 to 31.
double DateFromTime(double t);
double WeekDay(double t);
double HourFromTime(double t);
double MinFromTime(double t);
double SecFromTime(double t);
double MsFromTime(double t);
// Arguments are taken as integers toward zero; a month outside 0..11 carries into the year.
double MakeTime(double hour, double minute, double second, double ms);
double MakeDay(double year, double month, double date);
double MakeDate(double day, double time);
// NaN beyond 8.64e15 in magnitude, else the value toward zero as an integer.
double TimeClip(double t);
// The toward-zero integer of a number; NaN stays NaN.
double ToInteger(double x);

// Local time of a time value, and the time value of a local time: local - standard offset - the
// daylight shift at (local - standard offset), so a local time in a spring gap or an autumn overlap
// resolves as that one formula says.
double LocalTime(double t);
double UtcFromLocal(double local);
// Minutes to add to local time to get UTC (positive west of Greenwich).
double TimezoneOffsetMinutes(double t);

// The text of toString: "Wed Dec 9 02:07:25 GMT+0100 2026", "Invalid Date" for NaN. Returns the length
// written (at most capacity - 1 characters).
int FormatDateString(double t, char* out, int capacity);

}  // namespace date

}  // namespace tvx
