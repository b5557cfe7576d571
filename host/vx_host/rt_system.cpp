// rt_system.cpp - clock and critical sections of the real-time system object.
#include "vx_host/rt_system.h"

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "vx_host/vx_time.h"

namespace vxhost {

namespace {

// "VxCS" marks a block that holds a live section, so a block that was never
// set up (or was deleted) is refused instead of used.
constexpr uint32_t kMagic = 0x53437856u;

struct Section {
  uint32_t magic;
  uint32_t depth;                   // enters of the owner not yet left
  std::atomic<uint64_t> owner;      // pthread_self of the owner, 0 when free
  pthread_mutex_t mutex;
};
static_assert(sizeof(Section) <= sizeof(VxCriticalSectionBlock), "a section fits its block");
static_assert(alignof(Section) <= alignof(VxCriticalSectionBlock), "a block is aligned for a section");

uint64_t Self() { return static_cast<uint64_t>(pthread_self()); }

bool Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(Section) == 0; }

// The section in `block`, or null when the block holds none.
Section* SectionOf(VxCriticalSectionBlock* block) {
  if (block == nullptr || !Aligned(block)) return nullptr;
  uint32_t magic;
  std::memcpy(&magic, block->bytes, sizeof(magic));
  if (magic != kMagic) return nullptr;
  return reinterpret_cast<Section*>(block->bytes);
}

}  // namespace

RtSystem* RtSystem::Create() { return new (std::nothrow) RtSystem(); }

RtSystem::RtSystem() : HostObject(kVxClsidHostRtSystem) {
  SetObjectId(kVxRtSystemObjectId);
  SetObjectName("RtSystem");
}

void* RtSystem::FindInterface(const VxGuid& iid) {
  if (iid == kVxIidRtSystem) return static_cast<IVxRtSystem*>(this);
  return HostObject::FindInterface(iid);
}

VxResult RtSystem::GetTime(uint64_t* ticks) {
  if (ticks == nullptr) return kVxErrPointer;
  *ticks = fixed_.load() ? fixed_ticks_.load() : SystemClockTicks();
  return kVxOk;
}

void RtSystem::FixTime(uint64_t ticks) {
  fixed_ticks_.store(ticks);
  fixed_.store(true);
}

void RtSystem::AdvanceTime(uint64_t ticks) { fixed_ticks_.fetch_add(ticks); }

void RtSystem::FollowSystemClock() { fixed_.store(false); }

VxResult RtSystem::InitCriticalSection(VxCriticalSectionBlock* block) {
  if (block == nullptr) return kVxErrPointer;
  if (!Aligned(block)) return kVxErrInvalidArg;
  std::memset(block->bytes, 0, sizeof(block->bytes));
  Section* s = new (block->bytes) Section;
  s->depth = 0;
  s->owner.store(0);
  if (pthread_mutex_init(&s->mutex, nullptr) != 0) return kVxErrGeneral;
  s->magic = kMagic;
  live_sections_.fetch_add(1);
  return kVxOk;
}

VxResult RtSystem::EnterCriticalSection(VxCriticalSectionBlock* block, uint32_t wait) {
  if (block == nullptr) return kVxErrPointer;
  Section* s = SectionOf(block);
  if (s == nullptr) return kVxErrInvalidArg;
  const uint64_t self = Self();
  if (s->owner.load(std::memory_order_relaxed) == self) {  // only the owner can see itself here
    ++s->depth;
    return kVxOk;
  }
  if (wait != 0) {
    if (pthread_mutex_lock(&s->mutex) != 0) return kVxErrGeneral;
  } else if (pthread_mutex_trylock(&s->mutex) != 0) {
    return kVxErrBusy;
  }
  s->owner.store(self, std::memory_order_relaxed);
  s->depth = 1;
  return kVxOk;
}

VxResult RtSystem::LeaveCriticalSection(VxCriticalSectionBlock* block) {
  if (block == nullptr) return kVxErrPointer;
  Section* s = SectionOf(block);
  if (s == nullptr) return kVxErrInvalidArg;
  if (s->owner.load(std::memory_order_relaxed) != Self()) return kVxErrWrongState;
  if (--s->depth == 0) {
    s->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&s->mutex);
  }
  return kVxOk;
}

VxResult RtSystem::DeleteCriticalSection(VxCriticalSectionBlock* block) {
  if (block == nullptr) return kVxErrPointer;
  Section* s = SectionOf(block);
  if (s == nullptr) return kVxErrInvalidArg;
  if (s->owner.load(std::memory_order_relaxed) == Self() || pthread_mutex_trylock(&s->mutex) != 0) {
    return kVxErrBusy;
  }
  pthread_mutex_unlock(&s->mutex);
  pthread_mutex_destroy(&s->mutex);
  s->~Section();
  // Cleared through the block, not the ended section, so the cleared magic
  // is a store the compiler must keep.
  std::memset(block->bytes, 0, sizeof(block->bytes));
  live_sections_.fetch_sub(1);
  return kVxOk;
}

}  // namespace vxhost
