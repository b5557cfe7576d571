// parent_object.h - a host object that module objects name as their parent
// and register with.
#ifndef HOST_VX_HOST_PARENT_OBJECT_H
#define HOST_VX_HOST_PARENT_OBJECT_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "VxObjectServer.h"
#include "vx_host/host_object.h"

namespace vxhost {

constexpr VxGuid kVxClsidHostParent = {0xBDDC4330, 0x02E2, 0x4F69, {0xA7, 0x11, 0xB1, 0xE1, 0x30, 0xF9, 0xE3, 0xC2}};

// Answers kVxIidChildContainer; holds a reference to each child until it is
// removed (or the parent is destroyed). Thread-safe.
class ParentObject : public HostObject, public IVxChildContainer {
 public:
  static ParentObject* Create(uint32_t objectId, const char* name);  // one reference for the caller

  VXHOST_FORWARD_UNKNOWN()
  VxResult AddChild(IVxObject* child) override;
  VxResult RemoveChild(IVxObject* child) override;

  // Object ids of the children, in the order they were added.
  std::vector<uint32_t> ChildIds() const;
  size_t ChildCount() const;

 protected:
  void* FindInterface(const VxGuid& iid) override;

 private:
  ParentObject();
  ~ParentObject() override;

  mutable std::mutex mutex_;
  std::vector<IVxObject*> children_;
};

}  // namespace vxhost

#endif  // HOST_VX_HOST_PARENT_OBJECT_H
