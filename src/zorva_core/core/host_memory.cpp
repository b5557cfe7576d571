// host_memory.cpp - host allocation with the fatal stop.
#include "zorva_core/core/host_memory.h"

#include "zorva_core/core/fatal_error.h"

namespace zorva {

void* HostAllocateOrDie(size_t size) noexcept {
  void* block = HostAllocate(size == 0 ? 1 : size);
  if (block == nullptr) mlFatalStop(kFatalAllocationFailure);
  return block;
}

}  // namespace zorva
