// host_allocator_guard.h - host-allocator checks for tests.
#ifndef TESTS_SUPPORT_HOST_ALLOCATOR_GUARD_H
#define TESTS_SUPPORT_HOST_ALLOCATOR_GUARD_H

#include <cstdint>

#include "VxOsSysTesting.h"

namespace zorva_test {

// Live host blocks right now.
uint64_t LiveHostBlocks();
// Successful host allocations since the last VxMemTest_ResetPeak.
uint64_t HostAllocationsSinceReset();

// Runs `step` and answers the most host memory it held at once: the peak
// above the bytes live before it.
template <typename Step>
uint64_t PeakHostBytesOf(Step step) {
  VxMemStatistics before, after;
  VxMemTest_GetStatistics(&before);
  VxMemTest_ResetPeak();
  step();
  VxMemTest_GetStatistics(&after);
  return after.peakBytes - before.liveBytes;
}

// Fails the current test when the scope ends with a different number of live
// host blocks than it began with (a leak or a double free).
class ScopedLeakCheck {
 public:
  ScopedLeakCheck();
  ~ScopedLeakCheck();
  ScopedLeakCheck(const ScopedLeakCheck&) = delete;
  ScopedLeakCheck& operator=(const ScopedLeakCheck&) = delete;

 private:
  uint64_t blocks_at_start_;
};

// Makes the n-th host allocation from now fail; switched off again when the
// scope ends.
class ScopedAllocationFailure {
 public:
  explicit ScopedAllocationFailure(uint64_t n) { VxMemTest_FailNthAllocation(n); }
  ~ScopedAllocationFailure() { VxMemTest_FailNthAllocation(0); VxMemTest_FailAllAllocations(0); }
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

}  // namespace zorva_test

#endif  // TESTS_SUPPORT_HOST_ALLOCATOR_GUARD_H
