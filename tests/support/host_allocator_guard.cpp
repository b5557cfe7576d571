// host_allocator_guard.cpp - host-allocator checks for tests.
#include "support/host_allocator_guard.h"

#include <gtest/gtest.h>

namespace zorva_test {

// Reads the allocator's statistics afresh on each call, so a scope can compare its live blocks at
// both ends.
uint64_t LiveHostBlocks() {
  VxMemStatistics s;
  VxMemTest_GetStatistics(&s);
  return s.liveBlocks;
}

uint64_t HostAllocationsSinceReset() {
  VxMemStatistics s;
  VxMemTest_GetStatistics(&s);
  return s.totalAllocations;
}

ScopedLeakCheck::ScopedLeakCheck() : blocks_at_start_(LiveHostBlocks()) {}

ScopedLeakCheck::~ScopedLeakCheck() {
  // EXPECT, because gtest's ASSERT macros return from the function and cannot stand in a
  // destructor.
  EXPECT_EQ(LiveHostBlocks(), blocks_at_start_) << "host blocks leaked or freed twice";
}

}  // namespace zorva_test
