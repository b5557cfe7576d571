// host_critical_section.cpp - the message log's lock object over a host
// critical section.
#include "VxZorvaCore/host_critical_section.h"

HostCriticalSection* HostCriticalSection::Create(IVxObjectServer* server) {
  if (server == nullptr) return nullptr;
  HostCriticalSection* lock = new HostCriticalSection;
  if (lock == nullptr) return nullptr;
  IVxRtSystem* rt_system = nullptr;
  const VxResult r =
      server->GetObjectInterface(lock->object_id_, kVxIidRtSystem, reinterpret_cast<void**>(&rt_system));
  if (r < 0 || rt_system == nullptr) {
    delete lock;
    return nullptr;
  }
  lock->rt_system_ = rt_system;
  if (rt_system->InitCriticalSection(&lock->block_) < 0) {
    delete lock;
    return nullptr;
  }
  lock->initialised_ = true;
  return lock;
}

HostCriticalSection::~HostCriticalSection() {
  if (rt_system_ == nullptr) return;
  if (initialised_) {
    // A thread may still wait inside Lock, or hold the section, when the
    // lock was swapped out under it: passing through the section lets it go
    // first, and the count says when the last one has left.
    while (users_.load() > 0) {
      if (rt_system_->EnterCriticalSection(&block_, 1) >= 0) rt_system_->LeaveCriticalSection(&block_);
    }
    rt_system_->DeleteCriticalSection(&block_);
  }
  rt_system_->Release();
}

bool HostCriticalSection::Lock(bool wait) {
  users_.fetch_add(1);
  if (rt_system_->EnterCriticalSection(&block_, wait ? 1u : 0u) >= 0) return true;
  users_.fetch_sub(1);
  return false;
}

void HostCriticalSection::Unlock() {
  rt_system_->LeaveCriticalSection(&block_);
  users_.fetch_sub(1);
}
