// calendar_time.h - host time (100-ns ticks since 1601-01-01 00:00) as a
// calendar date and time of day, for the log file's timestamps.
#ifndef VXZORVACORE_CALENDAR_TIME_H
#define VXZORVACORE_CALENDAR_TIME_H

#include <cstdint>

struct CalendarTime {
  int32_t year;         // 1601 and later
  int32_t month;        // 1 to 12
  int32_t day;          // 1 to 31
  int32_t hour;         // 0 to 23
  int32_t minute;       // 0 to 59
  int32_t second;       // 0 to 59
  int32_t millisecond;  // 0 to 999; the ticks below a millisecond are cut
};

// The date and time `ticks` after 1601-01-01 00:00:00.000 in the Gregorian
// calendar (leap years every fourth year except centuries not divisible by
// 400). Any 64-bit tick count gives a valid date.
CalendarTime CalendarTimeFromTicks(uint64_t ticks);

#endif  // VXZORVACORE_CALENDAR_TIME_H
