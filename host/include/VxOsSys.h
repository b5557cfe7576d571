// VxOsSys.h - the host's OS library: memory and module information.
//
// The module imports exactly these four functions from the host. Every
// allocation of the library and the module goes through VxMemAllocate.
#ifndef HOST_INCLUDE_VXOSSYS_H
#define HOST_INCLUDE_VXOSSYS_H

#include <stddef.h>
#include <stdint.h>

#if defined(VXOSSYS_BUILD)
#define VXOSSYS_API __attribute__((visibility("default")))
#else
#define VXOSSYS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Returns a block of at least `size` bytes aligned to 16, or null when the
// host has no memory. `pool` must be null and `flags` 0 (the only form the
// module uses). The contents are undefined.
VXOSSYS_API void* VxMemAllocate(size_t size, void* pool, uint32_t flags);

// Releases a block from VxMemAllocate or VxMemReallocate; null is ignored.
VXOSSYS_API void VxMemFree(void* block);

// Resizes a block like realloc: null `block` allocates, the old contents up
// to the smaller size are kept; on failure null is returned and the old block
// stays valid. A size of 0 frees the block and returns null.
VXOSSYS_API void* VxMemReallocate(void* block, size_t size);

// Information about the loaded module that contains `address`.
typedef struct VxModuleInfo {
  char path[512];     // file path of the module, zero-terminated
  void* baseAddress;  // load address of the module image
} VxModuleInfo;

// Fills `info` for the module containing `address`; returns 0 on success and
// a negative value when the address lies in no loaded module or info is null.
VXOSSYS_API int32_t OsGetModuleInfo(const void* address, VxModuleInfo* info);

#ifdef __cplusplus
}
#endif

#endif  // HOST_INCLUDE_VXOSSYS_H
