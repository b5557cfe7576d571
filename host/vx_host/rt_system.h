// rt_system.h - the host's real-time system object (kVxRtSystemObjectId):
// the clock and critical sections kept in the caller's 96-byte blocks.
#ifndef HOST_VX_HOST_RT_SYSTEM_H
#define HOST_VX_HOST_RT_SYSTEM_H

#include <atomic>
#include <cstdint>

#include "VxRtSystem.h"
#include "vx_host/host_object.h"

namespace vxhost {

constexpr VxGuid kVxClsidHostRtSystem = {0x6B161F6C, 0x5E06, 0x4BE6, {0x83, 0x83, 0xAD, 0x45, 0xE3, 0x32, 0xCF, 0xE6}};

// The clock follows the system clock until a test fixes it. Critical
// sections are mutexes placed in the caller's block, re-enterable by their
// owning thread like the host's own.
class RtSystem : public HostObject, public IVxRtSystem {
 public:
  static RtSystem* Create();  // one reference for the caller

  VXHOST_FORWARD_UNKNOWN()
  VxResult GetTime(uint64_t* ticks) override;
  VxResult InitCriticalSection(VxCriticalSectionBlock* block) override;
  VxResult EnterCriticalSection(VxCriticalSectionBlock* block, uint32_t wait) override;
  VxResult LeaveCriticalSection(VxCriticalSectionBlock* block) override;
  VxResult DeleteCriticalSection(VxCriticalSectionBlock* block) override;

  // GetTime answers `ticks` from now on.
  void FixTime(uint64_t ticks);
  void AdvanceTime(uint64_t ticks);
  // Back to the system clock.
  void FollowSystemClock();
  // Critical sections set up and not yet deleted.
  int32_t LiveCriticalSections() const { return live_sections_.load(); }

 protected:
  void* FindInterface(const VxGuid& iid) override;

 private:
  RtSystem();
  ~RtSystem() override = default;

  std::atomic<bool> fixed_{false};
  std::atomic<uint64_t> fixed_ticks_{0};
  std::atomic<int32_t> live_sections_{0};
};

}  // namespace vxhost

#endif  // HOST_VX_HOST_RT_SYSTEM_H
