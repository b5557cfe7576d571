// calendar_time_test.cpp - host ticks as calendar dates.
#include "VxZorvaCore/calendar_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Reference ticks from Python's datetime ((d - datetime(1601, 1, 1)) in
// 100-ns units).
TEST(CalendarTimeTest, TicksToDates) {
  // Fields are listed from year down to millisecond. 50976000010000 ticks are 59 days of
  // 864000000000 (January's 31 plus February's 28) and 10000 ticks more, which gives 1 March 1601
  // and one millisecond.
  struct Case {
    uint64_t ticks;
    CalendarTime expected;
  };
  const Case cases[] = {
      {0ull, {1601, 1, 1, 0, 0, 0, 0}},
      {50976000010000ull, {1601, 3, 1, 0, 0, 0, 1}},
      {94405823999990000ull, {1900, 2, 28, 23, 59, 59, 999}},  // 1900 has no leap day
      {94405824000000000ull, {1900, 3, 1, 0, 0, 0, 0}},
      {125963423999990000ull, {2000, 2, 29, 23, 59, 59, 999}},  // 2000 has one
      {132991695101230000ull, {2022, 6, 8, 13, 45, 10, 123}},
      {133485407999990000ull, {2023, 12, 31, 23, 59, 59, 999}},
      {133536836967890000ull, {2024, 2, 29, 12, 34, 56, 789}},
      {133537248000000000ull, {2024, 3, 1, 0, 0, 0, 0}},
      {157520160000000000ull, {2100, 3, 1, 0, 0, 0, 0}},
      {2650467743999990000ull, {9999, 12, 31, 23, 59, 59, 999}},
  };
  for (const Case& c : cases) {
    // Ticks below a millisecond are cut, never rounded up.
    for (uint64_t below : {0ull, 9999ull}) {
      SCOPED_TRACE(testing::Message() << c.ticks << " + " << below);
      // With 10000 ticks to a millisecond, 9999 is the largest remainder that must vanish.
      // Rounding it up would push the 23:59:59.999 rows into the next day.
      const CalendarTime t = CalendarTimeFromTicks(c.ticks + below);
      EXPECT_EQ(t.year, c.expected.year);
      EXPECT_EQ(t.month, c.expected.month);
      EXPECT_EQ(t.day, c.expected.day);
      EXPECT_EQ(t.hour, c.expected.hour);
      EXPECT_EQ(t.minute, c.expected.minute);
      EXPECT_EQ(t.second, c.expected.second);
      EXPECT_EQ(t.millisecond, c.expected.millisecond);
    }
  }
}

// Every day boundary over two 400-year cycles: consecutive days follow each
// other in the calendar (day + 1, or the first of the next month or year).
TEST(CalendarTimeTest, DaysFollowEachOther) {
  // 24 * 60 * 60 seconds of 10000000 ticks each.
  constexpr uint64_t kTicksPerDay = 864000000000ull;
  CalendarTime previous = CalendarTimeFromTicks(0);
  for (uint64_t day = 1; day < 2 * 146097; ++day) {
    const CalendarTime t = CalendarTimeFromTicks(day * kTicksPerDay);
    // One tick before midnight still belongs to the day before, so it must read 23:59:59 and carry
    // the previous day number.
    const CalendarTime last_second = CalendarTimeFromTicks(day * kTicksPerDay - 1);
    ASSERT_EQ(last_second.hour * 10000 + last_second.minute * 100 + last_second.second, 235959);
    ASSERT_EQ(last_second.day, previous.day);
    const bool next_day = t.year == previous.year && t.month == previous.month && t.day == previous.day + 1;
    const bool next_month = t.year == previous.year && t.month == previous.month + 1 && t.day == 1;
    const bool next_year = t.year == previous.year + 1 && t.month == 1 && t.day == 1 && previous.month == 12 &&
                           previous.day == 31;
    ASSERT_TRUE(next_day || next_month || next_year) << t.year << "-" << t.month << "-" << t.day;
    // The three transitions alone would accept a month that ends too early, so the day just left
    // must also be the last of its month. For February 1900 the leap test is false (divisible by
    // 100, not by 400) and 28 is required.
    if (next_month || next_year) {
      const bool leap = (previous.year % 4 == 0 && previous.year % 100 != 0) || previous.year % 400 == 0;
      const int lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      ASSERT_EQ(previous.day, lengths[previous.month - 1]) << previous.year << "-" << previous.month;
    }
    ASSERT_EQ(t.hour + t.minute + t.second + t.millisecond, 0);
    previous = t;
  }
  // The chain only proves steps. This fixes its end: 292194 days from 1601-01-01 must finish
  // exactly 800 years.
  EXPECT_EQ(previous.year, 2400);
  EXPECT_EQ(previous.month, 12);
  EXPECT_EQ(previous.day, 31);
}

}  // namespace
