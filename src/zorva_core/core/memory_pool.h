// memory_pool.h - a set of memory blocks from named allocators, freed together.
//
// A pool owns every block it hands out or is given: Free returns one,
// FreeAll returns all, and deleting the pool (it is host-allocated; plain
// `delete`) frees what is left. Blocks come from allocators registered by
// name; every pool knows three, all backed by the host allocator:
// "new" and "malloc" (a byte block, over-allocated by alignment - 1 when an
// alignment of 2 or more is asked for) and "string" (the bytes inside an
// mlString). The default allocator is "new". A pool is used by one thread
// at a time. Refusals return null (Allocate) or a return code with one
// error entry in the message log; the pool's own bookkeeping running out of
// memory is the fatal allocation stop, as is the "string" allocator's
// string when the host refuses its characters.
#ifndef ZORVA_CORE_CORE_MEMORY_POOL_H
#define ZORVA_CORE_CORE_MEMORY_POOL_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/return_codes.h"

// Obtains at least `size` bytes at an address that is a multiple of
// `alignment`: sets *handle to what the free function needs and *address to
// the usable bytes, and returns the bytes held (0 on failure, with nothing
// held).
typedef uint32_t (*mlPoolAllocateFunction)(uint32_t size, uint32_t alignment, void** handle, void** address);
// Releases what a handle holds; null is ignored.
typedef void (*mlPoolFreeFunction)(void* handle);

class mlMemoryPool : public mlHostAllocated {
 public:
  // Frees every block still registered.
  virtual ~mlMemoryPool() {}
  // The pool name (printed by GetStatistics) becomes the first 128
  // characters of name.
  virtual void SetName(const mlString& name) = 0;
  // Adds an allocator under a non-empty, new name; default alignment 0
  // counts as 1. 13 for a missing function, an empty or taken name; 15 when
  // the record cannot be stored; 0 otherwise.
  virtual mlReturnCode RegisterAllocator(const mlString& name, mlPoolAllocateFunction allocate,
                                         mlPoolFreeFunction free, uint32_t default_alignment,
                                         const mlString& description) = 0;
  // Frees every registered block.
  virtual void FreeAll() = 0;
  // size zeroed bytes from the named allocator (empty: the default one) at
  // a multiple of alignment (0: the allocator's default). Null for size 0,
  // an unknown allocator, an allocation failure or a size that does not fit
  // in 32 bits with its alignment; nothing is recorded then.
  virtual void* Allocate(uint32_t size, uint32_t alignment, const mlString& allocator) = 0;
  // Frees a registered block through its allocator; any other address
  // (null, foreign, already freed) is ignored.
  virtual void Free(void* address) = 0;
  // Takes ownership of a block obtained elsewhere: the pool will free it
  // with the named allocator's free function, passing `handle` (or the
  // address itself when handle is null, in which case bytes held counts as
  // size). 13 for a null address, size 0, alignment 0, a handle with bytes
  // held below size or an unknown allocator; 15 when the address is
  // registered already; 0 otherwise.
  virtual mlReturnCode RegisterBlock(void* address, const mlString& allocator, uint32_t size, void* handle,
                                     uint32_t bytes_held, uint32_t alignment) = 0;
  // Forgets a block without freeing it (the caller owns it again). 13 for a
  // null or unregistered address, else 0.
  virtual mlReturnCode UnregisterBlock(void* address) = 0;
  // Replaces out by a table of the registered blocks and their totals.
  virtual void GetStatistics(mlString& out) = 0;
};

// A new pool with the three standard allocators; null when the host has no
// memory for it. The caller owns it (delete).
mlMemoryPool* CreateMemoryPool(const mlString& name);

#endif  // ZORVA_CORE_CORE_MEMORY_POOL_H
