// host_memory.h - the library's use of the host allocator.
//
// Every object and container of the library takes its memory from the host
// (VxMemAllocate / VxMemFree). Classes derive from mlHostAllocated so that
// `new` and `delete` of library objects go there too.
#ifndef ZORVA_CORE_CORE_HOST_MEMORY_H
#define ZORVA_CORE_CORE_HOST_MEMORY_H

#include <cstddef>
#include <new>

#include "VxOsSys.h"

namespace zorva {

// A block of `size` bytes from the host, or null.
inline void* HostAllocate(size_t size) noexcept { return VxMemAllocate(size, nullptr, 0); }
inline void HostFree(void* block) noexcept { VxMemFree(block); }

// A block of `size` bytes from the host; a refusal is the fatal allocation
// stop. For containers and strings, whose contract makes running out fatal.
void* HostAllocateOrDie(size_t size) noexcept;

}  // namespace zorva

// Base of library classes: `new` takes host memory and yields null when the
// host has none (the operator is noexcept, so no constructor runs then and
// the caller sees null), `delete` gives it back.
struct mlHostAllocated {
  static void* operator new(std::size_t size) noexcept { return zorva::HostAllocate(size); }
  static void* operator new[](std::size_t size) noexcept { return zorva::HostAllocate(size); }
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) noexcept { zorva::HostFree(block); }
  static void operator delete[](void* block) noexcept { zorva::HostFree(block); }
  static void operator delete(void*, void*) noexcept {}
};

#endif  // ZORVA_CORE_CORE_HOST_MEMORY_H
