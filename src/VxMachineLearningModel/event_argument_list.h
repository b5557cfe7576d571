// event_argument_list.h - the argument list the module hands with a host
// event: typed items whose bytes lie one behind the other in one buffer.
//
// A host-visible, reference-counted object (interface
// {F7BF6767-548B-493C-899B-06A477976F11}) on the host allocator. Create()
// gives one reference to the caller; the last Release destroys it. The
// event logger reads the items while SendEvent runs and keeps no pointer.
#ifndef VXMACHINELEARNINGMODEL_EVENT_ARGUMENT_LIST_H
#define VXMACHINELEARNINGMODEL_EVENT_ARGUMENT_LIST_H

#include <atomic>
#include <cstdint>

#include "VxEvents.h"
#include "zorva_core/core/host_memory.h"

class EventArgumentList final : public IVxEventArgumentList, public mlHostAllocated {
 public:
  // An empty list with one reference, or null when the host has no memory.
  static EventArgumentList* Create();

  uint32_t AddRef() override;
  // Only the argument-list id; anything else: 0x9811071A and null.
  VxResult QueryInterface(const VxGuid& iid, void** out) override;
  uint32_t Release() override;

  uint32_t GetItemCount() override { return item_count_; }
  const VxEventArgItem* GetItems() override { return items_; }
  // Sum of the lengths of the items whose type is not 0.
  uint32_t GetTotalDataLength() override;
  const uint8_t* GetData() override { return data_; }

  // Appends an item of `type` holding a copy of `length` bytes behind the
  // earlier ones. The data buffer grows to exactly the new total and the
  // item array by one. False, with the list unchanged, when memory runs out,
  // the bytes are null with a non-zero length, or the total would pass
  // 32 bits.
  bool AddItem(uint32_t type, const void* bytes, uint32_t length);

  uint32_t DataCapacity() const { return data_capacity_; }

 private:
  EventArgumentList() = default;
  ~EventArgumentList() override;

  std::atomic<uint32_t> refs_{1};
  uint32_t item_count_ = 0;
  uint32_t data_capacity_ = 0;
  VxEventArgItem* items_ = nullptr;
  uint8_t* data_ = nullptr;
};

#endif  // VXMACHINELEARNINGMODEL_EVENT_ARGUMENT_LIST_H
