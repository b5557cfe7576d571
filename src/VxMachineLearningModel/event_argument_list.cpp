// event_argument_list.cpp - the argument list handed with host events.
#include "VxMachineLearningModel/event_argument_list.h"

#include <cstring>

// Keeps typed items and their bytes in two host-allocated buffers that are replaced together on
// each append. AddItem builds both new buffers before it touches the members, so a failed
// allocation leaves the list as it was. Pointers from GetItems and GetData therefore hold only
// until the next successful AddItem or the last Release.
EventArgumentList* EventArgumentList::Create() { return new EventArgumentList(); }

EventArgumentList::~EventArgumentList() {
  zorva::HostFree(items_);
  zorva::HostFree(data_);
}

uint32_t EventArgumentList::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t EventArgumentList::Release() {
  // Acquire-release ordering makes writes by other reference holders visible before the last one
  // deletes the object.
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

VxResult EventArgumentList::QueryInterface(const VxGuid& iid, void** out) {
  if (out == nullptr) return kVxErrPointer;
  if (iid != kVxIidEventArgumentList) {
    *out = nullptr;
    return kVxErrNoInterface;
  }
  *out = static_cast<IVxEventArgumentList*>(this);
  AddRef();
  return kVxOk;
}

uint32_t EventArgumentList::GetTotalDataLength() {
  uint64_t total = 0;
  for (uint32_t i = 0; i < item_count_; ++i) {
    // Items of type kVxEventArgNone still occupy bytes in the buffer, so this sum can be smaller
    // than DataCapacity.
    if (items_[i].type != kVxEventArgNone) total += items_[i].length;
  }
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

bool EventArgumentList::AddItem(uint32_t type, const void* bytes, uint32_t length) {
  if (bytes == nullptr && length != 0) return false;
  // Added in 64 bits so that a wrap past 32 bits is seen and refused.
  const uint64_t new_total = static_cast<uint64_t>(data_capacity_) + length;
  if (new_total > UINT32_MAX || item_count_ == UINT32_MAX) return false;

  uint8_t* data = nullptr;
  if (new_total != 0) {
    data = static_cast<uint8_t*>(zorva::HostAllocate(static_cast<size_t>(new_total)));
    if (data == nullptr) return false;
    if (data_capacity_ != 0) std::memcpy(data, data_, data_capacity_);
    if (length != 0) std::memcpy(data + data_capacity_, bytes, length);
  }
  auto* items = static_cast<VxEventArgItem*>(zorva::HostAllocate(sizeof(VxEventArgItem) * (item_count_ + 1ull)));
  if (items == nullptr) {
    zorva::HostFree(data);
    return false;
  }
  if (item_count_ != 0) std::memcpy(items, items_, sizeof(VxEventArgItem) * item_count_);
  // The old total is the new item's offset: appending 4 and then 6 bytes gives offsets 0 and 4 and
  // a total of 10.
  items[item_count_] = VxEventArgItem{type, data_capacity_, length};

  zorva::HostFree(items_);
  zorva::HostFree(data_);
  items_ = items;
  data_ = data;
  ++item_count_;
  data_capacity_ = static_cast<uint32_t>(new_total);
  return true;
}
