// VxOsSysTesting.h - test controls of our VxOsSys stand-in.
//
// Not part of what the module imports: tests use these to count live blocks,
// to make an allocation fail on purpose and to fill new blocks with garbage
// so that code relying on zeroed memory without zeroing it is caught.
#ifndef HOST_INCLUDE_VXOSSYSTESTING_H
#define HOST_INCLUDE_VXOSSYSTESTING_H

#include "VxOsSys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VxMemStatistics {
  uint64_t liveBlocks;       // blocks allocated and not yet freed
  uint64_t liveBytes;        // bytes in those blocks
  uint64_t peakBytes;        // highest liveBytes since the last reset
  uint64_t totalAllocations; // successful VxMemAllocate / growing VxMemReallocate calls
} VxMemStatistics;

VXOSSYS_API void VxMemTest_GetStatistics(VxMemStatistics* out);

// Sets peakBytes to liveBytes and totalAllocations to 0.
VXOSSYS_API void VxMemTest_ResetPeak(void);

// The n-th allocation from now (1 = the next one) fails and returns null;
// 0 switches failure injection off. Counts VxMemAllocate and VxMemReallocate.
VXOSSYS_API void VxMemTest_FailNthAllocation(uint64_t n);

// Every allocation from now fails while `on` is non-zero.
VXOSSYS_API void VxMemTest_FailAllAllocations(int on);

// When on, new blocks (and the grown part of reallocated blocks) are filled
// with the byte 0xA5 instead of whatever the system allocator returned.
VXOSSYS_API void VxMemTest_SetGarbageFill(int on);

#ifdef __cplusplus
}
#endif

#endif  // HOST_INCLUDE_VXOSSYSTESTING_H
