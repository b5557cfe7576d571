// vx_time.h - the host's time scale: 100-ns ticks since 1601-01-01 00:00 UTC,
// and conversions to and from calendar dates (proleptic Gregorian, UTC).
#ifndef HOST_VX_HOST_VX_TIME_H
#define HOST_VX_HOST_VX_TIME_H

#include <cstdint>

namespace vxhost {

struct CivilTime {
  int32_t year;   // 1601 and later
  uint32_t month;  // 1..12
  uint32_t day;    // 1..31
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
  uint32_t millisecond;
};

// Ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

uint64_t TicksFromCivil(const CivilTime& t);
CivilTime CivilFromTicks(uint64_t ticks);
// Current wall-clock time in ticks.
uint64_t SystemClockTicks();

}  // namespace vxhost

#endif  // HOST_VX_HOST_VX_TIME_H
