// task_object.h - a host task with a cyclic caller: it calls every
// registered cyclic interface once per cycle on a thread of its own.
#ifndef HOST_VX_HOST_TASK_OBJECT_H
#define HOST_VX_HOST_TASK_OBJECT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "VxCyclic.h"
#include "vx_host/host_object.h"

namespace vxhost {

constexpr VxGuid kVxClsidHostTask = {0x2F61FDFB, 0x89E3, 0x4771, {0x99, 0xA6, 0x3F, 0xA1, 0x99, 0x91, 0xE3, 0x89}};

// Cycles run either stepped (RunCycles, for tests) or free-running with a
// period. Within a cycle the registered objects are called in the order they
// were added. The task thread is started at creation and ended by Shutdown
// (or the destructor). Thread-safe; RunCycles, Stop and Shutdown must not be
// called from inside a cycle.
class TaskObject : public HostObject, public IVxCyclicCaller {
 public:
  static TaskObject* Create(uint32_t objectId, const char* name);  // one reference for the caller

  VXHOST_FORWARD_UNKNOWN()
  VxResult AddModule(VxCyclicRegistration* holder, IVxCyclic* cyclic) override;
  VxResult RemoveModule(VxCyclicRegistration* holder) override;

  // Runs `count` cycles on the task thread and returns when they have run.
  // kVxErrWrongState while free-running or after Shutdown, kVxErrBusy from
  // the task thread itself.
  VxResult RunCycles(uint64_t count);
  // Starts a cycle every `period` (a late cycle is not made up for).
  VxResult StartFreeRunning(std::chrono::nanoseconds period);
  // Ends free-running; returns once no cycle is running.
  void Stop();
  // Ends the task thread; registrations still present are released.
  void Shutdown();

  uint64_t CyclesRun() const;
  // Waits until CyclesRun() reaches `count`; false when `timeout` ran out.
  bool WaitForCycles(uint64_t count, std::chrono::milliseconds timeout) const;
  size_t ModuleCount() const;
  // RemoveModule calls waiting for a running cycle right now.
  uint32_t WaitingRemovers() const;
  // CycleUpdate calls that returned a negative result.
  uint64_t FailedCalls() const;
  std::thread::id TaskThreadId() const { return thread_.get_id(); }

 protected:
  void* FindInterface(const VxGuid& iid) override;

 private:
  TaskObject();
  ~TaskObject() override;
  void Loop();
  void RunOneCycle(std::unique_lock<std::mutex>& lock, uint64_t cycle);
  bool OnTaskThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::thread thread_;
  std::map<uint64_t, IVxCyclic*> modules_;  // by cookie, so in order of adding
  std::vector<IVxCyclic*> deferred_release_;
  uint64_t next_cookie_ = 1;
  uint64_t running_cookie_ = 0;  // registration being called right now
  bool in_cycle_ = false;
  bool stop_ = false;
  bool free_running_ = false;
  std::chrono::nanoseconds period_{0};
  std::chrono::steady_clock::time_point next_due_;
  uint64_t pending_steps_ = 0;
  uint64_t cycles_done_ = 0;
  uint32_t waiting_removers_ = 0;
  uint64_t failed_calls_ = 0;
};

}  // namespace vxhost

#endif  // HOST_VX_HOST_TASK_OBJECT_H
