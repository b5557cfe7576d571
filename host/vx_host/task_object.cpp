// task_object.cpp - task objects and their cyclic caller.
#include "vx_host/task_object.h"

#include <new>
#include <system_error>

namespace vxhost {

// Runs registered cyclic objects on a thread owned by the task. Callers on other threads change
// the state under one mutex and signal one condition variable; Loop decides from that state
// whether to step, run by period or sleep, and RunOneCycle makes the calls with the mutex
// released. Each registration holds a reference and is known by a cookie, which lets objects be
// added and removed while a cycle is running.
TaskObject* TaskObject::Create(uint32_t objectId, const char* name) {
  TaskObject* t = new (std::nothrow) TaskObject();
  if (t == nullptr) return nullptr;
  t->SetObjectId(objectId);
  try {
    t->thread_ = std::thread([t] { t->Loop(); });
  } catch (const std::system_error&) {
    t->Release();
    return nullptr;
  }
  if (t->SetObjectName(name) < 0) {
    t->Release();
    return nullptr;
  }
  return t;
}

TaskObject::TaskObject() : HostObject(kVxClsidHostTask) {}

TaskObject::~TaskObject() { Shutdown(); }

void* TaskObject::FindInterface(const VxGuid& iid) {
  if (iid == kVxIidCyclicCaller) return static_cast<IVxCyclicCaller*>(this);
  return HostObject::FindInterface(iid);
}

VxResult TaskObject::AddModule(VxCyclicRegistration* holder, IVxCyclic* cyclic) {
  if (holder == nullptr || cyclic == nullptr) return kVxErrPointer;
  std::lock_guard<std::mutex> lock(mutex_);
  // A holder may be used again once its cookie is no longer registered here; while it is, a second
  // add would overwrite the only key to the first registration.
  if (holder->cookie != 0 && modules_.count(holder->cookie) != 0) return kVxErrAlreadyExists;
  // Cookies start at 1 and only grow, so 0 can mean "not registered" and the map's key order is
  // the order of adding.
  const uint64_t cookie = next_cookie_++;
  try {
    modules_.emplace(cookie, cyclic);
  } catch (const std::bad_alloc&) {
    return kVxErrNoMemory;
  }
  cyclic->AddRef();
  holder->cookie = cookie;
  return kVxOk;
}

VxResult TaskObject::RemoveModule(VxCyclicRegistration* holder) {
  if (holder == nullptr) return kVxErrPointer;
  IVxCyclic* cyclic = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t cookie = holder->cookie;
    auto it = modules_.find(cookie);
    if (cookie == 0 || it == modules_.end()) return kVxErrNotFound;
    cyclic = it->second;
    modules_.erase(it);  // the cycle loop looks each registration up again before calling
    holder->cookie = 0;
    // Only a call into this very object matters; while another object is being called, the removal
    // finishes at once.
    if (running_cookie_ == cookie) {
      if (OnTaskThread()) {
        // Removed from inside its own call: the reference goes once the call
        // has returned, so the object is not destroyed under its own feet.
        deferred_release_.push_back(cyclic);
        return kVxOk;
      }
      ++waiting_removers_;
      cv_.notify_all();
      // The wait gives up the mutex, which the task thread needs to finish the call. Once it ends,
      // the object is no longer in use by the cycle and its reference can go.
      cv_.wait(lock, [&] { return running_cookie_ != cookie; });
      --waiting_removers_;
    }
  }
  cyclic->Release();
  return kVxOk;
}

VxResult TaskObject::RunCycles(uint64_t count) {
  // The task thread would be waiting here for cycles that only it can run.
  if (OnTaskThread()) return kVxErrBusy;
  std::unique_lock<std::mutex> lock(mutex_);
  if (free_running_ || stop_) return kVxErrWrongState;
  const uint64_t target = cycles_done_ + pending_steps_ + count;
  pending_steps_ += count;
  cv_.notify_all();
  // Shutdown also ends the wait, so the result below depends on whether the target was reached and
  // not on why the wait ended.
  cv_.wait(lock, [&] { return cycles_done_ >= target || stop_; });
  return cycles_done_ >= target ? kVxOk : kVxErrWrongState;
}

VxResult TaskObject::StartFreeRunning(std::chrono::nanoseconds period) {
  if (period.count() <= 0) return kVxErrInvalidArg;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_) return kVxErrWrongState;
  // Steps still pending belong to a waiting RunCycles call, so the two modes are not mixed.
  if (free_running_ || pending_steps_ != 0) return kVxErrBusy;
  period_ = period;
  next_due_ = std::chrono::steady_clock::now() + period;
  free_running_ = true;
  cv_.notify_all();
  return kVxOk;
}

void TaskObject::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  free_running_ = false;
  cv_.notify_all();
  // On the task thread the wait could never end, since in_cycle_ is cleared only after the current
  // call returns.
  if (!OnTaskThread()) cv_.wait(lock, [&] { return !in_cycle_; });
}

void TaskObject::Shutdown() {
  {
    // The flag is set under the mutex so that Loop cannot miss the signal between testing it and
    // going to sleep. The block ends before the join because Loop needs the mutex to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    free_running_ = false;
    cv_.notify_all();
  }
  if (thread_.joinable()) {
    if (OnTaskThread()) {
      thread_.detach();  // the last reference went inside a cycle; the loop ends by itself
    } else {
      thread_.join();
    }
  }
  std::map<uint64_t, IVxCyclic*> left;
  std::vector<IVxCyclic*> deferred;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lists are emptied under the mutex but released after it, as a release may run a module's
    // destructor. A second Shutdown finds no thread to join and nothing left to release.
    left.swap(modules_);
    deferred.swap(deferred_release_);
  }
  for (auto& m : left) m.second->Release();
  for (IVxCyclic* c : deferred) c->Release();
}

void TaskObject::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_) break;
    // Requested steps come before free-running and do not wait for a due time.
    if (pending_steps_ > 0) {
      --pending_steps_;
    } else if (free_running_) {
      const auto now = std::chrono::steady_clock::now();
      if (now < next_due_) {
        // Either the due time or a signal ends this sleep; starting the loop again checks stop,
        // steps and mode afresh.
        cv_.wait_until(lock, next_due_);
        continue;
      }
      next_due_ += period_;
      // Missed cycles are dropped. With a period of 10 ms, a cycle due at 100 but started at 135
      // is next due at 145; one started at 105 keeps the grid and is next due at 110.
      if (next_due_ < now) next_due_ = now + period_;
    } else {
      cv_.wait(lock);
      continue;
    }
    RunOneCycle(lock, cycles_done_ + 1);
    // Counted only after all calls have returned; the signal after it wakes RunCycles and
    // WaitForCycles as well as a Stop waiting for the cycle to end.
    ++cycles_done_;
    cv_.notify_all();
  }
}

void TaskObject::RunOneCycle(std::unique_lock<std::mutex>& lock, uint64_t cycle) {
  in_cycle_ = true;
  // The cookies are copied because the map can change whenever the mutex is released. An object
  // added during the cycle is first called in the next one.
  std::vector<uint64_t> cookies;
  cookies.reserve(modules_.size());
  for (const auto& m : modules_) cookies.push_back(m.first);
  for (uint64_t cookie : cookies) {
    auto it = modules_.find(cookie);
    if (it == modules_.end()) continue;  // removed earlier in this cycle
    IVxCyclic* cyclic = it->second;
    // Set before unlocking: this is what makes RemoveModule wait or defer its release, and so
    // keeps the pointer valid during the call without an extra reference.
    running_cookie_ = cookie;
    lock.unlock();
    const VxResult r = cyclic->CycleUpdate(ObjectId(), cycle);
    lock.lock();
    running_cookie_ = 0;
    if (r < 0) ++failed_calls_;
    cv_.notify_all();
    if (!deferred_release_.empty()) {
      // Moved to a local list first, so the releases run without the mutex and a module's
      // destructor may call back into this task.
      std::vector<IVxCyclic*> deferred;
      deferred.swap(deferred_release_);
      lock.unlock();
      for (IVxCyclic* c : deferred) c->Release();
      lock.lock();
    }
  }
  in_cycle_ = false;
}

uint64_t TaskObject::CyclesRun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cycles_done_;
}

bool TaskObject::WaitForCycles(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition looks only at the cycle count, so a task that has been shut down lets the
  // timeout run out.
  return cv_.wait_for(lock, timeout, [&] { return cycles_done_ >= count; });
}

size_t TaskObject::ModuleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return modules_.size();
}

uint32_t TaskObject::WaitingRemovers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_removers_;
}

uint64_t TaskObject::FailedCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_calls_;
}

}  // namespace vxhost
