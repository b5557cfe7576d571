// fatal_error.h - the library's two fatal stops.
//
// Allocation failure inside a container or string, and a position outside a
// container, end the process: the operation never continues. This is not a
// C++ exception; nothing in the library catches it.
#ifndef ZORVA_CORE_CORE_FATAL_ERROR_H
#define ZORVA_CORE_CORE_FATAL_ERROR_H

#include <cstdint>

namespace zorva {

// The host allocator returned null inside a container or string operation.
constexpr uint32_t kFatalAllocationFailure = 0xE8910102u;
// A position outside a string, or a bucket index outside a hash map.
constexpr uint32_t kFatalOutOfRange = 0xE8910202u;

}  // namespace zorva

// Writes "Zorva fatal stop 0x<code>" to standard error without allocating and
// aborts the process.
[[noreturn]] void mlFatalStop(uint32_t code) noexcept;

#endif  // ZORVA_CORE_CORE_FATAL_ERROR_H
