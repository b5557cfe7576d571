/*
 * Checks in child processes that a fatal stop prints its code and ends the process, and that a
 * failed host allocation does the same, while new on a host-allocated type returns null.
 */
#include "zorva_core/core/fatal_error.h"

#include <gtest/gtest.h>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/host_memory.h"

namespace {

TEST(FatalErrorDeathTest, StopPrintsCodeAndAborts) {
  EXPECT_DEATH(mlFatalStop(zorva::kFatalAllocationFailure), "Zorva fatal stop 0xE8910102");
  EXPECT_DEATH(mlFatalStop(zorva::kFatalOutOfRange), "Zorva fatal stop 0xE8910202");
}

TEST(FatalErrorDeathTest, HostAllocationFailureIsFatal) {
  // The forced failure is set in the child process, so it cannot reach later tests.
  EXPECT_DEATH(
      {
        VxMemTest_FailAllAllocations(1);
        zorva::HostAllocateOrDie(16);
      },
      "0xE8910102");
}

struct Sample : mlHostAllocated {
  int value = 7;
};

TEST(HostMemory, NewOfLibraryObjectsUsesHostAndMayYieldNull) {
  zorva_test::ScopedLeakCheck leaks;
  Sample* s = new Sample;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->value, 7);
  delete s;
  zorva_test::ScopedAllocationFailure fail(1);
  EXPECT_EQ(new Sample, nullptr);
}

}  // namespace
