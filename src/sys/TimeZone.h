// The wall clock and the local time zone for dates, over the C library's zone rules (TZ, else
// /etc/localtime). Times are milliseconds since 1970-01-01 UTC as doubles; offsets are milliseconds,
// positive east of Greenwich. The user-interface thread asks (Date methods); the cache is its own.
#pragma once

namespace tvx {

// The system time in milliseconds since 1970 UTC.
double GetUtcMilliseconds();
// Reads the zone again when the clock's minute moved on since the last reading; with always, now (a
// test or the user changed TZ).
void RefreshTimeZone(bool always = false);
// The zone's standard offset, without daylight saving.
double GetTimeZoneOffset();
// What the zone adds to its standard offset at that instant: the C library's offset of that second
// less the standard one. 0 for a NaN or infinite time. Not limited to whole hours: a half-hour shift
// (Lord Howe Island) is a half hour.
double GetDaylightSavingAdjustment(double utcMilliseconds);

}  // namespace tvx
