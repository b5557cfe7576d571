// VxRtSystem.h - the host's real-time system object: current time and
// critical sections.
#ifndef HOST_INCLUDE_VXRTSYSTEM_H
#define HOST_INCLUDE_VXRTSYSTEM_H

#include <stdint.h>

#include "VxCom.h"

constexpr uint32_t kVxRtSystemObjectId = 0x02000000u;
constexpr VxGuid kVxIidRtSystem = {0x02000010, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};

// Time is counted in 100-ns ticks since 1601-01-01 00:00:00 UTC.
constexpr uint64_t kVxTicksPerSecond = 10000000ull;

// Storage of one critical section, owned by the caller: 96 bytes, aligned to
// 8. The host keeps its lock inside; the caller must not touch the bytes
// between InitCriticalSection and DeleteCriticalSection, nor move the block.
struct alignas(8) VxCriticalSectionBlock {
  uint8_t bytes[96];
};
static_assert(sizeof(VxCriticalSectionBlock) == 96, "a critical section block is 96 bytes");

// Real-time system interface. Slot order after IVxUnknown: GetTime,
// InitCriticalSection, EnterCriticalSection, LeaveCriticalSection,
// DeleteCriticalSection. Callable from any thread.
class IVxRtSystem : public IVxUnknown {
 public:
  // Current time in 100-ns ticks since 1601-01-01.
  virtual VxResult GetTime(uint64_t* ticks) = 0;
  // Sets up a critical section in `block`; null: kVxErrPointer; a block not
  // aligned to 8: kVxErrInvalidArg.
  virtual VxResult InitCriticalSection(VxCriticalSectionBlock* block) = 0;
  // Enters; the owning thread may enter again (each enter needs its leave).
  // With `wait` 0 a section held by another thread gives kVxErrBusy at once.
  // A block that was not set up: kVxErrInvalidArg.
  virtual VxResult EnterCriticalSection(VxCriticalSectionBlock* block, uint32_t wait) = 0;
  // Leaves; kVxErrWrongState when the calling thread does not hold it.
  virtual VxResult LeaveCriticalSection(VxCriticalSectionBlock* block) = 0;
  // Ends the section; kVxErrBusy while a thread holds it.
  virtual VxResult DeleteCriticalSection(VxCriticalSectionBlock* block) = 0;

 protected:
  ~IVxRtSystem() = default;
};

#endif  // HOST_INCLUDE_VXRTSYSTEM_H
