// calendar_time.cpp - host ticks to a Gregorian date and time of day.
#include "VxZorvaCore/calendar_time.h"

namespace {

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kMillisecondsPerDay = 86400000;
// Days in a 400-year cycle, a normal century, a four-year span and a year.
constexpr uint64_t kDaysPer400Years = 146097;
constexpr uint64_t kDaysPer100Years = 36524;
constexpr uint64_t kDaysPer4Years = 1461;
constexpr uint64_t kDaysPerYear = 365;

bool IsLeapYear(uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

CalendarTime CalendarTimeFromTicks(uint64_t ticks) {
  const uint64_t milliseconds = ticks / kTicksPerMillisecond;
  uint64_t days = milliseconds / kMillisecondsPerDay;
  uint64_t in_day = milliseconds % kMillisecondsPerDay;

  CalendarTime t;
  t.millisecond = static_cast<int32_t>(in_day % 1000);
  in_day /= 1000;
  t.second = static_cast<int32_t>(in_day % 60);
  in_day /= 60;
  t.minute = static_cast<int32_t>(in_day % 60);
  t.hour = static_cast<int32_t>(in_day / 60);

  // 1601 starts a 400-year cycle. Its first three centuries have 36524
  // days and the last 36525; within a century, four-year spans have 1461
  // days, except that the last span of a century whose year is not a leap
  // year is a day shorter, which only shortens its last year; within a span
  // the fourth year is the long one.
  uint64_t year = 1601 + 400 * (days / kDaysPer400Years);
  days %= kDaysPer400Years;
  uint64_t centuries = days / kDaysPer100Years;
  if (centuries == 4) centuries = 3;  // the last day of a cycle (Dec 31 of a year divisible by 400)
  year += 100 * centuries;
  days -= centuries * kDaysPer100Years;
  const uint64_t spans = days / kDaysPer4Years;
  year += 4 * spans;
  days -= spans * kDaysPer4Years;
  uint64_t years = days / kDaysPerYear;
  if (years == 4) years = 3;  // the last day of a span (Dec 31 of its leap year)
  year += years;
  days -= years * kDaysPerYear;

  static const int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t month = 0;
  for (; month < 11; ++month) {
    const uint64_t length = static_cast<uint64_t>(kMonthDays[month]) + ((month == 1 && IsLeapYear(year)) ? 1 : 0);
    if (days < length) break;
    days -= length;
  }
  t.year = static_cast<int32_t>(year);
  t.month = month + 1;
  t.day = static_cast<int32_t>(days) + 1;
  return t;
}
