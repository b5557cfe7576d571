// vx_time.cpp - host ticks and calendar dates.
#include "vx_host/vx_time.h"

#include <time.h>

namespace vxhost {

namespace {

// Converts between calendar dates and ticks of 100 ns counted from 1601-01-01. Both directions go
// through a day number based on 0000-03-01, shifted by kDaysTo1601, and handle the time of day
// separately. The system clock is brought to the same scale by adding the Unix epoch's tick count.
constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kSecondsPerDay = 86400;
// Days from 0000-03-01 to 1601-01-01 in the proleptic Gregorian calendar,
// the origin of the era arithmetic below.
constexpr int64_t kDaysTo1601 = 584694;

// Days since 0000-03-01 of a date (the year starts in March so that the
// leap day is the year's last).
int64_t DaysFromCivil(int64_t y, uint32_t m, uint32_t d) {
  // January and February belong to the year before: 2024-02-29 is the last day of year 2023 here.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March 1 is day 0. December 25 gives (153 * 9 + 2) / 5 = 275, plus 24 = 299.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

void CivilFromDays(int64_t z, int64_t* y, uint32_t* m, uint32_t* d) {
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing, so the last day of an era, 146096, gives year 399 and
  // not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Undoes the month formula: day 299 gives 1497 / 153 = 9, which is December.
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

}  // namespace

uint64_t TicksFromCivil(const CivilTime& t) {
  // 1601-01-01 gives 4 * 146097 + 306 - 584694 = 0. Fields are not checked, and the date must not
  // lie before 1601, as the day count becomes unsigned below.
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) - kDaysTo1601;
  const uint64_t seconds = static_cast<uint64_t>(days) * kSecondsPerDay + t.hour * 3600ull + t.minute * 60ull + t.second;
  return seconds * kTicksPerSecond + t.millisecond * kTicksPerMillisecond;
}

CivilTime CivilFromTicks(uint64_t ticks) {
  const uint64_t seconds = ticks / kTicksPerSecond;
  const uint64_t days = seconds / kSecondsPerDay;
  const uint64_t rest = seconds % kSecondsPerDay;
  CivilTime t{};
  int64_t year = 0;
  CivilFromDays(static_cast<int64_t>(days) + kDaysTo1601, &year, &t.month, &t.day);
  t.year = static_cast<int32_t>(year);
  t.hour = static_cast<uint32_t>(rest / 3600);
  t.minute = static_cast<uint32_t>(rest % 3600 / 60);
  t.second = static_cast<uint32_t>(rest % 60);
  // Anything below a millisecond is dropped: 12345 ticks give 1 ms.
  t.millisecond = static_cast<uint32_t>(ticks % kTicksPerSecond / kTicksPerMillisecond);
  return t;
}

uint64_t SystemClockTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const uint64_t s = ts.tv_sec > 0 ? static_cast<uint64_t>(ts.tv_sec) : 0;
  return kUnixEpochTicks + s * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

}  // namespace vxhost
