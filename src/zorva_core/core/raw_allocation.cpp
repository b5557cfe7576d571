// raw_allocation.cpp - zeroed and aligned raw blocks.
#include "zorva_core/core/raw_allocation.h"

#include <cstring>

#include "zorva_core/core/host_memory.h"

// Both functions hand out cleared host memory, the second by asking the first for size + alignment
// bytes and rounding the address up inside them.
void* AllocateZeroed(uint64_t count, uint64_t size) {
  if (size != 0 && count > ~static_cast<uint64_t>(0) / size) return nullptr;
  uint64_t bytes = count * size;
  void* block = zorva::HostAllocate(bytes == 0 ? 1 : bytes);
  if (block != nullptr) std::memset(block, 0, bytes == 0 ? 1 : bytes);
  return block;
}

void* AllocateAligned(uint64_t size, uint64_t alignment, void** block) {
  if (block == nullptr) return nullptr;
  *block = nullptr;
  if (alignment == 0) alignment = 1;
  if (size > ~static_cast<uint64_t>(0) - alignment) return nullptr;
  void* raw = AllocateZeroed(size + alignment, 1);
  if (raw == nullptr) return nullptr;
  *block = raw;
  uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  uintptr_t remainder = address % alignment;
  // With address 40 and alignment 16 the remainder is 8, so the result is raw + 8; the shift stays
  // below alignment, so size bytes still fit.
  return static_cast<char*>(raw) + (remainder == 0 ? 0 : alignment - remainder);
}
