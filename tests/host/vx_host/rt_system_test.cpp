// rt_system_test.cpp - host time and critical sections.
#include "vx_host/rt_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "vx_host/vx_ref.h"
#include "vx_host/vx_time.h"

namespace {

using vxhost::CivilTime;
using vxhost::RtSystem;
using vxhost::VxRef;

// Reference ticks from Python's datetime (timedelta from 1601-01-01).
TEST(VxTimeTest, CalendarDatesAndTicks) {
  struct Case {
    CivilTime civil;
    uint64_t ticks;
  };
  // Ticks are 100 ns long and count from the start of 1601. Noon on 31 December 1601 is 364.5 days
  // later: 31,492,800 seconds times 10,000,000.
  const Case cases[] = {
      {{1601, 1, 1, 0, 0, 0, 0}, 0ull},
      {{1601, 12, 31, 12, 0, 0, 0}, 314928000000000ull},
      {{1900, 3, 1, 0, 0, 0, 0}, 94405824000000000ull},  // 1900 has no leap day
      {{1970, 1, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 2, 29, 23, 59, 59, 999}, 125963423999990000ull},
      {{2022, 6, 8, 13, 45, 10, 123}, 132991695101230000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(vxhost::TicksFromCivil(c.civil), c.ticks);
    // One millisecond is 10,000 ticks, so 9,999 more must still give the same time. A conversion
    // that rounded would move on to the next millisecond.
    const CivilTime back = vxhost::CivilFromTicks(c.ticks + 9999);  // below one millisecond is cut
    EXPECT_EQ(back.year, c.civil.year);
    EXPECT_EQ(back.month, c.civil.month);
    EXPECT_EQ(back.day, c.civil.day);
    EXPECT_EQ(back.hour, c.civil.hour);
    EXPECT_EQ(back.minute, c.civil.minute);
    EXPECT_EQ(back.second, c.civil.second);
    EXPECT_EQ(back.millisecond, c.civil.millisecond);
  }
  EXPECT_EQ(vxhost::kUnixEpochTicks, 116444736000000000ull);
}

TEST(RtSystemTest, ClockCanBeFixed) {
  VxRef<RtSystem> rt = VxRef<RtSystem>::Adopt(RtSystem::Create());
  // The time is read through the queried interface, as a module would, while the test sets it on
  // the object itself; both work on one clock.
  VxRef<IVxRtSystem> time = vxhost::QueryAs<IVxRtSystem>(static_cast<IVxObject*>(rt.Get()), kVxIidRtSystem);
  ASSERT_TRUE(time);
  uint64_t ticks = 0;
  EXPECT_EQ(time->GetTime(nullptr), kVxErrPointer);

  // Unfixed, the clock is the system's (checked against time(), whole seconds).
  ASSERT_EQ(time->GetTime(&ticks), kVxOk);
  const int64_t seconds = static_cast<int64_t>((ticks - vxhost::kUnixEpochTicks) / kVxTicksPerSecond);
  // The 5 seconds allow for the two clocks being read at different moments and cut to whole
  // seconds.
  EXPECT_LE(std::llabs(seconds - static_cast<int64_t>(std::time(nullptr))), 5);

  // 0 is a valid fixed time, so it must not be taken to mean that no time is fixed.
  rt->FixTime(0);
  ASSERT_EQ(time->GetTime(&ticks), kVxOk);
  EXPECT_EQ(ticks, 0u);
  rt->FixTime(132991695101230000ull);
  // The fixed time is 13:45:10.123 from the table above, so one second more gives second 11.
  rt->AdvanceTime(kVxTicksPerSecond);
  ASSERT_EQ(time->GetTime(&ticks), kVxOk);
  EXPECT_EQ(vxhost::CivilFromTicks(ticks).second, 11u);
  rt->FollowSystemClock();
  ASSERT_EQ(time->GetTime(&ticks), kVxOk);
  EXPECT_GT(ticks, 132991695101230000ull);
}

// Gives each test one initialized section. TearDown expects the delete to succeed, so a test must
// leave the section free and must not delete it itself.
class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = VxRef<RtSystem>::Adopt(RtSystem::Create());
    ASSERT_TRUE(rt_);
    ASSERT_EQ(rt_->InitCriticalSection(&block_), kVxOk);
  }
  void TearDown() override {
    EXPECT_EQ(rt_->DeleteCriticalSection(&block_), kVxOk);
    EXPECT_EQ(rt_->LiveCriticalSections(), 0);
  }

  VxRef<RtSystem> rt_;
  VxCriticalSectionBlock block_{};
};

TEST_F(CriticalSectionTest, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  int64_t counter = 0;  // plain: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // With 1 the call waits for the section; with 0, as used further down, it returns busy at
        // once.
        ASSERT_EQ(rt_->EnterCriticalSection(&block_, 1), kVxOk);
        // Reading and writing in two steps makes a gap in the exclusion visible: two threads that
        // see the same value lose a count, and the total falls short of 4 * 20,000 = 80,000.
        const int64_t seen = counter;
        counter = seen + 1;
        ASSERT_EQ(rt_->LeaveCriticalSection(&block_), kVxOk);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

TEST_F(CriticalSectionTest, OwnerReentersOthersAreBusyOrRefused) {
  ASSERT_EQ(rt_->EnterCriticalSection(&block_, 1), kVxOk);
  ASSERT_EQ(rt_->EnterCriticalSection(&block_, 0), kVxOk);  // the owner enters again
  std::atomic<VxResult> try_enter{kVxOk};
  std::atomic<VxResult> foreign_leave{kVxOk};
  std::thread other([&] {
    // This must be a try. The main thread owns the section and waits in join, so a waiting enter
    // here would never return.
    try_enter = rt_->EnterCriticalSection(&block_, 0);
    foreign_leave = rt_->LeaveCriticalSection(&block_);
  });
  other.join();
  EXPECT_EQ(try_enter.load(), kVxErrBusy);
  EXPECT_EQ(foreign_leave.load(), kVxErrWrongState);
  // A held section cannot be deleted and the attempt does no harm to it: the leaves below still
  // succeed.
  EXPECT_EQ(rt_->DeleteCriticalSection(&block_), kVxErrBusy);
  // The section was entered twice, so it takes two leaves to free it.
  EXPECT_EQ(rt_->LeaveCriticalSection(&block_), kVxOk);
  EXPECT_EQ(rt_->LeaveCriticalSection(&block_), kVxOk);
  EXPECT_EQ(rt_->LeaveCriticalSection(&block_), kVxErrWrongState);  // one leave too many

  // Free again: another thread gets it without waiting.
  std::thread again([&] {
    try_enter = rt_->EnterCriticalSection(&block_, 0);
    // Leaves again so that TearDown can delete the section.
    rt_->LeaveCriticalSection(&block_);
  });
  again.join();
  EXPECT_EQ(try_enter.load(), kVxOk);
}

TEST(RtSystemTest, BlocksThatHoldNoSectionAreRefused) {
  VxRef<RtSystem> rt = VxRef<RtSystem>::Adopt(RtSystem::Create());
  VxCriticalSectionBlock never{};
  EXPECT_EQ(rt->EnterCriticalSection(&never, 1), kVxErrInvalidArg);
  EXPECT_EQ(rt->LeaveCriticalSection(&never), kVxErrInvalidArg);
  EXPECT_EQ(rt->DeleteCriticalSection(&never), kVxErrInvalidArg);
  EXPECT_EQ(rt->InitCriticalSection(nullptr), kVxErrPointer);
  EXPECT_EQ(rt->EnterCriticalSection(nullptr, 1), kVxErrPointer);

  alignas(8) uint8_t raw[2 * sizeof(VxCriticalSectionBlock)] = {};
  // The buffer is aligned to 8, so 4 bytes in is a multiple of 4 but not of 8. Its double size
  // keeps the shifted block within bounds.
  auto* misaligned = reinterpret_cast<VxCriticalSectionBlock*>(raw + 4);
  EXPECT_EQ(rt->InitCriticalSection(misaligned), kVxErrInvalidArg);

  VxCriticalSectionBlock block{};
  ASSERT_EQ(rt->InitCriticalSection(&block), kVxOk);
  EXPECT_EQ(rt->LiveCriticalSections(), 1);
  ASSERT_EQ(rt->DeleteCriticalSection(&block), kVxOk);
  // After the delete the block is treated like one that was never initialized.
  EXPECT_EQ(rt->EnterCriticalSection(&block, 1), kVxErrInvalidArg);  // deleted
  EXPECT_EQ(rt->DeleteCriticalSection(&block), kVxErrInvalidArg);
  // The refused second delete must not count, or this would be -1.
  EXPECT_EQ(rt->LiveCriticalSections(), 0);
}

}  // namespace
