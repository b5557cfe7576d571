// raw_allocation.h - zeroed and aligned raw blocks for the matrix types.
//
// Unlike the containers, these report running out of memory by returning
// null; the caller owns the block and frees it with zorva::HostFree (a null
// block is ignored).
#ifndef ZORVA_CORE_CORE_RAW_ALLOCATION_H
#define ZORVA_CORE_CORE_RAW_ALLOCATION_H

#include <cstddef>
#include <cstdint>

// count x size zeroed bytes from the host; null on failure or when the
// product overflows.
void* AllocateZeroed(uint64_t count, uint64_t size);

// A zeroed block of size + alignment bytes: stores the block's own address
// (the one to free) in *block and returns the first address inside it that
// is a multiple of alignment (0 counts as 1). Null, with *block null, when
// block is null, the allocation fails or the size overflows.
void* AllocateAligned(uint64_t size, uint64_t alignment, void** block);

#endif  // ZORVA_CORE_CORE_RAW_ALLOCATION_H
