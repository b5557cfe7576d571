// host_critical_section.h - the message log's lock object over a host
// critical section.
//
// The real-time system object (0x2000000) keeps the critical section in a
// 96-byte block inside this object; the object holds the system interface
// until it is destroyed. It is the module's only lock: the file logging
// installs it as the message log's lock object (mlLog_SetLockObject) and
// uninstalls it before destroying it.
#ifndef VXZORVACORE_HOST_CRITICAL_SECTION_H
#define VXZORVACORE_HOST_CRITICAL_SECTION_H

#include <atomic>
#include <cstdint>

#include "VxObjectServer.h"
#include "VxRtSystem.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/message_log.h"

class HostCriticalSection final : public mlLockObject, public mlHostAllocated {
 public:
  // A new lock bound to the real-time system object through `server`, owned
  // by the caller (delete it). Null when the server is null, memory runs
  // out, the interface cannot be had or the section cannot be set up; then
  // nothing is left behind.
  static HostCriticalSection* Create(IVxObjectServer* server);

  // Waits until no thread is inside Lock or holds the lock, then deletes
  // the section and releases the interface. The caller must have
  // uninstalled the lock from the message log and must not hold it.
  ~HostCriticalSection() override;
  HostCriticalSection(const HostCriticalSection&) = delete;
  HostCriticalSection& operator=(const HostCriticalSection&) = delete;

  // Enters the section (re-enterable by its owner); with `wait` false a
  // section held by another thread is not waited for. True when entered.
  bool Lock(bool wait) override;
  // Leaves the section once.
  void Unlock() override;

 private:
  HostCriticalSection() = default;

  VxCriticalSectionBlock block_{};
  IVxRtSystem* rt_system_ = nullptr;
  uint32_t object_id_ = kVxRtSystemObjectId;
  bool initialised_ = false;
  // Threads between the start of Lock and the end of Unlock (or of a failed
  // Lock); destruction waits for 0.
  std::atomic<int32_t> users_{0};
};

#endif  // VXZORVACORE_HOST_CRITICAL_SECTION_H
